// Cross counts (NOLKQueryCrossCount): the cells of several tables of categories counted together in
// one pass over a dat's records, where counting each cell's condition on its own walks the maps of
// its categories once a cell. Each category's records are found once: a plain code's from its
// index entry (a single record, a list in the .AUX or a record map of the set), any other
// category's by evaluating its condition as a query does. Every selected record then has, in each
// variable, the number of the category that holds it, and a table's cell of the record is found
// from those numbers: its count goes up by one and the record's weight is added to its sum. The
// records are met in ascending order, so every cell's sum adds the same weights in the same order
// as a weighted count of the cell's own query, and the numbers are the same to the last bit.
//
// A variable whose categories share records (a recode of overlapping categories, the codes of a
// repeating field) keeps each category's records as bits instead, and a table crossing it visits
// its categories one after the other.
//
// A variable of at most 256 categories that are all codes of the set's index has its numbers, for
// every record of the dat, kept with the dat for the next count of the same categories (a table
// built again, another table of the same field), which then walks none of their maps
// (KeptNumbers).
//
// The dat is walked a window of map pages at a time, so the numbers and bits of a window's records
// take a few megabytes however large the dat is; the weights are read a page at a time, straight
// from the .AUX unless a count has already put them in memory.
//
// Statistics: a table may also take, for each of its cells, the number, weight sum, weighted sum,
// least and greatest of a value of its records (a decoded numeric field, say), which the caller's
// `values` gives page by page for the records the table counts. The value is read once a record,
// in the same pass as the counts.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "tables/crossready.h"
#include "fieldnumber.h"
#include "maps/maps.h"
#include "select/query.h"
#include "records/recordrun.h"
#include "select/select.h"
#include "threads.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace nolk {

