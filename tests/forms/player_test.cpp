// The forms script player: a user's way through a window's menu, a form's controls and a nested
// form played from a script; each way a script can depart from what the program shows ends the
// playing with the script's line, and nothing waits for a user.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "forms_harness.h"

namespace {

// Makes a push button whose text and object name are both the given name, so a script can refer to
// it by that name; the parent owns it and the layout places it in the form.
QPushButton* button(QWidget* parent, QLayout* layout, const char* name) {
  auto* b = new QPushButton(QString::fromLatin1(name), parent);
  b->setObjectName(QString::fromLatin1(name));
  layout->addWidget(b);
  return b;
}

// A form with one of each kind of control; More runs the form Inner modally.
class Ask : public QDialog {
 public:
  // Each control gets an object name that the script's type, key, check, choose and see steps
  // refer to. Items allows extended selection, so two choose steps in a row leave both items
  // selected, as the first test expects.
  Ask() {
    setObjectName("Ask");
    auto* layout = new QVBoxLayout(this);
    code = new QLineEdit(this);
    code->setObjectName("Code");
    layout->addWidget(code);
    keep = new QCheckBox("Keep", this);
    keep->setObjectName("Keep");
    layout->addWidget(keep);
    kind = new QComboBox(this);
    kind->setObjectName("Kind");
    kind->addItems({"A", "B"});
    layout->addWidget(kind);
    items = new QListWidget(this);
    items->setObjectName("Items");
    items->setSelectionMode(QAbstractItemView::ExtendedSelection);
    items->addItems({"one", "two", "three"});
    layout->addWidget(items);
    // More builds Inner on the stack and runs it through forms::runModal inside the click handler,
    // so Inner's result is stored in innerResult before the handler returns. Inner's only button,
    // OK, accepts it.
    connect(button(this, layout, "More"), &QPushButton::clicked, this, [this] {
      QDialog inner;
      inner.setObjectName("Inner");
      auto* l = new QVBoxLayout(&inner);
      connect(button(&inner, l, "OK"), &QPushButton::clicked, &inner, &QDialog::accept);
      innerResult = forms::runModal(inner);
    });
    connect(button(this, layout, "OK"), &QPushButton::clicked, this, &QDialog::accept);
    // Off stays disabled, so a script can read it with see while a click on it fails with "Off is
    // disabled".
    button(this, layout, "Off")->setEnabled(false);
  }
  QLineEdit* code;
  QCheckBox* keep;
  QComboBox* kind;
  QListWidget* items;
  // Stays -1 until More has run Inner to its end.
  int innerResult = -1;
};

// The program's window: its menu runs the form. busyLater() has the program run the form by itself
// (as a window's first focus may) and then go on pumping messages for a while, as a handler does
// that keeps the window alive during long work.
class Program : public QMainWindow {
 public:
  // Each menu action's object name is the name a script's menu step uses. The window is shown at
  // once, before any player starts, so a "window Main" step can find it.
  Program() {
    setObjectName("Main");
    QMenu* file = menuBar()->addMenu("File");
    file->setObjectName("mnuFile");
    // Captures by reference and is called only while the constructor runs; each call adds one
    // action to the File menu and connects its triggered signal to fn.
    auto add = [&](const char* name, std::function<void()> fn) {
      QAction* a = file->addAction(QString::fromLatin1(name));
      a->setObjectName(QString::fromLatin1(name));
      connect(a, &QAction::triggered, this, fn);
    };
    add("mnuAsk", [this] { ask(); });
    // Records whether the busy loop had already ended when the item was triggered, and counts the
    // triggerings; the second test expects exactly one, after the loop.
    add("mnuMark", [this] { markedAfterBusy = busyEnded; ++marks; });
    resize(300, 200);
    show();
  }
  void busyLater() {
    // The zero delay starts the form from a running event loop, which play provides, rather than
    // from the test itself. After runModal returns, 50 rounds of processEvents with a 1 ms sleep
    // take at least 50 ms before busyEnded is set.
    QTimer::singleShot(0, this, [this] {
      ask();
      for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
      }
      busyEnded = true;
    });
  }
  // Replaces any earlier form; result takes runModal's return, which the tests compare with
  // Accepted or Rejected.
  void ask() {
    form = std::make_unique<Ask>();
    result = forms::runModal(*form);
  }
  std::unique_ptr<Ask> form;
  int result = -1, marks = 0;
  bool busyEnded = false, markedAfterBusy = false;
};

