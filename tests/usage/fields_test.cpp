// The field selection dialogs SelFlds and SelFldsCLS, driven through Usage as a user would.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "fixture.h"

namespace {

using usagefix::rows;
using usagefix::UsageTest;
using Rows = std::vector<std::string>;

// Ctrl is the default modifier, so each call adds one row to the selection; NoModifier replaces
// the selection with the clicked row, and Shift extends it as a range from the current row.
void clickRow(QDialog& d, int row, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
  auto* tree = harness::child<QTreeWidget>(&d, "FieldList");
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers,
                    tree->visualItemRect(tree->topLevelItem(row)).center());
}

std::string text(QDialog& d, const char* name) { return harness::child<QLabel>(&d, name)->text().toStdString(); }

class SelFldsTest : public UsageTest {
 protected:
  // Scripts a single SelFlds dialog with the given step and offers it every item, with tips off
  // and context 5200; selecting caps how many rows may be chosen at once, limit asks for
  // confirmation when more are chosen, and blanks lists the BLANK filler item.
  std::string run(int16_t selecting, int16_t limit, bool blanks, harness::ScriptedForms::Step step) {
    harness::ScriptedForms forms;
    forms.expect("SelFlds", std::move(step));
    nolk::Collection items = allItems();
    return usage.SelectFields(datUsage(), selecting, limit, items, false, "Pick fields", 5200, "", blanks);
  }
};

// Row 5 (WT) is clicked first and row 2 (AGE[2]) second, yet the result follows list order, so
// AGE[2] comes first; the same string is also kept as DialogResult.
TEST_F(SelFldsTest, ListsTheItemsAndReturnsTheChosenNamesInListOrder) {
  std::string r = run(0, 0, false, [](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Pick fields");
    EXPECT_EQ(rows(&d, "FieldList"), (Rows{"AGEGRP", "AGE[1]", "AGE[2]", "SEX", "CODEX", "WT", "NOTE"}));
    EXPECT_EQ(rows(&d, "FieldList", 1)[0], "Age group of person");
    EXPECT_EQ(text(d, "ChoiceCount"), "7 of 8");  // the BLANK filler is counted, not listed
    EXPECT_EQ(text(d, "Selected"), "0 selected.");
    EXPECT_TRUE(harness::find(&d, "FieldList")->toolTip().isEmpty());  // no tips asked for
    clickRow(d, 5, Qt::NoModifier);
    clickRow(d, 2);
    harness::click(&d, "SelectButton");
  });
  EXPECT_EQ(r, "AGE[2],WT");
  EXPECT_EQ(nolk::dialogState().DialogResult, "AGE[2],WT");
}

// With blanks set, BLANK is listed last and the count line rises to 8 of 8.
TEST_F(SelFldsTest, FillerItemsOnlyWithAcceptBlanks) {
  run(0, 0, true, [](QDialog& d) {
    EXPECT_EQ(rows(&d, "FieldList").back(), "BLANK");
    EXPECT_EQ(text(d, "ChoiceCount"), "8 of 8");
    harness::click(&d, "Cancel");
  });
}

// "ag" keeps the AGEGRP row and the two AGE elements; adding "e[" leaves only the elements,
// because the text is compared over the whole item and not just a name prefix.
TEST_F(SelFldsTest, TypeAheadNarrowsOverTheWholeItemIgnoringCase) {
  run(0, 0, false, [](QDialog& d) {
    auto* box = harness::child<QLineEdit>(&d, "FieldNameBox");
    harness::type(box, "ag");
    EXPECT_EQ(rows(&d, "FieldList"), (Rows{"AGEGRP", "AGE[1]", "AGE[2]"}));
    EXPECT_EQ(text(d, "ChoiceCount"), "3 of 8");
    harness::type(box, "e[");
    EXPECT_EQ(rows(&d, "FieldList"), (Rows{"AGE[1]", "AGE[2]"}));
    box->setText("sex sex OF");  // past the name, the label compares too
    EXPECT_EQ(rows(&d, "FieldList"), (Rows{"SEX"}));
    // A-Z only: "\xC9" (É) and "\xE9" (é) are other letters, and a character the set's code page
    // lacks begins nothing.
    box->setText(QString::fromUtf8("note free note \u00c9T"));
    EXPECT_EQ(rows(&d, "FieldList"), (Rows{"NOTE"}));
    box->setText(QString::fromUtf8("note free note \u00e9t"));
    EXPECT_EQ(rows(&d, "FieldList"), Rows{});
    box->setText(QString::fromUtf8("note free note \u0100"));
    EXPECT_EQ(rows(&d, "FieldList"), Rows{});
    // Clearing the box brings back all seven rows, and nothing has been selected along the way.
    box->clear();
    EXPECT_EQ(rows(&d, "FieldList").size(), 7u);
    EXPECT_EQ(text(d, "Selected"), "0 selected.");
    harness::key(&d, Qt::Key_Escape);
  });
}

