/*
 * Implements the NOLK calls Gramox uses over engine_double's plain Dat: a NolkDat pointer is
 * really a Dat, and a NolkRecode pointer is the address of a Recode in the Dat's list. Field
 * lookups index the Dat's vector with at(), so a bad index throws std::out_of_range rather than
 * reading past the end. NOLKRecodeAdd leaves the Dat as it is, only appending its arguments to
 * addCalls and returning addResult.
 */
#include "engine_double.h"

#include <cstdlib>
#include <cstring>

#include "fundo2.h"
#include "nolk32.h"

namespace engine_double {

std::vector<AddCall> addCalls;
// Shared by every test in the process; 1 is what NOLKRecodeAdd answers until a test changes it.
int32_t addResult = 1;

Dat standardDat(int16_t popNum) {
  Dat d;
  d.popNum = popNum;
  d.fields = {{"AGE", 90},
              {"SEX", 2},
              {"RACE", 5},
              {"REGION", 4},
              {"NAME", 12, true, true, {{2, 3}}},
              {"WEIGHT", 7, false},
              {"PER", 3},
              {"NO", 6},
              {"INCOME", 0, false},
              {"CITY", 9},
              {"HOURS", 0, false}};
  // Indices follow the list above: INCOME becomes real (3), CITY text (1), and HOURS repeats three
  // times.
  d.fields[8].type = 3;
  d.fields[9].type = 1;
  d.fields[10].occurrences = 3;
  d.recodes = {{"AGEGRP", 4}};
  return d;
}

}  // namespace engine_double

using engine_double::Dat;

namespace {
Dat* datOf(NolkDat* d) { return reinterpret_cast<Dat*>(d); }
}  // namespace

extern "C" {

int16_t NOLKDatPopNum(NolkDat* dat) { return dat ? datOf(dat)->popNum : 0; }

int16_t NOLKFieldNameI(NolkDat* dat, const char* name, int16_t* subscript) {
  if (!dat || !name) return -1;
  std::string base = name;
  int16_t n = 0;
  // "NAME[2]" gives base NAME and subscript 2, since atoi stops at ']'; a name without a bracket
  // gives subscript 0.
  if (auto open = base.find('['); open != std::string::npos) {
    n = static_cast<int16_t>(std::atoi(base.c_str() + open + 1));
    base.erase(open);
  }
  if (subscript) *subscript = n;
  const auto& fields = datOf(dat)->fields;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fundo2::sameIgnoringCase(fields[i].name, base)) return static_cast<int16_t>(i);
  return -1;
}

int16_t NOLKIthFieldKeyB(NolkDat* dat, int16_t i) { return datOf(dat)->fields.at(i).key; }
int16_t NOLKIthFieldDistinctB(NolkDat* dat, int16_t i) { return datOf(dat)->fields.at(i).distinct; }
int32_t NOLKIthFieldCodeCount(NolkDat* dat, int16_t i) { return datOf(dat)->fields.at(i).codes; }
int16_t NOLKIthFieldType(NolkDat* dat, int16_t i) { return datOf(dat)->fields.at(i).type; }
int16_t NOLKIthFieldRepeatsB(NolkDat* dat, int16_t i) { return datOf(dat)->fields.at(i).occurrences > 0; }
int16_t NOLKIthFieldRepeat(NolkDat* dat, int16_t i) {
  const int32_t n = datOf(dat)->fields.at(i).occurrences;
  // Gives the last occurrence's index: three occurrences give 2, a field that does not repeat
  // gives 0.
  return int16_t(n > 0 ? n - 1 : 0);
}

int32_t NOLKIthFieldCodeCountDistinct(NolkDat* dat, int16_t i, int16_t subscript) {
  const auto& counts = datOf(dat)->fields.at(i).codesBySubscript;
  auto it = counts.find(subscript);
  return it == counts.end() ? 0 : it->second;
}

NolkRecode* NOLKRecodeFind(NolkDat* dat, const char* name) {
  if (!dat || !name) return nullptr;
  for (auto& r : datOf(dat)->recodes)
    if (fundo2::sameIgnoringCase(r.name, name)) return reinterpret_cast<NolkRecode*>(&r);
  return nullptr;
}

int32_t NOLKRecodeCategoryCount(NolkRecode* recode) {
  return reinterpret_cast<engine_double::Recode*>(recode)->categories;
}

int32_t NOLKRecodeAdd(NolkDat* dat, const char* name, const char* label, const char* field,
                      const char* categories) {
  (void)dat;
  // Null arguments are stored as "<null>", so a test can tell an absent argument from an empty
  // one.
  engine_double::addCalls.push_back({name ? name : "<null>", label ? label : "<null>",
                                     field ? field : "<null>", categories ? categories : "<null>"});
  return engine_double::addResult;
}

}  // extern "C"
