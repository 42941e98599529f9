// The advanced table assistant: an expression box fed by the field list and four word lists
// (double click or drag), a template mode that writes whole statements with the generation
// dialog's composer, and table generation files.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "DialogParts.h"
#include "Globals.h"
#include "Shared.h"
#include "TableDialogs.h"
#include "TableStatements.h"
#include "Usage.h"
#include "automation.h"
#include "fundo2.h"

namespace nolk2 {

namespace {

using namespace parts;

// What a drag carries: a word for the expression box, or a field row of the field list.
constexpr const char* kWordMime = "application/x-nolk-word";
// Holds the dragged field's row index as decimal text, read back with toInt when the drag is
// dropped on the field list. A drag from a word list carries only kWordMime.
constexpr const char* kRowMime = "application/x-nolk-field-row";

// The height is capped at four text lines plus 8 pixels, so longer lists scroll. The Statistics
// list later replaces this cap with a fixed height.
QListWidget* wordList(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
  auto* list = named(new QListWidget(parent), name);
  for (const char* item : items) list->addItem(item);
  list->setMaximumHeight(list->fontMetrics().height() * 4 + 8);
  return list;
}

// The box's text with each line break as CR LF, as the box hands its text out.
std::string withCrLf(const QString& plain) {
  // The CR is added byte by byte after the Cp1252 conversion, so "a\nb" becomes "a\r\nb". A CR
  // already in the text is kept as it is.
  std::string text = forms::toCp1252(plain);
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A text for the box: CR LF and a lone CR become the box's one line break.
QString forBox(const std::string& text) {
  // For example, "a\r\nb\rc" becomes "a\nb\nc". The LF of a CR LF pair is skipped by advancing k,
  // and a lone LF is copied unchanged.
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\r') {
      out += '\n';
      if (k + 1 < text.size() && text[k + 1] == '\n') ++k;
    } else {
      out += text[k];
    }
  }
  return forms::fromCp1252(out);
}

// A position of the CR LF text as a position in the box (a line break is one position there).
int boxPosition(const std::string& crlfText, int32_t offset) {
  // Counts every character before offset except an LF that follows a CR. In "ab\r\ncd", offset 5
  // (the d) gives 4, which is the d's position in the box text "ab\ncd". An offset past the end
  // stops at the text's end.
  int position = 0;
  for (int32_t k = 0; k < offset && size_t(k) < crlfText.size(); ++k)
    if (!(crlfText[size_t(k)] == '\n' && k > 0 && crlfText[size_t(k - 1)] == '\r')) ++position;
  return position;
}

}  // namespace

// The build methods create the controls the later steps need. The layout places them,
// watchDragsAndKeys needs every scroll area and nest_.RatePer, and connectControls needs every
// button, so this order must hold.
TabAssist::TabAssist() {
  setObjectName("TabAssist");
  setWindowTitle("Table assistance...advanced mode.");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);

  Prompt_ = named(new QLabel(this), "Prompt");
  Prompt_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Prompt_->setWordWrap(true);
  Prompt_->setMinimumHeight(Prompt_->fontMetrics().height() * 2 + 6);
  QGroupBox* fieldsFrame = buildFieldsFrame();
  QGroupBox* templateFrame = buildTemplateFrame();
  QLayout* fileRow = buildFileButtons();
  QLayout* expressionRow = buildExpressionRow();
  QLayout* words = buildWordLists();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Prompt_);
  auto* upper = new QHBoxLayout;
  upper->addWidget(fieldsFrame, 3);
  upper->addWidget(templateFrame, 2);
  layout->addLayout(upper, 3);
  layout->addLayout(fileRow);
  layout->addLayout(expressionRow, 2);
  layout->addLayout(words);
  resize(forms::pixels(11400), forms::pixels(8700));
  watchDragsAndKeys();
  connectControls();
}

