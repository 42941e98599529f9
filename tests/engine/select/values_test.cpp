// Selection by field values against a brute-force scan of the records, over sets of both versions
// whose index holds single-record entries, record lists and record maps (a Few field, and common
// values of the other fields): every comparison with codes that are present, absent, below the
// smallest value, above the largest and in another letter case, on fields that repeat and fields
// that do not, with subscripts. Then damaged indexes, record lists, maps and entry pairs, which
// must give warnings and failures.
#include <memory>

#include "../maps/maps_fixture.h"
#include "select/select.h"
#include "values_fixture.h"

namespace {

using nolk::MapResult;
using valfix::Op;

struct Shape {
  mkset::Version version;
  int32_t records;
};

std::string shapeName(const ::testing::TestParamInfo<Shape>& info) {
  const mkset::Version v = info.param.version;
  return std::string(v == mkset::Version::V2 ? "v2_" : v == mkset::Version::V1 ? "v1_" : "v1dot1_") +
         std::to_string(info.param.records);
}

const char* opName(Op op) {
  static const char* names[] = {"=", "!=", ">=", ">", "<=", "<", ":", "wildcard", "regexp"};
  return names[int(op)];
}

// The set written and opened, with the records it holds.
struct Fixture {
  harness::TempDir dir;
  mkset::Placement place;
  std::vector<std::string> records;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;

  Fixture(mkset::Version version, int32_t count) {
    mkset::Set s = valfix::set(count);
    records = *s.dats[0].records;
    mkset::Options o;
    o.version = version;
    place = mkset::write(s, dir.str(), o);
  }
  bool open() {
    set = NOLKOpen(place.setPath.c_str(), "SrFrIrArMr", 0, 0);
    dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
    if (dat) dat->currentSlot = 1;
    return dat && dat->resultMaps[1];
  }
  ~Fixture() {
    NOLKDatClose(dat);
    NOLKClose(set);
  }

  int run(Op op, int16_t field, int16_t sub, const std::string& code, const std::string& code2,
          MapResult& m) {
    nolk::resetMap(dat->resultMaps[1]);
    const char* c = code.c_str();
    switch (op) {
      case Op::Exact: return nolk::SelectExact(dat, field, sub, c, m);
      case Op::NotEqual: return nolk::SelectNotEqual(dat, field, sub, c, m);
      case Op::AtLeast: return nolk::SelectRange(dat, field, sub, c, nullptr, m);
      case Op::Above: return nolk::SelectAbove(dat, field, sub, c, m);
      case Op::AtMost: return nolk::SelectAtMost(dat, field, sub, c, m);
      case Op::Below: return nolk::SelectBelow(dat, field, sub, c, m);
      case Op::Range: return nolk::SelectRange(dat, field, sub, c, code2.c_str(), m);
      case Op::Wildcard: return nolk::SelectWildcard(dat, field, sub, c, m);
      case Op::RegExp: return nolk::SelectRegExp(dat, field, sub, c, m);
    }
    return -1;
  }
  std::vector<int32_t> list(const MapResult& m) {
    if (!m.file) return {};
    return mapsfixture::recordsOf(mapsfixture::readBack(m.file, m.base, nolk::mapPages(dat),
                                                        int32_t(records.size())));
  }
};

class Values : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    fx = std::make_unique<Fixture>(GetParam().version, GetParam().records);
    ASSERT_TRUE(fx->open());
  }
  void TearDown() override { EXPECT_TRUE(sink.prompts.empty()) << sink.lastText(); }

  // Runs one comparison and checks it against the oracle.
  void check(Op op, int16_t field, int16_t sub, const std::string& code, const std::string& code2 = {}) {
    const valfix::Spec& sp = valfix::specs()[size_t(field)];
    SCOPED_TRACE(std::string(sp.name) + "[" + std::to_string(sub) + "] " + opName(op) + " " + code +
                 (code2.empty() ? "" : " to " + code2));
    MapResult m;
    ASSERT_EQ(fx->run(op, field, sub, code, code2, m), 1);
    auto want = valfix::oracle(fx->records, sp, sub, op, code, code2);
    EXPECT_EQ(fx->list(m), want);
    EXPECT_EQ(m.count, int32_t(want.size()));
  }

  harness::ScriptedSink sink;
  std::unique_ptr<Fixture> fx;
};

