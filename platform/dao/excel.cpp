// Workbook tables (.xls) through the workbook library: a table is a worksheet, its header row of
// field names in the first row and its rows below (each a row that holds a cell under the header);
// a number column's values are number cells (shown with the column's decimals), every other value a
// text cell, and a column whose cells are all numbers reads back as a number column. Numbers are read
// as the shortest text that gives back every bit of them, with the decimals their own number format
// shows. "Excel 3.0" and "Excel 4.0" read and write
// the single-stream worksheet (BIFF4; they read the single streams of every older version too, and
// change one read in place in its own version, BIFF2 and BIFF3 records included), which
// holds one table and no sheet names: its table is named after the file (as the export names its
// base table). "Excel 5.0" and "Excel 8.0" read and write workbooks in a compound file, one sheet per
// table under the table's name: BIFF5 and BIFF8 records respectively, each driver reading the
// version it writes, so a table window that edits a workbook writes it back in its own version.
//
// A table read is written back cell for cell as it was: every cell nobody edited of the same kind
// (a number as the same number, a text as the same text, in full where Windows-1252 lacks one of
// its letters; no cell where there was none) and number format; a cell given a new value keeps its
// number format, and is a number where it was one (or its column is a number column) and the value
// is one. A text whose letters the workbook's code page lacks (a BIFF8 text read in full, written to
// a BIFF5 book) is refused, naming the field and the row.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "fundo2.h"
#include "fylo2.h"
#include "internal.h"
#include "xls.h"

namespace dao {
namespace {

// The number format that shows `decimals` decimals ("0.00"), and the decimals a format shows
// (-1 for a format that is not of that form).
std::string decimalsFormat(int decimals) {
  return decimals > 0 ? "0." + std::string(static_cast<size_t>(decimals), '0') : "0";
}
int formatDecimals(const std::string& format) {
  if (format == "0") return 0;
  if (format.size() < 3 || format.compare(0, 2, "0.") != 0 || format.find_first_not_of('0', 2) != std::string::npos)
    return -1;
  return static_cast<int>(format.size() - 2);
}

// A number cell's text: every digit of its real, with at least the decimals its number format
// shows ("34.0" in format 0.0; an exponent form as it stands), so that a cell reads as the sheet
// shows it whether or not the other cells of its column are numbers.
std::string numberShown(double number, const std::string& format) {
  const std::string exact = exactNumberText(number);
  const int decimals = formatDecimals(format);
  return decimals > 0 && exact.find_first_of("eE") == std::string::npos ? fixedText(exact, decimals) : exact;
}

// A cell as the driver keeps it: its kind ('n' a number, 't' a text, 'w' a text in full as UTF-16),
// then the kept forms of its number format and of its value (a number's eight bytes, the text); ""
// for no cell.
std::string keptForm(const xls::Cell& c, const std::string& format) {
  std::string value;
  if (!c.isText) {
    uint64_t bits;
    std::memcpy(&bits, &c.number, sizeof bits);
    for (int i = 0; i < 8; ++i) value.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  } else if (c.wide.empty()) {
    value = c.text;
  } else {
    for (char16_t u : c.wide) {
      value.push_back(static_cast<char>(u & 0xFF));
      value.push_back(static_cast<char>(u >> 8));
    }
  }
  std::string out(1, c.isText ? (c.wide.empty() ? 't' : 'w') : 'n');
  keepCell(out, format);
  keepCell(out, value);
  return out;
}

// A kept form read back: its kind (0 for no cell), its number format and the cell (its value; the
// place and style are the writer's).
struct Kept {
  char kind = 0;
  std::string format;
  xls::Cell cell;
};
Kept keptCell(std::string_view form) {
  Kept k;
  const std::vector<std::string_view> parts = form.empty() ? std::vector<std::string_view>() : keptCells(form.substr(1));
  if (parts.size() != 2) return k;
  const std::string_view value = parts[1];
  k.format = std::string(parts[0]);
  if (form[0] == 'n' && value.size() == 8) {
    uint64_t bits = 0;
    for (size_t i = 8; i-- > 0;) bits = bits << 8 | static_cast<unsigned char>(value[i]);
    std::memcpy(&k.cell.number, &bits, sizeof bits);
  } else if (form[0] == 't') {
    k.cell.isText = true;
    k.cell.text = std::string(value);
  } else if (form[0] == 'w') {
    k.cell.isText = true;
    for (size_t i = 0; i + 1 < value.size(); i += 2)
      k.cell.wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(value[i]) | static_cast<unsigned char>(value[i + 1]) << 8));
    k.cell.text = fundo2::utf16ToCp1252(k.cell.wide);
  } else {
    return k;
  }
  k.kind = form[0];
  return k;
}

