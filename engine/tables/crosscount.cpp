// Cross counts (NOLKQueryCrossCount): the cells of several tables of categories counted together in
// one pass over a dat's records, where counting each cell's condition on its own walks the maps of
// its categories once a cell. Each category's records are found once: a plain code's from its
// index entry (a single record, a list in the .AUX or a record map of the set), any other
// category's by evaluating its condition as a query does. Every selected record then has, in each
// variable, the number of the category that holds it, and a table's cell of the record is found
// from those numbers: its count goes up by one and the record's weight is added to its sum. The
// records are met in ascending order, so every cell's sum adds the same weights in the same order
// as a weighted count of the cell's own query, and the numbers are the same to the last bit.
//
// A variable whose categories share records (a recode of overlapping categories, the codes of a
// repeating field) keeps each category's records as bits instead, and a table crossing it visits
// its categories one after the other.
//
// A variable of at most 256 categories that are all codes of the set's index has its numbers, for
// every record of the dat, kept with the dat for the next count of the same categories (a table
// built again, another table of the same field), which then walks none of their maps
// (KeptNumbers).
//
// The dat is walked a window of map pages at a time, so the numbers and bits of a window's records
// take a few megabytes however large the dat is; the weights are read a page at a time, straight
// from the .AUX unless a count has already put them in memory.
//
// Statistics: a table may also take, for each of its cells, the number, weight sum, weighted sum,
// least and greatest of a value of its records (a decoded numeric field, say), which the caller's
// `values` gives page by page for the records the table counts. The value is read once a record,
//
// The pass itself is in parts, each of one job (pass.h): the crew of threads (crew.cpp), the
// numbering of categories (numbering.cpp), the adding of a page's records (adding.cpp, adding.h)
// and the pass that strings them (pass.cpp). Here: what a caller asks, checked, and the pass run
// again for each variable found to share records.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "fieldnumber.h"
#include "records/recordrun.h"
#include "tables/crossready.h"
#include "tables/pass.h"
#include "threads.h"

