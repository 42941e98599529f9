// The worksheet window: paints only the visible part of the sheet (headers, fixed rows and columns,
// then the scrolled cells), edits a cell in a line editor laid over it, and prints the used range.
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>

#include <algorithm>
#include <map>

#include "forms.h"
#include "worksheet.h"

namespace worksheet {
namespace {

// Pixel sizes of the header bands: the strip of column letters along the top and the strip of row
// numbers down the left. Cell painting, hit testing and scrolling all start after them.
constexpr int kHeaderHeight = 20;
constexpr int kHeaderWidth = 44;

// Builds the column letters in base 26 with no zero digit, working from the last letter to the
// first. For 27: (26 % 26) gives 'A', c becomes 1, then another 'A', so "AA". For 256: 'V', then c
// = 9, then 'I', so "IV". A column of 0 or less gives an empty string.
QString columnName(int col) {
  QString name;
  for (int c = col; c > 0; c = (c - 1) / 26) name.prepend(QChar('A' + (c - 1) % 26));
  return name;
}

}  // namespace

QFont toQFont(const xls::Font& f) {
  // The size is stored in twips, 20 to a point, so 240 twips becomes a 12-point font.
  QFont q(forms::fromCp1252(f.name));
  q.setPointSizeF(f.twips / 20.0);
  q.setBold(f.bold);
  q.setItalic(f.italic);
  q.setUnderline(f.underline);
  q.setStrikeOut(f.strikeout);
  return q;
}

xls::Font fromQFont(const QFont& q) {
  xls::Font f;
  f.name = forms::toCp1252(q.family());
  // Points back to twips, kept between 20 and 8000 (1 to 400 points) so the value fits the 16-bit
  // field. A 12-point font gives 240.
  f.twips = static_cast<uint16_t>(std::clamp(q.pointSizeF() * 20, 20.0, 8000.0));
  f.bold = q.bold();
  f.italic = q.italic();
  f.underline = q.underline();
  f.strikeout = q.strikeOut();
  return f;
}

Worksheet::Worksheet(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("Worksheet"));
  // StrongFocus lets the sheet take keys after both a click and Tab. The scroll bar ranges are set
  // at once so they are right before the first resize.
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  updateScrollBars();
}

// ---- the active cell and the selection ----

void Worksheet::setActiveCell(int row, int col) {
  // Each move is clamped to the sheet and collapses the selection onto the active cell. moved()
  // then scrolls and repaints, or defers the scroll while painting is suspended.
  row_ = std::clamp(row, 1, maxRow());
  col_ = std::clamp(col, 1, maxCol());
  sel_[0] = sel_[2] = row_;
  sel_[1] = sel_[3] = col_;
  moved();
}

void Worksheet::setSelection(int r1, int c1, int r2, int c2) {
  // The corners are sorted so that sel_[0..1] is always the top-left and sel_[2..3] the
  // bottom-right. The active cell stays at (r1, c1), which need not be top-left. For example,
  // setSelection(5, 3, 2, 1) gives a selection of rows 2 to 5 and columns 1 to 3, with the active
  // cell at row 5, column 3.
  sel_[0] = std::clamp(std::min(r1, r2), 1, maxRow());
  sel_[1] = std::clamp(std::min(c1, c2), 1, maxCol());
  sel_[2] = std::clamp(std::max(r1, r2), 1, maxRow());
  sel_[3] = std::clamp(std::max(c1, c2), 1, maxCol());
  row_ = std::clamp(r1, 1, maxRow());
  col_ = std::clamp(c1, 1, maxCol());
  moved();
}

QString Worksheet::selectionText() const {
  QString first = columnName(sel_[1]) + QString::number(sel_[0]);
  if (sel_[0] == sel_[2] && sel_[1] == sel_[3]) return first;
  return first + ':' + columnName(sel_[3]) + QString::number(sel_[2]);
}

// The first scrolled row or column that shows `index` whole in `room` pixels after the fixed ones:
// unchanged when it is shown already, else the one that puts it first (moving back) or last
// (moving on). Fixed ones are always shown.
template <typename Size>
static int scrollFor(int index, int fixed, int first, int room, Size size) {
  // Fixed rows or columns never scroll, so the scroll value is left alone. scrolled is the value
  // whose first scrolled entry is index itself.
  if (index <= fixed) return first;
  const int scrolled = index - fixed - 1;  // the scroll value that puts it first
  // index is at or before the first scrolled entry now shown, so it is brought to the top or left
  // edge.
  if (scrolled <= first) return scrolled;
  int used = 0;
  // Adds up the sizes from the first shown scrolled entry through index; if the total stays within
  // room, index already ends inside the view.
  for (int i = fixed + 1 + first; i <= index; ++i) {
    used += size(i);
    if (used > room) break;
  }
  if (used <= room) return first;
  // Back from index while the rows or columns still fit; index alone when it is wider than the room.
  int top = index;
  // Worked example: fixed = 1, 20-pixel rows, room = 100, index = 10. The loop takes rows 9, 8, 7
  // and 6, reaching 100 pixels, and stops before row 5. The result is 6 - 1 - 1 = 4, which shows
  // rows 6 to 10.
  used = size(index);
  while (top - 1 > fixed && used + size(top - 1) <= room) used += size(--top);
  return top - fixed - 1;
}

