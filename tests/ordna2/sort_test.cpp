#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "ordna2.h"
#include "ordna2_testing.h"

namespace {

using Record = std::vector<unsigned char>;

// Work area of the original platform's largest allocation, less the sort's own fields: these
// tests sort with it, so that small inputs make runs on disk and long records merge passes.
constexpr int kWorkArea = 64323;
const bool originalArea = (ordna2::testing::setLargestWorkArea(kWorkArea), true);

int perBuffer(int length) { return kWorkArea / (length + 4); }

// The default work area for one test.
struct DefaultArea {
  DefaultArea() { ordna2::testing::setLargestWorkArea(0); }
  ~DefaultArea() { ordna2::testing::setLargestWorkArea(kWorkArea); }
};

ordna2::SortDescriptor descriptor(int length, std::vector<ordna2::SortKey> keys) {
  ordna2::SortDescriptor d{};
  d.recordLength = uint16_t(length);
  for (std::size_t i = 0; i < keys.size(); ++i) d.keys[i] = keys[i];
  return d;
}

// Feeds the records one by one, ends the input and collects what comes out, up to and including
// the final call that returns nothing.
std::vector<Record> sortAll(const ordna2::SortDescriptor& d, const std::vector<Record>& input) {
  ordna2::Sort* s = ordna2::open_sort(&d);
  for (const Record& r : input) EXPECT_EQ(ordna2::sort_record_in(s, r.data()), 1);
  EXPECT_EQ(ordna2::get_sorted_count(s), int32_t(input.size()));
  EXPECT_EQ(ordna2::sort_record_in(s, nullptr), 1);
  std::vector<Record> out;
  while (const void* p = ordna2::sort_record_out(s)) {
    const auto* b = static_cast<const unsigned char*>(p);
    out.emplace_back(b, b + d.recordLength);
    if (out.size() > input.size()) break;  // a runaway sort must not run on for ever
  }
  return out;
}

int32_t keyOf(const Record& r) {
  int32_t v;
  std::memcpy(&v, r.data(), 4);
  return v;
}

// Records of `length` bytes: a 32-bit key from a small range (so keys repeat) and the record's
// input position behind it, so every record is distinct.
std::vector<Record> keyedRecords(std::size_t n, int length, unsigned seed, int32_t range = 1000) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> key(-range, range);
  std::vector<Record> v(n, Record(std::size_t(length), 0));
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t k = key(rng);
    const uint32_t pos = uint32_t(i);
    std::memcpy(v[i].data(), &k, 4);
    if (length >= 8) std::memcpy(v[i].data() + 4, &pos, 4);
    for (int j = 8; j < length; ++j) v[i][std::size_t(j)] = static_cast<unsigned char>(rng());
  }
  return v;
}

// The output must be the input in key order (as a stable sort orders the keys) and hold every
// input record exactly once; equal keys may come in any order.
void expectSortedPermutation(std::vector<Record> input, const std::vector<Record>& out) {
  ASSERT_EQ(out.size(), input.size());
  std::stable_sort(input.begin(), input.end(),
                   [](const Record& a, const Record& b) { return keyOf(a) < keyOf(b); });
  for (std::size_t i = 0; i < out.size(); ++i)
    ASSERT_EQ(keyOf(out[i]), keyOf(input[i])) << "at " << i;
  auto asText = [](const std::vector<Record>& v) {
    std::vector<std::string> t;
    for (const Record& r : v) t.emplace_back(r.begin(), r.end());
    std::sort(t.begin(), t.end());
    return t;
  };
  EXPECT_TRUE(asText(out) == asText(input)) << "records lost or duplicated";
}

