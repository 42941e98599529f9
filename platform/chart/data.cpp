// What a chart draws, read from a worksheet's cells: the table around a range (its heading rows, its
// stub columns and its data cells), the names of categories and series from the headings, the
// error cells beside estimates, and what is left out. Nothing here makes a number up: a cell that
// holds no number is left out and counted in the notes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <regex>

#include "chart.h"
#include "worksheet.h"

namespace chart {

namespace {

// Inserts a comma before each group of three digits counted from the right: 1234567 gives
// "1,234,567" and -1000 gives "-1,000".
std::string thousands(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// Only spaces and tabs are trimmed; an all-blank text gives "".
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The cells, 1-based, as the chart sees them: a number, a text (trimmed, never empty) or nothing.
class Cells {
 public:
  explicit Cells(const worksheet::CellModel& m) : m_(m) {}
  const worksheet::CellModel::Cell* at(int r, int c) const {
    // Coordinates outside the sheet give null, so the walks in tableBlock may probe one past an
    // edge safely. The model itself is 0-based.
    if (r < 1 || c < 1 || r > worksheet::kSheetRows || c > worksheet::kSheetCols) return nullptr;
    return m_.cell(r - 1, c - 1);
  }
  bool isNumber(int r, int c) const {
    auto* x = at(r, c);
    return x && x->kind == worksheet::CellModel::Cell::Number;
  }
  // Requires isNumber(r, c); otherwise at returns null.
  double number(int r, int c) const { return at(r, c)->number; }
  std::string text(int r, int c) const {
    auto* x = at(r, c);
    // A number cell reads as "", so text never mistakes a number for a heading.
    return x && x->kind == worksheet::CellModel::Cell::Text ? trim(x->text) : std::string();
  }
  bool filled(int r, int c) const { return isNumber(r, c) || !text(r, c).empty(); }
  // Any filled cell of row r in columns c1..c2.
  bool rowFilled(int r, int c1, int c2) const {
    if (r < 1 || r > worksheet::kSheetRows) return false;
    // Walks only the cells the model keeps for the row, not every column from c1 to c2.
    for (const auto& x : m_.row(r - 1))
      if (x.col + 1 >= c1 && x.col + 1 <= c2 && filled(r, x.col + 1)) return true;
    return false;
  }
  bool colFilled(int c, int r1, int r2) const {
    if (c < 1 || c > worksheet::kSheetCols) return false;
    for (int r = r1; r <= r2; ++r)
      if (filled(r, c)) return true;
    return false;
  }
  // Has no bounds check; callers pass only rows inside a table found by tableBlock.
  bool rowHasNumber(int r, int c1, int c2) const {
    for (const auto& x : m_.row(r - 1))
      if (x.col + 1 >= c1 && x.col + 1 <= c2 && x.kind == worksheet::CellModel::Cell::Number) return true;
    return false;
  }
  std::string format(int r, int c) const { return m_.style(r - 1, c - 1).format; }
  int lastRow() const { return m_.lastRow() + 1; }
  int lastCol() const { return m_.lastCol() + 1; }

 private:
  const worksheet::CellModel& m_;
};

using Parts = std::vector<std::string>;

// Names from headings written once: a level's text holds for the cells after it until a text at
// the same or an outer level comes.
class Carry {
 public:
  explicit Carry(size_t levels) : now_(levels) {}
  // An empty text keeps the name carried so far. A new text replaces its level and clears every
  // deeper one: after "North" at level 0 and "Men" at level 1, a column with "South" at level 0
  // and nothing below gives just "South".
  void next(size_t level, const std::string& text) {
    if (text.empty()) return;
    now_[level] = text;
    for (size_t j = level + 1; j < now_.size(); ++j) now_[j].clear();
  }
  // Levels without a name are skipped, so names may have fewer parts than there are levels.
  Parts parts() const {
    Parts out;
    for (const auto& t : now_)
      if (!t.empty()) out.push_back(t);
    return out;
  }

 private:
  std::vector<std::string> now_;
};

// {"Region", "North"} gives "Region - North".
std::string joined(const Parts& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " - ") + p;
  return out;
}

enum ErrKind { kSe, kMoe, kLower, kUpper, kCv, kNone };

// An error heading among the parts: its kind, which part, and the estimate's heading it names.
struct ErrHeading {
  ErrKind kind = kNone;
  size_t part = 0;
  std::string of, percent;
};

// Returns the first part that matches. "Lower 95% of Income" gives kLower, percent "95" and of
// "Income". "CV of X" is recognised, but it is never given bars.
ErrHeading errorHeading(const Parts& parts) {
  static const std::regex plain("^(SE|MOE|CV) of (.+)$");
  static const std::regex bound("^(Lower|Upper) ([0-9]+(\\.[0-9]+)?)% of (.+)$");
  ErrHeading h;
  for (size_t k = 0; k < parts.size(); ++k) {
    std::smatch m;
    if (std::regex_match(parts[k], m, plain)) {
      h.kind = m[1] == "SE" ? kSe : m[1] == "MOE" ? kMoe : kCv;
      h.of = m[2];
    } else if (std::regex_match(parts[k], m, bound)) {
      h.kind = m[1] == "Lower" ? kLower : kUpper;
      h.percent = m[2];
      h.of = m[4];
    } else {
      continue;
    }
    h.part = k;
    return h;
  }
  return h;
}

// The estimates' partners along one side of a table: for each line (column or row) the lines of its
// SE, MOE, lower and upper cells (-1 when none), and the lines that are errors.
struct Partners {
  std::vector<std::array<int, 4>> of;  // by line index
  std::vector<ErrHeading> heading;     // kind kNone for an estimate
  std::vector<std::string> orphans;    // error headings whose estimate is not in the table
  std::string percent;                 // of the intervals, as the heading says
};

// An error line's estimate is a non-error line with as many parts that matches it in every part,
// except that at the error part it must equal the named estimate. For {"2020","SE of Income"} that
// is {"2020","Income"}. The nearest candidate wins, and an earlier one wins a tie.
Partners findPartners(const std::vector<Parts>& lines) {
  Partners p;
  p.of.assign(lines.size(), {-1, -1, -1, -1});
  p.heading.resize(lines.size());
  for (size_t j = 0; j < lines.size(); ++j) p.heading[j] = errorHeading(lines[j]);
  for (size_t j = 0; j < lines.size(); ++j) {
    const ErrHeading& h = p.heading[j];
    if (h.kind == kNone || h.kind == kCv) continue;
    int best = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (p.heading[i].kind != kNone || lines[i].size() != lines[j].size()) continue;
      bool same = true;
      for (size_t k = 0; k < lines[i].size() && same; ++k)
        same = k == h.part ? lines[i][k] == h.of : lines[i][k] == lines[j][k];
      const auto distance = [&](int i2) { return std::abs(i2 - static_cast<int>(j)); };
      if (same && (best < 0 || distance(static_cast<int>(i)) < distance(best))) best = static_cast<int>(i);
    }
    if (best < 0) p.orphans.push_back(joined(lines[j]));
    else p.of[static_cast<size_t>(best)][h.kind] = static_cast<int>(j);
    // When headings give different percents, the last error line read sets it.
    if (!h.percent.empty()) p.percent = h.percent;
  }
  return p;
}

}  // namespace

