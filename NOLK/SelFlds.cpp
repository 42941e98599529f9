// The field selection dialogs: SelFlds (type-ahead, label searches, sorting, limits) and SelFldsCLS
// (the fields with a matching value label).
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dialogs.h"
#include "forms.h"
#include "fundo2.h"
#include "shell.h"

namespace nolk {

namespace {

// An item of FieldsAndLabels: its name is the text before its first blank.
std::string itemName(const std::string& item) { return item.substr(0, item.find(' ')); }
// Gives the text after the first blank, or an empty string when the item has no blank: "AGE Age in
// years" gives "Age in years", and "AGE" gives "". The unnumbered itemName above it returns the
// whole item when there is no blank, because find gives npos and substr(0, npos) takes everything.
std::string itemLabel(const std::string& item) {
  size_t blank = item.find(' ');
  return blank == std::string::npos ? std::string() : item.substr(blank + 1);
}

// True when the item begins with "blank " and only the letters are compared through fundo2::lower.
// "Blank  gap" is a filler. "BLANK1 x" is not, because its sixth character is '1' and not a blank.
bool isFiller(const std::string& item) {
  static const char kBlank[] = "blank ";
  // Shorter items can never match, and this guard keeps item[0..5] in range.
  if (item.size() < 6) return false;
  for (int i = 0; i < 6; ++i)
    if (fundo2::lower(item[size_t(i)]) != kBlank[i]) return false;
  return true;
}

// The item of a found field: the one named exactly so, or its first occurrence (NAME[1]). A mere
// prefix would list another field whose name begins the same (AGEGRP for AGE).
int itemOfField(const std::vector<std::string>& items, const std::string& field) {
  // Returns the index of the first item whose name matches, so the result always points into
  // `items`. Looking for "AGE" in ["AGEGRP Age group", "AGE[1] Age"] skips AGEGRP, which is
  // neither "AGE" nor begins with "AGE[", and returns 1.
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string n = itemName(items[i]);
    if (fundo2::sameIgnoringCase(n, field) || fundo2::startsWithIgnoringCase(n, field + "["))
      return int(i);
  }
  // Callers skip a field that is not in the list.
  return -1;
}

// Copies the collection's texts into a 0-based vector. A null collection gives an empty vector,
// and then the dialogs show no rows.
std::vector<std::string> collectionTexts(const Collection& c) {
  std::vector<std::string> out;
  if (!c) return out;
  out.reserve(size_t(c->Count()));
  // The collection is 1-based, so i runs from 1 to Count inclusive.
  for (int32_t i = 1; i <= c->Count(); ++i) out.push_back(c->Item(i).toString());
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SelFlds

SelFlds::SelFlds() : ListForm("SelFlds", "FieldList", {"Name", "Label"}) {
  // The dialog has three rows: the name box with the two search buttons, then Sort, Show all and
  // the count, then the list, then the selected count and the buttons. list_, choiceCount_ and
  // selected_ are used here but not created here. load() finds several buttons with findChild by
  // these object names to attach tips, so a renamed object silently loses its tip.
  nameBox_ = new QLineEdit(this);
  nameBox_->setObjectName("FieldNameBox");
  QPushButton* fieldSearch = button("SearchLabels", "Search &field labels");
  QPushButton* codeSearch = button("SearchCodeLabels", "Search &code labels");
  auto* sort = new QCheckBox("Sort", this);
  sort->setObjectName("SortCheck");
  QPushButton* showAll = button("ShowAll", "Show &all");
  auto* showing = new QLabel("Showing:", this);
  showing->setObjectName("Label1");
  QPushButton* select = button("SelectButton", "&Select");
  QPushButton* helpButton = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");

  auto* top = new QHBoxLayout;
  top->addWidget(nameBox_, 1);
  top->addWidget(fieldSearch);
  top->addWidget(codeSearch);
  auto* middle = new QHBoxLayout;
  middle->addWidget(sort);
  middle->addWidget(showAll);
  middle->addStretch(1);
  middle->addWidget(showing);
  middle->addWidget(choiceCount_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(selected_);
  bottom->addStretch(1);
  bottom->addWidget(select);
  bottom->addWidget(helpButton);
  bottom->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(middle);
  layout->addWidget(list_, 1);
  layout->addLayout(bottom);
  choiceCount_->setMinimumWidth(forms::pixels(1500));
  selected_->setMinimumWidth(forms::pixels(1500));
  list_->setColumnWidth(0, forms::pixels(2000));
  forms::setTwipsSize(this, 7200, 6000);

  // Every edit of the name box rebuilds the list from items_. Clearing the box shows the full list
  // again through FillList.
  connect(nameBox_, &QLineEdit::textChanged, this, [this](const QString& t) { FilterByPrefix(t); });
  connect(fieldSearch, &QPushButton::clicked, this, [this] { searchLabels(false); });
  connect(codeSearch, &QPushButton::clicked, this, [this] { searchLabels(true); });
  connect(sort, &QCheckBox::toggled, this, [this](bool on) { setSorted(on); });
  // Show all refills in items_ order, which undoes both sorting and any search or prefix limit.
  connect(showAll, &QPushButton::clicked, this, [this] { FillList(); });
  connect(select, &QPushButton::clicked, this, [this] { choose(); });
  connect(helpButton, &QPushButton::clicked, this, [this] { help(); });
  // Cancel leaves DialogResult as load() cleared it, so the caller gets an empty string.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Must run after the caller has set SelectingCount, FieldsAndLabels, AcceptBlanks, PreselectOnly
// and DatUsage, because every step below reads them. runDialog in Usage.cpp keeps this order.
void SelFlds::load() {
  applyCommon();
  // SelectingCount 0, meaning no limit, and every count above 1 both get extended selection. Only
  // a limit of 1 gets single selection.
  list_->setSelectionMode(SelectingCount == 1 ? QAbstractItemView::SingleSelection
                                              : QAbstractItemView::ExtendedSelection);
  // Clears the shared result so that closing the dialog any way other than Select returns "".
  dialogState().DialogResult.clear();
  // Rows carry indexes into this snapshot. choose() maps selected rows back through those indexes,
  // so items_ must not change while rows are shown.
  items_ = collectionTexts(FieldsAndLabels);
  FillList();
  tip(findChild<QWidget*>("ShowAll"), "Restore field list to original order.");
  tip(findChild<QWidget*>("SortCheck"), "Sort names alphabetically.");
  tip(findChild<QWidget*>("SearchLabels"), "Click here to limit selection.");
  tip(findChild<QWidget*>("SelectButton"), "Select highlighted item.");
  tip(choiceCount_, "Displays how many you are choosing from.");
  tip(nameBox_, "Type field name prefix to limit selection.");
  // The tip follows the limit: 0 uses text::kSelectFields, 1 gives "no more than 1 field.", and 5
  // gives "no more than 5 fields.".
  tip(list_, SelectingCount == 0   ? QString(text::kSelectFields)
             : SelectingCount == 1 ? QString("Select no more than 1 field.")
                                   : QString("Select no more than %1 fields.").arg(SelectingCount));
  tip(findChild<QWidget*>("Help"), "Get help on this dialog.");
  tip(findChild<QWidget*>("Cancel"), "Cancel selection.");
  forms::centreOnScreen(this);
  showSelected(0);
  timer_->stop();
  // The single remaining row is selected in advance only when exactly one row is left after
  // fillers are hidden. The count then shows 1 and Select works at once.
  if (PreselectOnly && SelectingCount == 1 && list_->topLevelItemCount() == 1) {
    list_->setCurrentItem(list_->topLevelItem(0));
    list_->topLevelItem(0)->setSelected(true);
    showSelected(1);
  }
}

// Passes the index to addRow so that a selected row can be traced back to items_[index]. Names and
// labels are decoded from CP1252 for display.
void SelFlds::addItem(int index) {
  const std::string& item = items_[size_t(index)];
  addRow({forms::fromCp1252(itemName(item)), forms::fromCp1252(itemLabel(item))}, index);
}

// Lists every item in items_ order, leaving out fillers unless AcceptBlanks is set. With 40 items
// of which 3 are fillers, showChoiceCount receives 37 and 40.
void SelFlds::FillList() {
  forms::BusyCursor busy;
  clearList();
  for (size_t i = 0; i < items_.size(); ++i)
    if (AcceptBlanks || !isFiller(items_[i])) addItem(int(i));
  endRows();
  showChoiceCount(list_->topLevelItemCount(), int(items_.size()));
}

// The prefix is matched against the whole item text, name then label, ignoring case. "AG"
// therefore lists both "AGE ..." and "AGEGRP ...", and a prefix containing a blank can reach into
// the label.
void SelFlds::FilterByPrefix(const QString& t) {
  clearList();
  if (t.isEmpty()) {
    FillList();
  } else {
    forms::BusyCursor busy;
    // As the set's bytes, ignoring the case of A-Z only; a character the code page lacks begins
    // no field.
    const std::string prefix = forms::toCp1252(t);
    // If converting to CP1252 and back does not give the typed text, the prefix held a character
    // with no code-page byte. The loop then adds nothing, and the count shows 0 of the total.
    const bool inCodePage = forms::fromCp1252(prefix) == t;
    for (size_t i = 0; inCodePage && i < items_.size(); ++i) {
      if (!AcceptBlanks && isFiller(items_[i])) continue;
      if (fundo2::startsWithIgnoringCase(items_[i], prefix)) addItem(int(i));
    }
    endRows();
    showChoiceCount(list_->topLevelItemCount(), int(items_.size()));
  }
  // Every rebuild shows a selected count of 0.
  showSelected(0);
}

// `names` is a comma-joined result of a label search. Rows follow the order of the found names,
// not items_ order. A found name with no matching item is skipped, and an empty result falls back
// to the full list after a message.
void SelFlds::ShowFound(const std::string& names) {
  clearList();
  if (names.empty()) {
    message("Nothing found.");
    FillList();
    return;
  }
  forms::BusyCursor busy;
  for (const std::string& name : foundNames(names)) {
    int i = itemOfField(items_, name);  // filler fields too: the search named them
    if (i >= 0) addItem(i);
  }
  endRows();
  showChoiceCount(list_->topLevelItemCount(), int(items_.size()));
}

// The prompt starts from LastSearch. Cancelling gives "" through value_or, and that empty string
// still replaces LastSearch. Field-label searches run under a busy cursor only; code-label
// searches disable the dialog for their whole run.
void SelFlds::searchLabels(bool codes) {
  std::string entry = forms::InputBox("Enter search string.",
                                      codes ? "Searching code labels." : "Searching field labels.",
                                      dialogState().LastSearch)
                          .value_or("");
  dialogState().LastSearch = entry;
  Usage usage;
  if (!codes) {
    std::string found;
    {
      forms::BusyCursor busy;
      found = usage.SearchFieldLabels(DatUsage, entry);
    }
    ShowFound(found);
    return;
  }
  QCoreApplication::processEvents();
  // The search pumps messages after each field: no button may end the dialog meanwhile.
  setEnabled(false);
  std::string found;
  try {
    found = usage.SearchCodeLabels(DatUsage, entry, false);
  } catch (const automation::ComError& e) {
    setEnabled(true);
    message(e.description());
    return;
  }
  setEnabled(true);
  ShowFound(found);
}

// With no limit (SelectingCount 0) a click only restarts the count timer. Otherwise a selection
// over the limit loses the clicked row first and then rows from the bottom up. With a limit of 3
// and a Shift-click taking 6 rows, the clicked row goes, then the lowest selected rows go until 3
// remain.
void SelFlds::itemClicked(QTreeWidgetItem* item) {
  if (SelectingCount == 0) {
    RestartCountTimer();
    return;
  }
  int n = CountSelected();
  if (n > SelectingCount) {
    message("Only " + std::to_string(SelectingCount) + " items may be selected.");
    item->setSelected(false);
    // A Shift-click or the keys may have taken a whole range: keep no more than the limit.
    for (int i = list_->topLevelItemCount() - 1; i >= 0 && int(list_->selectedItems().size()) > SelectingCount; --i)
      list_->topLevelItem(i)->setSelected(false);
    n = int(list_->selectedItems().size());
  }
  showSelected(n);
}

// Does nothing when no row is selected. With LimitCount 0 no warning is given. Otherwise,
// answering yes to the re-select question returns to the dialog, and no goes on.
void SelFlds::choose() {
  int n = CountSelected();
  if (n == 0) return;
  if (LimitCount != 0 && n > LimitCount &&
      AskYesNo(true,
               "More than " + std::to_string(LimitCount) + " fields may not work.  Re-select fields?",
               std::to_string(n) + " fields have been selected."))
    return;
  std::string result;
  {
    forms::BusyCursor busy;
    // Joins only the name part of each selected item, in selectedIndexes order. AGE and SEX give
    // "AGE,SEX".
    for (int index : selectedIndexes(n)) {
      if (!result.empty()) result += ",";
      result += itemName(items_[size_t(index)]);
    }
  }
  dialogState().DialogResult = result;
  accept();
  QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------------------------
// SelFldsCLS

SelFldsCLS::SelFldsCLS() : FormBase("SelFldsCLS") {
  // Lists the fields that have a code label matching SearchString. It allows a single selection,
  // and a double-click acts like Select.
  list_ = new QListWidget(this);
  list_->setObjectName("List1");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  choiceCount_ = new QLabel(this);
  choiceCount_->setObjectName("ChoiceCount");
  choiceCount_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  choiceCount_->setMinimumWidth(forms::pixels(1500));
  QPushButton* select = button("SelectButton", "&Select");
  QPushButton* helpButton = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(choiceCount_);
  bottom->addStretch(1);
  bottom->addWidget(select);
  bottom->addWidget(helpButton);
  bottom->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(bottom);
  forms::setTwipsSize(this, 6000, 4500);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { choose(); });
  connect(select, &QPushButton::clicked, this, [this] { choose(); });
  connect(helpButton, &QPushButton::clicked, this, [this] { help(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// A ComError from the code-label search is treated as "nothing found". rows_ is kept parallel to
// the list: both are cleared together and appended together, so list row r shows rows_[r].
void SelFldsCLS::load() {
  applyCommon();
  dialogState().DialogResult.clear();
  std::string names;
  try {
    names = Usage().SearchCodeLabels(DatUsage, SearchString, false);
  } catch (const automation::ComError&) {
    names.clear();  // a failing load step is skipped
  }
  list_->clear();
  rows_.clear();
  if (names.empty()) {
    message("Nothing found.");
  } else {
    forms::BusyCursor busy;
    std::vector<std::string> items = collectionTexts(FieldsAndLabels);
    for (const std::string& name : foundNames(names)) {
      int i = itemOfField(items, name);
      if (i < 0) continue;
      rows_.push_back(items[size_t(i)]);
      list_->addItem(forms::fromCp1252(items[size_t(i)]));
    }
    // The count reads found rows of all items, for example "4 of 120". When nothing is found, the
    // label keeps whatever text it already had.
    choiceCount_->setText(QString("%1 of %2").arg(rows_.size()).arg(items.size()));
  }
  tip(findChild<QWidget*>("SelectButton"), "Select highlighted item.");
  tip(choiceCount_, "Displays how many you are choosing from.");
  tip(list_, "Select a field.");
  tip(findChild<QWidget*>("Help"), "Get help on this dialog.");
  tip(findChild<QWidget*>("Cancel"), "Cancel selection.");
  forms::centreOnScreen(this);
}

void SelFldsCLS::choose() {
  QList<QListWidgetItem*> chosen = list_->selectedItems();
  if (chosen.isEmpty()) {
    message("Nothing is selected.");
    return;
  }
  // The list row index selects rows_, and only the item's name goes back to the caller, not its
  // label.
  dialogState().DialogResult = itemName(rows_[size_t(list_->row(chosen.front()))]);
  accept();
}

}  // namespace nolk
