// How a key field's codes are stated in the conditions of a table. The value index lists each
// code in its display form (a real as its value, "1.5", cut to 15 characters); a condition must
// give the engine the text that reads back to exactly that index entry, which is the text a record
// holds (a real with implied decimals written unscaled from its whole value, a text code quoted,
// its pattern characters escaped, "|" and "&" matched by classes). Every stated form is checked
// against the engine's own reading; a code that no condition can state exactly gets none, and its
// cells say so instead of counting other records.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "fundo2.h"
#include "nolk32.h"
#include "tabinternal.h"

namespace tabctl {

namespace {

// The selection language reads a code up to 255 characters.
constexpr size_t kLongestCode = 255;

bool runChar(unsigned char c) {
  return fundo2::isLetterOrDigit(c) || (c && std::strchr("_*?.[]-^", c));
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

// A class standing for a splitting character without writing it: the characters around it.
std::string classOf(char c) {
  if (c == '|') return "[{-}]";
  if (c == '&') return "[%-']";
  return ".";
}

// A class taking no printing character but `c`, nor any of `also`; "|", "&" and a line feed
// cannot be written, even here.
std::string onlyClassOf(char c, const std::string& also) {
  std::string out = c == '|' ? "[^ -{}-~" : c == '&' ? "[^ -%'-~" : "[^ -~";
  for (char x : also)
    if (x != c && x && !splitting(x) && (static_cast<unsigned char>(x) < ' ' || static_cast<unsigned char>(x) > '~') &&
        out.find(x) == std::string::npos)
      out += x;
  return out + "]";
}

// A regular expression matching the code, with a class where it holds a splitting character
// (with `only`, the class of onlyClassOf given the characters of `only` at that place). The first
// character is escaped when needed so that the language takes the text as a regular expression,
// never as a wildcard.
std::string regexOf(const std::string& code, const std::vector<std::string>* only = nullptr) {
  std::string out;
  for (size_t k = 0; k < code.size(); ++k) {
    const char c = code[k];
    if (splitting(c)) {
      if (!only) {
        out += classOf(c);
        continue;
      }
      std::string also;
      for (const std::string& o : *only)
        if (k < o.size()) also += o[k];
      out += onlyClassOf(c, also);
    } else if (std::strchr(".[]\\", c) && c) {
      out += std::string("\\") + c;
    } else {
      out += c;
    }
  }
  if (fundo2::lstrtype(out.c_str()) != 2) out.insert(out.begin(), '\\');
  return out;
}

// The condition for a code that holds no splitting character.
std::string simpleTextCondition(const std::string& name, const std::string& code) {
  if (std::none_of(code.begin(), code.end(), patternChar)) return name + "=" + quoted(code);
  return name + "=" + quoted(regexOf(code));
}

bool hasSplitting(const std::string& code) { return std::any_of(code.begin(), code.end(), splitting); }

// The other codes of the field that a regular expression also takes. A code differing only in
// letter case is the same code to the language, which reads codes in lower case.
std::vector<std::string> alsoTaken(const FieldCodes& f, size_t i, const std::string& regex) {
  const std::string lowered = lower(regex), own = lower(f.codes[i]);
  std::vector<std::string> out;
  for (const std::string& code : f.codes) {
    const std::string other = lower(code);
    if (other != own && fundo2::lstregexp(lowered.c_str(), other.c_str()) == 0) out.push_back(code);
  }
  return out;
}

std::optional<std::string> textCondition(const FieldCodes& f, size_t i) {
  const std::string& code = f.codes[i];
  if (!hasSplitting(code)) return simpleTextCondition(f.name, code);
  // "|" and "&" always separate codes, so they are matched by a class of the characters around
  // them, and every other code that class also takes is excluded.
  std::string regex = regexOf(code);
  const std::vector<std::string> others = alsoTaken(f, i, regex);
  std::string out = f.name + "=" + quoted(regex);
  if (others.empty()) return out;
  if (!f.anyOccurrence) {
    for (const std::string& other : others) {
      // Such a code differs from this one only where this one splits, holding a neighbour of
      // the splitting character there, so its own expression never takes this code.
      const std::string stated = hasSplitting(other) ? f.name + "=" + quoted(regexOf(other))
                                                     : simpleTextCondition(f.name, other);
      out += " and " + f.name + "!" + stated.substr(f.name.size());
    }
    return out;
  }
  // On a repeating field without a subscript an exclusion would drop records having both codes in
  // different occurrences: a class taking this code's character alone is used instead (leaving
  // out every character other codes hold at that place).
  regex = regexOf(code, &f.codes);
  if (!alsoTaken(f, i, regex).empty()) return std::nullopt;
  return f.name + "=" + quoted(regex);
}

// ---------------------------------------------------------------------------------------------
// Real codes

// The code that selects code i's records (the text a record holds, or where that has a decimal
// point, the value itself), checked by the engine to read back as exactly its value.
std::optional<std::string> recordText(const FieldCodes& f, size_t i) {
  char text[kLongestCode + 1];
  const std::string& value = i < f.values.size() ? f.values[i] : f.codes[i];
  if (!NOLKFloat2SelectionCode(value.c_str(), -f.implied, f.fixed ? 1 : 0, text, sizeof text))
    return std::nullopt;
  return std::string(text);
}

std::optional<std::string> realCondition(const FieldCodes& f, size_t i) {
  if (std::optional<std::string> text = recordText(f, i)) return f.name + "=" + *text;
  // A value that no code of the field can give (an exponent where the field takes no letters,
  // more digits than a code may have) is the only code between its neighbours in the field's
  // whole list. On a repeating field without a subscript the two bounds could hold in different
  // occurrences.
  if (f.anyOccurrence || f.values.size() != f.codes.size() || f.codes.size() < 2) return std::nullopt;
  std::string out;
  if (i > 0) {
    std::optional<std::string> below = recordText(f, i - 1);
    if (!below) return std::nullopt;
    out = f.name + ">" + *below;
  }
  if (i + 1 < f.codes.size()) {
    std::optional<std::string> above = recordText(f, i + 1);
    if (!above) return std::nullopt;
    out += (out.empty() ? "" : " and ") + f.name + "<" + *above;
  }
  return out;
}

// The shortest text that reads back as exactly this value.
std::string shortest(double x) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, x).ptr);
}

}  // namespace

