/*
 * Checks fundo2's string tables and message calls and its real-number formatting. Tables declared
 * with NOLK_STRING_TABLE are searched by id in any order. loadstat hands out static slots that can
 * be locked, and loaddyn hands out reference-counted tables of rows read from consecutive ids. w,
 * wf, m and ok send their boxes to a scripted sink that records each prompt and plays queued
 * answers. The Messages fixture resets fundo2 before and after each test, so every test starts
 * with no slot or handle in use.
 */
#include <malloc.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fundo2.h"
#include "fundo2_testing.h"
#include "harness.h"

namespace {

// Three hundred characters, more than a slot or a row keeps, so the cutting tests below have
// something to cut.
const std::string longText(300, 'L');

// Ids 8, 9 and 10 follow each other, so a row table started at 8 reads "row a", "row b" and "row
// c". One started at 10 runs on into the long text at 11.
NOLK_STRING_TABLE(testStrings, "test", {5, "first text"}, {6, "second text"}, {7, "value %d"},
                  {8, "row a"}, {9, "row b"}, {10, "row c"}, {11, longText.c_str()});

// Written out of order of id, with an id given twice.
NOLK_STRING_TABLE(unordered, "unordered", {40, "forty"}, {3, "three"}, {17, "seventeen"},
                  {3, "three again"}, {-2, "minus two"}, {1000, "thousand"});

// The missing ids sit on both sides of present ones: -3, 4, 39 and 1001. For the id given twice,
// 3, the first text is the one found.
TEST(StringTables, FindAnyIdWhateverTheOrderOfTheTable) {
  const std::pair<int, const char*> cases[] = {{40, "forty"},        {3, "three"},
                                               {17, "seventeen"},    {-2, "minus two"},
                                               {1000, "thousand"},   {-3, nullptr},
                                               {4, nullptr},         {39, nullptr},
                                               {1001, nullptr}};
  for (const auto& [id, text] : cases) {
    SCOPED_TRACE(id);
    const char* found = unordered.find(id);
    if (text) EXPECT_STREQ(found, text);
    else EXPECT_EQ(found, nullptr);
  }
  // find gives back the table's own pointer, not a copy.
  EXPECT_EQ(testStrings.find(11), longText.c_str());
}

// reset clears the slots and handles that fundo2 keeps between calls, so counts from one test
// never reach the next.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override { fundo2::testing::reset(); }
  void TearDown() override { fundo2::testing::reset(); }
  harness::ScriptedSink sink;
};

// An unlocked slot is free again at once, so the second load overwrites the first text in the same
// buffer. An unknown id gives an empty text, not null.
TEST_F(Messages, LoadstatReusesTheFirstFreeSlot) {
  char* a = fundo2::loadstat(&testStrings, 5);
  EXPECT_STREQ(a, "first text");
  char* b = fundo2::loadstat(&testStrings, 6);
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "second text");
  EXPECT_STREQ(fundo2::loadstat(&testStrings, 99), "");
}

// Locked and unlocked loads both keep 254 characters. Rows keep their width minus one for the
// terminator, as the row at 11 shows with "LLL".
TEST_F(Messages, LongTextsAreCutToTheirSlotOrRow) {
  EXPECT_EQ(std::string(fundo2::loadstat(&testStrings, 11)), std::string(254, 'L'));
  EXPECT_EQ(std::string(fundo2::loadstat_with_lock(&testStrings, 11)), std::string(254, 'L'));
  EXPECT_EQ(fundo2::unlockstat(&testStrings, 11), 1);
  auto rows = static_cast<char**>(fundo2::loaddyn(&testStrings, 10, 2, 4));
  ASSERT_NE(rows, nullptr);
  EXPECT_STREQ(rows[0], "row");  // width 4: three characters and the terminator
  EXPECT_STREQ(rows[1], "LLL");
  fundo2::freedyn(&testStrings, 10);
}

// Once three slots are locked no load can succeed. Unlocking one lets the next load reuse it, and
// the text in the other locked slot stays as it was. Unlocking an id that holds no slot is fatal
// with the same message.
TEST_F(Messages, LockedSlotsRunOutWithAFatalMessage) {
  char* locked = fundo2::loadstat_with_lock(&testStrings, 5);
  fundo2::loadstat_with_lock(&testStrings, 6);
  fundo2::loadstat_with_lock(&testStrings, 7);
  EXPECT_STREQ(locked, "first text");
  EXPECT_FATAL(fundo2::loadstat(&testStrings, 8), "no more static");
  EXPECT_EQ(fundo2::unlockstat(&testStrings, 6), 1);
  EXPECT_STREQ(fundo2::loadstat(&testStrings, 8), "row a");
  EXPECT_STREQ(locked, "first text");
  EXPECT_FATAL(fundo2::unlockstat(&testStrings, 42), "no more static");
}

