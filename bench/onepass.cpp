// A 10 x 20 table ("A,B/zeros"), weighted and unweighted, of 1,000,000 and 10,000,000 records built
// by the Tab control from the record maps and the weights in the .AUX, beside the same cells
// filled by two others from the same rows:
// - a plain C++ program's one pass over the dat's data file: read() in pieces of 64 KiB, each
//   record's two codes (and, weighted, its weight) read from its text and added to its cell;
// - SQLite in this process, "SELECT a, b, SUM(w) FROM t GROUP BY a, b" (COUNT(*) unweighted) over
//   a table of the same rows with an index on (a, b, w), which covers both queries.
// Every cell of the control must equal the plain pass's and SQLite's. The sets and the database
// are made here (tools/mkset writes the set; its files are cached as a set read from disk leaves
// them, see cacheAsReadFromDisk) and removed at the end.
//
// The six runs of a size take turns, round after round (the order turning each round), and the
// sizes take turns within each round, so that a change of the machine's load falls on every run and
// both sizes alike; each run is timed by this process's processor time, and the medians of the
// rounds count. The control's table is built again and again on one open set, as a table window
// builds its tables. Beside them, a process of its own for each size opens the set and builds the
// weighted table once, then again: its first build (the weights read from the .AUX) and its peak
// resident memory. Both sizes' files are on disk together (about 1 GB at 10,000,000 records, most of
// it SQLite's).
//
// The last lines give, for each size, the control's time over the plain pass's (goal at most 1.3)
// and SQLite's time over the control's (goal at least 2), weighted and unweighted, then the 10M
// table's time over the 1M table's (goal at most 10.5).
//
// `--sizes=1000000` measures only the sizes given (comma-separated); `ONEPASS_ROUNDS` sets the
// number of rounds (9).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "automation.h"
#include "common.h"
#include "mkset.h"
#include "nolk32.h"
#include "prompt.h"
#include "ratio.h"
#include "tabctl.h"

extern char** environ;

