// Rows held together so that threads can share the work on them: the cells of a block of rows with
// copies of their texts, and a run of work split by columns over threads. Work split by columns
// writes what the single-threaded loop would, since each column's work is done in row order.
#pragma once

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "source.h"

namespace nolkimport {

class RowBlock {
 public:
  void reset(size_t columns) {
    columns_ = columns;
    rows_ = 0;
    arena_.clear();
    cells_.clear();
    texts_.clear();
  }

  // Copies a row, its texts into the block's own bytes.
  void add(const std::vector<Cell>& row) {
    const size_t base = cells_.size();
    cells_.insert(cells_.end(), row.begin(), row.end());
    for (size_t k = 0; k < row.size(); ++k) {
      Cell& c = cells_[base + k];
      if (c.text.empty()) continue;
      if (c.type == Cell::Text || c.decimals >= 0) {
        texts_.push_back({base + k, arena_.size()});
        arena_.append(c.text);
      } else {
        c.text = {};
      }
    }
    ++rows_;
  }

  // Points the copied cells at the block's bytes: after the last add, before the rows are read.
  void seal() {
    for (const auto& [cell, at] : texts_) cells_[cell].text = std::string_view(arena_.data() + at, cells_[cell].text.size());
  }

  size_t rows() const { return rows_; }
  size_t bytes() const { return arena_.size() + cells_.size() * sizeof(Cell); }
  const Cell& cell(size_t row, size_t column) const { return cells_[row * columns_ + column]; }
  void row(size_t r, std::vector<Cell>& out) const {
    out.assign(cells_.begin() + std::ptrdiff_t(r * columns_), cells_.begin() + std::ptrdiff_t((r + 1) * columns_));
  }

 private:
  size_t columns_ = 0, rows_ = 0;
  std::vector<Cell> cells_;
  std::vector<std::pair<size_t, size_t>> texts_;  // a cell with a text, where its bytes start
  std::string arena_;
};

// Runs `work(first, last)` over column ranges of [0, columns) on up to `threads` threads (the
// caller's among them), with `beside()` on a thread of its own when given.
template <typename Work, typename Beside>
void byColumns(size_t columns, int threads, const Work& work, const Beside& beside) {
  const size_t parts = std::max<size_t>(1, std::min<size_t>(size_t(std::max(threads, 1)), columns));
  if (parts == 1 && threads <= 1) {
    work(size_t(0), columns);
    beside();
    return;
  }
  std::vector<std::thread> helpers;
  helpers.emplace_back([&] { beside(); });
  for (size_t p = 1; p < parts; ++p)
    helpers.emplace_back([&, p] { work(columns * p / parts, columns * (p + 1) / parts); });
  work(0, columns / parts);
  for (std::thread& t : helpers) t.join();
}

}  // namespace nolkimport
