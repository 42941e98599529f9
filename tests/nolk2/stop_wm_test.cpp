// Esc and Table > Stop at any moment of a long table built by a real table server, as a user meets
// them under a window manager: the server's own window never takes the keys from the table window,
// a stop is asked for and taken however busy the server is, and the window says that the table
// stopped. With NOLK_SHOTS set to a folder, the screens are saved there.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "DatChild.h"
#include "DatCtrl.h"
#include "Flimo.h"
#include "Openers.h"
#include "TabControlForDialogs.h"
#include "TableDialogs.h"
#include "TabChild.h"
#include "Viewers.h"
#include "demo_frame.h"
#include "forms.h"
#include "prompt.h"
#include "tables_fixture.h"

namespace {

// Answers the boxes as a user does, a moment after they show: Yes to "Discontinue table?" (noting
// when), OK to the others (noting their texts and icons); any other modal dialog is cancelled.
// `looking`, when set, sees each box first.
class User : public QObject {
 public:
  User() {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, [this] { answer(); });
    timer_.start();
  }
  std::vector<std::string> said;
  std::vector<QMessageBox::Icon> icons;
  bool stopAsked = false;
  QElapsedTimer answeredYes;
  std::function<void(QMessageBox*)> looking;

 private:
  void answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      if (!box->isVisible()) return;
      said.push_back(box->text().toStdString());
      icons.push_back(box->icon());
      if (looking) looking(box);
      if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
        stopAsked = true;
        answeredYes.start();
        yes->click();
      } else if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
      }
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    }
  }
  QTimer timer_;
};

// The boxes as the program shows them to a user, in place of the harness's script, while it lives.
class RealBoxes {
 public:
  RealBoxes() : before_(prompt::sink()) { forms::installMessageSink(); }
  ~RealBoxes() { prompt::setSink(before_); }

 private:
  prompt::Sink* before_;
};

// The screen as the user sees it, when NOLK_SHOTS names a folder.
void shoot(const std::string& name) {
  if (const char* dir = std::getenv("NOLK_SHOTS"))
    QProcess::execute("import", {"-window", "root", QString::fromLocal8Bit(dir) + "/" + QString::fromStdString(name) + ".png"});
}

