// Batches of cell statistics (NOLKQueryStatBatch and its narrow form): for each query text, the
// number of records with a value, the least and greatest value and the sums of weights and of
// weights times values over the records it selects, added in record order block by block (see
// blockPlan) as a weighted count adds them. A NaN value leaves its record out; texts that select
// the same records share their statistics; the query slot is left empty.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fieldnumber.h"
#include "select/slots.h"
#include "select/weights.h"

namespace nolk {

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
