// The design file: statements read into a design, every bad line refused with its number, designs
// checked against a dat's fields, written back and read again the same, and told in words.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "harness.h"
#include "surveydesign.h"

namespace {

// Judging by the errors the cases below expect, the first flag of a FieldInfo marks a numeric
// field and the second a weight field: HHINCOME is numeric but no weight, and NOTE is neither.
std::vector<survey::FieldInfo> householdFields() {
  std::vector<survey::FieldInfo> f = {{"REGION", false, false}, {"HHWEIGHT", true, true}, {"HHINCOME", true, false},
                                      {"STRATA", true, false},  {"PSU", true, false},     {"NPSU", true, false}};
  // Eighty numeric replicate fields, so the range HHREPW1-HHREPW80 resolves to exactly 80 names
  // and HHREPW81 is not a field.
  for (int r = 1; r <= 80; ++r) f.push_back({"HHREPW" + std::to_string(r), true, false});
  // NOTE comes last and is not numeric, which lets the cases refuse it both as a replicate weight
  // and as an fpc.
  f.push_back({"NOTE", false, false});
  return f;
}

// Blank lines and "#" comments are skipped, even after a statement, and each "design" line closes
// the design before it.
TEST(DesignFile, ReadsEveryStatementOfSeveralDesigns) {
  const std::string text =
      "# households\n"
      "design HOUSEHLD\n"
      "weight HHWEIGHT\n"
      "replicates HHREPW1-HHREPW80 sdr   # as the agencies publish\n"
      "confidence 90\n"
      "\n"
      "design PERSON\n"
      "weight PERWT\n"
      "strata STRATA\n"
      "cluster PSU\n"
      "fpc NPSU\n"
      "lonely adjust\n"
      "confidence 95\n"
      "design OTHER\n"
      "replicates W1 W2 W3 fay 0.5\n"
      "centre mean\n";
  std::vector<survey::Design> ds;
  std::string error;
  ASSERT_TRUE(survey::parseDesigns(text, ds, error)) << error;
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_EQ(ds[0].dat, "HOUSEHLD");
  EXPECT_EQ(ds[0].weight, "HHWEIGHT");
  EXPECT_EQ(ds[0].method, survey::Method::Sdr);
  // The range is kept as written; its names are filled in only when checkDesign is run against a
  // dat's fields, as the next test shows.
  EXPECT_EQ(ds[0].replicatesText, "HHREPW1-HHREPW80");
  EXPECT_EQ(ds[1].strata, "STRATA");
  EXPECT_EQ(ds[1].cluster, "PSU");
  EXPECT_EQ(ds[1].fpc, "NPSU");
  EXPECT_EQ(ds[1].lonely, survey::Lonely::Adjust);
  // Confidence belongs to each design: PERSON's 95 does not carry over from HOUSEHLD's 90.
  EXPECT_EQ(ds[1].confidence, 95);
  EXPECT_EQ(ds[2].method, survey::Method::Fay);
  EXPECT_EQ(ds[2].rho, 0.5);
  EXPECT_TRUE(ds[2].centreMean);
  EXPECT_EQ(ds[2].replicates, (std::vector<std::string>{"W1", "W2", "W3"}));
  // designFor matches the dat name without regard to case and returns a pointer into ds, or
  // nullptr when no design names that dat.
  EXPECT_EQ(survey::designFor(ds, "person"), &ds[1]);
  EXPECT_EQ(survey::designFor(ds, "NONE"), nullptr);
}

// Errors name the line of the statement at fault; whole-design rules (replicates with strata,
// "centre mean" without replicates) are reported at the design's own line.
TEST(DesignFile, RefusesEveryBadLineNamingIt) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"weight W\n", "Line 1: a design starts with \"design <dat>\"."},
      {"design D\nweight\n", "Line 2: \"weight\" takes one field."},
      {"design D\nweight A\nweight B\n", "Line 3: \"weight\" is given twice in this design (line 2)."},
      {"design D\n\nreplicates A1-A4\n", "Line 3: \"replicates\" needs a method: sdr, jk1, brr, fay <rho>, bootstrap or scale <C>."},
      {"design D\nreplicates sdr\n", "Line 2: \"replicates\" takes the replicate weight fields and then the method."},
      {"design D\nreplicates A1 sdr\n", "Line 2: a design needs at least 2 replicate weights."},
      {"design D\nreplicates A1 A2 fay 1\n", "Line 2: Fay's rho must be a number between 0 and 1: 1."},
      {"design D\nreplicates A1 A2 fay\n", "Line 2: \"fay\" takes one number."},
      {"design D\nreplicates A1 A2 scale -1\n", "Line 2: the scale must be a positive number: -1."},
      {"design D\nreplicates A1 A2 jk1 x\n", "Line 2: text after the method \"jk1\"."},
      {"design D\nreplicates A1-A2 A3 jk1\n", "Line 2: a range of replicate weights stands alone: A1-A2."},
      {"design D\nconfidence 99.9\n", "Line 2: the confidence must be a percentage above 50 and below 99.9: 99.9."},
      {"design D\nconfidence 50\n", "Line 2: the confidence must be a percentage above 50 and below 99.9: 50."},
      {"design D\nconfidence ninety\n", "Line 2: the confidence must be a percentage above 50 and below 99.9: ninety."},
      {"design D\nlonely skip\n", "Line 2: \"lonely\" is followed by fail, certainty, adjust or average."},
      {"design D\ncentre median\n", "Line 2: \"centre\" is followed by \"mean\"."},
      {"design D\nstratum S\n",
       "Line 2: \"stratum\" is no statement of a design (design, weight, replicates, centre, strata, cluster, fpc, "
       "lonely, confidence)."},
      {"design D\nreplicates A1 A2 sdr\nstrata S\n",
       "Line 1: the design of D has replicate weights and strata, clusters or fpc: choose one."},
      {"design D\ncentre mean\n", "Line 1: \"centre mean\" needs replicate weights."},
      {"design D\nweight W\ndesign d\n", "Line 3: a second design of D (the first at line 1)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The vector starts with one design, so that a refused file is seen to leave it as it was
    // rather than append a partial result.
    std::vector<survey::Design> ds = {survey::Design{}};
    std::string error;
    EXPECT_FALSE(survey::parseDesigns(c.text, ds, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ds.size(), 1u);  // nothing taken from a refused file
  }
}

