// The number of threads a pass over a dat's records may run on, read the same way by the engine's
// cross counts and by the control that reads a field's numbers: no more than the processors the
// process may run on (its affinity mask, and the quota of its cgroup and of every cgroup above it),
// so that a process kept to one processor (taskset, a container's CPU quota) does not start a
// thread for every core of the machine and have them take turns.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace fundo2 {

// NOLK_THREADS when set (1 to 256), else processorThreads(); never more than the calling thread's
// PassThreadsCap.
int passThreads();

// The processors the process may use (processorsAllowed): the affinity mask as it is at the call,
// the cgroups' quotas as they were at the first call.
int processorThreads();

// While it lives, passes started by the calling thread take at most `most` threads (at least 1): a
// program running several passes at once shares the processors among them rather than starting
// a full crew for each. Caps nest; the one before comes back at the end.
class PassThreadsCap {
 public:
  explicit PassThreadsCap(int most);
  ~PassThreadsCap();
  PassThreadsCap(const PassThreadsCap&) = delete;
  PassThreadsCap& operator=(const PassThreadsCap&) = delete;

 private:
  int previous_;
};

// The processors a quota in the text of a cgroup v2 `cpu.max` ("QUOTA PERIOD", or "max PERIOD"),
// quota over period rounded up and at least 1; 0 for no quota, or for text that does not read as
// one.
int quotaProcessors(std::string_view cpuMax);

// The processors the process may use: the smallest of the machine's, the affinity mask's (0: not
// known) and the cpu.max quota of the cgroup v2 named in `procSelfCgroup` (the text of
// /proc/self/cgroup) and of each cgroup above it, at least 1. `readCpuMax(dir)` gives the text of
// cpu.max in a cgroup's directory under /sys/fs/cgroup ("" for the root, else "/a/b"), or "" where
// it cannot be read; anything unreadable is no limit.
int processorsAllowed(int machine, int affinity, std::string_view procSelfCgroup,
                      const std::function<std::string(const std::string& dir)>& readCpuMax);

}  // namespace fundo2
