// Seeded random texts through the selection language: soups of its tokens and of stray characters,
// and valid expressions with characters dropped, doubled, swapped or replaced. None may crash,
// hang or end the process; whatever is accepted must count and walk consistently.
#include <random>
#include <string>
#include <vector>

#include "query_fixture.h"

namespace {

// Mixes the language's keywords, operators and quotes with the fixture's field names, NOSUCH (no
// such field), numbers on both sides of the 60-record count, and stray bytes, so soups reach both
// parser and evaluator paths.
const std::vector<std::string> kPieces = {
    "SEX", "AGE", "STATE", "NAME", "REGION", "NOTE", "W", "NOSUCH", "count", "every", "random",
    "all", "and", "or", "xor", "in", "not", "to", "=", "!=", "<", "<=", ">", ">=", ":", "!:", "!",
    "[", "]", "(", ")", "&&", "||", "|", "&", "'", "\"", "1", "2", "18", "0", "-1", "60", "61",
    "99999999999", "CA", "ny", "s*", "s.n", "[ab", "?", "^", ".", " ", "  ", "\n", "\t", "\x80",
    "\xff", ",", ";", "#", "@", "SACRAMENTO CITY HALL"};

// Seeds for mutate: a few edits to these still leave many texts the parser accepts.
const std::vector<std::string> kValid = {
    "SEX=1 and AGE>=18 or STATE=CA|NY",  "REGION[2]:2 to 4 xor NAME='SAN JOSE'",
    "count!:10 to 20 and every 3",       "(AGE<30 or AGE>60) and SEX!=2",
    "random 10 or NAME=s*|p* and all",   "STATE!=CA&NY or count=7"};

// Joins 0 to 30 random pieces, each followed by a blank one time in three; a length of 0 gives the
// empty text.
std::string soup(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 30), space(0, 2);
  std::string text;
  for (int n = length(rng); n > 0; --n) {
    text += kPieces[piece(rng)];
    if (space(rng) == 0) text += ' ';
  }
  return text;
}

// Makes 1 to 4 edits at random positions; the loop stops once erasing empties the text, since
// size() - 1 would underflow. A replacement byte is 1 to 255, never 0, so c_str() is not cut
// short.
std::string mutate(std::mt19937& rng) {
  std::string text = kValid[std::uniform_int_distribution<size_t>(0, kValid.size() - 1)(rng)];
  for (int n = std::uniform_int_distribution<int>(1, 4)(rng); n > 0 && !text.empty(); --n) {
    size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
      case 0: text.erase(at, 1); break;
      case 1: text.insert(at, 1, text[at]); break;
      case 2: if (at + 1 < text.size()) std::swap(text[at], text[at + 1]); break;
      default: text[at] = char(std::uniform_int_distribution<int>(1, 255)(rng)); break;
    }
  }
  return text;
}

TEST(SelectionFuzz, RandomTextsNeverEndTheProcess) {
  queryfix::OpenSurvey s;
  ASSERT_NE(s.dat, nullptr);
  harness::ScriptedSink sink;
  std::mt19937 rng(20261214);
  int accepted = 0;
  for (int k = 0; k < 4000; ++k) {
    // Odd k uses soups and even k mutations, so with k % 4 below QueryOpen and ViewSelOpen get
    // mutations while QueryMod and IthFC get soups.
    std::string text = k % 2 ? soup(rng) : mutate(rng);
    SCOPED_TRACE(text);
    NolkDat* dat = k % 5 == 0 ? s.pop : s.dat;
    int ok = 0;
    switch (k % 4) {
      case 0: ok = NOLKQueryOpen(dat, text.c_str(), 0); break;
      // Combine codes 7 to 10 include 7, which CombiningWithTheSlot shows is refused.
      case 1: ok = NOLKQueryMod(dat, text.c_str(), int(std::uniform_int_distribution<int>(7, 10)(rng))); break;
      case 2: ok = NOLKViewSelOpen(dat, text.c_str()); break;
      default: ok = NOLKQueryIthFC(dat, int(rng() % 8) - 1, int(rng() % 4), int(rng() % 8), text.c_str(), 0); break;
    }
    accepted += ok;
    int32_t count = NOLKQueryCount(dat);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, NOLKDatRecordCount(dat));
    // Case 2 opens only a view selection, and an empty query refuses to be walked.
    if (ok && k % 4 != 2 && count > 0) {
      int32_t walked = 0;
      for (int32_t r = NOLKQueryFirst(dat); r > 0; r = NOLKQueryNext(dat)) ++walked;
      ASSERT_EQ(walked, count);
    }
    // Closes the view selection now and then, so that no single view keeps restricting the later
    // queries.
    if (k % 50 == 0) NOLKViewSelClose(s.dat);
    sink.clear();
  }
  // The mutations keep enough valid texts that the evaluation itself is exercised too.
  EXPECT_GT(accepted, 100);
}

}  // namespace
