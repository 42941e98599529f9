// Recode statements: what reaches the engine, results, counters and error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_double.h"
#include "gramox.h"
#include "gramox_testing.h"
#include "harness.h"

namespace {

using engine_double::AddCall;

class PreprocessorTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_double::addCalls.clear(); }
  void TearDown() override { gramox::testing::setTablesAvailable(true); }

  int32_t run(const std::string& text, int32_t checkOnly = 0) {
    std::string path = dir.file("table.def");
    harness::writeFile(path, text);
    return TABLEPreprocessor(&dat, path.c_str(), checkOnly);
  }

  engine_double::Dat dat = engine_double::standardDat();
  harness::TempDir dir;
  harness::ScriptedSink sink;
};

struct Case {
  const char* text;
  std::vector<AddCall> added;
};

TEST_F(PreprocessorTest, StatementsBecomeRecodes) {
  const std::string label256 = "#recode H \"" + std::string(256, 'x') + "\" on AGE <18;";
  const Case cases[] = {
      {"", {}},
      {";AGE by SEX\n", {}},
      {"#recode A on AGE <18 \"minor\", =18 to 64;", {{"A", "", "AGE", "<18\tminor\n=18 to 64\n"}}},
      {"#recode A \"Age groups\" on AGE <18;\n#recode B on SEX =1 \"male\";\nAGE by SEX\n",
       {{"A", "Age groups", "AGE", "<18\n"}, {"B", "", "SEX", "=1\tmale\n"}}},
      // No categories; a leading comma is an empty first entry.
      {"#recode A on AGE;", {{"A", "", "AGE", ""}}},
      {"#recode A on AGE , <18;", {{"A", "", "AGE", "<18\n"}}},
      // Every operator, and codes as written.
      {"#recode OPS on AGE = 1, != 2, < 3, > 4, <= 5, >= 6, : 7, !: 8;",
       {{"OPS", "", "AGE", "=1\n!=2\n<3\n>4\n<=5\n>=6\n:7\n!:8\n"}}},
      {"#recode C on REGION ='New York' \"N Y\", =1to5, =a'b c'd;",
       {{"C", "", "REGION", "='New York'\tN Y\n=1to5\n=a'b c'd\n"}}},
      // A raw record expression after "@" runs to the next comma or label, its blanks kept.
      {"#recode D on AGE @ AGE>=18 and SEX=1 , @,x \"odd\";",
       {{"D", "", "AGE", "@AGE>=18 and SEX=1 \n@,x \todd\n"}}},
      {"#recode E on AGE @ AGE>=18\r\n\tand SEX=1;", {{"E", "", "AGE", "@AGE>=18and SEX=1\n"}}},
      // Line breaks and tabs inside a label are dropped.
      {"#recode F on AGE <18 \"mi\r\nn\tor\";", {{"F", "", "AGE", "<18\tminor\n"}}},
      // Keywords in any case.
      {"#RECODE G On AGE >=18 TO 64;", {{"G", "", "AGE", ">=18 to 64\n"}}},
      // A label of 256 characters parses but is not kept.
      {label256.c_str(), {{"H", "", "AGE", "<18\n"}}},
      // A name of exactly 15 characters is taken.
      {"#recode FIFTEENCHARSNAM on AGE <18;", {{"FIFTEENCHARSNAM", "", "AGE", "<18\n"}}},
      // A subscripted field word reaches the engine whole.
      {"#recode I on NAME[1234567890123] =1;", {{"I", "", "NAME[1234567890123]", "=1\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    engine_double::addCalls.clear();
    EXPECT_EQ(run(c.text), 1) << TABLEPreprocessorErrorString();
    ASSERT_EQ(engine_double::addCalls.size(), c.added.size());
    for (std::size_t i = 0; i < c.added.size(); ++i) {
      EXPECT_EQ(engine_double::addCalls[i].name, c.added[i].name);
      EXPECT_EQ(engine_double::addCalls[i].label, c.added[i].label);
      EXPECT_EQ(engine_double::addCalls[i].field, c.added[i].field);
      EXPECT_EQ(engine_double::addCalls[i].categories, c.added[i].categories);
    }
  }
  EXPECT_TRUE(sink.prompts.empty());
}

struct Stop {
  const char* text;
  int32_t result;
  const char* error;  // after a success: what the failing run before left
  int32_t line, column, offset;
};

TEST_F(PreprocessorTest, WhereReadingStops) {
  const std::string label257(257, 'x');
  const std::string longLabel = "#recode H \"" + label257 + "\" on AGE <18;";
  const Stop cases[] = {
      {"#recode\nA", 0, "Syntax error", 2, 2, 10},
      {"", 1, "Syntax error", 1, 1, 1},
      {"AGE by SEX\n", 0, "Syntax error", 1, 4, 4},
      // The look-ahead token and the character after it have been read.
      {"#recode A on AGE <18;\nAGE by SEX\n", 1, "Syntax error", 2, 4, 26},
      {";\n\nTotal then AGE", 1, "Syntax error", 3, 6, 9},
      {"#recode A on AGE <18,, >20;", 0, "Syntax error", 1, 23, 23},
      {"#recode A on AGE <18", 0, "Syntax error", 1, 21, 21},
      {"#recode A on AGE <18 \"minor", 0, "Syntax error", 1, 28, 28},
      {"#recode A on AGE !x18;", 0, "Syntax error", 1, 20, 20},
      {"#recode A on AGE @ AGE>18", 0, "Syntax error", 1, 26, 26},
      {longLabel.c_str(), 0, "Syntax error", 1, 268, 268},
      // A field's name cannot name a recode.
      {"#recode AGE on SEX =1;", 0, "Syntax error", 1, 12, 12},
      // Any token but "#recode" after a complete statement ends the head.
      {"#recode A on AGE <18; ;", 1, "Syntax error", 1, 24, 24},
  };
  for (const Stop& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(c.text), c.result);
    EXPECT_STREQ(TABLEPreprocessorErrorString(), c.error);
    EXPECT_EQ(TABLEPreprocessorErrorLine(), c.line);
    EXPECT_EQ(TABLEPreprocessorErrorCol(), c.column);
    EXPECT_EQ(TABLEPreprocessorErrorOffset(), c.offset);
  }
}

TEST_F(PreprocessorTest, CheckOnlyGivesTheSameAnswersAndAddsNothing) {
  for (const char* text : {"#recode A on AGE <18 \"minor\", =18 to 64;\nAGE by SEX",
                           "#recode A on AGE <18,, >20;"}) {
    SCOPED_TRACE(text);
    engine_double::addCalls.clear();
    int32_t result = run(text);
    int32_t line = TABLEPreprocessorErrorLine(), column = TABLEPreprocessorErrorCol(),
            offset = TABLEPreprocessorErrorOffset();
    std::size_t added = engine_double::addCalls.size();
    engine_double::addCalls.clear();
    EXPECT_EQ(run(text, 1), result);
    EXPECT_EQ(TABLEPreprocessorErrorLine(), line);
    EXPECT_EQ(TABLEPreprocessorErrorCol(), column);
    EXPECT_EQ(TABLEPreprocessorErrorOffset(), offset);
    EXPECT_TRUE(engine_double::addCalls.empty());
    EXPECT_EQ(added, result ? 1u : 0u);
  }
}

TEST_F(PreprocessorTest, ARecodeTheEngineRefusesFailsTheRunNamingIt) {
  engine_double::addResult = 0;
  EXPECT_EQ(run("#recode A on AGE <18;\n#recode B on SEX =1;"), 0);
  engine_double::addResult = 1;
  EXPECT_STREQ(TABLEPreprocessorErrorString(), "Recode A: the engine refused a category.");
  // Reading stopped where the refused statement ended: B never reached the engine.
  ASSERT_EQ(engine_double::addCalls.size(), 1u);
  EXPECT_EQ(engine_double::addCalls[0].name, "A");
  EXPECT_EQ(TABLEPreprocessorErrorLine(), 2);
  EXPECT_LE(TABLEPreprocessorErrorOffset(), 24);
  // Checking alone asks nothing of the engine, so the same file passes.
  engine_double::addResult = 0;
  EXPECT_EQ(run("#recode A on AGE <18;\n#recode B on SEX =1;", 1), 1);
  engine_double::addResult = 1;
}

TEST_F(PreprocessorTest, LongRecodeNameIsRefusedNotReused) {
  ASSERT_EQ(run("#recode OLD on AGE <18;"), 1);
  engine_double::addCalls.clear();

  // Sixteen characters: the statement must not be added under the name before it.
  EXPECT_EQ(run("#recode KEEP on SEX =1;\n#recode SIXTEENCHARSNAME on AGE >18;"), 0);
  EXPECT_STREQ(TABLEPreprocessorErrorString(), "recode name too long");
  EXPECT_EQ(TABLEPreprocessorErrorLine(), 2);
  ASSERT_EQ(engine_double::addCalls.size(), 1u);
  EXPECT_EQ(engine_double::addCalls[0].name, "KEEP");

  engine_double::addCalls.clear();
  EXPECT_EQ(run("#recode SIXTEENCHARSNAME on AGE >18;", 1), 0);
  EXPECT_STREQ(TABLEPreprocessorErrorString(), "recode name too long");
  EXPECT_TRUE(engine_double::addCalls.empty());
}

TEST_F(PreprocessorTest, ErrorTextSurvivesLaterSuccess) {
  EXPECT_EQ(run("#recode"), 0);
  EXPECT_STREQ(TABLEPreprocessorErrorString(), "Syntax error");
  EXPECT_EQ(run("#recode A on AGE <18;"), 1);
  EXPECT_STREQ(TABLEPreprocessorErrorString(), "Syntax error");
}

TEST_F(PreprocessorTest, FileThatCannotBeReadFailsWithoutEndingTheProcess) {
  std::string missing = dir.file("missing.def");
  EXPECT_EQ(TABLEPreprocessor(&dat, missing.c_str(), 0), 0);
  ASSERT_EQ(sink.prompts.size(), 1u);
  EXPECT_EQ(sink.prompts[0].text, "unable to open " + missing);
  EXPECT_EQ(std::string(TABLEPreprocessorErrorString()).rfind("unable to open ", 0), 0u);

  EXPECT_EQ(TABLEPreprocessor(&dat, dir.str().c_str(), 0), 0);  // a directory
  EXPECT_EQ(TABLEPreprocessor(&dat, nullptr, 0), 0);
  EXPECT_TRUE(engine_double::addCalls.empty());

  // Still usable afterwards.
  EXPECT_EQ(run("#recode A on AGE <18;"), 1);
  EXPECT_EQ(engine_double::addCalls.size(), 1u);
}

TEST_F(PreprocessorTest, FileNameMatchesIgnoringCase) {
  harness::writeFile(dir.file("RECODES.DEF"), "#recode A on AGE <18;");
  EXPECT_EQ(TABLEPreprocessor(&dat, dir.file("recodes.def").c_str(), 0), 1);
  EXPECT_EQ(engine_double::addCalls.size(), 1u);
}

TEST_F(PreprocessorTest, MissingTablesFailAndLeaveTheErrorText) {
  ASSERT_EQ(run("#recode"), 0);
  gramox::testing::setTablesAvailable(false);
  EXPECT_EQ(run("#recode A on AGE <18;"), 0);
  EXPECT_STREQ(TABLEPreprocessorErrorString(), "Syntax error");
  EXPECT_TRUE(engine_double::addCalls.empty());
}

}  // namespace
