// The selection language as a user meets it: which texts are accepted, and for each refusal the
// message (by string id, or the parser's own text), how it is shown (with the text read so far, or
// alone) and where reading stopped. Nothing ends the process.
#include <string>
#include <vector>

#include "query_fixture.h"

namespace {

using queryfix::OpenSurvey;

constexpr int kNoMessage = 0, kLiteral = -1, kAlone = -1;

struct Case {
  std::string text;
  bool accepted;
  int id;               // kNoMessage, kLiteral (a text of the parser's own) or the string id
  std::string message;  // the message as shown
  int offset;           // characters read when it stopped; kAlone: the message is shown alone
};

std::string chain(int conditions) {
  std::string s = "SEX=1";
  for (int k = 1; k < conditions; ++k) s += k % 3 == 0 ? " or AGE>5" : k % 3 == 1 ? " and SEX=2" : " xor STATE=CA";
  return s;
}

std::string nested(int depth) { return std::string(size_t(depth), '(') + "SEX=1" + std::string(size_t(depth), ')'); }

std::vector<Case> cases() {
  const std::string syntax = "Syntax error", overflow = "Parser stack overflow";
  std::vector<Case> c = {
      // Accepted forms: blanks and parentheses between tokens, lists, ranges, quotes, positions.
      {"SEX=1", true, kNoMessage, "", 0},
      {"SEX = 1", true, kNoMessage, "", 0},
      {"SEX=1 and(AGE>=18)", true, kNoMessage, "", 0},
      {"SEX=1 and AGE>=18 or REGION=3", true, kNoMessage, "", 0},
      {"STATE=CA|NY", true, kNoMessage, "", 0},
      {"STATE=or|IN", true, kNoMessage, "", 0},  // codes never read as keywords
      {"REGION[2]:3 to 5", true, kNoMessage, "", 0},
      {"AGE!:10 to 20 xor SEX!=2", true, kNoMessage, "", 0},
      {"NAME='SAN JOSE'|\"new york\"", true, kNoMessage, "", 0},
      {"NAME='SACRAMENTO CITY HALL'", true, kNoMessage, "", 0},  // 20 characters: a wildcard
      {"NAME=SAN* or NAME=s.n", true, kNoMessage, "", 0},
      {"count<=10 and count:5 to 20", true, kNoMessage, "", 0},
      {"count!:10 to 20", true, kNoMessage, "", 0},
      {"every 3 or random 5", true, kNoMessage, "", 0},
      {"SEX=1 or all", true, kNoMessage, "", 0},
      {"SEX=1 or W>=2.5", true, kNoMessage, "", 0},  // a number field without the index: its numbers
      {"((SEX=1))", true, kNoMessage, "", 0},
      {chain(74), true, kNoMessage, "", 0},
      {nested(146), true, kNoMessage, "", 0},
      // Syntax errors: the parser's own text, shown with what was read.
      {"", false, kLiteral, syntax, 0},
      {"   ", false, kLiteral, syntax, 3},
      {"SEX in 1 to 5", false, kLiteral, syntax, 5},
      {"SEX not in 1 to 5", false, kLiteral, syntax, 5},
      {"all and SEX=1", false, kLiteral, syntax, 7},
      {"(all) and SEX=1", false, kLiteral, syntax, 9},
      {"NAME=1and AGE=2", false, kLiteral, syntax, 13},
      {"SEX=1 or", false, kLiteral, syntax, 8},
      {"(SEX=1", false, kLiteral, syntax, 6},
      {"SEX=1)", false, kLiteral, syntax, 6},
      {"SEX=", false, kLiteral, syntax, 4},
      {"SEX && AGE=1", false, kLiteral, syntax, 6},
      {"NOSUCH=1", false, kLiteral, syntax, 6},
      {"x in 1 to 5", false, kLiteral, syntax, 1},
      {chain(75), false, kLiteral, overflow, -2},
      {nested(147), false, kLiteral, overflow, -2},
      // Checks made while reading.
      {"NOTE=1", false, 13072, "NOTE is not key", 5},
      {"SEX=1 or NOTE>=2", false, 13072, "NOTE is not key", 15},
      {"REGION[0]=1", false, 13248, "subscript(0) must be between 1 and 3", kAlone},
      {"REGION[4]=1", false, 13248, "subscript(4) must be between 1 and 3", kAlone},
      {"AGE[1]=1", false, 13232,
       "subscript invalid...field does not have distinct repeating as an attribute", kAlone},
      {"count=0", false, 13152, "count(0) must be > 0", 7},
      {"count>61", false, 13168, "count(61) must not exceed .DAT count = 60", 8},
      {"count=1x", false, 13136, "non-numeric characters in expression.", 8},
      {"random 0", false, 13280, "random or every nth expression number (0) must be > 0", 8},
      {"SEX=1 or every 61", false, 13296,
       "random or every nth expression number (61) must not exceed .DAT count = 60", 17},
      {"count:5 to 5", false, kNoMessage, "", 0},
      {"count!:7 to 3", false, kNoMessage, "", 0},
      {"AGE<1|2", false, 13264,
       "complex strings (containing | or &) can only processed for = and != operators.", 7},
      {"AGE:1|2 to 5", false, 13264,
       "complex strings (containing | or &) can only processed for = and != operators.", 7},
      {"AGE=1*", false, 13184, "wild card expressions not allowed with non-strings", 6},
      {"AGE=1.5", false, 13088, "limited regular expressions not allowed with non-strings", 7},
      {"NAME<s.n", false, 13216,
       "only '=' or '!=' operators may be used with limited regular expressions", 8},
      {"STATE=ABC", false, 13200, "string expression wider than field length(2)", kAlone},
      {"SEX=,", false, 13104, "unable to tokenize string in record selection.", 4},
      {"NAME='SAN JOSE", false, 12896, "unrecoverable...missing quote", 14},
      {std::string(256, 'A') + "=1", false, 12864, "unrecoverable...name is too long", 256},
      {"NAME=" + std::string(256, 'b'), false, 12912, "unrecoverable...string too long", 261},
  };
  return c;
}

TEST(SelectionLanguage, AcceptsAndRefusesWithItsMessages) {
  OpenSurvey s;
  ASSERT_NE(s.dat, nullptr);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text);
    harness::ScriptedSink sink;
    EXPECT_EQ(NOLKQueryOpen(s.dat, c.text.c_str(), 0), c.accepted ? 1 : 0);
    if (c.id == kNoMessage) {
      EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
      continue;
    }
    ASSERT_EQ(sink.prompts.size(), 1u);
    const prompt::Prompt& p = sink.prompts[0];
    EXPECT_EQ(p.icon, prompt::Icon::Warning);
    if (c.id == kLiteral) {
      EXPECT_EQ(p.stringId, -1);
    } else {
      EXPECT_EQ(p.stringId, c.id);
      EXPECT_EQ(p.module, nolk::module());
    }
    // The parser's overflow stops somewhere inside the long text: only the form is checked.
    int offset = c.offset == -2 ? int(p.text.find('\n')) : c.offset;
    std::string expected =
        c.offset == kAlone ? c.message : c.text.substr(0, size_t(offset)) + "\n....Error: " + c.message;
    EXPECT_EQ(p.text, expected);
  }
}

