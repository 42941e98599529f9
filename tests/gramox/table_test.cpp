// Table expressions: trees, sizes, options, error texts and offsets.
#include <gtest/gtest.h>

#include <string>

#include "engine_double.h"
#include "gramox.h"
#include "gramox_testing.h"
#include "harness.h"

namespace {

// A tree as text: operators as op(left,right) with "G:" before a group's top; leaves by name with
// their marks: "(" and ")" for group starts and ends, " mask M", " %", " rate", " rate R".
std::string render(const TableNode* n) {
  if (!n) return "-";
  std::string s;
  if (n->group) s += "G:";
  if (!n->left && !n->right) {
    s += std::string(n->openGroups, '(');
    s += n->symbol ? n->symbol->name : "?";
    if (n->mask) s += std::string(" mask ") + n->mask->name;
    if (n->percent) s += " %";
    if (n->rate) s += n->rateBase ? std::string(" rate ") + n->rateBase->name : " rate";
    s += std::string(n->closeGroups, ')');
    return s;
  }
  return s + n->symbol->name + "(" + render(n->left) + "," + render(n->right) + ")";
}

class TableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TABLEClose(table);
    gramox::testing::setTablesAvailable(true);
  }
  TableRecord* open(const std::string& text) {
    text_ = text;
    table = TABLEOpen(&dat, text_.c_str());
    return table;
  }
  engine_double::Dat dat = engine_double::standardDat();
  harness::ScriptedSink sink;
  TableRecord* table = nullptr;

 private:
  std::string text_;
};

struct Good {
  const char* text;
  const char* tree;
  int32_t largestSize;
};

TEST_F(TableTest, ExpressionsParseIntoTrees) {
  const Good cases[] = {
      {"AGE by SEX", "by(AGE,SEX)", 180},
      {"Total then AGE, Total then SEX", ",(then(Total,AGE),then(Total,SEX))", 273},
      {"AGE; SEX", ";(AGE,SEX)", 90},
      // "by" binds tighter than "then"; both group from the left.
      {"AGE then SEX by RACE", "then(AGE,by(SEX,RACE))", 100},
      {"AGE by SEX by RACE", "by(by(AGE,SEX),RACE)", 900},
      {"AGE then SEX then RACE", "then(then(AGE,SEX),RACE)", 97},
      {"(AGE then SEX) by RACE", "by(G:then((AGE,SEX)),RACE)", 460},
      {"(AGE) by SEX", "by(G:(AGE),SEX)", 180},
      {"((AGE))", "G:((AGE))", 90},
      {"AGE by (SEX then RACE by REGION)", "by(AGE,G:then((SEX,by(RACE,REGION))))", 1980},
      // Aliases and keywords in any case.
      {"# + AGE * SEX", "then(Total,by(AGE,SEX))", 181},
      {"TOTAL THEN age BY sex", "then(Total,by(age,sex))", 181},
      {"AGE mask M", "AGE mask M", 90},
      {"AGE $ \"#,##0\"", "AGE mask #,##0", 90},
      {"AGE percent", "AGE %", 90},
      {"AGE%", "AGE %", 90},
      {"AGE rate", "AGE rate", 90},
      {"AGE rate R", "AGE rate R", 90},
      {"AGE rate per R", "AGE rate R", 90},
      {"AGE @1000", "AGE rate 1000", 90},
      {"AGE then %", "then(AGE,percent)", 91},
      {"AGEGRP by SEX", "by(AGEGRP,SEX)", 8},
      {"NAME[2] by SEX", "by(NAME[2],SEX)", 6},
      {"AGE/labels, zeros", "AGE", 90},
      {"AGE/zeros; SEX/labels", ";(AGE,SEX)", 90},
      {"?; AGE", "AGE", 90},
      {"diagnostics; AGE", "AGE", 90},
      {"?, diagnostics; AGE by SEX", "by(AGE,SEX)", 180},
      {"\t AGE \r\n by \n SEX \t", "by(AGE,SEX)", 180},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NE(open(c.text), nullptr) << TABLEError() << " at " << TABLEErrorOffset();
    EXPECT_EQ(render(table->root), c.tree);
    EXPECT_EQ(table->largestSize, c.largestSize);
    EXPECT_STREQ(TABLEError(), "Syntax error.");  // the default, also after a success
    EXPECT_EQ(TABLEErrorOffset(), 0);
  }
}

