// Walks over value indexes that mkset wrote as trees of one to four levels, with full and partly
// full pages, against the sorted model of their entries: forwards, backwards, across the ends,
// locates, record lists and the version-1 count and location pairs.
#include <set>

#include "engine.h"
#include "index/index.h"
#include "index_fixture.h"

namespace {

using ixfix::IndexedSet;
using mkset::IndexItem;
using mkset::Version;

// What the walk must deliver for one stored entry.
struct Want {
  const IndexItem* item;
  int flags;          // -1: one of a count and location pair
  int32_t count;
  int32_t location;   // -1: an .AUX offset, checked through the record list
};

std::vector<Want> expected(const std::vector<IndexItem>& sorted, int which, Version v) {
  std::vector<Want> out;
  for (const IndexItem& it : sorted) {
    int32_t n = it.count ? *it.count : int32_t(it.records.size());
    if (v == Version::V2) {
      if (it.count)
        out.push_back({&it, 0, n, 0});
      else if (it.map)
        out.push_back({&it, 8, n, it.mapBase});
      else if (n == 1)
        out.push_back({&it, 1, 1, it.records[0]});
      else
        out.push_back({&it, 0, n, -1});
    } else if (which == 0) {
      out.push_back({&it, 0, n, it.mapBase});
    } else if (it.count) {
      out.push_back({&it, 2, n, n});
    } else if (n == 1 && !it.map) {
      out.push_back({&it, 1, it.records[0], it.records[0]});
    } else {
      out.push_back({&it, -1, n, 0});
      out.push_back({&it, -1, n, 0});
    }
  }
  return out;
}

std::vector<NolkIndexEntry> walk(NolkSet* set, int16_t which, bool forwards) {
  std::vector<NolkIndexEntry> out;
  NolkIndexEntry e;
  if (forwards) {
    NOLKIndexFirst(set, which);
    while (NOLKIndexNext(set, which, &e)) out.push_back(e);
  } else {
    NOLKIndexLast(set, which);
    while (NOLKIndexPrev(set, which, &e)) out.push_back(e);
  }
  return out;
}

std::vector<int32_t> recordList(NolkSet* set, const NolkIndexEntry* a, const NolkIndexEntry* b) {
  std::vector<int32_t> out;
  NolkRecordList* list = NOLKRLOpen(set, a, b);
  if (!list) return {-1};
  while (int32_t r = NOLKRLGet(set, list)) out.push_back(r);
  return out;
}

// Checks a forward walk against the model, and the record lists it points to.
void checkWalk(NolkSet* set, Version v, const std::vector<NolkIndexEntry>& got,
               const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) {
    const Want& w = want[k];
    const NolkIndexEntry& e = got[k];
    ASSERT_TRUE(ixfix::sameKey(e, *w.item)) << "entry " << k;
    if (w.flags == -1) {
      // A pair: its two entries in either order, the count entry with the record count.
      ASSERT_LT(k + 1, got.size());
      const NolkIndexEntry& f = got[k + 1];
      int m = w.item->map ? 8 : 0;
      std::set<int> flags = {e.flags, f.flags};
      EXPECT_EQ(flags, (std::set<int>{2 | m, 4 | m})) << "entry " << k;
      const NolkIndexEntry& c = (e.flags & 2) ? e : f;
      EXPECT_EQ(c.count, w.count);
      if (!w.item->map) {
        EXPECT_EQ(recordList(set, &e, &f), w.item->records);
        EXPECT_EQ(recordList(set, &f, &e), w.item->records);
      }
      ++k;
      continue;
    }
    EXPECT_EQ(e.flags, w.flags) << "entry " << k;
    EXPECT_EQ(e.count, w.count) << "entry " << k;
    if (w.location != -1) {
      EXPECT_EQ(e.location, w.location) << "entry " << k;
    } else if (v == Version::V2) {
      EXPECT_EQ(recordList(set, &e, nullptr), w.item->records) << "entry " << k;
    }
  }
}

struct Shape {
  const char* name;
  Version version;
  int entries;
  int perPage;  // version 2; version 1: perPageV1
  int levels;
};

