// The same weighted 10 x 20 table and weighted count at 1,000,000 and 10,000,000 records (and at
// 100,000,000 with --with_100m, when the scratch directory's disk has room for it), each size in a
// process of its own so its peak memory can be read: the set is opened, the table "A,B/zeros" is
// built by the Tab control (a first build, then repeats) and a one-condition weighted count is
// taken (a first one, then repeats). The weights are a survey's (40,001 distinct values, see
// crosstab::weightOf): at 1,000,000 and 10,000,000 records they are kept in memory as 2-byte codes
// into a table of their values (20 MB at 10,000,000, within the weights' share of the set's memory
// budget of 64 MB); at 100,000,000 they do not fit, and counts read them from the .AUX a window
// of record map pages at a time. Beside them PSPP's CROSSTABS of the same 10,000,000 records from
// its system file (the processor time of a whole run). Both sides' files are cached as files read from disk are (see
// cacheAsReadFromDisk), not as they were just written.
//
// `--extra_size=N` measures a further size of N records beside them (at most 100,000,000).
//
// The sizes take turns, a process each, for three rounds (the 100,000,000 records in the first
// only), so that a change in the machine's load falls on every size alike; each size's times are
// the medians of its rounds' own medians.
//
// The last line gives the three ratios of the goal: the 10M table's time over the 1M table's
// (repeat builds, medians; at most 12), the same for the weighted count (at most 12), and PSPP's
// time over the Tab control's at 10M (first build, as a table server's process makes it; at least
// 10); with 100M measured, its table's and weighted count's times over the 10M ones (at most 12
// each). Peak resident memory is printed beside each size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "automation.h"
#include "common.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"
#include "tabctl.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace benchratio;

const char* const kCondition = "A:3 to 5 and B=7";

ScratchDir& scratch() {
  static ScratchDir dir("bench_scale");
  return dir;
}

using benchratio::median;

// One size's work in this process (the child): prints "first repeat firstCount count peak" in
// seconds of processor time and KiB. Exit status 1 when something failed.
int child(const char* setPath, int repeats) {
  const double open = benchratio::processSeconds();
  NolkSet* set = NOLKOpen(setPath, "SrFrIrArMrR", 0, 0);
  if (!set) return 1;
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  double first = 0;
  std::vector<double> builds;
  int cells = 0;
  bool built = true;
  {
    auto tab = tabctl::makeTab();
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell,
                     [&](int32_t, int32_t, double, const std::string&) { ++cells; });
    tab->Use(usage, "P");
    tab->setWeight("W");
    for (int k = 0; k <= repeats; ++k) {
      const double start = k == 0 ? open : benchratio::processSeconds();
      cells = 0;
      built = tab->Build("A,B/zeros", 1, 1) && built;
      const double t = benchratio::processSeconds() - start;
      if (k == 0) first = t;
      else builds.push_back(t);
    }
    tab->Unbind();
  }
  automation::unregisterUsage(usage);
  // The weighted count on a dat of its own, opened anew: its first count reads the weights.
  NolkDat* dat = NOLKDatOpen(set, "P");
  std::vector<double> counts;
  double firstCount = 0, sum = 0;
  if (dat && NOLKDatSetWeight(dat, 2) == 1) {
    for (int k = 0; k <= 5 * repeats; ++k) {
      const double start = benchratio::processSeconds();
      if (NOLKQueryOpen(dat, kCondition, 0) != 1) return 1;
      sum = NOLKQueryCountWeighted(dat);
      const double t = benchratio::processSeconds() - start;
      if (k == 0) firstCount = t;
      else counts.push_back(t);
    }
  }
  NOLKDatClose(dat);
  NOLKClose(set);
  if (!built || cells != crosstab::kA * crosstab::kB || !dat || sum <= 0) return 1;
  std::printf("%.9f %.9f %.9f %.9f %ld\n", first, median(builds), firstCount, median(counts),
              peakKiB());
  return 0;
}

