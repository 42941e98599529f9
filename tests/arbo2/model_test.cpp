// Random operations on trees of every entry format, checked step by step against a std::multimap
// that orders entries by an independently built sort key.
#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "arbo2.h"
#include "harness.h"

namespace {

using Bytes = std::string;

// offsets and widths have one element per format letter; fixed is the total size of the fixed
// fields, where any trailing text starts, and link is the offset of the 'R' field.
struct Layout {
  std::vector<int> offsets, widths;  // width 0: the trailing text
  int fixed = 0;
  int link = 0;
};

// Computes field offsets by summing widths in format order; any 'd' widens R, H, U, l and f to 8
// bytes. Example: "Rll" gives offsets 0, 4, 8 and fixed 12; "R3A" gives 0, 4, 12 and fixed 28.
Layout layoutOf(const std::string& format) {
  Layout l;
  bool wide = format.find('d') != std::string::npos;
  for (char c : format) {
    int w;
    if (c == 's' || c == '0') w = 0;
    else if (c == 'b' || c == 'c') w = 1;
    else if (c == 'h' || c == 'i' || c == 'u') w = 4;
    else if (c == 'R' || c == 'H' || c == 'U' || c == 'l' || c == 'f') w = wide ? 8 : 4;
    else if (c == 'd') w = 8;
    else if (c >= '1' && c <= '8') w = 8;
    else w = 16;  // '9', 'A' to 'F'
    // The link offset is recorded before the link field's own width is added, so it is that
    // field's start.
    if (c == 'R') l.link = l.fixed;
    l.offsets.push_back(l.fixed);
    l.widths.push_back(w);
    l.fixed += w;
  }
  return l;
}

// Maps an order character to a field index: '0' to '9' give 0 to 9, 'A' gives 10.
int fieldOf(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }
// The number of bytes a fixed-text letter contributes to the key; '3' compares 3 bytes, though its
// field is 8 wide.
int textChars(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Appends the low bytes of v, most significant first, so comparing the strings gives the numeric
// unsigned order.
void bigEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A byte string whose plain byte order is the tree's order for this format and order string.
std::string sortKey(const std::string& format, const std::string& order, const Layout& l,
                    const Bytes& e) {
  // std::string compares bytes as unsigned char, so each field is turned into bytes whose unsigned
  // order matches the field's order, and the parts are joined in order-string order.
  std::string key;
  bool desc = false;
  for (char c : order) {
    if (c == '-') {
      desc = true;
      continue;
    }
    int f = fieldOf(c);
    const char* p = e.data() + l.offsets[f];
    std::string part;
    uint32_t u32 = 0;
    char letter = format[f];
    // Only fields at least 4 wide are read into u32; 8-byte 'l', 'H' and 'U' fields still
    // contribute only their first four bytes.
    if (l.widths[static_cast<std::size_t>(f)] >= 4) std::memcpy(&u32, p, 4);
    switch (letter) {
      // Text is lower-cased for a case-blind key; the appended nul makes a shorter prefix sort
      // first.
      case 's':
        for (const char* t = e.data() + l.fixed; *t; ++t)
          part += static_cast<char>(std::tolower(static_cast<unsigned char>(*t)));
        part += '\0';
        break;
      case '0':
        part = std::string(e.data() + l.fixed) + '\0';
        break;
      // Flipping the top bit makes signed bytes order correctly as unsigned ones.
      case 'b': case 'c':
        part += static_cast<char>(static_cast<unsigned char>(*p) ^ 0x80);
        break;
      case 'h': case 'u': case 'H': case 'U':
        bigEndian(part, u32, 4);
        break;
      // Flipping the sign bit maps -1 (0xFFFFFFFF) to 0x7FFFFFFF and 0 to 0x80000000, so negatives
      // come first.
      case 'i': case 'l':
        bigEndian(part, u32 ^ 0x80000000u, 4);
        break;
      case 'f': case 'd': {
        uint64_t bits;
        int n = letter == 'f' ? 4 : 8;
        if (n == 4) bits = u32; else std::memcpy(&bits, p, 8);
        uint64_t sign = uint64_t(1) << (8 * n - 1);
        // Negative floats get every bit inverted and others get the sign bit set: 2.0f
        // (0x40000000) becomes 0xC0000000, and -2.0f (0xC0000000) becomes 0x3FFFFFFF, below it.
        bits = (bits & sign) ? ~bits & (n == 4 ? 0xFFFFFFFFu : ~uint64_t(0)) : bits | sign;
        bigEndian(part, bits, n);
        break;
      }
      default:
        part.assign(p, static_cast<std::size_t>(textChars(letter)));
    }
    // Complementing each byte reverses the order; a '-' applies only to the next field, since desc
    // is reset after each part.
    if (desc)
      for (char& ch : part) ch = static_cast<char>(~ch);
    key += part;
    desc = false;
  }
  return key;
}

struct Config {
  const char* format;
  const char* order;
};

// Keeps a tree and a std::multimap from sort key to canonical entry bytes in step, checking each
// operation's result against the map.
class Model {
 public:
  Model(const Config& c, int nodeSize, bool dups, unsigned seed)
      : format_(c.format), order_(c.order), layout_(layoutOf(c.format)), dups_(dups), rng_(seed) {
    // keys_ lists the key field indices in order-string order, skipping '-'; make uses it to
    // derive key values from v.
    tree_ = arbo2::BTCreate("model", dups, nodeSize, c.format, c.order);
    for (char ch : order_)
      if (ch != '-') keys_.push_back(fieldOf(ch));
  }
  ~Model() { arbo2::BTClose(tree_); }

  // An entry whose key comes from v (so equal v gives equal keys) and whose other fields are random.
  Bytes make(uint32_t v) {
    Bytes e(static_cast<std::size_t>(layout_.fixed), '\0');
    std::string text;
    for (std::size_t f = 0; f < format_.size(); ++f) {
      auto kpos = std::find(keys_.begin(), keys_.end(), static_cast<int>(f));
      uint32_t x;
      if (kpos == keys_.end()) {
        x = rng_();
      } else {
        std::size_t i = static_cast<std::size_t>(kpos - keys_.begin());
        // Every key field except the last takes 3 bits of v and the last takes the rest: with keys
        // {1, 2}, v = 21 gives 5 for field 1 and 2 for field 2.
        x = i + 1 < keys_.size() ? (v >> (3 * i)) & 7 : v >> (3 * i);
      }
      char* p = e.data() + layout_.offsets[f];
      // Multiplying spreads small x over the whole 32-bit range while keeping equal x equal.
      uint32_t spread = x * 2654435761u;
      char c = format_[f];
      switch (c) {
        // The link gets a fixed byte pattern (4 bytes even when the field is 8 wide); add checks
        // that the tree overwrites it.
        case 'R': std::memcpy(p, "\x5a\x5a\x5a\x5a", 4); break;
        case 'b': case 'c': *p = static_cast<char>(x * 37); break;
        case 'h': case 'i': case 'u': case 'H': case 'U': case 'l': std::memcpy(p, &spread, 4); break;
        case 'f': { float v2 = (static_cast<float>(x % 1000) - 300.0f) * 0.5f; std::memcpy(p, &v2, 4); break; }
        case 'd': { double v2 = (static_cast<double>(x % 1000) - 300.0) * 1.25; std::memcpy(p, &v2, 8); break; }
        case 's': case '0': {
          int n = 1 + static_cast<int>(x % 11);
          for (int i = 0; i < n; ++i) {
            char ch = static_cast<char>('a' + (x / (i + 1) + i * 7) % 26);
            // Random case in 's' texts keeps equal v giving equal keys, since the key is
            // case-blind, while the bytes differ.
            if (c == 's' && (rng_() & 1)) ch = static_cast<char>(ch - 'a' + 'A');
            text += ch;
          }
          break;
        }
        default: {
          int n = textChars(c);
          for (int i = 0; i < n; ++i) p[i] = static_cast<char>((x >> (i % 4 * 2)) % 5 == 0 ? 0 : 'A' + (x + i) % 23);
        }
      }
    }
    // Only a format with 's' or '0' gets a trailing text, ended by a nul.
    if (!text.empty()) e += text + '\0';
    return e;
  }

  // Copies a stored entry over its entryLength bytes and zeroes the link field, so entries compare
  // without the tree's link values.
  Bytes canonical(const void* stored) const {
    auto* p = static_cast<const char*>(stored);
    Bytes e(p, static_cast<std::size_t>(arbo2::entryLength(tree_, stored)));
    std::memset(e.data() + layout_.link, 0, static_cast<std::size_t>(layout_.widths[linkField()]));
    return e;
  }

  int linkField() const { return static_cast<int>(format_.find('R')); }
  std::string key(const Bytes& e) const { return sortKey(format_, order_, layout_, e); }

  void add(uint32_t v) {
    Bytes e = make(v);
    // Without duplicates an add whose key is already present must return 0 and leave the model
    // unchanged.
    bool present = model_.count(key(e)) > 0;
    int r = arbo2::BTAdd(tree_, e.data());
    ASSERT_EQ(r, (dups_ || !present) ? 1 : 0) << "add " << v;
    EXPECT_EQ(arbo2::entryLength(tree_, e.data()), static_cast<int32_t>(e.size()));
    uint32_t link;
    std::memcpy(&link, e.data() + layout_.link, 4);
    EXPECT_EQ(link, 0xFFFFFFFFu);  // the caller's link field was set to -1
    if (r) model_.emplace(key(e), canonical(e.data()));
  }

  // Erases exactly one model entry with these bytes among those sharing its key; failing to find
  // it means the tree held an entry the model does not.
  void removeExact(const Bytes& stored) {
    auto range = model_.equal_range(key(stored));
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == stored) {
        model_.erase(it);
        return;
      }
    ADD_FAILURE() << "the tree held an entry the model does not";
  }

  void remove(uint32_t v) {
    Bytes e = make(v);
    // The entry BTFindPtr locates is captured first, because with duplicates the model must drop
    // the same one that BTDelete removes.
    void* found = arbo2::BTFindPtr(tree_, e.data());
    Bytes expected = found ? canonical(found) : Bytes();
    ASSERT_EQ(found != nullptr, model_.count(key(e)) > 0);
    ASSERT_EQ(arbo2::BTDelete(tree_, e.data()), found ? 1 : 0);
    if (found) removeExact(expected);
  }

  void removeAtCursor() {
    if (model_.empty()) {
      EXPECT_EQ(arbo2::BTDelete(tree_, nullptr), 0);
      return;
    }
    int32_t i = static_cast<int32_t>(rng_() % model_.size());
    // BTGetIthPtr places the cursor on entry i, and BTDelete with a null entry removes the entry
    // at the cursor.
    void* at = arbo2::BTGetIthPtr(tree_, i);
    ASSERT_NE(at, nullptr);
    Bytes expected = canonical(at);
    ASSERT_EQ(arbo2::BTDelete(tree_, nullptr), 1);
    removeExact(expected);
  }

  void find(uint32_t v) {
    Bytes e = make(v);
    std::string k = key(e);
    // BTFind copies the stored entry into e, which must then match one of the model's entries with
    // that key.
    int r = arbo2::BTFind(tree_, e.data());
    auto range = model_.equal_range(k);
    ASSERT_EQ(r, range.first != range.second ? 1 : 0);
    if (r) {
      EXPECT_TRUE(inRange(range, canonical(e.data())));
    }
    // BTIndex must give the position of the first entry with an equal key, or -1 when there is
    // none.
    EXPECT_EQ(arbo2::BTIndex(tree_, e.data()),
              r ? static_cast<int32_t>(std::distance(model_.begin(), range.first)) : -1);
  }

  void search(uint32_t v) {
    Bytes e = make(v);
    std::string k = key(e);
    e.resize(e.size() + 64, '\0');  // room for a longer next entry
    // BTSearch returns 1 for an exact key, 0 when it copied the next greater entry into e, and -2
    // when every key is smaller.
    int r = arbo2::BTSearch(tree_, e.data());
    auto lo = model_.lower_bound(k);
    if (lo == model_.end()) {
      EXPECT_EQ(r, -2);
      return;
    }
    EXPECT_EQ(r, lo->first == k ? 1 : 0);
    EXPECT_TRUE(inRange(model_.equal_range(lo->first), canonical(e.data())));
  }

  // Checks the count, a forward walk grouped by key, a backward walk, and random access by index
  // against the model.
  void check() {
    ASSERT_EQ(arbo2::BTCount(tree_), static_cast<int32_t>(model_.size()));
    std::vector<Bytes> walk;
    arbo2::BTFirst(tree_);
    while (void* p = arbo2::BTNextPtr(tree_)) walk.push_back(canonical(p));
    ASSERT_EQ(walk.size(), model_.size());
    // Equal keys may come in any order; within each run the entries must be the model's.
    auto it = model_.begin();
    std::size_t i = 0;
    while (it != model_.end()) {
      auto range = model_.equal_range(it->first);
      std::vector<Bytes> want, got;
      for (auto r = range.first; r != range.second; ++r, ++i) {
        want.push_back(r->second);
        ASSERT_EQ(key(walk[i]), it->first) << "entry " << i;
        got.push_back(walk[i]);
      }
      // Entries with equal keys are compared as sorted lists, because the tree may keep duplicates
      // in any order.
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want);
      it = range.second;
    }
    // Backwards: the cursor sits on the last entry, and each step goes one entry back.
    arbo2::BTLast(tree_);
    // A null from BTNextPtr right after BTLast shows the cursor sits on the last entry.
    EXPECT_EQ(arbo2::BTNextPtr(tree_), nullptr);
    // j runs from size - 1 down to 1; with 3 entries the two steps must give walk[1] and then
    // walk[0].
    for (std::size_t j = walk.size(); j-- > 1;) {
      void* p = arbo2::BTPrevPtr(tree_);
      ASSERT_NE(p, nullptr) << j;
      ASSERT_EQ(canonical(p), walk[j - 1]) << j;
    }
    // Stepping before the first entry gives null, and the next forward step must return the first
    // entry again.
    EXPECT_EQ(arbo2::BTPrevPtr(tree_), nullptr);
    void* firstAgain = arbo2::BTNextPtr(tree_);
    if (walk.empty()) {
      EXPECT_EQ(firstAgain, nullptr);
    } else {
      ASSERT_EQ(canonical(firstAgain), walk[0]);
    }
    if (!walk.empty()) {
      int32_t j = static_cast<int32_t>(rng_() % walk.size());
      Bytes got(walk[0].size() + 64, '\0');
      ASSERT_EQ(arbo2::BTGetIth(tree_, j, got.data()), 1);
      EXPECT_EQ(canonical(got.data()), walk[static_cast<std::size_t>(j)]);
      // An index equal to the count is past the end, and BTGetIth returns 0.
      EXPECT_EQ(arbo2::BTGetIth(tree_, static_cast<int32_t>(walk.size()), got.data()), 0);
    }
  }

