// One data cell: the item that decides it (a statistic, else the innermost percent or rate), its
// conditions, the variable a percent opens, its count, percent or rate (a value no double holds is
// unavailable, as a division by zero is), its mask and footnote mark, and its event; with "?" the
// formula it would compute. A code that no condition states is marked and named, never counted.
#include <cmath>
#include <limits>
#include <string>

#include "tabrunner.h"

namespace tabctl::build {

namespace {

// b*num/den as written, or, where b*num alone overflows, b*(num/den), so that a percent of cells
// weighted near the largest double is still right. Infinite when the result cannot be held.
double scaled(double b, double num, double den) {
  double v = (b * num) / den;
  if (std::isinf(v)) v = b * (num / den);
  return v;
}

// A statistic's word in formulas.
const char* statisticWord(int statistic) {
  static const char* const words[] = {"", "mean", "sum", "min", "max", "n"};
  return statistic >= 1 && statistic <= 5 ? words[statistic] : "";
}

// The mask a statistic takes when the expression gives none: the field's decimals (a mean at least
// one, a number of records none).
std::string statisticMask(const Leaf& l) {
  const int d = l.statistic == TABLE_STAT_N      ? 0
                : l.statistic == TABLE_STAT_MEAN ? std::max(l.decimals, 1)
                                                 : l.decimals;
  return d > 0 ? "#,##0." + std::string(size_t(d), '0') : "#,##0";
}

}  // namespace

// The item that decides the cell: columns, then the row, then the pages, each innermost first.
// The dimensions in that order.
int Runner::dimAt(const Cell& cell, int k) {
  return k == 0 ? cell.colDim : k == 1 ? cell.rowDim : cell.rowDim + 1 - k;
}

Place Runner::decider(const Cell& cell) const {
  // A statistic decides every cell it stands in (a cell holds one at most), so the items are
  // looked at to the end for one.
  Place first;
  for (int o = 0; o <= cell.rowDim + 1; ++o) {
    const int d = dimAt(cell, o);
    const Path& p = *cell.paths[size_t(d)];
    for (int k = int(p.size()) - 1; k >= 0; --k) {
      const Kind kind = leaf(p[size_t(k)]).kind;
      if (kind == Kind::Statistic || leaf(p[size_t(k)]).error) return {d, k};
      if (kind != Kind::Count && first.dim < 0) first = {d, k};
    }
  }
  return first;
}

Place Runner::innermostVariable(const Runner& r, const Path& p, int dim, int skip) {
  for (int k = int(p.size()) - 1; k >= 0; --k)
    if (k != skip && r.leaf(p[size_t(k)]).variable) return {dim, k};
  return {};
}

// The variable a percent opens (dropped from its base); dim -1 when nothing is opened.
Place Runner::opened(const Cell& cell, Place P, const std::vector<const Dimension*>& dims) const {
  const Path& own = *cell.paths[size_t(P.dim)];
  if (leaf(own[size_t(P.pos)]).variable) return P;
  Place v = innermostVariable(*this, own, P.dim, P.pos);
  if (v.dim >= 0) return P.dim < cell.rowDim ? Place{} : v;  // never a page variable
  if (dims[size_t(P.dim)]->hasVariables) return {};
  if (P.dim == cell.colDim) return innermostVariable(*this, *cell.paths[size_t(cell.rowDim)], cell.rowDim);
  return innermostVariable(*this, *cell.paths[size_t(cell.colDim)], cell.colDim);
}

std::string Runner::maskFor(const Cell& cell, Kind kind, Place P) const {
  if (kind == Kind::Statistic) {
    const Leaf& l = leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]);
    return l.mask ? *l.mask : statisticMask(l);
  }
  if (P.dim >= 0) {
    const Leaf& l = leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]);
    if (l.mask) return *l.mask;
  }
  for (int o = 0; o <= cell.rowDim + 1; ++o) {
    const Path& p = *cell.paths[size_t(dimAt(cell, o))];
    for (int k = int(p.size()) - 1; k >= 0; --k) {
      const Leaf& l = leaf(p[size_t(k)]);
      if (l.kind == kind && l.mask) return *l.mask;
    }
  }
  return masks[int(kind)];
}

