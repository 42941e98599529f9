#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fundo2.h"
#include "fundo2_testing.h"
#include "harness.h"

namespace {

class Text : public ::testing::Test {
 protected:
  void SetUp() override { fundo2::testing::reset(); }
  void TearDown() override { fundo2::testing::reset(); }
  harness::ScriptedSink sink;
};

// One option returned by getopt: the letter (or '?', -1) and its argument ("" for none; not
// looked at for -1).
struct Step {
  int result;
  const char* argument;
};

struct OptionCase {
  const char* letters;
  std::vector<const char*> words;  // after the program name
  std::vector<Step> steps;         // ends with -1
  int index;                       // getopt_ind after the last step
};

TEST_F(Text, GetoptSequences) {
  const OptionCase cases[] = {
      {"x:a:w:lbdfn", {"/a", "log.txt", "/bd", "report"},
       {{'a', "log.txt"}, {'b', ""}, {'d', ""}, {-1, ""}}, 4},
      // "//" ends the options and is consumed; so is a lone "/".
      {"lb", {"/l", "//", "/b", "x"}, {{'l', ""}, {-1, ""}}, 3},
      {"lb", {"//b", "x"}, {{-1, ""}}, 2},
      {"lb", {"/", "/b"}, {{-1, ""}}, 2},
      // A word without the switch character ends them without being consumed.
      {"lb", {"file", "/b"}, {{-1, ""}}, 1},
      {"lb", {}, {{-1, ""}, {-1, ""}}, 1},
      // An unknown letter gives '?' and the scan goes on in the same word, then with the next one.
      {"lb", {"/lzb", "x"}, {{'l', ""}, {'?', ""}, {'b', ""}, {-1, ""}}, 2},
      {"lb", {"/z", "/b", "x"}, {{'?', ""}, {'b', ""}, {-1, ""}}, 3},
      {"l:b", {"/:"}, {{'?', ""}, {-1, ""}}, 2},
      // Arguments: joined, in the next word, last of a group, missing.
      {"a:w:b", {"/alog", "/w", "h", "x"}, {{'a', "log"}, {'w', "h"}, {-1, ""}}, 4},
      {"a:b", {"/ba", "x", "y"}, {{'b', ""}, {'a', "x"}, {-1, ""}}, 3},
      {"a:b", {"/ab", "x"}, {{'a', "b"}, {-1, ""}}, 2},
      {"a:b", {"/b", "/a"}, {{'b', ""}, {'?', ""}, {-1, ""}}, 3},
  };
  for (const OptionCase& c : cases) {
    fundo2::testing::reset();
    std::vector<std::string> storage{"prog"};
    for (const char* w : c.words) storage.push_back(w);
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string label = c.letters;
    for (const char* w : c.words) label += std::string(" ") + w;
    SCOPED_TRACE(label);
    ::testing::internal::CaptureStderr();
    for (const Step& s : c.steps) {
      EXPECT_EQ(fundo2::getopt(int(storage.size()), argv.data(), c.letters), s.result);
      const char* arg = fundo2::getopt_arg();
      if (s.result != -1) {
        EXPECT_STREQ(arg ? arg : "", s.argument);
      }
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fundo2::getopt_ind(), c.index);
  }
}

TEST_F(Text, GetoptReportsAnUnknownLetter) {
  char prog[] = "prog", word[] = "/q";
  char* argv[] = {prog, word, nullptr};
  errno = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fundo2::getopt(2, argv, "ab"), '?');
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(err, std::string("get command line option: ") + std::strerror(EINVAL) + "\n");
}