  void run(int operations, uint32_t domain) {
    for (int op = 0; op < operations; ++op) {
      uint32_t v = rng_() % domain;
      int dice = static_cast<int>(rng_() % 100);
      // In the first half adds take 55%, deletes 25%, deletes at the cursor 5% and finds 15%,
      // leaving no searches; in the second half adds fall to 35% and searches take 20%.
      int addShare = op < operations / 2 ? 55 : 35;  // grow, then shrink
      if (dice < addShare) add(v);
      else if (dice < addShare + 25) remove(v);
      else if (dice < addShare + 30) removeAtCursor();
      else if (dice < addShare + 45) find(v);
      else search(v);
      // An ASSERT failing inside a helper returns only from that helper, so the loop checks for a
      // fatal failure and stops.
      if (::testing::Test::HasFatalFailure()) return;
      deepest_ = std::max(deepest_, tree_->nlevels);
      ASSERT_EQ(arbo2::BTCount(tree_), static_cast<int32_t>(model_.size()));
      if (op % 25 == 0) check();
      if (::testing::Test::HasFatalFailure()) return;
    }
    check();
    // Empty the tree again: one level, nothing to walk.
    while (!model_.empty() && !::testing::Test::HasFatalFailure()) {
      // Random model entries are deleted by their own bytes until the model is empty; the tree
      // must then be back to one level.
      auto it = model_.begin();
      std::advance(it, static_cast<long>(rng_() % model_.size()));
      Bytes e = it->second;
      void* found = arbo2::BTFindPtr(tree_, e.data());
      ASSERT_NE(found, nullptr);
      Bytes expected = canonical(found);
      ASSERT_EQ(arbo2::BTDelete(tree_, e.data()), 1);
      removeExact(expected);
    }
    check();
    EXPECT_EQ(tree_->nlevels, 1);
    EXPECT_GE(deepest_, 3) << "the operations never built a deep tree";
  }

