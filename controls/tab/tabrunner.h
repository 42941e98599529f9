// The build of one planned table, shared by the sources that carry it out: tabbuild.cpp (the
// runner's setup, the layout of a statement, its heading, stub, body rows and note lines, in the
// events' order), tabcount.cpp (counts one condition or a batch of them through the engine, cached
// by condition text), tabpass.cpp (the counts and statistics of many cells taken together in one
// pass over the dat's records), tabstats.cpp (a numeric field's numbers and the statistics of a
// condition's records) and tabdatacell.cpp (what decides a data cell, its value, mask and mark).
// A pass gives the very numbers a cell's own condition would give, so which way a cell is counted
// never shows in the table. Not part of the interface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gramox.h"
#include "nolk32.h"
#include "tabinternal.h"
#include "tabvariance.h"

namespace tabctl::build {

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

struct Runner {
  Tab::State& s;
  const Plan& plan;
  int32_t col = 1;
  std::string selection, weight, selectionPart;
  std::string masks[3], ids[3], texts[3];
  int32_t unreliable = 20;
  bool positional = false;

  Runner(Tab::State& state, const Plan& p);

  const Leaf& leaf(const Item& it) const { return plan.leaves[size_t(it.leaf)]; }

  // --- texts and the statement (tabbuild.cpp) ----------------------------------------------

  std::string slotA(const Item& it) const;
  std::string alignA(const Item& it) const { return leaf(it).variable ? "l" : "r"; }
  std::string slotB(const Item& it) const;
  static std::vector<SlotWrite> decide(const Levels* prev, const Levels& cur);

  struct Layout;
  struct BodyTotals;
  static bool hasEmptyDimension(const Statement& st);
  static Layout layoutOf(const Statement& st);
  bool heading(const Statement& st, const Layout& L, int32_t first);
  bool stub(int32_t r, const Layout& L, const Levels& lv, const std::vector<SlotWrite>& w);
  bool body(const Statement& st, const Layout& L, int32_t bodyFirst, BodyTotals& t);
  std::vector<std::string> noteLines(const Statement& st, const BodyTotals& t, int ncols);
  int32_t statement(const Statement& st, int32_t first);

  // --- the cell being built ----------------------------------------------------------------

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

  Cell rowCell(int64_t i) const;

  // --- codes against categories of the same field (tabcount.cpp) ---------------------------

  // For a field crossed with a recode of that field: whether the records of each code of the
  // field meet each category of the recode (1), none does (0) or the codes do not tell (-1), by
  // (field leaf, recode leaf): category j, code i at j * codes + i. A cell holding both counts
  // what the code alone counts, or nothing, without a condition of its own.
  std::map<std::pair<int, int>, std::vector<int8_t>> met;

  static std::string plainCode(const Leaf& l, const Category& c);
  void compareCodes();

  // --- counts one by one (tabcount.cpp) ----------------------------------------------------

  std::unordered_map<std::string, Counts> cache, popCache;
  // A count that the cache lacks is counted together with those of the cells that follow the one
  // being built (`kBatch` conditions at most, from at most `kLookAhead` cells), so that weights
  // read from disk are read once for many counts.
  static constexpr size_t kBatch = 256, kLookAhead = 1024;

  static std::string keyOf(const std::string& cond) { return cond.empty() ? "all" : cond; }
  Counts count(int which, const std::string& cond);
  std::vector<Counts> countTexts(int which, const std::vector<const char*>& texts);

  static std::string join(const std::vector<std::string>& parts);
  std::string condition(const Cell& cell, Place drop, bool withSelection, bool* exact,
                        bool population = false) const;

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
  CountKey countKey(const Cell& cell, Place drop) const;

  // The counts of categories counted alone, by leaf and category: most cells of a table over a
  // detailed field come to one code's condition, looked up here without making its text. The
  // first such count of a field's code counts every code of the field at once.
  std::vector<std::vector<std::optional<Counts>>> alone;
  static constexpr size_t kCodeBatch = 2048;

  void countCodes(size_t l);
  Counts countOf(const Cell& cell, Place drop);

  // --- counts in one pass (tabpass.cpp) ----------------------------------------------------

  // A statistic's cell as computed: its records used, their weights, weighted sum, least and
  // greatest number.
  struct Stats {
    NolkCellStats v{0, 0, 0, 0, 0};
    bool refused = false;
    std::string failed;  // why nothing was computed
  };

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
  bool signatureOf(const Item* const* items, int n, Signed& out) const;
  // The variables of a pass: one for each leaf the crossings take, in the order first taken, its
  // categories' conditions (null for a category without a condition of its own).
  struct PassVariables {
    std::vector<int> leaves;
    std::vector<std::vector<const char*>> texts;
    std::vector<NolkCrossVariable> variables;
    // The variables a table crossing `crossed` takes.
    std::vector<int32_t> which(const std::vector<int>& crossed) const;
  };
  void passVariables(const std::vector<const std::vector<int>*>& crossings, PassVariables& out) const;
  void foreseeItems(const Cell& cell, std::vector<std::vector<const Item*>>& out) const;

  // The pass's table that took the last count, and the one that took the last statistic, for the
  // cells after it (most cells take the same table as the one before).
  struct Last {
    const CrossKey* key = nullptr;
    const Crossed* crossed = nullptr;
  };
  Last lastCount, lastStat;

  const Crossed* crossedOf(const Signed& sig, int column, Last& last);
  std::optional<Counts> crossCount(const Item* const* items, int n);
  const Leaf* statisticOf(const Cell& cell) const;
  std::vector<const Item*> itemsOf(const Cell& cell, bool* none = nullptr) const;

