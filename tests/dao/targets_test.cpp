// Every target the export writes carries its tables back through the same drivers and through the
// real outside readers, with texts that would break SQL glued together from pieces.
#include <filesystem>

#include "fixture.h"
#include "harness.h"

namespace {

using daotest::Rows;
using daotest::Target;
namespace fs = std::filesystem;

const char* const kCreate[] = {
    R"(CREATE TABLE "PERSON" ("NAME" TEXT(30), "CITY" TEXT(30), "AGE" TEXT(3)))",
    R"(CREATE TABLE [HOUSE] ([KEY] TEXT(5), [WHO'S] TEXT(20)))",
    R"(CREATE TABLE TRIP (DESTINATION_CITY CHAR(40)))",
};
// The text target names the file in CREATE TABLE and the table in INSERT.
const char* const kCreateText[] = {
    R"(CREATE TABLE "PERSON.txt" ("NAME" TEXT(30), "CITY" TEXT(30), "AGE" TEXT(3)))",
    R"(CREATE TABLE [HOUSE.txt] ([KEY] TEXT(5), [WHO'S] TEXT(20)))",
    R"(CREATE TABLE "TRIP.txt" (DESTINATION_CITY CHAR(40)))",
};

// Writes PERSON (the tricky rows), HOUSE and TRIP as the export does: CREATE TABLE, then one
// INSERT per row with the values bound. Returns the database's name.
std::string exportTo(const Target& t, const harness::TempDir& dir) {
  // A workbook of one table is named after it, as the export names its base table.
  std::string file = dir.file(std::string(t.oneTable ? "PERSON." : "out.") + t.extension);
  std::unique_ptr<dao::Database> db;
  if (std::string(t.connect) == "Jet 2.x") db = dao::Database::Create(file, ";LANGID=0x0409;CP=1252;COUNTRY=0");
  else db = dao::Database::Open(t.folder ? dir.str() : file, false, false, t.connect);
  bool text = std::string(t.extension) == "txt";
  for (int i = 0; i < (t.oneTable ? 1 : 3); ++i) db->Execute(text ? kCreateText[i] : kCreate[i], dao::dbFailOnError);
  for (const auto& row : daotest::trickyRows())
    db->Execute(R"(INSERT INTO "PERSON" ("NAME", "CITY", "AGE") VALUES (?, ?, ?))", dao::dbFailOnError, row);
  if (!t.oneTable) {
    db->Execute("INSERT INTO [HOUSE] ([KEY], [WHO'S]) VALUES ('H1', 'O''NEIL')", dao::dbFailOnError);
    db->Execute("INSERT INTO TRIP VALUES (?)", dao::dbFailOnError, {"Cork"});
  }
  db->Close();
  return t.folder ? dir.str() : file;
}

std::unique_ptr<dao::Database> reopen(const Target& t, const std::string& name) {
  std::string connect = t.reopen;
  if (connect == ";DATABASE=") connect += name;
  return dao::Database::Open(name, false, false, connect);
}

TEST(DaoTargets, EveryTargetCarriesItsTablesBackUnchanged) {
  for (const Target& t : daotest::targets()) {
    SCOPED_TRACE(t.connect);
    harness::TempDir dir;
    std::string name = exportTo(t, dir);
    auto db = reopen(t, name);
    std::vector<std::string> tables = db->TableDefs();
    std::sort(tables.begin(), tables.end());
    // A folder's table is also found by its file name, as the table window asks for it.
    std::string person = t.folder ? std::string("PERSON.") + t.extension : "PERSON";
    EXPECT_EQ(daotest::readAll(*db, person), daotest::trickyRows());
    if (t.oneTable) {
      EXPECT_EQ(tables, (std::vector<std::string>{"PERSON"}));
      continue;
    }
    EXPECT_EQ(tables, (std::vector<std::string>{"HOUSE", "PERSON", "TRIP"}));
    EXPECT_EQ(daotest::readAll(*db, "HOUSE"), (Rows{{"H1", "O'NEIL"}}));
    EXPECT_EQ(daotest::readAll(*db, "TRIP"), (Rows{{"Cork"}}));
    auto rs = db->OpenRecordset("HOUSE");
    EXPECT_EQ(rs->FieldName(1), "WHO'S");
    db->Close();
    if (t.folder) {
      for (const char* table : {"PERSON", "HOUSE", "TRIP"})
        EXPECT_TRUE(fs::exists(dir.file(std::string(table) + "." + t.extension))) << table;
    } else {
      EXPECT_EQ(dir.names(), (std::vector<std::string>{std::string(t.oneTable ? "PERSON." : "out.") + t.extension}));
    }
  }
}

// dbfread's view of a table: one line per record, fields separated by 0x1F, in Windows-1252.
const char* const kDbfRead = R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp1252', char_decode_errors='strict')
out = sys.stdout.buffer
out.write(('\x1f'.join(t.field_names) + '\n').encode('cp1252'))
for r in t:
    out.write(('\x1f'.join('' if v is None else str(v) for v in r.values()) + '\n').encode('cp1252'))
)";

