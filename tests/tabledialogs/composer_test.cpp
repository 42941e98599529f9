// The statement composer and the finishing of an expression, byte for byte, checked by the table
// parser on a real set where the parser is the judge.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Shared.h"
#include "TableStatements.h"
#include "fixture.h"
#include "forms_harness.h"
#include "tabctl.h"

namespace {

using nolk2::MainTopic;

struct Example {
  std::vector<std::string> fields;
  MainTopic main;
  bool nestCounts, nestPercent, nestRates;
  bool abbreviate;
  const char* per;
  const char* statement;
};

TEST(Composer, MakesTheGenerationDialogsStatementsByteForByte) {
  const MainTopic C = MainTopic::Counts, P = MainTopic::Percent, R = MainTopic::Rates;
  const Example examples[] = {
      {{"AGE"}, C, false, false, false, true, "1000", "#+AGE,#"},
      {{"SEX", "AGE"}, C, false, false, false, true, "1000", "#+SEX,#+AGE"},
      {{"REGION", "SEX", "AGE"}, C, false, false, false, true, "1000", "#+REGION,#+SEX,#+AGE"},
      {{"SEX", "AGE"}, P, false, false, false, true, "1000", "#+SEX,%+AGE%"},
      {{"AGE"}, P, false, false, false, true, "1000", "%+AGE%,%"},
      {{"SEX", "AGE"}, R, false, false, false, true, "1000", "#+SEX,#@+AGE@"},
      {{"SEX", "AGE"}, C, false, true, false, true, "1000", "#+SEX,#+%+AGE*(#+%)"},
      {{"AGE"}, C, false, true, false, true, "1000", "#+AGE,#+%"},
      {{"SEX", "AGE"}, C, false, true, true, true, "1000", "#+SEX,#+%+#@+AGE*(#+%+#@)"},
      {{"SEX", "AGE"}, C, false, false, false, false, "1000", " Total  then SEX, Total  then AGE"},
      {{"AGE"}, C, false, false, false, false, "1000", " Total  then AGE, Total "},
      {{"SEX", "AGE"}, R, false, false, false, false, "2000",
       " Total  then SEX, Total  Rate per 2000 then AGE Rate per 2000"},
      // Blanks around the base are ignored; 1000 is the bare rate word.
      {{"AGE"}, R, false, false, false, true, " 1000 ", "#@+AGE@,#@"},
      {{"AGE"}, R, false, false, false, true, " 250", "#@250+AGE@250,#@250"},
      // A field added twice stands twice; nesting under a rate main topic.
      {{"AGE", "AGE"}, C, false, false, false, true, "1000", "#+AGE,#+AGE"},
      {{"SEX", "AGE"}, R, true, true, false, true, "1000", "#+SEX,#@+#+%+AGE*(#@+#+%)"},
      {{"AGE"}, P, true, false, true, false, "1000", " Total  then AGE, Percent  then  Total  then  Total  Rate "},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.statement);
    nolk2::StatementChoice choice;
    choice.main = e.main;
    choice.nestCounts = e.nestCounts;
    choice.nestPercent = e.nestPercent;
    choice.nestRates = e.nestRates;
    choice.abbreviate = e.abbreviate;
    choice.ratePer = e.per;
    EXPECT_EQ(nolk2::ComposeStatement(nolk2::ChooseStatementWords(choice), e.fields), e.statement);
  }
}

// Statistics of a numeric field nest after the counts, percents and rates, in the statement's
// column part; the statistic leaves have one form, abbreviated or not.
TEST(Composer, StatisticsNestAfterTheThenItems) {
  struct Row {
    std::vector<std::string> fields;
    bool nestPercent, abbreviate;
    const char* field;
    bool mean, sum, min, max, n;
    const char* statement;
  } rows[] = {
      {{"REGION"}, false, true, "HHINCOME", true, false, false, false, true, "#+REGION,#+mean(HHINCOME)+n(HHINCOME)"},
      {{"SEX", "AGE"}, true, true, "INC", true, false, false, false, false, "#+SEX,#+%+mean(INC)+AGE*(#+%+mean(INC))"},
      {{"AGE"}, false, false, " INC ", false, true, true, true, false,
       " Total  then AGE, Total  then sum(INC) then min(INC) then max(INC)"},
      {{"AGE"}, false, true, "", true, true, false, false, false, "#+AGE,#"},  // no field: no statistic
      {{"AGE"}, false, true, "INC", false, false, false, false, false, "#+AGE,#"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.statement);
    nolk2::StatementChoice choice;
    choice.nestPercent = r.nestPercent;
    choice.abbreviate = r.abbreviate;
    choice.statField = r.field;
    choice.statMean = r.mean;
    choice.statSum = r.sum;
    choice.statMin = r.min;
    choice.statMax = r.max;
    choice.statN = r.n;
    EXPECT_EQ(nolk2::ComposeStatement(nolk2::ChooseStatementWords(choice), r.fields), r.statement);
  }
}