TEST_F(Text, Wildcards) {
  struct Case {
    int (*match)(const char*, const char*);
    const char* pattern;
    const char* text;
    bool zero;     // expected to match
    int exact;     // when not 0: the exact result expected
  };
  auto si = [](const char* p, const char* t) { return int(fundo2::striwcrd(p, t)); };
  const Case cases[] = {
      {fundo2::lstrwcrd, "a*c", "abc", true, 0},
      {fundo2::lstrwcrd, "a*c", "ac", false, 0},      // '*' takes one character at least
      {fundo2::lstrwcrd, "a*c", "abcbc", false, 0},   // no backtracking
      {fundo2::lstrwcrd, "a*", "abcdef", true, 0},    // a final '*' takes the rest
      {fundo2::lstrwcrd, "a*", "a", false, '*'},
      {fundo2::lstrwcrd, "a?c", "axc", true, 0},
      {fundo2::lstrwcrd, "abc", "abd", false, 'c' - 'd'},
      {fundo2::lstrwcrd, "abd", "abc", false, 'd' - 'c'},
      {fundo2::lstrwcrd, "ab", "abc", false, -'c'},
      {fundo2::lstrwcrd, "abc", "ab", false, 'c'},
      {fundo2::lstrwcrd, "", "", true, 0},
      {fundo2::lstrwcrd, "ABC", "abc", false, 'A' - 'a'},
      {fundo2::lstrwcrd, "*.dat", "x.dat", true, 0},
      {fundo2::lstriwcrd, "AB?", "abc", true, 0},
      {fundo2::lstriwcrd, "HeLLo", "hEllO", true, 0},
      {fundo2::lstriwcrd, "a*X", "abx", false, 0},    // the character after '*' keeps its case
      {fundo2::lstriwcrd, "a*x", "aBx", true, 0},
      {fundo2::lstriwcrd, "abc", "ABD", false, 'c' - 'd'},
      {si, "AB?", "abc", true, 0},
      {si, "a*X", "abx", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " over " + c.text);
    int r = c.match(c.pattern, c.text);
    if (c.zero)
      EXPECT_EQ(r, 0);
    else if (c.exact)
      EXPECT_EQ(r, c.exact);
    else
      EXPECT_NE(r, 0);
  }
}

TEST_F(Text, PatternType) {
  EXPECT_EQ(fundo2::lstrtype("a*b.c"), 1);
  EXPECT_EQ(fundo2::lstrtype("a.b*c"), 2);
  EXPECT_EQ(fundo2::lstrtype("abc"), 0);
  EXPECT_EQ(fundo2::lstrtype("a?b"), 1);
  EXPECT_EQ(fundo2::lstrtype("[x]*"), 2);
  EXPECT_EQ(fundo2::lstrtype("a\\*"), 2);
  EXPECT_EQ(fundo2::lstrtype(""), 0);
}

std::string errorText() {
  char buffer[80];
  return fundo2::strxerr(buffer);
}

const char* const kRegexErrors[] = {
    " no stregexp errors encountered ", " ] encountered before end of expression ",
    " ] encountered before [ ", " end of string before ] closure ",
    " nesting of classes not allowed "};

TEST_F(Text, RegularExpressions) {
  struct Case {
    const char* expression;
    const char* text;
    int result;  // 0, -2, or 9 for "no match" (-1 or 1)
    int error;
  };
  const Case cases[] = {
      {"[a-c]x", "bx", 0, 0},
      {"[^a-cx]", "b", 9, 0},
      {"[^a-cx]", "x", 9, 0},
      {"[^a-cx]", "q", 0, 0},
      {"[^^a]", "a", 0, 0},        // each '^' toggles
      {"[c-a]", "b", 0, 0},        // reversed range
      {"[]a]", "]", 0, 0},         // ']' directly after '[' is an element
      {"[\\]]", "]", 0, 0},
      {"[a-\\]", "_", 0, 0},       // the end of a range is literal, even a backslash
      {"[.]", "x", 9, 0},          // '.' is ordinary inside a class
      {"[ab[c]", "a", 0, 0},       // after a match the rest of the class is not looked at
      {"a\\.b", "a.b", 0, 0},
      {"a\\.b", "axb", 9, 0},
      {"a.b", "axb", 0, 0},
      {".", "z", 0, 0},
      {"\\\\.", "\\.", 0, 0},      // a '.' after a backslash is a literal '.'
      {"\\\\.", "\\x", 9, 0},
      {"abc", "abc", 0, 0},
      {"[a]", "", 9, 0},
      {"[^a]", "", 9, 0},          // a negated class does not match the end of the text
      {"ab]", "abc", -2, 2},
      {"a]", "x", 9, 0},           // errors count only where the scan reaches them
      {"[^]", "a", -2, 1},
      {"[a-]", "b", -2, 1},
      {"[abc", "x", -2, 3},
      {"ab\\", "ab", -2, 3},
      {"[a[b]", "x", -2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " over " + c.text);
    int r = fundo2::stregexp(c.expression, c.text);
    if (c.result == 9) {
      EXPECT_TRUE(r == -1 || r == 1) << r;
    } else {
      EXPECT_EQ(r, c.result);
    }
    EXPECT_EQ(errorText(), kRegexErrors[c.error]);
    EXPECT_EQ(fundo2::lstregexp(c.expression, c.text), r);
  }
}