TEST(Sort, SmallSortStaysInMemory) {
  harness::PrivateTmpdir tmp;
  std::vector<Record> in;
  for (int32_t k : {7, -3, 100000, 0, -100000, 42, 5, 5, -1, 9}) {
    Record r(4);
    std::memcpy(r.data(), &k, 4);
    in.push_back(r);
  }
  const auto d = descriptor(4, {{1, 4, 'a', 'l'}});
  ordna2::Sort* s = ordna2::open_sort(&d);
  EXPECT_EQ(ordna2::get_sort_block_count(s), perBuffer(4));
  for (const Record& r : in) ordna2::sort_record_in(s, r.data());
  ordna2::sort_record_in(s, nullptr);
  std::vector<int32_t> out;
  while (const void* p = ordna2::sort_record_out(s)) {
    EXPECT_TRUE(tmp.dir().empty()) << "an in-memory sort wrote a work file";
    int32_t v;
    std::memcpy(&v, p, 4);
    out.push_back(v);
  }
  EXPECT_EQ(out, (std::vector<int32_t>{-100000, -3, -1, 0, 5, 5, 7, 9, 42, 100000}));
}

// Two records that the keys must order; each row names the record length, the keys and the two
// records with the expected first.
struct KeyCase {
  const char* name;
  int length;
  std::vector<ordna2::SortKey> keys;
  Record first, second;
};

Record bytes(std::initializer_list<int> b) {
  Record r;
  for (int x : b) r.push_back(static_cast<unsigned char>(x));
  return r;
}

template <typename T>
Record num(T v, int pad = 0) {
  Record r(sizeof v + std::size_t(pad), 0);
  std::memcpy(r.data(), &v, sizeof v);
  return r;
}

TEST(Sort, KeysOrderByTheirType) {
  const std::vector<KeyCase> cases = {
      {"long", 4, {{1, 4, 'a', 'l'}}, num<int32_t>(-40000), num<int32_t>(40000)},
      {"short", 2, {{1, 2, 'a', 'i'}}, num<int16_t>(-30000), num<int16_t>(30000)},
      {"signed byte", 1, {{1, 1, 'a', 'c'}}, bytes({0x80}), bytes({0x7f})},
      {"float", 4, {{1, 4, 'a', 'f'}}, num<float>(-2.5f), num<float>(-0.5f)},
      {"double", 8, {{1, 8, 'a', 'd'}}, num<double>(-1e300), num<double>(-1e-300)},
      {"text with case", 3, {{1, 3, 'a', 'S'}}, bytes({'B', 'a', 'a'}), bytes({'a', 'a', 'a'})},
      {"text without case", 3, {{1, 3, 'a', 's'}}, bytes({'a', 'a', 'a'}), bytes({'B', 'a', 'a'})},
      {"text stops at its end", 4, {{1, 3, 'a', 'S'}, {4, 1, 'a', 'c'}}, bytes({'a', 0, 'z', 1}),
       bytes({'a', 0, 'a', 2})},
      {"text stops at its length", 3, {{1, 2, 'a', 'S'}, {3, 1, 'a', 'c'}}, bytes({'a', 'b', 1}),
       bytes({'a', 'b', 2})},
      {"high bytes after letters", 1, {{1, 1, 'a', 's'}}, bytes({'Z'}), bytes({0xe9})},
      {"descending", 4, {{1, 4, 'd', 'l'}}, num<int32_t>(5), num<int32_t>(-5)},
      {"second key breaks ties", 3, {{1, 1, 'd', 'c'}, {2, 2, 'a', 'i'}}, bytes({1, 0xff, 0xff}),
       bytes({1, 1, 0})},
      {"keys reaching past the record", 3, {{3, 8, 'a', 'd'}, {2, 10, 'a', 'S'}}, bytes({'x', 'a', 'b'}),
       bytes({'a', 'b', 'a'})},
      {"key at an offset", 6, {{3, 4, 'a', 'l'}}, bytes({9, 9, 1, 0, 0, 0}), bytes({0, 0, 2, 0, 0, 0})},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = descriptor(c.length, c.keys);
    for (bool swapped : {false, true}) {
      std::vector<Record> in = swapped ? std::vector<Record>{c.second, c.first}
                                       : std::vector<Record>{c.first, c.second};
      EXPECT_EQ(sortAll(d, in), (std::vector<Record>{c.first, c.second}));
    }
  }
}

