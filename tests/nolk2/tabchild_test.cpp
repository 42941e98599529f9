// The table window and its server conversation: the callbacks routed by tag, the limits of the
// worksheet, the busy release, stopping and closing, what the window says about how a table ended,
// the status line, the columns, and tables built by real nolktab processes (killed ones, ones that
// meet a question box of the window, and their processes' end).
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTreeWidget>

#include "Nolk2Client.h"
#include "Splash.h"
#include "TableWindowParts.h"
#include "WorksheetDialogs.h"
#include "tabcells.h"
#include "tables_fixture.h"

namespace {

using automation::Variant;
using tablefix::Tables;
using tablefix::waitFor;

// A window that takes callbacks by name, as an export window does.
class Recording : public nolk2::Form {
  Q_OBJECT
  Q_PROPERTY(QString Tag MEMBER tag)

 public:
  explicit Recording(QString t) : nolk2::Form(QStringLiteral("Recording")), tag(std::move(t)) {}
  QString tag;
  std::vector<std::string> calls;
  Q_INVOKABLE void Disconnect() { calls.push_back("Disconnect"); }
  Q_INVOKABLE void ExportProgress(int todo, int done) {
    calls.push_back("ExportProgress " + std::to_string(todo) + " " + std::to_string(done));
  }
  Q_INVOKABLE void ExportName(const QString& nm) { calls.push_back("ExportName " + nm.toStdString()); }
  Q_INVOKABLE void ExportSubProcess(const QString& s) { calls.push_back("ExportSubProcess " + s.toStdString()); }
};

using Nolk2ClientClass = Tables;
using TabChild = Tables;

// Tables served by real table servers; `pid`, when given, gets the last server's process.
void useRealServers(int64_t* pid = nullptr) {
  nolk2::TabChild::serverFactory() = [pid] {
    automation::ObjectPtr server = automation::createObject("NolkTableServer.Table");
    if (pid) *pid = automation::serverProcessId(server);
    return server;
  };
}

TEST_F(Nolk2ClientClass, CallsReachTheFirstLoadedWindowWithTheirTagAndNoOther) {
  nolk2::WindowCounter = 1;
  nolk2::TabChild* t1 = open();
  nolk2::WindowCounter = 10;
  nolk2::TabChild* t10 = open();
  nolk2::WindowCounter = 100;
  nolk2::TabChild* t100 = open();
  ASSERT_EQ(t1->Tag(), "Tab1");
  ASSERT_EQ(t10->Tag(), "Tab10");
  ASSERT_EQ(t100->Tag(), "Tab100");
  Recording first(QStringLiteral("ASCX7")), second(QStringLiteral("ASCX7"));

  auto client = std::make_shared<nolk2::Nolk2ClientClass>();
  automation::call(client, "InText", "Tab10", 2, 3, "ten", "r");
  automation::call(client, "InNumber", "Tab100", 4, 5, 12.5, "", 8, 2);
  automation::call(client, "InText", "Tab5", 1, 1, "nobody", "");  // dropped without a word
  EXPECT_EQ(t10->SS1()->text(2, 3), "ten");
  EXPECT_EQ(t10->SS1()->hAlign(2, 3), 4);
  EXPECT_EQ(t100->SS1()->numberFormat(4, 5), "General");
  EXPECT_EQ(t100->SS1()->number(4, 5), 12.5);
  EXPECT_EQ(t1->SS1()->lastRow(), 0);
  EXPECT_EQ(t10->SS1()->lastRow(), 2);
  EXPECT_EQ(t100->SS1()->lastRow(), 4);

  automation::call(client, "ExportName", "ASCX7", "out.txt");
  automation::call(client, "ExportProgress", "ASCX7", 400, 100);
  automation::call(client, "ExportSubProcess", "ASCX7", "Loading");
  automation::call(client, "Finished", "ASCX7");
  EXPECT_EQ(first.calls, (std::vector<std::string>{"ExportName out.txt", "ExportProgress 400 100",
                                                   "ExportSubProcess Loading", "Disconnect"}));
  EXPECT_TRUE(second.calls.empty());
  // Cells are for table windows only: the server hears of the failure.
  EXPECT_THROW(automation::call(client, "InText", "ASCX7", 1, 1, "x", ""), automation::ComError);
  EXPECT_TRUE(prompts.prompts.empty());
}

TEST_F(TabChild, OpensWithItsCaptionTagMasksAndTheRequestItSendsTheServer) {
  nolk2::WindowCounter = 3;
  nolk2::TabChild* w = open();
  EXPECT_EQ(w->caption(), "PERSONS, Tables, " + set->windowTitle() + " (3)");
  EXPECT_EQ(w->Tag(), "Tab3");
  EXPECT_EQ(nolk2::WindowCounter, 4);
  EXPECT_EQ(nolk2::TabSupport::OpenTabChild("", set), nullptr);
  EXPECT_EQ(nolk2::WindowCounter, 4);
  ASSERT_FALSE(w->FieldsAndRecodes().empty());
  EXPECT_EQ(w->FieldsAndRecodes().front().rfind("SEX", 0), 0u);

  w->Tab1()->setSelection("SEX=2");
  w->Tab1()->setWeight("W");
  type(w, 3, 2, "not a table");
  EXPECT_TRUE(fake->calls.empty());  // an ordinary cell entry
  type(w, 3, 2, "#+SEX,#+AGE");
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"AddObjectReference", "Create", "Go"}));
  std::vector<std::string> sent;
  for (const Variant& v : fake->created) sent.push_back(v.toString());
  EXPECT_EQ(sent, (std::vector<std::string>{"Tab3", set->fn(), "PERSONS", "#+SEX,#+AGE", "", "3", "2", "SEX=2", "W",
                                            "#,##0", "##0.0", "##0.0", w->Tab1()->FTDenominatorUnavailable(),
                                            w->Tab1()->FTDenominatorUnavailableID(), w->Tab1()->FTQuantityZero(),
                                            w->Tab1()->FTQuantityZeroID(), w->Tab1()->FTStatisticallyUnreliableRate(),
                                            w->Tab1()->FTStatisticallyUnreliableRateID()}));
  EXPECT_TRUE(w->IsConnected());
  EXPECT_TRUE(w->SS1()->userInputLocked());
  EXPECT_FALSE(w->menuAction("mnuTableAssist")->isEnabled());
  EXPECT_TRUE(w->menuAction("mnuTableStop")->isEnabled());

  fake->send("Finished");
  EXPECT_FALSE(w->IsConnected());
  EXPECT_FALSE(w->SS1()->userInputLocked());
  EXPECT_TRUE(w->menuAction("mnuTableAssist")->isEnabled());
  EXPECT_FALSE(w->menuAction("mnuTableStop")->isEnabled());
  EXPECT_EQ(said("Table(s) are done."), 1);
  EXPECT_EQ(fake->client, nullptr);  // released by identity
}

