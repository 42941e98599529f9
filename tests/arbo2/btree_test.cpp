// Creating trees, ordering, splitting, walking, the reports, and the calls the extraction
// utilities make.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "arbo2.h"
#include "harness.h"

namespace {

using arbo2::Tree;

// An "Rl" entry: the link, then the key.
struct Rl {
  // The link starts as a filler pattern so a test can see BTAdd overwrite it; every stored entry
  // in these tests comes back with a link of -1.
  int32_t link = 0x5a5a5a5a;
  int32_t key;
};
// The layout must match format "Rl": a 4-byte link at offset 0 and a 4-byte key at offset 4, the
// 8-byte fixed length the layout test expects.
static_assert(sizeof(Rl) == 8);

Rl rl(int32_t key) { return Rl{0x5a5a5a5a, key}; }

// Rewinds the tree's cursor, then calls BTNext until it returns 0, copying each key; the same
// entry is overwritten on every step, so only its key is kept.
std::vector<int32_t> keysForward(Tree* t) {
  std::vector<int32_t> keys;
  Rl e{};
  arbo2::BTFirst(t);
  while (arbo2::BTNext(t, &e)) keys.push_back(e.key);
  return keys;
}

// An "Rs" entry: the link, then the text.
std::string rs(const std::string& text) { return std::string(4, '\x5a') + text + std::string(1, '\0'); }

// Each test gets its own sink; harness::hasMessage and sink.prompts read the messages arbo2
// reported during that test only.
class Arbo2 : public ::testing::Test {
 protected:
  harness::ScriptedSink sink;
};

// One refused BTCreate call: its arguments, plus the message id and text it must report.
struct CreateCase {
  const char* format;
  const char* order;
  int nodeSize;
  int id;
  const char* text;
};

TEST_F(Arbo2, CreationRefusesBadArgumentsInOrder) {
  // Each row is valid except in the one argument it tests, so the expected message shows which
  // check rejects it. The too-long format and order both have 17 characters. "1-1" is refused
  // because its three characters outnumber the format's two.
  const CreateCase cases[] = {
      {nullptr, "1", 128, 9, "both format and order must be specified"},
      {"Rl", nullptr, 128, 9, "both format and order must be specified"},
      {"Rllllllllllllllll", "1", 128, 10, "format or order too long"},
      {"Rl", "11111111111111111", 128, 10, "format or order too long"},
      {"Rl", "1-1", 128, 11, "order longer than format"},
      {"Rsl", "1", 128, 12, "format contains bad characters"},
      {"R0l", "1", 128, 12, "format contains bad characters"},
      {"Rx", "1", 128, 12, "format contains bad characters"},
      {"ll", "1", 128, 12, "format contains bad characters"},   // no link field
      {"RlR", "1", 128, 12, "format contains bad characters"},  // two link fields
      {"Rl", "0", 128, 13, "order contains bad characters"},
      {"Rl", "G", 128, 13, "order contains bad characters"},
      {"Rl", "1", 127, 6, "node size < 128"},
      {"Rl", "1", -5, 6, "node size < 128"},
  };
  for (const CreateCase& c : cases) {
    // A null format or order is printed as "(null)", since building a std::string from a null
    // pointer is undefined.
    SCOPED_TRACE(std::string(c.format ? c.format : "(null)") + " / " + (c.order ? c.order : "(null)"));
    EXPECT_FATAL(arbo2::BTCreate("t", 0, c.nodeSize, c.format, c.order), c.text);
    EXPECT_TRUE(harness::hasMessage(sink, &arbo2::strings, c.id, c.text));
  }
  // The smallest node size is accepted.
  Tree* t = arbo2::BTCreate("t", 0, 128, "Rl", "1");
  ASSERT_NE(t, nullptr);
  arbo2::BTClose(t);
}

TEST_F(Arbo2, LayoutFollowsTheFormat) {
  struct Layout {
    const char* format;
    int fixed, azindex, right;
    std::vector<int> offsets;
  };
  // azindex is the format position of the text field ('s' or '0'), -1 without one; right is the
  // link's offset, 4 in "iRHlfd" where the link comes second.
  const Layout layouts[] = {
      {"Rl", 8, -1, 0, {0, 4}},
      {"Rs", 4, 1, 0, {0, 4}},
      {"Rd", 16, -1, 0, {0, 8}},  // a double widens the link
      {"iRHlfd", 44, -1, 4, {0, 4, 12, 20, 28, 36}},
      {"Rbc19F0", 46, 6, 0, {0, 4, 5, 6, 14, 30, 46}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.format);
    Tree* t = arbo2::BTCreate("t", 0, 256, l.format, "");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fixedLength, l.fixed);
    EXPECT_EQ(t->azindex, l.azindex);
    EXPECT_EQ(t->right, l.right);
    for (std::size_t i = 0; i < l.offsets.size(); ++i) EXPECT_EQ(t->offsets[i], l.offsets[i]) << i;
    // A 256-byte node leaves 240 bytes for entries; the split size equals that space and the
    // combine size is half of it, 120.
    EXPECT_EQ(t->entrySpace, 240);
    EXPECT_EQ(t->splitSize, 240);
    EXPECT_EQ(t->combineSize, 120);
    EXPECT_EQ(t->nlevels, 1);
    EXPECT_EQ(t->nodeCount, 1);
    EXPECT_EQ(t->firstFree, -1);
    arbo2::BTClose(t);
  }
}

