// The number of threads a pass over a dat's records may run on, read the same way by the engine's
// cross counts and by the control that reads a field's numbers.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace fundo2 {

// NOLK_THREADS when set (1 to 256), else the machine's cores.
inline int passThreads() {
  if (const char* text = std::getenv("NOLK_THREADS"); text && *text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end && *end == 0 && n >= 1) return int(std::min<long>(n, 256));
  }
  return std::max(1, int(std::thread::hardware_concurrency()));
}

}  // namespace fundo2
