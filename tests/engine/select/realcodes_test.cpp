// Codes of real fields with implied decimals as a user writes them: the selection language reads a
// code without a decimal point as the records hold it (with two implied decimals "5000" stands for
// 50.00) and a code with its point as the amount it states ("1999.99" is 1999.99, as "199999" is),
// and the advice that the checks show names the field, its decimals, what each code is read as and
// the text to write for the amount a whole code's digits state.
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "mkset.h"
#include "nolk32.h"

namespace {

// INC in cents (two implied decimals, Fixed), TENTHS with one, RATE a real without implied
// decimals, CODE a text field whose codes hold points.
const char* kDescription = R"set(
set REAL label "Real codes" minor 10
dat HH label "Households" level 1
field INC label "Income" start 1 len 7 type 3 implied 2 key indexed fixed
field TENTHS label "Tenths" start 8 len 3 type 3 implied 1 key indexed
field RATE label "Rate" start 11 len 4 type 3 key indexed
field CODE label "Code" start 15 len 3 key indexed
record "      0 15 2.51.5"
record "    150 20 1.02.0"
record "   1999125 2.51.5"
record "   2000 99 0.52.5"
record " 199900 10 1.01.5"
record " 199999 12 2.52.0"
record " 200000125 0.51.5"
record " 499999 15 1.02.5"
record " 500000 20 2.51.5"
record "1500000 99 0.52.0"
)set";

class RealCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    model = mkset::parse(kDescription);
    mkset::Placement p = mkset::write(model, dir.str());
    set = NOLKOpen(p.setPath.c_str(), "SrFrIrArMrR", 3, 3);
    ASSERT_NE(set, nullptr) << sink.lastText();
    dat = NOLKDatOpen(set, "HH");
    ASSERT_NE(dat, nullptr);
  }
  void TearDown() override {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
  std::string advice(const std::vector<std::string>& texts) {
    std::vector<const char*> p;
    for (const std::string& t : texts) p.push_back(t.c_str());
    return NOLKScaledCodeAdvice(dat, int32_t(p.size()), p.data());
  }
  // The records whose income in units lies in [low, high], read from the records themselves.
  int32_t incomesBetween(double low, double high) const {
    int32_t n = 0;
    for (const std::string& r : *model.dats[0].records) {
      const double units = std::atof(r.substr(0, 7).c_str()) / 100;
      n += units >= low && units <= high;
    }
    return n;
  }
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Set model;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
};

const std::string kInc =
    "INC has 2 implied decimals: a code without a decimal point is read as its records hold it, in units of "
    "0.01; a code with one is read as the amount it states.";
const std::string kTenths =
    "TENTHS has 1 implied decimal: a code without a decimal point is read as its records hold it, in units "
    "of 0.1; a code with one is read as the amount it states.";

