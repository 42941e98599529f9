// The record reader of a dat: records by number from fixed-length records, variable-length lines
// with their offsets file, or compressed blocks, served from a block of records in memory.
// Everything read from the files is checked against the files' sizes first: a damaged data,
// offsets or block file gives a warning and no record, never a read outside the file or the block.
// Files are read in windows that grow while reading goes forward, with positioned system reads
// where the engine reads through Fylo2's own I/O table (through the table otherwise, so a test's
// table sees every read). Nothing is mapped into memory: a file that is cut while the set is open
// (a removed disc, a file replaced on a share) fails the reads that reach past its new end, with
// the reader's warning, and never ends the program. Fixed-length records are read straight into
// the block, variable-length lines are padded into it as they are loaded, and compressed blocks
// expanded into it; every record is served from the block, the terminated copy of
// NOLKDatRecordAZ included: its terminator borrows the next record's first byte until the dat's
// next read.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <new>

#include "engine.h"
#include "kompak2.h"
#include "prompt.h"
#include "records/recordrun.h"

namespace nolk {

namespace {

// Variable and compressed blocks hold 20 records: a compressed block is one stored stream of 20
// records, and a variable block takes 20 lines from the offset of its first record, so which
// lines a record comes from stays as it always was.
constexpr int32_t kBlockRecords = 20;

// The largest window on a file (and the largest fixed-length block): big enough that the system
// call per window is small beside copying its bytes (with windows of 64 KiB the calls took a
// fifth of a first pass over a file in the system's cache; larger than 128 KiB saves little more,
// and each page of a window is one more page to touch the first time), small enough to stay in the
// processor's second-level cache while records are taken from it, and a small part of a set's
// memory budget (64 MB for each open set unless its caller lowers it) even with every dat of a set
// open. A window starts at the size of what was asked for and doubles with each forward step, so
// reading records here and there reads no more than it did with blocks of 20.
constexpr int32_t kWindowBytes = 128 * 1024;
constexpr int32_t kFirstWindowBytes = 4096;

// The most bytes of records a variable-length block holds: a load writes each record into it,
// so more records a load save little, while every page of it is one more page to touch.
constexpr int32_t kVariableBlockBytes = 16 * 1024;

enum class Storage { Fixed, Variable, Compressed };

// Bytes a window holds after what it read, so that 64 bytes may be tested from any byte it read.
constexpr int32_t kWindowSpare = 64;

// Bytes of a read-only file held in memory, from `start`.
struct Window {
  fylo2::File* file = nullptr;
  int64_t size = 0;  // the file's size, taken at the open
  std::vector<char> bytes;  // what was read, then at least kWindowSpare bytes of no meaning
  int64_t start = 0;
  int32_t fill = 0;
  int32_t span = 0;  // the size of the next window read while going forward
};

}  // namespace

struct RecordReader : HeldBlock {
  char* record = nullptr;  // record length + 1: a terminated copy of one record
  std::vector<char> blockBytes;  // what `block` points into
  NolkDat* dat = nullptr;
  int32_t blockSize = 0;
  std::vector<char> templ;
  Storage storage = Storage::Fixed;
  int32_t blockRecords = kBlockRecords;  // fixed and variable: grows while reading goes forward
  int32_t mostRecords = kBlockRecords;   // the records the block has room for
  // Sizes are taken once at the open: a set's files do not change while it is open.
  Window text;  // fixed and variable: the data file
  Window rcf;   // variable: the offsets
  const char* textEnd = nullptr;  // variable: the end of the bytes that the text window holds
  // Compressed: the block index, the blocks and their expander.
  Window ccf;
  int32_t ccfCount = 0;
  Window cmp;
  kompak2::Coder* coder = nullptr;
};

inline RecordReader* readerOf(NolkDat* dat) { return static_cast<RecordReader*>(dat->reader); }

IoTable& io() {
  static IoTable table = *fylo2::wfiodef(nullptr);
  return table;
}

namespace {

void warn(const char* text) { fundo2::w(0, text); }
void warnId(int id) { fundo2::w(0, fundo2::loadstat(module(), id)); }

int32_t lengthOf(fylo2::File* file) { return io().filelength(file); }

// Reads up to `length` bytes at `position` of the file into `to`: with Fylo2's own table by
// positioned system reads straight into place, else through the table. The bytes read, fewer
// when the file ends sooner (it was cut since the open), 0 on an error.
int32_t readBytes(fylo2::File* file, int64_t position, char* to, int32_t length) {
  if (io().reads != fylo2::wfiodef(nullptr)->reads || file->fd < 0)
    return std::max(0, io().reads(file, to, length, int32_t(position)));
  int32_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(file->fd, to + done, size_t(length - done), off_t(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += int32_t(n);
  }
  return done;
}

// Buffers of readers closed, kept for the readers opened after them in the process: giving a
// buffer's pages back to the system at a close and having new ones zeroed for the next reader
// costs more, on some systems, than reading a window of records. At most kSpareBuffers are kept,
// none larger than kSpareBytes.
constexpr size_t kSpareBuffers = 4;
constexpr size_t kSpareBytes = size_t(1) << 20;

struct Spares {
  std::mutex lock;
  std::vector<std::vector<char>> kept;
};

Spares& spares() {
  // Never destroyed: a dat closed while the process ends may still give its buffers back.
  static Spares* s = new Spares;
  return *s;
}

// An empty buffer with room for at least `bytes`: the smallest kept one that is large enough,
// else a new one. Throws std::bad_alloc when memory runs out.
std::vector<char> takeBuffer(size_t bytes) {
  std::vector<char> buffer;
  {
    Spares& s = spares();
    std::lock_guard<std::mutex> hold(s.lock);
    auto best = s.kept.end();
    for (auto k = s.kept.begin(); k != s.kept.end(); ++k)
      if (k->capacity() >= bytes && (best == s.kept.end() || k->capacity() < best->capacity()))
        best = k;
    if (best != s.kept.end()) {
      buffer = std::move(*best);
      s.kept.erase(best);
    }
  }
  buffer.clear();
  buffer.reserve(bytes);
  return buffer;
}

// Makes the buffer `bytes` long (it has room for them), the pages it newly takes made present by
// one call first: on some systems a page touched for the first time costs a fault of its own,
// and those faults cost more than reading the page's worth of records. A system without the call
// faults the pages in as before.
void lengthen(std::vector<char>& buffer, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = uintptr_t(std::max(4096L, sysconf(_SC_PAGESIZE)));
  if (bytes > buffer.size()) {
    // Both pages at the ends hold bytes of the buffer, so the whole range is the buffer's memory.
    const uintptr_t from = uintptr_t(buffer.data() + buffer.size()) & ~(page - 1);
    const uintptr_t to = (uintptr_t(buffer.data() + bytes) + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
#endif
  buffer.resize(bytes);
}

// Keeps the buffer for a reader opened later, or frees it; it is left empty.
void keepBuffer(std::vector<char>& buffer) {
  std::vector<char> gone = std::move(buffer);
  buffer = std::vector<char>();
  if (gone.capacity() == 0 || gone.capacity() > kSpareBytes) return;
  Spares& s = spares();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.kept.size() >= kSpareBuffers) return;
  try {
    s.kept.push_back(std::move(gone));
  } catch (const std::bad_alloc&) {
  }
}

// The `length` bytes at `position` of the window's file, read in when the window does not hold
// them; null when they do not all lie inside the file or cannot be read.
const char* windowAt(Window& w, int64_t position, int32_t length) {
  if (!w.file || position < 0 || length < 0) return nullptr;
  if (position > w.size || length > w.size - position) return nullptr;
  if (position >= w.start && position + length <= w.start + w.fill)
    return w.bytes.data() + (position - w.start);
  // Going forward (the bytes begin inside the window or within a page after it, as the offsets of
  // the first records of blocks one after another do) doubles the next window; elsewhere a window
  // starts at a page, which costs a read no longer than a block's.
  const bool forward =
      w.fill > 0 && position >= w.start && position <= w.start + w.fill + kFirstWindowBytes;
  w.span = forward ? std::min(w.span * 2, kWindowBytes) : kFirstWindowBytes;
  const int32_t want =
      int32_t(std::min<int64_t>(std::max(length, w.span), w.size - position));
  w.fill = 0;
  if (w.bytes.size() < size_t(want) + kWindowSpare) {
    try {
      // Room for the largest window at once, so that a window that grows is never moved.
      if (w.bytes.capacity() < size_t(want) + kWindowSpare) {
        std::vector<char> room = takeBuffer(size_t(std::max(want, kWindowBytes)) + kWindowSpare);
        keepBuffer(w.bytes);
        w.bytes = std::move(room);
      }
      lengthen(w.bytes, size_t(want) + kWindowSpare);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  // A file cut since the open still gives the bytes asked for that it holds: the window then ends
  // at the cut, whatever its size.
  const int32_t got = want > 0 ? readBytes(w.file, position, w.bytes.data(), want) : 0;
  if (got < length) return nullptr;
  w.start = position;
  w.fill = got;
  return w.bytes.data();
}

// Opens a window on `file`; false without a file.
bool openWindow(Window& w, fylo2::File* file) {
  w.file = file;
  w.size = file ? lengthOf(file) : 0;
  return file != nullptr;
}

void closeWindow(Window& w) {
  fylo2::wfclose(w.file);
  w.file = nullptr;
  keepBuffer(w.bytes);
}


// Paths kept in set files may be written with "\" and a drive letter.
std::string storedPath(const char* line) {
  std::string p = line;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.size() >= 2 && p[1] == ':' && fundo2::isLetter(p[0])) p.erase(0, 2);
  return p;
}

std::string setDirectory(const NolkSet* set) {
  char dir[260];
  return componentPath(set, 3, 2, dir);
}

// The data file: the dat's line of the data path list, else the set's directory and the dat name.
// A listed path that does not exist is looked for in the set's directory under its last component.
std::string dataFile(NolkDat* dat) {
  const char* name = reinterpret_cast<const char*>(dat->record);
  if (const char* line = NOLKDatPath(dat); line && *line) {
    std::string p = storedPath(line);
    if (isRegularFile(p)) return p;
    return setDirectory(dat->set) + fylo2::fileName(p);
  }
  return setDirectory(dat->set) + name;
}

// While the file does not exist and the import location is on removable media, asks for the disc.
bool existsOrAsk(const NolkSet* set, const std::string& path) {
  const char* where = set->ext->import.dir[0] ? set->ext->import.dir : ".";
  while (!isRegularFile(path)) {
    if (!fylo2::isRemovableMedia(where)) return false;
    if (fundo2::ok(fundo2::loadstat(module(), 12674)) != prompt::Yes) return false;
    fundo2::m(fundo2::loadstat(module(), 12675));
  }
  return true;
}

void buildTemplate(RecordReader* r) {
  const int32_t size = int32_t(r->length) + 16;
  r->templ.assign(size_t(size), 0);
  NolkDat* dat = r->dat;
  int32_t end = 0;  // the terminator after the item that reaches furthest
  if (dat->layout) {
    for (const LayoutItem& item : *dat->layout) {
      const uint8_t* f = fieldRecord(dat, item.field);
      if (!f) continue;
      int32_t start = item.start - 1, length = get16(f + 34);
      // An item outside the buffer (a damaged description) is left out.
      if (start < 0 || length < 0 || start + length + 2 > size) continue;
      r->templ[size_t(start)] = '.';
      std::fill_n(&r->templ[size_t(start) + 1], length, ' ');
      r->templ[size_t(start + length + 1)] = 0;
      end = std::max(end, start + length + 1);
    }
  }
  // Columns that no item covers (before the first field, gaps between fields) are blank, so the
  // template is one line that shows every field rather than a text cut short at a gap.
  std::replace(r->templ.begin(), r->templ.begin() + end, '\0', ' ');
  if (r->storage == Storage::Variable) {
    size_t end = strnlen(r->templ.data(), size_t(size));
    if (end + 1 < size_t(size)) r->templ[end] = '\n';
  }
}

// Fixed-length blocks start at the record asked for and are read straight into the block, a page's
// worth of records (at least 20) at first; each block that follows on from the one before
// doubles, up to a window's worth. A file cut since the open gives the whole records it still
// holds. A load that fails says why in `why` when it can tell.
bool loadNormal(RecordReader* r, int32_t n, std::string& why) {
  const bool forward = r->first > 0 && n == r->first + r->count;
  const int32_t least = std::max(kBlockRecords, kFirstWindowBytes / r->length);
  const int32_t most = std::max(least, kWindowBytes / r->length);
  r->blockRecords = forward ? std::min(r->blockRecords * 2, most) : least;
  int64_t position = int64_t(n - 1) * r->length;
  int64_t size = r->text.size;
  int32_t want = int32_t(std::min<int64_t>(int64_t(r->blockRecords) * r->length, size - position));
  const int32_t got = position < size && want >= r->length
                          ? readBytes(r->text.file, position, r->block, want) : 0;
  if (got < r->length) {
    // Which it is, for the user: a file cut short since the set was made, or a read that failed.
    fylo2::File* file = r->text.file;
    struct stat st;
    const int64_t now = file->fd >= 0 && ::fstat(file->fd, &st) == 0 ? int64_t(st.st_size) : size;
    if (now < position + r->length)
      why = "the data file holds " + std::to_string(now / r->length) + " records; it was cut short";
    return false;
  }
  r->first = n;
  r->count = got / r->length;
  return true;
}

bool ccfElement(RecordReader* r, int32_t b, int32_t& offset) {
  if (b < 0 || b >= r->ccfCount) return false;
  const char* bytes = windowAt(r->ccf, int64_t(b) * 4, 4);
  if (!bytes) return false;
  offset = get32(reinterpret_cast<const uint8_t*>(bytes));
  return true;
}

// The most bytes that a stream expanding to at most `capacity` bytes can be read to: a stream
// produces a byte for each code but a clear code, a clear code is followed by a code that
// produces one, so at most 2 x capacity + 3 codes of at most 14 bits are read, each with the
// 4 bytes from the one holding its first bit. A window that holds this much after the stream's
// start (or reaches the end of the file) gives the same expansion as the file itself.
int64_t streamBound(int32_t capacity) { return (2 * int64_t(capacity) + 3) * 14 / 8 + 8; }

bool loadCompressed(RecordReader* r, int32_t n) {
  int32_t b = (n - 1) / kBlockRecords;
  int32_t offset = 0;
  if (!ccfElement(r, b, offset) || offset < 0 || offset >= r->cmp.size) return false;
  // The block may hold at most its 20 records: a longer stream is damaged.
  const int32_t capacity = kBlockRecords * r->length;
  const int32_t available =
      int32_t(std::min<int64_t>(streamBound(capacity), r->cmp.size - offset));
  const char* stream = windowAt(r->cmp, offset, available);
  int32_t k = stream ? kompak2::LZWExpandBytesToMem(r->coder, stream, available, r->block, capacity)
                     : -1;
  if (k < 0) return false;
  r->first = b * kBlockRecords + 1;
  r->count = k / r->length;
  return true;
}

// Copies n bytes, exactly those, without a library call for the short records most dats have.
inline void copyBytes(char* to, const char* from, int32_t n) {
  if (n > 64) {
    std::memcpy(to, from, size_t(n));
  } else if (n > 32) {
    char a[32], b[32];
    std::memcpy(a, from, 32);
    std::memcpy(b, from + n - 32, 32);
    std::memcpy(to, a, 32);
    std::memcpy(to + n - 32, b, 32);
  } else if (n >= 16) {
    char a[16], b[16];
    std::memcpy(a, from, 16);
    std::memcpy(b, from + n - 16, 16);
    std::memcpy(to, a, 16);
    std::memcpy(to + n - 16, b, 16);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else {
    for (int32_t k = 0; k < n; ++k) to[k] = from[k];
  }
}

// n blanks.
inline void fillBlanks(char* to, int32_t n) {
  static constexpr char kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (; n >= 16; n -= 16, to += 16) std::memcpy(to, kBlanks, 16);
  if (n >= 8) {
    std::memcpy(to, kBlanks, 8);
    std::memcpy(to + n - 8, kBlanks, 8);
  } else {
    for (int32_t k = 0; k < n; ++k) to[k] = ' ';
  }
}

#ifdef __SSE2__
// Masks for padding a line: loaded `kPadSpan - used + at` bytes in, kTakeLine marks the bytes of
// 16 at `at` that lie before `used`, and kBlanksAfter holds blanks for the others. The span lets
// records of up to kPadSpan bytes be padded with no arithmetic per 16 bytes; 1 KiB of tables
// stays in the processor's first-level cache.
constexpr int32_t kPadSpan = 256;
struct PadTables {
  unsigned char takeLine[2 * kPadSpan];
  char blanksAfter[2 * kPadSpan];
  constexpr PadTables() : takeLine(), blanksAfter() {
    for (int32_t k = 0; k < kPadSpan; ++k) {
      takeLine[k] = 0xFF;
      blanksAfter[kPadSpan + k] = ' ';
    }
  }
};
alignas(64) constexpr PadTables kPad;
#endif

#ifdef __SSE2__
// The 16 bytes at `at` of a record: the line's where the tables at `place` take them, else blanks.
inline void padChunk(char* out, const char* line, int32_t at, int32_t place) {
  const __m128i take = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPad.takeLine + place));
  const __m128i blanks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPad.blanksAfter + place));
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                   _mm_or_si128(_mm_and_si128(take, bytes), blanks));
}
#endif

// A line's bytes and blanks after them, one by one; out of line, so that where writeLine is
// inlined its usual path needs no stack frame.
[[gnu::noinline]] void padLine(char* out, const char* line, int32_t used, int32_t length) {
  copyBytes(out, line, used);
  fillBlanks(out + used, length - used);
}

// A variable record from its line of `used` bytes: the line's bytes, blanks up to the record
// length. The line's record length of bytes are read where they lie before `end`.
[[gnu::always_inline]] inline void padRecord(char* out, const char* line, int32_t used,
                                             int32_t length, const char* end) {
#ifdef __SSE2__
  // Where a record's length of bytes can be read from its line on (the bytes after the line are
  // read but not taken), 16 bytes at a time are taken from the line or made blanks by their place,
  // with no branch on the line's own length.
  if (length >= 16 && line + length <= end) {
    // Where the record is longer than the tables' span, the place in them is held inside it.
    const int32_t base = kPadSpan - used;
    int32_t at = 0;
    if (length <= kPadSpan) {
      for (; at + 16 <= length; at += 16) padChunk(out, line, at, base + at);
      if (at < length) padChunk(out, line, length - 16, base + length - 16);
    } else {
      for (; at + 16 <= length; at += 16)
        padChunk(out, line, at, std::clamp(base + at, 0, 2 * kPadSpan - 16));
      if (at < length)
        padChunk(out, line, length - 16, std::clamp(base + length - 16, 0, 2 * kPadSpan - 16));
    }
    return;
  }
#endif
  padLine(out, line, used, length);
}

#ifdef __SSE2__
inline uint64_t feedsOf64(const char* p) {
  const __m128i feed = _mm_set1_epi8('\n');
  auto in16 = [&](int k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed))));
  };
  return in16(0) | in16(16) << 16 | in16(32) << 32 | in16(48) << 48;
}
#else
inline uint64_t feedsOf64(const char* p) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= uint64_t(p[k] == '\n') << k;
  return mask;
}
#endif

