// Buffered files: mode letters and their errors, reads through the read-ahead buffer, writes,
// line and character I/O, temporary files and the I/O function table.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "fylo2.h"
#include "harness.h"

namespace {

using namespace fylo2;

// Bytes that differ at every offset of a few thousand, so a read from the wrong place shows.
std::string pattern(std::size_t n) {
  std::string s(n, 0);
  for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

class Files : public ::testing::Test {
 protected:
  harness::TempDir dir;
  harness::ScriptedSink sink;
  std::string file(const std::string& name, const std::string& bytes) {
    std::string p = dir.file(name);
    harness::writeFile(p, bytes);
    return p;
  }
  bool exists(const std::string& p) { return harness::fs::exists(p); }
};

// ---------------------------------------------------------------------------------------------
// Mode letters

struct ModeCase {
  const char* mode;
  int buffer;            // -1: through wfopen, which picks the buffer from the mode
  bool existing;         // a 5-byte file is there before the open
  int fatalId;           // 0 when the open succeeds
  long sizeAfterClose;   // -1: the file is gone after wfclose
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << "mode[" << c.mode << "] buffer " << c.buffer << (c.existing ? " existing" : " missing");
}

class ModeLetters : public Files, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeLetters, OpenCreateTruncateOrFail) {
  const ModeCase& c = GetParam();
  std::string name = dir.file("f.dat");
  if (c.existing) harness::writeFile(name, "hello");
  auto open = [&] { return c.buffer < 0 ? wfopen(name.c_str(), c.mode) : wfopenb(name.c_str(), c.mode, c.buffer); };
  if (c.fatalId) {
    const char* texts[] = {"", "unable to assign buffer to read/write file", "bad permission byte", "",
                           "could not allocate memory for managing a file", "unable to open "};
    std::string text = texts[c.fatalId / 16];
    if (c.fatalId == 80) text += name;
    EXPECT_FATAL(open(), text);
    EXPECT_TRUE(harness::hasMessage(sink, &fylo2::strings, c.fatalId, text));
    EXPECT_EQ(exists(name), c.existing) << "a failed open neither creates nor deletes";
    return;
  }
  File* f = open();
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(wfname(f), name.c_str());
  wfclose(f);
  if (c.sizeAfterClose < 0) {
    EXPECT_FALSE(exists(name));
  } else {
    ASSERT_TRUE(exists(name));
    EXPECT_EQ(long(harness::fs::file_size(name)), c.sizeAfterClose);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeLetters,
    ::testing::Values(
        ModeCase{"r", -1, true, 0, 5},         // plain read keeps the file
        ModeCase{"r", -1, false, 80, 0},       // missing file
        ModeCase{"w", -1, false, 80, 0},       // "w" does not create
        ModeCase{"w", -1, true, 0, 5},         // "w" opens an existing file unchanged
        ModeCase{"w+", -1, false, 0, 0},       // "+" creates
        ModeCase{"r+", -1, true, 0, 0},        // "+" empties, even with 'r'
        ModeCase{"w+", -1, true, 0, 0},
        ModeCase{"+", -1, true, 0, 0},         // create rule alone: emptied, no access
        ModeCase{"", -1, true, 0, 5},          // no access at all
        ModeCase{"x", -1, false, 0, -1},       // temporary: gone after close
        ModeCase{"x", -1, true, 0, -1},
        ModeCase{"rw", -1, true, 16, 0},       // wfopen buffers 'r', which 'w' refuses
        ModeCase{"wr", -1, true, 16, 0},
        ModeCase{"w", 512, true, 16, 0},
        ModeCase{"x", 10, false, 16, 0},
        ModeCase{"rq", -1, true, 32, 0},
        ModeCase{"a", 0, true, 32, 0},         // no stream modes here
        ModeCase{"r", 0, true, 0, 5}           // unbuffered read
        ));

TEST_F(Files, OpeningADirectoryFails) {
  std::string sub = dir.file("sub");
  harness::fs::create_directory(sub);
  EXPECT_FATAL(wfopen(sub.c_str(), "r"), "unable to open " + sub);
}

TEST_F(Files, NoAccessReadsAndWritesNothing) {
  std::string name = file("f.dat", "hello");
  File* f = wfopenb(name.c_str(), "", 0);
  char buf[8];
  EXPECT_EQ(wfreads(f, buf, 5, 0), 0);
  EXPECT_EQ(sink.lastText().empty(), false);
  EXPECT_EQ(sink.prompts.back().caption.value_or(""), "GetLastError");
  EXPECT_EQ(wfwrites(f, "abc", 3, -1), 0);
  EXPECT_EQ(wfilelength(f), 5);
  wfclose(f);
  EXPECT_EQ(harness::readFile(name), "hello");
}

TEST_F(Files, ReadOnlyModeRefusesWrites) {
  std::string name = file("f.dat", "hello");
  File* f = wfopenb(name.c_str(), "r", 0);
  EXPECT_EQ(wfwrites(f, "abc", 3, -1), 0);
  EXPECT_EQ(wfputc('a', f), 0);
  wfclose(f);
  EXPECT_EQ(harness::readFile(name), "hello");
}

// ---------------------------------------------------------------------------------------------
// Reads

TEST_F(Files, TellRunsAheadOfTheCallerWithABuffer) {
  std::string name = file("big.dat", pattern(10000));
  File* f = wfopen(name.c_str(), "r");
  EXPECT_EQ(wftell(f), 4096);
  EXPECT_EQ(wfilelength(f), 10000);
  ASSERT_EQ(wfseek(f, 0, 2), 1);
  EXPECT_EQ(wftell(f), 10000);
  char c = 'z';
  EXPECT_EQ(wfreads(f, &c, 1, -1), 0);
  EXPECT_EQ(wfgetc(f), 0);  // the end and a zero byte look the same
  wfclose(f);

  f = wfopenb(name.c_str(), "r", 0);
  EXPECT_EQ(wftell(f), 0);
  wfclose(f);
}

// Reading a whole file in chunks gives its bytes back, whatever the buffer and chunk sizes.
struct ChunkCase {
  int32_t buffer;
  int32_t chunk;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << "buffer " << c.buffer << " chunk " << c.chunk; }

class ChunkedReads : public Files, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkedReads, SequentialReadsReturnTheFile) {
  const std::string bytes = pattern(10000);
  std::string name = file("big.dat", bytes);
  File* f = wfopenb(name.c_str(), "r", GetParam().buffer);
  std::string got;
  std::vector<char> buf(std::size_t(GetParam().chunk));
  for (int guard = 0; guard < 20000; ++guard) {
    int32_t n = wfreads(f, buf.data(), GetParam().chunk, -1);
    if (n == 0) break;
    ASSERT_LE(n, GetParam().chunk);
    got.append(buf.data(), std::size_t(n));
  }
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes) << "bytes differ";
  wfclose(f);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkedReads,
                         ::testing::Values(ChunkCase{4096, 1000}, ChunkCase{4096, 4097}, ChunkCase{4096, 7},
                                           ChunkCase{4096, 10000}, ChunkCase{4096, 12000}, ChunkCase{512, 300},
                                           ChunkCase{1, 3}, ChunkCase{0, 4096}, ChunkCase{0, 777},
                                           ChunkCase{20000, 333}));

