// Sequential reads through Fylo2's read-ahead buffer: byte by byte, in records and line by line,
// for the buffer sizes the engine uses (none, 512, the default 4096), beside the C library's
// buffered reads of the same records. The last line gives Fylo2's record read time (default
// buffer) over the C library's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fylo2.h"
#include "ratio.h"

namespace {

char samplePath[] = "/tmp/NOLKbenchXXXXXX";

// A 1 MB text file of CR LF lines, made once and removed at exit.
const char* sample() {
  static bool made = [] {
    int fd = mkstemp(samplePath);
    std::string line = "0123456789 household person weight 0001\r\n";
    std::string chunk;
    while (chunk.size() < (1 << 20)) chunk += line;
    if (fd < 0 || write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) std::abort();
    close(fd);
    std::atexit([] { unlink(samplePath); });
    return true;
  }();
  (void)made;
  return samplePath;
}

void ByteByByte(benchmark::State& state) {
  for (auto _ : state) {
    fylo2::File* f = fylo2::wfopenb(sample(), "r", int32_t(state.range(0)));
    long sum = 0;
    int32_t length = fylo2::wfilelength(f);
    for (int32_t i = 0; i < length; ++i) sum += fylo2::wfgetc(f);
    fylo2::wfclose(f);
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.bytes_processed() + length);
  }
}
BENCHMARK(ByteByByte)->Arg(512)->Arg(4096);

void Records(benchmark::State& state) {
  char record[137];
  for (auto _ : state) {
    fylo2::File* f = fylo2::wfopenb(sample(), "r", int32_t(state.range(0)));
    int64_t bytes = 0;
    while (int32_t n = fylo2::wfreads(f, record, sizeof record, -1)) bytes += n;
    fylo2::wfclose(f);
    state.SetBytesProcessed(state.bytes_processed() + bytes);
  }
}
BENCHMARK(Records)->Arg(0)->Arg(512)->Arg(4096);

// The baseline: the same records through the C library's own buffered reads.
void StdioRecords(benchmark::State& state) {
  char record[137];
  for (auto _ : state) {
    FILE* f = std::fopen(sample(), "rb");
    int64_t bytes = 0;
    while (size_t n = std::fread(record, 1, sizeof record, f)) bytes += int64_t(n);
    std::fclose(f);
    state.SetBytesProcessed(state.bytes_processed() + bytes);
  }
}
BENCHMARK(StdioRecords);

void Lines(benchmark::State& state) {
  char line[256];
  for (auto _ : state) {
    fylo2::File* f = fylo2::wfopen(sample(), "r");
    int64_t bytes = 0;
    while (int32_t n = fylo2::wfgets(line, sizeof line, f)) bytes += n;
    fylo2::wfclose(f);
    state.SetBytesProcessed(state.bytes_processed() + bytes);
  }
}
BENCHMARK(Lines);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::printf("Fylo2 record read time (4096-byte buffer) / C library fread time: %.2f\n",
              recorder.times("Records/4096", "StdioRecords"));
  return 0;
}
