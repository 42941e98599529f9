// The set writer's data files checked byte by byte, without the engine: so a fault shared by the
// writer and the reader cannot hide in the reading tests.
#include "kompak2.h"
#include "sets.h"

namespace {

using sets::Storage;

// Reads four bytes at `at` as a little-endian signed 32-bit value, low byte first, so bytes 0C 00
// 00 00 give 12. Each byte goes through uint8_t so a byte such as 0xFF is not sign-extended before
// the shift. The caller must keep at + 3 inside the string.
int32_t int32At(const std::string& bytes, size_t at) {
  return int32_t(uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                 uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24);
}

class Data : public ::testing::Test {
 protected:
  harness::ScriptedSink sink;
  harness::TempDir dir;
};

// Fixed storage pads every one of the 45 records to 12 bytes and writes them with no separator, so
// record n starts at (n - 1) * 12, and record 3 at 24.
TEST_F(Data, FixedRecordsLieBackToBack) {
  mkset::Placement p = mkset::write(sets::people(Storage::Fixed), dir.file("f"));
  std::string expected;
  for (int n = 1; n <= 45; ++n) expected += sets::padded(sets::record45(n), 12);
  EXPECT_EQ(harness::readFile(p.dats[0].dataPath), expected);
  // Fixed storage writes neither offset file.
  EXPECT_TRUE(p.dats[0].rcfPath.empty() && p.dats[0].ccfPath.empty());
}

// The .rcf holds one 4-byte offset per record: the length of all earlier lines, line ends
// included. With "\r\n" each line adds two bytes for its end, not one.
TEST_F(Data, VariableLinesHaveTheirOffsets) {
  for (Storage storage : {Storage::Variable, Storage::VariableCrlf}) {
    mkset::Placement p = mkset::write(sets::people(storage), dir.file(std::to_string(int(storage))));
    const std::string end = storage == Storage::VariableCrlf ? "\r\n" : "\n";
    std::string data = harness::readFile(p.dats[0].dataPath);
    std::string rcf = harness::readFile(p.dats[0].rcfPath);
    ASSERT_EQ(rcf.size(), 45u * 4);
    std::string expected;
    for (int n = 1; n <= 45; ++n) {
      EXPECT_EQ(int32At(rcf, size_t(n - 1) * 4), int32_t(expected.size())) << n;
      std::string r = sets::record45(n);
      // An all-blank record becomes an empty line, since npos + 1 wraps to 0.
      r.erase(r.find_last_not_of(' ') + 1);  // trailing blanks are left off
      expected += r + end;
    }
    EXPECT_EQ(data, expected);
  }
}

TEST_F(Data, CompressedBlocksExpandToTwentyRecordsEach) {
  mkset::Set s = sets::people(Storage::Compressed);
  s.dats[0].name = "PEOPLE.DAT";
  mkset::Placement p = mkset::write(s, dir.file("c"));
  EXPECT_TRUE(p.dats[0].ccfPath.ends_with("/c/PEOPLE.CCF"));
  EXPECT_TRUE(p.dats[0].cmpPath.ends_with("/c/PEOPLE.CMP"));
  std::string ccf = harness::readFile(p.dats[0].ccfPath);
  std::string cmp = harness::readFile(p.dats[0].cmpPath);
  // The .ccf holds one 4-byte offset per block of 20 records, so 45 records need three blocks.
  ASSERT_EQ(ccf.size(), 3u * 4);  // blocks 1-20, 21-40, 41-45
  kompak2::Coder* coder = kompak2::LZWOpen(fylo2::wfiodef(nullptr), kompak2::kExpand);
  fylo2::File* file = fylo2::wfopen(p.dats[0].cmpPath.c_str(), "r");
  for (int b = 0; b < 3; ++b) {
    int32_t offset = int32At(ccf, size_t(b) * 4);
    // A block's compressed bytes end where the next block starts; the last block ends at the
    // file's end.
    int32_t next = b < 2 ? int32At(ccf, size_t(b + 1) * 4) : int32_t(cmp.size());
    ASSERT_LT(offset, next);
    // The buffer holds a full block of 20 * 12 = 240 bytes, while the last block expands to only 5
    // * 12 = 60.
    std::string block(20 * 12, '\0');
    int32_t k = kompak2::LZWExpandFileToMem(coder, file, offset, block.data(), int32_t(block.size()));
    std::string expected;
    for (int n = 20 * b + 1; n <= std::min(20 * b + 20, 45); ++n)
      expected += sets::padded(sets::record45(n), 12);
    ASSERT_EQ(k, int32_t(expected.size())) << b;
    EXPECT_EQ(block.substr(0, size_t(k)), expected) << b;
  }
  fylo2::wfclose(file);
  kompak2::LZWClose(coder);
}

TEST_F(Data, DescriptionsGiveRecords) {
  mkset::Set s = mkset::parse(
      "set T\n"
      "dat A records 2\n"
      "field X start 1 len 3 type 2\n"
      "record \"001abc\" \"002\"\n"
      "record \"003\"\n"
      "dat B variable crlf data random 7 records 30\n"
      "field Y start 1 len 4 type 1\n"
      "field Z start 5 len 2 type 2\n"
      "  value 10 \"ten\"\n"
      "  value 7 \"seven\"\n");
  ASSERT_TRUE(s.dats[0].records.has_value());
  EXPECT_EQ(*s.dats[0].records, (std::vector<std::string>{"001abc", "002", "003"}));
  EXPECT_EQ(s.dats[0].storedRecordCount(), 2);  // the count given wins over the list's length
  EXPECT_TRUE(s.dats[1].crlf && s.dats[1].variable && s.dats[1].recordMaker);
  // Made records follow the layout: letters for strings, one of the value codes where labelled.
  for (int n = 1; n <= 30; ++n) {
    std::string r = s.dats[1].recordMaker(n);
    ASSERT_EQ(r.size(), 6u);
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isupper(static_cast<unsigned char>(r[size_t(c)])));
    // A labelled two-column code is right-aligned, so 7 shows as " 7".
    EXPECT_TRUE(r.substr(4) == "10" || r.substr(4) == " 7") << r;
    EXPECT_EQ(r, s.dats[1].recordMaker(n));  // the same every time
  }
  // A record line before any dat line is rejected.
  EXPECT_THROW(mkset::parse("set T\nrecord \"x\"\n"), mkset::Error);
  mkset::Set tooLong = mkset::parse("set T\ndat A reclen 2\nfield X start 1 len 2\nrecord abc\n");
  // The 3-byte record "abc" does not fit a record length of 2, so writing the set throws.
  EXPECT_THROW(mkset::write(tooLong, dir.file("long")), mkset::Error);
}

}  // namespace