// A cell beyond the worksheet's limits stops the table; the user is told once, when the server has
// ended, in one warning box that names the limit and how far the table came (its headings were
// written before the cell that went beyond).
TEST_F(TabChild, CellsBeyondTheWorksheetStopTheTableAndSayItOnce) {
  struct Case {
    int32_t row, col;
    const char* warning;  // nullptr: written
  } cases[] = {{16384, 256, nullptr},
               {16385, 1, "Warning...table exceeded allowed rows. A worksheet holds 16384 rows."},
               {1, 257,
                "Warning...table exceeded allowed columns. A worksheet holds 256 columns: a field of many codes (an "
                "amount) across the columns passes them."},
               {16385, 300, "Warning...table exceeded allowed rows. A worksheet holds 16384 rows."}};
  const std::string afterHeadings = " The table was stopped after its headings, before its first count.";
  nolk2::TabChild* w = open();
  for (const Case& c : cases) {
    for (bool number : {false, true}) {
      SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col) + (number ? " number" : " text"));
      fake->calls.clear();
      prompts.clear();
      type(w, 1, 1, "#+SEX");
      fake->send("InText", 2, 2, "Total", "l");
      if (number) fake->send("InNumber", c.row, c.col, 7.0, "#,##0", 4, 1);
      else fake->send("InText", c.row, c.col, "cell", "l");
      if (!c.warning) {
        EXPECT_EQ(w->SS1()->text(c.row, c.col), number ? "7" : "cell");
        EXPECT_EQ(fake->count("Endit"), 0);
        EXPECT_TRUE(prompts.prompts.empty());
        fake->send("Finished");
        EXPECT_EQ(prompts.lastText(), "Table(s) are done.");
      } else {
        EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
        EXPECT_EQ(fake->count("Endit"), 1);
        // Further cells beyond the limits that still arrive say nothing more.
        fake->send("InText", c.row, c.col, "again", "");
        EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
        EXPECT_EQ(fake->count("Endit"), 1);
        fake->send("Finished", automation::kRunStopped, 0);
        ASSERT_EQ(prompts.prompts.size(), 1u);
        EXPECT_EQ(prompts.lastText(), c.warning + afterHeadings);
        EXPECT_EQ(prompts.prompts.back().icon, prompt::Icon::Warning);
        EXPECT_EQ(w->SS1()->text(3, 1), c.warning + afterHeadings);  // marked below the table
      }
      ASSERT_FALSE(w->IsConnected());
    }
  }
}

TEST_F(TabChild, ABusyServerIsAskedAgainTenTimesThenTheWindowStaysConnected) {
  struct Case {
    int rejections;
    bool released;
  } cases[] = {{3, true}, {10, true}, {11, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rejections);
    nolk2::TabChild* w = open();
    fake = std::make_shared<tablefix::FakeServer>();
    prompts.clear();
    type(w, 1, 1, "#+SEX");
    fake->busyDrops = c.rejections;
    fake->send("Finished");
    EXPECT_EQ(fake->count("DropObjectReference"), std::min(c.rejections + 1, 11));
    EXPECT_EQ(w->IsConnected(), !c.released);
    if (c.released) {
      EXPECT_EQ(said("Table(s) are done."), 1);
    } else {
      ASSERT_EQ(prompts.prompts.size(), 1u);
      EXPECT_EQ(prompts.lastText(), "Unable to release server reference.  Retry later.");
      EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Remote Server Disconnect Error");
      EXPECT_EQ(prompts.prompts.back().icon, prompt::Icon::Warning);
      EXPECT_TRUE(w->SS1()->userInputLocked());
      // The next Finished gets through.
      fake->send("Finished");
      EXPECT_FALSE(w->IsConnected());
    }
  }
}

TEST_F(TabChild, ClosingIsRefusedWhileATableRunsAndEscapeAsksBeforeStopping) {
  nolk2::TabChild* w = open();
  QPointer<nolk2::TabChild> alive = w;
  w->CheckEscape(27);  // idle: nothing
  EXPECT_TRUE(prompts.prompts.empty());

  type(w, 1, 1, "#+SEX");
  prompts.answer(prompt::No);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w->SS1(), &escape);  // Esc pressed in the worksheet
  EXPECT_EQ(prompts.lastText(), "Discontinue table?");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "ESC has been pressed.");
  EXPECT_EQ(fake->count("Endit"), 0);
  prompts.answer(prompt::Yes);
  w->CheckEscape(27);
  EXPECT_EQ(fake->count("Endit"), 1);

  EXPECT_FALSE(w->unloadForm());
  EXPECT_EQ(prompts.lastText(), w->caption().toStdString() + " has a table running that must be stopped before closing.");
  ASSERT_TRUE(alive);
  fake->send("Finished");
  EXPECT_EQ(prompts.lastText(), "Table(s) are done.");
  prompts.answer(prompt::No);  // the expression typed changed the worksheet
  EXPECT_TRUE(w->unloadForm());
  EXPECT_EQ(prompts.lastText(), "OK to save?");
  QApplication::processEvents();
  EXPECT_FALSE(alive && !alive->isUnloaded());
}

// Esc pressed as the table starts (the key comes in while the window readies its menus, before the
// server is up) is the user's stop all the same: asked, and sent as soon as there is a server; the
// window then says the table stopped before its first cell, and marks the sheet below the
// expression.
TEST_F(TabChild, EscapeBeforeTheFirstCellStopsTheTable) {
  nolk2::TabChild* w = open();
  prompts.answer(prompt::Yes);
  QCoreApplication::postEvent(w->SS1(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  type(w, 2, 1, "#+SEX");
  EXPECT_EQ(said("Discontinue table?"), 1);
  EXPECT_EQ(fake->count("Go"), 1);
  EXPECT_EQ(fake->count("Endit"), 1);
  fake->send("Finished", automation::kRunStopped, 0);
  EXPECT_FALSE(w->IsConnected());
  const std::string stopped = "The table was stopped before its first cell was written.";
  EXPECT_EQ(prompts.lastText(), stopped);
  EXPECT_EQ(w->SS1()->text(3, 1), stopped);
  EXPECT_EQ(w->statusNote(), stopped);
}

TEST_F(TabChild, AServerThatFailsAfterAcceptingTheClientIsReleased) {
  nolk2::TabChild* w = open();
  fake->failGo = true;
  type(w, 1, 1, "#+SEX");
  ASSERT_FALSE(prompts.prompts.empty());
  EXPECT_EQ(prompts.prompts.front().text, "The table cannot start.");
  EXPECT_EQ(prompts.prompts.front().caption.value_or(""), "TableServer Error");
  EXPECT_EQ(fake->count("Endit"), 1);
  EXPECT_EQ(fake->count("DropObjectReference"), 1);
  EXPECT_EQ(fake->client, nullptr);
  EXPECT_FALSE(w->IsConnected());
  EXPECT_FALSE(w->SS1()->userInputLocked());
  EXPECT_TRUE(w->menuAction("mnuTableAssist")->isEnabled());
  prompts.answer(prompt::No);  // "OK to save?" for the expression typed
  EXPECT_TRUE(w->unloadForm());

  // A server that refuses the client: no message, nothing connected.
  nolk2::TabChild* v = open();
  fake = std::make_shared<tablefix::FakeServer>();
  fake->accept = false;
  prompts.clear();
  type(v, 1, 1, "#+SEX");
  EXPECT_TRUE(prompts.prompts.empty());
  EXPECT_FALSE(v->IsConnected());
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"AddObjectReference"}));
}

TEST_F(TabChild, TheSetWindowWaitsForARunningTableAndClosesAnIdleOne) {
  nolk2::TabChild* w = open();
  QPointer<nolk2::TabChild> alive = w;
  type(w, 1, 1, "#+SEX");
  EXPECT_FALSE(set->unloadForm());
  EXPECT_FALSE(w->isUnloaded());
  fake->send("Finished");
  prompts.answer(prompt::No);  // "OK to save?" for the expression typed
  EXPECT_TRUE(set->unloadForm());
  ASSERT_TRUE(alive);
  EXPECT_TRUE(w->isUnloaded());
  EXPECT_EQ(w->Tab1()->DatUsage(), 0);  // let go before the set closed
}

