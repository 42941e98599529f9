// Reading every record of a 1,000,000-record dat through the record reader, in each storage
// (fixed-length, variable-length with its offsets file, compressed blocks), beside the fastest
// the same bytes can be had: a plain sequential read() in pieces of 128 KiB of the data file
// (fixed), of the data and offsets files (variable), and reading the block files whole and
// expanding every stored block from memory into memory (compressed).
//
// The case measured is the one a user meets: a dat opened and read once by a process that has
// not read it before (the program just started), its files in the system's file cache as a set read
// from disk leaves them: after the sets are written, each of their files is written out, dropped
// from the cache and read once (a file written in small pieces stays cached in small pages, which
// read() copies from more slowly, and would slow both sides alike). Each round
// starts a new process for the reader and one for the baseline (this program, with --child), in
// alternating order; each child times its own work by its processor time, from before the open
// to after the close, so start-up and the other users of the machine count on neither side. The
// medians of 7 rounds count. Passes over a dat kept open in this process follow, for comparison,
// and the calls alone: a caller's million calls answered from the block held, with no file read,
// which no reader answering a call per record can do without; added to the first pass's baseline
// they give the ratio that would be left if reading cost the reader just what it costs the
// baseline. The last line gives the ratios, baseline time over reader time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common.h"
#include "kompak2.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"

extern char** environ;

namespace {

constexpr int32_t kRecords = 1000000;
constexpr int32_t kLength = 48;
constexpr int32_t kBlockRecords = 20;  // a compressed block's records
const char* const kNames[] = {"fixed", "variable", "compressed"};

struct Stored {
  std::string setPath;
  std::vector<std::string> files;  // what the baseline reads
  bool cached = false;  // its files are in the cache as a set read from disk leaves them
};

benchratio::ScratchDir& scratch() {
  static benchratio::ScratchDir dir("bench_records");
  return dir;
}

// The three sets, written once in the scratch directory (or in `into` when it is given).
const Stored& stored(int storage, const std::string& into = std::string()) {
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
  const std::string dir = (into.empty() ? scratch().path() : into) + "/" + std::to_string(storage);
  mkset::Placement p = mkset::write(set, dir);
  s.setPath = p.setPath;
  s.cached = benchratio::cacheAsReadFromDisk(dir);
  const auto& place = p.dats[0];
  if (storage == 0) s.files = {place.dataPath};
  if (storage == 1) s.files = {place.dataPath, place.rcfPath};
  if (storage == 2) s.files = {place.ccfPath, place.cmpPath};
  return s;
}

std::string readWhole(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  char buffer[65536];
  ssize_t n;
  while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
  if (fd >= 0) ::close(fd);
  return bytes;
}

// Every record of an open dat, front to back; false when one is missing.
bool readEvery(NolkDat* dat) { return benchratio::readEveryRecord<NOLKDatRecordAZ>(dat, kRecords); }

// The pieces the baselines read with read(): in a new process, pieces of 128 KiB read a file in
// the system's cache faster than smaller ones (fewer calls) and larger ones (more fresh pages to
// touch); it is also what the system's own copying tools read at once.
constexpr size_t kPiece = 128 * 1024;

// The files' bytes read front to back with read() in pieces of kPiece.
size_t plainRead(const std::vector<std::string>& files) {
  std::vector<char> buffer(kPiece);
  size_t total = 0;
  for (const std::string& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0) total += size_t(n);
    if (fd >= 0) ::close(fd);
  }
  return total;
}

