// Charts in the table windows: Chart > New chart on a table Flimo built, following the table when
// it is built again, the kind and titles dialogs (Esc cancels), the chart kept in a .vts file and
// brought back (a damaged one said in a box), saved as PNG and SVG, printed after the sheet, and the
// main program's table window offering the same menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QChart>
#include <QDockWidget>
#include <QGraphicsScene>
#include <QLegend>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTextBrowser>

#include "../tabctl/fixture.h"
#include "Flimo.h"
#include "Globals.h"
#include "TabChild.h"
#include "TableChart.h"
#include "WorksheetDialogs.h"
#include "forms_harness.h"
#include "harness.h"
#include "mkset.h"
#include "nolk.h"
#include "shell.h"
#include "sheet_fixture.h"
#include "worksheet.h"

namespace {

QStringList categories(nolk2::TableChart& c) {
  for (QAbstractAxis* a : c.window()->view()->picture().qchart()->axes())
    if (auto* axis = qobject_cast<QBarCategoryAxis*>(a)) return axis->categories().replaceInStrings("<br>", " ");
  return {};
}

QString categoryTitle(nolk2::TableChart& c) {
  for (QAbstractAxis* a : c.window()->view()->picture().qchart()->axes())
    if (auto* axis = qobject_cast<QBarCategoryAxis*>(a)) return axis->titleText();
  return {};
}

class ChartWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    nolk2::resetGlobals();
    nolk::resetBStrTok();
    std::string description = tabfix::kDescription;
    description.replace(description.find(" forcedweight"), 13, "");
    path = mkset::write(mkset::parse(description), dir.str()).setPath;
  }
  std::unique_ptr<nolk2::Flimo> open() {
    auto w = std::make_unique<nolk2::Flimo>();
    EXPECT_TRUE(w->load("\"" + path + "\",PERSONS")) << prompts.lastText();
    w->resize(800, 600);
    w->show();
    return w;
  }
  static void typeInto(nolk2::Flimo& w, int row, int col, const std::string& text) {
    w.SS1()->setActiveCell(row, col);
    harness::type(w.SS1(), QString::fromStdString(text));
    harness::key(w.SS1()->findChild<QLineEdit*>("CellEditor"), Qt::Key_Return);
  }
  void openSheet(nolk2::Flimo& w, const std::string& file) {
    forms.expect("WorksheetOpen", [&](QDialog& d) {
      harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(file));
      static_cast<nolk2::WorksheetOpen&>(d).FillFormatList(file);
      harness::click(&d, "OpenButton");
    });
    w.menuAction("mnuFileOpen")->trigger();
  }
  harness::TempDir dir;
  std::string path;
  harness::ScriptedSink prompts;
  harness::ScriptedForms forms;
};

TEST_F(ChartWindows, NewChartOfATableFollowsItWhenItIsBuiltAgain) {
  auto w = open();
  nolk2::TableChart& chart = *w->Chart();
  EXPECT_FALSE(w->menuAction("mnuChartKind")->isEnabled());
  typeInto(*w, 2, 2, "#+SEX,#+AGE");
  w->SS1()->setActiveCell(6, 4);  // one cell: the whole table around it
  w->menuAction("mnuChartNew")->trigger();
  ASSERT_TRUE(chart.window());
  EXPECT_TRUE(chart.window()->isVisible());
  EXPECT_TRUE(w->menuAction("mnuChartKind")->isEnabled());
  // The stub's outer heading, shared by the nested categories, is said once, as the axis's title.
  EXPECT_EQ(categories(chart), (QStringList{"Total", "1", "2"}));
  EXPECT_EQ(categoryTitle(chart), "SEX");
  EXPECT_EQ(chart.window()->view()->picture().qchart()->legend()->markers().size(), 4);  // Total, AGE - 1..3

  // Built again with other fields from the same cell: the chart takes the new table whole.
  typeInto(*w, 2, 2, "#+AGE,#+SEX");
  EXPECT_EQ(categories(chart), (QStringList{"Total", "1", "2", "3"}));
  EXPECT_EQ(categoryTitle(chart), "AGE");

  // A selection of data cells charts those, named by the headings around them.
  w->SS1()->setSelection(6, 4, 7, 5);
  w->menuAction("mnuChartNew")->trigger();
  EXPECT_EQ(categories(chart), (QStringList{"1", "2"}));

  // Cells without numbers: refused with a box, the chart as it was.
  prompts.clear();
  w->SS1()->setActiveCell(40, 40);
  w->menuAction("mnuChartNew")->trigger();
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(),
            "There are no numbers to chart here. Select cells of a table, or one cell of a table to chart all of it.");
  EXPECT_EQ(categories(chart), (QStringList{"1", "2"}));
}