// xlrd's view of every sheet in the same form, each after a line with its name.
const char* const kXlrd = R"(
import sys, xlrd
out = sys.stdout.buffer
for s in xlrd.open_workbook(sys.argv[1]).sheets():
    out.write(('[' + s.name + ']\n').encode('cp1252'))
    for r in range(s.nrows):
        out.write(('\x1f'.join(str(c) for c in s.row_values(r)) + '\n').encode('cp1252'))
)";

std::string lines(const std::vector<std::string>& header, const Rows& rows) {
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "\x1f" : "") + v[i];
    return s + "\n";
  };
  std::string out = join(header);
  for (const auto& r : rows) out += join(r);
  return out;
}

TEST(DaoTargets, OutsideReadersFindTheSameRows) {
  for (const Target& t : daotest::targets()) {
    std::string ext = t.extension;
    if (ext != "dbf" && ext != "mdb" && ext != "xls") continue;
    SCOPED_TRACE(t.connect);
    harness::TempDir dir;
    std::string name = exportTo(t, dir);
    int status = -1;
    if (ext == "dbf") {
      std::string out = harness::runProgram({"/usr/bin/python3", "-c", kDbfRead, dir.file("PERSON.dbf")}, &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out, lines({"NAME", "CITY", "AGE"}, daotest::trickyRows()));
      out = harness::runProgram({"/usr/bin/python3", "-c", kDbfRead, dir.file("TRIP.dbf")}, &status);
      EXPECT_EQ(out, lines({"DESTINATIO"}, {{"Cork"}}));  // dBase names hold 10 characters
    } else if (ext == "xls") {
      // A workbook holds a sheet per table; a worksheet file one.
      std::string out = harness::runProgram({"/usr/bin/python3", "-c", kXlrd, name}, &status);
      EXPECT_EQ(status, 0);
      std::string want = "[" + std::string(t.oneTable ? "Sheet 1" : "PERSON") + "]\n" +
                         lines({"NAME", "CITY", "AGE"}, daotest::trickyRows());
      if (!t.oneTable) want += "[HOUSE]\n" + lines({"KEY", "WHO'S"}, {{"H1", "O'NEIL"}}) + "[TRIP]\n" + lines({"DESTINATION_CITY"}, {{"Cork"}});
      EXPECT_EQ(out, want);
    } else {
      std::string out = harness::runProgram(
          {"sqlite3", "-batch", name, "SELECT count(*) FROM PERSON; SELECT NAME FROM PERSON WHERE AGE = '34';"
                                      "SELECT CITY FROM PERSON WHERE AGE = '100';"},
          &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out, "4\nO'NEIL\nM\xC3\xBCnchen\n");  // the file holds UTF-8
    }
  }
}

}  // namespace

