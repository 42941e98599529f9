// One result's weighted count: the chosen weight summed over the records the result selects, in
// record order and block by block (see blockPlan), so that it is the same to the last bit as a
// batch's or a cross count's sum of the same records. The weights are summed from memory where
// they can be held, else from the engine's file of their codes a window of pages at a time, else
// from the .AUX a page's selected records at a time; a weight of -1.0 makes the count infinite,
// and weights the .AUX no longer holds count nothing, after message 2305.
#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#include "select/weights.h"

namespace nolk {

namespace {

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

}  // namespace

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

}  // namespace nolk
