// Damaged table files: every reader answers with an error or with what it could read, never with
// a crash, a hang or a read outside the file (the damage build runs this under the sanitizers).
#include "fixture.h"
#include "harness.h"

namespace {

TEST(DaoDamage, TruncatedAndFlippedFilesGiveAnErrorOrATable) {
  struct Format {
    const char* connect;
    const char* file;  // "" for a folder's table T
    const char* ext;
  };
  const Format formats[] = {{"dBase 5.0", "", "dbf"}, {"Text", "", "txt"}, {"Lotus WK1", "t.wk1", "wk1"},
                            {"Lotus WK3", "t.wk3", "wk3"}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.connect);
    harness::TempDir dir;
    std::string path = *f.file ? dir.file(f.file) : dir.file(std::string("T.") + f.ext);
    {
      auto db = dao::Database::Open(*f.file ? path : dir.str(), false, false, f.connect);
      db->Execute("CREATE TABLE T (NAME TEXT(30), AGE NUMERIC(4))");
      for (const auto& row : daotest::trickyRows()) db->Execute("INSERT INTO T VALUES (?, ?)", dao::dbFailOnError, {row[0], row[2]});
      db->Close();
    }
    const std::string good = harness::readFile(path);
    auto driver = dao::driverFor(f.connect);
    int errors = 0, tables = 0;
    auto attempt = [&](const std::string& bytes) {
      harness::writeFile(path, bytes);
      try {
        driver->read(path);
        ++tables;
      } catch (const dao::Error& e) {
        EXPECT_EQ(e.Number(), dao::kErrUnrecognizedFormat);
        ++errors;
      }
    };
    for (size_t n = 0; n < good.size(); ++n) attempt(good.substr(0, n));
    for (size_t i = 0; i < good.size(); ++i)
      for (char v : {'\0', '\x7F', '\xFF'}) {
        std::string bad = good;
        bad[i] = v;
        attempt(bad);
      }
    EXPECT_GT(errors, 0);
    EXPECT_GT(tables, 0);
  }
}

}  // namespace
