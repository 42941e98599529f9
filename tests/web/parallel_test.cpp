// Tables built side by side: many threads asking one library for generated tables get, request by
// request, the very answer (cells, suppressions, notes, refusals) that one builder gives them one
// at a time; the builders opened never pass their bound; the processors are shared, never over
// drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

#include "builders.h"
#include "errors.h"
#include "tables.h"
#include "webfix.h"

namespace {

using nlohmann::json;

struct Libraries {
  harness::TempDir dir;
  std::string setPath;
  web::Config one, many;
  std::unique_ptr<web::Library> serial, side;

  explicit Libraries(uint32_t seed) {
    const auto persons = webfix::people(seed, 20000);
    setPath = mkset::write(mkset::parse(webfix::description(persons)), dir.str()).setPath;
    harness::writeFile(dir.file("design.txt"), "design PERS\nweight W\nstrata C\n");
    auto conf = [&](int builders) {
      return R"({"port": 0, "table_builders": )" + std::to_string(builders) + R"(, "sets": [
        {"id": "pub", "path": ")" + setPath + R"(", "access": "public", "rules": {"minimum": 10, "max_cv": 8}},
        {"id": "full", "path": ")" + setPath + R"(", "access": "restricted",
         "designs": {"main": {"path": "design.txt", "dat": "PERS"}},
         "rules": {"minimum": 0, "free_selection": true}}]})";
    };
    one = web::parseConfig(conf(1), dir.str());
    many = web::parseConfig(conf(3), dir.str());
    serial = std::make_unique<web::Library>(one);
    side = std::make_unique<web::Library>(many);
  }
};

struct Asked {
  std::string set;
  web::TableRequest request;
};

// Requests of every kind: counts, percents, means and sums, weighted or not, crossed on pages, rows
// and columns, with and without totals, selections of codes on the public set and free ones (some
// refused by the control) on the other, errors under the design.
std::vector<Asked> generated(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  auto pick = [&](int k) { return int(rng() % uint32_t(k)); };
  std::vector<Asked> out;
  while (int(out.size()) < n) {
    Asked a;
    a.set = pick(2) ? "pub" : "full";
    web::TableRequest& r = a.request;
    r.dat = "PERS";
    std::vector<std::string> fields{"A", "B", "C"};
    std::shuffle(fields.begin(), fields.end(), rng);
    r.rows = {fields[0]};
    if (pick(4) == 0) r.rows.push_back(fields[1]);
    else if (pick(2)) r.columns = {fields[1]};
    if (r.rows.size() == 1 && !r.columns.empty() && pick(3) == 0) r.pages = {fields[2]};
    static const char* statistics[] = {"count", "percent", "mean", "sum"};
    r.statistic = statistics[pick(4)];
    if (r.statistic == "percent") {
      if (r.columns.size() != 1) r.statistic = "count";
      else r.percent = pick(2) ? "row" : "column";
    }
    if (r.statistic == "mean" || r.statistic == "sum") r.field = "INC";
    r.totals = pick(4) != 0;
    r.weight = pick(2) ? "W" : "";
    if (a.set == "pub") {
      if (pick(2)) r.selection = "C=" + std::to_string(1 + pick(3)) + (pick(2) ? "|3" : "");
    } else {
      static const char* free[] = {"", "INC>50000", "A=1|2 and INC<30000", "ZZ=1", "A=9"};
      r.selection = free[pick(5)];
      if (pick(3) == 0) {
        r.design = "main";
        r.errors = r.statistic == "count" ? "" : "se";
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

// The answer's text, or its refusal's status, code and words.
std::string answerOf(web::Library& library, const Asked& a) {
  web::Progress progress;
  try {
    return web::buildTable(library, *library.find(a.set), a.request, 20000, progress).dump();
  } catch (const web::ApiError& e) {
    return "error " + std::to_string(e.status) + " " + e.code + ": " + e.what();
  }
}

TEST(WebParallel, TablesBuiltOnEightThreadsAreEachTheAnswerOfOneBuiltAlone) {
  const uint32_t seed = std::getenv("NOLK_SEED") ? uint32_t(std::atoi(std::getenv("NOLK_SEED"))) : 20261217u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  Libraries libs(seed);
  const std::vector<Asked> asked = generated(seed, 60);
  std::vector<std::string> alone;
  int refusedCount = 0;
  for (const Asked& a : asked) {
    alone.push_back(answerOf(*libs.serial, a));
    refusedCount += alone.back().rfind("error", 0) == 0;
  }
  // Both kinds of answer are in the mix.
  ASSERT_GT(refusedCount, 0);
  ASSERT_LT(refusedCount, int(asked.size()) / 2);

  constexpr int kThreads = 8;
  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<size_t> order(asked.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), std::mt19937(seed + uint32_t(t)));
      for (int round = 0; round < 2; ++round)
        for (size_t i : order) {
          const std::string got = answerOf(*libs.side, asked[i]);
          if (got == alone[i]) continue;
          size_t at = 0;
          while (at < got.size() && at < alone[i].size() && got[at] == alone[i][at]) ++at;
          const size_t from = at < 120 ? 0 : at - 120;
          mismatches[size_t(t)].push_back("request " + std::to_string(i) + " differs at " + std::to_string(at) +
                                          ": alone ..." + alone[i].substr(from, 240) + "\n side by side ..." +
                                          got.substr(from, 240));
        }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(mismatches[size_t(t)].empty()) << mismatches[size_t(t)].front();
  // Builds did run side by side, on no more builders than the bound.
  const int opened = libs.side->find("pub")->builders->opened() + libs.side->find("full")->builders->opened();
  EXPECT_GT(opened, 2);
  EXPECT_LE(libs.side->find("pub")->builders->opened(), 3);
  EXPECT_LE(libs.side->find("full")->builders->opened(), 3);
}

TEST(WebParallel, BuildsShareTheProcessorsTakingOneAtLeastAndGivingBackWhatTheyTook) {
  web::ThreadShare share(8);
  // Asked, given: the free processors up to the ask, and one when none is free.
  struct Case {
    int ask, given;
  } cases[] = {{4, 4}, {3, 3}, {4, 1}, {2, 1}, {1, 1}};
  std::vector<std::unique_ptr<web::ThreadShare::Taken>> taken;
  int total = 0;
  for (const Case& c : cases) {
    taken.push_back(std::make_unique<web::ThreadShare::Taken>(share, c.ask));
    EXPECT_EQ(taken.back()->threads(), c.given) << "asking " << c.ask;
    total += taken.back()->threads();
  }
  EXPECT_LE(total, 8 + int(std::size(cases)));
  taken.erase(taken.begin(), taken.begin() + 2);  // the first two builds end
  {
    web::ThreadShare::Taken next(share, 8);
    EXPECT_EQ(next.threads(), 5);  // 7 given back to the 2 over drawn
  }
  taken.clear();
  EXPECT_EQ(web::ThreadShare::Taken(share, 16).threads(), 8);
  // With several builds able to run at once, none takes more than its fair part of the processors.
  struct Fair {
    int ask, builds, given;
  } fair[] = {{4, 4, 2}, {4, 3, 2}, {8, 2, 4}, {2, 16, 1}, {4, 0, 4}};
  for (const Fair& f : fair)
    EXPECT_EQ(web::ThreadShare::Taken(share, f.ask, f.builds).threads(), f.given) << f.ask << " of " << f.builds;
}

}  // namespace