// Runs the event loop, as a program's main loop does, until the player is through or has failed.
bool play(forms::FormsPlayer& player, int ms = 5000) {
  // A 5 ms poll quits the loop once the player is done or has failed, and a single-shot timer of
  // ms quits it in any case. The player is started only after both timers are set, so its work
  // runs inside this loop. The return is false only when the time ran out before either state was
  // reached.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (player.done() || player.failed()) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  player.start();
  loop.exec();
  return player.done() || player.failed();
}

class Player : public ::testing::Test {
 protected:
  void SetUp() override { harness::qtApp(); }
  std::unique_ptr<forms::FormsPlayer> player(const std::string& script) {
    auto p = std::make_unique<forms::FormsPlayer>(script, "script");
    p->onFailure = [this](const std::string& message) { failures.push_back(message); };
    p->timeoutMs = 300;
    return p;
  }
  std::vector<std::string> failures;
};

TEST_F(Player, PlaysTheMenuTheControlsOfAFormAndANestedForm) {
  Program program;
  // Inner is a form of its own: its button is named from the form itself.
  auto p = player(
      "# a comment, then a blank line\n\n"
      "window Main\nmenu mnuAsk\nform Ask\ntype Code 42\nkey Code Backspace\ntype Code 7\nsee Code 47\ncheck Keep\n"
      "choose Kind B\nsee Kind B\nchoose Items two\nchoose Items three\nclick More\nform Inner\nclick Inner/OK\n"
      "see Off Off\nclick OK\n");
  // The code steps trace as "42", then Backspace leaves "4", then "7" makes "47", which both the
  // see step and the later check expect.
  ASSERT_TRUE(play(*p));
  // failures.front() is evaluated only when the expectation fails, that is, when failures is not
  // empty.
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_TRUE(p->done());
  ASSERT_TRUE(program.form);
  EXPECT_EQ(program.result, QDialog::Accepted);
  EXPECT_EQ(program.form->code->text().toStdString(), "47");
  EXPECT_TRUE(program.form->keep->isChecked());
  EXPECT_EQ(program.form->kind->currentText().toStdString(), "B");
  std::vector<std::string> chosen;
  for (QListWidgetItem* i : program.form->items->selectedItems()) chosen.push_back(i->text().toStdString());
  // Sorting makes the comparison independent of the order selectedItems returns; "three" sorts
  // before "two".
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, std::vector<std::string>({"three", "two"}));
  EXPECT_EQ(program.form->innerResult, QDialog::Accepted);
}

TEST_F(Player, AWindowStepWaitsUntilTheHandlerThatShowedAFormHasReturned) {
  Program program;
  // The form is opened by the timer, not by a script step, so the script names the form directly
  // after the window. mnuMark may only run once the busy loop has ended.
  program.busyLater();
  auto p = player("window Main\nform Ask\nclick OK\nmenu mnuMark\n");
  ASSERT_TRUE(play(*p));
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(program.marks, 1);
  EXPECT_TRUE(program.markedAfterBusy);
}

