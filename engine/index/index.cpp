// Value index files: stored entry and page forms of both set versions, the page cache, opening,
// creating and closing the index files of a set.
#include "index/index.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine.h"
#include "prompt.h"

namespace nolk {

// ---------------------------------------------------------------------------------------------
// Entries

int32_t Entry::longValue() const { return get32(value); }

// Rebuilds the double from the first 8 value bytes, least significant first, so the stored byte
// order is the same on any host; setDouble writes that same order back.
double Entry::doubleValue() const {
  uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) bits |= uint64_t(value[k]) << (8 * k);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The whole 16-byte value is cleared first, so the 12 bytes after the long are zero rather than
// left over from an earlier value.
void Entry::setLong(int32_t v) {
  std::memset(value, 0, sizeof value);
  put32(value, v);
}

// Uses the same byte order as doubleValue: the least significant byte goes first, and bytes 8 to
// 15 are zeroed.
void Entry::setDouble(double v) {
  std::memset(value, 0, sizeof value);
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int k = 0; k < 8; ++k) value[k] = uint8_t(bits >> (8 * k));
}

// At most 15 characters are copied into a cleared 16-byte value, so the text always keeps a zero
// at its end. A null text leaves every byte zero.
void Entry::setText(const char* text) {
  std::memset(value, 0, sizeof value);
  if (text) std::strncpy(reinterpret_cast<char*>(value), text, 15);
}

// A version-2 entry is a fixed 40-byte record: two 16-bit numbers, four single bytes, 32-bit
// count, location and child at 8, 12 and 16, 4 reserved bytes, and the value at 24.
void decodeV2(const uint8_t* p, Entry& e) {
  e.indexNumber = get16(p);
  e.itemNumber = get16(p + 2);
  e.typed = p[4];
  e.type = p[5];
  e.subscript = p[6];
  e.flags = p[7];
  e.count = get32(p + 8);
  e.location = get32(p + 12);
  e.child = get32(p + 16);
  std::memcpy(e.reserved, p + 20, 4);
  std::memcpy(e.value, p + 24, 16);
}

// This is the exact inverse of decodeV2. The two must keep the same offsets, since pages written
// by encodePageV2 are read back through decodeV2.
void encodeV2(const Entry& e, uint8_t* p) {
  put16(p, e.indexNumber);
  put16(p + 2, e.itemNumber);
  p[4] = e.typed;
  p[5] = e.type;
  p[6] = e.subscript;
  p[7] = e.flags;
  put32(p + 8, e.count);
  put32(p + 12, e.location);
  put32(p + 16, e.child);
  std::memcpy(p + 20, e.reserved, 4);
  std::memcpy(p + 24, e.value, 16);
}

namespace {

// The .IDF form carries an extra typed byte before the type, so its fixed head is 19 bytes against
// 15 for the other form.
int valueOffsetV1(IndexKind kind) { return kind == IndexKind::Idf ? 19 : 15; }
int typeOffsetV1(IndexKind kind) { return kind == IndexKind::Idf ? 5 : 4; }

}  // namespace

// An entry is its head plus 4 bytes for a long, 8 for a real, or the text through its zero. For
// example, an .IDR text "AB" takes 15 + 3 = 18 bytes. Returns -1 when room cannot hold the entry
// or the type is above 3.
int entryLengthV1(IndexKind kind, const uint8_t* p, int room) {
  const int head = valueOffsetV1(kind);
  // Even a text needs its terminating byte after the head.
  if (room < head + 1) return -1;
  uint8_t type = p[typeOffsetV1(kind)];
  if (type == 2) return room >= head + 4 ? head + 4 : -1;
  if (type == 3) return room >= head + 8 ? head + 8 : -1;
  if (type > 3) return -1;
  const void* end = std::memchr(p + head, 0, size_t(room - head));
  if (!end) return -1;
  return int(static_cast<const uint8_t*>(end) - p) + 1;
}

void decodeV1(IndexKind kind, const uint8_t* p, Entry& e) {
  e = Entry{};
  e.indexNumber = get16(p);
  e.itemNumber = get16(p + 2);
  if (kind == IndexKind::Idf) {
    e.typed = p[4];
    e.type = p[5];
    e.subscript = p[6];
    e.count = get32(p + 7);
    e.location = get32(p + 11);
    e.child = get32(p + 15);
  } else {
    e.type = p[4];
    e.subscript = p[5];
    e.flags = p[6];
    // An .IDR entry has one 32-bit field that serves as both count and location.
    e.count = e.location = get32(p + 7);
    e.child = get32(p + 11);
  }
  const uint8_t* v = p + valueOffsetV1(kind);
  // Types 0 and 1 are read as text, capped at 15 characters; the cleared value supplies the final
  // zero.
  if (e.type == 2)
    std::memcpy(e.value, v, 4);
  else if (e.type == 3)
    std::memcpy(e.value, v, 8);
  else
    std::strncpy(reinterpret_cast<char*>(e.value), reinterpret_cast<const char*>(v), 15);
}

