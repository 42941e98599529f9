// Writes value indexes: entries sorted in index order, then laid out bottom-up as a balanced
// B-tree in which every entry appears once, in a leaf or as a separator of an inner page.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "fieldnumber.h"
#include "mkset_index.h"

namespace mkset {

namespace {

// writeSetIndex gathers the entries of a set: value-label entries of huge fields, key-field codes
// read from each dat's records, and document entries. Along the way it gives some codes record
// maps and writes missing code counts into the .FDC. writeIndex sorts the entries with
// compareItems and turns each into a Stored entry. That entry's location is a record number, a map
// base, or the offset of a record list it appends to the aux file. Tree numbers pages in preorder
// and concatenates them. Version 2 uses one .IDR of 4096-byte pages; version 1 splits entries
// between an .IDF and an .IDR of 6144-byte pages, with a 6-byte block after the root.
constexpr int kPageV2 = 4096, kPageV1 = 6144, kAreaV1 = 6126, kRootBlock = 6;

void need(bool ok, const std::string& what) {
  if (!ok) throw Error(what);
}

// Folds only ASCII A to Z; every other byte, including those above 127, compares as it is.
int lowerByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// A path that cannot be opened reads as an empty string, so a missing aux file starts its record
// lists at offset 0.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  need(bool(out), "cannot create " + path);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  need(bool(out), "cannot write " + path);
}

// le16, le32 and le64 overwrite bytes already in s, low byte first, so the caller must have sized
// s to hold them.
void le16(std::string& s, size_t at, int16_t v) {
  s[at] = char(uint16_t(v) & 0xFF);
  s[at + 1] = char(uint16_t(v) >> 8);
}
void le32(std::string& s, size_t at, int32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = char(uint32_t(v) >> (8 * k));
}
// Stores the double's 64-bit pattern, so the entry keeps the exact value rather than a printed
// form.
void le64(std::string& s, size_t at, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int k = 0; k < 8; ++k) s[at + k] = char(bits >> (8 * k));
}

// One stored entry before its child is known.
struct Stored {
  // Points into the caller's item vector, which must stay alive and unchanged while Tree encodes
  // entries.
  const IndexItem* item;
  // Bits set by writeIndex: 1 a record held directly, 2 a count, 4 a location, 8 a record map.
  uint8_t flags;
  // location is a record number, a map base or a byte offset in the aux file, as the flags say.
  int32_t count, location;  // an .IDR entry stores `count` as its number
};

// The value bytes of an entry: a long, a double, or text with its zero byte.
std::string valueBytes(const IndexItem& it, bool fixed16) {
  std::string v;
  // Type 2 is a 4-byte long and type 3 an 8-byte double; any other type is text cut to 15 bytes
  // plus its zero byte, so at most 16 bytes.
  if (it.type == 2) {
    v.assign(4, '\0');
    le32(v, 0, it.longValue);
  } else if (it.type == 3) {
    v.assign(8, '\0');
    le64(v, 0, it.doubleValue);
  } else {
    v = it.text.substr(0, 15);
    v += '\0';
  }
  // Padding makes each version 2 entry exactly 24 + 16 = 40 bytes, the slot size build relies on.
  if (fixed16) v.resize(16, '\0');
  return v;
}

enum class File { V2, Idf, Idr };

// The .IDF header is 19 bytes and the .IDR header 15 bytes, with no typed byte and no separate
// location; a variable value follows, so their longest entries are 35 and 31 bytes.
std::string encode(const Stored& e, int32_t child, File file) {
  const IndexItem& it = *e.item;
  std::string s;
  if (file == File::V2) {
    s.assign(24, '\0');
    le16(s, 0, it.indexNumber);
    le16(s, 2, it.itemNumber);
    s[4] = char(it.typed);
    s[5] = char(it.type);
    s[6] = char(it.subscript);
    s[7] = char(e.flags);
    le32(s, 8, e.count);
    le32(s, 12, e.location);
    le32(s, 16, child);
    return s + valueBytes(it, true);
  }
  if (file == File::Idf) {
    s.assign(19, '\0');
    le16(s, 0, it.indexNumber);
    le16(s, 2, it.itemNumber);
    s[4] = char(it.typed);
    s[5] = char(it.type);
    s[6] = char(it.subscript);
    le32(s, 7, e.count);
    le32(s, 11, e.location);
    le32(s, 15, child);
    return s + valueBytes(it, false);
  }
  s.assign(15, '\0');
  le16(s, 0, it.indexNumber);
  le16(s, 2, it.itemNumber);
  s[4] = char(it.type);
  s[5] = char(it.subscript);
  s[6] = char(e.flags);
  le32(s, 7, e.count);
  le32(s, 11, child);
  return s + valueBytes(it, false);
}

