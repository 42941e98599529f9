// Spreadsheet files in the binary format of the spreadsheet programs (.xls): the worksheet, the
// database export and the exported-table window write one sheet of cells with it and read it back.
// Callers may rely on this: `write` produces either the single-stream BIFF4 worksheet ("Excel 4.0")
// or BIFF5 records in a compound file ("Excel 5.0") that spreadsheet programs open, holding number
// and text cells, their number formats, fonts and horizontal alignment (one XF record per distinct
// style), the column widths and CODEPAGE 1252; it replaces the target only once the new file is
// complete. `read` gives back everything `write` stores from either version; a file of another
// program (BIFF8, small streams) is read through FreeXL, values and texts only, every cell in style
// 0. Texts are Windows-1252 bytes both ways. A damaged file throws `xls::Error` with a message,
// never reads out of bounds. It does not do: formulas, more than one sheet (only the first is read),
// dates as such (a date cell reads as its number), row heights, colours, borders, merged cells.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace xls {

// The two record versions written.
enum class Version { Biff4, Biff5 };

// Horizontal alignment as the XF record stores it.
enum class Align : uint8_t { General = 0, Left = 1, Center = 2, Right = 3 };

struct Font {
  std::string name = "Arial";
  uint16_t twips = 200;  // height in 1/20 point
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeout = false;
  bool operator==(const Font&) const = default;
};

struct Style {
  std::string format = "General";  // number format string, as shown to the user
  Font font;
  Align align = Align::General;
  bool operator==(const Style&) const = default;
};

struct Cell {
  uint16_t row = 0;  // 0-based; at most 16383
  uint16_t col = 0;  // 0-based; at most 255
  bool isText = false;
  double number = 0;
  std::string text;  // Windows-1252 bytes; at most 255 are stored
  uint32_t style = 0;  // index into Sheet::styles
};

struct ColumnWidth {
  uint16_t col = 0;
  uint16_t width = 0;  // in 1/256 of the width of the digit zero
  bool operator==(const ColumnWidth&) const = default;
};

struct Sheet {
  std::string name = "Sheet1";
  std::vector<Style> styles{Style{}};  // style 0 is the sheet's default
  std::vector<Cell> cells;             // any order; a later cell at the same place wins
  std::vector<ColumnWidth> widths;
};

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr uint16_t kMaxRows = 16384;
constexpr uint16_t kMaxCols = 256;

// Writes `sheet` to `path` (a temporary file beside it, renamed over it when complete).
void write(const std::string& path, const Sheet& sheet, Version version);
// The bytes `write` would put into the file.
std::string encode(const Sheet& sheet, Version version);

// Reads the first worksheet of an .xls file.
Sheet read(const std::string& path);
// Reads values and texts of any .xls file through FreeXL (every cell in style 0).
Sheet readValues(const std::string& path);
// Reads a file held in memory (our own records only; no FreeXL fallback).
Sheet decode(const std::string& bytes);

// Replaces `path` with `bytes` safely: a temporary file in the same folder, renamed over the target
// once written and flushed; on failure the old file stays and Error names the path.
void replaceFile(const std::string& path, const std::string& bytes);

// Windows-1252 bytes to UTF-8 and back (a character the code page lacks becomes '?').
std::string cp1252ToUtf8(const std::string& bytes);
std::string utf8ToCp1252(const std::string& text);

}  // namespace xls
