// Queries and view selections answered by the engine against a brute-force reading of the same
// records, in sets of both versions: counts, walks both ways, weighted counts, restriction to the
// view selection, combining, and single field conditions against the equivalent expression.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "query_fixture.h"
#include "maps/maps.h"
#include "select/select.h"

namespace {

using queryfix::OpenSurvey;
using queryfix::Person;
using Test = std::function<bool(int32_t, const Person&)>;  // record (from 1), its person

struct Expression {
  const char* text;
  Test test;
};

bool lower(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The conditions mix index values (maps, record lists, single records), positions, connectors
// and parentheses. Connectors group from the right.
std::vector<Expression> expressions() {
  return {
      {"SEX=1", [](int32_t, const Person& p) { return p.sex == 1; }},
      {"SEX!=1", [](int32_t, const Person& p) { return p.sex != 1; }},
      {"AGE>=18", [](int32_t, const Person& p) { return p.age >= 18; }},
      {"AGE>50", [](int32_t, const Person& p) { return p.age > 50; }},
      {"AGE<30", [](int32_t, const Person& p) { return p.age < 30; }},
      {"AGE<=30", [](int32_t, const Person& p) { return p.age <= 30; }},
      {"AGE:20 to 29", [](int32_t, const Person& p) { return p.age >= 20 && p.age <= 29; }},
      {"AGE!:20 to 79", [](int32_t, const Person& p) { return p.age < 20 || p.age > 79; }},
      {"AGE>99", [](int32_t, const Person&) { return false; }},
      {"STATE=ca|NY|ZZ", [](int32_t, const Person& p) { return p.state == "CA" || p.state == "NY"; }},
      {"STATE!=CA|NY", [](int32_t, const Person& p) { return p.state != "CA" && p.state != "NY"; }},
      {"NAME='SAN JOSE'", [](int32_t, const Person& p) { return p.name == "SAN JOSE"; }},
      {"NAME=s*|p*", [](int32_t, const Person& p) { return p.name[0] == 'S' || p.name[0] == 'P'; }},
      {"NAME='SACRAMENTO CITY HALLS'",  // 21 characters: a wildcard on the first 13
       [](int32_t, const Person& p) { return p.name.rfind("SACRAMENTO CI", 0) == 0; }},
      {"NAME=austin", [](int32_t, const Person& p) { return lower(p.name, "austin"); }},
      {"REGION=3", [](int32_t, const Person& p) { return p.region[0] == 3 || p.region[1] == 3 || p.region[2] == 3; }},
      {"REGION[2]:2 to 3", [](int32_t, const Person& p) { return p.region[1] >= 2 && p.region[1] <= 3; }},
      {"REGION[3]<3", [](int32_t, const Person& p) { return p.region[2] < 3; }},
      {"REGION<2", [](int32_t, const Person& p) { return std::min({p.region[0], p.region[1], p.region[2]}) < 2; }},
      {"SEX=1 and AGE>=18 or STATE=TX",
       [](int32_t, const Person& p) { return p.sex == 1 && (p.age >= 18 || p.state == "TX"); }},
      {"(SEX=1 and AGE>=18) or STATE=TX",
       [](int32_t, const Person& p) { return (p.sex == 1 && p.age >= 18) || p.state == "TX"; }},
      {"STATE=TX or SEX=1 and AGE<40",
       [](int32_t, const Person& p) { return p.state == "TX" || (p.sex == 1 && p.age < 40); }},
      {"SEX=2 xor AGE<50", [](int32_t, const Person& p) { return (p.sex == 2) != (p.age < 50); }},
      // A value condition right of "and" goes into the result left of it.
      {"AGE:20 to 29 and STATE=TX", [](int32_t, const Person& p) { return p.age >= 20 && p.age <= 29 && p.state == "TX"; }},
      {"STATE=TX and AGE:20 to 29", [](int32_t, const Person& p) { return p.age >= 20 && p.age <= 29 && p.state == "TX"; }},
      {"SEX=2 and AGE>=50 and NAME=austin",
       [](int32_t, const Person& p) { return p.sex == 2 && p.age >= 50 && lower(p.name, "austin"); }},
      {"count<=40 and SEX=1", [](int32_t r, const Person& p) { return r <= 40 && p.sex == 1; }},
      {"SEX=1 and NAME=nowhere", [](int32_t, const Person&) { return false; }},
      {"STATE=CA&NY", [](int32_t, const Person&) { return false; }},
      {"count<=10 or count>55", [](int32_t r, const Person&) { return r <= 10 || r > 55; }},
      {"count:5 to 20 and SEX=2", [](int32_t r, const Person& p) { return r >= 5 && r <= 20 && p.sex == 2; }},
      {"every 7 xor count!=14", [](int32_t r, const Person&) { return (r % 7 == 0) != (r != 14); }},
      {"(count<3 or count>=58) and (SEX=1 or SEX=2)", [](int32_t r, const Person&) { return r < 3 || r >= 58; }},
      {"SEX=1 or all", [](int32_t, const Person&) { return true; }},
      // A code and a comparison of the same field, either way round, answered by comparing codes
      // on a field that does not repeat; a repeating field's occurrences are walked.
      {"AGE=25 and AGE:20 to 29", [](int32_t, const Person& p) { return p.age == 25; }},
      {"AGE:20 to 29 and AGE=25", [](int32_t, const Person& p) { return p.age == 25; }},
      {"AGE:30 to 39 and AGE=25", [](int32_t, const Person&) { return false; }},
      {"AGE=25 and AGE!:20 to 79", [](int32_t, const Person&) { return false; }},
      {"AGE=7 and AGE!:20 to 79", [](int32_t, const Person& p) { return p.age == 7; }},
      {"SEX=2 and AGE=40 and AGE>=40", [](int32_t, const Person& p) { return p.sex == 2 && p.age == 40; }},
      {"AGE=17 and AGE<18", [](int32_t, const Person& p) { return p.age == 17; }},
      {"AGE=18 and AGE<18", [](int32_t, const Person&) { return false; }},
      {"AGE=50 and AGE<=50", [](int32_t, const Person& p) { return p.age == 50; }},
      {"AGE=50 and AGE>50", [](int32_t, const Person&) { return false; }},
      {"AGE=7 and AGE!=7", [](int32_t, const Person&) { return false; }},
      {"AGE=7 and AGE!=8 or SEX=1", [](int32_t, const Person& p) { return p.age == 7 && (p.age != 8 || p.sex == 1); }},
      {"SEX=1 and SEX<2", [](int32_t, const Person& p) { return p.sex == 1; }},
      {"STATE=tx and STATE>=O", [](int32_t, const Person& p) { return p.state == "TX"; }},
      {"STATE=CA and STATE:d to z", [](int32_t, const Person&) { return false; }},
      {"REGION=3 and REGION<3",
       [](int32_t, const Person& p) {
         return (p.region[0] == 3 || p.region[1] == 3 || p.region[2] == 3) &&
                std::min({p.region[0], p.region[1], p.region[2]}) < 3;
       }},
      {"REGION[2]=3 and REGION[2]>=3", [](int32_t, const Person& p) { return p.region[1] == 3; }},
  };
}

std::vector<int32_t> expected(const OpenSurvey& s, const Expression& e) {
  std::vector<int32_t> out;
  for (size_t n = 0; n < s.persons.size(); ++n)
    if (e.test(int32_t(n + 1), s.persons[n])) out.push_back(int32_t(n + 1));
  return out;
}

class Queries : public ::testing::TestWithParam<mkset::Version> {};

TEST_P(Queries, CountsWalksAndWeightsEqualTheRecords) {
  OpenSurvey s(GetParam());
  ASSERT_NE(s.dat, nullptr);
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKDatSetWeight(s.dat, queryfix::kW), 1);
  for (const Expression& e : expressions()) {
    SCOPED_TRACE(e.text);
    std::vector<int32_t> want = expected(s, e);
    ASSERT_EQ(NOLKQueryOpen(s.dat, e.text, 0), 1) << sink.lastText();
    EXPECT_EQ(NOLKQueryCount(s.dat), int32_t(want.size()));
    EXPECT_DOUBLE_EQ(NOLKQueryCountWeighted(s.dat), s.weightOf(want));
    if (want.empty()) continue;
    EXPECT_EQ(queryfix::walkQuery(s.dat), want);
    EXPECT_EQ(queryfix::walkQueryBack(s.dat), want);
    EXPECT_EQ(NOLKQueryNext(s.dat), want[0]);  // from before the first record
    for (int32_t r = 1; r <= 60; ++r)
      EXPECT_EQ(NOLKDatRecordIsFound(s.dat, r), std::count(want.begin(), want.end(), r)) << r;
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_P(Queries, WalkEndsAndEmptyResults) {
  OpenSurvey s(GetParam());
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKQueryOpen(s.dat, "count>57", 0), 1);
  EXPECT_EQ(NOLKQueryLast(s.dat), 60);
  EXPECT_EQ(NOLKQueryNext(s.dat), -1);
  EXPECT_EQ(NOLKQueryFirst(s.dat), 58);
  EXPECT_EQ(NOLKQueryPrev(s.dat), 0);
  EXPECT_TRUE(sink.prompts.empty());
  // A query that selects nothing succeeds, counts 0, and refuses to be walked.
  ASSERT_EQ(NOLKQueryOpen(s.dat, "AGE>99", 0), 1);
  EXPECT_EQ(NOLKQueryCount(s.dat), 0);
  EXPECT_EQ(NOLKQueryCountWeighted(s.dat), 0.0);
  EXPECT_EQ(NOLKQueryFirst(s.dat), 0);
  EXPECT_EQ(NOLKQueryNext(s.dat), -1);
  EXPECT_EQ(sink.prompts.size(), 2u);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13504,
                                  "Attempt to update or access an unopened query"));
}

