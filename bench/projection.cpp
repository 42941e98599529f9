// Projecting three fields of each of 1,000,000 records to delimited text, beside the engine's plain
// reading of the same records (NOLKDatRecord). The dat has two levels of key fields, as a person
// dat of a household survey has; with no join set up, a run only notes which record its key values
// are to come from. Both passes are timed by their processor time in 9 rounds, one of each per
// round in alternating order on one open dat, so that a change of the machine's load falls on both
// alike. The dat's files are in the system's cache as a set read from disk leaves them (written
// out, dropped and read back once: a file written in small pieces is cached in small pages, which
// are copied from more slowly, and that cost on both sides would flatter the ratio). The last
// line gives the ratio of the medians: what the language costs on top of reading the records.
#include <benchmark/benchmark.h>


#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"

namespace {

constexpr int32_t kRecords = 1000000;

constexpr int kRounds = 9;

const std::string& setPath() {
  static benchratio::ScratchDir dir("bench_projection");
  static std::string path = [] {
    mkset::Set set;
    set.name = "BENCH";
    mkset::Dat d;
    d.name = "PERSONS";
    d.recordCount = kRecords;
    const struct {
      const char* name;
      int16_t start, length;
      uint8_t type;
    } fields[] = {{"HHID", 1, 7, 2}, {"PERSNUM", 8, 2, 2}, {"SEX", 10, 1, 1}, {"AGE", 11, 3, 2},
                  {"REGION", 14, 2, 1}, {"INCOME", 16, 9, 3}, {"OCCUP", 25, 4, 1},
                  {"NOTE", 29, 20, 1}};
    for (const auto& f : fields) {
      mkset::Field x;
      x.name = f.name;
      x.start = f.start;
      x.length = f.length;
      x.type = f.type;
      d.fields.push_back(x);
    }
    // HHID and PERSNUM are the keys of the household and person levels.
    d.fields[0].key = d.fields[1].key = true;
    d.hierLevel = 2;
    d.keys[0] = 0;
    d.keys[1] = 1;
    mkset::Dat layout = d;
    d.recordMaker = [layout](int32_t n) { return mkset::randomRecord(layout, 2024, n); };
    set.dats = {d};
    const std::string written = mkset::write(set, dir.path()).setPath;
    return benchratio::cacheAsReadFromDisk(dir.path()) ? written : std::string();
  }();
  return path;
}

struct Open {
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  Open() {
    set = NOLKOpen(setPath().c_str(), "SrFrR", 0, 0);
    dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
  }
  ~Open() {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
};

// One pass of reading every record; false when one is missing.
bool readPass(NolkDat* dat) { return benchratio::readEveryRecord<NOLKDatRecord>(dat, kRecords); }

// One pass of projecting every record; false when an output has not its 16 bytes.
bool projectPass(NolkDat* dat) {
  size_t right = 0;
  for (int32_t n = 1; n <= kRecords; ++n) {
    int16_t length = 0;
    const char* r = NOLKViewPrj(dat, n, &length, 0, nullptr);
    benchmark::DoNotOptimize(r);
    right += r && length == 16 ? 1 : 0;
  }
  return right == size_t(kRecords);
}

std::vector<double> readSeconds, projectSeconds;

// Rounds of a reading pass and a projecting pass over one open dat, the order alternating; a first
// pass of each, not timed, brings the files and the engine's buffers in.
void ReadingAndProjecting(benchmark::State& state) {
  if (setPath().empty()) return state.SkipWithError("the set could not be read back into the cache");
  Open o;
  if (!o.dat || NOLKViewPrjOpen(o.dat, "_delimiter = ','; _out HHID, AGE, OCCUP;") != 1)
    return state.SkipWithError("the projection does not compile");
  if (!readPass(o.dat) || !projectPass(o.dat)) return state.SkipWithError("a record or an output is wrong");
  int round = 0;
  for (auto _ : state) {
    bool right = true;
    double read = 0, project = 0;
    for (int k = 0; k < 2; ++k) {
      const bool reading = (k == 0) == (round % 2 == 0);
      const double start = benchratio::processSeconds();
      right = right && (reading ? readPass(o.dat) : projectPass(o.dat));
      (reading ? read : project) = benchratio::processSeconds() - start;
    }
    ++round;
    if (!right) return state.SkipWithError("a record or an output is wrong");
    state.SetIterationTime(read + project);
    readSeconds.push_back(read);
    projectSeconds.push_back(project);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("reading_and_projecting", ReadingAndProjecting)
      ->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);
  if (!benchratio::runAll(argc, argv, [] { setPath(); })) return 1;
  const double read = benchratio::median(readSeconds), project = benchratio::median(projectSeconds);
  if (read > 0 && project > 0)
    std::printf("projection of three fields / record reading: %.2f (%.1f ms against %.1f ms of "
                "processor time, medians of %d rounds; at most 1.5)\n",
                project / read, project * 1e3, read * 1e3, int(readSeconds.size()));
  else
    std::printf("projection of three fields / record reading: not measured\n");
  return 0;
}