struct Bad {
  const char* text;
  const char* error;
  int32_t offset;
};

TEST_F(TableTest, FailuresGiveTextAndOffset) {
  const Bad cases[] = {
      {"AGE by", "Syntax error", 6},
      {"(AGE by SEX", "Syntax error", 11},
      {"AGE/labels, SEX", "Syntax error", 15},
      {"AGE by ,", "Syntax error", 8},
      {"AGE by & SEX", "Syntax error", 8},  // a stray character
      {"AGE;", "Syntax error", 4},
      {"diagnostics", "Syntax error", 11},
      {"", "Syntax error", 0},
      {"   ", "Syntax error", 3},
      {"FOO by SEX", "Syntax error", 3},        // not a field or recode: a plain name
      {"AGE by no", "Syntax error", 9},         // "no" is a keyword no rule takes
      {"AGE by PER", "Syntax error", 10},       // a field named like a keyword is the keyword
      {"AGE by \"PER\"", "Syntax error", 12},   // in quotes too
      {"AGE mask \"SEX\" by SEX", "Syntax error", 21},  // quoted first: a name from then on
      {"WEIGHT by AGE", "non-key field", 6},
      {"AGE[2] by SEX", "subscript specified for non-distinct field", 6},
      // The statement list is complete before the offending token; the end check refuses it.
      {"(AGE) mask M", "Syntax error.", 0},
      {"AGE by SEX)", "Syntax error.", 0},
      {"AGE & SEX", "Syntax error.", 0},
      {"AGE by SEX RACE", "Syntax error.", 0},
      {"AGE by SEX RACE ", "Syntax error.", 0},
      {"AGE by SEX RACE by AGE", "Syntax error.", 0},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(open(c.text), nullptr);
    EXPECT_STREQ(TABLEError(), c.error);
    EXPECT_EQ(TABLEErrorOffset(), c.offset);
  }
  EXPECT_TRUE(sink.prompts.empty());  // without "?" no error shows a box
}

TEST_F(TableTest, NodesCarrySizesParentsAndTheLargest) {
  ASSERT_NE(open("Total then AGE, Total then SEX"), nullptr);
  ASSERT_EQ(table->nodeCount, 7);
  // Children are made before their parents.
  const TableNode* root = table->root;
  EXPECT_EQ(root, &table->nodes[6]);
  EXPECT_EQ(root->size, 273);
  EXPECT_EQ(root->left->size, 91);
  EXPECT_EQ(root->right->size, 3);
  EXPECT_EQ(root->left->left->size, 1);
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_EQ(root->left->parent, root);
  EXPECT_EQ(root->right->right->parent, root->right);
  EXPECT_EQ(table->largestNode, root);
  for (int i = 0; i < table->nodeCount; ++i) {
    EXPECT_EQ(table->nodes[i].spare1, -1);
    EXPECT_EQ(table->nodes[i].spare2, 0);
  }

  // A leaf larger than any crossing stays the largest node; the first of equal sizes wins.
  ASSERT_NE(open("AGE then SEX"), nullptr);
  EXPECT_EQ(table->largestSize, 92);
  ASSERT_NE(open("AGE; AGE"), nullptr);
  EXPECT_EQ(table->largestNode, &table->nodes[0]);
  EXPECT_EQ(table->root->size, 0);

  // A field without codes leaves no largest node.
  dat.fields.push_back({"BLANK", 0});
  ASSERT_NE(open("BLANK by BLANK"), nullptr);
  EXPECT_EQ(table->largestSize, 0);
  EXPECT_EQ(table->largestNode, nullptr);
}

