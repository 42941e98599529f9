// Option scanning, pattern matching and small text routines.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fundo2.h"
#include "fundo2_testing.h"

namespace fundo2 {

namespace {

// Option-scanner state.
char switchChar = 0;
// Index into argv of the next word to scan: 1 passes over argv[0]. getopt_ind reports it, so after
// -1 it points at the first word that is not an option.
int nextIndex = 1;
char* scanPosition = nullptr;  // inside the word being scanned, nullptr between words
// Argument of the last option letter that takes one; nullptr after any other letter, an error or
// the end of scanning.
char* optionArgument = nullptr;
// Nonzero makes optionError print through perror.
int report = 1;

// Regular-expression error number, read by strxerr.
int16_t regexError = 0;

// Every scanning error goes through here: no argument, errno set to EINVAL, and '?' returned to
// getopt's caller.
int optionError() {
  optionArgument = nullptr;
  errno = EINVAL;
  if (report) std::perror("get command line option");
  return '?';
}

// ASCII only: bytes outside A-Z or a-z, including those of 128 and up, come back unchanged
// whatever the locale.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// Compares like strcmp: 0 on a match, otherwise the difference of the first unequal (folded)
// characters. '?' takes any one character. A star needs at least one character: "a*" against "a"
// is nonzero, "a*" against "ab" is 0, and "a*c" against "abbc" is 0.
int wildcard(const char* pattern, const char* text, bool fold) {
  if (!pattern) pattern = "";
  if (!text) text = "";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  auto fix = [fold](unsigned char c) { return fold ? lower(c) : c; };
  while (*p && *t) {
    if (*p == '?') {
      ++p;
      ++t;
    } else if (*p == '*') {
      // The star takes one character, then everything up to the first character equal to the
      // pattern character after it (exactly, even when folding). No backtracking.
      ++p;
      ++t;
      while (*t && *t != *p) ++t;
      // Text ran out looking for the character after the star: the final comparison is 0 only if
      // the pattern ended too, so a trailing star takes the rest of the text.
      if (!*t) break;
      ++p;
      ++t;
    } else {
      if (fix(*p) != fix(*t)) return int(fix(*p)) - int(fix(*t));
      ++p;
      ++t;
    }
  }
  // Whichever of pattern and text is left over gives a nonzero result; both ended gives 0.
  return int(fix(*p)) - int(fix(*t));
}

// Never 0: callers use it only on characters already known to differ.
int sign(int v) { return v < 0 ? -1 : 1; }

// Matches the whole text against the whole expression, with no anchors or repetition: each plain
// character, escape, '.' or class takes one text character. Results are 0 on a match, -1 or 1 on a
// mismatch, -2 on a malformed expression with error set; error n is row n of the texts strxerr
// loads.
struct Regex {
  const unsigned char* e;  // never null: the entry points give "" for a null expression
  int error = 0;  // 0 or the error number of the malformed construction met

  // Returns -2 so a caller can return fail(n) in one step.
  int fail(int number) {
    error = number;
    return -2;
  }

  // Reads one class element at e[i]: a character, an escaped character or a range. Returns false
  // (with the error set) on a malformed element.
  bool element(int& i, unsigned char& lo, unsigned char& hi) {
    unsigned char c = e[i];
    if (c == 0) return fail(3), false;
    if (c == '[') return fail(4), false;
    if (c == '\\') {
      if (e[i + 1] == 0) return fail(3), false;
      lo = e[i + 1];
      i += 2;
    } else {
      lo = c;
      ++i;
    }
    hi = lo;
    if (e[i] == '-') {
      // A range may not end at ']': "[a-]" is error 1, not a class holding 'a' and '-'.
      if (e[i + 1] == ']') return fail(1), false;
      if (e[i + 1] == 0) return fail(3), false;
      hi = e[i + 1];  // taken literally, even a backslash
      i += 2;
      // A reversed range is the same as its forward one: "z-a" covers a to z.
      if (hi < lo) {
        unsigned char t = lo;
        lo = hi;
        hi = t;
      }
    }
    return true;
  }

