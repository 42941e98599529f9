// The tree itself: creation, comparison, searching, adding, deleting and the cursor walks.
#include <cstdlib>
#include <cstring>
#include <new>

#include "arbo2.h"
#include "fundo2.h"
#include "internal.h"
#include "memra2.h"

namespace arbo2 {

// Message texts by id, looked up through fundo2::loadstat by nullTree, outOfMemory and the fail
// helper in BTCreate.
NOLK_STRING_TABLE(strings, "arbo2",
                  {3, "out of memory"},
                  {4, "NULL BT pointer!"},
                  {5, "Unable to open output file."},
                  {6, "node size < 128"},
                  {9, "both format and order must be specified"},
                  {10, "format or order too long"},
                  {11, "order longer than format"},
                  {12, "format contains bad characters"},
                  {13, "order contains bad characters"});

namespace detail {

namespace {

// Any 'd' in the format makes width() give the wide 8-byte size to the R, H, U, l and f fields as
// well.
bool hasDouble(const char* format) { return std::strchr(format, 'd') != nullptr; }

// Bytes of one field; 0 for a text field (its bytes follow the fixed fields), -1 for a letter
// without a width.
int width(char letter, bool wide) {
  // Example for "Rid": 'd' makes it wide, so R takes 8, i takes 4 and d takes 8, and the entry's
  // fixed part is 20 bytes.
  switch (letter) {
    case 's': case '0': return 0;
    case 'b': case 'c': return 1;
    case 'h': case 'i': case 'u': return 4;
    case 'R': case 'H': case 'U': case 'l': case 'f': return wide ? 8 : 4;
    case 'd': return 8;
    default:
      if (letter >= '1' && letter <= '8') return 8;
      if (letter == '9' || (letter >= 'A' && letter <= 'F')) return 16;
      return -1;
  }
}

}  // namespace

// Checks the format, then gives each field its byte offset in the entry and records where the link
// field and any text field sit. Example for "Ris" (no 'd'): R gets 4 bytes at 0, i gets 4 at 4,
// and s gets 0 at 8; so fixedLength is 8, azindex is 2, right is 0 and rightWidth is 4. Returns 0
// on success, a message id on a bad letter, and -1 for a letter width() rejects; BTCreate reports
// that as "bad format".
int layOut(Tree* t, const char* format) {
  static const char kLetters[] = "Rs0123456789ABCDEFbciuhUHlfd";
  int n = static_cast<int>(std::strlen(format));
  int links = 0;
  for (int i = 0; i < n; ++i) {
    if (!std::strchr(kLetters, format[i])) return kFormatBadCharacters;
    // A text field has no fixed width, so it is only allowed as the last letter.
    if ((format[i] == 's' || format[i] == '0') && i != n - 1) return kFormatBadCharacters;
    if (format[i] == 'R') ++links;
  }
  // Without exactly one link field the child locations would land on the entry's data.
  if (links != 1) return kFormatBadCharacters;
  bool wide = hasDouble(format);
  int32_t offset = 0;
  // azindex -1 means every entry is exactly fixedLength bytes; previous, lowerBound and middle
  // take a faster path in that case.
  t->azindex = -1;
  // Slots past the format stay at offset 0, so compileOrder can read any field index without
  // reading garbage.
  std::memset(t->offsets, 0, sizeof t->offsets);
  for (int i = 0; i < n; ++i) {
    int w = width(format[i], wide);
    if (w < 0) return -1;
    t->offsets[i] = offset;
    if (format[i] == 's' || format[i] == '0') t->azindex = i;
    if (format[i] == 'R') {
      t->right = offset;
      t->rightWidth = w;
    }
    offset += w;
  }
  t->fixedLength = offset;
  std::memset(t->format, 0, sizeof t->format);
  std::memcpy(t->format, format, static_cast<std::size_t>(n));
  t->formatLength = n;
  return 0;
}

// Only fields 1 to 15 can be named as keys: '0' is rejected here, so field 0 is never a sort key.
// '-' marks the next field as descending.
int checkOrder(const char* order) {
  for (const char* p = order; *p; ++p) {
    char c = *p;
    if (!((c >= '1' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-')) return kOrderBadCharacters;
  }
  return 0;
}

// Turns the order string into t->keys. When override_ is set, each order position whose override
// character is '*' is skipped. Example: order "2-1" with override "*xx" skips field 2, then '-'
// and '1' give a single key: field 1, descending.
void compileOrder(Tree* t) {
  bool suppressing = t->override_[0] != 0;
  bool descending = false;
  t->keyCount = 0;
  for (int i = 0; i < t->orderLength; ++i) {
    char c = t->order[i];
    if (suppressing && t->override_[i] == '*') {
      // A skipped field letter also drops any '-' that was waiting for it.
      if (c != '-') descending = false;
      continue;
    }
    if (c == '-') {
      descending = true;
      continue;
    }
    // Digits give fields 1 to 9 and letters give 10 to 15; for example 'B' gives field 11.
    int field = c <= '9' ? c - '0' : c - 'A' + 10;
    OrderKey& k = t->keys[t->keyCount++];
    k.offset = t->offsets[field];
    // A field past the format gets letter 0; compare then reports "bad format" and treats the two
    // entries as equal.
    k.letter = field < t->formatLength ? t->format[field] : 0;
    k.descending = descending;
    descending = false;
  }
}

// scratch holds one whole slot image for building new nodes. Each hold buffer holds one entry of
// up to entrySpace bytes. All buffers are attempted even after a failure, so freeTree can release
// whatever did get allocated.
bool allocateBuffers(Tree* t) {
  t->slotSize = t->nodeSize + kSlotPad;
  t->scratch = static_cast<unsigned char*>(std::calloc(1, static_cast<std::size_t>(t->slotSize)));
  bool ok = t->scratch != nullptr;
  for (auto& h : t->hold) {
    h = static_cast<unsigned char*>(std::calloc(1, static_cast<std::size_t>(t->entrySpace) + 1));
    ok = ok && h != nullptr;
  }
  return ok;
}

// Accepts null. Used both by BTClose and to undo a half-built tree in BTCreate.
void freeTree(Tree* t) {
  if (!t) return;
  memra2::wmclose(t->memory);
  std::free(t->scratch);
  for (auto* h : t->hold) std::free(h);
  delete t;
}

// Writes to the memory file can grow and move it, so base has to be read again after each write;
// any node pointer taken before that write is stale.
void refreshBase(Tree* t) {
  memra2::wmseek(t->memory, 0, 0);
  t->base = reinterpret_cast<unsigned char*>(memra2::wmtellptr(t->memory));
}

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

template <typename T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Byte count of a fixed text key: '1' to '9' give 1 to 9, 'A' to 'F' give 10 to 15; for example
// 'C' compares 12 bytes.
int fixedTextLength(char letter) { return letter <= '9' ? letter - '0' : letter - 'A' + 10; }

}  // namespace

// Compares two entries key by key in order, and the first key that differs decides. A descending
// key flips the sign. Every case except 's' gives -1, 0 or 1. NaN floats compare equal to
// everything, because both tests are false.
int compare(const Tree* t, const unsigned char* a, const unsigned char* b) {
  for (int i = 0; i < t->keyCount; ++i) {
    const OrderKey& k = t->keys[i];
    const unsigned char* x = a + k.offset;
    const unsigned char* y = b + k.offset;
    int r = 0;
    switch (k.letter) {
      case 's':  // up to the first difference or terminator
        r = fundo2::compareIgnoringCase(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y), SIZE_MAX);
        break;
      case '0':
        r = sign(std::strcmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y)));
        break;
      case 'b': case 'c':
        // Single bytes are compared as signed char.
        r = sign(static_cast<int>(static_cast<signed char>(*x)) - static_cast<signed char>(*y));
        break;
      case 'h': case 'u': case 'H': case 'U': {
        // These letters are compared as unsigned 32-bit values read by get32; 'i' and 'l' below
        // are read the same way but compared as signed.
        uint32_t u = static_cast<uint32_t>(get32(x)), v = static_cast<uint32_t>(get32(y));
        r = (u > v) - (u < v);
        break;
      }
      case 'i': case 'l': {
        int32_t u = get32(x), v = get32(y);
        r = (u > v) - (u < v);
        break;
      }
      case 'f': {
        float u = load<float>(x), v = load<float>(y);
        r = (u > v) - (u < v);
        break;
      }
      case 'd': {
        double u = load<double>(x), v = load<double>(y);
        r = (u > v) - (u < v);
        break;
      }
      default:
        if ((k.letter >= '1' && k.letter <= '9') || (k.letter >= 'A' && k.letter <= 'F')) {
          r = sign(std::memcmp(x, y, static_cast<std::size_t>(fixedTextLength(k.letter))));
          break;
        }
        fundo2::w(1, "bad format");
        return 0;
    }
    if (r != 0) return k.descending ? -r : r;
  }
  return 0;
}

}  // namespace detail