TEST_F(Text, RegularExpressionSigns) {
  EXPECT_EQ(fundo2::stregexp("abc", "abd"), -1);
  EXPECT_EQ(fundo2::stregexp("abd", "abc"), 1);
  EXPECT_EQ(fundo2::stregexp("ab", "abc"), -1);  // the expression ends first
  EXPECT_EQ(fundo2::stregexp("abc", "ab"), 1);   // the text ends first
  EXPECT_EQ(fundo2::stregexp("a.", "a"), 1);
}

TEST_F(Text, ExpressionLength) {
  struct Case {
    const char* expression;
    int length;
    int error;
  };
  const Case cases[] = {
      {"[a-z]\\.x", 3, 0}, {"", 0, 0},      {"[]", 1, 0},      {"\\[x", 2, 0},
      {"[^\\]]..", 3, 0},  {"[abc", -2, 3}, {"[^]", -2, 1},    {"[]a]", -2, 2},
      {"a]", -2, 2},       {"ab\\", -2, 3}, {"[a[", -2, 4},    {"[x-]", -2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(fundo2::strxlen(c.expression), c.length);
    EXPECT_EQ(errorText(), kRegexErrors[c.error]);
    EXPECT_EQ(fundo2::lstrxlen(c.expression), c.length);
  }
}

TEST_F(Text, OnlyTheRecordingFormsSetTheErrorNumber) {
  EXPECT_EQ(fundo2::stregexp("[a[", "x"), -2);
  EXPECT_EQ(fundo2::lstregexp("a]", "a"), -2);
  EXPECT_EQ(fundo2::lstrxlen("[abc"), -2);
  EXPECT_EQ(errorText(), kRegexErrors[4]);
  EXPECT_EQ(fundo2::strxlen("abc"), 3);  // clears it
  EXPECT_EQ(errorText(), kRegexErrors[0]);
  EXPECT_FALSE(fundo2::is_loaded(&fundo2::strings, 16));  // strxerr released its table
}

TEST_F(Text, NumberSyntax) {
  struct Case {
    const char* text;
    int number;
  };
  const Case cases[] = {
      {"  -1.5e+10  ", 1}, {"5.", 0},    {".5", 1},    {"e5", 1},     {"12", 1},
      {"+7", 1},           {"1D2", 1},   {"1d-2", 1},  {"\t3\n", 1},  {"1.5E3", 1},
      {"", 0},             {"   ", 0},   {"+", 0},     {"-", 0},      {"1e", 0},
      {"1e+", 0},          {"1.5x", 0},  {"1 2", 0},   {"1.2.3", 0},  {"abc", 0},
      {"--1", 0},          {"1e5.5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(fundo2::lstrisnum(c.text), c.number) << "'" << c.text << "'";
}

TEST_F(Text, BlanksAndPadding) {
  EXPECT_EQ(fundo2::lstrblnk(""), 1);
  EXPECT_EQ(fundo2::lstrblnk("   "), 1);
  EXPECT_EQ(fundo2::lstrblnk(" a "), 0);

  char a[16] = "ab  ";
  EXPECT_STREQ(fundo2::lstrunc(a), "ab");
  char b[16] = "   ";
  EXPECT_STREQ(fundo2::lstrunc(b), "");
  char c[16] = "ab";
  EXPECT_STREQ(fundo2::lstrrpad(c, 5), "ab   ");
  char d[16] = "abcdef";
  EXPECT_STREQ(fundo2::lstrrpad(d, 3), "abcdef");

  char out[16];
  EXPECT_STREQ(fundo2::lstrcen(out, "ab", 7), "  ab   ");
  EXPECT_STREQ(fundo2::lstrcen(out, "abcdef", 4), "abcd");
  EXPECT_STREQ(fundo2::lstrrjust(out, "ab", 5), "   ab");
  EXPECT_STREQ(fundo2::lstrrjust(out, "abcdef", 3), "abc");
}

// The helpers over std::string, row by row: text, blanks, trim, trimRight.
TEST_F(Text, TrimCutsOnlyTheGivenBlanksAtTheEnds) {
  struct Row {
    std::string text, blanks, both, right;
  };
  const Row rows[] = {
      {"  a b  ", " ", "a b", "  a b"},
      {"", " ", "", ""},
      {"    ", " ", "", ""},
      {"x", " ", "x", "x"},
      {"\t a \t", " ", "\t a \t", "\t a \t"},  // a tab is no blank unless named
      {"\t a \r\n", " \t\r\n", "a", "\t a"},
      {std::string(" a\0 ", 4), " ", std::string("a\0", 2), std::string(" a\0", 3)},
      {"xxaxx", "x", "a", "xxa"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(fundo2::trim(r.text, r.blanks), r.both) << '"' << r.text << '"';
    EXPECT_EQ(fundo2::trimRight(r.text, r.blanks), r.right) << '"' << r.text << '"';
  }
  EXPECT_EQ(fundo2::trim("  a  "), "a");  // blanks by default
  EXPECT_EQ(fundo2::trimRight("  a  "), "  a");
}

// Only A-Z and a-z have a case: the bytes beside them ("@[`{") and Windows-1252 letters stay.
TEST_F(Text, CaseIsThatOfAsciiLettersOnly) {
  EXPECT_EQ(fundo2::lower("AZaz@[`{09 _Mixed"), "azaz@[`{09 _mixed");
  EXPECT_EQ(fundo2::lower("\xC0\xC9\xDE\x8A"), "\xC0\xC9\xDE\x8A");
  EXPECT_EQ(fundo2::lower(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(fundo2::upper("AZaz@[`{09 _Mixed"), "AZAZ@[`{09 _MIXED");
  EXPECT_EQ(fundo2::upper("\xE0\xE9\xFE\x9A\xFF"), "\xE0\xE9\xFE\x9A\xFF");
  for (int b = 0; b < 256; ++b) {  // byte by byte, the same fold as the texts
    const char c = char(b);
    EXPECT_EQ(fundo2::lower(c), fundo2::lower(std::string(1, c))[0]) << b;
    EXPECT_EQ(fundo2::upper(c), fundo2::upper(std::string(1, c))[0]) << b;
  }

  struct Row {
    const char *a, *b;
    bool same;
  };
  const Row rows[] = {
      {"Person", "PERSON", true}, {"", "", true},       {"ab", "abc", false},   {"abc", "ab", false},
      {"@", "`", false},          {"[", "{", false},     {"\xC0", "\xE0", false}, {"a1_", "A1_", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(fundo2::sameIgnoringCase(r.a, r.b), r.same) << r.a << " / " << r.b;
    EXPECT_EQ(fundo2::sameIgnoringCase(r.b, r.a), r.same) << r.b << " / " << r.a;
  }
  EXPECT_TRUE(fundo2::endsWithIgnoringCase("DATA.TXT", ".txt"));
  EXPECT_TRUE(fundo2::endsWithIgnoringCase("txt", "TXT"));
  EXPECT_TRUE(fundo2::endsWithIgnoringCase("a", ""));
  EXPECT_FALSE(fundo2::endsWithIgnoringCase("xt", "txt"));
  EXPECT_FALSE(fundo2::endsWithIgnoringCase("data.txts", ".txt"));
}

// The order ignoring case against an oracle: both texts lowered by A-Z and compared as unsigned
// bytes, over every pair of short texts of letters, their neighbours ("@[`{_") and Windows-1252
// letters; the bounded form against the same order of the texts up to their first NUL.
TEST_F(Text, CompareIgnoringCaseOrdersAsTheLoweredBytes) {
  const std::string alphabet = std::string("aAzZ@[`{_\xC4\xE4", 11) + std::string(1, '\0');
  std::vector<std::string> texts = {""};
  for (size_t length = 1; length <= 2; ++length) {
    const size_t before = texts.size();
    for (size_t k = 0; k < before; ++k)
      if (texts[k].size() == length - 1)
        for (char c : alphabet) texts.push_back(texts[k] + c);
  }
  auto sign = [](int v) { return v < 0 ? -1 : v > 0; };
  for (const std::string& a : texts)
    for (const std::string& b : texts) {
      const std::string x = fundo2::lower(a), y = fundo2::lower(b);
      const int expected = sign(std::basic_string_view<unsigned char>(reinterpret_cast<const unsigned char*>(x.data()), x.size())
                                    .compare({reinterpret_cast<const unsigned char*>(y.data()), y.size()}));
      ASSERT_EQ(fundo2::compareIgnoringCase(a, b), expected) << '"' << a << "\" / \"" << b << '"';
      EXPECT_EQ(fundo2::sameIgnoringCase(a, b), expected == 0);
      // In slots of 2 bytes, padded with NULs: the texts up to their first NUL.
      char p[2] = {}, q[2] = {};
      a.copy(p, 2);
      b.copy(q, 2);
      const std::string_view ap(p, strnlen(p, 2)), bq(q, strnlen(q, 2));
      ASSERT_EQ(fundo2::compareIgnoringCase(p, q, 2), fundo2::compareIgnoringCase(ap, bq)) << '"' << a << "\" / \"" << b << '"';
      EXPECT_EQ(fundo2::startsWithIgnoringCase(a, b), a.size() >= b.size() && fundo2::sameIgnoringCase(a.substr(0, b.size()), b));
    }
  EXPECT_EQ(fundo2::compareIgnoringCase("abc", "abd", 2), 0);  // no further than n
  EXPECT_TRUE(fundo2::startsWithIgnoringCase("_FIELD(3)", "_field("));
  EXPECT_FALSE(fundo2::startsWithIgnoringCase("\xC4" "BC", "\xE4"));
}

// The views that trim gives: the same bytes as trim and trimRight, inside the text itself.
TEST_F(Text, TrimmedViewsLieInsideTheirText) {
  const std::string text = "  a b  ";
  const std::string_view both = fundo2::trimmed(text), right = fundo2::trimmedRight(text);
  EXPECT_EQ(both, "a b");
  EXPECT_EQ(both.data(), text.data() + 2);
  EXPECT_EQ(right, "  a b");
  EXPECT_EQ(right.data(), text.data());
  EXPECT_TRUE(fundo2::trimmed("   ").empty());
  EXPECT_TRUE(fundo2::trimmedRight("").empty());
  EXPECT_EQ(fundo2::trimmed("\ta\t", "\t"), "a");
}

// Windows-1252 against the system's conversion (iconv) for the bytes it defines; the five it
// leaves undefined are the C1 controls of the same number. Every byte comes back through UTF-8 and
// UTF-16; a character the code page lacks, a pair of surrogates or a cut sequence is one "?".
TEST_F(Text, Windows1252IsTheSystemsCodePageAndEveryByteComesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  const std::string utf8 = fundo2::cp1252ToUtf8(all);
  EXPECT_EQ(fundo2::utf8ToCp1252(utf8), all);
  EXPECT_EQ(fundo2::utf16ToCp1252(fundo2::cp1252ToUtf16(all)), all);
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0; b < 256; ++b) {
    char in = char(b), out[4] = {};
    char *from = &in, *to = out;
    size_t inLeft = 1, outLeft = sizeof out;
    const bool defined = iconv(cd, &from, &inLeft, &to, &outLeft) != size_t(-1);
    const char16_t expected = defined ? char16_t(uint8_t(out[0]) | uint8_t(out[1]) << 8) : char16_t(b);
    EXPECT_EQ(fundo2::cp1252Char(uint8_t(b)), expected) << b;
    EXPECT_EQ(defined, b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) << b;
    EXPECT_EQ(uint8_t(fundo2::cp1252Byte(expected)), b) << b;
  }
  iconv_close(cd);
  EXPECT_EQ(fundo2::cp1252ToUtf8("\x80 \xE4"), "\u20AC \u00E4");
  EXPECT_EQ(fundo2::utf8ToCp1252("\u0100\u0080|\U0001F600|\xE2\x82|"), "??|?|?|");
  EXPECT_EQ(fundo2::utf8ToCp1252("\xBF" "a\xE2\x82"), "?a?");
  // A sequence broken off: the byte that breaks it is read afresh. Overlong forms and surrogates
  // are no characters.
  EXPECT_EQ(fundo2::utf8ToCp1252("\xC3(\xE2\x82\xC3\xA9"), "?(?\xE9");
  EXPECT_EQ(fundo2::utf8ToCp1252("\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80"), "?|?|?");
  EXPECT_EQ(fundo2::utf16ToCp1252(u"\U0001F600\xDC00\x20AC"), "??\x80");
}

TEST_F(Text, EscapedBytes) {
  EXPECT_EQ(fundo2::lstrhasbin("abc~", 4), 0);
  EXPECT_EQ(fundo2::lstrhasbin("a\tb", 3), 1);
  EXPECT_EQ(fundo2::lstrhasbin("\x7F", 1), 1);
  EXPECT_EQ(fundo2::lstrhasbin("ab\x80", 2), 0);  // only the given length counts

  EXPECT_EQ(fundo2::lstrhashex("a\\x41"), 1);
  EXPECT_EQ(fundo2::lstrhashex("\\xfF"), 1);
  EXPECT_EQ(fundo2::lstrhashex("\\x4"), 0);
  EXPECT_EQ(fundo2::lstrhashex("\\x4g"), 0);
  EXPECT_EQ(fundo2::lstrhashex("\\X41"), 0);

  const char bytes[] = {'a', 0, '\xFF', '\\', '\n', 'z'};
  char* hex = fundo2::lstrtohex(bytes, 6);
  EXPECT_STREQ(hex, "a\\x00\\xff\\\\x0az");
  int count = -1;
  char* back = fundo2::lstrtobin(hex, int(std::strlen(hex)), &count);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(std::string(back, 6), std::string(bytes, 6));
  EXPECT_EQ(back[6], 0);
  fundo2::lstrfree(hex);
  fundo2::lstrfree(back);

  // An escape needs its four characters inside the given length.
  back = fundo2::lstrtobin("\\x41\\x4", 7, &count);
  EXPECT_EQ(count, 4);
  EXPECT_STREQ(back, "A\\x4");
  fundo2::lstrfree(back);
  back = fundo2::lstrtobin("\\x41", 3, &count);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(back, "\\x4");
  fundo2::lstrfree(back);

  EXPECT_EQ(fundo2::lstrtohex("x", 0), nullptr);
  count = -1;
  EXPECT_EQ(fundo2::lstrtobin("x", 0, &count), nullptr);
  EXPECT_EQ(count, 0);
  fundo2::lstrfree(nullptr);
}

TEST_F(Text, MemoryRoutines) {
  char a[] = "hELLO wORLD  x1";
  EXPECT_STREQ(fundo2::memcap(a, int(std::strlen(a))), "Hello World  X1");
  char b[] = "MiXed 1";
  fundo2::memlwr(b, 3);
  EXPECT_STREQ(b, "mixed 1");
  fundo2::memupr(b, 7);
  EXPECT_STREQ(b, "MIXED 1");
  fundo2::memlwr(b, 7);
  fundo2::memupr(b, -1);  // a negative length changes nothing
  EXPECT_STREQ(b, "mixed 1");
  char c[] = "abcd";
  fundo2::memrev(c, 4);
  EXPECT_STREQ(c, "dcba");
  fundo2::memrev(c, 0);
  EXPECT_STREQ(c, "dcba");

  const char data[] = "hello world";
  EXPECT_EQ(fundo2::memmem(data, 11, "o w", 3), data + 4);
  EXPECT_EQ(fundo2::memmem(data, 11, "ld", 2), data + 9);
  EXPECT_EQ(fundo2::memmem(data, 11, "lx", 2), nullptr);
  EXPECT_EQ(fundo2::memmem(data, 2, "hel", 3), nullptr);
  EXPECT_EQ(fundo2::memmem(data, 11, "h", 0), nullptr);
  EXPECT_EQ(fundo2::memmem(nullptr, 11, "h", 1), nullptr);
}

}  // namespace