namespace {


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

// Back to a source's first record, as a new pass walks it.
void rewind(Source& s) {
  s.taken = 0;
  s.last = std::numeric_limits<int64_t>::min();
}

struct KeptNumbers;

// The bytes a variable's working areas take for each page of a window (a category number of at
// most a byte kept as bit planes, a wider one as such), and those a page's bits take.
int32_t planesOf(int64_t categories) { return std::max(1, int(std::bit_width(uint64_t(std::max<int64_t>(categories - 1, 0))))); }
int widthOf(int64_t categories) { return categories <= 0x100 ? 1 : categories <= 0x10000 ? 2 : 4; }
int64_t plainPageBytes(int64_t categories, int32_t perPage) {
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

// A working area that is never cleared (each pass writes what it reads): fresh memory filled
// with zeros only to be written over costs its page faults and the filling for nothing. Taken
// from the system whole and present at once (a fault for each 4 KB the count then touches, on
// every thread at the same time, costs more than the count itself).
template <class T>
class Area {
 public:
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  // Room for n; false when memory is short. `asWritten`: the pages come as the threads first
  // write them (in huge pages where the system has them), for an area every page of which is
  // written once by the thread that numbers it.
  bool reserve(size_t n, bool asWritten = false) {
    if (n <= size_) return true;
    void* p = asWritten ? bigAllocAsWritten(n * sizeof(T)) : bigAllocFromSystem(n * sizeof(T));
    if (!p) return false;
    release();
    data_ = static_cast<T*>(p);
    size_ = n;
    return true;
  }
  T* data() const { return data_; }
  size_t size() const { return size_; }

  Area() = default;
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;
  Area(Area&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Area& operator=(Area&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~Area() { release(); }

 private:
  void release() {
    bigFree(data_, size_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
  }
  T* data_ = nullptr;
  size_t size_ = 0;
};

// The categories of a variable of at most 256 categories numbered for every record of the dat, as
// a pass numbers them for its window, kept for the next count that crosses the same categories
// (a table built again, another table of the same field): its records are then neither walked
// nor numbered again, and a few bits a record are read in place of its categories' maps. Only
// categories whose records a set opened for reading holds in its files (an index entry's record,
// list or map) are kept, known by where those records lie: the same place holds the same records
// while the dat is open, whatever text named them.
struct KeptNumbers {
  std::vector<int64_t> places;  // each category's kind, location and count
  int planes = 0;
  int64_t bytes = 0;      // what `words` takes, as the set's memory budget counts it
  bool shared = false;    // its categories share records: nothing kept but that
  bool complete = false;  // numbered to the last record
  Area<uint32_t> words;   // the records with a category, then each plane, a word per 32 records
  uint64_t used = 0;      // the count that took it last
};

// Where a thread adds the records of one block (see BlockSum): each table's cells, the totals
// themselves for the dat's first block (whose sums start from zero as the totals do).
struct Sink {
  int32_t* counts = nullptr;
  double* weighted = nullptr;
  uint8_t* infinite = nullptr;
  NolkCrossStat* stats = nullptr;
};

// The cells of every table over one block's records, added to the totals in block order.
struct Partial {
  std::vector<int32_t> counts;
  std::vector<double> weighted;
  std::vector<uint8_t> infinite;
  std::vector<NolkCrossStat> stats;
  std::vector<Sink> sinks;  // by table
  int64_t block = -1;
};

// What a thread counting pages works in: room for a page's bits, weights, values, cells and the
// numbers of its variables of width 1 spread to a byte a record.
struct Worker {
  // A part of the worker's slab (see reserve).
  template <class T>
  struct Room {
    T* data() const { return p; }
    T* p = nullptr;
  };
  Room<uint32_t> valid, used, combined, wanted, own;
  Area<uint32_t> run, taken;        // numbering: a range's pages of one map, a page's bits taken
  Room<double> weights, values;
  // A page's numbers of a table that holds them in four bytes a record, as doubles: unpackedCount
  // of unpackedOf (with unpackedDecimals) from record index unpackedFirst on, until another page's
  // or another table's are wanted.
  Room<double> unpacked;
  const int32_t* unpackedOf = nullptr;
  int32_t unpackedDecimals = -1, unpackedCount = 0;
  int64_t unpackedFirst = -1;
  Room<uint16_t> cellOf;
  Room<uint8_t> spread;             // perPage bytes a variable
  std::vector<int32_t> spreadHeld;  // the page (from 0) each variable's spread numbers are of
  const Sink* sinks = nullptr;      // by table
  int64_t pageFirst = 0;            // the record index (from 0) of the first record of its page
  // Page i of the window lies at page i - areaShift of the window's working areas: 0 where the
  // areas hold the whole window, the first page of the block the worker is at less the first page
  // of its own room where each worker has room for a block (see Pass::layOut).
  int32_t areaShift = 0;

  // Room for what a pass takes (weights, statistics), all of it in one slab of a huge page or more
  // that the worker's thread takes as it first writes it: on a virtual machine every fresh 4 KB
  // page costs microseconds at its first touch, even made present beforehand, where a huge page
  // costs one fault.
  template <class Spare>
  bool reserve(int32_t perPage, size_t variables, bool weighted, bool stats, bool narrow, const Spare& spare) {
    const size_t words = size_t(perPage) / 32, n = size_t(perPage);
    spreadHeld.assign(variables, -1);
    unpackedOf = nullptr;  // the caller's numbers may have changed since the last count
    // f(room, count) for every room, in the slab's order.
    auto rooms = [&](auto&& f) {
      f(valid, words), f(combined, words), f(weights, weighted ? n : 0);
      f(used, stats ? words : 0), f(wanted, stats ? words : 0), f(own, stats ? words : 0);
      f(values, stats ? n : 0), f(cellOf, stats ? n : 0), f(unpacked, narrow ? n : 0);
      f(spread, std::max<size_t>(1, n * variables));
    };
    std::array<size_t, 10> offsets{};  // of each room in the slab
    size_t bytes = 0, k = 0;
    rooms([&](auto& room, size_t count) {
      bytes = (bytes + 63) / 64 * 64;
      offsets.at(k++) = bytes;
      bytes += count * sizeof(*room.p);
    });
    const size_t need = std::max(bytes, kSlabBytes);
    if (slab.size() < need)
      if (Area<uint8_t> ready = spare(); ready.size() >= need) slab = std::move(ready);
    if (!slab.reserve(need, true)) return false;
    k = 0;
    rooms([&](auto& room, size_t) { room.p = reinterpret_cast<decltype(room.p)>(slab.data() + offsets[k++]); });
    return true;
  }

  static constexpr size_t kSlabBytes = size_t(2) << 20;

 private:
  Area<uint8_t> slab;
};

// Threads that take the items of a job in turn, the calling thread among them, kept with the dat's
// working memory for the next count, and for the next dat once the dat closes (see parkCrew). The
// caller starts them all, one after another, when the dat is made ready for counting: a thread
// takes a good part of a millisecond to start, and threads started by a thread of their own while
// the caller goes on came a few milliseconds later, when the first table had begun without them.
// A job is taken by whoever is there while it runs, and a helper that comes late, or that the
// machine's load keeps waiting, is not waited for.
class Crew {
 public:
  explicit Crew(int helpers) : helpers_(helpers), threads_(size_t(std::max(helpers, 0))) {
    for (int k = 0; k < helpers_; ++k) {
      try {
        threads_[size_t(k)] = std::thread([this, k] { loop(k + 1); });
      } catch (const std::system_error&) {
        break;  // the others take the items
      }
    }
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() {
    {
      std::lock_guard<std::mutex> l(m_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  int size() const { return helpers_ + 1; }

  // Runs job(worker, item) for every item in [0, count), worker 0 being the caller, which calls
  // poll() after each of its items and every few milliseconds while the others finish theirs; only
  // the first `workers` take items. No item is begun once job or poll has returned false; false then.
  bool run(int32_t count, const std::function<bool(int, int32_t)>& job, const std::function<bool()>& poll,
           int workers) {
    {
      std::lock_guard<std::mutex> l(m_);
      job_ = &job;
      count_ = count;
      workers_ = workers;
      next_ = 0;
      failed_ = false;
      open_ = true;
      ++generation_;
    }
    wake_.notify_all();
    work(0, &poll);
    std::unique_lock<std::mutex> l(m_);
    // Every item is taken: no helper joins from now on, and those at work are waited for.
    open_ = false;
    while (!done_.wait_for(l, std::chrono::milliseconds(5), [&] { return active_ == 0; })) {
      l.unlock();
      if (!poll()) failed_ = true;
      l.lock();
    }
    job_ = nullptr;
    return !failed_;
  }

 private:
  void work(int worker, const std::function<bool()>* poll) {
    if (worker >= workers_) return;
    while (!failed_.load(std::memory_order_relaxed)) {
      const int32_t item = next_.fetch_add(1);
      if (item >= count_) return;
      bool ok = false;
      try {
        ok = (*job_)(worker, item);
      } catch (const std::bad_alloc&) {
      }
      if (!ok || (poll && !(*poll)())) failed_ = true;
    }
  }
  void loop(int worker) {
    prepare(worker);
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> l(m_);
        wake_.wait(l, [&] { return quit_ || (open_ && generation_ != seen); });
        if (quit_) return;
        seen = generation_;
        ++active_;
      }
      work(worker, nullptr);
      std::lock_guard<std::mutex> l(m_);
      if (--active_ == 0) done_.notify_all();
    }
  }

  // A helper, as it starts and before any count needs it, takes the memory it will first count in
  // (on a virtual machine a fresh page costs far more than its bytes): a worker's slab, the rooms
  // its thread reads runs of records in, and its own part of the C library's memory (for what
  // its first blocks take from it).
  void prepare(int worker) {
    prepareSlab(worker);
    readyRunRooms();
    // The first helper takes the calling thread's slab too, which goes on meanwhile.
    if (worker == 1) prepareSlab(0);
    constexpr size_t kHeap = size_t(120) << 10;  // below the C library's own threshold for pages
    if (char* heap = static_cast<char*>(std::malloc(kHeap))) {
      for (size_t at = 0; at < kHeap; at += 4096) heap[at] = 0;
      std::free(heap);
    }
  }
  // A worker's slab, written once on every page so that the pages are there, left for takeSpare.
  void prepareSlab(int worker) {
    Area<uint8_t> slab;
    if (!slab.reserve(Worker::kSlabBytes, true)) return;
    for (size_t at = 0; at < slab.size(); at += 4096) slab.data()[at] = 0;
    spare_[size_t(worker)] = std::move(slab);
    spareReady_[size_t(worker)].store(true, std::memory_order_release);
  }

 public:
  // The slab a helper took for worker `worker` (0: the calling thread) as it started, or nothing
  // (not there yet, or taken).
  Area<uint8_t> takeSpare(int worker) {
    if (worker < 0 || worker > helpers_ || !spareReady_[size_t(worker)].exchange(false, std::memory_order_acquire))
      return {};
    return std::move(spare_[size_t(worker)]);
  }

 private:
  const int helpers_;
  std::vector<Area<uint8_t>> spare_ = std::vector<Area<uint8_t>>(size_t(std::max(helpers_, 0) + 1));
  std::unique_ptr<std::atomic<bool>[]> spareReady_ = std::make_unique<std::atomic<bool>[]>(size_t(std::max(helpers_, 0) + 1));
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  bool quit_ = false;
  bool open_ = false;  // a job runs whose items helpers may take
  uint64_t generation_ = 0;
  int active_ = 0;  // helpers at work on the job
  const std::function<bool(int, int32_t)>* job_ = nullptr;
  int32_t count_ = 0;
  int workers_ = 0;
  std::atomic<int32_t> next_{0};
  std::atomic<bool> failed_{false};
};

// A crew no open dat holds, kept for the next dat that counts: a thread takes a good part of a
// millisecond to start, and longer to end. One at a time is kept, and never ended: its threads wait
// for a job that does not come, and the process's end ends them with it.
std::mutex idleLock;
Crew* idleCrew = nullptr;

std::unique_ptr<Crew> takeIdleCrew(int size) {
  std::lock_guard<std::mutex> l(idleLock);
  if (!idleCrew || idleCrew->size() < size) return nullptr;
  return std::unique_ptr<Crew>(std::exchange(idleCrew, nullptr));
}

void parkCrew(std::unique_ptr<Crew> crew) {
  if (!crew) return;
  std::lock_guard<std::mutex> l(idleLock);
  if (!idleCrew) idleCrew = crew.release();
}

}  // namespace

// The working memory of a dat's cross counts, kept from one count to the next while the dat is open:
// taking it from the system for every table would cost its page faults each time.
struct CrossScratch {
  Area<uint32_t> words;
  Area<uint8_t> bytes;
  std::vector<std::unique_ptr<KeptNumbers>> kept;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::unique_ptr<Partial>> partials;  // blocks' cells, for the next blocks to reuse
  std::unique_ptr<Crew> crew;
  uint64_t counts = 0;
  std::shared_ptr<MemoryBudget> budget;  // the set's, which counts what `kept` takes

  CrossScratch() = default;
  CrossScratch(const CrossScratch&) = delete;
  CrossScratch& operator=(const CrossScratch&) = delete;
  ~CrossScratch() {
    while (!kept.empty()) drop(kept.begin());
    parkCrew(std::move(crew));
  }
  void drop(std::vector<std::unique_ptr<KeptNumbers>>::iterator k) {
    forget(**k);
    kept.erase(k);
  }
  // The numbering's memory given back (its categories found to share records).
  void forget(KeptNumbers& k) {
    if (budget) budget->numbered -= k.bytes;
    k.bytes = 0;
    k.words = {};
  }
};

void freeCrossScratch(CrossScratch* scratch) { delete scratch; }

namespace {

CrossScratch& scratchOf(NolkDat* dat) {
  if (!dat->crossScratch) dat->crossScratch = new CrossScratch;
  return *dat->crossScratch;
}

// A crew of at least `size` threads with the caller (none for one).
void startCrew(CrossScratch& s, int size) {
  if (size > 1 && (!s.crew || s.crew->size() < size)) {
    s.crew.reset();
    s.crew = takeIdleCrew(size);
    if (!s.crew) s.crew = std::make_unique<Crew>(size - 1);
  }
}

// The word loops of a page's bits, written so that the compiler takes several words at once.
// taken := bits & selected; assigned |= taken; the bits taken that were assigned already.
uint32_t assignWords(uint32_t* __restrict assigned, uint32_t* __restrict taken, const uint32_t* __restrict bits,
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
void orWords(uint32_t* __restrict into, const uint32_t* __restrict bits, int32_t words) {
  for (int32_t x = 0; x < words; ++x) into[x] |= bits[x];
}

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

namespace {

// Whether any of n weights is -1.0 (an infinite weight), many weights a step.
bool anyMinusOne(const double* w, int32_t n) {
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

// Adds the records of a page whose bits are set to a table's cells, the table crossing N variables
// whose numbers are a T a record (`numbers`, with their strides); weights from `w` (null
// unweighted), none of them -1.0. A word of bits that selects all its 32 records takes them in
// a row.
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
  for (int32_t x = 0; x < words; ++x) {
    const uint32_t b = bits[x];
    if (b == ~0u) {
      for (int32_t j = x * 32; j < x * 32 + 32; ++j) one(j);
    } else {
      for (uint32_t v = b; v; v &= v - 1) one(x * 32 + std::countr_zero(v));
    }
  }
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
  for (int32_t y = 0; y < words; ++y) {
    const uint32_t b = bits[y];
    if (b == ~0u) {
      for (int32_t j = y * 32; j < y * 32 + 32; ++j) one(j);
    } else {
      for (uint32_t v = b; v; v &= v - 1) one(y * 32 + std::countr_zero(v));
    }
  }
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

class Pass {
 public:
  Pass(NolkDat* dat, Source& selection, std::vector<Variable>& variables, std::vector<Table>& tables,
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
    // The record maps are read through the set's map cache when their pages all take at most three
    // quarters of what the cache may hold, so that they stay there for the next table; otherwise
    // every one straight from the file, a stretch a read, past a cache they would only churn
    // through (the maps of a table of a dat of millions of records), by the threads side by side.
    // Maps numbered to be kept are not read again: they are read past the cache, and so then are
    // all the others, which the threads read beside them (one thread walks the cache).
    NolkMapFile* maps = dat->set->ext->maps;
    const bool readable = maps && !maps->v1 && !maps->compressed && !maps->writable && maps->file && maps->file->fd >= 0;
    const int64_t room = dat->set->ext->budget->mapLimit() / 4 * 3, mapBytes = int64_t(pages_) * kPageBytes2;
    auto isMap = [](const Source& c) { return c.kind == Source::Kind::Map; };
    int64_t wanted = isMap(selection) ? mapBytes : 0;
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
    place(selection);
    for (Variable& v : variables_) {
      if (!v.used || (v.kept && !v.filling)) continue;
      for (Source& c : v.categories) place(c);
    }
  }

  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  ~Pass() {
    // Blocks a pass given up left open: their room for the next pass.
    for (std::unique_ptr<Partial>& p : open_) scratch_.partials.push_back(std::move(p));
    for (std::unique_ptr<Partial>& p : waiting_) scratch_.partials.push_back(std::move(p));
  }

  // -1 when counted; otherwise the variable found to share records (the pass is then to be run
  // again with it shared), or -2 when the count cannot be had or was stopped.
  int run() {
    for (Table& t : tables_) {
      if (t.out->counts) std::fill_n(t.out->counts, t.cells, 0);
      if (t.out->weighted) std::fill_n(t.out->weighted, t.cells, 0.0);
      t.infinite.assign(size_t(t.cells), 0);
      if (t.out->column >= 0)
        for (int64_t c = 0; c < t.cells; ++c)
          t.out->stats[c] = NolkCrossStat{0, 0, 0, std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity()};
    }
    // A pass run again starts every list it walks, the selection's too, from its first record.
    rewind(selection_);
    for (Variable& v : variables_) {
      for (Source& s : v.categories) rewind(s);
      v.tally = false;
    }
    for (Table& t : tables_) {
      t.tallied = !weighted_ && t.plain.size() == 1 && t.shared.empty() && t.out->column < 0 &&
                  !variables_[size_t(t.plain[0])].kept;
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
    return -1;
  }

 private:
  // A stretch of a window's pages (from 0) of one block and where they are counted.
  struct Item {
    int32_t from, to;
    const Sink* sinks;
  };

  // The window's size and its areas in the scratch memory; false when memory is short.
  bool layOut() {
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
    // Streaming, worker w's room is pages [w, w + 1) * blocks_.size of the areas.
    const int32_t areaPages = streaming_ ? threads_ * blocks_.size : windowPages_;
    const size_t words = size_t(areaPages) * size_t(wordsPerPage_);
    size_t wordsNeeded = 2 * words, bytesNeeded = 0;
    for (Variable& v : variables_) {
      if (!v.used) continue;
      if (v.shared) wordsNeeded += words * v.categories.size();
      else if (v.kept) {
      } else if (v.width == 1) wordsNeeded += words * size_t(1 + v.planes);
      else wordsNeeded += words, bytesNeeded += size_t(areaPages) * size_t(perPage_) * size_t(v.width);
      if (v.filling && !v.kept->words.reserve(size_t(1 + v.planes) * allWords(), true)) return false;
    }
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
    startCrew(s, crew);
    windowWords_ = words;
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
    return true;
  }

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

  // Calls bits(i, words) with the source's bits of each page i (from 0) of the window, or
  // record(at) for each of its records in the window (at from 0); false when what holds them cannot
  // be read, or a list is not in ascending order.
  template <class Bits, class Record>
  bool walk(Source& s, Bits&& bits, Record&& record) {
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
        NolkMapFile* maps = dat_->set->ext->maps;
        for (int32_t p = first_; p <= last_; ++p) {
          if (p < last_) prefetchPage(maps, s.location, p + 1);
          maps->base = s.location;
          maps->page = p;
          uint32_t* words = fetchPage(maps);
          if (!words) return false;
          bits(p - first_, PageRef{words, maps->v1}.bits());
        }
        return true;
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
        NolkMapFile* map = result.file;
        for (int32_t p = first_; p <= last_; ++p) {
          map->base = result.base;
          map->page = p;
          uint32_t* words = fetchPage(map);
          if (!words) return false;
          bits(p - first_, PageRef{words, map->v1}.bits());
        }
        return true;
      }
    }
    return false;
  }

  // Whether the numbering threads read a source, each its stretch of the window's pages: a map
  // read past the cache (a stretch a read). Every other source is walked by the calling thread: a
  // list from where the last window left it, a condition through the language, a map through the
  // set's cache, none of which may be used by two threads at once.
  static bool split(const Source& s) { return s.kind == Source::Kind::Map && s.direct; }
  bool selectionSplit() const { return selection_.kind == Source::Kind::None || split(selection_); }

  // Calls bits(i, words) with the bits of each page i (from 0) of pages [a, b] of the window of a
  // map read past the cache, read a few pages at a time into the worker's room; false when they
  // cannot be read.
  template <class Bits>
  bool readStretch(Worker& wk, const Source& s, int32_t a, int32_t b, Bits&& bits) {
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
  bool select() {
    uint32_t* sel = selected_;
    std::fill_n(sel, windowWords_, 0u);
    return walk(
        selection_,
        [&](int32_t i, const uint32_t* bits) {
          uint32_t* to = sel + size_t(i) * wordsPerPage_;
          for (int32_t x = 0; x < wordsPerPage_; ++x) to[x] |= bits[x];
        },
        [&](int32_t at) { sel[at >> 5] |= 1u << (at & 31); });
  }

  // The selected records of pages [a, b] of the window (where the threads read the selection),
  // within the dat's records.
  bool selectStretch(Worker& wk, int32_t a, int32_t b) {
    const size_t from = areaAt(wk, a), held = size_t(b - a + 1) * size_t(wordsPerPage_);
    uint32_t* sel = selected_;
    if (selection_.kind == Source::Kind::None) {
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

  void setNumber(Variable& v, size_t at, uint32_t k) {
    if (v.width == 2) reinterpret_cast<uint16_t*>(v.numbers)[at] = uint16_t(k);
    else reinterpret_cast<uint32_t*>(v.numbers)[at] = k;
  }

  // The window's part of a kept numbering, where the variable's numbers are written or read.
  void placeKept(Variable& v) {
    const size_t at = size_t(first_ - 1) * size_t(wordsPerPage_);
    v.assigned = v.kept->words.data() + at;
    v.plane = v.kept->words.data() + allWords() + at;
  }

  // Whether a pass numbers the variable in this window (a kept numbering being used is not).
  static bool numbered(const Variable& v) { return v.used && (!v.kept || v.filling); }

  // Numbers pages [a, b] of the window in every variable from the categories the threads read
  // (split), after clearing them: sets each selected record's category number (or its bit in its
  // category's bits), adds to the tallies, and marks in `clash_` a variable whose categories share
  // a record. False when a map cannot be read.
  bool numberStretch(Worker& wk, int32_t a, int32_t b) {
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
          const size_t base = areaAt(wk, i), at = numbersAt(v, wk, i);
          clash |= assignWords(v.assigned + at, taken, bits, sel + base, words);
          if (v.tally)
            for (int32_t x = 0; x < words; ++x) tally += std::popcount(taken[x]);
          if (v.width == 1) {
            for (int j = 0; j < v.planes; ++j)
              if (k >> j & 1) orWords(v.plane + v.stride * size_t(j) + at, taken, words);
            return;
          }
          for (int32_t x = 0; x < words; ++x)
            for (uint32_t bit = taken[x]; bit; bit &= bit - 1)
              setNumber(v, (base + size_t(x)) * 32 + size_t(std::countr_zero(bit)), uint32_t(k));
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
  int number(Variable& v, size_t m) {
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
            clash |= assignWords(v.assigned + base, taken, bits, sel + base, words);
            if (tally)
              for (int32_t x = 0; x < words; ++x) *tally += std::popcount(taken[x]);
            if (v.width == 1) {
              for (int j = 0; j < v.planes; ++j)
                if (k >> j & 1) orWords(v.plane + v.stride * size_t(j) + base, taken, words);
              return;
            }
            for (int32_t x = 0; x < words; ++x)
              for (uint32_t b = taken[x]; b; b &= b - 1)
                setNumber(v, (base + size_t(x)) * 32 + size_t(std::countr_zero(b)), uint32_t(k));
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
  const uint8_t* pageNumbers(Worker& wk, size_t m, int32_t i) {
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

  // One window: -1 when counted, else as run(). The threads select and number the window's
  // stretches from the maps read past the cache, the calling thread the rest after them (a
  // selection it walks before them).
  int window() {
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
  bool allSplit() const {
    return streaming_ || (blockOf(last_) - blockOf(first_) + 1 >= numberThreads_ && readsAll());
  }
  // Whether the threads read the selection and every category numbered.
  bool readsAll() const {
    if (!selectionSplit()) return false;
    for (const Variable& v : variables_)
      if (numbered(v))
        for (const Source& c : v.categories)
          if (c.kind != Source::Kind::None && !split(c)) return false;
    return true;
  }

  // The window's blocks each selected, numbered and counted by one thread: -1 when counted, else
  // as run(). A variable found to share records stops the counting (the pass is run again).
  int numberAndCount() {
    planItems();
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
        if (!countItem(wk, item, item.sinks)) return false;
        counted(0, nullptr);
        return true;
      }
      std::unique_ptr<Partial> p = takePartial(blockOf(first_ + item.from));
      if (!countItem(wk, item, p->sinks.data())) {
        giveBack(std::move(p));
        return false;
      }
      const int64_t block = p->block;
      counted(block, std::move(p));
      return true;
    };
    if (!runItems(job)) return -2;
    for (size_t m = 0; m < variables_.size(); ++m)
      if (numbered(variables_[m]) && clash_[m].load(std::memory_order_relaxed)) return int(m);
    mergeCounted();
    return -1;
  }

  // The bytes of a block's cells of every table.
  int64_t partialBytes() const {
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
  bool pages() {
    planItems();
    auto job = [&](int w, int32_t k) {
      const Item& item = items_[size_t(k)];
      return countItem(*scratch_.workers[size_t(w)], item, item.sinks);
    };
    if (!runItems(job)) return false;
    mergeCounted();
    return true;
  }

  // The window's pages as items of one block each, with where each is counted.
  void planItems() {
    items_.clear();
    for (int32_t p = first_; p <= last_;) {
      const int64_t b = blockOf(p);
      const int32_t end = int32_t(std::min<int64_t>(last_, blocks_.lastPage(b)));
      // Streaming, each block's cells are taken when it is counted (see numberAndCount).
      const Sink* sinks = b == 0 ? totals_.data() : streaming_ ? nullptr : partialOf(b).sinks.data();
      items_.push_back(Item{p - first_, end - first_, sinks});
      p = end + 1;
    }
  }

  // Counts an item's pages in order into `sinks`; false when a page could not be counted.
  bool countItem(Worker& wk, const Item& item, const Sink* sinks) {
    wk.sinks = sinks;
    for (int32_t i = item.from; i <= item.to; ++i)
      if (!page(wk, i)) return false;
    done_ += item.to - item.from + 1;
    return true;
  }

  // Runs job(worker, k) for every item on the counting threads; false when one failed or the
  // caller stopped the count.
  bool runItems(const std::function<bool(int, int32_t)>& job) {
    if (threads_ > 1 && items_.size() > 1)
      return scratch_.crew->run(int32_t(items_.size()), job, [this] { return poll(); }, threads_);
    for (size_t k = 0; k < items_.size(); ++k)
      if (!job(0, int32_t(k)) || !poll()) return false;
    return true;
  }

  // The blocks that the windows so far have counted to their end added to the totals, in order.
  void mergeCounted() {
    while (!open_.empty() && (last_ == pages_ || blocks_.lastPage(open_.front()->block) <= last_)) {
      merge(*open_.front());
      scratch_.partials.push_back(std::move(open_.front()));
      open_.erase(open_.begin());
    }
  }

  // The cells of block b (from 1), emptied when it is new.
  Partial& partialOf(int64_t b) {
    for (std::unique_ptr<Partial>& p : open_)
      if (p->block == b) return *p;
    open_.push_back(takePartial(b));
    return *open_.back();
  }

  // Streaming: block b's cells counted (null for the dat's first block, counted into the totals).
  // The blocks counted so far in order are added to the totals, by whichever thread counted the
  // last of them, so that a few blocks' cells are held at a time however large the dat.
  void counted(int64_t b, std::unique_ptr<Partial> p) {
    std::lock_guard<std::mutex> one(merging_);
    if (b == nextMerge_) {
      if (p) merge(*p);
      ++nextMerge_;
      if (p) scratch_.partials.push_back(std::move(p));
      for (auto it = waiting_.begin(); it != waiting_.end() && (*it)->block == nextMerge_;) {
        merge(**it);
        ++nextMerge_;
        scratch_.partials.push_back(std::move(*it));
        it = waiting_.erase(it);
      }
      return;
    }
    auto at = std::lower_bound(waiting_.begin(), waiting_.end(), b, [](const auto& q, int64_t x) { return q->block < x; });
    waiting_.insert(at, std::move(p));
  }

  // Cells for block b (from 1), emptied: one a count has given back, or new.
  std::unique_ptr<Partial> takePartial(int64_t b) {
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
    p->counts.assign(cells, 0);
    p->weighted.assign(cells, 0.0);
    p->infinite.assign(cells, 0);
    p->stats.assign(stats ? cells : 0, NolkCrossStat{0, 0, 0, std::numeric_limits<double>::infinity(),
                                                     -std::numeric_limits<double>::infinity()});
    p->sinks.resize(tables_.size());
    size_t at = 0;
    for (size_t k = 0; k < tables_.size(); ++k) {
      const Table& t = tables_[k];
      p->sinks[k] = Sink{t.out->counts ? p->counts.data() + at : nullptr, t.out->weighted ? p->weighted.data() + at : nullptr,
                         p->infinite.data() + at, t.out->column >= 0 ? p->stats.data() + at : nullptr};
      at += size_t(t.cells);
    }
    return p;
  }

  void giveBack(std::unique_ptr<Partial> p) {
    std::lock_guard<std::mutex> one(merging_);
    scratch_.partials.push_back(std::move(p));
  }

  // A block's cells added to the totals (the blocks before it added already).
  void merge(const Partial& p) {
    for (size_t k = 0; k < tables_.size(); ++k) {
      const Sink& from = p.sinks[k];
      const Sink& to = totals_[k];
      const int64_t cells = tables_[k].cells;
      if (to.counts)
        for (int64_t c = 0; c < cells; ++c) {
          to.counts[c] += from.counts[c];
          to.weighted[c] += from.weighted[c];
          to.infinite[c] |= from.infinite[c];
        }
      if (to.stats)
        for (int64_t c = 0; c < cells; ++c) {
          const NolkCrossStat& b = from.stats[c];
          if (b.used == 0) continue;
          NolkCrossStat& a = to.stats[c];
          a.used += b.used;
          addBlockSums(a.sumWeights, a.sumProducts, b.sumWeights, b.sumProducts);
          a.least = std::min(a.least, b.least);
          a.greatest = std::max(a.greatest, b.greatest);
        }
    }
  }

  // Asks the caller, at once and then every 20 ms or so (or `now`), whether to go on, telling it
  // how far the count is.
  bool poll(bool at = false) {
    if (!poll_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!at && now - polled_ < std::chrono::milliseconds(20)) return true;
    polled_ = now;
    const int64_t done = std::min<int64_t>(int64_t(done_.load()) * perPage_, records_);
    return poll_(context_, done, records_) != 0;
  }

  // The weights of page i's records (from held weights or the .AUX); false when they cannot be read.
  bool loadWeights(Worker& wk, int32_t i, int32_t n) {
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
  bool validOf(const Worker& wk, const Table& t, int32_t i, uint32_t* valid) const {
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
  bool page(Worker& wk, int32_t i) {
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
        // The values of the column for the records any table of that column counts.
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
        if (!values_(context_, t.out->column, first, n, wanted, wk.values.data(), wk.used.data())) return false;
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
      // Tables of at most three variables whose numbers take the same room, and nothing else, on a
      // page without a weight of -1.0: the loops of addNumbers (of addNumbersWithStats for a table
      // with statistics).
      const bool sameWidth = std::all_of(widths.begin(), widths.end(), [&](int w) { return w == widths.front(); });
      if (sameWidth && t.shared.empty() && !minusOne && t.plain.size() <= 3) {
        const int width = widths.empty() ? 1 : widths.front();
        if (t.out->column >= 0) {
          if (width == 1) addStatsFast<uint8_t>(wk, t, sink, numbers.data(), valid);
          else if (width == 2) addStatsFast<uint16_t>(wk, t, sink, numbers.data(), valid);
          else addStatsFast<uint32_t>(wk, t, sink, numbers.data(), valid);
          continue;
        }
        const double* w = weighted_ ? wk.weights.data() : nullptr;
        auto* run = width == 1 ? addNumbers<uint8_t> : width == 2 ? addNumbers<uint16_t> : addNumbers<uint32_t>;
        run(t.plain.size(), weighted_, numbers.data(), t.plainStride.data(), valid, wordsPerPage_, sink.counts,
            sink.weighted, w);
        continue;
      }
      // The shared variables' categories, the last turning fastest.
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
        add(wk, t, sink, numbers.data(), widths.data(), bits, offset);
        size_t m = t.shared.size();
        while (m > 0 && ++at[m - 1] == variables_[size_t(t.shared[m - 1])].categories.size()) at[--m] = 0;
        if (m == 0) break;
      }
    }
    return true;
  }

  // A table with statistics of at most three variables whose numbers are a T a record and nothing
  // else, without a weight of -1.0 on the page: the loops of addNumbersWithStats.
  template <class T>
  void addStatsFast(Worker& wk, Table& t, const Sink& sink, const uint8_t* const* numbers, const uint32_t* bits) {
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

  template <class T, bool Counted, bool Extremes, bool Held = false, bool Sure = false>
  void addStatsFast(Worker& wk, Table& t, const Sink& sink, const uint8_t* const* numbers, const uint32_t* bits,
                    const double* x = nullptr, int32_t held = 0) {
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

  // Each record's cell of the page for a table of two or three variables of a byte a record (their
  // numbers in `numbers`) and at most 65,536 cells, worked out for the whole page at once (a loop
  // the compiler runs on many records together); null for any other table. A record the table does
  // not take has the numbers 0 (no category's), so its cell is a cell of the table all the same.
  const uint16_t* cellsOfPage(Worker& wk, const Table& t, const uint8_t* const* numbers) {
    if (t.plain.size() < 2 || t.plain.size() > 3 || t.cells > 65536 || !t.shared.empty()) return nullptr;
    uint16_t* cell = wk.cellOf.data();
    const int64_t* strides = t.plainStride.data();
    const uint8_t* a = numbers[0];
    const uint8_t* b = numbers[1];
    const uint16_t sa = uint16_t(strides[0]), sb = uint16_t(strides[1]);
    for (int32_t j = 0; j < perPage_; ++j) cell[j] = uint16_t(uint16_t(a[j]) * sa + uint16_t(b[j]) * sb);
    if (t.plain.size() == 3) {
      const uint8_t* c = numbers[2];
      const uint16_t sc = uint16_t(strides[2]);
      for (int32_t j = 0; j < perPage_; ++j) cell[j] = uint16_t(cell[j] + uint16_t(c[j]) * sc);
    }
    return cell;
  }

  // Whether the caller holds table t's numbers (else they are asked of `values`).
  static bool holdsNumbers(const Table& t) { return t.out->numbers || t.out->narrowNumbers; }
  // The caller's values of the page's records for a table that holds them (null: asked of `values`),
  // and how many of them there are. Numbers held in four bytes a record are made doubles in the
  // worker's room, once for a page however many tables take them: the loops that add them are then
  // those of numbers held as doubles, in the same order, and give the same cells to the last bit.
  const double* heldValues(Worker& wk, const Table& t) const {
    const NolkCrossTable& out = *t.out;
    if (const int32_t* narrow = out.narrowNumbers) {
      const int32_t n = heldCount(wk, t);
      if (wk.unpackedOf != narrow || wk.unpackedDecimals != out.narrowDecimals || wk.unpackedFirst != wk.pageFirst ||
          wk.unpackedCount != n) {
        const int32_t* from = narrow + (n > 0 ? wk.pageFirst : 0);
        const double scale = fundo2::narrowScale(out.narrowDecimals);
        double* to = wk.unpacked.data();
        for (int32_t j = 0; j < n; ++j) to[j] = fundo2::wideNumber(from[j], scale);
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
  int32_t heldCount(const Worker& wk, const Table& t) const {
    return int32_t(std::clamp<int64_t>(int64_t(t.out->numberCount) - wk.pageFirst, 0, perPage_));
  }
  // The page's bits `bits` of a table whose caller says which of its numbers count, less the
  // records whose number does not (in the scratch's `combined`); null when the caller does not say.
  const uint32_t* countedBits(Worker& wk, const Table& t, const uint32_t* bits) {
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
  void add(Worker& wk, Table& t, const Sink& sink, const uint8_t* const* numbers, const int* widths,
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

 public:
  bool selectionGiven_ = false;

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

// Leaves the dat as a batch of counts leaves it: no window, the query empty.
struct Leave {
  NolkDat* dat;
  ~Leave() {
    dat->spanFirst = dat->spanLast = 0;
    dat->spanBroken = false;
    if (dat->resultMaps[1]) resetMap(dat->resultMaps[1]);
    dat->results[1] = MapResult{};
    dropCursor(dat, 1);
  }
};

// The kept numberings the variables of at most 256 categories take: one kept from an earlier
// count of the same categories, or a new one this count fills, while the numberings that the set's
// dats keep take at most a quarter of the set's memory budget (this dat's that no variable of this
// count takes, used longest ago, make room). Only for sets opened for reading, and variables whose
// categories are all records, lists or maps of the set's index (or none); a condition the language
// evaluates may select other records another time. A variable whose categories were found to
// share records is known to.
void keepNumbers(NolkDat* dat, std::vector<Variable>& variables) {
  NolkMapFile* maps = dat->set->ext->maps;
  if (!maps || maps->writable || std::strpbrk(dat->set->ext->mode, "w+")) return;
  CrossScratch& scratch = scratchOf(dat);
  if (!scratch.budget) scratch.budget = dat->set->ext->budget;
  MemoryBudget& budget = *scratch.budget;
  const uint64_t now = ++scratch.counts;
  const int64_t room = budget.limit / 4;
  const size_t words = size_t(mapPages(dat)) * size_t(pageRecords(isV1(dat->set)) / 32);
  for (Variable& var : variables) {
    if (!var.used || var.width != 1) continue;
    std::vector<int64_t> places;
    bool indexed = true;
    for (const Source& c : var.categories) {
      indexed = indexed && c.kind != Source::Kind::Evaluated;
      places.insert(places.end(), {int64_t(c.kind), c.location, c.count});
    }
    if (!indexed) continue;
    auto found = std::find_if(scratch.kept.begin(), scratch.kept.end(), [&](const auto& k) { return k->places == places; });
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
    k->places = std::move(places);
    k->planes = var.planes;
    k->used = now;
    k->bytes = need;
    budget.numbered += need;
    var.kept = k.get();
    var.filling = true;
    scratch.kept.push_back(std::move(k));
  }
}

}  // namespace

void readyCrossCounts(NolkDat* dat) {
  // A dat of more than a page is counted on every core.
  if (dat && dat->set && dat->set->ext && mapPages(dat) > 1) {
    startCrew(scratchOf(dat), fundo2::passThreads());
    readyRunRooms();  // the calling thread counts too
  }
}

int CrossCount(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
               int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, NolkCrossPoll poll, void* context,
               bool valuesTogether) {
  if (!dat || !dat->set || !dat->set->ext || nvars < 0 || ntables < 0 || (nvars > 0 && !vars) ||
      (ntables > 0 && !tables))
    return 0;
  // A view selection restricts every query: those are counted one by one.
  if (dat->cursors[0] || !slotMap(dat, 1)) return 0;
  if (dat->weightField >= 0 && !ChosenWeightsHeld(dat)) return 0;
  Leave leave{dat};
  try {
    // The threads start while the count's categories are read and its memory laid out, where the
    // caller has not started them already.
    readyCrossCounts(dat);
    std::vector<Variable> variables(static_cast<size_t>(nvars));
    std::vector<Table> list(static_cast<size_t>(ntables));
    for (int32_t k = 0; k < ntables; ++k) {
      NolkCrossTable& out = tables[k];
      Table& t = list[size_t(k)];
      t.out = &out;
      // A table of statistics may leave its counts out (both null).
      const bool counted = out.counts && out.weighted;
      if (out.variables < 0 || (out.variables > 0 && !out.which) ||
          (!counted && (out.column < 0 || out.counts || out.weighted)) ||
          (out.column >= 0 && (!out.stats || (!values && !out.numbers && !out.narrowNumbers) || out.numberCount < 0)) ||
          (out.numbersCounted && !out.numbers && !out.narrowNumbers) ||
          (out.narrowNumbers &&
           (out.numbers || out.narrowDecimals < 0 || out.narrowDecimals > fundo2::kNarrowMostDecimals)))
        return 0;
      std::vector<bool> seen(size_t(nvars), false);
      for (int32_t m = 0; m < out.variables; ++m) {
        const int32_t v = out.which[m];
        if (v < 0 || v >= nvars || seen[size_t(v)] || vars[v].categories < 0 ||
            (vars[v].categories > 0 && !vars[v].texts))
          return 0;
        seen[size_t(v)] = true;
        variables[size_t(v)].used = true;
        t.cells *= vars[v].categories;
        if (t.cells > INT32_MAX) return 0;
      }
    }
    // A budget too small for a page of the working areas gives the count up before anything is
    // read (see Pass::layOut).
    const int32_t perPage = pageRecords(isV1(dat->set));
    int64_t pageBytes = perPage / 8 + (isV1(dat->set) ? 0 : kPageBytes2);
    for (int32_t v = 0; v < nvars; ++v)
      if (variables[size_t(v)].used)
        pageBytes += plainPageBytes(vars[v].categories, perPage) + (widthOf(vars[v].categories) == 1 ? perPage : 0);
    if (pageBytes > std::min<int64_t>(dat->set->ext->budget->limit / 16, kWindowRoom)) return 0;
    // Each text read once; a text the language refuses gives the count up.
    const PlainExactReader reader(dat);
    for (int32_t v = 0; v < nvars; ++v) {
      Variable& var = variables[size_t(v)];
      if (!var.used) continue;
      const int32_t n = vars[v].categories;
      var.width = widthOf(n);
      var.planes = planesOf(n);
      var.categories.resize(size_t(n));
      for (int32_t k = 0; k < n; ++k)
        if (!sourceOf(dat, reader, vars[v].texts[k], var.categories[size_t(k)])) return 0;
    }
    Source chosen;
    const bool selecting = selection && *selection;
    if (selecting && !sourceOf(dat, reader, selection, chosen)) return 0;
    keepNumbers(dat, variables);
    // The variables found to share records are walked as such from the start.
    for (int attempt = 0; attempt <= nvars; ++attempt) {
      for (Table& t : list) {
        t.plain.clear();
        t.shared.clear();
        t.plainStride.clear();
        t.sharedStride.clear();
        int64_t stride = 1, combinations = 1;
        for (int32_t m = t.out->variables - 1; m >= 0; --m) {
          const int32_t v = t.out->which[m];
          const bool shared = variables[size_t(v)].shared;
          (shared ? t.shared : t.plain).insert((shared ? t.shared : t.plain).begin(), v);
          (shared ? t.sharedStride : t.plainStride).insert((shared ? t.sharedStride : t.plainStride).begin(), stride);
          if (shared) combinations *= std::max<int64_t>(1, vars[v].categories);
          stride *= vars[v].categories;
        }
        if (combinations > kMostCombinations) return 0;
      }
      Pass pass(dat, chosen, variables, list, values, valuesTogether, poll, context);
      pass.selectionGiven_ = selecting;
      const int got = pass.run();
      if (got == -1) {
        for (Variable& v : variables)
          if (v.filling) v.kept->complete = true;
        return 1;
      }
      if (got < 0) return 0;
      Variable& found = variables[size_t(got)];
      found.shared = true;
      if (found.kept) {
        // Known from now on: its categories share records.
        found.kept->shared = true;
        scratchOf(dat).forget(*found.kept);
        found.kept = nullptr;
        found.filling = false;
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

}  // namespace nolk
