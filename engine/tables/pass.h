// The parts of the one pass (the cross counts) and what they share, for this room's files alone:
// what a count is asked (Source, Variable, Table), what it keeps with the dat (KeptNumbers,
// CrossScratch), where its threads add their blocks (Sink, Partial), and the pass that strings the
// parts together (Pass), whose members are defined by concern:
//   numbering.cpp  the selection and the numbering of a window's records in each variable, the
//                  numbers of width 1 spread from their planes, and the numberings kept with the dat;
//   adding.cpp     the adding of a page's records to every table's cells and statistics (the loops
//                  themselves in adding.h, inlined into it);
//   pass.cpp       the layout of the working areas, the windows, the blocks and their merging in
//                  block order, and the polls;
//   crew.cpp       the threads that run the pass's jobs (crew.h).
// A pass gives every cell, its sum of weights and its statistics the same records in the same
// order as the cell's own query, whatever the threads and windows: every cell the same to the bit.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "maps/maps.h"
#include "select/query.h"
#include "select/select.h"
#include "tables/crew.h"

namespace nolk {
namespace tables __attribute__((visibility("hidden"))) {

using Prepared = std::unique_ptr<PreparedQuery, void (*)(PreparedQuery*)>;

// The most that a window's working areas take.
constexpr int64_t kWindowRoom = int64_t(1) << 20;

// The most pages of a map a numbering thread reads at once, past the map cache.
constexpr int32_t kRunPages = 8;

// The most category combinations of variables whose categories share records that a table may
// cross (each a walk over a page's bits).
constexpr int64_t kMostCombinations = int64_t(1) << 14;

// Where one category's records (or the selection's) come from.
struct Source {
  enum class Kind : uint8_t { None, Record, List, Map, Evaluated };
  Kind kind = Kind::None;
  int32_t location = 0, count = 0;  // the record; a list's offset and length; a map's base
  int32_t taken = 0;                // a list's records taken by the windows before
  int64_t last = std::numeric_limits<int64_t>::min();  // the last record a list gave
  Prepared query{nullptr, nullptr};
  bool direct = false;  // a map read straight from the file, past the map cache
};

// The source of a text: a plain code's index entry where it can be had, else the parsed text.
// False when the language refuses the text (after its warning).
bool sourceOf(NolkDat* dat, const PlainExactReader& reader, const char* text, Source& s);
// Back to a source's first record, as a new pass walks it.
void rewind(Source& s);

struct KeptNumbers;

// The bytes a variable's working areas take for each page of a window (a category number of at
// most a byte kept as bit planes, a wider one as such), and those a page's bits take.
inline int32_t planesOf(int64_t categories) { return std::max(1, int(std::bit_width(uint64_t(std::max<int64_t>(categories - 1, 0))))); }
inline int widthOf(int64_t categories) { return categories <= 0x100 ? 1 : categories <= 0x10000 ? 2 : 4; }
inline int64_t plainPageBytes(int64_t categories, int32_t perPage) {
  const int64_t words = perPage / 8;
  return widthOf(categories) == 1 ? words * (1 + planesOf(categories)) : words + int64_t(perPage) * widthOf(categories);
}

struct Variable {
  std::vector<Source> categories;
  bool used = false;    // some table crosses it
  bool shared = false;  // its categories share records
  int width = 1;        // bytes of a category number
  int planes = 1;       // width 1: bits of a category number
  // In the window: the selected records that a category holds (bits) and the number of that
  // category: of width 1 as bit planes (plane j holds bit j of each record's number), the page being
  // counted spread to a byte a record in `page`; wider, two or four bytes a record. Shared: each
  // category's selected records (bits), one category after the other.
  uint32_t* assigned = nullptr;
  uint32_t* plane = nullptr;
  size_t stride = 0;  // words from one plane to the next
  uint8_t* numbers = nullptr;
  uint32_t* bits = nullptr;
  // Numbered for every record of the dat and kept with it (KeptNumbers): taken as it is, or
  // `filling` it in this pass (every record numbered, selected or not).
  KeptNumbers* kept = nullptr;
  bool filling = false;
  // Some unweighted table counts this variable alone: the selected records of each category are
  // counted as they are numbered, and that table takes these counts.
  bool tally = false;
  std::vector<int32_t> tallies;
};

struct Table {
  NolkCrossTable* out = nullptr;
  int64_t cells = 1;
  std::vector<int32_t> plain, shared;  // its variables
  std::vector<int64_t> plainStride, sharedStride;
  std::vector<uint8_t> infinite;  // cells with a weight of -1.0
  bool tallied = false;           // its counts are its one variable's tallies
};

// The categories of a variable of at most 256 categories numbered for every record of the dat, as
// a pass numbers them for its window, kept for the next count that crosses the same categories
// (a table built again, another table of the same field or recode): its records are then neither
// walked nor numbered again, and a few bits a record are read in place of its categories' maps.
// Only for a set opened for reading, whose records do not change while it is open: a category an
// index entry holds (a record, list or map) is known by where those records lie, whatever text
// named it; one the language evaluates (a recode's condition) by its program, unless it draws
// records at random.
struct KeptNumbers {
  std::string key;        // each category's place, or its condition's key (keyOf)
  int planes = 0;
  int64_t bytes = 0;      // what `words` takes, as the set's memory budget counts it
  bool shared = false;    // its categories share records: nothing kept but that
  bool complete = false;  // numbered to the last record
  Area<uint32_t> words;   // the records with a category, then each plane, a word per 32 records
  uint64_t used = 0;      // the count that took it last
};

// The records a selection takes (a bit a record, for every record of the dat), kept for the next
// count within the same selection (a table built again, another table), which then neither walks
// its list nor evaluates its condition again; known as a category is (keyOf).
struct KeptSelection {
  std::string key;
  int64_t bytes = 0;      // what `words` takes, as the set's memory budget counts it
  bool complete = false;  // walked to the last record
  Area<uint32_t> words;
  uint64_t used = 0;
};

// What a source is known by for what is kept of it: the place of its records or its condition's
// program; "" for one that may select other records another time (drawn at random).
std::string keyOf(const Source& s);

// A block's cells are added to the totals, and emptied for the next block, a stretch of
// kTouchedCells at a time, only the stretches its records may have touched: a table of a field of
// 400,000 codes has tens of megabytes of cells, of which a block of a few hundred thousand records
// (of households in a row, say) touches a part. A table of more than kMarkedCells marks the
// stretches as it adds each record; one of fewer has all its stretches marked beforehand (walking
// its few cells costs less than marking every record).
constexpr int kTouchedShift = 6;
constexpr int64_t kTouchedCells = int64_t(1) << kTouchedShift;
constexpr int64_t kMarkedCells = int64_t(1) << 14;

// Where a thread adds the records of one block (see BlockSum): each table's cells, the totals
// themselves for the dat's first block (whose sums start from zero as the totals do).
struct Sink {
  int32_t* counts = nullptr;
  double* weighted = nullptr;
  uint8_t* infinite = nullptr;
  NolkCrossStat* stats = nullptr;
  // A block's cells (not the totals'): the stretches touched, a bit each, and the place of the
  // table's first cell among the block's.
  uint64_t* touched = nullptr;
  int64_t at = 0;
};

// The cells of every table over one block's records, added to the totals in block order. Every
// cell outside the stretches marked in `touched` is empty (a count and sums of 0, no least or
// greatest), also in a block given back half counted or half added.
struct Partial {
  std::vector<int32_t> counts;
  std::vector<double> weighted;
  std::vector<uint8_t> infinite;
  std::vector<NolkCrossStat> stats;
  std::vector<uint64_t> touched;  // bit s: cells [s, s + 1) * kTouchedCells
  std::vector<Sink> sinks;  // by table
  int64_t block = -1;
};

// Marks cell c of a block (counted from the block's first) as touched.
inline void touch(uint64_t* touched, int64_t c) {
  const int64_t s = c >> kTouchedShift;
  touched[s >> 6] |= uint64_t(1) << (s & 63);
}

}  // namespace tables

// The working memory of a dat's cross counts, kept from one count to the next while the dat is open:
// taking it from the system for every table would cost its page faults each time.
struct __attribute__((visibility("hidden"))) CrossScratch {
  tables::Area<uint32_t> words;
  tables::Area<uint8_t> bytes;
  std::vector<std::unique_ptr<tables::KeptNumbers>> kept;
  std::vector<std::unique_ptr<tables::KeptSelection>> selections;
  std::vector<std::unique_ptr<tables::Worker>> workers;
  std::vector<std::unique_ptr<tables::Partial>> partials;  // blocks' cells, for the next blocks to reuse
  std::unique_ptr<tables::Crew> crew;
  uint64_t counts = 0;
  std::shared_ptr<MemoryBudget> budget;  // the set's, which counts what `kept` takes

