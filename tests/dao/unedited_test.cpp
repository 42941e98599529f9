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
#include "unedited.h"
#include "xls.h"

namespace {

using daotest::editOne;
using daotest::python;
using daotest::record;
using daotest::records;
using daotest::Rows;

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

// A dBase III table with a memo file: its memos read as texts (one spans two blocks, a record has
// none), as dbfread reads them. An edit of another field leaves the memo file and every memo field's
// bytes as they were; an edit of a memo is refused, naming the field, with both files as they were.
TEST(DaoUnedited, ADbaseIIITableReadsItsMemosAndKeepsItsMemoFileOnAnEdit) {
  const std::string longMemo = std::string(600, 'x') + "\r\nend";
  const daotest::MemoTable t = daotest::memoTable({{"Ann", "         1", "1"}, {"Bob", "          ", "2"}, {"Cy", "0000000002", "3"}},
                                                  {"first memo\x1A\x1A", longMemo + "\x1A\x1A"});
  harness::TempDir dir;
  harness::writeFile(dir.file("T.dbf"), t.dbf);
  harness::writeFile(dir.file("T.dbt"), t.dbt);
  for (const char* connect : {"dBase III", "dBase 5.0", "FoxPro 2.6"}) {
    auto db = dao::Database::Open(dir.str(), false, true, connect);
    EXPECT_EQ(daotest::readAll(*db, "T"), (Rows{{"Ann", "first memo", "1"}, {"Bob", "", "2"}, {"Cy", longMemo, "3"}})) << connect;
  }
  const char* const memos = R"(
import sys, dbfread
print([(r['NAME'], r['NOTE'] if r['NOTE'] is None else len(r['NOTE'])) for r in dbfread.DBF(sys.argv[1])])
)";
  const std::string read = "[('Ann', 10), ('Bob', None), ('Cy', 605)]\n";
  EXPECT_EQ(python(memos, dir.file("T.dbf")), read);
  editOne(dir.str(), "dBase III", "T", 1, 0, "Bo");
  std::string want = t.dbf;
  want.replace(want.find("Bob   "), 6, "Bo    ");
  EXPECT_EQ(harness::readFile(dir.file("T.dbf")).substr(4), want.substr(4));
  EXPECT_EQ(harness::readFile(dir.file("T.dbt")), t.dbt);
  EXPECT_EQ(python(memos, dir.file("T.dbf")), "[('Ann', 10), ('Bo', None), ('Cy', 605)]\n");
  const std::string before = harness::readFile(dir.file("T.dbf"));
  for (auto [row, value] : {std::pair{0, "new"}, std::pair{1, "a memo where there was none"}, std::pair{2, ""}}) {
    try {
      editOne(dir.str(), "dBase III", "T", row, 1, value);
      ADD_FAILURE() << "a memo was edited in row " << row + 1;
    } catch (const dao::Error& e) {
      EXPECT_EQ(e.Number(), dao::kErrFieldTooSmall);
      EXPECT_NE(e.Description().find("Field NOTE in row " + std::to_string(row + 1)), std::string::npos) << e.Description();
    }
    EXPECT_EQ(harness::readFile(dir.file("T.dbf")), before);
    EXPECT_EQ(harness::readFile(dir.file("T.dbt")), t.dbt);
  }
}

// ---------------------------------------------------------------------------------------------
// Lotus worksheets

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