  // The numbers of the statistic fields a pass takes, by their place (`column`), and whether a
  // minimum or maximum of the field is asked for anywhere in the plan.
  std::vector<Tab::State::Numbers*> statColumns;
  std::vector<std::pair<int16_t, int16_t>> statKeys;  // their fields and subscripts
  std::vector<char> extremes;
  std::map<std::pair<int16_t, int16_t>, int> statColumnOf;

  int columnOf(const Leaf& l);
  Tab::State::Numbers* passColumn(const Leaf& l, std::string& failed);
  static int passValues(void* context, int32_t column, int32_t first, int32_t count, const uint32_t* wanted,
                        double* values, uint32_t* used);
  static int passPoll(void* context, int64_t, int64_t);
  std::optional<Stats> crossStat(const std::vector<const Item*>& items, const Leaf& l);
  // The note under a table of a mean, sum, minimum or maximum: how many of the records its counts
  // take in state the field, since those statistics use only these (tabstats.cpp).
  std::vector<std::string> statisticNotes(const Statement& st);
  void crossAhead(const CrossKey& wanted);
  std::vector<CrossKey> foreseeCrossings(const CrossKey& wanted, size_t& distinct);
  void runPass(const std::vector<CrossKey>& taken);
  template <class T>
  bool sized(std::vector<T>& cells, int64_t n, const T& value);

  // --- statistics (tabstats.cpp) -----------------------------------------------------------

  std::unordered_map<std::string, Stats> statCache;

  static std::string statPrefix(const Leaf& l);
  static std::string statKey(const Leaf& l, const std::string& cond) { return statPrefix(l) + keyOf(cond); }

  // The numbers of the statistic's field, read from the records when no earlier build kept them;
  // null (the build ending, incomplete) when a record could not be read, or when the build was
  // stopped while they were read.
  Tab::State::Numbers* column(const Leaf& l, std::string& failed) { return column(l.field, l.subscript, failed); }
  Tab::State::Numbers* column(int16_t field, int16_t subscript, std::string& failed);
  static size_t bytesOf(const Tab::State::Numbers& n) { return n.values.bytes(); }
  std::set<std::pair<int16_t, int16_t>> used;  // the fields whose numbers this build reads

  void keepNumbers();
  Stats stat(const Leaf& l, const std::string& cond);

  // --- one data cell (tabdatacell.cpp; a statistic's in tabstats.cpp) ----------------------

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

  // What decides a cell, its conditions (its own, in the population's terms for a rate) and the
  // variable its percent opens; `exact` false when a code cannot be stated.
  struct Conditions {
    Place P, V;
    Kind kind = Kind::Count;
    bool exact = true;
    std::string E, popE;
  };

  static int dimAt(const Cell& cell, int k);
  Place decider(const Cell& cell) const;
  static Place innermostVariable(const Runner& r, const Path& p, int dim, int skip = -1);
  Place opened(const Cell& cell, Place P, const std::vector<const Dimension*>& dims) const;
  std::string maskFor(const Cell& cell, Kind kind, Place P) const;
  std::string N(const std::string& e) const;
  std::string statisticFormula(const Leaf& l, const std::string& e) const;
  void noteUnstated(const Cell& cell, bool population);
  bool statable(const Cell& cell) const;
  Conditions conditionsOf(const Cell& cell, const std::vector<const Dimension*>& dims) const;
  void foresee(const Cell& cell, const std::vector<const Dimension*>& dims,
               std::vector<std::string> (&needs)[3]) const;
  Outcome dataCell(int32_t r, int32_t c, const Cell& cell, const std::vector<const Dimension*>& dims);
  std::string questionFormula(const Cell& cell, const Conditions& t) const;
  void markNotCounted(int32_t r, int32_t c, const std::string& failed, Outcome& o);
  Outcome statisticCell(int32_t r, int32_t c, const Cell& cell, Place P);

  // --- sampling errors (taberrors.cpp) -----------------------------------------------------

  struct ErrorValue {
    double estimate = 0, se = 0;
    bool available = false, refused = false;
    bool zero = false;  // its domain holds no record
    std::string failed;
  };
  // The errors of the cells computed so far, by what a cell asks (errorKey); the first error cell
  // of a statement computes those of all its error cells together.
  std::unordered_map<std::string, ErrorValue> errorValues;
  bool errorsShown = false;  // a cell of the current table shows an error
  DesignFrame independent;   // each record its own PSU, for errors without a design
  std::string errorKey(const Cell& cell, const Conditions& t) const;
  // The numbers of the replicate weights `fields` kept from an earlier build (marked used), or
  // none where one of them is not kept.
  std::vector<const NumberArray*> keptReplicates(const std::vector<int16_t>& fields);
  // Whether the numbers of `fields` replicate weights may be kept beside those this build uses,
  // within the kept numbers' limit; those it does not use are let go to make room.
  bool roomForReplicates(size_t fields);
  // What makes a cell's error beyond its errorKey: the weight and the design.
  std::string errorContext() const;
  // An error an earlier build computed, taken into errorValues; false when none is kept.
  bool keptError(const std::string& key);
  // A domain of error cells: its query's text and its categories (taberrorlists.cpp).
  struct Domain {
    const std::string* text;
    const std::vector<const Item*>* items;
  };
  // The records of the domains a pass can take, listed into `records` by their texts; true when
  // every domain was so listed and their records are the same at every count.
  bool listDomains(const std::vector<Domain>& domains, std::map<std::string, std::vector<int32_t>>& records);
  void computeErrors(const Cell& first, const Conditions& t);
  Outcome errorCell(int32_t r, int32_t c, const Cell& cell, const Conditions& t);
  std::string errorFormula(const Cell& cell, const Conditions& t) const;
  std::string errorHeading(const Leaf& l) const;
  std::string errorNote() const;
};

}  // namespace tabctl::build
