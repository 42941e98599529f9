// Record map files: the set's .MAP (or its compressed form), result files, and the page cache in
// front of each. A page is always fetched for the pair (current base, current page).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

#include "maps/maps.h"
#include "memorylimit.h"
#include "prompt.h"

namespace nolk {

namespace {

IoTable& diskTable() {
  static IoTable table = *fylo2::wfiodef(nullptr);
  return table;
}

void warnId(int id) { fundo2::w(0, fundo2::loadstat(module(), id)); }

int32_t clampBit(int32_t b, int32_t records) { return std::clamp(b, -1, records - 1); }

// The in-memory page size, which is also the stride of pages in a writable file.
int32_t pageBytes(const NolkMapFile* map) { return map->v1 ? kPageBytes1 : kPageBytes2; }

// Stride of pages in the file: read-only version-1 files hold the 6144-byte stored form.
int32_t fileStride(const NolkMapFile* map) {
  if (!map->v1) return kPageBytes2;
  return map->writable ? kPageBytes1 : kStoredPageBytes1;
}

int64_t pageAddress(const NolkMapFile* map, int32_t base, int32_t page) {
  return int64_t(base) + int64_t(page - 1) * fileStride(map);
}

// With `bitsFollow` the caller computes every word of the bits next, so only the rest is cleared.
void clearPage(const PageRef& p, int32_t highest, bool bitsFollow = false) {
  if (bitsFollow) {
    uint8_t* bits = reinterpret_cast<uint8_t*>(p.bits());
    const size_t bitBytes = size_t(p.records() / 8);
    std::memset(p.words, 0, size_t(bits - p.bytes()));
    const size_t used = size_t(p.v1 ? kPageBytes1 : kPageBytes2);  // the rest is never read
    std::memset(bits + bitBytes, 0, used - size_t(bits + bitBytes - p.bytes()));
  } else {
    std::memset(p.words, 0, size_t(p.v1 ? kPageBytes1 : kPageBytes2));
  }
  p.setHighest(highest);
  p.setFirstSet(-1);
  p.setLastSet(0);
}

// Unpacks a stored 6144-byte version-1 page into the 6148-byte form: the own offset moves from 10
// to 12 and the bits from 14 to 16.
void unpackV1(const uint8_t* stored, const PageRef& p) {
  uint8_t* b = p.bytes();
  std::memcpy(b, stored, 10);
  std::memcpy(b + 12, stored + 10, 4);
  std::memcpy(b + 16, stored + 14, 6076);
  std::memcpy(b + 6092, stored + 6090, 54);
}

uint64_t keyOf(int32_t base, int32_t page) { return uint64_t(uint32_t(base)) << 32 | uint32_t(page); }

size_t hintIndex(int32_t base, int32_t page) {
  return ((uint32_t(base) >> 12) + uint32_t(page)) & (MapPageCache::kHints - 1);
}

// The slot holding (base, page), -1 when none does.
int slotHolding(const MapPageCache& c, int32_t base, int32_t page) {
  const int hint = c.hints[hintIndex(base, page)];
  if (base != -1 && hint < c.count && c.slots[hint].base == base && c.slots[hint].page == page)
    return hint;
  auto at = c.where.find(keyOf(base, page));
  return at == c.where.end() ? -1 : at->second;
}

// Gives slot i the page (base, page), or no page for base -1, and keeps the index of slots.
void assign(NolkMapFile* map, int i, int32_t base, int32_t page) {
  MapPageCache& c = map->cache;
  MapSlot& s = c.slots[i];
  if (s.base != -1) {
    auto at = c.where.find(keyOf(s.base, s.page));
    if (at != c.where.end() && at->second == i) c.where.erase(at);
  }
  s.base = base;
  s.page = page;
  if (base != -1) {
    c.where[keyOf(base, page)] = i;
    c.hints[hintIndex(base, page)] = i;
  }
}

// Bytes of one slot's page (a page in its in-memory form): what a slot beyond the asked-for count
// takes from the budget.
int64_t slotBytes(const NolkMapFile* map) { return map->v1 ? kPageBytes1 : kPageBytes2; }

// Memory for one slot's page: a spare one of the set, else one cut from the set's slabs (a slab
// of 32 pages first, each next one twice as large up to about 2 MB); without a set's budget, new.
// Whoever takes the slot clears or reads the whole page first.
uint32_t* newPage(NolkMapFile* map) {
  MapPageCache& c = map->cache;
  const size_t kSlotBytes = size_t(slotBytes(map));
  if (!c.budget) return new (std::nothrow) uint32_t[kSlotBytes / 4];
  MemoryBudget& b = *c.budget;
  if (!b.sparePages.empty()) {
    uint32_t* page = b.sparePages.back();
    b.sparePages.pop_back();
    return page;
  }
  if (b.slabLeft < kSlotBytes) {
    const size_t pages =
        b.slabs.empty() ? 32 : std::min(2 * (b.slabs.back().second / kSlotBytes), (size_t(2) << 20) / kSlotBytes);
    const size_t bytes = pages * kSlotBytes;
    void* slab = bigAlloc(bytes);
    if (!slab) return nullptr;
    b.slabs.emplace_back(slab, bytes);
    b.slabRoom = static_cast<char*>(slab);
    b.slabLeft = bytes;
  }
  auto* page = reinterpret_cast<uint32_t*>(b.slabRoom);
  b.slabRoom += kSlotBytes;
  b.slabLeft -= kSlotBytes;
  return page;
}

bool freeSlot(NolkMapFile* map, int i);

// With the budget spent, a result file takes the page of the set's own map cache's last extra
// slot (its memory and its share of the budget): a page of the set's maps costs one read to take
// back when it is asked for again, where a result page pushed out of its cache is written and read
// back, again and again while a search combines its maps. The slot fetched last and reserved slots
// are never taken, so a page of the set's maps that an operation holds stays where it is. Null when
// the set's cache has no such slot to give.
uint32_t* pageFromSet(NolkMapFile* map) {
  NolkMapFile* own = map->lazyLayout && map->set && map->set->ext ? map->set->ext->maps : nullptr;
  if (!own || own == map || !own->cacheReady || own->v1 != map->v1) return nullptr;
  MapPageCache& c = own->cache;
  const int i = c.count - 1;
  const int64_t bytes = slotBytes(own);
  if (i < own->cacheSize || c.taken < bytes) return nullptr;
  // The page to give up: of the last few extra slots, one that nobody asked for since the victim
  // hand last passed it, else any of them.
  int pick = -1;
  for (int j = i; j >= std::max(own->cacheSize, i - 63); --j) {
    const MapSlot& s = c.slots[j];
    if (j == c.last || s.reserved || !s.words) continue;
    if (pick < 0 || !s.referenced) pick = j;
    if (!s.referenced) break;
  }
  if (pick < 0 || !freeSlot(own, pick)) return nullptr;
  assign(own, pick, -1, 0);
  if (pick != i) {
    // The last slot's page moves into the place given up, so that the last slot can go.
    std::swap(c.slots[pick], c.slots[i]);
    const MapSlot& moved = c.slots[pick];
    if (moved.base != -1) {
      c.where[keyOf(moved.base, moved.page)] = pick;
      c.hints[hintIndex(moved.base, moved.page)] = pick;
    }
    if (c.last == i) c.last = pick;
  }
  uint32_t* words = std::exchange(c.slots[i].words, nullptr);
  --c.count;
  if (c.last >= c.count) c.last = 0;
  c.taken -= bytes;
  map->cache.taken += bytes;
  return words;
}

// Room in the slot array for one more slot; false when memory is short.
bool roomForSlot(MapPageCache& c) {
  if (c.count < c.allocated) return true;
  const int more = std::max(2 * c.allocated, 16);
  auto* bigger = new (std::nothrow) MapSlot[size_t(more)];
  if (!bigger) return false;
  std::copy(c.slots, c.slots + c.count, bigger);
  delete[] c.slots;
  c.slots = bigger;
  c.allocated = more;
  return true;
}

// A further slot while the set's budget lasts, or once it is spent, for a result file, with the
// page of one of the set's maps; -1 when there is neither or memory is short.
int growSlot(NolkMapFile* map) {
  MapPageCache& c = map->cache;
  const int64_t kSlotBytes = slotBytes(map);
  if (!c.budget || !roomForSlot(c)) return -1;
  uint32_t* words = nullptr;
  if (c.budget->used + kSlotBytes > c.budget->limit ||
      c.budget->mapUsed + kSlotBytes > c.budget->mapLimit()) {
    words = pageFromSet(map);
    if (!words) return -1;
  } else {
    words = newPage(map);
    if (!words) return -1;
    c.budget->used += kSlotBytes;
    c.budget->mapUsed += kSlotBytes;
    c.taken += kSlotBytes;
  }
  c.slots[c.count] = MapSlot{};
  c.slots[c.count].words = words;
  return c.count++;
}

bool initCache(NolkMapFile* map) {
  if (map->cacheReady) return true;
  map->cache.count = map->cacheSize;
  map->cache.allocated = map->cacheSize;
  map->cache.last = 0;
  map->cache.budget = map->set && map->set->ext ? map->set->ext->budget : nullptr;
  map->cache.slots = new (std::nothrow) MapSlot[size_t(map->cacheSize)];
  if (!map->cache.slots) return false;
  map->cacheReady = true;
  return true;
}

void freeMap(NolkMapFile* map) {
  if (map->cache.slots) {
    // A set's pages go back to its budget (they belong to its slabs), for its next map file.
    std::vector<uint32_t*>* spare = map->cache.budget ? &map->cache.budget->sparePages : nullptr;
    for (int i = 0; i < map->cache.count; ++i) {
      uint32_t* words = map->cache.slots[i].words;
      if (words && spare) spare->push_back(words);
      else delete[] words;
    }
    delete[] map->cache.slots;
  }
  if (map->cache.budget) {
    map->cache.budget->used -= map->cache.taken;
    map->cache.budget->mapUsed -= map->cache.taken;
  }
  delete map;
}

NolkMapFile* newMap(NolkSet* set) {
  auto* map = new (std::nothrow) NolkMapFile{};
  if (!map) return nullptr;
  map->set = set;
  map->v1 = isV1(set);
  map->cacheSize = std::max<int>(set->ext->mapCache, 6);
  return map;
}

// `length` bytes at `at` of a map file: of a file only read, by positioned reads that leave
// the handle's position and read-ahead as they were (a table that reads its maps' pages again reads
// thousands of them); through readAt otherwise, and when that read does not give them all, so that
// a failure is met and reported as ever.
bool readBytes(fylo2::File* f, int64_t at, void* into, int64_t length) {
  if (f && f->fd >= 0 && !(f->access & fylo2::kWrite) && readLong(f, at, into, length)) return true;
  return readAt(f, at, into, length);
}

// Reads page (base, page) into slot s, which has been cleared.
void readPage(NolkMapFile* map, MapSlot& s) {
  PageRef p{s.words, map->v1};
  int64_t address = pageAddress(map, map->base, map->page);
  if (address < 0 || address > INT32_MAX) {
    mapError(1, map->base);
    return;
  }
  int32_t at = int32_t(address);
  const int32_t stored = map->v1 ? kStoredPageBytes1 : kPageBytes2;
  if (map->v1 && !map->compressed && at % fileStride(map) != 0) {
    fundo2::wf(0, fundo2::loadstat(module(), 1040), long(at));
    return;
  }
  if (!map->v1 && at % kPageBytes2 != 0) fundo2::wf(0, fundo2::loadstat(module(), 1040), long(at));
  if (map->v1 && map->writable) {
    if (!readAt(map->file, at, p.bytes(), kPageBytes1)) mapError(1, at);
    return;
  }
  uint8_t buffer[kStoredPageBytes1];
  if (map->v1) std::memset(buffer, 0, sizeof buffer);
  uint8_t* into = map->v1 ? buffer : p.bytes();
  if (map->compressed) {
    uint8_t entry[4];
    if (!readAt(map->file, int64_t(at / stored) * 4, entry, 4)) {
      mapError(1, at);
      return;
    }
    int32_t offset = get32(entry);
    // The expander stops at the page's size, so a damaged stream cannot run past the slot.
    int32_t n = offset < 0 || offset >= fylo2::wfilelength(map->cpm)
                    ? -1
                    : kompak2::LZWExpandFileToMem(map->coder, map->cpm, offset, into, stored);
    if (n < 0) {
      std::memset(into, 0, size_t(stored));
      mapError(6, at);
      if (!map->v1) clearPage(p, 0);
      return;
    }
  } else if (!readBytes(map->file, at, into, stored)) {
    mapError(1, at);
    return;
  }
  if (map->v1) unpackV1(buffer, p);
}

// Up to `length` bytes at `at` of a file only read, by positioned reads: how many it holds there
// (fewer at its end), or -1 on an error.
int64_t readSome(fylo2::File* f, int64_t at, void* into, int64_t length) {
  const int64_t have = std::min<int64_t>(length, int64_t(fylo2::wfilelength(f)) - at);
  if (have <= 0) return 0;
  return readLong(f, at, into, have) ? have : -1;
}

int freeVictim(NolkMapFile* map);

// Reads page (base, page) of the set's own maps, a file only read and not compressed, into slot i
// together with the pages of the same map after it that no slot holds (up to kRunPages, one read
// for them all): walks over a map go page by page, and the read of one page costs more than its
// bytes.
// The pages after it take slots of their own, unmarked, so that they go first if nobody asks for
// them; the run ends at the map's last page (the first not full). False, with nothing read, where
// this does not apply: the page is then read alone.
bool readRun(NolkMapFile* map, int i) {
  if (map->v1 || map->writable || map->compressed || map->lazyLayout || !map->file ||
      map->file->fd < 0 || !map->set || !map->set->ext || map->set->ext->maps != map)
    return false;
  const int64_t address = pageAddress(map, map->base, map->page);
  if (address < 0 || address % kPageBytes2 != 0) return false;
  MapPageCache& c = map->cache;
  // A run takes at most a quarter of the slots the cache has or may still take from the budget.
  int64_t slots = c.count;
  if (c.budget) {
    const MemoryBudget& b = *c.budget;
    slots += std::max<int64_t>(0, std::min(b.limit - b.used, b.mapLimit() - b.mapUsed)) / kPageBytes2;
  }
  const int32_t most = int32_t(std::clamp<int64_t>(slots / 4, 1, kRunPages));
  int32_t n = 1;
  while (n < most && slotHolding(c, map->base, map->page + n) < 0) ++n;
  if (n == 1) return false;
  std::vector<uint8_t>& run = map->run;
  run.resize(size_t(n) * kPageBytes2);
  const int64_t got = readSome(map->file, address, run.data(), int64_t(n) * kPageBytes2);
  if (got < kPageBytes2) return false;
  n = int32_t(std::min<int64_t>(n, got / kPageBytes2));
  std::memcpy(c.slots[i].words, run.data(), kPageBytes2);
  // The slots of the run are held while more are taken.
  c.slots[i].reserved = true;
  std::vector<int>& held = map->runSlots;
  held.clear();
  for (int32_t k = 1; k < n; ++k) {
    const PageRef before{reinterpret_cast<uint32_t*>(run.data() + size_t(k - 1) * kPageBytes2), false};
    if (before.highest() != kPageRecords2 - 1) break;  // the map's last page came before
    const int j = freeVictim(map);
    if (j < 0) break;
    MapSlot& s = c.slots[j];
    s.writable = false;
    s.dirty = false;
    s.reserved = true;
    held.push_back(j);
    std::memcpy(s.words, run.data() + size_t(k) * kPageBytes2, kPageBytes2);
    assign(map, j, map->base, map->page + k);
    s.referenced = false;
  }
  c.slots[i].reserved = false;
  for (int j : held) c.slots[j].reserved = false;
  return true;
}

// The slot to take for a new page: the next one of the round that is neither reserved, nor the slot
// used last, nor asked for since the round last passed it (such a slot loses that mark and is
// passed over); failing that, the first unreserved one after the slot used last.
int victim(NolkMapFile* map) {
  MapPageCache& c = map->cache;
  for (int step = 0; step < 2 * c.count; ++step) {
    if (c.hand >= c.count) c.hand = 0;
    MapSlot& s = c.slots[c.hand];
    const int i = c.hand++;
    if (s.reserved || i == c.last) continue;
    if (s.referenced) {
      s.referenced = false;
      continue;
    }
    return i;
  }
  for (int k = 1; k <= c.count; ++k) {
    int i = (c.last + k) % c.count;
    if (!c.slots[i].reserved) return i;
  }
  warnId(1088);
  return (c.last + 1) % c.count;
}

// A temporary result file's map laid out at `base`, or null.
const LazyLayout* layoutAt(const NolkMapFile* map, int32_t base) {
  const std::vector<LazyLayout>& l = map->layouts;
  auto at = std::upper_bound(l.begin(), l.end(), base,
                             [](int32_t b, const LazyLayout& x) { return b < x.base; });
  if (at == l.begin()) return nullptr;
  --at;
  return at->base == base ? &*at : nullptr;
}

size_t pageIndex(const NolkMapFile* map, int32_t base, int32_t page) {
  return size_t(pageAddress(map, base, page) / fileStride(map));
}

PageForm formOf(const NolkMapFile* map, int32_t base, int32_t page) {
  const size_t i = pageIndex(map, base, page);
  return i < map->forms.size() ? PageForm(map->forms[i]) : PageForm::Fresh;
}

void setForm(NolkMapFile* map, int32_t base, int32_t page, PageForm form) {
  if (!map->lazyLayout || base < 0 || page < 1) return;
  const size_t i = pageIndex(map, base, page);
  if (i >= map->forms.size()) {
    if (form == PageForm::Fresh) return;
    map->forms.resize(i + 1, uint8_t(PageForm::Fresh));
  }
  map->forms[i] = uint8_t(form);
}

// The layout of page (base, page) of a temporary result file when the page is empty and the file
// holds no copy of it: the page is made, not read.
const LazyLayout* emptyLayout(const NolkMapFile* map, int32_t base, int32_t page) {
  if (!map->lazyLayout) return nullptr;
  const LazyLayout* l = layoutAt(map, base);
  if (!l || page < 1 || page > l->pages || formOf(map, base, page) == PageForm::Stored) return nullptr;
  return l;
}

// The highest valid bit of page k of a map of `pages` pages for `records` records.
int32_t highestOf(bool v1, int32_t k, int32_t pages, int32_t records) {
  const int32_t r = pageRecords(v1);
  return k < pages ? r - 1 : (records - 1) % r;
}

// Page k of a map laid out at `base`, empty in the given form, with its highest valid bit and its
// own place in the file.
void makeEmpty(const NolkMapFile* map, const PageRef& p, const LazyLayout& l, int32_t k, PageForm form,
               bool bitsFollow = false) {
  clearPage(p, highestOf(map->v1, k, l.pages, l.records), bitsFollow);
  p.setOwnOffset(int32_t(pageAddress(map, l.base, k)));
  if (form == PageForm::Computed && map->v1) p.setLastSet(0xFFFF);
}

// The empty form that slot i of a temporary result file holds exactly, or Stored when it holds
// anything else: only such a page need reach the file.
PageForm emptyFormOf(const NolkMapFile* map, int i) {
  const MapSlot& s = map->cache.slots[i];
  const PageRef p{s.words, map->v1};
  if (!map->lazyLayout || p.setCount() != 0 || p.firstSet() != -1) return PageForm::Stored;
  const LazyLayout* l = layoutAt(map, s.base);
  if (!l || s.page < 1 || s.page > l->pages) return PageForm::Stored;
  uint32_t empty[kPageWords];
  for (PageForm form : {PageForm::Fresh, PageForm::Computed}) {
    makeEmpty(map, PageRef{empty, map->v1}, *l, s.page, form);
    if (std::memcmp(empty, s.words, size_t(pageBytes(map))) == 0) return form;
    if (!map->v1) break;  // version 2 has one empty form
  }
  return PageForm::Stored;
}

// Frees a slot for reuse, writing its page back first when it has changed; false when that
// write failed (the slot then keeps its page). A temporary page that is empty is not written: the
// file's copy, if any, is forgotten and the page is made again when asked for.
bool freeSlot(NolkMapFile* map, int i) {
  MapSlot& s = map->cache.slots[i];
  if (s.dirty && s.writable) {
    const PageForm form = emptyFormOf(map, i);
    if (form != PageForm::Stored) setForm(map, s.base, s.page, form);
    else if (!writePage(map, i)) return false;
  }
  s.dirty = false;
  return true;
}

// A slot for a new page: the next one in turn when it holds no page, else a further slot while
// the set's memory budget lasts, else a victim that could be freed, trying further slots when a
// write-back fails; -1 when none.
int takeVictim(NolkMapFile* map) {
  MapPageCache& c = map->cache;
  for (int k = 1; k <= c.count; ++k) {
    const int i = (c.last + k) % c.count;
    if (c.slots[i].reserved) continue;
    if (c.slots[i].base == -1 && !c.slots[i].dirty) return i;
    break;
  }
  if (int grown = growSlot(map); grown >= 0) return grown;
  int first = victim(map);
  if (freeSlot(map, first)) return first;
  for (int k = 1; k < c.count; ++k) {
    int i = (first + k) % c.count;
    if (!c.slots[i].reserved && freeSlot(map, i)) return i;
  }
  return -1;
}

// A slot's page memory is taken when the slot is first used: a map that is opened and never
// searched costs no page.
int freeVictim(NolkMapFile* map) {
  const int i = takeVictim(map);
  MapSlot* s = i < 0 ? nullptr : &map->cache.slots[i];
  if (s && !s->words) {
    s->words = newPage(map);
    if (!s->words) return -1;
  }
  return i;
}

bool exists(const std::string& path) { return isRegularFile(path); }

}  // namespace

// Page fields.
int32_t PageRef::highest() const {
  int32_t h = v1 ? int32_t(uint16_t(get16(bytes() + 2))) : get32(bytes() + 4);
  if (v1 && h == 0xFFFF) h = -1;
  return clampBit(h, records());
}
void PageRef::setHighest(int32_t b) const {
  if (v1) put16(bytes() + 2, int16_t(b));
  else put32(bytes() + 4, b);
}
int32_t PageRef::firstSet() const {
  int32_t f = v1 ? int32_t(uint16_t(get16(bytes() + 4))) : get32(bytes() + 8);
  return f < 0 || f >= records() ? -1 : f;
}
void PageRef::setFirstSet(int32_t b) const {
  if (v1) put16(bytes() + 4, int16_t(b < 0 ? -1 : b));
  else put32(bytes() + 8, b < 0 ? -1 : b);
}
int32_t PageRef::lastSet() const {
  return v1 ? int32_t(uint16_t(get16(bytes() + 6))) : get32(bytes() + 12);
}
void PageRef::setLastSet(int32_t b) const {
  if (v1) put16(bytes() + 6, int16_t(b));
  else put32(bytes() + 12, b);
}
int32_t PageRef::setCount() const {
  return v1 ? int32_t(uint16_t(get16(bytes() + 8))) : get32(bytes() + 16);
}
void PageRef::setSetCount(int32_t n) const {
  if (v1) put16(bytes() + 8, int16_t(n));
  else put32(bytes() + 16, n);
}
int32_t PageRef::ownOffset() const { return get32(bytes() + (v1 ? 12 : 20)); }
void PageRef::setOwnOffset(int32_t offset) const { put32(bytes() + (v1 ? 12 : 20), offset); }

int32_t mapRecords(const NolkDat* dat) { return std::max<int32_t>(get32(dat->record + 68), 0); }

int32_t mapPages(const NolkDat* dat) {
  const int32_t r = pageRecords(isV1(dat->set));
  int32_t records = mapRecords(dat);
  int32_t needed = records > 0 ? (records - 1) / r + 1 : 1;
  int32_t stored = get32(dat->record + 20);
  return stored >= 1 && stored <= needed ? stored : needed;
}

PageSpan pageSpan(const NolkDat* dat) {
  const int32_t pages = mapPages(dat);
  if (dat->spanFirst < 1) return {1, pages};
  return {dat->spanFirst, std::min(dat->spanLast, pages)};
}

PageSpan recordSpan(const NolkDat* dat) {
  const int32_t records = mapRecords(dat);
  if (dat->spanFirst < 1) return {1, records};
  const int64_t r = pageRecords(isV1(dat->set));
  return {int32_t(std::min<int64_t>((dat->spanFirst - 1) * r + 1, int64_t(records) + 1)),
          int32_t(std::min<int64_t>(dat->spanLast * r, records))};
}

void mapError(int kind, int32_t offset) {
  // Kinds 1 to 6 have their texts from 929; 928 holds the text for any other kind.
  int id = kind >= 1 && kind <= 6 ? 928 + kind : 928;
  std::string text = fundo2::loadstat(module(), id);
  fundo2::wf(0, fundo2::loadstat(module(), 935), text.c_str(), long(offset));
}

NolkMapFile* openSetMap(NolkSet* set) {
  NolkMapFile* map = newMap(set);
  if (!map) return nullptr;
  const std::string given = componentMode(set, 'M');
  const std::string mode = given.empty() ? std::string(1, 'r') : given;
  map->writable = mode.find('w') != std::string::npos;
  map->compressed = (set->header[308] >> 5) & 1;
  if (map->writable) map->compressed = false;  // compressed maps are only read
  std::string path = withExtension(set->ext->setPath, fundo2::loadstat(module(), 416));
  std::string test = path;
  if (map->compressed)
    test = withExtension(path, fundo2::loadstat(module(), map->v1 ? 992 : 944));
  if (!exists(test)) {
    // The set's directory and the file's own name.
    const std::string name = fylo2::fileName(test);
    const char* dir = set->ext->import.dir;
    std::string fallback = dir[0] ? std::string(dir) + "/" + name : name;
    const char* where = set->ext->import.dir[0] ? set->ext->import.dir : ".";
    while (!exists(fallback) && map->v1 && fylo2::isRemovableMedia(where) &&
           fundo2::ok(fundo2::loadstat(module(), 993)) == 6)
      fundo2::m(fundo2::loadstat(module(), 994));
    if (!exists(fallback)) {
      fundo2::wf(0, fundo2::loadstat(module(), 976), test.c_str());
      freeMap(map);
      return nullptr;
    }
    test = fallback;
    path = map->compressed ? withExtension(fallback, ".MAP") : fallback;
  }
  if (map->compressed) {
    std::string cmc = withExtension(test, fundo2::loadstat(module(), 992));
    std::string cpm = withExtension(test, fundo2::loadstat(module(), 1008));
    map->coder = kompak2::LZWOpen(&diskTable(), kompak2::kExpand);
    if (!exists(cmc) || !exists(cpm) || !map->coder) {
      mapError(4, 0);
      if (map->coder) kompak2::LZWClose(map->coder);
      freeMap(map);
      return nullptr;
    }
    map->file = fylo2::wfopen(cmc.c_str(), mode.c_str());
    map->cpm = fylo2::wfopen(cpm.c_str(), mode.c_str());
  } else {
    if (!exists(path)) {
      mapError(4, 0);
      freeMap(map);
      return nullptr;
    }
    map->file = map->writable ? fylo2::wfopenb(path.c_str(), mode.c_str(), 0)
                              : fylo2::wfopen(path.c_str(), mode.c_str());
    map->end = fylo2::wfilelength(map->file);
  }
  if (!initCache(map)) {
    closeMap(map);
    return nullptr;
  }
  return map;
}

NolkMapFile* createMap(NolkSet* set, const char* path) {
  NolkMapFile* map = newMap(set);
  if (!map) {
    warnId(880);
    return nullptr;
  }
  // A temporary file is made when its first page must be written.
  map->file = path ? fylo2::wfopenb(path, "w+", 0) : nullptr;
  map->writable = true;
  map->lazyLayout = path == nullptr;
  map->end = 0;
  if (!initCache(map)) {
    warnId(880);
    closeMap(map);
    return nullptr;
  }
  return map;
}

int closeMap(NolkMapFile* map) {
  if (!map) return 1;
  int result = 1;
  // A temporary file vanishes with its close: its pages need not reach it first.
  const bool vanishes =
      map->lazyLayout || (map->file && (map->file->attributes & fylo2::kTemporary));
  for (int i = 0; map->cache.slots && i < map->cache.count; ++i) {
    MapSlot& s = map->cache.slots[i];
    // A failed write is reported and the close goes on, so nothing stays open.
    if (s.dirty && s.writable && !vanishes && !writePage(map, i)) result = 0;
    s.dirty = false;
    s.base = -1;
  }
  fylo2::wfclose(map->file);
  fylo2::wfclose(map->cpm);
  if (map->coder) kompak2::LZWClose(map->coder);
  freeMap(map);
  return result;
}

void resetMap(NolkMapFile* map) {
  if (!map || !map->cacheReady) return;
  // Every page taken into a slot is cleared first, so the freed slots keep their bytes.
  for (int i = 0; i < map->cache.count; ++i) {
    MapSlot& s = map->cache.slots[i];
    s.base = -1;
    s.page = 0;
    s.dirty = s.reserved = s.referenced = false;
  }
  map->cache.where.clear();
  map->layouts.clear();
  map->forms.clear();
  map->end = 0;
}

int fetchSlot(NolkMapFile* map, bool bitsFollow) {
  MapPageCache& c = map->cache;
  MapSlot& last = c.slots[c.last];
  if (last.base == map->base && last.page == map->page) return c.last;
  if (int at = slotHolding(c, map->base, map->page); at >= 0) {
    c.last = at;
    c.slots[at].referenced = true;
    return at;
  }
  int i = freeVictim(map);
  if (i < 0) return -1;
  {
    MapSlot& s = c.slots[i];
    s.writable = map->writable;
    s.dirty = s.reserved = false;
  }
  assign(map, i, -1, 0);
  if (const LazyLayout* l = emptyLayout(map, map->base, map->page)) {
    makeEmpty(map, slotPage(map, i), *l, map->page, formOf(map, map->base, map->page), bitsFollow);
  } else if (!readRun(map, i)) {
    clearPage(slotPage(map, i), 0);
    readPage(map, c.slots[i]);
  }
  assign(map, i, map->base, map->page);
  c.slots[i].referenced = true;
  c.last = i;
  return i;
}

void prefetchPage(const NolkMapFile* map, int32_t base, int32_t page) {
  if (!map || !map->cacheReady) return;
  const int i = slotHolding(map->cache, base, page);
  if (i < 0) return;
  const char* bytes = reinterpret_cast<const char*>(map->cache.slots[i].words);
  for (int32_t at = 0; at < pageBytes(map); at += 64) __builtin_prefetch(bytes + at);
}

uint32_t* fetchPage(NolkMapFile* map) {
  int i = fetchSlot(map);
  return i < 0 ? nullptr : map->cache.slots[i].words;
}

int writePage(NolkMapFile* map, int i) {
  MapSlot& s = map->cache.slots[i];
  PageRef p = slotPage(map, i);
  int64_t address = pageAddress(map, s.base, s.page);
  if (address < 0 || address > INT32_MAX - pageBytes(map)) {
    mapError(2, s.base);
    return 0;
  }
  p.setOwnOffset(int32_t(address));
  s.written = int32_t(address);
  if (!map->file && map->lazyLayout) map->file = fylo2::wfopenb(nullptr, "w+", 0);
  if (fylo2::wfwrites(map->file, p.bytes(), pageBytes(map), int32_t(address)) != pageBytes(map)) {
    mapError(2, int32_t(address));
    return 0;
  }
  setForm(map, s.base, s.page, PageForm::Stored);
  return 1;
}

int32_t establishStorage(NolkMapFile* map, int32_t pages, int32_t records) {
  if (!map || pages < 1 || int64_t(map->end) + int64_t(pages) * pageBytes(map) > INT32_MAX) return -1;
  const int32_t base = map->end;
  if (map->lazyLayout) {
    // The pages are made when first asked for; none is written until it changes and leaves the
    // cache.
    if (map->layouts.empty()) map->layouts.reserve(8);  // a search lays out a few maps
    map->layouts.push_back({base, pages, records});
    map->end += pages * pageBytes(map);
    map->base = base;
    map->page = 1;
    return base;
  }
  int i = freeVictim(map);
  if (i < 0) return -1;
  MapSlot& s = map->cache.slots[i];
  PageRef p = slotPage(map, i);
  assign(map, i, -1, 0);  // the slot holds no page while the new map is laid out
  s.dirty = s.reserved = false;
  s.writable = map->writable;
  for (int32_t k = 1; k <= pages; ++k) {
    clearPage(p, highestOf(map->v1, k, pages, records));
    s.base = base;
    s.page = k;
    if (!writePage(map, i)) {
      s.base = -1;
      return -1;
    }
    s.base = -1;
    map->end += pageBytes(map);
  }
  clearPage(p, highestOf(map->v1, 1, pages, records));
  p.setOwnOffset(base);
  assign(map, i, base, 1);
  map->cache.last = i;
  map->base = base;
  map->page = 1;
  return base;
}

PageForm emptyPage(const NolkMapFile* map, int32_t base, int32_t page) {
  if (!map || !emptyLayout(map, base, page) || slotHolding(map->cache, base, page) >= 0)
    return PageForm::Stored;
  return map->v1 ? formOf(map, base, page) : PageForm::Fresh;
}

void setEmptyPage(NolkMapFile* map, int32_t base, int32_t page, PageForm form) {
  if (emptyPage(map, base, page) != PageForm::Stored) setForm(map, base, page, form);
}

namespace {
std::atomic<int64_t> chosenBudget{0};  // 0: the machine's share
}  // namespace

int64_t defaultMemoryBudget() {
  const int64_t chosen = chosenBudget.load(std::memory_order_relaxed);
  return chosen > 0 ? chosen : fundo2::machineMemoryBudget();
}

int64_t setMemoryBudget(NolkSet* set, int64_t bytes) {
  if (!set || !set->ext) return 0;
  const int64_t before = set->ext->budget->limit;
  set->ext->budget->limit = std::max<int64_t>(bytes, 0);
  return before;
}

int32_t establishStorage(NolkMapFile* map, const NolkDat* dat) {
  return establishStorage(map, mapPages(dat), mapRecords(dat));
}

bool setBit(const PageRef& p, int32_t b) {
  uint32_t& word = p.bits()[b >> 5];
  uint32_t mask = 1u << (b & 31);
  if (word & mask) return false;
  word |= mask;
  int32_t first = p.firstSet();
  if (first < 0 || first > b) p.setFirstSet(b);
  int32_t last = p.lastSet();
  if ((p.v1 && last == 0xFFFF) || last < b) p.setLastSet(b);
  p.setSetCount(p.setCount() + 1);
  return true;
}

}  // namespace nolk

