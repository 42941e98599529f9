// Sets written by mkset in both versions open and describe themselves as their description says.
#include <cmath>
#include <numeric>

#include "engine.h"
#include "fixture.h"
#include "harness.h"
#include "nolk32.h"

namespace {

struct Case {
  mkset::Version version;
  const char* mode;  // nullptr: NOLKReference
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << (c.version == mkset::Version::V2 ? "v2 " : "v1 ") << (c.mode ? c.mode : "reference");
}

// Builds the test name from version and mode; for example V1_1 with a null mode gives
// "V1_1_Reference". A mode such as "SrFr" goes in unchanged, so it must stay alphanumeric to be a
// valid name.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string v = info.param.version == mkset::Version::V2   ? "V2"
                  : info.param.version == mkset::Version::V1 ? "V1"
                                                             : "V1_1";
  std::string m = info.param.mode ? info.param.mode : "Reference";
  return v + "_" + m;
}

// Cuts the model text to the width the set stores and drops trailing blanks. For example, "Trips
// " with room 64 gives "Trips", which is what the getters return.
std::string trimmed(std::string s, size_t room) {
  s = s.substr(0, room);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Turns a VB getter's result into a string of exactly that many bytes, because VB getters copy
// without a terminator. A negative result is clamped to zero so it cannot become a huge size_t.
std::string vb(int16_t n, const char* buffer) { return std::string(buffer, size_t(std::max<int16_t>(n, 0))); }

// Each case writes the three-dat fixture in its own temp directory and opens it in the case's
// mode. It then keeps the model next to the handle so every expectation is taken from the
// description rather than restated.
class Describe : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    model = fixture::threeDats();
    placement = mkset::write(model, dir.str(), {GetParam().version});
    // Both V1 and V1_1 count as version 1 here, which picks the 64-wide labels, segment size and
    // record-length constants used below.
    v1 = GetParam().version != mkset::Version::V2;
    set = GetParam().mode ? NOLKOpen(placement.setPath.c_str(), GetParam().mode, 0, 0)
                          : NOLKReference(placement.setPath.c_str());
    ASSERT_NE(set, nullptr);
  }
  // TearDown runs before the members are destroyed, so the set is closed while its files still
  // exist.
  void TearDown() override { NOLKClose(set); }

  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Set model;
  mkset::Placement placement;
  bool v1 = false;
  NolkSet* set = nullptr;
};

TEST_P(Describe, SetGetters) {
  char buffer[300];
  EXPECT_STREQ(NOLKName(set), "HDR");
  // NOLKNameVB takes the name string, not the set, so it is fed NOLKName's result.
  EXPECT_EQ(vb(NOLKNameVB(NOLKName(set), buffer), buffer), "HDR");
  EXPECT_EQ(vb(NOLKLabelVB(set, buffer), buffer), model.label);
  // The non-VB label is read as a 64-byte blank-padded field. For example, a 10-character label
  // must be followed by 54 spaces.
  EXPECT_EQ(std::string(NOLKLabel(set), 64), model.label + std::string(64 - model.label.size(), ' '));
  EXPECT_EQ(NOLKVersionMajor(set), v1 ? 1 : 2);
  // Minor version 1 is expected only for V1_1; V2 and V1 both report 3.
  EXPECT_EQ(NOLKVersionMinor(set), GetParam().version == mkset::Version::V1_1 ? 1 : 3);
  EXPECT_EQ(NOLKDatCount(set), 3);
  EXPECT_EQ(NOLKDocCount(set), 4);
  EXPECT_EQ(NOLKHierMax(set), 2);
  EXPECT_EQ(NOLKMapCompressedB(set), 0);
  EXPECT_NE(NOLKFdcHandle(set), nullptr);
  int16_t field = -1;
  EXPECT_EQ(NOLKFirstNonIndexedField(set, &field), 0);  // REGION is Key but not Indexed
  EXPECT_EQ(field, 1);
  // The sink records prompts; an empty list means opening and reading raised no message.
  EXPECT_TRUE(sink.prompts.empty());
}

