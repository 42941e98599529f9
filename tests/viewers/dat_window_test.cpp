// Dat windows on a set written by mkset, opened from the set window: captions, record search through
// the record-expression editor, hit walking, key-field double click, code queries through the code
// selection dialog, Go to record, and the exact status panel and FieldInfo texts.
#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include "DatChild.h"
#include "DatCtrl.h"
#include "Usage.h"
#include "assistants.h"
#include "fixture.h"

namespace {

using DatWindow = viewfix::SetFrame;

// The code dialog's answer: the rows at these positions Ctrl-clicked, then "&Select".
harness::ScriptedForms::Step pick(std::vector<int> rows) {
  return [rows](QDialog& d) {
    auto* tree = harness::child<QTreeWidget>(&d, "CodeList");
    for (int row : rows)
      QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                        tree->visualItemRect(tree->topLevelItem(row)).center());
    harness::click(&d, "SelectButton");
  };
}

TEST_F(DatWindow, OpensFromTheSetWindowWithNumberedCaptions) {
  nolk2::WindowCounter = 3;
  EXPECT_EQ(nolk2::DatSupport::OpenDatChild("", setWindow, "", ""), nullptr);
  EXPECT_EQ(nolk2::WindowCounter, 3);
  // Through the program's opener, as the set window's outline opens it.
  auto* a = qobject_cast<nolk2::DatChild*>(nolk2::OpenDatChild("PERSON", setWindow, "", ""));
  auto* b = qobject_cast<nolk2::DatChild*>(nolk2::OpenDatChild("PERSON", setWindow, "", ""));
  ASSERT_TRUE(a && b);
  const std::string set = setWindow->windowTitle().toStdString();
  EXPECT_EQ(a->windowTitle().toStdString(), "PERSON, Browsing, " + set + " (3)");
  EXPECT_EQ(b->windowTitle().toStdString(), "PERSON, Browsing, " + set + " (4)");
  EXPECT_EQ(setWindow->DatChildren.size(), 2u);
  EXPECT_EQ(a->SetUsage(), setWindow->Usage());
  EXPECT_NE(a->DatUsage(), 0);
  EXPECT_EQ(a->Dat1()->Count(), 12);
  // A second SetUsage is refused.
  a->setSetUsage(99);
  EXPECT_EQ(prompts.lastText(), "SetUsage for DatChild already set.");
  EXPECT_EQ(a->SetUsage(), setWindow->Usage());
  // Closing the set closes its dat windows, and their grids let go of their dats before the set
  // is closed (the windows themselves are deleted later).
  auto* doc = qobject_cast<nolk2::LVWChild*>(nolk2::OpenLVWChild("GUIDE.TXT", setWindow, ""));
  ASSERT_NE(doc, nullptr);
  const int datUsage = a->DatUsage(), docUsage = doc->Lvw1()->DocUsage();
  ASSERT_NE(automation::handleOf(datUsage, automation::HandleKind::Dat), nullptr);
  ASSERT_NE(automation::handleOf(docUsage, automation::HandleKind::Document), nullptr);
  setWindow->setExiting(true);
  EXPECT_TRUE(setWindow->unloadForm());
  EXPECT_TRUE(a->isUnloaded() && b->isUnloaded() && doc->isUnloaded());
  EXPECT_EQ(automation::handleOf(datUsage, automation::HandleKind::Dat), nullptr);
  EXPECT_EQ(automation::handleOf(docUsage, automation::HandleKind::Document), nullptr);
}

// Ctrl+V is paste wherever else a user presses it: in a dat window it arranges nothing (Window >
// Tile vertically stays in the menu).
TEST_F(DatWindow, CtrlVDoesNotTileTheWindows) {
  nolk2::DatChild* w = openDat();
  bool tile = false;
  for (QAction* a : w->findChildren<QAction*>()) {
    EXPECT_NE(a->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V)) << a->objectName().toStdString();
    tile = tile || a->objectName() == QLatin1String("mnuTileVertically");
  }
  EXPECT_TRUE(tile);
}

