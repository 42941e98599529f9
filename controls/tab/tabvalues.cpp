// The numbers a statistic takes from a numeric field: each record's value of the field (or of one
// occurrence of a repeating field), read from the record's text as the engine reads a code (a
// real's implied decimals applied, the trailing blanks of a fixed real read as zeros), with the
// field's missing code and the texts that state no number (blanks, letters) left out.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "fieldnumber.h"
#include "fundo2.h"
#include "nolk32.h"
#include "prompt.h"
#include "readfail.h"
#include "tabinternal.h"
#include "threads.h"

namespace tabctl {

namespace {

constexpr double kLeftOut = std::numeric_limits<double>::quiet_NaN();

}  // namespace

bool fieldValues(NolkDat* dat, int16_t field, int16_t subscript, std::vector<double>& out, std::string& failed,
                 const std::function<bool()>& goOn) {
  out.clear();
  failed.clear();
  int32_t start = NOLKIthFieldStart(dat, field);
  for (int32_t i = 0, n = NOLKLayOutCount(dat); i < n; ++i)
    if (NOLKIthLayOutFieldI(dat, int16_t(i)) == field &&
        (subscript == 0 || NOLKIthLayOutSubscript(dat, int16_t(i)) == subscript)) {
      start = NOLKIthLayOutStart(dat, int16_t(i));
      break;
    }
  const int32_t length = std::max<int32_t>(NOLKIthFieldLen(dat, field), 0);
  NumberRule rule;
  const int16_t type = NOLKIthFieldType(dat, field);
  rule.implied = type == 3 ? NOLKIthFieldImplied(dat, field) : 0;
  rule.fixed = type == 3 && NOLKIthFieldFixedB(dat, field) != 0;
  // The missing code, read as a code is (the blanks that pad it to the field's length are not
  // part of it): a record holding its number is left out (one that is no number is left out as
  // every text that states no number is).
  double missing = kLeftOut;
  if (NOLKIthFieldMissingB(dat, field))
    if (const char* m = NOLKIthFieldMissingValue(dat, field)) missing = fundo2::missingNumber(m, rule.implied);
  const int32_t records = std::max<int32_t>(NOLKDatRecordCount(dat), 0);
  // Every record the reader gives holds the record length's bytes (a variable-length one padded
  // with blanks); a field that reaches past them is taken up to the record's end, blanks after.
  const size_t from = size_t(std::max<int32_t>(start - 1, 0)), width = from + size_t(length);
  const bool within = width <= size_t(std::max<int16_t>(NOLKDatRecLen(dat), 0));
  out.resize(size_t(records), kLeftOut);
  prompt::QuietScope quiet;
  NOLKClearReadFailure();
  // The records are read in order, a batch at a time, their fields' texts copied side by side;
  // the texts are then read as numbers by the machine's cores, a run of records each.
  const size_t L = size_t(length);
  const int threads = fundo2::passThreads();
  constexpr int32_t kRun = 1 << 16;
  const int32_t batch = kRun * threads;
  std::vector<char> texts(size_t(std::min(batch, std::max(records, 1))) * std::max<size_t>(L, 1));
  auto asked = std::chrono::steady_clock::now();
  for (int32_t first = 1; first <= records; first += batch) {
    const int32_t n = std::min(batch, records - first + 1);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t r = first + k;
      // Reading a large set's records takes seconds: the caller is asked now and then whether to
      // go on, so that a stop is heard at once.
      if (goOn && (k & 4095) == 0 && std::chrono::steady_clock::now() - asked >= std::chrono::milliseconds(20)) {
        asked = std::chrono::steady_clock::now();
        if (!goOn()) {
          out.clear();
          return false;
        }
      }
      const char* record = NOLKDatRecordAZ(dat, r);
      if (!record) {
        failed = *NOLKReadFailure() ? std::string(NOLKReadFailure()) + " could not be read."
                 : quiet.swallowed().empty() ? "record " + std::to_string(r) + " could not be read."
                                             : quiet.swallowed().back().text;
        out.clear();
        return false;
      }
      char* to = texts.data() + size_t(k) * L;
      if (within) {
        std::memcpy(to, record + from, L);
      } else {
        const size_t have = strnlen(record, width);
        std::memset(to, ' ', L);
        if (from < have) std::memcpy(to, record + from, have - from);
      }
    }
    auto read = [&](int32_t a, int32_t b) {
      for (int32_t k = a; k < b; ++k) {
        const double x = fieldNumber(std::string_view(texts.data() + size_t(k) * L, L), rule);
        out[size_t(first - 1 + k)] = x == missing ? kLeftOut : x;
      }
    };
    if (n <= kRun) {
      read(0, n);
      continue;
    }
    std::vector<std::thread> crew;
    for (int32_t a = kRun; a < n; a += kRun) crew.emplace_back(read, a, std::min(n, a + kRun));
    read(0, kRun);
    for (std::thread& t : crew) t.join();
  }
  return true;
}

}  // namespace tabctl