class ExcelDriver : public Driver {
 public:
  // BIFF version written: 4, 5 or 8.
  explicit ExcelDriver(int biff) : biff_(biff) {}
  bool folder() const override { return false; }
  std::vector<std::string> extensions() const override { return {"xls"}; }
  size_t maxTables() const override { return biff_ == 4 ? 1 : 0; }
  size_t maxRows() const override { return xls::maxRowsOfBiff(biff_); }

  std::vector<Table> read(const std::string& path) const override {
    const std::string bytes = readWhole(path);
    auto refuse = [&](const std::string& why) {
      fail(kErrUnrecognizedFormat, "'" + path + "' is not a workbook this driver reads: " + why + ".");
    };
    xls::Book book;
    try {
      book = xls::decodeBook(bytes);
    } catch (const xls::LimitError& e) {
      // Read in part, a table written back would lose the rest: the file is refused whole.
      fail(kErrFieldTooSmall, "'" + path + "' cannot be read whole: " + e.detail() + ".");
    } catch (const xls::Error& e) {
      refuse(e.what());
    }
    const bool compound = biff_ != 4;
    if (book.compound != compound || (compound && (book.biff == 8) != (biff_ == 8)))
      refuse("its records are of version " + std::to_string(book.biff) + (book.compound ? " in a compound file" : ""));
    size_t work = 0;
    const size_t budget = gridBudget(bytes.size());
    std::vector<Table> tables;
    // A book keeps the whole file with its first table, to be changed in place in its own version.
    const bool inPlace = book.biff >= 2;
    uint32_t ordinal = 0;
    for (const xls::Sheet& sheet : book.sheets) {
      const uint32_t sheetNumber = ordinal++;
      // Each cell's text, and what is kept of it.
      Grid cells, forms;
      std::vector<int> texts(xls::kMaxCols), numbers(xls::kMaxCols), decimals(xls::kMaxCols);  // below the header
      for (const xls::Cell& c : sheet.cells) {
        const std::string& format = c.style < sheet.styles.size() ? sheet.styles[c.style].format : sheet.styles[0].format;
        cells[{c.row, c.col}] = c.isText ? c.text : numberShown(c.number, format);
        forms[{c.row, c.col}] = keptForm(c, format);
        if (c.row == 0 || c.col >= xls::kMaxCols) continue;
        if (c.isText && !c.text.empty()) ++texts[c.col];
        if (!c.isText) {
          ++numbers[c.col];
          decimals[c.col] = std::max(decimals[c.col], formatDecimals(format));
        }
      }
      Table t;
      t.name = sheet.name;
      if (!compound) {
        const std::string file = fylo2::fileName(path);
        t.name = file.substr(0, file.rfind('.'));
      }
      // The table ends at its first empty header cell.
      for (uint32_t c = 0; c < xls::kMaxCols; ++c) {
        auto h = cells.find({0, c});
        if (h == cells.end() || h->second.empty()) break;
        const bool number = numbers[c] > 0 && texts[c] == 0;
        t.columns.push_back(Column{h->second, number ? 'N' : 'C', 0, number ? decimals[c] : 0});
        keepCell(t.head, forms[{0, c}]);
      }
      if (t.columns.empty()) continue;  // a sheet that is no table
      const uint32_t bottom = xls::maxRowsOfBiff(book.biff) - 1, right = static_cast<uint32_t>(t.columns.size() - 1);
      t.rows = gridRows(cells, 1, bottom, 0, right, work, budget);
      size_t keptWork = 0;
      std::vector<uint32_t> places;
      std::string rows;
      for (std::vector<std::string>& row : gridRows(forms, 1, bottom, 0, right, keptWork, budget, &places)) {
        KeptRow& kept = t.kept.emplace_back();
        row.resize(t.columns.size());  // no cell after its last one
        for (const std::string& form : row) keepCell(kept.cells, form);
        put32(kept.extra, places[t.kept.size() - 1]);
        put32(rows, places[t.kept.size() - 1]);
      }
      if (work > budget) refuse("its rows cost far more than the cells it holds");
      if (inPlace) {
        std::string place;
        put32(place, sheetNumber);
        put32(place, static_cast<uint32_t>(biff_));
        put32(place, static_cast<uint32_t>(book.biff));
        keepCell(t.rest, place);
        keepCell(t.rest, rows);
        if (tables.empty()) keepCell(t.rest, bytes);
      }
      tables.push_back(std::move(t));
      if (!compound) break;
    }
    return tables;
  }

