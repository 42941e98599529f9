// Queries and view selections: the exports over a dat's two result slots (1 the query, 0 the view
// selection), single field conditions without the language, and weighted counts read from the
// weights in the .AUX.
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "fieldnumber.h"
#include "select/query.h"
#include "select/select.h"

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

// Calls take(page, bits, words, last, selected) with the bits of each page of the result that the
// dat's maps cover (record j of the page is bit j mod 32 of bits[j / 32]; `words` of them, the last
// one to be masked with `last`; `selected` the page's own count of its set bits, which only guides
// how its records are fetched), page by page in record order, until take returns false. Bits past
// the dat's last record are left out; a page with no word left is passed over.
template <class Take>
void forEachSelectedBits(NolkDat* dat, const MapResult& result, Take&& take) {
  NolkMapFile* map = result.file;
  const PageSpan span = pageSpan(dat);
  const int32_t perPage = pageRecords(map->v1), records = mapRecords(dat);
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
    if (highest < 0) continue;
    const uint32_t last = (highest & 31) == 31 ? ~0u : (1u << ((highest & 31) + 1)) - 1;
    const uint32_t* bits = page.bits();
    if (!take(p, bits, (highest >> 5) + 1, last, page.setCount())) return;
  }
}

// Calls take(page, j, n) with the selected records of each page of the result that the dat's maps
// cover (j their bits, from 0 within the page, in order; n of them), page by page in record order,
// until take returns false. Bits past the dat's last record are left out.
template <class Take>
void forEachSelectedPage(NolkDat* dat, const MapResult& result, Take&& take) {
  static std::vector<int32_t> js;  // one page's records, kept from count to count
  const int32_t perPage = pageRecords(result.file->v1);
  if (js.size() < size_t(perPage)) js.resize(size_t(perPage));
  auto listed = [&](int32_t p, const uint32_t* bits, int32_t words, uint32_t last, int32_t) {
    int32_t n = 0;
    for (int32_t w = 0; w < words; ++w)
      for (uint32_t v = w == words - 1 ? bits[w] & last : bits[w]; v; v &= v - 1)
        js[size_t(n++)] = w * 32 + std::countr_zero(v);
    return n == 0 || take(p, js.data(), n);
  };
  forEachSelectedBits(dat, result, listed);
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

// Codes of weights into a table of their distinct values, from record index 0 of `codes`: half a
// byte each (record 2k's in the low half of byte k, 2k + 1's in the high half) or a byte each.
struct CodeView {
  const uint8_t* codes;
  bool halves;
  const double* table;
};

bool addWeights(const CodeView& v, int64_t base, const int32_t* at, int32_t n, double& sum) {
  const double* table = v.table;
  const uint8_t* codes = v.codes;
  if (v.halves)
    return addWeights([=](int64_t r) { return table[(codes[r >> 1] >> ((r & 1) * 4)) & 15]; },
                      [=](int64_t r) { __builtin_prefetch(codes + (r >> 1)); }, base, at, n, sum);
  return addWeights([=](int64_t r) { return table[codes[r]]; },
                    [=](int64_t r) { __builtin_prefetch(codes + r); }, base, at, n, sum);
}

// The same from weights held in memory, in whichever form they are held.
bool addWeights(const WeightCache& c, int64_t base, const int32_t* at, int32_t n, double& sum) {
  const double* table = c.table.data();
  if (c.width == 1) return addWeights(CodeView{c.codes8.get(), c.halves, table}, base, at, n, sum);
  if (c.width == 2) {
    const uint16_t* codes = c.codes16.get();
    return addWeights([=](int64_t r) { return table[codes[r]]; },
                      [=](int64_t r) { __builtin_prefetch(codes + r); }, base, at, n, sum);
  }
  return addWeights(c.weights.get(), base, at, n, sum);
}

// Adds the weights of the records that a page's bits select (record base + j for bit j; `words`
// words, the last masked with `last`) to `sum` in record order, `weight(r)` giving record index
// r's; true when one of them is -1.0. A word of bits stands for 32 records side by side, whose
// weights are asked for some words ahead (`ahead(r, v)` with the word's first record and the
// records wanted, as bits) so that the waits for memory overlap. Where the page selects many
// records (`dense`) every word's weights are asked for: the memory then streams in order, faster
// than only the words that select some; otherwise a word that selects none is passed over, so
// that the weights of a stretch that selects nothing are never fetched.
template <class Weight, class Ahead>
bool addWeightsOfBits(Weight weight, Ahead ahead, int64_t base, const uint32_t* bits, int32_t words,
                      uint32_t last, bool dense, double& sum) {
  constexpr int32_t kAhead = 128;
  bool infinite = false;
  auto add = [&](int32_t w, uint32_t v) {
    for (; v; v &= v - 1) {
      const double x = weight(base + int64_t(w) * 32 + std::countr_zero(v));
      if (x == -1.0) infinite = true;
      sum += x;
    }
  };
  const uint32_t wanted = dense ? ~0u : 0u;
  for (int32_t w = 0; w < std::min(words, kAhead); ++w)
    if (bits[w] | wanted) ahead(base + int64_t(w) * 32, bits[w] | wanted);
  int32_t w = 0;
  for (; w + kAhead < words; ++w) {
    // Without a branch: a word ahead that selects nothing asks again for the word at hand.
    const int32_t a = (bits[w + kAhead] | wanted) ? w + kAhead : w;
    ahead(base + int64_t(a) * 32, bits[a] | wanted);
    add(w, bits[w]);
  }
  for (; w < words; ++w) add(w, w == words - 1 ? bits[w] & last : bits[w]);
  return infinite;
}

// The same from weights held in memory, in whichever form they are held: 32 records' codes take
// one cache line or less, their doubles four.
bool addWeightsOfBits(const WeightCache& c, int64_t base, const uint32_t* bits, int32_t words,
                      uint32_t last, bool dense, double& sum) {
  const double* table = c.table.data();
  auto run = [&](auto weight, auto ahead) {
    return addWeightsOfBits(weight, ahead, base, bits, words, last, dense, sum);
  };
  if (c.width == 2) {
    const uint16_t* codes = c.codes16.get();
    return run([=](int64_t r) { return table[codes[r]]; },
               [=](int64_t r, uint32_t) { __builtin_prefetch(codes + r); });
  }
  if (c.width == 1) {
    const uint8_t* codes = c.codes8.get();
    if (c.halves)
      return run([=](int64_t r) { return table[(codes[r >> 1] >> ((r & 1) * 4)) & 15]; },
                 [=](int64_t r, uint32_t) { __builtin_prefetch(codes + (r >> 1)); });
    return run([=](int64_t r) { return table[codes[r]]; },
               [=](int64_t r, uint32_t) { __builtin_prefetch(codes + r); });
  }
  const double* weights = c.weights.get();
  return run([=](int64_t r) { return weights[r]; }, [=](int64_t r, uint32_t v) {
    for (int q = 0; q < 4; ++q)
      if ((v >> (8 * q)) & 0xFF) __builtin_prefetch(weights + r + 8 * q);
  });
}

// Adds the weights held in memory of the records that a result selects to `sum`, in record order;
// true (having stopped there) when one of them is -1.0.
bool addSelectedWeights(NolkDat* dat, const MapResult& result, const WeightCache& weights,
                        BlockSum& sum) {
  const int32_t perPage = pageRecords(result.file->v1);
  bool infinite = false;
  forEachSelectedBits(dat, result, [&](int32_t p, const uint32_t* bits, int32_t words, uint32_t last,
                                       int32_t selected) {
    // A page that selects one record in 256 or more has its weights streamed whole.
    const bool dense = int64_t(selected) * 8 >= words;
    sum.page(p);
    infinite = addWeightsOfBits(weights, int64_t(p - 1) * perPage, bits, words, last, dense, sum.part);
    return !infinite;
  });
  return infinite;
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

// Half-byte codes of `n` records (from an even record) spread to a byte each.
void widenHalves(const uint8_t* halves, int64_t n, uint8_t* bytes) {
  for (int64_t r = 0; r < n; ++r) bytes[r] = uint8_t((halves[r >> 1] >> ((r & 1) * 4)) & 15);
}

// Reads the field's weights as codes into the cache: of half a byte while there are at most 16
// distinct weights, of 1 byte up to 256, of 2 bytes after that when `widest` is 2; false (the cache
// holding none) when they have more distinct values than such codes name, when wider codes would
// take more than `room` bytes, or when they cannot be read. Codes are widened when the first
// weight that needs a wider one is met.
bool readCodes(WeightCache& c, const WeightFile& file, int32_t records, int widest, int64_t room) {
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
        c.over16 = true;
        if (records > room) return false;
        codes8 = BigArray<uint8_t>(size_t(records));
        if (!codes8) return false;
        widenHalves(codes4.get(), int64_t(r), codes8.get());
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
// take more than the weights' share of the set's memory budget in every form that holds them
// exactly, or the .AUX does not hold them all.
// The bytes that the codes of a dat's weights take in memory: half a byte a record at least.
int64_t halfCodeBytes(int32_t records) { return int64_t(records) / 2 + 1; }

// Forgets what the cache holds (in memory and on disk), keeping what is known of the field.
void emptyCache(WeightCache& c) {
  c.field = -1;
  c.width = 0;
  c.halves = false;
  c.weights.reset();
  c.codes8.reset();
  c.codes16.reset();
  c.table.clear();
  if (c.codesFile >= 0) ::close(c.codesFile);
  c.codesFile = -1;
  c.fileHalves = false;
}

// The cache of the dat's weights, emptied when it was for another field.
WeightCache& cacheOf(NolkDat* dat) {
  WeightCache* cache = dat->weightCache;
  if (!cache) cache = dat->weightCache = new WeightCache;
  if (cache->lookedAt != dat->weightField) {
    emptyCache(*cache);
    cache->lookedAt = dat->weightField;
    cache->distinctOver = 0;
    cache->over16 = cache->fileFailed = false;
  }
  return *cache;
}

const WeightCache* weightsInMemory(NolkDat* dat, const WeightFile& file) {
  const int32_t records = mapRecords(dat);
  const int64_t room = dat->set->ext->budget->weightsRoom();
  if (records <= 0 || halfCodeBytes(records) > room) return nullptr;
  WeightCache* cache = &cacheOf(dat);
  MemoryBudget& budget = *dat->set->ext->budget;
  auto bytesOf = [&] { return cache->halves ? halfCodeBytes(records) : int64_t(records) * cache->width; };
  if (cache->field == dat->weightField && cache->width > 0) {
    if (bytesOf() > room) return nullptr;
    budget.weightsHold(bytesOf());
    return cache;
  }
  // Codes on disk are there because they did not fit.
  if (cache->field == dat->weightField && cache->codesFile >= 0) return nullptr;
  if (records > room && cache->over16) return nullptr;
  emptyCache(*cache);
  if (!file.holds(records)) return nullptr;
  const int widest = int64_t(records) * 2 <= room ? 2 : 1;
  if (cache->distinctOver >= widest || !readCodes(*cache, file, records, widest, room)) {
    if (int64_t(records) * 8 > room) return nullptr;
    BigArray<double> weights{size_t(records)};
    if (!weights || file.read(0, records, weights.get()) != records) return nullptr;
    cache->weights = std::move(weights);
    cache->width = 8;
  }
  cache->field = dat->weightField;
  budget.weightsHold(bytesOf());
  return cache;
}

// The map pages whose weights a window of a batch of counts holds: a quarter of the memory
// budget's worth, at least one page.
int32_t windowPages(const NolkDat* dat) {
  const int64_t pageWeights = int64_t(pageRecords(isV1(dat->set))) * 8;
  return int32_t(std::clamp<int64_t>(dat->set->ext->budget->limit / 4 / pageWeights, 1, INT32_MAX));
}

// All `length` bytes at `at` of the engine's own file; false on an error or at the file's end.
bool readAll(int fd, uint8_t* into, int64_t length, int64_t at) {
  return fylo2::readAllAt(fd, into, long(length), off_t(at)) == length;
}

int openScratch() {
  const char* name = fylo2::wffulltempname(nullptr, 1);
  if (!name) return -1;
  const int fd = ::open(name, O_RDWR | O_CLOEXEC);
  ::unlink(name);
  return fd;
}

// The codes written so far (`records` of them, half a byte each) spread to a byte each in a new
// file; its descriptor, or -1 (the old one closed either way).
int widenFile(int fd, int64_t records) {
  const int wide = scratchOpener();
  constexpr int64_t kStep = int64_t(1) << 20;  // records at a time
  std::vector<uint8_t> halves(size_t{kStep / 2}), bytes(size_t{kStep});
  for (int64_t from = 0; wide >= 0 && from < records; from += kStep) {
    const int64_t n = std::min(kStep, records - from);
    if (!readAll(fd, halves.data(), (n + 1) / 2, from / 2)) {
      ::close(wide);
      ::close(fd);
      return -1;
    }
    widenHalves(halves.data(), n, bytes.data());
    if (!fylo2::writeAllAt(wide, bytes.data(), long(n), off_t(from))) {
      ::close(wide);
      ::close(fd);
      return -1;
    }
  }
  ::close(fd);
  return wide;
}

// Writes the codes of all `records` weights of the field to a new file of the engine's own, in
// one pass over the .AUX: half a byte each while there are at most 16 distinct weights, then a
// byte each (the file written so far is widened). False when there are more than 256 distinct
// weights, or the .AUX or the file fails (a full disk): the cache then holds no file.
bool writeCodesFile(WeightCache& c, const WeightFile& file, int32_t records) {
  int fd = scratchOpener();
  if (fd < 0) return false;
  Distinct distinct(256);
  bool halves = true;
  constexpr int32_t kPiece = 1 << 13;  // 64 KB of weights at a time
  constexpr int32_t kFlush = 1 << 20;  // records whose codes are written together
  std::vector<double> piece(size_t(std::min(records, kPiece)));
  std::vector<uint8_t> pending;  // codes of records [pendingFrom, from), in the file's form
  pending.reserve(size_t(kFlush));
  int64_t pendingFrom = 0;
  auto flush = [&](int64_t to) {
    const int64_t bytes = halves ? (to - pendingFrom + 1) / 2 : to - pendingFrom;
    const bool ok = fylo2::writeAllAt(fd, pending.data(), long(bytes), off_t(halves ? pendingFrom / 2 : pendingFrom));
    pending.clear();
    pendingFrom = to;
    return ok;
  };
  bool ok = true;
  for (int32_t from = 0; ok && from < records; from += kPiece) {
    const int32_t count = std::min(kPiece, records - from);
    if (file.read(from, count, piece.data()) != count) {
      ok = false;
      break;
    }
    for (int32_t k = 0; k < count; ++k) {
      const int code = distinct.codeOf(std::bit_cast<uint64_t>(piece[size_t(k)]));
      if (code < 0) {
        c.distinctOver = 1;
        ok = false;
        break;
      }
      const int64_t r = int64_t(from) + k;
      if (code > 15 && halves) {
        // The 17th distinct weight: the codes so far take a byte each, in a new file.
        c.over16 = true;
        std::vector<uint8_t> wide(size_t(r - pendingFrom));
        widenHalves(pending.data(), r - pendingFrom, wide.data());
        pending.swap(wide);
        pending.reserve(size_t(kFlush));
        halves = false;
        fd = widenFile(fd, pendingFrom);
        if (fd < 0) {
          ok = false;
          break;
        }
      }
      if (!halves) pending.push_back(uint8_t(code));
      else if ((r - pendingFrom) & 1) pending.back() = uint8_t(pending.back() | code << 4);
      else pending.push_back(uint8_t(code));
    }
    // Pieces start at even records, so half-byte codes are written in whole bytes.
    if (ok && (int64_t(pending.size()) >= (halves ? kFlush / 2 : kFlush) || from + count == records))
      ok = flush(int64_t(from) + count);
  }
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  c.codesFile = fd;
  c.fileHalves = halves;
  c.table = std::move(distinct.table());
  c.field = c.lookedAt;
  return true;
}

// The cache holding the codes of the dat's weights in a file of the engine's own, written now
// when they are not yet; null when they have more than 256 distinct values, or the file could not
// be written or has been found damaged (the weights are then read from the .AUX).
WeightCache* weightsOnDisk(NolkDat* dat, const WeightFile& file) {
  const int32_t records = mapRecords(dat);
  if (records <= 0) return nullptr;
  WeightCache& cache = cacheOf(dat);
  // What a window of the codes takes in memory.
  auto held = [&] {
    const int64_t window = int64_t(windowPages(dat)) * pageRecords(isV1(dat->set));
    dat->set->ext->budget->weightsHold(cache.fileHalves ? window / 2 + 1 : window);
    return &cache;
  };
  if (cache.field == dat->weightField && cache.codesFile >= 0) return held();
  if (cache.fileFailed || cache.distinctOver >= 1 || !file.holds(records)) return nullptr;
  emptyCache(cache);
  if (writeCodesFile(cache, file, records)) return held();
  cache.fileFailed = cache.distinctOver == 0;
  return nullptr;
}

// Weights read from disk a run of records at a time: the codes of the dat's file of codes when it
// has one, checked as they are read, else the doubles of the .AUX (also when the file of codes
// turns out short or damaged: it is then dropped).
class DiskWeights {
 public:
  DiskWeights(const WeightFile& file, WeightCache* codes, MemoryBudget& budget)
      : file_(file), codes_(codes), budget_(budget) {}

  // Reads the weights of records [from, from + count) (record indexes from 0, `from` even); how
  // many of them it holds, from the first (a .AUX cut since the open holds fewer).
  int32_t load(int64_t from, int32_t count) {
    if (codes_ && loadCodes(from, count)) return count;
    drop();
    if (!reserve(count)) return 0;
    const int32_t got = file_.read(from, count, doubles_.get());
    // What a .AUX cut since the open no longer holds counts nothing.
    std::fill(doubles_.get() + got, doubles_.get() + count, 0.0);
    return got;
  }

  // Room for `count` weights read as doubles, when no file of codes is read; false when memory is
  // short.
  bool reserve(int32_t count) {
    if (codes_ || doubles_.size() >= size_t(count)) return true;
    budget_.weightsHold(int64_t(count) * 8);
    doubles_ = BigArray<double>(size_t(count));
    return bool(doubles_);
  }

  // Adds the weights of the loaded records at[0..n) (relative to record base from the first
  // loaded) to `sum` in order; true when one of them is -1.0.
  bool add(int64_t base, const int32_t* at, int32_t n, double& sum) const {
    if (codes_) return addWeights(CodeView{bytes_.data(), codes_->fileHalves, codes_->table.data()}, base, at, n, sum);
    return addWeights(doubles_.get(), base, at, n, sum);
  }

 private:
  bool loadCodes(int64_t from, int32_t count) {
    const bool halves = codes_->fileHalves;
    if (halves && (from & 1)) return false;
    const int64_t bytes = halves ? (int64_t(count) + 1) / 2 : count;
    if (bytes_.size() < size_t(bytes)) bytes_.resize(size_t(bytes));
    if (!readAll(codes_->codesFile, bytes_.data(), bytes, halves ? from / 2 : from)) return false;
    // Every code must name a weight of the table.
    const size_t distinct = codes_->table.size();
    const uint8_t* b = bytes_.data();
    uint8_t highest = 0;
    if (halves) {
      const int64_t whole = count / 2;  // bytes both of whose halves are records of the run
      for (int64_t k = 0; k < whole; ++k) highest = std::max(highest, uint8_t(std::max(b[k] & 15, b[k] >> 4)));
      if (count & 1) highest = std::max(highest, uint8_t(b[whole] & 15));
    } else {
      for (int64_t k = 0; k < bytes; ++k) highest = std::max(highest, b[k]);
    }
    return highest < distinct;
  }

  // The file of codes is no longer used by anyone: the weights come from the .AUX.
  void drop() {
    if (!codes_) return;
    emptyCache(*codes_);
    codes_->fileFailed = true;
    codes_ = nullptr;
  }

  const WeightFile& file_;
  WeightCache* codes_;
  MemoryBudget& budget_;
  std::vector<uint8_t> bytes_;
  BigArray<double> doubles_;
};


}  // namespace

ScratchOpener scratchOpener = openScratch;

const WeightCache* HeldWeights(NolkDat* dat) {
  const WeightCache* c = dat ? dat->weightCache : nullptr;
  if (!c || dat->weightField < 0 || c->field != dat->weightField || c->width == 0) return nullptr;
  return c;
}

bool ChosenWeightsHeld(NolkDat* dat) {
  WeightFile file;
  return dat && dat->weightField >= 0 && file.find(dat) && file.holds(mapRecords(dat));
}

bool ReadChosenWeights(NolkDat* dat, int64_t first, int32_t count, double* out) {
  WeightFile file;
  return file.find(dat) && file.read(first, count, out) == count;
}



WeightCache::~WeightCache() {
  if (codesFile >= 0) ::close(codesFile);
}

void WeightedCount(NolkDat* dat, MapResult& result) {
  result.weighted = 0;
  if (!result.file || dat->weightField < 0) return;
  WeightFile file;
  if (!file.open(dat)) return;
  const int32_t perPage = pageRecords(result.file->v1);
  BlockSum sum(blockPlan(dat));
  bool infinite = false, unread = false;

  // A table counts the same weights many times: they are read once, whole, and summed from memory.
  if (const WeightCache* weights = weightsInMemory(dat, file)) {
    infinite = addSelectedWeights(dat, result, *weights, sum);
  } else if (WeightCache* codes = weightsOnDisk(dat, file)) {
    // Otherwise their codes are read from the engine's own file (a sixteenth or an eighth of the
    // weights' bytes) a window of pages at a time, as a batch of counts reads them.
    DiskWeights reader(file, codes, *dat->set->ext->budget);
    const int32_t span = windowPages(dat), pages = mapPages(dat), records = mapRecords(dat);
    int32_t first = 0, last = -1, got = 0;
    forEachSelectedPage(dat, result, [&](int32_t p, int32_t* at, int32_t n) {
      if (p < first || p > last) {
        first = p;
        last = std::min(pages, p + span - 1);
        const int64_t from = int64_t(first - 1) * perPage;
        const int32_t count = int32_t(std::min<int64_t>(int64_t(last) * perPage, records) - from);
        got = reader.load(from, count);
      }
      const int64_t base = int64_t(p - first) * perPage;
      int32_t k = 0;
      while (k < n && base + at[k] < got) ++k;
      if (k < n) unread = true;
      sum.page(p);
      if (reader.add(base, at, k, sum.part)) {
        infinite = true;
        return false;
      }
      return true;
    });
  } else {
    // Otherwise each page's selected records have their weights read in one piece, from the
    // page's first selected record to its last, in order: the memory a count takes stays a page's
    // weights whatever the number of records.
    dat->set->ext->budget->weightsHold(int64_t(perPage) * 8);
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
      sum.page(p);
      if (addWeights(window.data(), 0, at, k, sum.part)) {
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
  result.weighted = sum.value();
}

int CountBatch(NolkDat* dat, int32_t n, const char* const* texts, int32_t* counts, double* weighted) {
  if (!dat) return warn(13392);
  if (n <= 0) return 1;
  WeightFile file;
  const int32_t pages = mapPages(dat), records = mapRecords(dat), span = windowPages(dat);
  const bool byWeight = dat->weightField >= 0;
  // A dat of more pages than a window (a quarter of the memory budget's worth of weights) is
  // counted a window of pages at a time, weighted or not: a window's pages of the record maps stay
  // in their caches for all the conditions, where the whole maps would not, and weights that do
  // not fit in memory are read a window at a time, once for all the conditions.
  bool windows = pages > span;
  const WeightCache* kept = nullptr;
  WeightCache* codes = nullptr;
  if (windows && byWeight) {
    windows = file.find(dat);
    if (windows) kept = weightsInMemory(dat, file);
    if (windows && !kept) windows = file.holds(records);
    if (windows && !kept) codes = weightsOnDisk(dat, file);
  }
  // Each text is parsed once, and texts whose programs select the same records (a table's cells
  // often come to the same condition once their codes are compared) are counted once. Outside
  // windows and a view selection, a text of one plain code of a field ("AGE=35", a table has one
  // for each code) is read without the parse, to be counted from its code's records.
  using Prepared = std::unique_ptr<PreparedQuery, void (*)(PreparedQuery*)>;
  std::vector<Prepared> prepared;
  prepared.reserve(size_t(n));
  std::vector<int32_t> same(static_cast<size_t>(n));
  std::vector<int16_t> plainField(size_t(n), -1);
  std::vector<std::string> plainCode(static_cast<size_t>(n));
  std::unordered_map<std::string, int32_t> byKey, byPlain;
  const bool plainAllowed = !windows && !dat->cursors[0];
  const PlainExactReader reader(dat);
  for (int32_t i = 0; i < n; ++i) {
    const char* text = texts[i] ? texts[i] : "";
    if (plainAllowed && reader.read(text, plainField[size_t(i)], plainCode[size_t(i)])) {
      prepared.emplace_back(nullptr, [](PreparedQuery*) {});
      std::string key = std::to_string(plainField[size_t(i)]) + '=' + plainCode[size_t(i)];
      same[size_t(i)] = byPlain.emplace(std::move(key), i).first->second;
      continue;
    }
    prepared.push_back(PrepareQuery(dat, text));
    same[size_t(i)] = prepared.back() ? byKey.emplace(PreparedKey(*prepared.back()), i).first->second : i;
  }
  auto plain = [&](int32_t i) { return plainField[size_t(i)] >= 0; };
  auto counted = [&](int32_t i) { return same[size_t(i)] == i && (prepared[size_t(i)] || plain(i)); };
  auto one = [&](int32_t i) {
    // A text read without the parse is parsed after all when it has to run.
    if (plain(i) && !prepared[size_t(i)]) prepared[size_t(i)] = PrepareQuery(dat, texts[i]);
    if (!prepared[size_t(i)] || !RunPrepared(dat, *prepared[size_t(i)])) {
      counts[i] = -1;
      weighted[i] = 0;
      return;
    }
    counts[i] = dat->results[1].count;
    weighted[i] = countWeighted(dat, 1);
  };
  if (!windows) {
    // Each count on its own, the weights (when there are any to count) from memory. A query of one
    // code whose index entry lists its records is counted from that list, in the same order of
    // records, without laying out its map (the query is not restricted: no view selection).
    std::vector<int32_t> records;
    const WeightCache* inMemory = nullptr;
    bool looked = false;
    for (int32_t i = 0; i < n; ++i) {
      if (!counted(i)) {
        if (!prepared[size_t(i)] && !plain(i)) one(i);
        continue;
      }
      int16_t field = 0, subscript = 0;
      std::string code;
      if (plain(i)) field = plainField[size_t(i)], code = plainCode[size_t(i)];
      bool direct = !dat->cursors[0] && (plain(i) || PreparedExact(*prepared[size_t(i)], field, subscript, code)) &&
                    ExactRecords(dat, field, subscript, code.c_str(), records);
      if (direct && byWeight && !looked) {
        looked = true;
        if (file.find(dat)) inMemory = weightsInMemory(dat, file);
      }
      if (!direct || (byWeight && !inMemory)) {
        one(i);
        continue;
      }
      counts[i] = int32_t(records.size());
      if (!byWeight) {
        weighted[i] = counts[i];
        continue;
      }
      for (int32_t& r : records) --r;  // record indexes from 0
      // A block's records at a time (the records are in order).
      const BlockPlan blocks = blockPlan(dat);
      const int64_t perPage = pageRecords(isV1(dat->set));
      BlockSum sum(blocks);
      bool infinite = false;
      for (size_t from = 0; from < records.size() && !infinite;) {
        const int32_t page = int32_t(records[from] / perPage + 1);
        const int64_t end = blocks.lastPage(blocks.blockOf(page)) * perPage;  // past the block's records
        size_t to = from;
        while (to < records.size() && records[to] < end) ++to;
        sum.page(page);
        infinite = addWeights(*inMemory, 0, records.data() + from, int32_t(to - from), sum.part);
        from = to;
      }
      weighted[i] = infinite ? std::numeric_limits<double>::infinity() : sum.value();
    }
  } else {
    // The dat is walked a window of pages at a time, the window's weights read once (unless they
    // are in memory), and every condition evaluated and counted inside it. Each sum goes on from
    // where the window before left it, record by record, as one count over the dat adds.
    const int32_t perPage = pageRecords(isV1(dat->set));
    const bool reads = byWeight && !kept;
    DiskWeights window(file, codes, *dat->set->ext->budget);
    if (reads && !window.reserve(span * perPage)) {
      // Nothing is counted: no count may pass for one.
      for (int32_t i = 0; i < n; ++i) counts[i] = -1, weighted[i] = 0;
      resetSlot(dat, 1);
      dropCursor(dat, 1);
      fundo2::w(0, fundo2::loadstat(module(), 2304));
      return 0;
    }
    std::vector<char> whole(size_t(n), 0);  // to be counted over the whole dat instead
    std::vector<char> infinite(size_t(n), 0);
    std::vector<BlockSum> sums(static_cast<size_t>(n), BlockSum(blockPlan(dat)));
    for (int32_t i = 0; i < n; ++i) counts[i] = prepared[size_t(i)] ? 0 : -1, weighted[i] = 0;
    bool unread = false;
    for (int32_t first = 1; first <= pages; first += span) {
      const int32_t last = std::min(pages, first + span - 1);
      const int64_t from = int64_t(first - 1) * perPage;
      const int32_t count = int32_t(std::min<int64_t>(int64_t(last) * perPage, records) - from);
      const int32_t got = reads ? window.load(from, count) : count;
      if (got < count) unread = true;
      dat->spanFirst = first;
      dat->spanLast = last;
      for (int32_t i = 0; i < n; ++i) {
        if (counts[i] < 0 || whole[size_t(i)] || !counted(i)) continue;
        dat->spanBroken = false;
        if (!RunPrepared(dat, *prepared[size_t(i)])) {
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
        BlockSum& sum = sums[size_t(i)];
        if (kept) {
          infinite[size_t(i)] = addSelectedWeights(dat, result, *kept, sum);
          continue;
        }
        forEachSelectedPage(dat, result, [&](int32_t p, const int32_t* at, int32_t k) {
          sum.page(p);
          if (window.add(int64_t(p - first) * perPage, at, k, sum.part)) {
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
      if (!counted(i)) continue;
      if (whole[size_t(i)]) one(i);
      else if (infinite[size_t(i)]) weighted[i] = std::numeric_limits<double>::infinity();
      else if (!byWeight && counts[i] >= 0) weighted[i] = counts[i];
      else if (byWeight && counts[i] >= 0) weighted[i] = sums[size_t(i)].value();
    }
    if (unread) fundo2::w(0, fundo2::loadstat(module(), 2305));
  }
  for (int32_t i = 0; i < n; ++i)
    if ((prepared[size_t(i)] || plain(i)) && same[size_t(i)] != i) {
      counts[i] = counts[same[size_t(i)]];
      weighted[i] = weighted[same[size_t(i)]];
    }
  // No window's part of a result may be taken for a whole one afterwards.
  resetSlot(dat, 1);
  dropCursor(dat, 1);
  return 1;
}

namespace {

// The caller's numbers of the records as doubles (NaN left out), record index r's at [r].
struct WideNumbers {
  const double* values;
  double operator[](int64_t r) const { return values[r]; }
  const void* place(int64_t r) const { return values + r; }
};
// The same in four bytes a record, each standing for its quotient by a power of ten.
struct NarrowNumbers {
  const int32_t* values;
  double scale;
  double operator[](int64_t r) const { return fundo2::wideNumber(values[r], scale); }
  const void* place(int64_t r) const { return values + r; }
};

// Adds the values and weights of the records a result selects (below `records`) to the statistics,
// `weight(r)` giving record index r's weight and `ahead(r)` asking for it early. The records of a
// cell lie apart: their values and weights are asked for a batch at a time, so that the waits for
// memory overlap instead of following each other.
template <class Numbers, class Weight, class Ahead>
void addSelectedStats(NolkDat* dat, const MapResult& result, const Numbers& values, int32_t records, NolkCellStats& s,
                      Weight weight, Ahead ahead);

// A cell's two sums over the records of one block (see BlockSum).
struct StatBlock {
  explicit StatBlock(const BlockPlan& blocks) : plan(blocks) {}
  BlockPlan plan;
  double weights = 0, products = 0;
  int64_t block = 0;
  // Before the records of page p (from 1).
  void page(NolkCellStats& s, int32_t p) {
    if (const int64_t b = plan.blockOf(p); b != block) {
      finish(s);
      weights = products = 0;
      block = b;
    }
  }
  void finish(NolkCellStats& s) const { addBlockSums(s.weights, s.weighted, weights, products); }
};

// Adds record index r's value and weight to the statistics (a NaN value leaves it out).
void addStat(NolkCellStats& s, StatBlock& part, double x, double w) {
  if (x != x) return;
  ++s.used;
  if (s.used == 1 || x < s.least) s.least = x;
  if (s.used == 1 || x > s.greatest) s.greatest = x;
  addWeightAndProduct(part.weights, part.products, w, x);
}

template <class Numbers, class Weight, class Ahead>
void addSelectedStats(NolkDat* dat, const MapResult& result, const Numbers& values, int32_t records, NolkCellStats& s,
                      Weight weight, Ahead ahead) {
  constexpr int32_t kAhead = 64;
  const int32_t perPage = pageRecords(result.file->v1);
  StatBlock part(blockPlan(dat));
  forEachSelectedPage(dat, result, [&](int32_t p, const int32_t* js, int32_t k) {
    const int64_t base = int64_t(p - 1) * perPage;
    part.page(s, p);
    for (int32_t from = 0; from < k; from += kAhead) {
      const int32_t to = std::min(k, from + kAhead);
      for (int32_t j = from; j < to; ++j) {
        __builtin_prefetch(values.place(base + js[j]));
        ahead(base + js[j]);
      }
      for (int32_t j = from; j < to; ++j) {
        const int64_t r = base + js[j];
        if (r >= records) return false;
        addStat(s, part, values[r], weight(r));
      }
    }
    return true;
  });
  part.finish(s);
}

// StatBatch over the numbers as the caller holds them.
template <class Numbers>
int statBatch(NolkDat* dat, int32_t n, const char* const* texts, const Numbers& values, int32_t count,
              NolkCellStats* stats) {
  if (!dat) return warn(13392);
  if (n <= 0) return 1;
  const bool byWeight = dat->weightField >= 0;
  WeightFile file;
  const WeightCache* inMemory = nullptr;
  bool noWeights = false;
  if (byWeight) {
    if (file.find(dat)) inMemory = weightsInMemory(dat, file);
    else noWeights = true;
  }
  const int32_t records = std::min(count, mapRecords(dat));
  std::vector<double> window;
  bool unread = false;
  using Prepared = std::unique_ptr<PreparedQuery, void (*)(PreparedQuery*)>;
  std::unordered_map<std::string, int32_t> byKey;
  for (int32_t i = 0; i < n; ++i) {
    NolkCellStats& s = stats[i];
    s = NolkCellStats{-1, 0, 0, 0, 0};
    Prepared q = PrepareQuery(dat, texts[i] ? texts[i] : "");
    if (!q) continue;
    // Texts that select the same records have the same statistics.
    auto [at, fresh] = byKey.emplace(PreparedKey(*q), i);
    if (!fresh) {
      s = stats[at->second];
      continue;
    }
    if (!RunPrepared(dat, *q)) continue;
    s.used = 0;
    const MapResult& result = dat->results[1];
    if (result.count == 0 || !result.file) continue;
    const int32_t perPage = pageRecords(result.file->v1);
    if (!byWeight || noWeights) {
      const double w = noWeights ? 0.0 : 1.0;
      addSelectedStats(dat, result, values, records, s, [w](int64_t) { return w; }, [](int64_t) {});
      continue;
    }
    if (inMemory) {
      const WeightCache& c = *inMemory;
      const double* table = c.table.data();
      if (c.width == 8) {
        const double* weights = c.weights.get();
        addSelectedStats(dat, result, values, records, s, [weights](int64_t r) { return weights[r]; },
                         [weights](int64_t r) { __builtin_prefetch(weights + r); });
      } else if (c.width == 2) {
        const uint16_t* codes = c.codes16.get();
        addSelectedStats(dat, result, values, records, s, [=](int64_t r) { return table[codes[r]]; },
                         [codes](int64_t r) { __builtin_prefetch(codes + r); });
      } else if (c.halves) {
        const uint8_t* codes = c.codes8.get();
        addSelectedStats(dat, result, values, records, s,
                         [=](int64_t r) { return table[(codes[r >> 1] >> ((r & 1) * 4)) & 15]; },
                         [codes](int64_t r) { __builtin_prefetch(codes + (r >> 1)); });
      } else {
        const uint8_t* codes = c.codes8.get();
        addSelectedStats(dat, result, values, records, s, [=](int64_t r) { return table[codes[r]]; },
                         [codes](int64_t r) { __builtin_prefetch(codes + r); });
      }
      continue;
    }
    StatBlock part(blockPlan(dat));
    forEachSelectedPage(dat, result, [&](int32_t p, const int32_t* js, int32_t k) {
      const int64_t base = int64_t(p - 1) * perPage;
      part.page(s, p);
      // The page's weights from its first selected record to its last, in one piece.
      const int32_t from = js[0], span = js[k - 1] - from + 1;
      if (window.size() < size_t(span)) window.resize(size_t(span));
      const int32_t got = file.read(base + from, span, window.data());
      for (int32_t j = 0; j < k; ++j) {
        if (base + js[j] >= records) continue;
        if (js[j] - from >= got) {
          unread = true;
          break;
        }
        addStat(s, part, values[base + js[j]], window[size_t(js[j] - from)]);
      }
      return true;
    });
    part.finish(s);
  }
  if (noWeights) fundo2::w(0, fundo2::loadstat(module(), 2305));
  if (unread) fundo2::w(0, fundo2::loadstat(module(), 2305));
  resetSlot(dat, 1);
  dropCursor(dat, 1);
  return 1;
}

}  // namespace

int StatBatch(NolkDat* dat, int32_t n, const char* const* texts, const double* values, int32_t count,
              NolkCellStats* stats) {
  return statBatch(dat, n, texts, WideNumbers{values}, count, stats);
}

int StatBatchNarrow(NolkDat* dat, int32_t n, const char* const* texts, const int32_t* values, int32_t decimals,
                    int32_t count, NolkCellStats* stats) {
  if (decimals < 0 || decimals > fundo2::kNarrowMostDecimals) return 0;
  return statBatch(dat, n, texts, NarrowNumbers{values, fundo2::narrowScale(decimals)}, count, stats);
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
int NOLKQueryStatBatch(NolkDat* dat, int32_t n, const char* const* texts, const double* values, int32_t count,
                       NolkCellStats* stats) {
  return StatBatch(dat, n, texts, values, count, stats);
}
int NOLKQueryStatBatchNarrow(NolkDat* dat, int32_t n, const char* const* texts, const int32_t* values,
                             int32_t decimals, int32_t count, NolkCellStats* stats) {
  return StatBatchNarrow(dat, n, texts, values, decimals, count, stats);
}
int NOLKQueryCountBatch(NolkDat* dat, int32_t n, const char* const* texts, int32_t* counts,
                        double* weighted) {
  return CountBatch(dat, n, texts, counts, weighted);
}
int NOLKQueryCodesMeet(NolkDat* dat, int16_t field, int16_t subscript, int32_t m, const char* const* texts,
                       int32_t n, const char* const* codes, int8_t* met) {
  return CodesMeet(dat, field, subscript, m, texts, n, codes, met);
}
int NOLKQueryCrossCount(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
                        int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, void* context) {
  return CrossCount(dat, selection, nvars, vars, ntables, tables, values, nullptr, context);
}
int NOLKQueryCrossCountPolled(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
                              int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, NolkCrossPoll poll,
                              void* context) {
  return CrossCount(dat, selection, nvars, vars, ntables, tables, values, poll, context);
}
int NOLKQueryCrossCountTogether(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
                                int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, NolkCrossPoll poll,
                                void* context) {
  return CrossCount(dat, selection, nvars, vars, ntables, tables, values, poll, context, true);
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
