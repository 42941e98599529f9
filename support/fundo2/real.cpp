// Reals to text and back in the C locale. Qt sets the process locale from the environment, so the
// C components never go through the locale-dependent printf/strtod for numbers.
#include <clocale>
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

}  // namespace

int formatReal(char* buffer, std::size_t size, const char* format, double value) {
  locale_t old = uselocale(cLocale());
  char raw[512];
  std::snprintf(raw, sizeof raw, format, value);
  uselocale(old);
  std::string s = widenExponent(raw);
  if (size == 0) return int(s.size());
  std::size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return int(s.size());
}

double parseReal(const char* text, char** end) { return strtod_l(text, end, cLocale()); }

}  // namespace fundo2
