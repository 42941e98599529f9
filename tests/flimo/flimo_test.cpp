// The quick-tabulation window: start-up from its command line, a table typed into a cell built
// there as the Tab control raises it, progress, stopping and closing during a build, the toolbar
// states, and the recode editor's check and attach.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QKeyEvent>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QMenu>

#include <filesystem>
#include <functional>
#include <QMenuBar>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tabctl/fixture.h"
#include "FLRT.h"
#include "Flimo.h"
#include "FrameParts.h"
#include "Globals.h"
#include "Shared.h"
#include "TableDialogs.h"
#include "WorksheetDialogs.h"
#include "forms.h"
#include "forms_harness.h"
#include "harness.h"
#include "mkset.h"
#include "nolk.h"
#include "tabctl.h"
#include "worksheet.h"

namespace {

// The Tab control's fixture set; without the forced-weight flag unless asked for, so no weight
// question comes at start.
struct FlimoSet {
  harness::TempDir dir;
  std::string path;
  explicit FlimoSet(bool forcedWeight = false) {
    std::string description = tabfix::kDescription;
    if (!forcedWeight) description.replace(description.find(" forcedweight"), 13, "");
    path = mkset::write(mkset::parse(description), dir.str()).setPath;
  }
};

class FlimoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    nolk2::resetGlobals();
    nolk::resetBStrTok();
  }
  // A window started on the set's PERSONS.
  std::unique_ptr<nolk2::Flimo> open() {
    auto w = std::make_unique<nolk2::Flimo>();
    EXPECT_TRUE(w->load("\"" + set.path + "\",PERSONS")) << prompts.lastText();
    w->resize(800, 600);
    w->show();  // cells are edited in a shown sheet
    return w;
  }
  // Types text into the active cell and ends the edit as a user does.
  static void typeInto(nolk2::Flimo& w, int row, int col, const std::string& text) {
    w.SS1()->setActiveCell(row, col);
    harness::type(w.SS1(), QString::fromStdString(text));
    auto* editor = w.SS1()->findChild<QLineEdit*>("CellEditor");
    ASSERT_NE(editor, nullptr);
    harness::key(editor, Qt::Key_Return);
  }
  harness::ScriptedSink prompts;
  harness::ScriptedForms forms;
  FlimoSet set;
};

TEST(FlimoCommandLine, SplitsAtTheFirstCommaAndKeepsTheDatNameAsWritten) {
  struct Row {
    const char* line;
    const char* setPath;
    const char* datName;
  } rows[] = {
      {"\"S.SET\",PERSONS", "S.SET", "PERSONS"},
      {"S.SET, PERSONS", "S.SET", " PERSONS"},
      {"S.SET,", "S.SET", ""},
      {"S.SET", "S.SET", ""},
      {",WORD", "WORD", ""},
      {"\"\"", "", ""},
      {"\"\",PERSONS", "", ""},  // no set path: the dat is not read from the line
      {"S.SET,A,B", "S.SET", "A,B"},
  };
  for (const Row& r : rows) {
    nolk::resetBStrTok();
    nolk2::FlimoCommandLine parts = nolk2::SplitFlimoCommandLine(r.line);
    EXPECT_EQ(parts.setPath, r.setPath) << r.line;
    EXPECT_EQ(parts.datName, r.datName) << r.line;
  }
  EXPECT_THROW(nolk2::StripQuotes("\""), std::invalid_argument);
  EXPECT_EQ(nolk2::StripQuotes("\"a"), "\"a");
}

TEST_F(FlimoTest, StartsOnTheSetAndDatOfItsCommandLine) {
  auto w = open();
  EXPECT_EQ(w->windowTitle().toStdString(), "NOLK Flimo Version 2.0 [" + set.path + ", PERSONS]");
  EXPECT_EQ(w->Tab1()->DatName(), "PERSONS");
  EXPECT_EQ(w->FieldsAndRecodes(),
            (std::vector<std::string>{"SEX Sex", "AGE Age group", "NOCODE Key without codes"}));
  EXPECT_TRUE(w->menuAction("mnuWeights")->isVisible());
  EXPECT_EQ(w->Tab1()->DefaultPercentMask(), "##0.0");
  EXPECT_EQ(nolk2::HostForm, w.get());
  EXPECT_TRUE(forms.shown.empty());  // no splash, no topics, no dat dialog
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
}