QGroupBox* TabAssist::buildFieldsFrame() {
  auto* frame = named(new QGroupBox("Fields and recodes", this), "FieldsFrame");
  FieldNameBox_ = named(new QLineEdit(frame), "FieldNameBox");
  auto* searchFields = makeButton(frame, "SearchFieldLabels", "&Search field labels");
  auto* searchCodes = makeButton(frame, "SearchCodeLabels", "&Search code labels");
  ShowSelected_ = makeButton(frame, "ShowSelected", "Show selected");
  ShowAll_ = makeButton(frame, "ShowAll", "Show &all");
  // ShowAll and ShowSelected take turns: showSelected hides one and shows the other, and showAll
  // swaps them back.
  ShowAll_->hide();
  SortCheck_ = named(new QCheckBox("Sort", frame), "SortCheck");
  ChoiceCount_ = named(new QLabel(frame), "ChoiceCount");
  ChoiceCount_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  FieldList_ = named(new QTreeWidget(frame), "FieldList");
  FieldList_->setHeaderLabels({"Name", "Label"});
  FieldList_->setRootIsDecorated(false);
  FieldList_->header()->setSectionsClickable(true);
  // Rows dropped here are swapped by dropField, which acts only in template mode.
  FieldList_->viewport()->setAcceptDrops(true);
  auto* grid = new QGridLayout(frame);
  grid->addWidget(FieldNameBox_, 0, 0, 1, 2);
  grid->addWidget(searchFields, 1, 0);
  grid->addWidget(searchCodes, 1, 1);
  auto* showRow = new QHBoxLayout;
  showRow->addWidget(ShowSelected_);
  showRow->addWidget(ShowAll_);
  showRow->addWidget(SortCheck_);
  showRow->addWidget(ChoiceCount_, 1);
  grid->addLayout(showRow, 2, 0, 1, 2);
  grid->addWidget(FieldList_, 3, 0, 1, 2);

  // false searches field labels; true searches code labels.
  connect(searchFields, &QPushButton::clicked, this, [this] { searchLabels(false); });
  connect(searchCodes, &QPushButton::clicked, this, [this] { searchLabels(true); });
  return frame;
}

QGroupBox* TabAssist::buildTemplateFrame() {
  auto* frame = named(new QGroupBox("Template mode", this), "TemplateFrame");
  StartTemplate_ = makeButton(frame, "StartTemplate", "Start");
  StopTemplate_ = makeButton(frame, "StopTemplate", "Stop");
  StopTemplate_->setEnabled(false);
  // nest_.build creates the template controls before they are disabled and placed below. They stay
  // off until setTemplateMode(true).
  nest_.build(frame);
  nest_.CountsOption->setEnabled(false);
  nest_.PercentOption->setEnabled(false);
  nest_.Abbreviate->setEnabled(false);
  GenerateTemplate_ = makeButton(frame, "GenerateTemplate", "Generate");
  GenerateTemplate_->setEnabled(false);
  auto* grid = new QGridLayout(frame);
  grid->addWidget(StartTemplate_, 0, 0);
  grid->addWidget(StopTemplate_, 0, 1);
  grid->addWidget(nest_.CountsOption, 1, 0);
  grid->addWidget(nest_.PercentOption, 2, 0);
  grid->addWidget(nest_.RateOption, 3, 0);
  grid->addWidget(nest_.Then, 1, 1, 3, 1);
  grid->addWidget(new QLabel("Rate per:", frame), 4, 0);
  grid->addWidget(nest_.RatePer, 4, 1);
  grid->addWidget(nest_.Statistics, 5, 0, 1, 2);
  grid->addWidget(nest_.Abbreviate, 6, 0);
  grid->addWidget(GenerateTemplate_, 6, 1);
  // The empty last row takes the spare height, keeping the controls at the top.
  grid->setRowStretch(7, 1);
  return frame;
}

// Save and Load of table generation files, above the expression box.
QLayout* TabAssist::buildFileButtons() {
  SaveButton_ = makeButton(this, "SaveButton", "&Save");
  LoadButton_ = makeButton(this, "LoadButton", "&Load");
  auto* row = new QHBoxLayout;
  row->addWidget(SaveButton_);
  row->addWidget(LoadButton_);
  row->addStretch();
  return row;
}

