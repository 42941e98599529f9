// The dat selection dialogs SelDat and SelDatH.
#include <QLabel>
#include <QListWidget>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QTextBrowser>

#include "fixture.h"

namespace {

using usagefix::TestSet;
using usagefix::UsageTest;
using Rows = std::vector<std::string>;

// Collects the text of every row of the dialog's List1, top to bottom, so that a test can compare
// the whole listing against one expected vector in a single equality.
Rows lines(QDialog& d) {
  Rows out;
  auto* list = harness::child<QListWidget>(&d, "List1");
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

// Clicks the row's centre once before double clicking it, as a user would, so that the row is
// current when the double click arrives; both events go to the viewport, which is the widget that
// receives mouse input for the list.
void doubleClick(QDialog& d, int row) {
  auto* list = harness::child<QListWidget>(&d, "List1");
  QPoint at = list->visualItemRect(list->item(row)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// All six dats are listed in the set's order, each as name, label and hierarchical level; the
// double click on row 2 chooses FAMILY, and SelectDat returns only the name that comes before the
// first comma.
TEST_F(UsageTest, SelDatListsEveryDatWithItsLevel) {
  harness::ScriptedForms forms;
  forms.expect("SelDat", [](QDialog& d) {
    EXPECT_EQ(lines(d), (Rows{"PERSON, Persons (people), Hierarchical level 1",
                              "HOUSE, Households, Hierarchical level 2", "FAMILY, Families, Hierarchical level 2",
                              "AREA, Areas, Hierarchical level 3", "POPF, Population totals, Hierarchical level 1",
                              "OTHER, Other persons, Hierarchical level 1"}));
    EXPECT_EQ(harness::child<QLabel>(&d, "Label1")->text(), "Double click to select.");
    EXPECT_EQ(harness::find(&d, "List1")->toolTip(), "Double click to select.");
    harness::click(&d, "SelectButton");  // no line chosen: nothing happens
    EXPECT_TRUE(d.isVisible());
    doubleClick(d, 2);
  });
  EXPECT_EQ(usage.SelectDat(set->Usage(), true, "Selecting data files.", 1, ""), "FAMILY");
}

// The page holds anchors named 4 and 1700, and the context 1700 passed to SelectDat must open the
// second one, which the browser's source fragment shows.
TEST_F(UsageTest, HelpButtonAndF1OpenTheHelpFileAtTheDialogsContext) {
  harness::TempDir dir;
  std::string file = dir.file("nolk.html");
  harness::writeFile(file, "<html><body><a name=\"4\">Four</a><p>x</p><a name=\"1700\">Dats</a></body></html>");
  harness::ScriptedForms forms;
  forms.expect("SelDat", [](QDialog& d) {
    harness::click(&d, "Help");
    QWidget* help = harness::topLevel("Help");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(harness::child<QTextBrowser>(help, "Page")->source().fragment(), "1700");
    help->close();
    // F1 opens the same help window that the Help button opens, so it is closed again before
    // Cancel ends the dialog with an empty result.
    harness::key(&d, Qt::Key_F1);
    EXPECT_TRUE(harness::topLevel("Help")->isVisible());
    harness::topLevel("Help")->close();
    harness::click(&d, "Cancel");
  });
  EXPECT_EQ(usage.SelectDat(set->Usage(), false, "T", 1700, file), "");
}

// The real modal loop: the dialog runs under exec() until a double click chooses.
TEST_F(UsageTest, SelDatUnderTheRealModalLoop) {
  // exec() blocks this thread, so a 20 ms timer looks for the modal SelDat and double clicks row 5
  // (OTHER); the seen flag makes sure the click happens only once.
  harness::RealModalDialogs real;
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d || d->objectName() != "SelDat" || seen) return;
    seen = true;
    doubleClick(*d, 5);
  });
  poll.start(20);
  // If nothing has chosen after 5 s, rejecting the dialog lets exec() return, so the test fails
  // instead of hanging.
  QTimer::singleShot(5000, [] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  EXPECT_EQ(usage.SelectDat(set->Usage(), false, "T", 1, ""), "OTHER");
  EXPECT_TRUE(seen);
}

// The set built by TestSet(0) has no hierarchy, so the rows carry no level text; Escape cancels
// the dialog, which gives an empty name.
TEST(SelDat, WithoutHierarchyNameAndLabelOnly) {
  harness::ScriptedSink prompts;
  nolk::resetDialogState();
  TestSet flat(0);
  nolk::Nolk set;
  set.Use(flat.path, 0);
  harness::ScriptedForms forms;
  forms.expect("SelDatH", [](QDialog& d) {
    // Levels below 3, not 2, no population file; no level text without a hierarchy.
    EXPECT_EQ(lines(d), (Rows{"PERSON, Persons (people)", "OTHER, Other persons"}));
    harness::key(&d, Qt::Key_Escape);
  });
  std::vector<int16_t> a{3, 2, 0};
  EXPECT_EQ(nolk::Usage().SelectDatHierarchically(set.Usage(), a, false, "T", 1, ""), "");
}

TEST_F(UsageTest, SelDatHFilter) {
  struct Case {
    std::vector<int16_t> a;  // the levels taken, and the unused last element
    Rows listed;
  } cases[] = {
      {{3, 2, 0}, {"PERSON, Persons (people), Level 1", "OTHER, Other persons, Level 1"}},
      {{3, 1, 0}, {"HOUSE, Households, Level 2", "FAMILY, Families, Level 2"}},
      {{3, 0}, {"PERSON, Persons (people), Level 1", "HOUSE, Households, Level 2",
                "FAMILY, Families, Level 2", "OTHER, Other persons, Level 1"}},
      {{2, 0}, {"PERSON, Persons (people), Level 1", "OTHER, Other persons, Level 1"}},
      {{1, 0}, {}},
      // a(n) is never read: the level 1 in the last element takes nothing.
      {{3, 1}, {"PERSON, Persons (people), Level 1", "HOUSE, Households, Level 2",
                "FAMILY, Families, Level 2", "OTHER, Other persons, Level 1"}},
  };
  // Each case either cancels when its list is empty or selects the last row; the expected name is
  // the text of that row up to its first comma.
  for (Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a));
    harness::ScriptedForms forms;
    forms.expect("SelDatH", [&](QDialog& d) {
      EXPECT_EQ(lines(d), c.listed);
      if (c.listed.empty()) {
        harness::click(&d, "Cancel");
      } else {
        harness::child<QListWidget>(&d, "List1")->setCurrentRow(int(c.listed.size()) - 1);
        harness::click(&d, "SelectButton");
      }
    });
    std::string name = usage.SelectDatHierarchically(set->Usage(), c.a, false, "T", 1, "");
    EXPECT_EQ(name, c.listed.empty() ? "" : c.listed.back().substr(0, c.listed.back().find(',')));
  }
}

}  // namespace
