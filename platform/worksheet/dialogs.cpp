// The worksheet's own dialogs: font, default font, alignment, number format, column width, sort,
// row height, defined names, go to, find and replace, printer and page set-up, and save. Each is a small form run through
// forms::runModal (so tests script it by its object name); fonts, files and printers go through
// platform/forms.
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>
#include <functional>

#include "forms.h"
#include "fundo2.h"
#include "prompt.h"
#include "worksheet.h"

namespace worksheet {
namespace {

// A dialog with a form layout and OK and Cancel.
class Form : public QDialog {
 public:
  // Both the dialog's object name and its caption are read as Latin-1. The QFormLayout is parented
  // to the dialog, so the dialog owns it and installs it as its layout.
  Form(QWidget* parent, const char* name, const char* caption) : QDialog(parent) {
    setObjectName(QString::fromLatin1(name));
    setWindowTitle(QString::fromLatin1(caption));
    layout_ = new QFormLayout(this);
  }
  // Gives the widget its object name, which is how tests and forms::runModal scripts find it, and
  // adds it as one labelled row. An empty label leaves the row without caption text. The widget is
  // returned with its own type, so callers can keep using it.
  template <class W>
  W* add(const char* label, const char* name, W* w) {
    w->setObjectName(QString::fromLatin1(name));
    layout_->addRow(QString::fromLatin1(label), w);
    return w;
  }
  // A Help button and the F1 key that run `help` with the dialog's name.
  void offerHelp(const std::function<void(const std::string&)>& help) { help_ = help; }
  // The first run adds OK and Cancel, plus Help when offerHelp was called, and remembers the box
  // in buttons_. Later runs, as in the retry loops of gotoDlg and saveDlg, show the same form
  // again without adding a second box. Help set after the first run is therefore never offered.
  bool run() {
    if (buttons_) return forms::runModal(*this) == QDialog::Accepted;
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (help_) {
      QPushButton* helpButton = buttons->addButton(QDialogButtonBox::Help);
      helpButton->setObjectName(QStringLiteral("Help"));
      const std::string name = objectName().toStdString();
      // The lambda copies help_ and the object name, so a later offerHelp call does not change
      // what an already connected button runs.
      auto show = [help = help_, name] { help(name); };
      connect(buttons, &QDialogButtonBox::helpRequested, this, show);
      forms::addHelpKey(this, show);
    }
    layout_->addRow(buttons);
    buttons_ = buttons;
    return forms::runModal(*this) == QDialog::Accepted;
  }