  // Skips the '^' toggles after '[' (e[i] is the first character after '['). Returns false on
  // a '^' directly before ']'.
  bool negation(int& i, bool& negate) {
    negate = false;
    // Each '^' flips the sense, so "[^^a]" is the same as "[a]".
    while (e[i] == '^') {
      if (e[i + 1] == ']') return fail(1), false;
      negate = !negate;
      ++i;
    }
    return true;
  }

  // Matches the class starting at e[i] ('[') against c (0 when the text has ended). Returns 0 on
  // a match with i just past the class, 1 on no match, -2 when malformed.
  int matchClass(int& i, unsigned char c) {
    // Step past '['.
    ++i;
    bool negate;
    if (!negation(i, negate)) return -2;
    bool first = true;  // a ']' directly after '[' is an element
    bool hit = false;
    // The loop body runs at least once, so "[]a]" holds ']' and 'a'.
    while (first || e[i] != ']') {
      first = false;
      unsigned char lo, hi;
      if (!element(i, lo, hi)) return -2;
      if (c >= lo && c <= hi) {  // never true for the text's end: elements are not 0
        hit = true;
        break;
      }
    }
    // No element hit: a negated class takes any character except the end of the text.
    if (!hit) {
      ++i;  // past ']'
      return negate && c != 0 ? 0 : 1;
    }
    // A negated class whose element hit is a mismatch.
    if (negate) return 1;
    // Matched: the rest of the class is passed over without further tests.
    while (e[i] != ']') {
      // The expression ended inside the class: error 3.
      if (e[i] == 0) return fail(3);
      if (e[i] == '\\') {
        if (e[i + 1] == 0) return fail(3);
        i += 2;
      } else {
        ++i;
      }
      // A '-' directly before ']' or the end is left for the loop test; otherwise a range end is
      // stepped over as element reads it, literally.
      if (e[i] == '-' && e[i + 1] != ']' && e[i + 1] != 0) i += 2;
    }
    ++i;
    return 0;
  }

  int match(const char* text) {
    if (!text) text = "";
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    int i = 0;
    for (;;) {
      unsigned char x = e[i];
      unsigned char c = *t;
      // Expression ended: a match only if the text ended too; text left over gives -1, so "ab"
      // against "abc" is -1.
      if (x == 0) return c == 0 ? 0 : -1;
      // An escape compares the next expression character literally, so "\\." or "\\[" matches a
      // dot or a bracket.
      if (x == '\\') {
        if (e[i + 1] == 0) return fail(3);
        unsigned char literal = e[i + 1];
        i += 2;
        if (literal != c) return sign(int(literal) - int(c));
      } else if (x == '.' && (i == 0 || e[i - 1] != '\\')) {
        // '.' needs a character: at the end of the text it is a mismatch.
        if (c == 0) return 1;
        ++i;
      } else if (x == '[') {
        int r = matchClass(i, c);
        if (r != 0) return r;
      } else if (x == ']') {
        return fail(2);
      } else {
        // A plain mismatch gives -1 when the expression character is lower, else 1; the text's end
        // counts as lower than any character.
        if (x != c) return sign(int(x) - int(c));
        ++i;
      }
      // Every construct above takes exactly one character of the text.
      ++t;
    }
  }