TEST_P(Describe, DatGetters) {
  char buffer[300];
  // A null mode opened the set by reference, so dats are taken by reference too; the other modes
  // use a full open.
  const bool reference = !GetParam().mode;
  for (size_t i = 0; i < model.dats.size(); ++i) {
    const mkset::Dat& d = model.dats[i];
    SCOPED_TRACE(d.name);
    int16_t k = int16_t(i);
    NolkDat* dat = reference ? NOLKIthDatReference(set, k) : NOLKIthDatOpen(set, k);
    ASSERT_NE(dat, nullptr);
    std::string label = trimmed(d.label, v1 ? 64 : 256);
    EXPECT_STREQ(NOLKDatName(dat), d.name.c_str());
    EXPECT_STREQ(NOLKIthDatName(set, k), d.name.c_str());
    EXPECT_EQ(vb(NOLKDatNameVB(dat, buffer), buffer), d.name);
    EXPECT_EQ(vb(NOLKIthDatNameVB(set, k, buffer), buffer), d.name);
    EXPECT_STREQ(NOLKDatLabel(dat), label.c_str());
    EXPECT_STREQ(NOLKIthDatLabel(set, k), label.c_str());
    EXPECT_EQ(vb(NOLKDatLabelVB(dat, buffer), buffer), label);
    EXPECT_EQ(vb(NOLKIthDatLabelVB(set, k, buffer), buffer), label);
    EXPECT_EQ(NOLKDatRecLen(dat), d.recordLength);
    EXPECT_EQ(NOLKIthDatRecLen(set, k), d.recordLength);
    EXPECT_EQ(NOLKDatRecordCount(dat), d.recordCount);
    EXPECT_EQ(NOLKIthDatRecordCount(set, k), d.recordCount);
    EXPECT_EQ(NOLKDatFieldCount(dat), int16_t(d.fields.size()));
    EXPECT_EQ(NOLKIthDatFieldCount(set, k), int16_t(d.fields.size()));
    // A zero index number in the model means the set numbers dats by position. For example, the
    // third dat (i = 2) then reports 3.
    EXPECT_EQ(NOLKDatIndexNumber(dat), d.indexNumber ? d.indexNumber : int16_t(i + 1));
    EXPECT_EQ(NOLKDatPopNum(dat), d.popNumber);
    EXPECT_EQ(NOLKIthDatPopNum(set, k), d.popNumber);
    // This is ceil(records / segment size), with 48608 per segment in the v1 versions and 32576 in
    // V2. For example, 40000 records give 39999/32576 + 1 = 2 segments in V2 but 1 in V1. A count
    // of 0 gives -1/n + 1 = 1.
    EXPECT_EQ(NOLKDatSegmentCount(dat), (d.recordCount - 1) / (v1 ? 48608 : 32576) + 1);
    EXPECT_EQ(NOLKDatHierLevel(dat), d.hierLevel);
    EXPECT_EQ(NOLKIthDatHierLevel(set, k), d.hierLevel);
    EXPECT_EQ(NOLKDatRateSuppress(dat), d.rateSuppress);
    EXPECT_EQ(NOLKIthDatRateSuppress(set, k), d.rateSuppress);
    // Each pair holds a flag getter's int16 answer and the model's bool. Both the handle form and
    // the Ith form are listed so they are checked against each other.
    const std::pair<int16_t, bool> flags[] = {
        {NOLKDatIsVariableB(dat), d.variable},        {NOLKIthDatIsVariableB(set, k), d.variable},
        {NOLKDatHasWeightsB(dat), d.hasWeights},      {NOLKIthDatHasWeightsB(set, k), d.hasWeights},
        {NOLKDatIsPopFileB(dat), d.popFile},          {NOLKIthDatIsPopFileB(set, k), d.popFile},
        {NOLKDatCompressedB(dat), d.compressed},      {NOLKIthDatCompressedB(set, k), d.compressed},
        {NOLKDatRateWeightB(dat), d.rateWeight},      {NOLKIthDatRateWeightB(set, k), d.rateWeight},
        {NOLKDatDependentWeightB(dat), d.depWeight},  {NOLKIthDatDependentWeightB(set, k), d.depWeight},
        {NOLKDatForcedWeightB(dat), d.forcedWeight},  {NOLKIthDatForcedWeightB(set, k), d.forcedWeight},
    };
    // Streaming the index names which pair failed, because the pairs have no names of their own.
    for (size_t f = 0; f < std::size(flags); ++f) EXPECT_EQ(flags[f].first, flags[f].second ? 1 : 0) << f;
    EXPECT_STREQ(NOLKDatError(dat), "");
    NOLKDatClose(dat);
  }
  // Indices one past the last dat and below zero must both be refused.
  EXPECT_EQ(NOLKIthDatOpen(set, 3), nullptr);
  EXPECT_EQ(NOLKIthDatOpen(set, -1), nullptr);
  EXPECT_EQ(NOLKIthDatName(set, 3), nullptr);
}

