// The numbers a statistic takes from a numeric field: each record's value of the field (or of one
// occurrence of a repeating field), read from the record's text as the engine reads a code (a
// real's implied decimals applied, the trailing blanks of a fixed real read as zeros), with the
// field's missing code and the texts that state no number (blanks, letters) left out.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "fundo2.h"
#include "nolk32.h"
#include "prompt.h"
#include "readfail.h"
#include "tabinternal.h"

namespace tabctl {

namespace {

constexpr double kLeftOut = std::numeric_limits<double>::quiet_NaN();

constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The threads that read a field's numbers: NOLK_THREADS when set (1 or more), else the machine's
// cores, as the engine's passes take.
int readingThreads() {
  if (const char* text = std::getenv("NOLK_THREADS"); text && *text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end && *end == 0 && n >= 1) return int(std::min<long>(n, 256));
  }
  return std::max(1, int(std::thread::hardware_concurrency()));
}

}  // namespace

double fieldNumber(std::string_view text, const NumberRule& rule) {
  size_t i = 0, n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  while (i < n && text[i] == ' ') ++i;
  if (i == n) return kLeftOut;  // nothing stated
  // A fixed real is written without its trailing zeros: "15 " in three columns reads as 150.
  size_t zeros = rule.fixed ? text.size() - n : 0;
  const size_t start = i;
  const bool negative = text[i] == '-';
  if (text[i] == '+' || text[i] == '-') ++i;
  uint64_t mantissa = 0;
  int power = 0;
  bool point = false, any = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (mantissa < 100000000000000000ULL) {
        mantissa = mantissa * 10 + uint64_t(c - '0');
        if (point) --power;
      } else if (!point) {
        ++power;  // digits past the seventeenth only scale the number
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return kLeftOut;
  int exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    ++i;
    const bool minus = i < n && text[i] == '-';
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == n) return kLeftOut;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
      if (exponent < 10000) exponent = exponent * 10 + (text[i] - '0');
    if (minus) exponent = -exponent;
    zeros = 0;  // an exponent form takes no trailing zeros
  }
  if (i != n) return kLeftOut;  // letters or a second point: no number
  if (point) zeros = 0;
  const int scale = power + exponent + int(zeros) - rule.implied;
  double x;
  if (mantissa < (1ULL << 53) && scale >= -22 && scale <= 22) {
    // One correctly rounded product or quotient of exact numbers.
    x = scale >= 0 ? double(mantissa) * kExact[scale] : double(mantissa) / kExact[-scale];
  } else {
    // Digits beyond a double's exact range: the text read whole, then scaled.
    std::string copy(text.substr(start, n - start));
    for (char& c : copy)
      if (c == 'd' || c == 'D') c = 'e';
    x = std::fabs(fundo2::parseReal(copy.c_str())) * std::pow(10.0, int(zeros) - rule.implied);
  }
  return negative ? -x : x;
}

bool fieldValues(NolkDat* dat, int16_t field, int16_t subscript, std::vector<double>& out, std::string& failed) {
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
  // The missing code: a record holding its number is left out (one that is no number is left out
  // as every text that states no number is).
  double missing = kLeftOut;
  if (NOLKIthFieldMissingB(dat, field))
    if (const char* m = NOLKIthFieldMissingValue(dat, field)) missing = fieldNumber(m, rule);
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
  const int threads = readingThreads();
  constexpr int32_t kRun = 1 << 16;
  const int32_t batch = kRun * threads;
  std::vector<char> texts(size_t(std::min(batch, std::max(records, 1))) * std::max<size_t>(L, 1));
  for (int32_t first = 1; first <= records; first += batch) {
    const int32_t n = std::min(batch, records - first + 1);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t r = first + k;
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