// Start-ups that end the program: with the failure message where the window's own steps fail,
// silently where a dialog was cancelled or the set could not be opened (which says so itself).
TEST_F(FlimoTest, StartUpsThatEndTheProgram) {
  struct Row {
    std::string line;
    std::vector<std::string> forms;  // forms shown, each cancelled
    bool fileDialog;                 // the set dialog asked (and cancelled)
    const char* lastMessage;         // "" for none of the window's own
  } rows[] = {
      {"\"", {}, false, "Error opening set or data file...terminating."},
      {set.path + ", PERSONS", {}, false, "Error opening set or data file...terminating."},
      {set.path + ",NOSUCH", {}, false, "Error opening set or data file...terminating."},
      {set.path + ",", {"SelDat"}, false, ""},
      {set.path, {"SelDat"}, false, ""},
      {"\"\"", {}, true, ""},
      {"", {"Splash"}, true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    nolk::resetBStrTok();
    prompts.clear();
    for (const std::string& name : r.forms) forms.expect(name, [](QDialog& d) { d.reject(); });
    if (r.fileDialog) prompts.answer(prompt::Cancel, "");
    nolk2::Flimo w;
    EXPECT_FALSE(w.load(r.line));
    EXPECT_EQ(forms.pending(), 0u);
    EXPECT_EQ(prompts.pending(), 0u);
    if (*r.lastMessage) {
      EXPECT_EQ(prompts.lastText(), r.lastMessage);
    } else {
      EXPECT_TRUE(prompts.prompts.empty() || prompts.prompts.back().kind == prompt::Kind::FileOpen)
          << prompts.lastText();
    }
  }
}

// The program itself: its arguments joined by single blanks make the command line, so a blank
// after the comma reaches the dat name, and a start-up that fails ends the program after its message.
TEST(FlimoProgram, JoinsItsArgumentsAndEndsAfterAFailedStart) {
  harness::qtApp();
  FlimoSet set;
  harness::TempDir dir;
  harness::writeFile(dir.file("script"), "1\n");
  struct Row {
    QStringList arguments;
    int exitCode;
  } rows[] = {
      {{QString::fromStdString(set.path + ","), "PERSONS"}, 1},
      {{"\""}, 1},
  };
  for (const Row& r : rows) {
    QProcess flimo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("NOLK_PROMPT_SCRIPT", QString::fromStdString(dir.file("script")));
    flimo.setProcessEnvironment(env);
    flimo.start(FLIMO_PROGRAM, r.arguments);
    ASSERT_TRUE(flimo.waitForFinished(30000)) << r.arguments.join(' ').toStdString();
    EXPECT_EQ(flimo.exitCode(), r.exitCode);
    EXPECT_TRUE(flimo.readAllStandardError().contains("prompt: Error opening set or data file...terminating."))
        << r.arguments.join(' ').toStdString();
  }
}

TEST_F(FlimoTest, AMissingSetEndsWithTheSetsOwnMessageOnly) {
  nolk2::Flimo w;
  EXPECT_FALSE(w.load(set.dir.file("nosuch.set") + ",PERSONS"));
  ASSERT_FALSE(prompts.prompts.empty());
  EXPECT_NE(prompts.lastText(), "Error opening set or data file...terminating.");
}

TEST_F(FlimoTest, AskingForAWeightAtStartComesBeforeAnyInput) {
  FlimoSet forced(true);
  forms.expect("SelFlds", [](QDialog& d) { harness::click(&d, "Cancel"); });
  nolk2::Flimo w;
  EXPECT_TRUE(w.load(forced.path + ",PERSONS"));
  EXPECT_EQ(forms.shown, (std::vector<std::string>{"SelFlds"}));
}

// A table typed into B2 fills the sheet exactly as the Tab control's events for the same
// expression at B2 say: each text and number in its cell, with its alignment and format, and
// retracted rows deleted with the cells below moving up (with SEX=1 the last row is retracted, which only
// a shift up empties whole).
TEST_F(FlimoTest, ATableTypedIntoACellIsWrittenAsTheControlRaisesIt) {
  // Counts and percents; counts with statistics of a numeric field, one of whose cells uses no record.
  for (const auto& [selection, expression] : std::vector<std::pair<std::string, std::string>>{
           {"", "#+SEX,#+%+AGE*(#+%)"},
           {"SEX=2", "#+SEX,#+%+AGE*(#+%)"},
           {"SEX=1", "#+SEX,#+%+AGE*(#+%)"},
           {"SEX=2", "#+AGE,#+mean(EARN)+max(EARN)+n(EARN)"}}) {
    SCOPED_TRACE(selection + " " + expression);
    auto w = open();
    w->Tab1()->setSelection(selection);

    // The oracle: a second control on the same set, its events applied to a plain map.
    auto oracle = tabctl::makeTab();
    nolk::Nolk other;
    other.Use(set.path, 0);
    oracle->Use(other.Usage(), "PERSONS");
    oracle->setSelection(selection);
    tabfix::Recorder events;
    events.attach(*oracle);
    ASSERT_TRUE(oracle->Build(expression, 2, 2));
    struct Cell {
      std::string text, format, align;
      bool number = false;
      double value = 0;
    };
    std::map<std::pair<int, int>, Cell> want;
    want[{2, 2}] = {expression, "", "", false, 0};
    for (const tabfix::Event& e : events.events) {
      if (e.kind == 'D') {
        std::map<std::pair<int, int>, Cell> moved;
        for (auto& [at, cell] : want)
          if (at.second != e.col || at.first < e.row) moved[at] = cell;
          else if (at.first > e.row) moved[{at.first - 1, at.second}] = cell;
        want = moved;
      } else if (e.kind == 'T') {
        want[{e.row, e.col}] = {e.text, "", e.align, false, 0};
      } else {
        want[{e.row, e.col}] = {"", e.text.empty() ? "General" : e.text, "", true, e.number};
      }
    }
    oracle->Unbind();

    typeInto(*w, 2, 2, expression);
    worksheet::Worksheet* sheet = w->SS1();
    ASSERT_GE(sheet->lastRow(), 2);
    for (int r = 1; r <= std::max(sheet->lastRow(), 12); ++r)
      for (int c = 1; c <= std::max(sheet->lastCol(), 12); ++c) {
        auto it = want.find({r, c});
        const std::string where = "R" + std::to_string(r) + "C" + std::to_string(c);
        if (it == want.end()) {
          EXPECT_EQ(sheet->text(r, c), "") << where;
          continue;
        }
        const Cell& cell = it->second;
        ASSERT_EQ(sheet->isNumber(r, c), cell.number) << where;
        if (cell.number) {
          EXPECT_DOUBLE_EQ(sheet->number(r, c), cell.value) << where;
          EXPECT_EQ(sheet->numberFormat(r, c), cell.format) << where;
        } else {
          EXPECT_EQ(sheet->text(r, c), cell.text) << where;
          if (!cell.align.empty()) {
            EXPECT_EQ(sheet->hAlign(r, c), cell.align == "r" ? 4 : 2) << where;
          }
        }
      }
    EXPECT_FALSE(w->SS1()->userInputLocked());
    EXPECT_TRUE(w->menuAction("mnuEdit")->isEnabled());
    EXPECT_FALSE(w->menuAction("mnuTableStop")->isEnabled());
  }
}

// Progress after every written cell, menus and toolbar in their building state meanwhile; a text
// that is no table stays a cell entry; a table without cells builds nothing.
TEST_F(FlimoTest, ProgressMenusAndTextsThatAreNoTables) {
  auto w = open();
  std::vector<std::string> progress;
  bool checkedStates = false;
  QObject::connect(w->Tab1(), &tabctl::Tab::NumberCell, [&] {
    progress.push_back(w->panel(3)->text().toStdString());
    if (checkedStates) return;
    checkedStates = true;
    EXPECT_TRUE(w->menuAction("mnuTableStop")->isEnabled());
    for (const char* off : {"mnuEdit", "mnuRecords", "mnuRecodes", "mnuWeights", "mnuOptions", "mnuFileSave",
                            "mnuFileExit", "mnuTableAssist"})
      EXPECT_FALSE(w->menuAction(off)->isEnabled()) << off;
    EXPECT_TRUE(w->menuAction("mnuFileNew")->isEnabled());
    EXPECT_FALSE(w->Toolbar1()->findChild<QAction*>("save")->isEnabled());
    EXPECT_TRUE(w->Toolbar1()->findChild<QAction*>("print")->isEnabled());
    EXPECT_TRUE(w->SS1()->userInputLocked());
  });
  typeInto(*w, 2, 2, "#+SEX,#+AGE");
  ASSERT_EQ(progress.size(), 12u);
  EXPECT_EQ(progress[0], "00001 of 00012 (8.33%)");
  EXPECT_EQ(progress[11], "00012 of 00012 (100.00%)");
  EXPECT_TRUE(w->Toolbar1()->findChild<QAction*>("save")->isEnabled());

  typeInto(*w, 20, 1, "Total");  // a word, not a table
  EXPECT_EQ(w->SS1()->text(20, 1), "Total");
  EXPECT_EQ(w->SS1()->lastRow(), 20);
  // A key without codes on the row side: no cell, nothing built, no division by a zero count.
  typeInto(*w, 30, 1, "NOCODE,#");
  EXPECT_EQ(w->Tab1()->CellCount(), 0);
  // "Normal cell entry.", which the record status replaces at once when the sheet has the focus.
  const std::string info = w->FieldInfo()->text().toStdString();
  EXPECT_TRUE(info == "Normal cell entry." || (w->SS1()->hasFocus() && info.rfind("Record count: 20.", 0) == 0))
      << info;
  EXPECT_EQ(w->SS1()->text(30, 1), "NOCODE,#");
  EXPECT_EQ(progress.size(), 12u);
}

// A typed text that looks like a table but is none says why in the status line, until the next
// edit; a built table widens the columns of its headings so that they show whole.
TEST_F(FlimoTest, TheStatusLineSaysWhyATextIsNoTableAndABuiltTableShowsItsHeadings) {
  auto w = open();
  typeInto(*w, 2, 2, "#+SEX,#+AGEE");
  EXPECT_EQ(w->panel(4)->text().toStdString(),
            " Not a table: AGEE is neither a field nor a recode of PERSONS (character 12 of \"#+SEX,#+AGEE\").");
  EXPECT_EQ(w->SS1()->text(2, 2), "#+SEX,#+AGEE");

  const std::string recodes = set.dir.file("groups.rcd");
  harness::writeFile(recodes, "#recode GRP \"Groups\"\r\n on AGE\r\n =1 \"Lower secondary education\"\r\n"
                              " , =2|3 \"Upper secondary education\";\r\n");
  ASSERT_TRUE(w->Tab1()->AttachRecodes(recodes, false));
  typeInto(*w, 2, 2, "#+SEX,#+GRP/labels");
  EXPECT_EQ(w->panel(4)->text().toStdString(), " " + w->Tab1()->StatusText());
  worksheet::Worksheet& sheet = *w->SS1();
  int headings = 0;
  for (int r = 3; r <= sheet.lastRow(); ++r)
    for (int c = 1; c <= sheet.lastCol(); ++c) {
      if (sheet.isNumber(r, c) || sheet.text(r, c).empty() || sheet.hAlign(r, c) != 4) continue;
      const int needed = QFontMetrics(worksheet::toQFont(sheet.cellFont(r, c)))
                             .horizontalAdvance(QString::fromStdString(sheet.text(r, c))) + 6;
      EXPECT_GE(sheet.colWidth(c) * 7 / 256 + 5, needed) << sheet.text(r, c);
      headings += sheet.text(r, c).find("secondary") != std::string::npos;
    }
  EXPECT_EQ(headings, 2);
}

// A table the control could not finish says why in the status line, where the weight is
// otherwise shown: here a set file cut while the window has the set open.
TEST_F(FlimoTest, AFileCutUnderTheWindowIsSaidInTheStatusLineAndABox) {
  harness::TempDir dir;
  std::string description = "set CUT label \"Cut\"\ndat D label \"Cut\"\n"
                            "field Z label \"Zip\" start 1 len 3 type 2 key indexed\n";
  for (int code = 100; code < 400; ++code)
    for (int copy = 0; copy < 2; ++copy) description += "record \"" + std::to_string(code) + "\"\n";
  const mkset::Placement paths = mkset::write(mkset::parse(description), dir.str());
  nolk2::Flimo w;
  ASSERT_TRUE(w.load("\"" + paths.setPath + "\",D")) << prompts.lastText();
  w.resize(800, 600);
  w.show();
  std::string aux;
  for (const std::string& name : dir.names())
    if (name.size() > 4 && name.substr(name.size() - 4) == ".AUX") aux = dir.file(name);
  ASSERT_FALSE(aux.empty());
  mkset::truncateAt(aux, mkset::fileSize(aux) / 2);
  typeInto(w, 1, 1, "#+Z");
  const std::string said = "The files of set CUT changed on disk after it was opened: open the set again to count its records.";
  EXPECT_EQ(w.panel(4)->text().toStdString(), " " + said);
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), said);
}

// The set's data file written over while the window is open: the table is refused, and a box and
// the status line say that the set changed on disk and should be opened again.
TEST_F(FlimoTest, ASetChangedOnDiskIsSaidInABox) {
  auto w = open();
  typeInto(*w, 1, 1, "#+SEX");
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
  std::string data;
  for (const std::string& name : set.dir.names())
    if (name.rfind("PERSONS", 0) == 0 && name.find('.') == std::string::npos) data = set.dir.file(name);
  if (data.empty())
    for (const std::string& name : set.dir.names())
      if (name.size() > 4 && (name.substr(name.size() - 4) == ".DAT" || name.substr(name.size() - 4) == ".dat"))
        data = set.dir.file(name);
  ASSERT_FALSE(data.empty());
  std::string text = harness::readFile(data);
  std::reverse(text.begin(), text.end());
  harness::writeFile(data, text);
  typeInto(*w, 10, 1, "#+AGE");
  const std::string said = "The files of set TABS changed on disk after it was opened: open the set again to count its records.";
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), said);
  EXPECT_EQ(w->panel(4)->text().toStdString(), " " + said);
}

