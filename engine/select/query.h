// Inside the engine: the selection language that answers a record expression into one of a dat's
// two result slots (0 the view selection, 1 the query), the single field conditions that do the
// same without the language, and weighted counts. The steps that build each result are those of
// select.h; this module reads the text, checks it and runs it.
//
// Every error here is a warning followed by a 0 return: a user's expression can never end the
// process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "maps/maps.h"

namespace nolk {

// One code of a code list: kind 0 plain, 1 wildcard, 2 limited regular expression (always 0 for a
// field that is not a string), the separator that ended it ('|', '&' or 0 at the end), its text
// (lower case for a string field).
struct CodeItem {
  int kind = 0;
  char separator = 0;
  std::string text;
};

// The text a record holds for an amount written with a decimal point on a real field with
// `implied` decimals: the point moved that many places to the right ("5000.00" with two is
// "500000", "12.345" is "1234.5"). Any other text (no point, not a number) as it is.
std::string amountAsRecorded(const std::string& code, int implied);

// A warning whose text was made from string `id` of the engine (0: a text of its own), without
// the length limit of a formatted message.
void showWarning(int id, const std::string& text);

// Splits a code text at every '|' and '&' (quoted or not); empty pieces are skipped. For a string
// field (`stringField`) each item is classified and put in lower case, and a plain item longer than
// 15 characters becomes a wildcard on its first 13 characters.
std::vector<CodeItem> splitCodes(const std::string& text, bool stringField);

// splitCodes of a text holding no '|' nor '&', without the list: 1 and its one item, or 0 when the
// text is empty; -1 (nothing read) when it holds a separator.
int soleCode(const char* text, bool stringField, CodeItem& item);

// The checks of a code list against its field (field record in version-2 form): several codes
// only for "=" and "!=" (`equality`), wildcards and regular expressions only on string fields,
// regular expressions valid and only for "=" and "!=", no code wider than the field; a real
// field's codes are taken as written. `refuse` shows the refusals that name no field length; the
// others are shown alone. False after the message.
bool checkCodeItems(std::vector<CodeItem>& items, const uint8_t* field, bool equality,
                    const std::function<void(int)>& refuse);

// The records that a checked code list selects on a field (its index, and subscript as select.h
// takes them), in the current slot's map file: each item by its own step (a wildcard, a regular
// expression, else by operator `op` as FieldConditionSelect numbers them, "=" and "!=" taking
// the exact code), the items "and"-ed or "or"-ed in order by the separator before each, and an
// empty result when none is selected. 1, or 0 when a step failed (the items from it on then
// left out). "!=" is left to the caller, which complements the whole.
int SelectCodes(NolkDat* dat, int16_t field, int16_t subscript, const std::vector<CodeItem>& items, int op,
                MapResult& out);

// A comparison or range on a numeric field that the value index does not hold, answered from the
// field's numbers read in every record (selscan.cpp) into a new result of the current slot: the
// codes of "=" and "!=" (a list, any of which meets), or the first and second code of a range. The
// records that the index would give for the same codes on a key field, "<", "<=", "!=" and "!:"
// selecting what their opposite leaves. 1, or 0 after a warning.
enum class NumberStep { Equal, NotEqual, Below, AtMost, Above, AtLeast, Within, Outside };
int SelectByNumbers(NolkDat* dat, int16_t field, int16_t subscript, NumberStep step,
                    const std::vector<CodeItem>& codes, const std::vector<CodeItem>* codes2, MapResult& out);
// The records holding the field's missing code, from the index (`key`) or the field's numbers: 0
// when the field has none.
int SelectMissingCode(NolkDat* dat, int16_t field, int16_t subscript, bool key, MapResult& out);

// Of the records that the last selection into a result slot selected, how many hold the missing
// code of a numeric field that one of its comparisons or ranges (not "=") named.
struct MissingTaken {
  int16_t field = -1;
  int16_t subscript = 0;
  std::string code;     // the missing code as the field lists it, without blanks around it
  int32_t records = 0;  // at least 1
};
void NoteMissingTaken(NolkDat* dat, int slot, std::vector<MissingTaken> taken);
// Null when nothing was noted for the slot.
const std::vector<MissingTaken>* MissingTakenOf(NolkDat* dat, int slot);
// Frees what the selection language keeps with a dat (NolkDat::selectKept).
void freeSelectKept(SelectKept* kept);

// Evaluates `text` into result slot `slot` of the dat: combine 0 replaces the slot's result, 8
// intersects, 9 unites, 10 takes the symmetric difference; with `checkOnly` the text is parsed and
// checked only. 1 on success, 0 after the error's warning.
int EvaluateSelection(NolkDat* dat, int slot, const char* text, int combine, int checkOnly);

// A code of a record expression with the field it is compared with (its index).
struct ComparedCode {
  int16_t field;
  std::string text;
  int32_t at = -1, length = 0;  // where the code stands in the expression, -1 when not as one piece
};
// The codes of a record expression compared with fields, in the order its checks meet them, read
// without counting anything and without a message: false when the text does not read (its own
// check reports why).
bool ComparedCodes(NolkDat* dat, const char* text, std::vector<ComparedCode>& out);

// One condition on a key field without the language: operator 1 "=", 2 "<", 3 "<=", 4 ">=", 5 ">",
// 6 "!=" with a list of codes joined by '|' and '&'.
int FieldConditionSelect(NolkDat* dat, int slot, int field, int subscript, int op,
                         const char* codes, int combine);

// A query text parsed (and its conditions folded where they can be) once, to be run into the
// query slot as often as needed, as NOLKQueryOpen would run it. Null after the parse's message.
struct PreparedQuery;
std::unique_ptr<PreparedQuery, void (*)(PreparedQuery*)> PrepareQuery(NolkDat* dat, const char* text);
// Two prepared queries of one dat with the same key select the same records.
const std::string& PreparedKey(const PreparedQuery& q);
// Whether the query selects the same records every time it runs on a set opened for reading.
bool PreparedRepeatable(const PreparedQuery& q);
// 1, or 0 after a message.
int RunPrepared(NolkDat* dat, PreparedQuery& q);
// Whether the query is one "=" condition of one plain code: its field, subscript and code.
bool PreparedExact(const PreparedQuery& q, int16_t& field, int16_t& subscript, std::string& code);

// Reads a text that is one "=" condition of one plain code on a field named without a subscript
// ("AGE=35", as a table states each code of a field) as the parse would read it, without the
// parse: the field and code that PreparedExact would give for its prepared query. False for any
// other text, and for one the parse would refuse; those are left to PrepareQuery.
class PlainExactReader {
 public:
  explicit PlainExactReader(NolkDat* dat);
  bool read(const char* text, int16_t& field, std::string& code) const;

