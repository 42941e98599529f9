// Gramox against the real engine: recode statements added to a dat of a set written by the set
// writer, their categories evaluated against the records, then a table expression over the recodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../engine/select/query_fixture.h"
#include "gramox.h"

namespace {

using queryfix::Person;

TEST(GramoxWithEngine, RecodesReachTheEngineAndTablesFindThem) {
  queryfix::OpenSurvey s;
  ASSERT_NE(s.dat, nullptr);
  harness::ScriptedSink sink;
  std::string path = s.dir.file("table.def");
  harness::writeFile(path,
                     "#recode AGEGRP \"Age groups\" on AGE <18 \"young\", :18 to 64 \"adult\", >=65;\n"
                     "#recode WEST on STATE =CA|OR|WA \"west\", !=CA|OR|WA \"east\";\n"
                     "#recode BOYS on SEX @ SEX=1 and AGE<18 \"boys\";\n"
                     "AGEGRP by WEST\n");
  ASSERT_EQ(TABLEPreprocessor(s.dat, path.c_str(), 0), 1) << TABLEPreprocessorErrorString();
  EXPECT_EQ(NOLKRecodeCount(s.dat), 3);

  // A recode on a field that is not key is refused by the engine, with the language's warning,
  // and the run fails naming it.
  std::string bad = s.dir.file("bad.def");
  harness::writeFile(bad, "#recode BAD on NOTE =1;\nAGEGRP by WEST\n");
  EXPECT_EQ(TABLEPreprocessor(s.dat, bad.c_str(), 0), 0);
  EXPECT_STREQ(TABLEPreprocessorErrorString(), "Recode BAD: the engine refused a category.");
  EXPECT_EQ(NOLKRecodeCount(s.dat), 3);
  EXPECT_EQ(NOLKRecodeFind(s.dat, "BAD"), nullptr);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13072, "NOTE=\n....Error: NOTE is not key"));

  // Each category, as the engine writes its expression, selects the records it describes.
  struct Category {
    const char* recode;
    int index;
    const char* label;
    bool (*test)(const Person&);
  } categories[] = {
      {"AGEGRP", 0, "young", [](const Person& p) { return p.age < 18; }},
      {"AGEGRP", 1, "adult", [](const Person& p) { return p.age >= 18 && p.age <= 64; }},
      {"AGEGRP", 2, nullptr, [](const Person& p) { return p.age >= 65; }},
      {"WEST", 0, "west", [](const Person& p) { return p.state == "CA" || p.state == "OR" || p.state == "WA"; }},
      {"WEST", 1, "east", [](const Person& p) { return p.state != "CA" && p.state != "OR" && p.state != "WA"; }},
      {"BOYS", 0, "boys", [](const Person& p) { return p.sex == 1 && p.age < 18; }},
  };
  for (const Category& c : categories) {
    SCOPED_TRACE(std::string(c.recode) + " " + std::to_string(c.index));
    NolkRecode* recode = NOLKRecodeFind(s.dat, c.recode);
    ASSERT_NE(recode, nullptr);
    if (c.label) {
      EXPECT_STREQ(NOLKRecodeIthLabel(recode, c.index), c.label);
    } else {
      EXPECT_EQ(NOLKRecodeIthLabel(recode, c.index), nullptr);
    }
    const char* expression = NOLKRecodeIthExpression(recode, c.index);
    ASSERT_NE(expression, nullptr);
    ASSERT_EQ(NOLKQueryOpen(s.dat, expression, 0), 1) << expression;
    EXPECT_EQ(NOLKQueryCount(s.dat), int32_t(s.where(c.test).size())) << expression;
  }
  EXPECT_STREQ(NOLKRecodeLabel(NOLKRecodeFind(s.dat, "AGEGRP")), "Age groups");

  // The table parser finds the recodes in the dat, with their category counts.
  TableRecord* table = TABLEOpen(s.dat, "AGEGRP by WEST by SEX");
  ASSERT_NE(table, nullptr) << TABLEError();
  int recodes = 0;
  for (int32_t k = 0; k < table->symbolCount; ++k) {
    const TableSymbol& symbol = table->symbols[k];
    if (symbol.type != TABLE_RECODE) continue;
    ++recodes;
    auto* recode = reinterpret_cast<NolkRecode*>(symbol.value);
    EXPECT_EQ(recode, NOLKRecodeFind(s.dat, symbol.name));
    EXPECT_EQ(symbol.categoryCount, std::string(symbol.name) == "AGEGRP" ? 3 : 2);
  }
  EXPECT_EQ(recodes, 2);
  TABLEClose(table);

  // Checking only adds nothing.
  NOLKRecodeDeleteAll(s.dat);
  ASSERT_EQ(TABLEPreprocessor(s.dat, path.c_str(), 1), 1);
  EXPECT_EQ(NOLKRecodeCount(s.dat), 0);
}

}  // namespace
