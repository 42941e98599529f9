// The dat selection dialogs (SelDat, SelDatH) and the label-search result dialogs of one dat
// (FlbSrch, ClbSrch) and of a whole set (GFlbSrch, GClbSrch).
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs.h"
#include "forms.h"
#include "internal.h"
#include "nolk.h"
#include "shell.h"
#include "userselection.h"

namespace nolk {

namespace {

// The sunken, word-wrapped panel at the top of both search dialogs; each load writes its count of
// matches and its instructions here, and the same text becomes the list's tip.
QLabel* statusPanel(QWidget* parent) {
  auto* panel = new QLabel(parent);
  panel->setObjectName("SSPanel1");
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setWordWrap(true);
  panel->setMargin(forms::pixels(60));
  return panel;
}

// Both dialog kinds name their list "List1"; the caller picks the mode: SelDat allows one row,
// GlobalSearch allows several.
QListWidget* listBox(QWidget* parent, QAbstractItemView::SelectionMode mode) {
  auto* list = new QListWidget(parent);
  list->setObjectName("List1");
  list->setSelectionMode(mode);
  return list;
}

// A stretch comes first, so the buttons sit at the right, in the order given.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (QPushButton* b : buttons) row->addWidget(b);
  return row;
}

}  // namespace

// Returns the text after the first occurrence of pair's first character, up to the next occurrence
// of its last character. For example, "(POP), People , found with 'x'..." with "()" gives "POP".
// An empty pair, or a missing opening or closing character, gives "". With nesting, "(a(b)c)"
// gives "a(b".
std::string BetweenDelimiters(const std::string& text, const std::string& pair) {
  if (pair.empty()) return {};
  size_t p = text.find(pair.front());
  if (p == std::string::npos) return {};
  // The search starts after p, so a pair whose two ends are the same character, such as "''", does
  // not close on its own opening.
  size_t q = text.find(pair.back(), p + 1);
  if (q == std::string::npos) return {};
  return text.substr(p + 1, q - p - 1);
}

// ---------------------------------------------------------------------------------------------
// SelDat, SelDatH

