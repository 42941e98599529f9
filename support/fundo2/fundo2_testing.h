// Test-only: puts Fundo2's process-wide state back to the state at load. Not part of the library's
// interface; no product code calls it.
#pragma once

namespace fundo2::testing {
void reset();
}