TEST_P(Queries, ViewSelectionRestrictsTheQuery) {
  OpenSurvey s(GetParam());
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKViewSelOpen(s.dat, "count<=10"), 1);
  EXPECT_EQ(NOLKViewSelIsOpen(s.dat), 1);
  EXPECT_EQ(NOLKViewSelCount(s.dat), 10);
  EXPECT_EQ(NOLKViewSelCountWeighted(s.dat), 10.0);  // no weight chosen
  ASSERT_EQ(NOLKQueryOpen(s.dat, "count>5", 0), 1);
  EXPECT_EQ(NOLKQueryCount(s.dat), 5);
  EXPECT_EQ(queryfix::walkQuery(s.dat), (std::vector<int32_t>{6, 7, 8, 9, 10}));
  // A query whose records all lie outside the view: a cursor that walks nothing.
  ASSERT_EQ(NOLKQueryOpen(s.dat, "count>50", 0), 1);
  EXPECT_EQ(NOLKQueryCount(s.dat), 0);
  EXPECT_EQ(NOLKQueryFirst(s.dat), 0);
  EXPECT_EQ(NOLKQueryNext(s.dat), -1);
  // Closed: the view keeps its count but no longer restricts or walks.
  NOLKViewSelClose(s.dat);
  EXPECT_EQ(NOLKViewSelIsOpen(s.dat), 0);
  EXPECT_EQ(NOLKViewSelCount(s.dat), 10);
  EXPECT_EQ(NOLKViewSelFirst(s.dat), -1);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  EXPECT_EQ(NOLKViewSelLast(s.dat), -1);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 12785,
                                  "Attempt to update or access an unopened selection"));
  sink.clear();
  ASSERT_EQ(NOLKQueryOpen(s.dat, "count>50", 0), 1);
  EXPECT_EQ(NOLKQueryCount(s.dat), 10);
  // The view selection walks on its own.
  ASSERT_EQ(NOLKViewSelOpen(s.dat, "every 20"), 1);
  EXPECT_EQ(NOLKViewSelFirst(s.dat), 20);
  EXPECT_EQ(NOLKViewSelNext(s.dat), 40);
  EXPECT_EQ(NOLKViewSelLast(s.dat), 60);
  EXPECT_EQ(NOLKViewSelPrev(s.dat), 40);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_P(Queries, CombiningWithTheSlot) {
  OpenSurvey s(GetParam());
  harness::ScriptedSink sink;
  struct Case {
    int combine;
    std::vector<int32_t> want;
  } cases[] = {{9, {1, 2, 3}}, {8, {2}}, {10, {1, 3}}, {0, {2, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.combine);
    ASSERT_EQ(NOLKQueryOpen(s.dat, "count<=2", 0), 1);
    ASSERT_EQ(NOLKQueryMod(s.dat, "count:2 to 3", c.combine), 1);
    EXPECT_EQ(queryfix::walkQuery(s.dat), c.want);
    ASSERT_EQ(NOLKViewSelOpen(s.dat, "count<=2"), 1);
    ASSERT_EQ(NOLKViewSelMod(s.dat, "count:2 to 3", c.combine), 1);
    EXPECT_EQ(NOLKViewSelCount(s.dat), int32_t(c.want.size()));
    ASSERT_EQ(NOLKViewSelIthFC(s.dat, queryfix::kSex, 0, 1, "1|2", 8), 1);  // every record
    EXPECT_EQ(NOLKViewSelCount(s.dat), int32_t(c.want.size()));
    NOLKViewSelClose(s.dat);
  }
  // Any other combine code fails and leaves no cursor.
  ASSERT_EQ(NOLKQueryOpen(s.dat, "count<=2", 0), 1);
  EXPECT_EQ(NOLKQueryMod(s.dat, "SEX=1", 7), 0);
  EXPECT_EQ(NOLKDatRecordIsFound(s.dat, 1), 0);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  // A closed query has no map to combine with; it opens again from nothing.
  NOLKQueryClose(s.dat);
  EXPECT_EQ(NOLKQueryCount(s.dat), 0);
  EXPECT_EQ(NOLKQueryMod(s.dat, "SEX=1", 9), 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13504,
                                  "Attempt to update or access an unopened query"));
  ASSERT_EQ(NOLKQueryOpen(s.dat, "count<=3", 0), 1);
  EXPECT_EQ(queryfix::walkQuery(s.dat), (std::vector<int32_t>{1, 2, 3}));
}

