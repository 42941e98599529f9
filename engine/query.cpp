// Queries and view selections: the exports over a dat's two result slots (1 the query, 0 the view
// selection), single field conditions without the language, and weighted counts read from the
// weights in the .AUX.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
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

// Calls take(page, j, n) with the selected records of each page of the result that the dat's maps
// cover (j their bits, from 0 within the page, in order; n of them), page by page in record order,
// until take returns false. Bits past the dat's last record are left out.
template <class Take>
void forEachSelectedPage(NolkDat* dat, const MapResult& result, Take&& take) {
  static std::vector<int32_t> js;  // one page's records, kept from count to count
  NolkMapFile* map = result.file;
  const PageSpan span = pageSpan(dat);
  const int32_t perPage = pageRecords(map->v1), records = mapRecords(dat);
  if (js.size() < size_t(perPage)) js.resize(size_t(perPage));
  for (int32_t p = span.first; p <= span.last; ++p) {
    map->base = result.base;
    map->page = p;
    uint32_t* words = fetchPage(map);
    if (!words) return;
    if (p < span.last) prefetchPage(map, result.base, p + 1);
    PageRef page{words, map->v1};
    int32_t highest = std::min(page.highest(), perPage - 1);
    if (!map->v1) highest = std::min(highest, page.lastSet());
    highest = int32_t(std::min<int64_t>(highest, int64_t(records) - int64_t(p - 1) * perPage - 1));
    const uint32_t* bits = page.bits();
    int32_t n = 0;
    for (int32_t w = 0; w <= highest >> 5 && highest >= 0; ++w) {
      uint32_t v = bits[w];
      if (w == highest >> 5 && (highest & 31) != 31) v &= (1u << ((highest & 31) + 1)) - 1;
      for (; v; v &= v - 1) js[size_t(n++)] = w * 32 + std::countr_zero(v);
    }
    if (n > 0 && !take(p, js.data(), n)) return;
  }
}

// Adds the weights of records base + at[0..n) to `sum` in order, `weight(r)` giving record
// index r's and `ahead(r)` asking for it early; true when one of them is -1.0 (the count is then
// infinite). The records lie apart: their weights are asked for a batch at a time, so that the
// waits for memory overlap instead of following each other.
template <class Weight, class Ahead>
bool addWeights(Weight weight, Ahead ahead, int64_t base, const int32_t* at, int32_t n, double& sum) {
  constexpr int32_t kAhead = 256;
  bool infinite = false;
  for (int32_t from = 0; from < n; from += kAhead) {
    const int32_t to = std::min(n, from + kAhead);
    for (int32_t k = from; k < to; ++k) ahead(base + at[k]);
    for (int32_t k = from; k < to; ++k) {
      const double w = weight(base + at[k]);
      if (w == -1.0) infinite = true;
      sum += w;
    }
  }
  return infinite;
}

bool addWeights(const double* weights, int64_t base, const int32_t* at, int32_t n, double& sum) {
  return addWeights([weights](int64_t r) { return weights[r]; },
                    [weights](int64_t r) { __builtin_prefetch(weights + r); }, base, at, n, sum);
}

// The same from weights held in memory, in whichever form they are held.
bool addWeights(const WeightCache& c, int64_t base, const int32_t* at, int32_t n, double& sum) {
  const double* table = c.table.data();
  if (c.width == 1 && c.halves) {
    const uint8_t* codes = c.codes8.get();
    return addWeights([=](int64_t r) { return table[(codes[r >> 1] >> ((r & 1) * 4)) & 15]; },
                      [=](int64_t r) { __builtin_prefetch(codes + (r >> 1)); }, base, at, n, sum);
  }
  if (c.width == 1) {
    const uint8_t* codes = c.codes8.get();
    return addWeights([=](int64_t r) { return table[codes[r]]; },
                      [=](int64_t r) { __builtin_prefetch(codes + r); }, base, at, n, sum);
  }
  if (c.width == 2) {
    const uint16_t* codes = c.codes16.get();
    return addWeights([=](int64_t r) { return table[codes[r]]; },
                      [=](int64_t r) { __builtin_prefetch(codes + r); }, base, at, n, sum);
  }
  return addWeights(c.weights.get(), base, at, n, sum);
}

