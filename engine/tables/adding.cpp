// The adding of a page's records: for every table, the records of the page that it counts (those
// selected that hold a category of each of its variables) added to their cells' counts, sums of
// weights and statistics, through the loops of adding.h. A page's records are added in record
// order and a block's pages in page order, so every cell's sums take the same values in the same
// order as a weighted count of the cell's own query. A weight of -1.0 is infinite: its cells'
// sums are marked so (Sink::infinite), and its page goes through the loop that checks for it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "fieldnumber.h"
#include "tables/adding.h"
#include "tables/pass.h"

namespace nolk::tables {

namespace {

// Numbers kept in four bytes (n of them) made the doubles they stand for, `scale` being their
// decimals' (wideNumber each).
void widen(const int32_t* from, int32_t n, double scale, double* to) {
  for (int32_t j = 0; j < n; ++j) to[j] = fundo2::wideNumber(from[j], scale);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same four numbers a step: each converted exactly and divided in one correctly rounded
// quotient, as one at a time, a number left out made the same NaN.
[[gnu::target("avx2")]] void widenAvx2(const int32_t* from, int32_t n, double scale, double* to) {
  const __m256d s = _mm256_set1_pd(scale);
  const __m256d nan = _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN());
  const __m128i leftOut = _mm_set1_epi32(fundo2::kNarrowLeftOut);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j));
    const __m256d q = _mm256_div_pd(_mm256_cvtepi32_pd(m), s);
    const __m256i out = _mm256_cvtepi32_epi64(_mm_cmpeq_epi32(m, leftOut));
    _mm256_storeu_pd(to + j, _mm256_blendv_pd(q, nan, _mm256_castsi256_pd(out)));
  }
  widen(from + j, n - j, scale, to + j);
}
#endif

// The same, four numbers a step where the processor can.
void widenNumbers(const int32_t* from, int32_t n, double scale, double* to) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return widenAvx2(from, n, scale, to);
#endif
  widen(from, n, scale, to);
}

}  // namespace

// The weights of page i's records (from held weights or the .AUX); false when they cannot be read.
bool Pass::loadWeights(Worker& wk, int32_t i, int32_t n) {
  double* w = wk.weights.data();
  const int64_t first = int64_t(first_ - 1 + i) * perPage_;
  if (!held_) {
    // Read straight from the file (pread) by every thread at once; through a buffer one at a time.
    std::unique_lock<std::mutex> one(reading_, std::defer_lock);
    fylo2::File* aux = dat_->set->ext->aux;
    if (!aux || aux->fd < 0) one.lock();
    return ReadChosenWeights(dat_, first, n, w);
  }
  const WeightCache& c = *held_;
  const double* table = c.table.data();
  if (c.width == 8) {
    std::memcpy(w, c.weights.get() + first, size_t(n) * sizeof(double));
  } else if (c.width == 2) {
    const uint16_t* codes = c.codes16.get() + first;
    for (int32_t j = 0; j < n; ++j) w[j] = table[codes[j]];
  } else if (c.halves) {
    const uint8_t* codes = c.codes8.get();
    for (int32_t j = 0; j < n; ++j) {
      const int64_t r = first + j;
      w[j] = table[(codes[r >> 1] >> ((r & 1) * 4)) & 15];
    }
  } else {
    const uint8_t* codes = c.codes8.get() + first;
    for (int32_t j = 0; j < n; ++j) w[j] = table[codes[j]];
  }
  return true;
}

// The valid records of page i for table t, less its shared variables: the selected records that
// hold a category of each of its other variables. False when there is none.
bool Pass::validOf(const Worker& wk, const Table& t, int32_t i, uint32_t* valid) const {
  std::copy_n(selected_ + areaAt(wk, i), wordsPerPage_, valid);
  for (int32_t v : t.plain) {
    const Variable& var = variables_[size_t(v)];
    const uint32_t* a = var.assigned + numbersAt(var, wk, i);
    for (int32_t x = 0; x < wordsPerPage_; ++x) valid[x] &= a[x];
  }
  uint32_t any = 0;
  for (int32_t x = 0; x < wordsPerPage_; ++x) any |= valid[x];
  return any != 0;
}