// ESC during a build asks; No goes on, Yes stops the table and gives the sheet back, and the
// stopped table says so in the status line and below its cells. ESC while no table is built does
// nothing.
TEST_F(FlimoTest, EscapeAsksBeforeStoppingABuild) {
  auto w = open();
  w->StopTableOnEscape(27);
  EXPECT_TRUE(prompts.prompts.empty());
  for (bool stop : {false, true}) {
    prompts.clear();
    prompts.answer(stop ? prompt::Yes : prompt::No);
    int cells = 0;
    auto connection = QObject::connect(w->Tab1(), &tabctl::Tab::NumberCell, [&] {
      if (++cells == 3) w->StopTableOnEscape(27);
    });
    typeInto(*w, stop ? 40 : 2, 2, "#+SEX,#+AGE");
    QObject::disconnect(connection);
    EXPECT_EQ(prompts.lastText(), "Discontinue table?");
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "ESC has been pressed.");
    EXPECT_EQ(prompts.prompts.back().defaultButton, prompt::Yes);
    EXPECT_EQ(cells, stop ? 3 : 12);
    const std::string stopped = "The table was stopped: 3 of 12 cells were written.";
    EXPECT_EQ(w->panel(4)->text().toStdString(), stop ? " " + stopped : " Unweighted");
    EXPECT_EQ(w->SS1()->text(w->SS1()->lastRow(), 2) == stopped, stop);
    EXPECT_FALSE(w->SS1()->userInputLocked());
    EXPECT_FALSE(w->menuAction("mnuTableStop")->isEnabled());
  }
}

// Esc and Table > Stop at every moment of a build, as the window's messages deliver them: pressed
// as the text is entered (before the control has begun), during the headings, and while the
// records are counted, when no cell comes (with Update worksheet during build off, counting is the
// only time messages run). Each stops the table at once, and says so.
TEST_F(FlimoTest, EscOrTableStopAtAnyMomentStopsTheBuild) {
  auto w = open();
  struct Moment {
    const char* name;
    bool esc;          // else Table > Stop
    bool atStart;      // pressed before the text is entered, else at the first heading
    bool updateDuringBuild;
  } moments[] = {{"Esc as the text is entered", true, true, true},
                 {"Table > Stop as the text is entered", false, true, true},
                 {"Esc during the headings", true, false, true},
                 {"Esc while counting", true, false, false},
                 {"Table > Stop while counting", false, false, false}};
  int row = 2;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    if (w->menuAction("mnuUpdateDuringBuild")->isChecked() != m.updateDuringBuild)
      w->menuAction("mnuUpdateDuringBuild")->trigger();
    prompts.clear();
    prompts.answer(prompt::Yes);  // Table > Stop asks as Esc does
    auto press = [&] {
      if (m.esc) QCoreApplication::postEvent(w->SS1(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
      else QTimer::singleShot(0, w.get(), [&] { w->menuAction("mnuTableStop")->trigger(); });
    };
    int numbers = 0;
    bool pressed = false;
    auto counted = QObject::connect(w->Tab1(), &tabctl::Tab::NumberCell, [&] { ++numbers; });
    auto heading = QObject::connect(w->Tab1(), &tabctl::Tab::TextCell, [&] {
      if (!m.atStart && !pressed) press();
      pressed = true;
    });
    if (m.atStart) press();
    typeInto(*w, row, 2, "#+SEX,#+AGE");
    QObject::disconnect(counted);
    QObject::disconnect(heading);
    // Stopped before its first count, or (asked while that count was under way) just after it.
    EXPECT_LE(numbers, m.atStart ? 0 : 1);
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.prompts[0].text, "Discontinue table?");
    const std::string note = w->panel(4)->text().toStdString();
    EXPECT_EQ(note.rfind(" The table was stopped", 0), 0u) << note;
    EXPECT_FALSE(w->SS1()->userInputLocked());
    EXPECT_FALSE(w->menuAction("mnuTableStop")->isEnabled());
    row += 10;
  }
}

