// Record maps reached through the value index: the codes of a Few field lead to maps whose records
// are exactly those holding the code, in both versions, plain and compressed; the map lookup of a
// value points the set's map file at that map.
#include <map>
#include <random>

#include "index/index.h"
#include "maps_fixture.h"

namespace {

struct Kind {
  mkset::Version version;
  bool compressed;
};

class IndexMaps : public ::testing::TestWithParam<Kind> {};

TEST_P(IndexMaps, FewFieldCodesLeadToTheirRecords) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  const bool v1 = GetParam().version != mkset::Version::V2;
  const int32_t records = mapsfixture::perPage(GetParam().version) + 1000;
  mkset::Set s = mapsfixture::withDats({records});
  s.mapsCompressed = GetParam().compressed;
  mkset::Dat& d = s.dats[0];
  d.recordCount = 0;
  d.fields[0].key = d.fields[0].few = true;
  mkset::Field g = d.fields[0];  // a Key field without maps
  g.name = "G";
  g.start = 2;
  g.few = false;
  d.fields.push_back(g);
  std::mt19937 rng(17);
  std::map<std::string, std::vector<int32_t>> model;
  std::vector<std::string> data;
  for (int32_t n = 1; n <= records; ++n) {
    std::string code(1, char('A' + rng() % 5));
    data.push_back(code + (n % 3 ? "Y" : "Z"));
    model[code].push_back(n - 1);
  }
  d.records = data;
  mkset::Options o;
  o.version = GetParam().version;
  auto p = mkset::write(s, dir.str(), o);
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrIrArMr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDat* dat = NOLKIthDatReference(set, 0);
  ASSERT_NE(dat, nullptr);
  ASSERT_EQ(NOLKIndexFirst(set, 0), 1);
  NolkIndexEntry e{};
  int found = 0;
  while (NOLKIndexNext(set, 0, &e)) {
    if (e.indexNumber != 1 || e.itemNumber != 1 || e.subscript != 0 || e.type != 1) continue;
    SCOPED_TRACE(e.value);
    if (!v1) {
      EXPECT_EQ(e.flags & 8, 8);
    }
    EXPECT_EQ(NOLKDatRecordCount(dat), records);
    // The map lookup of the value gives its count and points the set's map file at its map.
    nolk::Entry key;
    key.indexNumber = 1;
    key.itemNumber = 1;
    key.type = 1;
    key.typed = 1;
    key.setText(e.value);
    int32_t count = 0, base = -1;
    set->ext->maps->base = -7;
    ASSERT_EQ(nolk::findMap(set, *nolk::setIndexFile(set, 0), key, count, base), 1);
    EXPECT_EQ(count, e.count);
    EXPECT_EQ(base, e.location);
    nolk::MapResult m;
    m.file = set->ext->maps;
    m.base = set->ext->maps->base;
    m.count = count;
    nolk::MapCursor* c = nolk::CursorCreate(dat, m);
    std::vector<int32_t> got;
    for (int32_t x = nolk::CursorFirst(c); x >= 0; x = nolk::CursorNext(c)) got.push_back(x);
    nolk::CursorFree(c);
    EXPECT_EQ(got, model[e.value]);
    EXPECT_EQ(e.count, int32_t(model[e.value].size()));
    ++found;
  }
  EXPECT_EQ(found, 5);
  EXPECT_EQ(NOLKIthFieldCodeCountDistinct(dat, 0, 0), 5);
  // A version-1 .IDR entry gives its number, which is no map base: the map file stays where it was.
  if (v1) {
    nolk::Entry key;
    key.indexNumber = 1;
    key.itemNumber = 2;
    key.type = 1;
    key.setText("Z");
    int32_t count = 0, base = 0;
    set->ext->maps->base = -7;
    ASSERT_EQ(nolk::findMap(set, *nolk::setIndexFile(set, 1), key, count, base), 1);
    // G is "Z" in every third record. The lookup meets the first entry of Z's count and location
    // pair: either the count itself, or the place in the .AUX where Z's record numbers are listed.
    EXPECT_EQ(count, base);
    const int32_t zCount = records / 3;
    if (count != zCount) {
      const std::string aux = harness::readFile(p.auxPath);
      ASSERT_GE(count, 0);
      ASSERT_LE(size_t(count) + 4 * size_t(zCount), aux.size()) << "neither Z's count nor a list of it";
      for (int32_t k = 0; k < zCount; k += 977) {
        const auto* b = reinterpret_cast<const unsigned char*>(aux.data()) + count + 4 * k;
        EXPECT_EQ(int32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24), 3 * (k + 1));
      }
    }
    EXPECT_EQ(set->ext->maps->base, -7);
  }
  NOLKDatClose(dat);
  NOLKClose(set);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexMaps,
                         ::testing::Values(Kind{mkset::Version::V2, false},
                                           Kind{mkset::Version::V2, true},
                                           Kind{mkset::Version::V1, false},
                                           Kind{mkset::Version::V1, true}));

}  // namespace
