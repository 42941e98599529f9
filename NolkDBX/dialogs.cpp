// The dialogs of the database export (see dialogs.h).
#include "dialogs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>


#include "forms.h"
#include "fundo2.h"
#include "prompt.h"

namespace nolkdbx {

namespace {

// Shows a dialog's refusal or warning as a plain message with no icon.
void tell(const std::string& text) { prompt::message(text, prompt::Icon::None); }

QPushButton* button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  // With auto-default off, a button does not become the dialog's default when it takes focus.
  b->setAutoDefault(false);
  return b;
}

// Fixed border, no control box, no task bar entry.
void dialogFrame(QDialog* d, const char* name, const char* caption) {
  d->setObjectName(QString::fromLatin1(name));
  d->setWindowTitle(QString::fromUtf8(caption));
  // CustomizeWindowHint with only WindowTitleHint gives a title bar with no system menu and no
  // minimize, maximize or close buttons.
  d->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  d->setSizeGripEnabled(false);
}

}  // namespace

// The list comes from targetList(windows), so Excel 3.0 and Excel 4.0 are offered only when there
// is exactly one export window.
TargetDialog::TargetDialog(size_t windows, bool tips, QWidget* parent) : QDialog(parent) {
  dialogFrame(this, "frmTarget", "Selecting export format.");
  auto* layout = new QVBoxLayout(this);
  List1_ = new QListWidget(this);
  List1_->setObjectName(QStringLiteral("List1"));
  for (const std::string& t : targetList(windows)) List1_->addItem(QString::fromStdString(t));
  // No entry starts current, so pressing Select before any click gives "Nothing is selected."
  // instead of choosing the first target.
  List1_->setCurrentRow(-1);
  layout->addWidget(List1_);
  auto* row = new QHBoxLayout;
  QPushButton* select = button(this, "cmdSelect", "&Select");
  QPushButton* cancel = button(this, "cmdCancel", "Cancel");
  row->addStretch();
  row->addWidget(select);
  row->addWidget(cancel);
  layout->addLayout(row);
  if (tips) {
    cancel->setToolTip(QStringLiteral("Cancel this dialog."));
    List1_->setToolTip(QStringLiteral("Double click to select target."));
  }
  connect(select, &QPushButton::clicked, this, [this] { choose(true); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);  // Escape too
  connect(List1_, &QListWidget::itemDoubleClicked, this, [this] { choose(false); });
  // The size is fixed and is never smaller than 280 by 300 pixels, even when the list is short.
  setFixedSize(sizeHint().expandedTo(QSize(280, 300)));
}

// Select refuses a missing selection, while a double click with none accepts with chosen left
// empty; the caller turns an empty choice into a cleared target.
void TargetDialog::choose(bool fromButton) {
  QListWidgetItem* current = List1_->currentItem();
  const bool selected = current && current->isSelected();
  if (!selected && fromButton) {
    tell("Nothing is selected.");
    return;
  }
  chosen = selected ? current->text().toStdString() : std::string();
  accept();
}

void ShowTargetDialog(QWidget* parent, bool tips, DbxRun& run) {
  TargetDialog dialog(run.ExportWindows.size(), tips, parent);
  // A rejected dialog leaves every target setting as it was.
  if (forms::runModal(dialog) != QDialog::Accepted) return;
  // Clearing TargetType makes DbxRun::Start return with no export.
  if (dialog.chosen.empty()) run.TargetType.clear();
  else run.SelectTarget(dialog.chosen);
}

// One row per window, in the windows' order; kept_ runs parallel to the rows and holds each row's
// last accepted name.
TableNamesDialog::TableNamesDialog(const std::vector<DbxWindow*>& windows, QWidget* parent) : QDialog(parent) {
  dialogFrame(this, "frmTableNames", "Edit table names.");
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QLabel(
      QStringLiteral("Export table names shown below may be edited.  Click the name you wish to change."), this);
  panel->setObjectName(QStringLiteral("Label1"));
  panel->setFrameShape(QFrame::Panel);
  panel->setWordWrap(true);
  layout->addWidget(panel);
  ListView1_ = new QTreeWidget(this);
  ListView1_->setObjectName(QStringLiteral("ListView1"));
  ListView1_->setHeaderLabels({QStringLiteral("Exported table name"), QStringLiteral("Source file")});
  ListView1_->setRootIsDecorated(false);
  // Editing starts only through the itemClicked handler, which opens column 0, so the source file
  // name is never offered for editing.
  ListView1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (const DbxWindow* w : windows) {
    auto* item = new QTreeWidgetItem({QString::fromStdString(w->TableName), QString::fromStdString(w->DatName)});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    ListView1_->addTopLevelItem(item);
    kept_.push_back(w->TableName);
  }
  ListView1_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(ListView1_);
  auto* row = new QHBoxLayout;
  QPushButton* accept = button(this, "cmdAccept", "&Accept");
  QPushButton* cancel = button(this, "cmdCancel", "Cancel");
  row->addStretch();
  row->addWidget(accept);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(accept, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListView1_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { ListView1_->editItem(item, 0); });
  // itemChanged fires for any change to an item, including text set from code, so edited filters
  // by column.
  connect(ListView1_, &QTreeWidget::itemChanged, this, &TableNamesDialog::edited);
  setFixedSize(QSize(420, 260));
}

// A new name that matches another row's name, ignoring case, is refused and the row gets back its
// kept name. For example, renaming "Items" to "orders" while another row holds "Orders" restores
// "Items".
void TableNamesDialog::edited(QTreeWidgetItem* item, int column) {
  if (column != 0) return;
  const int row = ListView1_->indexOfTopLevelItem(item);
  if (row < 0) return;
  const std::string name = item->text(0).toStdString();
  // Names that differ only in case are one table to the engine and one file on many systems.
  for (int k = 0; k < ListView1_->topLevelItemCount(); ++k) {
    if (k == row || !fundo2::sameIgnoringCase(ListView1_->topLevelItem(k)->text(0).toStdString(), name)) continue;
    tell(name + " is the same as another table name.");
    // Blocks itemChanged while the old name is restored, so the revert does not call edited again.
    const QSignalBlocker quiet(ListView1_);
    item->setText(0, QString::fromStdString(kept_[size_t(row)]));
    return;
  }
  kept_[size_t(row)] = name;
}

// The names are in row order, which is the order of the windows the dialog was given.
std::vector<std::string> TableNamesDialog::names() const {
  std::vector<std::string> out;
  for (int k = 0; k < ListView1_->topLevelItemCount(); ++k) out.push_back(ListView1_->topLevelItem(k)->text(0).toStdString());
  return out;
}

bool ShowTableNamesDialog(QWidget* parent, const std::vector<DbxWindow*>& windows) {
  TableNamesDialog dialog(windows, parent);
  if (forms::runModal(dialog) != QDialog::Accepted) return false;
  const std::vector<std::string> names = dialog.names();
  // Names are matched to windows by index, up to the shorter of the two lists.
  for (size_t k = 0; k < windows.size() && k < names.size(); ++k) windows[k]->TableName = names[k];
  return true;
}

}  // namespace nolkdbx
