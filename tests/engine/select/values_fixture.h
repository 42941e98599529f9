// A person-like dat written by mkset whose key fields put every kind of index entry in place (a
// value of one record, record lists, record maps for common values and for a Few field), with a
// repeating number field and a repeating text field, blanks and mixed letter case; and a
// brute-force oracle that answers each comparison from the records' text.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mkset.h"
#include "mkset_index.h"

namespace valfix {

struct Spec {
  const char* name;
  int16_t start, length;
  uint8_t type;
  uint8_t lastOccurrence = 0;
  int16_t stride = 0;
  bool few = false;
};

// STATE text, AGE long, INC real, FEW a Few field, R repeating long (3), NM repeating text (2).
inline const std::vector<Spec>& specs() {
  static const std::vector<Spec> s = {{"STATE", 1, 2, 1},         {"AGE", 3, 3, 2},
                                      {"INC", 6, 7, 3},           {"FEW", 13, 1, 2, 0, 0, true},
                                      {"R", 14, 2, 2, 2, 2},      {"NM", 20, 3, 1, 1, 3}};
  return s;
}

template <typename T>
T pick(std::mt19937& rng, const std::vector<std::pair<T, int>>& weighted) {
  int total = 0;
  for (auto& w : weighted) total += w.second;
  int at = int(rng() % uint32_t(total));
  for (auto& w : weighted) {
    if (at < w.second) return w.first;
    at -= w.second;
  }
  return weighted.back().first;
}

inline std::string pad(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// Record n (from 1). Records 17, 23, 29, 31 and 37 hold the values that only they have.
inline std::string record(std::mt19937& rng, int32_t n) {
  std::string r(25, ' ');
  auto put = [&r](int start, const std::string& text) { r.replace(size_t(start - 1), text.size(), text); };
  auto chance = [&rng](int percent) { return int(rng() % 100) < percent; };
  if (n == 17) {
    put(1, "HI");
  } else if (!chance(3)) {
    std::string s = pick<std::string>(
        rng, {{"AK", 1}, {"CA", 30}, {"CO", 5}, {"NY", 10}, {"ny", 2}, {"TX", 8}, {"Tx", 1}, {"WA", 3}, {"WY", 1}});
    put(1, s);
  }
  if (n == 23) {
    put(3, " 97");
  } else if (!chance(2)) {
    int age = chance(25) ? 30 : 2 * int(rng() % 50);
    put(3, pad(std::to_string(age), 3));
  }
  char inc[16];
  if (n == 29) {
    put(6, " 999.99");
  } else if (!chance(2)) {
    int k = chance(20) ? 200 : 1 + int(rng() % 400);
    std::snprintf(inc, sizeof inc, "%7.2f", k * 0.25);
    put(6, inc);
  }
  put(13, std::to_string(1 + rng() % 5));
  for (int k = 0; k < 3; ++k) {
    if (n == 31 && k == 0) {
      put(14, "41");
    } else if (!chance(20)) {
      int v = chance(30) ? 7 : 1 + 2 * int(rng() % 20);
      put(14 + 2 * k, pad(std::to_string(v), 2));
    }
  }
  for (int k = 0; k < 2; ++k) {
    if (n == 37 && k == 1) {
      put(23, "ZED");
    } else if (!chance(25)) {
      std::string s = pick<std::string>(
          rng, {{"ABC", 30}, {"ABD", 5}, {"AXE", 3}, {"BCD", 4}, {"XYZ", 4}, {"xyz", 1}, {"Q1", 2}});
      put(20 + 3 * k, s);  // text to the left, as published sets hold it
    }
  }
  return r;
}

inline mkset::Set set(int32_t records) {
  mkset::Set s;
  s.name = "SEL";
  mkset::Dat d;
  d.name = "P";
  d.recordLength = 25;
  for (const Spec& sp : specs()) {
    mkset::Field f;
    f.name = sp.name;
    f.start = sp.start;
    f.length = sp.length;
    f.type = sp.type;
    f.key = true;
    f.few = sp.few;
    f.fixed = sp.type == 3;
    f.mapFrom = records / 20;
    if (sp.lastOccurrence) {
      f.group = sp.type == 2 ? 1 : 2;
      f.lastOccurrence = sp.lastOccurrence;
      f.stride = sp.stride;
      f.distinct = true;
    }
    d.fields.push_back(f);
  }
  std::mt19937 rng(records);
  std::vector<std::string> rows;
  for (int32_t n = 1; n <= records; ++n) rows.push_back(record(rng, n));
  d.records = rows;
  s.dats.push_back(d);
  return s;
}

// A value or a code of one field, in the field's terms.
struct Value {
  double number = 0;
  std::string text;  // lower case, at most 15 characters
};

inline std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s.substr(0, 15);
}

inline Value valueOf(uint8_t type, const std::string& text) {
  Value v;
  if (type == 1) v.text = lower(text);
  else if (type == 2) v.number = double(std::strtol(text.c_str(), nullptr, 10));
  else v.number = mkset::roundTo12(std::strtod(text.c_str(), nullptr));
  return v;
}

inline int compare(uint8_t type, const Value& a, const Value& b) {
  if (type == 1) return a.text < b.text ? -1 : a.text > b.text ? 1 : 0;
  return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
}

// The wildcard rules, written out here so that the engine's matcher is checked against them: "?"
// takes one character; "*" takes one character, then the text up to the first character equal to
// the pattern character after the star, without trying a later one; other characters match
// themselves. Both texts are in lower case already.
inline bool wildcardMatches(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0;
  while (p < pattern.size() && t < text.size()) {
    if (pattern[p] == '*') {
      ++p;
      ++t;
      if (p == pattern.size()) return true;  // a last star takes the rest
      while (t < text.size() && text[t] != pattern[p]) ++t;
      if (t == text.size()) return false;
    } else if (pattern[p] != '?' && pattern[p] != text[t]) {
      return false;
    }
    ++p;
    ++t;
  }
  return p == pattern.size() && t == text.size();
}

// The regular expressions the tests use ('.', classes with ranges and '^') match a whole text of
// their own length, as ECMAScript expressions do.
inline bool regExpMatches(const std::regex& expression, const std::string& text) {
  return std::regex_match(text, expression);
}

enum class Op { Exact, NotEqual, AtLeast, Above, AtMost, Below, Range, Wildcard, RegExp };

// The records (from 1) that a comparison selects, read from the records' text.
inline std::vector<int32_t> oracle(const std::vector<std::string>& records, const Spec& sp,
                                   int subscript, Op op, const std::string& code,
                                   const std::string& code2 = {}) {
  const Value c = valueOf(sp.type, code), c2 = valueOf(sp.type, code2);
  const bool repeating = sp.lastOccurrence != 0;
  // The pattern once for all the records (an expression compiled per value made the scan slow).
  const std::string pattern = lower(code);
  std::optional<std::regex> expression;
  if (op == Op::RegExp) expression.emplace(pattern);
  auto test = [&](const Value& v) {
    int k = compare(sp.type, v, c);
    switch (op) {
      case Op::Exact:
      case Op::NotEqual:
        return k == 0;
      case Op::AtLeast:
        return k >= 0;
      case Op::Above:
        return k > 0;
      case Op::AtMost:  // on a field that does not repeat: the complement of above
        return repeating ? k <= 0 : k > 0;
      case Op::Below:  // likewise: the complement of at least
        return repeating ? k < 0 : k >= 0;
      case Op::Range:
        return k >= 0 && compare(sp.type, v, c2) <= 0;
      case Op::Wildcard:
        return wildcardMatches(pattern, v.text);
      case Op::RegExp:
        return regExpMatches(*expression, v.text);
    }
    return false;
  };
  std::vector<int32_t> out;
  std::unordered_map<std::string, bool> verdicts;
  for (size_t n = 0; n < records.size(); ++n) {
    bool any = false;
    for (int k = 0; k <= sp.lastOccurrence; ++k) {
      if (subscript && k != subscript - 1) continue;
      std::string text = records[n].substr(size_t(sp.start - 1 + k * sp.stride), size_t(sp.length));
      if (text.find_first_not_of(' ') == std::string::npos) continue;
      text.erase(0, text.find_first_not_of(' '));
      text.erase(text.find_last_not_of(' ') + 1);
      // Records share few values: each text is judged once.
      auto judged = verdicts.find(text);
      if (judged == verdicts.end()) judged = verdicts.emplace(text, test(valueOf(sp.type, text))).first;
      any = any || judged->second;
    }
    // Not equal, and at most and below on a field that does not repeat, are complements.
    bool complement = op == Op::NotEqual || (!repeating && (op == Op::AtMost || op == Op::Below));
    if (any != complement) out.push_back(int32_t(n + 1));
  }
  return out;
}

}  // namespace valfix
