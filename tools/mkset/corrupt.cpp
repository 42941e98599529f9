// The corruptor: damages a written set file on purpose for the robustness tests.
#include <filesystem>
#include <fstream>

#include "mkset.h"

namespace mkset {

namespace {

std::fstream openForUpdate(const std::string& path) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) throw Error("cannot open " + path);
  return f;
}

}  // namespace

int64_t fileSize(const std::string& path) { return int64_t(std::filesystem::file_size(path)); }

void truncateAt(const std::string& path, int64_t size) {
  std::filesystem::resize_file(path, uint64_t(size));
}

void putBytes(const std::string& path, int64_t offset, const std::string& bytes) {
  std::fstream f = openForUpdate(path);
  f.seekp(offset);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  if (!f) throw Error("cannot write " + path);
}

void putInt16(const std::string& path, int64_t offset, int16_t value) {
  uint16_t v = uint16_t(value);
  putBytes(path, offset, std::string{char(v & 0xFF), char(v >> 8)});
}

void putInt32(const std::string& path, int64_t offset, int32_t value) {
  uint32_t v = uint32_t(value);
  putBytes(path, offset, std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                                     char(v >> 24)});
}

void flipBytes(const std::string& path, int64_t offset, int64_t count) {
  std::string bytes(size_t(count), '\0');
  {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    in.read(bytes.data(), std::streamsize(count));
    if (!in) throw Error("cannot read " + path);
  }
  for (char& c : bytes) c = char(~c);
  putBytes(path, offset, bytes);
}

}  // namespace mkset