  // Counts the text characters the expression matches, checking it on the way: "a[bc]\\." gives 3.
  // Returns -2 with the error set when malformed.
  int length() {
    int count = 0;
    int i = 0;
    while (e[i]) {
      unsigned char x = e[i];
      if (x == '\\') {
        if (e[i + 1] == 0) return fail(3);
        i += 2;
      } else if (x == '[') {
        ++i;
        bool negate;
        if (!negation(i, negate)) return -2;
        while (e[i] != ']') {
          unsigned char lo, hi;
          if (!element(i, lo, hi)) return -2;
        }
        ++i;
      } else if (x == ']') {
        return fail(2);
      } else {
        ++i;
      }
      ++count;
    }
    return count;
  }
};

bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only reached for characters isHex accepts: digits, then a-f folded from A-F.
int hexValue(unsigned char c) {
  if (c <= '9') return c - '0';
  return lower(c) - 'a' + 10;
}

// An escape \xHH at t[i], with four characters of the text's `length` left from i on.
bool escapeAt(const unsigned char* t, int i, int length) {
  return i + 4 <= length && t[i] == '\\' && t[i + 1] == 'x' && isHex(t[i + 2]) && isHex(t[i + 3]);
}

// Holds the "%W.Ws" format lstrrjust builds on each call.
thread_local char rjustFormat[32];

}  // namespace

// ---------------------------------------------------------------------------------------------

int getopt(int argc, char* const* argv, const char* letters) {
  // The first call makes '/' the switch character, so options are written "/a", not "-a";
  // resetScanner puts it back to 0.
  if (!switchChar) switchChar = '/';
  if (nextIndex >= argc) {
    scanPosition = nullptr;
    optionArgument = nullptr;
    return -1;
  }
  if (!scanPosition) {
    char* word = argv[nextIndex];
    // A word that is not an option stops scanning without moving nextIndex, leaving getopt_ind on
    // that word.
    if (!word || word[0] != switchChar) return -1;
    // A doubled switch character ("//") ends the options and is consumed.
    if (word[1] == switchChar) {
      ++nextIndex;
      return -1;
    }
    // Letters may be grouped: "/ab" gives 'a', then 'b' on the next call.
    scanPosition = word + 1;
  }
  char c = *scanPosition++;
  if (c == 0) {  // a lone switch character
    ++nextIndex;
    scanPosition = nullptr;
    return -1;
  }
  // ':' is never an option letter, because in letters it marks a letter that takes an argument.
  const char* found = c == ':' || !letters ? nullptr : std::strchr(letters, c);
  if (!found) {
    // An unknown last letter finishes its word, so the next word is scanned as an option.
    if (*scanPosition == 0) {
      ++nextIndex;
      scanPosition = nullptr;
    }
    return optionError();
  }
  // The argument is the rest of the word or the next word: with letters "o:", both {"prog",
  // "/ofile"} and {"prog", "/o", "file"} give 'o' with argument "file", and nextIndex ends past
  // the argument.
  if (found[1] == ':') {
    ++nextIndex;
    char* rest = scanPosition;
    scanPosition = nullptr;
    if (*rest) {
      optionArgument = rest;
    } else {
      // No word is left for the argument: nextIndex has already moved past the option word.
      if (nextIndex >= argc || !argv[nextIndex]) return optionError();
      optionArgument = argv[nextIndex++];
    }
    return c;
  }
  optionArgument = nullptr;
  // The word's letters are used up: the next call starts on the next word.
  if (*scanPosition == 0) {
    ++nextIndex;
    scanPosition = nullptr;
  }
  return c;
}

int getopt_ind() { return nextIndex; }

char* getopt_arg() { return optionArgument; }

// The first special character decides: 0 plain text, 1 wildcard pattern, 2 regular expression;
// "a*.b" gives 1, "a.*b" gives 2.
int lstrtype(const char* pattern) {
  for (const char* p = pattern ? pattern : ""; *p; ++p) {
    if (*p == '*' || *p == '?') return 1;
    if (*p == '.' || *p == '[' || *p == '\\') return 2;
  }
  return 0;
}

int lstrwcrd(const char* pattern, const char* text) { return wildcard(pattern, text, false); }

int lstriwcrd(const char* pattern, const char* text) { return wildcard(pattern, text, true); }

int16_t striwcrd(const char* pattern, const char* text) {
  return int16_t(wildcard(pattern, text, true));
}

// Records the error number for strxerr; lstregexp and lstrxlen leave it as it was.
int16_t stregexp(const char* expression, const char* text) {
  regexError = 0;
  Regex r{reinterpret_cast<const unsigned char*>(expression ? expression : "")};
  int result = r.match(text);
  regexError = int16_t(r.error);
  return int16_t(result);
}

int lstregexp(const char* expression, const char* text) {
  Regex r{reinterpret_cast<const unsigned char*>(expression ? expression : "")};
  return r.match(text);
}

int16_t strxlen(const char* expression) {
  regexError = 0;
  Regex r{reinterpret_cast<const unsigned char*>(expression ? expression : "")};
  int result = r.length();
  regexError = int16_t(r.error);
  return int16_t(result);
}

int lstrxlen(const char* expression) {
  Regex r{reinterpret_cast<const unsigned char*>(expression ? expression : "")};
  return r.length();
}

// buffer must hold 80 bytes. Texts 16 to 20 are loaded as five rows of 80, row n holding text
// 16+n, so error n picks its own message and a number outside 0 to 4 picks row 0; text 160 is the
// format they go through.
char* strxerr(char* buffer) {
  char** texts = static_cast<char**>(loaddyn(&strings, 16, 5, 80));
  int number = regexError >= 0 && regexError <= 4 ? regexError : 0;
  const char* format = loadstat(&strings, 160);
  std::snprintf(buffer, 80, format, texts[number]);
  freedyn(&strings, 16);
  return buffer;
}

// 1 for empty or null text as well; only ' ' counts as blank, not tabs.
int lstrblnk(const char* text) {
  for (const char* p = text ? text : ""; *p; ++p)
    if (*p != ' ') return 0;
  return 1;
}

// In place; text must not be null.
char* lstrunc(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = 0;
  return text;
}

// In place: the buffer must hold width+1 bytes. Text already width long or more is left as it is,
// not cut.
char* lstrrpad(char* text, int width) {
  int n = int(std::strlen(text));
  if (n >= width) return text;
  std::memset(text + n, ' ', std::size_t(width - n));
  text[width] = 0;
  return text;
}

// Accepts blanks, a sign, digits, a '.', digits, then an exponent marked d, D, e or E with its own
// sign and digits, then blanks: "-12.5e3" and " 7 " give 1. A sign, '.' or exponent marker ending
// the text gives 0, so "12." and "1e" are rejected.
int lstrisnum(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (isSpace(*p)) ++p;
  if (!*p) return 0;
  if (*p == '+' || *p == '-') {
    if (!*++p) return 0;
  }
  while (isDigit(*p)) ++p;
  if (*p == '.') {
    if (!*++p) return 0;
  }
  while (isDigit(*p)) ++p;
  if (*p == 'd' || *p == 'D' || *p == 'e' || *p == 'E') {
    if (!*++p) return 0;
    if (*p == '+' || *p == '-') {
      if (!*++p) return 0;
    }
    while (isDigit(*p)) ++p;
  }
  while (isSpace(*p)) ++p;
  return *p ? 0 : 1;
}

// The extra blank goes right: width 5 and "ab" give " ab  ". Text of width or longer is cut to its
// first width characters; buffer must hold width+1 bytes.
char* lstrcen(char* buffer, const char* text, int width) {
  if (width < 0) width = 0;
  int n = int(std::strlen(text));
  if (n >= width) {
    std::memmove(buffer, text, std::size_t(width));
    buffer[width] = 0;
    return buffer;
  }
  int left = (width - n) / 2;
  // The text is moved before the blanks are written, so buffer may be text itself.
  std::memmove(buffer + left, text, std::size_t(n));
  std::memset(buffer, ' ', std::size_t(left));
  std::memset(buffer + left + n, ' ', std::size_t(width - left - n));
  buffer[width] = 0;
  return buffer;
}

// "%W.Ws" pads on the left and cuts to the first width characters: width 5 gives "   ab" for "ab"
// and "abcde" for "abcdefg".
char* lstrrjust(char* buffer, const char* text, int width) {
  if (width < 0) width = 0;
  std::snprintf(rjustFormat, sizeof rjustFormat, "%%%d.%ds", width, width);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buffer, std::size_t(width) + 1, rjustFormat, text);
#pragma GCC diagnostic pop
  return buffer;
}

