// The Exp control exporting 20 fields of 1,000,000 records to a Stata file (each record handed to
// the ReadStat writer as they stream, which reads its fields), beside the ASCII export of the same fields to a
// data file. Both run in this process on the same open set, timed by the wall clock, best of 3;
// the last line prints how many times the ASCII export's time the Stata file takes (the goal is at
// most 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "automation.h"
#include "common.h"
#include "expctl.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"
#include "statfiles.h"

namespace {

constexpr int32_t kRecords = 1000000;
constexpr int kLength = 100;
const char kFields[] =
    "HHID,PERSNUM,SEX,AGE,REGION,INCOME,OCCUP,EDUC,MARSTAT,WEIGHT,HOURS,RENT,ROOMS,TENURE,CARS,"
    "EARN2,URBAN,LANG,NOTE,DISTRICT";

benchratio::ScratchDir scratch("bench_statfiles");

std::string setPath() {
  static const std::string path = [] {
    mkset::Set set;
    set.name = "BENCH";
    mkset::Dat d;
    d.name = "PERSONS";
    d.recordCount = kRecords;
    d.recordLength = kLength;
    d.fields = benchratio::fields({{"HHID", 1, 7, 2},     {"PERSNUM", 8, 2, 2},  {"SEX", 10, 1, 1},
                                   {"AGE", 11, 3, 2},     {"REGION", 14, 2, 1},  {"INCOME", 16, 9, 3},
                                   {"OCCUP", 25, 4, 1},   {"EDUC", 29, 1, 1},    {"MARSTAT", 30, 1, 1},
                                   {"WEIGHT", 31, 8, 3},  {"HOURS", 39, 3, 2},   {"RENT", 42, 7, 3},
                                   {"ROOMS", 49, 2, 2},   {"TENURE", 51, 1, 1},  {"CARS", 52, 1, 2},
                                   {"EARN2", 53, 9, 3},   {"URBAN", 62, 1, 1},   {"LANG", 63, 3, 1},
                                   {"NOTE", 66, 22, 1},   {"DISTRICT", 88, 4, 2}});
    d.fields[5].implied = 2;
    d.fields[9].implied = 4;
    d.fields[11].implied = 2;
    d.fields[15].implied = 2;
    mkset::Dat layout = d;
    d.recordMaker = [layout](int32_t n) { return mkset::randomRecord(layout, 2024, n); };
    set.dats = {d};
    return mkset::write(set, scratch.path() + "/set").setPath;
  }();
  return path;
}

struct OpenSet {
  NolkSet* set = nullptr;
  int32_t usage = 0;
  OpenSet() {
    set = NOLKOpen(setPath().c_str(), "SrFrR", 0, 0);
    if (set) usage = automation::registerUsage(automation::HandleKind::Set, set);
  }
  ~OpenSet() {
    if (!set) return;
    automation::unregisterUsage(usage);
    NOLKClose(set);
  }
};

double asciiSeconds = 0, stataSeconds = 0;

void BM_AsciiExport(benchmark::State& state) {
  OpenSet open;
  for (auto _ : state) {
    expctl::Exp exp;
    exp.Use(open.usage, "PERSONS");
    exp.setProjection(std::string("_recordend=\"\\r\\n\"; << ") + kFields + ";");
    const auto start = std::chrono::steady_clock::now();
    if (!exp.Export(scratch.path() + "/out.exp", exp.ExportSource())) {
      state.SkipWithError("export failed");
      break;
    }
    benchratio::keepBest(state, benchratio::secondsSince(start), asciiSeconds);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// As the export run writes a statistical file: each record the control exports, to the writer.
void BM_StataExport(benchmark::State& state) {
  OpenSet open;
  for (auto _ : state) {
    expctl::Exp exp;
    exp.Use(open.usage, "PERSONS");
    exp.setProjection(std::string("_recordend=\"\\r\\n\"; << ") + kFields + ";");
    const auto start = std::chrono::steady_clock::now();
    nolkascx::ExportWindow window;
    window.exp = &exp;
    nolkascx::BuildColumnLayout(window);
    statfiles::Writer writer(statfiles::Format::Dta);
    bool ok = writer.begin(scratch.path() + "/out.dta", window, int64_t(exp.SelectedCount()));
    exp.RecordValues = false;
    exp.RecordText = [&](const char* record, size_t length) {
      if (ok && !writer.record(record, length)) {
        ok = false;
        exp.setStopExport(true);
      }
    };
    ok = exp.Export("*", exp.ExportSource()) && ok && writer.commit();
    if (!ok) {
      state.SkipWithError(("Stata file failed: " + writer.error()).c_str());
      break;
    }
    benchratio::keepBest(state, benchratio::secondsSince(start), stataSeconds);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

BENCHMARK(BM_AsciiExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StataExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (!benchratio::runAll(argc, argv, setPath)) return 1;
  std::printf("ratio Stata file time / ASCII export time (20 fields of 1,000,000 records, best of 3; goal at most 1.5): %.2f\n",
              asciiSeconds > 0 ? stataSeconds / asciiSeconds : 0.0);
  return 0;
}
