// Recordsets over every writable format: positions, filters and sorts in the engine's syntax, edits
// and deletions that the file holds once the database is closed.
#include "fixture.h"
#include "harness.h"
#include "internal.h"
#include "sql.h"

namespace {

using daotest::Rows;

struct Opened {
  std::string name, connect, table;
};

// PERSON with the tricky rows, written for a target, and how to open it again.
Opened person(const daotest::Target& t, const harness::TempDir& dir) {
  bool jet = std::string(t.connect) == "Jet 2.x";
  std::string file = dir.file(std::string("PERSON.") + t.extension);
  std::string name = t.folder ? dir.str() : file;
  auto db = jet ? dao::Database::Create(file, "") : dao::Database::Open(name, false, false, t.connect);
  db->Execute("CREATE TABLE PERSON (NAME TEXT(30), CITY TEXT(30), AGE TEXT(3))");
  for (const auto& row : daotest::trickyRows()) db->Execute("INSERT INTO PERSON VALUES (?, ?, ?)", dao::dbFailOnError, row);
  db->Close();
  std::string connect = jet ? ";DATABASE=" + file : std::string(t.reopen);
  return {name, connect, t.folder ? std::string("PERSON.") + t.extension : "PERSON"};
}

std::vector<std::string> column(dao::Recordset& rs, int field) {
  std::vector<std::string> v;
  for (int32_t r = 0; r < rs.size(); ++r) v.push_back(rs.At(r, field));
  return v;
}

TEST(DaoRecordsets, FilterAndSortUseTheEnginesSyntaxWithBoundConstants) {
  harness::TempDir dir;
  Opened o = person(daotest::targets()[0], dir);
  auto db = dao::Database::Open(o.name, false, false, o.connect);
  auto rs = db->OpenRecordset(o.table);
  struct Case {
    const char* filter;
    const char* sort;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"[AGE] > 9", "", {"O'NEIL", "'; DROP TABLE x; --"}},  // numbers compare as numbers
      {"[NAME] = 'O''NEIL'", "", {"O'NEIL"}},
      {"NAME Like \"*', '*\"", "", {"a', 'b"}},
      // A text field sorts as text.
      {"CITY Like 'M?nchen' Or AGE Between 30 And 40", "[AGE] desc", {"O'NEIL", "'; DROP TABLE x; --"}},
      {"Not ([CITY] In ('Dublin', 'x\"y'))", "NAME", {"", "'; DROP TABLE x; --"}},
      {"", "[NAME] desc", {"a', 'b", "O'NEIL", "'; DROP TABLE x; --", ""}},
      {"", "[AGE], NAME DESC", {"", "'; DROP TABLE x; --", "O'NEIL", "a', 'b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " / " + c.sort);
    rs->Filter = c.filter;
    rs->Sort = c.sort;
    auto narrowed = rs->OpenRecordset();
    EXPECT_EQ(column(*narrowed, 0), c.names);
  }
  const std::pair<const char*, int32_t> bad[] = {
      {"[NAME] = 'x'; DROP TABLE PERSON", dao::kErrSyntax},
      {"[NOBODY] = 1", dao::kErrUnknownField},
      {"NAME = ", dao::kErrSyntax},
      {"NAME Like 5", dao::kErrSyntax},
  };
  for (auto [filter, number] : bad) {
    rs->Filter = filter;
    rs->Sort = "";
    try {
      rs->OpenRecordset();
      ADD_FAILURE() << filter;
    } catch (const dao::Error& e) {
      EXPECT_EQ(e.Number(), number) << filter;
    }
  }
  rs->Filter = "";
  rs->Sort = "[AGE] desc; DELETE FROM PERSON";
  EXPECT_THROW(rs->OpenRecordset(), dao::Error);
  EXPECT_EQ(daotest::readAll(*db, o.table).size(), 4u);
}

// Like with the engine's wildcards, on the characters (not the bytes) of a value, ignoring case.
TEST(DaoRecordsets, LikeTakesTheEnginesWildcards) {
  struct Case {
    const char* value;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"1", "[12]", true},          {"2", "[12]", true},       {"3", "[12]", false},       {"12", "[12]", false},
      {"[12]", "[12]", false},      {"McDonald", "MC*", true}, {"MC", "MC*", true},        {"AMC", "MC*", false},
      {"x", "?", true},             {"", "?", false},          {"xy", "?", false},         {"\xC3\xBC", "?", true},
      {"7", "#", true},             {"a", "#", false},         {"25", "2#", true},         {"2a", "2#", false},
      {"c", "[a-d]", true},         {"e", "[a-d]", false},     {"e", "[!a-d]", true},      {"b", "[!a-d]", false},
      {"*", "[*]", true},           {"a", "[*]", false},       {"a?b", "a[?]b", true},     {"axb", "a[?]b", false},
      {"M\xC3\x9CLLER", "m\xC3\xBC*", true}, {"a%b", "a%b", true},     {"axb", "a_b", false},      {"[x", "[x", true},
      {"abcabd", "*ab?", true},     {"aaa", "*a*a*a*", true},  {"aa", "*a*a*a*", false},   {"", "*", true},
      // A damaged sequence (a database of another program may hold one) is matched as the table
      // shows it: one "?" for the bytes that begin no character or are cut short, and the byte
      // that breaks a sequence off is a character of its own.
      {"a\x80" "b", "a[?]b", true}, {"a\xBF" "b", "a[?]b", true}, {"\xC3(", "?(", true}, {"\xE2\x82|", "?|", true},
  };
  for (const Case& c : cases) EXPECT_EQ(dao::likeMatch(c.value, c.pattern), c.match) << c.value << " Like " << c.pattern;

  // Through a filter: a number column matched by its digits, a text column by its letters.
  harness::TempDir dir;
  auto db = dao::Database::Open(dir.str(), false, false, "dBase IV");
  db->Execute("CREATE TABLE H (NAME TEXT(12), TENURE NUMERIC(1,0), X TEXT(2))");
  const Rows rows = {{"McDonald", "1", "a"}, {"MCCOY", "2", "bc"}, {"Macey", "3", "d"}, {"DOMC", "12", ""}};
  for (const auto& r : rows) db->Execute("INSERT INTO H VALUES (?, ?, ?)", dao::dbFailOnError, r);
  auto rs = db->OpenRecordset("H");
  const std::pair<const char*, std::vector<std::string>> filters[] = {
      {"TENURE Like '[12]'", {"McDonald", "MCCOY"}}, {"NAME Like 'MC*'", {"McDonald", "MCCOY"}},
      {"X Like '?'", {"McDonald", "Macey"}},          {"TENURE Like '#'", {"McDonald", "MCCOY", "Macey"}},
      {"NAME Not Like '*c*'", {}},                     {"TENURE Like '##' And NAME Like '*MC'", {"DOMC"}}};
  for (const auto& [filter, names] : filters) {
    rs->Filter = filter;
    EXPECT_EQ(column(*rs->OpenRecordset(), 0), names) << filter;
  }
}

TEST(DaoRecordsets, PositionsCountTheRecordsReachedSoFar) {
  harness::TempDir dir;
  Opened o = person(daotest::targets()[0], dir);
  auto db = dao::Database::Open(o.name, false, false, o.connect);
  auto rs = db->OpenRecordset(o.table);
  EXPECT_EQ(rs->AbsolutePosition(), 0);
  EXPECT_EQ(rs->RecordCount(), 1);
  rs->MoveNext();
  rs->MoveNext();
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(rs->Value(1), "M\xFCnchen");
  rs->MoveFirst();
  EXPECT_EQ(rs->RecordCount(), 3);
  rs->MoveLast();
  EXPECT_EQ(rs->RecordCount(), 4);
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_THROW(rs->Value(0), dao::Error);
  EXPECT_THROW(rs->setAbsolutePosition(4), dao::Error);
}

TEST(DaoRecordsets, EditsAndDeletionsAreInTheFileAfterClose) {
  for (const daotest::Target& t : daotest::targets()) {
    SCOPED_TRACE(t.connect);
    harness::TempDir dir;
    Opened o = person(t, dir);
    {
      auto db = dao::Database::Open(o.name, false, false, o.connect);
      auto all = db->OpenRecordset(o.table);
      all->Sort = "NAME";
      auto rs = all->OpenRecordset();
      rs->setAbsolutePosition(1);  // '; DROP TABLE x; --
      rs->Delete();
      EXPECT_EQ(rs->Value(0), "O'NEIL");
      rs->MoveNext();
      rs->Edit();
      rs->SetValue(1, "Gen\xE8ve, \"old\"");
      EXPECT_EQ(rs->Value(1), "Gen\xE8ve, \"old\"");
      rs->Update();
      // dBase files and databases keep field widths (AGE holds 3 characters); text and worksheets
      // have none.
      std::string ext = t.extension;
      if (ext == "dbf" || ext == "mdb") {
        rs->setAbsolutePosition(0);
        rs->Edit();
        rs->SetValue(2, "9999");
        EXPECT_THROW(rs->Update(), dao::Error);
        rs->CancelUpdate();
        EXPECT_EQ(rs->Value(2), "");
      }
      all->Requery();
      EXPECT_EQ(all->size(), 3);
      db->Close();
    }
    auto db = dao::Database::Open(o.name, false, false, o.connect);
    EXPECT_EQ(daotest::readAll(*db, o.table),
              (Rows{{"O'NEIL", "Dublin", "34"}, {"a', 'b", "Gen\xE8ve, \"old\"", "7"}, {"", "", ""}}));
  }
}

}  // namespace

