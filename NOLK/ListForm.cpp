// What the selection dialogs share: the common properties and buttons, and the report list with
// its count line, header click and sorting.
#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

#include "dialogs.h"
#include "forms.h"
#include "fundo2.h"
#include "prompt.h"
#include "shell.h"
#include "userselection.h"

namespace nolk {

namespace {
// The library's help file: each dialog makes its HelpFile the library's, which it stays.
std::string libraryHelpFile;
}  // namespace

// The names of a comma-separated search result: the first as it comes, each later one trimmed.
std::vector<std::string> foundNames(const std::string& names) {
  std::vector<std::string> out;
  for (std::string token = BStrTok(names, ","); !token.empty(); token = BStrTok("", ","))
    out.push_back(out.empty() ? token : fundo2::trim(token));
  return out;
}

FormBase::FormBase(const char* formName) {
  setObjectName(formName);
  // No close box and no minimise or maximise buttons: only Cancel (or Esc) closes.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);
}

void FormBase::applyCommon() {
  setWindowTitle(forms::fromCp1252(Title));
  libraryHelpFile = HelpFile;
}

void FormBase::help() { forms::ShowHelp(libraryHelpFile, HelpId); }

QPushButton* FormBase::button(const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, this);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

void FormBase::tip(QWidget* control, const QString& text) {
  if (Tips) control->setToolTip(text);
}

void FormBase::message(const std::string& text) {
  prompt::message(text, prompt::Icon::None, prompt::Buttons::OK, std::string("nolk"));
}

void FormBase::showEvent(QShowEvent* event) {
  // Enter chooses, as in the desktop's dialogs: the Select button is the default one, unless the
  // dialog made another one the default.
  const QList<QPushButton*> buttons = findChildren<QPushButton*>();
  const bool hasDefault = std::any_of(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->isDefault(); });
  if (auto* select = findChild<QPushButton*>(QStringLiteral("SelectButton")); select && !hasDefault)
    select->setDefault(true);
  // A list of one line (fields, dats) has that line chosen already, so Enter or Select takes it at
  // once. Code lists are left alone: their rows are added to a choice with Ctrl and a click.
  for (QListWidget* list : findChildren<QListWidget*>())
    if (list->count() == 1 && list->selectedItems().isEmpty()) {
      list->setCurrentRow(0);
      list->item(0)->setSelected(true);
    }
  QDialog::showEvent(event);
}

void FormBase::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    help();
    return;
  }
  QDialog::keyPressEvent(event);  // Esc rejects, which every dialog treats as Cancel
}

// ---------------------------------------------------------------------------------------------

ListForm::ListForm(const char* formName, const char* listName, const QStringList& columns)
    : FormBase(formName) {
  auto* list = new UserSelectionView<QTreeWidget>(this);
  // The keys and a drag meet the dialog's limit as a click does; the dialog's own selections do not.
  list->grownByUser = [this] {
    if (QTreeWidgetItem* current = list_->currentItem()) itemClicked(current);
  };
  list_ = list;
  list_->setObjectName(listName);
  list_->setColumnCount(int(columns.size()));
  list_->setHeaderLabels(columns);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->header()->setSectionsClickable(true);
  list_->header()->setStretchLastSection(true);
  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);
  choiceCount_ = new QLabel(this);
  choiceCount_->setObjectName("ChoiceCount");
  choiceCount_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  selected_ = new QLabel(this);
  selected_->setObjectName("Selected");
  selected_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  timer_ = new QTimer(this);
  timer_->setObjectName("Timer1");
  timer_->setSingleShot(true);
  timer_->setInterval(400);
  connect(timer_, &QTimer::timeout, this, [this] { CountSelected(); });
  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { itemClicked(item); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { choose(); });
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this] {
    // Every row, from the top; a single-selection list keeps only the last one.
    const bool single = list_->selectionMode() == QAbstractItemView::SingleSelection;
    QTreeWidgetItem* last = nullptr;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      if (single && last) last->setSelected(false);
      last = list_->topLevelItem(i);
      last->setSelected(true);
    }
    if (last && !list_->currentItem()) list_->setCurrentItem(last, 0, QItemSelectionModel::NoUpdate);
    showSelected(list_->topLevelItemCount());
  });
}

void ListForm::showSelected(int n) { selected_->setText(QString::number(n) + " selected."); }

void ListForm::showChoiceCount(int shown, int of) {
  choiceCount_->setText(QString::number(shown) + " of " + QString::number(of));
}

int ListForm::CountSelected() {
  if (!list_->currentItem()) return 0;
  forms::BusyCursor busy;
  QCoreApplication::processEvents();
  int n = int(list_->selectedItems().size());
  showSelected(n);
  return n;
}

void ListForm::RestartCountTimer() {
  if (timer_->isActive()) {
    timer_->stop();
    QCoreApplication::processEvents();
  }
  timer_->start();
}

bool ListForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut))
    RestartCountTimer();
  return FormBase::eventFilter(watched, event);
}

void ListForm::setSorted(bool on) {
  sorted_ = on;
  if (on) list_->sortItems(0, Qt::AscendingOrder);
}

QTreeWidgetItem* ListForm::addRow(const QStringList& columns, int index) {
  auto* item = new QTreeWidgetItem(columns);
  item->setData(0, Qt::UserRole, index);
  pending_.push_back(item);
  return item;
}

void ListForm::clearList() {
  pending_.clear();
  list_->clear();
}

void ListForm::endRows() {
  // One insertion for the whole fill: a row at a time would re-lay the view for each.
  QList<QTreeWidgetItem*> rows(pending_.begin(), pending_.end());
  pending_.clear();
  list_->addTopLevelItems(rows);
  if (sorted_) list_->sortItems(0, Qt::AscendingOrder);
}

std::vector<int> ListForm::selectedIndexes(int limit) const {
  std::vector<int> out;
  for (int i = 0; i < list_->topLevelItemCount() && int(out.size()) < limit; ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    if (item->isSelected()) out.push_back(item->data(0, Qt::UserRole).toInt());
  }
  return out;
}

}  // namespace nolk