TEST(Sort, CompareGivesTheSignOfTheKeys) {
  const auto d = descriptor(4, {{1, 4, 'd', 'l'}});
  ordna2::Sort* s = ordna2::open_sort(&d);
  const Record a = num<int32_t>(1), b = num<int32_t>(2);
  const void* pa = a.data();
  const void* pb = b.data();
  EXPECT_GT(ordna2::compare(s, &pa, &pb), 0);
  EXPECT_LT(ordna2::compare(s, &pb, &pa), 0);
  EXPECT_EQ(ordna2::compare(s, &pa, &pa), 0);
  ordna2::sort_record_in(s, nullptr);
  EXPECT_EQ(ordna2::sort_record_out(s), nullptr);
}

// Kept where the leak checker sees it: the sort ends with a fatal message and is never freed.
ordna2::Sort* abandoned = nullptr;

TEST(Sort, UnknownKeyTypeIsFatalAtTheFirstComparison) {
  harness::ScriptedSink sink;
  const auto d = descriptor(4, {{1, 4, 'a', 'x'}});
  abandoned = ordna2::open_sort(&d);
  const Record r = num<int32_t>(1);
  ordna2::sort_record_in(abandoned, r.data());
  EXPECT_EQ(sink.prompts.size(), 0u);
  ordna2::sort_record_in(abandoned, r.data());
  EXPECT_FATAL(ordna2::sort_record_in(abandoned, nullptr), "bad type in sort structure");
  EXPECT_TRUE(harness::hasMessage(sink, &ordna2::strings, 0, " bad type in sort structure"));
}

// Counts that make runs on disk: exactly two buffers, one over, several plus a few, and a last
// run shorter than the merge buffers.
TEST(Sort, RunsOnDiskMergeInOrderAndLeaveNoFile) {
  struct Case {
    int length;
    std::size_t count;
  };
  const int p4 = perBuffer(4), p12 = perBuffer(12);
  for (const Case& c : {Case{4, std::size_t(2 * p4)}, Case{4, std::size_t(p4 + 1)},
                        Case{12, std::size_t(5 * p12 + 7)}, Case{12, std::size_t(37 * p12 + 3)}}) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes x " << c.count);
    harness::PrivateTmpdir tmp;
    const auto in = keyedRecords(c.count, c.length, unsigned(c.count));
    const auto d = descriptor(c.length, {{1, 4, 'a', 'l'}});
    ordna2::Sort* s = ordna2::open_sort(&d);
    for (const Record& r : in) ordna2::sort_record_in(s, r.data());
    EXPECT_FALSE(tmp.dir().empty()) << "runs were expected on disk";
    ordna2::sort_record_in(s, nullptr);
    std::vector<Record> out;
    while (const void* p = ordna2::sort_record_out(s)) {
      const auto* b = static_cast<const unsigned char*>(p);
      out.emplace_back(b, b + c.length);
      ASSERT_LE(out.size(), in.size());
    }
    expectSortedPermutation(in, out);
    EXPECT_TRUE(tmp.dir().empty()) << "work files left behind";
  }
}

// Long records leave so little room per run that pairwise passes must run first; the longest
// records a buffer can hold at all still sort and the sort still ends.
TEST(Sort, LongRecordsForceMergePassesAndTerminate) {
  struct Case {
    int length;
    std::size_t count;
  };
  for (const Case& c : {Case{16000, 40}, Case{16000, 41}, Case{20000, 7}, Case{32767, 9},
                        Case{40000, 5}, Case{kWorkArea - 4, 4}}) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes x " << c.count);
    harness::PrivateTmpdir tmp;
    const auto in = keyedRecords(c.count, c.length, unsigned(c.length), 5);
    const auto out = sortAll(descriptor(c.length, {{1, 4, 'a', 'l'}}), in);
    expectSortedPermutation(in, out);
    EXPECT_TRUE(tmp.dir().empty());
  }
}

TEST(Sort, RecordLongerThanTheWorkAreaIsFatal) {
  harness::ScriptedSink sink;
  const auto d = descriptor(kWorkArea - 3, {{1, 4, 'a', 'l'}});
  EXPECT_FATAL(ordna2::open_sort(&d), "unable to allocate minimal memory for sort");
  EXPECT_TRUE(harness::hasMessage(sink, &ordna2::strings, 112, "unable to allocate minimal memory for sort"));
}

