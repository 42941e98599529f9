#include "forms_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "automation.h"

#include <cstdlib>

namespace harness {

namespace {
// Outside a ScriptedForms a test has nobody to close a modal form: it fails and is refused instead
// of waiting for ever.
class RefusingRunner : public forms::ModalRunner {
 public:
  int run(QDialog& dialog) override {
    ADD_FAILURE() << "form " << dialog.objectName().toStdString() << " shown with no script of forms";
    dialog.setResult(QDialog::Rejected);
    return QDialog::Rejected;
  }
};
RefusingRunner refusing;
}  // namespace

RealModalDialogs::RealModalDialogs() {
  qtApp();
  previous_ = forms::setModalRunner(nullptr);
}
RealModalDialogs::~RealModalDialogs() { forms::setModalRunner(previous_); }

void qtApp() {
  // Never destroyed: Qt's own statics go first at exit, and a QApplication outliving them crashes.
  static QApplication* app = nullptr;
  if (app || QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  app = new QApplication(argc, argv);
  forms::setModalRunner(&refusing);
}

ScriptedForms::ScriptedForms() {
  qtApp();
  previous_ = forms::setModalRunner(this);
}

ScriptedForms::~ScriptedForms() {
  forms::setModalRunner(previous_);
  if (!script_.empty())
    ADD_FAILURE() << script_.size() << " expected form(s) never shown; the first was "
                  << script_.front().name;
}

ScriptedForms& ScriptedForms::expect(std::string objectName, Step step) {
  script_.push_back({std::move(objectName), std::move(step)});
  return *this;
}

int ScriptedForms::run(QDialog& dialog) {
  std::string name = dialog.objectName().toStdString();
  shown.push_back(name);
  if (script_.empty() || script_.front().name != name) {
    ADD_FAILURE() << "unexpected form " << name
                  << (script_.empty() ? std::string(" (none expected)") : ", expected " + script_.front().name);
    dialog.setResult(QDialog::Rejected);
    return QDialog::Rejected;
  }
  Expected e = std::move(script_.front());
  script_.pop_front();
  automation::ModalScope modal;
  dialog.setResult(QDialog::Rejected);
  dialog.show();
  QCoreApplication::processEvents();
  if (e.step) e.step(dialog);
  QCoreApplication::processEvents();
  if (dialog.isVisible()) {
    ADD_FAILURE() << "form " << name << " was still open after its step";
    dialog.reject();
  }
  return dialog.result();
}

QWidget* find(QWidget* root, const QString& name) {
  if (!root) {
    ADD_FAILURE() << "no window to look for " << name.toStdString() << " in";
    return nullptr;
  }
  if (root->objectName() == name) return root;
  QWidget* w = root->findChild<QWidget*>(name);
  if (!w) ADD_FAILURE() << "no control " << name.toStdString() << " in " << root->objectName().toStdString();
  return w;
}

void click(QWidget* root, const QString& name) {
  auto* b = child<QAbstractButton>(root, name);
  if (!b) return;
  if (!b->isEnabled()) {
    ADD_FAILURE() << "button " << name.toStdString() << " is disabled";
    return;
  }
  b->click();
}

void key(QWidget* target, int qtKey, Qt::KeyboardModifiers modifiers) {
  if (!target) return;
  QTest::keyClick(target, Qt::Key(qtKey), modifiers);
}

void type(QWidget* target, const QString& text) {
  if (!target) return;
  QTest::keyClicks(target, text);
}

QWidget* topLevel(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return done();
    QTest::qWait(5);
  }
  return true;
}

}  // namespace harness