// The expression box with the table options and the dialog's buttons beside it.
QLayout* TabAssist::buildExpressionRow() {
  ExpBox_ = named(new QPlainTextEdit(this), "ExpBox");
  // Drops are handled on the viewport in eventFilter, which inserts the dragged word at the caret.
  ExpBox_->setAcceptDrops(true);
  Labels_ = named(new QCheckBox("&Labels", this), "Labels");
  Zeros_ = named(new QCheckBox("&Zeros", this), "Zeros");
  Exprs_ = named(new QCheckBox("&Exprs", this), "Exprs");
  Accept_ = makeButton(this, "Accept", "&Accept");
  auto* helpButton = makeButton(this, "Help", "&Help");
  auto* cancelButton = makeButton(this, "Cancel", "&Cancel");
  auto* row = new QHBoxLayout;
  row->addWidget(ExpBox_, 1);
  auto* options = new QVBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{Labels_, Zeros_, Exprs_, Accept_, helpButton, cancelButton})
    options->addWidget(w);
  row->addLayout(options);

  // Opens help topic 1041 of the shared help file, the same number keyPressEvent passes to
  // TakesDialogKey.
  connect(helpButton, &QPushButton::clicked, this, [] { forms::ShowHelp(nolk2::HelpFile, 1041); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
  return row;
}

// The four word lists under the box; a double click inserts an item's word at the caret.
QLayout* TabAssist::buildWordLists() {
  Keywords_ = wordList(this, "Keywords", {"total", "percent"});
  // The connectors start with a blank so they stand apart from the field before them. Modifiers
  // gets "@" later in load when the table allows rates.
  Connectors_ = wordList(this, "Connectors", {" then", " ,", " by"});
  Modifiers_ = wordList(this, "Modifiers", {"%"});
  Masks_ = wordList(this, "Masks", {"#0.0", "#,##0", "#,##0.0"});
  Statistics_ = wordList(this, "Statistics", {"mean", "sum", "min", "max", "n"});
  // Its five words without a scroll bar.
  Statistics_->setFixedHeight(Statistics_->sizeHintForRow(0) * Statistics_->count() + 2 * Statistics_->frameWidth() + 2);
  DragLabel_ = named(new QLabel(this), "DragLabel");
  DragLabel_->hide();
  auto* grid = new QGridLayout;
  const std::pair<const char*, QListWidget*> lists[] = {{"Keywords:", Keywords_},
                                                        {"Connector:", Connectors_},
                                                        {"Modifiers:", Modifiers_},
                                                        {"Masks:", Masks_},
                                                        {"Statistics:", Statistics_}};
  // The bound 5 matches the five entries of lists. The lambda captures its own list, so a double
  // click on Statistics builds "stat(field) " and on any other list the plain word.
  for (int k = 0; k < 5; ++k) {
    grid->addWidget(new QLabel(lists[k].first, this), 0, k);
    grid->addWidget(lists[k].second, 1, k);
    connect(lists[k].second, &QListWidget::itemDoubleClicked, this,
            [this, list = lists[k].second](QListWidgetItem* item) {
              insertWord(list == Statistics_ ? statisticOf(item) : wordOf(list, item));
            });
  }
  return grid;
}

// Watched once every control exists: drags, drops and the rate base's keys.
void TabAssist::watchDragsAndKeys() {
  // Mouse and drag events reach a scroll area's viewport, not the area itself, so the viewports
  // are filtered. RatePer is filtered for its keys.
  for (QAbstractScrollArea* area : std::initializer_list<QAbstractScrollArea*>{
           FieldList_, ExpBox_, Keywords_, Connectors_, Modifiers_, Masks_, Statistics_})
    area->viewport()->installEventFilter(this);
  nest_.RatePer->installEventFilter(this);
}

void TabAssist::connectControls() {
  // textEdited fires only on the user's typing. showFound and showAll, which clear the box in
  // code, therefore call filter themselves.
  connect(FieldNameBox_, &QLineEdit::textEdited, this, [this] { filter(); });
  connect(ShowSelected_, &QPushButton::clicked, this, [this] { showSelected(); });
  connect(ShowAll_, &QPushButton::clicked, this, [this] { showAll(); });
  // Unticking keeps the current order until the next fillList refills the list unsorted.
  connect(SortCheck_, &QCheckBox::toggled, this, [this](bool on) {
    if (on) FieldList_->sortItems(0, Qt::AscendingOrder);
  });
  // In template mode a header click selects every row. Outside it the list is single-selection and
  // nothing happens.
  connect(FieldList_->header(), &QHeaderView::sectionClicked, this, [this] {
    if (templateMode_) FieldList_->selectAll();
  });
  // This is the row a drag from the field list carries. It is reset wherever the list's items are
  // deleted (fillList, showSelected), so it never points at a deleted item.
  connect(FieldList_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { lastClicked_ = item; });
  connect(FieldList_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (templateMode_ || !item) return;
    // Outside template mode, a double click adds the name with a leading blank at the caret. In
    // template mode it inserts nothing.
    ExpBox_->textCursor().insertText(" " + item->text(0));
  });
  connect(StartTemplate_, &QPushButton::clicked, this, [this] { startTemplate(); });
  connect(StopTemplate_, &QPushButton::clicked, this, [this] { stopTemplate(); });
  for (QRadioButton* option : {nest_.CountsOption, nest_.PercentOption, nest_.RateOption})
    connect(option, &QRadioButton::clicked, this, [this] { nest_.applyRules(Tab && Tab->RatesArePossible()); });
  connect(GenerateTemplate_, &QPushButton::clicked, this, [this] { generate(); });
  connect(SaveButton_, &QPushButton::clicked, this, [this] { save(); });
  connect(LoadButton_, &QPushButton::clicked, this, [this] { loadFile(); });
  connect(Exprs_, &QCheckBox::toggled, this, [this](bool on) {
    // Exprs forces Zeros on; unticking Exprs leaves Zeros ticked.
    if (on) Zeros_->setChecked(true);
  });
  connect(Accept_, &QPushButton::clicked, this, [this] { accept(); });
}