TEST(Composer, NestingFollowsTheMainTopic) {
  struct Row {
    MainTopic main;
    bool ratesPossible;
    nolk2::NestingEnables want;  // counts, percent, rates, rate base
  } rows[] = {
      {MainTopic::Counts, true, {false, true, true, true}},
      {MainTopic::Counts, false, {false, true, false, false}},
      {MainTopic::Percent, true, {true, false, true, true}},
      {MainTopic::Percent, false, {true, false, false, false}},
      {MainTopic::Rates, true, {true, true, false, true}},
  };
  for (const Row& r : rows) {
    nolk2::NestingEnables got = nolk2::NestingRules(r.main, r.ratesPossible);
    EXPECT_EQ(got.nestCounts, r.want.nestCounts) << int(r.main) << r.ratesPossible;
    EXPECT_EQ(got.nestPercent, r.want.nestPercent) << int(r.main) << r.ratesPossible;
    EXPECT_EQ(got.nestRates, r.want.nestRates) << int(r.main) << r.ratesPossible;
    EXPECT_EQ(got.ratePer, r.want.ratePer) << int(r.main) << r.ratesPossible;
  }
}

TEST(Finishing, AddsBlanksSuffixesAndTheExpressionsOption) {
  struct Row {
    std::vector<std::string> statements;
    nolk2::FinishOptions options;
    const char* finished;
  } rows[] = {
      {{"#+SEX,#+AGE", "#+AGE,#"}, {true, true, true}, "?;  #+SEX,#+AGE/labels, zeros;  #+AGE,#/labels, zeros"},
      {{" Total  then AGE, Total "}, {false, true, false}, "   Total  then AGE, Total /zeros"},
      {{"#+AGE,#"}, {true, true, false}, "  #+AGE,#/labels, zeros"},
      {{"#+AGE,#"}, {true, false, false}, "  #+AGE,#/labels"},
      {{"#+SEX,#", "#+AGE,#"}, {false, false, false}, "  #+SEX,#;  #+AGE,#"},
      // Exprs alone adds "?;" only: ticking it ticks Zeros in the dialog, not here.
      {{"#+AGE,#"}, {false, false, true}, "?;  #+AGE,#"},
      {{}, {true, false, false}, "/labels"},
      // A ";" inside a quoted text (a mask with sections) ends no statement.
      {{"SEX $ \"0;(0)\",#"}, {false, true, false}, "  SEX $ \"0;(0)\",#/zeros"},
      {{"SEX $ \"0;(0);-\",#", "AGE $ \";\",#"}, {true, false, false},
       "  SEX $ \"0;(0);-\",#/labels;  AGE $ \";\",#/labels"},
  };
  for (const Row& r : rows) {
    nolk2::Finished f = nolk2::FinishExpression(nolk2::JoinStatements(r.statements), r.options);
    EXPECT_EQ(f.text, r.finished);
    EXPECT_EQ(f.origin.size(), f.text.size());
  }
  EXPECT_EQ(nolk2::JoinStatements({"a", "b", "c"}), "a;\r\nb;\r\nc");
}

// The line-break conversion is the shared routine's, character for character, on texts full of
// CRs, LFs, blanks and ";".
TEST(Finishing, LineBreaksBecomeBlanksAsTheSharedRoutineMakesThem) {
  std::mt19937 rng(1207);
  const char alphabet[] = {'\r', '\n', ' ', ';', 'A', 'b'};
  for (int n = 0; n < 500; ++n) {
    std::string text;
    for (int k = std::uniform_int_distribution<int>(0, 12)(rng); k > 0; --k)
      text += alphabet[std::uniform_int_distribution<int>(0, 5)(rng)];
    nolk2::Finished f = nolk2::FinishExpression(text, {});
    ASSERT_EQ(f.text, nolk2::StripCRLF(text, true)) << testing::PrintToString(text);
    for (size_t k = 0; k < f.text.size(); ++k) {
      if (f.origin[k] < 0) continue;
      ASSERT_EQ(f.text[k], text[size_t(f.origin[k])]);
    }
  }
}

