// The numbering of a pass's categories: which records a window selects, and in each variable the
// number of the category that holds each of them (as bit planes for a number of at most a byte,
// as such for a wider one, or each category's bits where categories share records), spread to a
// byte a record for the page being added. A record is numbered only in the category that holds
// it; a variable two of whose categories hold one record is marked as sharing records (the pass is
// then run again with it shared). Numberings of every record of the dat are kept with the dat for
// the next count of the same categories (keepNumbers), and read in place of their maps.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>

#include "records/recordrun.h"
#include "tables/adding.h"
#include "tables/pass.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace nolk {

namespace {

// Byte i of spread[b] is bit i of b: eight records' bits of a plane as eight bytes.
struct Spread {
  uint64_t of[256];
  Spread() {
    for (int b = 0; b < 256; ++b) {
      of[b] = 0;
      for (int i = 0; i < 8; ++i) of[b] |= uint64_t((b >> i) & 1) << (8 * i);
    }
  }
};
const Spread spread;

}  // namespace

// A page's numbers of a variable of width 1 spread from its bit planes (plane j's word x at
// planes[j][x]) to a byte a record, 32 records a word: the loop that takes one byte at a time.
void spreadPlanesPlain(const uint32_t* const* planes, int count, int32_t words, uint8_t* to) {
  for (int32_t x = 0; x < words; ++x) {
    for (int q = 0; q < 4; ++q) {
      uint64_t eight = 0;
      for (int j = 0; j < count; ++j) eight |= spread.of[(planes[j][x] >> (8 * q)) & 0xFF] << j;
      std::memcpy(to + size_t(x) * 32 + size_t(q) * 8, &eight, 8);
    }
  }
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// The same 32 records at once: each byte of the word copied to eight bytes, each of those kept
// where its record's bit is set, and given the plane's bit.
[[gnu::target("avx2")]] void spreadPlanesAvx2(const uint32_t* const* planes, int count, int32_t words, uint8_t* to) {
  const __m256i bytes = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
                                         3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(int64_t(0x8040201008040201));
  for (int32_t x = 0; x < words; ++x) {
    __m256i out = _mm256_setzero_si256();
    for (int j = 0; j < count; ++j) {
      const __m256i w = _mm256_shuffle_epi8(_mm256_set1_epi32(int32_t(planes[j][x])), bytes);
      const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(w, bit), bit);
      out = _mm256_or_si256(out, _mm256_and_si256(set, _mm256_set1_epi8(char(1 << j))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + size_t(x) * 32), out);
  }
}
#endif

}  // namespace

// The same, 32 records a step where the processor can.
void spreadPlanes(const uint32_t* const* planes, int count, int32_t words, uint8_t* to) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return spreadPlanesAvx2(planes, count, words, to);
#endif
  spreadPlanesPlain(planes, count, words, to);
}

