// Cursors over published maps (plain and compressed, both versions): the walk script, complete
// walks both ways against the model, membership, empty maps and pages.
#include <random>

#include "maps_fixture.h"

namespace {

using nolk::MapResult;

struct Kind {
  mkset::Version version;
  bool compressed;
};

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
  return std::string(info.param.version == mkset::Version::V2 ? "v2" : "v1") +
         (info.param.compressed ? "_compressed" : "_plain");
}

class Cursor : public ::testing::TestWithParam<Kind> {
 protected:
  // Writes one dat of `records` records with the given maps and opens the set with maps.
  void open(int32_t records, const std::vector<std::vector<int32_t>>& maps) {
    mkset::Set s = mapsfixture::withDats({records});
    s.mapsCompressed = GetParam().compressed;
    for (const auto& m : maps) s.maps.push_back({0, m});
    mkset::Options o;
    o.version = GetParam().version;
    placement = mkset::write(s, dir.str(), o);
    set = NOLKOpen(placement.setPath.c_str(), "SrFrMr", 0, 0);
    ASSERT_NE(set, nullptr);
    dat = NOLKIthDatOpen(set, 0);
    ASSERT_NE(dat, nullptr);
  }
  MapResult result(size_t i) {
    MapResult m;
    m.file = set->ext->maps;
    m.base = placement.mapBases[i];
    return m;
  }
  void TearDown() override {
    NOLKDatClose(dat);
    NOLKClose(set);
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  }
  int32_t per() const { return mapsfixture::perPage(GetParam().version); }

  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Placement placement;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
};

TEST_P(Cursor, WalkScript) {
  const int32_t R = per();
  open(R + 100, {{5, R + 1}});
  nolk::MapCursor* c = nolk::CursorCreate(dat, result(0));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(nolk::CursorFirst(c), 4);
  EXPECT_EQ(nolk::CursorNext(c), R);
  EXPECT_EQ(nolk::CursorNext(c), -1);
  EXPECT_EQ(nolk::CursorNext(c), -1);  // stays past the end
  EXPECT_EQ(nolk::CursorPrev(c), R);
  EXPECT_EQ(nolk::CursorPrev(c), 4);  // from bit 0 of page 2 to the highest of page 1
  EXPECT_EQ(nolk::CursorPrev(c), -1);
  EXPECT_EQ(nolk::CursorPrev(c), -1);  // stays before the first
  EXPECT_EQ(nolk::CursorNext(c), 4);
  EXPECT_EQ(nolk::CursorLast(c), R);
  EXPECT_EQ(nolk::CursorIsFound(c, R + 1), 1);
  EXPECT_EQ(nolk::CursorIsFound(c, R), 0);
  EXPECT_EQ(nolk::CursorIsFound(c, 5), 1);
  EXPECT_EQ(nolk::CursorIsFound(c, 0), 0);
  EXPECT_EQ(nolk::CursorIsFound(c, 3 * R), 0);  // beyond the dat's pages
  nolk::CursorFree(c);
}

TEST_P(Cursor, WalksBothWaysMatchTheModel) {
  const int32_t R = per();
  const int32_t records = 2 * R + 500;
  std::mt19937 rng(11);
  std::vector<std::vector<bool>> models;
  models.push_back(mapsfixture::randomBits(rng, records, 0.001));
  models.push_back(std::vector<bool>(size_t(records)));  // empty
  {
    // Only the first and the last page hold records: the middle page is skipped both ways, and
    // the last record of the dat is set.
    auto b = mapsfixture::randomBits(rng, records, 0.0005);
    for (int32_t i = R; i < 2 * R; ++i) b[size_t(i)] = false;
    b[size_t(records - 1)] = true;
    models.push_back(b);
  }
  {
    // The last page is empty.
    auto b = mapsfixture::randomBits(rng, records, 0.0005);
    for (int32_t i = 2 * R; i < records; ++i) b[size_t(i)] = false;
    b[0] = true;
    models.push_back(b);
  }
  std::vector<std::vector<int32_t>> maps;
  for (const auto& m : models) maps.push_back(mapsfixture::recordsOf(m));
  open(records, maps);
  for (size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE("map " + std::to_string(i));
    std::vector<int32_t> want;
    for (int32_t r : maps[i]) want.push_back(r - 1);
    nolk::MapCursor* c = nolk::CursorCreate(dat, result(i));
    std::vector<int32_t> forward;
    for (int32_t x = nolk::CursorFirst(c); x >= 0; x = nolk::CursorNext(c)) forward.push_back(x);
    EXPECT_EQ(forward, want);
    std::vector<int32_t> backward;
    for (int32_t x = nolk::CursorLast(c); x >= 0; x = nolk::CursorPrev(c)) backward.push_back(x);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, want);
    // Forwards again from before the first.
    std::vector<int32_t> again;
    for (int32_t x = nolk::CursorNext(c); x >= 0; x = nolk::CursorNext(c)) again.push_back(x);
    EXPECT_EQ(again, want);
    for (int32_t r = 1; r <= records; r += 97)
      EXPECT_EQ(nolk::CursorIsFound(c, r), models[i][size_t(r - 1)] ? 1 : 0) << r;
    for (int32_t r : maps[i]) EXPECT_EQ(nolk::CursorIsFound(c, r), 1) << r;
    nolk::CursorFree(c);
  }
}

