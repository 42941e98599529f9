// The compiler: the lexer's numbers, names and operators and the grammar's precedence (checked by
// running what they compile), every compile error with its text, line and offset, and the code each
// statement form emits, word for word.
#include "fixture.h"

namespace {

using fixture::PersonDat;

// Adds nothing to PersonDat, which supplies dat, compile, run, code and the sink.
class Compile : public PersonDat {};

// Each expression runs as "_out expr;" on record 1, and its text is compared. The cases cover
// signed number runs, e and d exponents, a leading dot, division that truncates toward zero (-7 /
// 2 is -3) and how types and precedence combine.
TEST_F(Compile, NumbersOperatorsAndPrecedenceGiveTheLanguagesValues) {
  const struct {
    const char* expression;
    const char* output;
  } cases[] = {
      {"-2^2", "-4"},              // unary minus is looser than the power
      {"2^3^2", "512"},            // the power groups from the right
      {"1+2", "1"},                // one number: the sign belongs to the run
      {"1 + 2", "3"},
      {"2*3-1", "6"},              // 3-1 is one number with the value 3
      {"1e+5", "100000"},          // one real number
      {"1e+5 / 3", "33333.3"},
      {"1e+20", "1e+020"},         // exponents have three digits
      {"1d2 + 0", "100"},          // d is an exponent too
      {".5 + 1", "1.5"},
      {"7 / 2", "3"},
      {"-7 / 2", "-3"},
      {"7.0 / 2", "3.5"},
      {"2 * 1.9", "2"},            // the right operand follows the left one's type
      {"10 - 2 * 3", "4"},
      {"(10 - 2) * 3", "24"},
      {"1 _or 0 _and 0", "1"},
      {"(1 _or 0) _and 0", "0"},
      {"_not 0 + 1", "2"},
      {"! 1", "0"},
      {"2 _xor 1", "3"},           // bitwise, while _and and _or are logical
      {"1 + 2 == 3", "1"},
      {"1.5 < 2", "1"},
      {"'a' || 'b' |= 'ab'", "1"},
      {"'abcabc' |- 'b'", "acabc"},
      {"'Dallas' |* 'd*'", "1"},
      {"'Dallas' |? 'd*'", "0"},
      {"'AB' |~ 'ab'", "1"},
      {"'x12' |. 'x[0-9][0-9]'", "1"},
      {"_abs(-2.5) + _sqrt(16)", "6.5"},
      {"_str('abcdef', 2, 3)", "cde"},
      {"_str('abcdef', 4)", "ef"},
      {"_len(12.5)", "4"},
      {"_pi > 3.14", "1"},
      {"'a\\tb\\\\c\\\"'", "a\tb\\c\""},
      {"\"it's\"", "it's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    compile(std::string("_out ") + c.expression + ";");
    EXPECT_EQ(run(1), c.output);
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// In "1 + c = 2" the assignment takes the rest, so c gets 2 and 1 + 2 prints 3. The last item, c,
// then prints 2.
TEST_F(Compile, AssignmentsGroupFromTheRightAndTakeTheRestOfTheExpression) {
  compile("_delimiter = \",\"; a = b = 3; _out a, b, 1 + c = 2, c;");
  EXPECT_EQ(run(1), "3,3,3,2");
}

TEST_F(Compile, NamesIgnoreLetterCase) {
  compile("_OUT name, NaMe._LaBeL; _Delimiter = '|'; X = 5; _out x;");
  EXPECT_EQ(run(1), "Ann     Label of NAME5");
  // A carriage return ends a // comment, so the ';' after the second comment still closes the
  // statement.
  compile("// a comment\r_out 'y' // and another\r;");
  EXPECT_EQ(run(1), "y");
}

// Each bad text must fail to open and set the error text, line and offset. The offset counts from
// the start of the whole text and lands just past the offending token. In "_out 1;\r_out 2;\r_out
// 3 3;" two lines of 8 characters plus 8 more reach 24.
TEST_F(Compile, EveryErrorGivesItsTextLineAndOffset) {
  // "_out '" is 6 characters, so 262 is just past the 256th letter. In deep, "_out " is 5
  // characters, so offset 325 means 320 parentheses were read before the stack overflowed.
  const std::string longName(256, 'a'), longString = "_out '" + std::string(256, 'a') + "';";
  const std::string deep = "_out " + std::string(400, '(') + "1" + std::string(400, ')') + ";";
  const std::string tooLong = "unrecoverable...name is too long";
  const std::string count = "Argument count in func/proc call not equal to defined argument count.";
  const struct {
    std::string text, error;
    int32_t line, offset;
  } cases[] = {
      {"_out 1 _in 2;", "Syntax error", 1, 10},
      {"_then;", "Syntax error", 1, 5},
      {"X = 1 _to 2;", "Syntax error", 1, 9},
      {"_out 1:2;", "Syntax error", 1, 7},
      {"_out A | B;", "Syntax error", 1, 8},
      {"_out $0;", "Syntax error", 1, 7},
      {"_out $;", "Syntax error", 1, 6},
      {"_out 'abc;", "Syntax error", 1, 10},
      {"_out 'abc\r';", "Syntax error", 1, 10},
      {longString, "Syntax error", 1, 262},
      {"_out " + longName + ";", tooLong, 1, 261},
      {"abcdefghijklmnop = 1;", tooLong, 1, 16},  // a name must fit its symbol's 15 characters
      {"_func f() _return $1 + $2;\r_out f(1);", count, 2, 37},
      {"_func f() _return f($1);", count, 1, 24},  // its count is set only after its body
      {"_proc p() _out $1;\rp();", count, 2, 23},
      {"_out 1;\r_out 2;\r_out 3 3;", "Syntax error", 3, 24},
      {"_out 1", "Syntax error", 1, 6},
      {"_if (1) ;", "Syntax error", 1, 9},
      {"_out 1 + ;", "Syntax error", 1, 10},
      {"_out A._label;", "Syntax error", 1, 7},  // A is no field
      {"_out NAME[1]._label;", "Syntax error", 1, 19},
      {"_binary 1, 2;", "Syntax error", 1, 9},
      {"_on _out 1;", "Syntax error", 1, 8},
      {"{ _out 1; ", "Syntax error", 1, 10},
      {"_func _out() 1;", "Syntax error", 1, 10},
      {deep, "Parser stack overflow", 1, 325},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(NOLKViewPrjOpen(dat, c.text.c_str()), 0);
    EXPECT_STREQ(NOLKDatError(dat), c.error.c_str());
    EXPECT_EQ(NOLKDatErrorLine(dat), c.line);
    EXPECT_EQ(NOLKDatErrorOffset(dat), c.offset);
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_F(Compile, AFailedCompilationStaysOpenButNeverRuns) {
  // Null text fails and leaves nothing open. A text that ends after _else fails too, but stays
  // open.
  EXPECT_EQ(NOLKViewPrjOpen(dat, nullptr), 0);
  EXPECT_EQ(NOLKViewPrjIsOpen(dat), 0);
  EXPECT_EQ(NOLKViewPrjOpen(dat, "_if (1) _out 2; _else"), 0);
  EXPECT_EQ(NOLKViewPrjIsOpen(dat), 1);
  int16_t length = -1;
  EXPECT_EQ(NOLKViewPrj(dat, 1, &length, 0, nullptr), nullptr);  // its jumps are not patched
  NOLKViewPrjClose(dat);
  EXPECT_EQ(NOLKViewPrjIsOpen(dat), 0);
  // Without a projection the record itself comes back.
  EXPECT_EQ(std::string(NOLKViewPrj(dat, 1, &length, 0, nullptr)),
            fixture::personRecord(fixture::persons()[0]));
  EXPECT_EQ(length, 26);
}

// code() must equal the expected words exactly. The output is also checked where one is given, and
// a null output means the case is only compiled.
TEST_F(Compile, EachStatementFormEmitsItsCode) {
  const struct {
    const char* text;
    std::vector<int32_t> code;
    const char* output;
  } cases[] = {
      {"_if (1) _out 2; _else _out 3;",
       {46, 8, 14, 20, 56, 46, 31, -1, 56, 47, 31, 79, 58, -1, 56, 48, 31, 79, 58, -1, -1}, "2"},
      {"_if (0) _out 2;", {46, 8, -1, 14, 56, 46, 31, -1, 56, 47, 31, 79, 58, -1, -1}, ""},
      {"i = 0; _while (i < 3) i++; _out i;",
       {56, 47, 31, 75, 46, 17, 58, 78, 18, 23, 75, 46, 31, 56, 48, 31, 51, -1, 75, 46, 74, 58,
        -1, 75, 46, 31, 79, 58, -1},
       "3"},
      {"_do i++; _while (i < 3)",
       {29, 8, 17, 75, 46, 74, 58, -1, 75, 46, 31, 56, 47, 31, 51, -1, -1, -1}, nullptr},
      {"_for (i = 0; i < 2; i++) _out i;",
       {42, 12, 20, 24, 30, 56, 47, 31, 75, 46, 17, 58, 75, 46, 31, 56, 48, 31, 51, -1, 75, 46,
        74, -1, 75, 46, 31, 79, 58, -1, -1},
       "01"},
      {"_func f() _return $1 * 2; _out f(4);",
       {48, 10, 15, 1, 56, 47, 31, 52, 43, 60, 56, 48, 31, 21, 46, 1, 79, 58, -1}, "8"},
      {"_proc p() _out $1; p(5);",
       {48, 7, 15, 1, 79, 58, 60, 56, 47, 31, 21, 46, 1, -1}, "5"},
      {"_on _entry n = 1; _out n;",
       {48, 10, 56, 47, 31, 75, 46, 17, 58, -1, 75, 46, 31, 79, 58, -1}, "1"},
      {"_on _exit _out 'x';", {48, 8, 71, 46, 31, 79, 58, -1, -1}, ""},
      {"_out R[2], _field(5)[3];",
       {56, 47, 31, 41, 46, 31, 79, 58, 56, 48, 31, 56, 49, 31, 37, 31, 79, 58, -1}, "2030"},
      {"_out SEX._code._label, R[1]._code._label, R._repeat, NAME._label;",
       {23, 46, 31, 79, 58, 56, 48, 31, 24, 47, 31, 79, 58, 65, 47, 31, 79, 58, 39, 49, 31, 79, 58,
        -1},
       "Male(null)2Label of NAME"},
      {"_out _field(2)._name, _field(2)._label, _field(4)._code._label, _field(5)._repeat;",
       {56, 46, 31, 36, 31, 79, 58, 56, 47, 31, 35, 31, 79, 58, 56, 48, 31, 34, 31, 79, 58, 56, 49,
        31, 64, 31, 79, 58, -1},
       "NAMELabel of NAMEMale2"},
      {"_binary 'dl', 1.5, 7;",
       {71, 46, 18, 58, 56, 47, 31, 19, 58, 56, 48, 31, 19, 58, -1}, nullptr},
      {"_delimiter = ','; _recordend = ';';",
       {71, 46, 31, 27, 58, 71, 47, 31, 61, 58, -1}, ";"},
      {"x = --y + z-- ;", {75, 47, 26, 75, 48, 73, 13, 75, 46, 17, 58, -1}, nullptr},
      {"$2 = _deg; _return;", {3, 16, 2, 58, 60, -1}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    compile(c.text);
    EXPECT_EQ(code(), c.code);
    if (c.output) {
      EXPECT_EQ(run(1), c.output);
    }
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// Keywords fill the table first, so _pi is entry 45 and the first user symbols are f at 46 and p
// at 47. Symbol b holds the highest argument used, and $3 gives 3. Both handlers get addresses,
// entry before exit, and both are left pending.
TEST_F(Compile, DefinitionsAndHandlersSetTheirSymbolsAndAddresses) {
  compile("_func f() _return $1 + $3; _proc p() {} _on _entry {} _on _exit {}");
  const nolk::PrjProgram& p = *nolk::projectionState(dat).program;
  ASSERT_GE(p.symbols.size(), 48u);
  EXPECT_STREQ(p.symbols[46].name, "f");
  EXPECT_EQ(p.symbols[46].kind, nolk::tFunction);
  EXPECT_EQ(p.symbols[46].a, 2);
  EXPECT_EQ(p.symbols[46].b, 3);  // the highest argument used
  EXPECT_EQ(p.symbols[47].kind, nolk::tProcedure);
  EXPECT_EQ(p.symbols[0].kind, 257);  // keywords first, in their order
  EXPECT_STREQ(p.symbols[45].name, "_pi");
  EXPECT_GT(p.entryAddress, 0);
  EXPECT_GT(p.exitAddress, p.entryAddress);
  EXPECT_TRUE(p.entryPending && p.exitPending);
  // Memory starts with the text "(null)" and its terminating zero, 7 bytes in all.
  EXPECT_EQ(p.memory.substr(0, 7), std::string("(null)", 7));
}

}  // namespace
