// The forms script player (see forms.h and formsplayer.md): forms are played where runModal shows
// them, window steps from a timer of the event loop, so the program runs as it would for a user.
#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "automation.h"
#include "forms.h"
#include "fylo2.h"
#include "prompt.h"

namespace forms {

int playForm(QDialog& dialog, const std::function<void(QDialog&)>& step, bool* leftOpen) {
  automation::ModalScope modal;
  dialog.setResult(QDialog::Rejected);
  dialog.show();
  QCoreApplication::processEvents();
  if (step) step(dialog);
  QCoreApplication::processEvents();
  const bool open = dialog.isVisible();
  if (open) dialog.reject();
  if (leftOpen) *leftOpen = open;
  return dialog.result();
}

QWidget* findControl(QWidget* root, QStringView path) {
  QWidget* at = root;
  bool first = true;
  for (QStringView part : path.split(u'/')) {
    if (!at) return nullptr;
    const QString name = part.toString();
    if (!(first && at->objectName() == name)) at = at->findChild<QWidget*>(name);
    first = false;
  }
  return at;
}

namespace {

// One line of the script: its verb, the control it names and the rest of the line.
struct Line {
  int number = 0;
  std::string verb, control, text;
};

// Which verbs take a control and which a text after it.
struct Verb {
  const char* name;
  bool control, text;
};
constexpr Verb kVerbs[] = {{"window", true, false}, {"form", true, false},  {"menu", true, false},
                           {"click", true, false},  {"check", true, false}, {"uncheck", true, false},
                           {"focus", true, false},  {"choose", true, true}, {"type", true, true},
                           {"key", true, true},     {"see", true, true}};

std::string quoted(const Line& l) { return "\"" + l.verb + (l.control.empty() ? "" : " " + l.control) + "\""; }

std::string named(const QObject* o) { return o->objectName().toStdString(); }

// The action of that object name in the window's menu bar (only the menus shown there) or among
// its own actions (tool bar, shortcuts).
QAction* findAction(QWidget* window, const QString& name) {
  std::function<QAction*(const QList<QAction*>&)> inMenus = [&](const QList<QAction*>& actions) -> QAction* {
    for (QAction* a : actions) {
      if (a->objectName() == name) return a;
      if (QMenu* m = a->menu())
        if (QAction* found = inMenus(m->actions())) return found;
    }
    return nullptr;
  };
  if (auto* main = qobject_cast<QMainWindow*>(window))
    if (QAction* a = inMenus(main->menuBar()->actions())) return a;
  return window->findChild<QAction*>(name);
}

void sendKey(QWidget* target, QKeyCombination key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers(), text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers(), text);
  QApplication::sendEvent(target, &release);
}

// The text a control shows: a text view's or box's text, a label's, a button's, a list's current item;
// another widget's title.
QString shownText(const QWidget* w) {
  if (auto* t = qobject_cast<const QTextEdit*>(w)) return t->toPlainText();
  if (auto* t = qobject_cast<const QPlainTextEdit*>(w)) return t->toPlainText();
  if (auto* t = qobject_cast<const QLabel*>(w)) return t->text();
  if (auto* t = qobject_cast<const QLineEdit*>(w)) return t->text();
  if (auto* t = qobject_cast<const QAbstractButton*>(w)) return t->text();
  if (auto* t = qobject_cast<const QComboBox*>(w)) return t->currentText();
  return w->windowTitle();
}

void sendClick(QWidget* target, QPoint at, Qt::KeyboardModifiers modifiers) {
  const QPointF local(at), global(target->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, modifiers);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, modifiers);
  QApplication::sendEvent(target, &release);
}

}  // namespace

struct FormsPlayer::Impl {
  FormsPlayer& self;
  std::string name;
  std::vector<Line> lines;
  std::string readError;  // a script that could not be read
  size_t next = 0;
  int formsOpen = 0;
  bool stepping = false;
  // The program has waited for events since the last step: whatever a step or a form set going
  // (a handler that pumps messages on its way) is over, as it would be before a user's next step.
  bool idle = false;
  std::string windowName;    // the window the window steps act on
  QPointer<QWidget> window;  // that window, once it has been shown
  QTimer timer;
  QElapsedTimer waiting;     // since the line at `next` was first tried
  size_t waitingFor = size_t(-1);
  ModalRunner* previous = nullptr;
  bool installed = false;

  Impl(FormsPlayer& p, std::string n) : self(p), name(std::move(n)) {}