// Lays out `entries` (sorted) as a tree whose pages hold at most `perPage` entries; returns the
// file image and the height.
struct Tree {
  File file;
  // At most this many entries go in one page; build checks the page's byte limit separately and
  // throws on overflow.
  int perPage;
  const std::vector<Stored>* entries;
  std::vector<std::string> pages;  // page k's image
  std::vector<int64_t> capacity;   // entries a tree of height h + 1 holds

  int pageSize() const { return file == File::V2 ? kPageV2 : kPageV1; }
  // Version 2 pages sit back to back; in version 1 the 6-byte root block follows page 0, so page 2
  // starts at 6144 + 6 + 6144 = 12294.
  int32_t offsetOf(size_t k) const {
    if (k == 0) return 0;
    if (file == File::V2) return int32_t(k) * kPageV2;
    return kPageV1 + kRootBlock + int32_t(k - 1) * kPageV1;
  }

  // Reserves page k before building children, so pages are numbered in preorder and the root,
  // built first, is page 0. Returns the page's offset, which the parent stores as a child pointer.
  int32_t build(size_t first, size_t n, int height) {
    size_t k = pages.size();
    pages.emplace_back();
    int32_t leftmost = -1;
    std::vector<std::pair<size_t, int32_t>> items;  // entry and its child
    if (height == 1) {
      for (size_t i = 0; i < n; ++i) items.push_back({first + i, -1});
    } else {
      // Picks the fewest children that fit: each holds up to below entries and each child after
      // the first adds a separator, so children = ceil((n + 1) / (below + 1)). With perPage 2 and
      // n 5, below is 2 and children 2: leaves hold entries 0–1 and 3–4, and entry 2 is the root's
      // only separator.
      int64_t below = capacity[size_t(height - 2)];
      size_t children = size_t((int64_t(n) + 1 + below) / (below + 1));
      children = std::max<size_t>(children, 2);
      // The entries left after separators are spread evenly, the first inChildren % children
      // subtrees taking one extra.
      size_t inChildren = n - (children - 1);
      size_t at = first;
      for (size_t c = 0; c < children; ++c) {
        size_t share = inChildren / children + (c < inChildren % children ? 1 : 0);
        int32_t child = build(at, share, height - 1);
        at += share;
        // The first child goes in the page header; each later child becomes the right child of the
        // separator pushed just before it.
        if (c == 0)
          leftmost = child;
        else
          items.back().second = child;
        // Taking the next entry between subtrees as separator keeps the whole sorted list in order
        // across the tree.
        if (c + 1 < children) items.push_back({at++, -1});
      }
    }
    std::string& page = pages[k];
    page.assign(size_t(pageSize()), '\0');
    le32(page, 0, offsetOf(k));
    if (file == File::V2) {
      // 102 slots of 40 bytes after the 16-byte header fill exactly 4096 bytes.
      need(items.size() <= 102, "index page overflow");
      le32(page, 4, int32_t(items.size()));
      le32(page, 8, leftmost);
      for (size_t i = 0; i < items.size(); ++i) {
        std::string e = encode((*entries)[items[i].first], items[i].second, file);
        page.replace(16 + 40 * i, 40, e);
      }
    } else {
      std::string area;
      for (auto& [e, child] : items) area += encode((*entries)[e], child, file);
      // The 18-byte header plus kAreaV1 bytes fill the 6144-byte page; since entries vary in
      // length, perPage alone does not keep a page within this limit.
      need(area.size() <= size_t(kAreaV1), "version-1 index page overflow: lower perPageV1");
      // Version 1 stores the area's length in bytes, not the entry count.
      le16(page, 4, int16_t(area.size()));
      le32(page, 6, leftmost);
      page.replace(18, area.size(), area);
    }
    return offsetOf(k);
  }

