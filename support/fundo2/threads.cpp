// The threads a pass may run on (threads.h). What /proc and /sys say comes from outside the program:
// every line and number is read with its bounds checked, and what cannot be read is no limit.
#include "threads.h"

#include "cgroup.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <utility>

namespace fundo2 {

using cgroup::firstOf;
using cgroup::wholeNumber;

namespace {

constexpr int kMostThreads = 256;

// The processors in the calling thread's affinity mask; 0 where it cannot be read.
int affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return CPU_COUNT(&set);
}

}  // namespace

int quotaProcessors(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) cpuMax.remove_suffix(1);
  const size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) return 0;
  const long long quota = wholeNumber(cpuMax.substr(0, space)), period = wholeNumber(cpuMax.substr(space + 1));
  if (quota <= 0 || period <= 0) return 0;  // "max", or not a quota
  return int(std::clamp<long long>((quota + period - 1) / period, 1, kMostThreads));
}

int processorsAllowed(int machine, int affinity, std::string_view procSelfCgroup,
                      const std::function<std::string(const std::string& dir)>& readCpuMax) {
  int allowed = std::clamp(machine, 1, kMostThreads);
  if (affinity > 0) allowed = std::min(allowed, affinity);
  std::string dir = cgroup::pathOf(procSelfCgroup, "");
  if (dir.empty()) return allowed;
  // A cgroup is held to its own quota and to that of every cgroup above it.
  if (dir == "/") dir.clear();
  for (int depth = 0; depth < 64; ++depth) {
    if (dir.find("/..") == std::string::npos)
      if (const int quota = quotaProcessors(readCpuMax(dir)); quota > 0) allowed = std::min(allowed, quota);
    if (dir.empty()) break;
    dir.resize(dir.rfind('/'));
  }
  return allowed;
}

namespace {
thread_local int capOfThread = 0;  // 0: none
}  // namespace

int processorThreads() {
  // The cgroups' quotas are read once: a pass is started at every table's build, and the files
  // would cost it more than its counting at small sizes. The affinity mask is asked each time (one
  // system call), as taskset may change it while the program runs.
  static const int byQuota =
      processorsAllowed(kMostThreads, 0, firstOf("/proc/self/cgroup"),
                        [](const std::string& dir) { return firstOf("/sys/fs/cgroup" + dir + "/cpu.max"); });
  return std::min(processorsAllowed(int(std::thread::hardware_concurrency()), affinityCount(), {}, {}), byQuota);
}

int passThreads() {
  int n = 0;
  if (const char* text = std::getenv("NOLK_THREADS"); text && *text) {
    char* end = nullptr;
    const long asked = std::strtol(text, &end, 10);
    if (end && *end == 0 && asked >= 1) n = int(std::min<long>(asked, kMostThreads));
  }
  if (n == 0) n = processorThreads();
  return capOfThread > 0 ? std::min(n, capOfThread) : n;
}

PassThreadsCap::PassThreadsCap(int most) : previous_(std::exchange(capOfThread, std::max(most, 1))) {}

PassThreadsCap::~PassThreadsCap() { capOfThread = previous_; }

}  // namespace fundo2
