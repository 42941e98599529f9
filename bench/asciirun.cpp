// The ASCII export run joining 1,000,000 persons to their 500,000 households (8 person fields and
// 2 household fields a line, each household found by its key), beside a one-level export of 10
// fields of the same persons. Both through the run as the server drives it, timed by the wall
// clock, best of 3, each run with fresh controls (so the join builds what it needs every time); the
// last line prints how many times the one-level time the join takes (the
// goal is at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "automation.h"
#include "common.h"
#include "expctl.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPersons = 1000000, kHouses = kPersons / 2;

benchratio::ScratchDir scratch("bench_asciirun");

mkset::Field field(const char* name, int16_t start, int16_t length, uint8_t type, bool key) {
  mkset::Field f = benchratio::field(name, start, length, type);
  f.key = f.indexed = key;
  return f;
}

std::string setPath() {
  static const std::string path = [] {
    mkset::Set set;
    set.name = "BENCH";
    mkset::Dat h;
    h.name = "HOUSE";
    h.recordCount = kHouses;
    h.hierLevel = 1;
    h.keys[0] = 0;
    h.fields = {field("HH", 1, 7, 2, true), field("REGION", 8, 2, 1, false), field("INCOME", 10, 9, 3, false)};
    h.recordMaker = [](int32_t n) {
      char r[32];
      std::snprintf(r, sizeof r, "%7d%2d%9d", n, n % 12, (n * 7919) % 1000000);
      return std::string(r);
    };
    mkset::Dat p;
    p.name = "PERSON";
    p.recordCount = kPersons;
    p.hierLevel = 2;
    p.keys[0] = 0;
    p.keys[1] = 1;
    p.fields = {field("HH", 1, 7, 2, true),       field("PN", 8, 2, 2, true),     field("SEX", 10, 1, 1, false),
                field("AGE", 11, 3, 2, false),    field("MARSTAT", 14, 1, 1, false), field("EDUC", 15, 1, 1, false),
                field("OCCUP", 16, 4, 1, false),  field("WAGE", 20, 8, 3, false), field("HOURS", 28, 3, 2, false),
                field("WEIGHT", 31, 8, 3, false)};
    p.recordMaker = [](int32_t n) {
      char r[48];
      std::snprintf(r, sizeof r, "%7d%2d%1d%3d%1d%1d%4d%8d%3d%8d", (n + 1) / 2, 2 - n % 2, n % 2 + 1, n % 90, n % 5,
                    n % 7, n % 9000, (n * 31) % 10000000, n % 80, n % 99999999);
      return std::string(r);
    };
    set.dats = {h, p};
    return mkset::write(set, scratch.path() + "/set").setPath;
  }();
  return path;
}

double joinSeconds = 0, flatSeconds = 0;

void exportRun(benchmark::State& state, bool joined, double& best) {
  NolkSet* set = NOLKOpen(setPath().c_str(), "SrFrIrArMrR", 0, 0);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  for (auto _ : state) {
    // Fresh controls each time: a run pays for whatever its join has to build.
    expctl::Exp person, house;
    person.Use(usage, "PERSON");
    house.Use(usage, "HOUSE");
    nolkascx::FileWindow base, added;
    base.exp = &person;
    added.exp = &house;
    if (joined) {
      base.fields = {"HH", "PN", "SEX", "AGE", "MARSTAT", "EDUC", "OCCUP", "WAGE"};
      added.fields = {"REGION", "INCOME"};
    } else {
      base.fields = {"HH", "PN", "SEX", "AGE", "MARSTAT", "EDUC", "OCCUP", "WAGE", "HOURS", "WEIGHT"};
    }
    nolkascx::ExportRun run{nolkascx::RunHost()};
    run.ExportWindows = joined ? std::vector<nolkascx::FileWindow*>{&base, &added}
                               : std::vector<nolkascx::FileWindow*>{&base};
    run.ExportTarget = scratch.path() + (joined ? "/joined.exp" : "/flat.exp");
    const auto start = std::chrono::steady_clock::now();
    if (run.Start() != nolkascx::ExportRun::Ending::Success) {
      state.SkipWithError("the export failed");
      break;
    }
    benchratio::keepBest(state, benchratio::secondsSince(start), best);
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPersons);
}

void BM_Joined(benchmark::State& state) { exportRun(state, true, joinSeconds); }
void BM_OneLevel(benchmark::State& state) { exportRun(state, false, flatSeconds); }

BENCHMARK(BM_Joined)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneLevel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (!benchratio::runAll(argc, argv, setPath)) return 1;
  std::printf("ratio two-level export time / one-level time (1,000,000 persons, best of 3; goal at most 2): %.2f\n",
              flatSeconds > 0 ? joinSeconds / flatSeconds : 0.0);
  return 0;
}
