// Queries and view selections: the exports over a dat's two result slots (1 the query, 0 the view
// selection), single field conditions without the language, and weighted counts read from the
// weights in the .AUX.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "query.h"
#include "select.h"

namespace nolk {

namespace {

// The messages of the two slots: view selection, query.
struct SlotIds {
  int noDat, badIndex, notKey, badOperator, badCombine, noCodes, unopened;
};
constexpr SlotIds kSlotIds[2] = {{12688, 12704, 2368, 2352, 12786, 2320, 12785},
                                 {13392, 13408, 13424, 13440, 13520, 13472, 13504}};

int warn(int id) {
  fundo2::w(0, fundo2::loadstat(module(), id));
  return 0;
}

// Empties a slot before a new result is laid out from the start of its map file, so that no
// descriptor is left over pages that the next evaluation overwrites.
void resetSlot(NolkDat* dat, int slot) {
  if (dat->resultMaps[slot]) resetMap(dat->resultMaps[slot]);
  dat->results[slot] = MapResult{};
}

int32_t walkResult(NolkDat* dat, int slot, int32_t (*step)(MapCursor*), int32_t none) {
  if (!dat) return warn(kSlotIds[slot].noDat), none;
  if (!dat->cursors[slot]) return warn(kSlotIds[slot].unopened), none;
  int32_t r = step(dat->cursors[slot]);
  return r < 0 ? none : r + 1;
}

double countWeighted(NolkDat* dat, int slot) {
  if (!dat) return warn(kSlotIds[slot].noDat), 0.0;
  MapResult& result = dat->results[slot];
  if (dat->weightField < 0) return double(result.count);
  WeightedCount(dat, result);
  return result.weighted;
}

}  // namespace

int FieldConditionSelect(NolkDat* dat, int slot, int field, int subscript, int op,
                         const char* codes, int combine) {
  const SlotIds& ids = kSlotIds[slot & 1];
  if (!dat) return warn(ids.noDat);
  dat->currentSlot = int16_t(slot);
  const uint8_t* r = field >= 0 && field < get16(dat->record + 64) ? fieldRecord(dat, field) : nullptr;
  if (!r) return warn(ids.badIndex);
  uint8_t record[kFieldSize];
  std::memcpy(record, r, kFieldSize);
  if (!(record[44] & 0x10)) return warn(ids.notKey);
  if (op < 1 || op > 6) return warn(ids.badOperator);
  if (combine != 0 && combine != 8 && combine != 9 && combine != 10) return warn(ids.badCombine);
  if (combine == 0) resetSlot(dat, slot);
  dropCursor(dat, slot);
  if (!slotMap(dat, slot)) return warn(ids.unopened);
  std::vector<CodeItem> items = splitCodes(codes ? codes : "", record[36] == 1);
  if (items.empty()) return warn(ids.noCodes);
  if (!checkCodeItems(items, record, op == 1 || op == 6, [](int id) { warn(id); })) return 0;

  // "!=" takes the records that have none of the codes: the codes are combined as for "=" and
  // the whole is complemented once, as the language does.
  MapResult running;
  bool first = true;
  char separator = 0;
  int16_t f = int16_t(field), sub = int16_t(subscript);
  for (const CodeItem& item : items) {
    MapResult one;
    const char* text = item.text.c_str();
    int ok = 0;
    if (item.kind == 1) {
      ok = SelectWildcard(dat, f, sub, text, one);
    } else if (item.kind == 2) {
      ok = SelectRegExp(dat, f, sub, text, one);
    } else {
      switch (op) {
        case 2: ok = SelectBelow(dat, f, sub, text, one); break;
        case 3: ok = SelectAtMost(dat, f, sub, text, one); break;
        case 4: ok = SelectRange(dat, f, sub, text, nullptr, one); break;
        case 5: ok = SelectAbove(dat, f, sub, text, one); break;
        default: ok = SelectExact(dat, f, sub, text, one); break;
      }
    }
    if (!ok) break;
    if (first)
      running = one;
    else if (separator == '&')
      SelectAnd(dat, running, one);
    else
      SelectOr(dat, running, one);
    first = false;
    separator = item.separator;
  }
  if (running.count == 0) running = MapResult{};
  if (op == 6) SelectComplement(dat, running, running);
  // An empty result is stored too: the slot must never keep an earlier result's descriptor over
  // a map file that was just reset.
  if (!StoreResult(dat, slot, combine, running)) return 0;
  if (dat->results[slot].count == 0) return 1;
  if (slot == 1) RestrictQuery(dat);
  dat->cursors[slot] = CursorCreate(dat, dat->results[slot]);
  return 1;
}

namespace {

// Calls take(page, j) for each record of the result (j from 0 within its page), page by page in
// record order, until take returns false.
template <class Take>
void forEachSelected(NolkMapFile* map, const MapResult& result, int32_t pages, int32_t perPage,
                     Take&& take) {
  for (int32_t p = 1; p <= pages; ++p) {
    map->base = result.base;
    map->page = p;
    uint32_t* words = fetchPage(map);
    if (!words) return;
    PageRef page{words, map->v1};
    int32_t highest = std::min(page.highest(), perPage - 1);
    if (!map->v1) highest = std::min(highest, page.lastSet());
    const uint32_t* bits = page.bits();
    for (int32_t w = 0; w <= highest >> 5 && highest >= 0; ++w) {
      uint32_t v = bits[w];
      if (w == highest >> 5 && (highest & 31) != 31) v &= (1u << ((highest & 31) + 1)) - 1;
      while (v) {
        int32_t j = w * 32 + std::countr_zero(v);
        v &= v - 1;
        if (!take(p, j)) return;
      }
    }
  }
}

// The chosen weight of every record, read whole; null when they would take more than a quarter
// of the set's memory budget or the .AUX does not hold them all.
const WeightCache* weightsInMemory(NolkDat* dat, fylo2::File* aux, int64_t offset, int32_t records) {
  if (records <= 0 || int64_t(records) * 8 > dat->set->ext->budget->limit / 4) return nullptr;
  WeightCache* cache = dat->weightCache;
  if (cache && cache->field == dat->weightField) return cache;
  std::vector<uint8_t> bytes;
  const int64_t length = int64_t(records) * 8;
  bool read = false;
  try {
    bytes.resize(size_t(length));
    read = offset >= 0 && offset + length <= fylo2::wfilelength(aux) &&
           readAt(aux, offset, bytes.data(), length);
  } catch (const std::bad_alloc&) {
  }
  if (!read) {
    if (cache) cache->field = -1;
    return nullptr;
  }
  if (!cache) cache = dat->weightCache = new WeightCache;
  cache->field = dat->weightField;
  cache->weights.resize(size_t(records));
  for (int32_t r = 0; r < records; ++r) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(bytes[size_t(r) * 8 + size_t(i)]) << (8 * i);
    cache->weights[size_t(r)] = std::bit_cast<double>(bits);
  }
  return cache;
}

}  // namespace

