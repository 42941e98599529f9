// The crew of the one pass (tables/crew.h) against a serial run: generated jobs of random sizes on
// crews of random sizes, each item's work written apart, give what the items run one after another
// give, every item run once and by one of the workers allowed; a job whose item or poll fails is
// given up, and no item is run twice. One crew runs job after job; a parked crew is taken by the
// next dat that wants no more threads than it has. NOLK_SEED gives the first seed and
// NOLK_CREW_JOBS the number of jobs for a longer run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tables/crew.h"

namespace {

using nolk::tables::Crew;

uint32_t envNumber(const char* name, uint32_t otherwise) {
  const char* text = std::getenv(name);
  return text ? uint32_t(std::strtoul(text, nullptr, 10)) : otherwise;
}

// An item's work: a few thousand steps of a generator seeded by the job and the item.
uint64_t workOf(uint32_t job, int32_t item, int steps) {
  std::mt19937_64 rng(uint64_t(job) << 32 | uint32_t(item));
  uint64_t sum = 0;
  for (int k = 0; k < steps; ++k) sum += rng() >> (k % 7);
  return sum;
}

TEST(Crew, JobsOnAnyCrewGiveWhatASerialRunGivesEachItemOnce) {
  const uint32_t first = envNumber("NOLK_SEED", 29), jobs = envNumber("NOLK_CREW_JOBS", 300);
  std::mt19937 rng(first);
  std::vector<std::unique_ptr<Crew>> crews;
  for (int helpers : {0, 1, 3, 7}) crews.push_back(std::make_unique<Crew>(helpers));
  for (uint32_t job = first; job < first + jobs; ++job) {
    Crew& crew = *crews[rng() % crews.size()];
    const int32_t count = rng() % 8 == 0 ? int32_t(rng() % 3) : int32_t(rng() % 400);
    const int workers = 1 + int(rng() % uint32_t(crew.size()));
    const int steps = int(rng() % 3000);
    SCOPED_TRACE("job " + std::to_string(job) + ": " + std::to_string(count) + " items, " + std::to_string(workers) +
                 " of " + std::to_string(crew.size()) + " workers");
    std::vector<uint64_t> got(size_t(count), 0);
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    std::atomic<int> strayWorker{-1}, polls{0};
    const bool ok = crew.run(
        count,
        [&](int w, int32_t item) {
          if (w < 0 || w >= workers) strayWorker = w;
          ++runs[size_t(item)];
          got[size_t(item)] = workOf(job, item, steps);
          return true;
        },
        [&] {
          ++polls;
          return true;
        },
        workers);
    ASSERT_TRUE(ok);
    EXPECT_EQ(strayWorker.load(), -1);
    for (int32_t item = 0; item < count; ++item) {
      ASSERT_EQ(runs[size_t(item)].load(), 1) << "item " << item;
      ASSERT_EQ(got[size_t(item)], workOf(job, item, steps)) << "item " << item;
    }
    // The caller polls after each item it ran itself.
    if (workers == 1) {
      EXPECT_GE(polls.load(), count);
    }
  }
}

// An item that fails gives the job up on any number of workers, and so does a poll that says
// stop on the caller alone (the only worker sure to poll): run() says so, no item runs twice, none
// is begun after the poll, and the crew runs its next job in full.
TEST(Crew, AJobGivenUpByAnItemOrAPollFailsAndTheCrewGoesOn) {
  std::mt19937 rng(envNumber("NOLK_SEED", 29) + 7);
  Crew crew(3);
  for (int round = 0; round < 60; ++round) {
    const int32_t count = 1 + int32_t(rng() % 300);
    const int32_t failing = int32_t(rng() % uint32_t(count));
    const bool byPoll = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + ": item " + std::to_string(failing) + " of " +
                 std::to_string(count) + (byPoll ? " stops the poll" : " fails"));
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    std::atomic<bool> failed{false};
    const bool ok = crew.run(
        count,
        [&](int, int32_t item) {
          ++runs[size_t(item)];
          if (item != failing) return true;
          failed = true;
          return byPoll;
        },
        [&] { return !(byPoll && failed.load()); }, byPoll ? 1 : crew.size());
    EXPECT_FALSE(ok);
    for (int32_t item = 0; item < count; ++item) {
      if (byPoll) ASSERT_EQ(runs[size_t(item)].load(), item <= failing ? 1 : 0) << "item " << item;
      else ASSERT_LE(runs[size_t(item)].load(), 1) << "item " << item;
    }
    EXPECT_EQ(runs[size_t(failing)].load(), 1);
    std::atomic<int32_t> all{0};
    ASSERT_TRUE(crew.run(count, [&](int, int32_t) { return ++all, true; }, [] { return true; }, crew.size()));
    EXPECT_EQ(all.load(), count);
  }
}

// A crew no dat holds is kept and taken by the next that wants no more threads than it has; one
// that wants more gets a crew of its own size; one that wants one thread gets none.
TEST(Crew, AParkedCrewIsTakenByTheNextThatFitsIt) {
  std::unique_ptr<Crew> none;
  nolk::tables::startCrew(none, 1);
  EXPECT_EQ(none, nullptr);
  std::unique_ptr<Crew> a;
  nolk::tables::startCrew(a, 4);
  ASSERT_NE(a, nullptr);
  EXPECT_GE(a->size(), 4);
  Crew* parked = a.get();
  nolk::tables::parkCrew(std::move(a));
  std::unique_ptr<Crew> b;
  nolk::tables::startCrew(b, 3);
  EXPECT_EQ(b.get(), parked);
  nolk::tables::startCrew(b, 6);
  ASSERT_NE(b, nullptr);
  EXPECT_GE(b->size(), 6);
  std::atomic<int32_t> all{0};
  EXPECT_TRUE(b->run(100, [&](int, int32_t) { return ++all, true; }, [] { return true; }, b->size()));
  EXPECT_EQ(all.load(), 100);
}

}  // namespace
