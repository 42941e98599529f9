// Runs of records read for a caller on any thread (records/recordrun.h): the bytes of one place
// in each record of a run, exactly as the record reader gives those records when the dat is read
// front to back. Everything is read with positioned reads into the run's own windows and this
// thread's own rooms; the reader's block, windows and expander are only looked at, never changed,
// so several threads may each read a run of the same dat while nothing else reads it. A run that
// cannot be read so is refused, with nothing said, and the caller reads its records one at a time.
#include <algorithm>
#include <new>
#include <vector>

#include "records/reader.h"
#include "records/recordrun.h"

namespace nolk {

namespace {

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

}  // namespace nolk