// Reads at explicit positions, then on from where they ended, across the 4096-byte boundary.
struct PositionCase {
  int32_t buffer;
  int32_t position;
  int32_t length;
  int32_t expected;  // bytes returned
};

void PrintTo(const PositionCase& c, std::ostream* os) {
  *os << "buffer " << c.buffer << " at " << c.position << " length " << c.length;
}

class PositionedReads : public Files, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(PositionedReads, ReadAtThenContinue) {
  const PositionCase& c = GetParam();
  const std::string bytes = pattern(10000);
  std::string name = file("big.dat", bytes);
  File* f = wfopenb(name.c_str(), "r", c.buffer);
  std::vector<char> buf(std::size_t(c.length) + 1);
  ASSERT_EQ(wfreads(f, buf.data(), c.length, c.position), c.expected);
  EXPECT_EQ(std::string(buf.data(), std::size_t(c.expected)), bytes.substr(std::size_t(c.position), std::size_t(c.expected)));
  // The next read at -1 goes on after the bytes just delivered.
  std::size_t next = std::size_t(c.position + c.expected);
  if (next < bytes.size()) {
    char b[10];
    int32_t want = int32_t(std::min<std::size_t>(10, bytes.size() - next));
    ASSERT_EQ(wfreads(f, b, want, -1), want);
    EXPECT_EQ(std::string(b, std::size_t(want)), bytes.substr(next, std::size_t(want)));
  }
  wfclose(f);
}