// The lines of one block among the first `want` bytes of `text` (read from the offset of the
// block's first record; `atEnd` when they reach the end of the file), at most 20, are written one
// after another from `out`, each cut or padded to the record length. A line ends at its line feed,
// a CR before it dropped; a line longer than the record is cut at the record length and its rest
// skipped, so it cannot shift the records after it. A line without a line feed in what was read
// runs to its end when it is the block's first line or the file's last.
// First the line feeds are found, 64 bytes at a time (MASK64(p): the mask of the line feeds of the
// 64 bytes at p; bytes read past `want` lie in the window's spare bytes and are not taken), and
// their positions written in order into `ends` (FEEDS(mask, to, at): the positions from `at` of
// the line feeds of the mask written from `to` on, and how many there are); `fed` of them end
// lines of the block. Then the lines are written, with no branch on their lengths. Every byte
// tested or read lies before `textEnd`, the end of the bytes that the window holds, or in the
// window's spare bytes.
#define NOLK_FIND_FEEDS(MASK64, FEEDS)                                \
  int32_t ends[kBlockRecords + 64];                                   \
  int32_t found = 0;                                                  \
  for (int32_t at = 0; at < want && found < kBlockRecords; at += 64) { \
    uint64_t mask = MASK64(text + at);                                \
    if (want - at < 64) mask &= (uint64_t(1) << (want - at)) - 1;     \
    found += FEEDS(mask, ends + found, at);                           \
  }                                                                   \
  const int32_t fed = std::min(found, kBlockRecords);