  void write(const std::string& path, const std::vector<const Table*>& tables) const override {
    if (biff_ == 4 && tables.size() > 1)
      fail(kErrCannotOpen, "A worksheet file holds one table; '" + tables[1]->name + "' is a second.");
    const xls::Version version = biff_ == 4 ? xls::Version::Biff4 : biff_ == 5 ? xls::Version::Biff5 : xls::Version::Biff8;
    // A book read is changed only where its tables were.
    const std::vector<std::string_view> first = tables.empty() ? std::vector<std::string_view>() : keptCells(tables[0]->rest);
    if (first.size() == 3 && first[0].size() == 12 && u32at(first[0], 4) == static_cast<uint32_t>(biff_)) {
      const std::string file(first[2]);
      try {
        writeWhole(path, xls::replaceStream(file, patched(xls::streamOf(file), tables, u32at(first[0], 8))));
      } catch (const xls::Error& e) {
        fail(kErrCannotOpen, std::string("The workbook could not be written: ") + e.what());
      }
      return;
    }
    const size_t longest = xls::kMaxText(version);
    std::vector<xls::Sheet> sheets;
    for (const Table* table : tables) {
      const Table& t = *table;
      if (t.rows.size() + 1 > maxRows())
        fail(kErrFieldTooSmall, "A worksheet of " + versionName() + " holds at most " + std::to_string(maxRows()) +
                                    " rows; table " + t.name + " has " + std::to_string(t.rows.size()) +
                                    " and its header row.");
      if (t.columns.size() > xls::kMaxCols)
        fail(kErrFieldTooSmall, "A worksheet holds at most " + std::to_string(xls::kMaxCols) + " columns; table " +
                                    t.name + " has " + std::to_string(t.columns.size()) + ".");
      xls::Sheet& sheet = sheets.emplace_back();
      sheet.name = t.name;
      // One style per number format.
      auto styleOf = [&](const std::string& format) {
        xls::Style style;
        style.format = format;
        auto at = std::find(sheet.styles.begin(), sheet.styles.end(), style);
        if (at == sheet.styles.end()) at = sheet.styles.insert(at, style);
        return static_cast<uint32_t>(at - sheet.styles.begin());
      };
      // A number column's new numbers show its decimals.
      std::vector<uint32_t> styles(t.columns.size(), 0);
      for (size_t c = 0; c < t.columns.size(); ++c)
        if (t.columns[c].type == 'N' && t.columns[c].decimals > 0) styles[c] = styleOf(decimalsFormat(std::min(t.columns[c].decimals, 15)));
      auto place = [&](xls::Cell cell, size_t r, size_t c, uint32_t style) {
        const std::string where = r == 0 ? "the header of field " + t.columns[c].name
                                         : "field " + t.columns[c].name + " in row " + std::to_string(r);
        if (!cell.wide.empty() && version != xls::Version::Biff8)
          fail(kErrFieldTooSmall, "The text of " + where + " holds letters that a workbook of " + versionName() +
                                      " (code page 1252) lacks: '" + cell.text.substr(0, 40) + "'.");
        if (cell.isText && cell.text.size() > longest)
          fail(kErrFieldTooSmall, "A worksheet cell holds at most " + std::to_string(longest) + " characters: '" +
                                      cell.text.substr(0, 40) + "...' (" + where + ").");
        cell.row = static_cast<uint16_t>(r);
        cell.col = static_cast<uint16_t>(c);
        cell.style = style;
        sheet.cells.push_back(std::move(cell));
      };
      const std::vector<std::string_view> head = keptCells(t.head);
      for (size_t c = 0; c < t.columns.size(); ++c) {
        Kept k = head.size() == t.columns.size() ? keptCell(head[c]) : Kept{};
        if (!k.kind) {
          k.cell.isText = true;
          k.cell.text = t.columns[c].name;
        }
        const uint32_t style = k.kind ? styleOf(k.format) : 0;
        place(std::move(k.cell), 0, c, style);
      }
      for (size_t r = 0; r < t.rows.size(); ++r) {
        const std::vector<KeptCell> kept = keptRow(t, r);
        for (size_t c = 0; c < t.columns.size(); ++c) {
          Kept k = kept[c].kept ? keptCell(kept[c].bytes) : Kept{};
          if (kept[c].asRead()) {
            if (k.kind) {
              const uint32_t style = styleOf(k.format);
              place(std::move(k.cell), r + 1, c, style);
            }
            continue;
          }
          const std::string& v = c < t.rows[r].size() ? t.rows[r][c] : std::string();
          const bool numeric = t.columns[c].type == 'N' || k.kind == 'n';
          double number;
          xls::Cell cell;
          if (numeric && parseNumber(trimmed(v), number)) {
            cell.number = number;
          } else if (trimmed(v).empty() && (numeric || kept[c].kept)) {
            continue;  // no value: no cell (a new row's empty text keeps its row)
          } else {
            cell.isText = true;
            cell.text = v;
          }
          const uint32_t style = k.kind ? styleOf(k.format) : cell.isText ? 0 : styles[c];
          place(std::move(cell), r + 1, c, style);
        }
      }
    }
    if (sheets.empty()) sheets.emplace_back();  // a workbook has a sheet
    try {
      writeWhole(path, xls::encode(sheets, version));
    } catch (const xls::Error& e) {
      fail(kErrCannotOpen, std::string("The workbook could not be written: ") + e.what());
    }
  }

