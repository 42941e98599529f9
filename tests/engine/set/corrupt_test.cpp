// Damaged sets: every component comes from outside, so a short or malformed set file, .FDC or
// .AUX gives a warning and a null handle, or a getter's failure value, never a crash.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "engine.h"
#include "fixture.h"
#include "harness.h"
#include "nolk32.h"

namespace {

using Mutate = std::function<void(const mkset::Placement&, const mkset::RecordOffsets&)>;

struct Row {
  const char* name;
  Mutate mutate;
  const char* mode;  // nullptr: NOLKReference
};

void PrintTo(const Row& r, std::ostream* out) { *out << r.name; }

const mkset::Placement::DatPlace& person(const mkset::Placement& p) { return p.dats[1]; }

const Row failingOpens[] = {
    {"set file of 5 bytes", [](auto& p, auto&) { mkset::truncateAt(p.setPath, 5); }, "SrFr"},
    {"set file without byte 9", [](auto& p, auto&) { mkset::truncateAt(p.setPath, 9); }, nullptr},
    {"header cut short", [](auto& p, auto&) { mkset::truncateAt(p.setPath, p.headerSize - 1); }, "SrFr"},
    {"empty set file", [](auto& p, auto&) { mkset::truncateAt(p.setPath, 0); }, nullptr},
    {"set name leads elsewhere", [](auto& p, auto&) { mkset::putBytes(p.setPath, 0, "../x/Y"); }, "SrFr"},
    {".FDC cut in the field records",
     [](auto& p, auto&) { mkset::truncateAt(p.fdcPath, person(p).fieldRecords + 10); }, "SrFr"},
    {".FDC empty", [](auto& p, auto&) { mkset::truncateAt(p.fdcPath, 0); }, nullptr},
    {"field count past the end of the .FDC",
     [](auto& p, auto& o) { mkset::putInt16(p.setPath, person(p).record + o.datFieldCount, 30000); }, "SrFr"},
    {"negative field count",
     [](auto& p, auto& o) { mkset::putInt16(p.setPath, person(p).record + o.datFieldCount, -3); }, nullptr},
    {"field records before the file",
     [](auto& p, auto& o) { mkset::putInt32(p.setPath, person(p).record + o.datFieldRecords, -60); }, "SrFr"},
    {"field records far past the end",
     [](auto& p, auto& o) { mkset::putInt32(p.setPath, person(p).record + o.datFieldRecords, 0x7FFFFFF0); },
     nullptr},
    {".AUX cut in the weight sum", [](auto& p, auto&) { mkset::truncateAt(p.auxPath, 28); }, "SrFrAr"},
    {"weights past the end of the .AUX",
     [](auto& p, auto& o) { mkset::putInt32(p.fdcPath, p.dats[0].fields[2].record + o.fieldAuxLocation, 1 << 30); },
     "SrFrAr"},
    {"record count that overflows the weights",
     [](auto& p, auto& o) { mkset::putInt32(p.setPath, p.dats[0].record + o.datRecordCount, 0x7FFFFFFF); },
     "SrFrAr"},
    {"negative record count of a weighted dat",
     [](auto& p, auto& o) { mkset::putInt32(p.setPath, p.dats[0].record + o.datRecordCount, -5); }, "SrFrAr"},
};

class FailingOpen : public ::testing::TestWithParam<std::tuple<Row, mkset::Version>> {};

TEST_P(FailingOpen, WarnsAndGivesNull) {
  const auto& [row, version] = GetParam();
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Placement p = mkset::write(fixture::threeDats(), dir.str(), {version});
  row.mutate(p, mkset::offsets(version));
  NolkSet* set = row.mode ? NOLKOpen(p.setPath.c_str(), row.mode, 0, 0) : NOLKReference(p.setPath.c_str());
  EXPECT_EQ(set, nullptr);
  NOLKClose(set);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 112, "Error reading set."));
}

std::string rowName(const ::testing::TestParamInfo<std::tuple<Row, mkset::Version>>& info) {
  std::string n = std::get<0>(info.param).name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n + (std::get<1>(info.param) == mkset::Version::V2 ? "_V2" : "_V1_1");
}

INSTANTIATE_TEST_SUITE_P(Table, FailingOpen,
                         ::testing::Combine(::testing::ValuesIn(failingOpens),
                                            ::testing::Values(mkset::Version::V2, mkset::Version::V1_1)),
                         rowName);