// A field condition selects what the same condition written in the language selects.
TEST_P(Queries, FieldConditionsAgreeWithExpressions) {
  OpenSurvey s(GetParam());
  harness::ScriptedSink sink;
  struct Case {
    int field, subscript, op;
    const char* codes;
    const char* expression;
  } cases[] = {
      {queryfix::kSex, 0, 1, "1", "SEX=1"},
      {queryfix::kAge, 0, 2, "30", "AGE<30"},
      {queryfix::kAge, 0, 3, "30", "AGE<=30"},
      {queryfix::kAge, 0, 4, "30", "AGE>=30"},
      {queryfix::kAge, 0, 5, "30", "AGE>30"},
      {queryfix::kAge, 0, 6, "30", "AGE!=30"},
      {queryfix::kState, 0, 1, "CA|ny", "STATE=CA|NY"},
      {queryfix::kState, 0, 6, "CA|NY", "STATE!=CA|NY"},  // neither CA nor NY
      {queryfix::kState, 0, 1, "CA&NY", "STATE=CA&NY"},
      {queryfix::kName, 0, 1, "s*|PORT*", "NAME=s*|PORT*"},
      {queryfix::kName, 0, 6, "s*", "NAME!=s*"},
      {queryfix::kName, 0, 1, "SACRAMENTO CITY HALL", "NAME='SACRAMENTO CITY HALL'"},
      {queryfix::kRegion, 2, 1, "4", "REGION[2]=4"},
      {queryfix::kRegion, 0, 2, "2", "REGION<2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    ASSERT_EQ(NOLKQueryOpen(s.dat, c.expression, 0), 1) << sink.lastText();
    std::vector<int32_t> want = queryfix::walkQuery(s.dat);
    int32_t count = NOLKQueryCount(s.dat);
    ASSERT_EQ(NOLKQueryOpen(s.dat, "count=1", 0), 1);
    ASSERT_EQ(NOLKQueryIthFC(s.dat, c.field, c.subscript, c.op, c.codes, 0), 1) << sink.lastText();
    EXPECT_EQ(NOLKQueryCount(s.dat), count);
    EXPECT_EQ(queryfix::walkQuery(s.dat), want);
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// A field condition that selects nothing empties the slot: the earlier result's count and records
// are not reported again over a map file that was reset.
TEST_P(Queries, FieldConditionSelectingNothingEmptiesTheSlot) {
  OpenSurvey s(GetParam());
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKQueryOpen(s.dat, "SEX=1", 0), 1);
  ASSERT_GT(NOLKQueryCount(s.dat), 0);
  ASSERT_EQ(NOLKQueryIthFC(s.dat, queryfix::kState, 0, 1, "ZZ", 0), 1);
  EXPECT_EQ(NOLKQueryCount(s.dat), 0);
  EXPECT_EQ(NOLKDatRecordIsFound(s.dat, s.where([](auto& p) { return p.sex == 1; })[0]), 0);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_P(Queries, FieldConditionRefusals) {
  OpenSurvey s(GetParam());
  struct Case {
    int slot, field, op;
    const char* codes;
    int combine, id;
    const char* message;
  } cases[] = {
      {1, 99, 1, "1", 0, 13408, "Bad index specified in query update statement"},
      {0, -1, 1, "1", 0, 12704, "Bad index specified in view update statement"},
      {1, queryfix::kNote, 1, "1", 0, 13424, "Field not key in query modification"},
      {0, queryfix::kNote, 1, "1", 0, 2368, "Field not key in selection modification"},
      {1, queryfix::kSex, 7, "1", 0, 13440, "Bad operator in query modification"},
      {0, queryfix::kSex, 0, "1", 0, 2352, "Bad operator in selection modification"},
      {1, queryfix::kSex, 1, "1", 3, 13520, "Bad combine operator for query modification."},
      {0, queryfix::kSex, 1, "1", 11, 12786, "Bad combine operator for selection modification."},
      {1, queryfix::kSex, 1, "", 0, 13472, "Unable to tokenize selection/query string."},
      {0, queryfix::kSex, 1, "|", 0, 2320, "Unable to tokenize selection/query string."},
      {1, queryfix::kAge, 2, "1|2", 0, 13264,
       "complex strings (containing | or &) can only processed for = and != operators."},
      {1, queryfix::kAge, 1, "1*", 0, 13184, "wild card expressions not allowed with non-strings"},
      {1, queryfix::kAge, 1, "1.5", 0, 13088, "limited regular expressions not allowed with non-strings"},
      {1, queryfix::kName, 2, "s.n", 0, 13216,
       "only '=' or '!=' operators may be used with limited regular expressions"},
      {1, queryfix::kState, 1, "CAL", 0, 13200, "string expression wider than field length(2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    harness::ScriptedSink sink;
    int ok = c.slot ? NOLKQueryIthFC(s.dat, c.field, 0, c.op, c.codes, c.combine)
                    : NOLKViewSelIthFC(s.dat, int16_t(c.field), 0, c.op, c.codes, c.combine);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(sink.prompts.size(), 1u);
    EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), c.id, c.message));
  }
  harness::ScriptedSink sink;
  EXPECT_EQ(NOLKQueryIthFC(nullptr, 0, 0, 1, "1", 0), 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13392,
                                  "No file specified in query update/access function call"));
  EXPECT_EQ(NOLKViewSelOpen(nullptr, "SEX=1"), 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 12688,
                                  "No file specified in view update statement"));
}