// Table > Assist: cancelled, nothing; the generation dialog's statements, finished in the advanced
// assistant, are written into the active cell and sent to the server from there.
TEST_F(TabChild, TableAssistSendsTheAssistantsExpressionFromTheActiveCell) {
  nolk2::TabChild* w = open();
  w->SS1()->setActiveCell(3, 3);
  {
    harness::ScriptedForms forms;
    forms.expect("TabGen", [](QDialog& d) { d.reject(); });
    w->menuAction("mnuTableAssist")->trigger();
    EXPECT_TRUE(fake->calls.empty());
  }
  harness::ScriptedForms forms;
  forms.expect("TabGen", [](QDialog& d) {
    auto* fields = harness::child<QListWidget>(&d, "FieldList");
    for (const char* name : {"SEX", "AGE"}) {
      fields->setCurrentItem(fields->findItems(name, Qt::MatchExactly).front());
      harness::click(&d, "AddButton");
    }
    harness::child<QAbstractButton>(&d, "Abbreviate")->click();
    harness::click(&d, "GenerateTemplate");
    harness::click(&d, "Advanced");
  });
  forms.expect("TabAssist", [](QDialog& d) {
    harness::click(&d, "StopTemplate");
    harness::click(&d, "Accept");
  });
  w->menuAction("mnuTableAssist")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(nolk2::CurrentTab, w->Tab1());
  EXPECT_EQ(w->SS1()->text(3, 3), "  #+SEX,#+AGE");
  ASSERT_EQ(fake->calls, (std::vector<std::string>{"AddObjectReference", "Create", "Go"}));
  EXPECT_EQ(fake->created.at(3).toString(), "  #+SEX,#+AGE");
  EXPECT_EQ(fake->created.at(5).toLong(), 3);
  EXPECT_EQ(fake->created.at(6).toLong(), 3);
  fake->send("Finished");
}

TEST_F(TabChild, CommandsOnRecordsRecodesAndMasks) {
  nolk2::TabChild* w = open();
  const std::size_t keysOnly = w->FieldsAndRecodes().size();
  // Without recodes, Show and Remove only say so.
  w->RecodesShow();
  w->RecodesRemove();
  EXPECT_EQ(said("No recodes are attached to this worksheet."), 2);

  // Attach: the file picked is checked, then attached; the list gets the recode in front.
  prompts.answer(prompt::OK, dir.file("agegrp.rcd"));
  w->RecodesAttach();
  ASSERT_EQ(w->Tab1()->RecodeDefinitionCount(), 1);
  ASSERT_EQ(w->FieldsAndRecodes().size(), keysOnly + 1);
  EXPECT_EQ(w->FieldsAndRecodes().front(), "AGEGRP recode(AGE)");
  // A faulty file: the first recodes are released before it is checked, and nothing is attached.
  harness::writeFile(dir.file("bad.rcd"), "#recode BAD on AGE ) 3;\r\n");
  prompts.answer(prompt::OK, dir.file("bad.rcd"));
  w->RecodesAttach();
  EXPECT_EQ(w->Tab1()->RecodeDefinitionCount(), 0);
  EXPECT_EQ(w->FieldsAndRecodes().size(), keysOnly);

  // Records > Select with a selection, answered No: the selection stays and nothing opens.
  w->Tab1()->setSelection("SEX=1");
  prompts.answer(prompt::No);
  w->RecordsSelect();
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Records are currently selected in " + w->Tab1()->DatTitle());
  EXPECT_EQ(w->Tab1()->Selection(), "SEX=1");
  w->RecordsClear();
  EXPECT_EQ(w->Tab1()->Selection(), "");

  // Default masks: the current mask offered, a new one kept, an empty answer changing nothing.
  prompts.answer(prompt::OK, "#0");
  w->DefaultMask(0);
  EXPECT_EQ(prompts.lastText(), "Enter numeric cell count mask:");
  EXPECT_EQ(prompts.prompts.back().initial, "#,##0");
  EXPECT_EQ(w->Tab1()->DefaultCountMask(), "#0");
  prompts.answer(prompt::OK, "");
  w->DefaultMask(2);
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Specifying a default rate mask.");
  EXPECT_EQ(w->Tab1()->DefaultRateMask(), "##0.0");

  // Fix rows and columns at the active cell; File > New > Worksheet clears and goes home.
  w->SS1()->setActiveCell(3, 2);
  w->SS1()->setText("x");
  w->menuAction("mnuFixRowsAndColumns")->trigger();
  EXPECT_EQ(w->SS1()->fixedRows(), 2);
  EXPECT_EQ(w->SS1()->fixedCols(), 1);
  prompts.answer(prompt::No);  // "OK to save?" for the cell written
  w->NewWorksheet();
  EXPECT_EQ(w->SS1()->lastRow(), 0);
  EXPECT_EQ(w->SS1()->activeRow(), 1);

  // Edit > Defined worksheet names opens the worksheet's own names dialog; OK keeps the name.
  harness::ScriptedForms forms;
  forms.expect("DefinedNames", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "Name")->setText("Totals");
    harness::child<QLineEdit>(&d, "Reference")->setText("B2:D4");
    harness::click(&d, "Define");
    harness::click(&d, "OK");
  });
  w->menuAction("mnuEditNames")->trigger();
  ASSERT_EQ(w->SS1()->definedNames().size(), 1u);
  EXPECT_EQ(w->SS1()->definedNames()[0].name, "Totals");
  const worksheet::DefinedName& totals = w->SS1()->definedNames()[0];  // cells counted from 0
  EXPECT_EQ(std::make_tuple(totals.r1, totals.c1, totals.r2, totals.c2), std::make_tuple(1, 1, 3, 3));
  EXPECT_EQ(forms.pending(), 0u);
}

