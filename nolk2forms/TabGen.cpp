// The table generation dialog: four pages that lead from fields to statements to a finished
// table expression, and the nesting controls it shares with the advanced assistant.
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "DialogParts.h"
#include "Globals.h"
#include "Shared.h"
#include "TableDialogs.h"
#include "TableStatements.h"
#include "Usage.h"
#include "automation.h"
#include "forms.h"
#include "fundo2.h"
#include "prompt.h"

namespace nolk2 {

namespace {

using namespace parts;

// The generation dialog's pages, counted from 1 as its guidance counts them.
enum { kFieldsPage = 1, kNestingPage, kGeneratePage, kBeginPage };

}  // namespace

// -----------------------------------------------------------------------------------------------

void NestingControls::build(QWidget* parent) {
  // Counts starts checked. Rates stays disabled until TabGen::load enables it for a tab that
  // allows rates, and the three Then boxes stay disabled until applyRules enables them.
  CountsOption = named(new QRadioButton("Counts", parent), "CountsOption");
  PercentOption = named(new QRadioButton("Percent", parent), "PercentOption");
  RateOption = named(new QRadioButton("Rates", parent), "RateOption");
  CountsOption->setChecked(true);
  RateOption->setEnabled(false);
  Then = named(new QGroupBox("Then", parent), "Then");
  NestCounts = named(new QCheckBox("Counts", Then), "NestCounts");
  NestPercent = named(new QCheckBox("Percent", Then), "NestPercent");
  NestRates = named(new QCheckBox("Rates", Then), "NestRates");
  auto* thenLayout = new QVBoxLayout(Then);
  for (QCheckBox* box : {NestCounts, NestPercent, NestRates}) {
    box->setEnabled(false);
    thenLayout->addWidget(box);
  }
  // The rate base defaults to 1000 and starts disabled. Typing into it is limited to digits by
  // TabGen's event filter, which calls refusesRateKey.
  RatePer = named(new QLineEdit("1000", parent), "RatePer");
  RatePer->setEnabled(false);
  Abbreviate = named(new QCheckBox("Abbreviate", parent), "Abbreviate");

  // The field combo sits on row 0 across four columns, the five statistic boxes fill row 1, and
  // errors and margins each span two columns on row 2. Column 4 stretches, so the boxes stay
  // packed to the left.
  Statistics = named(new QGroupBox("Statistics of a numeric field", parent), "Statistics");
  StatField = named(new QComboBox(Statistics), "StatField");
  StatField->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  StatMean = named(new QCheckBox("Mean", Statistics), "StatMean");
  StatSum = named(new QCheckBox("Sum", Statistics), "StatSum");
  StatMin = named(new QCheckBox("Minimum", Statistics), "StatMin");
  StatMax = named(new QCheckBox("Maximum", Statistics), "StatMax");
  StatN = named(new QCheckBox("N (records used)", Statistics), "StatN");
  StdErrors = named(new QCheckBox("Standard errors", Statistics), "StdErrors");
  Margins = named(new QCheckBox("Margins of error", Statistics), "Margins");
  auto* statLayout = new QGridLayout(Statistics);
  statLayout->addWidget(new QLabel("Field:", Statistics), 0, 0);
  statLayout->addWidget(StatField, 0, 1, 1, 4);
  int column = 0;
  for (QCheckBox* box : {StatMean, StatSum, StatMin, StatMax, StatN}) statLayout->addWidget(box, 1, column++);
  statLayout->addWidget(StdErrors, 2, 0, 1, 2);
  statLayout->addWidget(Margins, 2, 2, 1, 2);
  statLayout->setColumnStretch(4, 1);
}

// Each tip is keyed by an object name given through named in build. Renaming a control there needs
// the same change here.
void NestingControls::setStatisticTips() {
  static const Tip tips[] = {
      {"StatField", "Choose a numeric field to show its statistics in the table."},
      {"StatMean", "Append the field's mean to table components."},
      {"StatSum", "Append the field's sum to table components."},
      {"StatMin", "Append the field's smallest value to table components."},
      {"StatMax", "Append the field's largest value to table components."},
      {"StatN", "Append the number of records that state the field to table components."},
      {"StdErrors", "Write the standard error after each count, percent, mean and sum of the table."},
      {"Margins", "Write the margin of error after each count, percent, mean and sum of the table."},
  };
  setTips(Statistics, tips);
}

// The first item is blank with empty data, so choice() yields an empty statField until a field is
// picked. Later items show name and label separated by two spaces but carry only the name as data.
// The group is enabled only when count > 1, so a null tab, or one without statistic fields, leaves
// just the blank item and a disabled group.
void NestingControls::fillStatisticFields(TableDialogTab* tab) {
  StatField->clear();
  StatField->addItem(QString(), QString());
  if (tab)
    for (const std::string& entry : tab->StatisticFields())
      StatField->addItem(forms::fromCp1252(EntryName(entry) + "  " + EntryLabel(entry)), forms::fromCp1252(EntryName(entry)));
  Statistics->setEnabled(StatField->count() > 1);
}

// Unticks all three Then boxes before enabling them per NestingRules for the current main topic,
// so a nesting chosen under another topic never carries over. RatePer is only ever enabled here,
// never disabled.
void NestingControls::applyRules(bool ratesPossible) {
  MainTopic main = choice().main;
  NestingEnables e = NestingRules(main, ratesPossible);
  NestCounts->setChecked(false);
  NestPercent->setChecked(false);
  NestRates->setChecked(false);
  NestCounts->setEnabled(e.nestCounts);
  NestPercent->setEnabled(e.nestPercent);
  NestRates->setEnabled(e.nestRates);
  if (e.ratePer) RatePer->setEnabled(true);
}

// Returns true, after a beep, to swallow the key, and false to let it through. Tab, Backtab,
// Backspace and a single ASCII digit pass, so '5' is accepted while '.', '-', Delete and the arrow
// keys are refused.
bool NestingControls::refusesRateKey(const QKeyEvent* key) const {
  if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return false;
  const QString text = key->text();
  const bool digit = text.size() == 1 && text[0] >= '0' && text[0] <= '9';
  if (digit || key->key() == Qt::Key_Backspace) return false;
  forms::Beep();
  return true;
}

// F1 opens help at the given context and Esc calls cancel. Both report the key as taken so the
// caller skips default handling; every other key returns false.
bool TakesDialogKey(const QKeyEvent* event, int32_t helpContext, const std::function<void()>& cancel) {
  if (event->key() == Qt::Key_F1) {
    forms::ShowHelp(nolk2::HelpFile, helpContext);
    return true;
  }
  if (event->key() == Qt::Key_Escape) {
    cancel();
    return true;
  }
  return false;
}

// Snapshot of every nesting and statistics control. Percent wins over Rates, and Counts is the
// result when neither is checked. statField is the combo's data, i.e. the bare field name, and is
// empty for the blank first item.
StatementChoice NestingControls::choice() const {
  StatementChoice c;
  c.main = PercentOption->isChecked() ? MainTopic::Percent
           : RateOption->isChecked()  ? MainTopic::Rates
                                      : MainTopic::Counts;
  c.nestCounts = NestCounts->isChecked();
  c.nestPercent = NestPercent->isChecked();
  c.nestRates = NestRates->isChecked();
  c.abbreviate = Abbreviate->isChecked();
  c.ratePer = forms::toCp1252(RatePer->text());
  c.statField = forms::toCp1252(StatField->currentData().toString());
  c.statMean = StatMean->isChecked();
  c.statSum = StatSum->isChecked();
  c.statMin = StatMin->isChecked();
  c.statMax = StatMax->isChecked();
  c.statN = StatN->isChecked();
  c.standardErrors = StdErrors->isChecked();
  c.margins = Margins->isChecked();
  return c;
}

// -----------------------------------------------------------------------------------------------

TabGen::TabGen() {
  setObjectName("TabGen");
  setWindowTitle("Table Assistance");
  // No close box: Begin, Advanced and Cancel (or Esc) end the dialog.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);

  Prompt_ = named(new QLabel(this), "Prompt");
  Prompt_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Prompt_->setWordWrap(true);
  // Tall enough for two lines of guidance plus the sunken frame.
  Prompt_->setMinimumHeight(Prompt_->fontMetrics().height() * 2 + 6);
  // Pages are added in order, so a tab's index is its page number minus one; setPage and
  // showGuidance rely on this.
  SSTab1_ = named(new QTabWidget(this), "SSTab1");
  SSTab1_->addTab(buildFieldsPage(), "(1) Select fields");
  SSTab1_->addTab(buildNestingPage(), "(2) Nesting options");
  SSTab1_->addTab(buildGeneratePage(), "(3) Generate statements");
  SSTab1_->addTab(buildBeginPage(), "(4) Begin tablulation");
  // Lays out the whole dialog around Prompt_ and SSTab1_, so both must already exist.
  buildStatementList();
  connectControls();
}

QWidget* TabGen::buildFieldsPage() {
  auto* page = new QWidget;
  FieldList_ = named(new QListWidget(page), "FieldList");
  // Sorted, so a row's position says nothing about the entry's place in FieldsAndRecodes. The
  // UserRole index set in load carries that.
  FieldList_->setSortingEnabled(true);
  // Entries flow down and wrap into further columns as the list is resized.
  FieldList_->setFlow(QListView::TopToBottom);
  FieldList_->setWrapping(true);
  FieldList_->setResizeMode(QListView::Adjust);
  InterimList_ = named(new QListWidget(page), "InterimList");
  auto* add = makeButton(page, "AddButton", "&Add ->");
  auto* remove = makeButton(page, "RemoveButton", "Remove->");
  auto* searchFields = makeButton(page, "SearchFieldLabels", "&Search field labels");
  auto* searchCodes = makeButton(page, "SearchCodeLabels", "Search &code labels");
  FieldLabel_ = named(new QLabel(page), "FieldLabel");
  FieldLabel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* grid = new QGridLayout(page);
  grid->addWidget(new QLabel("Fields and recodes:", page), 0, 0);
  grid->addWidget(new QLabel("Table fields:", page), 0, 2);
  grid->addWidget(FieldList_, 1, 0, 4, 1);
  grid->addWidget(add, 1, 1);
  grid->addWidget(remove, 2, 1);
  grid->addWidget(searchFields, 3, 1);
  grid->addWidget(searchCodes, 4, 1);
  grid->addWidget(InterimList_, 1, 2, 4, 1);
  grid->addWidget(FieldLabel_, 5, 0, 1, 3);
  grid->addWidget(
      explanation(page,
                  "Add fields and recodes to the \"Table fields\" list by selecting a field and clicking the Add "
                  "button.  Remove a table field by selecting it and clicking the \"Remove\" button.  Order your "
                  "selections of table fields keeping in mind that the first field selected is the major field "
                  "of the table stub and the last field selected is the table header component."),
      6, 0, 1, 3);
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(2, 2);

  // Double-clicking an entry in either list does the same as Add or Remove; see connectControls.
  connect(add, &QPushButton::clicked, this, [this] { addField(); });
  connect(remove, &QPushButton::clicked, this, [this] { removeField(); });
  connect(searchFields, &QPushButton::clicked, this, [this] { searchLabels(false); });
  connect(searchCodes, &QPushButton::clicked, this, [this] { searchLabels(true); });
  return page;
}

QWidget* TabGen::buildNestingPage() {
  auto* page = new QWidget;
  nest_.build(page);
  WeightName_ = named(new QLineEdit(page), "WeightName");
  WeightName_->setEnabled(false);
  // Keys typed into the weight box beep, and a click opens the weight chooser instead. The box
  // stays disabled until load finds weights.
  WeightName_->installEventFilter(this);
  // RatePer is filtered so that only digits get in and any key press other than Tab or Backtab
  // marks the choices as changed.
  nest_.RatePer->installEventFilter(this);
  auto* grid = new QGridLayout(page);
  auto* topics = new QVBoxLayout;
  // The casts give the initializer list a single element type.
  for (QWidget* w : {static_cast<QWidget*>(nest_.CountsOption), static_cast<QWidget*>(nest_.PercentOption),
                     static_cast<QWidget*>(nest_.RateOption)})
    topics->addWidget(w);
  topics->addStretch();
  grid->addLayout(topics, 0, 0, 2, 1);
  grid->addWidget(nest_.Then, 0, 1, 2, 1);
  grid->addWidget(new QLabel("Weight:", page), 0, 2);
  grid->addWidget(WeightName_, 0, 3);
  grid->addWidget(new QLabel("Rate per:", page), 1, 2);
  grid->addWidget(nest_.RatePer, 1, 3);
  grid->addWidget(nest_.Statistics, 2, 0, 1, 4);
  grid->addWidget(explanation(page, "Select counts, percent or rates if possible, then optionally choose to nest "
                                    "available counts, rates, etc. in the \"Then\" frame."),
                  3, 0, 1, 4);
  grid->addWidget(explanation(page, "Select or change weight by clicking the \"Weight\" box."), 4, 0, 1, 4);
  grid->addWidget(
      explanation(page,
                  "Change the \"Rate per\" number here if necessary.  This is the base comparison number used in "
                  "rate calculations.  A rate is this number times the number of records in the numerator file "
                  "divided  by the number of records in the denominator file for each table cell. "),
      5, 0, 1, 4);
  grid->addWidget(explanation(page, "For the mean, sum, smallest or largest value of a numeric field in every cell "
                                    "(weighted by the weight chosen), choose the field and tick them; N is the "
                                    "number of records that state the field."),
                  6, 0, 1, 4);
  grid->setRowStretch(7, 1);
  return page;
}

QWidget* TabGen::buildGeneratePage() {
  auto* page = new QWidget;
  auto* generateButton = makeButton(page, "GenerateTemplate", "Generate");
  // Created by nest_.build on the nesting page's widget. Reparenting moves it onto this page
  // beside the Generate button.
  nest_.Abbreviate->setParent(page);
  auto* grid = new QGridLayout(page);
  grid->addWidget(generateButton, 0, 0);
  grid->addWidget(nest_.Abbreviate, 0, 1);
  grid->addWidget(
      explanation(page,
                  "Clicking the \"Generate\" button uses the table fields selected in (1) and the Nesting options "
                  "selected in (2) to generate a new table statement in the list below.  After generating a "
                  "statement, go back to (1) or (2) and re-select fields or options to generate more table "
                  "statements if desired. Or, go on to (4) to begin tabulation."),
      1, 0, 1, 3);
  grid->addWidget(
      explanation(page,
                  "The worksheet cell text length limit is 256 characters. All table statements generated from "
                  "this dialog must fit into a single cell.  If the \"Abbreviate\" check box is checked, all "
                  "keywords in the generated table statement will be replaced by their single character alias, "
                  "allowing more table statements to fit into a worksheet cell. "),
      2, 0, 1, 3);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(3, 1);

  connect(generateButton, &QPushButton::clicked, this, [this] { generate(); });
  return page;
}

QWidget* TabGen::buildBeginPage() {
  auto* page = new QWidget;
  // The object name "Accept" is the key its tip is found under in load.
  auto* beginButton = makeButton(page, "Accept", "&Begin");
  Labels_ = named(new QCheckBox("&Labels", page), "Labels");
  Zeros_ = named(new QCheckBox("&Zeros", page), "Zeros");
  Exprs_ = named(new QCheckBox("&Exprs", page), "Exprs");
  auto* grid = new QGridLayout(page);
  grid->addWidget(beginButton, 0, 0);
  grid->addWidget(explanation(page, "Click \"Begin\" to close this dialog and start tabulation. "), 0, 1);
  grid->addWidget(Exprs_, 1, 0);
  grid->addWidget(
      explanation(page,
                  "Check \"Exprs\" to display all cell queries used to arrive at cell values.  This will be "
                  "displayed as a pseudo formula before the calculation of rates or percents are done.  This is "
                  "useful when you wish to  understand how table cells are calculated.  "),
      1, 1);
  grid->addWidget(Zeros_, 2, 0);
  grid->addWidget(explanation(page, "Check \"Zeros\" to show all table rows.  If this is left unchecked, "
                                    "rows having all cells with a value of zero will be suppressed."),
                  2, 1);
  grid->addWidget(Labels_, 3, 0);
  grid->addWidget(
      explanation(page, "Check \"Labels\" to have field and code labels displayed in all tables if available. "), 3,
      1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(4, 1);

  connect(beginButton, &QPushButton::clicked, this, [this] { begin(); });
  return page;
}

// The statement list under the pages, the dialog's buttons, and the dialog's layout.
void TabGen::buildStatementList() {
  TabList_ = named(new QListWidget(this), "TabList");
  auto* deleteButton = makeButton(this, "DeleteButton", "&Delete");
  auto* advancedButton = makeButton(this, "Advanced", "A&dvanced");
  auto* helpButton = makeButton(this, "Help", "&Help");
  auto* cancelButton = makeButton(this, "Cancel", "&Cancel");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Prompt_);
  // The pages get three parts of the extra height and the statement list one.
  layout->addWidget(SSTab1_, 3);
  layout->addWidget(new QLabel("Table statements:", this));
  layout->addWidget(TabList_, 1);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {deleteButton, advancedButton, helpButton, cancelButton}) buttons->addWidget(b);
  layout->addLayout(buttons);
  resize(forms::pixels(9600), forms::pixels(9000));

