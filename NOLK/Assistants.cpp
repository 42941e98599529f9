// The query assistant, the recode assistant and the record-expression editor, and the texts they
// make.
#include "assistants.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "automation.h"
#include "forms.h"
#include "fundo2.h"
#include "internal.h"
#include "nolk.h"
#include "prompt.h"
#include "shell.h"

namespace nolk {

namespace {

// Line ends written into recode text, and into the query text that BldQuery::text returns in place
// of each newline in the box.
constexpr const char* kCrLf = "\r\n";
constexpr const char* kNotField = " is not a valid fieldname.";
constexpr const char* kFieldNotValid = "Field not valid.";
constexpr const char* kNeedRecodeName = "A recode name must be specified.";
// A description and a pattern joined by '|', given to PickFileName when a query is loaded or
// saved.
constexpr const char* kBrxFilter = "Boolean record expression files (*.brx)|*.brx";

// The engine calls take and give Windows-1252 byte strings, so widget text goes through
// forms::toCp1252 on the way out and forms::fromCp1252 on the way back.
std::string textOf(const QLineEdit* box) { return forms::toCp1252(box->text()); }
std::string textOf(const QComboBox* list) { return forms::toCp1252(list->currentText()); }
void setTextOf(QLineEdit* box, const std::string& text) { box->setText(forms::fromCp1252(text)); }
void setCaption(QLabel* panel, const std::string& text) { panel->setText(forms::fromCp1252(text)); }

// Operators shared by both assistants; RecodeAssistance adds "@". Pickers and default labels treat
// any operator with ':' as an interval and any other with '=' as a list of codes.
const QStringList kOperators = {"=", "!=", "<", ">", ">=", "<=", ":", "!:"};

// The engine's advice on the real codes of `texts` (record expressions of the usage's dat) that
// carry a decimal point where their field has implied decimals, or (`every`) on every code compared
// with such a field, whole ones too: "" when there are none.
std::string scaledCodeAdvice(int32_t DatUsage, const std::vector<std::string>& texts, bool every = false) {
  // The pointers borrow the buffers of `texts`, which outlive the engine call, so no copies are
  // needed.
  std::vector<const char*> pointers;
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  NolkDat* dat = datOf(DatUsage);
  const int32_t n = int32_t(pointers.size());
  // A null answer from the engine is turned into "", which callers read as nothing to say.
  const char* advice = every ? NOLKScaledCodeReadings(dat, n, pointers.data()) : NOLKScaledCodeAdvice(dat, n, pointers.data());
  return advice ? advice : "";
}

// The codes that a user has answered for, by dat (its path and name), for the rest of the session:
// one a line as the engine lists them ("HHINCOME 500000").
std::string& answeredCodes(NolkDat* dat) {
  // Lives for the whole process. The key is path, a newline, then name, so two dats that share a
  // name in different folders keep apart; a null dat is keyed by a lone newline.
  static std::map<std::string, std::string> answered;
  const char* path = dat ? NOLKDatPath(dat) : nullptr;
  const char* name = dat ? NOLKName(dat) : nullptr;
  // std::map references stay valid as other keys are added, so the caller may keep the returned
  // string and append to it later.
  return answered[std::string(path ? path : "") + "\n" + (name ? name : "")];
}

// What `expression` takes in of records holding a compared field's missing code, counted on a dat
// handle of its own (the caller's keeps its query).
std::vector<MissingCodeTaken> missingCodesTaken(NolkDat* dat, const std::string& expression) {
  std::vector<MissingCodeTaken> out;
  // With no dat, or when the twin cannot be opened, nothing is counted and the list is empty.
  NolkDat* twin = dat ? NOLKDatTwinOpen(dat) : nullptr;
  if (!twin) return out;
  {
    prompt::QuietScope quiet;  // a text that does not read is the selection's own to report
    if (NOLKQueryOpen(twin, expression.c_str(), 0)) {
      char code[128];
      int16_t field = -1;
      // Entries are read by index until the engine returns a count of zero or less; each one fills
      // `field` and `code` (up to 127 characters and a terminator) and gives the count `n` taken.
      for (int32_t i = 0, n; (n = NOLKSelectionMissingTaken(twin, 1, i, &field, code, sizeof code)) > 0; ++i)
        if (const char* name = NOLKIthFieldName(twin, field)) out.push_back({name, code, n});
    }
  }
  // The twin is closed after the quiet scope has ended, whether or not the query opened.
  NOLKDatClose(twin);
  return out;
}

// Counts stand as they are; the box says what codes written with a decimal point were read as.
void warnOfScaledCodes(int32_t DatUsage, const std::vector<std::string>& texts) {
  // Only the readings of codes written with a decimal point are reported here, not the wider list
  // that `every` asks for.
  const std::string advice = scaledCodeAdvice(DatUsage, texts);
  if (!advice.empty()) prompt::message(advice, prompt::Icon::Warning);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts

namespace {

// A finite count in at most `digits` significant digits, without trailing zeros, "E" for exponents.
std::string generalText(double count, int digits) {
  // With 15 digits, 1234567.0 gives "1234567" and 1e20 gives "1e+20", which becomes "1E+20"; 64
  // bytes hold any such text, so the error code of to_chars is not looked at.
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, count, std::chars_format::general, digits);
  std::string s(buffer, r.ptr);
  size_t e = s.find('e');
  if (e != std::string::npos) s[e] = 'E';
  return s;
}

}  // namespace

// NaN and infinities get words here because generalText would write to_chars' own "nan" and "inf".
std::string countText(double count) {
  if (std::isnan(count)) return "NaN";
  if (std::isinf(count)) return count > 0 ? "Infinity" : "-Infinity";
  return generalText(count, 15);
}

std::string shownCount(double count) {
  // Whole counts under 1e15 (and non-finite ones) go to countText and are written exactly, e.g.
  // 123456789012; any other count gets ten significant digits, e.g. 1234.56789012 becomes
  // "1234.56789" and 1e15 becomes "1E+15".
  if (!std::isfinite(count) || (count == std::floor(count) && std::fabs(count) < 1e15)) return countText(count);
  return generalText(count, 10);
}

// Rounds through automation::Variant; callers catch the automation::ComError it can throw for a
// count that does not fit.
int32_t roundedCount(double count) { return automation::Variant(count).toLong(); }

// Each row after the first is joined by the connector of the row kept just before it, so the last
// row's connector is never used: {AGE,>,30,and} and {SEX,=,1,or} give "AGE>30 and SEX=1".
std::string queryText(const std::vector<QueryCondition>& rows) {
  std::string text;
  const QueryCondition* previous = nullptr;
  for (const QueryCondition& row : rows) {
    if (previous && !text.empty()) text += " " + previous->connector + " ";
    text += row.field + row.op + row.code;
    previous = &row;
  }
  return text;
}

// Name R, label L, field AGE and categories <30 and >=30 "old" give "#recode R \"L\" ", CR LF, "
// on AGE", CR LF, "    <30", CR LF, "   , >=30 \"old\";" and CR LF. With no categories only ";"
// and CR LF come back.
std::string recodeText(const std::string& name, const std::string& label, const std::string& field,
                       const std::vector<RecodeCategory>& categories) {
  std::string text;
  for (size_t i = 0; i < categories.size(); ++i) {
    const RecodeCategory& c = categories[i];
    if (i == 0) {
      text = "#recode " + name;
      if (!label.empty()) text += " \"" + label + "\" ";
      text += kCrLf;
      text += "   on " + field;
      text += kCrLf;
      text += "    ";
    } else {
      text += kCrLf;
      text += "   , ";
    }
    text += c.op + c.code;
    if (!c.label.empty()) text += " \"" + c.label + "\"";
  }
  return text + ";" + kCrLf;
}

std::string codesForOperator(const std::string& op, const std::string& result) {
  // Interval operators keep the first two codes of the picker's comma list: "1,5,9" becomes "1 to
  // 5"; a list with no comma comes back unchanged.
  if (op.find(':') != std::string::npos) {
    size_t comma = result.find(',');
    if (comma == std::string::npos) return result;
    std::string rest = result.substr(comma + 1);
    return result.substr(0, comma) + " to " + rest.substr(0, rest.find(','));
  }
  // Any other operator with '=' (=, !=, >=, <=) gets its codes trimmed and joined by '|': "1, 2,3"
  // becomes "1|2|3". BStrTok keeps its place between calls, so later calls pass "" to go on.
  if (op.find('=') != std::string::npos) {
    if (result.empty()) return {};  // an empty text would walk the tokenizer's kept rest
    std::string codes;
    // The loop ends at the first empty piece that BStrTok returns.
    for (std::string piece = BStrTok(result, ","); !piece.empty(); piece = BStrTok("", ",")) {
      if (!codes.empty()) codes += "|";
      codes += fundo2::trim(piece);
    }
    return codes;
  }
  return result;
}

// Interval codes split at " to ", found without regard to case, and label each end: ":" with "1 to
// 5" gives "Category : " + labelOf("1") + " to " + labelOf("5"). An = or != list joined by '|' is
// shown as written, with no labels looked up.
std::string defaultCategoryLabel(const std::string& op, const std::string& code,
                                 const std::function<std::string(const std::string&)>& labelOf) {
  std::string label = "Category " + op + " ";
  if (op.find(':') != std::string::npos) {
    size_t to = fundo2::lower(code).find(" to ");
    if (to != std::string::npos)
      return label + labelOf(code.substr(0, to)) + " to " + labelOf(code.substr(to + 4));
    return label + labelOf(code);
  }
  if ((op == "=" || op == "!=") && code.find('|') != std::string::npos) return label + code;
  return label + labelOf(code);
}

// An empty side gives the other unchanged. When hasLooseOr reports true for the earlier text it is
// bracketed, so "A=1 or B=2" and "C=3" give "(A=1 or B=2) and C=3" and the new condition applies
// to all of it.
std::string appendConditions(const std::string& text, const std::string& result) {
  if (result.empty()) return text;
  if (text.empty()) return result;
  return (hasLooseOr(text) ? "(" + text + ")" : text) + " and " + result;
}

// ---------------------------------------------------------------------------------------------
// RowAssistant

RowAssistant::RowAssistant(const char* formName) : FormBase(formName) {}

// Wraps each event handler so that an engine error becomes a message box instead of leaving the
// handler through Qt's event loop.
void RowAssistant::guarded(const std::function<void()>& event) {
  try {
    event();
  } catch (const automation::ComError& e) {
    message(e.description());
  }
}

// With `picks` the box is filtered by eventFilter, so double-click or Enter calls picked and a
// mouse press calls clicked.
QLineEdit* RowAssistant::lineEdit(const QString& name, bool picks) {
  auto* box = new QLineEdit(this);
  box->setObjectName(name);
  if (picks) box->installEventFilter(this);
  return box;
}

// Lists are always filtered, which keeps the user from typing into them.
QComboBox* RowAssistant::operatorList(const QString& name, const QStringList& items) {
  auto* list = new QComboBox(this);
  list->setObjectName(name);
  list->addItems(items);
  list->installEventFilter(this);
  return list;
}

// A sunken, right-aligned panel for counts, given a fixed minimum width.
QLabel* RowAssistant::panel(const QString& name) {
  auto* p = new QLabel(this);
  p->setObjectName(name);
  p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  p->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  p->setMinimumWidth(forms::pixels(1000));
  return p;
}

// If rounding fails, the panel still shows the count unrounded before the error goes on to the
// caller's guarded, which reports it.
int32_t RowAssistant::showRounded(QLabel* p, double count) {
  try {
    int32_t n = roundedCount(count);
    setCaption(p, std::to_string(n));
    return n;
  } catch (const automation::ComError&) {
    setCaption(p, countText(count));
    throw;
  }
}

bool RowAssistant::eventFilter(QObject* watched, QEvent* event) {
  if (auto* list = qobject_cast<QComboBox*>(watched)) {
    // Operators and connectors are chosen from their lists only.
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Escape and Tab pass through so the dialog can still be closed and focus can still move;
      // any other key gets a beep and is dropped, while the mouse still picks items.
      if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
        return false;
      forms::Beep();
      return true;
    }
    (void)list;
    return false;
  }
  auto* box = qobject_cast<QLineEdit*>(watched);
  if (!box) return false;
  switch (event->type()) {
    case QEvent::MouseButtonDblClick:
      // Double-click opens the box's picker; the event is taken so the default text selection does
      // not happen.
      guarded([&] { picked(box); });
      return true;
    case QEvent::KeyPress: {
      int key = static_cast<QKeyEvent*>(event)->key();
      // Return and Enter also open the picker and are taken, so they do not press the dialog's
      // default button; other keys type as usual.
      if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
      guarded([&] { picked(box); });
      return true;
    }
    case QEvent::MouseButtonPress: {
      // Taken before clicked runs, since clicked may fill in a default and the check below must
      // tell the two cases apart.
      const bool wasEmpty = box->text().isEmpty();
      guarded([&] { clicked(box); });
      // A box that already had text, or is still empty, gets the click as usual.
      if (!wasEmpty || box->text().isEmpty()) return false;
      // A default was filled in: it is selected whole, so that what the user types replaces it
      // (the click would have put the caret inside it); a second click places the caret.
      box->setFocus(Qt::MouseFocusReason);
      box->selectAll();
      return true;
    }
    default:
      return false;
  }
}

// Cancelling clears the shared result, so the show function that opened the dialog returns "".
void RowAssistant::reject() {
  dialogState().DialogText.clear();
  QDialog::reject();
}

// ---------------------------------------------------------------------------------------------
// QueryAssistance

QueryAssistance::QueryAssistance() : RowAssistant("QueryAssistance") {
  // Row 0 holds the headings with Refresh over the subtotal column; rows 1 to kRows hold the
  // conditions.
  setWindowTitle("Query assistance.");
  auto* grid = new QGridLayout;
  QPushButton* refresh = button("RefreshButton", "&Refresh");
  grid->addWidget(refresh, 0, 0);
  int column = 1;
  for (const char* heading : {"Field", "Operator", "Code", "Connector"})
    grid->addWidget(new QLabel(heading, this), 0, column++);
  // Every row has a subtotal, field, operator and code; all but the last also have a connector,
  // which joins it to the next row.
  for (int i = 0; i < kRows; ++i) {
    subTotal_[i] = panel(forms::arrayName(u"SubTotal", i));
    fld_[i] = lineEdit(forms::arrayName(u"Fld", i), true);
    op_[i] = operatorList(forms::arrayName(u"Op", i), kOperators);
    code_[i] = lineEdit(forms::arrayName(u"Code", i), true);
    grid->addWidget(subTotal_[i], i + 1, 0);
    grid->addWidget(fld_[i], i + 1, 1);
    grid->addWidget(op_[i], i + 1, 2);
    grid->addWidget(code_[i], i + 1, 3);
    // Any edit to a row blanks its subtotal and the total, so no count is shown for text that has
    // changed since it was counted.
    auto clear = [this, i] { ClearCounts(i); };
    connect(fld_[i], &QLineEdit::textChanged, this, clear);
    connect(code_[i], &QLineEdit::textChanged, this, clear);
    connect(op_[i], &QComboBox::currentTextChanged, this, clear);
    if (i < kRows - 1) {
      connector_[i] = operatorList(forms::arrayName(u"Connector", i), {"and", "or", "xor"});
      grid->addWidget(connector_[i], i + 1, 4);
      connect(connector_[i], &QComboBox::currentTextChanged, this, clear);
    }
  }
  total_ = panel("Total");
  QPushButton* accept = button("Accept", "&Accept");
  QPushButton* helpButton = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");
  auto* foot = new QHBoxLayout;
  foot->addWidget(new QLabel("Total", this));
  foot->addWidget(total_);
  foot->addStretch(1);
  foot->addWidget(accept);
  foot->addWidget(helpButton);
  foot->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(foot);

  connect(refresh, &QPushButton::clicked, this, [this] { guarded([this] { RefreshCounts(); }); });
  // The text is stored before the dialog closes; if building it throws, guarded reports it and the
  // dialog stays open.
  connect(accept, &QPushButton::clicked, this, [this] {
    guarded([this] {
      dialogState().DialogText = BuildQueryText();
      QDialog::accept();
    });
  });
  connect(helpButton, &QPushButton::clicked, this, [this] { help(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

void QueryAssistance::load() {
  // applyCommon runs before the tips are set and before the size is fitted to the contents and
  // centred.
  applyCommon();
  tip(findChild<QPushButton*>("Accept"), "Accept record selection and return to Query selection dialog.");
  tip(findChild<QPushButton*>("RefreshButton"), "Search and update subtotals and total below.");
  tip(findChild<QPushButton*>("Help"), "Get help on selecting records.");
  tip(findChild<QPushButton*>("Cancel"), "Cancel this selection.");
  for (int i = 0; i < kRows; ++i) {
    tip(fld_[i], "Type in a field name or double click to select.");
    tip(op_[i], "Select an operator.");
    if (i < kRows - 1) tip(connector_[i], "Select a connector.");
    tip(code_[i], "Type in a code or double click to select.");
    tip(subTotal_[i], "Shows record subtotal selected by this part of the expression.");
  }
  adjustSize();
  forms::centreOnScreen(this);
}

// A row with an empty field or code is skipped without a word; a named field that the dat lacks is
// reported and the row skipped. Each call reports again.
bool QueryAssistance::IsComplete(int i) {
  std::string field = textOf(fld_[i]);
  if (field.empty() || code_[i]->text().isEmpty()) return false;
  if (Usage().IsField(DatUsage, field)) return true;
  message(field + kNotField);
  return false;
}

// Only complete rows go in, so a connector is taken from the last kept row: row 0 with "or", a
// blank row 1 and row 2 give "row0 or row2".
std::string QueryAssistance::BuildQueryText() {
  std::vector<QueryCondition> rows;
  for (int i = 0; i < kRows; ++i)
    if (IsComplete(i))
      rows.push_back({textOf(fld_[i]), textOf(op_[i]), textOf(code_[i]),
                      i < kRows - 1 ? textOf(connector_[i]) : std::string()});
  return queryText(rows);
}

// A row is counted on its own condition, field+op+code, without the other rows.
void QueryAssistance::CountRow(int i) {
  std::string code = textOf(code_[i]);
  if (code.empty()) {
    subTotal_[i]->clear();
    return;
  }
  // Shows the count as a rounded whole number; a count too large to round is shown as it is and
  // the error is passed on.
  showRounded(subTotal_[i], Usage().Query(DatUsage, textOf(fld_[i]) + textOf(op_[i]) + code));
}

// Each row is counted under its own guard, so one failing row neither stops the others nor the
// total.
void QueryAssistance::RefreshCounts() {
  for (int i = 0; i < kRows; ++i)
    if (IsComplete(i)) guarded([&] { CountRow(i); });
  std::string text = BuildQueryText();
  if (text.empty()) {
    total_->clear();
    return;
  }
  // The total is shown unrounded through countText, unlike the subtotals, and then any
  // decimal-point codes in the whole text are warned about.
  setCaption(total_, countText(Usage().Query(DatUsage, text)));
  warnOfScaledCodes(DatUsage, {text});
}

void QueryAssistance::ClearCounts(int i) {
  subTotal_[i]->clear();
  total_->clear();
}

void QueryAssistance::picked(QLineEdit* box) {
  // The row comes from the widget's array name; a box that is not part of a row gives a negative
  // index and is ignored.
  int i = forms::arrayIndex(box);
  if (i < 0) return;
  if (box == fld_[i]) PickField(i);
  else PickCodes(i);
}

void QueryAssistance::PickField(int i) {
  // Asks for a single field; this picker uses help topic 5200 rather than the dialog's own HelpId.
  std::string result = Usage().SelectFields(DatUsage, 1, 0, FieldsAndLabels, Tips,
                                            "Selecting a field while in : " + Title, 5200, HelpFile,
                                            false);
  if (result.empty()) return;
  setTextOf(fld_[i], result);
  ClearCounts(i);
}

void QueryAssistance::PickCodes(int i) {
  // The picker opens only while the row is incomplete, for instance while its code is empty; a
  // complete row is left as typed.
  if (IsComplete(i)) return;
  Usage usage;
  int16_t index = usage.FieldHandle(DatUsage, textOf(fld_[i]));
  if (index < 0) {
    message(kFieldNotValid);
    fld_[i]->setFocus();
    return;
  }
  Fld field;
  field.Use(DatUsage, index);
  std::string op = textOf(op_[i]);
  std::string result;
  // The picker's mode follows the operator: 2 (with help topic 5300) for ':' operators, 0 for
  // those with '=', and 1 for < and >. Its comma list is then reshaped by codesForOperator.
  if (op.find(':') != std::string::npos)
    result = usage.SelectCodes(DatUsage, field.Usage(), index, 2, Tips,
                               "Selecting codes while in : " + Title, 5300, HelpFile);
  else if (op.find('=') != std::string::npos)
    result = usage.SelectCodes(DatUsage, field.Usage(), index, 0, Tips,
                               "Selecting codes while in : " + Title, HelpId, HelpFile);
  else
    result = usage.SelectCodes(DatUsage, field.Usage(), index, 1, Tips,
                               "Selecting a code while in : " + Title, HelpId, HelpFile);
  if (!result.empty()) setTextOf(code_[i], codesForOperator(op, result));
}

// ---------------------------------------------------------------------------------------------
// RecodeAssistance

RecodeAssistance::RecodeAssistance() : RowAssistant("RecodeAssistance") {
  // The base field and the label boxes are filtered for picks and default labels; the recode name
  // is typed only.
  fld_ = lineEdit("Fld", true);
  recodeName_ = lineEdit("RecodeName", false);
  recodeLabel_ = lineEdit("RecodeLabel", true);
  auto* head = new QGridLayout;
  head->addWidget(new QLabel("Based on field:", this), 0, 0);
  head->addWidget(fld_, 0, 1);
  head->addWidget(new QLabel("New recode name:", this), 1, 0);
  head->addWidget(recodeName_, 1, 1);
  head->addWidget(new QLabel("Optional recode label:", this), 2, 0);
  head->addWidget(recodeLabel_, 2, 1);

  auto* grid = new QGridLayout;
  int column = 0;
  for (const char* heading : {"Operator:", "Code(s):", "Count:", "Optional category labels:"})
    grid->addWidget(new QLabel(heading, this), 0, column++);
  // "@" makes a row's code a whole record expression rather than a code of the base field.
  QStringList operators = kOperators;
  operators << "@";
  for (int i = 0; i < kRows; ++i) {
    op_[i] = operatorList(forms::arrayName(u"Op", i), operators);
    code_[i] = lineEdit(forms::arrayName(u"Code", i), true);
    subTotal_[i] = panel(forms::arrayName(u"SubTotal", i));
    categoryLabel_[i] = lineEdit(forms::arrayName(u"CategoryLabel", i), true);
    grid->addWidget(op_[i], i + 1, 0);
    grid->addWidget(code_[i], i + 1, 1);
    grid->addWidget(subTotal_[i], i + 1, 2);
    grid->addWidget(categoryLabel_[i], i + 1, 3);
    // Edits to a row's operator or code blank its subtotal and the total.
    auto clear = [this, i] { ClearCounts(i); };
    connect(code_[i], &QLineEdit::textChanged, this, clear);
    connect(op_[i], &QComboBox::currentTextChanged, this, clear);
  }

  total_ = panel("Total");
  totalRecords_ = panel("TotalRecords");
  // Wide enough for any count shownCount writes of a dat (eleven characters and a sign), so none is
  // cut at its left.
  for (QLabel* p : std::initializer_list<QLabel*>{total_, totalRecords_})
    p->setMinimumWidth(p->fontMetrics().horizontalAdvance(QStringLiteral("-00000000000")) + 4 * p->frameWidth() + 8);
  // Subtotals get the same width as the totals, so the widest count fits there too.
  for (QLabel* p : subTotal_) p->setMinimumWidth(total_->minimumWidth());
  QPushButton* refresh = button("RefreshButton", "&Refresh");
  QPushButton* accept = button("Accept", "&Accept");
  QPushButton* helpButton = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");
  auto* foot = new QHBoxLayout;
  foot->addWidget(new QLabel("Total selected:", this));
  foot->addWidget(total_);
  foot->addWidget(new QLabel("All records:", this));
  foot->addWidget(totalRecords_);
  foot->addStretch(1);
  for (QPushButton* b : {refresh, accept, helpButton, cancel}) foot->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  layout->addLayout(grid);
  layout->addLayout(foot);

  // Refresh does nothing but ask for a name until the recode name is valid, since IsComplete would
  // skip every row without it.
  connect(refresh, &QPushButton::clicked, this, [this] {
    guarded([this] {
      if (needRecodeName()) RefreshCounts();
    });
  });
  connect(accept, &QPushButton::clicked, this, [this] {
    guarded([this] {
      // Accept checks the name the same way, then stores the recode text and closes; an engine
      // error leaves the dialog open.
      if (!needRecodeName()) return;
      dialogState().DialogText = BuildRecodeText();
      QDialog::accept();
    });
  });
  connect(helpButton, &QPushButton::clicked, this, [this] { help(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

void RecodeAssistance::load() {
  tip(fld_, "Type in (or double click to select) a field name on which to base the recode.");
  tip(recodeName_, "Type in a new recode name, unique from other recode names and field names.");
  tip(recodeLabel_, "Type an optional recode field label or click for default.");
  tip(findChild<QPushButton*>("RefreshButton"), "Search and update Total selected and SubTotals.");
  tip(findChild<QPushButton*>("Accept"), "Insert recode into recode file being edited.");
  tip(findChild<QPushButton*>("Help"), "Get help on creating recodes.");
  tip(findChild<QPushButton*>("Cancel"), "Cancel this recode creation.");
  tip(total_, "This shows how many records are selected by all categories.");
  tip(totalRecords_, "This shows how many records are in the file.");
  for (int i = 0; i < kRows; ++i) {
    tip(op_[i], "Select an operator for this category.");
    tip(code_[i], "Type in a code or double click to get assistance.");
    tip(categoryLabel_[i], "Type an optional category label or click for default.");
    tip(subTotal_[i], "This shows how many records are selected by this category.");
  }
  // Cleared here because showRecodeAssist, unlike the other show functions, does not clear it
  // before load.
  dialogState().DialogText.clear();
  // All records are counted once, when the dialog loads, and kept for the colour test in
  // RefreshCounts.
  allRecords_ = Usage().Query(DatUsage, "all");
  setCaption(totalRecords_, shownCount(allRecords_));
  std::string title = Title;  // the caption stays the form's own; Title goes to the pickers
  Title = "Recode assistance.";
  applyCommon();
  Title = title;
  adjustSize();
  forms::centreOnScreen(this);
}

std::string RecodeAssistance::text(QLineEdit* box) const { return textOf(box); }

// True only for a non-empty name that the dat knows as a field.
bool RecodeAssistance::baseFieldValid() {
  std::string field = text(fld_);
  return !field.empty() && Usage().IsField(DatUsage, field);
}

// A recode name must be non-empty and must not already be a field name of the dat.
bool RecodeAssistance::recodeNameValid() {
  std::string name = text(recodeName_);
  return !name.empty() && !Usage().IsField(DatUsage, name);
}

bool RecodeAssistance::needRecodeName() {
  if (recodeNameValid()) return true;
  message(kNeedRecodeName);
  recodeName_->setFocus();
  return false;
}

// A blank name, field or code skips the row silently; a bad field or name is reported each time,
// the field first.
bool RecodeAssistance::IsComplete(int i) {
  if (recodeName_->text().isEmpty() || fld_->text().isEmpty() || code_[i]->text().isEmpty())
    return false;
  if (!baseFieldValid()) {
    message(text(fld_) + kNotField);
    return false;
  }
  if (!recodeNameValid()) {
    message(text(recodeName_) + " is not a valid recode name.");
    return false;
  }
  return true;
}

// "@" rows are their own expression; any other row is field, operator and code run together, e.g.
// AGE, "<", "30" gives "AGE<30".
std::string RecodeAssistance::categoryText(int i) const {
  const std::string op = textOf(op_[i]);
  return op == "@" ? text(code_[i]) : text(fld_) + op + text(code_[i]);
}

// `unrounded` is zeroed before the query, so a caller that catches an error from Query adds 0; if
// only the rounding fails, it already holds the count.
int32_t RecodeAssistance::CountRow(int i, double& unrounded) {
  std::string code = text(code_[i]);
  unrounded = 0;
  if (code.empty()) {
    subTotal_[i]->clear();
    return 0;
  }
  unrounded = Usage().Query(DatUsage, categoryText(i));
  setCaption(subTotal_[i], shownCount(unrounded));
  return roundedCount(unrounded);
}

void RecodeAssistance::RefreshCounts() {
  // The sum is kept wide: one that leaves 32 bits (or a count with no whole value) is reported
  // and shown as it is, never wrapped.
  int64_t sum = 0;
  double exact = 0;
  bool overflow = false;
  std::vector<std::string> categories;  // as counted
  for (int i = 0; i < kRows; ++i) {
    if (!IsComplete(i)) continue;
    categories.push_back(categoryText(i));
    double unrounded = 0;
    try {
      sum += CountRow(i, unrounded);
      // `exact` keeps a floating sum of the same counts, so the total can still be shown when the
      // integer sum cannot.
      exact += std::nearbyint(unrounded);
    } catch (const automation::ComError& e) {
      // A row that failed adds what it counted, unrounded (0 if the query itself failed), and the
      // total is then shown from `exact`.
      exact += unrounded;
      overflow = true;
      message(e.description());
    }
  }
  // Two rows of 2,000,000,000 give 4,000,000,000, past 2,147,483,647, so "Overflow" is reported
  // and the floating sum is shown instead.
  if (!overflow && (sum > std::numeric_limits<int32_t>::max() || sum < std::numeric_limits<int32_t>::min())) {
    overflow = true;
    message("Overflow");
  }
  // The records of the dat as counted at load (the panel shows them rounded for the eye).
  double records = 0;
  try {
    records = roundedCount(allRecords_);
  } catch (const automation::ComError&) {
    // If the record count cannot be rounded, it is taken as infinite so the total is never shown
    // red against it.
    records = std::numeric_limits<double>::infinity();
  }
  double shown = overflow ? exact : double(sum);
  QPalette palette = total_->palette();
  // The total is shown red when the categories select more records than the dat holds, as when a
  // record falls in more than one category.
  palette.setColor(QPalette::WindowText, shown > records ? QColor(255, 0, 0) : QColor(0, 0, 0));
  total_->setPalette(palette);
  setCaption(total_, overflow ? shownCount(exact) : std::to_string(sum));
  // Decimal-point codes are warned about across all the category texts that were counted.
  warnOfScaledCodes(DatUsage, categories);
}

void RecodeAssistance::ClearCounts(int i) {
  subTotal_[i]->clear();
  total_->clear();
}

std::string RecodeAssistance::BuildRecodeText() {
  std::vector<RecodeCategory> categories;
  for (int i = 0; i < kRows; ++i)
    if (IsComplete(i)) categories.push_back({textOf(op_[i]), text(code_[i]), text(categoryLabel_[i])});
  return recodeText(text(recodeName_), text(recodeLabel_), text(fld_), categories);
}

void RecodeAssistance::picked(QLineEdit* box) {
  // A double-click on the base field opens the field picker; the label boxes are filtered too but
  // act only on click, so they are ignored here.
  if (box == fld_) return PickBaseField();
  int i = forms::arrayIndex(box);
  if (i < 0 || box != code_[i]) return;
  // An "@" row is edited as a whole expression; other rows pick codes of the base field.
  if (textOf(op_[i]) == "@") EditExpression(i);
  else PickCodes(i);
}

void RecodeAssistance::clicked(QLineEdit* box) {
  // Clicks on the label boxes fill in defaults; each default function does nothing when its box
  // already has text.
  if (box == recodeLabel_) return DefaultRecodeLabel();
  int i = forms::arrayIndex(box);
  if (i >= 0 && box == categoryLabel_[i]) DefaultCategoryLabel(i);
}

void RecodeAssistance::PickBaseField() {
  std::string result = Usage().SelectFields(DatUsage, 1, 0, FieldsAndLabels, Tips,
                                            "Selecting a field while in: " + Title, HelpId, HelpFile,
                                            false);
  if (result.empty()) return;
  setTextOf(fld_, result);
  // Every row's counts are blanked, since they were all taken against the old base field.
  for (int i = 0; i < kRows; ++i) ClearCounts(i);
}

void RecodeAssistance::PickCodes(int i) {
  // As in the query assistant, the picker opens only while the row is incomplete, and the operator
  // decides the mode and how the result is reshaped.
  if (IsComplete(i)) return;
  Usage usage;
  int16_t index = usage.FieldHandle(DatUsage, text(fld_));
  if (index < 0) {
    message(kFieldNotValid);
    fld_->setFocus();
    return;
  }
  Fld field;
  field.Use(DatUsage, index);
  std::string op = textOf(op_[i]);
  std::string result;
  if (op.find(':') != std::string::npos)
    result = usage.SelectCodes(DatUsage, field.Usage(), index, 2, Tips,
                               "Selecting two interval codes while in :" + Title, HelpId, HelpFile);
  else if (op.find('=') != std::string::npos)
    result = usage.SelectCodes(DatUsage, field.Usage(), index, 0, Tips,
                               "Selecting one or more codes for = while in: " + Title, HelpId,
                               HelpFile);
  else
    result = usage.SelectCodes(DatUsage, field.Usage(), index, 1, Tips,
                               "Selecting a code while in: " + Title, HelpId, HelpFile);
  if (!result.empty()) setTextOf(code_[i], codesForOperator(op, result));
}

void RecodeAssistance::EditExpression(int i) {
  // The base field is checked even though the expression need not use it; the picker starts from
  // the code's current text.
  if (IsComplete(i)) return;
  Usage usage;
  if (usage.FieldHandle(DatUsage, text(fld_)) < 0) {
    message(kFieldNotValid);
    fld_->setFocus();
    return;
  }
  std::string result = usage.BuildQuery(DatUsage, FieldsAndLabels, text(code_[i]), Tips,
                                        "Selecting a boolean expression for a recode.", HelpId,
                                        HelpFile);
  if (!result.empty()) setTextOf(code_[i], result);
}

// Only an empty label is filled, and only for a valid base field: field AGE labelled "Age" gives
// "Recode based on AGE:Age".
void RecodeAssistance::DefaultRecodeLabel() {
  if (!recodeLabel_->text().isEmpty() || !baseFieldValid()) return;
  Fld field;
  field.Refer(DatUsage, Usage().FieldHandle(DatUsage, text(fld_)));
  setTextOf(recodeLabel_, "Recode based on " + text(fld_) + ":" + field.label());
}

// Needs an empty label, a code and a valid base field; codes are labelled through the base field's
// code labels by defaultCategoryLabel.
void RecodeAssistance::DefaultCategoryLabel(int i) {
  if (!categoryLabel_[i]->text().isEmpty() || code_[i]->text().isEmpty() || !baseFieldValid())
    return;
  Fld field;
  field.Use(DatUsage, Usage().FieldHandle(DatUsage, text(fld_)));
  Codes codes;
  codes.setFieldUsage(field.Usage());
  setTextOf(categoryLabel_[i],
            defaultCategoryLabel(textOf(op_[i]), text(code_[i]),
                                 [&](const std::string& code) { return codes.label(code); }));
}

// ---------------------------------------------------------------------------------------------
// BldQuery

BldQuery::BldQuery() : FormBase("BldQuery") {
  setWindowTitle("Selecting records.");
  auto* frame = new QGroupBox(this);
  text1_ = new QPlainTextEdit(frame);
  text1_->setObjectName("Text1");
  text1_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Mouse events of a QPlainTextEdit reach its viewport, so the double-click that opens the
  // assistant is caught there.
  text1_->viewport()->installEventFilter(this);
  // Enter presses Select, as in any dialog; Shift+Enter or Ctrl+Enter begins a new line.
  text1_->installEventFilter(this);
  QPushButton* assist = button("Assist", "&Assist");
  QPushButton* loadButton = button("Load", "&Load");
  QPushButton* save = button("Save", "S&ave");
  auto* side = new QVBoxLayout;
  for (QPushButton* b : {assist, loadButton, save}) side->addWidget(b);
  side->addStretch(1);
  auto* inFrame = new QHBoxLayout(frame);
  inFrame->addWidget(text1_, 1);
  inFrame->addLayout(side);

  QPushButton* select = button("SelectButton", "&Select");
  QPushButton* helpButton = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");
  auto* foot = new QHBoxLayout;
  foot->addStretch(1);
  for (QPushButton* b : {select, helpButton, cancel}) foot->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame, 1);
  layout->addLayout(foot);
  resize(forms::pixels(7000), forms::pixels(3600));

  // Turns a member function into a slot that reports engine errors instead of passing them on;
  // Select is connected without it.
  auto guard = [this](void (BldQuery::*event)()) {
    return [this, event] {
      try {
        (this->*event)();
      } catch (const automation::ComError& e) {
        message(e.description());
      }
    };
  };
  connect(assist, &QPushButton::clicked, this, guard(&BldQuery::AssistQuery));
  connect(loadButton, &QPushButton::clicked, this, guard(&BldQuery::LoadFile));
  connect(save, &QPushButton::clicked, this, guard(&BldQuery::SaveFile));
  connect(select, &QPushButton::clicked, this, [this] { SelectRecords(); });
  connect(helpButton, &QPushButton::clicked, this, [this] { help(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

void BldQuery::SelectRecords() {
  // Amounts compared with a real field: a whole code is read in the records' units ("5000" is
  // 50.00 with two implied decimals), one with its decimal point as the amount it states; and a
  // comparison may take in the records that hold the field's missing code. The user may take the
  // text as written, have the missing codes left out, or go back. A code answered for is not asked
  // about again while the program runs.
  std::string expression = text();
  NolkDat* dat = datOf(DatUsage);
  std::string& answered = answeredCodes(dat);
  const char* texts[] = {expression.c_str()};
  // Codes already answered for on this dat are passed so that the engine leaves them out.
  const std::string readings = dat ? NOLKScaledCodeReadingsBut(dat, 1, texts, answered.c_str()) : "";
  const std::vector<MissingCodeTaken> missing = missingCodesTaken(dat, expression);
  if (!readings.empty() || !missing.empty()) {
    const std::string question = selectQuestion(readings, missing);
    // Without missing codes the user gets Yes or No, with No the default; with them, Yes, No or
    // Cancel, with Cancel the default.
    const int answer = prompt::message(question, prompt::Icon::Warning,
                                       missing.empty() ? prompt::Buttons::YesNo : prompt::Buttons::YesNoCancel,
                                       std::nullopt, missing.empty() ? prompt::No : prompt::Cancel);
    // Yes always goes on. No goes on only when there are missing codes to leave out; otherwise No,
    // like Cancel, keeps the dialog open.
    if (answer != prompt::Yes && (missing.empty() || answer != prompt::No)) return;
    if (answer == prompt::No) {
      // The rewritten text is shown in the box too, so what is selected is what the user sees.
      expression = leavingOutMissing(expression, missing);
      setText(expression);
    }
    // The scaled codes of the final text are added to the session's list, so the same codes are
    // not asked about again.
    if (dat) answered += NOLKScaledCodesOf(dat, expression.c_str());
  }
  dialogState().DialogText = expression;
  QDialog::accept();
}

void BldQuery::load() {
  // A given selection is shown and selected whole; with no Title the form's own caption is used,
  // and Title is restored after applyCommon.
  tip(text1_, "Type in the query to select records here. Double click for assistance.");
  tip(findChild<QPushButton*>("SelectButton"), "Apply query to current file and exit this dialog.");
  tip(findChild<QPushButton*>("Help"), "Get help on using this dialog.");
  tip(findChild<QPushButton*>("Cancel"), "Cancel record selection and exit this dialog.");
  tip(findChild<QPushButton*>("Assist"), "Click to get assistance in building a query.");
  tip(findChild<QPushButton*>("Load"), "Click to load a query stored on disk.");
  tip(findChild<QPushButton*>("Save"), "Click to store current query to disk.");
  if (!Selection.empty()) {
    setText(Selection);
    text1_->selectAll();  // typing replaces it
  }
  std::string title = Title;
  if (Title.empty()) Title = "Selecting records.";
  applyCommon();
  Title = title;
  forms::centreOnScreen(this);
}

// The box holds LF-ended lines; the text handed out has CR LF: "a\nb" gives "a\r\nb".
std::string BldQuery::text() const {
  std::string lf = forms::toCp1252(text1_->toPlainText());
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += kCrLf;
    else out += c;
  }
  return out;
}

void BldQuery::setText(const std::string& text) {
  // The box keeps lines; CR LF (and a lone CR or LF) ends one.
  QString lines = forms::fromCp1252(text);
  // CR LF is replaced first, so each pair becomes one newline rather than two.
  lines.replace("\r\n", "\n");
  lines.replace('\r', '\n');
  text1_->setPlainText(lines);
}

bool BldQuery::eventFilter(QObject* watched, QEvent* event) {
  if (watched == text1_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys other than Return and Enter go on to the base filter and type as usual.
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return FormBase::eventFilter(watched, event);
    if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
      // The key is taken, so the newline is inserted here by hand.
      text1_->insertPlainText(QStringLiteral("\n"));
    } else if (auto* select = findChild<QPushButton*>("SelectButton")) {
      // Clicking the button runs the same SelectRecords path, with its questions, as pressing it.
      select->click();
    }
    return true;
  }
  if (watched == text1_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // Errors are caught here because this call does not pass through the guard used for the
    // buttons.
    try {
      AssistQuery();
    } catch (const automation::ComError& e) {
      message(e.description());
    }
    return true;
  }
  return FormBase::eventFilter(watched, event);
}

void BldQuery::reject() {
  // Clearing the result makes showBuildQuery return "" on cancel.
  dialogState().DialogText.clear();
  QDialog::reject();
}

void BldQuery::AssistQuery() {
  // What the assistant returns is anded onto the text already in the box, never put in its place.
  std::string result = Usage().QueryAssist(DatUsage, FieldsAndLabels, Tips, Title, 1560, HelpFile);
  if (result.empty()) return;
  setText(appendConditions(text(), result));
}

void BldQuery::LoadFile() {
  std::string path = PickFileName(false, false, "", kBrxFilter, "Loading a record expression.");
  if (path.empty()) return;
  std::string loaded;
  try {
    // The loaded text replaces the box's whole text; setText turns its line ends into the box's
    // own.
    loaded = ReadTextFile(path, true);
  } catch (const automation::ComError& e) {
    // Gone or unreadable since it was chosen: the text stays and the user is told.
    message(e.description() + ": " + path);
    return;
  }
  setText(loaded);
}

void BldQuery::SaveFile() {
  std::string path = PickFileName(true, false, "", kBrxFilter, "Saving a record expression.");
  if (path.empty()) return;
  // The file gets the text with CR LF line ends; an error from writing reaches the button's guard.
  WriteTextFile(path, text(), false);
}

// ---------------------------------------------------------------------------------------------
// Usage's assistants

namespace {

// Each show function copies the caller's settings into a fresh dialog, runs it modally and returns
// the shared DialogText: the built text on Accept, "" on Cancel or close.
std::string showQueryAssist(int32_t DatUsage, Collection& FieldsAndLabels, bool Tips,
                            const std::string& Title, int16_t HelpId, const std::string& HelpFile) {
  QueryAssistance dialog;
  dialog.DatUsage = DatUsage;
  dialog.FieldsAndLabels = FieldsAndLabels;
  dialog.Tips = Tips;
  dialog.Title = Title;
  dialog.HelpId = HelpId;
  dialog.HelpFile = HelpFile;
  dialogState().DialogText.clear();
  dialog.load();
  forms::runModal(dialog);
  return dialogState().DialogText;
}

std::string showBuildQuery(int32_t DatUsage, Collection& FieldsAndLabels,
                           const std::string& defaultSelection, bool Tips, const std::string& Title,
                           int16_t HelpId, const std::string& HelpFile) {
  BldQuery dialog;
  dialog.Selection = defaultSelection;
  dialog.Tips = Tips;
  dialog.Title = Title;
  dialog.DatUsage = DatUsage;
  dialog.HelpId = HelpId;
  dialog.HelpFile = HelpFile;
  dialog.FieldsAndLabels = FieldsAndLabels;
  dialogState().DialogText.clear();
  dialog.load();
  forms::runModal(dialog);
  return dialogState().DialogText;
}

// A Variant that does not hold an object, or whose object is not a Collection, leaves the dialog
// with a null FieldsAndLabels.
std::string showRecodeAssist(int32_t DatUsage, automation::Variant& FieldsAndLabels, bool Tips,
                             const std::string& Title, int16_t HelpId, const std::string& HelpFile) {
  RecodeAssistance dialog;
  dialog.DatUsage = DatUsage;
  dialog.FieldsAndLabels =
      FieldsAndLabels.isObject()
          ? std::dynamic_pointer_cast<automation::Collection>(FieldsAndLabels.toObject())
          : nullptr;
  dialog.Tips = Tips;
  dialog.Title = Title;
  dialog.HelpId = HelpId;
  dialog.HelpFile = HelpFile;
  dialog.load();
  forms::runModal(dialog);
  return dialogState().DialogText;
}

}  // namespace

// Hands the three show functions to setAssistants, which uses them for the query, build-query and
// recode dialogs.
void installAssistants() { setAssistants({showQueryAssist, showBuildQuery, showRecodeAssist}); }

namespace {
// Runs installAssistants during static initialisation of this file, so the assistants are set
// without a call from elsewhere.
const bool installed = (installAssistants(), true);
}  // namespace

}  // namespace nolk
