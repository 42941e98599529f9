// Cross counts: every cell of tables of categories counted in one pass equals the count and the
// weighted count of the cell's own query, to the bit; with categories that are codes kept as
// record maps, lists and single records, conditions the language evaluates, categories that share
// records (a repeating field, overlapping ranges), a selection, weights (one of -1.0), both set
// versions, and windows of one page. The statistics of a value are those of the cell's records,
// its values asked for page by page or held by the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fieldnumber.h"
#include "select/query.h"
#include "../select/query_fixture.h"
#include "select/select.h"
#include "crossfix.h"

namespace {

using crossfix::cellQuery, crossfix::variableTexts;
using queryfix::OpenSurvey;
using queryfix::Person;

// The tables crossed, and the value column each takes statistics of (-1: none).
struct TableSpec {
  std::vector<int32_t> which;
  int32_t column;
};
const std::vector<TableSpec> kTables = {{{}, -1},     {{0}, 0},     {{1}, -1},     {{0, 1}, -1},
                                        {{2, 3}, 0},  {{0, 4}, -1}, {{5}, 0},      {{4, 5}, -1},
                                        {{1, 6}, -1}, {{3, 0, 6}, -1}};

// The value of column 0: a person's age, left out where it is a multiple of 7.
struct Values {
  const std::vector<Person>* persons;
  int calls = 0;
};
int ages(void* context, int32_t column, int32_t first, int32_t count, const uint32_t* wanted, double* values,
         uint32_t* used) {
  auto* v = static_cast<Values*>(context);
  ++v->calls;
  if (column != 0) return 0;
  for (int32_t j = 0; j < count; ++j) {
    if (!(wanted[j / 32] >> (j % 32) & 1)) continue;
    const int age = (*v->persons)[size_t(first + j - 1)].age;
    values[j] = age;
    if (age % 7 != 0) used[j / 32] |= 1u << (j % 32);
  }
  return 1;
}

struct Config {
  mkset::Version version;
  int64_t budget;  // -1: the default; small: windows of a page or two
  const char* name;
};
class CrossCounts : public ::testing::TestWithParam<Config> {};

TEST_P(CrossCounts, EveryCellEqualsItsOwnQuery) {
  const Config config = GetParam();
  const int32_t n = 70000;  // three pages of a version-2 set, two of a version-1 set
  std::vector<Person> persons = queryfix::people(n, 11);
  for (int32_t r = 0; r < n; ++r) persons[size_t(r)].weight = 1.0 + (r % 97) * 0.013;
  persons[40000].weight = -1.0;
  OpenSurvey s(config.version, persons);
  ASSERT_NE(s.dat, nullptr);
  if (config.budget >= 0) nolk::setMemoryBudget(s.set, config.budget);
  harness::ScriptedSink sink;
  const auto texts = variableTexts();
  std::vector<NolkCrossVariable> vars;
  for (const auto& t : texts) vars.push_back({int32_t(t.size()), t.data()});

  // The same values held by the caller for every record: NaN where left out.
  std::vector<double> held;
  for (const Person& p : s.persons)
    held.push_back(p.age % 7 != 0 ? double(p.age) : std::numeric_limits<double>::quiet_NaN());
  // And which of them count, 32 records a word.
  std::vector<uint32_t> heldCounted((held.size() + 31) / 32, 0u);
  for (size_t r = 0; r < held.size(); ++r)
    if (held[r] == held[r]) heldCounted[r / 32] |= 1u << (r % 32);

  for (const char* selection : {"", "AGE<70 and STATE!=TX"}) {
    for (int weighted = 0; weighted < 4; ++weighted) {
      // 0, 1: values asked for; 2, 3: held (weighted 3), without the least and greatest; at 3 the
      // tables with statistics take them alone, told which records' values count.
      const bool holds = weighted >= 2;
      SCOPED_TRACE(std::string("selection '") + selection + "' weighted " + std::to_string(weighted));
      ASSERT_EQ(NOLKDatSetWeight(s.dat, weighted % 2 ? queryfix::kW : -1), 1);
      std::vector<std::vector<int32_t>> counts;
      std::vector<std::vector<double>> sums;
      std::vector<std::vector<NolkCrossStat>> stats;
      std::vector<NolkCrossTable> tables;
      for (const TableSpec& t : kTables) {
        size_t cells = 1;
        for (int32_t v : t.which) cells *= texts[size_t(v)].size();
        counts.emplace_back(cells, -7);
        sums.emplace_back(cells, -7.0);
        stats.emplace_back(cells);
      }
      for (size_t k = 0; k < kTables.size(); ++k) {
        const bool stat = kTables[k].column >= 0, alone = weighted == 3 && stat;
        tables.push_back({int32_t(kTables[k].which.size()), kTables[k].which.data(),
                          alone ? nullptr : counts[k].data(), alone ? nullptr : sums[k].data(), kTables[k].column,
                          stats[k].data(), holds && stat, holds && stat ? held.data() : nullptr,
                          holds && stat ? int32_t(held.size()) : 0, alone ? heldCounted.data() : nullptr, nullptr, 0, nullptr, 0, 0});
      }
      Values values{&s.persons};
      ASSERT_EQ(NOLKQueryCrossCount(s.dat, selection, int32_t(vars.size()), vars.data(), int32_t(tables.size()),
                                    tables.data(), holds ? nullptr : ages, &values),
                1)
          << sink.lastText();
      EXPECT_EQ(values.calls > 0, !holds);
      EXPECT_EQ(NOLKQueryCount(s.dat), 0);  // the query is left empty

      for (size_t k = 0; k < kTables.size(); ++k) {
        const TableSpec& t = kTables[k];
        for (size_t cell = 0; cell < counts[k].size(); ++cell) {
          bool counted = true;
          const std::string text = cellQuery(selection, texts, t.which, cell, counted);
          if (!counted) continue;
          SCOPED_TRACE("table " + std::to_string(k) + " cell " + text);
          ASSERT_EQ(NOLKQueryOpen(s.dat, text.empty() ? "all" : text.c_str(), 0), 1);
          if (!tables[k].counts) {
            EXPECT_EQ(counts[k][cell], -7);  // untouched
          } else {
            EXPECT_EQ(counts[k][cell], NOLKQueryCount(s.dat));
            EXPECT_EQ(sums[k][cell], NOLKQueryCountWeighted(s.dat));  // the same additions in order
          }
          if (t.column < 0) continue;
          NolkCrossStat expected{0, 0, 0, std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
          for (int32_t r : queryfix::walkQuery(s.dat)) {
            const Person& p = s.persons[size_t(r - 1)];
            if (p.age % 7 == 0) continue;
            const double w = weighted % 2 ? p.weight : 1.0;
            ++expected.used;
            // A weight of -1.0 is infinite: both sums of its cell stay infinite.
            if (w == -1.0 || std::isinf(expected.sumWeights)) {
              expected.sumWeights = expected.sumProducts = std::numeric_limits<double>::infinity();
            } else {
              expected.sumWeights += w;
              expected.sumProducts += w * p.age;
            }
            expected.least = std::min(expected.least, double(p.age));
            expected.greatest = std::max(expected.greatest, double(p.age));
          }
          if (expected.used == 0 || holds) expected.least = expected.greatest = 0;
          const NolkCrossStat& got = stats[k][cell];
          EXPECT_EQ(got.used, expected.used);
          EXPECT_EQ(got.sumWeights, expected.sumWeights);
          EXPECT_EQ(got.sumProducts, expected.sumProducts);
          EXPECT_EQ(got.least, expected.least);
          EXPECT_EQ(got.greatest, expected.greatest);
        }
      }
      // The weight of -1.0 makes its cells infinite, as a weighted count makes them.
      if (weighted % 2 && !*selection) {
        EXPECT_TRUE(std::isinf(sums[0][0]));
      }
    }
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}
INSTANTIATE_TEST_SUITE_P(Sets, CrossCounts,
                         ::testing::Values(Config{mkset::Version::V2, -1, "v2"},
                                           Config{mkset::Version::V2, 8 << 20, "v2_windows"},
                                           Config{mkset::Version::V1, -1, "v1"},
                                           Config{mkset::Version::V1, 8 << 20, "v1_windows"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a pass cannot count gives the count up, so that the caller counts the cells one by one: a
// text the language refuses, a view selection, a variable crossed twice in a table, numbers in four
// bytes a record with decimals past 0 to 9 or beside numbers as doubles, a selection by random
// draws over a dat walked in windows, a memory budget too small for a page's working areas.
// A random draw over a dat walked whole is the draw a query of the same moment makes.
TEST(CrossCounts, WhatAPassCannotCountIsGivenUp) {
  OpenSurvey s(mkset::Version::V2, 70000);
  ASSERT_NE(s.dat, nullptr);
  harness::ScriptedSink sink;
  harness::Override<nolk::RandomClock> clock(nolk::randomClock, [] { return uint32_t(4242); });
  const char* sexes[] = {"SEX=1", "SEX=2"};
  const char* refused[] = {"SEX=1", "AGE="};
  int32_t counts[4];
  double sums[4];
  const int32_t one[] = {0}, twice[] = {0, 0};
  NolkCrossVariable good{2, sexes}, bad{2, refused};
  NolkCrossTable table{1, one, counts, sums, -1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0};
  EXPECT_EQ(NOLKQueryCrossCount(s.dat, nullptr, 1, &bad, 1, &table, nullptr, nullptr), 0);
  EXPECT_FALSE(sink.prompts.empty());  // the language said why
  NolkCrossTable doubled{2, twice, counts, sums, -1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0};
  EXPECT_EQ(NOLKQueryCrossCount(s.dat, nullptr, 1, &good, 1, &doubled, nullptr, nullptr), 0);
  NolkCrossTable wantsValues{1, one, counts, sums, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0};
  EXPECT_EQ(NOLKQueryCrossCount(s.dat, nullptr, 1, &good, 1, &wantsValues, nullptr, nullptr), 0);
  // Numbers in four bytes a record with decimals past 9, or beside numbers as doubles.
  NolkCrossStat stats[2];
  const int32_t narrow[] = {1, 2, 3};
  const double wide[] = {1, 2, 3};
  for (int32_t decimals : {-1, 10}) {
    NolkCrossTable tooMany{1, one, counts, sums, 0, stats, 0, nullptr, 3, nullptr, narrow, decimals, nullptr, 0, 0};
    EXPECT_EQ(NOLKQueryCrossCount(s.dat, nullptr, 1, &good, 1, &tooMany, nullptr, nullptr), 0);
  }
  NolkCrossTable both{1, one, counts, sums, 0, stats, 0, wide, 3, nullptr, narrow, 0, nullptr, 0, 0};
  EXPECT_EQ(NOLKQueryCrossCount(s.dat, nullptr, 1, &good, 1, &both, nullptr, nullptr), 0);
  NolkCrossTable sound{1, one, counts, sums, 0, stats, 0, nullptr, 3, nullptr, narrow, 0, nullptr, 0, 0};
  EXPECT_EQ(NOLKQueryCrossCount(s.dat, nullptr, 1, &good, 1, &sound, nullptr, nullptr), 1);

  ASSERT_EQ(NOLKQueryCrossCount(s.dat, "random 500", 1, &good, 1, &table, nullptr, nullptr), 1);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(NOLKQueryOpen(s.dat, (std::string("(random 500) and ") + sexes[k]).c_str(), 0), 1);
    EXPECT_EQ(counts[k], NOLKQueryCount(s.dat));
  }
  EXPECT_EQ(counts[0] + counts[1], 500);
  nolk::setMemoryBudget(s.set, 2 << 20);  // windows of a page
  // Conditions evaluated each time: more categories than a numbering kept takes.
  std::vector<const char*> halves(300, nullptr);
  halves[0] = "AGE<50";
  halves[1] = "AGE>=50";
  NolkCrossVariable evaluated{300, halves.data()};
  std::vector<int32_t> halfCounts(300);
  std::vector<double> halfSums(300);
  NolkCrossTable byHalves{1, one, halfCounts.data(), halfSums.data(), -1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0};
  EXPECT_EQ(NOLKQueryCrossCount(s.dat, "random 500", 1, &evaluated, 1, &byHalves, nullptr, nullptr), 0);
  EXPECT_EQ(NOLKQueryCrossCount(s.dat, "count<=500", 1, &evaluated, 1, &byHalves, nullptr, nullptr), 1);
  EXPECT_EQ(halfCounts[0] + halfCounts[1], 500);
  // The sexes' records known from the counts before, the dat is walked whole again.
  ASSERT_EQ(NOLKQueryCrossCount(s.dat, "random 500", 1, &good, 1, &table, nullptr, nullptr), 1);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(NOLKQueryOpen(s.dat, (std::string("(random 500) and ") + sexes[k]).c_str(), 0), 1);
    EXPECT_EQ(counts[k], NOLKQueryCount(s.dat));
  }
  nolk::setMemoryBudget(s.set, 1);  // not even a page's working areas
  EXPECT_EQ(NOLKQueryCrossCount(s.dat, nullptr, 1, &good, 1, &table, nullptr, nullptr), 0);
  nolk::setMemoryBudget(s.set, int64_t(64) << 20);

  ASSERT_EQ(NOLKViewSelOpen(s.dat, "STATE=CA"), 1);
  EXPECT_EQ(NOLKQueryCrossCount(s.dat, nullptr, 1, &good, 1, &table, nullptr, nullptr), 0);
  NOLKViewSelClose(s.dat);
}

// A variable found to share records after a first walk in windows of pages is walked again with
// windows of its own size (here the whole dat in one): every count is its query's.
TEST(CrossCounts, AVariableFoundToShareRecordsIsCountedAgainInWindowsOfItsOwn) {
  OpenSurvey s(mkset::Version::V2, 70000);
  ASSERT_NE(s.dat, nullptr);
  nolk::setMemoryBudget(s.set, 3 << 20);  // a window of two pages, then of three
  harness::ScriptedSink sink;
  const char* ages[] = {"AGE<30", "AGE:20 to 60", "AGE>=50 or SEX=2"};
  const char* sexes[] = {"SEX=1", "SEX=2"};
  NolkCrossVariable vars[2] = {{2, sexes}, {3, ages}};
  int32_t counts[2][3];
  double sums[2][3];
  const int32_t first[] = {0}, second[] = {1};
  NolkCrossTable tables[2] = {{1, first, counts[0], sums[0], -1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0},
                              {1, second, counts[1], sums[1], -1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0}};
  ASSERT_EQ(NOLKQueryCrossCount(s.dat, nullptr, 2, vars, 2, tables, nullptr, nullptr), 1);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(NOLKQueryOpen(s.dat, ages[k], 0), 1);
    EXPECT_EQ(counts[1][k], NOLKQueryCount(s.dat)) << ages[k];
    if (k == 2) continue;
    ASSERT_EQ(NOLKQueryOpen(s.dat, sexes[k], 0), 1);
    EXPECT_EQ(counts[0][k], NOLKQueryCount(s.dat)) << sexes[k];
  }
}

}  // namespace

namespace {

// A category: its text (null: none) and which persons it holds.
struct Cat {
  const char* text;
  std::function<bool(const Person&)> holds;
};
using Var = std::vector<Cat>;

// The categories of each variable (from 0) that hold each person of a set.
using Known = std::map<std::pair<const Var*, const OpenSurvey*>, std::vector<std::vector<uint8_t>>>;

struct Step {
  const char* selection;
  std::function<bool(const Person&)> selected;
  bool weighted;
  std::vector<const Var*> vars;
  std::vector<std::vector<int32_t>> tables;
};

// Counts the step's tables over the survey and compares every cell with the persons' brute-force
// count and weight sum (in record order, as the pass adds them).
void countAndCompare(OpenSurvey& s, const Step& step, Known& known) {
  ASSERT_EQ(NOLKDatSetWeight(s.dat, step.weighted ? queryfix::kW : -1), 1);
  std::vector<std::vector<const char*>> texts;
  std::vector<NolkCrossVariable> vars;
  for (const Var* v : step.vars) {
    texts.emplace_back();
    for (const Cat& c : *v) texts.back().push_back(c.text);
  }
  for (const auto& t : texts) vars.push_back({int32_t(t.size()), t.data()});
  std::vector<std::vector<int32_t>> counts, expected;
  std::vector<std::vector<double>> sums, expectedSums;
  for (const auto& which : step.tables) {
    size_t cells = 1;
    for (int32_t v : which) cells *= step.vars[size_t(v)]->size();
    counts.emplace_back(cells, -7);
    sums.emplace_back(cells, -7.0);
    expected.emplace_back(cells, 0);
    expectedSums.emplace_back(cells, 0.0);
  }
  std::vector<NolkCrossTable> tables;
  for (size_t k = 0; k < step.tables.size(); ++k)
    tables.push_back({int32_t(step.tables[k].size()), step.tables[k].data(), counts[k].data(), sums[k].data(), -1,
                      nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0});
  ASSERT_EQ(NOLKQueryCrossCount(s.dat, step.selection, int32_t(vars.size()), vars.data(), int32_t(tables.size()),
                                tables.data(), nullptr, nullptr),
            1);
  // The categories holding each person, found once a variable and set.
  for (const Var* v : step.vars) {
    auto& held = known[{v, &s}];
    if (!held.empty()) continue;
    for (const Person& p : s.persons) {
      held.emplace_back();
      for (size_t c = 0; c < v->size(); ++c)
        if ((*v)[c].text && (*v)[c].holds(p)) held.back().push_back(uint8_t(c));
    }
  }
  for (size_t r = 0; r < s.persons.size(); ++r) {
    const Person& p = s.persons[r];
    if (step.selected && !step.selected(p)) continue;
    for (size_t k = 0; k < step.tables.size(); ++k) {
      // Every combination of the categories holding the person (categories may share records).
      const auto& which = step.tables[k];
      std::function<void(size_t, size_t)> add = [&](size_t m, size_t cell) {
        if (m == which.size()) {
          ++expected[k][cell];
          expectedSums[k][cell] += step.weighted ? p.weight : 1.0;
          return;
        }
        const Var* v = step.vars[size_t(which[m])];
        for (uint8_t c : known[{v, &s}][r]) add(m + 1, cell * v->size() + c);
      };
      add(0, 0);
    }
  }
  for (size_t k = 0; k < step.tables.size(); ++k) {
    EXPECT_EQ(counts[k], expected[k]) << "table " << k;
    EXPECT_EQ(sums[k], expectedSums[k]) << "table " << k;
  }
}

Var sexes(std::vector<int> order) {
  Var v;
  for (int sex : order) {
    if (sex == 0) v.push_back({nullptr, nullptr});
    else v.push_back({sex == 1 ? "SEX=1" : "SEX=2", [sex](const Person& p) { return p.sex == sex; }});
  }
  return v;
}

// The ages 0 to 99 from `from` on, round.
Var agesFrom(int from) {
  static std::vector<std::string> texts;
  if (texts.empty())
    for (int a = 0; a < 100; ++a) texts.push_back("AGE=" + std::to_string(a));
  Var v;
  for (int k = 0; k < 100; ++k) {
    const int a = (from + k) % 100;
    v.push_back({texts[size_t(a)].c_str(), [a](const Person& p) { return p.age == a; }});
  }
  return v;
}

}  // namespace

// A count keeps what it learnt of a variable's categories (each record's category) for the next
// count of the same categories while the dat is open. Counts one after the other, each cell against
// the persons themselves: other selections and weights; the same codes in another order, with a
// category of none, or twice in one count; a variable whose categories share records; conditions
// the language evaluates; a budget that holds only some of what was learnt; and two sets alike but
// for their records, counted in turn.
TEST(CrossCounts, CountsAfterCountsOfTheSameCategoriesAreEachTheirRecords) {
  const int32_t n = 70000;
  OpenSurvey a(mkset::Version::V2, queryfix::people(n, 21));
  OpenSurvey b(mkset::Version::V2, queryfix::people(n, 22));
  ASSERT_NE(a.dat, nullptr);
  ASSERT_NE(b.dat, nullptr);
  harness::ScriptedSink sink;
  const Var sex = sexes({1, 2}), sexBack = sexes({2, 1}), sexGap = sexes({1, 0, 2});
  static const std::vector<std::string> stateTexts = {"STATE=CA", "STATE=NY", "STATE=TX", "STATE=OR", "STATE=WA"};
  static const std::vector<std::string> regionTexts = {"REGION=1", "REGION=2", "REGION=3", "REGION=4", "REGION=5"};
  Var state, region;
  for (int k = 0; k < 5; ++k) {
    const std::string st = queryfix::kStates[k];
    state.push_back({stateTexts[size_t(k)].c_str(), [st](const Person& p) { return p.state == st; }});
    const int r = k + 1;
    region.push_back({regionTexts[size_t(k)].c_str(),
                      [r](const Person& p) { return p.region[0] == r || p.region[1] == r || p.region[2] == r; }});
  }
  const Var young = {{"AGE<50", [](const Person& p) { return p.age < 50; }},
                     {"AGE>=50", [](const Person& p) { return p.age >= 50; }}};
  const Var ages = agesFrom(0);
  auto under30 = [](const Person& p) { return p.age < 30; };
  auto notTexas = [](const Person& p) { return p.state != "TX"; };
  auto women = [](const Person& p) { return p.sex == 2; };

  Known known;
  const std::vector<Step> steps = {
      {nullptr, nullptr, false, {&sex, &state}, {{0, 1}, {1}}},
      {"AGE<30", under30, true, {&sex, &state}, {{0, 1}, {1}}},
      {"STATE!=TX", notTexas, false, {&state, &sexBack, &sex}, {{1, 0}, {2}, {1, 2}}},
      {nullptr, nullptr, true, {&sex, &sexBack}, {{0, 1}, {1}}},
      {"AGE<30", under30, false, {&ages, &state, &ages}, {{0, 1}, {2, 1}, {2}}},
      {"SEX=2", women, false, {&sexGap, &ages, &region}, {{0, 1}, {2, 0}, {1}}},
      {"AGE<30", under30, true, {&sexGap, &ages, &region}, {{0, 1}, {2, 0}}},
      {"STATE!=TX", notTexas, false, {&young, &sex}, {{0, 1}}},
      {"AGE<30", under30, false, {&sex, &young}, {{1, 0}, {0}}},
  };
  for (size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    countAndCompare(a, steps[k], known);
    countAndCompare(b, steps[k], known);
  }

  // A budget that holds seven numberings of a hundred ages: ten orders of the ages take turns.
  nolk::setMemoryBudget(a.set, 3 << 20);
  std::vector<Var> turns;
  for (int from = 0; from < 100; from += 10) turns.push_back(agesFrom(from));
  for (int round = 0; round < 2; ++round)
    for (size_t k = 0; k < turns.size(); ++k) {
      SCOPED_TRACE("round " + std::to_string(round) + " ages from " + std::to_string(k * 10));
      countAndCompare(a, {round ? "AGE<30" : nullptr, round ? std::function<bool(const Person&)>(under30) : nullptr,
                          round == 1, {&turns[k]}, {{0}}}, known);
      countAndCompare(a, {"STATE!=TX", notTexas, false, {&turns[(k + 3) % turns.size()], &turns[k]}, {{0, 1}}}, known);
    }
  // Windows of two pages, the last of one.
  nolk::setMemoryBudget(b.set, 850000);
  const Var women2 = sexes({0, 2});
  for (const char* selection : {"AGE<30", ""}) {
    SCOPED_TRACE(std::string("windows, selection ") + selection);
    countAndCompare(b, {selection, *selection ? std::function<bool(const Person&)>(under30) : nullptr, true,
                        {&women2}, {{0}}}, known);
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// A selection and a recode's conditions are kept with the dat once counted, for the next count
// within the same selection or of the same conditions; another selection, recode or weight is
// counted as such, never served what was kept of the one before, and a selection drawn at random
// is drawn again. Each count's cells against the persons themselves, on a dat of one window and
// of windows of two pages.
TEST(CrossCounts, AKeptSelectionOrRecodeIsNeverServedForAnotherOne) {
  const int32_t n = 70000;
  harness::ScriptedSink sink;
  auto below = [](int age) { return [age](const Person& p) { return p.age < age; }; };
  auto from = [](int age) { return [age](const Person& p) { return p.age >= age; }; };
  const Var halves = {{"AGE<50", below(50)}, {"AGE>=50", from(50)}};
  const Var thirds = {{"AGE<35", below(35)}, {"AGE:35 to 69", [](const Person& p) { return p.age >= 35 && p.age <= 69; }},
                      {"AGE>=70", from(70)}};
  const Var halvesAt60 = {{"AGE<60", below(60)}, {"AGE>=60", from(60)}};
  const Var sex = sexes({1, 2});
  auto state = [](const char* st) { return [st = std::string(st)](const Person& p) { return p.state == st; }; };
  // The ages as more categories than a numbering kept takes: walked in windows of a page or two
  // where the budget is small, beside the numberings kept.
  Var wide = agesFrom(0);
  wide.resize(300, Cat{nullptr, nullptr});
  for (int64_t budget : {int64_t(-1), int64_t(3) << 20}) {
    SCOPED_TRACE(budget < 0 ? "the default budget" : "windows of a page or two");
    OpenSurvey s(mkset::Version::V2, queryfix::people(n, 31));
    ASSERT_NE(s.dat, nullptr);
    if (budget >= 0) nolk::setMemoryBudget(s.set, budget);
    Known known;
    const std::vector<Step> steps = {
        {"AGE<30", below(30), false, {&halves, &sex}, {{0, 1}}},
        {"AGE<30", below(30), false, {&halves, &sex}, {{0, 1}}},
        {"AGE<40", below(40), false, {&halves, &sex}, {{0, 1}}},
        {"AGE<30", below(30), true, {&halves, &sex}, {{0, 1}}},
        {"AGE<30", below(30), true, {&halvesAt60, &sex}, {{0, 1}}},
        {"AGE<30", below(30), false, {&thirds}, {{0}}},
        {"AGE<30 or SEX=2", [](const Person& p) { return p.age < 30 || p.sex == 2; }, false, {&thirds}, {{0}}},
        {"STATE=CA", state("CA"), false, {&halves}, {{0}}},
        {"STATE=NY", state("NY"), true, {&halves}, {{0}}},
        {"STATE=CA", state("CA"), false, {&halvesAt60}, {{0}}},
        {"AGE<40", below(40), false, {&halvesAt60, &thirds}, {{0, 1}}},
    };
    for (size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE("step " + std::to_string(k) + ", selection " + steps[k].selection);
      Step step = steps[k];
      step.vars.push_back(&wide);
      step.tables.push_back({int32_t(step.vars.size() - 1)});
      countAndCompare(s, step, known);
    }
    // Draws at random, over a dat walked whole: each count takes its own draw, the draw a query
    // of the same moment makes.
    if (budget >= 0) continue;
    uint32_t seed = 17;
    harness::Override<nolk::RandomClock> clock(nolk::randomClock, [] { return uint32_t(0); });
    const char* texts[] = {"SEX=1", "SEX=2"};
    NolkCrossVariable sexVar{2, texts};
    const int32_t one[] = {0};
    for (int round = 0; round < 3; ++round, seed += 1000) {
      static uint32_t now;
      now = seed;
      nolk::randomClock = [] { return now; };
      int32_t counts[2];
      double sums[2];
      NolkCrossTable table{1, one, counts, sums, -1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0};
      ASSERT_EQ(NOLKDatSetWeight(s.dat, -1), 1);
      ASSERT_EQ(NOLKQueryCrossCount(s.dat, "random 900", 1, &sexVar, 1, &table, nullptr, nullptr), 1);
      for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(NOLKQueryOpen(s.dat, (std::string("(random 900) and ") + texts[k]).c_str(), 0), 1);
        EXPECT_EQ(counts[k], NOLKQueryCount(s.dat)) << "round " << round;
      }
    }
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// The blocks in force for a test (see nolk::setSumBlockPages), put back after it.
struct SumBlocks {
  explicit SumBlocks(int32_t pages, int32_t tail = 0, int32_t taperBlocks = nolk::kTaperBlocks) {
    nolk::setSumBlockPages(pages, tail, taperBlocks);
  }
  ~SumBlocks() { nolk::setSumBlockPages(0); }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Records over several blocks of pages counted on 1, 2, 3 and 8 threads, with the default budget,
// with windows of a few blocks and with windows of a block or less: every cell the same to the bit,
// and the same as its cell's own weighted count and statistics (whose sums add the same blocks in the
// same order). Weights and values that round when added; one weight of -1.0 in a later block.
// With `fresh`, every count is of a dat opened anew, which keeps no numbering from the counts
// before: each numbers its categories on as many threads as it counts.
void threadsCase(int32_t n, uint32_t seed, int32_t blockPages, bool fresh = false) {
  std::vector<Person> persons = queryfix::people(n, seed);
  for (int32_t r = 0; r < n; ++r) persons[size_t(r)].weight = 1.0 + double((int64_t(r) * 7919) % 997) * 0.01;
  persons[size_t(std::min<int64_t>(n - 1, int64_t(2 * blockPages) * 32576 + 77))].weight = -1.0;
  OpenSurvey s(mkset::Version::V2, persons);
  ASSERT_NE(s.dat, nullptr);
  harness::ScriptedSink sink;
  auto texts = variableTexts();
  // Fresh dats also cross a variable of codes kept as record maps that share records (a code twice).
  if (fresh) texts[6] = {"SEX=2", "SEX=1", "SEX=2"};
  std::vector<NolkCrossVariable> vars;
  for (const auto& t : texts) vars.push_back({int32_t(t.size()), t.data()});
  // The default budget (one window), one whose windows hold a few blocks, and one whose windows
  // are a block or less.
  std::vector<int64_t> budgets = {-1, int64_t(5) << 20};
  if (!kSanitized) budgets.insert(budgets.begin() + 1, int64_t(12) << 20);
  if (fresh) budgets.back() = int64_t(8) << 20;  // room for a page of the variable more
  // The values held as doubles, and the same in four bytes a record with one decimal.
  std::vector<double> held;
  std::vector<int32_t> narrow;
  for (size_t r = 0; r < s.persons.size(); ++r) {
    const Person& p = s.persons[r];
    narrow.push_back(p.age % 7 != 0 ? int32_t(10 * p.age + int32_t(r % 10)) : fundo2::kNarrowLeftOut);
    held.push_back(fundo2::wideNumber(narrow.back(), 10.0));
  }
  std::vector<uint32_t> heldCounted((held.size() + 31) / 32, 0u);
  for (size_t r = 0; r < held.size(); ++r)
    if (held[r] == held[r]) heldCounted[r / 32] |= 1u << (r % 32);
  std::vector<TableSpec> specs = {{{}, -1}, {{0, 1}, -1}, {{2, 3}, 0}, {{0, 4}, -1}, {{5}, 0}, {{1}, 0}};
  if (fresh) specs.push_back({{2, 6}, -1});
  // AGE alone last: its cells are also the counts of its codes one by one (see below).
  specs.push_back({{1}, -1});

  // Each cell's numbers as bits, so that equal means equal to the last bit.
  using Cells = std::vector<uint64_t>;
  auto count = [&](const char* selection, bool weighted, bool alone, bool fourBytes) {
    if (fresh) {
      NOLKDatClose(s.dat);
      s.dat = NOLKIthDatOpen(s.set, 0);
    }
    EXPECT_EQ(NOLKDatSetWeight(s.dat, weighted ? queryfix::kW : -1), 1);
    std::vector<std::vector<int32_t>> counts;
    std::vector<std::vector<double>> sums;
    std::vector<std::vector<NolkCrossStat>> stats;
    std::vector<NolkCrossTable> tables;
    for (const TableSpec& t : specs) {
      size_t cells = 1;
      for (int32_t v : t.which) cells *= texts[size_t(v)].size();
      counts.emplace_back(cells, -7);
      sums.emplace_back(cells, -7.0);
      stats.emplace_back(cells);
    }
    for (size_t k = 0; k < specs.size(); ++k) {
      const bool stat = specs[k].column >= 0, statsAlone = alone && stat;
      tables.push_back({int32_t(specs[k].which.size()), specs[k].which.data(), statsAlone ? nullptr : counts[k].data(),
                        statsAlone ? nullptr : sums[k].data(), specs[k].column, stats[k].data(), 0,
                        stat && !fourBytes ? held.data() : nullptr, stat ? int32_t(held.size()) : 0,
                        statsAlone ? heldCounted.data() : nullptr, stat && fourBytes ? narrow.data() : nullptr, 1, nullptr, 0, 0});
    }
    EXPECT_EQ(NOLKQueryCrossCount(s.dat, selection, int32_t(vars.size()), vars.data(), int32_t(tables.size()),
                                  tables.data(), nullptr, nullptr),
              1)
        << sink.lastText();
    Cells out;
    for (size_t k = 0; k < specs.size(); ++k)
      for (size_t c = 0; c < counts[k].size(); ++c) {
        out.push_back(uint64_t(uint32_t(counts[k][c])));
        out.push_back(std::bit_cast<uint64_t>(sums[k][c]));
        const NolkCrossStat& st = stats[k][c];
        for (double d : {st.sumWeights, st.sumProducts, st.least, st.greatest}) out.push_back(std::bit_cast<uint64_t>(d));
        out.push_back(uint64_t(uint32_t(st.used)));
      }
    return std::make_pair(out, stats);
  };

  for (const char* selection : {"", "AGE<70 and STATE!=TX"}) {
    for (int mode = 0; mode < 3; ++mode) {
      const bool weighted = mode != 1, alone = mode == 2;
      SCOPED_TRACE(std::string("selection '") + selection + "' mode " + std::to_string(mode));
      Cells first;
      std::vector<std::vector<NolkCrossStat>> firstStats;
      for (int64_t budget : budgets) {
        nolk::setMemoryBudget(s.set, budget < 0 ? int64_t(64) << 20 : budget);
        // Every count, the values held as doubles or in four bytes, on any number of threads, gives
        // the first's cells to the bit.
        for (const char* threads : {"1", "2", "3", "8"})
          for (bool fourBytes : {false, true}) {
            SCOPED_TRACE(std::string("threads ") + threads + " budget " + std::to_string(budget) +
                         (fourBytes ? " four bytes" : ""));
            setenv("NOLK_THREADS", threads, 1);
            auto [cells, stats] = count(selection, weighted, alone, fourBytes);
            if (first.empty()) {
              first = cells;
              firstStats = stats;
            } else {
              ASSERT_EQ(cells.size(), first.size());
              size_t differ = 0;
              for (size_t c = 0; c < cells.size(); ++c) differ += cells[c] != first[c];
              EXPECT_EQ(differ, 0u);
            }
          }
      }
      unsetenv("NOLK_THREADS");
      if (fresh) {
        // Table 3's cells (SEX by every occurrence of REGION, whose categories share records), table
        // 4's (ranges of AGE that overlap; its counts left out when it takes statistics alone) and
        // table 6's (STATE by codes that share records) as their own weighted counts.
        auto cellsBefore = [&](size_t table) {
          size_t cells = 0;
          for (size_t k = 0; k < table; ++k) {
            size_t c = 1;
            for (int32_t v : specs[k].which) c *= texts[size_t(v)].size();
            cells += c;
          }
          return cells;
        };
        std::vector<std::pair<size_t, std::string>> own;  // the cell's place in `first`, its text
        auto cross = [&](size_t table, size_t a, size_t b) {
          size_t at = 7 * cellsBefore(table);
          for (const char* x : texts[a])
            for (const char* y : texts[b]) own.emplace_back(at, std::string(x) + " and " + y), at += 7;
        };
        cross(3, 0, 4);
        if (!alone)
          for (size_t k = 0; k < texts[5].size(); ++k) own.emplace_back(7 * (cellsBefore(4) + k), texts[5][k]);
        cross(6, 2, 6);
        for (auto& [at, t] : own)
          if (*selection) t = std::string("(") + selection + ") and (" + t + ")";
        std::vector<const char*> ownPtrs;
        for (const auto& [at, t] : own) ownPtrs.push_back(t.c_str());
        std::vector<int32_t> counts(own.size());
        std::vector<double> sums(own.size());
        ASSERT_EQ(NOLKQueryCountBatch(s.dat, int32_t(own.size()), ownPtrs.data(), counts.data(), sums.data()), 1);
        for (size_t c = 0; c < own.size(); ++c) {
          EXPECT_EQ(first[own[c].first], uint64_t(uint32_t(counts[c]))) << own[c].second;
          EXPECT_EQ(first[own[c].first + 1], std::bit_cast<uint64_t>(sums[c])) << own[c].second;
        }
      }
      // Each code of AGE counted alone, from the records its index entry lists where it lists
      // them (the weights summed block by block from memory): the last table's cells.
      if (!*selection) {
        std::vector<const char*> ages;
        for (const char* a : texts[1])
          if (a) ages.push_back(a);
        std::vector<int32_t> counts(ages.size());
        std::vector<double> sums(ages.size());
        ASSERT_EQ(NOLKQueryCountBatch(s.dat, int32_t(ages.size()), ages.data(), counts.data(), sums.data()), 1);
        size_t at = first.size() - 7 * texts[1].size(), k = 0;
        for (const char* a : texts[1]) {
          if (a) {
            EXPECT_EQ(first[at], uint64_t(uint32_t(counts[k]))) << a;
            EXPECT_EQ(first[at + 1], std::bit_cast<uint64_t>(sums[k])) << a;
            ++k;
          }
          at += 7;
        }
      }
      // The per-cell path: table 1's cells (SEX by AGE) as weighted counts, table 2's (STATE by
      // NAME) as statistics of the same values.
      std::vector<std::string> cellTexts;
      for (const char* a : texts[0])
        for (const char* b : texts[1]) cellTexts.push_back(a && b ? std::string(a) + " and " + b : "");
      std::vector<std::string> full;
      for (const std::string& t : cellTexts)
        full.push_back(t.empty() ? "SEX=1" : *selection ? std::string("(") + selection + ") and " + t : t);
      std::vector<const char*> fullPtrs;
      for (const std::string& t : full) fullPtrs.push_back(t.c_str());
      std::vector<int32_t> counts(full.size());
      std::vector<double> sums(full.size());
      ASSERT_EQ(NOLKQueryCountBatch(s.dat, int32_t(full.size()), fullPtrs.data(), counts.data(), sums.data()), 1);
      size_t at = 7;  // table 0's single cell first
      for (size_t c = 0; c < full.size(); ++c, at += 7) {
        if (cellTexts[c].empty()) continue;  // a category nobody counts
        EXPECT_EQ(first[at], uint64_t(uint32_t(counts[c]))) << full[c];
        EXPECT_EQ(first[at + 1], std::bit_cast<uint64_t>(sums[c])) << full[c];
      }
      std::vector<std::string> statTexts;
      for (const char* a : texts[2])
        for (const char* b : texts[3])
          statTexts.push_back((*selection ? std::string("(") + selection + ") and " : std::string()) + a + " and " + b);
      std::vector<const char*> statPtrs;
      for (const std::string& t : statTexts) statPtrs.push_back(t.c_str());
      std::vector<NolkCellStats> got(statTexts.size());
      ASSERT_EQ(NOLKQueryStatBatch(s.dat, int32_t(statTexts.size()), statPtrs.data(), held.data(),
                                   int32_t(held.size()), got.data()),
                1);
      // The same values in four bytes a record, cell by cell.
      std::vector<NolkCellStats> gotNarrow(statTexts.size());
      ASSERT_EQ(NOLKQueryStatBatchNarrow(s.dat, int32_t(statTexts.size()), statPtrs.data(), narrow.data(), 1,
                                         int32_t(narrow.size()), gotNarrow.data()),
                1);
      for (size_t c = 0; c < got.size(); ++c) {
        const NolkCrossStat& one = firstStats[2][c];
        for (const NolkCellStats& cell : {got[c], gotNarrow[c]}) {
          EXPECT_EQ(one.used, cell.used) << statTexts[c];
          EXPECT_EQ(std::bit_cast<uint64_t>(one.sumWeights), std::bit_cast<uint64_t>(cell.weights)) << statTexts[c];
          EXPECT_EQ(std::bit_cast<uint64_t>(one.sumProducts), std::bit_cast<uint64_t>(cell.weighted)) << statTexts[c];
          EXPECT_EQ(std::bit_cast<uint64_t>(got[c].least), std::bit_cast<uint64_t>(cell.least)) << statTexts[c];
          EXPECT_EQ(std::bit_cast<uint64_t>(got[c].greatest), std::bit_cast<uint64_t>(cell.greatest)) << statTexts[c];
        }
      }
    }
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// Generated sets of a few blocks each, in blocks of one or two pages so that a set of a few pages is
// split over the threads as a large one is. NOLK_SEED gives the first seed and NOLK_THREAD_SETS the
// number of sets, each then of three to five blocks, every third in blocks of the real size.
TEST(CrossCounts, EveryCellIsTheSameToTheBitOnAnyNumberOfThreads) {
  const char* seedText = std::getenv("NOLK_SEED");
  const uint32_t firstSeed = seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : 29;
  const char* setsText = std::getenv("NOLK_THREAD_SETS");
  const int sets = setsText ? std::max(1, std::atoi(setsText)) : 1;
  for (int set = 0; set < sets; ++set) {
    const uint32_t seed = firstSeed + uint32_t(set);
    std::mt19937 rng(seed);
    // Under the sanitizer, which is many times slower, two blocks of a page each and part of a third.
    const int32_t blockPages = kSanitized ? 1 : set % 3 == 2 ? nolk::kSumBlockPages : 2 - set % 3;
    const int32_t blocks = kSanitized ? 2 : setsText ? std::uniform_int_distribution<int32_t>(3, 5)(rng) : 3;
    const int32_t n = (blocks * blockPages + 1) * 32576 - std::uniform_int_distribution<int32_t>(1, 30000)(rng);
    SumBlocks inForce(blockPages);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) + " records, blocks of " +
                 std::to_string(blockPages) + " pages");
    threadsCase(n, seed, blockPages);
    if (HasFatalFailure()) return;
  }
}

// How a dat's pages fall into blocks: one block up to eight pages; blocks of eight pages, or of
// fewer where the dat has fewer than eight such blocks; the last eight blocks' pages in blocks of
// half as many. Every page in one block, the blocks in order without a gap, none larger than its
// size, every multiple of the size the end of a block. A dat in a block of two pages, then blocks
// of one, then gives every cell to the bit on 1, 2, 3 and 8 threads, each its own count's.
TEST(CrossCounts, ADatsLastBlocksAndTheBlocksOfADatOfFewAreSmallerAndTheCellsTheSameOnAnyNumberOfThreads) {
  struct Case {
    int32_t pages, size, tail, blocks;
  };
  const Case cases[] = {{1, 8, 8, 1},   {8, 8, 8, 1},   {9, 2, 1, 9},      {17, 3, 1, 17},     {31, 4, 2, 16},
                        {40, 5, 1, 40}, {63, 8, 4, 16}, {64, 8, 4, 16},   {307, 8, 4, 47},    {3070, 8, 4, 393}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pages) + " pages");
    const nolk::BlockPlan plan = nolk::blockPlan(c.pages);
    EXPECT_EQ(plan.size, c.size);
    EXPECT_EQ(plan.tail, c.tail);
    EXPECT_EQ(plan.blockOf(c.pages) + 1, c.blocks);
    for (int32_t p = 1; p <= c.pages; ++p) {
      const int64_t b = plan.blockOf(p);
      ASSERT_GE(plan.lastPage(b), p);
      ASSERT_TRUE(b == 0 ? p == 1 || plan.blockOf(p - 1) == 0 : plan.lastPage(b - 1) < p && plan.blockOf(p - 1) >= b - 1);
      ASSERT_LE(plan.lastPage(b) - (b == 0 ? 0 : plan.lastPage(b - 1)), plan.size);
      if (p % plan.size == 0 && c.blocks > 1) {
        ASSERT_EQ(plan.lastPage(b), p);
      }
    }
  }
  {
    SumBlocks inForce(3);
    EXPECT_EQ(nolk::blockPlan(31).blockOf(31), 10) << "a test's blocks hold for every dat";
  }
  EXPECT_EQ(nolk::blockPlan(31).blockOf(31), 15);
  if (kSanitized) return;  // the other tests' sets of a few blocks run there
  const char* seedText = std::getenv("NOLK_SEED");
  const uint32_t seed = (seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : 29) + 307;
  std::mt19937 rng(seed);
  // Five pages: a block of two pages, then three of one.
  SumBlocks inForce(2, 1, 1);
  ASSERT_EQ(nolk::blockPlan(5).head, 2);
  ASSERT_EQ(nolk::blockPlan(5).blockOf(5), 3);
  const int32_t n = 5 * 32576 - std::uniform_int_distribution<int32_t>(1, 30000)(rng);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) + " records");
  threadsCase(n, seed, 1);
}

// A page's numbers spread from their bit planes 32 records a step are those of the loop that takes
// a byte at a time, for every number of planes, on random planes and on planes of all ones.
TEST(CrossCounts, NumbersSpreadFromTheirPlanesAreThoseOfThePlainLoop) {
  std::mt19937 rng(7);
  constexpr int32_t kWords = 1018;
  std::vector<std::vector<uint32_t>> planes(8, std::vector<uint32_t>(kWords));
  for (int round = 0; round < 2; ++round) {
    for (auto& p : planes)
      for (uint32_t& w : p) w = round == 0 ? uint32_t(rng()) : ~0u;
    const uint32_t* at[8];
    for (int j = 0; j < 8; ++j) at[j] = planes[size_t(j)].data();
    for (int count = 1; count <= 8; ++count) {
      std::vector<uint8_t> fast(kWords * 32, 0xEE), plain(kWords * 32, 0x11);
      nolk::spreadPlanes(at, count, kWords, fast.data());
      nolk::spreadPlanesPlain(at, count, kWords, plain.data());
      // Record 32x+b has bit j of its number from bit b of plane j's word x.
      std::vector<uint8_t> model(kWords * 32, 0);
      for (int32_t r = 0; r < kWords * 32; ++r)
        for (int j = 0; j < count; ++j) model[size_t(r)] |= uint8_t(((planes[size_t(j)][size_t(r / 32)] >> (r % 32)) & 1) << j);
      EXPECT_EQ(plain, model) << count << " planes, round " << round;
      EXPECT_EQ(fast, model) << count << " planes, round " << round;
    }
  }
}

// The categories numbered by the threads, each a stretch of a window's pages (the maps read past
// the cache), the calling thread walking the lists, conditions and cached maps after them, and a
// variable whose categories share records found by a thread: a dat opened anew for every count
// numbers on 1, 2, 3 and 8 threads, with one window and with several, and every cell is the same to
// the bit. NOLK_SEED gives the seed.
TEST(CrossCounts, NumberingOnEveryThreadGivesTheSameCells) {
  const char* seedText = std::getenv("NOLK_SEED");
  const uint32_t seed = (seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : 29) + 101;
  std::mt19937 rng(seed);
  const int32_t blockPages = kSanitized ? 1 : 2, blocks = kSanitized ? 2 : 3;
  const int32_t n = (blocks * blockPages + 1) * 32576 - std::uniform_int_distribution<int32_t>(1, 30000)(rng);
  SumBlocks inForce(blockPages);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) + " records");
  threadsCase(n, seed, blockPages, true);
}

