// The worksheet: the spreadsheet grid in which the table windows show their tables. It stands in
// for the worksheet control of the original platform. Callers may rely on this: a sheet of 16,384
// rows by 256 columns over a sparse cell model (only cells that hold something cost memory), rows
// and columns counted from 1 in every member; cells hold a text (Windows-1252 bytes) or a number
// with a number format ("General", "#,##0", "#0.00", literal text in quotes such as "*"#0.00 or "-"),
// a font and a horizontal alignment; the members set the active cell and write into it without a
// repaint per cell; ranges are deleted with the four shift kinds (1 cells move left, 2 cells move
// up, 3 whole rows, 4 whole columns) and cleared; fixed rows and columns stay in view; user input
// can be locked; copy puts the selection on the clipboard as tab-delimited text; print paints the
// used range on the program's printer (platform/forms). Files of seven types (the codes of the
// open dialog, and one more): 1 and 5 .vts (our own format, described in vts.md beside this file,
// keeping everything the worksheet holds), 2 "Excel 4.0", 4 "Excel 5.0" and 7 "Excel 97" .xls
// (values, texts, formats, fonts, alignment, column widths, row heights and defined names;
// platform/xls; any of the three reads an .xls file of any version), 3 tab-delimited text as shown
// and 6 tab-delimited values.
// Writers replace a file only once the new one is complete; a damaged file gives an Error, never a
// crash. Its own dialogs (font, alignment, number format, column width, sort, go to, find and
// replace, row height, printer and page set-up, save) run through forms::runModal; the default font (that of
// every cell not given a font of its own) is chosen in the font chooser of platform/forms. It does
// not do: formulas, several sheets, colours, borders. Defined names name a range of cells.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>

class QPainter;
class QPrinter;

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "xls.h"

namespace worksheet {

// The grid: 16,384 rows by 256 columns, whatever a file's version could hold. A file with cells
// beyond is refused whole, never cut.
constexpr int kSheetRows = 16384;
constexpr int kSheetCols = 256;

// Shows a number in a number format; "General" (or "") shows up to eleven characters.
std::string formatNumber(double value, const std::string& format);
std::string formatGeneral(double value);

// A whole text that is a decimal number ("12", "-1.5", "2e3"; not "inf", "nan" or hex) as a number.
bool parseNumber(const std::string& text, double& value);

// A cell font as Qt shows it, and back.
QFont toQFont(const xls::Font& font);
xls::Font fromQFont(const QFont& font);

// A worksheet failure with the control's error number (20023: a save dialog was cancelled).
class Error : public std::runtime_error {
 public:
  Error(int number, const std::string& text) : std::runtime_error(text), number_(number) {}
  int number() const { return number_; }

 private:
  int number_;
};

// File types, as the open dialog numbers them.
enum FileType : int16_t {
  kVts = 1,
  kExcel4 = 2,
  kTabText = 3,
  kExcel5 = 4,
  kVts3 = 5,
  kTabValues = 6,
  kExcel8 = 7,  // "Excel 97": BIFF8
};

// A cell reference "B7" or a range "B2:D7" (letters in either case), 1-based; false when the text
// is neither or lies off the sheet.
bool parseRange(const std::string& text, int& r1, int& c1, int& r2, int& c2);

// A name of a range: 0-based corners, as the cell model counts.
struct DefinedName {
  std::string name;
  int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
};

// The cells of a sheet, 0-based, without any window.
class CellModel {
 public:
  struct Cell {
    uint16_t col = 0;
    enum Kind : uint8_t { Empty, Number, Text } kind = Empty;  // Empty: formatted only
    double number = 0;
    std::string text;
    uint32_t style = 0;
  };

  CellModel();
  const Cell* cell(int row, int col) const;
  Cell& at(int row, int col);  // made when missing
  void setText(int row, int col, std::string text);
  void setNumber(int row, int col, double value);
  void setStyle(int row, int col, const xls::Style& style);
  const xls::Style& style(int row, int col) const;
  const std::vector<xls::Style>& styles() const { return styles_; }
  uint32_t styleIndex(const xls::Style& style);
  void setBaseStyle(const xls::Style& style) { styles_[0] = style; }
  // Every style in font `from` takes font `to` (the cells that follow the default font).
  void replaceFont(const xls::Font& from, const xls::Font& to);
  // Deletes the range and shifts as `shift` says (1 left, 2 up, 3 rows, 4 columns).
  void deleteRange(int r1, int c1, int r2, int c2, int shift);
  // Clears the range: 1 contents and formats, 2 formats only, 3 contents only.
  void clearRange(int r1, int c1, int r2, int c2, int kind);
  void clear();
  // The last row and column that hold something; -1 when the sheet is empty.
  int lastRow() const;
  int lastCol() const;
  const std::vector<Cell>& row(int r) const { return rows_[static_cast<size_t>(r)]; }
  // The text a cell shows (its number in its format).
  std::string display(int row, int col) const;

