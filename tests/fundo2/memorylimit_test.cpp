// The memory a process may use and a set's default budget (memorylimit.h): physical memory bounded
// by the memory.max of its cgroup v2 and every cgroup above it and by its v1 memory cgroup's
// limit, each read with its bounds checked, and a quarter of it from 64 MB to 32 GB.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "memorylimit.h"

namespace {

constexpr int64_t kGiB = int64_t(1) << 30, kMiB = int64_t(1) << 20;

struct MemoryCase {
  const char* what;
  int64_t physical;
  const char* cgroup;                        // /proc/self/cgroup
  std::map<std::string, std::string> files;  // under /sys/fs/cgroup; missing: unreadable
  int64_t allowed;
};

TEST(MemoryBudget, TheMemoryAllowedIsThePhysicalBoundedByEveryCgroupLimitAbove) {
  const std::vector<MemoryCase> cases = {
      {"no cgroup: the machine", 23 * kGiB, "", {}, 23 * kGiB},
      {"v2 max is no limit", 23 * kGiB, "0::/a\n", {{"/a/memory.max", "max\n"}}, 23 * kGiB},
      {"v2 limit below the machine", 23 * kGiB, "0::/a/b\n", {{"/a/b/memory.max", "4294967296\n"}}, 4 * kGiB},
      {"a limit above holds the cgroup below", 23 * kGiB, "0::/a/b\n",
       {{"/a/b/memory.max", "max\n"}, {"/a/memory.max", "2147483648\n"}}, 2 * kGiB},
      {"a limit above the machine leaves the machine", 8 * kGiB, "0::/a\n", {{"/a/memory.max", "17179869184"}}, 8 * kGiB},
      {"v1 memory cgroup", 23 * kGiB, "4:memory:/job\n1:cpu:/\n0::/\n",
       {{"/memory/job/memory.limit_in_bytes", "1073741824\n"}}, 1 * kGiB},
      {"v1 with names joined", 23 * kGiB, "4:memory,hugetlb:/job\n",
       {{"/memory/job/memory.limit_in_bytes", "3221225472\n"}}, 3 * kGiB},
      {"v1 no limit (past 18 digits)", 23 * kGiB, "4:memory:/job\n",
       {{"/memory/job/memory.limit_in_bytes", "9223372036854771712\n"}}, 23 * kGiB},
      {"the machine not known: the limit", 0, "0::/a\n", {{"/a/memory.max", "1073741824"}}, 1 * kGiB},
      {"nothing known", 0, "", {}, 0},
      {"damaged: words", 23 * kGiB, "0::/a\n", {{"/a/memory.max", "lots\n"}}, 23 * kGiB},
      {"damaged: negative", 23 * kGiB, "0::/a\n", {{"/a/memory.max", "-5\n"}}, 23 * kGiB},
      {"damaged: two numbers", 23 * kGiB, "0::/a\n", {{"/a/memory.max", "1024 1024\n"}}, 23 * kGiB},
      {"damaged: zero is no limit", 23 * kGiB, "0::/a\n", {{"/a/memory.max", "0\n"}}, 23 * kGiB},
      {"damaged: a path climbing out", 23 * kGiB, "0::/a/../b\n", {{"/a/../b/memory.max", "1024\n"}}, 23 * kGiB},
      {"damaged: no path", 23 * kGiB, "0::\n4:memory:\n", {{"/memory.max", "1024"}}, 23 * kGiB},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = [&](const std::string& path) {
      const auto found = c.files.find(path);
      return found == c.files.end() ? std::string() : found->second;
    };
    EXPECT_EQ(fundo2::memoryAllowed(c.physical, c.cgroup, read), c.allowed);
  }
}

TEST(MemoryBudget, TheDefaultIsAQuarterOfTheMemoryAllowedFrom64MbTo32Gb) {
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {23 * kGiB, 23 * kGiB / 4}, {1 * kGiB, 256 * kMiB}, {128 * kMiB, 64 * kMiB},
      {0, 64 * kMiB},             {1024 * kGiB, 32 * kGiB}, {-1, 64 * kMiB},
  };
  for (const auto& [allowed, budget] : cases) EXPECT_EQ(fundo2::budgetOfMemory(allowed), budget) << allowed;
  // This process's: within the bounds, and a quarter of what it may use.
  EXPECT_EQ(fundo2::machineMemoryBudget(), fundo2::budgetOfMemory(fundo2::processMemory()));
  EXPECT_GE(fundo2::machineMemoryBudget(), fundo2::kLeastMemoryBudget);
}

}  // namespace