TEST_F(RealCodes, ACodeWithAPointOnAFieldWithImpliedDecimalsIsAdvisedOnAndNothingElse) {
  struct Case {
    std::vector<std::string> texts;
    std::string advice;
  };
  const Case cases[] = {
      {{"INC:0 to 1999.99"}, kInc + "\n1999.99 is read as 1999.99 (199999 as its records hold it)."},
      // Written as the records hold it, or on fields whose codes are not scaled: nothing to say.
      {{"INC:0 to 199999"}, ""},
      {{"RATE=2.5 or CODE=1.5|2.0"}, ""},
      // Each code once, whatever the operator, list or nesting; fields in the order met.
      {{"INC=1999.99|2500.5 or (INC>=1999.99 and RATE=2.5)"},
       kInc + "\n1999.99 is read as 1999.99 (199999 as its records hold it)."
              "\n2500.5 is read as 2500.50 (250050 as its records hold it)."},
      {{"TENTHS>=12.5 and INC<.5", "INC!:0.25 to 7"},
       kTenths + "\n12.5 is read as 12.5 (125 as its records hold it).\n\n" + kInc +
           "\n.5 is read as 0.50 (50 as its records hold it).\n0.25 is read as 0.25 (25 as its records hold it)."},
      {{"INC<1999.99", "INC>=1999.99"}, kInc + "\n1999.99 is read as 1999.99 (199999 as its records hold it)."},
      // A text that does not read gets no advice and no message: its own check reports it.
      {{"INC:0 to"}, ""},
      {{"NOSUCH=1.5"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts[0]);
    EXPECT_EQ(advice(c.texts), c.advice);
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  EXPECT_EQ(std::string(NOLKScaledCodeAdvice(nullptr, 1, nullptr)), "");
}

// A code with its point selects the amount it states, as the text a record holds for it does; a
// whole code keeps its reading in the records' units; asking for advice leaves the query alone.
TEST_F(RealCodes, ACodeWithItsPointIsTheAmountAndAskingLeavesTheQuery) {
  ASSERT_EQ(NOLKQueryOpen(dat, "INC:0 to 199999", 0), 1);
  const int32_t meant = NOLKQueryCount(dat);
  EXPECT_EQ(meant, incomesBetween(0, 1999.99));
  const int32_t first = NOLKQueryFirst(dat);
  EXPECT_EQ(advice({"INC:0 to 1999.99"}).empty(), false);
  EXPECT_EQ(NOLKQueryCount(dat), meant);
  EXPECT_EQ(NOLKQueryFirst(dat), first);

  ASSERT_EQ(NOLKQueryOpen(dat, "INC:0 to 1999.99", 0), 1);
  EXPECT_EQ(NOLKQueryCount(dat), meant);
  EXPECT_EQ(NOLKQueryFirst(dat), first);
  ASSERT_EQ(NOLKQueryOpen(dat, "INC>=500000", 0), 1);
  EXPECT_EQ(NOLKQueryCount(dat), incomesBetween(5000, 1e9));
  // Written every way with and without its point, the same amount selects the same records.
  for (const char* text : {"INC>=5000.00", "INC>=5000.", "INC>=5000.0000", "INC>5000.00 or INC=5000.00"}) {
    ASSERT_EQ(NOLKQueryOpen(dat, text, 0), 1) << text;
    EXPECT_EQ(NOLKQueryCount(dat), incomesBetween(5000, 1e9)) << text;
  }
  ASSERT_EQ(NOLKQueryOpen(dat, "INC>=5000", 0), 1);
  EXPECT_EQ(NOLKQueryCount(dat), incomesBetween(50, 1e9));
  ASSERT_EQ(NOLKQueryOpen(dat, "TENTHS=12.5", 0), 1);
  EXPECT_EQ(NOLKQueryCount(dat), 2);  // the records holding "125"
  ASSERT_EQ(NOLKQueryOpen(dat, "INC:0.005 to .5", 0), 1);
  EXPECT_EQ(NOLKQueryCount(dat), 0);
  ASSERT_EQ(NOLKQueryOpen(dat, "INC:1.5 to 19.99", 0), 1);
  EXPECT_EQ(NOLKQueryCount(dat), incomesBetween(1.5, 19.99));
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// A check says what every code compared with a scaled field is read as, with or without a point
// ("2000" on a field in cents is 20.00, not 2,000), and tables show such codes in the field's units.
TEST_F(RealCodes, EveryScaledCodeIsReadOutAndShownInTheFieldsUnits) {
  auto readings = [&](const std::vector<std::string>& texts) {
    std::vector<const char*> p;
    for (const std::string& t : texts) p.push_back(t.c_str());
    return std::string(NOLKScaledCodeReadings(dat, int32_t(p.size()), p.data()));
  };
  EXPECT_EQ(readings({"INC:0 to 199999", "INC:2000 to 499999", "INC>=5000"}),
            kInc + "\n0 is read as 0.00.\n199999 is read as 1999.99: for 199999.00 write 199999.00 or 19999900."
                   "\n2000 is read as 20.00: for 2000.00 write 2000.00 or 200000."
                   "\n499999 is read as 4999.99: for 499999.00 write 499999.00 or 49999900."
                   "\n5000 is read as 50.00: for 5000.00 write 5000.00 or 500000.");
  EXPECT_EQ(readings({"TENTHS=5 or INC<1999.99 or RATE=2.5"}),
            kTenths + "\n5 is read as 0.5: for 5.0 write 5.0 or 50.\n\n" + kInc +
                "\n1999.99 is read as 1999.99 (199999 as its records hold it).");
  EXPECT_EQ(readings({"RATE=2.5 or CODE=1.5|2.0"}), "");
  EXPECT_EQ(readings({"INC:0 to"}), "");

  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"INC:0 to 199999", "INC:0.00 to 1999.99"},
      {"INC>=5000", "INC>=50.00"},
      {"INC=-150", "INC=-1.50"},
      {"TENTHS:10 to 125 and RATE>=2", "TENTHS:1.0 to 12.5 and RATE>=2"},
      {"(INC<1999.99 or CODE=150)", "(INC<1999.99 or CODE=150)"},
      {"INC>=5000.5", "INC>=5000.50"},
      // A list, a quoted code or a pattern is left as written; so is a text that does not read.
      {"INC=150|250", "INC=150|250"},
      {"INC='150'", "INC='150'"},
      {"INC=15*", "INC=15*"},
      {"INC:0 to", "INC:0 to"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(NOLKScaledCodeText(dat, c.text)), c.shown) << c.text;
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

}  // namespace
