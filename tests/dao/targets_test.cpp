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
