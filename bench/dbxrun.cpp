// The database export run as the server drives it: 1,000,000 records of 10 fields (four texts,
// four whole numbers, a wage with two implied decimals and a weight written with its own point)
// read by the Exp control and exported to a new Jet-target database (CREATE TABLE, one INSERT per
// record with its values bound as numbers or texts, Close), beside a plain program that cuts the
// same records into the same 10 values (the records made before the timing, as the run's are in the
// dat's file; numbers parsed and bound as integers or reals, texts without their trailing blanks)
// and inserts them with one prepared statement in one transaction into a table of the same column
// types. Both timed by the wall clock, best of 3; the last line gives the run's time over the plain
// program's (the goal is at most 1.5).
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

#include "automation.h"
#include "common.h"
#include "expctl.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"
#include "run.h"

namespace {

constexpr int32_t kRecords = 1000000;

benchratio::ScratchDir scratch("bench_dbxrun");
constexpr double kScale[] = {1, 10, 100, 1000, 10000};

struct Column {
  const char* name;
  int16_t start, length;
  uint8_t type;  // 1 text, 2 long, 3 double
  int8_t implied;
};
constexpr Column kColumns[] = {{"HH", 1, 7, 2, 0},     {"PN", 8, 2, 2, 0},      {"SEX", 10, 1, 1, 0},
                               {"AGE", 11, 3, 2, 0},   {"MARSTAT", 14, 1, 1, 0}, {"EDUC", 15, 1, 1, 0},
                               {"OCCUP", 16, 4, 1, 0}, {"WAGE", 20, 8, 3, 2},   {"HOURS", 28, 3, 2, 0},
                               {"WEIGHT", 31, 8, 3, 0}};

std::string record(int32_t n) {
  char r[48];
  std::snprintf(r, sizeof r, "%7d%2d%1d%3d%1d%1d%4d%8d%3d%8.4f", (n + 1) / 2, 2 - n % 2, n % 2 + 1, n % 90, n % 5, n % 7,
                n % 9000, (n * 31) % 10000000, n % 80, double(n % 99999) / 10000.0);
  return r;
}

std::string setPath() {
  static const std::string path = [] {
    mkset::Set set;
    set.name = "BENCH";
    mkset::Dat p;
    p.name = "PERSON";
    p.recordCount = kRecords;
    for (const Column& c : kColumns) {
      p.fields.push_back(benchratio::field(c.name, c.start, c.length, c.type));
      p.fields.back().implied = c.implied;
    }
    p.recordMaker = record;
    set.dats = {p};
    return mkset::write(set, scratch.path() + "/set").setPath;
  }();
  return path;
}

double runSeconds = 0, plainSeconds = 0;

void keepBest(benchmark::State& state, std::chrono::steady_clock::time_point start, double& best) {
  benchratio::keepBest(state, benchratio::secondsSince(start), best);
}

void BM_Run(benchmark::State& state) {
  NolkSet* set = NOLKOpen(setPath().c_str(), "SrFrIrArMrR", 0, 0);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  {
    expctl::Exp person;
    person.Use(usage, "PERSON");
    nolkdbx::DbxWindow base;
    base.exp = &person;
    base.DatName = base.TableName = "PERSON";
    for (const Column& c : kColumns) base.fields.push_back(c.name);
    const std::string file = scratch.path() + "/run.mdb";
    for (auto _ : state) {
      nolkdbx::DbxHost host;
      host.pump = [] { automation::pumpOnce(); };  // as the server lets messages run
      host.pickFile = [&](const std::string&, const std::string&, const std::string&) { return file; };
      nolkdbx::DbxRun run(host);
      run.ExportWindows = {&base};
      run.SelectTarget("Jet 2.x");
      const auto start = std::chrono::steady_clock::now();
      if (run.Start() != nolkdbx::DbxRun::Ending::Success) {
        state.SkipWithError("the export failed");
        break;
      }
      keepBest(state, start, runSeconds);
      sqlite3* db = nullptr;
      sqlite3_stmt* count = nullptr;
      sqlite3_open(file.c_str(), &db);
      // The table takes the name of the file chosen.
      sqlite3_prepare_v2(db, "SELECT count(*) FROM run", -1, &count, nullptr);
      if (sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int(count, 0) != kRecords)
        state.SkipWithError("the table does not hold every record");
      sqlite3_finalize(count);
      sqlite3_close(db);
      std::remove(file.c_str());
    }
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
}

void BM_PlainSqlite(benchmark::State& state) {
  const std::string file = scratch.path() + "/plain.db";
  std::string create = "CREATE TABLE PERSON (", insert = "INSERT INTO PERSON VALUES (";
  for (const Column& c : kColumns) {
    const char* type = c.type == 1 ? " TEXT" : c.type == 2 ? " INTEGER" : " REAL";
    create += std::string(c.start > 1 ? ", " : "") + c.name + type;
    insert += c.start > 1 ? ", ?" : "?";
  }
  create += ")";
  insert += ")";
  // The records are at hand, as the run's are in the dat's file.
  std::vector<std::string> records;
  records.reserve(kRecords);
  for (int32_t n = 1; n <= kRecords; ++n) records.push_back(record(n));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &s, nullptr);
    for (const std::string& r : records) {
      int k = 1;
      for (const Column& c : kColumns) {
        const char* piece = r.data() + c.start - 1;
        const char* end = piece + c.length;
        if (c.type == 1) {
          while (end > piece && end[-1] == ' ') --end;
          sqlite3_bind_text(s, k++, piece, int(end - piece), SQLITE_STATIC);
          continue;
        }
        while (piece < end && *piece == ' ') ++piece;
        int64_t whole = 0;
        double real = 0;
        if (c.type == 2 && std::from_chars(piece, end, whole).ec == std::errc()) {
          sqlite3_bind_int64(s, k++, whole);
        } else if (std::from_chars(piece, end, real).ec == std::errc()) {
          sqlite3_bind_double(s, k++, c.implied ? real / kScale[c.implied] : real);
        } else {
          sqlite3_bind_null(s, k++);
        }
      }
      if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    keepBest(state, start, plainSeconds);
    std::remove(file.c_str());
  }
}

BENCHMARK(BM_Run)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the server's event loop, which its message pump passes through
  if (!benchratio::runAll(argc, argv, setPath)) return 1;
  std::printf("database export run time / plain SQLite time (1,000,000 records x 10 fields, best of 3; goal at most 1.5): %.2f\n",
              plainSeconds > 0 ? runSeconds / plainSeconds : 0.0);
  return 0;
}