  void parse(const std::string& text) {
    std::istringstream in(text);
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
      ++number;
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      std::istringstream words(raw);
      Line l;
      l.number = number;
      if (!(words >> l.verb) || l.verb[0] == '#') continue;
      const Verb* verb = nullptr;
      for (const Verb& v : kVerbs)
        if (l.verb == v.name) verb = &v;
      std::string extra;
      if (verb && verb->control) words >> l.control;
      if (verb && verb->text) std::getline(words >> std::ws, l.text);
      std::getline(words >> std::ws, extra);
      if (!verb) readError = lineError(l, "\"" + l.verb + "\" is not a step of a forms script");
      else if (l.control.empty()) readError = lineError(l, "\"" + l.verb + "\" needs the name of a window or control");
      else if (verb->text && l.text.empty()) readError = lineError(l, "\"" + l.verb + "\" needs a text after the control");
      else if (!extra.empty()) readError = lineError(l, "\"" + extra + "\" after " + quoted(l) + " is not understood");
      if (!readError.empty()) return;
      lines.push_back(std::move(l));
    }
  }

  std::string lineError(const Line& l, const std::string& text) const {
    return name + " line " + std::to_string(l.number) + ": " + text;
  }

  void fail(const std::string& message) {
    if (self.failed()) return;
    self.error_ = message;
    timer.stop();
    if (self.onFailure) self.onFailure(message);
    else prompt::fatal(message);
  }
  void fail(const Line& l, const std::string& text) { fail(lineError(l, text)); }

  bool timedOut() {
    if (waitingFor != next) {
      waitingFor = next;
      waiting.start();
    }
    return waiting.elapsed() > self.timeoutMs;
  }

  // The window steps: whatever the line at `next` asks when no form is up.
  void tick() {
    if (self.failed() || stepping || formsOpen > 0) return;
    if (!readError.empty()) return fail(readError);
    if (next >= lines.size()) {
      timer.stop();
      return;
    }
    const Line& l = lines[next];
    if (l.verb == "form") {
      if (timedOut()) fail(l, "form " + l.control + " was expected but not shown");
      return;
    }
    if (l.verb == "window") {
      ++next;
      windowName = l.control;
      window = nullptr;
      return;
    }
    if (!idle) return;
    if (!window) {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !windowName.empty() && w->objectName() == QString::fromStdString(windowName)) window = w;
      if (!window && windowName.empty()) return fail(l, quoted(l) + " comes before any window is named");
      if (!window) {
        if (timedOut()) fail(l, "window " + windowName + " was expected but not shown");
        return;
      }
    }
    ++next;
    stepping = true;
    idle = false;
    act(l, window);
    idle = false;
    stepping = false;
  }

  // Plays the steps of a form until it closes.
  void playSteps(QDialog& dialog) {
    while (!self.failed() && dialog.isVisible()) {
      if (next >= lines.size()) return fail(name + ": the script ended while form " + named(&dialog) + " was open");
      const Line& l = lines[next];
      if (l.verb == "form" || l.verb == "window")
        return fail(l, quoted(l) + " came while form " + named(&dialog) + " was still open");
      ++next;
      act(l, &dialog);
      QCoreApplication::processEvents();
    }
  }

  void act(const Line& l, QWidget* root) {
    const QString path = QString::fromStdString(l.control);
    const std::string where = " in " + named(root);
    if (l.verb == "menu") {
      QAction* a = findAction(root, path);
      if (!a) return fail(l, "no menu item or button " + l.control + where);
      if (!a->isEnabled()) return fail(l, l.control + " is disabled");
      a->trigger();
      return;
    }
    QWidget* w = findControl(root, path);
    if (!w) return fail(l, "no control " + l.control + where);
    if (l.verb == "see") {
      const QString shown = shownText(w);
      if (!shown.contains(QString::fromStdString(l.text)))
        fail(l, l.control + " shows \"" + shown.left(80).simplified().toStdString() + "\", not \"" + l.text + "\"");
      return;
    }
    if (!w->isEnabled()) return fail(l, l.control + " is disabled");
    if (l.verb == "focus") {
      w->setFocus(Qt::MouseFocusReason);
    } else if (l.verb == "click" || l.verb == "check" || l.verb == "uncheck") {
      auto* b = qobject_cast<QAbstractButton*>(w);
      if (!b) return fail(l, l.control + " is not a button");
      if (l.verb == "click") return b->click();
      const bool want = l.verb == "check";
      auto* box = qobject_cast<QCheckBox*>(b);
      auto isSet = [&] { return box ? box->checkState() == Qt::Checked : b->isChecked(); };
      if (!b->isCheckable()) return fail(l, l.control + " cannot be checked");
      // A box greyed by the program comes out of it checked at the first click.
      for (int clicks = 0; isSet() != want && clicks < 3; ++clicks) b->click();
      if (isSet() != want) fail(l, l.control + " did not become " + (want ? "checked" : "unchecked"));
    } else if (l.verb == "choose") {
      choose(l, w);
    } else if (l.verb == "type") {
      w->setFocus(Qt::MouseFocusReason);
      for (const QChar c : QString::fromStdString(l.text)) sendKey(w, QKeyCombination(Qt::Key_unknown), QString(c));
    } else if (l.verb == "key") {
      const QKeySequence keys = QKeySequence::fromString(QString::fromStdString(l.text), QKeySequence::PortableText);
      if (keys.count() != 1 || keys[0].key() == Qt::Key_unknown) return fail(l, "\"" + l.text + "\" is not a key");
      const QKeyCombination k = keys[0];
      QString text;
      if (k.key() >= Qt::Key_Space && k.key() <= Qt::Key_AsciiTilde && !(k.keyboardModifiers() & Qt::ControlModifier))
        text = QChar(int(k.key())).toLower();
      else if (k.key() == Qt::Key_Return || k.key() == Qt::Key_Enter)
        text = QStringLiteral("\r");
      sendKey(w, k, text);
    }
  }

  // Chooses the item of that text as a user does: a combo box's item, or a click on a list's or
  // tree's row (added to the selection of a list that takes several).
  void choose(const Line& l, QWidget* w) {
    const QString text = QString::fromStdString(l.text);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      const int i = combo->findText(text);
      if (i < 0) return fail(l, "no item \"" + l.text + "\" in " + l.control);
      combo->setCurrentIndex(i);
      emit combo->activated(i);
      emit combo->textActivated(text);
      return;
    }
    auto* view = qobject_cast<QAbstractItemView*>(w);
    if (!view || !view->model()) return fail(l, l.control + " is not a list");
    const QModelIndexList found = view->model()->match(view->model()->index(0, 0, view->rootIndex()), Qt::DisplayRole,
                                                       text, 1, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty()) return fail(l, "no item \"" + l.text + "\" in " + l.control);
    const QModelIndex index = found.front();
    const QAbstractItemView::SelectionMode mode = view->selectionMode();
    const bool several = mode == QAbstractItemView::MultiSelection || mode == QAbstractItemView::ExtendedSelection;
    if (several && view->selectionModel()->isSelected(index)) return;
    view->scrollTo(index);
    const QRect rect = view->visualRect(index);
    if (rect.isEmpty()) return fail(l, "item \"" + l.text + "\" of " + l.control + " cannot be seen");
    sendClick(view->viewport(), rect.center(),
              mode == QAbstractItemView::ExtendedSelection ? Qt::ControlModifier : Qt::NoModifier);
    if (!view->selectionModel()->isSelected(index) && mode != QAbstractItemView::NoSelection)
      fail(l, "item \"" + l.text + "\" of " + l.control + " could not be chosen");
  }
};