// Any type other than 2 or 3 is shown as text, cut at its first zero or after 15 characters.
std::string displayValue(uint8_t type, const uint8_t* value) {
  // Every index walk step shows its entry's value: longs and texts are written directly, only
  // reals go through the formatter.
  if (type == 2) {
    // A 32-bit long takes at most 11 characters, so the 16-byte buffer always suffices.
    char text[16];
    return std::string(text, std::to_chars(text, text + sizeof text, get32(value)).ptr);
  }
  if (type == 3) {
    char text[64];
    Entry e;
    std::memcpy(e.value, value, 8);
    fundo2::formatReal(text, sizeof text, "%15.15g", e.doubleValue());
    return text;
  }
  const char* text = reinterpret_cast<const char*>(value);
  return std::string(text, strnlen(text, 15));
}

// out is cleared first so unused bytes are zero. Flags are passed on only for non-.IDF files,
// whose entries carry them.
void toIndexEntry(const Entry& e, IndexKind kind, NolkIndexEntry& out) {
  out = NolkIndexEntry{};
  out.indexNumber = e.indexNumber;
  out.itemNumber = e.itemNumber;
  out.type = e.type;
  out.subscript = e.subscript;
  out.flags = kind == IndexKind::Idf ? 0 : e.flags;
  out.count = e.count;
  out.location = e.location;
  out.child = e.child;
  // The value as text, kept to 15 characters.
  const std::string shown = displayValue(e.type, e.value);
  // The min with the array size leaves room for the terminator written below.
  const size_t n = std::min(strnlen(shown.c_str(), 15), sizeof out.value - 1);
  std::memcpy(out.value, shown.data(), n);
  out.value[n] = 0;
}

// ---------------------------------------------------------------------------------------------
// Pages

void indexError(IndexFile& index, int code, int32_t offset) {
  // Failures are counted per file and reported with the code and the offset. readPage uses code 1
  // for a short or failed read and code 2 for a page that fails its checks.
  ++index.errors;
  fundo2::wf(0, fundo2::loadstat(module(), 1120), short(code), "index", long(offset));
}

// A writable file grows as pages are appended, so its length is asked of the file each time. A
// read-only file uses the length taken at open, unless that length is negative.
int64_t fileLength(const IndexFile& index) {
  return index.writable || index.length < 0 ? fylo2::wfilelength(index.file) : index.length;
}

