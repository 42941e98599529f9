// The map algebra of selections on dats of several pages (70,000 records in version 2, and record
// counts that are whole multiples of the page size in both versions): positions, every n-th,
// random draws with a fixed clock, the complement, the connectors with neutral and empty
// operands, storing into a result slot and restricting the query. Each result is read back bit by
// bit with its pages' own highest valid bit, first, last and count checked (readBack).
#include <algorithm>
#include <functional>

#include "../maps/maps_fixture.h"
#include "select/select.h"

namespace {

using mapsfixture::readBack;
using nolk::MapResult;
using nolk::Position;

// One instantiation of the suite: the format version and the record count, which together decide
// how many map pages the dat spans.
struct Shape {
  mkset::Version version;
  int32_t records;
};

// Gives each instantiation a name such as "v2_70000" from its version and record count.
std::string shapeName(const ::testing::TestParamInfo<Shape>& info) {
  return std::string(info.param.version == mkset::Version::V2 ? "v2_" : "v1_") +
         std::to_string(info.param.records);
}

// An open dat of a given record count, with its result maps.
struct OpenDat {
  // Declared first, so it is destroyed last: the destructor body closes the dat and set before the
  // directory holding their files goes away.
  harness::TempDir dir;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  int32_t records = 0, pages = 0;

  // Writes a set with one dat of `count` records in the given version, then opens it. If opening
  // fails, `set`, `dat` or both stay null and `pages` stays 0, so the tests assert on `dat` before
  // using it.
  OpenDat(mkset::Version version, int32_t count) : records(count) {
    mkset::Options o;
    o.version = version;
    auto p = mkset::write(mapsfixture::withDats({count}), dir.str(), o);
    set = NOLKOpen(p.setPath.c_str(), "SrFrMr", 0, 0);
    if (set) dat = NOLKIthDatOpen(set, 0);
    if (dat) pages = nolk::mapPages(dat);
  }
  // Runs even when opening failed, so null handles can reach both close calls. The dat is closed
  // before the set that holds it.
  ~OpenDat() {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
  // A result with no map file holds no records and reads back as all false. Otherwise its bits are
  // read back from its base, over every page.
  std::vector<bool> bits(const MapResult& m) const {
    if (!m.file) return std::vector<bool>(size_t(records));
    return readBack(m.file, m.base, pages, records);
  }
  // Slot r - 1 holds has(r): records count from 1 and the vector from 0, so it lines up with
  // bits().
  std::vector<bool> model(const std::function<bool(int32_t)>& has) const {
    std::vector<bool> b(static_cast<size_t>(records));
    for (int32_t r = 1; r <= records; ++r) b[size_t(r - 1)] = has(r);
    return b;
  }
  // Records from 1 of a result.
  std::vector<int32_t> list(const MapResult& m) const { return mapsfixture::recordsOf(bits(m)); }
};

// Counts the selected records in a bit vector, to check a result's own count against its model.
int32_t countOf(const std::vector<bool>& b) { return int32_t(std::count(b.begin(), b.end(), true)); }

class Algebra : public ::testing::TestWithParam<Shape> {
 protected:
  // Selections write into the current slot's result map, as the first test checks with m.file. So
  // slot 1 is made current, and its map must exist.
  void SetUp() override {
    d = std::make_unique<OpenDat>(GetParam().version, GetParam().records);
    ASSERT_NE(d->dat, nullptr);
    ASSERT_NE(d->dat->resultMaps[1], nullptr);
    d->dat->currentSlot = 1;
  }
  // Any prompt the engine raised during a test fails it, and the last prompt's text is shown.
  void TearDown() override { EXPECT_TRUE(sink.prompts.empty()) << sink.lastText(); }

