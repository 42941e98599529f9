// Inserting and then finding 1,000,000 keys in a B-tree of the extraction utilities' kind
// ("Rl", order "1", 8192-byte nodes), against what a programmer would do with the same keys held
// in memory: append them to a vector, sort it once and find each by binary search. The ratio of
// the two times is reported on the last line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

double runSorted() {
  auto start = std::chrono::steady_clock::now();
  std::vector<Entry> v;
  v.reserve(keys().size());
  for (int32_t k : keys()) v.push_back({-1, k});
  std::sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  int64_t found = 0;
  for (int32_t k : keys())
    found += std::binary_search(v.begin(), v.end(), Entry{0, k},
                                [](const Entry& a, const Entry& b) { return a.key < b.key; });
  benchmark::DoNotOptimize(found);
  return seconds(std::chrono::steady_clock::now() - start);
}

double ratio = 0;  // of the last run

void BM_BTreeVersusSortedVector(benchmark::State& state) {
  keys();
  double tree = 0, sorted = 0;
  for (auto _ : state) {
    double t = runTree();
    double s = runSorted();
    state.SetIterationTime(t);
    tree += t;
    sorted += s;
  }
  state.counters["btree_s"] = tree / static_cast<double>(state.iterations());
  state.counters["sorted_s"] = sorted / static_cast<double>(state.iterations());
  ratio = tree / sorted;
}

BENCHMARK(BM_BTreeVersusSortedVector)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("B-tree time / sorted vector time (1,000,000 keys added and found): %.2f\n", ratio);
  return 0;
}
