// The count of records a Ravlo run asks for, which its progress line counts against.
#pragma once

#include <cstdint>

namespace ravlo {

// Records first, first + interval, ... up to last: counted from the first record asked for, so the
// progress line reaches 100% when the last one is written. At least 1.
inline int32_t recordsAsked(int32_t first, int32_t last, int32_t interval) {
  return last >= first && interval > 0 ? (last - first) / interval + 1 : 1;
}

}  // namespace ravlo