// Where the chosen weights of a dat lie: the .AUX, the offset of record 1's weight and the file's
// length. False (after message 2305) when the dat has no such weights.
struct WeightFile {
  fylo2::File* aux = nullptr;
  int64_t offset = 0, length = 0;
  bool open(NolkDat* dat) {
    if (find(dat)) return true;
    fundo2::w(0, fundo2::loadstat(module(), 2305));
    return false;
  }
  // The same without the message.
  bool find(NolkDat* dat) {
    const uint8_t* field = fieldRecord(dat, dat->weightField);
    aux = dat->set->ext->aux;
    if (!field || !aux) return false;
    offset = get32(field + 28);
    length = fylo2::wfilelength(aux);
    return true;
  }
  // Whether the .AUX holds the weights of all `records`.
  bool holds(int32_t records) const {
    return offset >= 0 && offset + int64_t(records) * 8 <= length;
  }
  // The weights of `count` records from record index `first` (from 0), as many as the file holds
  // (the others 0); the number read.
  int32_t read(int64_t first, int32_t count, double* out) const {
    const int64_t at = offset + first * 8;
    const int64_t have = std::clamp<int64_t>(length - at, 0, int64_t(count) * 8) / 8;
    if (have > 0 && !readLong(aux, at, out, have * 8)) return 0;
    if constexpr (std::endian::native != std::endian::little) {
      for (int64_t k = 0; k < have; ++k) {
        uint64_t bits = 0;
        const auto* b = reinterpret_cast<const uint8_t*>(out + k);
        for (int i = 0; i < 8; ++i) bits |= uint64_t(b[i]) << (8 * i);
        out[k] = std::bit_cast<double>(bits);
      }
    }
    return int32_t(have);
  }
};

// The distinct weights of a field, as they are met, each with its code: a table of open slots
// that starts small and doubles while it fills to half.
class Distinct {
 public:
  explicit Distinct(int most) : most_(most) { rehash(1024); }
  // The code of the weight with these bits; -1 when it would be one more than `most`.
  int codeOf(uint64_t bits) {
    if (bits == lastBits_ && !table_.empty()) return lastCode_;
    size_t i = slotOf(bits);
    if (!used_[i]) {
      if (int(table_.size()) == most_) return -1;
      if ((table_.size() + 1) * 2 > keys_.size()) {
        rehash(keys_.size() * 2);
        i = slotOf(bits);
      }
      used_[i] = 1;
      keys_[i] = bits;
      codes_[i] = uint16_t(table_.size());
      table_.push_back(std::bit_cast<double>(bits));
    }
    lastBits_ = bits;
    lastCode_ = codes_[i];
    return lastCode_;
  }
  std::vector<double>& table() { return table_; }

 private:
  // The slot that holds these bits, else the free one where they would go.
  size_t slotOf(uint64_t bits) const {
    size_t i = size_t((bits * 0x9E3779B97F4A7C15ull) >> shift_);
    while (used_[i] && keys_[i] != bits) i = (i + 1) & (keys_.size() - 1);
    return i;
  }
  void rehash(size_t slots) {
    std::vector<uint64_t> keys(slots);
    std::vector<uint16_t> codes(slots);
    std::vector<uint8_t> used(slots);
    keys.swap(keys_);
    codes.swap(codes_);
    used.swap(used_);
    shift_ = 64 - std::countr_zero(slots);
    for (size_t k = 0; k < used.size(); ++k)
      if (used[k]) {
        const size_t i = slotOf(keys[k]);
        used_[i] = 1;
        keys_[i] = keys[k];
        codes_[i] = codes[k];
      }
  }
  int most_;
  int shift_ = 64;
  std::vector<uint64_t> keys_;
  std::vector<uint16_t> codes_;
  std::vector<uint8_t> used_;
  std::vector<double> table_;
  uint64_t lastBits_ = 0;
  int lastCode_ = 0;
};

// Reads the field's weights as codes into the cache: of half a byte while there are at most 16
// distinct weights, of 1 byte up to 256, of 2 bytes after that when `widest` is 2; false (the cache
// holding none) when they have more distinct values than such codes name, or cannot be read.
// Codes are widened when the first weight that needs a wider one is met.
bool readCodes(WeightCache& c, const WeightFile& file, int32_t records, int widest) {
  Distinct distinct(widest == 1 ? 256 : 65536);
  BigArray<uint8_t> codes4{size_t(records / 2 + 1)};
  BigArray<uint8_t> codes8;
  BigArray<uint16_t> codes16;
  if (!codes4) return false;
  constexpr int32_t kPiece = 1 << 13;  // 64 KB of weights at a time
  std::vector<double> piece(size_t(std::min(records, kPiece)));
  for (int32_t from = 0; from < records; from += kPiece) {
    const int32_t count = std::min(kPiece, records - from);
    if (file.read(from, count, piece.data()) != count) return false;
    for (int32_t k = 0; k < count; ++k) {
      const int code = distinct.codeOf(std::bit_cast<uint64_t>(piece[size_t(k)]));
      if (code < 0) {
        c.distinctOver = widest;
        return false;
      }
      const size_t r = size_t(from + k);
      if (code > 15 && codes4) {
        // The 17th distinct weight: the codes so far take a byte each.
        codes8 = BigArray<uint8_t>(size_t(records));
        if (!codes8) return false;
        for (size_t q = 0; q < r; ++q) codes8[q] = uint8_t((codes4[q >> 1] >> ((q & 1) * 4)) & 15);
        codes4.reset();
      }
      if (code > 255 && !codes16) {
        // The 257th distinct weight: the codes so far are widened.
        codes16 = BigArray<uint16_t>(size_t(records));
        if (!codes16) return false;
        std::copy(codes8.get(), codes8.get() + r, codes16.get());
        codes8.reset();
      }
      if (codes16) codes16[r] = uint16_t(code);
      else if (codes8) codes8[r] = uint8_t(code);
      else if (r & 1) codes4[r >> 1] = uint8_t(codes4[r >> 1] | code << 4);
      else codes4[r >> 1] = uint8_t(code);
    }
  }
  c.width = codes16 ? 2 : 1;
  c.halves = bool(codes4);
  c.codes8 = codes4 ? std::move(codes4) : std::move(codes8);
  c.codes16 = std::move(codes16);
  c.table = std::move(distinct.table());
  return true;
}

