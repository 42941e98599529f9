/*
 * Exercises memra2 memory files: byte blocks with a name, a position and a size, driven through
 * stdio-like wm calls. Those calls grow the block on writes and seeks, stop reads at the size,
 * move data to and from disk files, and are also served through an IoTable. Each test starts and
 * ends with fundo2's test state reset, and refusals are checked with EXPECT_FATAL and with said,
 * which looks up the message id in memra2::strings.
 */
#include <cstring>
#include <string>

#include "fundo2_testing.h"
#include "harness.h"
#include "memra2.h"

using namespace memra2;

namespace {

class Memra2 : public ::testing::Test {
 protected:
  // Resets fundo2's test state before and after each test.
  void SetUp() override { fundo2::testing::reset(); }
  void TearDown() override { fundo2::testing::reset(); }

  // Expects the last box to be Memra2's string `id`.
  ::testing::AssertionResult said(int id, const char* text) {
    return harness::hasMessage(sink, &memra2::strings, id, text);
  }

  harness::ScriptedSink sink;
  harness::TempDir dir;
};

// Letters A to Z repeating, so a slice shows where it came from: byte 100 is W.
std::string pattern(int n) {
  std::string s(n, 0);
  for (int i = 0; i < n; ++i) s[i] = char('A' + i % 26);
  return s;
}

// Closes the memory file when the test scope ends, including after a failed assertion returns
// early.
struct Closer {
  MemFile* f;
  ~Closer() { wmclose(f); }
};

TEST_F(Memra2, OpenSizes) {
  // Default sizes: wmopen makes 512 bytes and wmopenb with size 0 makes 128; wmopenbh takes the
  // given size, zero-filled, with position 0.
  MemFile* a = wmopen("a name longer than sixteen", "w+");
  MemFile* b = wmopenb(nullptr, "w", 0);
  MemFile* c = wmopenbh("c", 16);
  EXPECT_EQ(wmlength(a), 512);
  // The name field keeps only its first 16 bytes.
  EXPECT_EQ(std::string(a->name, 16), "a name longer th");
  EXPECT_EQ(wmlength(b), 128);
  EXPECT_EQ(wmlength(c), 16);
  EXPECT_EQ(wmtell(c), 0);
  EXPECT_EQ(std::string(c->data, 16), std::string(16, '\0'));
  wmclose(a);
  wmclose(b);
  wmclose(c);
  // Closing null is accepted.
  wmclose(nullptr);
}

TEST_F(Memra2, GrowthLeavesOneByteBeyondEachAppend) {
  MemFile* f = wmopenb("g", "w", 16);
  Closer keep{f};
  // Ten bytes fit in the 16-byte block, so it does not grow.
  EXPECT_EQ(wmwrites(f, "0123456789", 10, -1), 10);
  EXPECT_EQ(wmlength(f), 16);
  // Seeking to the end with whence 2 lands at 16 and grows the block by one byte, to 17.
  EXPECT_EQ(wmseek(f, 0, 2), 1);
  EXPECT_EQ(wmlength(f), 17);
  EXPECT_EQ(wmtell(f), 16);
  // Four bytes at 16 end at 20; the size becomes 21, one past them.
  EXPECT_EQ(wmwrites(f, "abcd", 4, -1), 4);
  EXPECT_EQ(wmlength(f), 21);
  EXPECT_EQ(wmtell(f), 20);
  // A write that ends exactly at the size does not grow the block.
  EXPECT_EQ(wmwrites(f, "z", 1, 20), 1);
  EXPECT_EQ(wmlength(f), 21);
  // A seek far beyond the end grows to the target plus one, and the new bytes read as zeros.
  EXPECT_EQ(wmseek(f, 100, 0), 1);
  EXPECT_EQ(wmlength(f), 101);
  char buffer[4] = {1, 1, 1, 1};
  EXPECT_EQ(wmreads(f, buffer, 4, 40), 4);
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
  EXPECT_EQ(std::string(f->data + 16, 4), "abcd");
}

TEST_F(Memra2, ReadsStopAtTheSize) {
  MemFile* f = wmopenbh("r", 16);
  Closer keep{f};
  std::memcpy(f->data, "ABCDEFGHIJKLMNOP", 16);
  char buffer[100];
  // Only 16 - 10 = 6 bytes exist from offset 10; the position ends at the size.
  EXPECT_EQ(wmreads(f, buffer, 100, 10), 6);
  EXPECT_EQ(std::string(buffer, 6), "KLMNOP");
  EXPECT_EQ(wmtell(f), 16);
  // At the end wmgetc yields 0.
  EXPECT_EQ(wmgetc(f), 0);
  // wmread counts a partly read last item as one.
  wmseek(f, 0, 0);
  // Item size 5, count 4: 16 bytes hold 3 whole items plus 1 byte of a fourth, which counts, so 4.
  EXPECT_EQ(wmread(buffer, 5, 4, f), 4);
  EXPECT_EQ(wmread(buffer, 5, 4, f), 0);
  // An explicit offset equal to the size is past the end: fatal, id 32.
  EXPECT_FATAL(wmreads(f, buffer, 1, 16), "specified seek pointer is past the end of file");
  EXPECT_TRUE(said(32, "specified seek pointer is past the end of file"));
}

TEST_F(Memra2, LinesAndCharacters) {
  MemFile* f = wmopenbh("l", 4);
  Closer keep{f};
  EXPECT_EQ(wmputs("ab\ncd", f), 3);  // up to the line feed, with a carriage return before it
  EXPECT_EQ(wmputs("xy", f), 2);
  // An empty string writes nothing and gives -1.
  EXPECT_EQ(wmputs("", f), -1);
  EXPECT_EQ(wmputc('!', f), '!');
  // The cd after the line feed was not written.
  EXPECT_EQ(std::string(f->data, 7), "ab\r\nxy!");
  wmseek(f, 0, 0);
  char line[16];
  // The stored line is ab, without its line end.
  EXPECT_EQ(wmgets(line, sizeof line, f), 3);
  EXPECT_STREQ(line, "ab");
  EXPECT_EQ(wmgets(line, 3, f), 2);  // at most size - 1 characters
  EXPECT_STREQ(line, "xy");
  EXPECT_EQ(wmgetc(f), '!');
  EXPECT_EQ(wmgets(line, sizeof line, nullptr), 0);
}

TEST_F(Memra2, LongsAndCountedStrings) {
  MemFile* f = wmopenbh("n", 10);
  Closer keep{f};
  const unsigned char bytes[10] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 'h', 'i'};
  std::memcpy(f->data, bytes, 10);
  // Longs are little-endian: bytes 78 56 34 12 read as 0x12345678.
  EXPECT_EQ(wmgetlong(f, 0), 0x12345678);
  // Offset -1 reads at the current position, 4; four 0xFF bytes give -1.
  EXPECT_EQ(wmgetint(f, -1), -1);
  EXPECT_EQ(wmtell(f), 8);
  EXPECT_EQ(wmgetlong(f, -1), 0);  // fewer than 4 bytes left
  EXPECT_EQ(wmtell(f), 8);

