// Fundo2: messages by string id, option scanning, string matching and small text routines. The
// bottom library of every component built on the support libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fundo2 {

// ---------------------------------------------------------------------------------------------
// String tables. Each component keeps its messages as a compiled table id -> text; a module
// instance is the address of that table.

struct StringEntry {
  int id;
  const char* text;
};

struct StringTable {
  const char* name;
  const StringEntry* entries;
  std::size_t count;
  const char* find(int id) const;  // nullptr when the table has no such id
};

using Instance = const StringTable*;

// Fundo2's own table: 0 "Message", 1 "OK?", 16-20 the regular-expression errors, 160 "%s".
extern const StringTable strings;

// Defines a component's table: NOLK_STRING_TABLE(kFylo2Strings, "fylo2", {16, "..."}, ...).
#define NOLK_STRING_TABLE(var, name, ...)                                              \
  static const ::fundo2::StringEntry var##_entries[] = {__VA_ARGS__};                  \
  const ::fundo2::StringTable var = {name, var##_entries,                              \
                                     sizeof(var##_entries) / sizeof(var##_entries[0])}

// ---------------------------------------------------------------------------------------------
// Messages. A non-zero fatal flag ends the process after the box (through prompt::fatal).

int w(int fatal, const char* text);
int wf(int fatal, const char* format, ...) __attribute__((format(printf, 2, 3)));
void m(const char* text);
int ok(const char* text);  // 6 Yes, 7 No

// Three process-wide 256-character slots. loadstat writes into the first free slot without taking
// it; loadstat_with_lock takes it until unlockstat. An id the table lacks loads "".
char* loadstat(Instance instance, int id);
char* loadstat_with_lock(Instance instance, int id);
int unlockstat(Instance instance, int id);

// Reference-counted tables of consecutive strings: a text buffer (count < 2) or a row array.
void* loaddyn(Instance instance, int id, uint16_t count, uint16_t width);
void freedyn(Instance instance, int id);
int is_loaded(Instance instance, int id);
int16_t get_height(Instance instance, int id);
int16_t get_width(Instance instance, int id);

// Row arrays: one pointer per row into one zeroed block of rows x (width x size) bytes.
char** alloc2(unsigned rows, unsigned width, unsigned size);
char** alloc2r(unsigned rows);
void vfree2(char** rows, unsigned count);

// Numbers to text and back in the C locale, whatever locale the process runs in.
// formatReal formats like printf with one conversion (%g, %e, %f with flags, width, precision) and
// writes exponents with at least three digits (1e+020).
int formatReal(char* buffer, std::size_t size, const char* format, double value);
double parseReal(const char* text, char** end = nullptr);

// ---------------------------------------------------------------------------------------------
// Option scanning. The switch character is '/'; a letter followed by ':' in `letters` takes an
// argument (the rest of its word or the next word). Returns the letter, '?' for a letter not in
// `letters` or a missing argument, -1 at the end of the options: the first word that does not
// begin with '/' (not consumed), a word "//..." or a lone "/" (both consumed). The scanner's state
// is process-wide.
int getopt(int argc, char* const* argv, const char* letters);
int getopt_ind();      // index of the next word; after -1, the first operand
char* getopt_arg();    // argument of the option just returned, nullptr when none

// ---------------------------------------------------------------------------------------------
// Pattern matching. Results are 0 for a match; otherwise the wildcard matchers give the
// difference of the first bytes that disagree (pattern minus text).

int lstrtype(const char* pattern);  // 1 wildcard, 2 regular expression, 0 plain text
int lstrwcrd(const char* pattern, const char* text);
int lstriwcrd(const char* pattern, const char* text);  // letters A-Z folded
int16_t striwcrd(const char* pattern, const char* text);

// Regular expressions of fixed length: \c, '.', classes [...] with ranges and '^'. 0 match, -1 or
// 1 no match, -2 malformed (the s... forms record the error number for strxerr).
int16_t stregexp(const char* expression, const char* text);
int lstregexp(const char* expression, const char* text);
int16_t strxlen(const char* expression);  // characters the expression matches, -2 malformed
int lstrxlen(const char* expression);
char* strxerr(char* buffer);  // the text of the recorded error; buffer of at least 80 bytes

// ---------------------------------------------------------------------------------------------
// Text routines.

int lstrblnk(const char* text);           // 1 when empty or all blanks
char* lstrunc(char* text);                // cuts trailing blanks in place
char* lstrrpad(char* text, int width);    // pads with blanks to width in place
int lstrisnum(const char* text);          // 1 when the text has the syntax of a number
char* lstrcen(char* buffer, const char* text, int width);
char* lstrrjust(char* buffer, const char* text, int width);
int lstrhasbin(const void* data, int length);  // 1 when a byte lies outside 0x20-0x7E
int lstrhashex(const char* text);              // 1 when the text holds an escape \xHH
char* lstrtohex(const void* data, int length); // bytes outside 0x20-0x7E as \xHH; lstrfree it
char* lstrtobin(const char* text, int length, int* count);  // \xHH back to bytes; lstrfree it
void lstrfree(void* block);
char* memcap(char* buffer, int length);
void memlwr(char* buffer, int length);
void memupr(char* buffer, int length);
void memrev(char* buffer, int length);
void* memmem(const void* data, int dataLength, const void* pattern, int patternLength);

// ---------------------------------------------------------------------------------------------
// Small helpers over texts as bytes, the one home of letter case, character classes and blanks
// for every layer. Case is that of A-Z and a-z only, and the classes are ASCII's, whatever locale
// the process runs in (set texts are Windows-1252 bytes and paths the file system's: neither folds
// or classes by the C library's locale, under which a Latin-1 user's "\xC4" is a letter and the
// no-break space a blank).

constexpr bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isLetterOrDigit(char c) { return isLetter(c) || isDigit(c); }
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }  // also \t \n \v \f \r
constexpr std::string_view kSpaces = " \t\n\v\f\r";  // the blanks isSpace takes, for trim

std::string lower(std::string_view text);  // A-Z as a-z, every other byte as it is
std::string upper(std::string_view text);  // a-z as A-Z, every other byte as it is
char lower(char c);
char upper(char c);
// The text without the characters of `blanks` at both ends, or at its end only; "" when it holds
// nothing else. The trimmed forms are views into `text`, for callers that must not copy it (a
// record's fields, a slot of a file).
std::string trim(std::string_view text, std::string_view blanks = " ");
std::string trimRight(std::string_view text, std::string_view blanks = " ");
std::string_view trimmed(std::string_view text, std::string_view blanks = " ");
std::string_view trimmedRight(std::string_view text, std::string_view blanks = " ");
bool sameIgnoringCase(std::string_view a, std::string_view b);  // equal but for the case of A-Z
bool startsWithIgnoringCase(std::string_view text, std::string_view start);
bool endsWithIgnoringCase(std::string_view text, std::string_view end);
// The order of two texts ignoring the case of A-Z (as a-z), byte by byte as unsigned values, a
// text before any longer one it begins: -1, 0 or 1. The bounded form reads at most n bytes of
// each and stops where both hold a NUL, as texts in fixed-width slots end.
int compareIgnoringCase(std::string_view a, std::string_view b);
int compareIgnoringCase(const char* a, const char* b, std::size_t n);

// ---------------------------------------------------------------------------------------------
// Windows-1252, the code page of set texts, and Unicode. Every byte has a character: the five
// bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls
// of the same number, so every byte comes back as it went. A character the code page cannot
// hold becomes "?" (one for a pair of UTF-16 surrogates or a UTF-8 sequence, one for each byte
// that begins no sequence; a sequence cut short, at the end or by a byte that does not continue it,
// is one "?", and that byte is read afresh).

bool isAscii(std::string_view bytes);  // no byte above 0x7F: the same in Windows-1252 and UTF-8
char16_t cp1252Char(unsigned char byte);
char cp1252Byte(char32_t character);
std::string cp1252ToUtf8(std::string_view bytes);
std::string utf8ToCp1252(std::string_view text);
// The one decoder of UTF-8 for every layer: the character of the sequence at `at` (below
// text.size()), moving past it; kNoCharacter for a damaged one as above (a byte that begins no
// sequence, a sequence cut short, an overlong form, a surrogate, a number beyond U+10FFFF).
constexpr char32_t kNoCharacter = 0xFFFD;
char32_t utf8Next(std::string_view text, std::size_t& at);
std::u16string cp1252ToUtf16(std::string_view bytes);
std::string utf16ToCp1252(std::u16string_view text);

}  // namespace fundo2
