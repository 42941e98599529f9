#include "ordna2.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fundo2.h"
#include "fylo2.h"

namespace ordna2 {

NOLK_STRING_TABLE(strings, "ordna2",
                  {0, " bad type in sort structure"},
                  {32, "File error"},
                  {112, "unable to allocate minimal memory for sort"},
                  {128, "unable to write to temporary sort file"});

namespace {

// The allocation is tried from the largest size down; the first bytes of it count as the sort's
// own fields, so the work area proper is what remains. The 16-bit platform capped the area at
// 64,511 bytes, which made hundreds of runs of a large sort whose merge buffers held two records
// each. The area now holds up to 65,535 records (the block interface counts them in 16 bits)
// and at most 16 MB, a modest part of memory: a million 32-byte records then make 16 runs whose
// merge buffers hold thousands of records each, and the merge reads each run in a few pieces.
constexpr int kOriginalLargestAllocation = 64511;
constexpr int kAllocationStep = 1024;
constexpr int kSmallestAllocation = 1212;
constexpr int64_t kMostRecordsPerBuffer = 65535;
constexpr int64_t kLargestWorkArea = int64_t(16) << 20;
int64_t largestWorkArea = kLargestWorkArea;  // tests lower it (ordna2_testing.h)
constexpr int kFieldBytes = 188;
constexpr int kSlotBytes = 4;     // one record slot of the pointer array
constexpr int kCursorBytes = 16;  // room kept per run in the work area during the merge

struct Key {
  int position;  // from 0; -1 after the last key
  int length;
  char order;
  char type;
};

struct Cursor {
  unsigned char* buffer;   // this run's buffer in the work area
  unsigned char* current;  // next record to hand out
  int64_t inBuffer;        // records left in the buffer, the current one included
  int64_t onDisk;          // records of the run not read yet
  int64_t next;            // file offset of the first record not read yet
  bool exhausted;
};

}  // namespace

struct Sort {
  int workSize;
  int perBuffer;              // records per buffer
  uint32_t* slots;            // the pointer array: record numbers within the record area
  Key keys[kMaxKeys];
  int keyCount;
  fylo2::File* runFile;
  fylo2::File* mergeFile;
  int64_t runs;               // runs written, then runs at the end of input
  int recordLength;
  int inBuffer;               // records in the current buffer
  int64_t capacity;           // records per run buffer during the merge
  unsigned char* records;     // the record area
  Cursor* cursors;            // merge cursors, one per run
  int32_t added;
  int32_t handedOut;
  unsigned char* work;        // the work area
  // Hand-out state.
  bool ended;
  bool failed;                // a merge pass failed: nothing is handed out
  bool merging;
  bool streaming;             // one run left on disk whose buffer cannot hold two records
  int64_t runLength;          // records per run in the run file
  int64_t streamPosition;
  int* heap;                  // live cursors ordered by their current record
  int heapSize;
};

namespace {

[[noreturn]] void fatal(int id) {
  fundo2::w(1, fundo2::loadstat(&strings, id));
  std::abort();  // not reached: a fatal message does not return
}

[[noreturn]] void badSeek() {
  fundo2::w(1, "Bad seek.");
  std::abort();
}

int compareText(const unsigned char* a, const unsigned char* b, int length, bool ignoreCase) {
  if (ignoreCase)
    return fundo2::compareIgnoringCase(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b),
                                       std::size_t(std::max(length, 0)));
  for (int i = 0; i < length; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

template <typename T>
int compareNumber(const unsigned char* a, const unsigned char* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (y < x ? 1 : 0);
}

// A key that would reach past the end of the record compares only the bytes inside it (text) or
// not at all (numbers), so a careless descriptor never reads outside the records.
int compareRecords(const Sort* s, const unsigned char* a, const unsigned char* b) {
  for (int k = 0; k < s->keyCount; ++k) {
    const Key& key = s->keys[k];
    const int room = s->recordLength - key.position;
    const std::size_t at = room > 0 ? std::size_t(key.position) : 0;
    const unsigned char* x = a + at;
    const unsigned char* y = b + at;
    int r = 0;
    switch (key.type) {
      case 'S':
      case 's':
        if (room > 0) r = compareText(x, y, std::min(key.length, room), key.type == 's');
        break;
      case 'c':
        if (room >= 1) r = compareNumber<int8_t>(x, y);
        break;
      case 'i':
        if (room >= 2) r = compareNumber<int16_t>(x, y);
        break;
      case 'l':
        if (room >= 4) r = compareNumber<int32_t>(x, y);
        break;
      case 'f':
        if (room >= 4) r = compareNumber<float>(x, y);
        break;
      case 'd':
        if (room >= 8) r = compareNumber<double>(x, y);
        break;
      default:
        fatal(0);
    }
    if (r) return key.order == 'd' ? -r : r;
  }
  return 0;
}

unsigned char* slotRecord(const Sort* s, uint32_t slot) {
  return s->records + std::size_t(slot) * std::size_t(s->recordLength);
}

// Quicksort of the pointer array; the pivot is the median of the first, middle and last records.
void sortSlots(Sort* s, int64_t lo, int64_t hi) {
  uint32_t* a = s->slots;
  auto cmp = [s](uint32_t x, uint32_t y) { return compareRecords(s, slotRecord(s, x), slotRecord(s, y)); };
  while (hi - lo > 12) {
    const int64_t mid = lo + (hi - lo) / 2;
    uint32_t x = a[lo], p = a[mid];
    const uint32_t z = a[hi];
    if (cmp(x, p) > 0) std::swap(x, p);
    if (cmp(p, z) > 0) {
      p = z;
      if (cmp(x, p) > 0) p = x;
    }
    int64_t i = lo, j = hi;
    while (i <= j) {
      while (cmp(a[i], p) < 0) ++i;
      while (cmp(a[j], p) > 0) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    }
    // The smaller side recursively, the larger one in this loop: the stack stays shallow.
    if (j - lo < hi - i) {
      sortSlots(s, lo, j);
      lo = i;
    } else {
      sortSlots(s, i, hi);
      hi = j;
    }
  }
  for (int64_t i = lo + 1; i <= hi; ++i) {
    const uint32_t v = a[i];
    int64_t j = i - 1;
    while (j >= lo && cmp(a[j], v) > 0) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

void sortBuffer(Sort* s) {
  if (s->inBuffer > 1) sortSlots(s, 0, s->inBuffer - 1);
}

fylo2::File* openWorkFile() {
  fylo2::File* f = fylo2::wfopenb(nullptr, "w+", 0);
  if (!f) fatal(32);
  return f;
}

bool fitsFile(int64_t position) { return position >= 0 && position <= INT32_MAX; }

// Appends the sorted buffer to the run file: one write when a block can be had, else record by
// record.
void writeRun(Sort* s) {
  if (!s->runFile) s->runFile = openWorkFile();
  const int64_t n = s->inBuffer;
  const int len = s->recordLength;
  if (n > 0) {
    const int64_t bytes = n * len;
    if (!fitsFile(fylo2::wfilelength(s->runFile) + bytes)) fatal(32);
    unsigned char* block = static_cast<unsigned char*>(std::malloc(std::size_t(bytes)));
    if (block) {
      for (int64_t i = 0; i < n; ++i)
        std::memcpy(block + i * len, slotRecord(s, s->slots[i]), std::size_t(len));
      const int32_t written = fylo2::wfwrites(s->runFile, block, int32_t(bytes), -1);
      std::free(block);
      if (written != bytes) fatal(32);
    } else {
      for (int64_t i = 0; i < n; ++i)
        if (fylo2::wfwrites(s->runFile, slotRecord(s, s->slots[i]), len, -1) != len) fatal(128);
    }
  }
  ++s->runs;
  s->inBuffer = 0;
}

void readRecords(fylo2::File* file, unsigned char* destination, int64_t bytes, int64_t position) {
  if (bytes <= 0) return;
  if (!fitsFile(position) || !fitsFile(position + bytes)) badSeek();
  if (fylo2::wfreads(file, destination, int32_t(bytes), int32_t(position)) != bytes) fatal(32);
}

int64_t recordsOfRun(const Sort* s, int64_t run) {
  const int64_t before = run * s->runLength;
  const int64_t left = int64_t(s->added) - before;
  return std::clamp<int64_t>(left, 0, s->runLength);
}

int64_t capacityFor(const Sort* s) {
  return (int64_t(s->workSize) - s->runs * kCursorBytes) / s->runs / s->recordLength;
}

// One pass that merges the runs in pairs into the other work file; the files then swap roles.
bool mergePass(Sort* s) {
  if (!s->mergeFile) s->mergeFile = openWorkFile();
  const int len = s->recordLength;
  unsigned char* a = static_cast<unsigned char*>(std::malloc(std::size_t(len) * 2));
  if (!a) return false;
  unsigned char* b = a + len;
  int64_t out = 0;
  bool ok = true;
  for (int64_t r = 0; r < s->runs && ok; r += 2) {
    int64_t na = recordsOfRun(s, r), nb = r + 1 < s->runs ? recordsOfRun(s, r + 1) : 0;
    int64_t pa = r * s->runLength * len, pb = (r + 1) * s->runLength * len;
    if (na) readRecords(s->runFile, a, len, pa);
    if (nb) readRecords(s->runFile, b, len, pb);
    while ((na > 0 || nb > 0) && ok) {
      const bool takeA = na > 0 && (nb == 0 || compareRecords(s, a, b) < 0);
      if (!fitsFile(out + len) || fylo2::wfwrites(s->mergeFile, takeA ? a : b, len, int32_t(out)) != len) {
        ok = false;
        break;
      }
      out += len;
      if (takeA) {
        pa += len;
        if (--na) readRecords(s->runFile, a, len, pa);
      } else {
        pb += len;
        if (--nb) readRecords(s->runFile, b, len, pb);
      }
    }
  }
  std::free(a);
  if (!ok) return false;
  std::swap(s->runFile, s->mergeFile);
  s->runLength *= 2;
  s->runs = (s->runs + 1) / 2;
  return true;
}

// Whether cursor x's record goes out before cursor y's: the smaller record, and on equal records
// the later run.
bool before(const Sort* s, int x, int y) {
  const int r = compareRecords(s, s->cursors[x].current, s->cursors[y].current);
  return r < 0 || (r == 0 && x > y);
}

void siftDown(Sort* s, int i) {
  int* h = s->heap;
  const int n = s->heapSize;
  for (;;) {
    int best = i;
    const int l = 2 * i + 1, r = l + 1;
    if (l < n && before(s, h[l], h[best])) best = l;
    if (r < n && before(s, h[r], h[best])) best = r;
    if (best == i) return;
    std::swap(h[i], h[best]);
    i = best;
  }
}

bool prepareMerge(Sort* s) {
  s->runLength = s->perBuffer;
  s->capacity = capacityFor(s);
  // Passes halve the runs; one run left needs no further pass, however long its records are.
  while (s->capacity < 2 && s->runs > 1) {
    if (!mergePass(s)) return false;
    s->capacity = capacityFor(s);
  }
  std::memset(s->work, 0, std::size_t(s->workSize));
  s->merging = true;
  if (s->capacity < 2) {
    // A single run of records too long for two to fit: hand them out one read at a time.
    s->streaming = true;
    s->streamPosition = 0;
    return true;
  }
  const int len = s->recordLength;
  s->cursors = new (std::nothrow) Cursor[std::size_t(s->runs)];
  s->heap = new (std::nothrow) int[std::size_t(s->runs)];
  if (!s->cursors || !s->heap) fatal(112);
  unsigned char* area = s->work + s->runs * kCursorBytes;
  s->heapSize = 0;
  for (int64_t i = 0; i < s->runs; ++i) {
    Cursor& c = s->cursors[i];
    const int64_t n = recordsOfRun(s, i);
    const int64_t first = std::min(s->capacity, n);
    c.buffer = area + i * s->capacity * len;
    c.current = c.buffer;
    c.inBuffer = first;
    c.onDisk = n - first;
    c.next = i * s->runLength * len;
    readRecords(s->runFile, c.buffer, first * len, c.next);
    c.next += first * len;
    c.exhausted = first == 0;
    if (!c.exhausted) s->heap[s->heapSize++] = int(i);
  }
  for (int i = s->heapSize / 2 - 1; i >= 0; --i) siftDown(s, i);
  return true;
}

// Ends the input: a single run stays in memory, several runs are merged from disk.
int endInput(Sort* s) {
  if (s->ended) return 1;
  s->ended = true;
  sortBuffer(s);
  if (s->runs > 0) {
    writeRun(s);
    if (prepareMerge(s)) return 1;
    s->failed = true;
    return 0;
  }
  s->runs = 1;
  return 1;
}

void finish(Sort* s) {
  fylo2::wfclose(s->runFile);
  fylo2::wfclose(s->mergeFile);
  delete[] s->cursors;
  delete[] s->heap;
  s->~Sort();
  std::free(s);
}

}  // namespace

Sort* open_sort(const SortDescriptor* descriptor) {
  if (!descriptor) fatal(112);
  void* block = nullptr;
  const int64_t wanted = kFieldBytes + std::min<int64_t>(
      largestWorkArea, kMostRecordsPerBuffer * (int64_t(descriptor->recordLength) + kSlotBytes));
  int size = int(std::max<int64_t>(kOriginalLargestAllocation, wanted));
  // Larger areas halve towards the original size, which is then tried downward as before.
  for (; size > kOriginalLargestAllocation; size = std::max(size / 2, kOriginalLargestAllocation)) {
    block = std::malloc(sizeof(Sort) + std::size_t(size - kFieldBytes));
    if (block) break;
  }
  for (; !block && size > kSmallestAllocation; size -= kAllocationStep) {
    block = std::malloc(sizeof(Sort) + std::size_t(size - kFieldBytes));
    if (block) break;
  }
  if (!block) fatal(112);
  Sort* s = new (block) Sort{};
  s->workSize = size - kFieldBytes;
  s->work = static_cast<unsigned char*>(block) + sizeof(Sort);
  s->recordLength = descriptor->recordLength;
  // A buffer must hold at least one record, or nothing could ever be sorted.
  s->perBuffer = s->recordLength ? int(std::min<int64_t>(s->workSize / (s->recordLength + kSlotBytes),
                                                         kMostRecordsPerBuffer))
                                 : 0;
  if (s->perBuffer == 0) {
    std::free(block);
    fatal(112);
  }
  for (int k = 0; k < kMaxKeys; ++k) s->keys[k].position = -1;
  for (int k = 0; k < kMaxKeys && descriptor->keys[k].position != 0; ++k) {
    const SortKey& key = descriptor->keys[k];
    s->keys[k] = Key{key.position - 1, key.length, key.order, key.type};
    s->keyCount = k + 1;
  }
  s->slots = reinterpret_cast<uint32_t*>(s->work);
  s->records = s->work + std::size_t(s->perBuffer) * kSlotBytes;
  return s;
}

int sort_record_in(Sort* sort, const void* record) {
  if (!record) return endInput(sort);
  if (sort->ended) return 0;
  if (sort->inBuffer == sort->perBuffer) {
    sortBuffer(sort);
    writeRun(sort);
  }
  const uint32_t slot = uint32_t(sort->inBuffer);
  std::memcpy(slotRecord(sort, slot), record, std::size_t(sort->recordLength));
  sort->slots[sort->inBuffer++] = slot;
  ++sort->added;
  return 1;
}

int sort_block_in(Sort* sort, uint16_t n) {
  if (n == 0) return endInput(sort);
  if (sort->ended) return 0;
  // Every block starts at the record area; more than a buffer's worth cannot have been written.
  const int count = std::min<int>(n, sort->perBuffer);
  for (int i = 0; i < count; ++i) sort->slots[i] = uint32_t(i);
  sort->inBuffer = count;
  sort->added += count;
  if (sort->inBuffer == sort->perBuffer) {
    sortBuffer(sort);
    writeRun(sort);
  }
  return 1;
}

void* sort_record_out(Sort* sort) {
  if (!sort) return nullptr;
  if (!sort->ended) endInput(sort);
  if (sort->failed || sort->handedOut >= sort->added) {
    finish(sort);
    return nullptr;
  }
  const int len = sort->recordLength;
  unsigned char* record;
  if (!sort->merging) {
    record = slotRecord(sort, sort->slots[sort->handedOut]);
  } else if (sort->streaming) {
    record = sort->work;
    readRecords(sort->runFile, record, len, sort->streamPosition);
    sort->streamPosition += len;
  } else {
    const int i = sort->heap[0];
    Cursor& c = sort->cursors[i];
    record = c.current;
    if (--c.inBuffer > 0) {
      c.current += len;
    } else if (c.onDisk > 0) {
      // The record handed out must outlive the refill: it moves to the front of the buffer and
      // the refill goes behind it.
      if (record != c.buffer) std::memmove(c.buffer, record, std::size_t(len));
      record = c.buffer;
      const int64_t n = std::min(sort->capacity - 1, c.onDisk);
      readRecords(sort->runFile, c.buffer + len, n * len, c.next);
      c.next += n * len;
      c.onDisk -= n;
      c.inBuffer = n;
      c.current = c.buffer + len;
    } else {
      c.exhausted = true;
      sort->heap[0] = sort->heap[--sort->heapSize];
    }
    if (sort->heapSize > 0) siftDown(sort, 0);
  }
  ++sort->handedOut;
  return record;
}

int16_t compare(Sort* sort, const void* const* a, const void* const* b) {
  return int16_t(compareRecords(sort, static_cast<const unsigned char*>(*a),
                                static_cast<const unsigned char*>(*b)));
}

void* get_sort_block_address(Sort* sort) { return sort->records; }

uint16_t get_sort_block_count(Sort* sort) { return uint16_t(sort->perBuffer); }

int32_t get_sorted_count(Sort* sort) { return sort->added; }

namespace testing {

void setLargestWorkArea(int64_t bytes) { largestWorkArea = bytes > 0 ? bytes : kLargestWorkArea; }

}  // namespace testing

}  // namespace ordna2