// With the fatal handler cleared, w with a first argument of 1 ends the process. EXPECT_EXIT runs
// it in a child and checks for status 255 and the text on its output.
TEST_F(Messages, FatalEndsTheProcessWithStatus255) {
  EXPECT_EXIT(
      {
        prompt::setFatalHandler({});
        fundo2::w(1, "the end");
      },
      ::testing::ExitedWithCode(255), "the end");
}

// ok maps the sink's answers to 6 for Yes and 7 for No, in the order they were queued. The
// captions come from fundo2::strings, and both of those tables are unloaded again afterwards.
TEST_F(Messages, BoxesCarryTheirStringIdAndCaption) {
  fundo2::w(0, fundo2::loadstat(&testStrings, 5));
  EXPECT_TRUE(harness::hasMessage(sink, &testStrings, 5, "first text"));
  EXPECT_EQ(sink.prompts.back().icon, prompt::Icon::Warning);
  EXPECT_FALSE(sink.prompts.back().caption.has_value());

  fundo2::wf(0, fundo2::loadstat(&testStrings, 7), 42);
  EXPECT_TRUE(harness::hasMessage(sink, &testStrings, 7, "value 42"));

  fundo2::m("info");
  EXPECT_EQ(sink.prompts.back().caption.value_or(""), "Message");
  EXPECT_EQ(sink.prompts.back().module, nullptr);

  sink.answer(prompt::Yes).answer(prompt::No);
  EXPECT_EQ(fundo2::ok("sure?"), 6);
  EXPECT_EQ(fundo2::ok("sure?"), 7);
  EXPECT_EQ(sink.prompts.back().caption.value_or(""), "OK?");
  EXPECT_EQ(sink.prompts.back().buttons, prompt::Buttons::YesNo);
  // The captions' tables were released again.
  EXPECT_EQ(fundo2::is_loaded(&fundo2::strings, 0), 0);
  EXPECT_EQ(fundo2::is_loaded(&fundo2::strings, 1), 0);
}

// The formatted text is cut to 127 characters, whatever the argument's length.
TEST_F(Messages, WfCutsAt127Characters) {
  std::string arg(200, 'x');
  fundo2::wf(0, "%s", arg.c_str());
  EXPECT_EQ(sink.lastText(), std::string(127, 'x'));
}

// A second loaddyn of the same id returns the same rows and keeps the first height and width, 3
// and 10, not 5 and 40. It takes two frees to unload the table, and a third is fatal.
TEST_F(Messages, DynamicTablesAreReferenceCounted) {
  auto rows = static_cast<char**>(fundo2::loaddyn(&testStrings, 8, 3, 10));
  ASSERT_NE(rows, nullptr);
  EXPECT_STREQ(rows[0], "row a");
  EXPECT_STREQ(rows[2], "row c");
  EXPECT_EQ(fundo2::loaddyn(&testStrings, 8, 5, 40), rows);
  EXPECT_EQ(fundo2::get_height(&testStrings, 8), 3);
  EXPECT_EQ(fundo2::get_width(&testStrings, 8), 10);
  fundo2::freedyn(&testStrings, 8);
  EXPECT_EQ(fundo2::is_loaded(&testStrings, 8), 1);
  fundo2::freedyn(&testStrings, 8);
  EXPECT_EQ(fundo2::is_loaded(&testStrings, 8), 0);
  EXPECT_EQ(fundo2::get_height(&testStrings, 8), -1);
  EXPECT_FATAL(fundo2::freedyn(&testStrings, 8), "dynamic memory handle not found");

  // A table of one row comes back as the text itself, not as an array of rows.
  auto text = static_cast<char*>(fundo2::loaddyn(&testStrings, 5, 1, 6));
  EXPECT_STREQ(text, "first");  // width 6 holds five characters and the terminator
  fundo2::freedyn(&testStrings, 5);
}

// Sixty-four handles are taken, so the sixty-fifth load is fatal.
TEST_F(Messages, SixtyFiveTablesRunOut) {
  for (int i = 0; i < 64; ++i) fundo2::loaddyn(&testStrings, 100 + i, 1, 4);
  EXPECT_FATAL(fundo2::loaddyn(&testStrings, 200, 1, 4), "no more dynamic memory handles");
}

