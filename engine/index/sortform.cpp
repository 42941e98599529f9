// Sort forms: texts whose byte order is the numeric order of the numbers they stand for, so that
// numbers typed as text can be keys of the value index.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine.h"
#include "fieldnumber.h"
#include "index/index.h"

namespace nolk {

void longSortForm(int32_t value, char* out) {
  // Sign and ten digits; a negative number's digits are complemented so that larger magnitudes
  // sort lower.
  int64_t v = value;
  uint64_t magnitude = uint64_t(v < 0 ? -v : v);
  char digits[11];
  std::snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(magnitude));
  out[0] = value >= 0 ? '1' : '0';
  for (int k = 0; k < 10; ++k) out[1 + k] = value >= 0 ? digits[k] : char('9' - (digits[k] - '0'));
  out[11] = 0;
}

int32_t sortFormToLong(const char* form) {
  if (!form || !form[0]) return 0;
  bool negative = form[0] != '1';
  int64_t v = 0;
  for (int k = 1; k <= 10 && fundo2::isDigit(form[k]); ++k) {
    int c = form[k] - '0';
    v = v * 10 + (negative ? 9 - c : c);
  }
  v = negative ? -v : v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return int32_t(v);
}

namespace {

// A code's number: as a record's text is read (blanks around it, a sign, a point, an exponent
// after E or D; correctly rounded), so that a code stands for the records that hold its number;
// strtod's reading of what states no number whole (what follows the number is passed over).
double readReal(const char* text) {
  const char* end = text + std::strlen(text);
  double x = 0;
  const std::from_chars_result r = std::from_chars(text, end, x);
  if (r.ec == std::errc() && r.ptr == end) return x;
  x = fundo2::fieldNumber(std::string_view(text, size_t(end - text)), fundo2::NumberRule{});
  return x == x ? x : fundo2::parseReal(text);
}

// std::pow(10, scale), kept for the scales a real field can have.
double powerOfTen(int scale) {
  constexpr int kFurthest = 400;
  static const std::vector<double> powers = [] {
    std::vector<double> p(2 * kFurthest + 1);
    for (int k = -kFurthest; k <= kFurthest; ++k) p[size_t(k + kFurthest)] = std::pow(10.0, k);
    return p;
  }();
  if (scale < -kFurthest || scale > kFurthest) return std::pow(10.0, scale);
  return powers[size_t(scale + kFurthest)];
}

// A plain decimal text ("-0012.50") of at most twelve significant digits: those digits, without
// leading or trailing zeros, and the power of ten of the last (-1 for "12.50", read as 125e-1).
struct FewDigits {
  char digits[12];
  int count = 0;
  int power = 0;
};

bool readFewDigits(const char* text, FewDigits& out) {
  const char* p = text;
  if (*p == '-') ++p;
  int afterPoint = 0, heldZeros = 0;
  bool point = false, any = false;
  for (; *p; ++p) {
    if (*p == '.' && !point) {
      point = true;
      continue;
    }
    if (*p < '0' || *p > '9') return false;
    any = true;
    if (point) ++afterPoint;
    if (*p == '0') {
      if (out.count) ++heldZeros;  // leading zeros count for nothing
      continue;
    }
    if (out.count + heldZeros >= 12) return false;
    for (; heldZeros; --heldZeros) out.digits[out.count++] = '0';
    out.digits[out.count++] = *p;
  }
  out.power = heldZeros - afterPoint;
  return any && out.count > 0 && afterPoint < 100;
}

// The sort form of a text into `out`, the value it was made from and whether its twelve digits
// are that value's own shortest digits (the form then reads back as exactly the value).
bool makeSortForm(const char* text, int scale, bool checkText, char* out, double& value, bool& own) {
  if (!text) return false;
  // The caller's text stays as it is: trailing blanks become zeros in a copy (of at most 63
  // characters).
  char copy[64];
  const size_t length = strnlen(text, sizeof copy - 1);
  std::memcpy(copy, text, length);
  copy[length] = 0;
  if (checkText) {
    for (const char* p = copy; *p; ++p)
      if (fundo2::isLetter(*p)) return false;
    for (int k = int(length) - 1; k >= 0 && copy[k] == ' '; --k) copy[k] = '0';
  }
  double x = readReal(copy);
  if (scale) x *= powerOfTen(scale);
  if (x == 0) {
    std::strcpy(out, "1000000000000000");
    value = 0;
    own = true;
    return true;
  }
  // Infinities and numbers below the smallest normal double have no three-digit exponent field.
  if (!std::isfinite(x)) return false;
  // Twelve significant digits, rounded as printf's "%.11e" rounds them (a form is made for every
  // code of a table: printf and its locale are too slow here). A twelve-digit decimal within a few
  // units of the value's last place (some 1e-15 of it) is always those digits: any other, and any
  // half-way point between two, lies at least 5e-13 of the value away.
  char printed[40];
  std::to_chars_result r{printed, std::errc()};
  FewDigits few;
  if (std::fabs(x) >= DBL_MIN && readFewDigits(copy, few)) {
    // A text of at most twelve significant digits (as most codes are) stands for a decimal D of
    // those digits; x, read and scaled, lies within a few units of its last place from D.
    const int power = few.power + scale;
    char* at = printed;
    *at++ = few.digits[0];
    *at++ = '.';
    for (int k = 1; k < 12; ++k) *at++ = k < few.count ? few.digits[k] : '0';
    *at++ = 'e';
    const int exponent = few.count - 1 + power;
    *at++ = exponent < 0 ? '-' : '+';
    r = std::to_chars(at, printed + sizeof printed, exponent < 0 ? -exponent : exponent);
    // The double nearest D, as the form reads back: one correctly rounded product or quotient of
    // exact numbers where the power of ten is exact.
    own = power >= -22 && power <= 22;
    if (own) {
      static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      double m = 0;
      for (int k = 0; k < few.count; ++k) m = m * 10 + (few.digits[k] - '0');
      x = power >= 0 ? m * kExact[power] : m / kExact[-power];
      if (copy[0] == '-') x = -x;
    }
  } else {
    // Otherwise the value's shortest digits that read back as it, when they are at most twelve.
    r = std::to_chars(printed, printed + sizeof printed, std::fabs(x), std::chars_format::scientific);
    const char* e = r.ec == std::errc() ? static_cast<const char*>(std::memchr(printed, 'e', size_t(r.ptr - printed))) : nullptr;
    own = e && e - printed <= 13;
    if (own) {
      // "d[.ddd]e±xx" widened to "d.ddddddddddde±xx".
      char exponent[8];
      const size_t tail = size_t(r.ptr - e);
      if (tail >= sizeof exponent) return false;
      std::memcpy(exponent, e, tail);
      char* at = printed + (e - printed);
      if (at == printed + 1) *at++ = '.';
      while (at < printed + 13) *at++ = '0';
      std::memcpy(at, exponent, tail);
      r.ptr = at + tail;
    } else {
      r = std::to_chars(printed, printed + sizeof printed, std::fabs(x), std::chars_format::scientific, 11);
    }
  }
  if (r.ec != std::errc() || r.ptr - printed < 16 || printed[13] != 'e') return false;
  const char* digit = printed + 15;  // past "d.ddddddddddde" and the exponent's sign
  long exponent = 0;
  for (; digit < r.ptr; ++digit) exponent = exponent * 10 + (*digit - '0');
  if (printed[14] == '-') exponent = -exponent;
  exponent += 309;
  if (exponent < 0 || exponent > 999) return false;
  const bool negative = x < 0;
  char form[17];
  form[0] = negative ? '0' : '1';
  form[1] = char('0' + exponent / 100);
  form[2] = char('0' + exponent / 10 % 10);
  form[3] = char('0' + exponent % 10);
  form[4] = printed[0];                    // the digit before the point
  std::memcpy(form + 5, printed + 2, 11);  // the eleven after it
  form[16] = 0;
  if (negative)
    for (int k = 1; k < 16; ++k) form[k] = char('9' - (form[k] - '0'));
  std::memcpy(out, form, 17);
  value = x;
  return true;
}

}  // namespace

