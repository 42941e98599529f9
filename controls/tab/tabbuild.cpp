// Building a planned table: the runner that carries it out, and the layout of each statement: its
// heading, stub and body rows in the events' order (the write-once rule for the slots of a level),
// the retraction of rows whose cells all count 0, and the note lines under it (footnotes, codes no
// condition states, what could not be counted, diagnostics). Counting is in tabcount.cpp and
// tabpass.cpp, statistics in tabstats.cpp, a data cell's value in tabdatacell.cpp.
#include <string>

#include "fundo2.h"
#include "tabrunner.h"

namespace tabctl {

bool countInOnePass = true;

namespace build {

namespace {

std::string withoutQuotes(const std::string& mark) {
  std::string out;
  for (char c : mark)
    if (c != '"') out += c;
  return out;
}

// A statistic's name in headings.
const char* statisticName(int statistic) {
  static const char* const names[] = {"", "Mean", "Sum", "Minimum", "Maximum", "Records"};
  return statistic >= 1 && statistic <= 5 ? names[statistic] : "";
}

std::string number(double v) {
  char buffer[64];
  fundo2::formatReal(buffer, sizeof buffer, "%.15g", v);
  return buffer;
}

}  // namespace

Runner::Runner(Tab::State& state, const Plan& p) : s(state), plan(p) {
  selection = s.selection;
  selectionPart = "(" + selection + ")";
  weight = s.weight;
  for (int k = 0; k < 3; ++k) {
    masks[k] = s.masks[k];
    ids[k] = withoutQuotes(s.footId[k]);
    texts[k] = s.footText[k];
  }
  unreliable = s.unreliable;
  positional = selectsByPosition(selection);
  compareCodes();
  alone.resize(plan.leaves.size());
}

std::string Runner::slotA(const Item& it) const {
  const Leaf& l = leaf(it);
  if (l.error) return errorHeading(l);
  if (l.kind == Kind::Statistic)
    return std::string(statisticName(l.statistic)) + " of " + (plan.labels && !l.label.empty() ? l.label : l.name);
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

std::string Runner::slotB(const Item& it) const {
  const Category& c = leaf(it).categories[size_t(it.cat)];
  return plan.labels && !c.label.empty() ? c.label : c.code;
}

// The write-once rule: what a path writes, compared with the one before it (none for the first).
std::vector<SlotWrite> Runner::decide(const Levels* prev, const Levels& cur) {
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

// Where a statement's cells go: its dimensions (pages, the row, the columns), the row side's
// levels with the stub column of each level's two slots, and the column side's heading rows.
struct Runner::Layout {
  std::vector<const Dimension*> dims;
  int rowDim = 0, colDim = 0;
  std::vector<int> offset;  // the first row-side level of each page and of the row
  int rowLevels = 0;
  std::vector<int> stubA, stubB;  // stub column of a level's slots (stubB -1: no codes there)
  std::vector<int> headA, headB;  // heading row of a column level's slots
  int S = 0, H = 0;               // stub columns, heading rows
  int ncols = 0;
};

// What the body wrote, for the note lines.
struct Runner::BodyTotals {
  int64_t combos = 1;
  int32_t kept = 0, suppressed = 0, unavailable = 0;
  bool hasRate = false;
  bool marks[3] = {false, false, false};
};

// A statement with a dimension of no paths has no cells.
bool Runner::hasEmptyDimension(const Statement& st) {
  for (const Dimension& d : st.pages)
    if (d.paths.empty()) return true;
  return st.rows.paths.empty() || st.cols.paths.empty();
}

Runner::Layout Runner::layoutOf(const Statement& st) {
  Layout L;
  for (const Dimension& d : st.pages) L.dims.push_back(&d);
  L.dims.push_back(&st.rows);
  L.dims.push_back(&st.cols);
  L.rowDim = int(st.pages.size());
  L.colDim = L.rowDim + 1;
  for (int d = 0; d <= L.rowDim; ++d) {
    L.offset.push_back(L.rowLevels);
    L.rowLevels += L.dims[size_t(d)]->levels;
  }
  std::vector<bool> rowB(size_t(L.rowLevels), false), colB(size_t(st.cols.levels), false);
  for (int d = 0; d <= L.rowDim; ++d)
    for (const Path& p : L.dims[size_t(d)]->paths)
      for (size_t k = 0; k < p.size(); ++k)
        if (p[k].cat >= 0) rowB[size_t(L.offset[size_t(d)]) + k] = true;
  for (const Path& p : st.cols.paths)
    for (size_t k = 0; k < p.size(); ++k)
      if (p[k].cat >= 0) colB[k] = true;
  L.stubA.assign(size_t(L.rowLevels), 0);
  L.stubB.assign(size_t(L.rowLevels), -1);
  for (int l = 0; l < L.rowLevels; ++l) {
    L.stubA[size_t(l)] = L.S++;
    if (rowB[size_t(l)]) L.stubB[size_t(l)] = L.S++;
  }
  L.headA.assign(size_t(st.cols.levels), 0);
  L.headB.assign(size_t(st.cols.levels), -1);
  for (int l = 0; l < st.cols.levels; ++l) {
    L.headA[size_t(l)] = L.H++;
    if (colB[size_t(l)]) L.headB[size_t(l)] = L.H++;
  }
  L.ncols = int(st.cols.paths.size());
  return L;
}

// The heading rows from row `first`, each level's variable slot and then its code slot. False
// when the build was stopped.
bool Runner::heading(const Statement& st, const Layout& L, int32_t first) {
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
      if (pass == 1 && L.headB[size_t(l)] < 0) continue;
      int32_t r = first + (pass ? L.headB[size_t(l)] : L.headA[size_t(l)]);
      for (int j = 0; j < L.ncols; ++j) {
        const SlotWrite& w = colWrites[size_t(j)][size_t(l)];
        const std::optional<Item>& it = colLevels[size_t(j)][size_t(l)];
        if (!(pass ? w.b : w.a) || !it) continue;
        std::string t = pass ? slotB(*it) : slotA(*it);
        if (t.empty()) continue;
        s.text(r, col + L.S + j, t, pass ? "r" : alignA(*it));
        if (s.stop) return false;
      }
    }
  }
  return true;
}

// A body row's stub: what the write-once rule leaves to write of its levels. False when the
// build was stopped.
bool Runner::stub(int32_t r, const Layout& L, const Levels& lv, const std::vector<SlotWrite>& w) {
  for (int l = 0; l < L.rowLevels; ++l) {
    if (!lv[size_t(l)]) continue;
    if (w[size_t(l)].a) {
      std::string t = slotA(*lv[size_t(l)]);
      if (!t.empty()) {
        s.text(r, col + L.stubA[size_t(l)], t, "l");
        if (s.stop) return false;
      }
    }
    if (w[size_t(l)].b) {
      std::string t = slotB(*lv[size_t(l)]);
      if (!t.empty()) {
        s.text(r, col + L.stubB[size_t(l)], t, "l");
        if (s.stop) return false;
      }
    }
  }
  return true;
}

// The body rows from row `bodyFirst`, row-major over the pages and the row; a row whose cells
// all count 0 is retracted unless zeros are asked for. False when the build was stopped.
bool Runner::body(const Statement& st, const Layout& L, int32_t bodyFirst, BodyTotals& t) {
  for (int d = 0; d <= L.rowDim; ++d) t.combos *= int64_t(L.dims[size_t(d)]->paths.size());
  unstated.clear();
  failures.clear();
  errorsShown = false;
  std::optional<Levels> lastKept;
  st_ = &st;
  dims_ = &L.dims;
  rowDim_ = L.rowDim;
  colDim_ = L.colDim;
  combos_ = t.combos;
  // Whichever way the body ends, counts asked for after it look no further ahead.
  struct Leave {
    Runner& r;
    ~Leave() {
      r.st_ = nullptr;
      r.dims_ = nullptr;
    }
  } leave{*this};
  for (int64_t i = 0; i < t.combos; ++i) {
    Cell cell = rowCell(i);
    Levels lv(static_cast<size_t>(L.rowLevels));
    for (int d = 0; d <= L.rowDim; ++d) {
      const Path& p = *cell.paths[size_t(d)];
      for (size_t k = 0; k < p.size(); ++k) lv[size_t(L.offset[size_t(d)]) + k] = p[k];
    }
    const int32_t r = bodyFirst + t.kept;
    if (!stub(r, L, lv, decide(lastKept ? &*lastKept : nullptr, lv))) return false;
    bool allZero = true;
    bool rowMarks[3] = {false, false, false};
    for (int j = 0; j < L.ncols; ++j) {
      cell.paths.back() = &st.cols.paths[size_t(j)];
      cellAt_ = i * L.ncols + j;
      Outcome o = dataCell(r, col + L.S + j, cell, L.dims);
      if (!o.zero) allZero = false;
      if (o.unavailable) ++t.unavailable;
      if (o.rate) t.hasRate = true;
      if (o.mark >= 0) rowMarks[o.mark] = true;
      if (s.stop) return false;
    }
    if (!plan.zeros && !plan.question && allZero) {
      // A retraction once begun is completed: the hosts shift the cells below up.
      for (int32_t c = col; c < col + L.S + L.ncols; ++c) s.deleted(r, c);
      ++t.suppressed;
      if (s.stop) return false;
      continue;
    }
    ++t.kept;
    lastKept = std::move(lv);
    for (int k = 0; k < 3; ++k) t.marks[k] = t.marks[k] || rowMarks[k];
  }
  return true;
}

// The note lines under the table: its footnotes, the codes no condition states, the records its
// statistics use and, when asked for, the diagnostics.
std::vector<std::string> Runner::noteLines(const Statement& st, const BodyTotals& t, int ncols) {
  std::vector<std::string> lines;
  if (!plan.question)
    for (int k = 0; k < 3; ++k)
      if (t.marks[k] && !ids[k].empty() && !texts[k].empty()) lines.push_back(ids[k] + " " + texts[k]);
  if (!unstated.empty()) {
    std::string line = std::string(kUnstatedMark) + " Not counted: no selection states ";
    for (size_t k = 0; k < unstated.size(); ++k) line += (k ? ", " : "") + unstated[k];
    lines.push_back(line + " exactly.");
  }
  for (const std::string& why : failures) lines.push_back(std::string(kUnstatedMark) + " Not counted: " + why);
  if (t.kept)
    for (std::string& line : statisticNotes(st)) lines.push_back(std::move(line));
  if (errorsShown && !plan.question) lines.push_back(errorNote());
  if (plan.diagnostics) {
    lines.push_back("Dat " + s.datName + ": " + std::to_string(s.recordCount) + " records, " +
                    number(s.selectedCount) + " selected");
    lines.push_back("Selection: " + (selection.empty() ? std::string("all") : selection) +
                    "; weight: " + (weight.empty() ? std::string("none") : weight));
    if (t.hasRate)
      lines.push_back("Population dat " + s.popName + ": weight " +
                      (s.popWeight.empty() ? std::string("none") : s.popWeight) +
                      (positional && !selection.empty() ? "; selection not applied" : ""));
    lines.push_back("Cells: " + std::to_string(t.combos * ncols) + "; rows: " + std::to_string(t.combos) +
                    "; columns: " + std::to_string(ncols) + "; rows suppressed: " +
                    std::to_string(t.suppressed) + "; unavailable: " + std::to_string(t.unavailable));
  }
  return lines;
}

// Writes one table from row `first`: its heading, its body and its note lines a row apart.
// Returns its last used row, 0 when it wrote nothing, -1 when the build was stopped.
int32_t Runner::statement(const Statement& st, int32_t first) {
  if (hasEmptyDimension(st)) return 0;
  const Layout L = layoutOf(st);
  if (!heading(st, L, first)) return -1;
  const int32_t bodyFirst = first + L.H;
  BodyTotals t;
  if (!body(st, L, bodyFirst, t)) return -1;
  int32_t last = t.kept ? bodyFirst + t.kept - 1 : first + L.H - 1;
  int32_t r = last + 2;
  for (const std::string& line : noteLines(st, t, L.ncols)) {
    s.text(r, col, line, "l");
    last = r++;
    if (s.stop) return -1;
  }
  return last;
}

}  // namespace build

void Tab::State::run(const Plan& plan, int32_t row, int32_t col) {
  build::Runner runner(*this, plan);
  runner.col = col;
  int32_t first = row + 1;
  for (const Statement& st : plan.statements) {
    int32_t last = runner.statement(st, first);
    if (last < 0) break;
    if (last > 0) first = last + 2;
  }
  runner.keepNumbers();
  // Cells written as not counted leave the table incomplete, also when it was stopped after them.
  if (runner.notCounted > 0 && buildError.empty())
    buildError = "The table is incomplete: " + std::to_string(runner.notCounted) +
                 (runner.notCounted == 1 ? " cell" : " cells") + " could not be counted: " + runner.firstFailure;
}

}  // namespace tabctl