const Shape shapes[] = {
    {"v2_one_level", Version::V2, 80, 101, 1},
    {"v2_one_full_page", Version::V2, 102, 102, 1},
    {"v2_two_levels", Version::V2, 3000, 101, 2},
    {"v2_two_levels_full_pages", Version::V2, 10608, 102, 2},
    {"v2_three_levels", Version::V2, 12000, 101, 3},
    {"v2_three_levels_small_pages", Version::V2, 400, 7, 3},
    {"v2_four_levels", Version::V2, 600, 4, 4},
    {"v1_one_level", Version::V1, 120, 0, 1},
    {"v1_two_levels", Version::V1, 3000, 0, 2},
    {"v1_three_levels", Version::V1, 900, 10, 3},
    {"v1_1_three_levels", Version::V1_1, 150, 5, 3},
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class Walks : public ::testing::TestWithParam<Shape> {};

TEST_P(Walks, EqualTheSortedModelBothWays) {
  const Shape& s = GetParam();
  harness::ScriptedSink sink;
  const bool v1 = s.version != Version::V2;
  std::vector<IndexItem> items = ixfix::randomItems(uint32_t(s.entries), s.entries, v1);
  mkset::IndexOptions options;
  if (v1)
    options.perPageV1 = s.perPage;
  else
    options.perPage = s.perPage;
  IndexedSet fx(items, s.version, options);
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  for (int16_t which : v1 ? std::vector<int16_t>{0, 1} : std::vector<int16_t>{0}) {
    SCOPED_TRACE(which);
    std::vector<IndexItem> mine;
    for (const IndexItem& it : items)
      if (!v1 || it.few == (which == 0)) mine.push_back(it);
    std::vector<IndexItem> sorted = ixfix::sortedModel(mine, which == 0);
    std::vector<Want> want = expected(sorted, which, s.version);
    if (!v1 || which == 1) {
      EXPECT_EQ(fx.index.levels, s.levels);
    }

    std::vector<NolkIndexEntry> forwards = walk(set, which, true);
    checkWalk(set, s.version, forwards, want);

    std::vector<NolkIndexEntry> backwards = walk(set, which, false);
    ASSERT_EQ(backwards.size(), forwards.size());
    for (size_t k = 0; k < forwards.size(); ++k)
      ASSERT_EQ(0, std::memcmp(&backwards[backwards.size() - 1 - k], &forwards[k],
                               sizeof(NolkIndexEntry)))
          << k;
    if (forwards.empty()) continue;

    // Across the ends: after the end Prev gives the largest, after the start Next the smallest.
    NolkIndexEntry e;
    NOLKIndexFirst(set, which);
    while (NOLKIndexNext(set, which, &e)) {
    }
    EXPECT_EQ(NOLKIndexNext(set, which, &e), 0);
    ASSERT_EQ(NOLKIndexPrev(set, which, &e), 1);
    EXPECT_EQ(0, std::memcmp(&e, &forwards.back(), sizeof e));
    NOLKIndexLast(set, which);
    while (NOLKIndexPrev(set, which, &e)) {
    }
    EXPECT_EQ(NOLKIndexPrev(set, which, &e), 0);
    ASSERT_EQ(NOLKIndexNext(set, which, &e), 1);
    EXPECT_EQ(0, std::memcmp(&e, &forwards.front(), sizeof e));

    // Turning round in the middle gives the entry just delivered again.
    NOLKIndexFirst(set, which);
    size_t middle = forwards.size() / 2;
    for (size_t k = 0; k <= middle; ++k) NOLKIndexNext(set, which, &e);
    if (middle > 0) {
      ASSERT_EQ(NOLKIndexPrev(set, which, &e), 1);
      EXPECT_EQ(0, std::memcmp(&e, &forwards[middle - 1], sizeof e));
    }

    // Every entry of a distinct key is found by its key, wherever it lies in the tree.
    for (size_t k = 0; k < forwards.size(); k += 1 + forwards.size() / 150) {
      NolkIndexEntry key = forwards[k];
      key.flags = 0;
      key.count = key.location = key.child = 0;
      NolkIndexEntry located = key;
      ASSERT_EQ(NOLKIndexLocate(set, which, &located), 1) << forwards[k].value;
      EXPECT_EQ(located.indexNumber, forwards[k].indexNumber);
      EXPECT_STREQ(located.value, forwards[k].value);
    }
  }
  NOLKClose(set);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Walks, ::testing::ValuesIn(shapes),
                         [](const auto& info) { return std::string(info.param.name); });

// A small version-2 index with known entries.
std::vector<IndexItem> knownItems() {
  std::vector<IndexItem> items;
  auto text = [&items](int16_t index, int16_t item, const char* value, std::vector<int32_t> records) {
    IndexItem it;
    it.indexNumber = index;
    it.itemNumber = item;
    it.type = 1;
    it.typed = 1;
    it.text = value;
    it.records = std::move(records);
    items.push_back(it);
  };
  text(1, 1, "ABC", {7});
  text(1, 1, "abd", {2, 5, 9});
  text(1, 1, "B", {3});
  text(1, 2, "A", {1});
  text(1, 2, "A", {4});
  text(1, 2, "B", {6});
  text(1, 3, "Z", {8});
  IndexItem d;
  d.indexNumber = 2;
  d.itemNumber = 1;
  d.type = 3;
  d.typed = 1;
  d.doubleValue = 1.23456789012;
  d.records = {11};
  items.push_back(d);
  IndexItem l = d;
  l.type = 2;
  l.longValue = -42;
  items.push_back(l);
  return items;
}

TEST(Locate, HitMissCaseBlanksAndRounding) {
  harness::ScriptedSink sink;
  IndexedSet fx(knownItems(), Version::V2, {3});  // three entries a page: a tree of three levels
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkIndexEntry e{};
  e.indexNumber = 1;
  e.itemNumber = 1;
  e.type = 1;
  std::strcpy(e.value, "abc   ");  // other letter case and trailing blanks
  ASSERT_EQ(NOLKIndexLocate(set, 0, &e), 1);
  EXPECT_STREQ(e.value, "ABC");
  EXPECT_EQ(e.flags, 1);
  EXPECT_EQ(e.location, 7);

  NolkIndexEntry miss{};
  miss.indexNumber = 1;
  miss.itemNumber = 1;
  miss.type = 1;
  std::strcpy(miss.value, "abcc");
  EXPECT_EQ(NOLKIndexLocate(set, 0, &miss), 0);
  EXPECT_STREQ(miss.value, "abcc");  // the key stays
  EXPECT_EQ(miss.location, 0);
  // The walk has passed the first greater entry, abd: the next is B.
  NolkIndexEntry next;
  ASSERT_EQ(NOLKIndexNext(set, 0, &next), 1);
  EXPECT_STREQ(next.value, "B");

  NolkIndexEntry real{};
  real.indexNumber = 2;
  real.itemNumber = 1;
  real.type = 3;
  std::strcpy(real.value, "1.234567890121");  // rounds to 12 digits
  ASSERT_EQ(NOLKIndexLocate(set, 0, &real), 1);
  EXPECT_EQ(real.location, 11);

  // The map of a value: its count and the base of its record map.
  nolk::Entry key;
  key.indexNumber = 1;
  key.itemNumber = 1;
  key.type = 1;
  key.typed = 1;
  key.setText("abd");
  int32_t count = 0, base = 0;
  EXPECT_EQ(nolk::findMap(set, *nolk::setIndexFile(set, 0), key, count, base), 1);
  EXPECT_EQ(count, 3);
  key.setText("abe");
  EXPECT_EQ(nolk::findMap(set, *nolk::setIndexFile(set, 0), key, count, base), 0);

  NolkIndexEntry whole{};
  whole.indexNumber = 2;
  whole.itemNumber = 1;
  whole.type = 2;
  std::strcpy(whole.value, "-42");
  EXPECT_EQ(NOLKIndexLocate(set, 0, &whole), 1);
  NOLKClose(set);
}

// A page in key order is searched by halves; a page out of order (a damaged file) is searched
// from its first entry, so a lookup finds what it always found there.
// Pages of one field's long values, among pages of the fields either side, with values found,
// values between them, below and above them all, and values held twice (the tie may fall on a
// page's edge): a located value is an entry of that value, and the walk goes on from there as
// the full walk does; a missing value leaves the walk past the first greater entry.
struct LongShape {
  const char* name;
  Version version;
  int perPage;
};

void PrintTo(const LongShape& s, std::ostream* os) { *os << s.name; }

class LongLocate : public ::testing::TestWithParam<LongShape> {};

TEST_P(LongLocate, AgreesWithTheWalkAtEveryValueAndGap) {
  const LongShape& s = GetParam();
  harness::ScriptedSink sink;
  const bool v1 = s.version != Version::V2;
  constexpr int kValues = 2500;
  std::vector<IndexItem> items;
  int32_t record = 0;
  auto add = [&](int16_t item, int32_t value) {
    IndexItem it;
    it.indexNumber = 1;
    it.itemNumber = item;
    it.type = 2;
    it.typed = 1;
    it.longValue = value;
    it.records = {++record};
    items.push_back(it);
  };
  for (int k = 0; k < 300; ++k) add(0, k);
  for (int k = 0; k < kValues; ++k) {
    add(1, 3 * k);
    if (k % 17 == 0) add(1, 3 * k);
  }
  for (int k = 0; k < 300; ++k) add(2, k);
  mkset::IndexOptions options;
  if (v1) options.perPageV1 = s.perPage;
  else options.perPage = s.perPage;
  IndexedSet fx(items, s.version, options);
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  const int16_t which = v1 ? 1 : 0;
  const std::vector<NolkIndexEntry> forwards = walk(set, which, true);
  ASSERT_EQ(forwards.size(), items.size());
  auto valueOf = [](const NolkIndexEntry& e) { return std::atoi(e.value); };
  auto nextIs = [&](size_t at) {
    NolkIndexEntry next{};
    if (at >= forwards.size()) return NOLKIndexNext(set, which, &next) == 0;
    return NOLKIndexNext(set, which, &next) == 1 &&
           std::memcmp(&next, &forwards[at], sizeof next) == 0;
  };
  for (int32_t v = -2; v <= 3 * kValues + 1; ++v) {
    SCOPED_TRACE(v);
    NolkIndexEntry key{};
    key.indexNumber = 1;
    key.itemNumber = 1;
    key.type = 2;
    std::snprintf(key.value, sizeof key.value, "%d", v);
    // The first entry of item 1 not below v, or the first of item 2.
    size_t greater = 0;
    while (forwards[greater].itemNumber < 1 ||
           (forwards[greater].itemNumber == 1 && valueOf(forwards[greater]) < v))
      ++greater;
    const bool present = v >= 0 && v % 3 == 0 && v < 3 * kValues;
    NolkIndexEntry located = key;
    ASSERT_EQ(NOLKIndexLocate(set, which, &located), present ? 1 : 0);
    if (!present) {
      EXPECT_TRUE(nextIs(greater + 1));
      continue;
    }
    size_t at = greater;
    while (at < forwards.size() && forwards[at].location != located.location) ++at;
    ASSERT_LT(at, forwards.size());
    EXPECT_EQ(forwards[at].itemNumber, 1);
    EXPECT_EQ(valueOf(forwards[at]), v);
    EXPECT_TRUE(nextIs(at + 1));
  }
  NOLKClose(set);
}

const LongShape longShapes[] = {
    {"v2_full_pages", Version::V2, 102},
    {"v2_one_block_a_page", Version::V2, 16},
    {"v2_a_block_and_one", Version::V2, 17},
    {"v2_small_pages", Version::V2, 5},
    {"v1_pages_of_40", Version::V1, 40},
};

INSTANTIATE_TEST_SUITE_P(Shapes, LongLocate, ::testing::ValuesIn(longShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Locate, AnOutOfOrderPageIsSearchedFromItsFirstEntry) {
  harness::ScriptedSink sink;
  std::vector<IndexItem> items;
  for (int32_t v : {10, 20, 30, 40}) {
    IndexItem it;
    it.indexNumber = 1;
    it.itemNumber = 1;
    it.type = 2;
    it.typed = 1;
    it.longValue = v;
    it.records = {v};
    items.push_back(it);
  }
  IndexedSet fx(items, Version::V2);
  ASSERT_EQ(fx.index.levels, 1);
  auto locate = [&](int32_t v) {
    NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
    EXPECT_NE(set, nullptr);
    NolkIndexEntry e{};
    e.indexNumber = 1;
    e.itemNumber = 1;
    e.type = 2;
    std::snprintf(e.value, sizeof e.value, "%d", v);
    int32_t found = set ? NOLKIndexLocate(set, 0, &e) : -1;
    NOLKClose(set);
    return found;
  };
  EXPECT_EQ(locate(30), 1);
  // The root's entries become 10, 40, 20, 30: searched from the first entry, 40 is above 30 and
  // ends the search without 30, which halving would find.
  std::string bytes = harness::readFile(fx.index.idrPath);
  ASSERT_GE(bytes.size(), size_t(16 + 4 * 40));
  std::string e20 = bytes.substr(16 + 40, 40), e30 = bytes.substr(16 + 80, 40),
              e40 = bytes.substr(16 + 120, 40);
  bytes.replace(16 + 40, 40, e40);
  bytes.replace(16 + 80, 40, e20);
  bytes.replace(16 + 120, 40, e30);
  harness::writeFile(fx.index.idrPath, bytes);
  EXPECT_EQ(locate(30), 0);
  EXPECT_EQ(locate(10), 1);
  EXPECT_EQ(locate(40), 1);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// The page cache takes further slots while the set's memory budget lasts and gives them back
// with the set; lookups find the same entries with and without them.
TEST(PageCache, GrowsWithinTheBudget) {
  harness::ScriptedSink sink;
  ixfix::IndexedSet fx(ixfix::randomItems(5, 6000, false), Version::V2, {20});
  std::vector<std::vector<NolkIndexEntry>> found(2);
  for (int64_t budget : {int64_t(0), int64_t(64) << 20}) {
    NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
    ASSERT_NE(set, nullptr);
    nolk::setMemoryBudget(set, budget);
    std::vector<NolkIndexEntry> all = walk(set, 0, true);
    ASSERT_FALSE(all.empty());
    for (size_t k = 0; k < all.size(); k += 7) {
      NolkIndexEntry key = all[k];
      key.flags = 0;
      key.count = key.location = key.child = 0;
      ASSERT_EQ(NOLKIndexLocate(set, 0, &key), 1) << all[k].value;
      found[budget > 0].push_back(key);
    }
    const size_t slots = set->ext->index->cache.slots.size();
    if (budget == 0) {
      EXPECT_EQ(slots, 32u);
      EXPECT_EQ(set->ext->budget->used, 0);
    } else {
      EXPECT_GT(slots, 32u);
      EXPECT_GT(set->ext->budget->used, 0);
    }
    NOLKClose(set);
  }
  ASSERT_EQ(found[0].size(), found[1].size());
  for (size_t k = 0; k < found[0].size(); ++k)
    EXPECT_EQ(0, std::memcmp(&found[0][k], &found[1][k], sizeof(NolkIndexEntry))) << k;
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST(CountFF, CountsTheLocatedEntryAndEachChangeOfText) {
  harness::ScriptedSink sink;
  IndexedSet fx(knownItems(), Version::V2);
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkIndexEntry e{};
  e.indexNumber = 1;
  e.itemNumber = 2;
  e.type = 1;
  std::strcpy(e.value, "A  ");
  // A located, then A and B of the same index and item number.
  EXPECT_EQ(NOLKIndexCountFF(set, 0, &e), 3);
  EXPECT_STREQ(e.value, "A");
  std::strcpy(e.value, "Q");
  EXPECT_EQ(NOLKIndexCountFF(set, 0, &e), 0);
  NOLKClose(set);
}

TEST(RecordLists, OpenGetAndRefusals) {
  harness::ScriptedSink sink;
  IndexedSet fx(knownItems(), Version::V2);
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkIndexEntry e{};
  e.indexNumber = 1;
  e.itemNumber = 1;
  e.type = 1;
  std::strcpy(e.value, "abd");
  ASSERT_EQ(NOLKIndexLocate(set, 0, &e), 1);
  EXPECT_EQ(recordList(set, &e, nullptr), (std::vector<int32_t>{2, 5, 9}));

  NolkIndexEntry single = e;
  single.flags = 1;
  EXPECT_EQ(NOLKRLOpen(set, &single, nullptr), nullptr);
  NolkIndexEntry none = e;
  none.count = 0;
  EXPECT_EQ(NOLKRLOpen(set, &none, nullptr), nullptr);
  EXPECT_EQ(NOLKRLOpen(set, nullptr, nullptr), nullptr);
  // A list that would run past the end of the .AUX.
  NolkIndexEntry tooLong = e;
  tooLong.count = 1 << 28;
  EXPECT_EQ(NOLKRLOpen(set, &tooLong, nullptr), nullptr);
  NOLKClose(set);
}

TEST(RecordLists, StoredZerosArePassedOverAndTheListEndsAtItsCount) {
  harness::ScriptedSink sink;
  IndexedSet fx(knownItems(), Version::V2);
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkIndexEntry e{};
  e.indexNumber = 1;
  e.itemNumber = 1;
  e.type = 1;
  std::strcpy(e.value, "abd");
  ASSERT_EQ(NOLKIndexLocate(set, 0, &e), 1);
  NOLKClose(set);
  // A damaged .AUX: the first and last of the list's three numbers are 0. The list still gives the
  // record between them, ends with its count and frees itself (the leak check of SANITIZE=1).
  mkset::putInt32(fx.place.auxPath, e.location, 0);
  mkset::putInt32(fx.place.auxPath, e.location + 8, 0);
  set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(recordList(set, &e, nullptr), (std::vector<int32_t>{5}));
  NOLKClose(set);
}

TEST(RecordLists, LargeListCrossesTheReadBlock) {
  harness::ScriptedSink sink;
  IndexItem it;
  it.indexNumber = 1;
  it.itemNumber = 1;
  it.type = 2;
  it.typed = 1;
  it.longValue = 5;
  for (int32_t r = 1; r <= 2500; ++r) it.records.push_back(3 * r);
  IndexedSet fx({it}, Version::V2);
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkIndexEntry e;
  NOLKIndexFirst(set, 0);
  ASSERT_EQ(NOLKIndexNext(set, 0, &e), 1);
  EXPECT_EQ(recordList(set, &e, nullptr), it.records);
  NOLKClose(set);
}

TEST(Conversions, StoredFormsToTheExchangeForm) {
  uint8_t v2[40] = {};
  v2[0] = 3;
  v2[2] = 4;
  v2[4] = 1;
  v2[5] = 3;
  v2[6] = 2;
  v2[7] = 8;
  v2[8] = 9;
  v2[12] = 10;
  std::memset(v2 + 16, 0xFF, 4);
  double d = -123456789.012345;  // "%15.15g" is longer than 15 characters
  std::memcpy(v2 + 24, &d, 8);
  NolkIndexEntry* e = NOLKE32ToVb(v2);
  EXPECT_EQ(e->indexNumber, 3);
  EXPECT_EQ(e->itemNumber, 4);
  EXPECT_EQ(e->type, 3);
  EXPECT_EQ(e->subscript, 2);
  EXPECT_EQ(e->flags, 8);
  EXPECT_EQ(e->count, 9);
  EXPECT_EQ(e->location, 10);
  EXPECT_EQ(e->child, -1);
  EXPECT_STREQ(e->value, "-123456789.0123");
  EXPECT_EQ(NOLKFvToVb(v2)->flags, 0);

  uint8_t idr[32] = {};
  idr[0] = 1;
  idr[4] = 2;
  idr[6] = 4;
  idr[8] = 77;
  std::memset(idr + 12, 0xFF, 4);
  int32_t v = -5;
  std::memcpy(idr + 16, &v, 4);
  e = NOLKMvToVb(idr);
  EXPECT_EQ(e->flags, 4);
  EXPECT_EQ(e->count, 77);
  EXPECT_EQ(e->location, 77);
  EXPECT_STREQ(e->value, "-5");
}

TEST(IndexNumbers, GlobalDocumentAndFieldLabels) {
  harness::ScriptedSink sink;
  mkset::Set s = ixfix::oneDat();
  s.datCount = 7;
  harness::TempDir dir;
  mkset::Placement p = mkset::write(s, dir.str());
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(NOLKIndexGlobalDocFile(set), 71);
  EXPECT_EQ(NOLKIndexGlobalFieldLabels(set), 15);
  EXPECT_NE(NOLKAux(set), nullptr);
  // Without I there is no index to walk.
  NolkIndexEntry e;
  EXPECT_EQ(NOLKIndexFirst(set, 0), 0);
  EXPECT_EQ(NOLKIndexNext(set, 0, &e), 0);
  NOLKClose(set);
}

}  // namespace

namespace {

TEST(PairCheck, CountAndLocationOfOneValueInEitherOrder) {
  auto entry = [](uint8_t type, double value, uint8_t flags) {
    nolk::Entry e;
    e.type = type;
    e.flags = flags;
    e.setDouble(value);
    return e;
  };
  nolk::Entry a = entry(3, 1.0, 4), b = entry(3, 1.0, 2);
  EXPECT_EQ(nolk::pairCheck(a, b), 0);
  EXPECT_EQ(a.flags, 2);  // the count entry comes first afterwards
  EXPECT_EQ(b.flags, 4);
  a = entry(3, 1.0, 2);
  b = entry(3, 1.0, 4);
  EXPECT_EQ(nolk::pairCheck(a, b), 0);
  EXPECT_EQ(a.flags, 2);
  // 1.0 and 2.0 share their first four bytes: they are still two values.
  a = entry(3, 1.0, 2);
  b = entry(3, 2.0, 4);
  EXPECT_EQ(nolk::pairCheck(a, b), 1);
  a = entry(3, 1.0, 2);
  b = entry(3, 1.0, 2);
  EXPECT_EQ(nolk::pairCheck(a, b), 1);  // two count entries
  a = entry(3, 1.0, 1);
  b = entry(3, 1.0, 4);
  EXPECT_EQ(nolk::pairCheck(a, b), 1);  // a single record
  a = entry(2, 0, 2);
  a.setLong(7);
  b = entry(2, 0, 4);
  b.setLong(7);
  EXPECT_EQ(nolk::pairCheck(a, b), 0);
}

TEST(PageCache, SlotsFromTheCacheSizeAndTheVersionsMinimum) {
  harness::ScriptedSink sink;
  ixfix::IndexedSet v2({}, Version::V2), v1({}, Version::V1);
  const struct {
    int16_t argument;
    size_t v1Slots, v2Slots;
  } rows[] = {{3, 4, 32}, {10, 10, 32}, {40, 40, 40}, {-1, 4, 32}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.argument);
    NolkSet* a = NOLKOpen(v1.place.setPath.c_str(), "SrFrIrAr", r.argument, 0);
    NolkSet* b = NOLKOpen(v2.place.setPath.c_str(), "SrFrIrAr", r.argument, 0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->ext->indexCache, int(r.v1Slots));
    EXPECT_EQ(b->ext->indexCache, int(r.v2Slots));
    EXPECT_EQ(a->ext->index->cache.slots.size(), r.v1Slots);
    EXPECT_EQ(b->ext->index->cache.slots.size(), r.v2Slots);
    NOLKClose(a);
    NOLKClose(b);
  }
}

// Every page but the root goes through the cache, whose slots are reused round-robin from the
// slot used last once the set's memory budget allows no further slot.
TEST(PageCache, RoundRobinFromTheSlotUsedLast) {
  harness::ScriptedSink sink;
  ixfix::IndexedSet fx(ixfix::randomItems(3, 2000, false), Version::V2);
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  nolk::setMemoryBudget(set, 0);
  nolk::IndexFile* f = nolk::setIndexFile(set, 0);
  ASSERT_EQ(f->height, 2);
  nolk::PageCache& cache = set->ext->index->cache;
  std::vector<int32_t> leaves = {f->root.leftmost};
  for (const nolk::Entry& e : f->root.entries) leaves.push_back(e.child);
  ASSERT_GT(leaves.size(), 3u);
  NOLKIndexFirst(set, 0);  // the first leaf was read at the open
  nolk::Page* first = nolk::fetchPage(*f, leaves[0]);
  ASSERT_NE(first, nullptr);
  int at = cache.last;
  EXPECT_EQ(cache.slots[size_t(at)].page.offset, leaves[0]);
  ASSERT_NE(nolk::fetchPage(*f, leaves[1]), nullptr);
  EXPECT_EQ(cache.last, (at + 1) % 32);
  ASSERT_NE(nolk::fetchPage(*f, leaves[0]), nullptr);  // a hit makes its slot the slot used last
  EXPECT_EQ(cache.last, at);
  ASSERT_NE(nolk::fetchPage(*f, leaves[2]), nullptr);  // the miss replaces the slot after it
  EXPECT_EQ(cache.last, (at + 1) % 32);
  EXPECT_EQ(cache.slots[size_t((at + 1) % 32)].page.offset, leaves[2]);
  EXPECT_EQ(nolk::fetchPage(*f, 0), &f->root);
  NOLKClose(set);
}

}  // namespace
