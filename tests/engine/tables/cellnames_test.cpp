// Each record's cell named by the one pass: the cell whose own query gives the record, on any
// number of threads, whole or in windows; a selection drawn at random said not to take the same
// records again; categories that share records refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../select/query_fixture.h"
#include "crossfix.h"
#include "select/select.h"

namespace {

using crossfix::cellQuery, crossfix::variableTexts;
using queryfix::OpenSurvey;

// A table may name each record's cell: every record its cell's own query gives is named that cell,
// every other record left as it was, whole or in windows, on any number of threads; a selection
// drawn at random is said not to take the same records again, and categories that share records
// give the count up.
TEST(CrossCounts, EachRecordIsNamedTheCellWhoseQueryGivesIt) {
  const int32_t n = 70000;
  OpenSurvey s(mkset::Version::V2, n);
  ASSERT_NE(s.dat, nullptr);
  harness::ScriptedSink sink;
  harness::Override<nolk::RandomClock> clock(nolk::randomClock, [] { return uint32_t(4242); });
  const auto texts = variableTexts();
  std::vector<NolkCrossVariable> vars;
  for (const auto& t : texts) vars.push_back({int32_t(t.size()), t.data()});
  const std::vector<std::vector<int32_t>> crossings = {{}, {0, 2}, {3, 1}};
  const struct {
    const char* selection;
    int64_t budget;
    const char* threads;
    int repeatable;
  } cases[] = {{"", -1, "1", 1}, {"AGE<70 and STATE!=TX", -1, "3", 1}, {"", 8 << 20, "8", 1},
               {"random 500", -1, "2", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("selection '") + c.selection + "' threads " + c.threads);
    setenv("NOLK_THREADS", c.threads, 1);
    nolk::setMemoryBudget(s.set, c.budget > 0 ? c.budget : int64_t(64) << 20);
    ASSERT_EQ(NOLKDatSetWeight(s.dat, queryfix::kW), 1);
    std::vector<std::vector<int32_t>> counts, cellOf;
    std::vector<std::vector<double>> sums;
    std::vector<NolkCrossTable> tables;
    for (const auto& which : crossings) {
      size_t cells = 1;
      for (int32_t v : which) cells *= texts[size_t(v)].size();
      counts.emplace_back(cells, 0);
      sums.emplace_back(cells, 0.0);
      cellOf.emplace_back(size_t(n), -1);
    }
    for (size_t k = 0; k < crossings.size(); ++k) {
      NolkCrossTable t{};
      t.variables = int32_t(crossings[k].size());
      t.which = crossings[k].data();
      t.counts = counts[k].data();
      t.weighted = sums[k].data();
      t.column = -1;
      t.cellOfRecord = cellOf[k].data();
      t.cellOfRecordCount = n;
      t.cellsRepeatable = -1;
      tables.push_back(t);
    }
    ASSERT_EQ(NOLKQueryCrossCount(s.dat, c.selection, int32_t(vars.size()), vars.data(), int32_t(tables.size()),
                                  tables.data(), nullptr, nullptr),
              1)
        << sink.lastText();
    for (size_t k = 0; k < crossings.size(); ++k) {
      EXPECT_EQ(tables[k].cellsRepeatable, c.repeatable);
      const auto& which = crossings[k];
      std::vector<int32_t> expected(size_t(n), -1);
      for (size_t cell = 0; cell < counts[k].size(); ++cell) {
        bool counted = true;
        const std::string text = cellQuery(c.selection, texts, which, cell, counted);
        if (!counted) continue;
        ASSERT_EQ(NOLKQueryOpen(s.dat, text.empty() ? "all" : text.c_str(), 0), 1) << text;
        for (int32_t r : queryfix::walkQuery(s.dat)) expected[size_t(r - 1)] = int32_t(cell);
      }
      EXPECT_EQ(cellOf[k], expected) << "table " << k;
    }
  }
  unsetenv("NOLK_THREADS");
  // Categories that share records name no one cell a record.
  const int32_t overlapping[] = {5};
  std::vector<int32_t> counts(3), cellOf(size_t(n), -1);
  std::vector<double> sums(3);
  NolkCrossTable shared{};
  shared.variables = 1;
  shared.which = overlapping;
  shared.counts = counts.data();
  shared.weighted = sums.data();
  shared.column = -1;
  shared.cellOfRecord = cellOf.data();
  shared.cellOfRecordCount = n;
  EXPECT_EQ(NOLKQueryCrossCount(s.dat, nullptr, int32_t(vars.size()), vars.data(), 1, &shared, nullptr, nullptr), 0);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

}  // namespace
