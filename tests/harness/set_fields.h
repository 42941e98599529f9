// A field of a test set for the set writer, in one line: name, first column, length, type (1 text,
// 2 integer, 3 real) and label; a key field is indexed too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mkset.h"

namespace harness {

inline mkset::Field field(const std::string& name, int16_t start, int16_t length, uint8_t type,
                          const std::string& label = {}, bool key = false) {
  mkset::Field f;
  f.name = name;
  f.start = start;
  f.length = length;
  f.type = type;
  f.label = label;
  f.key = f.indexed = key;
  return f;
}

// A set ONE of one dat P whose one field is X, a real key field of six columns with `implied`
// decimals, fixed or not, holding `texts` (one record each): how each reader reads a record's number.
inline mkset::Set oneRealField(const std::vector<std::string>& texts, int implied, bool fixed) {
  mkset::Set set;
  set.name = "ONE";
  mkset::Dat d;
  d.name = "P";
  mkset::Field x = field("X", 1, 6, 3, "Amount", true);
  x.implied = int8_t(implied);
  x.fixed = fixed;
  d.fields = {x};
  d.records = texts;
  set.dats = {d};
  return set;
}

}  // namespace harness
