// The words of the record-expression editor's selections: whether a text joins its conditions
// loosely, and what is said of, and written for, the records a selection takes in with a compared
// field's missing code. Plain text work, reached by tests without a window.
#include <string>
#include <vector>

#include "assistants.h"
#include "fundo2.h"

namespace nolk {

bool hasLooseOr(const std::string& text) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (depth == 0 && c == '|' && i + 1 < text.size() && text[i + 1] == '|') return true;
    else if (depth == 0 && fundo2::isLetter(c) &&
             (i == 0 || !(fundo2::isLetterOrDigit(text[i - 1]) || text[i - 1] == '_'))) {
      size_t e = i;
      while (e < text.size() && (fundo2::isLetterOrDigit(text[e]) || text[e] == '_')) ++e;
      std::string word = fundo2::lower(text.substr(i, e - i));
      if (word == "or" || word == "xor") return true;
      i = e - 1;
    }
  }
  return false;
}

namespace {

// "and F!=code" for each field, in the selection language's own words.
std::string missingLeftOut(const std::vector<MissingCodeTaken>& missing) {
  std::string out;
  for (const MissingCodeTaken& m : missing) out += (out.empty() ? "and " : " and ") + m.field + "!=" + m.code;
  return out;
}

}  // namespace

std::string missingTakenText(const std::vector<MissingCodeTaken>& missing) {
  std::string out;
  for (const MissingCodeTaken& m : missing) {
    if (!out.empty()) out += " ";
    out += countText(m.records) + (m.records == 1 ? " of them holds " : " of them hold ") + m.field +
           "'s missing code " + m.code + ": \"" + missingLeftOut({m}) + "\" leaves " + (m.records == 1 ? "it" : "them") +
           " out.";
  }
  return out;
}

std::string leavingOutMissing(const std::string& expression, const std::vector<MissingCodeTaken>& missing) {
  if (missing.empty()) return expression;
  return (hasLooseOr(expression) ? "(" + expression + ")" : expression) + " " + missingLeftOut(missing);
}

std::string selectQuestion(const std::string& readings, const std::vector<MissingCodeTaken>& missing) {
  std::string text = readings;
  if (!missing.empty()) {
    if (!text.empty()) text += "\n\n";
    text += "The selection takes in records that hold a missing code: " + missingTakenText(missing) +
            "\n\nYes selects the records as written, No leaves those records out (\"" + missingLeftOut(missing) +
            "\" is added), Cancel goes back to the text.";
    return text;
  }
  return text + "\n\nUse the codes as written?";
}

}  // namespace nolk