TEST(TableStopUnderWindowManager, EscOrTableStopAtAnyMomentStopsTheTableAtOnce) {
  harness::DemoFrame demo;
  ASSERT_EQ(QApplication::platformName(), "xcb");
  RealBoxes boxes;
  nolk2::installViewers();
  ASSERT_TRUE(tablefix::waitFor([&] { return demo.frame->isActiveWindow(); }));
  nolk2::SetChild* set = demo.setWindow();
  ASSERT_NE(set, nullptr);
  User user;
  auto* w = qobject_cast<nolk2::TabChild*>(nolk2::OpenTabChild("HOUSEHLD", set));
  ASSERT_NE(w, nullptr);
  w->Tab1()->setWeight("HHWEIGHT");
  // 385,764 cells: seconds of headings, counting and cells, long after every moment below.
  const std::string expression = "#+HHINCOME,#+REGION*URBAN*TENURE";
  // The moments: as the expression is entered (before the server is up), in the second the server
  // waits before it builds, and at shares of a whole build (headings, counting, cells) as long as it
  // takes on this machine.
  qint64 whole = 0;
  {
    w->SS1()->setActiveCell(1, 1);
    w->SS1()->setText(expression);
    QElapsedTimer clock;
    clock.start();
    w->Tabulate(expression);
    ASSERT_TRUE(tablefix::waitFor([&] { return !w->IsConnected(); }));
    whole = clock.elapsed();
    ASSERT_FALSE(user.said.empty());
    ASSERT_EQ(user.said.back(), "Table(s) are done.");
  }
  struct Moment {
    int ms;     // after the expression was entered
    bool esc;   // Esc typed through the X server, or Table > Stop
  };
  std::vector<Moment> moments = {{0, true}, {150, true}, {600, true}, {0, false}, {500, false}};
  for (double share : {0.05, 0.15, 0.3, 0.45, 0.6}) moments.push_back({int(whole * share), true});
  for (double share : {0.1, 0.4}) moments.push_back({int(whole * share), false});
  for (const Moment& m : moments) {
    SCOPED_TRACE((m.esc ? "Esc at " : "Table > Stop at ") + std::to_string(m.ms) + " ms");
    // The user's sheet, focused, in front.
    w->SS1()->clearRange(1, 1, std::max(w->SS1()->lastRow(), 1), std::max(w->SS1()->lastCol(), 1), 1);
    w->SS1()->setModified(false);
    demo.frame->area()->setActiveSubWindow(w->subWindow());
    w->SS1()->setActiveCell(1, 1);
    w->SS1()->setFocus();
    ASSERT_TRUE(tablefix::waitFor([&] {
      return demo.frame->isActiveWindow() && QApplication::focusWidget() == w->SS1();
    }));
    user.stopAsked = false;
    user.said.clear();
    // From the user's Yes to "Discontinue table?" (or the menu's command, where none is asked) to
    // the box that says the table stopped.
    QElapsedTimer started;
    qint64 stoppedAfter = -1;
    user.looking = [&](QMessageBox* box) {
      if (box->text().startsWith("The table was stopped"))
        stoppedAfter = user.stopAsked ? user.answeredYes.elapsed() : started.elapsed() - m.ms;
    };
    started.start();
    QTimer::singleShot(m.ms, w, [&] {
      if (m.esc) ASSERT_EQ(QProcess::execute("xdotool", {"key", "Escape"}), 0) << "xdotool (make deps installs it)";
      else w->menuAction("mnuTableStop")->trigger();
    });
    w->SS1()->setText(expression);
    w->Tabulate(expression);
    ASSERT_TRUE(tablefix::waitFor([&] { return !w->IsConnected() && started.elapsed() > m.ms; }));
    if (m.esc) {
      EXPECT_TRUE(user.stopAsked) << "Esc was lost";
    }
    // Within 100 ms once the server is up; before, when its start is under way, within that start.
    ASSERT_GE(stoppedAfter, 0);
    EXPECT_LE(stoppedAfter, harness::loadedBound(m.ms > 0 ? 100 : 500));
    ::testing::Test::RecordProperty(std::to_string(m.ms) + (m.esc ? " ms Esc" : " ms Table > Stop"), int(stoppedAfter));
    EXPECT_EQ(w->statusNote().rfind("The table was stopped", 0), 0u) << w->statusNote();
    ASSERT_FALSE(user.said.empty());
    EXPECT_EQ(user.said.back().rfind("The table was stopped", 0), 0u) << user.said.back();
    if (&m == &moments[6]) shoot("0-stopped-by-esc");
  }
  w->dropUnsaved();
}

