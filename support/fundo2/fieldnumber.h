// The number a record's text states in a numeric field, read one way wherever a record's number is
// taken (the value index a set is written with, the statistics of a table, ...), so that no record
// stands under two values. Header only: the set writer, which shares no code with the engine,
// reads records with it too.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace fundo2 {

// How a numeric field's text reads: a real's implied decimals, and whether it is a fixed real
// (written without its trailing zeros, so that its trailing blanks read as zeros).
struct NumberRule {
  int implied = 0;
  bool fixed = false;
};

// The number `text` states under `rule`: blanks around it, a sign, digits with at most one point,
// an exponent after E or D (an exponent form and a text with a point take no trailing zeros),
// scaled by the implied decimals. NaN when it states none (blanks alone, letters, a second point).
inline double fieldNumber(std::string_view text, const NumberRule& rule) {
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  size_t i = 0, n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  while (i < n && text[i] == ' ') ++i;
  if (i == n) return kNone;  // nothing stated
  // A fixed real is written without its trailing zeros: "15 " in three columns reads as 150.
  size_t zeros = rule.fixed ? text.size() - n : 0;
  const bool negative = text[i] == '-';
  if (text[i] == '+' || text[i] == '-') ++i;
  const size_t digitsFrom = i;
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
  if (!any) return kNone;
  const size_t digitsTo = i;
  int exponent = 0;
  bool exponentForm = false;
  if (i < n && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    ++i;
    const bool minus = i < n && text[i] == '-';
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == n) return kNone;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
      if (exponent < 10000) exponent = exponent * 10 + (text[i] - '0');
    if (minus) exponent = -exponent;
    zeros = 0;  // an exponent form takes no trailing zeros
    exponentForm = true;
  }
  if (i != n) return kNone;  // letters or a second point: no number
  if (point) zeros = 0;
  const int scale = power + exponent + int(zeros) - rule.implied;
  double x;
  if (mantissa < (1ULL << 53) && scale >= -22 && scale <= 22) {
    // One correctly rounded product or quotient of exact numbers.
    x = scale >= 0 ? double(mantissa) * kExact[scale] : double(mantissa) / kExact[-scale];
  } else {
    // Digits beyond a double's exact range: the digits read whole with the power of ten they are
    // scaled by, correctly rounded.
    std::string whole(text.substr(digitsFrom, digitsTo - digitsFrom));
    whole += 'e';
    whole += std::to_string(int64_t(exponentForm ? exponent : 0) + int64_t(zeros) - rule.implied);
    x = 0;
    const std::from_chars_result r = std::from_chars(whole.data(), whole.data() + whole.size(), x);
    if (r.ec == std::errc::result_out_of_range) {
      // Past a double's range: as large or as small as it goes.
      x = whole.find("e-") != std::string::npos ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc()) {
      return kNone;
    }
  }
  return negative ? -x : x;
}

// The number a field's missing code stands for: a code as it is written (its blanks around it
// not part of it), read as the field's records are.
inline double missingNumber(std::string_view code, int implied) {
  return fieldNumber(code, NumberRule{implied, false});
}

}  // namespace fundo2