void TabAssist::load() {
  forms::centreOnScreen(this);
  // Cleared first, so closing by any path other than a successful accept leaves the result "".
  DialogResultText.clear();
  FieldList_->setSelectionMode(QAbstractItemView::SingleSelection);
  {
    forms::BusyCursor busy;
    std::vector<int32_t> all(FieldsAndRecodes.size());
    // fillList takes 1-based positions into FieldsAndRecodes, so three entries give {1, 2, 3}.
    for (size_t i = 0; i < all.size(); ++i) all[i] = int32_t(i + 1);
    fillList(all);
    DragLabel_->hide();
    if (Tips) {
      static const Tip tips[] = {
          {"Abbreviate", "Check to generate tables with single character keywords."},
          {"Accept", "Return to worksheet and apply table expression."},
          {"LoadButton", "Load a previously saved table generation file."},
          {"SaveButton", "Save table generation statements to a .TGL file."},
          {"Cancel", "Return to worksheet and do not apply table expression."},
          {"ChoiceCount", "Displays how many fields/keywords you are choosing from."},
          {"Connectors", "Double click or drag a connector to the above window. Follows field."},
          {"CountsOption", "Click to have frequencies as main table topic."},
          {"PercentOption", "Click to have percentages as main table topic."},
          {"RateOption", "Click to have rates as main table topic."},
          {"ExpBox", "Construct a table expression here. For example: Total then AGE, Total then SEX"},
          {"FieldNameBox", "Type the first few letters of field name to limit selection."},
          {"GenerateTemplate", "Generate table statement from selected fields."},
          {"Help", "Get help on using this dialog."},
          {"Keywords", "Double click or drag to table expression window above."},
          {"Labels", "Check to show value labels in tables."},
          {"Zeros", "Check to display rows having all zero cells."},
          {"Exprs", "Check to display expressions making up the table."},
          {"Masks", "Optional. Specifies how numbers are shown. Double click or drag to table expression window "
                    "above. Follows modifiers."},
          {"Modifiers", "Optional. Double click or drag to table expression window above. Follows field."},
          {"NestCounts", "Append counts to table components."},
          {"NestPercent", "Append percentages to table components."},
          {"NestRates", "Append rates to table components."},
          {"SearchFieldLabels", "Click to search field labels to limit selection."},
          {"SearchCodeLabels", "Click to search codes labels."},
          {"ShowAll", "Click here to redisplay all fields/keywords."},
          {"ShowSelected", "Reduce list of fields to a selected subset."},
          {"SortCheck", "Check to sort field list by name."},
          {"StartTemplate", "Start template generation."},
          {"StopTemplate", "Stop template generation."},
          {"Statistics", "Double click or drag a statistic of the field chosen under \"Statistics of a numeric "
                         "field\" to the table expression window above."},
      };
      setTips(this, tips);
      nest_.setStatisticTips();
    }
    Modifiers_->clear();
    Modifiers_->addItem("%");
    // "@" is offered only when a bound Tab allows rates, matching the rate controls of template
    // mode.
    if (Tab && Tab->RatesArePossible()) Modifiers_->addItem("@");
    ExpBox_->setPlainText(forBox(Expressions));
  }
  // Runs outside the busy-cursor scope. The dialog then opens in template mode.
  nest_.fillStatisticFields(Tab);
  startTemplate();
}