// The bytes of the line from `start` to its line feed at `end` that its record takes.
inline int32_t usedOf(const char* text, int32_t start, int32_t end, int32_t length) {
  // The byte before the line feed is a CR to drop; for an empty line the line feed itself is read.
  return std::min(end - (text[end - (end > start)] == '\r') - start, length);
}

// The block's lines from line i on (which starts at `start`) written from `out` by padRecord,
// then the last line without a line feed that the block may take; how many lines the block has.
inline int32_t padLines(const char* text, int32_t want, bool atEnd, const int32_t* ends,
                        int32_t fed, int32_t i, int32_t start, char* out, int32_t length,
                        const char* textEnd) {
  for (; i < fed; ++i, out += length) {
    padRecord(out, text + start, usedOf(text, start, ends[i], length), length, textEnd);
    start = ends[i] + 1;
  }
  if (fed < kBlockRecords && start < want && (atEnd || fed == 0)) {
    padRecord(out, text + start, std::min(want - start, length), length, textEnd);
    return fed + 1;
  }
  return fed;
}

// FEEDS one by one.
inline int32_t feedsOf(uint64_t mask, int32_t* to, int32_t at) {
  const int32_t count = __builtin_popcountll(mask);
  for (int32_t k = 0; mask; ++k, mask &= mask - 1) to[k] = at + __builtin_ctzll(mask);
  return count;
}

