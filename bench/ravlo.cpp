// Ravlo extracting 1,000,000 fixed-length records of a dat into a text file, beside `cut -c`
// extracting the same columns from the same data file. Each record's last column holds a line
// feed, as in published fixed-record files, so the data file is also lines that `cut` can read.
// Both run as child processes from an argument vector, in interleaved rounds; the last line
// prints how fast Ravlo is against `cut` (1.00 = as fast).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common.h"
#include "mkset.h"
#include "ratio.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int32_t kRecords = 1000000;
constexpr int kColumns = 48;  // data columns; column 49 is the line feed

struct Stored {
  std::string root, setPath, dataFile;
};

// A plain array outlives every static object, so the exit handler can still read it.
char rootDir[] = "/tmp/bench_ravlo.XXXXXX";

const Stored& stored() {
  static Stored s = [] {
    Stored x;
    x.root = mkdtemp(rootDir);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(rootDir, ec);
    });
    mkset::Set set;
    set.name = "BENCH";
    mkset::Dat d;
    d.name = "PERSONS";
    d.recordCount = kRecords;
    d.recordLength = kColumns + 1;
    d.fields = benchratio::fields({{"HHID", 1, 7, 2}, {"PERSNUM", 8, 2, 2}, {"SEX", 10, 1, 1},
                                   {"AGE", 11, 3, 2}, {"REGION", 14, 2, 1}, {"INCOME", 16, 9, 3},
                                   {"OCCUP", 25, 4, 1}, {"NOTE", 29, 20, 1}});
    mkset::Dat layout = d;
    d.recordMaker = [layout](int32_t n) {
      std::string r = mkset::randomRecord(layout, 2024, n);
      r.resize(kColumns, ' ');
      return r + "\n";
    };
    set.dats = {d};
    mkset::Placement p = mkset::write(set, x.root + "/set");
    x.setPath = p.setPath;
    x.dataFile = p.dats[0].dataPath;
    return x;
  }();
  return s;
}

std::string beside(const char* name) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// Runs the program with its output going to `out`; the wall time in seconds, -1 on failure.
double run(std::vector<std::string> words, const std::string& out) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::vector<double> ravloSeconds, cutSeconds;  // the wall time of each run

// Seven rounds of Ravlo then cut: one program's run never meets a quieter machine than the
// other's by the order they were run in. Each side's median counts.
void BM_RavloAndCut(benchmark::State& state) {
  const Stored& s = stored();
  const std::string ravloOut = s.root + "/ravlo.txt", cutOut = s.root + "/cut.txt";
  for (auto _ : state) {
    const double r = run({beside("ravlo"), "/wb", "/s", "/f", "//", s.setPath, "PERSONS", ravloOut},
                         s.root + "/ravlo.log");
    const double c = run({"cut", "-c", "1-" + std::to_string(kColumns), s.dataFile}, cutOut);
    if (r < 0 || c < 0) {
      state.SkipWithError(r < 0 ? "ravlo failed" : "cut failed");
      return;
    }
    state.SetIterationTime(r);
    ravloSeconds.push_back(r);
    cutSeconds.push_back(c);
  }
  if (fs::file_size(ravloOut) != uintmax_t(kRecords) * (kColumns + 2) ||
      fs::file_size(cutOut) != uintmax_t(kRecords) * (kColumns + 1))
    state.SkipWithError("short output");
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

BENCHMARK(BM_RavloAndCut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

using benchratio::median;

}  // namespace

int main(int argc, char** argv) {
  if (!benchratio::runAll(argc, argv, stored)) return 1;
  const double ravlo = median(ravloSeconds), cut = median(cutSeconds);
  if (ravlo > 0 && cut > 0)
    std::printf("Ravlo %.1f ms, cut %.1f ms (medians of 7 interleaved rounds, 1,000,000 records): "
                "ratio Ravlo speed / cut speed %.2f (goal 1)\n",
                ravlo * 1e3, cut * 1e3, cut / ravlo);
  return 0;
}