// The block index read whole and the blocks read front to back with read() in pieces of kPiece,
// each stored block expanded by the same expander from the piece that holds it (a block that
// runs past a piece's end is moved to the front and the rest read after it); the bytes produced.
// Nothing is checked: what is measured is the least that reading the records costs.
int64_t expandAll(const std::string& ccfPath, const std::string& cmpPath) {
  const std::string ccf = readWhole(ccfPath);
  const int fd = ::open(cmpPath.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  kompak2::Coder* coder = kompak2::LZWOpen(nullptr, kompak2::kExpand);
  std::vector<char> window(kPiece), block(size_t(kBlockRecords * kLength));
  int64_t windowStart = 0, windowFill = 0, produced = 0;
  bool ended = false;
  const size_t blocks = ccf.size() / 4;
  for (size_t b = 0; b < blocks; ++b) {
    // Each block's stream, from its offset to the next block's (the last to the file's end).
    uint32_t offset, next = 0;
    std::memcpy(&offset, ccf.data() + 4 * b, 4);
    if (b + 1 < blocks) std::memcpy(&next, ccf.data() + 4 * b + 4, 4);
    while (!ended && (b + 1 == blocks || int64_t(next) > windowStart + windowFill)) {
      const int64_t keep = windowStart + windowFill - int64_t(offset);
      std::memmove(window.data(), window.data() + (offset - windowStart), size_t(keep));
      windowStart = offset;
      windowFill = keep;
      const ssize_t n = ::read(fd, window.data() + keep, window.size() - size_t(keep));
      if (n <= 0) ended = true;
      else windowFill += n;
    }
    // The expander is given the piece's bytes from the stream on: it stops at the stream's end
    // code, and with bytes to spare after it its fast path never falls back to the careful one.
    produced += kompak2::LZWExpandBytesToMem(coder, window.data() + (offset - windowStart),
                                             int32_t(windowStart + windowFill - offset),
                                             block.data(), int32_t(block.size()));
    benchmark::DoNotOptimize(block.data());
  }
  ::close(fd);
  kompak2::LZWClose(coder);
  return produced;
}

// The child's work: "reader <set>" or "plain <file>..." or "expand <ccf> <cmp>". Prints its
// processor seconds; exit status 1 when the work came out wrong.
int child(int argc, char** argv) {
  const std::string what = argv[2];
  const double start = benchratio::processSeconds();
  bool right = false;
  if (what == "reader") {
    NolkSet* set = NOLKOpen(argv[3], "SrFrR", 0, 0);
    NolkDat* dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
    right = dat && readEvery(dat);
    NOLKDatClose(dat);
    NOLKClose(set);
  } else if (what == "plain") {
    right = plainRead(std::vector<std::string>(argv + 3, argv + argc)) > 0;
  } else if (what == "expand") {
    right = expandAll(argv[3], argv[4]) == int64_t(kRecords) * kLength;
  }
  std::printf("%.9f\n", benchratio::processSeconds() - start);
  return right ? 0 : 1;
}

// Runs this program as a child with `words`; the processor seconds it reports, -1 on failure.
double runChild(std::vector<std::string> words) {
  words.insert(words.begin(), {"/proc/self/exe", "--child"});
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  ::close(out[0]);
  int status = -1;
  if (spawned == 0) waitpid(pid, &status, 0);
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::atof(text.c_str());
}

using benchratio::median;

std::vector<double> readerSeconds[3], baselineSeconds[3];

// Rounds of a new process reading the dat once and a new process doing the baseline's work, the
// order alternating from round to round.
void FirstPassInANewProcess(benchmark::State& state) {
  const int storage = int(state.range(0));
  const Stored& s = stored(storage);
  if (!s.cached) {
    state.SkipWithError("the set's files could not be read back into the cache");
    return;
  }
  std::vector<std::string> reader = {"reader", s.setPath};
  std::vector<std::string> baseline = {storage == 2 ? "expand" : "plain"};
  baseline.insert(baseline.end(), s.files.begin(), s.files.end());
  int round = 0;
  for (auto _ : state) {
    double r = 0, b = 0;
    if (round++ % 2 == 0) {
      r = runChild(reader);
      b = runChild(baseline);
    } else {
      b = runChild(baseline);
      r = runChild(reader);
    }
    if (r < 0 || b < 0) {
      state.SkipWithError(r < 0 ? "the reader's child failed" : "the baseline's child failed");
      return;
    }
    state.SetIterationTime(r);
    readerSeconds[storage].push_back(r);
    baselineSeconds[storage].push_back(b);
  }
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

// kRecords calls on the dat's last 20 records, over and over: each record one of the block held,
// so what is timed is the call and its terminator, no reading.
void CallsOnTheBlockHeld(benchmark::State& state) {
  const Stored& s = stored(int(state.range(0)));
  NolkSet* set = NOLKOpen(s.setPath.c_str(), "SrFrR", 0, 0);
  NolkDat* dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
  // Reading there from elsewhere loads a block that starts with the first of them.
  const bool opened = dat && NOLKDatRecordAZ(dat, kRecords - 19);
  int64_t got = 0;
  for (auto _ : state) {
    for (int32_t k = 0; opened && k < kRecords / 20; ++k) {
      for (int32_t n = kRecords - 19; n <= kRecords; ++n) {
        const char* r = NOLKDatRecordAZ(dat, n);
        benchmark::DoNotOptimize(r);
        got += r ? 1 : 0;
      }
    }
  }
  NOLKDatClose(dat);
  NOLKClose(set);
  if (got != int64_t(state.iterations()) * kRecords) state.SkipWithError("a record is missing");
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// The baselines' work in this process, for the passes kept open.
void BaselineInProcess(benchmark::State& state) {
  const int storage = int(state.range(0));
  const Stored& s = stored(storage);
  for (auto _ : state) {
    if (storage == 2) benchmark::DoNotOptimize(expandAll(s.files[0], s.files[1]));
    else benchmark::DoNotOptimize(plainRead(s.files));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--write_sets") == 0) {
    // For profiling: the three sets kept in a directory, the child's words for each printed.
    for (int k = 0; k < 3; ++k) {
      const Stored& s = stored(k, argv[2]);
      std::printf("%s: --child reader %s | --child %s", kNames[k], s.setPath.c_str(),
                  k == 2 ? "expand" : "plain");
      for (const std::string& f : s.files) std::printf(" %s", f.c_str());
      std::printf("\n");
    }
    return 0;
  }
  for (int k = 0; k < 3; ++k) {
    benchmark::RegisterBenchmark((std::string(kNames[k]) + "/first_pass").c_str(), FirstPassInANewProcess)
        ->Arg(k)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(kNames[k]) + "/kept_open").c_str(), ReadAllRecordsKeptOpen)
        ->Arg(k)->Unit(benchmark::kMillisecond)->MinTime(0.3);
    benchmark::RegisterBenchmark((std::string(kNames[k]) + "/baseline").c_str(), BaselineInProcess)
        ->Arg(k)->Unit(benchmark::kMillisecond)->MinTime(0.3);
    if (k < 2)
      benchmark::RegisterBenchmark((std::string(kNames[k]) + "/calls").c_str(), CallsOnTheBlockHeld)
          ->Arg(k)->Unit(benchmark::kMillisecond)->MinTime(0.3);
  }
  benchratio::Recorder recorder;
  if (!benchratio::runAll(argc, argv, [] { for (int k = 0; k < 3; ++k) stored(k); }, &recorder))
    return 1;
  double first[3];
  for (int k = 0; k < 3; ++k) {
    const double r = median(readerSeconds[k]), b = median(baselineSeconds[k]);
    first[k] = r > 0 ? b / r : 0;
    std::printf("%s, first pass in a new process: reader %.1f ms, baseline %.1f ms (medians of 7)\n",
                kNames[k], r * 1e3, b * 1e3);
  }
  // The calls' own time added to the baseline's: what a call per record leaves of the ratio when
  // the reader's reading costs what the baseline's does.
  double bound[2];
  for (int k = 0; k < 2; ++k) {
    const auto calls = recorder.seconds.find(std::string(kNames[k]) + "/calls/" + std::to_string(k));
    const double b = median(baselineSeconds[k]);
    const double c = calls == recorder.seconds.end() ? 0 : calls->second;
    bound[k] = b > 0 ? b / (b + c) : 0;
    std::printf("%s, the calls alone on the block held: %.1f ms for %d records\n", kNames[k], c * 1e3,
                int(kRecords));
  }
  std::printf("the ratio left by the calls alone (baseline / (baseline + calls)): fixed %.2f, "
              "variable %.2f\n", bound[0], bound[1]);
  std::printf("reader speed against the baseline (baseline time / reader time), first pass in a new "
              "process [kept open]: fixed %.2f [%.2f] (goal 0.8), variable %.2f [%.2f] (goal 0.6), "
              "compressed %.2f [%.2f] (goal 0.9)\n",
              first[0], recorder.speed("fixed/kept_open/0", "fixed/baseline/0"), first[1],
              recorder.speed("variable/kept_open/1", "variable/baseline/1"), first[2],
              recorder.speed("compressed/kept_open/2", "compressed/baseline/2"));
  return 0;
}
