/*
 * Fills an I/O table whose handle points to a std::string: putc and writes append to it, and tell
 * returns its length.
 */
#include "string_sink.h"

#include <string>

namespace mkset {
namespace {

int putByte(int c, void* handle) {
  static_cast<std::string*>(handle)->push_back(char(c));
  return c;
}

int32_t tellEnd(void* handle) { return int32_t(static_cast<std::string*>(handle)->size()); }

// The fourth argument is unused; every byte given is appended.
int32_t writeBytes(void* handle, const void* buffer, int32_t length, int32_t) {
  static_cast<std::string*>(handle)->append(static_cast<const char*>(buffer), size_t(length));
  return length;
}

}  // namespace

IoTable stringSinkTable() {
  IoTable table{};
  table.putc = putByte;
  table.tell = tellEnd;
  table.writes = writeBytes;
  return table;
}

}  // namespace mkset
