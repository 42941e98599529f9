// Workbook tables (.xls) through the workbook library: a table is a worksheet, its header row of
// field names in the first row and its rows below (each a row that holds a cell under the header);
// a number column's values are number cells (shown with the column's decimals), every other value a
// text cell, and a column whose cells are all numbers reads back as a number column. "Excel 3.0" and "Excel 4.0" read and write the single-stream
// worksheet (BIFF4; they read the single streams of every older version too), which holds one
// table and no sheet names: its table is named after the file (as the export names its base
// table). "Excel 5.0" and "Excel 8.0" read and write workbooks in a compound file, one sheet per
// table under the table's name: BIFF5 and BIFF8 records respectively, each driver reading the
// version it writes, so a table window that edits a workbook writes it back in its own version.
#include <algorithm>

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
      Grid cells;
      std::vector<int> texts(xls::kMaxCols), numbers(xls::kMaxCols), decimals(xls::kMaxCols);  // below the header
      for (const xls::Cell& c : sheet.cells) {
        cells[{c.row, c.col}] = c.isText ? c.text : numberText(c.number);
        if (c.row == 0 || c.col >= xls::kMaxCols) continue;
        if (c.isText && !c.text.empty()) ++texts[c.col];
        if (!c.isText) {
          ++numbers[c.col];
          if (c.style < sheet.styles.size())
            decimals[c.col] = std::max(decimals[c.col], formatDecimals(sheet.styles[c.style].format));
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
      }
      if (t.columns.empty()) continue;  // a sheet that is no table
      t.rows = gridRows(cells, 1, xls::maxRowsOfBiff(book.biff) - 1, 0, static_cast<uint32_t>(t.columns.size() - 1), work, budget);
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
      // One style per number of decimals that a number column shows.
      std::vector<uint32_t> styles(t.columns.size(), 0);
      for (size_t c = 0; c < t.columns.size(); ++c) {
        if (t.columns[c].type != 'N' || t.columns[c].decimals <= 0) continue;
        xls::Style style;
        style.format = decimalsFormat(std::min(t.columns[c].decimals, 15));
        auto at = std::find(sheet.styles.begin(), sheet.styles.end(), style);
        styles[c] = static_cast<uint32_t>(at - sheet.styles.begin());
        if (at == sheet.styles.end()) sheet.styles.push_back(style);
      }
      auto put = [&](size_t r, size_t c, const std::string& v, bool numeric) {
        xls::Cell cell;
        cell.row = static_cast<uint16_t>(r);
        cell.col = static_cast<uint16_t>(c);
        double number;
        if (numeric && parseNumber(trimmed(v), number)) {
          cell.number = number;
          cell.style = styles[c];
        } else if (numeric && trimmed(v).empty()) {
          return;  // no value: no cell
        } else {
          if (v.size() > longest)
            fail(kErrFieldTooSmall, "A worksheet cell holds at most " + std::to_string(longest) + " characters: '" +
                                        v.substr(0, 40) + "...'.");
          cell.isText = true;
          cell.text = v;
        }
        sheet.cells.push_back(std::move(cell));
      };
      for (size_t c = 0; c < t.columns.size(); ++c) put(0, c, t.columns[c].name, false);
      for (size_t r = 0; r < t.rows.size(); ++r)
        for (size_t c = 0; c < t.columns.size() && c < t.rows[r].size(); ++c)
          put(r + 1, c, t.rows[r][c], t.columns[c].type == 'N');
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