// Whether a field's codes meet conditions, told from the codes: by the order of the value index
// where the condition is one comparison of the same field that does not repeat, and not told
// otherwise.
TEST_P(Queries, CodesMeetConditionsOfTheirField) {
  OpenSurvey s(GetParam());
  ASSERT_NE(s.dat, nullptr);
  harness::ScriptedSink sink;
  const char* codes[] = {"17", "18", "50", "99"};
  struct Row {
    const char* condition;
    std::vector<int8_t> met;
  } rows[] = {
      {"AGE<18", {1, 0, 0, 0}},
      {"AGE:18 to 50", {0, 1, 1, 0}},
      {"(AGE!:18 to 50)", {1, 0, 0, 1}},
      {"AGE!=50", {1, 1, 0, 1}},
      {"AGE>=50", {0, 0, 1, 1}},
      {"AGE=17|18", {-1, -1, -1, -1}},       // several codes: walked
      {"SEX=1", {-1, -1, -1, -1}},           // another field
      {"AGE<18 and SEX=1", {-1, -1, -1, -1}},  // more than one condition
  };
  std::vector<const char*> texts;
  for (const Row& r : rows) texts.push_back(r.condition);
  std::vector<int8_t> met(texts.size() * 4, 7);
  ASSERT_EQ(NOLKQueryCodesMeet(s.dat, queryfix::kAge, 0, int32_t(texts.size()), texts.data(), 4, codes,
                               met.data()),
            1);
  for (size_t j = 0; j < texts.size(); ++j) {
    SCOPED_TRACE(rows[j].condition);
    EXPECT_EQ(std::vector<int8_t>(met.begin() + ptrdiff_t(j * 4), met.begin() + ptrdiff_t(j * 4 + 4)), rows[j].met);
  }
  // A repeating field's records hold several codes.
  const char* region = "REGION<3";
  const char* two[] = {"2"};
  int8_t one = 7;
  ASSERT_EQ(NOLKQueryCodesMeet(s.dat, queryfix::kRegion, 0, 1, &region, 1, two, &one), 1);
  EXPECT_EQ(one, -1);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  // A condition that does not read is refused with its message.
  const char* bad = "AGE<";
  EXPECT_EQ(NOLKQueryCodesMeet(s.dat, queryfix::kAge, 0, 1, &bad, 1, codes, &one), 0);
  EXPECT_FALSE(sink.prompts.empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, Queries, ::testing::Values(mkset::Version::V2, mkset::Version::V1),
                         [](const auto& info) { return info.param == mkset::Version::V2 ? "v2" : "v1"; });

// No file of the engine's own can be made (as on a disk that is full from the start).
int noScratchFile() { return -1; }

// A set of one dat "D", a record for each of `weights`: key field F holds the last digit of the
// record number (with its record maps when `mapped`), and W is the weight.
mkset::Set digitsSet(const char* name, const std::vector<double>& weights, bool mapped) {
  mkset::Set set;
  set.name = name;
  mkset::Dat d;
  d.name = "D";
  d.hasWeights = true;
  d.recordCount = int32_t(weights.size());
  d.recordMaker = [](int32_t r) { return std::string(1, char('0' + r % 10)); };
  mkset::Field w = queryfix::field("W", 2, 1, 3, false);
  w.weighted = true;
  w.weights = weights;
  d.fields = {queryfix::field("F", 1, 1, 2, mapped), w};
  set.dats.push_back(d);
  return set;
}

// Weighted counts: sums of the chosen weight, +infinity for a weight of -1, and windows refilled
// across pages of a large dat; the same from the weights kept in memory and, with no memory budget
// for them, read window by window: as codes from a file of the engine's own, or from the .AUX when
// no such file can be made.
class WeightedCounts : public ::testing::TestWithParam<std::tuple<int64_t, bool>> {};

TEST_P(WeightedCounts, SumsInfinityAndWindows) {
  const auto [budget, scratch] = GetParam();
  harness::Override<nolk::ScratchOpener> opener(nolk::scratchOpener,
                                                scratch ? nolk::scratchOpener : noScratchFile);
  harness::TempDir dir;
  const int32_t n = 70000;
  std::vector<double> weights;
  for (int32_t r = 1; r <= n; ++r) weights.push_back(r % 4 == 0 ? 2.5 : 1.5);
  weights[65000] = -1.0;  // record 65001
  auto p = mkset::write(digitsSet("BIG", weights, false), dir.str());
  NolkSet* s = NOLKOpen(p.setPath.c_str(), "SrFrArMr", 0, 0);
  ASSERT_NE(s, nullptr);
  if (budget >= 0) nolk::setMemoryBudget(s, budget);
  NolkDat* dat = NOLKIthDatOpen(s, 0);
  ASSERT_NE(dat, nullptr);
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKDatSetWeight(dat, 1), 1);
  auto sum = [&](int32_t from, int32_t to, int32_t step) {
    double total = 0;
    for (int32_t r = from; r <= to; r += step) total += weights[size_t(r - 1)];
    return total;
  };
  ASSERT_EQ(NOLKQueryOpen(dat, "count:3 to 4", 0), 1);
  EXPECT_EQ(NOLKQueryCountWeighted(dat), 4.0);
  ASSERT_EQ(NOLKQueryOpen(dat, "count<=65000", 0), 1);  // across the first page and many windows
  EXPECT_DOUBLE_EQ(NOLKQueryCountWeighted(dat), sum(1, 65000, 1));
  ASSERT_EQ(NOLKQueryOpen(dat, "every 9000", 0), 1);  // one window per record
  EXPECT_DOUBLE_EQ(NOLKQueryCountWeighted(dat), sum(9000, n, 9000));
  ASSERT_EQ(NOLKQueryOpen(dat, "count>60000", 0), 1);
  EXPECT_TRUE(std::isinf(NOLKQueryCountWeighted(dat)));
  ASSERT_EQ(NOLKViewSelOpen(dat, "count:32570 to 32590"), 1);  // a page boundary (version 2)
  EXPECT_DOUBLE_EQ(NOLKViewSelCountWeighted(dat), sum(32570, 32590, 1));
  // Another weight chosen and chosen back: the sums follow the choice.
  ASSERT_EQ(NOLKDatSetWeight(dat, -1), 1);
  EXPECT_EQ(NOLKViewSelCountWeighted(dat), 21.0);
  ASSERT_EQ(NOLKDatSetWeight(dat, 1), 1);
  EXPECT_DOUBLE_EQ(NOLKViewSelCountWeighted(dat), sum(32570, 32590, 1));
  EXPECT_EQ(dat->weightCache->codesFile >= 0, budget == 0 && scratch);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  NOLKDatClose(dat);
  NOLKClose(s);
}
INSTANTIATE_TEST_SUITE_P(Memory, WeightedCounts,
                         ::testing::Values(std::make_tuple(int64_t(-1), true), std::make_tuple(int64_t(0), true),
                                           std::make_tuple(int64_t(0), false)),
                         [](const auto& info) {
                           const int64_t budget = std::get<0>(info.param);
                           return budget < 0 ? "kept" : std::get<1>(info.param) ? "windows_of_codes" : "windows_from_aux";
                         });