TEST_P(Describe, FieldGetters) {
  char buffer[300];
  // Weights are read only when the mode string contains 'A'; by-reference sets never have them.
  const bool withAux = GetParam().mode && std::strchr(GetParam().mode, 'A');
  for (size_t di = 0; di < model.dats.size(); ++di) {
    const mkset::Dat& d = model.dats[di];
    // Fields are read through a reference even when the set was fully opened, so this covers the
    // reference path in every mode.
    NolkDat* dat = NOLKIthDatReference(set, int16_t(di));
    ASSERT_NE(dat, nullptr);
    for (size_t fi = 0; fi < d.fields.size(); ++fi) {
      const mkset::Field& f = d.fields[fi];
      SCOPED_TRACE(d.name + "." + f.name);
      int16_t i = int16_t(fi);
      std::string label = trimmed(f.label, v1 ? 64 : 256);
      // A field with a dependent group reports the group's size as its value count; any other
      // field reports its number of values.
      int32_t valueCount = int32_t(f.depGroup.empty() ? f.values.size() : f.depGroup.size());
      EXPECT_STREQ(NOLKIthFieldName(dat, i), f.name.c_str());
      EXPECT_EQ(vb(NOLKIthFieldNameVB(dat, i, buffer), buffer), f.name);
      EXPECT_STREQ(NOLKIthFieldLabel(dat, i), label.c_str());
      EXPECT_EQ(vb(NOLKIthFieldLabelVB(dat, i, buffer), buffer), label);
      EXPECT_EQ(NOLKIthFieldStart(dat, i), f.start);
      EXPECT_EQ(NOLKIthFieldLen(dat, i), f.length);
      EXPECT_EQ(NOLKIthFieldStop(dat, i), f.start + f.length - 1);
      EXPECT_EQ(NOLKIthFieldType(dat, i), f.type);
      EXPECT_EQ(NOLKIthFieldImplied(dat, i), f.implied);
      EXPECT_EQ(NOLKIthFieldPK(dat, i), f.pk);
      EXPECT_EQ(NOLKIthFieldCodeCount(dat, i), f.codeCount);
      EXPECT_EQ(NOLKIthFieldValueCount(dat, i), valueCount);
      // The rate-group and dependent-group getters are expected to return the same count as the
      // value getter. The next lines expect the same location from all three.
      EXPECT_EQ(NOLKIthFieldRateGroupCount(dat, i), valueCount);
      EXPECT_EQ(NOLKIthFieldDepGroupCount(dat, i), valueCount);
      EXPECT_EQ(NOLKIthFieldValueLocation(dat, i), placement.dats[di].fields[fi].valueLocation);
      EXPECT_EQ(NOLKIthFieldDepGroup(dat, i), placement.dats[di].fields[fi].valueLocation);
      EXPECT_EQ(NOLKIthFieldRateGroup(dat, i), placement.dats[di].fields[fi].valueLocation);
      EXPECT_EQ(NOLKIthFieldValueWidth(dat, i), f.valueWidth);
      EXPECT_EQ(NOLKIthFieldRepeat(dat, i), f.lastOccurrence);
      EXPECT_EQ(NOLKIthFieldRepeatSec(dat, i), f.group);
      EXPECT_EQ(NOLKIthFieldRepeatLen(dat, i), f.stride);
      const std::pair<int16_t, bool> flags[] = {
          {NOLKIthFieldRepeatsB(dat, i), f.group != 0},
          {NOLKIthFieldHiddenB(dat, i), f.hidden},
          {NOLKIthFieldDistinctB(dat, i), f.distinct},
          {NOLKIthFieldIndexedB(dat, i), f.indexed},
          {NOLKIthFieldHugeB(dat, i), f.huge},
          {NOLKIthFieldRateWeightB(dat, i), f.rateWeight},
          {NOLKIthFieldAltMissB(dat, i), bool(f.missing)},
          {NOLKIthFieldMissingB(dat, i), bool(f.missing)},
          {NOLKIthFieldDepWeightB(dat, i), !f.depGroup.empty()},
          {NOLKIthFieldCompressedB(dat, i), f.compressed},
          {NOLKIthFieldValuesExistB(dat, i), !f.values.empty()},
          {NOLKIthFieldIgnoreB(dat, i), f.ignore},
          {NOLKIthFieldFixedB(dat, i), f.fixed},
          {NOLKIthFieldKeyB(dat, i), f.key},
          {NOLKIthFieldFreeTextB(dat, i), f.freeText},
          {NOLKIthFieldFewB(dat, i), f.few},
          {NOLKIthFieldWeightedB(dat, i), f.weighted},
      };
      for (size_t k = 0; k < std::size(flags); ++k) EXPECT_EQ(flags[k].first, flags[k].second ? 1 : 0) << k;
      // The record length depends on type. Type 1 is its length plus 66 (v1) or 258 (V2), for
      // example length 8 in V2 gives 266. Other types are a flat 81 or 273.
      int32_t hvlb = f.type == 1 ? f.length + (v1 ? 66 : 258) : (v1 ? 81 : 273);
      EXPECT_EQ(NOLKIthFieldHVlbRecLen(dat, i), hvlb);
      if (f.missing) {
        EXPECT_STREQ(NOLKIthFieldMissingValue(dat, i), f.missing->c_str());
        EXPECT_EQ(vb(NOLKIthFieldMissingValueVB(dat, i, buffer), buffer), *f.missing);
      } else {
        EXPECT_EQ(NOLKIthFieldMissingValue(dat, i), nullptr);
      }
      double sum = std::accumulate(f.weights.begin(), f.weights.end(), 0.0);
      // -1.0 is the failure value: it is expected for unweighted fields and whenever the weights
      // were not loaded.
      EXPECT_EQ(NOLKIthFieldWeightSum(dat, i), f.weighted && withAux ? sum : -1.0);
      int16_t subscript = -1;
      std::string lower = f.name;
      // Looking the name up in lower case shows that field-name lookup ignores case. A field that
      // does not repeat reports subscript 0.
      for (char& c : lower) c = char(std::tolower(c));
      EXPECT_EQ(NOLKFieldNameI(dat, lower.c_str(), &subscript), i);
      EXPECT_EQ(subscript, 0);

      // The handle form gives the same values from its own copy of the record.
      NolkField* h = NOLKIthFieldOpen(dat, i, 0, 0);
      ASSERT_NE(h, nullptr);
      EXPECT_STREQ(NOLKFieldName(h), f.name.c_str());
      EXPECT_EQ(vb(NOLKFieldNameVB(h, buffer), buffer), f.name);
      EXPECT_STREQ(NOLKFieldLabel(h), label.c_str());
      EXPECT_EQ(vb(NOLKFieldLabelVB(h, buffer), buffer), label);
      EXPECT_EQ(NOLKFieldStart(h), f.start);
      EXPECT_EQ(NOLKFieldLen(h), f.length);
      EXPECT_EQ(NOLKFieldType(h), f.type);
      EXPECT_EQ(NOLKFieldImplied(h), f.implied);
      EXPECT_EQ(NOLKFieldPK(h), f.pk);
      EXPECT_EQ(NOLKFieldCodeCount(h), f.codeCount);
      EXPECT_EQ(NOLKFieldValueCount(h), valueCount);
      EXPECT_EQ(NOLKFieldValueWidth(h), f.valueWidth);
      EXPECT_EQ(NOLKFieldRepeatsB(h), f.group != 0 ? 1 : 0);
      EXPECT_EQ(NOLKFieldMissingValue(h) ? std::string(NOLKFieldMissingValue(h)) : "<none>",
                f.missing.value_or("<none>"));
      const std::pair<int16_t, bool> handleFlags[] = {
          {NOLKFieldHiddenB(h), f.hidden},         {NOLKFieldDistinctB(h), f.distinct},
          {NOLKFieldIndexedB(h), f.indexed},       {NOLKFieldHugeB(h), f.huge},
          {NOLKFieldRateWeightB(h), f.rateWeight}, {NOLKFieldAltMissB(h), bool(f.missing)},
          {NOLKFieldDepWeightB(h), !f.depGroup.empty()}, {NOLKFieldCompressedB(h), f.compressed},
          {NOLKFieldValuesExistB(h), !f.values.empty()}, {NOLKFieldIgnoreB(h), f.ignore},
          {NOLKFieldFixedB(h), f.fixed},           {NOLKFieldKeyB(h), f.key},
          {NOLKFieldFreeTextB(h), f.freeText},     {NOLKFieldFewB(h), f.few},
          {NOLKFieldWeightedB(h), f.weighted},
      };
      for (size_t k = 0; k < std::size(handleFlags); ++k)
        EXPECT_EQ(handleFlags[k].first, handleFlags[k].second ? 1 : 0) << k;
      NOLKFieldClose(h);
    }
    // Indices equal to the field count are one past the end and must be refused by both the name
    // getter and the open.
    EXPECT_EQ(NOLKIthFieldName(dat, int16_t(d.fields.size())), nullptr);
    EXPECT_EQ(NOLKIthFieldOpen(dat, int16_t(d.fields.size()), 0, 0), nullptr);
    NOLKDatClose(dat);
  }
  EXPECT_TRUE(sink.prompts.empty());
}