TEST_P(Values, EveryComparisonSelectsWhatAScanOfTheRecordsFinds) {
  struct Codes {
    int16_t field;
    std::vector<int16_t> subscripts;
    // present (a list), present (a map), one record, absent, below the smallest, above the
    // largest, other letter case; and the top of the ranges.
    std::vector<std::string> codes;
    std::string top;
  };
  const Codes table[] = {
      {0, {0}, {"CO", "CA", "HI", "MA", "AA", "ZZ", "tx", "ny"}, "TX"},
      {1, {0}, {"40", "30", "97", "51", "-1", "200"}, "60"},
      {2, {0}, {"12.25", "50", "999.99", "12.3", "0.1", "1000"}, "60.5"},
      {3, {0}, {"3", "1", "5", "0", "9"}, "4"},
      {4, {0, 1, 3}, {"9", "7", "41", "8", "0", "50"}, "21"},
      {5, {0, 2}, {"ABD", "ABC", "ZED", "ABE", "AAA", "ZZZ", "xyz", "bcd"}, "BCD"},
  };
  for (const Codes& c : table)
    for (int16_t sub : c.subscripts)
      for (const std::string& code : c.codes)
        for (Op op : {Op::Exact, Op::NotEqual, Op::AtLeast, Op::Above, Op::AtMost, Op::Below, Op::Range})
          check(op, c.field, sub, code, c.top);
}

TEST_P(Values, WildcardsAndRegularExpressionsVisitEveryValueOfTheField) {
  for (int16_t field : {0, 5})
    for (int16_t sub : {0, 1})
      for (const char* pattern : {"c*", "?y", "*", "a*", "*e*", "ab?", "z*", "q?*"})
        check(Op::Wildcard, field, field == 5 ? sub : 0, pattern);
  for (const char* expression : {"c.", "[a-c].", "ab.", "[^a]y.", "x.z", "..", "q."})
    check(Op::RegExp, 5, 0, expression), check(Op::RegExp, 0, 0, expression);
  check(Op::RegExp, 0, 0, "TX");  // the value stored as "Tx" among "TX": letter case is ignored
}

// A code with letters has no value on a real field with the Fixed flag: it selects nothing, and
// not equal selects every record.
TEST_P(Values, ALetteredCodeOnAFixedRealSelectsNothing) {
  for (Op op : {Op::Exact, Op::AtLeast, Op::Above, Op::Range}) {
    SCOPED_TRACE(opName(op));
    MapResult m;
    ASSERT_EQ(fx->run(op, 2, 0, "12x", "50", m), 1);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(fx->list(m), std::vector<int32_t>{});
  }
  MapResult m;
  ASSERT_EQ(fx->run(Op::NotEqual, 2, 0, "12x", "", m), 1);
  EXPECT_EQ(m.count, int32_t(fx->records.size()));
}

INSTANTIATE_TEST_SUITE_P(Shapes, Values,
                         ::testing::Values(Shape{mkset::Version::V2, 70000},
                                           Shape{mkset::Version::V2, 2 * 32576},
                                           Shape{mkset::Version::V1, 2 * 48608},
                                           Shape{mkset::Version::V1_1, 5000}),
                         shapeName);

// ---------------------------------------------------------------------------------------------
// Damaged sets.

class Damaged : public ::testing::TestWithParam<mkset::Version> {
 protected:
  bool v1() const { return GetParam() != mkset::Version::V2; }
  harness::ScriptedSink sink;
};

// Whether the recorded prompts include string `id` of the engine.
bool saw(const harness::ScriptedSink& sink, int id) {
  for (const auto& p : sink.prompts)
    if (p.module == nolk::module() && p.stringId == id) return true;
  return false;
}

TEST_P(Damaged, RecordListsOutsideTheAuxFileFailWithAWarning) {
  Fixture fx(GetParam(), 3000);
  // Cut the .AUX where the record lists begin.
  mkset::truncateAt(fx.place.auxPath, 0);
  ASSERT_TRUE(fx.open());
  for (Op op : {Op::Exact, Op::AtLeast, Op::Wildcard}) {
    SCOPED_TRACE(opName(op));
    sink.clear();
    MapResult m;
    m.count = 5;
    EXPECT_EQ(fx.run(op, 0, 0, op == Op::Wildcard ? "w*" : "WA", "", m), 0);  // lists, not maps
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.file, nullptr);
    int id = op == Op::AtLeast ? (v1() ? 1504 : 1456) : (v1() ? 1392 : 1344);
    EXPECT_TRUE(saw(sink, id)) << sink.lastText();
  }
  // A value of one record needs no list.
  sink.clear();
  MapResult m;
  EXPECT_EQ(fx.run(Op::Exact, 0, 0, "HI", "", m), 1);
  EXPECT_EQ(fx.list(m), std::vector<int32_t>{17});
  EXPECT_TRUE(sink.prompts.empty());
}

TEST_P(Damaged, RecordMapsOutsideTheMapFileFailWithAWarning) {
  Fixture fx(GetParam(), 3000);
  mkset::truncateAt(fx.place.mapPath, 100);
  ASSERT_TRUE(fx.open());
  // FEW=2: a Few field's map; STATE=CA: a common value's map.
  for (int16_t field : {3, 0}) {
    SCOPED_TRACE(field);
    sink.clear();
    MapResult m;
    EXPECT_EQ(fx.run(Op::Exact, field, 0, field == 3 ? "2" : "CA", "", m), 0);
    EXPECT_EQ(m.count, 0);
    EXPECT_TRUE(saw(sink, v1() ? 1392 : 1344)) << sink.lastText();
    sink.clear();
    EXPECT_EQ(fx.run(Op::Below, field, 0, field == 3 ? "0" : "AA", "", m), 0);  // all the values above
    EXPECT_TRUE(saw(sink, v1() ? 1840 : 1792)) << sink.lastText();
  }
}

