// Building a planned table: the layout of heading, stub and data cells, the counts (through the
// engine's selections, cached by condition text), percents, rates, masks, footnote marks, the
// retraction of zero rows, the note lines, and the events in their order.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <set>
#include <unordered_set>

#include "fundo2.h"
#include "gramox.h"
#include "nolk32.h"
#include "prompt.h"
#include "set/readfail.h"
#include "tabinternal.h"

namespace tabctl {

bool countInOnePass = true;

namespace {

using Levels = std::vector<std::optional<Item>>;

struct SlotWrite {
  bool a = false, b = false;
};

struct Counts {
  double n = 0, num = 0;
  bool refused = false;
  std::string failed;  // why the engine counted nothing ("" when it counted or refused the text)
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

// A statistic's word in formulas and its name in headings.
const char* statisticWord(int statistic) {
  static const char* const words[] = {"", "mean", "sum", "min", "max", "n"};
  return statistic >= 1 && statistic <= 5 ? words[statistic] : "";
}
const char* statisticName(int statistic) {
  static const char* const names[] = {"", "Mean", "Sum", "Minimum", "Maximum", "Records"};
  return statistic >= 1 && statistic <= 5 ? names[statistic] : "";
}

// The mask a statistic takes when the expression gives none: the field's decimals (a mean at least
// one, a number of records none).
std::string statisticMask(const Leaf& l) {
  const int d = l.statistic == TABLE_STAT_N      ? 0
                : l.statistic == TABLE_STAT_MEAN ? std::max(l.decimals, 1)
                                                 : l.decimals;
  return d > 0 ? "#,##0." + std::string(size_t(d), '0') : "#,##0";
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
  std::string selection, weight, selectionPart;
  std::string masks[3], ids[3], texts[3];
  int32_t unreliable = 20;
  bool positional = false;
  std::unordered_map<std::string, Counts> cache, popCache;
  // A count that the cache lacks is counted together with those of the cells that follow the one
  // being built (`kBatch` conditions at most, from at most `kLookAhead` cells), so that weights
  // read from disk are read once for many counts.
  static constexpr size_t kBatch = 256, kLookAhead = 1024;

  Runner(Tab::State& state, const Plan& p) : s(state), plan(p) {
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

  // --- codes against categories of the same field ----------------------------------------

  // For a field crossed with a recode of that field: whether the records of each code of the
  // field meet each category of the recode (1), none does (0) or the codes do not tell (-1), by
  // (field leaf, recode leaf): category j, code i at j * codes + i. A cell holding both counts
  // what the code alone counts, or nothing, without a condition of its own.
  std::map<std::pair<int, int>, std::vector<int8_t>> met;

  // The code of a category stated as "NAME=code" with a plain code; "" otherwise.
  static std::string plainCode(const Leaf& l, const Category& c) {
    return c.exact ? tabctl::plainCode(l.name, c.condition) : "";
  }

  void compareCodes() {
    prompt::QuietScope quiet;
    for (size_t f = 0; f < plan.leaves.size(); ++f) {
      const Leaf& field = plan.leaves[f];
      if (!field.variable || field.recode || field.field < 0) continue;
      std::vector<std::string> codes;
      for (const Category& c : field.categories) codes.push_back(plainCode(field, c));
      std::vector<const char*> texts;
      for (const std::string& c : codes) texts.push_back(c.empty() ? nullptr : c.c_str());
      for (size_t r = 0; r < plan.leaves.size(); ++r) {
        const Leaf& recode = plan.leaves[r];
        if (!recode.recode || recode.field != field.field) continue;
        std::vector<const char*> conditions;
        for (const Category& c : recode.categories) conditions.push_back(c.condition.c_str());
        std::vector<int8_t> out(recode.categories.size() * codes.size(), -1);
        if (!NOLKQueryCodesMeet(s.dat, field.field, field.subscript, int32_t(conditions.size()),
                                conditions.data(), int32_t(codes.size()), texts.data(), out.data()))
          std::fill(out.begin(), out.end(), int8_t(-1));
        met[{int(f), int(r)}] = std::move(out);
      }
    }
  }

  const Leaf& leaf(const Item& it) const { return plan.leaves[size_t(it.leaf)]; }

  // --- texts -------------------------------------------------------------------------------

  std::string slotA(const Item& it) const {
    const Leaf& l = leaf(it);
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
    std::unordered_map<std::string, Counts>& c = which ? popCache : cache;
    const std::string key = keyOf(cond);
    if (auto it = c.find(key); it != c.end()) return it->second;
    std::vector<std::string> batch = {key};
    std::unordered_set<std::string> inBatch = {key};
    if (st_) {
      const int64_t ncols = int64_t(st_->cols.paths.size()), end = combos_ * ncols;
      std::vector<std::string> needs[3];
      for (int64_t at = cellAt_; at < end && at < cellAt_ + int64_t(kLookAhead) && batch.size() < kBatch;
           ++at) {
        Cell cell = rowCell(at / ncols);
        cell.paths.back() = &st_->cols.paths[size_t(at % ncols)];
        needs[0].clear();
        needs[1].clear();
        foresee(cell, *dims_, needs);
        for (const std::string& k : needs[which])
          if (!c.count(k) && inBatch.insert(k).second) batch.push_back(k);
      }
    }
    std::vector<const char*> texts;
    for (const std::string& t : batch) texts.push_back(t.c_str());
    const std::vector<Counts> got = countTexts(which, texts);
    for (size_t k = 0; k < batch.size(); ++k) c.emplace(batch[k], got[k]);
    return c[key];
  }

  // The counts of the texts, by the engine; a file of the set that can no longer be read ends the
  // build.
  std::vector<Counts> countTexts(int which, const std::vector<const char*>& texts) {
    s.counting();  // a stop asked for now ends the build before its next cell
    // A build stopped (in a pass or just now) counts nothing more.
    if (s.stop && s.buildError.empty()) return std::vector<Counts>(texts.size(), Counts{0, 0, true, {}});
    NolkDat* dat = which ? s.pop : s.dat;
    const bool weighted = which ? !s.popWeight.empty() : !weight.empty();
    std::vector<int32_t> n(texts.size(), -1);
    std::vector<double> num(texts.size(), 0);
    std::string failed;
    {
      prompt::QuietScope quiet;
      NOLKClearReadFailure();
      if (!NOLKQueryCountBatch(dat, int32_t(texts.size()), texts.data(), n.data(), num.data()))
        failed = quiet.swallowed().empty() ? "the engine counted nothing." : quiet.swallowed().back().text;
    }
    // Every count after would fail the same way, and a table of such counts is not one.
    if (*NOLKReadFailure()) {
      s.buildError = "The table is incomplete: " + std::string(NOLKReadFailure()) + " could not be read.";
      s.stop = true;
    }
    std::vector<Counts> out(texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
      if (!failed.empty()) {
        out[k].refused = true;
        out[k].failed = failed;
      } else if (n[k] < 0) {
        out[k].refused = true;
      } else {
        out[k].n = n[k];
        out[k].num = weighted ? num[k] : out[k].n;
      }
    }
    return out;
  }

  // --- one data cell -----------------------------------------------------------------------

  struct Cell {
    std::vector<const Path*> paths;  // pages..., row, columns
    int rowDim = 0, colDim = 0;
  };
  // The statement whose body is being built (null outside a body), its dimensions, and the cell
  // being built (combination x columns + column).
  const Statement* st_ = nullptr;
  const std::vector<const Dimension*>* dims_ = nullptr;
  int rowDim_ = 0, colDim_ = 0;
  int64_t combos_ = 0, cellAt_ = 0;

  // The row-side paths of the body's combination i (the last dimension turning fastest), in a
  // cell whose column path is left to fill.
  Cell rowCell(int64_t i) const {
    Cell cell;
    cell.rowDim = rowDim_;
    cell.colDim = colDim_;
    cell.paths.resize(size_t(rowDim_ + 2), nullptr);
    for (int d = rowDim_; d >= 0; --d) {
      const auto& paths = (*dims_)[size_t(d)]->paths;
      cell.paths[size_t(d)] = &paths[size_t(i % int64_t(paths.size()))];
      i /= int64_t(paths.size());
    }
    return cell;
  }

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

  // What counting the cell's condition without the item at `drop` (with the selection) asks the
  // engine: the condition less the categories that a code of the same field in the cell decides,
  // and whether one of them selects none of the code's records.
  struct CountKey {
    std::string text;
    bool none = false;
  };
  // Calls part(text, item) for each condition the count takes (item null for the selection's).
  template <typename Part>
  void countParts(const Cell& cell, Place drop, bool& none, Part&& part) const {
    if (!selection.empty()) part(selectionPart, nullptr);
    for (int d = 0; d < int(cell.paths.size()); ++d) {
      const Path& p = *cell.paths[size_t(d)];
      for (int i = 0; i < int(p.size()); ++i) {
        const Item& it = p[size_t(i)];
        if (it.cat < 0 || (Place{d, i} == drop)) continue;
        const Leaf& l = leaf(it);
        int decided = -1;
        if (l.recode && !met.empty()) {
          for (int e = 0; e < int(cell.paths.size()) && decided < 0; ++e) {
            const Path& q = *cell.paths[size_t(e)];
            for (int m = 0; m < int(q.size()) && decided < 0; ++m) {
              if (q[size_t(m)].cat < 0 || (Place{e, m} == drop)) continue;
              auto found = met.find({q[size_t(m)].leaf, it.leaf});
              if (found == met.end()) continue;
              const size_t codes = leaf(q[size_t(m)]).categories.size();
              decided = found->second[size_t(it.cat) * codes + size_t(q[size_t(m)].cat)];
            }
          }
        }
        if (decided == 0) none = true;
        if (decided < 0) part(l.categories[size_t(it.cat)].condition, &it);
      }
    }
  }

  CountKey countKey(const Cell& cell, Place drop) const {
    CountKey k;
    countParts(cell, drop, k.none, [&k](const std::string& part, const Item*) {
      if (!k.text.empty()) k.text += " and ";
      k.text += part;
    });
    return k;
  }

  // A statistic's cell as computed: its records used, their weights, weighted sum, least and
  // greatest number.
  struct Stats {
    NolkCellStats v{0, 0, 0, 0, 0};
    bool refused = false;
    std::string failed;  // why nothing was computed
  };

  // --- counts in one pass -------------------------------------------------------------------

  // The counts of a table's cells are mostly taken in one pass over the dat's records: the
  // categories of the cells to come are crossed by the engine (NOLKQueryCrossCount), which
  // counts every combination of the categories of the same leaves at once. `crossed` holds those
  // counts by the leaves a count crosses (in ascending order), its cells by their categories;
  // counts that no pass can take (a leaf crossed with itself, a category without a condition of
  // its own) and counts a pass failed on are counted one by one as ever. A pass gives the very
  // numbers the cell's own condition would give. A statistic's cells are taken in the same pass:
  // their crossing also gathers the statistics of the field's numbers (`column`, the field's
  // place in `statColumns`; -1 for counts alone).
  struct Crossed {
    bool ok = false;
    std::vector<int64_t> strides;  // by leaf
    std::vector<int32_t> counts;
    std::vector<double> weighted;
    std::vector<NolkCrossStat> stats;
  };
  using CrossKey = std::pair<std::vector<int>, int>;  // the leaves crossed, the column
  std::map<CrossKey, Crossed> crossed;
  bool crossing = true;  // false after a pass failed: the rest is counted one by one
  // A pass is not worth its walk over the records for fewer distinct unweighted counts than this
  // (each of those is a few operations on record maps), nor for more cells than this.
  static constexpr size_t kFewCounts = 8;
  static constexpr int64_t kMostCrossed = int64_t(1) << 20;

  // The categories a count takes, by leaf (ascending): what a table of a pass is found by. Kept
  // without the heap, as every cell makes one.
  struct Signed {
    static constexpr int kMost = 16;
    int n = 0;
    int leaves[kMost], cats[kMost];
    std::vector<int> signature() const { return std::vector<int>(leaves, leaves + n); }
    bool sameLeaves(const std::vector<int>& sig) const {
      return sig.size() == size_t(n) && std::equal(leaves, leaves + n, sig.begin());
    }
  };
  // The categories of items[0..n); false when no pass can take the count (a leaf crossed with
  // itself, a category without a condition of its own, more leaves than kMost).
  bool signatureOf(const Item* const* items, int n, Signed& out) const {
    if (n > Signed::kMost) return false;
    out.n = 0;
    for (int k = 0; k < n; ++k) {
      const Item& it = *items[k];
      const Category& c = leaf(it).categories[size_t(it.cat)];
      if (!c.exact || c.condition.empty()) return false;
      int at = out.n++;
      for (; at > 0 && out.leaves[at - 1] > it.leaf; --at) {
        out.leaves[at] = out.leaves[at - 1];
        out.cats[at] = out.cats[at - 1];
      }
      if (at > 0 && out.leaves[at - 1] == it.leaf) return false;
      out.leaves[at] = it.leaf;
      out.cats[at] = it.cat;
    }
    return true;
  }

  // The categories (as items) of the counts the cell will ask for, in the order dataCell asks.
  void foreseeItems(const Cell& cell, std::vector<std::vector<const Item*>>& out) const {
    if (plan.question) return;
    const Conditions t = conditionsOf(cell, *dims_);
    if (!t.exact || t.kind == Kind::Statistic) return;
    auto items = [&](Place drop) {
      std::vector<const Item*> its;
      bool none = false;
      countParts(cell, drop, none, [&](const std::string&, const Item* it) {
        if (it) its.push_back(it);
      });
      out.push_back(std::move(its));
    };
    items({});
    if (t.kind == Kind::Percent && t.V.dim >= 0) items(t.V);
  }

  // The pass's table that took the last count, and the one that took the last statistic, for the
  // cells after it (most cells take the same table as the one before).
  struct Last {
    const CrossKey* key = nullptr;
    const Crossed* crossed = nullptr;
  };
  Last lastCount, lastStat;

  // The crossing of the categories `sig` with statistics of `column` (-1: counts), through `last`;
  // null when its cells are counted one by one.
  const Crossed* crossedOf(const Signed& sig, int column, Last& last) {
    if (!last.key || last.key->second != column || !sig.sameLeaves(last.key->first)) {
      const CrossKey key{sig.signature(), column};
      auto it = crossed.find(key);
      if (it == crossed.end()) {
        crossAhead(key);
        it = crossed.find(key);
      }
      if (it == crossed.end()) return nullptr;
      last = Last{&it->first, &it->second};
    }
    return last.crossed->ok ? last.crossed : nullptr;
  }

  std::optional<Counts> crossCount(const Item* const* items, int n) {
    if (!countInOnePass || !crossing || !st_) return std::nullopt;
    Signed key;
    if (!signatureOf(items, n, key)) return std::nullopt;
    const Crossed* x = crossedOf(key, -1, lastCount);
    if (!x) return std::nullopt;
    int64_t at = 0;
    for (int k = 0; k < key.n; ++k) at += key.cats[k] * x->strides[size_t(k)];
    Counts c;
    c.n = x->counts[size_t(at)];
    c.num = weight.empty() ? c.n : x->weighted[size_t(at)];
    return c;
  }

  // The statistic leaf that decides a cell, or null (a count, a percent, a rate, "?").
  const Leaf* statisticOf(const Cell& cell) const {
    if (plan.question) return nullptr;
    const Conditions t = conditionsOf(cell, *dims_);
    if (!t.exact || t.kind != Kind::Statistic) return nullptr;
    return &leaf((*cell.paths[size_t(t.P.dim)])[size_t(t.P.pos)]);
  }

  // The categories of a cell's condition, as items (the selection is the pass's own); `none` (when
  // given) turns true when one of them meets none of the records of a code in the cell.
  std::vector<const Item*> itemsOf(const Cell& cell, bool* none = nullptr) const {
    std::vector<const Item*> items;
    bool meetsNone = false;
    countParts(cell, {}, meetsNone, [&](const std::string&, const Item* it) {
      if (it) items.push_back(it);
    });
    if (none) *none = meetsNone;
    return items;
  }

  // The numbers of the statistic fields a pass takes, by their place (`column`), and whether a
  // minimum or maximum of the field is asked for anywhere in the plan.
  std::vector<Tab::State::Numbers*> statColumns;
  std::vector<std::pair<int16_t, int16_t>> statKeys;  // their fields and subscripts
  std::vector<char> extremes;
  std::map<std::pair<int16_t, int16_t>, int> statColumnOf;
  // The place of a statistic's field among them; -1 when its numbers cannot be read.
  int columnOf(const Leaf& l) {
    const auto key = std::make_pair(l.field, l.subscript);
    if (auto it = statColumnOf.find(key); it != statColumnOf.end()) return it->second;
    std::string failed;
    Tab::State::Numbers* values = passColumn(l, failed);
    const int id = values ? int(statColumns.size()) : -1;
    if (values) {
      statColumns.push_back(values);
      statKeys.push_back(key);
      bool any = false;
      for (const Leaf& other : plan.leaves)
        any = any || (other.kind == Kind::Statistic && other.field == l.field && other.subscript == l.subscript &&
                      (other.statistic == TABLE_STAT_MIN || other.statistic == TABLE_STAT_MAX));
      extremes.push_back(any);
    }
    statColumnOf[key] = id;
    return id;
  }

  // The numbers of a statistic's field for a pass: kept from before, or read by the pass itself
  // where it can (PassNumbers), else read now.
  Tab::State::Numbers* passColumn(const Leaf& l, std::string& failed) {
    const auto key = std::make_pair(l.field, l.subscript);
    if (!s.numbers.count(key))
      if (std::unique_ptr<PassNumbers> p = PassNumbers::start(s.dat, l.field, l.subscript)) {
        used.insert(key);
        Tab::State::Numbers n;
        n.filling = std::move(p);
        return &s.numbers.emplace(key, std::move(n)).first->second;
      }
    return column(l, failed);
  }
  // A pass's values of a column that it reads itself, asked by its threads at once.
  static int passValues(void* context, int32_t column, int32_t first, int32_t count, const uint32_t* wanted,
                        double* values, uint32_t* used) {
    const Runner& r = *static_cast<const Runner*>(context);
    if (column < 0 || size_t(column) >= r.statColumns.size()) return 0;
    PassNumbers* p = r.statColumns[size_t(column)]->filling.get();
    return p && p->page(first, count, wanted, values, used) ? 1 : 0;
  }

  // A pass says now and then how far it is and asks whether to go on: a stop ends it.
  static int passPoll(void* context, int64_t, int64_t) {
    Tab::State& s = static_cast<const Runner*>(context)->s;
    s.counting();
    return s.stop ? 0 : 1;
  }

  // A statistic's cell from a pass, when one takes it.
  std::optional<Stats> crossStat(const std::vector<const Item*>& items, const Leaf& l) {
    if (!countInOnePass || !crossing || !st_) return std::nullopt;
    Signed key;
    if (!signatureOf(items.data(), int(items.size()), key)) return std::nullopt;
    const int column = columnOf(l);
    if (column < 0) return std::nullopt;
    const Crossed* x = crossedOf(key, column, lastStat);
    if (!x) return std::nullopt;
    int64_t at = 0;
    for (int k = 0; k < key.n; ++k) at += key.cats[k] * x->strides[size_t(k)];
    const NolkCrossStat& c = x->stats[size_t(at)];
    Stats st;
    st.v = NolkCellStats{c.used, c.sumWeights, c.sumProducts, c.least, c.greatest};
    return st;
  }

  // Counts the leaves `wanted` crosses, with whatever the cells that follow the one being built
  // will cross, in one pass; or notes that they are counted one by one.
  void crossAhead(const CrossKey& wanted) {
    std::vector<CrossKey> signatures = {wanted};
    std::set<std::pair<CrossKey, std::vector<int>>> keys;
    const int64_t ncols = int64_t(st_->cols.paths.size()), end = combos_ * ncols;
    std::vector<std::vector<const Item*>> needs;
    for (int64_t at = cellAt_; at < end && at < cellAt_ + int64_t(kLookAhead); ++at) {
      Cell cell = rowCell(at / ncols);
      cell.paths.back() = &st_->cols.paths[size_t(at % ncols)];
      needs.clear();
      foreseeItems(cell, needs);
      std::vector<std::pair<std::vector<const Item*>, int>> wants;
      for (std::vector<const Item*>& n : needs) wants.emplace_back(std::move(n), -1);
      if (const Leaf* l = statisticOf(cell))
        if (const int column = columnOf(*l); column >= 0) wants.emplace_back(itemsOf(cell), column);
      for (const auto& [n, column] : wants) {
        Signed sig;
        if (!signatureOf(n.data(), int(n.size()), sig)) continue;
        CrossKey key{sig.signature(), column};
        if (crossed.count(key)) continue;
        if (std::find(signatures.begin(), signatures.end(), key) == signatures.end()) signatures.push_back(key);
        keys.emplace(std::move(key), std::vector<int>(sig.cats, sig.cats + sig.n));
      }
    }
    // Only what a pass may take: each table no larger than kMostCrossed cells.
    std::vector<CrossKey> taken;
    for (const CrossKey& sig : signatures) {
      int64_t cells = 1;
      for (int l : sig.first) cells = std::min<int64_t>(cells * int64_t(plan.leaves[size_t(l)].categories.size()), kMostCrossed + 1);
      crossed[sig];  // known from now on: crossed below, or counted one by one
      if (cells <= kMostCrossed && (!weight.empty() || keys.size() >= kFewCounts)) taken.push_back(sig);
    }
    if (taken.empty()) return;
    // One variable for each leaf the tables cross: its categories' conditions.
    std::vector<int> leafList;
    for (const CrossKey& sig : taken)
      for (int l : sig.first)
        if (std::find(leafList.begin(), leafList.end(), l) == leafList.end()) leafList.push_back(l);
    std::vector<std::vector<const char*>> texts(leafList.size());
    std::vector<NolkCrossVariable> variables(leafList.size());
    for (size_t v = 0; v < leafList.size(); ++v) {
      for (const Category& c : plan.leaves[size_t(leafList[v])].categories)
        texts[v].push_back(c.exact && !c.condition.empty() ? c.condition.c_str() : nullptr);
      variables[v] = NolkCrossVariable{int32_t(texts[v].size()), texts[v].data()};
    }
    // Numbers a pass of this build read only in part are read whole first.
    for (const CrossKey& sig : taken)
      if (sig.second >= 0 && statColumns[size_t(sig.second)]->unread) {
        std::string failed;
        const auto& [field, subscript] = statKeys[size_t(sig.second)];
        if (!column(field, subscript, failed)) return;
      }
    std::vector<std::vector<int32_t>> which(taken.size());
    std::vector<NolkCrossTable> tables(taken.size());
    bool together = false;  // a column's numbers are read by the pass
    for (size_t k = 0; k < taken.size(); ++k) {
      Crossed& x = crossed[taken[k]];
      const std::vector<int>& leaves = taken[k].first;
      const int column = taken[k].second;
      int64_t cells = 1;
      x.strides.assign(leaves.size(), 0);
      for (size_t m = leaves.size(); m-- > 0;) {
        x.strides[m] = cells;
        cells *= int64_t(plan.leaves[size_t(leaves[m])].categories.size());
      }
      for (int l : leaves)
        which[k].push_back(int32_t(std::find(leafList.begin(), leafList.end(), l) - leafList.begin()));
      // A statistic's crossing needs no counts.
      if (column < 0) {
        x.counts.assign(size_t(cells), 0);
        x.weighted.assign(size_t(cells), 0.0);
      } else {
        x.stats.assign(size_t(cells), NolkCrossStat{});
      }
      // A column's numbers are held, or read by the pass itself.
      const Tab::State::Numbers* numbers = column >= 0 ? statColumns[size_t(column)] : nullptr;
      const NumberArray* held = numbers && !numbers->filling ? &numbers->values : nullptr;
      together = together || (numbers && !held);
      tables[k] = NolkCrossTable{int32_t(which[k].size()), which[k].data(), column < 0 ? x.counts.data() : nullptr,
                                 column < 0 ? x.weighted.data() : nullptr, column,
                                 column >= 0 ? x.stats.data() : nullptr, column >= 0 && !extremes[size_t(column)],
                                 held ? held->data() : nullptr, held ? int32_t(held->size()) : 0,
                                 held ? held->counted() : nullptr, held ? held->narrow() : nullptr,
                                 held ? held->decimals() : 0};
    }
    s.counting();
    int ok = 0;
    {
      prompt::QuietScope quiet;
      NOLKClearReadFailure();
      const char* chosen = selection.empty() ? nullptr : selectionPart.c_str();
      ok = together ? NOLKQueryCrossCountTogether(s.dat, chosen, int32_t(variables.size()), variables.data(),
                                                  int32_t(tables.size()), tables.data(), passValues, passPoll, this)
                    : NOLKQueryCrossCountPolled(s.dat, chosen, int32_t(variables.size()), variables.data(),
                                                int32_t(tables.size()), tables.data(), nullptr, passPoll, this);
      // A file of the set that could not be read is reported by the counts one by one, which meet
      // it again and end the build.
      if (*NOLKReadFailure()) ok = 0;
    }
    for (const CrossKey& sig : taken) {
      Crossed& x = crossed[sig];
      x.ok = ok != 0;
      if (!ok) x = Crossed{};
      // Numbers the pass read are kept when it read them all, else read whole when next wanted.
      if (sig.second < 0) continue;
      Tab::State::Numbers& n = *statColumns[size_t(sig.second)];
      if (!n.filling) continue;
      if (!ok || !n.filling->finish(n.values)) {
        n.values.clear();
        n.unread = true;
      }
      n.filling.reset();
    }
    if (!ok) crossing = false;
  }

  // The counts of categories counted alone, by leaf and category: most cells of a table over a
  // detailed field come to one code's condition, looked up here without making its text. The
  // first such count of a field's code counts every code of the field at once.
  std::vector<std::vector<std::optional<Counts>>> alone;
  static constexpr size_t kCodeBatch = 2048;

  void countCodes(size_t l) {
    const std::vector<Category>& categories = plan.leaves[l].categories;
    std::vector<std::optional<Counts>>& counts = alone[l];
    std::vector<size_t> which;
    std::vector<const char*> texts;
    for (size_t k = 0; k < categories.size() && !s.stop; ++k) {
      if (categories[k].exact && !categories[k].condition.empty()) {
        which.push_back(k);
        texts.push_back(categories[k].condition.c_str());
      }
      if (texts.size() == kCodeBatch || (k + 1 == categories.size() && !texts.empty())) {
        const std::vector<Counts> got = countTexts(0, texts);
        for (size_t j = 0; j < which.size(); ++j) counts[which[j]] = got[j];
        which.clear();
        texts.clear();
      }
    }
  }

  Counts countOf(const Cell& cell, Place drop) {
    bool none = false;
    int parts = 0, n = 0;
    const Item* only = nullptr;
    const Item* items[Signed::kMost + 1];
    countParts(cell, drop, none, [&](const std::string&, const Item* it) {
      ++parts;
      only = it;
      if (it && n <= Signed::kMost) items[n++] = it;
    });
    Counts c;
    if (std::optional<Counts> one = crossCount(items, n)) {
      c = *one;
    } else if (parts == 1 && only) {
      const Leaf& l = leaf(*only);
      std::vector<std::optional<Counts>>& counts = alone[size_t(only->leaf)];
      if (counts.empty()) {
        counts.resize(l.categories.size());
        if (l.variable && !l.recode && l.field >= 0) countCodes(size_t(only->leaf));
      }
      std::optional<Counts>& known = counts[size_t(only->cat)];
      if (!known) known = count(0, l.categories[size_t(only->cat)].condition);
      c = *known;
    } else {
      c = count(0, countKey(cell, drop).text);
    }
    if (none && !c.refused) c.n = c.num = 0;
    return c;
  }

  // The item that decides the cell: columns, then the row, then the pages, each innermost first.
  // The dimensions in that order.
  static int dimAt(const Cell& cell, int k) {
    return k == 0 ? cell.colDim : k == 1 ? cell.rowDim : cell.rowDim + 1 - k;
  }

  Place decider(const Cell& cell) const {
    // A statistic decides every cell it stands in (a cell holds one at most), so the items are
    // looked at to the end for one.
    Place first;
    for (int o = 0; o <= cell.rowDim + 1; ++o) {
      const int d = dimAt(cell, o);
      const Path& p = *cell.paths[size_t(d)];
      for (int k = int(p.size()) - 1; k >= 0; --k) {
        const Kind kind = leaf(p[size_t(k)]).kind;
        if (kind == Kind::Statistic) return {d, k};
        if (kind != Kind::Count && first.dim < 0) first = {d, k};
      }
    }
    return first;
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

  std::string N(const std::string& e) const {
    return weight.empty() ? "count(" + e + ")" : "sum(" + weight + ", " + e + ")";
  }

  // A statistic's formula: "mean(INCOME, E)", "mean(INCOME weighted by W, E)" (the weight counts
  // in means and sums only).
  std::string statisticFormula(const Leaf& l, const std::string& e) const {
    std::string of = l.name;
    if (!weight.empty() && (l.statistic == TABLE_STAT_MEAN || l.statistic == TABLE_STAT_SUM))
      of += " weighted by " + weight;
    return std::string(statisticWord(l.statistic)) + "(" + of + ", " + e + ")";
  }

  // --- statistics --------------------------------------------------------------------------


  std::unordered_map<std::string, Stats> statCache;

  // What a statistic's cell computes: its field and its condition.
  static std::string statPrefix(const Leaf& l) {
    return std::to_string(l.field) + "[" + std::to_string(l.subscript) + "]\x1f";
  }
  static std::string statKey(const Leaf& l, const std::string& cond) { return statPrefix(l) + keyOf(cond); }

  // The numbers of the statistic's field, read from the records when no earlier build kept them;
  // null (the build ending, incomplete) when a record could not be read, or when the build was
  // stopped while they were read.
  Tab::State::Numbers* column(const Leaf& l, std::string& failed) { return column(l.field, l.subscript, failed); }
  Tab::State::Numbers* column(int16_t field, int16_t subscript, std::string& failed) {
    const auto key = std::make_pair(field, subscript);
    used.insert(key);
    Tab::State::Numbers* partly = nullptr;  // an entry a pass was to read, to be read whole
    if (auto it = s.numbers.find(key); it != s.numbers.end()) {
      if (!it->second.filling && !it->second.unread) return &it->second;
      partly = &it->second;
      partly->filling.reset();
      partly->values.clear();
      partly->unread = true;
    }
    Tab::State::Numbers kept;
    auto goOn = [this] {
      s.counting();
      return !s.stop;
    };
    if (!fieldValues(s.dat, field, subscript, kept.values, failed, goOn)) {
      if (failed.empty()) return nullptr;  // stopped
      s.buildError = "The table is incomplete: " + failed;
      s.stop = true;
      return nullptr;
    }
    // Numbers this build does not use make room for it.
    size_t held = bytesOf(kept);
    for (auto it = s.numbers.begin(); it != s.numbers.end();) {
      held += bytesOf(it->second);
      if (held > s.keptLimit() && !used.count(it->first)) {
        held -= bytesOf(it->second);
        it = s.numbers.erase(it);
      } else {
        ++it;
      }
    }
    if (partly) {
      partly->values = std::move(kept.values);
      partly->unread = false;
      return partly;
    }
    return &s.numbers.emplace(key, std::move(kept)).first->second;
  }
  static size_t bytesOf(const Tab::State::Numbers& n) { return n.values.bytes(); }
  std::set<std::pair<int16_t, int16_t>> used;  // the fields whose numbers this build reads

  // After the build: no more numbers kept than the limit allows.
  void keepNumbers() {
    size_t held = 0;
    for (auto it = s.numbers.begin(); it != s.numbers.end();) {
      held += bytesOf(it->second);
      // Numbers a pass did not read whole are not kept.
      if (held > s.keptLimit() || it->second.filling || it->second.unread) {
        held -= bytesOf(it->second);
        it = s.numbers.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The statistics of the field of `l` over a condition's records: from the cache, else computed
  // by the engine with those the cells after the one being built will ask for.
  Stats stat(const Leaf& l, const std::string& cond) {
    const std::string prefix = statPrefix(l), key = prefix + keyOf(cond);
    if (auto it = statCache.find(key); it != statCache.end()) return it->second;
    Stats none;
    if (s.stop && s.buildError.empty()) {
      none.refused = true;
      return none;
    }
    const Tab::State::Numbers* numbers = column(l, none.failed);
    const NumberArray* values = numbers ? &numbers->values : nullptr;
    if (!values) {
      none.refused = true;
      return none;
    }
    std::vector<std::string> batch = {key};
    std::unordered_set<std::string> inBatch = {key};
    if (st_) {
      const int64_t ncols = int64_t(st_->cols.paths.size()), end = combos_ * ncols;
      std::vector<std::string> needs[3];
      for (int64_t at = cellAt_; at < end && at < cellAt_ + int64_t(kLookAhead) && batch.size() < kBatch; ++at) {
        Cell cell = rowCell(at / ncols);
        cell.paths.back() = &st_->cols.paths[size_t(at % ncols)];
        for (auto& n : needs) n.clear();
        foresee(cell, *dims_, needs);
        for (const std::string& k : needs[2])
          if (k.compare(0, prefix.size(), prefix) == 0 && !statCache.count(k) && inBatch.insert(k).second)
            batch.push_back(k);
      }
    }
    std::vector<const char*> texts;
    for (const std::string& k : batch) texts.push_back(k.c_str() + prefix.size());
    std::vector<NolkCellStats> got(batch.size());
    std::string failed;
    s.counting();
    {
      prompt::QuietScope quiet;
      NOLKClearReadFailure();
      const int done = values->narrow() ? NOLKQueryStatBatchNarrow(s.dat, int32_t(texts.size()), texts.data(),
                                                                   values->narrow(), values->decimals(),
                                                                   int32_t(values->size()), got.data())
                                        : NOLKQueryStatBatch(s.dat, int32_t(texts.size()), texts.data(), values->data(),
                                                             int32_t(values->size()), got.data());
      if (!done)
        failed = quiet.swallowed().empty() ? "the engine computed nothing." : quiet.swallowed().back().text;
    }
    if (*NOLKReadFailure()) {
      s.buildError = "The table is incomplete: " + std::string(NOLKReadFailure()) + " could not be read.";
      s.stop = true;
    }
    for (size_t k = 0; k < batch.size(); ++k) {
      Stats one;
      if (!failed.empty()) {
        one.refused = true;
        one.failed = failed;
      } else if (got[k].used < 0) {
        one.refused = true;
      } else {
        one.v = got[k];
      }
      statCache.emplace(batch[k], std::move(one));
    }
    return statCache[key];
  }

  struct Outcome {
    bool zero = true;        // its count is 0 (for the retraction)
    bool unavailable = false;
    bool rate = false;
    int mark = -1;           // the footnote it shows
  };

  // The codes of the current table that no condition states, as "FIELD code", each once.
  std::vector<std::string> unstated;
  // Why the engine counted none of some cells of the current table, each reason once; how many
  // cells of the build it did not count, and why the first.
  std::vector<std::string> failures;
  int64_t notCounted = 0;
  std::string firstFailure;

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

  // Whether a condition states every category of the cell.
  bool statable(const Cell& cell) const {
    for (const Path* p : cell.paths)
      for (const Item& it : *p)
        if (it.cat >= 0 && !leaf(it).categories[size_t(it.cat)].exact) return false;
    return true;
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
    // Its own condition is shown by "?" only; counts take countKey's.
    if (plan.question) t.E = condition(cell, {}, true, &t.exact);
    else t.exact = statable(cell);
    if (t.kind == Kind::Rate) t.popE = condition(cell, {}, !positional, &t.exact, true);
    t.V = t.kind == Kind::Percent ? opened(cell, t.P, dims) : Place{};
    return t;
  }

  // The conditions a cell counts, in the order dataCell asks for them: its own, then a percent's
  // base (the dat) or a rate's population (the population dat).
  void foresee(const Cell& cell, const std::vector<const Dimension*>& dims,
               std::vector<std::string> (&needs)[3]) const {
    if (plan.question) return;
    const Conditions t = conditionsOf(cell, dims);
    if (!t.exact) return;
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
      if (kind == Kind::Statistic) {
        formula = statisticFormula(leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]), e);
      } else if (kind == Kind::Count) {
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
      // What the engine could not count is no unavailable denominator: the cell is marked as
      // not counted, the reason is named under the table, and the build says it is incomplete.
      if (std::find(failures.begin(), failures.end(), failed) == failures.end()) failures.push_back(failed);
      if (notCounted++ == 0) firstFailure = failed;
      s.text(r, c, kUnstatedMark, "r");
      o.zero = false;
      o.unavailable = true;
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

  // A statistic's cell: the mean, sum, minimum, maximum or number of the records used (those whose
  // field states a number other than its missing code). A cell that uses no record has no mean,
  // sum, minimum or maximum: it shows the unavailable mark, never 0.
  Outcome statisticCell(int32_t r, int32_t c, const Cell& cell, Place P) {
    Outcome o;
    const Leaf& l = leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]);
    // A category that meets none of the records of a code in the cell leaves no record to use.
    bool none = false;
    const std::vector<const Item*> items = itemsOf(cell, &none);
    std::optional<Stats> crossedStats = none ? std::nullopt : crossStat(items, l);
    const Stats st = none ? Stats{} : crossedStats ? *crossedStats : stat(l, countKey(cell, {}).text);
    if (s.stop && s.buildError.empty()) return o;
    ++s.cellsDone;
    if (!st.failed.empty()) {
      if (std::find(failures.begin(), failures.end(), st.failed) == failures.end()) failures.push_back(st.failed);
      if (notCounted++ == 0) firstFailure = st.failed;
      s.text(r, c, kUnstatedMark, "r");
      o.zero = false;
      o.unavailable = true;
      return o;
    }
    const NolkCellStats& v = st.v;
    o.zero = st.refused || v.used == 0 || v.weights == 0;
    bool unavailable = st.refused || (l.statistic != TABLE_STAT_N && v.used == 0);
    double value = 0;
    switch (l.statistic) {
      case TABLE_STAT_MEAN:
        if (v.weights == 0) unavailable = true;
        else value = v.weighted / v.weights;
        break;
      case TABLE_STAT_SUM: value = v.weighted; break;
      case TABLE_STAT_MIN: value = v.least; break;
      case TABLE_STAT_MAX: value = v.greatest; break;
      default: value = v.used; break;
    }
    // An infinite weight leaves no mean or sum, as it leaves no count.
    if (!std::isfinite(value)) unavailable = true;
    if (unavailable) {
      o.unavailable = true;
      o.mark = kDU;
      s.text(r, c, ids[kDU], "r");
      return o;
    }
    if (l.statistic == TABLE_STAT_N && v.used == 0 && !ids[kQZ].empty()) {
      o.mark = kQZ;
      s.number(r, c, 0, "\"" + ids[kQZ] + "\"");
      return o;
    }
    s.number(r, c, value, maskFor(cell, Kind::Statistic, P));
    return o;
  }

  // --- one statement -----------------------------------------------------------------------

  // Where a statement's cells go: its dimensions (pages, the row, the columns), the row side's
  // levels with the stub column of each level's two slots, and the column side's heading rows.
  struct Layout {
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
  struct BodyTotals {
    int64_t combos = 1;
    int32_t kept = 0, suppressed = 0, unavailable = 0;
    bool hasRate = false;
    bool marks[3] = {false, false, false};
  };

  // A statement with a dimension of no paths has no cells.
  static bool hasEmptyDimension(const Statement& st) {
    for (const Dimension& d : st.pages)
      if (d.paths.empty()) return true;
    return st.rows.paths.empty() || st.cols.paths.empty();
  }

  static Layout layoutOf(const Statement& st) {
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
  bool heading(const Statement& st, const Layout& L, int32_t first) {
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
  bool stub(int32_t r, const Layout& L, const Levels& lv, const std::vector<SlotWrite>& w) {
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
  bool body(const Statement& st, const Layout& L, int32_t bodyFirst, BodyTotals& t) {
    for (int d = 0; d <= L.rowDim; ++d) t.combos *= int64_t(L.dims[size_t(d)]->paths.size());
    unstated.clear();
    failures.clear();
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

  // The note lines under the table: its footnotes, the codes no condition states and, when asked
  // for, the diagnostics.
  std::vector<std::string> noteLines(const BodyTotals& t, int ncols) const {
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
  int32_t statement(const Statement& st, int32_t first) {
    if (hasEmptyDimension(st)) return 0;
    const Layout L = layoutOf(st);
    if (!heading(st, L, first)) return -1;
    const int32_t bodyFirst = first + L.H;
    BodyTotals t;
    if (!body(st, L, bodyFirst, t)) return -1;
    int32_t last = t.kept ? bodyFirst + t.kept - 1 : first + L.H - 1;
    int32_t r = last + 2;
    for (const std::string& line : noteLines(t, L.ncols)) {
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
