// Inside the engine: the value index. One B-tree of fixed-size pages per index file; the root page
// stays in memory while the file is open, every other page goes through a round-robin page cache
// that the set's index files share. A walk keeps its place in the file's path (one walk per file).
//
// Pages are decoded entry by entry when they are read, after their counts, lengths and child
// offsets have been checked against the file, so a damaged index gives a warning and a failed
// operation, never a read outside a page.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fylo2.h"
#include "nolk32.h"

namespace nolk {

constexpr int kPageSizeV2 = 4096, kPageSizeV1 = 6144;
constexpr int kMaxEntriesV2 = 102;
constexpr int kEntryAreaV1 = 6126;  // a version-1 page's entry area
constexpr int kRootBlockV1 = 6;     // free-page head and a reserved short after the root page
constexpr int kLevelsV2 = 16, kLevelsV1 = 12;

// Which file of the index: version 2 has one; version 1 has the .IDF (0) and the .IDR (1).
enum class IndexKind { V2, Idf, Idr };

// One entry in its unpacked form. An .IDR entry keeps its `number` in both count and location and
// has no typed byte; an .IDF entry has no flags.
struct Entry {
  int16_t indexNumber = 0;
  int16_t itemNumber = 0;
  uint8_t typed = 0;
  uint8_t type = 0;
  uint8_t subscript = 0;
  uint8_t flags = 0;
  int32_t count = 0;
  int32_t location = 0;
  int32_t child = -1;
  uint8_t reserved[4] = {};  // version 2: carried as read
  uint8_t value[16] = {};    // text with its zero byte, or a long, or a double

  int32_t longValue() const;
  double doubleValue() const;
  void setLong(int32_t v);
  void setDouble(double v);
  void setText(const char* text);  // at most 15 characters
};

struct Page {
  int32_t offset = -1;  // -1: a free cache slot
  int32_t leftmost = -1;
  // The entries are in key order and every key compares without a warning (types 0 to 3, no
  // double that is not a number), so a binary search finds what the walk from the first entry
  // finds. Decided when the page is read or changed.
  bool ordered = false;
  // An ordered page whose entries all share one head and hold longs (the common page of a
  // numeric field) also keeps that head and its values and children in blocks of kKeyBlock: the
  // values then the children of each block side by side, and here the first value of every block
  // but the first. A descent reads the fences, then one block, in place of a binary search over
  // the entries: two or three memory reads a page rather than seven. Kept by classifyPage.
  bool longKeyed = false;
  static constexpr int kKeyBlock = 16;
  static constexpr int kFences = (kMaxEntriesV2 + kKeyBlock - 1) / kKeyBlock - 1;
  int32_t fences[kFences] = {};
  uint64_t keysHead = 0;
  std::vector<int32_t> keyBlocks;
  std::vector<Entry> entries;
  uint8_t header[18] = {};  // the stored page header, reserved bytes carried as read
};

// The fields that order entries before their values, packed so that one comparison of two
// numbers orders them as compareKeys does: index number and item (signed), subscript, type, and
// the typed byte where the kind of index orders by it.
inline uint64_t headOf(const Entry& e, IndexKind kind) {
  return uint64_t(uint16_t(e.indexNumber) ^ 0x8000u) << 48 |
         uint64_t(uint16_t(e.itemNumber) ^ 0x8000u) << 32 | uint64_t(e.subscript) << 24 |
         uint64_t(e.type) << 16 | uint64_t(kind != IndexKind::Idr ? e.typed : 0) << 8;
}

// Decides `ordered` for a page of an index of `kind`.
void classifyPage(Page& page, IndexKind kind);

struct IndexFile;

struct MemoryBudget;

// The set's page cache, shared by its index files. It starts with the slots asked for and takes
// further slots, while the set's memory budget lasts, before it replaces a page. Slots never
// move, so a page stays where it is while it is held.
struct PageCache {
  struct Slot {
    bool dirty = false;
    bool writable = false;
    IndexFile* file = nullptr;
    Page page;
  };
  std::deque<Slot> slots;
  int last = 0;  // the slot used last
  std::shared_ptr<MemoryBudget> budget;
  int64_t taken = 0;  // bytes of the budget that the extra slots hold
  void reset(int count);
  ~PageCache();
};

struct IndexFile {
  IndexKind kind = IndexKind::V2;
  fylo2::File* file = nullptr;
  std::string name;
  bool writable = false;
  PageCache* cache = nullptr;
  struct Level {
    int32_t offset = 0;
    int position = -1;  // entry index: -1 before the first, the count past the last
  };
  std::array<Level, kLevelsV2> path{};
  int depth = 0;
  Page root;
  int32_t freeHead = -1;
  int height = 1;
  // Entries delivered since the walk was last placed: more than the file's pages can hold means
  // pages shared between parents, which would make a walk go on for ever.
  int64_t steps = 0;
  // Damage reports so far (indexError), so that a caller can tell a damaged index from a value
  // that is not there.
  int errors = 0;
  uint8_t rootBlock[kRootBlockV1] = {};  // version 1, carried as read
  int64_t length = -1;  // a read-only file's length, taken at the open
  // The cache slot of each page of this file that the cache holds: pages at whole page steps
  // from the first page by their number, any other offset (a damaged file) by the offset.
  std::vector<int> slotOf;
  std::unordered_map<int32_t, int> slotOfOffset;

