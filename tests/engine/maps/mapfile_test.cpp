#include <algorithm>
// Map files: page geometry, published maps plain and compressed, the page cache with its
// reservations and changed pages, building maps in a set's own map file, and damaged files.
#include <random>

#include "kompak2.h"
#include "maps_fixture.h"

namespace {

using mapsfixture::readBack;
using nolk::MapResult;
using nolk::PageRef;

struct Opened {
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  ~Opened() {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
};

void openSet(Opened& o, const std::string& path, const char* mode = "SrFrMr", int16_t cache = 0) {
  o.set = NOLKOpen(path.c_str(), mode, 0, cache);
  ASSERT_NE(o.set, nullptr);
  o.dat = NOLKIthDatOpen(o.set, 0);
  ASSERT_NE(o.dat, nullptr);
}

TEST(MapGeometry, PagesAndHighestBits) {
  struct Case {
    mkset::Version version;
    int32_t records, pages;
  };
  const Case cases[] = {{mkset::Version::V2, 1, 1},          {mkset::Version::V2, 32576, 1},
                        {mkset::Version::V2, 32577, 2},      {mkset::Version::V2, 40000, 2},
                        {mkset::Version::V2, 2 * 32576, 2},  {mkset::Version::V1, 48608, 1},
                        {mkset::Version::V1, 48609, 2},      {mkset::Version::V1, 100000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records));
    harness::ScriptedSink sink;
    harness::TempDir dir;
    mkset::Options o;
    o.version = c.version;
    const int32_t R = mapsfixture::perPage(c.version);
    // The last record and the first record of the last page are set.
    mkset::Set s = mapsfixture::withDats({c.records});
    s.maps.push_back({0, {1, c.records, (c.pages - 1) * R + 1}});
    auto p = mkset::write(s, dir.str(), o);
    Opened op;
    openSet(op, p.setPath);
    EXPECT_EQ(nolk::mapPages(op.dat), c.pages);
    // A new result map has the same geometry: readBack checks every page's highest bit.
    int32_t base = nolk::establishStorage(op.dat->resultMaps[0], op.dat);
    EXPECT_EQ(base, 0);
    EXPECT_EQ(readBack(op.dat->resultMaps[0], base, c.pages, c.records),
              std::vector<bool>(size_t(c.records)));
    EXPECT_EQ(nolk::establishStorage(op.dat->resultMaps[0], op.dat),
              c.pages * (c.version == mkset::Version::V2 ? 4096 : 6148));
    std::vector<bool> want(size_t(c.records));
    want[0] = want[size_t(c.records - 1)] = want[size_t((c.pages - 1) * R)] = true;
    EXPECT_EQ(readBack(op.set->ext->maps, p.mapBases[0], c.pages, c.records), want);
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  }
}

TEST(PublishedMaps, PlainAndCompressedGiveIdenticalPages) {
  for (auto version : {mkset::Version::V2, mkset::Version::V1}) {
    SCOPED_TRACE(version == mkset::Version::V2 ? "v2" : "v1");
    harness::ScriptedSink sink;
    harness::TempDir plainDir, packedDir;
    std::mt19937 rng(3);
    const int32_t records = 2 * mapsfixture::perPage(version) + 77;
    mkset::Set s = mapsfixture::withDats({records, 40});
    std::vector<std::vector<bool>> models;
    for (double density : {0.0, 0.01, 0.5, 1.0}) {
      models.push_back(mapsfixture::randomBits(rng, records, density));
      s.maps.push_back({0, mapsfixture::recordsOf(models.back())});
    }
    s.maps.push_back({1, {1, 40}});
    mkset::Options o;
    o.version = version;
    auto plain = mkset::write(s, plainDir.str(), o);
    s.mapsCompressed = true;
    auto packed = mkset::write(s, packedDir.str(), o);
    EXPECT_FALSE(packed.cmcPath.empty());
    EXPECT_FALSE(harness::fs::exists(packedDir.file("MAPS.MAP")));
    EXPECT_EQ(plain.mapBases, packed.mapBases);

    Opened a, b;
    openSet(a, plain.setPath);
    openSet(b, packed.setPath);
    NolkMapFile* ma = a.set->ext->maps;
    NolkMapFile* mb = b.set->ext->maps;
    EXPECT_TRUE(mb->compressed);
    EXPECT_EQ(NOLKMapCompressedB(b.set), 1);
    EXPECT_EQ(NOLKMap(a.set), version == mkset::Version::V2 ? ma : nullptr);
    const int32_t pages = nolk::mapPages(a.dat);
    for (size_t m = 0; m < models.size(); ++m) {
      for (int32_t k = 1; k <= pages; ++k) {
        ma->base = mb->base = plain.mapBases[m];
        ma->page = mb->page = k;
        uint32_t* pa = nolk::fetchPage(ma);
        uint32_t* pb = nolk::fetchPage(mb);
        ASSERT_TRUE(pa && pb);
        EXPECT_EQ(std::memcmp(pa, pb, version == mkset::Version::V2 ? 4096 : 6148), 0)
            << "map " << m << " page " << k;
        PageRef page{pa, version != mkset::Version::V2};
        EXPECT_EQ(page.ownOffset(),
                  plain.mapBases[m] + (k - 1) * (version == mkset::Version::V2 ? 4096 : 6144));
      }
      EXPECT_EQ(readBack(mb, plain.mapBases[m], pages, records), models[m]);
    }
    // The version's own retrieval export hands out the current page.
    ma->base = plain.mapBases[1];
    ma->page = 1;
    if (version == mkset::Version::V2) {
      EXPECT_EQ(NOLKRetrieveMap32(ma), nolk::fetchPage(ma));
      EXPECT_EQ(NOLKRetrieveMap16(ma), nullptr);
    } else {
      EXPECT_EQ(NOLKRetrieveMap16(ma), nolk::fetchPage(ma));
      EXPECT_EQ(NOLKRetrieveMap32(ma), nullptr);
    }
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  }
}

TEST(PublishedMaps, UpperCaseNamesAreFound) {
  for (auto version : {mkset::Version::V2, mkset::Version::V1}) {
    for (bool compressed : {false, true}) {
      harness::ScriptedSink sink;
      harness::TempDir dir;
      mkset::Set s = mapsfixture::withDats({100});
      s.mapsCompressed = compressed;
      s.maps.push_back({0, {3, 100}});
      mkset::Options o;
      o.version = version;
      o.upperCaseNames = true;
      auto p = mkset::write(s, dir.str(), o);
      Opened op;
      openSet(op, p.setPath);
      std::vector<bool> want(100);
      want[2] = want[99] = true;
      EXPECT_EQ(readBack(op.set->ext->maps, p.mapBases[0], 1, 100), want);
      EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
    }
  }
}

TEST(PageCache, MoreChangedPagesThanSlotsAreWrittenBackAndReadAgain) {
  for (auto version : {mkset::Version::V2, mkset::Version::V1}) {
    harness::ScriptedSink sink;
    harness::TempDir dir;
    mkset::Options o;
    o.version = version;
    const int32_t R = mapsfixture::perPage(version);
    const int32_t records = 3 * R;
    auto p = mkset::write(mapsfixture::withDats({records}), dir.str(), o);
    Opened op;
    openSet(op, p.setPath);
    NolkMapFile* map = op.dat->resultMaps[0];
    ASSERT_EQ(map->cache.count, 6);
    // Without a memory budget the cache keeps the six slots asked for.
    nolk::setMemoryBudget(op.set, 0);
    // Four maps of three pages each: twelve changed pages through six slots.
    std::vector<int32_t> bases;
    std::vector<std::vector<bool>> models;
    for (int m = 0; m < 4; ++m) {
      bases.push_back(nolk::establishStorage(map, op.dat));
      models.emplace_back(size_t(records));
    }
    for (int k = 1; k <= 3; ++k) {
      for (int m = 0; m < 4; ++m) {
        map->base = bases[size_t(m)];
        map->page = k;
        int i = nolk::fetchSlot(map);
        ASSERT_GE(i, 0);
        int32_t bit = (m * 7 + k * 13) % R;
        nolk::setBit(nolk::slotPage(map, i), bit);
        map->cache.slots[i].dirty = true;
        models[size_t(m)][size_t((k - 1) * R + bit)] = true;
      }
    }
    for (int m = 0; m < 4; ++m) EXPECT_EQ(readBack(map, bases[size_t(m)], 3, records), models[size_t(m)]);

    // With every slot reserved a fetch warns and still hands out a slot.
    for (int i = 0; i < map->cache.count; ++i) map->cache.slots[i].reserved = true;
    map->base = bases[0];
    map->page = 3;
    int held = -1;
    for (int i = 0; i < map->cache.count; ++i)
      if (map->cache.slots[i].base == bases[0] && map->cache.slots[i].page == 3) held = i;
    if (held < 0) {
      EXPECT_GE(nolk::fetchSlot(map), 0);
      EXPECT_TRUE(harness::hasMessage(
          sink, nolk::module(), 1088,
          "Full Reserved Map Cache...unpredictable result may follow. Increase MAP_MAX_PAGES."));
    }
    for (int i = 0; i < map->cache.count; ++i) map->cache.slots[i].reserved = false;

    // A reset forgets changed pages without writing them and lays out from the start again.
    map->base = bases[1];
    map->page = 1;
    int i = nolk::fetchSlot(map);
    nolk::setBit(nolk::slotPage(map, i), R - 1);
    map->cache.slots[i].dirty = true;
    nolk::resetMap(map);
    EXPECT_EQ(readBack(map, bases[1], 3, records), models[1]);
    EXPECT_EQ(nolk::establishStorage(map, op.dat), 0);
  }
}

TEST(PageCache, ReservedSlotsAreNeverTaken) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  auto p = mkset::write(mapsfixture::withDats({6 * 32576}), dir.str());
  Opened op;
  openSet(op, p.setPath, "SrFrMr", 8);
  EXPECT_EQ(op.dat->resultMaps[0]->cache.count, 8);  // the map cache asked for, at least 6
  NolkMapFile* map = op.dat->resultMaps[1];
  int32_t a = nolk::establishStorage(map, op.dat), b = nolk::establishStorage(map, op.dat);
  map->base = a;
  map->page = 1;
  int held = nolk::fetchSlot(map);
  map->cache.slots[held].reserved = true;
  for (int round = 0; round < 3; ++round)
    for (int32_t base : {a, b})
      for (int k = 1; k <= 6; ++k) {
        if (base == a && k == 1) continue;
        map->base = base;
        map->page = k;
        EXPECT_NE(nolk::fetchSlot(map), held);
      }
  EXPECT_EQ(map->cache.slots[held].base, a);
  EXPECT_EQ(map->cache.slots[held].page, 1);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// A walk that comes back to the pages of a few maps in turn, as a table walks the maps of its
// conditions page by page, finds them all again in a cache that has room for them, whatever pages
// it held before: the page given up for a new one is one that nobody has asked for lately, never
// the next page of a map being walked.
TEST(PageCache, PagesAWalkComesBackToStayWhileTheyFit) {
  for (auto version : {mkset::Version::V2, mkset::Version::V1}) {
    SCOPED_TRACE(version == mkset::Version::V2 ? "v2" : "v1");
    harness::ScriptedSink sink;
    harness::TempDir dir;
    mkset::Options o;
    o.version = version;
    const int32_t pages = 4, records = pages * mapsfixture::perPage(version);
    mkset::Set set = mapsfixture::withDats({records});
    for (int m = 0; m < 7; ++m) set.maps.push_back({0, {1 + m, records - m}});
    auto p = mkset::write(set, dir.str(), o);
    Opened op;
    openSet(op, p.setPath, "SrFrMr", 14);
    nolk::setMemoryBudget(op.set, 0);  // the fourteen slots asked for, no more
    NolkMapFile* own = op.set->ext->maps;
    auto fetch = [&](int m, int32_t k) {
      own->base = p.mapBases[size_t(m)];
      own->page = k;
      ASSERT_GE(nolk::fetchSlot(own), 0);
    };
    // Pages of four other maps first, each asked for once.
    for (int m = 3; m < 7; ++m)
      for (int32_t k = 1; k <= pages; ++k) fetch(m, k);
    // Maps 0 and 1, then 0 and 2, page by page, twice: twelve pages.
    for (int round = 0; round < 2; ++round)
      for (int other : {1, 2})
        for (int32_t k = 1; k <= pages; ++k) {
          fetch(0, k);
          fetch(other, k);
        }
    for (int m = 0; m < 3; ++m)
      for (int32_t k = 1; k <= pages; ++k) {
        bool held = false;
        for (int i = 0; i < own->cache.count; ++i)
          held = held || (own->cache.slots[i].base == p.mapBases[size_t(m)] && own->cache.slots[i].page == k);
        EXPECT_TRUE(held) << "map " << m << " page " << k;
      }
    EXPECT_EQ(own->cache.count, 14);
    EXPECT_EQ(readBack(own, p.mapBases[0], pages, records).size(), size_t(records));
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  }
}

// New result pages live in the cache, which grows past the slots asked for (a version-2 page's
// 4096 bytes each) while half of the set's memory budget lasts; only then are pages evicted and
// written. The pages read back the same either way.
TEST(PageCache, ResultPagesStayInMemoryWithinTheBudget) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  const int32_t records = 10 * 32576;
  auto p = mkset::write(mapsfixture::withDats({records}), dir.str());
  for (int64_t budget : {int64_t(64) << 20, int64_t(3) * nolk::kPageWords * 4, int64_t(0)}) {
    SCOPED_TRACE(budget);
    Opened op;
    openSet(op, p.setPath);
    nolk::setMemoryBudget(op.set, budget);
    NolkMapFile* map = op.dat->resultMaps[0];
    std::vector<int32_t> bases;
    std::vector<std::vector<bool>> models(3, std::vector<bool>(size_t(records)));
    for (int m = 0; m < 3; ++m) {
      bases.push_back(nolk::establishStorage(map, op.dat));
      ASSERT_GE(bases.back(), 0);
      for (int32_t k = 1; k <= 10; ++k) {
        map->base = bases.back();
        map->page = k;
        int i = nolk::fetchSlot(map);
        ASSERT_GE(i, 0);
        int32_t bit = (m * 101 + k * 7) % 32576;
        nolk::setBit(nolk::slotPage(map, i), bit);
        map->cache.slots[i].dirty = true;
        models[size_t(m)][size_t((k - 1) * 32576 + bit)] = true;
      }
    }
    const int extra = int(budget / 2 / nolk::kPageBytes2);
    EXPECT_EQ(map->cache.count, std::min(6 + extra, 30));
    // Thirty pages laid out and changed: the file holds only those that had to make room, and is
    // not made at all when none had to.
    if (6 + extra >= 30) EXPECT_EQ(map->file, nullptr);
    else EXPECT_GT(fylo2::wfilelength(map->file), 0);
    for (int m = 0; m < 3; ++m) EXPECT_EQ(readBack(map, bases[size_t(m)], 10, records), models[size_t(m)]);
  }
  // Closing the dats gives their pages back to the budget of the set.
  Opened op;
  openSet(op, p.setPath);
  NolkMapFile* map = op.dat->resultMaps[0];
  map->base = nolk::establishStorage(map, op.dat);
  for (map->page = 1; map->page <= 10; ++map->page) ASSERT_GE(nolk::fetchSlot(map), 0);
  EXPECT_GT(op.set->ext->budget->used, 0);
  NOLKDatClose(op.dat);
  op.dat = nullptr;
  EXPECT_EQ(op.set->ext->budget->used, 0);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// Once the set's own maps hold the budget's share for map pages, a search's result pages take
// pages from them (a page of the set's maps is read again when next asked for) instead of going
// to the disk and back: the result file is never made, the budget is not exceeded, and both the
// results and the set's maps read as they should, before and after, in both versions.
TEST(PageCache, ResultsTakeTheSetsMapPagesOnceTheBudgetIsSpent) {
  for (mkset::Version version : {mkset::Version::V2, mkset::Version::V1}) {
    SCOPED_TRACE(version == mkset::Version::V2 ? "version 2" : "version 1");
    harness::ScriptedSink sink;
    harness::TempDir dir;
    const int32_t pages = 4, records = pages * mapsfixture::perPage(version);
    mkset::Set set = mapsfixture::withDats({records});
    set.dats[0].recordCount = 0;
    set.dats[0].fields[0].key = set.dats[0].fields[0].indexed = set.dats[0].fields[0].few = true;
    std::mt19937 rng(5);
    std::vector<char> codes;
    std::vector<std::string> data;
    for (int32_t n = 0; n < records; ++n) {
      codes.push_back(char('A' + rng() % 5));
      data.push_back(std::string(1, codes.back()));
    }
    set.dats[0].records = data;
    mkset::Options o;
    o.version = version;
    auto p = mkset::write(set, dir.str(), o);
    Opened op;
    openSet(op, p.setPath, "SrFrIrMr");
    NolkMapFile* own = op.set->ext->maps;
    const int64_t page = own->v1 ? nolk::kPageBytes1 : nolk::kPageBytes2;
    // Room for twelve map pages beyond the slots asked for, all taken by pages of the set's maps.
    nolk::setMemoryBudget(op.set, 2 * 12 * page);
    const int32_t stride = own->v1 ? nolk::kStoredPageBytes1 : nolk::kPageBytes2;
    for (int32_t k = 0; k < 5 * pages; ++k) {
      own->base = k * stride;
      own->page = 1;
      ASSERT_NE(nolk::fetchPage(own), nullptr);
    }
    nolk::MemoryBudget& budget = *op.set->ext->budget;
    ASSERT_EQ(budget.mapUsed, 12 * page);
    auto expect = [&](const char* text, const std::string& of) {
      SCOPED_TRACE(text);
      std::vector<int32_t> wanted, got;
      for (int32_t n = 0; n < records; ++n)
        if (of.find(codes[size_t(n)]) != std::string::npos) wanted.push_back(n + 1);
      ASSERT_EQ(NOLKQueryOpen(op.dat, text, 0), 1) << sink.lastText();
      for (int32_t r = NOLKQueryFirst(op.dat); r > 0; r = NOLKQueryNext(op.dat)) got.push_back(r);
      EXPECT_EQ(got, wanted);
      EXPECT_EQ(NOLKQueryCount(op.dat), int32_t(wanted.size()));
    };
    // Twelve result pages at most at once (the range's and C's; "and" works in place).
    expect("F:A to D and F!=B", "ACD");
    expect("F=E", "E");
    EXPECT_EQ(op.dat->resultMaps[1]->file, nullptr);
    EXPECT_GT(op.dat->resultMaps[1]->cache.count, 6);
    EXPECT_EQ(budget.mapUsed, 12 * page);
    EXPECT_LE(budget.used, budget.limit);
    NOLKDatClose(op.dat);
    op.dat = nullptr;
    EXPECT_EQ(budget.mapUsed, own->cache.taken);
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  }
}

TEST(SetMaps, BuiltInTheSetsOwnMapFileAndReadAfterReopening) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Set s = mapsfixture::withDats({32577, 10});
  s.maps.push_back({1, {2, 3}});
  auto p = mkset::write(s, dir.str());
  int32_t first = 0, second = 0;
  {
    Opened op;
    openSet(op, p.setPath, "SrFrMw");
    NolkMapFile* map = NOLKMap(op.set);
    ASSERT_NE(map, nullptr);
    first = NOLKIthDatMapCreate(op.set, 0);
    EXPECT_EQ(first, 4096);  // after the published map of dat 1
    NOLKMapAdd(map, 10);
    NOLKMapAdd(map, 5);
    NOLKMapAdd(map, 5);
    NOLKMapAdd(map, 32577);
    NOLKMapAdd(map, 32578);  // beyond the dat: ignored
    NOLKMapAdd(map, 0);
    map->base = first;
    map->page = 1;
    PageRef page{static_cast<uint32_t*>(NOLKRetrieveMap32(map)), false};
    EXPECT_EQ(page.firstSet(), 4);
    EXPECT_EQ(page.lastSet(), 9);
    EXPECT_EQ(page.setCount(), 2);
    second = NOLKIthDatMapCreate(op.set, 1);
    EXPECT_EQ(second, first + 2 * 4096);
    NOLKMapAdd(map, 1);
  }
  EXPECT_EQ(mkset::fileSize(p.mapPath), 4 * 4096);
  Opened op;
  openSet(op, p.setPath);
  std::vector<bool> want(32577);
  want[4] = want[9] = want[32576] = true;
  EXPECT_EQ(readBack(op.set->ext->maps, first, 2, 32577), want);
  std::vector<bool> small(10);
  small[0] = true;
  EXPECT_EQ(readBack(op.set->ext->maps, second, 1, 10), small);
  small = std::vector<bool>(10);
  small[1] = small[2] = true;
  EXPECT_EQ(readBack(op.set->ext->maps, p.mapBases[0], 1, 10), small);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST(SetMaps, OnlyOpenedWithM) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  auto p = mkset::write(mapsfixture::withDats({5}), dir.str());
  Opened op;
  openSet(op, p.setPath, "SrFr");
  EXPECT_EQ(NOLKMap(op.set), nullptr);
  EXPECT_EQ(op.dat->resultMaps[0], nullptr);
  EXPECT_EQ(NOLKIthDatMapCreate(op.set, 0), -1);
  NolkDat* ref = NOLKIthDatReference(op.set, 0);
  EXPECT_EQ(ref->resultMaps[0], nullptr);
  NOLKDatClose(ref);
  EXPECT_EQ(NOLKMap(nullptr), nullptr);
  EXPECT_EQ(NOLKRetrieveMap32(nullptr), nullptr);
  NOLKMapAdd(nullptr, 1);
}