TEST(DesignFile, ChecksTheDesignAgainstTheDatsFields) {
  // Parses the text, then checks a copy of the first design, so that the names checkDesign
  // rewrites and expands end up in the pair it returns.
  auto checked = [](const std::string& text, std::string& error) {
    std::vector<survey::Design> ds;
    EXPECT_TRUE(survey::parseDesigns(text, ds, error)) << error;
    survey::Design d = ds.at(0);
    const bool ok = survey::checkDesign(d, householdFields(), error);
    return std::make_pair(ok, d);
  };
  std::string error;
  // Lower-case names are accepted; checkDesign rewrites them in the dat's own spelling and expands
  // the range into 80 names.
  auto [ok, d] = checked("design HOUSEHLD\nweight hhweight\nreplicates hhrepw1-hhrepw80 sdr\n", error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(d.weight, "HHWEIGHT");
  ASSERT_EQ(d.replicates.size(), 80u);
  EXPECT_EQ(d.replicates.front(), "HHREPW1");
  EXPECT_EQ(d.replicates.back(), "HHREPW80");
  // For sdr the constant is 4/R; with R = 80 that is 0.05.
  EXPECT_DOUBLE_EQ(d.constant(), 4.0 / 80);
  // A range whose names do not number alike runs over the fields in the dat's order.
  std::tie(ok, d) = checked("design HOUSEHLD\nreplicates STRATA-NPSU jk1\n", error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(d.replicates, (std::vector<std::string>{"STRATA", "PSU", "NPSU"}));

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"design HOUSEHLD\nweight HHINCOME\n", "Line 2: HHINCOME is not a weight field of HOUSEHLD."},
      {"design HOUSEHLD\nweight WT\n", "Line 2: WT is not a field of HOUSEHLD."},
      {"design HOUSEHLD\n#\nreplicates HHREPW1-HHREPW81 sdr\n", "Line 3: HHREPW81 is not a field of HOUSEHLD."},
      {"design HOUSEHLD\nreplicates HHREPW1 NOTE brr\n", "Line 2: NOTE is not a numeric field of HOUSEHLD."},
      {"design HOUSEHLD\nreplicates HHREPW1 HHREPW1 brr\n", "Line 2: HHREPW1 is named twice."},
      {"design HOUSEHLD\nreplicates NPSU-STRATA brr\n", "Line 2: STRATA does not come after NPSU in HOUSEHLD."},
      {"design HOUSEHLD\nstrata STRATA\ncluster CL\n", "Line 3: CL is not a field of HOUSEHLD."},
      {"design HOUSEHLD\nfpc NOTE\n", "Line 2: NOTE is not a numeric field of HOUSEHLD."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(checked(c.text, error).first);
    EXPECT_EQ(error, c.error);
  }
}

TEST(DesignFile, ConstantsAndQuantilesAreThoseOfEachMethod) {
  survey::Design d;
  // Only the number of replicates matters to the constants, so all 80 names are the same.
  d.replicates.assign(80, "W");
  const struct {
    survey::Method m;
    double c;
  } cases[] = {{survey::Method::Sdr, 4.0 / 80},          {survey::Method::Jk1, 79.0 / 80},
               {survey::Method::Brr, 1.0 / 80},          {survey::Method::Fay, 1 / (80 * 0.7 * 0.7)},
               {survey::Method::Bootstrap, 1.0 / 79},    {survey::Method::Scale, 0.25}};
  // rho and scale are set once; the expected constants show each one used only by its own method.
  d.rho = 0.3;
  d.scale = 0.25;
  for (const auto& c : cases) {
    d.method = c.m;
    EXPECT_DOUBLE_EQ(d.constant(), c.c) << survey::methodWord(d);
  }
  // R's qnorm(0.95), qnorm(0.975), qnorm(0.995), qnorm(0.9995).
  const std::pair<double, double> z[] = {
      {90, 1.6448536269514722}, {95, 1.959963984540054}, {99, 2.5758293035489004}, {99.8, 3.090232306167813}};
  for (auto [level, want] : z) {
    d.confidence = level;
    // The tolerance is relative, 1e-14 of the wanted value, so z must be computed close to full
    // double precision.
    EXPECT_NEAR(d.z(), want, 1e-14 * want) << level;
  }
}

TEST(DesignFile, WrittenDesignsReadBackTheSameAndReplaceTheFileWhole) {
  harness::TempDir dir;
  const std::string path = dir.file("set.dsn");
  std::vector<survey::Design> ds;
  std::string error;
  ASSERT_TRUE(survey::parseDesigns("design A\nweight W\nreplicates R1-R4 fay 0.5\ncentre mean\nconfidence 95\n"
                                   "design B\nstrata S\ncluster P\nfpc N\nlonely average\n",
                                   ds, error));
  // The file is written from the parsed designs; the count of files below shows that no second
  // file is left beside it.
  ASSERT_TRUE(survey::writeDesignFile(path, ds, error)) << error;
  std::vector<survey::Design> back;
  ASSERT_TRUE(survey::readDesignFile(path, back, error)) << error;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(survey::designsText(back), survey::designsText(ds));
  // Statements are written in a fixed order: design, weight, replicates, centre, confidence; a
  // range is written back as a range.
  EXPECT_EQ(survey::designText(back[0]),
            "design A\nweight W\nreplicates R1-R4 fay 0.5\ncentre mean\nconfidence 95\n");
  // A dialog's choice replaces its dat's design and keeps the others.
  survey::Design b;
  // The lower-case "b" replaces design B, since dats match without regard to case, and the file
  // then keeps the name as given here.
  b.dat = "b";
  b.weight = "W2";
  b.replicates = {"X1", "X2", "X3"};
  b.method = survey::Method::Jk1;
  ASSERT_TRUE(survey::writeDesignFile(path, survey::withDesign(back, b), error));
  ASSERT_TRUE(survey::readDesignFile(path, back, error)) << error;
  ASSERT_EQ(back.size(), 2u);
  // Confidence 90 is written although it was never set, the default of a Design; listed names are
  // written one by one, separated by spaces.
  EXPECT_EQ(survey::designText(back[1]), "design b\nweight W2\nreplicates X1 X2 X3 jk1\nconfidence 90\n");
  size_t files = 0;
  // Counts only regular files: set.dsn must be the only one after two writes.
  for (const auto& entry : std::filesystem::directory_iterator(dir.str())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);  // no temporary left

  EXPECT_FALSE(survey::readDesignFile(dir.file("none.dsn"), back, error));
  EXPECT_EQ(error, "Unable to open " + dir.file("none.dsn"));
  // The length 10 keeps the NUL byte inside the string, and that byte makes the reader refuse the
  // file.
  harness::writeFile(dir.file("bad.dsn"), std::string("design A\0\n", 10));
  EXPECT_FALSE(survey::readDesignFile(dir.file("bad.dsn"), back, error));
  EXPECT_NE(error.find("is not a design file"), std::string::npos);
}

TEST(DesignFile, TellsTheDesignInWords) {
  std::vector<survey::Design> ds;
  std::string error;
  ASSERT_TRUE(survey::parseDesigns("design H\nweight HHWEIGHT\nreplicates HHREPW1-HHREPW80 sdr\n"
                                   "design P\nweight PW\nstrata STRATA\ncluster PSU\nlonely adjust\n",
                                   ds, error));
  // Parsing leaves the range unexpanded, so the list is resized to 80 to give designInWords its
  // count; the words still show the range text.
  ds[0].replicates.resize(80);
  EXPECT_EQ(survey::designInWords(ds[0]), "80 replicate weights HHREPW1-HHREPW80, successive difference");
  EXPECT_EQ(survey::designFormula(ds[0]), "replicates HHREPW1-HHREPW80 sdr");
  EXPECT_EQ(survey::designInWords(ds[1]), "linearisation with strata STRATA and clusters PSU, lonely PSUs adjust");
  EXPECT_EQ(survey::designFormula(ds[1]), "strata STRATA cluster PSU lonely adjust");
  // A design with only a weight falls back to independent weighted records.
  survey::Design none;
  none.weight = "W";
  EXPECT_EQ(survey::designInWords(none), "independent records weighted by W");
}

}  // namespace