// A zero count or width gives null. The rows lie in one block, 8 bytes apart, and swapping them
// imitates a sort that leaves the block's start elsewhere.
TEST(RowArrays, AllocateAndFreeAfterSorting) {
  EXPECT_EQ(fundo2::alloc2(0, 10, 1), nullptr);
  EXPECT_EQ(fundo2::alloc2(3, 0, 1), nullptr);
  EXPECT_EQ(fundo2::alloc2r(0), nullptr);
  char** rows = fundo2::alloc2(4, 8, 1);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows[1] - rows[0], 8);
  std::swap(rows[0], rows[3]);
  std::swap(rows[1], rows[2]);
  fundo2::vfree2(rows, 4);

  // Rows of 64 KB make a block that the C library maps on its own, so its return is visible in the
  // mapped byte count: freeing a row other than the block's start aborts, and freeing nothing
  // leaves the count high. (Under AddressSanitizer the count stays 0 and the sanitizer checks.)
  const size_t mappedBefore = mallinfo2().hblkhd;
  rows = fundo2::alloc2(4, 65536, 1);
  ASSERT_NE(rows, nullptr);
  std::swap(rows[0], rows[2]);
  std::swap(rows[1], rows[3]);
  fundo2::vfree2(rows, 4);
  EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);
}

TEST(RowArrays, WideRowsKeepTheirWholeLength) {
  // 300 x 256 = 76800 bytes a row: every row is writable in full.
  char** rows = fundo2::alloc2(3, 300, 256);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows[1] - rows[0], 76800);
  std::memset(rows[2], 1, 76800);
  fundo2::vfree2(rows, 3);
}

// Exponents are written with three digits. "%15.15g" of 1e20 gives "1e+20" padded to 15, and the
// widening takes one space off to keep that width. parseReal reads the three-digit form back.
TEST(Reals, CLocaleAndThreeDigitExponents) {
  char buf[64];
  struct Case {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"%15.15g", 1e20, "         1e+020"}, {"%g", 0.5, "0.5"}, {"%+11.11e", -1.5, "-1.50000000000e+000"},
      {"%g", 1.25e-7, "1.25e-007"}, {"%15.15g", 12.5, "           12.5"}, {"%g", 1e100, "1e+100"},
  };
  for (const Case& c : cases) {
    fundo2::formatReal(buf, sizeof buf, c.format, c.value);
    EXPECT_STREQ(buf, c.text) << c.format;
  }
  EXPECT_DOUBLE_EQ(fundo2::parseReal("2.5e+003"), 2500.0);
}

// The fifteen-digit forms are written without printf: every value reads as printf writes it, with
// the exponent widened after. Values of every size and bit pattern, halves at the fifteenth digit,
// and the ends of a double's range.
TEST(Reals, FifteenDigitFormsAreExactlyPrintfs) {
  // The fixed seed makes every run test the same values.
  std::mt19937_64 rng(5);
  std::vector<double> values = {0.0, -0.0, DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 1e15, 1e16, 1e-5,
                                1e-4, 123456789012345.5, 0.1, 1.0 / 3, std::nan(""), HUGE_VAL, -HUGE_VAL,
                                1e14, 999999999999999.0, 1e15 - 0.5, 0.0001, 0.00012345, 1e-5, -1e-5,
                                123456789012345.0, 12345678901234.5, DBL_MIN * 3, 1.5e-310};
  // Each round adds five values: any bit pattern, including NaNs, infinities and subnormals; a
  // number ending in 5 of up to fifteen digits; a small integer scaled by two to a power from -60
  // to 39; and two decimal forms.
  for (int k = 0; k < 30000; ++k) {
    double any;
    const uint64_t bits = rng();
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
    values.push_back(double(int64_t(rng() % 100000000000000ull)) * 10 + 5);
    values.push_back(std::ldexp(double(int64_t(rng() % 20000001) - 10000000), int(rng() % 100) - 60));
    // Values of few digits, at every place of the point, as real codes are.
    values.push_back(double(int64_t(rng() % 2000000000000001ull) - 1000000000000000) /
                     std::pow(10.0, int(rng() % 40) - 10));
    values.push_back(double(int64_t(rng() % 2001) - 1000) * std::pow(10.0, int(rng() % 50) - 25));
  }
  for (const char* format : {"%15.15g", "%.15g"}) {
    for (double v : values) {
      char printed[512], widened[512], got[64];
      std::snprintf(printed, sizeof printed, format, v);
      // The exponent widened to three digits, a padded field keeping its width where it can.
      std::string want = printed;
      // "1e+20" has two digits after the sign, so one "0" goes in to give "1e+020". In a padded
      // field one leading space is removed if there is one.
      if (size_t e = want.find_first_of("eE"); e != std::string::npos && want.size() - e - 2 < 3) {
        const size_t add = 3 - (want.size() - e - 2);
        want.insert(e + 2, add, '0');
        size_t lead = 0;
        while (lead < add && want[lead] == ' ') ++lead;
        want.erase(0, lead);
      }
      std::snprintf(widened, sizeof widened, "%s", want.c_str());
      fundo2::formatReal(got, sizeof got, format, v);
      ASSERT_STREQ(got, widened) << format << " " << printed;
    }
  }
}

}  // namespace
