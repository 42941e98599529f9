// Inside the engine: the handle records and the helpers its modules share. Handles are
// standard-layout records whose first member is the stored record in its version-2 form (a
// version-1 record converted), so a handle points to its name; pointers live in members of their
// own, never over the record's bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fundo2.h"
#include "fylo2.h"
#include "nolk32.h"

namespace nolk {

extern const fundo2::StringTable strings;
inline fundo2::Instance module() { return &strings; }

// Stored sizes.
constexpr int kHeaderSize = 312, kDatSize = 128, kFieldSize = 60, kLabelSize = 256;
constexpr int kV1HeaderSize = 113, kV1DatSize = 112, kV1FieldSize = 48, kV1LabelSize = 64;
constexpr int kPathMax = 256;  // set path, locations: at most 255 characters

inline int16_t get16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }
inline int32_t get32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                 (uint32_t(p[3]) << 24));
}
inline void put16(uint8_t* p, int16_t v) {
  p[0] = uint8_t(uint16_t(v) & 0xFF);
  p[1] = uint8_t(uint16_t(v) >> 8);
}
inline void put32(uint8_t* p, int32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(uint32_t(v) >> (8 * k));
}

// Reads `length` bytes at `position` when the whole range lies inside the file; false otherwise,
// without touching the file. Every read of a set component goes through here, so a damaged count
// or offset never reaches Fylo2 as an impossible read.
bool readAt(fylo2::File* file, int64_t position, void* destination, int64_t length);
// The same for long reads: straight from the file into the destination with positioned system
// reads (no copy through the file's buffer, no seek), for handles that have a descriptor.
bool readLong(fylo2::File* file, int64_t position, void* destination, int64_t length);
// The `length` bytes at `position` of a descriptor, whole, by positioned reads from any thread;
// false (and nothing said) when they cannot be read.
bool preadWhole(int fd, int64_t position, void* destination, int64_t length);
// Notes a read of `file` that its length at the open promised and that failed (NOLKReadFailure
// names the first); false, for the failing path's return.
bool failedRead(const fylo2::File* file);

// Whether `path` names an existing regular file whose own name is a plain file name: not empty,
// not "." or "..", without "\" or wildcards. Names taken from a set are tested so before any open,
// because Fylo2's existence test also matches directories and patterns and its open of something
// that is not a file ends the process.
bool isRegularFile(const std::string& path);

// Fixed-size records of one file from a base offset: the dat series over the set file, a dat's
// field series over the .FDC.
struct RecordSeries {
  fylo2::File* file = nullptr;
  bool ownsFile = false;
  bool writable = false;
  int32_t base = 0;
  int32_t size = 0;
  int32_t count = 0;
  bool read(int32_t i, uint8_t* out) const {
    return i >= 0 && i < count && readAt(file, int64_t(base) + int64_t(i) * size, out, size);
  }
};

// The front of a dat's record reader (records.cpp): the block of records it read last, back to
// back, and the byte of it that NOLKDatRecordAZ's terminator borrowed. The engine's modules read
// a record of the block straight from here (heldRecord).
struct HeldBlock {
  char* block = nullptr;
  int32_t first = -1;  // record number of the block's first record, -1 while nothing is loaded
  int32_t count = 0;   // records in the block, 0 while nothing is loaded
  int16_t length = 0;  // the record length
  // The byte of the block that the last NOLKDatRecordAZ made its record's terminator, and the
  // byte it held (null: none), given back before the dat's next read.
  char* borrowed = nullptr;
  char borrowedByte = 0;
};
struct MapCursor;
struct PrjState;
struct CrossScratch;
struct SelectKept;  // the selection language's, kept with a dat (query.h)

// The descriptor of a record map: no map file is the empty result.
struct MapResult {
  int32_t count = 0;
  int32_t neutral = 0;
  struct ::NolkMapFile* file = nullptr;
  int32_t base = 0;
  double weighted = 0;
};

struct Location {
  char drive = 0;
  char dir[kPathMax] = {};
};

struct SetIndex;  // the value index (index.h)
struct DocSeries;  // the documents (docs.h)

