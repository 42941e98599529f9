// The control's selection on the fixture's EARN, earnings in cents with the missing code 99999 and
// no value index: a comparison on it selects by the field's numbers and says how many selected
// records hold the missing code; a selection the engine refuses fails the next table with the
// engine's message instead of letting it count every record.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

namespace {

using tabfix::Bound;

// The first number a "#+SEX" table shows: its total.
double tableTotal(Bound& b) {
  b.events().clear();
  EXPECT_TRUE(b.tab->Build("#+SEX", 1, 1)) << b.tab->BuildError();
  for (const tabfix::Event& e : b.events())
    if (e.kind == 'N') return e.number;
  return -1;
}

TEST(TabSelection, AComparisonOnAFieldWithoutAnIndexCountsItsRecordsAndTheirMissingCode) {
  Bound b;
  harness::ScriptedSink prompts;
  // EARN >= 150.00: 150.00, 210.00, 160.00, 180.00, 200.00 and the two coded 999.99.
  struct Case {
    const char* selection;
    double records;
    int32_t missing;  // of them, holding 99999
  } cases[] = {
      {"EARN>=15000", 7, 2},
      {"EARN>=150.00", 7, 2},
      {"EARN>=150.00 and EARN!=99999", 5, 0},
      {"EARN:100.00 to 160", 0, 0},  // 1.60 at most: no record
      {"EARN:100.00 to 16000", 6, 0},
      // 0.00, 90.00 and 80.00, and the six blanks: "<" takes what ">=" leaves, as on a key field.
      {"EARN<10000", 9, 0},
      {"SEX=2 and EARN>120.00", 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    b.tab->setSelection(c.selection);
    EXPECT_EQ(b.tab->SelectionRefusal(), "");
    EXPECT_EQ(b.tab->SelectedCount(), c.records);
    const auto taken = b.tab->SelectionMissingTaken();
    if (c.missing == 0) {
      EXPECT_TRUE(taken.empty());
    } else {
      ASSERT_EQ(taken.size(), 1u);
      EXPECT_EQ(taken[0].field, "EARN");
      EXPECT_EQ(taken[0].code, "99999");
      EXPECT_EQ(taken[0].records, c.missing);
    }
    if (c.records > 0) {
      EXPECT_EQ(tableTotal(b), c.records);
    }
  }
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
}

TEST(TabSelection, ARefusedSelectionFailsTheTableWithTheEnginesMessage) {
  struct Case {
    const char* selection;
    const char* message;  // as the engine showed it
  } cases[] = {
      {"NOSUCH>=1", "NOSUCH\n....Error: Syntax error"},
      {"SEX=1 and", "SEX=1 and\n....Error: Syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    Bound b;
    harness::ScriptedSink prompts;
    b.tab->setSelection("SEX=2");
    b.tab->setSelection(c.selection);
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.lastText(), c.message);
    EXPECT_EQ(b.tab->Selection(), c.selection);
    EXPECT_EQ(b.tab->SelectedCount(), 0);
    EXPECT_EQ(b.tab->SelectionRefusal(), c.message);
    EXPECT_FALSE(b.tab->Build("#+SEX", 1, 1));
    EXPECT_TRUE(b.events().empty());
    EXPECT_EQ(b.tab->BuildError(), "The selection " + std::string(c.selection) + " was refused: " + c.message);
    // Cleared, the table counts every record again.
    b.tab->setSelection("");
    EXPECT_EQ(tableTotal(b), 20);
  }
}

}  // namespace