// Counts page i of the window into every table's cells of the worker's sinks.
bool Pass::page(Worker& wk, int32_t i) {
  wk.pageFirst = int64_t(first_ - 1 + i) * perPage_;
  const int32_t n = int32_t(std::min<int64_t>(perPage_, int64_t(windowRecords()) - int64_t(i) * perPage_));
  if (n <= 0) return true;
  bool weightsRead = false, minusOne = false;
  int32_t valuesOf = -1;  // the column whose values are read for this page
  const size_t base = areaAt(wk, i);
  for (Table& t : tables_) {
    uint32_t* valid = wk.valid.data();
    const Sink& sink = wk.sinks[&t - tables_.data()];
    if (t.tallied || !validOf(wk, t, i, valid)) continue;
    if (weighted_ && !weightsRead) {
      if (!loadWeights(wk, i, n)) return false;
      weightsRead = true;
      minusOne = anyMinusOne(wk.weights.data(), n);
    }
    if (t.out->column >= 0 && !holdsNumbers(t) && valuesOf != t.out->column) {
      if (!readValues(wk, t, i, n)) return false;
      valuesOf = t.out->column;
    }
    // Each record's numbers, the variables of width 1 spread to a byte for this page.
    const size_t at0 = base * 32;
    std::vector<const uint8_t*> numbers;
    std::vector<int> widths;
    for (int32_t v : t.plain) {
      Variable& var = variables_[size_t(v)];
      if (var.width == 1) numbers.push_back(pageNumbers(wk, size_t(v), i));
      else numbers.push_back(var.numbers + at0 * size_t(var.width));
      widths.push_back(var.width);
    }
    if (t.out->cellOfRecord) nameCells(wk, t, numbers.data(), widths.data(), valid);
    if (!addFast(wk, t, sink, numbers, widths, valid, minusOne))
      addCombinations(wk, t, sink, numbers.data(), widths.data(), valid, base);
    else if (marks(t, sink))
      markTouched(t, sink, numbers.data(), widths.data(), valid, 0);
  }
  return true;
}

// The cell of each record of the page that table t counts (its bits in `valid`), written where
// the caller asked for it; the table has no shared variables (layTables).
void Pass::nameCells(const Worker& wk, const Table& t, const uint8_t* const* numbers, const int* widths,
                     const uint32_t* valid) const {
  int32_t* to = t.out->cellOfRecord;
  const int64_t end = t.out->cellOfRecordCount;
  for (int32_t word = 0; word < wordsPerPage_; ++word) {
    for (uint32_t b = valid[word]; b; b &= b - 1) {
      const int32_t j = word * 32 + std::countr_zero(b);
      if (wk.pageFirst + j >= end) return;
      int64_t cell = 0;
      for (size_t k = 0; k < t.plain.size(); ++k) {
        const int64_t n = widths[k] == 1   ? numbers[k][j]
                          : widths[k] == 2 ? reinterpret_cast<const uint16_t*>(numbers[k])[j]
                                           : reinterpret_cast<const uint32_t*>(numbers[k])[j];
        cell += n * t.plainStride[k];
      }
      to[wk.pageFirst + j] = int32_t(cell);
    }
  }
}

