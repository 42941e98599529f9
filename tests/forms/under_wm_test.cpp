// The window-manager harness: a program run through it has a real X server and a window manager,
// so a shown window gets the manager's frame, the focus, and goes on top of the one shown before;
// keys typed through the server (xdotool) carry its time, as a user's do.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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

// A box whose text is wider than its caption shows both whole, every time: the same box shown
// again and again (from a button of a modal dialog, as Replace shows it), measured once the window
// manager has placed it.
TEST(UnderWindowManager, ABoxShowsItsWholeTextAndTitleEveryTime) {
  harness::qtApp();
  prompt::Sink* before = prompt::sink();
  forms::installMessageSink();
  const QString program = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName("NOLK");
  const std::string text = "A string to search for must be specified. Do you wish to quit Replace?";
  const std::string caption = "Replacing text.";
  QDialog dialog;
  dialog.setWindowTitle("Replace");
  dialog.resize(420, 300);
  int cut = 0;
  std::string seen;
  constexpr int kShows = 25;
  QTimer::singleShot(0, [&] {
    for (int i = 0; i < kShows; ++i) {
      bool settled = false;
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        waitFor([&] { return box->isActiveWindow(); });
        // The window manager's answers to the box's sizes come in for a while after it is active.
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 150) QApplication::processEvents(QEventLoop::AllEvents, 10);
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        const bool textWhole =
            label && label->geometry().right() < box->width() &&
            (label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                               : label->width() >= label->sizeHint().width());
        const bool titleWhole = box->width() >= std::min(forms::titleBarWidth(box->windowTitle()),
                                                         box->screen()->availableGeometry().width());
        if (!textWhole || !titleWhole) {
          ++cut;
          seen += " " + std::to_string(box->width()) + "x" + std::to_string(box->height());
        }
        settled = true;
        box->button(QMessageBox::No)->click();
      });
      prompt::message(text, prompt::Icon::Question, prompt::Buttons::YesNo, caption, prompt::Yes);
      ASSERT_TRUE(settled);
    }
    dialog.accept();
  });
  dialog.exec();
  QGuiApplication::setApplicationDisplayName(program);
  prompt::setSink(before);
  EXPECT_EQ(cut, 0) << "cut in " << cut << " of " << kShows << " shows:" << seen;
}

// A box stands wholly on the screen and centred over its window, however late the window manager
// answers its sizes: boxes with short and long captions (the long ones widened to their caption after
// Qt placed them) over a window in the middle, in the corners and partly off the screen, each
// measured once it has settled.
TEST(UnderWindowManager, ABoxIsCentredOverItsWindowAndWhollyOnTheScreen) {
  harness::qtApp();
  prompt::Sink* before = prompt::sink();
  forms::installMessageSink();
  QWidget owner;
  owner.setWindowTitle("Owner");
  owner.resize(500, 360);
  owner.show();
  ASSERT_TRUE(waitFor([&] { return owner.isActiveWindow(); }));
  const QRect room = owner.screen()->availableGeometry();
  const std::string shortCaption = "Table";
  const std::string longCaption =
      "The table was stopped: 12,345 of 385,764 cells were written, and the worksheet marks where it ended.";
  const std::vector<QPoint> places = {room.center() - QPoint(250, 180), room.topLeft(),
                                      room.bottomRight() - QPoint(500, 360), QPoint(room.right() - 200, room.top() + 40),
                                      QPoint(room.left() - 300, room.bottom() - 200)};
  int shown = 0;
  std::vector<std::string> wrong;
  for (int round = 0; round < 6; ++round) {
    for (const QPoint& at : places) {
      owner.move(at);
      waitFor([&] { return owner.frameGeometry().topLeft() == at; }, 1000);
      owner.activateWindow();
      waitFor([&] { return owner.isActiveWindow(); }, 1000);
      const std::string& caption = (round + shown) % 2 ? longCaption : shortCaption;
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        waitFor([&] { return box->isActiveWindow(); }, 2000);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Where Qt does not know the box's frame yet, it is the frame the window manager gave the owner.
        QRect frame = box->frameGeometry();
        if (frame == box->geometry())
          frame = box->geometry().marginsAdded(QMargins(
              owner.geometry().left() - owner.frameGeometry().left(), owner.geometry().top() - owner.frameGeometry().top(),
              owner.frameGeometry().right() - owner.geometry().right(),
              owner.frameGeometry().bottom() - owner.geometry().bottom()));
        QRect expected(QPoint(), frame.size());
        expected.moveCenter(owner.frameGeometry().center());
        expected.moveLeft(std::clamp(expected.left(), room.left(), room.right() + 1 - expected.width()));
        expected.moveTop(std::clamp(expected.top(), room.top(), room.bottom() + 1 - expected.height()));
        const bool onScreen = room.contains(frame);
        const bool centred = (frame.topLeft() - expected.topLeft()).manhattanLength() <= 4;
        if (!onScreen || !centred)
          wrong.push_back("box " + std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " " +
                          std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " over " +
                          std::to_string(owner.frameGeometry().x()) + "," + std::to_string(owner.frameGeometry().y()) +
                          " wanted " + std::to_string(expected.x()) + "," + std::to_string(expected.y()));
        ++shown;
        box->button(QMessageBox::Ok)->click();
      });
      prompt::message("The table was stopped before its first cell was written.", prompt::Icon::Warning,
                      prompt::Buttons::OK, caption);
    }
  }
  prompt::setSink(before);
  EXPECT_EQ(shown, 6 * int(places.size()));
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << shown << " boxes misplaced:\n" << [&] {
    std::string all;
    for (const std::string& w : wrong) all += w + "\n";
    return all;
  }();
}

