// Large working areas of the engine, taken from the system by whole pages.
#include <sys/mman.h>

#include <cstdlib>

#include "engine.h"

namespace nolk {

namespace {

constexpr size_t kHuge = size_t(2) << 20;   // a huge page
constexpr size_t kSmall = size_t(64) << 10;  // below this the C library's memory serves
constexpr size_t kPage = 4096;

size_t rounded(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

void* bigAlloc(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < kSmall) return std::malloc(bytes);
  const size_t size = rounded(bytes, kHuge);
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Advice only: where the system has no huge page or cannot populate, the pages come one fault
  // at a time as ever.
  ::madvise(p, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  ::madvise(p, rounded(bytes, kPage), MADV_POPULATE_WRITE);
#endif
  return p;
}

void bigFree(void* memory, size_t bytes) {
  if (!memory) return;
  if (bytes < kSmall) std::free(memory);
  else ::munmap(memory, rounded(bytes, kHuge));
}

}  // namespace nolk
