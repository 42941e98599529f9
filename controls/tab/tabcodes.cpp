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

using fundo2::lower;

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

std::optional<std::string> realCondition(const FieldCodes& f, size_t i) {
  // The text a record holds, checked by the engine to read back as exactly the listed value.
  char text[kLongestCode + 1];
  if (!NOLKFloat2StrImage(f.codes[i].c_str(), -f.implied, f.fixed ? 1 : 0, text, sizeof text))
    return std::nullopt;
  return f.name + "=" + text;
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
