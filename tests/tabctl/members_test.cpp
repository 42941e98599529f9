// The control's members outside the examples' tables: parsing and its messages, stopping and
// re-entrant calls, binding, selection and weight, recodes, and calls by member name.
#include <gtest/gtest.h>

#include "fixture.h"
#include "gramox.h"

namespace {

using tabfix::Bound;

// One expected failure of Parse: the text given, the exact message ParseError must then return,
// and the position ParseErrorOffset must report.
struct ParseCase {
  const char* text;
  const char* error;
  int32_t offset;
};

// Each failing text must set both the message and the offset. IsTableExpression must then leave
// the last failure's message and offset untouched, and only a successful Parse clears them.
TEST(TabParse, FailuresGiveTheTextAndOffsetAndIsTableExpressionChangesNothing) {
  Bound b;
  harness::ScriptedSink prompts;
  prompts.allowUnscriptedOk = false;  // no parser box may reach the user
  // Offsets point just past where reading stopped. For example, "NOSUCH" ends at 6, "W" at 1,
  // "SEX[2]" at 8, and "AGE by" at 6, which becomes 8 once "?;" is put in front. Messages about
  // the table as a whole (rate base, too few items) report 0.
  const ParseCase cases[] = {
      // A table followed by more: placed just after the first word no table continues with.
      {"AGE by SEX AGE", "Syntax error", 14},
      {"#+SEX,#+AGE/zeros/labels", "Syntax error", 18},  // options go after one slash
      {"AGE by SEX FOO", "FOO is neither a field nor a recode of PERSONS.", 14},
      {"AGE by", "Syntax error", 6},
      {"W,#", "non-key field", 1},
      {"#+AGE@x", "Rate base must be a positive number: x.", 0},
      {"#+AGE@0", "Rate base must be a positive number: 0.", 0},
      {"SEX", "A table needs at least two items, for example \"SEX,#\".", 0},
      {"\"SEX\"", "A table needs at least two items, for example \"SEX,#\".", 0},
      // A name the dat does not have (a recode not attached, say) is named.
      {"NOSUCH,#", "NOSUCH is neither a field nor a recode of PERSONS.", 6},
      {"#+SEX,#+AGEGRP", "AGEGRP is neither a field nor a recode of PERSONS.", 14},
      {"#+SEX[2],#+AGE", "subscript specified for non-distinct field", 8},
      {"#+SEX,#+mean", "Syntax error", 12},  // a word of the language, not an unknown name
      {"?;AGE by", "Syntax error", 8},
  };
  // Message and offset are checked together for every case, so a right message at a wrong place
  // still fails.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(b.tab->Parse(c.text));
    EXPECT_EQ(b.tab->ParseError(), c.error);
    EXPECT_EQ(b.tab->ParseErrorOffset(), c.offset);
  }
  // The good texts cover a "?;" prefix, a quoted rate base, a bare rate base, and options in
  // either order, with or without a blank after their comma.
  for (const char* good : {"SEX,#", "?;SEX,#", "SEX%", "#+AGE@2000,SEX", "AGE@\"2.5\",#", "#+SEX,#+AGE/labels, zeros",
                           "#+SEX,#+AGE/zeros,labels"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(b.tab->IsTableExpression(good));
    EXPECT_EQ(b.tab->ParseError(), "Syntax error");  // the last failed Parse's, unchanged
    // 8 is the offset of "?;AGE by", the last failing case in the table above.
    EXPECT_EQ(b.tab->ParseErrorOffset(), 8);
  }
  // Like "SEX" above, a lone item is not a table expression.
  EXPECT_FALSE(b.tab->IsTableExpression("Total"));
  // Unlike IsTableExpression, a successful Parse resets the error to an empty text at offset 0.
  EXPECT_TRUE(b.tab->Parse("SEX,#"));
  EXPECT_EQ(b.tab->ParseError(), "");
  EXPECT_EQ(b.tab->ParseErrorOffset(), 0);
}

// A Bound on POP binds the population dat itself, which has no population file of its own. Any
// rate there is refused, at the end of "#+AGE@" (6) and after "SEX rate" (8).
TEST(TabParse, RatesNeedAPopulationFileAndLimitsAreReportedNotFatal) {
  Bound pop("POP");
  EXPECT_FALSE(pop.tab->RatesArePossible());
  EXPECT_FALSE(pop.tab->Parse("#+AGE@"));
  EXPECT_EQ(pop.tab->ParseError(), "Rates are not possible: POP has no population file.");
  EXPECT_EQ(pop.tab->ParseErrorOffset(), 6);
  EXPECT_FALSE(pop.tab->Parse("SEX rate,#"));
  EXPECT_EQ(pop.tab->ParseErrorOffset(), 8);

  // The default Bound is the PERSONS dat, whose population file makes rates possible.
  Bound b;
  harness::ScriptedSink prompts;
  EXPECT_TRUE(b.tab->RatesArePossible());
  // Past Gramox's 256 nodes; past the cell limit of one statement.
  std::string many = "SEX";
  // 201 leaves plus 200 "+" operators already need about 400 nodes, well past 256.
  for (int i = 0; i < 200; ++i) many += "+AGE";
  many += ",#";
  EXPECT_FALSE(b.tab->Parse(many));
  EXPECT_EQ(b.tab->ParseError(), "tree nodes exhausted");
  // Build refuses the same text the same way and reports no cells.
  EXPECT_FALSE(b.tab->Build(many, 1, 1));
  EXPECT_EQ(b.tab->CellCount(), 0);
  std::string big = "AGE";
  // Fifteen AGE factors crossed against one "#" column give 3^15 = 14348907 cells, one for each
  // combination of AGE's three codes.
  for (int i = 0; i < 14; ++i) big += "*AGE";
  big += ",#";
  EXPECT_FALSE(b.tab->Parse(big));
  EXPECT_EQ(b.tab->ParseError(), "Table too large: 14348907 cells.");
  // Neither the refused parses nor the refused Build emitted any event.
  EXPECT_TRUE(b.events().empty());
}

// CellCount and CellsDone must match sizes read independently from the engine's own tree for the
// same text, summed over every ";"-separated statement.
TEST(TabBuild, CellCountIsGramoxsSizeOfEveryStatement) {
  Bound b;
  harness::ScriptedSink prompts;
  // AGEGRP must be attached before any text below that names it will parse.
  ASSERT_TRUE(b.tab->AttachRecodes(b.dir.file("agegrp.rcd"), false));
  for (const char* text : {"#+SEX,#+AGE", "SEX,#+AGE,#+%", "AGE*SEX+AGEGRP,SEX*(#+%)+#@",
                           "(SEX+#)*AGE,AGEGRP;SEX", "SEX*AGE*AGEGRP,#;#+%,AGE@ $\"0\""}) {
    SCOPED_TRACE(text);
    // Events are cleared per text so the count of N events belongs to this Build alone.
    b.events().clear();
    ASSERT_TRUE(b.tab->Build(text, 1, 1)) << b.tab->ParseError();
    int64_t expected = 0;
    {
      prompt::QuietScope quiet;
      // The engine's tree is opened on the control's own dat handle, so both read the same dat and
      // recodes.
      TableRecord* r = TABLEOpen(automation::handleOf(b.tab->DatUsage(), automation::HandleKind::Dat), text);
      ASSERT_NE(r, nullptr);
      // The statements hang from ";" nodes, right-recursively.
      for (TableNode* n = r->root; n;) {
        // For "A;B;C" the root is ";" with A on its left and another ";" on its right. The loop
        // adds A, then B, then reaches C, which is not a ";", adds it and stops.
        if (n->symbol && n->symbol->type == TABLE_SEMICOLON) {
          expected += n->left->size;
          n = n->right;
        } else {
          expected += n->size;
          n = nullptr;
        }
      }
      TABLEClose(r);
    }
    EXPECT_EQ(b.tab->CellCount(), expected);
    EXPECT_EQ(b.tab->CellsDone(), expected);
    int data = 0;
    for (const tabfix::Event& e : b.events())
      if (e.kind == 'N') ++data;
    // A cell need not arrive as an N event, so the number events can only be bounded by the cell
    // count, not equal to it.
    EXPECT_LE(data, expected);
  }
}

// A stop must end the build at the very event in which it was requested. Rows already begun are
// still finished or retracted whole.
TEST(TabBuild, StopBuildEndsAtTheEventItCameInAndNeverHalfRetractsARow) {
  struct Case {
    const char* text;
    const char* selection;
    char kind;
    int nth;  // StopBuild inside the nth event of that kind
    // CellsDone expected after the stop.
    int32_t done;
    // Total events expected, the stopping event included.
    size_t events;
  } cases[] = {
      {"#+SEX,#+AGE", "", 'N', 6, 6, 14},  // E1: up to r5's N4
      {"#+SEX,#+AGE", "SEX=2", 'D', 1, 8, 22},  // E6(a): D2-D6 still come
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bound b;
    harness::ScriptedSink prompts;
    // With "SEX=2" the build retracts rows, which produces the D events the second case stops in.
    b.tab->setSelection(c.selection);
    int seen = 0;
    b.recorder.during = [&](const tabfix::Event& e) {
      // The handler runs inside each event, so StopBuild is called while the build is still
      // running.
      if (e.kind == c.kind && ++seen == c.nth) b.tab->StopBuild();
    };
    // A stopped Build still returns true. In the second case the stop in D1 still lets D2 to D6
    // come, so 22 events arrive and CellsDone reaches 8.
    EXPECT_TRUE(b.tab->Build(c.text, 1, 1));
    EXPECT_EQ(b.tab->CellsDone(), c.done);
    EXPECT_EQ(b.events().size(), c.events);
    // The last event is of the kind the stop came in, so nothing of another kind follows it.
    EXPECT_EQ(b.events().back().kind, c.kind);
    EXPECT_FALSE(b.tab->Busy());
  }

  // A stop while idle is kept for the next Build, which consumes it.
  Bound b;
  b.tab->StopBuild();
  // The stop left pending while idle makes this Build return false without events, and it is used
  // up by that call.
  EXPECT_FALSE(b.tab->Build("#+SEX,#+AGE", 1, 1));
  EXPECT_TRUE(b.events().empty());
  // The following Build runs in full: 21 events, the same count as the E1 table.
  EXPECT_TRUE(b.tab->Build("#+SEX,#+AGE", 1, 1));
  EXPECT_EQ(b.events().size(), 21u);
}

TEST(TabBuild, HandlersMayParseButNotBuildOrChangeTheSelection) {
  Bound b;
  harness::ScriptedSink prompts;
  // Only the first event tries the nested calls. Otherwise every one of the 21 events would repeat
  // them and add its own failures.
  bool once = false;
  b.recorder.during = [&](const tabfix::Event&) {
    if (once) return;
    once = true;
    EXPECT_TRUE(b.tab->Busy());
    size_t before = b.events().size();
    // A nested Build is refused and adds no event to the running one.
    EXPECT_FALSE(b.tab->Build("#+AGE,#", 1, 1));
    EXPECT_EQ(b.events().size(), before);
    EXPECT_TRUE(b.tab->Parse("#+AGE,#"));
    try {
      b.tab->setSelection("SEX=1");
      ADD_FAILURE() << "no error while building";
    } catch (const automation::ComError& e) {
      // While a build runs, setSelection throws object error 1 with source "Tab". AttachRecodes
      // does not throw; it returns false and puts the same text in RecodeErrorText.
      EXPECT_EQ(e.number(), automation::objectError(1));
      EXPECT_EQ(e.description(), "A table is being built.");
      EXPECT_EQ(e.source(), "Tab");
    }
    EXPECT_FALSE(b.tab->AttachRecodes(b.dir.file("agegrp.rcd"), true));
    EXPECT_EQ(b.tab->RecodeErrorText(), "A table is being built.");
  };
  ASSERT_TRUE(b.tab->Build("#+SEX,#+AGE", 1, 1));
  EXPECT_EQ(b.events().size(), 21u);  // E1 unchanged
  // The seventh event still carries 20, so the nested Parse of "#+AGE,#" did not change the table
  // being built.
  EXPECT_EQ(b.events()[6].number, 20);
  // The refused setSelection left the selection empty.
  EXPECT_EQ(b.tab->Selection(), "");
}

TEST(TabBuild, ASelectionByRecordPositionIsLeftOutOfThePopulation) {
  Bound b;
  harness::ScriptedSink prompts;
  // "count<=10" selects by record position: the first 10 of the 20 records.
  b.tab->setSelection("count<=10");
  ASSERT_EQ(b.tab->SelectedCount(), 10);
  // The rates count only the selected records, but the population stays the whole POP (13000 +
  // 15500 = 28500). That gives 1000*10/28500 = 0.35 for the total, and the diagnostics lines say
  // the selection was not applied there.
  ASSERT_TRUE(b.tab->Build("diagnostics;#+SEX,#@", 1, 1));
  EXPECT_TRUE(tabfix::sameEvents(b.events(), tabfix::parse(R"x(
r2: T3 "Rate per 1000" r
r3: T1 "Total" l; N3 0.35(=1000*10/28500)
r4: T1 "SEX" l; T2 "1" l; N3 0.69(=1000*9/13000)
r5: T2 "2" l; N3 0.06(=1000*1/15500)
r7: T1 "Dat PERSONS: 20 records, 10 selected" l
r8: T1 "Selection: count<=10; weight: none" l
r9: T1 "Population dat POP: weight PW; selection not applied" l
r10: T1 "Cells: 3; rows: 3; columns: 1; rows suppressed: 0; unavailable: 0" l
)x")));
}

// Where a percent and a rate cross, the header decides the cell: a rate in the header is a rate
// of all persons (1000 * 20 / 28500), a percent there is the whole (100).
TEST(TabBuild, APercentCrossedWithARateIsWhatTheHeaderSays) {
  // An expression and the events it must produce, in the fixture's text form.
  struct Case {
    const char* expression;
    const char* events;
  } cases[] = {
      {"%,#@", R"x(
r2: T2 "Rate per 1000" r
r3: T1 "Percent" l; N2 0.7(=1000*20/28500)
)x"},
      {"#@,%", R"x(
r2: T2 "Percent" r
r3: T1 "Rate per 1000" l; N2 100(=100*20/20)
)x"},
  };
  // Each case gets a fresh Bound so one build's events never mix with another's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Bound b;
    ASSERT_TRUE(b.tab->Build(c.expression, 1, 1));
    EXPECT_TRUE(tabfix::sameEvents(b.events(), tabfix::parse(c.events)));
  }
}

// Weights near the largest double: a percent is still its share (50), and a rate that no double
// holds is not available, as one divided by a population of 0 is not.
TEST(TabBuild, PercentsOfHugeWeightsAreRightAndRatesNoDoubleHoldsAreNotAvailable) {
  // Each P record weighs 8e307, and two of them sum to 1.6e308, still within a double. Each POP
  // record weighs 1.
  const char* description = R"set(
set BIG label "Huge weights"
dat P label "People" pop 2 hasweights
field SEX label "Sex" start 1 len 1 type 2 key indexed
field W label "Weight" start 2 len 1 type 3 weights 8e307 8e307
record "11"
record "21"
dat POP label "Population" popfile
field SEX label "Sex" start 1 len 1 type 2 key indexed
field PW label "People" start 2 len 1 type 3 weighted rateweight weights 1 1
record "1"
record "2"
)set";
  tabfix::Bound b("P", description);
  ASSERT_NE(b.set, nullptr);
  b.tab->setWeight("W");
  b.tab->setFTDenominatorUnavailable("Not available.");
  b.tab->setFTDenominatorUnavailableID("---");
  // The percent of one record is 100*8e307/1.6e308 = 50. The rate per 1000 would be 1000*8e307/1 =
  // 8e310, which no double holds, so every rate cell shows the "---" marker.
  ASSERT_TRUE(b.tab->Build("#+SEX,%+#@", 1, 1));
  // The marker's footnote line joins the unavailable ID set above to its text.
  EXPECT_TRUE(tabfix::sameEvents(b.events(), tabfix::parse(R"x(
r2: T3 "Percent" r; T4 "Rate per 1000" r
r3: T1 "Total" l; N3 100(=100*1/1); T4* "---" r
r4: T1 "SEX" l; T2 "1" l; N3 50(=100*1/2); T4* "---" r
r5: T2 "2" l; N3 50(=100*1/2); T4* "---" r
r7: T1 "--- Not available." l
)x")));
}

TEST(TabBuild, NothingToBuildReturnsFalseWithoutEvents) {
  Bound b;
  harness::ScriptedSink prompts;
  // NOCODE has no codes, so there is nothing to tabulate and no cells are counted.
  EXPECT_FALSE(b.tab->Build("NOCODE,#", 1, 1));  // a key field without codes
  EXPECT_EQ(b.tab->CellCount(), 0);
  // A 0 in either numeric argument of Build is refused before any event.
  EXPECT_FALSE(b.tab->Build("SEX,#", 0, 1));
  EXPECT_FALSE(b.tab->Build("SEX,#", 1, 0));
  EXPECT_FALSE(b.tab->Build("AGE by", 1, 1));
  EXPECT_EQ(b.tab->ParseError(), "Syntax error");
  EXPECT_TRUE(b.events().empty());
}

TEST(TabBuild, OptionsApplyToEveryStatement) {
  Bound b;
  harness::ScriptedSink prompts;
  // "/labels" is written after the second statement but also changes the first: SEX's labels
  // appear and its bare name does not.
  ASSERT_TRUE(b.tab->Build("#+SEX,#;#+AGE,#/labels", 1, 1));
  std::vector<std::string> texts;
  for (const tabfix::Event& e : b.events())
    if (e.kind == 'T') texts.push_back(e.text);
  for (const char* t : {"Sex", "Male", "Female", "Age group", "Under 18"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "SEX"), texts.end());
}

TEST(TabBinding, UseSelectionAndWeight) {
  Bound b;
  harness::ScriptedSink prompts;
  tabctl::Tab& t = *b.tab;
  EXPECT_EQ(t.DatName(), "PERSONS");
  EXPECT_EQ(t.DatTitle(), "Persons");
  EXPECT_EQ(t.RecordCount(), 20);
  EXPECT_TRUE(t.HasWeights());
  EXPECT_TRUE(t.AskWeightAtStart());
  EXPECT_EQ(t.UnreliableRateCount(), 20);
  EXPECT_EQ(t.SelectedCount(), 20);
  EXPECT_EQ(t.StatusText(), "Unweighted");
  // The dat usage is a real dat handle of the usage table.
  EXPECT_NE(automation::handleOf(t.DatUsage(), automation::HandleKind::Dat), nullptr);

  // Weight names are matched regardless of case and stored as the dat spells them ("W").
  t.setWeight("w");
  EXPECT_EQ(t.Weight(), "W");
  EXPECT_EQ(t.WeightLabel(), "Person weight");
  EXPECT_FALSE(t.AskWeightAtStart());
  EXPECT_EQ(t.StatusText(), "Weighted by W");
  // 2800 is the weighted record count. With "SEX=1" it falls to 1300, the same weighted count the
  // late-binding test shows for code 1.
  EXPECT_EQ(t.StatusRecordCount(), 2800);
  // Blanks around a selection are trimmed before it is kept.
  t.setSelection("  SEX=1 ");
  EXPECT_EQ(t.Selection(), "SEX=1");
  EXPECT_EQ(t.SelectedCount(), 9);
  EXPECT_EQ(t.StatusRecordCount(), 1300);
  // A selection that matches no record is not kept: the count reads 0, but the previous selection
  // stays in force.
  t.setSelection("SEX=9");  // selects nothing: not taken
  EXPECT_EQ(t.SelectedCount(), 0);
  EXPECT_EQ(t.Selection(), "SEX=1");
  try {
    // Setting a non-weight field as the weight throws object error 5 and names the field.
    t.setWeight("SEX");
    ADD_FAILURE();
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.number(), automation::objectError(5));
    EXPECT_EQ(e.description(), "SEX is not a weight field of PERSONS.");
  }
  try {
    // A Use with an unknown dat throws object error 3 and leaves the control unbound, with its
    // selection and weight cleared.
    t.Use(b.setUsage, "NOSUCH");
    ADD_FAILURE();
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.number(), automation::objectError(3));
    EXPECT_EQ(e.description(), "NOSUCH is not a dat of the set.");
  }
  EXPECT_EQ(t.DatUsage(), 0);
  EXPECT_EQ(t.Selection(), "");
  EXPECT_EQ(t.StatusText(), "Unweighted");
  try {
    // Usage 0 means no set is open, and Use refuses it.
    t.Use(0, "PERSONS");
    ADD_FAILURE();
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.description(), "No set is open.");
  }
  try {
    t.setSelection("SEX=1");
    ADD_FAILURE();
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.description(), "No dat is bound.");
  }
  // While unbound, Parse fails with the same "No dat is bound." text that setSelection throws.
  EXPECT_FALSE(t.Parse("SEX,#"));
  EXPECT_EQ(t.ParseError(), "No dat is bound.");
  // Dat names are matched regardless of case, and a successful Use returns a positive usage.
  EXPECT_GT(t.Use(b.setUsage, "persons"), 0);
  EXPECT_EQ(t.DatName(), "PERSONS");
}