// The values of table t's column on page i (its n records) for the records any table of that
// column counts, in the worker's room; false when the caller could not give them.
bool Pass::readValues(Worker& wk, const Table& t, int32_t i, int32_t n) {
  uint32_t* wanted = wk.wanted.data();
  uint32_t* own = wk.own.data();
  std::fill_n(wanted, wordsPerPage_, 0u);
  for (Table& u : tables_) {
    if (u.out->column != t.out->column || !validOf(wk, u, i, own)) continue;
    for (int32_t x = 0; x < wordsPerPage_; ++x) wanted[x] |= own[x];
  }
  std::fill_n(wk.used.data(), wordsPerPage_, 0u);
  const int32_t first = int32_t(int64_t(first_ - 1 + i) * perPage_ + 1);
  // The caller's values are asked for by one thread at a time, unless it reads them on
  // every thread at once.
  std::unique_lock<std::mutex> one(reading_, std::defer_lock);
  if (!valuesTogether_) one.lock();
  return values_(context_, t.out->column, first, n, wanted, wk.values.data(), wk.used.data());
}

// Tables of at most three variables whose numbers take the same room, and nothing else, on a
// page without a weight of -1.0: the loops of addNumbers (of addNumbersWithStats for a table
// with statistics). False for any other table, left to addCombinations.
bool Pass::addFast(Worker& wk, Table& t, const Sink& sink, const std::vector<const uint8_t*>& numbers,
                   const std::vector<int>& widths, const uint32_t* valid, bool minusOne) {
  const bool sameWidth = std::all_of(widths.begin(), widths.end(), [&](int w) { return w == widths.front(); });
  if (!sameWidth || !t.shared.empty() || minusOne || t.plain.size() > 3) return false;
  const int width = widths.empty() ? 1 : widths.front();
  if (t.out->column >= 0) {
    if (width == 1) addStatsFast<uint8_t>(wk, t, sink, numbers.data(), valid);
    else if (width == 2) addStatsFast<uint16_t>(wk, t, sink, numbers.data(), valid);
    else addStatsFast<uint32_t>(wk, t, sink, numbers.data(), valid);
    return true;
  }
  const double* w = weighted_ ? wk.weights.data() : nullptr;
  auto* run = width == 1 ? addNumbers<uint8_t> : width == 2 ? addNumbers<uint16_t> : addNumbers<uint32_t>;
  run(t.plain.size(), weighted_, numbers.data(), t.plainStride.data(), valid, wordsPerPage_, sink.counts,
      sink.weighted, w);
  return true;
}

// Any other table: the page's records added by add(), once for each combination of its shared
// variables' categories, the last turning fastest, with the records that each holds.
void Pass::addCombinations(Worker& wk, Table& t, const Sink& sink, const uint8_t* const* numbers, const int* widths,
                           const uint32_t* valid, size_t base) {
  std::vector<size_t> at(t.shared.size(), 0);
  uint32_t* combined = wk.combined.data();
  for (;;) {
    const uint32_t* bits = valid;
    int64_t offset = 0;
    if (!t.shared.empty()) {
      std::copy_n(valid, wordsPerPage_, combined);
      for (size_t m = 0; m < t.shared.size(); ++m) {
        const Variable& v = variables_[size_t(t.shared[m])];
        const uint32_t* b = v.bits + windowWords_ * at[m] + base;
        for (int32_t x = 0; x < wordsPerPage_; ++x) combined[x] &= b[x];
        offset += int64_t(at[m]) * t.sharedStride[m];
      }
      bits = combined;
    }
    add(wk, t, sink, numbers, widths, bits, offset);
    if (marks(t, sink)) markTouched(t, sink, numbers, widths, bits, offset);
    size_t m = t.shared.size();
    while (m > 0 && ++at[m - 1] == variables_[size_t(t.shared[m - 1])].categories.size()) at[--m] = 0;
    if (m == 0) break;
  }
}

