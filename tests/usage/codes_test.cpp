// The code selection dialogs SelCodes and SelCodesCLS, driven through Usage.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <map>

#include "fixture.h"

namespace {

using usagefix::rows;
using usagefix::UsageTest;
using Rows = std::vector<std::string>;

// Clicks the middle of the row's rectangle in the viewport. The default Ctrl modifier toggles that
// row and keeps the others, so successive calls build a multiple selection. Qt::NoModifier
// replaces whatever was selected before.
void clickRow(QDialog& d, int row, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
  auto* tree = harness::child<QTreeWidget>(&d, "CodeList");
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers,
                    tree->visualItemRect(tree->topLevelItem(row)).center());
}

std::string text(QDialog& d, const char* name) { return harness::child<QLabel>(&d, name)->text().toStdString(); }

// Usage fixture bound to the CODEX field. SetUp resolves its handle once and attaches `field` to
// it, so every helper can pass `field.Usage()` without looking the field up again.
class CodesTest : public UsageTest {
 protected:
  void SetUp() override {
    UsageTest::SetUp();
    codex = usage.FieldHandle(datUsage(), "CODEX");
    field.Use(datUsage(), codex);
  }
  // Scripts one SelCodes dialog run by `step` and returns the string SelectCodes hands back.
  // `selecting` is the most codes that may be chosen, with 0 meaning no limit. Tips are off, and
  // the ScriptedForms expectation lives only for this call.
  std::string selectCodes(int16_t selecting, harness::ScriptedForms::Step step, const char* name = "CODEX") {
    harness::ScriptedForms forms;
    forms.expect("SelCodes", std::move(step));
    int16_t f = usage.FieldHandle(datUsage(), name);
    nolk::Fld other;
    int32_t fieldUsage = field.Usage();
    // Another field needs a Fld of its own. `other` is declared in the function's scope, so the
    // usage taken from it stays valid through the SelectCodes call below.
    if (f != codex) {
      other.Use(datUsage(), f);
      fieldUsage = other.Usage();
    }
    return usage.SelectCodes(datUsage(), fieldUsage, f, selecting, false, "Codes", 1, "");
  }
  // The words-driven dialog, always on CODEX. `words` are matched against code labels, and `tips`
  // turns tooltips on.
  std::string selectCodesCLS(const std::string& words, harness::ScriptedForms::Step step, bool tips = false) {
    harness::ScriptedForms forms;
    forms.expect("SelCodesCLS", std::move(step));
    return usage.SelectCodesCLS(datUsage(), field.Usage(), codex, words, tips, "Codes", 1, "");
  }
  // Handle of CODEX. It stays 0 until SetUp fills it.
  int16_t codex = 0;
  nolk::Fld field;
};

// Codes holding a blank, '&' or '|' come back in single quotes, and the rest come back bare. They
// are joined by commas in list order, so rows {0,1,2,3} give "1,'1 2','A&B','A|B'".
TEST_F(CodesTest, ListsEveryCodeAndQuotesThoseWithBarAmpersandOrBlank) {
  struct Case {
    std::vector<int> rows;
    std::string result;
  } cases[] = {
      {{0}, "1"}, {{1}, "'1 2'"}, {{2}, "'A&B'"}, {{3}, "'A|B'"}, {{0, 1, 2, 3}, "1,'1 2','A&B','A|B'"},
  };
  // Each case opens a fresh dialog, so no selection carries over from the previous case.
  for (const Case& c : cases) {
    std::string r = selectCodes(0, [&](QDialog& d) {
      EXPECT_EQ(rows(&d, "CodeList"), (Rows{"1", "1 2", "A&B", "A|B"}));
      EXPECT_EQ(rows(&d, "CodeList", 1), (Rows{"one alpha", "blank alpha", "amp alpha", "bar alpha"}));
      EXPECT_EQ(text(d, "ChoiceCount"), "4 of 4");
      // Ctrl-clicks add each listed row to the selection.
      for (int row : c.rows) clickRow(d, row);
      harness::click(&d, "SelectButton");
    });
    EXPECT_EQ(r, c.result);
  }
  // Plain codes, comma-joined without blanks.
  EXPECT_EQ(selectCodes(0, [](QDialog& d) {
              // Emitting the header click on the code column selects every row: AGE's eight codes,
              // which come back comma-joined.
              harness::child<QTreeWidget>(&d, "CodeList")->header()->sectionClicked(0);
              EXPECT_EQ(text(d, "Selected"), "8 selected.");
              harness::click(&d, "SelectButton");
            }, "AGE"),
            "20,25,26,30,31,32,33,34");
}

