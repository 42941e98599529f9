// Building a planned table: the layout of heading, stub and data cells, the counts (through the
// engine's selections, cached by condition text), percents, rates, masks, footnote marks, the
// retraction of zero rows, the note lines, and the events in their order.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "fundo2.h"
#include "nolk32.h"
#include "prompt.h"
#include "tabinternal.h"

namespace tabctl {

namespace {

using Levels = std::vector<std::optional<Item>>;

struct SlotWrite {
  bool a = false, b = false;
};

struct Counts {
  double n = 0, num = 0;
  bool refused = false;
};

// Where an item of a cell stands: its dimension (pages 0.., then the row, then the columns) and its
// position in that dimension's path.
struct Place {
  int dim = -1, pos = -1;
  bool operator==(const Place&) const = default;
};

std::string withoutQuotes(const std::string& mark) {
  std::string out;
  for (char c : mark)
    if (c != '"') out += c;
  return out;
}

// b*num/den as written, or, where b*num alone overflows, b*(num/den), so that a percent of cells
// weighted near the largest double is still right. Infinite when the result cannot be held.
double scaled(double b, double num, double den) {
  double v = (b * num) / den;
  if (std::isinf(v)) v = b * (num / den);
  return v;
}

std::string number(double v) {
  char buffer[64];
  fundo2::formatReal(buffer, sizeof buffer, "%.15g", v);
  return buffer;
}

struct Runner {
  Tab::State& s;
  const Plan& plan;
  int32_t col = 1;
  std::string selection, weight;
  std::string masks[3], ids[3], texts[3];
  int32_t unreliable = 20;
  bool positional = false;
  std::map<std::string, Counts> cache, popCache;
  // A count that the cache lacks is counted together with those of the cells that follow the one
  // being built (`kBatch` conditions at most, from at most `kLookAhead` cells), so that weights
  // read from disk are read once for many counts.
  static constexpr size_t kBatch = 256, kLookAhead = 1024;

  Runner(Tab::State& state, const Plan& p) : s(state), plan(p) {
    selection = s.selection;
    weight = s.weight;
    for (int k = 0; k < 3; ++k) {
      masks[k] = s.masks[k];
      ids[k] = withoutQuotes(s.footId[k]);
      texts[k] = s.footText[k];
    }
    unreliable = s.unreliable;
    positional = selectsByPosition(selection);
  }

  const Leaf& leaf(const Item& it) const { return plan.leaves[size_t(it.leaf)]; }

  // --- texts -------------------------------------------------------------------------------

  std::string slotA(const Item& it) const {
    const Leaf& l = leaf(it);
    if (l.variable) {
      std::string t = plan.labels && !l.label.empty() ? l.label : l.name;
      if (l.kind == Kind::Percent) t += " (percent)";
      if (l.kind == Kind::Rate) t += " (rate per " + l.baseText + ")";
      return t;
    }
    if (l.kind == Kind::Rate) return "Rate per " + l.baseText;
    if (l.kind == Kind::Percent) return "Percent";
    return "Total";
  }
  std::string alignA(const Item& it) const { return leaf(it).variable ? "l" : "r"; }
  std::string slotB(const Item& it) const {
    const Category& c = leaf(it).categories[size_t(it.cat)];
    return plan.labels && !c.label.empty() ? c.label : c.code;
  }

  // The write-once rule: what a path writes, compared with the one before it (none for the first).
  static std::vector<SlotWrite> decide(const Levels* prev, const Levels& cur) {
    std::vector<SlotWrite> out(cur.size());
    bool outerDiffers = false;
    for (size_t l = 0; l < cur.size(); ++l) {
      const std::optional<Item>* p = prev && l < prev->size() ? &(*prev)[l] : nullptr;
      if (cur[l]) {
        bool a = !prev || !p || !*p || outerDiffers || (*p)->leaf != cur[l]->leaf;
        out[l].a = a;
        out[l].b = cur[l]->cat >= 0 && (a || (*p)->cat != cur[l]->cat);
      }
      bool same = p && ((!*p && !cur[l]) || (*p && cur[l] && **p == *cur[l]));
      if (!same) outerDiffers = true;
    }
    return out;
  }

