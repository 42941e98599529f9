// The help service, the bell and the busy pointer. A help file is HTML with a page per context id;
// one help window per program shows one page at a time (the contents page, or the whole file, when
// the id has none), and closing it only hides it, so help asked for right after a close still
// shows. A help file that cannot be read shows nothing and is reported to the caller.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <vector>

#include "forms.h"

namespace forms {
namespace {

// A help file is HTML; each page starts at an anchor named by its context id and runs to the next
// such anchor. The window shows one page at a time, so a context's page is what the user sees
// first, not somewhere in the middle of one long text.
struct HelpPage {
  QString id;
  QString title;
  QString html;
  QString text;  // the page's words, lower case, for searching
};

QString plainText(const QString& html) {
  QTextDocument doc;
  doc.setHtml(html);
  return doc.toPlainText();
}

std::vector<HelpPage> readPages(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QString all = QString::fromUtf8(file.readAll());
  static const QRegularExpression anchor(QStringLiteral("<a\\s+name\\s*=\\s*\"(\\d+)\""),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression heading(QStringLiteral("<h[1-3][^>]*>(.*?)</h[1-3]>"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression bodyEnd(QStringLiteral("</body>"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression indexed(QStringLiteral("<!--\\s*index:(.*?)-->"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
  std::vector<HelpPage> pages;
  std::vector<qsizetype> starts;
  for (auto it = anchor.globalMatch(all); it.hasNext();) {
    QRegularExpressionMatch m = it.next();
    pages.push_back({m.captured(1), {}, {}, {}});
    starts.push_back(m.capturedStart());
  }
  qsizetype end = all.size();
  if (QRegularExpressionMatch m = bodyEnd.match(all); m.hasMatch()) end = m.capturedStart();
  for (size_t i = 0; i < pages.size(); ++i) {
    const qsizetype to = i + 1 < starts.size() ? starts[i + 1] : std::max(end, starts[i]);
    HelpPage& page = pages[i];
    page.html = all.mid(starts[i], to - starts[i]);
    QRegularExpressionMatch h = heading.match(page.html);
    page.title = plainText(h.hasMatch() ? h.captured(1) : page.html).trimmed().section(QLatin1Char('\n'), 0, 0);
    page.text = plainText(page.html).toLower();
    // The words a page is indexed by, besides its own: <!-- index: weighting a table; weights -->.
    for (auto it = indexed.globalMatch(page.html); it.hasNext();) page.text += u'\n' + it.next().captured(1).toLower();
  }
  return pages;
}

const HelpPage* findPage(const std::vector<HelpPage>& pages, const QString& id) {
  for (const HelpPage& p : pages)
    if (p.id == id) return &p;
  return nullptr;
}

// True when every word of `words` begins a word of the page ("replac" finds "Replace"), or begins
// with a word of the page of four letters or more, less a final "e" ("weighting" finds "weight",
// "tables" "table", "replacing" "replace").
bool pageHasWords(const HelpPage& page, const QStringList& words) {
  static const QRegularExpression word(QStringLiteral("\\w{4,}"));
  for (const QString& w : words) {
    const QRegularExpression re(QStringLiteral("\\b") + QRegularExpression::escape(w));
    if (re.match(page.text).hasMatch()) continue;
    bool stem = false;
    for (auto it = word.globalMatch(page.text); !stem && it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      QStringView p = m.capturedView();
      if (p.size() >= 5 && p.endsWith(u'e')) p.chop(1);
      stem = w.startsWith(p);
    }
    if (!stem) return false;
  }
  return true;
}

// The words of a search that say what is sought: the small words of a question ("how do I weight a
// table") are left out, unless nothing else is left.
QStringList soughtWords(const QString& words) {
  static const QStringList small = {"a",  "an",  "the", "of", "to", "in", "on",   "for",  "and", "or",  "how",
                                    "do", "i",   "is",  "my", "with", "what", "can", "by",   "at",  "from"};
  const QStringList all = words.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  QStringList kept;
  for (const QString& w : all)
    if (!small.contains(w)) kept << w;
  return kept.isEmpty() ? all : kept;
}

class HelpBrowser : public QTextBrowser {
 public:
  explicit HelpBrowser(QWidget* parent) : QTextBrowser(parent) {}
  // The next document shown; setSource() asks for it through loadResource().
  QString next;

 protected:
  QVariant loadResource(int type, const QUrl& name) override {
    if (type == QTextDocument::HtmlResource && !next.isNull()) {
      QString html = next;
      next.clear();
      return html;
    }
    return QTextBrowser::loadResource(type, name);
  }
};

// Help runs apart from the program's dialogs: a modal dialog that would hold the help window (F1
// in a search dialog shows help while the dialog stays open) becomes the window's transient parent,
// and a window is never held by a modal window it belongs to. The tie goes with the dialog.
class HelpUnblocker : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowBlocked) {
      auto* w = static_cast<QWidget*>(watched);
      if (QWindow* modal = QGuiApplication::modalWindow(); modal && w->windowHandle() && modal != w->windowHandle())
        w->windowHandle()->setTransientParent(modal);
    }
    return false;
  }
};

// One help window per program, reused for every page.
QPointer<QWidget> helpWindow;
HelpBrowser* helpBrowser = nullptr;
QString helpPath;

int beeps = 0;
bool busy = false;

void showDocument(const QString& path, const QString& query, const QString& fragment, const QString& html);
int searchPages(const QString& path, const QString& words);

QString wrap(const QString& body) { return QStringLiteral("<html><body>") + body + QStringLiteral("</body></html>"); }

// Shows page `id` of the file, or its contents page (id 0) when it has no such page, or the whole
// file when it has neither.
bool showPage(const QString& path, int32_t contextId) {
  const std::vector<HelpPage> pages = readPages(path);
  const QString id = QString::number(contextId);
  const HelpPage* page = findPage(pages, id);
  if (!page) page = findPage(pages, QStringLiteral("0"));
  QString html;
  if (page) {
    html = wrap(page->html);
  } else {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    html = QString::fromUtf8(file.readAll());
  }
  showDocument(path, QStringLiteral("page=") + (page ? page->id : id), id, html);
  return true;
}

void ensureWindow() {
  // Closing only hides the window, so that help asked for right after a close (before events
  // have run) shows in it rather than in a window about to be deleted.
  if (helpWindow) return;
  helpWindow = new QWidget(nullptr, Qt::Window);
  helpWindow->setObjectName(QStringLiteral("Help"));
  helpWindow->setWindowTitle(QStringLiteral("Help"));
  auto* layout = new QVBoxLayout(helpWindow);
  auto* bar = new QHBoxLayout;
  auto* contents = new QPushButton(QStringLiteral("&Contents"), helpWindow);
  contents->setObjectName(QStringLiteral("Contents"));
  auto* words = new QLineEdit(helpWindow);
  words->setObjectName(QStringLiteral("SearchWords"));
  words->setPlaceholderText(QStringLiteral("Words to find"));
  auto* search = new QPushButton(QStringLiteral("&Search"), helpWindow);
  search->setObjectName(QStringLiteral("Search"));
  bar->addWidget(contents);
  bar->addWidget(words, 1);
  bar->addWidget(search);
  layout->addLayout(bar);
  helpBrowser = new HelpBrowser(helpWindow);
  helpBrowser->setObjectName(QStringLiteral("Page"));
  helpBrowser->setOpenLinks(false);
  layout->addWidget(helpBrowser, 1);
  setTwipsSize(helpWindow, 9600, 8400);
  helpWindow->installEventFilter(new HelpUnblocker(helpWindow));
  QObject::connect(contents, &QPushButton::clicked, helpWindow, [] { showPage(helpPath, 0); });
  auto find = [words] {
    if (!words->text().trimmed().isEmpty()) searchPages(helpPath, words->text());
  };
  QObject::connect(search, &QPushButton::clicked, helpWindow, find);
  QObject::connect(words, &QLineEdit::returnPressed, helpWindow, find);
  // Links between pages name the page's context id ("#1530").
  QObject::connect(helpBrowser, &QTextBrowser::anchorClicked, helpWindow, [](const QUrl& url) {
    bool ok = false;
    const int id = url.fragment().toInt(&ok);
    if (ok) showPage(helpPath, id);
  });
}

void showDocument(const QString& path, const QString& query, const QString& fragment, const QString& html) {
  ensureWindow();
  helpPath = path;
  QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  url.setQuery(query);
  url.setFragment(fragment);
  helpBrowser->next = html;
  helpBrowser->setSource(url);
  helpBrowser->next.clear();
  helpWindow->show();
  helpWindow->raise();
}

int searchPages(const QString& path, const QString& words) {
  const std::vector<HelpPage> pages = readPages(path);
  const QStringList list = soughtWords(words);
  std::vector<const HelpPage*> found;
  for (const HelpPage& p : pages)
    if (p.id != QLatin1String("0") && pageHasWords(p, list)) found.push_back(&p);
  if (found.size() == 1) {
    showPage(path, found.front()->id.toInt());
    return 1;
  }
  QString body = QStringLiteral("<h2>Search: %1</h2>").arg(words.toHtmlEscaped());
  if (found.empty()) {
    body += QStringLiteral("<p>No help page has all of these words.</p>");
  } else {
    body += QStringLiteral("<p>%1 pages have all of these words:</p><ul>").arg(found.size());
    for (const HelpPage* p : found)
      body += QStringLiteral("<li><a href=\"#%1\">%2</a></li>").arg(p->id, p->title.toHtmlEscaped());
    body += QStringLiteral("</ul>");
  }
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("search"), words);
  showDocument(path, query.toString(), {}, wrap(body));
  return static_cast<int>(found.size());
}

bool canShow(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isFile() && qobject_cast<QApplication*>(QCoreApplication::instance());
}

}  // namespace

bool ShowHelp(const std::string& helpFile, int32_t contextId) {
  const QString path = QFile::decodeName(helpFile.c_str());
  return canShow(path) && showPage(path, contextId);
}

int SearchHelp(const std::string& helpFile, const std::string& words) {
  const QString path = QFile::decodeName(helpFile.c_str());
  if (!canShow(path)) return -1;
  return searchPages(path, QString::fromUtf8(words.c_str()));
}

QString helpPageTitle(const std::string& helpFile, int32_t contextId) {
  const std::vector<HelpPage> pages = readPages(QFile::decodeName(helpFile.c_str()));
  const HelpPage* page = findPage(pages, QString::number(contextId));
  return page ? page->title : QString();
}

QAction* addHelpKey(QWidget* window, std::function<void()> show) {
  auto* key = new QAction(window);
  key->setObjectName(QStringLiteral("ContextHelp"));
  key->setShortcut(Qt::Key_F1);
  key->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(key, &QAction::triggered, window, std::move(show));
  window->addAction(key);
  return key;
}

void Beep() {
  ++beeps;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

int beepCount() { return beeps; }

void setBusy(bool on) {
  if (on == busy) return;
  busy = on;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (on)
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  else
    QApplication::restoreOverrideCursor();
}

bool isBusy() { return busy; }

BusyCursor::BusyCursor() : was_(isBusy()) { setBusy(true); }
BusyCursor::~BusyCursor() { setBusy(was_); }

}  // namespace forms