struct Measured {
  double first = 0, repeat = 0, firstCount = 0, count = 0;
  long peakKiB = 0;
  bool ok = false;
};
std::map<int64_t, Measured> measured;
constexpr int kRounds = 3;
std::vector<double> psppSeconds;

// Runs `words` as a child with its standard output into `out` (or /dev/null); its exit status,
// with its resource use in `usage`.
int spawn(std::vector<std::string> words, rusage& usage, std::string* out = nullptr) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string outPath = scratch().path() + "/child.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out ? outPath.c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    std::ifstream in(outPath);
    std::getline(in, *out);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sizeDir(int64_t records) { return scratch().path() + "/" + std::to_string(records); }

// The set of a size, written once.
const std::string& setOf(int64_t records) {
  static std::map<int64_t, std::string> paths;
  std::string& path = paths[records];
  if (path.empty()) {
    path = crosstab::writeSet(sizeDir(records) + "/set", int32_t(records));
    if (!path.empty() && !cacheAsReadFromDisk(sizeDir(records) + "/set")) path.clear();
  }
  return path;
}

// One process's measures of a size; false when it failed.
bool measureOnce(int64_t records, Measured& m) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  rusage usage{};
  std::string line;
  const int repeats = records > 20000000 ? 2 : 4;
  const int code = spawn({self, "--child", setOf(records), std::to_string(repeats)}, usage, &line);
  return code == 0 && std::sscanf(line.c_str(), "%lf %lf %lf %lf %ld", &m.first, &m.repeat,
                                  &m.firstCount, &m.count, &m.peakKiB) == 5;
}

// Every size measured in turn, round after round: each time the medians of its rounds (the
// highest peak), or not ok when any of its processes failed.
void measureAll(const std::vector<int64_t>& sizes) {
  std::map<int64_t, std::vector<Measured>> rounds;
  for (int64_t n : sizes) measured[n].ok = !setOf(n).empty();
  for (int round = 0; round < kRounds; ++round)
    for (int64_t n : sizes) {
      if (!measured[n].ok || (n > 20000000 && round > 0)) continue;
      Measured m;
      if (measureOnce(n, m)) rounds[n].push_back(m);
      else measured[n].ok = false;
    }
  for (auto& [n, list] : rounds) {
    Measured& m = measured[n];
    if (!m.ok) continue;
    auto of = [&](double Measured::*field) {
      std::vector<double> v;
      for (const Measured& r : list) v.push_back(r.*field);
      return median(v);
    };
    m.first = of(&Measured::first);
    m.repeat = of(&Measured::repeat);
    m.firstCount = of(&Measured::firstCount);
    m.count = of(&Measured::count);
    for (const Measured& r : list) m.peakKiB = std::max(m.peakKiB, r.peakKiB);
  }
}

void BM_Size(benchmark::State& state) {
  const Measured& m = measured[state.range(0)];
  for (auto _ : state) {
    if (!m.ok) {
      state.SkipWithError("the child failed");
      return;
    }
    state.SetIterationTime(m.repeat);
  }
  state.counters["first_build_ms"] = m.first * 1e3;
  state.counters["count_ms"] = m.count * 1e3;
  state.counters["peak_MiB"] = double(m.peakKiB) / 1024;
}