  // --- counts ------------------------------------------------------------------------------

  static std::string keyOf(const std::string& cond) { return cond.empty() ? "all" : cond; }

  // The count of a condition: from the cache, else counted by the engine with the conditions
  // that the cells after the one being built will ask for (`which` 0: the dat, 1: the population
  // dat).
  Counts count(int which, const std::string& cond) {
    NolkDat* dat = which ? s.pop : s.dat;
    const bool weighted = which ? !s.popWeight.empty() : !weight.empty();
    std::map<std::string, Counts>& c = which ? popCache : cache;
    const std::string key = keyOf(cond);
    if (auto it = c.find(key); it != c.end()) return it->second;
    std::vector<std::string> batch = {key};
    if (st_) {
      const int64_t ncols = int64_t(st_->cols.paths.size()), end = combos_ * ncols;
      std::vector<std::string> needs[2];
      for (int64_t at = cellAt_; at < end && at < cellAt_ + int64_t(kLookAhead) && batch.size() < kBatch;
           ++at) {
        Cell cell = rowCell_(at / ncols);
        cell.paths.back() = &st_->cols.paths[size_t(at % ncols)];
        needs[0].clear();
        needs[1].clear();
        foresee(cell, *dims_, needs);
        for (const std::string& k : needs[which])
          if (!c.count(k) && std::find(batch.begin(), batch.end(), k) == batch.end()) batch.push_back(k);
      }
    }
    std::vector<const char*> texts;
    for (const std::string& t : batch) texts.push_back(t.c_str());
    std::vector<int32_t> n(batch.size(), -1);
    std::vector<double> num(batch.size(), 0);
    {
      prompt::QuietScope quiet;
      NOLKQueryCountBatch(dat, int32_t(batch.size()), texts.data(), n.data(), num.data());
    }
    for (size_t k = 0; k < batch.size(); ++k) {
      Counts r;
      if (n[k] < 0) {
        r.refused = true;
      } else {
        r.n = n[k];
        r.num = weighted ? num[k] : r.n;
      }
      c.emplace(batch[k], r);
    }
    return c[key];
  }

  // --- one data cell -----------------------------------------------------------------------

  struct Cell {
    std::vector<const Path*> paths;  // pages..., row, columns
    int rowDim = 0, colDim = 0;
  };
  const Statement* st_ = nullptr;  // null outside the data cells of a statement
  const std::vector<const Dimension*>* dims_ = nullptr;
  std::function<Cell(int64_t)> rowCell_;
  int64_t combos_ = 0, cellAt_ = 0;  // cellAt_: combination x columns + column

  static std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
      if (!out.empty()) out += " and ";
      out += p;
    }
    return out;
  }

  // The cell's condition without the item at `drop`, in the dat's terms or the population's;
  // `withSelection` false leaves the selection out. `exact` turns false when a category cannot
  // be stated.
  std::string condition(const Cell& cell, Place drop, bool withSelection, bool* exact,
                        bool population = false) const {
    std::vector<std::string> parts;
    if (withSelection && !selection.empty()) parts.push_back("(" + selection + ")");
    for (int d = 0; d < int(cell.paths.size()); ++d) {
      const Path& p = *cell.paths[size_t(d)];
      for (int k = 0; k < int(p.size()); ++k) {
        if (p[size_t(k)].cat < 0 || (Place{d, k} == drop)) continue;
        const Category& c = leaf(p[size_t(k)]).categories[size_t(p[size_t(k)].cat)];
        if (exact && !(population ? c.popExact : c.exact)) *exact = false;
        parts.push_back(population ? c.popCondition : c.condition);
      }
    }
    return join(parts);
  }

