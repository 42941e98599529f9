// Survey test sets for the sampling errors of tables: a dat D of records given as numbers, its key
// fields (whole numbers, two columns, indexed), numeric fields (reals written with their decimals)
// and weight fields, written by mkset and bound to a Tab control; the same records as CSV for R.
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "automation.h"
#include "harness.h"
#include "mkset.h"
#include "nolk32.h"
#include "set_fields.h"
#include "tabctl.h"

namespace surveyfix {

enum class Kind { Key, Number, Weight };
struct Column {
  std::string name;
  Kind kind = Kind::Number;
};
using Rows = std::vector<std::vector<double>>;  // rows[record][column]; NaN writes blanks

constexpr int kKeyWidth = 3, kNumberWidth = 16;

inline int widthOf(const Column& c) { return c.kind == Kind::Key ? kKeyWidth : kNumberWidth; }

inline mkset::Set surveySet(const std::vector<Column>& cols, const Rows& rows) {
  mkset::Set set;
  set.name = "SURV";
  mkset::Dat d;
  d.name = "D";
  int16_t at = 1;
  for (size_t c = 0; c < cols.size(); ++c) {
    mkset::Field f = harness::field(cols[c].name, at, int16_t(widthOf(cols[c])), cols[c].kind == Kind::Key ? 2 : 3,
                                    "", cols[c].kind == Kind::Key);
    if (cols[c].kind == Kind::Weight) {
      f.weighted = true;
      d.hasWeights = true;
      for (const auto& r : rows) f.weights.push_back(r[c]);
    }
    at = int16_t(at + widthOf(cols[c]));
    d.fields.push_back(f);
  }
  d.records.emplace();
  for (const auto& r : rows) {
    std::string text;
    for (size_t c = 0; c < cols.size(); ++c) {
      char b[64];
      if (std::isnan(r[c])) std::snprintf(b, sizeof b, "%*s", widthOf(cols[c]), "");
      else if (cols[c].kind == Kind::Key) std::snprintf(b, sizeof b, "%*d", kKeyWidth, int(r[c]));
      else std::snprintf(b, sizeof b, "%*.6f", kNumberWidth, r[c]);
      text += b;
    }
    d.records->push_back(text);
  }
  set.dats = {d};
  return set;
}

// The records as CSV with a header, NaN as NA, numbers as the set holds them.
inline void writeCsv(const std::string& path, const std::vector<Column>& cols, const Rows& rows) {
  std::ofstream out(path);
  for (size_t c = 0; c < cols.size(); ++c) out << (c ? "," : "") << cols[c].name;
  out << "\n";
  for (const auto& r : rows) {
    for (size_t c = 0; c < cols.size(); ++c) {
      char b[64];
      if (std::isnan(r[c])) std::snprintf(b, sizeof b, "NA");
      else if (cols[c].kind == Kind::Key) std::snprintf(b, sizeof b, "%d", int(r[c]));
      else std::snprintf(b, sizeof b, "%.6f", r[c]);
      out << (c ? "," : "") << b;
    }
    out << "\n";
  }
}

// A survey set written, opened and bound to a control.
struct Bound {
  harness::TempDir dir;
  NolkSet* set = nullptr;
  int32_t setUsage = 0;
  std::shared_ptr<tabctl::Tab> tab = tabctl::makeTab();

  Bound(const std::vector<Column>& cols, const Rows& rows) : Bound(surveySet(cols, rows)) {}
  explicit Bound(const mkset::Set& description) {
    const std::string path = mkset::write(description, dir.str()).setPath;
    set = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
    setUsage = automation::registerUsage(automation::HandleKind::Set, set);
    if (set) tab->Use(setUsage, description.dats[0].name);
  }
  ~Bound() {
    tab.reset();
    if (!set) return;
    automation::unregisterUsage(setUsage);
    NOLKClose(set);
  }
  // Writes `text` as a design file in the set's folder and returns its path.
  std::string designFile(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    harness::writeFile(path, text);
    return path;
  }
};

}  // namespace surveyfix
