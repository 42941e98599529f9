// The .xls writer: BIFF4 as one record stream of one sheet; BIFF5 as the "Book" stream and BIFF8 as
// the "Workbook" stream of a compound file, each a workbook globals part (fonts, formats, styles,
// sheet list, defined names, and for BIFF8 the shared strings) followed by one part per sheet.
// Styles become XF records after the fifteen style XFs that spreadsheet programs expect; the styles
// of all sheets share one table, each font and number format written once. Cells go out sorted by
// row and column. BIFF8 texts are UTF-16 (one byte a character where every character allows it),
// and a shared string table longer than a record continues in CONTINUE records, a text cut there
// going on after its own flag byte.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "internal.h"
#include "xls.h"

namespace xls {
namespace {

constexpr uint16_t kStyleXfs = 15;  // XF 0..14 are style XFs; cell XFs follow
constexpr size_t kMaxRecord8 = 8224;  // the longest record body of BIFF8

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

[[maybe_unused]] void putDouble(std::string& out, double d) {
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  put32(out, static_cast<uint32_t>(bits & 0xFFFFFFFFu));
  put32(out, static_cast<uint32_t>(bits >> 32));
}

// A byte string with an 8-bit length (longer texts are cut at 255 bytes).
void putString8(std::string& out, const std::string& s) {
  size_t n = std::min<size_t>(s.size(), 255);
  out.push_back(static_cast<char>(n));
  out.append(s, 0, n);
}

bool fitsOneByte(const std::u16string& s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x100; });
}

// The characters of a BIFF8 text after its flag byte: one byte each when all fit, else two.
void putChars(std::string& out, const std::u16string& s, bool wide) {
  for (char16_t c : s) {
    if (wide) put16(out, c);
    else out.push_back(static_cast<char>(c));
  }
}

// A BIFF8 text with its character count (8 or 16 bits), flag byte and characters.
void putUnicode(std::string& out, const std::string& cp1252, bool longCount, size_t maxChars) {
  std::u16string s = cp1252ToUtf16(cp1252.substr(0, maxChars));
  if (longCount) put16(out, static_cast<uint16_t>(s.size()));
  else out.push_back(static_cast<char>(s.size()));
  bool wide = !fitsOneByte(s);
  out.push_back(wide ? 1 : 0);
  putChars(out, s, wide);
}

