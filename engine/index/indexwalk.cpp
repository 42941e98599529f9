// Value index walks: key order, descent, first, last, next, previous, seek and insertion. A walk
// keeps its place in the file's path, one level per page from the root down; every step checks
// its depth against the path, so a damaged tree (a child pointing back up) ends the walk.
#include <algorithm>
#include <cstring>

#include "engine.h"
#include "index/index.h"
#include "maps/maps.h"

namespace nolk {

namespace {

int compareText(const uint8_t* a, const uint8_t* b) {
  return fundo2::compareIgnoringCase(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), 16);
}

template <typename T>
int order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

double doubleOf(const uint8_t* value) {
  uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) bits |= uint64_t(value[k]) << (8 * k);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// compareKeys of a page's entry with a key whose head is `keyHead`, inlined where a descent
// compares the key with the entries of a page: a call for each comparison, and the fields
// compared one by one, cost more than the comparison itself.
[[gnu::always_inline]] inline int compareWithKey(const Entry& a, const Entry& key,
                                                 uint64_t keyHead, IndexKind kind) {
  if (int c = order(headOf(a, kind), keyHead)) return c;
  switch (a.type) {
    case 0:
    case 1:
      return compareText(a.value, key.value);
    case 2:
      return order(get32(a.value), get32(key.value));
    case 3:
      return order(doubleOf(a.value), doubleOf(key.value));
    default:
      return compareKeys(a, key, kind);  // its warning
  }
}

// Goes one level down to `child`; false after a warning when the path is full.
bool goDown(IndexFile& index, int32_t child, int position) {
  if (index.depth + 1 >= index.levels()) {
    indexError(index, 3, child);
    return false;
  }
  ++index.depth;
  index.path[size_t(index.depth)] = {child, position};
  return true;
}

// 1 when an equal entry was found (with exact: the descent stops there), 0 when not, -1 when the
// index is damaged.
int descend(IndexFile& index, const Entry& key, bool exact) {
  index.steps = 0;
  index.depth = 0;
  index.path[0] = {0, -1};
  bool any = false;
  const uint64_t keyHead = headOf(key, index.kind);
  for (;;) {
    Page* p = pageAt(index, index.depth);
    if (!p) return -1;
    int position = -1;
    bool equal = false;
    int32_t child = -1;
    if (p->longKeyed) {
      // The same search on the page's keys: a key of another head is below or above them all.
      constexpr int kBlock = Page::kKeyBlock;
      const int n = int(p->entries.size());
      int low = 0;
      if (keyHead > p->keysHead) {
        low = n;
      } else if (keyHead == p->keysHead) {
        const int32_t value = get32(key.value);
        // The block holding the first value not below the key, then that value in the block.
        int block = 0;
        const int fences = (n - 1) / kBlock;
        while (block < fences && p->fences[block] < value) ++block;
        const int32_t* keys = p->keyBlocks.data() + block * 2 * kBlock;
        const int inBlock = std::min(kBlock, n - block * kBlock);
        int k = 0;
        while (k < inBlock && keys[k] < value) ++k;
        low = block * kBlock + k;
        // Past the block's values the first value not below the key is the next block's first.
        equal = k < inBlock ? keys[k] == value : block < fences && p->fences[block] == value;
        if (equal || low > 0) {
          const int at = equal ? low : low - 1;
          child = p->keyBlocks[size_t(at / kBlock * 2 * kBlock + kBlock + at % kBlock)];
        }
      }
      position = equal ? low : low - 1;
    } else if (p->ordered) {
      // The first entry not below the key, as the walk below finds it.
      size_t low = 0, high = p->entries.size();
      while (low < high) {
        const size_t middle = (low + high) / 2;
        if (compareWithKey(p->entries[middle], key, keyHead, index.kind) < 0) low = middle + 1;
        else high = middle;
      }
      position = int(low) - 1;
      if (low < p->entries.size() &&
          compareWithKey(p->entries[low], key, keyHead, index.kind) == 0) {
        position = int(low);
        equal = true;
      }
    } else {
      for (size_t k = 0; k < p->entries.size(); ++k) {
        int c = compareKeys(p->entries[k], key, index.kind);
        if (c < 0) {
          position = int(k);
          continue;
        }
        if (c == 0) {
          position = int(k);
          equal = true;
        }
        break;
      }
    }
    index.path[size_t(index.depth)].position = position;
    if (equal) {
      any = true;
      if (exact) return 1;
    }
    if (position < 0) child = p->leftmost;
    else if (!p->longKeyed || keyHead != p->keysHead) child = p->entries[size_t(position)].child;
    if (child == -1) return any ? 1 : 0;
    if (!goDown(index, child, -1)) return -1;
  }
}

// Counts one delivered entry; false after a warning when the walk has delivered more entries than
// the file can hold.
bool step(IndexFile& index) {
  int64_t pages = fileLength(index) / index.pageSize() + 1;
  if (++index.steps <= pages * (index.v1() ? kEntryAreaV1 / 16 : kMaxEntriesV2)) return true;
  indexError(index, 3, index.path[size_t(index.depth)].offset);
  return false;
}

}  // namespace