// The block's lines written from `out`; how many.
int32_t splitPadPlain(int32_t length, const char* textEnd, const char* text, int32_t want, bool atEnd,
                      char* out) {
  NOLK_FIND_FEEDS(feedsOf64, feedsOf)
  return padLines(text, want, atEnd, ends, fed, 0, 0, out, length, textEnd);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] inline uint64_t feedsOf64Avx2(const char* p) {
  const __m256i feed = _mm256_set1_epi8('\n');
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, feed)))) |
         uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, feed)))) << 32;
}

// FEEDS with the first two positions written whether the mask has them or not, without a branch;
// only a mask with more takes a loop.
[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline int32_t feedsOfBmi(uint64_t mask, int32_t* to,
                                                                int32_t at) {
  const int32_t count = int32_t(_mm_popcnt_u64(mask));
  to[0] = at + int32_t(_tzcnt_u64(mask));
  mask = _blsr_u64(mask);
  to[1] = at + int32_t(_tzcnt_u64(mask));
  if (count > 2) {
    mask = _blsr_u64(mask);
    for (int32_t k = 2; mask; ++k, mask = _blsr_u64(mask)) to[k] = at + int32_t(_tzcnt_u64(mask));
  }
  return count;
}

// 32 bytes of a record at `out`: the line's where `take` takes them, else the blanks of `blanks`.
[[gnu::target("avx2")]] inline void padChunk32(char* out, const char* line,
                                               const unsigned char* take, const char* blanks) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
  const __m256i takes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(take));
  const __m256i blank = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blanks));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_or_si256(_mm256_and_si256(takes, bytes), blank));
}

// A record at `out` from `line` of `used` bytes: the pieces of 32 bytes before `last`, and the
// last piece at `last`, which may overlap the one before.
[[gnu::target("avx2")]] inline void pieces32(char* out, const char* line, int32_t used,
                                             int32_t last) {
  const int32_t base = kPadSpan - used;
  const unsigned char* take = kPad.takeLine + base;
  const char* blanks = kPad.blanksAfter + base;
  for (int32_t at = 0; at < last; at += 32) padChunk32(out + at, line + at, take + at, blanks + at);
  padChunk32(out + last, line + last, take + last, blanks + last);
}

