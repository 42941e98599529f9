// Queries and view selections: the exports over a dat's two result slots (1 the query, 0 the view
// selection): opening, modifying and closing a slot's result, its counts and weighted counts, and
// walking its records with the slot's cursor. A missing dat or an unopened slot is the slot's
// message and a neutral return, never more. The batches, cross counts and field conditions that
// these exports hand on to live in countbatch.cpp, statbatch.cpp, tables/ and fieldcond.cpp.
#include <algorithm>
#include <cstring>

#include "select/query.h"
#include "select/slots.h"

namespace nolk {

namespace {

// Steps the slot's cursor with `step`. A missing dat or cursor warns and gives `none`. A negative
// step result means there is no record there and also gives `none`. Otherwise the cursor's record
// index from 0 becomes a number from 1, so a cursor at 4 returns 5.
int32_t walkResult(NolkDat* dat, int slot, int32_t (*step)(MapCursor*), int32_t none) {
  if (!dat) return warn(kSlotIds[slot].noDat), none;
  if (!dat->cursors[slot]) return warn(kSlotIds[slot].unopened), none;
  int32_t r = step(dat->cursors[slot]);
  return r < 0 ? none : r + 1;
}

}  // namespace

// Without a chosen weight (weightField negative) the plain count is returned as the weighted
// count. Otherwise WeightedCount sums the weights over the slot's result into result.weighted,
// which is returned.
double countWeighted(NolkDat* dat, int slot) {
  if (!dat) return warn(kSlotIds[slot].noDat), 0.0;
  MapResult& result = dat->results[slot];
  if (dat->weightField < 0) return double(result.count);
  WeightedCount(dat, result);
  return result.weighted;
}

}  // namespace nolk

using namespace nolk;

