// The record sort against std::sort: 1,000,000 records of 32 bytes, ordered as text without regard
// to case (the order a series is sorted in by default). The record sort spills runs to temporary
// files and merges them; std::sort sorts the same records in memory. Both are timed from the same
// input in memory to the same sorted output in memory (std::sort's copy of the input included).
// The last line gives the record sort's time over std::sort's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "ordna2.h"

namespace {

constexpr int kLength = 32;
constexpr std::size_t kCount = 1000000;
using Record = std::array<unsigned char, kLength>;

std::vector<Record> makeRecords() {
  std::mt19937 rng(12345);
  const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<Record> v(kCount);
  for (Record& r : v)
    for (unsigned char& c : r) c = static_cast<unsigned char>(letters[rng() % 52]);
  return v;
}

int fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool textBefore(const Record& a, const Record& b) {
  for (int i = 0; i < kLength; ++i) {
    const int x = fold(a[std::size_t(i)]), y = fold(b[std::size_t(i)]);
    if (x != y) return x < y;
    if (x == 0) return false;
  }
  return false;
}

double ratio = 0;  // of the last run

void BM_SortVsStdSort(benchmark::State& state) {
  const std::vector<Record> input = makeRecords();
  std::vector<Record> out(kCount), reference;
  ordna2::SortDescriptor d{};
  d.recordLength = kLength;
  d.keys[0] = ordna2::SortKey{1, kLength, 'a', 's'};
  double sortSeconds = 0, stdSeconds = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto start = Clock::now();
    ordna2::Sort* s = ordna2::open_sort(&d);
    for (const Record& r : input) ordna2::sort_record_in(s, r.data());
    ordna2::sort_record_in(s, nullptr);
    std::size_t n = 0;
    while (const void* p = ordna2::sort_record_out(s)) std::memcpy(out[n++].data(), p, kLength);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    sortSeconds += elapsed;

    start = Clock::now();
    reference = input;
    std::sort(reference.begin(), reference.end(), textBefore);
    stdSeconds += std::chrono::duration<double>(Clock::now() - start).count();

    if (n != kCount || !std::equal(out.begin(), out.end(), reference.begin(),
                                   [](const Record& a, const Record& b) { return !textBefore(a, b) && !textBefore(b, a); })) {
      state.SkipWithError("the record sort gave another order than std::sort");
      return;
    }
  }
  state.counters["std_sort_ms"] = benchmark::Counter(stdSeconds * 1000 / double(state.iterations()));
  state.counters["ratio"] = sortSeconds / stdSeconds;
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
  ratio = sortSeconds / stdSeconds;
}

BENCHMARK(BM_SortVsStdSort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("record sort time / std::sort time: %.2f (bar 3)\n", ratio);
  return 0;
}