 private:
  QFormLayout* layout_;
  QDialogButtonBox* buttons_ = nullptr;
  std::function<void(const std::string&)> help_;
};

// Indexed by a save type code minus one: code 1 is "Formula One format" and code 7 is "Excel 97
// format". saveDlg stores the code itself as each item's data.
const char* const kTypeNames[7] = {"Formula One format", "Excel 4.0 format", "Tab-delimited text file",
                                   "Excel 5.0 format", "Formula One v.3 format",
                                   "Tab-delimited text file values only", "Excel 97 format"};

// "B7": letters of the column, then the row, from `i` on; false when that is not a cell.
bool parseCell(const std::string& text, size_t& i, int& row, int& col) {
  // Letters build a base-26 number with A = 1, so "AB" gives 1×26 + 2 = 28. Digits then build the
  // row, so "B7" gives column 2 and row 7.
  col = 0;
  row = 0;
  size_t start = i;
  // Reading stops once the column passes kSheetCols, which keeps the number from overflowing. Any
  // letters left over stay unread, and the caller then fails because the text is not used up.
  while (i < text.size() && fundo2::isLetter(text[i]) && col <= kSheetCols)
    col = col * 26 + (fundo2::lower(text[i++]) - 'a' + 1);
  if (i == start) return false;
  start = i;
  while (i < text.size() && fundo2::isDigit(text[i]) && row <= kSheetRows)
    row = row * 10 + (text[i++] - '0');
  // At least one digit is needed, and both parts must lie within the sheet, counted from 1.
  return i > start && col >= 1 && col <= kSheetCols && row >= 1 && row <= kSheetRows;
}

// This is the inverse of parseCell's column reading. For column 28, (27 % 26) gives 'B' and (27 /
// 26) leaves 1, which gives 'A', so the name is "AB".
std::string cellName(int row, int col) {
  std::string letters;
  for (int c = col; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row);
}

// DefinedName keeps zero-based corners, so one is added to each. A range of one cell is written as
// that cell alone, for example "C3" rather than "C3:C3".
std::string rangeText(const DefinedName& n) {
  std::string first = cellName(n.r1 + 1, n.c1 + 1);
  if (n.r1 == n.r2 && n.c1 == n.c2) return first;
  return first + ":" + cellName(n.r2 + 1, n.c2 + 1);
}

}  // namespace

// Accepts "B7" or "B7:D9" with nothing after it. Corners given in reverse, such as "D9:B7", are
// swapped so that r1 ≤ r2 and c1 ≤ c2. A single cell gives equal corners.
bool parseRange(const std::string& text, int& r1, int& c1, int& r2, int& c2) {
  size_t i = 0;
  if (!parseCell(text, i, r1, c1)) return false;
  r2 = r1;
  c2 = c1;
  if (i < text.size() && text[i] == ':') {
    ++i;
    if (!parseCell(text, i, r2, c2)) return false;
    if (r2 < r1) std::swap(r1, r2);
    if (c2 < c1) std::swap(c1, c2);
  }
  return i == text.size();
}

// A name is 1 to 255 characters: a letter or underscore first, then letters, digits, '_' or '.'. A
// colon never passes the character check, so parseRange can only match the single-cell form here.
bool Worksheet::validName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  if (!fundo2::isLetter(name[0]) && name[0] != '_') return false;
  for (char ch : name)
    if (!fundo2::isLetterOrDigit(ch) && ch != '_' && ch != '.') return false;
  int r1, c1, r2, c2;
  return !parseRange(name, r1, c1, r2, c2);  // "AB12" would be read as a cell
}

// Any existing name that matches ignoring case is removed first, so defining it again replaces it.
// The corners are ordered, clamped to 1..maxRow() and 1..maxCol(), and stored zero-based.
void Worksheet::defineName(const std::string& name, int r1, int c1, int r2, int c2) {
  if (!validName(name)) throw Error(20025, "\"" + name + "\" is not a valid name.");
  deleteName(name);
  DefinedName n{name, std::clamp(std::min(r1, r2), 1, maxRow()) - 1, std::clamp(std::min(c1, c2), 1, maxCol()) - 1,
                std::clamp(std::max(r1, r2), 1, maxRow()) - 1, std::clamp(std::max(c1, c2), 1, maxCol()) - 1};
  auto& names = model_.names;
  // Inserts before the first name that is greater in lower case. This keeps the list sorted
  // ignoring case, so the names dialog shows it in that order.
  auto at = std::find_if(names.begin(), names.end(), [&](const DefinedName& d) { return fundo2::lower(d.name) > fundo2::lower(name); });
  names.insert(at, n);
  modified_ = true;
}

// Matches ignoring case, and marks the sheet modified only when something was actually removed.
void Worksheet::deleteName(const std::string& name) {
  if (std::erase_if(model_.names, [&](const DefinedName& d) { return fundo2::sameIgnoringCase(d.name, name); }))
    modified_ = true;
}