extern "C" {

// ---------------------------------------------------------------------------------------------
// Queries (result slot 1)

int NOLKQueryOpen(NolkDat* dat, const char* text, int checkOnly) {
  // The slot is reset and its cursor freed before the text is read. A refused or check-only text
  // therefore leaves no cursor of the earlier query behind.
  if (!dat) return warn(13392);
  resetSlot(dat, 1);
  dropCursor(dat, 1);
  return EvaluateSelection(dat, 1, text, 0, checkOnly);
}

int NOLKQueryMod(NolkDat* dat, const char* text, int combine) {
  if (!dat) return warn(13392);
  // Modifying needs an open query: the slot must have a result map or a cursor, else this warns.
  // `combine` goes to EvaluateSelection as is: 0 replaces, 8 intersects, 9 unites, 10 takes the
  // symmetric difference.
  if (!dat->resultMaps[1] && !dat->cursors[1]) return warn(13504);
  return EvaluateSelection(dat, 1, text, combine, 0);
}

int NOLKQueryIthFC(NolkDat* dat, int field, int subscript, int op, const char* codes, int combine) {
  return FieldConditionSelect(dat, 1, field, subscript, op, codes, combine);
}

// Gives the i-th missing code that the slot's last selection noted. With nothing noted or i out of
// range it returns 0 and writes nothing. A noted entry has at least 1 record, so 0 ends a walk
// over i.
int32_t NOLKSelectionMissingTaken(NolkDat* dat, int16_t slot, int32_t i, int16_t* field, char* code, int32_t size) {
  const std::vector<MissingTaken>* taken = MissingTakenOf(dat, slot);
  if (!taken || i < 0 || size_t(i) >= taken->size()) return 0;
  const MissingTaken& t = (*taken)[size_t(i)];
  if (field) *field = t.field;
  // The code is cut to size - 1 characters and always terminated. With size 4, "9999" becomes
  // "999"; a size of 0 or less writes no code.
  if (code && size > 0) {
    const size_t n = std::min(t.code.size(), size_t(size - 1));
    std::memcpy(code, t.code.data(), n);
    code[n] = 0;
  }
  return t.records;
}

// Frees the cursor, closes the result map and clears the slot's result, so NOLKQueryCount then
// gives 0. slotMap makes a new map for a later condition when the set has record maps.
void NOLKQueryClose(NolkDat* dat) {
  if (!dat) return;
  dropCursor(dat, 1);
  closeMap(dat->resultMaps[1]);
  dat->resultMaps[1] = nullptr;
  dat->results[1] = MapResult{};
}

int32_t NOLKQueryCount(NolkDat* dat) { return dat ? dat->results[1].count : warn(13392); }
double NOLKQueryCountWeighted(NolkDat* dat) { return countWeighted(dat, 1); }
int NOLKQueryStatBatch(NolkDat* dat, int32_t n, const char* const* texts, const double* values, int32_t count,
                       NolkCellStats* stats) {
  return StatBatch(dat, n, texts, values, count, stats);
}
int NOLKQueryStatBatchNarrow(NolkDat* dat, int32_t n, const char* const* texts, const int32_t* values,
                             int32_t decimals, int32_t count, NolkCellStats* stats) {
  return StatBatchNarrow(dat, n, texts, values, decimals, count, stats);
}
int NOLKQueryCountBatch(NolkDat* dat, int32_t n, const char* const* texts, int32_t* counts,
                        double* weighted) {
  return CountBatch(dat, n, texts, counts, weighted);
}
int NOLKQueryCodesMeet(NolkDat* dat, int16_t field, int16_t subscript, int32_t m, const char* const* texts,
                       int32_t n, const char* const* codes, int8_t* met) {
  return CodesMeet(dat, field, subscript, m, texts, n, codes, met);
}
int NOLKQueryCrossCount(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
                        int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, void* context) {
  // The three cross counts differ only in what they pass on. This one passes no poll, Polled
  // passes the caller's poll, and Together also sets valuesTogether.
  return CrossCount(dat, selection, nvars, vars, ntables, tables, values, nullptr, context);
}
int NOLKQueryCrossCountPolled(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
                              int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, NolkCrossPoll poll,
                              void* context) {
  return CrossCount(dat, selection, nvars, vars, ntables, tables, values, poll, context);
}
int NOLKQueryCrossCountTogether(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
                                int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, NolkCrossPoll poll,
                                void* context) {
  return CrossCount(dat, selection, nvars, vars, ntables, tables, values, poll, context, true);
}
// The query walks return record numbers from 1. First, Last and Prev give 0 where there is no
// record or no open query; Next gives -1.
int32_t NOLKQueryFirst(NolkDat* dat) { return walkResult(dat, 1, CursorFirst, 0); }
int32_t NOLKQueryLast(NolkDat* dat) { return walkResult(dat, 1, CursorLast, 0); }
int32_t NOLKQueryNext(NolkDat* dat) { return walkResult(dat, 1, CursorNext, -1); }
int32_t NOLKQueryPrev(NolkDat* dat) { return walkResult(dat, 1, CursorPrev, 0); }

// ---------------------------------------------------------------------------------------------
// View selections (result slot 0)

int NOLKViewSelOpen(NolkDat* dat, const char* text) {
  // The slot is not reset here, unlike NOLKQueryOpen: combine 0 makes EvaluateSelection replace
  // the slot's result.
  if (!dat) return warn(12688);
  return EvaluateSelection(dat, 0, text, 0, 0);
}

int NOLKViewSelMod(NolkDat* dat, const char* text, int combine) {
  if (!dat) return warn(12688);
  if (!dat->resultMaps[0] && !dat->cursors[0]) return warn(12785);
  return EvaluateSelection(dat, 0, text, combine, 0);
}

int NOLKViewSelIthFC(NolkDat* dat, int16_t field, int subscript, int op, const char* codes,
                     int combine) {
  return FieldConditionSelect(dat, 0, field, subscript, op, codes, combine);
}

// Only the cursor is freed. The result stays, so NOLKViewSelCount still gives the last count while
// NOLKViewSelIsOpen gives 0.
void NOLKViewSelClose(NolkDat* dat) {
  if (dat) dropCursor(dat, 0);
}

int NOLKViewSelIsOpen(NolkDat* dat) { return dat && dat->cursors[0] ? 1 : 0; }
int32_t NOLKViewSelCount(NolkDat* dat) { return dat ? dat->results[0].count : warn(12688); }
double NOLKViewSelCountWeighted(NolkDat* dat) { return countWeighted(dat, 0); }

char* NOLKViewSelFields(NolkDat* dat) {
  // A static empty text means callers always get a text they can read, never null.
  static char none[1] = "";
  return dat && dat->selectionFields ? dat->selectionFields : none;
}

int32_t NOLKViewSelFirst(NolkDat* dat) {
  if (!dat) return warn(12688), -1;
  // An unopened view selection gives -1 here without the warning that walkResult would show. The
  // other view walks also give -1 where there is no record.
  if (!dat->cursors[0]) return -1;
  return walkResult(dat, 0, CursorFirst, -1);
}
int32_t NOLKViewSelLast(NolkDat* dat) { return walkResult(dat, 0, CursorLast, -1); }
int32_t NOLKViewSelNext(NolkDat* dat) { return walkResult(dat, 0, CursorNext, -1); }
int32_t NOLKViewSelPrev(NolkDat* dat) { return walkResult(dat, 0, CursorPrev, -1); }

}  // extern "C"