namespace {

// A child offset must name a whole page of the file other than the root.
bool childFits(const IndexFile& index, int32_t child, int64_t fileLength) {
  // -1 is the no-child mark. Version-1 files also keep a root block after the first page, so their
  // first child page starts later.
  if (child == -1) return true;
  int64_t first = index.v1() ? kPageSizeV1 + kRootBlockV1 : kPageSizeV2;
  return child >= first && int64_t(child) + index.pageSize() <= fileLength;
}

// Decodes a stored page after checking it. `stored` holds a whole page.
bool decodePage(IndexFile& index, const uint8_t* stored, int32_t offset, Page& page,
                int64_t fileLength) {
  page.entries.clear();
  page.offset = offset;
  std::memcpy(page.header, stored, sizeof page.header);
  // Every page begins with its own offset, so a page read from a wrong offset fails here.
  if (get32(stored) != offset) return false;
  if (!index.v1()) {
    // Version-2 header: entry count at 4, leftmost child at 8, then entries from byte 16 in
    // 40-byte steps.
    int32_t count = get32(stored + 4);
    page.leftmost = get32(stored + 8);
    if (count < 0 || count > kMaxEntriesV2 || !childFits(index, page.leftmost, fileLength))
      return false;
    page.entries.resize(size_t(count));
    for (int k = 0; k < count; ++k) {
      decodeV2(stored + 16 + 40 * k, page.entries[size_t(k)]);
      if (!childFits(index, page.entries[size_t(k)].child, fileLength)) return false;
    }
    return true;
  }
  // Version-1 header: the used bytes of the entry area at 4, the leftmost child at 6, then packed
  // entries of varying length from byte 18.
  int used = get16(stored + 4);
  page.leftmost = get32(stored + 6);
  if (used < 0 || used > kEntryAreaV1 || !childFits(index, page.leftmost, fileLength))
    return false;
  const uint8_t* area = stored + 18;
  for (int position = 0; position < used;) {
    // The type byte itself must lie within the used bytes.
    if (used - position <= typeOffsetV1(index.kind)) return false;
    uint8_t type = area[position + typeOffsetV1(index.kind)];
    if (type > 3) {
      // An entry of an unknown type ends the page there.
      if (index.kind == IndexKind::Idf)
        fundo2::wf(0, fundo2::loadstat(module(), 832), short(type));
      break;
    }
    int length = entryLengthV1(index.kind, area + position, used - position);
    // An entry that overruns the used area rejects the whole page, unlike an unknown type, which
    // only cuts the page short.
    if (length < 0) return false;
    Entry e;
    decodeV1(index.kind, area + position, e);
    if (!childFits(index, e.child, fileLength)) return false;
    page.entries.push_back(e);
    position += length;
  }
  return true;
}

bool readPage(IndexFile& index, int32_t offset, Page& page) {
  const int size = index.pageSize();
  // The buffer is sized for the larger page form, so either version fits.
  uint8_t stored[kPageSizeV2 > kPageSizeV1 ? kPageSizeV2 : kPageSizeV1];
  int64_t length = fileLength(index);
  if (offset < 0 || int64_t(offset) + size > length ||
      fylo2::wfreads(index.file, stored, size, offset) != size) {
    indexError(index, 1, offset);
    return false;
  }
  if (!decodePage(index, stored, offset, page, length)) {
    indexError(index, 2, offset);
    return false;
  }
  // Every page that enters the cache gets its search aids set from the entries just read.
  classifyPage(page, index.kind);
  return true;
}

// Unused entry slots are written as zeros. The first 16 header bytes are copied, then offset,
// count and leftmost overwrite bytes 0 to 11.
void encodePageV2(const Page& page, uint8_t* stored) {
  std::memset(stored, 0, kPageSizeV2);
  std::memcpy(stored, page.header, 16);
  put32(stored, page.offset);
  put32(stored + 4, int32_t(page.entries.size()));
  put32(stored + 8, page.leftmost);
  for (size_t k = 0; k < page.entries.size(); ++k) encodeV2(page.entries[k], stored + 16 + 40 * k);
}

}  // namespace

// A skipped version-1 write returns true, so callers treat it as done.
bool writePage(IndexFile& index, const Page& page) {
  // Version-1 files are read only: nothing ever changes their pages.
  if (index.v1()) return true;
  uint8_t stored[kPageSizeV2];
  encodePageV2(page, stored);
  if (fylo2::wfwrites(index.file, stored, kPageSizeV2, page.offset) != kPageSizeV2) {
    fundo2::w(0, "Unable to write to the index file.");
    return false;
  }
  return true;
}

// At least one slot is kept, since fetchPage picks its victim modulo the slot count.
void PageCache::reset(int count) {
  slots.assign(size_t(count > 0 ? count : 1), Slot{});
  last = 0;
}

// Gives back to the shared budget what this cache took for slots beyond its asked-for count.
PageCache::~PageCache() {
  if (budget) budget->used -= taken;
}

// A page counts as ordered only when all types are at most 3, no real is NaN, and keys never
// decrease. Otherwise both flags stay false and there are no key blocks.
void classifyPage(Page& page, IndexKind kind) {
  page.ordered = page.longKeyed = false;
  page.keyBlocks.clear();
  const std::vector<Entry>& e = page.entries;
  for (size_t k = 0; k < e.size(); ++k) {
    if (e[k].type > 3 || (e[k].type == 3 && std::isnan(e[k].doubleValue()))) return;
    if (k > 0 && compareKeys(e[k - 1], e[k], kind) > 0) return;
  }
  page.ordered = true;
  // Version-1 pages may hold more entries than the fences cover: they keep the binary search.
  constexpr size_t kBlock = Page::kKeyBlock;
  if (e.empty() || e.size() > kBlock * (Page::kFences + 1) || e[0].type != 2) return;
  const uint64_t head = headOf(e[0], kind);
  for (const Entry& x : e)
    if (headOf(x, kind) != head) return;
  // Each block holds kKeyBlock keys followed by kKeyBlock children. With a block size of 8, entry
  // 11 goes to key slot 19 and child slot 27.
  const size_t blocks = (e.size() + kBlock - 1) / kBlock;
  page.keyBlocks.assign(blocks * 2 * kBlock, 0);
  for (size_t k = 0; k < e.size(); ++k) {
    int32_t* block = page.keyBlocks.data() + k / kBlock * 2 * kBlock;
    block[k % kBlock] = e[k].longValue();
    block[kBlock + k % kBlock] = e[k].child;
  }
  // Fence b-1 is the first key of block b, so a search can choose a block before scanning it.
  for (size_t b = 1; b < blocks; ++b) page.fences[b - 1] = e[b * kBlock].longValue();
  page.keysHead = head;
  page.longKeyed = true;
}