// With a limit of 2, the third click only warns and the selection stays at 3. Select then refuses
// with the count and leaves the dialog open. Ctrl-clicking row 2 again drops it, which leaves rows
// 0 and 1 as "1,'1 2'".
TEST_F(CodesTest, SelectingCountWarnsAtTheClickAndRefusesAtSelect) {
  std::string r = selectCodes(2, [this](QDialog& d) {
    // The plain click starts a fresh selection; the Ctrl-clicks after it add to it.
    clickRow(d, 0, Qt::NoModifier);
    clickRow(d, 1);
    EXPECT_TRUE(prompts.prompts.empty());
    clickRow(d, 2);
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.lastText(), "Only 2 items may be selected.");
    EXPECT_EQ(text(d, "Selected"), "3 selected.");  // a warning only: the selection stays
    harness::click(&d, "SelectButton");
    EXPECT_EQ(prompts.lastText(), "Please make only 2 selection...currently 3 selections have been made.");
    EXPECT_TRUE(d.isVisible());
    clickRow(d, 2);  // Ctrl-click takes it away again
    harness::click(&d, "SelectButton");
  });
  EXPECT_EQ(r, "1,'1 2'");
}

// Typing filters the list as you type. "a" keeps the two codes starting with A, shown as "2 of 4".
// Text holding a TAB is matched against code and label together, ignoring case.
TEST_F(CodesTest, TypeAheadEnterAndSort) {
  selectCodes(0, [](QDialog& d) {
    auto* box = harness::child<QLineEdit>(&d, "CodeValueBox");
    harness::type(box, "a");
    EXPECT_EQ(rows(&d, "CodeList"), (Rows{"A&B", "A|B"}));
    EXPECT_EQ(text(d, "ChoiceCount"), "2 of 4");
    box->setText("1\tONE");  // over code, TAB and label, ignoring case
    EXPECT_EQ(rows(&d, "CodeList"), (Rows{"1"}));
    // Return triggers the default button, "Show all", which restores all four rows without closing
    // the dialog.
    harness::key(box, Qt::Key_Return);  // "Show all" is the default button
    EXPECT_EQ(rows(&d, "CodeList").size(), 4u);
    EXPECT_TRUE(d.isVisible());
    auto* tree = harness::child<QTreeWidget>(&d, "CodeList");
    // Sorting the tree by hand, then ticking SortCheck, must bring back ascending code order.
    tree->sortItems(0, Qt::DescendingOrder);
    harness::child<QCheckBox>(&d, "SortCheck")->setChecked(true);
    EXPECT_EQ(rows(&d, "CodeList"), (Rows{"1", "1 2", "A&B", "A|B"}));
    harness::click(&d, "Cancel");
  });
  // A cancelled dialog leaves no result behind.
  EXPECT_EQ(nolk::dialogState().DialogResult, "");
}

// The scripted answers are used in order: the first search gets "bar" and the second gets
// "nowhere".
TEST_F(CodesTest, LabelSearchListsTheCodesFound) {
  prompts.answer(prompt::OK, "bar").answer(prompt::OK, "nowhere");
  std::string r = selectCodes(0, [this](QDialog& d) {
    harness::click(&d, "SearchLabels");
    EXPECT_EQ(prompts.prompts[0].text, "Enter search string.");
    EXPECT_EQ(prompts.prompts[0].caption.value_or(""), "Searching code labels.");
    EXPECT_EQ(rows(&d, "CodeList"), (Rows{"A|B"}));
    EXPECT_EQ(text(d, "ChoiceCount"), "1 of 4");
    // The second search box opens with the previous string as its initial text. A search that
    // finds nothing prompts and then shows every code again.
    harness::click(&d, "SearchLabels");
    EXPECT_EQ(prompts.prompts[1].initial, "bar");
    EXPECT_EQ(prompts.lastText(), "Nothing found.");
    EXPECT_EQ(rows(&d, "CodeList").size(), 4u);
    clickRow(d, 3, Qt::NoModifier);
    // Double-clicking a row chooses it and closes the dialog without Select. The last search
    // string is kept even though it found nothing.
    harness::child<QTreeWidget>(&d, "CodeList")->itemDoubleClicked(
        harness::child<QTreeWidget>(&d, "CodeList")->topLevelItem(3), 0);
  });
  EXPECT_EQ(r, "'A|B'");
  EXPECT_EQ(nolk::dialogState().LastSearch, "nowhere");
}