TEST_P(Describe, LayoutExpandsTheRepeatingGroupOccurrenceByOccurrence) {
  // The lower-case name must still find TRIPS.
  NolkDat* dat = NOLKDatOpen(set, "trips");
  ASSERT_NE(dat, nullptr);
  struct Item {
    int16_t field, start, end, subscript;
    const char* bare;
    const char* withSubscript;
  };
  // A starts at its own column 3; B (stride 5) and C (stride 5, Distinct) repeat three times.
  const Item expected[] = {
      {0, 3, 4, 0, "A", "A"},          {1, 5, 6, 1, "B", "B[1]"},       {2, 7, 9, 1, "C[1]", "C[1]"},
      {1, 10, 11, 2, "B", "B[2]"},     {2, 12, 14, 2, "C[2]", "C[2]"},  {1, 15, 16, 3, "B", "B[3]"},
      {2, 17, 19, 3, "C[3]", "C[3]"},  {3, 20, 23, 0, "D[1]", "D[1]"},  {4, 24, 27, 0, "DW", "DW"},
  };
  // Three occurrences each of B and C, plus A, D and DW, give nine layout items.
  ASSERT_EQ(NOLKLayOutCount(dat), int32_t(std::size(expected)));
  char buffer[40];
  for (int16_t i = 0; i < int16_t(std::size(expected)); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(NOLKIthLayOutFieldI(dat, i), expected[i].field);
    EXPECT_EQ(NOLKIthLayOutStart(dat, i), expected[i].start);
    EXPECT_EQ(NOLKIthLayOutEnd(dat, i), expected[i].end);
    EXPECT_EQ(NOLKIthLayOutSubscript(dat, i), expected[i].subscript);
    // The bare form drops the subscript only for B. C keeps it (it is Distinct) and so does D, so
    // both name forms are checked for every item.
    EXPECT_STREQ(NOLKIthLayOutName(dat, i, 0), expected[i].bare);
    EXPECT_STREQ(NOLKIthLayOutName(dat, i, 1), expected[i].withSubscript);
    // Filling the buffer with 'x' first means the comparison sees only the bytes this call wrote.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(vb(NOLKIthLayOutNameVB(dat, i, buffer, 1), buffer), expected[i].withSubscript);
  }
  // The item index just past the table must give no name.
  EXPECT_EQ(NOLKIthLayOutName(dat, int16_t(std::size(expected)), 0), nullptr);
  NOLKDatClose(dat);
}