TEST_F(DatWindow, RecordSearchAndHitWalkingGiveTheExactPanels) {
  nolk2::DatChild* w = openDat();
  search(w, "INCOME=2");
  EXPECT_EQ(w->Dat1()->Rn(), 1);  // a hit on record 1 puts record 1 on top
  EXPECT_EQ(w->Dat1()->FieldRn(), 1);
  // The one-line passes put blanks before the text (the not-found message trims them).
  EXPECT_EQ(panel(1), "    INCOME=2:1 of 3");
  w->Dat1()->setFieldName("INCOME");
  EXPECT_EQ(fieldInfo(), "Income group; INCOME=2; High income; (line:1, col:3)");

  struct Step {
    const char* move;
    int top, record;
    const char* panel1;
  } steps[] = {
      {"Next", 4, 5, "    INCOME=2:2 of 3"},  // any other hit shows one record above it
      {"Next", 11, 12, "    INCOME=2:3 of 3"},
      {"Next", 12, 12, "After last."},  // the grid goes to its bottom
      {"First", 1, 1, "    INCOME=2:1 of 3"},
      {"Prev", 1, 1, "Before first."},
      {"Last", 11, 12, "    INCOME=2:3 of 3"},
      {"Prev", 4, 5, "    INCOME=2:2 of 3"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.move);
    const std::string m = s.move;
    if (m == "Next") w->SearchNext();
    else if (m == "Prev") w->SearchPrev();
    else if (m == "First") w->SearchFirst();
    else w->SearchLast();
    EXPECT_EQ(w->Dat1()->Rn(), s.top);
    EXPECT_EQ(w->Dat1()->FieldRn(), s.record);
    EXPECT_EQ(panel(1), s.panel1);
    EXPECT_EQ(panel(2), "line:" + std::to_string(s.record) + " of 12, col:1 ");
  }
  // The position and the field panel name the same record: the cursor's, not the top row's.
  EXPECT_EQ(panel(2), "line:5 of 12, col:1 ");
  EXPECT_EQ(fieldInfo(), "Income group; INCOME=2; High income; (line:5, col:3)");
  // A click two rows below the top (record 4) moves the cursor to record 6: both follow it.
  w->Dat1()->grab();  // painted once, so the grid takes clicks
  QTest::mouseClick(w->Dat1()->viewport(), Qt::LeftButton, {}, QPoint(2, w->Dat1()->rowHeight() * 2 + 1));
  EXPECT_EQ(w->Dat1()->FieldRn(), 6);
  EXPECT_EQ(panel(2), "line:6 of 12, col:1 ");
  EXPECT_NE(fieldInfo().find("(line:6, col:1)"), std::string::npos) << fieldInfo();
  // A selection is told in the same form, a range as first-last.
  w->Dat1()->setSelTop(3);
  w->Dat1()->setSelBottom(3);
  w->Dat1()->setSelLeft(21);
  w->Dat1()->setSelRight(21);
  EXPECT_EQ(panel(3), "line:3, col:21");
  w->Dat1()->setSelBottom(5);
  w->Dat1()->setSelRight(25);
  EXPECT_EQ(panel(3), "line:3-5, col:21-25");
  w->Dat1()->setFocus();
  w->Dat1()->clearFocus();
  w->Dat1()->setFocus();
  EXPECT_EQ(panel(4), "Persons of the sample ");

  // A search without hits: the message, and the panel names the text with ":None".
  prompts.clear();
  search(w, "AGE=99", "    INCOME=2");
  EXPECT_EQ(prompts.lastText(), "\"AGE=99\" found no records.");
  EXPECT_EQ(panel(1), "    AGE=99:None");
  // With no selection held, Next clears the panel.
  w->SearchNext();
  EXPECT_EQ(panel(1), "");
}