 private:
  using Place = std::tuple<uint32_t, uint32_t, uint32_t>;  // worksheet, row, column

  static bool isCell(uint32_t type) {
    switch (type) {
      case 0x0201: case 0x0203: case 0x0204: case 0x0205: case 0x027E: case 0x00D6: case 0x00FD:
      case 0x0006: case 0x0206: case 0x0406:
        return true;
      default:
        return false;
    }
  }
  static bool isFormula(uint32_t type) { return type == 0x0006 || type == 0x0206 || type == 0x0406; }
  static bool isRun(uint32_t type) { return type == 0x00BD || type == 0x00BE; }  // MULRK, MULBLANK

  // A record: its type and body.
  static std::string recordOf(uint32_t type, const std::string& body) {
    std::string out;
    put16(out, type);
    put16(out, static_cast<uint32_t>(body.size()));
    return out + body;
  }
  static std::string cellBody(uint32_t row, uint32_t col, uint32_t xf) {
    std::string b;
    put16(b, row);
    put16(b, col);
    put16(b, xf);
    return b;
  }

  // The record of a cell given value `v` with format `xf`: a number where `numeric` and the value
  // is one; none for an empty value (but an empty text of a row added, which keeps its row); else
  // a text. "" for no cell.
  // In a BIFF2 file (`biff` 2) a cell's format is its three attribute bytes, `xf` their value.
  std::string valueRecord(uint32_t row, uint32_t col, uint32_t xf, const std::string& v, bool numeric, bool added,
                          const std::string& where, uint32_t biff) const {
    auto body = [&] {
      if (biff != 2) return cellBody(row, col, xf);
      std::string b;
      put16(b, row);
      put16(b, col);
      for (int i = 0; i < 3; ++i) put8(b, (xf >> (8 * i)) & 0xFF);
      return b;
    };
    double number;
    if (numeric && parseNumber(trimmed(v), number)) {
      std::string b = body();
      uint64_t bits;
      std::memcpy(&bits, &number, sizeof bits);
      for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
      return recordOf(biff == 2 ? 0x0003 : 0x0203, b);
    }
    if (trimmed(v).empty() && (numeric || !added)) return {};
    std::string b = body();
    if (biff_ != 8) {
      if (v.size() > 255)
        fail(kErrFieldTooSmall, "A worksheet cell holds at most 255 characters: '" + v.substr(0, 40) + "...' (" + where + ").");
      if (biff == 2) {
        put8(b, static_cast<uint32_t>(v.size()));
        return recordOf(0x0004, b + v);
      }
      put16(b, static_cast<uint32_t>(v.size()));
      return recordOf(0x0204, b + v);
    }
    // A text of Windows-1252 as its UTF-16 characters, one byte each where each fits in one.
    const std::u16string wide = fundo2::cp1252ToUtf16(v);
    const bool narrow = std::all_of(wide.begin(), wide.end(), [](char16_t c) { return c < 0x100; });
    if (9 + wide.size() * (narrow ? 1 : 2) > 8224)
      fail(kErrFieldTooSmall, "A worksheet cell given a new value holds at most " + std::to_string(narrow ? 8215 : 4107) +
                                  " characters: '" + v.substr(0, 40) + "...' (" + where + ").");
    put16(b, static_cast<uint32_t>(wide.size()));
    put8(b, narrow ? 0 : 1);
    for (char16_t c : wide) {
      put8(b, c & 0xFF);
      if (!narrow) put8(b, c >> 8);
    }
    return recordOf(0x0204, b);
  }