// After Escape cancels the CODEX dialog, a dialog on SEX must list only SEX's two codes and
// labels.
TEST_F(CodesTest, AfterCancelAnotherFieldListsOnlyItsCodes) {
  selectCodes(0, [](QDialog& d) { harness::key(&d, Qt::Key_Escape); });
  selectCodes(0, [](QDialog& d) {
    EXPECT_EQ(rows(&d, "CodeList"), (Rows{"1", "2"}));
    EXPECT_EQ(rows(&d, "CodeList", 1), (Rows{"Male", "Female"}));
    harness::click(&d, "Cancel");
  }, "SEX");
}

// With tips on, each control carries a tooltip. The CodeList tooltip quotes the selecting limit
// passed below (1), and the type-ahead box has none.
TEST_F(CodesTest, TipsOnlyWithTips) {
  harness::ScriptedForms forms;
  forms.expect("SelCodes", [](QDialog& d) {
    EXPECT_EQ(harness::find(&d, "SortCheck")->toolTip(), "Sort codess alphabetically.");
    EXPECT_EQ(harness::find(&d, "CodeList")->toolTip(), "Select no more than 1 fields.");
    EXPECT_TRUE(harness::find(&d, "CodeValueBox")->toolTip().isEmpty());
    harness::click(&d, "Cancel");
  });
  usage.SelectCodes(datUsage(), field.Usage(), codex, 1, true, "T", 1, "");
}

// ---------------------------------------------------------------------------------------------

TEST_F(CodesTest, CLSListsTheMatchingCodesWithWhetherTheyAreUsed) {
  // WT is made the dat's weight, so the Used column counts weighted records. A&B's single record
  // weighs 0.4 and rounds to 0, which makes it "No". used[3] is deliberately not checked.
  ASSERT_EQ(NOLKDatSetWeight(dat(), usage.FieldHandle(datUsage(), "WT")), 1);
  std::string r = selectCodesCLS("ALPHA", [](QDialog& d) {
    EXPECT_EQ(rows(&d, "CodeList"), (Rows{"1", "10", "1 2", "A|B", "A&B"}));
    // 10 is held by no record; A&B only by one of weight 0.4, which rounds to 0. (A|B cannot be
    // counted at all: the selection language splits its codes at every "|".)
    Rows used = rows(&d, "CodeList", 1);
    EXPECT_EQ(used[0], "Yes");
    EXPECT_EQ(used[1], "No");
    EXPECT_EQ(used[2], "Yes");
    EXPECT_EQ(used[4], "No");
    EXPECT_EQ(rows(&d, "CodeList", 2)[2], "blank alpha");
    EXPECT_EQ(text(d, "ChoiceCount"), "5 of 4");
    // Ticking OnlyShowUsed hides the "No" rows, leaving the codes 1 and "1 2".
    harness::child<QCheckBox>(&d, "OnlyShowUsed")->click();
    EXPECT_EQ(rows(&d, "CodeList"), (Rows{"1", "1 2"}));
    EXPECT_EQ(text(d, "ChoiceCount"), "2 of 4");
    clickRow(d, 0, Qt::NoModifier);
    clickRow(d, 1);
    // The Selected label is updated after the clicks rather than during them. It first still reads
    // 0 and must be polled until it reaches 2.
    EXPECT_EQ(text(d, "Selected"), "0 selected.");
    EXPECT_TRUE(harness::waitUntil([&d] { return text(d, "Selected") == "2 selected."; })) << text(d, "Selected");
    harness::click(&d, "SelectButton");
  });
  EXPECT_EQ(r, "1,'1 2'");
}