TEST_F(Arbo2, AddsWalkInKeyOrderAndRefuseDuplicatesUnlessAllowed) {
  // Runs once with duplicates refused and once with them allowed, so the duplicate add returns
  // exactly the dups flag.
  for (int dups : {0, 1}) {
    Tree* t = arbo2::BTCreate("numbers", dups, 128, "Rl", "1");
    for (int k : {5, 1, 3}) {
      Rl e = rl(k);
      EXPECT_EQ(arbo2::BTAdd(t, &e), 1);
      EXPECT_EQ(e.link, -1);  // the caller's link field is set
    }
    EXPECT_EQ(keysForward(t), (std::vector<int32_t>{1, 3, 5}));
    Rl again = rl(3);
    EXPECT_EQ(arbo2::BTAdd(t, &again), dups);
    EXPECT_EQ(arbo2::BTCount(t), 3 + dups);
    std::vector<int32_t> want = dups ? std::vector<int32_t>{1, 3, 3, 5} : std::vector<int32_t>{1, 3, 5};
    EXPECT_EQ(keysForward(t), want);
    Rl key = rl(3);
    EXPECT_EQ(arbo2::BTCountMatches(t, &key), 1 + dups);
    // BTIndex counts from 0: key 3 follows key 1, so its index is 1 even when a second 3 is
    // stored.
    EXPECT_EQ(arbo2::BTIndex(t, &key), 1);
    arbo2::BTClose(t);
  }
}

TEST_F(Arbo2, DescendingOrderAndExtremeNumbers) {
  Tree* up = arbo2::BTCreate("up", 0, 128, "Rl", "1");
  Tree* down = arbo2::BTCreate("down", 0, 128, "Rl", "-1");
  // The extremes differ by 4,000,000,000, more than int32 can hold, so the expected order checks
  // the comparison across the whole key range.
  for (int32_t k : {2000000000, -2000000000, 0, -1, 1}) {
    Rl a = rl(k), b = rl(k);
    arbo2::BTAdd(up, &a);
    arbo2::BTAdd(down, &b);
  }
  EXPECT_EQ(keysForward(up), (std::vector<int32_t>{-2000000000, -1, 0, 1, 2000000000}));
  EXPECT_EQ(keysForward(down), (std::vector<int32_t>{2000000000, 1, 0, -1, -2000000000}));
  Rl a = rl(-2000000000), b = rl(2000000000);
  EXPECT_LT(arbo2::BTCmp(up, &a, &b), 0);
  EXPECT_GT(arbo2::BTCmp(down, &a, &b), 0);
  EXPECT_EQ(arbo2::BTCmp(up, &a, &a), 0);
  arbo2::BTClose(up);
  arbo2::BTClose(down);
}