// Grows the block from a single cell. The loop repeats because widening the columns can bring in
// rows that were empty within the old columns, and the reverse.
void tableBlock(const worksheet::CellModel& model, int row, int col, int& r1, int& c1, int& r2, int& c2) {
  Cells cells(model);
  r1 = r2 = row;
  c1 = c2 = col;
  const int lastR = cells.lastRow(), lastC = cells.lastCol();
  // Rows first, then columns, until neither grows: each pass is one walk along an edge.
  for (bool grew = true; grew;) {
    grew = false;
    while (r1 > 1 && cells.rowFilled(r1 - 1, c1, c2)) --r1, grew = true;
    while (r2 < lastR && cells.rowFilled(r2 + 1, c1, c2)) ++r2, grew = true;
    while (c1 > 1 && cells.colFilled(c1 - 1, r1, r2)) --c1, grew = true;
    while (c2 < lastC && cells.colFilled(c2 + 1, r1, r2)) ++c2, grew = true;
  }
}

Data extract(const worksheet::CellModel& model, const Spec& spec) {
  Cells cells(model);
  int br1, bc1, br2, bc2;
  tableBlock(model, spec.r1, spec.c1, br1, bc1, br2, bc2);
  // Unless the whole table is wanted, the block is the union of the tables around both corners of
  // the range.
  if (!spec.wholeTable) {
    // A range reaching past the table around its corner takes in the tables it touches.
    int a1, b1, a2, b2;
    tableBlock(model, spec.r2, spec.c2, a1, b1, a2, b2);
    br1 = std::min(br1, a1), bc1 = std::min(bc1, b1), br2 = std::max(br2, a2), bc2 = std::max(bc2, b2);
  }
  const char* kNothing =
      "There are no numbers to chart here. Select cells of a table, or one cell of a table to chart all of it.";
  // Heading rows: those above the first row with a number; body rows end at the last one.
  int first = br1;
  while (first <= br2 && !cells.rowHasNumber(first, bc1, bc2)) ++first;
  if (first > br2) throw Error(kNothing);
  int last = br2;
  while (!cells.rowHasNumber(last, bc1, bc2)) --last;
  // The stub is made of the columns before the first one holding a number in the body rows, so it
  // is empty when numbers start at bc1.
  int stubEnd = bc1;  // the first data column
  for (; stubEnd <= bc2; ++stubEnd) {
    bool any = false;
    for (int r = first; r <= last && !any; ++r) any = cells.isNumber(r, stubEnd);
    if (any) break;
  }
  int dataEnd = bc2;
  // This stops at least at stubEnd, the column known to hold a number.
  for (;; --dataEnd) {
    bool any = false;
    for (int r = first; r <= last && !any; ++r) any = cells.isNumber(r, dataEnd);
    if (any) break;
  }
  // The cell that holds a table's expression stands alone above it; it heads nothing.
  int headTop = br1;
  // The top-left text is skipped only when there is no stub, there are at least two heading rows,
  // and the rest of its row is empty.
  if (stubEnd == bc1 && first - br1 >= 2 && cells.text(br1, bc1) != "" && !cells.rowFilled(br1, bc1 + 1, bc2))
    ++headTop;

  std::vector<Parts> colParts, rowParts;
  {
    // One carry level per heading row. With no heading rows, every column gets an empty name,
    // which becomes "(no heading)".
    Carry carry(static_cast<size_t>(first - headTop));
    for (int c = stubEnd; c <= dataEnd; ++c) {
      for (int r = headTop; r < first; ++r) carry.next(static_cast<size_t>(r - headTop), cells.text(r, c));
      colParts.push_back(carry.parts());
    }
  }
  {
    Carry carry(static_cast<size_t>(stubEnd - bc1));
    for (int r = first; r <= last; ++r) {
      for (int c = bc1; c < stubEnd; ++c) carry.next(static_cast<size_t>(c - bc1), cells.text(r, c));
      rowParts.push_back(carry.parts());
    }
  }
  const Partners colErr = findPartners(colParts), rowErr = findPartners(rowParts);

  // The charted lines: the table's data rows and columns inside the range, errors left out.
  const int r1 = spec.wholeTable ? first : std::max(first, std::min(spec.r1, spec.r2));
  const int r2 = spec.wholeTable ? last : std::min(last, std::max(spec.r1, spec.r2));
  const int c1 = spec.wholeTable ? stubEnd : std::max(stubEnd, std::min(spec.c1, spec.c2));
  const int c2 = spec.wholeTable ? dataEnd : std::min(dataEnd, std::max(spec.c1, spec.c2));
  if (r1 > r2 || c1 > c2) throw Error(kNothing);
  Data d;
  d.r1 = r1, d.c1 = c1, d.r2 = r2, d.c2 = c2;
  std::vector<int> rows, cols;
  std::vector<std::string> notCharted;
  for (int r = r1; r <= r2; ++r) {
    const ErrHeading& h = rowErr.heading[static_cast<size_t>(r - first)];
    // Error lines are never charted as values. Only CV lines are named as not charted, because the
    // others supply error bars.
    if (h.kind == kNone) rows.push_back(r);
    else if (h.kind == kCv) notCharted.push_back(joined(rowParts[static_cast<size_t>(r - first)]));
  }
  for (int c = c1; c <= c2; ++c) {
    const ErrHeading& h = colErr.heading[static_cast<size_t>(c - stubEnd)];
    if (h.kind == kNone) cols.push_back(c);
    else if (h.kind == kCv) notCharted.push_back(joined(colParts[static_cast<size_t>(c - stubEnd)]));
  }
  if (rows.empty() || cols.empty()) throw Error(kNothing);
  // Rows are the categories and columns the series, unless seriesInRows swaps them.
  const auto& catLines = spec.seriesInRows ? cols : rows;
  const auto& serLines = spec.seriesInRows ? rows : cols;
  if (catLines.size() > static_cast<size_t>(kMaxCategories))
    throw Error("The chart would have " + thousands(static_cast<long long>(catLines.size())) +
                " categories, more than the " + thousands(kMaxCategories) + " that can be read. Select fewer " +
                (spec.seriesInRows ? "columns" : "rows") + " of the table.");
  if (serLines.size() > static_cast<size_t>(kMaxSeries))
    throw Error("The chart would have " + thousands(static_cast<long long>(serLines.size())) +
                " series, more than the " + std::to_string(kMaxSeries) + " that can be told apart. Select fewer " +
                (spec.seriesInRows ? "rows" : "columns") + " of the table.");
  std::vector<Parts> catParts, serParts;
  for (int r : rows) catParts.push_back(rowParts[static_cast<size_t>(r - first)]);
  for (int c : cols) serParts.push_back(colParts[static_cast<size_t>(c - stubEnd)]);
  if (spec.seriesInRows) std::swap(catParts, serParts);
  for (const auto& p : catParts) d.categories.push_back(joined(p));
  for (const auto& p : serParts) d.series.push_back(joined(p));
  // The outer heading every nested category shares ("Region of residence" of "Region of residence -
  // North") is said once, on the axis.
  {
    // Only names with two or more parts count. At least two of them must share the same outer part
    // before it is lifted out to the axis.
    std::string common;
    int nested = 0;
    bool shared = true;
    for (const auto& p : catParts) {
      if (p.size() < 2) continue;
      if (nested++ == 0) common = p[0];
      else shared = shared && p[0] == common;
    }
    if (nested >= 2 && shared) d.categoryHeading = common;
    for (const auto& p : catParts)
      d.categoryLabels.push_back(p.size() >= 2 && !d.categoryHeading.empty()
                                     ? joined(Parts(p.begin() + 1, p.end()))
                                     : joined(p));
  }
  for (auto& name : d.categoryLabels)
    if (name.empty()) name = "(no heading)";
  for (auto& name : d.categories)
    if (name.empty()) name = "(no heading)";
  for (auto& name : d.series)
    if (name.empty()) name = "(no heading)";

  // The values, and each one's error bar from the error cells of its column or, failing those, its row.
  std::map<std::string, int> texts;
  int empty = 0, errorsMissing = 0;
  bool usedKind[4] = {};
  const size_t ns = d.series.size(), nc = d.categories.size();
  d.values.assign(ns, std::vector<std::optional<double>>(nc));
  d.errors.assign(ns, std::vector<std::optional<Interval>>(nc));
  bool anyNumber = false, anyError = false;
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < cols.size(); ++j) {
      const int r = rows[i], c = cols[j];
      // s picks the series and k the category: the column's position by default, the row's
      // position with seriesInRows.
      const size_t s = spec.seriesInRows ? i : j, k = spec.seriesInRows ? j : i;
      if (!cells.isNumber(r, c)) {
        const std::string t = cells.text(r, c);
        if (t.empty()) ++empty;
        else ++texts[t];
        continue;
      }
      const double e = cells.number(r, c);
      // The mask comes from the first number met, going row by row through the charted lines.
      if (!anyNumber) d.format = cells.format(r, c);
      anyNumber = true;
      d.values[s][k] = e;
      // Partner lines: columns first, then rows.
      const auto& byCol = colErr.of[static_cast<size_t>(c - stubEnd)];
      const auto& byRow = rowErr.of[static_cast<size_t>(r - first)];
      const bool colHas = std::any_of(byCol.begin(), byCol.end(), [](int x) { return x >= 0; });
      const bool rowHas = std::any_of(byRow.begin(), byRow.end(), [](int x) { return x >= 0; });
      // Values with no error line in either direction have no bar and are not counted as missing
      // one.
      if (!colHas && !rowHas) continue;
      const auto value = [&](int kind) -> std::optional<double> {
        int rr = r, cc = c;
        // Partners of the column take priority: once the column has any, the row's partners are
        // ignored for this cell.
        if (colHas) {
          if (byCol[static_cast<size_t>(kind)] < 0) return std::nullopt;
          cc = stubEnd + byCol[static_cast<size_t>(kind)];
        } else {
          if (byRow[static_cast<size_t>(kind)] < 0) return std::nullopt;
          rr = first + byRow[static_cast<size_t>(kind)];
        }
        if (!cells.isNumber(rr, cc)) return std::nullopt;
        return cells.number(rr, cc);
      };
      const auto& kinds = colHas ? byCol : byRow;
      std::optional<Interval> bar;
      // Bounds win over a margin of error, which wins over a standard error. With only a lower
      // bound of 8 for e = 10, the bar runs from 8 to 10.
      if (kinds[kLower] >= 0 || kinds[kUpper] >= 0) {
        auto lo = value(kLower), hi = value(kUpper);
        if (lo || hi) bar = Interval{lo.value_or(e), hi.value_or(e)}, usedKind[kLower] = true;
      } else if (kinds[kMoe] >= 0) {
        if (auto m = value(kMoe)) bar = Interval{e - *m, e + *m}, usedKind[kMoe] = true;
      } else if (auto se = value(kSe)) {
        bar = Interval{e - *se, e + *se}, usedKind[kSe] = true;
      }
      // Counted when partner lines exist but none of the chosen kind holds a number in this cell's
      // line.
      if (bar) d.errors[s][k] = bar, anyError = true;
      else ++errorsMissing;
    }
  if (!anyNumber) throw Error(kNothing);
  // An empty errors table tells the drawing code there are no bars at all.
  if (!anyError) d.errors.clear();
  std::vector<std::string> words;
  // The columns' percent is used first, then the rows'.
  if (usedKind[kLower]) words.push_back(colErr.percent.empty() && rowErr.percent.empty()
                                            ? "the interval from lower to upper"
                                            : (colErr.percent.empty() ? rowErr.percent : colErr.percent) +
                                                  "% interval (lower to upper)");
  if (usedKind[kMoe]) words.push_back("the estimate plus and minus its margin of error");
  if (usedKind[kSe]) words.push_back("the estimate plus and minus one standard error");
  for (size_t i = 0; i < words.size(); ++i) d.errorWord += (i ? "; " : "") + words[i];

  if (empty || !texts.empty()) {
    std::string note = "Left out, holding no number:";
    const char* sep = " ";
    // A note reads like: Left out, holding no number: 3 empty cells; 2 cells "n/a".
    if (empty) note += sep + thousands(empty) + (empty == 1 ? " empty cell" : " empty cells"), sep = "; ";
    int shown = 0, others = 0;
    for (const auto& [t, n] : texts) {
      // Only the first five distinct texts are named; the cells of the rest are summed into one
      // count.
      if (shown++ >= 5) {
        others += n;
        continue;
      }
      note += sep + thousands(n) + (n == 1 ? " cell \"" : " cells \"") + t + "\"";
      sep = "; ";
    }
    if (others) note += "; " + thousands(others) + " other text cells";
    d.notes.push_back(note + ".");
  }
  if (errorsMissing)
    d.notes.push_back("No error bar where the error cells hold no number: " + thousands(errorsMissing) +
                      (errorsMissing == 1 ? " value." : " values."));
  std::vector<std::string> orphans = colErr.orphans;
  orphans.insert(orphans.end(), rowErr.orphans.begin(), rowErr.orphans.end());
  for (const auto& o : orphans) notCharted.push_back(o + " (its estimate is not in the table)");
  if (!notCharted.empty()) {
    std::string note = "Not charted:";
    // The first four are named, and the rest are only counted: six entries end with " and 2 more".
    for (size_t i = 0; i < notCharted.size() && i < 4; ++i) note += (i ? ", \"" : " \"") + notCharted[i] + "\"";
    if (notCharted.size() > 4) note += " and " + std::to_string(notCharted.size() - 4) + " more";
    d.notes.push_back(note + ".");
  }
  return d;
}

