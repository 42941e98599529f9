// Inserting entries into a version-2 index: page splits, the root moving down, the write-back of
// changed pages, and a reopened index that walks in sorted order.
#include <map>
#include <random>

#include "index_fixture.h"

namespace {

using mkset::IndexItem;

// Reads four bytes at an offset as a little-endian signed integer. For example, bytes 01 00 00 00
// give 1.
int32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= uint32_t(uint8_t(bytes[at + k])) << (8 * k);
  return int32_t(v);
}

// The stored 40-byte form of an entry.
std::string pageEntry(const IndexItem& it, const std::string& valueForm = {}) {
  // Layout: index number at 0, item number at 2, typed, type and subscript at 4 to 6, a 1 at byte
  // 7 and a 32-bit 1 at 8, the first record at 12, and the value from byte 24.
  std::string e(40, '\0');
  auto put16 = [&e](size_t at, int v) {
    e[at] = char(v & 0xFF);
    e[at + 1] = char((v >> 8) & 0xFF);
  };
  auto put32 = [&e](size_t at, int32_t v) {
    for (int k = 0; k < 4; ++k) e[at + k] = char(uint32_t(v) >> (8 * k));
  };
  put16(0, it.indexNumber);
  put16(2, it.itemNumber);
  e[4] = char(it.typed);
  e[5] = char(it.type);
  e[6] = char(it.subscript);
  e[7] = 1;
  put32(8, 1);
  put32(12, it.records.empty() ? 0 : it.records[0]);
  // A supplied sort form replaces the value bytes. Otherwise type 2 is stored as an int32, type 3
  // as the raw 8-byte double, and any other type as text.
  if (!valueForm.empty()) {
    e.replace(24, valueForm.size(), valueForm);
  } else if (it.type == 2) {
    put32(24, it.longValue);
  } else if (it.type == 3) {
    std::memcpy(&e[24], &it.doubleValue, 8);
  } else {
    e.replace(24, it.text.size(), it.text);
  }
  return e;
}

IndexItem keyItem(uint32_t unique, std::mt19937& rng) {
  IndexItem it;
  it.indexNumber = int16_t(1 + rng() % 3);
  it.itemNumber = int16_t(1 + rng() % 5);
  it.subscript = uint8_t(rng() % 3);
  it.type = uint8_t(1 + rng() % 3);
  it.typed = 1;
  it.records = {int32_t(unique + 1)};
  if (it.type == 2) {
    // unique * 7919 mod 2000003 lies in 0..2000002, so the value spans -1000000 to 1000002.
    it.longValue = int32_t(unique * 7919u % 2000003u) - 1000000;
  } else if (it.type == 3) {
    it.doubleValue = mkset::roundTo12(double(int32_t(unique) - 20000) / 7.0);
  } else {
    uint32_t v = unique * 2654435761u;
    // Seven letters come from successive base-26 digits of v, each in a case the generator picks,
    // so text keys differ in letter case too.
    for (int c = 0; c < 7; ++c, v /= 26) it.text += char((rng() % 2 ? 'a' : 'A') + v % 26);
  }
  return it;
}

struct EmptyIndex : ixfix::IndexedSet {
  EmptyIndex() : IndexedSet({}, mkset::Version::V2) {}
};