void WeightedCount(NolkDat* dat, MapResult& result) {
  result.weighted = 0;
  NolkMapFile* map = result.file;
  if (!map || dat->weightField < 0) return;
  const uint8_t* field = fieldRecord(dat, dat->weightField);
  fylo2::File* aux = dat->set->ext->aux;
  if (!field || !aux) {
    fundo2::w(0, fundo2::loadstat(module(), 2305));
    return;
  }
  const int64_t offset = get32(field + 28);
  const int64_t auxLength = fylo2::wfilelength(aux);
  const int32_t records = mapRecords(dat), pages = mapPages(dat);
  const int32_t perPage = pageRecords(map->v1);
  const double infinity = std::numeric_limits<double>::infinity();

  // A table counts the same weights many times: they are read once, whole, and summed from memory.
  if (const WeightCache* cache = weightsInMemory(dat, aux, offset, records)) {
    const double* weights = cache->weights.data();
    // The selected records' weights lie far apart: they are gathered a batch at a time and
    // fetched together, so the memory waits overlap instead of following each other.
    constexpr int kBatch = 256;
    int64_t batch[kBatch];
    int held = 0;
    bool infinite = false;
    double sum = 0;
    auto flush = [&] {
      for (int k = 0; k < held; ++k) __builtin_prefetch(weights + batch[k]);
      for (int k = 0; k < held; ++k) {
        double weight = weights[batch[k]];
        if (weight == -1.0) infinite = true;
        sum += weight;
      }
      held = 0;
    };
    forEachSelected(map, result, pages, perPage, [&](int32_t p, int32_t j) {
      int64_t r = int64_t(p - 1) * perPage + j;
      if (r < records) {
        batch[held++] = r;
        if (held == kBatch) flush();
      }
      return true;
    });
    flush();
    result.weighted = infinite ? infinity : sum;
    return;
  }

  // The weight window: as many doubles as fit, from 8000 down.
  int32_t size = std::min<int32_t>(records, 8000);
  std::vector<uint8_t> window;
  for (int32_t tried = size;;) {
    try {
      window.resize(size_t(size) * 8 + 256);
      break;
    } catch (const std::bad_alloc&) {
      tried = size;
      size /= 2;
      if (tried < 20) {
        fundo2::w(0, fundo2::loadstat(module(), 2304));
        return;
      }
    }
  }
  int32_t windowPage = -1, windowFirst = -1;
  int32_t windowCount = 0;  // weights read into the window
  bool unread = false, infinite = false;
  double sum = 0;
  auto weightAt = [&](int32_t k) {
    const uint8_t* b = window.data() + size_t(k) * 8;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(b[i]) << (8 * i);
    return std::bit_cast<double>(bits);
  };
  forEachSelected(map, result, pages, perPage, [&](int32_t p, int32_t j) {
    if (p != windowPage || j - windowFirst < 0 || j - windowFirst >= size) {
      // A window reaching past the end of the .AUX keeps only what is there (the open checked
      // that every record's weight is); the rest is cleared, never left from an earlier fill.
      int64_t at = offset + (int64_t(p - 1) * perPage + j) * 8;
      int64_t have = std::max<int64_t>(0, std::min(int64_t(size) * 8, auxLength - at));
      std::fill(window.begin(), window.end(), 0);
      if (have > 0 && !readAt(aux, at, window.data(), have)) have = 0;
      windowPage = p;
      windowFirst = j;
      windowCount = int32_t(have / 8);
    }
    if (j - windowFirst >= windowCount) {
      unread = true;
      return true;
    }
    double weight = weightAt(j - windowFirst);
    if (weight == -1.0) {
      infinite = true;
      return false;
    }
    sum += weight;
    return true;
  });
  if (infinite) {
    result.weighted = infinity;
    return;
  }
  if (unread) fundo2::w(0, fundo2::loadstat(module(), 2305));
  result.weighted = sum;
}

}  // namespace nolk

