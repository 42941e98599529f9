// Reading every record of a 1,000,000-record dat through the record reader, in each storage
// (fixed-length, variable-length with its offsets file, compressed blocks), beside a plain
// sequential read of the same file's bytes. Records per second are the items per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mkset.h"
#include "nolk32.h"

namespace {

constexpr int32_t kRecords = 1000000;

struct Stored {
  std::string setPath, file;  // the set and the file that holds its records
};

// The three sets, written once in a private directory that is removed at exit.
const Stored& stored(int storage) {
  static std::string root = [] {
    char pattern[] = "/tmp/bench_records.XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::atexit([] { std::filesystem::remove_all(root); });
    return dir;
  }();
  static Stored sets[3];
  Stored& s = sets[storage];
  if (!s.setPath.empty()) return s;
  mkset::Set set;
  set.name = "BENCH";
  mkset::Dat d;
  d.name = "PERSONS";
  d.recordCount = kRecords;
  const struct {
    const char* name;
    int16_t start, length;
    uint8_t type;
  } fields[] = {{"HHID", 1, 7, 2}, {"PERSNUM", 8, 2, 2}, {"SEX", 10, 1, 1}, {"AGE", 11, 3, 2},
                {"REGION", 14, 2, 1}, {"INCOME", 16, 9, 3}, {"OCCUP", 25, 4, 1},
                {"NOTE", 29, 20, 1}};
  for (const auto& f : fields) {
    mkset::Field x;
    x.name = f.name;
    x.start = f.start;
    x.length = f.length;
    x.type = f.type;
    d.fields.push_back(x);
  }
  d.variable = storage == 1;
  d.compressed = storage == 2;
  mkset::Dat layout = d;
  d.recordMaker = [layout](int32_t n) {
    std::string r = mkset::randomRecord(layout, 2024, n);
    r.resize(size_t(30 + n % 19));  // variable-length lines of different lengths
    return r;
  };
  set.dats = {d};
  mkset::Placement p = mkset::write(set, root + "/" + std::to_string(storage));
  s.setPath = p.setPath;
  s.file = storage == 2 ? p.dats[0].cmpPath : p.dats[0].dataPath;
  return s;
}

void ReadAllRecords(benchmark::State& state) {
  const Stored& s = stored(int(state.range(0)));
  NolkSet* set = NOLKOpen(s.setPath.c_str(), "SrFrR", 0, 0);
  NolkDat* dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
  if (!dat) {
    state.SkipWithError("the set does not open");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    for (int32_t n = 1; n <= kRecords; ++n) {
      const char* r = NOLKDatRecordAZ(dat, n);
      benchmark::DoNotOptimize(r);
      bytes += r ? 1 : 0;
    }
  }
  if (bytes != size_t(kRecords) * state.iterations()) state.SkipWithError("a record is missing");
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
  NOLKDatClose(dat);
  NOLKClose(set);
}

// The file's bytes read front to back in 64 KiB pieces: what reading the records costs at least.
void PlainSequentialRead(benchmark::State& state) {
  const Stored& s = stored(int(state.range(0)));
  std::string buffer(65536, '\0');
  for (auto _ : state) {
    FILE* f = std::fopen(s.file.c_str(), "rb");
    size_t total = 0, n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) total += n;
    std::fclose(f);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

}  // namespace

// Each storage's reader next to the plain read of its file.
int main(int argc, char** argv) {
  const char* names[] = {"fixed", "variable", "compressed"};
  for (int k = 0; k < 3; ++k) {
    benchmark::RegisterBenchmark((std::string(names[k]) + "/records").c_str(), ReadAllRecords)
        ->Arg(k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(names[k]) + "/plain_read").c_str(),
                                 PlainSequentialRead)
        ->Arg(k)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