TEST_F(ChartWindows, KindTitlesAndLegendChangeTheChartAndEscCancelsADialog) {
  auto w = open();
  nolk2::TableChart& chart = *w->Chart();
  typeInto(*w, 2, 2, "#+SEX,#+AGE");
  w->SS1()->setActiveCell(5, 3);
  w->menuAction("mnuChartNew")->trigger();
  ASSERT_TRUE(chart.spec());

  forms.expect("ChartKind", [](QDialog& d) {
    harness::child<QRadioButton>(&d, "Kind_line")->setChecked(true);
    harness::key(&d, Qt::Key_Escape);
  });
  w->menuAction("mnuChartKind")->trigger();
  EXPECT_EQ(chart.spec()->kind, chart::Kind::Column);
  forms.expect("ChartKind", [](QDialog& d) {
    harness::child<QRadioButton>(&d, "Kind_stacked")->setChecked(true);
    harness::click(&d, "OK");
  });
  w->menuAction("mnuChartKind")->trigger();
  EXPECT_EQ(chart.spec()->kind, chart::Kind::StackedColumn);
  EXPECT_EQ(chart.window()->view()->picture().qchart()->series().at(0)->type(), QAbstractSeries::SeriesTypeStackedBar);

  forms.expect("ChartTitles", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "ChartTitle")->setText("Persons by sex");
    harness::child<QLineEdit>(&d, "ValueTitle")->setText("Persons");
    harness::click(&d, "OK");
  });
  w->menuAction("mnuChartTitles")->trigger();
  EXPECT_EQ(chart.window()->view()->picture().qchart()->title(), "Persons by sex");
  forms.expect("ChartTitles", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "ChartTitle")->setText("not this");
    harness::key(&d, Qt::Key_Escape);
  });
  w->menuAction("mnuChartTitles")->trigger();
  EXPECT_EQ(chart.spec()->title, "Persons by sex");

  w->menuAction("mnuChartLegend")->trigger();
  EXPECT_FALSE(chart.window()->view()->picture().qchart()->legend()->isVisible());
  // Docked in Flimo's window and back out.
  w->menuAction("mnuChartDock")->trigger();
  auto* dock = w->findChild<QDockWidget*>("ChartDock");
  ASSERT_TRUE(dock);
  EXPECT_EQ(dock->widget(), chart.window());
  EXPECT_FALSE(chart.window()->isWindow());
  w->menuAction("mnuChartDock")->trigger();
  EXPECT_TRUE(chart.window()->isWindow());

  // Every item of the Chart menu has an access key of its own.
  QStringList keys;
  for (QAction* a : w->menuAction("mnuChart")->menu()->actions())
    if (!a->isSeparator()) keys << QKeySequence::mnemonic(a->text()).toString();
  EXPECT_FALSE(keys.contains(QString()));
  EXPECT_EQ(keys.removeDuplicates(), 0);
}

TEST_F(ChartWindows, TheChartIsKeptWithTheSheetAndADamagedOneIsSaid) {
  auto w = open();
  nolk2::TableChart& chart = *w->Chart();
  typeInto(*w, 2, 2, "#+SEX,#+AGE");
  w->SS1()->setActiveCell(5, 3);
  w->menuAction("mnuChartNew")->trigger();
  forms.expect("ChartKind", [](QDialog& d) {
    harness::child<QRadioButton>(&d, "Kind_bar")->setChecked(true);
    harness::click(&d, "OK");
  });
  w->menuAction("mnuChartKind")->trigger();
  const chart::Spec kept = *chart.spec();
  const QImage before = chart.window()->view()->picture().image(QSize(800, 500));
  const std::string file = dir.file("kept.vts");
  w->SS1()->write(file, worksheet::kVts);
  w->SS1()->setModified(false);

  // File > New takes the chart away; File > Open brings it back, drawn the same.
  w->menuAction("mnuFileNew")->trigger();
  EXPECT_FALSE(chart.spec());
  EXPECT_FALSE(w->menuAction("mnuChartKind")->isEnabled());
  openSheet(*w, file);
  ASSERT_TRUE(chart.spec());
  EXPECT_EQ(*chart.spec(), kept);
  ASSERT_TRUE(chart.window());
  EXPECT_TRUE(chart.window()->view()->picture().image(QSize(800, 500)) == before);

  // A file whose chart part is damaged opens its cells, says so, and has no chart.
  std::string text = harness::readFile(file);
  const size_t at = text.find("kind=bar");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 8, "kind=ba?");
  harness::writeFile(dir.file("damaged.vts"), text);
  w->SS1()->setModified(false);
  prompts.clear();
  openSheet(*w, dir.file("damaged.vts"));
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_NE(prompts.lastText().find("The chart kept with this worksheet is damaged"), std::string::npos)
      << prompts.lastText();
  EXPECT_NE(prompts.lastText().find("opened without it"), std::string::npos);
  EXPECT_FALSE(chart.spec());
  EXPECT_EQ(w->SS1()->note("chart"), "") << "a save would write the damaged chart again";
  EXPECT_EQ(w->SS1()->text(3, 4), "Total");
}