// A table built again from the cell of one stopped before its first cell replaces it: the stop note
// goes from the cell the new table leaves blank, and the stub column is not widened for it.
TEST_F(FlimoTest, ATableBuiltAgainWhereOneWasStoppedKeepsNoStopNote) {
  auto w = open();
  worksheet::Worksheet& sheet = *w->SS1();
  const std::string stopped = "The table was stopped before its first cell was written.";
  prompts.answer(prompt::Yes);
  QCoreApplication::postEvent(&sheet, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  typeInto(*w, 2, 2, "#+SEX,#+AGE");
  ASSERT_EQ(sheet.text(3, 2), stopped);

  prompts.clear();
  typeInto(*w, 2, 2, "#+SEX,#+AGE");
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
  EXPECT_GT(sheet.lastRow(), 4);
  for (int r = 3; r <= sheet.lastRow(); ++r) EXPECT_NE(sheet.text(r, 2), stopped) << r;
  const int needed = QFontMetrics(worksheet::toQFont(sheet.cellFont(3, 2))).horizontalAdvance(QString::fromStdString(stopped));
  EXPECT_LT(sheet.colWidth(2) * 7 / 256 + 5, needed);
}

// Every menu of the window has an access key of its own.
TEST_F(FlimoTest, EveryMenuHasAnAccessKeyOfItsOwn) {
  auto w = open();
  std::map<QString, QString> taken;
  for (QAction* a : w->menuBar()->actions()) {
    const QString key = QKeySequence::mnemonic(a->text()).toString();
    EXPECT_FALSE(key.isEmpty()) << a->text().toStdString();
    EXPECT_TRUE(taken.emplace(key, a->text()).second) << a->text().toStdString() << " and " << taken[key].toStdString();
  }
  EXPECT_EQ(taken.size(), size_t(w->menuBar()->actions().size()));
}

// A set on which a table takes a while: PEOPLE of `records` records, A (10 codes) and B (20 codes)
// keys whose codes keep record maps, W a weight of four decimals and X an amount of two implied
// decimals ("99999999" not stated).
std::string writeLargeSet(const std::string& dir, int32_t records) {
  auto field = [](const char* name, int16_t start, int16_t length, uint8_t type) {
    mkset::Field f;
    f.name = name;
    f.start = start;
    f.length = length;
    f.type = type;
    return f;
  };
  auto key = [&](const char* name, int16_t start) {
    mkset::Field f = field(name, start, 2, 2);
    f.key = f.indexed = f.few = true;
    return f;
  };
  auto weightOf = [](int32_t n) { return 0.5 + double(((uint32_t(n) * 2246822519u) >> 7) % 40001u) / 10000.0; };
  mkset::Set set;
  set.name = "LARGE";
  mkset::Dat d;
  d.name = "PEOPLE";
  d.recordCount = records;
  d.hasWeights = true;
  mkset::Field w = field("W", 5, 6, 3);
  w.weighted = true;
  w.weights.resize(size_t(records));
  for (int32_t n = 1; n <= records; ++n) w.weights[size_t(n - 1)] = weightOf(n);
  mkset::Field x = field("X", 11, 8, 3);
  x.implied = 2;
  x.missing = "99999999";
  d.fields = {key("A", 1), key("B", 3), std::move(w), std::move(x)};
  d.recordMaker = [weightOf](int32_t n) {
    const uint32_t h = uint32_t(n) * 2654435761u;
    char text[40];
    std::snprintf(text, sizeof text, "%2d%2d%6.4f%8u", 1 + int((int64_t(n) * 7919) % 10), 1 + int((h >> 9) % 20),
                  weightOf(n), h % 97 == 0 ? 99999999u : (h >> 5) % 5000000u);
    return std::string(text);
  };
  set.dats.push_back(std::move(d));
  return mkset::write(set, dir).setPath;
}

// Esc and Table > Stop at every moment of weighted tables of counts and of means on a large set:
// as the text is entered (before the control has begun), during the headings, and at several
// moments of the counting and of the reading of a field's numbers. Each ends the build within
// 100 ms of the key's coming in (or of the menu's command), no cell is written after it, and the
// window says the table stopped.
TEST_F(FlimoTest, EscOrTableStopEndsALargeBuildWithin100Milliseconds) {
  harness::TempDir dir;
  const std::string path = writeLargeSet(dir.str(), 1500000);
  auto w = std::make_unique<nolk2::Flimo>();
  ASSERT_TRUE(w->load("\"" + path + "\",PEOPLE")) << prompts.lastText();
  w->resize(800, 600);
  w->show();
  w->Tab1()->setWeight("W");
  enum When { AtStart, AtHeading, AtCounting };
  struct Moment {
    When when;
    int counting;  // AtCounting: the build's Counting event at which the key comes
    bool esc;      // else Table > Stop
    const char* text;
  };
  const char* counts = "#+A*B,#+B";
  const char* means = "#+A*B,#+mean(X)";
  const std::vector<Moment> moments = {
      {AtStart, 0, true, counts},     {AtStart, 0, false, counts},   {AtHeading, 0, true, counts},
      {AtHeading, 0, false, means},   {AtCounting, 1, true, counts}, {AtCounting, 3, true, counts},
      {AtCounting, 2, false, counts}, {AtCounting, 1, true, means},  {AtCounting, 2, true, means},
      {AtCounting, 3, false, means}};
  const char* threadsBefore = std::getenv("NOLK_THREADS");
  const std::string keptThreads = threadsBefore ? threadsBefore : "";
  auto restoreThreads = [&] {
    if (keptThreads.empty()) ::unsetenv("NOLK_THREADS");
    else ::setenv("NOLK_THREADS", keptThreads.c_str(), 1);
  };
  int row = 2;
  for (const Moment& m : moments) {
    const std::string name = std::string(m.esc ? "Esc" : "Table > Stop") +
                             (m.when == AtStart ? " as the text is entered" : m.when == AtHeading ? " at the first heading" : " at counting event " + std::to_string(m.counting)) +
                             " of " + m.text;
    SCOPED_TRACE(name);
    prompts.clear();
    prompts.answer(prompt::Yes);  // Table > Stop asks as Esc does
    using Clock = std::chrono::steady_clock;
    Clock::time_point pressed{};
    bool done = false;
    int counted = 0, numbers = 0, numbersAfter = 0;
    auto press = [&] {
      if (done) return;
      done = true;
      pressed = Clock::now();
      if (m.esc) QCoreApplication::postEvent(w->SS1(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
      else QTimer::singleShot(0, w.get(), [&] { w->menuAction("mnuTableStop")->trigger(); });
    };
    // A quiet fast machine builds these tables in a few of the control's 20 ms polls: at the
    // counting moments the build runs on one thread and the handler holds each earlier event
    // past a poll's time, so that every step of the build is a moment the test can reach.
    if (m.when == AtCounting) ::setenv("NOLK_THREADS", "1", 1);
    auto c1 = QObject::connect(w->Tab1(), &tabctl::Tab::Counting, [&] {
      if (m.when != AtCounting || done) return;
      if (++counted == m.counting) press();
      else std::this_thread::sleep_for(std::chrono::milliseconds(25));
    });
    auto c2 = QObject::connect(w->Tab1(), &tabctl::Tab::TextCell, [&] {
      if (m.when == AtHeading) press();
    });
    auto c3 = QObject::connect(w->Tab1(), &tabctl::Tab::NumberCell, [&] {
      ++numbers;
      if (done && !prompts.prompts.empty()) ++numbersAfter;  // a cell once the stop was answered
    });
    if (m.when == AtStart) press();
    typeInto(*w, row, 2, m.text);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
    restoreThreads();
    ASSERT_TRUE(done) << "the build ended before the moment came";
    RecordProperty(name, std::to_string(ms));
    EXPECT_LE(ms, harness::loadedBound(100.0)) << "from the key to the end of the build";
    EXPECT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.lastText(), "Discontinue table?");
    // The window answers the user in its pump, which a cell's event may run: that cell is written.
    EXPECT_LE(numbersAfter, 1);
    EXPECT_LT(numbers, 200);  // of the table's 200 or 400 cells
    const std::string note = w->panel(4)->text().toStdString();
    EXPECT_EQ(note.rfind(" The table was stopped", 0), 0u) << note;
    EXPECT_FALSE(w->SS1()->userInputLocked());
    EXPECT_FALSE(w->menuAction("mnuTableStop")->isEnabled());
    row += 30;
  }
  // Unstopped, the same tables are whole.
  prompts.clear();
  typeInto(*w, row, 2, means);
  EXPECT_EQ(w->Tab1()->CellsDone(), w->Tab1()->CellCount());
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
}

// A close request during a build stops the build; once the build has returned, the worksheet it
// changed asks "OK to save?" (Cancel keeps the window with what was built) and the window closes.
TEST_F(FlimoTest, ClosingDuringABuildStopsItAndAsksBeforeTheWorksheetGoes) {
  for (int answer : {prompt::Cancel, prompt::No}) {
    SCOPED_TRACE(answer);
    auto w = open();
    prompts.clear();
    prompts.answer(answer);
    int cells = 0;
    QObject::connect(w->Tab1(), &tabctl::Tab::NumberCell, [&] {
      if (++cells == 2) {
        EXPECT_FALSE(w->close());  // refused for now
      }
      EXPECT_TRUE(w->isVisible());
      EXPECT_TRUE(prompts.prompts.empty());  // not while the build runs
    });
    typeInto(*w, 2, 2, "#+SEX,#+AGE");
    EXPECT_EQ(cells, 2);
    EXPECT_FALSE(w->Tab1()->Busy());
    for (int k = 0; k < 5 && prompts.prompts.empty(); ++k) QApplication::processEvents();
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.lastText(), "OK to save?");
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "The worksheet of PERSONS has changed.");
    EXPECT_EQ(w->isVisible(), answer == prompt::Cancel);
    EXPECT_EQ(w->SS1()->text(2, 2), "#+SEX,#+AGE");
  }
}

// The worksheet, changed since it was last saved, asks "OK to save?" (Yes, No, Cancel) before
// File > New, File > Open, closing the window, File > Exit or the recode editor's File > Exit take
// it: Yes saves it first, No lets it go, Cancel keeps it and the program.
TEST_F(FlimoTest, AChangedWorksheetAsksToBeSavedBeforeItGoes) {
  int ended = 0;
  harness::Override<std::function<void()>> end(nolk2::Flimo::endProcess(), [&] { ++ended; });
  const std::string other = set.dir.file("other.vts");
  {
    worksheet::Worksheet sheet;
    sheet.setText("other");
    sheet.write(other, worksheet::kVts);
  }
  struct Way {
    const char* name;
    std::function<void(nolk2::Flimo&)> go;
    bool windowGoes;
    const char* cellAfter;  // A1 of a window that stays after Yes or No
  } ways[] = {
      {"File > New", [](nolk2::Flimo& w) { w.menuAction("mnuFileNew")->trigger(); }, false, ""},
      {"File > Open", [](nolk2::Flimo& w) { w.menuAction("mnuFileOpen")->trigger(); }, false, "other"},
      {"closing", [](nolk2::Flimo& w) { w.close(); }, true, nullptr},
      {"File > Exit", [](nolk2::Flimo& w) { w.menuAction("mnuFileExit")->trigger(); }, true, nullptr},
      {"the editor's File > Exit",
       [this](nolk2::Flimo& w) {
         nolk2::FLRT* editor = w.OpenRecodeEditor(set.dir.file("e.rcd"));
         editor->findChild<QAction*>("mnuFileExit")->trigger();
       },
       true, nullptr},
  };
  for (const Way& way : ways)
    for (int answer : {prompt::Yes, prompt::No, prompt::Cancel}) {
      SCOPED_TRACE(std::string(way.name) + " answered " + std::to_string(answer));
      auto w = open();
      ended = 0;
      const std::string saved = set.dir.file("saved.vts");
      std::filesystem::remove(saved);
      w->SS1()->setText("x");
      prompts.clear();
      prompts.answer(answer);
      if (answer == prompt::Yes)
        forms.expect("WorksheetSave", [&](QDialog& d) {
          harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(saved));
          harness::click(&d, "OK");
        });
      if (answer != prompt::Cancel && std::string(way.name) == "File > Open")
        forms.expect("WorksheetOpen", [&](QDialog& d) {
          harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(other));
          static_cast<nolk2::WorksheetOpen&>(d).FillFormatList(other);
          harness::click(&d, "OpenButton");
        });
      way.go(*w);
      EXPECT_EQ(forms.pending(), 0u);
      ASSERT_EQ(prompts.prompts.size(), 1u);
      EXPECT_EQ(prompts.lastText(), "OK to save?");
      EXPECT_EQ(prompts.prompts[0].buttons, prompt::Buttons::YesNoCancel);
      EXPECT_EQ(std::filesystem::exists(saved), answer == prompt::Yes);
      const bool goes = answer != prompt::Cancel;
      const bool exits = std::string(way.name).find("Exit") != std::string::npos;
      EXPECT_EQ(ended, goes && exits ? 1 : 0);
      if (!goes) {
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->SS1()->text(1, 1), "x");
      } else if (way.windowGoes) {
        EXPECT_TRUE(!w->isVisible() || exits);  // Exit ends the program without closing the window
      } else {
        EXPECT_EQ(w->SS1()->text(1, 1), way.cellAfter);
        EXPECT_FALSE(w->SS1()->isModified());
      }
    }
}

