// The map algebra of selections: the steps that work on record maps alone (every record,
// positions, every n-th, n at random, the complement, the connectors), storing a result into a
// dat's result slot, and restricting the query to the view selection. Every building step lays
// out one new result of the dat's full page count in the current slot's map file; the connectors
// work in place on their left operand. A result that cannot be laid out is a warning and a 0.
#include <algorithm>
#include <ctime>
#include <new>
#include <vector>

#include "maps/maps.h"
#include "select/select.h"

namespace nolk {

namespace {

uint32_t systemClock() { return uint32_t(std::time(nullptr)); }

// Sets records a to b (clamped to the dat), fetching each page once.
bool setRange(NolkDat* dat, MapResult& out, int32_t a, int32_t b) {
  const PageSpan records = recordSpan(dat);
  a = std::max(a, records.first);
  b = std::min(b, records.last);
  NolkMapFile* map = out.file;
  const int32_t r = pageRecords(map->v1);
  for (int32_t at = a; at <= b;) {
    map->base = out.base;
    map->page = (at - 1) / r + 1;
    int i = fetchSlot(map);
    if (i < 0) return false;
    PageRef p = slotPage(map, i);
    const int32_t pageEnd = std::min(b, map->page * r);
    for (; at <= pageEnd; ++at)
      if (setBit(p, (at - 1) % r)) ++out.count;
    map->cache.slots[i].dirty = true;
  }
  return true;
}

// Sets the lowest records not yet set until the result holds `wanted`.
bool fillLowest(const NolkDat* dat, MapResult& out, int32_t wanted) {
  NolkMapFile* map = out.file;
  const PageSpan span = pageSpan(dat);
  for (int32_t k = span.first; k <= span.last && out.count < wanted; ++k) {
    map->base = out.base;
    map->page = k;
    int i = fetchSlot(map);
    if (i < 0) return false;
    PageRef p = slotPage(map, i);
    const int32_t highest = p.highest();
    for (int32_t b = 0; b <= highest && out.count < wanted; ++b)
      if (setBit(p, b)) ++out.count;
    map->cache.slots[i].dirty = true;
  }
  return true;
}

int fail(MapResult& out) {
  out = MapResult{};
  return 0;
}

}  // namespace

RandomClock randomClock = systemClock;

bool NewResult(NolkDat* dat, MapResult& out) {
  out = MapResult{};
  NolkMapFile* map = dat ? dat->resultMaps[dat->currentSlot & 1] : nullptr;
  if (!map) return false;
  int32_t base = establishStorage(map, dat);
  if (base < 0) {
    // A full disk is the user's to mend; the process goes on.
    fundo2::w(0, fundo2::loadstat(module(), 33));
    return false;
  }
  out.file = map;
  out.base = base;
  return true;
}

bool SetRecord(MapResult& result, int32_t record) {
  NolkMapFile* map = result.file;
  const int32_t r = pageRecords(map->v1);
  map->base = result.base;
  map->page = (record - 1) / r + 1;
  int i = fetchSlot(map);
  if (i < 0) return false;
  if (setBit(slotPage(map, i), (record - 1) % r)) ++result.count;
  map->cache.slots[i].dirty = true;
  return true;
}

int SelectAll(NolkDat* dat, MapResult& out) {
  NolkMapFile* map = dat ? dat->resultMaps[dat->currentSlot & 1] : nullptr;
  if (!map || !MapAll(dat, map, out)) return fail(out);
  return 1;
}

int SelectPosition(NolkDat* dat, Position op, int32_t a, int32_t b, MapResult& out) {
  if (!NewResult(dat, out)) return fail(out);
  const int32_t n = mapRecords(dat);
  int32_t from = a, to = a;
  switch (op) {
    case Position::Equal:
    case Position::NotEqual:
      break;
    case Position::AtLeast:
      to = n;
      break;
    case Position::Above:
      from = a + 1;
      to = n;
      break;
    case Position::AtMost:
      from = 1;
      break;
    case Position::Below:
      from = 1;
      to = a - 1;
      break;
    case Position::InRange:
    case Position::NotInRange:
      to = b;
      break;
  }
  if (!setRange(dat, out, from, to)) return fail(out);
  if (op == Position::NotEqual || op == Position::NotInRange) return SelectComplement(dat, out, out);
  return 1;
}

int SelectEvery(NolkDat* dat, int32_t n, MapResult& out) {
  if (!NewResult(dat, out)) return fail(out);
  const PageSpan records = recordSpan(dat);
  if (n <= 0) return 1;
  // The first multiple of n in the records the dat's maps cover.
  for (int64_t r = (int64_t(records.first) + n - 1) / n * n; r <= records.last; r += n)
    if (!SetRecord(out, int32_t(r))) return fail(out);
  return 1;
}

int SelectRandom(NolkDat* dat, int32_t n, MapResult& out) {
  // The draws fall anywhere in the dat: a count that walks it window by window cannot take them.
  if (dat && dat->spanFirst > 0) dat->spanBroken = true;
  if (!NewResult(dat, out)) return fail(out);
  const int32_t records = mapRecords(dat);
  const int32_t wanted = std::clamp(n, 0, records);
  uint32_t s = randomClock();
  // The low 23 bits of the generator are the fraction, in steps of 2 to the -23.
  auto draw = [&]() {
    s = s * 1664525u + 1013904223u;
    return int32_t((int64_t(s & 0x7FFFFF) * records) >> 23) + 1;
  };
  std::vector<int32_t> drawn;
  try {
    drawn.resize(size_t(wanted));
  } catch (const std::bad_alloc&) {
    fundo2::w(0, fundo2::loadstat(module(), 8352));
    return fail(out);
  }
  for (int32_t& r : drawn) r = draw();
  // Sorted, so that each page is fetched once per run of records.
  std::sort(drawn.begin(), drawn.end());
  for (int32_t r : drawn)
    if (!SetRecord(out, r)) return fail(out);
  // The low 23 bits run through all their values once in any 2 to the 23 draws in a row, so after
  // that many draws no new record can come: the rest are the lowest records not yet drawn. This
  // keeps a dat of more than 2 to the 23 records from drawing for ever.
  for (int64_t total = wanted; out.count < wanted && total < (1 << 23); ++total)
    if (!SetRecord(out, draw())) return fail(out);
  return out.count < wanted && !fillLowest(dat, out, wanted) ? fail(out) : 1;
}

int SelectComplement(NolkDat* dat, const MapResult& in, MapResult& out) {
  const MapResult operand = in;
  // Every record, less those of the operand: the operand holds no bit above a page's highest.
  if (!SelectAll(dat, out)) return 0;
  if (!operand.file) return 1;
  if (!MapXorInto(dat, out, operand)) return fail(out);
  return 1;
}

namespace {

// The neutral and empty rules shared by the three connectors; true when they decided.
bool trivial(MapResult& left, const MapResult& right) {
  if (left.neutral) {
    left = right;
    return true;
  }
  return right.neutral != 0;
}

}  // namespace

int SelectAnd(NolkDat* dat, MapResult& left, const MapResult& right) {
  if (trivial(left, right)) return 1;
  return MapAndInto(dat, left, right) ? 1 : fail(left);
}

int SelectOr(NolkDat* dat, MapResult& left, const MapResult& right) {
  if (trivial(left, right)) return 1;
  return MapOrInto(dat, left, right) ? 1 : fail(left);
}

int SelectXor(NolkDat* dat, MapResult& left, const MapResult& right) {
  if (trivial(left, right)) return 1;
  return MapXorInto(dat, left, right) ? 1 : fail(left);
}

int StoreResult(NolkDat* dat, int slot, int combine, const MapResult& result) {
  if (!dat || slot < 0 || slot > 1) return 0;
  MapResult& held = dat->results[slot];
  switch (combine) {
    case 0:
      held = result;
      return 1;
    case 8:
      return SelectAnd(dat, held, result);
    case 9:
      return SelectOr(dat, held, result);
    case 10:
      return SelectXor(dat, held, result);
    default:
      return 0;
  }
}

int RestrictQuery(NolkDat* dat) {
  if (!dat || dat->results[1].count == 0 || !dat->cursors[0]) return 1;
  return SelectAnd(dat, dat->results[1], dat->results[0]);
}

}  // namespace nolk
