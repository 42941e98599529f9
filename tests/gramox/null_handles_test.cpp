// A null dat handle reaches the engine only through calls that answer "none" for it: every name then
// reads as unknown, nothing is added, and nothing shows a box.
#include <gtest/gtest.h>

#include <string>

#include "engine_double.h"
#include "gramox.h"
#include "harness.h"

namespace {

TEST(GramoxNullDat, TableExpressionsFindNoFieldOrRecode) {
  harness::ScriptedSink sink;
  // Each names a field or recode that the standard dat has, so only the null dat makes them fail.
  for (const char* text : {"AGE", "AGE by SEX", "AGEGRP", "NAME[2] by SEX", "AGE then Total"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TABLEOpen(nullptr, text), nullptr);
    EXPECT_STRNE(TABLEError(), "");
    EXPECT_EQ(TABLEInstallSymbol("X", nullptr, TABLE_NAME, 0), nullptr);  // the record was freed
  }
  TABLEClose(nullptr);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();

  // The same texts parse for the real dat, so the failures above came from the null handle.
  engine_double::Dat dat = engine_double::standardDat();
  TableRecord* table = TABLEOpen(&dat, "AGE by SEX");
  ASSERT_NE(table, nullptr);
  TABLEClose(nullptr);  // leaves the live record alone
  EXPECT_NE(TABLEInstallSymbol("X", nullptr, TABLE_NAME, 0), nullptr);
  TABLEClose(table);
}

TEST(GramoxNullDat, RecodeStatementsAddNothing) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  const std::string path = dir.file("table.def");
  harness::writeFile(path, "#recode A on AGE <18;\nAGE by SEX\n");
  engine_double::addCalls.clear();
  for (int32_t checkOnly : {0, 1}) {
    SCOPED_TRACE(checkOnly);
    EXPECT_EQ(TABLEPreprocessor(nullptr, path.c_str(), checkOnly), 0);
    EXPECT_STRNE(TABLEPreprocessorErrorString(), "");
  }
  EXPECT_TRUE(engine_double::addCalls.empty());
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();

  engine_double::Dat dat = engine_double::standardDat();
  EXPECT_EQ(TABLEPreprocessor(&dat, path.c_str(), 0), 1);
  EXPECT_EQ(engine_double::addCalls.size(), 1u);
}

}  // namespace
