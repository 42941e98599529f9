// A value nobody edited is written back as it was read, byte for byte and kind for kind, by every
// driver: a table as another program wrote it, one cell edited through a recordset, the database
// closed, and the file read again, by the outside readers (dbfread, xlrd, sqlite3) where there is
// one and by its own bytes.
#include <cstring>
#include <filesystem>
#include <map>

#include "fixture.h"
#include "harness.h"
#include "internal.h"
#include "xls.h"

namespace {

using daotest::Rows;

// Opens a database, gives field `field` of row `row` the value `value` and closes it.
void editOne(const std::string& name, const std::string& connect, const std::string& table, int32_t row, int field,
             const std::string& value) {
  auto db = dao::Database::Open(name, false, false, connect);
  auto rs = db->OpenRecordset(table);
  rs->setAbsolutePosition(row);
  rs->Edit();
  rs->SetValue(field, value);
  rs->Update();
  db->Close();
}

std::string python(const char* script, const std::string& file) {
  int status = -1;
  std::string out = harness::runProgram({"/usr/bin/python3", "-c", script, file}, &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// ---------------------------------------------------------------------------------------------
// dBase and FoxPro

// A .dbf file as another program writes it: its fields (name, type, width, decimals), language byte
// and records (each field's bytes as they stand).
struct DbfField {
  const char* name;
  char type;
  uint8_t width, decimals;
};
std::string dbfFile(uint8_t version, uint8_t language, const std::vector<DbfField>& fields,
                    const std::vector<std::vector<std::string>>& records) {
  std::string b;
  size_t length = 1;
  for (const DbfField& f : fields) length += f.width;
  dao::put8(b, version);
  b += std::string("\x7C\x01\x1F", 3);  // last changed 2024-01-31
  dao::put32(b, static_cast<uint32_t>(records.size()));
  dao::put16(b, static_cast<uint32_t>(32 + 32 * fields.size() + 1));
  dao::put16(b, static_cast<uint32_t>(length));
  b.append(17, '\0');
  dao::put8(b, language);
  b.append(2, '\0');
  for (const DbfField& f : fields) {
    std::string d = f.name;
    d.resize(11, '\0');
    d += f.type;
    d.append(4, '\0');
    d += static_cast<char>(f.width);
    d += static_cast<char>(f.decimals);
    d.append(14, '\0');
    b += d;
  }
  dao::put8(b, 0x0D);
  for (const auto& r : records) {
    b += ' ';
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string v = r[i];
      EXPECT_EQ(v.size(), fields[i].width) << fields[i].name;
      b += v;
    }
  }
  dao::put8(b, 0x1A);
  return b;
}

std::string right(const std::string& v, size_t w) { return std::string(w - v.size(), ' ') + v; }
std::string left(const std::string& v, size_t w) { return v + std::string(w - v.size(), ' '); }

// dbfread's view of every record: each field's type and value.
const char* const kDbfValues = R"(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1]):
    print(' '.join('%s=%s:%r' % (k, type(v).__name__, v) for k, v in r.items()))
)";

// Numbers of every form another program writes: leading zeros, an exponent, 18 decimals, trailing
// zeros, a number smaller than a real shows in 15 digits, a number with more decimals than its
// field says. Editing the name of the second record leaves every other byte as it was (the header
// but for the date of the change), and dbfread reads the same values.
TEST(DaoUnedited, DbaseAndFoxProFieldsNobodyEditedKeepTheirBytes) {
  const std::vector<DbfField> fields = {{"NAME", 'C', 8, 0},  {"BIG", 'N', 20, 0},  {"SCI", 'N', 20, 0},
                                        {"FINE", 'N', 20, 18}, {"HALF", 'N', 7, 4},  {"TINY", 'N', 20, 15},
                                        {"WHEN", 'D', 8, 0},   {"OK", 'L', 1, 0},    {"RATE", 'F', 10, 2}};
  auto record = [](const std::string& name, const char* big, const char* sci, const char* fine, const char* half,
                   const char* tiny, const char* rate) {
    return std::vector<std::string>{left(name, 8), right(big, 20), right(sci, 20), right(fine, 20), right(half, 7),
                                    right(tiny, 20),  "20240131",     "T",            right(rate, 10)};
  };
  const std::vector<std::vector<std::string>> records = {
      record("Ann", "07766279631452241920", "1.23456789012345e+16", "0.123456789012345678", "1.50000",
             "0.000000000000001", "-2.5"),
      record("Bob", "00000000000000000042", "-7E3", "1.000000000000000001", "  .5", "2345.678901234500", "1e2"),
  };
  for (auto [connect, version, language] : {std::tuple{"FoxPro 2.6", 0x03, 0x03}, std::tuple{"dBase IV", 0x04, 0x57},
                                            std::tuple{"dBase III", 0x03, 0x00}}) {
    SCOPED_TRACE(connect);
    harness::TempDir dir;
    const std::string path = dir.file("T.dbf");
    const std::string before = dbfFile(static_cast<uint8_t>(version), static_cast<uint8_t>(language), fields, records);
    harness::writeFile(path, before);
    const std::string valuesBefore = python(kDbfValues, path);
    editOne(dir.str(), connect, "T", 1, 0, "Bo");
    const std::string after = harness::readFile(path);
    std::string want = before;
    const size_t second = 32 + 32 * fields.size() + 1 + (before.size() - 32 - 32 * fields.size() - 2) / 2;
    want.replace(second + 1, 8, left("Bo", 8));
    ASSERT_EQ(after.size(), want.size());
    EXPECT_EQ(after.substr(4), want.substr(4));  // all but the date of the change
    std::string values = valuesBefore;
    values.replace(values.find("'Bob'"), 5, "'Bo'");
    EXPECT_EQ(python(kDbfValues, path), values);
    // The values as the table shows them: as the file holds them.
    auto db = dao::Database::Open(dir.str(), false, true, connect);
    auto rs = db->OpenRecordset("T");
    EXPECT_EQ(rs->At(0, 1), "07766279631452241920");
    EXPECT_EQ(rs->At(0, 2), "1.23456789012345e+16");
    EXPECT_EQ(rs->At(0, 4), "1.50000");
    EXPECT_EQ(rs->At(0, 5), "0.000000000000001");
    EXPECT_EQ(rs->At(1, 4), "0.5000");  // with the decimals of its column
  }
}

// A file in code page 852 is written back in it: a text nobody edited keeps its letters, one given a
// value is written in 852, and a letter 852 lacks is refused, naming the field and the row, with
// the file left as it was.
TEST(DaoUnedited, ADbaseFileKeepsItsOwnCodePageAndRefusesALetterItLacks) {
  const std::vector<DbfField> fields = {{"NAME", 'C', 6, 0}, {"CITY", 'C', 10, 0}};
  const std::string lodz = "\x9D\xA2" "d\xAB";  // "Łódź" in code page 852
  harness::TempDir dir;
  const std::string path = dir.file("T.dbf");
  const std::string before = dbfFile(0x04, 0x64, fields, {{left("Ann", 6), left(lodz, 10)}, {left("Bob", 6), left("Praha", 10)}});
  harness::writeFile(path, before);
  editOne(dir.str(), "dBase IV", "T", 0, 0, "Anna");
  EXPECT_EQ(python(R"(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1]): sys.stdout.buffer.write((r['NAME'] + '|' + r['CITY'] + '\n').encode('utf-8'))
)", path),
            "Anna|\xC5\x81\xC3\xB3" "d\xC5\xBA\nBob|Praha\n");
  EXPECT_EQ(static_cast<uint8_t>(harness::readFile(path)[29]), 0x64);
  editOne(dir.str(), "dBase IV", "T", 1, 1, "K\xF6ln");  // "Köln" in Windows-1252
  EXPECT_NE(harness::readFile(path).find(left("K\x94ln", 10)), std::string::npos);
  const std::string kept = harness::readFile(path);
  try {
    editOne(dir.str(), "dBase IV", "T", 1, 1, "\x80 5");
    ADD_FAILURE() << "a letter the code page lacks was written";
  } catch (const dao::Error& e) {
    EXPECT_EQ(e.Number(), dao::kErrFieldTooSmall);
    EXPECT_NE(e.Description().find("field CITY in row 2"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(harness::readFile(path), kept);
}

// Records marked deleted stay where they stood, with whatever followed the records, when another
// record is edited or deleted; dbfread still finds them. A record's flag byte that is neither
// blank nor '*' (as some programs leave it) stays as it was too.
TEST(DaoUnedited, DbaseRecordsMarkedDeletedStayOnAnEdit) {
  const std::vector<DbfField> fields = {{"NAME", 'C', 6, 0}, {"N", 'N', 4, 0}};
  std::string before = dbfFile(0x03, 0x57, fields,
                               {{left("Ann", 6), right("1", 4)}, {left("Old1", 6), right("2", 4)},
                                {left("Bob", 6), right("3", 4)}, {left("Cy", 6), right("4", 4)},
                                {left("Old2", 6), right("5", 4)}});
  const size_t first = 32 + 32 * fields.size() + 1, length = 11;
  before[first + length] = '*';
  before[first + 3 * length] = '\0';  // Cy
  before[first + 4 * length] = '*';
  before += "trailing";
  harness::TempDir dir;
  const std::string path = dir.file("T.dbf");
  harness::writeFile(path, before);
  editOne(dir.str(), "dBase IV", "T", 1, 0, "Bo");
  std::string want = before;
  want.replace(first + 2 * length + 1, 6, left("Bo", 6));
  EXPECT_EQ(harness::readFile(path).substr(4), want.substr(4));
  {
    auto db = dao::Database::Open(dir.str(), false, false, "dBase IV");
    auto rs = db->OpenRecordset("T");
    rs->Delete();  // Ann
    db->Close();
  }
  want.erase(first, length);
  want[4] = 4;
  EXPECT_EQ(harness::readFile(path).substr(4), want.substr(4));
  EXPECT_EQ(python(R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1])
print([r['NAME'] for r in t], [r['NAME'] for r in t.deleted])
)",
                   path),
            "['Bo'] ['Old1', 'Old2']\n");  // Cy's flag byte, kept, is neither kind to dbfread
}

// ---------------------------------------------------------------------------------------------
// Workbooks

// xlrd's view of every cell of the first sheet: place, kind, value and number format.
const char* const kXlrdCells = R"(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = book.sheet_by_index(0)
out = sys.stdout.buffer
for r in range(s.nrows):
    for c in range(s.row_len(r)):
        cell = s.cell(r, c)
        if cell.ctype == xlrd.XL_CELL_EMPTY: continue
        fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
        out.write(('%d %d %d %r %r\n' % (r, c, cell.ctype, cell.value, fmt)).encode('utf-8'))
)";