  std::vector<uint16_t> widths;  // per column, in 1/256 of a digit's width; 0 = default
  std::vector<uint16_t> heights;  // per row, in twips; 0 = default
  std::vector<DefinedName> names;  // in the order of their names, compared without case
  // Notes a program keeps with the sheet (what its tables were built with); only .vts files keep them.
  std::map<std::string, std::string> notes;

 private:
  std::vector<std::vector<Cell>> rows_;
  std::vector<xls::Style> styles_;
};

class Worksheet : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit Worksheet(QWidget* parent = nullptr);

  static constexpr int kDefaultWidth = 2340;  // 1/256 digit widths: about nine digits
  static constexpr int kDefaultHeight = 300;  // twips: 15 points

  // The active cell and the selection (a range with the active cell at one corner).
  void setActiveCell(int row, int col);
  int activeRow() const { return row_; }
  int activeCol() const { return col_; }
  void setSelection(int r1, int c1, int r2, int c2);
  int selStartRow() const { return sel_[0]; }
  int selStartCol() const { return sel_[1]; }
  int selEndRow() const { return sel_[2]; }
  int selEndCol() const { return sel_[3]; }
  // "B2" or "B2:D7".
  QString selectionText() const;
  void goHome();
  // Every move of the active cell scrolls it into view (once painting is on again, when a caller
  // has suspended it); showActiveCell does so at any time.
  void showActiveCell();
  // Where a cell is in the viewport; a null rectangle when it is not shown.
  QRect cellRect(int row, int col) const;

  // Writing the active cell.
  void setText(const std::string& text);
  void setNumber(double value);
  void setNumberFormat(const std::string& format);
  // Alignment codes: 1 general, 2 left, 3 centre, 4 right.
  void setHAlign(int code);
  void setCellFont(const xls::Font& font);
  // The font of every cell in the default font; cells given another font keep theirs.
  void setDefaultFont(const xls::Font& font);
  xls::Font defaultFont() const { return model_.styles()[0].font; }
  // Reading any cell.
  std::string text(int row, int col) const;  // as shown
  bool isNumber(int row, int col) const;
  double number(int row, int col) const;
  std::string numberFormat(int row, int col) const;
  int hAlign(int row, int col) const;
  xls::Font cellFont(int row, int col) const;

  void deleteRange(int r1, int c1, int r2, int c2, int shift);
  void clearRange(int r1, int c1, int r2, int c2, int kind);
  int lastRow() const { return model_.lastRow() + 1; }  // 0 when empty
  int lastCol() const { return model_.lastCol() + 1; }
  int maxRow() const { return kSheetRows; }
  int maxCol() const { return kSheetCols; }

  void setFixedRows(int n);
  void setFixedCols(int n);
  int fixedRows() const { return fixedRows_; }
  int fixedCols() const { return fixedCols_; }
  // Width of a column in 1/256 of a digit's width.
  void setColWidth(int col, int width);
  int colWidth(int col) const;
  // Widens (never narrows) each column of the range so that every text cell in the range shows
  // whole where it cannot run on: texts aligned right or centred, and texts whose right neighbour
  // holds something. Measured in each cell's own font.
  void widenColumnsForTexts(int r1, int c1, int r2, int c2);
  // Height of a row in twips (1/20 point), 20 to 8180.
  void setRowHeight(int row, int height);
  int rowHeight(int row) const;

  // Defined names: a letter or "_" first, then letters, digits, "_" and "."; not a cell
  // reference. Defining a name again (in any case) moves it; defineName throws Error on a bad name.
  void defineName(const std::string& name, int r1, int c1, int r2, int c2);
  void deleteName(const std::string& name);
  const std::vector<DefinedName>& definedNames() const { return model_.names; }
  static bool validName(const std::string& name);