// "ten" matches only code 10, which no record holds. Ticking OnlyShowUsed empties the list and
// explains why, and the dialog then closes once the code list takes the focus, returning nothing.
TEST_F(CodesTest, CLSWithNoUsedCodeTellsAndClosesWhenTheListGetsTheFocus) {
  std::string r = selectCodesCLS("ten", [this](QDialog& d) {
    EXPECT_EQ(rows(&d, "CodeList"), (Rows{"10"}));
    EXPECT_TRUE(prompts.prompts.empty());
    harness::child<QCheckBox>(&d, "OnlyShowUsed")->click();
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.lastText(),
              "No codes found.  This situation occurs when code labels (containing, in this case, "
              "\"ten\") have been stored in a set and the specific code(s) are not present in the data.  ");
    EXPECT_EQ(prompts.prompts[0].caption.value_or(""), "Searching for ten");
    EXPECT_TRUE(d.isVisible());
    // Focus is first parked on the checkbox and the window activated, so that focusing CodeList
    // afterwards is a real focus change. The close happens through an event, hence the wait.
    harness::find(&d, "OnlyShowUsed")->setFocus();
    d.activateWindow();
    ASSERT_TRUE(harness::waitUntil([&d] { return d.isActiveWindow(); }));
    harness::find(&d, "CodeList")->setFocus();
    EXPECT_TRUE(harness::waitUntil([&d] { return !d.isVisible(); }));
  });
  EXPECT_EQ(r, "");
}

// When no label matches, the message is shown as the dialog opens. Select with an empty selection
// neither closes the dialog nor prompts.
TEST_F(CodesTest, CLSWithoutAnyMatchTellsAtOnce) {
  std::string r = selectCodesCLS("nowhere", [this](QDialog& d) {
    EXPECT_EQ(prompts.prompts.size(), 1u);
    EXPECT_TRUE(rows(&d, "CodeList").empty());
    harness::click(&d, "SelectButton");  // nothing selected: nothing happens
    harness::click(&d, "Cancel");
  });
  EXPECT_EQ(r, "");
}

// NOTE is not a key field, so SelectCodesCLS throws a ComError whose number is built from
// kFieldUse. Reaching the next line means nothing was thrown.
TEST_F(CodesTest, CLSOnAFieldThatIsNoKeyRaisesToTheCaller) {
  // No form is expected, so showing any dialog would go unscripted.
  harness::ScriptedForms forms;  // no dialog is shown
  try {
    usage.SelectCodesCLS(datUsage(), field.Usage(), usage.FieldHandle(datUsage(), "NOTE"), "alpha", false,
                         "T", 1, "");
    ADD_FAILURE() << "no error";
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.number(), automation::objectError(nolk::kFieldUse));
  }
}

// ---------------------------------------------------------------------------------------------
// Real codes with implied decimals: listed as their values, chosen as the text a record holds.

struct RealSet {
  harness::TempDir dir;
  std::string path;
  // Parses the set text, writes it into `dir` and keeps the set's path. The implied decimals shift
  // each stored integer: INC2 (2) shows 150025 as 1500.25, INC1 (1) shows 25 as 2.5, and INCM (-1)
  // shows 12 as 120 and -1 as -10.
  RealSet() {
    path = mkset::write(mkset::parse(R"set(
set REALS label "Real codes" words
dat INCOMES label "Incomes" level 1
field INC2 label "Income in cents" start 1 len 9 type 3 implied 2 key indexed fixed
  value 0 "No income"
  value 999999999 "Income not stated"
field INC1 label "Hours in tenths" start 10 len 4 type 3 implied 1 key indexed
  value 25 "Two and a half hours"
  value 400 "Forty hours or more"
field INCM label "Rent in tens" start 14 len 3 type 3 implied -1 key indexed
  value 12 "A hundred and twenty"
  value -1 "Minus ten"
record "        0  25 12"
record "999999999 400 -1"
record "   150025  25 12"
record "   150025  30  5"
)set"),
                         dir.str())
               .setPath;
  }
};

// A set's first dat, whose field's codes are chosen in SelCodes (or, given words, SelCodesCLS)
// by `step`: the choice the dialog gives.
template <class Set>
class CodeDialogTest : public harness::OpenNolkSet<Set> {
 protected:
  // Resolves the field by name and opens SelCodes when `words` is empty, or SelCodesCLS with those
  // words otherwise. In both cases there is no selecting limit and no tips. The `this->` is needed
  // because the members come from a dependent base.
  template <class Step>
  std::string select(const char* name, Step step, const std::string& words = "") {
    nolk::Usage& usage = this->usage;
    const int32_t dat = this->datUsage();
    const int16_t index = usage.FieldHandle(dat, name);
    nolk::Fld field;
    field.Use(dat, index);
    harness::ScriptedForms forms;
    if (words.empty()) {
      forms.expect("SelCodes", step);
      return usage.SelectCodes(dat, field.Usage(), index, 0, false, "Codes", 1, "");
    }
    forms.expect("SelCodesCLS", step);
    return usage.SelectCodesCLS(dat, field.Usage(), index, words, false, "Codes", 1, "");
  }
};

