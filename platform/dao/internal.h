// What the engine and the drivers share inside the database library: the error helper, the
// built-in drivers, little-endian byte helpers for the binary formats, and the whole-file helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dao.h"

namespace dao {

// Records the error in Errors() and throws it.
[[noreturn]] void fail(int32_t number, const std::string& description);

// The built-in drivers. dBase kinds: 3 (dBase III), 4 (dBase IV), 5 (dBase 5.0), 20, 25, 26
// (FoxPro 2.0, 2.5, 2.6). Lotus versions: 1 (.wk1), 3 (.wk3).
std::shared_ptr<Driver> makeDbfDriver(int kind);
std::shared_ptr<Driver> makeTextDriver();
std::shared_ptr<Driver> makeLotusDriver(int version);
// Workbooks: the compound file (Excel 5.0 and 8.0) or the single-stream worksheet (3.0 and 4.0).
std::shared_ptr<Driver> makeExcelDriver(bool compound);

// A whole file's bytes (kErrFileNotFound when it is not there, kErrCannotOpen when it cannot be
// read) and writing bytes as a file's whole contents (kErrCannotOpen on failure).
std::string readWhole(const std::string& path);
void writeWhole(const std::string& path, const std::string& bytes);

// ASCII comparisons ignoring case.
bool sameName(std::string_view a, std::string_view b);
std::string lower(std::string_view text);

// Little-endian readers over a byte string; the caller has checked the bounds.
inline uint32_t u8at(const std::string& b, size_t i) { return static_cast<unsigned char>(b[i]); }
inline uint32_t u16at(const std::string& b, size_t i) { return u8at(b, i) | (u8at(b, i + 1) << 8); }
inline uint32_t u32at(const std::string& b, size_t i) { return u16at(b, i) | (u16at(b, i + 2) << 16); }
inline void put8(std::string& b, uint32_t v) { b.push_back(static_cast<char>(v & 0xFF)); }
inline void put16(std::string& b, uint32_t v) {
  put8(b, v);
  put8(b, v >> 8);
}
inline void put32(std::string& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}

}  // namespace dao
