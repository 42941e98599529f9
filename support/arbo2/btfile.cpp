// Saving a tree into a file at an offset (a 476-byte header, then the node image) and loading it
// back. A saved image comes from outside: every field is checked before the tree is used.
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "arbo2.h"
#include "fylo2.h"
#include "internal.h"
#include "memra2.h"

namespace arbo2 {

using namespace detail;

namespace {

// Header layout (offsets from the start of the image).
constexpr int kName = 0, kAzindex = 260, kCombine = 264, kCount = 268, kDuplicates = 272,
              kEntrySpace = 276, kWrite = 280, kFirstFree = 284, kFixed = 288, kFormat = 292,
              kFormatLength = 308, kImageLength = 312, kLevels = 316, kNodeCount = 320,
              kNodeSize = 324, kOffsets = 328, kOrder = 392, kOrderLength = 424,
              kOverride = 428, kRight = 460, kRoot = 464, kUnused = 468, kSplit = 472;
static_assert(kSplit + 4 == kHeaderSize);

void encode(const Tree* t, unsigned char* h) {
  std::memset(h, 0, kHeaderSize);
  std::memcpy(h + kName, t->name, kNameSize);
  put32(h + kAzindex, t->azindex);
  put32(h + kCombine, t->combineSize);
  put32(h + kCount, t->entryCount);
  put32(h + kDuplicates, t->duplicates);
  put32(h + kEntrySpace, t->entrySpace);
  put32(h + kWrite, t->write);
  put32(h + kFirstFree, t->firstFree);
  put32(h + kFixed, t->fixedLength);
  std::memcpy(h + kFormat, t->format, 16);
  put32(h + kFormatLength, t->formatLength);
  put32(h + kImageLength, t->imageLength);
  put32(h + kLevels, t->nlevels);
  put32(h + kNodeCount, t->nodeCount);
  put32(h + kNodeSize, t->nodeSize);
  for (int i = 0; i < 16; ++i) put32(h + kOffsets + 4 * i, t->offsets[i]);
  std::memcpy(h + kOrder, t->order, 32);
  put32(h + kOrderLength, t->orderLength);
  std::memcpy(h + kOverride, t->override_, 32);
  put32(h + kRight, t->right);
  put32(h + kRoot, t->root);
  put32(h + kUnused, t->unused);
  put32(h + kSplit, t->splitSize);
}

std::size_t boundedLength(const unsigned char* p, std::size_t max) {
  const void* z = std::memchr(p, 0, max);
  return z ? static_cast<std::size_t>(static_cast<const unsigned char*>(z) - p) : max;
}

// Decodes and checks the header into `t`; false when it is not one this library could have
// written. Sets everything but the memory file and the run-time buffers.
bool decode(const unsigned char* h, Tree* t) {
  t->nodeSize = get32(h + kNodeSize);
  t->entrySpace = get32(h + kEntrySpace);
  t->splitSize = get32(h + kSplit);
  t->combineSize = get32(h + kCombine);
  if (t->nodeSize < 128 || t->nodeSize > (1 << 26)) return false;
  if (t->entrySpace != t->nodeSize - 16 || t->splitSize != t->entrySpace ||
      t->combineSize != t->entrySpace / 2)
    return false;

  char format[17] = {};
  std::size_t n = boundedLength(h + kFormat, 16);
  std::memcpy(format, h + kFormat, n);
  if (n == 0 || get32(h + kFormatLength) != static_cast<int32_t>(n)) return false;
  if (layOut(t, format) != 0) return false;
  if (get32(h + kFixed) != t->fixedLength || get32(h + kAzindex) != t->azindex ||
      get32(h + kRight) != t->right)
    return false;
  for (std::size_t i = 0; i < n; ++i)
    if (get32(h + kOffsets + 4 * static_cast<int>(i)) != t->offsets[i]) return false;

  std::size_t on = boundedLength(h + kOrder, 32);
  if (on > 16 || on > n || get32(h + kOrderLength) != static_cast<int32_t>(on)) return false;
  std::memset(t->order, 0, sizeof t->order);
  std::memcpy(t->order, h + kOrder, on);
  if (checkOrder(t->order) != 0) return false;
  t->orderLength = static_cast<int32_t>(on);
  // Every key must name a field that can be compared, or the first search would end the process.
  for (std::size_t i = 0; i < on; ++i) {
    char c = t->order[i];
    if (c == '-') continue;
    int field = c <= '9' ? c - '0' : c - 'A' + 10;
    if (field >= static_cast<int>(n) || format[field] == 'R') return false;
  }
  std::size_t vn = boundedLength(h + kOverride, 32);
  if (vn != 0 && vn != on) return false;
  std::memset(t->override_, 0, sizeof t->override_);
  std::memcpy(t->override_, h + kOverride, vn);

  t->azindex = get32(h + kAzindex);
  t->entryCount = get32(h + kCount);
  t->duplicates = get32(h + kDuplicates);
  t->write = get32(h + kWrite);
  t->firstFree = get32(h + kFirstFree);
  t->imageLength = get32(h + kImageLength);
  t->nlevels = get32(h + kLevels);
  t->nodeCount = get32(h + kNodeCount);
  t->root = get32(h + kRoot);
  t->unused = get32(h + kUnused);
  // The cursor holds eight levels, so no deeper tree can be walked.
  if (t->nlevels < 1 || t->nlevels > kMaxLevels || t->root != 0 || t->entryCount < 0) return false;
  int64_t slotBytes = static_cast<int64_t>(t->nodeSize) + kSlotPad;
  if (t->nodeCount < 1 || t->nodeCount > (INT32_MAX - 1) / slotBytes) return false;
  int64_t slots = t->nodeCount * slotBytes;
  if (t->imageLength != slots && t->imageLength != slots + 1) return false;
  if (t->firstFree < -1 || t->firstFree >= t->nodeCount) return false;
  return true;
}

// Checks every node reachable from the root (entries that end where the use says, links in
// range, all leaves at the same depth, no slot reached twice) and the free list.
bool checkNodes(Tree* t) {
  std::vector<char> seen(static_cast<std::size_t>(t->nodeCount), 0);
  struct Item {
    int32_t node;
    int depth;
  };
  std::vector<Item> stack{{t->root, 0}};
  int64_t total = 0;
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    if (it.node < 0 || it.node >= t->nodeCount || seen[static_cast<std::size_t>(it.node)]) return false;
    seen[static_cast<std::size_t>(it.node)] = 1;
    unsigned char* n = slot(t, it.node);
    int32_t u = use(n);
    if (u < 0 || u > t->entrySpace) return false;
    bool leaf = it.depth == t->nlevels - 1;
    int32_t lc = left(n);
    if (leaf != (lc == -1)) return false;
    if (!leaf) stack.push_back({lc, it.depth + 1});
    unsigned char* e = entries(n);
    int32_t off = 0;
    while (off < u) {
      int32_t len = t->fixedLength;
      if (off + len > u) return false;
      if (t->azindex >= 0) {
        std::size_t room = static_cast<std::size_t>(u - off - t->fixedLength);
        std::size_t text = boundedLength(e + off + t->fixedLength, room);
        if (text == room) return false;
        len += static_cast<int32_t>(text) + 1;
      }
      if (2 * static_cast<int64_t>(len) >= t->entrySpace) return false;
      int32_t child = link(t, e + off);
      if (leaf != (child == -1)) return false;
      if (!leaf) stack.push_back({child, it.depth + 1});
      ++total;
      off += len;
    }
  }
  if (total != t->entryCount) return false;
  int32_t k = t->firstFree;
  for (int32_t steps = 0; k != -1; ++steps) {
    if (k < 0 || k >= t->nodeCount || seen[static_cast<std::size_t>(k)] || steps >= t->nodeCount)
      return false;
    seen[static_cast<std::size_t>(k)] = 1;
    unsigned char* n = slot(t, k);
    if (use(n) >= 0) return false;
    k = get32(n + kNextFree);
  }
  return true;
}

}  // namespace

