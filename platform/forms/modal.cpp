// Modal dialogs and prompts: the replaceable modal runner, the Qt sink behind the prompt layer, and
// the input box and common dialogs, which always go through the prompt layer so that a test's
// script answers them.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "automation.h"
#include "forms.h"
#include "prompt.h"

namespace forms {

int titleBarWidth(const QString& title) {
  // Window managers draw captions bold, and Qt adds the program's name to every caption on X11
  // ("1 table has been created. \u2014 NOLK"); the icon and the title bar's buttons take the rest.
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  const QFontMetrics metrics(font);
  QString shown = title;
  const QString program = QGuiApplication::applicationDisplayName();
  if (!program.isEmpty() && !title.endsWith(program)) shown += QStringLiteral(" \u2014 ") + program;
  return metrics.horizontalAdvance(shown) + 8 * metrics.height();
}

namespace {

class ExecRunner : public ModalRunner {
 public:
  int run(QDialog& dialog) override {
    automation::ModalScope modal;
    return dialog.exec();
  }
};

ExecRunner execRunner;
ModalRunner* currentRunner = &execRunner;

// Prompt texts are the system's own texts: Windows-1252 bytes from the sets and string tables, or
// UTF-8 where a path or a Qt text went into them. Valid UTF-8 is read as such, anything else as
// Windows-1252 (a Windows-1252 text with accented letters is almost never valid UTF-8).
QString promptText(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString s = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  if (!utf8.hasError()) return s;
  return fromCp1252(bytes);
}

QString caption(const prompt::Prompt& p) {
  return p.caption ? promptText(*p.caption) : QApplication::applicationDisplayName();
}

QString dirOf(const prompt::Prompt& p) {
  QString dir = QFile::decodeName(p.directory.c_str());
  if (!p.initial.empty()) {
    QString name = QFile::decodeName(p.initial.c_str());
    return dir.isEmpty() ? name : dir + u'/' + name;
  }
  return dir;
}

std::string pathAnswer(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A message box sized to its title as well as its text: many boxes carry their message in the
// caption ("1 table has been created." over "Open this table?"), and the window manager cuts a
// caption wider than its box. Qt's own sizing stops short of long captions, so the box takes the
// width the caption needs, up to the screen's; a caption wider than the screen is also put at the
// head of the text, where it wraps. The box is never narrower than the size Qt fixed for its text:
// a window manager answers sizes late, and a width left by such an answer (the box's size from
// before it was laid out) says nothing of what the box needs.
//
// The box stands centred over its window (or the screen) and wholly on the screen. It is placed
// here from its own size and its frame's margins (the window's frame's while Qt does not yet know
// the box's), and placed again while it settles: the window manager's late sizes, positions and
// frame come for a moment after the box shows.
class CaptionBox : public QMessageBox {
 public:
  CaptionBox(QWidget* parent, const QString& caption, const QString& text) : QMessageBox(parent) {
    setWindowTitle(caption);
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const int most = screen ? screen->availableGeometry().width() : 640;
    const int needed = titleBarWidth(caption);
    wanted_ = std::min(needed, most);
    setText(needed > most ? caption + QStringLiteral("\n\n") + text : text);
    // The window manager tells the frame it drew around the box with no event to the box, and may
    // answer its first sizes with others: while the box settles it is looked at again and again.
    settle_.setInterval(20);
    connect(&settle_, &QTimer::timeout, this, [this] {
      if (!settling()) {
        settle_.stop();
        return;
      }
      fit();
      place();
    });
  }

 protected:
  bool event(QEvent* e) override {
    const bool done = QMessageBox::event(e);
    switch (e->type()) {
      case QEvent::LayoutRequest: fit(); break;
      case QEvent::Move:
      case QEvent::Resize:
        if (settling()) place();
        break;
      default: break;
    }
    return done;
  }
  void showEvent(QShowEvent* e) override {
    QMessageBox::showEvent(e);
    shownAt_.start();
    settle_.start();
    fit();
    place();
  }

 private:
  void fit() {
    // Qt fixes the box's size to its text as it shows it; any fixed size but the one set here is
    // Qt's.
    if (minimumSize() != ours_ || maximumSize() != ours_) own_ = minimumSize() == maximumSize() ? minimumSize() : QSize();
    QSize target = own_;
    if (target.width() < wanted_) {
      QLayout* grid = layout();
      const int height = grid && grid->hasHeightForWidth() ? grid->totalHeightForWidth(wanted_)
                         : grid                             ? grid->totalMinimumSize().height()
                                                            : this->height();
      target = QSize(wanted_, std::max({height, own_.height(), minimumSizeHint().height()}));
    }
    if (target.isEmpty() || (size() == target && minimumSize() == target && maximumSize() == target)) return;
    // Also a size the window manager gave the box against its fixed one (its first 1x1) goes.
    if (target != own_) ours_ = target;
    setFixedSize(target);
    resize(target);
    place();
  }

  // Late answers of the window manager come within a moment of the box's showing; after that the
  // box is where the user may have moved it.
  bool settling() const { return isVisible() && shownAt_.isValid() && shownAt_.elapsed() < 1500; }

  static QMargins frameOf(const QWidget* w) {
    const QRect outer = w->frameGeometry(), inner = w->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
  }

  void place() {
    if (!isVisible() || placing_) return;
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    if (over && !over->isVisible()) over = nullptr;
    const QScreen* s = over && over->screen() ? over->screen() : screen();
    const QRect room = s ? s->availableGeometry() : QRect();
    QMargins frame = frameOf(this);
    const bool framed = !frame.isNull();
    if (!framed && over) frame = frameOf(over);
    const QSize inner = ours_.isValid() ? ours_ : own_.isValid() ? own_ : size();
    const QSize outer = inner.grownBy(frame);
    if (outer.isEmpty()) return;
    QRect placed(QPoint(), outer);
    placed.moveCenter(over ? over->frameGeometry().center() : room.center());
    if (!room.isEmpty()) {
      placed.moveLeft(std::clamp(placed.left(), room.left(), std::max(room.left(), room.right() + 1 - placed.width())));
      placed.moveTop(std::clamp(placed.top(), room.top(), std::max(room.top(), room.bottom() + 1 - placed.height())));
    }
    // Until Qt knows the box's frame it places the box itself where its frame should go: the box
    // goes below and right of that by the frame the window manager will draw.
    const QPoint at = framed ? placed.topLeft() : placed.topLeft() + QPoint(frame.left(), frame.top());
    if (pos() == at) return;
    placing_ = true;
    move(at);
    placing_ = false;
  }

  int wanted_ = 0;
  QSize own_;   // the size Qt fixed for the text
  QSize ours_;  // the size fixed here
  QElapsedTimer shownAt_;
  QTimer settle_;
  bool placing_ = false;
};

class QtSink : public prompt::Sink {
 public:
  prompt::Answer ask(const prompt::Prompt& p) override {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return fallback(p);
    automation::ModalScope modal;
    QWidget* parent = QApplication::activeWindow();
    switch (p.kind) {
      case prompt::Kind::Message: return message(p, parent);
      case prompt::Kind::Input: {
        std::unique_ptr<QInputDialog> box = inputDialog(parent, caption(p), promptText(p.text), fromCp1252(p.initial));
        const bool ok = box->exec() == QDialog::Accepted;
        return ok ? prompt::Answer{prompt::OK, toCp1252(box->textValue())} : prompt::Answer{prompt::Cancel, {}};
      }
      case prompt::Kind::FileOpen:
      case prompt::Kind::FileSave:
      case prompt::Kind::Folder: {
        QString path;
        if (p.kind == prompt::Kind::FileOpen)
          path = QFileDialog::getOpenFileName(parent, caption(p), dirOf(p), qtFilter(p.filter));
        else if (p.kind == prompt::Kind::FileSave)
          path = QFileDialog::getSaveFileName(parent, caption(p), dirOf(p), qtFilter(p.filter), nullptr,
                                              p.confirmOverwrite ? QFileDialog::Options()
                                                                 : QFileDialog::DontConfirmOverwrite);
        else
          path = QFileDialog::getExistingDirectory(parent, caption(p), dirOf(p));
        if (path.isEmpty()) return {prompt::Cancel, {}};
        return {prompt::OK, pathAnswer(path)};
      }
      case prompt::Kind::Printer: {
        QPrintDialog dialog(&printer(), parent);
        if (p.caption) dialog.setWindowTitle(caption(p));
        // A page-range prompt carries "min max from to selection" in its initial text.
        int min = 0, max = 0, from = 0, to = 0, selection = 0;
        const bool ranged =
            std::sscanf(p.initial.c_str(), "%d %d %d %d %d", &min, &max, &from, &to, &selection) == 5;
        if (ranged) {
          dialog.setMinMax(min, max);
          printer().setFromTo(from, to);
          printer().setPrintRange(QPrinter::AllPages);
          dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
          dialog.setOption(QAbstractPrintDialog::PrintSelection, selection != 0);
        }
        if (dialog.exec() != QDialog::Accepted) return {prompt::Cancel, {}};
        QString chosen = printer().outputFileName().isEmpty() ? printer().printerName()
                                                              : printer().outputFileName();
        std::string answer = pathAnswer(chosen);
        if (ranged) {
          if (printer().printRange() == QPrinter::Selection) answer += "|selection";
          else if (printer().printRange() == QPrinter::PageRange)
            answer += "|" + std::to_string(printer().fromPage()) + "-" + std::to_string(printer().toPage());
        }
        return {prompt::OK, answer};
      }
      case prompt::Kind::Font: {
        bool ok = false;
        QFont initial;
        if (!p.initial.empty()) initial.fromString(QString::fromStdString(p.initial));
        QFont font = QFontDialog::getFont(&ok, initial, parent, caption(p));
        return ok ? prompt::Answer{prompt::OK, font.toString().toStdString()}
                  : prompt::Answer{prompt::Cancel, {}};
      }
    }
    return {prompt::Cancel, {}};
  }

 private:
  // Without a QApplication no box can be shown: answer as the standard-error sink would.
  prompt::Answer fallback(const prompt::Prompt& p) {
    prompt::Sink* previous = prompt::setSink(nullptr);
    prompt::Answer a = prompt::ask(p);
    prompt::setSink(previous ? previous : this);
    return a;
  }

  prompt::Answer message(const prompt::Prompt& p, QWidget* parent) {
    CaptionBox box(parent, caption(p), promptText(p.text));
    dropTypedAhead(&box);
    switch (p.icon) {
      case prompt::Icon::Warning: box.setIcon(QMessageBox::Warning); break;
      case prompt::Icon::Information: box.setIcon(QMessageBox::Information); break;
      case prompt::Icon::Question: box.setIcon(QMessageBox::Question); break;
      case prompt::Icon::Critical: box.setIcon(QMessageBox::Critical); break;
      case prompt::Icon::None: break;
    }
    QMessageBox::StandardButtons buttons;
    switch (p.buttons) {
      case prompt::Buttons::OK: buttons = QMessageBox::Ok; break;
      case prompt::Buttons::OKCancel: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
      case prompt::Buttons::YesNo: buttons = QMessageBox::Yes | QMessageBox::No; break;
      case prompt::Buttons::YesNoCancel:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
      case prompt::Buttons::RetryCancel: buttons = QMessageBox::Retry | QMessageBox::Cancel; break;
    }
    box.setStandardButtons(buttons);
    QMessageBox::StandardButton def = standard(p.defaultButton);
    if (buttons.testFlag(def)) box.setDefaultButton(def);
    int r = box.exec();
    switch (r) {
      case QMessageBox::Ok: return {prompt::OK, {}};
      case QMessageBox::Yes: return {prompt::Yes, {}};
      case QMessageBox::No: return {prompt::No, {}};
      case QMessageBox::Retry: return {kRetry, {}};
      default: return {buttons.testFlag(QMessageBox::Cancel) ? prompt::Cancel : prompt::OK, {}};
    }
  }

  static constexpr int kRetry = 4;  // the platform's code for Retry

  static QMessageBox::StandardButton standard(int code) {
    switch (code) {
      case prompt::OK: return QMessageBox::Ok;
      case prompt::Cancel: return QMessageBox::Cancel;
      case prompt::Yes: return QMessageBox::Yes;
      case prompt::No: return QMessageBox::No;
      case kRetry: return QMessageBox::Retry;
      default: return QMessageBox::NoButton;
    }
  }
};

prompt::Prompt dialogPrompt(prompt::Kind kind, const std::string& title) {
  prompt::Prompt p;
  p.kind = kind;
  p.buttons = prompt::Buttons::OKCancel;
  if (!title.empty()) p.caption = title;
  return p;
}

std::string fileDialog(prompt::Kind kind, const std::string& title, const std::string& filter,
                       const std::string& initialName, const std::string& directory,
                       bool confirmOverwrite = true) {
  prompt::Prompt p = dialogPrompt(kind, title);
  p.confirmOverwrite = confirmOverwrite;
  p.text = title;
  p.filter = filter;
  p.initial = initialName;
  p.directory = directory;
  prompt::Answer a = prompt::ask(p);
  return a.button == prompt::OK ? a.text : std::string();
}

}  // namespace

ModalRunner* setModalRunner(ModalRunner* runner) {
  ModalRunner* old = currentRunner;
  currentRunner = runner ? runner : &execRunner;
  return old == &execRunner ? nullptr : old;
}

int runModal(QDialog& dialog) { return currentRunner->run(dialog); }

bool installMessageSink() {
  static QtSink sink;
  if (prompt::sink() == &sink) return false;
  installWaitDialog();
  prompt::setSink(&sink);
  return true;
}

QString qtFilter(std::string_view filter) {
  QStringList parts = QString::fromUtf8(filter.data(), qsizetype(filter.size())).split(u'|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    QString patterns = parts[i + 1].trimmed();
    patterns.replace(u';', u' ');
    // Qt reads the patterns from the parentheses at the end of a filter's text.
    if (description.endsWith(u')') && description.contains(u'(' + patterns + u')'))
      out << description;
    else
      out << description + QStringLiteral(" (") + patterns + u')';
  }
  return out.join(QStringLiteral(";;"));
}

std::unique_ptr<QInputDialog> inputDialog(QWidget* parent, const QString& title, const QString& text,
                                          const QString& initial) {
  auto box = std::make_unique<QInputDialog>(parent);
  box->setObjectName(QStringLiteral("InputBox"));
  box->setWindowTitle(title);
  box->setLabelText(text);
  box->setTextValue(initial);
  // A long prompt wraps instead of widening the box past the screen; the box is wide enough for
  // its caption and the words typed, and never wider than two thirds of the screen.
  const QRect screen = (parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen())->availableGeometry();
  const int most = screen.width() * 2 / 3;
  const QFontMetrics metrics(box->font());
  const int wanted = std::clamp(std::max(titleBarWidth(title), 40 * metrics.averageCharWidth()), 0, most);
  for (QLabel* label : box->findChildren<QLabel*>()) {
    label->setWordWrap(true);
    label->setMaximumWidth(most - 40);
  }
  // The box's layout sets its own minimum size, so the width goes to the text box.
  if (auto* edit = box->findChild<QLineEdit*>()) {
    edit->setMinimumWidth(wanted - 24);
    box->adjustSize();
    // The margins about the text box are the style's: whatever they are, the box is `wanted` wide.
    if (box->width() < wanted) edit->setMinimumWidth(edit->minimumWidth() + wanted - box->width());
  }
  box->adjustSize();
  return box;
}

std::optional<std::string> InputBox(const std::string& text, const std::string& title,
                                    const std::string& initial) {
  prompt::Prompt p = dialogPrompt(prompt::Kind::Input, title);
  p.text = text;
  p.initial = initial;
  prompt::Answer a = prompt::ask(p);
  if (a.button != prompt::OK) return std::nullopt;
  return a.text;
}

std::string OpenFileName(const std::string& title, const std::string& filter,
                         const std::string& initialName, const std::string& directory) {
  return fileDialog(prompt::Kind::FileOpen, title, filter, initialName, directory);
}

std::string SaveFileName(const std::string& title, const std::string& filter,
                         const std::string& initialName, const std::string& directory,
                         bool confirmOverwrite) {
  return fileDialog(prompt::Kind::FileSave, title, filter, initialName, directory, confirmOverwrite);
}

std::string FolderName(const std::string& title, const std::string& directory) {
  return fileDialog(prompt::Kind::Folder, title, {}, {}, directory);
}

QPrinter& printer() {
  static QPrinter* p = new QPrinter;  // lives as long as the program
  return *p;
}

namespace {

// The printer that a printer dialog's answer names: a ".pdf" file, or a printer.
void usePrinter(const std::string& answer) {
  QString chosen = QFile::decodeName(answer.c_str());
  if (chosen.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
    printer().setOutputFormat(QPrinter::PdfFormat);
    printer().setOutputFileName(chosen);
  } else if (!chosen.isEmpty() && chosen != printer().outputFileName()) {
    printer().setOutputFileName({});
    printer().setOutputFormat(QPrinter::NativeFormat);
    printer().setPrinterName(chosen);
  }
}

}  // namespace

bool ChoosePrinter(const std::string& title) {
  prompt::Prompt p = dialogPrompt(prompt::Kind::Printer, title);
  p.text = title;
  prompt::Answer a = prompt::ask(p);
  if (a.button != prompt::OK) return false;
  usePrinter(a.text);
  return true;
}

bool ChoosePrinter(const std::string& title, PrintChoice& choice) {
  prompt::Prompt p = dialogPrompt(prompt::Kind::Printer, title);
  p.text = title;
  p.initial = std::to_string(choice.min) + " " + std::to_string(choice.max) + " " + std::to_string(choice.from) +
              " " + std::to_string(choice.to) + " " + (choice.selectionAllowed ? "1" : "0");
  prompt::Answer a = prompt::ask(p);
  if (a.button != prompt::OK) return false;
  std::string chosen = a.text, range;
  if (size_t bar = chosen.rfind('|'); bar != std::string::npos) {
    range = chosen.substr(bar + 1);
    chosen.erase(bar);
  }
  choice.selection = choice.selectionAllowed && range == "selection";
  int from = 0, to = 0;
  if (!choice.selection && std::sscanf(range.c_str(), "%d-%d", &from, &to) == 2) {
    choice.from = std::clamp(from, choice.min, choice.max);
    choice.to = std::clamp(to, choice.from, choice.max);
  } else if (!choice.selection) {
    choice.from = choice.min;
    choice.to = choice.max;
  }
  usePrinter(chosen);
  return true;
}

std::optional<QFont> ChooseFont(const QFont& initial, const std::string& title) {
  prompt::Prompt p = dialogPrompt(prompt::Kind::Font, title);
  p.text = title;
  p.initial = initial.toString().toStdString();
  prompt::Answer a = prompt::ask(p);
  if (a.button != prompt::OK) return std::nullopt;
  QFont font = initial;
  if (!a.text.empty() && !font.fromString(QString::fromStdString(a.text))) return initial;
  return font;
}

}  // namespace forms
