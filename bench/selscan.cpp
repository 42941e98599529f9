// A comparison on a numeric field without a value index ("AMT>=500000") on a dat of 10,000,000
// records, as the selection language's step answers it: the field's numbers read on every core in
// runs of records, the records that meet it found side by side and the result made a page at a
// time; beside it the single-threaded path that answered it before, measured in the same run (each
// record through NOLKDatRecordAZ, its text read as a number, compared, and its record set in the
// result one at a time). Each timing opens the dat afresh, so that the numbers are read every time
// rather than taken from those kept with the dat. Both select the same records. The last line gives
// the ratio of the single-threaded path's time over the step's on every core.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common.h"
#include "engine.h"
#include "fieldnumber.h"
#include "maps/maps.h"
#include "mkset.h"
#include "nolk32.h"
#include "select/query.h"
#include "select/select.h"
#include "threads.h"

namespace {

constexpr int32_t kRecords = 10000000;
constexpr double kBound = 500000;

// An amount of 0 to 999,999 (the missing code 999999999 now and then) and some other answers.
std::string recordOf(int32_t n) {
  const uint64_t h = uint64_t(n) * 2654435761u;
  char text[40];
  if (h % 97 == 0) std::snprintf(text, sizeof text, "%9d%-15s", 999999999, "other answers");
  else std::snprintf(text, sizeof text, "%9d%-15s", int((h >> 7) % 1000000), "other answers");
  return text;
}

struct Open {
  explicit Open(const std::string& path) : set(NOLKOpen(path.c_str(), "SrFrIrArMrR", 0, 0)) {
    dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
    if (dat && nolk::slotMap(dat, 1)) dat->currentSlot = 1;
    else dat = nullptr;
  }
  ~Open() {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
  NolkSet* set;
  NolkDat* dat = nullptr;
};

// The single-threaded path: every record's text read as a number, each number compared, and each
// record that meets it set in the result.
int32_t singlePath(NolkDat* dat) {
  const fundo2::NumberRule rule{};
  std::vector<double> numbers(size_t(kRecords), 0);
  for (int32_t r = 1; r <= kRecords; ++r) {
    const char* record = NOLKDatRecordAZ(dat, r);
    if (!record) return -1;
    numbers[size_t(r - 1)] = fundo2::fieldNumber(std::string_view(record, strnlen(record, 9)), rule);
  }
  std::vector<uint8_t> met(numbers.size());
  for (size_t r = 0; r < numbers.size(); ++r) met[r] = numbers[r] >= kBound;
  nolk::MapResult out;
  if (!nolk::NewResult(dat, out)) return -1;
  for (size_t r = 0; r < met.size(); ++r)
    if (met[r] && !nolk::SetRecord(out, int32_t(r + 1))) return -1;
  return out.count;
}

int32_t step(NolkDat* dat) {
  nolk::MapResult out;
  if (!nolk::SelectByNumbers(dat, 0, 0, nolk::NumberStep::AtLeast, {nolk::CodeItem{0, 0, "500000"}}, nullptr, out))
    return -1;
  return out.count;
}

template <class F>
double best(const std::string& path, int rounds, int32_t& count, F f) {
  double t = 1e30;
  for (int i = 0; i < rounds; ++i) {
    Open o(path);
    if (!o.dat) {
      count = -1;
      return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    count = f(o.dat);
    t = std::min(t, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return t;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_selscan.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string dir = made;
  mkset::Set set;
  set.name = "SCAN";
  mkset::Dat d;
  d.name = "H";
  d.recordCount = kRecords;
  mkset::Field amt = benchratio::field("AMT", 1, 9, 3);
  amt.missing = "999999999";
  d.fields = {amt, benchratio::field("REST", 10, 15, 1)};
  d.recordMaker = recordOf;
  set.dats.push_back(d);
  const std::string path = mkset::write(set, dir).setPath;
  int32_t single = 0, one = 0, all = 0;
  const double tSingle = best(path, 3, single, singlePath);
  setenv("NOLK_THREADS", "1", 1);
  const double tOne = best(path, 3, one, step);
  unsetenv("NOLK_THREADS");
  const double tAll = best(path, 3, all, step);
  std::filesystem::remove_all(dir);
  if (single <= 0 || single != one || single != all) {
    std::printf("MISMATCH: the single-threaded path selects %d records, the step %d on one thread, %d on all\n",
                single, one, all);
    return 1;
  }
  std::printf("records selected by AMT>=500000: %d of %d\n", all, kRecords);
  std::printf("single-threaded path %.3f s; the step on 1 thread %.3f s, on %d threads %.3f s\n", tSingle, tOne,
              fundo2::passThreads(), tAll);
  std::printf("ratio single-threaded path / step on every core: %.1f\n", tSingle / tAll);
  return 0;
}