bool realSortForm(const char* text, int scale, bool checkText, char* out) {
  double value;
  bool own;
  return makeSortForm(text, scale, checkText, out, value, own);
}

bool realSortValue(const char* text, int scale, bool checkText, double& out) {
  char form[17];
  double value;
  bool own;
  if (!makeSortForm(text, scale, checkText, form, value, own)) return false;
  out = own ? value : sortFormToDouble(form);
  return true;
}

double sortFormToDouble(const char* form) {
  if (!form || strnlen(form, 16) < 16) return 0;
  char f[17];
  std::memcpy(f, form, 16);
  f[16] = 0;
  for (int k = 0; k < 16; ++k)
    if (!fundo2::isDigit(f[k])) return 0;
  bool negative = f[0] == '0';
  if (negative)
    for (int k = 1; k < 16; ++k) f[k] = char('9' - (f[k] - '0'));
  int exponent = (f[1] - '0') * 100 + (f[2] - '0') * 10 + (f[3] - '0') - 309;
  // "d.ddddddddddde<exponent>", read correctly rounded as strtod reads it.
  char text[40];
  text[0] = f[4];
  text[1] = '.';
  std::memcpy(text + 2, f + 5, 11);
  text[13] = 'e';
  const std::to_chars_result end = std::to_chars(text + 14, text + sizeof text, exponent);
  double x = 0;
  const std::from_chars_result r = std::from_chars(text, end.ptr, x);
  // Out of a double's range: strtod's answer (an infinity, a subnormal or zero).
  if (r.ec != std::errc() || r.ptr != end.ptr) {
    *end.ptr = 0;
    x = fundo2::parseReal(text);
  }
  return negative ? -x : x;
}

}  // namespace nolk

using namespace nolk;

namespace {
thread_local char intForm[12];
thread_local char realForm[17];
}  // namespace

extern "C" {

char* NOLKInt2SortForm(int32_t value) {
  longSortForm(value, intForm);
  return intForm;
}

int32_t NOLKSortForm2Int(const char* text) { return sortFormToLong(text); }

char* NOLKStrImageFloat2SortForm(const char* text, int32_t scale, int32_t checkText) {
  return realSortForm(text, int8_t(scale), checkText != 0, realForm) ? realForm : nullptr;
}

double NOLKSortForm2Float(const char* text) { return sortFormToDouble(text); }

}  // extern "C"
