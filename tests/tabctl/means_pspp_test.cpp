// A real reader of the same records: the demo's households exported with their SPSS program as the
// ASCII export writes them, PSPP's MEANS of the monthly household income by region (unweighted,
// and weighted by the household weight) against the Tab control's table of the same statistics,
// every cell compared at the decimals both show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "automation.h"
#include "child.h"
#include "fixture.h"
#include "pspp_csv.h"
#include "spss_export.h"

namespace {

using psppcsv::shownAs;

// PSPP's row label of a region code as our table's stub shows it ("1"), and of the total.
std::string psppRow(const std::string& label) {
  if (label == "Total") return label;
  return std::to_string(std::stoi(label));
}

TEST(TabMeansAgainstPspp, TheDemosIncomeByRegionEqualsPsppsMeans) {
  harness::TempDir dir;
  harness::ScriptedSink prompts;
  const std::string setPath =
      mkset::write(mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt"), dir.file("set")).setPath;
  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(set, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);

  // Ours: rows Total and the five regions; columns mean, sum, minimum, maximum, N.
  const char* statistics[] = {"Mean", "Sum", "Minimum", "Maximum", "N"};
  std::map<std::string, std::map<std::string, std::pair<double, std::string>>> ours[2];
  {
    auto tab = tabctl::makeTab();
    tabfix::Recorder events;
    events.attach(*tab);
    tab->Use(usage, "HOUSEHLD");
    // A text field or a recode is refused, named.
    EXPECT_FALSE(tab->Parse("REGION,mean(REGION)"));
    EXPECT_EQ(tab->ParseError(), "mean(REGION): REGION is not a numeric field");
    for (int weighted = 0; weighted < 2; ++weighted) {
      tab->setWeight(weighted ? "HHWEIGHT" : "");
      events.events.clear();
      ASSERT_TRUE(tab->Build("#+REGION,mean(HHINCOME)+sum(HHINCOME)+min(HHINCOME)+max(HHINCOME)+n(HHINCOME)", 1, 1))
          << tab->ParseError();
      std::map<int32_t, std::string> rowOf;
      for (const tabfix::Event& e : events.events) {
        if (e.kind == 'T' && e.col == 1 && e.text == "Total") rowOf[e.row] = "Total";
        if (e.kind == 'T' && e.col == 2) rowOf[e.row] = e.text;
      }
      for (const tabfix::Event& e : events.events)
        if (e.kind == 'N' && e.col >= 3 && e.col <= 7 && rowOf.count(e.row))
          ours[weighted][rowOf[e.row]][statistics[e.col - 3]] = {e.number, e.text};
    }
    tab->Unbind();
  }
  ASSERT_EQ(ours[1].size(), 6u);
  EXPECT_EQ(ours[1]["3"]["Mean"].second, "#,##0.00");  // the field's two decimals
  EXPECT_EQ(ours[1]["3"]["N"].second, "#,##0");
  // The demo's question: the South (3) has the highest weighted mean income.
  std::string highest;
  for (const auto& [row, cells] : ours[1])
    if (row != "Total" && (highest.empty() || cells.at("Mean").first > ours[1][highest]["Mean"].first)) highest = row;
  EXPECT_EQ(highest, "3");

  ASSERT_TRUE(spssexport::exportWithProgram(usage, "HOUSEHLD", "REGION,HHINCOME,HHWEIGHT", dir.file("hh.exp"),
                                            setPath, false));
  automation::unregisterUsage(usage);
  NOLKClose(set);

  const std::string driver = dir.file("means.sps");
  harness::writeFile(driver,
                     "SET TVARS=NAMES TNUMBERS=VALUES.\n"
                     "MEANS TABLES=HHINCOME BY REGION /CELLS=MEAN COUNT SUM MIN MAX.\n"
                     "WEIGHT BY HHWEIGHT.\n"
                     "MEANS TABLES=HHINCOME BY REGION /CELLS=MEAN COUNT SUM MIN MAX.\n");
  const std::string csv = dir.file("out.csv");
  child::Result r = child::run("/usr/bin/pspp", {"-O", "format=csv", "-o", csv, dir.file("hh.sps"), driver});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string output = harness::readFile(csv);
  EXPECT_EQ(output.find("error"), std::string::npos) << output;
  const std::vector<psppcsv::Cells> pspp = psppcsv::tables(output, {"Report"});
  ASSERT_EQ(pspp.size(), 2u) << output;
  for (int weighted = 0; weighted < 2; ++weighted) {
    SCOPED_TRACE(weighted ? "weighted" : "unweighted");
    ASSERT_EQ(pspp[size_t(weighted)].size(), 6u) << output;
    for (const auto& [label, cells] : pspp[size_t(weighted)]) {
      const std::string row = psppRow(label);
      SCOPED_TRACE(row);
      ASSERT_TRUE(ours[weighted].count(row));
      for (const char* s : {"Mean", "Sum", "Minimum", "Maximum"}) {
        ASSERT_TRUE(cells.count(s)) << s;
        EXPECT_EQ(shownAs(ours[weighted][row][s].first, cells.at(s)), std::stod(cells.at(s))) << s << " " << cells.at(s);
      }
      // PSPP's N is the cases used, weighted when a weight is on; ours counts records.
      if (!weighted) {
        EXPECT_EQ(shownAs(ours[0][row]["N"].first, cells.at("N")), std::stod(cells.at("N")));
      }
    }
  }
}

}  // namespace