TEST_F(Player, EveryDepartureFromTheScriptEndsThePlayingWithItsLine) {
  struct Case {
    std::string script, message;
  };
  const Case cases[] = {
      {"window Main\nmenu mnuAsk\nform Other\nclick OK\n",
       "script line 3: form Ask was shown where the script expects \"form Other\""},
      {"window Main\nmenu mnuAsk\nform Ask\nclick Nope\n", "script line 4: no control Nope in Ask"},
      {"window Main\nmenu mnuAsk\nform Ask\nclick Off\n", "script line 4: Off is disabled"},
      {"window Main\nmenu mnuAsk\nform Ask\ncheck OK\n", "script line 4: OK cannot be checked"},
      {"window Main\nmenu mnuAsk\nform Ask\nchoose Kind C\n", "script line 4: no item \"C\" in Kind"},
      {"window Main\nmenu mnuAsk\nform Ask\nchoose Code 1\n", "script line 4: Code is not a list"},
      {"window Main\nmenu mnuAsk\nform Ask\nkey Code Nokey\n", "script line 4: \"Nokey\" is not a key"},
      {"window Main\nmenu mnuAsk\nform Ask\ntype Code 42\nsee Code 7\n", "script line 5: Code shows \"42\", not \"7\""},
      {"window Main\nmenu mnuAsk\nform Ask\nsee Code\n", "script line 4: \"see\" needs a text after the control"},
      {"window Main\nmenu mnuNope\n", "script line 2: no menu item or button mnuNope in Main"},
      {"window Main\nmenu mnuAsk\nfrom Ask\n", "script line 3: \"from\" is not a step of a forms script"},
      {"window Main\nmenu mnuAsk\nform Ask\nchoose Items\n", "script line 4: \"choose\" needs a text after the control"},
      {"window Main\nmenu mnuAsk\nform Ask\nclick OK now\n", "script line 4: \"now\" after \"click OK\" is not understood"},
      {"window Main\nmenu\n", "script line 2: \"menu\" needs the name of a window or control"},
      {"window Main\nmenu mnuAsk\nform Ask\ntype Code 1\n", "script: the script ended while form Ask was open"},
      {"window Main\nmenu mnuAsk\nform Ask\nform Inner\n", "script line 4: \"form Inner\" came while form Ask was still open"},
      {"window Main\nmenu mnuAsk\nform Ask\nwindow Main\n", "script line 4: \"window Main\" came while form Ask was still open"},
      {"window Main\nform Ask\n", "script line 2: form Ask was expected but not shown"},
      {"window Nowhere\nmenu mnuAsk\n", "script line 2: window Nowhere was expected but not shown"},
      {"menu mnuAsk\n", "script line 1: \"menu mnuAsk\" comes before any window is named"},
  };
  // Each case gets a fresh Program, a fresh player and an empty failures list, so earlier cases
  // cannot leave windows or messages behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    failures.clear();
    Program program;
    auto p = player(c.script);
    ASSERT_TRUE(play(*p));
    // Exactly one failure per case: the player reports its first departure and nothing more.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front(), c.message);
    EXPECT_EQ(p->error(), c.message);
    // A form that was shown is closed without its result; later forms are refused at once.
    if (program.form) {
      EXPECT_EQ(program.result, QDialog::Rejected);
    }
    // After a failure, a newly run form returns Rejected, is not left visible, and adds no second
    // failure.
    program.ask();
    EXPECT_EQ(program.result, QDialog::Rejected);
    EXPECT_FALSE(program.form->isVisible());
    EXPECT_EQ(failures.size(), 1u);
  }
}

TEST_F(Player, AFormAfterTheEndOrAScriptThatCannotBeReadFails) {
  Program program;
  // The script runs to its end, so asking again afterwards shows a form the script does not
  // expect.
  auto p = player("window Main\nmenu mnuAsk\nform Ask\nclick OK\n");
  ASSERT_TRUE(play(*p));
  EXPECT_TRUE(p->done());
  program.ask();
  EXPECT_EQ(program.result, QDialog::Rejected);
  EXPECT_EQ(failures, std::vector<std::string>{"script: form Ask was shown after the script ended"});

  // An unreadable file still yields a player, and its failure is reported through onFailure only
  // once it is played; the message names the path.
  auto missing = forms::FormsPlayer::fromFile("/nonexistent/forms");
  std::string message;
  missing->onFailure = [&](const std::string& m) { message = m; };
  ASSERT_TRUE(play(*missing));
  EXPECT_EQ(message, "forms script /nonexistent/forms cannot be read");
}

}  // namespace