// Damage that the open does not need to read: the set opens, and each getter that meets the
// damage gives its failure value (with its warning where it has one).
class DamagedItems : public ::testing::TestWithParam<mkset::Version> {
 protected:
  void SetUp() override {
    p = mkset::write(fixture::threeDats(), dir.str(), {GetParam()});
    o = mkset::offsets(GetParam());
  }
  NolkSet* open() { return NOLKOpen(p.setPath.c_str(), "SrFrAr", 0, 0); }
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Placement p;
  mkset::RecordOffsets o;
};

TEST_P(DamagedItems, LabelsPastTheEnd) {
  mkset::putInt32(p.setPath, p.dats[0].record + o.datLabels, 0x7FFFFF00);
  NolkSet* set = open();
  ASSERT_NE(set, nullptr);
  NolkDat* dat = NOLKIthDatOpen(set, 0);
  ASSERT_NE(dat, nullptr);
  char buffer[300];
  EXPECT_EQ(NOLKDatLabel(dat), nullptr);
  EXPECT_EQ(NOLKIthDatLabel(set, 0), nullptr);
  EXPECT_EQ(NOLKDatLabelVB(dat, buffer), 0);
  EXPECT_EQ(NOLKIthFieldLabel(dat, 0), nullptr);
  EXPECT_EQ(NOLKIthFieldLabelVB(dat, 0, buffer), 0);
  NOLKDatClose(dat);
  NOLKClose(set);
}

TEST_P(DamagedItems, MissingValuePastTheEnd) {
  mkset::putInt32(p.fdcPath, p.dats[0].fields[5].record + o.fieldAuxLocation, 0x7FFFFFF0);
  NolkSet* set = open();
  ASSERT_NE(set, nullptr);
  NolkDat* dat = NOLKIthDatOpen(set, 0);
  EXPECT_EQ(NOLKIthFieldMissingValue(dat, 5), nullptr);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 1264,
                                  "Unable to read alternate missing value from .FDC file"));
  EXPECT_STREQ(NOLKIthFieldMissingValue(dat, 6), "99");
  NOLKDatClose(dat);
  NOLKClose(set);
}

// Each damage is made before the open that meets it: a reader need not notice bytes changed under
// it after it read them.
TEST_P(DamagedItems, DependentGroupPastTheEnd) {
  const auto& dw = p.dats[2].fields[4];
  auto refused = [&](int id, const char* text) {
    NolkSet* set = open();
    ASSERT_NE(set, nullptr);
    NolkDat* dat = NOLKIthDatOpen(set, 2);
    EXPECT_EQ(NOLKSeriesFieldNHOpenDependent(dat, 4), nullptr);
    EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), id, text));
    NOLKDatClose(dat);
    NOLKClose(set);
  };
  mkset::putInt32(p.fdcPath, dw.record + o.fieldValueCount, 20000);
  refused(8416, "Unable to read dependent weight group field name from .FDC file!");
  mkset::putInt32(p.fdcPath, dw.record + o.fieldValueCount, 2);
  mkset::putInt32(p.fdcPath, dw.record + o.fieldValueLocation, -9);
  refused(8400, "Locating dependent weight group in .FDC file didn't work!");
  mkset::putInt32(p.fdcPath, dw.record + o.fieldValueLocation, dw.valueLocation);
  mkset::putBytes(p.fdcPath, dw.valueLocation + 9, "ZZ       ");
  refused(8432, "Dependent weight group field name not in this file!");
}

// The .AUX cut after the open, before the weights are read: the read past its new end fails.
TEST_P(DamagedItems, WeightSumOfATruncatedAuxAfterTheOpen) {
  NolkSet* set = open();
  ASSERT_NE(set, nullptr);
  NolkDat* dat = NOLKIthDatOpen(set, 0);
  EXPECT_EQ(NOLKIthFieldWeightSum(dat, 2), 6.75);
  NOLKDatClose(dat);
  NOLKClose(set);
  set = open();
  ASSERT_NE(set, nullptr);
  dat = NOLKIthDatOpen(set, 0);
  mkset::truncateAt(p.auxPath, 16);
  EXPECT_EQ(NOLKIthFieldWeightSum(dat, 2), -1.0);
  NOLKDatClose(dat);
  NOLKClose(set);
}

