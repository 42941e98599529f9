// Damaged value indexes: counts, lengths, child offsets and depths that do not fit the file give a
// warning and a failed open or walk, never a crash or a read outside a page.
#include <functional>

#include "engine.h"
#include "index_fixture.h"

namespace {

using mkset::Version;

// One damage case: apply edits the written .IDR and .IDF files in place before the set is opened,
// and opens tells which half of the test checks the result.
struct Damage {
  const char* name;
  Version version;
  std::function<void(const std::string& idr, const std::string& idf)> apply;
  bool opens;  // the set still opens: the damage lies below the root's leftmost path
};

// Version-1 pages are this many bytes. lastPage uses it to find the last page's offset.
constexpr int64_t kV1Page = 6144, kV1Root = 6150;

// Finds the offset of the file's last page, taking the file to end on a whole page. For example, a
// 20480-byte version-2 file gives 20480 - 4096 = 16384.
int64_t lastPage(const std::string& path, int64_t size) { return mkset::fileSize(path) - size; }

// Version-2 offsets below follow the page layout built in SharedPages: the page's own offset at 0,
// the entry count at 4, the leftmost child at 8, then 40-byte entries from 16 with each child at
// +16. So 16 + 16 is the root's first entry's child. In version-1 pages the used length is a
// 16-bit value at 4 and the child is at 6.
const Damage damages[] = {
    {"root count above a page", Version::V2, [](auto& idr, auto&) { mkset::putInt32(idr, 4, 500); }, false},
    {"negative root count", Version::V2, [](auto& idr, auto&) { mkset::putInt32(idr, 4, -1); }, false},
    {"root own offset wrong", Version::V2, [](auto& idr, auto&) { mkset::putInt32(idr, 0, 4096); }, false},
    {"file shorter than the root", Version::V2, [](auto& idr, auto&) { mkset::truncateAt(idr, 1000); }, false},
    {"empty file", Version::V2, [](auto& idr, auto&) { mkset::truncateAt(idr, 0); }, false},
    {"root child past the end", Version::V2,
     [](auto& idr, auto&) { mkset::putInt32(idr, 16 + 16, 1 << 30); }, false},
    {"root child at the root", Version::V2, [](auto& idr, auto&) { mkset::putInt32(idr, 8, 0); }, false},
    {"last leaf count above a page", Version::V2,
     [](auto& idr, auto&) { mkset::putInt32(idr, lastPage(idr, 4096) + 4, 103); }, true},
    {"last leaf cut off", Version::V2,
     [](auto& idr, auto&) { mkset::truncateAt(idr, mkset::fileSize(idr) - 100); }, true},
    {"last leaf points to itself", Version::V2,
     [](auto& idr, auto&) {
       // Storing the page's own offset as its leftmost child makes the walk step back into the
       // same page.
       int64_t at = lastPage(idr, 4096);
       mkset::putInt32(idr, at + 8, int32_t(at));
     },
     true},
    {"v1 root used length above the area", Version::V1,
     [](auto& idr, auto&) { mkset::putInt16(idr, 4, 7000); }, false},
    {"v1 root text without its end", Version::V1,
     [](auto& idr, auto&) {
       // The used length ends inside the first entry's value.
       mkset::putInt16(idr, 4, 17);
     },
     false},
    {"v1 .IDF root cut", Version::V1, [](auto&, auto& idf) { mkset::truncateAt(idf, 6146); }, false},
    {"v1 last page used length above the area", Version::V1,
     [](auto& idr, auto&) { mkset::putInt16(idr, lastPage(idr, kV1Page) + 4, 6200); }, true},
    {"v1 last page child before the first page", Version::V1,
     [](auto& idr, auto&) { mkset::putInt32(idr, lastPage(idr, kV1Page) + 6, 100); }, true},
    {"v1 last page points to itself", Version::V1,
     [](auto& idr, auto&) {
       // The version-1 form of the same loop, through the child at offset 6.
       int64_t at = lastPage(idr, kV1Page);
       mkset::putInt32(idr, at + 6, int32_t(at));
     },
     true},
};

// Lets gtest show a failing case by its name.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class Damaged : public ::testing::TestWithParam<Damage> {};

TEST_P(Damaged, WarnsAndFails) {
  const Damage& d = GetParam();
  harness::ScriptedSink sink;
  // Few items are drawn only for version 1, since the random items get the few flag only when
  // withFew is set.
  std::vector<mkset::IndexItem> items = ixfix::randomItems(99, 300, d.version != Version::V2);
  mkset::IndexOptions options;
  // Few entries per page give a tree of at least three levels. This keeps the last page away from
  // the root's leftmost path, which the opens cases need.
  options.perPage = 5;
  options.perPageV1 = 6;
  ixfix::IndexedSet fx(items, d.version, options);
  ASSERT_GE(fx.index.levels, 3);
  d.apply(fx.index.idrPath, fx.index.idfPath);
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  if (!d.opens) {
    EXPECT_EQ(set, nullptr);
    // Cases whose names mention .IDF expect the .IDF message 368; all others expect the .IDR
    // message 400.
    bool idf = std::string(d.name).find(".IDF") != std::string::npos;
    EXPECT_TRUE(harness::hasMessage(
        sink, nolk::module(), idf ? 368 : 400,
        idf ? "Unable to open the .IDF component file for this set."
            : "Unable to open the .IDR file component for this set."));
    return;
  }
  ASSERT_NE(set, nullptr);
  // Counts the entries an undamaged walk returns. Version 2 counts every item. Version 1 skips Few
  // items and counts two for a non-count item with a map or several records. For example, records
  // {3,7} count 2 and {5} counts 1.
  size_t expected = 0;
  for (const auto& it : items)
    if (d.version == Version::V2 || !it.few)
      expected += d.version != Version::V2 && !it.count && (it.map || it.records.size() > 1) ? 2 : 1;
  int16_t which = d.version == Version::V2 ? 0 : 1;
  NolkIndexEntry e;
  size_t forwards = 0, backwards = 0;
  NOLKIndexFirst(set, which);
  while (NOLKIndexNext(set, which, &e) && forwards <= expected) ++forwards;
  NOLKIndexLast(set, which);
  while (NOLKIndexPrev(set, which, &e) && backwards <= expected) ++backwards;
  EXPECT_LT(forwards, expected);
  EXPECT_LT(backwards, expected);
  bool warned = false;
  // 1120 is the warning SharedPages shows for a failed index read.
  for (const prompt::Prompt& p : sink.prompts) warned |= p.stringId == 1120;
  EXPECT_TRUE(warned);
  NOLKClose(set);
}

// gtest case names allow only letters, digits and underscores, so "v1 .IDF root cut" becomes
// "v1__IDF_root_cut".
INSTANTIATE_TEST_SUITE_P(Cases, Damaged, ::testing::ValuesIn(damages), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(MissingIndex, FileNotFoundThenTheSetOpenFails) {
  harness::ScriptedSink sink;
  ixfix::IndexedSet fx({}, Version::V2);
  std::remove(fx.index.idrPath.c_str());
  EXPECT_EQ(NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0), nullptr);
  // Three prompts in order: the not-found message, the path itself, then the .IDR open failure.
  ASSERT_EQ(sink.prompts.size(), 3u);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 1152, fx.index.idrPath + " file not found", 0));
  EXPECT_EQ(sink.prompts[1].text, fx.index.idrPath);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 400,
                                  "Unable to open the .IDR file component for this set.", 2));
}

}  // namespace

