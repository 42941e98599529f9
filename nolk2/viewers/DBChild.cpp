// The exported-table window: a grid over a table of a database or worksheet file, the dialog that
// picks the table, and the opener that finds the file's driver by its extension. An edit goes to
// the file through the recordset at once; a refused edit is cancelled and its error shown, so the
// grid never shows a value the file does not hold. The file is found ignoring case when it is not
// there as named.
#include "DBChild.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>

#include "Globals.h"
#include "MDI.h"
#include "Shared.h"
#include "ViewerMenus.h"
#include "forms.h"
#include "fundo2.h"
#include "fylo2.h"
#include "prompt.h"

namespace nolk2 {
namespace {

void setPanel(int i, const QString& text) {
  if (MDI* frame = MDI::instance()) frame->panel(i)->setText(text);
}

// The file as named, or else the one whose name matches it ignoring case in its folder.
std::string existingName(const std::string& path) {
  // An exact match wins at once, so the folder is scanned only when the name as given is not
  // found.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  // The name to match is whatever follows the folder prefix of the path.
  const std::string folder = fylo2::folderPrefix(path), name = path.substr(folder.size());
  std::string found;
  if (DIR* d = opendir(fylo2::parentFolder(path).c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // Several entries can match when they differ only in letter case. The smallest one by byte
      // order is kept, so the choice does not depend on the order readdir returns them. For
      // example, "Data.DBF" and "data.dbf" both match "DATA.dbf", and "Data.DBF" is chosen because
      // 'D' sorts before 'd'.
      if (fundo2::sameIgnoringCase(n, name) && (found.empty() || n < found)) found = n;
    }
    closedir(d);
  }
  // When nothing matches, or the folder cannot be read, the path comes back unchanged, so the
  // caller's own stat reports the missing file.
  if (found.empty()) return path;
  return folder + found;
}

// This is the picker's filter, and also the list that PickDBTable searches for the lower-cased
// extension before opening.
constexpr const char* kDbFilter = "Data base tables|*.dbf;*.xls;*.wk1;*.wk3;*.wk4;*.mdb";

}  // namespace

// ---------------------------------------------------------------------------------------------
// The data control

void DataControl::Refresh() {
  // The recordset is dropped before the database it was opened on is closed.
  recordset_.reset();
  if (database_) {
    // The database is moved out before Close, so database_ is already empty if Close throws. A
    // later Refresh or close then never closes it a second time.
    auto old = std::move(database_);
    old->Close();
  }
  // With no database name, the control holds neither a database nor a recordset, so the grid's
  // model reports zero rows and columns.
  if (DatabaseName.empty()) return;
  database_ = dao::Database::Open(DatabaseName, false, false, Connect);
  // RecordsetType 0 asks for a table-type recordset and any other value for a dynaset. OpenDBChild
  // sets it to 1 before its last Refresh.
  if (!RecordSource.empty()) recordset_ = database_->OpenRecordset(RecordSource, RecordsetType == 0 ? dao::dbOpenTable : dao::dbOpenDynaset);
}

void DataControl::close() {
  // Same order as Refresh: the recordset goes first, then the database, which is moved out so a
  // Close that throws leaves the control empty.
  recordset_.reset();
  if (database_) {
    auto old = std::move(database_);
    old->Close();
  }
}

// ---------------------------------------------------------------------------------------------
// The grid's model

int DBGridModel::rowCount(const QModelIndex& parent) const {
  // The table is flat, so child indexes have no rows. Without a recordset the grid is empty rather
  // than failing.
  return parent.isValid() || !data_.Recordset() ? 0 : data_.Recordset()->size();
}

int DBGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !data_.Recordset() ? 0 : data_.Recordset()->FieldCount();
}

QVariant DBGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !data_.Recordset()) return {};
  if (role == Qt::TextAlignmentRole) {
    // Numbers stand right, as numbers do.
    try {
      // If the field type cannot be read, the cell keeps the default alignment instead of failing
      // the paint.
      if (data_.Recordset()->FieldIsNumber(index.column())) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    } catch (const dao::Error&) {
    }
    return {};
  }
  // Display and edit roles give the same text, so an editor opens holding the value the cell
  // shows.
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  try {
    // The recordset holds CP1252 bytes, which are converted for display. A read error shows an
    // empty cell.
    return forms::fromCp1252(data_.Recordset()->At(index.row(), index.column()));
  } catch (const dao::Error&) {
    return {};
  }
}