  int write(const std::string& path) {
    const size_t n = entries->size();
    // capacity[h] = perPage + (perPage + 1) * capacity[h - 1], that is (perPage + 1)^(h + 1) - 1;
    // with perPage 2 it runs 2, 8, 26. The height chosen is the smallest that holds n, and n = 0
    // gives one empty leaf.
    capacity.assign(1, perPage);
    int height = 1;
    while (capacity.back() < int64_t(n)) {
      capacity.push_back(perPage + (int64_t(perPage) + 1) * capacity.back());
      ++height;
    }
    build(0, n, height);
    std::string image;
    // Pages are emitted in the order build reserved them, matching offsetOf.
    for (size_t k = 0; k < pages.size(); ++k) {
      image += pages[k];
      if (k == 0 && file != File::V2) {
        std::string block(kRootBlock, '\0');
        le32(block, 0, -1);  // no free pages
        image += block;
      }
    }
    writeAll(path, image);
    return height;
  }
};

// Replaces only an extension in the last path component: out/set.dat becomes out/set.IDR, while
// out.d/set becomes out.d/set.IDR.
std::string withExtension(const std::string& path, const std::string& extension) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return path + extension;
  return path.substr(0, dot) + extension;
}

// Drops trailing blanks and zero bytes, so a field padded with either reads the same.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

// Equal keys give 0, so a map keyed with this order merges items that differ only in text case or
// beyond byte 15.
int compareItems(const IndexItem& a, const IndexItem& b, bool withTyped) {
  auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (int c = order(a.indexNumber, b.indexNumber)) return c;
  if (int c = order(a.itemNumber, b.itemNumber)) return c;
  if (int c = order(a.subscript, b.subscript)) return c;
  if (int c = order(a.type, b.type)) return c;
  if (withTyped)
    if (int c = order(a.typed, b.typed)) return c;
  if (a.type == 2) return order(a.longValue, b.longValue);
  if (a.type == 3) return order(a.doubleValue, b.doubleValue);
  // A string that ends reads as a 0 byte, so abc sorts after ab, and ABC equals abc.
  std::string x = a.text.substr(0, 15), y = b.text.substr(0, 15);
  for (size_t k = 0;; ++k) {
    int p = k < x.size() ? lowerByte(uint8_t(x[k])) : 0;
    int q = k < y.size() ? lowerByte(uint8_t(y[k])) : 0;
    if (p != q) return p < q ? -1 : 1;
    if (!p) return 0;
  }
}

// Builds an 11-character string whose byte order is numeric order: 1 and ten zero-padded digits
// from 0 up, else 0 and the nines' complement of the magnitude. 42 gives 10000000042, -42 gives
// 09999999957 and -43 gives 09999999956.
std::string intSortForm(int32_t value) {
  // Widening first lets the lowest int32 value be negated without overflow.
  int64_t v = value;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(v < 0 ? -v : v));
  std::string out(1, value < 0 ? '0' : '1');
  for (int k = 0; k < 10; ++k) out += value < 0 ? char('9' - (digits[k] - '0')) : digits[k];
  return out;
}

// Builds a 16-character string that sorts like the number: sign digit, exponent plus 309 in three
// digits, then 12 significant digits. 1.5 prints +1.50000000000e+00 and gives 1309150000000000; a
// negative complements everything after the sign digit, so -1.5 gives 0690849999999999.
std::string realSortForm(double x) {
  // Zero's form sorts above every negative, which start with 0, and below every positive, whose
  // leading digit is nonzero.
  if (x == 0) return "1000000000000000";
  if (!std::isfinite(x)) return "";
  char printed[40];
  std::snprintf(printed, sizeof printed, "%+.11e", x);  // sign, d, '.', 11 digits, e, exponent
  long exponent = std::strtol(std::strchr(printed, 'e') + 1, nullptr, 10) + 309;
  // Exponents below -309 do not fit three digits and yield an empty string, as non-finite values
  // do.
  if (exponent < 0 || exponent > 999) return "";
  char field[8];
  std::snprintf(field, sizeof field, "%03ld", exponent);
  // Skips the sign at index 0 and the point at index 2.
  std::string digits = std::string(1, printed[1]) + std::string(printed + 3, 11);
  std::string out = std::string(x < 0 ? "0" : "1") + field + digits;
  if (x < 0)
    for (size_t k = 1; k < out.size(); ++k) out[k] = char('9' - (out[k] - '0'));
  return out;
}

// Keeps 12 significant digits by printing and reparsing, so 0.1 + 0.2 becomes 0.3 and values
// differing past the twelfth digit share an entry.
double roundTo12(double x) {
  char printed[40];
  std::snprintf(printed, sizeof printed, "%.11e", x);
  return std::strtod(printed, nullptr);
}

