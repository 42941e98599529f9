// The two worked examples of sampling errors on the demo set: the households by region with their
// counts, means of income and standard errors under the 80 replicate weights of HOUSEHLD.dsn, and
// the persons by sex with their percents and margins under the strata and clusters of PERSON.dsn.
// Every cell as the table shows it (headings, shown numbers, masks, footnotes) is compared with
// the golden file under tests/tabctl/golden, and every estimate and error with R's survey package
// on the same records to 1e-9 relative. NOLK_WRITE_GOLDEN=1 writes the golden files from the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "automation.h"
#include "fixture.h"
#include "worksheet.h"

namespace {

struct Golden {
  const char* file;  // under tests/tabctl/golden
  const char* dat;
  const char* design;  // the design file the set writer puts beside the set
  const char* expression;
};
const Golden kHouseholds = {"households-by-region.txt", "HOUSEHLD", "HOUSEHLD.dsn",
                            "#+REGION,#+se(#)+mean(HHINCOME)+se(mean(HHINCOME))"};
const Golden kPersons = {"persons-by-sex.txt", "PERSON", "PERSON.dsn", "#+SEX,%+moe(%)"};

std::string goldenPath(const Golden& g) { return std::string(NOLK_SOURCE_DIR "/tests/tabctl/golden/") + g.file; }

// The demo set as `make run` makes it, opened, with its description kept for the records.
struct Demo {
  harness::TempDir dir;
  mkset::Set description = mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt");
  std::string setPath;
  NolkSet* set = nullptr;
  int32_t usage = 0;

  Demo() {
    setPath = mkset::write(description, dir.str()).setPath;
    set = NOLKOpen(setPath.c_str(), "SrFrIrArMrRr", 0, 0);
    if (set) usage = automation::registerUsage(automation::HandleKind::Set, set);
  }
  ~Demo() {
    if (!set) return;
    automation::unregisterUsage(usage);
    NOLKClose(set);
  }
  std::string besideSet(const std::string& name) const {
    return (std::filesystem::path(setPath).parent_path() / name).string();
  }
};

// A cell as the table leaves it: the last event raised for it (a deleted cell is gone).
struct Cell {
  char kind = 'T';
  std::string text;  // a text, or a number's mask
  std::string align;
  double number = 0;
};
using Grid = std::map<std::pair<int32_t, int32_t>, Cell>;

Grid build(const Demo& demo, const Golden& g) {
  Grid grid;
  auto tab = tabctl::makeTab();
  tabfix::Recorder recorder;
  recorder.attach(*tab);
  tab->Use(demo.usage, g.dat);
  tab->setDesign(demo.besideSet(g.design));
  EXPECT_NE(tab->DesignText(), "") << g.design << " was not attached";
  EXPECT_TRUE(tab->Build(g.expression, 1, 1)) << tab->ParseError();
  EXPECT_EQ(tab->BuildError(), "");
  for (const tabfix::Event& e : recorder.events) {
    if (e.kind == 'D') grid.erase({e.row, e.col});
    else grid[{e.row, e.col}] = {e.kind, e.text, e.align, e.number};
  }
  tab->Unbind();
  return grid;
}

// The grid written one cell a line, as the worksheet shows it: a text in quotes with its
// alignment, a number formatted by its mask with the mask in backquotes.
std::string shown(const Golden& g, const Grid& grid) {
  std::ostringstream o;
  o << "table " << g.expression << "\n"
    << "dat " << g.dat << " design " << g.design << "\n";
  for (const auto& [at, c] : grid) {
    o << "r" << at.first << " c" << at.second << " ";
    if (c.kind == 'N') o << worksheet::formatNumber(c.number, c.text) << " `" << c.text << "`\n";
    else o << "\"" << c.text << "\" " << c.align << "\n";
  }
  return o.str();
}

// Every cell of `grid` in column `col` of the rows whose stub is "Total" (column 1) or a code
// (column 2), keyed by the stub: the estimate or error a domain of the table shows.
std::map<std::string, double> column(const Grid& grid, int32_t col) {
  std::map<std::string, double> out;
  for (const auto& [at, c] : grid) {
    if (at.second != col || c.kind != 'N') continue;
    auto stub = grid.find({at.first, 2});
    if (stub == grid.end()) stub = grid.find({at.first, 1});
    if (stub != grid.end()) out[stub->second.text] = c.number;
  }
  return out;
}

TEST(TabErrorGoldens, EveryCellShowsAsTheGoldenTableHolds) {
  harness::ScriptedSink prompts;
  prompts.allowUnscriptedOk = false;
  Demo demo;
  ASSERT_NE(demo.set, nullptr);
  for (const Golden& g : {kHouseholds, kPersons}) {
    SCOPED_TRACE(g.expression);
    const std::string got = shown(g, build(demo, g));
    if (std::getenv("NOLK_WRITE_GOLDEN")) {
      const std::string temporary = goldenPath(g) + ".new";
      harness::writeFile(temporary, got);
      std::filesystem::rename(temporary, goldenPath(g));
      continue;
    }
    EXPECT_EQ(got, harness::readFile(goldenPath(g)));
  }
}

// The help's page on errors shows the households' table as its worked example: each row's shown
// numbers end one line of the page, and the footnotes are quoted whole.
TEST(TabErrorGoldens, TheHelpsWorkedExampleIsTheGoldenTable) {
  const std::string help = harness::readFile(NOLK_SOURCE_DIR "/nolk2/help/nolk2hlp.hlp");
  const size_t from = help.find("<a name=\"1549\">");
  ASSERT_NE(from, std::string::npos);
  std::string page = help.substr(from, help.find("<a name=", from + 1) - from);
  // The words as a reader sees them: tags are no words.
  for (size_t open; (open = page.find('<')) != std::string::npos;) page.replace(open, page.find('>', open) - open + 1, " ");
  auto words = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  };
  std::vector<std::vector<std::string>> pageLines;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) pageLines.push_back(words(line));
  std::string pageWords;
  for (const std::string& w : words(page)) pageWords += w + " ";

  // The golden file's rows: the shown numbers in column order, and the footnotes.
  std::map<int, std::vector<std::string>> numbers;
  std::map<int, std::string> firstColumn;
  std::istringstream golden(harness::readFile(goldenPath(kHouseholds)));
  for (std::string line; std::getline(golden, line);) {
    if (line.empty() || line[0] != 'r') continue;
    const int row = std::stoi(line.substr(1));
    const std::string cell = line.substr(line.find(' ', line.find(' ') + 1) + 1);
    if (cell[0] != '"') numbers[row].push_back(cell.substr(0, cell.find(' ')));
    else if (line.find(" c1 ") != std::string::npos) firstColumn[row] = cell.substr(1, cell.rfind('"') - 1);
  }
  std::vector<std::string> footnotes;
  for (const auto& [row, text] : firstColumn)
    if (row > numbers.rbegin()->first) footnotes.push_back(text);
  ASSERT_EQ(numbers.size(), 6u);
  ASSERT_EQ(footnotes.size(), 2u);
  for (const auto& [row, shownNumbers] : numbers) {
    bool found = false;
    for (const auto& w : pageLines)
      found = found || (w.size() >= shownNumbers.size() &&
                        std::equal(shownNumbers.begin(), shownNumbers.end(), w.end() - long(shownNumbers.size())));
    EXPECT_TRUE(found) << "row " << row << " of the golden table is not on the help page";
  }
  for (const std::string& note : footnotes) {
    std::string quoted;
    for (const std::string& w : words(note)) quoted += (quoted.empty() ? "" : " ") + w;
    EXPECT_NE(pageWords.find(quoted), std::string::npos) << note;
  }
}

