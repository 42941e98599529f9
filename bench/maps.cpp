// And and or of two 10,000,000-record maps with their counts, through the map files and their
// page caches, against the same two operations on plain 64-bit words in memory that also count
// the bits they make (the memory-bandwidth limit). The map runs use the smallest cache asked for
// (6 pages: the set's memory budget lets it grow) and one asked to hold every page, and a run
// with no budget, whose 6 pages go through the file. The last line gives the goal's ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "maps/maps.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"

namespace {

constexpr int32_t kRecords = 10'000'000;

struct Fixture {
  std::string dir;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  nolk::MapResult x, y;
  int32_t xCount = 0;  // records in x

  benchratio::ScratchDir scratch{"bench_maps"};

  explicit Fixture(int16_t cache, bool budget = true) {
    dir = scratch.path();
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
      if (m == 0) xCount = int32_t(map.records.size());
      s.maps.push_back(map);
    }
    auto p = mkset::write(s, dir);
    set = NOLKOpen(p.setPath.c_str(), "SrFrMr", 0, cache);
    if (!budget) nolk::setMemoryBudget(set, 0);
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
  }
};

void MapsAndOr(benchmark::State& state) {
  Fixture f(int16_t(state.range(0)), state.range(1) != 0);
  NolkMapFile* out = f.dat->resultMaps[1];
  int32_t count = 0;
  for (auto _ : state) {
    nolk::resetMap(out);
    nolk::MapResult t;
    nolk::MapAndOfTwo(f.dat, out, f.x, f.y, t);
    nolk::MapOrInto(f.dat, t, f.x);
    count = t.count;
    benchmark::DoNotOptimize(t.count);
  }
  if (count != f.xCount) state.SkipWithError("x and y or x is not x");
}
BENCHMARK(MapsAndOr)
    ->Args({6, 1})
    ->Args({1024, 1})
    ->Args({6, 0})
    ->ArgNames({"cache", "budget"})
    ->Unit(benchmark::kMillisecond);

// The same work on words in memory: t = a and b, then t = t or a, counting the bits of t after
// each step as the maps do, with the processor's bit count instruction.
__attribute__((target("popcnt"))) void andOrCounted(const std::vector<uint64_t>& a,
                                                    const std::vector<uint64_t>& b,
                                                    std::vector<uint64_t>& t) {
  const size_t n = t.size();
  int64_t first = 0, second = 0;
  for (size_t i = 0; i < n; ++i) {
    t[i] = a[i] & b[i];
    first += __builtin_popcountll(t[i]);
  }
  for (size_t i = 0; i < n; ++i) {
    t[i] |= a[i];
    second += __builtin_popcountll(t[i]);
  }
  benchmark::DoNotOptimize(first);
  benchmark::DoNotOptimize(second);
}

void WordsAndOrCounted(benchmark::State& state) {
  const size_t n = (kRecords + 63) / 64;
  std::mt19937_64 rng(1);
  std::vector<uint64_t> a(n), b(n), t(n);
  for (size_t i = 0; i < n; ++i) {
    a[i] = rng();
    b[i] = rng();
  }
  for (auto _ : state) {
    andOrCounted(a, b, t);
    benchmark::DoNotOptimize(t.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(WordsAndOrCounted)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  for (const char* run : {"MapsAndOr/cache:6/budget:0/", "MapsAndOr/cache:1024/budget:1/"})
    std::printf("%s: %.2f times the counted words\n", run,
                recorder.times(std::string(run).substr(0, std::string(run).size() - 1),
                               "WordsAndOrCounted"));
  std::printf("maps and, or with counts against counted words (map time / word time), default "
              "cache and budget: %.2f (goal 1.2)\n",
              recorder.times("MapsAndOr/cache:6/budget:1", "WordsAndOrCounted"));
  return 0;
}
