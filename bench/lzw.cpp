// Expanding one 50 MB compressed stream into memory, next to zlib's inflate of the same data
// (compressed by zlib at its default level) and a plain memcpy of the same output size, so the
// expander's speed reads against a well-known decoder and the memory bandwidth in one run. The
// data is survey records: the demo set's household and person dats, drawn by their own rules at
// 25 times the demo's size, one dat's records after the other until the stream is long enough.
// The last line gives the ratio of the goal: inflate's time over the expander's, both from memory.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fylo2.h"
#include "kompak2.h"
#include "memra2.h"
#include "mkset.h"
#include "ratio.h"

namespace {

constexpr int32_t kStreamTarget = 50 * 1000 * 1000;
constexpr int kScale = 25;  // times the demo set's record counts

// The demo set's records at kScale times its size, every dat's records back to back.
std::vector<uint8_t> surveyRecords() {
  std::ifstream file(DEMO_SET);
  std::stringstream text;
  text << file.rdbuf();
  // The description with every dat's record count scaled.
  static const std::regex count("( records )([0-9]+)");
  std::string scaled;
  const std::string all = text.str();
  size_t done = 0;
  for (auto m = std::sregex_iterator(all.begin(), all.end(), count); m != std::sregex_iterator();
       ++m) {
    scaled += all.substr(done, size_t(m->position(0)) - done) + m->str(1) +
              std::to_string(std::stol(m->str(2)) * kScale);
    done = size_t(m->position(0) + m->length(0));
  }
  scaled += all.substr(done);
  mkset::Set set = mkset::parse(scaled);
  std::vector<uint8_t> bytes;
  for (const mkset::Dat& d : set.dats) {
    if (!d.records) continue;
    const size_t length = mkset::recordLength(d);
    for (std::string r : *d.records) {
      r.resize(length, ' ');
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
  }
  return bytes;
}

struct Fixture {
  memra2::MemFile* stream = nullptr;
  int32_t streamBytes = 0;
  int32_t outputBytes = 0;
  std::string path;
  std::vector<uint8_t> original, deflated;

  Fixture() {
    kompak2::Coder* c = kompak2::LZWOpen(memra2::wmiodef(nullptr), kompak2::kCompress);
    stream = memra2::wmopenb(nullptr, "w+", 64 * 1000 * 1000);
    const std::vector<uint8_t> records = surveyRecords();
    if (records.empty()) std::abort();
    int kind = kompak2::kFirst;
    size_t at = 0;
    while (memra2::wmtell(stream) < kStreamTarget) {
      // Pieces of 1 MiB, the records taken round again from the first after the last.
      const size_t n = std::min<size_t>(size_t(1) << 20, records.size() - at);
      kompak2::LZWCompressMemToFile(c, records.data() + at, int32_t(n), stream, kind);
      original.insert(original.end(), records.begin() + long(at), records.begin() + long(at + n));
      kind = kompak2::kMiddle;
      outputBytes += int32_t(n);
      at = (at + n) % records.size();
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
              "expansion time): %.2f (goal 1)\n",
              recorder.speed("ExpandBytesInMemory", "ZlibInflate"));
  return 0;
}