// The chosen weight of every record, held in memory (read once): as codes while their distinct
// values are few enough (a fraction of the memory to take from the system and fill, which costs
// more than reading the weights), else as the doubles read straight into place. Null when they
// take more than a quarter of the set's memory budget in every form that holds them exactly, or
// the .AUX does not hold them all.
const WeightCache* weightsInMemory(NolkDat* dat, const WeightFile& file) {
  const int32_t records = mapRecords(dat);
  const int64_t room = dat->set->ext->budget->limit / 4;
  if (records <= 0 || records > room) return nullptr;
  WeightCache* cache = dat->weightCache;
  if (!cache) cache = dat->weightCache = new WeightCache;
  if (cache->field == dat->weightField && cache->width > 0)
    return int64_t(records) * cache->width <= room ? cache : nullptr;
  if (cache->lookedAt != dat->weightField) {
    cache->lookedAt = dat->weightField;
    cache->distinctOver = 0;
  }
  cache->field = -1;
  cache->width = 0;
  cache->halves = false;
  cache->weights.reset();
  cache->codes8.reset();
  cache->codes16.reset();
  cache->table.clear();
  if (!file.holds(records)) return nullptr;
  const int widest = int64_t(records) * 2 <= room ? 2 : 1;
  if (cache->distinctOver >= widest || !readCodes(*cache, file, records, widest)) {
    if (int64_t(records) * 8 > room) return nullptr;
    BigArray<double> weights{size_t(records)};
    if (!weights || file.read(0, records, weights.get()) != records) return nullptr;
    cache->weights = std::move(weights);
    cache->width = 8;
  }
  cache->field = dat->weightField;
  return cache;
}

// The map pages whose weights a window of a batch of counts holds: a quarter of the memory
// budget's worth, at least one page.
int32_t windowPages(const NolkDat* dat) {
  const int64_t pageWeights = int64_t(pageRecords(isV1(dat->set))) * 8;
  return int32_t(std::clamp<int64_t>(dat->set->ext->budget->limit / 4 / pageWeights, 1, INT32_MAX));
}

}  // namespace

void WeightedCount(NolkDat* dat, MapResult& result) {
  result.weighted = 0;
  if (!result.file || dat->weightField < 0) return;
  WeightFile file;
  if (!file.open(dat)) return;
  const int32_t perPage = pageRecords(result.file->v1);
  double sum = 0;
  bool infinite = false, unread = false;

  // A table counts the same weights many times: they are read once, whole, and summed from memory.
  if (const WeightCache* weights = weightsInMemory(dat, file)) {
    forEachSelectedPage(dat, result, [&](int32_t p, const int32_t* at, int32_t n) {
      infinite = addWeights(*weights, int64_t(p - 1) * perPage, at, n, sum) || infinite;
      return true;
    });
  } else {
    // Otherwise each page's selected records have their weights read in one piece, from the
    // page's first selected record to its last, in order: the memory a count takes stays a page's
    // weights whatever the number of records.
    std::vector<double> window;
    forEachSelectedPage(dat, result, [&](int32_t p, int32_t* at, int32_t n) {
      const int32_t from = at[0], count = at[n - 1] - from + 1;
      if (window.size() < size_t(count)) window.resize(size_t(count));
      const int32_t got = file.read(int64_t(p - 1) * perPage + from, count, window.data());
      int32_t k = 0;
      for (; k < n; ++k) {
        at[k] -= from;
        if (at[k] >= got) break;
      }
      if (k < n) unread = true;
      if (addWeights(window.data(), 0, at, k, sum)) {
        infinite = true;
        return false;
      }
      return true;
    });
  }
  if (infinite) {
    result.weighted = std::numeric_limits<double>::infinity();
    return;
  }
  if (unread) fundo2::w(0, fundo2::loadstat(module(), 2305));
  result.weighted = sum;
}

