// The threads a pass may run on (threads.h). What /proc and /sys say comes from outside the program:
// every line and number is read with its bounds checked, and what cannot be read is no limit.
#include "threads.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace fundo2 {

namespace {

constexpr int kMostThreads = 256;

// A whole number of up to 18 digits that is all of `text`; -1 otherwise.
long long wholeNumber(std::string_view text) {
  long long n = -1;
  if (text.empty() || text.size() > 18) return -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  return error == std::errc() && end == text.data() + text.size() && n >= 0 ? n : -1;
}

// The path of the process's cgroup v2 (the line "0::/path"), or nothing ("" is not a path).
std::string unifiedPath(std::string_view text) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.size() >= 4 && line.substr(0, 4) == "0::/") return std::string(line.substr(3));
  }
  return {};
}

// The first 4 KB of a file; "" where it cannot be read.
std::string firstOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(4096, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
  return text;
}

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
  std::string dir = unifiedPath(procSelfCgroup);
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

int passThreads() {
  if (const char* text = std::getenv("NOLK_THREADS"); text && *text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end && *end == 0 && n >= 1) return int(std::min<long>(n, kMostThreads));
  }
  // The cgroups' quotas are read once: a pass is started at every table's build, and the files
  // would cost it more than its counting at small sizes. The affinity mask is asked each time (one
  // system call), as taskset may change it while the program runs.
  static const int byQuota =
      processorsAllowed(kMostThreads, 0, firstOf("/proc/self/cgroup"),
                        [](const std::string& dir) { return firstOf("/sys/fs/cgroup" + dir + "/cpu.max"); });
  return std::min(processorsAllowed(int(std::thread::hardware_concurrency()), affinityCount(), {}, {}), byQuota);
}

}  // namespace fundo2
