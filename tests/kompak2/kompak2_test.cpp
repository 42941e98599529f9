#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fundo2_testing.h"
#include "fylo2.h"
#include "harness.h"
#include "kompak2.h"
#include "memra2.h"

using namespace kompak2;
using Bytes = std::vector<uint8_t>;

namespace {

class Kompak2 : public ::testing::Test {
 protected:
  void SetUp() override { fundo2::testing::reset(); }
  void TearDown() override { fundo2::testing::reset(); }
  harness::ScriptedSink sink;
  harness::TempDir dir;
};

struct CoderPtr {
  Coder* c;
  explicit CoderPtr(Coder* coder) : c(coder) {}
  ~CoderPtr() { LZWClose(c); }
};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(random());
  return out;
}

// Text over a small alphabet: compresses well, fills the dictionary at every width.
Bytes smallAlphabet(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t("abcdefgh  \r\n"[random() % 12]);
  return out;
}

// Compresses through Memra2's table into a memory file.
Bytes compressToMemory(const Bytes& data, Coder* coder = nullptr) {
  CoderPtr own(coder ? nullptr : LZWOpen(memra2::wmiodef(nullptr), kCompress));
  Coder* c = coder ? coder : own.c;
  memra2::MemFile* m = memra2::wmopenb(nullptr, "w+", 0);
  int32_t end = LZWCompressMemToFile(c, data.data(), int32_t(data.size()), m, kWhole);
  EXPECT_EQ(end, memra2::wmtell(m));
  Bytes out(m->data, m->data + end);
  memra2::wmclose(m);
  return out;
}

// Compresses through Fylo2's table into a disk file and reads the file back.
Bytes compressToFile(const Bytes& data, const std::string& path) {
  CoderPtr c(LZWOpen(fylo2::wfiodef(nullptr), kCompress));
  fylo2::File* f = fylo2::wfopen(path.c_str(), "w+");
  int32_t end = LZWCompressMemToFile(c.c, data.data(), int32_t(data.size()), f, kWhole);
  fylo2::wfclose(f);
  std::string s = harness::readFile(path);
  EXPECT_EQ(end, int32_t(s.size()));
  return bytesOf(s);
}

// Expands a stream held in a memory file, from offset 0, into exactly `capacity` bytes of heap
// (so any write beyond them is caught by the address sanitizer). -1 as the expander says.
struct Expanded {
  int32_t result;
  Bytes data;
};

memra2::MemFile* memoryFileOf(const Bytes& stream) {
  memra2::MemFile* m = memra2::wmopenbh(nullptr, int32_t(stream.size() ? stream.size() : 1));
  memra2::wmresize(m, int32_t(stream.size()));
  if (!stream.empty()) std::memcpy(m->data, stream.data(), stream.size());
  return m;
}

Expanded expandFromMemory(const Bytes& stream, int32_t capacity, bool fileToMem = true) {
  CoderPtr c(LZWOpen(memra2::wmiodef(nullptr), kExpand));
  memra2::MemFile* m = memoryFileOf(stream);
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity > 0 ? capacity : 1]);
  int32_t r = fileToMem ? LZWExpandFileToMem(c.c, m, 0, out.get(), capacity)
                        : LZWExpandMemToMem(c.c, m, out.get(), capacity);
  memra2::wmclose(m);
  Expanded e{r, {}};
  if (r > 0) e.data.assign(out.get(), out.get() + r);
  return e;
}

Expanded expandFromFile(const std::string& path, int32_t position, int32_t capacity) {
  CoderPtr c(LZWOpen(fylo2::wfiodef(nullptr), kExpand));
  fylo2::File* f = fylo2::wfopen(path.c_str(), "r");
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity > 0 ? capacity : 1]);
  int32_t r = LZWExpandFileToMem(c.c, f, position, out.get(), capacity);
  fylo2::wfclose(f);
  Expanded e{r, {}};
  if (r > 0) e.data.assign(out.get(), out.get() + r);
  return e;
}

