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
#include "fundo2.h"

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

// Numbers as the drivers write and read them (locale-independent): a text is a number when it is
// all of an optional sign, digits with at most one point and an optional exponent, without blanks.
bool parseNumber(std::string_view text, double& value);
// A number as text with at most 15 significant digits ("817.39", "25", "1e+20"); "" for NaN or
// an infinity.
std::string numberText(double value);
// A number as the shortest text that reads back as exactly it ("3.141592653589793",
// "0.30000000000000004"), as readers give the numbers of binary cells; "" for NaN or an infinity.
std::string exactNumberText(double value);
// A number column's value written with exactly `decimals` decimals ("800" with 2 is "800.00");
// blanks around it dropped. A value is never rounded: one with more decimals than that ("-2.5"
// with 0), like a text that is no number, is given back trimmed, as it was.
std::string fixedText(std::string_view text, int decimals);
// Whether two number texts stand for the same decimal number ("1.50" and "15e-1"); false when
// either is no number.
bool sameNumber(std::string_view a, std::string_view b);
// The text without the blanks at both ends.
using fundo2::trimmed;

// Single-byte code pages, by the names the C library's converter knows ("CP850", "CP437"): the
// character of each byte (0 where the page has none); null when the converter does not know it.
const char32_t* codePage(const char* name);
// A character as Windows-1252 (the text of this interface): its byte, or -1 when 1252 lacks it.
int cp1252Of(char32_t c);
// The character of a Windows-1252 byte.
char32_t unicodeOf(unsigned char byte);
// Bytes of a code page as Windows-1252 bytes; "?" for a character 1252 lacks.
std::string cp1252FromCodePage(std::string_view bytes, const char* name);
// Windows-1252 bytes in a code page (as they are where the converter does not know it): false,
// with `at` the first byte whose character the code page lacks.
bool cp1252ToCodePage(std::string_view text, const char* name, std::string& out, size_t& at);

// What a driver kept of one cell of a table it read, as a writer meets it: `kept` false for a cell
// of a row added since (or beyond what was kept of its row); `edited` when given a new value since.
struct KeptCell {
  std::string_view bytes;
  bool kept = false;
  bool edited = false;
  // Kept and unchanged: the writer puts it back as it was.
  bool asRead() const { return kept && !edited; }
};
// The kept cells of row `row` of a table being written, one per column.
std::vector<KeptCell> keptRow(const Table& t, size_t row);

// The cells of one worksheet: (row, column) to the cell's text.
using Grid = std::map<std::pair<uint32_t, uint32_t>, std::string>;
// The rows of a table from `top` to `bottom` in columns `left` to `right`: only rows that hold a cell
// there, each ending at its last one. `work` grows by the cells visited and the values made; once it
// passes `limit` the rows stop there (the caller refuses the file). `places`, where given, gets the
// number of each row given.
std::vector<std::vector<std::string>> gridRows(const Grid& cells, uint32_t top, uint32_t bottom, uint32_t left,
                                               uint32_t right, size_t& work, size_t limit,
                                               std::vector<uint32_t>* places = nullptr);
// Where the rows of a worksheet table go when it is written into the file it was read from: each
// row read where it stood (its KeptRow's extra, four bytes), each row added below the last of
// `read` (the rows read, four bytes each; `first` where there were none); and the rows read that
// are gone.
struct RowPlaces {
  std::vector<uint32_t> rows;  // one a row of the table
  std::vector<uint32_t> gone;
};
RowPlaces rowPlaces(const Table& t, std::string_view read, uint32_t first);
// The work a worksheet file of `bytes` bytes may cost its tables. The smallest cell record takes
// 11 bytes and may start a row of 256 values, so no file whose tables each take a cell once is
// refused; ranges that cover the same cells many times over are.
inline size_t gridBudget(size_t bytes) { return 32 * bytes + 65536; }

// Little-endian readers over a byte string; the caller has checked the bounds.
inline uint32_t u8at(std::string_view b, size_t i) { return static_cast<unsigned char>(b[i]); }
inline uint32_t u16at(std::string_view b, size_t i) { return u8at(b, i) | (u8at(b, i + 1) << 8); }
inline uint32_t u32at(std::string_view b, size_t i) { return u16at(b, i) | (u16at(b, i + 2) << 16); }
inline void put8(std::string& b, uint32_t v) { b.push_back(static_cast<char>(v & 0xFF)); }
inline void put16(std::string& b, uint32_t v) {
  put8(b, v);
  put8(b, v >> 8);
}
inline void put32(std::string& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
inline void put16at(std::string& b, size_t i, uint32_t v) {
  b[i] = static_cast<char>(v & 0xFF);
  b[i + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32at(std::string& b, size_t i, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[i + static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

}  // namespace dao