TEST_F(Arbo2, FifteenthEntryOfANode128SplitsTheRoot) {
  harness::TempDir dir;
  Tree* t = arbo2::BTCreate("split", 0, 128, "Rl", "1");
  // A 128-node has 112 bytes for entries, so fourteen 8-byte entries fill the root exactly and do
  // not split it.
  for (int k = 1; k <= 14; ++k) {
    Rl e = rl(k);
    ASSERT_EQ(arbo2::BTAdd(t, &e), 1);
  }
  EXPECT_EQ(t->nlevels, 1);
  EXPECT_EQ(t->nodeCount, 1);
  Rl e = rl(15);
  ASSERT_EQ(arbo2::BTAdd(t, &e), 1);
  EXPECT_EQ(t->nlevels, 2);
  EXPECT_EQ(t->nodeCount, 3);
  EXPECT_EQ(keysForward(t), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // The entry holding byte 55 of the full node (key 7) went up; the keys after it went to slot 1;
  // the root's remaining keys moved to slot 2 and the root kept location 0.
  ASSERT_EQ(arbo2::BTDump(t, dir.file("dump.txt").c_str(), 0), 1);
  // The Unused figures equal the bytes the entries take, 8 per entry: 8 for the root's one entry,
  // 64 for eight and 48 for six. The root entry's R:1 points to the node of greater keys, Left: 2
  // to the smaller ones, and leaf entries keep link -1.
  std::string expected =
      "Location: 0 Unused: 8 Left: 2 Next free node: -1\n"
      "   R:1 l:7 \n"
      "Location: 1 Unused: 64 Left: -1 Next free node: -1\n";
  for (int k = 8; k <= 15; ++k) expected += "   R:-1 l:" + std::to_string(k) + " \n";
  expected += "Location: 2 Unused: 48 Left: -1 Next free node: -1\n";
  for (int k = 1; k <= 6; ++k) expected += "   R:-1 l:" + std::to_string(k) + " \n";
  EXPECT_EQ(harness::readFile(dir.file("dump.txt")), harness::crlf(expected));
  arbo2::BTClose(t);
}

TEST_F(Arbo2, CaseBlindTextsFindEachOther) {
  Tree* t = arbo2::BTCreate("names", 0, 8192, "Rs", "1");
  std::string abc = rs("abc");
  EXPECT_EQ(arbo2::entryLength(t, abc.data()), 8);  // 5 bytes plus the text length
  ASSERT_EQ(arbo2::BTAdd(t, abc.data()), 1);
  std::string key = rs("ABC");
  // "ABC" matches "abc" when case is ignored, so it counts as a duplicate and is refused.
  EXPECT_EQ(arbo2::BTAdd(t, key.data()), 0);
  ASSERT_EQ(arbo2::BTFind(t, key.data()), 1);
  EXPECT_STREQ(key.data() + 4, "abc");  // the stored entry came back
  std::string other = rs("abd");
  // A failed find leaves the caller's entry as it was.
  EXPECT_EQ(arbo2::BTFind(t, other.data()), 0);
  EXPECT_STREQ(other.data() + 4, "abd");
  arbo2::BTClose(t);

  // Byte-wise texts tell the letter case apart: upper case sorts first.
  Tree* exact = arbo2::BTCreate("names", 0, 128, "R0", "1");
  std::string a = rs("abc"), b = rs("ABC");
  EXPECT_EQ(arbo2::BTAdd(exact, a.data()), 1);
  EXPECT_EQ(arbo2::BTAdd(exact, b.data()), 1);
  std::string got(16, '\0');
  ASSERT_EQ(arbo2::BTGetIth(exact, 0, got.data()), 1);
  // Byte-wise, 'A' (65) comes before 'a' (97), so entry 0 is the upper-case one.
  EXPECT_STREQ(got.data() + 4, "ABC");
  arbo2::BTClose(exact);
}

TEST_F(Arbo2, SearchGivesTheNextGreaterEntryOrMinusTwo) {
  Tree* t = arbo2::BTCreate("s", 0, 128, "Rl", "1");
  // Forty entries cannot fit in one 128-node of 14, so the search has to descend through inner
  // nodes.
  for (int k = 10; k <= 400; k += 10) {
    Rl e = rl(k);
    arbo2::BTAdd(t, &e);
  }
  ASSERT_GE(t->nlevels, 2);
  Rl e = rl(150);
  EXPECT_EQ(arbo2::BTSearch(t, &e), 1);
  EXPECT_EQ(e.key, 150);
  for (int k : {5, 11, 139, 391}) {
    e = rl(k);
    EXPECT_EQ(arbo2::BTSearch(t, &e), 0) << k;
    // A missed key gets the next greater stored key: 139 gives (13 + 1) * 10 = 140, and 391 gives
    // 400.
    EXPECT_EQ(e.key, (k / 10 + 1) * 10) << k;
  }
  e = rl(401);
  // Past the last entry there is nothing greater: -2 comes back and the key stays 401.
  EXPECT_EQ(arbo2::BTSearch(t, &e), -2);
  EXPECT_EQ(e.key, 401);
  arbo2::BTClose(t);
}

TEST_F(Arbo2, WalksStopAtTheEndsAndTurnAround) {
  Tree* t = arbo2::BTCreate("w", 0, 128, "Rl", "1");
  for (int k = 1; k <= 50; ++k) {
    Rl e = rl(k);
    arbo2::BTAdd(t, &e);
  }
  Rl e{};
  // The cursor sits on the last entry: the step back gives the one before it.
  ASSERT_EQ(arbo2::BTLast(t), 1);
  ASSERT_EQ(arbo2::BTPrev(t, &e), 1);
  EXPECT_EQ(e.key, 49);
  // At the end, the cursor goes to the last entry.
  ASSERT_EQ(arbo2::BTNext(t, &e), 1);
  EXPECT_EQ(e.key, 50);
  EXPECT_EQ(arbo2::BTNext(t, &e), 0);
  ASSERT_EQ(arbo2::BTPrev(t, &e), 1);
  EXPECT_EQ(e.key, 49);
  // At the start, the cursor goes before the first entry.
  arbo2::BTFirst(t);
  EXPECT_EQ(arbo2::BTPrev(t, &e), 0);
  ASSERT_EQ(arbo2::BTNext(t, &e), 1);
  EXPECT_EQ(e.key, 1);
  // The cursor is on the first entry, so nothing lies before it.
  EXPECT_EQ(arbo2::BTPrevPtr(t), nullptr);
  // Deleting at the cursor removes the entry the walk last returned.
  arbo2::BTLast(t);
  EXPECT_EQ(arbo2::BTDelete(t, nullptr), 1);
  arbo2::BTFirst(t);
  // Ten steps from the front reach key 10, which the cursor delete then removes.
  for (int i = 0; i < 10; ++i) arbo2::BTNext(t, &e);
  EXPECT_EQ(e.key, 10);
  EXPECT_EQ(arbo2::BTDelete(t, nullptr), 1);
  std::vector<int32_t> want;
  for (int k = 1; k <= 49; ++k)
    if (k != 10) want.push_back(k);
  EXPECT_EQ(keysForward(t), want);
  // After the deletes 48 entries remain, 1 to 49 without 10, so index 47 holds key 49 and index 48
  // is past the end.
  void* p = arbo2::BTGetIthPtr(t, 47);
  ASSERT_NE(p, nullptr);
  std::memcpy(&e, p, sizeof e);  // entries inside nodes need not be aligned
  EXPECT_EQ(e.key, 49);
  EXPECT_EQ(arbo2::BTGetIthPtr(t, 48), nullptr);
  EXPECT_EQ(arbo2::BTGetIthPtr(t, -1), nullptr);
  arbo2::BTClose(t);
}

TEST_F(Arbo2, DeletingEverythingLeavesOneEmptyLevel) {
  Tree* t = arbo2::BTCreate("d", 0, 128, "Rl", "1");
  for (int k = 0; k < 500; ++k) {
    // 7919 and 500 share no factor, so k * 7919 % 500 visits each key from 0 to 499 exactly once,
    // in scrambled order; 31 does the same for the deletes.
    Rl e = rl((k * 7919) % 500);
    ASSERT_EQ(arbo2::BTAdd(t, &e), 1);
  }
  ASSERT_GE(t->nlevels, 3);
  Rl missing = rl(1000);
  EXPECT_EQ(arbo2::BTDelete(t, &missing), 0);
  for (int k = 0; k < 500; ++k) {
    Rl e = rl((k * 31) % 500);
    ASSERT_EQ(arbo2::BTDelete(t, &e), 1) << k;
  }
  EXPECT_EQ(arbo2::BTCount(t), 0);
  EXPECT_EQ(t->nlevels, 1);
  EXPECT_TRUE(keysForward(t).empty());
  // On an empty tree BTLast still succeeds, but there is no entry for the cursor to point at or
  // delete.
  EXPECT_EQ(arbo2::BTLast(t), 1);
  EXPECT_EQ(arbo2::BTPrevPtr(t), nullptr);
  EXPECT_EQ(arbo2::BTDelete(t, nullptr), 0);
  // Freed slots are used again before new ones.
  int32_t slots = t->nodeCount;
  EXPECT_GE(t->firstFree, 0);
  for (int k = 0; k < 100; ++k) {
    Rl e = rl(k);
    arbo2::BTAdd(t, &e);
  }
  // The node count did not grow, so the 100 new entries went into freed slots.
  EXPECT_EQ(t->nodeCount, slots);
  arbo2::BTClose(t);
}

struct Rll {
  int32_t link;
  int32_t a;
  int32_t b;
};

TEST_F(Arbo2, SuppressLeavesKeysOutOfComparisons) {
  // Order "1-2" sorts the first key ascending and the second descending, as the comparisons below
  // confirm.
  Tree* t = arbo2::BTCreate("two", 0, 128, "Rll", "1-2");
  for (auto [a, b] : {std::pair{1, 5}, {1, 7}, {2, 3}}) {
    Rll e{0, a, b};
    arbo2::BTAdd(t, &e);
  }
  Rll key{0, 1, 99};
  // Both keys are compared, and no entry has b equal to 99.
  EXPECT_EQ(arbo2::BTFind(t, &key), 0);
  EXPECT_EQ(arbo2::BTSuppress(t, "*"), 0);  // not as long as the order
  // Each character lines up with one of the order's: '*' leaves that one out and 'x' keeps it, so
  // "x**" drops the '-' and the 2 and only the first key is compared.
  EXPECT_EQ(arbo2::BTSuppress(t, "x**"), 1);
  ASSERT_EQ(arbo2::BTFind(t, &key), 1);
  EXPECT_EQ(key.b, 7);  // the second key was descending: (1, 7) comes first
  key = {0, 1, 99};
  // With only a compared, both (1, 5) and (1, 7) match.
  EXPECT_EQ(arbo2::BTCountMatches(t, &key), 2);
  // A null pattern clears the suppression, so b counts again.
  EXPECT_EQ(arbo2::BTSuppress(t, nullptr), 1);
  key = {0, 1, 99};
  EXPECT_EQ(arbo2::BTFind(t, &key), 0);
  // Suppressing only the '-' makes the second key ascending.
  Rll a{0, 1, 5}, b{0, 1, 7};
  EXPECT_GT(arbo2::BTCmp(t, &a, &b), 0);
  EXPECT_EQ(arbo2::BTSuppress(t, "x*x"), 1);
  EXPECT_LT(arbo2::BTCmp(t, &a, &b), 0);
  arbo2::BTClose(t);
}

TEST_F(Arbo2, UpdateOverwritesButKeepsTheLink) {
  Tree* t = arbo2::BTCreate("u", 0, 128, "Rll", "1");
  for (int k = 0; k < 100; ++k) {
    Rll e{0, k, k};
    arbo2::BTAdd(t, &e);
  }
  ASSERT_GE(t->nlevels, 2);
  // Every entry, inner ones with children included, takes the new payload.
  for (int k = 0; k < 100; ++k) {
    Rll e{12345, k, -k};
    ASSERT_EQ(arbo2::BTUpdate(t, &e), 1);
  }
  Rll e{};
  arbo2::BTFirst(t);
  for (int k = 0; k < 100; ++k) {
    ASSERT_EQ(arbo2::BTNext(t, &e), 1);
    EXPECT_EQ(e.a, k);
    EXPECT_EQ(e.b, -k);
  }
  EXPECT_EQ(arbo2::BTNext(t, &e), 0);
  Rll missing{0, 100, 0};
  // Updating a key that is not stored changes nothing and returns 0.
  EXPECT_EQ(arbo2::BTUpdate(t, &missing), 0);
  arbo2::BTClose(t);

  Tree* s = arbo2::BTCreate("u", 0, 128, "Rs", "1");
  std::string abc = rs("abc"), longer = rs("ABC");
  arbo2::BTAdd(s, abc.data());
  // The texts match ignoring case, so the update replaces the stored "abc" with "ABC".
  EXPECT_EQ(arbo2::BTUpdate(s, longer.data()), 1);
  std::string got(16, '\0');
  arbo2::BTGetIth(s, 0, got.data());
  EXPECT_STREQ(got.data() + 4, "ABC");
  arbo2::BTClose(s);
}

TEST_F(Arbo2, EntriesTooLongForHalfANodeAreRefused) {
  Tree* t = arbo2::BTCreate("long", 0, 128, "Rs", "1");
  std::string ok = rs(std::string(50, 'a'));  // 55 bytes: fits half of the 112
  EXPECT_EQ(arbo2::BTAdd(t, ok.data()), 1);
  // 4 + 51 + 1 = 56 bytes, exactly half of the 112, which the tree refuses.
  std::string tooLong = rs(std::string(51, 'b'));
  EXPECT_FATAL(arbo2::BTAdd(t, tooLong.data()), "out of memory");
  // The refusal is reported as the fatal message with id 3, and the tree keeps its one entry.
  EXPECT_TRUE(harness::hasMessage(sink, &arbo2::strings, 3, "out of memory"));
  EXPECT_EQ(arbo2::BTCount(t), 1);
  arbo2::BTClose(t);
}

TEST_F(Arbo2, TreesStopAtTheCursorsEightLevels) {
  // Near-half-node entries split into nearly empty nodes, so the tree deepens fast.
  Tree* t = arbo2::BTCreate("deep", 0, 128, "Rs", "1");
  int added = 0;
  bool stopped = false;
  for (int k = 0; k < 100000 && !stopped; ++k) {
    char text[64];
    // Six digits plus 44 filler make 50 characters, so each entry is 55 bytes, just under half a
    // node.
    std::snprintf(text, sizeof text, "%06d%s", k, std::string(44, 'x').c_str());
    std::string e = rs(text);
    // The fatal error is caught here, not through EXPECT_FATAL, so the loop can count the entries
    // added before it.
    try {
      ASSERT_EQ(arbo2::BTAdd(t, e.data()), 1);
      ++added;
    } catch (const prompt::FatalError& f) {
      EXPECT_NE(f.text.find("out of memory"), std::string::npos);
      stopped = true;
    }
  }
  ASSERT_TRUE(stopped);
  EXPECT_EQ(t->nlevels, arbo2::kMaxLevels);
  // The refused entry left the tree whole.
  EXPECT_EQ(arbo2::BTCount(t), added);
  int walked = 0;
  arbo2::BTFirst(t);
  while (arbo2::BTNextPtr(t)) ++walked;
  EXPECT_EQ(walked, added);
  arbo2::BTClose(t);
}

TEST_F(Arbo2, NullTreesWarnOrEnd) {
  arbo2::BTClose(nullptr);
  EXPECT_TRUE(harness::hasMessage(sink, &arbo2::strings, 4, "NULL BT pointer!"));
  EXPECT_EQ(arbo2::BTCount(nullptr), 0);
  Rl e = rl(1);
  EXPECT_EQ(arbo2::BTCountMatches(nullptr, &e), 0);
  // Only the three calls above report and return; the rest end through a fatal error.
  EXPECT_EQ(sink.prompts.size(), 3u);
  EXPECT_FATAL(arbo2::BTFind(nullptr, &e), "NULL BT pointer!");
  EXPECT_FATAL(arbo2::BTAdd(nullptr, &e), "NULL BT pointer!");
  EXPECT_FATAL(arbo2::BTFirst(nullptr), "NULL BT pointer!");
  EXPECT_FATAL(arbo2::BTSave(nullptr, "x", -1), "NULL BT pointer!");
}

TEST_F(Arbo2, KeysOfLettersThatCannotBeComparedEndTheProcess) {
  Tree* t = arbo2::BTCreate("bad", 0, 128, "Rl", "2");  // field 2 does not exist
  Rl a = rl(1), b = rl(2);
  // Creation accepted the order; the bad field is found only when two entries are compared.
  EXPECT_FATAL(arbo2::BTCmp(t, &a, &b), "bad format");
  arbo2::BTClose(t);
}

TEST_F(Arbo2, EntryImagesShowEveryField) {
  Tree* t = arbo2::BTCreate("img", 0, 256, "RbiHh3ls", "");
  // Fields are packed without padding: the byte at 4 puts i at 5, then H at 9, h at 13, the 8-byte
  // "3" field at 17, l at 25 and the text at 29.
  std::string e(4 + 1 + 4 + 4 + 4 + 8 + 4, '\0');
  int32_t link = -1, i = 100000, l = -42;
  uint32_t H = 0xABCDEF, h = 4000000000u;
  std::memcpy(&e[0], &link, 4);
  e[4] = 'Q';
  std::memcpy(&e[5], &i, 4);
  std::memcpy(&e[9], &H, 4);
  std::memcpy(&e[13], &h, 4);
  std::memcpy(&e[17], "xyz", 3);
  std::memcpy(&e[25], &l, 4);
  e += "text";
  e += '\0';
  EXPECT_STREQ(arbo2::BTEntryImage(t, e.data()),
               "   R:-1 b:Q i:100000 H:00abcdef h:4000000000 3:xyz l:-42 s:text ");
  arbo2::BTClose(t);

  Tree* d = arbo2::BTCreate("img", 0, 256, "Rdf", "");
  // The double widens the link to 8 bytes, so d sits at 8 and f at 16; the zeroed link prints as
  // 0.
  std::string r(24, '\0');
  double dv = 2.5;
  float fv = -0.25f;
  std::memcpy(&r[8], &dv, 8);
  std::memcpy(&r[16], &fv, 4);
  EXPECT_STREQ(arbo2::BTEntryImage(d, r.data()), "   R:0 d:2.500000 f:-0.250000 ");
  arbo2::BTClose(d);
}

TEST_F(Arbo2, DumpAndStatsWriteOrAppend) {
  harness::TempDir dir;
  Tree* t = arbo2::BTCreate("report", 1, 128, "Rl", "1");
  for (int k = 1; k <= 3; ++k) {
    Rl e = rl(k);
    arbo2::BTAdd(t, &e);
  }
  std::string file = dir.file("report.txt");
  // The stats report creates the file; the "+" on the dump's name makes it append after them.
  ASSERT_EQ(arbo2::BTStats(t, file.c_str()), 1);
  ASSERT_EQ(arbo2::BTDump(t, (file + "+").c_str(), 1), 1);
  // The root's 3 entries take 24 bytes; 112 is a 128-node's entry space and 56 is half of it.
  EXPECT_EQ(harness::readFile(file),
            harness::crlf("root         : 0\n"
                          "name         : report\n"
                          "azindex      : -1\n"
                          "combine size : 56\n"
                          "entry count  : 3\n"
                          "duplicates   : 1\n"
                          "entry space  : 112\n"
                          "write        : 1\n"
                          "1st free node: -1\n"
                          "fixed length : 8\n"
                          "format       : Rl\n"
                          "format length: 2\n"
                          "nlevels      : 1\n"
                          "node count   : 1\n"
                          "node size    : 128\n"
                          "order        : 1\n"
                          "order length : 1\n"
                          "override     : \n"
                          "right        : 0\n"
                          "split size   : 112\n"
                          "Location: 0 Unused: 24 Left: -1 Next free node: -1\n"
                          "   R:-1 l:1 \n"
                          "   R:-1 l:3 \n"));
  // Without the '+' the file starts again.
  ASSERT_EQ(arbo2::BTDump(t, file.c_str(), 0), 1);
  EXPECT_EQ(harness::readFile(file), harness::crlf("Location: 0 Unused: 24 Left: -1 Next free node: -1\n"
                                                   "   R:-1 l:1 \n"
                                                   "   R:-1 l:2 \n"
                                                   "   R:-1 l:3 \n"));
  // A path that cannot be opened makes the dump return 0 and report message 5.
  EXPECT_EQ(arbo2::BTDump(t, dir.file("no/such/dir/x").c_str(), 0), 0);
  EXPECT_TRUE(harness::hasMessage(sink, &arbo2::strings, 5, "Unable to open output file."));
  arbo2::BTClose(t);
}

TEST_F(Arbo2, SpaceUsageCountsSlotsByUse) {
  Tree* t = arbo2::BTCreate("space", 0, 128, "Rl", "1");
  for (int k = 1; k <= 15; ++k) {
    Rl e = rl(k);
    arbo2::BTAdd(t, &e);
  }
  // Slots use 8 (the root), 64 and 48 bytes.
  int32_t r[31];
  // The 0x55 fill shows any element the call leaves unwritten.
  std::memset(r, 0x55, sizeof r);
  ASSERT_EQ(arbo2::BTSpaceUsage(t, r), 1);
  // 336 is three nodes of 112 bytes, and 120 = 8 + 64 + 48 is the bytes the entries take; r[10]
  // counts the (use, count) pairs that begin at r[11].
  const int32_t head[] = {15, 112, 2, 3, 128, 112, 336, 120, 64, 8, 3};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(r[i], head[i]) << i;
  // Three uses, once each.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int i = 0; i < 3; ++i) pairs.emplace_back(r[11 + 2 * i], r[12 + 2 * i]);
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::pair<int32_t, int32_t>>{{8, 1}, {48, 1}, {64, 1}}));
  // The pair area holds up to 10 pairs; those past the three in use are zeroed.
  for (int i = 17; i < 31; ++i) EXPECT_EQ(r[i], 0) << i;

  // Many leaves of one use: that use comes first.
  Tree* u = arbo2::BTCreate("space", 0, 128, "Rl", "1");
  for (int k = 1; k <= 400; ++k) {
    Rl e = rl(k);
    arbo2::BTAdd(u, &e);
  }
  ASSERT_EQ(arbo2::BTSpaceUsage(u, r), 1);
  EXPECT_GT(r[12], 1);
  // Pair counts must not increase from one pair to the next, over at most the first 10 pairs.
  for (int i = 1; i < r[10] && i < 10; ++i) EXPECT_GE(r[12 + 2 * (i - 1)], r[12 + 2 * i]) << i;
  arbo2::BTClose(u);
  arbo2::BTClose(t);
}