// The last value label read, one per set.
struct ValueLabelCache {
  const NolkDat* dat;  // null when empty
  int16_t field;
  int32_t value;
  int32_t position;  // of the value's entry in the .FDC
  uint8_t code[16];  // stored form; a string code keeps at most 15 characters
  char label[264];
};

// Memory for large working areas (record map pages, weights, windows of weights): whole pages
// from the system, with the advice to back them by huge pages and made present in one step, as a
// page fault for every 4 KB costs more than the work done on the page. `bigFree` takes the size
// given to `bigAlloc`. Null when the memory is not there.
void* bigAlloc(size_t bytes);
void bigFree(void* memory, size_t bytes);
// What bigAlloc takes its memory from (bigAllocFromSystem); tests replace it to run out.
void* bigAllocFromSystem(size_t bytes);
// The same pages, not made present: for an area that several threads fill, each taking the pages
// it writes (made present at once, one thread would take the faults of them all). bigFree frees it.
void* bigAllocAsWritten(size_t bytes);
using BigAllocator = void* (*)(size_t bytes);
extern BigAllocator bigAllocator;

// An array of `n` T from bigAlloc, not cleared.
template <class T>
class BigArray {
 public:
  BigArray() = default;
  explicit BigArray(size_t n) : p_(static_cast<T*>(bigAlloc(n * sizeof(T)))), n_(p_ ? n : 0) {}
  BigArray(BigArray&& o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
  BigArray& operator=(BigArray&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    return *this;
  }
  ~BigArray() { bigFree(p_, n_ * sizeof(T)); }
  T* get() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }
  size_t size() const { return n_; }
  void reset() { *this = BigArray(); }

 private:
  T* p_ = nullptr;
  size_t n_ = 0;
};

// What the calling thread's caller asks to be asked while the engine reads a field's codes or
// labels (NOLKSetReadPoll), and whether to go on: asked once every 16 calls, each call a code or
// so, so that a field of 400,000 codes hears a stop at once and one of a few codes costs nothing.
struct ReadPoll {
  int (*poll)(void* context) = nullptr;
  void* context = nullptr;
  uint32_t calls = 0;
};
inline thread_local ReadPoll readPoll;
inline bool readGoesOn() {
  ReadPoll& p = readPoll;
  return !p.poll || ++p.calls % 16 != 0 || p.poll(p.context) != 0;
}

// The budget a set opened now takes: the program's choice (NOLKSetDefaultMemoryBudget), else a
// share of the memory this process may use (fundo2::machineMemoryBudget).
int64_t defaultMemoryBudget();

// What an open set may hold in memory beyond the sizes its callers asked for (map pages past the
// map cache size given to the open). Shared with the map files of the set, which may outlive it.
struct MemoryBudget {
  int64_t limit = defaultMemoryBudget();  // a caller may change it (setMemoryBudget)
  int64_t used = 0;
  // Of `used`, what record map pages take: at most half the budget (three eighths may hold
  // weights: a survey's weights take 2-byte codes, 20 MB for 10,000,000 records), beyond which a
  // map page is evicted rather than more memory taken; memory that a build never needs again is
  // not worth taking fresh from the system. Map pages may also take what the weights leave of
  // their share (`weightsLend`, as the weights last found out what they hold).
  int64_t mapUsed = 0;
  int64_t weightsLend = 0;
  // What the category numberings that the set's dats keep for their cross counts take: at most a
  // quarter of the limit, together.
  int64_t numbered = 0;
  int64_t weightsRoom() const { return limit / 8 * 3; }
  int64_t mapLimit() const { return limit / 2 + std::clamp<int64_t>(weightsLend, 0, weightsRoom()); }
  // The weights of a dat hold `bytes` in memory (or read that much at a time): the rest of their
  // share is lent to map pages.
  void weightsHold(int64_t bytes) { weightsLend = std::max<int64_t>(0, weightsRoom() - bytes); }
  // Record map pages are cut from slabs that the budget owns (a page at a time from the system
  // would cost a fault each): the slabs, the room left in the last, and the pages given back by
  // closed map files, for the set's next map file to take (every search of a list or document has
  // a map file of its own).
  std::vector<std::pair<void*, size_t>> slabs;
  char* slabRoom = nullptr;
  size_t slabLeft = 0;
  std::vector<uint32_t*> sparePages;
  MemoryBudget() = default;
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;
  ~MemoryBudget() {
    for (auto [slab, bytes] : slabs) bigFree(slab, bytes);
  }
};

