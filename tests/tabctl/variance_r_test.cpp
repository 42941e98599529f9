// The sampling errors of tables against R's survey package: the same records written as CSV, the
// same design given to R (svrepdesign with mse=TRUE, or svydesign), every error cell of a table
// compared with R's to 1e-9 relative, over every replicate method, linearisation with and without
// strata, clusters and finite populations, each lonely-PSU rule, selections (subset of the design),
// recodes with overlapping categories, percents of each base and Total rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "survey_fixture.h"

namespace {

using surveyfix::Column;
using surveyfix::Kind;

bool haveR() { return std::system("Rscript --version > /dev/null 2>&1") == 0; }

// A survey of `n` records: keys A (1-3) and B (1-4), stratum S and cluster P (PSUs nested in
// strata, stratum 5 of a single PSU when `lonely`), population N of the stratum's PSUs, weight W,
// amount X (one in eight left out), replicate weights R1..Rk.
struct Survey {
  std::vector<Column> cols;
  surveyfix::Rows rows;
};

Survey makeSurvey(uint32_t seed, int n, int replicates, bool lonely) {
  std::mt19937 rng(seed);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int k) { return int(rng() % uint32_t(k)); };
  Survey s;
  s.cols = {{"A", Kind::Key}, {"B", Kind::Key}, {"S", Kind::Key}, {"P", Kind::Key}, {"N"}, {"W", Kind::Weight}, {"X"}};
  for (int r = 1; r <= replicates; ++r) s.cols.push_back({"R" + std::to_string(r)});
  for (int i = 0; i < n; ++i) {
    const int stratum = lonely && i % 25 == 0 ? 5 : 1 + pick(4);
    const int psu = stratum == 5 ? 1 : 1 + pick(3 + stratum);
    const double w = std::round(uniform(10, 200) * 100) / 100;
    std::vector<double> row = {double(1 + pick(3)), double(1 + pick(4)), double(stratum), double(psu),
                               double(stratum == 5 ? 4 : 8 + 3 * stratum), w,
                               pick(8) == 0 ? std::nan("") : std::round(uniform(-50, 900) * 1000) / 1000};
    for (int r = 0; r < replicates; ++r) row.push_back(std::round(w * uniform(0.2, 1.8) * 10000) / 10000);
    s.rows.push_back(row);
  }
  return s;
}

// What one column of the test tables computes, in R: its error over a domain, each domain a subset
// of the whole design as svyby takes it (NA where the estimate has none: no record used).
struct Estimator {
  const char* word;  // in the expression
  const char* r;     // R call, DOM the domain and BASE the percent's base as logical vectors
};
const Estimator kEstimators[] = {
    {"se(#)", "if (sum(DOM) == 0) 0 else SE(svytotal(~ONE, subset(des, DOM)))"},
    {"se(%)", "if (sum(BASE) == 0) NA else 100 * SE(svyratio(~I(as.numeric(DOM)), ~ONE, subset(des, BASE)))"},
    {"se(mean(X))", "if (sum(DOM & !is.na(X)) == 0) NA else SE(svymean(~X, subset(des, DOM & !is.na(X))))"},
    {"se(sum(X))", "if (sum(DOM & !is.na(X)) == 0) NA else SE(svytotal(~X, subset(des, DOM & !is.na(X))))"},
};

// The rows of "#+A+AG+A*B,...": their domains in R, and the base of "%" (rule d: the innermost row
// variable opened).
struct Row {
  std::string dom, base;
};
std::vector<Row> tableRows(const std::string& sel) {
  std::vector<Row> rows = {{sel, sel}};
  for (int a = 1; a <= 3; ++a) rows.push_back({sel + " & A==" + std::to_string(a), sel});
  // The recode's overlapping categories.
  rows.push_back({sel + " & A %in% c(1,2)", sel});
  rows.push_back({sel + " & A %in% c(2,3)", sel});
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 4; ++b)
      rows.push_back({sel + " & A==" + std::to_string(a) + " & B==" + std::to_string(b), sel + " & A==" + std::to_string(a)});
  return rows;
}

// One table's computation in R: its records, design, lonely-PSU rule and selection.
struct Job {
  std::string csv, design, lonely, sel;
};

