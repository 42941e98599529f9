// The engine calls Gramox makes. Gramox keeps a dat as the untyped handle its callers give it
// (`TABLEOpen`, `TABLEPreprocessor`); these hand it to the engine (nolk32.h) as the engine's own.
#pragma once

#include <cstdint>

namespace gramox::engine {

int16_t datPopNum(void* dat);
// Index of the field (ignoring case); a trailing "[n]" is cut and n stored in *subscript (0 for
// none), -1 when the dat has no such field.
int16_t fieldNameI(void* dat, const char* name, int16_t* subscript);
bool fieldIsKey(void* dat, int16_t i);
bool fieldIsDistinct(void* dat, int16_t i);
// 1 text, 2 long, 3 real.
int16_t fieldType(void* dat, int16_t i);
// The occurrences a record holds of a repeating field (subscripts 1 to that number); 0 for a
// field that does not repeat.
int32_t fieldOccurrences(void* dat, int16_t i);
int32_t fieldCodeCount(void* dat, int16_t i);
int32_t fieldCodeCountDistinct(void* dat, int16_t i, int16_t subscript);
void* recodeFind(void* dat, const char* name);
int32_t recodeCategoryCount(void* recode);
int32_t recodeAdd(void* dat, const char* name, const char* label, const char* field,
                  const char* categories);

}  // namespace gramox::engine
