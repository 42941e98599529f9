// Selecting records by a key field's value on a dat of 1,000,000 records: an exact code and a
// range over a tenth of the codes, answered from the value index and record lists, beside a
// brute-force scan that reads every record through the engine and compares the field. Both count
// the same records. Prints the ratio scan / index for each at the end of the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common.h"
#include "maps/maps.h"
#include "mkset.h"
#include "nolk32.h"
#include "select/query.h"
#include "select/select.h"

namespace {

constexpr int32_t kRecords = 1000000;
constexpr int kCodes = 1000;
const char* const kExact = "417";
const char* const kLow = "300";
const char* const kHigh = "399";  // a tenth of the codes

int codeOf(int32_t n) { return int((int64_t(n) * 7919) % kCodes); }

// Never destroyed, so that it is still there when the exit handler removes the directory.
const std::string& root() {
  static const std::string* dir = [] {
    char pattern[] = "/tmp/bench_select.XXXXXX";
    auto* d = new std::string(mkdtemp(pattern));
    std::atexit([] { std::filesystem::remove_all(root()); });
    return d;
  }();
  return *dir;
}

const std::string& setPath() {
  static std::string path = [] {
    mkset::Set set;
    set.name = "BENCH";
    mkset::Dat d;
    d.name = "P";
    d.recordCount = kRecords;
    mkset::Field code;
    code.name = "CODE";
    code.start = 1;
    code.length = 4;
    code.type = 2;
    code.key = true;
    mkset::Field rest;
    rest.name = "REST";
    rest.start = 5;
    rest.length = 36;
    d.fields = {code, rest};
    d.recordMaker = [](int32_t n) {
      char text[64];
      std::snprintf(text, sizeof text, "%4d%-36s", codeOf(n), "some other answers of the record");
      return std::string(text);
    };
    set.dats.push_back(d);
    return mkset::write(set, root()).setPath;
  }();
  return path;
}

struct Open {
  NolkSet* set = NOLKOpen(setPath().c_str(), "SrFrIrArMrR", 0, 0);
  NolkDat* dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
  ~Open() {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
};

// Counts from a scan of every record's CODE columns.
int32_t scan(NolkDat* dat, int low, int high) {
  int32_t count = 0;
  for (int32_t n = 1; n <= kRecords; ++n) {
    const char* record = NOLKDatRecord(dat, n);
    if (!record) return -1;
    char text[5] = {};
    std::memcpy(text, record, 4);
    int v = std::atoi(text);
    count += v >= low && v <= high;
  }
  return count;
}

int32_t indexed(NolkDat* dat, bool range) {
  nolk::resetMap(dat->resultMaps[1]);
  nolk::MapResult m;
  int ok = range ? nolk::SelectRange(dat, 0, 0, kLow, kHigh, m) : nolk::SelectExact(dat, 0, 0, kExact, m);
  return ok ? m.count : -1;
}

double seconds[2][2];  // [range][indexed]
int32_t counts[2][2];

void BM_Select(benchmark::State& state) {
  const bool range = state.range(0), index = state.range(1);
  Open o;
  // The result maps are made when a selection first needs them.
  if (!o.dat || !nolk::slotMap(o.dat, 1)) {
    state.SkipWithError("the set does not open");
    return;
  }
  o.dat->currentSlot = 1;
  const int low = range ? std::atoi(kLow) : std::atoi(kExact);
  const int high = range ? std::atoi(kHigh) : std::atoi(kExact);
  double best = 1e30;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int32_t n = index ? indexed(o.dat, range) : scan(o.dat, low, high);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    counts[range][index] = n;
    benchmark::DoNotOptimize(n);
  }
  seconds[range][index] = best;
}
BENCHMARK(BM_Select)->ArgNames({"range", "index"})->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!benchratio::runAll(argc, argv, setPath)) return 1;
  for (int r = 0; r < 2; ++r)
    if (counts[r][0] != counts[r][1] || counts[r][0] <= 0)
      std::printf("MISMATCH: %s selects %d records from the index, %d by the scan\n",
                  r ? "the range" : "the exact code", counts[r][1], counts[r][0]);
  std::printf("records selected: exact %d, range %d\n", counts[0][1], counts[1][1]);
  std::printf("ratio scan / indexed selection: exact %.1f, range %.1f (goal 50)\n",
              seconds[0][0] / seconds[0][1], seconds[1][0] / seconds[1][1]);
  return 0;
}
