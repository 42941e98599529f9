// The window-manager harness: a program run through it has a real X server and a window manager,
// so a shown window gets the manager's frame, the focus, and goes on top of the one shown before;
// keys typed through the server (xdotool) carry its time, as a user's do.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "forms_harness.h"
#include "prompt.h"

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(UnderWindowManager, AShownWindowIsFramedAndActive) {
  harness::qtApp();
  ASSERT_EQ(QApplication::platformName(), "xcb");
  QWidget first, second;
  first.setWindowTitle("first");
  second.setWindowTitle("second");
  first.resize(300, 200);
  second.resize(300, 200);
  first.show();
  ASSERT_TRUE(waitFor([&] { return first.isActiveWindow(); }));
  second.show();
  ASSERT_TRUE(waitFor([&] { return second.isActiveWindow(); }));
  // The frame is drawn by the manager: without one the frame is the window itself.
  EXPECT_TRUE(waitFor([&] { return second.frameGeometry() != second.geometry(); }))
      << "no window manager framed the window";
  EXPECT_FALSE(first.isActiveWindow());
}

// Keys as a user types them: through the X server, stamped with its time as they go down.
void typeKey(const char* key) {
  ASSERT_EQ(QProcess::execute("xdotool", {"key", key}), 0) << "xdotool (make deps installs it) did not type " << key;
}

// Counts the presses of a key that reach a window, before anything else sees them.
class KeyCount : public QObject {
 public:
  KeyCount(QWidget* window, int key) : window_(window), key_(key) { qApp->installEventFilter(this); }
  ~KeyCount() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && watched == static_cast<QObject*>(window_->windowHandle()) &&
        static_cast<QKeyEvent*>(event)->key() == key_)
      ++count;
    return false;
  }

 private:
  QWidget* window_;
  int key_;
};

// A user typing a path when a question comes up did not mean the keys for the question: neither
// the key typed while the program was busy before the box came nor the keys of the same typing
// after it appeared answer it ("n" pressing No); a key pressed after a pause does.
TEST(UnderWindowManager, KeysTypedAheadOfAQuestionDoNotAnswerIt) {
  harness::qtApp();
  prompt::Sink* before = prompt::sink();
  forms::installMessageSink();
  const int pause = forms::setTypingPause(600000);  // all the typing below is one run, however slow
  QLineEdit path;
  path.show();
  ASSERT_TRUE(waitFor([&] { return path.isActiveWindow(); }));
  typeKey("n");  // queued: the program is busy until the box is up
  bool openAfterTypedAhead = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    [&] {
      ASSERT_TRUE(waitFor([&] { return box->isActiveWindow(); }));
      KeyCount seen(box, Qt::Key_N);
      typeKey("n");
      ASSERT_TRUE(waitFor([&] { return seen.count == 1; }));
      QApplication::processEvents();
      openAfterTypedAhead = box->isVisible();
      forms::setTypingPause(0);  // from here on a key is the answer
      typeKey("y");
      waitFor([&] { return !box->isVisible(); });
    }();
    if (box->isVisible()) box->button(QMessageBox::No)->click();  // a test that failed ends
  });
  const int answer = prompt::message("Open this table?", prompt::Icon::Question, prompt::Buttons::YesNo,
                                     std::string("1 table has been created."), prompt::Yes);
  forms::setTypingPause(pause);
  prompt::setSink(before);
  EXPECT_TRUE(openAfterTypedAhead);
  EXPECT_EQ(answer, prompt::Yes);
}

}  // namespace