INSTANTIATE_TEST_SUITE_P(Positions, PositionedReads,
                         ::testing::Values(PositionCase{4096, 4000, 300, 300},   // across the boundary
                                           PositionCase{4096, 0, 4096, 4096},
                                           PositionCase{4096, 500, 9000, 9000},  // more than a buffer
                                           PositionCase{4096, 9990, 50, 10},     // cut at the end
                                           PositionCase{512, 4090, 20, 20},
                                           PositionCase{0, 4000, 300, 300},
                                           PositionCase{0, 9990, 50, 10}));

TEST_F(Files, ExplicitPositionAfterSequentialReads) {
  const std::string bytes = pattern(10000);
  std::string name = file("big.dat", bytes);
  File* f = wfopen(name.c_str(), "r");
  char b[100];
  ASSERT_EQ(wfreads(f, b, 100, -1), 100);
  ASSERT_EQ(wfreads(f, b, 100, 20), 100);  // back again
  EXPECT_EQ(std::string(b, 100), bytes.substr(20, 100));
  ASSERT_EQ(wfseek(f, 5000, 0), 1);       // a seek refills from there
  EXPECT_EQ(wftell(f), 5000 + 4096);
  ASSERT_EQ(wfreads(f, b, 100, -1), 100);
  EXPECT_EQ(std::string(b, 100), bytes.substr(5000, 100));
  wfclose(f);
}

// A positioned read that starts among the bytes the buffer holds takes them from it, with no system
// call, and leaves the handle where a sequential read goes on after it; outside them it reads the
// file. Another writer's changes therefore show only outside what was read already.
TEST_F(Files, PositionedReadsInsideTheBufferComeFromIt) {
  const std::string bytes = pattern(10000);
  std::string name = file("big.dat", bytes);
  File* f = wfopen(name.c_str(), "r");  // holds [0, 4096)
  std::string changed = bytes;
  for (char& c : changed) c = char(~c);
  harness::writeFile(name, changed);
  char b[300];
  ASSERT_EQ(wfreads(f, b, 200, 3000), 200);
  EXPECT_EQ(std::string(b, 200), bytes.substr(3000, 200));
  ASSERT_EQ(wfreads(f, b, 10, -1), 10);
  EXPECT_EQ(std::string(b, 10), bytes.substr(3200, 10));
  ASSERT_EQ(wfreads(f, b, 10, 5), 10);  // back again, still from the buffer
  EXPECT_EQ(std::string(b, 10), bytes.substr(5, 10));
  // Across the buffer's end: its last bytes, then the file from where the buffer ends.
  ASSERT_EQ(wfreads(f, b, 200, 4000), 200);
  EXPECT_EQ(std::string(b, 96), bytes.substr(4000, 96));
  EXPECT_EQ(std::string(b + 96, 104), changed.substr(4096, 104));
  ASSERT_EQ(wfreads(f, b, 10, -1), 10);
  EXPECT_EQ(std::string(b, 10), changed.substr(4200, 10));
  ASSERT_EQ(wfreads(f, b, 10, 5), 10);  // the buffer moved on: read from the file
  EXPECT_EQ(std::string(b, 10), changed.substr(5, 10));
  ASSERT_EQ(wfreads(f, b, 100, 9950), 50);  // cut at the end
  EXPECT_EQ(std::string(b, 50), changed.substr(9950, 50));
  EXPECT_EQ(wfreads(f, b, 10, 10000), 0);
  wfclose(f);
}

