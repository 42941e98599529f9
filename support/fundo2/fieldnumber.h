// The number a record's text states in a numeric field, read one way wherever a record's number is
// taken (the value index a set is written with, the statistics of a table, ...), so that no record
// stands under two values. Header only: the set writer, which shares no code with the engine,
// reads records with it too.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The digits of a usual text of a field of at most 16 bytes: blanks, a sign, up to 15 digits and
// blanks, read without a branch on each byte; false for every other text. Reads the 16 bytes from
// `text` and the 8 before it, so the caller's buffer has them whatever the field's length.
struct UsualDigits {
  uint64_t mantissa = 0;  // the digits as one whole number
  int end = 0;            // where they end in the field
  bool negative = false;
};
inline bool usualDigits(const char* text, size_t length, UsualDigits& d) {
#ifdef __SSE2__
  if (length < 1 || length > 16) return false;
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const uint32_t inside = uint32_t((1ull << length) - 1);
  const uint32_t blank = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
  // '0' to '9' moved to the bottom of the signed bytes, so that one comparison finds the digits.
  const __m128i moved = _mm_sub_epi8(bytes, _mm_set1_epi8(char(0x80 + '0')));
  const uint32_t digit = uint32_t(_mm_movemask_epi8(_mm_cmplt_epi8(moved, _mm_set1_epi8(char(-128 + 10)))));
  const uint32_t stated = ~blank & inside;
  if (stated == 0) return false;
  const int first = __builtin_ctz(stated), end = 32 - __builtin_clz(stated);
  const uint32_t run = stated >> first;
  if ((run & (run + 1)) != 0) return false;  // blanks inside the text
  const bool negative = text[first] == '-';
  const int from = first + int(negative || text[first] == '+');
  const int count = end - from;
  if (count < 1 || count > 15 || ((digit & inside) >> from) != (1u << count) - 1) return false;
  // Eight digits ending at `to` (the `digits` last of them taken, zeros before), one multiplication
  // for each halving of their number.
  auto eight = [text](int to, int digits) {
    uint64_t v;
    std::memcpy(&v, text + to - 8, 8);
    v &= 0x0F0F0F0F0F0F0F0Full & (~0ull << (8 * (8 - digits)));
    v = v * 10 + (v >> 8);
    return (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  };
  d.mantissa = count <= 8 ? eight(end, count) : eight(end - 8, count - 8) * 100000000ull + eight(end, 8);
  d.end = end;
  d.negative = negative;
  return true;
#else
  (void)text, (void)length, (void)d;
  return false;
#endif
}

// fieldNumber for the usual text of a field (usualDigits); false (x untouched) for every other
// text, which fieldNumber reads. The same number as fieldNumber gives: the same digits, power of
// ten and product or quotient.
inline bool usualFieldNumber(const char* text, size_t length, const NumberRule& rule, double& x) {
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  UsualDigits d;
  if (!usualDigits(text, length, d)) return false;
  // A fixed real's trailing blanks are its trailing zeros.
  const int scale = (rule.fixed ? int(length) - d.end : 0) - rule.implied;
  if (scale < -22 || scale > 22) return false;
  const double v = scale >= 0 ? double(d.mantissa) * kExact[scale] : double(d.mantissa) / kExact[-scale];
  x = d.negative ? -v : v;
  return true;
}

// A field's numbers kept in four bytes a record. A real with k implied decimals (0 to 9) states
// most of its numbers as a whole m of at most nine digits, read as m / 10^k in one correctly rounded
// quotient of exact numbers: such a number is kept as m and given back as that same quotient, the
// same double to the bit. A number left out is kNarrowLeftOut.
inline constexpr int32_t kNarrowLeftOut = std::numeric_limits<int32_t>::min();
inline constexpr int kNarrowMostDecimals = 9;

// 10^k for k implied decimals from 0 to kNarrowMostDecimals, exact.
inline double narrowScale(int k) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  return kPowers[k];
}

// The number that m kept in four bytes stands for, `scale` being narrowScale of its decimals: NaN
// for kNarrowLeftOut. Division by 1 gives m itself: numbers without decimals need no case of their
// own. The NaN is chosen by a mask, not a branch, so that a loop over many numbers divides them
// together.
inline double wideNumber(int32_t m, double scale) {
  const uint64_t quotient = std::bit_cast<uint64_t>(double(m) / scale);
  const uint64_t leftOut = uint64_t(0) - uint64_t(m == kNarrowLeftOut);
  const uint64_t nan = std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN());
  return std::bit_cast<double>((quotient & ~leftOut) | (nan & leftOut));
}

