// Damaged .xls files: every cut and a run of flipped bytes give a workbook or an Error, never a
// crash, a hang or a read outside the file; a looping sector chain is refused; what a header claims
// never decides what memory a file costs.
#include <fstream>
#include <random>

#include "harness.h"
#include "internal.h"
#include "records.h"
#include "xls.h"

using namespace xls;

namespace {

std::vector<Sheet> small() {
  std::vector<Sheet> sheets(2);
  for (size_t k = 0; k < 2; ++k) {
    Sheet& s = sheets[k];
    s.name = k ? "Second" : "First";
    Style st;
    st.format = "#,##0";
    st.font.bold = true;
    s.styles.push_back(st);
    for (uint16_t r = 0; r < 40; ++r) {
      s.cells.push_back({r, 0, true, 0, r % 2 ? "row" : "line \x80", 1});
      s.cells.push_back({r, 1, false, r * 1.5, {}, 0});
    }
    s.widths = {{1, 4000}};
    s.heights = {{3, 400}};
    s.names = {{"Head", 0, 0, 0, 1}};
  }
  return sheets;
}

std::string encoded(Version v) {
  std::vector<Sheet> sheets = small();
  if (v == Version::Biff4) sheets.resize(1);
  return encode(sheets, v);
}

void tryDecode(const std::string& bytes) {
  try {
    Book b = decodeBook(bytes);
    for (const Sheet& s : b.sheets)
      for (const Cell& c : s.cells) ASSERT_LT(c.style, s.styles.size());
  } catch (const Error&) {
  }
}

TEST(XlsDamage, EveryCutOfEveryVersionIsReadOrRefused) {
  for (Version v : {Version::Biff4, Version::Biff5, Version::Biff8}) {
    std::string bytes = encoded(v);
    for (size_t n = 0; n < bytes.size(); n += (v != Version::Biff4 && n > 700 ? 97 : 1)) tryDecode(bytes.substr(0, n));
    EXPECT_THROW(decode(bytes.substr(0, bytes.size() / 2)), Error);
  }
}

TEST(XlsDamage, FlippedBytesAreReadOrRefused) {
  std::mt19937 random(20261214);
  for (Version v : {Version::Biff4, Version::Biff5, Version::Biff8}) {
    const std::string bytes = encoded(v);
    for (int round = 0; round < 3000; ++round) {
      std::string damaged = bytes;
      for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] = static_cast<char>(random());
      tryDecode(damaged);
    }
  }
  // The records alone, without the compound file around them, flipped where the fields are.
  const std::string stream = *compoundStream(encoded(Version::Biff8));
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = stream;
    for (int k = 0; k < 3; ++k) damaged[random() % std::min<size_t>(damaged.size(), 3000)] = static_cast<char>(random());
    tryDecode(damaged);
  }
}

TEST(XlsDamage, ACompoundFileWhoseSectorChainLoopsIsRefused) {
  std::string bytes = encode(small(), Version::Biff5);
  // The table's first entry (sector 0 of the stream) now points at itself.
  size_t fatSector = static_cast<unsigned char>(bytes[76]) | static_cast<unsigned char>(bytes[77]) << 8;
  size_t at = (fatSector + 1) * 512;
  bytes[at] = bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
  EXPECT_THROW(decode(bytes), Error);
}

TEST(XlsDamage, AChainThatReturnsToItsFirstSectorStopsThereThoughTheStreamClaimsMore) {
  // A workbook of eleven sectors whose last sector leads back to the first, and whose directory
  // claims one sector more than the chain holds: the records end before the chain comes round,
  // so only stopping at the sector seen twice tells the file is damaged.
  Sheet s;
  for (uint16_t r = 0; r < 300; ++r) s.cells.push_back({r, 0, false, r * 1.0, {}, 0});
  std::string stream = *compoundStream(encode(s, Version::Biff5));
  stream.resize((stream.size() + 511) / 512 * 512, '\0');
  uint32_t first = 0;
  std::string file = biff::compound(stream, "Book", &first);
  ASSERT_FALSE(file.empty());
  const size_t sectors = stream.size() / 512;
  biff::set32(file, biff::fatOffset(file) + 4 * (first + sectors - 1), first);
  // The stream's size in its directory entry.
  size_t dir = file.find(std::string("B\0o\0o\0k\0", 8));
  ASSERT_NE(dir, std::string::npos);
  biff::set32(file, dir + 120, static_cast<uint32_t>(stream.size() + 512));
  try {
    decode(file);
    ADD_FAILURE() << "a looping chain was read";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("loops"), std::string::npos) << e.what();
  }
}

// The peak of the process's resident memory in kB, from the moment `reset` was last called.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}
long peakKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(XlsDamage, DimensionsThatClaimTheWholeSheetCostNoMoreThanTheCellsTheFileHolds) {
  using biff::Body;
  using biff::record;
  // Another program's BIFF8 workbook of one cell whose DIMENSIONS record claims 65,536 x 256.
  std::string sheet = record(0x0200, Body().d(0).d(65536).w(0).w(256).w(0)) + record(0x0203, Body().w(65535).w(255).w(0).x(1)) +
                      record(0x0203, Body().w(0).w(0).w(0).x(2));
  std::string file = biff::compound(biff::workbook(0x0600, {{"Claims", sheet}}), "Workbook");
  if (!resetPeak()) GTEST_SKIP() << "the peak memory of the process cannot be reset here";
  const long before = peakKb();
  Book book = decodeBook(file);
  const long grew = peakKb() - before;
  ASSERT_EQ(book.sheets.size(), 1u);
  ASSERT_EQ(book.sheets[0].cells.size(), 2u);  // the last row of an Excel 97 sheet is the sheet's
  EXPECT_EQ(book.sheets[0].cells[0].row, 65535);
  EXPECT_EQ(book.sheets[0].cells[0].number, 1);
  EXPECT_EQ(book.sheets[0].cells[1].number, 2);
  EXPECT_LT(grew, 8 * 1024) << "kB more at the peak";
}

TEST(XlsDamage, SharedStringsRepeatedFarBeyondTheFilesSizeAreRefused) {
  using biff::Body;
  using biff::record;
  // One text of 8,000 characters, put into 40,000 cells: 320 MB of text from a file of 600 kB.
  std::string sst = Body().d(40000).d(1).w(8000).byte(0).s(std::string(8000, 'q'));
  std::string cells;
  for (uint32_t i = 0; i < 40000; ++i) cells += record(0x00FD, Body().w(i / 256).w(i % 256).w(0).d(0));
  std::string stream = biff::workbook(0x0600, {{"S", cells}}, record(0x00FC, sst));
  EXPECT_THROW(decodeBook(stream), Error);
  // The same table in a few cells is read.
  std::string few;
  for (uint32_t i = 0; i < 10; ++i) few += record(0x00FD, Body().w(i).w(0).w(0).d(0));
  EXPECT_EQ(decodeBook(biff::workbook(0x0600, {{"S", few}}, record(0x00FC, sst))).sheets[0].cells.size(), 10u);
}

}  // namespace