// Damaged and missing map files give messages and never read outside what they hold.
class Damaged : public ::testing::Test {
 protected:
  void write(mkset::Version version, bool compressed) {
    mkset::Set s = mapsfixture::withDats({3 * mapsfixture::perPage(version)});
    s.mapsCompressed = compressed;
    std::mt19937 rng(5);
    model = mapsfixture::randomBits(rng, s.dats[0].recordCount, 0.01);
    s.maps.push_back({0, mapsfixture::recordsOf(model)});
    s.maps.push_back({0, {7}});
    mkset::Options o;
    o.version = version;
    p = mkset::write(s, dir.str(), o);
  }
  // Walks and combines every map of the set. Whatever the damage, a walk delivers positions inside
  // the dat in strictly rising (falling) order and ends, both directions deliver the same records,
  // membership agrees with the walk, and a recount stays within the dat.
  void exercise(Opened& op) {
    NolkDat* dat = op.dat;
    const int32_t records = NOLKDatRecordCount(dat);
    for (int32_t base : p.mapBases) {
      SCOPED_TRACE("map at " + std::to_string(base));
      MapResult m;
      m.file = op.set->ext->maps;
      m.base = base;
      nolk::MapCursor* c = nolk::CursorCreate(dat, m);
      std::vector<int32_t> forward, backward;
      for (int32_t x = nolk::CursorFirst(c); x >= 0 && forward.size() <= size_t(records); x = nolk::CursorNext(c))
        forward.push_back(x);
      for (int32_t x = nolk::CursorLast(c); x >= 0 && backward.size() <= size_t(records); x = nolk::CursorPrev(c))
        backward.push_back(x);
      ASSERT_LE(forward.size(), size_t(records)) << "the forward walk does not end";
      ASSERT_LE(backward.size(), size_t(records)) << "the backward walk does not end";
      for (size_t i = 0; i < forward.size(); ++i) {
        EXPECT_LT(forward[i], records);
        if (i > 0) {
          EXPECT_LT(forward[i - 1], forward[i]);
        }
      }
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(forward, backward);
      std::vector<bool> member(size_t(records), false);
      for (int32_t x : forward)
        if (x >= 0 && x < records) member[size_t(x)] = true;
      for (int32_t r = 1; r <= records; r += 997)
        EXPECT_EQ(nolk::CursorIsFound(c, r) != 0, bool(member[size_t(r - 1)])) << "record " << r;
      nolk::CursorFree(c);
      const int32_t counted = nolk::MapRecount(dat, m);
      EXPECT_GE(counted, 0);
      EXPECT_LE(counted, records);
      MapResult copy;
      nolk::MapCopy(dat, m, copy);
      nolk::MapOrInto(dat, copy, m);
      MapResult t;
      nolk::MapAdjacentOfTwo(dat, dat->resultMaps[1], m, copy, t);
    }
  }
  bool sawMapError(const std::string& kindText) {
    for (const auto& pr : sink.prompts)
      if (pr.stringId == 935 && pr.text.find(kindText) != std::string::npos) return true;
    return false;
  }
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Placement p;
  std::vector<bool> model;
};