QVariant DBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || !data_.Recordset()) return QAbstractTableModel::headerData(section, orientation, role);
  // Rows are numbered from 1 in the vertical header: section 0 shows 1.
  if (orientation == Qt::Vertical) return section + 1;
  try {
    return forms::fromCp1252(data_.Recordset()->FieldName(section));
  } catch (const dao::Error&) {
    return {};
  }
}

Qt::ItemFlags DBGridModel::flags(const QModelIndex& index) const {
  // Every cell can be edited. Whether the edit is kept is decided by the recordset in setData.
  return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

bool DBGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  dao::Recordset* rs = data_.Recordset();
  if (!index.isValid() || !rs || role != Qt::EditRole) return false;
  try {
    // The edit goes to the record under the cell: the recordset is positioned on the row, then
    // Edit, SetValue and Update store the value in the file at once.
    rs->setAbsolutePosition(index.row());
    rs->Edit();
    rs->SetValue(index.column(), forms::toCp1252(value.toString()));
    rs->Update();
  } catch (const dao::Error& e) {
    // CancelUpdate drops the pending edit, so the recordset is not left in edit mode. Returning
    // false makes the view keep the stored value.
    if (rs) rs->CancelUpdate();
    prompt::message("Error:" + std::to_string(e.Number()) + " " + e.Description(), prompt::Icon::None);
    return false;
  }
  // dataChanged is sent only after Update succeeded, so the grid repaints with what the file now
  // holds.
  emit dataChanged(index, index);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The window

DBChild::DBChild() : Form(QStringLiteral("DBChild")) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  model_ = new DBGridModel(data_, this);
  DB1_ = new QTableView(this);
  DB1_->setObjectName(QStringLiteral("DB1"));
  DB1_->setModel(model_);
  // Any key starts an editor, so typing on a cell replaces its text.
  DB1_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
  DB1_->horizontalHeader()->setSectionsClickable(true);
  // The header's press is seen here before sectionClicked, which comes with the release.
  // HeaderSort can therefore read the modifiers held at the press.
  DB1_->horizontalHeader()->viewport()->installEventFilter(this);
  // The filter on the grid itself lets the Delete key reach DeleteCell.
  DB1_->installEventFilter(this);
  QFont font(QStringLiteral("Fixedsys"));
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(9);
  setFont(font);
  layout->addWidget(DB1_);
  setWindowTitle(QStringLiteral("DBChild"));
  // Runs the header sort inside guarded.
  connect(DB1_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int i) { guarded([&] { HeaderSort(i); }); });
  // The grid's current cell is the recordset's current record.
  connect(DB1_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& cur) {
    if (dao::Recordset* rs = data_.Recordset(); rs && cur.isValid()) {
      try {
        // A position the recordset refuses is ignored. The position text then still shows the
        // previous record.
        rs->setAbsolutePosition(cur.row());
      } catch (const dao::Error&) {
      }
    }
    ShowGridPosition();
  });
  buildMenus();
  // bind resets the model and writes panel 4. This must come after the grid and model exist.
  bind();
  // The load step refreshes the still unbound data control.
  try {
    // DatabaseName is still empty here, so this Refresh opens nothing. OpenDBChild fills the data
    // control and refreshes it later.
    data_.Refresh();
  } catch (const dao::Error& e) {
    showError(e);
  }
}

DBChild::~DBChild() {
  try {
    // Errors are swallowed because a throw from a destructor would end the program. formUnload is
    // where a failed write-back is shown.
    data_.close();
  } catch (const dao::Error&) {
  }
}

void DBChild::bind() {
  // The reset makes the view read the row and column counts again after the recordset was
  // replaced, requeried or closed.
  model_->rebind();
  ShowGridPosition();
}