class Stream {
 public:
  void record(uint16_t type, const std::string& data) {
    put16(out_, type);
    put16(out_, static_cast<uint16_t>(data.size()));
    out_ += data;
  }
  size_t size() const { return out_.size(); }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// The styles of every sheet in one table; per sheet, where each of its styles went.
struct Styles {
  std::vector<Style> all;
  std::vector<std::vector<uint32_t>> of;  // of[sheet][style] = index into all
};

Styles mergeStyles(const std::vector<const Sheet*>& sheets) {
  Styles s;
  for (const Sheet* p : sheets) {
    const Sheet& sheet = *p;
    if (sheet.styles.empty()) throw Error("A sheet needs its default style.");
    std::vector<uint32_t> map;
    for (const Style& st : sheet.styles) {
      auto f = std::find(s.all.begin(), s.all.end(), st);
      map.push_back(static_cast<uint32_t>(f - s.all.begin()));
      if (f == s.all.end()) s.all.push_back(st);
    }
    s.of.push_back(std::move(map));
  }
  return s;
}

struct Tables {
  std::vector<Font> fonts;            // fonts[0] is the default
  std::vector<std::string> formats;   // formats[0] is "General"
  std::vector<std::pair<uint16_t, uint16_t>> styleRefs;  // per style: font index, format index
};

Tables collect(const std::vector<Style>& styles, Version version) {
  Tables t;
  t.fonts.push_back(styles.front().font);
  t.formats.push_back("General");
  for (const Style& s : styles) {
    auto f = std::find(t.fonts.begin(), t.fonts.end(), s.font);
    size_t fi = static_cast<size_t>(f - t.fonts.begin());
    if (f == t.fonts.end()) t.fonts.push_back(s.font);
    std::string format = s.format.empty() ? "General" : s.format;
    auto m = std::find(t.formats.begin(), t.formats.end(), format);
    size_t mi = static_cast<size_t>(m - t.formats.begin());
    if (m == t.formats.end()) t.formats.push_back(format);
    // Font index 4 does not exist in the format: the fifth font written is number 5.
    size_t fontRef = fi == 0 ? 0 : fi + 4;
    t.styleRefs.emplace_back(static_cast<uint16_t>(fontRef), static_cast<uint16_t>(mi));
  }
  size_t limit = version == Version::Biff4 ? 255 : 0xFFFF - 164;
  if (t.fonts.size() + 4 > limit || t.formats.size() > limit || styles.size() + kStyleXfs > 4000)
    throw Error("Too many different styles for an .xls file.");
  return t;
}

std::string fontRecord(const Font& f, Version version) {
  std::string d;
  put16(d, f.twips);
  uint16_t options = (f.bold ? 1 : 0) | (f.italic ? 2 : 0) | (f.underline ? 4 : 0) | (f.strikeout ? 8 : 0);
  put16(d, options);
  put16(d, 0x7FFF);  // the system's window text colour
  if (version != Version::Biff4) {
    put16(d, f.bold ? 700 : 400);
    put16(d, 0);                               // escapement
    d.push_back(static_cast<char>(f.underline ? 1 : 0));
    d.push_back(0);                            // family
    d.push_back(0);                            // character set
    d.push_back(0);
  }
  if (version == Version::Biff8) putUnicode(d, f.name, false, 255);
  else putString8(d, f.name);
  return d;
}

std::string xfRecord(uint16_t font, uint16_t format, Align align, bool style, Version version) {
  std::string d;
  // Locked; a style XF has the style bit and parent 0xFFF, a cell XF has parent style 0.
  uint16_t typeParent = style ? 0xFFF5 : 0x0001;
  uint8_t alignByte = static_cast<uint8_t>(static_cast<uint8_t>(align) | 0x20);  // vertical: bottom
  // Which groups of attributes this XF sets itself (all of them for a cell XF).
  uint8_t used = style ? 0 : 0xFC;
  if (version == Version::Biff4) {
    d.push_back(static_cast<char>(font));
    d.push_back(static_cast<char>(format));
    put16(d, typeParent);
    d.push_back(static_cast<char>(alignByte));
    d.push_back(static_cast<char>(used));
    put16(d, 0xCE00);  // no pattern, automatic colours
    put32(d, 0);       // no borders
  } else if (version == Version::Biff5) {
    put16(d, font);
    put16(d, format);
    put16(d, typeParent);
    d.push_back(static_cast<char>(alignByte));
    d.push_back(static_cast<char>(used));
    put32(d, 0x000020C0);  // no pattern, automatic colours, no bottom border
    put32(d, 0);
  } else {
    put16(d, font);
    put16(d, format);
    put16(d, typeParent);
    d.push_back(static_cast<char>(alignByte));
    d.push_back(0);  // rotation
    d.push_back(0);  // indent, shrink, direction
    d.push_back(static_cast<char>(used));
    put32(d, 0);       // no borders
    put32(d, 0);       // no border colours, no pattern
    put16(d, 0x20C0);  // automatic pattern colours
  }
  return d;
}

void writeStyleTables(Stream& s, const std::vector<Style>& styles, const Tables& t, Version version) {
  uint16_t fontType = version == Version::Biff4 ? 0x0231 : 0x0031;
  for (int i = 0; i < 4; ++i) s.record(fontType, fontRecord(t.fonts[0], version));
  for (size_t i = 1; i < t.fonts.size(); ++i) s.record(fontType, fontRecord(t.fonts[i], version));
  // BIFF4 numbers formats by their order; later versions carry the number, user formats from 164.
  for (size_t i = 0; i < t.formats.size(); ++i) {
    if (version != Version::Biff4 && i == 0) continue;  // "General" is built in as 0
    std::string d;
    put16(d, version == Version::Biff4 ? 0 : static_cast<uint16_t>(163 + i));
    if (version == Version::Biff8) putUnicode(d, t.formats[i], true, 255);
    else putString8(d, t.formats[i]);
    s.record(0x041E, d);
  }
  uint16_t xfType = version == Version::Biff4 ? 0x0443 : 0x00E0;
  for (uint16_t i = 0; i < kStyleXfs; ++i) s.record(xfType, xfRecord(0, 0, Align::General, true, version));
  for (size_t i = 0; i < styles.size(); ++i) {
    auto [font, format] = t.styleRefs[i];
    if (version != Version::Biff4 && format != 0) format = static_cast<uint16_t>(163 + format);
    s.record(xfType, xfRecord(font, format, styles[i].align, false, version));
  }
  std::string normal;
  put16(normal, 0x8000);  // built-in style on XF 0
  normal.push_back(0);    // "Normal"
  normal.push_back(static_cast<char>(0xFF));
  s.record(0x0293, normal);
}

// The cells in row and column order, the last of several at one place kept.
std::vector<const Cell*> orderedCells(const Sheet& sheet) {
  std::vector<const Cell*> cells;
  cells.reserve(sheet.cells.size());
  for (const Cell& c : sheet.cells) {
    if (c.row >= kMaxRows || c.col >= kMaxCols) throw Error("A cell lies outside the sheet.");
    if (c.style >= sheet.styles.size()) throw Error("A cell names a style the sheet does not have.");
    cells.push_back(&c);
  }
  auto before = [](const Cell* a, const Cell* b) { return a->row != b->row ? a->row < b->row : a->col < b->col; };
  if (!std::is_sorted(cells.begin(), cells.end(), before)) std::stable_sort(cells.begin(), cells.end(), before);
  // Of cells at the same place the last one given stays, in place.
  size_t kept = 0;
  for (const Cell* c : cells) {
    if (kept > 0 && cells[kept - 1]->row == c->row && cells[kept - 1]->col == c->col)
      cells[kept - 1] = c;
    else
      cells[kept++] = c;
  }
  cells.resize(kept);
  return cells;
}

void checkNames(const Sheet& sheet) {
  for (const Name& n : sheet.names)
    if (n.name.empty() || n.name.size() > 255 || n.r1 > n.r2 || n.c1 > n.c2 || n.r2 >= kMaxRows || n.c2 >= kMaxCols)
      throw Error("The defined name '" + n.name + "' is not a range of the sheet.");
}

// The shared strings of BIFF8: every distinct text once, in the order first met.
struct SharedStrings {
  std::vector<const std::string*> texts;
  std::unordered_map<std::string, uint32_t> index;
  uint32_t uses = 0;
  uint32_t add(const std::string& text) {
    ++uses;
    auto [it, added] = index.emplace(text.substr(0, kMaxText(Version::Biff8)), static_cast<uint32_t>(texts.size()));
    if (added) texts.push_back(&it->first);
    return it->second;
  }
};

// SST with its CONTINUE records, and EXTSST, the index of every eighth string's place.
void writeSharedStrings(Stream& s, const SharedStrings& sst) {
  const size_t perBucket = std::max<size_t>(8, (sst.texts.size() + 127) / 128);
  std::vector<std::pair<uint32_t, uint16_t>> buckets;  // stream position, offset in its record
  std::string body;
  put32(body, sst.uses);
  put32(body, static_cast<uint32_t>(sst.texts.size()));
  uint16_t type = 0x00FC;
  auto flush = [&] {
    s.record(type, body);
    body.clear();
    type = 0x003C;
  };
  for (size_t i = 0; i < sst.texts.size(); ++i) {
    std::u16string text = cp1252ToUtf16(*sst.texts[i]);
    const bool wide = !fitsOneByte(text);
    const size_t unit = wide ? 2 : 1;
    // A text's count and flag byte never part from its first character.
    if (body.size() + 3 + unit > kMaxRecord8) flush();
    if (i % perBucket == 0) buckets.emplace_back(static_cast<uint32_t>(s.size() + 4 + body.size()), static_cast<uint16_t>(4 + body.size()));
    put16(body, static_cast<uint16_t>(text.size()));
    body.push_back(wide ? 1 : 0);
    size_t done = 0;
    for (;;) {
      size_t room = (kMaxRecord8 - body.size()) / unit;
      size_t n = std::min(room, text.size() - done);
      putChars(body, text.substr(done, n), wide);
      done += n;
      if (done == text.size()) break;
      flush();
      body.push_back(wide ? 1 : 0);  // the text goes on after its flag byte
    }
  }
  flush();
  std::string ext;
  put16(ext, static_cast<uint16_t>(perBucket));
  for (auto [pos, offset] : buckets) {
    put32(ext, pos);
    put16(ext, offset);
    put16(ext, 0);
  }
  s.record(0x00FF, ext);
}

std::string bof(Version version, uint16_t type) {
  std::string d;
  if (version == Version::Biff4) {
    put16(d, 0);
    put16(d, type);
    put16(d, 0);
  } else if (version == Version::Biff5) {
    put16(d, 0x0500);
    put16(d, type);
    put16(d, 2412);  // build and year of the program version whose records these are
    put16(d, 1993);
  } else {
    put16(d, 0x0600);
    put16(d, type);
    put16(d, 0x0DBB);
    put16(d, 0x07CC);
    put32(d, 0);  // file history
    put32(d, 6);  // the lowest version that reads every record
  }
  return d;
}

// ROW records of the rows with a height of their own, each with the columns its cells span.
void writeRows(Stream& s, const Sheet& sheet, const std::vector<const Cell*>& cells) {
  std::map<uint16_t, uint16_t> heights;
  for (const RowHeight& h : sheet.heights) {
    if (h.row >= kMaxRows) throw Error("A row height lies outside the sheet.");
    if (h.twips > 0 && h.twips < 0x8000) heights[h.row] = h.twips;
  }
  auto cell = cells.begin();
  for (auto [row, twips] : heights) {
    while (cell != cells.end() && (*cell)->row < row) ++cell;
    uint16_t first = 0, last = 0;
    if (cell != cells.end() && (*cell)->row == row) {
      first = (*cell)->col;
      for (auto c = cell; c != cells.end() && (*c)->row == row; ++c) last = static_cast<uint16_t>((*c)->col + 1);
    }
    std::string d;
    put16(d, row);
    put16(d, first);
    put16(d, last);
    put16(d, twips);  // bit 15 clear: not the default height
    put16(d, 0);
    put16(d, 0);
    put32(d, 0x00000140 | (uint32_t{kStyleXfs} << 16));  // the height is the row's own
    s.record(0x0208, d);
  }
}

void writeCells(Stream& s, const Sheet& sheet, const std::vector<const Cell*>& cells, const std::vector<uint32_t>& styleOf,
                Version version, SharedStrings* sst) {
  std::vector<ColumnWidth> widths = sheet.widths;
  std::sort(widths.begin(), widths.end(), [](auto& a, auto& b) { return a.col < b.col; });
  for (const ColumnWidth& w : widths) {
    if (w.col >= kMaxCols) continue;
    std::string c;
    put16(c, w.col);
    put16(c, w.col);
    put16(c, w.width);
    put16(c, kStyleXfs);
    put16(c, 0);
    put16(c, 0);
    s.record(0x007D, c);
  }
  std::string d;
  uint16_t firstRow = 0, lastRow = 0, firstCol = 0, lastCol = 0;
  if (!cells.empty()) {
    firstCol = 0xFFFF;
    for (const Cell* c : cells) {
      firstCol = std::min(firstCol, c->col);
      lastCol = std::max(lastCol, static_cast<uint16_t>(c->col + 1));
    }
    firstRow = cells.front()->row;
    lastRow = static_cast<uint16_t>(cells.back()->row + 1);
  }
  if (version == Version::Biff8) {
    put32(d, firstRow);
    put32(d, lastRow);
  } else {
    put16(d, firstRow);
    put16(d, lastRow);
  }
  put16(d, firstCol);
  put16(d, lastCol);
  put16(d, 0);
  s.record(0x0200, d);
  writeRows(s, sheet, cells);
  std::string& out = s.bytes();
  out.reserve(out.size() + cells.size() * 20);
  for (const Cell* c : cells) {
    uint16_t xf = static_cast<uint16_t>(kStyleXfs + styleOf[c->style]);
    if (c->isText && sst) {
      put16(out, 0x00FD);
      put16(out, 10);
      put16(out, c->row);
      put16(out, c->col);
      put16(out, xf);
      put32(out, sst->add(c->text));
    } else if (c->isText) {
      size_t n = std::min<size_t>(c->text.size(), 255);
      put16(out, 0x0204);
      put16(out, static_cast<uint16_t>(8 + n));
      put16(out, c->row);
      put16(out, c->col);
      put16(out, xf);
      put16(out, static_cast<uint16_t>(n));
      out.append(c->text, 0, n);
    } else {
      // The most common record, laid out whole and appended in one step.
      char r[18];
      uint64_t bits = 0;
      std::memcpy(&bits, &c->number, sizeof bits);
      const uint16_t head[5] = {0x0203, 14, c->row, c->col, xf};
      for (int i = 0; i < 5; ++i) {
        r[2 * i] = static_cast<char>(head[i] & 0xFF);
        r[2 * i + 1] = static_cast<char>(head[i] >> 8);
      }
      for (int i = 0; i < 8; ++i) r[10 + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
      out.append(r, sizeof r);
    }
  }
}

std::string window2(Version version, bool selected) {
  std::string d;
  // Grid lines, headings, zeros, automatic grid colour, outline symbols; the first sheet is the
  // selected one shown in the window.
  put16(d, selected ? 0x06B6 : 0x00B6);
  put16(d, 0);
  put16(d, 0);
  if (version == Version::Biff8) {
    put16(d, 64);  // grid colour: automatic
    put16(d, 0);
    put16(d, 0);   // magnifications: the defaults
    put16(d, 0);
    put32(d, 0);
  } else {
    put32(d, 0);
  }
  return d;
}

// A NAME record of the range `n` on sheet `sheet` (0-based), local to it when `local`.
std::string nameRecord(const Name& n, size_t sheet, bool local, Version version) {
  std::string formula;
  if (version == Version::Biff4) {
    formula.push_back(0x25);  // tArea, reference class
    put16(formula, n.r1);
    put16(formula, n.r2);
    formula.push_back(static_cast<char>(n.c1));
    formula.push_back(static_cast<char>(n.c2));
  } else if (version == Version::Biff5) {
    formula.push_back(0x3B);  // tArea3d, reference class
    put16(formula, static_cast<uint16_t>(-static_cast<int>(sheet + 1)));  // its EXTERNSHEET, counted from -1
    formula.append(8, '\0');
    put16(formula, static_cast<uint16_t>(sheet));
    put16(formula, static_cast<uint16_t>(sheet));
    put16(formula, n.r1);
    put16(formula, n.r2);
    formula.push_back(static_cast<char>(n.c1));
    formula.push_back(static_cast<char>(n.c2));
  } else {
    formula.push_back(0x3B);
    put16(formula, static_cast<uint16_t>(sheet));  // its entry in EXTERNSHEET
    put16(formula, n.r1);
    put16(formula, n.r2);
    put16(formula, n.c1);  // absolute row and column
    put16(formula, n.c2);
  }
  std::string d;
  put16(d, 0);  // options
  d.push_back(0);  // no shortcut key
  std::u16string chars = cp1252ToUtf16(n.name);
  d.push_back(static_cast<char>(chars.size()));
  put16(d, static_cast<uint16_t>(formula.size()));
  if (version == Version::Biff4) {
    d += n.name;
  } else {
    uint16_t scope = local ? static_cast<uint16_t>(sheet + 1) : 0;
    put16(d, version == Version::Biff5 ? scope : 0);
    put16(d, scope);
    d.append(4, '\0');  // no menu, description, help or status texts
    if (version == Version::Biff5) {
      d += n.name;
    } else {
      bool wide = !fitsOneByte(chars);
      d.push_back(wide ? 1 : 0);
      putChars(d, chars, wide);
    }
  }
  return d + formula;
}

std::string sheetName(const Sheet& sheet, size_t k) {
  return sheet.name.empty() ? "Sheet" + std::to_string(k + 1) : sheet.name;
}

std::string lowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The globals' references to sheets and the NAME records: global names where a name is used once
// in the workbook, names local to their sheet where several sheets use it.
void writeNames(Stream& s, const std::vector<const Sheet*>& sheets, Version version) {
  std::map<std::string, int> uses;
  bool any = false;
  for (const Sheet* sheet : sheets)
    for (const Name& n : sheet->names) {
      ++uses[lowerAscii(n.name)];
      any = true;
    }
  if (!any) return;
  if (version == Version::Biff5) {
    std::string count;
    put16(count, static_cast<uint16_t>(sheets.size()));
    s.record(0x0016, count);
    for (size_t k = 0; k < sheets.size(); ++k) {
      std::string encoded = "\x03" + sheetName(*sheets[k], k).substr(0, 254);  // a sheet of this document
      std::string d;
      putString8(d, encoded);
      s.record(0x0017, d);
    }
  } else {
    if (2 + 6 * sheets.size() > kMaxRecord8) throw Error("Too many sheets for defined names in an .xls file.");
    std::string book;
    put16(book, static_cast<uint16_t>(sheets.size()));
    put16(book, 0x0401);  // this document
    s.record(0x01AE, book);
    std::string refs;
    put16(refs, static_cast<uint16_t>(sheets.size()));
    for (size_t k = 0; k < sheets.size(); ++k) {
      put16(refs, 0);
      put16(refs, static_cast<uint16_t>(k));
      put16(refs, static_cast<uint16_t>(k));
    }
    s.record(0x0017, refs);
  }
  for (size_t k = 0; k < sheets.size(); ++k)
    for (const Name& n : sheets[k]->names) s.record(0x0018, nameRecord(n, k, uses[lowerAscii(n.name)] > 1, version));
}

}  // namespace

namespace {

// The file's bytes in pieces to write one after another (the workbook stream's globals and its
// sheets are not copied into one string).
std::vector<std::string> encodeSheets(const std::vector<const Sheet*>& list, Version version) {
  if (list.empty()) throw Error("A workbook needs a sheet.");
  if (version == Version::Biff4 && list.size() != 1) throw Error("An Excel 4.0 worksheet file holds one sheet.");
  std::vector<std::string> seen;
  for (size_t k = 0; k < list.size(); ++k) {
    std::string name = sheetName(*list[k], k);
    std::string key = lowerAscii(name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) throw Error("Two sheets are named '" + name + "'.");
    seen.push_back(key);
    checkNames(*list[k]);
  }
  const std::vector<const Sheet*>& sheets = list;
  Styles styles = mergeStyles(sheets);
  Tables tables = collect(styles.all, version);
  std::vector<std::vector<const Cell*>> cells;
  for (const Sheet* sheet : sheets) cells.push_back(orderedCells(*sheet));
  std::string codepage;
  put16(codepage, version == Version::Biff8 ? 1200 : 1252);
  Stream s;
  if (version == Version::Biff4) {
    s.record(0x0409, bof(version, 0x0010));
    s.record(0x0042, codepage);
    writeStyleTables(s, styles.all, tables, version);
    for (const Name& n : sheets[0]->names) s.record(0x0218, nameRecord(n, 0, false, version));
    writeCells(s, *sheets[0], cells[0], styles.of[0], version, nullptr);
    s.record(0x000A, {});
    std::vector<std::string> file;
    file.push_back(std::move(s.bytes()));
    return file;
  }
  s.record(0x0809, bof(version, 0x0005));
  s.record(0x0042, codepage);
  std::string window1;
  for (uint16_t v : {0, 0, 0x3A5C, 0x2328, 0x0038, 0, 0, 1, 0x0258}) put16(window1, v);
  s.record(0x003D, window1);
  writeStyleTables(s, styles.all, tables, version);
  std::vector<size_t> boundAt;
  for (size_t k = 0; k < sheets.size(); ++k) {
    std::string boundSheet;
    put32(boundSheet, 0);  // the sheet's BOF position, set below
    boundSheet.push_back(0);
    boundSheet.push_back(0);
    if (version == Version::Biff8) putUnicode(boundSheet, sheetName(*sheets[k], k), false, 255);
    else putString8(boundSheet, sheetName(*sheets[k], k));
    boundAt.push_back(s.size() + 4);
    s.record(0x0085, boundSheet);
  }
  writeNames(s, sheets, version);
  // The sheets' parts, made first so that the shared strings are known before the globals end.
  SharedStrings sst;
  std::vector<std::string> parts;
  for (size_t k = 0; k < sheets.size(); ++k) {
    Stream part;
    part.record(0x0809, bof(version, 0x0010));
    writeCells(part, *sheets[k], cells[k], styles.of[k], version, version == Version::Biff8 ? &sst : nullptr);
    part.record(0x023E, window2(version, k == 0));
    part.record(0x000A, {});
    parts.push_back(std::move(part.bytes()));
  }
  if (version == Version::Biff8) writeSharedStrings(s, sst);
  s.record(0x000A, {});
  size_t sheetAt = s.size();
  for (size_t k = 0; k < sheets.size(); ++k) {
    if (sheetAt > 0xFFFFFFFFu) throw Error("The file would be too large.");
    for (int i = 0; i < 4; ++i) s.bytes()[boundAt[k] + i] = static_cast<char>((sheetAt >> (8 * i)) & 0xFF);
    sheetAt += parts[k].size();
  }
  CompoundFrame frame = compoundFrame(sheetAt, version == Version::Biff8 ? "Workbook" : "Book");
  std::vector<std::string> file;
  file.reserve(parts.size() + 3);
  file.push_back(std::move(frame.head));
  file.push_back(std::move(s.bytes()));
  for (std::string& part : parts) file.push_back(std::move(part));
  file.push_back(std::move(frame.tail));
  return file;
}

std::string joined(const std::vector<std::string>& pieces) {
  size_t size = 0;
  for (const std::string& p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (const std::string& p : pieces) out += p;
  return out;
}

void writePieces(const std::string& path, const std::vector<std::string>& pieces) {
  replaceFile(path, std::vector<std::string_view>(pieces.begin(), pieces.end()));
}

}  // namespace

std::string encode(const std::vector<Sheet>& sheets, Version version) {
  std::vector<const Sheet*> list;
  for (const Sheet& sheet : sheets) list.push_back(&sheet);
  return joined(encodeSheets(list, version));
}

std::string encode(const Sheet& sheet, Version version) { return joined(encodeSheets({&sheet}, version)); }

void write(const std::string& path, const std::vector<Sheet>& sheets, Version version) {
  std::vector<const Sheet*> list;
  for (const Sheet& sheet : sheets) list.push_back(&sheet);
  writePieces(path, encodeSheets(list, version));
}

void write(const std::string& path, const Sheet& sheet, Version version) {
  writePieces(path, encodeSheets({&sheet}, version));
}

}  // namespace xls