// A record of 32 to 64 bytes at `out` from `line` of `used` bytes, in two pieces of 32 (the second
// at `last`, which may overlap the first): a byte is the line's where its place in the record
// (`places`, `lastPlaces`) lies before `used`, else a blank.
[[gnu::target("avx2")]] inline void twoPieces(char* out, const char* line, int32_t used,
                                              int32_t last, __m256i places, __m256i lastPlaces) {
  const __m256i before = _mm256_set1_epi8(char(used));
  const __m256i blanks = _mm256_set1_epi8(' ');
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + last));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_blendv_epi8(blanks, first, _mm256_cmpgt_epi8(before, places)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + last),
                      _mm256_blendv_epi8(blanks, second, _mm256_cmpgt_epi8(before, lastPlaces)));
}

// splitPadPlain for records of 32 to kPadSpan bytes: where the window holds a record's length of
// bytes after every line of the block (the bytes after a line read but not taken), each record is
// made 32 bytes at a time, the places in the tables taken once for the record; records of up to
// 64 bytes in two pieces that may overlap.
[[gnu::target("avx2,bmi,bmi2,popcnt")]] int32_t splitPadAvx2(int32_t length, const char* textEnd,
                                                             const char* text, int32_t want,
                                                             bool atEnd, char* out) {
  NOLK_FIND_FEEDS(feedsOf64Avx2, feedsOfBmi)
  int32_t i = 0, start = 0;
  if (text + want + length <= textEnd) {
    const int32_t last = length - 32;  // the place of the last piece
    if (length <= 64) {
      const __m256i places = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                              29, 30, 31);
      const __m256i lastPlaces = _mm256_add_epi8(places, _mm256_set1_epi8(char(last)));
      for (; i < fed; ++i, out += length) {
        twoPieces(out, text + start, usedOf(text, start, ends[i], length), last, places, lastPlaces);
        start = ends[i] + 1;
      }
    } else {
      for (; i < fed; ++i, out += length) {
        pieces32(out, text + start, usedOf(text, start, ends[i], length), last);
        start = ends[i] + 1;
      }
    }
  }
  return padLines(text, want, atEnd, ends, fed, i, start, out, length, textEnd);
}
#endif
#undef NOLK_FIND_FEEDS

// The block's lines written from `out`, each cut or padded to `length`; how many. Every byte read
// lies before `textEnd` or in the kWindowSpare bytes after it.
int32_t splitPad(int32_t length, const char* textEnd, const char* text, int32_t want, bool atEnd,
                 char* out) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  if (avx2 && length >= 32 && length <= kPadSpan)
    return splitPadAvx2(length, textEnd, text, want, atEnd, out);
#endif
  return splitPadPlain(length, textEnd, text, want, atEnd, out);
}

// One block of lines as a block of 20 records has always been made, from the offset of record s,
// written into the reader's block from its record `at` on: the lines taken, 0 when none can be
// (saying why in `why` when it is given and the reason is known).
int32_t variableLines(RecordReader* r, int32_t s, int32_t at, std::string* why) {
  const char* entry = windowAt(r->rcf, int64_t(s - 1) * 4, 4);
  if (!entry) {
    if (why && r->rcf.file) *why = std::string("the offsets file ") + r->rcf.file->path + " holds no offset for it";
    return 0;
  }
  int32_t offset = get32(reinterpret_cast<const uint8_t*>(entry));
  const int64_t size = r->text.size;
  if (offset < 0 || offset > size) {
    if (why) *why = "its offset " + std::to_string(offset) + " lies outside the data file";
    return 0;
  }
  const int32_t want =
      int32_t(std::min<int64_t>(int64_t(kBlockRecords) * (r->length + 2), size - offset));
  const char* text = windowAt(r->text, offset, want);
  if (!text) return 0;
  // The window holds at least the block's bytes; a record's line is read up to here.
  r->textEnd = r->text.bytes.data() + r->text.fill;
  return splitPad(r->length, r->textEnd, text, want, offset + int64_t(want) == size,
                  r->block + int64_t(at) * r->length);
}

// Variable-length records are written into the block, padded, at their load: one block of 20 from
// the record asked for, then, while reading goes forward, the blocks of 20 that follow it, which
// each start from their own first record's offset as before. The records of a load double with
// each load that follows on from the one before, up to what the block holds. A block whose lines
// cannot be had ends the load before it; loading its first record then fails, saying why in `why`
// when it can tell.
bool loadVariable(RecordReader* r, int32_t n, std::string& why) {
  const bool forward = r->first > 0 && n == r->first + r->count;
  r->blockRecords = forward ? std::min(r->blockRecords * 2, r->mostRecords) : kBlockRecords;
  int32_t count = variableLines(r, n, 0, &why);
  if (count == 0) return false;
  const int32_t records = get32(r->dat->record + 68);
  while (count + kBlockRecords <= r->blockRecords && n + count <= records) {
    const int32_t more = variableLines(r, n + count, count, nullptr);
    if (more == 0) break;
    count += more;
  }
  r->first = n;
  r->count = count;
  return true;
}

// Gives back the byte that the last terminated record of the block borrowed.
inline void giveBack(RecordReader* r) {
  if (r->borrowed) {
    *r->borrowed = r->borrowedByte;
    r->borrowed = nullptr;
  }
}

// A record of the block, terminated in place: its terminator borrows the byte after it (the
// next record's first, or the block's spare byte) until the next read.
inline char* terminated(RecordReader* r, char* record) {
  r->borrowed = record + r->length;
  r->borrowedByte = *r->borrowed;
  *r->borrowed = 0;
  return record;
}

// Whether record n is one of the block held (whose records are all of the dat); else the general
// path takes it. Reading forward, nearly every record is one of these.
inline bool held(const RecordReader* r, int32_t n) {
  const uint32_t i = uint32_t(n) - uint32_t(r->first);  // count is 0 while nothing is loaded
  return i < uint32_t(r->count);
}