// Define and Delete change model_.names at once, and fill() redraws the list after each. Only OK
// keeps those changes.
bool Worksheet::namesDlg() {
  Form form(this, "DefinedNames", "Defined Names");
  auto* list = form.add("Names", "Names", new QListWidget);
  auto* name = form.add("&Name", "Name", new QLineEdit);
  auto* ref = form.add("&Refers to", "Reference", new QLineEdit(selectionText()));
  auto* define = form.add("", "Define", new QPushButton(QStringLiteral("&Define")));
  auto* remove = form.add("", "Delete", new QPushButton(QStringLiteral("D&elete")));
  // Without this, Enter in a line edit would press Define or Delete instead of OK.
  define->setAutoDefault(false);
  remove->setAutoDefault(false);
  // The dialog works on a copy: Cancel leaves the sheet's names as they were.
  const std::vector<DefinedName> before = model_.names;
  const bool wasModified = modified_;
  auto fill = [&] {
    list->clear();
    for (const DefinedName& n : model_.names)
      list->addItem(forms::fromCp1252(n.name) + QLatin1Char('\t') + QString::fromStdString(rangeText(n)));
  };
  fill();
  // Rows line up with model_.names because fill() lists the names in that order. A row of -1, when
  // the list is cleared, is ignored.
  QObject::connect(list, &QListWidget::currentRowChanged, &form, [&](int i) {
    if (i < 0 || i >= static_cast<int>(model_.names.size())) return;
    name->setText(forms::fromCp1252(model_.names[static_cast<size_t>(i)].name));
    ref->setText(QString::fromStdString(rangeText(model_.names[static_cast<size_t>(i)])));
  });
  // A bad name or reference shows a warning and defines nothing. The list is refilled either way.
  QObject::connect(define, &QPushButton::clicked, &form, [&] {
    const std::string n = fundo2::trim(forms::toCp1252(name->text()), fundo2::kSpaces);
    int r1, c1, r2, c2;
    if (!validName(n))
      prompt::message("Invalid name.", prompt::Icon::Warning);
    else if (!parseRange(fundo2::trim(ref->text().toStdString(), fundo2::kSpaces), r1, c1, r2, c2))
      prompt::message("Invalid reference.", prompt::Icon::Warning);
    else
      defineName(n, r1, c1, r2, c2);
    fill();
  });
  QObject::connect(remove, &QPushButton::clicked, &form, [&] {
    deleteName(fundo2::trim(forms::toCp1252(name->text()), fundo2::kSpaces));
    fill();
  });
  // Cancel puts back both the names and the modified flag as they were before the dialog opened.
  if (form.run()) return true;
  model_.names = before;
  modified_ = wasModified;
  return false;
}

// sel_ holds the selection's first row, first column, last row and last column, counted from 1 and
// inclusive. The model counts from 0. Each cell's style is read, changed and written back, and
// changed() runs once at the end.
void Worksheet::forSelection(const std::function<void(xls::Style&)>& change) {
  for (int r = sel_[0]; r <= sel_[2]; ++r)
    for (int c = sel_[1]; c <= sel_[3]; ++c) {
      xls::Style s = model_.style(r - 1, c - 1);
      change(s);
      model_.setStyle(r - 1, c - 1, s);
    }
  changed();
}

bool Worksheet::fontDlg() {
  // The dialog starts from the active cell's font, and the chosen font then goes to every selected
  // cell.
  std::optional<QFont> f = forms::ChooseFont(toQFont(cellFont(row_, col_)), "Font");
  if (!f) return false;
  xls::Font chosen = fromQFont(*f);
  forSelection([&](xls::Style& s) { s.font = chosen; });
  return true;
}

bool Worksheet::defaultFontDlg() {
  std::optional<QFont> f = forms::ChooseFont(toQFont(defaultFont()), "Default Font");
  if (!f) return false;
  setDefaultFont(fromQFont(*f));
  return true;
}

// Button ids 1 to 4 follow the names array, and the active cell's hAlign code picks which button
// starts checked.
bool Worksheet::alignDlg() {
  Form form(this, "Alignment", "Alignment");
  auto* group = new QButtonGroup(&form);
  const char* names[4] = {"General", "Left", "Center", "Right"};
  int current = hAlign(row_, col_);
  for (int i = 0; i < 4; ++i) {
    auto* b = form.add("", names[i], new QRadioButton(QString::fromLatin1(names[i])));
    group->addButton(b, i + 1);
    b->setChecked(i + 1 == current);
  }
  if (!form.run()) return false;
  // checkedId() is -1 when no button is checked, and max turns that into 1 (General). The stored
  // align is the id minus one.
  int code = std::max(1, group->checkedId());
  forSelection([&](xls::Style& s) { s.align = static_cast<xls::Align>(code - 1); });
  return true;
}