namespace {

using namespace benchratio;
using crosstab::kA, crosstab::kB;

ScratchDir& scratch() {
  static ScratchDir dir("bench_onepass");
  return dir;
}

// A table's cells: each combination's weighted sum (or count).
struct Cells {
  double v[kA][kB] = {};
  int numbers = 0;  // cells written
};

bool close(const Cells& a, const Cells& b) {
  for (int i = 0; i < kA; ++i)
    for (int j = 0; j < kB; ++j)
      if (std::fabs(a.v[i][j] - b.v[i][j]) > 1e-9 * std::max(1.0, std::fabs(b.v[i][j]))) return false;
  return true;
}

// Two digits, the first of them possibly a blank.
inline int twoDigits(const char* p) { return (p[0] == ' ' ? 0 : (p[0] - '0') * 10) + (p[1] - '0'); }

// The plain pass over the data file: records "AABBW.WWWW" back to back.
bool plainPass(const std::string& path, bool weighted, Cells& out) {
  constexpr size_t kPiece = 64 * 1024, kRecord = 10;
  static char buffer[kPiece + kRecord];
  out = Cells{};
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  size_t held = 0;
  ssize_t n;
  bool right = true;
  while ((n = ::read(fd, buffer + held, kPiece)) > 0) {
    held += size_t(n);
    size_t at = 0;
    for (; at + kRecord <= held; at += kRecord) {
      const char* r = buffer + at;
      const unsigned a = unsigned(twoDigits(r) - 1), b = unsigned(twoDigits(r + 2) - 1);
      if (a >= unsigned(kA) || b >= unsigned(kB)) {
        right = false;
        continue;
      }
      if (weighted) {
        const int whole = r[4] - '0';
        const int part = (r[6] - '0') * 1000 + (r[7] - '0') * 100 + (r[8] - '0') * 10 + (r[9] - '0');
        out.v[a][b] += double(whole * 10000 + part) / 10000.0;
      } else {
        out.v[a][b] += 1;
      }
    }
    held -= at;
    std::memmove(buffer, buffer + at, held);
  }
  ::close(fd);
  out.numbers = kA * kB;
  return right && n == 0 && held == 0;
}

// The query `q` of a database, prepared at its first run (and finalized with the database).
bool sqliteQuery(sqlite3* db, sqlite3_stmt*& q, bool weighted, Cells& out) {
  out = Cells{};
  if (!q && sqlite3_prepare_v2(db,
                               weighted ? "SELECT a, b, SUM(w) FROM t GROUP BY a, b"
                                        : "SELECT a, b, COUNT(*) FROM t GROUP BY a, b",
                               -1, &q, nullptr) != SQLITE_OK)
    return false;
  while (sqlite3_step(q) == SQLITE_ROW) {
    const int a = sqlite3_column_int(q, 0), b = sqlite3_column_int(q, 1);
    if (a >= 1 && a <= kA && b >= 1 && b <= kB) out.v[a - 1][b - 1] = sqlite3_column_double(q, 2);
    ++out.numbers;
  }
  sqlite3_reset(q);
  return true;
}

void finalizeAll(sqlite3* db) {
  for (sqlite3_stmt* q = sqlite3_next_stmt(db, nullptr); q; q = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(q);
}

// The control bound to an open set's dat P.
struct Control {
  NolkSet* set = nullptr;
  int32_t usage = 0;
  std::shared_ptr<tabctl::Tab> tab;
  Cells* into = nullptr;
  explicit Control(const std::string& path) {
    set = NOLKOpen(path.c_str(), "SrFrIrArMrR", 0, 0);
    usage = automation::registerUsage(automation::HandleKind::Set, set);
    tab = tabctl::makeTab();
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell, [this](int32_t r, int32_t c, double v, const std::string&) {
      // "A,B": the data cells start at row 4 and column 3 (anchor 1, 1).
      if (into && r >= 4 && r < 4 + kA && c >= 3 && c < 3 + kB) into->v[r - 4][c - 3] = v;
      if (into) ++into->numbers;
    });
    tab->Use(usage, "P");
  }
  ~Control() {
    tab->Unbind();
    tab.reset();
    automation::unregisterUsage(usage);
    NOLKClose(set);
  }
  bool build(bool weighted, Cells& out) {
    out = Cells{};
    into = &out;
    tab->setWeight(weighted ? "W" : "");
    const bool built = tab->Build("A,B/zeros", 1, 1);
    into = nullptr;
    return built && out.numbers == kA * kB;
  }
};

// A size's process of its own: opens the set, builds the table (its first build), then again
// (`repeats` times); prints "first repeat peakKiB". Exit status 1 when a build failed.
int child(const char* path, int repeats = 3, bool weighted = true) {
  const double start = processSeconds();
  Control c(path);
  Cells cells;
  bool ok = c.build(weighted, cells);
  const double first = processSeconds() - start;
  std::vector<double> again;
  for (int k = 0; k < repeats; ++k) {
    const double t = processSeconds();
    ok = c.build(weighted, cells) && ok;
    again.push_back(processSeconds() - t);
  }
  if (!ok) return 1;
  std::printf("%.9f %.9f %ld\n", first, median(again), peakKiB());
  return 0;
}

struct Size {
  int64_t records = 0;
  std::string setPath, dataPath;
  sqlite3* db = nullptr;
  sqlite3_stmt* queries[2] = {};  // unweighted, weighted
  // Medians of the rounds (seconds): [weighted] plain, control, sqlite.
  double plain[2] = {}, control[2] = {}, sqlite[2] = {};
  double first = 0, repeat = 0;
  long peak = 0;
  bool same = true, ok = false;
  std::string error;
};
std::map<int64_t, Size> sizes;

const int kRounds = std::getenv("ONEPASS_ROUNDS") ? std::max(1, std::atoi(std::getenv("ONEPASS_ROUNDS"))) : 9;

// The size's own process.
void measureAlone(Size& s) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string outPath = scratch().path() + "/child.out";
  std::vector<std::string> words = {self, "--child", s.setPath};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(outPath);
  std::string line;
  std::getline(in, line);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(line.c_str(), "%lf %lf %ld", &s.first, &s.repeat, &s.peak) != 3)
    s.error = "the process of its own failed";
}

void prepare(Size& s);
void removeSize(Size& s);

// Every size measured, round after round, the sizes taking turns within a round and the six runs
// of a size in an order that turns each round, so that a change of the machine's load falls on
// every run and every size alike.
void measureAll() {
  std::vector<Size*> ready;
  for (auto& [n, s] : sizes)
    if (s.ok) ready.push_back(&s);
  std::map<Size*, std::unique_ptr<Control>> controls;
  std::map<Size*, std::vector<double>[3][2]> times;  // plain, control, sqlite by weighted
  std::map<Size*, Cells[2]> reference;
  for (Size* s : ready) {
    measureAlone(*s);
    controls[s] = std::make_unique<Control>(s->setPath);
    Cells warm;
    controls[s]->build(true, warm);  // the first build, not timed: the maps and weights brought in
  }
  for (int round = 0; round < kRounds; ++round) {
    for (Size* s : ready) {
      if (!s->error.empty()) continue;
      for (int k = 0; k < 6; ++k) {
        const int run = (k + round) % 6, who = run / 2;
        const bool weighted = run % 2 == 0;
        Cells cells;
        const double start = processSeconds();
        bool ok = who == 0   ? plainPass(s->dataPath, weighted, cells)
                  : who == 1 ? controls[s]->build(weighted, cells)
                             : sqliteQuery(s->db, s->queries[weighted], weighted, cells);
        times[s][who][weighted].push_back(processSeconds() - start);
        if (!ok) s->error = who == 0 ? "the plain pass failed" : who == 1 ? "the table was not built" : "SQLite failed";
        if (who == 0) reference[s][weighted] = cells;
        else if (round > 0 || k >= 2) s->same = s->same && close(cells, reference[s][weighted]);
      }
    }
  }
  for (Size* s : ready)
    for (int w = 0; w < 2; ++w) {
      s->plain[w] = median(times[s][0][w]);
      s->control[w] = median(times[s][1][w]);
      s->sqlite[w] = median(times[s][2][w]);
    }
}