TEST_P(Describe, FieldNameSeriesByKindAndDependentGroup) {
  NolkDat* house = NOLKDatReference(set, "HOUSE");
  ASSERT_NE(house, nullptr);
  // Renders a series as "NAME:handle " pairs, so the whole series is checked in one string
  // compare, order included.
  auto names = [](NolkNameSeries* s) {
    std::string out;
    for (int32_t i = 0; i < NOLKSeriesFieldNHCount(s); ++i)
      out += std::string(NOLKSeriesFieldNHIthName(s, i)) + ":" +
             std::to_string(NOLKSeriesFieldNHIthHandle(s, i)) + " ";
    return out;
  };
  NolkNameSeries* all = NOLKSeriesFieldNHOpen(house, 0xFF);
  EXPECT_EQ(names(all), "HHID:0 REGION:1 WT:2 INCOME:5 TENURE:6 ");  // no BLANK, no hidden SECRET
  NOLKSeriesFieldNHClose(all);
  // The test expects mask 0x10 to select only HHID and REGION.
  NolkNameSeries* keys = NOLKSeriesFieldNHOpen(house, 0x10);
  EXPECT_EQ(names(keys), "HHID:0 REGION:1 ");
  char buffer[20];
  std::memset(buffer, 'x', sizeof buffer);
  // The VB form returns the name's length (6 for REGION) without a terminator; index 2 lies past
  // this two-name series and gives 0.
  EXPECT_EQ(NOLKSeriesFieldNHIthNameVB(keys, 1, buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "REGION");
  EXPECT_EQ(NOLKSeriesFieldNHIthNameVB(keys, 2, buffer), 0);
  NOLKSeriesFieldNHClose(keys);
  NolkNameSeries* weighted = NOLKSeriesFieldNHOpen(house, 0x80);
  EXPECT_EQ(names(weighted), "WT:2 ");
  NOLKSeriesFieldNHClose(weighted);
  NOLKDatClose(house);

  NolkDat* person = NOLKDatReference(set, "PERSON");
  // Mask 0x01 is expected to pick only MixCase, keeping its mixed-case spelling.
  NolkNameSeries* rate = NOLKSeriesFieldNHOpen(person, 0x01);
  EXPECT_EQ(names(rate), "MixCase:3 ");
  NOLKSeriesFieldNHClose(rate);
  NOLKDatClose(person);

  NolkDat* trips = NOLKDatReference(set, "TRIPS");
  // Field 4 of TRIPS is DW; its dependent group is expected to list A and D with their field
  // handles.
  NolkNameSeries* group = NOLKSeriesFieldNHOpenDependent(trips, 4);
  EXPECT_EQ(names(group), "A:0 D:3 ");
  NOLKSeriesFieldNHClose(group);
  NOLKDatClose(trips);
}

// Eight cases: V2 and V1_1 in SrFr, SrFrAr and reference modes, and V1 only in SrFrAr and
// reference.
INSTANTIATE_TEST_SUITE_P(Versions, Describe,
                         ::testing::Values(Case{mkset::Version::V2, "SrFr"},
                                           Case{mkset::Version::V2, "SrFrAr"},
                                           Case{mkset::Version::V2, nullptr},
                                           Case{mkset::Version::V1_1, "SrFr"},
                                           Case{mkset::Version::V1_1, "SrFrAr"},
                                           Case{mkset::Version::V1_1, nullptr},
                                           Case{mkset::Version::V1, "SrFrAr"},
                                           Case{mkset::Version::V1, nullptr}),
                         caseName);

}  // namespace

