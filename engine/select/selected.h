// Inside the room: the walks over the records a result selects, page by page in record order,
// and the sums of their weights that the weighted counts and the batches run in their inner
// loops. Every walk stops at the dat's last record and at the first page that cannot be fetched;
// every sum adds its weights in record order, so that any two sums of the same records agree to
// the last bit, and tells when a weight of -1.0 makes the count infinite. Kept in a header so
// that each caller's loop is compiled with its own weights' form in place.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "select/query.h"

namespace nolk {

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
  thread_local std::vector<int32_t> js;  // one page's records, kept from count to count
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

inline bool addWeights(const double* weights, int64_t base, const int32_t* at, int32_t n, double& sum) {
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

inline bool addWeights(const CodeView& v, int64_t base, const int32_t* at, int32_t n, double& sum) {
  const double* table = v.table;
  const uint8_t* codes = v.codes;
  if (v.halves)
    return addWeights([=](int64_t r) { return table[(codes[r >> 1] >> ((r & 1) * 4)) & 15]; },
                      [=](int64_t r) { __builtin_prefetch(codes + (r >> 1)); }, base, at, n, sum);
  return addWeights([=](int64_t r) { return table[codes[r]]; },
                    [=](int64_t r) { __builtin_prefetch(codes + r); }, base, at, n, sum);
}

// The same from weights held in memory, in whichever form they are held.
inline bool addWeights(const WeightCache& c, int64_t base, const int32_t* at, int32_t n, double& sum) {
  const double* table = c.table.data();
  if (c.width == 1) return addWeights(CodeView{c.codes8.get(), c.halves, table}, base, at, n, sum);
  if (c.width == 2) {
    const uint16_t* codes = c.codes16.get();
    return addWeights([=](int64_t r) { return table[codes[r]]; },
                      [=](int64_t r) { __builtin_prefetch(codes + r); }, base, at, n, sum);
  }
  return addWeights(c.weights.get(), base, at, n, sum);
}

// Adds the weights held in memory of the records that a result selects to `sum`, in record order;
// true (having stopped there) when one of them is -1.0 (weightedcount.cpp).
bool addSelectedWeights(NolkDat* dat, const MapResult& result, const WeightCache& weights, BlockSum& sum);

}  // namespace nolk