  char out[8];
  std::memset(out, 'x', sizeof out);
  // Only hi is copied, so out[2] keeps its x.
  EXPECT_EQ(wmgetbstr(f, out, 5, 8), 1);  // short: only 2 bytes left
  EXPECT_EQ(std::string(out, 3), "hix");
  EXPECT_EQ(wmtell(f), 9);  // size - 1
  std::memset(out, 'x', sizeof out);
  f->data[6] = 0;
  // From offset 5 it copies 0xFF, stops at the zero byte and zeroes the rest of the 3 counted
  // bytes; out[3] keeps its x, and the position ends at 5 + 3 = 8.
  EXPECT_EQ(wmgetbstr(f, out, 3, 5), 1);  // stops at the 0 and zero-fills the counted characters
  EXPECT_EQ(std::string(out, 4), std::string("\xFF\0\0x", 4));
  EXPECT_EQ(wmtell(f), 8);
  // Offset 10 equals the size, so it is past the end: fatal.
  EXPECT_FATAL(wmgetlong(f, 10), "past the end of file");
}

TEST_F(Memra2, ResizeKeepsAPositionInsideTheBlock) {
  MemFile* f = wmopenbh("z", 64);
  Closer keep{f};
  wmseek(f, 50, 0);
  // Shrinking to 20 moves position 50 to 19, the last byte.
  EXPECT_EQ(wmresize(f, 20), 1);
  EXPECT_EQ(wmlength(f), 20);
  EXPECT_EQ(wmtell(f), 19);
  // Resizing to 0 leaves position 0, and a later write grows the block again.
  EXPECT_EQ(wmresize(f, 0), 1);
  EXPECT_EQ(wmlength(f), 0);
  EXPECT_EQ(wmtell(f), 0);
  EXPECT_EQ(wmwrites(f, "abc", 3, -1), 3);
  EXPECT_EQ(std::string(f->data, 3), "abc");
}

