// What the benchmarks share for their last line: a console reporter that keeps each run's mean
// processor time per iteration (the machine is shared, so wall time says more about the other
// users than about the work), so a program can print its goal's ratio after the table, and a private
// temporary directory that is removed when the program ends, however the benchmarks went.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace benchratio {

class Recorder : public benchmark::ConsoleReporter {
 public:
  // Seconds per iteration by run name (for example "fixed/records/0"; "/min_time:..." and
  // "/repeats:..." parts of the name are left out).
  // With repetitions (--benchmark_repetitions, best with --benchmark_enable_random_interleaving
  // on a shared machine) the median of a run's repetitions stands for it.
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations <= 0 || r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      std::string name = r.run_name.str();
      for (const char* part : {"/min_time:", "/repeats:"})
        if (size_t at = name.find(part); at != std::string::npos) {
          size_t end = name.find('/', at + 1);
          name.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
      if (median || !medians_.count(name)) seconds[name] = r.cpu_accumulated_time / double(r.iterations);
      if (median) medians_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // baseline / measured for two runs: above 1 the measured work is faster; 0 when one is missing.
  double speed(const std::string& measured, const std::string& baseline) const {
    auto m = seconds.find(measured), b = seconds.find(baseline);
    if (m == seconds.end() || b == seconds.end() || m->second <= 0) return 0;
    return b->second / m->second;
  }
  // measured / baseline: how many times the baseline's time the measured work takes.
  double times(const std::string& measured, const std::string& baseline) const {
    double s = speed(measured, baseline);
    return s > 0 ? 1 / s : 0;
  }

 private:
  std::set<std::string> medians_;  // runs whose median is known
};

// The processor seconds this process has used: what a child of a benchmark times its own work by.
inline double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The middle of a set of timings (the upper one of an even count); 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// A directory under $TMPDIR (or /tmp) made at the first call and removed, with all it holds,
// when the program ends. The object is built before the clean-up is registered, so the clean-up
// still sees it.
class ScratchDir {
 public:
  explicit ScratchDir(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path_ = name.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Qt makes its runtime directory under the temporary directory when XDG_RUNTIME_DIR is unset; a
// benchmark with windows points it into its own scratch directory, so it goes with it.
inline void qtRuntimeIn(const ScratchDir& dir) {
  if (std::getenv("XDG_RUNTIME_DIR") || dir.path().empty()) return;
  const std::string runtime = dir.path() + "/runtime";
  std::error_code ignored;
  std::filesystem::create_directory(runtime, ignored);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ignored);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// Before the QApplication of a benchmark with windows: no display unless one is asked for, and
// Qt's runtime directory in the benchmark's scratch directory.
inline void offscreenQt(const ScratchDir& dir) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qtRuntimeIn(dir);
}

}  // namespace benchratio
