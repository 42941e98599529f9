// Tables on every core: the weighted 10 x 20 table "A,B/zeros" and the table of means
// "A,mean(X)/zeros" built by the Tab control on 1, 2, 4 and 8 threads (NOLK_THREADS) over sets of
// 1,000,000 and 10,000,000 records (and 100,000,000 with --with_100m, when the disk has room),
// beside a plain C++ program that reads the same records from the data file on as many threads
// (each a range of records, 64 KiB reads) and adds the same cells. Every measure of ours is the
// median of processes of its own (seven below 100M, three at 100M; their peak memory is read), the
// plain program's the median of five passes, timed by the clock on the wall: threads are what is
// measured, so the machine's load is printed beside the ratios. The sets are written by the
// benchmark and removed when it ends (or, with --sets=<dir>, written there once and kept for
// later runs).
//
// Goals (printed line by line, each "met" or "NOT met"; the last line gives the count table's ratio
// to the plain program at the largest size and whether every goal is met):
// - the count table and the means table on all cores within 1.3 times the plain program on all
//   cores (first build, whole work) on sets of 10,000,000 records and more (at 1,000,000, a dat
//   of four blocks, the ratio is printed only), and at least 5 times faster than our own build on
//   one core (at the largest size);
// - later builds at the largest size faster than the first;
// - later builds of the means table, of a table by a recode and of the count table within a
//   selection at most 1.5 times the count table's at every size (each set's default memory
//   budget, a share of the machine's memory, keeping what the first build made);
// - the first means table in a process within 1.5 times the plain program's pass;
// - peak memory at the largest size: 64 MB and 1.5 bytes a record (its numberings kept) for the
//   count table, 1 GB for the means table;
// - at 1,000,000 records: opening the set and binding the control in 15 ms or less, and the whole
//   process no slower than the plain program's whole process (ratio at least 1.0);
// - a stop halfway through either first build (at the largest size) honoured within 100 ms.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "automation.h"
#include "common.h"
#include "engine.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"
#include "tabctl.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace benchratio;
using Clock = std::chrono::steady_clock;

constexpr int kRecordLength = 18;  // A, B, W, X back to back
const char* const kCountTable = "A,B/zeros";
const char* const kMeansTable = "A,mean(X)/zeros";
// A table by a recode of B's codes into three ranges (each a condition on B's index), and the count
// table within a selection on A's index ("TABLE where SELECTION": the control's selection).
const char* const kRecodeTable = "A,BGRP/zeros";
const char* const kSelectedTable = "A,B/zeros where A<6";
const char* const kRecodeText = "#recode BGRP \"B in three\"\r\n   on B :1 to 5 \"1-5\", :6 to 10 \"6-10\", :11 to 20 \"11-20\";\r\n";

ScratchDir& scratch() {
  static ScratchDir dir("bench_cores");
  return dir;
}

double loadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// --- the plain program ---------------------------------------------------------------------------

// Two digits (a blank for a leading zero).
inline int twoDigits(const char* p) { return (p[0] == ' ' ? 0 : p[0] - '0') * 10 + (p[1] - '0'); }

// The cells of both tables over records [from, to) of the data file, read 64 KiB at a time.
struct PlainCells {
  std::array<double, 10 * 20> weighted{};
  std::array<double, 10> sumW{}, sumWX{};
};
bool plainRange(int fd, int64_t from, int64_t to, bool means, PlainCells& c) {
  constexpr int64_t kChunk = (int64_t(64) << 10) / kRecordLength * kRecordLength;
  std::vector<char> buffer(static_cast<size_t>(kChunk));
  for (int64_t r = from; r < to;) {
    const int64_t n = std::min<int64_t>(to - r, kChunk / kRecordLength);
    const ssize_t want = ssize_t(n * kRecordLength);
    if (::pread(fd, buffer.data(), size_t(want), r * kRecordLength) != want) return false;
    for (int64_t k = 0; k < n; ++k) {
      const char* p = buffer.data() + k * kRecordLength;
      const int a = twoDigits(p), b = twoDigits(p + 2);
      // W "%6.4f": d.dddd
      const double w = double((p[4] - '0') * 10000 + (p[6] - '0') * 1000 + (p[7] - '0') * 100 + (p[8] - '0') * 10 +
                              (p[9] - '0')) / 10000.0;
      if (a < 1 || a > 10 || b < 1 || b > 20) continue;
      if (!means) {
        c.weighted[size_t((a - 1) * 20 + (b - 1))] += w;
        continue;
      }
      const char* x = p + 10;
      if (x[7] == ' ' || std::memcmp(x, "99999999", 8) == 0) continue;
      int64_t cents = 0;
      for (int i = 0; i < 8; ++i)
        if (x[i] != ' ') cents = cents * 10 + (x[i] - '0');
      c.sumW[size_t(a - 1)] += w;
      c.sumWX[size_t(a - 1)] += w * (double(cents) / 100.0);
    }
    r += n;
  }
  return true;
}

