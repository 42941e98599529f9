// What an edit keeps of a workbook from elsewhere: every cell nobody edited of the same kind, value
// and format, read back by xlrd (and LibreOffice where the machine has it), every other record of
// the stream, and what a book cannot keep refused before anything is written.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "fixture.h"
#include "harness.h"
#include "internal.h"
#include "unedited.h"
#include "xls.h"

namespace {

using daotest::editOne;
using daotest::python;
using daotest::records;
using daotest::Rows;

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

// Runs a Python script that makes a book with xlwt (as `book`), changes its records (`data`) and
// saves them as file `path`.
void xlwtBook(const std::string& script, const std::string& path) {
  python(("import sys, struct, xlwt\nfrom xlwt.CompoundDoc import XlsDoc\nbook = xlwt.Workbook()\n" + script).c_str(), path);
}

// A formula whose result is a text (its FORMULA record followed by the STRING record of the text)
// given a plain value: its cell becomes that value and the STRING record goes with the formula, so
// no text result is left after a plain cell; every other record stays as it was.
TEST(DaoUnedited, AFormulaWithATextResultGivenAValueTakesItsTextResultWithIt) {
  harness::TempDir dir;
  const std::string path = dir.file("T.xls");
  xlwtBook(R"(
s = book.add_sheet('T')
s.write(0, 0, 'NAME'); s.write(0, 1, 'CALC')
s.write(1, 0, 'Ann'); s.write(1, 1, xlwt.Formula('"a"&"b"'))
s.write(2, 0, 'Bob'); s.write(2, 1, 'cd')
data = bytearray(book.get_biff_data())
at = 0
while at + 4 <= len(data):
    kind, size = struct.unpack_from('<HH', data, at)
    if kind == 0x0006:  # a text result: its mark in the result, the text in a STRING record after
        data[at + 10:at + 18] = bytes(6) + b'\xff\xff'
        data[at + 4 + size:at + 4 + size] = struct.pack('<HHHB', 0x0207, 5, 2, 0) + b'ab'
    at += 4 + size
XlsDoc().save(sys.argv[1], bytes(data))
)",
         path);
  {
    auto db = dao::Database::Open(path, false, true, "Excel 8.0");
    ASSERT_EQ(daotest::readAll(*db, "T"), (Rows{{"Ann", "ab"}, {"Bob", "cd"}}));
  }
  // The stream's records, without the padding of zeros after its end.
  auto stream = [&] {
    std::vector<std::string> out = records(xls::streamOf(harness::readFile(path)));
    while (!out.empty() && out.back() == std::string(4, '\0')) out.pop_back();
    return out;
  };
  const std::vector<std::string> before = stream();
  editOne(path, "Excel 8.0", "T", 0, 1, "plain");
  const std::vector<std::string> after = stream();
  std::vector<std::string> formulaAndText, replaced;
  for (const std::string& r : before)
    if (dao::u16at(r, 0) == 0x0006 || dao::u16at(r, 0) == 0x0207) formulaAndText.push_back(r);
  ASSERT_EQ(formulaAndText.size(), 2u);
  for (const std::string& r : after) {
    EXPECT_NE(dao::u16at(r, 0), 0x0207u) << "a text result left after the plain cell";
    if (std::find(before.begin(), before.end(), r) == before.end()) replaced.push_back(r);
  }
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(dao::u16at(replaced[0], 0), 0x0204u);  // the text given, as a cell of its own
  EXPECT_EQ(after.size(), before.size() - 1);
  EXPECT_EQ(python(R"(
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print([[(c.ctype, c.value) for c in s.row(r)] for r in range(s.nrows)])
)",
                   path),
            "[[(1, 'NAME'), (1, 'CALC')], [(1, 'Ann'), (1, 'plain')], [(1, 'Bob'), (1, 'cd')]]\n");
}

