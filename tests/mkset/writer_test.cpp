// mkset writes the stored layouts byte for byte: checked here against offsets worked out by hand
// from the formats, not against the engine.
#include <cstring>
#include <filesystem>
#include <functional>

#include "harness.h"
#include "mkset.h"

namespace {

namespace fs = std::filesystem;

int16_t i16(const std::string& b, size_t at) {
  return int16_t(uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)));
}
int32_t i32(const std::string& b, size_t at) {
  return int32_t(uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) |
                 (uint32_t(uint8_t(b[at + 2])) << 16) | (uint32_t(uint8_t(b[at + 3])) << 24));
}
double f64(const std::string& b, size_t at) {
  uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) bits |= uint64_t(uint8_t(b[at + k])) << (8 * k);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

mkset::Set tiny() {
  mkset::Set s;
  s.name = "S";
  s.label = "L";
  mkset::Dat d;
  d.name = "D";
  d.label = "DL";
  d.recordCount = 2;
  d.hierLevel = 1;
  mkset::Field f;
  f.name = "F";
  f.label = "FL";
  f.start = 1;
  f.length = 2;
  f.type = 1;
  f.values = {{"1", "One"}};
  d.fields.push_back(f);
  mkset::Field w;
  w.name = "W";
  w.start = 3;
  w.length = 4;
  w.type = 3;
  w.weights = {0.5, 2.0};
  w.weighted = true;
  w.values = {{"1.5", "x"}};
  w.huge = true;
  d.fields.push_back(w);
  s.dats.push_back(d);
  return s;
}

TEST(Writer, Version2Layout) {
  harness::TempDir dir;
  mkset::Placement p = mkset::write(tiny(), dir.str());
  std::string set = harness::readFile(p.setPath), fdc = harness::readFile(p.fdcPath),
              aux = harness::readFile(p.auxPath);
  ASSERT_EQ(set.size(), 312u + 128u);
  EXPECT_EQ(set.substr(0, 2), std::string("S\0", 2));
  EXPECT_EQ(set[9], 2);
  EXPECT_EQ(set.substr(14, 64), "L" + std::string(63, ' '));
  EXPECT_EQ(i16(set, 272), 1);  // HierMax: the highest dat level
  EXPECT_EQ(i16(set, 274), 1);
  EXPECT_EQ(set.substr(312, 2), std::string("D\0", 2));
  EXPECT_EQ(i32(set, 312 + 20), 1);   // segment count
  EXPECT_EQ(i16(set, 312 + 48), 1);   // index number
  EXPECT_EQ(i16(set, 312 + 52), 6);   // record length: end of the last field
  EXPECT_EQ(i16(set, 312 + 64), 2);   // field count
  EXPECT_EQ(i32(set, 312 + 68), 2);   // record count
  EXPECT_EQ(i32(set, 312 + 80), 120); // labels after two 60-byte field records
  EXPECT_EQ(i32(set, 312 + 84), 0);
  // .FDC: 2 field records, 3 labels of 256, "1=One\n", one Huge record of 273.
  ASSERT_EQ(fdc.size(), 120u + 3 * 256u + 6u + 273u);
  EXPECT_EQ(fdc.substr(120, 3), "FL ");
  EXPECT_EQ(fdc.substr(120 + 2 * 256, 3), "DL ");
  EXPECT_EQ(i32(fdc, 24), 888);
  EXPECT_EQ(fdc.substr(888, 6), "1=One\n");
  EXPECT_EQ(uint8_t(fdc[44]), 0x02);          // ValuesExist
  EXPECT_EQ(i32(fdc, 52), 1);
  EXPECT_EQ(i32(fdc, 60 + 24), 894);
  EXPECT_EQ(uint8_t(fdc[60 + 20]), 0x08);     // Huge
  EXPECT_EQ(uint8_t(fdc[60 + 44]), 0x82);     // Weighted, ValuesExist
  EXPECT_EQ(f64(fdc, 894), 1.5);
  EXPECT_EQ(fdc.substr(894 + 16, 2), "x ");
  EXPECT_EQ(i16(fdc, 60 + 58), 1);            // own index
  // .AUX: the weights, then their sum.
  ASSERT_EQ(aux.size(), 24u);
  EXPECT_EQ(i32(fdc, 60 + 28), 0);
  EXPECT_EQ(f64(aux, 0), 0.5);
  EXPECT_EQ(f64(aux, 16), 2.5);
}