// The status panels take the width of their texts: at 1024 pixels and more the search panel shows
// its whole text; narrower, the expression loses its middle and the hit count stays whole.
TEST_F(DatWindow, TheSearchPanelShowsItsHitCountWholeAtEveryWidth) {
  nolk2::DatChild* w = openDat();
  const std::string expression = "INCOME=2 and INCOME=2 and INCOME=2 and INCOME=2 and INCOME=2 and INCOME=2 and INCOME=2";
  search(w, expression);
  const QString whole = QString::fromStdString(panel(1));
  ASSERT_TRUE(whole.endsWith(":1 of 3")) << whole.toStdString() << " / " << prompts.lastText();
  auto* shown = dynamic_cast<forms::StatusPanel*>(frame->panel(1));
  ASSERT_NE(shown, nullptr);
  struct Width {
    int width;
    bool whole;
  } widths[] = {{1280, true}, {1024, true}, {640, false}, {400, false}};
  for (const Width& c : widths) {
    SCOPED_TRACE(c.width);
    frame->resize(c.width, 768);
    QApplication::processEvents();
    const QString text = shown->shownText();
    EXPECT_TRUE(text.endsWith(":1 of 3")) << text.toStdString();
    if (c.whole) {
      EXPECT_EQ(text, whole);
    } else {
      EXPECT_TRUE(text.trimmed().startsWith("INCOME")) << text.toStdString();
      EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
    }
    // Every panel lies inside the window.
    for (int i = 1; i <= 4; ++i) {
      const QRect r(frame->panel(i)->mapTo(frame.get(), QPoint(0, 0)), frame->panel(i)->size());
      EXPECT_LE(r.right(), frame->width()) << i;
    }
  }
}

// What a record search tells the user: an expression that could not run says, in one box, that it
// was not searched and why (the fields the dat lacks, or the engine's error and where), and the
// search before it stays with its count; one that ran says how many.
TEST_F(DatWindow, RecordSearchMessagesSayWhetherAnythingWasSearched) {
  nolk2::DatChild* w = openDat();
  struct Case {
    const char* expression;
    std::vector<std::string> messages;
    const char* panel1;
  } cases[] = {
      {"REGON=5", {"\"REGON=5\" was not searched: REGON is not a field of PERSON."}, ""},
      {"REGON=5 and AGE=25 and ZONE:1 to 3",
       {"\"REGON=5 and AGE=25 and ZONE:1 to 3\" was not searched: REGON, ZONE are not fields of PERSON."}, ""},
      {"NOTE=abc", {"\"NOTE=abc\" was not searched: NOTE is not key, after \"NOTE=\"."}, ""},
      {"AGE=99", {"\"AGE=99\" found no records."}, "AGE=99:None"},
      {"INCOME=2", {}, "INCOME=2:1 of 3"},
      // A name run into a code is no field: the code too wide for its field is the cause, and the
      // count before stays.
      {"AGE=25 and INCOME:1 to 2FOO=1",
       {"\"AGE=25 and INCOME:1 to 2FOO=1\" was not searched: string expression wider than field length(1)."},
       "INCOME=2:1 of 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    prompts.clear();
    search(w, c.expression, w->Dat1()->QueryString());
    std::vector<std::string> texts;
    for (const prompt::Prompt& p : prompts.prompts) texts.push_back(p.text);
    EXPECT_EQ(texts, c.messages);
    EXPECT_EQ(QString::fromStdString(panel(1)).trimmed().toStdString(), c.panel1);
  }
}

TEST_F(DatWindow, DoubleClickSelectsRecordsByTheKeyFieldUnderTheCursor) {
  nolk2::DatChild* w = openDat();
  w->Dat1()->setFieldRn(8);
  w->Dat1()->setFieldName("INCOME");
  search(w, "INCOME=1", "");
  prompts.clear();
  harness::ScriptedForms forms;
  forms.expect("BldQuery", [](QDialog& d) {
    EXPECT_EQ(harness::child<QPlainTextEdit>(&d, "Text1")->toPlainText().toStdString(), "INCOME=1");
    harness::click(&d, "SelectButton");
  });
  emit w->Dat1()->DblClick();
  EXPECT_TRUE(prompts.prompts.empty());
  EXPECT_EQ(panel(1), "    INCOME=1:1 of 9");

  // A field that is not key: the message, then the editor with nothing in it.
  w->Dat1()->setFieldName("NOTE");
  forms.expect("BldQuery", [](QDialog& d) {
    EXPECT_EQ(harness::child<QPlainTextEdit>(&d, "Text1")->toPlainText().toStdString(), "");
    harness::click(&d, "Cancel");
  });
  emit w->Dat1()->DblClick();
  EXPECT_EQ(prompts.lastText(), "NOTE is not a key field.");
  EXPECT_EQ(forms.pending(), 0u);
}

TEST_F(DatWindow, CodeQueriesSelectByTheCodesOfMatchingLabels) {
  nolk2::DatChild* w = openDat();
  harness::ScriptedForms forms;
  // Codes 1 and 2 ("Low income", "High income") of the three labels holding "income".
  forms.expect("SelCodesCLS", pick({0, 1}));
  EXPECT_EQ(w->BuildCodeQuery("INCOME", "income"), "INCOME=1|2");
  forms.expect("SelCodesCLS", [](QDialog& d) { harness::click(&d, "Cancel"); });
  EXPECT_EQ(w->BuildCodeQuery("INCOME", "income"), "");
  prompts.clear();
  EXPECT_EQ(w->BuildCodeQuery("NOSUCH", "income"), "");
  EXPECT_EQ(prompts.lastText(), "Field not valid.");

  forms.expect("SelCodesCLS", pick({0}));
  w->SelectRecordsByCodes("INCOME", "low");
  EXPECT_EQ(panel(1), "INCOME=1:1 of 9");
  EXPECT_EQ(w->Dat1()->FieldRn(), 2);

  // A labelled code that no record holds.
  prompts.clear();
  forms.expect("SelCodesCLS", pick({0}));
  w->SelectRecordsByCodes("INCOME", "no income");
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(),
            "INCOME=3 found no records.  This situation occurs when code labels (containing, in this case, \"no "
            "income\") have been stored in a set and the specific found code is not present in the data.  Note that "
            "this field may not contain the only code with \"no income\" in the label.");
  EXPECT_EQ(prompts.prompts[0].caption.value_or(""), "Searching for INCOME=3");
  EXPECT_EQ(panel(1), "INCOME=3:None");
  EXPECT_EQ(forms.pending(), 0u);
}