// A worksheet changed since it was last saved asks "OK to save?" (Yes, No, Cancel) before it goes,
// whichever way it goes: Yes saves it first, No lets it go, and Cancel, or a save dialog cancelled
// after Yes, keeps the sheet, the window, its set and the program as they were.
TEST_F(TabChild, AChangedWorksheetAsksToBeSavedBeforeItGoes) {
  int ended = 0;
  harness::Override<std::function<void()>> end(nolk2::MDI::endProcess(), [&] { ++ended; });
  {
    worksheet::Worksheet other;
    other.setText("other");
    other.write(dir.file("other.vts"), worksheet::kVts);
  }
  enum Answer { Yes, No, Cancel, YesThenNoFile };
  struct Way {
    const char* name;
    std::function<void(nolk2::TabChild*)> go;
    bool windowGoes;
    const char* cellAfter;  // A1 of a window that stays after Yes or No
  } ways[] = {
      {"File > New", [](nolk2::TabChild* w) { w->menuAction("mnuNewWorksheet")->trigger(); }, false, ""},
      {"File > Open", [](nolk2::TabChild* w) { w->menuAction("mnuOpenWorksheet")->trigger(); }, false, "other"},
      {"File > Close", [](nolk2::TabChild* w) { w->menuAction("mnuClose")->trigger(); }, true, nullptr},
      {"closing the set", [this](nolk2::TabChild*) { set->unloadForm(); }, true, nullptr},
      {"File > Exit", [](nolk2::TabChild* w) { w->menuAction("mnuExit")->trigger(); }, true, nullptr},
  };
  for (const Way& way : ways)
    for (Answer answer : {Yes, No, Cancel, YesThenNoFile}) {
      SCOPED_TRACE(std::string(way.name) + " answered " + std::to_string(answer));
      if (!set || set->isUnloaded()) {
        nolk2::OpenSet(setPath);
        set = nolk2::OpenSetWindows.back().second;
      }
      ended = 0;
      const std::string saved = dir.file("saved" + std::to_string(answer) + ".vts");
      std::filesystem::remove(saved);
      QPointer<nolk2::TabChild> w = open();
      set->TabChildren.push_back(w.data());  // as the set window's outline opens it
      w->SS1()->setText("x");
      prompts.clear();
      if (std::string(way.name) == "closing the set") prompts.answer(prompt::Yes);  // its windows close too
      prompts.answer(answer == No ? prompt::No : answer == Cancel ? prompt::Cancel : prompt::Yes);
      harness::ScriptedForms forms;
      if (answer == Yes || answer == YesThenNoFile)
        forms.expect("WorksheetSave", [&](QDialog& d) {
          if (answer == YesThenNoFile) return harness::click(&d, "Cancel");
          harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(saved));
          harness::click(&d, "OK");
        });
      const bool goes = answer == Yes || answer == No;
      if (goes && std::string(way.name) == "File > Open")
        forms.expect("WorksheetOpen", [&](QDialog& d) {
          harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(dir.file("other.vts")));
          static_cast<nolk2::WorksheetOpen&>(d).FillFormatList(dir.file("other.vts"));
          harness::click(&d, "OpenButton");
        });
      const std::string caption = w->caption().toStdString();
      way.go(w);
      EXPECT_EQ(forms.pending(), 0u);
      ASSERT_FALSE(prompts.prompts.empty());
      const prompt::Prompt& question = prompts.prompts.back();
      EXPECT_EQ(question.text, "OK to save?");
      EXPECT_EQ(question.buttons, prompt::Buttons::YesNoCancel);
      EXPECT_EQ(question.defaultButton, prompt::Yes);
      EXPECT_EQ(question.caption.value_or(""), caption + " has changed.");
      EXPECT_EQ(std::filesystem::exists(saved), answer == Yes);
      if (answer == Yes) {
        worksheet::Worksheet back;
        back.read(saved, worksheet::kVts);
        EXPECT_EQ(back.text(1, 1), "x");
      }
      ASSERT_TRUE(w);  // deleted only once events run
      if (!goes) {
        EXPECT_FALSE(w->isUnloaded());
        EXPECT_EQ(w->SS1()->text(1, 1), "x");
        EXPECT_TRUE(w->SS1()->isModified());
        EXPECT_FALSE(set->isUnloaded());
        EXPECT_EQ(ended, 0);
      } else if (way.windowGoes) {
        EXPECT_TRUE(w->isUnloaded());
        EXPECT_EQ(ended, std::string(way.name) == "File > Exit" ? 1 : 0);
      } else {
        EXPECT_EQ(w->SS1()->text(1, 1), way.cellAfter);
        EXPECT_FALSE(w->SS1()->isModified());
      }
      if (!w->isUnloaded()) {
        // Unchanged now (saved, cleared or read, or let go): it goes without a question.
        w->dropUnsaved();
        prompts.clear();
        EXPECT_TRUE(w->unloadForm());
        EXPECT_TRUE(prompts.prompts.empty());
      }
    }
}

// F1 opens the help page of the window or dialog in use: the set window's outline, the table
// window's worksheet (and its Help > Contents), and the dialogs of its commands, each by its Help
// button or by F1.
TEST_F(TabChild, F1OpensThePageOfTheWindowOrDialogInUse) {
  {
    harness::ScriptedForms splash;
    splash.expect("Splash", [](QDialog& d) { static_cast<nolk2::Splash&>(d).Timer1_Timer(); });
    frame->load("");  // the program's help file, beside the program
  }
  auto shown = [] {
    for (QWidget* help : QApplication::topLevelWidgets())
      if (help->objectName() == "Help" && help->isVisible())
        return help->findChild<QTextBrowser*>("Page")->toPlainText().section('\n', 0, 0).toStdString();
    return std::string("(no help window)");
  };
  auto pressF1 = [&](QWidget* at) {
    at->setFocus();
    harness::key(at, Qt::Key_F1);
    return shown();
  };
  frame->activateWindow();
  ASSERT_TRUE(harness::waitUntil([&] { return frame->isActiveWindow(); }));
  EXPECT_EQ(pressF1(harness::find(set, "Outline1")), "The set window");
  nolk2::TabChild* w = open();
  frame->area()->setActiveSubWindow(w->subWindow());
  EXPECT_EQ(pressF1(w->SS1()), "The table window");
  harness::topLevel("Help")->close();
  w->findChild<QAction*>("mnuHelpContents")->trigger();
  EXPECT_EQ(shown(), "The table window");
  // Help > Charting and Help > Worksheet: our own help's pages on charts and on the worksheet.
  QStringList captions;
  for (QAction* a : w->findChild<QMenu*>("mnuHelp")->actions()) captions << a->text();
  EXPECT_EQ(captions, QStringList({"&Contents", "&Search", "&Charting", "&Worksheet", "", "&About"}));
  w->findChild<QAction*>("mnuHelpCharting")->trigger();
  EXPECT_EQ(shown(), "Charts of tables");
  w->findChild<QAction*>("mnuHelpWorksheet")->trigger();
  EXPECT_EQ(shown(), "The worksheet");
  // Our own worksheet: no warning about another help file stands on its page.
  EXPECT_FALSE(harness::topLevel("Help")->findChild<QTextBrowser*>("Page")->toPlainText().contains("WARNING"));

  harness::ScriptedForms forms;
  std::vector<std::string> pages;
  auto helpOf = [&](const char* form, const char* button) {
    forms.expect(form, [&pages, &shown, button](QDialog& d) {
      if (*button) harness::click(&d, button);
      else harness::key(&d, Qt::Key_F1);
      pages.push_back(shown());
      d.reject();
    });
  };
  helpOf("TabGen", "");
  w->menuAction("mnuTableAssist")->trigger();
  forms.expect("TabGen", [](QDialog& d) { harness::click(&d, "Advanced"); });
  helpOf("TabAssist", "Help");
  w->menuAction("mnuTableAssist")->trigger();
  helpOf("BldQuery", "Help");
  w->menuAction("mnuRecordsSelect")->trigger();
  helpOf("SelFlds", "Help");
  w->menuAction("mnuWeightsSelect")->trigger();
  helpOf("Footnotes", "HelpButton");
  w->menuAction("mnuFootnotes")->trigger();
  prompts.answer(prompt::OK, dir.file("agegrp.rcd"));
  w->RecodesAttach();
  helpOf("RecodeList", "HelpButton");
  w->menuAction("mnuRecodesShow")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(pages, (std::vector<std::string>{"Table assistance", "Advanced table assistance", "Selecting records",
                                             "Weights", "Footnotes", "Recodes in tables"}));
  harness::topLevel("Help")->close();
}

// Closing the set asks about each changed worksheet of its table windows before any window closes:
// a Cancel to the second keeps both windows, the first still unsaved although it was answered No.
TEST_F(TabChild, ACancelWhileTheSetClosesKeepsEveryWorksheet) {
  QPointer<nolk2::TabChild> a = open(), b = open();
  set->TabChildren = {a.data(), b.data()};  // as the set window's outline opens them
  a->SS1()->setText("a");
  b->SS1()->setText("b");
  prompts.answer(prompt::Yes).answer(prompt::No).answer(prompt::Cancel);
  EXPECT_FALSE(set->unloadForm());
  ASSERT_EQ(prompts.prompts.size(), 3u);
  EXPECT_EQ(prompts.prompts[1].caption.value_or(""), a->caption().toStdString() + " has changed.");
  EXPECT_EQ(prompts.prompts[2].caption.value_or(""), b->caption().toStdString() + " has changed.");
  EXPECT_FALSE(a->isUnloaded());
  EXPECT_FALSE(b->isUnloaded());
  EXPECT_TRUE(a->SS1()->isModified());
  // Asked again, both let go: each is asked once, and everything closes.
  prompts.clear();
  prompts.answer(prompt::Yes).answer(prompt::No).answer(prompt::No);
  EXPECT_TRUE(set->unloadForm());
  EXPECT_EQ(prompts.prompts.size(), 3u);
  EXPECT_TRUE(a->isUnloaded());
  EXPECT_TRUE(b->isUnloaded());
}