class RealCodesTest : public CodeDialogTest<RealSet> {
 protected:
  // Listed codes may carry padding, so they are trimmed before being compared.
  Rows trimmedRows(QDialog& d, int column = 0) {
    Rows out = rows(&d, "CodeList", column);
    for (std::string& r : out) r = QString::fromStdString(r).trimmed().toStdString();
    return out;
  }
};

// Each field lists its codes as scaled values, with an empty label where no value label exists
// (1500.25, 3, 50). Selecting all returns the stored integers, e.g. INC1's 2.5, 3 and 40 come back
// as "25,30,400".
TEST_F(RealCodesTest, CodesAreListedAsValuesWithTheirLabelsAndChosenAsRecordsHoldThem) {
  const struct {
    const char* field;
    Rows codes, labels;
    std::string chosen;
  } cases[] = {
      {"INC2", {"0", "1500.25", "9999999.99"}, {"No income", "", "Income not stated"}, "0,150025,999999999"},
      {"INC1", {"2.5", "3", "40"}, {"Two and a half hours", "", "Forty hours or more"}, "25,30,400"},
      {"INCM", {"-10", "50", "120"}, {"Minus ten", "", "A hundred and twenty"}, "-1,5,12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    std::string r = select(c.field, [&](QDialog& d) {
      EXPECT_EQ(trimmedRows(d), c.codes);
      EXPECT_EQ(rows(&d, "CodeList", 1), c.labels);
      harness::child<QTreeWidget>(&d, "CodeList")->header()->sectionClicked(0);
      harness::click(&d, "SelectButton");
    });
    EXPECT_EQ(r, c.chosen);
    // Ready for a record expression: the codes select their records.
    std::string query = std::string(c.field) + "=" + r;
    std::replace(query.begin(), query.end(), ',', '|');
    EXPECT_EQ(usage.Query(datUsage(), query), 4) << query;
  }
}

// "income" matches both INC2 labels regardless of case; picking the second row returns the stored
// 999999999.
TEST_F(RealCodesTest, ALabelSearchFindsEveryMatchingCode) {
  prompts.answer(prompt::OK, "income");
  std::string r = select("INC2", [this](QDialog& d) {
    harness::click(&d, "SearchLabels");
    EXPECT_EQ(trimmedRows(d), (Rows{"0", "9999999.99"}));
    EXPECT_EQ(rows(&d, "CodeList", 1), (Rows{"No income", "Income not stated"}));
    clickRow(d, 1, Qt::NoModifier);
    harness::click(&d, "SelectButton");
  });
  EXPECT_EQ(r, "999999999");
}

// The words dialog lists only the labelled codes whose labels match, all held by records, with
// labels in column 2. No message may appear.
TEST_F(RealCodesTest, CLSCountsAndLabelsTheCodesItFinds) {
  const struct {
    const char* field;
    const char* words;
    Rows codes, used, labels;
    std::string chosen;
  } cases[] = {
      {"INC2", "income", {"0", "9999999.99"}, {"Yes", "Yes"}, {"No income", "Income not stated"}, "0,999999999"},
      {"INC1", "hours", {"2.5", "40"}, {"Yes", "Yes"}, {"Two and a half hours", "Forty hours or more"}, "25,400"},
      {"INCM", "ten", {"-10"}, {"Yes"}, {"Minus ten"}, "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    std::string r = select(c.field, [&](QDialog& d) {
      EXPECT_EQ(trimmedRows(d), c.codes);
      EXPECT_EQ(rows(&d, "CodeList", 1), c.used);
      EXPECT_EQ(rows(&d, "CodeList", 2), c.labels);
      harness::child<QTreeWidget>(&d, "CodeList")->header()->sectionClicked(0);
      harness::click(&d, "SelectButton");
    }, c.words);
    EXPECT_EQ(r, c.chosen);
  }
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
}


// ---------------------------------------------------------------------------------------------
// Reals whose listed text is cut to 15 characters: chosen from their whole values. LG's first code
// (-0.0123456789012) is listed as its neighbour's whole text (-0.012345678901); LX's (-1.2345678901e-10)
// as "-1.2345678901e-". Each value is held by a different number of records.