// A sheet with a number column holding a text and an empty text, a text column holding numbers,
// numbers a real keeps only in 17 digits, cells missing, and number formats of their own.
xls::Sheet mixedSheet(bool wideText) {
  xls::Sheet s;
  s.name = "T";
  s.styles.push_back(xls::Style{"0.00", {}, xls::Align::General});
  s.styles.push_back(xls::Style{"0.000%", {}, xls::Align::General});
  auto text = [](uint16_t r, uint16_t c, const std::string& t) { return xls::Cell{r, c, true, 0, t, 0, {}}; };
  auto number = [](uint16_t r, uint16_t c, double v, uint32_t style = 0) { return xls::Cell{r, c, false, v, {}, style, {}}; };
  s.cells = {text(0, 0, "NAME"), text(0, 1, "X"), text(0, 2, "Y"), text(0, 3, "CODE"), text(0, 4, "W"),
             text(1, 0, "Ann"),  number(1, 1, 3.141592653589793, 1), number(1, 2, 1.5), text(1, 3, "007"),
             number(1, 4, 0.1 + 0.2, 2),
             text(2, 0, "Bob"),  number(2, 1, 1e-300), text(2, 2, "n/a"), number(2, 3, 12345678901234567890.0),
             text(3, 0, "Cy"),   number(3, 2, 2), text(3, 3, ""), number(3, 4, -1.0 / 3)};
  if (wideText) s.cells.push_back(xls::Cell{3, 1, true, 0, "?mega", 0, u"\u03A9mega"});
  return s;
}

