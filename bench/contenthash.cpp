// Hashing what a group puts in place: every new file of a group is hashed once before its journal
// is written, so an export of a large data file waits for it. A 1 GB file (in the page cache, as a
// file just written is) hashed by the journal's content hash, beside reading its bytes alone and
// the earlier form's 64-bit hash. The last line gives the hash's speed against its floor of
// 1.5 GB/s and its time over reading the bytes alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fylo2.h"
#include "journal.h"
#include "ratio.h"

namespace {

namespace journal = fylo2::journal;

benchratio::ScratchDir scratch("nolk-contenthash");
constexpr long kBytes = 1000L * 1000 * 1000;

const std::string& bigFile() {
  static const std::string path = [] {
    const std::string p = scratch.path() + "/big.dat";
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    std::vector<unsigned char> block(1 << 20);
    uint64_t x = 88172645463325252ull;
    for (long at = 0; at < kBytes; at += long(block.size())) {
      for (std::size_t k = 0; k < block.size(); k += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        for (int b = 0; b < 8; ++b) block[k + std::size_t(b)] = static_cast<unsigned char>(x >> (8 * b));
      }
      const long n = std::min(long(block.size()), kBytes - at);
      if (!fylo2::writeAllAt(fd, block.data(), n, at)) std::abort();
    }
    ::close(fd);
    return p;
  }();
  return path;
}

void Hash(benchmark::State& state) {
  const int fd = ::open(bigFile().c_str(), O_RDONLY);
  for (auto _ : state) {
    journal::Content c;
    if (!(state.range(0) ? journal::legacyContentOf(fd, c) : journal::contentOf(fd, c)) || c.size != uint64_t(kBytes))
      std::abort();
    benchmark::DoNotOptimize(c);
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.SetLabel(state.range(0) ? "the earlier form's hash" : "XXH3-128");
}
BENCHMARK(Hash)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: the file's bytes read, in the hash's reads, and nothing done with them.
void ReadTheBytes(benchmark::State& state) {
  const int fd = ::open(bigFile().c_str(), O_RDONLY);
  std::vector<unsigned char> buffer(std::size_t(1) << 20);
  for (auto _ : state) {
    for (long at = 0;;) {
      const long n = fylo2::readAllAt(fd, buffer.data(), long(buffer.size()), at);
      if (n <= 0) break;
      at += n;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(ReadTheBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bigFile();
  benchmark::Initialize(&argc, argv);
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  const double seconds = recorder.seconds["Hash/0"];
  const double rate = seconds > 0 ? kBytes / seconds / 1e9 : 0;
  std::printf("Content hash of a 1 GB file: %.2f GB/s (at least 1.5 GB/s: %s)\n", rate, rate >= 1.5 ? "met" : "NOT met");
  std::printf("Hashing a 1 GB file / reading its bytes: %.2f\n", recorder.times("Hash/0", "ReadTheBytes"));
  return 0;
}
