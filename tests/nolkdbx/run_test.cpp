// The database export run in process on the three-level set, with real Exp controls, the real
// engine and drivers, and a recording host: every target carries the selected rows back unchanged
// (and the outside readers agree), a hierarchical export makes one table per window, and the
// checks, refusals, questions and failures end as the user and the client need.
#include <filesystem>

#include "fixture.h"
#include "../dao/fixture.h"
#include "stopped_group.h"

namespace {

using dbxtest::Fixture;
using nolkdbx::DbxRun;
using Rows = std::vector<std::vector<std::string>>;
namespace fs = std::filesystem;

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

Rows trimmed(Rows rows) {
  for (auto& r : rows)
    for (auto& v : r) v = rtrim(v);
  return rows;
}

std::string number(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

// The rows the export must write: the records' values, HH a number and NAME a text.
Rows houseRows(size_t count) {
  Rows rows;
  for (size_t k = 0; k < count; ++k)
    rows.push_back({number(dbxtest::houses()[k].substr(0, 3)), rtrim(dbxtest::houses()[k].substr(3, 20))});
  return rows;
}

class Run : public Fixture {
 protected:
  std::unique_ptr<dao::Database> reopen(const std::string& target, const std::string& name) {
    return dao::Database::Open(name, false, true, target == "Jet 2.x" ? "" : target);
  }
  Rows read(const std::string& target, const std::string& name, const std::string& table) {
    auto db = reopen(target, name);
    return daotest::readAll(*db, table);
  }
  // The database's name for a destination: its folder for targets of a file per table.
  std::string database(const std::string& destination) {
    return run->TableIsFile ? fs::path(destination).parent_path().string() + "/" : destination;
  }
  void expectEnded(const std::string& how) {
    EXPECT_EQ(rec.statuses.empty() ? "" : rec.statuses.back(), how);
    EXPECT_EQ(std::vector<int>({rec.hidden, rec.finished, rec.unloaded}), std::vector<int>({1, 1, 1}));
  }
};

TEST_F(Run, EveryTargetCarriesTheSelectedHouseholdsBackUnchanged) {
  for (const nolkdbx::Target& t : nolkdbx::targets()) {
    SCOPED_TRACE(t.name);
    harness::TempDir where;
    windows.clear();
    controls.clear();
    rec = {};
    window("HOUSE", {"HH", "NAME"}, "HH:1 to 3");
    makeRun();
    rec.targetChoices = {t.name};
    rec.destination = where.file(std::string("HOMES.") + t.extension);
    ASSERT_EQ(run->Start(), DbxRun::Ending::Success) << sink.lastText();
    EXPECT_EQ(rec.pickedInitial, std::string("HOUSE.") + t.extension);
    EXPECT_EQ(rec.pickedFilter, std::string(t.filter) + "|" + t.pattern);
    auto db = reopen(t.name, database(rec.destination));
    EXPECT_EQ(db->TableDefs(), std::vector<std::string>({"HOMES"}));
    EXPECT_EQ(trimmed(daotest::readAll(*db, "HOMES")), trimmed(houseRows(3)));
    EXPECT_EQ(where.names(), std::vector<std::string>({std::string("HOMES.") + t.extension}));
    const std::string announced = t.tableIsFile ? rec.destination : rec.destination + ">HOMES";
    EXPECT_EQ(rec.names, std::vector<std::string>({announced}));
    EXPECT_EQ(controls[0]->Projection(), "_delimiter=\"', '\"; << _field(0),_field(1);");
    expectEnded("Success");
  }
}

TEST_F(Run, AHierarchicalExportMakesOneTablePerWindowWithTheJoinedRows) {
  // Every target that holds more than one table (a workbook holds a sheet per table).
  for (const nolkdbx::Target& t : nolkdbx::targets()) {
    const std::string name = t.name;
    if (name == "Excel 3.0" || name == "Excel 4.0") continue;
    SCOPED_TRACE(name);
    harness::TempDir where;
    windows.clear();
    controls.clear();
    rec = {};
    window("VISIT", {"HH", "PN", "VN", "DAYS"});
    window("PERSON", {"AGE", "PN"});
    window("HOUSE", {"NAME"});
    makeRun();
    rec.targetChoices = {name};
    rec.destination = where.file(std::string("VISITS.") + t.extension);
    rec.editNames = true;
    rec.tableNames = {"VISITS", "Person's", "'; DROP TABLE x; --"};
    ASSERT_EQ(run->Start(), DbxRun::Ending::Success) << sink.lastText();
    auto db = reopen(name, database(rec.destination));
    std::vector<std::string> tables = db->TableDefs();
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, std::vector<std::string>({"'; DROP TABLE x; --", "Person's", "VISITS"}));
    Rows visits, persons, households;
    const auto& v = dbxtest::visits();
    for (const std::string& r : v)
      visits.push_back({number(r.substr(0, 3)), number(r.substr(3, 2)), number(r.substr(5, 1)), number(r.substr(6, 3))});
    // Visits of persons 1/1, 1/1, 1/2 and 3/1; their persons and households.
    persons = {{"34", "1"}, {"34", "1"}, {"99", "2"}, {"71", "1"}};
    households = {{"O'NEIL"}, {"O'NEIL"}, {"O'NEIL"}, {"'; DROP TABLE x; --"}};
    EXPECT_EQ(trimmed(daotest::readAll(*db, "VISITS")), trimmed(visits));
    EXPECT_EQ(trimmed(daotest::readAll(*db, "Person's")), trimmed(persons));
    EXPECT_EQ(trimmed(daotest::readAll(*db, "'; DROP TABLE x; --")), trimmed(households));
    if (t.extension == std::string("xls")) {
      // One workbook, its sheets in the order of the windows, as an outside reader sees them.
      int status = -1;
      std::string sheets = harness::runProgram(
          {"/usr/bin/python3", "-c",
           "import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1])\n"
           "for s in b.sheets(): print(s.name, s.nrows, s.ncols, sep='|')",
           rec.destination},
          &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(sheets, "VISITS|5|4\nPerson's|5|2\n'; DROP TABLE x; --|5|1\n");
    }
    const std::string f = t.tableIsFile ? where.file("") : rec.destination + ">";
    const std::string ext = t.tableIsFile ? std::string(".") + t.extension : "";
    EXPECT_EQ(rec.names, std::vector<std::string>({f + "'; DROP TABLE x; --" + ext, f + "Person's" + ext, f + "VISITS" + ext}));
    expectEnded("Success");
  }
}


// The outside readers open what the run wrote and find the same rows.
TEST_F(Run, OutsideReadersFindTheExportedRows) {
  const char* const dbfRead = R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp1252', char_decode_errors='strict')
for r in t:
    sys.stdout.buffer.write(('|'.join(str(v).rstrip() for v in r.values()) + '\n').encode('cp1252'))
)";
  const char* const xlsRead = R"(
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
for r in range(1, s.nrows):
    sys.stdout.buffer.write(('|'.join(str(c).rstrip() for c in s.row_values(r)) + '\n').encode('cp1252'))
)";
  // HH is a number: an integer to dbfread and SQLite, a number cell (a float) to xlrd.
  const std::string integers = "1|O'NEIL\n2|a', 'b\n3|'; DROP TABLE x; --\n";
  const std::string floats = "1.0|O'NEIL\n2.0|a', 'b\n3.0|'; DROP TABLE x; --\n";
  for (const char* target : {"dBase III", "dBase IV", "dBase 5.0", "FoxPro 2.0", "FoxPro 2.5", "FoxPro 2.6", "Excel 3.0",
                             "Excel 4.0", "Excel 5.0", "Excel 8.0", "Jet 2.x"}) {
    SCOPED_TRACE(target);
    harness::TempDir where;
    windows.clear();
    controls.clear();
    rec = {};
    window("HOUSE", {"HH", "NAME"}, "HH:1 to 3");
    makeRun().SelectTarget(target);
    rec.destination = where.file("HOMES." + run->TargetExtension);
    ASSERT_EQ(run->Start(), DbxRun::Ending::Success) << sink.lastText();
    int status = -1;
    std::string got;
    if (run->TargetExtension == "dbf") {
      got = harness::runProgram({"/usr/bin/python3", "-c", dbfRead, rec.destination}, &status);
    } else if (run->TargetExtension == "xls") {
      got = harness::runProgram({"/usr/bin/python3", "-c", xlsRead, rec.destination}, &status);
    } else {
      got = harness::runProgram({"sqlite3", "-batch", rec.destination, "SELECT count(*) FROM HOMES;"}, &status);
      EXPECT_EQ(got, "3\n");
      got = harness::runProgram({"sqlite3", "-batch", rec.destination, "SELECT HH || '|' || rtrim(NAME) FROM HOMES;"}, &status);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, run->TargetExtension == "xls" ? floats : integers);
  }
}

