// The pass that strings the parts of a cross count together: it lays out the working areas within
// the set's memory budget, walks the dat a window of pages at a time, has the crew number each
// window (numbering.cpp) and add its pages (adding.cpp), each block's pages in order by one
// thread, and adds the blocks' cells to the totals in block order, so that every cell takes its
// records in ascending order whatever the threads: the same to the bit on any number of them. It
// asks the caller every 20 ms or so whether to go on, and gives its blocks' memory back to the
// dat's working memory for the next pass, counted or not.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "tables/pass.h"
#include "threads.h"

namespace nolk::tables {

// The cells a stretch of the pass's long loops takes before it asks whether to go on: a table of
// a field of many codes has tens of megabytes of cells a block.
constexpr size_t kCellsAStretch = size_t(1) << 15;

CrossScratch& scratchOf(NolkDat* dat) {
  if (!dat->crossScratch) dat->crossScratch = new CrossScratch;
  return *dat->crossScratch;
}

Crew* datCrew(NolkDat* dat, int size) {
  if (size <= 1) return nullptr;
  std::unique_ptr<Crew>& crew = scratchOf(dat).crew;
  startCrew(crew, size);
  return crew.get();
}

Pass::Pass(NolkDat* dat, Source& selection, std::vector<Variable>& variables, std::vector<Table>& tables,
           NolkCrossValues values, bool valuesTogether, NolkCrossPoll poll, void* context)
    : dat_(dat), scratch_(scratchOf(dat)), selection_(selection), variables_(variables), tables_(tables),
      values_(values), valuesTogether_(valuesTogether), poll_(poll), context_(context),
      clash_(new std::atomic<bool>[variables.size()]) {
  v1_ = isV1(dat->set);
  perPage_ = pageRecords(v1_);
  wordsPerPage_ = perPage_ / 32;
  pages_ = mapPages(dat);
  blocks_ = blockPlan(pages_);
  records_ = mapRecords(dat);
  weighted_ = dat->weightField >= 0;
  held_ = weighted_ ? HeldWeights(dat) : nullptr;
  placeMaps();
}

void Pass::placeMaps() {
  // The record maps are read through the set's map cache when their pages all take at most three
  // quarters of what the cache may hold, so that they stay there for the next table; otherwise
  // every one straight from the file, a stretch a read, past a cache they would only churn
  // through (the maps of a table of a dat of millions of records), by the threads side by side.
  // Maps numbered to be kept are not read again: they are read past the cache, and so then are
  // all the others, which the threads read beside them (one thread walks the cache).
  NolkMapFile* maps = dat_->set->ext->maps;
  const bool readable = maps && !maps->v1 && !maps->compressed && !maps->writable && maps->file && maps->file->fd >= 0;
  const int64_t room = dat_->set->ext->budget->mapLimit() / 4 * 3, mapBytes = int64_t(pages_) * kPageBytes2;
  auto isMap = [](const Source& c) { return c.kind == Source::Kind::Map; };
  int64_t wanted = isMap(selection_) ? mapBytes : 0;
  bool kept = false;
  for (const Variable& v : variables_) {
    if (!v.used || (v.kept && !v.filling)) continue;
    const int64_t n = std::count_if(v.categories.begin(), v.categories.end(), isMap);
    if (v.filling) kept = kept || n > 0;
    else wanted += mapBytes * n;
  }
  const bool past = readable && (wanted > room || kept);
  auto place = [&](Source& c) {
    if (!isMap(c)) return;
    c.direct = past;
    directMaps_ = directMaps_ || past;
  };
  place(selection_);
  for (Variable& v : variables_) {
    if (!v.used || (v.kept && !v.filling)) continue;
    for (Source& c : v.categories) place(c);
  }
}

Pass::~Pass() {
  // Blocks a pass given up left open: their room for the next pass.
  for (std::unique_ptr<Partial>& p : open_) scratch_.partials.push_back(std::move(p));
  for (std::unique_ptr<Partial>& p : waiting_) scratch_.partials.push_back(std::move(p));
}

int Pass::run() {
  if (!clearTotals()) return -2;
  // A pass run again starts every list it walks, the selection's too, from its first record.
  rewind(selection_);
  for (Variable& v : variables_) {
    for (Source& s : v.categories) rewind(s);
    v.tally = false;
  }
  for (Table& t : tables_) {
    t.tallied = !weighted_ && t.plain.size() == 1 && t.shared.empty() && t.out->column < 0 &&
                !variables_[size_t(t.plain[0])].kept && !t.out->cellOfRecord;
    if (t.tallied) variables_[size_t(t.plain[0])].tally = true;
  }
  for (Variable& v : variables_) v.tallies.assign(v.tally ? v.categories.size() : 0, 0);
  if (!layOut()) return -2;
  totals_.clear();
  for (Table& t : tables_)
    totals_.push_back(Sink{t.out->counts, t.out->weighted, t.infinite.data(), t.out->column >= 0 ? t.out->stats : nullptr});
  for (int32_t first = 1; first <= pages_; first += windowPages_) {
    first_ = first;
    last_ = std::min(pages_, first + windowPages_ - 1);
    if (const int got = window(); got != -1) return got;
  }
  poll(true);  // every record counted
  finishTotals();
  return -1;
}

// Every table's cells emptied, their statistics with no least or greatest yet, a stretch of cells
// at a time; false when the caller stopped the count.
bool Pass::clearTotals() {
  const NolkCrossStat none{0, 0, 0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (Table& t : tables_) {
    t.infinite.assign(size_t(t.cells), 0);
    for (int64_t c0 = 0; c0 < t.cells; c0 += int64_t(kCellsAStretch)) {
      if (!poll()) return false;
      const int64_t n = std::min(t.cells - c0, int64_t(kCellsAStretch));
      if (t.out->counts) std::fill_n(t.out->counts + c0, n, 0);
      if (t.out->weighted) std::fill_n(t.out->weighted + c0, n, 0.0);
      if (t.out->column >= 0) std::fill_n(t.out->stats + c0, n, none);
    }
  }
  return true;
}

// The cells of every table once every record is counted: a tallied table's counts, an unweighted
// table's sums, the infinite sums, and the least and greatest of a cell with no value (or not
// asked for) given as 0.
void Pass::finishTotals() {
  for (Table& t : tables_) {
    if (t.tallied) std::copy_n(variables_[size_t(t.plain[0])].tallies.data(), t.cells, t.out->counts);
    for (int64_t c = 0; c < t.cells; ++c) {
      if (!t.out->counts) {
      } else if (!weighted_) {
        t.out->weighted[c] = t.out->counts[c];
      } else if (t.infinite[size_t(c)]) {
        t.out->weighted[c] = std::numeric_limits<double>::infinity();
      }
      if (t.out->column >= 0 && (t.out->stats[c].used == 0 || t.out->noExtremes))
        t.out->stats[c].least = t.out->stats[c].greatest = 0;
    }
  }
}

// The window's size and its areas in the scratch memory; false when memory is short.
bool Pass::layOut() {
  if (!sizeWindow()) return false;
  // Streaming, worker w's room is pages [w, w + 1) * blocks_.size of the areas.
  const int32_t areaPages = streaming_ ? threads_ * blocks_.size : windowPages_;
  const size_t words = size_t(areaPages) * size_t(wordsPerPage_);
  if (!reserveAreas(areaPages, words)) return false;
  placeAreas(areaPages, words);
  return true;
}

// The threads that count and number, whether they stream, the pages a numbering thread reads at
// once and the window's pages; false when the budget has no room for a page of the window.
bool Pass::sizeWindow() {
  // A block of pages to a thread at a time: no more threads than blocks.
  const int cores = fundo2::passThreads();
  const int64_t blocks = blockOf(std::max(pages_, 1)) + 1;
  threads_ = int(std::clamp<int64_t>(cores, 1, blocks + 1));
  // Numbering takes stretches of a few pages, so every core numbers even a dat of few blocks.
  numberThreads_ = int(std::clamp<int64_t>(cores, 1, std::max(pages_, 1)));
  const int64_t wordBytes = int64_t(wordsPerPage_) * 4;
  int64_t perPage = wordBytes, spreadBytes = 0;
  // A numbering thread's room for a stretch of a map read past the cache: a few pages, or one
  // where the budget holds no more.
  runPages_ = kRunPages;
  auto runBytes = [&] { return directMaps_ ? int64_t(runPages_) * kPageBytes2 : 0; };
  for (const Variable& v : variables_) {
    if (!v.used) continue;
    if (v.shared) perPage += int64_t(v.categories.size()) * wordBytes;
    else if (!v.kept) perPage += plainPageBytes(int64_t(v.categories.size()), perPage_);
    if (!v.shared && v.width == 1) spreadBytes += perPage_;
  }
  // A window's working areas (its numbers, bits and the selection's bits) take at most 1 MB (a
  // larger window walks no faster, its areas falling out of the processor's caches) or a
  // sixteenth of the set's memory budget; a budget too small for a page of them is left to counts
  // one by one.
  // Threads counting a window's pages together take a larger one (each its blocks' pages), and
  // each its page's numbers spread to bytes: fewer threads where the budget has no room for them.
  const int64_t budget = dat_->set->ext->budget->limit;
  auto roomFor = [&](int threads, int numbering) {
    return std::min<int64_t>(budget / 16, kWindowRoom * std::max(threads, numbering)) - spreadBytes * threads -
           runBytes() * numbering;
  };
  // Where the threads read every source and the dat has a block for each of them, each numbers
  // and counts a block at a time in room of its own for one block's pages, and the window is the
  // whole dat (or as many blocks as their cells may take): no thread waits for the others before
  // the end. Otherwise the window's areas hold all its pages, numbered by every thread first.
  streaming_ = readsAll() && blocks >= numberThreads_ &&
               perPage * blocks_.size * numberThreads_ <= roomFor(numberThreads_, numberThreads_);
  if (streaming_) threads_ = numberThreads_;
  while (!streaming_ && (threads_ > 1 || numberThreads_ > 1) && perPage > roomFor(threads_, numberThreads_)) {
    threads_ = std::max(1, threads_ / 2);
    numberThreads_ = std::max(1, numberThreads_ / 2);
  }
  if (perPage > roomFor(threads_, numberThreads_)) runPages_ = 1;
  const int64_t room = roomFor(threads_, numberThreads_);
  if (perPage > room) return false;
  windowPages_ = streaming_ ? pages_ : int32_t(std::clamp<int64_t>(room / perPage, 1, pages_));
  // Windows of whole blocks where a window holds one, and no more blocks' cells at a time than
  // a quarter of the budget holds (a table of many cells).
  if (windowPages_ >= blocks_.size && windowPages_ < pages_) {
    const int64_t most = std::max<int64_t>(1, budget / 4 / std::max<int64_t>(1, partialBytes()));
    windowPages_ = int32_t(std::min<int64_t>(windowPages_ / blocks_.size, most) * blocks_.size);
  } else if (streaming_) {
    const int64_t most = std::max<int64_t>(1, budget / 4 / std::max<int64_t>(1, partialBytes()));
    windowPages_ = int32_t(std::min<int64_t>(pages_, most * blocks_.size));
  }
  return true;
}

// Room for the window's areas (and for the numberings this pass fills), for each worker's page,
// and the crew; false when memory is short.
bool Pass::reserveAreas(int32_t areaPages, size_t words) {
  size_t wordsNeeded = 2 * words, bytesNeeded = 0;
  for (Variable& v : variables_) {
    if (!v.used) continue;
    if (v.shared) wordsNeeded += words * v.categories.size();
    else if (v.kept) {
    } else if (v.width == 1) wordsNeeded += words * size_t(1 + v.planes);
    else wordsNeeded += words, bytesNeeded += size_t(areaPages) * size_t(perPage_) * size_t(v.width);
    if (v.filling && !v.kept->words.reserve(size_t(1 + v.planes) * allWords(), true)) return false;
  }
  if (fillingSelection_ && !keptSelection_->words.reserve(allWords(), true)) return false;
  CrossScratch& s = scratch_;
  const size_t page = size_t(wordsPerPage_);
  if (!s.words.reserve(wordsNeeded) || !s.bytes.reserve(std::max<size_t>(bytesNeeded, 1))) return false;
  const bool stats = std::any_of(tables_.begin(), tables_.end(), [](const Table& t) { return t.out->column >= 0; });
  const bool narrow = std::any_of(tables_.begin(), tables_.end(),
                                  [](const Table& t) { return t.out->column >= 0 && t.out->narrowNumbers; });
  const int crew = std::max(threads_, numberThreads_);
  while (s.workers.size() < size_t(crew)) s.workers.push_back(std::make_unique<Worker>());
  for (int w = 0; w < crew; ++w) {
    Worker& wk = *s.workers[size_t(w)];
    wk.areaShift = 0;
    auto spare = [&] { return s.crew ? s.crew->takeSpare(w) : Area<uint8_t>{}; };
    if ((w < threads_ && !wk.reserve(perPage_, variables_.size(), weighted_, stats, narrow, spare)) ||
        (w < numberThreads_ && (!wk.taken.reserve(page) || (directMaps_ && !wk.run.reserve(size_t(runPages_) * (kPageBytes2 / 4))))))
      return false;
  }
  startCrew(s.crew, crew);
  windowWords_ = words;
  return true;
}

// The window's areas laid out in the scratch memory: the selection's bits, the dat's records, and
// each variable's numbers or bits.
void Pass::placeAreas(int32_t areaPages, size_t words) {
  CrossScratch& s = scratch_;
  uint32_t* w = s.words.data();
  uint8_t* b = s.bytes.data();
  selected_ = w;
  w += words;
  inDat_ = w;
  w += words;
  for (Variable& v : variables_) {
    if (!v.used) continue;
    if (v.shared) {
      v.bits = w;
      w += words * v.categories.size();
    } else if (v.kept) {
      v.stride = allWords();
    } else if (v.width == 1) {
      v.assigned = w;
      v.plane = w + words;
      v.stride = words;
      w += words * size_t(1 + v.planes);
    } else {
      v.assigned = w;
      w += words;
      v.numbers = b;
      b += size_t(areaPages) * size_t(perPage_) * size_t(v.width);
    }
  }
}

// One window: -1 when counted, else as run(). The threads select and number the window's
// stretches from the maps read past the cache, the calling thread the rest after them (a
// selection it walks before them).
int Pass::window() {
  for (Variable& v : variables_)
    if (v.used && v.kept) placeKept(v);
  if (!selectionSplit() && !select()) return -2;
  for (size_t m = 0; m < variables_.size(); ++m) clash_[m].store(false, std::memory_order_relaxed);
  if (allSplit()) return numberAndCount();
  const int32_t count = last_ - first_ + 1;
  const int32_t stretch = std::clamp<int32_t>((count + 2 * numberThreads_ - 1) / (2 * numberThreads_), 1, runPages_);
  const int32_t stretches = (count + stretch - 1) / stretch;
  auto job = [&](int w, int32_t k) {
    Worker& wk = *scratch_.workers[size_t(w)];
    const int32_t a = k * stretch, b = std::min(count - 1, a + stretch - 1);
    return selectStretch(wk, a, b) && numberStretch(wk, a, b);
  };
  if (numberThreads_ > 1 && stretches > 1) {
    if (!scratch_.crew->run(stretches, job, [this] { return poll(); }, numberThreads_)) return -2;
  } else {
    for (int32_t k = 0; k < stretches; ++k)
      if (!job(0, k) || !poll()) return -2;
  }
  for (size_t m = 0; m < variables_.size(); ++m) {
    if (!numbered(variables_[m])) continue;
    const int got = number(variables_[m], m);
    if (got == 0 || !poll()) return -2;
    if (got < 0) return int(m);
  }
  return pages() ? -1 : -2;
}

// Whether the threads read every source of the window (the selection and every category that
// is numbered in it), so that each block can be numbered and counted by one thread in one go,
// while its numbers are still in the processor's caches, and no thread waits for the others in
// between.
// Only where the window has a block for every numbering thread (always so where the threads
// stream, see layOut): fewer blocks would leave threads idle that numbering stretches would keep
// busy.
bool Pass::allSplit() const {
  return streaming_ || (blockOf(last_) - blockOf(first_) + 1 >= numberThreads_ && readsAll());
}

// Whether the threads read the selection and every category numbered.
bool Pass::readsAll() const {
  if (!selectionSplit()) return false;
  for (const Variable& v : variables_)
    if (numbered(v))
      for (const Source& c : v.categories)
        if (c.kind != Source::Kind::None && !split(c)) return false;
  return true;
}

// The window's blocks each selected, numbered and counted by one thread: -1 when counted, else
// as run(). A variable found to share records stops the counting (the pass is run again).
int Pass::numberAndCount() {
  if (!planItems()) return -2;
  auto job = [&](int w, int32_t k) {
    Worker& wk = *scratch_.workers[size_t(w)];
    const Item& item = items_[size_t(k)];
    // Each worker's own room for a block, where the areas hold no more.
    if (streaming_) wk.areaShift = item.from - w * blocks_.size;
    if (!selectStretch(wk, item.from, item.to) || !numberStretch(wk, item.from, item.to)) return false;
    for (size_t m = 0; m < variables_.size(); ++m)
      if (clash_[m].load(std::memory_order_relaxed)) return true;
    if (!streaming_) return countItem(wk, item, item.sinks);
    // Streaming, a block after the first is counted into cells taken for it now, and added to
    // the totals once it and every block before it are counted.
    if (item.sinks) {
      return countItem(wk, item, item.sinks) && counted(0, nullptr);
    }
    std::unique_ptr<Partial> p = takePartial(blockOf(first_ + item.from));
    if (!p) return false;
    if (!countItem(wk, item, p->sinks.data())) {
      giveBack(std::move(p));
      return false;
    }
    const int64_t block = p->block;
    return counted(block, std::move(p));
  };
  if (!runItems(job)) return -2;
  for (size_t m = 0; m < variables_.size(); ++m)
    if (numbered(variables_[m]) && clash_[m].load(std::memory_order_relaxed)) return int(m);
  return mergeCounted() ? -1 : -2;
}

// The bytes of a block's cells of every table.
int64_t Pass::partialBytes() const {
  int64_t bytes = 0;
  for (const Table& t : tables_)
    bytes += t.cells * int64_t((t.out->counts ? sizeof(int32_t) + sizeof(double) + 1 : 1) +
                               (t.out->column >= 0 ? sizeof(NolkCrossStat) : 0));
  return bytes;
}

// Counts the window's pages into every table, each block's pages in order by one thread: the
// dat's first block straight into the totals, any other into cells of its own, added to the
// totals in block order once the block is counted. False when a page could not be counted or
// the caller stopped the count.
bool Pass::pages() {
  if (!planItems()) return false;
  auto job = [&](int w, int32_t k) {
    const Item& item = items_[size_t(k)];
    return countItem(*scratch_.workers[size_t(w)], item, item.sinks);
  };
  return runItems(job) && mergeCounted();
}

// The window's pages as items of one block each, with where each is counted; false when the
// caller stopped the count. A table of many cells takes a while to empty its blocks' cells (tens
// of megabytes each for a field of 400,000 codes), so the caller is asked between blocks.
bool Pass::planItems() {
  items_.clear();
  for (int32_t p = first_; p <= last_;) {
    if (!poll()) return false;
    const int64_t b = blockOf(p);
    const int32_t end = int32_t(std::min<int64_t>(last_, blocks_.lastPage(b)));
    // Streaming, each block's cells are taken when it is counted (see numberAndCount).
    const Sink* sinks = totals_.data();
    if (b != 0 && streaming_) sinks = nullptr;
    else if (b != 0) {
      Partial* p = partialOf(b);
      if (!p) return false;
      sinks = p->sinks.data();
    }
    items_.push_back(Item{p - first_, end - first_, sinks});
    p = end + 1;
  }
  return true;
}

// Counts an item's pages in order into `sinks`; false when a page could not be counted.
bool Pass::countItem(Worker& wk, const Item& item, const Sink* sinks) {
  wk.sinks = sinks;
  for (int32_t i = item.from; i <= item.to; ++i)
    if (!heard() || !page(wk, i)) return false;
  done_ += item.to - item.from + 1;
  return true;
}

// Runs job(worker, k) for every item on the counting threads; false when one failed or the
// caller stopped the count.
bool Pass::runItems(const std::function<bool(int, int32_t)>& job) {
  if (threads_ > 1 && items_.size() > 1)
    return scratch_.crew->run(int32_t(items_.size()), job, [this] { return poll(); }, threads_);
  for (size_t k = 0; k < items_.size(); ++k)
    if (!job(0, int32_t(k)) || !poll()) return false;
  return true;
}

// The blocks that the windows so far have counted to their end added to the totals, in order;
// false when the caller stopped the count (a block then perhaps half added: the pass gives up).
bool Pass::mergeCounted() {
  while (!open_.empty() && (last_ == pages_ || blocks_.lastPage(open_.front()->block) <= last_)) {
    if (!merge(*open_.front())) return false;
    scratch_.partials.push_back(std::move(open_.front()));
    open_.erase(open_.begin());
  }
  return true;
}

// The cells of block b (from 1), emptied when it is new; null when the caller stopped the count.
Partial* Pass::partialOf(int64_t b) {
  for (std::unique_ptr<Partial>& p : open_)
    if (p->block == b) return p.get();
  std::unique_ptr<Partial> p = takePartial(b);
  if (!p) return nullptr;
  open_.push_back(std::move(p));
  return open_.back().get();
}

// Streaming: block b's cells counted (null for the dat's first block, counted into the totals).
// The blocks counted so far in order are added to the totals, by whichever thread counted the
// last of them, so that a few blocks' cells are held at a time however large the dat. False when
// the caller stopped the count while a block was added (the pass gives up).
bool Pass::counted(int64_t b, std::unique_ptr<Partial> p) {
  // Another thread may be adding several blocks: the calling thread keeps asking the caller while
  // it waits, as the others learn of a stop from it alone.
  std::unique_lock<std::mutex> one(merging_, std::defer_lock);
  if (std::this_thread::get_id() != caller_) one.lock();
  else
    while (!one.try_lock()) {
      if (!poll()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  if (b == nextMerge_) {
    const bool added = !p || merge(*p);
    if (p) scratch_.partials.push_back(std::move(p));
    if (!added) return false;
    ++nextMerge_;
    for (auto it = waiting_.begin(); it != waiting_.end() && (*it)->block == nextMerge_;) {
      if (!merge(**it)) return false;
      ++nextMerge_;
      scratch_.partials.push_back(std::move(*it));
      it = waiting_.erase(it);
    }
    return true;
  }
  auto at = std::lower_bound(waiting_.begin(), waiting_.end(), b, [](const auto& q, int64_t x) { return q->block < x; });
  waiting_.insert(at, std::move(p));
  return true;
}

// `cells` made n cells, those added made `value` a stretch at a time; false when the caller
// stopped the count.
template <class T>
bool Pass::fill(std::vector<T>& cells, size_t n, const T& value) {
  if (cells.size() >= n) {
    cells.resize(n);
    return true;
  }
  cells.reserve(n);
  while (cells.size() < n) {
    if (!heard()) return false;
    cells.resize(std::min(n, cells.size() + kCellsAStretch), value);
  }
  return true;
}

namespace {

const NolkCrossStat kNoStat{0, 0, 0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

// Cells [c0, c1) of a block emptied.
void empty(Partial& p, size_t c0, size_t c1) {
  std::fill(p.counts.begin() + ptrdiff_t(c0), p.counts.begin() + ptrdiff_t(c1), 0);
  std::fill(p.weighted.begin() + ptrdiff_t(c0), p.weighted.begin() + ptrdiff_t(c1), 0.0);
  std::fill(p.infinite.begin() + ptrdiff_t(c0), p.infinite.begin() + ptrdiff_t(c1), uint8_t(0));
  if (c0 < p.stats.size())
    std::fill(p.stats.begin() + ptrdiff_t(c0), p.stats.begin() + ptrdiff_t(std::min(c1, p.stats.size())), kNoStat);
}

// Calls stretch(c0, c1) for the cells of each stretch of a block marked touched, in order, and
// unmarks it after; false when `goOn` (asked every kCellsAStretch cells or so) says to stop, the
// stretches not yet visited still marked.
template <class GoOn, class Stretch>
bool eachTouched(Partial& p, GoOn&& goOn, Stretch&& stretch) {
  const size_t cells = p.counts.size();
  size_t visited = 0;
  for (size_t w = 0; w < p.touched.size(); ++w)
    while (p.touched[w]) {
      if (++visited % size_t(kCellsAStretch / kTouchedCells) == 0 && !goOn()) return false;
      const size_t s = w * 64 + size_t(std::countr_zero(p.touched[w]));
      const size_t c0 = s << kTouchedShift, c1 = std::min(cells, c0 + size_t(kTouchedCells));
      if (c0 < cells) stretch(c0, c1);
      p.touched[w] &= p.touched[w] - 1;
    }
  return true;
}

}  // namespace

// The cells a block touched emptied (left so by a pass that gave it up); false when the caller
// stopped the count.
bool Pass::emptyTouched(Partial& p) {
  return eachTouched(p, [this] { return heard(); }, [&](size_t c0, size_t c1) { empty(p, c0, c1); });
}

// Cells for block b (from 1), empty: one a count has given back, or new; null when the caller
// stopped the count.
std::unique_ptr<Partial> Pass::takePartial(int64_t b) {
  std::unique_ptr<Partial> p;
  {
    std::lock_guard<std::mutex> one(merging_);
    if (!scratch_.partials.empty()) {
      p = std::move(scratch_.partials.back());
      scratch_.partials.pop_back();
    }
  }
  if (!p) p = std::make_unique<Partial>();
  size_t cells = 0;
  bool stats = false;
  for (const Table& t : tables_) cells += size_t(t.cells), stats = stats || t.out->column >= 0;
  p->block = b;
  // Its cells are all empty once those it touched are; only cells beyond them are made.
  if (!emptyTouched(*p) || !fill(p->counts, cells, int32_t(0)) || !fill(p->weighted, cells, 0.0) ||
      !fill(p->infinite, cells, uint8_t(0)) || !fill(p->stats, stats ? cells : 0, kNoStat)) {
    giveBack(std::move(p));
    return nullptr;
  }
  const size_t stretches = (cells + size_t(kTouchedCells) - 1) >> kTouchedShift;
  p->touched.assign((stretches + 63) / 64, 0);
  p->sinks.resize(tables_.size());
  size_t at = 0;
  for (size_t k = 0; k < tables_.size(); ++k) {
    const Table& t = tables_[k];
    Sink& sink = p->sinks[k];
    sink = Sink{t.out->counts ? p->counts.data() + at : nullptr, t.out->weighted ? p->weighted.data() + at : nullptr,
                p->infinite.data() + at, t.out->column >= 0 ? p->stats.data() + at : nullptr, p->touched.data(),
                int64_t(at)};
    // A table of few cells is walked whole.
    if (!marks(t, sink))
      for (size_t c = at; c < at + size_t(t.cells); c += size_t(kTouchedCells)) touch(sink.touched, int64_t(c));
    if (!marks(t, sink) && t.cells > 0) touch(sink.touched, int64_t(at + size_t(t.cells) - 1));
    at += size_t(t.cells);
  }
  return p;
}

void Pass::giveBack(std::unique_ptr<Partial> p) {
  std::lock_guard<std::mutex> one(merging_);
  scratch_.partials.push_back(std::move(p));
}

// A block's cells added to the totals (the blocks before it added already), the stretches it
// touched one after the other, each emptied once added; false when the caller stopped the count,
// the block perhaps half added (and the stretches not yet added still marked).
bool Pass::merge(Partial& p) {
  size_t k = 0;
  auto add = [&](size_t g0, size_t g1) {
    // The tables whose cells the stretch holds.
    while (k < tables_.size() && size_t(p.sinks[k].at + tables_[k].cells) <= g0) ++k;
    for (size_t j = k; j < tables_.size() && size_t(p.sinks[j].at) < g1; ++j) {
      const Sink& from = p.sinks[j];
      const Sink& to = totals_[j];
      const int64_t c0 = std::max<int64_t>(int64_t(g0), from.at) - from.at;
      const int64_t c1 = std::min<int64_t>(int64_t(g1), from.at + tables_[j].cells) - from.at;
      if (to.counts)
        for (int64_t c = c0; c < c1; ++c) {
          to.counts[c] += from.counts[c];
          to.weighted[c] += from.weighted[c];
          to.infinite[c] |= from.infinite[c];
        }
      if (to.stats)
        for (int64_t c = c0; c < c1; ++c) {
          const NolkCrossStat& b = from.stats[c];
          if (b.used == 0) continue;
          NolkCrossStat& a = to.stats[c];
          a.used += b.used;
          addBlockSums(a.sumWeights, a.sumProducts, b.sumWeights, b.sumProducts);
          a.least = std::min(a.least, b.least);
          a.greatest = std::max(a.greatest, b.greatest);
        }
    }
    empty(p, g0, g1);
  };
  return eachTouched(p, [this] { return heard(); }, add);
}

// Asks the caller, at once and then every 20 ms or so (or `now`), whether to go on, telling it
// how far the count is.
bool Pass::poll(bool at) {
  if (!poll_) return true;
  if (stopped_.load(std::memory_order_relaxed)) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!at && now - polled_ < std::chrono::milliseconds(20)) return true;
  polled_ = now;
  const int64_t done = std::min<int64_t>(int64_t(done_.load()) * perPage_, records_);
  if (poll_(context_, done, records_) != 0) return true;
  stopped_.store(true, std::memory_order_relaxed);
  return false;
}

// Whether to go on, asked from any thread within the pass's long loops: the calling thread asks
// the caller (poll), every other learns of a stop it heard.
bool Pass::heard() {
  if (std::this_thread::get_id() == caller_) return poll();
  return !stopped_.load(std::memory_order_relaxed);
}

}  // namespace nolk::tables
