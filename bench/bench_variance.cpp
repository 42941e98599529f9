// Standard errors in the weighted 10 x 20 table: "A,B*(#+se(#))/zeros" with 80 replicate weights
// (successive difference) against the same table without errors, "A,B/zeros", built by the Tab
// control bound to the dat (first builds in a new control, later builds in the same one), against
// a plain C++ program reading the same records (64 KiB preads on every core) and adding 81 sums to
// each record's cell, and the table with linearised errors over 1,000 clusters in 50 strata.
// 1,000,000 records by default; --with_10m adds 10,000,000 (a set of about 5 GB). The set is made
// in a scratch directory and removed at the end. Peak memory is printed beside the set's memory
// budget. The last line prints the ratios.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "automation.h"
#include "common.h"
#include "nolk32.h"
#include "ratio.h"
#include "tabctl.h"
#include "threads.h"

namespace {

using benchratio::crosstab::aOf, benchratio::crosstab::bOf, benchratio::crosstab::weightOf;
constexpr int kReplicates = 80, kStrata = 50, kClusters = 1000;
constexpr int kBase = 10;  // "AABBW.WWWW"
// Six columns a replicate weight ("12.345"); two ("12", tenths of the weight, whole numbers) for a
// set of 10,000,000 records, whose data file would otherwise pass the 2 GB the records' reader
// reads (176 bytes a record).
int repWidth = 6;
int recordLength() { return kBase + 2 + 4 + kReplicates * repWidth; }

int stratumOf(int32_t n) { return 1 + int((uint32_t(n) * 40503u >> 4) % kStrata); }
int clusterOf(int32_t n) { return 1 + int((uint32_t(n) * 2654435761u >> 12) % (kClusters / kStrata)); }
double replicateOf(int32_t n, int r) {
  const uint32_t h = (uint32_t(n) * 2246822519u) ^ (uint32_t(r) * 3266489917u);
  return weightOf(n) * (0.5 + double((h >> 9) % 1000u) / 1000.0);
}

std::string record(int32_t n) {
  std::string text = benchratio::crosstab::record(n);
  char b[32];
  std::snprintf(b, sizeof b, "%2d%4d", stratumOf(n), clusterOf(n));
  text += b;
  for (int r = 1; r <= kReplicates; ++r) {
    if (repWidth == 2) {
      const int tenths = std::clamp(int(replicateOf(n, r) * 10 + 0.5), 1, 99);
      text += char(tenths < 10 ? ' ' : '0' + tenths / 10);
      text += char('0' + tenths % 10);
      continue;
    }
    std::snprintf(b, sizeof b, "%6.3f", replicateOf(n, r));
    text += b;
  }
  return text;
}

std::string writeSet(const std::string& dir, int32_t records, std::string& dataPath) {
  mkset::Set set;
  set.name = "VAR";
  mkset::Dat d;
  d.name = "P";
  d.recordCount = records;
  d.hasWeights = true;
  mkset::Field w = benchratio::field("W", 5, 6, 3);
  w.weighted = true;
  w.weights.resize(size_t(records));
  for (int32_t n = 1; n <= records; ++n) w.weights[size_t(n - 1)] = weightOf(n);
  d.fields = {benchratio::mappedKey(benchratio::field("A", 1, 2, 2)), benchratio::mappedKey(benchratio::field("B", 3, 2, 2)),
              std::move(w), benchratio::field("S", 11, 2, 2), benchratio::field("C", 13, 4, 2)};
  for (int r = 1; r <= kReplicates; ++r)
    d.fields.push_back(benchratio::field(("R" + std::to_string(r)).c_str(), int16_t(17 + (r - 1) * repWidth), int16_t(repWidth), 3));
  d.recordMaker = record;
  set.dats.push_back(std::move(d));
  const mkset::Placement placed = mkset::write(set, dir);
  dataPath = placed.dats.empty() ? std::string() : placed.dats[0].dataPath;
  return placed.setPath;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A number of a record's text as a plain program reads it: digits, an optional point.
double plainNumber(const char* p, int width) {
  double v = 0, scale = 0;
  for (int i = 0; i < width; ++i) {
    const char c = p[i];
    if (c == '.') scale = 1;
    else if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      if (scale) scale *= 10;
    }
  }
  return scale ? v / scale : v;
}

// The plain program: every record of the data file read by 64 KiB preads on every core, its 81
// weights added to its cell's sums; the cells' sums of the threads added at the end.
double plainSums(const std::string& dataPath, int32_t records, std::vector<double>& cells) {
  const int threads = fundo2::passThreads();
  const int fd = ::open(dataPath.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const double start = now();
  constexpr int kCells = 10 * 20, kSums = kReplicates + 1;
  const int64_t perChunk = (64 << 10) / recordLength();
  std::atomic<int64_t> next{0};
  std::vector<std::vector<double>> partial(size_t(threads), std::vector<double>(kCells * kSums, 0.0));
  auto run = [&](int t) {
    std::vector<char> buffer(size_t(perChunk * recordLength()));
    std::vector<double>& sums = partial[size_t(t)];
    for (int64_t first; (first = next.fetch_add(perChunk)) < records;) {
      const int64_t count = std::min<int64_t>(perChunk, records - first);
      if (::pread(fd, buffer.data(), size_t(count * recordLength()), off_t(first * recordLength())) != count * recordLength())
        return;
      for (int64_t k = 0; k < count; ++k) {
        const char* rec = buffer.data() + k * recordLength();
        const int a = (rec[0] == ' ' ? 0 : rec[0] - '0') * 10 + rec[1] - '0';
        const int b = (rec[2] == ' ' ? 0 : rec[2] - '0') * 10 + rec[3] - '0';
        double* cell = &sums[size_t(((a - 1) * 20 + (b - 1)) * kSums)];
        cell[0] += plainNumber(rec + 4, 6);
        for (int r = 0; r < kReplicates; ++r) cell[r + 1] += plainNumber(rec + 16 + r * repWidth, repWidth);
      }
    }
  };
  std::vector<std::thread> crew;
  for (int t = 1; t < threads; ++t) crew.emplace_back(run, t);
  run(0);
  for (auto& t : crew) t.join();
  cells.assign(kCells * kSums, 0.0);
  for (const auto& p : partial)
    for (size_t i = 0; i < p.size(); ++i) cells[i] += p[i];
  ::close(fd);
  return now() - start;
}

struct Times {
  double first = 0, later = 0, other = 0, warm = 0;
};

// The first build in a new control, the median of `repeats` later builds in the same one and, given
// `other`, the median of builds of that other table after them (cells not computed before).
Times build(int32_t usage, const std::string& designFile, const char* expression, int repeats,
            const char* other = nullptr) {
  auto tab = tabctl::makeTab();
  tab->Use(usage, "P");
  tab->setWeight("W");
  if (!designFile.empty()) tab->setDesign(designFile);
  Times t;
  double start = now();
  if (!tab->Build(expression, 1, 1) || !tab->BuildError().empty())
    std::fprintf(stderr, "%s: %s%s\n", expression, tab->ParseError().c_str(), tab->BuildError().c_str());
  t.first = now() - start;
  std::vector<double> later;
  for (int k = 0; k < repeats; ++k) {
    start = now();
    tab->Build(expression, 1, 1);
    later.push_back(now() - start);
  }
  t.later = benchratio::median(later);
  if (other) {
    std::vector<double> others;
    for (int k = 0; k < repeats; ++k) {
      // Its own selection each time, so no cell of it was computed before.
      tab->setSelection("A!=" + std::to_string(k + 1));
      start = now();
      tab->Build(other, 1, 1);
      others.push_back(now() - start);
    }
    t.other = benchratio::median(others);
    tab->setSelection("");
  }
  tab->Unbind();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  bool with10m = false;
  for (int i = 1; i < argc; ++i) with10m = with10m || std::string(argv[i]) == "--with_10m";
  std::vector<int32_t> sizes = {1000000};
  if (with10m) sizes.push_back(10000000);
  std::string ratios;
  for (int32_t records : sizes) {
    repWidth = records > 5000000 ? 2 : 6;
    benchratio::ScratchDir dir("bench_variance");
    std::string dataPath;
    const std::string setPath = writeSet(dir.path(), records, dataPath);
    const std::string replicated = dir.path() + "/rep.dsn", linearised = dir.path() + "/lin.dsn";
    {
      std::FILE* f = std::fopen(replicated.c_str(), "w");
      std::fprintf(f, "design P\nweight W\nreplicates R1-R%d sdr\n", kReplicates);
      std::fclose(f);
      f = std::fopen(linearised.c_str(), "w");
      std::fprintf(f, "design P\nweight W\nstrata S\ncluster C\n");
      std::fclose(f);
    }
    benchratio::cacheAsReadFromDisk(dir.path());
    // The peak from here on is the builds' (and the plain program's small buffers), not the set
    // writer's: the kernel starts the process's peak resident size again from what it holds now.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrR", 0, 0);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
    const double budget = double(NOLKMemoryBudget(set)) / (1 << 20);
    const Times plain = build(usage, "", "A,B/zeros", 5);
    Times errors = build(usage, replicated, "A,B*(#+se(#))/zeros", 3, "A,B*(#+se(#))/zeros");
    // A first build in another new control, the records now read once (in the system's cache).
    errors.warm = build(usage, replicated, "A,B*(#+se(#))/zeros", 0).first;
    const Times lin = build(usage, linearised, "A,B*(#+se(#))/zeros", 3, "A,B*(#+se(#))/zeros");
    const Times plainOther = build(usage, "", "A,B/zeros", 3, "A,B/zeros");
    // The builds' peak, before the plain program runs.
    const double peak = double(benchratio::peakKiB()) / 1024;
    std::vector<double> cells;
    std::vector<double> raw;
    for (int k = 0; k < 3; ++k) raw.push_back(plainSums(dataPath, records, cells));
    const double program = benchratio::median(raw);
    automation::unregisterUsage(usage);
    NOLKClose(set);
    std::printf("%d records of %d bytes, %d threads: table %.3f s first, %.3f s later, %.3f s under another selection; with "
                "se(#) %.3f s first (%.3f s the records cached), %.3f s later, %.3f s under another selection; linearised %.3f s first, %.3f s "
                "later, %.3f s under another selection; plain program 81 sums %.3f s; peak %.0f MB, budget %.0f MB\n",
                records, recordLength(), fundo2::passThreads(), plain.first, plain.later, plainOther.other, errors.first, errors.warm, errors.later,
                errors.other, lin.first, lin.later, lin.other, program, peak, budget);
    std::fflush(stdout);
    char line[768];
    std::snprintf(line, sizeof line,
                  "%s%dM: first %.2f (goal 3), later %.2f (goal 2), another selection %.2f, first vs plain program "
                  "%.2f (the records cached %.2f; goal 1.5), another selection vs plain program %.2f, linearised first %.2f, later %.2f (goal 2), another selection %.2f, peak over "
                  "budget %+.0f MB (goal 64)",
                  ratios.empty() ? "" : "; ", records / 1000000, errors.first / plain.first, errors.later / plain.later,
                  errors.other / plainOther.other, errors.first / program, errors.warm / program, errors.other / program, lin.first / plain.first,
                  lin.later / plain.later, lin.other / plainOther.other, peak - budget);
    ratios += line;
  }
  std::printf("%s\n", ratios.c_str());
  return 0;
}