// Flipped bytes everywhere in the field records and dat records: whatever they now say, every
// getter answers with a text that ends inside its own limit, writes nothing into the caller's buffer
// past that text, and a field that cannot be opened is refused rather than half opened.
TEST_P(DamagedItems, FlippedRecordsStayInBounds) {
  for (const auto& d : p.dats) {
    mkset::flipBytes(p.setPath, d.record, p.datRecordSize);
    mkset::putInt32(p.setPath, d.record + o.datFieldRecords, d.fieldRecords);
    mkset::putInt16(p.setPath, d.record + o.datFieldCount, int16_t(d.fields.size()));
    mkset::flipBytes(p.fdcPath, d.fieldRecords, int64_t(d.fields.size()) * p.fieldRecordSize);
  }
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFr", 0, 0);
  ASSERT_NE(set, nullptr);
  static char buffer[70000];
  // Runs one VB getter (it copies its text without a terminator) on a buffer full of 'Z' and checks
  // that the answer's length is inside `limit`, and that nothing past the answer was written.
  auto vb = [&](const char* what, int limit, auto call) {
    std::memset(buffer, 'Z', sizeof buffer);
    const int n = call();
    SCOPED_TRACE(what);
    EXPECT_LE(n, limit);
    EXPECT_GE(n, 0);
    const size_t end = size_t(std::max(n, 0));
    EXPECT_EQ(std::string(buffer + end, 64), std::string(64, 'Z')) << "written past the answer";
  };
  for (int16_t k = 0; k < 3; ++k) {
    NolkDat* dat = NOLKIthDatOpen(set, k);
    ASSERT_NE(dat, nullptr);
    vb("dat label", 256, [&] { return NOLKDatLabelVB(dat, buffer); });
    if (const char* path = NOLKDatPath(dat)) {
      EXPECT_LT(std::strlen(path), 260u);
    }
    EXPECT_LT(std::strlen(NOLKDatName(dat)), 16u);
    for (int16_t i = 0; i < NOLKDatFieldCount(dat); ++i) {
      EXPECT_LT(std::strlen(NOLKIthFieldName(dat, i)), 19u);
      vb("field label", 256, [&] { return NOLKIthFieldLabelVB(dat, i, buffer); });
      vb("missing value", 32767, [&] { return NOLKIthFieldMissingValueVB(dat, i, buffer); });
      NOLKIthFieldWeightSum(dat, i);
      NolkNameSeries* s = NOLKSeriesFieldNHOpenDependent(dat, i);
      NOLKSeriesFieldNHClose(s);
      NolkField* f = NOLKIthFieldOpen(dat, i, 0, 0);
      if (f) {
        EXPECT_STREQ(NOLKFieldName(f), NOLKIthFieldName(dat, i));
        vb("field's missing value", 32767, [&] { return NOLKFieldMissingValueVB(f, buffer); });
      }
      NOLKFieldClose(f);
    }
    for (int32_t i = 0; i < NOLKLayOutCount(dat) && i < 20000; ++i)
      vb("layout name", 39, [&] { return NOLKIthLayOutNameVB(dat, int16_t(i), buffer, 1); });
    NOLKDatClose(dat);
  }
  NOLKClose(set);
}

TEST_P(DamagedItems, DatRecordCutShortIsNotADat) {
  mkset::truncateAt(p.setPath, mkset::fileSize(p.setPath) - 1);
  NolkSet* set = open();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(NOLKDatCount(set), 3);  // the header says so
  NolkDat* person = NOLKIthDatOpen(set, 1);
  EXPECT_NE(person, nullptr);
  NOLKDatClose(person);
  EXPECT_EQ(NOLKIthDatOpen(set, 2), nullptr);
  EXPECT_EQ(NOLKIthDatName(set, 2), nullptr);
  EXPECT_EQ(NOLKDatOpen(set, "TRIPS"), nullptr);
  NOLKClose(set);
}

INSTANTIATE_TEST_SUITE_P(Versions, DamagedItems,
                         ::testing::Values(mkset::Version::V2, mkset::Version::V1_1),
                         [](const auto& info) {
                           return std::string(info.param == mkset::Version::V2 ? "V2" : "V1_1");
                         });

}  // namespace