void Worksheet::showActiveCell() {
  scrollPending_ = false;
  // The room for scrolled rows and columns is the viewport minus the header band and the fixed
  // panes. The scroll bars clamp the values given to their ranges.
  int fixedHeight = 0, fixedWidth = 0;
  for (int r = 1; r <= fixedRows_; ++r) fixedHeight += rowPixels(r);
  for (int c = 1; c <= fixedCols_; ++c) fixedWidth += columnPixels(c);
  QScrollBar* down = verticalScrollBar();
  QScrollBar* across = horizontalScrollBar();
  down->setValue(scrollFor(row_, fixedRows_, down->value(), viewport()->height() - kHeaderHeight - fixedHeight,
                           [this](int r) { return rowPixels(r); }));
  across->setValue(scrollFor(col_, fixedCols_, across->value(), viewport()->width() - kHeaderWidth - fixedWidth,
                             [this](int c) { return columnPixels(c); }));
}

void Worksheet::moved() {
  // While painting is suspended, only a flag is set; setRepaint runs the scroll later. The signal
  // goes out either way.
  if (repaint_) {
    showActiveCell();
    viewport()->update();
  } else {
    scrollPending_ = true;
  }
  emit selectionChanged();
}

void Worksheet::goHome() {
  setActiveCell(1, 1);
  // setActiveCell leaves the scroll alone when row 1 or column 1 is fixed, or when painting is
  // suspended. Resetting both bars here always returns the view to the top-left.
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
}

// ---- writing and reading cells ----

xls::Style Worksheet::activeStyle() const { return model_.style(row_ - 1, col_ - 1); }

void Worksheet::setActiveStyle(const xls::Style& style) {
  // The model counts from 0 and the widget from 1. Every write goes through changed(), so the
  // sheet is marked modified.
  model_.setStyle(row_ - 1, col_ - 1, style);
  changed();
}

void Worksheet::setText(const std::string& text) {
  model_.setText(row_ - 1, col_ - 1, text);
  changed();
}

void Worksheet::setNumber(double value) {
  model_.setNumber(row_ - 1, col_ - 1, value);
  changed();
}

void Worksheet::setNumberFormat(const std::string& format) {
  xls::Style s = activeStyle();
  // An empty format string is stored as "General".
  s.format = format.empty() ? "General" : format;
  setActiveStyle(s);
}

void Worksheet::setHAlign(int code) {
  xls::Style s = activeStyle();
  // The code is clamped to 1..4 and shifted to the enum's 0-based value; hAlign adds the 1 back.
  // An out-of-range code such as 9 is stored as 4.
  s.align = static_cast<xls::Align>(std::clamp(code, 1, 4) - 1);
  setActiveStyle(s);
}

void Worksheet::setCellFont(const xls::Font& font) {
  xls::Style s = activeStyle();
  s.font = font;
  setActiveStyle(s);
}

void Worksheet::setDefaultFont(const xls::Font& font) {
  // Cells formatted while in the default font follow it too; only a font set on purpose stays.
  model_.replaceFont(defaultFont(), font);
  changed();
}

// The shown text: a number comes back formatted in its cell's format.
std::string Worksheet::text(int row, int col) const { return model_.display(row - 1, col - 1); }

bool Worksheet::isNumber(int row, int col) const {
  const CellModel::Cell* c = model_.cell(row - 1, col - 1);
  // A cell with no entry in the model is not a number.
  return c && c->kind == CellModel::Cell::Number;
}

double Worksheet::number(int row, int col) const {
  const CellModel::Cell* c = model_.cell(row - 1, col - 1);
  // A cell with no entry in the model reads as 0.
  return c ? c->number : 0;
}

std::string Worksheet::numberFormat(int row, int col) const { return model_.style(row - 1, col - 1).format; }
int Worksheet::hAlign(int row, int col) const { return static_cast<int>(model_.style(row - 1, col - 1).align) + 1; }
xls::Font Worksheet::cellFont(int row, int col) const { return model_.style(row - 1, col - 1).font; }