TEST_P(Cursor, EmptyMapsAndNullCursors) {
  open(per() + 3, std::vector<std::vector<int32_t>>(1));
  nolk::MapCursor* c = nolk::CursorCreate(dat, result(0));
  EXPECT_EQ(nolk::CursorFirst(c), -1);
  EXPECT_EQ(nolk::CursorNext(c), -1);
  EXPECT_EQ(nolk::CursorPrev(c), -1);
  EXPECT_EQ(nolk::CursorLast(c), -1);
  EXPECT_EQ(nolk::CursorNext(c), -1);
  nolk::CursorFree(c);
  EXPECT_EQ(nolk::CursorFirst(nullptr), -1);
  EXPECT_EQ(nolk::CursorNext(nullptr), -1);
  EXPECT_EQ(nolk::CursorPrev(nullptr), -1);
  EXPECT_EQ(nolk::CursorLast(nullptr), -1);
  EXPECT_EQ(nolk::CursorIsFound(nullptr, 1), 0);
  // A cursor over the empty result.
  c = nolk::CursorCreate(dat, MapResult{});
  EXPECT_EQ(nolk::CursorFirst(c), -1);
  EXPECT_EQ(nolk::CursorIsFound(c, 1), 0);
  nolk::CursorFree(c);
}

TEST_P(Cursor, RecordIsFoundAsksTheQueryResult) {
  const int32_t R = per();
  open(R + 100, {{5, R + 1, R + 100}, {6, 7}});
  // No query result yet: nothing is found.
  EXPECT_EQ(NOLKDatRecordIsFound(dat, 5), 0);
  EXPECT_EQ(NOLKDatRecordIsFound(nullptr, 5), 0);
  // The query's result is a copy of map 0 in its own result file; the view selection (slot 0)
  // holds map 1, which the query's answers never show.
  dat->currentSlot = 1;
  MapResult query;
  ASSERT_TRUE(nolk::MapCopy(dat, result(0), query));
  ASSERT_EQ(query.file, dat->resultMaps[1]);
  dat->cursors[1] = nolk::CursorCreate(dat, query);
  dat->cursors[0] = nolk::CursorCreate(dat, result(1));
  const struct {
    int32_t record;
    int16_t found;
  } rows[] = {{5, 1}, {R + 1, 1}, {R + 100, 1}, {4, 0}, {6, 0}, {7, 0}, {R, 0}, {R + 99, 0},
              {0, 0}, {-1, 0}, {3 * R, 0}};
  for (const auto& r : rows) EXPECT_EQ(NOLKDatRecordIsFound(dat, r.record), r.found) << r.record;
  // A walk of the query's cursor leaves the answers as they are.
  EXPECT_EQ(nolk::CursorLast(dat->cursors[1]), R + 99);
  EXPECT_EQ(NOLKDatRecordIsFound(dat, 5), 1);
  // The dat frees its cursors when it is closed.
}

INSTANTIATE_TEST_SUITE_P(Kinds, Cursor,
                         ::testing::Values(Kind{mkset::Version::V2, false},
                                           Kind{mkset::Version::V2, true},
                                           Kind{mkset::Version::V1, false},
                                           Kind{mkset::Version::V1, true}),
                         kindName);

}  // namespace