using namespace nolk;

extern "C" {

// ---------------------------------------------------------------------------------------------
// Queries (result slot 1)

int NOLKQueryOpen(NolkDat* dat, const char* text, int checkOnly) {
  if (!dat) return warn(13392);
  resetSlot(dat, 1);
  dropCursor(dat, 1);
  return EvaluateSelection(dat, 1, text, 0, checkOnly);
}

int NOLKQueryMod(NolkDat* dat, const char* text, int combine) {
  if (!dat) return warn(13392);
  if (!dat->resultMaps[1] && !dat->cursors[1]) return warn(13504);
  return EvaluateSelection(dat, 1, text, combine, 0);
}

int NOLKQueryIthFC(NolkDat* dat, int field, int subscript, int op, const char* codes, int combine) {
  return FieldConditionSelect(dat, 1, field, subscript, op, codes, combine);
}

void NOLKQueryClose(NolkDat* dat) {
  if (!dat) return;
  dropCursor(dat, 1);
  closeMap(dat->resultMaps[1]);
  dat->resultMaps[1] = nullptr;
  dat->results[1] = MapResult{};
}

int32_t NOLKQueryCount(NolkDat* dat) { return dat ? dat->results[1].count : warn(13392); }
double NOLKQueryCountWeighted(NolkDat* dat) { return countWeighted(dat, 1); }
int32_t NOLKQueryFirst(NolkDat* dat) { return walkResult(dat, 1, CursorFirst, 0); }
int32_t NOLKQueryLast(NolkDat* dat) { return walkResult(dat, 1, CursorLast, 0); }
int32_t NOLKQueryNext(NolkDat* dat) { return walkResult(dat, 1, CursorNext, -1); }
int32_t NOLKQueryPrev(NolkDat* dat) { return walkResult(dat, 1, CursorPrev, 0); }

// ---------------------------------------------------------------------------------------------
// View selections (result slot 0)

int NOLKViewSelOpen(NolkDat* dat, const char* text) {
  if (!dat) return warn(12688);
  return EvaluateSelection(dat, 0, text, 0, 0);
}

int NOLKViewSelMod(NolkDat* dat, const char* text, int combine) {
  if (!dat) return warn(12688);
  if (!dat->resultMaps[0] && !dat->cursors[0]) return warn(12785);
  return EvaluateSelection(dat, 0, text, combine, 0);
}

int NOLKViewSelIthFC(NolkDat* dat, int16_t field, int subscript, int op, const char* codes,
                     int combine) {
  return FieldConditionSelect(dat, 0, field, subscript, op, codes, combine);
}

void NOLKViewSelClose(NolkDat* dat) {
  if (dat) dropCursor(dat, 0);
}

int NOLKViewSelIsOpen(NolkDat* dat) { return dat && dat->cursors[0] ? 1 : 0; }
int32_t NOLKViewSelCount(NolkDat* dat) { return dat ? dat->results[0].count : warn(12688); }
double NOLKViewSelCountWeighted(NolkDat* dat) { return countWeighted(dat, 0); }

char* NOLKViewSelFields(NolkDat* dat) {
  static char none[1] = "";
  return dat && dat->selectionFields ? dat->selectionFields : none;
}

int32_t NOLKViewSelFirst(NolkDat* dat) {
  if (!dat) return warn(12688), -1;
  if (!dat->cursors[0]) return -1;
  return walkResult(dat, 0, CursorFirst, -1);
}
int32_t NOLKViewSelLast(NolkDat* dat) { return walkResult(dat, 0, CursorLast, -1); }
int32_t NOLKViewSelNext(NolkDat* dat) { return walkResult(dat, 0, CursorNext, -1); }
int32_t NOLKViewSelPrev(NolkDat* dat) { return walkResult(dat, 0, CursorPrev, -1); }

}  // extern "C"
