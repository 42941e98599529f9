// Program-file text rules shared by Ledrix and the export writers (see sas.h).
#include "sas.h"

#include <cmath>

#include "fieldnumber.h"
#include "fundo2.h"
#include "nolk32.h"

namespace sas {

// Bytes above 127 stay as they are: the cast to unsigned char keeps them from counting as below
// 32.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return text;
}

std::string quoted(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : oneLine(text)) {
    out += c;
    // Each quote is doubled, so "it's" between apostrophes is written 'it''s'.
    if (c == quote) out += quote;
  }
  return out + quote;
}

std::string commentSafe(const std::string& text) {
  const std::string line = oneLine(text);
  std::string out;
  for (std::size_t k = 0; k < line.size(); ++k) {
    out += line[k];
    if (line[k] == '*' && k + 1 < line.size() && line[k + 1] == '/') out += ' ';
  }
  return out;
}

std::string plainName(const std::string& fieldName) {
  std::string out = fieldName;
  // Only the first '[' becomes '_', and the text is cut at the first ']', so "X[3]" gives "X_3".
  const std::size_t open = out.find('[');
  if (open != std::string::npos) {
    out[open] = '_';
    const std::size_t close = out.find(']');
    if (close != std::string::npos) out.resize(close);
  }
  for (char& c : out)
    if (!fundo2::isLetterOrDigit(c) && c != '_') c = '_';
  // A name that is empty or begins with a digit or '_' gets "V" before it: "1ab" is "V1ab", "" is
  // "V".
  if (out.empty() || !fundo2::isLetter(out[0])) out = "V" + out;
  return out;
}

char quoteFor(const std::string& label) {
  const bool apostrophe = label.find('\'') != std::string::npos;
  const bool macro = label.find_first_of("%&") != std::string::npos;
  return apostrophe && !macro ? '"' : '\'';
}

std::string label(const std::string& text, std::size_t cut) {
  const char q = quoteFor(text);
  // Over 40 characters, the quoted part is `cut` characters and "...", and the rest follows as a
  // comment.
  if (text.size() <= 40) return quoted(text, q);
  return quoted(text.substr(0, cut) + "...", q) + " /*" + commentSafe(text.substr(cut)) + "*/";
}

bool isNumber(const char* text) {
  return text && std::isfinite(fundo2::fieldNumber(fundo2::trimmed(text, " \t"), {}));
}

bool numericField(NolkDat* dat, int16_t field, int16_t subscript) {
  // A field that is no key is decided by its type alone.
  if (!NOLKIthFieldKeyB(dat, field)) {
    const int16_t type = NOLKIthFieldType(dat, field);
    return type == 2 || type == 3;
  }
  NolkField* f = NOLKIthFieldOpen(dat, field, subscript, 1);
  if (!f) return false;
  bool yes = true;
  // An occurrence's codes may be fewer than the field's count: they end at the first missing one.
  for (int32_t k = 0, n = NOLKFieldCodeCount(f); k < n && yes; ++k) {
    const char* code = NOLKIthCode(f, k);
    // A null code ends the list; a key without codes keeps `yes` true and is numeric.
    if (!code) break;
    // A real's listed code keeps 15 characters ("1.2345678901e-" of 1.2345678901e-10): its value
    // is taken whole.
    double value = 0;
    yes = NOLKIthCodeReal(f, k, &value) ? std::isfinite(value) : isNumber(code);
  }
  NOLKFieldClose(f);
  return yes;
}

std::string informat(int length, int implied, bool numeric) {
  const std::string w = std::to_string(length);
  if (!numeric) return "$CHAR" + w + ".";
  // Length 8 with 2 implied gives "8.2"; zero or negative implied gives "8.".
  return implied > 0 ? w + "." + std::to_string(implied) : w + ".";
}

std::string scaleStatement(const std::string& name, int implied, bool numeric) {
  if (!numeric || implied >= 0) return {};
  std::string factor = "1";
  // Implied -2 gives the factor "100": "X = X * 100;".
  factor.append(std::size_t(-implied), '0');
  return name + " = " + name + " * " + factor + ";";
}

int storageLength(int length, int implied, bool isDouble) {
  // Negative implied decimals also take 8, since scaling by a power of ten can pass the digits the
  // length covers.
  if (implied != 0 || isDouble) return 8;
  if (length <= 3) return 3;
  if (length <= 6) return 4;
  if (length <= 8) return 5;
  if (length <= 11) return 6;
  if (length <= 13) return 7;
  return 8;
}

}  // namespace sas