// Where the threads read every category of a count (codes kept as record maps, read past the
// cache by a dat that keeps no numbering yet) and the window has a block for each thread, each
// block is numbered and counted in one go; with fewer blocks than threads, the threads number
// stretches first and count after. Generated sets of a few blocks counted on 1, 2, 3 and 8 threads
// (both ways) give every cell to the bit, each its own weighted count; a variable whose codes share
// records (a code twice) makes the pass count again with it walked as such. NOLK_SEED gives the
// seed.
TEST(CrossCounts, BlocksNumberedAndCountedInOneGoGiveTheCellsOfTheirOwnCounts) {
  const char* seedText = std::getenv("NOLK_SEED");
  const uint32_t seed = (seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : 29) + 211;
  std::mt19937 rng(seed);
  // Five blocks of two pages: one block a thread on up to five threads, stretches first on eight.
  const int32_t blockPages = kSanitized ? 1 : 2, blocks = kSanitized ? 3 : 5;
  const int32_t n = blocks * blockPages * 32576 - std::uniform_int_distribution<int32_t>(1, 30000)(rng);
  SumBlocks inForce(blockPages);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) + " records");
  std::vector<Person> persons = queryfix::people(n, seed);
  for (int32_t r = 0; r < n; ++r) persons[size_t(r)].weight = 0.7 + double(rng() % 1000) * 0.0131;
  OpenSurvey s(mkset::Version::V2, persons);
  ASSERT_NE(s.dat, nullptr);
  harness::ScriptedSink sink;
  // SEX's codes are kept as record maps: in two orders (each numbered apart), with a category of
  // none, with a code twice, and the first variable's again (whose numbers only the first keeps:
  // the last is numbered in each thread's own room for its block, where the dat has a block for
  // every thread).
  const std::vector<std::vector<const char*>> texts = {
      {"SEX=1", "SEX=2"},
      {"SEX=2", nullptr, "SEX=1"},
      {"SEX=2", "SEX=1", "SEX=2"},
      {"SEX=1", "SEX=2"},
  };
  // Two counts: the first numbers its categories and counts in one go; the second finds the code
  // twice when it numbers and counts again.
  const std::vector<std::vector<std::vector<int32_t>>> counted = {{{0, 1}, {1}, {3, 1}}, {{0, 2}}};
  std::vector<NolkCrossVariable> vars;
  for (const auto& t : texts) vars.push_back({int32_t(t.size()), t.data()});
  using Cells = std::vector<uint64_t>;
  Cells first;
  // Two and three threads again: blocks that end out of their order (each added to the totals only
  // after those before it) come in some rounds and not in others.
  for (const char* threads : {"1", "2", "3", "8", "2", "3", "2", "3"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    setenv("NOLK_THREADS", threads, 1);
    // A dat opened anew keeps no numbering: every category is a map read by the threads.
    NOLKDatClose(s.dat);
    s.dat = NOLKIthDatOpen(s.set, 0);
    ASSERT_EQ(NOLKDatSetWeight(s.dat, queryfix::kW), 1);
    Cells cells;
    std::vector<std::string> own;
    for (const auto& crossed : counted) {
      std::vector<std::vector<int32_t>> counts;
      std::vector<std::vector<double>> sums;
      std::vector<NolkCrossTable> tables;
      for (const auto& which : crossed) {
        size_t cells = 1;
        for (int32_t v : which) cells *= texts[size_t(v)].size();
        counts.emplace_back(cells, -7);
        sums.emplace_back(cells, -7.0);
      }
      for (size_t k = 0; k < crossed.size(); ++k)
        tables.push_back({int32_t(crossed[k].size()), crossed[k].data(), counts[k].data(), sums[k].data(), -1, nullptr,
                          0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0});
      ASSERT_EQ(NOLKQueryCrossCount(s.dat, nullptr, int32_t(vars.size()), vars.data(), int32_t(tables.size()),
                                    tables.data(), nullptr, nullptr),
                1)
          << sink.lastText();
      for (size_t k = 0; k < crossed.size(); ++k)
        for (size_t c = 0; c < counts[k].size(); ++c) {
          cells.push_back(uint64_t(uint32_t(counts[k][c])));
          cells.push_back(std::bit_cast<uint64_t>(sums[k][c]));
          // The cell's own condition: its categories, the last turning fastest (empty: a category
          // nobody counts).
          std::string text;
          size_t rest = c;
          bool none = false;
          for (size_t m = crossed[k].size(); m-- > 0;) {
            const auto& t = texts[size_t(crossed[k][m])];
            const char* one = t[rest % t.size()];
            none = none || !one;
            if (one) text = std::string(one) + (text.empty() ? "" : " and " + text);
            rest /= t.size();
          }
          own.push_back(none ? "" : text);
        }
    }
    if (first.empty()) {
      first = cells;
      std::vector<const char*> ownPtrs;
      for (const std::string& t : own) ownPtrs.push_back(t.empty() ? "SEX=1" : t.c_str());
      std::vector<int32_t> ownCounts(own.size());
      std::vector<double> ownSums(own.size());
      ASSERT_EQ(NOLKQueryCountBatch(s.dat, int32_t(own.size()), ownPtrs.data(), ownCounts.data(), ownSums.data()), 1);
      for (size_t c = 0; c < own.size(); ++c) {
        if (own[c].empty()) ownCounts[c] = 0, ownSums[c] = 0.0;
        EXPECT_EQ(cells[2 * c], uint64_t(uint32_t(ownCounts[c]))) << own[c];
        EXPECT_EQ(cells[2 * c + 1], std::bit_cast<uint64_t>(ownSums[c])) << own[c];
      }
      EXPECT_GT(cells[2 * 6], 0u);  // table 1's first cell (SEX=2), after table 0's six
    } else {
      EXPECT_EQ(cells, first);
    }
  }
  unsetenv("NOLK_THREADS");
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}
