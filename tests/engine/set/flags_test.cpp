// Every field flag bit, set alone, lands in its own bit of the stored field record of both
// versions (the offsets and bits are written out here from the record layout, not taken from the
// set writer), and the engine reports that flag and no other.
#include <functional>
#include <string>

#include "engine.h"
#include "fixture.h"
#include "harness.h"
#include "nolk32.h"

namespace {

using Getter = int16_t (*)(NolkDat*, int16_t);

struct Flag {
  const char* name;
  std::function<void(mkset::Field&)> set;
  bool inB;  // flag byte B (else A)
  int bit;
  Getter getter;
};

const Flag flags[] = {
    {"Hidden", [](mkset::Field& f) { f.hidden = true; }, false, 0, NOLKIthFieldHiddenB},
    {"Distinct", [](mkset::Field& f) { f.distinct = true; }, false, 1, NOLKIthFieldDistinctB},
    {"Indexed", [](mkset::Field& f) { f.indexed = true; }, false, 2, NOLKIthFieldIndexedB},
    {"Huge", [](mkset::Field& f) { f.huge = true; }, false, 3, NOLKIthFieldHugeB},
    {"RateWeight", [](mkset::Field& f) { f.rateWeight = true; }, false, 4, NOLKIthFieldRateWeightB},
    {"AltMiss", [](mkset::Field& f) { f.missing = "9"; }, false, 5, NOLKIthFieldAltMissB},
    {"DepWeight", [](mkset::Field& f) { f.depWeight = true; }, false, 6, NOLKIthFieldDepWeightB},
    {"Compressed", [](mkset::Field& f) { f.compressed = true; }, true, 0, NOLKIthFieldCompressedB},
    {"ValuesExist", [](mkset::Field& f) { f.values = {{"1", "one"}}; }, true, 1, NOLKIthFieldValuesExistB},
    {"Ignore", [](mkset::Field& f) { f.ignore = true; }, true, 2, NOLKIthFieldIgnoreB},
    {"Fixed", [](mkset::Field& f) { f.fixed = true; }, true, 3, NOLKIthFieldFixedB},
    {"Key", [](mkset::Field& f) { f.key = true; }, true, 4, NOLKIthFieldKeyB},
    {"FreeText", [](mkset::Field& f) { f.freeText = true; }, true, 5, NOLKIthFieldFreeTextB},
    {"Few", [](mkset::Field& f) { f.few = true; }, true, 6, NOLKIthFieldFewB},
    {"Weighted", [](mkset::Field& f) { f.weighted = true; f.weights = {1.5, 2.5}; }, true, 7, NOLKIthFieldWeightedB},
};

class FlagBits : public ::testing::TestWithParam<mkset::Version> {};

TEST_P(FlagBits, EachFlagIsOneStoredBitAndOneGetter) {
  const bool v2 = GetParam() == mkset::Version::V2;
  // Flag byte A and B within a field record: 20 and 44 in version 2, 17 and 35 in version 1.
  const int offsetA = v2 ? 20 : 17, offsetB = v2 ? 44 : 35;
  for (const Flag& flag : flags) {
    SCOPED_TRACE(flag.name);
    harness::ScriptedSink sink;
    harness::TempDir dir;
    mkset::Set s;
    s.name = "FLAGS";
    mkset::Dat d;
    d.name = "D";
    d.records = std::vector<std::string>{"1", "2"};
    mkset::Field f;
    f.name = "X";
    f.start = 1;
    f.length = 1;
    flag.set(f);
    d.fields.push_back(f);
    s.dats.push_back(d);
    mkset::Placement p = mkset::write(s, dir.str(), {GetParam()});
    const std::string fdc = harness::readFile(p.fdcPath);
    const int64_t record = p.dats[0].fields[0].record;
    ASSERT_LT(size_t(record + offsetB), fdc.size());
    EXPECT_EQ(uint8_t(fdc[size_t(record + offsetA)]), flag.inB ? 0 : 1 << flag.bit);
    EXPECT_EQ(uint8_t(fdc[size_t(record + offsetB)]), flag.inB ? 1 << flag.bit : 0);

    NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrAr", 0, 0);
    ASSERT_NE(set, nullptr) << sink.lastText();
    NolkDat* dat = NOLKIthDatOpen(set, 0);
    ASSERT_NE(dat, nullptr);
    for (const Flag& other : flags) EXPECT_EQ(other.getter(dat, 0), &other == &flag ? 1 : 0) << other.name;
    NOLKDatClose(dat);
    NOLKClose(set);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, FlagBits, ::testing::Values(mkset::Version::V2, mkset::Version::V1_1),
                         [](const auto& info) { return std::string(info.param == mkset::Version::V2 ? "V2" : "V1_1"); });

}  // namespace
