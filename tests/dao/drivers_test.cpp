// The drivers: which files each one reads and which it refuses (so a caller's fallback over
// several connect strings is real), and the exact bytes of what they write.
#include <filesystem>

#include "fixture.h"
#include "harness.h"
#include "internal.h"
#include "xls.h"

namespace {

// A one-table file written through a driver.
std::string writeTable(const std::string& connect, const harness::TempDir& dir, const std::vector<std::string>& creates,
                       const std::string& ext) {
  {
    // The folder is the database and each table is a file in it, so the path returned below exists
    // only once Close has written it at the end of this scope.
    auto db = dao::Database::Open(dir.str(), false, false, connect);
    for (const std::string& c : creates) db->Execute(c);
    // Every create passed in must make a two-column table named T; the value x"y checks how each
    // format quotes an embedded double quote.
    db->Execute(R"(INSERT INTO "T" VALUES (?, ?))", dao::dbFailOnError, {"x\"y", "1"});
    db->Close();
  }
  return dir.file("T." + ext);
}

// Gives 0 when the driver reads the file and the error's number when it throws dao::Error; any
// other exception is not caught here.
int32_t refusal(const std::string& connect, const std::string& path) {
  try {
    dao::driverFor(connect)->read(path);
  } catch (const dao::Error& e) {
    return e.Number();
  }
  return 0;
}

TEST(DaoDrivers, EachDbaseDriverReadsOnlyTheVersionBytesItKnows) {
  struct Case {
    uint8_t version;
    bool III, IV, V, FoxPro;
  };
  // Expected answers per version byte: 0x03 and 0x83 are read by all four drivers, 0x04 by dBase
  // IV and 5 only, 0x05 by dBase 5 only, and 0xF5 and 0x30 by none.
  const Case cases[] = {
      {0x03, true, true, true, true},    {0x04, false, true, true, false}, {0x05, false, false, true, false},
      {0x83, true, true, true, true},  // with a dBase III memo file (here without memo fields)
      {0xF5, false, false, false, false}, {0x30, false, false, false, false},
  };
  harness::TempDir dir;
  // Written once by a real driver, so only byte 0 differs between cases and the rest of the header
  // and record stay valid.
  std::string path = writeTable("dBase III", dir, {R"(CREATE TABLE T (A TEXT(5), B TEXT(2)))"}, "dbf");
  std::string bytes = harness::readFile(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    // Byte 0 is overwritten in place each time, so one case's value never carries into the next.
    bytes[0] = static_cast<char>(c.version);
    harness::writeFile(path, bytes);
    const std::pair<const char*, bool> drivers[] = {
        {"dBase III;", c.III}, {"dBase IV;", c.IV}, {"dBase 5;", c.V}, {"FoxPro 2.6", c.FoxPro}};
    // A refused version must give kErrUnrecognizedFormat and no other error, so a caller can tell
    // it apart from a real failure and try the next connect string.
    for (auto [connect, accepted] : drivers)
      EXPECT_EQ(refusal(connect, path), accepted ? 0 : dao::kErrUnrecognizedFormat) << connect;
  }
}

TEST(DaoDrivers, DriversRefuseOtherFormatsAndUnknownNames) {
  harness::TempDir dir;
  std::string dbf = writeTable("dBase 5.0", dir, {R"(CREATE TABLE T (A TEXT(5), B TEXT(2)))"}, "dbf");
  std::string wk1 = dir.file("a.wk1"), wk3 = dir.file("a.wk3");
  // Worksheet drivers take the file itself as the database name, not the folder.
  for (auto [connect, file] : {std::pair{"Lotus WK1", wk1}, std::pair{"Lotus WK3", wk3}}) {
    auto db = dao::Database::Open(file, false, false, connect);
    db->Execute("CREATE TABLE T (A TEXT)");
    db->Close();
  }
  std::string xls4 = dir.file("four.xls"), xls5 = dir.file("five.xls"), xls8 = dir.file("eight.xls");
  for (auto [connect, file] : {std::pair{"Excel 4.0", xls4}, std::pair{"Excel 5.0", xls5}, std::pair{"Excel 8.0", xls8}}) {
    auto db = dao::Database::Open(file, false, false, connect);
    db->Execute("CREATE TABLE T (A TEXT)");
    db->Close();
  }
  std::string text = dir.file("a.txt");
  // Written by hand rather than through the Text driver, so this refusal rests on the bytes alone.
  harness::writeFile(text, "\"A\"\r\n\"1\"\r\n");
  // Each pair crosses either formats or versions of one format, including Excel 8.0 refusing both
  // older workbooks.
  const std::pair<const char*, std::string> refused[] = {
      {"dBase III;", wk1}, {"dBase 5;", text}, {"Lotus WK1;", wk3}, {"Lotus WK3;", wk1},
      {"Lotus WK3;", dbf}, {"Text", dbf}, {"Excel 8.0;", xls4}, {"Excel 8.0;", xls5}, {"Excel 5.0;", xls4},
      {"Excel 5.0;", xls8}, {"Excel 4.0;", xls8}, {"Excel 4.0;", xls5}, {"Excel 3.0;", wk3},
  };
  for (const auto& [connect, file] : refused) EXPECT_EQ(refusal(connect, file), dao::kErrUnrecognizedFormat) << connect << " " << file;
  // Each workbook driver reads the version it writes, so a table written back keeps its version.
  for (auto [connect, file] : {std::pair{"Lotus WK3;", wk3}, std::pair{"Excel 3.0;", xls4}, std::pair{"Excel 5.0;", xls5},
                               std::pair{"Excel 8.0;", xls8}})
    EXPECT_EQ(refusal(connect, file), 0) << connect;
  // A worksheet file holds one table: a second is refused when the file is written.
  auto two = dao::Database::Open(dir.file("two.xls"), false, false, "Excel 4.0");
  two->Execute("CREATE TABLE A (X TEXT)");
  two->Execute("CREATE TABLE B (X TEXT)");
  // The second table is refused only when Close writes the file, and the failed write must leave
  // no file behind.
  EXPECT_THROW(two->Close(), dao::Error);
  EXPECT_FALSE(std::filesystem::exists(dir.file("two.xls")));
  // The engine's own databases are SQLite files; anything else is refused.
  try {
    // A dBase file named in a DATABASE connect string must not be taken as the engine's own
    // database.
    dao::Database::Open(dbf, false, false, ";DATABASE=" + dbf);
    ADD_FAILURE() << "a dBase file opened as a database";
  } catch (const dao::Error& e) {
    EXPECT_EQ(e.Number(), dao::kErrUnrecognizedFormat);
  }
  try {
    dao::Database::Open(dir.str(), false, false, "Paradox 4.x;");
    ADD_FAILURE() << "a driver nobody installed";
  } catch (const dao::Error& e) {
    EXPECT_EQ(e.Number(), dao::kErrNoDriver);
    // The failed open records exactly one entry in the error collection, holding the same number
    // as the thrown error.
    ASSERT_EQ(dao::Errors().size(), 1u);
    EXPECT_EQ(dao::Errors()[0].Number, dao::kErrNoDriver);
  }
}

TEST(DaoDrivers, ATableMissingFromAWorksheetIsErrorObjectNotFound) {
  harness::TempDir dir;
  std::string wk3 = dir.file("a.wk3");
  auto db = dao::Database::Open(wk3, false, false, "Lotus WK3");
  db->Execute("CREATE TABLE T (A TEXT)");
  db->Close();
  db = dao::Database::Open(wk3, false, false, "Lotus WK3;");
  try {
    // The only table written is T, so asking for the worksheet's default sheet name must report
    // the object as missing.
    db->OpenRecordset("Sheet1");
    ADD_FAILURE();
  } catch (const dao::Error& e) {
    EXPECT_EQ(e.Number(), dao::kErrObjectNotFound);
  }
}

TEST(DaoFormats, TextTablesAreCommaSeparatedWithDoubledQuotesAndCrLf) {
  harness::TempDir dir;
  // A column name containing a comma stays one header field because the writer quotes it; the LONG
  // value comes out unquoted.
  std::string path = writeTable("Text", dir, {R"(CREATE TABLE "T.txt" ("A" TEXT(5), "B,C" LONG))"}, "txt");
  EXPECT_EQ(harness::readFile(path), "\"A\",\"B,C\"\r\n\"x\"\"y\",1\r\n");
  // Read back: a quoted line break and LF-only lines are taken too.
  harness::writeFile(path, "A,B\n\"two\r\nlines\",\"a \"\"q\"\"\"\nbare,\n");
  std::vector<dao::Table> t = dao::driverFor("Text")->read(path);
  ASSERT_EQ(t.size(), 1u);
  // The first line becomes the header, a CRLF inside quotes stays in the value, doubled quotes
  // collapse to one, and a trailing comma yields an empty last field.
  EXPECT_EQ(t[0].rows, (daotest::Rows{{"two\r\nlines", "a \"q\""}, {"bare", ""}}));
}

// A number column's values are written with its decimals, also when the value bound has fewer.
TEST(DaoFormats, TextTablesWriteNumbersWithTheirColumnsDecimals) {
  harness::TempDir dir;
  {
    auto db = dao::Database::Open(dir.str(), false, false, "Text");
    db->Execute(R"(CREATE TABLE "T.txt" ("A" TEXT(5), "N" NUMERIC(9,2), "W" NUMERIC(5,0)))");
    for (const auto& row : daotest::Rows{{"a", "800", "7"}, {"b", "1.5", "-3"}, {"c", "-0.05", ""}, {"d", "", "12"}})
      db->Execute(R"(INSERT INTO "T" VALUES (?, ?, ?))", dao::dbFailOnError, row);
    db->Close();
  }
  // N(9,2) pads 800 to 800.00 and 1.5 to 1.50, W(5,0) writes bare integers, and an empty value
  // leaves nothing between the commas.
  EXPECT_EQ(harness::readFile(dir.file("T.txt")),
            "\"A\",\"N\",\"W\"\r\n\"a\",800.00,7\r\n\"b\",1.50,-3\r\n\"c\",-0.05,\r\n\"d\",,12\r\n");
}

TEST(DaoFormats, DbfHeadersCarryVersionLanguageCountNamesWidthsAndEndMark) {
  // Every kind says code page 1252: dBase's ANSI driver, FoxPro's Windows mark.
  const std::pair<const char*, uint8_t> kinds[] = {
      {"dBase III", 0x57}, {"dBase IV", 0x57}, {"dBase 5.0", 0x57}, {"FoxPro 2.0", 0x03}, {"FoxPro 2.6", 0x03}};
  for (auto [connect, language] : kinds) {
    SCOPED_TRACE(connect);
    harness::TempDir dir;
    std::string path = writeTable(
        connect, dir, {R"(CREATE TABLE T (LONGFIELDNAME1 TEXT(300), LONGFIELDNAME2 NUMERIC(6,2)))"}, "dbf");
    std::string b = harness::readFile(path);
    ASSERT_GE(b.size(), 32u * 3 + 2);
    // Every dBase and FoxPro kind writes version byte 0x03, because this table has no memo field.
    EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x03);
    EXPECT_EQ(dao::u32at(b, 4), 1u);                // records
    // 97 is the 32-byte file header, two 32-byte field descriptors and the 0x0D end mark.
    EXPECT_EQ(dao::u16at(b, 8), 32u * 3 + 1);       // header length
    // 261 is the deletion flag, the TEXT(300) field cut to 254 and the six-byte number.
    EXPECT_EQ(dao::u16at(b, 10), 1u + 254 + 6);     // record length: text capped at 254
    EXPECT_EQ(static_cast<uint8_t>(b[29]), language);
    EXPECT_EQ(b.substr(32, 11), std::string("LONGFIELDN\0", 11));
    // Cut to ten letters, the second name would equal the first, so it is shortened further and
    // given a _1 suffix to stay unique.
    EXPECT_EQ(b.substr(64, 11), std::string("LONGFIEL_1\0", 11));
    EXPECT_EQ(b[64 + 11], 'N');
    EXPECT_EQ(static_cast<uint8_t>(b[64 + 17]), 2);  // decimals
    EXPECT_EQ(static_cast<uint8_t>(b[96]), 0x0D);
    // The record starts with a blank deletion flag, then the text padded on the right to 254 bytes
    // (1 + 3 + 251 = 255), then 1 written right-aligned as 1.00 in six bytes.
    EXPECT_EQ(b.substr(97, 1 + 254 + 6), " x\"y" + std::string(251, ' ') + "  1.00");  // with its decimals
    // 97 header bytes, one 261-byte record and the closing 0x1A mark give 359.
    EXPECT_EQ(b.size(), 97u + 261 + 1);
    EXPECT_EQ(b.back(), '\x1A');
  }
}

}  // namespace