// Many counts at once, as a table asks for them: each equal to the records' own count and to the
// sum of their weights in record order, whether the weights are kept in memory or read a window of
// map pages at a time (a budget too small for them); a refused text, a random draw (counted over
// the whole dat), a weight of -1 and the view selection's restriction included.
// Where the weights are: in memory (budget -1: the default), read a window at a time (as codes from
// a file of the engine's own, or from the .AUX when `scratch` is false and no such file can be
// made), kept as 1-byte codes that fill the budget's room for them.
struct WeightsAt {
  int64_t budget;
  bool scratch;
  const char* name;
};
class BatchCounts : public ::testing::TestWithParam<std::tuple<mkset::Version, WeightsAt>> {};

TEST_P(BatchCounts, EqualTheRecordsInEveryWindow) {
  const auto [version, at] = GetParam();
  const int64_t budget = at.budget;
  const bool scratch = at.scratch;
  harness::Override<nolk::ScratchOpener> opener(nolk::scratchOpener,
                                                scratch ? nolk::scratchOpener : noScratchFile);
  const int32_t n = 110000;  // pages of 32,576 (version 2) or 48,608 records (version 1)
  std::vector<Person> persons = queryfix::people(n);
  // Weights whose sums round: a sum taken in pieces and added up would differ from one taken
  // record by record.
  for (int32_t r = 0; r < n; ++r) persons[size_t(r)].weight = 1.0 + (r % 97) * 0.013;
  persons[70000].weight = -1.0;  // record 70001
  OpenSurvey s(version, persons);
  ASSERT_NE(s.dat, nullptr);
  if (budget >= 0) nolk::setMemoryBudget(s.set, budget);
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKDatSetWeight(s.dat, queryfix::kW), 1);
  harness::Override<nolk::RandomClock> clock(nolk::randomClock, [] { return uint32_t(12345); });

  std::vector<Expression> cases = expressions();
  cases.push_back({"count:30000 to 70000", [](int32_t r, const Person&) { return r >= 30000 && r <= 70000; }});
  cases.push_back({"every 9000 or AGE=7", [](int32_t r, const Person& p) { return r % 9000 == 0 || p.age == 7; }});
  cases.push_back({"count!:70001 to 110000", [](int32_t r, const Person&) { return r <= 70000; }});
  cases.push_back({"AGE=", nullptr});        // refused
  cases.push_back({"random 5000", nullptr});  // as one count of it gives
  // One code of a field, as a table states each code (read without the parse where the parse
  // would give one plain code), and texts like it that the parse reads otherwise or refuses.
  cases.push_back({"STATE=TX", [](int32_t, const Person& p) { return p.state == "TX"; }});
  cases.push_back({"sex=2", [](int32_t, const Person& p) { return p.sex == 2; }});
  cases.push_back({"AGE=05", [](int32_t, const Person& p) { return p.age == 5; }});
  cases.push_back({"AGE=025", nullptr});                   // wider than the field: refused
  cases.push_back({"SEX=12", nullptr});
  cases.push_back({"AGE=-5", nullptr});
  cases.push_back({"AGE=2.5", nullptr});
  cases.push_back({"all=1", nullptr});                     // a keyword, not a field
  cases.push_back({"NAME=sacramentocityhalls", nullptr});  // a wildcard on its first 13
  cases.push_back({"NOSUCH=1", nullptr});
  bool byWeight = true;
  auto check = [&](const std::function<bool(const Person&)>& view) {
    std::vector<const char*> texts;
    for (const Expression& e : cases) texts.push_back(e.text);
    std::vector<int32_t> counts(texts.size());
    std::vector<double> weighted(texts.size());
    ASSERT_EQ(NOLKQueryCountBatch(s.dat, int32_t(texts.size()), texts.data(), counts.data(),
                                  weighted.data()), 1);
    EXPECT_EQ(NOLKQueryCount(s.dat), 0);  // the query is left empty
    for (size_t k = 0; k < cases.size(); ++k) {
      const Expression& e = cases[k];
      SCOPED_TRACE(e.text);
      int32_t count = 0;
      double sum = 0;
      if (!e.test && NOLKQueryOpen(s.dat, e.text, 0) == 0) {
        count = -1;
      } else if (!e.test) {
        count = NOLKQueryCount(s.dat);
        sum = NOLKQueryCountWeighted(s.dat);
      } else {
        bool infinite = false;
        for (int32_t r = 1; r <= n; ++r) {
          const Person& p = s.persons[size_t(r - 1)];
          if (!e.test(r, p) || (view && !view(p))) continue;
          ++count;
          infinite = infinite || p.weight == -1.0;
          sum += p.weight;
        }
        if (infinite) sum = std::numeric_limits<double>::infinity();
        if (!byWeight) sum = count;
      }
      EXPECT_EQ(counts[k], count);
      EXPECT_EQ(weighted[k], count < 0 ? 0.0 : sum);  // the same additions in the same order
    }
  };
  {
    SCOPED_TRACE("whole dat");
    check(nullptr);
  }
  {
    SCOPED_TRACE("within the view selection");
    ASSERT_EQ(NOLKViewSelOpen(s.dat, "STATE=CA|TX"), 1);
    check([](const Person& p) { return p.state == "CA" || p.state == "TX"; });
  }
  {
    SCOPED_TRACE("without a weight");
    NOLKViewSelClose(s.dat);
    ASSERT_EQ(NOLKDatSetWeight(s.dat, -1), 1);
    byWeight = false;
    check(nullptr);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Memory, BatchCounts,
    ::testing::Combine(::testing::Values(mkset::Version::V2, mkset::Version::V1),
                       ::testing::Values(WeightsAt{-1, true, "kept"}, WeightsAt{1, true, "windows_of_codes"},
                                         WeightsAt{1, false, "windows_from_aux"},
                                         WeightsAt{800000, true, "codes"})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == mkset::Version::V2 ? "v2_" : "v1_") +
             std::get<1>(info.param).name;
    });

