// Statistics of a numeric field in tables: what an expression may ask for (and what it is refused
// with), and every cell of built tables against a plain computation from the records' texts and
// weights, in each storage the records may have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "fixture.h"
#include "set_fields.h"
#include "tabinternal.h"

namespace {

using tabfix::Bound;

TEST(TabStatistics, ExpressionsThatAreRefusedSayWhy) {
  Bound b;
  ASSERT_TRUE(b.tab->AttachRecodes(b.dir.file("agegrp.rcd"), false));
  struct Bad {
    const char* text;
    const char* error;
    int32_t offset;
  };
  const Bad cases[] = {
      {"SEX,mean(AGEGRP)", "mean(AGEGRP): AGEGRP is a recode; a statistic needs a numeric field", 16},
      {"SEX,max(EARNINGS)", "max(EARNINGS): EARNINGS is not a field", 17},
      {"SEX,sum(EARN)%", "sum(EARN) takes no percent", 14},
      {"#+SEX*mean(EARN),#+mean(W)", "A cell shows one statistic: mean(EARN) and mean(W) cross.", 0},
      {"mean(EARN),SEX,n(EARN)", "A cell shows one statistic: mean(EARN) and n(EARN) cross.", 0},
      {"SEX,mean(EARN", "Syntax error", 13},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(b.tab->Parse(c.text));
    EXPECT_EQ(b.tab->ParseError(), c.error);
    EXPECT_EQ(b.tab->ParseErrorOffset(), c.offset);
    EXPECT_FALSE(b.tab->IsTableExpression(c.text));
  }
  // A statistic alone is a table of one cell; one in each of two statements is no crossing.
  for (const char* good : {"mean(EARN)", "SEX,mean(EARN);AGE,mean(W)", "SEX*mean(EARN)+AGE*sum(EARN),#"})
    EXPECT_TRUE(b.tab->IsTableExpression(good)) << good;
}

TEST(TabStatistics, ADatWithoutPopulationTakesAStatisticOfAFieldNamedRate) {
  std::string description = tabfix::kDescription;
  const std::string pw = "field PW label";
  description.insert(description.find(pw), "field RATE label \"Rate\" start 9 len 2 type 2\n");
  Bound b("POP", description.c_str());
  EXPECT_TRUE(b.tab->Parse("SEX,mean(RATE)")) << b.tab->ParseError();
  EXPECT_FALSE(b.tab->Parse("SEX,#@"));
}

// A weight of -1.0 is infinite: it leaves no weighted mean or sum in the cells it falls in, while
// their minimum, maximum and records used stand.
TEST(TabStatistics, AnInfiniteWeightLeavesNoMeanOrSum) {
  std::string description = tabfix::kDescription;
  const std::string weights = "weights 100 100 100 ";
  description.replace(description.find(weights), weights.size(), "weights 100 100 -1 ");
  Bound b("PERSONS", description.c_str());
  b.tab->setWeight("W");
  b.events().clear();
  ASSERT_TRUE(b.tab->Build("SEX,mean(EARN)+sum(EARN)+min(EARN)+n(EARN)", 1, 1));
  EXPECT_TRUE(tabfix::sameEvents(b.events(), tabfix::parse(R"x(
r2: T3 "Mean of EARN" r; T4 "Sum of EARN" r; T5 "Minimum of EARN" r; T6 "Records of EARN" r
r3: T1 "SEX" l; T2 "1" l; T3* "" r; T4* "" r; N5 0 `#,##0.00`; N6 6
r4: T2 "2" l; N3 127.96(=125400/980) `#,##0.00`; N4 125400 `#,##0.00`; N5 80 `#,##0.00`; N6 6
r6: T1 "mean(EARN), sum(EARN) and min(EARN) use only the records that state EARN: 12 of the 20 counted." l
)x")));
}

// A mean, sum, minimum or maximum uses only the records that state its field, while "Total" beside
// it counts every record: the note under the table says how many state it, of those counted
// (weighted where a weight is chosen). Of PERSONS' 20 records (weights summing to 2,800), 12 state
// EARN (weights 1,930); of the 11 with SEX=2, 6 do. A field every record states, and n(...) alone,
// need no note.
TEST(TabStatistics, ANoteUnderAMeanSaysHowManyRecordsStateItsField) {
  struct Case {
    const char* expression;
    const char* weight;
    const char* selection;
    std::vector<std::string> notes;
    const char* countMask = "#,##0";  // weighted numbers are shown as the counts are
  };
  const Case cases[] = {
      {"#+SEX,#+mean(EARN)", "", "", {"mean(EARN) uses only the records that state EARN: 12 of the 20 counted."}},
      {"#+SEX,#+mean(EARN)", "W", "",
       {"mean(EARN) uses only the records that state EARN: 1,930 of the 2,800 counted, weighted (12 of 20 records)."}},
      {"#+SEX,#+mean(EARN)", "W", "",
       {"mean(EARN) uses only the records that state EARN: 1,930.0 of the 2,800.0 counted, weighted (12 of 20 records)."},
       "#,##0.0;(#,##0.00)"},
      {"#+AGE,#+mean(EARN)", "", "SEX=2", {"mean(EARN) uses only the records that state EARN: 6 of the 11 counted."}},
      {"SEX,mean(EARN)+n(EARN)+sum(EARN)+max(EARN)+mean(W)", "", "",
       {"mean(EARN), sum(EARN) and max(EARN) use only the records that state EARN: 12 of the 20 counted."}},
      {"SEX,#+mean(W)", "W", "", {}},
      {"SEX,#+n(EARN)", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " weight " + c.weight + " selection " + c.selection);
    Bound b;
    b.tab->setWeight(c.weight);
    b.tab->setSelection(c.selection);
    b.tab->setDefaultCountMask(c.countMask);
    b.events().clear();
    ASSERT_TRUE(b.tab->Build(c.expression, 1, 1)) << b.tab->ParseError();
    // The note lines: the texts in the anchor's column below the last row of cells.
    int32_t lastCell = 0;
    for (const tabfix::Event& e : b.events())
      if (e.kind == 'N') lastCell = std::max(lastCell, e.row);
    std::vector<std::string> notes;
    for (const tabfix::Event& e : b.events())
      if (e.kind == 'T' && e.row > lastCell + 1 && e.col == 1) notes.push_back(e.text);
    EXPECT_EQ(notes, c.notes);
  }
}

// A field's numbers are read once and serve the next tables while the control stays bound to its
// dat; bound to another dat, whose field of the same position is another, they are read anew.
TEST(TabStatistics, NumbersServeTheTablesOfTheirDatOnly) {
  Bound b;
  b.tab->setWeight("W");  // the weights' own weighted mean: the sum of their squares over their sum
  for (int k = 0; k < 2; ++k) {
    b.events().clear();
    ASSERT_TRUE(b.tab->Build("SEX,mean(W)", 1, 1));
    EXPECT_TRUE(tabfix::sameEvents(b.events(), tabfix::parse(R"x(
r2: T3 "Mean of W" r
r3: T1 "SEX" l; T2 "1" l; N3 153.85(=200000/1300) `#,##0.0`
r4: T2 "2" l; N3 158 `#,##0.0`
)x"))) << k;
  }
  // POP's third field, PW, holds its weights in the .AUX only: its records state no number.
  b.tab->Use(b.setUsage, "POP");
  b.events().clear();
  ASSERT_TRUE(b.tab->Build("SEX,mean(PW)/zeros", 1, 1));
  EXPECT_TRUE(tabfix::sameEvents(b.events(), tabfix::parse(R"x(
r2: T3 "Mean of PW" r
r3: T1 "SEX" l; T2 "1" l; T3* "" r
r4: T2 "2" l; T3* "" r
r6: T1 "mean(PW) uses only the records that state PW: 0 of the 6 counted." l
)x")));
}

// The engine's statistics of a column of numbers over the records of each text.
TEST(TabStatistics, TheEngineComputesEachTextsStatisticsOrRefusesIt) {
  Bound b;
  NolkDat* dat = NOLKDatOpen(b.set, "PERSONS");
  ASSERT_NE(dat, nullptr);
  const double none = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values(20, none);
  for (int k = 0; k < 20; ++k)
    if (k % 3) values[size_t(k)] = k;  // records 2, 3, 5, 6, ... hold their index
  const char* texts[] = {"SEX=1", "AGE=", "SEX=2 and AGE=3", "SEX=1 and SEX=2"};
  NolkCellStats stats[4];
  harness::ScriptedSink prompts;
  prompts.allowUnscriptedOk = true;
  ASSERT_EQ(NOLKQueryStatBatch(dat, 4, texts, values.data(), 20, stats), 1);
  // SEX=1: records 1-9, indexes 0-8; used 1, 2, 4, 5, 7, 8.
  EXPECT_EQ(stats[0].used, 6);
  EXPECT_EQ(stats[0].weights, 6);
  EXPECT_EQ(stats[0].weighted, 1 + 2 + 4 + 5 + 7 + 8);
  EXPECT_EQ(stats[0].least, 1);
  EXPECT_EQ(stats[0].greatest, 8);
  EXPECT_EQ(stats[1].used, -1);  // refused
  EXPECT_EQ(stats[2].used, 1);   // indexes 18, 19: 19 only
  EXPECT_EQ(stats[2].greatest, 19);
  EXPECT_EQ(stats[3].used, 0);
  // Weighted by W: the records' weights.
  NOLKDatSetWeight(dat, NOLKFieldNameI(dat, "W", nullptr));
  ASSERT_EQ(NOLKQueryStatBatch(dat, 1, texts, values.data(), 20, stats), 1);
  EXPECT_EQ(stats[0].weights, 100 + 100 + 150 + 150 + 200 + 200);
  EXPECT_EQ(stats[0].weighted, 100 * 1 + 100 * 2 + 150 * 4 + 150 * 5 + 200 * 7 + 200 * 8);
  EXPECT_EQ(NOLKQueryStatBatch(nullptr, 1, texts, values.data(), 20, stats), 0);
  NOLKDatClose(dat);
}

// The fields' numbers as the tests read them from the records' texts.
TEST(TabStatistics, TextsReadAsTheEngineReadsCodes) {
  using tabctl::NumberRule;
  const double none = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* text;
    NumberRule rule;
    double value;
  };
  const Case cases[] = {
      {"  12000", {2, false}, 120.0},  {"-1250", {2, false}, -12.5},  {"+7", {0, false}, 7},
      {"1.5", {2, false}, 0.015},      {"007", {0, false}, 7},       {"15 ", {2, true}, 1.5},  // fixed: "150"
      {" 15", {2, true}, 0.15},        {"2.5 ", {1, true}, 0.25},    {"1E3", {0, false}, 1000},
      {"12D-1", {1, false}, 0.12},     {"123456789012345678901", {0, false}, 123456789012345678901.0},
      {"-1E30", {2, false}, -1e28},    {"12345678901234567890", {2, true}, 123456789012345678.90},
      {"     ", {2, false}, none},     {"", {0, false}, none},       {"12A", {0, false}, none},
      {"1.2.3", {0, false}, none},     {"-", {0, false}, none},      {"1E", {0, false}, none},
      {".", {0, false}, none},         {"1 2", {0, false}, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const double x = tabctl::fieldNumber(c.text, c.rule);
    if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(x)) << x;
    else EXPECT_DOUBLE_EQ(x, c.value);
  }
}

// A dat of 1,500 records: keys A (1-4) and B (1-3), earnings X in cents with blanks, letters, a
// missing code and negative values, and a whole number Z that repeats twice, weighted by W.
mkset::Set statisticsSet(bool variable, bool compressed) {
  mkset::Set s;
  s.name = "STATS";
  mkset::Dat d;
  d.name = "P";
  d.hasWeights = true;
  d.variable = variable;
  d.compressed = compressed;
  auto field = [](const char* name, int16_t start, int16_t length, uint8_t type, bool key) {
    return harness::field(name, start, length, type, {}, key);
  };
  mkset::Field x = field("X", 3, 7, 3, false);
  x.implied = 2;
  x.missing = "9999999";
  mkset::Field z = field("Z", 10, 3, 2, false);
  z.group = 1;
  z.lastOccurrence = 1;
  z.stride = 3;
  mkset::Field w = field("W", 16, 6, 3, false);
  w.weighted = true;
  d.fields = {field("A", 1, 1, 2, true), field("B", 2, 1, 2, true), x, z, w};
  d.records.emplace();
  uint32_t seed = 4242;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int n = 1; n <= 1500; ++n) {
    const int a = 1 + int(next() % 4), b = 1 + int(next() % 3);
    const uint32_t k = next() % 20;
    char xs[16];
    if (k == 0) std::snprintf(xs, sizeof xs, "       ");
    else if (k == 1) std::snprintf(xs, sizeof xs, "9999999");
    else if (k == 2) std::snprintf(xs, sizeof xs, "  12AB ");
    else if (k < 6) std::snprintf(xs, sizeof xs, "%7d", -int(next() % 50000));
    else std::snprintf(xs, sizeof xs, "%7d", int(next() % 2000000));
    // A's fourth category has no number in X at all.
    if (a == 4) std::snprintf(xs, sizeof xs, "       ");
    char text[32];
    const double weight = 0.25 * double(1 + next() % 12);
    std::snprintf(text, sizeof text, "%d%d%s%3d%3d%6.2f", a, b, xs, int(next() % 100), int(next() % 100), weight);
    d.records->push_back(text);
    w.weights.push_back(weight);
  }
  d.fields[4].weights = w.weights;
  s.dats = {d};
  return s;
}

struct Rec {
  int a, b;
  double x;  // NaN: left out
  double z2;
  double w;
};

// What a cell of the tables below holds, from the records alone.
struct Expected {
  int n = 0;
  double sw = 0, swx = 0, least = 0, greatest = 0;
  void add(double x, double w) {
    if (std::isnan(x)) return;
    if (n == 0 || x < least) least = x;
    if (n == 0 || x > greatest) greatest = x;
    ++n;
    sw += w;
    swx += w * x;
  }
};

TEST(TabStatistics, CellsEqualAPlainComputationFromTheRecords) {
  for (int storage = 0; storage < 3; ++storage) {
    SCOPED_TRACE(storage == 0 ? "fixed" : storage == 1 ? "variable" : "compressed");
    harness::TempDir dir;
    const mkset::Set set = statisticsSet(storage == 1, storage == 2);
    const std::string path = mkset::write(set, dir.str()).setPath;
    std::vector<Rec> recs;
    for (const std::string& t : *set.dats[0].records) {
      Rec r{t[0] - '0', t[1] - '0', std::numeric_limits<double>::quiet_NaN(), 0, 0};
      const std::string xs = t.substr(2, 7);
      if (xs.find_first_not_of(' ') != std::string::npos && xs != "9999999" && xs.find('A') == std::string::npos)
        r.x = std::stod(xs) / 100;
      r.z2 = std::stod(t.substr(12, 3));
      r.w = std::stod(t.substr(15, 6));
      recs.push_back(r);
    }
    NolkSet* handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
    ASSERT_NE(handle, nullptr);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
    {
      harness::ScriptedSink prompts;
      prompts.allowUnscriptedOk = false;
      auto tab = tabctl::makeTab();
      tabfix::Recorder events;
      events.attach(*tab);
      tab->Use(usage, "P");
      for (bool weighted : {false, true}) {
        SCOPED_TRACE(weighted ? "weighted" : "unweighted");
        tab->setWeight(weighted ? "W" : "");
        tab->setSelection("B!=3");
        // Rows: Total, A=1..4; columns: for Total and each B, n, mean, sum, minimum, maximum of X,
        // then the mean of Z's second occurrence. The stub has 2 columns, the heading 3 rows.
        events.events.clear();
        ASSERT_TRUE(tab->Build("#+A,(#+B)*(n(X)+mean(X)+sum(X)+min(X)+max(X))+mean(Z[2])/zeros", 1, 1))
            << tab->ParseError();
        std::map<std::pair<int, int>, tabfix::Event> cells;
        for (const tabfix::Event& e : events.events)
          if (e.row >= 5 && e.col >= 3) cells[{e.row, e.col}] = e;
        for (int row = 0; row <= 4; ++row) {
          for (int col = 0; col <= 3; ++col) {
            Expected want, z;
            for (const Rec& r : recs) {
              if (r.b == 3 || (row && r.a != row)) continue;
              if (col == 0) z.add(r.z2, weighted ? r.w : 1);
              if (col && r.b != col) continue;
              want.add(r.x, weighted ? r.w : 1);
            }
            for (int k = 0; k < 5; ++k) {
              const auto at = cells.find({5 + row, 3 + col * 5 + k});
              ASSERT_NE(at, cells.end()) << row << "," << col << "," << k;
              const tabfix::Event& e = at->second;
              SCOPED_TRACE(tabfix::show(e));
              // A's fourth category uses no record but counts: its statistics are not available,
              // its number of records used is 0. B's third is not selected: no record at all.
              if (want.n == 0 && k > 0) {
                EXPECT_EQ(e.kind, 'T');
                EXPECT_EQ(e.text, "");
                continue;
              }
              ASSERT_EQ(e.kind, 'N');
              const double expected[] = {double(want.n), want.swx / want.sw, want.swx, want.least, want.greatest};
              if (k == 3 || k == 4 || k == 0) EXPECT_EQ(e.number, expected[k]);
              else EXPECT_NEAR(e.number, expected[k], 1e-9 * std::max(1.0, std::fabs(expected[k])));
              EXPECT_EQ(e.text, k == 0 ? "#,##0" : "#,##0.00");
            }
            if (col == 0) {
              const auto at = cells.find({5 + row, 3 + 4 * 5});
              ASSERT_NE(at, cells.end());
              EXPECT_NEAR(at->second.number, z.swx / z.sw, 1e-9 * std::fabs(z.swx / z.sw));
              EXPECT_EQ(at->second.text, "#,##0.0");
            }
          }
        }
      }
      tab->Unbind();
    }
    automation::unregisterUsage(usage);
    NOLKClose(handle);
  }
}

}  // namespace