// The two modes exclude each other. Template mode disables the expression box, its word lists,
// Accept, Save and Load, and enables Stop, Generate and the template options. Leaving it does the
// reverse and also disables the three nest check boxes.
void TabAssist::setTemplateMode(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{Accept_, LoadButton_, SaveButton_, ExpBox_, Connectors_,
                                                     Keywords_, Masks_, Modifiers_, Statistics_})
    w->setEnabled(!on);
  // The field of the statistics serves both modes: Generate, and the statistics word list.
  for (QCheckBox* box : nest_.statisticBoxes()) box->setEnabled(on);
  for (QWidget* w : std::initializer_list<QWidget*>{nest_.CountsOption, nest_.PercentOption, nest_.Abbreviate,
                                                     StopTemplate_, GenerateTemplate_})
    w->setEnabled(on);
  const bool rates = Tab && Tab->RatesArePossible();
  // The rate choice and its base need both template mode and a Tab that allows rates.
  nest_.RateOption->setEnabled(on && rates);
  nest_.RatePer->setEnabled(on && rates);
  StartTemplate_->setEnabled(!on);
  if (on) {
    nest_.applyRules(rates);
  } else {
    for (QCheckBox* box : {nest_.NestCounts, nest_.NestPercent, nest_.NestRates}) box->setEnabled(false);
  }
  // A single-selection list holds no leftover choice of several rows.
  if (!on) FieldList_->clearSelection();
  // Template mode selects several rows to build a statement from. Otherwise one row is chosen for
  // a drag or a double click.
  FieldList_->setSelectionMode(on ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
  templateMode_ = on;
  FieldList_->setToolTip(on ? "Select one or more to include in the template. Drag to rearrange."
                            : "Double click or drag a field name or recode to the table expression window below.");
  // Lets the enable and disable changes be processed before control returns.
  QApplication::processEvents();
}

void TabAssist::startTemplate() {
  setTemplateMode(true);
  Prompt_->setText(
      "Select one or more fields...then select counts, percentages, rates, etc...then click Generate to create a "
      "table expression.");
}

void TabAssist::stopTemplate() {
  setTemplateMode(false);
  Prompt_->setText("Click Start to use the Template facility to create one or more table expressions.");
}

void TabAssist::generate() {
  const StatementChoice choice = nest_.choice();
  StatementWords words = ChooseStatementWords(choice);
  std::vector<std::string> fields;
  // Fields are taken top to bottom, so the order the user made by dragging rows is the order in
  // the statement.
  for (int row = 0; row < FieldList_->topLevelItemCount(); ++row)
    if (FieldList_->topLevelItem(row)->isSelected()) fields.push_back(forms::toCp1252(FieldList_->topLevelItem(row)->text(0)));
  if (fields.empty()) {
    // Yes keeps template mode for another choice. No leaves it and resets the prompt.
    if (!nolk::AskYesNo(true, "Select some fields?  (No will cancel template mode.)", "No fields have been selected.")) {
      setTemplateMode(false);
      Prompt_->setText("Click Start to begin table creation statements.");
    }
    return;
  }
  // A non-empty text from StatisticFieldInTable is shown and stops generation; template mode stays
  // on.
  if (const std::string clash = StatisticFieldInTable(choice, fields); !clash.empty()) {
    say(clash, "Statistics have been specified");
    return;
  }
  const std::string statement = ComposeStatement(words, fields);
  setTemplateMode(false);
  const std::string text = boxText();
  // The statement is appended after a semicolon and line break: box "A then B" and statement S
  // give "A then B;\nS". forBox turns the CR LF pairs of the old text back into the box's line
  // breaks.
  ExpBox_->setPlainText(forBox(text.empty() ? statement : text + ";\n" + statement));
  Prompt_->setText(
      "Select labels if desired...then click Accept to begin tabulation OR click Start to generate another table "
      "expression.");
}

