// The error words in expressions and tables: what is refused and why, headings, masks, the
// footnote naming the design, "?" formulas, unavailable cells (a weight of -1.0, a replicate's
// denominator of 0, an estimate without records), and the one-at-a-time computation of every
// error cell equal to the together computation to the bit on generated tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "survey_fixture.h"
#include "tabinternal.h"
#include "tabvariance.h"

namespace {
int variance_block() { return tabctl::variance::kBlock; }
}  // namespace

namespace {

using surveyfix::Column;
using surveyfix::Kind;

// Eight households in two regions: weight W, income X (one left out), replicate weights R1-R4; the
// fourth replicate gives region 2 no weight at all.
surveyfix::Bound smallSurvey() {
  const std::vector<Column> cols = {{"REG", Kind::Key}, {"W", Kind::Weight}, {"X"}, {"R1"}, {"R2"}, {"R3"}, {"R4"}};
  const double nan = std::nan("");
  const surveyfix::Rows rows = {
      {1, 10, 100, 12, 8, 11, 20}, {1, 20, 200, 18, 22, 19, 40}, {1, 30, nan, 33, 27, 30, 60}, {1, 40, 400, 44, 36, 42, 80},
      {2, 10, 150, 9, 11, 10, 0},  {2, 20, 250, 22, 18, 21, 0},  {2, 30, 350, 27, 33, 29, 0},  {2, 40, 450, 36, 44, 41, 0},
  };
  return surveyfix::Bound(cols, rows);
}

TEST(TabErrors, RefusesErrorsOfWhatHasNoSamplingError) {
  auto b = smallSurvey();
  struct Case {
    const char* text;
    const char* error;
    int32_t offset;
  } cases[] = {
      {"REG,se(min(X))", "se(min(X)): only counts, percents, means and sums have a sampling error", 14},
      {"REG,moe(n(X))", "moe(n(X)): only counts, percents, means and sums have a sampling error", 13},
      {"REG,se(REG)", "se(REG): only counts, percents, means and sums have a sampling error", 11},
      {"REG,cv(se(#))", "cv(se(#)): an error has no sampling error of its own", 13},
      {"REG,se()", "se(): se needs a count, percent, mean or sum, as se(#)", 8},
      {"REG,se(mean(Y))", "se(mean(Y)): Y is not a field", 15},
      {"REG,se(mean(X)", "Syntax error", 14},
      {"REG,se(#)%", "se(#) takes no percent", 10},
      {"REG*se(#),mean(X)", "A cell shows one statistic: se(#) and mean(X) cross.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(b.tab->Parse(c.text));
    EXPECT_EQ(b.tab->ParseError(), c.error);
    EXPECT_EQ(b.tab->ParseErrorOffset(), c.offset);
  }
  for (const char* good : {"#+REG,#+se(#)+moe(#)+lower(#)+upper(#)+cv(#)", "REG,%+se(%)", "REG,mean(X)+SE ( mean ( X ) )",
                           "se(sum(X)),REG", "REG*(#+se(#)),#"})
    EXPECT_TRUE(b.tab->Parse(good)) << good << ": " << b.tab->ParseError();
}

TEST(TabErrors, HeadingsMasksFootnoteAndUnavailableCells) {
  auto b = smallSurvey();
  std::vector<std::tuple<int32_t, int32_t, std::string, std::string, double>> events;
  QObject::connect(b.tab.get(), &tabctl::Tab::NumberCell, [&](int32_t r, int32_t c, double v, const std::string& f) {
    events.emplace_back(r, c, "N", f, v);
  });
  QObject::connect(b.tab.get(), &tabctl::Tab::TextCell, [&](int32_t r, int32_t c, const std::string& t, const std::string&) {
    events.emplace_back(r, c, "T", t, 0);
  });
  b.tab->setDesign(b.designFile("h.dsn", "design D\nweight W\nreplicates R1-R4 jk1\nconfidence 95\n"));
  b.tab->setFTDenominatorUnavailableID("--");
  b.tab->setFTDenominatorUnavailable("Not available.");
  ASSERT_TRUE(b.tab->Build("#+REG,#+se(#)+moe(%)+upper(mean(X))+cv(sum(X))", 1, 1)) << b.tab->ParseError();
  auto at = [&](int32_t r, int32_t c) {
    for (const auto& e : events)
      if (std::get<0>(e) == r && std::get<1>(e) == c) return e;
    ADD_FAILURE() << "no cell at " << r << "," << c;
    return events.front();
  };
  EXPECT_EQ(std::get<3>(at(2, 4)), "SE of Count");
  EXPECT_EQ(std::get<3>(at(2, 5)), "MOE of Percent");
  EXPECT_EQ(std::get<3>(at(2, 6)), "Upper 95% of Mean of X");
  EXPECT_EQ(std::get<3>(at(2, 7)), "CV of Sum of X");
  // Masks: the estimate's with one more decimal; a coefficient of variation "#,##0.0".
  EXPECT_EQ(std::get<3>(at(3, 4)), "#,##0.0");
  EXPECT_EQ(std::get<3>(at(3, 5)), "##0.00");
  EXPECT_EQ(std::get<3>(at(3, 6)), "#,##0.00");
  EXPECT_EQ(std::get<3>(at(3, 7)), "#,##0.0");
  // The whole sample: the count of weight 200 and its replicates 201, 199, 203, 200 about it.
  const double squares = 1 + 1 + 9 + 0;
  EXPECT_NEAR(std::get<4>(at(3, 4)), std::sqrt(0.75 * squares), 1e-12);
  // Region 2 weighs nothing in the fourth replicate: its mean has no replicate estimate there, and
  // shows the mark, never a number; its count, percent (of all households) and sum do.
  EXPECT_EQ(std::get<2>(at(5, 6)), "T");
  EXPECT_EQ(std::get<3>(at(5, 6)), "--");
  for (int32_t c : {4, 5, 7}) EXPECT_EQ(std::get<2>(at(5, c)), "N") << c;
  EXPECT_EQ(std::get<3>(at(7, 1)), "-- Not available.");
  EXPECT_EQ(std::get<3>(at(9, 1)), "Standard errors from 4 replicate weights R1-R4, jackknife (JK1); margins at 95%.");

  // "?" writes each error's formula with the design.
  events.clear();
  ASSERT_TRUE(b.tab->Build("?;REG,se(#)+moe(mean(X))", 1, 1));
  EXPECT_EQ(std::get<3>(at(3, 3)), "se(#, REG=1; replicates R1-R4 jk1)");
  EXPECT_EQ(std::get<3>(at(3, 4)), "moe(mean(X weighted by W), REG=1; replicates R1-R4 jk1)");
}

TEST(TabErrors, AWeightOfMinusOneLeavesNoError) {
  const std::vector<Column> cols = {{"REG", Kind::Key}, {"W", Kind::Weight}};
  const surveyfix::Rows rows = {{1, 10}, {1, -1}, {2, 20}, {2, 30}};
  surveyfix::Bound b(cols, rows);
  std::map<std::pair<int32_t, int32_t>, std::string> text;
  std::map<std::pair<int32_t, int32_t>, double> number;
  QObject::connect(b.tab.get(), &tabctl::Tab::NumberCell,
                   [&](int32_t r, int32_t c, double v, const std::string&) { number[{r, c}] = v; });
  QObject::connect(b.tab.get(), &tabctl::Tab::TextCell,
                   [&](int32_t r, int32_t c, const std::string& t, const std::string&) { text[{r, c}] = t; });
  b.tab->setWeight("W");
  b.tab->setFTDenominatorUnavailableID("DU");
  ASSERT_TRUE(b.tab->Build("REG,se(#)", 1, 1));
  EXPECT_EQ((text[{3, 3}]), "DU");
  // Independent records weighted: n/(n-1) times the sum of squares of w about their mean, the
  // three other records counting zero.
  const double z[] = {0, 0, 20, 30}, mean = 12.5;
  double ss = 0;
  for (double v : z) ss += (v - mean) * (v - mean);
  EXPECT_NEAR((number[{4, 3}]), std::sqrt(4.0 / 3 * ss), 1e-12);
}

}  // namespace

namespace {

// The events of a build, numbers by their bits.
std::vector<std::string> eventsOf(tabctl::Tab& tab, const std::string& expression) {
  std::vector<std::string> out;
  auto n = QObject::connect(&tab, &tabctl::Tab::NumberCell, [&](int32_t r, int32_t c, double v, const std::string& f) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    out.push_back("N" + std::to_string(r) + "," + std::to_string(c) + " " + std::to_string(bits) + " " + f);
  });
  auto t = QObject::connect(&tab, &tabctl::Tab::TextCell, [&](int32_t r, int32_t c, const std::string& x, const std::string&) {
    out.push_back("T" + std::to_string(r) + "," + std::to_string(c) + " " + x);
  });
  auto d = QObject::connect(&tab, &tabctl::Tab::CellDeleted,
                            [&](int32_t r, int32_t c) { out.push_back("D" + std::to_string(r) + "," + std::to_string(c)); });
  EXPECT_TRUE(tab.Build(expression, 1, 1)) << expression << ": " << tab.ParseError();
  QObject::disconnect(n);
  QObject::disconnect(t);
  QObject::disconnect(d);
  return out;
}

TEST(TabErrors, TogetherEveryCellIsThatOfTheCellComputedOnItsOwnToTheBit) {
  const char* seedText = std::getenv("NOLK_ERRORS_SEED");
  const uint32_t seed = seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : 1217;
  std::mt19937 rng(seed);
  auto pick = [&](int k) { return int(rng() % uint32_t(k)); };
  const std::vector<Column> cols = {{"A", Kind::Key}, {"B", Kind::Key}, {"S", Kind::Key}, {"P", Kind::Key},
                                    {"W", Kind::Weight}, {"X"}, {"R1"}, {"R2"}, {"R3"}, {"R4"}, {"R5"}};
  surveyfix::Rows rows;
  // Over two blocks of records, so block sums are added in order.
  const int n = variance_block() + 3000;
  for (int i = 0; i < n; ++i) {
    const double w = 1 + pick(400) / 8.0;
    std::vector<double> row = {double(1 + pick(4)), double(1 + pick(3)), double(1 + pick(5)), double(1 + pick(6)), w,
                               pick(9) == 0 ? std::nan("") : pick(100000) / 7.0};
    for (int r = 0; r < 5; ++r) row.push_back(pick(20) == 0 ? 0 : w * (0.5 + pick(100) / 100.0));
    rows.push_back(row);
  }
  surveyfix::Bound b(cols, rows);
  harness::writeFile(b.dir.file("r.rcd"), "#recode AB on A =1|2 \"low\", =2|3|4 \"high\";\n");
  ASSERT_TRUE(b.tab->AttachRecodes(b.dir.file("r.rcd"), false));
  const char* designs[] = {nullptr, "weight W\nreplicates R1-R5 sdr\n", "weight W\nreplicates R1-R5 fay 0.5\ncentre mean\n",
                           "weight W\nstrata S\ncluster P\n", "strata S\nlonely adjust\n", "weight W\ncluster P\n"};
  const char* words[] = {"se", "moe", "lower", "upper", "cv"};
  const char* estimates[] = {"#", "%", "mean(X)", "sum(X)"};
  const char* selections[] = {"", "B!=2", "A=1|3"};
  const char* sides[] = {"#+A", "A*B", "AB+B", "#+AB*B", "B"};
  const int keptBefore = tabctl::replicatesFromKept;
  int replicated = 0;  // rounds of replicate weights that keep their numbers
  for (int round = 0; round < 12; ++round) {
    const char* design = designs[size_t(pick(int(std::size(designs))))];
    if (design) b.tab->setDesign(b.designFile("g.dsn", std::string("design D\n") + design));
    else b.tab->setDesign("");
    b.tab->setWeight(design || pick(2) ? "W" : "");
    b.tab->setSelection(selections[size_t(pick(int(std::size(selections))))]);
    std::string columns = "#";
    for (int k = 0, m = 1 + pick(4); k < m; ++k)
      columns += std::string("+") + words[size_t(pick(5))] + "(" + estimates[size_t(pick(4))] + ")";
    const std::string expression = std::string(sides[size_t(pick(int(std::size(sides))))]) + "," + columns;
    SCOPED_TRACE(expression + " with " + (design ? design : "no design") + " selecting " + b.tab->Selection());
    tabctl::errorsTogether = false;
    const auto alone = eventsOf(*b.tab, expression);
    tabctl::errorsTogether = true;
    // Every other round the replicate weights' numbers are not kept (a budget too small for them),
    // so they are read from the records at every build; else kept by the first build that reads them.
    tabctl::keptNumbersAtMost = round % 2 ? 1 : 0;
    for (const char* threads : {"1", "2", "3", "8"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      setenv("NOLK_THREADS", threads, 1);
      tabctl::keepErrors = false;
      EXPECT_EQ(eventsOf(*b.tab, expression), alone);
    }
    // Computed and kept, then taken from what was kept.
    tabctl::keepErrors = true;
    EXPECT_EQ(eventsOf(*b.tab, expression), alone);
    EXPECT_EQ(eventsOf(*b.tab, expression), alone);
    replicated += design && std::strstr(design, "replicates") && !(round % 2);
  }
  unsetenv("NOLK_THREADS");
  tabctl::keptNumbersAtMost = 0;
  // Some build took the replicate weights kept by an earlier one.
  if (replicated > 0) {
    EXPECT_GT(tabctl::replicatesFromKept, keptBefore);
  }
}

}  // namespace