// Weights held in memory as codes into a table of their distinct values (half a byte while there
// are at most 16 of them, 1 byte up to 256, 2 bytes up to 65,536, each widened where the first
// weight that needs it comes), as the doubles when there are more and the doubles
// fit the budget, and read from the .AUX when none of these fits: every sum the same, to the bit,
// as adding the records' weights in record order.
TEST(WeightedCountsCodes, EverySumTheSameInEveryForm) {
  const int32_t n = 70000;
  struct Form {
    const char* name;
    int distinct;   // weights r % distinct ...
    int64_t budget;  // -1: the default
    int later = 0;   // ... and r % later from record 60,001 on
    int32_t records = n;
  } forms[] = {
      // 15 weights and the -1 of record 40,001.
      {"half-byte codes", 15, -1},
      {"half-byte codes of an odd count", 15, -1, 0, n - 1},
      {"half-byte codes widened late", 15, -1, 40},
      {"half-byte codes widened late to 2 bytes", 15, 600000, 300},
      {"doubles", n, -1},
      {"1-byte codes in a large budget", 200, -1},
      {"2-byte codes", 300, 600000},    // three eighths: 225,000 bytes, room for 2 a record
      {"1-byte codes", 200, 300000},    // 112,500 bytes: room for 1 a record
      {"too many for 1 byte", 300, 300000},
      {"2-byte codes of 1-byte many", 200, 600000},
      {"no room", 200, 100000},
      // Not even the codes fit in memory: they go to a file of the engine's own.
      {"half-byte codes on disk", 15, 1000},
      {"half-byte codes on disk of an odd count", 15, 1000, 0, n - 1},
      {"half-byte codes on disk widened late", 15, 1000, 40},
      {"1-byte codes on disk", 200, 1000},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    harness::TempDir dir;
    const int32_t records = form.records;
    std::vector<double> weights;
    for (int32_t r = 1; r <= records; ++r)
      weights.push_back(0.01 + 0.1 * (r > 60000 && form.later ? r % form.later : r % form.distinct));
    weights[40000] = -1.0;  // record 40001, F=1
    auto p = mkset::write(digitsSet("CODES", weights, true), dir.str());
    NolkSet* s = NOLKOpen(p.setPath.c_str(), "SrFrIrArMrR", 0, 0);
    ASSERT_NE(s, nullptr);
    if (form.budget >= 0) nolk::setMemoryBudget(s, form.budget);
    NolkDat* dat = NOLKIthDatOpen(s, 0);
    ASSERT_NE(dat, nullptr);
    harness::ScriptedSink sink;
    ASSERT_EQ(NOLKDatSetWeight(dat, 1), 1);
    for (int digit : {2, 7, 1}) {
      const std::string query = "F=" + std::to_string(digit) + " or count<=3";
      double sum = 0;
      bool infinite = false;
      for (int32_t r = 1; r <= records; ++r)
        if (r % 10 == digit || r <= 3) {
          sum += weights[size_t(r - 1)];
          infinite = infinite || weights[size_t(r - 1)] == -1.0;
        }
      ASSERT_EQ(NOLKQueryOpen(dat, query.c_str(), 0), 1) << sink.lastText();
      EXPECT_EQ(NOLKQueryCountWeighted(dat), infinite ? std::numeric_limits<double>::infinity() : sum)
          << query;
    }
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
    NOLKDatClose(dat);
    NOLKClose(s);
  }
}