// A handle that cannot write keeps the length it was opened with; reads past the file's real end
// still fail, by what the read gives. A handle that writes sees its own growth.
TEST_F(Files, LengthOfReadOnlyAndWritingHandles) {
  std::string name = file("f.dat", pattern(6000));
  File* buffered = wfopenb(name.c_str(), "r", 512);
  File* unbuffered = wfopenb(name.c_str(), "r", 0);
  File* writing = wfopenb(name.c_str(), "w", 0);
  EXPECT_EQ(wfilelength(buffered), 6000);
  EXPECT_EQ(wfilelength(writing), 6000);
  ASSERT_EQ(wfwrites(writing, "tail", 4, -1), 4);
  ASSERT_EQ(wfwrites(writing, "far", 3, 7000), 3);
  EXPECT_EQ(wfilelength(writing), 7003);
  char b[8];
  ASSERT_EQ(wfreads(writing, b, 4, 6000), 4);  // its own writes come back
  EXPECT_EQ(std::string(b, 4), "tail");
  EXPECT_EQ(wfilelength(buffered), 6000);
  EXPECT_EQ(wfilelength(unbuffered), 6000);
  wfclose(writing);

  harness::writeFile(name, "short");
  EXPECT_EQ(wfilelength(buffered), 6000);
  EXPECT_EQ(wfreads(buffered, b, 8, 3000), 0);
  EXPECT_EQ(wfreads(buffered, b, 8, 2), 3);
  EXPECT_EQ(std::string(b, 3), "ort");
  EXPECT_TRUE(sink.prompts.empty()) << "a buffered read at the end is no error";
  EXPECT_EQ(wfreads(unbuffered, b, 8, 3000), 0);
  ASSERT_FALSE(sink.prompts.empty());
  EXPECT_EQ(sink.prompts.back().caption.value_or(""), "GetLastError");
  EXPECT_NE(sink.lastText(), std::strerror(0)) << "no \"Success\" for a read that gave nothing";
  wfclose(buffered);
  wfclose(unbuffered);
}

TEST_F(Files, UnbufferedReadAtTheEndReturnsZero) {
  std::string name = file("f.dat", "abc");
  File* f = wfopenb(name.c_str(), "r", 0);
  char b[4];
  EXPECT_EQ(wfreads(f, b, 3, -1), 3);
  EXPECT_EQ(wfreads(f, b, 3, -1), 0);
  EXPECT_TRUE(sink.prompts.empty()) << "the end of the file at -1 is no error";
  // Past the end at an explicit position nothing comes, with the system-error box.
  EXPECT_EQ(wfreads(f, b, 3, 50), 0);
  ASSERT_FALSE(sink.prompts.empty());
  EXPECT_EQ(sink.prompts.back().caption.value_or(""), "GetLastError");
  EXPECT_EQ(sink.prompts.back().icon, prompt::Icon::Information);
  wfclose(f);
}

struct ItemCase {
  int32_t at;  // bytes before the end where the read starts
  int32_t size;
  int32_t count;
  int32_t items;
};

void PrintTo(const ItemCase& c, std::ostream* os) {
  *os << c.count << " of " << c.size << " at end-" << c.at;
}

class ItemReads : public Files, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(ItemReads, WholeItemsAreCounted) {
  const ItemCase& c = GetParam();
  std::string name = file("f.dat", pattern(100));
  File* f = wfopenb(name.c_str(), "r", 0);
  ASSERT_EQ(wfseek(f, -c.at, 2), 1);
  char buf[64];
  EXPECT_EQ(wfread(buf, c.size, c.count, f), c.items);
  wfclose(f);
}

INSTANTIATE_TEST_SUITE_P(Items, ItemReads,
                         ::testing::Values(ItemCase{20, 8, 3, 2}, ItemCase{24, 8, 3, 3}, ItemCase{7, 8, 1, 0},
                                           ItemCase{0, 8, 3, 0}, ItemCase{20, 0, 3, 0}, ItemCase{20, 4, 0, 0},
                                           ItemCase{20, 1, 20, 20}));

// ---------------------------------------------------------------------------------------------
// Writes, characters and lines

TEST_F(Files, WritesAppendAtMinusOneEvenAfterASeek) {
  std::string name = dir.file("w.dat");
  File* f = wfopenb(name.c_str(), "w+", 0);
  EXPECT_EQ(wfwrites(f, "abcdef", 6, -1), 6);
  ASSERT_EQ(wfseek(f, 0, 0), 1);
  EXPECT_EQ(wfwrites(f, "XY", 2, -1), 2);
  EXPECT_EQ(wfwrites(f, "Q", 1, 1), 1);  // an explicit position writes there
  EXPECT_EQ(wfwrite("1234", 2, 2, f), 2);
  EXPECT_EQ(wfwrite("1234", 0, 2, f), 0);
  EXPECT_EQ(wfputc(0x141, f), 0x141);  // the low byte is written
  EXPECT_EQ(wfilelength(f), 13);
  wfclose(f);
  EXPECT_EQ(harness::readFile(name), "aQcdefXY1234A");
}