void DBChild::buildMenus() {
  mnuFile_ = new QMenu(QStringLiteral("&File"), this);
  mnuFile_->setObjectName(QStringLiteral("mnuFile"));
  addFileNew(mnuFile_);
  // Kept so that ChildOpen can pop this submenu up.
  mnuOpen_ = addFileOpen(mnuFile_, "Selecting a txt file.");
  addItem(mnuFile_, "mnuClose", "&Close", [this] { unloadForm(); });
  mnuFile_->addSeparator();
  addFileExit(mnuFile_);

  mnuEdit_ = new QMenu(QStringLiteral("&Edit"), this);
  mnuEdit_->setObjectName(QStringLiteral("mnuEdit"));
  addItem(mnuEdit_, "mnuCopy", "&Copy", [this] { CopyCell(); }, QKeySequence(Qt::CTRL | Qt::Key_C));
  addItem(mnuEdit_, "mnuCut", "Cu&t", [this] { CutCell(); }, QKeySequence(Qt::CTRL | Qt::Key_X));
  addItem(mnuEdit_, "mnuPaste", "&Paste", [this] { PasteCell(); }, QKeySequence(Qt::CTRL | Qt::Key_V));
  addItem(mnuEdit_, "mnuDelete", "&Delete", [this] { DeleteCell(); }, QKeySequence(Qt::Key_Delete));

  mnuData_ = new QMenu(QStringLiteral("&Data"), this);
  mnuData_->setObjectName(QStringLiteral("mnuData"));
  addItem(mnuData_, "mnuFilter", "&Filter", [this] { Filter(); });
  addItem(mnuData_, "mnuSort", "&Sort", [this] { Sort(); });
  addItem(mnuData_, "mnuRefresh", "&Refresh", [this] { Refresh(); });

  mnuWindow_ = windowMenu(this);
  // Help > Contents opens the window's page of the program's help, as F1 does.
  mnuHelp_ = new QMenu(QStringLiteral("&Help"), this);
  mnuHelp_->setObjectName(QStringLiteral("mnuHelp"));
  addItem(mnuHelp_, "mnuHelpContents", "&Contents", [this] {
    if (MDI* frame = MDI::instance()) frame->ContextHelp(this);
  });
  addItem(mnuHelp_, "mnuHelpSearch", "&Search", [] { MDI::HelpSearchAsk(); });
  mnuHelp_->addSeparator();
  addItem(mnuHelp_, "mnuAbout", "&About", [] { MDI::HelpAbout(); });
  // The menus' shortcuts work while the grid has the focus.
  for (QMenu* m : {mnuFile_, mnuEdit_, mnuData_})
    for (QAction* a : m->actions())
      if (!a->shortcut().isEmpty() && a->objectName() != "mnuDelete") {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
      }
}

QList<QMenu*> DBChild::formMenus() const { return {mnuFile_, mnuEdit_, mnuData_, mnuWindow_, mnuHelp_}; }

void DBChild::formActivate() {
  // Panels 1 to 3 are cleared because other windows fill them. Panel 4 gets this window's
  // position.
  for (int i = 1; i <= 3; ++i) setPanel(i, {});
  if (MDI* frame = MDI::instance()) frame->SetButtonsToDBChild();
  ShowGridPosition();
}

void DBChild::focusInEvent(QFocusEvent* event) {
  // The field-info box belongs to the dat windows and is hidden while this grid has the focus.
  if (MDI* frame = MDI::instance()) frame->fieldInfo()->hide();
  Form::focusInEvent(event);
}

void DBChild::formUnload() {
  if (MDI* frame = MDI::instance()) frame->SetButtonsToNoChildren();
  try {
    // Closing the database writes changed tables back, so an error here is shown to the user.
    data_.close();
  } catch (const dao::Error& e) {
    showError(e);
  }
  // The recordset is gone after close, and the reset stops the view from asking it for rows.
  model_->rebind();
}

void DBChild::ChildOpen() { PopupMenu(mnuOpen_); }