namespace {

// The demo set that `make run` writes opens and reads as its description says.
TEST(Demo, OpensAsDescribed) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  // The macro and the literal join into one path at compile time, so the test reads the same
  // description the demo build uses.
  mkset::Set model = mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt");
  mkset::Placement p = mkset::write(model, dir.str());
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrAr", 3, 3);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(NOLKDatCount(set), 3);
  EXPECT_EQ(NOLKHierMax(set), 2);
  for (int16_t k = 0; k < 3; ++k) {
    const mkset::Dat& d = model.dats[size_t(k)];
    NolkDat* dat = NOLKIthDatOpen(set, k);
    ASSERT_NE(dat, nullptr);
    EXPECT_EQ(NOLKDatRecordCount(dat), d.recordCount);
    EXPECT_EQ(NOLKDatFieldCount(dat), int16_t(d.fields.size()));
    // Households and persons are the two levels; the population file stands outside them.
    EXPECT_EQ(NOLKDatHierLevel(dat), k < 2 ? k + 1 : 0);
    // Persons take their rates from the population file (dat 3), whose weight is a rate weight.
    EXPECT_EQ(NOLKDatPopNum(dat), k == 1 ? 3 : 0);
    EXPECT_EQ(NOLKDatIsPopFileB(dat) != 0, k == 2);
    // The weight is the dat's one Weighted field (the design's fields come after it).
    int16_t weight = -1;
    // If several fields were Weighted, the loop would keep the last one; the test relies on there
    // being exactly one.
    for (size_t fi = 0; fi < d.fields.size(); ++fi)
      if (d.fields[fi].weighted) weight = int16_t(fi);
    ASSERT_GE(weight, 0);
    // Only the population file's weight is expected to be a rate weight.
    EXPECT_EQ(NOLKIthFieldRateWeightB(dat, weight) != 0, k == 2);
    const auto& w = d.fields[size_t(weight)].weights;
    EXPECT_DOUBLE_EQ(NOLKIthFieldWeightSum(dat, weight), std::accumulate(w.begin(), w.end(), 0.0));
    // Setting the found field as the dat's weight is expected to succeed with 1.
    EXPECT_EQ(NOLKDatSetWeight(dat, weight), 1);
    // The demo expects one layout item per field.
    EXPECT_EQ(NOLKLayOutCount(dat), int32_t(d.fields.size()));
    NOLKDatClose(dat);
  }
  NOLKClose(set);
  EXPECT_TRUE(sink.prompts.empty());
}

}  // namespace

