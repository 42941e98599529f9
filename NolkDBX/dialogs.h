// The dialogs of the database export: the target dialog ("Selecting export format.": the list of
// targets, Select and Cancel) and the table-name dialog ("Edit table names.": one row per export
// window, its table name editable with a click, Accept and Cancel). Both are run modally through
// the forms layer, so tests script them.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "run.h"

class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace nolkdbx {

class TargetDialog : public QDialog {
  Q_OBJECT

 public:
  TargetDialog(size_t windows, bool tips, QWidget* parent = nullptr);
  std::string chosen;  // the entry chosen; "" when none

 private:
  void choose(bool fromButton);
  QListWidget* List1_ = nullptr;
};

// Shows the target dialog; a choice goes to the run's target settings, Cancel changes nothing.
void ShowTargetDialog(QWidget* parent, bool tips, DbxRun& run);

class TableNamesDialog : public QDialog {
  Q_OBJECT

 public:
  TableNamesDialog(const std::vector<DbxWindow*>& windows, QWidget* parent = nullptr);
  std::vector<std::string> names() const;

 private:
  void edited(QTreeWidgetItem* item, int column);
  QTreeWidget* ListView1_ = nullptr;
  std::vector<std::string> kept_;  // each row's name before its edit
};

// Shows the table-name dialog: True with the windows' TableName set from it (Accept), False
// with nothing changed (Cancel).
bool ShowTableNamesDialog(QWidget* parent, const std::vector<DbxWindow*>& windows);

}  // namespace nolkdbx
