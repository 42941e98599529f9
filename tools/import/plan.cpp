// The first pass's counts and the fields they decide. A whole number that a long holds is a long;
// a real whose every value has at most the display format's decimals is written as a whole number
// with those implied decimals; any other real is written in its shortest form that reads back to
// the same double (a set reads "1.5E-7" and "12.75" as they stand). So every value reads back from
// the set exactly as the file held it.
#include "plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "fundo2.h"

namespace nolkimport {

namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr double kLongMost = 2147483647.0;
constexpr int kRecordMost = 32767;

int digits(int64_t v) {
  int n = v < 0 ? 2 : 1;
  uint64_t u = v < 0 ? uint64_t(-(v + 1)) + 1 : uint64_t(v);
  while (u >= 10) {
    u /= 10;
    ++n;
  }
  return n;
}

bool isLong(double v) { return v == std::trunc(v) && std::fabs(v) <= kLongMost; }

// The whole number that `v` times 10^d is, when that reads back to `v` exactly.
bool scaled(double v, int d, int64_t& out) {
  const double s = std::nearbyint(v * kPow10[d]);
  if (std::fabs(s) >= 9e15) return false;
  out = int64_t(s);
  return double(out) / kPow10[d] == v;
}

std::string shortestText(double v) {
  char buffer[40];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string s(buffer, r.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

uint64_t bitsOf(double v) {
  if (v == 0) v = 0;  // one code for 0 and -0
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

std::string letters(uint32_t tags, bool upper) {
  std::string out;
  for (int b = 0; b < 27; ++b)
    if (tags & (1u << b)) {
      if (!out.empty()) out += ' ';
      out += '.';
      out += b == 26 ? '_' : char((upper ? 'A' : 'a') + b);
    }
  return out;
}

// A number as program files read one: a sign, digits, at most one point.
bool plainNumber(std::string_view t) {
  t = fundo2::trimmed(t);
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  bool digit = false, point = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c == '.' && !point) point = true;
    else return false;
  }
  return digit;
}

void addCode(ColumnStats& s, double v, int32_t maxCodes) {
  if (s.manyCodes) return;
  s.numbers.insert(bitsOf(v));
  if (int32_t(s.numbers.size()) > maxCodes) {
    s.manyCodes = true;
    s.numbers.clear();
  }
}

// A number read from a text: the widths of the long and implied forms from its digits, the
// shortest form's bounded by the text's length, the index's 12 digits by the text's digits.
void observeText(ColumnStats& s, const Cell& cell, int32_t maxCodes) {
  const double v = cell.number;
  s.fromText = true;
  s.anyNumber = true;
  s.maxAbs = std::max(s.maxAbs, std::fabs(v));
  std::string_view t = cell.text;
  if (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.back() == ' ' || t.back() == '\t')) t = fundo2::trimmed(t);
  if (!cell.text.empty() && cell.text.back() == ' ') ++s.numberBlanks;
  const bool whole = isLong(v);
  if (s.allLong) {
    if (whole) s.longWidth = std::max(s.longWidth, digits(int64_t(v)));
    else s.allLong = false;
  }
  if (cell.significant < 0) {
    s.notPlain = true;
    if (whole) s.wholeWidth = std::max(s.wholeWidth, digits(int64_t(v)));
    else s.impliedExact = false;
  } else if (cell.significant > 0) {
    const int before = cell.significant - cell.decimals;
    s.scaleDigits = std::max(s.scaleDigits, before);
    s.wholeWidth = std::max(s.wholeWidth, before + (v < 0 ? 1 : 0));
    if (cell.decimals > 15) s.impliedExact = false;
  }
  // The shortest form is no longer than a plain text; one with an exponent is measured.
  s.textWidth2 = std::max(s.textWidth2, int(cell.significant < 0 ? shortestText(v).size() : t.size()));
  if (!whole) {
    // Digits as the shortest form gives them: none of the leading zeros, nor the trailing zeros
    // of the digits before any exponent.
    int n = 0, zeros = 0;
    bool started = false;
    for (char c : t) {
      if (c == 'e' || c == 'E') break;
      if (c < '0' || c > '9') continue;
      if (c == '0') {
        if (started) ++zeros;
        continue;
      }
      started = true;
      n += zeros + 1;
      zeros = 0;
    }
    if (n > 12 || (v != 0 && std::fabs(v) < 2.2250738585072014e-308)) s.beyondIndex = true;
  }
  addCode(s, v, maxCodes);
}

}  // namespace

