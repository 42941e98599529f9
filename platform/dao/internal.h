// What the engine and the drivers share inside the database library: the error helper, the
// built-in drivers, little-endian byte helpers for the binary formats, and the whole-file helpers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao.h"

namespace dao {

// Records the error in Errors() and throws it.
[[noreturn]] void fail(int32_t number, const std::string& description);

// The built-in drivers. dBase kinds: 3 (dBase III), 4 (dBase IV), 5 (dBase 5.0), 20, 25, 26
// (FoxPro 2.0, 2.5, 2.6). Lotus versions: 1 (.wk1), 3 (.wk3).
std::shared_ptr<Driver> makeDbfDriver(int kind);
std::shared_ptr<Driver> makeTextDriver();
std::shared_ptr<Driver> makeLotusDriver(int version);
// Workbooks by the record version they write: 4 the single-stream worksheet (Excel 3.0 and 4.0), 5
// and 8 a workbook in a compound file (Excel 5.0 and 8.0).
std::shared_ptr<Driver> makeExcelDriver(int biff);

// A whole file's bytes (kErrFileNotFound when it is not there, kErrCannotOpen when it cannot be
// read) and writing bytes as a file's whole contents (kErrCannotOpen on failure).
std::string readWhole(const std::string& path);
void writeWhole(const std::string& path, const std::string& bytes);

// The cells of one worksheet: (row, column) to the cell's text.
using Grid = std::map<std::pair<uint32_t, uint32_t>, std::string>;
// The rows of a table from `top` to `bottom` in columns `left` to `right`: only rows that hold a cell
// there, each ending at its last one. `work` grows by the cells visited and the values made; once it
// passes `limit` the rows stop there (the caller refuses the file).
std::vector<std::vector<std::string>> gridRows(const Grid& cells, uint32_t top, uint32_t bottom, uint32_t left,
                                               uint32_t right, size_t& work, size_t limit);
// The work a worksheet file of `bytes` bytes may cost its tables. The smallest cell record takes
// 11 bytes and may start a row of 256 values, so no file whose tables each take a cell once is
// refused; ranges that cover the same cells many times over are.
inline size_t gridBudget(size_t bytes) { return 32 * bytes + 65536; }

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