// Unticking Sort does not restore the order, ShowAll does; with Sort ticked, ShowAll lists the
// rows sorted.
TEST_F(SelFldsTest, SortingAndShowAll) {
  run(0, 0, false, [](QDialog& d) {
    auto* sort = harness::child<QCheckBox>(&d, "SortCheck");
    sort->setChecked(true);
    const Rows sorted{"AGEGRP", "AGE[1]", "AGE[2]", "CODEX", "NOTE", "SEX", "WT"};
    EXPECT_EQ(rows(&d, "FieldList"), sorted);
    sort->setChecked(false);  // the rows stay where they are
    EXPECT_EQ(rows(&d, "FieldList"), sorted);
    harness::click(&d, "ShowAll");  // the original order
    EXPECT_EQ(rows(&d, "FieldList")[3], "SEX");
    sort->setChecked(true);
    harness::click(&d, "ShowAll");  // rows added while sorted take their places
    EXPECT_EQ(rows(&d, "FieldList"), sorted);
    harness::click(&d, "Cancel");
  });
  // Cancel leaves DialogResult empty.
  EXPECT_EQ(nolk::dialogState().DialogResult, "");
}

// With selecting 2, the third Ctrl-click goes over the cap: one prompt is shown and the click is
// undone, so the count stays at 2.
TEST_F(SelFldsTest, ClickOverTheSelectingCountIsUndone) {
  std::string r = run(2, 0, false, [this](QDialog& d) {
    clickRow(d, 0, Qt::NoModifier);
    EXPECT_EQ(text(d, "Selected"), "1 selected.");  // at once, not after the timer
    clickRow(d, 1);
    EXPECT_TRUE(prompts.prompts.empty());
    clickRow(d, 3);
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.lastText(), "Only 2 items may be selected.");
    EXPECT_EQ(text(d, "Selected"), "2 selected.");
    // A Shift-click over a range is cut back to the limit as well.
    clickRow(d, 6, Qt::ShiftModifier);
    EXPECT_EQ(prompts.prompts.size(), 2u);
    EXPECT_EQ(text(d, "Selected"), "2 selected.");
    harness::click(&d, "SelectButton");
  });
  // One more name than commas, so exactly two names are returned.
  EXPECT_EQ(std::count(r.begin(), r.end(), ',') + 1, 2);
}

// Shift+Down, Shift+End and Ctrl+A over the limit are undone as a click is, with the same box.
TEST_F(SelFldsTest, KeysOverTheSelectingCountAreUndone) {
  // From row 0, Shift+Down pressed twice, Shift+End and Ctrl+A each reach more than two rows.
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int presses;
  } cases[] = {{Qt::Key_Down, Qt::ShiftModifier, 2}, {Qt::Key_End, Qt::ShiftModifier, 1}, {Qt::Key_A, Qt::ControlModifier, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.key));
    // Clears the prompts so that each case counts only its own box.
    prompts.clear();
    run(2, 0, false, [&](QDialog& d) {
      clickRow(d, 0, Qt::NoModifier);
      auto* tree = harness::child<QTreeWidget>(&d, "FieldList");
      for (int i = 0; i < c.presses; ++i) QTest::keyClick(tree, c.key, c.modifiers);
      EXPECT_EQ(prompts.prompts.size(), 1u);
      EXPECT_EQ(prompts.lastText(), "Only 2 items may be selected.");
      EXPECT_EQ(tree->selectedItems().size(), 2);
      EXPECT_EQ(text(d, "Selected"), "2 selected.");
      harness::click(&d, "Cancel");
    });
  }
}