TEST_F(DatWindow, GoToRecordAsksAgainUntilTheNumberFits) {
  nolk2::DatChild* w = openDat();
  // Each answer, and the message it gives ("" for none).
  using Answer = std::pair<std::optional<std::string>, std::string>;
  struct Case {
    std::vector<Answer> answers;
    int top;
  } cases[] = {
      {{{"7", ""}}, 7},
      {{{"13", "Number must be less than or equal to 12."}, {"12", ""}}, 12},
      {{{"0", "Bad record number"}, {"-1", "Bad record number"}, {"x1", "Bad record number"}, {"3", ""}}, 3},
      {{{"", ""}}, 3},
      {{{std::nullopt, ""}}, 3},
  };
  for (const Case& c : cases) {
    prompts.clear();
    std::vector<std::string> expected;
    for (const auto& [a, message] : c.answers) {
      prompts.answer(a ? prompt::OK : prompt::Cancel, a.value_or(""));
      if (!message.empty()) prompts.answer(prompt::OK), expected.push_back(message);
    }
    w->GoToRecord();
    std::vector<std::string> messages;
    for (const prompt::Prompt& p : prompts.prompts) {
      if (p.kind == prompt::Kind::Message) messages.push_back(p.text);
      else EXPECT_EQ(p.text, "Enter record number:");
    }
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(w->Dat1()->Rn(), c.top);
    EXPECT_EQ(prompts.pending(), 0u);
  }
  EXPECT_EQ(prompts.prompts.front().caption.value_or(""), "Go to record");
  EXPECT_EQ(prompts.prompts.front().initial, "3");
}

TEST_F(DatWindow, KeysMoveTheFieldCursorAndTheStatusFollows) {
  nolk2::DatChild* w = openDat();
  w->keyDown(40, 0);  // Down: next record, same field
  w->keyDown(39, 0);  // Right: next field
  EXPECT_EQ(w->Dat1()->FieldRn(), 2);
  EXPECT_EQ(fieldInfo(), "Income group; INCOME=1; Low income; (line:2, col:3)");
  w->keyDown(35, 2);  // Ctrl+End: the last record
  EXPECT_EQ(w->Dat1()->FieldRn(), 12);
  w->keyDown(9, 1);  // Shift+Tab: the field before
  EXPECT_EQ(w->Dat1()->FieldName(), "AGE");
}

}  // namespace