// A table with statistics of at most three variables whose numbers are a T a record and nothing
// else, without a weight of -1.0 on the page: the loops of addNumbersWithStats.
template <class T>
void Pass::addStatsFast(Worker& wk, Table& t, const Sink& sink, const uint8_t* const* numbers, const uint32_t* bits) {
  const bool counted = t.out->counts, extremes = !t.out->noExtremes;
  if (const double* x = heldValues(wk, t)) {
    const int32_t held = heldCount(wk, t);
    // Statistics alone (their records' counts are not asked for): only the records whose
    // number counts need be walked.
    if (const uint32_t* sure = counted ? nullptr : countedBits(wk, t, bits)) {
      if (const uint16_t* cell = std::is_same_v<T, uint8_t> ? cellsOfPage(wk, t, numbers) : nullptr) {
        const double* w = weighted_ ? wk.weights.data() : nullptr;
        auto* run = weighted_ ? (extremes ? addCellStats<true, true> : addCellStats<true, false>)
                              : (extremes ? addCellStats<false, true> : addCellStats<false, false>);
        run(cell, bits, sure, wordsPerPage_, w, x, held, sink.stats);
        return;
      }
      if (extremes) addStatsFast<T, false, true, true, true>(wk, t, sink, numbers, sure, x, held);
      else addStatsFast<T, false, false, true, true>(wk, t, sink, numbers, sure, x, held);
      return;
    }
    if (counted && extremes) addStatsFast<T, true, true, true>(wk, t, sink, numbers, bits, x, held);
    else if (counted) addStatsFast<T, true, false, true>(wk, t, sink, numbers, bits, x, held);
    else if (extremes) addStatsFast<T, false, true, true>(wk, t, sink, numbers, bits, x, held);
    else addStatsFast<T, false, false, true>(wk, t, sink, numbers, bits, x, held);
    return;
  }
  if (counted && extremes) addStatsFast<T, true, true>(wk, t, sink, numbers, bits);
  else if (counted) addStatsFast<T, true, false>(wk, t, sink, numbers, bits);
  else if (extremes) addStatsFast<T, false, true>(wk, t, sink, numbers, bits);
  else addStatsFast<T, false, false>(wk, t, sink, numbers, bits);
}

template <class T, bool Counted, bool Extremes, bool Held, bool Sure>
void Pass::addStatsFast(Worker& wk, Table& t, const Sink& sink, const uint8_t* const* numbers, const uint32_t* bits,
                        const double* x, int32_t held) {
  const double* w = weighted_ ? wk.weights.data() : nullptr;
  int32_t* counts = sink.counts;
  double* sums = sink.weighted;
  const int64_t* strides = t.plainStride.data();
  NolkCrossStat* st = sink.stats;
  if constexpr (!Held) x = wk.values.data();
  const uint32_t* used = wk.used.data();
  const int32_t n = wordsPerPage_;
  switch (t.plain.size() * 2 + (weighted_ ? 1 : 0)) {
    case 0: addNumbersWithStats<T, 0, false, Counted, Extremes, Held, Sure>(numbers, strides, bits, n, counts, sums, w, st, x, used, held); break;
    case 1: addNumbersWithStats<T, 0, true, Counted, Extremes, Held, Sure>(numbers, strides, bits, n, counts, sums, w, st, x, used, held); break;
    case 2: addNumbersWithStats<T, 1, false, Counted, Extremes, Held, Sure>(numbers, strides, bits, n, counts, sums, w, st, x, used, held); break;
    case 3: addNumbersWithStats<T, 1, true, Counted, Extremes, Held, Sure>(numbers, strides, bits, n, counts, sums, w, st, x, used, held); break;
    case 4: addNumbersWithStats<T, 2, false, Counted, Extremes, Held, Sure>(numbers, strides, bits, n, counts, sums, w, st, x, used, held); break;
    case 5: addNumbersWithStats<T, 2, true, Counted, Extremes, Held, Sure>(numbers, strides, bits, n, counts, sums, w, st, x, used, held); break;
    case 6: addNumbersWithStats<T, 3, false, Counted, Extremes, Held, Sure>(numbers, strides, bits, n, counts, sums, w, st, x, used, held); break;
    default: addNumbersWithStats<T, 3, true, Counted, Extremes, Held, Sure>(numbers, strides, bits, n, counts, sums, w, st, x, used, held); break;
  }
}

