// The statements: names and values from outside stay names and values, bad statements and names are
// refused with their error numbers, and a database keeps its rows however its run ends.
#include <cctype>
#include <filesystem>

#include "fixture.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

int32_t errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const dao::Error& e) {
    EXPECT_FALSE(dao::Errors().empty());
    if (!dao::Errors().empty()) {
      EXPECT_EQ(dao::Errors().back().Number, e.Number());
    }
    return e.Number();
  }
  return 0;
}

TEST(DaoStatements, NamesThatLookLikeSqlStayNames) {
  harness::TempDir dir;
  std::string file = dir.file("n.mdb");
  const std::string odd = "x\"; DROP TABLE keep; --";
  auto db = dao::Database::Create(file, "");
  db->Execute("CREATE TABLE keep (A TEXT)");
  db->Execute("CREATE TABLE \"x\"\"; DROP TABLE keep; --\" (\"B\"\"]\" TEXT)");
  db->Execute("INSERT INTO [x\"; DROP TABLE keep; --] VALUES ('1'' OR ''1''=''1')");
  db->Close();
  db = dao::Database::Open(file, false, false, ";DATABASE=" + file);
  EXPECT_EQ(db->TableDefs(), (std::vector<std::string>{"keep", odd}));
  auto rs = db->OpenRecordset(odd);
  EXPECT_EQ(rs->FieldName(0), "B\"]");
  EXPECT_EQ(rs->Value(0), "1' OR '1'='1");
}

// The one quoting routine: every byte of a hostile name stays in the name, in the statement the
// engine parses and in the SQL it runs; a zero byte is refused.
TEST(DaoStatements, QuotedNamesKeepEveryByteOfAHostileName) {
  const std::pair<std::string, std::string> quoted[] = {
      {"PLAIN", "\"PLAIN\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"", "\"\"\"\""},
      {"[x]", "\"[x]\""},
      {"a]; DROP TABLE keep; --", "\"a]; DROP TABLE keep; --\""},
      {"O'Neil", "\"O'Neil\""},
  };
  for (const auto& [name, sql] : quoted) EXPECT_EQ(dao::quoteIdentifier(name), sql) << name;
  EXPECT_EQ(errorOf([] { dao::quoteIdentifier(std::string("a\0b", 3)); }), dao::kErrInvalidName);

  harness::TempDir dir;
  std::string file = dir.file("q.mdb");
  auto db = dao::Database::Create(file, "");
  db->Execute("CREATE TABLE keep (A TEXT)");
  for (const auto& [name, sql] : quoted) {
    SCOPED_TRACE(name);
    const std::string column = name + "\"]";
    db->Execute("CREATE TABLE " + sql + " (" + dao::quoteIdentifier(column) + " TEXT(40))");
    db->Execute("INSERT INTO " + sql + " (" + dao::quoteIdentifier(column) + ") VALUES (?)", dao::dbFailOnError, {name});
    auto rs = db->OpenRecordset(name);
    EXPECT_EQ(rs->FieldName(0), column);
    EXPECT_EQ(rs->Value(0), name);
  }
  db->Close();
  db = dao::Database::Open(file, false, false, ";DATABASE=" + file);
  std::vector<std::string> tables = db->TableDefs();
  EXPECT_EQ(tables.size(), std::size(quoted) + 1);
  EXPECT_EQ(tables.front(), "keep");
}

