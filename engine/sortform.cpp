// Sort forms: texts whose byte order is the numeric order of the numbers they stand for, so that
// numbers typed as text can be keys of the value index.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "index.h"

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
  for (int k = 1; k <= 10 && std::isdigit(static_cast<unsigned char>(form[k])); ++k) {
    int c = form[k] - '0';
    v = v * 10 + (negative ? 9 - c : c);
  }
  v = negative ? -v : v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return int32_t(v);
}

bool realSortForm(const char* text, int scale, bool checkText, char* out) {
  if (!text) return false;
  // The caller's text stays as it is: trailing blanks become zeros in a copy.
  char copy[64];
  std::snprintf(copy, sizeof copy, "%s", text);
  if (checkText) {
    for (const char* p = copy; *p; ++p)
      if (std::isalpha(static_cast<unsigned char>(*p))) return false;
    for (int k = int(std::strlen(copy)) - 1; k >= 0 && copy[k] == ' '; --k) copy[k] = '0';
  }
  double x = fundo2::parseReal(copy);
  if (scale) x *= std::pow(10.0, scale);
  if (x == 0) {
    std::strcpy(out, "1000000000000000");
    return true;
  }
  // Infinities and numbers below the smallest normal double have no three-digit exponent field.
  if (!std::isfinite(x)) return false;
  char printed[40];
  int n = fundo2::formatReal(printed, sizeof printed, "%+11.11e", x);
  if (n < 0 || n > 19) return false;
  const char* e = std::strchr(printed, 'e');
  if (!e || std::strlen(printed) < 14) return false;
  long exponent = std::strtol(e + 1, nullptr, 10) + 309;
  if (exponent < 0 || exponent > 999) return false;
  char field[8];
  std::snprintf(field, sizeof field, "%03ld", exponent);
  bool negative = x < 0;
  char form[17];
  form[0] = negative ? '0' : '1';
  std::memcpy(form + 1, field, 3);
  form[4] = printed[1];                 // the digit before the point
  std::memcpy(form + 5, printed + 3, 11);  // the eleven after it
  form[16] = 0;
  if (negative)
    for (int k = 1; k < 16; ++k) form[k] = char('9' - (form[k] - '0'));
  std::memcpy(out, form, 17);
  return true;
}

double sortFormToDouble(const char* form) {
  if (!form || std::strlen(form) < 16) return 0;
  char f[17];
  std::memcpy(f, form, 16);
  f[16] = 0;
  for (int k = 0; k < 16; ++k)
    if (!std::isdigit(static_cast<unsigned char>(f[k]))) return 0;
  bool negative = f[0] == '0';
  if (negative)
    for (int k = 1; k < 16; ++k) f[k] = char('9' - (f[k] - '0'));
  int exponent = (f[1] - '0') * 100 + (f[2] - '0') * 10 + (f[3] - '0') - 309;
  char text[40];
  std::snprintf(text, sizeof text, "%c%c.%.11se%d", negative ? '-' : '+', f[4], f + 5, exponent);
  return fundo2::parseReal(text);
}

}  // namespace nolk

using namespace nolk;

namespace {
char intForm[12];
char realForm[17];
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
