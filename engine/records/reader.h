// Inside the record reader (not exported): a dat's reader, the windows it reads its files through,
// and what its files share. A dat opened with R has one RecordReader, reached by readerOf; the
// reader's files (records.cpp: the block, its loads and the exports; readeropen.cpp: opening and
// closing; windows.cpp: windows and buffers; lines.cpp: variable-length lines made records;
// recordrun.cpp: runs read from any thread) all keep the guarantees records.cpp states. The helpers
// that serve each record (copyBytes, giveBack, terminated, held, blockRecord) are defined here
// inline, so that every loop that serves records has them in its own translation unit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "kompak2.h"

namespace nolk {

// Nothing declared here leaves the engine library, so calls between the reader's files are direct.
#pragma GCC visibility push(hidden)

// Variable and compressed blocks hold 20 records: a compressed block is one stored stream of 20
// records, and a variable block takes 20 lines from the offset of its first record, so which
// lines a record comes from stays as it always was.
constexpr int32_t kBlockRecords = 20;

// The largest window on a file (and the largest fixed-length block): big enough that the system
// call per window is small beside copying its bytes (with windows of 64 KiB the calls took a
// fifth of a first pass over a file in the system's cache; larger than 128 KiB saves little more,
// and each page of a window is one more page to touch the first time), small enough to stay in the
// processor's second-level cache while records are taken from it, and a small part of a set's
// memory budget (at least 64 MB for each open set unless its caller lowers it) even with every dat of a set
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

// A warning from the string table.
inline void warnId(int id) { fundo2::w(0, fundo2::loadstat(module(), id)); }

// ---- Windows and buffers (windows.cpp) ---------------------------------------------------------

// Reads up to `length` bytes at `position` of the file into `to`: with Fylo2's own table by
// positioned system reads straight into place, else through the table. The bytes read, fewer
// when the file ends sooner (it was cut since the open), 0 on an error.
int32_t readBytes(fylo2::File* file, int64_t position, char* to, int32_t length);

// An empty buffer with room for at least `bytes`: the smallest one kept from a closed reader that
// is large enough, else a new one. Throws std::bad_alloc when memory runs out.
std::vector<char> takeBuffer(size_t bytes);
// Makes the buffer `bytes` long (it has room for them), the pages it newly takes made present by
// one call first: on some systems a page touched for the first time costs a fault of its own,
// and those faults cost more than reading the page's worth of records. A system without the call
// faults the pages in as before.
void lengthen(std::vector<char>& buffer, size_t bytes);
// Keeps the buffer for a reader opened later, or frees it; it is left empty.
void keepBuffer(std::vector<char>& buffer);

// The `length` bytes at `position` of the window's file, read in when the window does not hold
// them; null when they do not all lie inside the file or cannot be read.
const char* windowAt(Window& w, int64_t position, int32_t length);
// Opens a window on `file`; false without a file.
bool openWindow(Window& w, fylo2::File* file);
// Closes the window's file; its buffer is kept for a reader opened later.
void closeWindow(Window& w);

// ---- Variable-length lines (lines.cpp) ---------------------------------------------------------

// The lines of one block among the first `want` bytes of `text` (read from the offset of the
// block's first record; `atEnd` when they reach the end of the file), at most kBlockRecords of
// them, written one after another from `out`, each cut or padded to `length`; how many. Every
// byte read lies before `textEnd` or in the kWindowSpare bytes after it.
int32_t splitPad(int32_t length, const char* textEnd, const char* text, int32_t want, bool atEnd,
                 char* out);

// ---- The block (records.cpp) --------------------------------------------------------------------

// The record in the block; the template for -1; null for a number outside the dat or a load that
// fails (after its warning). Out of line, so the fast paths that end in it need no stack frame.
char* loadRecord(RecordReader* r, int32_t n);

// The most bytes that a stream expanding to at most `capacity` bytes can be read to: a stream
// produces a byte for each code but a clear code, a clear code is followed by a code that
// produces one, so at most 2 x capacity + 3 codes of at most 14 bits are read, each with the
// 4 bytes from the one holding its first bit. A window that holds this much after the stream's
// start (or reaches the end of the file) gives the same expansion as the file itself.
inline int64_t streamBound(int32_t capacity) { return (2 * int64_t(capacity) + 3) * 14 / 8 + 8; }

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

// The block's copy of record n, which the block holds.
inline char* blockRecord(RecordReader* r, int32_t n) {
  return r->block + int64_t(n - r->first) * r->length;
}

#pragma GCC visibility pop

}  // namespace nolk