// Asks "Open this table?" over a window that has the focus, with typing pause `pause`: `ahead` runs
// before the box is shown, `typing` once it is active. A box still open afterwards is answered
// No, so a test that failed ends. Returns the answer.
int askWhileTyping(int pause, const std::function<void()>& ahead, const std::function<void(QMessageBox*)>& typing) {
  harness::qtApp();
  prompt::Sink* before = prompt::sink();
  forms::installMessageSink();
  const int old = forms::setTypingPause(pause);
  QLineEdit path;
  path.show();
  EXPECT_TRUE(waitFor([&] { return path.isActiveWindow(); }));
  if (ahead) ahead();
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (waitFor([&] { return box->isActiveWindow(); })) typing(box);
    if (box->isVisible()) box->button(QMessageBox::No)->click();
  });
  const int answer = prompt::message("Open this table?", prompt::Icon::Question, prompt::Buttons::YesNo,
                                     std::string("1 table has been created."), prompt::Yes);
  forms::setTypingPause(old);
  prompt::setSink(before);
  return answer;
}

// A user typing a path when a question comes up did not mean the keys for the question: neither
// the key typed while the program was busy before the box came nor the keys of the same typing
// after it appeared answer it ("n" pressing No); a key pressed after a pause does.
TEST(UnderWindowManager, KeysTypedAheadOfAQuestionDoNotAnswerIt) {
  bool openAfterTypedAhead = false;
  const int answer = askWhileTyping(
      600000,  // all the typing below is one run, however slow
      [] { typeKey("n"); },  // queued: the program is busy until the box is up
      [&](QMessageBox* box) {
        KeyCount seen(box, Qt::Key_N);
        typeKey("n");
        ASSERT_TRUE(waitFor([&] { return seen.count == 1; }));
        QApplication::processEvents();
        openAfterTypedAhead = box->isVisible();
        forms::setTypingPause(0);  // from here on a key is the answer
        typeKey("y");
        waitFor([&] { return !box->isVisible(); });
      });
  EXPECT_TRUE(openAfterTypedAhead);
  EXPECT_EQ(answer, prompt::Yes);
}

// Typing that goes on after the box came up is one run however long it lasts, as long as no key
// waits a typing pause for the one before: with a pause of one second, keys a quarter of a second
// apart for two seconds all belong to it, and only a key after a pause answers.
TEST(UnderWindowManager, ALongRunOfTypingNeverAnswersAQuestion) {
  bool openAfterRun = false;
  int seenInRun = 0;
  const int answer = askWhileTyping(1000, {}, [&](QMessageBox* box) {
    KeyCount seen(box, Qt::Key_N);
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "--delay", "250", "n", "n", "n", "n", "n", "n", "n", "n"}), 0);
    waitFor([&] { return seen.count == 8 || !box->isVisible(); });
    QApplication::processEvents();
    seenInRun = seen.count;
    openAfterRun = box->isVisible();
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 1300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    typeKey("y");
    waitFor([&] { return !box->isVisible(); });
  });
  EXPECT_TRUE(openAfterRun) << "answered after " << seenInRun << " keys of one run";
  EXPECT_EQ(answer, prompt::Yes);
}

}  // namespace
