// The fuzz targets' entry functions. Each takes one input as libFuzzer hands it over and runs it
// through one reader of outside data; a crash, an out-of-bounds access, a leak, a hang or a fatal
// message is a finding. The libFuzzer programs (built by `make fuzz` with clang) and the replay
// test of kept inputs (built with the normal compiler) call the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nolkfuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

struct Target {
  const char* name;
  Entry run;
  // Writes the target's seed inputs, one file each, into `directory`.
  void (*seeds)(const std::string& directory);
};

// Every target, by name.
const std::vector<Target>& targets();
const Target* target(const std::string& name);

// A prompt sink that answers every box as a user who declines (No, Cancel, OK) and shows
// nothing, and a media check that finds no removable media, so no run waits on a question.
void quietPrompts();

// A private scratch directory for the process, removed at exit.
const std::string& scratch();

// Writes a file whole.
void writeFile(const std::string& path, const void* data, size_t size);
std::string readFile(const std::string& path);

}  // namespace nolkfuzz
