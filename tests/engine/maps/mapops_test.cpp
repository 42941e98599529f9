// Map operations checked against a model (std::vector<bool>) over dats of one to three pages, with
// last pages holding few records; the rules for empty operands; not, all and adjacency on single
// pages.
#include <random>

#include "maps_fixture.h"

namespace {

using mapsfixture::readBack;
using nolk::MapResult;
using nolk::PageRef;

// One parameter of the Ops suite: the set's format version and how many records its only dat
// holds.
struct Shape {
  mkset::Version version;
  int32_t records;
};

// Names each instance by version and record count, so Shape{V2, 11} becomes "v2_11" and a failure
// shows which shape broke.
std::string shapeName(const ::testing::TestParamInfo<Shape>& info) {
  return std::string(info.param.version == mkset::Version::V2 ? "v2_" : "v1_") +
         std::to_string(info.param.records);
}

// Writes a one-dat set of the chosen shape, opens it and keeps the dat's two result map files
// together with the engine's page count and records per page. Each test builds engine maps from a
// std::vector<bool> model with build, reads them back with bitsOf and compares them with the
// model.
class Ops : public ::testing::TestWithParam<Shape> {
 protected:
  // The set is written, then opened, then its dat is opened. Both result maps are asserted because
  // every test writes into them.
  void SetUp() override {
    mkset::Options o;
    o.version = GetParam().version;
    auto p = mkset::write(mapsfixture::withDats({GetParam().records}), dir.str(), o);
    set = NOLKOpen(p.setPath.c_str(), "SrFrMr", 0, 0);
    ASSERT_NE(set, nullptr);
    dat = NOLKIthDatOpen(set, 0);
    ASSERT_NE(dat, nullptr);
    ASSERT_NE(dat->resultMaps[0], nullptr);
    ASSERT_NE(dat->resultMaps[1], nullptr);
    records = GetParam().records;
    // pages and r come from the engine. readBack decodes pages with 32576 (v2) or 48608 (v1)
    // records each, so build and readBack agree only when r matches those values.
    pages = nolk::mapPages(dat);
    r = nolk::pageRecords(nolk::isV1(set));
  }
  // The dat is closed before its set. Any prompt the engine sent to the sink during the test fails
  // it, and the last prompt's text is printed.
  void TearDown() override {
    NOLKDatClose(dat);
    NOLKClose(set);
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  }

  // Fills fresh storage in `map` with exactly the set bits of `bits`. Record rec lives on page
  // (rec - 1) / r + 1 at bit (rec - 1) % r. With r = 32576, record 32577 is page 2, bit 0. count
  // is raised once per record, which is exact because recordsOf lists each record once.
  MapResult build(NolkMapFile* map, const std::vector<bool>& bits) {
    MapResult m;
    m.file = map;
    m.base = nolk::establishStorage(map, dat);
    EXPECT_GE(m.base, 0);
    for (int32_t rec : mapsfixture::recordsOf(bits)) {
      // base and page pick the page that fetchSlot loads. They are set before every fetch, the
      // same way readBack and pagesOf position the file before fetchPage.
      map->base = m.base;
      map->page = (rec - 1) / r + 1;
      int i = nolk::fetchSlot(map);
      nolk::setBit(nolk::slotPage(map, i), (rec - 1) % r);
      map->cache.slots[i].dirty = true;
      ++m.count;
    }
    return m;
  }

  // A result with no file stands for no records, so it reads as all false. Any other result is
  // read page by page, and readBack checks each page's header against its bits.
  std::vector<bool> bitsOf(const MapResult& m) {
    if (!m.file) return std::vector<bool>(size_t(records));
    return readBack(m.file, m.base, pages, records);
  }

  static int32_t countOf(const std::vector<bool>& b) { return int32_t(std::count(b.begin(), b.end(), true)); }

  // Same or neighbouring bits within one page.
  std::vector<bool> adjacent(const std::vector<bool>& a, const std::vector<bool>& b) {
    // Bit i is set when both maps hold i, or when one holds i and the other holds i + 1 on the
    // same page. With r = 32576, a at 7 and b at 8 gives 7. a at 32575 and b at 32576 lie on pages
    // 1 and 2, so nothing is set.
    std::vector<bool> t(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      // This is false on the last bit of every page and at the end of a last page that is only
      // partly filled, so neighbours never cross a page.
      bool nextInPage = (i + 1) % size_t(r) != 0 && i + 1 < a.size();
      bool an = nextInPage && a[i + 1], bn = nextInPage && b[i + 1];
      t[i] = (a[i] && b[i]) || (a[i] && bn) || (b[i] && an);
    }
    return t;
  }

