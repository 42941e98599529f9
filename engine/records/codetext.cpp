// The text a record holds for a real code as the engine lists it. A real's code is listed as its
// value ("1.5"), but every reader of a code text (labels by code, the selection language) reads it
// as a record holds it, scaled by the field's implied decimals ("150" with two). Turning a listed
// value back into record text moves its decimal point; the result is checked against the engine's
// own reading, so a text is given only when it reads back as exactly the listed value. A code
// written with its decimal point is the amount it states ("1999.99" is 1999.99 whatever the
// field's implied decimals); the same turn tells a user who wrote a whole code ("5000", 50.00 with
// two implied decimals) what to write for the amount its digits state.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "index/index.h"
#include "select/query.h"

namespace nolk {

namespace {

// The digits of a listed real ("-1.5e-07", blanks around it) with the power of ten of the first.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  int point = 0;       // the value is 0.digits times 10^point
};

std::optional<Decimal> decimalOf(std::string_view shown) {
  shown = fundo2::trimmed(shown);
  Decimal d;
  size_t i = 0;
  if (i < shown.size() && (shown[i] == '-' || shown[i] == '+')) d.negative = shown[i++] == '-';
  int before = 0;
  bool afterPoint = false, any = false;
  for (; i < shown.size(); ++i) {
    const char c = shown[i];
    if (c == '.' && !afterPoint) {
      afterPoint = true;
    } else if (c >= '0' && c <= '9') {
      any = true;
      if (d.digits.empty() && c == '0') {
        if (afterPoint) --before;
        continue;
      }
      d.digits += c;
      if (!afterPoint) ++before;
    } else {
      break;
    }
  }
  if (!any) return std::nullopt;
  int exponent = 0;
  if (i < shown.size() && (shown[i] == 'e' || shown[i] == 'E')) {
    std::string rest(shown.substr(i + 1));
    char* end = nullptr;
    exponent = int(std::strtol(rest.c_str(), &end, 10));
    if (end == rest.c_str()) return std::nullopt;
    i += 1 + size_t(end - rest.c_str());
  }
  if (i != shown.size() || exponent < -400 || exponent > 400) return std::nullopt;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  d.point = before + exponent;
  return d;
}

// The value written out with its point moved `shift` places to the right, without an exponent.
std::string plain(const Decimal& d, int shift) {
  if (d.digits.empty()) return "0";
  const int point = d.point + shift;
  const int n = int(d.digits.size());
  std::string out = d.negative ? "-" : "";
  if (point <= 0) out += "0." + std::string(size_t(-point), '0') + d.digits;
  else if (point >= n) out += d.digits + std::string(size_t(point - n), '0');
  else out += d.digits.substr(0, size_t(point)) + "." + d.digits.substr(size_t(point));
  return out;
}

// The same with an exponent; its sign is written only when negative, since "+" ends a code in the
// selection language.
std::string scientific(const Decimal& d, int shift) {
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1, std::string::npos);
  }
  return out + "e" + std::to_string(d.point + shift - 1);
}

// The value a text stands for when read with `scale` (the sort form's, minus the implied
// decimals) and the Fixed rule, as labels, the value index and the selection language read it.
std::optional<double> readBack(const std::string& text, int scale, bool checkText) {
  double value;
  if (!realSortValue(text.c_str(), scale, checkText, value)) return std::nullopt;
  return value;
}

// A code's value in the field's units, with at least the field's implied decimals ("2000" with
// two is "20.00"), as tables and exports show it. A code written with its decimal point is the
// amount it states ("2000.5" with two is "2000.50").
std::string reading(const Decimal& d, int implied, bool pointed = false) {
  std::string out = plain(d, pointed ? 0 : -implied);
  const size_t point = out.find('.');
  const size_t decimals = point == std::string::npos ? 0 : out.size() - point - 1;
  if (decimals < size_t(implied)) {
    if (point == std::string::npos) out += '.';
    out.append(size_t(implied) - decimals, '0');
  }
  return out;
}

bool scaledField(NolkDat* dat, int16_t field) {
  return NOLKIthFieldType(dat, field) == 3 && NOLKIthFieldImplied(dat, field) > 0;
}

// What a user is told of the codes that `codes` compares with real fields that have implied
// decimals: of those written with a decimal point only (`every` false), or of every one, in the
// order met, each once. "" when there are none.
// The key of a code compared with a field, as NOLKScaledCodesOf lists it.
std::string codeKey(NolkDat* dat, const ComparedCode& c) {
  return std::string(NOLKIthFieldName(dat, c.field)) + " " + c.text + "\n";
}

std::string scaledCodeAdvice(NolkDat* dat, const std::vector<ComparedCode>& codes, bool every) {
  std::vector<int16_t> fields;
  for (const ComparedCode& c : codes) {
    bool listed = false;
    for (int16_t f : fields) listed = listed || f == c.field;
    if (!listed) fields.push_back(c.field);
  }
  std::string out;
  for (int16_t f : fields) {
    if (!scaledField(dat, f)) continue;
    const int implied = NOLKIthFieldImplied(dat, f);
    const int32_t fixed = NOLKIthFieldFixedB(dat, f);
    std::vector<std::string> lines;
    for (const ComparedCode& c : codes) {
      const bool pointed = c.text.find('.') != std::string::npos;
      if (c.field != f || (!pointed && !every)) continue;
      const std::optional<Decimal> d = decimalOf(c.text);
      if (!d) continue;
      // What a code is read as, and the text a record holds for it (with a point) or for the amount
      // its digits state (without one: "5000" is 50.00, and 5000.00 is written "5000.00" or "500000").
      const std::string read = reading(*d, implied, pointed), meant = reading(*d, implied, true);
      std::string line = c.text + " is read as " + read;
      char text[64];
      const bool recorded = NOLKFloat2StrImage(meant.c_str(), -implied, fixed, text, sizeof text) != 0;
      if (pointed && recorded) line += " (" + std::string(text) + " as its records hold it)";
      else if (!pointed && meant != read) line += ": for " + meant + " write " + meant + (recorded ? " or " + std::string(text) : "");
      line += ".";
      bool again = false;
      for (const std::string& l : lines) again = again || l == line;
      if (!again) lines.push_back(line);
    }
    if (lines.empty()) continue;
    const std::string unit = "0." + std::string(size_t(implied - 1), '0') + "1";
    if (!out.empty()) out += "\n\n";
    out += std::string(NOLKIthFieldName(dat, f)) + " has " + std::to_string(implied) + " implied decimal" +
           (implied == 1 ? "" : "s") + ": a code without a decimal point is read as its records hold it, in units of " +
           unit + "; a code with one is read as the amount it states.";
    for (const std::string& l : lines) out += "\n" + l;
  }
  return out;
}