// Every workbook version: xlrd reads the same cells (kind, every bit of each number, format) but
// the one edited; nothing where there was no cell, no number turned text or text turned number.
// A BIFF8 book from another program (python3-xlwt) too, with a letter Windows-1252 lacks (and no
// empty text cell, which it cannot write).
TEST(DaoUnedited, WorkbookCellsNobodyEditedKeepTheirKindValueAndFormat) {
  struct Case {
    const char* connect;
    const char* table;
    xls::Version version;
    bool fromXlwt;
  };
  const Case cases[] = {{"Excel 3.0", "T", xls::Version::Biff4, false}, {"Excel 5.0", "T", xls::Version::Biff5, false},
                        {"Excel 8.0", "T", xls::Version::Biff8, false}, {"Excel 8.0", "T", xls::Version::Biff8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.connect) + (c.fromXlwt ? " from xlwt" : ""));
    harness::TempDir dir;
    const std::string path = dir.file("T.xls");
    if (c.fromXlwt) {
      python(R"(
import sys, xlwt
book = xlwt.Workbook()
s = book.add_sheet('T')
pct = xlwt.easyxf(num_format_str='0.000%')
for c, h in enumerate(['NAME', 'X', 'Y', 'CODE', 'W']): s.write(0, c, h)
s.write(1, 0, 'Ann'); s.write(1, 1, 3.141592653589793, xlwt.easyxf(num_format_str='0.00')); s.write(1, 2, 1.5)
s.write(1, 3, '007'); s.write(1, 4, 0.1 + 0.2, pct)
s.write(2, 0, 'Bob'); s.write(2, 1, 1e-300); s.write(2, 2, 'n/a'); s.write(2, 3, 12345678901234567890.0)
s.write(3, 0, 'Cy'); s.write(3, 1, '\u03a9mega'); s.write(3, 2, 2); s.write(3, 4, -1.0 / 3)
book.save(sys.argv[1])
)",
             path);
    } else {
      xls::write(path, mixedSheet(c.version == xls::Version::Biff8), c.version);
    }
    const std::string before = python(kXlrdCells, path);
    ASSERT_NE(before.find("1 1 2 3.141592653589793 '0.00'"), std::string::npos) << before;
    editOne(path, c.connect, c.table, 1, 0, "Rob");
    std::string want = before;
    want.replace(want.find("'Bob'"), 5, "'Rob'");
    EXPECT_EQ(python(kXlrdCells, path), want);
  }
}

// xlrd's view of a whole book: every sheet, its column widths, and every cell with its kind, value,
// font and number format.
const char* const kXlrdBook = R"(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
for sheet in book.sheets():
    print('sheet', sheet.name, sorted((c, i.width) for c, i in sheet.colinfo_map.items()))
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY: continue
            xf = book.xf_list[cell.xf_index]
            font = book.font_list[xf.font_index]
            print(r, c, cell.ctype, repr(cell.value), font.name, font.bold, repr(book.format_map[xf.format_key].format_str))
)";

std::vector<std::string> records(const std::string& b);

// The records of a book's stream, but its sheet list (whose entries say where each sheet begins).
std::vector<std::string> bookRecords(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& r : records(xls::streamOf(harness::readFile(path))))
    if (dao::u16at(r, 0) != 0x0085) out.push_back(r);
  return out;
}

// An Excel 8 book made by xlwt with a formula's last result put in, as a spreadsheet program leaves
// it (and, given a second argument, the formula shared with other cells): a second sheet, a note
// beside the table, an empty row, a truth value, errors (one below the table), a formula, fonts,
// widths and formats, a run of formatted empty cells.
const char* const kXlwtBook = R"(
import sys, struct, xlwt
from xlwt.CompoundDoc import XlsDoc
book = xlwt.Workbook()
s = book.add_sheet('T')
bold = xlwt.easyxf('font: bold on, name Courier New')
two = xlwt.easyxf(num_format_str='0.00')
for c, h in enumerate(['NAME', 'X', 'FLAG', 'CALC']): s.write(0, c, h)
s.write(1, 0, 'Ann'); s.write(1, 1, 1.5, two); s.write(1, 2, True); s.write(1, 3, xlwt.Formula('B2*10'))
s.write(1, 5, 'a note')
s.write(2, 0, 'Bob', bold); s.write(2, 1, 2.25, two); s.write(2, 2, False); s.row(2).set_cell_error(3, '#DIV/0!')
s.write(4, 0, 'Cy'); s.row(4).set_cell_mulblanks(1, 2, two); s.row(4).set_cell_error(3, 0x2A)
s.row(5).set_cell_error(1, '#REF!', two)
s.col(0).width = 6000; s.col(5).width = 9000
o = book.add_sheet('Other')
o.write(0, 0, 'kept'); o.write(3, 2, 42.5)
data = bytearray(book.get_biff_data())
at = 0
while at + 4 <= len(data):
    kind, size = struct.unpack_from('<HH', data, at)
    if kind == 0x0006:
        data[at + 10:at + 18] = struct.pack('<d', 15.0)
        if len(sys.argv) > 2:  # as if other cells shared its formula
            data[at + 4 + size:at + 4 + size] = struct.pack('<HH', 0x04BC, 10) + bytes(10)
    at += 4 + size
XlsDoc().save(sys.argv[1], bytes(data))
)";

// In that book, editing one cell changes that cell's record only: xlrd reads every other cell of
// every sheet as it was, the cell edited keeps its font, and every other record of the stream is
// there as it was; a row added goes below the table (and the error below it) and takes the formats
// above it.
TEST(DaoUnedited, AnExcel8BookFromElsewhereKeepsEverythingButTheCellEdited) {
  harness::TempDir dir;
  const std::string path = dir.file("T.xls");
  python(kXlwtBook, path);
  const std::string before = python(kXlrdBook, path);
  ASSERT_NE(before.find("1 3 2 15.0"), std::string::npos) << before;  // the formula's result
  const std::vector<std::string> recordsBefore = bookRecords(path);
  editOne(path, "Excel 8.0", "T", 1, 0, "Rob");
  std::string want = before;
  want.replace(want.find("'Bob'"), 5, "'Rob'");
  EXPECT_EQ(python(kXlrdBook, path), want);
  const std::vector<std::string> recordsAfter = bookRecords(path);
  ASSERT_EQ(recordsAfter.size(), recordsBefore.size());
  size_t changed = 0;
  for (size_t i = 0; i < recordsBefore.size(); ++i) changed += recordsBefore[i] != recordsAfter[i];
  EXPECT_EQ(changed, 1u);
  {
    auto db = dao::Database::Open(path, false, false, "Excel 8.0");
    EXPECT_EQ(daotest::readAll(*db, "T"),
              (Rows{{"Ann", "1.50", "1", "15"}, {"Rob", "2.25", "0", ""}, {"Cy", "", "", ""}}));
    db->Execute("INSERT INTO T VALUES ('Di', 4.5, NULL, NULL)");
    db->Close();
  }
  const std::string grown = python(kXlrdBook, path);
  EXPECT_NE(grown.find("5 1 5 23 Arial 0 '0.00'\n6 0 1 'Di' Arial 0 'General'\n6 1 2 4.5 Arial 0 '0.00'"),
            std::string::npos)
      << grown;
  EXPECT_EQ(grown.substr(0, grown.find("6 0 1")), want.substr(0, want.find("sheet Other")));
  EXPECT_EQ(grown.substr(grown.find("sheet Other")), want.substr(want.find("sheet Other")));
  // A value given to one of a run of formatted empty cells takes its format; the others stay.
  editOne(path, "Excel 8.0", "T", 2, 1, "3");
  const std::string given = python(kXlrdBook, path);
  EXPECT_NE(given.find("4 1 2 3.0 Arial 0 '0.00'\n4 2 6 '' Arial 0 '0.00'\n4 3 5 42"), std::string::npos) << given;
}

