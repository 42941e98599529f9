// Recode statements at the head of a table-definition file: the reader, the actions that build
// each recode's category text, and the exported TABLEPreprocessor... functions.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine_calls.h"
#include "fundo2.h"
#include "fylo2.h"
#include "gramox.h"
#include "parser.h"

namespace gramox {
namespace {

enum Token {
  kEnd = 0,
  kComma = 44,
  kSemicolon = 59,
  kRecodeKeyword = 257,
  kOn = 258,
  kField = 259,
  kCode = 260,
  kTo = 261,
  kLabel = 262,
  kBad = 264,
  kEqual = 265,
  kNotEqual = 266,
  kLess = 267,
  kGreater = 268,
  kLessEqual = 269,
  kGreaterEqual = 270,
  kColon = 271,
  kNotColon = 272,
  kAt = 273,
};

constexpr std::size_t kMaxName = 15;

// A thread's own: recodes are read on several threads at once.
thread_local void* dat = nullptr;
thread_local int32_t checkOnly = 0;
thread_local fylo2::File* file = nullptr;
thread_local int16_t ch = 0;  // read and not yet used by a token
thread_local int32_t line = 1, column = 0, offset = 0;
thread_local char errorText[64];
thread_local char word[256];
thread_local char labelToken[257];
thread_local char recodeName[kMaxName + 1];
thread_local char recodeLabel[256];
thread_local char fieldName[256];  // room for a subscripted field word, which may exceed a name's 15
thread_local std::string categories;
thread_local bool atMode = false;

void next() {
  ch = static_cast<int16_t>(fylo2::wfgetc(file));
  if (ch == '\n') {
    ++line;
    column = 0;
  } else {
    ++column;
  }
  ++offset;
}

bool isDropped(int c) { return c == '\r' || c == '\n' || c == '\t'; }

void setWord(const char* text) {
  std::strncpy(word, text, sizeof word - 1);
  word[sizeof word - 1] = 0;
}

void leaveRecovery();

void setError(const char* message) {
  std::strncpy(errorText, message, sizeof errorText - 1);
  errorText[sizeof errorText - 1] = 0;
}

struct RecodeLanguage {
  struct Value {
    const char* word;
  };
  static constexpr int defaultStates = 7;
  static constexpr int actionStates = 14;
  static constexpr int reduceOffset = 9;
  static constexpr int startState = 0;
  static constexpr int highestAction = 19;

  static void report(const char* message) { setError(message); }

  static int read(Value& value) {
    value.word = word;
    while (fundo2::isSpace(char(ch))) next();
    if (ch == 0) return kEnd;

    if (atMode) {
      // A raw record expression: everything up to the next ",", ";" or double quote, the first
      // character included whatever it is.
      std::size_t n = 0;
      do {
        if (!isDropped(ch)) {
          if (n == sizeof word - 1) return kBad;
          word[n++] = static_cast<char>(ch);
        }
        next();
        if (ch == 0) return kBad;
      } while (ch != ',' && ch != ';' && ch != '"');
      word[n] = 0;
      categories += word;
      atMode = false;
      return kCode;
    }

    switch (ch) {
      case '@':
        setWord("@");
        atMode = true;
        next();
        return kAt;
      case '"': {
        std::size_t n = 0;
        for (;;) {
          next();
          if (ch == 0) return kBad;
          if (ch == '"') break;
          if (isDropped(ch)) continue;
          if (n == sizeof labelToken - 1) return kBad;
          labelToken[n++] = static_cast<char>(ch);
        }
        labelToken[n] = 0;
        next();
        return kLabel;
      }
      case '!':
        next();
        {
          int token = ch == '=' ? kNotEqual : ch == ':' ? kNotColon : kBad;
          if (token != kBad) setWord(token == kNotEqual ? "!=" : "!:");
          next();
          return token;
        }
      case ',':
        next();
        return kComma;
      case ';':
        next();
        return kSemicolon;
      case ':':
        setWord(":");
        next();
        return kColon;
      case '=':
        setWord("=");
        next();
        return kEqual;
      case '<':
      case '>': {
        bool less = ch == '<';
        next();
        if (ch == '=') {
          next();
          setWord(less ? "<=" : ">=");
          return less ? kLessEqual : kGreaterEqual;
        }
        setWord(less ? "<" : ">");
        return less ? kLess : kGreater;
      }
      default:
        break;
    }

    // A word, with single-quoted parts kept whole (quotes included).
    std::size_t n = 0;
    while (ch != 0 && !fundo2::isSpace(char(ch)) && ch != ',' && ch != ';' && ch != '"') {
      if (ch == '\'') {
        if (n == sizeof word - 1) return kBad;
        word[n++] = '\'';
        for (;;) {
          next();
          if (ch == 0) break;
          if (isDropped(ch)) continue;
          if (n == sizeof word - 1) return kBad;
          word[n++] = static_cast<char>(ch);
          if (ch == '\'') {
            next();
            break;
          }
        }
        if (ch == 0) break;
        continue;
      }
      if (n == sizeof word - 1) return kBad;
      word[n++] = static_cast<char>(ch);
      next();
    }
    word[n] = 0;
    if (fundo2::sameIgnoringCase(word, "#recode")) return kRecodeKeyword;
    if (fundo2::sameIgnoringCase(word, "on")) return kOn;
    if (fundo2::sameIgnoringCase(word, "to")) return kTo;
    if (engine::fieldNameI(dat, word, nullptr) >= 0) {
      std::memcpy(fieldName, word, n + 1);
      return kField;
    }
    categories += word;
    return kCode;
  }

