// A stand-in for the engine's dat, field and recode calls that Gramox makes: a dat is a plain
// description, and every recode the parser adds is recorded.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace engine_double {

struct Field {
  Field(std::string n, int32_t c, bool k = true, bool d = false, std::map<int16_t, int32_t> bySub = {})
      : name(std::move(n)), codes(c), key(k), distinct(d), codesBySubscript(std::move(bySub)) {}
  std::string name;
  int32_t codes = 0;
  bool key = true;
  bool distinct = false;
  std::map<int16_t, int32_t> codesBySubscript;  // distinct fields: codes for one occurrence
  int16_t type = 2;         // 1 text, 2 long, 3 real
  int32_t occurrences = 0;  // of a repeating field; 0 when it does not repeat
};

struct Recode {
  std::string name;
  int32_t categories = 0;
};

struct Dat {
  int16_t popNum = 0;
  std::vector<Field> fields;
  std::list<Recode> recodes;  // handles are addresses of the entries, so they must stay put
};

struct AddCall {
  std::string name, label, field, categories;
};

// Every NOLKRecodeAdd call, in order; the answer it gives is addResult.
extern std::vector<AddCall> addCalls;
extern int32_t addResult;

// The usual test dat: key fields AGE (90 codes), SEX (2), RACE (5), REGION (4), distinct repeating
// key NAME (12 codes; 3 for occurrence 2), non-key WEIGHT, keys PER and NO that clash with keywords,
// non-key INCOME (a real), key CITY (text), non-key HOURS (a long repeating 3 times), recode AGEGRP
// (4 categories); population number as given.
Dat standardDat(int16_t popNum = 1);

}  // namespace engine_double