std::vector<IndexItem> keyFieldItems(const Dat& dat, int16_t indexNumber,
                                     const std::vector<std::string>& records) {
  std::vector<IndexItem> out;
  for (size_t i = 0; i < dat.fields.size(); ++i) {
    const Field& f = dat.fields[i];
    if (!f.key) continue;
    // A group field is read at lastOccurrence + 1 places; subscript 0 gathers codes from all of
    // them and subscript k + 1 those of occurrence k.
    const int occurrences = f.group ? f.lastOccurrence + 1 : 1;
    // Codes of each subscript, grouped as the index compares them.
    auto less = [](const IndexItem& a, const IndexItem& b) { return compareItems(a, b) < 0; };
    std::vector<std::map<IndexItem, std::vector<int32_t>, decltype(less)>> codes(
        size_t(f.group ? occurrences + 1 : 1), std::map<IndexItem, std::vector<int32_t>, decltype(less)>(less));
    for (size_t n = 0; n < records.size(); ++n) {
      for (int k = 0; k < occurrences; ++k) {
        // start counts from 1, and each occurrence lies stride bytes after the one before.
        size_t at = size_t(f.start - 1 + k * f.stride);
        if (at >= records[n].size()) continue;
        // A record that ends inside the field reads as if padded with blanks.
        std::string whole = records[n].substr(at, size_t(f.length));
        // A negative length leaves an empty value, which the blank check below skips.
        whole.resize(size_t(std::max<int16_t>(f.length, 0)), ' ');
        std::string text = trimRight(whole);
        size_t lead = text.find_first_not_of(' ');
        if (lead == std::string::npos) continue;  // blank: no code
        // A real is read as every reader of a record's number reads it (a fixed real's trailing
        // blanks as zeros); a text that states no number has no code.
        double real = 0;
        if (f.type == 3) {
          real = fundo2::fieldNumber(whole, fundo2::NumberRule{f.implied, f.fixed});
          if (std::isnan(real) || std::isinf(real)) continue;
        }
        IndexItem it;
        it.indexNumber = indexNumber;
        it.itemNumber = int16_t(i + 1);
        it.type = f.type;
        it.typed = 1;
        it.few = f.few;
        if (f.type == 2) {
          // strtol skips leading blanks and stops at the first non-digit, giving 0 when no number
          // leads.
          it.longValue = int32_t(std::strtol(text.c_str(), nullptr, 10));
        } else if (f.type == 3) {
          it.doubleValue = roundTo12(real);
        } else {
          it.text = text.substr(0, 15);
        }
        int32_t record = int32_t(n + 1);
        // -1 stands for the second subscript a plain field does not have.
        for (int s : {0, f.group ? k + 1 : -1}) {
          if (s < 0) continue;
          it.subscript = uint8_t(s);
          // Equal codes share one key, which keeps the spelling met first: with Abc in record 1
          // and ABC in record 4, the entry reads Abc.
          auto& list = codes[size_t(s)][it];
          // Records arrive in increasing order, so checking only the last number keeps a record
          // that repeats a code in several occurrences from being listed twice.
          if (list.empty() || list.back() != record) list.push_back(record);
        }
      }
    }
    for (size_t s = 0; s < codes.size(); ++s) {
      // The head carries the field name as text and, as count, the number of distinct codes for
      // that subscript; it has no records.
      IndexItem head;
      head.indexNumber = indexNumber;
      head.itemNumber = int16_t(i + 1);
      head.subscript = uint8_t(s);
      head.text = f.name;
      head.count = int32_t(codes[s].size());
      head.few = f.few;
      out.push_back(head);
      for (auto& [item, list] : codes[s]) {
        IndexItem it = item;
        it.records = list;
        out.push_back(it);
      }
    }
  }
  return out;
}

std::vector<IndexItem> hugeLabelItems(const Dat& dat, int16_t indexNumber) {
  std::vector<IndexItem> out;
  for (size_t i = 0; i < dat.fields.size(); ++i) {
    const Field& f = dat.fields[i];
    // Its one record number is the label's position j counted from 0.
    if (!f.huge || !f.depGroup.empty()) continue;
    for (size_t j = 0; j < f.values.size(); ++j) {
      IndexItem it;
      it.indexNumber = indexNumber;
      it.itemNumber = int16_t(i + 1);
      it.type = f.type;
      it.typed = 1;
      const std::string& code = f.values[j].code;
      if (f.type == 2) {
        it.longValue = int32_t(std::strtol(code.c_str(), nullptr, 10));
      } else if (f.type == 3) {
        // Code 125 with implied 2 becomes 1.25.
        it.doubleValue = roundTo12(std::strtod(code.c_str(), nullptr) * std::pow(10.0, -f.implied));
      } else {
        it.text = code.substr(0, 15);
      }
      it.records = {int32_t(j)};
      out.push_back(it);
    }
  }
  return out;
}