TEST(DaoStatements, BadStatementsAndNamesAreRefusedWithTheirNumbers) {
  harness::TempDir dir;
  auto db = dao::Database::Open(dir.str(), false, false, "dBase IV");
  db->Execute("CREATE TABLE Person (NAME TEXT(3), AGE LONG)");
  const std::pair<const char*, int32_t> cases[] = {
      {"CREATE TABLE \"\" (A TEXT)", dao::kErrInvalidName},
      {"CREATE TABLE \"../up\" (A TEXT)", dao::kErrInvalidName},
      {"CREATE TABLE \"a\\b\" (A TEXT)", dao::kErrInvalidName},
      {"CREATE TABLE PERSON (A TEXT)", dao::kErrTableExists},  // names ignore case
      {"CREATE TABLE T2 (A TEXT, a TEXT)", dao::kErrInvalidName},
      {"CREATE TABLE T3 (X TEXT, [] TEXT, V TEXT)", dao::kErrInvalidName},  // a worksheet's header would end there
      {"DROP TABLE Person", dao::kErrUnsupportedStatement},
      {"SELECT * FROM Person", dao::kErrUnsupportedStatement},
      {"INSERT INTO Person VALUES ('a', '1'); DROP TABLE Person", dao::kErrSyntax},
      {"INSERT INTO Person VALUES ('a')", dao::kErrSyntax},  // fewer values than fields
      {"INSERT INTO Person (NAME, CITY) VALUES ('a', 'b')", dao::kErrUnknownField},
      {"INSERT INTO Nobody VALUES ('a')", dao::kErrObjectNotFound},
      {"INSERT INTO Person VALUES ('abcd', '1')", dao::kErrFieldTooSmall},
      {"INSERT INTO Person VALUES ('abc", dao::kErrSyntax},
  };
  for (auto [statement, number] : cases) EXPECT_EQ(errorOf([&] { db->Execute(statement); }), number) << statement;
  // Too few bound values for the statement's parameters.
  EXPECT_EQ(errorOf([&] { db->Execute("INSERT INTO Person VALUES (?, ?)", dao::dbFailOnError, {"a"}); }), dao::kErrSyntax);
  db->Execute("INSERT INTO Person VALUES (?, -12)", dao::dbFailOnError, {"abc"});
  db->Close();
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"Person.dbf"}));
  db = dao::Database::Open(dir.str(), false, false, "dBase IV");
  EXPECT_EQ(daotest::readAll(*db, "person.dbf"), (daotest::Rows{{"abc", "-12"}}));
}

// A field named twice in an INSERT would take one of its two values and drop the other without a
// word: refused as CREATE TABLE refuses a field defined twice, in every kind of database.
TEST(DaoStatements, AnInsertNamingAFieldTwiceIsRefused) {
  for (const char* connect : {"dBase III", "Text", ""}) {
    SCOPED_TRACE(connect);
    harness::TempDir dir;
    const bool engine = *connect == '\0';
    auto db = engine ? dao::Database::Create(dir.file("n.mdb"), "") : dao::Database::Open(dir.str(), false, false, connect);
    db->Execute("CREATE TABLE N (d TEXT(5), e TEXT(5))");
    for (const char* statement : {"INSERT INTO N (d, d) VALUES (?, ?)", "INSERT INTO N (e, d, [D]) VALUES (?, ?, ?)"}) {
      EXPECT_EQ(errorOf([&] { db->Execute(statement, dao::dbFailOnError, {"1", "2", "3"}); }), dao::kErrInvalidName)
          << statement;
      ASSERT_FALSE(dao::Errors().empty());
      EXPECT_NE(dao::Errors().back().Description.find("'d'"), std::string::npos) << dao::Errors().back().Description;
    }
    db->Execute("INSERT INTO N (e, d) VALUES (?, ?)", dao::dbFailOnError, {"1", "2"});
    EXPECT_EQ(daotest::readAll(*db, "N"), (daotest::Rows{{"2", "1"}}));
  }
}

TEST(DaoStatements, ADatabaseLeftWithoutCloseAfterAStopKeepsItsRows) {
  for (const char* connect : {"Jet 2.x", "dBase III", "Lotus WK3"}) {
    SCOPED_TRACE(connect);
    harness::TempDir dir;
    bool jet = std::string(connect) == "Jet 2.x";
    std::string name = jet ? dir.file("a.mdb") : std::string(connect) == "Lotus WK3" ? dir.file("a.wk3") : dir.str();
    {
      auto db = jet ? dao::Database::Create(name, "") : dao::Database::Open(name, false, false, connect);
      db->Execute("CREATE TABLE T (A TEXT(5))");
      db->Execute("INSERT INTO T VALUES ('one')");
      db->Execute("INSERT INTO T VALUES ('two')");
      EXPECT_NE(errorOf([&] { db->Execute("INSERT INTO T VALUES ('toolong')"); }), 0);
      // The run stops here; the object goes away without Close.
    }
    auto db = dao::Database::Open(name, false, false, jet ? ";DATABASE=" + name : std::string(connect));
    EXPECT_EQ(daotest::readAll(*db, "T"), (daotest::Rows{{"one"}, {"two"}}));
  }
}

