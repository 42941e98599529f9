// The .xls writer: BIFF4 as one record stream, BIFF5 as the "Book" stream of a compound file.
// Styles become XF records after the fifteen style XFs that spreadsheet programs expect; fonts and
// number formats are written once each. Cells go out sorted by row and column.
#include <algorithm>
#include <cstring>
#include <map>

#include "internal.h"
#include "xls.h"

namespace xls {
namespace {

constexpr uint16_t kStyleXfs = 15;  // XF 0..14 are style XFs; cell XFs follow

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

void putDouble(std::string& out, double d) {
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

struct Tables {
  std::vector<Font> fonts;            // fonts[0] is the default
  std::vector<std::string> formats;   // formats[0] is "General"
  std::vector<std::pair<uint16_t, uint16_t>> styleRefs;  // per style: font index, format index
};

Tables collect(const Sheet& sheet, Version version) {
  Tables t;
  t.fonts.push_back(sheet.styles.front().font);
  t.formats.push_back("General");
  for (const Style& s : sheet.styles) {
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
  size_t limit = version == Version::Biff4 ? 255 : 0xFFFF;
  if (t.fonts.size() + 4 > limit || t.formats.size() > limit || sheet.styles.size() + kStyleXfs > 4000)
    throw Error("Too many different styles for an .xls file.");
  return t;
}

std::string fontRecord(const Font& f, Version version) {
  std::string d;
  put16(d, f.twips);
  uint16_t options = (f.bold ? 1 : 0) | (f.italic ? 2 : 0) | (f.underline ? 4 : 0) | (f.strikeout ? 8 : 0);
  put16(d, options);
  put16(d, 0x7FFF);  // the system's window text colour
  if (version == Version::Biff5) {
    put16(d, f.bold ? 700 : 400);
    put16(d, 0);                               // escapement
    d.push_back(static_cast<char>(f.underline ? 1 : 0));
    d.push_back(0);                            // family
    d.push_back(0);                            // character set
    d.push_back(0);
  }
  putString8(d, f.name);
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
  } else {
    put16(d, font);
    put16(d, format);
    put16(d, typeParent);
    d.push_back(static_cast<char>(alignByte));
    d.push_back(static_cast<char>(used));
    put32(d, 0x000020C0);  // no pattern, automatic colours, no bottom border
    put32(d, 0);
  }
  return d;
}

void writeStyleTables(Stream& s, const Sheet& sheet, const Tables& t, Version version) {
  for (int i = 0; i < 4; ++i) s.record(version == Version::Biff4 ? 0x0231 : 0x0031, fontRecord(t.fonts[0], version));
  for (size_t i = 1; i < t.fonts.size(); ++i)
    s.record(version == Version::Biff4 ? 0x0231 : 0x0031, fontRecord(t.fonts[i], version));
  // BIFF4 numbers formats by their order; BIFF5 carries the number, user formats from 164 on.
  for (size_t i = 0; i < t.formats.size(); ++i) {
    if (version == Version::Biff5 && i == 0) continue;  // "General" is built in as 0
    std::string d;
    put16(d, version == Version::Biff4 ? 0 : static_cast<uint16_t>(163 + i));
    putString8(d, t.formats[i]);
    s.record(0x041E, d);
  }
  uint16_t xfType = version == Version::Biff4 ? 0x0443 : 0x00E0;
  for (uint16_t i = 0; i < kStyleXfs; ++i) s.record(xfType, xfRecord(0, 0, Align::General, true, version));
  for (size_t i = 0; i < sheet.styles.size(); ++i) {
    auto [font, format] = t.styleRefs[i];
    if (version == Version::Biff5 && format != 0) format = static_cast<uint16_t>(163 + format);
    s.record(xfType, xfRecord(font, format, sheet.styles[i].align, false, version));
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
  std::vector<const Cell*> unique;
  unique.reserve(cells.size());
  for (const Cell* c : cells) {
    if (!unique.empty() && unique.back()->row == c->row && unique.back()->col == c->col)
      unique.back() = c;
    else
      unique.push_back(c);
  }
  return unique;
}

void writeCells(Stream& s, const Sheet& sheet, const std::vector<const Cell*>& cells, Version version) {
  std::string d;
  if (cells.empty()) {
    d.assign(10, '\0');
  } else {
    uint16_t firstCol = 0xFFFF, lastCol = 0;
    for (const Cell* c : cells) {
      firstCol = std::min(firstCol, c->col);
      lastCol = std::max(lastCol, c->col);
    }
    put16(d, cells.front()->row);
    put16(d, static_cast<uint16_t>(cells.back()->row + 1));
    put16(d, firstCol);
    put16(d, static_cast<uint16_t>(lastCol + 1));
    put16(d, 0);
  }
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
  s.record(0x0200, d);
  std::string& out = s.bytes();
  out.reserve(out.size() + cells.size() * 20);
  for (const Cell* c : cells) {
    uint16_t xf = static_cast<uint16_t>(kStyleXfs + c->style);
    if (c->isText) {
      size_t n = std::min<size_t>(c->text.size(), 255);
      put16(out, 0x0204);
      put16(out, static_cast<uint16_t>(8 + n));
      put16(out, c->row);
      put16(out, c->col);
      put16(out, xf);
      put16(out, static_cast<uint16_t>(n));
      out.append(c->text, 0, n);
    } else {
      put16(out, 0x0203);
      put16(out, 14);
      put16(out, c->row);
      put16(out, c->col);
      put16(out, xf);
      putDouble(out, c->number);
    }
  }
  (void)version;
}

std::string bof(Version version, uint16_t type) {
  std::string d;
  if (version == Version::Biff4) {
    put16(d, 0);
    put16(d, type);
    put16(d, 0);
  } else {
    put16(d, 0x0500);
    put16(d, type);
    put16(d, 2412);  // build and year of the program version whose records these are
    put16(d, 1993);
  }
  return d;
}

}  // namespace

std::string encode(const Sheet& sheet, Version version) {
  if (sheet.styles.empty()) throw Error("A sheet needs its default style.");
  Tables tables = collect(sheet, version);
  std::vector<const Cell*> cells = orderedCells(sheet);
  std::string codepage;
  put16(codepage, 1252);
  Stream s;
  if (version == Version::Biff4) {
    s.record(0x0409, bof(version, 0x0010));
    s.record(0x0042, codepage);
    writeStyleTables(s, sheet, tables, version);
    writeCells(s, sheet, cells, version);
    s.record(0x000A, {});
    return std::move(s.bytes());
  }
  s.record(0x0809, bof(version, 0x0005));
  s.record(0x0042, codepage);
  std::string window1;
  for (uint16_t v : {0, 0, 0x3A5C, 0x2328, 0x0038, 0, 0, 1, 0x0258}) put16(window1, v);
  s.record(0x003D, window1);
  writeStyleTables(s, sheet, tables, version);
  std::string boundSheet;
  put32(boundSheet, 0);  // the sheet's BOF position, set below
  boundSheet.push_back(0);
  boundSheet.push_back(0);
  putString8(boundSheet, sheet.name.empty() ? "Sheet1" : sheet.name);
  size_t boundAt = s.size() + 4;
  s.record(0x0085, boundSheet);
  s.record(0x000A, {});
  size_t sheetAt = s.size();
  for (int i = 0; i < 4; ++i) s.bytes()[boundAt + i] = static_cast<char>((sheetAt >> (8 * i)) & 0xFF);
  s.record(0x0809, bof(version, 0x0010));
  writeCells(s, sheet, cells, version);
  std::string window2;
  put16(window2, 0x06B6);  // grid lines, headings, zeros, selected and shown
  put16(window2, 0);
  put16(window2, 0);
  put32(window2, 0);
  s.record(0x023E, window2);
  s.record(0x000A, {});
  return compoundFile(s.bytes(), "Book");
}

void write(const std::string& path, const Sheet& sheet, Version version) {
  replaceFile(path, encode(sheet, version));
}

}  // namespace xls