// Reads the codes of a stream as its format defines them and counts the clear codes.
int countClears(const Bytes& stream) {
  std::size_t bit = 0;
  int width = 9, maxCode = 511, next = 258, clears = 0;
  bool first = true;
  auto code = [&]() {
    int v = 0;
    for (int i = 0; i < width; ++i, ++bit) {
      int b = bit / 8 < stream.size() ? (stream[bit / 8] >> (7 - bit % 8)) & 1 : 0;
      v = v << 1 | b;
    }
    return v;
  };
  for (;;) {
    int c = code();
    if (c == 257 || bit > stream.size() * 8) return clears;
    if (first) {
      first = false;
    } else if (c == 256) {
      ++clears;
      width = 9, maxCode = 511, next = 258, first = true;
    } else if (next <= maxCode && ++next == maxCode && width < 14) {
      ++width;
      maxCode = (1 << width) - 1;
    }
  }
}

// Packs codes most significant bit first, as a compressor would, for hand-made streams.
Bytes packCodes(const std::vector<std::pair<int, int>>& codes) {  // (code, width)
  Bytes out;
  uint64_t buffer = 0;
  int held = 0;
  for (auto [c, w] : codes) {
    buffer = buffer << w | uint64_t(c);
    held += w;
    while (held >= 8) {
      out.push_back(uint8_t(buffer >> (held - 8)));
      held -= 8;
    }
  }
  return out;
}

// A second compressor, written in the test from the stream's rules with a plain map for the
// dictionary: greedy longest match; strings numbered from 258 up to 16383; the width grows from 9
// when the next code passes the largest code of the width; with the dictionary full, after every
// 100 bytes of input since the last test the output/input ratio is compared with the last one and
// a worse ratio writes a clear code and starts the dictionary, counters and width afresh; the end
// writes the pending code, grows the width when the next code equals the largest, then 257 and
// four 0 codes, dropping the bits of a last partial byte.
Bytes referenceCompress(const Bytes& in) {
  Bytes out;
  uint64_t buffer = 0;
  int held = 0;
  int64_t inCount = 0, outCount = 0, checkpoint = 100, lastRatio = 100;
  int width = 9, maxCode = 511, next = 258;
  std::map<std::pair<int, int>, int> dictionary;
  auto put = [&](int code) {
    buffer = buffer << width | uint64_t(code);
    held += width;
    while (held >= 8) {
      out.push_back(uint8_t(buffer >> (held - 8)));
      held -= 8;
      ++outCount;
    }
  };
  int prefix = -1;
  if (!in.empty()) {
    prefix = in[0];
    inCount = 1;
  }
  for (size_t i = 1; i < in.size(); ++i) {
    const int c = in[i];
    ++inCount;
    auto found = dictionary.find({prefix, c});
    if (found != dictionary.end()) {
      prefix = found->second;
      continue;
    }
    if (next <= maxCode) dictionary[{prefix, c}] = next++;
    put(prefix);
    prefix = c;
    if (next > maxCode) {
      if (width < 14) {
        ++width;
        maxCode = (1 << width) - 1;
      } else if (inCount > checkpoint) {
        const int64_t ratio = outCount * 100 / inCount;
        if (ratio > lastRatio) {
          put(256);
          dictionary.clear();
          next = 258, width = 9, maxCode = 511, inCount = 0, outCount = 0, lastRatio = 100;
        } else {
          lastRatio = ratio;
        }
        checkpoint = inCount + 100;
      }
    }
  }
  if (prefix >= 0) put(prefix);
  if (next == maxCode && width < 14) ++width;
  put(257);
  for (int k = 0; k < 4; ++k) put(0);
  return out;
}

// The widest code a stream uses, read as its format defines it.
int widestCode(const Bytes& stream) {
  std::size_t bit = 0;
  int width = 9, maxCode = 511, next = 258, widest = 9;
  bool first = true;
  for (;;) {
    int c = 0;
    for (int i = 0; i < width; ++i, ++bit)
      c = c << 1 | (bit / 8 < stream.size() ? (stream[bit / 8] >> (7 - bit % 8)) & 1 : 0);
    if (c == 257 || bit > stream.size() * 8) return widest;
    widest = std::max(widest, width);
    if (first) {
      first = false;
    } else if (c == 256) {
      width = 9, maxCode = 511, next = 258, first = true;
    } else if (next <= maxCode && ++next == maxCode && width < 14) {
      ++width;
      maxCode = (1 << width) - 1;
    }
  }
}

