// The engine's reading of a number with implied decimals, written exactly, and the width its
// widest value takes: plain byte arithmetic on the text, whatever the locale.
#include "expfields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "fieldnumber.h"
#include "fundo2.h"

namespace expctl {

bool scaledNumber(std::string_view whole, int implied, std::string& out) {
  // Blanks and tabs around the text do not count (a plain loop: this runs for every value).
  size_t b = 0, e = whole.size();
  while (b < e && (whole[b] == ' ' || whole[b] == '\t')) ++b;
  while (e > b && (whole[e - 1] == ' ' || whole[e - 1] == '\t')) --e;
  const std::string_view text = whole;
  if (b == e) return false;
  const bool negative = text[b] == '-';
  if (text[b] == '-' || text[b] == '+') ++b;
  // The digits without the point, and how many stand before it.
  char digits[64];
  size_t count = 0, point = std::string_view::npos;
  for (size_t k = b; k < e; ++k) {
    const char c = text[k];
    if (fundo2::isDigit(c)) {
      if (count == sizeof digits) return false;
      digits[count++] = c;
    } else if (c == '.' && point == std::string_view::npos) {
      point = count;
    } else {
      return false;
    }
  }
  if (count == 0) return false;
  // The point moves left by the implied decimals; digit k of the result is digits[k - shift], a
  // zero outside them.
  const long before = long(point == std::string_view::npos ? count : point) - implied;
  const long first = std::min(before - 1, 0L), last = std::max(long(count), before);  // [first, last)
  auto digit = [&](long k) { return k >= 0 && k < long(count) ? digits[k] : '0'; };
  long lead = first;
  while (lead < before - 1 && digit(lead) == '0') ++lead;
  bool zero = true;
  for (size_t k = 0; k < count && zero; ++k) zero = digits[k] == '0';
  out.clear();
  if (negative && !zero) out += '-';
  for (long k = lead; k < before; ++k) out += digit(k);
  if (last > before) {
    out += '.';
    for (long k = before; k < last; ++k) out += digit(k);
  }
  return true;
}

namespace {

// An exponent form with positive implied decimals: readers of columns take it as it stands, the
// engine scales it ("1E5" with 2 is 1000). Written again as that number with a point of its own,
// which both take as it stands, when it fits.
bool exponentAsRead(char* piece, size_t n, int implied) {
  const double x = fundo2::fieldNumber(std::string_view(piece, n), {implied, false});
  if (!std::isfinite(x)) return false;
  char text[40];
  std::string out(text, std::to_chars(text, text + sizeof text, x == 0 ? 0.0 : x).ptr);
  if (out.find('.') == std::string::npos) out.insert(std::min(out.find('e'), out.size()), ".");
  if (out.size() > n) return false;
  std::fill(piece, piece + (n - out.size()), ' ');
  std::copy(out.begin(), out.end(), piece + (n - out.size()));
  return true;
}

}  // namespace

bool numberAsRead(char* piece, size_t n, int implied, bool fixed) {
  size_t b = 0, e = n;
  while (b < e && piece[b] == ' ') ++b;
  while (e > b && piece[e - 1] == ' ') --e;
  if (b == e) return false;
  size_t k = b;
  if (piece[k] == '-' || piece[k] == '+') ++k;
  bool digits = false, point = false;
  for (; k < e; ++k) {
    if (fundo2::isDigit(piece[k])) digits = true;
    else if (piece[k] == '.' && !point) point = true;
    else return implied > 0 && exponentAsRead(piece, n, implied);
  }
  if (!digits) return false;
  if (!point) {
    // Digits alone take the implied decimals in both readings; only the zeros are missing.
    if (!fixed || e == n) return false;
    std::fill(piece + e, piece + n, '0');
    return true;
  }
  // A reader of columns takes a written point as it stands, the engine scales it.
  if (implied <= 0) return false;
  std::string scaled;
  if (!scaledNumber(std::string_view(piece + b, e - b), implied, scaled)) return false;
  // ".015" reads as "0.015": the zero before the point goes when its column is needed.
  const size_t zero = scaled[0] == '-' ? 1 : 0;
  if (scaled.size() > n && scaled.compare(zero, 2, "0.") == 0) scaled.erase(zero, 1);
  if (scaled.size() > n) return false;
  std::fill(piece, piece + (n - scaled.size()), ' ');
  std::copy(scaled.begin(), scaled.end(), piece + (n - scaled.size()));
  return true;
}

bool labelledValue(ExpFields& e, int32_t i, std::string_view code, std::string& out) {
  const int implied = e.FieldType(i) == "d" ? 0 : e.FieldImplied(i);
  if (scaledNumber(code, implied, out)) return true;
  // An exponent form: the shortest text that reads as the same number.
  const double x = fundo2::fieldNumber(code, {implied, false});
  if (!std::isfinite(x)) return false;
  char text[32];
  out.assign(text, std::to_chars(text, text + sizeof text, x == 0 ? 0.0 : x).ptr);
  return true;
}

namespace {

// Whether two decimal texts state the same number ("0.00" and "-0", "1.50" and "1.5").
bool sameNumber(std::string_view a, std::string_view b) {
  std::string x, y;
  if (!scaledNumber(a, 0, x) || !scaledNumber(b, 0, y)) return false;
  // Written alike but for the zeros that end the decimals (a digit always stands before the point).
  for (std::string* s : {&x, &y}) {
    if (s->find('.') == std::string::npos) continue;
    while (s->back() == '0') s->pop_back();
    if (s->back() == '.') s->pop_back();
  }
  return x == y;
}

}  // namespace

bool labelledText(ExpFields& e, int32_t i, std::string_view code, std::string& out) {
  std::string value;
  if (!labelledValue(e, i, code, value)) return false;
  // The program files' own text: a code of digits scaled by the implied decimals, a code with a
  // point of its own as it stands, any other code as it is.
  std::string text(code);
  const int implied = e.FieldImplied(i);
  if (implied != 0 && !scaledNumber(code, code.find('.') == std::string_view::npos ? implied : 0, text))
    text = code;
  out = sameNumber(text, value) ? text : value;
  return true;
}

int32_t valueWidth(int32_t length, int implied) {
  if (implied > 0) return std::max(length, int32_t(implied) + 2) + 1;
  return length - implied;
}

}  // namespace expctl
