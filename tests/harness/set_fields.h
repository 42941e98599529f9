// A field of a test set for the set writer, in one line: name, first column, length, type (1 text,
// 2 integer, 3 real) and label; a key field is indexed too.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace harness
