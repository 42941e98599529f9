// Inside the engine: record maps (one bit per record of a dat, split into pages), the map files
// that hold them with their page caches, the descriptor of a map, cursors and the operations that
// combine maps. Both set versions share the code; they differ in page geometry and page form.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine.h"
#include "kompak2.h"

namespace nolk {

// Page geometry. In memory a version-2 page is its stored 4096 bytes; a version-1 page is the
// 6148-byte form that writable files hold (read-only files store 6144 bytes, unpacked on reading).
constexpr int32_t kPageRecords2 = 32576, kPageRecords1 = 48608;
constexpr int32_t kPageBytes2 = 4096, kPageBytes1 = 6148, kStoredPageBytes1 = 6144;
constexpr int kPageWords = kPageBytes1 / 4;  // room for either form
// Pages of one map read together from the set's own map file.
constexpr int32_t kRunPages = 16;

inline int32_t pageRecords(bool v1) { return v1 ? kPageRecords1 : kPageRecords2; }

// One page in memory, read and written field by field in its version's form. Record bit b is bit
// b mod 32 of the little-endian 32-bit word b / 32 of the bits, in both versions.
struct PageRef {
  uint32_t* words;  // the whole page
  bool v1;

  uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(words); }
  uint32_t* bits() const { return words + (v1 ? 4 : 6); }
  int32_t records() const { return pageRecords(v1); }
  // The stored highest valid bit, kept inside the page's geometry (-1: no valid bit).
  int32_t highest() const;
  void setHighest(int32_t b) const;
  int32_t firstSet() const;  // -1 when none
  void setFirstSet(int32_t b) const;
  int32_t lastSet() const;   // as stored (version 1: 65535 may stand for none)
  void setLastSet(int32_t b) const;
  int32_t setCount() const;
  void setSetCount(int32_t n) const;
  int32_t ownOffset() const;
  void setOwnOffset(int32_t offset) const;
  bool test(int32_t b) const { return (bits()[b >> 5] >> (b & 31)) & 1u; }
};

struct MapSlot {
  int32_t base = -1;  // -1: free
  int32_t page = 0;
  bool dirty = false, reserved = false, writable = false;
  // Asked for since the victim hand last passed: the slot is passed over once more.
  bool referenced = false;
  int32_t written = 0;  // file offset where the page was last written
  uint32_t* words = nullptr;
};

// The slots in use are slots[0] to slots[count - 1]; the cache starts with the slot count asked
// for (at least 6) and takes further slots, up to `limit`, while the set's memory budget lasts,
// before it evicts a page. `where` finds the slot of a (base, page) pair.
struct MapPageCache {
  int last = 0;
  // Where the search for a victim goes on: the slots are passed round in turn, and one whose page
  // was asked for since the last round gets another (pages that a walk over many maps keeps coming
  // back to stay, and pages it has left go first).
  int hand = 0;
  int count = 0;
  MapSlot* slots = nullptr;
  int allocated = 0;  // entries of `slots`
  std::unordered_map<uint64_t, int> where;
  // A guess of `where` by (base, page), checked against the slot it names: a map operation asks
  // for each page of its operands several times, and a hash lookup cost more than the page's words.
  static constexpr int kHints = 4096;
  std::array<int, kHints> hints{};
  std::shared_ptr<MemoryBudget> budget;
  int64_t taken = 0;  // bytes of the budget that this cache's extra slots hold
};

// A walk over the set bits of a map. Positions are 0-based record indexes.
struct MapCursor {
  int32_t pages = 0;  // the source's map page count
  MapResult result;
  int32_t page = 1;
  uint16_t position = 0xFFFF;
  uint8_t flags = 0;  // bit 0 before the first set bit, bit 1 past the last
};

// One map laid out on a temporary result file: its base and the geometry its fresh pages take.
struct LazyLayout {
  int32_t base;
  int32_t pages;
  int32_t records;
};

}  // namespace nolk

struct NolkMapFile {
  bool v1;
  bool compressed;
  int32_t end;  // where the next new map is laid out
  fylo2::File* file;
  int32_t base;  // the map being worked on
  kompak2::Coder* coder;
  nolk::MapPageCache cache;
  int cacheSize;
  int32_t page;  // from 1
  NolkSet* set;
  fylo2::File* cpm;
  bool writable;
  bool cacheReady;
  // New maps are laid out in the cache only and reach the file when their pages are evicted or
  // the map file is closed (temporary result files; the set's own map file writes them at once).
  bool lazyLayout;
  // Temporary result files only: the maps laid out, in order of base, and where each page's bytes
  // are (by address / page size: nolk::PageForm). A page laid out and never written is empty: it
  // is made in memory when asked for, and a page that leaves the cache empty is not written. So a
  // search costs what it finds, not what its map could hold. The file itself is made when the
  // first page must reach it.
  std::vector<nolk::LazyLayout> layouts;
  std::vector<uint8_t> forms;
  // The set's own maps only: the bytes of a run of pages read together, and the slots that take
  // them (kept from run to run).
  std::vector<uint8_t> run;
  std::vector<int> runSlots;
};

