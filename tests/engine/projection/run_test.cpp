// Running projections: the output of records (delimiters, record ends, piece counts, coercions,
// labels, binary bytes), state kept from record to record, procedures and the exit block, the key
// slots, and run-time errors, which stop the run with a warning and the output built so far.
#include <cstring>

#include "fixture.h"

namespace {

using fixture::PersonDat;

class Run : public PersonDat {};

TEST_F(Run, OutputsOfRecordsFollowTheLanguagesRules) {
  const struct {
    const char* text;
    int32_t record;
    std::string output;
    int16_t pieces;
  } cases[] = {
      {"_delimiter = \",\"; _out 1, 2, 3;", 1, "1,2,3", 5},
      {"_recordend = \";\"; _out 1, 2, 3;", 1, "123;", 4},
      {"_delimiter = ','; _recordend = '\\r\\n'; << HH, NAME;", 2, "  1,Bob     \r\n", 4},
      {"_out NAME, HH, PNUM;", 4, "Dee Dee   312", 3},
      {"_out RATE + 1;", 1, "2.5", 1},     // "   1.5" is a real
      {"_out RATE + 1;", 3, "-2", 1},      // "    -3" an integer
      {"_out RATE * 1;", 4, "1000", 1},    // "   1e3" a real
      {"_out SEX._code._label;", 1, "Male", 1},
      {"_out SEX._code._label;", 3, "(null)", 1},  // a code without a label
      {"_out NAME._label, _field(0)._name;", 1, "Label of NAMEHH", 2},
      {"_out R[1], R[3], R._repeat;", 5, "14342", 3},
      {"_out _fieldcount, _recordnum;", 3, "63", 2},
      {"X = 5; _out X;", 1, "5", 1},
      {"_out Y;", 1, "(null)", 1},  // never assigned
      {"_if (2.5 > 1) _out 'y';", 1, "y", 1},
      {"_if ('text') _out 'y'; _else _out 'n';", 1, "y", 1},  // a text is true
      {"_out 7 / 2, 7.0 / 2, 2 * 1.9;", 1, "33.52", 3},
      {"_out '5' + 1, '5.5' + 1, 1 + '2.5';", 1, "66.53", 3},
      {"_out _str(NAME, 1, 2) || '!';", 4, "ee!", 1},
      {"_out _str('abc', 5), _str('abc', 1, 99), _str('abc', '1', 1.9);", 1, "bcb", 3},
      {"_out _len(NAME), _len(7);", 2, "81", 2},
      {"_delimiter = '-'; _out 1, 2; _delimiter = '+'; _out 3;", 1, "1-2-3", 5},
      {"_func g() _return 2; _func h() _return g() + $1; _out h(1);", 1, "3", 1},
      {"_func sq() _return $1 * $1; _out sq(PNUM), sq(1.5);", 4, "1442.25", 2},
      {"_func twice() { $1 = $1 * 2; _return $1; } _out twice(21);", 1, "42", 1},
      {"_for (i = 0; i < 5; i++) { _if (i == 1) _continue; _if (i == 3) _break; _out i; }", 1,
       "02", 2},
      {"i = 0; _do { _out i; i = i + 1; } _while (i < 3)", 1, "012", 3},
      {"_out 1 _and 2, 0 _or 0, 1.5 _and 1;", 1, "101", 3},
      {"s = 'ab'; s = s || s; _out s, -'2', -'2.5';", 1, "abab-2-2.5", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    compile(c.text);
    int16_t pieces = -1;
    EXPECT_EQ(run(c.record, &pieces), c.output);
    EXPECT_EQ(pieces, c.pieces);
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_F(Run, ABinaryFormatLaysOutItsItemsCyclically) {
  compile("_binary 'dl', 1.5, 7; _binary 'bfs', 65.9, 0.5, 'xy'; _binary 'ib', '12', 'Q';");
  int16_t length = 0, pieces = 0;
  const char* out = NOLKViewPrj(dat, 1, &length, 1, &pieces);
  ASSERT_NE(out, nullptr);
  std::string expected;
  const double d = 1.5;
  const float f = 0.5f;
  const unsigned char l[4] = {7, 0, 0, 0}, i[4] = {12, 0, 0, 0};
  expected.append(reinterpret_cast<const char*>(&d), 8);
  expected.append(reinterpret_cast<const char*>(l), 4);
  expected += 'A';
  expected.append(reinterpret_cast<const char*>(&f), 4);
  expected += "xy";
  expected.append(reinterpret_cast<const char*>(i), 4);
  expected += 'Q';
  EXPECT_EQ(std::string(out, size_t(length)), expected);
  EXPECT_EQ(pieces, 7);
  // One item a record keeps cycling through its format from record to record.
  compile("_binary 'bl', 1;");
  EXPECT_EQ(run(1), std::string("\x01", 1));
  EXPECT_EQ(run(2), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(run(3), std::string("\x01", 1));
  // A zero byte ends the copy of a VB export; the rest of the length is zeros.
  compile("_binary 'bbb', 65, 0, 66;");
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(NOLKViewPrjVB(dat, 1, buffer), 3);
  EXPECT_EQ(std::string(buffer, 4), std::string("A\0\0z", 4));
}

TEST_F(Run, VariablesKeepNumbersAcrossRecordsAndTheEntryBlockRunsOnce) {
  compile("_on _entry { n = 100; sep = '/'; } n++; t = NAME; _out n, sep, t, u; u = 'x';");
  EXPECT_EQ(run(1), "101/Ann     (null)");
  EXPECT_EQ(run(2), "102/Bob     (null)");  // a text assigned in a record lasts that record
  EXPECT_EQ(run(5), "103/Eve     (null)");
}

TEST_F(Run, ProceduresRunByNameWithBlankSeparatedArguments) {
  compile("_proc show() _out $1 || $2, NAME; _func f() _return 1;");
  int16_t length = 0;
  const char* out = NOLKViewPrjProc(dat, "SHOW", "x  y", 2, &length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, size_t(length)), "xyBob     ");
  char buffer[32] = {};
  EXPECT_EQ(NOLKViewPrjProcVB(dat, "show", "a b", 1, buffer), 10);
  EXPECT_STREQ(buffer, "abAnn     ");
  EXPECT_TRUE(sink.prompts.empty());
  const struct {
    const char *name, *arguments;
    int id;
    const char* text;
  } errors[] = {
      {"show", "x", 14240, "Argument count in func/proc call not equal to defined argument count."},
      {"nothing", "", 14624, "Attempt to execute an undefined procedure."},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.name);
    sink.clear();
    out = NOLKViewPrjProc(dat, e.name, e.arguments, 1, &length);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), e.id, e.text));
  }
}

