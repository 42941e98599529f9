// The threads a pass over a dat's records runs on (threads.h): no more than the processors the
// process may use, read from its affinity mask and the cpu.max quota of its cgroup v2 and of the
// cgroups above it, each read with its bounds checked; NOLK_THREADS says otherwise.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "threads.h"

namespace {

// The process kept to `count` of the processors it may use now (fewer where it may use fewer), and
// given back all of them after.
class KeptToProcessors {
 public:
  explicit KeptToProcessors(int count) {
    CPU_ZERO(&before_);
    if (sched_getaffinity(0, sizeof(before_), &before_) != 0) return;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0; cpu < CPU_SETSIZE && kept_ < count; ++cpu)
      if (CPU_ISSET(cpu, &before_)) CPU_SET(cpu, &some), ++kept_;
    if (sched_setaffinity(0, sizeof(some), &some) != 0) kept_ = 0;
  }
  ~KeptToProcessors() {
    if (kept_ > 0) sched_setaffinity(0, sizeof(before_), &before_);
  }
  int kept() const { return kept_; }

 private:
  cpu_set_t before_;
  int kept_ = 0;
};

// What the files of /proc and /sys may say, and the processors that leaves the process.
struct LimitCase {
  const char* what;
  int machine, affinity;
  const char* cgroup;                     // /proc/self/cgroup
  std::map<std::string, std::string> max;  // cpu.max by cgroup directory; missing: unreadable
  int expected;
};

TEST(PassThreads, TheProcessorsAllowedAreTheFewestOfTheMachineTheAffinityAndEveryCgroupQuotaAbove) {
  const std::vector<LimitCase> cases = {
      {"no cgroup v2: the affinity", 8, 3, "4:memory:/x\n1:cpu:/\n", {}, 3},
      {"affinity not known: the machine", 8, 0, "0::/\n", {}, 8},
      {"the root has no cpu.max", 8, 8, "0::/\n", {}, 8},
      {"quota rounded up", 8, 8, "0::/a/b\n", {{"/a/b", "150000 100000\n"}}, 2},
      {"a sliver of a processor is one", 8, 8, "0::/a\n", {{"/a", "1000 100000\n"}}, 1},
      {"max is no quota", 8, 8, "0::/a\n", {{"/a", "max 100000\n"}}, 8},
      {"a quota above holds the cgroup below", 8, 8, "0::/a/b\n",
       {{"/a/b", "max 100000\n"}, {"/a", "300000 100000\n"}, {"", "max 100000\n"}}, 3},
      {"the fewest on the way up", 8, 8, "0::/a/b\n", {{"/a/b", "200000 100000"}, {"/a", "500000 100000"}}, 2},
      {"the affinity under the quota", 8, 2, "0::/a\n", {{"/a", "600000 100000\n"}}, 2},
      {"hybrid: the v2 line among v1 lines, no line end", 16, 16,
       "12:cpu,cpuacct:/x\n1:name=systemd:/y\n0::/user.slice/s", {{"/user.slice/s", "400000 100000"}}, 4},
      {"a quota over the machine", 4, 4, "0::/a\n", {{"/a", "1600000 100000\n"}}, 4},
      {"no machine count", 0, 0, "0::/\n", {}, 1},
      {"damaged: words", 8, 8, "0::/a\n", {{"/a", "lots 100000\n"}}, 8},
      {"damaged: one number", 8, 8, "0::/a\n", {{"/a", "100000\n"}}, 8},
      {"damaged: no period", 8, 8, "0::/a\n", {{"/a", "100000 0\n"}}, 8},
      {"damaged: negative", 8, 8, "0::/a\n", {{"/a", "-100000 100000\n"}}, 8},
      {"damaged: too many digits", 8, 8, "0::/a\n", {{"/a", "99999999999999999999999 1\n"}}, 8},
      {"damaged: trailing words", 8, 8, "0::/a\n", {{"/a", "100000 100000 7\n"}}, 8},
      {"damaged: empty", 8, 8, "0::/a\n", {{"/a", ""}}, 8},
      {"damaged: a v2 line without a path", 8, 5, "0::\n", {{"", "100000 100000"}}, 5},
      {"damaged: the cgroup file empty", 8, 5, "", {{"", "100000 100000"}}, 5},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    auto read = [&](const std::string& dir) {
      asked.push_back(dir);
      const auto found = c.max.find(dir);
      return found == c.max.end() ? std::string() : found->second;
    };
    EXPECT_EQ(fundo2::processorsAllowed(c.machine, c.affinity, c.cgroup, read), c.expected);
    // Every cgroup a quota is given for is one the process is in or under.
    if (std::string(c.cgroup).find("0::/") != std::string::npos) {
      for (const auto& [dir, text] : c.max) EXPECT_NE(std::find(asked.begin(), asked.end(), dir), asked.end()) << dir;
    }
  }
}

TEST(PassThreads, AProcessKeptToFewProcessorsStartsNoMoreThreadsThanThoseUnlessNolkThreadsSaysSo) {
  const char* given = std::getenv("NOLK_THREADS");
  const std::string kept = given ? given : "";
  unsetenv("NOLK_THREADS");
  {
    KeptToProcessors one(1);
    ASSERT_EQ(one.kept(), 1);
    EXPECT_EQ(fundo2::passThreads(), 1);
    setenv("NOLK_THREADS", "6", 1);
    EXPECT_EQ(fundo2::passThreads(), 6);
    unsetenv("NOLK_THREADS");
  }
  {
    KeptToProcessors two(2);
    if (two.kept() == 2) {
      EXPECT_GE(fundo2::passThreads(), 1);
      EXPECT_LE(fundo2::passThreads(), 2);
    }
  }
  if (!kept.empty()) setenv("NOLK_THREADS", kept.c_str(), 1);
}

TEST(PassThreads, ACapKeepsTheCallingThreadsPassesToItsShareNestsAndComesOffAtItsEnd) {
  const char* given = std::getenv("NOLK_THREADS");
  const std::string kept = given ? given : "";
  setenv("NOLK_THREADS", "6", 1);
  {
    fundo2::PassThreadsCap cap(4);
    EXPECT_EQ(fundo2::passThreads(), 4);
    {
      fundo2::PassThreadsCap inner(0);  // a share of none is one thread
      EXPECT_EQ(fundo2::passThreads(), 1);
    }
    EXPECT_EQ(fundo2::passThreads(), 4);
    int other = 0;
    std::thread([&] { other = fundo2::passThreads(); }).join();
    EXPECT_EQ(other, 6);  // another thread keeps the whole
    fundo2::PassThreadsCap wide(10);
    EXPECT_EQ(fundo2::passThreads(), 6);  // a cap never adds threads
  }
  EXPECT_EQ(fundo2::passThreads(), 6);
  if (kept.empty()) unsetenv("NOLK_THREADS");
  else setenv("NOLK_THREADS", kept.c_str(), 1);
}

}  // namespace
