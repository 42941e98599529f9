// The memory a process may use (memorylimit.h). What /proc and /sys say comes from outside the program:
// every line and number is read with its bounds checked, and what cannot be read is no limit.
#include "memorylimit.h"

#include <unistd.h>

#include <algorithm>

#include "cgroup.h"

namespace fundo2 {

int64_t memoryAllowed(int64_t physical, std::string_view procSelfCgroup,
                      const std::function<std::string(const std::string& path)>& readFile) {
  int64_t allowed = std::max<int64_t>(physical, 0);
  auto bound = [&](const std::string& path) {
    const long long limit = cgroup::wholeNumber(readFile(path));
    if (limit > 0) allowed = allowed > 0 ? std::min<int64_t>(allowed, limit) : limit;
  };
  // v2: a cgroup is held to its own limit and to that of every cgroup above it.
  if (std::string dir = cgroup::pathOf(procSelfCgroup, ""); !dir.empty() && dir.find("/..") == std::string::npos) {
    if (dir == "/") dir.clear();
    for (int depth = 0; depth < 64 && !dir.empty(); ++depth) {
      bound(dir + "/memory.max");
      dir.resize(dir.rfind('/'));
    }
  }
  // v1: the limit of its memory cgroup (which holds those above it).
  if (std::string dir = cgroup::pathOf(procSelfCgroup, "memory"); !dir.empty() && dir.find("/..") == std::string::npos)
    bound("/memory" + (dir == "/" ? std::string() : dir) + "/memory.limit_in_bytes");
  return allowed;
}

int64_t budgetOfMemory(int64_t allowed) {
  return std::clamp<int64_t>(std::max<int64_t>(allowed, 0) / 4, kLeastMemoryBudget, kMostMemoryBudget);
}

int64_t processMemory() {
  // Read once: every set opened takes its budget from it.
  static const int64_t memory = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    const int64_t physical = pages > 0 && size > 0 ? int64_t(pages) * int64_t(size) : 0;
    return memoryAllowed(physical, cgroup::firstOf("/proc/self/cgroup"),
                         [](const std::string& path) { return cgroup::firstOf("/sys/fs/cgroup" + path); });
  }();
  return memory;
}

int64_t machineMemoryBudget() { return budgetOfMemory(processMemory()); }

}  // namespace fundo2