  bool v1() const { return kind != IndexKind::V2; }
  int pageSize() const { return v1() ? kPageSizeV1 : kPageSizeV2; }
  int levels() const { return v1() ? kLevelsV1 : kLevelsV2; }
  bool open() const { return file != nullptr; }
};

// Opening and closing. Failures show their warning and return false.
bool openIndex(IndexFile& index, PageCache& cache, const char* path, IndexKind kind,
               bool writable);
bool createIndex(IndexFile& index, PageCache& cache, const char* path);
void closeIndex(IndexFile& index);

// The page at a depth of the path: the root at depth 0, else a cached page (read on a miss); null
// after a warning when it cannot be read or is damaged.
Page* pageAt(IndexFile& index, int depth);
Page* fetchPage(IndexFile& index, int32_t offset);
void markDirty(IndexFile& index, int32_t offset);
bool writePage(IndexFile& index, const Page& page);
int32_t allocatePage(IndexFile& index);

// The file's length: taken once for a read-only file, asked each time for a writable one, which
// grows as pages are added.
int64_t fileLength(const IndexFile& index);

// Reports a damaged or unreadable index: a warning, never the end of the process.
void indexError(IndexFile& index, int code, int32_t offset);

// Key order: index number, item number, subscript, type, typed (not in an .IDR), then the value
// by the type: longs, doubles, or text ignoring case.
int compareKeys(const Entry& a, const Entry& b, IndexKind kind);

// Walks; each moves the file's path. Next and Prev give 1 and the entry, or 0 at the end or start
// (or when the index is damaged).
void walkFirst(IndexFile& index);
void walkLast(IndexFile& index);
int walkNext(IndexFile& index, Entry& out);
int walkPrev(IndexFile& index, Entry& out);
// 1 with the equal entry; 0 with the first greater entry (`found` set) or without one.
int seek(IndexFile& index, const Entry& key, Entry& out, bool* found = nullptr);
// The map of a value: 1 with the equal entry's count and location (an .IDR entry: its number in
// both), the base of its record map in the .MAP; 0 when no entry has the key. The set's map file,
// when open, is pointed at that base (not for an .IDR, whose number is no map base), so that the
// value's map can be read page by page.
int findMap(NolkSet* set, IndexFile& index, const Entry& key, int32_t& count, int32_t& base);
// Inserts into a version-2 file; false when it cannot.
bool insertEntry(IndexFile& index, Entry entry);

// Stored forms.
void decodeV2(const uint8_t* p, Entry& e);
void encodeV2(const Entry& e, uint8_t* p);
int entryLengthV1(IndexKind kind, const uint8_t* p, int room);  // -1: damaged or unknown type
void decodeV1(IndexKind kind, const uint8_t* p, Entry& e);

// Conversion to the exchange form.
void toIndexEntry(const Entry& e, IndexKind kind, NolkIndexEntry& out);

// Display form of a stored value: type 1 and 0 the text, 2 decimal, 3 "%15.15g".
std::string displayValue(uint8_t type, const uint8_t* value);

// Real sort form into `out` (17 bytes); false where the export gives NULL. Never touches `text`.
bool realSortForm(const char* text, int scale, bool checkText, char* out);
double sortFormToDouble(const char* form);
// sortFormToDouble of the real sort form of a text (the value a key holds); false where there is
// no form.
bool realSortValue(const char* text, int scale, bool checkText, double& out);
int32_t sortFormToLong(const char* form);
void longSortForm(int32_t value, char* out);  // 12 bytes

// The value index of a set: its page cache and one (version 2) or two (version 1) files.
struct SetIndex {
  PageCache cache;
  IndexFile files[2];
};

// Opens the set's index files (mode letter I); false after the warning.
bool openSetIndex(NolkSet* set);
void closeSetIndex(NolkSet* set);
// The index file of `which` (version 1: 0 the .IDF, 1 the .IDR); null when not open.
IndexFile* setIndexFile(NolkSet* set, int which);

// Whether two .IDR entries are the count and location entries of one value: 0 when they are (the
// count entry first afterwards), 1 when not.
int pairCheck(Entry& a, Entry& b);

// Codes of an open field (subscript in the handle); false when the field is not a Key field or
// its head entry is not in the index.
bool loadCodes(NolkField* field);
void freeCodes(NolkField* field);
// Code text to the stored value form of the field's type (16 bytes); false when it has none.
bool storedForm(const uint8_t* fieldRecord, const char* text, uint8_t* out);

// The next entry of a field's run (from its head entry for the key's subscript) whose value text
// matches the pattern in the key's value, ignoring case: a wildcard or a regular expression.
// 1 with the entry copied over the key; 0 at the end of the field's run; -2 at the end of the
// index (an .IDR: 0).
int patternSearch(NolkDat* dat, IndexFile& f, Entry& key);

// Test-only: the engine's static index buffers back to their first state.
void resetIndexState();

}  // namespace nolk