std::string hex(const Bytes& b) {
  std::string s;
  char x[4];
  for (uint8_t v : b) {
    std::snprintf(x, sizeof x, "%02X ", v);
    s += x;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

TEST_F(Kompak2, KnownStreams) {
  EXPECT_EQ(hex(compressToMemory(bytesOf("abc"))), "30 98 8C 70 10 00 00 00 00");
  EXPECT_EQ(hex(compressToMemory({})), "80 80 00 00 00");
  EXPECT_EQ(hex(compressToFile(bytesOf("abc"), dir.file("abc.lzw"))), "30 98 8C 70 10 00 00 00 00");

  Expanded e = expandFromMemory(compressToMemory(bytesOf("abc")), 3);
  EXPECT_EQ(e.result, 3);
  EXPECT_EQ(e.data, bytesOf("abc"));
  e = expandFromMemory(compressToMemory(bytesOf("abc")), 3, false);
  EXPECT_EQ(e.result, 3);
  EXPECT_EQ(e.data, bytesOf("abc"));
  EXPECT_EQ(expandFromMemory(compressToMemory({}), 0).result, 0);
  EXPECT_EQ(expandFromFile(dir.file("abc.lzw"), 0, 10).result, 3);
}

// Long inputs through both I/O tables and all three expanders: a run of equal bytes (long strings,
// no clear code) and random bytes (a stream longer than its input, with clear codes).
TEST_F(Kompak2, LongInputsRoundTripThroughBothTables) {
  struct Case {
    const char* name;
    Bytes data;
    bool clears;
  };
  const Case cases[] = {{"run", Bytes(100000, 'q'), false}, {"random", randomBytes(200000, 20261214), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = int32_t(c.data.size());
    const std::string path = dir.file(std::string(c.name) + ".lzw");
    Bytes viaMemory = compressToMemory(c.data);
    EXPECT_EQ(viaMemory, compressToFile(c.data, path));
    if (c.clears) {
      EXPECT_GT(viaMemory.size(), c.data.size());
      EXPECT_GE(countClears(viaMemory), 1);
    } else {
      EXPECT_LT(viaMemory.size(), 2000u);
      EXPECT_EQ(countClears(viaMemory), 0);
    }
    for (const Expanded& e : {expandFromMemory(viaMemory, n), expandFromMemory(viaMemory, n, false),
                              expandFromFile(path, 0, n)}) {
      EXPECT_EQ(e.result, n);
      EXPECT_TRUE(e.data == c.data);
    }
  }
}

// Streams that reach 10-, 11- and 12-bit codes, the full 14-bit dictionary, and clear codes are
// the second compressor's bytes exactly, and the expanders give their input back from them.
TEST_F(Kompak2, StreamsEqualTheSecondCompressorsBytes) {
  struct Case {
    const char* name;
    Bytes data;
    int widest;
    bool clears;
  };
  const Case cases[] = {
      {"ten bits", smallAlphabet(1500, 3), 10, false},
      {"eleven bits", smallAlphabet(4000, 4), 11, false},
      {"twelve bits", smallAlphabet(9000, 5), 12, false},
      {"dictionary full", smallAlphabet(300000, 6), 14, false},
      {"clear codes", randomBytes(60000, 9), 14, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes reference = referenceCompress(c.data);
    EXPECT_EQ(widestCode(reference), c.widest);
    EXPECT_EQ(countClears(reference) > 0, c.clears);
    const Bytes stream = compressToMemory(c.data);
    ASSERT_EQ(stream.size(), reference.size());
    EXPECT_TRUE(stream == reference) << "first difference at byte "
                                     << std::mismatch(stream.begin(), stream.end(), reference.begin()).first - stream.begin();
    Expanded e = expandFromMemory(reference, int32_t(c.data.size()));
    EXPECT_EQ(e.result, int32_t(c.data.size()));
    EXPECT_TRUE(e.data == c.data);
  }
  // The example streams, literally.
  EXPECT_EQ(hex(referenceCompress(bytesOf("abc"))), "30 98 8C 70 10 00 00 00 00");
  EXPECT_EQ(hex(referenceCompress({})), "80 80 00 00 00");
}

TEST_F(Kompak2, LengthsAcrossEveryWidth) {
  for (std::size_t n : {1u, 2u, 3u, 255u, 256u, 511u, 1000u, 5000u, 20000u, 70000u, 300000u}) {
    SCOPED_TRACE(n);
    Bytes data = smallAlphabet(n, unsigned(n));
    Bytes stream = compressToMemory(data);
    Expanded e = expandFromMemory(stream, int32_t(n));
    EXPECT_EQ(e.result, int32_t(n));
    EXPECT_TRUE(e.data == data);
  }
}

TEST_F(Kompak2, BlocksCarryTheStreamOver) {
  Bytes data = smallAlphabet(150000, 7);
  Bytes whole = compressToMemory(data);
  EXPECT_TRUE(whole == referenceCompress(data));

  CoderPtr c(LZWOpen(memra2::wmiodef(nullptr), kCompress));
  memra2::MemFile* m = memra2::wmopenb(nullptr, "w", 0);
  const uint8_t* p = data.data();
  EXPECT_EQ(LZWCompressMemToFile(c.c, p, 0, m, kFirst), 0);  // an empty first block
  EXPECT_EQ(LZWCompressMemToFile(c.c, p, 40000, m, kMiddle), 0);
  EXPECT_EQ(LZWCompressMemToFile(c.c, p + 40000, 70000, m, kMiddle), 0);
  int32_t end = LZWCompressMemToFile(c.c, p + 110000, 40000, m, kLast);
  EXPECT_EQ(Bytes(m->data, m->data + end), whole);
  memra2::wmclose(m);

  // A fresh coder given a middle block first starts the stream as a whole block would.
  CoderPtr fresh(LZWOpen(memra2::wmiodef(nullptr), kCompress));
  m = memra2::wmopenb(nullptr, "w", 0);
  EXPECT_EQ(LZWCompressMemToFile(fresh.c, p, 150000, m, kMiddle), 0);
  end = LZWCompressMemToFile(fresh.c, nullptr, 0, m, kLast);
  EXPECT_EQ(Bytes(m->data, m->data + end), whole);
  memra2::wmclose(m);

  // The same coder starts every stream afresh (here still before its first ratio test).
  EXPECT_EQ(hex(compressToMemory(bytesOf("abc"), c.c)), "30 98 8C 70 10 00 00 00 00");
}

TEST_F(Kompak2, SecondOfTwoStreamsInOneFile) {
  std::string path = dir.file("two.lzw");
  Bytes first = smallAlphabet(3000, 1), second = randomBytes(5000, 2);
  CoderPtr c(LZWOpen(fylo2::wfiodef(nullptr), kBoth));
  fylo2::File* f = fylo2::wfopen(path.c_str(), "w+");
  int32_t at = LZWCompressMemToFile(c.c, first.data(), int32_t(first.size()), f, kWhole);
  int32_t end = LZWCompressMemToFile(c.c, second.data(), int32_t(second.size()), f, kWhole);
  EXPECT_GT(end, at);
  fylo2::wfclose(f);

  Expanded e = expandFromFile(path, at, 5000);
  EXPECT_EQ(e.result, 5000);
  EXPECT_TRUE(e.data == second);
  e = expandFromFile(path, 0, 3000);
  EXPECT_EQ(e.result, 3000);
  EXPECT_TRUE(e.data == first);

  // A coder opened for both directions expands what it compressed.
  f = fylo2::wfopen(path.c_str(), "r");
  std::vector<uint8_t> out(5000);
  EXPECT_EQ(LZWExpandFileToMem(c.c, f, at, out.data(), 5000), 5000);
  fylo2::wfclose(f);
}

TEST_F(Kompak2, DamagedStreamsStopWithAnError) {
  Bytes data = smallAlphabet(20000, 3);
  Bytes stream = compressToMemory(data);
  const int32_t n = int32_t(data.size());

  // Cut short anywhere before its end code: the end of the input is reached.
  for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(7), stream.size() / 2,
                          stream.size() - 9}) {
    SCOPED_TRACE(cut);
    Bytes truncated(stream.begin(), stream.begin() + long(cut));
    EXPECT_EQ(expandFromMemory(truncated, n).result, -1);
    EXPECT_EQ(expandFromMemory(truncated, n, false).result, -1);  // stops at the capacity
  }
  // The destination one byte short; exactly large enough.
  EXPECT_EQ(expandFromMemory(stream, n - 1).result, -1);
  EXPECT_EQ(expandFromMemory(stream, n - 1, false).result, -1);
  EXPECT_EQ(expandFromMemory(stream, n).result, n);
  EXPECT_EQ(expandFromMemory(stream, 0).result, -1);

  // Flipped bits and garbage: whatever comes out fits the capacity, and the call returns.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Bytes damaged = stream;
    std::mt19937 random(seed);
    for (int i = 0; i < 3; ++i) damaged[random() % damaged.size()] ^= uint8_t(1 << (random() % 8));
    Expanded e = expandFromMemory(damaged, n);
    EXPECT_LE(e.result, n);
    Bytes garbage = randomBytes(3000 + seed * 50, seed);
    EXPECT_LE(expandFromMemory(garbage, 4096).result, 4096);
    EXPECT_LE(expandFromMemory(garbage, 4096, false).result, 4096);
  }

  // Zero bytes without end: the memory expander stops at its capacity.
  EXPECT_EQ(expandFromMemory(Bytes(64, 0), 100000, false).result, -1);
  EXPECT_EQ(expandFromMemory(Bytes(64, 0), 100000).result, -1);
}

TEST_F(Kompak2, CodesAboveTheNextFreeCodeAreRefused) {
  // 'a', then 258 (the next free code: "aa"), then 260 while 259 is the next free code.
  Bytes ok = packCodes({{'a', 9}, {258, 9}, {257, 9}, {0, 9}, {0, 9}, {0, 9}, {0, 9}});
  Expanded e = expandFromMemory(ok, 10);
  EXPECT_EQ(e.result, 3);
  EXPECT_EQ(e.data, bytesOf("aaa"));
  Bytes bad = packCodes({{'a', 9}, {258, 9}, {260, 9}, {257, 9}, {0, 9}, {0, 9}, {0, 9}, {0, 9}});
  EXPECT_EQ(expandFromMemory(bad, 100).result, -1);
  // A first code stands for its low byte, also when it is the next free code (258 gives 0x02);
  // one above it is damage.
  Bytes nextFree = packCodes({{258, 9}, {257, 9}, {0, 9}, {0, 9}, {0, 9}, {0, 9}});
  e = expandFromMemory(nextFree, 100);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.data, Bytes{0x02});
  Bytes badFirst = packCodes({{259, 9}, {257, 9}, {0, 9}, {0, 9}, {0, 9}, {0, 9}});
  EXPECT_EQ(expandFromMemory(badFirst, 100).result, -1);
  // A clear starts afresh: the next code is a single byte again.
  Bytes cleared = packCodes({{'x', 9}, {256, 9}, {'y', 9}, {'z', 9}, {257, 9}, {0, 9}, {0, 9},
                             {0, 9}, {0, 9}});
  e = expandFromMemory(cleared, 10);
  EXPECT_EQ(e.result, 3);
  EXPECT_EQ(e.data, bytesOf("xyz"));
}

