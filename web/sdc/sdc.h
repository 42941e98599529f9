// Disclosure control of a table's cells: a pure function from the cells a table gives (each with
// its unweighted number of records) and a set's rules to the cells that may be shown. Nothing here
// knows of sets, HTTP or the Tab control.
//
// What it guarantees, for the table it is given:
// - a cell with fewer than `minimum` records (and more than none) is suppressed (primary);
// - with atoms (the same cell counted in each class of the fields a selection names, selected or
//   not), a cell is suppressed when any atom holds fewer than `minimum` records and more than
//   none, so a difference of two selections on those fields never isolates a small group;
// - complementary suppression: along every line of the table (a row, a column, and the cells of
//   one position across pages), the line's suppressed cells and its total, when the total is
//   itself too small to show, are never exactly one: a line with one unknown gets a second, so
//   no suppressed cell can be worked out from that line's total, whether the total is shown here
//   or in another table of fewer dimensions;
// - rounding of shown counts to a base, each total rounded from its own count, not summed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sdc {

struct Rules {
  int64_t minimum = 10;  // 0: nothing suppressed
  double rounding = 0;   // base of shown counts; 0: none
};

// The shape of a table: pages x rows x columns, cells in that order (page outermost). Row 0 is the
// rows' total when rowTotal, column 0 the columns' total when columnTotal; pages have no total.
struct Shape {
  int32_t pages = 1, rows = 0, columns = 0;
  bool rowTotal = false, columnTotal = false;
  size_t size() const { return size_t(pages) * size_t(rows) * size_t(columns); }
  size_t at(int32_t p, int32_t r, int32_t c) const {
    return (size_t(p) * size_t(rows) + size_t(r)) * size_t(columns) + size_t(c);
  }
};

struct Cell {
  int64_t records = 0;          // unweighted records of the cell
  std::vector<int64_t> atoms;   // the cell's records in each class of the selection's fields
  bool available = true;        // false: the table gave no number
  double value = 0;             // the number shown when not suppressed
  bool isCount = true;          // rounded when the rules round
};

enum class State : uint8_t { Shown, Suppressed, Unavailable };

struct Shown {
  State state = State::Shown;
  bool primary = false;  // suppressed for its own records (not to protect another)
  double value = 0;      // only when Shown
};

struct Result {
  std::vector<Shown> cells;
  int32_t suppressed = 0, rounded = 0;
};

Result protect(const Shape& shape, const std::vector<Cell>& cells, const Rules& rules);

// Rounds to the nearest multiple of base (halves away from zero); the value itself when base <= 0.
double roundTo(double value, double base);

}  // namespace sdc