// Opens a "disk" whose every write fails for want of room.
int fullDisk() { return ::open("/dev/full", O_RDWR | O_CLOEXEC); }

// A survey's weights (tens of thousands of distinct values, four decimals) take 2-byte codes: held
// in memory while those fit the weights' share of the budget, more than a quarter of it, so a
// census dat's counts do not read them from disk each time.
TEST(WeightedCountsCodes, ASurveysWeightsKeepTheirTwoByteCodesInMemory) {
  harness::TempDir dir;
  const int32_t n = 70000;  // 140,000 bytes of codes
  std::vector<double> weights;
  for (int32_t r = 1; r <= n; ++r) weights.push_back(0.5 + double((int64_t(r) * 7919) % 40001) / 10000.0);
  auto p = mkset::write(digitsSet("SURVEY", weights, true), dir.str());
  NolkSet* s = NOLKOpen(p.setPath.c_str(), "SrFrIrArMrR", 0, 0);
  ASSERT_NE(s, nullptr);
  nolk::setMemoryBudget(s, 400000);
  NolkDat* dat = NOLKIthDatOpen(s, 0);
  ASSERT_NE(dat, nullptr);
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKDatSetWeight(dat, 1), 1);
  ASSERT_EQ(NOLKQueryOpen(dat, "F=3", 0), 1);
  double sum = 0;
  for (int32_t r = 3; r <= n; r += 10) sum += weights[size_t(r - 1)];
  EXPECT_EQ(NOLKQueryCountWeighted(dat), sum);
  ASSERT_NE(dat->weightCache, nullptr);
  EXPECT_EQ(dat->weightCache->width, 2);
  EXPECT_EQ(dat->weightCache->codesFile, -1);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  NOLKDatClose(dat);
  NOLKClose(s);
}