  // A note kept with the sheet under `key` ("" when none; an empty value removes it). Setting one
  // does not count as a change of the sheet; a .vts file keeps them, the other files do not.
  std::string note(const std::string& key) const;
  void setNote(const std::string& key, const std::string& value);

  // Editing and selecting by the user off (the members still write).
  void setUserInputLocked(bool locked);
  bool userInputLocked() const { return locked_; }
  void setBusyCursor(bool busy);

  // Clipboard: the selection as tab-delimited text as shown.
  void editCopy();
  void editCut();
  void editPaste();
  std::string selectionAsText() const;

  // Files of the six types; throw Error.
  void write(const std::string& path, int type) const;
  void read(const std::string& path, int type);

  // Paints the used range on the program's printer, after its printer dialog when showDialog;
  // false when the user cancelled.
  bool print(bool showDialog);
  // Pages a caller adds after the cells when the sheet prints (a table window's chart); the painter
  // is the printer's, untransformed.
  void setPrintAfter(std::function<void(QPrinter&, QPainter&)> pages) { printAfter_ = std::move(pages); }

  // The worksheet's own dialogs, on the selection; false when the user cancelled.
  bool fontDlg();
  bool defaultFontDlg();
  bool alignDlg();
  bool formatDlg();
  bool colWidthDlg();
  bool rowHeightDlg();
  // Defines and deletes names on a copy that OK keeps.
  bool namesDlg();
  bool sortDlg();
  bool gotoDlg();
  bool findDlg();
  bool findNext();  // the last find again, from the cell after the active one
  bool replaceDlg();
  // Help for the dialogs above: when set, Find and Replace have a Help button, and F1 in them
  // runs it with the dialog's object name ("FindCell", "ReplaceCell").
  void setDialogHelp(std::function<void(const std::string& dialog)> help) { dialogHelp_ = std::move(help); }
  bool printSetupDlg();
  // Orientation and margins of the program's printer, which print() then lays its pages out in;
  // Error when the margins leave no room on the page.
  bool pageSetupDlg();
  struct SaveChoice {
    std::string path;
    int type = 0;
  };
  // The save dialog: a file name and one of the six types; Error 20023 when cancelled.
  SaveChoice saveDlg(const std::string& title);

  // Suspends painting while a caller writes many cells; the window repaints once at the end.
  void setRepaint(bool on);

  // Whether what the files keep (cells, formats, widths, heights, names) has changed since the
  // sheet was made or read, or since the caller last marked it saved. Fixed rows and columns, the
  // selection and the view are no change.
  bool isModified() const { return modified_; }
  void setModified(bool on) { modified_ = on; }

  const CellModel& model() const { return model_; }

 signals:
  void editEnded(const QString& text);
  void selectionChanged();
  void keyPressed(int key);
  void gotFocus();
  void lostFocus();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  int columnPixels(int col) const;  // 1-based
  int rowPixels(int row) const;  // 1-based
  // The pixels from the top of the shown rows to the top of rows[index].
  int rowsTop(const std::vector<int>& rows, size_t index) const;
  void paintCells(QPainter& p, int firstRow, int firstCol, int width, int height, bool headers) const;
  bool cellAt(const QPoint& pos, int& row, int& col) const;
  void changed();  // the content changed: marks the sheet modified and repaints
  void moved();    // the active cell or the selection moved
  void repaintAll();
  void updateScrollBars();
  void startEdit(const QString& initial);
  void finishEdit();
  void forSelection(const std::function<void(xls::Style&)>& change);
  xls::Style activeStyle() const;
  void setActiveStyle(const xls::Style& style);

  CellModel model_;
  int row_ = 1, col_ = 1;
  int sel_[4] = {1, 1, 1, 1};
  int fixedRows_ = 0, fixedCols_ = 0;
  bool locked_ = false;
  bool repaint_ = true;
  bool scrollPending_ = false;  // the active cell moved while painting was suspended
  bool modified_ = false;
  class QLineEdit* editor_ = nullptr;
  bool forwarding_ = false;  // a key is being handed to the cell editor
  std::string findText_;
  std::function<void(const std::string&)> dialogHelp_;
  std::function<void(QPrinter&, QPainter&)> printAfter_;
};

}  // namespace worksheet
