// The demo's households exported as SPSS, Stata and SAS transport files: the weighted mean monthly
// household income by region that PSPP (the .sav, weighted by its own file weight) and pandas (the
// .dta and the version 5 .xpt, weighted by HHWEIGHT) find equals the Tab control's table of means
// of the same records; the missing code ("Not stated") is left out by every reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "automation.h"
#include "child.h"
#include "expctl.h"
#include "fixture.h"
#include "statfiles.h"

namespace {

// Region code -> weighted mean, as a reader prints them: "<code> <mean>" a line.
std::map<int, double> means(const std::string& text) {
  std::map<int, double> out;
  std::istringstream in(text);
  int region = 0;
  double mean = 0;
  while (in >> region >> mean) out[region] = mean;
  return out;
}

const char kPandas[] = R"(
import sys, pandas as pd
path = sys.argv[1]
if path.endswith(".dta"):
    df = pd.read_stata(path, convert_categoricals=False)  # .a reads as NaN
else:
    df = pd.read_sas(path, format="xport", encoding="cp1252")  # .A reads as NaN
df = df.dropna(subset=["HHINCOME"])
for region, g in df.groupby("REGION"):
    print(int(region), repr((g.HHINCOME * g.HHWEIGHT).sum() / g.HHWEIGHT.sum()))
)";

TEST(TabMeansAgainstStatFiles, EachFilesWeightedIncomeByRegionEqualsOurTable) {
  harness::TempDir dir;
  harness::ScriptedSink prompts;
  const std::string setPath =
      mkset::write(mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt"), dir.file("set")).setPath;
  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(set, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);

  std::map<int, double> ours;
  {
    auto tab = tabctl::makeTab();
    tabfix::Recorder events;
    events.attach(*tab);
    tab->Use(usage, "HOUSEHLD");
    tab->setWeight("HHWEIGHT");
    ASSERT_TRUE(tab->Build("#+REGION,mean(HHINCOME)", 1, 1)) << tab->ParseError();
    std::map<int32_t, int> regionOf;
    for (const tabfix::Event& e : events.events)
      if (e.kind == 'T' && e.col == 2 && !e.text.empty() && std::isdigit(static_cast<unsigned char>(e.text[0])))
        regionOf[e.row] = std::stoi(e.text);
    for (const tabfix::Event& e : events.events)
      if (e.kind == 'N' && e.col == 3 && regionOf.count(e.row)) ours[regionOf[e.row]] = e.number;
    tab->Unbind();
  }
  ASSERT_EQ(ours.size(), 5u);

  // The files, written from each record the Exp control exports, as the export run writes them.
  const statfiles::Format formats[] = {statfiles::Format::Sav, statfiles::Format::Dta, statfiles::Format::Xpt5};
  {
    expctl::Exp control;
    control.Use(usage, "HOUSEHLD");
    control.setProjection("_recordend=\"\\r\\n\"; << REGION,HHINCOME,HHWEIGHT;");
    nolkascx::ExportWindow window;
    window.exp = &control;
    nolkascx::BuildColumnLayout(window);
    std::vector<std::unique_ptr<statfiles::Writer>> writers;
    for (statfiles::Format f : formats) {
      writers.push_back(std::make_unique<statfiles::Writer>(f));
      ASSERT_TRUE(writers.back()->begin(dir.file(std::string("hh") + statfiles::Extension(f)), window,
                                        int64_t(control.SelectedCount())));
    }
    control.RecordValues = false;
    control.RecordText = [&](const char* record, size_t length) {
      for (auto& w : writers) EXPECT_TRUE(w->record(record, length)) << w->error();
    };
    ASSERT_TRUE(control.Export("*", control.ExportSource()));
    for (auto& w : writers) ASSERT_TRUE(w->commit()) << w->error();
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);

  // PSPP, the file's own weight on: MEANS' table, one "region,mean" line per region.
  harness::writeFile(dir.file("means.sps"), "GET FILE='" + dir.file("hh.sav") +
                                                "'.\nSET TVARS=NAMES TNUMBERS=VALUES.\n"
                                                "MEANS TABLES=HHINCOME BY REGION /CELLS=MEAN.\n");
  const std::string csv = dir.file("out.csv");
  child::Result r = child::run("/usr/bin/pspp", {"-O", "format=csv", "-o", csv, dir.file("means.sps")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string pspp;
  std::istringstream in(harness::readFile(csv));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t comma = line.find(',');
    if (comma == 1 && std::isdigit(static_cast<unsigned char>(line[0]))) pspp += line.substr(0, 1) + " " + line.substr(2) + "\n";
  }
  const std::map<int, double> fromSav = means(pspp);
  ASSERT_EQ(fromSav.size(), 5u) << harness::readFile(csv);
  for (const auto& [region, mean] : ours) EXPECT_NEAR(fromSav.at(region), mean, 0.005) << "sav, region " << region;

  for (const char* file : {"hh.dta", "hh.xpt"}) {
    SCOPED_TRACE(file);
    int status = -1;
    const std::string out = harness::runProgram({"/usr/bin/python3", "-c", kPandas, dir.file(file)}, &status);
    ASSERT_EQ(status, 0) << out;
    const std::map<int, double> got = means(out);
    ASSERT_EQ(got.size(), 5u) << out;
    for (const auto& [region, mean] : ours) EXPECT_NEAR(got.at(region), mean, 1e-6 * std::abs(mean)) << region;
  }
}

}  // namespace
