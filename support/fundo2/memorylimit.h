// The memory a process may use, and the share of it an open set may hold by default (its memory
// budget): physical memory, bounded by the limit of the process's cgroup (v2 `memory.max` of its
// cgroup and of every cgroup above it, v1 `memory.limit_in_bytes`), read once a process, so that a
// set opened on a large machine keeps what its tables would otherwise read again, and one opened
// in a container of a few gigabytes does not take more than the container holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace fundo2 {

// The memory the process may use: `physical` (bytes; 0: not known), bounded by the memory.max of
// the cgroup v2 named in `procSelfCgroup` (the text of /proc/self/cgroup) and of each cgroup
// above it, and by the memory.limit_in_bytes of its cgroup v1 memory hierarchy. `readFile(path)`
// gives the text of a file under /sys/fs/cgroup ("/a/b/memory.max", "/memory/a/memory.limit_in_bytes"),
// or "" where it cannot be read; anything unreadable, "max" or past 18 digits is no limit. 0 when
// nothing is known.
int64_t memoryAllowed(int64_t physical, std::string_view procSelfCgroup,
                      const std::function<std::string(const std::string& path)>& readFile);

// The least and most a set's budget is by default, and its share of the memory allowed.
constexpr int64_t kLeastMemoryBudget = int64_t(64) << 20;
constexpr int64_t kMostMemoryBudget = int64_t(32) << 30;

// A quarter of `allowed`, at least kLeastMemoryBudget (also when nothing is known) and at most
// kMostMemoryBudget.
int64_t budgetOfMemory(int64_t allowed);

// This process's: the machine's physical memory and its cgroups' limits, read at the first call.
int64_t processMemory();
int64_t machineMemoryBudget();

}  // namespace fundo2
