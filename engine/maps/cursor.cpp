// Cursors over record maps: forwards and backwards over the set bits, and whether a record is in
// the map. Version-2 walks trust a page's first and last set bit; version-1 walks scan the page
// up to its highest valid bit.
#include <algorithm>
#include <bit>
#include <new>

#include "maps/maps.h"

namespace nolk {

namespace {

constexpr uint8_t kBeforeFirst = 1, kPastEnd = 2;
constexpr uint16_t kNoPosition = 0xFFFF;

// The lowest set bit in from..to, or -1.
int32_t scanUp(const PageRef& p, int32_t from, int32_t to) {
  if (from < 0) from = 0;
  if (to > p.records() - 1) to = p.records() - 1;
  if (from > to) return -1;
  const uint32_t* w = p.bits();
  for (int32_t k = from >> 5; k <= to >> 5; ++k) {
    uint32_t v = w[k];
    if (k == from >> 5) v &= ~0u << (from & 31);
    if (!v) continue;
    int32_t b = k * 32 + std::countr_zero(v);
    return b <= to ? b : -1;
  }
  return -1;
}

// The highest set bit in 0..from, or -1.
int32_t scanDown(const PageRef& p, int32_t from) {
  if (from > p.records() - 1) from = p.records() - 1;
  if (from < 0) return -1;
  const uint32_t* w = p.bits();
  for (int32_t k = from >> 5; k >= 0; --k) {
    uint32_t v = w[k];
    if (k == from >> 5 && (from & 31) != 31) v &= (1u << ((from & 31) + 1)) - 1;
    if (v) return k * 32 + 31 - std::countl_zero(v);
  }
  return -1;
}

// The highest position a walk considers on a page: the last set bit (version 1: the highest
// valid bit), never beyond the page.
int32_t walkLimit(const PageRef& p) {
  if (p.v1) return p.highest();
  return std::max(std::min(p.lastSet(), p.highest()), -1);
}

bool fetch(MapCursor* c, int32_t page, PageRef& p) {
  NolkMapFile* map = c->result.file;
  map->base = c->result.base;
  map->page = page;
  uint32_t* words = fetchPage(map);
  if (!words) return false;
  p = PageRef{words, map->v1};
  return true;
}

int32_t indexOf(const MapCursor* c, int32_t page, int32_t b) {
  return (page - 1) * pageRecords(c->result.file->v1) + b;
}

bool usable(const MapCursor* c) { return c && c->result.file && c->pages >= 1; }

// An empty page of a temporary result file that no slot holds: a walk passes it unread.
bool empty(const MapCursor* c, int32_t page) {
  return emptyPage(c->result.file, c->result.base, page) != PageForm::Stored;
}

}  // namespace

MapCursor* CursorCreate(int32_t pages, const MapResult& result) {
  auto* c = new (std::nothrow) MapCursor{};
  if (!c) {
    fundo2::w(1, fundo2::loadstat(module(), 8352));
    return nullptr;
  }
  c->pages = pages;
  c->result = result;
  c->page = 1;
  c->position = kNoPosition;
  c->flags = kBeforeFirst;
  PageRef p{};
  if (usable(c)) fetch(c, 1, p);
  return c;
}

MapCursor* CursorCreate(const NolkDat* dat, const MapResult& result) {
  return CursorCreate(dat ? mapPages(dat) : 0, result);
}

void CursorFree(MapCursor* cursor) { delete cursor; }

int32_t CursorFirst(MapCursor* c) {
  if (!usable(c)) return -1;
  for (int32_t page = 1; page <= c->pages; ++page) {
    if (empty(c, page)) continue;
    PageRef p{};
    if (!fetch(c, page, p)) return -1;
    int32_t b = p.v1 ? scanUp(p, 0, p.highest()) : p.firstSet();
    if (b >= 0 && b <= p.highest()) {
      c->page = page;
      c->position = uint16_t(b);
      c->flags = 0;
      return indexOf(c, page, b);
    }
  }
  // Nothing set: the cursor stands past the end of the last page, so that neither direction
  // reads a page beyond the map.
  PageRef p{};
  c->page = c->pages;
  c->position = fetch(c, c->pages, p) ? uint16_t(walkLimit(p) + 1) : 0;
  c->flags = kPastEnd;
  return -1;
}

int32_t CursorNext(MapCursor* c) {
  if (!usable(c) || (c->flags & kPastEnd)) return -1;
  int32_t from;
  if (c->flags & kBeforeFirst) {
    from = 0;
    c->flags &= uint8_t(~kBeforeFirst);
  } else {
    from = int32_t(c->position) + 1;
  }
  int32_t page = std::clamp(c->page, 1, c->pages);
  int32_t limit = 0;
  for (;; ++page, from = 0) {
    if (page < c->pages && empty(c, page)) continue;  // the last page gives the end position
    PageRef p{};
    if (!fetch(c, page, p)) return -1;
    limit = walkLimit(p);
    int32_t b = scanUp(p, from, limit);
    if (b >= 0) {
      c->page = page;
      c->position = uint16_t(b);
      return indexOf(c, page, b);
    }
    if (page >= c->pages) break;
  }
  c->page = page;
  c->position = uint16_t(limit + 1);
  c->flags |= kPastEnd;
  return -1;
}

int32_t CursorLast(MapCursor* c) {
  if (!usable(c)) return -1;
  PageRef p{};
  if (!fetch(c, c->pages, p)) return -1;
  c->page = c->pages;
  c->position = uint16_t(walkLimit(p) + 1);
  c->flags = 0;
  return CursorPrev(c);
}

int32_t CursorPrev(MapCursor* c) {
  if (!usable(c) || (c->flags & kBeforeFirst)) return -1;
  c->flags &= uint8_t(~kPastEnd);
  int32_t page = std::clamp(c->page, 1, c->pages);
  if (page == 1 && c->position == 0) {
    c->flags |= kBeforeFirst;
    return -1;
  }
  PageRef p{};
  if (!fetch(c, page, p)) return -1;
  int32_t b = c->position == 0 ? -1 : scanDown(p, std::min(int32_t(c->position) - 1, walkLimit(p)));
  while (b < 0 && --page >= 1) {
    if (empty(c, page)) continue;
    if (!fetch(c, page, p)) return -1;
    if (!p.v1 && p.firstSet() < 0) continue;  // nothing set on this page
    b = scanDown(p, p.v1 ? p.highest() : walkLimit(p));
  }
  if (b < 0) {
    c->page = 1;
    c->position = kNoPosition;
    c->flags |= kBeforeFirst;
    return -1;
  }
  c->page = page;
  c->position = uint16_t(b);
  return indexOf(c, page, b);
}

int CursorIsFound(MapCursor* c, int32_t record) {
  if (!usable(c) || record < 1) return 0;
  const int32_t r = pageRecords(c->result.file->v1);
  int32_t page = (record - 1) / r + 1, b = (record - 1) % r;
  if (page > c->pages) return 0;  // beyond the map: another map's pages
  PageRef p{};
  if (!fetch(c, page, p)) return 0;
  if (b > p.highest() || !p.test(b)) return 0;
  return p.v1 || b <= p.lastSet() ? 1 : 0;
}

}  // namespace nolk