namespace tables {

bool sourceOf(NolkDat* dat, const PlainExactReader& reader, const char* text, Source& s) {
  s = Source{};
  if (!text) return true;
  int16_t field = -1, subscript = 0;
  std::string code;
  bool plain = reader.read(text, field, code);
  if (!plain) {
    s.query = PrepareQuery(dat, text);
    if (!s.query) return false;
    plain = PreparedExact(*s.query, field, subscript, code);
  }
  ExactPlace place;
  if (plain && ExactPlaceOf(dat, field, subscript, code.c_str(), place)) {
    s.query.reset();
    s.location = place.location;
    s.count = place.count;
    s.kind = place.kind == ExactPlace::Record ? Source::Kind::Record
             : place.kind == ExactPlace::List ? Source::Kind::List
             : place.kind == ExactPlace::Map  ? Source::Kind::Map
                                              : Source::Kind::None;
    return true;
  }
  if (!s.query) s.query = PrepareQuery(dat, text);
  if (!s.query) return false;
  s.kind = Source::Kind::Evaluated;
  return true;
}

void rewind(Source& s) {
  s.taken = 0;
  s.last = std::numeric_limits<int64_t>::min();
}

std::string keyOf(const Source& s) {
  if (s.kind != Source::Kind::Evaluated)
    return std::to_string(int(s.kind)) + ':' + std::to_string(s.location) + ':' + std::to_string(s.count) + ';';
  if (!s.query || !PreparedRepeatable(*s.query)) return {};
  const std::string& program = PreparedKey(*s.query);
  return "q" + std::to_string(program.size()) + ':' + program + ';';
}

namespace {

// Whether what a count keeps of a dat may be kept: its set opened for reading, its records the
// same while it is open.
bool keepsFor(NolkDat* dat) {
  NolkMapFile* maps = dat->set->ext->maps;
  return maps && !maps->writable && !std::strpbrk(dat->set->ext->mode, "w+");
}

}  // namespace

// The kept numberings the variables of at most 256 categories take: one kept from an earlier
// count of the same categories, or a new one this count fills, while the numberings and selections
// that the set's dats keep take at most a quarter of the set's memory budget (this dat's that no
// variable of this count takes, used longest ago, make room). Only for sets opened for reading,
// and variables whose categories are all known (keyOf). A variable whose categories were found to
// share records is known to.
void keepNumbers(NolkDat* dat, std::vector<Variable>& variables) {
  if (!keepsFor(dat)) return;
  CrossScratch& scratch = scratchOf(dat);
  if (!scratch.budget) scratch.budget = dat->set->ext->budget;
  MemoryBudget& budget = *scratch.budget;
  const uint64_t now = ++scratch.counts;
  const int64_t room = budget.limit / 4;
  const size_t words = size_t(mapPages(dat)) * size_t(pageRecords(isV1(dat->set)) / 32);
  for (Variable& var : variables) {
    if (!var.used || var.width != 1) continue;
    std::string key;
    bool known = true;
    for (const Source& c : var.categories) {
      const std::string one = keyOf(c);
      known = known && !one.empty();
      key += one;
    }
    if (!known) continue;
    auto found = std::find_if(scratch.kept.begin(), scratch.kept.end(), [&](const auto& k) { return k->key == key; });
    if (found != scratch.kept.end()) {
      KeptNumbers& k = **found;
      // The same categories twice in one count: the first variable keeps them.
      if (k.used == now) continue;
      if (k.shared || k.complete) {
        k.used = now;
        if (k.shared) var.shared = true;
        else var.kept = &k;
        continue;
      }
      scratch.drop(found);  // an unfinished one, made again
    }
    // A new numbering, when there is room for it.
    const int64_t need = int64_t(1 + var.planes) * int64_t(words) * 4;
    while (budget.numbered + need > room) {
      auto oldest = scratch.kept.end();
      for (auto it = scratch.kept.begin(); it != scratch.kept.end(); ++it)
        if ((*it)->used != now && (*it)->bytes > 0 && (oldest == scratch.kept.end() || (*it)->used < (*oldest)->used))
          oldest = it;
      if (oldest == scratch.kept.end()) break;
      scratch.drop(oldest);
    }
    if (budget.numbered + need > room) continue;
    auto k = std::make_unique<KeptNumbers>();
    k->key = std::move(key);
    k->planes = var.planes;
    k->used = now;
    k->bytes = need;
    budget.numbered += need;
    var.kept = k.get();
    var.filling = true;
    scratch.kept.push_back(std::move(k));
  }
}

// The kept records of a selection the calling thread would walk (a list, a condition): found
// complete from an earlier count, or a new one this count fills, within the same quarter of the
// budget as the numberings; a few at most, the one used longest ago making room for a new one.
KeptSelection* keepSelection(NolkDat* dat, const Source& selection, bool& filling) {
  constexpr size_t kMostSelections = 4;
  filling = false;
  if ((selection.kind != Source::Kind::List && selection.kind != Source::Kind::Evaluated) || !keepsFor(dat))
    return nullptr;
  std::string key = keyOf(selection);
  if (key.empty()) return nullptr;
  CrossScratch& scratch = scratchOf(dat);
  if (!scratch.budget) scratch.budget = dat->set->ext->budget;
  MemoryBudget& budget = *scratch.budget;
  const uint64_t now = ++scratch.counts;
  auto found = std::find_if(scratch.selections.begin(), scratch.selections.end(),
                            [&](const auto& k) { return k->key == key; });
  if (found != scratch.selections.end()) {
    if ((*found)->complete) {
      (*found)->used = now;
      return found->get();
    }
    scratch.drop(found);  // an unfinished one, made again
  }
  const int64_t need = int64_t(mapPages(dat)) * int64_t(pageRecords(isV1(dat->set)) / 32) * 4;
  while (!scratch.selections.empty() &&
         (scratch.selections.size() >= kMostSelections || budget.numbered + need > budget.limit / 4))
    scratch.drop(std::min_element(scratch.selections.begin(), scratch.selections.end(),
                                  [](const auto& a, const auto& b) { return a->used < b->used; }));
  if (budget.numbered + need > budget.limit / 4) return nullptr;
  auto k = std::make_unique<KeptSelection>();
  k->key = std::move(key);
  k->bytes = need;
  k->used = now;
  budget.numbered += need;
  scratch.selections.push_back(std::move(k));
  filling = true;
  return scratch.selections.back().get();
}

// Calls bits(i, words) with the bits of each page i (from 0) of the window of the map at `base`,
// read through the map cache (the next page asked for ahead where `ahead`); false when one cannot
// be read.
template <class Bits>
bool Pass::walkMap(NolkMapFile* map, int32_t base, bool ahead, Bits&& bits) {
  for (int32_t p = first_; p <= last_; ++p) {
    if (ahead && p < last_) prefetchPage(map, base, p + 1);
    map->base = base;
    map->page = p;
    uint32_t* words = fetchPage(map);
    if (!words) return false;
    bits(p - first_, PageRef{words, map->v1}.bits());
  }
  return true;
}

// Calls bits(i, words) with the source's bits of each page i (from 0) of the window, or
// record(at) for each of its records in the window (at from 0); false when what holds them cannot
// be read, or a list is not in ascending order.
template <class Bits, class Record>
bool Pass::walk(Source& s, Bits&& bits, Record&& record) {
  const int64_t from = int64_t(first_ - 1) * perPage_ + 1, to = from + windowRecords() - 1;
  switch (s.kind) {
    case Source::Kind::None:
      return true;
    case Source::Kind::Record:
      if (s.location >= from && s.location <= to) record(int32_t(s.location - from));
      return true;
    case Source::Kind::List: {
      fylo2::File* aux = dat_->set->ext->aux;
      uint8_t chunk[4096];
      while (s.taken < s.count) {
        const int32_t n = std::min<int32_t>(s.count - s.taken, 1024);
        if (!readAt(aux, int64_t(s.location) + 4 * int64_t(s.taken), chunk, 4 * n)) return false;
        for (int32_t k = 0; k < n; ++k) {
          const int32_t r = get32(chunk + 4 * k);
          if (r > to) return true;
          if (r <= s.last) return false;
          s.last = r;
          ++s.taken;
          if (r >= from) record(int32_t(r - from));
        }
      }
      return true;
    }
    case Source::Kind::Map: {
      // A map read past the cache is read by the numbering threads (readStretch).
      if (s.direct) return false;
      return walkMap(dat_->set->ext->maps, s.location, true, bits);
    }
    case Source::Kind::Evaluated: {
      // A dat of more than one window has each condition evaluated over the window's pages.
      const bool windows = windowPages_ < pages_;
      dat_->spanFirst = windows ? first_ : 0;
      dat_->spanLast = windows ? last_ : 0;
      dat_->spanBroken = false;
      const int ok = RunPrepared(dat_, *s.query);
      if (!ok || dat_->spanBroken) return false;
      const MapResult& result = dat_->results[1];
      if (!result.file || result.count == 0) return true;
      return walkMap(result.file, result.base, false, bits);
    }
  }
  return false;
}

// Calls bits(i, words) with the bits of each page i (from 0) of pages [a, b] of the window of a
// map read past the cache, read a few pages at a time into the worker's room; false when they
// cannot be read.
template <class Bits>
bool Pass::readStretch(Worker& wk, const Source& s, int32_t a, int32_t b, Bits&& bits) {
  fylo2::File* file = dat_->set->ext->maps->file;
  for (int32_t p = a; p <= b; p += runPages_) {
    const int32_t q = std::min(b, p + runPages_ - 1);
    uint32_t* run = wk.run.data();
    const int64_t at = int64_t(s.location) + int64_t(first_ - 1 + p) * kPageBytes2;
    if (!readLong(file, at, run, int64_t(q - p + 1) * kPageBytes2)) return false;
    for (int32_t i = p; i <= q; ++i) bits(i, PageRef{run + size_t(i - p) * (kPageBytes2 / 4), false}.bits());
  }
  return true;
}

// The selected records of the window where the calling thread walks the selection, before the
// threads take their stretches.
bool Pass::select() {
  uint32_t* sel = selected_;
  std::fill_n(sel, windowWords_, 0u);
  const bool ok = walk(
      selection_,
      [&](int32_t i, const uint32_t* bits) {
        uint32_t* to = sel + size_t(i) * wordsPerPage_;
        for (int32_t x = 0; x < wordsPerPage_; ++x) to[x] |= bits[x];
      },
      [&](int32_t at) { sel[at >> 5] |= 1u << (at & 31); });
  // The window's part of the selection kept for the next count.
  if (ok && fillingSelection_)
    std::copy_n(sel, size_t(last_ - first_ + 1) * size_t(wordsPerPage_),
                keptSelection_->words.data() + size_t(first_ - 1) * size_t(wordsPerPage_));
  return ok;
}

// The selected records of pages [a, b] of the window (where the threads read the selection),
// within the dat's records.
bool Pass::selectStretch(Worker& wk, int32_t a, int32_t b) {
  const size_t from = areaAt(wk, a), held = size_t(b - a + 1) * size_t(wordsPerPage_);
  uint32_t* sel = selected_;
  if (keptSelection_ && !fillingSelection_) {
    std::copy_n(keptSelection_->words.data() + size_t(first_ - 1 + a) * size_t(wordsPerPage_), held, sel + from);
  } else if (selection_.kind == Source::Kind::None) {
    std::fill_n(sel + from, held, selectionGiven_ ? 0u : ~0u);
  } else if (split(selection_)) {
    std::fill_n(sel + from, held, 0u);
    const bool ok = readStretch(wk, selection_, a, b, [&](int32_t i, const uint32_t* bits) {
      uint32_t* to = sel + areaAt(wk, i);
      for (int32_t x = 0; x < wordsPerPage_; ++x) to[x] |= bits[x];
    });
    if (!ok) return false;
  }
  // Nothing past the dat's last record (nor past a page's records).
  const int32_t n = windowRecords();
  std::fill_n(inDat_ + from, held, ~0u);
  for (int32_t i = a; i <= b; ++i) {
    const int64_t records = std::min<int64_t>(perPage_, int64_t(n) - int64_t(i) * perPage_);
    uint32_t* page = sel + areaAt(wk, i);
    uint32_t* all = inDat_ + areaAt(wk, i);
    for (int32_t x = 0; x < wordsPerPage_; ++x) {
      const int64_t bit = int64_t(x) * 32;
      if (bit >= records) page[x] = all[x] = 0;
      else if (bit + 32 > records) page[x] &= all[x] = (1u << (records - bit)) - 1;
    }
  }
  return true;
}

// The window's part of a kept numbering, where the variable's numbers are written or read.
void Pass::placeKept(Variable& v) {
  const size_t at = size_t(first_ - 1) * size_t(wordsPerPage_);
  v.assigned = v.kept->words.data() + at;
  v.plane = v.kept->words.data() + allWords() + at;
}

// Takes a page's bits of category k into the variable's numbering: the records that `sel` selects
// (its words from `base`, as a wide variable's numbers) marked as numbered and given number k (the
// variable's bits and planes from `at`), and counted in `tally` where it is not null. The bits of
// those that were numbered already.
__attribute__((always_inline)) inline uint32_t Pass::takeCategory(Variable& v, size_t k, const uint32_t* bits,
                                                                  const uint32_t* sel, size_t base, size_t at,
                                                                  uint32_t* taken, int32_t* tally) {
  const int32_t words = wordsPerPage_;
  const uint32_t clash = assignWords(v.assigned + at, taken, bits, sel + base, words);
  if (tally) {
    int32_t n = 0;
    for (int32_t x = 0; x < words; ++x) n += std::popcount(taken[x]);
    *tally += n;
  }
  if (v.width == 1) {
    for (int j = 0; j < v.planes; ++j)
      if (k >> j & 1) orWords(v.plane + v.stride * size_t(j) + at, taken, words);
    return clash;
  }
  for (int32_t x = 0; x < words; ++x)
    for (uint32_t b = taken[x]; b; b &= b - 1)
      setNumber(v, (base + size_t(x)) * 32 + size_t(std::countr_zero(b)), uint32_t(k));
  return clash;
}

// Numbers pages [a, b] of the window in every variable from the categories the threads read
// (split), after clearing them: sets each selected record's category number (or its bit in its
// category's bits), adds to the tallies, and marks in `clash_` a variable whose categories share
// a record. False when a map cannot be read.
bool Pass::numberStretch(Worker& wk, int32_t a, int32_t b) {
  const int32_t words = wordsPerPage_;
  const size_t from = areaAt(wk, a), held = size_t(b - a + 1) * size_t(words);
  uint32_t* taken = wk.taken.data();
  for (size_t m = 0; m < variables_.size(); ++m) {
    Variable& v = variables_[m];
    if (!numbered(v)) continue;
    if (v.shared) {
      for (size_t k = 0; k < v.categories.size(); ++k) {
        uint32_t* own = v.bits + windowWords_ * k;
        std::fill_n(own + from, held, 0u);
        if (!split(v.categories[k])) continue;
        const bool ok = readStretch(wk, v.categories[k], a, b, [&](int32_t i, const uint32_t* bits) {
          const size_t base = areaAt(wk, i);
          for (int32_t x = 0; x < words; ++x) own[base + x] |= bits[x] & selected_[base + x];
        });
        if (!ok) return false;
      }
      continue;
    }
    // A numbering to keep takes every record of the window, the others the selected ones.
    const uint32_t* sel = v.filling ? inDat_ : selected_;
    const size_t own = numbersAt(v, wk, a);
    std::fill_n(v.assigned + own, held, 0u);
    if (v.width == 1)
      for (int j = 0; j < v.planes; ++j) std::fill_n(v.plane + v.stride * size_t(j) + own, held, 0u);
    uint32_t clash = 0;
    for (size_t k = 0; k < v.categories.size() && !clash; ++k) {
      if (!split(v.categories[k])) continue;
      int32_t tally = 0;
      const bool ok = readStretch(wk, v.categories[k], a, b, [&](int32_t i, const uint32_t* bits) {
        clash |= takeCategory(v, k, bits, sel, areaAt(wk, i), numbersAt(v, wk, i), taken, v.tally ? &tally : nullptr);
      });
      if (!ok) return false;
      if (v.tally) std::atomic_ref<int32_t>(v.tallies[k]).fetch_add(tally, std::memory_order_relaxed);
    }
    if (clash) clash_[m].store(true, std::memory_order_relaxed);
  }
  return true;
}

// Numbers the window's records in the variable from the categories the calling thread walks
// (the threads have numbered the others and cleared the window's numbers). 1 when done, 0 when a
// source fails, -1 when the variable's categories share a record.
int Pass::number(Variable& v, size_t m) {
  const uint32_t* sel = selected_;
  if (v.shared) {
    for (size_t k = 0; k < v.categories.size(); ++k) {
      if (split(v.categories[k])) continue;
      uint32_t* own = v.bits + windowWords_ * k;
      const bool ok = walk(
          v.categories[k],
          [&](int32_t i, const uint32_t* bits) {
            const size_t base = size_t(i) * wordsPerPage_;
            for (int32_t x = 0; x < wordsPerPage_; ++x) own[base + x] |= bits[x] & sel[base + x];
          },
          [&](int32_t at) { own[at >> 5] |= (1u << (at & 31)) & sel[at >> 5]; });
      if (!ok) return 0;
    }
    return 1;
  }
  if (v.filling) sel = inDat_;
  uint32_t clash = clash_[m].load(std::memory_order_relaxed) ? 1 : 0;
  const int32_t words = wordsPerPage_;
  uint32_t* taken = scratch_.workers[0]->taken.data();
  uint16_t* n16 = v.width == 2 ? reinterpret_cast<uint16_t*>(v.numbers) : nullptr;
  uint32_t* n32 = v.width == 4 ? reinterpret_cast<uint32_t*>(v.numbers) : nullptr;
  for (size_t k = 0; k < v.categories.size() && !clash; ++k) {
    if (split(v.categories[k])) continue;
    int32_t* tally = v.tally ? &v.tallies[k] : nullptr;
    const bool ok = walk(
        v.categories[k],
        [&](int32_t i, const uint32_t* bits) {
          const size_t base = size_t(i) * size_t(words);
          clash |= takeCategory(v, k, bits, sel, base, base, taken, tally);
        },
        [&](int32_t at) {
          const size_t w = size_t(at) >> 5;
          const uint32_t b = (1u << (at & 31)) & sel[w];
          if (!b) return;
          clash |= v.assigned[w] & b;
          v.assigned[w] |= b;
          if (tally) ++*tally;
          if (n16) n16[at] = uint16_t(k);
          else if (n32) n32[at] = uint32_t(k);
          else
            for (int j = 0; j < v.planes; ++j)
              if (k >> j & 1) v.plane[v.stride * size_t(j) + w] |= b;
        });
    if (!ok) return 0;
  }
  return clash ? -1 : 1;
}

// The numbers of page i of variable m of width 1, a byte a record, spread from its planes into
// the worker's room for them.
const uint8_t* Pass::pageNumbers(Worker& wk, size_t m, int32_t i) {
  const Variable& v = variables_[m];
  uint8_t* to = wk.spread.data() + m * size_t(perPage_);
  if (wk.spreadHeld[m] == first_ - 1 + i) return to;
  const size_t base = numbersAt(v, wk, i);
  const uint32_t* planes[8];
  for (int j = 0; j < v.planes; ++j) planes[j] = v.plane + v.stride * size_t(j) + base;
  spreadPlanes(planes, v.planes, wordsPerPage_, to);
  wk.spreadHeld[m] = first_ - 1 + i;
  return to;
}

}  // namespace tables
}  // namespace nolk