// Whether the block holds record n, loading the block that starts with it when it does not;
// false for a number outside the dat or a load that fails (after its warning).
bool holdBlock(RecordReader* r, int32_t n) {
  if (n > get32(r->dat->record + 68)) {
    warnId(12800);
    return false;
  }
  if (n < 1) return false;
  if (!held(r, n)) {
    bool loaded = false;
    std::string why;  // what is known of a failure, for the user
    switch (r->storage) {
      case Storage::Compressed:
        loaded = loadCompressed(r, n);
        break;
      case Storage::Variable:
        loaded = loadVariable(r, n, why);
        break;
      case Storage::Fixed:
        loaded = loadNormal(r, n, why);
        break;
    }
    // A block that does not hold the record asked for is as damaged as one that cannot be read.
    if (!loaded || !held(r, n)) {
      r->first = -1;
      r->count = 0;
      const fylo2::File* file = r->storage == Storage::Compressed ? r->cmp.file : r->text.file;
      failedRead(file);
      // One message for the failure, whole whatever the path's length.
      const std::string text = "Record " + std::to_string(n) + " of " + (file ? file->path : "the dat") +
                               " could not be read" + (why.empty() ? "" : ": " + why) + ".";
      fundo2::w(0, text.c_str());
      return false;
    }
    // Records after the dat's last (a longer file) are left out, so that a record of the block
    // held is always one of the dat.
    r->count = std::min(r->count, get32(r->dat->record + 68) - r->first + 1);
  }
  return true;
}

// The block's copy of record n, which the block holds.
inline char* blockRecord(RecordReader* r, int32_t n) {
  return r->block + int64_t(n - r->first) * r->length;
}

// The record in the block; the template for -1; null for a number outside the dat or a load that
// fails (after its warning). Out of line, so the fast paths that end in it need no stack frame.
[[gnu::noinline]] char* loadRecord(RecordReader* r, int32_t n) {
  if (n == -1) return r->templ.data();
  return holdBlock(r, n) ? blockRecord(r, n) : nullptr;
}

void freeReader(RecordReader* r) {
  if (!r) return;
  closeWindow(r->text);
  closeWindow(r->rcf);
  closeWindow(r->ccf);
  closeWindow(r->cmp);
  if (r->coder) kompak2::LZWClose(r->coder);
  delete[] r->record;
  keepBuffer(r->blockBytes);
  delete r;
}

// The block, zeroed; false when memory runs out.
bool makeBlock(RecordReader* r) {
  try {
    r->blockBytes = takeBuffer(size_t(r->blockSize));
    lengthen(r->blockBytes, size_t(r->blockSize));
  } catch (const std::bad_alloc&) {
    return false;
  }
  r->block = r->blockBytes.data();
  return true;
}

bool fail(RecordReader* r) {
  freeReader(r);
  return false;
}

}  // namespace

bool createReader(NolkDat* dat) {
  auto* r = new (std::nothrow) RecordReader;
  const int16_t length = get16(dat->record + 52);
  if (!r) {
    fundo2::w(1, fundo2::loadstat(module(), 12672));
    return false;
  }
  r->dat = dat;
  r->length = length;
  if (length <= 0) {  // a damaged dat record: no record can be read
    fundo2::wf(0, fundo2::loadstat(module(), 12624), reinterpret_cast<const char*>(dat->record));
    return fail(r);
  }
  r->record = new char[size_t(length) + 1]();
  const uint8_t flags = dat->record[54];
  r->storage = flags & 0x80 ? Storage::Compressed : flags & 1 ? Storage::Variable : Storage::Fixed;
  const char* name = reinterpret_cast<const char*>(dat->record);

  if (r->storage == Storage::Compressed) {
    std::string base = setDirectory(dat->set) + name;
    std::string ccf = replaceExtension(base, ".CCF"), cmp = replaceExtension(base, ".CMP");
    if (!existsOrAsk(dat->set, ccf)) {
      fundo2::wf(0, fundo2::loadstat(module(), 12528), name);
      return fail(r);
    }
    openWindow(r->ccf, fylo2::wfopenb(ccf.c_str(), "r", 0));
    r->ccfCount = int32_t(r->ccf.size / 4);
    if (!existsOrAsk(dat->set, cmp)) {
      fundo2::wf(0, fundo2::loadstat(module(), 12592), name);
      return fail(r);
    }
    r->blockSize = kBlockRecords * length + 16;
    if (!makeBlock(r)) {
      warnId(12640);
      return fail(r);
    }
    openWindow(r->cmp, fylo2::wfopenb(cmp.c_str(), "r", 0));
    r->coder = kompak2::LZWOpen(&io(), kompak2::kExpand);
    if (!r->cmp.file || !r->coder) {
      warnId(12656);
      return fail(r);
    }
  } else if (r->storage == Storage::Variable) {
    std::string path = dataFile(dat);
    if (!isRegularFile(path)) {
      fundo2::wf(0, "Can't find %s.", name);
      return fail(r);
    }
    openWindow(r->text, fylo2::wfopenb(path.c_str(), "r", 0));
    std::string rcf = replaceExtension(path, ".rcf");
    if (!isRegularFile(rcf)) rcf = replaceExtension(name, ".rcf");
    if (!isRegularFile(rcf)) {
      fundo2::wf(0, "Can't find %s.", replaceExtension(name, ".rcf").c_str());
      return fail(r);
    }
    openWindow(r->rcf, fylo2::wfopenb(rcf.c_str(), "r", 0));
    // Room for the most records a load takes, and the terminator that the last may borrow.
    r->mostRecords = std::max(kBlockRecords, kVariableBlockBytes / length);
    r->blockSize = r->mostRecords * length + 16;
    if (!makeBlock(r)) {
      warn("Out of memory.");
      return fail(r);
    }
  } else {
    std::string path = dataFile(dat);
    if (!existsOrAsk(dat->set, path)) {
      fundo2::wf(0, fundo2::loadstat(module(), 12624), name);
      return fail(r);
    }
    if (!openWindow(r->text, fylo2::wfopenb(path.c_str(), "r", 0))) return fail(r);
    // Room for the largest block and the terminator that its last record may borrow.
    r->blockSize = std::max({kBlockRecords * length, kFirstWindowBytes / length * length,
                             kWindowBytes / length * length}) + 1;
    if (!makeBlock(r)) {
      warnId(12640);
      return fail(r);
    }
  }
  // An empty dat has nothing to load.
  if (get32(dat->record + 68) > 0 && !loadRecord(r, 1)) return fail(r);
  buildTemplate(r);
  for (const Window* w : {&r->text, &r->rcf, &r->ccf, &r->cmp}) stampFile(dat->set, w->file);
  dat->reader = r;
  return true;
}