TEST_F(Files, PutsWritesCarriageReturnBeforeTheFirstLineFeed) {
  std::string name = dir.file("t.txt");
  File* f = wfopenb(name.c_str(), "w+", 0);
  struct {
    const char* text;
    int16_t result;
  } cases[] = {{"ab\ncd", 3}, {"xyz", 3}, {"\n", 1}, {"", -1}, {"p\nq\n", 2}};
  for (const auto& c : cases) EXPECT_EQ(wfputs(c.text, f), c.result) << c.text;
  wfclose(f);
  EXPECT_EQ(harness::readFile(name), "ab\r\nxyz\r\np\r\n");
  EXPECT_EQ(wfputs("a", nullptr), -1);

  // A file without write access writes nothing.
  f = wfopenb(name.c_str(), "r", 0);
  EXPECT_EQ(wfputs("ab\n", f), -1);
  wfclose(f);
}

TEST_F(Files, GetsEndsLinesOnlyAtCarriageReturnLineFeed) {
  std::string name = file("t.txt", "one\r\ntwo\nthree\r\nlast");
  for (int32_t buffer : {4096, 0, 3}) {
    File* f = wfopenb(name.c_str(), "r", buffer);
    char line[64];
    std::vector<std::string> lines;
    while (int32_t n = wfgets(line, sizeof line, f)) {
      EXPECT_EQ(n, int32_t(std::strlen(line)));
      lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one\r\n", "two\nthree\r\n", "last"})) << "buffer " << buffer;
    wfclose(f);
  }
  File* f = wfopen(name.c_str(), "r");
  char small[4];
  EXPECT_EQ(wfgets(small, sizeof small, f), 3);
  EXPECT_STREQ(small, "one");
  EXPECT_EQ(wfgets(small, sizeof small, f), 2);
  EXPECT_STREQ(small, "\r\n");
  wfclose(f);
  EXPECT_EQ(wfgets(small, sizeof small, nullptr), 0);
}

TEST_F(Files, CharactersComeBackAsUnsignedBytes) {
  std::string name = file("c.dat", std::string("\xff\x00\x41", 3));
  File* f = wfopen(name.c_str(), "r");
  EXPECT_EQ(wfgetc(f), 0xFF);
  EXPECT_EQ(wfgetch(f), '\0');
  EXPECT_EQ(wfgetch(f), 'A');
  EXPECT_EQ(wfgetc(f), 0);
  wfclose(f);
}

TEST_F(Files, NullHandles) {
  EXPECT_EQ(wfgetc(nullptr), 0);
  EXPECT_EQ(wfgetch(nullptr), 0);
  EXPECT_EQ(wfputc('a', nullptr), 0);
  EXPECT_EQ(wftell(nullptr), -1);
  EXPECT_EQ(wfseek(nullptr, 0, 0), 0);
  EXPECT_EQ(wfname(nullptr), nullptr);
  wfclose(nullptr);
  EXPECT_TRUE(sink.prompts.empty());
  EXPECT_EQ(wfilelength(nullptr), 0);
  EXPECT_TRUE(harness::hasMessage(sink, &fylo2::strings, 128, "bad file pointer"));
  EXPECT_EQ(sink.prompts.back().icon, prompt::Icon::Information);
  char b[4];
  EXPECT_FATAL(wfreads(nullptr, b, 4, -1), "bad file pointer");
  EXPECT_FATAL(wfwrites(nullptr, b, 4, -1), "bad file pointer");
  EXPECT_TRUE(harness::hasMessage(sink, &fylo2::strings, 128, "bad file pointer"));
  EXPECT_EQ(sink.prompts.back().icon, prompt::Icon::Warning);
}

TEST_F(Files, SeekOrigins) {
  std::string name = file("s.dat", pattern(100));
  File* f = wfopenb(name.c_str(), "r", 0);
  EXPECT_EQ(wfseek(f, 10, 0), 1);
  EXPECT_EQ(wfseek(f, 5, 1), 1);
  EXPECT_EQ(wftell(f), 15);
  EXPECT_EQ(wfseek(f, -1, 2), 1);
  EXPECT_EQ(wftell(f), 99);
  EXPECT_EQ(wfseek(f, -200, 2), 0);
  EXPECT_EQ(wfseek(f, 0, 3), 0);
  EXPECT_EQ(wftell(f), 99);
  wfclose(f);
}

// Reads by position leave the system's offset alone; a relative seek still counts from where the
// reads left the handle (with a buffer: past the bytes read into it), and from a write's end after
// a write.
TEST_F(Files, RelativeSeeksCountFromTheLastReadOrWrite) {
  std::string name = file("r.dat", pattern(100));
  struct Case {
    int32_t buffer;
    int32_t readAt, readLength, seek, expected;
  } cases[] = {
      {0, 20, 10, 5, 35},   // unbuffered: the read ends at 30
      {0, 90, 10, -3, 97},  // up to the end
      // Buffered: the buffer was filled from 40 to 56; the seek to 58 fills it again (to 74).
      {16, 40, 4, 2, 74},
      {16, 2, 4, 1, 33},  // inside the buffer filled at the open (to 16): no read at all
  };
  for (const Case& x : cases) {
    SCOPED_TRACE(std::to_string(x.buffer) + " " + std::to_string(x.readAt));
    File* f = wfopenb(name.c_str(), "r", x.buffer);
    char b[16];
    ASSERT_EQ(wfreads(f, b, x.readLength, x.readAt), x.readLength);
    EXPECT_EQ(b[0], pattern(100)[size_t(x.readAt)]);
    ASSERT_EQ(wfseek(f, x.seek, 1), 1);
    EXPECT_EQ(wftell(f), x.expected);
    wfclose(f);
  }
  File* f = wfopenb(file("w.dat", pattern(100)).c_str(), "w", 0);
  char b[8];
  ASSERT_EQ(wfreads(f, b, 8, 50), 8);
  ASSERT_EQ(wfwrites(f, "abcd", 4, 10), 4);
  ASSERT_EQ(wfseek(f, 1, 1), 1);
  EXPECT_EQ(wftell(f), 15);
  wfclose(f);
}

TEST_F(Files, LongNamesFailCleanly) {
  // The system would take this name; the handle's path could not hold it.
  std::string deep = dir.str();
  for (int i = 0; i < 10; ++i) deep += "/" + std::string(30, char('a' + i));
  harness::fs::create_directories(deep);
  std::string name = deep + "/f.dat";
  EXPECT_FATAL(wfopenb(name.c_str(), "w+", 0), "unable to open");
  EXPECT_FALSE(exists(name));
}

// ---------------------------------------------------------------------------------------------
// Temporary files

TEST_F(Files, TemporaryFilesLeaveNothingBehind) {
  harness::PrivateTmpdir tmp;
  File* f = wfopenb(nullptr, "w+", 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(wfname(f)).rfind(tmp.dir().str() + "/NOLK", 0), 0u) << wfname(f);
  EXPECT_EQ(wfputs("abc\n", f), 4);
  EXPECT_EQ(tmp.dir().names().size(), 1u);
  wfclose(f);
  EXPECT_TRUE(tmp.dir().empty());

  std::string name = tmp.dir().file("work.tmp");
  f = wfopen(name.c_str(), "x");
  EXPECT_EQ(wfwrites(f, "data", 4, -1), 4);
  char b[4];
  EXPECT_EQ(wfreads(f, b, 4, 0), 4);  // 'x' reads and writes
  wfclose(f);
  EXPECT_TRUE(tmp.dir().empty());
}

TEST_F(Files, FullTempNamesUniqueOrFixed) {
  harness::PrivateTmpdir tmp;
  std::string a = wffulltempname(nullptr, 1);
  std::string b = wffulltempname(nullptr, 1);
  EXPECT_NE(a, b);
  for (const std::string& n : {a, b}) {
    EXPECT_EQ(n.rfind(tmp.dir().str() + "/NOLK", 0), 0u) << n;
    ASSERT_TRUE(exists(n));
    EXPECT_EQ(harness::fs::file_size(n), 0u);
  }
  std::string c = wffulltempname("abc", 1);
  EXPECT_EQ(c.rfind(tmp.dir().str() + "/abc", 0), 0u) << c;
  EXPECT_EQ(tmp.dir().names().size(), 3u);

  std::string fixed = wffulltempname(nullptr, 0);
  EXPECT_EQ(fixed.rfind(tmp.dir().str() + "/NOLK", 0), 0u) << fixed;
  EXPECT_FALSE(exists(fixed));
  EXPECT_EQ(fixed, std::string(wffulltempname(nullptr, 0)));
  EXPECT_EQ(tmp.dir().names().size(), 3u);
  harness::fs::remove(a);
  harness::fs::remove(b);
  harness::fs::remove(c);
}

TEST_F(Files, TempNamesInADirectory) {
  std::string a = wftempname(dir.str().c_str());
  EXPECT_EQ(a.rfind(dir.str() + "/NOLK", 0), 0u) << a;
  EXPECT_TRUE(exists(a));
  EXPECT_EQ(wfexists(a.c_str()), 1) << "the name survives normalization";
  EXPECT_EQ(wftempname((dir.str() + "/missing").c_str()), nullptr);
  harness::PrivateTmpdir tmp;
  setenv("TMPDIR", (tmp.dir().str() + "/" + std::string(300, 'd')).c_str(), 1);
  EXPECT_EQ(wffulltempname(nullptr, 1), nullptr);
  EXPECT_EQ(wffulltempname(nullptr, 0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Sniffers

TEST_F(Files, CarriageReturnLineFeedAndAsciiSniffers) {
  struct {
    const char* bytes;
    std::size_t size;
    int32_t n;
    int crlf;
    int ascii;
  } cases[] = {
      {"ab\r\ncd", 6, 6, 1, 1}, {"ab\r\ncd", 6, 3, 0, 1},  {"ab\ncd\r", 6, 6, 0, 1},
      {"a\tb\fc", 5, 5, 0, 1},  {"a\x01z", 3, 3, 0, 0},     {"ab\x80", 3, 2, 0, 1},
      {"ab\x80", 3, 3, 0, 0},   {"x\r\n", 3, 100, 1, 1},    {"", 0, 10, 0, 1},
      {"\x7f", 1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    std::string name = file("s.txt", std::string(c.bytes, c.size));
    EXPECT_EQ(FileHasCRLF(name.c_str(), c.n), c.crlf) << c.bytes << " n " << c.n;
    EXPECT_EQ(FileIsAscii(name.c_str(), c.n), c.ascii) << c.bytes << " n " << c.n;
  }
  std::string name = dir.file("none.txt");
  EXPECT_FATAL(FileHasCRLF(name.c_str(), 10), "unable to open");
}

// ---------------------------------------------------------------------------------------------
// The I/O function table

TEST_F(Files, IoTableServesDiskFiles) {
  IoTable* own = wfiodef(nullptr);
  ASSERT_NE(own, nullptr);
  IoTable t;
  std::memset(&t, 0xAB, sizeof t);
  EXPECT_EQ(wfiodef(&t), &t);
  EXPECT_EQ(std::memcmp(&t, own, sizeof t), 0);
  // Entries that disk files do not fill stay empty.
  for (auto e : {t.unused0, t.unused1, t.unused2, t.unused3, t.unused16, t.unused17, t.unused19, t.unused21})
    EXPECT_EQ(e, nullptr);
  EXPECT_EQ(t.exists, &wfexists);
  EXPECT_EQ(t.remove, &wfremove);
  EXPECT_EQ(t.tempname, &wftempname);

  std::string name = dir.file("io.dat");
  void* h = t.openb(name.c_str(), "w+", 0);
  EXPECT_EQ(t.write("abcdef", 2, 3, h), 3);
  EXPECT_EQ(t.putc('g', h), 'g');
  EXPECT_EQ(t.writes(h, "Z", 1, 0), 1);
  EXPECT_EQ(t.filelength(h), 7);
  t.close(h);

  h = t.open(name.c_str(), "r");
  EXPECT_EQ(t.tell(h), 7);
  EXPECT_EQ(t.getc(h), 'Z');
  char b[4] = {};
  EXPECT_EQ(t.read(b, 3, 1, h), 1);
  EXPECT_STREQ(b, "bcd");
  EXPECT_EQ(t.reads(h, b, 2, 5), 2);
  EXPECT_EQ(std::string(b, 2), "fg");
  EXPECT_EQ(t.seek(h, 1, 0), 1);
  EXPECT_EQ(t.getc(h), 'b');
  t.close(h);

  EXPECT_EQ(t.exists(name.c_str()), 1);
  EXPECT_NE(t.remove(name.c_str()), 0);
  EXPECT_EQ(t.exists(name.c_str()), 0);
  char* tn = t.tempname(dir.str().c_str());
  ASSERT_NE(tn, nullptr);
  EXPECT_TRUE(exists(tn));
}

}  // namespace
