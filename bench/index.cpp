// Finding 100,000 random codes in a value index of 1,000,000 entries (three levels of pages)
// through NOLKIndexLocate, beside the same lookups in SQLite on a table with an index on its code
// column, SQLite given a page cache that holds its whole database and the lookups run as one
// prepared statement in one read transaction (a statement per lookup in its own transaction
// would time SQLite's locking, not its lookups). The last line gives the ratio of the two (value
// index time / SQLite time).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "common.h"
#include "mkset.h"
#include "mkset_index.h"
#include "nolk32.h"
#include "ratio.h"

namespace {

constexpr int32_t kEntries = 1000000;
constexpr int kLookups = 100000;

int32_t codeOf(int32_t k) { return 7 * k + 3; }  // distinct codes with gaps between them

const std::string& root() {
  static benchratio::ScratchDir dir("bench_index");
  return dir.path();
}

// The set with its index, written once.
const std::string& setPath() {
  static std::string path = [] {
    mkset::Set set;
    set.name = "BENCH";
    mkset::Dat d;
    d.name = "D";
    d.recordCount = kEntries;
    mkset::Field f = benchratio::field("CODE", 1, 8, 2);
    f.key = true;
    d.fields.push_back(f);
    set.dats.push_back(d);
    mkset::Placement p = mkset::write(set, root());
    std::vector<mkset::IndexItem> items(static_cast<size_t>(kEntries));
    for (int32_t k = 0; k < kEntries; ++k) {
      mkset::IndexItem& it = items[size_t(k)];
      it.indexNumber = 1;
      it.itemNumber = 1;
      it.type = 2;
      it.typed = 1;
      it.longValue = codeOf(k);
      it.records = {k + 1};
    }
    mkset::IndexPlacement ip = mkset::writeIndex(p.setPath, p.auxPath, mkset::Version::V2, items);
    std::printf("index: %d pages, %d levels\n", ip.pages, ip.levels);
    return p.setPath;
  }();
  return path;
}

sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* h = nullptr;
    sqlite3_open((root() + "/codes.db").c_str(), &h);
    // A page cache of 256 MB: the whole database stays in SQLite's memory.
    sqlite3_exec(h, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(h, "CREATE TABLE codes(code INTEGER, record INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(h, "INSERT INTO codes VALUES(?, ?)", -1, &insert, nullptr);
    for (int32_t k = 0; k < kEntries; ++k) {
      sqlite3_bind_int(insert, 1, codeOf(k));
      sqlite3_bind_int(insert, 2, k + 1);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(h, "CREATE INDEX codes_code ON codes(code)", nullptr, nullptr, nullptr);
    return h;
  }();
  return db;
}

std::vector<int32_t> lookups() {
  std::mt19937 rng(5);
  std::vector<int32_t> keys(kLookups);
  for (int32_t& k : keys) k = int32_t(rng() % uint32_t(kEntries));
  return keys;
}

void BM_IndexLocate(benchmark::State& state) {
  const int16_t cache = int16_t(state.range(0));
  NolkSet* set = NOLKOpen(setPath().c_str(), "SrFrIrAr", cache, 0);
  if (!set) {
    state.SkipWithError("the set does not open");
    return;
  }
  std::vector<int32_t> keys = lookups();
  int64_t found = 0;
  for (auto _ : state) {
    for (int32_t k : keys) {
      NolkIndexEntry e{};
      e.indexNumber = 1;
      e.itemNumber = 1;
      e.type = 2;
      std::snprintf(e.value, sizeof e.value, "%d", codeOf(k));
      found += NOLKIndexLocate(set, 0, &e) && e.location == k + 1;
    }
  }
  NOLKClose(set);
  if (found != int64_t(state.iterations()) * kLookups) state.SkipWithError("a code was not found");
  state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}
BENCHMARK(BM_IndexLocate)->Arg(32)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_SqliteLookup(benchmark::State& state) {
  sqlite3* db = database();
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT record FROM codes WHERE code = ?", -1, &query, nullptr);
  std::vector<int32_t> keys = lookups();
  int64_t found = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t k : keys) {
      // The key goes in as the same text the value index is given.
      char text[16];
      std::snprintf(text, sizeof text, "%d", codeOf(k));
      sqlite3_bind_int(query, 1, int(std::strtol(text, nullptr, 10)));
      found += sqlite3_step(query) == SQLITE_ROW && sqlite3_column_int(query, 0) == k + 1;
      sqlite3_reset(query);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(query);
  if (found != int64_t(state.iterations()) * kLookups) state.SkipWithError("a code was not found");
  state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}
BENCHMARK(BM_SqliteLookup)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setPath();
  database();
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  sqlite3_close(database());
  std::printf("value index time / SQLite time: %.2f (2048 pages asked for); %.2f (goal 0.2, the "
              "32 pages asked for by default)\n",
              recorder.times("BM_IndexLocate/2048", "BM_SqliteLookup"),
              recorder.times("BM_IndexLocate/32", "BM_SqliteLookup"));
  return 0;
}