TEST_F(Run, ChecksBeforeTheDestinationKeepTheFrameAndMakeNothing) {
  window("PERSON", {"HH", "AGE"});
  auto& added = window("HOUSE", {});
  makeRun();
  EXPECT_EQ(run->Start(), DbxRun::Ending::None);
  EXPECT_EQ(sink.lastText(), "No fields have been selected.");
  EXPECT_EQ(rec.focused, std::vector<std::string>({"1"}));
  added.fields = {"NAME", "NOPE"};
  EXPECT_EQ(run->Start(), DbxRun::Ending::None);
  EXPECT_EQ(sink.lastText(), "Error in the field list.");
  added.fields = {"NAME"};
  // The target dialog cancelled: nothing said.
  sink.clear();
  rec.targetChoices = {""};
  EXPECT_EQ(run->Start(), DbxRun::Ending::None);
  EXPECT_TRUE(sink.prompts.empty());
  // Excel 3.0 or 4.0 with an added file: refused, the dialog again until another target.
  run->SelectTarget("Excel 3.0");
  rec.targetChoices = {"Excel 4.0", "Jet 2.x"};
  rec.destination = "";
  EXPECT_EQ(run->Start(), DbxRun::Ending::None);
  ASSERT_EQ(sink.prompts.size(), 3u);
  for (int k : {0, 1})
    EXPECT_EQ(sink.prompts[size_t(k)].text,
              "Hierarchical exports are not possible with Excel 3.0 or Excel 4.0. Please re-select target.");
  EXPECT_EQ(run->TargetType, "Jet 2.x");
  // The destination cancelled.
  EXPECT_EQ(sink.lastText(), "Exiting export setup...");
  EXPECT_EQ(rec.picked, 1);
  EXPECT_EQ(std::vector<int>({rec.chooser, rec.hidden, rec.finished, rec.unloaded}), std::vector<int>({3, 0, 0, 0}));
  EXPECT_TRUE(rec.names.empty());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(nolkdbx::targetList(1).size(), 13u);
  EXPECT_EQ(nolkdbx::targetList(2).size(), 11u);
}