// 1 when any byte lies outside printable ASCII 0x20 to 0x7E, so tabs and newlines count as binary.
int lstrhasbin(const void* data, int length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (int i = 0; i < length; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return 1;
  return 0;
}

// 1 when the text holds an escape of the form \xHH anywhere.
int lstrhashex(const char* text) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  int length = int(std::strlen(text));
  for (int i = 0; i + 4 <= length; ++i)
    if (escapeAt(t, i, length)) return 1;
  return 0;
}

// Printable bytes are copied, others become four characters "\xHH" in lowercase hex; four per byte
// plus the terminator bounds the output. The caller frees it with lstrfree; nullptr for a length
// of 0 or less.
char* lstrtohex(const void* data, int length) {
  if (length <= 0) return nullptr;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  char* out = static_cast<char*>(std::malloc(std::size_t(length) * 4 + 1));
  if (!out) return nullptr;
  char* o = out;
  for (int i = 0; i < length; ++i) {
    if (p[i] >= 0x20 && p[i] <= 0x7E)
      *o++ = char(p[i]);
    else
      o += std::snprintf(o, 5, "\\x%2.2x", p[i]);
  }
  *o = 0;
  return out;
}

// Undoes lstrtohex: "\x41B" with length 5 gives "AB" and a count of 2. The output is never longer
// than the input, as each escape shrinks from four bytes to one; it may hold zero bytes, so count
// gives its length.
char* lstrtobin(const char* text, int length, int* count) {
  if (length <= 0) {
    if (count) *count = 0;
    return nullptr;
  }
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  char* out = static_cast<char*>(std::malloc(std::size_t(length) + 1));
  if (!out) {
    if (count) *count = 0;
    return nullptr;
  }
  int n = 0;
  for (int i = 0; i < length;) {
    if (escapeAt(t, i, length)) {
      out[n++] = char(hexValue(t[i + 2]) * 16 + hexValue(t[i + 3]));
      i += 4;
    } else {
      out[n++] = char(t[i++]);
    }
  }
  out[n] = 0;
  if (count) *count = n;
  return out;
}