// Table > Assist: the generation dialog's statements, handed on to the advanced assistant with
// Advanced, come back finished and are built at the active cell.
TEST_F(FlimoTest, TableAssistBuildsTheAssistantsExpressionAtTheActiveCell) {
  auto w = open();
  w->SS1()->setActiveCell(3, 3);
  forms.expect("TabGen", [](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Table Assistance");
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
    auto& assist = static_cast<nolk2::TabAssist&>(d);
    EXPECT_EQ(assist.boxText(), "#+SEX,#+AGE");
    harness::click(&d, "StopTemplate");
    harness::click(&d, "Accept");
  });
  w->menuAction("mnuTableAssist")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(nolk2::CurrentTab, w->Tab1());
  EXPECT_EQ(w->SS1()->text(3, 3), "  #+SEX,#+AGE");
  EXPECT_EQ(w->SS1()->text(4, 5), "Total");  // the table's first heading, at the next row
  EXPECT_EQ(w->SS1()->number(6, 5), 20);
}

// Records > Select: the record-expression editor's text becomes the selection; one that selects
// nothing is refused with its message; asking again offers to clear the current one first.
TEST_F(FlimoTest, RecordsSelectTakesTheEditorsExpression) {
  auto w = open();
  auto editorAnswers = [this](const char* text) {
    forms.expect("BldQuery", [text](QDialog& d) {
      harness::child<QPlainTextEdit>(&d, "Text1")->setPlainText(text);
      harness::click(&d, "SelectButton");
    });
  };
  editorAnswers("SEX=2\nand AGE=1");
  w->menuAction("mnuRecordsSelect")->trigger();
  // Line breaks become blanks (the control trims the ends).
  EXPECT_EQ(w->Tab1()->Selection(), "SEX=2  and AGE=1");
  EXPECT_EQ(w->Tab1()->SelectedCount(), 4);
  EXPECT_EQ(w->panel(1)->text().toStdString(), "SEX=2  and AGE=1: 4 records.");
  // Weighted, the records are still counted, and their weights summed beside them.
  w->Tab1()->setWeight("W");
  w->UpdateFound();
  EXPECT_EQ(w->panel(1)->text().toStdString(), "SEX=2  and AGE=1: 4 records, weighted sum 400.");
  w->Tab1()->setWeight("");

  prompts.answer(prompt::Yes);
  editorAnswers("SEX=9");
  w->menuAction("mnuRecordsSelect")->trigger();
  EXPECT_EQ(prompts.prompts.at(0).text,
            "Current selection: SEX=2  and AGE=1 selects 4 records.  Is it OK to clear this subset?");
  EXPECT_EQ(prompts.prompts.at(0).caption.value_or(""), "Records are currently selected in Persons");
  EXPECT_EQ(prompts.lastText(), "No records are selected by '  SEX=9'...expression ignored.");
  EXPECT_EQ(w->Tab1()->Selection(), "");
}

TEST_F(FlimoTest, DefaultMasksOfferTheirOwnValueAndChangeOnlyThemselves) {
  auto w = open();
  prompts.answer(prompt::OK, "#0.00");
  w->DefaultMask(1);
  EXPECT_EQ(prompts.prompts.back().text, "Enter percent cell mask:");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Specifying a default percent mask.");
  EXPECT_EQ(prompts.prompts.back().initial, "##0.0");
  EXPECT_EQ(w->Tab1()->DefaultPercentMask(), "#0.00");
  EXPECT_EQ(w->Tab1()->DefaultCountMask(), "#,##0");
  EXPECT_EQ(w->Tab1()->DefaultRateMask(), "##0.0");
  prompts.answer(prompt::Cancel, "");
  w->DefaultMask(0);
  EXPECT_EQ(w->Tab1()->DefaultCountMask(), "#,##0");
}

// The recode editor: Check syntax on a faulty file beeps, shows where the error is and puts the
// caret there; Attach of a good file says "Success", closes the editor without asking, and the
// owner's fields and recodes then hold the recode. The toolbar follows the editor.
TEST_F(FlimoTest, RecodeEditorChecksAndAttaches) {
  auto w = open();
  const std::string path = set.dir.file("agegrp.rcd");
  harness::writeFile(path, "#recode AGEGRP on AGE =1 \"Child\", =2|3 \"Adult\"\r\n#recode BAD on AGE =1 \"x\" =2;\r\n");
  nolk2::FLRT* editor = w->OpenRecodeEditor(path);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->windowTitle().toStdString(), path);
  EXPECT_FALSE(w->Toolbar1()->findChild<QAction*>("new")->isEnabled());  // editor opening
  EXPECT_TRUE(w->Toolbar1()->findChild<QAction*>("save")->isEnabled());

  // A second editor is refused, naming the open one.
  w->RecodesEdit();
  EXPECT_EQ(prompts.lastText(), path + " is already open!");

  const int beeps = forms::beepCount();
  prompts.clear();
  EXPECT_FALSE(editor->CheckOrAttachRecodes(true));
  EXPECT_EQ(forms::beepCount(), beeps + 1);
  tabctl::Tab* tab = w->Tab1();
  ASSERT_FALSE(tab->RecodeErrorText().empty());
  EXPECT_EQ(prompts.lastText(), "Error: " + tab->RecodeErrorText() + ", " + std::to_string(tab->RecodeErrorColumn()) +
                                    " : " + std::to_string(tab->RecodeErrorLine()));
  EXPECT_EQ(tab->RecodeErrorLine(), 2);
  // The caret stands where the error offset points in the file, line ends counting two bytes.
  const std::string file = harness::readFile(path);
  const QString box = editor->RT1()->toPlainText();
  const int caret = editor->RT1()->textCursor().position();
  EXPECT_EQ(caret + (box.left(caret).count('\n')), tab->RecodeErrorOffset());
  EXPECT_EQ(w->RecodeEditor(), editor);  // the window stays open
  EXPECT_EQ(tab->RecodeDefinitionCount(), 0);

  // Mend the file in the editor and attach it.
  QTextCursor all = editor->RT1()->textCursor();
  all.select(QTextCursor::Document);
  editor->RT1()->setTextCursor(all);
  editor->RT1()->insertPlainText("#recode AGEGRP on AGE =1 \"Child\", =2|3 \"Adult\";\n");
  prompts.clear();
  QPointer<nolk2::FLRT> watch(editor);
  editor->findChild<QAction*>("mnuRecodesAttach")->trigger();
  EXPECT_EQ(prompts.lastText(), "Success");
  EXPECT_EQ(prompts.prompts.size(), 1u);  // no "OK to save?"
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(w->RecodeEditor(), nullptr);
  EXPECT_EQ(w->FieldsAndRecodes().front(), "AGEGRP recode(AGE)");
  // After the editor: only new, open and tips until a build ends.
  for (const char* key : {"new", "open", "tips"}) EXPECT_TRUE(w->Toolbar1()->findChild<QAction*>(key)->isEnabled());
  for (const char* key : {"save", "cut", "print"}) EXPECT_FALSE(w->Toolbar1()->findChild<QAction*>(key)->isEnabled());
}

// A real field in cents: a recode that writes its codes in units with a point is read as it
// stands; Check syntax says what the codes were read as, and Attach (from the editor or from a
// file) goes on only when the user takes them as written.
TEST_F(FlimoTest, RecodeCodesWithAPointOnAFieldInCentsAreExplained) {
  std::string description = tabfix::kDescription;
  description.replace(description.find(" forcedweight"), 13, "");
  const std::string after = "field NOCODE label \"Key without codes\" start 9 len 1 type 2 key\n";
  description.insert(description.find(after) + after.size(),
                     "field INC label \"Income\" start 10 len 6 type 3 implied 2 key indexed fixed\n");
  harness::TempDir dir;
  const std::string setPath = mkset::write(mkset::parse(description), dir.str()).setPath;
  auto w = std::make_unique<nolk2::Flimo>();
  ASSERT_TRUE(w->load("\"" + setPath + "\",PERSONS")) << prompts.lastText();
  const std::string path = dir.file("income.rcd");
  harness::writeFile(path, "#recode INCG on INC <1999.99 \"Under 2,000\";\r\n");
  const std::string advice =
      "INC has 2 implied decimals: a code without a decimal point is read as its records hold it, in units of "
      "0.01; a code with one is read as the amount it states.\n1999.99 is read as 1999.99 (199999 as its records "
      "hold it).";
  nolk2::FLRT* editor = w->OpenRecodeEditor(path);
  ASSERT_NE(editor, nullptr);
  prompts.clear();
  EXPECT_TRUE(editor->CheckOrAttachRecodes(true));
  EXPECT_EQ((std::vector<std::string>{prompts.prompts.at(0).text, prompts.lastText()}),
            (std::vector<std::string>{advice, "Success"}));
  prompts.answer(prompt::No);
  EXPECT_FALSE(editor->CheckOrAttachRecodes(false));
  EXPECT_EQ(prompts.lastText(), advice + "\n\nAttach the recodes as written?");
  EXPECT_EQ(w->RecodeEditor(), editor);
  EXPECT_EQ(w->Tab1()->RecodeDefinitionCount(), 0);
  editor->close();
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(w->RecodeEditor(), nullptr);

  prompts.clear();
  prompts.answer(prompt::OK, path);
  prompts.answer(prompt::Yes);
  w->RecodesAttach();
  EXPECT_EQ(prompts.lastText(), advice + "\n\nAttach the recodes as written?");
  EXPECT_EQ(w->Tab1()->RecodeDefinitionCount(), 1);
  EXPECT_EQ(prompts.pending(), 0u);

  // A selection of INC says in the status panel how its amount was read. INC is a fixed real of
  // six columns: a record's "12000 " is 120000, 1,200.00, so every record with an amount but
  // "00000 " holds 150.00 or more: thirteen.
  w->Tab1()->setSelection("INC>=15000");
  w->UpdateFound();
  EXPECT_EQ(w->panel(1)->text().toStdString(), "INC>=15000 read as INC>=150.00: 13 records.");
}