void Worksheet::deleteRange(int r1, int c1, int r2, int c2, int shift) {
  // The shift kind is checked here, before the model changes anything; Error 20002 leaves the
  // sheet as it was.
  if (shift < 1 || shift > 4) throw Error(20002, "Unknown kind of shift.");
  model_.deleteRange(r1 - 1, c1 - 1, r2 - 1, c2 - 1, shift);
  changed();
}

void Worksheet::clearRange(int r1, int c1, int r2, int c2, int kind) {
  model_.clearRange(r1 - 1, c1 - 1, r2 - 1, c2 - 1, kind);
  changed();
}

void Worksheet::setFixedRows(int n) {
  // At most maxRow() - 1 rows can be fixed, so at least one row always scrolls. This calls
  // repaintAll, not changed(), so fixing rows does not mark the sheet modified.
  fixedRows_ = std::clamp(n, 0, maxRow() - 1);
  repaintAll();
}

void Worksheet::setFixedCols(int n) {
  fixedCols_ = std::clamp(n, 0, maxCol() - 1);
  repaintAll();
}

void Worksheet::setColWidth(int col, int width) {
  // A column off the sheet is ignored without an error. The widths vector grows on demand, and its
  // zero entries mean the default width. Storing 0 therefore restores the default.
  if (col < 1 || col > maxCol()) return;
  auto& w = model_.widths;
  if (static_cast<int>(w.size()) < col) w.resize(static_cast<size_t>(col));
  w[static_cast<size_t>(col - 1)] = static_cast<uint16_t>(std::clamp(width, 0, 65535));
  changed();
}

void Worksheet::widenColumnsForTexts(int r1, int c1, int r2, int c2) {
  r1 = std::clamp(r1, 1, maxRow());
  r2 = std::clamp(r2, 1, maxRow());
  c1 = std::clamp(c1, 1, maxCol());
  c2 = std::clamp(c2, 1, maxCol());
  // need is indexed by the 1-based column, so it holds maxCol() + 1 entries. Metrics are cached
  // per style index, so each font is built once.
  std::vector<int> need(static_cast<size_t>(maxCol()) + 1, 0);  // pixels, by column
  std::map<uint32_t, QFontMetrics> metrics;                    // by style
  for (int r = r1; r <= r2; ++r) {
    const auto& row = model_.row(r - 1);
    for (size_t i = 0; i < row.size(); ++i) {
      const CellModel::Cell& cell = row[i];
      const int c = cell.col + 1;
      if (c < c1 || c > c2 || cell.kind != CellModel::Cell::Text || cell.text.empty()) continue;
      const xls::Style& st = model_.styles()[cell.style];
      const bool left = st.align == xls::Align::Left || st.align == xls::Align::General;
      // Only the next stored entry of the row is checked: it must hold the very next column and
      // must not be an Empty, format-only cell.
      const bool neighbour = i + 1 < row.size() && row[i + 1].col == cell.col + 1 &&
                             row[i + 1].kind != CellModel::Cell::Empty;
      if (left && !neighbour) continue;  // runs on into the empty cell to its right
      auto m = metrics.find(cell.style);
      if (m == metrics.end()) m = metrics.emplace(cell.style, QFontMetrics(toQFont(st.font))).first;
      // The extra 6 pixels match the 3-pixel margin that paintCells leaves on each side of a
      // cell's text.
      need[static_cast<size_t>(c)] =
          std::max(need[static_cast<size_t>(c)], m->second.horizontalAdvance(forms::fromCp1252(cell.text)) + 6);
    }
  }
  bool widened = false;
  for (int c = c1; c <= c2; ++c) {
    const int pixels = need[static_cast<size_t>(c)];
    if (pixels <= columnPixels(c)) continue;
    // columnPixels is width * 7 / 256 + 5: the smallest width that gives these pixels.
    const int width = ((pixels - 5) * 256 + 6) / 7;
    auto& w = model_.widths;
    if (static_cast<int>(w.size()) < c) w.resize(static_cast<size_t>(c));
    w[static_cast<size_t>(c - 1)] = static_cast<uint16_t>(std::min(width, 65535));
    widened = true;
  }
  // The sheet counts as changed only when some column actually grew.
  if (widened) changed();
}

void Worksheet::setRowHeight(int row, int height) {
  if (row < 1 || row > maxRow()) return;
  auto& h = model_.heights;
  if (static_cast<int>(h.size()) < row) h.resize(static_cast<size_t>(row));
  // A row off the sheet is ignored. Heights are clamped to 20..8180 twips, and the vector grows on
  // demand.
  h[static_cast<size_t>(row - 1)] = static_cast<uint16_t>(std::clamp(height, 20, 8180));
  changed();
}