TEST_F(Kompak2, StringsLongerThanTheDecodeStackAreRefused) {
  // A run of equal bytes makes each new string one byte longer than the one before; past about
  // 8 million bytes the strings outgrow the 4000-byte decode stack.
  Bytes shorter(7900000, 'z'), longer(8100000, 'z');
  Expanded e = expandFromMemory(compressToMemory(shorter), int32_t(shorter.size()));
  EXPECT_EQ(e.result, int32_t(shorter.size()));
  EXPECT_TRUE(e.data == shorter);
  EXPECT_EQ(expandFromMemory(compressToMemory(longer), int32_t(longer.size())).result, -1);
}

// The expander of bytes in memory gives what the file expander gives from a file holding exactly
// those bytes, on every kind of stream: the same result, and the same destination down to the
// bytes it leaves alone.
TEST_F(Kompak2, BytesInMemoryExpandAsTheFileHoldingThem) {
  struct Case {
    std::string name;
    Bytes stream;
    int32_t capacity;
  };
  std::vector<Case> cases;
  auto add = [&](const std::string& name, const Bytes& stream, int32_t produced) {
    for (int32_t capacity : {produced, produced - 1, produced + 100, 0, 1})
      cases.push_back({name + " capacity " + std::to_string(capacity), stream, capacity});
  };
  const Bytes text = smallAlphabet(30000, 9), noise = randomBytes(200000, 4);
  const Bytes textStream = compressToMemory(text), noiseStream = compressToMemory(noise);
  add("abc", compressToMemory(bytesOf("abc")), 3);
  add("empty", compressToMemory({}), 0);
  add("text", textStream, int32_t(text.size()));
  add("noise with clears", noiseStream, int32_t(noise.size()));
  add("equal bytes", compressToMemory(Bytes(100000, 'q')), 100000);
  // Strings outgrow the 4000-byte decode stack (see StringsLongerThanTheDecodeStackAreRefused).
  cases.push_back({"past the decode stack", compressToMemory(Bytes(8100000, 'z')), 8100000});
  add("next free code", packCodes({{'a', 9}, {258, 9}, {257, 9}, {0, 9}, {0, 9}, {0, 9}, {0, 9}}), 3);
  add("above the next free code",
      packCodes({{'a', 9}, {258, 9}, {260, 9}, {257, 9}, {0, 9}, {0, 9}, {0, 9}, {0, 9}}), 3);
  add("first code 256", packCodes({{256, 9}, {258, 9}, {'b', 9}, {257, 9}, {0, 9}, {0, 9}, {0, 9}}), 4);
  add("first code above 257", packCodes({{300, 9}, {'b', 9}, {257, 9}, {0, 9}, {0, 9}, {0, 9}}), 2);
  add("first code the next free one",
      packCodes({{258, 9}, {258, 9}, {'c', 9}, {257, 9}, {0, 9}, {0, 9}, {0, 9}}), 4);
  add("clear", packCodes({{'x', 9}, {256, 9}, {'y', 9}, {'z', 9}, {257, 9}, {0, 9}, {0, 9}, {0, 9},
                          {0, 9}}),
      3);
  for (std::size_t cut : {std::size_t(0), std::size_t(3), std::size_t(4), textStream.size() / 2,
                          textStream.size() - 6, textStream.size() - 5, textStream.size() - 4})
    add("text cut at " + std::to_string(cut), Bytes(textStream.begin(), textStream.begin() + long(cut)),
        int32_t(text.size()));
  for (unsigned seed = 1; seed <= 30; ++seed) {
    Bytes damaged = seed % 2 ? textStream : noiseStream;
    std::mt19937 random(seed);
    for (int i = 0; i < 3; ++i) damaged[random() % damaged.size()] ^= uint8_t(1 << (random() % 8));
    cases.push_back({"flipped " + std::to_string(seed), damaged, int32_t(text.size())});
    cases.push_back({"garbage " + std::to_string(seed), randomBytes(2000 + seed * 70, seed), 4096});
  }

  CoderPtr memory(LZWOpen(nullptr, kExpand)), disk(LZWOpen(fylo2::wfiodef(nullptr), kExpand));
  const std::string path = dir.file("stream");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::writeFile(path, std::string(c.stream.begin(), c.stream.end()));
    // Both destinations start with the same pattern, and the byte after the capacity is watched.
    const size_t room = size_t(std::max(c.capacity, 0)) + 1;
    Bytes fromBytes(room), fromFile(room);
    for (size_t i = 0; i < room; ++i) fromBytes[i] = fromFile[i] = uint8_t(i * 7 + 1);
    fylo2::File* f = fylo2::wfopen(path.c_str(), "r");
    const int32_t want = LZWExpandFileToMem(disk.c, f, 0, fromFile.data(), c.capacity);
    fylo2::wfclose(f);
    const int32_t got = LZWExpandBytesToMem(memory.c, c.stream.data(), int32_t(c.stream.size()),
                                            fromBytes.data(), c.capacity);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(fromBytes == fromFile);
  }
  // A coder keeps no state from one stream to the next: the text again after the noise.
  Bytes out(text.size());
  EXPECT_EQ(LZWExpandBytesToMem(memory.c, textStream.data(), int32_t(textStream.size()), out.data(),
                                int32_t(out.size())),
            int32_t(text.size()));
  EXPECT_TRUE(out == text);
  EXPECT_EQ(LZWExpandBytesToMem(nullptr, textStream.data(), 10, out.data(), 10), -1);
  CoderPtr compressing(LZWOpen(nullptr, kCompress));
  EXPECT_EQ(LZWExpandBytesToMem(compressing.c, textStream.data(), 10, out.data(), 10), -1);
}

