// The texts the assistants make: record expressions from rows, recode definitions byte for byte,
// code box texts by operator, default category labels, counts as text and rounded.
#include <cmath>
#include <limits>

#include "fixture.h"

namespace {

using nolk::QueryCondition;
using nolk::RecodeCategory;

TEST(AssistTexts, ExpressionsJoinCompleteRowsWithTheUpperConnector) {
  struct Case {
    std::vector<QueryCondition> rows;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{{"A", "=", "1", "or"}}, "A=1"},
      {{{"A", "=", "1", "or"}, {"B", ":", "20 to 30", "xor"}}, "A=1 or B:20 to 30"},
      {{{"A", "!=", "1|2", "xor"}, {"B", "<", "3", "and"}, {"C", ">=", "4", ""}},
       "A!=1|2 xor B<3 and C>=4"},
      // Nothing is trimmed or quoted.
      {{{"A", "=", " 1 ", "and"}, {"B", "=", "x y", "and"}}, "A= 1  and B=x y"},
  };
  for (const Case& c : cases) EXPECT_EQ(nolk::queryText(c.rows), c.text);
}

TEST(AssistTexts, RecodeDefinitionsAreByteExact) {
  struct Case {
    const char* label;
    std::vector<RecodeCategory> categories;
    std::string text;
  } cases[] = {
      {"", {{":", "0 to 17", ""}, {">=", "18", ""}},
       "#recode AGEG\r\n   on AGE\r\n    :0 to 17\r\n   , >=18;\r\n"},
      {"Age groups", {{":", "0 to 17", "young"}, {">=", "18", "adult"}},
       "#recode AGEG \"Age groups\" \r\n   on AGE\r\n    :0 to 17 \"young\"\r\n   , >=18 \"adult\";\r\n"},
      {"Age groups", {{"<", "18", ""}, {"@", "SEX=1 and AGE>17", "men"}},
       "#recode AGEG \"Age groups\" \r\n   on AGE\r\n    <18\r\n   , @SEX=1 and AGE>17 \"men\";\r\n"},
      {"", {{"=", "1|2|3", "a \"b\""}},
       "#recode AGEG\r\n   on AGE\r\n    =1|2|3 \"a \"b\"\";\r\n"},
      {"Age groups", {}, ";\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nolk::recodeText("AGEG", c.label, "AGE", c.categories), c.text) << c.label;
}

TEST(AssistTexts, CodeBoxTextFollowsTheOperator) {
  struct Case {
    const char* op;
    const char* result;
    const char* code;
  } cases[] = {
      {":", "3,7", "3 to 7"},   {"!:", "3", "3"},        {":", "3, 7", "3 to  7"},
      {"=", "1, 2,3", "1|2|3"}, {">=", "1,2,3", "1|2|3"}, {"!=", " 4 ", "4"},
      {"<", "1,2", "1,2"},      {">", "'1 2'", "'1 2'"},
  };
  for (const Case& c : cases) {
    nolk::resetBStrTok();
    EXPECT_EQ(nolk::codesForOperator(c.op, c.result), c.code) << c.op << " " << c.result;
  }  // No codes give no text, whatever another walk of the shared tokenizer left behind.
  nolk::BStrTok("a,b", ",");
  EXPECT_EQ(nolk::codesForOperator("=", ""), "");
}

TEST(AssistTexts, DefaultCategoryLabels) {
  auto labelOf = [](const std::string& code) {
    return code == "10" ? "ten" : code == "20" ? "twenty" : code == "1" ? "one" : "";
  };
  struct Case {
    const char* op;
    const char* code;
    const char* label;
  } cases[] = {
      {":", "10 to 20", "Category : ten to twenty"}, {"!:", "10 TO 20", "Category !: ten to twenty"},
      {":", "10", "Category : ten"},                 {"!=", "1|2|3", "Category != 1|2|3"},
      {">=", "1|2", "Category >= "},                 {"=", "1", "Category = one"},
      {"@", "SEX=1", "Category @ "},
  };
  for (const Case& c : cases) EXPECT_EQ(nolk::defaultCategoryLabel(c.op, c.code, labelOf), c.label);
}

TEST(AssistTexts, CountsAsTextAndRounded) {
  EXPECT_EQ(nolk::countText(12.5), "12.5");
  EXPECT_EQ(nolk::countText(8), "8");
  EXPECT_EQ(nolk::countText(0.1 + 0.2), "0.3");
  EXPECT_EQ(nolk::countText(1e15), "1E+15");
  EXPECT_EQ(nolk::countText(123456789012345.0), "123456789012345");
  EXPECT_EQ(nolk::countText(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(nolk::roundedCount(12.5), 12);
  EXPECT_EQ(nolk::roundedCount(13.5), 14);
  EXPECT_EQ(nolk::roundedCount(-2.5), -2);
  for (double bad : {std::numeric_limits<double>::infinity(), 3e9, std::nan("")}) {
    try {
      nolk::roundedCount(bad);
      ADD_FAILURE() << bad << " rounded";
    } catch (const automation::ComError& e) {
      EXPECT_EQ(e.description(), "Overflow");
    }
  }
}

// The recode assistant's counts as a worksheet shows them: the sums of survey weights that the
// forms runtime's fifteen digits show with noise ("7329.93970000002") come out as they add up.
TEST(AssistTexts, ShownCountsHaveNoNoiseOfTheirLastBits) {
  struct Case {
    double count;
    const char* shown;
  } cases[] = {
      {7329.93970000002, "7329.9397"},   {34854.3514999999, "34854.3515"},
      {20.5, "20.5"},                    {8, "8"},
      {2147483647, "2147483647"},        {123456789012345.0, "123456789012345"},
      {0.1 + 0.2, "0.3"},                {-1.25, "-1.25"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(nolk::shownCount(c.count), c.shown) << c.count;
}

TEST(AssistTexts, AddedConditionsKeepTheirMeaning) {
  EXPECT_EQ(nolk::appendConditions("", "C=3"), "C=3");
  EXPECT_EQ(nolk::appendConditions("A=1", ""), "A=1");
  EXPECT_EQ(nolk::appendConditions("A=1", "C=3 or D=4"), "A=1 and C=3 or D=4");
  EXPECT_EQ(nolk::appendConditions("A=1 and B=2\r\n", "C=3"), "A=1 and B=2\r\n and C=3");
  // "or" and "xor" between the old conditions would otherwise bind C=3 to B=2 alone.
  EXPECT_EQ(nolk::appendConditions("A=1 or B=2", "C=3"), "(A=1 or B=2) and C=3");
  EXPECT_EQ(nolk::appendConditions("A=1 XOR B=2", "C=3"), "(A=1 XOR B=2) and C=3");
  // Inside parentheses or quotes, or inside a name, it is no connector.
  EXPECT_EQ(nolk::appendConditions("(A=1 or B=2)", "C=3"), "(A=1 or B=2) and C=3");
  EXPECT_EQ(nolk::appendConditions("A='x or y' and ORDER=1", "C=3"), "A='x or y' and ORDER=1 and C=3");
}

}  // namespace