// ---------------------------------------------------------------------------------------------
// Real table servers

// The worksheet that the Tab control's own events give for the expression at that anchor.
std::unique_ptr<worksheet::Worksheet> expected(const std::string& setPath, const std::string& expression, int row,
                                               int col) {
  auto sheet = std::make_unique<worksheet::Worksheet>();
  NolkSet* nset = NOLKOpen(setPath.c_str(), "SrFrIrArMrRr", 0, 0);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, nset);
  {
    std::shared_ptr<tabctl::Tab> tab = tabctl::makeTab();
    tab->Use(usage, "PERSONS");
    worksheet::Worksheet* s = sheet.get();
    QObject::connect(tab.get(), &tabctl::Tab::TextCell,
                     [s](int32_t r, int32_t c, const std::string& t, const std::string& a) {
                       s->setActiveCell(r, c);
                       s->setText(t);
                       if (a == "r") s->setHAlign(4);
                       else if (a == "l") s->setHAlign(2);
                     });
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell, [s](int32_t r, int32_t c, double v, const std::string& f) {
      s->setActiveCell(r, c);
      s->setNumber(v);
      s->setNumberFormat(f.empty() ? "General" : f);
    });
    QObject::connect(tab.get(), &tabctl::Tab::CellDeleted,
                     [s](int32_t r, int32_t c) { s->deleteRange(r, c, r, c, 2); });
    sheet->setActiveCell(row, col);
    sheet->setText(expression);
    EXPECT_TRUE(tab->Build(expression, row, col));
  }
  automation::unregisterUsage(usage);
  NOLKClose(nset);
  return sheet;
}

::testing::AssertionResult sameCells(const worksheet::Worksheet& got, const worksheet::Worksheet& want) {
  if (got.lastRow() != want.lastRow() || got.lastCol() != want.lastCol())
    return ::testing::AssertionFailure() << "used range " << got.lastRow() << "x" << got.lastCol() << ", expected "
                                         << want.lastRow() << "x" << want.lastCol();
  for (int r = 1; r <= want.lastRow(); ++r)
    for (int c = 1; c <= want.lastCol(); ++c)
      if (got.text(r, c) != want.text(r, c) || got.hAlign(r, c) != want.hAlign(r, c))
        return ::testing::AssertionFailure() << "cell " << r << "," << c << ": \"" << got.text(r, c) << "\", expected \""
                                             << want.text(r, c) << "\"";
  return ::testing::AssertionSuccess();
}

TEST_F(TabChild, TwoWindowsWithRealServersEachFillTheirOwnWorksheet) {
  useRealServers();
  nolk2::WindowCounter = 1;
  nolk2::TabChild* a = open();
  nolk2::WindowCounter = 10;
  nolk2::TabChild* b = open();
  ASSERT_EQ(b->Tag(), "Tab10");
  type(a, 1, 1, "#+SEX,#+AGE");
  type(b, 2, 2, "%+AGE,%");
  ASSERT_TRUE(waitFor([&] { return !a->IsConnected() && !b->IsConnected(); }));
  EXPECT_GE(a->SS1()->lastRow(), 6);  // header, total and two sexes below the anchor
  EXPECT_TRUE(sameCells(*a->SS1(), *expected(setPath, "#+SEX,#+AGE", 1, 1)));
  EXPECT_TRUE(sameCells(*b->SS1(), *expected(setPath, "%+AGE,%", 2, 2)));
  EXPECT_EQ(said("Table(s) are done."), 2);
  EXPECT_FALSE(a->SS1()->userInputLocked());
}

// Answers "Discontinue table?" late: while the box is open, calls of other processes are answered
// busy; No comes once `rejections` of them have been.
class LateAnswer : public prompt::Sink {
 public:
  explicit LateAnswer(int rejections) : previous_(prompt::setSink(this)), rejections_(rejections) {}
  ~LateAnswer() override { prompt::setSink(previous_); }
  prompt::Answer ask(const prompt::Prompt& p) override {
    if (p.text != "Discontinue table?") return previous_ ? previous_->ask(p) : prompt::Answer{prompt::OK, {}};
    ++asked;
    automation::ModalScope box;
    const int64_t until = automation::rejectedCalls() + rejections_;
    EXPECT_TRUE(waitFor([&] { return automation::rejectedCalls() >= until; }));
    return {prompt::No, {}};
  }
  int asked = 0;

 private:
  prompt::Sink* previous_;
  int rejections_;
};

// Esc pressed during a table and its question answered late: the server waits with its cells for
// as long as the box is open, and the table arrives whole.
TEST_F(TabChild, AQuestionBoxOpenDuringATableLosesNoCell) {
  useRealServers();
  nolk2::TabChild* w = open();
  QApplication::processEvents();  // the window opens, with its first focus, before the user types
  bool cellCame = false;
  QObject::connect(w->SS1(), &worksheet::Worksheet::selectionChanged, w, [&] { cellCame = cellCame || w->IsConnected(); });
  type(w, 1, 1, "#+SEX,#+AGE");
  ASSERT_TRUE(waitFor([&] { return cellCame; }));
  ASSERT_TRUE(w->IsConnected());
  {
    LateAnswer late(25);  // more than any give-up after ten repeats would allow
    w->CheckEscape(27);   // from the window's own loop, between two calls of the server
    EXPECT_EQ(late.asked, 1);
  }
  ASSERT_TRUE(waitFor([&] { return !w->IsConnected(); }));
  EXPECT_TRUE(sameCells(*w->SS1(), *expected(setPath, "#+SEX,#+AGE", 1, 1)));
  EXPECT_EQ(said("Table(s) are done."), 1);
}

// The next table typed as soon as the last is done (while the last server is still on its way
// out) is not ended by that server's end: it arrives whole.
TEST_F(TabChild, TheEndOfTheLastServerDoesNotEndTheNextTable) {
  useRealServers();
  nolk2::TabChild* w = open();
  class TypeAtDone : public prompt::Sink {
   public:
    TypeAtDone(std::function<void()> next) : next_(std::move(next)), previous_(prompt::setSink(this)) {}
    ~TypeAtDone() override { prompt::setSink(previous_); }
    prompt::Answer ask(const prompt::Prompt& p) override {
      said.push_back(p.text);
      if (said.size() == 1) next_();  // inside the last server's Finished
      return {prompt::OK, {}};
    }
    std::vector<std::string> said;

   private:
    std::function<void()> next_;
    prompt::Sink* previous_;
  } sink([&] { type(w, 10, 1, "#+AGE,#+SEX"); });
  type(w, 1, 1, "#+SEX,#+AGE");
  ASSERT_TRUE(waitFor([&] { return sink.said.size() == 2; }));
  EXPECT_EQ(sink.said, (std::vector<std::string>{"Table(s) are done.", "Table(s) are done."}));
  const auto second = expected(setPath, "#+AGE,#+SEX", 10, 1);
  ASSERT_EQ(w->SS1()->lastRow(), second->lastRow());
  for (int r = 10; r <= second->lastRow(); ++r)
    for (int c = 1; c <= second->lastCol(); ++c) EXPECT_EQ(w->SS1()->text(r, c), second->text(r, c)) << r << "," << c;
}

