// Building a set with the set-building family: the files it writes, the bytes each setter changes,
// and a built set opened again with every component and read back.
#include <functional>

#include "../maps/maps_fixture.h"

namespace {

using harness::readFile;

// Reads a signed little-endian 32-bit value; each char goes through uint8_t first, so that a byte
// above 0x7F is not sign-extended into the upper bits.
int32_t le32(const std::string& s, size_t at) {
  return int32_t(uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
                 uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24);
}
int16_t le16(const std::string& s, size_t at) {
  return int16_t(uint16_t(uint8_t(s[at])) | uint16_t(uint8_t(s[at + 1])) << 8);
}

// The offsets at which two files of equal length differ.
std::vector<size_t> differences(const std::string& a, const std::string& b) {
  // Flags a difference in length as a failure, then compares only up to the shorter length.
  std::vector<size_t> out;
  EXPECT_EQ(a.size(), b.size());
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

TEST(SetBuilding, NewSetAndDats) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  std::string path = dir.file("ABC.SET");
  NolkSet* set = NOLKNew(path.c_str());
  ASSERT_NE(set, nullptr);
  // A new set file holds only its 312-byte header, and the dat records follow it.
  std::string header = readFile(path);
  ASSERT_EQ(header.size(), 312u);
  EXPECT_EQ(header.substr(0, 4), std::string("ABC\0", 4));
  EXPECT_EQ(header[9], 2);
  EXPECT_EQ(header[10], 0);
  // An empty .FDC file with the set's base name is created beside the set file.
  EXPECT_EQ(readFile(dir.file("ABC.FDC")), "");

  // Each new dat appends a 128-byte record, the first at 312 and the second at 440; the 16-bit
  // value at offset 48 of each record is 1 and 2, counting from 1.
  NolkDat* a = NOLKDatNew(set);
  NolkDat* b = NOLKDatNew(set);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(NOLKDatRecordCountSet(b, 32577), 1);
  std::string file = readFile(path);
  ASSERT_EQ(file.size(), 312u + 2 * 128);
  EXPECT_EQ(le16(file, 312 + 48), 1);
  EXPECT_EQ(le16(file, 440 + 48), 2);
  EXPECT_EQ(le32(file, 440 + 68), 32577);
  // The segment count follows (n − 1)/32576 + 1: 32577 records give 32576/32576 + 1 = 2.
  EXPECT_EQ(le32(file, 440 + 20), 2);  // segment count
  EXPECT_EQ(le16(file, 274), 2);       // the header counts the dats
  NOLKDatClose(a);
  NOLKDatClose(b);
  NOLKClose(set);
  // A set cannot be made in a directory that does not exist; initialising a null set returns 0 and
  // sends message 224 to the sink.
  EXPECT_EQ(NOLKNew(dir.file("no/such/dir/X.SET").c_str()), nullptr);
  EXPECT_EQ(NOLKInit(nullptr), 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 224, "No set pointer"));
}