bool Worksheet::formatDlg() {
  Form form(this, "NumberFormat", "Number Format");
  auto* box = form.add("&Format", "FormatText", new QComboBox);
  box->setEditable(true);
  for (const char* f : {"General", "#,##0", "##0.0", "#0.00", "#,##0.00", "0%", "0.00%", "0.00E+00"})
    box->addItem(QString::fromLatin1(f));
  box->setEditText(forms::fromCp1252(numberFormat(row_, col_)));
  if (!form.run()) return false;
  std::string format = forms::toCp1252(box->currentText());
  // An empty format is saved as "General".
  if (format.empty()) format = "General";
  forSelection([&](xls::Style& s) { s.format = format; });
  return true;
}

bool Worksheet::colWidthDlg() {
  Form form(this, "ColumnWidth", "Column Width");
  auto* box = form.add("&Width in characters", "Width", new QSpinBox);
  box->setRange(0, 255);
  // Widths are kept in 1/256ths of a character and rounded to the nearest whole one. For example,
  // 2432 becomes (2432 + 128) / 256 = 10. Every selected column gets the new width times 256.
  box->setValue((colWidth(col_) + 128) / 256);
  if (!form.run()) return false;
  for (int c = sel_[1]; c <= sel_[3]; ++c) setColWidth(c, box->value() * 256);
  return true;
}

bool Worksheet::rowHeightDlg() {
  Form form(this, "RowHeight", "Row Height");
  auto* box = form.add("&Height in points", "Height", new QDoubleSpinBox);
  box->setRange(1, 409);
  box->setDecimals(2);
  // Heights are kept in twips, 20 per point. For example, 12.75 points is stored as 255 twips,
  // with 0.5 added for rounding.
  box->setValue(rowHeight(row_) / 20.0);
  if (!form.run()) return false;
  const int twips = static_cast<int>(box->value() * 20 + 0.5);
  for (int r = sel_[0]; r <= sel_[2]; ++r) setRowHeight(r, twips);
  return true;
}

bool Worksheet::sortDlg() {
  Form form(this, "Sort", "Sort");
  auto* key = form.add("Sort by &column", "KeyColumn", new QSpinBox);
  // The key column can only be one of the selection's columns. The spin box's range limits the
  // active column to that span.
  key->setRange(sel_[1], sel_[3]);
  key->setValue(col_);
  auto* descending = form.add("", "Descending", new QRadioButton(QStringLiteral("&Descending")));
  if (!form.run()) return false;
  // Rows of the selection, numbers before texts, each row moved whole within the selection.
  int k = key->value();
  // Each row's occupied cells are copied out first, because clearRange below empties the
  // selection. order holds row offsets from the selection's top.
  std::vector<std::vector<CellModel::Cell>> rows;
  std::vector<int> order;
  for (int r = sel_[0]; r <= sel_[2]; ++r) {
    std::vector<CellModel::Cell> cells;
    for (int c = sel_[1]; c <= sel_[3]; ++c)
      if (const CellModel::Cell* cell = model_.cell(r - 1, c - 1)) cells.push_back(*cell);
    rows.push_back(cells);
    order.push_back(r - sel_[0]);
  }
  // The key cells are read from the model before it is cleared, while the sort runs.
  auto keyOf = [&](int i) { return model_.cell(sel_[0] + i - 1, k - 1); };
  auto less = [&](int a, int b) {
    const CellModel::Cell *x = keyOf(a), *y = keyOf(b);
    // A missing or Empty key cell gets rank 3, so it sorts after every other kind. Kinds that
    // differ sort by their kind value. Within a kind, numbers compare by value and texts ignoring
    // case, reversed when Descending is checked. Any other kind counts as equal.
    int kx = x ? x->kind : 3, ky = y ? y->kind : 3;  // empty cells last
    if (kx == CellModel::Cell::Empty) kx = 3;
    if (ky == CellModel::Cell::Empty) ky = 3;
    if (kx != ky) return kx < ky;
    if (kx == CellModel::Cell::Number) return descending->isChecked() ? x->number > y->number : x->number < y->number;
    if (kx == CellModel::Cell::Text) {
      const std::string lx = fundo2::lower(x->text), ly = fundo2::lower(y->text);
      return descending->isChecked() ? lx > ly : lx < ly;
    }
    return false;
  };
  // stable_sort keeps rows with equal keys in their first order.
  std::stable_sort(order.begin(), order.end(), less);
  model_.clearRange(sel_[0] - 1, sel_[1] - 1, sel_[2] - 1, sel_[3] - 1, 1);
  // The row at sorted position i is written to the selection's top row plus i, and each cell keeps
  // its own column.
  for (size_t i = 0; i < order.size(); ++i)
    for (const CellModel::Cell& c : rows[static_cast<size_t>(order[i])]) {
      CellModel::Cell& to = model_.at(sel_[0] - 1 + static_cast<int>(i), c.col);
      to = c;
    }
  changed();
  return true;
}

