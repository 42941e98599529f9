// A new user's way through the demo set: open a table window on PERSON from the set window,
// build "#+SEX,#+AGE" weighted with a real table server, and save the worksheet as an Excel file
// that an outside reader (python3-xlrd) reads with the same cells; and the mean household income
// by region, the demo's first question, in one expression. With NOLK_SHOTS set to a
// folder, each window is also saved there as a picture.
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "Openers.h"
#include "TabChild.h"
#include "Viewers.h"
#include "demo_frame.h"
#include "tabctl.h"
#include "tables_fixture.h"

namespace {

using tablefix::keepShot;

// An outside reader's cells of the saved workbook against the worksheet's: each number within 1e-6
// of the sheet's, each text the same, and no cell more or less. The number of cells compared.
int sameCellsAsExcelReads(worksheet::Worksheet* sheet, const std::string& path) {
  QProcess python;
  python.start("/usr/bin/python3",
               {"-c",
                "import sys, xlrd\n"
                "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
                "for r in range(s.nrows):\n"
                "  for c in range(s.ncols):\n"
                "    v = s.cell_value(r, c)\n"
                "    if v != '': print(r + 1, c + 1, repr(v))\n",
                QString::fromStdString(path)});
  EXPECT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  std::istringstream lines(python.readAllStandardOutput().toStdString());
  int cells = 0, row = 0, col = 0;
  std::string value;
  while (lines >> row >> col && std::getline(lines, value)) {
    ++cells;
    value = value.substr(1);
    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col) + " " + value);
    if (sheet->isNumber(row, col)) EXPECT_NEAR(std::stod(value), sheet->number(row, col), 1e-6);
    else EXPECT_EQ(value, "'" + sheet->text(row, col) + "'");
  }
  int expected = 0;
  for (int r = 1; r <= sheet->lastRow(); ++r)
    for (int c = 1; c <= sheet->lastCol(); ++c) expected += !sheet->text(r, c).empty();
  EXPECT_EQ(cells, expected);
  return cells;
}

// The worksheet saved by File > Save as an Excel 5.0 workbook at `path`.
void saveForExcel(nolk2::TabChild* w, const std::string& path, const char* shot = nullptr) {
  harness::ScriptedForms forms;
  forms.expect("WorksheetSave", [&](QDialog& d) {
    harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(path));
    auto* type = harness::child<QComboBox>(&d, "FileType");
    type->setCurrentIndex(type->findData(4));  // Excel 5.0
    if (shot) keepShot(&d, shot);
    d.accept();
  });
  w->findChild<QAction*>("mnuSave")->trigger();
}

TEST(TabChildWalkThrough, ANewUserTabulatesTheDemoSetWeightedAndSavesItForExcel) {
  harness::DemoFrame demo;
  nolk2::installViewers();
  nolk2::SetChild* set = demo.setWindow();
  ASSERT_NE(set, nullptr);
  keepShot(demo.frame.get(), "1-set-window");
  auto* w = qobject_cast<nolk2::TabChild*>(nolk2::OpenTabChild("PERSON", set));
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(set->TabChildren.size(), 1u);
  w->Tab1()->setWeight("PWEIGHT");
  w->SS1()->setActiveCell(2, 2);
  w->SS1()->setText("#+SEX,#+AGE");
  w->Tabulate("#+SEX,#+AGE");
  ASSERT_TRUE(w->IsConnected());
  ASSERT_TRUE(tablefix::waitFor([&] { return !w->IsConnected(); }));
  EXPECT_EQ(demo.prompts.lastText(), "Table(s) are done.");
  EXPECT_EQ(w->SS1()->lastRow(), 7);  // the header, the total and the two sexes under the expression
  w->SS1()->setActiveCell(1, 1);
  keepShot(demo.frame.get(), "2-table-window");

  harness::TempDir dir;
  const std::string path = dir.file("persons.xls");
  saveForExcel(w, path, "3-save-dialog");
  EXPECT_GT(sameCellsAsExcelReads(w->SS1(), path), 30);
}

