// The engine functions Gramox calls. Dat and recode handles are the engine's own; Gramox only
// passes them on, so they travel as untyped pointers here.
//
// Gramox binds these weakly (see engine.cpp): the library loads in a process without the engine,
// and a function the process does not provide behaves as "nothing found".
#pragma once

#include <cstdint>

extern "C" {

int16_t NOLKDatPopNum(void* dat);
// Index of the field (ignoring case); a trailing "[n]" is cut and n stored in *subscript.
int16_t NOLKFieldNameI(void* dat, const char* name, int16_t* subscript);
int16_t NOLKIthFieldKeyB(void* dat, int16_t i);
int16_t NOLKIthFieldDistinctB(void* dat, int16_t i);
int32_t NOLKIthFieldCodeCount(void* dat, int16_t i);
int32_t NOLKIthFieldCodeCountDistinct(void* dat, int16_t i, int16_t subscript);
void* NOLKRecodeFind(void* dat, const char* name);
int32_t NOLKRecodeCategoryCount(void* recode);
int32_t NOLKRecodeAdd(void* dat, const char* name, const char* label, const char* field,
                      const char* categories);

}  // extern "C"

namespace gramox::engine {

// The calls as Gramox makes them: each answers "none" when the process has no such function.
int16_t datPopNum(void* dat);
int16_t fieldNameI(void* dat, const char* name, int16_t* subscript);
bool fieldIsKey(void* dat, int16_t i);
bool fieldIsDistinct(void* dat, int16_t i);
int32_t fieldCodeCount(void* dat, int16_t i);
int32_t fieldCodeCountDistinct(void* dat, int16_t i, int16_t subscript);
void* recodeFind(void* dat, const char* name);
int32_t recodeCategoryCount(void* recode);
int32_t recodeAdd(void* dat, const char* name, const char* label, const char* field,
                  const char* categories);

}  // namespace gramox::engine
