// The first table a user gets, as whole processes on the same 1,000,000 records: the weighted
// 10 x 20 table "A,B/zeros" built by a table server (nolktab, one process per table, started by a
// small client as the table window starts it: bench_tableclient), beside PSPP's CROSSTABS of the
// records from its system file and the sqlite3 shell's GROUP BY over a table with the index a
// skilled user gives it (on the grouped columns and the weight, which the query then reads
// alone). Each side is a process started anew in each of 7 rounds, in an order that turns from
// round to round; each is measured by the processor time of the process and the processes it
// waits for (the server's timer, which waits a second before it builds, costs no processor time),
// and the medians count. The first table's time is the server's whole process and the client's
// work from the server's creation on, as the client reports it: the table window that asks for a
// table runs already, so the small client's own start and end are no cost of the table; they are
// shown beside it. The last line gives PSPP's and the sqlite3 shell's times over the first table's,
// and the same counting the small client's whole process too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common.h"
#include "ratio.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace benchratio;

constexpr int32_t kRecords = 1000000;

ScratchDir& scratch() {
  static ScratchDir dir("bench_tableserver");
  return dir;
}

struct Run {
  double cpu = -1, wall = 0;
  std::string out;
};
Run run(std::vector<std::string> words);

struct Files {
  std::string set, sav, db;
};

const Files& files() {
  static Files f = [] {
    Files x;
    const std::string dir = scratch().path();
    x.set = crosstab::writeSet(dir + "/set", kRecords);
    const std::string text = dir + "/records.txt";
    {
      std::ofstream out(text);
      for (int32_t n = 1; n <= kRecords; ++n) out << crosstab::record(n) << '\n';
    }
    x.sav = dir + "/records.sav";
    std::ofstream(dir + "/make.sps") << "DATA LIST FILE='" << text << "' FIXED /a 1-2 b 3-4 w 5-10.\n"
                                     << "SAVE OUTFILE='" << x.sav << "'.\n";
    std::ofstream(dir + "/crosstabs.sps")
        << "GET FILE='" << x.sav << "'.\nWEIGHT BY w.\nCROSSTABS /TABLES=a BY b /CELLS=COUNT.\n";
    if (run({"pspp", "-o", dir + "/make.txt", dir + "/make.sps"}).cpu < 0) x.sav.clear();
    std::filesystem::remove(text);
    x.db = dir + "/tab.db";
    sqlite3_close(weightedTable(x.db, kRecords, crosstab::aOf, crosstab::bOf, crosstab::weightOf,
                                "CREATE INDEX tabw ON t(a, b, w); ANALYZE;"));
    std::ofstream(dir + "/prompts");  // the server's prompts, were there any, answered from here
    // Every side's files cached as files read from disk are, not as they were just written.
    if (!cacheAsReadFromDisk(dir + "/set") || !cacheAsReadFromDisk(dir)) x.sav.clear();
    return x;
  }();
  return f;
}

// Runs `words` with its standard output into a file; the processor time of the process and of the
// processes it waited for, and its wall time; cpu -1 when it failed.
Run run(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string outPath = scratch().path() + "/out.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = -1;
  rusage usage{};
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  r.wall = secondsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  std::ifstream in(outPath);
  std::getline(in, r.out);
  return r;
}

enum Side { kServer, kPspp, kSqlite, kSides };
const char* const kNames[] = {"nolktab", "pspp", "sqlite3"};
std::vector<double> cpu[kSides], wall[kSides];
std::vector<double> wholeClient;  // the server's side with the small client's own start and end
bool tableRight = true;

void BM_WholeProcesses(benchmark::State& state) {
  const Files& f = files();
  if (f.sav.empty()) {
    state.SkipWithError("pspp could not write its system file, or the files could not be read");
    return;
  }
  const std::string client = (fs::read_symlink("/proc/self/exe").parent_path() / "bench_tableclient").string();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qtRuntimeIn(scratch());
  setenv("NOLK_PROMPT_SCRIPT", (scratch().path() + "/prompts").c_str(), 1);
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < kSides; ++k) {
      const int side = (k + round) % kSides;
      Run r;
      if (side == kServer) r = run({client, f.set, "P", "A,B/zeros", "W"});
      if (side == kPspp) r = run({"pspp", "-o", scratch().path() + "/pspp.txt", scratch().path() + "/crosstabs.sps"});
      if (side == kSqlite) r = run({"sqlite3", f.db, "SELECT a, b, SUM(w) FROM t GROUP BY a, b;"});
      if (r.cpu < 0) {
        state.SkipWithError((std::string(kNames[side]) + " failed").c_str());
        return;
      }
      if (side == kServer) {
        // "<number cells> <processor ms of the table>"
        const size_t blank = r.out.find(' ');
        if (r.out.substr(0, blank) != std::to_string(crosstab::kA * crosstab::kB)) tableRight = false;
        wholeClient.push_back(r.cpu);
        r.cpu = blank == std::string::npos ? -1 : std::atof(r.out.c_str() + blank + 1) / 1e3;
        if (r.cpu <= 0) {
          state.SkipWithError("the client did not report the table's time");
          return;
        }
      }
      cpu[side].push_back(r.cpu);
      wall[side].push_back(r.wall);
    }
    ++round;
  }
}
BENCHMARK(BM_WholeProcesses)->Iterations(7)->Unit(benchmark::kMillisecond);

using benchratio::median;

}  // namespace

int main(int argc, char** argv) {
  if (!runAll(argc, argv, [] { files(); })) return 1;
  if (!tableRight) std::printf("the table server did not send the table's 200 numbers\n");
  for (int k = 0; k < kSides; ++k)
    std::printf("%-8s processor %.1f ms, wall %.1f ms (medians of 7)\n", kNames[k],
                median(cpu[k]) * 1e3, median(wall[k]) * 1e3);
  const double server = median(cpu[kServer]), whole = median(wholeClient);
  std::printf("%-8s processor %.1f ms with the small client's own start and end\n", "", whole * 1e3);
  auto over = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("first table as whole processes, processor time: PSPP / table server %.2f (goal 5 or "
              "more), sqlite3 shell / table server %.2f (goal above 1); with the small client's own "
              "start and end %.2f and %.2f\n",
              over(median(cpu[kPspp]), server), over(median(cpu[kSqlite]), server),
              over(median(cpu[kPspp]), whole), over(median(cpu[kSqlite]), whole));
  return 0;
}