// The windows of this work as a user sees them (pictures with NOLK_SHOTS): a selection of a field
// in cents says how it was read and the status bar keeps the count; a text that is no table says
// where it goes wrong; a table beyond the worksheet's columns gives one warning box, on the screen
// over its window; the advanced assistant's lists are headed; the dat window tells its cursor and
// its selection in one form.
TEST(WhatAUserSeesUnderWindowManager, StatusLinesBoxesAndTheAssistant) {
  harness::DemoFrame demo;
  ASSERT_EQ(QApplication::platformName(), "xcb");
  RealBoxes boxes;
  nolk2::installViewers();
  ASSERT_TRUE(tablefix::waitFor([&] { return demo.frame->isActiveWindow(); }));
  nolk2::SetChild* set = demo.setWindow();
  ASSERT_NE(set, nullptr);
  User user;
  auto* w = qobject_cast<nolk2::TabChild*>(nolk2::OpenTabChild("HOUSEHLD", set));
  ASSERT_NE(w, nullptr);
  demo.frame->area()->setActiveSubWindow(w->subWindow());
  w->SS1()->setFocus();
  w->Tab1()->setWeight("HHWEIGHT");
  w->Tab1()->setSelection("HHINCOME>=5000");
  w->UpdateStatus();
  QApplication::processEvents();
  auto* found = static_cast<forms::StatusPanel*>(demo.frame->panel(1));
  const QString text = found->text();
  // The households whose income is not stated hold the missing code, and "HHINCOME>=5000" takes
  // them in: the message panel says how many and what leaves them out, whole.
  EXPECT_TRUE(text.startsWith("HHINCOME>=5000 read as HHINCOME>=50.00: ")) << text.toStdString();
  // The message panel says it whole.
  EXPECT_EQ(demo.frame->panel(4)->text().toStdString(),
            "The selection takes in records that hold a missing code: 151 of them hold HHINCOME's missing code "
            "999999999: \"and HHINCOME!=999999999\" leaves them out.");
  EXPECT_TRUE(found->shownText().endsWith(text.right(12))) << found->shownText().toStdString();
  {
    // The note is whole, on as many lines as it needs, once the status bar has grown for them.
    QElapsedTimer grown;
    grown.start();
    while (grown.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QLabel* missing = demo.frame->panel(4);
    const QRect room = missing->contentsRect().adjusted(missing->margin() + missing->indent(), missing->margin(),
                                                        -missing->margin() - missing->indent(), -missing->margin());
    EXPECT_GE(room.height() / missing->fontMetrics().height() * room.width(),
              missing->fontMetrics().horizontalAdvance(missing->text()));
  }
  shoot("1-status-read-as");

  w->SS1()->setActiveCell(2, 1);
  w->SS1()->setText("#+REGION,#+median(HHINCOME)");
  w->Tabulate("#+REGION,#+median(HHINCOME)");
  QElapsedTimer laidOut;
  laidOut.start();
  while (laidOut.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
  QLabel* note = demo.frame->panel(4);
  EXPECT_TRUE(note->text().startsWith("Not a table: ")) << note->text().toStdString();
  EXPECT_TRUE(note->text().contains("(character ")) << note->text().toStdString();
  // The message is whole, on as many lines as it needs at the panel's width.
  const QRect room = note->contentsRect().adjusted(note->margin() + note->indent(), note->margin(),
                                                   -note->margin() - note->indent(), -note->margin());
  EXPECT_GE(room.height() / note->fontMetrics().height() * room.width(), note->fontMetrics().horizontalAdvance(note->text()));
  // The selection's count and sum beside it stay whole too: the two long texts share the line.
  EXPECT_TRUE(found->shownText().endsWith(": 7741 records, weighted sum 11617.0913.")) << found->shownText().toStdString();
  shoot("2-status-not-a-table");

  // Headings across more than the worksheet's 256 columns, from column 200.
  w->Tab1()->setSelection("");
  QRect box, over;
  user.looking = [&](QMessageBox* b) {
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    box = b->frameGeometry();
    over = demo.frame->frameGeometry();
    shoot("3-column-limit-box");
  };
  user.said.clear();
  user.icons.clear();
  w->SS1()->setActiveCell(4, 200);
  w->SS1()->setText("#+REGION*URBAN,#+HHINCOME");
  w->Tabulate("#+REGION*URBAN,#+HHINCOME");
  ASSERT_TRUE(tablefix::waitFor([&] { return !w->IsConnected(); }));
  ASSERT_TRUE(tablefix::waitFor([&] { return !user.said.empty(); }));
  user.looking = nullptr;
  ASSERT_EQ(user.said.size(), 1u);
  EXPECT_EQ(user.said[0],
            "Warning...table exceeded allowed columns. A worksheet holds 256 columns: a field of many codes (an "
            "amount) across the columns passes them. The table was stopped after its headings, before its first "
            "count.");
  EXPECT_EQ(user.icons[0], QMessageBox::Warning);
  const QRect screen = demo.frame->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(box)) << box.x() << "," << box.y();
  EXPECT_LE((box.center() - over.center()).manhattanLength(), 4) << box.x() << "," << box.y();

  // The advanced assistant, its word lists under their headings.
  {
    nolk2::TabControlForDialogs adapter(*w->Tab1());
    nolk2::TabAssist assist;
    assist.FieldsAndRecodes = w->FieldsAndRecodes();
    assist.Tab = &adapter;
    assist.load();
    assist.show();
    ASSERT_TRUE(tablefix::waitFor([&] { return assist.isVisible(); }));
    QElapsedTimer drawn;
    drawn.start();
    while (drawn.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QStringList headings;
    for (QLabel* l : assist.findChildren<QLabel*>()) headings << l->text();
    EXPECT_TRUE(headings.contains("Modifiers:"));
    shoot("4-table-assistant");
    assist.hide();
  }

  // The dat window: the cursor's line and column, and a selection, in one form.
  auto* dat = qobject_cast<nolk2::DatChild*>(nolk2::OpenDatChild("HOUSEHLD", set, "", ""));
  ASSERT_NE(dat, nullptr);
  dat->Dat1()->setSelTop(3);
  dat->Dat1()->setSelBottom(5);
  dat->Dat1()->setSelLeft(21);
  dat->Dat1()->setSelRight(25);
  EXPECT_EQ(demo.frame->panel(3)->text().toStdString(), "line:3-5, col:21-25");
  EXPECT_TRUE(demo.frame->panel(2)->text().contains(", col:")) << demo.frame->panel(2)->text().toStdString();
  QApplication::processEvents();
  shoot("6-dat-window");
  w->dropUnsaved();
}

// Flimo on the demo set: its status panel keeps the weighted sum at its end, and says how the
// selection's amount was read; the note of the households a selection takes in with the missing
// code stands whole in its message panel, on as many lines as it needs.
TEST(WhatAUserSeesUnderWindowManager, FlimosPanelKeepsItsSum) {
  harness::qtApp();
  ASSERT_EQ(QApplication::platformName(), "xcb");
  harness::TempDir dir;
  const std::string setPath =
      mkset::write(mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt"), dir.str()).setPath;
  harness::ScriptedSink prompts;
  nolk2::Flimo flimo;
  ASSERT_TRUE(flimo.load("\"" + setPath + "\",HOUSEHLD"));
  flimo.resize(800, 560);
  flimo.show();
  ASSERT_TRUE(tablefix::waitFor([&] { return flimo.isActiveWindow(); }));
  flimo.Tab1()->setWeight("HHWEIGHT");
  flimo.Tab1()->setSelection("HHINCOME>=5000 and REGION=1");
  flimo.UpdateFound();
  auto* panel = static_cast<forms::StatusPanel*>(flimo.panel(1));
  EXPECT_TRUE(panel->text().contains("read as HHINCOME>=50.00")) << panel->text().toStdString();
  // The status bar grows for the lines its messages take.
  auto settle = [] {
    QElapsedTimer grown;
    grown.start();
    while (grown.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
  };
  settle();
  EXPECT_TRUE(panel->shownText().endsWith(panel->text().right(12))) << panel->shownText().toStdString();
  shoot("7-flimo-panel");

  flimo.Tab1()->setSelection("HHINCOME>=5000");
  flimo.UpdateFound();
  QLabel* message = flimo.panel(4);
  EXPECT_EQ(message->text().toStdString(),
            " The selection takes in records that hold a missing code: 151 of them hold HHINCOME's missing code "
            "999999999: \"and HHINCOME!=999999999\" leaves them out.");
  settle();
  EXPECT_TRUE(panel->shownText().endsWith(panel->text().right(12))) << panel->shownText().toStdString();
  const QRect room = message->contentsRect().adjusted(message->margin() + message->indent(), message->margin(),
                                                      -message->margin() - message->indent(), -message->margin());
  EXPECT_GE(room.height() / message->fontMetrics().height() * room.width(),
            message->fontMetrics().horizontalAdvance(message->text()));
  EXPECT_TRUE(flimo.rect().contains(message->mapTo(&flimo, message->rect().bottomRight())));
  shoot("8-flimo-missing-note");
  flimo.close();
}

}  // namespace
