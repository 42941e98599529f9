// Test-only: how many reads Lineo2 has made from series files (window loads and direct element
// reads), so tests can check the window's read pattern. Not part of the library's interface.
#pragma once

#include <cstdint>

namespace lineo2::testing {
int64_t fileReads();
void resetFileReads();
}  // namespace lineo2::testing
