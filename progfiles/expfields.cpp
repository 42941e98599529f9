// The engine's reading of a number with implied decimals, written exactly, and the width its
// widest value takes: plain byte arithmetic on the text, whatever the locale.
#include "expfields.h"

#include <algorithm>

#include "fundo2.h"

namespace expctl {

bool scaledNumber(std::string_view whole, int implied, std::string& out) {
  const std::string_view text = fundo2::trimmed(whole, " \t");
  size_t b = 0;
  const size_t e = text.size();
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

int32_t valueWidth(int32_t length, int implied) {
  if (implied > 0) return std::max(length, int32_t(implied) + 2) + 1;
  return length - implied;
}

}  // namespace expctl
