// The cells of a worksheet as the rows of a table. A table's rows are those that hold a cell in its
// columns, each as long as its last such cell (the engine fills the rest of a row with empty
// values), so what a table costs follows the cells a file holds, never the size of a range it names;
// and the caller's limit on the work stops a file whose tables would cost far more than its size.
#include <algorithm>
#include <set>

#include "internal.h"

namespace dao {

std::vector<std::vector<std::string>> gridRows(const Grid& cells, uint32_t top, uint32_t bottom, uint32_t left,
                                               uint32_t right, size_t& work, size_t limit, std::vector<uint32_t>* places) {
  std::vector<std::vector<std::string>> rows;
  uint32_t current = 0;
  auto it = cells.lower_bound({top, left});
  while (it != cells.end() && it->first.first <= bottom && work <= limit) {
    const uint32_t row = it->first.first, col = it->first.second;
    ++work;
    // Past the table's columns: on to the next row; before them: to their first one.
    if (col > right) {
      it = cells.lower_bound({row + 1, left});
      continue;
    }
    if (col < left) {
      it = cells.lower_bound({row, left});
      continue;
    }
    if (rows.empty() || current != row) {
      rows.emplace_back();
      if (places) places->push_back(row);
      current = row;
    }
    std::vector<std::string>& out = rows.back();
    const size_t at = col - left;
    if (out.size() <= at) {
      work += at + 1 - out.size();
      out.resize(at + 1);
    }
    out[at] = it->second;
    ++it;
  }
  return rows;
}

RowPlaces rowPlaces(const Table& t, std::string_view read, uint32_t first) {
  RowPlaces out;
  std::set<uint32_t> kept;
  uint32_t next = first;
  for (size_t i = 0; i + 4 <= read.size(); i += 4) next = std::max(next, u32at(read, i) + 1);
  for (size_t r = 0; r < t.rows.size(); ++r) {
    const bool wasRead = r < t.kept.size() && t.kept[r].extra.size() == 4;
    out.rows.push_back(wasRead ? u32at(t.kept[r].extra, 0) : next++);
    if (wasRead) kept.insert(out.rows.back());
  }
  for (size_t i = 0; i + 4 <= read.size(); i += 4)
    if (!kept.count(u32at(read, i))) out.gone.push_back(u32at(read, i));
  return out;
}

}  // namespace dao
