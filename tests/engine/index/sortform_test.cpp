// Sort forms: the table of known forms, the order of forms against the order of numbers, and the
// round trips back to numbers.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "harness.h"
#include "index/index.h"
#include "index_fixture.h"
#include "mkset_index.h"
#include "nolk32.h"

namespace {

TEST(IntSortForm, KnownForms) {
  const std::pair<int32_t, const char*> table[] = {
      {0, "10000000000"},  {5, "10000000005"},          {-1, "09999999998"},
      {-2, "09999999997"}, {INT32_MAX, "12147483647"}, {INT32_MIN, "07852516351"},
  };
  for (auto [value, form] : table) {
    EXPECT_STREQ(NOLKInt2SortForm(value), form) << value;
    EXPECT_EQ(NOLKSortForm2Int(form), value) << form;
  }
}

TEST(RealSortForm, KnownForms) {
  const std::pair<const char*, const char*> table[] = {
      {"1", "1309100000000000"},   {"-1", "0690899999999999"},     {"0", "1000000000000000"},
      {"-0", "1000000000000000"},  {"123.456", "1311123456000000"}, {"1e300", "1609100000000000"},
      {"1e-300", "1009100000000000"}, {"-0.001", "0693899999999999"},
      {"0.1234567890126", "1308123456789013"},  // rounded to 12 significant digits
  };
  for (auto [text, form] : table) {
    const char* got = NOLKStrImageFloat2SortForm(text, 0, 0);
    ASSERT_NE(got, nullptr) << text;
    EXPECT_STREQ(got, form) << text;
  }
  EXPECT_EQ(NOLKSortForm2Float("1311123456000000"), 123.456);
  EXPECT_EQ(NOLKSortForm2Float("0690899999999999"), -1.0);
  EXPECT_EQ(NOLKSortForm2Float("1000000000000000"), 0.0);
}

TEST(RealSortForm, CheckedTextScaleAndRefusals) {
  char text[] = "12  ";
  const char* form = NOLKStrImageFloat2SortForm(text, 0, 1);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(NOLKSortForm2Float(form), 1200.0);
  EXPECT_STREQ(text, "12  ");  // the caller's text stays as it is
  EXPECT_EQ(NOLKStrImageFloat2SortForm("12a", 0, 1), nullptr);
  EXPECT_NE(NOLKStrImageFloat2SortForm("12", 0, 0), nullptr);
  EXPECT_EQ(NOLKSortForm2Float(NOLKStrImageFloat2SortForm("150", -2, 0)), 1.5);
  EXPECT_EQ(NOLKSortForm2Float(NOLKStrImageFloat2SortForm("15", 3, 0)), 15000.0);
  // Numbers without a three-digit exponent field have no sort form.
  EXPECT_EQ(NOLKStrImageFloat2SortForm("1e-320", 0, 0), nullptr);
  EXPECT_EQ(NOLKStrImageFloat2SortForm("1e999", 0, 0), nullptr);
}

// Forms order as their numbers do, and agree with mkset's own forms.
TEST(SortForms, OrderAsTheirNumbers) {
  std::mt19937 rng(7);
  std::vector<int32_t> longs;
  std::vector<double> reals;
  std::uniform_int_distribution<int32_t> anyLong(INT32_MIN, INT32_MAX);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-300, 300);
  for (int k = 0; k < 5000; ++k) {
    longs.push_back(anyLong(rng));
    longs.push_back(int32_t(anyLong(rng) % 1000));
    reals.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
    reals.push_back(double(int(mantissa(rng) * 100)) / 8);
  }
  std::vector<std::pair<std::string, int32_t>> lf;
  for (int32_t v : longs) {
    std::string form = NOLKInt2SortForm(v);
    ASSERT_EQ(form, mkset::intSortForm(v));
    ASSERT_EQ(NOLKSortForm2Int(form.c_str()), v);
    lf.push_back({form, v});
  }
  std::sort(lf.begin(), lf.end());
  for (size_t k = 1; k < lf.size(); ++k) ASSERT_LE(lf[k - 1].second, lf[k].second);

  std::vector<std::pair<std::string, double>> rf;
  for (double v : reals) {
    char text[40];
    fundo2::formatReal(text, sizeof text, "%.17g", v);
    const char* got = NOLKStrImageFloat2SortForm(text, 0, 0);
    ASSERT_NE(got, nullptr) << text;
    std::string form = got;
    ASSERT_EQ(form, mkset::realSortForm(v)) << text;
    double back = NOLKSortForm2Float(form.c_str());
    ASSERT_EQ(back, mkset::roundTo12(v)) << text;
    rf.push_back({form, back});
  }
  std::sort(rf.begin(), rf.end());
  for (size_t k = 1; k < rf.size(); ++k) ASSERT_LE(rf[k - 1].second, rf[k].second);
}

