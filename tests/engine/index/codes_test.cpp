// A field's codes from the value index: every subscript of a repeating field, string, long and
// double fields, both set versions (a version-1 Few field's codes in the .IDF), the count of
// distinct codes, and the conversions between code text and stored values.
#include <map>
#include <random>
#include <set>

#include "index/index.h"
#include "index_fixture.h"

namespace {

mkset::Field field(const char* name, int16_t start, int16_t length, uint8_t type) {
  mkset::Field f;
  f.name = name;
  f.start = start;
  f.length = length;
  f.type = type;
  f.key = true;
  return f;
}

struct CodeSet {
  mkset::Set set;
  std::vector<std::string> records;
};

// CODE (text), NUM (long, Few), AMT (double with 2 implied decimals), REP (text, 3 occurrences),
// NOKEY (not a Key field).
CodeSet codeSet(int count) {
  CodeSet c;
  c.set.name = "CODES";
  mkset::Dat d;
  d.name = "PEOPLE";
  d.fields.push_back(field("CODE", 1, 3, 1));
  mkset::Field num = field("NUM", 4, 4, 2);
  num.few = true;
  num.values = {{"1", "One"}};
  d.fields.push_back(num);
  mkset::Field amt = field("AMT", 8, 6, 3);
  amt.implied = 2;
  amt.values = {{"1.5", "One and a half"}};
  d.fields.push_back(amt);
  mkset::Field rep = field("REP", 14, 2, 1);
  rep.group = 1;
  rep.lastOccurrence = 2;
  rep.stride = 2;
  rep.values = {{"AA", "Double A"}};
  d.fields.push_back(rep);
  mkset::Field no = field("NOKEY", 20, 2, 1);
  no.key = false;
  d.fields.push_back(no);
  std::mt19937 rng(11);
  for (int n = 0; n < count; ++n) {
    char r[32];
    std::snprintf(r, sizeof r, "%c%c%c%4d%06d%c%c%c%c%c%cZZ", 'A' + char(rng() % 20),
                  'A' + char(rng() % 3), n % 7 ? 'X' : ' ', int(rng() % 400) - 200,
                  int(rng() % 5000), 'A' + char(rng() % 4), 'A' + char(rng() % 2),
                  'A' + char(rng() % 6), 'A', 'A' + char(rng() % 9), 'B');
    c.records.push_back(r);
  }
  d.recordCount = count;
  c.set.dats.push_back(d);
  return c;
}

// The codes the field must list for a subscript, worked out from the records.
std::vector<std::string> modelCodes(const mkset::Field& f, const std::vector<std::string>& records,
                                    int subscript) {
  std::set<std::string> texts;
  std::set<int32_t> longs;
  std::set<double> reals;
  int occurrences = f.group ? f.lastOccurrence + 1 : 1;
  for (const std::string& r : records) {
    for (int k = 0; k < occurrences; ++k) {
      if (subscript && k + 1 != subscript) continue;
      std::string text = r.substr(size_t(f.start - 1 + k * f.stride), size_t(f.length));
      while (!text.empty() && text.back() == ' ') text.pop_back();
      if (text.find_first_not_of(' ') == std::string::npos) continue;
      if (f.type == 1) texts.insert(text);
      if (f.type == 2) longs.insert(std::stoi(text));
      if (f.type == 3) reals.insert(mkset::roundTo12(std::stod(text) / 100.0));
    }
  }
  std::vector<std::string> out(texts.begin(), texts.end());
  for (int32_t v : longs) out.push_back(std::to_string(v));
  for (double v : reals) out.push_back(ixfix::displayReal(v));
  return out;
}

std::vector<std::string> loaded(NolkField* f) {
  std::vector<std::string> out;
  for (int32_t i = 0; const char* c = NOLKIthCode(f, i); ++i) out.push_back(c);
  return out;
}

class Codes : public ::testing::TestWithParam<mkset::Version> {};

TEST_P(Codes, ComeBackForEverySubscript) {
  harness::ScriptedSink sink;
  CodeSet c = codeSet(700);
  const mkset::Dat& dat = c.set.dats[0];
  std::vector<mkset::IndexItem> items = mkset::keyFieldItems(dat, 1, c.records);
  ixfix::IndexedSet fx(items, GetParam(), {}, c.set);
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDat* d = NOLKIthDatOpen(set, 0);
  ASSERT_NE(d, nullptr);
  struct Case {
    int16_t field;
    int16_t subscript;
  };
  for (Case k : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{3, 1}, Case{3, 2},
                 Case{3, 3}}) {
    SCOPED_TRACE(testing::Message() << "field " << k.field << " subscript " << k.subscript);
    std::vector<std::string> want = modelCodes(dat.fields[size_t(k.field)], c.records, k.subscript);
    ASSERT_GT(want.size(), 1u);
    NolkField* f = NOLKIthFieldOpen(d, k.field, k.subscript, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(loaded(f), want);
    EXPECT_EQ(NOLKIthCode(f, int32_t(want.size())), nullptr);
    EXPECT_EQ(NOLKIthCode(f, -1), nullptr);
    char buffer[32] = "################";
    EXPECT_EQ(NOLKIthCodeVB(f, 0, buffer), int16_t(want[0].size()));
    EXPECT_EQ(std::string(buffer, want[0].size()), want[0]);
    EXPECT_EQ(NOLKIthFieldCodeCountDistinct(d, k.field, k.subscript), int32_t(want.size()));
    NOLKFieldClose(f);
  }
  // The same field opened through its name with a subscript.
  NolkField* f = NOLKFieldOpen(d, "REP[2]", 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(loaded(f), modelCodes(dat.fields[3], c.records, 2));
  NOLKFieldClose(f);
  // Without codes asked for there are none; a field that is not a Key field has none to load;
  // a subscript the field does not have finds no head entry.
  f = NOLKIthFieldOpen(d, 0, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(NOLKIthCode(f, 0), nullptr);
  NOLKFieldClose(f);
  EXPECT_EQ(NOLKIthFieldOpen(d, 4, 0, 1), nullptr);
  EXPECT_EQ(NOLKIthFieldOpen(d, 3, 4, 1), nullptr);
  EXPECT_EQ(NOLKIthFieldCodeCountDistinct(d, 4, 0), 0);
  EXPECT_EQ(NOLKIthFieldCodeCountDistinct(d, 3, 4), 0);
  NOLKDatClose(d);
  NOLKClose(set);

  // A set opened without its index cannot load codes.
  set = NOLKOpen(fx.place.setPath.c_str(), "SrFrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  d = NOLKIthDatOpen(set, 0);
  EXPECT_EQ(NOLKIthFieldOpen(d, 0, 0, 1), nullptr);
  NolkField* plain = NOLKIthFieldOpen(d, 0, 0, 0);
  EXPECT_NE(plain, nullptr);
  NOLKFieldClose(plain);
  NOLKDatClose(d);
  NOLKClose(set);
}

INSTANTIATE_TEST_SUITE_P(Versions, Codes,
                         ::testing::Values(mkset::Version::V2, mkset::Version::V1,
                                           mkset::Version::V1_1));

// mkset writes the index of a set whose dats have records, also under upper-case names.
TEST(WrittenSets, CarryTheIndexOfTheirKeyFields) {
  for (mkset::Version v : {mkset::Version::V2, mkset::Version::V1}) {
    harness::ScriptedSink sink;
    CodeSet c = codeSet(150);
    c.set.dats[0].records = c.records;
    harness::TempDir dir;
    mkset::Options options{v};
    options.upperCaseNames = true;
    mkset::Placement p = mkset::write(c.set, dir.str(), options);
    NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrIrAr", 0, 0);
    ASSERT_NE(set, nullptr);
    NolkDat* d = NOLKIthDatOpen(set, 0);
    ASSERT_NE(d, nullptr);
    NolkField* f = NOLKIthFieldOpen(d, 3, 2, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(loaded(f), modelCodes(c.set.dats[0].fields[3], c.records, 2));
    NOLKFieldClose(f);
    // A list of codes counts them with the field's code count.
    f = NOLKIthFieldOpen(d, 2, 0, 1);
    ASSERT_NE(f, nullptr);
    std::vector<std::string> amounts = modelCodes(c.set.dats[0].fields[2], c.records, 0);
    ASSERT_EQ(NOLKFieldCodeCount(f), int32_t(amounts.size()));
    for (int32_t i = 0; i < NOLKFieldCodeCount(f); ++i)
      EXPECT_EQ(NOLKIthCode(f, i), amounts[size_t(i)]);
    NOLKFieldClose(f);
    // The records of one code: AMT's smallest value, through its record list or record.
    NolkIndexEntry e{};
    e.indexNumber = 1;
    e.itemNumber = 1;
    e.type = 1;
    e.subscript = 0;
    std::strcpy(e.value, c.records[0].substr(0, 3).c_str());
    int16_t which = v == mkset::Version::V2 ? 0 : 1;
    ASSERT_EQ(NOLKIndexLocate(set, which, &e), 1);
    std::vector<int32_t> want;
    for (size_t n = 0; n < c.records.size(); ++n) {
      std::string code = c.records[n].substr(0, 3);
      while (!code.empty() && code.back() == ' ') code.pop_back();
      if (code == e.value) want.push_back(int32_t(n + 1));
    }
    std::vector<int32_t> got;
    if (e.flags & 1) {
      got = {e.location};
    } else {
      NolkIndexEntry pair[2] = {e, {}};
      if (v != mkset::Version::V2) {
        ASSERT_EQ(NOLKIndexNext(set, which, &pair[1]), 1);
      }
      NolkRecordList* list = NOLKRLOpen(set, &pair[0], v == mkset::Version::V2 ? nullptr : &pair[1]);
      ASSERT_NE(list, nullptr);
      while (int32_t r = NOLKRLGet(set, list)) got.push_back(r);
    }
    EXPECT_EQ(got, want);
    NOLKDatClose(d);
    NOLKClose(set);
  }
}

TEST(PatternSearch, WildcardsAndExpressionsOverAFieldsRun) {
  harness::ScriptedSink sink;
  CodeSet c = codeSet(300);
  c.set.dats[0].records = c.records;
  harness::TempDir dir;
  mkset::Placement p = mkset::write(c.set, dir.str());
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDat* d = NOLKIthDatOpen(set, 0);
  nolk::IndexFile* f = nolk::setIndexFile(set, 0);
  ASSERT_TRUE(d && f);
  std::vector<std::string> codes = modelCodes(c.set.dats[0].fields[0], c.records, 0);
  auto search = [&](int16_t item, uint8_t subscript, const char* pattern, std::string* found) {
    nolk::Entry key;
    key.indexNumber = 1;
    key.itemNumber = item;
    key.subscript = subscript;
    key.setText(pattern);
    int r = nolk::patternSearch(d, *f, key);
    if (found) *found = reinterpret_cast<const char*>(key.value);
    return r;
  };
  auto firstWith = [&](auto test) {
    for (const std::string& code : codes)
      if (test(code)) return code;
    return std::string();
  };
  std::string found;
  EXPECT_EQ(search(1, 0, "b*", &found), 1);
  EXPECT_EQ(found, firstWith([](const std::string& s) { return s[0] == 'B'; }));
  EXPECT_EQ(search(1, 0, "[cd].x", &found), 1);
  EXPECT_EQ(found, firstWith([](const std::string& s) {
    return (s[0] == 'C' || s[0] == 'D') && s.size() == 3 && s[2] == 'X';
  }));
  EXPECT_EQ(search(1, 0, "z*", nullptr), 0);   // the field's run ends first
  EXPECT_EQ(search(4, 3, "z*", nullptr), -2);  // the index ends first
  EXPECT_EQ(search(4, 7, "a*", nullptr), 0);   // no such subscript
  NOLKDatClose(d);
  NOLKClose(set);
}

TEST(ValueConversions, TextToStoredAndBack) {
  harness::ScriptedSink sink;
  CodeSet c = codeSet(3);
  harness::TempDir dir;
  mkset::Placement p = mkset::write(c.set, dir.str());
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDat* d = NOLKIthDatOpen(set, 0);
  ASSERT_NE(d, nullptr);
  uint8_t value[16] = {};
  char text[64];
  // NUM: a long.
  ASSERT_EQ(NOLKIthFieldStr2Val(d, 1, "0042", value), 1);
  int32_t l;
  std::memcpy(&l, value, 4);
  EXPECT_EQ(l, 42);
  ASSERT_EQ(NOLKIthFieldVal2Str(d, 1, text, value), 1);
  EXPECT_STREQ(text, "42");
  // AMT: a double read with its two implied decimals, shown right-aligned in 15 characters.
  ASSERT_EQ(NOLKIthFieldStr2Val(d, 2, "150", value), 1);
  double x;
  std::memcpy(&x, value, 8);
  EXPECT_EQ(x, 1.5);
  ASSERT_EQ(NOLKIthFieldVal2Str(d, 2, text, value), 1);
  EXPECT_STREQ(text, "            1.5");
  // REP: text.
  ASSERT_EQ(NOLKIthFieldStr2Val(d, 3, "AB", value), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(value), "AB");
  // Fields without value labels convert nothing.
  EXPECT_EQ(NOLKIthFieldStr2Val(d, 0, "ABC", value), 0);
  EXPECT_EQ(NOLKIthFieldVal2Str(d, 0, text, value), 0);
  NOLKDatClose(d);
  NOLKClose(set);
}

}  // namespace