namespace {

// Pages shared between parents make a finite file whose walk would never end: every entry of
// every page points to the next page, sixteen levels deep.
TEST(SharedPages, AWalkStopsWhenItOutgrowsTheFile) {
  harness::ScriptedSink sink;
  ixfix::IndexedSet fx({}, Version::V2);
  std::string file;
  // Fifteen pages of 4096 bytes, page k at offset k * 4096.
  const int levels = 15;
  for (int k = 0; k < levels; ++k) {
    std::string page(4096, '\0');
    auto put32 = [&page](size_t at, int32_t v) {
      for (int b = 0; b < 4; ++b) page[at + b] = char(uint32_t(v) >> (8 * b));
    };
    // Page k's leftmost child and every entry's child point to page k + 1. The last page has none,
    // so for k = 14 the child is -1.
    int32_t child = k + 1 < levels ? (k + 1) * 4096 : -1;
    put32(0, k * 4096);
    put32(4, 102);
    put32(8, child);
    for (int e = 0; e < 102; ++e) {
      size_t at = 16 + 40 * size_t(e);
      page[at] = 1;          // index number 1
      page[at + 5] = 2;      // a long
      page[at + 4] = 1;
      put32(at + 16, child);
      put32(at + 24, e);
    }
    file += page;
  }
  harness::writeFile(fx.index.idrPath, file);
  NolkSet* set = NOLKOpen(fx.place.setPath.c_str(), "SrFrIrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkIndexEntry e;
  int64_t n = 0;
  NOLKIndexFirst(set, 0);
  while (NOLKIndexNext(set, 0, &e)) ++n;
  // At most one pass over each page's 102 entries plus one more page, 16 * 102 = 1632, instead of
  // an ever-growing walk.
  EXPECT_LE(n, int64_t(levels + 1) * 102);
  // 57344 = 14 * 4096, the offset of the last page, where the walk stops with a read error.
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 1120,
                                  "Error 3 reading the index file at offset 57344."));
  NOLKClose(set);
}

}  // namespace