int Worksheet::rowHeight(int row) const {
  const auto& h = model_.heights;
  // A zero entry, or a row beyond the vector, reads as the default of 300 twips.
  if (row >= 1 && row <= static_cast<int>(h.size()) && h[static_cast<size_t>(row - 1)]) return h[static_cast<size_t>(row - 1)];
  return kDefaultHeight;
}

std::string Worksheet::note(const std::string& key) const {
  const auto it = model_.notes.find(key);
  return it == model_.notes.end() ? std::string() : it->second;
}

void Worksheet::setNote(const std::string& key, const std::string& value) {
  // Notes skip changed(), so they neither mark the sheet modified nor repaint it.
  if (value.empty()) model_.notes.erase(key);
  else model_.notes[key] = value;
}

int Worksheet::colWidth(int col) const {
  const auto& w = model_.widths;
  if (col >= 1 && col <= static_cast<int>(w.size()) && w[static_cast<size_t>(col - 1)]) return w[static_cast<size_t>(col - 1)];
  return kDefaultWidth;
}

void Worksheet::setUserInputLocked(bool locked) {
  locked_ = locked;
  // Locking while a cell is being edited commits the typed text first, so no edit is left open
  // under the lock.
  if (locked && editor_) finishEdit();
}

void Worksheet::setBusyCursor(bool busy) {
  if (busy)
    viewport()->setCursor(Qt::WaitCursor);
  else
    viewport()->unsetCursor();
}

// Turning painting off only sets the flag; writes made meanwhile skip their repaints. Turning it
// on runs any deferred scroll, then repaints once.
void Worksheet::setRepaint(bool on) {
  repaint_ = on;
  if (!on) return;
  if (scrollPending_) {
    updateScrollBars();  // the ranges first: a scroll is clamped to them
    showActiveCell();
  }
  repaintAll();
}

void Worksheet::changed() {
  // The modified flag is set even while painting is suspended; only the repaint is skipped.
  modified_ = true;
  repaintAll();
}

void Worksheet::repaintAll() {
  if (!repaint_) return;
  // The scroll ranges are recomputed on each repaint, because widths, heights and fixed rows or
  // columns change them.
  updateScrollBars();
  viewport()->update();
}

// ---- clipboard ----

std::string Worksheet::selectionAsText() const {
  // Cells are joined with tabs, and every row ends with "\r\n", the last row included. A 2 by 2
  // selection gives "a\tb\r\nc\td\r\n". Numbers appear as shown, in their formats.
  std::string out;
  for (int r = sel_[0]; r <= sel_[2]; ++r) {
    for (int c = sel_[1]; c <= sel_[3]; ++c) {
      if (c > sel_[1]) out += '\t';
      out += text(r, c);
    }
    out += "\r\n";
  }
  return out;
}

void Worksheet::editCopy() { QApplication::clipboard()->setText(forms::fromCp1252(selectionAsText())); }

void Worksheet::editCut() {
  editCopy();
  // Kind 3 clears contents only, so the cut cells keep their formats.
  clearRange(sel_[0], sel_[1], sel_[2], sel_[3], 3);
}

void Worksheet::editPaste() {
  // The paste starts at the active cell, not at the selection's corner. Lines go down the rows and
  // tab-separated fields go across the columns. Anything past the sheet's last row or column is
  // dropped.
  std::string text = forms::toCp1252(QApplication::clipboard()->text());
  int r = row_;
  size_t start = 0;
  // A trailing newline leaves start equal to the text's size, so no extra empty row is pasted.
  while (start < text.size() && r <= maxRow()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Takes off the carriage return of a "\r\n" line ending.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int c = col_;
    size_t fs = 0;
    for (;;) {
      size_t fe = line.find('\t', fs);
      std::string field = line.substr(fs, fe == std::string::npos ? std::string::npos : fe - fs);
      if (c <= maxCol()) {
        double v;
        // Fields that parse as numbers are stored as numbers. Empty fields leave their cell
        // untouched rather than clearing it.
        if (parseNumber(field, v))
          model_.setNumber(r - 1, c - 1, v);
        else if (!field.empty())
          model_.setText(r - 1, c - 1, field);
      }
      ++c;
      if (fe == std::string::npos) break;
      fs = fe + 1;
    }
    ++r;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The model is written directly, so the whole paste marks the sheet modified and repaints once.
  changed();
}

// ---- geometry and painting ----

int Worksheet::columnPixels(int col) const { return colWidth(col) * 7 / 256 + 5; }
// 300 twips / 15 gives 20 pixels, with at least 2 pixels for any row. The default column width
// gives 2340 * 7 / 256 + 5 = 68 pixels.
int Worksheet::rowPixels(int row) const { return std::max(2, rowHeight(row) / 15); }  // 15 twips a pixel

int Worksheet::rowsTop(const std::vector<int>& rows, size_t index) const {
  int y = 0;
  // The sum stops at the end of rows, so an index past it gives the height of the whole list.
  for (size_t i = 0; i < index && i < rows.size(); ++i) y += rowPixels(rows[i]);
  return y;
}

void Worksheet::updateScrollBars() {
  // The vertical count assumes default 20-pixel rows. A viewport 420 pixels high with no fixed
  // rows gives (420 - 20) / 20 = 20 rows, so the range is 0..16364. Scroll values count the
  // scrolled rows or columns skipped, not pixels.
  int visibleRows = std::max(1, (viewport()->height() - kHeaderHeight) / (kDefaultHeight / 15) - fixedRows_);
  verticalScrollBar()->setRange(0, std::max(0, maxRow() - fixedRows_ - visibleRows));
  verticalScrollBar()->setPageStep(visibleRows);
  // The largest value leaves only the last column in the scrolled pane.
  horizontalScrollBar()->setRange(0, std::max(0, maxCol() - fixedCols_ - 1));
  horizontalScrollBar()->setPageStep(4);
}

void Worksheet::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // The bar ranges depend on the viewport height, so they follow each resize.
  updateScrollBars();
}

