// Batches of counts (NOLKQueryCountBatch): many query texts counted, and weighted, in one call as
// each would be counted alone, to the last bit of the weighted sums. Each text is parsed once,
// texts that select the same records are counted once, a text of one plain code is counted from
// its code's records where the index lists them, and a dat larger than a window of pages is
// walked a window at a time with every condition evaluated inside it. Afterwards the query slot is
// empty: no window's part of a result may be taken for a whole one.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "select/select.h"
#include "select/slots.h"
#include "select/weights.h"

namespace nolk {

namespace {

// One batch's texts and where their counts go. Each text is parsed once, and texts whose
// programs select the same records (a table's cells often come to the same condition once their
// codes are compared) are counted once: same[i] names the first text of i's records, the one that
// is counted. Outside windows and a view selection, a text of one plain code of a field
// ("AGE=35", a table has one for each code) is read without the parse, to be counted from its
// code's records: its field and code in plainField[i] and plainCode[i], and no prepared query.
struct Batch {
  NolkDat* dat;
  int32_t n;
  const char* const* texts;
  int32_t* counts;
  double* weighted;
  bool byWeight;
  using Prepared = std::unique_ptr<PreparedQuery, void (*)(PreparedQuery*)>;
  std::vector<Prepared> prepared;
  std::vector<int32_t> same;
  std::vector<int16_t> plainField;
  std::vector<std::string> plainCode;

  // Reads every text, without the parse where `plainAllowed` and it can be.
  void prepare(bool plainAllowed);
  // Counts each text on its own (the dat in one piece).
  void countAlone(WeightFile& file);
  // Counts every text a window of `span` pages at a time; false (nothing counted) when the weights
  // of a window find no room.
  bool countInWindows(WeightFile& file, const WeightCache* kept, WeightCache* codes, int32_t pages,
                      int32_t records, int32_t span);
  // Gives each text that was not counted the counts of the first text of its records.
  void copySame();

  bool plain(int32_t i) const { return plainField[size_t(i)] >= 0; }
  bool counted(int32_t i) const { return same[size_t(i)] == i && (prepared[size_t(i)] || plain(i)); }
  // Counts text i alone, by running its query.
  void one(int32_t i) {
    // A text read without the parse is parsed after all when it has to run.
    if (plain(i) && !prepared[size_t(i)]) prepared[size_t(i)] = PrepareQuery(dat, texts[i]);
    if (!prepared[size_t(i)] || !RunPrepared(dat, *prepared[size_t(i)])) {
      counts[i] = -1;
      weighted[i] = 0;
      return;
    }
    counts[i] = dat->results[1].count;
    weighted[i] = countWeighted(dat, 1);
  }
};

void Batch::prepare(bool plainAllowed) {
  prepared.reserve(size_t(n));
  same.assign(size_t(n), 0);
  plainField.assign(size_t(n), -1);
  plainCode.assign(size_t(n), std::string());
  std::unordered_map<std::string, int32_t> byKey, byPlain;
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
}

void Batch::countAlone(WeightFile& file) {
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
}

bool Batch::countInWindows(WeightFile& file, const WeightCache* kept, WeightCache* codes, int32_t pages,
                           int32_t records, int32_t span) {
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
    return false;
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
  return true;
}

void Batch::copySame() {
  for (int32_t i = 0; i < n; ++i)
    if ((prepared[size_t(i)] || plain(i)) && same[size_t(i)] != i) {
      counts[i] = counts[same[size_t(i)]];
      weighted[i] = weighted[same[size_t(i)]];
    }
}

}  // namespace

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
  Batch batch{dat, n, texts, counts, weighted, byWeight, {}, {}, {}, {}};
  batch.prepare(!windows && !dat->cursors[0]);
  if (!windows) batch.countAlone(file);
  else if (!batch.countInWindows(file, kept, codes, pages, records, span)) return 0;
  batch.copySame();
  // No window's part of a result may be taken for a whole one afterwards.
  resetSlot(dat, 1);
  dropCursor(dat, 1);
  return 1;
}

}  // namespace nolk