// The codes of weights that fit nowhere in memory are written to a file of the engine's own. A disk
// that is full, or that file found short or damaged later, leaves the weights to be read from the
// .AUX: one count or many, every sum stays the same to the bit, without a message, and the file is
// not tried again.
TEST(WeightedCountsCodes, AFullDiskOrAShortOrDamagedFileOfCodesLeavesTheAux) {
  const int32_t n = 70000;
  harness::TempDir dir;
  std::vector<double> weights;
  for (int32_t r = 1; r <= n; ++r) weights.push_back(0.01 + 0.1 * (r % 13));
  auto p = mkset::write(digitsSet("CODES", weights, true), dir.str());
  auto sumOf = [&](int digit) {
    double sum = 0;
    for (int32_t r = 1; r <= n; ++r)
      if (r % 10 == digit) sum += weights[size_t(r - 1)];
    return sum;
  };
  const uint8_t bad[16] = {0xFF, 0xFF, 0xEE, 0xEE, 0xFF, 0xFF, 0xEE, 0xEE,
                           0xFF, 0xFF, 0xEE, 0xEE, 0xFF, 0xFF, 0xEE, 0xEE};  // codes 14 and 15
  struct Case {
    const char* name;
    bool fullDisk;
    std::function<void(int)> damage;  // of the file of codes
    bool batchFirst;                  // a batch of counts meets the damage, else one count
  } cases[] = {
      {"full disk", true, nullptr, false},
      {"short, met by one count", false, [](int fd) { ASSERT_EQ(::ftruncate(fd, n / 4), 0); }, false},
      {"damaged, met by a batch", false,
       [&](int fd) { ASSERT_EQ(::pwrite(fd, bad, sizeof bad, n / 3), ssize_t(sizeof bad)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NolkSet* s = NOLKOpen(p.setPath.c_str(), "SrFrIrArMrR", 0, 0);
    ASSERT_NE(s, nullptr);
    nolk::setMemoryBudget(s, 1000);  // a window of one map page, no room for codes
    NolkDat* dat = NOLKIthDatOpen(s, 0);
    ASSERT_NE(dat, nullptr);
    harness::ScriptedSink sink;
    ASSERT_EQ(NOLKDatSetWeight(dat, 1), 1);
    {
      harness::Override<nolk::ScratchOpener> opener(nolk::scratchOpener,
                                                    c.fullDisk ? fullDisk : nolk::scratchOpener);
      ASSERT_EQ(NOLKQueryOpen(dat, "F=3", 0), 1);
      EXPECT_EQ(NOLKQueryCountWeighted(dat), sumOf(3));
    }
    ASSERT_EQ(dat->weightCache->codesFile >= 0, !c.fullDisk);
    if (c.damage) c.damage(dat->weightCache->codesFile);
    auto one = [&] {
      ASSERT_EQ(NOLKQueryOpen(dat, "F=7", 0), 1);
      EXPECT_EQ(NOLKQueryCountWeighted(dat), sumOf(7));
    };
    auto batch = [&] {
      const char* texts[] = {"F=1", "F=8 or F=9"};
      int32_t counts[2] = {};
      double weighted[2] = {};
      ASSERT_EQ(NOLKQueryCountBatch(dat, 2, texts, counts, weighted), 1);
      EXPECT_EQ(counts[0], n / 10);
      EXPECT_EQ(weighted[0], sumOf(1));
      double both = 0;
      for (int32_t r = 1; r <= n; ++r)
        if (r % 10 >= 8) both += weights[size_t(r - 1)];
      EXPECT_EQ(weighted[1], both);
    };
    if (c.batchFirst) batch();
    one();
    if (!c.batchFirst) batch();
    EXPECT_EQ(dat->weightCache->codesFile, -1);
    EXPECT_TRUE(dat->weightCache->fileFailed);
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
    NOLKDatClose(dat);
    NOLKClose(s);
  }
}

// The system has no memory for the window of weights that a batch of counts shares: nothing is
// counted, the caller is told why, and no count of its arrays passes for one. With the memory back
// the same batch counts.
void* noWindowOfWeights(size_t bytes) {
  return bytes == size_t(nolk::kPageRecords2) * sizeof(double) ? nullptr : nolk::bigAllocFromSystem(bytes);
}

TEST(WeightedCountsCodes, ABatchWithoutMemoryForItsWindowCountsNothingAndSaysWhy) {
  const int32_t n = 70000;  // three map pages
  harness::TempDir dir;
  std::vector<double> weights;
  for (int32_t r = 1; r <= n; ++r) weights.push_back(0.5 + r % 7);
  auto p = mkset::write(digitsSet("SHORT", weights, true), dir.str());
  NolkSet* s = NOLKOpen(p.setPath.c_str(), "SrFrIrArMrR", 0, 0);
  ASSERT_NE(s, nullptr);
  nolk::setMemoryBudget(s, 1000);  // a window of one map page, no room for the weights
  NolkDat* dat = NOLKIthDatOpen(s, 0);
  ASSERT_NE(dat, nullptr);
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKDatSetWeight(dat, 1), 1);
  harness::Override<nolk::ScratchOpener> opener(nolk::scratchOpener, noScratchFile);
  const char* texts[] = {"F=1", "F=2 or F=3"};
  int32_t counts[2] = {7, 7};
  double weighted[2] = {7, 7};
  {
    harness::Override<nolk::BigAllocator> memory(nolk::bigAllocator, noWindowOfWeights);
    EXPECT_EQ(NOLKQueryCountBatch(dat, 2, texts, counts, weighted), 0);
  }
  EXPECT_EQ(sink.lastText(), "Out of memory...");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(counts[i], -1) << texts[i];
    EXPECT_EQ(weighted[i], 0) << texts[i];
  }
  EXPECT_EQ(NOLKQueryCount(dat), 0);
  EXPECT_EQ(NOLKQueryFirst(dat), 0);
  sink.clear();
  ASSERT_EQ(NOLKQueryCountBatch(dat, 2, texts, counts, weighted), 1);
  EXPECT_EQ(counts[0], n / 10);
  EXPECT_EQ(counts[1], n / 5);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  NOLKDatClose(dat);
  NOLKClose(s);
}

// Without the .AUX there are no weights to read: the user is told, and the count is 0.
TEST(WeightedCountsAux, WithoutTheAuxFileTheUserIsTold) {
  harness::TempDir dir;
  auto p = mkset::write(queryfix::surveySet(queryfix::people(20)), dir.str());
  NolkSet* s = NOLKOpen(p.setPath.c_str(), "SrFrMr", 0, 0);
  ASSERT_NE(s, nullptr);
  NolkDat* dat = NOLKIthDatOpen(s, 0);
  ASSERT_NE(dat, nullptr);
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKDatSetWeight(dat, queryfix::kW), 1);
  ASSERT_EQ(NOLKQueryOpen(dat, "count<=10", 0), 1);
  EXPECT_EQ(NOLKQueryCountWeighted(dat), 0.0);
  EXPECT_TRUE(harness::hasMessage(
      sink, nolk::module(), 2305,
      "Unable to read weights from the .AUX file...the weighted count is incomplete."));
  NOLKDatClose(dat);
  NOLKClose(s);
}

}  // namespace