void Worksheet::scrollContentsBy(int, int) {
  // The base class would shift the viewport's pixels. Instead, an open edit is committed, because
  // the editor sits over a cell that is moving, and the whole view is repainted.
  if (editor_) finishEdit();
  viewport()->update();
}

// The rows and columns shown, in order: the fixed ones, then the scrolled ones from `first`.
static std::vector<int> shown(int fixed, int first, int max) {
  // The list always runs to max, so it can hold up to 16,384 entries; callers stop at their pixel
  // limits.
  std::vector<int> out;
  for (int i = 1; i <= fixed; ++i) out.push_back(i);
  for (int i = fixed + 1 + first; i <= max; ++i) out.push_back(i);
  return out;
}

void Worksheet::paintCells(QPainter& p, int firstRow, int firstCol, int width, int height, bool headers) const {
  // Used both for the screen, with headers, the selection and fixed-pane shading, and for
  // printing, with none of them. width and height bound the area painted.
  std::vector<int> rows = shown(fixedRows_, firstRow, maxRow());
  std::vector<int> cols = shown(fixedCols_, firstCol, maxCol());
  int top = headers ? kHeaderHeight : 0;
  int left = headers ? kHeaderWidth : 0;
  const QPalette& pal = palette();
  QColor grid(208, 215, 229);
  std::vector<std::pair<int, int>> xs;  // column, x
  // The x of each column that begins before width, computed once for every row.
  for (int x = left, i = 0; i < static_cast<int>(cols.size()) && x < width; ++i) {
    xs.emplace_back(cols[static_cast<size_t>(i)], x);
    x += columnPixels(cols[static_cast<size_t>(i)]);
  }
  // rh is set in the body and added to y in the increment, so y is always the top of the current
  // row.
  for (int y = top, i = 0, rh = 0; i < static_cast<int>(rows.size()) && y < height; ++i, y += rh) {
    int r = rows[static_cast<size_t>(i)];
    rh = rowPixels(r);
    bool fixedRow = r <= fixedRows_;
    for (auto [c, x] : xs) {
      int w = columnPixels(c);
      QRect cell(x, y, w, rh);
      bool fixed = fixedRow || c <= fixedCols_;
      bool selected = r >= sel_[0] && r <= sel_[2] && c >= sel_[1] && c <= sel_[3];
      if (selected && headers)
        p.fillRect(cell, pal.color(QPalette::Highlight).lighter(170));
      else if (fixed && headers)
        p.fillRect(cell, QColor(246, 246, 240));
      p.setPen(grid);
      p.drawRect(cell.adjusted(0, 0, -1, -1));
      const CellModel::Cell* data = model_.cell(r - 1, c - 1);
      // The grid has been drawn already; an empty or missing cell adds no text.
      if (!data || data->kind == CellModel::Cell::Empty) continue;
      const xls::Style& st = model_.styles()[data->style];
      p.setFont(toQFont(st.font));
      p.setPen(pal.color(QPalette::Text));
      Qt::Alignment a = Qt::AlignVCenter;
      // General, the default case, puts numbers on the right and texts on the left.
      switch (st.align) {
        case xls::Align::Left: a |= Qt::AlignLeft; break;
        case xls::Align::Center: a |= Qt::AlignHCenter; break;
        case xls::Align::Right: a |= Qt::AlignRight; break;
        default: a |= data->kind == CellModel::Cell::Number ? Qt::AlignRight : Qt::AlignLeft;
      }
      QString shown = forms::fromCp1252(model_.display(r - 1, c - 1));
      // A number wider than its cell shows as "#" marks, never as a cut number.
      if (data->kind == CellModel::Cell::Number) {
        QFontMetrics metrics(p.font());
        // For example, with a 68-pixel cell and a '#' 7 pixels wide, the number shows as (68 - 6)
        // / 7 = 8 marks, and always at least one.
        if (metrics.horizontalAdvance(shown) > w - 6)
          shown = QString(std::max(1, (w - 6) / std::max(1, metrics.horizontalAdvance(QLatin1Char('#')))), QLatin1Char('#'));
      }
      // A text runs on into empty cells to its right, as in every spreadsheet.
      QRect textRect = cell.adjusted(3, 0, -3, 0);
      // Only left-aligned texts are widened, out to the painted width. Numbers alone are clipped
      // to their own cell, and save/restore drops that clip before the next cell.
      if (data->kind == CellModel::Cell::Text && (a & Qt::AlignLeft)) textRect.setRight(width);
      p.save();
      if (data->kind == CellModel::Cell::Number) p.setClipRect(cell);
      p.drawText(textRect, static_cast<int>(a), shown);
      p.restore();
    }
    if (headers) {
      QRect h(0, y, kHeaderWidth, rh);
      p.fillRect(h, pal.color(QPalette::Button));
      p.setPen(pal.color(QPalette::Mid));
      p.drawRect(h.adjusted(0, 0, -1, -1));
      p.setPen(pal.color(QPalette::ButtonText));
      p.setFont(font());
      p.drawText(h, Qt::AlignCenter, QString::number(r));
    }
  }
  if (headers) {
    p.fillRect(QRect(0, 0, width, kHeaderHeight), pal.color(QPalette::Button));
    for (auto [c, x] : xs) {
      QRect h(x, 0, columnPixels(c), kHeaderHeight);
      p.setPen(pal.color(QPalette::Mid));
      p.drawRect(h.adjusted(0, 0, -1, -1));
      p.setPen(pal.color(QPalette::ButtonText));
      p.setFont(font());
      p.drawText(h, Qt::AlignCenter, columnName(c));
    }
    p.setPen(pal.color(QPalette::Mid));
    p.drawRect(QRect(0, 0, kHeaderWidth - 1, kHeaderHeight - 1));
    // The edge of the fixed panes.
    p.setPen(QPen(pal.color(QPalette::Dark), 2));
    // The fixed rows come first in rows, so the first fixedRows_ entries add up to the height of
    // the fixed pane.
    const int fixedBottom = top + rowsTop(rows, static_cast<size_t>(fixedRows_));
    if (fixedRows_ > 0) p.drawLine(0, fixedBottom, width, fixedBottom);
    // xs[fixedCols_] is the first scrolled column; the line is drawn only when that column is on
    // screen.
    if (fixedCols_ > 0 && static_cast<int>(xs.size()) > fixedCols_) {
      int x = xs[static_cast<size_t>(fixedCols_)].second;
      p.drawLine(x, 0, x, height);
    }
  }
}