// The plain program's work on `threads` threads; its wall seconds, or -1.
double plain(const std::string& data, int64_t records, int threads, bool means) {
  const int fd = ::open(data.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const auto start = Clock::now();
  std::vector<PlainCells> cells(static_cast<size_t>(threads));
  std::vector<std::thread> crew;
  std::atomic<bool> ok{true};
  for (int t = 0; t < threads; ++t)
    crew.emplace_back([&, t] {
      const int64_t from = records * t / threads, to = records * (t + 1) / threads;
      if (!plainRange(fd, from, to, means, cells[size_t(t)])) ok = false;
    });
  for (std::thread& t : crew) t.join();
  PlainCells total;
  for (const PlainCells& c : cells)
    for (size_t k = 0; k < total.weighted.size(); ++k) total.weighted[k] += c.weighted[k];
  const double seconds = secondsSince(start);
  ::close(fd);
  return ok ? seconds : -1;
}

// --- our side, in a child process -----------------------------------------------------------------

// Opens the set, binds a control (weight W) and builds `expression` 1 + repeats times. Prints
// "startup first later peakKiB": wall seconds from the process's start to the bound control, of
// the first build, the median of the later ones. A budget above 0 is the set's memory budget.
int child(const char* setPath, const char* expression, int repeats, int64_t budget, Clock::time_point began) {
  NolkSet* set = NOLKOpen(setPath, "SrFrIrArMrR", 0, 0);
  if (!set) return 1;
  if (budget > 0) nolk::setMemoryBudget(set, budget);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  int cells = 0;
  bool built = true;
  double startup = 0, first = 0;
  std::vector<double> later;
  std::string table = expression, selection;
  if (const size_t where = table.find(" where "); where != std::string::npos) {
    selection = table.substr(where + 7);
    table.resize(where);
  }
  {
    auto tab = tabctl::makeTab();
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell, [&](int32_t, int32_t, double, const std::string&) { ++cells; });
    tab->Use(usage, "P");
    tab->setWeight("W");
    if (!selection.empty()) tab->setSelection(selection);
    if (table.find("BGRP") != std::string::npos) {
      const std::string recodes = fs::path(setPath).parent_path().string() + "/bgrp.rcd";
      std::ofstream(recodes, std::ios::binary) << kRecodeText;
      built = tab->AttachRecodes(recodes, false);
    }
    startup = secondsSince(began);
    for (int k = 0; k <= repeats; ++k) {
      const auto start = Clock::now();
      cells = 0;
      built = tab->Build(table, 1, 1) && built && tab->BuildError().empty();
      (k == 0 ? first : later.emplace_back()) = secondsSince(start);
    }
    tab->Unbind();
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  if (!built || cells == 0) return 1;
  std::printf("%.9f %.9f %.9f %ld\n", startup, first, median(later), peakKiB());
  return 0;
}

// A build of `expression` stopped from another thread `delayMs` into it: prints the seconds from
// the stop to Build's return, and 1 when the build was stopped (0 when it ended whole first).
int stopChild(const char* setPath, const char* expression, double delayMs) {
  NolkSet* set = NOLKOpen(setPath, "SrFrIrArMrR", 0, 0);
  if (!set) return 1;
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  double latency = -1;
  bool stopped = false;
  {
    auto tab = tabctl::makeTab();
    tab->Use(usage, "P");
    tab->setWeight("W");
    std::atomic<int64_t> stoppedAt{0};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delayMs));
      stoppedAt = Clock::now().time_since_epoch().count();
      tab->StopBuild();
    });
    tab->Build(expression, 1, 1);
    const int64_t returned = Clock::now().time_since_epoch().count();
    stopped = tab->CellsDone() < tab->CellCount();
    stopper.join();
    latency = double(returned - stoppedAt.load()) * Clock::period::num / Clock::period::den;
    tab->Unbind();
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  std::printf("%.9f %d\n", latency, stopped ? 1 : 0);
  return 0;
}

