// The .xls writer: BIFF4 as one record stream of one sheet; BIFF5 as the "Book" stream and BIFF8 as
// the "Workbook" stream of a compound file, each a workbook globals part (fonts, formats, styles,
// sheet list, defined names, and for BIFF8 the shared strings) followed by one part per sheet.
// Styles become XF records after the fifteen style XFs that spreadsheet programs expect; the styles
// of all sheets share one table, each font and number format written once. Cells go out sorted by
// row and column. BIFF8 texts are UTF-16 (one byte a character where every character allows it),
// and a shared string table longer than a record continues in CONTINUE records, a text cut there
// going on after its own flag byte. A sheet's cells are read twice where they are kept: once to lay
// the file out (their extent, the size of their records, the shared strings), then to write their
// records straight into a block that goes to the file whenever it fills.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "fundo2.h"
#include "fylo2.h"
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
  std::u16string s = fundo2::cp1252ToUtf16(cp1252.substr(0, maxChars));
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
    const std::string& format = s.format;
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
// A place beyond the rows or columns of the version: refused, as nothing is ever cut.
void onSheet(uint32_t row, uint32_t col, Version version) {
  if (row >= maxRows(version) || col >= kMaxCols)
    throw Error("A cell lies outside the sheet: a sheet of this version holds " + std::to_string(maxRows(version)) +
                " rows and " + std::to_string(kMaxCols) + " columns.");
}