TEST_F(SelFldsTest, LimitCountAsksBeforeAcceptingMore) {
  // The first box is answered Yes, which keeps the dialog open to choose again; the second Select
  // is answered No, which accepts the three fields.
  prompts.answer(prompt::Yes).answer(prompt::No);
  std::string r = run(0, 2, false, [this](QDialog& d) {
    for (int i : {0, 1, 2}) clickRow(d, i);
    harness::click(&d, "SelectButton");
    ASSERT_EQ(prompts.prompts.size(), 1u);
    const prompt::Prompt& p = prompts.prompts[0];
    EXPECT_EQ(p.text, "More than 2 fields may not work.  Re-select fields?");
    EXPECT_EQ(p.caption.value_or(""), "3 fields have been selected.");
    EXPECT_EQ(p.buttons, prompt::Buttons::YesNo);
    EXPECT_EQ(p.defaultButton, prompt::Yes);
    EXPECT_TRUE(d.isVisible());  // Yes: choose again
    harness::click(&d, "SelectButton");  // No: go on
  });
  EXPECT_EQ(r, "AGEGRP,AGE[1],AGE[2]");
  prompts.clear();
  // Two fields are within the limit of 2, so Select asks nothing.
  r = run(0, 2, false, [](QDialog& d) {
    for (int i : {0, 1}) clickRow(d, i);
    harness::click(&d, "SelectButton");
  });
  EXPECT_EQ(r, "AGEGRP,AGE[1]");
  EXPECT_TRUE(prompts.prompts.empty());
}

// The plain click and the Ctrl-click come in quick succession; the count line is still stale right
// after the second click and only shows 2 about 400 ms later, with the time measured from just
// before that click.
TEST_F(SelFldsTest, CountLineFollows400msAfterTheLastClick) {
  run(0, 0, false, [](QDialog& d) {
    clickRow(d, 0, Qt::NoModifier);
    QElapsedTimer sinceLastClick;
    sinceLastClick.start();
    clickRow(d, 1);
    EXPECT_EQ(text(d, "Selected"), "0 selected.");
    ASSERT_TRUE(harness::waitUntil([&d] { return text(d, "Selected") == "2 selected."; })) << text(d, "Selected");
    EXPECT_GE(sinceLastClick.elapsed(), 380);  // a coarse timer may come up to 5% early
    harness::click(&d, "Cancel");
  });
}

// A click on the header selects all seven rows even though selecting is 2, and all seven names are
// returned.
TEST_F(SelFldsTest, HeaderClickSelectsEveryRow) {
  std::string r = run(2, 0, false, [](QDialog& d) {
    auto* tree = harness::child<QTreeWidget>(&d, "FieldList");
    tree->header()->sectionClicked(0);
    EXPECT_EQ(text(d, "Selected"), "7 selected.");
    harness::click(&d, "SelectButton");
  });
  EXPECT_EQ(r, "AGEGRP,AGE[1],AGE[2],SEX,CODEX,WT,NOTE");
}

// With selecting 1, the count line still reports seven rows, but only the last row, NOTE, is
// returned.
TEST_F(SelFldsTest, HeaderClickInASingleSelectionListLeavesTheLastRow) {
  std::string r = run(1, 0, false, [](QDialog& d) {
    harness::child<QTreeWidget>(&d, "FieldList")->header()->sectionClicked(1);
    EXPECT_EQ(text(d, "Selected"), "7 selected.");  // the count line shows the rows
    harness::click(&d, "SelectButton");
  });
  EXPECT_EQ(r, "NOTE");
}

// Select with no row chosen leaves the dialog open.
TEST_F(SelFldsTest, NothingSelectedDoesNothing) {
  run(0, 0, false, [](QDialog& d) {
    harness::click(&d, "SelectButton");
    EXPECT_TRUE(d.isVisible());
    harness::click(&d, "Cancel");
  });
}

