// A weighted table of means against the count table of the same categories over the same records:
// "A,B" (10 x 20 cells) and "A,B*mean(X)" of a dat of 1,000,000 records, X an income in cents
// (two implied decimals, some records blank or holding the missing code), built by the Tab control
// with the weight chosen, table after table in one control as a table window builds them (and,
// for comparison, each in a new control that reads the weights and X's numbers anew). The last
// line prints the mean table's time over the count table's (goal 1.3 or less); the set is removed
// when the program ends.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "automation.h"
#include "common.h"
#include "mkset.h"
#include "nolk32.h"
#include "prompt.h"
#include "ratio.h"
#include "tabctl.h"

namespace {

constexpr int32_t kRecords = 1000000;
using benchratio::crosstab::aOf, benchratio::crosstab::bOf, benchratio::crosstab::weightOf, benchratio::crosstab::incomeOf;

benchratio::ScratchDir& scratch() {
  static benchratio::ScratchDir dir("bench_means");
  return dir;
}

const std::string& setPath() {
  static std::string path = [] {
    std::string p = benchratio::crosstab::writeMeansSet(scratch().path(), kRecords);
    benchratio::cacheAsReadFromDisk(scratch().path());
    return p;
  }();
  return path;
}

// The first data cell of the last mean table built (row 5, column 3).
double firstMean = 0;

// Builds `expression` weighted by W: each iteration in the same control (as a table window builds
// table after table), or in a new control (`fresh`: the weights and the field's numbers read anew).
void buildTable(benchmark::State& state, const char* expression, int32_t firstRow, bool fresh) {
  NolkSet* set = NOLKOpen(setPath().c_str(), "SrFrIrArMrR", 0, 0);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  std::shared_ptr<tabctl::Tab> tab;
  auto bind = [&] {
    tab = tabctl::makeTab();
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell, [firstRow](int32_t r, int32_t c, double v, const std::string&) {
      if (firstRow == 5 && r == firstRow && c == 3) firstMean = v;
    });
    tab->Use(usage, "P");
    tab->setWeight("W");
  };
  try {
    if (!fresh) bind();
    for (auto _ : state) {
      if (fresh) bind();
      if (!tab->Build(expression, 1, 1)) state.SkipWithError(tab->ParseError().c_str());
      if (fresh) tab->Unbind();
    }
    if (!fresh) tab->Unbind();
  } catch (const automation::ComError& e) {
    state.SkipWithError(e.description().c_str());
  }
  tab.reset();
  automation::unregisterUsage(usage);
  NOLKClose(set);
}

// The count table's heading has two rows (B and its codes), the mean table's three.
void BM_CountTable(benchmark::State& state) { buildTable(state, "A,B/zeros", 4, false); }
BENCHMARK(BM_CountTable)->Unit(benchmark::kMillisecond);
void BM_MeanTable(benchmark::State& state) { buildTable(state, "A,B*mean(X)/zeros", 5, false); }
BENCHMARK(BM_MeanTable)->Unit(benchmark::kMillisecond);
void BM_CountTableNewControl(benchmark::State& state) { buildTable(state, "A,B/zeros", 4, true); }
BENCHMARK(BM_CountTableNewControl)->Unit(benchmark::kMillisecond);
void BM_MeanTableNewControl(benchmark::State& state) { buildTable(state, "A,B*mean(X)/zeros", 5, true); }
BENCHMARK(BM_MeanTableNewControl)->Unit(benchmark::kMillisecond);

// The weighted mean of the first cell, from the records, so the table's answer can be checked.
double firstCellMean() {
  double sw = 0, swx = 0;
  for (int32_t n = 1; n <= kRecords; ++n) {
    if (aOf(n) != 1 || bOf(n) != 1) continue;
    const std::string x = incomeOf(n);
    if (x == "        " || x == "99999999") continue;
    sw += weightOf(n);
    swx += weightOf(n) * std::stod(x) / 100;
  }
  return swx / sw;
}

}  // namespace

int main(int argc, char** argv) {
  benchratio::Recorder recorder;
  if (!benchratio::runAll(argc, argv, [] { setPath(); }, &recorder)) return 1;
  const double want = firstCellMean();
  std::printf("first cell's mean %.4f, from the records %.4f\n", firstMean, want);
  const double count = recorder.seconds["BM_CountTable"], mean = recorder.seconds["BM_MeanTable"];
  const double countFresh = recorder.seconds["BM_CountTableNewControl"], meanFresh = recorder.seconds["BM_MeanTableNewControl"];
  std::printf("in a new control (weights and numbers read anew): count table %.1f ms, mean table %.1f ms: %.2f\n",
              countFresh * 1e3, meanFresh * 1e3, countFresh > 0 ? meanFresh / countFresh : 0.0);
  std::printf("count table %.1f ms, mean table %.1f ms (processor time): mean / count %.2f (goal 1.3 or less)\n",
              count * 1e3, mean * 1e3, count > 0 ? mean / count : 0.0);
  return 0;
}
