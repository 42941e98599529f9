// A database whose files were being written back when its writer was killed: its next open sees
// every table as it was, never some written and some not.
#include "fixture.h"
#include "harness.h"
#include "stopped_group.h"

namespace {

TEST(DaoStopped, AnOpenAfterAWriterStoppedHalfWaySeesEveryTableAsItWas) {
  harness::TempDir dir;
  {
    auto db = dao::Database::Open(dir.str(), false, false, "Text;");
    for (const char* t : {"A", "B"}) {
      db->Execute(std::string("CREATE TABLE \"") + t + "\" (\"X\" TEXT)");
      db->Execute(std::string("INSERT INTO \"") + t + "\" VALUES (?)", dao::dbFailOnError, {std::string("old ") + t});
    }
    db->Close();
  }
  const std::string oldA = harness::readFile(dir.file("A.txt"));
  // A row added to both tables, and the writer killed between putting their files in place.
  ASSERT_TRUE(harness::killedAtRename(1, [&] {
    auto db = dao::Database::Open(dir.str(), false, false, "Text;");
    for (const char* t : {"A", "B"})
      db->Execute(std::string("INSERT INTO \"") + t + "\" VALUES (?)", dao::dbFailOnError, {std::string("new ") + t});
    db->Close();
  }));
  ASSERT_NE(harness::readFile(dir.file("A.txt")), oldA);
  auto db = dao::Database::Open(dir.str(), false, true, "Text;");
  EXPECT_EQ(daotest::readAll(*db, "A"), (daotest::Rows{{"old A"}}));
  EXPECT_EQ(daotest::readAll(*db, "B"), (daotest::Rows{{"old B"}}));
}

}  // namespace
