// A block's cells are added to the totals and emptied for the next block only where its records
// touched them: a table of many cells (marked record by record) beside one of few (walked whole),
// counted on several threads, after passes stopped half way (their blocks given back half counted
// or half added) and after a pass of other tables: every cell's count is the persons' own, and its
// sums the same to the bit as the first count's.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../select/query_fixture.h"
#include "select/query.h"

namespace {

using queryfix::OpenSurvey;
using queryfix::Person;

struct Crossing {
  std::vector<std::string> texts[5];
  std::vector<const char*> ptrs[5];
  std::vector<NolkCrossVariable> vars;
  Crossing() {
    for (int s = 1; s <= 2; ++s) texts[0].push_back("SEX=" + std::to_string(s));
    for (int a = 0; a < 100; ++a) texts[1].push_back("AGE=" + std::to_string(a));
    for (const char* st : queryfix::kStates) texts[2].push_back(std::string("STATE=") + st);
    for (const char* n : queryfix::kNames) texts[3].push_back(std::string("NAME='") + n + "'");
    // Every occurrence of REGION: its categories share records.
    for (int r = 1; r <= 5; ++r) texts[4].push_back("REGION=" + std::to_string(r));
    for (int v = 0; v < 5; ++v) {
      for (const std::string& t : texts[v]) ptrs[v].push_back(t.c_str());
      vars.push_back({int32_t(ptrs[v].size()), ptrs[v].data()});
    }
  }
};

// The tables' cells as they came, each number as its bits.
struct Cells {
  std::vector<int32_t> counts[2];
  std::vector<double> sums[2];
  std::vector<NolkCrossStat> stats[2];
};

int stopAt = 0, polls = 0;
// Stops the count at its stopAt-th poll (never at 0).
int pollUntil(void*, int64_t, int64_t) { return stopAt == 0 || ++polls < stopAt ? 1 : 0; }

// The values of a page of persons (a person's age and a tenth, left out at a multiple of 7), a
// while in coming, so that the pass is still counting at its next polls.
int agesSlowly(void* context, int32_t, int32_t first, int32_t count, const uint32_t* wanted, double* values,
               uint32_t* used) {
  const auto& persons = *static_cast<const std::vector<Person>*>(context);
  std::this_thread::sleep_for(std::chrono::milliseconds(4));
  for (int32_t j = 0; j < count; ++j) {
    if (!(wanted[j / 32] >> (j % 32) & 1)) continue;
    const int age = persons[size_t(first + j - 1)].age;
    values[j] = age + 0.1;
    if (age % 7 != 0) used[j / 32] |= 1u << (j % 32);
  }
  return 1;
}

TEST(CrossCountBlocks, CellsOfManyOrFewAreEmptiedWhereTouchedAfterStopsAndOtherTables) {
  nolk::setSumBlockPages(1);  // a block a page: fifteen blocks
  std::vector<Person> persons = queryfix::people(14 * 32576 + 1000, 41);
  for (size_t r = 0; r < persons.size(); ++r) persons[r].weight = 1.0 + double((r * 7919) % 997) * 0.01;
  OpenSurvey s(mkset::Version::V2, persons);
  ASSERT_NE(s.dat, nullptr);
  nolk::setMemoryBudget(s.set, int64_t(64) << 20);
  ASSERT_EQ(NOLKDatSetWeight(s.dat, queryfix::kW), 1);
  Crossing x;
  // SEX by AGE by STATE by NAME (6,000 cells, walked whole), and the same by REGION (30,000,
  // marked), each with the statistics of the persons' values.
  const std::vector<int32_t> which[2] = {{0, 1, 2, 3}, {0, 1, 2, 3, 4}};
  auto count = [&](Cells& c, NolkCrossPoll poll) {
    std::vector<NolkCrossTable> tables;
    for (int k = 0; k < 2; ++k) {
      size_t cells = 1;
      for (int32_t v : which[k]) cells *= x.ptrs[v].size();
      c.counts[k].assign(cells, -7);
      c.sums[k].assign(cells, -7.0);
      c.stats[k].assign(cells, NolkCrossStat{});
      tables.push_back({int32_t(which[k].size()), which[k].data(), c.counts[k].data(), c.sums[k].data(), 0,
                        c.stats[k].data(), 0, nullptr, 0, nullptr, nullptr, 0});
    }
    polls = 0;
    return NOLKQueryCrossCountPolled(s.dat, nullptr, int32_t(x.vars.size()), x.vars.data(), 2, tables.data(),
                                     agesSlowly, poll, &s.persons);
  };
  // Each cell's count and the records of it whose value counts, person by person.
  std::vector<int32_t> counts(30000, 0), used(30000, 0);
  auto indexOf = [](const char* const* list, int n, const std::string& v) {
    for (int k = 0; k < n; ++k)
      if (v == list[k]) return k;
    return -1;
  };
  for (const Person& p : s.persons) {
    const int64_t at = ((int64_t(p.sex - 1) * 100 + p.age) * 5 + indexOf(queryfix::kStates, 5, p.state)) * 6 +
                       indexOf(queryfix::kNames, 6, p.name);
    for (int r = 1; r <= 5; ++r)
      if (p.region[0] == r || p.region[1] == r || p.region[2] == r) {
        ++counts[size_t(at * 5 + r - 1)];
        used[size_t(at * 5 + r - 1)] += p.age % 7 != 0;
      }
  }
  Cells first;
  setenv("NOLK_THREADS", "1", 1);
  ASSERT_EQ(count(first, nullptr), 1);
  for (size_t c = 0; c < counts.size(); ++c) {
    ASSERT_EQ(first.counts[1][c], counts[c]) << "cell " << c;
    ASSERT_EQ(first.stats[1][c].used, used[c]) << "cell " << c;
  }
  auto same = [&](const Cells& c) {
    size_t differ = 0;
    for (int k = 0; k < 2; ++k)
      for (size_t j = 0; j < c.counts[k].size(); ++j) {
        const NolkCrossStat &a = c.stats[k][j], &b = first.stats[k][j];
        differ += c.counts[k][j] != first.counts[k][j] ||
                  std::bit_cast<uint64_t>(c.sums[k][j]) != std::bit_cast<uint64_t>(first.sums[k][j]) ||
                  a.used != b.used || std::bit_cast<uint64_t>(a.sumWeights) != std::bit_cast<uint64_t>(b.sumWeights) ||
                  std::bit_cast<uint64_t>(a.sumProducts) != std::bit_cast<uint64_t>(b.sumProducts) ||
                  std::bit_cast<uint64_t>(a.least) != std::bit_cast<uint64_t>(b.least) ||
                  std::bit_cast<uint64_t>(a.greatest) != std::bit_cast<uint64_t>(b.greatest);
      }
    return differ;
  };
  int stoppedPasses = 0;
  for (const char* threads : {"1", "2", "3", "8"}) {
    setenv("NOLK_THREADS", threads, 1);
    for (int stop : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(threads) + " threads, stopped at poll " + std::to_string(stop));
      Cells stopped, whole;
      stopAt = stop;
      // A pass that ends before its stop-th poll is whole, and is held to the first like any other.
      if (count(stopped, pollUntil) == 1) EXPECT_EQ(same(stopped), 0u);
      else ++stoppedPasses;
      ASSERT_EQ(count(whole, nullptr), 1);
      EXPECT_EQ(same(whole), 0u);
    }
    // A pass of another table (AGE alone) takes the same blocks' cells before them.
    std::vector<int32_t> ages(100);
    std::vector<double> sums(100);
    NolkCrossTable age{1, &which[0][1], ages.data(), sums.data(), -1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0};
    ASSERT_EQ(NOLKQueryCrossCount(s.dat, nullptr, int32_t(x.vars.size()), x.vars.data(), 1, &age, nullptr, nullptr), 1);
    Cells again;
    ASSERT_EQ(count(again, nullptr), 1);
    EXPECT_EQ(same(again), 0u) << threads << " threads, after a table of AGE";
  }
  unsetenv("NOLK_THREADS");
  EXPECT_GT(stoppedPasses, 8) << "the passes ended before their stops";
  nolk::setSumBlockPages(0);
}

}  // namespace