TEST_F(Damaged, MissingMapFileFailsTheOpen) {
  write(mkset::Version::V2, false);
  std::remove(p.mapPath.c_str());
  EXPECT_EQ(NOLKOpen(p.setPath.c_str(), "SrFrMr", 0, 0), nullptr);
  ASSERT_EQ(sink.prompts.size(), 2u);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 976, p.mapPath + " file not found", 0));
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 432, "Unable to open index or map memory resources."));
}

TEST_F(Damaged, MissingCompressedPagesFailTheOpen) {
  write(mkset::Version::V1, true);
  std::remove(p.cpmPath.c_str());
  EXPECT_EQ(NOLKOpen(p.setPath.c_str(), "SrFrMr", 0, 0), nullptr);
  ASSERT_EQ(sink.prompts.size(), 2u);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 935,
                                  "Error: can't open map file at offset 0.", 0));
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 432, "Unable to open index or map memory resources."));
}

TEST_F(Damaged, TruncatedMapFile) {
  for (auto version : {mkset::Version::V2, mkset::Version::V1}) {
    write(version, false);
    mkset::truncateAt(p.mapPath, p.mapBases[0] + (version == mkset::Version::V2 ? 4096 : 6144) + 100);
    Opened op;
    openSet(op, p.setPath);
    exercise(op);
    EXPECT_TRUE(sawMapError(" can't read map file "));
    sink.clear();
  }
}