  harness::ScriptedSink sink;
  harness::TempDir dir;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  // records is the shape's count, pages is the number of map pages the engine uses for this dat,
  // and r is records per page.
  int32_t records = 0, pages = 0, r = 0;
};

TEST_P(Ops, EveryOperationMatchesTheModel) {
  // Seeding with the record count gives each shape fixed but different data. Densities 0 and 1
  // make empty and full maps, and 0.0005 leaves only a few bits scattered over the pages.
  std::mt19937 rng(records);
  const double densities[] = {0.0, 0.0005, 0.3, 0.9, 1.0};
  NolkMapFile* m0 = dat->resultMaps[0];
  NolkMapFile* m1 = dat->resultMaps[1];
  // Each trial checks and-of-two and adjacent-of-two into a new result, then a copy that or, xor
  // and and update in place. Bits and count are compared after every step.
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    auto x = mapsfixture::randomBits(rng, records, densities[rng() % 5]);
    auto y = mapsfixture::randomBits(rng, records, densities[rng() % 5]);
    // Operands in both result files, so pages of two files and of one file are paired.
    MapResult mx = build(m0, x), my = build(trial % 2 ? m1 : m0, y);
    // The round trip shows build and readBack agree before any operation is judged.
    ASSERT_EQ(bitsOf(mx), x);
    ASSERT_EQ(bitsOf(my), y);

    std::vector<bool> want(x.size());
    MapResult t;
    // The result goes into m1 while the operands sit in m0, or in m0 and m1, so the target file is
    // chosen apart from where the operands live.
    ASSERT_TRUE(nolk::MapAndOfTwo(dat, m1, mx, my, t));
    for (size_t i = 0; i < x.size(); ++i) want[i] = x[i] && y[i];
    EXPECT_EQ(bitsOf(t), want);
    EXPECT_EQ(t.count, countOf(want));

    // t is reused. Here the target is m0, the file that also holds mx.
    ASSERT_TRUE(nolk::MapAdjacentOfTwo(dat, m0, mx, my, t));
    want = adjacent(x, y);
    EXPECT_EQ(bitsOf(t), want);
    EXPECT_EQ(t.count, countOf(want));

    // With currentSlot 1 the copy is expected in resultMaps[1], as the next check requires.
    dat->currentSlot = 1;
    MapResult acc;
    ASSERT_TRUE(nolk::MapCopy(dat, mx, acc));
    EXPECT_EQ(acc.file, m1);
    EXPECT_EQ(bitsOf(acc), x);
    EXPECT_EQ(acc.count, mx.count);

    ASSERT_TRUE(nolk::MapOrInto(dat, acc, my));
    for (size_t i = 0; i < x.size(); ++i) want[i] = x[i] || y[i];
    EXPECT_EQ(bitsOf(acc), want);
    EXPECT_EQ(acc.count, countOf(want));

    // Xor with y again leaves x and not y. For example, x = 1 and y = 1 gives 0, while x = 1 and y
    // = 0 gives 1.
    ASSERT_TRUE(nolk::MapXorInto(dat, acc, my));
    for (size_t i = 0; i < x.size(); ++i) want[i] = (x[i] || y[i]) != y[i];
    EXPECT_EQ(bitsOf(acc), want);
    EXPECT_EQ(acc.count, countOf(want));

    // x and not y already lies within x, so this and leaves the bits unchanged. The headers and
    // the count are still checked.
    ASSERT_TRUE(nolk::MapAndInto(dat, acc, mx));
    for (size_t i = 0; i < x.size(); ++i) want[i] = want[i] && x[i];
    EXPECT_EQ(bitsOf(acc), want);
    EXPECT_EQ(acc.count, countOf(want));
    EXPECT_EQ(bitsOf(mx), x);  // operands stay as they were
    EXPECT_EQ(bitsOf(my), y);

    // A map combined with itself.
    MapResult self = build(m0, x);
    ASSERT_TRUE(nolk::MapXorInto(dat, self, self));
    EXPECT_EQ(bitsOf(self), std::vector<bool>(x.size()));
    EXPECT_EQ(self.count, 0);

    MapResult recounted = mx;
    // The stored count is made wrong on purpose. MapRecount must count the page bits, store that
    // count and return it.
    recounted.count = -5;
    EXPECT_EQ(nolk::MapRecount(dat, recounted), countOf(x));
    EXPECT_EQ(recounted.count, countOf(x));
  }
  MapResult all;
  // MapAll sets every record. readBack also checks that the last page's highest bit is (records -
  // 1) % r, so nothing past the last record is set.
  ASSERT_TRUE(nolk::MapAll(dat, m0, all));
  EXPECT_EQ(all.count, records);
  EXPECT_EQ(bitsOf(all), std::vector<bool>(size_t(records), true));
}

