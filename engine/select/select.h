// Inside the engine: the steps that turn one condition into a record map of a dat, for the
// selection language, queries, view selections and field conditions.
//
// - Map algebra (selmaps.cpp): every record, positions, every n-th, n at random, the complement,
//   and/or/xor with neutral and empty operands, storing a result into a result slot, restricting
//   the query to the view selection.
// - Selection by field values (selvalues.cpp): exact, wildcard, regular expression, range, above,
//   at most, below and not equal, answered from the value index and the record maps of both set
//   versions without reading a record.
//
// Every step that builds a result lays it out anew in the result map file of the dat's current
// slot (`dat->currentSlot`: 0 view selection, 1 query), so callers set the slot first. Each step
// returns 1 on success and 0 on failure, after its warning; after a failure the result it was
// given is the empty result. Nothing here ends the process: a damaged index, record list or map,
// or a full disk, is a warning and a 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine.h"

namespace nolk {

// ---------------------------------------------------------------------------------------------
// Map algebra. Arguments arrive checked by the selection language: 1 <= n <= the dat's record
// count, a < b for ranges; out-of-range values select what lies inside the dat.

// The source of the random steps' seed: seconds since 1970 as a 32-bit value. Tests replace it
// to fix the draws.
using RandomClock = uint32_t (*)();
extern RandomClock randomClock;

// Every record of the dat.
int SelectAll(NolkDat* dat, MapResult& out);

// Conditions on a record's position in the dat ("count"); b is used by the two range forms only.
enum class Position { Equal, AtLeast, Above, AtMost, Below, InRange, NotInRange, NotEqual };
int SelectPosition(NolkDat* dat, Position op, int32_t a, int32_t b, MapResult& out);

// Records n, 2n, 3n ... up to the record count.
int SelectEvery(NolkDat* dat, int32_t n, MapResult& out);

// n different records drawn at random, seeded from `randomClock` for every call.
int SelectRandom(NolkDat* dat, int32_t n, MapResult& out);

// The records of the dat that `in` lacks (of an empty result, all). `out` may be `in`.
int SelectComplement(NolkDat* dat, const MapResult& in, MapResult& out);

// The connectors, written into the left result: a neutral operand gives the other one; an empty
// operand makes "and" empty and leaves "or" and "xor" the other operand.
int SelectAnd(NolkDat* dat, MapResult& left, const MapResult& right);
int SelectOr(NolkDat* dat, MapResult& left, const MapResult& right);
int SelectXor(NolkDat* dat, MapResult& left, const MapResult& right);

// Stores an evaluation's result into result slot 0 or 1 by the combine code: 0 replaces the
// slot's result, 8 intersects it with the result, 9 unites, 10 takes the symmetric difference.
// Any other code returns 0 and leaves the slot as it was.
int StoreResult(NolkDat* dat, int slot, int combine, const MapResult& result);

// Restricts the query (slot 1) to the view selection (slot 0) when the query is not empty and the
// view selection has a cursor.
int RestrictQuery(NolkDat* dat);

// Helpers the steps share: a new empty result of the dat's full page count in the current
// slot's map file (false after message 33 when it cannot be laid out, or when the dat has no
// result maps), and setting record r (from 1) of a result, counted when it was not set yet.
bool NewResult(NolkDat* dat, MapResult& out);
bool SetRecord(MapResult& result, int32_t r);

// ---------------------------------------------------------------------------------------------
// Selection by field values. `field` is the field's index in the dat (from 0), `subscript` the
// occurrence of a repeating field (from 1; 0 for the codes of every occurrence), `code` the code
// as written (a string field's code is matched without regard to case). A code that has no value
// of the field's type (letters for a real field with the Fixed flag) selects nothing.

int SelectExact(NolkDat* dat, int16_t field, int16_t subscript, const char* code, MapResult& out);
int SelectWildcard(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                   MapResult& out);
int SelectRegExp(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                 MapResult& out);
// From the first code through the second, both included; with a null second code, at or above
// the first.
int SelectRange(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                const char* code2, MapResult& out);
// The same "and"-ed straight into `left`, a result of the current slot's map file that is neither
// neutral nor empty: `left` then holds what SelectAnd of it with SelectExact's or SelectRange's
// result holds, with an exact code that selects nothing taken for the empty result as the
// language takes it; the condition's own result is never laid out.
int SelectExactAnd(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                   MapResult& left);
int SelectRangeAnd(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                   const char* code2, MapResult& left);
int SelectAbove(NolkDat* dat, int16_t field, int16_t subscript, const char* code, MapResult& out);
int SelectAtMost(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                 MapResult& out);
int SelectBelow(NolkDat* dat, int16_t field, int16_t subscript, const char* code, MapResult& out);
int SelectNotEqual(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                   MapResult& out);

// The records that "field=code" selects (one plain code), taken straight from the code's index
// entry when it keeps them as a single record or a list of the .AUX: true with them ascending and
// once each (none when the code has no value or no entry); false when they are kept otherwise (a
// record map, a version-1 index) or cannot be read, which the general path then reports.
bool ExactRecords(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                  std::vector<int32_t>& records);

// Where the records that "field=code" selects (one plain code) are kept: the code's one index
// entry holds a single record, a list of `count` record numbers at `location` of the .AUX, or a
// record map at base `location` of the set's map file; None when the code has no value or no
// entry. False when the entry is not to be had here (a version-1 index, a damaged index, a list or
// map outside its file), which the exact walk then reports.
struct ExactPlace {
  enum Kind { None, Record, List, Map } kind = None;
  int32_t location = 0, count = 0;
};
bool ExactPlaceOf(NolkDat* dat, int16_t field, int16_t subscript, const char* code, ExactPlace& out);

// The codes of one key field (and subscript) in the form its value index orders them, so that
// two codes compare as a walk of the index compares its entries.
class CodeOrder {
 public:
  using Key = std::array<uint8_t, 16>;
  CodeOrder(NolkDat* dat, int16_t field, int16_t subscript);
  // 1 with the code's key, 0 when the code has no value of the field's type (it selects
  // nothing), -1 when the order cannot be told here (no field or index, a value no order holds).
  int key(const char* code, Key& out) const;
  // -1, 0 (the same value, whose records an exact code selects) or 1.
  int compare(const Key& a, const Key& b) const;

 private:
  const uint8_t* record_ = nullptr;
  int kind_ = -1;  // the index's kind; -1 when it cannot be had
  int16_t indexNumber_ = 0, field_ = 0;
  uint8_t subscript_ = 0;
};

}  // namespace nolk
