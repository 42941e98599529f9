// The worksheet's cell model: one sorted vector of cells per row, so a sheet of 16,384 x 256 costs
// only the cells that hold something, and appending to the right of a row (how tables are written)
// takes constant time. Styles are kept once each; a cell names its style by index.
#include <algorithm>

#include "worksheet.h"

namespace worksheet {

// One empty vector per sheet row from the start, which cell() and at() index directly; styles_
// begins with the default style at index 0.
CellModel::CellModel() : rows_(kSheetRows), styles_{xls::Style{}} {}

namespace {
bool valid(int row, int col) { return row >= 0 && row < kSheetRows && col >= 0 && col < kSheetCols; }
}  // namespace

// Binary search in the row's sorted vector; returns nullptr outside the grid or where no cell
// exists, and never creates one.
const CellModel::Cell* CellModel::cell(int row, int col) const {
  if (!valid(row, col)) return nullptr;
  const auto& r = rows_[static_cast<size_t>(row)];
  auto it = std::lower_bound(r.begin(), r.end(), col, [](const Cell& c, int k) { return c.col < k; });
  return it != r.end() && it->col == col ? &*it : nullptr;
}

// Finds or creates the cell, keeping the row sorted by column: past the row's last column it
// appends in constant time, elsewhere it inserts at the lower_bound position, so in a row with
// columns 2 and 5, column 3 goes between them. The returned reference lasts only until the next
// insertion into that row.
CellModel::Cell& CellModel::at(int row, int col) {
  if (!valid(row, col)) throw Error(20001, "The cell lies outside the worksheet.");
  auto& r = rows_[static_cast<size_t>(row)];
  if (r.empty() || r.back().col < col) {
    r.emplace_back().col = static_cast<uint16_t>(col);
    return r.back();
  }
  auto it = std::lower_bound(r.begin(), r.end(), col, [](const Cell& c, int k) { return c.col < k; });
  if (it != r.end() && it->col == col) return *it;
  Cell c;
  c.col = static_cast<uint16_t>(col);
  return *r.insert(it, c);
}

// The number is zeroed here and setNumber clears the text, so a cell keeps only the value of its
// kind.
void CellModel::setText(int row, int col, std::string text) {
  Cell& c = at(row, col);
  c.kind = Cell::Text;
  c.text = std::move(text);
  c.number = 0;
}

void CellModel::setNumber(int row, int col, double value) {
  Cell& c = at(row, col);
  c.kind = Cell::Number;
  c.number = value;
  c.text.clear();
}

// Returns the index of an equal style already kept, or appends the style and returns its new
// index; styles are only appended, until clear() resets the list.
uint32_t CellModel::styleIndex(const xls::Style& style) {
  // Tables use a handful of styles; the most recent ones are looked at first.
  for (size_t i = styles_.size(); i-- > 0;)
    if (styles_[i] == style) return static_cast<uint32_t>(i);
  styles_.push_back(style);
  return static_cast<uint32_t>(styles_.size() - 1);
}

// Changes the stored styles in place, so every cell naming them shows the new font without being
// touched.
void CellModel::replaceFont(const xls::Font& from, const xls::Font& to) {
  for (xls::Style& s : styles_)
    if (s.font == from) s.font = to;
}

void CellModel::setStyle(int row, int col, const xls::Style& style) { at(row, col).style = styleIndex(style); }

// A position without a cell has the default style at index 0.
const xls::Style& CellModel::style(int row, int col) const {
  const Cell* c = cell(row, col);
  return styles_[c ? c->style : 0];
}

// The range is clamped to the grid first, and an empty range returns before the kind of shift is
// looked at. Shift 3 deletes whole rows and 4 whole columns, with their heights or widths; 1 and 2
// close the gap within the range's rows or columns only.
void CellModel::deleteRange(int r1, int c1, int r2, int c2, int shift) {
  r1 = std::max(r1, 0);
  c1 = std::max(c1, 0);
  r2 = std::min(r2, kSheetRows - 1);
  c2 = std::min(c2, kSheetCols - 1);
  if (r1 > r2 || c1 > c2) return;
  if (shift == 3) {  // whole rows
    rows_.erase(rows_.begin() + r1, rows_.begin() + r2 + 1);
    // Erasing shortened the vector; empty rows added at the bottom restore one vector per sheet
    // row.
    rows_.resize(kSheetRows);
    if (static_cast<int>(heights.size()) > r1)
      heights.erase(heights.begin() + r1, heights.begin() + std::min<int>(r2 + 1, static_cast<int>(heights.size())));
    return;
  }
  int width = c2 - c1 + 1;
  if (shift == 4) {  // whole columns
    for (auto& r : rows_) {
      std::erase_if(r, [&](const Cell& c) { return c.col >= c1 && c.col <= c2; });
      // Cells right of the range move left by its width: deleting columns 2 to 4 moves a cell at
      // column 7 to column 4.
      for (Cell& c : r)
        if (c.col > c2) c.col = static_cast<uint16_t>(c.col - width);
    }
    if (static_cast<int>(widths.size()) > c1)
      widths.erase(widths.begin() + c1, widths.begin() + std::min<int>(c2 + 1, static_cast<int>(widths.size())));
    return;
  }
  if (shift == 1) {  // cells to the right move left, in the range's rows
    for (int r = r1; r <= r2; ++r) {
      auto& row = rows_[static_cast<size_t>(r)];
      std::erase_if(row, [&](const Cell& c) { return c.col >= c1 && c.col <= c2; });
      for (Cell& c : row)
        if (c.col > c2) c.col = static_cast<uint16_t>(c.col - width);
    }
    return;
  }
  if (shift == 2) {  // cells below move up, in the range's columns
    int height = r2 - r1 + 1;
    // Each row from r1 down takes the range-column cells of the row height rows below it: deleting
    // rows 2 and 3 gives row 2 the cells of row 4. Rows within height of the bottom take nothing.
    for (int r = r1; r < kSheetRows; ++r) {
      auto& row = rows_[static_cast<size_t>(r)];
      std::erase_if(row, [&](const Cell& c) { return c.col >= c1 && c.col <= c2; });
      int from = r + height;
      if (from >= kSheetRows) continue;
      for (const Cell& c : rows_[static_cast<size_t>(from)])
        if (c.col >= c1 && c.col <= c2) row.push_back(c);
      // The cells moved up were appended after the row's remaining cells and may lie left of them,
      // so the row is sorted again.
      std::sort(row.begin(), row.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; });
    }
    return;
  }
  throw Error(20002, "Unknown kind of shift.");
}