// The demo's first question, "which region has the highest mean household income?", answered in
// the table window in one expression, weighted: the window shows the Tab control's own numbers
// (the means PSPP's MEANS gives for the same records, tests/tabctl), the South's mean is the
// highest, and the workbook saved for Excel keeps them.
TEST(TabChildWalkThrough, TheHighestMeanIncomeByRegionIsOneExpression) {
  harness::DemoFrame demo;
  nolk2::installViewers();
  nolk2::SetChild* set = demo.setWindow();
  ASSERT_NE(set, nullptr);
  auto* w = qobject_cast<nolk2::TabChild*>(nolk2::OpenTabChild("HOUSEHLD", set));
  ASSERT_NE(w, nullptr);
  w->Tab1()->setWeight("HHWEIGHT");
  const std::string expression = "#+REGION,#+mean(HHINCOME)+n(HHINCOME)/labels";
  w->SS1()->setActiveCell(2, 2);
  w->SS1()->setText(expression);
  w->Tabulate(expression);
  ASSERT_TRUE(w->IsConnected());
  ASSERT_TRUE(tablefix::waitFor([&] { return !w->IsConnected(); }));
  EXPECT_EQ(demo.prompts.lastText(), "Table(s) are done.");
  keepShot(demo.frame.get(), "means-table-window");

  // The control alone on the same dat, with the same weight: its cells by row and column.
  auto control = tabctl::makeTab();
  control->Use(set->Usage(), "HOUSEHLD");
  control->setWeight("HHWEIGHT");
  std::map<std::pair<int, int>, std::pair<double, std::string>> want;
  QObject::connect(control.get(), &tabctl::Tab::NumberCell,
                   [&](int32_t r, int32_t c, double v, const std::string& f) { want[{r, c}] = {v, f}; });
  ASSERT_TRUE(control->Build(expression, 2, 2));
  control->Unbind();
  ASSERT_EQ(want.size(), 18u);  // the Total and five regions, three columns each
  worksheet::Worksheet* sheet = w->SS1();
  for (const auto& [at, cell] : want) {
    SCOPED_TRACE(std::to_string(at.first) + "," + std::to_string(at.second));
    ASSERT_TRUE(sheet->isNumber(at.first, at.second));
    EXPECT_EQ(sheet->number(at.first, at.second), cell.first);
    EXPECT_EQ(sheet->numberFormat(at.first, at.second), cell.second);
  }
  // The headings: the statistics in the heading row, the regions by their labels in the stub.
  EXPECT_EQ(sheet->text(3, 5), "Mean of Monthly household income");
  EXPECT_EQ(sheet->text(3, 6), "Records of Monthly household income");
  int highest = 0;
  for (int r = 5; r <= 9; ++r)
    if (!highest || sheet->number(r, 5) > sheet->number(highest, 5)) highest = r;
  EXPECT_EQ(sheet->text(highest, 3), "South");

  harness::TempDir dir;
  const std::string path = dir.file("means.xls");
  saveForExcel(w, path);
  // The expression, the headings, the stub, the cells and the note under them of the households
  // that state their income.
  EXPECT_EQ(sheet->text(11, 2), "mean(HHINCOME) uses only the records that state HHINCOME: 11,785 of the 12,010 "
                               "counted, weighted (7,849 of 8,000 records).");
  EXPECT_EQ(sameCellsAsExcelReads(sheet, path), 1 + 3 + 1 + 6 + 18 + 1);

  // A selection's weighted sum reads as its weights add up, without the noise of the last bits.
  w->Tab1()->setSelection("REGION!=3");
  w->UpdateFound();
  EXPECT_EQ(nolk2::MDI::instance()->panel(1)->text().toStdString(), "REGION!=3: 6048 records, weighted sum 9111.4127.");
}

}  // namespace
