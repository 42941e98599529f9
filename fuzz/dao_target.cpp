// The table-file readers of the database engine: the input's first byte chooses a driver (dBase
// III, IV, 5.0, FoxPro, text, Lotus .wk1 and .wk3, the single-stream worksheet and both workbook
// versions), the rest is the file it reads. A refusal is an answer; a crash, a hang, a read outside
// the file or memory out of proportion to it is a finding. A file the driver reads is then opened
// as a database, and each of its tables edited, cut by a row and written back, which reaches the
// rows' identities (a column may be named ROWID, OID or _ROWID_) and the writers. The seeds hold
// such columns, named ranges over the cells of a worksheet, and workbooks of several sheets.
#include <filesystem>

#include "dao.h"
#include "fuzz.h"

namespace nolkfuzz {
namespace {

namespace fs = std::filesystem;

struct Kind {
  const char* connect;
  const char* ext;
};
const Kind kKinds[] = {{"dBase III", "dbf"}, {"dBase IV", "dbf"},   {"dBase 5.0", "dbf"}, {"FoxPro 2.6", "dbf"},
                       {"Text", "txt"},      {"Lotus WK1", "wk1"},  {"Lotus WK3", "wk3"}, {"Excel 4.0", "xls"},
                       {"Excel 5.0", "xls"}, {"Excel 8.0", "xls"}};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

// A folder of its own, so a folder driver finds only the input's file.
const std::string& folder() {
  static const std::string dir = [] {
    std::string d = scratch() + "/tables";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void editEveryTable(const Kind& k, const std::string& path) {
  auto driver = dao::driverFor(k.connect);
  auto db = dao::Database::Open(driver->folder() ? folder() : path, false, false, k.connect);
  for (const std::string& table : db->TableDefs()) {
    auto rs = db->OpenRecordset(table);
    if (rs->size() == 0 || rs->FieldCount() == 0) continue;
    rs->MoveFirst();
    rs->Edit();
    rs->SetValue(0, rs->Value(0) + "x");
    rs->Update();
    rs->MoveLast();
    rs->Delete();
    rs->Requery();
  }
  db->Close();
}

int runTables(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Kind& k = kKinds[data[0] % kKindCount];
  const std::string path = folder() + "/T." + k.ext;
  writeFile(path, data + 1, size - 1);
  try {
    dao::driverFor(k.connect)->read(path);
    editEveryTable(k, path);
  } catch (const dao::Error&) {
  }
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator(folder(), ignored)) fs::remove(e.path(), ignored);
  return 0;
}

// Tables of each kind as the engine writes them: one with the tricky values, one whose columns take
// the names of the row number, and for the single-file kinds both in one file.
void tableSeeds(const std::string& directory) {
  for (size_t i = 0; i < kKindCount; ++i) {
    const Kind& k = kKinds[i];
    auto driver = dao::driverFor(k.connect);
    const bool oneTable = driver->maxTables() == 1;
    for (int seed = 0; seed < 2; ++seed) {
      const std::string work = scratch() + "/seed" + std::to_string(i);
      fs::create_directories(work);
      const std::string file = work + "/T." + k.ext;
      auto db = dao::Database::Open(driver->folder() ? work : file, false, false, k.connect);
      if (seed == 0 || (!driver->folder() && !oneTable)) {
        db->Execute("CREATE TABLE T (NAME TEXT(20), AGE NUMERIC(3))");
        db->Execute("INSERT INTO T VALUES ('O''NEIL', 34)");
        db->Execute("INSERT INTO T VALUES (?, ?)", dao::dbFailOnError, {"M\xFCller, \"x\"", "7"});
      }
      if (seed == 1) {
        const std::string name = driver->folder() || oneTable ? "T" : "K";
        db->Execute("CREATE TABLE " + name + " (ROWID TEXT(5), _RowId_ TEXT(5), Oid TEXT(5), V TEXT(5))");
        for (const char* key : {"3", "1", "3"}) db->Execute("INSERT INTO " + name + " VALUES (?, ?, ?, 'v')", dao::dbFailOnError, {key, key, key});
      }
      db->Close();
      std::string bytes(1, static_cast<char>(i));
      bytes += readFile(file);
      writeFile(directory + "/" + std::to_string(i) + (seed ? "-rowid" : ""), bytes.data(), bytes.size());
      fs::remove_all(work);
    }
  }
}

}  // namespace

Target daoTablesTarget() { return {"dao-tables", runTables, tableSeeds}; }

}  // namespace nolkfuzz