int compareKeys(const Entry& a, const Entry& b, IndexKind kind) {
  if (int c = order(a.indexNumber, b.indexNumber)) return c;
  if (int c = order(a.itemNumber, b.itemNumber)) return c;
  if (int c = order(a.subscript, b.subscript)) return c;
  if (int c = order(a.type, b.type)) return c;
  if (kind != IndexKind::Idr)
    if (int c = order(a.typed, b.typed)) return c;
  switch (a.type) {
    case 0:
    case 1:
      return compareText(a.value, b.value);
    case 2:
      return order(a.longValue(), b.longValue());
    case 3:
      return order(a.doubleValue(), b.doubleValue());
    default:
      fundo2::wf(0, fundo2::loadstat(module(), 736), "values");
      return 0;
  }
}

void walkFirst(IndexFile& index) {
  index.steps = 0;
  index.depth = 0;
  index.path[0] = {0, -1};
  Page* p = &index.root;
  while (p->leftmost != -1) {
    if (!goDown(index, p->leftmost, -1)) return;
    p = pageAt(index, index.depth);
    if (!p) return;
  }
}

void walkLast(IndexFile& index) {
  index.steps = 0;
  index.depth = 0;
  index.path[0] = {0, -1};
  Page* p = &index.root;
  for (;;) {
    int n = int(p->entries.size());
    IndexFile::Level& level = index.path[size_t(index.depth)];
    int32_t child = n ? p->entries[size_t(n - 1)].child : -1;
    if (child == -1) {
      level.position = n;
      return;
    }
    level.position = n - 1;
    if (!goDown(index, child, -1)) return;
    p = pageAt(index, index.depth);
    if (!p) return;
  }
}

int walkNext(IndexFile& index, Entry& out) {
  if (!index.open()) return 0;
  Page* p = pageAt(index, index.depth);
  if (!p) return 0;
  int position = index.path[size_t(index.depth)].position;
  int32_t child = position < 0 ? p->leftmost
                  : position < int(p->entries.size()) ? p->entries[size_t(position)].child
                                                      : -1;
  while (child != -1) {
    if (!goDown(index, child, -1)) return 0;
    p = pageAt(index, index.depth);
    if (!p) return 0;
    child = p->leftmost;
  }
  for (;;) {
    p = pageAt(index, index.depth);
    if (!p) return 0;
    int& at = index.path[size_t(index.depth)].position;
    at = std::max(at, -1) + 1;
    if (at < int(p->entries.size())) {
      if (!step(index)) return 0;
      out = p->entries[size_t(at)];
      return 1;
    }
    if (index.depth == 0) {
      walkLast(index);
      return 0;
    }
    --index.depth;
  }
}