TEST_F(Run, TheExitBlockRunsOnceAndEndsTheProjection) {
  compile("_on _entry n = 0; _on _exit _out 'done', n; n++;");
  run(1);
  run(2);
  int16_t length = 0;
  const char* out = NOLKViewPrjExit(dat, 5, &length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, size_t(length)), "done2");  // the output outlives the discard
  EXPECT_EQ(NOLKViewPrjIsOpen(dat), 0);
  EXPECT_EQ(NOLKViewPrjExit(dat, 5, &length), nullptr);
  compile("_on _exit _out 'bye';");
  NOLKViewPrjClose(dat);
  char buffer[8] = {};
  EXPECT_EQ(NOLKViewPrjExitVB(dat, 1, buffer), 0);  // nothing runs after a close
}

TEST_F(Run, KeySlotsHoldTheKeysOfTheLastRecordRead) {
  int16_t length = 0, count = 0;
  EXPECT_EQ(NOLKViewPrjHierKey(dat, 0), nullptr);
  const char* record = NOLKViewPrj(dat, 4, &length, 1, &count);  // no projection
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(length, 26);
  EXPECT_EQ(count, 6);
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 0), "  3");
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 1), "12");
  EXPECT_EQ(NOLKViewPrjHierKey(dat, 2), nullptr);
  EXPECT_EQ(NOLKViewPrjHierKey(dat, 8), nullptr);
  EXPECT_EQ(NOLKViewPrjHierKey(dat, -1), nullptr);
  compile("_out 'x';");
  run(2);
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 0), "  1");
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 1), " 2");
  EXPECT_EQ(NOLKViewPrj(dat, 99, &length, 0, nullptr), nullptr);  // no such record
}

// The keys are taken only once a caller asks for them (a join): asked for the first time after
// records were projected, they are the last record's, and from then on each record's.
TEST_F(Run, KeysAreTakenFromTheLastRecordWhenFirstAskedFor) {
  compile("_out 'x';");
  run(4);
  run(2);
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 1), " 2");  // record 2's
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 0), "  1");
  run(4);
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 0), "  3");
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 1), "12");
}

// The same for a program of fields alone, which runs by moves once its first records have run.
TEST_F(Run, KeysFollowTheRecordsOfAProgramOfFields) {
  compile("_out NAME, SEX;");
  EXPECT_EQ(run(1), "Ann     1");
  EXPECT_EQ(run(5), "Eve     2");
  EXPECT_EQ(run(3), "Cy      3");
  EXPECT_TRUE(nolk::projectionState(dat).program->filled);
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 0), "  2");  // record 3's, taken when first asked for
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 1), " 1");
  EXPECT_EQ(run(4), "Dee Dee 1");
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 0), "  3");
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 1), "12");
  EXPECT_EQ(run(2), "Bob     2");
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 0), "  1");
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 1), " 2");
}