void closeReader(NolkDat* dat) {
  if (!dat) return;
  freeReader(readerOf(dat));
  dat->reader = nullptr;
}

bool resizeRecordBuffer(NolkDat* dat, int32_t size) {
  RecordReader* r = dat ? readerOf(dat) : nullptr;
  if (!r || size < 1) return false;
  char* bigger = new (std::nothrow) char[size_t(std::max<int32_t>(size, r->length + 1))]();
  if (!bigger) {
    fundo2::w(1, fundo2::loadstat(module(), 12673));
    return false;
  }
  delete[] r->record;
  r->record = bigger;
  return true;
}

char* recordBuffer(NolkDat* dat) { return dat && dat->reader ? readerOf(dat)->record : nullptr; }

const char* recordBytes(NolkDat* dat, int32_t n) {
  RecordReader* r = dat ? readerOf(dat) : nullptr;
  if (!r) return nullptr;
  giveBack(r);
  return held(r, n) ? blockRecord(r, n) : loadRecord(r, n);
}

namespace {

// Runs of records read for a caller on any thread: everything is read with positioned reads into
// the run's own buffers; the reader's block, windows and expander are left alone.

// The bytes [position, position + length) of a file, exactly, by positioned reads.
bool readRun(const fylo2::File* file, int64_t position, char* to, int64_t length) {
  return preadWhole(file->fd, position, to, length);
}

// A run's own window on a file of `size` bytes (taken at the open), with kWindowSpare bytes after
// what it holds, as the reader's windows have.
struct RunWindow {
  RunWindow(const fylo2::File* f, int64_t s) : file(f), size(s) {}
  const fylo2::File* file;
  int64_t size;
  std::vector<char> bytes;
  int64_t start = 0;
  int64_t fill = 0;
  // The `length` bytes at `position`, read in (with at least `ahead` bytes, as far as the file
  // has them) when not held; null when they do not lie inside the file or cannot be read.
  const char* at(int64_t position, int64_t length, int64_t ahead) {
    if (position < 0 || length < 0 || position > size || length > size - position) return nullptr;
    if (position >= start && position + length <= start + fill) return bytes.data() + (position - start);
    const int64_t want = std::min(std::max(length, ahead), size - position);
    if (bytes.size() < size_t(want) + kWindowSpare) bytes.resize(size_t(want) + kWindowSpare);
    fill = 0;
    if (!readRun(file, position, bytes.data(), want)) return nullptr;
    start = position;
    fill = want;
    return bytes.data();
  }
};

// How far ahead a run's window reads.
constexpr int64_t kRunWindow = 256 * 1024;

// Copies bytes [from, from + width) of each of `records` records, `length` bytes apart from
// `source`, to `out`, one after another.
inline void copyFields(const char* source, int32_t records, int32_t length, int32_t from, int32_t width,
                       char*& out) {
  const char* p = source + from;
  for (int32_t k = 0; k < records; ++k, p += length, out += width) copyBytes(out, p, width);
}

// Each thread's rooms for runs, kept from run to run: memory taken afresh for every run costs its
// page faults every time.
struct RunRooms {
  std::vector<char> records;  // a window of a run's records
  std::vector<char> texts;    // a caller's texts (runTexts)
};
RunRooms& runRooms() {
  thread_local RunRooms rooms;
  return rooms;
}

// What readyRunRooms makes present of a thread's room for texts: 4,096 texts of 16 bytes.
constexpr size_t kReadyTexts = size_t(64) << 10;

bool fixedRun(const RecordReader* r, int32_t first, int32_t count, int32_t from, int32_t width, char* out) {
  const int32_t length = r->length;
  // A record the file does not hold whole is the plain reader's to report.
  if (int64_t(first - 1 + count) * length > r->text.size) return false;
  const int32_t per = std::max<int32_t>(1, kWindowBytes / length);
  // Not cleared: every byte taken from it has been read into it.
  std::vector<char>& piece = runRooms().records;
  const size_t bytes = size_t(std::min(per, count)) * size_t(length);
  if (piece.size() < bytes) piece.resize(bytes);
  for (int32_t k = 0; k < count; k += per) {
    const int32_t n = std::min(per, count - k);
    if (!readRun(r->text.file, int64_t(first - 1 + k) * length, piece.data(), int64_t(n) * length))
      return false;
    copyFields(piece.data(), n, length, from, width, out);
  }
  return true;
}

// Variable-length records as reading them forward from the run's first record loads them: blocks
// of lines, each from its own first record's offset, the next from the record after the last line
// taken. The run is given only when its blocks end exactly at its end (or the dat's): otherwise
// (a block of fewer lines) the records after it depend on where reading started, and the plain
// reader, reading front to back, is the one to say which lines they are.
bool variableRun(const RecordReader* r, int32_t first, int32_t count, int32_t from, int32_t width,
                 char* out) {
  const int32_t length = r->length, last = first + count - 1;
  const int32_t records = get32(r->dat->record + 68);
  RunWindow offsets(r->rcf.file, r->rcf.size);
  RunWindow text(r->text.file, r->text.size);
  std::vector<char> block(size_t(kBlockRecords) * size_t(length) + kWindowSpare);
  const int64_t offsetsAhead = int64_t(count) * 4;
  int32_t s = first;
  while (s <= last) {
    const char* entry = offsets.at(int64_t(s - 1) * 4, 4, offsetsAhead - int64_t(s - first) * 4);
    if (!entry) return false;
    const int32_t offset = get32(reinterpret_cast<const uint8_t*>(entry));
    if (offset < 0 || offset > text.size) return false;
    const int32_t want =
        int32_t(std::min<int64_t>(int64_t(kBlockRecords) * (length + 2), text.size - offset));
    const char* bytes = text.at(offset, want, kRunWindow);
    if (!bytes) return false;
    const int32_t lines = splitPad(length, text.bytes.data() + text.fill, bytes, want,
                                   offset + int64_t(want) == text.size, block.data());
    if (lines == 0) return false;
    const int32_t taken = std::min({lines, last - s + 1, records - s + 1});
    copyFields(block.data(), taken, length, from, width, out);
    s += lines;
  }
  return s == last + 1 || last == records;
}

// Compressed records, from the blocks the run needs, each expanded by an expander of the run's own.
bool compressedRun(const RecordReader* r, int32_t first, int32_t count, int32_t from, int32_t width,
                   char* out) {
  const int32_t length = r->length, last = first + count - 1;
  const int32_t capacity = kBlockRecords * length;
  struct Expander {
    kompak2::Coder* coder = kompak2::LZWOpen(&io(), kompak2::kExpand);
    ~Expander() { kompak2::LZWClose(coder); }
  } expander;
  if (!expander.coder) return false;
  RunWindow index(r->ccf.file, r->ccf.size);
  RunWindow stored(r->cmp.file, r->cmp.size);
  std::vector<char> block(size_t(capacity) + kWindowSpare);
  const int32_t firstBlock = (first - 1) / kBlockRecords, lastBlock = (last - 1) / kBlockRecords;
  for (int32_t b = firstBlock; b <= lastBlock; ++b) {
    if (b >= r->ccfCount) return false;
    const char* entry = index.at(int64_t(b) * 4, 4, int64_t(lastBlock - b + 1) * 4);
    if (!entry) return false;
    const int32_t offset = get32(reinterpret_cast<const uint8_t*>(entry));
    if (offset < 0 || offset >= stored.size) return false;
    const int32_t available = int32_t(std::min<int64_t>(streamBound(capacity), stored.size - offset));
    const char* stream = stored.at(offset, available, kRunWindow);
    if (!stream) return false;
    const int32_t k = kompak2::LZWExpandBytesToMem(expander.coder, stream, available, block.data(), capacity);
    if (k < 0) return false;
    // The records of the block the run takes must all be in what the stream gave.
    const int32_t blockFirst = b * kBlockRecords + 1;
    const int32_t a = std::max(first, blockFirst), z = std::min(last, blockFirst + kBlockRecords - 1);
    if (z - blockFirst + 1 > k / length) return false;
    copyFields(block.data() + int64_t(a - blockFirst) * length, z - a + 1, length, from, width, out);
  }
  return true;
}

}  // namespace

