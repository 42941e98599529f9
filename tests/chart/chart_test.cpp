// What a chart reads from the cells: names from the headings a table writes once, the data cells of
// a range, error cells beside their estimates, what it leaves out, what it refuses, and the kept
// settings' text with its damage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

#include "chart.h"
#include "sheet_fixture.h"

namespace {

using chartfix::fill;
using chartfix::Rows;

// "#+SEX,#+%+AGE*(#+%)" as the table control lays it out at anchor (1,1): the expression, three
// heading rows written once, a stub of two levels, and a stop note right under the table.
Rows nested() {
  // Anchored at (1,1), the table fills rows 1 to 8. Row 1 holds the expression and rows 2 to 4 the
  // headings. Rows 5 to 7 are the data rows Total, SEX 1 and SEX 2, and row 8 is the stop note.
  // Data columns 3 to 8 are Total, Percent, then Total and Percent under AGE 1 and under AGE 2.
  return {{"#+SEX,#+%+AGE*(#+%)"},
          {"", "", "Total", "Percent", "AGE"},
          {"", "", "", "", "'1", "", "'2"},
          {"", "", "", "", "Total", "Percent", "Total", "Percent"},
          {"Total", "", "20", "100", "7", "35", "13", "65"},
          {"SEX", "'1", "9", "100", "3", "33.3", "6", "66.7"},
          {"", "'2", "11", "100", "4", "36.4", "7", "63.6"},
          {"The table was stopped: 24 of 24 cells were written."}};
}

TEST(ChartData, NamesComeFromHeadingsWrittenOnceWhateverPartIsCharted) {
  worksheet::CellModel m;
  fill(m, 1, 1, nested());
  chart::Spec whole;
  whole.wholeTable = true;
  // Row 6, column 5 is the "3" of SEX 1 under AGE 1 Total. With wholeTable set, it stands for the
  // whole table.
  whole.r1 = 6, whole.c1 = 5;  // any cell of the table
  chart::Data d = chart::extract(m, whole);
  // The stop note below the table does not become a category.
  EXPECT_EQ(d.categories, (std::vector<std::string>{"Total", "SEX - 1", "SEX - 2"}));
  EXPECT_EQ(d.categoryLabels, (std::vector<std::string>{"Total", "1", "2"}));
  EXPECT_EQ(d.categoryHeading, "SEX");
  EXPECT_EQ(d.series, (std::vector<std::string>{"Total", "Percent", "AGE - 1 - Total", "AGE - 1 - Percent",
                                                "AGE - 2 - Total", "AGE - 2 - Percent"}));
  // Values are indexed [series][category]: series 2 is "AGE - 1 - Total" and category 1 is "SEX -
  // 1", which is cell (6,5), "3".
  EXPECT_EQ(*d.values[2][1], 3);
  // Series 3, "AGE - 1 - Percent", at category 2, "SEX - 2", is cell (7,6), 36.4.
  EXPECT_EQ(*d.values[3][2], 36.4);
  EXPECT_TRUE(d.notes.empty()) << d.notes[0];
  EXPECT_EQ(d.format, "#,##0");

  // Data cells only, deep inside: the headings around them still name them.
  chart::Spec part;
  // Column 7 is Total under AGE 2. Rows 6 and 7 hold 6 and 7 there, so this range is one series
  // over two categories.
  part.r1 = 6, part.c1 = 7, part.r2 = 7, part.c2 = 7;
  d = chart::extract(m, part);
  EXPECT_EQ(d.categories, (std::vector<std::string>{"SEX - 1", "SEX - 2"}));
  EXPECT_EQ(d.series, (std::vector<std::string>{"AGE - 2 - Total"}));
  EXPECT_EQ(*d.values[0][0], 6);
  EXPECT_EQ(*d.values[0][1], 7);

  // The rows as series: the same cells the other way round.
  part.seriesInRows = true;
  d = chart::extract(m, part);
  EXPECT_EQ(d.series, (std::vector<std::string>{"SEX - 1", "SEX - 2"}));
  EXPECT_EQ(d.categories, (std::vector<std::string>{"AGE - 2 - Total"}));
  // Swapped: series 1 is now "SEX - 2" and category 0 is "AGE - 2 - Total", which is cell (7,7),
  // 7.
  EXPECT_EQ(*d.values[1][0], 7);
}

TEST(ChartData, CellsWithoutNumbersAreLeftOutAndSaidNeverFilledIn) {
  worksheet::CellModel m;
  // Anchored at (3,2), the headings A, B and C sit in columns 3 to 5 and the stubs x, y and z in
  // rows 4 to 6, so (4,3) is the cell "1".
  fill(m, 3, 2,
       {{"", "A", "B", "C"},
        {"x", "1", "n/a", "'12"},
        {"y", "", "--", "4"},
        {"z", "abc", "n/a", "5"}});
  chart::Spec s;
  s.wholeTable = true, s.r1 = 4, s.c1 = 3;
  const chart::Data d = chart::extract(m, s);
  ASSERT_EQ(d.series.size(), 3u);
  EXPECT_EQ(*d.values[0][0], 1);
  // A at y is the empty cell and A at z is "abc".
  EXPECT_FALSE(d.values[0][1]);
  EXPECT_FALSE(d.values[0][2]);
  EXPECT_FALSE(d.values[1][0]);
  EXPECT_FALSE(d.values[2][0]) << "a text that reads as a number is still a text";
  ASSERT_EQ(d.notes.size(), 1u);
  // The tally counts the five cells: A's empty y, B's "--", C's "'12" shown without its
  // apostrophe, A's "abc", and B's "n/a" at x and at z.
  EXPECT_EQ(d.notes[0], "Left out, holding no number: 1 empty cell; 1 cell \"--\"; 1 cell \"12\"; 1 cell \"abc\"; "
                        "2 cells \"n/a\".");
}

TEST(ChartData, RefusesRangesWithoutNumbersOrWithMoreCategoriesThanCanBeRead) {
  worksheet::CellModel m;
  fill(m, 1, 1, {{"only text"}});
  chart::Spec s;
  // A range holding no number at all throws instead of giving an empty chart.
  EXPECT_THROW(chart::extract(m, s), chart::Error);

  // One number alone is a chart of one value.
  worksheet::CellModel one;
  fill(one, 2, 2, {{"42"}});
  s.r1 = s.r2 = 2, s.c1 = s.c2 = 2;
  const chart::Data d = chart::extract(one, s);
  EXPECT_EQ(d.categories.size(), 1u);
  EXPECT_EQ(*d.values[0][0], 42);

  // The limit itself must chart; 10,000 rows must be refused with a message that gives the count
  // and the limit.
  for (int rows : {chart::kMaxCategories, 10000}) {
    worksheet::CellModel big;
    Rows table{{"", "Total"}};
    // A heading row, then one row per category, named c0, c1 and so on, each holding its own
    // index.
    for (int i = 0; i < rows; ++i) table.push_back({"c" + std::to_string(i), std::to_string(i)});
    fill(big, 1, 1, table);
    chart::Spec all;
    // (2,2) is the first data cell, the "0" of row c0.
    all.wholeTable = true, all.r1 = 2, all.c1 = 2;
    if (rows <= chart::kMaxCategories) {
      EXPECT_EQ(chart::extract(big, all).categories.size(), size_t(rows));
      continue;
    }
    try {
      chart::extract(big, all);
      ADD_FAILURE() << "10,000 categories were charted";
    } catch (const chart::Error& e) {
      EXPECT_STREQ(e.what(), "The chart would have 10,000 categories, more than the 1,000 that can be read. Select "
                             "fewer rows of the table.");
    }
  }
}

TEST(ChartData, ErrorCellsBesideEstimatesBecomeBarsAndAreNotChartedThemselves) {
  struct Case {
    const char* name;
    Rows rows;
    // For the SE and MOE cases the bar runs from 10 - 2 = 8 to 10 + 2 = 12 and from 10 - 1.5 = 8.5
    // to 10 + 1.5 = 11.5. For the interval case it runs from the lower cell to the upper cell, 7
    // to 14.
    double lo, hi;  // of the first estimate
    const char* word;
  } cases[] = {
      {"SE columns",
       {{"", "Total", "SE of Total", "Percent", "SE of Percent"}, {"a", "10", "2", "40", "5"}, {"b", "15", "3", "60", "n/a"}},
       8, 12, "the estimate plus and minus one standard error"},
      {"MOE columns",
       {{"", "Total", "MOE of Total"}, {"a", "10", "1.5"}, {"b", "15", "2"}},
       8.5, 11.5, "the estimate plus and minus its margin of error"},
      {"interval columns",
       {{"", "Lower 95% of Total", "Total", "Upper 95% of Total"}, {"a", "7", "10", "14"}, {"b", "11", "15", "20"}},
       7, 14, "95% interval (lower to upper)"},
      {"SE rows",
       {{"", "Total", "Percent"}, {"a", "10", "40"}, {"SE of a", "2", "5"}, {"b", "15", "60"}},
       8, 12, "the estimate plus and minus one standard error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    worksheet::CellModel m;
    fill(m, 1, 1, c.rows);
    chart::Spec s;
    s.wholeTable = true, s.r1 = 2, s.c1 = 2;
    const chart::Data d = chart::extract(m, s);
    // No series and no category may be an error column or row: every name with " of " has been
    // taken in as a bar.
    for (const auto& name : d.series) EXPECT_EQ(name.find(" of "), std::string::npos) << name;
    for (const auto& name : d.categories) EXPECT_EQ(name.find(" of "), std::string::npos) << name;
    ASSERT_FALSE(d.errors.empty());
    ASSERT_TRUE(d.errors[0][0]);
    EXPECT_DOUBLE_EQ(d.errors[0][0]->lo, c.lo);
    EXPECT_DOUBLE_EQ(d.errors[0][0]->hi, c.hi);
    EXPECT_EQ(d.errorWord, c.word);
  }
  // The SE column's "n/a" gives no bar, and says so.
  worksheet::CellModel m;
  fill(m, 1, 1, cases[0].rows);
  chart::Spec s;
  s.wholeTable = true, s.r1 = 2, s.c1 = 2;
  const chart::Data d = chart::extract(m, s);
  // errors[1][1] is Percent at category b, whose "SE of Percent" cell holds "n/a".
  EXPECT_FALSE(d.errors[1][1]);
  EXPECT_EQ(d.notes, std::vector<std::string>{"No error bar where the error cells hold no number: 1 value."});

  // An error without its estimate is charted neither way.
  worksheet::CellModel orphan;
  // "SE of Mean" has no "Mean" beside it. The Spec s from above is reused, so the range again
  // starts at (2,2).
  fill(orphan, 1, 1, {{"", "Total", "SE of Mean"}, {"a", "10", "2"}});
  const chart::Data o = chart::extract(orphan, s);
  EXPECT_EQ(o.series, std::vector<std::string>{"Total"});
  EXPECT_TRUE(o.errors.empty());
  EXPECT_EQ(o.notes, std::vector<std::string>{"Not charted: \"SE of Mean (its estimate is not in the table)\"."});
}

TEST(ChartSettings, KeptTextReadsBackAndDamageIsAnErrorThatSaysWhere) {
  chart::Spec s;
  s.kind = chart::Kind::PercentColumn;
  s.r1 = 3, s.c1 = 2, s.r2 = 40, s.c2 = 9;
  s.seriesInRows = true, s.legend = false, s.docked = true;
  // The tab and the "=" check that the kept text carries them through a read and a write.
  s.title = "Persons by sex = 1\tand age";
  s.valueTitle = "Count";
  EXPECT_EQ(chart::fromText(chart::toText(s)), s);
  // Every kind must survive the round trip, not only PercentColumn.
  for (chart::Kind k : chart::kKinds) {
    s.kind = k;
    EXPECT_EQ(chart::fromText(chart::toText(s)).kind, k);
  }

  const std::string good = chart::toText(s);
  const struct {
    std::string text, says;
  } damaged[] = {
      {"", "missing"},
      {"chart=1\nkind=donut\nrange=1,1,2,2\n", "the kind \"donut\" is not known"},
      {"chart=1\nkind=pie\nrange=1,1,99999,2\n", "line 3: the range"},
      {"chart=1\nkind=pie\nrange=5,1,2,2\n", "the range"},
      {"chart=1\nkind=pie\nrange=1,1,2\n", "the range"},
      {"chart=1\nkind=pie\nrange=1,1,2,2x\n", "the range"},
      {"chart=2\n", "version 2"},
      {good + "colour=red\n", "\"colour\" is not known"},
      {good + "legend=yes\n", "legend is neither 0 nor 1"},
      {good + "no equals sign\n", "no \"=\""},
      {good + "title=" + std::string(5000, 'x') + "\n", "longer than 1,000"},
      {good.substr(0, good.size() / 3), "line"},
  };
  for (const auto& d : damaged) {
    try {
      chart::fromText(d.text);
      ADD_FAILURE() << "read: " << d.text.substr(0, 80);
    } catch (const chart::Error& e) {
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(d.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace

namespace {

// Damaged kept texts and sheets of every shape, from a seed: reading a kept text gives a chart on
// the sheet or an Error, never anything else; a chart of any range draws only numbers that stand
// in the sheet's number cells of that table, or is refused with an Error.
TEST(ChartDamage, SeededDamageIsAnErrorAndNoValueIsMadeUp) {
  // NOLK_SEED replays a failing run; every failure message prints the seed in use.
  const unsigned seed = std::getenv("NOLK_SEED") ? unsigned(std::strtoul(std::getenv("NOLK_SEED"), nullptr, 10)) : 4242u;
  std::mt19937 rng(seed);
  // A number from 0 to n - 1.
  const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  chart::Spec good;
  good.r1 = 2, good.c1 = 3, good.r2 = 9, good.c2 = 7;
  good.title = "A title";
  const std::string text = chart::toText(good);
  for (int round = 0; round < 3000; ++round) {
    std::string t = text;
    // One to four edits per round. The position may equal the size, so text can be cut or inserted
    // at the very end. The edits overwrite one byte with any of 256 values, cut the text, insert
    // up to 39 copies of one byte, or erase up to 19 bytes.
    for (int k = 0, n = 1 + pick(4); k < n; ++k) {
      const size_t at = size_t(pick(int(t.size()) + 1));
      switch (pick(4)) {
        case 0: if (at < t.size()) t[at] = char(pick(256)); break;
        case 1: t.resize(at); break;
        case 2: t.insert(at, std::string(size_t(pick(40)), char(pick(256)))); break;
        default: if (at < t.size()) t.erase(at, size_t(pick(20))); break;
      }
    }
    try {
      const chart::Spec s = chart::fromText(t);
      // Any text that is accepted must give a range inside the sheet, with its corners in order,
      // and a title of at most 1,000 characters.
      EXPECT_TRUE(s.r1 >= 1 && s.r1 <= s.r2 && s.r2 <= worksheet::kSheetRows && s.c1 >= 1 && s.c1 <= s.c2 &&
                  s.c2 <= worksheet::kSheetCols)
          << "seed " << seed << ": " << t;
      EXPECT_LE(s.title.size(), 1000u);
    } catch (const chart::Error&) {
    }
  }
  // Missing-value markers, error headings and plain names, so that extraction meets them in every
  // position.
  const char* texts[] = {"n/a", "--", "Total", "SE of Total", "MOE of A", "Lower 95% of Total", "Upper 95% of A",
                         "A", "B", "x"};
  for (int round = 0; round < 300; ++round) {
    worksheet::CellModel m;
    std::set<double> numbers;
    const int rows = 1 + pick(14), cols = 1 + pick(8);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        // Draws of 0 to 3 leave a cell empty (four in ten), 4 to 6 put a number (three in ten),
        // and 7 to 9 put a text (three in ten).
        const int what = pick(10);
        if (what < 4) continue;
        if (what < 7) {
          // Multiples of 0.125 from -50 to 199.875; they are exact in a double, so the lookup in
          // numbers is exact. A draw of 400 gives 0.
          const double v = pick(2000) / 8.0 - 50;
          m.setNumber(r, c, v);
          numbers.insert(v);
        } else {
          m.setText(r, c, texts[pick(10)]);
        }
      }
    chart::Spec s;
    s.wholeTable = pick(2) == 0;
    s.seriesInRows = pick(2) == 0;
    // The range may start past the filled cells and run past them, so empty and partial ranges are
    // tried too.
    s.r1 = 1 + pick(rows + 2), s.c1 = 1 + pick(cols + 2);
    s.r2 = s.r1 + pick(rows), s.c2 = s.c1 + pick(cols);
    try {
      const chart::Data d = chart::extract(m, s);
      // Whatever comes back is one row per series and one entry per category, and each value
      // present is a number that was put on the sheet.
      ASSERT_EQ(d.values.size(), d.series.size());
      for (const auto& line : d.values) {
        ASSERT_EQ(line.size(), d.categories.size());
        for (const auto& v : line)
          if (v) EXPECT_TRUE(numbers.count(*v)) << "seed " << seed << " round " << round << ": " << *v;
      }
    } catch (const chart::Error&) {
    }
  }
}

}  // namespace