// Reals that only 17 digits give back, in a number column of each worksheet kind: another cell of
// the column given a text makes it a text column, and every number nobody edited still reads with
// all its digits, its record in the file as it was.
TEST(DaoUnedited, RealsOfAColumnThatTakesATextKeepEveryDigit) {
  for (const auto& [connect, ext] : {std::pair{"Lotus WK3", "wk3"}, {"Lotus WK1", "wk1"}, {"Excel 5.0", "xls"}}) {
    SCOPED_TRACE(connect);
    harness::TempDir dir;
    const std::string path = dir.file(std::string("t.") + ext);
    {
      auto db = dao::Database::Open(path, false, false, connect);
      db->Execute("CREATE TABLE T (NAME TEXT(10), X NUMERIC(20))");
      for (const char* x : {"7.000000476837158", "34.000728607177734", "9"})
        db->Execute("INSERT INTO T VALUES (?, ?)", dao::dbFailOnError, {"n", x});
      db->Close();
    }
    const std::string before = harness::readFile(path);
    editOne(path, connect, "T", 2, 1, "n/a");
    auto db = dao::Database::Open(path, false, true, connect);
    EXPECT_FALSE(db->OpenRecordset("T")->FieldIsNumber(1));
    EXPECT_EQ(daotest::readAll(*db, "T"), (Rows{{"n", "7.000000476837158"}, {"n", "34.000728607177734"}, {"n", "n/a"}}));
    if (std::string(ext) != "xls") {
      // Every record but the one of the cell edited stands as it did.
      std::vector<std::string> a = records(before), b = records(harness::readFile(path));
      ASSERT_EQ(a.size(), b.size());
      size_t changed = 0;
      for (size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
      EXPECT_EQ(changed, 1u);
    }
  }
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

// A UTF-8 text table that begins with a byte-order mark keeps it on an edit, and one without gains
// none; the mark is no part of the first field's name, and Python's reader (with the mark's
// encoding) finds the same rows.
TEST(DaoUnedited, ATextTableKeepsItsByteOrderMarkOnAnEdit) {
  for (const char* mark : {"\xEF\xBB\xBF", ""}) {
    SCOPED_TRACE(*mark ? "with a mark" : "without a mark");
    harness::TempDir dir;
    const std::string path = dir.file("T.csv");
    harness::writeFile(path, std::string(mark) + "NAME,N\r\nZo\xC3\xAB,5\r\nAnn,7\r\n");
    {
      auto db = dao::Database::Open(dir.str(), false, true, "Text");
      EXPECT_EQ(db->Fields("T.csv").at(0).name, "NAME");
    }
    editOne(dir.str(), "Text", "T.csv", 1, 1, "8");
    EXPECT_EQ(harness::readFile(path), std::string(mark) + "NAME,N\r\nZo\xC3\xAB,5\r\nAnn,8\r\n");
    EXPECT_EQ(python(R"(
import sys, csv
for r in csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')): print('|'.join(r))
)",
                     path),
              "NAME|N\nZo\xC3\xAB|5\nAnn|8\n");
  }
}

// ---------------------------------------------------------------------------------------------
// The engine's own databases

// An edit stores only the fields given a new value: a real of 17 digits keeps them all, shown and
// stored (sqlite3 finds the row by it), whatever field of its row was edited.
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
  EXPECT_EQ(rs->Value(1), "0.30000000000000004");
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

// A database another program wrote, its reals those of four-byte numbers: each reads with every
// digit that gives it back, before and after another field of its row is edited, and the file
// keeps each as the same real.
TEST(DaoUnedited, AnEngineDatabaseFromElsewhereShowsEveryDigitOfItsReals) {
  harness::TempDir dir;
  const std::string file = dir.file("t.mdb");
  int status = -1;
  harness::runProgram({"sqlite3", "-batch", file,
                       "CREATE TABLE T (NAME TEXT, X REAL, Y); INSERT INTO T VALUES ('Ann', 7.000000476837158, 0.1);"
                       "INSERT INTO T VALUES ('Bob', 34.000728607177734, 1e300);"},
                      &status);
  ASSERT_EQ(status, 0);
  const Rows shown = {{"Ann", "7.000000476837158", "0.1"}, {"Bob", "34.000728607177734", "1e+300"}};
  {
    auto db = dao::Database::Open(file, false, true, ";DATABASE=" + file);
    EXPECT_EQ(daotest::readAll(*db, "T"), shown);
  }
  editOne(file, ";DATABASE=" + file, "T", 1, 0, "Rob");
  {
    auto db = dao::Database::Open(file, false, true, ";DATABASE=" + file);
    EXPECT_EQ(daotest::readAll(*db, "T"), (Rows{shown[0], {"Rob", "34.000728607177734", "1e+300"}}));
  }
  const std::string out = harness::runProgram(
      {"sqlite3", "-batch", file, "SELECT NAME, typeof(X), X = 34.000728607177734, printf('%!.17g', X) FROM T;"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "Ann|real|0|7.0000004768371582\nRob|real|1|34.000728607177734\n");
}

}  // namespace
