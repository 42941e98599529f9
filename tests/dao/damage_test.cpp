// Damaged table files: every reader answers with an error or with what it could read, never with
// a crash, a hang or a read outside the file (the damage build runs this under the sanitizers), and
// a small file never costs more than the cells it holds.
#include <array>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "harness.h"
#include "internal.h"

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

namespace {

// Lotus records put together by hand: type, length, body.
std::string lotusRecord(uint32_t type, const std::string& body) {
  std::string r;
  dao::put16(r, type);
  dao::put16(r, static_cast<uint32_t>(body.size()));
  return r + body;
}
// A .wk1 NAME record: a 16-byte name, then first column, first row, last column, last row.
std::string wk1Name(const std::string& name, uint32_t c0, uint32_t r0, uint32_t c1, uint32_t r1) {
  std::string b = name;
  b.resize(16, '\0');
  for (uint32_t v : {c0, r0, c1, r1}) dao::put16(b, v);
  return lotusRecord(0x0B, b);
}
std::string wk1Label(uint32_t row, uint32_t col, const std::string& text) {
  std::string b(1, '\xFF');
  dao::put16(b, col);
  dao::put16(b, row);
  return lotusRecord(0x0F, b + "'" + text + std::string(1, '\0'));
}
std::string wk1(const std::string& records) {
  std::string bof;
  dao::put16(bof, 0x0406);
  return lotusRecord(0x00, bof) + records + lotusRecord(0x01, {});
}

TEST(DaoDamage, NamedRangesCostTheCellsAWorksheetHoldsNotTheRectanglesTheyName) {
  harness::TempDir dir;
  const std::string path = dir.file("t.wk1");
  auto read = [&](const std::string& bytes) {
    harness::writeFile(path, bytes);
    return dao::driverFor("Lotus WK1")->read(path);
  };
  // 38 bytes: a range of 65,536 rows by 256 columns and not one cell. Its table has the columns
  // the range names and no rows.
  std::string one = wk1(wk1Name("ALL", 0, 0, 255, 65535));
  ASSERT_EQ(one.size(), 38u);
  std::vector<dao::Table> tables = read(one);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].columns.size(), 256u);
  EXPECT_TRUE(tables[0].rows.empty());
  // Three of them in 94 bytes.
  std::string three = wk1(wk1Name("A", 0, 0, 255, 65535) + wk1Name("B", 0, 0, 255, 65535) + wk1Name("C", 0, 0, 255, 65535));
  ASSERT_EQ(three.size(), 94u);
  tables = read(three);
  ASSERT_EQ(tables.size(), 3u);
  for (const dao::Table& t : tables) EXPECT_TRUE(t.rows.empty()) << t.name;
  // A range's rows are those holding cells in its columns, each ending at its last one.
  tables = read(wk1(wk1Name("T", 1, 0, 3, 65535) + wk1Label(0, 1, "H") + wk1Label(7000, 3, "far") + wk1Label(9000, 1, "gone") +
                    wk1Label(5, 0, "outside")));
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].rows, (daotest::Rows{{"", "", "far"}}));  // row 9000 lies below a worksheet's 8192 rows
  // The same in a .wk3 sheet, whose table spans the cells the sheet holds.
  std::string wk3;
  std::string bof, sheetName, a, x;
  dao::put16(bof, 0x1000);
  dao::put16(sheetName, 0x36B0);
  dao::put16(sheetName, 0);
  sheetName += std::string("S") + '\0';
  for (auto [row, col, text, out] : {std::tuple{0u, 0u, "A", &a}, std::tuple{8191u, 0u, "x", &x}}) {
    dao::put16(*out, row);
    out->push_back(0);
    out->push_back(static_cast<char>(col));
    *out += std::string("'") + text + '\0';
  }
  wk3 = lotusRecord(0x00, bof) + lotusRecord(0x1B, sheetName) + lotusRecord(0x16, a) + lotusRecord(0x16, x) + lotusRecord(0x01, {});
  const std::string path3 = dir.file("t.wk3");
  harness::writeFile(path3, wk3);
  tables = dao::driverFor("Lotus WK3")->read(path3);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].rows, (daotest::Rows{{"x"}}));
}