// One per open set.
// A file of a set as the set found it when it opened it: a file put in its place, or written over,
// differs in one of these.
struct FileStamp {
  std::string path;
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
  // The change time too: a file written over in place and given its old times back (as cp -p,
  // rsync -t --inplace or tar do) keeps its size and modification time, never its change time.
  int64_t changedSeconds = 0, changedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

struct SetExtension {
  char mode[36] = {};
  fylo2::File* aux = nullptr;
  fylo2::File* fdc = nullptr;
  int16_t indexCache = 0;  // value index pages to reserve
  Location import;
  char fieldLabel[kLabelSize + 1] = {};  // room for a label of 256 characters and its end
  char setPath[kPathMax] = {};
  Location exportLocation;
  int16_t mapCache = 0;
  bool headerChanged = false;  // an export of this open changed the header in memory
  NolkMapFile* maps = nullptr;  // the set's record maps, when opened with M
  SetIndex* index = nullptr;   // opened with I
  ValueLabelCache labelCache = {};
  DocSeries* docs = nullptr;  // opened with D
  std::shared_ptr<MemoryBudget> budget = std::make_shared<MemoryBudget>();
  // The files a set opened for reading reads, as it found them (ondisk.cpp); once one of them is
  // found changed the set stays changed.
  std::vector<FileStamp> stamps;
  bool changedOnDisk = false;
};

// Notes a file of a set opened for reading as it is now (by its handle, or by its path).
void stampFile(NolkSet* set, const fylo2::File* file);
void stampPath(NolkSet* set, const char* path);
// Whether a file the set reads changed on disk after the set opened it.
bool setChangedOnDisk(NolkSet* set);

// Sets the memory budget of an open set; the previous budget.
int64_t setMemoryBudget(NolkSet* set, int64_t bytes);

}  // namespace nolk

struct NolkSet {
  uint8_t header[nolk::kHeaderSize];  // version-2 form
  nolk::RecordSeries* dats;           // null unless opened with S
  nolk::SetExtension* ext;
};
static_assert(std::is_standard_layout_v<NolkSet>);

namespace nolk {

struct LayoutItem {
  int16_t start;
  int16_t occurrence;
  int16_t field;
};

struct NameElement {
  char name[16];
  int16_t field;
};

// The weights of one field for all records of a dat, in record order, in the least room that
// holds them exactly: as the doubles themselves (8 bytes a record), or as 1- or 2-byte codes into
// a table of the distinct weights, bit for bit the same doubles (many surveys have few distinct
// weights). `width` 0: not held.
struct WeightCache {
  int16_t field = -1;
  int width = 0;
  BigArray<double> weights;     // width 8
  BigArray<uint8_t> codes8;     // width 1
  // Width 1 with at most 16 distinct weights: codes8 holds two codes a byte, record 2k's in the low
  // half of byte k and record 2k + 1's in the high half.
  bool halves = false;
  BigArray<uint16_t> codes16;   // width 2
  std::vector<double> table;
  // What a look at the field's weights found: more distinct weights than 1-byte (256) or 2-byte
  // (65,536) codes can name, so that they are not looked at again for the same field.
  int16_t lookedAt = -1;  // the field
  int distinctOver = 0;  // 0 not known, 1 over 256, 2 over 65,536
  bool over16 = false;   // more than 16 distinct weights
  // When not even the codes fit in memory and there are at most 256 distinct weights: the codes of
  // `field` (half a byte each, as codes8 holds them, while `fileHalves`, else a byte each) with
  // `table`, in an unnamed temporary file of the engine's own (-1: none), written in one pass over
  // the .AUX by the first weighted count that wants them and gone with the cache. `fileFailed`:
  // the file could not be written or read for field `lookedAt` (a full disk, a damaged file), and
  // its weights are read from the .AUX instead.
  int codesFile = -1;
  bool fileHalves = false;
  bool fileFailed = false;
  WeightCache() = default;
  WeightCache(const WeightCache&) = delete;
  WeightCache& operator=(const WeightCache&) = delete;
  ~WeightCache();
};

// Opens the engine's own temporary file (read and write, removed when closed): a descriptor, or
// -1 when it cannot be made. Tests replace it.
using ScratchOpener = int (*)();
extern ScratchOpener scratchOpener;

}  // namespace nolk