// Names the engine would refuse, or that would land in one file, stop the run before the
// questions about files and before anything is made.
TEST_F(Run, TableNamesTheEngineWouldRefuseStopTheRunBeforeAnythingIsMade) {
  struct Case {
    const char* target;
    std::vector<std::string> names;
    int error;
  };
  const std::vector<Case> cases = {
      {"dBase IV", {"VISITS", ""}, dao::kErrInvalidName},
      {"Jet 2.x", {"VISITS", "a/b"}, dao::kErrInvalidName},
      {"Text", {"VISITS", "..\\up"}, dao::kErrInvalidName},
      {"Lotus WK3", {"VISITS", "visits"}, dao::kErrTableExists},
      {"Excel 5.0", {"VISITS", "a:b"}, dao::kErrInvalidName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    windows.clear();
    controls.clear();
    rec = {};
    sink.clear();
    window("VISIT", {"HH", "DAYS"});
    window("PERSON", {"AGE"});
    makeRun().SelectTarget(c.target);
    harness::writeFile(out.file("PERSON.dbf"), "kept");
    rec.destination = out.file(std::string("VISITS.") + run->TargetExtension);
    rec.editNames = true;
    rec.tableNames = c.names;
    EXPECT_EQ(run->Start(), DbxRun::Ending::None);
    ASSERT_EQ(sink.prompts.size(), 1u);  // no question about PERSON.dbf
    EXPECT_EQ(sink.lastText().rfind("Error number: " + std::to_string(c.error) + "\r", 0), 0u) << sink.lastText();
    EXPECT_EQ(out.names(), std::vector<std::string>({"PERSON.dbf"}));
    EXPECT_TRUE(rec.names.empty());
    EXPECT_EQ(rec.hidden, 0);
  }
}

TEST_F(Run, ExistingTableFilesAreReplacedOnlyWithConsentAndWhenComplete) {
  window("PERSON", {"HH", "PN", "AGE"}, "HH:1 to 3");
  window("HOUSE", {"NAME"});
  makeRun().SelectTarget("dBase III");
  harness::writeFile(out.file("PERSON.dbf"), "old persons");
  harness::writeFile(out.file("HOUSE.dbf"), "old houses");
  rec.destination = out.file("PERSON.dbf");
  // Yes for the first, No for the second: nothing is touched or announced.
  sink.answer(prompt::Yes).answer(prompt::No);
  EXPECT_EQ(run->Start(), DbxRun::Ending::None);
  ASSERT_EQ(sink.prompts.size(), 2u);
  EXPECT_EQ(sink.prompts[1].text, "OK to delete? If not, the export will not be done.");
  EXPECT_EQ(sink.prompts[1].caption.value_or(""), out.file("HOUSE.dbf") + " exists.");
  EXPECT_EQ(sink.prompts[1].defaultButton, prompt::Yes);
  EXPECT_EQ(harness::readFile(out.file("PERSON.dbf")), "old persons");
  EXPECT_EQ(harness::readFile(out.file("HOUSE.dbf")), "old houses");
  EXPECT_TRUE(rec.names.empty());
  EXPECT_EQ(rec.hidden, 0);
  // Yes to both: the new tables replace them.
  sink.answer(prompt::Yes).answer(prompt::Yes);
  EXPECT_EQ(run->Start(), DbxRun::Ending::Success) << sink.lastText();
  auto db = reopen("dBase III", out.file(""));
  EXPECT_EQ(daotest::readAll(*db, "PERSON").size(), 4u);
  EXPECT_EQ(trimmed(daotest::readAll(*db, "HOUSE")), Rows({{"O'NEIL"}, {"O'NEIL"}, {"a', 'b"}, {"'; DROP TABLE x; --"}}));
}

// A group that a stopped export left among the destination's tables is settled, and what that did
// told, before any question about the tables as they now are.
TEST_F(Run, WhatRecoveryDidIsToldBeforeTheQuestionAboutExistingTables) {
  window("PERSON", {"HH", "PN", "AGE"}, "HH:1 to 3");
  window("HOUSE", {"NAME"});
  makeRun().SelectTarget("dBase III");
  harness::writeFile(out.file("PERSON.dbf"), "old persons");
  harness::writeFile(out.file("HOUSE.dbf"), "old houses");
  ASSERT_TRUE(harness::stoppedGroup({{out.file("PERSON.dbf"), "new persons"},
                                     {out.file("HOUSE.dbf"), "new houses"},
                                     {out.file("VISIT.dbf"), "new visits"}},
                                    2));
  harness::writeFile(out.file("HOUSE.dbf"), "edited houses");  // the user's work since
  rec.destination = out.file("PERSON.dbf");
  sink.answer(prompt::OK).answer(prompt::No);
  EXPECT_EQ(run->Start(), DbxRun::Ending::None);
  ASSERT_EQ(sink.prompts.size(), 2u);
  EXPECT_NE(sink.prompts[0].text.find("HOUSE.dbf, which has changed since"), std::string::npos)
      << sink.prompts[0].text;
  EXPECT_EQ(sink.prompts[1].text, "OK to delete? If not, the export will not be done.");
  EXPECT_EQ(harness::readFile(out.file("PERSON.dbf")), "old persons");
  EXPECT_EQ(harness::readFile(out.file("HOUSE.dbf")), "edited houses");
}

TEST_F(Run, TargetsWhoseFileNamesHave250BytesAreWritten) {
  for (const char* target : {"dBase III", "Jet 2.x", "Excel 5.0"}) {
    SCOPED_TRACE(target);
    harness::TempDir where;
    windows.clear();
    controls.clear();
    rec = {};
    window("HOUSE", {"HH", "NAME"});
    makeRun().SelectTarget(target);
    const std::string file = std::string(246, 'h') + "." + run->TargetExtension;
    rec.destination = where.file(file);
    ASSERT_EQ(run->Start(), DbxRun::Ending::Success) << sink.lastText();
    EXPECT_EQ(where.names(), std::vector<std::string>({file}));
    EXPECT_EQ(read(target, database(rec.destination), std::string(246, 'h')).size(), 4u);
  }
}

TEST_F(Run, TableFilesThatCannotBeWrittenAreNamedAndEveryOldOneStays) {
  window("PERSON", {"HH", "PN", "AGE"}, "HH:1 to 3");
  window("HOUSE", {"NAME"});
  makeRun().SelectTarget("dBase III");
  harness::writeFile(out.file("PERSON.dbf"), "old persons");
  harness::writeFile(out.file("HOUSE.dbf"), "old houses");
  rec.destination = out.file("PERSON.dbf");
  sink.answer(prompt::Yes).answer(prompt::Yes);
  // A disk with no room for a table file.
  DbxRun::Ending ending;
  {
    harness::FileSizeLimit limit(64);
    ending = run->Start();
  }
  EXPECT_EQ(ending, DbxRun::Ending::Failed);
  // The message names the user's file, never a temporary one.
  const std::string text = sink.lastText();
  EXPECT_TRUE(text.find("'" + out.file("HOUSE.dbf") + "'") != std::string::npos ||
              text.find("'" + out.file("PERSON.dbf") + "'") != std::string::npos)
      << text;
  EXPECT_EQ(harness::readFile(out.file("PERSON.dbf")), "old persons");
  EXPECT_EQ(harness::readFile(out.file("HOUSE.dbf")), "old houses");
  EXPECT_EQ(out.names(), std::vector<std::string>({"HOUSE.dbf", "PERSON.dbf"}));
}

TEST_F(Run, AFailedCreateIsReportedAndTheClientStillHearsFinished) {
  window("PERSON", {"HH", "AGE"});
  window("HOUSE", {"NAME"});
  makeRun().SelectTarget("Jet 2.x");
  harness::writeFile(out.file("P.mdb"), "an older database");
  rec.destination = out.file("P.mdb");
  // The engine refuses the second table's statement.
  run->execute = [](dao::Database& db, const std::string& statement, const std::vector<std::string>& values) {
    db.Execute(statement.find("\"HOUSE\"") != std::string::npos ? "CREATE TABLE \"HOUSE\" (" : statement,
               dao::dbFailOnError, values);
  };
  EXPECT_EQ(run->Start(), DbxRun::Ending::Failed);
  EXPECT_EQ(sink.lastText().rfind("Error number: " + std::to_string(dao::kErrSyntax) + "\r", 0), 0u) << sink.lastText();
  expectEnded("");
  EXPECT_FALSE(run->Exporting);
  EXPECT_EQ(rec.names, std::vector<std::string>({out.file("P.mdb") + ">HOUSE", out.file("P.mdb") + ">P"}));
}

TEST_F(Run, APersonWithoutItsHouseholdStopsTheExportAfterItsOwnRow) {
  controls.reserve(2);
  window("PERSON", {"HH", "PN"});
  window("HOUSE", {"NAME"});
  makeRun().SelectTarget("Jet 2.x");
  controls[0]->setNotifyInterval(7);
  rec.destination = out.file("P.mdb");
  EXPECT_EQ(run->Start(), DbxRun::Ending::Stopped);
  ASSERT_EQ(sink.prompts.size(), 1u);
  EXPECT_EQ(sink.lastText(),
            "Unable to perform hierarchical retrieval...Set design problems encountered.  Bad primary keys.");
  EXPECT_EQ(controls[0]->NotifyInterval(), 7);  // 100 leaves the control's own interval
  EXPECT_EQ(rec.statuses, std::vector<std::string>({"Exporting", "Export ended.", "Export stopped.", "Stopped"}));
  expectEnded("Stopped");
  auto db = reopen("Jet 2.x", out.file("P.mdb"));
  EXPECT_EQ(daotest::readAll(*db, "P").size(), 5u);      // the orphan's own row is written
  EXPECT_EQ(daotest::readAll(*db, "HOUSE").size(), 4u);  // and no row for its household
}

TEST_F(Run, TheClientsStopEndsTheExportAndTheNotificationIntervalIsPassedOn) {
  window("PERSON", {"HH", "PN", "AGE"});
  makeRun().SelectTarget("Text");
  run->NotificationInterval = 2;
  rec.destination = out.file("P.txt");
  rec.onProgress = [&] { run->StopIt(); };
  EXPECT_EQ(run->Start(), DbxRun::Ending::Stopped);
  ASSERT_EQ(rec.progress.size(), 1u);
  EXPECT_EQ(rec.progress[0], std::make_pair(5, 2));
  EXPECT_EQ(rec.statuses, std::vector<std::string>({"Exporting", "Export stopped.", "Stopped"}));
  expectEnded("Stopped");
  EXPECT_EQ(rec.names, std::vector<std::string>({out.file("P.txt")}));
  auto db = reopen("Text", out.file(""));
  EXPECT_EQ(daotest::readAll(*db, "P").size(), 2u);
}

// People with an age, an income in cents (two implied decimals, "Not stated" 99999999) and a
// weight written with its own decimals, named in Windows-1252: the export run writes numbers that
// the outside readers count and sum as the engine reads them, and names they decode unaided.
class Readers : public Run {
 protected:
  void SetUp() override {
    Run::SetUp();
    mkset::Set s;
    s.name = "PEOPLE";
    mkset::Dat d;
    d.name = "PEOPLE";
    d.fields = {dbxtest::field("ID", 1, 4, 2, 1), dbxtest::field("AGE", 5, 3, 2), dbxtest::field("INCOME", 8, 8, 3),
                dbxtest::field("PWEIGHT", 16, 7, 3), dbxtest::field("NAME", 23, 12, 1)};
    d.fields[1].key = d.fields[1].indexed = true;
    d.fields[2].implied = 2;
    d.fields[2].missing = "99999999";
    d.hierLevel = 1;
    d.keys[0] = 0;
    const char* const names[] = {"Zo\xEB M\xFCller", "O'NEIL", "Ng"};
    const char* const weights[] = {" 1.5000", " 2.2500", " 0.5000"};
    d.records.emplace();
    for (int id = 1; id <= 300; ++id) {
      const long income = id % 11 == 0 ? 99999999L : id % 7 == 0 ? 0L : long(id) * 12345L % 2000000L;
      char text[64];
      std::snprintf(text, sizeof text, "%4d%3d%8ld%s%-12s", id, id % 40 + 10, income, weights[id % 3], names[id % 3]);
      d.records->push_back(text);
      ages.push_back(id % 40 + 10);
      cents += income;
    }
    s.dats = {d};
    const std::string path = mkset::write(s, people.str()).setPath;
    peopleSet = NOLKOpen(path.c_str(), "SrFrIrArMrR", 0, 0);
    ASSERT_NE(peopleSet, nullptr);
    peopleUsage = automation::registerUsage(automation::HandleKind::Set, peopleSet);
  }
  void TearDown() override {
    windows.clear();
    controls.clear();
    automation::unregisterUsage(peopleUsage);
    if (peopleSet) NOLKClose(peopleSet);
    Run::TearDown();
  }
  // Exports every field of PEOPLE to `target`; the destination's path.
  std::string exportPeople(const std::string& target, const harness::TempDir& where) {
    windows.clear();
    controls.clear();
    rec = {};
    controls.push_back(std::make_unique<expctl::Exp>());
    controls.back()->Use(peopleUsage, "PEOPLE");
    auto w = std::make_unique<nolkdbx::DbxWindow>();
    w->exp = controls.back().get();
    w->fields = {"ID", "AGE", "INCOME", "PWEIGHT", "NAME"};
    w->DatName = w->TableName = "PEOPLE";
    windows.push_back(std::move(w));
    makeRun().SelectTarget(target);
    rec.destination = where.file("P." + run->TargetExtension);
    EXPECT_EQ(run->Start(), DbxRun::Ending::Success) << sink.lastText();
    return rec.destination;
  }
  // The engine's count of the people aged 25.
  double engineCountAged25() {
    expctl::Exp e;
    e.Use(peopleUsage, "PEOPLE");
    e.setSelection("AGE=25");
    return e.SelectedCount();
  }
  std::string total() const {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", cents / 100, cents % 100);
    return text;
  }

  harness::TempDir people;
  NolkSet* peopleSet = nullptr;
  int32_t peopleUsage = 0;
  std::vector<int> ages;
  long long cents = 0;  // the incomes' sum as the engine reads them (the missing codes are values)
};

TEST_F(Readers, SqliteCountsAndSumsTheNumbersTheEngineReads) {
  harness::TempDir where;
  const std::string file = exportPeople("Jet 2.x", where);
  const double aged25 = engineCountAged25();
  ASSERT_EQ(aged25, double(std::count(ages.begin(), ages.end(), 25)));
  int status = -1;
  const std::string out = harness::runProgram(
      {"sqlite3", "-batch", file,
       "SELECT count(*) FROM P WHERE AGE = 25; SELECT count(*) FROM P WHERE AGE > 30;"
       "SELECT printf('%.2f', sum(INCOME)) FROM P; SELECT typeof(AGE), typeof(INCOME), typeof(PWEIGHT) FROM P LIMIT 1;"
       "SELECT PWEIGHT, NAME FROM P WHERE ID = 1; SELECT count(*) FROM P WHERE NAME LIKE '% '"},
      &status);
  EXPECT_EQ(status, 0);
  const long over30 = std::count_if(ages.begin(), ages.end(), [](int a) { return a > 30; });
  EXPECT_EQ(out, std::to_string(int(aged25)) + "\n" + std::to_string(over30) + "\n" + total() +
                     "\ninteger|real|real\n2.25|O'NEIL\n0\n");
}

TEST_F(Readers, DbfreadAndXlrdFindNumbersWithTheirDecimalsAndTheSameTotal) {
  const char* const dbf = R"(
import sys, dbfread
t = list(dbfread.DBF(sys.argv[1]))  # the code page as the file says it
print(type(t[0]['AGE']).__name__, repr(t[0]['INCOME']), repr(t[0]['PWEIGHT']))
sys.stdout.flush(); sys.stdout.buffer.write((t[2]['NAME'] + '\n').encode('utf-8')); sys.stdout.buffer.flush()
print('%.2f' % sum(r['INCOME'] for r in t))
)";
  const char* const xls = R"(
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print(s.cell_type(1, 1), repr(s.cell_value(1, 2)), repr(s.cell_value(1, 3)))
sys.stdout.flush(); sys.stdout.buffer.write((s.cell_value(3, 4) + '\n').encode('utf-8')); sys.stdout.buffer.flush()
print('%.2f' % sum(s.col_values(2, 1)))
)";
  // Person 1: 123.45 of income, a weight of 2.25; person 3 is Zoë Müller.
  for (const char* target : {"dBase III", "dBase 5.0", "FoxPro 2.6", "Excel 4.0", "Excel 8.0"}) {
    SCOPED_TRACE(target);
    harness::TempDir where;
    const std::string file = exportPeople(target, where);
    const bool dbase = run->TargetExtension == "dbf";
    int status = -1;
    const std::string out = harness::runProgram({"/usr/bin/python3", "-c", dbase ? dbf : xls, file}, &status);
    EXPECT_EQ(status, 0) << out;
    const std::string first = dbase ? "int 123.45 2.25\n" : "2 123.45 2.25\n";
    EXPECT_EQ(out, first + "Zo\xC3\xAB M\xC3\xBC" "ller\n" + total() + "\n");
  }
}

