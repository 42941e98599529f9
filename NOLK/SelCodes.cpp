// The code selection dialogs: SelCodes (every code of an open field, with type-ahead, a value-label
// search, sorting and a limit) and SelCodesCLS (the codes whose labels match, with whether any
// record holds them).
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "dialogs.h"
#include "forms.h"
#include "fundo2.h"
#include "internal.h"
#include "nolk.h"
#include "prompt.h"
#include "shell.h"

namespace nolk {

namespace {

// A code ready for a record expression: one holding "|", "&" or a blank goes in single quotes.
std::string quoted(const std::string& code) {
  return code.find_first_of("|& ") == std::string::npos ? code : "'" + code + "'";
}

std::string joinQuoted(const std::vector<std::string>& codes) {
  std::string out;
  for (const std::string& c : codes) {
    if (!out.empty()) out += ",";
    out += quoted(c);
  }
  return out;
}

void bottomRow(QVBoxLayout* layout, QLabel* selected, std::initializer_list<QPushButton*> buttons) {
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(selected);
  bottom->addStretch(1);
  for (QPushButton* b : buttons) bottom->addWidget(b);
  layout->addLayout(bottom);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SelCodes

SelCodes::SelCodes() : ListForm("SelCodes", "CodeList", {"Code", "Label"}) {
  valueBox_ = new QLineEdit(this);
  valueBox_->setObjectName("CodeValueBox");
  QPushButton* searchLabels = button("SearchLabels", "&Search labels");
  auto* sort = new QCheckBox("Sort", this);
  sort->setObjectName("SortCheck");
  QPushButton* showAll = button("ShowAll", "Show &all");
  showAll->setDefault(true);  // Enter in the type-ahead box lists every code again
  auto* showing = new QLabel("Showing:", this);
  showing->setObjectName("Label1");
  QPushButton* select = button("SelectButton", "&Select");
  QPushButton* helpButton = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(valueBox_, 1);
  top->addWidget(searchLabels);
  layout->addLayout(top);
  auto* middle = new QHBoxLayout;
  middle->addWidget(sort);
  middle->addWidget(showAll);
  middle->addStretch(1);
  middle->addWidget(showing);
  middle->addWidget(choiceCount_);
  layout->addLayout(middle);
  layout->addWidget(list_, 1);
  bottomRow(layout, selected_, {select, helpButton, cancel});
  choiceCount_->setMinimumWidth(forms::pixels(1500));
  selected_->setMinimumWidth(forms::pixels(1500));
  list_->setColumnWidth(0, forms::pixels(1500));
  forms::setTwipsSize(this, 6600, 6000);

  connect(valueBox_, &QLineEdit::textChanged, this, [this](const QString& t) { FilterByPrefix(t); });
  connect(searchLabels, &QPushButton::clicked, this, [this] {
    std::string entry = forms::InputBox("Enter search string.", "Searching code labels.",
                                        dialogState().LastSearch)
                            .value_or("");
    dialogState().LastSearch = entry;
    ShowFound(CodesForLabelSearch(DatUsage, FieldHandle, entry));
  });
  connect(sort, &QCheckBox::toggled, this, [this](bool on) { setSorted(on); });
  connect(showAll, &QPushButton::clicked, this, [this] { FillList(); });
  connect(select, &QPushButton::clicked, this, [this] { choose(); });
  connect(helpButton, &QPushButton::clicked, this, [this] { help(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SelCodes::load() {
  applyCommon();
  list_->setSelectionMode(SelectingCount == 1 ? QAbstractItemView::SingleSelection
                                              : QAbstractItemView::ExtendedSelection);
  dialogState().DialogResult.clear();
  codes_.clear();
  Codes codes;
  codes.setFieldUsage(fieldUsage);
  int16_t n = codes.Count();
  codes_.reserve(size_t(std::max<int16_t>(n, 0)));
  // The labels all at once: one look-up per code would read the field's value list once per code.
  std::vector<std::string> labels(size_t(std::max<int16_t>(n, 0)));
  NOLKFieldCodeLabels(fieldOf(fieldUsage), [](void* context, int32_t i, const char* label) {
    auto& out = *static_cast<std::vector<std::string>*>(context);
    if (label && i >= 0 && size_t(i) < out.size()) out[size_t(i)] = std::string(label).substr(0, kLabelBuffer);
  }, &labels);
  for (int16_t i = 0; i < n; ++i) codes_.emplace_back(codes.Code(i), labels[size_t(i)]);
  FillList();
  tip(list_, SelectingCount != 0 ? QString("Select no more than %1 fields.").arg(SelectingCount)
                                 : QString(text::kSelectFields));
  tip(findChild<QWidget*>("SelectButton"), "Select currently highlighted codes.");
  tip(findChild<QWidget*>("Help"), "Get help on this dialog.");
  tip(findChild<QWidget*>("Cancel"), "Cancel selection.");
  tip(findChild<QWidget*>("ShowAll"), "Restore code list to original order.");
  tip(findChild<QWidget*>("SortCheck"), "Sort codess alphabetically.");
  forms::centreOnScreen(this);
  showSelected(0);
  timer_->stop();
}

void SelCodes::addCode(int index) {
  const auto& [code, label] = codes_[size_t(index)];
  addRow({forms::fromCp1252(code), forms::fromCp1252(label)}, index);
}

void SelCodes::FillList() {
  forms::BusyCursor busy;
  clearList();
  for (size_t i = 0; i < codes_.size(); ++i) addCode(int(i));
  endRows();
  showChoiceCount(list_->topLevelItemCount(), int(codes_.size()));
}

void SelCodes::FilterByPrefix(const QString& t) {
  clearList();
  if (t.isEmpty()) {
    FillList();
  } else {
    forms::BusyCursor busy;
    // As the set's bytes, ignoring the case of A-Z only; a character the code page lacks begins
    // no code.
    const std::string prefix = forms::toCp1252(t);
    const bool inCodePage = forms::fromCp1252(prefix) == t;
    for (size_t i = 0; inCodePage && i < codes_.size(); ++i)
      if (fundo2::startsWithIgnoringCase(codes_[i].first + "\t" + codes_[i].second, prefix)) addCode(int(i));
    endRows();
    showChoiceCount(list_->topLevelItemCount(), int(codes_.size()));
  }
  showSelected(0);
}

void SelCodes::ShowFound(const std::string& found) {
  clearList();
  if (found.empty()) {
    message("Nothing found.");
    FillList();
    return;
  }
  forms::BusyCursor busy;
  // A real's listed text may be cut, so a long one would find its neighbour (or nothing): the
  // codes are looked up by their whole values instead.
  const std::unordered_map<std::string, int32_t> reals = RealCodesByLabelText(fieldOf(fieldUsage));
  if (!reals.empty()) {
    for (const std::string& code : foundNames(found)) {
      auto it = reals.find(fundo2::trim(code));
      if (it != reals.end() && size_t(it->second) < codes_.size()) addCode(int(it->second));
    }
  } else {
    // A number is listed right-aligned, and the search gives the later codes trimmed: numbers are
    // compared without their blanks.
    const bool number = NOLKIthFieldType(datOf(DatUsage), FieldHandle) != 1;
    auto comparable = [number](const std::string& code) {
      return number ? fundo2::trim(code, fundo2::kSpaces) : code;
    };
    for (const std::string& code : foundNames(found)) {
      // The code itself: a prefix would list another code that begins the same (10 for 1).
      const std::string wanted = comparable(code);
      for (size_t i = 0; i < codes_.size(); ++i) {
        if (fundo2::sameIgnoringCase(comparable(codes_[i].first), wanted)) {
          addCode(int(i));
          break;
        }
      }
    }
  }
  endRows();
  showChoiceCount(list_->topLevelItemCount(), int(codes_.size()));
}

void SelCodes::itemClicked(QTreeWidgetItem*) {
  if (SelectingCount == 0) {
    RestartCountTimer();
    return;
  }
  int n = CountSelected();
  if (n > SelectingCount) {
    message("Only " + std::to_string(SelectingCount) + " items may be selected.");
    list_->setFocus();
  }
  showSelected(n);
}

void SelCodes::choose() {
  int n = CountSelected();
  if (SelectingCount != 0 && n > SelectingCount) {
    message("Please make only " + std::to_string(SelectingCount) + " selection...currently " +
            std::to_string(n) + " selections have been made.");
    list_->setFocus();
    return;
  }
  if (n == 0) return;
  std::vector<std::string> chosen;
  // Row indexes are the codes' places in the field's list.
  NolkField* field = fieldOf(fieldUsage);
  for (int index : selectedIndexes(n))
    chosen.push_back(RecordCodeOf(DatUsage, FieldHandle, field, index, codes_[size_t(index)].first));
  dialogState().DialogResult = joinQuoted(chosen);
  codes_.clear();
  accept();
}

void SelCodes::reject() {
  codes_.clear();
  QDialog::reject();
}

// ---------------------------------------------------------------------------------------------
// SelCodesCLS

SelCodesCLS::SelCodesCLS() : ListForm("SelCodesCLS", "CodeList", {"Code", "Used", "Label"}) {
  onlyUsed_ = new QCheckBox("Only show used", this);
  onlyUsed_->setObjectName("OnlyShowUsed");
  auto* showing = new QLabel("Showing:", this);
  showing->setObjectName("Label1");
  QPushButton* select = button("SelectButton", "&Select");
  QPushButton* helpButton = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(onlyUsed_);
  top->addStretch(1);
  top->addWidget(showing);
  top->addWidget(choiceCount_);
  layout->addLayout(top);
  layout->addWidget(list_, 1);
  bottomRow(layout, selected_, {select, helpButton, cancel});
  choiceCount_->setMinimumWidth(forms::pixels(1500));
  selected_->setMinimumWidth(forms::pixels(1500));
  list_->setColumnWidth(0, forms::pixels(1500));
  list_->setColumnWidth(1, forms::pixels(700));
  forms::setTwipsSize(this, 6600, 5400);

  connect(onlyUsed_, &QCheckBox::clicked, this, [this] {
    // The field may fail to open now: tell the user rather than let the error end the program.
    try {
      ListCodesWithUse(SearchString);
    } catch (const automation::ComError& e) {
      message(e.description());
    }
  });
  connect(select, &QPushButton::clicked, this, [this] { choose(); });
  connect(helpButton, &QPushButton::clicked, this, [this] { help(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SelCodesCLS::load() {
  applyCommon();
  dialogState().DialogResult.clear();
  closeOnFocus_ = false;
  tip(list_, "Select one or more codes. Avoid unused codes.");
  tip(findChild<QWidget*>("SelectButton"), "Select currently highlighted codes.");
  tip(findChild<QWidget*>("Help"), "Get help on this dialog.");
  tip(findChild<QWidget*>("Cancel"), "Cancel selection.");
  tip(onlyUsed_, "Check to eliminate unused codes.");
  ListCodesWithUse(SearchString);  // an error opening the field reaches the caller
  forms::centreOnScreen(this);
  showSelected(0);
  timer_->stop();
}

void SelCodesCLS::ListCodesWithUse(const std::string& searchText) {
  Fld field;
  field.Use(DatUsage, FieldHandle);
  // The search text folded as the value index folds its words: A-Z only.
  const std::string t = fundo2::lower(searchText);
  std::string found = CodesForLabelSearch(DatUsage, FieldHandle, t);
  clearList();
  codes_.clear();
  if (!found.empty()) {
    forms::BusyCursor busy;
    Codes codes;
    codes.setFieldUsage(fieldUsage);
    Usage usage;
    std::string name = field.Name();
    // A real found is taken from the whole value of the code it names, where there is one.
    NolkField* open = fieldOf(fieldUsage);
    const std::unordered_map<std::string, int32_t> reals = RealCodesByLabelText(open);
    for (const std::string& k : foundNames(found)) {
      // The query, the label and the choice read the code as a record holds it; the row shows it
      // as listed.
      auto real = reals.find(fundo2::trim(k));
      const std::string code = real != reals.end() ? RecordCodeOf(DatUsage, FieldHandle, open, real->second, k)
                                                   : RecordCode(DatUsage, FieldHandle, k);
      // Rounded half to even, kept a double: an infinite count (a weight of -1) stays "used".
      double count = std::nearbyint(usage.Query(DatUsage, name + "='" + code + "'"));
      if (onlyUsed_->isChecked() && count == 0) continue;
      codes_.push_back(code);
      addRow({forms::fromCp1252(k), count != 0 ? "Yes" : "No", forms::fromCp1252(codes.label(code))},
             int(codes_.size()) - 1);
    }
    endRows();
    showChoiceCount(list_->topLevelItemCount(), codes.Count());
  }
  if (list_->topLevelItemCount() == 0) {
    prompt::message("No codes found.  This situation occurs when code labels (containing, in this case, \"" +
                        t + "\") have been stored in a set and the specific code(s) are not present in the data.  ",
                    prompt::Icon::None, prompt::Buttons::OK, "Searching for " + t);
    closeOnFocus_ = true;
  }
}

bool SelCodesCLS::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::FocusIn && closeOnFocus_) {
    dialogState().DialogResult.clear();
    QTimer::singleShot(0, this, [this] { reject(); });
  }
  return ListForm::eventFilter(watched, event);
}

void SelCodesCLS::itemClicked(QTreeWidgetItem*) {
  showSelected(0);
  RestartCountTimer();
}

void SelCodesCLS::choose() {
  int n = CountSelected();
  if (n == 0) return;
  std::vector<std::string> chosen;
  for (int index : selectedIndexes(n)) chosen.push_back(codes_[size_t(index)]);
  dialogState().DialogResult = joinQuoted(chosen);
  accept();
}

}  // namespace nolk