namespace nolk {

using namespace tables;

void freeCrossScratch(CrossScratch* scratch) { delete scratch; }

namespace {

// Leaves the dat as a batch of counts leaves it: no window, the query empty.
struct Leave {
  NolkDat* dat;
  ~Leave() {
    dat->spanFirst = dat->spanLast = 0;
    dat->spanBroken = false;
    if (dat->resultMaps[1]) resetMap(dat->resultMaps[1]);
    dat->results[1] = MapResult{};
    dropCursor(dat, 1);
  }
};

// Whether the caller's tables are sound: each its variables' numbers once each, of sound
// categories, and what its statistics ask given. Marks the variables some table crosses and
// counts each table's cells.
bool readTables(int32_t nvars, const NolkCrossVariable* vars, int32_t ntables, NolkCrossTable* tables,
                NolkCrossValues values, std::vector<Variable>& variables, std::vector<Table>& list) {
  for (int32_t k = 0; k < ntables; ++k) {
    NolkCrossTable& out = tables[k];
    Table& t = list[size_t(k)];
    t.out = &out;
    // A table of statistics may leave its counts out (both null).
    const bool counted = out.counts && out.weighted;
    if (out.variables < 0 || (out.variables > 0 && !out.which) ||
        (!counted && (out.column < 0 || out.counts || out.weighted)) ||
        (out.column >= 0 && (!out.stats || (!values && !out.numbers && !out.narrowNumbers) || out.numberCount < 0)) ||
        (out.numbersCounted && !out.numbers && !out.narrowNumbers) ||
        (out.narrowNumbers &&
         (out.numbers || out.narrowDecimals < 0 || out.narrowDecimals > fundo2::kNarrowMostDecimals)) ||
        (out.cellOfRecord && (!counted || out.cellOfRecordCount < 0)))
      return false;
    std::vector<bool> seen(size_t(nvars), false);
    for (int32_t m = 0; m < out.variables; ++m) {
      const int32_t v = out.which[m];
      if (v < 0 || v >= nvars || seen[size_t(v)] || vars[v].categories < 0 ||
          (vars[v].categories > 0 && !vars[v].texts))
        return false;
      seen[size_t(v)] = true;
      variables[size_t(v)].used = true;
      t.cells *= vars[v].categories;
      if (t.cells > INT32_MAX) return false;
    }
  }
  return true;
}

// Whether the set's memory budget holds a page of the working areas: a budget too small gives the
// count up before anything is read (see Pass::layOut).
bool fitsBudget(NolkDat* dat, int32_t nvars, const NolkCrossVariable* vars, const std::vector<Variable>& variables) {
  const int32_t perPage = pageRecords(isV1(dat->set));
  int64_t pageBytes = perPage / 8 + (isV1(dat->set) ? 0 : kPageBytes2);
  for (int32_t v = 0; v < nvars; ++v)
    if (variables[size_t(v)].used)
      pageBytes += plainPageBytes(vars[v].categories, perPage) + (widthOf(vars[v].categories) == 1 ? perPage : 0);
  return pageBytes <= std::min<int64_t>(dat->set->ext->budget->limit / 16, kWindowRoom);
}

// Each used variable's categories, each text read once; false when the language refuses one or
// `goOn` (asked for each) says to stop.
bool readCategories(NolkDat* dat, const PlainExactReader& reader, int32_t nvars, const NolkCrossVariable* vars,
                    std::vector<Variable>& variables, const std::function<bool()>& goOn) {
  for (int32_t v = 0; v < nvars; ++v) {
    Variable& var = variables[size_t(v)];
    if (!var.used) continue;
    const int32_t n = vars[v].categories;
    var.width = widthOf(n);
    var.planes = planesOf(n);
    // Made one by one, not all at once: a field of 400,000 codes takes megabytes of sources.
    var.categories.clear();
    var.categories.reserve(size_t(n));
    for (int32_t k = 0; k < n; ++k)
      if (!goOn() || !sourceOf(dat, reader, vars[v].texts[k], var.categories.emplace_back())) return false;
  }
  return true;
}

// Each table's variables as the pass walks them, those found to share records apart, with their
// strides; false when a table crosses too many combinations of shared categories.
bool layTables(std::vector<Table>& list, const std::vector<Variable>& variables, const NolkCrossVariable* vars) {
  for (Table& t : list) {
    t.plain.clear();
    t.shared.clear();
    t.plainStride.clear();
    t.sharedStride.clear();
    int64_t stride = 1, combinations = 1;
    for (int32_t m = t.out->variables - 1; m >= 0; --m) {
      const int32_t v = t.out->which[m];
      const bool shared = variables[size_t(v)].shared;
      (shared ? t.shared : t.plain).insert((shared ? t.shared : t.plain).begin(), v);
      (shared ? t.sharedStride : t.plainStride).insert((shared ? t.sharedStride : t.plainStride).begin(), stride);
      if (shared) combinations *= std::max<int64_t>(1, vars[v].categories);
      stride *= vars[v].categories;
    }
    if (combinations > kMostCombinations) return false;
    // A record of categories that share records falls in several cells: none to name.
    if (t.out->cellOfRecord && !t.shared.empty()) return false;
  }
  return true;
}

// Whether the selection and the categories of each table that names its records' cells take the
// same records at every count.
void markRepeatable(const Source& selection, bool selecting, const std::vector<Variable>& variables,
                    std::vector<Table>& list) {
  for (Table& t : list) {
    if (!t.out->cellOfRecord) continue;
    bool same = !selecting || !keyOf(selection).empty();
    for (int32_t m = 0; m < t.out->variables && same; ++m)
      for (const Source& c : variables[size_t(t.out->which[m])].categories) same = same && !keyOf(c).empty();
    t.out->cellsRepeatable = same ? 1 : 0;
  }
}

}  // namespace

void readyCrossCounts(NolkDat* dat) {
  // A dat of more than a page is counted on every core.
  if (dat && dat->set && dat->set->ext && mapPages(dat) > 1) {
    startCrew(scratchOf(dat).crew, fundo2::passThreads());
    readyRunRooms();  // the calling thread counts too
  }
}

int CrossCount(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
               int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, NolkCrossPoll poll, void* context,
               bool valuesTogether) {
  if (!dat || !dat->set || !dat->set->ext || nvars < 0 || ntables < 0 || (nvars > 0 && !vars) ||
      (ntables > 0 && !tables))
    return 0;
  // A view selection restricts every query: those are counted one by one.
  if (dat->cursors[0] || !slotMap(dat, 1)) return 0;
  if (dat->weightField >= 0 && !ChosenWeightsHeld(dat)) return 0;
  Leave leave{dat};
  try {
    // The threads start while the count's categories are read and its memory laid out, where the
    // caller has not started them already.
    readyCrossCounts(dat);
    std::vector<Variable> variables(static_cast<size_t>(nvars));
    std::vector<Table> list(static_cast<size_t>(ntables));
    if (!readTables(nvars, vars, ntables, tables, values, variables, list) || !fitsBudget(dat, nvars, vars, variables))
      return 0;
    const PlainExactReader reader(dat);
    // A variable of many categories (a field of 400,000 codes) takes a while to read: the caller is
    // asked every 20 ms or so meanwhile, as the pass asks it.
    uint32_t asked = 0;
    auto polled = std::chrono::steady_clock::now();
    auto goOn = [&] {
      if (!poll || ++asked % 1024 != 0) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now - polled < std::chrono::milliseconds(20)) return true;
      polled = now;
      return poll(context, 0, mapRecords(dat)) != 0;
    };
    if (!readCategories(dat, reader, nvars, vars, variables, goOn)) return 0;
    Source chosen;
    const bool selecting = selection && *selection;
    if (selecting && !sourceOf(dat, reader, selection, chosen)) return 0;
    markRepeatable(chosen, selecting, variables, list);
    keepNumbers(dat, variables);
    bool fillingSelection = false;
    KeptSelection* keptSelection = selecting ? keepSelection(dat, chosen, fillingSelection) : nullptr;
    // The variables found to share records are walked as such from the start.
    for (int attempt = 0; attempt <= nvars; ++attempt) {
      if (!layTables(list, variables, vars)) return 0;
      Pass pass(dat, chosen, variables, list, values, valuesTogether, poll, context);
      pass.selectionGiven_ = selecting;
      pass.keptSelection_ = keptSelection;
      pass.fillingSelection_ = fillingSelection;
      const int got = pass.run();
      if (got == -1) {
        for (Variable& v : variables)
          if (v.filling) v.kept->complete = true;
        if (fillingSelection) keptSelection->complete = true;
        return 1;
      }
      if (got < 0) return 0;
      Variable& found = variables[size_t(got)];
      found.shared = true;
      if (found.kept) {
        // Known from now on: its categories share records.
        found.kept->shared = true;
        scratchOf(dat).forget(*found.kept);
        found.kept = nullptr;
        found.filling = false;
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

}  // namespace nolk