IndexPlacement writeIndex(const std::string& setPath, const std::string& auxPath, Version version,
                          std::vector<IndexItem> items, const IndexOptions& options) {
  const bool v1 = version != Version::V2;
  // 102 is the most entries a version 2 page can hold.
  need(options.perPage >= 1 && options.perPage <= 102, "perPage must be 1 to 102");
  std::string aux = readAll(auxPath);
  // Returns the byte offset where the list starts; a list of 3 records after 100 bytes returns 100
  // and ends at 112.
  auto appendList = [&aux](const std::vector<int32_t>& records) {
    int32_t at = int32_t(aux.size());
    std::string list(records.size() * 4, '\0');
    for (size_t k = 0; k < records.size(); ++k) le32(list, 4 * k, records[k]);
    aux += list;
    return at;
  };

  IndexPlacement placement;
  const std::string idrName = options.upperCaseNames ? ".IDR" : ".idr";
  const std::string idfName = options.upperCaseNames ? ".IDF" : ".idf";
  auto sortFor = [&items](bool withTyped, auto keep) {
    std::vector<const IndexItem*> chosen;
    for (const IndexItem& it : items)
      if (keep(it)) chosen.push_back(&it);
    // The stable sort keeps equal items in input order, so the same input gives the same file.
    std::stable_sort(chosen.begin(), chosen.end(), [withTyped](auto* a, auto* b) {
      return compareItems(*a, *b, withTyped) < 0;
    });
    return chosen;
  };

  if (!v1) {
    std::vector<Stored> stored;
    for (const IndexItem* it : sortFor(true, [](const IndexItem&) { return true; })) {
      Stored s{it, 0, 0, 0};
      // First match wins: a count is stored with its location (0 when absent); a mapped item
      // stores its record total and map base with flag 8; a lone record is held directly with flag
      // 1; otherwise the records go to aux.
      if (it->count) {
        s.count = *it->count;
        s.location = it->location.value_or(0);
      } else if (it->map) {
        s.flags = 8;
        s.count = int32_t(it->records.size());
        s.location = it->mapBase;
      } else if (it->records.size() == 1) {
        s.flags = 1;
        s.count = 1;
        s.location = it->records[0];
      } else {
        s.count = int32_t(it->records.size());
        s.location = appendList(it->records);
      }
      stored.push_back(s);
    }
    Tree tree{File::V2, options.perPage, &stored, {}, {}};
    placement.idrPath = withExtension(setPath, idrName);
    placement.levels = tree.write(placement.idrPath);
    placement.pages = int(tree.pages.size());
    // aux is written last, so a throw while building a tree leaves it unchanged.
    writeAll(auxPath, aux);
    return placement;
  }

  // Version 1: the Few fields' entries in the .IDF, with their map bases; the others in the .IDR,
  // where a value with several records is a count entry and a location entry.
  std::vector<Stored> idf, idr;
  for (const IndexItem* it : sortFor(true, [](const IndexItem& i) { return i.few; })) {
    // Few entries keep their count or record total and their map base, with no flags.
    Stored s{it, 0, it->count ? *it->count : int32_t(it->records.size()), it->mapBase};
    idf.push_back(s);
  }
  int pair = 0;
  // The .IDR ignores typed when ordering, unlike the .IDF.
  for (const IndexItem* it : sortFor(false, [](const IndexItem& i) { return !i.few; })) {
    if (it->count) {
      idr.push_back({it, 2, *it->count, *it->count});
      continue;
    }
    if (it->records.size() == 1 && !it->map) {
      idr.push_back({it, 1, it->records[0], it->records[0]});
      continue;
    }
    // Several records, or any mapped item, give two adjacent entries for one item: a count entry
    // (flag 2) and a location entry (flag 4), each also flagged 8 when mapped.
    uint8_t map = it->map ? 8 : 0;
    int32_t count = int32_t(it->records.size());
    int32_t location = it->map ? it->mapBase : appendList(it->records);
    Stored c{it, uint8_t(2 | map), count, count}, l{it, uint8_t(4 | map), location, location};
    // Alternate starts count first and flips at each pair, and pair advances only in that mode;
    // any other choice puts the location first.
    bool countFirst = options.pairs == PairOrder::CountFirst ||
                      (options.pairs == PairOrder::Alternate && pair++ % 2 == 0);
    idr.push_back(countFirst ? c : l);
    idr.push_back(countFirst ? l : c);
  }
  // Default fill: as many entries as the longest entry lets a page hold.
  int perPage = options.perPageV1 ? options.perPageV1 : kAreaV1 / (20 + 15);
  Tree idfTree{File::Idf, perPage, &idf, {}, {}};
  Tree idrTree{File::Idr, perPage, &idr, {}, {}};
  placement.idfPath = withExtension(setPath, idfName);
  placement.idrPath = withExtension(setPath, idrName);
  placement.levelsIdf = idfTree.write(placement.idfPath);
  placement.pagesIdf = int(idfTree.pages.size());
  placement.levels = idrTree.write(placement.idrPath);
  placement.pages = int(idrTree.pages.size());
  writeAll(auxPath, aux);
  return placement;
}

