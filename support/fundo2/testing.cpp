/*
 * Puts message slots and option-scanner state back; resetScanner defaults to a weak no-op.
 */
#include "fundo2_testing.h"

namespace fundo2::testing {
void resetMessages();
__attribute__((weak)) void resetScanner() {}

void reset() {
  resetMessages();
  resetScanner();
}
}  // namespace fundo2::testing
