// A stop in a table crossing a field of many codes: "#+HHID,#+mean(INCOME)" over a set whose HHID
// has 400,000 codes (one a household, 1,048,576 persons), built by the Tab control. Printed: for a
// whole build, its time, the time to its first Counting event and the longest stretch without
// one; then for builds stopped from another thread (5 ms in, and at every tenth of a whole
// build), the time from the stop to Build's return. The last line gives the median stop's delay
// as a ratio to its goal of 100 ms (at most 1.0 meets it), with the machine's load beside it: the
// delay is wall-clock time, which the other users share.
// `--set <set> <dat> <weight>` measures a set of one's own (for profiling) instead of writing one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "automation.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"
#include "tabctl.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kTable = "#+HHID,#+mean(INCOME)";

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double loadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// The demo's households and persons, 400,000 households and 1,048,576 persons.
std::string writeSet(const std::string& dir) {
  std::ifstream in(std::string(NOLK_SOURCE_DIR) + "/tools/demo/demo.set.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto [from, to] : {std::pair<const char*, const char*>{"records 8000 ", "records 400000 "},
                          {"records 20480 ", "records 1048576 "},
                          // clusters of 200 households, whose numbers fit the PSU field's four digits
                          {"cluster HHID 20\n", "cluster HHID 200\n"}})
    if (size_t at = text.find(from); at != std::string::npos) text.replace(at, std::strlen(from), to);
  return mkset::write(mkset::parse(text), dir).setPath;
}

struct Stopped {
  double firstCounting = -1;  // from the build's start; -1 when none came
  double longestGap = 0;      // the longest time without a Counting event, the build's ends included
  double whole = 0;           // from the build's start to its return
  double delay = -1;          // from the stop to Build's return
  bool stopped = false;
};

// One build of kTable, stopped `stopAfterMs` into it (never, below 0).
Stopped buildOnce(int32_t usage, const char* dat, const char* weight, double stopAfterMs) {
  Stopped out;
  auto tab = tabctl::makeTab();
  tab->Use(usage, dat);
  tab->setWeight(weight);
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  QObject::connect(tab.get(), &tabctl::Tab::Counting, [&] {
    const Clock::time_point now = Clock::now();
    if (out.firstCounting < 0) out.firstCounting = secondsBetween(start, now);
    out.longestGap = std::max(out.longestGap, secondsBetween(last, now));
    last = now;
  });
  std::atomic<Clock::rep> stoppedAt{0};
  std::thread stopper;
  if (stopAfterMs >= 0)
    stopper = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(stopAfterMs));
      stoppedAt = Clock::now().time_since_epoch().count();
      tab->StopBuild();
    });
  tab->Build(kTable, 1, 1);
  const Clock::time_point returned = Clock::now();
  out.whole = secondsBetween(start, returned);
  out.longestGap = std::max(out.longestGap, secondsBetween(last, returned));
  if (stopper.joinable()) stopper.join();
  out.stopped = tab->CellsDone() < tab->CellCount();
  if (stopAfterMs >= 0) out.delay = secondsBetween(Clock::time_point(Clock::duration(stoppedAt.load())), returned);
  tab->Unbind();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  benchratio::ScratchDir scratch("bench_widestop");
  std::string setPath = argc == 5 && std::strcmp(argv[1], "--set") == 0 ? argv[2] : "";
  const char* dat = setPath.empty() ? "PERSON" : argv[3];
  const char* weight = setPath.empty() ? "PWEIGHT" : argv[4];
  if (setPath.empty()) {
    std::printf("writing a set of 1,048,576 persons in 400,000 households...\n");
    setPath = writeSet(scratch.path());
  }
  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrR", 0, 0);
  if (!set) {
    std::printf("the set could not be opened\n");
    return 1;
  }
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  const Stopped whole = buildOnce(usage, dat, weight, -1);
  std::printf("a whole build: %.1f ms; first Counting %.1f ms after its start; at most %.1f ms without one\n",
              whole.whole * 1e3, whole.firstCounting * 1e3, whole.longestGap * 1e3);
  std::vector<double> delays;
  // A stop early in the set-up, and at every tenth of a whole build.
  std::vector<double> afters = {5.0};
  for (int tenth = 1; tenth < 10; ++tenth) afters.push_back(whole.whole * 1e3 * tenth / 10);
  for (double after : afters) {
    const Stopped s = buildOnce(usage, dat, weight, after);
    std::printf("  stopped %.0f ms into the build: %s, %.1f ms from the stop to Build's return\n", after,
                s.stopped ? "stopped" : "ended whole first", s.delay * 1e3);
    if (s.stopped) delays.push_back(s.delay);
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  if (delays.empty()) {
    std::printf("every build ended before its stop (load %.1f)\n", loadAverage());
    return 1;
  }
  std::sort(delays.begin(), delays.end());
  const double median = delays[delays.size() / 2];
  std::printf("ratio stop's delay in a 400,000-code table / 100 ms goal: %.2f (%.1f ms, median of %zu; load %.1f on "
              "%u cores)\n",
              median / 0.1, median * 1e3, delays.size(), loadAverage(), std::thread::hardware_concurrency());
  return 0;
}