// The shapes cover one short page, one full page plus 11 records, two full pages plus one record,
// and exactly three full pages. For 2 * 32576 + 1 the third page holds only bit 0 and has highest
// 0. The V1 shapes repeat this with V1's larger page.
INSTANTIATE_TEST_SUITE_P(Shapes, Ops,
                         ::testing::Values(Shape{mkset::Version::V2, 11},
                                           Shape{mkset::Version::V2, 32576 + 11},
                                           Shape{mkset::Version::V2, 2 * 32576 + 1},
                                           Shape{mkset::Version::V2, 3 * 32576},
                                           Shape{mkset::Version::V1, 11},
                                           Shape{mkset::Version::V1, 48608 + 11},
                                           Shape{mkset::Version::V1, 2 * 48608 + 1}),
                         shapeName);

// A map computed into slots that held a full map before the file was reset (the slots keep their
// bytes) has page for page the bytes it has when computed into fresh slots.
TEST_P(Ops, NewMapsInReusedSlotsHoldOnlyTheirOwnBytes) {
  std::mt19937 rng(11);
  NolkMapFile* m1 = dat->resultMaps[1];
  MapResult mx = build(dat->resultMaps[0], mapsfixture::randomBits(rng, records, 0.3));
  MapResult my = build(dat->resultMaps[0], mapsfixture::randomBits(rng, records, 0.5));
  // Whole pages are compared, bits above the highest valid one included, so bytes left over from
  // the earlier full map would show.
  const size_t bytes = size_t(m1->v1 ? nolk::kPageBytes1 : nolk::kPageBytes2);
  // Copies every page of result t out of m1, in page order.
  auto pagesOf = [&](const MapResult& t) {
    std::vector<std::vector<uint8_t>> out;
    for (int32_t k = 1; k <= pages; ++k) {
      m1->base = t.base;
      m1->page = k;
      const uint8_t* page = reinterpret_cast<const uint8_t*>(nolk::fetchPage(m1));
      out.emplace_back(page, page + bytes);
    }
    return out;
  };
  using Of2 = bool (*)(const NolkDat*, NolkMapFile*, const MapResult&, const MapResult&, MapResult&);
  // The runs take their slots from a given one on: page k of the last run goes to the slot of
  // page k - 1 of the full map, so its last page, partly valid, lands on a page all set.
  auto reset = [m1](int last = 0) {
    nolk::resetMap(m1);
    m1->cache.last = last;
  };
  // Each operation runs once into reset slots, then MapAll fills slots shifted by one, then the
  // operation runs again after a reset onto those full bytes. The second run must match the first
  // in base, count and every byte.
  for (Of2 op : {Of2(nolk::MapAndOfTwo), Of2(nolk::MapAdjacentOfTwo)}) {
    MapResult fresh, reused, all;
    reset();
    ASSERT_TRUE(op(dat, m1, mx, my, fresh));
    const auto want = pagesOf(fresh);
    reset(1);
    ASSERT_TRUE(nolk::MapAll(dat, m1, all));
    reset();
    ASSERT_TRUE(op(dat, m1, mx, my, reused));
    EXPECT_EQ(reused.base, fresh.base);
    EXPECT_EQ(reused.count, fresh.count);
    EXPECT_EQ(pagesOf(reused), want);
  }
}