std::string TabAssist::boxText() const { return withCrLf(ExpBox_->toPlainText()); }

void TabAssist::accept() {
  // Accept is disabled in template mode; this check also blocks any other call made there.
  if (templateMode_) return;
  const std::string text = boxText();
  if (text.empty()) {
    if (nolk::AskYesNo(true, "No table expression has been specified. Exit table assistance?",
                       "Accept has been clicked."))
      cancel();
    return;
  }
  // The length is checked on the CR LF text, so each line break counts as two characters toward
  // kCellTextLimit.
  if (text.size() >= kCellTextLimit) {
    say("Use abbreviate table expressions.", "Worksheet cells cannot exceed 255 characters.");
    return;
  }
  try {
    // FinishExpression applies the three check boxes to the text. Only the finished text is parsed
    // and stored.
    Finished finished = FinishExpression(text, {Labels_->isChecked(), Zeros_->isChecked(), Exprs_->isChecked()});
    // Without a bound Tab nothing is parsed, and the "No dat is bound." message follows.
    if (Tab && Tab->Parse(finished.text)) {
      DialogResultText = finished.text;
      done(QDialog::Accepted);
      return;
    }
    say(Tab ? Tab->ParseError() : "No dat is bound.");
    // The parser measured the finished text; the caret goes to the same place in the user's text.
    QTextCursor cursor = ExpBox_->textCursor();
    // sourceOffset maps the parser's offset in the finished text back to the CR LF user text, and
    // boxPosition turns that into the box's LF position. Without a Tab, offset 0 is mapped.
    cursor.setPosition(boxPosition(text, finished.sourceOffset(Tab ? Tab->ParseErrorOffset() : 0)));
    ExpBox_->setTextCursor(cursor);
    ExpBox_->setFocus();
  } catch (const std::exception&) {
    done(QDialog::Rejected);  // closes without a message; the result stays ""
  }
}

void TabAssist::cancel() {
  DialogResultText.clear();
  done(QDialog::Rejected);
}

// Saves the CR LF form of the box text.
void TabAssist::save() { SaveTableGenerationFile(boxText()); }

void TabAssist::loadFile() {
  // The box is replaced only when a text comes back. An empty optional leaves it unchanged.
  if (std::optional<std::string> text = LoadTableGenerationFile(boxText())) ExpBox_->setPlainText(forBox(*text));
}

// Uses StatField's data value, not its shown text: "mean" with field AGE gives "mean(AGE) ". With
// no field chosen it warns and returns "", so nothing is inserted or dragged.
std::string TabAssist::statisticOf(const QListWidgetItem* item) const {
  if (!item) return {};
  const std::string field = forms::toCp1252(nest_.StatField->currentData().toString());
  if (field.empty()) {
    say("Choose the numeric field under \"Statistics of a numeric field\" first.");
    return {};
  }
  return fundo2::trimRight(forms::toCp1252(item->text())) + "(" + field + ") ";
}

// A mask is quoted after the word mask, so "#0.0" gives mask "#0.0" plus a trailing blank. Other
// words just get a trailing blank, and trimRight keeps a connector's leading blank, so " then"
// gives " then ".
std::string TabAssist::wordOf(const QListWidget* list, const QListWidgetItem* item) {
  if (!list || !item) return {};
  const std::string word = fundo2::trimRight(forms::toCp1252(item->text()));
  if (list->objectName() == "Masks") return "mask \"" + word + "\" ";
  return word + " ";
}

// The text is taken with the box's own LF breaks, not withCrLf, so the selection offsets and the
// returned caret are box positions. setPlainText replaces the whole text and clears the box's undo
// history.
void TabAssist::insertWord(const std::string& word) {
  if (word.empty()) return;
  QTextCursor cursor = ExpBox_->textCursor();
  const std::string text = forms::toCp1252(ExpBox_->toPlainText());
  Inserted result = InsertAtCaret(text, cursor.selectionStart(), cursor.selectionEnd(), word);
  ExpBox_->setPlainText(forms::fromCp1252(result.text));
  cursor = ExpBox_->textCursor();
  cursor.setPosition(result.caret);
  ExpBox_->setTextCursor(cursor);
}