TEST_F(SelFldsTest, LabelSearchesListTheFieldsFound) {
  // The scripted answers are used in order: "person" and "member" go to label searches, "alpha" to
  // the code label search, and Cancel to the last label search.
  prompts.answer(prompt::OK, "person").answer(prompt::OK, "member").answer(prompt::OK, "alpha")
      .answer(prompt::Cancel);
  std::string r = run(0, 0, false, [this](QDialog& d) {
    harness::click(&d, "SearchLabels");
    EXPECT_EQ(prompts.prompts[0].text, "Enter search string.");
    EXPECT_EQ(prompts.prompts[0].caption.value_or(""), "Searching field labels.");
    EXPECT_EQ(rows(&d, "FieldList"), (Rows{"AGEGRP", "SEX", "WT"}));
    EXPECT_EQ(text(d, "ChoiceCount"), "3 of 8");
    // AGE is found: its first item, not AGEGRP which merely begins the same.
    harness::click(&d, "SearchLabels");
    // The second search offers the previous string, "person", as its initial text.
    EXPECT_EQ(prompts.prompts[1].initial, "person");
    EXPECT_EQ(rows(&d, "FieldList"), (Rows{"AGE[1]"}));
    harness::click(&d, "SearchCodeLabels");
    EXPECT_EQ(prompts.prompts[2].caption.value_or(""), "Searching code labels.");
    EXPECT_EQ(rows(&d, "FieldList"), (Rows{"CODEX"}));
    // A cancelled entry still searches, with nothing: "Nothing found." and every item again.
    harness::click(&d, "SearchLabels");
    EXPECT_EQ(prompts.lastText(), "Nothing found.");
    EXPECT_EQ(rows(&d, "FieldList").size(), 7u);
    // Row 3 is SEX once every item is listed again.
    clickRow(d, 3, Qt::NoModifier);
    harness::click(&d, "SelectButton");
  });
  EXPECT_EQ(r, "SEX");
  // The cancelled search leaves LastSearch empty.
  EXPECT_EQ(nolk::dialogState().LastSearch, "");
}

// The fifth argument turns tips on, and the list's tip states the selecting count of 1.
TEST_F(SelFldsTest, TipsOnlyWhenAskedFor) {
  harness::ScriptedForms forms;
  forms.expect("SelFlds", [](QDialog& d) {
    EXPECT_EQ(harness::find(&d, "FieldList")->toolTip(), "Select no more than 1 field.");
    EXPECT_EQ(harness::find(&d, "FieldNameBox")->toolTip(), "Type field name prefix to limit selection.");
    EXPECT_TRUE(harness::find(&d, "SearchCodeLabels")->toolTip().isEmpty());
    harness::click(&d, "Cancel");
  });
  nolk::Collection items = allItems();
  usage.SelectFields(datUsage(), 1, 0, items, true, "T", 1, "", false);
}

// An empty collection gives an empty list, and Cancel returns an empty string.
TEST_F(SelFldsTest, NothingCollectionLeavesTheListEmpty) {
  harness::ScriptedForms forms;
  forms.expect("SelFlds", [](QDialog& d) {
    EXPECT_TRUE(rows(&d, "FieldList").empty());
    harness::click(&d, "Cancel");
  });
  nolk::Collection nothing;
  EXPECT_EQ(usage.SelectFields(datUsage(), 0, 0, nothing, false, "T", 1, "", false), "");
}

// ---------------------------------------------------------------------------------------------

TEST_F(UsageTest, SelFldsCLSListsTheFieldsWithAMatchingValueLabel) {
  // The text "female" matches a value label of SEX only; the single hit is selected already, and
  // clearing it and then pressing Select brings up "Nothing is selected." and keeps the dialog
  // open.
  harness::ScriptedForms forms;
  forms.expect("SelFldsCLS", [this](QDialog& d) {
    auto* list = harness::child<QListWidget>(&d, "List1");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "SEX Sex of the person");
    EXPECT_EQ(harness::child<QLabel>(&d, "ChoiceCount")->text(), "1 of 8");
    EXPECT_TRUE(list->item(0)->isSelected());  // the one line found is chosen already
    list->clearSelection();
    harness::click(&d, "SelectButton");
    EXPECT_EQ(prompts.lastText(), "Nothing is selected.");
    EXPECT_TRUE(d.isVisible());
    list->setCurrentRow(0);
    harness::key(list, Qt::Key_Return);  // Enter presses Select
  });
  nolk::Collection items = allItems();
  EXPECT_EQ(usage.SelectFieldsCLS(datUsage(), items, "female", false, "T", 1, ""), "SEX");
}

// With no hits, the list and the count label are empty and "Nothing found." is shown; Escape
// returns an empty name.
TEST_F(UsageTest, SelFldsCLSWithoutHits) {
  harness::ScriptedForms forms;
  forms.expect("SelFldsCLS", [](QDialog& d) {
    EXPECT_EQ(harness::child<QListWidget>(&d, "List1")->count(), 0);
    EXPECT_EQ(harness::child<QLabel>(&d, "ChoiceCount")->text(), "");
    harness::key(&d, Qt::Key_Escape);
  });
  nolk::Collection items = allItems();
  EXPECT_EQ(usage.SelectFieldsCLS(datUsage(), items, "nowhere", false, "T", 1, ""), "");
  EXPECT_EQ(prompts.lastText(), "Nothing found.");
}

}  // namespace
