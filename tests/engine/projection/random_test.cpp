// Seeded random programs, token soup and mutations of working programs, compiled and run on every
// record: each either fails to compile with an error text or runs to an end (a warning at most),
// never into a crash, a hang or the end of the process.
#include <random>

#include "fixture.h"

namespace {

using fixture::PersonDat;

// Words that soup and mutations draw from: the language's keywords, the person dat's field names,
// argument references, numbers (one of them too large for a double), texts (one an unclosed
// quote), operators and stray characters.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = {
      "_abs", "_and", "_atan", "_binary", "_break", "_code", "_continue", "_cos", "_delimiter",
      "_do", "_else", "_entry", "_exit", "_exp", "_field", "_fieldcount", "_for", "_func", "_if",
      "_in", "_label", "_len", "_log", "_log10", "_name", "_not", "_on", "_or", "_out", "_proc",
      "_recordend", "_recordnum", "_repeat", "_return", "_sin", "_sqrt", "_str", "_then", "_to",
      "_while", "_xor", "_deg", "_e", "_gamma", "_phi", "_pi", "HH", "PNUM", "NAME", "RATE",
      "SEX", "R", "a", "b", "f", "p", "$1", "$2", "$0", "$", "0", "1", "2", "-1", "2.5", "1e3",
      "1e+400", ".5", "'x'", "\"ab\"", "'dlbfis'", "'", "(", ")", "[", "]", "{", "}", ",", ";",
      ".", "=", "==", "!=", "<", "<=", ">", ">=", "+", "-", "*", "/", "^", "++", "--", "||",
      "|.", "|?", "|*", "|=", "|~", "|-", "|", "!", ":", "<<", "<@", "//", "\r", "\\"};
  return words;
}

// Seeds for mutations; the end of the test checks that each of them compiles unchanged.
const std::vector<std::string>& programs() {
  static const std::vector<std::string> p = {
      "_delimiter = ','; _out HH, NAME, R[2], SEX._code._label;",
      "_func f() _return $1 * $2 + 1; _proc p() _out f($1, 2); p(3); _out f(PNUM, RATE);",
      "_on _entry n = 0; n++; _if (n > 2) _out 'big'; _else _out n;",
      "_for (i = 0; i < 4; i++) { _if (i == 2) _continue; _out _field(i); }",
      "i = 0; _while (i < 3) { _binary 'bl', i, i * 2; i = i + 1; }",
      "_do { _out _str(NAME, 1, 2); a = a || 'x'; } _while (_len(a) < 4)",
      "_recordend = '\\r\\n'; << _field(2)._name, _field(5)._repeat, RATE ^ 2, -2 ^ 0.5;",
      "s = NAME |- ' '; _out s |* 'a*', s |. '[A-Z]..', _log(RATE), _sqrt(-RATE);",
      "_on _exit _out 'end'; _func g() { _if ($1 < 1) _return 0; _return 1; } _out g(HH);",
  };
  return p;
}

std::string soup(std::mt19937& random) {
  const auto& words = vocabulary();
  std::string text;
  // One to forty words, so even the shortest soup is not empty.
  const int n = 1 + int(random() % 40);
  for (int k = 0; k < n; ++k) {
    text += words[random() % words.size()];
    // A blank follows a word two times in three; otherwise the next word is glued on, so "_out"
    // and "1" can become "_out1".
    text += random() % 3 ? " " : "";
  }
  return text;
}

// One to three edits of a seed: insert a word between blanks, erase zero to three characters, or
// overwrite one character with printable ASCII (32 to 126).
std::string mutation(std::mt19937& random) {
  std::string text = programs()[random() % programs().size()];
  const auto& words = vocabulary();
  for (int k = 0, n = 1 + int(random() % 3); k < n; ++k) {
    // The position may equal the length, so an insert can append; an erase there removes nothing,
    // and an overwrite is clamped to the last character.
    const size_t at = random() % (text.size() + 1);
    switch (random() % 3) {
      case 0: text.insert(at, " " + words[random() % words.size()] + " "); break;
      case 1: text.erase(at, random() % 4); break;
      default: text[std::min(at, text.size() - 1)] = char(32 + random() % 95); break;
    }
  }
  return text;
}

class Random : public PersonDat {};

TEST_F(Random, ProgramsCompileOrFailCleanlyAndRunToAnEnd) {
  std::mt19937 random(2024);
  int compiled = 0;
  // Trials alternate between soup and mutations, and the step limit is set and restored on each
  // trial, so any endless loop stops within 20000 steps.
  for (int trial = 0; trial < 3000; ++trial) {
    fixture::StepLimit limit(20000);
    const std::string text = trial % 2 ? soup(random) : mutation(random);
    SCOPED_TRACE(text);
    // A failed compile must leave an error text and an offset from 0 to the text's length.
    if (NOLKViewPrjOpen(dat, text.c_str()) != 1) {
      EXPECT_NE(NOLKDatError(dat)[0], 0);
      EXPECT_GE(NOLKDatErrorOffset(dat), 0);
      EXPECT_LE(NOLKDatErrorOffset(dat), int32_t(text.size()));
      continue;
    }
    ++compiled;
    for (int32_t n = 1; n <= 5; ++n) {
      int16_t length = -1, pieces = 0;
      const char* out = NOLKViewPrj(dat, n, &length, 1, &pieces);
      ASSERT_NE(out, nullptr);
      EXPECT_GE(length, 0);
    }
    int16_t length = 0;
    // Procedure p and the exit block run only to prove nothing crashes; their results go
    // unchecked.
    NOLKViewPrjProc(dat, "p", "1 2", 1, &length);
    NOLKViewPrjExit(dat, 1, &length);
  }
  // With too few compiled programs the runs would go untested.
  EXPECT_GT(compiled, 150);
  for (const std::string& text : programs()) {  // the seeds themselves are working programs
    SCOPED_TRACE(text);
    EXPECT_EQ(NOLKViewPrjOpen(dat, text.c_str()), 1) << NOLKDatError(dat);
  }
}

}  // namespace
