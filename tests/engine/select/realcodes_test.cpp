// Codes of real fields with implied decimals as a user writes them: the selection language reads a
// code as the records hold it (with two implied decimals "1999.99" stands for 19.9999), and the
// advice that the checks show names the field, its decimals and the text to write instead, without
// changing what any text selects.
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
    "INC has 2 implied decimals: its codes are read as its records hold them, in units of 0.01 and "
    "without a decimal point.";
const std::string kTenths =
    "TENTHS has 1 implied decimal: its codes are read as its records hold them, in units of 0.1 and "
    "without a decimal point.";

TEST_F(RealCodes, ACodeWithAPointOnAFieldWithImpliedDecimalsIsAdvisedOnAndNothingElse) {
  struct Case {
    std::vector<std::string> texts;
    std::string advice;
  };
  const Case cases[] = {
      {{"INC:0 to 1999.99"}, kInc + "\n1999.99 is read as 19.9999: for 1999.99 write 199999."},
      // Written as the records hold it, or on fields whose codes are not scaled: nothing to say.
      {{"INC:0 to 199999"}, ""},
      {{"RATE=2.5 or CODE=1.5|2.0"}, ""},
      // Each code once, whatever the operator, list or nesting; fields in the order met.
      {{"INC=1999.99|2500.5 or (INC>=1999.99 and RATE=2.5)"},
       kInc + "\n1999.99 is read as 19.9999: for 1999.99 write 199999."
              "\n2500.5 is read as 25.005: for 2500.5 write 250050."},
      {{"TENTHS>=12.5 and INC<.5", "INC!:0.25 to 7"},
       kTenths + "\n12.5 is read as 1.25: for 12.5 write 125.\n\n" + kInc +
           "\n.5 is read as 0.005: for .5 write 50.\n0.25 is read as 0.0025: for 0.25 write 25."},
      {{"INC<1999.99", "INC>=1999.99"}, kInc + "\n1999.99 is read as 19.9999: for 1999.99 write 199999."},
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

// The advice changes no reading: a code with a point still stands for its text scaled, the text
// advised selects what its writer meant, and asking for advice leaves the dat's query alone.
TEST_F(RealCodes, TheAdviceKeepsTheMeaningAndTheQuery) {
  ASSERT_EQ(NOLKQueryOpen(dat, "INC:0 to 199999", 0), 1);
  const int32_t meant = NOLKQueryCount(dat);
  EXPECT_EQ(meant, incomesBetween(0, 1999.99));
  const int32_t first = NOLKQueryFirst(dat);
  EXPECT_EQ(advice({"INC:0 to 1999.99"}).empty(), false);
  EXPECT_EQ(NOLKQueryCount(dat), meant);
  EXPECT_EQ(NOLKQueryFirst(dat), first);

  ASSERT_EQ(NOLKQueryOpen(dat, "INC:0 to 1999.99", 0), 1);
  EXPECT_EQ(NOLKQueryCount(dat), incomesBetween(0, 19.9999));
  EXPECT_NE(NOLKQueryCount(dat), meant);
  ASSERT_EQ(NOLKQueryOpen(dat, "INC>=500000", 0), 1);
  EXPECT_EQ(NOLKQueryCount(dat), incomesBetween(5000, 1e9));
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
            kInc + "\n0 is read as 0.00.\n199999 is read as 1999.99.\n2000 is read as 20.00."
                   "\n499999 is read as 4999.99.\n5000 is read as 50.00.");
  EXPECT_EQ(readings({"TENTHS=5 or INC<1999.99 or RATE=2.5"}),
            kTenths + "\n5 is read as 0.5.\n\n" + kInc + "\n1999.99 is read as 19.9999: for 1999.99 write 199999.");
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
      {"(INC<1999.99 or CODE=150)", "(INC<19.9999 or CODE=150)"},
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