// What a book cannot keep is refused before anything is written: a formula other cells share
// given a value, and a table added to a book read.
TEST(DaoUnedited, AnExcel8BookRefusesAnEditThatWouldLoseWhatItHolds) {
  harness::TempDir dir;
  const std::string path = dir.file("T.xls");
  int status = -1;
  harness::runProgram({"/usr/bin/python3", "-c", kXlwtBook, path, "shared"}, &status);
  ASSERT_EQ(status, 0);
  const std::string before = harness::readFile(path);
  try {
    editOne(path, "Excel 8.0", "T", 0, 3, "16");
    ADD_FAILURE() << "a shared formula was replaced";
  } catch (const dao::Error& e) {
    EXPECT_NE(e.Description().find("formula that other cells share (row 2, column 4)"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(harness::readFile(path), before);
  try {
    auto db = dao::Database::Open(path, false, false, "Excel 8.0");
    db->Execute("CREATE TABLE U (A TEXT(5))");
    db->Close();
    ADD_FAILURE() << "a table was added to a book read";
  } catch (const dao::Error& e) {
    EXPECT_NE(e.Description().find("Table U cannot be added"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(harness::readFile(path), before);
}

// A worksheet of the oldest single-stream versions (BIFF2, argument "2", or BIFF3, "3"), as an old
// spreadsheet program leaves it: a font, a number format and column widths, a note beside the
// table, an empty row, truth values, an error, a formula with its last result, and each cell's
// own format (BIFF2's three attribute bytes, one of them naming its format in the IXFE record
// before it; BIFF3's format record).
const char* const kOldSheet = R"(
import sys, struct
v = int(sys.argv[2])
def rec(t, b): return struct.pack('<HH', t, len(b)) + b
def at(r, c, xf): return struct.pack('<HH', r, c) + (bytes([63 if xf == 63 else 0, xf & 0x3F, 0]) if v == 2 else struct.pack('<H', xf & 1))
def label(r, c, s, xf=0):
    return rec(0x0004, at(r, c, xf) + bytes([len(s)]) + s) if v == 2 else rec(0x0204, at(r, c, xf) + struct.pack('<H', len(s)) + s)
def number(r, c, x, xf=0): return rec(0x0003 if v == 2 else 0x0203, at(r, c, xf) + struct.pack('<d', x))
def boolerr(r, c, value, error): return rec(0x0005 if v == 2 else 0x0205, at(r, c, 0) + bytes([value, error]))
def formula(r, c, result, tokens):
    if v == 2: return rec(0x0006, at(r, c, 0) + struct.pack('<dBB', result, 0, len(tokens)) + tokens)
    return rec(0x0206, at(r, c, 0) + struct.pack('<dHH', result, 0, len(tokens)) + tokens)
out = rec(0x0009, struct.pack('<HH', 2, 0x10)) if v == 2 else rec(0x0209, struct.pack('<HHH', 0, 0x10, 0))
out += rec(0x0031, struct.pack('<HH', 200, 0) + bytes([11]) + b'Courier New') if v == 2 else \
       rec(0x0231, struct.pack('<HHH', 200, 0, 0x7FFF) + bytes([11]) + b'Courier New')
out += rec(0x001E, bytes([7]) + b'General') + rec(0x001E, bytes([4]) + b'0.00')
if v == 3:
    out += rec(0x0243, bytes([0, 0, 0, 0]) + bytes(8)) + rec(0x0243, bytes([0, 1, 0, 0]) + bytes(8))
    out += rec(0x007D, struct.pack('<HHHHBB', 0, 0, 6000, 0, 0, 0))
else:
    out += rec(0x0043, bytes([0, 0, 0, 0])) + rec(0x0043, bytes([0, 0, 1, 0]))
    out += rec(0x0024, bytes([0, 0]) + struct.pack('<H', 6000))
out += rec(0x0000 if v == 2 else 0x0200, struct.pack('<HHHHH' if v == 3 else '<HHHH', 0, 5, 0, 6, *([0] if v == 3 else [])))
for c, h in enumerate([b'NAME', b'X', b'FLAG', b'CALC']): out += label(0, c, h)
out += label(1, 0, b'Ann') + number(1, 1, 1.5, 1) + boolerr(1, 2, 1, 0) + formula(1, 3, 15.0, bytes([0x1E, 15, 0]))
out += label(1, 5, b'a note')
out += label(2, 0, b'Bob') + number(2, 1, 2.25, 1) + boolerr(2, 2, 0, 0) + boolerr(2, 3, 0x07, 1)
out += (rec(0x0044, struct.pack('<H', 1)) if v == 2 else b'') + label(4, 0, b'Cy', 63)
out += rec(0x000A, b'')
open(sys.argv[1], 'wb').write(out)
)";

// Every cell of every row as xlrd reads it (kind and value), and the version it finds.
const char* const kXlrdValues = R"(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1], encoding_override='cp1252')
print('biff', book.biff_version)
for sheet in book.sheets():
    for r in range(sheet.nrows):
        print(r, [(c.ctype, c.value) for c in sheet.row(r)])
)";

// Files of Excel 2.1 and 3.0 edited through the "Excel 3.0" driver are changed in place, in their
// own version: the cells edited change and every other record (the font, formats, widths, the
// note, the empty row, truth values, the error, the formula) stays as it was, as xlrd reads it.
TEST(DaoUnedited, AnExcel2Or3WorksheetKeepsEverythingButTheCellsEdited) {
  for (const char* version : {"2", "3"}) {
    SCOPED_TRACE(std::string("BIFF") + version);
    harness::TempDir dir;
    const std::string path = dir.file("T.xls");
    int status = -1;
    const std::string made = harness::runProgram({"/usr/bin/python3", "-c", kOldSheet, path, version}, &status);
    ASSERT_EQ(status, 0) << made;
    const std::string before = python(kXlrdValues, path);
    ASSERT_EQ(before.rfind(std::string("biff ") + version, 0), 0u) << before;
    ASSERT_NE(before.find("(2, 15.0)"), std::string::npos) << before;  // the formula's result
    const std::vector<std::string> recordsBefore = records(harness::readFile(path));
    editOne(path, "Excel 3.0", "T", 1, 0, "Rob");
    editOne(path, "Excel 3.0", "T", 0, 1, "7.25");
    std::string want = before;
    want.replace(want.find("'Bob'"), 5, "'Rob'");
    want.replace(want.find("(2, 1.5)"), 8, "(2, 7.25)");
    EXPECT_EQ(python(kXlrdValues, path), want);
    const std::vector<std::string> recordsAfter = records(harness::readFile(path));
    ASSERT_EQ(recordsAfter.size(), recordsBefore.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < recordsBefore.size(); ++i)
      if (recordsBefore[i] != recordsAfter[i]) changed.push_back(i);
    ASSERT_EQ(changed.size(), 2u);
    for (size_t i : changed) {
      // Each cell edited keeps its kind of record, its place and its own format.
      EXPECT_EQ(recordsAfter[i].substr(0, 2), recordsBefore[i].substr(0, 2));
      EXPECT_EQ(recordsAfter[i].substr(4, version[0] == '2' ? 7 : 6), recordsBefore[i].substr(4, version[0] == '2' ? 7 : 6));
    }
    // A row added goes below the table in the file's own records, and reads back.
    {
      auto db = dao::Database::Open(path, false, false, "Excel 3.0");
      db->Execute("INSERT INTO T VALUES ('Di', 4.5, NULL, NULL)");
      db->Close();
    }
    const std::string grown = python(kXlrdValues, path);
    EXPECT_EQ(grown.substr(0, want.size()), want);
    EXPECT_NE(grown.find("5 [(1, 'Di'), (2, 4.5)"), std::string::npos) << grown;
    EXPECT_EQ(records(harness::readFile(path)).front(), recordsBefore.front());  // its version stays
    // A row deleted takes its cells with it, and a cell's IXFE record goes with the cell.
    {
      auto db = dao::Database::Open(path, false, false, "Excel 3.0");
      auto rs = db->OpenRecordset("T");
      while (!rs->IsEOF() && rs->Value(0) != "Cy") rs->MoveNext();
      ASSERT_FALSE(rs->IsEOF());
      rs->Delete();
      db->Close();
    }
    const std::string less = python(kXlrdValues, path);
    EXPECT_EQ(less.find("'Cy'"), std::string::npos) << less;
    EXPECT_NE(less.find("'Di'"), std::string::npos) << less;
    for (const std::string& r : records(harness::readFile(path))) EXPECT_NE(dao::u16at(r, 0), 0x0044u);
  }
}

// A text read in full from a BIFF8 book cannot be written to a BIFF5 one: the table is refused,
// naming the field and the row, never written with "?".
TEST(DaoUnedited, ATextAWorkbookVersionCannotHoldIsRefusedNamingItsField) {
  harness::TempDir dir;
  const std::string path = dir.file("T.xls");
  xls::write(path, mixedSheet(true), xls::Version::Biff8);
  auto db = dao::Database::Open(path, false, false, "Excel 8.0");
  EXPECT_EQ(daotest::readAll(*db, "T").at(2).at(1), "?mega");
  std::vector<dao::Table> tables = dao::driverFor("Excel 8.0")->read(path);
  try {
    dao::driverFor("Excel 5.0")->write(dir.file("five.xls"), {&tables.at(0)});
    ADD_FAILURE() << "a text Excel 5.0 cannot hold was written";
  } catch (const dao::Error& e) {
    EXPECT_NE(e.Description().find("field X in row 3"), std::string::npos) << e.Description();
  }
}

// ---------------------------------------------------------------------------------------------
// Lotus worksheets

// A record of a worksheet file.
std::string record(uint32_t type, const std::string& body) {
  std::string r;
  dao::put16(r, type);
  dao::put16(r, static_cast<uint32_t>(body.size()));
  return r + body;
}
// The records of a file, each with its type and body.
std::vector<std::string> records(const std::string& b) {
  std::vector<std::string> out;
  for (size_t at = 0; at + 4 <= b.size();) {
    const size_t n = 4 + dao::u16at(b, at + 2);
    out.push_back(b.substr(at, n));
    at += n;
  }
  return out;
}

// A .wk3 sheet "T" and a .wk1 range "T" as another program writes them: numbers in their several
// encodings (and with their own cell format), a label in a number column, a label of digits with
// its own alignment, cells missing. Editing one label leaves every other cell's record as it was.
TEST(DaoUnedited, LotusCellsNobodyEditedKeepTheirRecords) {
  auto wk3Cell = [](uint32_t type, uint32_t row, uint32_t col, const std::string& value) {
    std::string body;
    dao::put16(body, row);
    dao::put8(body, 0);
    dao::put8(body, col);
    return record(type, body + value);
  };
  auto wk1Cell = [](uint32_t type, uint32_t row, uint32_t col, const std::string& value, uint8_t format = 0xFF) {
    std::string body;
    dao::put8(body, format);
    dao::put16(body, col);
    dao::put16(body, row);
    return record(type, body + value);
  };
  auto label = [](const std::string& t, char prefix = '\'') { return prefix + t + std::string(1, '\0'); };
  auto f64 = [](double v) {
    std::string b(8, '\0');
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  // 3.141592653589793 as a 10-byte extended real, as 80-bit readers write it.
  std::string pi = std::string("\x00\xC0\x68\x21\xA2\xDA\x0F\xC9\x00\x40", 10);
  std::string bof3;
  dao::put16(bof3, 0x1000);
  bof3.append(24, '\0');
  std::string name3;
  dao::put16(name3, 0x36B0);
  dao::put16(name3, 0);
  name3 += std::string("T\0", 2);
  std::string int16, int32;
  dao::put16(int16, 7 << 1);  // a packed whole number
  dao::put32(int32, static_cast<uint32_t>(-5) << 6);
  const std::vector<std::string> wk3Cells = {
      wk3Cell(0x16, 0, 0, label("NAME")), wk3Cell(0x16, 0, 1, label("X")), wk3Cell(0x16, 0, 2, label("CODE")),
      wk3Cell(0x16, 1, 0, label("Ann")),  wk3Cell(0x17, 1, 1, pi),         wk3Cell(0x16, 1, 2, label("007", '"')),
      wk3Cell(0x16, 2, 0, label("Bob")),  wk3Cell(0x16, 2, 1, label("n/a")), wk3Cell(0x27, 2, 2, f64(0.1 + 0.2)),
      wk3Cell(0x16, 3, 0, label("Cy")),   wk3Cell(0x18, 3, 1, int16),      wk3Cell(0x25, 4, 1, int32)};
  std::string wk3 = record(0x00, bof3) + record(0x1B, name3);
  for (const std::string& c : wk3Cells) wk3 += c;
  wk3 += record(0x01, {});

  std::string bof1, range;
  dao::put16(bof1, 0x0406);
  std::string nameRange = std::string("T") + std::string(15, '\0');
  for (uint32_t v : {0u, 0u, 2u, 4u}) dao::put16(nameRange, v);
  const std::vector<std::string> wk1Cells = {
      wk1Cell(0x0F, 0, 0, label("NAME")), wk1Cell(0x0F, 0, 1, label("X")), wk1Cell(0x0F, 0, 2, label("CODE")),
      wk1Cell(0x0F, 1, 0, label("Ann")),  wk1Cell(0x0E, 1, 1, f64(3.141592653589793), 0x82),
      wk1Cell(0x0F, 1, 2, label("007", '^')), wk1Cell(0x0F, 2, 0, label("Bob")), wk1Cell(0x0F, 2, 1, label("n/a")),
      wk1Cell(0x0D, 2, 2, std::string("\x2A\x00", 2)), wk1Cell(0x0F, 3, 0, label("Cy")),
      wk1Cell(0x0E, 4, 1, f64(1e-300))};
  std::string wk1 = record(0x00, bof1);
  for (const std::string& c : wk1Cells) wk1 += c;
  wk1 += record(0x0B, nameRange) + record(0x01, {});

  for (auto [connect, file, bytes, cells] : {std::tuple{"Lotus WK3", "t.wk3", wk3, wk3Cells},
                                             std::tuple{"Lotus WK1", "t.wk1", wk1, wk1Cells}}) {
    SCOPED_TRACE(connect);
    harness::TempDir dir;
    const std::string path = dir.file(file);
    harness::writeFile(path, bytes);
    auto db = dao::Database::Open(path, false, true, connect);
    EXPECT_EQ(daotest::readAll(*db, "T"), (Rows{{"Ann", "3.141592653589793", "007"},
                                                 {"Bob", "n/a", std::string(connect) == "Lotus WK3" ? "0.30000000000000004" : "42"},
                                                 {"Cy", std::string(connect) == "Lotus WK3" ? "7" : "", ""},
                                                 {"", std::string(connect) == "Lotus WK3" ? "-5" : "1e-300", ""}}));
    db.reset();
    editOne(path, connect, "T", 1, 0, "Rob");
    const std::vector<std::string> written = records(harness::readFile(path));
    for (const std::string& cell : cells) {
      if (cell.find("Bob") != std::string::npos) continue;
      EXPECT_NE(std::find(written.begin(), written.end(), cell), written.end()) << "a cell record changed";
    }
    db = dao::Database::Open(path, false, true, connect);
    EXPECT_EQ(daotest::readAll(*db, "T").at(1).at(0), "Rob");
  }
}

// A .wk1 file as another program writes it: a column width, a formula in the range, a note beside
// the range and one below it. An edit changes the edited cell's record only; a row added grows the
// range over it and leaves the notes where they were, and rows that would take in the note below are
// refused.
TEST(DaoUnedited, LotusWk1KeepsEverythingBesideTheRangeOnAnEdit) {
  auto cell = [](uint32_t type, uint32_t row, uint32_t col, const std::string& value) {
    std::string body;
    dao::put8(body, 0xFF);
    dao::put16(body, col);
    dao::put16(body, row);
    return record(type, body + value);
  };
  auto label = [](const std::string& t) { return "'" + t + std::string(1, '\0'); };
  std::string bof, extent, width, range, twelve(8, '\0'), formula;
  dao::put16(bof, 0x0406);
  for (uint32_t v : {0u, 0u, 3u, 5u}) dao::put16(extent, v);
  dao::put16(width, 3);
  dao::put8(width, 20);
  range = std::string("T") + std::string(15, '\0');
  for (uint32_t v : {0u, 0u, 1u, 3u}) dao::put16(range, v);
  const double value = 12;
  std::memcpy(twelve.data(), &value, 8);
  formula = twelve + std::string("\x04\x00\x01\x00\x00\x03", 6);  // its result, then its code
  const std::string ann = cell(0x0F, 1, 0, label("Ann"));
  const std::string head = record(0x00, bof) + record(0x06, extent) + record(0x08, width) +
                           cell(0x0F, 0, 0, label("NAME")) + cell(0x0F, 0, 1, label("N"));
  const std::string tail = cell(0x0D, 1, 1, std::string("\x05\x00", 2)) + cell(0x0F, 1, 3, label("a note")) +
                           cell(0x0F, 2, 0, label("Bob")) + cell(0x10, 2, 1, formula) + cell(0x0F, 5, 0, label("below")) +
                           record(0x0B, range) + record(0x01, {});
  harness::TempDir dir;
  const std::string path = dir.file("t.wk1");
  harness::writeFile(path, head + ann + tail);
  editOne(path, "Lotus WK1", "T", 0, 0, "Anna");
  EXPECT_EQ(harness::readFile(path), head + cell(0x0F, 1, 0, label("Anna")) + tail);
  {
    auto db = dao::Database::Open(path, false, false, "Lotus WK1");
    EXPECT_EQ(daotest::readAll(*db, "T"), (Rows{{"Anna", "5"}, {"Bob", "12"}}));
    db->Execute("INSERT INTO T VALUES ('Cy', 7)");
    db->Close();
  }
  const std::string grown = harness::readFile(path);
  for (const std::string& kept : {record(0x08, width), cell(0x0F, 1, 3, label("a note")), cell(0x10, 2, 1, formula),
                                  cell(0x0F, 5, 0, label("below"))})
    EXPECT_NE(grown.find(kept), std::string::npos) << "a record beside the table changed";
  {
    auto db = dao::Database::Open(path, false, true, "Lotus WK1");
    EXPECT_EQ(daotest::readAll(*db, "T"), (Rows{{"Anna", "5"}, {"Bob", "12"}, {"Cy", "7"}}));
  }
  // Rows that would grow the range over the note below it are refused, the file left as it was.
  try {
    auto db = dao::Database::Open(path, false, false, "Lotus WK1");
    db->Execute("INSERT INTO T VALUES ('Di', 8)");
    db->Execute("INSERT INTO T VALUES ('Ed', 9)");
    db->Close();
    ADD_FAILURE() << "the range grew over the note below it";
  } catch (const dao::Error& e) {
    EXPECT_NE(e.Description().find("column 1, row 6"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(harness::readFile(path), grown);
}

// A .wk3 sheet as another program writes it: a number of 17 digits in each of the real encodings, a
// column of labels of digits ("008"), a last row whose only cell is an empty label, and a second
// sheet of notes. An edit changes the edited cell's record only; "008" stays a label when another
// label of its column is edited, and a letter the file's texts cannot hold is refused, the file left
// as it was.
TEST(DaoUnedited, LotusWk3KeepsEveryNumberAndRowOnAnEdit) {
  auto cell = [](uint32_t type, uint32_t row, uint32_t sheet, uint32_t col, const std::string& value) {
    std::string body;
    dao::put16(body, row);
    dao::put8(body, sheet);
    dao::put8(body, col);
    return record(type, body + value);
  };
  auto label = [](const std::string& t) { return "'" + t + std::string(1, '\0'); };
  auto sheetName = [](uint32_t sheet, const std::string& name) {
    std::string body;
    dao::put16(body, 0x36B0);
    dao::put16(body, sheet);
    return record(0x1B, body + name + std::string(1, '\0'));
  };
  const double seven = 7.000000476837158;
  std::string f64(8, '\0'), ext;
  std::memcpy(f64.data(), &seven, 8);
  // The same number as an 80-bit real: its 53 bits at the top of the 64-bit mantissa.
  uint64_t bits;
  std::memcpy(&bits, &seven, 8);
  dao::put32(ext, static_cast<uint32_t>(((bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52)) << 11));
  dao::put32(ext, static_cast<uint32_t>((((bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52)) << 11) >> 32));
  dao::put16(ext, static_cast<uint32_t>(((bits >> 52) & 0x7FF) - 1023 + 16383));
  std::string bof;
  dao::put16(bof, 0x1000);
  dao::put16(bof, 0x0004);
  dao::put32(bof, 0);
  dao::put16(bof, 4);
  dao::put8(bof, 1);
  dao::put8(bof, 2);
  bof.append(14, '\0');
  const std::string head = record(0x00, bof) + sheetName(0, "T") + sheetName(1, "Notes") +
                           cell(0x16, 0, 0, 0, label("NAME")) + cell(0x16, 0, 0, 1, label("X")) +
                           cell(0x16, 0, 0, 2, label("CODE")) + cell(0x16, 1, 0, 0, label("Ann")) +
                           cell(0x27, 1, 0, 1, f64) + cell(0x16, 1, 0, 2, label("008"));
  const std::string bob = cell(0x16, 2, 0, 2, label("12"));
  const std::string tail = cell(0x16, 2, 0, 0, label("Bob")) + cell(0x17, 2, 0, 1, ext) +
                           cell(0x16, 4, 0, 0, label("")) + cell(0x16, 0, 1, 0, label("a note")) + record(0x01, {});
  harness::TempDir dir;
  const std::string path = dir.file("t.wk3");
  harness::writeFile(path, head + bob + tail);
  {
    auto db = dao::Database::Open(path, false, true, "Lotus WK3");
    auto rs = db->OpenRecordset("T");
    EXPECT_FALSE(rs->FieldIsNumber(2));
    EXPECT_EQ(daotest::readAll(*db, "T"),
              (Rows{{"Ann", "7.000000476837158", "008"}, {"Bob", "7.000000476837158", "12"}, {"", "", ""}}));
  }
  editOne(path, "Lotus WK3", "T", 1, 2, "013");
  EXPECT_EQ(harness::readFile(path), head + cell(0x16, 2, 0, 2, label("013")) + tail);
  const std::string before = harness::readFile(path);
  try {
    editOne(path, "Lotus WK3", "T", 0, 0, "A\x81");
    ADD_FAILURE() << "a letter the file cannot hold was written";
  } catch (const dao::Error& e) {
    EXPECT_EQ(e.Number(), dao::kErrFieldTooSmall);
    EXPECT_NE(e.Description().find("field NAME in row 1"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(harness::readFile(path), before);
}

// ---------------------------------------------------------------------------------------------
// Text tables

// Numbers of different decimals in one column, leading zeros, a quoted number, a number column
// holding one quoted text, a short line: editing one field leaves every other byte as it was.
TEST(DaoUnedited, TextTableFieldsNobodyEditedKeepTheirBytes) {
  const std::string before =
      "ID,AMOUNT,CODE,MIXED,\"NOTE\"\r\n"
      "1,3,007,1.5,\"a, b\"\r\n"
      "2,-2.5,0012,\"x\",\"12\"\r\n"
      "3,1.50,1e3,,\r\n"
      "4,7\r\n";
  harness::TempDir dir;
  harness::writeFile(dir.file("T.txt"), before);
  {
    auto db = dao::Database::Open(dir.str(), false, true, "Text");
    // Shown as the file writes them.
    EXPECT_EQ(daotest::readAll(*db, "T.txt"), (Rows{{"1", "3", "007", "1.5", "a, b"},
                                                     {"2", "-2.5", "0012", "x", "12"},
                                                     {"3", "1.50", "1e3", "", ""},
                                                     {"4", "7", "", "", ""}}));
  }
  editOne(dir.str(), "Text", "T.txt", 1, 1, "-2");
  std::string want = before;
  want.replace(want.find("-2.5"), 4, "-2");
  EXPECT_EQ(harness::readFile(dir.file("T.txt")), want);
  // A field that was bare is given a number bare, and a text quoted.
  editOne(dir.str(), "Text", "T.txt", 0, 3, "2.25");
  editOne(dir.str(), "Text", "T.txt", 2, 2, "none");
  const std::string text = harness::readFile(dir.file("T.txt"));
  EXPECT_NE(text.find("1,3,007,2.25,\"a, b\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("3,1.50,\"none\",,\r\n"), std::string::npos) << text;
}

// A table as Python's csv writes it (LF line ends, UTF-8, no end after the last line) with a blank
// line and fields past the header's: edits keep every line nobody edited as it was, each line's
// end and the encoding; one Update giving two fields of a row new values writes both; a value given
// to an empty bare field of a text column is bare where it is a number. Python reads it back.
TEST(DaoUnedited, ATextTableKeepsItsLinesEndsAndEncodingOnAnEdit) {
  const std::string before =
      "ID,NAME,N\n"
      "1,Zo\xC3\xAB,5\n"
      "\n"
      "2,Ann,7,extra,\"more\"\n"
      "3,Cy,\"\"\n"
      "5,Ed,\n"
      "4,Di,9";
  harness::TempDir dir;
  const std::string path = dir.file("T.csv");
  harness::writeFile(path, before);
  {
    auto db = dao::Database::Open(dir.str(), false, false, "Text");
    auto rs = db->OpenRecordset("T.csv");
    EXPECT_EQ(rs->At(0, 1), "Zo\xEB");  // shown in Windows-1252
    EXPECT_EQ(rs->At(1, 0), "");
    rs->setAbsolutePosition(2);
    rs->Edit();
    rs->SetValue(1, "An\xEB");
    rs->Update();
    rs->setAbsolutePosition(4);
    rs->Edit();
    rs->SetValue(2, "12");
    rs->Update();
    rs->setAbsolutePosition(5);
    rs->Edit();
    rs->SetValue(1, "Dee");
    rs->SetValue(2, "10");
    rs->Update();
    db->Close();
  }
  const std::string want =
      "ID,NAME,N\n"
      "1,Zo\xC3\xAB,5\n"
      "\n"
      "2,\"An\xC3\xAB\",7,extra,\"more\"\n"
      "3,Cy,\"\"\n"
      "5,Ed,12\n"
      "4,\"Dee\",10";
  EXPECT_EQ(harness::readFile(path), want);
  EXPECT_EQ(python(R"(
import sys, csv
for r in csv.reader(open(sys.argv[1], encoding='utf-8', newline='')): print('|'.join(r))
)",
                   path),
            "ID|NAME|N\n1|Zo\xC3\xAB|5\n\n2|An\xC3\xAB|7|extra|more\n3|Cy|\n5|Ed|12\n4|Dee|10\n");
}

// ---------------------------------------------------------------------------------------------
// The engine's own databases

// An edit stores only the fields given a new value: a real the table shows in 15 digits keeps all
// of its 17 (sqlite3 finds the row by it), whatever field of its row was edited.
TEST(DaoUnedited, AnEngineDatabaseEditStoresOnlyTheFieldsGivenANewValue) {
  harness::TempDir dir;
  const std::string file = dir.file("t.mdb");
  {
    auto db = dao::Database::Create(file, "");
    db->Execute("CREATE TABLE T (NAME TEXT(10), WT DOUBLE, BIG DOUBLE)");
    db->Execute("INSERT INTO T VALUES (?, ?, ?)", dao::dbFailOnError, {"Ann", "0.30000000000000004", "1234567890.1234567"});
    db->Close();
  }
  auto db = dao::Database::Open(file, false, false, ";DATABASE=" + file);
  auto rs = db->OpenRecordset("T");
  EXPECT_EQ(rs->Value(1), "0.3");  // shown in 15 digits
  rs->Edit();
  rs->SetValue(0, "Anna");
  rs->Update();
  rs->Filter = "[WT] > 0.3";
  EXPECT_EQ(rs->OpenRecordset()->size(), 1);
  db->Close();
  int status = -1;
  const std::string out = harness::runProgram(
      {"sqlite3", "-batch", file, "SELECT NAME, count(*) FROM T WHERE WT > 0.3; SELECT printf('%!.17g', BIG) FROM T;"},
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "Anna|1\n1234567890.1234567\n");
}

// A book LibreOffice saved (the xlwt book above, opened and saved again as Excel 97), where the
// machine has LibreOffice: one edit changes that cell only, as xlrd and LibreOffice read it.
TEST(DaoUnedited, ABookLibreOfficeSavedKeepsEverythingButTheCellEdited) {
  if (!std::filesystem::exists("/usr/bin/soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  harness::TempDir dir;
  python(kXlwtBook, dir.file("made.xls"));
  std::filesystem::create_directories(dir.file("lo"));
  auto soffice = [&](const std::string& to, const std::string& file, const std::string& out) {
    int status = -1;
    const std::string log = harness::runProgram(
        {"/usr/bin/soffice", "-env:UserInstallation=file://" + dir.file("profile"), "--headless", "--convert-to", to,
         "--outdir", out, file},
        &status);
    EXPECT_EQ(status, 0) << log;
  };
  soffice("xls:MS Excel 97", dir.file("made.xls"), dir.file("lo"));
  const std::string path = dir.file("lo/made.xls");
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::string before = python(kXlrdBook, path);
  ASSERT_NE(before.find("'Bob'"), std::string::npos) << before;
  soffice("csv:Text - txt - csv (StarCalc):44,34,76,1", path, dir.file("csv1"));
  const std::string csvBefore = harness::readFile(dir.file("csv1/made.csv"));
  editOne(path, "Excel 8.0", "T", 1, 0, "Rob");
  std::string want = before;
  want.replace(want.find("'Bob'"), 5, "'Rob'");
  EXPECT_EQ(python(kXlrdBook, path), want);
  soffice("csv:Text - txt - csv (StarCalc):44,34,76,1", path, dir.file("csv2"));
  std::string csvWant = csvBefore;
  ASSERT_NE(csvWant.find("Bob"), std::string::npos) << csvWant;
  csvWant.replace(csvWant.find("Bob"), 3, "Rob");
  EXPECT_EQ(harness::readFile(dir.file("csv2/made.csv")), csvWant);
}

}  // namespace