// A table saved as a worksheet file, the sheet cleared with File > New, and the file read back
// through the open dialog; Recodes > Show without recodes says so, with them lists them.
TEST_F(FlimoTest, WorksheetFilesAndTheRecodeList) {
  auto w = open();
  typeInto(*w, 2, 2, "#+SEX,#+AGE");
  const double total = w->SS1()->number(5, 4);
  ASSERT_EQ(total, 20);
  const std::string path = set.dir.file("table.vts");
  // The worksheet's own save dialog, asked with a title of one blank (it shows its own); cancelling
  // it says nothing.
  prompts.clear();
  forms.expect("WorksheetSave", [](QDialog& d) { harness::click(&d, "Cancel"); });
  w->menuAction("mnuFileSave")->trigger();
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
  forms.expect("WorksheetSave", [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Save As");
    harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(path));
    harness::child<QComboBox>(&d, "FileType")->setCurrentIndex(0);  // Formula One format
    harness::click(&d, "OK");
  });
  w->menuAction("mnuFileSave")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  forms.expect("WorksheetSave", [&](QDialog& d) {
    harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(set.dir.file("no/such/dir/t.vts")));
    harness::click(&d, "OK");
  });
  w->menuAction("mnuFileSave")->trigger();
  EXPECT_EQ(prompts.lastText().rfind("Formula One Error # ", 0), 0u) << prompts.lastText();
  w->menuAction("mnuFileNew")->trigger();
  EXPECT_EQ(w->SS1()->lastRow(), 0);
  EXPECT_EQ(w->SS1()->activeRow(), 1);
  forms.expect("WorksheetOpen", [&](QDialog& d) {
    harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(path));
    static_cast<nolk2::WorksheetOpen&>(d).FillFormatList(path);
    harness::click(&d, "OpenButton");
  });
  w->menuAction("mnuFileOpen")->trigger();
  EXPECT_EQ(w->SS1()->number(5, 4), total);
  EXPECT_EQ(w->SS1()->text(2, 2), "#+SEX,#+AGE");

  prompts.clear();
  w->menuAction("mnuRecodesShow")->trigger();
  EXPECT_EQ(prompts.lastText(), "No recodes are attached to this worksheet.");
  harness::writeFile(set.dir.file("a.rcd"), tabfix::kAgegrp);
  ASSERT_TRUE(w->Tab1()->AttachRecodes(set.dir.file("a.rcd"), false));
  forms.expect("RecodeList", [](QDialog& d) { d.reject(); });
  w->menuAction("mnuRecodesShow")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(nolk2::CurrentTab, w->Tab1());
}

// A sheet whose tables were built with recodes and a weight keeps the recode file and the weight
// with it: read again, the file is attached again and the weight chosen again (asking first when
// other recodes are attached or another weight chosen), and a file that is gone is named with what
// to do.
TEST_F(FlimoTest, AReopenedSheetGetsItsRecodesAndWeightBack) {
  auto w = open();
  const std::string recodes = set.dir.file("agegrp2.rcd"), other = set.dir.file("other.rcd");
  harness::writeFile(recodes, tabfix::kAgegrp);
  harness::writeFile(other, "#recode OLD on AGE =3;\r\n");
  ASSERT_TRUE(w->Tab1()->AttachRecodes(recodes, false));
  w->Tab1()->setWeight("W");
  typeInto(*w, 2, 2, "#+SEX,#+AGEGRP");
  ASSERT_EQ(w->SS1()->text(4, 5), "=1");
  const std::string path = set.dir.file("grouped.vts");
  auto save = [&] {
    forms.expect("WorksheetSave", [&](QDialog& d) {
      harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(path));
      harness::child<QComboBox>(&d, "FileType")->setCurrentIndex(0);
      harness::click(&d, "OK");
    });
    w->menuAction("mnuFileSave")->trigger();
  };
  save();
  auto readBack = [&] {
    forms.expect("WorksheetOpen", [&](QDialog& d) {
      harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(path));
      harness::click(&d, "OpenButton");
    });
    w->menuAction("mnuFileOpen")->trigger();
    ASSERT_EQ(forms.pending(), 0u);
  };

  w->Tab1()->ReleaseRecodes();
  w->Tab1()->setWeight("");
  prompts.clear();
  readBack();
  EXPECT_EQ(w->Tab1()->RecodeFile(), recodes);
  EXPECT_EQ(w->Tab1()->Weight(), "W");
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
  typeInto(*w, 20, 2, "#+SEX,#+AGEGRP");
  EXPECT_EQ(w->SS1()->text(22, 5), "=1");

  // Other recodes attached: asked, and No keeps them (the first No lets the new table go).
  ASSERT_TRUE(w->Tab1()->AttachRecodes(other, false));
  prompts.answer(prompt::No).answer(prompt::No);
  readBack();
  EXPECT_EQ(prompts.lastText(), "The tables of " + path + " were built with the recodes of " + recodes +
                                    ". Attach them in place of " + other + "?");
  EXPECT_EQ(w->Tab1()->RecodeFile(), other);

  w->Tab1()->ReleaseRecodes();
  std::filesystem::remove(recodes);
  prompts.clear();
  readBack();
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), "The tables of " + path + " were built with the recodes of " + recodes +
                                    ", which cannot be attached: Unable to open " + recodes +
                                    "\n\nAttach them with Recodes > Attach to build such tables again.");
  EXPECT_EQ(w->Tab1()->RecodeFile(), "");

  // A sheet whose last table is unweighted leaves the weight chosen as it is.
  harness::writeFile(recodes, tabfix::kAgegrp);
  w->Tab1()->setWeight("");
  typeInto(*w, 40, 2, "#+SEX");
  save();
  w->Tab1()->setWeight("W");
  prompts.clear();
  readBack();
  EXPECT_EQ(w->Tab1()->Weight(), "W");
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
}

// The toolbar's five states, and its buttons while the recode editor is open: new and open only
// move to the editor, the others act in it.
TEST_F(FlimoTest, ToolbarStatesAndButtonsForwardedToTheEditor) {
  auto w = open();
  auto states = [&] {
    std::string on;
    for (const char* key : {"new", "open", "save", "cut", "copy", "paste", "search", "next", "print", "tips"})
      on += w->Toolbar1()->findChild<QAction*>(key)->isEnabled() ? '1' : '0';
    return on;
  };
  struct Row {
    void (nolk2::Flimo::*state)();
    const char* on;
  } rows[] = {
      {&nolk2::Flimo::SetButtonsToWorksheet, "1111111111"},
      {&nolk2::Flimo::SetButtonsToRecodeEditor, "1111111111"},
      {&nolk2::Flimo::SetButtonsToEditorOpening, "0011111111"},
      {&nolk2::Flimo::SetButtonsToEditorClosed, "1100000001"},
      {&nolk2::Flimo::SetButtonsToTabChildWhenTabulating, "1100000011"},
  };
  for (const Row& r : rows) {
    (w.get()->*r.state)();
    EXPECT_EQ(states(), r.on);
  }

  nolk2::FLRT* editor = w->OpenRecodeEditor(set.dir.file("e.rcd"));
  editor->RT1()->setPlainText("#recode A on SEX =1;");
  QTextCursor c = editor->RT1()->textCursor();
  c.setPosition(0);
  c.setPosition(7, QTextCursor::KeepAnchor);
  editor->RT1()->setTextCursor(c);
  w->ToolbarClick("cut");
  EXPECT_EQ(editor->RT1()->toPlainText().toStdString(), " A on SEX =1;");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "#recode");
  w->ToolbarClick("new");  // only the focus moves
  EXPECT_EQ(editor->RT1()->toPlainText().toStdString(), " A on SEX =1;");
  w->ToolbarClick("bogus");
  EXPECT_EQ(prompts.lastText(), "bad selector: bogus");
  // Closing the window closes its editor, which asks about its changed text.
  prompts.answer(prompt::No);
  EXPECT_TRUE(w->close());
  EXPECT_EQ(prompts.lastText(), "OK to save?");
  EXPECT_EQ(w->RecodeEditor(), nullptr);
}