namespace {

// The demo set opens with its records, value index, weights and record maps, and its records
// read as the description drew them.
TEST(Demo, RecordsIndexAndMapsOpenTogether) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Set model = mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt");
  mkset::Placement p = mkset::write(model, dir.str());
  // This mode adds the value index, the record maps and the records to the modes used above, so
  // they must all open together.
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrIrArMrR", 3, 3);
  // On failure, the sink's last message is shown, which is the engine's reason for refusing the
  // set.
  ASSERT_NE(set, nullptr) << sink.lastText();
  EXPECT_NE(NOLKMap(set), nullptr);
  NolkDat* households = NOLKDatOpen(set, "HOUSEHLD");
  NolkDat* persons = NOLKDatOpen(set, "PERSON");
  ASSERT_NE(households, nullptr);
  ASSERT_NE(persons, nullptr);
  // A failed record read becomes "<null>", so the substr checks report it instead of building a
  // string from a null pointer.
  auto record = [](NolkDat* dat, int32_t n) {
    const char* r = NOLKDatRecordAZ(dat, n);
    return std::string(r ? r : "<null>");
  };
  // The first person heads the first household; the last person belongs to the last household,
  // and is as many as its household's size.
  const std::string first = record(persons, 1), last = record(persons, 20480);
  // Columns 0-5 hold the household number right-aligned, 6-7 the person number and 8 the relation
  // code. The first person is "     1", " 1", "1".
  EXPECT_EQ(first.substr(0, 9), "     1 11") << first;
  EXPECT_EQ(last.substr(0, 6), "  8000") << last;
  const std::string household = record(households, 8000);
  EXPECT_EQ(household.substr(0, 6), "  8000") << household;
  // The last person's number (columns 6-7) must equal its household's size (columns 8-9). For
  // example, a household of 3 ends with person 3.
  EXPECT_EQ(std::atoi(last.substr(6, 2).c_str()), std::atoi(household.substr(8, 2).c_str()));
  // The index has every household's key.
  EXPECT_EQ(NOLKIthFieldCodeCount(households, 0), 8000);
  // Code labels, also of a real field with two implied decimals.
  NolkField* relate = NOLKFieldOpen(persons, "RELATE", 0);
  NolkField* income = NOLKFieldOpen(persons, "INCOME", 0);
  ASSERT_NE(relate, nullptr);
  ASSERT_NE(income, nullptr);
  // Column 8 of the first person's record is the relation code, which must be labelled Head.
  const char* head = NOLKCodeLabel(relate, first.substr(8, 1).c_str());
  EXPECT_STREQ(head ? head : "<null>", "Head");
  // The code is passed as its full eight-character text, with the two implied decimals not written
  // out.
  const char* notStated = NOLKCodeLabel(income, "99999999");
  EXPECT_STREQ(notStated ? notStated : "<null>", "Not stated");
  NOLKFieldClose(relate);
  NOLKFieldClose(income);
  NOLKDatClose(persons);
  NOLKDatClose(households);
  NOLKClose(set);
  // The prompt list must still be empty after all reads, not just after the open.
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

}  // namespace