// Each record's cell of the page for a table of one to three variables of a byte a record (their
// numbers in `numbers`) and at most 65,536 cells, worked out for the whole page at once (a loop
// the compiler runs on many records together); null for any other table. A record the table does
// not take has the numbers 0 (no category's), so its cell is a cell of the table all the same.
const uint16_t* Pass::cellsOfPage(Worker& wk, const Table& t, const uint8_t* const* numbers) {
  if (t.plain.empty() || t.plain.size() > 3 || t.cells > 65536 || !t.shared.empty()) return nullptr;
  uint16_t* cell = wk.cellOf.data();
  const int64_t* strides = t.plainStride.data();
  const uint8_t* a = numbers[0];
  const uint16_t sa = uint16_t(strides[0]);
  if (t.plain.size() == 1) {
    for (int32_t j = 0; j < perPage_; ++j) cell[j] = uint16_t(uint16_t(a[j]) * sa);
    return cell;
  }
  const uint8_t* b = numbers[1];
  const uint16_t sb = uint16_t(strides[1]);
  for (int32_t j = 0; j < perPage_; ++j) cell[j] = uint16_t(uint16_t(a[j]) * sa + uint16_t(b[j]) * sb);
  if (t.plain.size() == 3) {
    const uint8_t* c = numbers[2];
    const uint16_t sc = uint16_t(strides[2]);
    for (int32_t j = 0; j < perPage_; ++j) cell[j] = uint16_t(cell[j] + uint16_t(c[j]) * sc);
  }
  return cell;
}

// The caller's values of the page's records for a table that holds them (null: asked of `values`),
// and how many of them there are. Numbers held in four bytes a record are made doubles in the
// worker's room, once for a page however many tables take them: the loops that add them are then
// those of numbers held as doubles, in the same order, and give the same cells to the last bit.
const double* Pass::heldValues(Worker& wk, const Table& t) const {
  const NolkCrossTable& out = *t.out;
  if (const int32_t* narrow = out.narrowNumbers) {
    const int32_t n = heldCount(wk, t);
    if (wk.unpackedOf != narrow || wk.unpackedDecimals != out.narrowDecimals || wk.unpackedFirst != wk.pageFirst ||
        wk.unpackedCount != n) {
      const int32_t* from = narrow + (n > 0 ? wk.pageFirst : 0);
      widenNumbers(from, n, fundo2::narrowScale(out.narrowDecimals), wk.unpacked.data());
      wk.unpackedOf = narrow;
      wk.unpackedDecimals = out.narrowDecimals;
      wk.unpackedFirst = wk.pageFirst;
      wk.unpackedCount = n;
    }
    return wk.unpacked.data();
  }
  if (!out.numbers) return nullptr;
  return wk.pageFirst < out.numberCount ? out.numbers + wk.pageFirst : out.numbers;
}

// The page's bits `bits` of a table whose caller says which of its numbers count, less the
// records whose number does not (in the scratch's `combined`); null when the caller does not say.
const uint32_t* Pass::countedBits(Worker& wk, const Table& t, const uint32_t* bits) {
  if (!t.out->numbersCounted || wk.pageFirst % 32 != 0) return nullptr;
  uint32_t* out = wk.combined.data();
  const int64_t first = wk.pageFirst / 32, words = (int64_t(t.out->numberCount) + 31) / 32;
  for (int32_t y = 0; y < wordsPerPage_; ++y)
    out[y] = first + y < words ? bits[y] & t.out->numbersCounted[first + y] : 0u;
  return out;
}