TEST_F(Memra2, FatalMisuse) {
  // wmopenb refuses mode r here, with id 0.
  EXPECT_FATAL(wmopenb("x", "r", 10), "bad permission byte");
  EXPECT_TRUE(said(0, "bad permission byte"));
  MemFile* f = wmopenbh("x", 8);
  Closer keep{f};
  // Whence 3 and a seek to -9 from position 0 are both fatal.
  EXPECT_FATAL(wmseek(f, 0, 3), "bad seek parameter");
  EXPECT_FATAL(wmseek(f, -9, 1), "bad seek parameter");
  // A null file is fatal for wmlength and wmwrites; the calls below return a plain value instead.
  EXPECT_FATAL(wmlength(nullptr), "bad file pointer");
  EXPECT_FATAL(wmwrites(nullptr, "a", 1, -1), "bad file pointer");
  EXPECT_EQ(wmseek(nullptr, 0, 0), 0);
  EXPECT_EQ(wmtell(nullptr), -1);
  EXPECT_EQ(wmtellptr(nullptr), nullptr);
  EXPECT_EQ(wmgetc(nullptr), 0);
  EXPECT_EQ(wmputc('a', nullptr), 0);
  EXPECT_EQ(wmputs("a", nullptr), -1);
}

TEST_F(Memra2, SaveAtAnOffsetPadsWithZeros) {
  std::string path = dir.file("tree.bin");
  MemFile* f = wmopenbh("s", 8);
  Closer keep{f};
  std::memcpy(f->data, "12345678", 8);
  // Offset 1000 in a new file gives 1000 zeros, then the block; the result is offset + size, 1008.
  EXPECT_EQ(wmfmsave(f, path.c_str(), 1000), 1008);
  std::string saved = harness::readFile(path);
  EXPECT_EQ(saved, std::string(1000, '\0') + "12345678");
  // In place at an offset inside the file: the rest stays.
  std::memcpy(f->data, "abcdefgh", 8);
  // 996 + 8 = 1004, and bytes 1004 to 1007 keep 5678.
  EXPECT_EQ(wmfmsave(f, path.c_str(), 996), 1004);
  saved = harness::readFile(path);
  EXPECT_EQ(saved, std::string(996, '\0') + "abcdefgh5678");
  // -1 writes from the start.
  EXPECT_EQ(wmfmsave(f, path.c_str(), -1), 8);
  EXPECT_EQ(harness::readFile(path).substr(0, 9), std::string("abcdefgh\0", 9));
  EXPECT_EQ(harness::readFile(path).size(), 1008u);
  // Just beyond the end: (offset - end + 1) zeros, then the block over the last of them.
  EXPECT_EQ(wmfmsave(f, path.c_str(), 1010), 1018);
  EXPECT_EQ(harness::readFile(path).substr(1004), std::string("5678\0\0", 6) + "abcdefgh");
}