  // The item that decides the cell: columns, then the row, then the pages, each innermost first.
  Place decider(const Cell& cell) const {
    std::vector<int> order = {cell.colDim, cell.rowDim};
    for (int d = cell.rowDim - 1; d >= 0; --d) order.push_back(d);
    for (int d : order) {
      const Path& p = *cell.paths[size_t(d)];
      for (int k = int(p.size()) - 1; k >= 0; --k)
        if (leaf(p[size_t(k)]).kind != Kind::Count) return {d, k};
    }
    return {};
  }

  static Place innermostVariable(const Runner& r, const Path& p, int dim, int skip = -1) {
    for (int k = int(p.size()) - 1; k >= 0; --k)
      if (k != skip && r.leaf(p[size_t(k)]).variable) return {dim, k};
    return {};
  }

  // The variable a percent opens (dropped from its base); dim -1 when nothing is opened.
  Place opened(const Cell& cell, Place P, const std::vector<const Dimension*>& dims) const {
    const Path& own = *cell.paths[size_t(P.dim)];
    if (leaf(own[size_t(P.pos)]).variable) return P;
    Place v = innermostVariable(*this, own, P.dim, P.pos);
    if (v.dim >= 0) return P.dim < cell.rowDim ? Place{} : v;  // never a page variable
    if (dims[size_t(P.dim)]->hasVariables) return {};
    if (P.dim == cell.colDim) return innermostVariable(*this, *cell.paths[size_t(cell.rowDim)], cell.rowDim);
    return innermostVariable(*this, *cell.paths[size_t(cell.colDim)], cell.colDim);
  }