// Swaps the two rows' name and label texts rather than moving items. Dropping row 0 on row 2
// exchanges them and leaves row 1 alone. The items themselves stay, so lastClicked_ still points
// at a live item.
void TabAssist::dropField(int from, int to) {
  if (!templateMode_) return;
  QTreeWidgetItem* a = FieldList_->topLevelItem(from);
  QTreeWidgetItem* b = FieldList_->topLevelItem(to);
  if (!a || !b) return;
  for (int column = 0; column < 2; ++column) {
    QString t = a->text(column);
    a->setText(column, b->text(column));
    b->setText(column, t);
  }
  FieldList_->clearSelection();
}

void TabAssist::fillList(const std::vector<int32_t>& entries) {
  FieldList_->clear();
  for (int32_t i : entries) {
    // Each entry must lie in 1..FieldsAndRecodes.size(), hence the i - 1.
    const std::string& entry = FieldsAndRecodes[size_t(i - 1)];
    FieldList_->addTopLevelItem(new QTreeWidgetItem(QStringList{forms::fromCp1252(EntryName(entry)), forms::fromCp1252(EntryLabel(entry))}));
  }
  if (SortCheck_->isChecked()) FieldList_->sortItems(0, Qt::AscendingOrder);
  lastClicked_ = nullptr;
  updateCount();
}

void TabAssist::updateCount() {
  // Shows the rows listed against all fields and recodes, for example "12 of 340".
  ChoiceCount_->setText(QString("%1 of %2").arg(FieldList_->topLevelItemCount()).arg(FieldsAndRecodes.size()));
}

void TabAssist::filter() {
  forms::BusyCursor busy;
  // Rebuilds the list from the entries matching the box's text; this runs on every keystroke.
  fillList(FilteredEntries(forms::toCp1252(FieldNameBox_->text()), FieldsAndRecodes));
}

void TabAssist::searchLabels(bool codes) {
  // Without a bound Tab there is nothing to search.
  if (!Tab) return;
  std::optional<std::string> answer =
      forms::InputBox("Enter search string.", codes ? "Searching code labels." : "Searching field labels.",
                      CurrentSearchString);
  // An absent answer stores "" as the shared search string, and the search still runs with it.
  CurrentSearchString = answer.value_or("");
  nolk::Usage usage;
  showFound(codes ? usage.SearchCodeLabels(Tab->DatUsage(), CurrentSearchString, false)
                  : usage.SearchFieldLabels(Tab->DatUsage(), CurrentSearchString));
}

void TabAssist::showFound(const std::string& answer) {
  forms::BusyCursor busy;
  // An empty answer means no match: the name box is cleared and the list is refilled through
  // filter.
  if (answer.empty()) {
    say("Nothing found.");
    FieldNameBox_->clear();
    filter();
    return;
  }
  fillList(FoundEntries(answer, FieldsAndRecodes));
}

void TabAssist::showSelected() {
  QList<QTreeWidgetItem*> selected = FieldList_->selectedItems();
  if (selected.isEmpty()) {
    say("No fields are selected.");
    return;
  }
  // Rows are copied as texts before clear() deletes the items. The rebuilt list keeps their order
  // and selection, and lastClicked_ is reset because its item is gone.
  std::vector<QStringList> rows;
  for (int row = 0; row < FieldList_->topLevelItemCount(); ++row)
    if (FieldList_->topLevelItem(row)->isSelected())
      rows.push_back({FieldList_->topLevelItem(row)->text(0), FieldList_->topLevelItem(row)->text(1)});
  FieldList_->clear();
  lastClicked_ = nullptr;
  for (const QStringList& row : rows) {
    auto* item = new QTreeWidgetItem(row);
    FieldList_->addTopLevelItem(item);
    item->setSelected(true);
  }
  updateCount();
  ShowSelected_->hide();
  ShowAll_->show();
}