// PSPP's CROSSTABS of the 10M records from its system file (made once, not timed).
void BM_Pspp(benchmark::State& state) {
  const int64_t records = state.range(0);
  const std::string dir = sizeDir(records) + "/pspp";
  fs::create_directories(dir);
  const std::string text = dir + "/records.txt", sav = dir + "/records.sav";
  {
    std::ofstream out(text);
    for (int32_t n = 1; n <= records; ++n) out << crosstab::record(n) << '\n';
  }
  std::ofstream(dir + "/make.sps") << "DATA LIST FILE='" << text << "' FIXED /a 1-2 b 3-4 w 5-10.\n"
                                   << "SAVE OUTFILE='" << sav << "'.\n";
  std::ofstream(dir + "/crosstabs.sps")
      << "GET FILE='" << sav << "'.\nWEIGHT BY w.\nCROSSTABS /TABLES=a BY b /CELLS=COUNT.\n";
  rusage usage{};
  if (spawn({"pspp", "-o", dir + "/make.txt", dir + "/make.sps"}, usage) != 0) {
    state.SkipWithError("pspp could not write its system file");
    return;
  }
  fs::remove(text);
  if (!cacheAsReadFromDisk(dir)) {
    state.SkipWithError("pspp's system file could not be read");
    return;
  }
  for (auto _ : state) {
    usage = {};
    if (spawn({"pspp", "-o", dir + "/out.txt", dir + "/crosstabs.sps"}, usage) != 0) {
      state.SkipWithError("pspp did not run");
      return;
    }
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    const double t = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    psppSeconds.push_back(t);
    state.SetIterationTime(t);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], std::atoi(argv[3]));
  // For profiling one size's process: writes the set of `records` records into `dir` (which the
  // caller removes) and prints its path; then `--child <path> <repeats>` measures it.
  if (argc == 4 && std::strcmp(argv[1], "--write_set") == 0) {
    const std::string path = crosstab::writeSet(argv[2], std::atoi(argv[3]));
    std::printf("%s\n", path.c_str());
    return path.empty() ? 1 : 0;
  }
  bool with100m = false;
  std::vector<int64_t> sizes = {1000000, 10000000};
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--with_100m") == 0) {
      with100m = true;
    } else if (std::strncmp(argv[i], "--extra_size=", 13) == 0) {
      // A further size between the two and 100M (say 30,000,000), measured beside them.
      sizes.push_back(std::atoll(argv[i] + 13));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = int(args.size());
  args.push_back(nullptr);
  if (with100m) {
    // About 6 GB at 100M: the set (data, weights, maps) and PSPP's files are not made otherwise.
    struct statvfs disk{};
    if (statvfs(scratch().path().c_str(), &disk) == 0 &&
        double(disk.f_bavail) * double(disk.f_frsize) > 20e9)
      sizes.push_back(100000000);
    else
      std::printf("not enough free disk for 100,000,000 records: left out\n");
  }
  for (int64_t n : sizes)
    benchmark::RegisterBenchmark("scale", BM_Size)
        ->Arg(n)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pspp_crosstabs", BM_Pspp)
      ->Arg(10000000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  if (!runAll(count, args.data(), [&sizes] { measureAll(sizes); })) return 1;
  for (const auto& [n, m] : measured)
    if (m.ok)
      std::printf("%11lld records: table first build %.1f ms, repeat %.1f ms; weighted count first "
                  "%.2f ms, repeat %.2f ms; peak resident %.1f MiB\n",
                  static_cast<long long>(n), m.first * 1e3, m.repeat * 1e3, m.firstCount * 1e3,
                  m.count * 1e3, double(m.peakKiB) / 1024);
  const Measured &one = measured[1000000], &ten = measured[10000000];
  const double pspp = median(psppSeconds);
  std::printf("10M / 1M: table %.2f (goal at most 12), weighted count %.2f (goal at most 12); PSPP "
              "CROSSTABS / Tab control at 10M %.2f (goal at least 10)",
              one.repeat > 0 ? ten.repeat / one.repeat : 0.0,
              one.count > 0 ? ten.count / one.count : 0.0, ten.first > 0 ? pspp / ten.first : 0.0);
  if (auto hundred = measured.find(100000000); hundred != measured.end() && hundred->second.ok)
    std::printf("; 100M / 10M: table %.2f, weighted count %.2f (goals at most 12)",
                ten.repeat > 0 ? hundred->second.repeat / ten.repeat : 0.0,
                ten.count > 0 ? hundred->second.count / ten.count : 0.0);
  std::printf("\n");
  return 0;
}
