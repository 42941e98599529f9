// Every statement the table generation dialog composes, and the finished expressions it hands
// over, must parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_double.h"
#include "gramox.h"
#include "harness.h"

namespace {

// Rebuilds the table generation dialog's text in compose and finish and feeds every result to
// TABLEOpen over the engine double's standard dat, expecting a table back. The first test pins the
// composer to the dialog's own example strings, so the sweep in the second test exercises exactly
// what the dialog emits. That sweep crosses six field lists, the three main topics, every nesting
// the dialog allows, both spellings and three rate bases. The third test checks the options a
// finished multi-statement text sets on the table record.
enum class Main { Counts, Percent, Rates };

// Defaults give a count table, nothing nested, abbreviated words and a rate per 1000, so
// Choice{{"SEX"}} composes "#+SEX,#".
struct Choice {
  std::vector<std::string> fields;
  Main main = Main::Counts;
  bool nestCounts = false, nestPercent = false, nestRates = false;
  bool abbreviate = true;
  std::string per = "1000";
};

// The dialog's composer: its statement words, then one field statement per table field.
std::string compose(const Choice& c) {
  // Each word has a symbol and a spelled form; the spelled forms carry blanks on both sides, so
  // joining them gives doubled blanks such as " Total  then ".
  const std::string T = c.abbreviate ? "+" : " then ";
  const std::string B = c.abbreviate ? "*" : " by ";
  const std::string TOT = c.abbreviate ? "#" : " Total ";
  const std::string P = c.abbreviate ? "%" : " Percent ";
  // A base of 1000 is left unspoken, "@" or " Rate "; another base follows the word, e.g. 2000
  // gives "@2000" or " Rate per 2000 ".
  const std::string R = c.abbreviate ? "@" + (c.per == "1000" ? "" : c.per)
                                     : (c.per == "1000" ? " Rate " : " Rate per " + c.per);
  // N chains the nested statistics with "then": counts, percent and rates all nested give
  // "#+%+#@".
  std::string N;
  if (c.nestCounts) N += TOT;
  if (c.nestPercent) N = (N.empty() ? N : N + T) + P;
  if (c.nestRates) N = (N.empty() ? N : N + T) + TOT + R;
  // Rates are a total followed by the rate, so the abbreviated main statistic is "#@".
  const std::string M = c.main == Main::Counts ? TOT : c.main == Main::Percent ? P : TOT + R;
  // Without nesting, percent and rate tables repeat their statistic after the last field, as in
  // "%+AGE%".
  const std::string after = c.main == Main::Percent ? P : c.main == Main::Rates ? R : "";

  std::string s;
  // Every field but the last becomes total-then-field, comma-separated: REGION, SEX, AGE starts
  // "#+REGION,#+SEX".
  for (std::size_t i = 0; i + 1 < c.fields.size(); ++i)
    s = s.empty() ? TOT + T + c.fields[i] : s + "," + TOT + T + c.fields[i];
  const std::string& last = c.fields.back();
  // With nesting the last field is crossed with the main and nested statistics: SEX, AGE with
  // percent nested gives ",#+%+AGE*(#+%)".
  if (!s.empty())
    s += N.empty() ? "," + M + T + last + after
                   : "," + M + T + N + T + last + B + "(" + M + T + N + ")";
  else
    s = N.empty() ? M + T + last + after : TOT + T + last;
  // A single field gets a trailing statement that carries the main topic and any nesting, e.g. AGE
  // with percent nested becomes "#+AGE" then ",#+%".
  if (c.fields.size() == 1) s += N.empty() ? "," + M : "," + M + T + N;
  return s;
}

// Begin: statements joined, line breaks turned into blanks, the output options, "?;" for Exprs.
std::string finish(const std::vector<std::string>& statements, bool labels, bool zeros,
                   bool exprs) {
  std::string text;
  // Statements are joined by ";\r\n", so each later statement starts on a new line before the
  // breaks are blanked.
  for (std::size_t i = 0; i < statements.size(); ++i) text += (i ? ";\r\n" : "") + statements[i];
  // Each pass replaces every \r, then every \n, with a blank and also puts a blank in front of the
  // text, so a single statement gains two leading blanks: "#+AGE,#" becomes "  #+AGE,#".
  for (char cut : {'\r', '\n'}) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
      std::size_t end = text.find(cut, start);
      out += ' ';
      out += text.substr(start, end - start);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    text = out;
  }
  // Exprs always brings zeros with it.
  if (exprs) zeros = true;
  std::string suffix = labels && zeros ? "/labels, zeros" : labels ? "/labels" : zeros ? "/zeros" : "";
  if (!suffix.empty()) {
    // The suffix goes after each semicolon-separated piece; empty pieces are dropped, so "  A;  B"
    // with labels becomes "  A/labels;  B/labels".
    if (text.find(';') != std::string::npos) {
      std::string out;
      std::size_t start = 0;
      while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out += (out.empty() ? "" : ";") + text.substr(start, end - start) + suffix;
        start = end + 1;
      }
      text = out;
    } else {
      text += suffix;
    }
  }
  return exprs ? "?;" + text : text;
}