int32_t BTSave(Tree* tree, const char* file, int32_t offset) {
  if (!tree) {
    fundo2::w(1, fundo2::loadstat(&strings, kNullTree));
    return -1;
  }
  if (!file) return -1;
  // Header and image go through two opens; both must reach the same file whatever its letter case.
  char name[fylo2::kPathMax];
  fylo2::resolveExisting(file, name, sizeof name);
  int32_t at = offset == -1 ? 0 : offset;
  fylo2::File* f = fylo2::wfopen(name, offset == -1 ? "w+" : "w");
  tree->imageLength = memra2::wmlength(tree->memory);
  unsigned char header[kHeaderSize];
  encode(tree, header);
  int32_t wrote = at >= 0 && at <= INT32_MAX - kHeaderSize - tree->imageLength
                      ? fylo2::wfwrites(f, header, kHeaderSize, at)
                      : 0;
  // Closed before the node image goes in through a second open of the same file.
  fylo2::wfclose(f);
  if (wrote != kHeaderSize) return -1;
  return memra2::wmfmsave(tree->memory, name, at + kHeaderSize);
}

Tree* BTLoad(const char* file, int32_t offset) {
  if (offset < 0) offset = 0;
  if (!file) return nullptr;
  char name[fylo2::kPathMax];
  if (!fylo2::resolveExisting(file, name, sizeof name)) return nullptr;
  struct stat info;
  if (::stat(name, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > INT32_MAX) return nullptr;
  int32_t size = static_cast<int32_t>(info.st_size);
  if (size < offset || size - offset < kHeaderSize) return nullptr;
  unsigned char header[kHeaderSize];
  fylo2::File* f = fylo2::wfopen(name, "r");
  int32_t got = fylo2::wfreads(f, header, kHeaderSize, offset);
  fylo2::wfclose(f);
  if (got != kHeaderSize) return nullptr;

  Tree probe{};
  if (!decode(header, &probe)) return nullptr;
  if (size - offset - kHeaderSize < probe.imageLength) return nullptr;
  Tree* t = new (std::nothrow) Tree(probe);
  if (!t) return nullptr;
  if (!allocateBuffers(t)) {
    freeTree(t);
    return nullptr;
  }
  t->memory = memra2::wmfmcopy(name, t->imageLength, offset + kHeaderSize);
  if (!t->memory || memra2::wmlength(t->memory) != t->imageLength) {
    freeTree(t);
    return nullptr;
  }
  refreshBase(t);
  if (!checkNodes(t)) {
    freeTree(t);
    return nullptr;
  }
  compileOrder(t);
  std::memset(t->name, 0, sizeof t->name);
  std::strncpy(t->name, file, kNameSize - 1);
  t->cursor.level = 0;
  t->cursor.path[0] = {t->root, -1};
  return t;
}

}  // namespace arbo2