TEST(TabBinding, ASetClosedUnderTheControlLeavesItUnboundNotCrashed) {
  Bound b;
  harness::ScriptedSink prompts;
  ASSERT_TRUE(b.tab->AttachRecodes(b.dir.file("agegrp.rcd"), false));
  int32_t usage = b.tab->DatUsage();
  // Closing the set under the control drops its dat usage and handle. Every later call fails or
  // does nothing, without throwing.
  b.closeSet();
  EXPECT_EQ(b.tab->DatUsage(), 0);
  EXPECT_EQ(automation::handleOf(usage, automation::HandleKind::Dat), nullptr);
  EXPECT_FALSE(b.tab->Build("#+SEX,#+AGE", 1, 1));
  EXPECT_FALSE(b.tab->Parse("SEX,#"));
  EXPECT_EQ(b.tab->ParseError(), "No dat is bound.");
  // The attached recodes are dropped with the binding.
  EXPECT_EQ(b.tab->RecodeDefinitionCount(), 0);
  EXPECT_NO_THROW(b.tab->Unbind());
  EXPECT_TRUE(b.events().empty());
}

TEST(TabRecodes, AttachCheckReleaseAndTheirErrors) {
  Bound b;
  harness::ScriptedSink prompts;
  tabctl::Tab& t = *b.tab;
  int changed = 0;
  // Counts RecodesChanged, which fires on each attach that changes the recodes and on release.
  QObject::connect(&t, &tabctl::Tab::RecodesChanged, [&] { ++changed; });

  ASSERT_TRUE(t.AttachRecodes(b.dir.file("agegrp.rcd"), false));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(t.RecodeFile(), b.dir.file("agegrp.rcd"));
  EXPECT_EQ(t.RecodeDefinitionCount(), 1);
  EXPECT_EQ(t.IthRecodeName(0), "AGEGRP");
  EXPECT_EQ(t.IthRecodeFieldName(0), "AGE");
  // The true form carries the recode's label and category labels; the false form leaves them out.
  EXPECT_EQ(t.IthRecodeDefinition(0, true),
            "#recode AGEGRP \"Age, two groups\" \r\n   on AGE , =1 \"Child\", =2|3 \"Adult\";\r\n");
  EXPECT_EQ(t.IthRecodeDefinition(0, false), "#recode AGEGRP \r\n   on AGE , =1, =2|3;\r\n");
  // An index past the last definition gives an empty name.
  EXPECT_EQ(t.IthRecodeName(1), "");
  EXPECT_EQ(t.StatusText(), "Unweighted; recodes from " + b.dir.file("agegrp.rcd"));
  t.ReleaseRecodes();
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(t.RecodeDefinitionCount(), 0);
  EXPECT_EQ(t.RecodeFile(), "");

  struct Bad {
    const char* name;
    const char* text;  // nullptr: no such file
    const char* error;
    // For texts that were read, line and column are 1-based, and offset is one past the text's
    // last byte: "#recode C on AGE =1 to 3;" is 25 bytes, so 26.
    int32_t line, column, offset;
  } bad[] = {
      {"syntax.rcd", "#recode\nA", "Syntax error", 2, 2, 10},
      {"missing.rcd", nullptr, "Unable to open ", 0, 0, 0},
      {"refused.rcd", "#recode C on AGE =1 to 3;", "Recode C: the engine refused a category.", 1, 26, 26},
      {"damaged.rcd", "#recode D on AGE =1 \"\x01\xff", "Syntax error", 1, 24, 24},
  };
  // Attaching AGEGRP again lets each failure below be shown to leave this one definition in place.
  ASSERT_TRUE(t.AttachRecodes(b.dir.file("agegrp.rcd"), false));
  changed = 0;
  for (const Bad& x : bad) {
    SCOPED_TRACE(x.name);
    std::string path = b.dir.file(x.name);
    if (x.text) harness::writeFile(path, x.text);
    // A check-only attach and a real attach must fail identically, and neither may touch the
    // attached recodes or fire RecodesChanged.
    for (bool checkOnly : {true, false}) {
      EXPECT_FALSE(t.AttachRecodes(path, checkOnly));
      // For a missing file, the error text is "Unable to open " followed by the path.
      EXPECT_EQ(t.RecodeErrorText(), x.text ? x.error : x.error + path);
      EXPECT_EQ(t.RecodeErrorLine(), x.line);
      EXPECT_EQ(t.RecodeErrorColumn(), x.column);
      EXPECT_EQ(t.RecodeErrorOffset(), x.offset);
      // A failed check leaves the attached recodes as they were.
      EXPECT_EQ(t.RecodeDefinitionCount(), 1);
      EXPECT_EQ(changed, 0);
    }
  }

  // A name given twice is one recode, from its later statement, at that statement's place.
  harness::writeFile(b.dir.file("dup.rcd"),
                     "#recode A on SEX =1;\n#recode B on AGE =1;\n#recode A on AGE =2;\n");
  // The second "A" replaces the first and takes its later place, after B. That leaves two
  // definitions, the second of them on AGE.
  ASSERT_TRUE(t.AttachRecodes(b.dir.file("dup.rcd"), false));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(t.RecodeDefinitionCount(), 2);
  EXPECT_EQ(t.IthRecodeName(0), "B");
  EXPECT_EQ(t.IthRecodeName(1), "A");
  EXPECT_EQ(t.IthRecodeFieldName(1), "AGE");
  // A recode without a label is written with an empty "" label.
  EXPECT_EQ(t.IthRecodeDefinition(1, true), "#recode A \"\" \r\n   on AGE , =2;\r\n");
  // Checking alone changes nothing.
  EXPECT_TRUE(t.AttachRecodes(b.dir.file("agegrp.rcd"), true));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(t.IthRecodeName(0), "B");
  // None of the failures above raised a prompt.
  EXPECT_TRUE(prompts.prompts.empty());
}