TEST_F(TableTest, OptionsAndFlags) {
  ASSERT_NE(open("AGE/labels, zeros"), nullptr);
  EXPECT_EQ(table->labels, 1);
  EXPECT_EQ(table->zeros, 1);
  EXPECT_EQ(table->showPosition, 0);
  EXPECT_EQ(table->diagnostics, 0);
  EXPECT_EQ(table->rateFlag, 0);

  ASSERT_NE(open("?, diagnostics; AGE rate"), nullptr);
  EXPECT_EQ(table->labels, 0);  // a new parse starts clear
  EXPECT_EQ(table->zeros, 0);
  EXPECT_EQ(table->showPosition, 1);
  EXPECT_EQ(table->diagnostics, 1);
  EXPECT_EQ(table->rateFlag, 1);
  EXPECT_EQ(table->popNum, 1);
}

TEST_F(TableTest, RatesNeedAPopulationNumber) {
  dat.popNum = 0;
  for (const char* text : {"AGE rate", "AGE rate R", "AGE rate per R", "AGE@", "#+AGE,#@+SEX@"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(open(text), nullptr);
    EXPECT_STREQ(TABLEError(), "Syntax error.");
    EXPECT_EQ(TABLEErrorOffset(), 0);
  }
  EXPECT_NE(open("AGE percent by SEX"), nullptr);
}

TEST_F(TableTest, SymbolsOfFieldsRecodesAndNames) {
  ASSERT_NE(open("NAME[2] by AGEGRP then AGE mask \"#,##0\""), nullptr);
  ASSERT_EQ(table->symbolCount, 18);
  // The built-ins come first, in their fixed order.
  EXPECT_STREQ(table->symbols[0].name, "by");
  EXPECT_STREQ(table->symbols[0].alias, "*");
  EXPECT_STREQ(table->symbols[12].name, "Total");
  EXPECT_EQ(table->symbols[13].type, TABLE_ZEROS);

  const TableSymbol& name2 = table->symbols[14];
  EXPECT_STREQ(name2.name, "NAME[2]");
  EXPECT_EQ(name2.type, TABLE_FIELD);
  EXPECT_EQ(name2.value & 0xFFFF, 4u);         // field index
  EXPECT_EQ((name2.value >> 16) & 0xFFFF, 2u);  // subscript
  EXPECT_EQ(name2.codeCount, 3);

  const TableSymbol& recode = table->symbols[15];
  EXPECT_EQ(recode.type, TABLE_RECODE);
  EXPECT_EQ(reinterpret_cast<void*>(recode.value), &dat.recodes.front());
  EXPECT_EQ(recode.categoryCount, 4);

  EXPECT_EQ(table->symbols[16].type, TABLE_FIELD);
  EXPECT_EQ(table->symbols[16].value, 0u);  // AGE: index 0, no subscript
  EXPECT_EQ(table->symbols[16].codeCount, 90);
  EXPECT_STREQ(table->symbols[17].name, "#,##0");
  EXPECT_EQ(table->symbols[17].type, TABLE_NAME);

  // A name read again is the same symbol.
  ASSERT_NE(open("AGE mask M then SEX mask M"), nullptr);
  EXPECT_EQ(table->symbolCount, 17);
  EXPECT_EQ(table->root->left->mask, table->root->right->mask);
}

// A sequence of n items, each with a name of its own: "Total mask N1 then Total mask N2 ...".
std::string namedItems(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += (i > 1 ? " then Total mask N" : "Total mask N") + std::to_string(i);
  return s;
}

TEST_F(TableTest, FiftyNamesFillTheSymbolListAndTheNextIsRefused) {
  ASSERT_NE(open(namedItems(50)), nullptr) << TABLEError();
  EXPECT_EQ(table->symbolCount, TABLE_MAX_SYMBOLS);
  EXPECT_EQ(TABLEInstallSymbol("X", nullptr, TABLE_NAME, 0), nullptr);

  std::string text = namedItems(51);
  EXPECT_EQ(open(text), nullptr);
  EXPECT_STREQ(TABLEError(), "too many names");
  EXPECT_EQ(TABLEErrorOffset(), static_cast<int32_t>(text.size()));
}

TEST_F(TableTest, LongNames) {
  const std::string n40(40, 'x'), n99(99, 'y'), n100(100, 'z');
  // Kept with their first 31 characters; a long name never matches a stored one.
  ASSERT_NE(open("AGE mask " + n40 + " then SEX mask " + n40), nullptr);
  EXPECT_EQ(std::string(table->root->left->mask->name), n40.substr(0, 31));
  EXPECT_NE(table->root->left->mask, table->root->right->mask);
  EXPECT_NE(open("AGE mask \"" + n99 + "\""), nullptr);
  // From 100 characters on a name is a token no rule takes.
  EXPECT_EQ(open("AGE mask " + n100), nullptr);
  EXPECT_STREQ(TABLEError(), "Syntax error");
  EXPECT_EQ(open("AGE mask \"" + n100 + "\""), nullptr);
  EXPECT_STREQ(TABLEError(), "Syntax error");
}

TEST_F(TableTest, TooManyNodesFailWithoutEndingTheProcess) {
  auto totals = [](int n) {
    std::string s = "#";
    for (int i = 1; i < n; ++i) s += "+#";
    return s;
  };
  ASSERT_NE(open(totals(128)), nullptr);  // 255 nodes
  EXPECT_EQ(table->nodeCount, 255);
  EXPECT_TRUE(sink.prompts.empty());

  std::string text = totals(129);  // needs a 257th
  EXPECT_EQ(open(text), nullptr);
  EXPECT_STREQ(TABLEError(), "tree nodes exhausted");
  ASSERT_EQ(sink.prompts.size(), 1u);
  EXPECT_EQ(sink.prompts[0].text, "tree nodes exhausted");
  EXPECT_EQ(sink.prompts[0].icon, prompt::Icon::Warning);
  EXPECT_GT(TABLEErrorOffset(), 0);

  // The library is usable again afterwards.
  EXPECT_NE(open("AGE by SEX"), nullptr);
}

TEST_F(TableTest, ParserStackDepth) {
  auto nested = [](int depth) {
    return std::string(depth, '(') + "AGE" + std::string(depth, ')');
  };
  constexpr int kDeepest = 147;
  ASSERT_NE(open(nested(kDeepest)), nullptr) << TABLEError();
  EXPECT_EQ(table->nodes[0].openGroups, kDeepest);
  EXPECT_EQ(table->nodes[0].closeGroups, kDeepest);

  EXPECT_EQ(open(nested(kDeepest + 1)), nullptr);
  EXPECT_STREQ(TABLEError(), "Parser stack overflow");
  // The stack fills while the innermost item is reduced, with the first ")" as look-ahead.
  EXPECT_EQ(TABLEErrorOffset(), (kDeepest + 1) + 3 + 1);
}

TEST_F(TableTest, ShowPositionAddsABoxToReportedErrors) {
  EXPECT_EQ(open("?; WEIGHT by AGE"), nullptr);
  EXPECT_STREQ(TABLEError(), "non-key field");
  EXPECT_EQ(TABLEErrorOffset(), 9);
  ASSERT_EQ(sink.prompts.size(), 1u);
  EXPECT_EQ(sink.prompts[0].text, "Error: before  by AGE");

  // An error without a report of its own shows nothing.
  sink.clear();
  EXPECT_EQ(open("?; AGE by SEX)"), nullptr);
  EXPECT_STREQ(TABLEError(), "Syntax error.");
  EXPECT_TRUE(sink.prompts.empty());
}

TEST_F(TableTest, MissingTablesFailWithTheDefaultError) {
  gramox::testing::setTablesAvailable(false);
  EXPECT_EQ(open("AGE by SEX"), nullptr);
  EXPECT_STREQ(TABLEError(), "Syntax error.");
  EXPECT_EQ(TABLEErrorOffset(), 0);
  EXPECT_TRUE(sink.prompts.empty());
}

TEST_F(TableTest, RecordIsReusedUntilClosed) {
  TableRecord* first = open("AGE");
  ASSERT_NE(first, nullptr);
  TableRecord* second = TABLEOpen(&dat, "SEX by RACE");
  EXPECT_EQ(second, first);
  EXPECT_EQ(render(second->root), "by(SEX,RACE)");
  EXPECT_EQ(second->nodeCount, 3);

  TABLEClose(first);
  table = nullptr;
  TABLEClose(first);  // a record already freed is left alone
  TABLEClose(nullptr);
  EXPECT_EQ(TABLEInstallSymbol("X", nullptr, TABLE_NAME, 0), nullptr);  // no current record
  EXPECT_NE(open("AGE"), nullptr);
}

TEST_F(TableTest, InstallSymbolAddsToTheCurrentRecord) {
  ASSERT_NE(open("AGE"), nullptr);
  int32_t before = table->symbolCount;
  TableSymbol* f = TABLEInstallSymbol("F", "f2", TABLE_FIELD, 0x12345);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f, &table->symbols[before]);
  EXPECT_STREQ(f->name, "F");
  EXPECT_STREQ(f->alias, "f2");
  EXPECT_EQ(f->value, 0x2345u);  // the low 16 bits: the field index
  int handle = 0;
  TableSymbol* r = TABLEInstallSymbol(nullptr, nullptr, TABLE_RECODE,
                                      reinterpret_cast<intptr_t>(&handle));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "");
  EXPECT_EQ(reinterpret_cast<int*>(r->value), &handle);
  EXPECT_EQ(TABLEInstallSymbol("N", nullptr, TABLE_NAME, 99)->value, 0u);
  EXPECT_EQ(table->symbolCount, before + 3);

  // The next parse starts again from the built-ins.
  ASSERT_NE(open("AGE"), nullptr);
  EXPECT_EQ(table->symbolCount, before);
}