namespace {

// A table with a text, a whole number and a number with two decimals, written as an export writes
// it, with a blank number (no value) in the last row.
const char* const kNumbersCreate = R"(CREATE TABLE "NUM" ("NAME" TEXT(20), "AGE" NUMERIC(3,0), "INCOME" NUMERIC(9,2)))";
const char* const kNumbersCreateText =
    R"(CREATE TABLE "NUM.txt" ("NAME" TEXT(20), "AGE" NUMERIC(3,0), "INCOME" NUMERIC(9,2)))";
const Rows& numberRows() {
  static const Rows rows = {{"Zo\xEB M\xFCller", "25", "817.39"}, {"MC DONALD", "7", "800.00"}, {"Ng", "-3", "-0.05"},
                            {"none", "", ""}};
  return rows;
}

std::string writeNumbers(const Target& t, const harness::TempDir& dir) {
  std::string file = dir.file(std::string("NUM.") + t.extension);
  std::unique_ptr<dao::Database> db = std::string(t.connect) == "Jet 2.x"
                                          ? dao::Database::Create(file, "")
                                          : dao::Database::Open(t.folder ? dir.str() : file, false, false, t.connect);
  db->Execute(std::string(t.extension) == "txt" ? kNumbersCreateText : kNumbersCreate);
  for (const auto& row : numberRows()) db->Execute("INSERT INTO NUM VALUES (?, ?, ?)", dao::dbFailOnError, row);
  db->Close();
  return t.folder ? dir.str() : file;
}

TEST(DaoTargets, NumberColumnsHoldNumbersInEveryTarget) {
  for (const Target& t : daotest::targets()) {
    SCOPED_TRACE(t.connect);
    harness::TempDir dir;
    auto db = reopen(t, writeNumbers(t, dir));
    const std::string table = t.folder ? std::string("NUM.") + t.extension : "NUM";
    // Read back as numbers without padding, with the column's decimals where the file keeps them
    // (a Lotus worksheet's number has none of its own).
    const std::string ext = t.extension;
    const std::string eight = ext == "wk1" || ext == "wk3" ? "800" : "800.00";
    EXPECT_EQ(daotest::readAll(*db, table), (Rows{{"Zo\xEB M\xFCller", "25", "817.39"}, {"MC DONALD", "7", eight},
                                                  {"Ng", "-3", "-0.05"}, {"none", "", ""}}));
    auto rs = db->OpenRecordset(table);
    EXPECT_EQ(std::vector<bool>({rs->FieldIsNumber(0), rs->FieldIsNumber(1), rs->FieldIsNumber(2)}),
              std::vector<bool>({false, true, true}));
    // Compared and sorted as numbers: 25 > 7, and -0.05 < 800.
    const std::pair<const char*, std::vector<std::string>> filters[] = {
        {"AGE = 25", {"Zo\xEB M\xFCller"}}, {"AGE > 5", {"Zo\xEB M\xFCller", "MC DONALD"}}, {"INCOME < 1", {"Ng"}}};
    for (const auto& [filter, names] : filters) {
      rs->Filter = filter;
      auto narrowed = rs->OpenRecordset();
      std::vector<std::string> got;
      for (int32_t r = 0; r < narrowed->size(); ++r) got.push_back(narrowed->At(r, 0));
      EXPECT_EQ(got, names) << filter;
    }
    rs->Filter = "";
    rs->Sort = "[INCOME] desc";
    auto sorted = rs->OpenRecordset();
    EXPECT_EQ(sorted->At(0, 0), "Zo\xEB M\xFCller");  // 817.39 before 800 and -0.05
    EXPECT_EQ(sorted->At(1, 0), "MC DONALD");
    EXPECT_EQ(sorted->At(2, 0), "Ng");
  }
}

TEST(DaoTargets, OutsideReadersFindNumbersWithTheirDecimalsAndTheSameTotals) {
  const char* const dbfNumbers = R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1])  # the code page as the file says it
for r in t:
    print(repr(r['NAME']), repr(r['AGE']), repr(r['INCOME']))
print(sum(r['INCOME'] or 0 for r in t))
)";
  const char* const xlsNumbers = R"(
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
for r in range(1, s.nrows):
    print(repr(s.cell_value(r, 0)), repr(s.cell_value(r, 1)), repr(s.cell_value(r, 2)), s.cell_type(r, 2))
