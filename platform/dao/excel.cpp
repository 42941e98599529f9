// Workbook tables (.xls) through the workbook library: a table is a worksheet, its header row of
// field names in the first row and its rows below (each a row that holds a cell under the header);
// a number column's values are number cells (shown with the column's decimals), every other value a
// text cell, and a column whose cells are all numbers reads back as a number column. Numbers are read
// as the shortest text that gives back every bit of them. "Excel 3.0" and "Excel 4.0" read and write
// the single-stream worksheet (BIFF4; they read the single streams of every older version too), which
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
    for (const xls::Sheet& sheet : book.sheets) {
      // Each cell's text, and what is kept of it.
      Grid cells, forms;
      std::vector<int> texts(xls::kMaxCols), numbers(xls::kMaxCols), decimals(xls::kMaxCols);  // below the header
      for (const xls::Cell& c : sheet.cells) {
        const std::string& format = c.style < sheet.styles.size() ? sheet.styles[c.style].format : sheet.styles[0].format;
        cells[{c.row, c.col}] = c.isText ? c.text : exactNumberText(c.number);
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
      for (std::vector<std::string>& row : gridRows(forms, 1, bottom, 0, right, keptWork, budget)) {
        KeptRow& kept = t.kept.emplace_back();
        row.resize(t.columns.size());  // no cell after its last one
        for (const std::string& form : row) keepCell(kept.cells, form);
      }
      if (work > budget) refuse("its rows cost far more than the cells it holds");
      tables.push_back(std::move(t));
      if (!compound) break;
    }
    return tables;
  }

  void write(const std::string& path, const std::vector<const Table*>& tables) const override {
    if (biff_ == 4 && tables.size() > 1)
      fail(kErrCannotOpen, "A worksheet file holds one table; '" + tables[1]->name + "' is a second.");
    const xls::Version version = biff_ == 4 ? xls::Version::Biff4 : biff_ == 5 ? xls::Version::Biff5 : xls::Version::Biff8;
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
  std::string versionName() const { return biff_ == 4 ? "Excel 3.0 and 4.0" : biff_ == 5 ? "Excel 5.0" : "Excel 8.0"; }
  int biff_;
};

}  // namespace

std::shared_ptr<Driver> makeExcelDriver(int biff) { return std::make_shared<ExcelDriver>(biff); }

}  // namespace dao