// The key columns are taken from the field records once per dat; a change of the dat's keys or
// of its level (in memory, as the setters make it) must show in the next record's slots.
TEST_F(Run, KeySlotsFollowAChangeOfTheKeys) {
  int16_t length = 0;
  ASSERT_NE(NOLKViewPrj(dat, 4, &length, 0, nullptr), nullptr);
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 1), "12");
  NOLKDatIthPKSet(dat, 1, 2);  // NAME for PNUM
  ASSERT_NE(NOLKViewPrj(dat, 5, &length, 0, nullptr), nullptr);
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 0), "  3");
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 1), "Eve     ");
  NOLKDatHierLevelSet(dat, 3);
  NOLKDatIthPKSet(dat, 2, 4);  // a third level keyed by SEX
  compile("_out NAME;");
  run(2);
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 1), "Bob     ");
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 2), "2");
}

TEST_F(Run, RunTimeErrorsStopTheRunWithAWarningAndThePartialOutput) {
  std::string nested = "_out 1";
  for (int k = 0; k < 150; ++k) nested += " + (1";
  nested += std::string(150, ')') + ";";
  const struct {
    std::string text;
    std::string output;
    int id;
    const char* message;
  } cases[] = {
      {"_out 1; _out 1 / 0; _out 2;", "1", 13856,
       "Projection division by zero detected...terminating projection activity."},
      {"_out 'a'; _out 1.5 / 0;", "a", 13856,
       "Projection division by zero detected...terminating projection activity."},
      {"_out R[4];", "", 14544, "Repeating field subscript out of bounds."},
      {"_out NAME[1];", "", 14528, "Repeating field subscript specified for a non-repeating field."},
      {"_out R['1'];", "", 14512, "Expression for repeating field subscript must be numeric."},
      {"_out _field('x');", "", 14112, "Bad type for field subscript expression."},
      {"_out _field(6);", "", 14113, "Field number out of range."},
      {"_out _field(-1)._name;", "", 14113, "Field number out of range."},
      {"_out 'q'; _func f() _return f(); _out f();", "q", 14256,
       "call nested too deeply for func/proc...frame overflow...terminating projection."},
      {nested, "", 14081, "Projection runtime stack overflow."},
      {"_delimiter = 1;", "", 14304, "Bad delimiter expression type."},
      {"_recordend = 2.5;", "", 14320, "Bad recordend expression type."},
      {"x++;", "", 14096, "Increment/decrement prefix/suffix undefined for this type."},
      {"_func f() _out 1; _out f();", "1", 14288, "No return value specified for function."},
      {"_out $1;", "", 14240,
       "Argument count in func/proc call not equal to defined argument count."},
      // A loop that never ends (it needs a block: "_while (1) ;" does not parse) is stopped by the
      // run's step budget.
      {"_out 'x'; _while (1) {} _out 'y';", "x", 14083, "Projection stopped: too many steps for one record."},
  };
  fixture::StepLimit limit(100000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    sink.clear();
    compile(c.text);
    EXPECT_EQ(run(1), c.output);
    EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), c.id, c.message));
    EXPECT_EQ(sink.prompts.size(), 1u);
    // The next record runs afresh.
    sink.clear();
    run(2);
  }
}

// A loop that doubles a text, or grows the memory area from the entry block, stops with its
// message instead of taking all memory; what was output before stays, and the next record runs.
TEST_F(Run, GrowingTextsAndMemoryStopTheRun) {
  const struct {
    std::string text, output;
    int id;
    const char* message;
  } cases[] = {
      {"_out 'x'; a = 'ab'; _while (1) a = a || a; _out 'y';", "x", 14084,
       "Projection stopped: a text longer than an output record can hold."},
      {"_out 'x'; a = 'ab'; _while (_len(a) < 40000) a = a || 'c'; _out 'y';", "x", 14084,
       "Projection stopped: a text longer than an output record can hold."},
      {"_on _entry { b = 'x'; _while (_len(b) < 10000) b = b || b; _while (1) c = b; } _out 'y';",
       "", 14085, "Projection stopped: the memory area is full."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    sink.clear();
    compile(c.text);
    EXPECT_EQ(run(1), c.output);
    EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), c.id, c.message));
  }
  // Up to the limit a text grows as asked.
  sink.clear();
  compile("a = 'ab'; _while (_len(a) < 32767) a = a || 'c'; _out _len(a);");
  EXPECT_EQ(run(1), "32767");
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_F(Run, MathErrorsWarnAndGoOnWithTheReturnedValue) {
  compile("_out _sqrt(-1) > 0, 'ok';");
  run(1);
  ASSERT_EQ(sink.prompts.size(), 1u);
  EXPECT_EQ(sink.prompts[0].text.rfind("sqrt...Argument domain error: argument(s): -1 (0), returning", 0),
            0u)
      << sink.prompts[0].text;
  sink.clear();
  compile("_out _log(0), 'ok';");
  EXPECT_EQ(run(1), "-infok");
  EXPECT_EQ(sink.prompts.size(), 1u);
}

