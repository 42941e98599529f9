// Projecting three fields of each of 1,000,000 records to delimited text, beside the engine's plain
// reading of the same records (NOLKDatRecord). The dat has two levels of key fields, as a person
// dat of a household survey has; with no join set up, a run only notes which record its key values
// are to come from. The last line gives the ratio of the two times measured in this run: what the
// language costs on top of reading the records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "mkset.h"
#include "nolk32.h"

namespace {

constexpr int32_t kRecords = 1000000;

const std::string& setPath() {
  static std::string root;
  static std::string path = [] {
    char pattern[] = "/tmp/bench_projection.XXXXXX";
    root = mkdtemp(pattern);
    std::atexit([] { std::filesystem::remove_all(root); });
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
    // HHID and PERSNUM are the keys of the household and person levels.
    d.fields[0].key = d.fields[1].key = true;
    d.hierLevel = 2;
    d.keys[0] = 0;
    d.keys[1] = 1;
    mkset::Dat layout = d;
    d.recordMaker = [layout](int32_t n) { return mkset::randomRecord(layout, 2024, n); };
    set.dats = {d};
    return mkset::write(set, root).setPath;
  }();
  return path;
}

struct Open {
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  Open() {
    set = NOLKOpen(setPath().c_str(), "SrFrR", 0, 0);
    dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
  }
  ~Open() {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
};

void ReadRecords(benchmark::State& state) {
  Open o;
  if (!o.dat) return state.SkipWithError("the set does not open");
  size_t bytes = 0;
  for (auto _ : state) {
    for (int32_t n = 1; n <= kRecords; ++n) {
      const char* r = NOLKDatRecord(o.dat, n);
      benchmark::DoNotOptimize(r);
      bytes += r ? 48 : 0;
    }
  }
  if (bytes != size_t(kRecords) * 48 * state.iterations()) state.SkipWithError("a record is missing");
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void ProjectThreeFields(benchmark::State& state) {
  Open o;
  if (!o.dat || NOLKViewPrjOpen(o.dat, "_delimiter = ','; _out HHID, AGE, OCCUP;") != 1)
    return state.SkipWithError("the projection does not compile");
  size_t bytes = 0;
  for (auto _ : state) {
    for (int32_t n = 1; n <= kRecords; ++n) {
      int16_t length = 0;
      const char* r = NOLKViewPrj(o.dat, n, &length, 0, nullptr);
      benchmark::DoNotOptimize(r);
      bytes += size_t(length);
    }
  }
  if (bytes != size_t(kRecords) * 16 * state.iterations()) state.SkipWithError("an output is wrong");
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

BENCHMARK(ReadRecords)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(ProjectThreeFields)->Unit(benchmark::kMillisecond)->Repetitions(3);

// Keeps the least processor time per iteration of each benchmark over its repetitions: on a
// machine shared with other work, wall time mostly measures the others.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
      const double s = r.cpu_accumulated_time / double(r.iterations);
      auto [at, added] = seconds.emplace(r.run_name.function_name, s);
      if (!added && s < at->second) at->second = s;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  setPath();  // the set is written before anything is timed
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  const double read = recorder.seconds["ReadRecords"], project = recorder.seconds["ProjectThreeFields"];
  if (read > 0 && project > 0)
    std::printf("projection of three fields / record reading: %.2f (%.1f ms against %.1f ms of processor time; at most 1.5)\n",
                project / read, project * 1e3, read * 1e3);
  else
    std::printf("projection of three fields / record reading: not measured\n");
  return 0;
}