  connect(deleteButton, &QPushButton::clicked, this, [this] { deleteStatement(); });
  connect(advancedButton, &QPushButton::clicked, this, [this] { advanced(); });
  // Context 1040 is the same help context that F1 opens in keyPressEvent.
  connect(helpButton, &QPushButton::clicked, this, [] { forms::ShowHelp(nolk2::HelpFile, 1040); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
}

// The pages, lists and options; connected once every page is in place, so that adding the pages
// shows no guidance.
void TabGen::connectControls() {
  connect(SSTab1_, &QTabWidget::currentChanged, this, [this] { showGuidance(); });
  connect(FieldList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // An item click normally makes it current, so the Add hint is shown; otherwise the prompt asks
    // for a selection.
    Prompt_->setText(FieldList_->currentItem() ? "Add a field to the table list by clicking the Add button."
                                               : "Select a field.");
    showEntry(item);
  });
  // Keyboard moves change the current item without a click, so the label is updated here as well.
  connect(FieldList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { showEntry(item); });
  connect(FieldList_, &QListWidget::itemDoubleClicked, this, [this] { addField(); });
  connect(InterimList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { showEntry(item); });
  connect(InterimList_, &QListWidget::itemDoubleClicked, this, [this] { removeField(); });
  connect(TabList_, &QListWidget::itemDoubleClicked, this, [this] { deleteStatement(); });
  // A new main topic reapplies the nesting rules, which unticks the Then boxes.
  for (QRadioButton* option : {nest_.CountsOption, nest_.PercentOption, nest_.RateOption})
    connect(option, &QRadioButton::clicked, this, [this] {
      nest_.applyRules(Tab && Tab->RatesArePossible());
      changed_ = true;
    });
  for (QCheckBox* box : {nest_.NestCounts, nest_.NestPercent, nest_.NestRates})
    connect(box, &QCheckBox::clicked, this, [this] { changed_ = true; });
  for (QCheckBox* box : nest_.statisticBoxes()) connect(box, &QCheckBox::clicked, this, [this] { changed_ = true; });
  connect(nest_.StatField, &QComboBox::activated, this, [this] { changed_ = true; });
  // Turning Exprs on forces Zeros on; turning Exprs off leaves Zeros as it is.
  connect(Exprs_, &QCheckBox::toggled, this, [this](bool on) {
    if (on) Zeros_->setChecked(true);
  });
}

void TabGen::load() {
  forms::centreOnScreen(this);
  // Cleared first, so a dialog that ends without Begin or Advanced returns no text.
  DialogResultText.clear();
  {
    forms::BusyCursor busy;
    FieldList_->clear();
    for (size_t i = 0; i < FieldsAndRecodes.size(); ++i) {
      auto* item = new QListWidgetItem(forms::fromCp1252(EntryName(FieldsAndRecodes[i])));
      // Stores the entry's 1-based index in FieldsAndRecodes; the third entry gets 3. showEntry
      // treats 0 as no entry.
      item->setData(Qt::UserRole, int(i + 1));
      FieldList_->addItem(item);
    }
    // Tips are set only when the global Tips flag is on. Keys are object names given through
    // named.
    if (Tips) {
      static const Tip tips[] = {
          {"Abbreviate", "Check to generate tables with single character keywords."},
          {"Accept", "Return to worksheet and process table statements."},
          {"AddButton", "Click to add selected field to table field list."},
          {"Advanced", "Click to close and invoke the Advanced Table Assist dialog."},
          {"Cancel", "Return to worksheet and discard table statements."},
          {"CountsOption", "Click to have frequencies as main table topic."},
          {"PercentOption", "Click to have percentages as main table topic."},
          {"RateOption", "Click to have rates as main table topic."},
          {"DeleteButton", "Select a table statement and click this to delete it."},
          {"TabList", "Tables statements are placed here."},
          {"InterimList", "Fields added here will be used to generate table statements."},
          {"FieldList", "Select one or more fields to include in a table statement."},
          {"GenerateTemplate", "Generate table statement from selected fields."},
          {"Help", "Get help on using this dialog."},
          {"Labels", "Check to show value labels in tables."},
          {"Zeros", "Check to display rows having all zero cells."},
          {"Exprs", "Check to display cell formulas making up the table."},
          {"NestCounts", "Append counts to table components."},
          {"NestPercent", "Append percentages to table components."},
          {"NestRates", "Append rates to table components."},
          {"SearchCodeLabels", "Click to search codes labels."},
          {"SearchFieldLabels", "Click to search field labels."},
          {"RemoveButton", "Click to remove a selected field from \"Table fields\""},
      };
      setTips(this, tips);
      nest_.setStatisticTips();
    }
  }
  // Weights and rates depend on the bound tab. With no tab, the weight box is empty and disabled
  // and rates are off.
  const bool weights = Tab && Tab->HasWeights();
  WeightName_->setEnabled(weights);
  WeightName_->setText(weights ? forms::fromCp1252(Tab->Weight()) : QString());
  const bool rates = Tab && Tab->RatesArePossible();
  nest_.RateOption->setEnabled(rates);
  nest_.RatePer->setEnabled(rates);
  // Applied after the rate options are set, so the Then boxes match the Counts default.
  nest_.applyRules(rates);
  nest_.fillStatisticFields(Tab);
  Prompt_->setText("Select a field.");
  // Reset last, so setting up the controls is not taken as an edit that Begin would ask about.
  changed_ = false;
}

// Pages count from 1, so setPage(kGeneratePage) selects index 2. Changing the tab fires
// currentChanged, which shows the guidance. Reselecting the current tab fires nothing, so the
// guidance is shown directly.
void TabGen::setPage(int page) {
  if (SSTab1_->currentIndex() == page - 1)
    showGuidance();
  else
    SSTab1_->setCurrentIndex(page - 1);
}

void TabGen::showGuidance() {
  GuidanceState state;
  // A current item counts only while it is also selected.
  state.fieldSelected = FieldList_->currentItem() && FieldList_->currentItem()->isSelected();
  state.haveTableFields = InterimList_->count() > 0;
  state.haveStatements = TabList_->count() > 0;
  Prompt_->setText(forms::fromCp1252(PageGuidance(SSTab1_->currentIndex() + 1, state)));
}

void TabGen::showEntry(QListWidgetItem* item) {
  // Reads the 1-based index stored in load; an item without one gives 0. Out-of-range values clear
  // the label, and index 3 shows FieldsAndRecodes[2].
  int i = item ? item->data(Qt::UserRole).toInt() : 0;
  FieldLabel_->setText(i >= 1 && size_t(i) <= FieldsAndRecodes.size() ? forms::fromCp1252(FieldsAndRecodes[size_t(i - 1)])
                                                                        : QString());
}

void TabGen::addField() {
  QListWidgetItem* current = FieldList_->currentItem();
  if (!current) {
    say("You have to select a field to add it to the table field list.");
    return;
  }
  // The same field can be added more than once. The copy keeps the source's UserRole index, so
  // showEntry also works on the table field list.
  auto* item = new QListWidgetItem(current->text());
  item->setData(Qt::UserRole, current->data(Qt::UserRole));
  InterimList_->addItem(item);
  Prompt_->setText("Select more fields if desired, or, go on to tab (2) to set nesting options");
  changed_ = true;
}

void TabGen::removeField() {
  int row = InterimList_->currentRow();
  if (row < 0 || !InterimList_->currentItem()) {
    say("You have to select a field from the table field list to remove it.");
    return;
  }
  delete InterimList_->takeItem(row);
  // Moves the selection to the row above the removed one. Removing row 0 leaves the selection to
  // the list widget.
  if (row > 0) InterimList_->setCurrentRow(row - 1);
  changed_ = true;
}

void TabGen::searchLabels(bool codes) {
  // Searching needs the bound tab's dat usage; without a tab nothing happens.
  if (!Tab) return;
  nolk::Usage usage;
  std::string search, answer;
  if (codes)
    answer = usage.CodeLabelsSearchInFile(Tab->DatUsage(), 1, true, search, "Searching code labels", 5220, nolk2::HelpFile);
  else
    answer = usage.FieldLabelsSearch(Tab->DatUsage(), 1, search, false, true, "Searching field labels", 5210, nolk2::HelpFile);
  // An empty answer ends the search with the selection unchanged.
  if (answer.empty()) return;
  // The first entry whose text matches the answer, ignoring case, becomes current. With no match
  // the selection stays as it was.
  for (int row = 0; row < FieldList_->count(); ++row)
    if (fundo2::sameIgnoringCase(forms::toCp1252(FieldList_->item(row)->text()), answer)) {
      FieldList_->setCurrentRow(row);
      break;
    }
  // Through page 2 and back, so that page 1's guidance is shown again.
  SSTab1_->setCurrentIndex(kNestingPage - 1);
  SSTab1_->setCurrentIndex(kFieldsPage - 1);
}

void TabGen::chooseWeight() {
  // Does nothing without a bound tab, or while load has left the weight box disabled.
  if (!Tab || !WeightName_->isEnabled()) return;
  nolk::Usage usage;
  nolk::Collection weights = std::make_shared<automation::Collection>();
  // Collects the fields GetFieldsAndLabels returns for "w" and offers only those for selection.
  usage.GetFieldsAndLabels(Tab->DatUsage(), "w", weights);
  std::string answer = usage.SelectFields(Tab->DatUsage(), 1, 0, weights, true,
                                          "Selecting weights in " + Tab->DatName(), 1700, nolk2::HelpFile, false, true);
  // An empty answer keeps the current weight. Otherwise both the tab and the box take the chosen
  // name.
  if (answer.empty()) return;
  Tab->setWeight(answer);
  WeightName_->setText(forms::fromCp1252(answer));
}

void TabGen::generate() {
  // Checks run in this order: table fields present, a weight for rates when the dat has weights, a
  // field for any statistic, and that field not being a table field. Each failure returns to the
  // page where it can be put right.
  if (InterimList_->count() == 0) {
    say("No fields are selected.");
    setPage(kFieldsPage);
    return;
  }
  StatementChoice choice = nest_.choice();
  if (choice.main == MainTopic::Rates && Tab && Tab->HasWeights() && WeightName_->text().isEmpty()) {
    say("You must select a weight to do a table of rates.", "Rates have been specified");
    setPage(kNestingPage);
    return;
  }
  if (choice.anyStatistic() && fundo2::trim(choice.statField).empty()) {
    say("Choose the numeric field the statistics are of.", "Statistics have been specified");
    setPage(kNestingPage);
    return;
  }
  std::vector<std::string> fields;
  for (int row = 0; row < InterimList_->count(); ++row) fields.push_back(forms::toCp1252(InterimList_->item(row)->text()));
  // StatisticFieldInTable returns a message on a clash and an empty string otherwise.
  if (const std::string clash = StatisticFieldInTable(choice, fields); !clash.empty()) {
    say(clash, "Statistics have been specified");
    setPage(kNestingPage);
    return;
  }
  // The table fields stay in place, so further statements can be built from them.
  TabList_->addItem(forms::fromCp1252(ComposeStatement(ChooseStatementWords(choice), fields)));
  Prompt_->setText("Go on to (4) to begin tabulation or back to (1) or (2) to specify more tables.");
  FieldList_->setToolTip("Select one or more fields to include in a table statement.");
  // Cleared because the current choices are now in a statement, so Begin and Advanced will not ask
  // again.
  changed_ = false;
}

bool TabGen::askGoBackToGenerate() {
  // Returns true only when there are ungenerated changes and the user chooses to go back; callers
  // then stop. Answering no lets them continue without those changes.
  if (!changed_) return false;
  if (!nolk::AskYesNo(true, "You have made changes without generating the table. Go back to Generate?",
                      "Accept has been clicked."))
    return false;
  setPage(kGeneratePage);
  return true;
}

void TabGen::begin() {
  // With no statements, the user either leaves through cancel or is sent to the Generate page.
  if (TabList_->count() == 0) {
    if (nolk::AskYesNo(true, "No statements have been generated. Exit table assistance?", "Begin has been clicked."))
      cancel();
    else
      setPage(kGeneratePage);
    return;
  }
  if (askGoBackToGenerate()) return;
  std::vector<std::string> statements;
  for (int row = 0; row < TabList_->count(); ++row) statements.push_back(forms::toCp1252(TabList_->item(row)->text()));
  const std::string joined = JoinStatements(statements);
  // Joined text whose length reaches kCellTextLimit is refused, and the dialog stays open.
  if (joined.size() >= kCellTextLimit) {
    say("Use abbreviate table statementss.", "Worksheet cells cannot exceed 255 characters.");
    return;
  }
  try {
    FinishOptions options{Labels_->isChecked(), Zeros_->isChecked(), Exprs_->isChecked()};
    const std::string text = FinishExpression(joined, options).text;
    // The finished expression must parse in the bound tab before it is accepted. A parse failure
    // shows the tab's error and keeps the dialog open for changes.
    if (!Tab || !Tab->Parse(text)) {
      say(Tab ? Tab->ParseError() : "No dat is bound.");
      return;
    }
    DialogResultText = text;
    done(QDialog::Accepted);
  } catch (const automation::ComError& e) {
    say(e.description());
    done(QDialog::Rejected);
  } catch (const std::exception& e) {
    say(e.what());
    done(QDialog::Rejected);
  }
}

void TabGen::advanced() {
  if (askGoBackToGenerate()) return;
  std::vector<std::string> statements;
  for (int row = 0; row < TabList_->count(); ++row) statements.push_back(forms::toCp1252(TabList_->item(row)->text()));
  // The joined statements are returned with a leading '+'. Unlike begin, this runs even with no
  // statements and does no length check or parse.
  DialogResultText = "+" + JoinStatements(statements);
  done(QDialog::Accepted);
}

void TabGen::cancel() {
  // Cleared so a cancelled dialog returns no text, including when begin calls this after Accept
  // was considered.
  DialogResultText.clear();
  done(QDialog::Rejected);
}

void TabGen::deleteStatement() {
  int row = TabList_->currentRow();
  if (row < 0 || !TabList_->currentItem()) {
    say("You have to select a table statement to delete it.");
    return;
  }
  delete TabList_->takeItem(row);
  // Moves the selection to the statement above the deleted one, as removeField does.
  if (row > 0) TabList_->setCurrentRow(row - 1);
}

void TabGen::keyPressEvent(QKeyEvent* event) {
  // Keys other than F1 and Esc go to QDialog's own handling.
  if (!TakesDialogKey(event, 1040, [this] { cancel(); })) QDialog::keyPressEvent(event);
}

bool TabGen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == WeightName_) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Tab and Backtab pass so focus can still leave the box.
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return false;
      forms::Beep();
      return true;  // the weight is chosen, never typed
    }
    if (event->type() == QEvent::MouseButtonPress) {
      // The click is consumed, so the box never takes focus for typing.
      chooseWeight();
      return true;
    }
  }
  if (watched == nest_.RatePer && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Any key press other than Tab or Backtab marks a change, even one that refusesRateKey then
    // swallows.
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) changed_ = true;
    return nest_.refusesRateKey(key);
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace nolk2