struct NolkDat {
  uint8_t record[nolk::kDatSize];  // version-2 form, flag byte A masked with 0xC9
  NolkSet* set;
  nolk::RecordSeries* fields;
  char error[256];
  int32_t errorLine;
  int32_t errorOffset;
  char keys[8][16];
  // The key fields' columns in the record (a length of 0 for a key whose field record gives
  // none), taken from the field records once while the fields cannot be written: set when
  // keyColumnsRead, which a change of the dat record clears.
  bool keyColumnsRead;
  // The key values are taken from each record a projection reads only once a caller has asked for
  // them (NOLKViewPrjHierKey: a join is set up); until then the record whose keys `keys` should
  // hold is remembered (0: none), and they are taken from it when first asked for.
  bool keysWanted;
  int32_t keysRecord;
  int16_t keyStart[8], keyLength[8];
  std::vector<nolk::LayoutItem>* layout;
  std::vector<nolk::NameElement>* names;  // sorted for lookup by name
  int16_t weightField;                    // -1 when no weight is chosen
  NolkMapFile* resultMaps[2];             // view selection and query results, with M
  int16_t currentSlot;                    // the result slot being worked on
  nolk::MapCursor* cursors[2];            // over the slots' results; null until one is stored
  nolk::MapResult results[2];             // the slots' results: view selection and query
  nolk::HeldBlock* reader;                // the record reader; null unless the set was opened with R
  nolk::PrjState* projection;             // the projection and its output, null until used
  char* selectionFields;                  // the view selection's field names, null when none
  struct NolkRecode* recodes;             // newest first
  // The chosen weight of every record, read from the .AUX at the first weighted count that wants
  // them when they fit the weights' share of the set's memory budget; null until then, read again
  // when another weight is chosen.
  nolk::WeightCache* weightCache;
  // The working memory of the dat's cross counts (query.h), kept while the dat is open; null until
  // its first cross count.
  nolk::CrossScratch* crossScratch;
  // The numbers of fields without a value index that selections read, kept within the set's memory
  // budget, and the missing codes that each slot's last selection took in; null until a selection
  // needs them.
  nolk::SelectKept* selectKept;
  // While a batch of counts walks the dat a window of map pages at a time: the pages [spanFirst,
  // spanLast] that map operations and counts cover (0: every page), and whether a step was asked
  // for whose result depends on records outside the window (a random draw).
  int32_t spanFirst, spanLast;
  bool spanBroken;
};
static_assert(std::is_standard_layout_v<NolkDat>);

struct NolkField {
  uint8_t record[nolk::kFieldSize];  // version-2 form
  NolkDat* dat;
  int16_t index;
  int16_t subscript;
  void* codes;  // the field's codes, null when not loaded
};
static_assert(std::is_standard_layout_v<NolkField>);

struct NolkNameSeries {
  std::vector<nolk::NameElement> elements;
};