// An ended server's process is reaped as soon as it has ended, by the window's event loop alone:
// no zombie waits for the next table.
TEST_F(TabChild, AnEndedServerIsReapedAtOnce) {
  nolk2::TabChild* w = open();
  int64_t pid = 0;
  useRealServers(&pid);
  type(w, 1, 1, "#+SEX,#+AGE");
  ASSERT_GT(pid, 0);
  auto gone = [&] { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; };  // a zombie still counts
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((w->IsConnected() || !gone()) && std::chrono::steady_clock::now() < end)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_FALSE(w->IsConnected());
  EXPECT_TRUE(gone());
}

// A server killed half way: the window lets it go and says the table is incomplete, in a box, in
// the status line and below the cells that came.
TEST_F(TabChild, AServerKilledDuringTheTableEndsTheWindowWithAnIncompleteTable) {
  nolk2::TabChild* w = open();
  int64_t pid = 0;
  useRealServers(&pid);
  // Killed while the window writes the table's first cell (the server waits for it meanwhile).
  QObject::connect(w->SS1(), &worksheet::Worksheet::selectionChanged, w, [&] {
    if (pid > 0 && w->IsConnected()) {
      ::kill(pid_t(pid), SIGKILL);
      pid = -pid;
    }
  });
  type(w, 1, 1, "#+SEX,#+AGE");
  ASSERT_TRUE(waitFor([&] { return !w->IsConnected(); }));
  ASSERT_LT(pid, 0);
  const std::string incomplete = "The table is incomplete: the table server ended before the table was done.";
  EXPECT_EQ(said("Table(s) are done."), 0);
  EXPECT_EQ(said(incomplete), 1);
  EXPECT_EQ(prompts.prompts.back().icon, prompt::Icon::Warning);
  EXPECT_EQ(frame->panel(4)->text().toStdString(), incomplete);
  EXPECT_EQ(w->SS1()->text(2, 3), "Total");  // the first cell, and below it the note
  EXPECT_EQ(w->SS1()->lastRow(), 3);
  EXPECT_EQ(w->SS1()->text(3, 1), incomplete);
  EXPECT_FALSE(w->SS1()->userInputLocked());
  prompts.answer(prompt::No);  // "OK to save?" for the half table
  EXPECT_TRUE(w->unloadForm());
}

// How the server says its run ended decides what the window says: a finished table is done; a
// stopped one says it stopped and how far it came; a failed one or one with lost cells is
// incomplete; each, but the finished one, also in the status line and below the table. The next
// table starts with none of it.
TEST_F(TabChild, TheServersEndingDecidesWhetherTheTableIsDoneOrIncomplete) {
  struct Case {
    int32_t ending, lost;
    const char* said;  // nullptr: "Table(s) are done."
  } cases[] = {{automation::kRunDone, 0, nullptr},
               {automation::kRunStopped, 0, "The table was stopped: 1 of 3 cells were written."},
               {automation::kRunDone, 2, "The table is incomplete: 2 cells did not reach the worksheet."},
               {automation::kRunDone, 1, "The table is incomplete: 1 cell did not reach the worksheet."},
               {automation::kRunFailed, 0, "The table is incomplete: the table server met an error."}};
  nolk2::TabChild* w = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ending) + " " + std::to_string(c.lost));
    w->SS1()->clearRange(1, 1, 50, 50, 1);
    prompts.clear();
    type(w, 3, 2, "#+SEX");
    fake->send("InText", 4, 3, "Total", "r");
    fake->send("InNumber", 5, 3, 20.0, "#,##0", 3, 1);
    fake->send("Finished", c.ending, c.lost);
    ASSERT_FALSE(w->IsConnected());
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.lastText(), c.said ? c.said : "Table(s) are done.");
    EXPECT_EQ(w->statusNote(), c.said ? c.said : "");
    EXPECT_EQ(frame->panel(4)->text().toStdString(), c.said ? c.said : w->Tab1()->StatusText());
    EXPECT_EQ(w->SS1()->text(6, 2), c.said ? c.said : "");  // below the table, in its first column
  }
  // A Finished without an ending (as the table server's interface first had it) is a finished table.
  prompts.clear();
  type(w, 1, 1, "#+SEX");
  fake->send("Finished");
  EXPECT_EQ(prompts.lastText(), "Table(s) are done.");
}

// Many cells in one call: written as one by one, with one status update; after a stop the window
// asked for (a cell past the worksheet's last row), the rest of the block is not written.
TEST_F(TabChild, ABlockOfCellsIsWrittenAsItsCellsUpToAStop) {
  nolk2::TabChild* w = open();
  type(w, 1, 1, "#+SEX");
  tabctl::CellPacker block;
  block.text(2, 3, "Total", "r");
  block.number(3, 3, 20, "#,##0", 2, 1);
  block.deleted(2, 1);
  block.text(3, 1, "SEX", "l");
  fake->send("InCells", block.bytes());
  EXPECT_EQ(w->SS1()->text(2, 3), "Total");
  EXPECT_EQ(w->SS1()->hAlign(2, 3), 4);
  EXPECT_EQ(w->SS1()->text(3, 3), "20");
  EXPECT_EQ(w->SS1()->text(3, 1), "SEX");
  EXPECT_EQ(frame->panel(2)->text().toStdString(), nolk2::CellPositionText(*w->SS1()));  // followed once
  EXPECT_EQ(frame->panel(3)->text().toStdString(), "1 of 2 (50.00%)");
  block.clear();
  block.number(4, 3, 11, "#,##0", 2, 2);
  block.text(16385, 1, "too far", "l");
  block.text(5, 1, "after the stop", "l");
  fake->send("InCells", block.bytes());
  EXPECT_EQ(w->SS1()->text(4, 3), "11");
  EXPECT_EQ(fake->count("Endit"), 1);
  EXPECT_EQ(w->SS1()->text(5, 1), "");
  fake->send("Finished", automation::kRunStopped, 0);
  // Stopped short of its rows: said so once, with the limit, and marked below the cells written.
  const std::string stopped =
      "Warning...table exceeded allowed rows. A worksheet holds 16384 rows. The table was stopped: 2 of 2 cells were "
      "written.";
  EXPECT_EQ(said(stopped), 1);
  EXPECT_EQ(w->SS1()->text(5, 1), stopped);
}