namespace {

// A menu command whose step fails shows the error's message; the window and the program go on.
TEST_F(DatWindow, AFailingMenuCommandShowsItsMessageAndTheWindowGoesOn) {
  nolk2::DatChild* w = openDat();
  nolk::setAssistants({});  // the record-expression editor is missing
  prompts.clear();
  w->findChild<QAction*>("mnuSearchData")->trigger();
  nolk::installAssistants();
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), "BuildQuery");
  EXPECT_FALSE(w->isUnloaded());
  search(w, "INCOME=2");
  EXPECT_EQ(panel(1), "    INCOME=2:1 of 3");
}

}  // namespace

namespace {

// The opener's follow-up: a field-label hit moves the field cursor to the field; a code-label hit
// asks, then selects the records by the codes the user picks; a cancelled hit list with words
// leads to the scope dialog.
TEST_F(DatWindow, OpenedForLabelHitsItMovesToTheFieldAndSelectsRecords) {
  harness::ScriptedForms forms;
  forms.expect("FlbSrch", [](QDialog& d) {
    auto* list = harness::child<QListWidget>(&d, "List1");
    ASSERT_GE(list->count(), 1);
    list->setCurrentRow(0, QItemSelectionModel::Select);
    harness::click(&d, "SelectButton");
  });
  auto* a = qobject_cast<nolk2::DatChild*>(nolk2::OpenDatChild("PERSON", setWindow, "income group", ""));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Dat1()->FieldName(), "INCOME");
  EXPECT_EQ(forms.pending(), 0u);

  prompts.clear();
  prompts.answer(prompt::Yes);
  forms.expect("SelFldsCLS", [](QDialog& d) {
    auto* list = harness::child<QListWidget>(&d, "List1");
    ASSERT_EQ(list->count(), 1);
    list->setCurrentRow(0);
    harness::click(&d, "SelectButton");
  });
  forms.expect("SelCodesCLS", [](QDialog& d) {
    auto* tree = harness::child<QTreeWidget>(&d, "CodeList");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      tree->visualItemRect(tree->topLevelItem(0)).center());
    harness::click(&d, "SelectButton");
  });
  auto* b = qobject_cast<nolk2::DatChild*>(nolk2::OpenDatChild("PERSON", setWindow, "", "high"));
  ASSERT_NE(b, nullptr);
  ASSERT_FALSE(prompts.prompts.empty());
  EXPECT_EQ(prompts.prompts[0].text, "Move to field and select records where 'high' is in a code label?");
  EXPECT_EQ(prompts.prompts[0].caption.value_or(""), "Move and select?");
  EXPECT_EQ(b->Dat1()->FieldName(), "INCOME");
  EXPECT_EQ(b->Dat1()->QueryString(), "INCOME=2");
  EXPECT_EQ(b->Dat1()->FieldRn(), 1);
  EXPECT_EQ(forms.pending(), 0u);

  // Search > Field labels, the hit list cancelled with words in hand: the scope dialog, cancelled.
  prompts.clear();
  prompts.answer(prompt::OK, "remark");
  forms.expect("FlbSrch", [](QDialog& d) { harness::click(&d, "Cancel"); });
  forms.expect("SearchAllFromDat", [](QDialog& d) {
    EXPECT_EQ(harness::child<QLineEdit>(&d, "Text1")->text().toStdString(), "remark");
    harness::click(&d, "Cancel");
  });
  b->findChild<QAction*>("mnuFieldLabels")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
}

// A household dat whose income is kept in cents (two implied decimals): its codes are listed as
// values, and a code query states them as the records hold them.
class RealDatWindow : public viewfix::SetFrame {
 protected:
  const char* setText() const override {
    return R"set(
set REALS label "Real codes" words
dat HOUSEHLD label "Households" level 1
field HHID label "Household identifier" start 1 len 3 key indexed
field HHINCOME label "Monthly household income" start 4 len 9 type 3 implied 2 key indexed fixed
  value 0 "No income"
  value 999999999 "Income not stated"
record "001        0"
record "002999999999"
record "003   150025"
record "004   150025"
)set";
  }
};