// Kind 1 clears contents and styles, 2 styles only, 3 contents only. Cells left empty with style 0
// are removed, so rows hold only cells with a value or a style.
void CellModel::clearRange(int r1, int c1, int r2, int c2, int kind) {
  r1 = std::max(r1, 0);
  c1 = std::max(c1, 0);
  r2 = std::min(r2, kSheetRows - 1);
  c2 = std::min(c2, kSheetCols - 1);
  for (int r = r1; r <= r2; ++r) {
    auto& row = rows_[static_cast<size_t>(r)];
    for (Cell& c : row) {
      if (c.col < c1 || c.col > c2) continue;
      if (kind == 1 || kind == 3) {
        c.kind = Cell::Empty;
        c.text.clear();
        c.number = 0;
      }
      if (kind == 1 || kind == 2) c.style = 0;
    }
    std::erase_if(row, [](const Cell& c) { return c.kind == Cell::Empty && c.style == 0; });
  }
}

void CellModel::clear() {
  for (auto& r : rows_) r.clear();
  styles_.assign(1, xls::Style{});
  widths.clear();
  heights.clear();
  names.clear();
  notes.clear();
}

// Scans from the bottom and returns -1 when no row holds a cell.
int CellModel::lastRow() const {
  for (int r = kSheetRows - 1; r >= 0; --r)
    if (!rows_[static_cast<size_t>(r)].empty()) return r;
  return -1;
}

int CellModel::lastCol() const {
  int last = -1;
  for (const auto& r : rows_)
    if (!r.empty()) last = std::max<int>(last, r.back().col);
  return last;
}

// Empty or absent cells show nothing; numbers show through their own style's format.
std::string CellModel::display(int row, int col) const {
  const Cell* c = cell(row, col);
  if (!c || c->kind == Cell::Empty) return {};
  if (c->kind == Cell::Text) return c->text;
  return formatNumber(c->number, styles_[c->style].format);
}

}  // namespace worksheet