// Blocks that come faster than the eye follows: every cell is written as it comes, but the sheet
// repaints at most ten times a second (the first block at once, so the table is seen to grow), and
// at once when the table ends. Esc still stops the table between blocks: a block after the stop is
// not written. The pacing clock is stopped, so which blocks are held back is the same under any
// load; the held-back repaint comes by a real timer, as it does for the user.
TEST_F(TabChild, BlocksOfCellsRepaintTheSheetAtMostTenTimesASecondAndAtOnceAtTheEnd) {
  qint64 now = 1000;
  harness::Override<std::function<qint64()>> clock(nolk2::TabChild::repaintClock(), [&now] { return now; });
  nolk2::TabChild* w = open();
  struct Paints : QObject {
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      n += e->type() == QEvent::Paint;
      return false;
    }
  } paints;
  w->SS1()->viewport()->installEventFilter(&paints);
  type(w, 1, 1, "#+SEX,#+AGE");
  QApplication::processEvents();
  // The repaints asked for so far, delivered without running a timer.
  auto painted = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    return paints.n;
  };
  // The event loop runs between blocks, as while the server makes the next one (a repaint that is
  // due comes then); whether the block itself repainted the sheet at once.
  auto block = [&](int row) {
    QApplication::processEvents();
    const int before = painted();
    tabctl::CellPacker cells;
    for (int col = 2; col <= 4; ++col) cells.number(row, col, row * 10 + col, "#,##0", 100, (row - 2) * 3 + col - 1);
    fake->send("InCells", cells.bytes());
    return painted() > before;
  };
  paints.n = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(block(2));  // the first block shows at once
  for (int row = 3; row <= 30; ++row) EXPECT_FALSE(block(row)) << row;  // within the same tenth of a second
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(paints.n, 2 + ms / 100) << ms << " ms";  // by the timer; one a block would be 29
  for (int row = 2; row <= 30; ++row)
    for (int col = 2; col <= 4; ++col) ASSERT_EQ(w->SS1()->text(row, col), std::to_string(row * 10 + col)) << row << "," << col;
  EXPECT_EQ(frame->panel(3)->text().toStdString(), "87 of 100 (87.00%)");  // the status follows each block

  // Held back, the repaint still comes on its own.
  const int before = paints.n;
  EXPECT_TRUE(waitFor([&] { return paints.n > before; }));
  // A block a tenth of a second after the last repaint shows at once.
  now += 100;
  EXPECT_TRUE(block(31));
  EXPECT_EQ(w->SS1()->text(31, 2), "312");

  prompts.answer(prompt::Yes);
  w->CheckEscape(27);
  EXPECT_EQ(fake->count("Endit"), 1);
  EXPECT_FALSE(block(32));  // made before the server heard the stop
  EXPECT_EQ(w->SS1()->text(32, 2), "");
  const int atEnd = paints.n;
  fake->send("Finished", automation::kRunStopped, 0);
  EXPECT_GT(painted(), atEnd);  // not left to the timer
  EXPECT_EQ(prompts.lastText().rfind("The table was stopped: ", 0), 0u) << prompts.lastText();
  EXPECT_FALSE(w->SS1()->userInputLocked());
}

