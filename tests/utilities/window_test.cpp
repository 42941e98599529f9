// The console window, headless: output reaches the view, typed keys the ring, Esc asks before it
// ends the program, Save writes the caption and the lines, About shows string 1025, and a held
// window that started minimized comes back with its text until the user closes it.
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

#include "console_window.h"
#include "forms.h"
#include "harness.h"

namespace {

NOLK_STRING_TABLE(kTestStrings, "consoletest", {1025, "Console test, part of the test system."});

QApplication& app() {
  static int argc = 1;
  static char name[] = "test_console_window";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

void key(QWidget* w, int k, const QString& text = {}) {
  QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &e);
}

class ConsoleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    console::runState().moduleName = "ravlo";
    static const console::Program program{"ravlo", &kTestStrings, "the help", nullptr};
    console::runState().program = &program;
    window = std::make_unique<console::ConsoleWindow>("ravlo /wn x");
    window->resize(640, 400);
    window->showAtStart(true);
    console::setDisplay(window.get());
  }
  void TearDown() override {
    console::resetForTests();
    window.reset();
  }
  harness::ScriptedSink sink;
  harness::TempDir dir;
  std::unique_ptr<console::ConsoleWindow> window;
};

TEST_F(ConsoleWindowTest, OutputReachesTheViewAndTypedKeysTheRing) {
  EXPECT_EQ(window->findChild<console::ConsoleView*>("console"), window->view());
  for (int k = 0; k < 60; ++k) console::c_print("line %d\n", k);
  const console::Model& m = *window->model();
  EXPECT_EQ(m.line(59), "line 59");
  // The view follows the last line and the scroll bar shows where the view is.
  EXPECT_GT(m.firstVisibleLine(), 0);
  EXPECT_EQ(window->view()->verticalScrollBar()->value(), m.firstVisibleLine() + 1);
  key(window->view(), Qt::Key_A, "a");
  key(window->view(), Qt::Key_Return, "\r");
  EXPECT_EQ(console::c_getch(), 'a');
  EXPECT_EQ(console::c_getch(), '\n');
  // A key typed while 255 wait beeps and is lost.
  for (int k = 0; k < 255; ++k) key(window->view(), Qt::Key_B, "b");
  const int beeps = forms::beepCount();
  key(window->view(), Qt::Key_C, "c");
  EXPECT_EQ(forms::beepCount(), beeps + 1);
  for (int k = 0; k < 255; ++k) EXPECT_EQ(console::c_getch(), 'b');
  EXPECT_EQ(console::c_kbhit(), 0);
  // Page Up moves the view a page up; Home moves one line up and to the left end.
  const int32_t first = m.firstVisibleLine();
  key(window->view(), Qt::Key_PageUp);
  EXPECT_EQ(m.firstVisibleLine(), first - (m.visibleRows() - 1));
  key(window->view(), Qt::Key_Home);
  EXPECT_EQ(m.firstVisibleLine(), first - m.visibleRows());
}

TEST_F(ConsoleWindowTest, EscAsksAndOnlyYesClosesTheWindow) {
  window->model()->pushKey('x');
  window->model()->pushKey('n');
  key(window->view(), Qt::Key_Escape);
  EXPECT_TRUE(window->alive());
  std::vector<std::string> lines = window->model()->lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "ESC has been pressed. End application?");
  EXPECT_EQ(lines[lines.size() - 2], "Enter Y/N");
  EXPECT_EQ(lines.back(), "xn");  // both keys echoed
  window->model()->pushKey('Y');
  key(window->view(), Qt::Key_Escape);
  EXPECT_FALSE(window->alive());
  EXPECT_EQ(console::c_kbhit(), 0);
}

// The answer is typed after the question shows, as a user does: keys arrive through the event loop
// while Esc's question waits, and y or Y ends the program, n or N goes on.
TEST_F(ConsoleWindowTest, EscQuestionTakesTheAnswerTypedAfterIt) {
  struct Case {
    int key;
    const char* text;
    bool ends;
  } cases[] = {{Qt::Key_Y, "y", true}, {Qt::Key_Y, "Y", true}, {Qt::Key_N, "n", false}, {Qt::Key_N, "N", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    window->show();
    window->view()->setFocus();
    QCoreApplication::postEvent(window->view(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QTimer::singleShot(20, window.get(), [&] {
      QCoreApplication::postEvent(window->view(), new QKeyEvent(QEvent::KeyPress, c.key, Qt::NoModifier, c.text));
    });
    for (int k = 0; k < 200 && window->alive() == true && window->model()->lines().back() != c.text; ++k)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(window->alive(), !c.ends);
    if (!window->alive()) {  // a fresh window for the next case
      console::resetForTests();
      window = std::make_unique<console::ConsoleWindow>("ravlo /wn x");
      window->showAtStart(true);
      console::setDisplay(window.get());
    }
  }
}

TEST_F(ConsoleWindowTest, SaveWritesTheCaptionAndEveryLine) {
  console::c_print("first\nsecond");
  const std::string path = dir.file("saved.log");
  sink.answer(prompt::OK, path);
  window->save();
  ASSERT_EQ(sink.prompts.size(), 1u);
  EXPECT_EQ(sink.prompts[0].kind, prompt::Kind::FileSave);
  EXPECT_EQ(sink.prompts[0].initial, "ravlo.LOG");
  EXPECT_EQ(harness::readFile(path), "ravlo /wn x\r\n\r\nfirst\r\nsecond\r\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"saved.log"});
  // A cancelled dialog writes nothing.
  sink.answer(prompt::Cancel, "");
  window->save();
  EXPECT_EQ(dir.names().size(), 1u);
}

TEST_F(ConsoleWindowTest, AboutShowsString1025CaptionedWithTheProgram) {
  window->about();
  EXPECT_TRUE(sink.prompts.empty());  // no About id set yet
  console::c_set_about(1025);
  window->about();
  ASSERT_TRUE(harness::hasMessage(sink, &kTestStrings, 1025, "Console test, part of the test system."));
  EXPECT_EQ(sink.prompts.back().caption, "ravlo");
}

TEST_F(ConsoleWindowTest, ProgressGoesToTheCaption) {
  console::c_progress(10, 5, 10, console::now(), "records", dir.str().c_str());
  EXPECT_TRUE(window->windowTitle().startsWith("50.0%, 5 of 10 records, ")) << window->windowTitle().toStdString();
  EXPECT_EQ(window->model()->lines().back(), ".");
}

TEST_F(ConsoleWindowTest, AHeldWindowThatStartedMinimizedComesBackUntilItIsClosed) {
  console::ConsoleWindow minimized("ledrix");
  minimized.showAtStart(false);
  console::setDisplay(&minimized);
  EXPECT_FALSE(minimized.model()->displayUpdates);
  for (int k = 0; k < 80; ++k) console::c_print("row %d\n", k);
  QTimer::singleShot(50, &minimized, [&] { minimized.close(); });
  minimized.hold();  // returns once the window is closed
  EXPECT_TRUE(minimized.model()->displayUpdates);
  EXPECT_FALSE(minimized.alive());
  // Restored with the view two lines above the end, at the left edge, and the bars saying so.
  const console::Model& m = *minimized.model();
  EXPECT_EQ(m.firstVisibleColumn(), 0);
  EXPECT_EQ(minimized.view()->horizontalScrollBar()->value(), 1);
  EXPECT_EQ(minimized.view()->verticalScrollBar()->value(), m.firstVisibleLine() + 1);
  EXPECT_EQ(minimized.view()->verticalScrollBar()->maximum(), m.lineCount() + 1);
}

}  // namespace
