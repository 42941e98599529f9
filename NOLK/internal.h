// What the classes share inside the library: usages to handles, and the engine's VB strings.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "automation.h"
#include "nolk32.h"

namespace nolk {

inline NolkSet* setOf(int32_t usage) {
  return automation::handleOf<NolkSet>(usage, automation::HandleKind::Set);
}
inline NolkDat* datOf(int32_t usage) {
  return automation::handleOf<NolkDat>(usage, automation::HandleKind::Dat);
}
inline NolkField* fieldOf(int32_t usage) {
  return automation::handleOf<NolkField>(usage, automation::HandleKind::Field);
}

// The buffer sizes the classes take the engine's texts into.
constexpr int kNameBuffer = 16;
constexpr int kCaptionNameBuffer = 32;
constexpr int kPathBuffer = 256;
constexpr int kLabelBuffer = 257;
constexpr int kRealTextBuffer = 32;  // a real as the engine writes it ("%15.15g"), whole

// Calls an engine VB getter `get(buffer)` and keeps the first `size` of the characters it reports.
// The engine copies the whole text, so the buffer it is given is large enough for any text it
// holds (lengths are 16-bit); only the kept part is cut to the size.
template <class Get>
std::string vbText(int size, Get get) {
  static std::vector<char> buffer(65536);
  int n = get(buffer.data());
  n = std::clamp(n, 0, size);
  return std::string(buffer.data(), size_t(n));
}

}  // namespace nolk