 private:
  NolkDat* dat_;
  std::vector<std::string> keywords_;
  mutable std::string lastName_;
  mutable int16_t lastField_ = -1;
};

// NOLKQueryCodesMeet.
int CodesMeet(NolkDat* dat, int16_t field, int16_t subscript, int32_t m, const char* const* texts,
              int32_t n, const char* const* codes, int8_t* met);

// Sums of weights, and of weights times values, are formed a block of pages of records at a time
// (blockPlan): each block's records added in record order from zero, the blocks' sums then added in
// block order. A count that splits the records over threads (a block to a thread) then adds the
// same numbers in the same order as one that walks them all alone, to the last bit; a dat of one
// block sums as one run.
constexpr int32_t kSumBlockPages = 8;
// The dat's last blocks are smaller, so that the threads that count the last of them end near
// together: the last kTaperBlocks blocks' pages are in blocks of half the pages.
constexpr int32_t kTaperBlocks = 8;

// How a dat's pages fall into blocks: the first `head` pages in blocks of `size`, the others in
// blocks of `tail` (which divides `size`, so that every multiple of `size` pages begins a block).
struct BlockPlan {
  int32_t size = kSumBlockPages, tail = kSumBlockPages;
  int32_t head = std::numeric_limits<int32_t>::max();
  // The block (from 0) of page p (from 1).
  int64_t blockOf(int32_t p) const { return p <= head ? (p - 1) / size : head / size + (p - head - 1) / tail; }
  // The last page of block b, were the dat to go on past its last page.
  int64_t lastPage(int64_t b) const {
    const int64_t before = head / size;
    return b < before ? (b + 1) * size : int64_t(head) + (b - before + 1) * tail;
  }
};

// The blocks a test has set so that a small set spans many blocks (sizes 0: none; before any
// count; the sums of a plan are its own): blocks of `size` pages, the last `taperBlocks` blocks'
// pages in blocks of `tail` where `tail` is given.
struct SetBlocks {
  std::atomic<int32_t> size{0}, tail{0}, taperBlocks{0};
};
inline SetBlocks& setBlocks() {
  static SetBlocks set;
  return set;
}
inline void setSumBlockPages(int32_t size, int32_t tail = 0, int32_t taperBlocks = kTaperBlocks) {
  setBlocks().tail = tail >= 1 && size >= 1 && size % tail == 0 ? tail : 0;
  setBlocks().taperBlocks = std::max(taperBlocks, 1);
  setBlocks().size = size >= 1 ? size : 0;
}

// The blocks of a dat of `pages` map pages. A dat of at most kSumBlockPages pages is one block, as
// it always was. A larger one has blocks of kSumBlockPages pages, or where it has fewer than
// kSumBlockPages such blocks, of fewer pages, so that it still has blocks for the threads (a dat of
// a million records, 31 pages, has blocks of 4 pages, tapered to 2); then its last kTaperBlocks
// blocks' pages are in blocks of half as many pages (of one page where that is not a whole number).
inline BlockPlan blockPlan(int32_t pages) {
  BlockPlan plan;
  int32_t taperBlocks = kTaperBlocks;
  if (const int32_t size = setBlocks().size.load(std::memory_order_relaxed); size > 0) {
    plan.size = plan.tail = size;
    const int32_t tail = setBlocks().tail.load(std::memory_order_relaxed);
    if (tail == 0) return plan;
    plan.tail = tail;
    taperBlocks = setBlocks().taperBlocks.load(std::memory_order_relaxed);
  } else {
    if (pages <= kSumBlockPages) return plan;
    plan.size = pages < kSumBlockPages * kSumBlockPages ? (pages + kSumBlockPages - 1) / kSumBlockPages : kSumBlockPages;
    plan.tail = plan.size % 2 == 0 ? plan.size / 2 : 1;
  }
  plan.head = int32_t(std::max<int64_t>(0, (int64_t(pages) - int64_t(taperBlocks) * plan.size) / plan.size) * plan.size);
  return plan;
}
inline BlockPlan blockPlan(const NolkDat* dat) { return blockPlan(mapPages(dat)); }

// A sum formed block by block: `part` takes the records of block `block`.
struct BlockSum {
  explicit BlockSum(const BlockPlan& blocks) : plan(blocks) {}
  BlockPlan plan;
  double total = 0, part = 0;
  int64_t block = 0;
  // Before the records of page p (from 1) are added to `part`.
  void page(int32_t p) {
    if (const int64_t b = plan.blockOf(p); b != block) {
      total += part;
      part = 0;
      block = b;
    }
  }
  double value() const { return total + part; }
};

// A cell's sum of weights and of weights times values: a weight of -1.0 makes both infinite, as
// it makes a weighted count infinite.
inline void addWeightAndProduct(double& weights, double& products, double w, double x) {
  if (w == -1.0 || weights == std::numeric_limits<double>::infinity()) {
    weights = products = std::numeric_limits<double>::infinity();
    return;
  }
  weights += w;
  products += w * x;
}
// A block's two sums added to those of the blocks before it.
inline void addBlockSums(double& weights, double& products, double partWeights, double partProducts) {
  if (partWeights == std::numeric_limits<double>::infinity() || weights == std::numeric_limits<double>::infinity()) {
    weights = products = std::numeric_limits<double>::infinity();
    return;
  }
  weights += partWeights;
  products += partProducts;
}

// Sums the dat's chosen weight over the records of `result` into result.weighted.
void WeightedCount(NolkDat* dat, MapResult& result);
// The chosen weights of the dat as a count has already read them into memory; null when it has
// not (nothing is read here).
const WeightCache* HeldWeights(NolkDat* dat);
// Whether a weight is chosen and the .AUX holds the chosen weights of every record.
bool ChosenWeightsHeld(NolkDat* dat);
// The chosen weights of records [first, first + count) (record indexes from 0) read from the .AUX;
// false when they cannot all be read.
bool ReadChosenWeights(NolkDat* dat, int64_t first, int32_t count, double* out);
// Frees a dat's cross counts' working memory (NolkDat::crossScratch).
void freeCrossScratch(CrossScratch* scratch);
// NOLKQueryCrossCount (crosscount.cpp).
int CrossCount(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
               int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, NolkCrossPoll poll, void* context,
               bool valuesTogether = false);

// A page's category numbers of at most a byte spread from their bit planes (plane j's word x at
// planes[j][x], `count` planes) to a byte a record, 32 records a word: the cross counts' loop, and
// the loop that takes a byte at a time, to which it is equal.
void spreadPlanes(const uint32_t* const* planes, int count, int32_t words, uint8_t* to);
void spreadPlanesPlain(const uint32_t* const* planes, int count, int32_t words, uint8_t* to);

// NOLKQueryCountBatch.
int CountBatch(NolkDat* dat, int32_t n, const char* const* texts, int32_t* counts, double* weighted);

// NOLKQueryStatBatch.
int StatBatch(NolkDat* dat, int32_t n, const char* const* texts, const double* values, int32_t count,
              NolkCellStats* stats);
// NOLKQueryStatBatchNarrow.
int StatBatchNarrow(NolkDat* dat, int32_t n, const char* const* texts, const int32_t* values, int32_t decimals,
                    int32_t count, NolkCellStats* stats);

// The slot's result map file, made anew when the set has record maps and the slot lost its own
// (a closed query); null when the set has none.
NolkMapFile* slotMap(NolkDat* dat, int slot);

// Frees the slot's cursor.
void dropCursor(NolkDat* dat, int slot);

// The recodes of a dat (recode.cpp), deleted when the dat closes.
void deleteRecodes(NolkDat* dat);

}  // namespace nolk