namespace {

// What a slot beyond the asked-for count takes from the budget: the page as decoded.
int64_t slotBytes(const IndexFile& index) {
  // Counts the slot itself, the largest entry vector a page could hold (version 1 at one entry per
  // 16 area bytes), and full key blocks.
  return int64_t(sizeof(PageCache::Slot)) +
         int64_t(index.v1() ? kEntryAreaV1 / 16 : kMaxEntriesV2) * int64_t(sizeof(Entry)) +
         int64_t(2 * Page::kKeyBlock * (Page::kFences + 1) * sizeof(int32_t));  // its key blocks
}

// The number of a page at a whole page step from the first page; -1 for any other offset.
int64_t pageNumber(const IndexFile& index, int32_t offset) {
  // For version 2, first is one page size, so the offset 3 × pageSize is page number 2.
  const int32_t first = index.v1() ? kPageSizeV1 + kRootBlockV1 : kPageSizeV2;
  if (offset < first || (offset - first) % index.pageSize() != 0) return -1;
  return (offset - first) / index.pageSize();
}

// The slot that holds the page at `offset`, -1 when none does.
int slotOf(const IndexFile& index, int32_t offset) {
  if (int64_t n = pageNumber(index, offset); n >= 0)
    return size_t(n) < index.slotOf.size() ? index.slotOf[size_t(n)] : -1;
  auto at = index.slotOfOffset.find(offset);
  return at == index.slotOfOffset.end() ? -1 : at->second;
}

// The vector grows half again beyond the page to limit resizes. Clearing a page past its end needs
// no growth.
void setSlotOf(IndexFile& index, int32_t offset, int slot) {
  if (int64_t n = pageNumber(index, offset); n >= 0) {
    if (size_t(n) >= index.slotOf.size()) {
      if (slot < 0) return;
      index.slotOf.resize(size_t(n) + 1 + size_t(n) / 2, -1);
    }
    index.slotOf[size_t(n)] = slot;
  } else if (slot < 0) {
    index.slotOfOffset.erase(offset);
  } else {
    index.slotOfOffset[offset] = slot;
  }
}

// Frees slot k of its page, forgetting where the page was.
void release(PageCache::Slot& s, int k) {
  // The mapping is cleared only while it still points at this slot.
  if (s.file && slotOf(*s.file, s.page.offset) == k) setSlotOf(*s.file, s.page.offset, -1);
  s.file = nullptr;
}

}  // namespace

// The root lives in the IndexFile at offset 0 and never enters the cache. On a miss, slots are
// taken in turn after the last one used.
Page* fetchPage(IndexFile& index, int32_t offset) {
  if (offset == 0) return &index.root;
  PageCache& cache = *index.cache;
  if (int at = slotOf(index, offset); at >= 0) {
    cache.last = at;
    return &cache.slots[size_t(at)].page;
  }
  const int n = int(cache.slots.size());
  int victim = (cache.last + 1) % n;
  // The next slot in turn when it is free, else a new slot while the budget lasts.
  if (cache.slots[size_t(victim)].file && cache.budget &&
      cache.budget->used + slotBytes(index) <= cache.budget->limit) {
    cache.slots.emplace_back();
    cache.budget->used += slotBytes(index);
    cache.taken += slotBytes(index);
    victim = n;
  }
  PageCache::Slot& s = cache.slots[size_t(victim)];
  // A changed page from a writable file is written back before its slot is reused.
  if (s.dirty && s.writable && s.file) writePage(*s.file, s.page);
  release(s, victim);
  s.dirty = false;
  s.writable = index.writable;
  s.file = &index;
  cache.last = victim;
  // A failed read leaves the slot empty and unmapped, so a later fetch tries the read again.
  if (!readPage(index, offset, s.page)) {
    s.page = Page{};
    s.file = nullptr;
    return nullptr;
  }
  setSlotOf(index, offset, victim);
  return &s.page;
}