// F1 (and Help > Contents, which is F1) opens the page of the window in use: Flimo's worksheet,
// the recode editor, and the recode assistant by its Help button.
TEST_F(FlimoTest, F1OpensThePageOfTheWindowInUse) {
  auto w = open();
  auto shown = [] {
    for (QWidget* help : QApplication::topLevelWidgets())
      if (help->objectName() == "Help" && help->isVisible())
        return help->findChild<QTextBrowser*>("Page")->toPlainText().section('\n', 0, 0).toStdString();
    return std::string("(no help window)");
  };
  w->activateWindow();
  ASSERT_TRUE(harness::waitUntil([&] { return w->isActiveWindow(); }));
  w->SS1()->setFocus();
  harness::key(w->SS1(), Qt::Key_F1);
  EXPECT_EQ(shown(), "Flimo, the quick tabulation program");
  harness::topLevel("Help")->close();
  w->menuAction("mnuHelpContents")->trigger();
  EXPECT_EQ(shown(), "Flimo, the quick tabulation program");
  // Help > Charting and Help > Worksheet: our own help's pages on charts and on the worksheet.
  QStringList captions;
  for (QAction* a : w->menuAction("mnuHelp")->menu()->actions()) captions << a->text();
  EXPECT_EQ(captions, QStringList({"&Contents", "&Search", "&Charting", "&Worksheet", "", "&About"}));
  w->menuAction("mnuHelpCharting")->trigger();
  EXPECT_EQ(shown(), "Charts of tables");
  w->menuAction("mnuHelpWorksheet")->trigger();
  EXPECT_EQ(shown(), "The worksheet");

  nolk2::FLRT* editor = w->OpenRecodeEditor(set.dir.file("e.rcd"));
  editor->activateWindow();
  ASSERT_TRUE(harness::waitUntil([&] { return editor->isActiveWindow(); }));
  editor->RT1()->setFocus();
  harness::key(editor->RT1(), Qt::Key_F1);
  EXPECT_EQ(shown(), "Flimo's recode editor");
  std::string assistant;
  forms.expect("RecodeAssistance", [&](QDialog& d) {
    harness::click(&d, "Help");
    assistant = shown();
    harness::click(&d, "Cancel");
  });
  editor->findChild<QAction*>("mnuRecodesAssist")->trigger();
  EXPECT_EQ(assistant, "The recode assistant");
  harness::topLevel("Help")->close();
}

TEST_F(FlimoTest, ClosingAChangedEditorAsksToSave) {
  auto w = open();
  const std::string path = set.dir.file("new.rcd");
  nolk2::FLRT* editor = w->OpenRecodeEditor(path);
  editor->RT1()->setPlainText("#recode A on SEX =1;");
  prompts.answer(prompt::Yes);
  editor->close();
  EXPECT_EQ(prompts.lastText(), "OK to save?");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), path + " has changed.");
  EXPECT_EQ(harness::readFile(path), "#recode A on SEX =1;");
}

// Edit > Selection, Col width and Row height hand the selection to the worksheet's own dialogs.
TEST_F(FlimoTest, SelectionCommandsColumnWidthAndRowHeightChangeTheSelectedCellsOnly) {
  auto w = open();
  worksheet::Worksheet* ws = w->SS1();
  const double numbers[] = {30, 10, 20};
  const char* texts[] = {"c", "a", "b"};
  for (int r = 1; r <= 3; ++r) {
    ws->setActiveCell(r, 1);
    ws->setNumber(numbers[r - 1]);
    ws->setActiveCell(r, 2);
    ws->setText(texts[r - 1]);
  }
  ws->setActiveCell(4, 1);
  ws->setNumber(5);
  ws->setSelection(1, 1, 3, 2);

  forms.expect("NumberFormat", [](QDialog& d) {
    harness::child<QComboBox>(&d, "FormatText")->setEditText("#0.00");
    harness::click(&d, "OK");
  });
  w->menuAction("mnuSelectionMask")->trigger();
  forms.expect("Alignment", [](QDialog& d) {
    harness::child<QRadioButton>(&d, "Right")->setChecked(true);
    harness::click(&d, "OK");
  });
  w->menuAction("mnuSelectionAlignment")->trigger();
  prompts.answer(prompt::OK, QFont("DejaVu Serif", 14).toString().toStdString());
  w->menuAction("mnuSelectionFont")->trigger();
  forms.expect("Sort", [](QDialog& d) {
    harness::child<QSpinBox>(&d, "KeyColumn")->setValue(1);
    harness::click(&d, "OK");
  });
  w->menuAction("mnuSelectionSort")->trigger();
  forms.expect("ColumnWidth", [](QDialog& d) {
    harness::child<QSpinBox>(&d, "Width")->setValue(20);
    harness::click(&d, "OK");
  });
  w->menuAction("mnuEditColWidth")->trigger();
  forms.expect("RowHeight", [](QDialog& d) {
    harness::child<QDoubleSpinBox>(&d, "Height")->setValue(30);
    harness::click(&d, "OK");
  });
  w->menuAction("mnuEditRowHeight")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(ws->rowHeight(3), 600);
  EXPECT_EQ(ws->rowHeight(4), worksheet::Worksheet::kDefaultHeight);

  std::vector<std::string> col1, col2;
  for (int r = 1; r <= 4; ++r) {
    col1.push_back(ws->text(r, 1));
    col2.push_back(ws->text(r, 2));
  }
  EXPECT_EQ(col1, (std::vector<std::string>{"10.00", "20.00", "30.00", "5"}));
  EXPECT_EQ(col2, (std::vector<std::string>{"a", "b", "c", ""}));
  EXPECT_EQ(ws->hAlign(2, 2), 4);
  EXPECT_EQ(ws->hAlign(4, 1), 1);
  EXPECT_EQ(ws->cellFont(3, 2).name, "DejaVu Serif");
  EXPECT_EQ(ws->cellFont(3, 2).twips, 280);
  EXPECT_EQ(ws->cellFont(4, 1).name, "Arial");
  EXPECT_EQ(ws->colWidth(1), 20 * 256);
  EXPECT_EQ(ws->colWidth(2), 20 * 256);
  EXPECT_EQ(ws->colWidth(3), worksheet::Worksheet::kDefaultWidth);
}

// Search and Search next (menu and toolbar) both open the find dialog, preset with the last text;
// Replace changes every text cell; Go to moves the active cell; the names dialog defines names.
TEST_F(FlimoTest, SearchReplaceGoToAndNamesWorkOnTheWorksheet) {
  auto w = open();
  worksheet::Worksheet* ws = w->SS1();
  struct Cell {
    int row, col;
    const char* text;
  } cells[] = {{1, 1, "apple"}, {2, 3, "Pineapple"}, {3, 2, "pear"}};
  for (const Cell& c : cells) {
    ws->setActiveCell(c.row, c.col);
    ws->setText(c.text);
  }
  ws->setActiveCell(1, 1);
  std::vector<std::string> offered;
  auto find = [&](const char* what) {
    forms.expect("FindCell", [&offered, what](QDialog& d) {
      auto* text = harness::child<QLineEdit>(&d, "FindWhat");
      offered.push_back(text->text().toStdString());
      text->setText(what);
      harness::click(&d, "OK");
    });
  };
  find("APPLE");
  w->ToolbarClick("search");
  EXPECT_EQ(std::make_pair(ws->activeRow(), ws->activeCol()), std::make_pair(2, 3));
  find("APPLE");
  w->ToolbarClick("next");
  EXPECT_EQ(std::make_pair(ws->activeRow(), ws->activeCol()), std::make_pair(1, 1));
  find("pea");
  w->menuAction("mnuEditSearchNext")->trigger();
  EXPECT_EQ(std::make_pair(ws->activeRow(), ws->activeCol()), std::make_pair(3, 2));
  EXPECT_EQ(offered, (std::vector<std::string>{"", "APPLE", "APPLE"}));
  EXPECT_EQ(w->menuAction("mnuEditSearch")->shortcut(), QKeySequence("Ctrl+F"));
  EXPECT_EQ(w->menuAction("mnuEditSearchNext")->shortcut(), QKeySequence("Ctrl+N"));
  EXPECT_EQ(w->menuAction("mnuEditReplace")->shortcut(), QKeySequence("Ctrl+H"));

  forms.expect("ReplaceCell", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "FindWhat")->setText("apple");
    harness::child<QLineEdit>(&d, "ReplaceWith")->setText("plum");
    harness::click(&d, "OK");
  });
  w->menuAction("mnuEditReplace")->trigger();
  EXPECT_EQ(ws->text(1, 1), "plum");
  EXPECT_EQ(ws->text(2, 3), "Pineplum");
  EXPECT_EQ(ws->text(3, 2), "pear");

  forms.expect("GoTo", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "Reference")->setText("C7");
    harness::click(&d, "OK");
  });
  w->menuAction("mnuEditGoTo")->trigger();
  EXPECT_EQ(std::make_pair(ws->activeRow(), ws->activeCol()), std::make_pair(7, 3));

  forms.expect("DefinedNames", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "Name")->setText("Fruit");
    harness::child<QLineEdit>(&d, "Reference")->setText("A1:C3");
    harness::click(&d, "Define");
    harness::click(&d, "OK");
  });
  w->menuAction("mnuEditNames")->trigger();
  ASSERT_EQ(ws->definedNames().size(), 1u);
  EXPECT_EQ(ws->definedNames()[0].name, "Fruit");
  EXPECT_EQ(ws->definedNames()[0].r2, 2);
  EXPECT_EQ(forms.pending(), 0u);
}

