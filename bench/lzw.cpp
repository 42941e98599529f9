// Expanding one 50 MB compressed stream into memory, next to zlib's inflate of the same data
// (compressed by zlib at its default level) and a plain memcpy of the same output size, so the
// expander's speed reads against a well-known decoder and the memory bandwidth in one run. The
// last line gives the ratio of the goal: inflate's time over the expander's, both from memory.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fylo2.h"
#include "kompak2.h"
#include "memra2.h"
#include "ratio.h"

namespace {

constexpr int32_t kStreamTarget = 50 * 1000 * 1000;

// Record-like text: words over a small alphabet, digits and blanks, compressible about as much
// as a set's data blocks.
struct Fixture {
  memra2::MemFile* stream = nullptr;
  int32_t streamBytes = 0;
  int32_t outputBytes = 0;
  std::string path;
  std::vector<uint8_t> original, deflated;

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
      original.insert(original.end(), block.begin(), block.end());
      kind = kompak2::kMiddle;
      outputBytes += int32_t(block.size());
    }
    streamBytes = kompak2::LZWCompressMemToFile(c, nullptr, 0, stream, kompak2::kLast);
    kompak2::LZWClose(c);
    uLongf size = compressBound(uLong(original.size()));
    deflated.resize(size);
    if (compress2(deflated.data(), &size, original.data(), uLong(original.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
      std::abort();
    deflated.resize(size);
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

// The goal: the stream's bytes in memory expanded into memory.
void ExpandBytesInMemory(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint8_t> out(std::size_t(f.outputBytes));
  kompak2::Coder* c = kompak2::LZWOpen(nullptr, kompak2::kExpand);
  const char* stream = f.stream->data;
  for (auto _ : state) {
    int32_t n = kompak2::LZWExpandBytesToMem(c, stream, f.streamBytes, out.data(), f.outputBytes);
    if (n != f.outputBytes || out != f.original) state.SkipWithError("expanded data differ");
    benchmark::DoNotOptimize(out.data());
  }
  kompak2::LZWClose(c);
  report(state, f.outputBytes);
}

// The baseline: zlib's inflate of the same data from memory into memory.
void ZlibInflate(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint8_t> out(std::size_t(f.outputBytes));
  for (auto _ : state) {
    uLongf n = uLongf(out.size());
    if (uncompress(out.data(), &n, f.deflated.data(), uLong(f.deflated.size())) != Z_OK ||
        n != out.size() || out != f.original)
      state.SkipWithError("inflated data differ");
    benchmark::DoNotOptimize(out.data());
  }
  report(state, f.outputBytes);
  state.counters["stream_MB"] = double(f.deflated.size()) / 1e6;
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

BENCHMARK(ExpandBytesInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpandFromMemoryFile)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpandFromDiskFile)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyOutputSize)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fixture();
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::printf("LZW expansion in memory against zlib's inflate of the same data (inflate time / "
              "expansion time): %.2f (bar 0.5)\n",
              recorder.speed("ExpandBytesInMemory", "ZlibInflate"));
  return 0;
}