TEST(InsertAtCaret, PutsBlanksWhereANeighbourIsNotOne) {
  struct Row {
    const char* text;
    int32_t start, end;
    const char* word;
    const char* result;
    int32_t caret;
  } rows[] = {
      {"AGE then", 8, 8, "total ", "AGE then total ", 15},
      {"AGE", 3, 3, " then ", "AGE  then ", 10},
      {"AGE ", 4, 4, " then ", "AGE  then ", 10},
      {"AGE%", 4, 4, "mask \"#0.0\" ", "AGE% mask \"#0.0\" ", 17},
      {"", 0, 0, "SEX", "SEX", 3},
      {"AGE,#", 0, 0, "SEX", "SEX AGE,#", 4},
      {"A by B", 2, 4, "then", "A then B", 6},
      {"AB", 1, 1, "x", "A x B", 4},
      {"AGE", 9, 12, "x", "AGE x", 5},
  };
  for (const Row& r : rows) {
    nolk2::Inserted got = nolk2::InsertAtCaret(r.text, r.start, r.end, r.word);
    EXPECT_EQ(got.text, r.result) << r.text << " + " << r.word;
    EXPECT_EQ(got.caret, r.caret) << r.text << " + " << r.word;
  }
}

TEST(FieldEntries, SearchAnswersAndTypedPrefixesPickEntries) {
  nolk::resetBStrTok();
  const std::vector<std::string> entries = {"AGEGRP recode(AGE)", "SEX Sex", "AGE Age group", "age Lower",
                                            "STATE State"};
  EXPECT_EQ(nolk2::EntryName(entries[0]), "AGEGRP");
  EXPECT_EQ(nolk2::EntryLabel(entries[0]), "recode(AGE)");
  EXPECT_EQ(nolk2::EntryLabel("LONE"), "");
  // Names are matched ignoring case, the first entry wins, unknown names (no key field) drop out,
  // and only names after the first are trimmed.
  EXPECT_EQ(nolk2::FoundEntries("age, sex,NOTE, State", entries), (std::vector<int32_t>{3, 2, 5}));
  EXPECT_EQ(nolk2::FoundEntries(" SEX,AGE", entries), (std::vector<int32_t>{3}));
  EXPECT_TRUE(nolk2::FoundEntries("", entries).empty());
  EXPECT_EQ(nolk2::FilteredEntries("ag", entries), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(nolk2::FilteredEntries("SEX S", entries), (std::vector<int32_t>{2}));
  EXPECT_EQ(nolk2::FilteredEntries("", entries).size(), entries.size());
}

class ComposerOnASet : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    ASSERT_NE(data.dat, nullptr) << sink.lastText();
  }
  harness::ScriptedSink sink;
  tabfix::OpenPersons data;
};

// Dialog states drawn at random: table fields picked from FieldsAndRecodes (recodes, plain and
// string keys, repeats allowed), every main topic and nesting, statistics of a numeric field, both word forms, rate bases as the
// rate box lets them be typed, several statements and every output option. Each draw gives its
// statements and, when they fit a cell, the finished expression the dialog would hand over.
struct Drawn {
  std::vector<std::string> statements;
  std::string finished;  // "" when the joined statements are too long to finish
};
std::vector<Drawn> drawDialogStates(const std::vector<std::string>& entries, uint32_t seed, int rounds) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Drawn> out;
  for (int round = 0; round < rounds; ++round) {
    nolk2::StatementChoice choice;
    choice.main = MainTopic(pick(0, 2));
    nolk2::NestingEnables enabled = nolk2::NestingRules(choice.main, true);
    choice.nestCounts = enabled.nestCounts && pick(0, 1);
    choice.nestPercent = enabled.nestPercent && pick(0, 1);
    choice.nestRates = enabled.nestRates && pick(0, 1);
    choice.abbreviate = pick(0, 1);
    const char* bases[] = {"1000", " 1000", "2000", "100000", "5", "0250"};
    choice.ratePer = bases[pick(0, 5)];
    if (pick(0, 2) == 0) {
      choice.statField = pick(0, 1) ? "INC" : "W";
      choice.statMean = pick(0, 1);
      choice.statSum = pick(0, 1);
      choice.statMin = pick(0, 1);
      choice.statMax = pick(0, 1);
      choice.statN = pick(0, 1);
    }
    nolk2::StatementWords words = nolk2::ChooseStatementWords(choice);
    Drawn d;
    for (int s = pick(1, 3); s > 0; --s) {
      std::vector<std::string> fields;
      for (int f = pick(1, 4); f > 0; --f)
        fields.push_back(nolk2::EntryName(entries[size_t(pick(0, int(entries.size()) - 1))]));
      d.statements.push_back(nolk2::ComposeStatement(words, fields));
    }
    std::string joined = nolk2::JoinStatements(d.statements);
    nolk2::FinishOptions options{bool(pick(0, 1)), bool(pick(0, 1)), bool(pick(0, 1))};
    if (joined.size() < nolk2::kCellTextLimit) d.finished = nolk2::FinishExpression(joined, options).text;
    out.push_back(d);
  }
  return out;
}

