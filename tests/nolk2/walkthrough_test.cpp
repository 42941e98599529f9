// A new user's way through the demo set: open a table window on PERSON from the set window,
// build "#+SEX,#+AGE" weighted with a real table server, and save the worksheet as an Excel file
// that an outside reader (python3-xlrd) reads with the same cells. With NOLK_SHOTS set to a
// folder, each window is also saved there as a picture.
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "Openers.h"
#include "TabChild.h"
#include "Viewers.h"
#include "demo_frame.h"
#include "tables_fixture.h"

namespace {

using tablefix::keepShot;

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
  {
    harness::ScriptedForms forms;
    forms.expect("WorksheetSave", [&](QDialog& d) {
      harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(path));
      auto* type = harness::child<QComboBox>(&d, "FileType");
      type->setCurrentIndex(type->findData(4));  // Excel 5.0
      keepShot(&d, "3-save-dialog");
      d.accept();
    });
    w->findChild<QAction*>("mnuSave")->trigger();
  }
  // The outside reader's cells against the worksheet's.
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
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  std::istringstream lines(python.readAllStandardOutput().toStdString());
  int cells = 0, row = 0, col = 0;
  std::string value;
  while (lines >> row >> col && std::getline(lines, value)) {
    ++cells;
    value = value.substr(1);
    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col) + " " + value);
    if (w->SS1()->isNumber(row, col)) EXPECT_NEAR(std::stod(value), w->SS1()->number(row, col), 1e-6);
    else EXPECT_EQ(value, "'" + w->SS1()->text(row, col) + "'");
  }
  int expected = 0;
  for (int r = 1; r <= w->SS1()->lastRow(); ++r)
    for (int c = 1; c <= w->SS1()->lastCol(); ++c) expected += !w->SS1()->text(r, c).empty();
  EXPECT_EQ(cells, expected);
  EXPECT_GT(cells, 30);
}

}  // namespace