void observeRise(ColumnStats& s, const Cell& cell) {
  if (!s.rising) return;
  if (cell.type == Cell::Number) {
    if (s.lastKind == 2 || (s.lastKind == 1 && !(cell.number > s.lastNumber))) s.rising = false;
    s.lastNumber = cell.number;
    s.lastKind = 1;
    return;
  }
  const std::string_view code = cell.type == Cell::Text ? fundo2::trimmedRight(cell.text).substr(0, 15) : std::string_view();
  if (code.empty() || fundo2::trimmed(code).empty() || s.lastKind == 1 || (s.lastKind == 2 && !(code > s.lastCode))) {
    s.rising = false;
    return;
  }
  s.lastCode.assign(code);
  s.lastKind = 2;
}

uint32_t tagBit(char tag) {
  if (tag >= 'a' && tag <= 'z') return 1u << (tag - 'a');
  if (tag >= 'A' && tag <= 'Z') return 1u << (tag - 'A');
  if (tag == '_') return 1u << 26;
  return 0;
}

void observe(ColumnStats& s, const Cell& cell, int decimals, int32_t maxCodes) {
  switch (cell.type) {
    case Cell::System: return;
    case Cell::Tagged: s.tags |= tagBit(cell.tag); return;
    case Cell::Text: {
      s.textWidth = std::max(s.textWidth, int(std::min<size_t>(cell.text.size(), 1 << 20)));
      if (!cell.text.empty() && cell.text.back() == ' ') ++s.trailingBlanks;
      if (s.numberTexts) s.numberTexts = plainNumber(cell.text);
      if (!s.manyCodes && !fundo2::trimmedRight(cell.text).empty()) {
        const std::string_view code = fundo2::trimmedRight(cell.text).substr(0, 15);
        if (s.texts.find(code) == s.texts.end()) s.texts.emplace(code);
        if (int32_t(s.texts.size()) > maxCodes) {
          s.manyCodes = true;
          s.texts.clear();
        }
      }
      return;
    }
    case Cell::Number: break;
  }
  const double v = cell.number;
  if (!std::isfinite(v)) {
    s.nonFinite = true;
    return;
  }
  if (cell.decimals >= 0) {
    observeText(s, cell, maxCodes);
    return;
  }
  s.anyNumber = true;
  s.maxAbs = std::max(s.maxAbs, std::fabs(v));
  if (s.allLong) {
    if (isLong(v)) s.longWidth = std::max(s.longWidth, digits(int64_t(v)));
    else s.allLong = false;
  }
  if (decimals > 0 && s.impliedExact) {
    int64_t t;
    if (scaled(v, decimals, t)) s.impliedWidth = std::max(s.impliedWidth, digits(t));
    else s.impliedExact = false;
  }
  if (!isLong(v) || s.shortWidth) {
    const std::string text = shortestText(v);
    s.shortWidth = std::max(s.shortWidth, int(text.size()));
    // The value index keeps a real to 12 significant digits, and none below the normal range.
    int digits = 0;
    bool leading = true;
    for (char c : text) {
      if (c == 'E') break;
      if (c < '0' || c > '9' || (leading && c == '0')) continue;
      leading = false;
      ++digits;
    }
    if (digits > 12 || (v != 0 && std::fabs(v) < 2.2250738585072014e-308))
      s.beyondIndex = true;
  }
  if (!s.manyCodes) {
    s.numbers.insert(bitsOf(v));
    if (int32_t(s.numbers.size()) > maxCodes) {
      s.manyCodes = true;
      s.numbers.clear();
    }
  }
}

size_t formatNumber(const FieldPlan& f, double v, char* out) {
  if (!std::isfinite(v)) return 0;
  if (f.type == 2) {
    if (!isLong(v)) return 0;
    return size_t(std::to_chars(out, out + kNumberTextMost, int64_t(v)).ptr - out);
  }
  if (f.shortest) {
    char* end = std::to_chars(out, out + kNumberTextMost, v).ptr;
    for (char* c = out; c < end; ++c)
      if (*c == 'e') *c = 'E';
    return size_t(end - out);
  }
  int64_t t;
  if (!scaled(v, f.implied, t)) return 0;
  return size_t(std::to_chars(out, out + kNumberTextMost, t).ptr - out);
}

std::string numberText(const FieldPlan& f, double v) {
  char buffer[kNumberTextMost];
  return std::string(buffer, formatNumber(f, v, buffer));
}