TEST(DaoStatements, TableNamesAreCheckedForTheirTargetBeforeAnythingIsMade) {
  struct Case {
    std::vector<std::string> names;
    const char* connect;
    int32_t number;
  };
  const Case cases[] = {
      {{"PERSON", "HOUSE"}, "dBase III", 0},
      {{"PERSON", ""}, "dBase III", dao::kErrInvalidName},
      {{"../PERSON"}, "Text", dao::kErrInvalidName},
      {{"a\\b"}, "Jet 2.x", dao::kErrInvalidName},
      {{"PERSON", "Person"}, "Jet 2.x", dao::kErrTableExists},
      {{"PERSON", "HOUSE"}, "Excel 8.0", 0},  // a sheet per table
      {{"PERSON", "HOUSE"}, "Excel 4.0", dao::kErrCannotOpen},  // one table a worksheet file
      {{"PERSON"}, "Excel 3.0", 0},
      {{"SIXTEEN_LETTERS_"}, "Lotus WK1", dao::kErrInvalidName},
      {{"SIXTEEN_LETTERS_"}, "Lotus WK3", 0},
      {{"PERSON"}, "Paradox 4.x", dao::kErrNoDriver},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { dao::CheckTableNames(c.names, c.connect); }), c.number) << c.connect;
}

// Names match ignoring the case of A-Z only, as SQLite's do, whatever the user's locale: under a
// Latin-1 locale the C library would fold the Windows-1252 bytes of "\xC4" and "\xE4" together.
TEST(DaoStatements, NamesMatchIgnoringTheCaseOfPlainLettersOnlyUnderAnyLocale) {
  harness::Latin1Ctype latin1;
  if (!latin1.ok()) GTEST_SKIP() << "no Latin-1 locale can be built here (localedef)";
  ASSERT_EQ(std::tolower(0xC4), 0xE4);  // the locale folds these bytes
  EXPECT_EQ(errorOf([] { dao::CheckTableNames({"\xC4GE", "\xE4ge"}, "Jet 2.x"); }), 0);
  EXPECT_EQ(errorOf([] { dao::CheckTableNames({"AGE", "age"}, "Jet 2.x"); }), dao::kErrTableExists);
}

TEST(DaoStatements, AFreshOpenReplacesAnOldWorksheetOnlyWhenATableIsWritten) {
  harness::TempDir dir;
  std::string wk3 = dir.file("a.wk3");
  auto db = dao::Database::Open(wk3, false, false, "Lotus WK3");
  db->Execute("CREATE TABLE OLD (A TEXT)");
  db->Close();
  const std::string before = harness::readFile(wk3);
  // Nothing made: the old file stays.
  dao::Database::OpenNew(wk3, "Lotus WK3")->Close();
  EXPECT_EQ(harness::readFile(wk3), before);
  db = dao::Database::OpenNew(wk3, "Lotus WK3");
  EXPECT_TRUE(db->TableDefs().empty());
  db->Execute("CREATE TABLE NEW (A TEXT)");
  EXPECT_EQ(harness::readFile(wk3), before);
  db->Close();
  EXPECT_EQ(dao::Database::Open(wk3, false, false, "Lotus WK3")->TableDefs(), std::vector<std::string>{"NEW"});
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.wk3"});
}

TEST(DaoStatements, AnOldFileIsReplacedOnlyOnceTheNewOneIsComplete) {
  harness::TempDir dir;
  // A created database: the old file stays until Close.
  std::string mdb = dir.file("old.mdb");
  harness::writeFile(mdb, "old contents");
  auto db = dao::Database::Create(mdb, "");
  db->Execute("CREATE TABLE T (A TEXT)");
  EXPECT_EQ(harness::readFile(mdb), "old contents");
  db->Close();
  EXPECT_EQ(harness::readFile(mdb).substr(0, 15), "SQLite format 3");

  // A table whose new contents cannot be written leaves its old file as it was.
  harness::TempDir folder;
  db = dao::Database::Open(folder.str(), false, false, "dBase III");
  db->Execute("CREATE TABLE T (A TEXT)");
  db->Execute("INSERT INTO T VALUES ('kept')");
  db->Close();
  std::string before = harness::readFile(folder.file("T.dbf"));
  db = dao::Database::Open(folder.str(), false, false, "dBase III");
  db->Execute("CREATE TABLE T (A TEXT)");  // replaces the table read from the file
  db->Execute("INSERT INTO T VALUES (?)", dao::dbFailOnError, {std::string(300, 'x')});
  EXPECT_EQ(errorOf([&] { db->Close(); }), dao::kErrFieldTooSmall);
  EXPECT_EQ(harness::readFile(folder.file("T.dbf")), before);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"T.dbf"}));
}

}  // namespace