std::string Runner::N(const std::string& e) const {
  return weight.empty() ? "count(" + e + ")" : "sum(" + weight + ", " + e + ")";
}

// A statistic's formula: "mean(INCOME, E)", "mean(INCOME weighted by W, E)" (the weight counts
// in means and sums only).
std::string Runner::statisticFormula(const Leaf& l, const std::string& e) const {
  std::string of = l.name;
  if (!weight.empty() && (l.statistic == TABLE_STAT_MEAN || l.statistic == TABLE_STAT_SUM))
    of += " weighted by " + weight;
  return std::string(statisticWord(l.statistic)) + "(" + of + ", " + e + ")";
}

void Runner::noteUnstated(const Cell& cell, bool population) {
  for (const Path* p : cell.paths)
    for (const Item& it : *p) {
      if (it.cat < 0) continue;
      const Category& c = leaf(it).categories[size_t(it.cat)];
      if (c.exact && (!population || c.popExact)) continue;
      std::string name = leaf(it).name + " " + c.code;
      if (std::find(unstated.begin(), unstated.end(), name) == unstated.end()) unstated.push_back(name);
    }
}

// Whether a condition states every category of the cell.
bool Runner::statable(const Cell& cell) const {
  for (const Path* p : cell.paths)
    for (const Item& it : *p)
      if (it.cat >= 0 && !leaf(it).categories[size_t(it.cat)].exact) return false;
  return true;
}

Runner::Conditions Runner::conditionsOf(const Cell& cell, const std::vector<const Dimension*>& dims) const {
  Conditions t;
  t.P = decider(cell);
  t.kind = t.P.dim >= 0 ? leaf((*cell.paths[size_t(t.P.dim)])[size_t(t.P.pos)]).kind : Kind::Count;
  // Its own condition is shown by "?" only; counts take countKey's.
  if (plan.question) t.E = condition(cell, {}, true, &t.exact);
  else t.exact = statable(cell);
  if (t.kind == Kind::Rate) t.popE = condition(cell, {}, !positional, &t.exact, true);
  t.V = t.kind == Kind::Percent ? opened(cell, t.P, dims) : Place{};
  return t;
}

// The conditions a cell counts, in the order dataCell asks for them: its own, then a percent's
// base (the dat) or a rate's population (the population dat).
void Runner::foresee(const Cell& cell, const std::vector<const Dimension*>& dims,
                     std::vector<std::string> (&needs)[3]) const {
  if (plan.question) return;
  const Conditions t = conditionsOf(cell, dims);
  if (!t.exact || (t.P.dim >= 0 && leaf((*cell.paths[size_t(t.P.dim)])[size_t(t.P.pos)]).error)) return;
  if (t.kind == Kind::Statistic) {
    const CountKey k = countKey(cell, {});
    if (!k.none) needs[2].push_back(statKey(leaf((*cell.paths[size_t(t.P.dim)])[size_t(t.P.pos)]), k.text));
    return;
  }
  needs[0].push_back(keyOf(countKey(cell, {}).text));
  if (t.kind == Kind::Percent && t.V.dim >= 0)
    needs[0].push_back(keyOf(countKey(cell, t.V).text));
  else if (t.kind == Kind::Rate && s.pop)
    needs[1].push_back(keyOf(t.popE));
}

// What a cell computes, as "?" shows it: "count(E)", "sum(W, E)", a percent's or a rate's quotient,
// a statistic's formula.
std::string Runner::questionFormula(const Cell& cell, const Conditions& t) const {
  const Place P = t.P, V = t.V;
  const std::string& E = t.E;
  const std::string e = E.empty() ? "all" : E;
  if (P.dim >= 0 && leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]).error) return errorFormula(cell, t);
  if (t.kind == Kind::Statistic) return statisticFormula(leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]), e);
  if (t.kind == Kind::Count) return N(e);
  if (t.kind == Kind::Percent) {
    std::string b = V.dim >= 0 ? condition(cell, V, true, nullptr) : E;
    return "100*" + N(e) + "/" + N(b.empty() ? "all" : b);
  }
  const Leaf& l = leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]);
  std::string pe = condition(cell, {}, true, nullptr, true);
  return l.baseText + "*" + N(e) + "/pop(" + (pe.empty() ? "all" : pe) + ")";
}