std::vector<const Cell*> orderedCells(const Sheet& sheet, Version version) {
  std::vector<const Cell*> cells;
  cells.reserve(sheet.cells.size());
  for (const Cell& c : sheet.cells) {
    onSheet(c.row, c.col, version);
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

void checkNames(const Sheet& sheet, Version version) {
  for (const Name& n : sheet.names)
    if (n.name.empty() || n.name.size() > 255 || n.r1 > n.r2 || n.c1 > n.c2 || n.r2 >= maxRows(version) || n.c2 >= kMaxCols)
      throw Error("The defined name '" + n.name + "' is not a range of the sheet.");
}

// The shared strings of BIFF8: every distinct text once, in the order first met; a text given in
// full apart (it never equals one of Windows-1252, which holds all its characters).
struct SharedStrings {
  struct Text {
    const std::string* cp1252 = nullptr;
    const std::u16string* wide = nullptr;
  };
  std::vector<Text> texts;
  std::unordered_map<std::string, uint32_t> index;
  std::map<std::u16string, uint32_t> wideIndex;
  uint32_t uses = 0;
  uint32_t add(std::string_view text) {
    ++uses;
    auto [it, added] = index.emplace(text.substr(0, kMaxText(Version::Biff8)), static_cast<uint32_t>(texts.size()));
    if (added) texts.push_back({&it->first, nullptr});
    return it->second;
  }
  uint32_t add(std::u16string_view text) {
    ++uses;
    auto [it, added] = wideIndex.emplace(text.substr(0, kMaxText(Version::Biff8)), static_cast<uint32_t>(texts.size()));
    if (added) texts.push_back({nullptr, &it->first});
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
    std::u16string text = sst.texts[i].wide ? *sst.texts[i].wide : fundo2::cp1252ToUtf16(*sst.texts[i].cp1252);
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

// A row with a height of its own and the columns its cells span.
struct RowSpan {
  uint16_t row = 0, twips = 0;
  uint16_t first = 0, last = 0;  // the first column with a cell and one past the last; 0, 0 without
};

// The rows with a height of their own, in order (of several heights for one row the last counts).
std::vector<RowSpan> rowHeights(const Sheet& sheet, Version version) {
  std::map<uint16_t, uint16_t> heights;
  for (const RowHeight& h : sheet.heights) {
    if (h.row >= maxRows(version)) throw Error("A row height lies outside the sheet.");
    if (h.twips < 0x8000) heights[h.row] = h.twips;  // 0 too: a row shut to no height stays so
  }
  std::vector<RowSpan> rows;
  rows.reserve(heights.size());
  for (auto [row, twips] : heights) rows.push_back({row, twips, 0, 0});
  return rows;
}

// The cells' places, kinds and styles folded into one number, so that the second reading of a sheet's
// cells can tell that it met the cells of the first.
constexpr uint64_t kNoPlaces = 0xCBF29CE484222325u;
inline uint64_t mixPlace(uint64_t h, uint16_t row, uint16_t col, uint32_t style, bool text) {
  return (h ^ (uint64_t{row} << 48 | uint64_t{col} << 32 | uint64_t{style} << 1 | (text ? 1 : 0))) * 0x100000001B3u;
}

// What the first reading of a sheet's cells finds for laying out its part of the file: their
// extent, the columns of the rows with a height, the size of the cell records and, in BIFF8, each
// text's place among the shared strings, in the order of the text cells.
struct Survey {
  uint32_t firstRow = 0, lastRow = 0;  // the last one past, as DIMENSIONS has them (65,536 after a full sheet)
  uint16_t firstCol = 0, lastCol = 0;
  std::vector<RowSpan> rows;
  size_t bytes = 0;
  std::vector<uint32_t> strings;
  uint64_t places = kNoPlaces;  // each cell's place, kind and style, mixed (see mixPlace)
};

// Reads a sheet's cells for its survey, checking each: on the sheet, of a style the sheet has, and
// after the cell before it.
class Surveyor final : public CellSink {
 public:
  Surveyor(Survey& survey, size_t styles, SharedStrings* sst, Version version)
      : survey_(survey), styles_(styles), sst_(sst), version_(version) {}
  void number(uint16_t row, uint16_t col, uint32_t style, double) override {
    place(row, col, style);
    survey_.places = mixPlace(survey_.places, row, col, style, false);
    survey_.bytes += 18;
  }
  void text(uint16_t row, uint16_t col, uint32_t style, std::string_view text) override {
    place(row, col, style);
    survey_.places = mixPlace(survey_.places, row, col, style, true);
    if (sst_) {
      survey_.strings.push_back(sst_->add(text));
      survey_.bytes += 14;
    } else {
      survey_.bytes += 12 + std::min<size_t>(text.size(), 255);
    }
  }
  void wideText(uint16_t row, uint16_t col, uint32_t style, std::u16string_view text) override {
    if (!sst_) throw Error("A text holds letters that code page 1252 lacks; only an Excel 97 file holds them.");
    place(row, col, style);
    survey_.places = mixPlace(survey_.places, row, col, style, true);
    survey_.strings.push_back(sst_->add(text));
    survey_.bytes += 14;
  }

 private:
  void place(uint16_t row, uint16_t col, uint32_t style) {
    onSheet(row, col, version_);
    if (style >= styles_) throw Error("A cell names a style the sheet does not have.");
    if (!any_) {
      any_ = true;
      survey_.firstRow = row;
      survey_.firstCol = col;
    } else if (row < row_ || (row == row_ && col <= col_)) {
      throw Error("The cells of a sheet are not in row and column order.");
    }
    row_ = row;
    col_ = col;
    survey_.firstCol = std::min(survey_.firstCol, col);
    survey_.lastCol = std::max(survey_.lastCol, static_cast<uint16_t>(col + 1));
    survey_.lastRow = uint32_t{row} + 1;
    std::vector<RowSpan>& rows = survey_.rows;
    while (height_ < rows.size() && rows[height_].row < row) ++height_;
    if (height_ < rows.size() && rows[height_].row == row) {
      if (rows[height_].last == 0) rows[height_].first = col;
      rows[height_].last = static_cast<uint16_t>(col + 1);
    }
  }

  Survey& survey_;
  const size_t styles_;
  SharedStrings* const sst_;
  const Version version_;
  bool any_ = false;
  uint16_t row_ = 0, col_ = 0;
  size_t height_ = 0;  // the first row with a height not before the cell
};

// A sheet's records before its cells: column widths, DIMENSIONS and the ROW records of the rows with
// a height of their own.
void writeSheetHead(Stream& s, const Sheet& sheet, const Survey& survey, Version version) {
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
  if (version == Version::Biff8) {
    put32(d, survey.firstRow);
    put32(d, survey.lastRow);
  } else {
    put16(d, static_cast<uint16_t>(survey.firstRow));
    put16(d, static_cast<uint16_t>(survey.lastRow));
  }
  put16(d, survey.firstCol);
  put16(d, survey.lastCol);
  put16(d, 0);
  s.record(0x0200, d);
  for (const RowSpan& r : survey.rows) {
    std::string row;
    put16(row, r.row);
    put16(row, r.first);
    put16(row, r.last);
    put16(row, r.twips);  // bit 15 clear: not the default height
    put16(row, 0);
    put16(row, 0);
    // The height is the row's own; a row of no height is also marked hidden, as other programs mark it.
    put32(row, 0x00000140 | (r.twips == 0 ? 0x20u : 0u) | (uint32_t{kStyleXfs} << 16));
    s.record(0x0208, row);
  }
}

// Where the file's bytes go: a block filled in place and handed on whenever it is full, so a file of
// any size passes through one small buffer.
class Output {
 public:
  using Drain = std::function<void(const char*, size_t)>;
  static constexpr size_t kBlock = size_t(1) << 18;

  explicit Output(Drain drain) : drain_(std::move(drain)), block_(new char[kBlock]), at_(block_.get()) {}
  // Room for `n` bytes (at most kBlock) at the returned place; advance(n) keeps them.
  char* room(size_t n) {
    if (static_cast<size_t>(block_.get() + kBlock - at_) < n) flush();
    return at_;
  }
  void advance(size_t n) { at_ += n; }
  void put(std::string_view bytes) {
    if (bytes.size() > static_cast<size_t>(block_.get() + kBlock - at_)) {
      flush();
      if (bytes.size() >= kBlock) {
        drain_(bytes.data(), bytes.size());
        handed_ += bytes.size();
        return;
      }
    }
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  // Kept out of line: the callers' common path is only the test for room.
  [[gnu::noinline]] void flush() {
    const size_t n = static_cast<size_t>(at_ - block_.get());
    at_ = block_.get();
    if (n == 0) return;
    drain_(block_.get(), n);
    handed_ += n;
  }
  size_t size() const { return handed_ + static_cast<size_t>(at_ - block_.get()); }

 private:
  Drain drain_;
  std::unique_ptr<char[]> block_;
  char* at_;
  size_t handed_ = 0;
};

inline void set16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

// Writes a sheet's cell records straight into the output as its cells are read the second time.
class CellWriter final : public CellSink {
 public:
  CellWriter(Output& out, const std::vector<uint16_t>& xfs, const Survey& survey, bool shared)
      : out_(out), xfs_(xfs), survey_(survey), shared_(shared) {}
  void number(uint16_t row, uint16_t col, uint32_t style, double value) override {
    char* p = out_.room(18);
    head(p, 0x0203, 14, row, col, style);
    places_ = mixPlace(places_, row, col, style, false);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p + 10, &value, sizeof value);
    } else {
      uint64_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      for (int i = 0; i < 8; ++i) p[10 + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
    out_.advance(18);
    bytes_ += 18;
  }
  void text(uint16_t row, uint16_t col, uint32_t style, std::string_view text) override {
    if (shared_) {
      sharedText(row, col, style);
    } else {
      places_ = mixPlace(places_, row, col, style, true);
      const size_t n = std::min<size_t>(text.size(), 255);
      char* p = out_.room(12 + n);
      head(p, 0x0204, static_cast<uint16_t>(8 + n), row, col, style);
      set16(p + 10, static_cast<uint16_t>(n));
      std::memcpy(p + 12, text.data(), n);
      out_.advance(12 + n);
      bytes_ += 12 + n;
    }
  }
  void wideText(uint16_t row, uint16_t col, uint32_t style, std::u16string_view) override {
    if (!shared_) throw changed();  // the survey has refused it
    sharedText(row, col, style);
  }
  // Error unless the cells were those of the survey.
  void finish() const {
    if (bytes_ != survey_.bytes || next_ != survey_.strings.size() || places_ != survey_.places) throw changed();
  }

 private:
  static Error changed() { return Error("The cells of a sheet changed while they were written."); }
  // A text cell naming the next of the sheet's shared strings.
  void sharedText(uint16_t row, uint16_t col, uint32_t style) {
    places_ = mixPlace(places_, row, col, style, true);
    if (next_ >= survey_.strings.size()) throw changed();
    const uint32_t index = survey_.strings[next_++];
    char* p = out_.room(14);
    head(p, 0x00FD, 10, row, col, style);
    set16(p + 10, static_cast<uint16_t>(index & 0xFFFF));
    set16(p + 12, static_cast<uint16_t>(index >> 16));
    out_.advance(14);
    bytes_ += 14;
  }
  void head(char* p, uint16_t type, uint16_t size, uint16_t row, uint16_t col, uint32_t style) const {
    if (style >= xfs_.size()) throw changed();
    set16(p, type);
    set16(p + 2, size);
    set16(p + 4, row);
    set16(p + 6, col);
    set16(p + 8, xfs_[style]);
  }

  Output& out_;
  const std::vector<uint16_t>& xfs_;
  const Survey& survey_;
  const bool shared_;
  size_t bytes_ = 0, next_ = 0;
  uint64_t places_ = kNoPlaces;
};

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
  std::u16string chars = fundo2::cp1252ToUtf16(n.name);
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

// The globals' references to sheets and the NAME records: global names where a name is used once
// in the workbook, names local to their sheet where several sheets use it.
void writeNames(Stream& s, const std::vector<const Sheet*>& sheets, Version version) {
  std::map<std::string, int> uses;
  bool any = false;
  for (const Sheet* sheet : sheets)
    for (const Name& n : sheet->names) {
      ++uses[fundo2::lower(n.name)];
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
    for (const Name& n : sheets[k]->names) s.record(0x0018, nameRecord(n, k, uses[fundo2::lower(n.name)] > 1, version));
}

}  // namespace

namespace {

// The cells of a Sheet, in row and column order, each place once.
class SheetCells final : public CellSource {
 public:
  SheetCells(const Sheet& sheet, Version version) : cells_(orderedCells(sheet, version)) {}
  void cells(CellSink& sink) const override {
    for (const Cell* c : cells_) {
      if (c->isText && !c->wide.empty()) sink.wideText(c->row, c->col, c->style, c->wide);
      else if (c->isText) sink.text(c->row, c->col, c->style, c->text);
      else sink.number(c->row, c->col, c->style, c->number);
    }
  }

 private:
  std::vector<const Cell*> cells_;
};

// A file laid out before any cell record is written: the bytes between the sheets' cell records
// (before the first, between each two, after the last), what each sheet's survey found, and the XF
// of each sheet's styles.
struct Layout {
  std::vector<std::string> between;
  std::vector<Survey> surveys;
  std::vector<std::vector<uint16_t>> xfs;
  size_t size = 0;
};

Layout layout(const std::vector<const Sheet*>& sheets, const std::vector<const CellSource*>& sources, Version version) {
  if (sheets.empty()) throw Error("A workbook needs a sheet.");
  if (version == Version::Biff4 && sheets.size() != 1) throw Error("An Excel 4.0 worksheet file holds one sheet.");
  std::vector<std::string> seen;
  for (size_t k = 0; k < sheets.size(); ++k) {
    std::string name = sheetName(*sheets[k], k);
    std::string key = fundo2::lower(name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) throw Error("Two sheets are named '" + name + "'.");
    seen.push_back(key);
    checkNames(*sheets[k], version);
  }
  Styles styles = mergeStyles(sheets);
  Tables tables = collect(styles.all, version);
  Layout l;
  // The cells are read once here, in the sheets' order, so that the shared strings are known before
  // the globals end.
  SharedStrings sst;
  for (size_t k = 0; k < sheets.size(); ++k) {
    Survey& survey = l.surveys.emplace_back();
    survey.rows = rowHeights(*sheets[k], version);
    Surveyor surveyor(survey, sheets[k]->styles.size(), version == Version::Biff8 ? &sst : nullptr, version);
    sources[k]->cells(surveyor);
    std::vector<uint16_t>& xfs = l.xfs.emplace_back();
    for (uint32_t style : styles.of[k]) xfs.push_back(static_cast<uint16_t>(kStyleXfs + style));
  }
  std::string codepage;
  put16(codepage, version == Version::Biff8 ? 1200 : 1252);
  Stream s;
  if (version == Version::Biff4) {
    s.record(0x0409, bof(version, 0x0010));
    s.record(0x0042, codepage);
    writeStyleTables(s, styles.all, tables, version);
    for (const Name& n : sheets[0]->names) s.record(0x0218, nameRecord(n, 0, false, version));
    writeSheetHead(s, *sheets[0], l.surveys[0], version);
    l.between.push_back(std::move(s.bytes()));
    Stream end;
    end.record(0x000A, {});
    l.between.push_back(std::move(end.bytes()));
  } else {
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
    if (version == Version::Biff8) writeSharedStrings(s, sst);
    s.record(0x000A, {});
    // Each sheet's part: its records before the cells, the cells, the window and its end.
    std::vector<std::string> heads, tails;
    for (size_t k = 0; k < sheets.size(); ++k) {
      Stream head;
      head.record(0x0809, bof(version, 0x0010));
      writeSheetHead(head, *sheets[k], l.surveys[k], version);
      heads.push_back(std::move(head.bytes()));
      Stream tail;
      tail.record(0x023E, window2(version, k == 0));
      tail.record(0x000A, {});
      tails.push_back(std::move(tail.bytes()));
    }
    size_t sheetAt = s.size();
    for (size_t k = 0; k < sheets.size(); ++k) {
      if (sheetAt > 0xFFFFFFFFu) throw Error("The file would be too large.");
      for (int i = 0; i < 4; ++i) s.bytes()[boundAt[k] + i] = static_cast<char>((sheetAt >> (8 * i)) & 0xFF);
      sheetAt += heads[k].size() + l.surveys[k].bytes + tails[k].size();
    }
    CompoundFrame frame = compoundFrame(sheetAt, version == Version::Biff8 ? "Workbook" : "Book");
    l.between.push_back(frame.head + s.bytes() + heads[0]);
    for (size_t k = 1; k < sheets.size(); ++k) l.between.push_back(tails[k - 1] + heads[k]);
    l.between.push_back(tails.back() + frame.tail);
  }
  for (const std::string& b : l.between) l.size += b.size();
  for (const Survey& survey : l.surveys) l.size += survey.bytes;
  return l;
}

// The file laid out, its cells read a second time and written in place.
void emit(const Layout& l, const std::vector<const CellSource*>& sources, Output& out) {
  for (size_t k = 0; k < sources.size(); ++k) {
    out.put(l.between[k]);
    CellWriter writer(out, l.xfs[k], l.surveys[k], !l.surveys[k].strings.empty());
    sources[k]->cells(writer);
    writer.finish();
  }
  out.put(l.between.back());
  out.flush();
}

std::string encodeSheets(const std::vector<const Sheet*>& sheets, const std::vector<const CellSource*>& sources,
                         Version version) {
  const Layout l = layout(sheets, sources, version);
  std::string bytes;
  bytes.reserve(l.size);
  Output out([&bytes](const char* p, size_t n) { bytes.append(p, n); });
  emit(l, sources, out);
  return bytes;
}

// The file is laid out (and every cell checked) before the temporary is made, then written through
// one block.
void writeSheets(const std::string& path, const std::vector<const Sheet*>& sheets,
                 const std::vector<const CellSource*>& sources, Version version) {
  const Layout l = layout(sheets, sources, version);
  fylo2::Replacement file;
  auto failed = [&] { return Error("The file " + path + " cannot be written: " + fylo2::failureCause(file)); };
  if (!file.open(path)) throw failed();
  Output out([&](const char* p, size_t n) {
    if (!file.write(p, n)) throw failed();
  });
  emit(l, sources, out);
  if (!file.commit()) throw failed();
}

// The sheets with their own cells.
struct OwnCells {
  std::vector<const Sheet*> sheets;
  std::vector<SheetCells> cells;
  std::vector<const CellSource*> sources;
  OwnCells(const std::vector<const Sheet*>& list, Version version) : sheets(list) {
    cells.reserve(list.size());
    for (const Sheet* sheet : list) sources.push_back(&cells.emplace_back(*sheet, version));
  }
};

std::vector<const Sheet*> pointers(const std::vector<Sheet>& sheets) {
  std::vector<const Sheet*> list;
  for (const Sheet& sheet : sheets) list.push_back(&sheet);
  return list;
}

}  // namespace

std::string encode(const std::vector<Sheet>& sheets, Version version) {
  OwnCells own(pointers(sheets), version);
  return encodeSheets(own.sheets, own.sources, version);
}

std::string encode(const Sheet& sheet, Version version) {
  OwnCells own({&sheet}, version);
  return encodeSheets(own.sheets, own.sources, version);
}

void write(const std::string& path, const std::vector<Sheet>& sheets, Version version) {
  OwnCells own(pointers(sheets), version);
  writeSheets(path, own.sheets, own.sources, version);
}

void write(const std::string& path, const Sheet& sheet, Version version) {
  OwnCells own({&sheet}, version);
  writeSheets(path, own.sheets, own.sources, version);
}

void write(const std::string& path, const Sheet& sheet, const CellSource& cells, Version version) {
  writeSheets(path, {&sheet}, {&cells}, version);
}

}  // namespace xls
