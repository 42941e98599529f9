// Counts one by one: the count of a condition (from the cache, else counted by the engine in a
// batch with the conditions the cells that follow will ask for), a cell's condition and the key it
// is counted and cached by, and the codes of a field against the categories of its recodes, which
// decide a cell holding both without a condition of its own. A file of the set that can no longer
// be read ends the build with the table incomplete.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "prompt.h"
#include "set/readfail.h"
#include "tabrunner.h"

namespace tabctl::build {

// The code of a category stated as "NAME=code" with a plain code; "" otherwise.
std::string Runner::plainCode(const Leaf& l, const Category& c) {
  return c.exact ? tabctl::plainCode(l.name, c.condition) : "";
}

void Runner::compareCodes() {
  prompt::QuietScope quiet;
  for (size_t f = 0; f < plan.leaves.size(); ++f) {
    const Leaf& field = plan.leaves[f];
    if (!field.variable || field.recode || field.field < 0) continue;
    // A field no recode of the table is on needs none of its codes stated (400,000 of them, say).
    if (std::none_of(plan.leaves.begin(), plan.leaves.end(),
                     [&](const Leaf& r) { return r.recode && r.field == field.field; }))
      continue;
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

// The count of a condition: from the cache, else counted by the engine with the conditions
// that the cells after the one being built will ask for (`which` 0: the dat, 1: the population
// dat).
Counts Runner::count(int which, const std::string& cond) {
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
std::vector<Counts> Runner::countTexts(int which, const std::vector<const char*>& texts) {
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

// The row-side paths of the body's combination i (the last dimension turning fastest), in a
// cell whose column path is left to fill.
Runner::Cell Runner::rowCell(int64_t i) const {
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

std::string Runner::join(const std::vector<std::string>& parts) {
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
std::string Runner::condition(const Cell& cell, Place drop, bool withSelection, bool* exact,
                              bool population) const {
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

Runner::CountKey Runner::countKey(const Cell& cell, Place drop) const {
  CountKey k;
  countParts(cell, drop, k.none, [&k](const std::string& part, const Item*) {
    if (!k.text.empty()) k.text += " and ";
    k.text += part;
  });
  return k;
}

void Runner::countCodes(size_t l) {
  const Categories& categories = plan.leaves[l].categories;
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

Counts Runner::countOf(const Cell& cell, Place drop) {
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

}  // namespace tabctl::build