TEST_F(Kompak2, FileToFile) {
  for (std::size_t n : {std::size_t(0), std::size_t(5000), std::size_t(64000), std::size_t(64001),
                        std::size_t(128000), std::size_t(150000)}) {
    SCOPED_TRACE(n);
    Bytes data = n > 64000 ? randomBytes(n, unsigned(n)) : smallAlphabet(n, unsigned(n));
    std::string plain = dir.file("plain"), packed = dir.file("packed"), back = dir.file("back");
    harness::writeFile(plain, std::string(data.begin(), data.end()));
    EXPECT_EQ(LZWCompressFileToFile(plain.c_str(), packed.c_str()), 1);
    EXPECT_TRUE(bytesOf(harness::readFile(packed)) == compressToMemory(data));
    EXPECT_EQ(LZWExpandFileToFile(packed.c_str(), back.c_str(), 7, 5), 1);
    EXPECT_TRUE(bytesOf(harness::readFile(back)) == data);
    EXPECT_EQ(LZWExpandFileToFile(packed.c_str(), back.c_str(), 0, 0), 1);
    EXPECT_TRUE(bytesOf(harness::readFile(back)) == data);
  }
  EXPECT_TRUE(sink.prompts.empty());
}

TEST_F(Kompak2, FileToFileFailures) {
  std::string missing = dir.file("missing"), out = dir.file("out");
  EXPECT_EQ(LZWExpandFileToFile(missing.c_str(), out.c_str(), 0, 0), 0);
  EXPECT_EQ(sink.lastText(), missing + " doesn't exist");

  // A damaged source is reported; no half-expanded file stays behind.
  std::string packed = dir.file("packed");
  Bytes stream = compressToMemory(smallAlphabet(30000, 9));
  stream.resize(stream.size() / 2);
  harness::writeFile(packed, std::string(stream.begin(), stream.end()));
  EXPECT_EQ(LZWExpandFileToFile(packed.c_str(), out.c_str(), 0, 0), 0);
  EXPECT_EQ(sink.lastText(), packed + " is not a valid compressed file");
  EXPECT_FALSE(fylo2::wfexists(out.c_str()));

  EXPECT_FATAL(LZWCompressFileToFile(missing.c_str(), out.c_str()), "doesn't exist");
}

