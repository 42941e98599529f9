// Expanding one 50 MB compressed stream into memory, next to a plain memcpy of the same output
// size, so the expander's speed reads against the machine's memory bandwidth in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fylo2.h"
#include "kompak2.h"
#include "memra2.h"

namespace {

constexpr int32_t kStreamTarget = 50 * 1000 * 1000;

// Record-like text: words over a small alphabet, digits and blanks, compressible about as much
// as a set's data blocks.
struct Fixture {
  memra2::MemFile* stream = nullptr;
  int32_t streamBytes = 0;
  int32_t outputBytes = 0;
  std::string path;

  Fixture() {
    kompak2::Coder* c = kompak2::LZWOpen(memra2::wmiodef(nullptr), kompak2::kCompress);
    stream = memra2::wmopenb(nullptr, "w+", 64 * 1000 * 1000);
    std::mt19937 random(42);
    std::vector<uint8_t> block(1 << 20);
    int kind = kompak2::kFirst;
    while (memra2::wmtell(stream) < kStreamTarget) {
      for (auto& b : block) {
        unsigned r = random() % 100;
        b = r < 60 ? uint8_t('a' + r % 8) : r < 85 ? uint8_t('0' + r % 10) : uint8_t(' ');
      }
      kompak2::LZWCompressMemToFile(c, block.data(), int32_t(block.size()), stream, kind);
      kind = kompak2::kMiddle;
      outputBytes += int32_t(block.size());
    }
    streamBytes = kompak2::LZWCompressMemToFile(c, nullptr, 0, stream, kompak2::kLast);
    kompak2::LZWClose(c);
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_lzw_stream";
    memra2::wmfoutput(path.c_str(), "r", stream);
  }
  ~Fixture() {
    memra2::wmclose(stream);
    std::remove(path.c_str());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report(benchmark::State& state, int64_t bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["MB"] =
      benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["stream_MB"] = double(fixture().streamBytes) / 1e6;
  state.counters["output_MB"] = double(fixture().outputBytes) / 1e6;
}

void ExpandFromMemoryFile(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint8_t> out(std::size_t(f.outputBytes));
  kompak2::Coder* c = kompak2::LZWOpen(memra2::wmiodef(nullptr), kompak2::kExpand);
  for (auto _ : state) {
    int32_t n = kompak2::LZWExpandFileToMem(c, f.stream, 0, out.data(), f.outputBytes);
    if (n != f.outputBytes) state.SkipWithError("expanded size differs");
    benchmark::DoNotOptimize(out.data());
  }
  kompak2::LZWClose(c);
  report(state, f.outputBytes);
}

void ExpandFromDiskFile(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint8_t> out(std::size_t(f.outputBytes));
  kompak2::Coder* c = kompak2::LZWOpen(fylo2::wfiodef(nullptr), kompak2::kExpand);
  fylo2::File* file = fylo2::wfopen(f.path.c_str(), "r");
  for (auto _ : state) {
    int32_t n = kompak2::LZWExpandFileToMem(c, file, 0, out.data(), f.outputBytes);
    if (n != f.outputBytes) state.SkipWithError("expanded size differs");
    benchmark::DoNotOptimize(out.data());
  }
  fylo2::wfclose(file);
  kompak2::LZWClose(c);
  report(state, f.outputBytes);
}

void MemcpyOutputSize(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint8_t> from(std::size_t(f.outputBytes), 'x'), to(std::size_t(f.outputBytes));
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  report(state, f.outputBytes);
}

BENCHMARK(ExpandFromMemoryFile)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpandFromDiskFile)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyOutputSize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
