// Looking inside a tree: entry images, node dumps, statistics and the space-usage summary.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "arbo2.h"
#include "internal.h"

namespace arbo2 {

using namespace detail;

namespace {

// Shows the null-tree message through fundo2::w with a fatal flag of 1, which fundo2.h says ends
// the process after the box. The true result is what each public entry point tests before it
// returns.
bool nullTree(const Tree* t) {
  if (t) return false;
  fundo2::w(1, fundo2::loadstat(&strings, kNullTree));
  return true;
}

// The output is cut to 63 characters, which is enough for the single numbers this file formats.
template <typename... Args>
void append(std::string& out, const char* format, Args... args) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, args...);
  out += buffer;
}

// A report file: a name ending in '+' appends to the file named without it.
std::FILE* openReport(const char* file) {
  // A null file name becomes "" and is never passed to fopen. It gets the non-fatal cannot-open
  // message and nullptr. For example, "log.txt+" opens log.txt for appending, while "log.txt"
  // truncates it. Binary modes keep the CR LF from line() as written.
  std::string name = file ? file : "";
  const char* mode = "wb";
  if (!name.empty() && name.back() == '+') {
    name.pop_back();
    mode = "ab";
  }
  std::FILE* f = name.empty() ? nullptr : std::fopen(name.c_str(), mode);
  if (!f) fundo2::w(0, fundo2::loadstat(&strings, kCannotOpenOutput));
  return f;
}

// Each line is ended with CR LF explicitly rather than relying on text-mode translation.
void line(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fwrite("\r\n", 1, 2, f);
}

std::string lineOf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The 512-byte buffer cuts off longer lines. The printf attribute lets the compiler check the
// arguments against the format.
std::string lineOf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

// The image lives in a static string, so the returned pointer holds only until the next call.
// BTDump writes each image before it asks for the next. The image is three blanks followed by
// "letter:value " for each format letter. Each field is read at tree->offsets[i].
char* BTEntryImage(Tree* tree, const void* entry) {
  static std::string image;
  if (nullTree(tree)) return nullptr;
  auto* e = static_cast<const unsigned char*>(entry);
  image = "   ";
  for (int i = 0; i < tree->formatLength; ++i) {
    char c = tree->format[i];
    const unsigned char* p = e + tree->offsets[i];
    image += c;
    image += ':';
    switch (c) {
      // Text fields are read from fixedLength up to their NUL, the same bytes that length()
      // measures.
      case 's': case '0':
        image += reinterpret_cast<const char*>(e + tree->fixedLength);
        image += ' ';
        break;
      case 'b': case 'c':
        image += static_cast<char>(*p);
        image += ' ';
        break;
      case 'H': case 'U':
        // Eight hex digits, zero padded: 255 shows as 000000ff.
        append(image, "%8.8" PRIx32 " ", static_cast<uint32_t>(get32(p)));
        break;
      case 'R': case 'l':
        append(image, "%" PRId32 " ", get32(p));
        break;
      case 'h': case 'u':
        append(image, "%" PRIu32 " ", static_cast<uint32_t>(get32(p)));
        break;
      case 'i':
        // A signed 32-bit field, shown whole.
        append(image, "%" PRId32 " ", get32(p));
        break;
      case 'd': case 'f': {
        double v;
        if (c == 'd') {
          // memcpy reads the value because entry bytes need not be aligned. A float is widened to
          // double so both take one formatReal call.
          std::memcpy(&v, p, sizeof v);
        } else {
          float fv;
          std::memcpy(&fv, p, sizeof fv);
          v = fv;
        }
        char buffer[400];
        fundo2::formatReal(buffer, sizeof buffer, "%f", v);
        image += buffer;
        image += ' ';
        break;
      }
      default:
        // A width letter stands for a fixed-width field: '1'-'9' give 1-9 bytes and 'A'-'F' give
        // 10-15, so 'C' is 12. The text stops at the first NUL among those n bytes, or else all n
        // bytes are shown.
        if ((c >= '1' && c <= '9') || (c >= 'A' && c <= 'F')) {
          std::size_t n = static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'A' + 10);
          const void* z = std::memchr(p, 0, n);
          image.append(reinterpret_cast<const char*>(p),
                       z ? static_cast<std::size_t>(static_cast<const unsigned char*>(z) - p) : n);
          image += ' ';
        } else {
          image += "BAD FORMAT ";
        }
    }
  }
  return image.data();
}

// Walks every slot from 0 to nodeCount-1, free ones included, and writes a header line for each.
// Returns 1, or 0 for a null tree or a file that cannot be opened.
int BTDump(Tree* tree, const char* file, int flag) {
  if (nullTree(tree)) return 0;
  std::FILE* f = openReport(file);
  if (!f) return 0;
  for (int32_t k = 0; k < tree->nodeCount; ++k) {
    unsigned char* n = slot(tree, k);
    int32_t u = use(n);
    line(f, lineOf("Location: %" PRId32 " Unused: %" PRId32 " Left: %" PRId32 " Next free node: %" PRId32,
                   get32(n + kOwn), u, left(n), get32(n + kNextFree)));
    // A negative use value marks a free slot, the same test BTSpaceUsage makes.
    if (u < 0) {
      line(f, "Empty node.");
      continue;
    }
    unsigned char* e = entries(n);
    int32_t lastAt = -1;
    // Entries are packed from entries(n) for use bytes, each length() long. This first pass only
    // finds where the last entry starts, so a non-zero flag can print just the first and last
    // entries of a node.
    for (int32_t off = 0; off < u; off += length(tree, e + off)) lastAt = off;
    for (int32_t off = 0; off < u; off += length(tree, e + off))
      if (!flag || off == 0 || off == lastAt) line(f, BTEntryImage(tree, e + off));
  }
  std::fclose(f);
  return 1;
}