TEST(IndexAdd, FortyThousandRandomEntriesReopenSorted) {
  harness::ScriptedSink sink;
  EmptyIndex fx;
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIwAr", 3, 0);
  ASSERT_NE(set, nullptr);
  std::mt19937 rng(2024);
  std::vector<uint32_t> order(40000);
  for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  // The entries go in shuffled, so pages split at varied places instead of always at the end.
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<IndexItem> model;
  for (uint32_t u : order) {
    IndexItem it = keyItem(u, rng);
    std::string form;
    // Some values come as sort forms, as code text typed by a user would.
    if (u % 5 == 0 && it.type == 2) form = NOLKInt2SortForm(it.longValue);
    if (u % 5 == 0 && it.type == 3) {
      char text[40];
      fundo2::formatReal(text, sizeof text, "%.15g", it.doubleValue);
      form = NOLKStrImageFloat2SortForm(text, 0, 0);
    }
    // The last argument is 1 only when the value bytes carry a sort form.
    ASSERT_EQ(NOLKIndexAdd(set, pageEntry(it, form).data(), form.empty() ? 0 : 1), 1);
    model.push_back(it);
  }
  NOLKClose(set);

  // The index is reopened for reading, so the walks see what closing wrote to the file.
  set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  std::vector<IndexItem> sorted = ixfix::sortedModel(model);
  NolkIndexEntry e;
  NOLKIndexFirst(set, 0);
  for (size_t k = 0; k < sorted.size(); ++k) {
    ASSERT_EQ(NOLKIndexNext(set, 0, &e), 1) << k;
    ASSERT_TRUE(ixfix::sameKey(e, sorted[k])) << k;
    ASSERT_EQ(e.location, sorted[k].records[0]) << k;
  }
  EXPECT_EQ(NOLKIndexNext(set, 0, &e), 0);
  NOLKIndexLast(set, 0);
  // The backward walk from the last entry must meet the same keys in reverse.
  for (size_t k = sorted.size(); k-- > 0;) {
    ASSERT_EQ(NOLKIndexPrev(set, 0, &e), 1) << k;
    ASSERT_TRUE(ixfix::sameKey(e, sorted[k])) << k;
  }
  NOLKClose(set);
  // Every page but the root was written once at its allocation or later from the cache.
  EXPECT_EQ(mkset::fileSize(fx.index.idrPath) % 4096, 0);
}

TEST(IndexAdd, SplitKeepsAHundredLeftAndOneRight) {
  harness::ScriptedSink sink;
  EmptyIndex fx;
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIwAr", 0, 0);
  ASSERT_NE(set, nullptr);
  // 102 ascending values fill one page and force one split.
  for (int32_t v = 1; v <= 102; ++v) {
    IndexItem it;
    it.indexNumber = 1;
    it.itemNumber = 1;
    it.type = 2;
    it.typed = 1;
    it.longValue = v;
    it.records = {v};
    ASSERT_EQ(NOLKIndexAdd(set, pageEntry(it).data(), 0), 1);
  }
  NOLKClose(set);
  std::string file = harness::readFile(fx.index.idrPath);
  // Three pages are expected: the root and its two children.
  ASSERT_EQ(file.size(), 3u * 4096);
  // Root: one entry, the 101st, between the page of 100 and the page of 1.
  EXPECT_EQ(le32(file, 4), 1);
  // A page keeps its entry count at offset 4 and its left child at 8. Entries start at 16, each 40
  // bytes, holding a child at +16 and the value at +24.
  EXPECT_EQ(le32(file, 16 + 24), 101);
  int32_t left = le32(file, 8), right = le32(file, 16 + 16);
  ASSERT_TRUE(left == 4096 || left == 8192);
  ASSERT_TRUE(right == 4096 || right == 8192);
  // Each page stores its own file offset in its first four bytes.
  EXPECT_EQ(le32(file, size_t(left)), left);
  EXPECT_EQ(le32(file, size_t(left) + 4), 100);
  EXPECT_EQ(le32(file, size_t(right) + 4), 1);
  EXPECT_EQ(le32(file, size_t(right) + 16 + 24), 102);
  // Entry 99, the left page's last, holds value 100.
  EXPECT_EQ(le32(file, size_t(left) + 16 + 99 * 40 + 24), 100);
}

TEST(IndexAdd, RefusedWithoutAWritableVersion2Index) {
  harness::ScriptedSink sink;
  IndexItem it;
  it.indexNumber = 1;
  it.type = 2;
  it.typed = 1;
  it.records = {1};
  {
    EmptyIndex fx;
    // A V2 index opened read-only refuses additions, as do a V1 index opened writable and a null
    // set.
    NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(NOLKIndexAdd(set, pageEntry(it).data(), 0), 0);
    NOLKClose(set);
  }
  ixfix::IndexedSet v1({}, mkset::Version::V1);
  NolkSet* set = NOLKOpen(v1.place.setPath.c_str(), "SrFrIwAr", 0, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(NOLKIndexAdd(set, pageEntry(it).data(), 0), 0);
  NOLKClose(set);
  EXPECT_EQ(NOLKIndexAdd(nullptr, pageEntry(it).data(), 0), 0);
}

}  // namespace
