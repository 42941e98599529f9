// Worksheets filled by hand for the chart tests: rows of cells from a top-left corner, where ""
// is an empty cell, a text that reads as a number is a number cell in `mask`, a text starting with
// "'" is that text, and anything else is a text cell.
#pragma once

#include <string>
#include <vector>

#include "worksheet.h"

namespace chartfix {

using Rows = std::vector<std::vector<std::string>>;

inline void fill(worksheet::CellModel& m, int top, int left, const Rows& rows, const std::string& mask = "#,##0") {
  xls::Style style;
  style.format = mask;
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j) {
      const std::string& v = rows[i][j];
      const int r = top - 1 + int(i), c = left - 1 + int(j);
      double x = 0;
      if (v.empty()) continue;
      if (v[0] == '\'') {
        m.setText(r, c, v.substr(1));
      } else if (worksheet::parseNumber(v, x)) {
        m.setNumber(r, c, x);
        m.setStyle(r, c, style);
      } else {
        m.setText(r, c, v);
      }
    }
}

}  // namespace chartfix