TEST_F(Run, OutputLongerThanAShortLengthIsCutWithAWarning) {
  compile("_while (1) _out 'abcdefghijklmnopqrstuvwxyz';");
  std::string out = run(1);
  EXPECT_LE(out.size(), 32767u);
  EXPECT_GT(out.size(), 32700u);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13840,
                                  "Projection output truncated...unable to resize output."));
}

TEST_F(Run, StraightProgramsGiveWhatTheirOperationsGive) {
  // From its second record on, a program of fields put out and constant delimiters and record
  // ends runs without its operations; each record's output and piece count must not change.
  const char* programs[] = {
      "_delimiter = ','; _out HH, NAME, SEX;",
      "_recordend = \"\\r\\n\"; << PNUM, NAME, R;",
      "_delimiter = \"', '\"; << HH, PNUM, NAME;",
      "_out NAME; _delimiter = ' ';",        // the output happens to end with the delimiter
      "_delimiter = '-'; _out HH; _delimiter = '+'; _out PNUM; _recordend = '!'; _recordend = ';';",
      "_delimiter = ''; _out HH, PNUM;",
  };
  for (const char* text : programs) {
    SCOPED_TRACE(text);
    compile(text);
    std::vector<std::string> straight;
    std::vector<int16_t> straightPieces;
    for (int32_t n = 1; n <= 5; ++n) {
      int16_t pieces = 0;
      straight.push_back(run(n, &pieces));
      straightPieces.push_back(pieces);
    }
    EXPECT_TRUE(nolk::projectionState(dat).program->straight);
    for (int32_t n = 1; n <= 5; ++n) {
      compile(text);  // a first run goes through the operations
      int16_t pieces = 0;
      EXPECT_EQ(run(n, &pieces), straight[size_t(n - 1)]) << n;
      EXPECT_EQ(pieces, straightPieces[size_t(n - 1)]) << n;
    }
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_F(Run, FieldsByNumberGiveWhatTheirOperationsGive) {
  // "_field(n)" and "_field(n)[m]" with constants run in one step; written "n+0" they run through
  // every operation. Both give the same output, pieces and warnings on every record, also for a
  // number past the fields and occurrences a field does not have.
  const char* forms[][2] = {
      {"_delimiter = \"', '\"; << _field(0), _field(2), _field(5)[3], _field(3);",
       "_delimiter = \"', '\"; << _field(0+0), _field(2+0), _field(5+0)[3+0], _field(3+0);"},
      {"<< _field(1), _field(4);", "<< _field(1+0), _field(4+0);"},
      {"<< _field(5)[1], _field(5)[2];", "<< _field(5+0)[1+0], _field(5+0)[2+0];"},
      {"<< _field(0), _field(6);", "<< _field(0+0), _field(6+0);"},  // past the fields
      {"<< _field(5)[4];", "<< _field(5+0)[4+0];"},                   // past the occurrences
      {"<< _field(5)[0];", "<< _field(5+0)[0+0];"},
      {"<< _field(2)[1];", "<< _field(2+0)[1+0];"},                   // not a repeating field
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form[0]);
    for (int32_t n = 1; n <= 5; ++n) {
      std::string outputs[2], warnings[2];
      int16_t pieces[2] = {-1, -1};
      for (int k = 0; k < 2; ++k) {
        compile(form[k]);
        sink.clear();
        run(n, &pieces[k]);  // the first run finds the one-step statements
        outputs[k] = run(n, &pieces[k]);
        warnings[k] = sink.prompts.empty() ? "" : sink.lastText();
      }
      EXPECT_EQ(outputs[0], outputs[1]) << n;
      EXPECT_EQ(pieces[0], pieces[1]) << n;
      EXPECT_EQ(warnings[0], warnings[1]) << n;
    }
  }
  compile(forms[0][0]);
  run(1);
  EXPECT_TRUE(nolk::projectionState(dat).program->straight);
  EXPECT_EQ(run(2), "  1', 'Bob     ', '31', '  2.25");  // HH, NAME, R[3], RATE of Bob
}

TEST_F(Run, LoopConditionsRunOnceAPassAndABreakEndsOnlyItsRecord) {
  // The condition of a _for runs once before each pass, the first one too.
  compile("j = 0; _for (i = 0; (j = j + 1) < 4; i++) _out i; _out j;");
  EXPECT_EQ(run(1), "0124");
  // A _break outside a loop stops its record's program; the next record runs whole.
  compile("_out 'a'; _if (_recordnum == 1) _break; _out 'b';");
  EXPECT_EQ(run(1), "a");
  EXPECT_EQ(run(2), "ab");
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

}  // namespace