// A dat of the demo's size: 20,480 persons, more than the older worksheets hold and fewer than an
// Excel 97 sheet holds.
class Large : public Run {
 protected:
  void SetUp() override {
    Run::SetUp();
    mkset::Set s;
    s.name = "LARGE";
    mkset::Dat d;
    d.name = "PERSON";
    d.fields = {dbxtest::field("ID", 1, 5, 2, 1), dbxtest::field("AGE", 6, 3, 2), dbxtest::field("NAME", 9, 8, 1)};
    d.hierLevel = 1;
    d.keys[0] = 0;
    d.records.emplace();
    for (int id = 1; id <= 20480; ++id) {
      char text[32];
      std::snprintf(text, sizeof text, "%5d%3dP%-7d", id, id % 90, id);
      d.records->push_back(text);
    }
    s.dats = {d};
    const std::string path = mkset::write(s, large.str()).setPath;
    largeSet = NOLKOpen(path.c_str(), "SrFrIrArMrR", 0, 0);
    ASSERT_NE(largeSet, nullptr);
    largeUsage = automation::registerUsage(automation::HandleKind::Set, largeSet);
  }
  void TearDown() override {
    windows.clear();
    controls.clear();
    automation::unregisterUsage(largeUsage);
    if (largeSet) NOLKClose(largeSet);
    Run::TearDown();
  }
  // A run of PERSON's records (those of `selection`) to `target`, its destination chosen in `where`.
  DbxRun& persons(const std::string& target, const harness::TempDir& where, const std::string& selection = "") {
    windows.clear();
    controls.clear();
    rec = {};
    controls.push_back(std::make_unique<expctl::Exp>());
    controls.back()->Use(largeUsage, "PERSON");
    if (!selection.empty()) controls.back()->setSelection(selection);
    auto w = std::make_unique<nolkdbx::DbxWindow>();
    w->exp = controls.back().get();
    w->fields = {"ID", "AGE", "NAME"};
    w->DatName = w->TableName = "PERSON";
    windows.push_back(std::move(w));
    makeRun().SelectTarget(target);
    rec.destination = where.file("P." + run->TargetExtension);
    return *run;
  }
  // What xlrd finds in the first sheet: its rows, and the first few rows that are not the records'.
  static std::string xlrdCheck(const std::string& path) {
    const char* const check = R"(
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
wrong = [r for r in range(1, s.nrows) if s.row_values(r) != [float(r), float(r % 90), 'P%d' % r]]
print(s.nrows, s.row_values(0), wrong[:5])
)";
    int status = -1;
    const std::string out = harness::runProgram({"/usr/bin/python3", "-c", check, path}, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  harness::TempDir large;
  NolkSet* largeSet = nullptr;
  int32_t largeUsage = 0;
};

TEST_F(Large, EveryRecordGoesToAnExcel97SheetAndXlrdReadsEachRow) {
  harness::TempDir where;
  ASSERT_EQ(persons("Excel 8.0", where).Start(), DbxRun::Ending::Success) << sink.lastText();
  ASSERT_FALSE(rec.progress.empty());
  EXPECT_EQ(rec.progress.back(), std::make_pair(20480, 20480));
  expectEnded("Success");
  EXPECT_EQ(xlrdCheck(rec.destination), "20481 ['ID', 'AGE', 'NAME'] []\n");
}

// Refused before the first record is read: no progress, no table named, no file, a message that
// names the file and the limit, and the frame kept with its field list, the client told nothing
// (nothing was begun). At exactly the limit, with the header row, the records do not fit; the last
// record that fits fills the sheet.
TEST_F(Large, AnExportBeyondItsTargetsRowsIsRefusedBeforeItsFirstRecord) {
  struct Case {
    const char* target;
    const char* limit;
    const char* selection;
    const char* selected;
  } refused[] = {{"Excel 3.0", "16384", "", "20480"},
                 {"Excel 4.0", "16384", "", "20480"},
                 {"Excel 5.0", "16384", "", "20480"},
                 {"Excel 5.0", "16384", "ID:1 to 16384", "16384"},
                 {"Lotus WK3", "8192", "", "20480"},
                 {"Lotus WK3", "8192", "ID:1 to 8192", "8192"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.target) + " " + c.selection);
    harness::TempDir where;
    EXPECT_EQ(persons(c.target, where, c.selection).Start(), DbxRun::Ending::None);
    EXPECT_TRUE(rec.progress.empty());
    EXPECT_TRUE(rec.names.empty());
    EXPECT_EQ(std::vector<int>({rec.hidden, rec.finished, rec.unloaded}), std::vector<int>({0, 0, 0}));
    EXPECT_EQ(rec.ending, -1);
    EXPECT_FALSE(fs::exists(rec.destination));
    EXPECT_EQ(sink.prompts.size(), 1u);
    const std::string told = sink.lastText();
    EXPECT_EQ(told, rec.destination + " cannot hold this export: a table of " + c.target + " holds at most " + c.limit +
                        " rows (its header and " + std::to_string(std::stoi(c.limit) - 1) + " records), and " +
                        c.selected + " records are selected. Choose another target (Export > Select target) or "
                        "select fewer records.");
    sink.clear();
  }
  // The same window and field list, another target: the export runs.
  harness::TempDir where;
  DbxRun& again = persons("Excel 5.0", where, "ID:1 to 16384");
  EXPECT_EQ(again.Start(), DbxRun::Ending::None);
  ASSERT_TRUE(again.SelectTarget("Excel 8.0"));
  sink.clear();
  ASSERT_EQ(again.Start(), DbxRun::Ending::Success) << sink.lastText();
  EXPECT_EQ(xlrdCheck(rec.destination), "16385 ['ID', 'AGE', 'NAME'] []\n");
  ASSERT_EQ(persons("Excel 5.0", where, "ID:1 to 16383").Start(), DbxRun::Ending::Success) << sink.lastText();
  EXPECT_EQ(xlrdCheck(rec.destination), "16384 ['ID', 'AGE', 'NAME'] []\n");
}

}  // namespace
