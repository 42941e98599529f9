// The crew of a dat's cross counts: the threads that take the items of a job in turn, the calling
// thread among them, and what each of them counts in (Worker, in Area memory taken from the system
// whole). A job's items are each run once, by whichever thread takes them first; a job's result
// is the same whatever thread ran which item, so long as the job's items write apart. A crew is
// kept with the dat's working memory from one count to the next, and one is kept for the next dat
// once the dat closes (parkCrew).
//
// The names of this room's working parts are its own (hidden outside the engine's library), so the
// compiler treats every call among them as a call within the library and inlines as it sees fit.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine.h"

namespace nolk {
namespace tables __attribute__((visibility("hidden"))) {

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

struct Sink;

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
// Its members are seen outside the library, for the crew's own test.
class __attribute__((visibility("default"))) Crew {
 public:
  // Starts `helpers` threads beside the caller's (fewer where the system starts no more).
  explicit Crew(int helpers);
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew();
  int size() const { return helpers_ + 1; }

  // Runs job(worker, item) for every item in [0, count), worker 0 being the caller, which calls
  // poll() after each of its items and every few milliseconds while the others finish theirs; only
  // the first `workers` take items. No item is begun once job or poll has returned false; false then.
  bool run(int32_t count, const std::function<bool(int, int32_t)>& job, const std::function<bool()>& poll,
           int workers);

  // The slab a helper took for worker `worker` (0: the calling thread) as it started, or nothing
  // (not there yet, or taken).
  Area<uint8_t> takeSpare(int worker);

 private:
  void work(int worker, const std::function<bool()>* poll);
  void loop(int worker);
  // A helper, as it starts and before any count needs it, takes the memory it will first count in
  // (on a virtual machine a fresh page costs far more than its bytes): a worker's slab, the rooms
  // its thread reads runs of records in, and its own part of the C library's memory (for what
  // its first blocks take from it).
  void prepare(int worker);
  // A worker's slab, written once on every page so that the pages are there, left for takeSpare.
  void prepareSlab(int worker);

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

// A crew no open dat holds, kept for the next dat that counts (see crew.cpp); nothing for null.
// Seen outside the library, as Crew is, for the crew's own test.
__attribute__((visibility("default"))) void parkCrew(std::unique_ptr<Crew> crew);

// Makes `crew` a crew of at least `size` threads with the caller (none for one): the one held
// where it is large enough, else one parked, else a new one.
__attribute__((visibility("default"))) void startCrew(std::unique_ptr<Crew>& crew, int size);

// The crew kept with the dat's working memory (pass.cpp), made a crew of at least `size` threads
// with the caller, for other jobs over the dat's records than a count (a selection reading a
// field's numbers); null for one thread, where the caller works alone.
Crew* datCrew(NolkDat* dat, int size);

}  // namespace tables
}  // namespace nolk