using namespace nolk;

extern "C" {

int64_t NOLKMemoryBudget(NolkSet* set) { return set && set->ext ? set->ext->budget->limit : 0; }

int64_t NOLKDefaultMemoryBudget() { return defaultMemoryBudget(); }

int64_t NOLKMachineMemoryBudget() { return fundo2::machineMemoryBudget(); }

int64_t NOLKSetDefaultMemoryBudget(int64_t bytes) {
  return chosenBudget.exchange(std::max<int64_t>(bytes, 0), std::memory_order_relaxed);
}

NolkMapFile* NOLKMap(NolkSet* set) {
  if (!set || !set->ext || isV1(set)) return nullptr;
  return set->ext->maps;
}

void* NOLKRetrieveMap32(NolkMapFile* map) {
  if (!map || map->v1) return nullptr;
  return fetchPage(map);
}

void* NOLKRetrieveMap16(NolkMapFile* map) {
  if (!map || !map->v1) return nullptr;
  return fetchPage(map);
}

int32_t NOLKIthDatMapCreate(NolkSet* set, int16_t i) {
  if (!set || !set->ext || isV1(set) || !set->ext->maps) return -1;
  const uint8_t* record = datRecord(set, i);
  if (!record) return -1;
  NolkDat dat{};
  std::memcpy(dat.record, record, kDatSize);
  dat.set = set;
  NolkMapFile* map = set->ext->maps;
  int32_t base = establishStorage(map, &dat);
  int32_t length = fylo2::wfilelength(map->file);
  if (length < 0) warnId(896);
  else map->end = length;
  if (base == -1) warnId(912);
  return base;
}

void NOLKMapAdd(NolkMapFile* map, int32_t record) {
  if (!map || map->v1 || record < 1) return;
  map->page = (record - 1) / kPageRecords2 + 1;
  int i = fetchSlot(map);
  if (i < 0) return;
  PageRef p = slotPage(map, i);
  int32_t b = (record - 1) % kPageRecords2;
  if (b > p.highest()) return;  // beyond the map's last record: another map's page
  setBit(p, b);
  map->cache.slots[i].dirty = true;
}

}  // extern "C"
