// Recodes: added after every category reads as a record expression, listed newest first, found and
// deleted by name ignoring case, and written back in the engine's own text form.
#include <string>

#include "query_fixture.h"

namespace {

using queryfix::OpenSurvey;

std::string names(NolkDat* dat) {
  std::string out;
  for (int32_t i = 0; i < NOLKRecodeCount(dat); ++i) out += std::string(NOLKIthRecodeName(dat, i)) + ";";
  return out;
}

std::string textForm(NolkDat* dat, int32_t i) {
  std::string out;
  for (int32_t j = 0; const char* piece = NOLKRecodeIthCategoryJth(dat, i, j); ++j) out += piece;
  return out;
}

TEST(Recodes, AddListFindAndDelete) {
  OpenSurvey s;
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKRecodeAdd(s.dat, "AGEGRP", "Age group", "AGE", "<18\tyoung\n:18 to 64\tadult\n>=65\n"), 1);
  ASSERT_EQ(NOLKRecodeAdd(s.dat, "west", "", "STATE", "=CA|OR|WA\twest\n\"a remark\n!=CA|OR|WA\n"), 1);
  ASSERT_EQ(NOLKRecodeAdd(s.dat, "BOTH", "Both", "SEX", "@SEX=1 and AGE<18\tboys\n@count<=5\n"), 1);
  EXPECT_EQ(names(s.dat), "BOTH;west;AGEGRP;");
  EXPECT_STREQ(NOLKIthRecodeLabel(s.dat, 2), "Age group");
  EXPECT_STREQ(NOLKIthRecodeFieldName(s.dat, 1), "STATE");
  EXPECT_EQ(NOLKIthRecodeName(s.dat, 3), nullptr);

  NolkRecode* west = NOLKRecodeFind(s.dat, "WEST");
  ASSERT_NE(west, nullptr);
  EXPECT_EQ(NOLKRecodeCategoryCount(west), 2);  // the quoted line is kept but not a category
  EXPECT_EQ(NOLKRecodeLabel(west), nullptr);
  EXPECT_STREQ(NOLKRecodeIthExpression(west, 1), "STATE!=CA|OR|WA");
  EXPECT_STREQ(NOLKRecodeIthLabel(west, 0), "west");
  EXPECT_EQ(NOLKRecodeIthLabel(west, 1), nullptr);
  EXPECT_EQ(NOLKRecodeIthExpression(west, 2), nullptr);

  NolkRecode* both = NOLKRecodeFind(s.dat, "both");
  ASSERT_NE(both, nullptr);
  EXPECT_STREQ(NOLKRecodeLabel(both), "Both");
  EXPECT_STREQ(NOLKRecodeIthExpression(both, 0), "(SEX=1 and AGE<18)");
  EXPECT_STREQ(NOLKRecodeIthLabel(both, 0), "boys");
  // Each category's expression selects what it says.
  ASSERT_EQ(NOLKQueryOpen(s.dat, NOLKRecodeIthExpression(both, 0), 0), 1);
  EXPECT_EQ(NOLKQueryCount(s.dat),
            int32_t(s.where([](auto& p) { return p.sex == 1 && p.age < 18; }).size()));

  // Adding under an existing name (any case) replaces that recode and makes it the newest.
  ASSERT_EQ(NOLKRecodeAdd(s.dat, "agegrp", "Again", "AGE", ">50\n"), 1);
  EXPECT_EQ(names(s.dat), "agegrp;BOTH;west;");
  EXPECT_EQ(NOLKRecodeCategoryCount(NOLKRecodeFind(s.dat, "AGEGRP")), 1);

