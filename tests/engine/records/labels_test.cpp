// Value labels: by value number and by code, from lists of entries (also across the chunks they
// are read in) and from Huge fields' fixed records, with the set's one-label cache.
#include "sets.h"

namespace {

mkset::Field labelled(const std::string& name, int16_t start, int16_t length, uint8_t type,
                      std::vector<mkset::ValueLabel> values) {
  mkset::Field f = sets::field(name, start, length, type);
  f.values = std::move(values);
  return f;
}

std::string cityLabel(int k) {
  return "City number " + std::to_string(k) + " of the long list, with words enough to matter";
}

enum { CITY, COUNT, RATE, SHORTH, LONGH, HNUM, PLAIN, SCALED, BIGLABEL, HREAL };

mkset::Dat labelDat(const std::string& name, const std::string& suffix) {
  mkset::Dat d;
  d.name = name;
  d.label = "Labels";
  std::vector<mkset::ValueLabel> cities;
  for (int k = 1; k <= 250; ++k) {
    char code[8];
    std::snprintf(code, sizeof code, "C%03d", k);
    cities.push_back({code, cityLabel(k) + suffix});
  }
  d.fields.push_back(labelled("CITY", 1, 6, 1, cities));
  // 10 is a line feed byte inside the stored code.
  d.fields.push_back(labelled("COUNT", 7, 3, 2, {{"10", "ten" + suffix}, {"-1", "minus one"}, {"255", "many"}}));
  d.fields.push_back(labelled("RATE", 10, 6, 3, {{"1.5", "one and a half"}, {"0", "none"}, {"1e20", "huge"}}));
  mkset::Field h = labelled("SHORTH", 16, 2, 1,
                            {{"a", "first label" + suffix}, {"bb", "second"}, {"c", "third"}});
  h.huge = true;
  d.fields.push_back(h);
  h = labelled("LONGH", 18, 20, 1, {{"LONGCODE_ABCDEFGHIJ", "long code's label"}, {"X", "ex"}});
  h.huge = true;
  d.fields.push_back(h);
  h = labelled("HNUM", 38, 4, 2, {{"7", "seven"}, {"1000", "thousand"}, {"-3", "minus three"}});
  h.huge = true;
  d.fields.push_back(h);
  d.fields.push_back(sets::field("PLAIN", 42, 2, 1));
  mkset::Field s = labelled("SCALED", 44, 5, 3, {{"150", "one fifty"}, {"0", "zero"}});
  s.implied = 2;  // two implied decimals
  s.fixed = true;
  d.fields.push_back(s);
  d.fields.push_back(labelled("BIGLABEL", 49, 1, 1, {{"x", std::string(400, 'L')}}));
  h = labelled("HREAL", 50, 6, 3, {{"250", "two and a half"}, {"-1", "minus a hundredth"}});
  h.huge = true;
  h.implied = 2;
  d.fields.push_back(h);
  return d;
}

mkset::Set labelSet() {
  mkset::Set s;
  s.name = "LBL";
  s.dats = {labelDat("FIRST", ""), labelDat("SECOND", " (second dat)")};
  return s;
}

class Labels : public ::testing::TestWithParam<mkset::Version> {
 protected:
  void SetUp() override {
    placement = mkset::write(labelSet(), dir.str(), {GetParam()});
    set = NOLKOpen(placement.setPath.c_str(), "SrFr", 0, 0);
    ASSERT_NE(set, nullptr);
    dat = NOLKIthDatOpen(set, 0);
    ASSERT_NE(dat, nullptr);
  }
  void TearDown() override {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
  std::string label(int16_t i, int32_t j) {
    const char* l = NOLKIthValueLabel(dat, i, j);
    return l ? l : "<null>";
  }
  std::string value(int16_t i, int32_t j) {
    const char* v = NOLKIthValue(dat, i, j);
    return v ? v : "<null>";
  }
  bool v1() const { return GetParam() != mkset::Version::V2; }
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Placement placement;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
};

TEST_P(Labels, ValuesByPosition) {
  const struct {
    int16_t field;
    int32_t j;
    const char* code;
    const char* label;
  } rows[] = {
      {CITY, 0, "C001", "City number 1 of the long list, with words enough to matter"},
      {CITY, 249, "C250", "City number 250 of the long list, with words enough to matter"},
      {CITY, 250, nullptr, nullptr},
      {CITY, -1, nullptr, nullptr},
      {COUNT, 0, "10", "ten"},
      {COUNT, 1, "-1", "minus one"},
      {COUNT, 2, "255", "many"},
      {RATE, 0, "            1.5", "one and a half"},
      {RATE, 2, "         1e+020", "huge"},
      {SHORTH, 0, "a", "first label"},
      {SHORTH, 1, "bb", "second"},
      {SHORTH, 2, "c", "third"},
      {SHORTH, 3, nullptr, nullptr},
      {LONGH, 0, "LONGCODE_ABCDEF", "long code's label"},  // the code is kept to 15 characters
      {LONGH, 1, "X", "ex"},
      {HNUM, 1, "1000", "thousand"},
      {PLAIN, 0, nullptr, nullptr},
      {SCALED, 0, "            1.5", "one fifty"},
      {int16_t(99), 0, nullptr, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.field) + "/" + std::to_string(r.j));
    EXPECT_EQ(value(r.field, r.j), r.code ? r.code : "<null>");
    EXPECT_EQ(label(r.field, r.j), r.label ? r.label : "<null>");
    char buffer[300] = {};
    int16_t n = NOLKIthValueLabelVB(dat, r.field, r.j, buffer);
    EXPECT_EQ(std::string(buffer, size_t(n)), r.label ? r.label : "");
  }
  // The label of a Huge string field is its record's own text, also for the last record.
  EXPECT_EQ(label(SHORTH, 2), "third");
  // A label longer than the cache holds is cut.
  EXPECT_EQ(label(BIGLABEL, 0), std::string(263, 'L'));
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_P(Labels, EveryEntryOfALongListAlsoAcrossChunks) {
  // The list is longer than one chunk of 4092 bytes, so some entry lies across a chunk's end.
  const int32_t location = placement.dats[0].fields[CITY].valueLocation;
  int64_t at = location;
  int across = -1;
  for (int k = 1; k <= 250; ++k) {
    int64_t next = at + 5 + int64_t(cityLabel(k).size()) + 1;
    if (across < 0 && (at - location) / 4092 != (next - 1 - location) / 4092) across = k - 1;
    at = next;
  }
  ASSERT_GE(across, 0);
  EXPECT_EQ(label(CITY, across), cityLabel(across + 1));
  for (int k = 1; k <= 250; ++k) {
    char code[8];
    std::snprintf(code, sizeof code, "C%03d", k);
    ASSERT_EQ(value(CITY, k - 1), code);
    ASSERT_EQ(label(CITY, k - 1), cityLabel(k));
  }
  // And by code, the other way round through the same list.
  NolkField* city = NOLKIthFieldOpen(dat, CITY, 0, 0);
  for (int k = 250; k >= 1; --k) {
    char code[8];
    std::snprintf(code, sizeof code, "c%03d", k);  // codes of strings compare ignoring case
    const char* l = NOLKCodeLabel(city, code);
    ASSERT_NE(l, nullptr) << code;
    ASSERT_EQ(std::string(l), cityLabel(k));
  }
  NOLKFieldClose(city);
}

TEST_P(Labels, LabelsByCode) {
  const struct {
    int16_t field;
    const char* code;
    const char* label;
  } rows[] = {
      {CITY, "C117", "City number 117 of the long list, with words enough to matter"},
      {CITY, "c117", "City number 117 of the long list, with words enough to matter"},
      {CITY, "C11", nullptr},
      {CITY, "C1170", nullptr},
      {COUNT, "10", "ten"},
      {COUNT, "-1", "minus one"},
      {COUNT, "11", nullptr},
      {RATE, "1.50", "one and a half"},
      {RATE, "1e20", "huge"},
      {RATE, "0", "none"},
      {RATE, "2", nullptr},
      {SCALED, "150", "one fifty"},  // read with the field's implied decimals
      {SCALED, "1.5", nullptr},
      {SCALED, "15a", nullptr},  // a letter is no number of a Fixed field
      {SCALED, "0", "zero"},
      {PLAIN, "x", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.code));
    NolkField* f = NOLKIthFieldOpen(dat, r.field, 0, 0);
    ASSERT_NE(f, nullptr);
    const char* l = NOLKCodeLabel(f, r.code);
    EXPECT_EQ(l ? std::string(l) : "<null>", r.label ? r.label : "<null>");
    char buffer[300];
    int16_t n = NOLKCodeLabelVB(f, r.code, buffer);
    EXPECT_EQ(std::string(buffer, size_t(n)), r.label ? r.label : "");
    NOLKFieldClose(f);
  }
  EXPECT_EQ(NOLKCodeLabel(nullptr, "x"), nullptr);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_P(Labels, HugeLabelsByCodeThroughTheValueIndex) {
  // The index tells a Huge field's code its record; the set is opened with its value index.
  NOLKDatClose(dat);
  NOLKClose(set);
  set = NOLKOpen(placement.setPath.c_str(), "SrFrIr", 0, 0);
  ASSERT_NE(set, nullptr);
  dat = NOLKIthDatOpen(set, 1);
  ASSERT_NE(dat, nullptr);
  const struct {
    int16_t field;
    const char* code;
    const char* label;
  } rows[] = {
      {SHORTH, "a", "first label (second dat)"},  // the second dat's own entries
      {SHORTH, "bb", "second"},
      {SHORTH, "C", "third"},  // string codes ignore case
      {SHORTH, "b", nullptr},
      {LONGH, "LONGCODE_ABCDEFGHIJ", "long code's label"},
      {LONGH, "x", "ex"},
      {HNUM, "1000", "thousand"},
      {HNUM, "-3", "minus three"},
      {HNUM, "8", nullptr},
      {HREAL, "250", "two and a half"},  // read with two implied decimals
      {HREAL, "-1", "minus a hundredth"},
      {HREAL, "2.5", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.field) + " " + r.code);
    sink.prompts.clear();
    NolkField* f = NOLKIthFieldOpen(dat, r.field, 0, 0);
    ASSERT_NE(f, nullptr);
    const char* l = NOLKCodeLabel(f, r.code);
    EXPECT_EQ(l ? std::string(l) : "<null>", r.label ? r.label : "<null>");
    char buffer[300];
    int16_t n = NOLKCodeLabelVB(f, r.code, buffer);
    EXPECT_EQ(std::string(buffer, size_t(n)), r.label ? r.label : "");
    if (r.label) {
      EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
    } else {
      EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 1312,
                                      "Unable to locate code in .IDR index in order to get label"));
    }
    NOLKFieldClose(f);
  }

  // The found record's number is cached with its label: reading the value by number needs no
  // read of the .FDC.
  NolkField* shortH = NOLKIthFieldOpen(dat, SHORTH, 0, 0);
  EXPECT_STREQ(NOLKCodeLabel(shortH, "bb"), "second");
  sets::CountingIo counter;
  EXPECT_EQ(label(SHORTH, 1), "second");
  EXPECT_EQ(value(SHORTH, 1), "bb");
  EXPECT_EQ(counter.readsOf(".FDC"), 0);
  NOLKFieldClose(shortH);
}