TEST_F(Memra2, CopyAndInputFromDiskFiles) {
  std::string path = dir.file("data.bin");
  std::string bytes = pattern(250);
  harness::writeFile(path, bytes);

  // Length 0 copies from offset 100 to the end: 150 bytes.
  MemFile* c = wmfmcopy(path.c_str(), 0, 100);
  EXPECT_EQ(wmlength(c), 150);
  EXPECT_EQ(std::string(c->data, 150), bytes.substr(100));
  wmclose(c);
  // Length 20 from offset 5.
  c = wmfmcopy(path.c_str(), 20, 5);
  EXPECT_EQ(wmlength(c), 20);
  EXPECT_EQ(std::string(c->data, 20), bytes.substr(5, 20));
  wmclose(c);
  // Offset 300 lies past the 250-byte file.
  EXPECT_FATAL(wmfmcopy(path.c_str(), 300, 0), "bad file read");

  MemFile* f = wmopenbh("in", 10);
  Closer keep{f};
  wmseek(f, 4, 0);
  // Mode a puts up to 30 bytes from file offset 240 at position 4; only 10 exist, so the size
  // becomes 4 + 10 = 14 and the position stays 4.
  EXPECT_EQ(wmfinputnfrom(path.c_str(), "a", f, 30, 240), 1);  // only 10 bytes left there
  EXPECT_EQ(wmlength(f), 14);
  EXPECT_EQ(wmtell(f), 4);
  EXPECT_EQ(std::string(f->data + 4, 10), bytes.substr(240));
  // Mode r replaces the whole block with the file and sets position 0.
  EXPECT_EQ(wmfinput(path.c_str(), "r", f), 1);
  EXPECT_EQ(wmlength(f), 250);
  EXPECT_EQ(wmtell(f), 0);
  EXPECT_EQ(std::string(f->data, 250), bytes);
  // Nothing taken in mode "r" leaves an empty, still usable memory file.
  EXPECT_EQ(wmfinputnfrom(path.c_str(), "r", f, 0, 0), 1);
  EXPECT_EQ(wmlength(f), 0);
  EXPECT_EQ(wmtell(f), 0);

  // w is not an input mode; a missing file gives id 128.
  EXPECT_FATAL(wmfinput(path.c_str(), "w", f), "bad io mode");
  EXPECT_FATAL(wmfinput(dir.file("missing").c_str(), "r", f), "input file not found");
  EXPECT_TRUE(said(128, "input file not found"));
}

TEST_F(Memra2, OutputWritesTheWholeBlock) {
  std::string path = dir.file("out.bin");
  MemFile* f = wmopenbh("o", 5);
  Closer keep{f};
  std::memcpy(f->data, "hello", 5);
  // Mode r replaces the file's contents, and mode a appends to them.
  EXPECT_EQ(wmfoutput(path.c_str(), "r", f), 1);
  EXPECT_EQ(harness::readFile(path), "hello");
  EXPECT_EQ(wmfoutput(path.c_str(), "a", f), 1);
  EXPECT_EQ(harness::readFile(path), "hellohello");
  EXPECT_EQ(wmfoutput(path.c_str(), "r", f), 1);
  EXPECT_EQ(harness::readFile(path), "hello");
  // No other file is left in the directory.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"});
  // Appending to a missing file is fatal.
  EXPECT_FATAL(wmfoutput(dir.file("none").c_str(), "a", f), "unable to write to file");
  EXPECT_FATAL(wmfoutput(path.c_str(), "x", f), "bad io mode");
}

TEST_F(Memra2, IoTableServesMemoryFiles) {
  // wmiodef with null returns memra2's own table; given a table, it fills that table and returns
  // it.
  IoTable own = *wmiodef(nullptr);
  IoTable t{};
  EXPECT_EQ(wmiodef(&t), &t);
  // The exists, remove and tempname entries stay null; getc is the same function as in the own
  // table.
  EXPECT_EQ(t.exists, nullptr);
  EXPECT_EQ(t.remove, nullptr);
  EXPECT_EQ(t.tempname, nullptr);
  EXPECT_EQ(t.getc, own.getc);

  // Through the table: a 4-byte block, then abc, d and ef bring the position to 6.
  void* h = t.openb("io", "w+", 4);
  EXPECT_EQ(t.filelength(h), 4);
  EXPECT_EQ(t.writes(h, "abc", 3, -1), 3);
  EXPECT_EQ(t.putc('d', h), 'd');
  // Item size 1, count 2.
  EXPECT_EQ(t.write("ef", 1, 2, h), 2);
  EXPECT_EQ(t.tell(h), 6);
  EXPECT_EQ(t.seek(h, 1, 0), 1);
  EXPECT_EQ(t.getc(h), 'b');
  char buffer[8] = {};
  EXPECT_EQ(t.read(buffer, 2, 2, h), 2);
  EXPECT_STREQ(buffer, "cdef");
  EXPECT_EQ(t.reads(h, buffer, 2, 0), 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  t.close(h);
  // open makes the same 512-byte block as wmopen.
  void* o = t.open("io", "w");
  EXPECT_EQ(t.filelength(o), 512);
  t.close(o);
}

}  // namespace