// In a window too small for the table, the cell the table ended at is in view, and so is the active
// cell after Ctrl+End, the arrow keys and Edit > Go to; the status line names the cell shown.
TEST_F(FlimoTest, TheActiveCellStaysInViewAfterATableAndEveryMove) {
  auto w = open();
  w->resize(500, 240);
  worksheet::Worksheet* ws = w->SS1();
  auto shown = [ws](const char* where) {
    const QRect cell = ws->cellRect(ws->activeRow(), ws->activeCol());
    EXPECT_TRUE(!cell.isNull() && ws->viewport()->rect().contains(cell))
        << where << ": " << ws->selectionText().toStdString() << " first row shown " << ws->verticalScrollBar()->value() + 1;
  };
  typeInto(*w, 2, 2, "#+SEX,#+%+AGE*(#+%)");
  ASSERT_TRUE(ws->cellRect(ws->lastRow(), 1).isNull() || ws->verticalScrollBar()->value() > 0)  // more rows than shown
      << ws->viewport()->height();
  EXPECT_GE(ws->activeRow(), ws->lastRow());  // where the table ended
  shown("after the table");
  ws->goHome();
  harness::key(ws, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(ws->activeRow(), ws->lastRow());
  shown("Ctrl+End");
  forms.expect("GoTo", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "Reference")->setText("B7540");
    harness::click(&d, "OK");
  });
  w->menuAction("mnuEditGoTo")->trigger();
  shown("Go to");
  EXPECT_EQ(w->panel(3)->text().toStdString(), "B7540");
  for (int i = 0; i < 40; ++i) harness::key(ws, Qt::Key_Up);
  shown("Up");
  EXPECT_EQ(w->panel(3)->text().toStdString(), "B7500");
  EXPECT_EQ(forms.pending(), 0u);
}

// Options > Default font changes the cells in the default font and leaves a font set on purpose;
// File > Print setup and Page setup set up the program's printer.
TEST_F(FlimoTest, DefaultFontPrintAndPageSetup) {
  auto w = open();
  worksheet::Worksheet* ws = w->SS1();
  ws->setActiveCell(1, 1);
  ws->setText("plain");
  ws->setActiveCell(2, 1);
  ws->setNumberFormat("#0.00");
  ws->setNumber(1);
  ws->setActiveCell(3, 1);
  xls::Font courier;
  courier.name = "Courier New";
  ws->setCellFont(courier);
  ws->setText("own font");

  prompts.answer(prompt::OK, QFont("DejaVu Serif", 12).toString().toStdString());
  w->menuAction("mnuDefaultFont")->trigger();
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.prompts[0].kind, prompt::Kind::Font);
  EXPECT_TRUE(QString::fromStdString(prompts.prompts[0].initial).startsWith("Arial,"));
  for (int r : {1, 2, 9}) EXPECT_EQ(ws->cellFont(r, 1).name, "DejaVu Serif") << r;
  EXPECT_EQ(ws->cellFont(2, 1).twips, 240);
  EXPECT_EQ(ws->cellFont(3, 1).name, "Courier New");
  prompts.answer(prompt::Cancel);
  w->menuAction("mnuDefaultFont")->trigger();
  EXPECT_EQ(ws->defaultFont().name, "DejaVu Serif");

  prompts.clear();
  prompts.answer(prompt::Cancel);
  w->menuAction("mnuFilePrintSetup")->trigger();
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.prompts[0].kind, prompt::Kind::Printer);

  const QPageLayout before = forms::printer().pageLayout();
  forms.expect("PageSetup", [](QDialog& d) {
    harness::child<QRadioButton>(&d, "Landscape")->setChecked(true);
    harness::child<QDoubleSpinBox>(&d, "LeftMargin")->setValue(1.5);
    harness::click(&d, "OK");
  });
  w->menuAction("mnuFilePageSetup")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(forms::printer().pageLayout().orientation(), QPageLayout::Landscape);
  EXPECT_EQ(forms::printer().pageLayout().margins(QPageLayout::Inch).left(), 1.5);
  forms::printer().setPageLayout(before);
}

// Each toolbar button shows a picture of its own, not its word. With tips on the buttons, the
// status panels and the field information say what they are; with tips off the panels say
// nothing, and a button only its word.
TEST_F(FlimoTest, ToolbarPicturesAndTheTipsOfButtonsAndPanels) {
  auto w = open();
  struct Row {
    const char *key, *word, *tip;
  } rows[] = {
      {"new", "New", "Create a new text file."},
      {"open", "Open", "Open a set, a text file, or data base table."},
      {"save", "Save", "Save current object."},
      {"print", "Print", "Print object in current window."},
      {"cut", "Cut", "Cut current selection to the ClipBoard."},
      {"copy", "Copy", "Copy current selection to the ClipBoard."},
      {"paste", "Paste", "Paste ClipBoard into current window object."},
      {"search", "Search", "Search object in current window."},
      {"next", "Next", "Search for next match."},
      {"tips", "Tips", "Turn off tips."},
  };
  const char* panelTips[] = {"Search results.", "Top position.", "Selection.", "Label."};
  const QImage plain = nolk2::ToolPicture(QString()).pixmap(16, 16).toImage();
  std::vector<QImage> seen;
  for (const Row& r : rows) {
    QAction* a = w->Toolbar1()->findChild<QAction*>(r.key);
    ASSERT_NE(a, nullptr) << r.key;
    auto* button = qobject_cast<QToolButton*>(w->Toolbar1()->widgetForAction(a));
    ASSERT_NE(button, nullptr) << r.key;
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << r.key;
    const QImage picture = a->icon().pixmap(16, 16).toImage();
    EXPECT_NE(picture, plain) << r.key << " has no picture of its own";
    for (const QImage& other : seen) EXPECT_NE(picture, other) << r.key;
    seen.push_back(picture);
    EXPECT_EQ(a->toolTip().toStdString(), r.tip);
  }
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(w->panel(i)->toolTip().toStdString(), panelTips[i - 1]);
  EXPECT_EQ(w->FieldInfo()->toolTip().toStdString(), "Field information.");
  if (const char* dir = std::getenv("NOLK_SHOTS")) w->Toolbar1()->grab().save(QString::fromUtf8(dir) + "/flimo-toolbar.png");

  w->Toolbar1()->findChild<QAction*>("tips")->trigger();
  for (const Row& r : rows)
    EXPECT_EQ(w->Toolbar1()->findChild<QAction*>(r.key)->toolTip().toStdString(),
              r.key == std::string("tips") ? "Turn on tips." : r.word);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(w->panel(i)->toolTip().toStdString(), "");
  EXPECT_EQ(w->FieldInfo()->toolTip().toStdString(), "");
}

// The recode editor's Edit > Delete shows Del and does nothing itself: the key still deletes in the
// text. Its Options menu is hidden, with Font and nothing behind it.
TEST_F(FlimoTest, RecodeEditorDeleteLeavesTheKeyToTheTextAndOptionsStayHidden) {
  auto w = open();
  nolk2::FLRT* editor = w->OpenRecodeEditor(set.dir.file("d.rcd"));
  ASSERT_NE(editor, nullptr);
  editor->activateWindow();
  ASSERT_TRUE(harness::waitUntil([&] { return editor->isActiveWindow(); }));
  auto* del = editor->findChild<QAction*>("mnuEditDelete");
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->text().toStdString(), "&Delete");
  EXPECT_EQ(del->shortcut(), QKeySequence(Qt::Key_Delete));
  QMenu* edit = qobject_cast<QMenu*>(editor->findChild<QAction*>("mnuEditPaste")->parent());
  ASSERT_NE(edit, nullptr);
  const QList<QAction*> items = edit->actions();
  EXPECT_EQ(items.indexOf(del), items.indexOf(editor->findChild<QAction*>("mnuEditPaste")) + 1);

  editor->RT1()->setPlainText("#recode A on SEX =1;");
  editor->RT1()->setFocus();
  QTextCursor c = editor->RT1()->textCursor();
  c.setPosition(0);
  c.setPosition(8, QTextCursor::KeepAnchor);
  editor->RT1()->setTextCursor(c);
  del->trigger();
  EXPECT_EQ(editor->RT1()->toPlainText().toStdString(), "#recode A on SEX =1;");
  harness::key(editor->RT1(), Qt::Key_Delete);
  EXPECT_EQ(editor->RT1()->toPlainText().toStdString(), "A on SEX =1;");

  QAction* options = editor->findChild<QAction*>("mnuOptions");
  ASSERT_NE(options, nullptr);
  EXPECT_FALSE(options->isVisible());
  ASSERT_NE(options->menu(), nullptr);
  ASSERT_EQ(options->menu()->actions().size(), 1);
  EXPECT_EQ(options->menu()->actions()[0]->text().toStdString(), "&Font");
  options->menu()->actions()[0]->trigger();
  EXPECT_TRUE(prompts.prompts.empty());
  EXPECT_TRUE(forms.shown.empty());
  EXPECT_EQ(editor->RT1()->toPlainText().toStdString(), "A on SEX =1;");
  prompts.answer(prompt::No);  // the changed text is not kept
  editor->close();
}

}  // namespace