TEST(SetBuilding, EachSetterChangesItsOwnBytes) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  std::string path = dir.file("T.SET"), fdc = dir.file("T.FDC");
  NolkSet* set = NOLKNew(path.c_str());
  NolkDat* dat = NOLKDatNew(set);
  ASSERT_TRUE(set && dat);
  // Offset 64 of the dat record counts its fields, 1 after this call.
  ASSERT_EQ(NOLKIthFieldNameSet(dat, 0, "F0"), 1);  // a new field: one record, counted by the dat
  EXPECT_EQ(le16(readFile(path), 312 + 64), 1);
  // Only the next index may add a field, and here that is 1, so index 5 is refused.
  EXPECT_EQ(NOLKIthFieldNameSet(dat, 5, "GAP"), 0);  // no gap after the last field

  struct Row {
    const char* name;
    std::function<int16_t()> call;
    bool inFdc;
    std::vector<size_t> bytes;  // offsets in the dat record (set file) or field record (.FDC)
  };
  // A dat handle holds its own copy of the record: the handle forms come first, then the forms
  // that change the stored record.
  const std::vector<Row> rows = {
      {"DatName", [&] { return NOLKDatNameSet(dat, "PERSONS"); }, false, {0, 1, 2, 3, 4, 5, 6}},
      {"DatIthPK", [&] { return NOLKDatIthPKSet(dat, 2, 0x0102); }, false, {36, 37}},
      {"DatRecLen", [&] { return NOLKDatRecLenSet(dat, 0x0304); }, false, {52, 53}},
      {"DatRecordCount", [&] { return NOLKDatRecordCountSet(dat, 0x010203); }, false, {20, 68, 69, 70}},
      {"DatHierLevel", [&] { return NOLKDatHierLevelSet(dat, 3); }, false, {56}},
      {"DatRateSuppress", [&] { return NOLKDatRateSuppressSet(dat, 0x01020304); }, false, {60, 61, 62, 63}},
      {"DatHasWeights", [&] { return NOLKDatHasWeightsBSet(dat, 1); }, false, {54}},
      {"DatRateWeight", [&] { return NOLKDatRateWeightBSet(dat, 1); }, false, {55}},
      {"DatDependentWeight", [&] { return NOLKDatDependentWeightBSet(dat, 1); }, false, {55}},
      {"DatForcedWeight", [&] { return NOLKDatForcedWeightBSet(dat, 1); }, false, {55}},
      {"IthDatRecLen", [&] { return NOLKIthDatRecLenSet(set, 0, 0x0506); }, false, {52, 53}},
      {"IthDatHierLevel", [&] { return NOLKIthDatHierLevelSet(set, 0, 4); }, false, {56}},
      {"IthDatPopNum", [&] { return NOLKIthDatPopNumSet(set, 0, 0x0708); }, false, {50, 51}},
      {"IthDatIsPopFile", [&] { return NOLKIthDatIsPopFileBSet(set, 0, 1); }, false, {54}},
      {"IthDatForcedWeightOff", [&] { return NOLKIthDatForcedWeightBSet(set, 0, 0); }, false, {55}},
      {"FieldName", [&] { return NOLKIthFieldNameSet(dat, 0, "AGE"); }, true, {0, 1, 2}},
      {"FieldImplied", [&] { return NOLKIthFieldImpliedSet(dat, 0, -2); }, true, {19}},
      {"FieldStart", [&] { return NOLKIthFieldStartSet(dat, 0, 0x0102); }, true, {32, 33}},
      {"FieldLen", [&] { return NOLKIthFieldLenSet(dat, 0, 0x0304); }, true, {34, 35}},
      {"FieldType", [&] { return NOLKIthFieldTypeSet(dat, 0, 3); }, true, {36}},
      {"FieldCodeCount", [&] { return NOLKIthFieldCodeCountSet(dat, 0, 0x01020304); }, true, {40, 41, 42, 43}},
      {"FieldValueLocation", [&] { return NOLKIthFieldValueLocationSet(dat, 0, 0x01020304); }, true, {24, 25, 26, 27}},
      {"FieldValueCount", [&] { return NOLKIthFieldValueCountSet(dat, 0, 0x01020304); }, true, {52, 53, 54, 55}},
      {"FieldValueWidth", [&] { return NOLKIthFieldValueWidthSet(dat, 0, 9); }, true, {56}},
      {"FieldPK", [&] { return NOLKIthFieldPKSet(dat, 0, 2); }, true, {45}},
      {"FieldRepeat", [&] { return NOLKIthFieldRepeatSet(dat, 0, 4); }, true, {46}},
      {"FieldRepeatLen", [&] { return NOLKIthFieldRepeatLenSet(dat, 0, 0x0506); }, true, {48, 49}},
      {"FieldHidden", [&] { return NOLKIthFieldHiddenBSet(dat, 0, 1); }, true, {20}},
      {"FieldRateWeight", [&] { return NOLKIthFieldRateWeightBSet(dat, 0, 1); }, true, {20}},
      {"FieldValuesExist", [&] { return NOLKIthFieldValuesExistBSet(dat, 0, 1); }, true, {44}},
      {"FieldWeighted", [&] { return NOLKIthFieldWeightedBSet(dat, 0, 1); }, true, {44}},
  };
  // The bytes a row lists must be exactly those that change; offsets in the set file are moved
  // past the 312-byte header, and in the .FDC field 0's record starts at 0.
  for (const Row& row : rows) {
    std::string before = readFile(row.inFdc ? fdc : path);
    ASSERT_EQ(row.call(), 1) << row.name;
    std::string after = readFile(row.inFdc ? fdc : path);
    std::vector<size_t> want;
    for (size_t b : row.bytes) want.push_back(b + (row.inFdc ? 0 : 312));
    EXPECT_EQ(differences(before, after), want) << row.name;
  }
  // Flags: each bit of its own, and clearing takes it back.
  std::string file = readFile(fdc);
  // 0x11 is the hidden and rate-weight bits together; 0x82 is values-exist and weighted, and
  // clearing weighted leaves 0x02, so weighted is bit 0x80.
  EXPECT_EQ(uint8_t(file[20]), 0x11);
  EXPECT_EQ(uint8_t(file[44]), 0x82);
  EXPECT_EQ(NOLKIthFieldWeightedBSet(dat, 0, 0), 1);
  EXPECT_EQ(uint8_t(readFile(fdc)[44]), 0x02);
  file = readFile(path);
  // Byte 54 holds the has-weights and pop-file bits; byte 55 keeps 0x05 once the forced-weight bit
  // set earlier has been cleared again.
  EXPECT_EQ(uint8_t(file[312 + 54]), 0x48);
  EXPECT_EQ(uint8_t(file[312 + 55]), 0x05);
  // 0x010203 is 66051 records, so the segment count is 66050/32576 + 1 = 2 + 1 = 3.
  EXPECT_EQ(le32(file, 312 + 20), (0x010203 - 1) / 32576 + 1);
  NOLKDatClose(dat);
  NOLKClose(set);
  // No setter may raise a prompt along the way.
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST(SetBuilding, BuiltSetReopensWithEveryComponent) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  std::string path = dir.file("SURVEY.SET");
  {
    NolkSet* set = NOLKNew(path.c_str());
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(NOLKInit(set), 1);
    ASSERT_EQ(NOLKHierMaxSet(set, 2), 1);
    const char* names[2] = {"HOUSE", "PERSON"};
    const int32_t counts[2] = {3, 40000};
    for (int d = 0; d < 2; ++d) {
      NolkDat* dat = NOLKDatNew(set);
      ASSERT_NE(dat, nullptr);
      EXPECT_EQ(NOLKDatNameSet(dat, names[d]), 1);
      EXPECT_EQ(NOLKDatRecLenSet(dat, int16_t(10 + d)), 1);
      EXPECT_EQ(NOLKDatRecordCountSet(dat, counts[d]), 1);
      EXPECT_EQ(NOLKDatHierLevelSet(dat, int16_t(d + 1)), 1);
      EXPECT_EQ(NOLKDatIthPKSet(dat, 0, 0), 1);
      // Fields strictly dat by dat: each dat's records follow its own in the .FDC.
      for (int16_t f = 0; f < 2 + d; ++f) {
        EXPECT_EQ(NOLKIthFieldNameSet(dat, f, ("F" + std::to_string(d) + std::to_string(f)).c_str()), 1);
        EXPECT_EQ(NOLKIthFieldStartSet(dat, f, int16_t(1 + 3 * f)), 1);
        EXPECT_EQ(NOLKIthFieldLenSet(dat, f, 3), 1);
        EXPECT_EQ(NOLKIthFieldTypeSet(dat, f, f == 0 ? 2 : 1), 1);
        EXPECT_EQ(NOLKIthFieldKeyBSet(dat, f, f == 0), 1);
      }
      NOLKDatClose(dat);
    }
    // Set-level setters address a dat by its index and still work after every dat handle has been
    // closed.
    EXPECT_EQ(NOLKIthDatPopNumSet(set, 1, 7), 1);
    EXPECT_EQ(NOLKIthDatRateSuppressSet(set, 1, 250), 1);
    NOLKClose(set);
  }
  {
    // Record maps are added to the built set's map file.
    NolkSet* set = NOLKOpen(path.c_str(), "SrFrMw", 0, 0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(NOLKIthDatMapCreate(set, 1), 0);
    // Record numbers count from 1: 32577 is the first record of the second segment, and read back
    // below it is position 32576.
    for (int32_t r : {1, 32577, 40000}) NOLKMapAdd(NOLKMap(set), r);
    NOLKClose(set);
  }
  NolkSet* set = NOLKOpen(path.c_str(), "SrDFrIrArMrR", 3, 3);
  ASSERT_NE(set, nullptr);
  EXPECT_STREQ(NOLKName(set), "SURVEY");
  EXPECT_EQ(NOLKVersionMajor(set), 2);
  EXPECT_EQ(NOLKDatCount(set), 2);
  EXPECT_EQ(NOLKHierMax(set), 2);
  EXPECT_STREQ(NOLKIthDatName(set, 1), "PERSON");
  EXPECT_EQ(NOLKIthDatRecLen(set, 1), 11);
  EXPECT_EQ(NOLKIthDatRecordCount(set, 1), 40000);
  EXPECT_EQ(NOLKIthDatHierLevel(set, 1), 2);
  EXPECT_EQ(NOLKIthDatPopNum(set, 1), 7);
  EXPECT_EQ(NOLKIthDatRateSuppress(set, 1), 250);
  for (int16_t d = 0; d < 2; ++d) {
    NolkDat* dat = NOLKIthDatReference(set, d);
    ASSERT_NE(dat, nullptr);
    // The index number of a dat counts from 1, while NOLKIthDatReference counts from 0.
    EXPECT_EQ(NOLKDatIndexNumber(dat), d + 1);
    ASSERT_EQ(NOLKDatFieldCount(dat), 2 + d);
    for (int16_t f = 0; f < 2 + d; ++f) {
      EXPECT_STREQ(NOLKIthFieldName(dat, f), ("F" + std::to_string(d) + std::to_string(f)).c_str());
      EXPECT_EQ(NOLKIthFieldStart(dat, f), 1 + 3 * f);
      EXPECT_EQ(NOLKIthFieldLen(dat, f), 3);
      EXPECT_EQ(NOLKIthFieldType(dat, f), f == 0 ? 2 : 1);
      EXPECT_EQ(NOLKIthFieldKeyB(dat, f), f == 0 ? 1 : 0);
    }
    EXPECT_EQ(NOLKLayOutCount(dat), 2 + d);
    NOLKDatClose(dat);
  }
  NolkIndexEntry e{};
  // The set's own file is the only entry of index 0, so a second Next returns 0.
  ASSERT_EQ(NOLKIndexFirst(set, 0), 1);
  ASSERT_EQ(NOLKIndexNext(set, 0, &e), 1);
  EXPECT_STREQ(e.value, "SURVEY.SET");
  EXPECT_EQ(e.indexNumber, 0);
  EXPECT_EQ(NOLKIndexNext(set, 0, &e), 0);

  std::vector<bool> want(40000);
  want[0] = want[32576] = want[39999] = true;
  EXPECT_EQ(mapsfixture::readBack(NOLKMap(set), 0, 2, 40000), want);
  NOLKClose(set);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST(SetBuilding, VersionOneSetsAreNeverWritten) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Options o;
  o.version = mkset::Version::V1;
  auto p = mkset::write(mapsfixture::withDats({10}), dir.str(), o);
  // Byte snapshots taken before opening, so that the refused setters are shown to leave both files
  // unchanged.
  std::string set0 = readFile(p.setPath), fdc0 = readFile(p.fdcPath);
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SwFw", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDat* dat = NOLKIthDatOpen(set, 0);
  ASSERT_NE(dat, nullptr);
  // On a version one set every writer returns 0 or nullptr, even when opened with write access.
  EXPECT_EQ(NOLKPut(set), 0);
  EXPECT_EQ(NOLKHierMaxSet(set, 3), 0);
  EXPECT_EQ(NOLKDatNew(set), nullptr);
  EXPECT_EQ(NOLKInit(set), 0);
  EXPECT_EQ(NOLKDatRecLenSet(dat, 5), 0);
  EXPECT_EQ(NOLKIthDatRecordCountSet(set, 0, 5), 0);
  EXPECT_EQ(NOLKIthFieldLenSet(dat, 0, 5), 0);
  EXPECT_EQ(NOLKIthFieldNameSet(dat, 1, "NEW"), 0);
  NOLKDatClose(dat);
  NOLKClose(set);
  EXPECT_EQ(readFile(p.setPath), set0);
  EXPECT_EQ(readFile(p.fdcPath), fdc0);
  // A null set or dat is refused with 0 or nullptr, and no prompt is raised.
  EXPECT_EQ(NOLKPut(nullptr), 0);
  EXPECT_EQ(NOLKDatNew(nullptr), nullptr);
  EXPECT_EQ(NOLKDatNameSet(nullptr, "X"), 0);
  EXPECT_EQ(NOLKIthFieldStartSet(nullptr, 0, 1), 0);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

}  // namespace
