// The Tab control's design: a design file's design of the bound dat taken, checked against the
// dat's fields and records, refused whole (the earlier design kept) with the line named.
#include <gtest/gtest.h>

#include "survey_fixture.h"

namespace {

using surveyfix::Column;
using surveyfix::Kind;

// Six records in strata 1 and 2 with clusters; stratum 3 has one PSU (two records of cluster 5).
surveyfix::Bound designSet() {
  const std::vector<Column> cols = {{"S", Kind::Key}, {"P", Kind::Key}, {"W", Kind::Weight}, {"R1"}, {"R2"}, {"N"}, {"M"}};
  const surveyfix::Rows rows = {{1, 1, 10, 9, 11, 5, 5},      {1, 2, 10, 11, 9, 5, 5},
                                {2, 3, 20, 19, 21, 4, 1.5},   {2, 4, 20, 21, 19, 4, 1.5},
                                {3, 5, 30, 29, 31, 2, 2},     {3, 5, 30, 31, 29, 2, 2}};
  return surveyfix::Bound(cols, rows);
}

int errorNumber(const automation::ComError& e) { return int(e.number() - automation::objectError(0)); }

TEST(TabDesign, TakesTheDesignOfItsDatAndDropsIt) {
  auto b = designSet();
  ASSERT_EQ(b.tab->DatName(), "D");
  const std::string path = b.designFile(
      "surv.dsn", "design OTHER\nweight X\n\ndesign d\nweight w\nreplicates r1-r2 jk1\nconfidence 95\n");
  b.tab->setDesign(path);
  EXPECT_EQ(b.tab->Design(), path);
  EXPECT_EQ(b.tab->DesignText(), "design d\nweight W\nreplicates r1-r2 jk1\nconfidence 95\n");
  EXPECT_EQ(b.tab->Weight(), "W");  // the design's weight is the table's
  ASSERT_TRUE(b.tab->DesignModel());
  EXPECT_EQ(b.tab->DesignModel()->replicates, (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(b.tab->DesignInWords(), "2 replicate weights r1-r2, jackknife (JK1)");
  // Late bound as the hosts set it.
  automation::put(b.tab, "Design", std::string());
  EXPECT_EQ(b.tab->Design(), "");
  EXPECT_EQ(b.tab->DesignText(), "");
  EXPECT_EQ(b.tab->DesignInWords(), "independent records weighted by W");
}

TEST(TabDesign, ARefusedDesignKeepsTheEarlierOneWhole) {
  auto b = designSet();
  const std::string good = b.designFile("good.dsn", "design D\nweight W\nstrata S\ncluster P\nlonely certainty\n");
  b.tab->setDesign(good);
  const std::string kept = b.tab->DesignText();
  struct Case {
    const char* text;
    const char* error;  // after "<file>: "
  } cases[] = {
      {"design D\nweight W\nstrata S\ncluster P\n",
       "Line 3: stratum 3 of S has one PSU; \"lonely certainty\", \"adjust\" or \"average\" says what to do with it."},
      {"design D\nstrata S\ncluster P\nlonely fail\n",
       "Line 4: stratum 3 of S has one PSU; \"lonely certainty\", \"adjust\" or \"average\" says what to do with it."},
      {"design D\nreplicates R1 R3 sdr\n", "Line 2: R3 is not a field of D."},
      {"design D\nstrata S\nfpc R1\nlonely adjust\n", "Line 3: R1 differs within a stratum (record 2)."},
      {"design D\nstrata S\ncluster P\nfpc M\nlonely adjust\n",
       "Line 4: M of record 3 (1.5) is no population of the stratum's 2 PSUs."},
      {"design D\nconfidence 100\n", "Line 2: the confidence must be a percentage above 50 and below 99.9: 100."},
      {"design E\nweight W\n", "holds no design of D."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = b.designFile("bad.dsn", c.text);
    try {
      b.tab->setDesign(path);
      ADD_FAILURE() << "taken";
    } catch (const automation::ComError& e) {
      EXPECT_EQ(errorNumber(e), 6);
      EXPECT_EQ(e.description(), std::string(c.error).rfind("holds", 0) == 0 ? path + " " + c.error
                                                                               : path + ": " + c.error);
    }
    EXPECT_EQ(b.tab->Design(), good);
    EXPECT_EQ(b.tab->DesignText(), kept);
  }
  // A lonely PSU under "adjust" and a population per stratum are taken.
  b.tab->setDesign(b.designFile("ok.dsn", "design D\nstrata S\ncluster P\nfpc N\nlonely adjust\n"));
  EXPECT_EQ(b.tab->DesignInWords(),
            "linearisation with strata S, clusters P and finite population N, lonely PSUs adjust");
  b.tab->Unbind();
  EXPECT_THROW(b.tab->setDesign(good), automation::ComError);
  EXPECT_EQ(b.tab->Design(), "");
}

}  // namespace
