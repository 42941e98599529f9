// How a key field's codes are stated in the conditions of a table. The value index lists each
// code in its display form (a real as its value, "1.5"); a condition must give the engine the
// text that reads back to exactly that index entry, which is the text a record holds (a real with
// implied decimals written unscaled, a text code quoted, its pattern characters escaped). Every
// stated form is checked against the engine's own reading; a code that no condition can state
// exactly gets none, and its cells say so instead of counting other records.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "fundo2.h"
#include "nolk32.h"
#include "tabinternal.h"

namespace tabctl {

namespace {

// The selection language reads a code up to 255 characters.
constexpr size_t kLongestCode = 255;
// A code that shares its pattern with others is stated by excluding them; beyond this many
// exclusions it is reported instead.
constexpr size_t kMostExclusions = 8;

bool runChar(unsigned char c) {
  return (c < 128 && std::isalnum(c)) || (c && std::strchr("_*?.[]-^", c));
}

// A code as the selection language reads it back whole: bare when it is one run of code
// characters, else in quoted parts ("it's" is 'it'"'"'s'). A line feed cannot be quoted.
std::string quoted(const std::string& code) {
  if (!code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return runChar(c); }))
    return code;
  std::string out;
  size_t i = 0;
  while (i < code.size()) {
    const char q = code[i] == '\'' ? '"' : '\'';
    size_t end = code.find(q, i);
    if (end == std::string::npos) end = code.size();
    out += q + code.substr(i, end - i) + q;
    i = end;
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------------------------------------
// Text codes

// The characters that make a code a pattern (wildcard or regular expression), and those that
// split it into several codes or end its quotes whatever is done.
bool patternChar(char c) { return std::strchr("*?.[]\\", c) && c; }
bool splitting(char c) { return c == '|' || c == '&' || c == '\n'; }

// A regular expression matching the code and, where it holds a splitting character, any
// character there. The first character is escaped when needed so that the language takes the
// text as a regular expression, never as a wildcard.
std::string regexOf(const std::string& code) {
  std::string out;
  for (char c : code) {
    if (splitting(c)) out += '.';
    else if (std::strchr(".[]\\", c) && c) out += std::string("\\") + c;
    else out += c;
  }
  if (fundo2::lstrtype(out.c_str()) != 2) out.insert(out.begin(), '\\');
  return out;
}

// The condition for a code that holds no splitting character.
std::string simpleTextCondition(const std::string& name, const std::string& code) {
  if (std::none_of(code.begin(), code.end(), patternChar)) return name + "=" + quoted(code);
  return name + "=" + quoted(regexOf(code));
}

std::optional<std::string> textCondition(const FieldCodes& f, size_t i) {
  const std::string& code = f.codes[i];
  if (std::none_of(code.begin(), code.end(), splitting)) return simpleTextCondition(f.name, code);
  // "|" and "&" always separate codes, so the code is matched with any character in their place
  // and every other code that pattern also takes is excluded. On a repeating field without a
  // subscript an exclusion would drop records having both codes in different occurrences.
  const std::string regex = regexOf(code);
  const std::string lowered = lower(regex);
  std::string out = f.name + "=" + quoted(regex);
  size_t exclusions = 0;
  for (size_t j = 0; j < f.codes.size(); ++j) {
    if (j == i || fundo2::lstregexp(lowered.c_str(), lower(f.codes[j]).c_str()) != 0) continue;
    const std::string& other = f.codes[j];
    if (f.anyOccurrence || ++exclusions > kMostExclusions ||
        std::any_of(other.begin(), other.end(), splitting))
      return std::nullopt;
    out += " and " + f.name + "!" + simpleTextCondition(f.name, other).substr(f.name.size());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Real codes

// The digits of a displayed real ("-1.5e-07") with the power of ten of the first one.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zeros; empty for zero
  int point = 0;       // the value is 0.digits times 10^point
};

std::optional<Decimal> decimalOf(const std::string& shown) {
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
    char* end = nullptr;
    exponent = int(std::strtol(shown.c_str() + i + 1, &end, 10));
    i = size_t(end - shown.c_str());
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

// The same with an exponent; its sign is written only when negative, since "+" ends a code.
std::string scientific(const Decimal& d, int shift) {
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  out += d.digits.substr(0, 1);
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  return out + "e" + std::to_string(d.point + shift - 1);
}

// Whether the engine reads `text` on this field as exactly `value`.
bool readsAs(const FieldCodes& f, const std::string& text, double value) {
  if (text.size() > kLongestCode) return false;
  const char* form = NOLKStrImageFloat2SortForm(text.c_str(), -f.implied, f.fixed ? 1 : 0);
  return form && NOLKSortForm2Float(form) == value;
}

std::optional<std::string> realCondition(const FieldCodes& f, size_t i) {
  const std::string& shown = f.codes[i];
  std::optional<Decimal> d = decimalOf(shown);
  if (!d) return std::nullopt;
  const double value = fundo2::parseReal(shown.c_str());
  // The text a record holds: the value unscaled by the implied decimals. A field that takes no
  // letters (Fixed) cannot read an exponent.
  for (const std::string& text : {plain(*d, f.implied), scientific(*d, f.implied)}) {
    if (f.fixed && text.find('e') != std::string::npos) continue;
    if (readsAs(f, text, value)) return f.name + "=" + text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> codeCondition(const FieldCodes& f, size_t i) {
  if (i >= f.codes.size()) return std::nullopt;
  switch (f.type) {
    case 1:
      return textCondition(f, i);
    case 3:
      return realCondition(f, i);
    default: {
      // Longs are listed as plain integers and read as written.
      const std::string& code = f.codes[i];
      char* end = nullptr;
      std::strtol(code.c_str(), &end, 10);
      if (code.empty() || *end) return std::nullopt;
      return f.name + "=" + code;
    }
  }
}

}  // namespace tabctl