// Whether x (no NaN) is kept in four bytes under `scale`, and as which m: only where wideNumber
// gives x back to the bit (not -0.0, which would come back as 0.0, nor a number past the range).
inline bool narrowNumber(double x, double scale, int32_t& m) {
  const double y = x * scale;
  if (!(std::fabs(y) < 2147483647.0)) return false;
  // Rounded to the nearest whole number: adding and taking away 1.5 * 2^52 leaves no fraction.
  const double whole = (y + 6755399441055744.0) - 6755399441055744.0;
  const int32_t k = int32_t(whole);  // within +-(2^31 - 1): never kNarrowLeftOut
  const double back = double(k) / scale;
  uint64_t a, b;
  std::memcpy(&a, &back, sizeof a);
  std::memcpy(&b, &x, sizeof b);
  if (a != b) return false;
  m = k;
  return true;
}

// usualFieldNumber's number of `text` as it is kept in four bytes under the rule's implied
// decimals (0 to kNarrowMostDecimals): m, wideNumber(m, narrowScale(rule.implied)) being the number
// usualFieldNumber gives to the bit (both are one correctly rounded operation on exact numbers of
// the same value). False (m untouched) where usualFieldNumber declines the text, where its number
// is -0.0 (which four bytes do not keep) and where four bytes do not hold it: no division, so a
// page of texts is read with none.
inline bool usualNarrowNumber(const char* text, size_t length, const NumberRule& rule, int32_t& m) {
  static constexpr uint64_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  if (rule.implied < 0 || rule.implied > kNarrowMostDecimals) return false;
  UsualDigits d;
  if (!usualDigits(text, length, d)) return false;
  const int zeros = rule.fixed ? int(length) - d.end : 0;
  // Within +-(2^31 - 2): whether narrowNumber keeps 2^31 - 1 depends on the decimals.
  if (zeros > 9 || d.mantissa >= 2147483647u) return false;
  const uint64_t whole = d.mantissa * kTens[zeros];
  if (whole >= 2147483647u || (d.negative && whole == 0)) return false;
  m = d.negative ? -int32_t(whole) : int32_t(whole);
  return true;
}

// The n numbers x (NaN where left out) in four bytes each under `scale` into `to`, kNarrowLeftOut
// where left out: true when every number is kept so (narrowNumber), false when one is not (what is
// written then is of no use). Two numbers a step where the processor has SSE2, with the same
// rounding, the same quotient and the same comparison to the bit as narrowNumber.
inline bool narrowNumbers(const double* x, int32_t n, double scale, int32_t* to) {
  int32_t k = 0;
  bool fits = true;
#ifdef __SSE2__
  const __m128d s = _mm_set1_pd(scale), signBit = _mm_set1_pd(-0.0), most = _mm_set1_pd(2147483647.0);
  __m128i same = _mm_set1_epi32(-1);
  for (; k + 2 <= n; k += 2) {
    const __m128d v = _mm_loadu_pd(x + k);
    const __m128d y = _mm_mul_pd(v, s);
    // Within the range (no NaN), else 0, whose quotient differs from every number out of range.
    const __m128d within = _mm_and_pd(y, _mm_cmplt_pd(_mm_andnot_pd(signBit, y), most));
    const __m128i whole = _mm_cvtpd_epi32(within);  // to the nearest, ties to even
    const __m128d back = _mm_div_pd(_mm_cvtepi32_pd(whole), s);
    const __m128d leftOut = _mm_cmpunord_pd(v, v);
    same = _mm_and_si128(same, _mm_or_si128(_mm_cmpeq_epi32(_mm_castpd_si128(back), _mm_castpd_si128(v)),
                                            _mm_castpd_si128(leftOut)));
    const __m128i outs = _mm_shuffle_epi32(_mm_castpd_si128(leftOut), _MM_SHUFFLE(2, 0, 2, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + k),
                     _mm_or_si128(whole, _mm_and_si128(outs, _mm_set1_epi32(kNarrowLeftOut))));
  }
  fits = _mm_movemask_epi8(same) == 0xFFFF;
#endif
  for (; k < n; ++k) {
    int32_t m = kNarrowLeftOut;
    if (x[k] == x[k]) fits &= narrowNumber(x[k], scale, m);
    to[k] = m;
  }
  return fits;
}

// The number a field's missing code stands for: a code as it is written (its blanks around it
// not part of it), read as the field's records are.
inline double missingNumber(std::string_view code, int implied) {
  return fieldNumber(code, NumberRule{implied, false});
}

}  // namespace fundo2