int walkPrev(IndexFile& index, Entry& out) {
  if (!index.open()) return 0;
  Page* p = pageAt(index, index.depth);
  if (!p) return 0;
  int& position = index.path[size_t(index.depth)].position;
  int n = int(p->entries.size());
  position = position > 0 ? std::min(position, n) - 1 : -1;
  int32_t child = position < 0 ? p->leftmost : p->entries[size_t(position)].child;
  while (child != -1) {
    if (!goDown(index, child, -1)) return 0;
    p = pageAt(index, index.depth);
    if (!p) return 0;
    int last = int(p->entries.size()) - 1;
    index.path[size_t(index.depth)].position = last;
    child = last < 0 ? -1 : p->entries[size_t(last)].child;
  }
  while (index.path[size_t(index.depth)].position < 0) {
    if (index.depth == 0) {
      walkFirst(index);
      return 0;
    }
    --index.depth;
  }
  p = pageAt(index, index.depth);
  if (!p) return 0;
  int at = index.path[size_t(index.depth)].position;
  if (at >= int(p->entries.size()) || !step(index)) return 0;
  out = p->entries[size_t(at)];
  return 1;
}

int seek(IndexFile& index, const Entry& key, Entry& out, bool* found) {
  if (found) *found = false;
  if (!index.open()) return 0;
  int r = descend(index, key, true);
  if (r < 0) return 0;
  if (r == 1) {
    Page* p = pageAt(index, index.depth);
    int at = index.path[size_t(index.depth)].position;
    if (!p || at < 0 || at >= int(p->entries.size())) return 0;
    out = p->entries[size_t(at)];
    return 1;
  }
  Entry next;
  if (walkNext(index, next)) {
    out = next;
    if (found) *found = true;
  }
  return 0;
}

int findMap(NolkSet* set, IndexFile& index, const Entry& key, int32_t& count, int32_t& base) {
  Entry e;
  if (!seek(index, key, e)) return 0;
  count = e.count;
  base = e.location;
  if (set && set->ext && set->ext->maps && index.kind != IndexKind::Idr) set->ext->maps->base = base;
  return 1;
}

bool insertEntry(IndexFile& index, Entry entry) {
  if (!index.open() || index.v1() || !index.writable) return false;
  const Entry key = entry;
  if (descend(index, entry, false) < 0) return false;
  entry.child = -1;
  int level = index.depth;
  bool split = false;
  for (;;) {
    if (level < 0) {
      // The root was split: it moves to a page of its own and a new root holds the separator.
      if (index.depth + 1 >= kLevelsV2) {
        indexError(index, 3, 0);
        return false;
      }
      for (int k = index.depth; k >= 0; --k) index.path[size_t(k + 1)] = index.path[size_t(k)];
      ++index.depth;
      Page moved = index.root;
      moved.offset = allocatePage(index);
      if (!writePage(index, moved)) return false;
      index.path[1].offset = moved.offset;
      index.root.entries.assign(1, entry);
      index.root.leftmost = moved.offset;
      classifyPage(index.root, index.kind);
      index.path[0] = {0, 0};
      ++index.height;
      break;
    }
    Page* p = pageAt(index, level);
    if (!p) return false;
    int& at = index.path[size_t(level)].position;
    at = std::clamp(at + 1, 0, int(p->entries.size()));
    p->entries.insert(p->entries.begin() + at, entry);
    markDirty(index, p->offset);
    if (int(p->entries.size()) < kMaxEntriesV2) {
      classifyPage(*p, index.kind);
      break;
    }
    // A full page keeps 100 entries, the 101st goes up and the last one starts a new page, so
    // sorted input fills pages nearly full.
    split = true;
    Entry separator = p->entries[100];
    Page right;
    right.offset = allocatePage(index);
    right.leftmost = separator.child;
    right.entries.assign(1, p->entries[101]);
    p->entries.resize(100);
    classifyPage(*p, index.kind);
    if (!writePage(index, right)) return false;
    separator.child = right.offset;
    entry = separator;
    --level;
  }
  if (split) descend(index, key, true);
  return true;
}

}  // namespace nolk