print(sum(v for v in s.col_values(2, 1) if v != ''))
)";
  const std::string rows = "'Zo\xC3\xAB M\xC3\xBCller' 25 817.39\n'MC DONALD' 7 800.0\n'Ng' -3 -0.05\n";
  for (const Target& t : daotest::targets()) {
    std::string ext = t.extension;
    if (ext != "dbf" && ext != "mdb" && ext != "xls") continue;
    SCOPED_TRACE(t.connect);
    harness::TempDir dir;
    std::string name = writeNumbers(t, dir);
    int status = -1;
    std::string out;
    if (ext == "dbf") {
      out = harness::runProgram({"/usr/bin/python3", "-c", dbfNumbers, dir.file("NUM.dbf")}, &status);
      EXPECT_EQ(out, rows + "'none' None None\n1617.34\n");
    } else if (ext == "xls") {
      out = harness::runProgram({"/usr/bin/python3", "-c", xlsNumbers, name}, &status);
      // Number cells (type 2), the age a float as every number of a workbook; a blank is no cell.
      EXPECT_EQ(out, "'Zo\xC3\xAB M\xC3\xBCller' 25.0 817.39 2\n'MC DONALD' 7.0 800.0 2\n'Ng' -3.0 -0.05 2\n'none' '' '' 0\n1617.34\n");
    } else {
      out = harness::runProgram({"sqlite3", "-batch", name,
                                 "SELECT count(*) FROM NUM WHERE AGE = 25; SELECT count(*) FROM NUM WHERE AGE > 5;"
                                 "SELECT typeof(AGE), typeof(INCOME) FROM NUM LIMIT 1; SELECT sum(INCOME) FROM NUM;"
                                 "SELECT count(*) FROM NUM WHERE INCOME IS NULL;"},
                                &status);
      EXPECT_EQ(out, "1\n2\ninteger|real\n1617.34\n1\n");
    }
    EXPECT_EQ(status, 0) << out;
  }
}

// Files say their code page: a dBase reader without a given encoding reads the 1252 letters, a
// .wk3 label holds them in the worksheet's own set; our readers take what a file says.
TEST(DaoTargets, FilesSayTheirCodePageAndReadersHonourIt) {
  const std::string name = "Zo\xEB M\xFC" "ller \x80";
  for (const char* connect : {"dBase III", "dBase IV", "dBase 5.0", "FoxPro 2.0"}) {
    SCOPED_TRACE(connect);
    harness::TempDir dir;
    auto db = dao::Database::Open(dir.str(), false, false, connect);
    db->Execute("CREATE TABLE T (NAME TEXT(20))");
    db->Execute("INSERT INTO T VALUES (?)", dao::dbFailOnError, {name});
    db->Close();
    int status = -1;
    std::string out = harness::runProgram(
        {"/usr/bin/python3", "-c", "import sys, dbfread\nfor r in dbfread.DBF(sys.argv[1]): sys.stdout.buffer.write(r['NAME'].encode('utf-8'))",
         dir.file("T.dbf")},
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Zo\xC3\xAB M\xC3\xBCller \xE2\x82\xAC");
  }
  // A file marked as code page 850 (and one without a mark, taken as 1252) read by our driver.
  harness::TempDir dir;
  {
    auto db = dao::Database::Open(dir.str(), false, false, "dBase IV");
    db->Execute("CREATE TABLE T (NAME TEXT(20))");
    db->Execute("INSERT INTO T VALUES (?)", dao::dbFailOnError, {"Zo\xEB M\xFCller"});
    db->Close();
  }
  std::string bytes = harness::readFile(dir.file("T.dbf"));
  const size_t at = bytes.find("Zo\xEB M\xFCller");
  ASSERT_NE(at, std::string::npos);
  const std::pair<uint8_t, std::string> marks[] = {{0x02, "Zo\x89 M\x81ller"}, {0x00, "Zo\xEB M\xFCller"}};
  for (const auto& [mark, text] : marks) {
    bytes[29] = static_cast<char>(mark);
    bytes.replace(at, text.size(), text);
    harness::writeFile(dir.file("T.dbf"), bytes);
    EXPECT_EQ(dao::driverFor("dBase IV")->read(dir.file("T.dbf")).at(0).rows, (Rows{{"Zo\xEB M\xFCller"}})) << int(mark);
  }
  // .wk3: the letters as code page 850 has them, the euro sign by its UTF-16 code; read back whole.
  const std::string wk3 = dir.file("t.wk3");
  {
    auto db = dao::Database::Open(wk3, false, false, "Lotus WK3");
    db->Execute("CREATE TABLE T (NAME TEXT(20))");
    db->Execute("INSERT INTO T VALUES (?)", dao::dbFailOnError, {name});
    db->Close();
  }
  EXPECT_NE(harness::readFile(wk3).find("'Zo\x89 M\x81ller \x14\x20\xAC"), std::string::npos);
  auto db = dao::Database::Open(wk3, false, false, "Lotus WK3");
  EXPECT_EQ(daotest::readAll(*db, "T"), (Rows{{name}}));
}

}  // namespace