TEST_F(Damaged, PageFieldsOutsideThePage) {
  for (auto version : {mkset::Version::V2, mkset::Version::V1}) {
    write(version, false);
    if (version == mkset::Version::V2) {
      mkset::putInt32(p.mapPath, 4, 0x7FFFFFFF);       // highest
      mkset::putInt32(p.mapPath, 8, 0x7FFFFFF0);       // first set
      mkset::putInt32(p.mapPath, 12, -7);              // last set
      mkset::putInt32(p.mapPath, 16, 0x7FFFFFFF);      // count
      mkset::putInt32(p.mapPath, 4096 + 4, -40);
      mkset::putInt32(p.mapPath, 4096 + 12, 0x7FFFFFFF);
    } else {
      mkset::putInt16(p.mapPath, 2, -2);
      mkset::putInt16(p.mapPath, 4, 60000);
      mkset::putInt16(p.mapPath, 6, -3);
      mkset::putInt16(p.mapPath, 6144 + 2, 0);
    }
    Opened op;
    openSet(op, p.setPath);
    exercise(op);
  }
}

TEST_F(Damaged, CompressedPagesThatCannotBeExpanded) {
  for (auto version : {mkset::Version::V2, mkset::Version::V1}) {
    SCOPED_TRACE(version == mkset::Version::V2 ? "v2" : "v1");
    write(version, true);
    const int32_t pageSize = version == mkset::Version::V2 ? 4096 : 6144;
    // Page 1: an offset beyond the .cpm; page 2: a stream that expands past a page; page 3: bytes
    // that are no stream at all.
    mkset::putInt32(p.cmcPath, 0, 1 << 30);
    IoTable table{};
    std::string stream;
    table.putc = [](int c, void* h) {
      static_cast<std::string*>(h)->push_back(char(c));
      return c;
    };
    table.tell = [](void* h) { return int32_t(static_cast<std::string*>(h)->size()); };
    table.writes = [](void* h, const void* b, int32_t n, int32_t) {
      static_cast<std::string*>(h)->append(static_cast<const char*>(b), size_t(n));
      return n;
    };
    kompak2::Coder* coder = kompak2::LZWOpen(&table, kompak2::kCompress);
    std::string big(size_t(pageSize + 1000), 'x');
    kompak2::LZWCompressMemToFile(coder, big.data(), int32_t(big.size()), &stream, kompak2::kWhole);
    kompak2::LZWClose(coder);
    int64_t end = mkset::fileSize(p.cpmPath);
    mkset::putBytes(p.cpmPath, end, stream);
    mkset::putInt32(p.cmcPath, 4, int32_t(end));
    mkset::putInt32(p.cmcPath, 8, 0);
    mkset::flipBytes(p.cpmPath, 0, 40);
    Opened op;
    openSet(op, p.setPath);
    NolkMapFile* map = op.set->ext->maps;
    for (int k = 1; k <= 3; ++k) {
      sink.clear();
      map->base = p.mapBases[0];
      map->page = k;
      PageRef page{nolk::fetchPage(map), version != mkset::Version::V2};
      EXPECT_TRUE(sawMapError(" map file expansion failed ")) << "page " << k;
      EXPECT_EQ(page.setCount(), 0);
    }
    exercise(op);
    sink.clear();
  }
}

