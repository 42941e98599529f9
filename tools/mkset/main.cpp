// mkset <description file> <output dir> [v2|v1|v1.1]: writes the described set.
#include <cstdio>
#include <cstring>

#include "mkset.h"

// Takes a description file, an output directory and an optional version word: v1 or v1.1 choose
// those versions, v2 keeps the Options default, and anything else or a wrong argument count exits
// with 2. Parses the description, writes the set and prints its path; a std::exception from either
// step prints on stderr and exits with 1.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: mkset <description file> <output dir> [v2|v1|v1.1]\n");
    return 2;
  }
  mkset::Options options;
  if (argc == 4) {
    if (!std::strcmp(argv[3], "v1")) options.version = mkset::Version::V1;
    else if (!std::strcmp(argv[3], "v1.1")) options.version = mkset::Version::V1_1;
    else if (std::strcmp(argv[3], "v2")) {
      std::fprintf(stderr, "mkset: unknown version %s\n", argv[3]);
      return 2;
    }
  }
  try {
    mkset::Set set = mkset::parseFile(argv[1]);
    mkset::Placement p = mkset::write(set, argv[2], options);
    std::printf("%s\n", p.setPath.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkset: %s\n", e.what());
    return 1;
  }
  return 0;
}