TEST_P(Damaged, IndexPagesThatCannotBeReadFailWithAWarning) {
  Fixture fx(GetParam(), 20000);
  // Every page but the root: the walks must leave the root to find anything.
  const int64_t firstChild = v1() ? 6144 + 6 : 4096;
  const std::string idr = mkset::replaceExtension(fx.place.setPath, ".idr");
  const int64_t size = mkset::fileSize(idr);
  ASSERT_GT(size, firstChild) << "the index needs pages below its root";
  mkset::flipBytes(idr, firstChild, size - firstChild);
  ASSERT_TRUE(fx.open());
  MapResult m;
  EXPECT_EQ(fx.run(Op::AtLeast, 2, 0, "0", "", m), 0);  // INC over all its values
  EXPECT_EQ(m.count, 0);
  EXPECT_TRUE(saw(sink, 1120)) << sink.lastText();
  EXPECT_TRUE(saw(sink, v1() ? 1488 : 1456)) << sink.lastText();
  sink.clear();
  EXPECT_EQ(fx.run(Op::Above, 1, 0, "-5", "", m), 0);
  EXPECT_TRUE(saw(sink, v1() ? 1600 : 1568)) << sink.lastText();
}

INSTANTIATE_TEST_SUITE_P(Versions, Damaged,
                         ::testing::Values(mkset::Version::V2, mkset::Version::V1),
                         [](const auto& info) { return info.param == mkset::Version::V2 ? "v2" : "v1"; });

// A version-1 value whose count entry has no location entry beside it.
TEST(DamagedPairs, AnUnpairedCountEntryFailsWithAWarning) {
  harness::ScriptedSink sink;
  Fixture fx(mkset::Version::V1, 3000);
  std::vector<mkset::IndexItem> items = mkset::keyFieldItems(valfix::set(3000).dats[0], 1, fx.records);
  bool cut = false;
  for (mkset::IndexItem& it : items) {
    if (it.itemNumber == 1 && it.type == 1 && it.subscript == 0 && it.text == "CO") {
      it.count = int32_t(it.records.size());
      it.records.clear();
      cut = true;
    }
  }
  ASSERT_TRUE(cut);
  mkset::writeIndex(fx.place.setPath, fx.place.auxPath, mkset::Version::V1, items);
  ASSERT_TRUE(fx.open());
  MapResult m;
  EXPECT_EQ(fx.run(Op::Exact, 0, 0, "CO", "", m), 0);
  EXPECT_EQ(m.count, 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 1392, "bad IDR pair 1"));
  sink.clear();
  EXPECT_EQ(fx.run(Op::Range, 0, 0, "AA", "ZZ", m), 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 1504, "bad IDR pair 2"));
  // The values around it are still found.
  sink.clear();
  EXPECT_EQ(fx.run(Op::Exact, 0, 0, "CA", "", m), 1);
  EXPECT_EQ(fx.list(m), valfix::oracle(fx.records, valfix::specs()[0], 0, Op::Exact, "CA"));
  EXPECT_TRUE(sink.prompts.empty());
}

// A version-1 value whose record map has two location entries and no count entry.
TEST(DamagedPairs, AMapValueWithoutItsCountEntryFailsWithAWarning) {
  harness::ScriptedSink sink;
  Fixture fx(mkset::Version::V1, 3000);
  // STATE=CA (item 1, type 1, subscript 0): its count entry carries flags 2 and 8.
  const std::string idr = mkset::replaceExtension(fx.place.setPath, ".idr");
  const std::string bytes = harness::readFile(idr);
  const std::string head("\x01\x00\x01\x00\x01\x00\x0a", 7);
  size_t at = 0;
  for (at = bytes.find(head); at != std::string::npos; at = bytes.find(head, at + 1))
    if (bytes.compare(at + 15, 3, std::string("CA\0", 3)) == 0) break;
  ASSERT_NE(at, std::string::npos);
  mkset::putBytes(idr, int64_t(at + 6), std::string(1, '\x0c'));  // a location entry now
  ASSERT_TRUE(fx.open());
  MapResult m;
  EXPECT_EQ(fx.run(Op::Exact, 0, 0, "CA", "", m), 0);
  EXPECT_EQ(m.count, 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 1424, "bad mapped record list pair 1"));
  sink.clear();
  EXPECT_EQ(fx.run(Op::Above, 0, 0, "AK", "", m), 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 1648, "bad mapped record list pair 1"));
}

}  // namespace
