// A real reader of amounts written the short way: a fixed real's records hold amounts without
// their trailing zeros ("15     " in seven columns with two implied decimals is 15 and five zeros,
// 15000.00), beside right-aligned ones, negatives, blanks, texts with a point of their own and the
// field's missing code. The ASCII export writes the data file and its SPSS program; PSPP's MEANS of
// the amount by region must equal our table of the same statistics, and a household's amount
// joined to its persons must reach PSPP as the number our reading gives.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "automation.h"
#include "child.h"
#include "fieldnumber.h"
#include "fixture.h"
#include "pspp_csv.h"
#include "run.h"
#include "set_fields.h"

namespace {

using psppcsv::shownAs;

constexpr int kWidth = 7;

// A fixed real's text of `kWidth` columns, drawn in one of the forms a set may hold.
std::string amountText(std::mt19937& random) {
  const int whole = int(random() % 20000);
  std::string digits = std::to_string(whole);
  std::string text;
  switch (random() % 9) {
    case 0: case 1: case 2: text = digits.substr(0, 1 + random() % digits.size()); break;  // trailing blanks
    case 3: text = std::string(kWidth - digits.size(), ' ') + digits; break;            // right-aligned
    case 4: text = " " + digits; break;                                                  // in the middle
    case 5: text = "-" + digits.substr(0, 2); break;                                     // negative, short
    case 6: text = ""; break;                                                            // blank
    case 7: text = random() % 2 ? "     -1" : "-1"; break;  // the missing code, or -1 followed by zeros
    default: text = digits.substr(0, 2) + "." + digits.substr(2, 1); break;  // a point of its own
  }
  text.resize(kWidth, ' ');
  return text;
}

mkset::Set amountsSet(unsigned seed) {
  std::mt19937 random(seed);
  mkset::Set s;
  s.name = "AMT";
  s.label = "Amounts written without their trailing zeros";
  mkset::Dat h;
  h.name = "HOUSE";
  h.fields = {harness::field("HH", 1, 4, 2), harness::field("REGION", 5, 1, 1, "Region", true),
              harness::field("HHAMT", 6, kWidth, 3, "Household amount")};
  h.fields[0].pk = 1;
  h.fields[1].values = {{"1", "North"}, {"2", "South"}};
  h.fields[2].implied = 2;
  h.fields[2].fixed = true;
  h.fields[2].missing = "-1     ";
  h.hierLevel = 1;
  h.keys[0] = 0;
  mkset::Dat p;
  p.name = "PERSON";
  p.fields = {harness::field("HH", 1, 4, 2), harness::field("PN", 5, 1, 2),
              harness::field("PAMT", 6, kWidth, 3, "Person amount")};
  p.fields[0].pk = 1;
  p.fields[1].pk = 2;
  p.fields[2].implied = 2;
  p.fields[2].fixed = true;
  p.hierLevel = 2;
  p.keys[0] = 0;
  p.keys[1] = 1;
  h.records.emplace();
  p.records.emplace();
  for (int hh = 1; hh <= 300; ++hh) {
    char key[8];
    std::snprintf(key, sizeof key, "%4d", hh);
    h.records->push_back(std::string(key) + char('1' + random() % 2) + amountText(random));
    for (int pn = 1, n = 1 + int(random() % 3); pn <= n; ++pn)
      p.records->push_back(std::string(key) + char('0' + pn) + amountText(random));
  }
  s.dats = {h, p};
  return s;
}

nolkascx::ExportRun::Ending exportFields(std::vector<nolkascx::FileWindow*> windows, const std::string& target,
                                         const std::string& setPath) {
  nolkascx::RunHost host;
  host.clock = [] { return std::tm{}; };
  nolkascx::ExportRun run(host);
  run.ExportWindows = std::move(windows);
  run.ExportTarget = target;
  run.SetPath = setPath;
  run.choices.SPSSInput = true;
  return run.Start();
}

TEST(AmountsAgainstPspp, AmountsWrittenWithoutTheirTrailingZerosReachPsppAsOurTablesReadThem) {
  harness::TempDir dir;
  harness::ScriptedSink prompts;
  const mkset::Set description = amountsSet(8117);
  const std::string setPath = mkset::write(description, dir.file("set")).setPath;
  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(set, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);

  // Ours: the household amount by region (rows "1", "2" and Total).
  const char* statistics[] = {"Mean", "Sum", "Minimum", "Maximum", "N"};
  std::map<std::string, std::map<std::string, double>> ours;
  {
    auto tab = tabctl::makeTab();
    tabfix::Recorder events;
    events.attach(*tab);
    tab->Use(usage, "HOUSE");
    ASSERT_TRUE(tab->Build("#+REGION,mean(HHAMT)+sum(HHAMT)+min(HHAMT)+max(HHAMT)+n(HHAMT)", 1, 1)) << tab->ParseError();
    std::map<int32_t, std::string> rowOf;
    for (const tabfix::Event& e : events.events) {
      if (e.kind == 'T' && e.col == 1 && e.text == "Total") rowOf[e.row] = "Total";
      if (e.kind == 'T' && e.col == 2) rowOf[e.row] = e.text;
    }
    for (const tabfix::Event& e : events.events)
      if (e.kind == 'N' && e.col >= 3 && e.col <= 7 && rowOf.count(e.row)) ours[rowOf[e.row]][statistics[e.col - 3]] = e.number;
    tab->Unbind();
  }
  ASSERT_EQ(ours.size(), 3u);

  // The household file alone (written by its control), then persons joined to their households
  // (written line by line, the household's columns appended).
  {
    expctl::Exp house, person, joined;
    house.Use(usage, "HOUSE");
    person.Use(usage, "PERSON");
    joined.Use(usage, "HOUSE");
    nolkascx::FileWindow houses, persons, theirHouses;
    houses.exp = &house;
    houses.fields = {"REGION", "HHAMT"};
    persons.exp = &person;
    persons.fields = {"HH", "PN", "PAMT"};
    theirHouses.exp = &joined;
    theirHouses.fields = {"HHAMT"};
    ASSERT_EQ(exportFields({&houses}, dir.file("hh.dat"), setPath), nolkascx::ExportRun::Ending::Success)
        << prompts.lastText();
    ASSERT_EQ(exportFields({&persons, &theirHouses}, dir.file("pp.dat"), setPath), nolkascx::ExportRun::Ending::Success)
        << prompts.lastText();
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);

  // The sums a reader of our records takes for the persons' file, by the one reading.
  const mkset::Dat& h = description.dats[0];
  const mkset::Dat& p = description.dats[1];
  std::map<std::string, double> houseAmount;
  const double missing = fundo2::missingNumber("-1", 2);
  for (const std::string& r : *h.records) houseAmount[r.substr(0, 4)] = fundo2::fieldNumber(r.substr(5, kWidth), {2, true});
  double personSum = 0, joinedSum = 0;
  int personN = 0, joinedN = 0;
  for (const std::string& r : *p.records) {
    const double x = fundo2::fieldNumber(r.substr(5, kWidth), {2, true});
    if (!std::isnan(x)) personSum += x, ++personN;
    const double y = houseAmount.at(r.substr(0, 4));
    if (!std::isnan(y) && y != missing) joinedSum += y, ++joinedN;
  }

  harness::writeFile(dir.file("means.sps"),
                     "SET TVARS=NAMES TNUMBERS=VALUES.\n"
                     "MEANS TABLES=HHAMT BY REGION /CELLS=MEAN COUNT SUM MIN MAX.\n");
  harness::writeFile(dir.file("sums.sps"), "SET TVARS=NAMES.\nDESCRIPTIVES VARIABLES=PAMT HHAMT /STATISTICS=SUM MEAN.\n");
  for (const char* run : {"hh", "pp"}) {
    SCOPED_TRACE(run);
    const std::string csv = dir.file(std::string(run) + ".csv");
    const bool houses = std::string(run) == "hh";
    child::Result r = child::run("/usr/bin/pspp", {"-O", "format=csv", "-o", csv, dir.file(std::string(run) + ".sps"),
                                                   dir.file(houses ? "means.sps" : "sums.sps")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string output = harness::readFile(csv);
    EXPECT_EQ(output.find("rror"), std::string::npos) << output;
    const std::vector<psppcsv::Cells> pspp = psppcsv::tables(output, {"Report", "Descriptive Statistics"});
    ASSERT_EQ(pspp.size(), 1u) << output;
    if (houses) {
      ASSERT_EQ(pspp[0].size(), 3u) << output;
      for (const auto& [label, cells] : pspp[0]) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(ours.count(label));
        for (const char* s : statistics) {
          ASSERT_TRUE(cells.count(s)) << s;
          EXPECT_EQ(shownAs(ours[label][s], cells.at(s)), std::stod(cells.at(s))) << s << " " << cells.at(s);
        }
      }
    } else {
      const auto& cells = pspp[0];
      ASSERT_TRUE(cells.count("PAMT") && cells.count("HHAMT")) << output;
      EXPECT_EQ(std::stoi(cells.at("PAMT").at("N")), personN);
      EXPECT_EQ(std::stoi(cells.at("HHAMT").at("N")), joinedN);
      EXPECT_EQ(shownAs(personSum, cells.at("PAMT").at("Sum")), std::stod(cells.at("PAMT").at("Sum")));
      EXPECT_EQ(shownAs(joinedSum, cells.at("HHAMT").at("Sum")), std::stod(cells.at("HHAMT").at("Sum")));
    }
  }
}

}  // namespace