// One column of the records as CSV: its name and the text of record i.
struct CsvColumn {
  std::string name;
  std::function<std::string(size_t)> text;
};

void writeCsv(const std::string& path, const mkset::Dat& d, const std::vector<CsvColumn>& cols) {
  std::ofstream out(path);
  for (size_t c = 0; c < cols.size(); ++c) out << (c ? "," : "") << cols[c].name;
  out << "\n";
  for (size_t i = 0; i < d.records->size(); ++i) {
    for (size_t c = 0; c < cols.size(); ++c) out << (c ? "," : "") << cols[c].text(i);
    out << "\n";
  }
}

// A field's text in record i, blanks trimmed; a Weighted field's weight as the weights file holds it.
CsvColumn field(const mkset::Dat& d, const std::string& name) {
  const int k = d.fieldIndex(name);
  EXPECT_GE(k, 0) << name;
  const mkset::Field& f = d.fields[size_t(k)];
  return {name, [&d, &f](size_t i) -> std::string {
            if (!f.weights.empty()) {
              char b[40];
              std::snprintf(b, sizeof b, "%.17g", f.weights[i]);
              return b;
            }
            const std::string t = (*d.records)[i].substr(size_t(f.start - 1), size_t(f.length));
            const size_t a = t.find_first_not_of(' ');
            return a == std::string::npos ? "NA" : t.substr(a, t.find_last_not_of(' ') - a + 1);
          }};
}