// Every statement and every finished expression is accepted by the table parser.
TEST_F(ComposerOnASet, EveryGeneratedExpressionParses) {
  ASSERT_GE(data.fieldsAndRecodes.size(), 6u);
  int finishedChecked = 0;
  for (const Drawn& d : drawDialogStates(data.fieldsAndRecodes, 20261214, 400)) {
    for (const std::string& statement : d.statements)
      ASSERT_EQ(tabfix::parseError(data.dat, statement), "") << '"' << statement << '"';
    if (d.finished.empty()) continue;
    ASSERT_EQ(tabfix::parseError(data.dat, d.finished), "") << '"' << d.finished << '"';
    ++finishedChecked;
  }
  EXPECT_GT(finishedChecked, 100);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// ... and the Tab control on the same dat, with the same recodes attached, takes each finished
// expression and builds it to its last cell.
TEST_F(ComposerOnASet, EveryFinishedExpressionBuildsInTheTabControl) {
  auto tab = tabctl::makeTab();
  tab->Use(data.set->Usage(), "PERSONS");
  ASSERT_TRUE(tab->AttachRecodes(data.dir.file("tset.rcd"), false)) << tab->RecodeErrorText();
  ASSERT_TRUE(tab->RatesArePossible());
  int32_t events = 0;
  QObject::connect(tab.get(), &tabctl::Tab::NumberCell, [&] { ++events; });
  QObject::connect(tab.get(), &tabctl::Tab::TextCell, [&] { ++events; });
  int built = 0;
  for (const Drawn& d : drawDialogStates(data.fieldsAndRecodes, 1214, 150)) {
    if (d.finished.empty()) continue;
    ASSERT_TRUE(tab->Parse(d.finished)) << '"' << d.finished << "\": " << tab->ParseError();
    events = 0;
    ASSERT_TRUE(tab->Build(d.finished, 1, 1)) << '"' << d.finished << '"';
    EXPECT_GT(tab->CellCount(), 0) << d.finished;
    EXPECT_EQ(tab->CellsDone(), tab->CellCount()) << d.finished;
    EXPECT_GE(events, tab->CellCount()) << d.finished;
    ++built;
  }
  EXPECT_GT(built, 50);
  tab->Unbind();
}

// An emptied rate box: the full words leave " Rate per " with nothing after it, which the parser
// refuses; the one-character form is a rate without a base.
TEST_F(ComposerOnASet, AnEmptiedRateBaseSplitsTheTwoForms) {
  nolk2::StatementChoice choice;
  choice.main = MainTopic::Rates;
  choice.ratePer = "";
  choice.abbreviate = true;
  std::string abbreviated = nolk2::ComposeStatement(nolk2::ChooseStatementWords(choice), {"SEX", "AGE"});
  EXPECT_EQ(abbreviated, "#+SEX,#@+AGE@");
  EXPECT_EQ(tabfix::parseError(data.dat, abbreviated), "");
  choice.abbreviate = false;
  std::string full = nolk2::ComposeStatement(nolk2::ChooseStatementWords(choice), {"SEX", "AGE"});
  EXPECT_EQ(full, " Total  then SEX, Total  Rate per  then AGE Rate per ");
  EXPECT_NE(tabfix::parseError(data.dat, full), "");
  sink.clear();
}

// A refused expression puts the caret in the user's own text just after the token the parser
// stopped at, although the parser measured the finished text (leading blanks, "?;", line breaks
// turned into blanks, suffixes).
TEST_F(ComposerOnASet, AParseErrorOffsetLeadsBackToTheUsersText) {
  struct Row {
    const char* box;
    nolk2::FinishOptions options;
    const char* beforeCaret;  // the box's text up to where the caret must go
  } rows[] = {
      {"#+SEX,#+AGE by", {}, "#+SEX,#+AGE by"},
      {"#+SEX,#+AGE by", {true, true, true}, "#+SEX,#+AGE by"},
      {"#+SEX,#;\r\n#+AGE,# then by", {false, true, true}, "#+SEX,#;\r\n#+AGE,# then by"},
      {"#+SEX,#;\n\n#+NOTE,#", {true, false, false}, "#+SEX,#;\n\n#+NOTE"},
      {"#+AGE by SEX SEX", {true, false, false}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.box);
    nolk2::Finished f = nolk2::FinishExpression(r.box, r.options);
    ASSERT_EQ(TABLEOpen(data.dat, f.text.c_str()), nullptr) << f.text;
    int32_t caret = f.sourceOffset(TABLEErrorOffset());
    EXPECT_EQ(std::string(r.box).substr(0, size_t(caret)), r.beforeCaret)
        << TABLEError() << " at " << TABLEErrorOffset() << " of \"" << f.text << '"';
  }
  sink.clear();
}

}  // namespace

