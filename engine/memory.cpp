// Large working areas of the engine, taken from the system by whole pages.
#include <sys/mman.h>

#include <cstdlib>

#include "engine.h"

namespace nolk {

namespace {

constexpr size_t kHuge = size_t(2) << 20;   // a huge page
constexpr size_t kHugePresent = size_t(64) << 20;
constexpr size_t kHugeAsWritten = size_t(256) << 10;
constexpr size_t kSmall = size_t(64) << 10;  // below this the C library's memory serves
constexpr size_t kPage = 4096;

size_t rounded(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

size_t mappedSize(size_t bytes) { return bytes < kHugeAsWritten ? rounded(bytes, kPage) : rounded(bytes, kHuge); }

// Whole pages for `bytes`, made present now or as they are first written.
void* takePages(size_t bytes, bool present) {
  if (bytes == 0) return nullptr;
  if (bytes < kSmall) return std::malloc(bytes);
  // An area written as the threads first write it takes huge pages from kHugeAsWritten: a huge
  // page taken and cleared whole under a quarter of a megabyte or more costs less than the dozens
  // of small pages it stands for, each a fault (a fresh small page costs microseconds on a virtual
  // machine). An area made present at once takes them only from kHugePresent: a huge page the
  // system has to compact memory for first can cost milliseconds, where a few megabytes of small
  // pages cost a fraction of one.
  const size_t size = mappedSize(bytes);
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Advice only: where the system has no huge page or cannot populate, the pages come one fault
  // at a time as ever.
  if (size >= (present ? kHugePresent : kHugeAsWritten)) ::madvise(p, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  if (present) ::madvise(p, rounded(bytes, kPage), MADV_POPULATE_WRITE);
#endif
  return p;
}

}  // namespace

void* bigAllocFromSystem(size_t bytes) { return takePages(bytes, true); }

void* bigAllocAsWritten(size_t bytes) { return takePages(bytes, false); }

BigAllocator bigAllocator = bigAllocFromSystem;

void* bigAlloc(size_t bytes) { return bigAllocator(bytes); }

void bigFree(void* memory, size_t bytes) {
  if (!memory) return;
  if (bytes < kSmall) std::free(memory);
  else ::munmap(memory, mappedSize(bytes));
}

}  // namespace nolk