  // Deleting the middle one keeps the others in order.
  ASSERT_EQ(NOLKRecodeAdd(s.dat, "R4", "", "SEX", "=1\n"), 1);
  EXPECT_EQ(NOLKRecodeDelete(s.dat, "Both"), 1);
  EXPECT_EQ(names(s.dat), "R4;agegrp;west;");
  EXPECT_EQ(NOLKRecodeDelete(s.dat, "Both"), 0);
  NOLKRecodeDeleteAll(s.dat);
  EXPECT_EQ(NOLKRecodeCount(s.dat), 0);
  EXPECT_EQ(NOLKRecodeFind(s.dat, "west"), nullptr);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST(Recodes, RefusedAddsLeaveTheListAsItWas) {
  OpenSurvey s;
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKRecodeAdd(s.dat, "KEEP", "", "SEX", "=1\n=2\n"), 1);
  struct Case {
    const char* name;
    const char* label;
    const char* field;
    const char* categories;
    size_t prompts;  // the language's warning when a category does not read
  } cases[] = {
      {"SIXTEEN_CHARS_XX", "", "SEX", "=1\n", 0},
      {"AGE", "", "SEX", "=1\n", 0},       // the name of a field
      {"sex", "", "AGE", "=1\n", 0},       // ignoring case
      {"R", "", "NOSUCH", "=1\n", 0},      // no such base field
      {"R", "", "NOTE", "=1\n", 1},        // not key: the category does not read
      {"R", "", "AGE", ">=18\n<\n", 1},    // the second category is a syntax error
      {"R", "", "AGE", "@AGE>1 or\n", 1},
      {"KEEP", "", "AGE", "=1\n!!\n", 1},  // a failed add does not replace
      {nullptr, "", "AGE", "=1\n", 0},
      {"R", "", nullptr, "=1\n", 0},
  };
  std::string label256(256, 'l');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    sink.clear();
    EXPECT_EQ(NOLKRecodeAdd(s.dat, c.name, c.label, c.field, c.categories), 0);
    EXPECT_EQ(sink.prompts.size(), c.prompts) << sink.lastText();
    EXPECT_EQ(names(s.dat), "KEEP;");
  }
  EXPECT_EQ(NOLKRecodeAdd(s.dat, "R", label256.c_str(), "AGE", "=1\n"), 0);
  EXPECT_EQ(NOLKRecodeAdd(s.dat, "R", label256.substr(1).c_str(), "AGE", "=1\n"), 1);
  EXPECT_EQ(NOLKRecodeAdd(nullptr, "R", "", "AGE", "=1\n"), 0);
  EXPECT_EQ(NOLKRecodeCategoryCount(NOLKRecodeFind(s.dat, "KEEP")), 2);
}

TEST(Recodes, EngineTextForm) {
  OpenSurvey s;
  harness::ScriptedSink sink;
  // A category text without a final line feed: its last line is not a category.
  ASSERT_EQ(NOLKRecodeAdd(s.dat, "AGEGRP", "Age group", "AGE", "<18\tyoung\n@count<=5\n>=65"), 1);
  EXPECT_EQ(NOLKRecodeCategoryCount(NOLKRecodeFind(s.dat, "AGEGRP")), 2);
  EXPECT_EQ(textForm(s.dat, 0),
            "#recode AGEGRP \"Age group\" \n   on AGE , <18 \"young\", @count<=5;\n");
  EXPECT_EQ(NOLKRecodeIthCategoryJth(s.dat, 0, 3), nullptr);
  EXPECT_EQ(NOLKRecodeIthCategoryJth(s.dat, 1, 0), nullptr);
  // One category: the header without ";", then the category with it.
  ASSERT_EQ(NOLKRecodeAdd(s.dat, "ONE", "", "REGION[2]", "=3\tthree\n"), 1);
  EXPECT_STREQ(NOLKRecodeIthCategoryJth(s.dat, 0, 0), "#recode ONE \"\" \n   on REGION[2] ");
  EXPECT_STREQ(NOLKRecodeIthCategoryJth(s.dat, 0, 1), ", =3 \"three\";\n");
  EXPECT_STREQ(NOLKRecodeIthExpression(NOLKRecodeFind(s.dat, "one"), 0), "REGION[2]=3");
  // No categories at all: the header closes the recode.
  ASSERT_EQ(NOLKRecodeAdd(s.dat, "NONE", "n", "SEX", ""), 1);
  EXPECT_EQ(textForm(s.dat, 0), "#recode NONE \"n\" \n   on SEX ;\n");
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// Checking a recode's categories replaces the dat's query; closing the dat frees its recodes.
TEST(Recodes, CheckingReplacesTheQuery) {
  OpenSurvey s;
  harness::ScriptedSink sink;
  ASSERT_EQ(NOLKQueryOpen(s.dat, "SEX=1", 0), 1);
  ASSERT_GT(NOLKQueryCount(s.dat), 0);
  ASSERT_EQ(NOLKRecodeAdd(s.dat, "R", "", "AGE", "<18\n"), 1);
  EXPECT_EQ(NOLKQueryCount(s.dat), 0);
  EXPECT_EQ(NOLKDatRecordIsFound(s.dat, s.where([](auto& p) { return p.sex == 1; })[0]), 0);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

}  // namespace

namespace {

// A set opened without record maps can still take recodes (their categories are only read), but
// cannot evaluate a query: that is a warning and a 0, not the end of the program.
TEST(Recodes, WithoutRecordMaps) {
  harness::TempDir dir;
  auto p = mkset::write(queryfix::surveySet(queryfix::people(10)), dir.str());
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDat* dat = NOLKIthDatOpen(set, 0);
  ASSERT_NE(dat, nullptr);
  harness::ScriptedSink sink;
  EXPECT_EQ(NOLKRecodeAdd(dat, "AGEGRP", "", "AGE", "<18\n>=18\n"), 1);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  EXPECT_EQ(NOLKQueryOpen(dat, "AGE<18", 0), 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13504,
                                  "Attempt to update or access an unopened query"));
  EXPECT_EQ(NOLKQueryCount(dat), 0);
  NOLKDatClose(dat);  // frees the recodes
  NOLKClose(set);
}

}  // namespace