void DBChild::setTips(bool on) {
  for (int i = 1; i <= 3; ++i)
    if (MDI* frame = MDI::instance()) frame->panel(i)->setToolTip({});
  Form::setTips(on);
  DB1_->setToolTip(on ? QStringLiteral("Click to edit data field.  Click column field name to sort.") : QString());
  if (MDI* frame = MDI::instance())
    frame->statusBar()->setToolTip(on ? QStringLiteral("Shows location of active field.") : QString());
}

void DBChild::showError(const dao::Error& e) {
  // Shown as "Error:" followed by the engine's number, a blank and its description.
  prompt::message("Error:" + std::to_string(e.Number()) + " " + e.Description(), prompt::Icon::None);
}

QString DBChild::positionText() const {
  // The column is 1-based, and 1 when the grid has no current cell.
  int c = DB1_->currentIndex().isValid() ? DB1_->currentIndex().column() + 1 : 1;
  int cols = model_->columnCount();
  int32_t pos = 0, count = 0;
  // Without a record source or a recordset, both the position and the count stay 0.
  if (!data_.RecordSource.empty() && data_.Recordset()) {
    pos = data_.Recordset()->AbsolutePosition() + 1;
    // The grid holds every row of the recordset, so all of them are in memory, not only those the
    // cursor has reached (which after opening is the first alone).
    count = data_.Recordset()->size();
  }
  // For example, the current cell in column index 2 of 5, with the recordset at index 9 of 40
  // rows, gives "At col 3 of 5, 10 of 40 records in memory.  ".
  return QStringLiteral("At col %1 of %2, %3 of %4 records in memory.  ").arg(c).arg(cols).arg(pos).arg(count);
}

void DBChild::ShowGridPosition() { setPanel(4, positionText()); }

void DBChild::setCellText(const QString& text) {
  QModelIndex i = DB1_->currentIndex();
  // Goes through setData, so a refused value is cancelled and its error shown, just as with an
  // edit in the grid.
  if (i.isValid()) model_->setData(i, text, Qt::EditRole);
}

void DBChild::CopyCell() {
  QString text = model_->data(DB1_->currentIndex(), Qt::DisplayRole).toString();
  // An empty cell leaves the clipboard as it was.
  if (text.isEmpty()) return;
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(text);
}

void DBChild::CutCell() {
  QString text = model_->data(DB1_->currentIndex(), Qt::DisplayRole).toString();
  // Only a cell that had text is cleared, and only after its text was copied.
  if (text.isEmpty()) return;
  CopyCell();
  setCellText({});
}

// Empty clipboard text writes an empty value into the cell.
void DBChild::PasteCell() { setCellText(QApplication::clipboard()->text()); }

void DBChild::DeleteCell() {
  // With a whole row selected, Del is the grid's row deletion.
  QModelIndex i = DB1_->currentIndex();
  if (i.isValid() && DB1_->selectionModel()->isRowSelected(i.row(), {})) DeleteRow();
  else setCellText({});
}

void DBChild::DeleteRow() {
  dao::Recordset* rs = data_.Recordset();
  QModelIndex i = DB1_->currentIndex();
  if (!rs || !i.isValid()) return;
  // Nothing is deleted unless the answer is Yes.
  if (prompt::message("Delete Current Row?", prompt::Icon::Question, prompt::Buttons::YesNo) != prompt::Yes) return;
  try {
    rs->setAbsolutePosition(i.row());
    rs->Delete();
  } catch (const dao::Error& e) {
    showError(e);
    return;
  }
  // The deleted row must leave the grid, so the model is reset.
  model_->rebind();
  // The current cell stays in the same row and column, moved up when the last row went. For
  // example, deleting row index 39 of 40 leaves 39 rows and selects min(39, 38) = 38. An empty
  // table gets no current cell.
  if (rs->size() > 0) DB1_->setCurrentIndex(model_->index(std::min(i.row(), rs->size() - 1), i.column()));
  ShowGridPosition();
}