TEST(Writer, Version1Layout) {
  harness::TempDir dir;
  mkset::Placement p = mkset::write(tiny(), dir.str(), {mkset::Version::V1_1});
  std::string set = harness::readFile(p.setPath), fdc = harness::readFile(p.fdcPath);
  ASSERT_EQ(set.size(), 113u + 112u);
  EXPECT_EQ(set[9], '.');
  EXPECT_EQ(set.substr(13, 64), "L" + std::string(63, ' '));
  EXPECT_EQ(i16(set, 80), 1);
  EXPECT_EQ(i16(set, 113 + 45), 1);   // index number
  EXPECT_EQ(i16(set, 113 + 58), 2);   // field count
  EXPECT_EQ(i32(set, 113 + 60), 2);   // record count
  EXPECT_EQ(i16(set, 113 + 64), 1);   // segment count
  EXPECT_EQ(i32(set, 113 + 70), 96);  // labels after two 48-byte field records
  ASSERT_EQ(fdc.size(), 96u + 3 * 64u + 6u + 81u);
  EXPECT_EQ(i32(fdc, 18), 288);
  EXPECT_EQ(fdc.substr(288, 6), "1=One\n");
  EXPECT_EQ(i16(fdc, 26), 1);         // start
  EXPECT_EQ(i16(fdc, 28), 2);         // length
  EXPECT_EQ(uint8_t(fdc[35]), 0x02);
  EXPECT_EQ(i32(fdc, 41), 1);
  mkset::Placement q = mkset::write(tiny(), dir.file("v1"), {mkset::Version::V1});
  EXPECT_EQ(harness::readFile(q.setPath)[9], 1);
}

TEST(Writer, RefusesWhatTheFormatsCannotHold) {
  harness::TempDir dir;
  mkset::Set s = tiny();
  s.name = "TOOLONGNAME";
  EXPECT_THROW(mkset::write(s, dir.str()), mkset::Error);
  s = tiny();
  s.dats[0].fields[0].name = "NINECHARS";  // fits version 2, not version 1
  EXPECT_NO_THROW(mkset::write(s, dir.str()));
  EXPECT_THROW(mkset::write(s, dir.str(), {mkset::Version::V1}), mkset::Error);
  s = tiny();
  s.dats[0].fields[1].weights.pop_back();
  EXPECT_THROW(mkset::write(s, dir.str()), mkset::Error);
  s = tiny();
  s.dats[0].fields[1].values[0].code = "abc";
  EXPECT_THROW(mkset::write(s, dir.str()), mkset::Error);
  // Sets a reader would refuse, or files outside the set's directory.
  const std::function<void(mkset::Set&)> refused[] = {
      [](mkset::Set& t) { t.dats[0].fields[0].name = "SIXTEENCHARACTER"; },
      [](mkset::Set& t) { t.dats[0].indexNumber = 2; },
      [](mkset::Set& t) { t.dats[0].indexNumber = -1; },
      [](mkset::Set& t) { t.dats[0].name = "../D"; },
      [](mkset::Set& t) { t.dats[0].name = "."; },
      [](mkset::Set& t) { t.fileName = "a/b"; },
      [](mkset::Set& t) { t.dats[0].dataPath = "/x/../y"; },
      [](mkset::Set& t) {  // 6 bytes a record: past 2 GB, which no reader of the set could open
        t.dats[0].fields[1].weighted = false;
        t.dats[0].fields[1].weights.clear();
        t.dats[0].records.reset();
        t.dats[0].recordCount = 400'000'000;
        t.dats[0].recordMaker = [](int32_t) { return std::string(6, '1'); };
      },
  };
  for (const auto& change : refused) {
    s = tiny();
    change(s);
    EXPECT_THROW(mkset::write(s, dir.file("refused")), mkset::Error);
  }
  EXPECT_FALSE(fs::exists(dir.file("refused")));  // refused before anything is written
}

TEST(Corruptor, ChangesExactlyTheBytesAsked) {
  harness::TempDir dir;
  std::string path = dir.file("f");
  harness::writeFile(path, std::string(8, '\0'));
  mkset::putInt16(path, 0, -2);
  mkset::putInt32(path, 2, 0x01020304);
  mkset::flipBytes(path, 6, 1);
  EXPECT_EQ(harness::readFile(path), std::string("\xFE\xFF\x04\x03\x02\x01\xFF\x00", 8));
  mkset::truncateAt(path, 3);
  EXPECT_EQ(mkset::fileSize(path), 3);
}

}  // namespace
