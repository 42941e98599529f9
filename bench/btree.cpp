// Inserting and then finding 1,000,000 keys in a B-tree of the extraction utilities' kind
// ("Rl", order "1", 8192-byte nodes), against std::map with the same keys; the ratio of the two
// times is reported with the results.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "arbo2.h"

namespace {

constexpr int kKeys = 1000000;

const std::vector<int32_t>& keys() {
  static const std::vector<int32_t> k = [] {
    std::vector<int32_t> v(kKeys);
    std::iota(v.begin(), v.end(), -kKeys / 2);
    std::shuffle(v.begin(), v.end(), std::mt19937(42));
    return v;
  }();
  return k;
}

struct Entry {
  int32_t link;
  int32_t key;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double runTree() {
  auto start = std::chrono::steady_clock::now();
  arbo2::Tree* t = arbo2::BTCreate("bench", 0, 8192, "Rl", "1");
  for (int32_t k : keys()) {
    Entry e{0, k};
    arbo2::BTAdd(t, &e);
  }
  int64_t found = 0;
  for (int32_t k : keys()) {
    Entry e{0, k};
    found += arbo2::BTFind(t, &e);
  }
  benchmark::DoNotOptimize(found);
  arbo2::BTClose(t);
  return seconds(std::chrono::steady_clock::now() - start);
}

double runMap() {
  auto start = std::chrono::steady_clock::now();
  std::map<int32_t, int32_t> m;
  for (int32_t k : keys()) m.emplace(k, -1);
  int64_t found = 0;
  for (int32_t k : keys()) found += m.count(k);
  benchmark::DoNotOptimize(found);
  return seconds(std::chrono::steady_clock::now() - start);
}

double ratio = 0;  // of the last run

void BM_BTreeVersusMap(benchmark::State& state) {
  keys();
  double tree = 0, map = 0;
  for (auto _ : state) {
    double t = runTree();
    double m = runMap();
    state.SetIterationTime(t);
    tree += t;
    map += m;
  }
  state.counters["btree_s"] = tree / static_cast<double>(state.iterations());
  state.counters["map_s"] = map / static_cast<double>(state.iterations());
  state.counters["btree/map"] = tree / map;
  ratio = tree / map;
}

BENCHMARK(BM_BTreeVersusMap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("B-tree time / std::map time: %.2f\n", ratio);
  return 0;
}
