// The engine calls Gramox makes (see engine_calls.h).
#include "engine_calls.h"

#include "nolk32.h"

namespace gramox::engine {

namespace {
// The untyped handle is cast straight back to the engine's NolkDat; nothing here checks that it is
// one.
NolkDat* datOf(void* dat) { return static_cast<NolkDat*>(dat); }
}  // namespace

int16_t datPopNum(void* dat) { return NOLKDatPopNum(datOf(dat)); }

int16_t fieldNameI(void* dat, const char* name, int16_t* subscript) {
  // Cleared before the engine call, so *subscript starts at 0 for a name without "[n]"; a null
  // pointer is passed on as is.
  if (subscript) *subscript = 0;
  return NOLKFieldNameI(datOf(dat), name, subscript);
}

bool fieldIsKey(void* dat, int16_t i) { return NOLKIthFieldKeyB(datOf(dat), i) != 0; }

bool fieldIsDistinct(void* dat, int16_t i) { return NOLKIthFieldDistinctB(datOf(dat), i) != 0; }

int16_t fieldType(void* dat, int16_t i) { return NOLKIthFieldType(datOf(dat), i); }

int32_t fieldOccurrences(void* dat, int16_t i) {
  // Occurrences are the engine's repeat value plus one, so a value of 4 gives 5 (subscripts 1 to
  // 5); a field that does not repeat gives 0.
  return NOLKIthFieldRepeatsB(datOf(dat), i) ? NOLKIthFieldRepeat(datOf(dat), i) + 1 : 0;
}

int32_t fieldCodeCount(void* dat, int16_t i) { return NOLKIthFieldCodeCount(datOf(dat), i); }

int32_t fieldCodeCountDistinct(void* dat, int16_t i, int16_t subscript) {
  return NOLKIthFieldCodeCountDistinct(datOf(dat), i, subscript);
}

void* recodeFind(void* dat, const char* name) { return NOLKRecodeFind(datOf(dat), name); }

int32_t recodeCategoryCount(void* recode) {
  // The handle must be one that recodeFind returned.
  return NOLKRecodeCategoryCount(static_cast<NolkRecode*>(recode));
}

int32_t recodeAdd(void* dat, const char* name, const char* label, const char* field,
                  const char* categories) {
  // The engine's result is passed back unchanged; the recode reader treats 0 as a refusal and
  // aborts its parse.
  return NOLKRecodeAdd(datOf(dat), name, label, field, categories);
}

}  // namespace gramox::engine