// The extraction utilities' look-up tables: formats "Rl", "Rll" and "Rs", order "1", large nodes.
TEST_F(Arbo2, LookUpTablesOfTheExtractionUtilities) {
  Tree* codes = arbo2::BTCreate("codes", 0, 8192, "Rl", "1");
  Tree* pairs = arbo2::BTCreate("pairs", 0, 16384, "Rll", "1");
  Tree* names = arbo2::BTCreate("names", 0, 8192, "Rs", "1");
  ASSERT_TRUE(codes && pairs && names);
  for (int k = 0; k < 20000; ++k) {
    Rl c = rl(k * 3);
    Rll p{0x5a5a5a5a, k, k * 10};
    std::string n = rs("Name" + std::to_string(k));
    ASSERT_EQ(arbo2::BTAdd(codes, &c), 1);
    ASSERT_EQ(c.link, -1);
    ASSERT_EQ(arbo2::BTAdd(pairs, &p), 1);
    ASSERT_EQ(p.link, -1);
    ASSERT_EQ(arbo2::BTAdd(names, n.data()), 1);
    // A stored entry's link comes back as -1, so all four of its bytes are 0xff.
    ASSERT_EQ(n.substr(0, 4), std::string(4, '\xff'));
  }
  EXPECT_GE(pairs->nlevels, 2);
  // An existing key is not added twice.
  Rll dup{0, 7, 0};
  // Order "1" compares only a, so (7, 0) collides with the stored (7, 70).
  EXPECT_EQ(arbo2::BTAdd(pairs, &dup), 0);
  std::string upper = rs("NAME123");
  // "NAME123" matches the stored "Name123" when case is ignored.
  EXPECT_EQ(arbo2::BTAdd(names, upper.data()), 0);
  // Finding copies the stored entry into the caller's.
  for (int k = 0; k < 20000; k += 97) {
    Rll p{0, k, 0};
    ASSERT_EQ(arbo2::BTFind(pairs, &p), 1);
    EXPECT_EQ(p.b, k * 10);
    // Only multiples of 3 are stored, so k * 3 + 1 is never found.
    Rl c = rl(k * 3 + 1);
    EXPECT_EQ(arbo2::BTFind(codes, &c), 0);
    std::string n = rs("NAME" + std::to_string(k));
    ASSERT_EQ(arbo2::BTFind(names, n.data()), 1);
    // The find copies the stored text, with its original case, over the caller's "NAME" text.
    EXPECT_EQ(std::string(n.data() + 4), "Name" + std::to_string(k));
  }
  arbo2::BTClose(codes);
  arbo2::BTClose(pairs);
  arbo2::BTClose(names);
}

}  // namespace