// MapResult's default, with no file, is the empty operand. Or and xor into an empty result take
// the operand's whole descriptor. An empty operand leaves or and xor results untouched. And,
// and-of-two, adjacent-of-two and copy with an empty side all give empty.
TEST_P(Ops, EmptyOperands) {
  std::mt19937 rng(7);
  auto x = mapsfixture::randomBits(rng, records, 0.4);
  const MapResult empty;
  MapResult mx = build(dat->resultMaps[0], x);
  // neutral and weighted get values other than the default so that copying the whole descriptor
  // can be seen.
  mx.neutral = 1;
  mx.weighted = 2.5;

  MapResult r = empty;
  ASSERT_TRUE(nolk::MapOrInto(dat, r, mx));  // an empty result takes the operand's descriptor
  EXPECT_EQ(r.file, mx.file);
  EXPECT_EQ(r.base, mx.base);
  EXPECT_EQ(r.count, mx.count);
  EXPECT_EQ(r.neutral, 1);
  EXPECT_EQ(r.weighted, 2.5);
  r = empty;
  ASSERT_TRUE(nolk::MapXorInto(dat, r, mx));
  EXPECT_EQ(r.base, mx.base);

  for (auto op : {nolk::MapOrInto, nolk::MapXorInto}) {  // an empty operand keeps the result
    r = mx;
    // This count cannot be right for mx. It survives only if the empty operand leaves the result
    // entirely alone, without any recount.
    r.count = 12345;
    ASSERT_TRUE(op(dat, r, empty));
    EXPECT_EQ(r.count, 12345);
    EXPECT_EQ(r.base, mx.base);
  }

  r = mx;
  // And with an empty operand drops the file, so the result no longer names mx's storage.
  ASSERT_TRUE(nolk::MapAndInto(dat, r, empty));
  EXPECT_EQ(r.file, nullptr);
  EXPECT_EQ(r.count, 0);
  r = empty;
  ASSERT_TRUE(nolk::MapAndInto(dat, r, mx));
  EXPECT_EQ(r.file, nullptr);

  MapResult t;
  ASSERT_TRUE(nolk::MapAndOfTwo(dat, dat->resultMaps[1], mx, empty, t));
  EXPECT_EQ(t.file, nullptr);
  ASSERT_TRUE(nolk::MapAdjacentOfTwo(dat, dat->resultMaps[1], empty, mx, t));
  EXPECT_EQ(t.file, nullptr);
  EXPECT_EQ(t.count, 0);
  ASSERT_TRUE(nolk::MapCopy(dat, empty, t));
  EXPECT_EQ(t.file, nullptr);
  EXPECT_EQ(nolk::MapRecount(dat, t), 0);
}

// Pages in memory, without a file.
struct Page {
  // The words start zeroed, and PageRef reads them in either format's layout, chosen by v1.
  uint32_t words[nolk::kPageWords] = {};
  PageRef ref(bool v1) { return {words, v1}; }
};

// Gives an empty page: the zeroed words hold no bits, highest is set to the chosen valid bit, and
// firstSet is -1, meaning no bit is set.
PageRef freshPage(Page& p, bool v1, int32_t highest) {
  PageRef ref = p.ref(v1);
  ref.setHighest(highest);
  ref.setFirstSet(-1);
  return ref;
}

