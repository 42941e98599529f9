// PSPP's CSV output as the tests that hold our tables against PSPP's read it.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace psppcsv {

// One table's cells by row label and column heading.
using Cells = std::map<std::string, std::map<std::string, std::string>>;

// The tables titled one of `titles` ("Report", "Descriptive Statistics"), in the order they come.
inline std::vector<Cells> tables(const std::string& csv, const std::set<std::string>& titles) {
  std::vector<Cells> out;
  std::istringstream in(csv);
  std::vector<std::string> heading;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Table: ", 0) == 0) {
      inTable = titles.count(line.substr(7)) > 0;
      if (inTable) out.emplace_back();
      heading.clear();
      continue;
    }
    if (!inTable || line.empty()) continue;
    std::vector<std::string> f(1);
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      else if (c == ',' && !quoted) f.emplace_back();
      else f.back() += c;
    }
    if (heading.empty()) {
      heading = f;
      continue;
    }
    for (size_t k = 1; k < f.size() && k < heading.size(); ++k) out.back()[f[0]][heading[k]] = f[k];
  }
  return out;
}

// Our number at the decimals PSPP shows, as the number it then reads (PSPP writes 0 as ".00").
inline double shownAs(double v, const std::string& pspp) {
  const size_t point = pspp.find('.');
  const int decimals = point == std::string::npos ? 0 : int(pspp.size() - point - 1);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return std::stod(text);
}

}  // namespace psppcsv
