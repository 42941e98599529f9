// fuzz_seeds <target> <directory>: writes the target's seed inputs, made by mkset, the coder and
// the B-tree writer at build time.
#include <cstdio>
#include <filesystem>

#include "fuzz.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds <target> <directory>\n");
    return 2;
  }
  const nolkfuzz::Target* t = nolkfuzz::target(argv[1]);
  if (!t) {
    std::fprintf(stderr, "fuzz_seeds: no target %s\n", argv[1]);
    return 2;
  }
  nolkfuzz::quietPrompts();
  std::filesystem::create_directories(argv[2]);
  t->seeds(argv[2]);
  return 0;
}
