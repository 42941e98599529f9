#include "engine_calls.h"

// Weak, so the library links and loads without the engine; the engine (or a test's stand-in)
// supplies them when it is in the process.
#pragma weak NOLKDatPopNum
#pragma weak NOLKFieldNameI
#pragma weak NOLKIthFieldKeyB
#pragma weak NOLKIthFieldDistinctB
#pragma weak NOLKIthFieldCodeCount
#pragma weak NOLKIthFieldCodeCountDistinct
#pragma weak NOLKRecodeFind
#pragma weak NOLKRecodeCategoryCount
#pragma weak NOLKRecodeAdd

namespace gramox::engine {

int16_t datPopNum(void* dat) { return NOLKDatPopNum ? NOLKDatPopNum(dat) : 0; }

int16_t fieldNameI(void* dat, const char* name, int16_t* subscript) {
  if (subscript) *subscript = 0;
  return NOLKFieldNameI ? NOLKFieldNameI(dat, name, subscript) : -1;
}

bool fieldIsKey(void* dat, int16_t i) { return NOLKIthFieldKeyB && NOLKIthFieldKeyB(dat, i) != 0; }

bool fieldIsDistinct(void* dat, int16_t i) {
  return NOLKIthFieldDistinctB && NOLKIthFieldDistinctB(dat, i) != 0;
}

int32_t fieldCodeCount(void* dat, int16_t i) {
  return NOLKIthFieldCodeCount ? NOLKIthFieldCodeCount(dat, i) : 0;
}

int32_t fieldCodeCountDistinct(void* dat, int16_t i, int16_t subscript) {
  return NOLKIthFieldCodeCountDistinct ? NOLKIthFieldCodeCountDistinct(dat, i, subscript) : 0;
}

void* recodeFind(void* dat, const char* name) {
  return NOLKRecodeFind ? NOLKRecodeFind(dat, name) : nullptr;
}

int32_t recodeCategoryCount(void* recode) {
  return NOLKRecodeCategoryCount ? NOLKRecodeCategoryCount(recode) : 0;
}

int32_t recodeAdd(void* dat, const char* name, const char* label, const char* field,
                  const char* categories) {
  return NOLKRecodeAdd ? NOLKRecodeAdd(dat, name, label, field, categories) : 0;
}

}  // namespace gramox::engine