FieldCodes readCodes(NolkDat* dat, NolkField* field, int16_t index, int16_t subscript, const std::string& name,
                     const std::function<bool()>& goOn) {
  FieldCodes f;
  f.name = name;
  f.type = NOLKIthFieldType(dat, index);
  f.implied = NOLKIthFieldImplied(dat, index);
  f.fixed = NOLKIthFieldFixedB(dat, index) != 0;
  f.anyOccurrence = subscript == 0 && NOLKIthFieldRepeat(dat, index) != 0;
  // The codes loaded for the field as opened: an occurrence's own, which may be fewer than the
  // whole field's count.
  const int32_t n = std::max<int32_t>(NOLKFieldCodeCount(field), 0);
  f.codes.reserve(size_t(n));
  if (f.type == 3) f.values.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    if (goOn && !goOn()) break;
    // Selected as stored, up to its trailing blanks (a leading blank is part of a right-aligned
    // text code); shown trimmed.
    const char* code = NOLKIthCode(field, i);
    if (!code) break;
    std::string r = fundo2::trimRight(code);
    if (f.type != 1) r = fundo2::trim(r);
    f.codes.push_back(std::move(r));
    if (double x; f.type == 3 && NOLKIthCodeReal(field, i, &x)) f.values.push_back(shortest(x));
  }
  if (f.values.size() != f.codes.size()) f.values.clear();
  return f;
}

std::string inDecimals(const std::string& code, int decimals) {
  size_t at = !code.empty() && code[0] == '-' ? 1 : 0;
  const size_t whole = at;
  while (at < code.size() && fundo2::isDigit(code[at])) ++at;
  if (at == whole) return code;
  size_t shown = 0;
  if (at < code.size() && code[at] == '.') {
    const size_t point = at++;
    while (at < code.size() && fundo2::isDigit(code[at])) ++at;
    shown = at - point - 1;
  }
  if (at != code.size() || decimals <= 0 || shown >= size_t(decimals)) return code;
  return code + (shown == 0 ? "." : "") + std::string(size_t(decimals) - shown, '0');
}

std::string categoryCode(const std::string& expression, const std::string& field) {
  if (!expression.empty() && expression[0] == '(') return "@" + expression.substr(1, expression.size() - 2);
  if (expression.compare(0, field.size(), field) == 0) return expression.substr(field.size());
  return expression;
}

std::string plainCode(const std::string& name, const std::string& condition) {
  if (condition.size() <= name.size() + 1 || condition.compare(0, name.size(), name) != 0 ||
      condition[name.size()] != '=')
    return "";
  std::string code = condition.substr(name.size() + 1);
  for (char ch : code)
    if (!fundo2::isLetterOrDigit(ch) && !std::strchr("_.-", ch)) return "";
  return code;
}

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
