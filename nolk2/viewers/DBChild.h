// The exported-table window: one table of a database or table file (dBase, worksheet, the engine's
// database files) in an editable grid over a recordset, with filter, sort (also by a click on a
// column header, descending when Shift, Ctrl or Alt was held at the press), refresh, the clipboard
// on the current cell, row deletion after a question, and the position text in panel 4 of the
// frame. Numbers stand right in their cells; Refresh after a filter that found nothing shows the
// whole table again. Edits go to the table as they are made; the file holds them once the window closes (the
// database is closed then, which writes changed tables back). The window belongs to no set.
//
// The opener (module DBSupport) finds the driver that reads a file by trying connect strings in a
// fixed order per extension and chooses the table by argument or through the dialog SelDBTable,
// which lists the tables whose names hold no "$" and can be cancelled (no window is opened then).
#pragma once

#include <QAbstractTableModel>
#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

#include "Form.h"
#include "dao.h"

class QLabel;
class QListWidget;
class QMenu;
class QTableView;

namespace nolk2 {

// The data control: connect string, database, record source and the open recordset. Refresh
// opens the database with the driver of Connect and, when RecordSource is set, a recordset on that
// table; it throws dao::Error. Closing (or a new Refresh) closes the database, which writes back.
class DataControl {
 public:
  std::string Connect = "dBase 5.0;";
  std::string DatabaseName;
  std::string RecordSource;
  int32_t RecordsetType = 0;
  int32_t Options = 0;
  void Refresh();
  void close();  // throws dao::Error when a changed table cannot be written
  dao::Recordset* Recordset() const { return recordset_.get(); }
  void setRecordset(std::unique_ptr<dao::Recordset> rs) { recordset_ = std::move(rs); }
  dao::Database* Database() const { return database_.get(); }

 private:
  std::unique_ptr<dao::Database> database_;
  std::unique_ptr<dao::Recordset> recordset_;
};

// The grid's model: the recordset's rows and fields; an edited cell is stored at once.
class DBGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit DBGridModel(DataControl& data, QObject* parent = nullptr) : QAbstractTableModel(parent), data_(data) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  void rebind() {
    beginResetModel();
    endResetModel();
  }

 private:
  DataControl& data_;
};

class DBChild : public Form {
  Q_OBJECT

 public:
  DBChild();
  ~DBChild() override;

  DataControl& Data1() { return data_; }
  QTableView* DB1() const { return DB1_; }
  DBGridModel* model() const { return model_; }

  // The ChildWindow members this window offers.
  Q_INVOKABLE void ChildOpen();
  void setTips(bool on) override;

  // Menu commands.
  void Filter();
  void Sort();
  void Refresh();
  void CopyCell();
  void CutCell();
  void PasteCell();
  void DeleteCell();
  // The grid's row deletion (Del with a whole row selected): asks "Delete Current Row?".
  void DeleteRow();
  // A click on column header `column`; the modifiers are those held at the press.
  void HeaderSort(int column);
  // Rebinds the grid after the data control's recordset changed.
  void bind();
  // The position text of panel 4.
  QString positionText() const;
  void ShowGridPosition();

  QList<QMenu*> formMenus() const override;
  int HelpContextID() const override { return 1860; }
  void formActivate() override;

 protected:
  void formUnload() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void buildMenus();
  void setCellText(const QString& text);
  void runSortOrFilter(bool sort);
  static void showError(const dao::Error& e);

  DataControl data_;
  QTableView* DB1_ = nullptr;
  DBGridModel* model_ = nullptr;
  QMenu* mnuFile_ = nullptr;
  QMenu* mnuOpen_ = nullptr;
  QMenu* mnuEdit_ = nullptr;
  QMenu* mnuData_ = nullptr;
  QMenu* mnuWindow_ = nullptr;
  QMenu* mnuHelp_ = nullptr;
  std::string pendingSort_;
  int16_t lastPressModifiers_ = 0;
  bool filtered_ = false;  // the recordset shown was narrowed by a filter
};

// Chooses a table of a database: PathName and Connect are set before it is shown. "Open" (or a
// double click) puts the chosen name into DialogResultText; Cancel leaves it empty.
class SelDBTable : public QDialog {
  Q_OBJECT
 public:
  SelDBTable(const std::string& pathName, const std::string& connect, QWidget* parent = nullptr);
  QListWidget* List1() const { return List1_; }

 private:
  void open();
  QListWidget* List1_ = nullptr;
  QLabel* Label1_ = nullptr;
};

namespace DBSupport {
// File > Open > Exported data base table: the picker loop.
void PickDBTable();
// Opens directory + stem + "." + extension as a table window; table "" lets the user choose. Every
// failure is told to the user; nullptr when no window was opened.
DBChild* OpenDBChild(const std::string& directory, const std::string& stem, const std::string& extension,
                     const std::string& table);
// A path split at its last "/" (the directory keeps it) and the last "." of its file name.
struct PathParts {
  std::string directory, stem, extension;
};
PathParts splitPath(const std::string& path);
}  // namespace DBSupport

}  // namespace nolk2