  harness::ScriptedSink sink;
  std::unique_ptr<OpenDat> d;
};

TEST_P(Algebra, PositionsEveryAndAllSelectTheirRecords) {
  // p is the number of records on one map page in this version. For version 2 that is 32,576,
  // which makes a = 32,573 and b = 32,583.
  const int32_t n = d->records, p = nolk::pageRecords(nolk::isV1(d->set));
  struct Case {
    const char* what;
    std::function<int(MapResult&)> run;
    std::function<bool(int32_t)> has;
  };
  NolkDat* dat = d->dat;
  const int32_t a = p - 3, b = p + 7;  // a range across the first page boundary
  // Besides the plain cases, the table covers edges: "<1" selects nothing, "=N" and "every N"
  // select only the last record, and "every 1" selects all.
  const std::vector<Case> cases = {
      {"all", [&](MapResult& m) { return nolk::SelectAll(dat, m); }, [](int32_t) { return true; }},
      {"=a", [&](MapResult& m) { return nolk::SelectPosition(dat, Position::Equal, a, 0, m); },
       [&](int32_t r) { return r == a; }},
      {">=a", [&](MapResult& m) { return nolk::SelectPosition(dat, Position::AtLeast, a, 0, m); },
       [&](int32_t r) { return r >= a; }},
      {">a", [&](MapResult& m) { return nolk::SelectPosition(dat, Position::Above, a, 0, m); },
       [&](int32_t r) { return r > a; }},
      {"<=b", [&](MapResult& m) { return nolk::SelectPosition(dat, Position::AtMost, b, 0, m); },
       [&](int32_t r) { return r <= b; }},
      {"<b", [&](MapResult& m) { return nolk::SelectPosition(dat, Position::Below, b, 0, m); },
       [&](int32_t r) { return r < b; }},
      {"<1", [&](MapResult& m) { return nolk::SelectPosition(dat, Position::Below, 1, 0, m); },
       [](int32_t) { return false; }},
      {"=N", [&](MapResult& m) { return nolk::SelectPosition(dat, Position::Equal, n, 0, m); },
       [&](int32_t r) { return r == n; }},
      {":a to b",
       [&](MapResult& m) { return nolk::SelectPosition(dat, Position::InRange, a, b, m); },
       [&](int32_t r) { return r >= a && r <= b; }},
      {"!:a to b",
       [&](MapResult& m) { return nolk::SelectPosition(dat, Position::NotInRange, a, b, m); },
       [&](int32_t r) { return r < a || r > b; }},
      {"!=a", [&](MapResult& m) { return nolk::SelectPosition(dat, Position::NotEqual, a, 0, m); },
       [&](int32_t r) { return r != a; }},
      {"every 1", [&](MapResult& m) { return nolk::SelectEvery(dat, 1, m); },
       [](int32_t) { return true; }},
      {"every 7", [&](MapResult& m) { return nolk::SelectEvery(dat, 7, m); },
       [](int32_t r) { return r % 7 == 0; }},
      {"every N", [&](MapResult& m) { return nolk::SelectEvery(dat, n, m); },
       [&](int32_t r) { return r == n; }},
  };
  // Each selection must return 1, land in slot 1's map, match its model bit for bit, and report
  // the model's count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapResult m;
    ASSERT_EQ(c.run(m), 1);
    EXPECT_EQ(m.file, dat->resultMaps[1]);
    auto want = d->model(c.has);
    EXPECT_EQ(d->bits(m), want);
    EXPECT_EQ(m.count, countOf(want));
  }
}

TEST_P(Algebra, ComplementIsEveryRecordTheOperandLacks) {
  MapResult none, m, c;
  // A default MapResult stands for no records, so its complement is the whole dat.
  ASSERT_EQ(nolk::SelectComplement(d->dat, none, c), 1);  // of nothing: all
  EXPECT_EQ(c.count, d->records);
  EXPECT_EQ(d->bits(c), d->model([](int32_t) { return true; }));
  ASSERT_EQ(nolk::SelectEvery(d->dat, 3, m), 1);
  ASSERT_EQ(nolk::SelectComplement(d->dat, m, c), 1);
  auto want = d->model([](int32_t r) { return r % 3 != 0; });
  EXPECT_EQ(d->bits(c), want);
  EXPECT_EQ(c.count, countOf(want));
  EXPECT_EQ(d->bits(m), d->model([](int32_t r) { return r % 3 == 0; }));  // the operand stays
  // Input and output may be the same result. Complementing c, which holds the complement of m,
  // gives back m's records.
  ASSERT_EQ(nolk::SelectComplement(d->dat, c, c), 1);  // in place, twice: the operand again
  EXPECT_EQ(d->bits(c), d->bits(m));
  MapResult all;
  ASSERT_EQ(nolk::SelectAll(d->dat, all), 1);
  // The complement of everything is empty: its count is 0 and no record is listed.
  ASSERT_EQ(nolk::SelectComplement(d->dat, all, c), 1);
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(d->list(c), std::vector<int32_t>{});
}

// The generator of the random step, written out from its definition.
std::vector<int32_t> drawModel(uint32_t seed, int32_t n, int32_t records) {
  // Indexed by record number, so slot 0 stays unused.
  std::vector<bool> set(size_t(records) + 1);
  std::vector<int32_t> first;
  uint32_t s = seed;
  auto draw = [&] {
    s = s * 1664525u + 1013904223u;
    double f = double(s & 0x7FFFFF) / double(1 << 23);
    return int32_t(f * records) + 1;
  };
  int32_t count = 0;
  // The model makes all n draws before it looks for repeats. Only after that does it draw again to
  // replace records drawn twice.
  for (int k = 0; k < n; ++k) first.push_back(draw());
  for (int32_t r : first)
    if (!set[size_t(r)]) set[size_t(r)] = true, ++count;
  // Stops only once n distinct records are set. Each new record found raises count by one.
  while (count < n) {
    int32_t r = draw();
    if (!set[size_t(r)]) set[size_t(r)] = true, ++count;
  }
  std::vector<int32_t> out;
  // Listed in ascending record order, the same order in which list() returns a result's records.
  for (int32_t r = 1; r <= records; ++r)
    if (set[size_t(r)]) out.push_back(r);
  return out;
}

// Two clocks one second apart, so the two draws start from different seeds.
uint32_t fixedClock() { return 1700000000u; }
uint32_t otherClock() { return 1700000001u; }

TEST_P(Algebra, RandomDrawsFollowTheGeneratorFromTheClock) {
  // The override puts the engine's clock back when the test ends, including the plain assignment
  // of otherClock further down.
  harness::Override<nolk::RandomClock> clock(nolk::randomClock, fixedClock);
  // The cases are one record, 500 records, half the dat and every record of it.
  for (int32_t n : {1, 500, d->records / 2, d->records}) {
    SCOPED_TRACE(n);
    MapResult m, again;
    ASSERT_EQ(nolk::SelectRandom(d->dat, n, m), 1);
    EXPECT_EQ(m.count, n);
    EXPECT_EQ(d->list(m), drawModel(fixedClock(), n, d->records));
    ASSERT_EQ(nolk::SelectRandom(d->dat, n, again), 1);  // the same second: the same records
    EXPECT_EQ(d->list(again), d->list(m));
  }
  nolk::randomClock = otherClock;
  MapResult other;
  ASSERT_EQ(nolk::SelectRandom(d->dat, 500, other), 1);
  EXPECT_EQ(d->list(other), drawModel(otherClock(), 500, d->records));
}

// x selects every second record and y every third, so each connector meets records in both, in one
// only, and in neither.
TEST_P(Algebra, ConnectorsFollowTheNeutralAndEmptyRules) {
  NolkDat* dat = d->dat;
  MapResult x, y, t, empty, neutral;
  // A neutral operand is one marked by its flag; `empty` is a default MapResult with no file and
  // no records.
  neutral.neutral = 1;
  ASSERT_EQ(nolk::SelectEvery(dat, 2, x), 1);
  ASSERT_EQ(nolk::SelectEvery(dat, 3, y), 1);
  const auto bx = d->bits(x), by = d->bits(y);
  // Builds the expected bits by applying the connector to x's and y's bits, record by record.
  auto combined = [&](auto op) {
    std::vector<bool> w(bx.size());
    for (size_t i = 0; i < w.size(); ++i) w[i] = op(bx[i], by[i]);
    return w;
  };
  struct Case {
    const char* what;
    int (*run)(NolkDat*, MapResult&, const MapResult&);
    std::function<bool(bool, bool)> op;
  };
  const Case cases[] = {{"and", nolk::SelectAnd, [](bool a, bool b) { return a && b; }},
                        {"or", nolk::SelectOr, [](bool a, bool b) { return a || b; }},
                        {"xor", nolk::SelectXor, [](bool a, bool b) { return a != b; }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // t is rebuilt as x before each connector, because the previous case combined into it in
    // place.
    ASSERT_EQ(nolk::SelectEvery(dat, 2, t), 1);
    ASSERT_EQ(c.run(dat, t, y), 1);
    auto want = combined(c.op);
    EXPECT_EQ(d->bits(t), want);
    EXPECT_EQ(t.count, countOf(want));
    EXPECT_EQ(d->bits(y), by);
    // A neutral operand gives the other one, on either side.
    t = neutral;
    ASSERT_EQ(c.run(dat, t, x), 1);
    EXPECT_EQ(t.base, x.base);
    EXPECT_EQ(t.count, x.count);
    t = x;
    // With x on the left and a neutral operand on the right, t keeps x's base and is not marked
    // neutral.
    ASSERT_EQ(c.run(dat, t, neutral), 1);
    EXPECT_EQ(t.base, x.base);
    EXPECT_EQ(t.neutral, 0);
    // An empty operand: "and" gives nothing, "or" and "xor" the other operand.
    bool isAnd = c.run == nolk::SelectAnd;
    t = x;
    ASSERT_EQ(c.run(dat, t, empty), 1);
    EXPECT_EQ(t.count, isAnd ? 0 : x.count);
    // "and" with an empty operand leaves no map file at all; "or" and "xor" keep x's file.
    EXPECT_EQ(t.file == nullptr, isAnd);
    t = empty;
    ASSERT_EQ(c.run(dat, t, x), 1);
    EXPECT_EQ(t.count, isAnd ? 0 : x.count);
  }
}

// Codes traced through the table: 0 replaces the slot's result, 8 keeps the records in both, 9
// those in either, and 10 those in one only. For example, {1, 2} with {2, 3} gives {2, 3}, {2},
// {1, 2, 3} and {1, 3}.
TEST_P(Algebra, StoringCombinesWithTheSlotsResult) {
  NolkDat* dat = d->dat;
  const int32_t p = nolk::pageRecords(nolk::isV1(d->set)), n = d->records;
  auto range = [&](int32_t a, int32_t b) {
    MapResult m;
    EXPECT_EQ(nolk::SelectPosition(dat, Position::InRange, a, b, m), 1);
    return m;
  };
  auto span = [](int32_t a, int32_t b) {
    std::vector<int32_t> v;
    for (int32_t r = a; r <= b; ++r) v.push_back(r);
    return v;
  };
  auto join = [](std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    int combine;
    // The wide pair overlaps across the first page boundary, so each combination has to join
    // pages.
    std::vector<int32_t> small, wide;  // {1, 2} with {2, 3}; P - 1 .. P + 1 with P .. N
  } cases[] = {{0, {2, 3}, span(p, n)},
               {8, {2}, span(p, p + 1)},
               {9, {1, 2, 3}, span(p - 1, n)},
               {10, {1, 3}, join({p - 1}, span(p + 2, n))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combine);
    // Each case first stores with code 0, so the slot's earlier contents do not carry into the
    // next case.
    ASSERT_EQ(nolk::StoreResult(dat, 1, 0, range(1, 2)), 1);
    ASSERT_EQ(nolk::StoreResult(dat, 1, c.combine, range(2, 3)), 1);
    EXPECT_EQ(d->list(dat->results[1]), c.small);
    EXPECT_EQ(dat->results[1].count, int32_t(c.small.size()));
    ASSERT_EQ(nolk::StoreResult(dat, 1, 0, range(p - 1, p + 1)), 1);
    ASSERT_EQ(nolk::StoreResult(dat, 1, c.combine, range(p, n)), 1);
    EXPECT_EQ(d->list(dat->results[1]), c.wide);
    EXPECT_EQ(dat->results[1].count, int32_t(c.wide.size()));
  }
  // Any other combine code, or slot, leaves the slot as it was.
  const MapResult before = dat->results[1];
  // Code 7 fails with 0, and the slot keeps both its map base and its records.
  EXPECT_EQ(nolk::StoreResult(dat, 1, 7, range(5, 6)), 0);
  EXPECT_EQ(dat->results[1].base, before.base);
  EXPECT_EQ(d->list(dat->results[1]), join({p - 1}, span(p + 2, n)));
  // Slot 2 fails with 0 too, even with code 0.
  EXPECT_EQ(nolk::StoreResult(dat, 2, 0, range(5, 6)), 0);
}

// 2 * 32576 and 2 * 48608 fill exactly two pages in version 2 and version 1. 70,000 leaves the
// last page only partly used.
INSTANTIATE_TEST_SUITE_P(Shapes, Algebra,
                         ::testing::Values(Shape{mkset::Version::V2, 70000},
                                           Shape{mkset::Version::V2, 2 * 32576},
                                           Shape{mkset::Version::V1, 2 * 48608},
                                           Shape{mkset::Version::V1, 70000}),
                         shapeName);

// 70,000 records on pages of 32,576 make three pages. Records 40,001 to 70,000 make 30,000.
TEST(AlgebraPages, AboveFortyThousandOfSeventyThousandFillsPagesTwoAndThree) {
  harness::ScriptedSink sink;
  OpenDat d(mkset::Version::V2, 70000);
  ASSERT_NE(d.dat, nullptr);
  d.dat->currentSlot = 1;
  MapResult m;
  ASSERT_EQ(nolk::SelectPosition(d.dat, Position::Above, 40000, 0, m), 1);
  EXPECT_EQ(m.count, 30000);
  ASSERT_EQ(d.pages, 3);
  // Pages of 32,576 records: the first holds none above 40,000, the second those from 40,001 to
  // 65,152, the last (itself only partly valid) the rest.
  const struct {
    // firstSet is -1 when a page has no bit set. Indexes count from 0 within the page: record
    // 40,001 is index 40,001 - 32,577 = 7,424 on page 2. The third page's 4,848 records end at
    // index 4,847.
    int32_t firstSet, setCount, highest;
  } want[3] = {{-1, 0, 32575}, {40000 - 32576, 65152 - 40000, 32575}, {0, 70000 - 65152, 70000 - 65152 - 1}};
  for (int k = 1; k <= 3; ++k) {
    // Points the map file at this result's base and at page k before fetching that page.
    m.file->base = m.base;
    m.file->page = k;
    nolk::PageRef p{nolk::fetchPage(m.file), false};
    SCOPED_TRACE(k);
    EXPECT_EQ(p.firstSet(), want[k - 1].firstSet);
    EXPECT_EQ(p.setCount(), want[k - 1].setCount);
    EXPECT_EQ(p.highest(), want[k - 1].highest);
  }
  EXPECT_TRUE(sink.prompts.empty());
}

// The view in slot 0 holds records 1 to 10, and the query in slot 1 holds records 6 to 100.
TEST(AlgebraSlots, TheQueryIsRestrictedToAViewSelectionWithACursor) {
  harness::ScriptedSink sink;
  OpenDat d(mkset::Version::V2, 100);
  ASSERT_NE(d.dat, nullptr);
  MapResult view, query;
  d.dat->currentSlot = 0;
  ASSERT_EQ(nolk::SelectPosition(d.dat, Position::AtMost, 10, 0, view), 1);
  ASSERT_EQ(nolk::StoreResult(d.dat, 0, 0, view), 1);
  d.dat->currentSlot = 1;
  ASSERT_EQ(nolk::SelectPosition(d.dat, Position::Above, 5, 0, query), 1);
  ASSERT_EQ(nolk::StoreResult(d.dat, 1, 0, query), 1);
  // Without a cursor on the view selection the query stands as it is.
  ASSERT_EQ(nolk::RestrictQuery(d.dat), 1);
  EXPECT_EQ(d.dat->results[1].count, 95);
  // Once slot 0 has a cursor, the query keeps only the records it shares with the view: 6 to 10.
  d.dat->cursors[0] = nolk::CursorCreate(d.dat, d.dat->results[0]);
  ASSERT_EQ(nolk::RestrictQuery(d.dat), 1);
  EXPECT_EQ(d.list(d.dat->results[1]), (std::vector<int32_t>{6, 7, 8, 9, 10}));
  EXPECT_EQ(d.dat->results[1].count, 5);
  EXPECT_TRUE(sink.prompts.empty());
}

// On a one-record dat the model's draw gives int(f * 1) + 1 = 1 for any fraction below 1.
TEST(AlgebraEdges, RandomOfTheOnlyRecordOfADatDrawsIt) {
  harness::ScriptedSink sink;
  OpenDat one(mkset::Version::V2, 1);
  ASSERT_NE(one.dat, nullptr);
  one.dat->currentSlot = 1;
  MapResult m;
  ASSERT_EQ(nolk::SelectRandom(one.dat, 1, m), 1);
  EXPECT_EQ(one.list(m), std::vector<int32_t>{1});
  EXPECT_TRUE(sink.prompts.empty());
}

// The generator's fraction has 23 bits, so on a dat of more records than that some can never be
// drawn: asking for all of them still ends, with every record selected.
TEST(AlgebraEdges, RandomOfEveryRecordEndsBeyondTheGeneratorsReach) {
  harness::ScriptedSink sink;
  // 2^23 + 5,000 = 8,393,608 records. The scaled fraction takes at most 2^23 values, so at least
  // 5,000 records are never drawn.
  const int32_t n = (1 << 23) + 5000;
  OpenDat big(mkset::Version::V2, n);
  ASSERT_NE(big.dat, nullptr);
  big.dat->currentSlot = 1;
  harness::Override<nolk::RandomClock> clock(nolk::randomClock, fixedClock);
  MapResult m;
  ASSERT_EQ(nolk::SelectRandom(big.dat, n, m), 1);
  EXPECT_EQ(m.count, n);
  // Recounting from the map's bits must agree with the count the selection reported.
  EXPECT_EQ(nolk::MapRecount(big.dat, m), n);
  EXPECT_TRUE(sink.prompts.empty());
}

// A result that cannot be laid out (the disk is full) is a warning and a failure, not the end of
// the process.
TEST(AlgebraEdges, AResultThatCannotBeLaidOutWarnsAndFails) {
  harness::ScriptedSink sink;
  OpenDat d(mkset::Version::V2, 70000);
  ASSERT_NE(d.dat, nullptr);
  d.dat->currentSlot = 1;
  NolkMapFile* map = d.dat->resultMaps[1];
  map->end = INT32_MAX - 4096;  // no room for three more pages
  MapResult m;
  // A nonzero count is set beforehand, to show that a failed selection resets it to 0.
  m.count = 9;
  EXPECT_EQ(nolk::SelectAll(d.dat, m), 0);
  EXPECT_EQ(m.count, 0);
  EXPECT_EQ(m.file, nullptr);
  // Each of the three failing calls warns once, which gives three prompts.
  EXPECT_EQ(nolk::SelectEvery(d.dat, 2, m), 0);
  EXPECT_EQ(nolk::SelectComplement(d.dat, MapResult{}, m), 0);
  ASSERT_EQ(sink.prompts.size(), 3u);
  // The warning is message 33 of the engine's module.
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 33,
                                  "Unable to write new map segment...Probable cause: out of disk "
                                  "space."));
}

}  // namespace
