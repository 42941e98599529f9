// nolk.sys: where a set's import (CD-ROM) and export locations are. Statements end in ";":
//   cdrom|import drive = E;   cdrom|import directory = \DATA;   export drive = ...;
//   export directory = ...;   set = NAME;   autosave on|off;   and the empty statement ";".
// Drive letters are kept but have no place in a path on this system.
#include <algorithm>
#include <cstdio>

#include "engine.h"

namespace nolk {

namespace {

// Punctuation comes back from next() as its own byte value (0 to 255), which is why the named
// tokens start at 257. kEnd is also returned for a NUL byte inside the text. kTooLong matches no
// token a rule expects, so any statement holding it fails.
enum Token {
  kEnd = 0,
  kWord = 257,
  kAutosave,
  kCdrom,
  kExport,
  kOff,
  kOn,
  kSet,
  kDirectory,
  kDrive,
  kTooLong = -1,
};

struct Keyword {
  const char* name;
  int token;
};
// "cdrom" and "import" give the same token, so both set the import location. Keywords are matched
// without regard to case.
const Keyword keywords[] = {{"autosave", kAutosave}, {"cdrom", kCdrom},   {"import", kCdrom},
                            {"export", kExport},     {"off", kOff},       {"on", kOn},
                            {"set", kSet},           {"directory", kDirectory}, {"drive", kDrive}};

struct Lexer {
  const std::string& text;
  size_t at = 0;
  char word[80] = {};

  int next() {
    while (at < text.size() && fundo2::isSpace(text[at])) ++at;
    if (at >= text.size() || text[at] == 0) return kEnd;
    char c = text[at];
    // A non-letter is a one-character token: "=" gives '=' and "\" gives '\\'. A digit cannot
    // start a word, so "5" is not a kWord.
    if (!fundo2::isLetter(c)) {
      ++at;
      return static_cast<unsigned char>(c);
    }
    size_t n = 0;
    bool tooLong = false;
    while (at < text.size()) {
      char d = text[at];
      if (!fundo2::isLetterOrDigit(d) && d != '_' && d != '.') break;
      // The word keeps at most 79 characters plus its terminator. The rest of the word is still
      // consumed, so the next call starts after the whole word.
      if (n < sizeof word - 1)
        word[n++] = d;
      else
        tooLong = true;
      ++at;
    }
    word[n] = 0;
    if (tooLong) return kTooLong;  // a word that does not fit the word buffer is an error
    for (const Keyword& k : keywords)
      if (fundo2::sameIgnoringCase(word, k.name)) return k.token;
    return kWord;
  }
};

struct Parser {
  explicit Parser(const std::string& text) : lexer{text} {}
  Lexer lexer;
  int token = kEnd;
  Location import, exportLocation;

  void advance() { token = lexer.next(); }
  bool expect(int t) {
    if (token != t) return false;
    advance();
    return true;
  }
  // path: word | "\" word
  bool path(Location& l) {
    if (token == '\\') advance();
    // Only a single word is accepted. For "\DATA", dir becomes "DATA" without the backslash. For
    // "\DATA\SUB", the second backslash sits where ';' is expected, so the statement fails.
    if (token != kWord) return false;
    std::snprintf(l.dir, sizeof l.dir, "%s", lexer.word);
    advance();
    return true;
  }
  bool drive(Location& l) {
    if (token != kWord) return false;
    // Only the word's first character is kept: "E" and "Ext" both give 'E'.
    l.drive = lexer.word[0];
    advance();
    return true;
  }
  bool setting() {
    if (token == kExport || token == kCdrom) {
      Location& l = token == kExport ? exportLocation : import;
      advance();
      if (token == kDirectory) {
        advance();
        return expect('=') && path(l);
      }
      if (token == kDrive) {
        advance();
        return expect('=') && drive(l);
      }
      return false;
    }
    if (token == kSet) {
      advance();
      // The set name is checked but not stored.
      return expect('=') && expect(kWord);
    }
    return false;
  }
  bool statement() {
    if (token == ';') {
      advance();
      return true;
    }
    if (token == kAutosave) {
      advance();
      // The on/off value is checked and then dropped.
      if (token != kOn && token != kOff) return false;
      advance();
      return expect(';');
    }
    return setting() && expect(';');
  }
  bool file() {
    // The first token is read before the loop. Because of the do-while, an empty or blank text
    // reaches statement() with kEnd and fails, while a lone ";" is accepted.
    advance();
    do {
      if (!statement()) return false;
    } while (token != kEnd);
    return true;
  }
};

}  // namespace

bool parseNolkSys(const std::string& text, Location& import, Location& exportLocation) {
  Parser p(text);
  if (!p.file()) {
    fundo2::w(0, "Syntax error");
    return false;
  }
  import = p.import;
  exportLocation = p.exportLocation;
  return true;
}

bool readNolkSys(NolkSet* set) {
  // Without a '/' the set path has no folder. Returning false makes NOLKOpen take both locations
  // from the set path instead.
  if (!std::strchr(set->ext->setPath, '/')) return false;
  char dir[260];
  std::string path = std::string(componentPath(set, 3, 2, dir)) + module()->find(8368);
  // The 260 limit matches the buffer that componentPath fills.
  if (path.size() >= 260 || !isRegularFile(path)) return false;
  fylo2::File* file = fylo2::wfopen(path.c_str(), "r");
  int32_t length = fylo2::wfilelength(file);
  // A negative length leaves the text empty, and readAt then refuses the negative count. A length
  // of 0 reads nothing and gives a syntax error.
  std::string text(size_t(std::max<int32_t>(length, 0)), '\0');
  bool read = readAt(file, 0, text.data(), length);
  fylo2::wfclose(file);
  return read && parseNolkSys(text, set->ext->import, set->ext->exportLocation);
}

}  // namespace nolk
