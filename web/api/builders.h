// Builders: the engine and the Tab control keep state in their handles (a dat's working memory,
// its kept numberings, the control's own cells), so one handle builds one table at a time. A
// builder is a copy of a published set opened for building alone, with a Tab control per dat;
// each set keeps a small pool of them, opened as demand asks and never more than its bound, so
// tables of one set are built side by side and the memory they take is bounded whatever the number
// of clients. The processors are shared among the builds running: each pass takes a share of them
// as its crew rather than a full crew of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct NolkSet;
namespace tabctl {
class Tab;
}

namespace web {

struct DatInfo;
struct Progress;

// The set at `path` opened read-only, its caches and kept numberings within `budgetBytes`; null
// when it does not open.
NolkSet* openWithin(const std::string& path, int64_t budgetBytes);

class Builder {
 public:
  Builder(const std::string& path, int64_t budgetBytes);  // throws std::runtime_error when it does not open
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  // The control bound to the dat on this builder's own handles; null when it cannot bind.
  tabctl::Tab* tab(const DatInfo& dat);

 private:
  NolkSet* set_ = nullptr;
  int32_t usage_ = 0;
  std::map<std::string, std::shared_ptr<tabctl::Tab>> tabs_;
};

// The processors the builds running share: a build takes up to its asked threads of those free,
// no more than its fair part (the processors over the builds that can run at once) and one at
// least, so the threads of all builds are never more than the processors and the builds.
class ThreadShare {
 public:
  explicit ThreadShare(int processors) : processors_(processors), free_(processors) {}
  int take(int most, int builds = 1);
  void give(int n);

  // Threads taken for one build, given back at the end (or before, by give()).
  class Taken {
   public:
    Taken(ThreadShare& share, int most, int builds = 1) : share_(share), n_(share.take(most, builds)) {}
    ~Taken() { give(); }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;
    int threads() const { return n_; }
    void give() {
      if (n_ > 0) share_.give(n_);
      n_ = 0;
    }

   private:
    ThreadShare& share_;
    int n_;
  };

 private:
  std::mutex lock_;
  const int processors_;
  int free_;
};

class BuilderPool {
 public:
  BuilderPool(std::string path, int most, int64_t budgetBytes);
  ~BuilderPool();

  // A builder kept for one build, back in the pool when the lease ends.
  class Lease {
   public:
    Lease(BuilderPool& pool, std::unique_ptr<Builder> builder) : pool_(&pool), builder_(std::move(builder)) {}
    Lease(Lease&&) = default;
    ~Lease();
    Builder& operator*() const { return *builder_; }
    Builder* operator->() const { return builder_.get(); }

   private:
    BuilderPool* pool_;
    std::unique_ptr<Builder> builder_;
  };

  // A builder for the caller, opened when none is free and the bound allows; else waits for one,
  // hearing a stop or the request's time bound every 20 ms (ApiError 409 or 503).
  Lease take(const Progress& progress);
  int opened() const;
  // The builds of this pool that can run now: those wanting a builder or holding one, at most the
  // bound.
  int running() const { return std::min(wanting_.load(), most_); }

 private:
  Lease takeWanted(const Progress& progress);
  void give(std::unique_ptr<Builder> builder);

  const std::string path_;
  const int most_;
  const int64_t budget_;
  mutable std::mutex lock_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Builder>> idle_;
  int opened_ = 0;
  std::atomic<int> wanting_{0};
};

}  // namespace web