TEST(SelectionLanguage, BadRegularExpressionShowsTheMatchersOwnText) {
  OpenSurvey s;
  harness::ScriptedSink sink;
  EXPECT_EQ(NOLKQueryOpen(s.dat, "NAME=[ab", 0), 0);
  char expected[96];
  fundo2::strxlen("[ab");
  fundo2::strxerr(expected);
  ASSERT_EQ(sink.prompts.size(), 1u);
  EXPECT_EQ(sink.prompts[0].text, expected);
  EXPECT_FALSE(sink.prompts[0].text.empty());
}

TEST(SelectionLanguage, CheckOnlyParsesWithoutEvaluating) {
  OpenSurvey s;
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKQueryOpen(s.dat, "SEX=1", 0), 1);
  ASSERT_GT(NOLKQueryCount(s.dat), 0);
  EXPECT_EQ(NOLKQueryOpen(s.dat, "AGE>=18", 1), 1);
  EXPECT_EQ(NOLKQueryCount(s.dat), 0);  // the earlier query was discarded
  EXPECT_EQ(NOLKDatRecordIsFound(s.dat, s.where([](auto& p) { return p.age >= 18; })[0]), 0);
  EXPECT_EQ(NOLKQueryFirst(s.dat), 0);  // no cursor: refused with a warning, not the end
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13504,
                                  "Attempt to update or access an unopened query"));
  EXPECT_EQ(NOLKQueryOpen(s.dat, "AGE>=", 1), 0);
}

TEST(SelectionLanguage, PopulationNamesAreNeutral) {
  OpenSurvey s;
  harness::ScriptedSink sink;
  ASSERT_NE(s.pop, nullptr);
  ASSERT_EQ(NOLKQueryOpen(s.pop, "NOSUCH=1 and SEX=1", 0), 1);
  EXPECT_EQ(NOLKQueryCount(s.pop), 6);
  ASSERT_EQ(NOLKQueryOpen(s.pop, "NOSUCH[2]=1", 0), 1);
  EXPECT_EQ(NOLKQueryCount(s.pop), 12);
  ASSERT_EQ(NOLKQueryOpen(s.pop, "SEX=2 or NOSUCH:1 to 3", 0), 1);
  EXPECT_EQ(NOLKQueryCount(s.pop), 6);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST(SelectionLanguage, ViewSelectionKeepsTheFieldsItNames) {
  OpenSurvey s;
  harness::ScriptedSink sink;
  EXPECT_STREQ(NOLKViewSelFields(s.dat), "");
  ASSERT_EQ(NOLKViewSelOpen(s.dat, "age>1 and SEX=1 and AGE<90 or REGION[2]=3"), 1);
  EXPECT_STREQ(NOLKViewSelFields(s.dat), "age,SEX,REGION");
  // A query does not touch the view selection's list; a new view selection replaces it.
  ASSERT_EQ(NOLKQueryOpen(s.dat, "STATE=CA", 0), 1);
  EXPECT_STREQ(NOLKViewSelFields(s.dat), "age,SEX,REGION");
  EXPECT_EQ(NOLKViewSelOpen(s.dat, "NOTE=1"), 0);
  EXPECT_STREQ(NOLKViewSelFields(s.dat), "");
}

// A word read once as a code still names its field later in the same text, and two references to
// one field keep their own subscripts.
TEST(SelectionLanguage, RepeatedWordsKeepTheirOwnMeaning) {
  OpenSurvey s;
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKQueryOpen(s.dat, "NAME=SEX or SEX=1", 0), 1);
  EXPECT_EQ(NOLKQueryCount(s.dat), int32_t(s.where([](auto& p) { return p.sex == 1; }).size()));
  ASSERT_EQ(NOLKQueryOpen(s.dat, "REGION[1]=1 and REGION[3]=2", 0), 1);
  EXPECT_EQ(NOLKQueryCount(s.dat), int32_t(s.where([](auto& p) {
                                               return p.region[0] == 1 && p.region[2] == 2;
                                             }).size()));
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

}  // namespace
