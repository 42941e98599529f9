// The ASCII export run joining 1,000,000 persons to their 500,000 households (8 person fields and
// 2 household fields a line, each household found by its key), beside a one-level export of 10
// fields of the same persons. Both through the run as the server drives it, each with fresh
// controls and the server's message pump, timed by the wall clock in rounds that run both; the
// last line prints how many times its best one-level time the best join takes (goal: at most 2).
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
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

constexpr int kRounds = 7;
double joinSeconds = 0, flatSeconds = 0;

// One export through the run, with fresh controls (so a join builds whatever it needs every time);
// its wall time, or 0 when it failed.
double exportOnce(int32_t usage, bool joined) {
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
  nolkascx::RunHost host;
  host.pump = [] { automation::pumpOnce(); };  // as the server lets messages run
  nolkascx::ExportRun run{host};
  run.ExportWindows = joined ? std::vector<nolkascx::FileWindow*>{&base, &added}
                             : std::vector<nolkascx::FileWindow*>{&base};
  run.ExportTarget = scratch.path() + (joined ? "/joined.exp" : "/flat.exp");
  const auto start = std::chrono::steady_clock::now();
  if (run.Start() != nolkascx::ExportRun::Ending::Success) return 0;
  return benchratio::secondsSince(start);
}

// Each round runs both exports, in turn first, so whatever else the machine does falls on both
// alike; each keeps its best round.
void BM_JoinedAndOneLevel(benchmark::State& state) {
  NolkSet* set = NOLKOpen(setPath().c_str(), "SrFrIrArMrR", 0, 0);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  bool joinedFirst = true;
  for (auto _ : state) {
    double joined = 0, flat = 0;
    for (bool j : {joinedFirst, !joinedFirst}) (j ? joined : flat) = exportOnce(usage, j);
    joinedFirst = !joinedFirst;
    if (joined == 0 || flat == 0) {
      state.SkipWithError("the export failed");
      break;
    }
    state.SetIterationTime(joined + flat);
    joinSeconds = joinSeconds == 0 ? joined : std::min(joinSeconds, joined);
    flatSeconds = flatSeconds == 0 ? flat : std::min(flatSeconds, flat);
  }
  state.counters["joined_ms"] = joinSeconds * 1000;
  state.counters["one_level_ms"] = flatSeconds * 1000;
  automation::unregisterUsage(usage);
  NOLKClose(set);
}

BENCHMARK(BM_JoinedAndOneLevel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the server's event loop, which its message pump passes through
  if (!benchratio::runAll(argc, argv, setPath)) return 1;
  std::printf("ratio two-level export time / one-level time (1,000,000 persons, best of %d rounds; goal at most 2): %.2f\n",
              kRounds,
              flatSeconds > 0 ? joinSeconds / flatSeconds : 0.0);
  return 0;
}
