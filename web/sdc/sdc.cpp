// Primary suppression, then complementary suppression line by line until every line has none or
// at least two unknowns, then rounding. Deterministic: the same cells give the same pattern, so
// asking again reveals nothing new.
#include "sdc.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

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

// The first sensitive unknown the lines determine exactly, or -1: a cell index, or cells.size() +
// the index of a line whose total (not a cell of the table) is too small to show. The lines are
// taken as equations over the unknowns (suppressed cells, and small totals outside the table); a variable is determined when the reduced system has a row in which
// it stands alone.
int64_t audit(const std::vector<Cell>& cells, const std::vector<Shown>& shown,
              const std::vector<bool>& suppressed, const std::vector<Line>& lines, int64_t minimum) {
  std::map<int64_t, size_t> var;  // cell index, or cells.size() + line index
  std::vector<bool> sensitive;
  auto varOf = [&](int64_t key, bool sens) {
    auto it = var.find(key);
    if (it != var.end()) return it->second;
    const size_t v = var.size();
    var[key] = v;
    sensitive.push_back(sens);
    return v;
  };
  for (size_t i = 0; i < cells.size(); ++i)
    if (cells[i].available && suppressed[i]) varOf(int64_t(i), shown[i].primary);
  for (size_t k = 0; k < lines.size(); ++k)
    if (lines[k].totalIndex < 0 && small(lines[k].virtualRecords, minimum))
      varOf(int64_t(cells.size() + k), true);
  if (var.empty()) return -1;
  std::vector<std::vector<double>> rows;
  for (size_t k = 0; k < lines.size(); ++k) {
    std::vector<double> row(var.size(), 0.0);
    bool any = false;
    for (size_t m : lines[k].members)
      if (auto it = var.find(int64_t(m)); it != var.end()) row[it->second] += 1, any = true;
    const int64_t t = lines[k].totalIndex >= 0 ? lines[k].totalIndex : int64_t(cells.size() + k);
    if (auto it = var.find(t); it != var.end()) row[it->second] -= 1, any = true;
    if (any) rows.push_back(std::move(row));
  }
  // Reduced row echelon form; the coefficients are small integers, so a tolerance is safe.
  const size_t nv = var.size();
  size_t rank = 0;
  std::vector<size_t> pivotOf;
  for (size_t col = 0; col < nv && rank < rows.size(); ++col) {
    size_t p = rank;
    while (p < rows.size() && std::fabs(rows[p][col]) < 1e-9) ++p;
    if (p == rows.size()) continue;
    std::swap(rows[p], rows[rank]);
    const double d = rows[rank][col];
    for (double& x : rows[rank]) x /= d;
    for (size_t r = 0; r < rows.size(); ++r)
      if (r != rank && std::fabs(rows[r][col]) > 1e-9) {
        const double f = rows[r][col];
        for (size_t k = 0; k < nv; ++k) rows[r][k] -= f * rows[rank][k];
      }
    pivotOf.push_back(col);
    ++rank;
  }
  for (size_t r = 0; r < rank; ++r) {
    size_t nonzero = 0;
    for (size_t k = 0; k < nv; ++k) nonzero += std::fabs(rows[r][k]) > 1e-9 ? 1 : 0;
    if (nonzero == 1 && sensitive[pivotOf[r]])
      for (const auto& [key, v] : var)
        if (v == pivotOf[r]) return key;
  }
  return -1;
}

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

    // A total outside the table (the table without this line's variable shows it) is unknown only
    // when too small to be shown anywhere. A total of the table hidden here is hidden there too: the
    // table of fewer dimensions holds the same margins with the same counts, and the same choices
    // are made on them.
    auto totalUnknown = [&](const Line& l) {
      if (l.totalIndex >= 0) return !cells[size_t(l.totalIndex)].available || suppressed[size_t(l.totalIndex)];
      return small(l.virtualRecords, rules.minimum);
    };
    // Lines first: no line may have exactly one unknown.
    auto addTo = [&](const Line& l) {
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
      if (pick == SIZE_MAX && l.totalIndex >= 0 && !suppressed[size_t(l.totalIndex)]) pick = size_t(l.totalIndex);
      if (pick == SIZE_MAX) return false;
      suppressed[pick] = true;
      return true;
    };
    for (bool changed = true; changed;) {
      changed = false;
      for (const Line& l : lines) {
        int unknown = totalUnknown(l) ? 1 : 0;
        for (size_t m : l.members)
          if (suppressed[m] || !cells[m].available) ++unknown;
        if (unknown == 1 && addTo(l)) changed = true;
      }
    }
    // Then the whole system of lines: a suppressed cell with too few records (or a total too small
    // to show anywhere) must not be determined by the relations together, as a cell joining two
    // otherwise closed groups of suppressions would be. Each one found gets another cell of one of
    // its lines suppressed, until none is left.
    for (size_t guard = 0; guard <= cells.size(); ++guard) {
      const int64_t hit = audit(cells, out.cells, suppressed, lines, rules.minimum);
      if (hit < 0) break;
      // The nearest line that can take another cell: first the lines of the cell found, then the
      // lines those lines' unknowns are in, and so on.
      bool added = false;
      std::vector<bool> seen(lines.size(), false);
      std::set<int64_t> reach{hit};
      for (bool grew = true; grew && !added;) {
        grew = false;
        for (size_t k = 0; k < lines.size() && !added; ++k) {
          if (seen[k]) continue;
          const Line& l = lines[k];
          bool holds = reach.count(int64_t(cells.size() + k)) > 0 || (l.totalIndex >= 0 && reach.count(l.totalIndex));
          for (size_t m : l.members) holds = holds || reach.count(int64_t(m));
          if (!holds) continue;
          seen[k] = true;
          if (addTo(l)) {
            added = true;
            break;
          }
          for (size_t m : l.members)
            if (suppressed[m]) grew = reach.insert(int64_t(m)).second || grew;
          if (l.totalIndex >= 0)
            grew = reach.insert(l.totalIndex).second || grew;
          else
            grew = reach.insert(int64_t(cells.size() + k)).second || grew;
        }
      }
      if (!added) break;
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