char* runTexts(size_t bytes) {
  std::vector<char>& texts = runRooms().texts;
  if (texts.size() < bytes) texts.resize(bytes);
  return texts.data();
}

void readyRunRooms() {
  RunRooms& rooms = runRooms();
  try {
    // Written whole as they grow: their pages are there before a run needs them.
    if (rooms.records.size() < size_t(kWindowBytes)) rooms.records.resize(size_t(kWindowBytes));
    if (rooms.texts.size() < kReadyTexts) rooms.texts.resize(kReadyTexts);
  } catch (const std::bad_alloc&) {
  }
}

bool recordRun(NolkDat* dat, int32_t first, int32_t count, int32_t from, int32_t width, char* out) {
  const RecordReader* r = dat ? readerOf(dat) : nullptr;
  if (!r || !out || count < 1 || first < 1 || from < 0 || width < 1) return false;
  if (int64_t(from) + width > r->length) return false;
  if (int64_t(first) + count - 1 > get32(r->dat->record + 68)) return false;
  // A test's I/O table sees every read of the plain reader: runs are not read behind its back.
  if (io().reads != fylo2::wfiodef(nullptr)->reads) return false;
  const Window& file = r->storage == Storage::Compressed ? r->cmp : r->text;
  if (!file.file || file.file->fd < 0) return false;
  if (r->storage == Storage::Variable && (!r->rcf.file || r->rcf.file->fd < 0)) return false;
  if (r->storage == Storage::Compressed && (!r->ccf.file || r->ccf.file->fd < 0)) return false;
  try {
    switch (r->storage) {
      case Storage::Fixed:
        return fixedRun(r, first, count, from, width, out);
      case Storage::Variable:
        return variableRun(r, first, count, from, width, out);
      case Storage::Compressed:
        return compressedRun(r, first, count, from, width, out);
    }
  } catch (const std::bad_alloc&) {
  }
  return false;
}

void forgetBlock(NolkDat* dat) {
  RecordReader* r = dat ? readerOf(dat) : nullptr;
  if (!r) return;
  giveBack(r);
  r->first = -1;
  r->count = 0;
}

std::string replaceExtension(const std::string& path, const std::string& extension) {
  return fylo2::folderPrefix(path) + fylo2::fileStub(path) + extension;
}

}  // namespace nolk

using namespace nolk;

namespace {

// NOLKDatRecordAZ for the template and for every record outside the block held; the reader's
// borrowed byte given back.
[[gnu::noinline]] char* recordCopy(NolkDat* dat, int32_t n) {
  if (!dat || !dat->reader) return nullptr;
  RecordReader* r = readerOf(dat);
  if (n > get32(r->dat->record + 68)) {
    warnId(12800);
    return nullptr;
  }
  if (n == -1) {
    copyBytes(r->record, r->templ.data(), r->length);
    r->record[r->length] = 0;
    return r->record;
  }
  if (!held(r, n) && !holdBlock(r, n)) return nullptr;
  return terminated(r, blockRecord(r, n));
}

}  // namespace

extern "C" {

char* NOLKDatRecord(NolkDat* dat, int32_t n) {
  return const_cast<char*>(recordBytes(dat, n));
}

char* NOLKDatRecordAZ(NolkDat* dat, int32_t n) {
  RecordReader* r = dat ? readerOf(dat) : nullptr;
  if (!r) return nullptr;
  // Reading forward, nearly every record is one of the block held: it is taken here, without the
  // work of the general path (or its stack frame). The byte borrowed last is given back first, as
  // the new record may be the same or the one that lent it.
  const uint32_t i = uint32_t(n) - uint32_t(r->first);  // count is 0 while nothing is loaded
  if (i < uint32_t(r->count)) {
    if (r->borrowed) *r->borrowed = r->borrowedByte;
    return terminated(r, r->block + int64_t(i) * r->length);
  }
  giveBack(r);
  return recordCopy(dat, n);
}

int16_t NOLKDatRecordVB(NolkDat* dat, int32_t n, char* buffer) {
  const char* record = NOLKDatRecordAZ(dat, n);
  if (!record || !buffer) return 0;
  int16_t length = int16_t(strnlen(record, size_t(dat->reader->length)));
  std::memcpy(buffer, record, size_t(length));
  return length;
}

}  // extern "C"
