// The table server with its window NOLKTable (Qt Widgets): the program nolktabw, which nolktab
// becomes when there is a screen to show the window on, and the in-process tests.
#pragma once

#include <QLabel>
#include <QWidget>

#include "Run.h"

namespace nolktab {

// The server window NOLKTable over the run: its panels show the set, dat, table and progress.
class PathPanel;

class TableWindow : public QWidget, public TableRun {
  Q_OBJECT

 public:
  TableWindow();
  ~TableWindow() override;

  // The texts the panels show (for tests).
  QString panel(const char* name) const;

  void showRun() override { show(); }
  void showSetName(const std::string& v) override;
  void showDatName(const std::string& v) override;
  void showTableExpression(const std::string& v) override;
  void showTextCell() override;
  void showNumberCell(int32_t done, int32_t total) override;
  void showProgress(int32_t done, int32_t total) override;
  void unloadRun() override;

 private:
  PathPanel* setPanel_;
  QLabel *datPanel_, *expressionPanel_, *cellsDonePanel_, *cellCountPanel_;
};

}  // namespace nolktab