bool Worksheet::gotoDlg() {
  Form form(this, "GoTo", "Go To");
  auto* ref = form.add("&Reference", "Reference", new QLineEdit);
  // Only a single cell is accepted. A range or bad text warns and shows the form again, until OK
  // with a valid cell or Cancel.
  for (;;) {
    if (!form.run()) return false;
    std::string text = fundo2::trim(ref->text().toStdString(), fundo2::kSpaces);
    size_t i = 0;
    int row, col;
    if (parseCell(text, i, row, col) && i == text.size()) {
      setActiveCell(row, col);
      return true;
    }
    prompt::message("Invalid reference.", prompt::Icon::Warning);
  }
}

// Finds a case-insensitive substring in the shown text of cells within lastRow() by lastCol().
bool Worksheet::findNext() {
  if (findText_.empty()) return false;
  std::string needle = fundo2::lower(findText_);
  int lastR = lastRow(), lastC = lastCol();
  if (lastR == 0) return false;
  // Row by row from the cell after the active one, round to the start.
  int total = lastR * lastC;
  // Cells are numbered row by row from 0. With 3 rows, 4 columns and the active cell in row 2,
  // column 4, start is 7 and the first cell tried is 8, which is row 3, column 1. The active cell
  // is kept inside the used area, and is itself tried last after the search wraps.
  int start = (std::min(row_, lastR) - 1) * lastC + std::min(col_, lastC) - 1;
  for (int step = 1; step <= total; ++step) {
    int at = (start + step) % total;
    int r = at / lastC + 1, c = at % lastC + 1;
    if (fundo2::lower(text(r, c)).find(needle) != std::string::npos) {
      setActiveCell(r, c);
      return true;
    }
  }
  prompt::message("\"" + findText_ + "\" was not found.", prompt::Icon::Information);
  return false;
}

bool Worksheet::findDlg() {
  Form form(this, "FindCell", "Find");
  form.offerHelp(dialogHelp_);
  auto* what = form.add("Find &what", "FindWhat", new QLineEdit(forms::fromCp1252(findText_)));
  if (!form.run()) return false;
  findText_ = forms::toCp1252(what->text());
  return findNext();
}

bool Worksheet::replaceDlg() {
  Form form(this, "ReplaceCell", "Replace");
  form.offerHelp(dialogHelp_);
  auto* what = form.add("Find &what", "FindWhat", new QLineEdit(forms::fromCp1252(findText_)));
  auto* with = form.add("Replace &with", "ReplaceWith", new QLineEdit);
  if (!form.run()) return false;
  findText_ = forms::toCp1252(what->text());
  std::string by = forms::toCp1252(with->text());
  // An empty search text replaces nothing and returns false. Otherwise the result is true even
  // when no cell matched.
  if (findText_.empty()) return false;
  // Every text cell of the sheet; numbers are left alone.
  bool replaced = false;
  for (int r = 1; r <= lastRow(); ++r)
    for (int c = 1; c <= lastCol(); ++c) {
      const CellModel::Cell* cell = model_.cell(r - 1, c - 1);
      if (!cell || cell->kind != CellModel::Cell::Text) continue;
      std::string t = cell->text;
      bool hit = false;
      // The match is case-sensitive, unlike findNext. Moving past the inserted text keeps it from
      // being matched again, so replacing "a" with "aa" ends.
      for (size_t at = 0; (at = t.find(findText_, at)) != std::string::npos; at += by.size()) {
        t.replace(at, findText_.size(), by);
        hit = true;
      }
      if (hit) model_.setText(r - 1, c - 1, t);
      replaced = replaced || hit;
    }
  if (replaced) changed();
  return true;
}

