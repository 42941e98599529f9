// Dats of two sets counting at the same time, each on threads of the caller: neither takes the
// other's threads or reads the other's fields.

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

using queryfix::OpenSurvey;
using queryfix::Person;

// The threads a closed dat leaves are kept for the next dat that counts, and only one dat at a
// time takes them: two sets' dats, one with the kept threads and one with threads of its own,
// counting at the same time on two threads of the caller, each give their own cells to the bit,
// round after round; and a dat that asks for fewer threads than were kept counts on them too.
TEST(CrossCounts, ThreadsAClosedDatLeavesCountTheNextDatsAndTwoDatsCountingAtOnceEachOnTheirOwn) {
  const int32_t n = 3 * 32576 - 1234;
  auto weighted = [](std::vector<Person> persons, uint32_t seed) {
    std::mt19937 rng(seed);
    for (Person& p : persons) p.weight = 0.5 + double(rng() % 1000) * 0.0173;
    return persons;
  };
  OpenSurvey a(mkset::Version::V2, weighted(queryfix::people(n, 41), 41));
  OpenSurvey b(mkset::Version::V2, weighted(queryfix::people(n, 43), 43));
  ASSERT_NE(a.dat, nullptr);
  ASSERT_NE(b.dat, nullptr);
  harness::ScriptedSink sink;
  const std::vector<const char*> sexes = {"SEX=1", "SEX=2"};
  const std::vector<const char*> states = {"STATE=CA", "STATE=NY", "STATE=TX", "STATE=OR", "STATE=WA"};
  const std::vector<NolkCrossVariable> vars = {{2, sexes.data()}, {5, states.data()}};
  const int32_t which[] = {0, 1};
  // The table SEX by STATE of a dat: its counts and the bits of its weighted counts.
  auto count = [&](NolkDat* dat) {
    std::vector<int32_t> counts(10, -7);
    std::vector<double> sums(10, -7.0);
    NolkCrossTable table{2, which, counts.data(), sums.data(), -1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0};
    std::vector<uint64_t> cells;
    if (NOLKQueryCrossCount(dat, "", 2, vars.data(), 1, &table, nullptr, nullptr) != 1) return cells;
    for (size_t c = 0; c < counts.size(); ++c) {
      cells.push_back(uint64_t(uint32_t(counts[c])));
      cells.push_back(std::bit_cast<uint64_t>(sums[c]));
    }
    return cells;
  };
  ASSERT_EQ(NOLKDatSetWeight(a.dat, queryfix::kW), 1);
  ASSERT_EQ(NOLKDatSetWeight(b.dat, queryfix::kW), 1);
  setenv("NOLK_THREADS", "1", 1);
  const std::vector<uint64_t> ownA = count(a.dat), ownB = count(b.dat);
  ASSERT_EQ(ownA.size(), 20u);
  ASSERT_EQ(ownB.size(), 20u);
  ASSERT_NE(ownA, ownB);
  auto reopen = [&](OpenSurvey& s) {
    NOLKDatClose(s.dat);
    s.dat = NOLKIthDatOpen(s.set, 0);
    return s.dat && NOLKDatSetWeight(s.dat, queryfix::kW) == 1;
  };
  setenv("NOLK_THREADS", "8", 1);
  EXPECT_EQ(count(a.dat), ownA);
  ASSERT_TRUE(reopen(a));  // its threads are kept
  ASSERT_TRUE(reopen(b));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::vector<uint64_t>> gotA, gotB;
    std::thread other([&] {
      for (int k = 0; k < 6; ++k) gotB.push_back(count(b.dat));
    });
    for (int k = 0; k < 6; ++k) gotA.push_back(count(a.dat));
    other.join();
    for (const auto& cells : gotA) EXPECT_EQ(cells, ownA);
    for (const auto& cells : gotB) EXPECT_EQ(cells, ownB);
    // Both closed: one dat's threads are kept, the other's end; then three threads a count.
    ASSERT_TRUE(reopen(a));
    ASSERT_TRUE(reopen(b));
    setenv("NOLK_THREADS", "3", 1);
    EXPECT_EQ(count(b.dat), ownB);
  }
  unsetenv("NOLK_THREADS");
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// Two dats counting at once on two threads of the caller, each on one thread of its own, read
// their fields' descriptions as they take their categories' codes: one thread's field must never
// be read as the other's (a number's code looked up as text finds no records, and its cells come
// back empty). Each dat's table, SEX by STATE on one and STATE by SEX on the other, is every
// time the one its records give.
TEST(CrossCounts, TwoDatsTakingTheirCategoriesAtOnceEachReadTheirOwnFields) {
  const int32_t n = 1500;
  OpenSurvey a(mkset::Version::V2, queryfix::people(n, 51));
  OpenSurvey b(mkset::Version::V2, queryfix::people(n, 53));
  ASSERT_NE(a.dat, nullptr);
  ASSERT_NE(b.dat, nullptr);
  harness::ScriptedSink sink;
  const std::vector<const char*> sexes = {"SEX=1", "SEX=2"};
  const std::vector<const char*> states = {"STATE=CA", "STATE=NY", "STATE=TX", "STATE=OR", "STATE=WA"};
  const std::vector<NolkCrossVariable> vars = {{2, sexes.data()}, {5, states.data()}};
  // The counts of the table crossing `which` (SEX first or STATE first), from the records.
  auto expected = [&](const OpenSurvey& s, bool sexFirst) {
    std::vector<int32_t> cells(10, 0);
    for (const Person& p : s.persons) {
      const int st = int(std::find_if(std::begin(queryfix::kStates), std::end(queryfix::kStates),
                                      [&](const char* c) { return p.state == c; }) -
                         std::begin(queryfix::kStates));
      ++cells[size_t(sexFirst ? (p.sex - 1) * 5 + st : st * 2 + (p.sex - 1))];
    }
    return cells;
  };
  auto count = [&](NolkDat* dat, bool sexFirst) {
    const int32_t which[] = {sexFirst ? 0 : 1, sexFirst ? 1 : 0};
    std::vector<int32_t> counts(10, -7);
    std::vector<double> sums(10, -7.0);
    NolkCrossTable table{2, which, counts.data(), sums.data(), -1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0};
    if (NOLKQueryCrossCount(dat, "", 2, vars.data(), 1, &table, nullptr, nullptr) != 1) counts.clear();
    return counts;
  };
  const std::vector<int32_t> wantA = expected(a, true), wantB = expected(b, false);
  setenv("NOLK_THREADS", "1", 1);
  ASSERT_EQ(count(a.dat, true), wantA);
  ASSERT_EQ(count(b.dat, false), wantB);
  constexpr int kRounds = 400;
  int wrongA = 0, wrongB = 0;
  std::vector<int32_t> firstWrongB;
  std::thread other([&] {
    for (int k = 0; k < kRounds; ++k)
      if (std::vector<int32_t> got = count(b.dat, false); got != wantB && wrongB++ == 0) firstWrongB = got;
  });
  std::vector<int32_t> firstWrongA;
  for (int k = 0; k < kRounds; ++k)
    if (std::vector<int32_t> got = count(a.dat, true); got != wantA && wrongA++ == 0) firstWrongA = got;
  other.join();
  unsetenv("NOLK_THREADS");
  EXPECT_EQ(wrongA, 0) << ::testing::PrintToString(firstWrongA) << " for " << ::testing::PrintToString(wantA);
  EXPECT_EQ(wrongB, 0) << ::testing::PrintToString(firstWrongB) << " for " << ::testing::PrintToString(wantB);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}
