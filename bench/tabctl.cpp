// A weighted two-way table (10 x 20 categories) of a dat of 1,000,000 records, built by the Tab
// control from the value index's record maps and the weights in the .AUX. Measured beside the same
// weighted crosstabulation by PSPP (CROSSTABS of the same records and weights, a whole run of
// `pspp` from its system file, timed by the processor time of the child) and by SQLite (GROUP BY
// over an indexed table). The control's cells must equal SQLite's sums. The last line prints both
// ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "automation.h"
#include "common.h"
#include "mkset.h"
#include "nolk32.h"
#include "prompt.h"
#include "ratio.h"
#include "tabctl.h"

extern char** environ;

namespace {

constexpr int32_t kRecords = 1000000;
using benchratio::crosstab::aOf, benchratio::crosstab::bOf, benchratio::crosstab::weightOf,
    benchratio::crosstab::record, benchratio::crosstab::kA, benchratio::crosstab::kB;

benchratio::ScratchDir& scratch() {
  static benchratio::ScratchDir dir("bench_tabctl");
  return dir;
}

const std::string& setPath() {
  static std::string path = benchratio::crosstab::writeSet(scratch().path(), kRecords);
  return path;
}

// The same records as text, turned into PSPP's system file once (not timed).
const std::string& systemFile() {
  static std::string sav = [] {
    std::string data = scratch().path() + "/records.txt", sav = scratch().path() + "/records.sav";
    {
      std::ofstream out(data);
      for (int32_t n = 1; n <= kRecords; ++n) out << record(n) << '\n';
    }
    std::ofstream(scratch().path() + "/make.sps")
        << "DATA LIST FILE='" << data << "' FIXED /a 1-2 b 3-4 w 5-10.\n"
        << "SAVE OUTFILE='" << sav << "'.\n";
    std::ofstream(scratch().path() + "/crosstabs.sps")
        << "GET FILE='" << sav << "'.\nWEIGHT BY w.\nCROSSTABS /TABLES=a BY b /CELLS=COUNT.\n";
    return sav;
  }();
  return sav;
}

// Runs pspp on a syntax file; the child's processor time (user and system), or -1.
double pspp(const std::string& syntax) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string out = scratch().path() + "/pspp.txt";
  char* argv[] = {const_cast<char*>("pspp"), const_cast<char*>("-o"), out.data(),
                  const_cast<char*>(syntax.c_str()), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "pspp", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

sqlite3* database() {
  static sqlite3* db = [] {
    return benchratio::weightedTable(scratch().path() + "/tab.db", kRecords, aOf, bOf, weightOf,
                                     "CREATE INDEX ta ON t(a); CREATE INDEX tb ON t(b);"
                                     "CREATE INDEX tab ON t(a, b, w); ANALYZE;");
  }();
  return db;
}

// Each run's cells, kept so the work is not optimized away and the answers can be compared.
double control[kA][kB], sql[kA][kB];
int controlCells = 0;

void BM_TabControl(benchmark::State& state) {
  NolkSet* set = NOLKOpen(setPath().c_str(), "SrFrIrArMrR", 0, 0);
  int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  {
    auto tab = tabctl::makeTab();
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell,
                     [](int32_t r, int32_t c, double v, const std::string&) {
                       // "A,B": the data cells start at row 4 and column 3 (anchor 1, 1).
                       if (r >= 4 && r < 4 + kA && c >= 3 && c < 3 + kB) control[r - 4][c - 3] = v;
                       ++controlCells;
                     });
    try {
      tab->Use(usage, "P");
      tab->setWeight("W");
      for (auto _ : state) {
        controlCells = 0;
        if (!tab->Build("A,B/zeros", 1, 1)) state.SkipWithError("the table is not built");
      }
      tab->Unbind();
    } catch (const automation::ComError& e) {
      state.SkipWithError(e.description().c_str());
    }
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
}
BENCHMARK(BM_TabControl)->Unit(benchmark::kMillisecond);

void BM_SqliteGroupBy(benchmark::State& state) {
  sqlite3* db = database();
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT a, b, SUM(w) FROM t GROUP BY a, b", -1, &q, nullptr) != SQLITE_OK) {
    state.SkipWithError("the query does not prepare");
    return;
  }
  for (auto _ : state) {
    while (sqlite3_step(q) == SQLITE_ROW) {
      int a = sqlite3_column_int(q, 0), b = sqlite3_column_int(q, 1);
      if (a >= 1 && a <= kA && b >= 1 && b <= kB) sql[a - 1][b - 1] = sqlite3_column_double(q, 2);
    }
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
}
BENCHMARK(BM_SqliteGroupBy)->Unit(benchmark::kMillisecond);

std::vector<double> psppSeconds;

void BM_PsppCrosstabs(benchmark::State& state) {
  std::string syntax = scratch().path() + "/crosstabs.sps";
  for (auto _ : state) {
    double t = pspp(syntax);
    if (t < 0) {
      state.SkipWithError("pspp did not run");
      return;
    }
    psppSeconds.push_back(t);
    state.SetIterationTime(t);
  }
}
BENCHMARK(BM_PsppCrosstabs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchratio::Recorder recorder;
  const bool ran = benchratio::runAll(argc, argv, [] {
    setPath();
    database();
    systemFile();
    if (pspp(scratch().path() + "/make.sps") < 0) std::printf("pspp could not write its system file\n");
  }, &recorder);
  if (!ran) return 1;
  int differ = 0;
  for (int a = 0; a < kA; ++a)
    for (int b = 0; b < kB; ++b)
      if (std::fabs(control[a][b] - sql[a][b]) > 1e-6 * std::max(1.0, sql[a][b])) ++differ;
  std::printf("%d of %d cells differ from SQLite's sums%s\n", differ, kA * kB,
              controlCells == kA * kB ? "" : " (the control wrote another number of cells)");
  double tab = recorder.seconds["BM_TabControl"], sqlite = recorder.seconds["BM_SqliteGroupBy"];
  double ps = 0;
  for (double s : psppSeconds) ps += s;
  ps = psppSeconds.empty() ? 0 : ps / double(psppSeconds.size());
  std::printf("Tab control %.1f ms, SQLite GROUP BY %.1f ms, PSPP CROSSTABS %.1f ms (processor time): "
              "ratio PSPP / control %.2f (goal 5 or more), SQLite / control %.2f (goal above 1)\n",
              tab * 1e3, sqlite * 1e3, ps * 1e3, tab > 0 ? ps / tab : 0.0, tab > 0 ? sqlite / tab : 0.0);
  return 0;
}