TEST_F(Kompak2, CoderUsesItsOwnTable) {
  static int calls = 0;
  static Getc real = nullptr;
  calls = 0;
  real = memra2::wmiodef(nullptr)->getc;
  CoderPtr c(LZWOpen(memra2::wmiodef(nullptr), kExpand));
  Getc counting = [](void* h) {
    ++calls;
    return real(h);
  };
  EXPECT_EQ(LZWSetFgetc(c.c, counting), counting);
  memra2::MemFile* m = memoryFileOf(compressToMemory(bytesOf("hello")));
  uint8_t out[5];
  EXPECT_EQ(LZWExpandMemToMem(c.c, m, out, 5), 5);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(std::string(out, out + 5), "hello");
  memra2::wmclose(m);
}

TEST_F(Kompak2, ModesDecideWhatACoderCanDo) {
  EXPECT_EQ(LZWOpen(memra2::wmiodef(nullptr), 3), nullptr);
  CoderPtr compressing(LZWOpen(memra2::wmiodef(nullptr), kCompress));
  CoderPtr expanding(LZWOpen(memra2::wmiodef(nullptr), kExpand));
  memra2::MemFile* m = memoryFileOf(compressToMemory(bytesOf("abc")));
  uint8_t out[3];
  EXPECT_EQ(LZWExpandMemToMem(compressing.c, m, out, 3), -1);
  EXPECT_EQ(LZWCompressMemToFile(expanding.c, "abc", 3, m, kWhole), -1);
  memra2::wmclose(m);
}

}  // namespace