class DialogStatementsTest : public ::testing::Test {
 protected:
  // Closes the last table opened; the first test nulls table after each close so this does not
  // close one twice.
  void TearDown() override { TABLEClose(table); }
  void expectParses(const std::string& text) {
    table = TABLEOpen(&dat, text.c_str());
    // Reports the parser's message and error offset alongside the failing text.
    EXPECT_NE(table, nullptr) << '"' << text << "\": " << TABLEError() << " at "
                              << TABLEErrorOffset();
  }
  engine_double::Dat dat = engine_double::standardDat(1);
  harness::ScriptedSink sink;
  TableRecord* table = nullptr;
};

// The dialog's own examples, literally: each parses, and the test's composer makes exactly them,
// so the generated statements of the next test are the dialog's.
TEST_F(DialogStatementsTest, TheDialogsExamplesParseAndTheComposerMakesThem) {
  // The first ten are short forms, the rest spelled and finished forms, each copied as the dialog
  // shows it.
  for (const char* example : {"#+AGE,#", "#+SEX,#+AGE", "#+REGION,#+SEX,#+AGE", "#+SEX,%+AGE%", "%+AGE%,%",
                              "#+SEX,#@+AGE@", "#+SEX,#+%+AGE*(#+%)", "#+AGE,#+%",
                              "#+SEX,#+%+#@+AGE*(#+%+#@)", " Total  then SEX, Total  then AGE",
                              " Total  then AGE, Total ",
                              " Total  then SEX, Total  Rate per 2000 then AGE Rate per 2000",
                              "?;  #+SEX,#+AGE/labels, zeros;  #+AGE,#/labels, zeros",
                              "   Total  then AGE, Total /zeros"}) {
    SCOPED_TRACE(example);
    expectParses(example);
    TABLEClose(table);
    table = nullptr;
  }
  // No prompt may have been raised through the sink while parsing.
  EXPECT_TRUE(sink.prompts.empty());

  auto make = [](std::vector<std::string> f, Main m, bool nc, bool np, bool nr) {
    Choice c;
    c.fields = std::move(f);
    c.main = m;
    c.nestCounts = nc;
    c.nestPercent = np;
    c.nestRates = nr;
    return compose(c);
  };
  EXPECT_EQ(make({"AGE"}, Main::Counts, false, false, false), "#+AGE,#");
  EXPECT_EQ(make({"SEX", "AGE"}, Main::Counts, false, false, false), "#+SEX,#+AGE");
  EXPECT_EQ(make({"REGION", "SEX", "AGE"}, Main::Counts, false, false, false),
            "#+REGION,#+SEX,#+AGE");
  EXPECT_EQ(make({"SEX", "AGE"}, Main::Percent, false, false, false), "#+SEX,%+AGE%");
  EXPECT_EQ(make({"AGE"}, Main::Percent, false, false, false), "%+AGE%,%");
  EXPECT_EQ(make({"SEX", "AGE"}, Main::Rates, false, false, false), "#+SEX,#@+AGE@");
  EXPECT_EQ(make({"SEX", "AGE"}, Main::Counts, false, true, false), "#+SEX,#+%+AGE*(#+%)");
  EXPECT_EQ(make({"AGE"}, Main::Counts, false, true, false), "#+AGE,#+%");
  EXPECT_EQ(make({"SEX", "AGE"}, Main::Counts, false, true, true), "#+SEX,#+%+#@+AGE*(#+%+#@)");
  Choice full;
  full.abbreviate = false;
  full.fields = {"SEX", "AGE"};
  EXPECT_EQ(compose(full), " Total  then SEX, Total  then AGE");
  full.fields = {"AGE"};
  EXPECT_EQ(compose(full), " Total  then AGE, Total ");
  full.fields = {"SEX", "AGE"};
  full.main = Main::Rates;
  full.per = "2000";
  EXPECT_EQ(compose(full), " Total  then SEX, Total  Rate per 2000 then AGE Rate per 2000");
  EXPECT_EQ(finish({"#+SEX,#+AGE", "#+AGE,#"}, true, true, true),
            "?;  #+SEX,#+AGE/labels, zeros;  #+AGE,#/labels, zeros");
  EXPECT_EQ(finish({" Total  then AGE, Total "}, false, true, false),
            "   Total  then AGE, Total /zeros");
}