TEST(DaoDamage, NamedRangesThatCoverTheSameCellsOverAndOverAreRefused) {
  harness::TempDir dir;
  const std::string path = dir.file("t.wk1");
  std::string cells = wk1Label(0, 0, "H");
  for (uint32_t r = 1; r <= 1000; ++r) cells += wk1Label(r, 0, "v");
  auto withNames = [&](int n) {
    std::string names;
    for (int k = 0; k < n; ++k) names += wk1Name("N" + std::to_string(k), 0, 0, 255, 1000);
    harness::writeFile(path, wk1(cells + names));
  };
  withNames(10);
  std::vector<dao::Table> tables = dao::driverFor("Lotus WK1")->read(path);
  ASSERT_EQ(tables.size(), 10u);
  EXPECT_EQ(tables[9].rows.size(), 1000u);
  withNames(3000);
  try {
    dao::driverFor("Lotus WK1")->read(path);
    ADD_FAILURE() << "3,000 tables of the same cells were read";
  } catch (const dao::Error& e) {
    EXPECT_EQ(e.Number(), dao::kErrUnrecognizedFormat);
  }
}

// A damaged memo file: a block number past its end, the header's block, letters where the number
// goes, a memo without its end, no memo file, a memo named by many records over and over; and a
// good one cut short anywhere. Each is refused with an error that says so, never a crash or a read
// outside the file.
TEST(DaoDamage, DamagedMemoFilesAreRefused) {
  const std::string memo = "a memo\x1A\x1A";
  struct Case {
    const char* what;
    const char* note;
    std::vector<std::string> blocks;
    bool file;
    size_t records;
    const char* says;
  };
  const Case cases[] = {{"past its end", "        99", {memo}, true, 1, "block 99"},
                        {"the header's block", "         0", {memo}, true, 1, "block 0"},
                        {"letters", "      12ab", {memo}, true, 1, "no block number"},
                        {"a huge number", "9999999999", {memo}, true, 1, "block 9999999999"},
                        {"no end", "         1", {"no end"}, true, 1, "runs past its end"},
                        {"no memo file", "         1", {memo}, false, 1, "is not there"},
                        {"named over and over", "         1", {std::string(60000, 'm') + "\x1A\x1A"}, true, 3000, "again and again"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::TempDir dir;
    const daotest::MemoTable t =
        daotest::memoTable(std::vector<std::array<std::string, 3>>(c.records, {"Ann", c.note, "1"}), c.blocks);
    harness::writeFile(dir.file("T.dbf"), t.dbf);
    if (c.file) harness::writeFile(dir.file("T.dbt"), t.dbt);
    try {
      dao::driverFor("dBase III")->read(dir.file("T.dbf"));
      ADD_FAILURE() << "a damaged memo file was read";
    } catch (const dao::Error& e) {
      EXPECT_NE(e.Description().find(c.says), std::string::npos) << e.Description();
    }
  }
  // A good memo file cut short: the memos it still holds, or an error.
  harness::TempDir dir;
  const daotest::MemoTable t = daotest::memoTable({{"Ann", "         1", "1"}, {"Bob", "         2", "2"}},
                                                  {memo, std::string(700, 'x') + "\x1A\x1A"});
  harness::writeFile(dir.file("T.dbf"), t.dbf);
  int errors = 0, tables = 0;
  for (size_t cut = 0; cut <= t.dbt.size(); cut += 31) {
    harness::writeFile(dir.file("T.dbt"), t.dbt.substr(0, cut));
    try {
      const std::vector<dao::Table> read = dao::driverFor("dBase III")->read(dir.file("T.dbf"));
      EXPECT_EQ(read.at(0).rows.at(1).at(1), std::string(700, 'x'));
      ++tables;
    } catch (const dao::Error& e) {
      EXPECT_EQ(e.Number(), dao::kErrUnrecognizedFormat) << e.Description();
      ++errors;
    }
  }
  EXPECT_GT(errors, 0);
  EXPECT_GT(tables, 0);
}

}  // namespace