namespace {

// Columns that take the names of the engine's row number (any letter case), in every target: an
// edit or a deletion reaches the row the user sees and no other, and rows are listed and written
// back in the order they were written, not in that column's order.
TEST(DaoRecordsets, ColumnsNamedAfterTheRowNumberNeverDecideWhichRowAnEditReaches) {
  const std::vector<std::vector<std::string>> cases = {{"ROWID"}, {"rowid"}, {"OID"}, {"_ROWID_"}, {"_RowId_", "oid", "RowID"}};
  // Each row's key columns hold the same value; the first and the third share theirs.
  const std::vector<std::pair<std::string, std::string>> written = {{"3", "first"}, {"1", "second"}, {"3", "third"}};
  for (const daotest::Target& t : daotest::targets()) {
    for (const std::vector<std::string>& keys : cases) {
      SCOPED_TRACE(std::string(t.connect) + " " + keys[0] + (keys.size() > 1 ? " and more" : ""));
      harness::TempDir dir;
      const bool jet = std::string(t.connect) == "Jet 2.x";
      const std::string file = dir.file(std::string("T.") + t.extension);
      const std::string name = t.folder ? dir.str() : file;
      const std::string table = t.folder ? std::string("T.") + t.extension : "T";
      const std::string connect = jet ? ";DATABASE=" + file : std::string(t.reopen);
      std::string create = "CREATE TABLE T (", marks;
      for (const std::string& k : keys) {
        create += "\"" + k + "\" TEXT(5), ";
        marks += "?, ";
      }
      {
        auto db = jet ? dao::Database::Create(file, "") : dao::Database::Open(name, false, false, t.connect);
        db->Execute(create + "NAME TEXT(10))");
        for (const auto& [key, text] : written) {
          std::vector<std::string> values(keys.size(), key);
          values.push_back(text);
          db->Execute("INSERT INTO T VALUES (" + marks + "?)", dao::dbFailOnError, values);
        }
        db->Close();
      }
      const int field = static_cast<int>(keys.size());
      auto db = dao::Database::Open(name, false, false, connect);
      auto rs = db->OpenRecordset(table);
      EXPECT_EQ(column(*rs, field), (std::vector<std::string>{"first", "second", "third"}));
      rs->MoveFirst();
      rs->Edit();
      rs->SetValue(field, "FIRST");
      if (jet && keys.size() == 3) {
        // An engine table whose columns take all three names has no row number left to tell its
        // rows apart: it is read, and an edit is refused rather than sent to every row alike.
        try {
          rs->Update();
          ADD_FAILURE() << "an edit without a row identity";
        } catch (const dao::Error& e) {
          EXPECT_EQ(e.Number(), dao::kErrReadOnly);
        }
        rs->CancelUpdate();
        EXPECT_THROW(rs->Delete(), dao::Error);
        continue;
      }
      rs->Update();
      rs->setAbsolutePosition(2);
      rs->Delete();
      db->Close();
      db = dao::Database::Open(name, false, false, connect);
      std::vector<std::string> first(keys.size(), "3"), second(keys.size(), "1");
      first.push_back("FIRST");
      second.push_back("second");
      EXPECT_EQ(daotest::readAll(*db, table), (Rows{first, second}));
    }
  }
}

// A table from elsewhere may hold a number with more decimals than its field says (-2.5 in N(6,0))
// or more digits than a double keeps: an edit of another row or of another field of its row, or a
// deletion, writes it back as it was, never rounded. A value the user types is kept as typed when
// it fits its field, and refused, naming the field and the value, when it does not.
TEST(DaoRecordsets, NumbersNobodyEditedAreWrittenBackAsTheyWere) {
  enum Change { OtherRow, OtherField, Deletion, TypedFits, TypedTooLong };
  // A record: deletion flag, NAME(5), N(6,0), BIG(20,2).
  auto record = [](const std::string& name, const std::string& n, const std::string& big) {
    auto right = [](const std::string& v, size_t w) { return std::string(w - v.size(), ' ') + v; };
    return " " + name + std::string(5 - name.size(), ' ') + right(n, 6) + right(big, 20);
  };
  const std::string first = record("a", "-2.5", "12345678901234567.89"), second = record("b", "-1.5", "0.10");
  for (const char* connect : {"dBase III", "dBase 5.0", "FoxPro 2.6"}) {
    for (Change change : {OtherRow, OtherField, Deletion, TypedFits, TypedTooLong}) {
      SCOPED_TRACE(std::string(connect) + " " + std::to_string(change));
      harness::TempDir dir;
      {
        auto db = dao::Database::Open(dir.str(), false, false, connect);
        db->Execute("CREATE TABLE T (NAME TEXT(5), N NUMERIC(6,0), BIG NUMERIC(20,2))");
        for (const char* name : {"a", "b", "c"}) db->Execute("INSERT INTO T VALUES (?, 1, 1)", dao::dbFailOnError, {name});
        db->Close();
      }
      // The first two records as another program wrote them.
      std::string bytes = harness::readFile(dir.file("T.dbf"));
      const size_t header = dao::u16at(bytes, 8), length = dao::u16at(bytes, 10);
      ASSERT_EQ(length, first.size());
      bytes.replace(header, 2 * length, first + second);
      harness::writeFile(dir.file("T.dbf"), bytes);

      auto db = dao::Database::Open(dir.str(), false, false, connect);
      auto rs = db->OpenRecordset("T");
      EXPECT_EQ(column(*rs, 1), (std::vector<std::string>{"-2.5", "-1.5", "1"}));
      EXPECT_EQ(column(*rs, 2), (std::vector<std::string>{"12345678901234567.89", "0.10", "1.00"}));
      rs->setAbsolutePosition(change == OtherField ? 0 : 2);
      if (change == Deletion) {
        rs->Delete();
      } else {
        rs->Edit();
        if (change == TypedFits) rs->SetValue(1, "0.125");
        else if (change == TypedTooLong) rs->SetValue(1, "1234.5678");
        else rs->SetValue(0, "z");
        rs->Update();
      }
      if (change == TypedTooLong) {
        try {
          db->Close();
          ADD_FAILURE() << "a value longer than its field was written";
        } catch (const dao::Error& e) {
          EXPECT_EQ(e.Number(), dao::kErrFieldTooSmall);
          EXPECT_NE(e.Description().find("'1234.5678'"), std::string::npos) << e.Description();
          EXPECT_NE(e.Description().find("field N "), std::string::npos) << e.Description();
        }
        EXPECT_EQ(harness::readFile(dir.file("T.dbf")), bytes);
        continue;
      }
      db->Close();
      const std::string after = harness::readFile(dir.file("T.dbf"));
      const std::string third = change == OtherRow ? record("z", "1", "1.00") : change == TypedFits ? record("c", "0.125", "1.00")
                                                                                                  : record("c", "1", "1.00");
      const std::string kept = (change == OtherField ? record("z", "-2.5", "12345678901234567.89") : first) + second +
                               (change == Deletion ? std::string() : third);
      EXPECT_EQ(after.substr(header, after.size() - header - 1), kept);
    }
  }
}

}  // namespace