const char* const kLongRecords[][3] = {
    // LG (13 implied decimals), LX (20), RL (2)
    {"-123456789012", "-12345678901", "150025"},
    {"-123456789012", "-12345678901", "-1"},
    {"-123456789010", "7", "150025"},
    {"5", "7", "0"},
    {"5", "7", "150025"},
    {"5", "0", "-1"},
    {"0", "0", "-1"},
    {"0", "0", "150025"},
    {"0", "0", "-1"},
    {"0", "7", "-1"},
};

struct LongRealSet {
  harness::TempDir dir;
  std::string path;
  LongRealSet() {
    std::string d = R"set(
set LONGS label "Long reals" words
dat L label "Long reals" level 1
field LG label "Thirteen decimals" start 1 len 14 type 3 implied 13 key indexed
  value -123456789012 "Long negative"
  value -123456789010 "Its cut twin"
field LX label "Twenty decimals" start 15 len 12 type 3 implied 20 key indexed
  value -12345678901 "Tiny negative"
field RL label "Ordinary" start 27 len 7 type 3 implied 2 key indexed
  value -1 "Ordinary negative"
)set";
    // Right-aligns each value into its field's width (14, 12, 7), so the record columns line up
    // with the starts 1, 15 and 27.
    auto pad = [](const std::string& s, size_t n) { return std::string(n - s.size(), ' ') + s; };
    for (const auto& r : kLongRecords) d += "record \"" + pad(r[0], 14) + pad(r[1], 12) + pad(r[2], 7) + "\"\n";
    path = mkset::write(mkset::parse(d), dir.str()).setPath;
  }
};

// Long reals whose listed text is cut short. The checks go by the records a chosen code selects,
// not by the listed text.
class LongRealCodesTest : public CodeDialogTest<LongRealSet> {
 protected:
  // The records (from 1) a query selects, walked on a dat of its own.
  std::vector<int32_t> hits(const std::string& query) {
    // Walks the query on a twin of the dat, leaving the fixture's dat as it was. Returns 1-based
    // record numbers, or none if the twin cannot open or the query fails. The twin is always
    // closed before returning.
    std::vector<int32_t> out;
    NolkDat* twin = NOLKDatTwinOpen(dat());
    if (!twin) return out;
    if (NOLKQueryOpen(twin, query.c_str(), 0))
      for (int32_t r = NOLKQueryFirst(twin); r > 0; r = NOLKQueryNext(twin)) out.push_back(r);
    NOLKDatClose(twin);
    return out;
  }
  // The records holding each value of column `column`, in the order of the values.
  static std::vector<std::vector<int32_t>> holders(int column) {
    // The map keys sort the values in ascending order. For LG, -123456789012 gives {1,2},
    // -123456789010 gives {3}, 0 gives {7,8,9,10} and 5 gives {4,5,6}.
    std::map<long long, std::vector<int32_t>> byValue;
    for (size_t r = 0; r < std::size(kLongRecords); ++r)
      byValue[std::stoll(kLongRecords[r][column])].push_back(int32_t(r + 1));
    std::vector<std::vector<int32_t>> out;
    for (auto& [value, records] : byValue) out.push_back(records);
    return out;
  }
  // Code list query as a record expression takes it: "F=a|b".
  static std::string query(const char* name, std::string codes) {
    // Turns a comma list such as "5,0" into "LG=5|0".
    std::replace(codes.begin(), codes.end(), ',', '|');
    return std::string(name) + "=" + codes;
  }
};