// A definition as the control gives it, saved and attached again, reads back the same: the
// editors show definitions and users attach what they show.
TEST(TabRecodes, ADefinitionAttachedAgainIsTheSameDefinition) {
  Bound b;
  harness::ScriptedSink prompts;
  tabctl::Tab& t = *b.tab;
  std::string path = b.dir.file("again.rcd");
  harness::writeFile(path, "#recode MEN on SEX @SEX=1 and AGE!=3 \"Men\", @ AGE=3 , =2 \"Women\";\n");
  ASSERT_TRUE(t.AttachRecodes(path, false)) << t.RecodeErrorText();
  const std::string first = t.IthRecodeDefinition(0, true);
  // The written form normalizes the text: "@ AGE=3" becomes "@AGE=3", an empty label is added, and
  // a "," goes after the field name.
  EXPECT_EQ(first, "#recode MEN \"\" \r\n   on SEX , @SEX=1 and AGE!=3 \"Men\", @AGE=3 , =2 \"Women\";\r\n");
  // Writing that form back and attaching it twice must give the same text each time, so it is a
  // fixed point of attach and show.
  for (int round = 0; round < 2; ++round) {
    harness::writeFile(path, t.IthRecodeDefinition(0, true));
    ASSERT_TRUE(t.AttachRecodes(path, false)) << t.RecodeErrorText();
    EXPECT_EQ(t.IthRecodeDefinition(0, true), first);
    // Without labels, "Men" and "Women" drop but the "@" conditions stay.
    EXPECT_EQ(t.IthRecodeDefinition(0, false), "#recode MEN \r\n   on SEX , @SEX=1 and AGE!=3 , @AGE=3 , =2;\r\n");
  }
}

