// The Exp control exporting 10 fields of 1,000,000 records to a data file (projection, fixed
// columns, CR LF), beside Ravlo extracting the same records one per line from the same set. Both
// are whole processes started anew, each from an argument vector: Ravlo, and this program run
// again to open the set, export through the Exp control and close it, so each side pays its own
// start-up and opening of the set. Both are timed by the wall clock, best of 5; the last line
// prints how many times Ravlo's time the export takes (the goal is at most 1.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "automation.h"
#include "common.h"
#include "expctl.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int32_t kRecords = 1000000;
constexpr int kLength = 60;

benchratio::ScratchDir scratch("bench_expctl");

std::string setPath() {
  static const std::string path = [] {
    mkset::Set set;
    set.name = "BENCH";
    mkset::Dat d;
    d.name = "PERSONS";
    d.recordCount = kRecords;
    d.recordLength = kLength;
    d.fields = benchratio::fields({{"HHID", 1, 7, 2},    {"PERSNUM", 8, 2, 2}, {"SEX", 10, 1, 1},
                                   {"AGE", 11, 3, 2},    {"REGION", 14, 2, 1}, {"INCOME", 16, 9, 3},
                                   {"OCCUP", 25, 4, 1},  {"EDUC", 29, 1, 1},   {"MARSTAT", 30, 1, 1},
                                   {"WEIGHT", 31, 8, 3}, {"NOTE", 39, 22, 1}});
    mkset::Dat layout = d;
    d.recordMaker = [layout](int32_t n) { return mkset::randomRecord(layout, 2024, n); };
    set.dats = {d};
    return mkset::write(set, scratch.path() + "/set").setPath;
  }();
  return path;
}

std::string beside(const char* name) { return (fs::read_symlink("/proc/self/exe").parent_path() / name).string(); }

double exportSeconds = 0, ravloSeconds = 0;

// The export side's process: opens the set, exports its records to `out`, closes it; 0 when
// the whole file was written.
int exportProcess(const std::string& path, const std::string& out) {
  NolkSet* set = NOLKOpen(path.c_str(), "SrFrR", 0, 0);
  if (!set) return 1;
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  bool done = false;
  {
    expctl::Exp exp;
    exp.Use(usage, "PERSONS");
    exp.setProjection("_recordend=\"\\r\\n\"; << HHID,PERSNUM,SEX,AGE,REGION,INCOME,OCCUP,EDUC,MARSTAT,WEIGHT;");
    done = exp.Export(out, exp.ExportSource());
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  std::error_code ignored;
  return done && fs::file_size(out, ignored) == uintmax_t(kRecords) * (38 + 2) ? 0 : 1;
}

// Runs a program; its wall time in seconds, -1 on failure.
double run(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_ExpExport(benchmark::State& state) {
  const std::string out = scratch.path() + "/export.exp";
  for (auto _ : state) {
    const double t = run({fs::read_symlink("/proc/self/exe").string(), "--export", setPath(), out});
    if (t < 0) {
      state.SkipWithError("export failed");
      break;
    }
    benchratio::keepBest(state, t, exportSeconds);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_Ravlo(benchmark::State& state) {
  const std::string out = scratch.path() + "/ravlo.dat";
  for (auto _ : state) {
    const double t = run({beside("ravlo"), "/wb", "/s", "/v", "/f", "//", setPath(), "PERSONS", out});
    if (t < 0) {
      state.SkipWithError("ravlo failed");
      break;
    }
    benchratio::keepBest(state, t, ravloSeconds);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

BENCHMARK(BM_ExpExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Ravlo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--export") return exportProcess(argv[2], argv[3]);
  if (!benchratio::runAll(argc, argv, setPath)) return 1;
  std::printf("ratio Exp export time / Ravlo time (10 fields of 1,000,000 records, best of 5; goal at most 1.5): %.2f\n",
              ravloSeconds > 0 ? exportSeconds / ravloSeconds : 0.0);
  return 0;
}