// R's errors of every cell of each job's table, row by row (NaN where R gives none), all in one
// run of R.
std::vector<std::vector<std::vector<double>>> errorsFromR(const std::string& dir, const std::vector<Job>& jobs) {
  const std::string script = dir + "/errors.R";
  std::ostringstream r;
  r << "suppressMessages(library(survey))\n"
    << "cell <- function(f) { v <- tryCatch(as.numeric(f()), error=function(e) NA); cat(sprintf('%.17g', v), '\\n') }\n";
  for (const Job& job : jobs) {
    r << "options(survey.lonely.psu='" << job.lonely << "')\n"
      << "d <- read.csv('" << job.csv << "')\n"
      << "d$ONE <- 1\n"
      << "des <- " << job.design << "\n"
      << "attach(d)\n";
    for (const Row& row : tableRows(job.sel))
      for (const Estimator& e : kEstimators) {
        std::string call = e.r;
        for (auto [from, to] : {std::pair<std::string, std::string>{"DOM", "(" + row.dom + ")"}, {"BASE", "(" + row.base + ")"}})
          for (size_t at; (at = call.find(from)) != std::string::npos;) call.replace(at, from.size(), to);
        r << "cell(function() " << call << ")\n";
      }
    r << "detach(d)\n";
  }
  harness::writeFile(script, r.str());
  int status = 0;
  const std::string out = harness::runProgram({"Rscript", script}, &status);
  EXPECT_EQ(status, 0) << out;
  std::istringstream in(out);
  std::vector<std::vector<std::vector<double>>> all;
  for (const Job& job : jobs) {
    std::vector<std::vector<double>> cells(tableRows(job.sel).size());
    for (auto& row : cells)
      for (size_t k = 0; k < std::size(kEstimators); ++k) {
        std::string v;
        in >> v;
        row.push_back(v == "NA" || v == "NaN" || v.empty() ? std::nan("") : std::stod(v));
      }
    all.push_back(std::move(cells));
  }
  return all;
}

// Our cells of the same table, row by row (NaN where the cell shows the unavailable mark).
std::vector<std::vector<double>> errorsFromTab(surveyfix::Bound& b) {
  std::map<std::pair<int32_t, int32_t>, double> cells;
  auto on = QObject::connect(b.tab.get(), &tabctl::Tab::NumberCell,
                             [&](int32_t r, int32_t c, double v, const std::string&) { cells[{r, c}] = v; });
  auto onText = QObject::connect(b.tab.get(), &tabctl::Tab::TextCell,
                                 [&](int32_t r, int32_t c, const std::string& t, const std::string&) {
                                   if (t == "DU") cells[{r, c}] = std::nan("");
                                 });
  std::string expression = "#+A+AG+A*B,";
  for (size_t k = 0; k < std::size(kEstimators); ++k) expression += (k ? "+" : "") + std::string(kEstimators[k].word);
  b.tab->setFTDenominatorUnavailableID("DU");
  EXPECT_TRUE(b.tab->Build(expression + "/zeros", 1, 1)) << b.tab->ParseError();
  EXPECT_EQ(b.tab->BuildError(), "");
  QObject::disconnect(on);
  QObject::disconnect(onText);
  std::vector<std::vector<double>> rows;
  int32_t lastRow = -1;
  for (const auto& [at, v] : cells) {
    if (at.first != lastRow) rows.emplace_back();
    lastRow = at.first;
    rows.back().push_back(v);
  }
  return rows;
}

struct DesignCase {
  const char* name;
  const char* file;    // the design file's statements after "design D"
  const char* r;       // the design in R
  const char* lonely;  // R's lonely-PSU option
  bool lonelyStratum;  // the survey has a stratum of one PSU
  const char* selection;
};