FormsPlayer::FormsPlayer(const std::string& script, std::string name)
    : impl_(std::make_unique<Impl>(*this, std::move(name))) {
  impl_->parse(script);
  impl_->timer.setInterval(10);
  QObject::connect(&impl_->timer, &QTimer::timeout, [this] { impl_->tick(); });
}

FormsPlayer::~FormsPlayer() {
  if (impl_->installed) setModalRunner(impl_->previous);
}

std::unique_ptr<FormsPlayer> FormsPlayer::fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  auto player = std::make_unique<FormsPlayer>(text.str(), "forms script " + path);
  if (!in) player->impl_->readError = "forms script " + path + " cannot be read";
  return player;
}

void FormsPlayer::start() {
  if (!impl_->installed) {
    impl_->previous = setModalRunner(this);
    impl_->installed = true;
    if (QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance())
      QObject::connect(events, &QAbstractEventDispatcher::aboutToBlock, &impl_->timer, [this] { impl_->idle = true; });
  }
  impl_->timer.start();
}

bool FormsPlayer::done() const { return impl_->readError.empty() && impl_->next >= impl_->lines.size(); }

int FormsPlayer::run(QDialog& dialog) {
  Impl& p = *impl_;
  const std::string shown = named(&dialog);
  if (!failed() && !p.readError.empty()) p.fail(p.readError);
  if (failed()) return QDialog::Rejected;
  if (p.next >= p.lines.size()) {
    p.fail(p.name + ": form " + shown + " was shown after the script ended");
    return QDialog::Rejected;
  }
  // A form shown by the program as its window comes up: the window's name comes before it.
  while (p.next + 1 < p.lines.size() && p.lines[p.next].verb == "window") {
    p.windowName = p.lines[p.next++].control;
    p.window = nullptr;
  }
  const Line& l = p.lines[p.next];
  if (l.verb != "form" || l.control != shown) {
    p.fail(l, "form " + shown + " was shown where the script expects " + quoted(l));
    return QDialog::Rejected;
  }
  ++p.next;
  ++p.formsOpen;
  p.idle = false;
  const int result = playForm(dialog, [&p](QDialog& d) { p.playSteps(d); });
  p.idle = false;
  --p.formsOpen;
  return result;
}

void installScriptsFromEnvironment() {
  // However its prompts and forms are answered, a program ended by a signal removes its temporaries.
  fylo2::removeTemporariesOnEndingSignals();
  const bool prompts = prompt::installScriptFromEnvironment();
  const char* path = std::getenv("NOLK_FORMS_SCRIPT");
  if (path && *path) {
    // Never destroyed: it is the modal runner for the rest of the program, which may end by exit()
    // from inside one of its steps.
    static FormsPlayer* player = FormsPlayer::fromFile(path).release();
    player->start();
    return;  // without a prompt script, prompts go to standard error
  }
  if (!prompts) installMessageSink();
}

}  // namespace forms
