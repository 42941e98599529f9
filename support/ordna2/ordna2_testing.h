// Test-only control of Ordna2: not part of its interface.
#pragma once

#include <cstdint>

namespace ordna2::testing {

// Caps the work area a sort allocates (0 restores the default of 16 MB); with 64,323 bytes every
// sort has the work area of the original platform and its runs and merge passes.
void setLargestWorkArea(int64_t bytes);

}  // namespace ordna2::testing