const DesignCase kDesigns[] = {
    {"successive difference", "weight W\nreplicates R1-R8 sdr\n",
     "svrepdesign(data=d, weights=~W, repweights='^R[0-9]+$', type='successive-difference', mse=TRUE)", "fail", false, ""},
    {"jackknife", "weight W\nreplicates R1-R8 jk1\n",
     "svrepdesign(data=d, weights=~W, repweights='^R[0-9]+$', type='JK1', mse=TRUE)", "fail", false, "B!=4"},
    {"balanced repeated replication", "weight W\nreplicates R1-R8 brr\n",
     "svrepdesign(data=d, weights=~W, repweights='^R[0-9]+$', type='other', scale=1/8, rscales=1, mse=TRUE)", "fail",
     false, ""},
    {"Fay", "weight W\nreplicates R1 R2 R3 R4 R5 R6 R7 R8 fay 0.3\n",
     "svrepdesign(data=d, weights=~W, repweights='^R[0-9]+$', type='Fay', rho=0.3, mse=TRUE)", "fail", false, ""},
    {"bootstrap", "weight W\nreplicates R1-R8 bootstrap\n",
     "svrepdesign(data=d, weights=~W, repweights='^R[0-9]+$', type='bootstrap', mse=TRUE)", "fail", false, ""},
    {"scale", "weight W\nreplicates R1-R8 scale 0.37\n",
     "svrepdesign(data=d, weights=~W, repweights='^R[0-9]+$', type='other', scale=0.37, rscales=1, mse=TRUE)", "fail",
     false, "A!=3"},
    {"centred on the replicates' mean", "weight W\nreplicates R1-R8 jk1\ncentre mean\n",
     "svrepdesign(data=d, weights=~W, repweights='^R[0-9]+$', type='JK1', mse=FALSE)", "fail", false, ""},
    {"independent records", nullptr, "svydesign(ids=~1, weights=~W, data=d)", "fail", false, ""},
    {"strata alone", "weight W\nstrata S\n", "svydesign(ids=~1, strata=~S, weights=~W, data=d)", "fail", false, "B!=1"},
    {"clusters alone", "weight W\ncluster P\n", "svydesign(ids=~P, weights=~W, data=d)", "fail",
     false, ""},
    {"strata and clusters", "weight W\nstrata S\ncluster P\n",
     "svydesign(ids=~P, strata=~S, weights=~W, data=d, nest=TRUE)", "fail", false, ""},
    {"finite population", "weight W\nstrata S\ncluster P\nfpc N\n",
     "svydesign(ids=~P, strata=~S, weights=~W, fpc=~N, data=d, nest=TRUE)", "fail", false, "A!=1"},
    {"lonely certainty", "weight W\nstrata S\ncluster P\nlonely certainty\n",
     "svydesign(ids=~P, strata=~S, weights=~W, data=d, nest=TRUE)", "certainty", true, ""},
    {"lonely adjust", "weight W\nstrata S\ncluster P\nlonely adjust\n",
     "svydesign(ids=~P, strata=~S, weights=~W, data=d, nest=TRUE)", "adjust", true, "B!=2"},
    {"lonely average", "weight W\nstrata S\ncluster P\nfpc N\nlonely average\n",
     "svydesign(ids=~P, strata=~S, weights=~W, fpc=~N, data=d, nest=TRUE)", "average", true, ""},
};

TEST(TabErrorsAgainstR, EveryErrorCellEqualsRsSurvey) {
  if (!haveR()) GTEST_SKIP() << "Rscript is not installed: the errors are not compared with R's survey package.";
  harness::TempDir dir;
  std::vector<Job> jobs;
  std::vector<std::vector<std::vector<double>>> ours;
  for (size_t k = 0; k < std::size(kDesigns); ++k) {
    const DesignCase& c = kDesigns[k];
    SCOPED_TRACE(c.name);
    const Survey s = makeSurvey(20261217 + uint32_t(k), 400, 8, c.lonelyStratum);
    surveyfix::Bound b(s.cols, s.rows);
    harness::writeFile(b.dir.file("ag.rcd"), "#recode AG on A =1|2 \"low\", =2|3 \"high\";\n");
    ASSERT_TRUE(b.tab->AttachRecodes(b.dir.file("ag.rcd"), false)) << b.tab->RecodeErrorText();
    if (c.file) b.tab->setDesign(b.designFile("d.dsn", std::string("design D\n") + c.file));
    else b.tab->setWeight("W");
    if (*c.selection) b.tab->setSelection(c.selection);
    std::string sel = "ONE == 1";
    if (*c.selection) {
      sel = c.selection;
      sel.replace(sel.find("!="), 2, " != ");
    }
    const std::string csv = dir.file("records" + std::to_string(k) + ".csv");
    surveyfix::writeCsv(csv, s.cols, s.rows);
    jobs.push_back({csv, c.r, c.lonely, sel});
    ours.push_back(errorsFromTab(b));
  }
  const auto theirs = errorsFromR(dir.str(), jobs);
  size_t compared = 0, unavailable = 0;
  for (size_t k = 0; k < jobs.size(); ++k) {
    SCOPED_TRACE(kDesigns[k].name);
    const auto& got = ours[k];
    const auto& want = theirs[k];
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), want[i].size()) << "row " << i;
      for (size_t j = 0; j < got[i].size(); ++j) {
        SCOPED_TRACE("row " + std::to_string(i) + ", " + kEstimators[j].word);
        if (std::isnan(want[i][j])) {
          EXPECT_TRUE(std::isnan(got[i][j])) << got[i][j];
          ++unavailable;
          continue;
        }
        EXPECT_NEAR(got[i][j], want[i][j], 1e-9 * std::fabs(want[i][j]) + 1e-12);
        ++compared;
      }
    }
  }
  std::printf("%zu error cells equal R's; %zu unavailable where R has none\n", compared, unavailable);
}

}  // namespace
