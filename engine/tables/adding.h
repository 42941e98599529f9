// The loops of the one pass that run for every word of a page's bits or every record of a page:
// a category's bits taken into a variable's numbering, and a page's records added to a table's
// cells and statistics. Here so that the pass's files inline them into their own loops (a call a
// word or a record would cost more than the work). Each adds the records of a page in record
// order, so that every cell's sums take the same values in the same order as a plain loop over
// the records (adding_test.cpp holds them to one): every cell the same to the bit.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "nolk32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nolk {
namespace tables __attribute__((visibility("hidden"))) {

// The word loops of a page's bits, written so that the compiler takes several words at once.
// taken := bits & selected; assigned |= taken; the bits taken that were assigned already.
inline uint32_t assignWords(uint32_t* __restrict assigned, uint32_t* __restrict taken, const uint32_t* __restrict bits,
                     const uint32_t* __restrict selected, int32_t words) {
  uint32_t clash = 0;
  for (int32_t x = 0; x < words; ++x) {
    const uint32_t b = bits[x] & selected[x];
    taken[x] = b;
    clash |= assigned[x] & b;
    assigned[x] |= b;
  }
  return clash;
}
inline void orWords(uint32_t* __restrict into, const uint32_t* __restrict bits, int32_t words) {
  for (int32_t x = 0; x < words; ++x) into[x] |= bits[x];
}

// Whether any of n weights is -1.0 (an infinite weight), many weights a step.
inline bool anyMinusOne(const double* w, int32_t n) {
  int32_t j = 0;
  uint32_t any = 0;
#if defined(__SSE2__)
  const __m128d minusOne = _mm_set1_pd(-1.0);
  __m128d met = _mm_setzero_pd();
  for (; j + 4 <= n; j += 4)
    met = _mm_or_pd(met, _mm_or_pd(_mm_cmpeq_pd(_mm_loadu_pd(w + j), minusOne),
                                   _mm_cmpeq_pd(_mm_loadu_pd(w + j + 2), minusOne)));
  any = uint32_t(_mm_movemask_pd(met));
#endif
  for (; j < n; ++j) any |= uint32_t(w[j] == -1.0);
  return any != 0;
}

// Calls one(j) for each record j whose bit is set, in ascending order: a word of bits that selects
// all its 32 records takes them in a row.
template <class One>
__attribute__((always_inline)) inline void eachRecord(const uint32_t* bits, int32_t words, One& one) {
  for (int32_t x = 0; x < words; ++x) {
    const uint32_t b = bits[x];
    if (b == ~0u) {
      for (int32_t j = x * 32; j < x * 32 + 32; ++j) one(j);
    } else {
      for (uint32_t v = b; v; v &= v - 1) one(x * 32 + std::countr_zero(v));
    }
  }
}

// Adds the records of a page whose bits are set to a table's cells, the table crossing N variables
// whose numbers are a T a record (`numbers`, with their strides); weights from `w` (null
// unweighted), none of them -1.0.
template <class T, int N, bool Weighted>
void addNumbers(const uint8_t* const* numbers, const int64_t* strides, const uint32_t* bits, int32_t words,
                int32_t* counts, double* sums, const double* w) {
  const T* n[N > 0 ? N : 1];
  for (int k = 0; k < N; ++k) n[k] = reinterpret_cast<const T*>(numbers[k]);
  auto one = [&](int32_t j) {
    int64_t cell = 0;
    for (int k = 0; k < N; ++k) cell += int64_t(n[k][j]) * strides[k];
    ++counts[cell];
    if constexpr (Weighted) sums[cell] += w[j];
  };
  eachRecord(bits, words, one);
}

template <class T>
void addNumbers(size_t variables, bool weighted, const uint8_t* const* numbers, const int64_t* strides,
                const uint32_t* bits, int32_t words, int32_t* counts, double* sums, const double* w) {
  switch (variables * 2 + (weighted ? 1 : 0)) {
    case 0: addNumbers<T, 0, false>(numbers, strides, bits, words, counts, sums, w); break;
    case 1: addNumbers<T, 0, true>(numbers, strides, bits, words, counts, sums, w); break;
    case 2: addNumbers<T, 1, false>(numbers, strides, bits, words, counts, sums, w); break;
    case 3: addNumbers<T, 1, true>(numbers, strides, bits, words, counts, sums, w); break;
    case 4: addNumbers<T, 2, false>(numbers, strides, bits, words, counts, sums, w); break;
    case 5: addNumbers<T, 2, true>(numbers, strides, bits, words, counts, sums, w); break;
    case 6: addNumbers<T, 3, false>(numbers, strides, bits, words, counts, sums, w); break;
    default: addNumbers<T, 3, true>(numbers, strides, bits, words, counts, sums, w); break;
  }
}

// The same for a table that also takes statistics: for each record whose bit of `used` is set, its
// value `x[j]` and weight go to its cell's statistics (the least and greatest only when
// `Extremes`); its counts only when `Counted` (a table of statistics alone has none). With `Held`,
// x is the caller's own values of the page's records, NaN for a record left out, and only the first
// `held` of them are there; with `Sure`, the bits hold only records whose x counts.
template <class T, int N, bool Weighted, bool Counted, bool Extremes, bool Held, bool Sure = false>
void addNumbersWithStats(const uint8_t* const* numbers, const int64_t* strides, const uint32_t* bits, int32_t words,
                         int32_t* counts, double* sums, const double* w, NolkCrossStat* stats, const double* x,
                         const uint32_t* used, int32_t held) {
  const T* n[N > 0 ? N : 1];
  for (int k = 0; k < N; ++k) n[k] = reinterpret_cast<const T*>(numbers[k]);
  // A record whose number counts, added to its cell's statistics.
  auto add = [](NolkCrossStat& st, double weight, double v) __attribute__((always_inline)) {
    ++st.used;
    st.sumWeights += weight;
    st.sumProducts += weight * v;
    if constexpr (Extremes) {
      st.least = std::min(st.least, v);
      st.greatest = std::max(st.greatest, v);
    }
  };
  auto one = [&](int32_t j) __attribute__((always_inline)) {
    int64_t cell = 0;
    for (int k = 0; k < N; ++k) cell += int64_t(n[k][j]) * strides[k];
    const double weight = Weighted ? w[j] : 1.0;
    if constexpr (Counted) {
      ++counts[cell];
      if constexpr (Weighted) sums[cell] += weight;
    }
    if constexpr (Sure) {
      // Every record whose bit is set has a number that counts (those left out were masked out of
      // the bits).
      add(stats[cell], weight, x[j]);
    } else if constexpr (Held) {
      // Without a branch a record: a NaN (a record left out) adds nothing (its weight and value
      // masked to 0), and leaves the least and greatest as they are (no comparison with it holds).
      const double v = j < held ? x[j] : std::numeric_limits<double>::quiet_NaN();
      const bool counts = v == v;
      const uint64_t keep = uint64_t(0) - uint64_t(counts);
      const double wk = std::bit_cast<double>(std::bit_cast<uint64_t>(weight) & keep);
      const double vk = std::bit_cast<double>(std::bit_cast<uint64_t>(v) & keep);
      NolkCrossStat& st = stats[cell];
      st.used += counts;
      st.sumWeights += wk;
      st.sumProducts += wk * vk;
      if constexpr (Extremes) {
        st.least = std::min(st.least, v);
        st.greatest = std::max(st.greatest, v);
      }
    } else if (used[j >> 5] >> (j & 31) & 1) {
      add(stats[cell], weight, x[j]);
    }
  };
  eachRecord(bits, words, one);
}

static_assert(offsetof(NolkCrossStat, sumProducts) == offsetof(NolkCrossStat, sumWeights) + sizeof(double));

// Adds `weight` to a cell's sum of weights and `weight * value` to its sum of products.
inline void addPair(NolkCrossStat& st, double weight, double value) {
#if defined(__SSE2__)
  // Both sums in one register: the same two additions, each rounded as on its own.
  const __m128d w = _mm_set_sd(weight);
  double* sums = &st.sumWeights;
  _mm_storeu_pd(sums, _mm_add_pd(_mm_loadu_pd(sums), _mm_unpacklo_pd(w, _mm_mul_sd(w, _mm_set_sd(value)))));
#else
  st.sumWeights += weight;
  st.sumProducts += weight * value;
#endif
}

// The statistics alone (no counts) of a page's records for a table whose cell of each record is
// worked out beforehand (`cell`), none of the page's weights -1.0 (`w`, null unweighted). `valid`
// holds the records the table takes, `sure` those of them whose value counts; `x` holds the
// caller's values of the page's records, NaN for a record left out, the first `held` of them.
// Without least and greatest, a word of records the table takes all of, most of them counting, is
// walked in a row without a branch a record, a record left out adding nothing; any other word
// record by record from `sure`. Either way each cell's sums take their records in record order.
template <bool Weighted, bool Extremes>
void addCellStats(const uint16_t* cell, const uint32_t* valid, const uint32_t* sure, int32_t words,
                  const double* w, const double* x, int32_t held, NolkCrossStat* stats) {
  auto one = [&](int32_t j) __attribute__((always_inline)) {
    NolkCrossStat& st = stats[cell[j]];
    ++st.used;
    addPair(st, Weighted ? w[j] : 1.0, x[j]);
    if constexpr (Extremes) {
      st.least = std::min(st.least, x[j]);
      st.greatest = std::max(st.greatest, x[j]);
    }
  };
  for (int32_t y = 0; y < words; ++y) {
    const uint32_t b = sure[y];
    const int32_t at = y * 32;
    if (b == ~0u) {
      for (int32_t j = at; j < at + 32; ++j) one(j);
#if defined(__SSE2__)
    } else if (!Extremes && valid[y] == ~0u && at + 32 <= held && std::popcount(b) >= 12) {
      // Two records at a time, their weights and products side by side; a record left out (its
      // value NaN) has both masked to +0.0, which leaves the sums as they are (a sum that starts at
      // +0.0 never becomes -0.0).
      for (int32_t j = at; j < at + 32; j += 2) {
        const __m128d v = _mm_loadu_pd(x + j), wv = Weighted ? _mm_loadu_pd(w + j) : _mm_set1_pd(1.0);
        const __m128d keep = _mm_cmpord_pd(v, v);
        const __m128d wk = _mm_and_pd(wv, keep), pk = _mm_and_pd(_mm_mul_pd(wv, v), keep);
        const int kept = _mm_movemask_pd(keep);
        NolkCrossStat& s0 = stats[cell[j]];
        double* p0 = &s0.sumWeights;
        _mm_storeu_pd(p0, _mm_add_pd(_mm_loadu_pd(p0), _mm_unpacklo_pd(wk, pk)));
        s0.used += kept & 1;
        NolkCrossStat& s1 = stats[cell[j + 1]];
        double* p1 = &s1.sumWeights;
        _mm_storeu_pd(p1, _mm_add_pd(_mm_loadu_pd(p1), _mm_unpackhi_pd(wk, pk)));
        s1.used += kept >> 1;
      }
#endif
    } else {
      for (uint32_t v = b; v; v &= v - 1) one(at + std::countr_zero(v));
    }
  }
}

}  // namespace tables
}  // namespace nolk