TEST_F(RealDatWindow, CodeQueriesSelectTheRecordsOfRealCodes) {
  nolk2::DatChild* w = openDat("HOUSEHLD");
  harness::ScriptedForms forms;
  forms.expect("SelCodesCLS", pick({0, 1}));
  EXPECT_EQ(w->BuildCodeQuery("HHINCOME", "income"), "HHINCOME=0|999999999");
  forms.expect("SelCodesCLS", pick({1}));
  w->SelectRecordsByCodes("HHINCOME", "income");
  EXPECT_EQ(panel(1), "HHINCOME=999999999:1 of 1");
  EXPECT_EQ(w->Dat1()->FieldRn(), 2);
  // The grid reads the code label of the record's own text.
  w->Dat1()->setFieldName("HHINCOME");
  EXPECT_EQ(w->Dat1()->CodeLabel(), "Income not stated");
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
}

}  // namespace

namespace {

// A set whose data file is cut while a dat window shows it (a removed disc, a file replaced on a
// share): the window goes on showing what can still be read, the rows past the cut come out empty,
// the user is told once that a record could not be read, and the program keeps running.
class CutDataFile : public viewfix::Frame {};

TEST_F(CutDataFile, ReadsPastTheCutFailWithOneWarningAndTheWindowGoesOn) {
  constexpr int kRecords = 20000, kLength = 20;
  mkset::Set set;
  set.name = "CUT";
  mkset::Dat d;
  d.name = "PERSON";
  d.recordCount = kRecords;
  mkset::Field id;
  id.name = "ID";
  id.start = 1;
  id.length = 6;
  id.type = 2;
  d.fields = {id};
  d.recordLength = kLength;
  d.recordMaker = [](int32_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%06d record text", int(n));
    return std::string(text).substr(0, kLength);
  };
  set.dats = {d};
  harness::TempDir setDir;
  const mkset::Placement p = mkset::write(set, setDir.str());
  nolk2::OpenSet(p.setPath);
  ASSERT_EQ(nolk2::OpenSetWindows.size(), 1u);
  nolk2::SetChild* setWindow = nolk2::OpenSetWindows[0].second;
  auto* w = qobject_cast<nolk2::DatChild*>(nolk2::OpenDatChild("PERSON", setWindow, "", ""));
  ASSERT_NE(w, nullptr);
  frame->area()->setActiveSubWindow(w->subWindow());
  QApplication::processEvents();
  controls::DatCtrl* grid = w->Dat1();
  grid->viewport()->grab();

  // Cut to 100 whole records and a part of the next.
  mkset::truncateAt(p.dats[0].dataPath, 100 * kLength + 7);
  prompts.clear();
  grid->setRn(15000);
  grid->setFieldRn(15000);
  grid->viewport()->grab();
  QApplication::processEvents();  // the warning is shown after the painting
  EXPECT_EQ(grid->Code(), "");    // the current record's ID: none
  grid->setRn(19990);
  grid->setFieldRn(19995);
  grid->viewport()->grab();
  QApplication::processEvents();
  EXPECT_EQ(grid->Code(), "");
  ASSERT_EQ(prompts.prompts.size(), 1u) << prompts.lastText();
  // The file is named, with what happened to it.
  EXPECT_EQ(prompts.lastText(), "Record 15000 of " + p.dats[0].dataPath +
                                    " could not be read: the data file holds 100 records; it was cut short.");
  // What the file still holds reads as before.
  grid->setRn(95);
  grid->setFieldRn(100);
  grid->viewport()->grab();
  QApplication::processEvents();
  EXPECT_EQ(grid->Code(), "000100");
  grid->setFieldRn(1);
  EXPECT_EQ(grid->Code(), "000001");
  EXPECT_EQ(prompts.prompts.size(), 1u);
  setWindow->setExiting(true);
  EXPECT_TRUE(setWindow->unloadForm());
}

}  // namespace