namespace nolk {

// Map page count and record count of a dat: the stored segment count, kept to what the record
// count needs so that a damaged count never lays out or walks more pages than the dat has.
int32_t mapPages(const NolkDat* dat);
int32_t mapRecords(const NolkDat* dat);

// The pages (from 1, both included) that operations on a dat's maps cover, and the records (from
// 1) that they hold: every page, or while a batch of counts walks the dat window by window, the
// window's. Pages outside are never touched.
struct PageSpan {
  int32_t first, last;
};
PageSpan pageSpan(const NolkDat* dat);
PageSpan recordSpan(const NolkDat* dat);

// The set's own map file (.MAP, or .cmc and .cpm when compressed): null after its message.
NolkMapFile* openSetMap(NolkSet* set);
// A map file for results on a new file ("w+"); with no path a temporary file.
NolkMapFile* createMap(NolkSet* set, const char* path);
int closeMap(NolkMapFile* map);  // 1, or 0 when a changed page could not be written
void resetMap(NolkMapFile* map);

// The slot holding (current base, current page), read in when needed; -1 when no slot could be
// freed for it. fetchPage gives the page itself, null on that failure.
// With `bitsFollow` the caller is about to compute every word of the page's bits: a page made
// empty in memory then has only its header cleared.
int fetchSlot(NolkMapFile* map, bool bitsFollow = false);
uint32_t* fetchPage(NolkMapFile* map);
// Asks the processor for the bytes of page (base, page) when a slot holds it, so that they are
// on their way while the page before is worked on; nothing is read from the file.
void prefetchPage(const NolkMapFile* map, int32_t base, int32_t page);
int writePage(NolkMapFile* map, int slot);
inline PageRef slotPage(NolkMapFile* map, int slot) { return {map->cache.slots[slot].words, map->v1}; }

// Lays out a new map of `pages` empty pages for `records` records at the end of the file; its
// base, or -1 when a page could not be written.
int32_t establishStorage(NolkMapFile* map, int32_t pages, int32_t records);
int32_t establishStorage(NolkMapFile* map, const NolkDat* dat);
// Where the bytes of a page of a temporary result file are: in the file, or nowhere because the
// page is empty, either as it was laid out or as an operation leaves an empty page (a version-1
// page computed empty marks its last set bit as none, a fresh one as 0; version 2 has one form).
enum class PageForm : uint8_t { Fresh = 0, Stored = 1, Computed = 2 };
// The empty form of page (base, page) of a temporary result file that no slot holds, which an
// operation may take without fetching it; Stored for any other page.
PageForm emptyPage(const NolkMapFile* map, int32_t base, int32_t page);
// Gives such a page (a temporary page that no slot holds) an empty form.
void setEmptyPage(NolkMapFile* map, int32_t base, int32_t page, PageForm form);

// Sets bit b of a page with its first, last and count; false when it was set already.
bool setBit(const PageRef& page, int32_t b);

void mapError(int kind, int32_t offset);

// Page operations.
enum PageOp { kOr = 0, kAnd = 1, kNot = 3, kCopy = 4, kAll = 5, kClear = 6, kXor = 11 };
void CombinePage(int code, const PageRef& t, const PageRef& a, const PageRef& b);
void AdjacentPage(const PageRef& t, const PageRef& a, const PageRef& b);
// T := the page's bits given as `bits` (a page's worth), up to T's own highest valid bit, with
// first, last and count: as copying them into T and then CombinePage(kCopy, T, T, T).
void CopyBits(const PageRef& t, const uint32_t* bits);
// T := the union of several pages' bits, given one page at a time: SetBits takes the first,
// OrBits each further one but the last, and UniteBits the last, making first, last and count as
// CopyBits does. Until then T's words above its highest valid bit and its counts are not set.
void SetBits(const PageRef& t, const uint32_t* bits);
void OrBits(const PageRef& t, const uint32_t* bits);
void UniteBits(const PageRef& t, const uint32_t* bits);

// Whole-map operations over a dat's map page count; false on a failure (after its message).
bool MapAll(const NolkDat* dat, NolkMapFile* map, MapResult& out);
bool MapAndInto(const NolkDat* dat, MapResult& r, const MapResult& x);
bool MapOrInto(const NolkDat* dat, MapResult& r, const MapResult& x);
bool MapXorInto(const NolkDat* dat, MapResult& r, const MapResult& x);
bool MapAndOfTwo(const NolkDat* dat, NolkMapFile* map, const MapResult& x, const MapResult& y,
                 MapResult& out);
bool MapAdjacentOfTwo(const NolkDat* dat, NolkMapFile* map, const MapResult& x,
                      const MapResult& y, MapResult& out);
bool MapCopy(NolkDat* dat, const MapResult& x, MapResult& out);
int32_t MapRecount(const NolkDat* dat, MapResult& r);

// Cursors.
MapCursor* CursorCreate(int32_t pages, const MapResult& result);
MapCursor* CursorCreate(const NolkDat* dat, const MapResult& result);
void CursorFree(MapCursor* cursor);
int32_t CursorFirst(MapCursor* cursor);
int32_t CursorNext(MapCursor* cursor);
int32_t CursorLast(MapCursor* cursor);
int32_t CursorPrev(MapCursor* cursor);
int CursorIsFound(MapCursor* cursor, int32_t record);

}  // namespace nolk