// Only a cached page can be marked. The root is written by closeIndex.
void markDirty(IndexFile& index, int32_t offset) {
  if (offset == 0) return;
  if (int at = slotOf(index, offset); at >= 0) index.cache->slots[size_t(at)].dirty = true;
}

Page* pageAt(IndexFile& index, int depth) { return fetchPage(index, index.path[size_t(depth)].offset); }

// Takes the head of the free list, whose first 4 bytes name the next free page (-1 if unreadable).
// With an empty list, the file end becomes the new page's offset.
int32_t allocatePage(IndexFile& index) {
  if (index.freeHead != -1) {
    int32_t page = index.freeHead;
    uint8_t next[4];
    index.freeHead = readAt(index.file, page, next, 4) ? get32(next) : -1;
    return page;
  }
  return fylo2::wfilelength(index.file);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

namespace {

bool openFile(IndexFile& index, PageCache& cache, const char* path, IndexKind kind, bool writable) {
  index = IndexFile{};
  index.kind = kind;
  index.writable = writable;
  index.cache = &cache;
  index.name = path;
  // When the path fails, a resolved existing name is tried only for the access check; the open
  // still uses path.
  if (::access(path, writable ? R_OK | W_OK : R_OK) != 0) {
    char resolved[fylo2::kPathMax];
    if (!fylo2::resolveExisting(path, resolved, sizeof resolved) ||
        ::access(resolved, writable ? R_OK | W_OK : R_OK) != 0)
      return false;
  }
  index.file = writable ? fylo2::wfopenb(path, "w", 0) : fylo2::wfopen(path, "r");
  if (index.file && !writable) index.length = fylo2::wfilelength(index.file);
  return index.file != nullptr;
}

// The height of a tree: the length of its leftmost path.
int leftmostHeight(IndexFile& index) {
  // Counts the root as level one and follows leftmost children until -1, an unreadable page or
  // levels().
  int height = 1;
  int32_t child = index.root.leftmost;
  while (child != -1 && height < index.levels()) {
    Page* p = fetchPage(index, child);
    if (!p) break;
    child = p->leftmost;
    ++height;
  }
  return height;
}

}  // namespace

// Opens the file, reads the root at 0, and for version 1 reads the root block that heads the free
// list. It then measures the height and starts a walk. Any failure closes the file.
bool openIndex(IndexFile& index, PageCache& cache, const char* path, IndexKind kind,
               bool writable) {
  if (!openFile(index, cache, path, kind, writable)) {
    index.file = nullptr;
    return false;
  }
  index.freeHead = -1;
  if (!readPage(index, 0, index.root)) {
    closeIndex(index);
    return false;
  }
  if (index.v1()) {
    if (!readAt(index.file, kPageSizeV1, index.rootBlock, kRootBlockV1)) {
      indexError(index, 1, kPageSizeV1);
      closeIndex(index);
      return false;
    }
    index.freeHead = get32(index.rootBlock);
    // A free-list head that names no valid page is dropped, so allocatePage never follows it.
    if (!childFits(index, index.freeHead, fileLength(index))) index.freeHead = -1;
  }
  index.height = leftmostHeight(index);
  walkFirst(index);
  return true;
}

bool createIndex(IndexFile& index, PageCache& cache, const char* path) {
  index = IndexFile{};
  index.kind = IndexKind::V2;
  index.cache = &cache;
  index.name = path;
  index.writable = true;
  index.file = fylo2::wfopenb(path, "w+", 0);
  index.height = 1;
  index.freeHead = -1;
  index.root = Page{};
  index.root.offset = 0;
  index.root.leftmost = -1;
  // The empty root is written at once, so offset 0 holds a page.
  if (!writePage(index, index.root)) {
    closeIndex(index);
    return false;
  }
  walkFirst(index);
  return true;
}

// Writes the root and this file's dirty cached pages, then empties their slots for other files.
void closeIndex(IndexFile& index) {
  if (!index.file) return;
  if (index.writable) writePage(index, index.root);
  if (index.cache) {
    for (PageCache::Slot& s : index.cache->slots) {
      if (s.file != &index) continue;
      if (s.dirty && s.writable) writePage(index, s.page);
      s.dirty = false;
      s.file = nullptr;
      s.page = Page{};
    }
  }
  index.slotOf.clear();
  index.slotOfOffset.clear();
  fylo2::wfclose(index.file);
  index.file = nullptr;
}

}  // namespace nolk