// On equal records the later run's record goes out first.
TEST(Sort, EqualRecordsComeFromTheLaterRunFirst) {
  harness::PrivateTmpdir tmp;
  const int n = perBuffer(8);
  const auto d = descriptor(8, {{1, 4, 'a', 'l'}});
  std::vector<Record> in;
  for (int i = 0; i < 2 * n; ++i) {
    Record r(8, 0);
    r[4] = i < n ? 'A' : 'B';  // run 0 holds the A's, run 1 the B's
    in.push_back(r);
  }
  const auto out = sortAll(d, in);
  ASSERT_EQ(out.size(), in.size());
  for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(out[std::size_t(i)][4], i < n ? 'B' : 'A') << i;
}

// Blocks written straight into the record area sort like records fed one by one, whether the
// last block is partial, full or missing.
TEST(Sort, BlocksSortLikeSingleRecords) {
  const int length = 8;
  const int block = perBuffer(length);
  for (std::size_t count : {std::size_t(block / 2), std::size_t(3 * block), std::size_t(3 * block + 11)}) {
    SCOPED_TRACE(count);
    harness::PrivateTmpdir tmp;
    const auto in = keyedRecords(count, length, unsigned(count));
    const auto d = descriptor(length, {{1, 4, 'a', 'l'}});
    ordna2::Sort* s = ordna2::open_sort(&d);
    ASSERT_EQ(ordna2::get_sort_block_count(s), block);
    auto* area = static_cast<unsigned char*>(ordna2::get_sort_block_address(s));
    for (std::size_t i = 0; i < count; i += std::size_t(block)) {
      const std::size_t n = std::min<std::size_t>(std::size_t(block), count - i);
      for (std::size_t j = 0; j < n; ++j) std::memcpy(area + j * length, in[i + j].data(), length);
      EXPECT_EQ(ordna2::sort_block_in(s, uint16_t(n)), 1);
    }
    EXPECT_EQ(ordna2::get_sorted_count(s), int32_t(count));
    EXPECT_EQ(ordna2::sort_block_in(s, 0), 1);
    std::vector<Record> out;
    while (const void* p = ordna2::sort_record_out(s)) {
      const auto* b = static_cast<const unsigned char*>(p);
      out.emplace_back(b, b + length);
      ASSERT_LE(out.size(), in.size());
    }
    expectSortedPermutation(in, out);
    EXPECT_TRUE(tmp.dir().empty());
  }
}

// The default work area holds 65,535 records (the most the block interface can count) when
// they are short, and 16 MB of them when they are long: a sort of that many stays in memory,
// records of the longest length sort, and a larger sort merges from disk.
TEST(Sort, DefaultAreaHoldsAFullBlock) {
  DefaultArea area;
  harness::PrivateTmpdir tmp;
  const auto d = descriptor(8, {{1, 4, 'a', 'l'}});
  ordna2::Sort* s = ordna2::open_sort(&d);
  EXPECT_EQ(ordna2::get_sort_block_count(s), 65535);
  const auto in = keyedRecords(65535, 8, 11);
  for (const Record& r : in) ordna2::sort_record_in(s, r.data());
  ordna2::sort_record_in(s, nullptr);
  EXPECT_TRUE(tmp.dir().empty()) << "a sort that fits its area wrote a work file";
  std::vector<Record> out;
  while (const void* p = ordna2::sort_record_out(s)) {
    out.emplace_back(static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + 8);
    ASSERT_LE(out.size(), in.size());
  }
  expectSortedPermutation(in, out);

  const auto wide = descriptor(65535, {{1, 4, 'a', 'l'}});
  s = ordna2::open_sort(&wide);
  EXPECT_EQ(ordna2::get_sort_block_count(s), (int64_t(16) << 20) / (65535 + 4));
  ordna2::sort_record_in(s, nullptr);
  EXPECT_EQ(ordna2::sort_record_out(s), nullptr);
  const auto longest = keyedRecords(300, 65535, 3, 50);  // more than one area: runs on disk
  expectSortedPermutation(longest, sortAll(wide, longest));
  EXPECT_TRUE(tmp.dir().empty());
}

TEST(Sort, EmptyInputGivesNothing) {
  harness::PrivateTmpdir tmp;
  EXPECT_TRUE(sortAll(descriptor(4, {{1, 4, 'a', 'l'}}), {}).empty());
}

}  // namespace
