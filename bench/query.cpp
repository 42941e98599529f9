// A weighted count of a two-condition query on a dat of 1,000,000 records ("A:10 to 29 and B=7",
// about 4,000 records): the engine evaluates the query from its value index and record maps and
// sums the weights of the selected records from the .AUX. Measured beside the same sum computed
// by brute force over every record read through the engine, and as SQL in SQLite with the indexes
// a skilled user gives it: one on each of the two columns and one covering the query (its equality
// column, its range column, the weight), from which SQLite answers without reading the table.
// SQLite runs the query with the plan it chooses and with each index forced; its fastest counts.
// All must give the same sum. The last line prints the ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "common.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"

namespace {

constexpr int32_t kRecords = 1000000;
const char* const kQuery = "A:10 to 29 and B=7";
// The plan SQLite chooses, and each index forced.
const char* const kSql[] = {
    "SELECT SUM(w), COUNT(*) FROM t WHERE a BETWEEN 10 AND 29 AND b = 7",
    "SELECT SUM(w), COUNT(*) FROM t INDEXED BY ta WHERE a BETWEEN 10 AND 29 AND b = 7",
    "SELECT SUM(w), COUNT(*) FROM t INDEXED BY tb WHERE a BETWEEN 10 AND 29 AND b = 7",
    "SELECT SUM(w), COUNT(*) FROM t INDEXED BY tbaw WHERE a BETWEEN 10 AND 29 AND b = 7"};
constexpr int kPlans = int(std::size(kSql));

int aOf(int32_t n) { return int((int64_t(n) * 7919) % 100); }
int bOf(int32_t n) { return int(((uint32_t(n) * 2654435761u) >> 7) % 50); }
double weightOf(int32_t n) { return 0.5 + (n % 17) * 0.25; }
bool selected(int a, int b) { return a >= 10 && a <= 29 && b == 7; }

benchratio::ScratchDir& scratch() {
  static benchratio::ScratchDir dir("bench_query");
  return dir;
}

const std::string& setPath() {
  static std::string path = [] {
    mkset::Set set;
    set.name = "QUERY";
    mkset::Dat d;
    d.name = "P";
    d.recordCount = kRecords;
    d.hasWeights = true;
    mkset::Field w = benchratio::field("W", 6, 8, 3);
    w.weighted = true;
    w.weights.reserve(kRecords);
    for (int32_t n = 1; n <= kRecords; ++n) w.weights.push_back(weightOf(n));
    // Values held by many records are record maps.
    d.fields = {benchratio::mappedKey(benchratio::field("A", 1, 3, 2)),
                benchratio::mappedKey(benchratio::field("B", 4, 2, 2)), w,
                benchratio::field("REST", 14, 27, 1)};
    d.recordMaker = [](int32_t n) {
      char text[64];
      std::snprintf(text, sizeof text, "%3d%2d%8.2f%-27s", aOf(n), bOf(n), weightOf(n),
                    "other answers of the record");
      return std::string(text);
    };
    set.dats.push_back(d);
    return mkset::write(set, scratch().path()).setPath;
  }();
  return path;
}

sqlite3* database() {
  static sqlite3* db = [] {
    return benchratio::weightedTable(scratch().path() + "/query.db", kRecords, aOf, bOf, weightOf,
                                     "CREATE INDEX ta ON t(a); CREATE INDEX tb ON t(b);"
                                     "CREATE INDEX tbaw ON t(b, a, w); ANALYZE;");
  }();
  return db;
}

struct Open {
  NolkSet* set = NOLKOpen(setPath().c_str(), "SrFrIrArMrR", 0, 0);
  NolkDat* dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
  ~Open() {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
};

// Each run's answer goes to these globals, which keeps the work from being optimized away:
// the engine, brute force, then SQLite with each plan.
double sums[2 + kPlans];
int32_t counts[2 + kPlans];

void BM_Engine(benchmark::State& state) {
  Open o;
  if (!o.dat || NOLKDatSetWeight(o.dat, 2) != 1) {
    state.SkipWithError("the set does not open");
    return;
  }
  for (auto _ : state) {
    if (NOLKQueryOpen(o.dat, kQuery, 0) != 1) {
      state.SkipWithError("the query fails");
      return;
    }
    sums[0] = NOLKQueryCountWeighted(o.dat);
    counts[0] = NOLKQueryCount(o.dat);
  }
}

void BM_BruteForce(benchmark::State& state) {
  Open o;
  if (!o.dat) {
    state.SkipWithError("the set does not open");
    return;
  }
  for (auto _ : state) {
    double sum = 0;
    int32_t count = 0;
    for (int32_t n = 1; n <= kRecords; ++n) {
      const char* record = NOLKDatRecord(o.dat, n);
      if (!record) break;
      char a[4] = {}, b[3] = {}, w[9] = {};
      std::memcpy(a, record, 3);
      std::memcpy(b, record + 3, 2);
      if (!selected(std::atoi(a), std::atoi(b))) continue;
      std::memcpy(w, record + 5, 8);
      sum += std::strtod(w, nullptr);
      ++count;
    }
    sums[1] = sum;
    counts[1] = count;
  }
}

void BM_Sqlite(benchmark::State& state) {
  const int plan = int(state.range(0));
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(database(), kSql[plan], -1, &query, nullptr) != SQLITE_OK) {
    state.SkipWithError("SQLite does not prepare the query");
    return;
  }
  for (auto _ : state) {
    sqlite3_reset(query);
    if (sqlite3_step(query) == SQLITE_ROW) {
      sums[2 + plan] = sqlite3_column_double(query, 0);
      counts[2 + plan] = sqlite3_column_int(query, 1);
    }
  }
  sqlite3_finalize(query);
}

BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteForce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite)->ArgName("plan")->DenseRange(0, kPlans - 1)->Unit(benchmark::kMillisecond);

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
  for (int k = 1; k < 2 + kPlans; ++k)
    if (counts[k] != counts[0] || std::fabs(sums[k] - sums[0]) > 1e-6 * std::fabs(sums[0]))
      std::printf("MISMATCH: %s counts %d records weighing %.2f, the engine %d weighing %.2f\n",
                  k == 1 ? "brute force" : "SQLite", counts[k], sums[k], counts[0], sums[0]);
  std::printf("query %s: %d records, weighted %.2f\n", kQuery, counts[0], sums[0]);
  double sqlite = 0;  // SQLite's best plan
  for (int plan = 0; plan < kPlans; ++plan) {
    const double s = recorder.speed("BM_Engine", "BM_Sqlite/plan:" + std::to_string(plan));
    if (s > 0 && (sqlite == 0 || s < sqlite)) sqlite = s;
  }
  std::printf("ratio brute-force / engine %.1f, SQLite (its fastest plan) / engine %.1f\n",
              recorder.speed("BM_Engine", "BM_BruteForce"), sqlite);
  return 0;
}