// ---------------------------------------------------------------------------------------------
// Settings as text

const char* kindWord(Kind kind) {
  switch (kind) {
    case Kind::Column: return "column";
    case Kind::Bar: return "bar";
    case Kind::StackedColumn: return "stacked";
    case Kind::PercentColumn: return "percent";
    case Kind::Line: return "line";
    case Kind::Pie: return "pie";
  }
  return "column";
}

// The '&' marks the menu mnemonic letter.
const char* kindCaption(Kind kind) {
  switch (kind) {
    case Kind::Column: return "&Column";
    case Kind::Bar: return "&Bar";
    case Kind::StackedColumn: return "&Stacked column";
    case Kind::PercentColumn: return "100% stac&ked column";
    case Kind::Line: return "&Line";
    case Kind::Pie: return "&Pie";
  }
  return "";
}

// Line breaks in the titles become spaces, because fromText reads one key per line. The output
// starts "chart=1", then "kind=column", then "range=1,1,1,1".
std::string toText(const Spec& s) {
  char range[64];
  std::snprintf(range, sizeof range, "%d,%d,%d,%d", s.r1, s.c1, s.r2, s.c2);
  const auto line = [](const char* key, const std::string& value) {
    std::string v;
    for (char ch : value) v += (ch == '\n' || ch == '\r') ? ' ' : ch;
    return std::string(key) + "=" + v + "\n";
  };
  return line("chart", "1") + line("kind", kindWord(s.kind)) + line("range", range) +
         line("whole", s.wholeTable ? "1" : "0") + line("seriesinrows", s.seriesInRows ? "1" : "0") +
         line("legend", s.legend ? "1" : "0") + line("docked", s.docked ? "1" : "0") + line("title", s.title) +
         line("categorytitle", s.categoryTitle) + line("valuetitle", s.valueTitle);
}