void Worksheet::paintEvent(QPaintEvent*) {
  // Scroll bar values serve directly as the first scrolled row and column, since both count rows
  // and columns.
  QPainter p(viewport());
  paintCells(p, verticalScrollBar()->value(), horizontalScrollBar()->value(), viewport()->width(), viewport()->height(),
             true);
  // The active cell's frame.
  const QRect active = cellRect(row_, col_);
  // The frame is drawn after the cells so that it lies over the grid. A cell scrolled out of view
  // gets no frame.
  if (!active.isNull()) {
    p.setPen(QPen(palette().color(QPalette::Text), 2));
    p.drawRect(active.adjusted(1, 1, -1, -1));
  }
}

// Where a row or column begins on the screen: after the header and the fixed ones, the scrolled ones
// from `first`; -1 when it is scrolled away above or left, or begins past `limit`.
template <typename Size>
static int startOf(int index, int fixed, int first, int start, int limit, Size size) {
  // Fixed entries are summed from 1. For a scrolled entry, all fixed entries are summed first,
  // then those from the first scrolled one. Example: 2 fixed rows of 20 pixels, first = 3, index =
  // 7: 20 + 40 = 60, plus row 6 gives 80.
  int at = start;
  if (index > fixed) {
    for (int i = 1; i <= fixed; ++i) at += size(i);
    if (index < fixed + 1 + first) return -1;
  }
  for (int i = index > fixed ? fixed + 1 + first : 1; i < index; ++i) {
    at += size(i);
    // The loop stops as soon as the position runs past limit.
    if (at >= limit) return -1;
  }
  return at < limit ? at : -1;
}

