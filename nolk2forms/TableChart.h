// The chart of a table window (the main program's table window and Flimo's): the Chart menu that the
// window shows, the window the chart is drawn in (its own window beside the sheet, or docked in the
// program's main window), its dialogs (kind, titles) and what it keeps with the worksheet.
//
// A window has at most one chart. Chart > New chart charts the selected cells, or, with one cell
// selected, the whole table around it. The chart is kept with the sheet (a .vts file keeps it), so
// a sheet read again brings its chart back; a damaged chart in a file is said in a box and the
// sheet opens without it. After a table is built again the chart reads its cells anew; a chart of a
// whole table takes the table's new size. Printing the sheet prints the chart on a page after it.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "chart.h"

class QAction;
class QDockWidget;
class QMenu;
class QMenuBar;

namespace worksheet {
class Worksheet;
}

namespace nolk2 {

// The help page on charts (Help > Charting, and F1 in the chart's window and dialogs).
constexpr int kChartHelpId = 1546;

// The window a chart is drawn in: the chart, and a menu bar with the chart's commands.
class ChartWindow : public QWidget {
  Q_OBJECT
 public:
  explicit ChartWindow(QWidget* parent);
  chart::View* view() const { return view_; }
  QMenuBar* menus() const { return menus_; }

 signals:
  void closing();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  chart::View* view_;
  QMenuBar* menus_;
};

class TableChart : public QObject {
  Q_OBJECT
 public:
  // `owner`: the table window; `helpFile`: the program's help file, asked when help is shown.
  TableChart(QWidget* owner, worksheet::Worksheet& sheet, std::function<std::string()> helpFile);
  ~TableChart() override;

  // "&Chart": New chart, Kind, Titles, Legend, Series in rows, Dock, Save chart as, Print chart,
  // Copy chart, Close chart.
  QMenu* menu() const { return menu_; }
  // Help > Charting of the windows.
  void showHelp() const;

  void NewChart();
  void ChooseKind();
  void ChooseTitles();
  void SetLegend(bool on);
  void SetSeriesInRows(bool on);
  void SetDocked(bool on);
  void SaveChartAs();
  void PrintChart();
  void CopyChart();
  void CloseChart();

  // The cells changed (a table was built): the chart draws them again.
  void Refresh();
  // The sheet was read from a file: its chart, if it keeps one, comes back.
  void SheetRead();
  // The sheet was cleared: its chart goes.
  void SheetCleared();

  const std::optional<chart::Spec>& spec() const { return spec_; }
  ChartWindow* window() const { return window_; }

 private:
  void show();        // draws the chart in its window, making the window when there is none
  void keep(bool changed);  // writes the settings into the sheet's note
  void placeWindow();
  void enableCommands();
  QAction* item(const char* name, const char* caption, std::function<void()> command);

  QWidget* owner_;
  worksheet::Worksheet& sheet_;
  std::function<std::string()> helpFile_;
  std::optional<chart::Spec> spec_;
  QPointer<ChartWindow> window_;
  QPointer<QDockWidget> dock_;
  QMenu* menu_;
  std::vector<QAction*> needChart_;
};

}  // namespace nolk2
