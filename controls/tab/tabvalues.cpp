// The numbers a statistic takes from a numeric field: each record's value of the field (or of one
// occurrence of a repeating field), read from the record's text as the engine reads a code (a
// real's implied decimals applied, the trailing blanks of a fixed real read as zeros), with the
// field's missing code and the texts that state no number (blanks, letters) left out.
#include <cmath>
#include <cstring>
#include <limits>

#include "fieldnumber.h"
#include "fundo2.h"
#include "nolk32.h"
#include "prompt.h"
#include "readfail.h"
#include "tabinternal.h"

namespace tabctl {

namespace {

constexpr double kLeftOut = std::numeric_limits<double>::quiet_NaN();

}  // namespace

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
  std::string padded(size_t(length), ' ');
  for (int32_t r = 1; r <= records; ++r) {
    const char* record = NOLKDatRecordAZ(dat, r);
    if (!record) {
      failed = *NOLKReadFailure() ? std::string(NOLKReadFailure()) + " could not be read."
               : quiet.swallowed().empty() ? "record " + std::to_string(r) + " could not be read."
                                           : quiet.swallowed().back().text;
      out.clear();
      return false;
    }
    std::string_view text(record + from, size_t(length));
    if (!within) {
      const size_t have = strnlen(record, width);
      padded.assign(size_t(length), ' ');
      if (from < have) padded.replace(0, have - from, record + from, have - from);
      text = padded;
    }
    const double x = fieldNumber(text, rule);
    out[size_t(r - 1)] = x == missing ? kLeftOut : x;
  }
  return true;
}

}  // namespace tabctl