QRect Worksheet::cellRect(int row, int col) const {
  const int y = startOf(row, fixedRows_, verticalScrollBar()->value(), kHeaderHeight, viewport()->height(),
                        [this](int r) { return rowPixels(r); });
  const int x = startOf(col, fixedCols_, horizontalScrollBar()->value(), kHeaderWidth, viewport()->width(),
                        [this](int c) { return columnPixels(c); });
  // A default QRect is null, and callers test for that.
  if (x < 0 || y < 0) return {};
  return QRect(x, y, columnPixels(col), rowPixels(row));
}

bool Worksheet::cellAt(const QPoint& pos, int& row, int& col) const {
  // Clicks on the header bands hit no cell.
  if (pos.x() < kHeaderWidth || pos.y() < kHeaderHeight) return false;
  std::vector<int> rows = shown(fixedRows_, verticalScrollBar()->value(), maxRow());
  size_t ri = 0;
  // y is the bottom of rows[ri]. Example: 20-pixel rows and a click at y = 45: row 1 ends at 40,
  // which is not below 45, so the search moves on; row 2 ends at 60, so the click is in rows[1].
  for (int y = kHeaderHeight + rowPixels(rows[0]); y <= pos.y(); y += rowPixels(rows[ri]))
    if (++ri >= rows.size()) return false;
  row = rows[ri];
  std::vector<int> cols = shown(fixedCols_, horizontalScrollBar()->value(), maxCol());
  int x = kHeaderWidth;
  // A click to the right of the last column returns false.
  for (int c : cols) {
    x += columnPixels(c);
    if (pos.x() < x) {
      col = c;
      return true;
    }
  }
  return false;
}

// ---- the user ----

void Worksheet::mousePressEvent(QMouseEvent* e) {
  if (locked_) return;
  int r, c;
  if (!cellAt(e->position().toPoint(), r, c)) return;
  // Any open edit is committed into its own cell before the active cell moves.
  if (editor_) finishEdit();
  // Shift keeps the active cell as the anchor and extends the selection to the clicked cell.
  if (e->modifiers() & Qt::ShiftModifier)
    setSelection(row_, col_, r, c);
  else
    setActiveCell(r, c);
}

void Worksheet::mouseDoubleClickEvent(QMouseEvent*) {
  // The press before it has already moved the active cell. The editor opens on the shown text, so
  // a number appears formatted.
  if (!locked_) startEdit(forms::fromCp1252(text(row_, col_)));
}

void Worksheet::keyPressEvent(QKeyEvent* e) {
  // The signal goes out before the lock check, so the window hears keys even while input is
  // locked.
  emit keyPressed(e->key());
  if (locked_) return;
  if (editor_ && editor_->isVisible()) {  // keys that reach the sheet while a cell is edited
    // A key the editor does not take (Shift alone, say) comes back up to the sheet: it stops here
    // rather than going round between the two for ever.
    if (forwarding_) return;
    // The flag is raised around the hand-off, so a key that the editor passes back up stops at the
    // check above.
    forwarding_ = true;
    QApplication::sendEvent(editor_, e);
    forwarding_ = false;
    return;
  }
  int dr = 0, dc = 0;
  switch (e->key()) {
    case Qt::Key_Up: dr = -1; break;
    case Qt::Key_Down: dr = 1; break;
    case Qt::Key_Left: dc = -1; break;
    case Qt::Key_Right: dc = 1; break;
    case Qt::Key_Home:
      if (e->modifiers() & Qt::ControlModifier) goHome();
      return;
    case Qt::Key_End:  // the last cell of the used range
      // lastRow and lastCol are 0 on an empty sheet, so the move goes no higher than cell A1.
      if (e->modifiers() & Qt::ControlModifier) setActiveCell(std::max(lastRow(), 1), std::max(lastCol(), 1));
      return;
    case Qt::Key_F2: startEdit(forms::fromCp1252(text(row_, col_))); return;
    // Kind 3 clears the contents of the whole selection and keeps its formats.
    case Qt::Key_Delete: clearRange(sel_[0], sel_[1], sel_[2], sel_[3], 3); return;
    case Qt::Key_Escape: return;  // reported above and taken: the window hears it once
    default:
      // A printable character opens the editor with that character in place of the cell's text.
      // Control combinations and other keys go to the base class.
      if (!e->text().isEmpty() && e->text()[0].isPrint() && !(e->modifiers() & Qt::ControlModifier)) {
        startEdit(e->text());
        return;
      }
      QAbstractScrollArea::keyPressEvent(e);
      return;
  }
  // setActiveCell clamps at the sheet's edges and collapses any selection.
  setActiveCell(row_ + dr, col_ + dc);
}