TEST_F(ChartWindows, SavedAsPngAndSvgAndPrintedOnAPageAfterTheSheet) {
  auto w = open();
  nolk2::TableChart& chart = *w->Chart();
  typeInto(*w, 2, 2, "#+SEX,#+AGE");
  w->SS1()->setActiveCell(5, 3);
  w->menuAction("mnuChartNew")->trigger();
  for (const char* name : {"c.png", "c.svg", "noext"}) {
    prompts.answer(prompt::OK, dir.file(name));
    w->menuAction("mnuChartSaveAs")->trigger();
    EXPECT_EQ(prompts.prompts.back().kind, prompt::Kind::FileSave);
  }
  int status = -1;
  EXPECT_EQ(harness::runProgram({"identify", "-format", "%m", dir.file("c.png")}, &status), "PNG");
  EXPECT_EQ(harness::runProgram({"identify", "-format", "%m", dir.file("noext.png")}, &status), "PNG");
  harness::runProgram({"rsvg-convert", "-o", dir.file("svg.png"), dir.file("c.svg")}, &status);
  EXPECT_EQ(status, 0);
  // The window's view is laid out at its own size again after the files.
  EXPECT_EQ(chart.window()->view()->picture().scene()->sceneRect().size().toSize(),
            chart.window()->view()->findChild<QWidget*>("ChartView")->size());

  const auto pages = [](const std::string& pdf) {
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page[^s]"));
    return QString::fromLatin1(QByteArray::fromStdString(harness::readFile(pdf))).count(page);
  };
  prompts.answer(prompt::OK, dir.file("sheet.pdf"));
  w->menuAction("mnuFilePrint")->trigger();
  prompts.answer(prompt::OK, dir.file("alone.pdf"));
  w->menuAction("mnuChartPrint")->trigger();
  EXPECT_EQ(pages(dir.file("sheet.pdf")), 2);
  EXPECT_EQ(pages(dir.file("alone.pdf")), 1);
  w->menuAction("mnuChartClose")->trigger();
  prompts.answer(prompt::OK, dir.file("nochart.pdf"));
  w->menuAction("mnuFilePrint")->trigger();
  EXPECT_EQ(pages(dir.file("nochart.pdf")), 1);
}

TEST_F(ChartWindows, TheTableWindowHasTheChartMenuAndItsHelpPage) {
  nolk2::TabChild w;
  w.resize(700, 500);
  w.show();
  bool offered = false;
  for (QMenu* m : w.formMenus()) offered = offered || m->objectName() == "mnuChart";
  EXPECT_TRUE(offered);
  chartfix::fill(const_cast<worksheet::CellModel&>(w.SS1()->model()), 1, 1,
                 {{"", "Total", "SE of Total"}, {"North", "10", "1"}, {"South", "20", "2"}});
  w.SS1()->setActiveCell(2, 2);
  w.menuAction("mnuChartNew")->trigger();
  ASSERT_TRUE(w.Chart()->window());
  EXPECT_EQ(categories(*w.Chart()), (QStringList{"North", "South"}));
  EXPECT_TRUE(w.Chart()->window()->view()->picture().noteText().startsWith("Error bars:"));

  // The help page is found by "chart", and opened from the chart's window.
  const std::string help = QCoreApplication::applicationDirPath().toStdString() + "/nolk2hlp.hlp";
  nolk2::HelpFile = help;
  EXPECT_GE(forms::SearchHelp(help, "chart"), 1);
  auto* page = harness::child<QTextBrowser>(harness::topLevel("Help"), "Page");
  EXPECT_TRUE(page->toHtml().contains("href=\"#1546\"") || page->toPlainText().startsWith("Charts of tables"));
  w.Chart()->window()->findChild<QAction*>("mnuChartHelp")->trigger();
  EXPECT_TRUE(page->toPlainText().startsWith("Charts of tables"));
}

}  // namespace