// --- the parent -----------------------------------------------------------------------------------

int spawn(std::vector<std::string> words, const std::string& threads, std::string* out, double* wall = nullptr) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "NOLK_THREADS=", 13) != 0) env.push_back(*e);
  env.push_back("NOLK_THREADS=" + threads);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string outPath = scratch().path() + "/child.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) waitpid(pid, &status, 0);
  if (wall) *wall = secondsSince(start);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    std::ifstream in(outPath);
    std::getline(in, *out);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Build {
  double startup = 0, first = 0, later = 0;
  long peakKiB = 0;
  bool ok = false;
};

// The median of `processes` processes, each building `expression` 1 + repeats times.
Build measure(const std::string& set, const char* expression, int threads, int repeats, int64_t budget,
              int processes) {
  std::vector<Build> rounds;
  for (int round = 0; round < processes; ++round) {
    std::string line;
    Build b;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (spawn({self, "--child", set, expression, std::to_string(repeats), std::to_string(budget)},
              std::to_string(threads), &line) != 0 ||
        std::sscanf(line.c_str(), "%lf %lf %lf %ld", &b.startup, &b.first, &b.later, &b.peakKiB) != 4)
      return Build{};
    rounds.push_back(b);
  }
  Build m;
  m.ok = true;
  auto of = [&](double Build::*f) {
    std::vector<double> v;
    for (const Build& r : rounds) v.push_back(r.*f);
    return median(v);
  };
  m.startup = of(&Build::startup);
  m.first = of(&Build::first);
  m.later = of(&Build::later);
  for (const Build& r : rounds) m.peakKiB = std::max(m.peakKiB, r.peakKiB);
  return m;
}

double plainMedian(const std::string& data, int64_t records, int threads, bool means) {
  std::vector<double> v;
  for (int k = 0; k < 5; ++k) v.push_back(plain(data, records, threads, means));
  return median(v);
}

