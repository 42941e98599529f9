// Spreadsheet files in the binary format of the spreadsheet programs (.xls): the worksheet, the
// database export and the exported-table window write sheets of cells with it and read them back.
// Callers may rely on this: `write` produces the single-stream BIFF4 worksheet ("Excel 4.0", one
// sheet), BIFF5 records in a compound file ("Excel 5.0") or BIFF8 records in a compound file
// ("Excel 8.0": the Workbook stream, texts as UTF-16 in the shared string table, split over
// CONTINUE records where long), with one sheet or several, holding number and text cells, their
// number formats, fonts and horizontal alignment (one XF record per distinct style), column widths,
// row heights, defined names of cell ranges and the code page; it replaces the target only once
// the new file is complete. `read` gives back everything `write` stores, and reads the files of
// other programs in every record version (BIFF2 to BIFF8, single stream or compound file, the
// stream in the regular or the small sector area): values, texts, formula results, styles, widths,
// heights and names. Texts are Windows-1252 bytes both ways (texts of other code pages and of
// UTF-16 are converted; a character the code page lacks becomes '?'); a cell's text that holds such
// a character is also given in full (Cell::wide), which a BIFF8 file writes as it is and the older
// versions, whose texts are in code page 1252, refuse. An empty number format is a format of its
// own, kept as it is, never taken for "General". A damaged file throws
// `xls::Error` with a message: every field is checked against its record and every sector against
// the file, a looping sector chain is refused, and nothing a header claims (dimensions, counts)
// sizes memory, so memory follows what the file holds. It does not do: formulas (their last
// results are read as values), dates as such (a date cell reads as its number), colours, borders,
// merged cells, password-protected files.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xls {

// The record versions written.
enum class Version { Biff4, Biff5, Biff8 };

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
  uint16_t row = 0;  // 0-based; below maxRows(version)
  uint16_t col = 0;  // 0-based; below kMaxCols
  bool isText = false;
  double number = 0;
  std::string text;  // Windows-1252 bytes; at most kMaxText(version) are stored
  uint32_t style = 0;  // index into Sheet::styles
  // The text in full where Windows-1252 lacks one of its characters (`text` has "?" for each);
  // empty otherwise.
  std::u16string wide{};
};

struct ColumnWidth {
  uint16_t col = 0;
  uint16_t width = 0;  // in 1/256 of the width of the digit zero
  bool operator==(const ColumnWidth&) const = default;
};

struct RowHeight {
  uint16_t row = 0;
  uint16_t twips = 0;  // 1/20 point
  bool operator==(const RowHeight&) const = default;
};

// A defined name of a range of cells of the sheet that holds it (0-based corners).
struct Name {
  std::string name;
  uint16_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
  bool operator==(const Name&) const = default;
};

struct Sheet {
  std::string name = "Sheet1";
  std::vector<Style> styles{Style{}};  // style 0 is the sheet's default
  std::vector<Cell> cells;             // any order; a later cell at the same place wins
  std::vector<ColumnWidth> widths;
  std::vector<RowHeight> heights;
  std::vector<Name> names;
};

// The worksheets of a file, in their order, and the record version they were read in (2, 3, 4, 5
// for BIFF5 and BIFF7, 8); whether the file was a compound file.
struct Book {
  int biff = 0;
  bool compound = false;
  std::vector<Sheet> sheets;
};

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A sheet with cells beyond the rows or columns its version holds; the message names the limit (and,
// from readBook, the file).
class LimitError : public Error {
 public:
  // `detail` says which sheet and which limit ("the sheet 'S' has rows beyond 16384, ...").
  LimitError(const std::string& message, std::string detail) : Error(message), detail_(std::move(detail)) {}
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// A sheet holds 65,536 rows in BIFF8 and 16,384 in the older versions, 256 columns in each. A file
// whose sheet goes beyond is refused whole (LimitError), never cut.
constexpr uint32_t maxRows(Version v) { return v == Version::Biff8 ? 65536 : 16384; }
constexpr uint32_t maxRowsOfBiff(int biff) { return biff >= 8 ? 65536 : 16384; }
constexpr uint16_t kMaxCols = 256;
// The longest text a cell of the version holds (longer ones are cut).
constexpr size_t kMaxText(Version v) { return v == Version::Biff8 ? 32767 : 255; }

// Writes `sheets` to `path` (a temporary file beside it, renamed over it when complete). BIFF4
// holds exactly one sheet; the sheets of a workbook need names that differ ignoring case.
void write(const std::string& path, const std::vector<Sheet>& sheets, Version version);
void write(const std::string& path, const Sheet& sheet, Version version);

// Where the writer takes the cells of a sheet that its owner keeps in a shape of its own, so that a
// large sheet is written without a copy of its cells.
class CellSink {
 public:
  virtual void number(uint16_t row, uint16_t col, uint32_t style, double value) = 0;
  virtual void text(uint16_t row, uint16_t col, uint32_t style, std::string_view text) = 0;
  // A text given in full (see Cell::wide): BIFF8 writes it, the older versions refuse it.
  virtual void wideText(uint16_t row, uint16_t col, uint32_t style, std::u16string_view text) = 0;

 protected:
  ~CellSink() = default;
};

// The cells of one sheet. `cells` gives every cell to the sink in row order and, within a row, in
// column order, each place at most once, and the same cells each time: the writer reads them twice,
// once to lay the file out and once to write it.
class CellSource {
 public:
  virtual ~CellSource() = default;
  virtual void cells(CellSink& sink) const = 0;
};

// Writes `sheet` to `path` as `write` does, its cells taken from `cells` (sheet.cells is not read).
// Cells out of order, or other cells the second time, are an Error and leave the file as it was.
void write(const std::string& path, const Sheet& sheet, const CellSource& cells, Version version);
// The bytes `write` would put into the file.
std::string encode(const std::vector<Sheet>& sheets, Version version);
std::string encode(const Sheet& sheet, Version version);

// Reads every worksheet of an .xls file, or of one held in memory; Error when it holds none,
// LimitError when a sheet has a cell beyond its version's rows or columns.
Book readBook(const std::string& path);
Book decodeBook(const std::string& bytes);
// The first worksheet.
Sheet read(const std::string& path);
Sheet decode(const std::string& bytes);

// The record stream of an .xls file: its workbook stream where it is a compound file, else the file
// itself. Error on a damaged container.
std::string streamOf(const std::string& file);
// The file with its record stream replaced by `stream`: a single-stream file is the stream; in a
// compound file every other stream, storage and sector stays as it was, the stream's sectors are
// reused and more added at the end (a stream below the small-stream size is padded with zeros after
// its records). Error on a damaged container, or one whose table would need more than its header lists.
std::string replaceStream(const std::string& file, std::string stream);

// Replaces `path` with `bytes` safely: a temporary file in the same folder, renamed over the target
// once written and flushed; on failure the old file stays and Error names the path.
void replaceFile(const std::string& path, const std::string& bytes);

// Bytes of another code page (the number of a CODEPAGE record) as Windows-1252, and as UTF-16.
std::string codePageToCp1252(const std::string& bytes, int codePage);
std::u16string codePageToUtf16(const std::string& bytes, int codePage);

}  // namespace xls
