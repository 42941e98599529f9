// Workbook tables (.xls) through the workbook library: a table is a worksheet, its header row of
// field names in the first row and its rows below (each a row that holds a cell under the header),
// every value written as a text cell. "Excel 3.0" and "Excel 4.0" read and write the single-stream
// worksheet (BIFF4; they read the single streams of every older version too), which holds one
// table and no sheet names: its table is named after the file (as the export names its base
// table). "Excel 5.0" and "Excel 8.0" read and write workbooks in a compound file, one sheet per
// table under the table's name: BIFF5 and BIFF8 records respectively, each driver reading the
// version it writes, so a table window that edits a workbook writes it back in its own version.
#include <charconv>
#include <cmath>

#include "internal.h"
#include "xls.h"

namespace dao {
namespace {

std::string numberText(double v) {
  if (!std::isfinite(v)) return {};
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

class ExcelDriver : public Driver {
 public:
  // BIFF version written: 4, 5 or 8.
  explicit ExcelDriver(int biff) : biff_(biff) {}
  bool folder() const override { return false; }
  std::vector<std::string> extensions() const override { return {"xls"}; }
  size_t maxTables() const override { return biff_ == 4 ? 1 : 0; }

  std::vector<Table> read(const std::string& path) const override {
    const std::string bytes = readWhole(path);
    auto refuse = [&](const std::string& why) {
      fail(kErrUnrecognizedFormat, "'" + path + "' is not a workbook this driver reads: " + why + ".");
    };
    xls::Book book;
    try {
      book = xls::decodeBook(bytes);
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
      for (const xls::Cell& c : sheet.cells) cells[{c.row, c.col}] = c.isText ? c.text : numberText(c.number);
      Table t;
      t.name = sheet.name;
      if (!compound) {
        size_t slash = path.rfind('/');
        std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        t.name = file.substr(0, file.rfind('.'));
      }
      // The table ends at its first empty header cell.
      for (uint32_t c = 0; c < xls::kMaxCols; ++c) {
        auto h = cells.find({0, c});
        if (h == cells.end() || h->second.empty()) break;
        t.columns.push_back(Column{h->second, 'C', 0, 0});
      }
      if (t.columns.empty()) continue;  // a sheet that is no table
      t.rows = gridRows(cells, 1, xls::kMaxRows, 0, static_cast<uint32_t>(t.columns.size() - 1), work, budget);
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
      if (t.rows.size() + 1 > xls::kMaxRows) fail(kErrFieldTooSmall, "A worksheet holds at most 16384 rows.");
      if (t.columns.size() > xls::kMaxCols) fail(kErrFieldTooSmall, "A worksheet holds at most 256 columns.");
      xls::Sheet& sheet = sheets.emplace_back();
      sheet.name = t.name;
      auto put = [&](size_t r, size_t c, const std::string& v) {
        if (v.size() > longest)
          fail(kErrFieldTooSmall, "A worksheet cell holds at most " + std::to_string(longest) + " characters: '" +
                                      v.substr(0, 40) + "...'.");
        xls::Cell cell;
        cell.row = static_cast<uint16_t>(r);
        cell.col = static_cast<uint16_t>(c);
        cell.isText = true;
        cell.text = v;
        sheet.cells.push_back(std::move(cell));
      };
      for (size_t c = 0; c < t.columns.size(); ++c) put(0, c, t.columns[c].name);
      for (size_t r = 0; r < t.rows.size(); ++r)
        for (size_t c = 0; c < t.columns.size() && c < t.rows[r].size(); ++c) put(r + 1, c, t.rows[r][c]);
    }
    if (sheets.empty()) sheets.emplace_back();  // a workbook has a sheet
    try {
      writeWhole(path, xls::encode(sheets, version));
    } catch (const xls::Error& e) {
      fail(kErrCannotOpen, std::string("The workbook could not be written: ") + e.what());
    }
  }

 private:
  int biff_;
};

}  // namespace

std::shared_ptr<Driver> makeExcelDriver(int biff) { return std::make_shared<ExcelDriver>(biff); }

}  // namespace dao
