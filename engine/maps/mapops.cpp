// Operations on record maps: on one page (or, and, exclusive or, not, copy, all, clear,
// adjacency) and on whole maps, page k with page k. Pages are combined word by word up to the
// word holding the highest valid bit, counting set bits on the way.
#include <algorithm>
#include <bit>

#include "maps/maps.h"

namespace nolk {

namespace {

// Words holding bits 0 to highest, and the mask of the valid bits of the last of them.
int wordCount(int32_t highest) { return highest < 0 ? 0 : highest / 32 + 1; }
uint32_t lastMask(int32_t highest) {
  int used = highest % 32 + 1;
  return used == 32 ? ~0u : (1u << used) - 1;
}

// Writes first, last and count of a page from its words 0 to n - 1.
void recount(const PageRef& t, int n, int32_t count, int firstWord, int lastWord) {
  const uint32_t* w = t.bits();
  t.setSetCount(count);
  if (firstWord < 0) {
    t.setFirstSet(-1);
    t.setLastSet(t.v1 ? 0xFFFF : 0);
    return;
  }
  (void)n;
  t.setFirstSet(firstWord * 32 + std::countr_zero(w[firstWord]));
  t.setLastSet(lastWord * 32 + 31 - std::countl_zero(w[lastWord]));
}

// Set bits of n words; with the processor's own bit count where it has one.
__attribute__((target_clones("popcnt", "default"))) int32_t countBits(const uint32_t* w, int n) {
  int32_t count = 0;
  int k = 0;
  for (; k + 1 < n; k += 2) {
    uint64_t v;
    std::memcpy(&v, w + k, 8);
    count += std::popcount(v);
  }
  if (k < n) count += std::popcount(w[k]);
  return count;
}

// Computes the words 0 to the one holding `highest` of t, clears the rest, and recounts. The
// combining loop does nothing else, so that the compiler can run it on several words at once.
template <typename Op>
void combineWords(const PageRef& t, int32_t highest, Op op) {
  const int n = wordCount(highest);
  uint32_t* w = t.bits();
  for (int k = 0; k < n; ++k) w[k] = op(k);
  if (n > 0) w[n - 1] &= lastMask(highest);
  // Nothing valid is left above the highest bit.
  const int words = t.records() / 32;
  if (n < words) std::memset(w + n, 0, size_t(words - n) * 4);
  int firstWord = 0, lastWord = n - 1;
  while (firstWord < n && !w[firstWord]) ++firstWord;
  if (firstWord == n) {
    recount(t, n, 0, -1, -1);
    return;
  }
  while (!w[lastWord]) --lastWord;
  recount(t, n, countBits(w + firstWord, lastWord - firstWord + 1), firstWord, lastWord);
}

// And, or and exclusive or of n 32-bit words into w, read and written as 64-bit words, counting
// the set bits as they are made (one pass over the words, the counting in the processor's own
// instruction where it has one). The last word keeps only the bits under `lastMask`.
template <typename Op>
[[gnu::always_inline]] inline int32_t combineCounted(uint32_t* w, const uint32_t* a,
                                                     const uint32_t* b, int n, uint32_t mask, Op op) {
  int64_t count = 0;
  int k = 0;
  for (; k + 2 < n; k += 2) {  // every word but the last, in pairs
    uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    const uint64_t v = op(x, y);
    std::memcpy(w + k, &v, 8);
    count += std::popcount(v);
  }
  for (; k < n; ++k) {
    uint32_t v = uint32_t(op(uint64_t(a[k]), uint64_t(b[k])));
    if (k == n - 1) v &= mask;
    w[k] = v;
    count += std::popcount(v);
  }
  return int32_t(count);
}

__attribute__((target_clones("popcnt", "default"))) int32_t combineBitwise(
    int code, uint32_t* w, const uint32_t* a, const uint32_t* b, int n, uint32_t mask) {
  switch (code) {
    case kOr:
      return combineCounted(w, a, b, n, mask, [](uint64_t x, uint64_t y) { return x | y; });
    case kAnd:
      return combineCounted(w, a, b, n, mask, [](uint64_t x, uint64_t y) { return x & y; });
    default:
      return combineCounted(w, a, b, n, mask, [](uint64_t x, uint64_t y) { return x ^ y; });
  }
}

// t := a op b for and, or and exclusive or of the bits a and b, with the count kept while
// combining.
void combineTwo(int code, const PageRef& t, const uint32_t* a, const uint32_t* b, int32_t highest) {
  const int n = wordCount(highest);
  uint32_t* w = t.bits();
  const int32_t count = n > 0 ? combineBitwise(code, w, a, b, n, lastMask(highest)) : 0;
  const int words = t.records() / 32;
  if (n < words) std::memset(w + n, 0, size_t(words - n) * 4);
  if (count == 0) {
    recount(t, n, 0, -1, -1);
    return;
  }
  int firstWord = 0, lastWord = n - 1;
  while (!w[firstWord]) ++firstWord;
  while (!w[lastWord]) --lastWord;
  recount(t, n, count, firstWord, lastWord);
}

void warnEstablish() { fundo2::w(0, fundo2::loadstat(module(), 33)); }

// Holds the pages of one step reserved, and releases them at the end of the step.
struct Held {
  NolkMapFile* files[3];
  int slots[3];
  int n = 0;
  // Fetches page k of the map at `base` and reserves its slot.
  bool take(NolkMapFile* map, int32_t base, int32_t k, PageRef& page, bool bitsFollow = false) {
    map->base = base;
    map->page = k;
    int i = fetchSlot(map, bitsFollow);
    if (i < 0) return false;
    map->cache.slots[i].reserved = true;
    files[n] = map;
    slots[n++] = i;
    page = slotPage(map, i);
    return true;
  }
  void dirty(int which) { files[which]->cache.slots[slots[which]].dirty = true; }
  ~Held() {
    for (int k = 0; k < n; ++k) files[k]->cache.slots[slots[k]].reserved = false;
  }
};

// Whether page k of both maps is an empty page of a temporary file that no slot holds: and, or,
// exclusive or and adjacency of two such pages give an empty page in its computed form.
bool bothEmpty(const MapResult& a, const MapResult& b, int32_t k) {
  return emptyPage(a.file, a.base, k) != PageForm::Stored &&
         emptyPage(b.file, b.base, k) != PageForm::Stored;
}

// R := R op X page by page.
bool intoEach(const NolkDat* dat, MapResult& r, const MapResult& x, int code) {
  const PageSpan span = pageSpan(dat);
  int32_t count = 0;
  for (int32_t k = span.first; k <= span.last; ++k) {
    if (bothEmpty(r, x, k)) {
      setEmptyPage(r.file, r.base, k, PageForm::Computed);
      continue;
    }
    Held h;
    PageRef t{}, a{};
    if (!h.take(r.file, r.base, k, t) || !h.take(x.file, x.base, k, a)) return false;
    if (k < span.last) {
      prefetchPage(r.file, r.base, k + 1);
      prefetchPage(x.file, x.base, k + 1);
    }
    CombinePage(code, t, t, a);
    count += t.setCount();
    h.dirty(0);
  }
  r.count = count;
  return true;
}

// A new map from X and Y page by page.
bool ofTwo(const NolkDat* dat, NolkMapFile* map, const MapResult& x, const MapResult& y,
           MapResult& out, bool adjacent) {
  out = MapResult{};
  if (!x.file || !y.file) return true;
  int32_t base = establishStorage(map, dat);
  if (base < 0) {
    warnEstablish();
    return false;
  }
  const PageSpan span = pageSpan(dat);
  int32_t count = 0;
  for (int32_t k = span.first; k <= span.last; ++k) {
    if (bothEmpty(x, y, k)) {
      setEmptyPage(map, base, k, PageForm::Computed);
      continue;
    }
    Held h;
    PageRef t{}, a{}, b{};
    // Both operations compute every word of the new page, which is taken last so that no
    // failure leaves it half made.
    if (!h.take(x.file, x.base, k, a) || !h.take(y.file, y.base, k, b) ||
        !h.take(map, base, k, t, true))
      return false;
    if (adjacent)
      AdjacentPage(t, a, b);
    else
      CombinePage(kAnd, t, a, b);
    count += t.setCount();
    h.dirty(2);
  }
  out.file = map;
  out.base = base;
  out.count = count;
  return true;
}

}  // namespace

void CombinePage(int code, const PageRef& t, const PageRef& a, const PageRef& b) {
  const uint32_t* wa = a.bits();
  switch (code) {
    case kOr:
    case kAnd:
    case kXor: {
      int32_t highest = std::max(a.highest(), b.highest());
      t.setHighest(highest);
      combineTwo(code, t, a.bits(), b.bits(), highest);
      break;
    }
    case kNot: {
      int32_t highest = a.highest();
      t.setHighest(highest);
      combineWords(t, highest, [&](int k) { return ~wa[k]; });
      break;
    }
    case kCopy: {
      int32_t highest = a.highest();
      t.setHighest(highest);
      combineWords(t, highest, [&](int k) { return wa[k]; });
      break;
    }
    case kAll:
      combineWords(t, t.highest(), [](int) { return ~0u; });
      break;
    case kClear:
      std::memset(t.bits(), 0, size_t(t.records() / 8));
      t.setSetCount(0);
      t.setFirstSet(-1);
      t.setLastSet(t.v1 ? 0xFFFF : 0);
      break;
    default:
      break;
  }
}

void CopyBits(const PageRef& t, const uint32_t* bits) {
  // Or of the bits with themselves: the copy and its count in one pass.
  combineTwo(kOr, t, bits, bits, t.highest());
}

void SetBits(const PageRef& t, const uint32_t* bits) {
  std::memcpy(t.bits(), bits, size_t(wordCount(t.highest())) * 4);
}

void OrBits(const PageRef& t, const uint32_t* bits) {
  uint32_t* w = t.bits();
  const int n = wordCount(t.highest());
  for (int k = 0; k < n; ++k) w[k] |= bits[k];
}

void UniteBits(const PageRef& t, const uint32_t* bits) {
  combineTwo(kOr, t, t.bits(), bits, t.highest());
}

void AdjacentPage(const PageRef& t, const PageRef& a, const PageRef& b) {
  const uint32_t* wa = a.bits();
  const uint32_t* wb = b.bits();
  const int words = a.records() / 32;
  // Bit b + 1 of a word is the next word's bit 0 at the top; beyond the page it is clear.
  auto next = [&](const uint32_t* w, int k) {
    uint32_t carry = k + 1 < words ? (w[k + 1] & 1u) << 31 : 0;
    return (w[k] >> 1) | carry;
  };
  combineWords(t, a.highest(), [&](int k) {
    return (wa[k] & wb[k]) | (wa[k] & next(wb, k)) | (wb[k] & next(wa, k));
  });
}

bool MapAll(const NolkDat* dat, NolkMapFile* map, MapResult& out) {
  out = MapResult{};
  int32_t base = establishStorage(map, dat);
  if (base < 0) {
    warnEstablish();
    return false;
  }
  const PageSpan span = pageSpan(dat);
  for (int32_t k = span.first; k <= span.last; ++k) {
    map->base = base;
    map->page = k;
    int i = fetchSlot(map);
    if (i < 0) return false;
    CombinePage(kAll, slotPage(map, i), slotPage(map, i), slotPage(map, i));
    map->cache.slots[i].dirty = true;
  }
  out.file = map;
  out.base = base;
  const PageSpan records = recordSpan(dat);
  out.count = std::max(0, records.last - records.first + 1);
  return true;
}

bool MapAndInto(const NolkDat* dat, MapResult& r, const MapResult& x) {
  if (!x.file) {
    r = x;
    return true;
  }
  if (!r.file) return true;
  return intoEach(dat, r, x, kAnd);
}

bool MapOrInto(const NolkDat* dat, MapResult& r, const MapResult& x) {
  if (!x.file) return true;
  if (!r.file) {
    r = x;
    return true;
  }
  return intoEach(dat, r, x, kOr);
}

bool MapXorInto(const NolkDat* dat, MapResult& r, const MapResult& x) {
  if (!x.file) return true;
  if (!r.file) {
    r = x;
    return true;
  }
  return intoEach(dat, r, x, kXor);
}

bool MapAndOfTwo(const NolkDat* dat, NolkMapFile* map, const MapResult& x, const MapResult& y,
                 MapResult& out) {
  return ofTwo(dat, map, x, y, out, false);
}

bool MapAdjacentOfTwo(const NolkDat* dat, NolkMapFile* map, const MapResult& x,
                      const MapResult& y, MapResult& out) {
  return ofTwo(dat, map, x, y, out, true);
}

bool MapCopy(NolkDat* dat, const MapResult& x, MapResult& out) {
  out = MapResult{};
  NolkMapFile* map = dat->resultMaps[dat->currentSlot & 1];
  if (!map) return false;
  if (!x.file) return true;
  int32_t base = establishStorage(map, dat);
  if (base < 0) {
    warnEstablish();
    return false;
  }
  const PageSpan span = pageSpan(dat);
  const size_t bytes = size_t(map->v1 ? kPageBytes1 : kPageBytes2);
  for (int32_t k = span.first; k <= span.last; ++k) {
    // A copy of an empty page is an empty page of the same form.
    if (PageForm form = emptyPage(x.file, x.base, k); form != PageForm::Stored) {
      setEmptyPage(map, base, k, form);
      continue;
    }
    Held h;
    PageRef t{}, a{};
    if (!h.take(map, base, k, t) || !h.take(x.file, x.base, k, a)) return false;
    if (t.words != a.words) {
      int32_t own = t.ownOffset();
      std::memcpy(t.words, a.words, bytes);
      t.setOwnOffset(own);
    }
    h.dirty(0);
  }
  out.file = map;
  out.base = base;
  out.count = x.count;
  out.neutral = x.neutral;
  out.weighted = x.weighted;
  return true;
}

int32_t MapRecount(const NolkDat* dat, MapResult& r) {
  if (!r.file) return 0;
  const PageSpan span = pageSpan(dat);
  int64_t count = 0;
  for (int32_t k = span.first; k <= span.last; ++k) {
    if (emptyPage(r.file, r.base, k) != PageForm::Stored) continue;  // nothing set
    r.file->base = r.base;
    r.file->page = k;
    int i = fetchSlot(r.file);
    if (i < 0) break;
    PageRef p = slotPage(r.file, i);
    count += std::clamp(p.setCount(), 0, p.records());
    if (r.file->v1) r.file->cache.slots[i].dirty = true;
  }
  r.count = int32_t(count);
  return r.count;
}

}  // namespace nolk