// Lines are split on '\n', and a trailing '\r' and empty lines are skipped. Keys must match
// exactly, including case, and a repeated key takes its last value.
Spec fromText(const std::string& text) {
  Spec s;
  bool sawVersion = false, sawKind = false, sawRange = false;
  size_t at = 0;
  int lineNo = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto bad = [&](const std::string& why) {
      return Error("The chart kept with this worksheet is damaged (line " + std::to_string(lineNo) + ": " + why +
                   ").");
    };
    const size_t eq = line.find('=');
    if (eq == std::string::npos) throw bad("no \"=\"");
    // Only the first '=' splits the line, so a title may itself contain '='.
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    const auto flag = [&]() {
      if (value != "0" && value != "1") throw bad(key + " is neither 0 nor 1");
      return value == "1";
    };
    const auto title = [&]() {
      if (value.size() > 1000) throw bad(key + " is longer than 1,000 characters");
      return value;
    };
    if (key == "chart") {
      if (value != "1") throw bad("a chart of version " + value.substr(0, 20) + " is not known");
      sawVersion = true;
    } else if (key == "kind") {
      bool known = false;
      for (Kind k : kKinds)
        if (value == kindWord(k)) s.kind = k, known = true;
      if (!known) throw bad("the kind \"" + value.substr(0, 40) + "\" is not known");
      sawKind = true;
    } else if (key == "range") {
      int v[4];
      char tail = 0;
      // %c catches any character after the fourth number, so "2,1,10,4x" reads five fields and is
      // refused. The corners must also be in order and on the sheet.
      if (std::sscanf(value.c_str(), "%d,%d,%d,%d%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4 || v[0] < 1 ||
          v[2] < v[0] || v[2] > worksheet::kSheetRows || v[1] < 1 || v[3] < v[1] || v[3] > worksheet::kSheetCols)
        throw bad("the range is not one of the sheet's");
      s.r1 = v[0], s.c1 = v[1], s.r2 = v[2], s.c2 = v[3];
      sawRange = true;
    } else if (key == "whole") {
      s.wholeTable = flag();
    } else if (key == "seriesinrows") {
      s.seriesInRows = flag();
    } else if (key == "legend") {
      s.legend = flag();
    } else if (key == "docked") {
      s.docked = flag();
    } else if (key == "title") {
      s.title = title();
    } else if (key == "categorytitle") {
      s.categoryTitle = title();
    } else if (key == "valuetitle") {
      s.valueTitle = title();
    } else {
      throw bad("\"" + key.substr(0, 40) + "\" is not known");
    }
  }
  // Only chart, kind and range are required; the other settings keep Spec's defaults.
  if (!sawVersion || !sawKind || !sawRange)
    throw Error("The chart kept with this worksheet is damaged (its kind or range is missing).");
  return s;
}

}  // namespace chart