  CrossScratch() = default;
  CrossScratch(const CrossScratch&) = delete;
  CrossScratch& operator=(const CrossScratch&) = delete;
  ~CrossScratch() {
    while (!kept.empty()) drop(kept.begin());
    while (!selections.empty()) drop(selections.begin());
    tables::parkCrew(std::move(crew));
  }
  void drop(std::vector<std::unique_ptr<tables::KeptSelection>>::iterator k) {
    if (budget) budget->numbered -= (*k)->bytes;
    selections.erase(k);
  }
  void drop(std::vector<std::unique_ptr<tables::KeptNumbers>>::iterator k) {
    forget(**k);
    kept.erase(k);
  }
  // The numbering's memory given back (its categories found to share records).
  void forget(tables::KeptNumbers& k) {
    if (budget) budget->numbered -= k.bytes;
    k.bytes = 0;
    k.words = {};
  }
};

namespace tables __attribute__((visibility("hidden"))) {

// The dat's working memory for cross counts, made at its first count.
CrossScratch& scratchOf(NolkDat* dat);

// The kept numberings the variables of at most 256 categories take (numbering.cpp).
void keepNumbers(NolkDat* dat, std::vector<Variable>& variables);
// The kept records of the selection: complete, to be read in place of walking it; or to be filled
// by this count (`filling`); null where none is kept.
KeptSelection* keepSelection(NolkDat* dat, const Source& selection, bool& filling);

// One pass over a dat's records that counts every table: run() lays out the working areas, then
// selects, numbers and counts the dat a window of pages at a time, the windows in order.
class Pass {
 public:
  Pass(NolkDat* dat, Source& selection, std::vector<Variable>& variables, std::vector<Table>& tables,
       NolkCrossValues values, bool valuesTogether, NolkCrossPoll poll, void* context);
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  ~Pass();