void DBChild::runSortOrFilter(bool sort) {
  std::string expression;
  // A header click leaves its sort in pendingSort_, which is used without asking.
  if (sort && !pendingSort_.empty()) {
    expression = pendingSort_;
  } else {
    std::optional<std::string> answer =
        sort ? forms::InputBox("Enter sort column:", "Sorting a column of this table.")
             : forms::InputBox("Enter expression:", "Specifying a filter expression.");
    // Cancel or an empty answer changes nothing.
    if (!answer || answer->empty()) return;
    expression = *answer;
  }
  dao::Recordset* rs = data_.Recordset();
  if (!rs) return;
  forms::BusyCursor busy;
  // The previous expressions are saved, so a refused one can be undone and the current recordset
  // keeps working with them.
  std::string oldFilter = rs->Filter, oldSort = rs->Sort;
  try {
    (sort ? rs->Sort : rs->Filter) = expression;
    // The new recordset is opened from the current one, with its type and its changed Filter or
    // Sort. setRecordset then replaces the current recordset.
    auto next = rs->OpenRecordset(rs->Type());
    data_.setRecordset(std::move(next));
    // Only a filter that succeeded marks the window as filtered, which Refresh checks.
    if (!sort) filtered_ = true;
  } catch (const dao::Error& e) {
    rs->Filter = oldFilter;
    rs->Sort = oldSort;
    // The busy cursor is dropped before the error box opens.
    forms::setBusy(false);
    showError(e);
    return;
  }
  bind();
}

void DBChild::Filter() { runSortOrFilter(false); }
void DBChild::Sort() { runSortOrFilter(true); }

void DBChild::Refresh() {
  dao::Recordset* rs = data_.Recordset();
  if (!rs) return;
  try {
    // A filter that found nothing leaves no record to go on from: Refresh then shows the whole
    // table again, so the window is never stuck on an empty grid.
    if (filtered_ && rs->size() == 0 && data_.Database()) {
      data_.setRecordset(data_.Database()->OpenRecordset(data_.RecordSource, rs->Type()));
      filtered_ = false;
    } else {
      // Otherwise the current recordset is read again, keeping its filter and sort.
      rs->Requery();
    }
  } catch (const dao::Error& e) {
    showError(e);
    return;
  }
  bind();
}

void DBChild::HeaderSort(int column) {
  dao::Recordset* rs = data_.Recordset();
  if (!rs) return;
  try {
    // Quoted as the engine quotes every name, so a name holding "]" or a quote sorts too.
    pendingSort_ = dao::quoteIdentifier(rs->FieldName(column));
  } catch (const dao::Error& e) {
    showError(e);
    return;
  }
  // Any of Shift, Ctrl or Alt held at the press sorts descending. The modifiers are cleared, so
  // the next click sorts ascending unless one is held again.
  if (lastPressModifiers_ != 0) {
    pendingSort_ += " desc";
    lastPressModifiers_ = 0;
  }
  Sort();
  // Cleared so that Data > Sort asks for a column again.
  pendingSort_.clear();
}