// Adds the records of the page whose bits are set to table t's cells, its plain variables'
// numbers of the page in `numbers` (`widths` bytes each), the shared variables' categories giving
// `offset`.
void Pass::add(Worker& wk, Table& t, const Sink& sink, const uint8_t* const* numbers, const int* widths,
               const uint32_t* bits, int64_t offset) {
  int32_t* counts = sink.counts;
  double* sums = sink.weighted;
  uint8_t* infinite = sink.infinite;
  const double* w = wk.weights.data();
  NolkCrossStat* stats = t.out->column >= 0 ? sink.stats : nullptr;
  const double* held = heldValues(wk, t);
  const int32_t heldN = held ? heldCount(wk, t) : 0;
  const double* x = held ? held : wk.values.data();
  const uint32_t* used = wk.used.data();
  auto numberOf = [&](size_t k, int32_t j) -> int64_t {
    switch (widths[k]) {
      case 1: return numbers[k][j];
      case 2: return reinterpret_cast<const uint16_t*>(numbers[k])[j];
      default: return reinterpret_cast<const uint32_t*>(numbers[k])[j];
    }
  };
  for (int32_t word = 0; word < wordsPerPage_; ++word) {
    for (uint32_t b = bits[word]; b; b &= b - 1) {
      const int32_t j = word * 32 + std::countr_zero(b);
      int64_t cell = offset;
      for (size_t k = 0; k < t.plain.size(); ++k) cell += numberOf(k, j) * t.plainStride[k];
      const double weight = weighted_ ? w[j] : 1.0;
      if (counts) {
        ++counts[cell];
        if (weighted_) {
          sums[cell] += weight;
          if (weight == -1.0) infinite[cell] = 1;
        }
      }
      if (stats && (held ? j < heldN && x[j] == x[j] : (used[j >> 5] >> (j & 31) & 1))) {
        NolkCrossStat& st = stats[cell];
        ++st.used;
        // A weight of -1.0 is infinite, as in a weighted count: both sums stay infinite.
        addWeightAndProduct(st.sumWeights, st.sumProducts, weight, x[j]);
        st.least = std::min(st.least, x[j]);
        st.greatest = std::max(st.greatest, x[j]);
      }
    }
  }
}

// Marks the cells of table t that the page's records whose bits are set were added to (as add()
// finds them) in the block's stretches touched.
void Pass::markTouched(const Table& t, const Sink& sink, const uint8_t* const* numbers, const int* widths,
                       const uint32_t* bits, int64_t offset) const {
  const size_t n = t.plain.size();
  auto mark = [&]<class T>(T*) {
    const T* a = reinterpret_cast<const T*>(numbers[0]);
    for (int32_t word = 0; word < wordsPerPage_; ++word)
      for (uint32_t b = bits[word]; b; b &= b - 1) {
        const int32_t j = word * 32 + std::countr_zero(b);
        touch(sink.touched, sink.at + offset + int64_t(a[j]) * t.plainStride[0]);
      }
  };
  // A table of one variable, the most common of many cells, in a loop of its own.
  if (n == 1 && widths[0] == 4) return mark(static_cast<uint32_t*>(nullptr));
  if (n == 1 && widths[0] == 2) return mark(static_cast<uint16_t*>(nullptr));
  if (n == 1) return mark(static_cast<uint8_t*>(nullptr));
  auto numberOf = [&](size_t k, int32_t j) -> int64_t {
    switch (widths[k]) {
      case 1: return numbers[k][j];
      case 2: return reinterpret_cast<const uint16_t*>(numbers[k])[j];
      default: return reinterpret_cast<const uint32_t*>(numbers[k])[j];
    }
  };
  for (int32_t word = 0; word < wordsPerPage_; ++word)
    for (uint32_t b = bits[word]; b; b &= b - 1) {
      const int32_t j = word * 32 + std::countr_zero(b);
      int64_t cell = offset;
      for (size_t k = 0; k < n; ++k) cell += numberOf(k, j) * t.plainStride[k];
      touch(sink.touched, sink.at + cell);
    }
}

}  // namespace nolk::tables
