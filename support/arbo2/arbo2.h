// Arbo2: ordered collections of fixed-layout entries in B-trees whose nodes live in one memory
// file. Entries are laid out by a format string of type letters and ordered by an order string of
// field numbers; a tree can be saved into a file at any offset and loaded back.
#pragma once

#include <cstdint>
#include <type_traits>

#include "fundo2.h"

namespace memra2 {
struct MemFile;
}

namespace arbo2 {

constexpr int kMaxLevels = 8;         // depth of the cursor, and so of any tree
constexpr int kNameSize = 260;
constexpr int kHeaderSize = 476;      // saved header, before the node image
constexpr int kNodeHeader = 16;       // own location, bytes in use, left child, next free
constexpr int kSlotPad = 3;           // unused bytes after a node's entries

// Message ids of Arbo2's string table.
enum Message {
  kOutOfMemory = 3,
  kNullTree = 4,
  kCannotOpenOutput = 5,
  kNodeTooSmall = 6,
  kFormatOrderMissing = 9,
  kFormatOrderTooLong = 10,
  kOrderLongerThanFormat = 11,
  kFormatBadCharacters = 12,
  kOrderBadCharacters = 13,
};

extern const fundo2::StringTable strings;

// The path from the root to the current entry: for each level the node and the byte offset of an
// entry inside it (-1 before the first). Above the current level the entry is the one whose
// child leads down (-1: the node's left child).
struct Cursor {
  int32_t level;
  struct Step {
    int32_t node;
    int32_t position;
  } path[kMaxLevels];
};

// One key of the compiled order: where the field lies, its letter, and its direction.
struct OrderKey {
  int32_t offset;
  char letter;
  bool descending;
};

struct Tree {
  Cursor cursor;
  memra2::MemFile* memory;
  char name[kNameSize];
  int32_t azindex;        // number of the text field, -1 for none
  int32_t combineSize;    // a node below this is balanced after a deletion
  int32_t entryCount;
  int32_t duplicates;
  int32_t entrySpace;     // node size - 16
  int32_t write;
  int32_t firstFree;      // head of the free-slot list, -1 for none
  int32_t fixedLength;
  char format[17];        // 16 letters and a terminator
  int32_t formatLength;
  int32_t imageLength;    // bytes of the node image, filled by BTSave
  int32_t nlevels;
  int32_t nodeCount;      // slots taken so far; slot k lies at k x (node size + 3)
  int32_t nodeSize;
  int32_t offsets[16];
  char order[33];
  int32_t orderLength;
  char override_[33];     // '*' at an order position leaves that key out of comparisons
  int32_t right;          // offset of the link field in an entry
  int32_t root;
  int32_t unused;
  int32_t splitSize;      // a node whose entries would exceed this is split

  // Run-time state, never saved.
  int32_t rightWidth;     // 4, or 8 when the format holds a 'd'
  int32_t slotSize;       // node size + 3
  int32_t keyCount;
  OrderKey keys[16];
  unsigned char* base;    // the memory file's bytes; refreshed whenever the file grows
  unsigned char* scratch; // a node slot used while splitting
  unsigned char* hold[4]; // entries in flight: two separators, the added or deleted entry, a successor
};

static_assert(std::is_standard_layout_v<Tree>);

Tree* BTCreate(const char* name, int duplicates, int nodeSize, const char* format, const char* order);
void BTClose(Tree* tree);
int BTAdd(Tree* tree, void* entry);
int BTCmp(Tree* tree, const void* a, const void* b);
int32_t BTCount(Tree* tree);
int32_t BTCountMatches(Tree* tree, void* entry);
int BTDelete(Tree* tree, const void* entry);
int BTDump(Tree* tree, const char* file, int flag);
char* BTEntryImage(Tree* tree, const void* entry);
int BTFind(Tree* tree, void* entry);
void* BTFindPtr(Tree* tree, const void* entry);
int BTFirst(Tree* tree);
int BTGetIth(Tree* tree, int32_t i, void* record);
void* BTGetIthPtr(Tree* tree, int32_t i);
int32_t BTIndex(Tree* tree, const void* entry);
int BTLast(Tree* tree);
Tree* BTLoad(const char* file, int32_t offset);
int BTNext(Tree* tree, void* record);
char* BTName(Tree* tree);
void* BTNextPtr(Tree* tree);
int BTPrev(Tree* tree, void* record);
void* BTPrevPtr(Tree* tree);
int32_t BTSave(Tree* tree, const char* file, int32_t offset);
int BTSearch(Tree* tree, void* entry);
int BTSpaceUsage(Tree* tree, int32_t result[31]);
int BTStats(Tree* tree, const char* file);
int BTSuppress(Tree* tree, const char* override_);
int BTUpdate(Tree* tree, const void* entry);

// Bytes of an entry laid out by the tree's format (fixed length, plus its text and terminator).
int32_t entryLength(const Tree* tree, const void* entry);

}  // namespace arbo2
