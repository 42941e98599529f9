// And and or of two 10,000,000-record maps, through the map files and their page caches, against
// the same two operations on plain 64-bit words in memory (the memory-bandwidth limit). The map
// runs use the smallest cache (6 pages, so every page goes through the file) and a cache that
// holds every page; the ratios to the word run are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "maps.h"
#include "mkset.h"
#include "nolk32.h"

namespace {

constexpr int32_t kRecords = 10'000'000;

struct Fixture {
  std::string dir;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  nolk::MapResult x, y;

  explicit Fixture(int16_t cache) {
    char name[] = "/tmp/NOLKmapsXXXXXX";
    dir = mkdtemp(name);
    mkset::Set s;
    s.name = "BENCH";
    mkset::Dat d;
    d.name = "BIG";
    d.recordCount = kRecords;
    mkset::Field f;
    f.name = "F";
    d.fields.push_back(f);
    s.dats.push_back(d);
    std::mt19937 rng(1);
    for (int m = 0; m < 2; ++m) {
      mkset::RecordMap map;
      for (int32_t r = 1 + int32_t(rng() % 7); r <= kRecords; r += 1 + int32_t(rng() % 5))
        map.records.push_back(r);
      s.maps.push_back(map);
    }
    auto p = mkset::write(s, dir);
    set = NOLKOpen(p.setPath.c_str(), "SrFrMr", 0, cache);
    dat = NOLKIthDatOpen(set, 0);
    // Both operands are copied into the dat's first result file, as a selection holds them.
    nolk::MapResult published;
    published.file = set->ext->maps;
    dat->currentSlot = 0;
    published.base = p.mapBases[0];
    nolk::MapCopy(dat, published, x);
    published.base = p.mapBases[1];
    nolk::MapCopy(dat, published, y);
  }
  ~Fixture() {
    NOLKDatClose(dat);
    NOLKClose(set);
    std::filesystem::remove_all(dir);
  }
};

void MapsAndOr(benchmark::State& state) {
  Fixture f(int16_t(state.range(0)));
  NolkMapFile* out = f.dat->resultMaps[1];
  for (auto _ : state) {
    nolk::resetMap(out);
    nolk::MapResult t;
    nolk::MapAndOfTwo(f.dat, out, f.x, f.y, t);
    nolk::MapOrInto(f.dat, t, f.x);
    benchmark::DoNotOptimize(t.count);
  }
}
BENCHMARK(MapsAndOr)->Arg(6)->Arg(1024)->Unit(benchmark::kMillisecond);

void WordsAndOr(benchmark::State& state) {
  const size_t n = (kRecords + 63) / 64;
  std::mt19937_64 rng(1);
  std::vector<uint64_t> a(n), b(n), t(n);
  for (size_t i = 0; i < n; ++i) {
    a[i] = rng();
    b[i] = rng();
  }
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) t[i] = a[i] & b[i];
    for (size_t i = 0; i < n; ++i) t[i] |= a[i];
    benchmark::DoNotOptimize(t.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(WordsAndOr)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of each run, so the ratios can be printed after the table.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0) seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  auto words = recorder.seconds.find("WordsAndOr");
  if (words != recorder.seconds.end() && words->second > 0) {
    for (const auto& [name, s] : recorder.seconds)
      if (name != "WordsAndOr")
        std::printf("%s: %.1f times the plain words (%.3f ms against %.3f ms)\n", name.c_str(),
                    s / words->second, s * 1e3, words->second * 1e3);
  }
  benchmark::Shutdown();
  return 0;
}
