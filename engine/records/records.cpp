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
// This file holds the block: loading it from each storage, serving records from it, and the
// exports that read records (readeropen.cpp opens and closes the reader, windows.cpp reads the
// files, lines.cpp makes variable-length lines records, recordrun.cpp reads runs of records).
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "records/reader.h"
#include "records/recordrun.h"

namespace nolk {

namespace {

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

}  // namespace

[[gnu::noinline]] char* loadRecord(RecordReader* r, int32_t n) {
  if (n == -1) return r->templ.data();
  return holdBlock(r, n) ? blockRecord(r, n) : nullptr;
}

const char* recordBytes(NolkDat* dat, int32_t n) {
  RecordReader* r = dat ? readerOf(dat) : nullptr;
  if (!r) return nullptr;
  giveBack(r);
  return held(r, n) ? blockRecord(r, n) : loadRecord(r, n);
}

void forgetBlock(NolkDat* dat) {
  RecordReader* r = dat ? readerOf(dat) : nullptr;
  if (!r) return;
  giveBack(r);
  r->first = -1;
  r->count = 0;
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
