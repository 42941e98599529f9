// The records of the error cells' domains from one pass of the engine over the dat's records: a
// table of counts for each crossing of categories the domains take, the pass naming the cell of
// each record it counts, each domain's records then listed in record order from those cells. The
// lists are those a walk of each domain's query gives, in a few operations a record where the walks
// took a query a cell. A domain no pass can take (categories that share records, a category
// without a condition of its own) is left to its query.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "prompt.h"
#include "set/readfail.h"
#include "tabrunner.h"

namespace tabctl::build {

bool Runner::listDomains(const std::vector<Domain>& domains, std::map<std::string, std::vector<int32_t>>& records) {
  if (!countInOnePass || !crossing || s.recordCount <= 0) return false;
  // Each crossing once, with the cells its domains are.
  struct Crossing {
    std::vector<int> leaves;
    std::vector<int64_t> strides;
    std::vector<std::pair<const std::string*, int64_t>> wanted;  // a domain and its cell
    std::vector<int32_t> counts, cellOf;
    std::vector<double> weighted;
  };
  std::vector<Crossing> crossings;
  std::map<std::vector<int>, size_t> crossingOf;
  size_t taken = 0;
  std::set<std::string> seen;
  for (const Domain& d : domains) {
    Signed sig;
    if (!seen.insert(*d.text).second) {
      ++taken;
      continue;
    }
    if (records.count(*d.text) || !signatureOf(d.items->data(), int(d.items->size()), sig)) continue;
    const std::vector<int> leaves = sig.signature();
    auto [it, added] = crossingOf.emplace(leaves, crossings.size());
    if (added) {
      Crossing c;
      c.leaves = leaves;
      int64_t cells = 1;
      c.strides.assign(leaves.size(), 0);
      for (size_t m = leaves.size(); m-- > 0;) {
        c.strides[m] = cells;
        cells *= int64_t(plan.leaves[size_t(leaves[m])].categories.size());
      }
      if (cells > kMostCrossed) {
        crossingOf.erase(it);
        continue;
      }
      c.counts.assign(size_t(cells), 0);
      c.weighted.assign(size_t(cells), 0.0);
      crossings.push_back(std::move(c));
    }
    Crossing& c = crossings[it->second];
    int64_t at = 0;
    for (int k = 0; k < sig.n; ++k) at += sig.cats[k] * c.strides[size_t(k)];
    c.wanted.emplace_back(d.text, at);
    ++taken;
  }
  if (crossings.empty()) return false;

  // One variable for each leaf the crossings take: its categories' conditions.
  std::vector<const std::vector<int>*> crossed;
  for (const Crossing& c : crossings) crossed.push_back(&c.leaves);
  PassVariables pv;
  passVariables(crossed, pv);
  std::vector<NolkCrossVariable>& variables = pv.variables;
  std::vector<std::vector<int32_t>> which(crossings.size());
  std::vector<NolkCrossTable> tables(crossings.size());
  for (size_t k = 0; k < crossings.size(); ++k) {
    Crossing& c = crossings[k];
    which[k] = pv.which(c.leaves);
    c.cellOf.assign(size_t(s.recordCount), -1);
    NolkCrossTable& t = tables[k];
    t.variables = int32_t(which[k].size());
    t.which = which[k].data();
    t.counts = c.counts.data();
    t.weighted = c.weighted.data();
    t.column = -1;
    t.cellOfRecord = c.cellOf.data();
    t.cellOfRecordCount = s.recordCount;
  }
  s.counting();
  int ok = 0;
  {
    prompt::QuietScope quiet;
    NOLKClearReadFailure();
    const char* chosen = selection.empty() ? nullptr : selectionPart.c_str();
    ok = NOLKQueryCrossCountPolled(s.dat, chosen, int32_t(variables.size()), variables.data(), int32_t(tables.size()),
                                   tables.data(), nullptr, passPoll, this);
    if (*NOLKReadFailure()) ok = 0;
  }
  if (!ok || s.stop) return false;
  bool repeatable = true;
  for (size_t k = 0; k < crossings.size(); ++k) {
    const Crossing& c = crossings[k];
    repeatable = repeatable && tables[k].cellsRepeatable;
    // Each wanted cell's records, in record order, room taken for its count.
    std::vector<std::vector<int32_t>*> listOf(c.counts.size(), nullptr);
    for (const auto& [text, cell] : c.wanted) {
      if (listOf[size_t(cell)]) continue;
      std::vector<int32_t>& out = records[*text];
      out.clear();
      out.reserve(size_t(c.counts[size_t(cell)]));
      listOf[size_t(cell)] = &out;
    }
    const int32_t* cellOf = c.cellOf.data();
    for (int32_t r = 0; r < s.recordCount; ++r)
      if (const int32_t cell = cellOf[r]; cell >= 0)
        if (std::vector<int32_t>* out = listOf[size_t(cell)]) out->push_back(r + 1);
    // Domains of the same text share one list, filled above once.
    for (const auto& [text, cell] : c.wanted)
      if (&records[*text] != listOf[size_t(cell)]) records[*text] = *listOf[size_t(cell)];
  }
  // Kept for the next builds only when no domain is left to its query.
  return repeatable && taken == domains.size();
}

}  // namespace tabctl::build