  arbo2::Tree* tree() { return tree_; }

 private:
  template <typename R>
  bool inRange(R range, const Bytes& e) const {
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == e) return true;
    return false;
  }

  std::string format_, order_;
  Layout layout_;
  bool dups_;
  std::mt19937 rng_;
  std::vector<int> keys_;
  int deepest_ = 1;
  arbo2::Tree* tree_;
  std::multimap<std::string, Bytes> model_;
};

struct Case {
  Config config;
  int nodeSize;
  bool dups;
};

// gtest uses this to print a case in failure messages.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.config.format << " order " << c.config.order << ", node " << c.nodeSize
      << (c.dups ? ", duplicates" : ", unique");
}

// Builds a test name from the case: non-alphanumeric format characters become '_' and '-' becomes
// 'D', so "Rll", "-12", node 128, unique gives "Rll_D12_128_unique".
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string n;
  for (const char* p = info.param.config.format; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  n += "_";
  for (const char* p = info.param.config.order; *p; ++p) n += *p == '-' ? 'D' : *p;
  n += "_" + std::to_string(info.param.nodeSize) + (info.param.dups ? "_dups" : "_unique");
  return n;
}

const Config kConfigs[] = {
    {"Rl", "1"},        // the extraction utilities' formats
    {"Rll", "1"},
    {"Rs", "1"},
    {"Rll", "-12"},     // two keys, the first descending
    {"R0", "-1"},       // byte-wise text, descending
    {"Rd", "1"},        // an 8-byte link beside a double
    {"Rfh", "-12"},
    {"RbcuH", "2-4"},
    {"iRUl", "3-2"},    // the link need not come first
    {"R3A", "21"},      // fixed texts
    {"RlBs", "-31"},    // a fixed text, then a case-blind text key
};

// Each configuration is run at node sizes 128 and 256, with and without duplicates: 44 cases.
std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const Config& c : kConfigs)
    for (int size : {128, 256})
      for (bool dups : {false, true}) cases.push_back({c, size, dups});
  return cases;
}

class BTreeModel : public ::testing::TestWithParam<Case> {};

TEST_P(BTreeModel, TenThousandRandomOperations) {
  const Case& c = GetParam();
  // The seed depends only on node size and duplicates, so each configuration sees the same random
  // stream.
  Model model(c.config, c.nodeSize, c.dups, 12345u + static_cast<unsigned>(c.nodeSize) + c.dups);
  // A narrower value domain with duplicates makes repeated keys common.
  model.run(10000, c.dups ? 300 : 2000);
}

INSTANTIATE_TEST_SUITE_P(Formats, BTreeModel, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