struct Goals {
  std::vector<std::string> lines;
  bool all = true;
  // A figure the goal holds for (`counts`), or only printed beside it.
  void check(const std::string& what, double value, double goal, bool atMost, bool counts = true) {
    const bool met = value > 0 && (atMost ? value <= goal : value >= goal);
    if (counts) all = all && met;
    char text[256];
    std::snprintf(text, sizeof text, "%s: %.2f (%s %s %.2f) %s", what.c_str(), value, counts ? "goal" : "a goal only from 10M:",
                  atMost ? "at most" : "at least", goal, !counts ? "" : met ? "met" : "NOT met");
    lines.push_back(text);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto began = Clock::now();
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
    return child(argv[2], argv[3], std::atoi(argv[4]), std::atoll(argv[5]), began);
  if (argc == 5 && std::strcmp(argv[1], "--stop") == 0) return stopChild(argv[2], argv[3], std::atof(argv[4]));
  if (argc == 5 && std::strcmp(argv[1], "--plain") == 0) {
    // The plain program as a process of its own (the whole process at 1M).
    return plain(argv[2], std::atoll(argv[3]), std::atoi(argv[4]), false) > 0 ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--whole") == 0) {
    // Our whole process: open, bind, build once.
    return child(argv[2], kCountTable, 0, std::atoll(argv[3]), began);
  }
  // For profiling: writes the set of `records` records into `dir` (which the caller removes) and
  // prints its path and its data file's; then `--child <set> <expression> <repeats> <budget>`.
  if (argc == 4 && std::strcmp(argv[1], "--write_set") == 0) {
    std::string data;
    const std::string path = crosstab::writeMeansSet(argv[2], std::atoi(argv[3]), &data);
    std::printf("%s %s\n", path.c_str(), data.c_str());
    return path.empty() ? 1 : 0;
  }
  std::vector<int64_t> sizes = {1000000, 10000000};
  // --sets=<dir>: the sets are written there once and kept for the next run (the 100M set takes
  // many minutes to write); without it they are written in a scratch folder and removed.
  std::string keptSets;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--sets=", 7) == 0) keptSets = argv[i] + 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--sets=", 7) == 0) continue;
    if (std::strcmp(argv[i], "--with_100m") == 0) {
      struct statvfs disk{};
      const std::string where = keptSets.empty() ? scratch().path() : keptSets;
      if (statvfs(where.c_str(), &disk) == 0 && double(disk.f_bavail) * double(disk.f_frsize) > 20e9)
        sizes.push_back(100000000);
      else
        std::printf("--with_100m: fewer than 20 GB free, 100,000,000 records left out\n");
    } else if (std::strncmp(argv[i], "--size=", 7) == 0) {
      sizes = {std::atoll(argv[i] + 7)};
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 1;
    }
  }
  // The processors this process may use (all of them, or those taskset gives it).
  cpu_set_t affinity;
  CPU_ZERO(&affinity);
  const int cores = sched_getaffinity(0, sizeof(affinity), &affinity) == 0
                        ? std::max(1, CPU_COUNT(&affinity))
                        : std::max(1, int(std::thread::hardware_concurrency()));
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  Goals goals;
  std::string headline = "no set could be written";
  std::printf("%d cores; load average at the start %.1f\n", cores, loadAverage());
  for (int64_t n : sizes) {
    const std::string dir = (keptSets.empty() ? scratch().path() : keptSets) + "/" + std::to_string(n);
    std::string data, set;
    const auto writing = Clock::now();
    bool kept = false;
    const std::string written = dir + "/written";  // a kept set's paths, once it is whole
    if (!keptSets.empty()) {
      std::ifstream in(written);
      std::getline(in, set);
      std::getline(in, data);
      kept = !set.empty() && !data.empty();
    }
    if (set.empty() || data.empty()) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
      set = crosstab::writeMeansSet(dir, int32_t(n), &data);
      if (!keptSets.empty() && !set.empty()) std::ofstream(written) << set << "\n" << data << "\n";
    }
    if (set.empty() || !cacheAsReadFromDisk(dir)) {
      std::printf("%lld records: the set could not be written\n", (long long)n);
      goals.all = false;
      continue;
    }
    if (kept)
      std::printf("\n%lld records (set kept from an earlier run), load %.1f\n", (long long)n, loadAverage());
    else
      std::printf("\n%lld records (set written in %.1f s), load %.1f\n", (long long)n, secondsSince(writing), loadAverage());
    const int repeats = n > 20000000 ? 2 : 4;
    // A first build in a process of a few milliseconds moves by half from process to process on
    // a virtual machine (threads that wake late, fresh pages the host is slow to give): seven
    // processes below 100M, whose builds take seconds, three there.
    const int processes = n > 20000000 ? 3 : 7;
    std::map<int, Build> count;
    std::vector<int> threadCounts = {1, 2, 4, 8};
    if (std::find(threadCounts.begin(), threadCounts.end(), std::min(cores, 8)) == threadCounts.end())
      threadCounts.insert(std::lower_bound(threadCounts.begin(), threadCounts.end(), cores), cores);
    for (int t : threadCounts) {
      count[t] = measure(set, kCountTable, t, repeats, 0, processes);
      std::printf("  count table, %d thread(s): first %.1f ms, later %.1f ms, peak %.1f MB\n", t, count[t].first * 1e3,
                  count[t].later * 1e3, double(count[t].peakKiB) / 1024);
    }
    std::map<int, Build> means;
    for (int t : {1, cores}) {
      means[t] = measure(set, kMeansTable, t, repeats, 0, processes);
      std::printf("  means table, %d thread(s): first %.1f ms, later %.1f ms, peak %.1f MB\n", t, means[t].first * 1e3,
                  means[t].later * 1e3, double(means[t].peakKiB) / 1024);
    }
    // Tables by a recode and within a selection, on all cores: what their first build makes is
    // kept for the later ones.
    std::map<std::string, Build> others;
    for (const char* expression : {kRecodeTable, kSelectedTable}) {
      others[expression] = measure(set, expression, cores, repeats, 0, processes);
      std::printf("  %s, %d thread(s): first %.1f ms, later %.1f ms, peak %.1f MB\n", expression, cores,
                  others[expression].first * 1e3, others[expression].later * 1e3,
                  double(others[expression].peakKiB) / 1024);
    }
    const double plainCount1 = plainMedian(data, n, 1, false), plainCountAll = plainMedian(data, n, cores, false);
    const double plainMeans1 = plainMedian(data, n, 1, true), plainMeansAll = plainMedian(data, n, cores, true);
    std::printf("  plain program: count %.1f ms on 1 thread, %.1f ms on %d; means %.1f ms, %.1f ms\n", plainCount1 * 1e3,
                plainCountAll * 1e3, cores, plainMeans1 * 1e3, plainMeansAll * 1e3);
    std::printf("  speed-up of the count table's first build: 2 threads %.2f, 4 threads %.2f, 8 threads %.2f\n",
                count[1].first / count[2].first, count[1].first / count[4].first, count[1].first / count[8].first);
    const Build& all = count[std::min(cores, 8)];
    const std::string at = " at " + std::to_string(n / 1000000) + "M";
    // Tables on all cores against the plain program: goals on sets of 10M records and more, a
    // figure only below (a few blocks, fewer than the cores).
    goals.check("count table on all cores / plain program" + at, all.first / plainCountAll, 1.3, true,
                n >= 10000000);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", all.first / plainCountAll);
    headline = "ratio count table on all cores / plain program" + at + ": " + ratio;
    goals.check("means table on all cores / plain program" + at, means[cores].first / plainMeansAll, 1.3, true,
                n >= 10000000);
    goals.check("later means / later count table" + at, means[cores].later / all.later, 1.5, true);
    goals.check("later recode table / later count table" + at, others[kRecodeTable].later / all.later, 1.5, true);
    goals.check("later selected table / later count table" + at, others[kSelectedTable].later / all.later, 1.5, true);
    goals.check("first means table / plain pass" + at, means[cores].first / plainMeansAll, 1.5, true);
    if (n == sizes.back() && n >= 10000000) {
      goals.check("count table: one core / all cores" + at, count[1].first / all.first, 5, false);
      goals.check("means table: one core / all cores" + at, means[1].first / means[cores].first, 5, false);
      goals.check("count table: first build / later build" + at, all.first / all.later, 1.0, false);
      // The count table keeps its two numberings (5 and 6 bits a record) for the later builds.
      goals.check("peak MB of the count table" + at, double(all.peakKiB) / 1024, 64 + 1.5 * double(n) / 1048576, true);
      goals.check("peak MB of the means table" + at, double(means[cores].peakKiB) / 1024, 1024, true);
      // A stop halfway through each table's first build (a build that ended before the stop came
      // is not counted); the slower table's median.
      double worst = -1;
      for (const auto& [expression, firstSeconds] :
           {std::pair{kCountTable, all.first}, std::pair{kMeansTable, means[cores].first}}) {
        std::vector<double> stops;
        for (int k = 0; k < 6 && stops.size() < 3; ++k) {
          std::string line;
          double latency = 0;
          int stopped = 0;
          if (spawn({self, "--stop", set, expression, std::to_string(firstSeconds * 1e3 / 2)}, std::to_string(cores),
                    &line) == 0 &&
              std::sscanf(line.c_str(), "%lf %d", &latency, &stopped) == 2 && stopped)
            stops.push_back(latency);
        }
        if (stops.empty())
          std::printf("  a stop halfway through %s's first build: every build ended first\n", expression);
        else
          std::printf("  a stop halfway through %s's first build: %.1f ms to Build's return (median of %zu)\n",
                      expression, median(stops) * 1e3, stops.size());
        if (!stops.empty()) worst = std::max(worst, median(stops));
      }
      if (worst >= 0) goals.check("ms from a stop to the build's return" + at, worst * 1e3, 100, true);
    }
    if (n == 1000000) {
      goals.check("ms to open the set and bind the control at 1M", all.startup * 1e3, 15, true);
      std::vector<double> ours, theirs;
      for (int k = 0; k < 9; ++k) {
        double wall = 0;
        std::string line;
        if (spawn({self, "--whole", set, "0"}, std::to_string(cores), &line, &wall) == 0) ours.push_back(wall);
        if (spawn({self, "--plain", data, std::to_string(n), std::to_string(cores)}, "1", &line, &wall) == 0)
          theirs.push_back(wall);
      }
      goals.check("plain whole process / ours at 1M", median(theirs) / median(ours), 1.0, false);
    }
    if (keptSets.empty()) fs::remove_all(dir);
  }
  std::printf("\nload average at the end %.1f\n", loadAverage());
  for (const std::string& line : goals.lines) std::printf("%s\n", line.c_str());
  // The last line: the ratio at the largest size, and whether every goal is met.
  std::printf("%s; every goal %s (load %.1f on %d cores)\n", headline.c_str(), goals.all ? "met" : "NOT met",
              loadAverage(), cores);
  return 0;
}