  // -1 when counted; otherwise the variable found to share records (the pass is then to be run
  // again with it shared), or -2 when the count cannot be had or was stopped.
  int run();

  bool selectionGiven_ = false;
  // The selection's records kept with the dat: read in place of it, or filled as it is walked.
  KeptSelection* keptSelection_ = nullptr;
  bool fillingSelection_ = false;

 private:
  // A stretch of a window's pages (from 0) of one block and where they are counted.
  struct Item {
    int32_t from, to;
    const Sink* sinks;
  };

  // pass.cpp: the working areas, the windows, the blocks and the polls.
  void placeMaps();
  bool clearTotals();
  void finishTotals();
  bool layOut();
  bool sizeWindow();
  bool reserveAreas(int32_t areaPages, size_t words);
  void placeAreas(int32_t areaPages, size_t words);
  int window();
  bool allSplit() const;
  bool readsAll() const;
  int numberAndCount();
  int64_t partialBytes() const;
  bool pages();
  bool planItems();
  bool countItem(Worker& wk, const Item& item, const Sink* sinks);
  bool runItems(const std::function<bool(int, int32_t)>& job);
  bool mergeCounted();
  Partial* partialOf(int64_t b);
  bool counted(int64_t b, std::unique_ptr<Partial> p);
  std::unique_ptr<Partial> takePartial(int64_t b);
  template <class T>
  bool fill(std::vector<T>& cells, size_t n, const T& value);
  bool emptyTouched(Partial& p);
  void giveBack(std::unique_ptr<Partial> p);
  bool merge(Partial& p);
  bool poll(bool at = false);
  bool heard();