void TabAssist::showAll() {
  std::vector<QString> noted;
  // Selected rows are remembered by name and label joined with a blank, then reselected after the
  // refill. Every row with the same pair is reselected.
  for (QTreeWidgetItem* item : FieldList_->selectedItems()) noted.push_back(item->text(0) + " " + item->text(1));
  FieldNameBox_->clear();
  filter();
  for (int row = 0; row < FieldList_->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = FieldList_->topLevelItem(row);
    if (std::find(noted.begin(), noted.end(), item->text(0) + " " + item->text(1)) != noted.end())
      item->setSelected(true);
  }
  ShowAll_->hide();
  ShowSelected_->show();
}

void TabAssist::startDrag(QWidget* source, const std::string& text) {
  DragLabel_->setText(forms::fromCp1252(text));
  auto* mime = new QMimeData;
  // Every drag carries its text as kWordMime. A field dragged to the expression box is therefore
  // inserted as its bare name, without the blank a double click adds.
  mime->setData(kWordMime, QByteArray::fromStdString(text));
  if (source == FieldList_->viewport() && lastClicked_)
    mime->setData(kRowMime, QByteArray::number(FieldList_->indexOfTopLevelItem(lastClicked_)));
  auto* drag = new QDrag(source);
  drag->setMimeData(mime);
  // exec runs the drag until it is dropped or abandoned.
  drag->exec(Qt::CopyAction | Qt::MoveAction);
}

void TabAssist::keyPressEvent(QKeyEvent* event) {
  // Keys that TakesDialogKey does not take (with help topic 1041 and cancel as its action) go to
  // QDialog's own handling.
  if (!TakesDialogKey(event, 1041, [this] { cancel(); })) QDialog::keyPressEvent(event);
}

bool TabAssist::eventFilter(QObject* watched, QEvent* event) {
  // Returns refusesRateKey's answer for RatePer keys, so a refused key never reaches the box.
  if (watched == nest_.RatePer && event->type() == QEvent::KeyPress)
    return nest_.refusesRateKey(static_cast<QKeyEvent*>(event));
  // Drags start from the word lists and from the field list.
  for (QListWidget* list : {Keywords_, Connectors_, Modifiers_, Masks_, Statistics_})
    if (watched == list->viewport() && event->type() == QEvent::MouseMove &&
        (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton) && list->currentItem()) {
      // Any left-button move over a word list with a current item starts a drag. Returning true
      // even when the word is "" keeps the list from handling the move itself.
      const std::string word = list == Statistics_ ? statisticOf(list->currentItem()) : wordOf(list, list->currentItem());
      if (!word.empty()) startDrag(list->viewport(), word);
      return true;
    }
  if (watched == FieldList_->viewport()) {
    if (event->type() == QEvent::MouseMove && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton) &&
        lastClicked_) {
      // A field drag works in both modes; the drop targets decide what it does.
      startDrag(FieldList_->viewport(), forms::toCp1252(lastClicked_->text(0)));
      return true;
    }
    // Field rows are accepted only in template mode. The row under the pointer becomes current, to
    // show where the drop lands.
    if ((event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) && templateMode_) {
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->mimeData()->hasFormat(kRowMime)) {
        drag->acceptProposedAction();
        FieldList_->setCurrentItem(FieldList_->itemAt(drag->position().toPoint()));
        return true;
      }
    }
    if (event->type() == QEvent::Drop && templateMode_) {
      auto* drop = static_cast<QDropEvent*>(event);
      QTreeWidgetItem* target = FieldList_->itemAt(drop->position().toPoint());
      if (drop->mimeData()->hasFormat(kRowMime) && target)
        dropField(drop->mimeData()->data(kRowMime).toInt(), FieldList_->indexOfTopLevelItem(target));
      // The drop is accepted and swallowed even without a row or a target, so it never reaches the
      // list's own drop handling.
      drop->acceptProposedAction();
      return true;
    }
  }
  if (watched == ExpBox_->viewport()) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->mimeData()->hasFormat(kWordMime)) {
        drag->acceptProposedAction();
        return true;
      }
    }
    if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      if (drop->mimeData()->hasFormat(kWordMime)) {
        // The word goes in at the text caret, not at the drop point.
        insertWord(drop->mimeData()->data(kWordMime).toStdString());
        drop->acceptProposedAction();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace nolk2