namespace nolk {

inline bool isV1(const NolkSet* set) { return set->header[9] < 2; }
inline int fieldSize(const NolkSet* set) { return isV1(set) ? kV1FieldSize : kFieldSize; }
inline int labelSize(const NolkSet* set) { return isV1(set) ? kV1LabelSize : kLabelSize; }

// The component mode of a letter in the set's open mode: the character after the letter and a "+"
// after that one; empty when the letter is absent.
std::string componentMode(const NolkSet* set, char letter);
bool hasMode(const NolkSet* set, char letter);

// Location 0 import, 1 and 2 export, 3 the set's own directory; with a "/" at its end when not
// empty. Any other number leaves the buffer as it is.
char* componentPath(const NolkSet* set, int location, int part, char* buffer);

// Dat record i of the set in version-2 form, in an engine buffer the next call overwrites; null
// when there is no such record.
const uint8_t* datRecord(NolkSet* set, int i);
void convertDatRecord(const uint8_t* stored, bool v1, uint8_t* out);

// Field record i of the dat in version-2 form, in an engine buffer the calling thread's next call
// overwrites.
const uint8_t* fieldRecord(NolkDat* dat, int i);
void convertFieldRecord(const uint8_t* stored, bool v1, uint8_t* out);

// Reads a label of the set's label size at `position` of the .FDC into `out` (room for 257),
// trailing blanks removed. False when it cannot be read.
bool readLabel(NolkSet* set, int64_t position, char* out);

// Copies a string to a caller's buffer without a terminator and returns its length.
int16_t copyVB(const char* text, char* buffer);

// Parses nolk.sys text into the two locations; false (after its warning) on any error.
bool parseNolkSys(const std::string& text, Location& import, Location& exportLocation);
// Reads nolk.sys from the set's directory; false when not read.
bool readNolkSys(NolkSet* set);

// Building the layout and the sorted field names of an opened dat.
bool buildLayout(NolkDat* dat);
bool buildNames(NolkDat* dat);

// Opens dat i: with `full` the result maps and record reader the open mode asks for as well.
NolkDat* openDat(NolkSet* set, int i, bool full);

}  // namespace nolk

// ---------------------------------------------------------------------------------------------
// Records and value labels.

namespace nolk {

// The I/O table through which the record reader and the value labels read their files (Fylo2's
// table; tests may wrap its entries).
IoTable& io();

// The record reader of a dat opened with R: false after its warning when the dat's files cannot
// be found or opened.
bool createReader(NolkDat* dat);
void closeReader(NolkDat* dat);
// The reader's record buffer, made `size` bytes long for a projection's output (never shorter
// than a record and its end).
bool resizeRecordBuffer(NolkDat* dat, int32_t size);
char* recordBuffer(NolkDat* dat);
// Record n's bytes (the record length of them, not terminated) to read in place: from the
// reader's block as NOLKDatRecord gives them. Valid until
// the dat's next read; null as NOLKDatRecord.
__attribute__((visibility("hidden"))) const char* recordBytes(NolkDat* dat, int32_t n);
// recordBytes for a record of the block held, with no terminator borrowed from it
// (as reading forward finds nearly every record); null for any other, which recordBytes gives.
inline const char* heldRecord(const NolkDat* dat, int32_t n) {
  const HeldBlock* h = dat->reader;
  if (!h) return nullptr;
  const uint32_t i = uint32_t(n) - uint32_t(h->first);
  if (i >= uint32_t(h->count) || n > get32(dat->record + 68) || h->borrowed)
    return nullptr;
  return h->block + int64_t(i) * h->length;
}

// The question whether to insert the set's disc (message `id`, Yes or No): true for Yes.
bool askInsert(const NolkSet* set, int id, const char* directory);
// The path with the extension of its last component (from its last ".") replaced by `extension`.
std::string withExtension(const std::string& path, const char* extension);
// The path with everything from the first "." of its last component replaced by `extension`.
std::string replaceExtension(const std::string& path, const std::string& extension);

// Code text in the stored form of field record `field` (version-2 form): 16 bytes. False when the
// text has no value of that type (a letter in a Fixed real, an unknown type).
bool storedCode(const uint8_t* field, const char* text, uint8_t out[16]);
// The stored form of a code as the value index keeps it (type 3 through the real sort form, with
// the implied decimals: two read "150" as 1.5).
bool storedForm(const uint8_t* fieldRecord, const char* text, uint8_t* out);
// The value of real code i of an open field, whole; false when the field is no real or i is out of
// range.
bool listedReal(NolkField* field, int32_t i, double& value);
// The number j (from 0) of a Huge field's value label for a code in stored form, from the field's
// entry in the value index; false when the index is not open or has no such entry.
bool hugeValueNumber(NolkDat* dat, int16_t i, const uint8_t* fieldRecord, const uint8_t* code,
                     int32_t& j);
// Forgets the value label cached for a dat that is being closed.
void forgetValueLabels(NolkDat* dat);

}  // namespace nolk
