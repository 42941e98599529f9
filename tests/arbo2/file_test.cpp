// Saving trees into files at an offset and loading them back, including damaged images.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arbo2.h"
#include "harness.h"

namespace {

using arbo2::Tree;

// Reads four bytes at a byte offset of an image as a native-endian int32_t; the caller must keep
// offset + 4 within the string.
int32_t at32(const std::string& bytes, std::size_t offset) {
  int32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Overwrites four bytes at a byte offset with the native bytes of v, so one header or node field
// of a saved image can be damaged at a time.
void set32(std::string& bytes, std::size_t offset, int32_t v) { std::memcpy(&bytes[offset], &v, 4); }

// Entry layout for format "Rll": the link field comes first, then the key and the value, each 32
// bits, giving the 12-byte fixed length the header shows at offset 288.
struct Rll {
  int32_t link;
  int32_t key;
  int32_t value;
};

// 7919 is prime, so for every count used here (20 to 400) k * 7919 % count visits each key
// 0..count-1 exactly once in scrambled order; with count 20, k = 1 gives key 19.
Tree* sampleTree(int count) {
  Tree* t = arbo2::BTCreate("sample", 0, 128, "Rll", "1");
  for (int k = 0; k < count; ++k) {
    Rll e{0, (k * 7919) % count, k};
    arbo2::BTAdd(t, &e);
  }
  // Some deletions, so the image holds free slots too.
  for (int k = 0; k < count; k += 3) {
    // Deleting keys 0, 3, 6, … removes 134 of 400 entries, leaving 266 live ones plus freed slots
    // in the image.
    Rll e{0, k, 0};
    arbo2::BTDelete(t, &e);
  }
  return t;
}

std::vector<Rll> contents(Tree* t) {
  std::vector<Rll> all;
  Rll e{};
  // BTNext copies each entry into e in tree order until it returns false, so the vector is the
  // whole tree from first to last.
  arbo2::BTFirst(t);
  while (arbo2::BTNext(t, &e)) all.push_back(e);
  return all;
}

// Only key and value are compared, because the link field holds whatever the tree stored there.
bool operator==(const Rll& a, const Rll& b) { return a.key == b.key && a.value == b.value; }

class Arbo2File : public ::testing::Test {
 protected:
  harness::ScriptedSink sink;
  harness::TempDir dir;
};

// With 128-byte nodes, 400 entries must reach three levels and the deletions must leave a free
// slot, so both the level count and the free-slot field in the header are meaningful.
TEST_F(Arbo2File, SaveAtMinusOneWritesTheHeaderThenTheNodes) {
  Tree* t = sampleTree(400);
  ASSERT_GE(t->nlevels, 3);
  ASSERT_GE(t->firstFree, 0);
  // The "*" passed here must come back in the 32-byte field at offset 428 and as override_ after
  // loading.
  ASSERT_EQ(arbo2::BTSuppress(t, "*"), 1);
  std::string file = dir.file("tree.bt");
  // The file starts longer than the image, so the size check below shows that offset -1 replaces
  // the whole file instead of writing into it.
  harness::writeFile(file, std::string(5000, 'z'));  // emptied first
  int32_t image = t->nodeCount * 131 + 1;
  // BTSave returns the offset just past what it wrote: 476 header bytes followed by the node
  // image.
  ASSERT_EQ(arbo2::BTSave(t, file.c_str(), -1), 476 + image);
  std::string bytes = harness::readFile(file);
  ASSERT_EQ(bytes.size(), 476u + static_cast<std::size_t>(image));

  // The tree name is stored nul-terminated at the start of the header, and the rest of its
  // 260-byte field is zero.
  EXPECT_EQ(std::string(bytes.data()), "sample");
  EXPECT_EQ(bytes.substr(6, 254), std::string(254, '\0'));
  // Each pair is a header offset and the int32 expected there; several values come from the tree
  // itself, such as the entry count at 268, the free slot at 284, the levels at 316 and the slot
  // count at 320.
  const std::pair<std::size_t, int32_t> fields[] = {
      {260, -1},           {264, 56},           {268, t->entryCount}, {272, 0},
      {276, 112},          {280, 1},            {284, t->firstFree},  {288, 12},
      {308, 3},            {312, image},        {316, t->nlevels},    {320, t->nodeCount},
      {324, 128},          {328, 0},            {332, 4},             {336, 8},
      {340, 0},            {424, 1},            {460, 0},             {464, 0},
      {468, 0},            {472, 112},
  };
  for (auto [offset, value] : fields) EXPECT_EQ(at32(bytes, offset), value) << "offset " << offset;
  // Format, order and override are nul-padded text fields of 16, 32 and 32 bytes at offsets 292,
  // 392 and 428.
  EXPECT_EQ(bytes.substr(292, 16), std::string("Rll") + std::string(13, '\0'));
  EXPECT_EQ(bytes.substr(392, 32), std::string("1") + std::string(31, '\0'));
  EXPECT_EQ(bytes.substr(428, 32), std::string("*") + std::string(31, '\0'));
  // The root slot follows the header: own location 0, and a left child.
  EXPECT_EQ(at32(bytes, 476), 0);
  // Each node slot starts with int32 fields; entries begin at +16, as the text test below relies
  // on.
  EXPECT_EQ(at32(bytes, 476 + 12), -1);
  EXPECT_GE(at32(bytes, 476 + 8), 1);

  Tree* back = arbo2::BTLoad(file.c_str(), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->cursor.level, 0);  // on the root, before its first entry
  EXPECT_EQ(back->cursor.path[0].position, -1);
  // A loaded tree is named after the file path, not after the "sample" name stored in the header.
  EXPECT_STREQ(arbo2::BTName(back), file.c_str());
  EXPECT_EQ(back->nlevels, t->nlevels);
  EXPECT_EQ(arbo2::BTCount(back), arbo2::BTCount(t));
  EXPECT_STREQ(back->override_, "*");
  // Both trees get the same BTSuppress call before their contents are compared, so they walk in
  // the same way.
  EXPECT_EQ(arbo2::BTSuppress(back, nullptr), 1);
  EXPECT_EQ(arbo2::BTSuppress(t, nullptr), 1);
  EXPECT_EQ(contents(back), contents(t));

  // The loaded tree goes on working.
  for (int k = 0; k < 400; k += 3) {
    // Re-adding every third key with value -k must give back all 400 keys in ascending order, so
    // the loaded tree still accepts inserts after the saved free slots.
    Rll e{0, k, -k};
    ASSERT_EQ(arbo2::BTAdd(back, &e), 1);
  }
  EXPECT_EQ(arbo2::BTCount(back), 400);
  std::vector<Rll> all = contents(back);
  ASSERT_EQ(all.size(), 400u);
  for (int k = 0; k < 400; ++k) EXPECT_EQ(all[static_cast<std::size_t>(k)].key, k);
  arbo2::BTClose(back);
  arbo2::BTClose(t);
}

TEST_F(Arbo2File, SaveInsideAnExistingFileKeepsTheBytesAround) {
  Tree* t = sampleTree(300);
  std::string file = dir.file("host.dat");
  std::string host;
  // A repeating alphabet makes any byte the save overwrote outside its own range show up in the
  // comparisons below.
  for (int i = 0; i < 20000; ++i) host += static_cast<char>('a' + i % 26);
  harness::writeFile(file, host);
  int32_t image = t->nodeCount * 131 + 1;
  // At offset 1000 the return value is 1000 + 476 + image, and the file keeps its 20000-byte
  // length because the image fits inside it.
  ASSERT_EQ(arbo2::BTSave(t, file.c_str(), 1000), 1000 + 476 + image);
  std::string bytes = harness::readFile(file);
  ASSERT_EQ(bytes.size(), host.size());
  EXPECT_EQ(bytes.substr(0, 1000), host.substr(0, 1000));
  std::size_t end = 1000 + 476 + static_cast<std::size_t>(image);
  EXPECT_EQ(bytes.substr(end), host.substr(end));
  // Header fields sit at the same offsets relative to the save offset: the node size 128 is at
  // 1000 + 324.
  EXPECT_EQ(at32(bytes, 1000 + 324), 128);

  // Two trees in one file, each loaded from its own offset.
  Tree* small = sampleTree(20);
  // The small tree goes directly after the first image; its return value must lie past that start.
  int32_t next = arbo2::BTSave(small, file.c_str(), static_cast<int32_t>(end));
  ASSERT_GT(next, static_cast<int32_t>(end));
  Tree* a = arbo2::BTLoad(file.c_str(), 1000);
  Tree* b = arbo2::BTLoad(file.c_str(), static_cast<int32_t>(end));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(contents(a), contents(t));
  EXPECT_EQ(contents(b), contents(small));
  arbo2::BTClose(a);
  arbo2::BTClose(b);

  // A negative offset loads from the start.
  std::string first = dir.file("first.dat");
  arbo2::BTSave(small, first.c_str(), -1);
  // A negative offset is treated as 0 when loading.
  Tree* c = arbo2::BTLoad(first.c_str(), -7);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(contents(c), contents(small));
  arbo2::BTClose(c);

  // Past the end of a file, the gap is filled with zeros.
  std::string shortFile = dir.file("short.dat");
  harness::writeFile(shortFile, "abc");
  // Saving at offset 10 into a 3-byte file gives 10 + 476 + image, and bytes 3 to 9 become zeros.
  ASSERT_EQ(arbo2::BTSave(small, shortFile.c_str(), 10), 10 + 476 + small->nodeCount * 131 + 1);
  EXPECT_EQ(harness::readFile(shortFile).substr(0, 10), std::string("abc") + std::string(7, '\0'));
  Tree* d = arbo2::BTLoad(shortFile.c_str(), 10);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(contents(d), contents(small));
  arbo2::BTClose(d);

  // With offset 0 the target file must already exist; if it does not, BTSave reports a fatal
  // "unable to open" error.
  EXPECT_FATAL(arbo2::BTSave(small, dir.file("missing.dat").c_str(), 0), "unable to open");
  // Offsets below -1 are refused with -1 and nothing is written.
  EXPECT_EQ(arbo2::BTSave(small, file.c_str(), -5), -1);
  arbo2::BTClose(small);
  arbo2::BTClose(t);
}

TEST_F(Arbo2File, NamesMatchExistingFilesIgnoringCase) {
  Tree* t = sampleTree(50);
  // The only existing file has an upper-case name; the save and load below use other letter cases
  // for the same name.
  std::string upper = dir.file("TREES.DAT");
  harness::writeFile(upper, std::string(100, 'h'));
  int32_t end = arbo2::BTSave(t, dir.file("trees.dat").c_str(), 100);
  ASSERT_GT(end, 100);
  // Header and nodes both went into the one existing file.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"TREES.DAT"});
  // The file grows to exactly the returned end, since 100 + header + image is longer than the 100
  // bytes already there.
  EXPECT_EQ(harness::readFile(upper).size(), static_cast<std::size_t>(end));
  Tree* back = arbo2::BTLoad(dir.file("Trees.Dat").c_str(), 100);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(contents(back), contents(t));
  arbo2::BTClose(back);
  arbo2::BTClose(t);
  // A directory path and a null path both make BTLoad return null.
  EXPECT_EQ(arbo2::BTLoad(dir.str().c_str(), 0), nullptr);  // a directory
  EXPECT_EQ(arbo2::BTLoad(nullptr, 0), nullptr);
}

TEST_F(Arbo2File, TextEntriesRoundTrip) {
  // Format "Rls" is a 4-byte link, a 4-byte int at offset 4 and a trailing nul-terminated text;
  // the order "-2" sorts on the text, descending, and duplicates are allowed.
  Tree* t = arbo2::BTCreate("texts", 1, 256, "Rls", "-2");
  for (int k = 0; k < 300; ++k) {
    std::string e(8, '\0');
    // The link bytes stay zero; k goes into the int field, then "Word", k % 37 and k % 9 letters
    // 'q' form the text.
    std::memcpy(&e[4], &k, 4);
    e += "Word" + std::to_string(k % 37) + std::string(static_cast<std::size_t>(k % 9), 'q');
    e += '\0';
    ASSERT_EQ(arbo2::BTAdd(t, e.data()), 1);
  }
  std::string file = dir.file("texts.bt");
  ASSERT_GT(arbo2::BTSave(t, file.c_str(), -1), 0);
  Tree* back = arbo2::BTLoad(file.c_str(), 0);
  ASSERT_NE(back, nullptr);
  // These values set when the tree was created must come back from the header.
  EXPECT_EQ(back->azindex, 2);
  EXPECT_EQ(back->duplicates, 1);
  arbo2::BTFirst(t);
  arbo2::BTFirst(back);
  for (;;) {
    // Each tree is walked in step; both walks must end on the same call, and each pair must match
    // from byte 4 over the length entryLength gives.
    auto* x = static_cast<const char*>(arbo2::BTNextPtr(t));
    auto* y = static_cast<const char*>(arbo2::BTNextPtr(back));
    ASSERT_EQ(x == nullptr, y == nullptr);
    if (!x) break;
    ASSERT_EQ(std::string(x + 4, static_cast<std::size_t>(arbo2::entryLength(t, x) - 4)),
              std::string(y + 4, static_cast<std::size_t>(arbo2::entryLength(back, y) - 4)));
  }
  arbo2::BTClose(back);
  arbo2::BTClose(t);
}

TEST_F(Arbo2File, MissingOrTruncatedFilesGiveNull) {
  EXPECT_EQ(arbo2::BTLoad(dir.file("none.bt").c_str(), 0), nullptr);
  Tree* t = sampleTree(60);
  std::string file = dir.file("tree.bt");
  arbo2::BTSave(t, file.c_str(), -1);
  arbo2::BTClose(t);
  std::string whole = harness::readFile(file);
  std::string cut = dir.file("cut.bt");
  // Every prefix shorter than 480 bytes is tried byte by byte, which covers the header and the
  // start of the root slot; longer prefixes are tried every 7 bytes, and all must be refused.
  for (std::size_t n = 0; n < whole.size(); n += (n < 480 ? 1 : 7)) {
    harness::writeFile(cut, whole.substr(0, n));
    EXPECT_EQ(arbo2::BTLoad(cut.c_str(), 0), nullptr) << n;
  }
  // One byte short of the image (the memory file's spare byte is part of it).
  harness::writeFile(cut, whole.substr(0, whole.size() - 1));
  EXPECT_EQ(arbo2::BTLoad(cut.c_str(), 0), nullptr);
  // Offset 1 misaligns the whole header, and 1 << 30 lies far past the end of the file; both loads
  // fail.
  EXPECT_EQ(arbo2::BTLoad(file.c_str(), 1), nullptr);
  EXPECT_EQ(arbo2::BTLoad(file.c_str(), 1 << 30), nullptr);
}

TEST_F(Arbo2File, DamagedHeadersAndNodesGiveNull) {
  Tree* t = sampleTree(200);
  std::string file = dir.file("tree.bt");
  arbo2::BTSave(t, file.c_str(), -1);
  int32_t levels = t->nlevels, slots = t->nodeCount, count = t->entryCount;
  arbo2::BTClose(t);
  const std::string whole = harness::readFile(file);
  // The root's left child, read here, is planted below as the first root entry's child, a link
  // that must also be refused.
  int32_t rootLeft = at32(whole, 476 + 8);

  // Each damage overwrites one int32 at a byte offset of a valid image with a value the loader
  // must reject; what only names the case in the failure output.
  struct Damage {
    const char* what;
    std::size_t offset;
    int32_t value;
  };
  const Damage damages[] = {
      {"node size below 128", 324, 127},
      {"node size and entry space disagree", 324, 256},
      {"entry space", 276, 100},
      {"split size", 472, 111},
      {"combine size", 264, 12},
      {"nine levels", 316, 9},
      {"no levels", 316, 0},
      {"one level too many", 316, levels + 1},
      {"one level too few", 316, levels - 1},
      {"no slots", 320, 0},
      {"more slots than the image", 320, slots + 1},
      {"image length", 312, slots * 131 + 2},
      {"negative image length", 312, -1},
      {"free slot out of range", 284, slots},
      {"entry count", 268, count + 1},
      {"fixed length", 288, 9},
      {"text field", 260, 2},
      {"link offset", 460, 4},
      {"field offset", 332, 5},
      {"format length", 308, 2},
      {"order length", 424, 2},
      {"root elsewhere", 464, 1},
      {"root use beyond the node", 476 + 4, 113},
      {"root use negative", 476 + 4, -1},
      {"root use not a whole entry", 476 + 4, 13},
      {"root child out of range", 476 + 8, slots},
      {"root child is the root", 476 + 8, 0},
      {"first entry's child is the root's left child", 476 + 16, rootLeft},
  };
  std::string bad = dir.file("bad.bt");
  for (const Damage& d : damages) {
    std::string bytes = whole;
    set32(bytes, d.offset, d.value);
    harness::writeFile(bad, bytes);
    EXPECT_EQ(arbo2::BTLoad(bad.c_str(), 0), nullptr) << d.what;
  }
  // Single bytes of the format, order and override text fields are replaced with letters that make
  // them inconsistent.
  const std::pair<std::size_t, char> letters[] = {
      {292, 'x'},   // a letter outside the format table
      {293, 'R'},   // two links
      {392, 'G'},   // an order character outside the table
      {392, '3'},   // a key beyond the format
      {392, '0'},   // the link as a key
      {428, '*'},   // with the next byte: an override longer than the order
  };
  for (auto [offset, letter] : letters) {
    std::string bytes = whole;
    bytes[offset] = letter;
    // An override needs both bytes changed to "**" to be longer than the one-character order "1".
    if (offset == 428) bytes[429] = '*';
    harness::writeFile(bad, bytes);
    EXPECT_EQ(arbo2::BTLoad(bad.c_str(), 0), nullptr) << offset << " " << letter;
  }
  // The untouched image still loads, so each refusal above comes from its damage alone.
  std::string intact = whole;
  harness::writeFile(bad, intact);
  Tree* ok = arbo2::BTLoad(bad.c_str(), 0);
  ASSERT_NE(ok, nullptr);
  arbo2::BTClose(ok);
}

TEST_F(Arbo2File, TextsWithoutTerminatorAreRefused) {
  // One entry of four link bytes and "abc\0" gives 8 bytes in use in the root, as the next check
  // confirms.
  Tree* t = arbo2::BTCreate("t", 0, 128, "Rs", "1");
  std::string e = std::string(4, '\0') + "abc" + std::string(1, '\0');
  arbo2::BTAdd(t, e.data());
  std::string file = dir.file("t.bt");
  arbo2::BTSave(t, file.c_str(), -1);
  arbo2::BTClose(t);
  std::string bytes = harness::readFile(file);
  ASSERT_EQ(at32(bytes, 476 + 4), 8);
  // The nul ending the first entry's text is the eighth byte of the entry that starts at slot
  // offset 16.
  bytes[476 + 16 + 7] = 'd';  // the terminator
  harness::writeFile(file, bytes);
  EXPECT_EQ(arbo2::BTLoad(file.c_str(), 0), nullptr);
}

// Flipped bytes anywhere in an image either make the load fail or give a tree that can be used
// without reading or writing out of bounds.
TEST_F(Arbo2File, FlippedBytesNeverBreakBounds) {
  // Text entries in "2-1" order (text ascending, then the int descending) with duplicates allowed,
  // so damage can land in variable-length data.
  Tree* t = arbo2::BTCreate("f", 1, 128, "Rls", "2-1");
  for (int k = 0; k < 150; ++k) {
    std::string e(8, '\0');
    std::memcpy(&e[4], &k, 4);
    e += std::string(static_cast<std::size_t>(1 + k % 7), static_cast<char>('a' + k % 5));
    e += '\0';
    arbo2::BTAdd(t, e.data());
  }
  std::string file = dir.file("f.bt");
  arbo2::BTSave(t, file.c_str(), -1);
  arbo2::BTClose(t);
  const std::string whole = harness::readFile(file);
  // A fixed seed makes the 600 damaged images the same on every run.
  std::mt19937 rng(7);
  std::string bad = dir.file("bad.bt");
  int loaded = 0;
  for (int round = 0; round < 600; ++round) {
    std::string bytes = whole;
    // One to three single-bit flips go to random byte positions of the image.
    for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips)
      bytes[rng() % bytes.size()] ^= static_cast<char>(1 << (rng() % 8));
    harness::writeFile(bad, bytes);
    Tree* d = arbo2::BTLoad(bad.c_str(), 0);
    if (!d) continue;
    ++loaded;
    int walked = 0;
    // A tree that loads must walk forward through exactly BTCount entries, and the backward walk
    // below must end.
    arbo2::BTFirst(d);
    while (arbo2::BTNextPtr(d)) ++walked;
    EXPECT_EQ(walked, arbo2::BTCount(d));
    arbo2::BTLast(d);
    while (arbo2::BTPrevPtr(d)) {
    }
    // Alternating deletes and adds with keys 0..159 then modify the damaged tree, where a link
    // corrupted in the image would show as an access out of bounds.
    for (int k = 0; k < 40; ++k) {
      std::string e(8, '\0');
      int key = static_cast<int>(rng() % 160);
      std::memcpy(&e[4], &key, 4);
      e += "abc";
      e += '\0';
      if (k % 2)
        arbo2::BTAdd(d, e.data());
      else
        arbo2::BTDelete(d, e.data());
    }
    arbo2::BTClose(d);
  }
  EXPECT_GT(loaded, 0);  // flips in keys and free bytes still load
}

}  // namespace