TEST_P(Labels, HugeLabelsNeedTheValueIndex) {
  // Opened without the index: a Huge code is not found, whatever the list holds.
  NolkField* f = NOLKIthFieldOpen(dat, SHORTH, 0, 0);
  EXPECT_EQ(NOLKCodeLabel(f, "bb"), nullptr);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 1312,
                                  "Unable to locate code in .IDR index in order to get label"));
  NOLKFieldClose(f);
}

TEST_P(Labels, HugeEntryBeyondItsListFindsNothing) {
  // A damaged index entry names value 99 of a list of three: no label, and no read outside it.
  std::string idr = harness::readFile(placement.setPath.substr(0, placement.setPath.size() - 4) + ".idr");
  // The entry of code "bb" of the first dat's SHORTH: index number 2 + 1, field SHORTH + 1, type 1.
  std::string key;
  key += char(3), key += char(0), key += char(SHORTH + 1), key += char(0);
  key += v1() ? std::string("\x01\x00\x01", 3) : std::string("\x01\x01\x00\x01", 4);
  const size_t valueAt = v1() ? 15 : 24, numberAt = v1() ? 7 : 12;
  size_t at = 0;
  for (at = idr.find(key); at != std::string::npos; at = idr.find(key, at + 1))
    if (idr.compare(at + valueAt, 3, std::string("bb\0", 3)) == 0) break;
  ASSERT_NE(at, std::string::npos);
  mkset::putInt32(placement.setPath.substr(0, placement.setPath.size() - 4) + ".idr",
                  int64_t(at + numberAt), 99);
  NOLKDatClose(dat);
  NOLKClose(set);
  set = NOLKOpen(placement.setPath.c_str(), "SrFrIr", 0, 0);
  ASSERT_NE(set, nullptr);
  dat = NOLKIthDatOpen(set, 0);
  ASSERT_NE(dat, nullptr);
  NolkField* f = NOLKIthFieldOpen(dat, SHORTH, 0, 0);
  EXPECT_EQ(NOLKCodeLabel(f, "bb"), nullptr);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 1312,
                                  "Unable to locate code in .IDR index in order to get label"));
  EXPECT_STREQ(NOLKCodeLabel(f, "c"), "third");
  NOLKFieldClose(f);
}

