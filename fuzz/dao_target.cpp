// The table-file readers of the database engine: the input's first byte chooses a driver (dBase
// III, IV, 5.0, FoxPro, text, Lotus .wk1 and .wk3, the single-stream and compound workbook), the
// rest is the file it reads. A refusal is an answer; a crash, a hang or a read outside the file is a
// finding.
#include <filesystem>

#include "dao.h"
#include "fuzz.h"

namespace nolkfuzz {
namespace {

struct Kind {
  const char* connect;
  const char* ext;
};
const Kind kKinds[] = {{"dBase III", "dbf"}, {"dBase IV", "dbf"}, {"dBase 5.0", "dbf"},
                       {"FoxPro 2.6", "dbf"}, {"Text", "txt"},    {"Lotus WK1", "wk1"},
                       {"Lotus WK3", "wk3"},  {"Excel 4.0", "xls"}, {"Excel 8.0", "xls"}};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

int runTables(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Kind& k = kKinds[data[0] % kKindCount];
  const std::string path = scratch() + "/T." + k.ext;
  writeFile(path, data + 1, size - 1);
  try {
    dao::driverFor(k.connect)->read(path);
  } catch (const dao::Error&) {
  }
  return 0;
}

// One table of each kind, as the engine writes it.
void tableSeeds(const std::string& directory) {
  namespace fs = std::filesystem;
  for (size_t i = 0; i < kKindCount; ++i) {
    const Kind& k = kKinds[i];
    const std::string work = scratch() + "/seed" + std::to_string(i);
    fs::create_directories(work);
    auto driver = dao::driverFor(k.connect);
    const std::string file = work + "/T." + k.ext;
    auto db = dao::Database::Open(driver->folder() ? work : file, false, false, k.connect);
    db->Execute("CREATE TABLE T (NAME TEXT(20), AGE NUMERIC(3))");
    db->Execute("INSERT INTO T VALUES ('O''NEIL', 34)");
    db->Execute("INSERT INTO T VALUES (?, ?)", dao::dbFailOnError, {"M\xFCller, \"x\"", "7"});
    db->Close();
    std::string bytes(1, static_cast<char>(i));
    bytes += readFile(file);
    writeFile(directory + "/" + std::to_string(i), bytes.data(), bytes.size());
    fs::remove_all(work);
  }
}

}  // namespace

Target daoTablesTarget() { return {"dao-tables", runTables, tableSeeds}; }

}  // namespace nolkfuzz
