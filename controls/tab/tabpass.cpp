// Counts in one pass: the counts and statistics of the cells to come, crossed by the engine in one
// pass over the dat's records (NOLKQueryCrossCountPolled, or NOLKQueryCrossCountTogether where the
// pass reads a statistic's numbers itself), kept by the leaves a count crosses and looked up cell by
// cell. A pass that fails, or a count none can take, leaves the counting to tabcount.cpp; a stop
// asked for while a pass runs ends it.
#include <algorithm>
#include <set>
#include <string>

#include "prompt.h"
#include "set/readfail.h"
#include "tabrunner.h"

namespace tabctl::build {

// The categories of items[0..n); false when no pass can take the count (a leaf crossed with
// itself, a category without a condition of its own, more leaves than kMost).
bool Runner::signatureOf(const Item* const* items, int n, Signed& out) const {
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
void Runner::foreseeItems(const Cell& cell, std::vector<std::vector<const Item*>>& out) const {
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

// The crossing of the categories `sig` with statistics of `column` (-1: counts), through `last`;
// null when its cells are counted one by one.
const Runner::Crossed* Runner::crossedOf(const Signed& sig, int column, Last& last) {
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

std::optional<Counts> Runner::crossCount(const Item* const* items, int n) {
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
const Leaf* Runner::statisticOf(const Cell& cell) const {
  if (plan.question) return nullptr;
  const Conditions t = conditionsOf(cell, *dims_);
  if (!t.exact || t.kind != Kind::Statistic) return nullptr;
  const Leaf& l = leaf((*cell.paths[size_t(t.P.dim)])[size_t(t.P.pos)]);
  return l.error ? nullptr : &l;
}

// The categories of a cell's condition, as items (the selection is the pass's own); `none` (when
// given) turns true when one of them meets none of the records of a code in the cell.
std::vector<const Item*> Runner::itemsOf(const Cell& cell, bool* none) const {
  std::vector<const Item*> items;
  bool meetsNone = false;
  countParts(cell, {}, meetsNone, [&](const std::string&, const Item* it) {
    if (it) items.push_back(it);
  });
  if (none) *none = meetsNone;
  return items;
}

// The place of a statistic's field among them; -1 when its numbers cannot be read.
int Runner::columnOf(const Leaf& l) {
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
Tab::State::Numbers* Runner::passColumn(const Leaf& l, std::string& failed) {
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
int Runner::passValues(void* context, int32_t column, int32_t first, int32_t count, const uint32_t* wanted,
                        double* values, uint32_t* used) {
  const Runner& r = *static_cast<const Runner*>(context);
  if (column < 0 || size_t(column) >= r.statColumns.size()) return 0;
  PassNumbers* p = r.statColumns[size_t(column)]->filling.get();
  return p && p->page(first, count, wanted, values, used) ? 1 : 0;
}

// A pass says now and then how far it is and asks whether to go on: a stop ends it.
int Runner::passPoll(void* context, int64_t, int64_t) {
  Tab::State& s = static_cast<const Runner*>(context)->s;
  s.counting();
  return s.stop ? 0 : 1;
}

// A statistic's cell from a pass, when one takes it.
std::optional<Runner::Stats> Runner::crossStat(const std::vector<const Item*>& items, const Leaf& l) {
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
void Runner::crossAhead(const CrossKey& wanted) {
  size_t distinct = 0;
  const std::vector<CrossKey> signatures = foreseeCrossings(wanted, distinct);
  // Only what a pass may take: each table no larger than kMostCrossed cells.
  std::vector<CrossKey> taken;
  for (const CrossKey& sig : signatures) {
    int64_t cells = 1;
    for (int l : sig.first) cells = std::min<int64_t>(cells * int64_t(plan.leaves[size_t(l)].categories.size()), kMostCrossed + 1);
    crossed[sig];  // known from now on: crossed below, or counted one by one
    if (cells <= kMostCrossed && (!weight.empty() || distinct >= kFewCounts)) taken.push_back(sig);
  }
  if (taken.empty()) return;
  // Numbers a pass of this build read only in part are read whole first.
  for (const CrossKey& sig : taken)
    if (sig.second >= 0 && statColumns[size_t(sig.second)]->unread) {
      std::string failed;
      const auto& [field, subscript] = statKeys[size_t(sig.second)];
      if (!column(field, subscript, failed)) return;
    }
  runPass(taken);
}

// The crossings of the cells from the one being built to kLookAhead cells ahead that no pass took
// yet, `wanted` first, and how many distinct counts they take.
std::vector<Runner::CrossKey> Runner::foreseeCrossings(const CrossKey& wanted, size_t& distinct) {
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
  distinct = keys.size();
  return signatures;
}

// `cells` made n cells of `value`, a stretch at a time; false when the build was stopped meanwhile.
template <class T>
bool Runner::sized(std::vector<T>& cells, int64_t n, const T& value) {
  constexpr size_t kStretch = size_t(1) << 15;
  cells.clear();
  cells.reserve(size_t(n));
  while (cells.size() < size_t(n)) {
    if (!s.goingOn()) return false;
    cells.resize(std::min(size_t(n), cells.size() + kStretch), value);
  }
  return true;
}

// Counts the crossings `taken` in one pass over the dat's records; a pass that fails leaves them,
// and every count after, to be counted one by one.
void Runner::passVariables(const std::vector<const std::vector<int>*>& crossings, PassVariables& out) const {
  for (const std::vector<int>* leaves : crossings)
    for (int l : *leaves)
      if (std::find(out.leaves.begin(), out.leaves.end(), l) == out.leaves.end()) out.leaves.push_back(l);
  out.texts.assign(out.leaves.size(), {});
  out.variables.assign(out.leaves.size(), NolkCrossVariable{});
  for (size_t v = 0; v < out.leaves.size(); ++v) {
    for (const Category& c : plan.leaves[size_t(out.leaves[v])].categories)
      out.texts[v].push_back(c.exact && !c.condition.empty() ? c.condition.c_str() : nullptr);
    out.variables[v] = NolkCrossVariable{int32_t(out.texts[v].size()), out.texts[v].data()};
  }
}

std::vector<int32_t> Runner::PassVariables::which(const std::vector<int>& crossed) const {
  std::vector<int32_t> out;
  for (int l : crossed) out.push_back(int32_t(std::find(leaves.begin(), leaves.end(), l) - leaves.begin()));
  return out;
}

void Runner::runPass(const std::vector<CrossKey>& taken) {
  // One variable for each leaf the tables cross: its categories' conditions.
  std::vector<const std::vector<int>*> crossings;
  for (const CrossKey& sig : taken) crossings.push_back(&sig.first);
  PassVariables pv;
  passVariables(crossings, pv);
  std::vector<NolkCrossVariable>& variables = pv.variables;
  std::vector<std::vector<int32_t>> which(taken.size());
  std::vector<NolkCrossTable> tables(taken.size());
  bool together = false;  // a column's numbers are read by the pass
  bool made = true;       // every table's cells made before a stop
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
    which[k] = pv.which(leaves);
    // A statistic's crossing needs no counts. A table of a field of many codes has tens of
    // megabytes of cells: the build hears a stop while they are made.
    made = made && (column < 0 ? sized(x.counts, cells, 0) && sized(x.weighted, cells, 0.0)
                               : sized(x.stats, cells, NolkCrossStat{}));
    // A column's numbers are held, or read by the pass itself.
    const Tab::State::Numbers* numbers = column >= 0 ? statColumns[size_t(column)] : nullptr;
    const NumberArray* held = numbers && !numbers->filling ? &numbers->values : nullptr;
    together = together || (numbers && !held);
    tables[k] = NolkCrossTable{int32_t(which[k].size()), which[k].data(), column < 0 ? x.counts.data() : nullptr,
                               column < 0 ? x.weighted.data() : nullptr, column,
                               column >= 0 ? x.stats.data() : nullptr, column >= 0 && !extremes[size_t(column)],
                               held ? held->data() : nullptr, held ? int32_t(held->size()) : 0,
                               held ? held->counted() : nullptr, held ? held->narrow() : nullptr,
                               held ? held->decimals() : 0, nullptr, 0, 0};
  }
  s.counting();
  int ok = 0;
  if (made) {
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

}  // namespace tabctl::build