// Each row is picked alone in its own dialog. LG's first two rows read the same text, yet each
// chosen code must select exactly the records holding its own value.
TEST_F(LongRealCodesTest, EachCodePickedSelectsExactlyTheRecordsHoldingIt) {
  const struct {
    const char* field;
    int column;
    Rows listed;  // as the engine lists them, the long ones cut
  } cases[] = {
      {"LG", 0, {"-0.012345678901", "-0.012345678901", "0", "5e-013"}},
      {"LX", 1, {"-1.2345678901e-", "0", "7e-020"}},
      {"RL", 2, {"-0.01", "0", "1500.25"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const std::vector<std::vector<int32_t>> expected = holders(c.column);
    // Matching sizes tie row i of the list to the i-th value in ascending order.
    ASSERT_EQ(expected.size(), c.listed.size());
    for (size_t row = 0; row < expected.size(); ++row) {
      SCOPED_TRACE(row);
      std::string r = select(c.field, [&](QDialog& d) {
        Rows listed = rows(&d, "CodeList");
        for (std::string& s : listed) s = QString::fromStdString(s).trimmed().toStdString();
        EXPECT_EQ(listed, c.listed);
        clickRow(d, int(row), Qt::NoModifier);
        harness::click(&d, "SelectButton");
      });
      EXPECT_EQ(hits(query(c.field, r)), expected[row]) << r;
    }
  }
}

TEST_F(LongRealCodesTest, CodesFoundByTheirLabelsSelectExactlyTheirRecords) {
  const struct {
    const char* field;
    int column;
    const char* words;
    Rows labels;
    std::vector<size_t> values;  // the found codes' places among the field's values
  } cases[] = {
      {"LG", 0, "negative", {"Long negative"}, {0}},
      {"LG", 0, "twin", {"Its cut twin"}, {1}},
      {"LX", 1, "negative", {"Tiny negative"}, {0}},
      {"RL", 2, "negative", {"Ordinary negative"}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.words);
    const std::vector<std::vector<int32_t>> expected = holders(c.column);
    // Selects every listed row and accepts.
    auto pickAll = [](QDialog& d) {
      harness::child<QTreeWidget>(&d, "CodeList")->header()->sectionClicked(0);
      harness::click(&d, "SelectButton");
    };
    // The label search of the code list.
    prompts.answer(prompt::OK, c.words);
    // The label search runs through the search prompt scripted just above.
    std::string r = select(c.field, [&](QDialog& d) {
      harness::click(&d, "SearchLabels");
      EXPECT_EQ(rows(&d, "CodeList", 1), c.labels);
      pickAll(d);
    });
    ASSERT_EQ(c.values.size(), 1u);
    EXPECT_EQ(hits(query(c.field, r)), expected[c.values[0]]) << r;
    // The dialog of codes found by their labels: used, labelled, and chosen as records hold them.
    r = select(c.field, [&](QDialog& d) {
      EXPECT_EQ(rows(&d, "CodeList", 1), Rows(c.labels.size(), "Yes"));
      EXPECT_EQ(rows(&d, "CodeList", 2), c.labels);
      pickAll(d);
    }, c.words);
    EXPECT_EQ(hits(query(c.field, r)), expected[c.values[0]]) << r;
  }
  // Only the search boxes prompt, one per case; SelCodesCLS adds no message here.
  EXPECT_EQ(prompts.prompts.size(), std::size(cases)) << prompts.lastText();  // only the search boxes
}

// ---------------------------------------------------------------------------------------------
// Letter case: the words a user searches for are folded as the value index folds its own, A-Z only.

struct AccentSet {
  harness::TempDir dir;
  std::string path;
  AccentSet() {
    // The "\xC9" byte is spliced between raw strings so the label of code E starts with that
    // single byte.
    path = mkset::write(mkset::parse(R"set(
set ACCENTS label "Accents" words
dat S label "Schools" level 1
field KIND label "Kind of school" start 1 len 1 type 1 key indexed
  value "E" ")set" "\xC9" R"set(cole normale"
  value "P" "Primary school"
record "E"
record "P"
)set"),
                         dir.str())
               .setPath;
  }
};

class AccentCodesTest : public CodeDialogTest<AccentSet> {};

// The index keeps the word of "École" with its capital (only A-Z are folded): searched in capitals
// or as written, the code is found by both label searches; letters A-Z in either case.
TEST_F(AccentCodesTest, AnAccentedCapitalFindsItsCodeAsTheIndexFoldsIt) {
  // Two spellings of the accented word, and a plain word as a control; "primary" finds P, the
  // others find E.
  for (const char* words : {"\xC9" "COLE", "\xC9" "cole", "primary"}) {
    SCOPED_TRACE(words);
    const std::string code = std::string(words) == "primary" ? "P" : "E";
    std::string r = select("KIND", [&](QDialog& d) {
      EXPECT_EQ(rows(&d, "CodeList"), Rows{code});
      harness::child<QTreeWidget>(&d, "CodeList")->header()->sectionClicked(0);
      harness::click(&d, "SelectButton");
    }, words);
    EXPECT_EQ(r, code);
    // The same words typed into the code list's label search must find the same single code.
    prompts.answer(prompt::OK, words);
    r = select("KIND", [&](QDialog& d) {
      harness::click(&d, "SearchLabels");
      EXPECT_EQ(rows(&d, "CodeList"), Rows{code});
      harness::click(&d, "Cancel");
    });
  }
}

}  // namespace