// A statistic leaf, "mean(INCOME)", stands where "#" may: a leaf of size 1 whose symbol names the
// statistic and its field. Where it stands was never a table expression (a name before "("), so
// every expression read before reads as it did.
TEST_F(TableTest, StatisticLeaves) {
  const Good good[] = {
      {"AGE,mean(INCOME)", ",(AGE,mean(INCOME))", 90},
      {"#+AGE, # + MEAN ( income ) + sum(INCOME) + min(AGE)+max(INCOME)+n(INCOME)",
       ",(then(Total,AGE),then(then(then(then(then(Total,mean(income)),sum(INCOME)),min(AGE)),max(INCOME)),n(INCOME)))", 546},
      {"AGE*mean(INCOME) $\"#,##0.00\", SEX", ",(by(AGE,mean(INCOME) mask #,##0.00),SEX)", 180},
      {"mean(HOURS[2]) by SEX", "by(mean(HOURS[2]),SEX)", 2},
      {"mean(INCOME)", "mean(INCOME)", 1},
  };
  for (const Good& c : good) {
    SCOPED_TRACE(c.text);
    ASSERT_NE(open(c.text), nullptr) << TABLEError() << " at " << TABLEErrorOffset();
    EXPECT_EQ(render(table->root), c.tree);
    EXPECT_EQ(table->largestSize, c.largestSize);
  }

  ASSERT_NE(open("mean(INCOME) then sum(income) then mean(Income) then n(HOURS[3])"), nullptr);
  const TableSymbol* mean = table->root->left->left->left->symbol;
  EXPECT_EQ(mean->type, TABLE_STATISTIC);
  EXPECT_EQ(mean->categoryCount, TABLE_STAT_MEAN);
  EXPECT_EQ(mean->value, 8u);  // INCOME, no subscript
  EXPECT_EQ(table->root->left->left->right->symbol->categoryCount, TABLE_STAT_SUM);
  EXPECT_EQ(table->root->left->right->symbol, mean);  // the same statistic is one symbol
  const TableSymbol* n = table->root->right->symbol;
  EXPECT_EQ(n->categoryCount, TABLE_STAT_N);
  EXPECT_EQ(n->value, 10u | (3u << 16));
  EXPECT_EQ(table->symbolCount, 14 + 3);

  // A statistic is found only as a statistic: the same text in quotes is a plain name.
  ASSERT_NE(open("mean(INCOME) mask \"mean(INCOME)\""), nullptr);
  EXPECT_EQ(table->root->mask->type, TABLE_NAME);

  // A field named like a statistic is still the field where no "(" follows it.
  dat.fields.push_back({"MEAN", 3});
  ASSERT_NE(open("MEAN by mean(INCOME)"), nullptr);
  EXPECT_EQ(table->root->left->symbol->type, TABLE_FIELD);
  EXPECT_EQ(table->root->right->symbol->type, TABLE_STATISTIC);

  const Bad bad[] = {
      {"AGE,mean(CITY)", "mean(CITY): CITY is not a numeric field", 14},
      {"AGE,sum(AGEGRP)", "sum(AGEGRP): AGEGRP is a recode; a statistic needs a numeric field", 15},
      {"AGE,max(WAGES)+#", "max(WAGES): WAGES is not a field", 14},
      {"AGE,mean(HOURS)", "mean(HOURS): HOURS repeats; name one occurrence, as HOURS[1]", 15},
      {"AGE,mean(HOURS[4])", "mean(HOURS[4]): HOURS has no occurrence 4", 18},
      {"AGE,mean(INCOME[1])", "mean(INCOME[1]): INCOME has no occurrence 1", 19},
      // An occurrence is read whole, and nothing may follow it.
      {"AGE,mean(HOURS[65537])", "mean(HOURS[65537]): HOURS has no occurrence 65537", 22},
      {"AGE,mean(HOURS[0])", "mean(HOURS[0]): HOURS has no occurrence 0", 18},
      {"AGE,mean(HOURS[2]X)", "mean(HOURS[2]X): HOURS[2]X is no occurrence of a field; write one as HOURS[1]", 19},
      {"AGE,mean(HOURS[])", "mean(HOURS[]): HOURS[] is no occurrence of a field; write one as HOURS[1]", 17},
      {"AGE,mean(INCOME)%", "mean(INCOME) takes no percent", 17},
      {"AGE,mean(INCOME)@", "mean(INCOME) takes no rate", 17},
      {"AGE,mean(INCOME) rate per 100", "mean(INCOME) takes no rate", 29},
      {"AGE,mean()", "Syntax error", 10},
      {"AGE,mean(INCOME", "Syntax error", 15},
      {"AGE,mean(INCOME AGE)", "Syntax error", 17},
      {"AGE,mean(\"INCOME\")", "Syntax error", 10},
      // Any other name before "(" stays what it was: a name no rule takes, or a field followed by
      // text left after a complete statement.
      {"AGE,median(INCOME)", "Syntax error", 10},
      {"AGE,SEX(INCOME)", "Syntax error.", 0},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(open(c.text), nullptr);
    EXPECT_STREQ(TABLEError(), c.error);
    EXPECT_EQ(TABLEErrorOffset(), c.offset);
  }
}

TEST_F(TableTest, NullTextFails) {
  EXPECT_EQ(TABLEOpen(&dat, nullptr), nullptr);
  EXPECT_STREQ(TABLEError(), "Syntax error.");
}

}  // namespace