TEST_P(Labels, CacheSavesRereadingTheList) {
  sets::CountingIo counter;
  const std::string fdc = ".FDC";
  EXPECT_EQ(label(CITY, 200), cityLabel(201));
  int first = counter.readsOf(fdc);
  EXPECT_GE(first, 2);  // entry 200 lies beyond the first chunk
  EXPECT_EQ(label(CITY, 200), cityLabel(201));
  EXPECT_EQ(value(CITY, 200), "C201");
  EXPECT_EQ(counter.readsOf(fdc), first);
  // The code of the cached value needs no read either.
  NolkField* city = NOLKIthFieldOpen(dat, CITY, 0, 0);
  EXPECT_STREQ(NOLKCodeLabel(city, "C201"), cityLabel(201).c_str());
  EXPECT_EQ(counter.readsOf(fdc), first);
  EXPECT_EQ(label(CITY, 199), cityLabel(200));
  EXPECT_GT(counter.readsOf(fdc), first);
  NOLKFieldClose(city);

  // A field without value labels reads nothing.
  counter.clear();
  NolkField* plain = NOLKIthFieldOpen(dat, PLAIN, 0, 0);
  EXPECT_EQ(NOLKCodeLabel(plain, "x"), nullptr);
  EXPECT_EQ(counter.readsOf(fdc), 0);
  NOLKFieldClose(plain);
}