bool DBChild::eventFilter(QObject* watched, QEvent* event) {
  if (watched == DB1_->horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(event);
    Qt::KeyboardModifiers m = me->modifiers();
    // Shift, Ctrl and Alt are kept as bits 1, 2 and 4. HeaderSort only checks whether any of them
    // is set.
    lastPressModifiers_ = static_cast<int16_t>((m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) |
                                               (m & Qt::AltModifier ? 4 : 0));
  }
  if (watched == DB1_ && event->type() == QEvent::KeyPress) {
    auto* ke = static_cast<QKeyEvent*>(event);
    if (ke->key() == Qt::Key_Delete) {  // an open cell editor takes its own keys
      guarded([this] { DeleteCell(); });
      // Consumed, so the view does not act on the key as well.
      return true;
    }
  }
  return Form::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// The table dialog

SelDBTable::SelDBTable(const std::string& pathName, const std::string& connect, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SelDBTable"));
  setWindowTitle(QStringLiteral("Select a table."));
  auto* layout = new QVBoxLayout(this);
  Label1_ = new QLabel(this);
  Label1_->setObjectName(QStringLiteral("Label1"));
  Label1_->setWordWrap(true);
  List1_ = new QListWidget(this);
  List1_->setObjectName(QStringLiteral("List1"));
  auto* buttons = new QHBoxLayout;
  auto* open = new QPushButton(QStringLiteral("Open"), this);
  open->setObjectName(QStringLiteral("cmdOpen"));
  open->setDefault(true);
  // A way out: the list can be empty when the file holds no table this window can show.
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cmdCancel"));
  buttons->addStretch();
  buttons->addWidget(open);
  buttons->addWidget(cancel);
  layout->addWidget(Label1_);
  layout->addWidget(List1_);
  layout->addLayout(buttons);
  QObject::connect(open, &QPushButton::clicked, this, &SelDBTable::open);
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(List1_, &QListWidget::itemDoubleClicked, this, &SelDBTable::open);
  Label1_->setText(forms::fromCp1252("The following tables have been found in " + pathName));
  // A database that cannot be opened shows its error and leaves the list empty. Cancel is still
  // there as a way out.
  try {
    auto db = dao::Database::Open(pathName, false, false, connect);
    for (const std::string& name : db->TableDefs())
      if (name.find('$') == std::string::npos) List1_->addItem(forms::fromCp1252(name));
    db->Close();
  } catch (const dao::Error& e) {
    prompt::message("Error:" + std::to_string(e.Number()) + " " + e.Description(), prompt::Icon::None);
  }
}

void SelDBTable::open() {
  QListWidgetItem* item = List1_->currentItem();
  // Open without a selected table asks for one and keeps the dialog open.
  if (!item || !item->isSelected()) {
    prompt::message("Please select a table.", prompt::Icon::None);
    List1_->setFocus();
    return;
  }
  // The chosen name is stored as CP1252 bytes, the form the engine takes.
  DialogResultText = forms::toCp1252(item->text());
  accept();
}

// ---------------------------------------------------------------------------------------------
// The opener

namespace DBSupport {

PathParts splitPath(const std::string& path) {
  PathParts p;
  p.directory = fylo2::folderPrefix(path);
  const std::string name = path.substr(p.directory.size());
  // The split is at the last dot. For example, "/data/Sales.Q1.xls" gives directory "/data/", stem
  // "Sales.Q1" and extension "xls". A name without a dot gets an empty extension.
  size_t dot = name.rfind('.');
  p.stem = dot == std::string::npos ? name : name.substr(0, dot);
  p.extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  return p;
}

void PickDBTable() {
  // The loop asks again until a file opens, the picker is cancelled (giving an empty path), or the
  // user declines to choose another type.
  for (;;) {
    std::string path = PickFileName(false, false, "*.dbf;*.xls;*.wk1;*.wk3;*.wk4;*.mdb", kDbFilter,
                                    "Selecting an input data base table.");
    if (path.empty()) return;
    // Directory and stem keep their letter case (file names are case-sensitive here); only the
    // extension is lower-cased, to choose the drivers.
    PathParts p = splitPath(path);
    std::string ext = fundo2::lower(p.extension);
    // Opening is tried when the lower-cased extension appears in the filter text.
    if (std::string(kDbFilter).find(ext) != std::string::npos) {
      OpenDBChild(p.directory, p.stem, ext, "");
      return;
    }
    if (!AskYesNo(true, "Select another file type?", ext + " extensions are not supported.")) return;
  }
}

DBChild* OpenDBChild(const std::string& directory, const std::string& stem, const std::string& extension,
                     const std::string& table) {
  // The file may exist under another letter case, and existingName finds it.
  std::string path = existingName(directory + stem + "." + extension);
  struct stat st;
  // A missing file and an empty file get the same message and no window.
  if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) {
    prompt::message(path + " is an empty file and cannot be opened. An export of this file may not have worked "
                           "correctly or may have been interrupted. This opening will be terminated.",
                    prompt::Icon::None);
    return nullptr;
  }
  // The connect strings are tried in order, and the first that opens the file is kept. For
  // example, "wk3" gives only "Lotus WK3;".
  std::vector<std::string> connects;
  bool worksheet = false;
  if (extension == "dbf") {
    connects = {"dBase 5;", "dBase IV;", "dBase III;"};
  } else if (extension == "wk1" || extension == "wk3" || extension == "wk4") {
    connects = {"Lotus " + fundo2::upper(extension) + ";"};
    worksheet = true;
  } else if (extension == "xls") {
    connects = {"Excel 8.0;", "Excel 5.0;", "Excel 4.0;", "Excel 3.0;"};
    worksheet = true;
  } else if (extension == "mdb") {
    connects = {";DATABASE=" + path};
  } else {
    prompt::message("Bad extension!", prompt::Icon::None);
    return nullptr;
  }
  // The window is made before the file is known to open, and it is unloaded and deleted on every
  // failure below.
  auto* w = new DBChild;
  DataControl& data = w->Data1();
  if (extension == "dbf") {
    // A dBase file's database is its folder ("./" for a name without one).
    const std::string folder = fylo2::folderPrefix(path);
    // For example, "/d/x.dbf" gives DatabaseName "/d/" and RecordSource "x.dbf".
    data.DatabaseName = folder.empty() ? std::string("./") : folder;
    data.RecordSource = path.substr(folder.size());
  } else {
    // Other types open the file itself as the database. The table is chosen below.
    data.DatabaseName = path;
  }
  std::optional<dao::Error> error;
  for (const std::string& connect : connects) {
    data.Connect = connect;
    try {
      data.Refresh();
      // Success clears the error, so after the loop an error remains only when every connect
      // string failed; it is the last one's.
      error.reset();
      break;
    } catch (const dao::Error& e) {
      error = e;
    }
  }
  if (error) {
    std::string kind = extension == "xls" ? "Excel" : "Lotus";
    // A worksheet whose table is not found gets an explanation in place of the engine's text.
    std::string text = worksheet && error->Number() == dao::kErrObjectNotFound
                           ? "Tables created in the worksheet cannot be accessed as an " + kind +
                                 " worksheet.  Only data base table objects created during export can be accessed by this function."
                           : error->Description();
    prompt::message(text, prompt::Icon::None);
    // An engine database file goes on to the table dialog even when the error was shown.
    if (extension != "mdb") {
      w->unloadForm();
      delete w;
      return nullptr;
    }
  }
  if (extension != "dbf") {
    if (!table.empty()) {
      DialogResultText = table;
    } else {
      // A choice left from another dialog is never taken for a table name.
      DialogResultText.clear();
      SelDBTable dialog(data.DatabaseName, data.Connect, MDI::instance());
      // Cancel, or an accept with no name, opens no window.
      if (forms::runModal(dialog) != QDialog::Accepted || DialogResultText.empty()) {
        w->unloadForm();
        delete w;
        return nullptr;
      }
    }
    // An empty choice falls back to the file's stem.
    data.RecordSource = DialogResultText.empty() ? splitPath(data.DatabaseName).stem : DialogResultText;
    try {
      // Errors are ignored here because the data control is refreshed again once the window is
      // shown.
      data.Refresh();
    } catch (const dao::Error&) {
    }
  }
  // Later refreshes of this window open a dynaset.
  data.RecordsetType = 1;
  data.Options = 0;
  {
    forms::BusyCursor busy;
    // The counter is int16_t. When it stood at 32767 before NextWindowNumber, it is set back to
    // 32767 so it does not wrap.
    int16_t before = WindowCounter;
    std::string number = NextWindowNumber();
    if (before == 32767) WindowCounter = 32767;
    // For example, the caption reads the path, the window number, then " Table name: " and the
    // record source.
    w->setCaption(forms::fromCp1252(path + number + " Table name: " + data.RecordSource));
  }
  MDI* frame = MDI::instance();
  w->setTips(frame && frame->tipsOn());
  if (frame) {
    QMdiSubWindow* sub = frame->addChild(w);
    sub->show();
    // The frame's buttons are switched for a table window as soon as it is shown.
    frame->SetButtonsToDBChild();
  } else {
    w->show();
  }
  try {
    // Errors are ignored, and the grid shows whatever the data control holds after bind.
    data.Refresh();
  } catch (const dao::Error&) {
  }
  w->bind();
  return w;
}

}  // namespace DBSupport

}  // namespace nolk2
