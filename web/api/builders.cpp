// Builders of tables and their pools (builders.h).
#include "builders.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "automation.h"
#include "errors.h"
#include "nolk32.h"
#include "sets.h"
#include "tabctl.h"
#include "tables.h"

namespace web {

namespace {

// The budget a set takes is the engine's default at its open: set and opened under one lock, so
// builders of two pools opening at once each get their own.
std::mutex& openingLock() {
  static std::mutex one;
  return one;
}

}  // namespace

NolkSet* openWithin(const std::string& path, int64_t budgetBytes) {
  std::lock_guard<std::mutex> g(openingLock());
  // The default budget is set, the set opened and the old default put back under one lock, so
  // another builder opening at the same moment can neither take this budget nor restore its own
  // between the two calls. The returned previous value is restored whether or not the open
  // succeeded.
  const int64_t before = NOLKSetDefaultMemoryBudget(budgetBytes);
  NolkSet* set = NOLKOpen(path.c_str(), "SrFrIrArMrRrDr", 0, 0);
  NOLKSetDefaultMemoryBudget(before);
  return set;
}

Builder::Builder(const std::string& path, int64_t budgetBytes) {
  set_ = openWithin(path, budgetBytes);
  if (!set_) throw std::runtime_error("The set does not open for building.");
  usage_ = automation::registerUsage(automation::HandleKind::Set, set_);
}

Builder::~Builder() {
  // The Tab controls are bound on this builder's usage handle, so they are unbound before the
  // usage is unregistered and the set closed.
  for (auto& [name, t] : tabs_) t->Unbind();
  tabs_.clear();
  if (usage_) automation::unregisterUsage(usage_);
  if (set_) NOLKClose(set_);
}

tabctl::Tab* Builder::tab(const DatInfo& dat) {
  auto it = tabs_.find(dat.name);
  if (it != tabs_.end()) return it->second.get();
  auto t = tabctl::makeTab();
  try {
    t->Use(usage_, dat.name);
  } catch (const std::exception&) {
    return nullptr;
  }
  tabs_[dat.name] = t;
  return t.get();
}

int ThreadShare::take(int most, int builds) {
  std::lock_guard<std::mutex> g(lock_);
  // Example: 8 processors and 3 builds give a fair part of 2; with free_ at 1 and most 4, n is
  // min(1, 2) = 1. With free_ at 0 the clamp still yields 1, so free_ can drop below zero until
  // give() adds the threads back.
  const int fair = processors_ / std::max(builds, 1);
  const int n = std::clamp(std::min(free_, fair), 1, std::max(most, 1));
  free_ -= n;
  return n;
}

void ThreadShare::give(int n) {
  std::lock_guard<std::mutex> g(lock_);
  free_ += n;
}

BuilderPool::BuilderPool(std::string path, int most, int64_t budgetBytes)
    : path_(std::move(path)), most_(std::max(most, 1)), budget_(budgetBytes) {}

BuilderPool::~BuilderPool() = default;

BuilderPool::Lease::~Lease() {
  if (builder_) pool_->give(std::move(builder_));
}

BuilderPool::Lease BuilderPool::take(const Progress& progress) {
  // wanting_ counts a build from before it waits, so running() includes waiting builds. It comes
  // down here when taking throws, or in give() when the lease ends.
  ++wanting_;
  try {
    return takeWanted(progress);
  } catch (...) {
    --wanting_;
    throw;
  }
}

BuilderPool::Lease BuilderPool::takeWanted(const Progress& progress) {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    if (!idle_.empty()) {
      std::unique_ptr<Builder> b = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(b));
    }
    if (opened_ < most_) {
      // opened_ is raised before unlocking, so other takers see the slot as used and cannot open
      // past most_ while this slow open runs outside the lock.
      ++opened_;
      g.unlock();
      try {
        return Lease(*this, std::make_unique<Builder>(path_, budget_));
      } catch (...) {
        g.lock();
        --opened_;
        // The slot is free again, so one waiter is woken to try opening in its place.
        freed_.notify_one();
        throw ApiError(503, "busy", "The server cannot open the set for another table now; try again in a moment.");
      }
    }
    if (progress.cancel) throw ApiError(409, "cancelled", "The table was cancelled.");
    if (progress.stopped())
      throw ApiError(503, "timeout", "The server is busy with other tables; try again in a moment.");
    // The wait is timed so cancel and the time bound are checked every 20 ms even when no builder
    // comes back.
    freed_.wait_for(g, std::chrono::milliseconds(20));
  }
}

void BuilderPool::give(std::unique_ptr<Builder> builder) {
  {
    std::lock_guard<std::mutex> g(lock_);
    idle_.push_back(std::move(builder));
  }
  --wanting_;
  freed_.notify_one();
}

int BuilderPool::opened() const {
  std::lock_guard<std::mutex> g(lock_);
  return opened_;
}

}  // namespace web
