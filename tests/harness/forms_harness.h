// Test support for windows and dialogs: the QApplication of a test program (offscreen), the
// scripted modal runner that expects forms by object name and runs each one's step, and helpers
// that find controls by name and press their keys and buttons.
//
//   harness::ScriptedSink prompts;                 // answers message boxes, input boxes, ...
//   harness::ScriptedForms forms;
//   forms.expect("Topic", [](QDialog& d) { harness::key(&d, Qt::Key_Space); });
//   nolk->Use(path, 1);                            // shows Topic: the step closes it
//
// A form that was not expected, a form that is still open after its step and an expected form
// that never came each fail the test; nothing waits for a user.
#pragma once

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QWidget>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "forms.h"
#include "harness.h"

namespace harness {

// The test program's QApplication, made on first use with the offscreen platform unless the
// environment names another. From then on a modal form shown outside a ScriptedForms fails the test
// and is refused, so no test waits for a user.
void qtApp();

// For tests of the real modal loop (driven by timers): exec() runs the forms while it lives.
class RealModalDialogs {
 public:
  RealModalDialogs();
  ~RealModalDialogs();
  RealModalDialogs(const RealModalDialogs&) = delete;
  RealModalDialogs& operator=(const RealModalDialogs&) = delete;

 private:
  forms::ModalRunner* previous_;
};

class ScriptedForms : public forms::ModalRunner {
 public:
  using Step = std::function<void(QDialog&)>;
  ScriptedForms();
  ~ScriptedForms() override;
  ScriptedForms(const ScriptedForms&) = delete;
  ScriptedForms& operator=(const ScriptedForms&) = delete;

  // The next form to be shown modally, by object name, and what the user does in it. A step that
  // opens a nested dialog consumes that dialog's expectation before it goes on.
  ScriptedForms& expect(std::string objectName, Step step);
  int run(QDialog& dialog) override;

  std::vector<std::string> shown;  // object names of the forms run, in order
  std::size_t pending() const { return script_.size(); }

 private:
  struct Expected {
    std::string name;
    Step step;
  };
  std::deque<Expected> script_;
  forms::ModalRunner* previous_;
};

// The child of `root` with that object name (root itself when it has the name); fails the test and
// gives nullptr when there is none.
QWidget* find(QWidget* root, const QString& name);
template <class T>
T* child(QWidget* root, const QString& name) {
  QWidget* w = find(root, name);
  T* t = qobject_cast<T*>(w);
  if (w && !t) ADD_FAILURE() << "control " << name.toStdString() << " is a " << w->metaObject()->className();
  return t;
}

// Clicks the button of that name (as a user would: only when it is enabled).
void click(QWidget* root, const QString& name);
// Presses and releases a key on a widget (with the widget's window active).
void key(QWidget* target, int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Types text into a widget key by key.
void type(QWidget* target, const QString& text);
// The top-level widget with that object name, or nullptr.
QWidget* topLevel(const QString& name);

// Pictures of windows (QWidget::grab): ink is a pixel dark and without colour, as the strokes of
// black text are (the red cursor boxes and coloured highlights are not ink).
int inkPixels(const QImage& image, const QRect& area);
// Whether `text`, drawn in `font` in black, stands somewhere inside `area` of the picture: its ink
// matches the picture's at one place, but for a few pixels (a cursor box may cross a letter).
bool showsText(const QImage& image, const QRect& area, const QString& text, const QFont& font);

// Runs the event loop until `done` holds or `ms` milliseconds have passed; whether `done` held.
// For what a timer or the window system does later: the condition decides, not the time.
bool waitUntil(const std::function<bool()>& done, int ms = 5000);

}  // namespace harness