  static Outcome action(int rule, Value*, Value&) {
    static const char* const operators[] = {"@", "!:", ":", ">=", "<=", ">", "<", "!=", "="};
    switch (rule) {
      case 3:  // head -> statements
        return Outcome::Accept;
      case 19:  // head -> head error
        leaveRecovery();
        return Outcome::Continue;
      case 17:  // a whole recode statement
        // A recode the engine refuses is a failure the caller must see, not a silent success.
        if (!checkOnly &&
            !engine::recodeAdd(dat, recodeName, recodeLabel, fieldName, categories.c_str())) {
          char message[sizeof errorText];
          std::snprintf(message, sizeof message, "Recode %s: the engine refused a category.",
                        recodeName);
          setError(message);
          categories.clear();
          return Outcome::Abort;
        }
        categories.clear();
        return Outcome::Continue;
      case 18:  // name-mark: the word just read is the recode's name
        categories.clear();
        recodeLabel[0] = 0;
        if (std::strlen(word) > kMaxName) {
          // Keeping the last statement's name would silently replace that recode.
          setError("recode name too long");
          return Outcome::Error;
        }
        std::strcpy(recodeName, word);
        return Outcome::Continue;
      case 16:  // label-part -> label
        if (std::strlen(labelToken) < sizeof recodeLabel) std::strcpy(recodeLabel, labelToken);
        return Outcome::Continue;
      case 4:  // category -> condition
        categories += '\n';
        return Outcome::Continue;
      case 15:  // category -> condition label
        categories += '\t';
        categories += labelToken;
        categories += '\n';
        return Outcome::Continue;
      case 14:  // to-mark
        categories += " to ";
        return Outcome::Continue;
      case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13:
        categories += operators[rule - 5];
        return Outcome::Continue;
      default:
        return Outcome::Continue;
    }
  }
};

using RecodeDriver = Driver<RecodeLanguage>;

void leaveRecovery() { RecodeDriver::leaveRecovery(); }

// The definition file must exist and be a readable file before the buffered-file library opens
// it, because its open ends the process on failure.
bool readable(const char* name, char* resolved, int size) {
  if (!fylo2::resolveExisting(name, resolved, size)) return false;
  struct stat st;
  return ::stat(resolved, &st) == 0 && S_ISREG(st.st_mode) && ::access(resolved, R_OK) == 0;
}

}  // namespace
}  // namespace gramox

using namespace gramox;

extern "C" {

int32_t TABLEPreprocessor(void* datHandle, const char* fileName, int32_t flag) {
  dat = datHandle;
  checkOnly = flag;
  categories.clear();
  line = 1;
  column = 0;
  offset = 0;
  char path[fylo2::kPathMax];
  if (!fileName || !readable(fileName, path, sizeof path)) {
    fundo2::wf(0, "unable to open %s", fileName ? fileName : "");
    char message[sizeof errorText];
    std::snprintf(message, sizeof message, "unable to open %s", fileName ? fileName : "");
    setError(message);
    return 0;
  }
  file = fylo2::wfopen(path, "r");
  if (!file) return 0;
  atMode = false;
  next();
  int result = RecodeDriver::parse(recodeTables());
  fylo2::wfclose(file);
  file = nullptr;
  categories.clear();
  return result == 0 ? 1 : 0;
}

int32_t TABLEPreprocessorErrorCol(void) { return column; }
int32_t TABLEPreprocessorErrorLine(void) { return line; }
int32_t TABLEPreprocessorErrorOffset(void) { return offset; }
const char* TABLEPreprocessorErrorString(void) { return errorText; }

}  // extern "C"