// The forms round to twelve digits exactly as printf does, also at exact halves (the last digit
// even), at the ends of a double's range and with a scale; and read back as strtod reads them.
TEST(SortForms, RoundAsPrintfAtHalvesAndEnds) {
  std::mt19937_64 rng(11);
  std::vector<double> values = {DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, 1e-308, 9.999999999995e307,
                                0.5, 2.5, 1e15, 123456789012.5, 123456789013.5, -123456789012.5,
                                1e-309, 1.5e-309, -2.25e-309, 1e-310, -0.0};
  for (int k = 0; k < 10000; ++k) {
    // 13-digit integers ending in 5 are exact halves at the twelfth digit.
    values.push_back(double(int64_t(rng() % 900000000000ull + 100000000000ull) * 10 + 5));
    values.push_back(std::ldexp(double(int64_t(rng() % 2000001) - 1000000), int(rng() % 120) - 60));
    // Codes of a few digits with implied decimals, whose shortest forms have twelve digits or fewer.
    values.push_back(double(int64_t(rng() % 1000000000000ull)) / std::pow(10.0, int(rng() % 14)));
    values.push_back(double(int64_t(rng() % 100000)) * std::pow(10.0, int(rng() % 600) - 300));
    double any;
    const uint64_t bits = rng();
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  for (double v : values) {
    char text[40];
    fundo2::formatReal(text, sizeof text, "%.17g", v);
    const char* got = NOLKStrImageFloat2SortForm(text, 0, 0);
    const std::string expected = mkset::realSortForm(v);
    ASSERT_EQ(got ? std::string(got) : "", expected) << text;
    double value = -1;
    ASSERT_EQ(nolk::realSortValue(text, 0, false, value), !expected.empty()) << text;
    if (expected.empty()) continue;
    ASSERT_EQ(NOLKSortForm2Float(got), mkset::roundTo12(v)) << text;
    // The value a key holds, read from the text at once, is the form's, to the bit.
    const double fromForm = NOLKSortForm2Float(got);
    ASSERT_EQ(std::memcmp(&value, &fromForm, sizeof value), 0) << text;
  }
  // Texts of few digits, as codes are written, with and without a point, zeros and a scale.
  const char* texts[] = {"12", "-12", "0012.50", "-0.000120", "1200", "999999999999", "100000000000",
                         "0.1", "3", "-7.", ".5", "123456789012", "99999.9999999", "0", "-0.0",
                         "1e-300", "0.0000000000000000000000000000000000000000000000000000000000001"};
  for (const char* text : texts) {
    for (int scale : {-128, -25, -22, -13, -2, 0, 1, 2, 9, 22, 23, 127}) {
      const char* got = NOLKStrImageFloat2SortForm(text, scale, 0);
      const std::string expected = mkset::realSortForm(std::strtod(text, nullptr) * std::pow(10.0, scale));
      ASSERT_EQ(got ? std::string(got) : "", expected) << text << " scale " << scale;
      double value = -1;
      ASSERT_EQ(nolk::realSortValue(text, scale, false, value), got != nullptr);
      if (!got) continue;
      const double fromForm = NOLKSortForm2Float(got);
      ASSERT_EQ(std::memcmp(&value, &fromForm, sizeof value), 0) << text << " scale " << scale;
    }
  }
  for (int scale : {-20, -3, -2, 2, 13}) {
    for (int k = 0; k < 2000; ++k) {
      const std::string text = std::to_string(int64_t(rng() % 100000000000ull)) + "5";
      const char* got = NOLKStrImageFloat2SortForm(text.c_str(), scale, 1);
      const std::string expected = mkset::realSortForm(std::strtod(text.c_str(), nullptr) * std::pow(10.0, scale));
      ASSERT_EQ(got ? std::string(got) : "", expected) << text << " scale " << scale;
      double value = -1;
      ASSERT_TRUE(nolk::realSortValue(text.c_str(), scale, true, value));
      const double fromForm = NOLKSortForm2Float(got);
      ASSERT_EQ(std::memcmp(&value, &fromForm, sizeof value), 0) << text << " scale " << scale;
    }
  }
}

// The test's own display form, pinned to literal texts so the expectations built with it are right.
TEST(DisplayForm, RealsShowAsFifteenCharactersWithThreeDigitExponents) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "            1.5"},          {-2, "             -2"},
      {1e20, "         1e+020"},          {-0.000012345, "   -1.2345e-005"},
      {123456.789012, "  123456.789012"}, {0.1, "            0.1"},
      {1.0 / 3, "0.333333333333333"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(ixfix::displayReal(v), text) << v;
}

}  // namespace