// Sparse maps over forty pages through six slots: a temporary result file, which makes untouched
// pages in memory and never writes one, must give every page byte for byte as a map file that lays
// out and writes every page, after each operation and the evictions between them.
TEST(SparseMaps, TemporaryFileGivesThePagesAWrittenFileHolds) {
  for (mkset::Version v : {mkset::Version::V2, mkset::Version::V1}) {
    SCOPED_TRACE(v == mkset::Version::V2 ? "v2" : "v1");
    harness::ScriptedSink sink;
    harness::TempDir dir;
    mkset::Options o;
    o.version = v;
    // records is 40 * r - 17, so page 40 is only partly valid.
    const int32_t r = mapsfixture::perPage(v), pages = 40, records = pages * r - 17;
    auto p = mkset::write(mapsfixture::withDats({records}), dir.str(), o);
    NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFr", 0, 0);
    ASSERT_NE(set, nullptr);
    NolkDat* dat = NOLKIthDatOpen(set, 0);
    ASSERT_NE(dat, nullptr);
    nolk::setMemoryBudget(set, 0);
    auto x = std::vector<bool>(size_t(records)), y = x;
    // Index of bit b on page `page`, with pages counted from 1.
    auto at = [&](int32_t page, int32_t b) { return size_t((page - 1) * r + b); };
    // x sets three bits of page 3, including its last bit, plus one bit each on pages 4 and 40. y
    // sets one bit each on pages 4, 17 and 40, so x has 5 bits and y has 3.
    for (int32_t b : {0, 5, r - 1}) x[at(3, b)] = true;
    x[at(4, 100)] = y[at(4, 101)] = true;  // neighbours
    y[at(17, 9)] = true;
    x[at(40, 2)] = y[at(40, 2)] = true;

    // Collects page bytes, each map's stored count followed by its recount, and its cursor walk.
    // The defaulted == compares all three.
    struct Outcome {
      std::vector<std::vector<uint8_t>> pages;
      std::vector<int32_t> counts, walk;
      bool operator==(const Outcome&) const = default;
    };
    // Runs the same builds and operations in `map` and records the outcome.
    auto run = [&](NolkMapFile* map) {
      Outcome out;
      auto build = [&](const std::vector<bool>& bits) {
        MapResult m{};
        m.file = map;
        m.base = nolk::establishStorage(map, dat);
        for (int32_t rec : mapsfixture::recordsOf(bits)) {
          map->base = m.base;
          map->page = (rec - 1) / r + 1;
          int i = nolk::fetchSlot(map);
          // setBit returns true only for a bit that was clear, so count counts distinct bits.
          if (nolk::setBit(nolk::slotPage(map, i), (rec - 1) % r)) ++m.count;
          map->cache.slots[i].dirty = true;
        }
        return m;
      };
      MapResult mx = build(x), my = build(y), both{}, near{}, none = build(std::vector<bool>(size_t(records)));
      EXPECT_TRUE(nolk::MapAndOfTwo(dat, map, mx, my, both));
      EXPECT_TRUE(nolk::MapAdjacentOfTwo(dat, map, mx, my, near));
      EXPECT_TRUE(nolk::MapOrInto(dat, mx, my));
      // near holds page 4 bit 100 and page 40 bit 2. Xor with both removes page 40, leaving one
      // bit.
      EXPECT_TRUE(nolk::MapXorInto(dat, near, both));
      // none has storage but no bits, so its and with my stays empty with count 0.
      EXPECT_TRUE(nolk::MapAndInto(dat, none, my));
      for (const MapResult* m : {&mx, &my, &both, &near, &none}) {
        MapResult c = *m;
        out.counts.push_back(m->count);
        out.counts.push_back(nolk::MapRecount(dat, c));
        nolk::MapCursor* cursor = nolk::CursorCreate(dat, *m);
        // The walk goes first to last and then back, so each map adds twice its count, which gives
        // the size check below.
        for (int32_t i = nolk::CursorFirst(cursor); i >= 0; i = nolk::CursorNext(cursor)) out.walk.push_back(i);
        for (int32_t i = nolk::CursorLast(cursor); i >= 0; i = nolk::CursorPrev(cursor)) out.walk.push_back(i);
        nolk::CursorFree(cursor);
        for (int32_t k = 1; k <= pages; ++k) {
          map->base = m->base;
          map->page = k;
          const auto* bytes = reinterpret_cast<const uint8_t*>(nolk::fetchPage(map));
          EXPECT_NE(bytes, nullptr);
          if (bytes) out.pages.emplace_back(bytes, bytes + (v == mkset::Version::V2 ? 4096 : 6148));
        }
      }
      return out;
    };
    // Gives an isolated temporary directory, which must be empty once both maps are closed.
    harness::PrivateTmpdir tmp;
    // A null path makes the temporary map file. The second call names a file in the set's
    // directory.
    NolkMapFile* temporary = nolk::createMap(set, nullptr);
    NolkMapFile* written = nolk::createMap(set, dir.file("R.MAP").c_str());
    const Outcome lazy = run(temporary), full = run(written);
    EXPECT_TRUE(lazy == full);
    // x | y, its count read again; both: page 40's bit; near: page 4 and page 40.
    EXPECT_EQ(lazy.counts, (std::vector<int32_t>{7, 7, 3, 3, 1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(lazy.walk.size(), 2 * (7 + 3 + 1 + 1));
    EXPECT_TRUE(nolk::closeMap(temporary));
    EXPECT_TRUE(nolk::closeMap(written));
    EXPECT_TRUE(tmp.dir().empty());
    NOLKDatClose(dat);
    NOLKClose(set);
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  }
}

// Page with highest 10 and bits 3 and 10. Not sets bits 0..10 except 3 and 10, which is 9 bits
// from 0 to 9, and leaves everything above bit 10 clear. All then gives 11 bits.
TEST(PageOps, NotAndAllKeepToTheHighestBit) {
  for (bool v1 : {false, true}) {
    SCOPED_TRACE(v1 ? "v1" : "v2");
    Page a, t;
    // pt starts with no header of its own. The checks show CombinePage copies highest from the
    // operand.
    PageRef pa = freshPage(a, v1, 10), pt = t.ref(v1);
    nolk::setBit(pa, 3);
    nolk::setBit(pa, 10);
    nolk::CombinePage(nolk::kNot, pt, pa, pa);
    EXPECT_EQ(pt.highest(), 10);
    EXPECT_EQ(pt.setCount(), 9);
    EXPECT_EQ(pt.firstSet(), 0);
    EXPECT_EQ(pt.lastSet(), 9);
    for (int b = 0; b < 64; ++b) EXPECT_EQ(pt.test(b), b <= 10 && b != 3 && b != 10) << b;

    nolk::CombinePage(nolk::kAll, pt, pt, pt);
    EXPECT_EQ(pt.setCount(), 11);
    EXPECT_EQ(pt.lastSet(), 10);
    EXPECT_FALSE(pt.test(11));

    // A full page: nothing to clear above the last bit.
    Page f;
    // A page whose highest is its last record: not of that empty page sets every record.
    PageRef full = freshPage(f, v1, pa.records() - 1);
    nolk::CombinePage(nolk::kNot, pt, full, full);
    EXPECT_EQ(pt.setCount(), pa.records());
    EXPECT_EQ(pt.lastSet(), pa.records() - 1);

    // Clear empties the page and sets firstSet back to -1, the value for no bit.
    nolk::CombinePage(nolk::kClear, pt, pt, pt);
    EXPECT_EQ(pt.setCount(), 0);
    EXPECT_EQ(pt.firstSet(), -1);
    EXPECT_FALSE(pt.test(0));
  }
}

// Version 2 pages whose highest valid bit is 32575. Bits 31 and 32 and bits 63 and 64 straddle
// 32-bit word edges. In {63, 64} against {64}, 63 comes from b's 64 and 64 from both maps holding
// it. Bit 32575 has no next bit on its page.
TEST(PageOps, AdjacencyTable) {
  struct Case {
    std::vector<int> a, b, want;
  };
  const std::vector<Case> cases = {
      {{7}, {8}, {7}},        {{8}, {7}, {7}},       {{7}, {9}, {}},        {{7}, {7}, {7}},
      {{31}, {32}, {31}},     {{32}, {31}, {31}},    {{63, 64}, {64}, {63, 64}},
      {{32575}, {32575}, {32575}},                   {{32575}, {}, {}},
  };
  for (const Case& c : cases) {
    Page a, b, t;
    PageRef pa = freshPage(a, false, 32575), pb = freshPage(b, false, 32575);
    PageRef pt = freshPage(t, false, 32575);
    for (int bit : c.a) nolk::setBit(pa, bit);
    for (int bit : c.b) nolk::setBit(pb, bit);
    nolk::AdjacentPage(pt, pa, pb);
    std::vector<int> got;
    for (int bit = 0; bit < 32576; ++bit)
      if (pt.test(bit)) got.push_back(bit);
    // Every case has a non-empty a, so c.a[0] is always present.
    EXPECT_EQ(got, c.want) << "a " << c.a[0];
    EXPECT_EQ(pt.setCount(), int32_t(c.want.size()));
  }
}

// setBit returns false for a bit already set and leaves the count alone. firstSet and lastSet
// follow the smallest and largest bits whatever order the bits are set in.
TEST(PageOps, SettingABitTwiceCountsOnce) {
  Page a;
  PageRef p = freshPage(a, false, 32575);
  EXPECT_TRUE(nolk::setBit(p, 9));
  EXPECT_TRUE(nolk::setBit(p, 4));
  EXPECT_FALSE(nolk::setBit(p, 4));
  EXPECT_EQ(p.firstSet(), 4);
  EXPECT_EQ(p.lastSet(), 9);
  EXPECT_EQ(p.setCount(), 2);
}

TEST(MapAll, FortyThousandRecordsMakeTwoPages) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  // No options are given. The pages are read as version 2, and 32576 + 7424 = 40000.
  auto p = mkset::write(mapsfixture::withDats({40000}), dir.str());
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrMr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDat* dat = NOLKIthDatOpen(set, 0);
  ASSERT_NE(dat, nullptr);
  MapResult all;
  ASSERT_TRUE(nolk::MapAll(dat, dat->resultMaps[0], all));
  EXPECT_EQ(all.count, 40000);
  const int32_t counts[] = {32576, 7424};
  for (int k = 1; k <= 2; ++k) {
    all.file->base = all.base;
    all.file->page = k;
    PageRef page{nolk::fetchPage(all.file), false};
    EXPECT_EQ(page.setCount(), counts[k - 1]);
  }
  NOLKDatClose(dat);
  NOLKClose(set);
}

}  // namespace