// A typed text that looks like a table but is none says why in the status line; a word says
// nothing; the next edit clears the note.
TEST_F(TabChild, ATextTheControlRefusesAsATableSaysWhyInTheStatusLine) {
  nolk2::TabChild* w = open();
  struct Case {
    const char* text;
    const char* note;  // "" none
  } cases[] = {{"#+SEX,#+AGEE",
                "Not a table: AGEE is neither a field nor a recode of PERSONS (character 12 of \"#+SEX,#+AGEE\")."},
               {"Lower secondary", ""},
               {"SEX by AGE by", "Not a table: Syntax error (character 13 of \"SEX by AGE by\")."},
               {"#", "Not a table: A table needs at least two items, for example \"SEX,#\"."},
               {"mean(AGEE)", "Not a table: mean(AGEE): AGEE is not a field (character 10 of \"mean(AGEE)\")."},
               {"Mean (all ages)", ""},
               // Two options each with its own slash: the note says how to give them.
               {"#+SEX,#/zeros/labels",
                "Not a table: Syntax error: options follow one slash, separated by commas, as in "
                "\"/zeros,labels\" (character 14 of \"#+SEX,#/zeros/labels\")."},
               {"#+SEX,#/ Labels /zeros",
                "Not a table: Syntax error: options follow one slash, separated by commas, as in "
                "\"/Labels,zeros\" (character 17 of \"#+SEX,#/ Labels /zeros\")."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    type(w, 2, 2, c.text);
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(w->SS1()->text(2, 2), c.text);
    EXPECT_EQ(w->statusNote(), c.note);
    EXPECT_EQ(frame->panel(4)->text().toStdString(), *c.note ? c.note : w->Tab1()->StatusText());
  }
  EXPECT_TRUE(prompts.prompts.empty());
}

// The status line's message is shown whole however narrow the frame: it wraps onto more lines, the
// status bar growing to hold them, and the panels beside it keep their texts.
TEST_F(TabChild, TheStatusLinesMessageIsShownWholeWrappingWhenNeeded) {
  nolk2::TabChild* w = open();
  w->SS1()->setFocus();
  w->Tab1()->setSelection("SEX=1");
  for (int width : {1024, 640, 420}) {
    SCOPED_TRACE(width);
    frame->resize(width, 500);
    type(w, 2, 2, "#+SEX,#+AGE,#+median(AGEE)");
    for (int round = 0; round < 5; ++round) QApplication::processEvents();
    QLabel* note = frame->panel(4);
    const std::string text = note->text().toStdString();
    ASSERT_EQ(text.rfind("Not a table: ", 0), 0u) << text;
    ASSERT_NE(text.find("(character "), std::string::npos) << text;
    // The panel has the lines the whole text needs at its width, and lies inside the frame.
    const QRect room = note->contentsRect().adjusted(note->margin() + note->indent(), note->margin(),
                                                     -note->margin() - note->indent(), -note->margin());
    const int lines = room.height() / note->fontMetrics().height();
    EXPECT_GE(lines * room.width(), note->fontMetrics().horizontalAdvance(note->text())) << lines;
    EXPECT_TRUE(note->isVisible());
    const QRect onFrame(note->mapTo(frame.get(), QPoint(0, 0)), note->size());
    EXPECT_TRUE(frame->rect().contains(onFrame)) << width;
    EXPECT_EQ(frame->panel(1)->text().toStdString().rfind("SEX=1: ", 0), 0u);
  }
  frame->resize(1024, 768);
}

// The progress of a new table does not start from the last one's "8 of 8 (100.00%)".
TEST_F(TabChild, TheProgressOfANewTableStartsFresh) {
  nolk2::TabChild* w = open();
  type(w, 1, 1, "#+SEX");
  fake->send("InNumber", 2, 2, 5.0, "", 8, 8);
  w->ShowTableProgress();
  EXPECT_EQ(frame->panel(3)->text().toStdString(), "8 of 8 (100.00%)");
  fake->send("Finished");
  type(w, 10, 1, "#+AGE");
  w->ShowTableProgress();  // as the sheet's focus or a move does, before the first cell comes
  EXPECT_EQ(frame->panel(3)->text(), w->SS1()->selectionText());
  fake->send("Finished");
}

// A built table's right-aligned headings show whole; other columns keep their width.
TEST_F(TabChild, ABuiltTableWidensItsColumnsToShowItsHeadings) {
  nolk2::TabChild* w = open();
  type(w, 1, 1, "#+SEX");
  fake->send("InText", 2, 3, "Upper secondary education", "r");
  fake->send("InText", 3, 1, "A note that runs on to the right", "l");
  EXPECT_EQ(w->SS1()->colWidth(3), worksheet::Worksheet::kDefaultWidth);  // not before the table is built
  fake->send("Finished");
  const QFontMetrics metrics(worksheet::toQFont(w->SS1()->cellFont(2, 3)));
  EXPECT_GE(w->SS1()->colWidth(3) * 7 / 256 + 5, metrics.horizontalAdvance(QStringLiteral("Upper secondary education")) + 6);
  EXPECT_EQ(w->SS1()->colWidth(1), worksheet::Worksheet::kDefaultWidth);
}

// A table built again from the same cell replaces the last one whole: the stop note of a table
// stopped before its first cell, cells the new table leaves blank and the widths the last table set
// all go, so the note neither stays inside the new table nor widens its stub column. A table built
// elsewhere leaves the last one as it is.
TEST_F(TabChild, ATableBuiltAgainAtTheSameCellClearsWhatTheLastBuildWrote) {
  nolk2::TabChild* w = open();
  worksheet::Worksheet* ws = w->SS1();
  const std::string stopped = "The table was stopped before its first cell was written.";
  prompts.answer(prompt::Yes);
  QCoreApplication::postEvent(ws, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  type(w, 2, 1, "#+SEX");
  fake->send("Finished", automation::kRunStopped, 0);
  ASSERT_EQ(ws->text(3, 1), stopped);

  // Built again: headings in row 3 beside the blank stub cell, a long heading in column 4.
  prompts.clear();
  type(w, 2, 1, "#+SEX");
  fake->send("InText", 3, 2, "Male", "r");
  fake->send("InText", 3, 4, "Upper secondary education", "r");
  fake->send("InText", 4, 1, "Total", "l");
  fake->send("InNumber", 4, 2, 5.0, "", 1, 1);
  fake->send("Finished");
  EXPECT_EQ(ws->text(3, 1), "");
  EXPECT_EQ(ws->colWidth(1), worksheet::Worksheet::kDefaultWidth);
  EXPECT_GT(ws->colWidth(4), worksheet::Worksheet::kDefaultWidth);
  EXPECT_EQ(ws->text(2, 1), "#+SEX");

  // Once more, smaller: the last table's heading, its width and its cells go; the expression stays.
  type(w, 2, 1, "#+SEX");
  fake->send("InText", 3, 2, "Male", "r");
  fake->send("InNumber", 4, 2, 7.0, "", 1, 1);
  fake->send("Finished");
  EXPECT_EQ(ws->text(3, 4), "");
  EXPECT_EQ(ws->text(4, 1), "");
  EXPECT_EQ(ws->colWidth(4), worksheet::Worksheet::kDefaultWidth);
  EXPECT_EQ(ws->number(4, 2), 7.0);
  EXPECT_EQ(ws->text(2, 1), "#+SEX");

  // A table elsewhere keeps this one.
  type(w, 10, 1, "#+SEX");
  fake->send("InNumber", 11, 2, 9.0, "", 1, 1);
  fake->send("Finished");
  EXPECT_EQ(ws->number(4, 2), 7.0);
  EXPECT_EQ(ws->text(3, 2), "Male");
}

// A long table ends with its last cell in view; Edit > Go to and the keys keep the active cell there.
TEST_F(TabChild, TheActiveCellOfALongTableStaysInView) {
  nolk2::TabChild* w = open();
  harness::ScriptedForms forms;
  worksheet::Worksheet* ws = w->SS1();
  auto shown = [ws](const char* where) {
    const QRect cell = ws->cellRect(ws->activeRow(), ws->activeCol());
    EXPECT_TRUE(!cell.isNull() && ws->viewport()->rect().contains(cell))
        << where << ": " << ws->selectionText().toStdString() << " first row shown " << ws->verticalScrollBar()->value() + 1;
  };
  type(w, 1, 1, "SEX,#");
  tabctl::CellPacker block;
  for (int row = 2; row <= 7566; ++row) block.number(row, 3, row, "#,##0", 7565, row - 1);
  fake->send("InCells", block.bytes());
  fake->send("Finished");
  EXPECT_EQ(ws->selectionText().toStdString(), "C7566");
  shown("the table's end");
  forms.expect("GoTo", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "Reference")->setText("B7000");
    harness::click(&d, "OK");
  });
  w->menuAction("mnuGoTo")->trigger();
  shown("Go to");
  ws->goHome();
  harness::key(ws, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(ws->selectionText().toStdString(), "C7566");
  shown("Ctrl+End");
  EXPECT_EQ(forms.pending(), 0u);
}

// INC is in cents: "INC:15000 to 21000" selects incomes of 150.00 to 210.00, which Records >
// Select questions before it takes it, and the status line says how the amounts were read, so a
// user who meant 15,000 sees at once what was counted. A recode of such amounts is questioned on
// Attach, whole amounts as much as ones with a point.
TEST_F(TabChild, AnAmountOfARealFieldIsQuestionedAndTheCountSaysHowItWasRead) {
  // PERSONS with a key field INC over the columns of the earnings, in cents.
  std::string description = tabfix::kDescription;
  const std::string after = "field NOCODE label \"Key without codes\" start 9 len 1 type 2 key\n";
  description.insert(description.find(after) + after.size(),
                     "field INC label \"Income\" start 10 len 5 type 3 implied 2 key indexed\n");
  harness::TempDir other;
  nolk2::OpenSet(mkset::write(mkset::parse(description), other.str()).setPath);
  ASSERT_EQ(nolk2::OpenSetWindows.size(), 2u);
  nolk2::TabChild* w = nolk2::TabSupport::OpenTabChild("PERSONS", nolk2::OpenSetWindows.back().second);
  ASSERT_NE(w, nullptr);
  harness::ScriptedForms forms;
  forms.expect("BldQuery", [](QDialog& d) {
    harness::child<QPlainTextEdit>(&d, "Text1")->setPlainText("INC:15000 to 21000");
    harness::click(&d, "SelectButton");
  });
  prompts.clear();
  prompts.answer(prompt::Yes);
  w->RecordsSelect();
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_NE(prompts.lastText().find("15000 is read as 150.00: for 15000.00 write 15000.00 or 1500000.\n21000 is read "
                                    "as 210.00: for 21000.00 write 21000.00 or 2100000.\n\nUse the codes as written?"),
            std::string::npos)
      << prompts.lastText();
  EXPECT_EQ(prompts.prompts.back().icon, prompt::Icon::Warning);
  ASSERT_EQ(w->Tab1()->Selection(), "INC:15000 to 21000");
  EXPECT_EQ(nolk2::MDI::instance()->panel(1)->text().toStdString(),
            "INC:15000 to 21000 read as INC:150.00 to 210.00: 5 records.");
  // A selection without such amounts is told as it stands.
  w->Tab1()->setSelection("SEX=1");
  w->UpdateFound();
  EXPECT_EQ(nolk2::MDI::instance()->panel(1)->text().toStdString(), "SEX=1: 9 records.");

  harness::writeFile(dir.file("earn.rcd"), "#recode INCG on INC <15000 \"Low\", >=15000 \"High\";\r\n");
  prompts.clear();
  prompts.answer(prompt::OK, dir.file("earn.rcd"));
  prompts.answer(prompt::No);
  w->RecodesAttach();
  EXPECT_EQ(prompts.lastText(),
            "INC has 2 implied decimals: a code without a decimal point is read as its records hold it, in units of "
            "0.01; a code with one is read as the amount it states.\n15000 is read as 150.00: for 15000.00 write "
            "15000.00 or 1500000.\n\nAttach the recodes as written?");
  EXPECT_EQ(w->Tab1()->RecodeDefinitionCount(), 0);
  prompts.answer(prompt::OK, dir.file("earn.rcd"));
  prompts.answer(prompt::Yes);
  w->RecodesAttach();
  EXPECT_EQ(w->Tab1()->RecodeDefinitionCount(), 1);
  EXPECT_EQ(forms.pending(), 0u);
}

// The weights dialog of a dat with one weight starts with it selected: Select takes it.
TEST_F(TabChild, TheWeightsDialogPreselectsTheDatsOnlyWeight) {
  nolk2::TabChild* w = open();
  harness::ScriptedForms forms;
  forms.expect("SelFlds", [](QDialog& d) {
    auto* list = harness::child<QTreeWidget>(&d, "FieldList");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    harness::click(&d, "SelectButton");
  });
  w->SelectWeights();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(w->Tab1()->Weight(), "W");
}

}  // namespace

#include "tabchild_test.moc"