void Worksheet::startEdit(const QString& initial) {
  if (locked_) return;
  // The editor is made once, as a child of the viewport, and is reused. Return commits the edit
  // and moves the active cell one row down.
  if (!editor_) {
    editor_ = new QLineEdit(viewport());
    editor_->setObjectName(QStringLiteral("CellEditor"));
    connect(editor_, &QLineEdit::returnPressed, this, [this] {
      finishEdit();
      setActiveCell(row_ + 1, col_);
    });
  }
  showActiveCell();  // typing after a scroll away edits the active cell where it can be seen
  QRect cell = cellRect(row_, col_);
  // When the cell still does not begin inside the viewport after the scroll, the editor is placed
  // at the top-left of the cells.
  if (cell.isNull()) cell = QRect(kHeaderWidth, kHeaderHeight, columnPixels(col_), rowPixels(row_));
  // The editor is at least 80 pixels wide, so narrow columns can still be typed in.
  editor_->setGeometry(cell.x(), cell.y(), std::max(cell.width(), 80), cell.height());
  editor_->setText(initial);
  editor_->show();
  editor_->setFocus();
}

void Worksheet::finishEdit() {
  // Calling this with no editor, or with the editor hidden, does nothing.
  if (!editor_ || !editor_->isVisible()) return;
  QString typed = editor_->text();
  // The editor is hidden and the focus is returned before the model is written, so keys reach the
  // sheet again.
  editor_->hide();
  setFocus();
  std::string bytes = forms::toCp1252(typed);
  // An edit that leaves the cell as it was (Enter on an empty cell, the same text again) is no change.
  const CellModel::Cell* before = model_.cell(row_ - 1, col_ - 1);
  const auto kind = before ? before->kind : CellModel::Cell::Empty;
  bool same = false;
  double v;
  // Empty input clears the contents only; the cell keeps its format.
  if (bytes.empty()) {
    same = kind == CellModel::Cell::Empty;
    model_.clearRange(row_ - 1, col_ - 1, row_ - 1, col_ - 1, 3);
  } else if (parseNumber(bytes, v)) {
    // For example, typing "12.0" over the number 12 parses to an equal value and counts as no
    // change.
    same = kind == CellModel::Cell::Number && before->number == v;
    model_.setNumber(row_ - 1, col_ - 1, v);
  } else {
    same = kind == CellModel::Cell::Text && before->text == bytes;
    model_.setText(row_ - 1, col_ - 1, bytes);
  }
  // An unchanged cell is repainted without being marked modified. editEnded still fires with the
  // typed text.
  if (same)
    repaintAll();
  else
    changed();
  emit editEnded(typed);
}

void Worksheet::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  emit gotFocus();
}

void Worksheet::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  emit lostFocus();
}

// ---- printing ----

bool Worksheet::print(bool showDialog) {
  // A cancelled printer dialog returns false before any output is begun.
  if (showDialog && !forms::ChoosePrinter("Print")) return false;
  QPrinter& printer = forms::printer();
  QPainter p;
  if (!p.begin(&printer)) throw Error(20020, "The printer cannot be opened.");
  int lastR = lastRow(), lastC = lastCol();
  QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  // The sheet is laid out at 96 pixels per inch; a 600-dpi printer gives a scale of 6.25. The page
  // size is divided back into sheet pixels.
  double scale = printer.resolution() / 96.0;
  p.scale(scale, scale);
  int pageHeight = static_cast<int>(page.height() / scale);
  int pageWidth = static_cast<int>(page.width() / scale);
  int fixedHeight = 0;
  for (int r = 1; r <= fixedRows_; ++r) fixedHeight += rowPixels(r);
  // Pages go down the used range; fixed rows and columns repeat on every page, and a page holds at
  // least one row of its own.
  for (int first = 0;;) {
    int height = fixedHeight;
    int rowsHere = 0;
    for (int r = fixedRows_ + first + 1; r <= lastR; ++r, ++rowsHere) {
      // The first row of a page is always taken, even one taller than the page. Example: a
      // 1000-pixel page, 20-pixel rows, no fixed rows, lastR = 120: pages of rows 1 to 50, 51 to
      // 100, and 101 to 120.
      if (rowsHere > 0 && height + rowPixels(r) > pageHeight) break;
      height += rowPixels(r);
    }
    int width = 0;
    // The width covers the used columns until it reaches the page width; pages go only down, never
    // across.
    for (int c = 1; c <= std::max(lastC, 1) && width < pageWidth; ++c) width += columnPixels(c);
    paintCells(p, first, 0, width, height, false);
    first += rowsHere;
    // Printing ends once a page takes no row or the last used row has been printed.
    if (rowsHere == 0 || fixedRows_ + first >= lastR) break;
    printer.newPage();
  }
  if (printAfter_) {
    // The scale is removed so the caller's pages draw in printer device pixels.
    p.resetTransform();
    printAfter_(printer, p);
  }
  p.end();
  return true;
}

}  // namespace worksheet
