// What several benchmarks share besides their ratio line (ratio.h): fields of a generated set, the
// best of manually timed iterations, a weighted SQLite table to compare with, and the start of main.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "mkset.h"

struct NolkDat;  // an open dat of the engine (nolk32.h)

namespace benchratio {

// A field of a generated dat: name, first column, width and type (1 string, 2 long, 3 double).
inline mkset::Field field(const char* name, int16_t start, int16_t length, uint8_t type) {
  mkset::Field f;
  f.name = name;
  f.start = start;
  f.length = length;
  f.type = type;
  return f;
}

// The field as an indexed key whose codes each keep their records as a record map.
inline mkset::Field mappedKey(mkset::Field f) {
  f.key = f.indexed = f.few = true;
  return f;
}

struct FieldSpec {
  const char* name;
  int16_t start, length;
  uint8_t type;
};

// The fields of a layout table, in order.
inline std::vector<mkset::Field> fields(std::initializer_list<FieldSpec> specs) {
  std::vector<mkset::Field> out;
  for (const FieldSpec& s : specs) out.push_back(field(s.name, s.start, s.length, s.type));
  return out;
}

// Records 1 to `count` of an open dat read front to back through `Read` (NOLKDatRecord or
// NOLKDatRecordAZ); false when one is missing.
template <char* (*Read)(NolkDat*, int32_t)>
bool readEveryRecord(NolkDat* dat, int32_t count) {
  size_t got = 0;
  for (int32_t n = 1; n <= count; ++n) {
    const char* r = Read(dat, n);
    benchmark::DoNotOptimize(r);
    got += r ? 1 : 0;
  }
  return got == size_t(count);
}

// Every file of `dir` put in the system's file cache as a file read from disk is: written out,
// dropped from the cache, then read once front to back. A set written in small pieces is held in
// the cache in pages of 4 KiB, which read() copies from more slowly than from the large pieces
// that reading a file from disk leaves there; a user's published set is read from disk. False
// when a file cannot be had.
inline bool cacheAsReadFromDisk(const std::string& dir) {
  std::error_code failed;
  std::vector<char> buffer(size_t(1) << 20);
  for (const auto& entry : std::filesystem::directory_iterator(dir, failed)) {
    if (!entry.is_regular_file()) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool done = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ssize_t n;
    while (done && (n = ::read(fd, buffer.data(), buffer.size())) != 0) done = n > 0;
    ::close(fd);
    if (!done) return false;
  }
  return !failed;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// This process's peak resident memory in KiB (the rusage of a child started by posix_spawn also
// counts its parent's memory at the exec).
inline long peakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// t seconds as this iteration's manual time, kept in best when it is the fastest yet (best 0: none).
inline void keepBest(benchmark::State& state, double t, double& best) {
  state.SetIterationTime(t);
  best = best == 0 ? t : std::min(best, t);
}

// A new SQLite database at path with the table t(a INTEGER, b INTEGER, w REAL) holding
// (a(n), b(n), w(n)) for n = 1..count, loaded in one transaction without a journal; then
// `afterLoad` (its indexes, ANALYZE) runs. The caller keeps the handle.
template <class A, class B, class W>
sqlite3* weightedTable(const std::string& path, int32_t count, A a, B b, W w, const char* afterLoad) {
  sqlite3* h = nullptr;
  if (sqlite3_open(path.c_str(), &h) != SQLITE_OK) return h;
  sqlite3_exec(h, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                  "CREATE TABLE t(a INTEGER, b INTEGER, w REAL); BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(h, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
  for (int32_t n = 1; n <= count; ++n) {
    sqlite3_bind_int(insert, 1, a(n));
    sqlite3_bind_int(insert, 2, b(n));
    sqlite3_bind_double(insert, 3, w(n));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(h, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_exec(h, afterLoad, nullptr, nullptr, nullptr);
  return h;
}

// The set of the table benchmarks: one dat P of `records` records "AABBWWWWWW", A (10 codes) and
// B (20 codes) indexed keys whose codes keep record maps, W the weight (also in the .AUX). The
// weights are a survey's: four decimals between 0.5 and 4.5, 40,001 distinct values spread over
// the records as a sample's weights are, so a weight cannot be held in a few bits. The same
// records as text lines (for PSPP and the sqlite3 shell) come from `record`.
namespace crosstab {
constexpr int kA = 10, kB = 20;
inline int aOf(int32_t n) { return 1 + int((int64_t(n) * 7919) % kA); }
inline int bOf(int32_t n) { return 1 + int(((uint32_t(n) * 2654435761u) >> 9) % kB); }
inline double weightOf(int32_t n) {
  const uint32_t h = (uint32_t(n) * 2246822519u) ^ (uint32_t(n) >> 13);
  return 0.5 + double((h >> 7) % 40001u) / 10000.0;
}
inline std::string record(int32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%2d%2d%6.4f", aOf(n), bOf(n), weightOf(n));
  return text;
}
// Writes the set into `dir`, its records made by `recordMaker` and, where `income` is set, with
// that field X beside A, B and W; returns its set file's path (and the dat's data file's path into
// `dataPath`).
inline std::string writeTabsSet(const std::string& dir, const char* name, int32_t records,
                                std::string (*recordMaker)(int32_t), const mkset::Field* income,
                                std::string* dataPath) {
  mkset::Set set;
  set.name = name;
  mkset::Dat d;
  d.name = "P";
  d.recordCount = records;
  d.hasWeights = true;
  mkset::Field w = field("W", 5, 6, 3);
  w.weighted = true;
  w.weights.resize(size_t(records));
  for (int32_t n = 1; n <= records; ++n) w.weights[size_t(n - 1)] = weightOf(n);
  d.fields = {mappedKey(field("A", 1, 2, 2)), mappedKey(field("B", 3, 2, 2)), std::move(w)};
  if (income) d.fields.push_back(*income);
  d.recordMaker = recordMaker;
  set.dats.push_back(std::move(d));
  const mkset::Placement placed = mkset::write(set, dir);
  if (dataPath) *dataPath = placed.dats.empty() ? std::string() : placed.dats[0].dataPath;
  return placed.setPath;
}
// The set of records of 10 bytes back to back.
inline std::string writeSet(const std::string& dir, int32_t records, std::string* dataPath = nullptr) {
  return writeTabsSet(dir, "TABS", records, record, nullptr, dataPath);
}

// Cents of record n: a spread of incomes, one record in 40 blank and one in 50 "not stated".
inline std::string incomeOf(int32_t n) {
  const uint32_t h = (uint32_t(n) * 2654435761u) ^ (uint32_t(n) >> 11);
  if (h % 40 == 0) return "        ";
  if (h % 50 == 1) return "99999999";
  char text[16];
  std::snprintf(text, sizeof text, "%8u", (h >> 5) % 5000000u);
  return text;
}
// Record n of the set with an income X (columns 11-18, two implied decimals) beside A, B and W.
inline std::string meansRecord(int32_t n) { return record(n) + incomeOf(n); }
// That set written into `dir`, as writeSet writes its own.
inline std::string writeMeansSet(const std::string& dir, int32_t records, std::string* dataPath = nullptr) {
  mkset::Field x = field("X", 11, 8, 3);
  x.implied = 2;
  x.missing = "99999999";
  return writeTabsSet(dir, "MEANS", records, meansRecord, &x, dataPath);
}
}  // namespace crosstab

// The start of main: reads the benchmark options (false, after saying so, on an unknown one),
// prepares what the benchmarks read (not timed), runs them and shuts the library down.
template <class Prepare>
bool runAll(int& argc, char** argv, Prepare prepare, benchmark::BenchmarkReporter* reporter = nullptr) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  prepare();
  if (reporter)
    benchmark::RunSpecifiedBenchmarks(reporter);
  else
    benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}

}  // namespace benchratio