  // numbering.cpp: the selected records of a window and their numbers in each variable.
  template <class Bits>
  bool walkMap(NolkMapFile* map, int32_t base, bool ahead, Bits&& bits);
  template <class Bits, class Record>
  bool walk(Source& s, Bits&& bits, Record&& record);
  template <class Bits>
  bool readStretch(Worker& wk, const Source& s, int32_t a, int32_t b, Bits&& bits);
  bool select();
  bool selectStretch(Worker& wk, int32_t a, int32_t b);
  void placeKept(Variable& v);
  uint32_t takeCategory(Variable& v, size_t k, const uint32_t* bits, const uint32_t* sel, size_t base, size_t at,
                        uint32_t* taken, int32_t* tally);
  bool numberStretch(Worker& wk, int32_t a, int32_t b);
  int number(Variable& v, size_t m);
  const uint8_t* pageNumbers(Worker& wk, size_t m, int32_t i);

  // adding.cpp: a page's records added to every table's cells and statistics.
  bool loadWeights(Worker& wk, int32_t i, int32_t n);
  bool validOf(const Worker& wk, const Table& t, int32_t i, uint32_t* valid) const;
  bool page(Worker& wk, int32_t i);
  bool readValues(Worker& wk, const Table& t, int32_t i, int32_t n);
  void nameCells(const Worker& wk, const Table& t, const uint8_t* const* numbers, const int* widths,
                 const uint32_t* valid) const;
  bool addFast(Worker& wk, Table& t, const Sink& sink, const std::vector<const uint8_t*>& numbers,
               const std::vector<int>& widths, const uint32_t* valid, bool minusOne);
  void addCombinations(Worker& wk, Table& t, const Sink& sink, const uint8_t* const* numbers, const int* widths,
                       const uint32_t* valid, size_t base);
  template <class T>
  void addStatsFast(Worker& wk, Table& t, const Sink& sink, const uint8_t* const* numbers, const uint32_t* bits);
  template <class T, bool Counted, bool Extremes, bool Held = false, bool Sure = false>
  void addStatsFast(Worker& wk, Table& t, const Sink& sink, const uint8_t* const* numbers, const uint32_t* bits,
                    const double* x = nullptr, int32_t held = 0);
  const uint16_t* cellsOfPage(Worker& wk, const Table& t, const uint8_t* const* numbers);
  const double* heldValues(Worker& wk, const Table& t) const;
  const uint32_t* countedBits(Worker& wk, const Table& t, const uint32_t* bits);
  void add(Worker& wk, Table& t, const Sink& sink, const uint8_t* const* numbers, const int* widths,
           const uint32_t* bits, int64_t offset);
  void markTouched(const Table& t, const Sink& sink, const uint8_t* const* numbers, const int* widths,
                   const uint32_t* bits, int64_t offset) const;
  // Whether the adding marks the cells it touches in `sink` (a block's of a table of many cells).
  static bool marks(const Table& t, const Sink& sink) { return sink.touched && t.cells > kMarkedCells; }

  // The block (from 0) of page p (from 1).
  int64_t blockOf(int32_t p) const { return blocks_.blockOf(p); }

  // Words of bits of every record of the dat.
  size_t allWords() const { return size_t(pages_) * size_t(wordsPerPage_); }