namespace {

TEST(DaoDrivers, AWorkbookListsItsWorksheetsAsTablesAndWritesThemBackInItsVersion) {
  for (auto [connect, version] : {std::pair{"Excel 5.0;", xls::Version::Biff5}, std::pair{"Excel 8.0;", xls::Version::Biff8}}) {
    SCOPED_TRACE(connect);
    harness::TempDir dir;
    // Sheets as another program leaves them: a table, an empty sheet, one without a header row,
    // and a table whose header ends at its first empty cell, with rows of different lengths.
    std::vector<xls::Sheet> sheets(4);
    sheets[0].name = "People";
    sheets[0].cells = {{0, 0, true, 0, "NAME", 0}, {0, 1, true, 0, "AGE", 0}, {1, 0, true, 0, "Ann", 0}, {1, 1, false, 34, {}, 0}};
    sheets[1].name = "Empty";
    sheets[2].name = "Notes";
    sheets[2].cells = {{3, 0, true, 0, "no header", 0}};
    sheets[3].name = "Trips";
    sheets[3].cells = {{0, 0, true, 0, "TO", 0}, {0, 1, true, 0, "DAYS", 0}, {0, 3, true, 0, "LOST", 0},
                       {2, 1, false, 3, {}, 0}, {4, 0, true, 0, "Cork", 0}, {4, 3, true, 0, "past the header", 0}};
    const std::string path = dir.file("book.xls");
    xls::write(path, sheets, version);
    auto db = dao::Database::Open(path, false, false, connect);
    // Empty holds no cells and Notes has nothing in row 0, so neither is listed as a table.
    EXPECT_EQ(db->TableDefs(), (std::vector<std::string>{"People", "Trips"}));
    EXPECT_EQ(daotest::readAll(*db, "People"), (daotest::Rows{{"Ann", "34"}}));
    // The header stops at the empty column 2, so LOST and the value beneath it are dropped; rows
    // with no cells in the header's columns are skipped, leaving two rows.
    EXPECT_EQ(daotest::readAll(*db, "Trips"), (daotest::Rows{{"", "3"}, {"Cork", ""}}));
    auto rs = db->OpenRecordset("Trips");
    rs->Edit();
    rs->SetValue(0, "Galway");
    rs->Update();
    db->Close();
    // The rewritten file is read with the workbook reader directly, so the BIFF version is checked
    // apart from the driver.
    xls::Book back = xls::readBook(path);
    EXPECT_EQ(back.biff, version == xls::Version::Biff5 ? 5 : 8);
    db = dao::Database::Open(path, false, false, connect);
    EXPECT_EQ(daotest::readAll(*db, "People"), (daotest::Rows{{"Ann", "34"}}));
    // People is unchanged after the workbook is written back, and only Trips' first cell takes the
    // edit.
    EXPECT_EQ(daotest::readAll(*db, "Trips"), (daotest::Rows{{"Galway", "3"}, {"Cork", ""}}));
  }
}

// Control bytes of a text come back from every worksheet and table driver; a .wk3 label writes
// them in its control group (a zero byte too), a .wk1 label cannot hold a zero byte and says so.
TEST(DaoFormats, ControlBytesOfTextsComeBackFromEveryDriver) {
  std::string controls = "p\x12%%q";
  for (int b = 1; b < 0x20; ++b) controls.push_back(static_cast<char>(b));
  // Built with an explicit length so the zero byte stays inside the string rather than ending it.
  const std::string zero("a\0b", 3);
  struct Case {
    const char* connect;
    const char* file;  // "" for a folder's table
    bool keepsZero;
  };
  const Case cases[] = {{"Lotus WK3", "t.wk3", true}, {"Lotus WK1", "t.wk1", false}, {"Excel 4.0", "T.xls", true},
                        {"Excel 5.0", "t.xls", true}, {"Excel 8.0", "t.xls", true},  {"dBase IV", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    harness::TempDir dir;
    const std::string name = *c.file ? dir.file(c.file) : dir.str();
    // Folder drivers name the table by its file, so dBase IV reads T.dbf.
    const std::string table = *c.file ? "T" : "T.dbf";
    auto write = [&](const std::string& where, const daotest::Rows& rows) {
      auto db = dao::Database::Open(where, false, false, c.connect);
      db->Execute(R"(CREATE TABLE "T" ("A" TEXT(60)))");
      for (const auto& row : rows) db->Execute(R"(INSERT INTO "T" VALUES (?))", dao::dbFailOnError, row);
      db->Close();
    };
    // The single-byte rows check that a lone control byte survives, not only one inside a longer
    // text.
    write(name, {{controls}, {"\x08"}, {"\x01"}});
    auto db = dao::Database::Open(name, false, false, c.connect);
    EXPECT_EQ(daotest::readAll(*db, table), (daotest::Rows{{controls}, {"\x08"}, {"\x01"}}));
    db.reset();
    // Only .wk1 goes on to the zero-byte case, and it writes to a separate file so the table just
    // read is left alone.
    if (c.keepsZero) continue;
    try {
      write(dir.file("zero.wk1"), {{zero}});
      ADD_FAILURE() << "a zero byte was written";
    } catch (const dao::Error& e) {
      // The description shows the zero byte escaped as \x00, quoted.
      EXPECT_EQ(e.Description(), "A cell of a .wk1 worksheet cannot hold a zero byte: 'a\\x00b'.");
    }
  }
  // A .wk3 label keeps a zero byte, and a label too long is refused for its length.
  harness::TempDir dir;
  {
    auto db = dao::Database::Open(dir.file("z.wk3"), false, false, "Lotus WK3");
    db->Execute(R"(CREATE TABLE "T" ("A" TEXT))");
    db->Execute(R"(INSERT INTO "T" VALUES (?))", dao::dbFailOnError, {zero});
    db->Close();
    db = dao::Database::Open(dir.file("z.wk3"), false, false, "Lotus WK3");
    EXPECT_EQ(daotest::readAll(*db, "T"), (daotest::Rows{{zero}}));
    // By the failure message below, these 120 bytes make a 240-byte label, one more than a cell
    // may hold.
    db->Execute(R"(INSERT INTO "T" VALUES (?))", dao::dbFailOnError, {std::string(120, '\x07')});
    try {
      db->Close();
      ADD_FAILURE() << "a label of 240 bytes was written";
    } catch (const dao::Error& e) {
      // rfind at position 0 checks only that the description begins with this text.
      EXPECT_EQ(e.Description().rfind("A worksheet cell holds at most 239 bytes", 0), 0u) << e.Description();
    }
  }
}

TEST(DaoFormats, ATextTableRefusesAZeroByteWhenWrittenSoWhatItWritesReadsBack) {
  harness::TempDir dir;
  {
    auto db = dao::Database::Open(dir.str(), false, false, "Text");
    db->Execute(R"(CREATE TABLE "T.txt" ("A" TEXT(5), "B" TEXT(5)))");
    db->Execute(R"(INSERT INTO "T" VALUES (?, ?))", dao::dbFailOnError, {std::string("a\0b", 3), "1"});
    try {
      db->Close();
      ADD_FAILURE() << "a zero byte was written";
    } catch (const dao::Error& e) {
      // The refusal comes at Close, when the file is written, and its number is kErrCannotOpen.
      EXPECT_EQ(e.Number(), dao::kErrCannotOpen);
    }
    // The folder stays empty, so no part of the refused table remains to be read back.
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
  }
  // Every other byte is written and read back.
  std::string all;
  // Every byte from 1 to 255 in one value, so each is checked both when written and when read
  // back.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  {
    auto db = dao::Database::Open(dir.str(), false, false, "Text");
    db->Execute(R"(CREATE TABLE "T.txt" ("A" TEXT))");
    db->Execute(R"(INSERT INTO "T" VALUES (?))", dao::dbFailOnError, {all});
    db->Close();
  }
  EXPECT_EQ(dao::driverFor("Text")->read(dir.file("T.txt"))[0].rows, (daotest::Rows{{all}}));
}

}  // namespace
