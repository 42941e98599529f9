/*
 * Exercises lineo2 series: fixed-length elements stored back to back in a file, optionally after a
 * leading data block and before a trailing one. Elements are read through a window of cache count
 * + 1 elements, and a miss reloads the window starting at the missed index. Tests build files
 * directly or through create_series, open them with SeriesOpen descriptors, and compare elements,
 * counts, file bytes and the file-read tally from lineo2::testing. Changes made by replace_element
 * stay in the window until it moves or the series closes, and remove_series discards them. Refused
 * calls are checked with EXPECT_FATAL and the message id in lineo2::strings seen by the
 * ScriptedSink, and sort results are compared with a case-insensitive reference order.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "lineo2.h"
#include "lineo2_testing.h"

namespace {

using lineo2::Series;
using lineo2::SeriesOpen;

// Element length used by most tests; element i of a series therefore sits at byte offset + i * 8
// of its file.
constexpr int kLen = 8;

// Element i of the test series: "el" and the index, zero-padded to the element length.
std::string elementText(int i, int length = kLen) {
  std::string s = "el" + std::to_string(i);
  // Padding with zero bytes fills the rest, so element 3 is el3 followed by five zeros;
  // comparisons cover every byte, padding included.
  s.resize(std::size_t(length), '\0');
  return s;
}

// Copies exactly length bytes, embedded zeros included, so a comparison sees an element's padding
// as well as its text.
std::string bytesOf(const void* p, int length) {
  return std::string(static_cast<const char*>(p), std::size_t(length));
}

// Copies at once: the pointer element returns lies in the series' window and shows other data once
// the window moves, as WindowReadsRunsOfCacheCountPlusOne checks.
std::string elementAt(Series* s, int i) { return bytesOf(lineo2::element(s, i), s->elementLength); }

// A series file of n test elements, written directly, between optional data blocks.
std::string seriesBytes(int n, const std::string& lead = {}, const std::string& trail = {}) {
  // Lays bytes out as a layout-typed file holds them: lead block, then n elements back to back,
  // then trail block.
  std::string b = lead;
  for (int i = 0; i < n; ++i) b += elementText(i);
  return b + trail;
}

// Builds a read-only descriptor with fields in the order name, element length, cache count,
// offset, writable, stream, count, type. It keeps name's character pointer, so name must outlive
// the descriptor and any series opened from it.
SeriesOpen reading(const std::string& name, int count = 0, int offset = 0, int type = 0, int cache = 3) {
  return SeriesOpen{name.c_str(), kLen, cache, offset, 0, nullptr, count, type};
}

class SeriesTest : public ::testing::Test {
 protected:
  // Every test counts file reads from zero.
  void SetUp() override { lineo2::testing::resetFileReads(); }
  harness::TempDir dir;
  harness::ScriptedSink sink;
  const std::string main = dir.file("s.dat");  // outlives every descriptor that names it
  const std::string& path() const { return main; }
  // Other files in the same temporary directory, for tests that need one file per case.
  std::string path(const std::string& name) const { return dir.file(name); }
};

// Every layout round-trips: create, write the elements and data blocks, close, reopen, read. A scan
// in index order reads the file once per window of cache count + 1 elements.
TEST_F(SeriesTest, EveryLayoutRoundTrips) {
  // The lead is 20 bytes, so the layouts with a leading block put the first element at file offset
  // 20.
  const std::string lead(20, 'L'), trail = "TRAILER";
  struct Case {
    int type;
    bool leading, trailing;
  };
  for (const Case& c : {Case{lineo2::NORMAL_SERIES, false, false}, Case{lineo2::DATA_THEN_SERIES, true, false},
                        Case{lineo2::SERIES_THEN_DATA, false, true},
                        Case{lineo2::DATA_THEN_SERIES_THEN_DATA, true, true}}) {
    SCOPED_TRACE(c.type);
    const std::string name = path("layout" + std::to_string(c.type));
    // The last argument sizes the leading block and becomes the series offset, as the next
    // assertion checks.
    Series* s = c.leading ? lineo2::create_data_then_series(name.c_str(), 0, kLen, 3, int(lead.size()))
                          : lineo2::create_series(name.c_str(), kLen, 3);
    ASSERT_EQ(s->offset, c.leading ? 20 : 0);
    // Position 0 writes the lead at the start of the file; position -1 below puts the trailer
    // directly after the last element.
    if (c.leading) lineo2::write_data(s, lead.data(), uint16_t(lead.size()), 0);
    // Index -1 appends, so the count climbs to 10.
    for (int i = 0; i < 10; ++i) lineo2::write_series(s, elementText(i).data(), -1);
    EXPECT_EQ(s->count, 10);
    if (c.trailing) lineo2::write_data(s, trail.data(), uint16_t(trail.size()), -1);
    lineo2::close_series(s);
    const std::string expected = seriesBytes(10, c.leading ? lead : "", c.trailing ? trail : "");
    ASSERT_EQ(harness::readFile(name), expected);

    // The descriptor follows the rules that BadLayoutsAreFatal enforces: an offset only when data
    // leads, a count only when data trails.
    const int offset = c.leading ? 20 : 0;
    const int count = c.trailing ? 10 : 0;
    SeriesOpen d = reading(name, count, offset, c.type);
    s = lineo2::open_series(&d);
    ASSERT_EQ(s->count, 10);
    lineo2::testing::resetFileReads();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(elementAt(s, i), elementText(i));
    // Three cached elements plus the requested one make a window of four, so a scan of 10 loads
    // windows at 0, 4 and 8: three file reads.
    EXPECT_EQ(lineo2::testing::fileReads(), 3);
    std::string block(lead.size(), '\0');
    if (c.leading) {
      lineo2::read_data(s, block.data(), uint16_t(block.size()), 0);
      EXPECT_EQ(block, lead);
    }
    if (c.trailing) {
      block.assign(trail.size(), '\0');
      // The trailer starts after the elements: byte 80 for SERIES_THEN_DATA, 20 + 80 = 100 when
      // data also leads.
      lineo2::read_data(s, block.data(), uint16_t(block.size()), offset + 10 * kLen);
      EXPECT_EQ(block, trail);
    }
    lineo2::close_series(s);

    // Opened for writing, a replaced element reaches the file on close and nothing else changes.
    d.writable = 1;
    // The same descriptor made writable; only NORMAL_SERIES refuses a count or an offset together
    // with write permission.
    s = lineo2::open_series(&d);
    const std::string changed = elementText(99);
    lineo2::replace_element(s, changed.data(), 9);
    lineo2::close_series(s);
    std::string after = expected;
    // Element 9 sits at offset + 72, byte 92 when the 20-byte lead comes first.
    after.replace(std::size_t(offset + 9 * kLen), kLen, changed);
    EXPECT_EQ(harness::readFile(name), after);
  }
}

TEST_F(SeriesTest, BadLayoutsAreFatal) {
  harness::writeFile(path(), seriesBytes(5));
  struct Case {
    int type, writable, count, offset, id;
    const char* text;
  };
  // Each row breaks one layout rule: type, writable, count and offset, then the message id in
  // lineo2::strings and its text. Types 0 to 3 match the layouts named in the messages.
  const Case cases[] = {
      {0, 1, 3, 0, 224, "Both write permission and number of elements specified for a NORMAL_SERIES type...series not opened."},
      {0, 1, 0, 8, 240, "Both write permission and file offset specified for a NORMAL_SERIES type ...series not opened."},
      {1, 0, 3, 8, 256, "Number of elements specified for a DATA_THEN_SERIES type...series not opened."},
      {1, 0, 0, 0, 272, "No file offset specified for a DATA_THEN_SERIES type...series not opened."},
      {2, 0, 0, 0, 288, "Number of elements not specified for a SERIES_THEN_DATA type...series not opened."},
      {2, 0, 3, 8, 304, "Offset specified for a SERIES_THEN_DATA type...series not opened."},
      {3, 0, 0, 8, 320, "Number of elements not specified for a DATA_THEN_SERIES_THEN_DATA type...series not opened."},
      {3, 0, 3, 0, 336, "Offset not specified for a DATA_THEN_SERIES_THEN_DATA type...series not opened."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string name = path();
    SeriesOpen d{name.c_str(), kLen, 3, c.offset, c.writable, nullptr, c.count, c.type};
    // The open is fatal, and the sink must have received the message under its id.
    EXPECT_FATAL(lineo2::open_series(&d), c.text);
    EXPECT_TRUE(harness::hasMessage(sink, &lineo2::strings, c.id, c.text));
  }
  // A read-only NORMAL_SERIES may name a stretch by offset and count; unknown types go unchecked.
  for (int type : {0, 7}) {
    const std::string name = path();
    // Offset 8 skips one 8-byte element and count 2 takes the next two, so series element 1 is
    // file element 2.
    SeriesOpen d{name.c_str(), kLen, 3, 8, 0, nullptr, 2, type};
    Series* s = lineo2::open_series(&d);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(elementAt(s, 1), elementText(2));
    lineo2::close_series(s);
  }
}

TEST_F(SeriesTest, OpenWithoutAUsableDescriptorIsFatal) {
  EXPECT_FATAL(lineo2::open_series(nullptr), "Series open structure does not exist...series not opened.");
  EXPECT_TRUE(harness::hasMessage(sink, &lineo2::strings, 160, "Series open structure does not exist...series not opened."));
  SeriesOpen d = reading(path());
  // A zero element length is refused with the same message as a missing descriptor, id 160.
  d.elementLength = 0;
  EXPECT_FATAL(lineo2::open_series(&d), "Series open structure does not exist");
  // Neither a name nor a stream, so the descriptor names no file at all.
  d = SeriesOpen{nullptr, kLen, 3, 0, 0, nullptr, 0, 0};
  EXPECT_FATAL(lineo2::open_series(&d), "Series name and stream not specified...series not opened.");
  EXPECT_TRUE(harness::hasMessage(sink, &lineo2::strings, 192, "Series name and stream not specified...series not opened."));
}

TEST_F(SeriesTest, CountComesFromTheFileLength) {
  // A 100-byte file of filler; the count is the number of whole elements in the bytes after the
  // offset.
  harness::writeFile(path(), std::string(100, 'x'));
  struct Case {
    int length, offset, type, expected;
  };
  // Worked cases: 100 / 18 = 5, (100 - 10) / 18 = 5, (100 - 11) / 18 = 89 / 18 = 4, 100 / 7 = 14;
  // a partial last element is dropped.
  for (const Case& c : {Case{18, 0, 0, 5}, Case{18, 10, 1, 5}, Case{18, 11, 1, 4}, Case{7, 0, 0, 14}}) {
    const std::string name = path();
    // Count 0 leaves the count to the file length.
    SeriesOpen d{name.c_str(), c.length, 0, c.offset, 0, nullptr, 0, c.type};
    Series* s = lineo2::open_series(&d);
    EXPECT_EQ(s->count, c.expected) << c.length << " at " << c.offset;
    lineo2::close_series(s);
  }
}

TEST_F(SeriesTest, SeriesOverTheCallersFile) {
  harness::writeFile(path(), seriesBytes(4));
  fylo2::File* f = fylo2::wfopenb(path().c_str(), "r", 0);
  // No name, but the caller's open stream in the sixth field, with a two-element window.
  SeriesOpen d{nullptr, kLen, 1, 0, 0, f, 0, 0};
  Series* s = lineo2::open_series(&d);
  EXPECT_EQ(s->count, 4);
  EXPECT_EQ(elementAt(s, 3), elementText(3));
  lineo2::close_series(s);
  // The file is still the caller's to use and close.
  char first[kLen];
  // A read at offset 0 after close_series shows the stream is still open.
  EXPECT_EQ(fylo2::wfreads(f, first, kLen, 0), kLen);
  EXPECT_EQ(bytesOf(first, kLen), elementText(0));
  fylo2::wfclose(f);
}

TEST_F(SeriesTest, WindowReadsRunsOfCacheCountPlusOne) {
  harness::writeFile(path(), seriesBytes(12));
  // Default cache count 3 gives a window of four elements, starting wherever a miss happens.
  SeriesOpen d = reading(path());
  Series* s = lineo2::open_series(&d);
  void* first = lineo2::element(s, 0);
  EXPECT_EQ(bytesOf(first, kLen), elementText(0));
  // Element 0 loaded elements 0 to 3, so element 3 costs no read; element 4 misses and loads 4 to
  // 7.
  EXPECT_EQ(elementAt(s, 3), elementText(3));
  EXPECT_EQ(elementAt(s, 4), elementText(4));
  // open_series made none of the counted reads: there is one per window load so far.
  EXPECT_EQ(lineo2::testing::fileReads(), 2);
  // The window now starts at 4: the old pointer shows element 4, and going back reads again.
  EXPECT_EQ(bytesOf(first, kLen), elementText(4));
  EXPECT_EQ(elementAt(s, 7), elementText(7));
  EXPECT_EQ(lineo2::testing::fileReads(), 2);
  // Element 3 misses again, and the window now starts at 3, covering 3 to 6.
  EXPECT_EQ(elementAt(s, 3), elementText(3));
  EXPECT_EQ(lineo2::testing::fileReads(), 3);
  // copy_element outside the window reads the file but leaves the window where it is.
  char copy[kLen];
  lineo2::copy_element(s, 11, copy);
  EXPECT_EQ(bytesOf(copy, kLen), elementText(11));
  EXPECT_EQ(lineo2::testing::fileReads(), 4);
  // Elements 5 and 6 lie in the window 3 to 6, so neither this copy nor the element call below
  // reads the file.
  lineo2::copy_element(s, 5, copy);
  EXPECT_EQ(bytesOf(copy, kLen), elementText(5));
  EXPECT_EQ(elementAt(s, 6), elementText(6));
  EXPECT_EQ(lineo2::testing::fileReads(), 4);
  lineo2::close_series(s);

  // Without a cache every access to another element reads it.
  d.cacheCount = 0;
  // Cache count 0 makes a one-element window: of the accesses 0, 0, 1, 2, 1 only the repeated 0
  // hits, so four reads.
  s = lineo2::open_series(&d);
  lineo2::testing::resetFileReads();
  for (int i : {0, 0, 1, 2, 1}) EXPECT_EQ(elementAt(s, i), elementText(i));
  EXPECT_EQ(lineo2::testing::fileReads(), 4);
  lineo2::close_series(s);
}

// A count beyond the bytes in the file: the window holds what could be read and zeros after it; a
// window that would read nothing at all is fatal.
TEST_F(SeriesTest, ShortFileFillsTheRestOfTheWindowWithZeros) {
  // Five elements and a 2-byte tail make 42 bytes, while the descriptor claims 9 elements.
  harness::writeFile(path(), seriesBytes(5) + "TR");
  SeriesOpen d = reading(path(), 9, 0, lineo2::SERIES_THEN_DATA);
  Series* s = lineo2::open_series(&d);
  EXPECT_EQ(elementAt(s, 0), elementText(0));  // a full window first, so stale bytes would show
  // Element 4 loads the window 4 to 7 from byte 32, where only element 4 and the 2 tail bytes
  // exist.
  EXPECT_EQ(elementAt(s, 4), elementText(4));
  EXPECT_EQ(elementAt(s, 5), std::string("TR") + std::string(6, '\0'));
  EXPECT_EQ(elementAt(s, 6), std::string(kLen, '\0'));
  // The window for element 8 would start at byte 64, past the 42-byte end; nothing is read and the
  // call is fatal with id 464.
  EXPECT_FATAL(lineo2::element(s, 8), "Series read failed.");
  EXPECT_TRUE(harness::hasMessage(sink, &lineo2::strings, 464, "Series read failed."));
  lineo2::close_series(s);
}

TEST_F(SeriesTest, IndexOutOfBoundsNamesTheFileAndTheFunction) {
  harness::writeFile(path(), seriesBytes(3));
  // Count 3 comes from the file length, so indices 0 to 2 are valid.
  SeriesOpen d = reading(path());
  d.writable = 1;
  Series* s = lineo2::open_series(&d);
  char buffer[kLen] = {};
  // The message carries the index, the series' file name and the name of the refusing function; id
  // 32 is checked for element.
  auto text = [&](int i, const char* function) {
    return "Element index " + std::to_string(i) + " out of bounds in series " + path() + " function " + function;
  };
  EXPECT_FATAL(lineo2::element(s, 3), text(3, "element"));
  EXPECT_TRUE(harness::hasMessage(sink, &lineo2::strings, 32, text(3, "element")));
  EXPECT_FATAL(lineo2::element(s, -1), text(-1, "element"));
  EXPECT_FATAL(lineo2::copy_element(s, 3, buffer), text(3, "copy_element"));
  EXPECT_FATAL(lineo2::replace_element(s, buffer, 4), text(4, "replace_element"));
  EXPECT_FATAL(lineo2::delete_element(s, 3), text(3, "delete_element"));
  lineo2::close_series(s);
}

TEST_F(SeriesTest, ReadOnlySeriesRefusesChanges) {
  harness::writeFile(path(), seriesBytes(3));
  SeriesOpen d = reading(path());
  Series* s = lineo2::open_series(&d);
  const std::string e = elementText(7);
  EXPECT_FATAL(lineo2::replace_element(s, e.data(), 0),
               "Warning...element replace attempt for a non-writable series intercepted.");
  EXPECT_TRUE(harness::hasMessage(sink, &lineo2::strings, 496,
                                  "Warning...element replace attempt for a non-writable series intercepted."));
  // write_series and delete_element share this message, id 432.
  const char* refused = "Warning...write attempt for a non-writable series intercepted.";
  EXPECT_FATAL(lineo2::write_series(s, e.data(), -1), refused);
  EXPECT_TRUE(harness::hasMessage(sink, &lineo2::strings, 432, refused));
  EXPECT_FATAL(lineo2::delete_element(s, 0), refused);
  EXPECT_FATAL(lineo2::sort_series(s, nullptr), "Series cannot be sorted without write permission.");
  EXPECT_TRUE(harness::hasMessage(sink, &lineo2::strings, 112, "Series cannot be sorted without write permission."));
  lineo2::close_series(s);
  // Nothing reached the file: it is unchanged after close.
  EXPECT_EQ(harness::readFile(path()), seriesBytes(3));
}

TEST_F(SeriesTest, NullSeriesIsFatal) {
  EXPECT_FATAL(lineo2::close_series(nullptr), "Warning...attempt to close a null series intercepted.");
  EXPECT_TRUE(harness::hasMessage(sink, &lineo2::strings, 400, "Warning...attempt to close a null series intercepted."));
  EXPECT_FATAL(lineo2::remove_series(nullptr), "Warning...attempt to remove a null series intercepted.");
  EXPECT_TRUE(harness::hasMessage(sink, &lineo2::strings, 480, "Warning...attempt to remove a null series intercepted."));
}

TEST_F(SeriesTest, ReplacedElementsReachTheFileOnlyThroughWriteBack) {
  harness::writeFile(path(), seriesBytes(10));
  // Cache count 2 gives a window of three elements, 0 to 2 after the first access.
  SeriesOpen d = reading(path(), 0, 0, 0, 2);
  d.writable = 1;
  Series* s = lineo2::open_series(&d);
  const std::string a = elementText(50), b = elementText(51);
  // The change stays in the window, and the file still holds the original.
  lineo2::replace_element(s, a.data(), 1);
  EXPECT_EQ(harness::readFile(path()), seriesBytes(10)) << "written before the window moved";
  // Moving the window writes the changed one back.
  lineo2::replace_element(s, b.data(), 8);
  std::string expected = seriesBytes(10);
  expected.replace(1 * kLen, kLen, a);
  EXPECT_EQ(harness::readFile(path()), expected);
  lineo2::close_series(s);
  // Closing writes the last dirty window, with b at index 8.
  expected.replace(8 * kLen, kLen, b);
  EXPECT_EQ(harness::readFile(path()), expected);

  // Removing a series, or an alias of it, drops a dirty window unwritten.
  s = lineo2::open_series(&d);
  // The alias reads the file as the close above left it.
  Series* alias = lineo2::alias_series(s);
  EXPECT_EQ(elementAt(alias, 8), b);
  lineo2::replace_element(alias, a.data(), 0);
  // Removing the alias discards its dirty element 0 and leaves the file, which s still reads.
  lineo2::remove_series(alias);
  EXPECT_EQ(elementAt(s, 0), elementText(0));
  lineo2::close_series(s);
  EXPECT_EQ(harness::readFile(path()), expected);
  s = lineo2::open_series(&d);
  lineo2::replace_element(s, a.data(), 0);
  // Removing the series itself deletes its file, dirty window and all.
  lineo2::remove_series(s);
  EXPECT_FALSE(harness::fs::exists(path()));
}

TEST_F(SeriesTest, ReplaceWithDataFromTheWindowItself) {
  harness::writeFile(path(), seriesBytes(10));
  // Cache count 1 gives a window of two elements.
  SeriesOpen d = reading(path(), 0, 0, 0, 1);
  d.writable = 1;
  Series* s = lineo2::open_series(&d);
  // The source bytes lie in the window for 0 and 1, which must move to reach index 9; element 9
  // must still end up holding element 0's text.
  lineo2::replace_element(s, lineo2::element(s, 0), 9);
  EXPECT_EQ(elementAt(s, 9), elementText(0));
  lineo2::close_series(s);
}

TEST_F(SeriesTest, AliasSharesTheFile) {
  harness::writeFile(path(), seriesBytes(6));
  // Read-only with cache count 1; reading 4 leaves s's window on 4 and 5.
  SeriesOpen d = reading(path(), 0, 0, 0, 1);
  Series* s = lineo2::open_series(&d);
  EXPECT_EQ(elementAt(s, 4), elementText(4));
  Series* a = lineo2::alias_series(s);
  EXPECT_EQ(a->aliasSource, s);
  EXPECT_EQ(a->file, s->file);
  // The alias shares the file handle but gets its own window.
  EXPECT_NE(a->window, s->window);
  EXPECT_EQ(elementAt(a, 0), elementText(0));
  EXPECT_EQ(bytesOf(s->window, kLen), elementText(4)) << "the alias moved its source's window";
  // Closing an alias leaves the shared file open for its source.
  lineo2::close_series(a);
  EXPECT_EQ(elementAt(s, 1), elementText(1)) << "closing the alias closed the file";
  lineo2::close_series(s);
}

TEST_F(SeriesTest, SearchIgnoresCaseAndNeedsNoTerminator) {
  // Five bytes per element, so alpha, delta and gamma fill theirs with no terminating zero.
  const int len = 5;
  std::string bytes;
  // The elements are written in case-insensitive order.
  for (const char* name : {"alpha", "Beta", "delta", "gamma"}) {
    std::string e = name;
    e.resize(len, '\0');
    bytes += e;
  }
  harness::writeFile(path(), bytes);
  SeriesOpen d{path().c_str(), len, 1, 0, 0, nullptr, 0, 0};
  Series* s = lineo2::open_series(&d);
  struct Case {
    const char* key;
    int expected;
  };
  // A key matches only a whole element, ignoring case: a longer key, a prefix or an empty key
  // finds nothing and gives -1.
  for (const Case& c : {Case{"beta", 1}, Case{"ALPHA", 0}, Case{"gamma", 3}, Case{"delta", 2},
                        Case{"gammas", -1}, Case{"alp", -1}, Case{"epsilon", -1}, Case{"", -1}}) {
    EXPECT_EQ(lineo2::search_series(s, c.key), c.expected) << c.key;
  }
  lineo2::close_series(s);
  // Without delta, as the simplest case puts it.
  harness::writeFile(path(), bytes.substr(0, 2 * len) + bytes.substr(3 * len));
  s = lineo2::open_series(&d);
  EXPECT_EQ(lineo2::search_series(s, "beta"), 1);
  EXPECT_EQ(lineo2::search_series(s, "delta"), -1);
  lineo2::close_series(s);
}

TEST_F(SeriesTest, SortThenSearch) {
  // Six-byte elements, so Alpha2 fills its element and the others are zero-padded.
  Series* s = lineo2::create_series(path().c_str(), 6, 2);
  for (const char* name : {"gamma", "alpha", "Delta", "beta", "Alpha2"}) {
    std::string e = name;
    e.resize(6, '\0');
    lineo2::write_series(s, e.data(), -1);
  }
  // With no descriptor the default order applies; 1 reports success.
  EXPECT_EQ(lineo2::sort_series(s, nullptr), 1);
  std::vector<std::string> order;
  for (int i = 0; i < s->count; ++i) {
    const char* e = static_cast<const char*>(lineo2::element(s, i));
    // strnlen stops at the first zero or after 6 bytes, which Alpha2 needs since it has no zero.
    order.emplace_back(e, strnlen(e, 6));
  }
  // Case is ignored, and alpha precedes Alpha2 because its zero at byte 5 is below the character
  // 2.
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "Alpha2", "beta", "Delta", "gamma"}));
  EXPECT_EQ(lineo2::search_series(s, "DELTA"), 3);
  EXPECT_EQ(lineo2::search_series(s, "alpha2"), 1);
  lineo2::close_series(s);
  // The sorted order reached the file: its first element is alpha with its padding.
  EXPECT_EQ(harness::readFile(path()).substr(0, 6), std::string("alpha\0", 6));
}

// Appending after a deletion, behind a trailing data block and at a given index all put element i
// at index i.
TEST_F(SeriesTest, WriteSeriesPutsTheElementAtItsIndex) {
  Series* s = lineo2::create_series(path().c_str(), kLen, 3);
  for (int i = 0; i < 2; ++i) lineo2::write_series(s, elementText(i).data(), -1);
  EXPECT_EQ(s->count, 2);
  lineo2::close_series(s);
  EXPECT_EQ(harness::readFile(path()), seriesBytes(2));
  SeriesOpen d = reading(path());
  d.writable = 1;
  s = lineo2::open_series(&d);
  EXPECT_EQ(s->count, 2);

  // After a deletion the file is longer than the elements.
  lineo2::write_series(s, elementText(2).data(), -1);
  // The delete leaves the file 24 bytes long while the count drops to 2, holding el1 and el2.
  EXPECT_EQ(lineo2::delete_element(s, 0), 1);
  EXPECT_EQ(s->count, 2);
  // The append goes to index 2, over the old last slot, not to the end of the file.
  lineo2::write_series(s, elementText(3).data(), -1);
  EXPECT_EQ(s->count, 3);
  EXPECT_EQ(elementAt(s, 2), elementText(3));

  // A given index past the end raises the count to it; one inside overwrites.
  lineo2::write_series(s, elementText(5).data(), 5);
  // Index 5 was past the count of 3, so the count becomes index + 1 = 6.
  EXPECT_EQ(s->count, 6);
  EXPECT_EQ(elementAt(s, 5), elementText(5));
  lineo2::replace_element(s, elementText(7).data(), 1);  // a dirty window goes out first
  // Index 0 is inside the count, so the count stays 6; the replaced element 1 must neither be lost
  // nor overwrite this write.
  lineo2::write_series(s, elementText(8).data(), 0);
  EXPECT_EQ(s->count, 6);
  EXPECT_EQ(elementAt(s, 0), elementText(8));
  EXPECT_EQ(elementAt(s, 1), elementText(7));
  lineo2::close_series(s);
  // Final order: el8 at 0, el7 at 1, el3 at 2.
  EXPECT_EQ(harness::readFile(path()).substr(0, 3 * kLen), elementText(8) + elementText(7) + elementText(3));

  // Elements followed by a data block.
  harness::writeFile(path(), seriesBytes(3) + "DATA");
  // Three elements then a 4-byte block: 28 bytes, with the count given as 3.
  d = reading(path(), 3, 0, lineo2::SERIES_THEN_DATA);
  d.writable = 1;
  s = lineo2::open_series(&d);
  lineo2::write_series(s, elementText(3).data(), -1);
  EXPECT_EQ(s->count, 4);
  EXPECT_EQ(elementAt(s, 3), elementText(3));
  lineo2::close_series(s);
  // The appended element overwrote the block at byte 24, leaving exactly four elements, 32 bytes.
  EXPECT_EQ(harness::readFile(path()), seriesBytes(4));
}

TEST_F(SeriesTest, DeleteShiftsDownAndLeavesTheFileLength) {
  harness::writeFile(path(), seriesBytes(5));
  SeriesOpen d = reading(path(), 0, 0, 0, 1);
  d.writable = 1;
  Series* s = lineo2::open_series(&d);
  // Later elements move down one: 0, 2, 3, 4.
  lineo2::delete_element(s, 1);
  ASSERT_EQ(s->count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(elementAt(s, i), elementText(i < 1 ? i : i + 1));
  // Deleting the last, old element 4, shrinks the count to 3: 0, 2, 3.
  lineo2::delete_element(s, 3);
  EXPECT_EQ(s->count, 3);
  lineo2::close_series(s);
  // Reopened with a computed count, the old last elements show again.
  d.writable = 0;
  // The file keeps its 40 bytes: shifted elements 0, 2, 3, then 4 twice, because the last slot is
  // not cleared.
  s = lineo2::open_series(&d);
  ASSERT_EQ(s->count, 5);
  EXPECT_EQ(elementAt(s, 2), elementText(3));
  EXPECT_EQ(elementAt(s, 3), elementText(4));
  EXPECT_EQ(elementAt(s, 4), elementText(4));
  lineo2::close_series(s);

  harness::writeFile(path(), seriesBytes(1));
  d.writable = 1;
  s = lineo2::open_series(&d);
  // Deleting the only element leaves a count of 0.
  lineo2::delete_element(s, 0);
  EXPECT_EQ(s->count, 0);
  lineo2::close_series(s);
}

TEST_F(SeriesTest, DataBlocksAroundTheElements) {
  Series* s = lineo2::create_data_then_series(path().c_str(), 0, kLen, 2, 12);
  // The 12-byte leading block is zero-filled as soon as the series is created.
  EXPECT_EQ(harness::readFile(path()), std::string(12, '\0'));
  lineo2::write_series(s, elementText(0).data(), -1);
  // Position 2 falls inside the leading block.
  lineo2::write_data(s, "HEAD", 4, 2);
  char head[4];
  lineo2::read_data(s, head, 4, 2);
  EXPECT_EQ(bytesOf(head, 4), "HEAD");
  // Reading at 100, past the end of the file, is fatal with the series read message.
  EXPECT_FATAL(lineo2::read_data(s, head, 4, 100), "Series read failed.");
  lineo2::close_series(s);
  // The 12-byte lead is 2 zeros, HEAD and 6 zeros, then element 0.
  EXPECT_EQ(harness::readFile(path()), std::string(2, '\0') + "HEAD" + std::string(6, '\0') + elementText(0));
}

TEST_F(SeriesTest, TemporarySeriesLeavesNothing) {
  harness::PrivateTmpdir tmp;
  // A null name makes the series use a temporary file, here in the private directory.
  Series* s = lineo2::create_series(nullptr, kLen, 3);
  lineo2::write_series(s, elementText(0).data(), -1);
  EXPECT_FALSE(tmp.dir().empty());
  lineo2::close_series(s);
  EXPECT_TRUE(tmp.dir().empty());
  s = lineo2::create_series(nullptr, kLen, 3);
  // Removing a temporary series also leaves nothing.
  lineo2::remove_series(s);
  EXPECT_TRUE(tmp.dir().empty());
}

// Sorting -------------------------------------------------------------------------------------

int fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The default order: the element as text, ignoring case.
bool textBefore(const std::string& a, const std::string& b) {
  // Compares byte by byte over a's length, with ASCII letters folded to lower case; b must be at
  // least as long. A zero equal in both ends the text, so ab, zero, X and AB, zero, Y compare
  // equal.
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int x = fold(static_cast<unsigned char>(a[i])), y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
    if (x == 0) return false;
  }
  return false;
}

// Seeded, so each case is repeatable.
std::vector<std::string> randomTexts(std::size_t n, int length, unsigned seed) {
  std::mt19937 rng(seed);
  const std::string letters = "abcdeABCDE";
  std::vector<std::string> v;
  for (std::size_t i = 0; i < n; ++i) {
    std::string e(std::size_t(length), '\0');
    // At most six letters and always a zero after them: with length 32, bytes 0 to 5 are letters
    // and byte 6 the terminator.
    const int used = std::min(length - 1, 6);
    for (int j = 0; j < used; ++j) e[std::size_t(j)] = letters[rng() % letters.size()];
    // Bytes after the terminator do not count for the order but keep the elements apart.
    const std::string tag = std::to_string(i);
    // The tag goes at used + 1, byte 7 for length 32, only when it fits with at least one byte to
    // spare.
    if (length > used + 1 + int(tag.size())) e.replace(std::size_t(used + 1), tag.size(), tag);
    v.push_back(e);
  }
  return v;
}

// Checks each output element for equivalence under textBefore against a stable sort of the input,
// so ties may come out in any order. Byte-wise sorts of both sides then check that the same
// elements are present.
void expectSortedLike(std::vector<std::string> input, Series* s) {
  ASSERT_EQ(s->count, int(input.size()));
  std::vector<std::string> out;
  for (int i = 0; i < s->count; ++i) out.push_back(elementAt(s, i));
  std::stable_sort(input.begin(), input.end(), textBefore);
  for (std::size_t i = 0; i < out.size(); ++i)
    ASSERT_FALSE(textBefore(out[i], input[i]) || textBefore(input[i], out[i])) << "at " << i;
  std::sort(out.begin(), out.end());
  std::sort(input.begin(), input.end());
  EXPECT_TRUE(out == input) << "elements lost or duplicated";
}

// Several buffers' worth plus a few, and records long enough to force merge passes (down to the
// longest element a series allows): sorted, and the sort's work files are gone afterwards.
TEST_F(SeriesTest, SortSpillsToDiskAndCleansUp) {
  struct Case {
    int length;
    std::size_t count;
  };
  for (const Case& c : {Case{32, 5 * (64323 / 36) + 7}, Case{16000, 40}, Case{lineo2::kMaxElementLength, 6}}) {
    SCOPED_TRACE(testing::Message() << c.length << " x " << c.count);
    harness::PrivateTmpdir tmp;
    const auto input = randomTexts(c.count, c.length, unsigned(c.length));
    // A temporary series with cache count 100.
    Series* s = lineo2::create_series(nullptr, c.length, 100);
    for (const std::string& e : input) lineo2::write_series(s, e.data(), -1);
    EXPECT_EQ(lineo2::sort_series(s, nullptr), 1);
    // After the sort only the series' own temporary file is left in the private directory.
    EXPECT_EQ(tmp.dir().names().size(), 1u) << "only the series' own file should remain";
    expectSortedLike(input, s);
    lineo2::close_series(s);
    EXPECT_TRUE(tmp.dir().empty());
  }
}

TEST_F(SeriesTest, SortByTheCallersKeys) {
  Series* s = lineo2::create_series(path().c_str(), 8, 3);
  for (int32_t v : {5, -7, 12, 0, 3}) {
    char e[8] = {};
    // Each 8-byte element holds an int32 at bytes 4 to 7 in native byte order; bytes 0 to 3 stay
    // zero.
    std::memcpy(e + 4, &v, 4);
    lineo2::write_series(s, e, -1);
  }
  ordna2::SortDescriptor d{};
  d.recordLength = 8;
  // One key over those values; the result below is in descending signed order.
  d.keys[0] = ordna2::SortKey{5, 4, 'd', 'l'};
  EXPECT_EQ(lineo2::sort_series(s, &d), 1);
  std::vector<int32_t> out;
  for (int i = 0; i < s->count; ++i) {
    int32_t v;
    std::memcpy(&v, static_cast<char*>(lineo2::element(s, i)) + 4, 4);
    out.push_back(v);
  }
  EXPECT_EQ(out, (std::vector<int32_t>{12, 5, 3, 0, -7}));
  // A record length different from the element length is fatal, id 144.
  d.recordLength = 9;
  EXPECT_FATAL(lineo2::sort_series(s, &d), "Series cannot be sorted...record length of series is wrong.");
  EXPECT_TRUE(harness::hasMessage(sink, &lineo2::strings, 144,
                                  "Series cannot be sorted...record length of series is wrong."));
  lineo2::close_series(s);
}

}  // namespace