std::string fieldName(const std::string& original, std::vector<std::string>& taken) {
  std::string name;
  for (char c : original) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    name += ok ? c : '_';
  }
  if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name = "V" + name;
  if (name.size() > 15) name.resize(15);
  std::string stem = name;
  for (int n = 2; std::find(taken.begin(), taken.end(), fundo2::upper(name)) != taken.end(); ++n) {
    std::string suffix = "_" + std::to_string(n);
    name = stem.substr(0, 15 - suffix.size()) + suffix;
  }
  taken.push_back(fundo2::upper(name));
  return name;
}

bool planFields(const Header& header, std::vector<ColumnStats>& stats, const ImportOptions& options,
                std::vector<FieldPlan>& plan, std::vector<std::string>& notes, std::string& error) {
  plan.clear();
  std::vector<std::string> taken;
  int weight = options.fileWeight ? header.weight : -1;
  if (!options.weight.empty()) {
    weight = -1;
    for (size_t k = 0; k < header.columns.size(); ++k)
      if (fundo2::upper(header.columns[k].name) == fundo2::upper(options.weight)) weight = int(k);
    if (weight < 0) {
      error = "The file has no field " + options.weight + " to weight by.";
      return false;
    }
    if (header.columns[size_t(weight)].kind != Kind::Number) {
      error = "The weight " + options.weight + " is a text field; a weight must be numeric.";
      return false;
    }
  }
  int start = 1;
  const bool sas = header.format.rfind("SAS", 0) == 0;
  for (size_t k = 0; k < header.columns.size(); ++k) {
    const Column& c = header.columns[k];
    ColumnStats& s = stats[k];
    FieldPlan f;
    f.original = c.name;
    f.name = fieldName(c.name, taken);
    if (f.name != c.name) notes.push_back("The field " + c.name + " is named " + f.name + " in the set.");
    f.label = c.label;
    if (f.label.size() > 256) {
      f.label.resize(256);
      notes.push_back("The label of " + f.name + " is cut to the 256 characters a set holds.");
    }
    uint32_t tags = s.tags;
    for (const ValueLabel& v : c.labels) tags |= tagBit(v.tag);
    if (header.typedByRows && c.kind == Kind::Text) {
      // Its cells read as numbers before a text showed the column a text are texts as well.
      s.textWidth = c.textWidth;
      s.trailingBlanks += s.numberBlanks;
      if (s.notPlain) s.numberTexts = false;
      if (!s.manyCodes && int64_t(s.texts.size() + s.numbers.size()) > int64_t(options.maxCodes)) s.manyCodes = true;
      if (s.manyCodes) s.texts.clear(), s.numbers.clear();
    }
    if (c.kind == Kind::Text) {
      f.type = 1;
      f.width = std::max(s.textWidth, 1);
      if (!c.missingTexts.empty()) {
        f.hasMissing = true;
        f.missing = c.missingTexts[0];
        f.width = std::max<int>(f.width, int(f.missing.size()));
        if (c.missingTexts.size() > 1)
          notes.push_back("The field " + f.name + " keeps " + f.missing +
                          " as its missing code; its other missing values are ordinary codes in the set.");
      }
    } else {
      if (s.nonFinite) notes.push_back("Infinite values of " + f.name + " are blank (missing) in the set.");
      if (!s.anyNumber || s.allLong) {
        f.type = 2;
        f.width = std::max(s.longWidth, 1);
      } else if (s.fromText) {
        // Digits counted from the texts: exact when no value needs more than 15 digits scaled.
        s.impliedExact = s.impliedExact && s.scaleDigits + c.decimals <= 15;
        s.impliedWidth = std::max(1, s.wholeWidth + c.decimals);
        s.shortWidth = std::max(s.shortWidth, s.textWidth2);
      }
      if (!s.anyNumber || s.allLong) {
      } else if (c.decimals > 0 && s.impliedExact) {
        f.type = 3;
        f.implied = c.decimals;
        f.width = std::max(s.impliedWidth, 1);
      } else {
        f.type = 3;
        f.shortest = true;
        f.width = std::max(s.shortWidth, 1);
        if (c.decimals > 0)
          notes.push_back("Values of " + f.name + " have more decimals than its format shows; the set keeps them whole.");
      }
      if (tags) {
        // One missing code stands for the file's special missing values: a number of nines beyond
        // every value and label of the field.
        double most = s.maxAbs;
        for (const ValueLabel& v : c.labels)
          if (!v.tag) most = std::max(most, std::fabs(v.number));
        double code = 9;
        while (code <= most) code = code * 10 + 9;
        if (f.type == 2 && code > kLongMost) {
          f.type = 3;
          f.shortest = true;
        }
        f.hasMissing = true;
        f.missing = numberText(f, code);
        const std::string seen = letters(tags, sas);
        notes.push_back("The missing value" + std::string(seen.size() > 2 ? "s " : " ") + seen + " of " + f.name +
                        (seen.size() > 2 ? " are" : " is") + " the field's missing code " + f.missing + " in the set" +
                        (seen.size() > 2 ? ", one code for all of them." : "."));
        s.numbers.insert(uint64_t(0x7FF8DEAD00000000ULL));  // the code counts as one more
      } else if (!c.missingNumbers.empty()) {
        f.hasMissing = true;
        f.missing = numberText(f, c.missingNumbers[0]);
        if (f.missing.empty()) {
          f.hasMissing = false;
          notes.push_back("The missing value of " + f.name + " does not fit the field and is not kept.");
        } else if (c.missingNumbers.size() > 1 || c.missingRange) {
          notes.push_back("The field " + f.name + " keeps " + f.missing +
                          " as its missing code; its other missing values are ordinary codes in the set.");
        }
      } else if (c.missingRange) {
        notes.push_back("The missing range of " + f.name + " is not kept: a set has one missing code a field.");
      }
      if (f.hasMissing) f.width = std::max<int>(f.width, int(f.missing.size()));
    }
    if (int(k) == weight) {
      f.weight = true;
      if (f.hasMissing) {
        notes.push_back("The weight " + f.name + " keeps no missing code: a weight's records are its weights.");
        f.hasMissing = false;
        f.missing.clear();
      }
    }
    f.codes = int32_t(c.kind == Kind::Text ? s.texts.size() + (header.typedByRows ? s.numbers.size() : 0)
                                           : s.numbers.size());
    f.indexed = !s.manyCodes && f.codes > 0 && options.maxCodes > 0;
    if (f.type == 1 && s.trailingBlanks)
      notes.push_back(std::to_string(s.trailingBlanks) + " texts of " + f.name +
                      " end in blanks, which the set's fixed columns do not keep apart from their padding.");
    if (f.indexed && f.type == 1 && s.numberTexts) {
      // An indexed field whose codes are all numbers is a number to the exports' program files.
      f.indexed = false;
      notes.push_back("The field " + f.name + " has no value index, so that it stays a text in exports: its every "
                      "value is a number.");
    }
    if (f.indexed && s.beyondIndex) {
      f.indexed = false;
      notes.push_back("The field " + f.name + " has no value index: some of its values have more than the 12 digits "
                      "an index keeps.");
    }
    // A field that identifies the records gets its index even beyond the limit of codes: named
    // as a key, or found to be one (a value in every record, rising from record to record, as
    // record numbers and sorted identifiers do).
    const bool named = std::any_of(options.keys.begin(), options.keys.end(), [&](const std::string& key) {
      return fundo2::upper(key) == fundo2::upper(c.name) || fundo2::upper(key) == fundo2::upper(f.name);
    });
    const bool fits = !s.beyondIndex && !(f.type == 1 && s.numberTexts) && !f.weight;
    f.codesMost = named ? std::max(options.maxCodes, kKeyCodesMost) : options.maxCodes;
    if (named && !fits) {
      notes.push_back("The key " + f.name + " has no value index: " +
                      (f.weight ? std::string("it is the weight.") : "its values are not what an index keeps."));
    } else if (fits && !f.indexed && s.rising && s.lastKind) {
      f.key = true;
      notes.push_back("The field " + f.name + " identifies the records (a value in each, rising from record to "
                      "record): it has a value index of a code a record.");
    } else if (fits && !f.indexed && named) {
      if (!s.manyCodes && f.codes > 0) {
        f.indexed = true;
      } else {
        notes.push_back("The key " + f.name + " has no value index: it has more than " + std::to_string(kKeyCodesMost) +
                        " codes and its values do not rise from record to record.");
      }
    }
    f.start = start;
    start += f.width;
    if (start - 1 > kRecordMost) {
      error = "The records would be wider than the " + std::to_string(kRecordMost) +
              " bytes a set's record holds (at the field " + c.name + ").";
      return false;
    }
    plan.push_back(std::move(f));
  }
  return true;
}

}  // namespace nolkimport
