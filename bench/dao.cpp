// The database export's engine work against plain SQLite: 1,000,000 rows of 10 text fields into a
// new Jet-target database, through the engine (a created database, CREATE TABLE, one INSERT per
// row with its values bound, Close), beside a plain program that inserts the same rows with one
// prepared statement in one transaction, without a journal or syncing (as the engine does). Both
// make the same texts row by row and write a file in the same folder. The last line gives the
// engine's time over the plain program's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dao.h"
#include "ratio.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kFields = 10;

benchratio::ScratchDir& scratch() {
  static benchratio::ScratchDir dir("bench_dao");
  return dir;
}

// The texts of row r: a few letters and the row number, different per field.
void makeRow(int r, std::vector<std::string>& row) {
  char buf[32];
  for (int f = 0; f < kFields; ++f) {
    int n = std::snprintf(buf, sizeof buf, "%c%c%d", 'A' + f, 'a' + (r % 26), r * 7 + f);
    row[static_cast<size_t>(f)].assign(buf, static_cast<size_t>(n));
  }
}

void BM_Engine(benchmark::State& state) {
  const std::string file = scratch().path() + "/engine.mdb";
  std::string create = "CREATE TABLE \"PERSON\" (";
  std::string insert = "INSERT INTO \"PERSON\" (";
  for (int f = 0; f < kFields; ++f) {
    create += (f ? ", \"F" : "\"F") + std::to_string(f) + "\" TEXT(20)";
    insert += (f ? ", \"F" : "\"F") + std::to_string(f) + "\"";
  }
  create += ")";
  insert += ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  std::vector<std::string> row(kFields);
  for (auto _ : state) {
    auto db = dao::Database::Create(file, ";LANGID=0x0409;CP=1252;COUNTRY=0");
    db->Execute(create, dao::dbFailOnError);
    for (int r = 0; r < kRows; ++r) {
      makeRow(r, row);
      db->Execute(insert, dao::dbFailOnError, row);
    }
    db->Close();
    std::remove(file.c_str());
  }
}

void BM_PlainSqlite(benchmark::State& state) {
  const std::string file = scratch().path() + "/plain.db";
  std::string create = "CREATE TABLE PERSON (";
  for (int f = 0; f < kFields; ++f) create += (f ? ", F" : "F") + std::to_string(f) + " TEXT";
  create += ")";
  std::vector<std::string> row(kFields);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // No journal and no syncing, as the engine sets for a database it creates.
    sqlite3_exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO PERSON VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &s, nullptr);
    for (int r = 0; r < kRows; ++r) {
      makeRow(r, row);
      for (int f = 0; f < kFields; ++f)
        sqlite3_bind_text(s, f + 1, row[static_cast<size_t>(f)].data(), static_cast<int>(row[static_cast<size_t>(f)].size()),
                          SQLITE_STATIC);
      if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::remove(file.c_str());
  }
}

BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  scratch();
  benchmark::Initialize(&argc, argv);
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::printf("engine export time / plain SQLite time: %.2f (goal at most 1.5)\n",
              recorder.times("BM_Engine/iterations:3", "BM_PlainSqlite/iterations:3"));
  return 0;
}
