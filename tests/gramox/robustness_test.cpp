// Random texts, made mostly of the languages' own tokens, never crash a reader and always end in a
// result that explains itself.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_double.h"
#include "gramox.h"
#include "harness.h"

namespace {

// Draws a piece count from 0 to maxPieces; about one step in pieces.size() appends a raw byte from
// 1 to 255, never 0, so c_str() passes the whole text.
std::string randomText(std::mt19937& rng, const std::vector<std::string>& pieces, int maxPieces) {
  std::uniform_int_distribution<int> count(0, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(1, 255);
  std::string s;
  for (int n = count(rng); n > 0; --n) {
    // A second, separate draw picks the piece, so piece 0 is still used.
    if (pick(rng) == 0)
      s += static_cast<char>(byte(rng));
    else
      s += pieces[pick(rng)];
  }
  return s;
}

TEST(GramoxRobustness, RandomTableExpressions) {
  const std::vector<std::string> pieces = {
      " ", "AGE", "SEX", "NAME[2]", "WEIGHT", "AGEGRP", "M", "\"", "\"#,##0\"", "(", ")", "/",
      ",", ";", "?", "*", "+", "#", "%", "@", "$", " by ", " then ", " mask ", " rate ", " per ",
      " labels", " zeros", " diagnostics", " no ", "[", "]", std::string(40, 'q'), "mean", "n(", "sum (",
      "INCOME", "HOURS[2]", "CITY"};
  engine_double::Dat dat = engine_double::standardDat(1);
  harness::ScriptedSink sink;
  // A fixed seed makes every run produce the same texts, so a failing text can be reproduced.
  std::mt19937 rng(12345);
  int good = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text = randomText(rng, pieces, 30);
    SCOPED_TRACE(text);
    // The open record is reused by each call, so one TABLEClose after the loop frees it.
    TableRecord* t = TABLEOpen(&dat, text.c_str());
    if (t) {
      ++good;
      ASSERT_NE(t->root, nullptr);
      ASSERT_LE(t->nodeCount, TABLE_MAX_NODES);
      ASSERT_LE(t->symbolCount, TABLE_MAX_SYMBOLS);
    } else {
      // A failed parse must still leave a non-empty message and an offset that lies within the
      // text.
      ASSERT_GT(std::strlen(TABLEError()), 0u);
      ASSERT_GE(TABLEErrorOffset(), 0);
      ASSERT_LE(TABLEErrorOffset(), static_cast<int32_t>(text.size()));
    }
  }
  TABLEClose(nullptr);
  EXPECT_GT(good, 0);
}

TEST(GramoxRobustness, RandomRecodeFiles) {
  const std::vector<std::string> pieces = {
      " ", "\n", "\r\n", "\t", "#recode", " #recode ", "A", "B", " on ", "AGE", "SEX", " to ",
      "\"", "\"label\"", "'", "'x y'", ",", ";", "=", "!=", "!", "<", ">", "<=", ">=", ":", "!:",
      "@", "18", std::string(300, 'w'), std::string(20, 'N')};
  engine_double::Dat dat = engine_double::standardDat(1);
  harness::TempDir dir;
  harness::ScriptedSink sink;
  std::mt19937 rng(54321);
  const std::string path = dir.file("random.def");
  for (int i = 0; i < 2000; ++i) {
    std::string text = randomText(rng, pieces, 25);
    // Even runs start with a complete head, so the random part is read as categories instead of
    // failing at once.
    if (i % 2 == 0) text = "#recode A on AGE " + text;
    SCOPED_TRACE(text);
    harness::writeFile(path, text);
    // Check-only runs on every third pass; with the even/odd head rule, all four combinations
    // occur across each six passes.
    int32_t result = TABLEPreprocessor(&dat, path.c_str(), i % 3 == 0);
    ASSERT_TRUE(result == 0 || result == 1);
    // The preprocessor counts lines and offsets from 1, even for an empty file.
    ASSERT_GE(TABLEPreprocessorErrorLine(), 1);
    ASSERT_GE(TABLEPreprocessorErrorOffset(), 1);
    // The end of the file may be read twice: once as the character after a "!".
    ASSERT_LE(TABLEPreprocessorErrorOffset(), static_cast<int32_t>(text.size()) + 2);
  }
  // addCalls is never cleared here, so every recode added in the loop is checked: name, label size
  // and newline-ended categories.
  for (const auto& call : engine_double::addCalls) {
    ASSERT_LE(call.name.size(), 15u);
    ASSERT_LT(call.label.size(), 256u);
    ASSERT_TRUE(call.categories.empty() || call.categories.back() == '\n');
  }
}

}  // namespace
