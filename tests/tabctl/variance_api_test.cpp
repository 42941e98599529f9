// The sampling errors of tables of R's own example surveys, the California schools of the survey
// package's `api` data (a stratified sample, a one-stage and a two-stage cluster sample), written
// out by R, made into sets by the set writer, and compared cell by cell with R's survey package.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "survey_fixture.h"

namespace {

using surveyfix::Column;
using surveyfix::Kind;

const std::vector<Column> kColumns = {{"STYPE", Kind::Key}, {"SCHWIDE", Kind::Key}, {"DNUM", Kind::Key},
                                      {"PW", Kind::Weight},  {"FPC"},                {"API00"},
                                      {"ENROLL"},            {"MEALS"}};

struct Sample {
  const char* data;    // the api data frame
  const char* fpc;     // its population column
  const char* design;  // our design file's statements
  const char* r;       // the same design in R
};
const Sample kSamples[] = {
    {"apistrat", "fpc", "weight PW\nstrata STYPE\nfpc FPC\n", "svydesign(id=~1, strata=~STYPE, weights=~PW, fpc=~FPC, data=d)"},
    {"apiclus1", "fpc", "weight PW\ncluster DNUM\nfpc FPC\n", "svydesign(id=~DNUM, weights=~PW, fpc=~FPC, data=d)"},
    // Two stages taken as their first (the ultimate clusters): what a design file states.
    {"apiclus2", "fpc1", "weight PW\ncluster DNUM\n", "svydesign(id=~DNUM, weights=~PW, data=d)"},
};

// The rows of "#+STYPE,..." under a selection, as R conditions.
std::vector<std::string> domains(const std::string& sel) {
  return {sel, sel + " & STYPE==1", sel + " & STYPE==2", sel + " & STYPE==3"};
}
const char* const kWords[] = {"se(#)", "se(%)", "se(mean(API00))", "se(sum(ENROLL))"};
const char* const kCalls[] = {
    "SE(svytotal(~ONE, subset(des, DOM)))",
    "100 * SE(svyratio(~I(as.numeric(DOM)), ~ONE, subset(des, SEL)))",
    "SE(svymean(~API00, subset(des, DOM & !is.na(API00))))",
    "SE(svytotal(~ENROLL, subset(des, DOM & !is.na(ENROLL))))",
};

surveyfix::Rows readCsv(const std::string& path) {
  surveyfix::Rows rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream fields(line);
    for (std::string v; std::getline(fields, v, ',');) row.push_back(v == "NA" ? std::nan("") : std::stod(v));
    rows.push_back(row);
  }
  return rows;
}

TEST(TabErrorsAgainstR, TheApiSurveysOfRsSurveyPackage) {
  if (std::system("Rscript --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "Rscript is not installed: the errors are not compared with R's survey package.";
  harness::TempDir dir;
  const char* selections[] = {"ONE == 1", "SCHWIDE == 1"};
  // One run of R writes each sample as CSV and computes its errors.
  std::ostringstream r;
  r << "suppressMessages(library(survey))\ndata(api)\n"
    << "cell <- function(f) { v <- tryCatch(as.numeric(f()), error=function(e) NA); cat(sprintf('%.17g', v), '\\n') }\n";
  for (const Sample& s : kSamples) {
    r << "a <- " << s.data << "\n"
      << "d <- data.frame(STYPE=as.integer(a$stype), SCHWIDE=as.integer(a$sch.wide), DNUM=a$dnum, PW=a$pw, FPC=a$"
      << s.fpc << ", API00=a$api00, ENROLL=a$enroll, MEALS=a$meals)\n"
      // The weights as the set holds them (six decimals; R keeps them in single precision).
      << "d$PW <- round(d$PW, 6)\n"
      << "write.csv(d, '" << dir.file(std::string(s.data) + ".csv") << "', row.names=FALSE, na='NA')\n"
      << "d$ONE <- 1\ndes <- " << s.r << "\nattach(d)\n";
    for (const char* sel : selections)
      for (const std::string& dom : domains(sel))
        for (const char* call : kCalls) {
          std::string c = call;
          for (auto [from, to] : {std::pair<std::string, std::string>{"DOM", "(" + dom + ")"}, {"SEL", std::string("(") + sel + ")"}})
            for (size_t at; (at = c.find(from)) != std::string::npos;) c.replace(at, from.size(), to);
          r << "cell(function() " << c << ")\n";
        }
    r << "detach(d)\n";
  }
  harness::writeFile(dir.file("api.R"), r.str());
  int status = 0;
  std::istringstream out(harness::runProgram({"Rscript", dir.file("api.R")}, &status));
  ASSERT_EQ(status, 0);

  size_t compared = 0;
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.data);
    surveyfix::Bound b(kColumns, readCsv(dir.file(std::string(s.data) + ".csv")));
    b.tab->setDesign(b.designFile("api.dsn", std::string("design D\n") + s.design));
    for (const char* sel : selections) {
      SCOPED_TRACE(sel);
      b.tab->setSelection(std::string(sel) == "ONE == 1" ? "" : "SCHWIDE=1");
      std::map<std::pair<int32_t, int32_t>, double> cells;
      auto on = QObject::connect(b.tab.get(), &tabctl::Tab::NumberCell,
                                 [&](int32_t row, int32_t col, double v, const std::string&) { cells[{row, col}] = v; });
      std::string expression = "#+STYPE,";
      for (size_t k = 0; k < std::size(kWords); ++k) expression += (k ? "+" : "") + std::string(kWords[k]);
      ASSERT_TRUE(b.tab->Build(expression + "/zeros", 1, 1)) << b.tab->ParseError();
      QObject::disconnect(on);
      for (size_t i = 0; i < domains(sel).size(); ++i)
        for (size_t j = 0; j < std::size(kWords); ++j) {
          std::string v;
          out >> v;
          const double want = std::stod(v);
          const auto got = cells.find({int32_t(3 + i), int32_t(3 + j)});
          ASSERT_NE(got, cells.end()) << "row " << i << " " << kWords[j];
          EXPECT_NEAR(got->second, want, 1e-9 * std::fabs(want) + 1e-9) << "row " << i << " " << kWords[j];
          ++compared;
        }
    }
  }
  std::printf("%zu error cells of the api surveys equal R's\n", compared);
}

}  // namespace