  // The record stream of a book read, changed only where its tables were: cells edited, rows
  // deleted (their cells in the table's columns) and added (below the table's last row). Every
  // other record stays as it was: other sheets, cells beside the table, formulas (a formula cell
  // edited becomes its value; one whose formula other cells share is refused), booleans, errors,
  // fonts, formats and widths; a cell edited keeps its format. The sheet's extent grows to hold
  // the rows added, and the sheet list follows the sheets as they move. A worksheet of BIFF2 (`biff`)
  // keeps its own records: its cells' formats are three attribute bytes, and a cell whose format
  // stands in the record before it (IXFE) keeps that record while the cell stays.
  std::string patched(const std::string& s, const std::vector<const Table*>& tables, uint32_t biff) const {
    const bool two = biff == 2;
    auto cellType = [&](uint32_t type) { return two ? type >= 0x0001 && type <= 0x0006 : isCell(type); };
    auto formulaType = [&](uint32_t type) { return two ? type == 0x0006 : isFormula(type); };
    auto formatOf = [&](size_t body) {
      return two ? static_cast<uint32_t>(u16at(s, body + 4) | (static_cast<uint32_t>(static_cast<uint8_t>(s[body + 6])) << 16))
                 : u16at(s, body + 4);
    };
    const size_t cellHead = two ? 7 : 6;
    struct Rec {
      size_t at;
      uint32_t type, len;
      int sheet;  // the worksheet a record of a sheet's own level belongs to; -1 otherwise
    };
    std::vector<Rec> recs;
    int depth = 0, part = -1;
    uint32_t worksheets = 0, xfCount = 0;
    for (size_t pos = 0; pos + 4 <= s.size();) {
      const uint32_t type = u16at(s, pos), len = u16at(s, pos + 2);
      if (pos + 4 + len > s.size()) break;
      recs.push_back({pos, type, len, depth == 1 ? part : -1});
      const uint32_t high = type >> 8;
      if ((type & 0xFF) == 0x09 && (high == 0 || high == 2 || high == 4 || high == 8)) {
        if (depth++ == 0) {
          const uint32_t kind = len >= 4 ? u16at(s, pos + 6) : 0;
          part = kind == 0x0010 ? static_cast<int>(worksheets++) : -1;
        }
      } else if (type == 0x000A && depth > 0 && --depth == 0) {
        part = -1;
      } else if (type == 0x00E0 || type == 0x0443 || type == 0x0243) {
        ++xfCount;
      }
      pos += 4 + len;
    }
    const uint32_t plainXf = !two && xfCount > 15 ? 15 : 0;
    // The cells there are (each with its format), and where each sheet's cells end.
    std::map<Place, uint32_t> xfs;
    std::map<uint32_t, size_t> insertAt;
    for (size_t i = 0; i < recs.size(); ++i) {
      const Rec& r = recs[i];
      if (r.sheet < 0) continue;
      const uint32_t sheet = static_cast<uint32_t>(r.sheet), body = static_cast<uint32_t>(r.at + 4);
      if (cellType(r.type) && r.len >= cellHead) {
        xfs[{sheet, u16at(s, body), u16at(s, body + 2)}] = formatOf(body);
        insertAt[sheet] = i + 1;
      } else if (!two && isRun(r.type) && r.len >= 6) {
        const size_t step = r.type == 0x00BD ? 6 : 2, n = (r.len - 6) / step;
        for (size_t k = 0; k < n; ++k)
          xfs[{sheet, u16at(s, body), u16at(s, body + 2) + static_cast<uint32_t>(k)}] = u16at(s, body + 4 + k * step);
        insertAt[sheet] = i + 1;
      } else if ((r.type == 0x023E || r.type == 0x003E || r.type == 0x000A) && !insertAt.count(sheet)) {
        insertAt[sheet] = i;
      }
    }
    // The format of a cell given a value where there was none: that of the nearest cell above it,
    // below the header.
    std::map<std::pair<uint32_t, uint32_t>, std::map<uint32_t, uint32_t>> columns;  // by sheet and column
    for (const auto& [place, xf] : xfs)
      if (std::get<1>(place) > 0) columns[{std::get<0>(place), std::get<2>(place)}][std::get<1>(place)] = xf;
    auto xfFor = [&](uint32_t sheet, uint32_t row, uint32_t col) {
      auto column = columns.find({sheet, col});
      if (column == columns.end()) return plainXf;
      auto above = column->second.lower_bound(row);
      const uint32_t xf = above == column->second.begin() ? plainXf : std::prev(above)->second;
      return two && (xf & 0x3F) == 0x3F ? plainXf : xf;  // (a format in an IXFE record stays with its cell)
    };
    std::map<Place, std::string> changes;  // a cell's new record; "" removes it
    std::map<uint32_t, uint32_t> lastRow, lastCol;
    for (const Table* table : tables) {
      const Table& t = *table;
      const std::vector<std::string_view> rest = keptCells(t.rest);
      if (rest.size() < 2 || rest[0].size() < 8)
        fail(kErrCannotOpen, "Table " + t.name + " cannot be added to a workbook read from a file: only the tables it "
                             "holds are written back into it.");
      const uint32_t sheet = u32at(rest[0], 0), cols = static_cast<uint32_t>(t.columns.size());
      // Rows added go below every cell of the table's columns, also those that show no value (an
      // error, a formatted empty cell), so none is written over.
      uint32_t below = 1;
      for (auto it = xfs.lower_bound({sheet, 0, 0}); it != xfs.end() && std::get<0>(it->first) == sheet; ++it)
        if (std::get<2>(it->first) < cols) below = std::max(below, std::get<1>(it->first) + 1);
      const RowPlaces places = rowPlaces(t, rest[1], below);
      for (size_t r = 0; r < t.rows.size(); ++r) {
        const bool wasRead = r < t.kept.size() && t.kept[r].extra.size() == 4;
        const uint32_t row = places.rows[r];
        if (row >= maxRows())
          fail(kErrFieldTooSmall, "A worksheet of " + versionName() + " holds at most " + std::to_string(maxRows()) +
                                      " rows; table " + t.name + " would reach beyond them.");
        const std::vector<KeptCell> k = keptRow(t, r);
        for (uint32_t c = 0; c < cols; ++c) {
          if (wasRead && !k[c].edited) continue;
          const std::string& v = c < t.rows[r].size() ? t.rows[r][c] : std::string();
          const bool numeric = t.columns[c].type == 'N' || (k[c].kept && keptCell(k[c].bytes).kind == 'n');
          auto at = xfs.find({sheet, row, c});
          const uint32_t xf = at != xfs.end() ? at->second : xfFor(sheet, row, c);
          changes[{sheet, row, c}] = valueRecord(row, c, xf, v, numeric, !wasRead,
                                                 "field " + t.columns[c].name + " in row " + std::to_string(r + 1), biff);
          lastRow[sheet] = std::max(lastRow[sheet], row);
          lastCol[sheet] = std::max(lastCol[sheet], c);
        }
      }
      // A row deleted takes its cells in the table's columns with it.
      for (uint32_t row : places.gone)
        for (uint32_t c = 0; c < cols; ++c) changes[{sheet, row, c}];
    }
    // The cells given to places that held none, each sheet's in order.
    std::map<uint32_t, std::vector<std::pair<Place, const std::string*>>> added;
    for (const auto& [place, rec] : changes)
      if (!rec.empty() && !xfs.count(place)) added[std::get<0>(place)].emplace_back(place, &rec);
    std::map<uint32_t, size_t> addedDone;
    std::string out;
    out.reserve(s.size() + 64 * changes.size());
    auto addUpTo = [&](uint32_t sheet, uint32_t row, uint32_t col) {
      auto it = added.find(sheet);
      if (it == added.end()) return;
      size_t& k = addedDone[sheet];
      for (; k < it->second.size(); ++k) {
        const Place& p = it->second[k].first;
        if (std::get<1>(p) > row || (std::get<1>(p) == row && std::get<2>(p) >= col)) break;
        out += *it->second[k].second;
      }
    };
    std::map<size_t, size_t> moved;   // where each part's beginning went
    std::vector<size_t> sheetLists;   // where the sheet list's entries are now
    bool formulaReplaced = false;
    size_t ixfe = std::string::npos;  // where the IXFE record just written begins
    for (size_t i = 0; i < recs.size(); ++i) {
      const Rec& r = recs[i];
      const size_t body = r.at + 4;
      const bool follows = formulaReplaced;
      formulaReplaced = false;
      if (r.sheet >= 0 && insertAt[static_cast<uint32_t>(r.sheet)] == i) addUpTo(static_cast<uint32_t>(r.sheet), UINT32_MAX, 0);
      const size_t ixfeBefore = ixfe;
      ixfe = std::string::npos;
      if (follows && r.type == (two ? 0x0007 : 0x0207)) continue;  // the text result of a formula replaced
      if (follows && (r.type == 0x04BC || r.type == 0x0221 || r.type == 0x0236))
        fail(kErrCannotOpen, "A cell edited holds a formula that other cells share (row " +
                                 std::to_string(u16at(s, recs[i - 1].at + 4) + 1) + ", column " +
                                 std::to_string(u16at(s, recs[i - 1].at + 6) + 1) + "): changing it here would lose theirs.");
      if ((r.type & 0xFF) == 0x09 && r.sheet < 0) moved[r.at] = out.size();
      if (r.type == 0x0085 && r.len >= 4) sheetLists.push_back(out.size());
      if (r.sheet >= 0 && r.len >= cellHead && (cellType(r.type) || (!two && isRun(r.type)))) {
        const uint32_t sheet = static_cast<uint32_t>(r.sheet), row = u16at(s, body), col = u16at(s, body + 2);
        if (cellType(r.type)) {
          auto it = changes.find({sheet, row, col});
          // New cells before this one go before its IXFE record, which stays next to it.
          std::string format;
          if (ixfeBefore != std::string::npos) {
            format = out.substr(ixfeBefore);
            out.resize(ixfeBefore);
          }
          addUpTo(sheet, row, col);
          if (it != changes.end()) {
            if (!it->second.empty()) out += format;  // a cell removed takes its IXFE with it
            out += it->second;
            formulaReplaced = formulaType(r.type);
            continue;
          }
          out += format;
        } else {
          addUpTo(sheet, row, col);
          const size_t step = r.type == 0x00BD ? 6 : 2, n = (r.len - 6) / step;
          bool touched = false;
          for (size_t k = 0; k < n; ++k) touched = touched || changes.count({sheet, row, col + static_cast<uint32_t>(k)});
          if (touched) {
            // The run in single cells, each as it was but those changed.
            for (size_t k = 0; k < n; ++k) {
              const uint32_t c = col + static_cast<uint32_t>(k);
              auto it = changes.find({sheet, row, c});
              const size_t e = body + 4 + k * step;
              if (it != changes.end()) out += it->second;
              else if (r.type == 0x00BD) out += recordOf(0x027E, cellBody(row, c, u16at(s, e)) + s.substr(e + 2, 4));
              else out += recordOf(0x0201, cellBody(row, c, u16at(s, e)));
            }
            continue;
          }
        }
      }
      if (two && r.type == 0x0044) ixfe = out.size();
      std::string rec = s.substr(r.at, 4 + r.len);
      if (r.sheet >= 0 && (r.type == 0x0200 || (two && r.type == 0x0000)) && lastRow.count(static_cast<uint32_t>(r.sheet))) {
        // The sheet's extent (first row, row after the last, first column, column after the last).
        const uint32_t sheet = static_cast<uint32_t>(r.sheet);
        if (r.len >= 14 && biff_ == 8) {
          put32at(rec, 8, std::max(u32at(rec, 8), lastRow[sheet] + 1));
          put16at(rec, 14, std::max(u16at(rec, 14), lastCol[sheet] + 1));
        } else if (r.len >= 8 && biff_ != 8) {
          put16at(rec, 6, std::max(u16at(rec, 6), lastRow[sheet] + 1));
          put16at(rec, 10, std::max(u16at(rec, 10), lastCol[sheet] + 1));
        }
      }
      out += rec;
    }
    for (const auto& [sheet, cells] : added)
      if (addedDone[sheet] < cells.size()) fail(kErrCannotOpen, "The workbook's sheet has no end: its new cells have no place.");
    out.append(s, recs.empty() ? 0 : recs.back().at + 4 + recs.back().len, std::string::npos);
    // Each entry of the sheet list names where its part begins.
    for (size_t at : sheetLists) {
      auto it = moved.find(u32at(out, at + 4));
      if (it != moved.end()) put32at(out, at + 4, static_cast<uint32_t>(it->second));
    }
    return out;
  }

  std::string versionName() const { return biff_ == 4 ? "Excel 3.0 and 4.0" : biff_ == 5 ? "Excel 5.0" : "Excel 8.0"; }
  int biff_;
};

}  // namespace

std::shared_ptr<Driver> makeExcelDriver(int biff) { return std::make_shared<ExcelDriver>(biff); }

}  // namespace dao
