// The crew of a dat's cross counts (crew.h): its threads, how they take a job's items, and the one
// crew kept for the next dat when a dat closes. A job's items are each begun at most once; once an
// item or the caller's poll has failed no other item is begun, and run() returns only when no
// thread is at work on the job.
#include "tables/crew.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <system_error>

#include "records/recordrun.h"

namespace nolk::tables {

Crew::Crew(int helpers) : helpers_(helpers), threads_(size_t(std::max(helpers, 0))) {
  for (int k = 0; k < helpers_; ++k) {
    try {
      threads_[size_t(k)] = std::thread([this, k] { loop(k + 1); });
    } catch (const std::system_error&) {
      break;  // the others take the items
    }
  }
}

Crew::~Crew() {
  {
    std::lock_guard<std::mutex> l(m_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

bool Crew::run(int32_t count, const std::function<bool(int, int32_t)>& job, const std::function<bool()>& poll,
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

void Crew::work(int worker, const std::function<bool()>* poll) {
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

void Crew::loop(int worker) {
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

void Crew::prepare(int worker) {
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

void Crew::prepareSlab(int worker) {
  Area<uint8_t> slab;
  if (!slab.reserve(Worker::kSlabBytes, true)) return;
  for (size_t at = 0; at < slab.size(); at += 4096) slab.data()[at] = 0;
  spare_[size_t(worker)] = std::move(slab);
  spareReady_[size_t(worker)].store(true, std::memory_order_release);
}

Area<uint8_t> Crew::takeSpare(int worker) {
  if (worker < 0 || worker > helpers_ || !spareReady_[size_t(worker)].exchange(false, std::memory_order_acquire))
    return {};
  return std::move(spare_[size_t(worker)]);
}

namespace {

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

}  // namespace

void parkCrew(std::unique_ptr<Crew> crew) {
  if (!crew) return;
  std::lock_guard<std::mutex> l(idleLock);
  if (!idleCrew) idleCrew = crew.release();
}

void startCrew(std::unique_ptr<Crew>& crew, int size) {
  if (size > 1 && (!crew || crew->size() < size)) {
    crew.reset();
    crew = takeIdleCrew(size);
    if (!crew) crew = std::make_unique<Crew>(size - 1);
  }
}

}  // namespace nolk::tables