using namespace detail;

namespace {

// Returns true when the tree is null, after reporting it at level 1, or at level 0 when fatal is
// false (BTClose, BTCount, BTCountMatches), so callers can simply return.
bool nullTree(const Tree* t, bool fatal = true) {
  if (t) return false;
  fundo2::w(fatal ? 1 : 0, fundo2::loadstat(&strings, kNullTree));
  return true;
}

[[noreturn]] void outOfMemory() {
  fundo2::w(1, fundo2::loadstat(&strings, kOutOfMemory));
  std::abort();  // only reached when a fatal handler returns
}

// BTCreate writes -1 into the left link of a new root, and a split copies the left link from the
// separator, so leaves keep -1 and inner nodes get a real slot.
bool isLeaf(const unsigned char* node) { return left(node) == -1; }

// Offset of the entry before `off` in a node (-1 when `off` is the first).
int32_t previous(const Tree* t, unsigned char* node, int32_t off) {
  if (off <= 0) return -1;
  if (t->azindex < 0) return off - t->fixedLength;
  unsigned char* e = entries(node);
  int32_t p = 0;
  for (;;) {
    int32_t next = p + length(t, e + p);
    if (next >= off) return p;
    p = next;
  }
}

// Returns -1 for an empty node; a full node's use is the end offset, so the entry before it is the
// last one.
int32_t lastOffset(const Tree* t, unsigned char* node) {
  int32_t u = use(node);
  if (u <= 0) return -1;
  return previous(t, node, u);
}

// Positions within one node: the first entry that is not smaller than the key; sets `equal` when
// it compares equal. Returns its offset, or the use when every entry is smaller.
int32_t lowerBound(const Tree* t, unsigned char* node, const unsigned char* key, bool& equal,
                   int32_t& before) {
  // before gets the offset of the last entry smaller than the key, or -1 when there is none;
  // search uses it to pick the child to go down into.
  unsigned char* e = entries(node);
  int32_t u = use(node);
  equal = false;
  if (t->azindex < 0) {
    // Fixed-length entries: a binary search finds the same entry as a walk from the first.
    int32_t lo = 0, hi = u / t->fixedLength;
    while (lo < hi) {
      int32_t mid = (lo + hi) / 2;
      if (compare(t, key, e + mid * t->fixedLength) > 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    int32_t off = lo * t->fixedLength;
    before = lo > 0 ? off - t->fixedLength : -1;
    if (off < u) equal = compare(t, key, e + off) == 0;
    return off;
  }
  int32_t off = 0;
  before = -1;
  while (off < u) {
    int c = compare(t, key, e + off);
    if (c <= 0) {
      equal = c == 0;
      break;
    }
    before = off;
    off += length(t, e + off);
  }
  return off;
}

// From the root: at each level the equal entry or the last smaller one. With `stop`, ends at the
// first equal entry met; otherwise goes on to a leaf. Returns whether an equal entry was met.
bool search(Tree* t, const unsigned char* key, bool stop) {
  // Each level's path step records the node and the kept entry. The kept entry is the equal one,
  // or the last smaller one, or -1 when the key is smaller than all entries, and -1 leads into the
  // left child. The cursor ends standing on the deepest recorded step.
  int32_t k = t->root;
  bool met = false;
  for (int level = 0; level < kMaxLevels; ++level) {
    unsigned char* n = slot(t, k);
    bool equal;
    int32_t before;
    int32_t off = lowerBound(t, n, key, equal, before);
    int32_t kept = equal ? off : before;
    t->cursor.path[level] = {k, kept};
    t->cursor.level = level;
    if (equal) {
      met = true;
      if (stop) return true;
    }
    if (isLeaf(n)) return met;
    // The subtree right of an entry is reached through that entry's link; left(n) holds everything
    // before the node's first entry.
    k = kept < 0 ? left(n) : link(t, entries(n) + kept);
  }
  return met;
}

// Cursor before the first entry of the subtree at `k`, the path going down from `level`.
void descendFirst(Tree* t, int level, int32_t k) {
  for (; level < kMaxLevels; ++level) {
    unsigned char* n = slot(t, k);
    t->cursor.path[level] = {k, -1};
    t->cursor.level = level;
    if (isLeaf(n)) return;
    k = left(n);
  }
}

// Cursor on the last entry of the subtree at `k` (its leaf may be empty, position -1).
void descendLast(Tree* t, int level, int32_t k) {
  for (; level < kMaxLevels; ++level) {
    unsigned char* n = slot(t, k);
    int32_t last = lastOffset(t, n);
    t->cursor.path[level] = {k, last};
    t->cursor.level = level;
    if (isLeaf(n)) return;
    k = last < 0 ? left(n) : link(t, entries(n) + last);
  }
}

// Null while the cursor stands before the first entry of its node.
unsigned char* current(Tree* t) {
  const Cursor::Step& s = t->cursor.path[t->cursor.level];
  if (s.position < 0) return nullptr;
  return entries(slot(t, s.node)) + s.position;
}

// Up from the current level to the first ancestor entry after the child we came from.
unsigned char* climbNext(Tree* t, int level) {
  while (level > 0) {
    --level;
    Cursor::Step& s = t->cursor.path[level];
    unsigned char* n = slot(t, s.node);
    int32_t q = s.position < 0 ? 0 : s.position + length(t, entries(n) + s.position);
    if (q < use(n)) {
      s.position = q;
      t->cursor.level = level;
      return entries(n) + q;
    }
  }
  return nullptr;
}

// Up to the first ancestor whose child we came from lies right of an entry: that entry.
unsigned char* climbPrev(Tree* t, int level) {
  while (level > 0) {
    --level;
    Cursor::Step& s = t->cursor.path[level];
    if (s.position >= 0) {
      t->cursor.level = level;
      return entries(slot(t, s.node)) + s.position;
    }
  }
  return nullptr;
}

void first(Tree* t) { descendFirst(t, 0, t->root); }

// When the rightmost leaf is empty, the last entry sits higher up; in an empty tree the cursor
// falls back to the start.
void last(Tree* t) {
  descendLast(t, 0, t->root);
  if (current(t)) return;
  if (!climbPrev(t, t->cursor.level)) first(t);
}

// The cursor at an inner node stands on an entry, and its successor is the first entry of the
// right subtree. At a leaf it is the next entry there, or else an ancestor. At the end the cursor
// is parked on the last entry and null is returned, so later calls keep returning null.
unsigned char* next(Tree* t) {
  int level = t->cursor.level;
  Cursor::Step& s = t->cursor.path[level];
  unsigned char* n = slot(t, s.node);
  if (!isLeaf(n)) {
    // Into the subtree right of the current entry (or, before the first, the whole subtree).
    if (s.position >= 0)
      descendFirst(t, level + 1, link(t, entries(n) + s.position));
    else
      descendFirst(t, level, s.node);
    level = t->cursor.level;
  }
  Cursor::Step& leaf = t->cursor.path[level];
  unsigned char* ln = slot(t, leaf.node);
  int32_t q = leaf.position < 0 ? 0 : leaf.position + length(t, entries(ln) + leaf.position);
  if (q < use(ln)) {
    leaf.position = q;
    return entries(ln) + q;
  }
  if (unsigned char* e = climbNext(t, level)) return e;
  last(t);
  return nullptr;
}

// Mirror of next: from an inner entry, go down to the last entry left of it; from a leaf, step
// back or climb. At the start the cursor is reset to first() and null is returned.
unsigned char* prev(Tree* t) {
  int level = t->cursor.level;
  Cursor::Step& s = t->cursor.path[level];
  unsigned char* n = slot(t, s.node);
  unsigned char* e = nullptr;
  if (s.position >= 0) {
    int32_t p = previous(t, n, s.position);
    if (!isLeaf(n)) {
      s.position = p;
      descendLast(t, level + 1, p < 0 ? left(n) : link(t, entries(n) + p));
      e = current(t);
      if (!e) e = climbPrev(t, t->cursor.level);
    } else if (p >= 0) {
      s.position = p;
      e = entries(n) + p;
    } else {
      s.position = -1;
      e = climbPrev(t, level);
    }
  } else {
    e = climbPrev(t, level);
  }
  if (!e) first(t);
  return e;
}

// --- slots -------------------------------------------------------------------------------------

int32_t takeSlot(Tree* t) {
  // Freed slots form a list threaded through their kNextFree field. Without one to reuse, a new
  // index past the end is handed out; it only exists in the file once writeSlot fills it.
  if (t->firstFree >= 0) {
    int32_t k = t->firstFree;
    t->firstFree = get32(slot(t, k) + kNextFree);
    return k;
  }
  return t->nodeCount++;
}

// Writes a whole slot image into the memory file (which may grow and move).
void writeSlot(Tree* t, int32_t k, const unsigned char* image) {
  // A slot lives at k * slotSize in the file; for example k = 3 with slotSize 600 starts at byte
  // 1800.
  memra2::wmwrites(t->memory, image, t->slotSize,
                   static_cast<int32_t>(static_cast<int64_t>(k) * t->slotSize));
  refreshBase(t);
}

void freeSlot(Tree* t, int32_t k) {
  unsigned char* n = slot(t, k);
  // A use of -1 marks the slot as free.
  put32(n + kUse, -1);
  put32(n + kNextFree, t->firstFree);
  t->firstFree = k;
}

// Does no room check; callers compare against splitSize first, and slots are sized nodeSize plus
// kSlotPad.
void insertBytes(unsigned char* node, int32_t at, const unsigned char* e, int32_t len) {
  unsigned char* base = entries(node);
  int32_t u = use(node);
  std::memmove(base + at + len, base + at, static_cast<std::size_t>(u - at));
  std::memcpy(base + at, e, static_cast<std::size_t>(len));
  put32(node + kUse, u + len);
}

void removeBytes(unsigned char* node, int32_t at, int32_t len) {
  unsigned char* base = entries(node);
  int32_t u = use(node);
  std::memmove(base + at, base + at + len, static_cast<std::size_t>(u - at - len));
  put32(node + kUse, u - len);
}

// The middle entry of a node being split: the one that holds byte use / 2 - 1.
int32_t middle(const Tree* t, unsigned char* node) {
  // Example with fixed entries of 10 bytes and use 50: half is 25, and (24 / 10) * 10 gives 20,
  // the third entry, which holds byte 24.
  int32_t half = use(node) / 2;
  if (t->azindex < 0) return ((half - 1) / t->fixedLength) * t->fixedLength;
  unsigned char* e = entries(node);
  int32_t off = 0;
  for (;;) {
    int32_t end = off + length(t, e + off);
    if (end > half - 1) return off;
    off = end;
  }
}

// The byte just after the kept entry, or 0 when the cursor stands before the node's first entry.
// Both insertions and separators pushed up by a split land here.
int32_t afterKept(const Tree* t, int level) {
  const Cursor::Step& s = t->cursor.path[level];
  if (s.position < 0) return 0;
  return s.position + length(t, entries(slot(t, s.node)) + s.position);
}

// Whether inserting an entry of `len` bytes at `level` (with `freed` bytes taken out of that node
// first) would split every node up to a root that is already at the cursor's depth.
bool wouldOverflow(Tree* t, int level, int32_t at, int32_t len, int32_t freed) {
  // Replays insertAt's splitting without changing anything. This lets BTAdd and BTDelete stop
  // before making any change when the root is already kMaxLevels deep and would have to split.
  // freed only applies to the first node.
  for (;;) {
    unsigned char* n = slot(t, t->cursor.path[level].node);
    int32_t u = use(n) - freed;
    freed = 0;
    if (u + len <= t->splitSize) return false;
    if (level == 0) return t->nlevels >= kMaxLevels;
    int32_t m = middle(t, n);
    if (at != m) len = length(t, entries(n) + m);
    --level;
    at = afterKept(t, level);
  }
}

// Inserts entry `e` (its link already set) at byte `at` of the node at `level` of the cursor path,
// splitting upwards as needed. `e` must not point into the memory file.
void insertAt(Tree* t, int level, int32_t at, const unsigned char* e, int32_t len) {
  // The separator built at one level is the entry inserted at the next level up, so each split
  // writes into the other hold buffer. Callers pass entries held in hold[2] or hold[3].
  int buffer = 0;
  for (;;) {
    int32_t k = t->cursor.path[level].node;
    unsigned char* n = slot(t, k);
    int32_t u = use(n);
    if (u + len <= t->splitSize) {
      insertBytes(n, at, e, len);
      return;
    }
    // Fatal only when the root would need a split and the tree is already at its deepest.
    if (level == 0 && t->nlevels >= kMaxLevels) outOfMemory();
    // Split: the separator goes up, the entries after it go to a new slot.
    int32_t m = middle(t, n);
    unsigned char* sep = t->hold[buffer];
    buffer ^= 1;
    int32_t sepLen;
    int32_t from;
    // When the new entry would land exactly at the middle, it becomes the separator itself: the
    // node keeps [0, m), and the new slot gets everything from m.
    if (at == m) {
      sepLen = len;
      std::memcpy(sep, e, static_cast<std::size_t>(len));
      from = m;
    } else {
      sepLen = length(t, entries(n) + m);
      std::memcpy(sep, entries(n) + m, static_cast<std::size_t>(sepLen));
      from = m + sepLen;
    }
    int32_t fresh = takeSlot(t);
    n = slot(t, k);
    unsigned char* s = t->scratch;
    std::memset(s, 0, static_cast<std::size_t>(t->slotSize));
    put32(s + kOwn, fresh);
    put32(s + kUse, u - from);
    // The new node's left child is the separator's old right child; the separator then points at
    // the new node.
    put32(s + kLeft, link(t, sep));
    put32(s + kNextFree, -1);
    std::memcpy(entries(s), entries(n) + from, static_cast<std::size_t>(u - from));
    setLink(t, sep, fresh);
    put32(n + kUse, m);
    if (at != m) {
      if (at < m)
        insertBytes(n, at, e, len);
      else
        insertBytes(s, at - from, e, len);
    }
    // This write may move the file, so every node pointer is fetched again after it.
    writeSlot(t, fresh, s);
    if (level == 0) {
      // The root keeps slot 0: its remaining content moves to a new slot below it.
      int32_t moved = takeSlot(t);
      std::memcpy(s, slot(t, t->root), static_cast<std::size_t>(t->slotSize));
      put32(s + kOwn, moved);
      put32(s + kNextFree, -1);
      writeSlot(t, moved, s);
      unsigned char* r = slot(t, t->root);
      put32(r + kUse, 0);
      put32(r + kLeft, moved);
      insertBytes(r, 0, sep, sepLen);
      ++t->nlevels;
      return;
    }
    e = sep;
    len = sepLen;
    --level;
    at = afterKept(t, level);
  }
}

// Pulls a node that has fallen below the combine size together with a neighbour, level by level
// upwards while merges empty the parents.
void balance(Tree* t, int level) {
  while (level > 0) {
    unsigned char* n = slot(t, t->cursor.path[level].node);
    int32_t k = t->cursor.path[level].node;
    int32_t u = use(n);
    if (u >= t->combineSize) return;
    int32_t pk = t->cursor.path[level - 1].node;
    int32_t pp = t->cursor.path[level - 1].position;
    unsigned char* parent = slot(t, pk);
    int32_t pu = use(parent);
    // An empty parent has no separator to borrow, so the node stays underfull.
    if (pu == 0) return;
    unsigned char* pe = entries(parent);
    bool lastChild = pp >= 0 && pp + length(t, pe + pp) >= pu;
    int32_t sOff = lastChild ? pp : (pp < 0 ? 0 : pp + length(t, pe + pp));
    int32_t sLen = length(t, pe + sOff);
    int32_t nb;
    if (!lastChild) {
      nb = link(t, pe + sOff);
    } else {
      int32_t before = previous(t, parent, pp);
      nb = before < 0 ? left(parent) : link(t, pe + before);
    }
    unsigned char* nn = slot(t, nb);
    int32_t nu = use(nn);
    if (u + sLen >= t->splitSize) return;
    bool merge = u + sLen + nu < t->splitSize;
    if (!merge && nu <= u + sLen) return;
    // A rotation swaps the separator for a neighbour's entry, which must still fit the parent.
    int32_t moverOff = 0, moverLen = 0;
    if (!merge) {
      moverOff = lastChild ? lastOffset(t, nn) : 0;
      moverLen = length(t, entries(nn) + moverOff);
      if (pu - sLen + moverLen > t->splitSize) return;
    }
    unsigned char* sep = t->hold[0];
    std::memcpy(sep, pe + sOff, static_cast<std::size_t>(sLen));
    // The separator comes down into the node. Coming from the right, it takes the sibling's left
    // child; placed before the node's first entry, it takes the node's own old left child.
    if (!lastChild) {
      setLink(t, sep, left(nn));
      insertBytes(n, u, sep, sLen);
    } else {
      setLink(t, sep, left(n));
      insertBytes(n, 0, sep, sLen);
    }
    if (merge) {
      unsigned char* into = lastChild ? nn : n;
      unsigned char* from = lastChild ? n : nn;
      insertBytes(into, use(into), entries(from), use(from));
      // The right-hand node of the pair is emptied into the left one and freed.
      freeSlot(t, lastChild ? k : nb);
      removeBytes(parent, sOff, sLen);
      --level;
      continue;
    }
    unsigned char* mover = t->hold[1];
    std::memcpy(mover, entries(nn) + moverOff, static_cast<std::size_t>(moverLen));
    // The moving entry's old child becomes a left link in whichever node loses or gains the
    // border, and the entry then points at the node to its right.
    if (!lastChild) {
      put32(nn + kLeft, link(t, mover));
      setLink(t, mover, nb);
    } else {
      put32(n + kLeft, link(t, mover));
      setLink(t, mover, k);
    }
    removeBytes(nn, moverOff, moverLen);
    removeBytes(parent, sOff, sLen);
    insertBytes(parent, sOff, mover, moverLen);
  }
}

void freeChain(Tree* t, int from, int to) {
  for (int l = from; l <= to; ++l) freeSlot(t, t->cursor.path[l].node);
}

// An empty root with a child is replaced by that child, copied into slot 0, one level at a time.
void collapseRoot(Tree* t) {
  for (;;) {
    unsigned char* r = slot(t, t->root);
    int32_t child = left(r);
    if (use(r) != 0 || child < 0) return;
    std::memcpy(r, slot(t, child), static_cast<std::size_t>(t->slotSize));
    put32(r + kOwn, t->root);
    put32(r + kNextFree, -1);
    freeSlot(t, child);
    --t->nlevels;
  }
}

void checkEntryFits(const Tree* t, int32_t len) {
  // An entry must fit half a node, or a split could not place it.
  if (2 * static_cast<int64_t>(len) >= t->entrySpace) outOfMemory();
}

}  // namespace

// --- exports -----------------------------------------------------------------------------------

int32_t entryLength(const Tree* tree, const void* entry) {
  return length(tree, static_cast<const unsigned char*>(entry));
}

// Returns null after reporting an error. The root begins empty in slot 0, and the cursor starts
// before it.
Tree* BTCreate(const char* name, int duplicates, int nodeSize, const char* format, const char* order) {
  auto fail = [](int id) -> Tree* {
    fundo2::w(1, fundo2::loadstat(&strings, id));
    return nullptr;
  };
  if (!format || !order) return fail(kFormatOrderMissing);
  if (std::strlen(format) > 16 || std::strlen(order) > 16) return fail(kFormatOrderTooLong);
  if (std::strlen(order) > std::strlen(format)) return fail(kOrderLongerThanFormat);
  Tree probe{};
  int bad = layOut(&probe, format);
  if (bad == -1) {
    fundo2::w(1, "bad format");
    return nullptr;
  }
  if (bad) return fail(bad);
  if (int id = checkOrder(order)) return fail(id);
  // That is a node size below 128 bytes.
  if (nodeSize - 16 < 112) return fail(kNodeTooSmall);
  // Slot offsets are 32-bit; a node size this large could never be addressed.
  if (nodeSize > (1 << 26)) return fail(kOutOfMemory);

  Tree* t = new (std::nothrow) Tree(probe);
  if (!t) return fail(kOutOfMemory);
  // probe was zero-initialised, so copying at most kNameSize - 1 bytes leaves the name terminated.
  if (name) std::strncpy(t->name, name, kNameSize - 1);
  t->nodeSize = nodeSize;
  // Example: nodeSize 512 gives 496 bytes for entries, and a node is rebalanced once it drops
  // below 248.
  t->entrySpace = t->splitSize = nodeSize - 16;
  t->combineSize = t->entrySpace / 2;
  t->duplicates = duplicates;
  t->write = 1;
  t->firstFree = -1;
  t->nodeCount = 1;
  t->nlevels = 1;
  t->root = 0;
  std::strncpy(t->order, order, 32);
  t->orderLength = static_cast<int32_t>(std::strlen(order));
  if (!allocateBuffers(t)) {
    freeTree(t);
    return fail(kOutOfMemory);
  }
  compileOrder(t);
  t->memory = memra2::wmopenb("bt", "w+", t->slotSize);
  refreshBase(t);
  unsigned char* r = slot(t, 0);
  put32(r + kOwn, 0);
  put32(r + kUse, 0);
  put32(r + kLeft, -1);
  put32(r + kNextFree, -1);
  first(t);
  return t;
}

void BTClose(Tree* tree) {
  if (nullTree(tree, false)) return;
  freeTree(tree);
}

int BTCmp(Tree* tree, const void* a, const void* b) {
  if (nullTree(tree)) return 0;
  return compare(tree, static_cast<const unsigned char*>(a), static_cast<const unsigned char*>(b));
}

// Returns 1 once the entry is added, and 0 when the key is already there and duplicates are off.
// The caller's link field is overwritten with -1. Without stop, search goes on to a leaf, so a new
// entry always starts in a leaf, right after an equal entry or the last smaller one.
int BTAdd(Tree* tree, void* entry) {
  if (nullTree(tree)) return 0;
  Tree* t = tree;
  auto* e = static_cast<unsigned char*>(entry);
  setLink(t, e, -1);
  int32_t len = length(t, e);
  checkEntryFits(t, len);
  if (search(t, e, false) && !t->duplicates) return 0;
  int level = t->cursor.level;
  int32_t at = afterKept(t, level);
  // Checked before any change, so a failed add leaves the tree as it was.
  if (t->nlevels >= kMaxLevels && wouldOverflow(t, level, at, len, 0)) outOfMemory();
  // insertAt needs an entry from outside the memory file, because a write can move the file.
  unsigned char* copy = t->hold[2];
  std::memcpy(copy, e, static_cast<std::size_t>(len));
  insertAt(t, level, at, copy, len);
  ++t->entryCount;
  // Puts the cursor back on an entry equal to the new one; with duplicates, this is the first such
  // entry met going down.
  search(t, copy, true);
  return 1;
}

// A null entry deletes the entry under the cursor. An entry in an inner node is replaced by its
// successor; a leaf entry is simply removed, and the leaf is then rebalanced. Afterwards the
// cursor is searched back to the deleted key.
int BTDelete(Tree* tree, const void* entry) {
  if (nullTree(tree)) return 0;
  Tree* t = tree;
  if (entry) {
    if (!search(t, static_cast<const unsigned char*>(entry), true)) return 0;
  } else if (!current(t)) {
    return 0;
  }
  int level = t->cursor.level;
  int32_t k = t->cursor.path[level].node;
  int32_t p = t->cursor.path[level].position;
  unsigned char* n = slot(t, k);
  unsigned char* gone = t->hold[2];
  int32_t goneLen = length(t, entries(n) + p);
  std::memcpy(gone, entries(n) + p, static_cast<std::size_t>(goneLen));
  int32_t child = link(t, gone);
  if (child < 0) {
    removeBytes(n, p, goneLen);
    balance(t, level);
  } else {
    // The successor (the first entry of the child's subtree) takes the deleted entry's place.
    descendFirst(t, level + 1, child);
    t->cursor.path[level].position = p;
    int leafLevel = t->cursor.level;
    int holder = leafLevel;
    while (holder > level && use(slot(t, t->cursor.path[holder].node)) == 0) --holder;
    if (holder == level) {
      // Nothing but empty nodes right of the entry: they go with it.
      freeChain(t, level + 1, leafLevel);
      removeBytes(slot(t, k), p, goneLen);
    } else {
      unsigned char* h = slot(t, t->cursor.path[holder].node);
      unsigned char* succ = t->hold[3];
      int32_t succLen = length(t, entries(h));
      std::memcpy(succ, entries(h), static_cast<std::size_t>(succLen));
      // goneLen is taken out before the successor goes in, so only the size difference counts.
      if (t->nlevels >= kMaxLevels && wouldOverflow(t, level, p, succLen, goneLen)) outOfMemory();
      if (holder < leafLevel) {
        // The leaf under it is empty: the holder's next child replaces that empty subtree.
        put32(h + kLeft, link(t, succ));
        freeChain(t, holder + 1, leafLevel);
      }
      removeBytes(h, 0, succLen);
      setLink(t, succ, child);
      removeBytes(slot(t, k), p, goneLen);
      insertAt(t, level, p, succ, succLen);
    }
  }
  collapseRoot(t);
  --t->entryCount;
  search(t, gone, true);
  return 1;
}

// Copies the stored entry, link field included, over the caller's buffer.
int BTFind(Tree* tree, void* entry) {
  if (nullTree(tree)) return 0;
  if (!search(tree, static_cast<unsigned char*>(entry), true)) return 0;
  unsigned char* e = current(tree);
  std::memmove(entry, e, static_cast<std::size_t>(length(tree, e)));
  return 1;
}

// The pointer points into the memory file and goes stale after any write that moves it.
void* BTFindPtr(Tree* tree, const void* entry) {
  if (nullTree(tree)) return nullptr;
  if (!search(tree, static_cast<const unsigned char*>(entry), true)) return nullptr;
  return current(tree);
}

// Returns 1 on an exact match, 0 when the next larger entry was copied, and -2 when nothing is
// larger.
int BTSearch(Tree* tree, void* entry) {
  if (nullTree(tree)) return 0;
  unsigned char* e;
  int result = 1;
  if (search(tree, static_cast<unsigned char*>(entry), true)) {
    e = current(tree);
  } else {
    e = next(tree);
    if (!e) return -2;
    result = 0;
  }
  std::memmove(entry, e, static_cast<std::size_t>(length(tree, e)));
  return result;
}

int BTUpdate(Tree* tree, const void* entry) {
  if (nullTree(tree)) return 0;
  auto* src = static_cast<const unsigned char*>(entry);
  if (!search(tree, src, true)) return 0;
  unsigned char* e = current(tree);
  int32_t len = length(tree, e);
  // The stored entry keeps its place in the node, so the length must stay the same; and it keeps
  // its child link, which the caller's copy does not know.
  if (length(tree, src) != len) return 0;
  int32_t child = link(tree, e);
  std::memmove(e, src, static_cast<std::size_t>(len));
  setLink(tree, e, child);
  return 1;
}

int BTFirst(Tree* tree) {
  if (nullTree(tree)) return 0;
  first(tree);
  return 1;
}

int BTLast(Tree* tree) {
  if (nullTree(tree)) return 0;
  last(tree);
  return 1;
}

void* BTNextPtr(Tree* tree) {
  if (nullTree(tree)) return nullptr;
  return next(tree);
}

void* BTPrevPtr(Tree* tree) {
  if (nullTree(tree)) return nullptr;
  return prev(tree);
}

int BTNext(Tree* tree, void* record) {
  if (nullTree(tree)) return 0;
  unsigned char* e = next(tree);
  if (!e) return 0;
  std::memcpy(record, e, static_cast<std::size_t>(length(tree, e)));
  return 1;
}

int BTPrev(Tree* tree, void* record) {
  if (nullTree(tree)) return 0;
  unsigned char* e = prev(tree);
  if (!e) return 0;
  std::memcpy(record, e, static_cast<std::size_t>(length(tree, e)));
  return 1;
}

// Zero-based. It walks from the start each time, so the cost grows with i.
void* BTGetIthPtr(Tree* tree, int32_t i) {
  if (nullTree(tree)) return nullptr;
  if (i < 0) return nullptr;
  first(tree);
  unsigned char* e = nullptr;
  for (int32_t n = 0; n <= i; ++n)
    if (!(e = next(tree))) return nullptr;
  return e;
}

int BTGetIth(Tree* tree, int32_t i, void* record) {
  if (nullTree(tree)) return 0;
  auto* e = static_cast<unsigned char*>(BTGetIthPtr(tree, i));
  if (!e) return 0;
  std::memcpy(record, e, static_cast<std::size_t>(length(tree, e)));
  return 1;
}

// Stops at the first entry greater than the key, since the walk is in sort order.
int32_t BTIndex(Tree* tree, const void* entry) {
  if (nullTree(tree)) return -1;
  auto* key = static_cast<const unsigned char*>(entry);
  first(tree);
  int32_t i = 0;
  while (unsigned char* e = next(tree)) {
    int c = compare(tree, key, e);
    if (c == 0) return i;
    if (c < 0) break;
    ++i;
  }
  return -1;
}

int32_t BTCount(Tree* tree) {
  if (nullTree(tree, false)) return 0;
  return tree->entryCount;
}

// Walks the whole tree, and copies the first match over the caller's entry.
int32_t BTCountMatches(Tree* tree, void* entry) {
  if (nullTree(tree, false)) return 0;
  auto* key = static_cast<unsigned char*>(entry);
  int32_t count = 0;
  unsigned char* match = nullptr;
  first(tree);
  while (unsigned char* e = next(tree)) {
    if (compare(tree, key, e) == 0 && count++ == 0) match = e;
  }
  if (match) std::memmove(entry, match, static_cast<std::size_t>(length(tree, match)));
  return count;
}

// An empty or null override clears the suppression. A non-empty one must be exactly as long as the
// order, or nothing changes and 0 is returned.
int BTSuppress(Tree* tree, const char* override_) {
  if (nullTree(tree)) return 0;
  if (!override_ || !*override_) {
    std::memset(tree->override_, 0, sizeof tree->override_);
  } else {
    if (static_cast<int32_t>(std::strlen(override_)) != tree->orderLength) return 0;
    std::memset(tree->override_, 0, sizeof tree->override_);
    std::strncpy(tree->override_, override_, 32);
  }
  compileOrder(tree);
  return 1;
}

char* BTName(Tree* tree) {
  if (nullTree(tree)) return nullptr;
  return tree->name;
}

}  // namespace arbo2