TEST_P(Labels, ClosingADatClearsItsCachedLabel) {
  EXPECT_EQ(label(COUNT, 0), "ten");
  EXPECT_EQ(set->ext->labelCache.dat, dat);
  NOLKDatClose(dat);
  EXPECT_EQ(set->ext->labelCache.dat, nullptr);
  // Another dat, quite possibly at the same address, has its own label for the same numbers.
  dat = NOLKIthDatOpen(set, 1);
  ASSERT_NE(dat, nullptr);
  EXPECT_EQ(label(COUNT, 0), "ten (second dat)");
  // Closing a dat that is not the cached one leaves the cache alone.
  NolkDat* first = NOLKIthDatOpen(set, 0);
  NOLKDatClose(first);
  EXPECT_EQ(set->ext->labelCache.dat, dat);
}

TEST_P(Labels, DamagedListsGiveNothing) {
  // The second dat's lists are the last in the .FDC, so a count beyond them meets the file's end.
  const auto& f = placement.dats[1].fields;
  const mkset::RecordOffsets off = mkset::offsets(GetParam());
  const int typeOffset = v1() ? 30 : 36;
  // A value count far beyond the list: entries past the file's end are not there.
  mkset::putInt32(placement.fdcPath, f[BIGLABEL].record + off.fieldValueCount, 1000000);
  // A Huge list that starts beyond the file, and one before it.
  mkset::putInt32(placement.fdcPath, f[SHORTH].record + off.fieldValueLocation, 0x7FFFFFF0);
  mkset::putInt32(placement.fdcPath, f[HNUM].record + off.fieldValueLocation, -400);
  // A list whose values have an unknown type.
  mkset::putBytes(placement.fdcPath, f[COUNT].record + typeOffset, std::string(1, '\x07'));
  NOLKDatClose(dat);
  dat = NOLKIthDatOpen(set, 1);
  ASSERT_NE(dat, nullptr);
  EXPECT_EQ(label(BIGLABEL, 0), std::string(263, 'L'));
  EXPECT_EQ(label(BIGLABEL, 5), "<null>");
  EXPECT_EQ(label(BIGLABEL, 999999), "<null>");
  EXPECT_EQ(label(SHORTH, 0), "<null>");
  EXPECT_EQ(label(HNUM, 1), "<null>");
  EXPECT_TRUE(sink.prompts.empty());
  NolkField* count = NOLKIthFieldOpen(dat, COUNT, 0, 0);
  EXPECT_EQ(NOLKCodeLabel(count, "10"), nullptr);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 736, "Unknown type of values."));
  NOLKFieldClose(count);
}

INSTANTIATE_TEST_SUITE_P(Versions, Labels,
                         ::testing::Values(mkset::Version::V2, mkset::Version::V1),
                         [](const auto& info) {
                           return info.param == mkset::Version::V2 ? "V2" : "V1";
                         });

}  // namespace