int BTStats(Tree* tree, const char* file) {
  if (nullTree(tree)) return 0;
  std::FILE* f = openReport(file);
  if (!f) return 0;
  const Tree* t = tree;
  line(f, lineOf("root         : %" PRId32, t->root));
  line(f, lineOf("name         : %s", t->name));
  line(f, lineOf("azindex      : %" PRId32, t->azindex));
  line(f, lineOf("combine size : %" PRId32, t->combineSize));
  line(f, lineOf("entry count  : %" PRId32, t->entryCount));
  line(f, lineOf("duplicates   : %" PRId32, t->duplicates));
  line(f, lineOf("entry space  : %" PRId32, t->entrySpace));
  line(f, lineOf("write        : %" PRId32, t->write));
  line(f, lineOf("1st free node: %" PRId32, t->firstFree));
  line(f, lineOf("fixed length : %" PRId32, t->fixedLength));
  line(f, lineOf("format       : %s", t->format));
  line(f, lineOf("format length: %" PRId32, t->formatLength));
  line(f, lineOf("nlevels      : %" PRId32, t->nlevels));
  line(f, lineOf("node count   : %" PRId32, t->nodeCount));
  line(f, lineOf("node size    : %" PRId32, t->nodeSize));
  line(f, lineOf("order        : %s", t->order));
  line(f, lineOf("order length : %" PRId32, t->orderLength));
  line(f, lineOf("override     : %s", t->override_));
  line(f, lineOf("right        : %" PRId32, t->right));
  line(f, lineOf("split size   : %" PRId32, t->splitSize));
  std::fclose(f);
  return 1;
}

// result[0..6] are tree figures, with result[6] being slots times entry space. Then come bytes in
// use, the largest and smallest use, and the number of distinct use values. result[11..30] hold up
// to ten (use value, slot count) pairs. The memset leaves any unfilled pairs at 0. smallest stays
// 32767 when no slot is in use.
int BTSpaceUsage(Tree* tree, int32_t result[31]) {
  if (nullTree(tree)) return 0;
  std::memset(result, 0, 31 * sizeof(int32_t));
  result[0] = tree->entryCount;
  result[1] = tree->entrySpace;
  result[2] = tree->nlevels;
  result[3] = tree->nodeCount;
  result[4] = tree->nodeSize;
  result[5] = tree->splitSize;
  result[6] = tree->nodeCount * tree->entrySpace;
  int32_t largest = 0, smallest = 32767, inUse = 0;

  // Entries {link, use value, slots with it}, then {link, slots, use value} by frequency.
  unsigned char entry[12];
  Tree* counts = BTCreate("counts", 0, 128, "Ril", "1");
  for (int32_t k = 0; k < tree->nodeCount; ++k) {
    int32_t u = use(slot(tree, k));
    if (u < 0) continue;  // a free slot
    inUse += u;
    if (u > largest) largest = u;
    if (u < smallest) smallest = u;
    put32(entry + 4, u);
    // The increment reads the stored count from entry, so it relies on BTFind filling entry. For
    // example, uses 100, 100, 40 leave {100: 2} and {40: 1}.
    if (BTFind(counts, entry)) {
      put32(entry + 8, get32(entry + 8) + 1);
      BTUpdate(counts, entry);
    } else {
      put32(entry + 8, 1);
      BTAdd(counts, entry);
    }
  }
  result[7] = inUse;
  result[8] = largest;
  result[9] = smallest;
  result[10] = BTCount(counts);

  // The fields are swapped so that the count sits at offset 4 and the use value at 8.
  Tree* freqs = BTCreate("freqs", 1, 128, "Rli", "1");
  BTFirst(counts);
  while (BTNext(counts, entry)) {
    unsigned char f[12];
    put32(f + 4, get32(entry + 8));
    put32(f + 8, get32(entry + 4));
    BTAdd(freqs, f);
  }
  std::vector<std::pair<int32_t, int32_t>> pairs;
  BTFirst(freqs);
  while (BTNext(freqs, entry)) pairs.emplace_back(get32(entry + 8), get32(entry + 4));
  int j = 0;
  // Pairs are taken from the end of freqs' order, at most ten. Pair j goes to result[11+2j] (use
  // value) and result[12+2j] (slots): j=2 fills 15 and 16.
  for (auto it = pairs.rbegin(); it != pairs.rend() && j < 10; ++it, ++j) {
    result[11 + 2 * j] = it->first;
    result[12 + 2 * j] = it->second;
  }
  // Both trees exist only for this count and are closed before returning.
  BTClose(freqs);
  BTClose(counts);
  return 1;
}

}  // namespace arbo2