int CountBatch(NolkDat* dat, int32_t n, const char* const* texts, int32_t* counts, double* weighted) {
  if (!dat) return warn(13392);
  if (n <= 0) return 1;
  auto one = [&](int32_t i) {
    if (!NOLKQueryOpen(dat, texts[i] ? texts[i] : "", 0)) {
      counts[i] = -1;
      weighted[i] = 0;
      return;
    }
    counts[i] = dat->results[1].count;
    weighted[i] = countWeighted(dat, 1);
  };
  WeightFile file;
  const int32_t pages = mapPages(dat), records = mapRecords(dat), span = windowPages(dat);
  const bool byWeight = dat->weightField >= 0;
  // A dat of more pages than a window (a quarter of the memory budget's worth of weights) is
  // counted a window of pages at a time, weighted or not: a window's pages of the record maps stay
  // in their caches for all the conditions, where the whole maps would not, and weights that do
  // not fit in memory are read a window at a time, once for all the conditions.
  bool windows = pages > span;
  const WeightCache* kept = nullptr;
  if (windows && byWeight) {
    windows = file.find(dat);
    if (windows) kept = weightsInMemory(dat, file);
    if (windows && !kept) windows = file.holds(records);
  }
  if (!windows) {
    // Each count on its own, the weights (when there are any to count) from memory.
    for (int32_t i = 0; i < n; ++i) one(i);
  } else {
    // The dat is walked a window of pages at a time, the window's weights read once (unless they
    // are in memory), and every condition evaluated and counted inside it. Each sum goes on from
    // where the window before left it, record by record, as one count over the dat adds.
    const int32_t perPage = pageRecords(isV1(dat->set));
    const bool reads = byWeight && !kept;
    BigArray<double> window(reads ? size_t(span) * size_t(perPage) : 0);
    if (reads && !window) {
      fundo2::w(0, fundo2::loadstat(module(), 2304));
      return 0;
    }
    std::vector<char> whole(size_t(n), 0);  // to be counted over the whole dat instead
    std::vector<char> infinite(size_t(n), 0);
    for (int32_t i = 0; i < n; ++i) counts[i] = 0, weighted[i] = 0;
    bool unread = false;
    for (int32_t first = 1; first <= pages; first += span) {
      const int32_t last = std::min(pages, first + span - 1);
      const int64_t from = int64_t(first - 1) * perPage;
      const int32_t count = int32_t(std::min<int64_t>(int64_t(last) * perPage, records) - from);
      const int32_t got = reads ? file.read(from, count, window.get()) : count;
      if (got < count) {
        // The file was cut since the open: what it no longer holds counts nothing.
        std::fill(window.get() + got, window.get() + count, 0.0);
        unread = true;
      }
      dat->spanFirst = first;
      dat->spanLast = last;
      for (int32_t i = 0; i < n; ++i) {
        if (counts[i] < 0 || whole[size_t(i)]) continue;
        dat->spanBroken = false;
        if (!NOLKQueryOpen(dat, texts[i] ? texts[i] : "", 0)) {
          counts[i] = -1;
          weighted[i] = 0;
          continue;
        }
        if (dat->spanBroken) {
          whole[size_t(i)] = 1;
          continue;
        }
        const MapResult& result = dat->results[1];
        counts[i] += result.count;
        if (!byWeight || !result.file || infinite[size_t(i)]) continue;
        double& sum = weighted[i];
        forEachSelectedPage(dat, result, [&](int32_t p, const int32_t* at, int32_t k) {
          if (kept ? addWeights(*kept, int64_t(p - 1) * perPage, at, k, sum)
                   : addWeights(window.get(), int64_t(p - first) * perPage, at, k, sum)) {
            infinite[size_t(i)] = 1;
            return false;
          }
          return true;
        });
      }
    }
    dat->spanFirst = dat->spanLast = 0;
    dat->spanBroken = false;
    for (int32_t i = 0; i < n; ++i) {
      if (whole[size_t(i)]) one(i);
      else if (infinite[size_t(i)]) weighted[i] = std::numeric_limits<double>::infinity();
      else if (!byWeight && counts[i] >= 0) weighted[i] = counts[i];
    }
    if (unread) fundo2::w(0, fundo2::loadstat(module(), 2305));
  }
  // No window's part of a result may be taken for a whole one afterwards.
  resetSlot(dat, 1);
  dropCursor(dat, 1);
  return 1;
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
int NOLKQueryCountBatch(NolkDat* dat, int32_t n, const char* const* texts, int32_t* counts,
                        double* weighted) {
  return CountBatch(dat, n, texts, counts, weighted);
}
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