  std::string maskFor(const Cell& cell, Kind kind, Place P) const {
    if (P.dim >= 0) {
      const Leaf& l = leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]);
      if (l.mask) return *l.mask;
    }
    std::vector<int> order = {cell.colDim, cell.rowDim};
    for (int d = cell.rowDim - 1; d >= 0; --d) order.push_back(d);
    for (int d : order) {
      const Path& p = *cell.paths[size_t(d)];
      for (int k = int(p.size()) - 1; k >= 0; --k) {
        const Leaf& l = leaf(p[size_t(k)]);
        if (l.kind == kind && l.mask) return *l.mask;
      }
    }
    return masks[int(kind)];
  }

  std::string N(const std::string& e) const {
    return weight.empty() ? "count(" + e + ")" : "sum(" + weight + ", " + e + ")";
  }

  struct Outcome {
    bool zero = true;        // its count is 0 (for the retraction)
    bool unavailable = false;
    bool rate = false;
    int mark = -1;           // the footnote it shows
  };

  // The codes of the current table that no condition states, as "FIELD code", each once.
  std::vector<std::string> unstated;

  void noteUnstated(const Cell& cell, bool population) {
    for (const Path* p : cell.paths)
      for (const Item& it : *p) {
        if (it.cat < 0) continue;
        const Category& c = leaf(it).categories[size_t(it.cat)];
        if (c.exact && (!population || c.popExact)) continue;
        std::string name = leaf(it).name + " " + c.code;
        if (std::find(unstated.begin(), unstated.end(), name) == unstated.end()) unstated.push_back(name);
      }
  }

  // What decides a cell, its conditions (its own, in the population's terms for a rate) and the
  // variable its percent opens; `exact` false when a code cannot be stated.
  struct Conditions {
    Place P, V;
    Kind kind = Kind::Count;
    bool exact = true;
    std::string E, popE;
  };
  Conditions conditionsOf(const Cell& cell, const std::vector<const Dimension*>& dims) const {
    Conditions t;
    t.P = decider(cell);
    t.kind = t.P.dim >= 0 ? leaf((*cell.paths[size_t(t.P.dim)])[size_t(t.P.pos)]).kind : Kind::Count;
    t.E = condition(cell, {}, true, &t.exact);
    if (t.kind == Kind::Rate) t.popE = condition(cell, {}, !positional, &t.exact, true);
    t.V = t.kind == Kind::Percent ? opened(cell, t.P, dims) : Place{};
    return t;
  }

  // The conditions a cell counts, in the order dataCell asks for them: its own, then a percent's
  // base (the dat) or a rate's population (the population dat).
  void foresee(const Cell& cell, const std::vector<const Dimension*>& dims,
               std::vector<std::string> (&needs)[2]) const {
    if (plan.question) return;
    const Conditions t = conditionsOf(cell, dims);
    if (!t.exact) return;
    needs[0].push_back(keyOf(t.E));
    if (t.kind == Kind::Percent && t.V.dim >= 0)
      needs[0].push_back(keyOf(condition(cell, t.V, true, nullptr)));
    else if (t.kind == Kind::Rate && s.pop)
      needs[1].push_back(keyOf(t.popE));
  }

  // Computes the cell and raises its event.
  Outcome dataCell(int32_t r, int32_t c, const Cell& cell, const std::vector<const Dimension*>& dims) {
    Outcome o;
    const Conditions t = conditionsOf(cell, dims);
    const Place P = t.P, V = t.V;
    const Kind kind = t.kind;
    const std::string &E = t.E, &popE = t.popE;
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
      const std::string e = E.empty() ? "all" : E;
      std::string formula;
      if (kind == Kind::Count) {
        formula = N(e);
      } else if (kind == Kind::Percent) {
        std::string b = V.dim >= 0 ? condition(cell, V, true, nullptr) : E;
        formula = "100*" + N(e) + "/" + N(b.empty() ? "all" : b);
      } else {
        const Leaf& l = leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]);
        std::string pe = condition(cell, {}, true, nullptr, true);
        formula = l.baseText + "*" + N(e) + "/pop(" + (pe.empty() ? "all" : pe) + ")";
      }
      ++s.cellsDone;
      s.text(r, c, formula, "l");
      o.zero = false;
      return o;
    }

    const double inf = std::numeric_limits<double>::infinity();
    Counts k = count(0, E);
    bool unavailable = k.refused;
    o.zero = k.refused || k.num == 0;
    double value = k.num;
    if (!unavailable && k.num == inf) unavailable = true;
    if (!unavailable && kind == Kind::Percent) {
      double base = k.num;
      if (V.dim >= 0) {
        Counts b = count(0, condition(cell, V, true, nullptr));
        base = b.refused ? 0 : b.num;
      }
      if (base == 0 || base == inf) unavailable = true;
      else value = scaled(100.0, k.num, base);
    } else if (!unavailable && kind == Kind::Rate) {
      const Leaf& l = leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]);
      Counts p = s.pop ? count(1, popE) : Counts{0, 0, true};
      if (p.refused || p.num == 0 || p.num == inf) unavailable = true;
      else value = scaled(l.base, k.num, p.num);
    }
    // A value no double holds is not available, as a division by zero is not.
    if (!unavailable && std::isinf(value)) unavailable = true;

    ++s.cellsDone;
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

  // --- one statement -----------------------------------------------------------------------

  // Writes one table from row `first`; returns its last used row, 0 when it wrote nothing, -1
  // when the build was stopped.
  int32_t statement(const Statement& st, int32_t first) {
    std::vector<const Dimension*> dims;
    for (const Dimension& d : st.pages) dims.push_back(&d);
    dims.push_back(&st.rows);
    dims.push_back(&st.cols);
    const int rowDim = int(st.pages.size()), colDim = rowDim + 1;
    for (const Dimension* d : dims)
      if (d->paths.empty()) return 0;

    // Row-side levels and stub columns.
    std::vector<int> offset;
    int rowLevels = 0;
    for (int d = 0; d <= rowDim; ++d) {
      offset.push_back(rowLevels);
      rowLevels += dims[size_t(d)]->levels;
    }
    std::vector<bool> rowB(size_t(rowLevels), false), colB(size_t(st.cols.levels), false);
    for (int d = 0; d <= rowDim; ++d)
      for (const Path& p : dims[size_t(d)]->paths)
        for (size_t k = 0; k < p.size(); ++k)
          if (p[k].cat >= 0) rowB[size_t(offset[size_t(d)]) + k] = true;
    for (const Path& p : st.cols.paths)
      for (size_t k = 0; k < p.size(); ++k)
        if (p[k].cat >= 0) colB[k] = true;
    std::vector<int> stubA(static_cast<size_t>(rowLevels)), stubB(static_cast<size_t>(rowLevels), -1);
    int S = 0;
    for (int l = 0; l < rowLevels; ++l) {
      stubA[size_t(l)] = S++;
      if (rowB[size_t(l)]) stubB[size_t(l)] = S++;
    }
    std::vector<int> headA(static_cast<size_t>(st.cols.levels)), headB(static_cast<size_t>(st.cols.levels), -1);
    int H = 0;
    for (int l = 0; l < st.cols.levels; ++l) {
      headA[size_t(l)] = H++;
      if (colB[size_t(l)]) headB[size_t(l)] = H++;
    }
    const int ncols = int(st.cols.paths.size());

    // Heading rows.
    std::vector<Levels> colLevels;
    for (const Path& p : st.cols.paths) {
      Levels lv(static_cast<size_t>(st.cols.levels));
      for (size_t k = 0; k < p.size(); ++k) lv[k] = p[k];
      colLevels.push_back(std::move(lv));
    }
    std::vector<std::vector<SlotWrite>> colWrites;
    for (size_t j = 0; j < colLevels.size(); ++j)
      colWrites.push_back(decide(j ? &colLevels[j - 1] : nullptr, colLevels[j]));
    for (int l = 0; l < st.cols.levels; ++l) {
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && headB[size_t(l)] < 0) continue;
        int32_t r = first + (pass ? headB[size_t(l)] : headA[size_t(l)]);
        for (int j = 0; j < ncols; ++j) {
          const SlotWrite& w = colWrites[size_t(j)][size_t(l)];
          const std::optional<Item>& it = colLevels[size_t(j)][size_t(l)];
          if (!(pass ? w.b : w.a) || !it) continue;
          std::string t = pass ? slotB(*it) : slotA(*it);
          if (t.empty()) continue;
          s.text(r, col + S + j, t, pass ? "r" : alignA(*it));
          if (s.stop) return -1;
        }
      }
    }

    // Body rows, row-major over the pages and the row.
    const int32_t bodyFirst = first + H;
    int64_t combos = 1;
    for (int d = 0; d <= rowDim; ++d) combos *= int64_t(dims[size_t(d)]->paths.size());
    // The row-side paths of combination i (the last dimension turning fastest), and a cell of
    // them with its column path left to fill.
    auto rowCell = [&](int64_t i) {
      Cell cell;
      cell.rowDim = rowDim;
      cell.colDim = colDim;
      cell.paths.resize(size_t(rowDim + 2), nullptr);
      for (int d = rowDim; d >= 0; --d) {
        const auto& paths = dims[size_t(d)]->paths;
        cell.paths[size_t(d)] = &paths[size_t(i % int64_t(paths.size()))];
        i /= int64_t(paths.size());
      }
      return cell;
    };
    st_ = &st;
    dims_ = &dims;
    rowCell_ = rowCell;
    combos_ = combos;
    int32_t kept = 0, suppressed = 0, unavailable = 0;
    bool hasRate = false;
    bool tableMarks[3] = {false, false, false};
    unstated.clear();
    std::optional<Levels> lastKept;
    for (int64_t i = 0; i < combos; ++i) {
      Cell cell = rowCell(i);
      Levels lv(static_cast<size_t>(rowLevels));
      for (int d = 0; d <= rowDim; ++d) {
        const Path& p = *cell.paths[size_t(d)];
        for (size_t k = 0; k < p.size(); ++k) lv[size_t(offset[size_t(d)]) + k] = p[k];
      }
      const int32_t r = bodyFirst + kept;
      std::vector<SlotWrite> w = decide(lastKept ? &*lastKept : nullptr, lv);
      for (int l = 0; l < rowLevels; ++l) {
        if (!lv[size_t(l)]) continue;
        if (w[size_t(l)].a) {
          std::string t = slotA(*lv[size_t(l)]);
          if (!t.empty()) {
            s.text(r, col + stubA[size_t(l)], t, "l");
            if (s.stop) return -1;
          }
        }
        if (w[size_t(l)].b) {
          std::string t = slotB(*lv[size_t(l)]);
          if (!t.empty()) {
            s.text(r, col + stubB[size_t(l)], t, "l");
            if (s.stop) return -1;
          }
        }
      }
      bool allZero = true;
      bool rowMarks[3] = {false, false, false};
      for (int j = 0; j < ncols; ++j) {
        cell.paths.back() = &st.cols.paths[size_t(j)];
        cellAt_ = i * ncols + j;
        Outcome o = dataCell(r, col + S + j, cell, dims);
        if (!o.zero) allZero = false;
        if (o.unavailable) ++unavailable;
        if (o.rate) hasRate = true;
        if (o.mark >= 0) rowMarks[o.mark] = true;
        if (s.stop) return -1;
      }
      if (!plan.zeros && !plan.question && allZero) {
        // A retraction once begun is completed: the hosts shift the cells below up.
        for (int32_t c = col; c < col + S + ncols; ++c) s.deleted(r, c);
        ++suppressed;
        if (s.stop) return -1;
        continue;
      }
      ++kept;
      lastKept = std::move(lv);
      for (int k = 0; k < 3; ++k) tableMarks[k] = tableMarks[k] || rowMarks[k];
    }
    st_ = nullptr;
    dims_ = nullptr;
    int32_t last = kept ? bodyFirst + kept - 1 : first + H - 1;

    // Notes.
    std::vector<std::string> lines;
    if (!plan.question)
      for (int k = 0; k < 3; ++k)
        if (tableMarks[k] && !ids[k].empty() && !texts[k].empty()) lines.push_back(ids[k] + " " + texts[k]);
    if (!unstated.empty()) {
      std::string line = std::string(kUnstatedMark) + " Not counted: no selection states ";
      for (size_t k = 0; k < unstated.size(); ++k) line += (k ? ", " : "") + unstated[k];
      lines.push_back(line + " exactly.");
    }
    if (plan.diagnostics) {
      lines.push_back("Dat " + s.datName + ": " + std::to_string(s.recordCount) + " records, " +
                      number(s.selectedCount) + " selected");
      lines.push_back("Selection: " + (selection.empty() ? std::string("all") : selection) +
                      "; weight: " + (weight.empty() ? std::string("none") : weight));
      if (hasRate)
        lines.push_back("Population dat " + s.popName + ": weight " +
                        (s.popWeight.empty() ? std::string("none") : s.popWeight) +
                        (positional && !selection.empty() ? "; selection not applied" : ""));
      lines.push_back("Cells: " + std::to_string(combos * ncols) + "; rows: " + std::to_string(combos) +
                      "; columns: " + std::to_string(ncols) + "; rows suppressed: " +
                      std::to_string(suppressed) + "; unavailable: " + std::to_string(unavailable));
    }
    int32_t r = last + 2;
    for (const std::string& line : lines) {
      s.text(r, col, line, "l");
      last = r++;
      if (s.stop) return -1;
    }
    return last;
  }
};

}  // namespace

void Tab::State::run(const Plan& plan, int32_t row, int32_t col) {
  Runner runner(*this, plan);
  runner.col = col;
  int32_t first = row + 1;
  for (const Statement& st : plan.statements) {
    int32_t last = runner.statement(st, first);
    if (last < 0) return;
    if (last > 0) first = last + 2;
  }
}

}  // namespace tabctl
