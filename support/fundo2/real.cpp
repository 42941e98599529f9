// Reals to text and back in the C locale. Qt sets the process locale from the environment, so the
// C components never go through the locale-dependent printf/strtod for numbers.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "fundo2.h"

namespace fundo2 {
namespace {

locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

// "1e+20" -> "1e+020": the exponent gets at least three digits, as the original runtime wrote it.
std::string widenExponent(const char* text) {
  std::string s = text;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((s[i] == 'e' || s[i] == 'E') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      std::size_t digits = i + 2, end = digits;
      while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
      std::size_t n = end - digits;
      if (n > 0 && n < 3) {
        // A field padded to a width loses leading blanks to keep its width where it can.
        std::size_t add = 3 - n;
        s.insert(digits, add, '0');
        std::size_t lead = 0;
        while (lead < add && lead < s.size() && s[lead] == ' ') ++lead;
        s.erase(0, lead);
      }
      break;
    }
  }
  return s;
}

// "%.15g" and "%15.15g" of a finite value (every real code listed, every cell shown), written as
// printf writes them without printf and its locale; false for any other format.
bool fifteenDigits(char* raw, std::size_t size, const char* format, double value) {
  int width;
  if (std::strcmp(format, "%.15g") == 0) width = 0;
  else if (std::strcmp(format, "%15.15g") == 0) width = 15;
  else return false;
  if (!std::isfinite(value)) return false;
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  if (r.ec != std::errc()) return false;
  const std::size_t n = std::size_t(r.ptr - text), pad = n < std::size_t(width) ? std::size_t(width) - n : 0;
  if (pad + n >= size) return false;
  std::memset(raw, ' ', pad);
  std::memcpy(raw + pad, text, n);
  raw[pad + n] = 0;
  return true;
}

}  // namespace

int formatReal(char* buffer, std::size_t size, const char* format, double value) {
  char raw[512];
  if (!fifteenDigits(raw, sizeof raw, format, value)) {
    locale_t old = uselocale(cLocale());
    std::snprintf(raw, sizeof raw, format, value);
    uselocale(old);
  }
  std::string s = widenExponent(raw);
  if (size == 0) return int(s.size());
  std::size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return int(s.size());
}

double parseReal(const char* text, char** end) { return strtod_l(text, end, cLocale()); }

}  // namespace fundo2
