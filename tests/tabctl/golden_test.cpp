// The control's worked examples: each expression built on the small fixture, its events compared one
// by one with the expected list, and the counters after the build.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

namespace {

using tabfix::Bound;

// Example holds one worked example: the expression to build, an optional setup step, the anchor
// cell, the cell count the build must reach and the exact event list it must raise.
struct Example {
  // The name is passed to SCOPED_TRACE, so a failure message shows which example failed.
  const char* name;
  // Expression passed unchanged to Tab::Build; ';' joins statements in some examples, such as "?;"
  // or "diagnostics;".
  const char* expression;
  // Setup runs on the fresh tab after DatUsage is checked and before events are cleared; a null
  // setup skips it. It gets the Bound too, so E9 can reach fixture files such as agegrp.rcd.
  std::function<void(tabctl::Tab&, Bound&)> setup;
  // Anchor passed to Build. Compare E10 at (3,2) with the examples at (1,1): its header lands on
  // r4 rather than r2 and its labels start at T2 rather than T1, so output moves down two rows and
  // right one column.
  int32_t row, col;
  // Expected CellCount and CellsDone after the build. It is the number of value cells: E1 has 3
  // rows (Total, SEX 1, SEX 2) times 4 columns (Total, AGE 1 to 3), which gives 12. E5 has 3 rows
  // times 12 columns, which gives 36.
  int32_t cellCount;
  // Expected events in the text form read by tabfix::parse. A derived value carries its
  // arithmetic, for example 35(=100*7/20), and a backquoted mask where one applies. Events are
  // compared in order, so a retracted row shows up as D events followed by the row raised again at
  // the same r.
  const char* events;
};

// Weight setup shared by E4, E5, E14 and E17. With W in effect, E5's total becomes the weighted
// 2800 instead of 20 records, and E4's rate is 1000*2800/28500 = 98.25.
void weighted(tabctl::Tab& t, Bound&) { t.setWeight("W"); }

// Each entry starts on the small fixture data. The E6, E12 and E16 examples use selections that
// leave a row with no records, which tests retraction, /zeros and footnotes together.
const Example kExamples[] = {
    {"E1 counts", "#+SEX,#+AGE", nullptr, 1, 1, 12, R"x(
r2: T3 "Total" r; T4 "AGE" l
r3: T4 "1" r; T5 "2" r; T6 "3" r
r4: T1 "Total" l; N3 20; N4 7; N5 9; N6 4
r5: T1 "SEX" l; T2 "1" l; N3 9; N4 3; N5 4; N6 2
r6: T2 "2" l; N3 11; N4 4; N5 5; N6 2
)x"},
    {"E2 percents of a statistics-only header", "#+AGE,#+%/labels", nullptr, 1, 1, 8, R"x(
r2: T3 "Total" r; T4 "Percent" r
r3: T1 "Total" l; N3 20; N4 100(=100*20/20)
r4: T1 "Age group" l; T2 "Under 18" l; N3 7; N4 35(=100*7/20)
r5: T2 "18-64" l; N3 9; N4 45(=100*9/20)
r6: T2 "65 and over" l; N3 4; N4 20(=100*4/20)
)x"},
    {"E3 percents of a variable", "#+SEX,%+AGE%", nullptr, 1, 1, 12, R"x(
r2: T3 "Percent" r; T4 "AGE (percent)" l
r3: T4 "1" r; T5 "2" r; T6 "3" r
r4: T1 "Total" l; N3 100(=100*20/20); N4 35(=100*7/20); N5 45(=100*9/20); N6 20(=100*4/20)
r5: T1 "SEX" l; T2 "1" l; N3 100(=100*9/9); N4 33.33(=100*3/9); N5 44.44(=100*4/9); N6 22.22(=100*2/9)
r6: T2 "2" l; N3 100(=100*11/11); N4 36.36(=100*4/11); N5 45.45(=100*5/11); N6 18.18(=100*2/11)
)x"},
    {"E4 weighted rates", "#+SEX,#@+AGE@", weighted, 1, 1, 12, R"x(
r2: T3 "Rate per 1000" r; T4 "AGE (rate per 1000)" l
r3: T4 "1" r; T5 "2" r; T6 "3" r
r4: T1 "Total" l; N3 98.25(=1000*2800/28500); N4 127.27(=1000*700/5500); N5 70.59(=1000*1200/17000); N6 150(=1000*900/6000)
r5: T1 "SEX" l; T2 "1" l; N3 100(=1000*1300/13000); N4 100(=1000*300/3000); N5 75(=1000*600/8000); N6 200(=1000*400/2000)
r6: T2 "2" l; N3 96.77(=1000*1500/15500); N4 160(=1000*400/2500); N5 66.67(=1000*600/9000); N6 125(=1000*500/4000)
)x"},
    {"E5 counts, percents and rates crossed", "#+SEX,#+%+#@+AGE*(#+%+#@)", weighted, 1, 1, 36, R"x(
r2: T3 "Total" r; T4 "Percent" r; T5 "Rate per 1000" r; T6 "AGE" l
r3: T6 "1" r; T9 "2" r; T12 "3" r
r4: T6 "Total" r; T7 "Percent" r; T8 "Rate per 1000" r; T9 "Total" r; T10 "Percent" r; T11 "Rate per 1000" r; T12 "Total" r; T13 "Percent" r; T14 "Rate per 1000" r
r5: T1 "Total" l; N3 2800; N4 100(=100*2800/2800); N5 98.25(=1000*2800/28500); N6 700; N7 25(=100*700/2800); N8 127.27(=1000*700/5500); N9 1200; N10 42.86(=100*1200/2800); N11 70.59(=1000*1200/17000); N12 900; N13 32.14(=100*900/2800); N14 150(=1000*900/6000)
r6: T1 "SEX" l; T2 "1" l; N3 1300; N4 100(=100*1300/1300); N5 100(=1000*1300/13000); N6 300; N7 23.08(=100*300/1300); N8 100(=1000*300/3000); N9 600; N10 46.15(=100*600/1300); N11 75(=1000*600/8000); N12 400; N13 30.77(=100*400/1300); N14 200(=1000*400/2000)
r7: T2 "2" l; N3 1500; N4 100(=100*1500/1500); N5 96.77(=1000*1500/15500); N6 400; N7 26.67(=100*400/1500); N8 160(=1000*400/2500); N9 600; N10 40(=100*600/1500); N11 66.67(=1000*600/9000); N12 500; N13 33.33(=100*500/1500); N14 125(=1000*500/4000)
)x"},
    {"E6a a zero row is retracted", "#+SEX,#+AGE", [](tabctl::Tab& t, Bound&) { t.setSelection("SEX=2"); },
     1, 1, 12, R"x(
r2: T3 "Total" r; T4 "AGE" l
r3: T4 "1" r; T5 "2" r; T6 "3" r
r4: T1 "Total" l; N3 11; N4 4; N5 5; N6 2
r5: T1 "SEX" l; T2 "1" l; N3 0; N4 0; N5 0; N6 0; D1; D2; D3; D4; D5; D6
r5: T1 "SEX" l; T2 "2" l; N3 11; N4 4; N5 5; N6 2
)x"},
    {"E6b /zeros keeps it", "#+SEX,#+AGE/zeros", [](tabctl::Tab& t, Bound&) { t.setSelection("SEX=2"); },
     1, 1, 12, R"x(
r2: T3 "Total" r; T4 "AGE" l
r3: T4 "1" r; T5 "2" r; T6 "3" r
r4: T1 "Total" l; N3 11; N4 4; N5 5; N6 2
r5: T1 "SEX" l; T2 "1" l; N3 0; N4 0; N5 0; N6 0
r6: T2 "2" l; N3 11; N4 4; N5 5; N6 2
)x"},
    {"E7 formulas", "?;#+SEX,#+%+#@",
     [](tabctl::Tab& t, Bound&) {
       // With the weight and selection set, the "?;" statement raises formula text instead of
       // numbers. The expected strings contain sum(W, (AGE!=3)) and pop(...), so these setters
       // decide what appears in each formula.
       t.setWeight("W");
       // The selection becomes the base condition of every formula, and each row's own condition
       // is joined to it with "and".
       t.setSelection("AGE!=3");
     },
     1, 1, 9, R"x(
r2: T3 "Total" r; T4 "Percent" r; T5 "Rate per 1000" r
r3: T1 "Total" l; T3* "sum(W, (AGE!=3))" l; T4* "100*sum(W, (AGE!=3))/sum(W, (AGE!=3))" l; T5* "1000*sum(W, (AGE!=3))/pop((AGE!=3))" l
r4: T1 "SEX" l; T2 "1" l; T3* "sum(W, (AGE!=3) and SEX=1)" l; T4* "100*sum(W, (AGE!=3) and SEX=1)/sum(W, (AGE!=3))" l; T5* "1000*sum(W, (AGE!=3) and SEX=1)/pop((AGE!=3) and SEX=1)" l
r5: T2 "2" l; T3* "sum(W, (AGE!=3) and SEX=2)" l; T4* "100*sum(W, (AGE!=3) and SEX=2)/sum(W, (AGE!=3))" l; T5* "1000*sum(W, (AGE!=3) and SEX=2)/pop((AGE!=3) and SEX=2)" l
)x"},
    {"E8 footnotes, a mask and two statements", "#+SEX,#+AGE@ $\"#0.00\";#+SEX,#+AGE",
     [](tabctl::Tab& t, Bound&) {
       t.setWeight("W");
       t.setSelection("AGE!=3");
       // With AGE!=3 selected, every AGE 3 rate cell has no denominator. Those cells become T6*
       // "---", and this text appears as the footnote "--- Population not available."
       t.setFTDenominatorUnavailable("Population not available.");
       t.setFTDenominatorUnavailableID("---");
       // The second statement's AGE 3 counts are 0. They show as N6 0 with mask `"-"`, and the
       // footnote "- Quantity zero." follows the second table.
       t.setFTQuantityZero("Quantity zero.");
       t.setFTQuantityZeroID("-");
       // The rates in this example are marked by adding "*" to the mask, giving `"*"#0.00`. The
       // footnote is raised once at r9, after the denominator footnote.
       t.setFTStatisticallyUnreliableRate("Rate based on fewer than 20 records.");
       t.setFTStatisticallyUnreliableRateID("*");
     },
     1, 1, 24, R"x(
r2: T3 "Total" r; T4 "AGE (rate per 1000)" l
r3: T4 "1" r; T5 "2" r; T6 "3" r
r4: T1 "Total" l; N3 1900; N4 127.27(=1000*700/5500) `"*"#0.00`; N5 70.59(=1000*1200/17000) `"*"#0.00`; T6* "---" r
r5: T1 "SEX" l; T2 "1" l; N3 900; N4 100(=1000*300/3000) `"*"#0.00`; N5 75(=1000*600/8000) `"*"#0.00`; T6* "---" r
r6: T2 "2" l; N3 1000; N4 160(=1000*400/2500) `"*"#0.00`; N5 66.67(=1000*600/9000) `"*"#0.00`; T6* "---" r
r8: T1 "--- Population not available." l
r9: T1 "* Rate based on fewer than 20 records." l
r11: T3 "Total" r; T4 "AGE" l
r12: T4 "1" r; T5 "2" r; T6 "3" r
r13: T1 "Total" l; N3 1900; N4 700; N5 1200; N6 0 `"-"`
r14: T1 "SEX" l; T2 "1" l; N3 900; N4 300; N5 600; N6 0 `"-"`
r15: T2 "2" l; N3 1000; N4 400; N5 600; N6 0 `"-"`
r17: T1 "- Quantity zero." l
)x"},
    {"E9 a recode with labels", "#+AGEGRP,#+SEX/labels",
     [](tabctl::Tab& t, Bound& b) { ASSERT_TRUE(t.AttachRecodes(b.dir.file("agegrp.rcd"), false)); },
     1, 1, 9, R"x(
r2: T3 "Total" r; T4 "Sex" l
r3: T4 "Male" r; T5 "Female" r
r4: T1 "Total" l; N3 20; N4 9; N5 11
r5: T1 "Age, two groups" l; T2 "Child" l; N3 7; N4 3; N5 4
r6: T2 "Adult" l; N3 13; N4 6; N5 7
)x"},
    {"E9 a recode without labels", "#+AGEGRP,#+SEX",
     [](tabctl::Tab& t, Bound& b) { ASSERT_TRUE(t.AttachRecodes(b.dir.file("agegrp.rcd"), false)); },
     1, 1, 9, R"x(
r2: T3 "Total" r; T4 "SEX" l
r3: T4 "1" r; T5 "2" r
r4: T1 "Total" l; N3 20; N4 9; N5 11
r5: T1 "AGEGRP" l; T2 "=1" l; N3 7; N4 3; N5 4
r6: T2 "=2|3" l; N3 13; N4 6; N5 7
)x"},
    {"E10 an anchor elsewhere", "%+AGE%,%", nullptr, 3, 2, 4, R"x(
r4: T4 "Percent" r
r5: T2 "Percent" l; N4 100(=100*20/20)
r6: T2 "AGE (percent)" l; T3 "1" l; N4 35(=100*7/20)
r7: T3 "2" l; N4 45(=100*9/20)
r8: T3 "3" l; N4 20(=100*4/20)
)x"},
    {"E11 a page dimension", "SEX,#+AGE,#+%", nullptr, 1, 1, 16, R"x(
r2: T5 "Total" r; T6 "Percent" r
r3: T1 "SEX" l; T2 "1" l; T3 "Total" l; N5 9; N6 100(=100*9/9)
r4: T3 "AGE" l; T4 "1" l; N5 3; N6 33.33(=100*3/9)
r5: T4 "2" l; N5 4; N6 44.44(=100*4/9)
r6: T4 "3" l; N5 2; N6 22.22(=100*2/9)
r7: T2 "2" l; T3 "Total" l; N5 11; N6 100(=100*11/11)
r8: T3 "AGE" l; T4 "1" l; N5 4; N6 36.36(=100*4/11)
r9: T4 "2" l; N5 5; N6 45.45(=100*5/11)
r10: T4 "3" l; N5 2; N6 18.18(=100*2/11)
)x"},
    {"E12a bases of 0 with /zeros", "#+SEX,%+AGE%/zeros",
     [](tabctl::Tab& t, Bound&) {
       // Selecting SEX=2 leaves the SEX 1 row with a base of 0, so each of its percents is
       // unavailable. Because of /zeros the row stays, shown as "---" cells.
       t.setSelection("SEX=2");
       t.setFTDenominatorUnavailable("Base is zero.");
       t.setFTDenominatorUnavailableID("---");
     },
     1, 1, 12, R"x(
r2: T3 "Percent" r; T4 "AGE (percent)" l
r3: T4 "1" r; T5 "2" r; T6 "3" r
r4: T1 "Total" l; N3 100(=100*11/11); N4 36.36(=100*4/11); N5 45.45(=100*5/11); N6 18.18(=100*2/11)
r5: T1 "SEX" l; T2 "1" l; T3* "---" r; T4* "---" r; T5* "---" r; T6* "---" r
r6: T2 "2" l; N3 100(=100*11/11); N4 36.36(=100*4/11); N5 45.45(=100*5/11); N6 18.18(=100*2/11)
r8: T1 "--- Base is zero." l
)x"},
    {"E12b bases of 0 retracted", "#+SEX,%+AGE%",
     [](tabctl::Tab& t, Bound&) {
       // Same data as E12a but without /zeros. The SEX 1 row of "---" cells is raised, then
       // deleted by D1 to D6, and SEX 2 is raised again at r5. No footnote is expected because no
       // unavailable cell is left.
       t.setSelection("SEX=2");
       t.setFTDenominatorUnavailable("Base is zero.");
       t.setFTDenominatorUnavailableID("---");
     },
     1, 1, 12, R"x(
r2: T3 "Percent" r; T4 "AGE (percent)" l
r3: T4 "1" r; T5 "2" r; T6 "3" r
r4: T1 "Total" l; N3 100(=100*11/11); N4 36.36(=100*4/11); N5 45.45(=100*5/11); N6 18.18(=100*2/11)
r5: T1 "SEX" l; T2 "1" l; T3* "---" r; T4* "---" r; T5* "---" r; T6* "---" r
r5: D1; D2; D3; D4; D5; D6
r5: T1 "SEX" l; T2 "2" l; N3 100(=100*11/11); N4 36.36(=100*4/11); N5 45.45(=100*5/11); N6 18.18(=100*2/11)
)x"},
    {"E13 diagnostics", "diagnostics;SEX,#", nullptr, 1, 1, 2, R"x(
r2: T3 "Total" r
r3: T1 "SEX" l; T2 "1" l; N3 9
r4: T2 "2" l; N3 11
r6: T1 "Dat PERSONS: 20 records, 20 selected" l
r7: T1 "Selection: all; weight: none" l
r8: T1 "Cells: 2; rows: 2; columns: 1; rows suppressed: 0; unavailable: 0" l
)x"},
    {"E14 statistics of a numeric field, weighted", "#+SEX,n(EARN)+mean(EARN)+sum(EARN)+min(EARN)+max(EARN)",
     weighted, 1, 1, 15, R"x(
r2: T3 "Records of EARN" r; T4 "Mean of EARN" r; T5 "Sum of EARN" r; T6 "Minimum of EARN" r; T7 "Maximum of EARN" r
r3: T1 "Total" l; N3 12; N4 123.01(=237400/1930) `#,##0.00`; N5 237400 `#,##0.00`; N6 0 `#,##0.00`; N7 210 `#,##0.00`
r4: T1 "SEX" l; T2 "1" l; N3 6; N4 117.89(=112000/950) `#,##0.00`; N5 112000 `#,##0.00`; N6 0 `#,##0.00`; N7 210 `#,##0.00`
r5: T2 "2" l; N3 6; N4 127.96(=125400/980) `#,##0.00`; N5 125400 `#,##0.00`; N6 80 `#,##0.00`; N7 200 `#,##0.00`
r7: T1 "mean(EARN), sum(EARN), min(EARN) and max(EARN) use only the records that state EARN: 1,930 of the 2,800 counted, weighted (12 of 20 records)." l
)x"},
    {"E15 a cell that uses no record", "#+AGE,#+mean(EARN)/labels",
     [](tabctl::Tab& t, Bound&) {
       // With only SEX=2 selected, no record in the Under 18 group states EARN. Its mean cell
       // becomes "---", while the count beside it stays at 4.
       t.setSelection("SEX=2");
       t.setFTDenominatorUnavailable("No earnings stated.");
       t.setFTDenominatorUnavailableID("---");
     },
     1, 1, 8, R"x(
r2: T3 "Total" r; T4 "Mean of Monthly earnings" r
r3: T1 "Total" l; N3 11; N4 141.67(=850/6) `#,##0.00`
r4: T1 "Age group" l; T2 "Under 18" l; N3 4; T4* "---" r
r5: T2 "18-64" l; N3 5; N4 167.5 `#,##0.00`
r6: T2 "65 and over" l; N3 2; N4 90 `#,##0.00`
r8: T1 "--- No earnings stated." l
r9: T1 "mean(EARN) uses only the records that state EARN: 6 of the 11 counted." l
)x"},
    {"E16 a row that uses no record is retracted", "SEX,mean(EARN)", [](tabctl::Tab& t, Bound&) { t.setSelection("AGE=1"); },
     1, 1, 2, R"x(
r2: T3 "Mean of EARN" r
r3: T1 "SEX" l; T2 "1" l; N3 0 `#,##0.00`
r4: T2 "2" l; T3* "" r; D1; D2; D3
r5: T1 "mean(EARN) uses only the records that state EARN: 1 of the 7 counted." l
)x"},
    {"E17 formulas of statistics", "?;SEX,mean(EARN)+n(EARN) $\"0\"", weighted, 1, 1, 4, R"x(
r2: T3 "Mean of EARN" r; T4 "Records of EARN" r
r3: T1 "SEX" l; T2 "1" l; T3* "mean(EARN weighted by W, SEX=1)" l; T4* "n(EARN, SEX=1)" l
r4: T2 "2" l; T3* "mean(EARN weighted by W, SEX=2)" l; T4* "n(EARN, SEX=2)" l
r6: T1 "mean(EARN) uses only the records that state EARN: 1,930 of the 2,800 counted, weighted (12 of 20 records)." l
)x"},
    {"E18 masks of statistics", "AGE,mean(AGE)+mean(EARN) $\"#0.0000\"+max(AGE)", nullptr, 1, 1, 9, R"x(
r2: T3 "Mean of AGE" r; T4 "Mean of EARN" r; T5 "Maximum of AGE" r
r3: T1 "AGE" l; T2 "1" l; N3 1 `#,##0.0`; N4 0 `#0.0000`; N5 1
r4: T2 "2" l; N3 2 `#,##0.0`; N4 164.29(=1150/7) `#0.0000`; N5 2
r5: T2 "3" l; N3 3 `#,##0.0`; N4 95 `#0.0000`; N5 3
r7: T1 "mean(EARN) uses only the records that state EARN: 12 of the 20 counted." l
)x"},
};

// Every example runs in one test, with a scoped trace that names the failing entry.
TEST(TabExamples, EachExampleRaisesExactlyItsEventsAndCountsItsCells) {
  for (const Example& x : kExamples) {
    SCOPED_TRACE(x.name);
    // A new Bound for each example means weight, selection, recodes and recorded events from
    // earlier examples cannot affect later ones.
    Bound b;
    // prompts stays alive for the whole build, with allowUnscriptedOk turned off and nothing
    // scripted.
    harness::ScriptedSink prompts;
    prompts.allowUnscriptedOk = false;
    // The fixture's data must be in use before setup, because setup and Build both work on it.
    ASSERT_NE(b.tab->DatUsage(), 0);
    if (x.setup) x.setup(*b.tab, b);
    // Clearing here, after setup and before Build, keeps any events raised by the setters out of
    // the comparison, so only events from Build are matched against the expected list.
    b.events().clear();
    // On failure, ParseError is streamed into the message so a bad expression shows its reason.
    EXPECT_TRUE(b.tab->Build(x.expression, x.row, x.col)) << b.tab->ParseError();
    // sameEvents compares the recorded events with the parsed list one by one, so any extra,
    // missing or reordered event fails the example.
    EXPECT_TRUE(tabfix::sameEvents(b.events(), tabfix::parse(x.events)));
    EXPECT_EQ(b.tab->CellCount(), x.cellCount);
    // CellsDone matching CellCount, with Busy false below, shows the build finished every cell and
    // is no longer running when Build returns.
    EXPECT_EQ(b.tab->CellsDone(), x.cellCount);
    EXPECT_FALSE(b.tab->Busy());
  }
}

}  // namespace
