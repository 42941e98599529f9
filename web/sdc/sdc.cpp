// Primary suppression, then complementary suppression line by line until every line has none or
// at least two unknowns, then rounding. Deterministic: the same cells give the same pattern, so
// asking again reveals nothing new.
#include "sdc.h"

#include <cmath>
#include <limits>

namespace sdc {

double roundTo(double value, double base) {
  if (!(base > 0) || !std::isfinite(value)) return value;
  return std::round(value / base) * base;
}

namespace {

bool small(int64_t n, int64_t minimum) { return n > 0 && n < minimum; }

// One line: its member cells (categories) and its total, a cell of the table or, when the table
// shows none, the sum of the members' records (the total another table would show).
struct Line {
  std::vector<size_t> members;
  int64_t totalIndex = -1;  // a cell of the table, or -1
  int64_t virtualRecords = 0;
};

}  // namespace

Result protect(const Shape& shape, const std::vector<Cell>& cells, const Rules& rules) {
  Result out;
  out.cells.resize(cells.size());
  const bool active = rules.minimum > 0;
  std::vector<bool> suppressed(cells.size(), false);
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    if (!c.available) {
      out.cells[i].state = State::Unavailable;
      continue;
    }
    bool p = active && small(c.records, rules.minimum);
    for (int64_t a : c.atoms)
      if (active && small(a, rules.minimum)) p = true;
    suppressed[i] = p;
    out.cells[i].primary = p;
  }

  if (active && cells.size() == shape.size()) {
    std::vector<Line> lines;
    const int32_t r0 = shape.rowTotal ? 1 : 0, c0 = shape.columnTotal ? 1 : 0;
    for (int32_t p = 0; p < shape.pages; ++p) {
      for (int32_t r = 0; r < shape.rows; ++r) {  // along the columns
        Line l;
        for (int32_t c = c0; c < shape.columns; ++c) l.members.push_back(shape.at(p, r, c));
        if (shape.columnTotal) l.totalIndex = int64_t(shape.at(p, r, 0));
        lines.push_back(std::move(l));
      }
      for (int32_t c = 0; c < shape.columns; ++c) {  // along the rows
        Line l;
        for (int32_t r = r0; r < shape.rows; ++r) l.members.push_back(shape.at(p, r, c));
        if (shape.rowTotal) l.totalIndex = int64_t(shape.at(p, 0, c));
        lines.push_back(std::move(l));
      }
    }
    if (shape.pages > 1)
      for (int32_t r = 0; r < shape.rows; ++r)
        for (int32_t c = 0; c < shape.columns; ++c) {
          Line l;
          for (int32_t p = 0; p < shape.pages; ++p) l.members.push_back(shape.at(p, r, c));
          lines.push_back(std::move(l));
        }
    for (Line& l : lines)
      if (l.totalIndex < 0)
        for (size_t m : l.members) l.virtualRecords += cells[m].records;

    // A total is unknown to anyone only when it is too small to be shown anywhere; a total hidden
    // here only to protect another cell is shown by the table without this line's variable.
    auto totalUnknown = [&](const Line& l) {
      if (l.totalIndex >= 0) {
        const Cell& t = cells[size_t(l.totalIndex)];
        return !t.available || out.cells[size_t(l.totalIndex)].primary;
      }
      return small(l.virtualRecords, rules.minimum);
    };
    for (bool changed = true; changed;) {
      changed = false;
      for (const Line& l : lines) {
        int unknown = totalUnknown(l) ? 1 : 0;
        for (size_t m : l.members)
          if (suppressed[m] || !cells[m].available) ++unknown;
        if (unknown != 1) continue;
        // The smallest cell with records goes with it; an empty one only when no other is left.
        size_t pick = SIZE_MAX;
        int64_t best = std::numeric_limits<int64_t>::max();
        for (int pass = 0; pass < 2 && pick == SIZE_MAX; ++pass)
          for (size_t m : l.members) {
            if (suppressed[m] || !cells[m].available) continue;
            const int64_t n = cells[m].records;
            if ((pass == 0) != (n > 0)) continue;
            if (n < best) best = n, pick = m;
          }
        if (pick == SIZE_MAX && l.totalIndex >= 0 && !suppressed[size_t(l.totalIndex)])
          pick = size_t(l.totalIndex);
        if (pick == SIZE_MAX) continue;  // a line of one cell whose total is unknown
        suppressed[pick] = true;
        changed = true;
      }
    }
  }

  for (size_t i = 0; i < cells.size(); ++i) {
    Shown& s = out.cells[i];
    if (s.state == State::Unavailable) continue;
    if (suppressed[i]) {
      s.state = State::Suppressed;
      ++out.suppressed;
      continue;
    }
    s.value = cells[i].value;
    if (cells[i].isCount && rules.rounding > 0) {
      const double r = roundTo(s.value, rules.rounding);
      if (r != s.value) ++out.rounded;
      s.value = r;
    }
  }
  return out;
}

}  // namespace sdc