// A book whose first sheet has a name no table may take ("X/") lists the tables after it, and an
// edit of one of them changes that cell only: the sheet left out, and every font and format, stay.
TEST(DaoUnedited, ABookWhoseFirstSheetIsNoTableKeepsItOnAnEdit) {
  harness::TempDir dir;
  const std::string path = dir.file("T.xls");
  xlwtBook(R"(
o = book.add_sheet('Xa')
o.write(0, 0, 'H'); o.write(1, 0, 1.25)
s = book.add_sheet('T')
s.write(0, 0, 'NAME'); s.write(0, 1, 'X')
s.write(1, 0, 'Ann'); s.write(1, 1, 34, xlwt.easyxf('font: bold on', num_format_str='0.0'))
s.write(2, 0, 'Bob'); s.write(2, 1, 34.000728607177734)
data = bytearray(book.get_biff_data())
at = data.find(b'Xa')
data[at:at + 2] = b'X/'
XlsDoc().save(sys.argv[1], bytes(data))
)",
         path);
  const std::string before = python(kXlrdBook, path);
  ASSERT_NE(before.find("sheet X/"), std::string::npos) << before;
  {
    auto db = dao::Database::Open(path, false, true, "Excel 8.0");
    EXPECT_EQ(db->TableDefs(), std::vector<std::string>{"T"});
  }
  editOne(path, "Excel 8.0", "T", 1, 1, "n/a");
  std::string want = before;
  want.replace(want.find("2 1 2 34.000728607177734"), 24, "2 1 1 'n/a'");
  EXPECT_EQ(python(kXlrdBook, path), want);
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

// A number column whose cells show a decimal ("34.0" in format 0.0) and one that shows every digit
// of a real a program wrote from a four-byte number: another cell of each given a text turns both
// columns to text columns, and every number nobody edited still reads as it did before, and stays
// a number cell of the same value and format in the file.
TEST(DaoUnedited, NumbersNobodyEditedReadTheSameWhenTheirColumnTakesAText) {
  harness::TempDir dir;
  const std::string path = dir.file("T.xls");
  xlwtBook(R"(
s = book.add_sheet('T')
one = xlwt.easyxf(num_format_str='0.0')
s.write(0, 0, 'NAME'); s.write(0, 1, 'X'); s.write(0, 2, 'Y')
s.write(1, 0, 'Ann'); s.write(1, 1, 34, one); s.write(1, 2, 7.000000476837158)
s.write(2, 0, 'Bob'); s.write(2, 1, 2.5, one); s.write(2, 2, 34.000728607177734)
s.write(3, 0, 'Cy'); s.write(3, 1, 12.25, one); s.write(3, 2, 1)
book.save(sys.argv[1])
)",
           path);
  const Rows shown = {{"Ann", "34.0", "7.000000476837158"}, {"Bob", "2.5", "34.000728607177734"}, {"Cy", "12.25", "1"}};
  {
    auto db = dao::Database::Open(path, false, true, "Excel 8.0");
    EXPECT_EQ(daotest::readAll(*db, "T"), shown);
  }
  const std::string before = python(kXlrdCells, path);
  editOne(path, "Excel 8.0", "T", 2, 1, "n/a");
  editOne(path, "Excel 8.0", "T", 2, 2, "none");
  {
    auto db = dao::Database::Open(path, false, true, "Excel 8.0");
    auto rs = db->OpenRecordset("T");
    EXPECT_FALSE(rs->FieldIsNumber(1));
    EXPECT_FALSE(rs->FieldIsNumber(2));
    EXPECT_EQ(daotest::readAll(*db, "T"),
              (Rows{{"Ann", "34.0", "7.000000476837158"}, {"Bob", "2.5", "34.000728607177734"}, {"Cy", "n/a", "none"}}));
  }
  // In the file, only the two cells edited changed.
  const std::string after = python(kXlrdCells, path);
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(at, end - at));
    }
    return out;
  };
  const std::vector<std::string> a = lines(before), b = lines(after);
  ASSERT_EQ(a.size(), b.size()) << after;
  std::vector<std::string> changed;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) changed.push_back(b[i]);
  ASSERT_EQ(changed.size(), 2u) << after;
  EXPECT_EQ(changed[0].rfind("3 1 ", 0), 0u) << changed[0];
  EXPECT_EQ(changed[1].rfind("3 2 ", 0), 0u) << changed[1];
}
