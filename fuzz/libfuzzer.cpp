// One libFuzzer program per target (NOLK_FUZZ_TARGET names it). A fatal message is a finding:
// it aborts, so libFuzzer keeps the input and shows where it came from.
#include <cstdio>
#include <cstdlib>

#include "fuzz.h"
#include "prompt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nolkfuzz::quietPrompts();
  prompt::setFatalHandler([](const std::string& text) {
    std::fprintf(stderr, "fatal message: %s\n", text.c_str());
    std::abort();
  });
  if (!nolkfuzz::target(NOLK_FUZZ_TARGET)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const nolkfuzz::Target* t = nolkfuzz::target(NOLK_FUZZ_TARGET);
  return t->run(data, size);
}
