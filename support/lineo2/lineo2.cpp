/*
 * Stores a series of fixed-length elements in a file and reads and writes them through a window of
 * cacheCount + 1 consecutive elements, kept in the same allocation as the Series header. element,
 * copy_element and replace_element serve an index from the window when it holds it. Otherwise a
 * dirty window is written back before the next window is loaded from that index. write_series,
 * search_series and sort_series write the window back and drop it, so the file alone holds the
 * elements. Failures end in a message and abort, except a failed allocation in delete_element and
 * a failed final write-back in sort_series, which return 0.
 */
#include "lineo2.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fundo2.h"
#include "lineo2_testing.h"

namespace lineo2 {

// Messages are looked up by these ids through fundo2::loadstat, and each fatal call below passes
// one of them.
NOLK_STRING_TABLE(strings, "lineo2",
                  {0, "Unable to allocate memory for sort of series"},
                  {16, "Unable to write sorted series"},
                  {32, "Element index %ld out of bounds in series %s function %s"},
                  {112, "Series cannot be sorted without write permission."},
                  {128, "Series cannot be sorted...memory write to disk failed."},
                  {144, "Series cannot be sorted...record length of series is wrong."},
                  {160, "Series open structure does not exist...series not opened."},
                  {176, "Series memory could not be allocated...series not opened."},
                  {192, "Series name and stream not specified...series not opened."},
                  {208, "Series stream could not be opened...series not opened."},
                  {224, "Both write permission and number of elements specified for a NORMAL_SERIES type...series not opened."},
                  {240, "Both write permission and file offset specified for a NORMAL_SERIES type ...series not opened."},
                  {256, "Number of elements specified for a DATA_THEN_SERIES type...series not opened."},
                  {272, "No file offset specified for a DATA_THEN_SERIES type...series not opened."},
                  {288, "Number of elements not specified for a SERIES_THEN_DATA type...series not opened."},
                  {304, "Offset specified for a SERIES_THEN_DATA type...series not opened."},
                  {320, "Number of elements not specified for a DATA_THEN_SERIES_THEN_DATA type...series not opened."},
                  {336, "Offset not specified for a DATA_THEN_SERIES_THEN_DATA type...series not opened."},
                  {352, "Series memory could not be allocated...series not created."},
                  {368, "Series stream could not be opened...series not created."},
                  {384, "Series memory could not be allocated...series not aliased."},
                  {400, "Warning...attempt to close a null series intercepted."},
                  {416, "Series memory write failed."},
                  {432, "Warning...write attempt for a non-writable series intercepted."},
                  {448, "Series write failed...out of disk space?"},
                  {464, "Series read failed."},
                  {480, "Warning...attempt to remove a null series intercepted."},
                  {496, "Warning...element replace attempt for a non-writable series intercepted."},
                  {512, "Series cannot be searched...memory write to disk failed."});

namespace {

// Counts file reads made for elements: one per window load and one per copy_element read that
// misses the window. testing::fileReads exposes it.
int64_t elementReads = 0;

[[noreturn]] void fatal(int id) {
  fundo2::w(1, fundo2::loadstat(&strings, id));
  std::abort();  // not reached: a fatal message does not return
}

[[noreturn]] void fatalText(const char* text) {
  fundo2::w(1, text);
  std::abort();
}

constexpr const char* kUnableToWrite = "Unable to write series.";

bool writable(const Series* s) { return s->flags & kWritable; }
bool dirty(const Series* s) { return s->flags & kDirty; }

// Aborts with message 32 for any index outside 0 to count - 1, naming the index, the file and the
// calling function. Every element accessor calls it first.
void checkIndex(Series* s, int i, const char* function) {
  if (i >= 0 && i < s->count) return;
  fundo2::wf(1, fundo2::loadstat(&strings, 32), long(i), fylo2::wfname(s->file), function);
  std::abort();
}

// File offset of element i, or -1 when it lies beyond what a file offset can reach.
int64_t position(const Series* s, int64_t i) {
  const int64_t p = int64_t(s->offset) + i * s->elementLength;
  // Example: offset 100, elementLength 30 and i 5 give 250. A negative result, or one past
  // INT32_MAX, becomes -1, and callers then skip the read or write.
  return p >= 0 && p <= INT32_MAX ? p : -1;
}

// The window starts at firstCached (-1 means empty) and spans cacheCount + 1 elements, so with
// cacheCount 4 and firstCached 10 it holds 10 to 14. The bound against count is left to
// checkIndex, which callers run first.
bool holds(const Series* s, int i) {
  if (s->firstCached < 0) return false;
  if (i == s->firstCached) return true;
  const int d = i - s->firstCached;
  return s->cacheCount != 0 && d >= 0 && d <= s->cacheCount;
}

// Address of element i inside the window. It is meaningful only when holds(s, i) is true.
unsigned char* slot(Series* s, int i) {
  return s->window + std::size_t(i - s->firstCached) * std::size_t(s->elementLength);
}

// Reads up to a window of elements starting at i with one read. Only a read of nothing fails; the
// slots past a short file are cleared rather than left with another window's bytes.
void load(Series* s, int i) {
  // Stops at the last element: with count 10, cacheCount 4 and i 8, only 2 elements are read.
  const int64_t n = std::min<int64_t>(int64_t(s->count) - i, int64_t(s->cacheCount) + 1);
  const int64_t bytes = n * s->elementLength;
  const int64_t p = position(s, i);
  ++elementReads;
  int32_t got = 0;
  if (p >= 0 && p + bytes <= INT32_MAX)
    got = fylo2::wfreads(s->file, s->window, int32_t(bytes), int32_t(p));
  if (got <= 0) {
    s->firstCached = -1;
    fatal(464);
  }
  // Zeroing from the bytes read up to windowSize keeps slots past a short read, or past count,
  // from holding an earlier window's elements.
  if (got < s->windowSize) std::memset(s->window + got, 0, std::size_t(s->windowSize - got));
  s->firstCached = i;
}

// Writes a dirty window back: the elements it holds that are still inside the count.
bool writeBack(Series* s) {
  // With nothing dirty or no window there is nothing to write, and the dirty flag is cleared
  // either way.
  if (!dirty(s) || s->firstCached < 0) {
    s->flags &= ~kDirty;
    return true;
  }
  // count may have shrunk since the load (delete_element), so only elements below count are
  // written. A window starting at or past count writes nothing but is still marked clean.
  const int64_t n = std::min<int64_t>(int64_t(s->count) - s->firstCached, int64_t(s->cacheCount) + 1);
  if (n > 0) {
    const int64_t bytes = n * s->elementLength;
    const int64_t p = position(s, s->firstCached);
    if (p < 0 || p + bytes > INT32_MAX) return false;
    if (fylo2::wfwrites(s->file, s->window, int32_t(bytes), int32_t(p)) != bytes) return false;
  }
  s->flags &= ~kDirty;
  return true;
}

void writeBackOrDie(Series* s, int id) {
  if (!writeBack(s)) fatal(id);
}

// The window lives in the same calloc block right after the header, so one free releases both and
// every other field starts at zero. A negative cacheCount is taken as 0, and a block that would
// pass INT32_MAX aborts with the given message.
Series* allocate(int elementLength, int cacheCount, int failure) {
  cacheCount = std::max(cacheCount, 0);
  const int64_t windowSize = int64_t(elementLength) * (int64_t(cacheCount) + 1);
  if (windowSize > INT32_MAX - int64_t(sizeof(Series))) fatal(failure);
  void* block = std::calloc(1, sizeof(Series) + std::size_t(windowSize));
  if (!block) fatal(failure);
  Series* s = static_cast<Series*>(block);
  s->elementLength = elementLength;
  s->cacheCount = cacheCount;
  s->windowSize = int(windowSize);
  s->firstCached = -1;
  s->window = reinterpret_cast<unsigned char*>(s + 1);
  return s;
}

// The key against an element read as text, ignoring letter case; the element ends at its
// terminator or at its length, whichever comes first.
int compareKey(const char* key, const unsigned char* e, int length) {
  // strnlen stops at the element's length, so an element that fills its length with no terminator
  // is compared as exactly that many bytes.
  const char* text = reinterpret_cast<const char*>(e);
  return fundo2::compareIgnoringCase(key, std::string_view(text, strnlen(text, std::size_t(std::max(length, 0)))));
}

}  // namespace

namespace testing {
int64_t fileReads() { return elementReads; }
void resetFileReads() { elementReads = 0; }
}  // namespace testing

// Message 160 covers a missing descriptor and any length outside 1 to kMaxElementLength. A named
// file is opened and later closed by the series. A given stream is marked kCallerFile and is left
// open by close_series and remove_series.
Series* open_series(const SeriesOpen* d) {
  if (!d || d->elementLength == 0) fatal(160);
  if (d->elementLength < 0 || d->elementLength > kMaxElementLength) fatal(160);
  Series* s = allocate(d->elementLength, d->cacheCount, 176);
  if (d->name) {
    s->file = fylo2::wfopenb(d->name, (d->writable & 1) ? "w" : "r", 0);
    if (!s->file) {
      std::free(s);
      fatal(208);
    }
  } else {
    if (!d->stream) {
      std::free(s);
      fatal(192);
    }
    s->file = d->stream;
    s->flags |= kCallerFile;
  }
  if (d->writable & 1) s->flags |= kWritable;
  s->offset = d->offset;
  if (d->count) {
    s->count = d->count;
    s->flags |= kCountGiven;
  } else {
    // Without a given count, the count is the whole elements between offset and the end of the
    // file. For example, 1000 bytes with offset 100 and length 30 gives 30, and a partial last
    // element is left out.
    const int64_t bytes = int64_t(fylo2::wfilelength(s->file)) - d->offset;
    s->count = bytes > 0 ? int(bytes / d->elementLength) : 0;
  }
  const bool given = s->flags & kCountGiven;
  const bool rw = s->flags & kWritable;
  int broken = -1;
  // Each type's rule on count, offset and write permission is checked after opening, so a failure
  // closes an owned file and frees the block before aborting.
  switch (d->type) {
    case NORMAL_SERIES:
      if (rw && given) broken = 224;
      else if (rw && d->offset != 0) broken = 240;
      break;
    case DATA_THEN_SERIES:
      if (given) broken = 256;
      else if (d->offset == 0) broken = 272;
      break;
    case SERIES_THEN_DATA:
      if (!given) broken = 288;
      else if (d->offset != 0) broken = 304;
      break;
    case DATA_THEN_SERIES_THEN_DATA:
      if (!given) broken = 320;
      else if (d->offset == 0) broken = 336;
      break;
    default:
      break;
  }
  if (broken >= 0) {
    if (!(s->flags & kCallerFile)) fylo2::wfclose(s->file);
    std::free(s);
    fatal(broken);
  }
  return s;
}

Series* create_series(const char* name, int elementLength, int cacheCount) {
  if (elementLength < 1 || elementLength > kMaxElementLength) fatal(352);
  Series* s = allocate(elementLength, cacheCount, 352);
  s->file = fylo2::wfopenb(name, "w+", 0);
  if (!s->file) {
    std::free(s);
    fatal(368);
  }
  // Replaces the flags wholesale: a created series is writable, owns its file and starts with
  // count 0.
  s->flags = kWritable;
  return s;
}

Series* create_data_then_series(const char* name, int, int elementLength, int cacheCount,
                                int dataLength) {
  Series* s = create_series(name, elementLength, cacheCount);
  // The dataLength zero bytes are written first, and offset then puts element 0 at byte
  // dataLength.
  if (dataLength > 0) {
    void* zeros = std::calloc(std::size_t(dataLength), 1);
    if (!zeros) fatal(352);
    const int32_t written = fylo2::wfwrites(s->file, zeros, dataLength, -1);
    std::free(zeros);
    if (written != dataLength) fatal(448);
    s->offset = dataLength;
  }
  return s;
}

// The alias copies the header and the window contents into its own block and repoints window
// there. It shares the file, and aliasSource marks it as not owning the file, so closing or
// removing the alias leaves the file open. From then on the two windows are separate copies.
Series* alias_series(Series* series) {
  const std::size_t size = sizeof(Series) + std::size_t(series->windowSize);
  Series* a = static_cast<Series*>(std::malloc(size));
  if (!a) fatal(384);
  std::memcpy(a, series, size);
  a->window = reinterpret_cast<unsigned char*>(a + 1);
  a->aliasSource = series;
  return a;
}

void close_series(Series* series) {
  if (!series) fatal(400);
  // A dirty window is written back before the file is closed, and a failure aborts with 416.
  writeBackOrDie(series, 416);
  if (!series->aliasSource && !(series->flags & kCallerFile)) fylo2::wfclose(series->file);
  std::free(series);
}

void remove_series(Series* series) {
  if (!series) fatal(480);
  if (!series->aliasSource && !(series->flags & kCallerFile)) {
    // The name is copied into a string before the close, so it no longer depends on the handle.
    const std::string name = fylo2::wfname(series->file);
    fylo2::wfclose(series->file);
    // Removed by its exact name whatever its extension (a temporary file is already gone).
    fylo2::wfremove(name.c_str());
  }
  std::free(series);
}

// The returned pointer points into the window and holds only until a call loads another window or
// drops it. After a miss the window starts at i, so the element is its first slot.
void* element(Series* series, int i) {
  checkIndex(series, i, "element");
  if (holds(series, i)) return slot(series, i);
  writeBackOrDie(series, 416);
  load(series, i);
  return series->window;
}

void* copy_element(Series* series, int i, void* destination) {
  checkIndex(series, i, "copy_element");
  const int len = series->elementLength;
  if (holds(series, i)) {
    std::memcpy(destination, slot(series, i), std::size_t(len));
    return destination;
  }
  // On a miss the element is read straight into destination and the window is untouched. The file
  // is current for i here, since a dirty window does not hold i.
  const int64_t p = position(series, i);
  ++elementReads;
  int32_t got = 0;
  if (p >= 0 && p + len <= INT32_MAX) got = fylo2::wfreads(series->file, destination, len, int32_t(p));
  if (got <= 0) fatal(464);
  if (got < len) std::memset(static_cast<unsigned char*>(destination) + got, 0, std::size_t(len - got));
  return destination;
}

int replace_element(Series* series, const void* data, int i) {
  if (!writable(series)) fatal(496);
  checkIndex(series, i, "replace_element");
  const std::size_t len = std::size_t(series->elementLength);
  if (holds(series, i)) {
    // memmove, because data may itself be a slot of the same window.
    std::memmove(slot(series, i), data, len);
  } else {
    // The data may lie in the window that the load is about to overwrite.
    const unsigned char* d = static_cast<const unsigned char*>(data);
    const bool inWindow = d >= series->window && d < series->window + series->windowSize;
    unsigned char* copy = nullptr;
    if (inWindow) {
      copy = static_cast<unsigned char*>(std::malloc(len));
      if (!copy) fatal(416);
      std::memcpy(copy, d, len);
      d = copy;
    }
    writeBackOrDie(series, 416);
    load(series, i);
    std::memcpy(series->window, d, len);
    std::free(copy);
  }
  // The change stays in the window until a write-back: a later miss, close_series, write_series,
  // search_series or sort_series.
  series->flags |= kDirty;
  return 1;
}

int delete_element(Series* series, int i) {
  checkIndex(series, i, "delete_element");
  if (!writable(series)) fatal(432);
  if (series->count == 1) {
    series->count = 0;
    return 1;
  }
  void* item = std::malloc(std::size_t(series->elementLength));
  if (!item) return 0;
  // Each later element moves down one place through the window. With count 5 and i 1, elements 2,
  // 3 and 4 go to 1, 2 and 3, and count becomes 4. The old last element's bytes stay in the file
  // beyond count.
  for (int j = i + 1; j < series->count; ++j) {
    copy_element(series, j, item);
    replace_element(series, item, j - 1);
  }
  std::free(item);
  --series->count;
  return 1;
}

// Writes the element at its index (the end of the elements when i < 0), not at the end of the
// file: after a deletion, or with a data block behind the elements, the end of the file is not
// where the element belongs.
int write_series(Series* series, const void* data, int i) {
  if (!writable(series)) fatal(432);
  // The window is written back first and dropped at the end, because this write goes straight to
  // the file, and a window held across it would later overwrite it or serve stale bytes.
  if (!writeBack(series)) fatalText(kUnableToWrite);
  const int64_t index = i < 0 ? int64_t(series->count) : int64_t(i);
  const int64_t p = position(series, index);
  // index + 1 must fit in an int because it can become count.
  if (index + 1 > INT_MAX || p < 0 || p + series->elementLength > INT32_MAX) fatalText(kUnableToWrite);
  if (fylo2::wfwrites(series->file, data, series->elementLength, int32_t(p)) != series->elementLength)
    fatal(448);
  // Appending grows count by one. Writing past the end sets count to i + 1, so any gap elements
  // are whatever the file holds there.
  if (i < 0)
    ++series->count;
  else if (series->count < i + 1)
    series->count = i + 1;
  series->firstCached = -1;
  return 1;
}

// Raw access at a file position, outside the elements. A length of 0 returns 1 with no I/O, and a
// read of nothing aborts.
int read_data(Series* series, void* buffer, uint16_t length, int32_t position) {
  if (length == 0) return 1;
  if (fylo2::wfreads(series->file, buffer, length, position) <= 0) fatal(464);
  return 1;
}

int write_data(Series* series, const void* buffer, uint16_t length, int32_t position) {
  if (length == 0) return 1;
  if (fylo2::wfwrites(series->file, buffer, length, position) <= 0) fatal(448);
  return 1;
}

// Binary search that expects the elements in ascending order under the same case-ignoring text
// comparison. It returns the index of a match (any one of several duplicates) or -1. The window is
// written back and dropped first, and a null key is searched as an empty string.
int search_series(Series* series, const char* key) {
  writeBackOrDie(series, 512);
  series->firstCached = -1;
  if (!key) key = "";
  int low = 0, n = series->count;
  while (n > 0) {
    const int half = n / 2;
    const auto* e = static_cast<const unsigned char*>(element(series, low + half));
    const int r = compareKey(key, e, series->elementLength);
    if (r == 0) return low + half;
    // The key sorts before the middle element, so the lower half is kept.
    if (r < 0) {
      n = half;
    } else {
      low += half + 1;
      n -= half + 1;
    }
  }
  return -1;
}

int sort_series(Series* series, const ordna2::SortDescriptor* descriptor) {
  if (!writable(series)) fatal(112);
  writeBackOrDie(series, 128);
  // Without a descriptor, the whole element is one key, from position 1 for elementLength bytes. A
  // given descriptor must have the series' element length.
  ordna2::SortDescriptor whole{};
  if (descriptor) {
    if (descriptor->recordLength != series->elementLength) fatal(144);
  } else {
    whole.recordLength = uint16_t(series->elementLength);
    whole.keys[0] = ordna2::SortKey{1, uint16_t(series->elementLength), 'a', 's'};
    descriptor = &whole;
  }
  // Tried and freed at once, so a shortage of one element's worth of memory aborts with message 0
  // before the sort opens.
  void* probe = std::malloc(std::size_t(series->elementLength) + 1);
  if (!probe) fatal(0);
  std::free(probe);
  ordna2::Sort* sort = ordna2::open_sort(descriptor);
  if (!sort) fatal(0);
  bool fed = true;
  // Every element is fed in index order, and the nullptr call after them ends the input.
  for (int i = 0; i < series->count && fed; ++i) fed = ordna2::sort_record_in(sort, element(series, i));
  if (fed) fed = ordna2::sort_record_in(sort, nullptr);
  if (!fed) {
    ordna2::sort_record_out(sort);  // a failed sort hands out nothing and is freed
    fatal(16);
  }
  // The sorted records replace the elements in place through the window, so the last window may
  // still be dirty when the loop ends. The write-back below saves it and returns 0 instead of
  // aborting when that fails.
  for (int i = 0; i < series->count; ++i) {
    const void* record = ordna2::sort_record_out(sort);
    if (!record) fatal(16);
    replace_element(series, record, i);
  }
  // The call that finds no further record frees the sort and removes its work files.
  while (ordna2::sort_record_out(sort)) {
  }
  if (!writeBack(series)) return 0;
  series->firstCached = -1;
  return 1;
}

}  // namespace lineo2