// The codes of `texts` compared with fields, less those whose keys `but` lists.
std::vector<ComparedCode> comparedCodes(NolkDat* dat, int32_t n, const char* const* texts, const char* but) {
  std::vector<ComparedCode> all, one;
  if (!dat || n <= 0 || !texts) return all;
  const std::string skipped = but ? "\n" + std::string(but) : "";
  for (int32_t i = 0; i < n; ++i)
    if (texts[i] && ComparedCodes(dat, texts[i], one))
      for (const ComparedCode& c : one)
        if (skipped.find("\n" + codeKey(dat, c)) == std::string::npos) all.push_back(c);
  return all;
}

std::string adviceOn(NolkDat* dat, int32_t n, const char* const* texts, bool every, const char* but = nullptr) {
  return scaledCodeAdvice(dat, comparedCodes(dat, n, texts, but), every);
}

}  // namespace

}  // namespace nolk

using namespace nolk;

extern "C" {

int32_t NOLKFloat2StrImage(const char* shown, int32_t scale, int32_t checkText, char* buffer,
                           int32_t size) {
  if (!shown || !buffer || size <= 0) return 0;
  buffer[0] = 0;
  std::optional<Decimal> d = decimalOf(shown);
  if (!d || scale < -400 || scale > 400) return 0;
  const std::optional<double> value = readBack(std::string(shown), 0, false);
  if (!value) return 0;
  // A plain number first (the form records hold); an exponent where that is too long. A field
  // that takes no letters (Fixed) cannot read an exponent.
  for (int form = 0; form < 2; ++form) {
    const std::string text = form == 0 ? plain(*d, -scale) : scientific(*d, -scale);
    if (text.size() >= size_t(size) || (checkText && text.find('e') != std::string::npos)) continue;
    if (readBack(text, scale, checkText != 0) != value) continue;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return int32_t(text.size());
  }
  return 0;
}

int32_t NOLKFloat2SelectionCode(const char* shown, int32_t scale, int32_t checkText, char* buffer, int32_t size) {
  const int32_t n = NOLKFloat2StrImage(shown, scale, checkText, buffer, size);
  if (n == 0 || scale >= 0 || !std::strchr(buffer, '.')) return n;
  // A record text with a point would be read as the amount it states: the value itself is written
  // instead, which the language turns back into that record text.
  const std::optional<Decimal> d = decimalOf(shown);
  const std::optional<double> value = readBack(buffer, scale, checkText != 0);
  if (!d || !value) return 0;
  const std::string text = plain(*d, 0);
  if (text.size() >= size_t(size) || readBack(amountAsRecorded(text, -scale), scale, checkText != 0) != value) {
    buffer[0] = 0;
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return int32_t(text.size());
}

char* NOLKScaledCodeAdvice(NolkDat* dat, int32_t n, const char* const* texts) {
  thread_local std::string advice;
  advice = adviceOn(dat, n, texts, false);
  return advice.data();
}

char* NOLKScaledCodeReadings(NolkDat* dat, int32_t n, const char* const* texts) {
  thread_local std::string readings;
  readings = adviceOn(dat, n, texts, true);
  return readings.data();
}

char* NOLKScaledCodeReadingsBut(NolkDat* dat, int32_t n, const char* const* texts, const char* answered) {
  thread_local std::string readings;
  readings = adviceOn(dat, n, texts, true, answered);
  return readings.data();
}

char* NOLKScaledCodesOf(NolkDat* dat, const char* text) {
  thread_local std::string keys;
  keys.clear();
  for (const ComparedCode& c : comparedCodes(dat, 1, &text, nullptr))
    if (scaledField(dat, c.field) && keys.find(codeKey(dat, c)) == std::string::npos) keys += codeKey(dat, c);
  return keys.data();
}

char* NOLKScaledCodeText(NolkDat* dat, const char* text) {
  thread_local std::string out;
  out = text ? text : "";
  std::vector<ComparedCode> codes;
  if (!dat || !text || !ComparedCodes(dat, text, codes)) return out.data();
  // From the last code back, so that the places of those before stay as they were.
  std::sort(codes.begin(), codes.end(), [](const ComparedCode& a, const ComparedCode& b) { return a.at > b.at; });
  for (auto c = codes.begin(); c != codes.end(); ++c) {
    if (c->at < 0 || size_t(c->at) + size_t(c->length) > out.size() || !scaledField(dat, c->field)) continue;
    const std::optional<Decimal> d = decimalOf(c->text);
    if (!d) continue;
    const bool pointed = c->text.find('.') != std::string::npos;
    out.replace(size_t(c->at), size_t(c->length), reading(*d, NOLKIthFieldImplied(dat, c->field), pointed));
  }
  return out.data();
}

}  // extern "C"
