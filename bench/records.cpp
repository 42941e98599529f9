// Reading every record of a 1,000,000-record dat through the record reader, in each storage
// (fixed-length, variable-length with its offsets file, compressed blocks), beside the fastest
// the same bytes can be had: a plain sequential read of the data file (fixed), of the data and
// offsets files (variable), and the expansion of the same stored blocks from memory into memory
// (compressed). Each storage is read twice over: a first pass that opens the set and the dat,
// as a user's first look at a dat does, and a pass over a dat kept open from an earlier one. The
// last line gives the ratios, baseline time over reader time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kompak2.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"

namespace {

constexpr int32_t kRecords = 1000000;
constexpr int32_t kLength = 48;
constexpr int32_t kBlockRecords = 20;  // a compressed block's records

struct Stored {
  std::string setPath;
  std::vector<std::string> files;  // what a plain read reads
  std::string ccf, cmp;            // compressed: the block index and the blocks
};

benchratio::ScratchDir& scratch() {
  static benchratio::ScratchDir dir("bench_records");
  return dir;
}

// The three sets, written once in the scratch directory.
const Stored& stored(int storage) {
  static Stored sets[3];
  Stored& s = sets[storage];
  if (!s.setPath.empty()) return s;
  mkset::Set set;
  set.name = "BENCH";
  mkset::Dat d;
  d.name = "PERSONS";
  d.recordCount = kRecords;
  const struct {
    const char* name;
    int16_t start, length;
    uint8_t type;
  } fields[] = {{"HHID", 1, 7, 2}, {"PERSNUM", 8, 2, 2}, {"SEX", 10, 1, 1}, {"AGE", 11, 3, 2},
                {"REGION", 14, 2, 1}, {"INCOME", 16, 9, 3}, {"OCCUP", 25, 4, 1},
                {"NOTE", 29, 20, 1}};
  for (const auto& f : fields) {
    mkset::Field x;
    x.name = f.name;
    x.start = f.start;
    x.length = f.length;
    x.type = f.type;
    d.fields.push_back(x);
  }
  d.variable = storage == 1;
  d.compressed = storage == 2;
  mkset::Dat layout = d;
  d.recordMaker = [layout](int32_t n) {
    std::string r = mkset::randomRecord(layout, 2024, n);
    r.resize(size_t(30 + n % 19));  // variable-length lines of different lengths
    return r;
  };
  set.dats = {d};
  mkset::Placement p = mkset::write(set, scratch().path() + "/" + std::to_string(storage));
  s.setPath = p.setPath;
  const auto& place = p.dats[0];
  if (storage == 0) s.files = {place.dataPath};
  if (storage == 1) s.files = {place.dataPath, place.rcfPath};
  if (storage == 2) {
    s.files = {place.ccfPath, place.cmpPath};
    s.ccf = place.ccfPath;
    s.cmp = place.cmpPath;
  }
  return s;
}

std::string readWhole(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// Every record of an open dat, front to back; false when one is missing.
bool readEvery(NolkDat* dat) {
  size_t got = 0;
  for (int32_t n = 1; n <= kRecords; ++n) {
    const char* r = NOLKDatRecordAZ(dat, n);
    benchmark::DoNotOptimize(r);
    got += r ? 1 : 0;
  }
  return got == size_t(kRecords);
}

// A first pass: each pass opens the set and the dat, as the plain read opens its files, so what
// the reader keeps of a file between passes is not counted for nothing.
void ReadAllRecords(benchmark::State& state) {
  const Stored& s = stored(int(state.range(0)));
  bool complete = true;
  for (auto _ : state) {
    NolkSet* set = NOLKOpen(s.setPath.c_str(), "SrFrR", 0, 0);
    NolkDat* dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
    if (!dat) {
      state.SkipWithError("the set does not open");
      NOLKClose(set);
      return;
    }
    complete = readEvery(dat) && complete;
    NOLKDatClose(dat);
    NOLKClose(set);
  }
  if (!complete) state.SkipWithError("a record is missing");
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// Passes over a dat opened once, after a first pass that is not timed.
void ReadAllRecordsKeptOpen(benchmark::State& state) {
  const Stored& s = stored(int(state.range(0)));
  NolkSet* set = NOLKOpen(s.setPath.c_str(), "SrFrR", 0, 0);
  NolkDat* dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
  bool complete = dat && readEvery(dat);
  for (auto _ : state) complete = complete && readEvery(dat);
  NOLKDatClose(dat);
  NOLKClose(set);
  if (!complete) state.SkipWithError("a record is missing");
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// The files' bytes read front to back with read() in 64 KiB pieces: what reading the records
// costs at least.
void PlainSequentialRead(benchmark::State& state) {
  const Stored& s = stored(int(state.range(0)));
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& file : s.files) {
      const int fd = ::open(file.c_str(), O_RDONLY);
      ssize_t n;
      while (fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0) total += size_t(n);
      if (fd >= 0) ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// Every stored block expanded by the same expander from the .CMP held in memory.
void ExpandBlocksInMemory(benchmark::State& state) {
  const Stored& s = stored(2);
  const std::string ccf = readWhole(s.ccf), cmp = readWhole(s.cmp);
  kompak2::Coder* coder = kompak2::LZWOpen(nullptr, kompak2::kExpand);
  std::vector<char> block(size_t(kBlockRecords * kLength));
  const int32_t blocks = int32_t(ccf.size() / 4);
  int64_t produced = 0;
  for (auto _ : state) {
    for (int32_t b = 0; b < blocks; ++b) {
      uint32_t offset;
      std::memcpy(&offset, ccf.data() + 4 * b, 4);
      produced += kompak2::LZWExpandBytesToMem(coder, cmp.data() + offset,
                                               int32_t(cmp.size() - offset), block.data(),
                                               int32_t(block.size()));
      benchmark::DoNotOptimize(block.data());
    }
  }
  kompak2::LZWClose(coder);
  if (produced != int64_t(kRecords) * kLength * state.iterations())
    state.SkipWithError("a block did not expand");
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

}  // namespace

int main(int argc, char** argv) {
  const char* names[] = {"fixed", "variable", "compressed"};
  for (int k = 0; k < 3; ++k) {
    benchmark::RegisterBenchmark((std::string(names[k]) + "/records").c_str(), ReadAllRecords)
        ->Arg(k)->Unit(benchmark::kMillisecond)->MinTime(k == 2 ? 0.6 : 0.2);
    benchmark::RegisterBenchmark((std::string(names[k]) + "/records_kept_open").c_str(),
                                 ReadAllRecordsKeptOpen)
        ->Arg(k)->Unit(benchmark::kMillisecond)->MinTime(k == 2 ? 0.6 : 0.2);
    if (k < 2)
      benchmark::RegisterBenchmark((std::string(names[k]) + "/plain_read").c_str(),
                                   PlainSequentialRead)
          ->Arg(k)->Unit(benchmark::kMillisecond)->MinTime(0.2);
  }
  benchmark::RegisterBenchmark("compressed/expand_in_memory", ExpandBlocksInMemory)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.6);
  // Seven rounds of every run in a shuffled order, each run's median counting: the machine is
  // shared, and a quiet or busy moment must not fall on one side of a ratio only. Flags given on
  // the command line come after these and win.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=7";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleaving, aggregates});
  int count = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  for (int k = 0; k < 3; ++k) stored(k);
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::printf("reader speed against the baseline (baseline time / reader time), first pass after "
              "the open [kept open]: fixed %.2f [%.2f] (goal 0.8), variable %.2f [%.2f] (goal "
              "0.6), compressed %.2f [%.2f] (bar 0.7)\n",
              recorder.speed("fixed/records/0", "fixed/plain_read/0"),
              recorder.speed("fixed/records_kept_open/0", "fixed/plain_read/0"),
              recorder.speed("variable/records/1", "variable/plain_read/1"),
              recorder.speed("variable/records_kept_open/1", "variable/plain_read/1"),
              recorder.speed("compressed/records/2", "compressed/expand_in_memory"),
              recorder.speed("compressed/records_kept_open/2", "compressed/expand_in_memory"));
  return 0;
}