// A cell the engine could not count, `failed` saying why. That is no unavailable denominator: the
// cell is marked as not counted, the reason is named under the table, and the build says it is
// incomplete. Its count is unknown, so it never retracts the row.
void Runner::markNotCounted(int32_t r, int32_t c, const std::string& failed, Outcome& o) {
  if (std::find(failures.begin(), failures.end(), failed) == failures.end()) failures.push_back(failed);
  if (notCounted++ == 0) firstFailure = failed;
  s.text(r, c, kUnstatedMark, "r");
  o.zero = false;
  o.unavailable = true;
}

// Computes the cell and raises its event.
Runner::Outcome Runner::dataCell(int32_t r, int32_t c, const Cell& cell, const std::vector<const Dimension*>& dims) {
  Outcome o;
  const Conditions t = conditionsOf(cell, dims);
  const Place P = t.P, V = t.V;
  const Kind kind = t.kind;
  const std::string& popE = t.popE;
  o.rate = kind == Kind::Rate;
  if (!t.exact) {
    // Counting a code that no condition states would count other records: the cell is marked
    // and the code named under the table. Its count is unknown, so it never retracts the row.
    noteUnstated(cell, kind == Kind::Rate);
    ++s.cellsDone;
    s.text(r, c, kUnstatedMark, "r");
    o.zero = false;
    o.unavailable = true;
    return o;
  }

  if (plan.question) {
    const std::string formula = questionFormula(cell, t);
    ++s.cellsDone;
    s.text(r, c, formula, "l");
    o.zero = false;
    return o;
  }

  if (P.dim >= 0 && leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]).error) return errorCell(r, c, cell, t);
  if (kind == Kind::Statistic) return statisticCell(r, c, cell, P);

  const double inf = std::numeric_limits<double>::infinity();
  Counts k = countOf(cell, {});
  std::string failed = k.failed;
  bool unavailable = k.refused;
  o.zero = k.refused || k.num == 0;
  double value = k.num;
  if (!unavailable && k.num == inf) unavailable = true;
  if (!unavailable && kind == Kind::Percent) {
    double base = k.num;
    if (V.dim >= 0) {
      Counts b = countOf(cell, V);
      failed = b.failed;
      base = b.refused ? 0 : b.num;
    }
    if (base == 0 || base == inf) unavailable = true;
    else value = scaled(100.0, k.num, base);
  } else if (!unavailable && kind == Kind::Rate) {
    const Leaf& l = leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]);
    Counts p = s.pop ? count(1, popE) : Counts{0, 0, true, {}};
    failed = p.failed;
    if (p.refused || p.num == 0 || p.num == inf) unavailable = true;
    else value = scaled(l.base, k.num, p.num);
  }
  // A value no double holds is not available, as a division by zero is not.
  if (!unavailable && std::isinf(value)) unavailable = true;
  // Stopped (not ended by a file that could not be read) while its counts were had: no further
  // cell is written.
  if (s.stop && s.buildError.empty()) return o;

  ++s.cellsDone;
  if (!failed.empty()) {
    markNotCounted(r, c, failed, o);
    return o;
  }
  if (unavailable) {
    o.unavailable = true;
    o.mark = kDU;
    s.text(r, c, ids[kDU], "r");
    return o;
  }
  if (k.num == 0 && !ids[kQZ].empty()) {
    o.mark = kQZ;
    s.number(r, c, 0, "\"" + ids[kQZ] + "\"");
    return o;
  }
  std::string mask = maskFor(cell, kind, P);
  if (kind == Kind::Rate && k.n > 0 && k.n < unreliable && !ids[kUR].empty()) {
    o.mark = kUR;
    s.number(r, c, value, "\"" + ids[kUR] + "\"" + mask);
    return o;
  }
  s.number(r, c, value, mask);
  return o;
}

}  // namespace tabctl::build