TEST(TabErrorsAgainstR, TheGoldenTablesEqualRsSurvey) {
  if (std::system("Rscript -e 'suppressMessages(library(survey))' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "Rscript or its survey package is missing: the golden tables are not compared with R.";
  harness::ScriptedSink prompts;
  Demo demo;
  ASSERT_NE(demo.set, nullptr);
  const mkset::Dat& households = demo.description.dats[0];
  const mkset::Dat& persons = demo.description.dats[1];
  ASSERT_EQ(households.name, "HOUSEHLD");
  ASSERT_EQ(persons.name, "PERSON");

  // The records as the set holds them; income in cents, its missing code as NA.
  std::vector<CsvColumn> hh = {field(households, "REGION"), field(households, "HHWEIGHT")};
  const CsvColumn cents = field(households, "HHINCOME");
  hh.push_back({"HHINCOME", [cents](size_t i) {
                  const std::string t = cents.text(i);
                  if (t == "999999999") return std::string("NA");
                  char b[40];
                  std::snprintf(b, sizeof b, "%.2f", std::stod(t) / 100);
                  return std::string(b);
                }});
  for (int r = 1; r <= 80; ++r) hh.push_back(field(households, "HHREPW" + std::to_string(r)));
  writeCsv(demo.dir.file("households.csv"), households, hh);
  writeCsv(demo.dir.file("persons.csv"), persons,
           {field(persons, "SEX"), field(persons, "PWEIGHT"), field(persons, "STRATUM"), field(persons, "PSU"),
            field(persons, "NPSU")});

  // Rows Total and each code, in the order our map keys them ("1".."5", then "Total").
  const std::vector<std::string> regions = {"1", "2", "3", "4", "5", "Total"}, sexes = {"1", "2", "Total"};
  auto domain = [](const std::string& var, const std::string& code) {
    return code == "Total" ? std::string("rep(TRUE, nrow(d))") : "(" + var + " == " + code + ")";
  };
  std::ostringstream r;
  r << "suppressMessages(library(survey))\n"
    << "cell <- function(v) cat(sprintf('%.17g', as.numeric(v)), '\\n')\n"
    << "d <- read.csv('" << demo.dir.file("households.csv") << "')\nd$ONE <- 1\n"
    << "des <- svrepdesign(data=d, weights=~HHWEIGHT, repweights='^HHREPW[0-9]+$', "
       "type='successive-difference', mse=TRUE)\nattach(d)\n";
  for (const std::string& code : regions) {
    const std::string dom = domain("REGION", code);
    r << "t <- svytotal(~ONE, subset(des, " << dom << "))\ncell(coef(t))\ncell(SE(t))\n"
      << "m <- svymean(~HHINCOME, subset(des, " << dom << " & !is.na(HHINCOME)))\ncell(coef(m))\ncell(SE(m))\n";
  }
  r << "detach(d)\noptions(survey.lonely.psu='fail')\n"
    << "d <- read.csv('" << demo.dir.file("persons.csv") << "')\nd$ONE <- 1\n"
    << "des <- svydesign(ids=~PSU, strata=~STRATUM, weights=~PWEIGHT, fpc=~NPSU, data=d, nest=TRUE)\nattach(d)\n";
  for (const std::string& code : sexes)
    r << "p <- svyratio(~I(as.numeric(" << domain("SEX", code) << ")), ~ONE, des)\n"
      << "cell(100 * coef(p))\ncell(qnorm(0.95) * 100 * SE(p))\n";
  harness::writeFile(demo.dir.file("golden.R"), r.str());
  int status = 0;
  std::istringstream out(harness::runProgram({"Rscript", demo.dir.file("golden.R")}, &status));
  ASSERT_EQ(status, 0);

  size_t compared = 0;
  auto compare = [&](const Grid& grid, const std::vector<std::string>& rows, const std::vector<const char*>& words) {
    std::vector<std::map<std::string, double>> cols;
    for (size_t j = 0; j < words.size(); ++j) cols.push_back(column(grid, int32_t(3 + j)));
    for (const std::string& row : rows)
      for (size_t j = 0; j < words.size(); ++j) {
        SCOPED_TRACE(row + " " + words[j]);
        std::string v;
        out >> v;
        ASSERT_FALSE(v.empty() || v == "NA") << "R gave no number";
        const double want = std::stod(v);
        ASSERT_TRUE(cols[j].count(row)) << "no cell";
        EXPECT_NEAR(cols[j][row], want, 1e-9 * std::fabs(want) + 1e-12);
        ++compared;
      }
  };
  {
    SCOPED_TRACE(kHouseholds.expression);
    compare(build(demo, kHouseholds), regions, {"#", "se(#)", "mean(HHINCOME)", "se(mean(HHINCOME))"});
  }
  {
    SCOPED_TRACE(kPersons.expression);
    compare(build(demo, kPersons), sexes, {"%", "moe(%)"});
  }
  EXPECT_EQ(compared, 30u);
  std::printf("%zu cells of the golden tables equal R's\n", compared);
}

}  // namespace