// An "@" category is shown as written, blanks before its end included, and counts its records.
TEST(TabRecodes, AnAtCategoryIsShownAsWrittenWithItsBlanks) {
  Bound b;
  harness::ScriptedSink prompts;
  std::string path = b.dir.file("adults.rcd");
  harness::writeFile(path, "#recode ADULTS on AGE @AGE>=2 and SEX=1 , =1 \"Child\";\n");
  ASSERT_TRUE(b.tab->AttachRecodes(path, false)) << b.tab->RecodeErrorText();
  // Six records meet the "@" condition and seven fall in "=1". The "@" label keeps its blank
  // before the comma.
  ASSERT_TRUE(b.tab->Build("ADULTS,#", 1, 1));
  EXPECT_TRUE(tabfix::sameEvents(b.events(), tabfix::parse(R"x(
r2: T3 "Total" r
r3: T1 "ADULTS" l; T2 "@AGE>=2 and SEX=1 " l; N3 6
r4: T2 "=1" l; N3 7
)x")));
}

// A late-bound host: the members by name, the events as calls on its sink.
class Sink : public automation::Object {
 public:
  // Each call received, as its member name followed by its arguments as text, separated by blanks.
  std::vector<std::string> calls;
  automation::Variant invoke(std::string_view member, automation::CallKind,
                             std::vector<automation::Variant>& args) override {
    std::string c(member);
    for (const automation::Variant& a : args) c += " " + a.toString();
    calls.push_back(c);
    return {};
  }
};

TEST(TabLateBinding, MembersByNameAndEventsOnTheSink) {
  Bound b;
  harness::ScriptedSink prompts;
  // The control is created by name and driven only through call, put and get below.
  automation::ObjectPtr tab = automation::createObject("tablib.tab");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(automation::Variant(tab).typeName(), "Tab");
  auto sink = std::make_shared<Sink>();
  // Once the sink is set, events arrive as invoke calls on it: "TextCell row column text
  // alignment" and "NumberCell row column value format".
  static_cast<tabctl::Tab&>(*tab).setEventSink(sink);
  EXPECT_GT(automation::call(tab, "Use", b.setUsage, "PERSONS").toLong(), 0);
  automation::put(tab, "Weight", "W");
  automation::put(tab, "FTQuantityZeroID", "-");
  EXPECT_EQ(automation::get(tab, "Weight").toString(), "W");
  EXPECT_TRUE(automation::call(tab, "IsTableExpression", "SEX,#").toBool());
  EXPECT_TRUE(automation::call(tab, "Build", "SEX,#", 1, 1).toBool());
  // "SEX,#" with no Total makes one cell for each of SEX's two codes.
  EXPECT_EQ(automation::get(tab, "CellCount").toLong(), 2);
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"TextCell 2 3 Total r", "TextCell 3 1 SEX l",
                                                    "TextCell 3 2 1 l", "NumberCell 3 3 1300 #,##0",
                                                    "TextCell 4 2 2 l", "NumberCell 4 3 1500 #,##0"}));
  automation::call(tab, "Unbind");
  EXPECT_EQ(automation::get(tab, "DatUsage").toLong(), 0);
  try {
    // An unknown member name throws kMemberNotFound instead of returning an empty value.
    automation::call(tab, "NoSuchMember");
    ADD_FAILURE();
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.number(), automation::kMemberNotFound);
  }
}

}  // namespace