// The error ticks write each estimate's standard error and margin of error after it; the last
// field is crossed with the estimates and their errors, so every cell of it has them; a rate, a
// minimum, a maximum and a number of records get none. Each statement parses and builds.
TEST_F(ComposerOnASet, ErrorTicksFollowEveryEstimate) {
  struct Row {
    std::vector<std::string> fields;
    MainTopic main;
    bool nestCounts, nestPercent, abbreviate, se, moe;
    const char *field, *statement;
    bool mean = false, min = false;
  } rows[] = {
      {{"REGION"}, MainTopic::Counts, false, false, true, true, false, "", "#+REGION,#+se(#)"},
      {{"SEX", "AGE"}, MainTopic::Counts, false, false, true, true, false, "", "#+SEX,#+se(#)+AGE*(#+se(#))"},
      {{"SEX", "AGE"}, MainTopic::Percent, false, false, true, true, true, "",
       "#+SEX,%+se(%)+moe(%)+AGE*(%+se(%)+moe(%))"},
      {{"SEX"}, MainTopic::Counts, false, false, true, true, false, "INC",
       "#+SEX,#+se(#)+mean(INC)+se(mean(INC))+min(INC)", true, true},
      {{"SEX", "AGE"}, MainTopic::Counts, false, true, true, false, true, "",
       "#+SEX,#+moe(#)+%+moe(%)+AGE*(#+moe(#)+%+moe(%))"},
      // Rates have no errors: without a nested count or percent nothing changes.
      {{"SEX", "AGE"}, MainTopic::Rates, false, false, true, true, true, "", "#+SEX,#@+AGE@"},
      {{"SEX", "AGE"}, MainTopic::Rates, true, false, true, true, false, "", "#+SEX,#@+#+se(#)+AGE*(#@+#+se(#))"},
      {{"AGE"}, MainTopic::Counts, false, false, false, true, false, "", " Total  then AGE, Total  then se(#)"},
      // No tick: the statement stays as before.
      {{"SEX", "AGE"}, MainTopic::Counts, false, false, true, false, false, "", "#+SEX,#+AGE"},
  };
  auto tab = std::make_shared<tabctl::Tab>();
  tab->Use(data.set->Usage(), "PERSONS");
  tab->setWeight("W");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.statement);
    nolk2::StatementChoice choice;
    choice.main = r.main;
    choice.nestCounts = r.nestCounts;
    choice.nestPercent = r.nestPercent;
    choice.abbreviate = r.abbreviate;
    choice.standardErrors = r.se;
    choice.margins = r.moe;
    choice.statField = r.field;
    choice.statMean = r.mean;
    choice.statMin = r.min;
    const std::string statement = nolk2::ComposeStatement(nolk2::ChooseStatementWords(choice), r.fields);
    EXPECT_EQ(statement, r.statement);
    ASSERT_TRUE(tab->Parse(statement)) << tab->ParseError();
    ASSERT_TRUE(tab->Build(statement, 1, 1));
    EXPECT_EQ(tab->CellsDone(), tab->CellCount());
  }
  tab->Unbind();
}