TEST_F(Damaged, VersionOnePageAtAnOffsetThatIsNoPageBoundary) {
  write(mkset::Version::V1, false);
  Opened op;
  openSet(op, p.setPath);
  NolkMapFile* map = op.set->ext->maps;
  map->base = 100;
  map->page = 1;
  PageRef page{nolk::fetchPage(map), true};
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 1040,
                                  "attempt to read .MAP file at 100...not a valid offset"));
  EXPECT_EQ(page.firstSet(), -1);
  EXPECT_EQ(page.setCount(), 0);
  for (int b = 0; b < 48608; ++b) ASSERT_FALSE(page.test(b));
}

}  // namespace

namespace {

// A closed map file's page memory goes to the set's next map file, which must see only its own
// pages: empty ones where nothing was set.
TEST(ResultMaps, PagesOfAClosedMapFileComeBackClear) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  const int32_t records = 3 * 32576;
  auto p = mkset::write(mapsfixture::withDats({records}), dir.str());
  Opened op;
  openSet(op, p.setPath);
  NolkMapFile* first = nolk::createMap(op.set, nullptr);
  first->base = nolk::establishStorage(first, op.dat);
  for (first->page = 1; first->page <= 3; ++first->page) {
    int i = nolk::fetchSlot(first);
    ASSERT_GE(i, 0);
    nolk::CombinePage(nolk::kAll, nolk::slotPage(first, i), nolk::slotPage(first, i), nolk::slotPage(first, i));
    first->cache.slots[i].dirty = true;
  }
  EXPECT_EQ(mapsfixture::readBack(first, first->base, 3, records), std::vector<bool>(size_t(records), true));
  EXPECT_TRUE(nolk::closeMap(first));
  EXPECT_GE(op.set->ext->budget->sparePages.size(), 3u);
  NolkMapFile* second = nolk::createMap(op.set, nullptr);
  const int32_t base = nolk::establishStorage(second, op.dat);
  EXPECT_EQ(mapsfixture::readBack(second, base, 3, records), std::vector<bool>(size_t(records)));
  EXPECT_TRUE(nolk::closeMap(second));
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST(ResultMaps, TemporaryFilesGoWithTheirDat) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  auto p = mkset::write(mapsfixture::withDats({10 * 32576}), dir.str());
  harness::PrivateTmpdir tmp;
  {
    Opened op;
    openSet(op, p.setPath);
    nolk::setMemoryBudget(op.set, 0);
    EXPECT_TRUE(tmp.dir().empty());  // made only when a page must leave memory
    MapResult all;
    ASSERT_TRUE(nolk::MapAll(op.dat, op.dat->resultMaps[1], all));
    EXPECT_FALSE(tmp.dir().empty());  // ten pages, six slots
    EXPECT_EQ(nolk::MapRecount(op.dat, all), 10 * 32576);
  }
  EXPECT_TRUE(tmp.dir().empty());
}

}  // namespace