SelDat::SelDat(bool hierarchical)
    : FormBase(hierarchical ? "SelDatH" : "SelDat"), hierarchical_(hierarchical) {
  // The label's text is set in load, which finds it again by the object name "Label1".
  auto* label = new QLabel(this);
  label->setObjectName("Label1");
  list_ = listBox(this, QAbstractItemView::SingleSelection);
  QPushButton* select = button("SelectButton", "&Select");
  QPushButton* helpButton = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(list_, 1);
  layout->addLayout(buttonRow({select, helpButton, cancel}));
  forms::setTwipsSize(this, 6600, 4200);
  // A double-click and Select both go through choose, which does nothing while no row is selected.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { choose(); });
  connect(select, &QPushButton::clicked, this, [this] { choose(); });
  connect(helpButton, &QPushButton::clicked, this, [this] { help(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Checks only the first IntArrayBounds() entries of IntArray, including IntArray[0].
bool SelDat::LevelTaken(int16_t level) const {
  for (int j = 0; j < IntArrayBounds(); ++j)
    if (IntArray[size_t(j)] == level) return true;
  return false;
}

// The list and DialogResult are rebuilt on each load, so a cancel after loading hands back an
// empty result.
void SelDat::load() {
  applyCommon();
  // When the set has no hierarchy (zero), the level suffix is left off every line.
  int16_t h = NOLKHierMax(setOf(SetUsage));
  dialogState().DialogResult.clear();
  list_->clear();
  Dats dats;
  dats.Refer(SetUsage);
  for (int16_t i = 1; i <= dats.Count(); ++i) {
    int16_t level = dats.HierLevel(i);
    // The hierarchical dialog hides a dat whose level is at or above IntArray[0], a population
    // file, or a level already in IntArray. It reads IntArray[0], so IntArray must hold an entry
    // whenever hierarchical_ is set.
    if (hierarchical_ && (level >= IntArray[0] || dats.IsPopFile(i) || LevelTaken(level))) continue;
    // choose cuts the line at its first comma to get the name back, so a name holding a comma
    // would come back cut short.
    std::string line = dats.Name(i) + ", " + dats.label(i);
    if (h != 0) line += (hierarchical_ ? ", Level " : ", Hierarchical level ") + std::to_string(level);
    list_->addItem(forms::fromCp1252(line));
  }
  auto* label = findChild<QLabel*>("Label1");
  label->setText(text::kDoubleClick);
  tip(list_, label->text());
  tip(findChild<QWidget*>("Help"), "Get help on this dialog.");
  tip(findChild<QWidget*>("Cancel"), "Cancel selection.");
  forms::centreOnScreen(this);
}

void SelDat::choose() {
  QList<QListWidgetItem*> chosen = list_->selectedItems();
  if (chosen.isEmpty()) return;
  std::string line = forms::toCp1252(chosen.front()->text());
  // When the line has no comma, find gives npos and substr keeps the whole line.
  dialogState().DialogResult = line.substr(0, line.find(','));
  accept();
}

// ---------------------------------------------------------------------------------------------
// FlbSrch, ClbSrch

LabelSearch::LabelSearch(bool codes) : FormBase(codes ? "ClbSrch" : "FlbSrch"), codes_(codes) {
  status_ = statusPanel(this);
  auto* list = new UserSelectionView<QListWidget>(this);
  list->setObjectName("List1");
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The keys and a drag meet the limit as a click does.
  list->grownByUser = [this] {
    // Key and drag selections have no click item, so the current row stands in as the one to undo
    // first.
    if (QListWidgetItem* current = list_->currentItem()) LimitSelection(current);
  };
  list_ = list;
  QPushButton* top = button("SearchAll", "Search &top");
  QPushButton* select = button("SelectButton", "&Select");
  QPushButton* again = button("SearchAgain", "&Search again");
  QPushButton* helpButton = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(status_);
  layout->addWidget(list_, 1);
  layout->addLayout(buttonRow({top, select, again, helpButton, cancel}));
  forms::setTwipsSize(this, 7200, 4800);
  // A click checks the limit just after Qt has changed the selection.
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { LimitSelection(item); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { ChooseFields(); });
  connect(select, &QPushButton::clicked, this, [this] { ChooseFields(); });
  // DialogStatus tells the caller how the dialog ended: -1 means search again, 2 means search the
  // top of the set, and the 0 set in load stands for Select or Cancel.
  connect(again, &QPushButton::clicked, this, [this] {
    dialogState().DialogStatus = -1;
    accept();
  });
  connect(top, &QPushButton::clicked, this, [this] {
    dialogState().DialogStatus = 2;
    accept();
  });
  connect(helpButton, &QPushButton::clicked, this, [this] { help(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void LabelSearch::load() {
  DialogState& state = dialogState();
  state.DialogStatus = 0;
  state.DialogResult.clear();
  // The code-label dialog always offers a search of the top of the set; the field dialog does so
  // only when ShowSearchAll is set.
  findChild<QWidget*>("SearchAll")->setVisible(codes_ || ShowSearchAll);
  applyCommon();
  // A reference, so the search and the status text both use the last entered string.
  const std::string& words = state.LastSearch;
  list_->clear();
  names_.clear();
  Flds flds;
  try {
    if (codes_)
      flds.SearchCodeLabels(DatUsage, words, false);
    else
      flds.SearchLabels(DatUsage, words);
  } catch (const automation::ComError& e) {
    message(e.description());  // the search failed: an empty list, and the user may search again
  }
  // names_ runs parallel to the rows: row i's field name is names_[i], and ChooseFields relies on
  // that.
  for (int16_t i = 1; i <= flds.Count(); ++i) {
    names_.push_back(flds.Name(i));
    list_->addItem(forms::fromCp1252(flds.Name(i) + ", " + flds.label(i)));
  }
  std::string k = std::to_string(flds.Count()), n = std::to_string(SelectingCount);
  std::string status;
  if (SelectingCount > 0 && codes_)
    status = k + " code(s) found containing '" + words + "' in their code labels. Select no more than " +
             n + " code(s).";
  else if (SelectingCount > 0)
    status = k + " field(s) found containing '" + words + "'. Select no more than " + n + " fields.";
  else
    status = k + " field(s) found containing '" + words + "'. " + text::kSelectFields;
  status_->setText(forms::fromCp1252(status));
  tip(list_, status_->text());
  if (!codes_) tip(findChild<QWidget*>("SelectButton"), "Click to go to selected field.");
  tip(findChild<QWidget*>("SearchAll"), "Click to search text at top of set.");
  tip(findChild<QWidget*>("SearchAgain"), "Specify a new search string.");
  tip(findChild<QWidget*>("Help"), "Get help on this dialog.");
  tip(findChild<QWidget*>("Cancel"), "Cancel search.");
  forms::centreOnScreen(this);
}

void LabelSearch::LimitSelection(QListWidgetItem* clicked) {
  // With no limit (zero or less) or a selection within it, nothing changes. Otherwise the clicked
  // row is unselected first, then rows from the bottom up until the limit holds. For example, with
  // a limit of 3, a Shift-click on row 5 that selects rows 0 to 5 leaves rows 0 to 2.
  if (SelectingCount <= 0 || int(list_->selectedItems().size()) <= SelectingCount) return;
  message("Only " + std::to_string(SelectingCount) + " items may be selected.");
  clicked->setSelected(false);
  // A Shift-click or the keys may have taken a whole range: keep no more than the limit.
  for (int i = list_->count() - 1; i >= 0 && int(list_->selectedItems().size()) > SelectingCount; --i)
    list_->item(i)->setSelected(false);
}

void LabelSearch::ChooseFields() {
  dialogState().DialogResult.clear();
  // Nothing chosen (Qt makes a row current as soon as the list has the focus, so a current row
  // alone does not mean that the user chose it): the dialog stays.
  if (!list_->currentItem() || list_->selectedItems().isEmpty()) return;
  std::string result;
  // Names join with ", " in list order, not in the order the rows were clicked.
  for (int i = 0; i < list_->count(); ++i) {
    if (!list_->item(i)->isSelected()) continue;
    if (!result.empty()) result += ", ";
    result += names_[size_t(i)];
  }
  dialogState().DialogResult = result;
  accept();
}

// ---------------------------------------------------------------------------------------------
// GFlbSrch, GClbSrch

GlobalSearch::GlobalSearch(bool codes) : FormBase(codes ? "GClbSrch" : "GFlbSrch"), codes_(codes) {
  status_ = statusPanel(this);
  list_ = listBox(this, QAbstractItemView::ExtendedSelection);
  // The same buttons and DialogStatus codes as LabelSearch, but the result is dat names to open,
  // not fields.
  QPushButton* top = button("SearchAll", "Search &top");
  QPushButton* again = button("SearchAgain", "Search again");
  QPushButton* open = button("OpenDocuments", "&Open");
  QPushButton* helpButton = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(status_);
  layout->addWidget(list_, 1);
  layout->addLayout(buttonRow({top, again, open, helpButton, cancel}));
  forms::setTwipsSize(this, 8400, 4800);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OpenChosenDats(); });
  connect(open, &QPushButton::clicked, this, [this] { OpenChosenDats(); });
  connect(again, &QPushButton::clicked, this, [this] {
    dialogState().DialogStatus = -1;
    accept();
  });
  connect(top, &QPushButton::clicked, this, [this] {
    dialogState().DialogStatus = 2;
    accept();
  });
  connect(helpButton, &QPushButton::clicked, this, [this] { help(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void GlobalSearch::reject() {
  // Cancel (or Esc) hands back no found lines.
  dialogState().DialogResult.clear();
  dialogState().DialogText.clear();
  QDialog::reject();
}

void GlobalSearch::load() {
  dialogState().DialogStatus = 0;
  dialogState().DialogResult.clear();
  applyCommon();
  list_->clear();
  lines_.clear();
  Dats dats;
  try {
    if (codes_)
      dats.SearchGlobalCodeLabels(SetUsage, Search);
    else
      dats.Search(SetUsage, Search);
  } catch (const automation::ComError& e) {
    message(e.description());  // the search failed: as if nothing was found
  }
  const char* where = codes_ ? "' in code labels." : "' in field labels.";
  for (int16_t i = 1; i <= dats.Count(); ++i) {
    // The name goes in parentheses so that OpenChosenDats can get it back with BetweenDelimiters.
    // A name holding ")" would come back cut.
    lines_.push_back("(" + dats.Name(i) + "), " + dats.label(i) + " , found with '" + Search + where);
    list_->addItem(forms::fromCp1252(lines_.back()));
  }
  status_->setText(dats.Count() > 0
                       ? QString("Select one or more files to open by pressing Ctrl and clicking.")
                       : forms::fromCp1252("\"" + Search + "\" found no files.  Click Search again to retry."));
  tip(list_, status_->text());
  tip(findChild<QWidget*>("OpenDocuments"), "Click to open selected files.");
  tip(findChild<QWidget*>("SearchAgain"), "Specify a new search string.");
  tip(findChild<QWidget*>("Help"), "Get help on this dialog.");
  tip(findChild<QWidget*>("Cancel"), "Cancel search.");
  tip(findChild<QWidget*>("SearchAll"), "Click to search text at top of set.");
  forms::centreOnScreen(this);
}

// The result holds only the selected dats' names, joined with "," and no blank. The text holds
// every found line, selected or not, joined with "\r". With nothing selected, the dialog still
// accepts with an empty result.
void GlobalSearch::OpenChosenDats() {
  std::string result, text;
  for (int i = 0; i < list_->count(); ++i) {
    if (list_->item(i)->isSelected()) {
      if (!result.empty()) result += ",";
      result += BetweenDelimiters(lines_[size_t(i)], "()");
    }
    if (i > 0) text += "\r";
    text += lines_[size_t(i)];
  }
  dialogState().DialogResult = result;
  dialogState().DialogText = text;
  accept();
}

}  // namespace nolk