TEST_F(DialogStatementsTest, EveryComposedStatementParses) {
  // Covers a recode (AGEGRP), a field repeated in one list and a subscripted repeating field.
  const std::vector<std::vector<std::string>> fieldLists = {
      {"AGE"}, {"SEX", "AGE"}, {"REGION", "SEX", "AGE"}, {"AGEGRP", "SEX"}, {"AGE", "AGE"},
      {"NAME[2]"}};
  int parsed = 0;
  for (const auto& fields : fieldLists)
    for (Main main : {Main::Counts, Main::Percent, Main::Rates})
      for (int nest = 0; nest < 8; ++nest) {
        Choice c;
        c.fields = fields;
        c.main = main;
        c.nestCounts = nest & 1;
        c.nestPercent = nest & 2;
        c.nestRates = nest & 4;
        // The dialog disables the box of the main topic itself.
        if ((main == Main::Counts && c.nestCounts) || (main == Main::Percent && c.nestPercent) ||
            (main == Main::Rates && c.nestRates))
          continue;
        for (bool abbreviate : {true, false})
          for (const char* per : {"1000", "2000", " 100 "}) {
            c.abbreviate = abbreviate;
            c.per = per;
            // The dialog trims the rate base.
            c.per.erase(0, c.per.find_first_not_of(' '));
            c.per.erase(c.per.find_last_not_of(' ') + 1);
            std::string s = compose(c);
            SCOPED_TRACE(s);
            expectParses(s);
            expectParses(finish({s}, true, false, false));
            // Two statements with Exprs: a "?;" prefix and zeros forced on each piece.
            expectParses(finish({s, compose(Choice{{"SEX"}})}, false, false, true));
            ++parsed;
          }
      }
  EXPECT_GT(parsed, 300);
  EXPECT_TRUE(sink.prompts.empty());
}

TEST_F(DialogStatementsTest, FinishedExpressionsCarryTheirOptions) {
  // Two statements with labels, zeros and Exprs, as the dialog hands them over.
  expectParses(finish({"#+SEX,#+AGE", "#+AGE,#"}, true, true, true));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->showPosition, 1);
  EXPECT_EQ(table->labels, 1);
  EXPECT_EQ(table->zeros, 1);
  ASSERT_NE(table->root, nullptr);
  // Two statements joined by a semicolon give a semicolon node at the root.
  EXPECT_EQ(table->root->symbol->type, TABLE_SEMICOLON);
}

}  // namespace