  // Where page i of the window lies (in words) in the worker's part of the working areas, and in a
  // variable's numbers: a kept numbering holds the whole window.
  size_t areaAt(const Worker& wk, int32_t i) const { return size_t(i - wk.areaShift) * size_t(wordsPerPage_); }
  size_t numbersAt(const Variable& v, const Worker& wk, int32_t i) const {
    return v.kept ? size_t(i) * size_t(wordsPerPage_) : areaAt(wk, i);
  }

  int32_t windowRecords() const {
    return int32_t(std::min<int64_t>(int64_t(last_) * perPage_, records_) - int64_t(first_ - 1) * perPage_);
  }

  // Whether the numbering threads read a source, each its stretch of the window's pages: a map
  // read past the cache (a stretch a read). Every other source is walked by the calling thread: a
  // list from where the last window left it, a condition through the language, a map through the
  // set's cache, none of which may be used by two threads at once.
  static bool split(const Source& s) { return s.kind == Source::Kind::Map && s.direct; }
  bool selectionSplit() const {
    return selection_.kind == Source::Kind::None || split(selection_) || (keptSelection_ && !fillingSelection_);
  }

  void setNumber(Variable& v, size_t at, uint32_t k) {
    if (v.width == 2) reinterpret_cast<uint16_t*>(v.numbers)[at] = uint16_t(k);
    else reinterpret_cast<uint32_t*>(v.numbers)[at] = k;
  }

  // Whether a pass numbers the variable in this window (a kept numbering being used is not).
  static bool numbered(const Variable& v) { return v.used && (!v.kept || v.filling); }

  // Whether the caller holds table t's numbers (else they are asked of `values`).
  static bool holdsNumbers(const Table& t) { return t.out->numbers || t.out->narrowNumbers; }
  int32_t heldCount(const Worker& wk, const Table& t) const {
    return int32_t(std::clamp<int64_t>(int64_t(t.out->numberCount) - wk.pageFirst, 0, perPage_));
  }

 private:
  NolkDat* dat_;
  CrossScratch& scratch_;
  Source& selection_;
  std::vector<Variable>& variables_;
  std::vector<Table>& tables_;
  NolkCrossValues values_;
  bool valuesTogether_;  // values_ may be asked by every thread at once
  NolkCrossPoll poll_;
  void* context_;
  int threads_ = 1, numberThreads_ = 1;  // threads that count, that number
  int32_t runPages_ = 1;                 // pages a numbering thread reads at once
  std::unique_ptr<std::atomic<bool>[]> clash_;  // by variable: its categories share a record
  std::vector<Sink> totals_;                    // by table: its cells
  std::vector<std::unique_ptr<Partial>> open_;  // blocks being counted, in block order
  // Streaming: the first block not yet added to the totals, and the blocks counted after it (in
  // block order), under `merging_`, which also guards the scratch's partials.
  int64_t nextMerge_ = 0;
  std::vector<std::unique_ptr<Partial>> waiting_;
  std::mutex merging_;
  std::vector<Item> items_;
  std::atomic<int32_t> done_{0};  // pages counted
  std::chrono::steady_clock::time_point polled_{};
  // The caller asked to stop (heard by every thread); the thread that made the pass, the one
  // that asks the caller.
  std::atomic<bool> stopped_{false};
  const std::thread::id caller_ = std::this_thread::get_id();
  std::mutex reading_;  // the caller's values and the .AUX's weights, one thread at a time
  bool v1_ = false, weighted_ = false, directMaps_ = false;
  bool streaming_ = false;  // each thread numbers and counts its blocks in room of its own
  const WeightCache* held_ = nullptr;
  int32_t perPage_ = 0, wordsPerPage_ = 0, pages_ = 0, records_ = 0;
  BlockPlan blocks_;  // how the dat's pages fall into blocks (see BlockSum)
  int32_t windowPages_ = 1, first_ = 1, last_ = 1;
  size_t windowWords_ = 0;
  uint32_t* selected_ = nullptr;
  uint32_t* inDat_ = nullptr;  // the window's records that the dat holds
};


}  // namespace tables
}  // namespace nolk