IndexPlacement writeSetIndex(const Set& set, const Placement& placement, const Options& options,
                             MapWriter* maps) {
  std::vector<IndexItem> items;
  const int16_t datCount = set.datCount.value_or(int16_t(set.dats.size()));
  for (size_t di = 0; di < set.dats.size(); ++di) {
    const Dat& d = set.dats[di];
    int16_t number = d.indexNumber ? d.indexNumber : int16_t(di + 1);
    // Value labels take index number datCount plus the dat's number, 5 for dat 2 of 3, apart from
    // that dat's key entries.
    std::vector<IndexItem> huge = hugeLabelItems(d, int16_t(datCount + number));
    items.insert(items.end(), huge.begin(), huge.end());
  }
  for (size_t di = 0; di < set.dats.size(); ++di) {
    const Dat& d = set.dats[di];
    bool anyKey = std::any_of(d.fields.begin(), d.fields.end(), [](const Field& f) { return f.key; });
    if (!anyKey || !d.hasData()) continue;
    std::vector<std::string> records;
    if (d.records) {
      records = *d.records;
    } else {
      // Without stored record strings, each record 1 to storedRecordCount is built by recordMaker.
      for (int32_t n = 1; n <= d.storedRecordCount(); ++n) records.push_back(d.recordMaker(n));
    }
    int16_t indexNumber = d.indexNumber ? d.indexNumber : int16_t(di + 1);
    std::vector<IndexItem> mine = keyFieldItems(d, indexNumber, records);
    // The values of Few fields lead to record maps, and so do common values of fields that ask.
    for (IndexItem& it : mine) {
      // Without a MapWriter no entry is mapped; heads, which carry a count, and entries without
      // records never are.
      if (!maps || it.count || it.records.empty()) continue;
      const int32_t from = d.fields[size_t(it.itemNumber - 1)].mapFrom;
      // A Few field's codes always map; another field's code maps when mapFrom is positive and the
      // code occurs in at least mapFrom records, say 150 with mapFrom 100.
      if (!it.few && !(from > 0 && int32_t(it.records.size()) >= from)) continue;
      it.map = true;
      it.mapBase = maps->add(d.storedRecordCount(), it.records);
    }
    // A Key field described without a code count gets the number of its codes, so that a list
    // of its codes knows how long it is.
    std::string fdc;
    for (const IndexItem& it : mine) {
      const Field& f = d.fields[size_t(it.itemNumber - 1)];
      // Only subscript-0 heads patch the .FDC, which for a group field counts distinct codes
      // across all occurrences.
      if (!it.count || it.subscript != 0 || f.codeCount != 0) continue;
      // The .FDC is read at most once per dat and written back after the loop only if it was read.
      if (fdc.empty()) fdc = readAll(placement.fdcPath);
      size_t at = size_t(placement.dats[di].fields[size_t(it.itemNumber - 1)].record) +
                  (options.version == Version::V2 ? 40 : 31);
      need(at + 4 <= fdc.size(), "field record outside the .FDC");
      le32(fdc, at, *it.count);
    }
    if (!fdc.empty()) writeAll(placement.fdcPath, fdc);
    items.insert(items.end(), mine.begin(), mine.end());
  }
  std::vector<IndexItem> docs = documentItems(set, placement.docLabels, options.version);
  items.insert(items.end(), docs.begin(), docs.end());
  IndexOptions index;
  index.upperCaseNames = options.upperCaseNames;
  // Other index options keep their defaults.
  return writeIndex(placement.setPath, placement.auxPath, options.version, std::move(items), index);
}

}  // namespace mkset