void lstrfree(void* block) { std::free(block); }

// Upper-cases the first character and each one after a space, and lower-cases the rest: "hELLO
// wORLD" becomes "Hello World".
char* memcap(char* buffer, int length) {
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer[i]);
    buffer[i] = char(i == 0 || buffer[i - 1] == ' ' ? upper(c) : lower(c));
  }
  return buffer;
}

void memlwr(char* buffer, int length) {
  for (int i = 0; i < length; ++i) buffer[i] = char(lower(static_cast<unsigned char>(buffer[i])));
}

void memupr(char* buffer, int length) {
  for (int i = 0; i < length; ++i) buffer[i] = char(upper(static_cast<unsigned char>(buffer[i])));
}

void memrev(char* buffer, int length) {
  for (int i = 0, j = length - 1; i < j; ++i, --j) {
    char t = buffer[i];
    buffer[i] = buffer[j];
    buffer[j] = t;
  }
}

// First occurrence, found by trying each offset in turn; nullptr when either length is 0 or less
// or the pattern is longer.
void* memmem(const void* data, int dataLength, const void* pattern, int patternLength) {
  if (!data || !pattern || dataLength <= 0 || patternLength <= 0 || dataLength < patternLength)
    return nullptr;
  const char* d = static_cast<const char*>(data);
  for (int i = 0; i + patternLength <= dataLength; ++i)
    if (std::memcmp(d + i, pattern, std::size_t(patternLength)) == 0)
      return const_cast<char*>(d + i);
  return nullptr;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(lower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(upper(static_cast<unsigned char>(c)));
  return out;
}

char lower(char c) { return char(lower(static_cast<unsigned char>(c))); }
char upper(char c) { return char(upper(static_cast<unsigned char>(c))); }

// The view points into text, which must outlive it; text made only of blanks gives an empty view.
std::string_view trimmed(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string_view trimmedRight(std::string_view text, std::string_view blanks) {
  const std::size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string trim(std::string_view text, std::string_view blanks) { return std::string(trimmed(text, blanks)); }

std::string trimRight(std::string_view text, std::string_view blanks) {
  return std::string(trimmedRight(text, blanks));
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compareIgnoringCase(a, b) == 0;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && sameIgnoringCase(text.substr(0, start.size()), start);
}

bool endsWithIgnoringCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && sameIgnoringCase(text.substr(text.size() - end.size()), end);
}

// Where one is a prefix of the other, the shorter sorts first: "ab" against "ABC" gives -1.
int compareIgnoringCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = lower(static_cast<unsigned char>(a[i])), y = lower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Stops at the first terminator the two share: "ab" and "AB" with n of 10 give 0.
int compareIgnoringCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const int x = lower(static_cast<unsigned char>(a[i])), y = lower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}

namespace testing {
// The strong definition here takes the place of the weak one in testing.cpp; the next getopt
// starts again at argv[1] with '/' as the switch character.
void resetScanner() {
  switchChar = 0;
  nextIndex = 1;
  scanPosition = nullptr;
  optionArgument = nullptr;
  report = 1;
  regexError = 0;
}
}  // namespace testing

}  // namespace fundo2
