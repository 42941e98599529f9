// The main program's table window on the demo set, with its real table server: a chart of a
// weighted table draws the cells the server sent, and follows the table when it is built again
// from the same cell. With NOLK_SHOTS set to a folder, the chart's window is kept there as a picture.
#include <gtest/gtest.h>

#include <QAbstractBarSeries>
#include <QAction>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>

#include "../nolk2/tables_fixture.h"
#include "TableChart.h"
#include "Viewers.h"
#include "demo_frame.h"

namespace {

QStringList categories(QChart* chart) {
  for (QAbstractAxis* a : chart->axes())
    if (auto* axis = qobject_cast<QBarCategoryAxis*>(a)) return axis->categories().replaceInStrings("<br>", " ");
  return {};
}

void build(nolk2::TabChild* w, const std::string& expression) {
  w->SS1()->setActiveCell(2, 2);
  w->SS1()->setText(expression);
  w->Tabulate(expression);
  ASSERT_TRUE(tablefix::waitFor([&] { return !w->IsConnected(); }));
}

TEST(TabChildChart, AChartOfAWeightedTableDrawsTheServersCellsAndFollowsARebuild) {
  harness::DemoFrame demo;
  nolk2::installViewers();
  nolk2::SetChild* set = demo.setWindow();
  ASSERT_NE(set, nullptr);
  auto* w = qobject_cast<nolk2::TabChild*>(nolk2::OpenTabChild("PERSON", set));
  ASSERT_NE(w, nullptr);
  w->Tab1()->setWeight("PWEIGHT");
  build(w, "#+MARSTAT,#+SEX/labels");
  EXPECT_EQ(demo.prompts.lastText(), "Table(s) are done.");
  w->SS1()->setActiveCell(6, 4);
  w->menuAction("mnuChartNew")->trigger();
  nolk2::ChartWindow* window = w->Chart()->window();
  ASSERT_NE(window, nullptr);
  QChart* chart = window->view()->picture().qchart();
  EXPECT_EQ(categories(chart),
            (QStringList{"Total", "Never married", "Married", "Widowed", "Divorced", "Separated"}));
  // Every bar is the weighted count in its cell: the Total column and the two sexes.
  auto* bars = qobject_cast<QAbstractBarSeries*>(chart->series().at(0));
  ASSERT_EQ(bars->count(), 3);
  for (int s = 0; s < 3; ++s)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(bars->barSets().at(s)->at(c), w->SS1()->number(5 + c, 4 + s)) << s << "," << c;
  tablefix::keepShot(window, "chart-of-marital-status");

  // Built again from the same cell with another field: the chart takes the new table's rows.
  build(w, "#+EMPSTAT,#+SEX/labels");
  chart = window->view()->picture().qchart();
  const QStringList now = categories(chart);
  ASSERT_GE(now.size(), 3);
  EXPECT_EQ(now.front(), "Total");
  EXPECT_FALSE(now.contains("Married"));
  bars = qobject_cast<QAbstractBarSeries*>(chart->series().at(0));
  EXPECT_EQ(bars->barSets().at(1)->at(1), w->SS1()->number(6, 5));
  tablefix::keepShot(window, "chart-after-rebuild");
  w->menuAction("mnuChartClose")->trigger();
  w->SS1()->setModified(false);
}

}  // namespace