bool Worksheet::printSetupDlg() { return forms::ChoosePrinter("Print Setup"); }

bool Worksheet::pageSetupDlg() {
  QPrinter& printer = forms::printer();
  QPageLayout layout = printer.pageLayout();
  Form form(this, "PageSetup", "Page Setup");
  auto* portrait = form.add("Orientation", "Portrait", new QRadioButton(QStringLiteral("&Portrait")));
  auto* landscape = form.add("", "Landscape", new QRadioButton(QStringLiteral("&Landscape")));
  (layout.orientation() == QPageLayout::Landscape ? landscape : portrait)->setChecked(true);
  // Margins are shown and set in inches, each 0 to 4 in steps of 0.25.
  const QMarginsF now = layout.margins(QPageLayout::Inch);
  struct Margin {
    const char* label;
    const char* name;
    double value;
  } margins[4] = {{"&Left margin (inches)", "LeftMargin", now.left()},
                  {"&Right margin (inches)", "RightMargin", now.right()},
                  {"&Top margin (inches)", "TopMargin", now.top()},
                  {"&Bottom margin (inches)", "BottomMargin", now.bottom()}};
  QDoubleSpinBox* boxes[4];
  for (int i = 0; i < 4; ++i) {
    boxes[i] = form.add(margins[i].label, margins[i].name, new QDoubleSpinBox);
    boxes[i]->setRange(0, 4);
    boxes[i]->setSingleStep(0.25);
    boxes[i]->setValue(margins[i].value);
  }
  if (!form.run()) return false;
  // Orientation first: the margins are checked against the page as it will be printed.
  printer.setPageOrientation(landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait);
  // QMarginsF takes left, top, right and bottom, hence boxes 0, 2, 1 and 3. When the printer
  // refuses the margins, error 20024 is thrown after the orientation has already been changed.
  const QMarginsF chosen(boxes[0]->value(), boxes[2]->value(), boxes[1]->value(), boxes[3]->value());
  if (!printer.setPageMargins(chosen, QPageLayout::Inch))
    throw Error(20024, "The margins do not leave room on the page.");
  return true;
}

Worksheet::SaveChoice Worksheet::saveDlg(const std::string& asked) {
  // A title of blanks (the table windows ask with one) would leave the dialog without a caption.
  const std::string title = fundo2::trimmed(asked).empty() ? "Save As" : asked;
  Form form(this, "WorksheetSave", title.c_str());
  auto* name = new QLineEdit;
  auto* browse = new QPushButton(QStringLiteral("..."));
  browse->setObjectName(QStringLiteral("Browse"));
  auto* row = new QWidget;
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->addWidget(name);
  rowLayout->addWidget(browse);
  name->setObjectName(QStringLiteral("FileName"));
  form.add("File &name", "FileRow", row);
  auto* type = form.add("Save as &type", "FileType", new QComboBox);
  // The type list goes in the order 1, 5, 7, 4, 2, 3, 6, and each item carries its code, which the
  // result returns.
  for (int code : {1, 5, 7, 4, 2, 3, 6}) type->addItem(QString::fromLatin1(kTypeNames[code - 1]), code);
  QObject::connect(browse, &QPushButton::clicked, &form, [&] {
    std::string path = forms::SaveFileName(title, "Worksheet files(*.vts;*.xls;*.txt)|*.vts;*.xls;*.txt");
    if (!path.empty()) name->setText(QFile::decodeName(QByteArray::fromStdString(path)));
  });
  // An empty file name warns and shows the form again. Cancel throws error 20023, so a caller
  // never gets an empty choice back.
  for (;;) {
    if (!form.run()) throw Error(20023, "The save was cancelled.");
    std::string path = QFile::encodeName(name->text()).toStdString();
    if (!path.empty()) return {path, type->currentData().toInt()};
    prompt::message("No filename specified.", prompt::Icon::Warning);
  }
}

}  // namespace worksheet