void BM_Size(benchmark::State& state) {
  const Size& s = sizes[state.range(0)];
  for (auto _ : state) {
    if (!s.ok) {
      state.SkipWithError("the set or the database could not be made");
      return;
    }
    state.SetIterationTime(s.control[1]);
  }
  if (!s.error.empty()) state.SkipWithError(s.error.c_str());
  else if (!s.same) state.SkipWithError("the cells differ");
  state.counters["plain_ms"] = s.plain[1] * 1e3;
  state.counters["sqlite_ms"] = s.sqlite[1] * 1e3;
  state.counters["unweighted_ms"] = s.control[0] * 1e3;
}

// The set, its data file in the cache and the database of a size.
void prepare(Size& s) {
  const std::string dir = scratch().path() + "/" + std::to_string(s.records);
  s.setPath = crosstab::writeSet(dir + "/set", int32_t(s.records), &s.dataPath);
  if (s.setPath.empty() || !cacheAsReadFromDisk(dir + "/set")) return;
  s.db = weightedTable(dir + "/t.db", int32_t(s.records), crosstab::aOf, crosstab::bOf, crosstab::weightOf,
                       "CREATE INDEX tab ON t(a, b, w); ANALYZE;");
  s.ok = s.db != nullptr;
}

void removeSize(Size& s) {
  if (s.db) {
    for (sqlite3_stmt*& q : s.queries) q = nullptr;
    finalizeAll(s.db);
    sqlite3_close(s.db);
    s.db = nullptr;
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch().path() + "/" + std::to_string(s.records), ignored);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
  // For profiling: `--write_set <dir> <records>` writes a set (which the caller removes) and prints
  // its set file's path and its data file's; `--child <set file> <builds> <weighted 0 or 1>` builds
  // its table that many times more.
  if (argc == 4 && std::strcmp(argv[1], "--write_set") == 0) {
    std::string data;
    const std::string path = crosstab::writeSet(argv[2], std::atoi(argv[3]), &data);
    std::printf("%s %s\n", path.c_str(), data.c_str());
    return path.empty() ? 1 : 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
    return child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]) != 0);
  prompt::QuietScope quiet;
  std::vector<int64_t> wanted = {1000000, 10000000};
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
      wanted.clear();
      for (const char* p = argv[i] + 8; *p;) {
        wanted.push_back(std::atoll(p));
        p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : p + std::strlen(p);
      }
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = int(args.size());
  args.push_back(nullptr);
  for (int64_t n : wanted) {
    sizes[n].records = n;
    benchmark::RegisterBenchmark("table_beside_plain_pass_and_sqlite", BM_Size)
        ->Arg(n)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  // The sizes are made, measured and removed before the benchmarks report them.
  if (!runAll(count, args.data(), [] {
        for (auto& [n, s] : sizes) prepare(s);
        measureAll();
        for (auto& [n, s] : sizes) removeSize(s);
      }))
    return 1;
  for (const auto& [n, s] : sizes)
    if (s.ok && s.error.empty())
      std::printf("%11lld records: control %.1f ms weighted, %.1f ms unweighted; plain pass %.1f ms, %.1f ms; "
                  "SQLite %.1f ms, %.1f ms; a process of its own: first build %.1f ms, again %.1f ms, peak "
                  "resident %.1f MiB%s\n",
                  static_cast<long long>(n), s.control[1] * 1e3, s.control[0] * 1e3, s.plain[1] * 1e3,
                  s.plain[0] * 1e3, s.sqlite[1] * 1e3, s.sqlite[0] * 1e3, s.first * 1e3, s.repeat * 1e3,
                  double(s.peak) / 1024, s.same ? "" : "; CELLS DIFFER");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (const auto& [n, s] : sizes) {
    if (!s.ok || !s.error.empty()) {
      std::printf("%lld records: not measured\n", static_cast<long long>(n));
      continue;
    }
    std::printf("%lld records: control / plain pass %.2f weighted, %.2f unweighted (goal at most 1.3); "
                "SQLite / control %.2f weighted, %.2f unweighted (goal at least 2)\n",
                static_cast<long long>(n), ratio(s.control[1], s.plain[1]), ratio(s.control[0], s.plain[0]),
                ratio(s.sqlite[1], s.control[1]), ratio(s.sqlite[0], s.control[0]));
  }
  const Size &one = sizes[1000000], &ten = sizes[10000000];
  if (one.ok && ten.ok)
    std::printf("10M / 1M control: %.2f weighted, %.2f unweighted (goal at most 10.5)\n",
                ratio(ten.control[1], one.control[1]), ratio(ten.control[0], one.control[0]));
  return 0;
}
