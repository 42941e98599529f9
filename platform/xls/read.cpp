// The .xls reader, for our own files and those of other programs, in every record version: BIFF2,
// 3 and 4 single streams (a worksheet, or a BIFF4 workbook of several), and BIFF5/7 and BIFF8
// workbooks in a compound file. The stream is read record by record in one pass; each field is
// checked against its record's length, and substreams nest (a chart inside a sheet is passed over
// whole). Nothing is sized from what a record claims: DIMENSIONS is not read at all, a string
// table's count only ends its reading early, and the texts that shared strings repeat into cells
// have a budget in proportion to the file, so the memory a file costs follows what it holds.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "fundo2.h"
#include "internal.h"
#include "xls.h"

namespace xls {
namespace {

[[noreturn]] void damaged(const std::string& what) { throw Error("The .xls file is damaged: " + what + "."); }

class Record {
 public:
  Record(const std::string& s, size_t at, size_t len) : s_(s), at_(at), len_(len) {}
  size_t size() const { return len_; }
  uint8_t u8(size_t off) const {
    need(off, 1);
    return static_cast<unsigned char>(s_[at_ + off]);
  }
  uint16_t u16(size_t off) const {
    need(off, 2);
    return static_cast<uint16_t>(u8(off) | u8(off + 1) << 8);
  }
  uint32_t u32(size_t off) const { return static_cast<uint32_t>(u16(off)) | static_cast<uint32_t>(u16(off + 2)) << 16; }
  double f64(size_t off) const {
    uint64_t bits = static_cast<uint64_t>(u32(off)) | static_cast<uint64_t>(u32(off + 4)) << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  std::string bytes(size_t off, size_t n) const {
    need(off, n);
    return s_.substr(at_ + off, n);
  }
  // A byte string after its 8-bit or 16-bit length.
  std::string string8(size_t off) const { return bytes(off + 1, u8(off)); }
  std::string string16(size_t off) const { return bytes(off + 2, u16(off)); }
  // A BIFF8 text after its 8-bit or 16-bit character count: flag byte, the counts of formatting
  // runs and extra bytes when flagged, the characters, then those runs and bytes (passed over).
  // `end` is set to the offset after it all.
  std::u16string unicode(size_t off, bool longCount, size_t* end = nullptr) const {
    size_t count = longCount ? u16(off) : u8(off);
    return unicodeChars(off + (longCount ? 2 : 1), count, end);
  }
  std::u16string unicodeChars(size_t off, size_t count, size_t* end = nullptr) const {
    uint8_t flags = u8(off++);
    size_t runs = 0, extra = 0;
    if (flags & 8) {
      runs = u16(off);
      off += 2;
    }
    if (flags & 4) {
      extra = u32(off);
      off += 4;
    }
    const size_t unit = flags & 1 ? 2 : 1;
    need(off, count * unit);
    std::u16string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i, off += unit)
      out.push_back(unit == 2 ? static_cast<char16_t>(u16(off)) : static_cast<char16_t>(u8(off)));
    if (end) {
      need(off, 0);
      size_t tail = runs * 4 + extra;
      *end = off + std::min(tail, len_ - off);
    }
    return out;
  }

 private:
  void need(size_t off, size_t n) const {
    if (off > len_ || n > len_ - off) damaged("a record is shorter than its fields");
  }
  const std::string& s_;
  size_t at_, len_;
};

// An RK value: a packed integer or the high half of a double, maybe divided by 100.
double rkValue(uint32_t rk) {
  double d;
  if (rk & 2) {
    d = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&d, &bits, sizeof d);
  }
  return (rk & 1) ? d / 100 : d;
}

std::string builtInFormat(uint16_t key) {
  static const std::map<uint16_t, std::string> formats = {
      {0, "General"}, {1, "0"}, {2, "0.00"}, {3, "#,##0"}, {4, "#,##0.00"},
      {9, "0%"}, {10, "0.00%"}, {11, "0.00E+00"}, {49, "@"}};
  auto f = formats.find(key);
  return f == formats.end() ? "General" : f->second;
}

struct Xf {
  uint16_t font = 0;
  uint16_t format = 0;
  Align align = Align::General;
};

// A defined name as read: its scope and its range, before the sheets are known.
struct RawName {
  std::string name;
  int sheet = -1;         // the substream it refers to (-1: not one range of one sheet)
  uint16_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
};

// A cell's text: as Windows-1252, and in full where that lacks one of its characters.
struct CellText {
  std::string text;
  std::u16string wide;
};
CellText cellText(std::u16string chars) {
  CellText t{fundo2::utf16ToCp1252(chars), {}};
  const bool ascii = std::all_of(chars.begin(), chars.end(), [](char16_t c) { return c < 0x80; });
  if (!ascii && fundo2::cp1252ToUtf16(t.text) != chars) t.wide = std::move(chars);
  return t;
}

// The pieces of the shared string table: the SST record's body and its CONTINUE records. A text's
// characters may go on in the next piece, which then starts with a new flag byte.
class StringTable {
 public:
  void start(const Record& r) { pieces_ = {r.bytes(0, r.size())}; }
  void more(const Record& r) {
    if (!pieces_.empty()) pieces_.push_back(r.bytes(0, r.size()));
  }
  bool open() const { return !pieces_.empty(); }

  // Reads the texts: at most the count the table gives, fewer when its pieces end first.
  std::vector<CellText> texts() {
    std::vector<CellText> out;
    if (pieces_.empty() || pieces_[0].size() < 8) return out;
    piece_ = 0;
    at_ = 8;
    uint32_t count = get32(4);
    while (out.size() < count && more()) {
      size_t chars = get16();
      uint8_t flags = get8();
      size_t runs = flags & 8 ? get16() : 0;
      size_t extra = flags & 4 ? get32() : 0;
      std::u16string text;
      text.reserve(std::min<size_t>(chars, 1 << 16));
      bool wide = flags & 1;
      while (text.size() < chars) {
        if (at_ == pieces_[piece_].size()) {  // the characters go on after a new flag byte
          next();
          wide = get8() & 1;
          continue;
        }
        if (wide) {
          text.push_back(static_cast<char16_t>(get16()));
        } else {
          text.push_back(static_cast<char16_t>(static_cast<unsigned char>(pieces_[piece_][at_++])));
        }
      }
      skip(runs * 4 + extra);
      out.push_back(cellText(std::move(text)));
    }
    pieces_.clear();
    return out;
  }

 private:
  bool more() {
    while (piece_ < pieces_.size() && at_ == pieces_[piece_].size()) {
      ++piece_;
      at_ = 0;
    }
    return piece_ < pieces_.size();
  }
  void next() {
    if (++piece_ >= pieces_.size()) damaged("its shared strings are cut short");
    at_ = 0;
  }
  uint8_t get8() {
    if (!more()) damaged("its shared strings are cut short");
    return static_cast<unsigned char>(pieces_[piece_][at_++]);
  }
  uint16_t get16() { return static_cast<uint16_t>(get8() | get8() << 8); }
  uint32_t get32() { return static_cast<uint32_t>(get16()) | static_cast<uint32_t>(get16()) << 16; }
  uint32_t get32(size_t at) const {
    const std::string& p = pieces_[0];
    return static_cast<uint32_t>(static_cast<unsigned char>(p[at]) | static_cast<unsigned char>(p[at + 1]) << 8 |
                                 static_cast<unsigned char>(p[at + 2]) << 16) |
           static_cast<uint32_t>(static_cast<unsigned char>(p[at + 3])) << 24;
  }
  void skip(size_t n) {
    while (n > 0 && more()) {
      size_t step = std::min(n, pieces_[piece_].size() - at_);
      at_ += step;
      n -= step;
    }
  }

  std::vector<std::string> pieces_;
  size_t piece_ = 0, at_ = 0;
};

class Decoder {
 public:
  explicit Decoder(const std::string& s) : s_(s), textBudget_(64 * s.size() + (size_t{1} << 20)) {}

  Book run() {
    size_t pos = 0;
    bool sawBof = false;
    while (pos + 4 <= s_.size()) {
      uint16_t type = get16(pos);
      size_t len = get16(pos + 2);
      if (len > s_.size() - pos - 4) damaged("a record runs past the end of the file");
      Record r(s_, pos + 4, len);
      pos += 4 + len;
      const int high = type >> 8;
      if ((type & 0xFF) == 0x09 && (high == 0 || high == 2 || high == 4 || high == 8)) {  // BOF
        if (!sawBof) start(type, r);
        sawBof = true;
        if (depth_++ == 0) beginPart(r);
        continue;
      }
      if (!sawBof) break;
      if (type == 0x000A) {  // EOF
        if (depth_ > 0 && --depth_ == 0) endPart();
        continue;
      }
      if (depth_ == 1) record(type, r);
    }
    if (!sawBof) throw Error("The file is not an .xls file this program reads.");
    if (depth_ > 0 && part_ == Part::Sheet) damaged("it ends before its sheet does");
    if (book_.sheets.empty()) throw Error("The .xls file holds no worksheet.");
    attachNames();
    return std::move(book_);
  }

 private:
  enum class Part { None, Globals, Sheet, Other };

  uint16_t get16(size_t at) const {
    return static_cast<uint16_t>(static_cast<unsigned char>(s_[at]) | static_cast<unsigned char>(s_[at + 1]) << 8);
  }

  // The first BOF decides the record version.
  void start(uint16_t type, const Record& r) {
    switch (type >> 8) {
      case 0: version_ = 2; break;
      case 2: version_ = 3; break;
      case 4: version_ = 4; break;
      default: version_ = r.u16(0) == 0x0600 ? 8 : 5; break;
    }
    book_.biff = version_;
  }

  void beginPart(const Record& r) {
    uint16_t kind = r.u16(2);
    if (kind == 0x0005 || kind == 0x0100) {
      part_ = Part::Globals;
      return;
    }
    // Every part after the globals has its entry in the sheet list, in the same order.
    const size_t ordinal = parts_++;
    if (kind != 0x0010) {
      part_ = Part::Other;
      return;
    }
    part_ = Part::Sheet;
    sheet_ = Sheet{};
    sheet_.name = ordinal < sheetNames_.size() ? sheetNames_[ordinal] : "Sheet" + std::to_string(book_.sheets.size() + 1);
    sheetOfPart_.resize(ordinal + 1, -1);
    sheetOfPart_[ordinal] = static_cast<int>(book_.sheets.size());
    xfStyle_.clear();
    if (!xfs_.empty()) sheet_.styles[0] = makeStyle(xfs_[0]);
    pending_.reset();
    widths_.clear();
    heights_.clear();
  }

  void endPart() {
    if (part_ == Part::Sheet) {
      // A worksheet file of the old versions holds its own names (they name its ranges).
      for (RawName& n : localNames_) {
        n.sheet = static_cast<int>(parts_ - 1);
        names_.push_back(std::move(n));
      }
      localNames_.clear();
      for (auto [col, width] : widths_) sheet_.widths.push_back({col, width});
      for (auto [row, twips] : heights_) sheet_.heights.push_back({row, twips});
      book_.sheets.push_back(std::move(sheet_));
    }
    if (part_ == Part::Globals && sst_.open()) strings_ = sst_.texts();
    part_ = Part::None;
  }

  // The text of a byte string in the file's code page.
  std::string text8(const std::string& bytes) const { return codePageToCp1252(bytes, codePage_); }
  // A cell's text of a byte string in the file's code page.
  CellText cellText8(const std::string& bytes) const { return cellText(codePageToUtf16(bytes, codePage_)); }
  std::string text(const std::u16string& chars) const { return fundo2::utf16ToCp1252(chars); }

  void record(uint16_t type, const Record& r) {
    if (type != 0x003C && sst_.open() && part_ == Part::Globals) strings_ = sst_.texts();
    switch (type) {
      case 0x002F: throw Error("The .xls file is protected by a password.");
      case 0x0042: codePage_ = r.u16(0); return;
      case 0x0031:
      case 0x0231: font(type, r); return;
      case 0x001E:  // FORMAT of BIFF2 and 3, numbered by their order
        formats_[static_cast<uint16_t>(formatCount_++)] = text8(r.string8(0));
        return;
      case 0x041E:
        if (version_ == 4) formats_[static_cast<uint16_t>(formatCount_++)] = text8(r.string8(2));
        else if (version_ == 8) formats_[r.u16(0)] = text(r.unicode(2, true));
        else formats_[r.u16(0)] = text8(r.string8(2));
        return;
      case 0x0043: addXf({r.u8(0), static_cast<uint16_t>(r.u8(2) & 0x3F), align(r.u8(3))}); return;
      case 0x0243:
      case 0x0443: addXf({r.u8(0), r.u8(1), align(r.u8(4))}); return;
      case 0x00E0: addXf({r.u16(0), r.u16(2), align(r.u8(6))}); return;
      case 0x0085:  // BOUNDSHEET: the parts after the globals, in order
        sheetNames_.push_back(version_ == 8 ? text(r.unicode(6, false)) : text8(r.string8(6)));
        return;
      case 0x00FC: sst_.start(r); return;
      case 0x003C: sst_.more(r); return;
      case 0x01AE: supBook(r); return;
      case 0x0017: externSheet(r); return;
      case 0x0018:
        if (version_ >= 5) name(r);
        return;
      case 0x0218: name(r); return;
      default: break;
    }
    if (part_ == Part::Sheet) cell(type, r);
  }

  static Align align(uint8_t byte) { return static_cast<Align>(std::min(byte & 7, 3)); }

  void font(uint16_t type, const Record& r) {
    if (fonts_.size() == 4) fonts_.emplace_back();  // index 4 does not exist
    Font f;
    f.twips = r.u16(0);
    uint16_t options = r.u16(2);
    f.bold = options & 1;
    f.italic = options & 2;
    f.underline = options & 4;
    f.strikeout = options & 8;
    if (type == 0x0031 && version_ >= 5) {
      f.bold = f.bold || r.u16(6) >= 700;
      f.underline = f.underline || r.u8(10) != 0;
      f.name = version_ == 8 ? text(r.unicode(14, false)) : text8(r.string8(14));
    } else {
      f.name = text8(r.string8(type == 0x0031 ? 4 : 6));
    }
    fonts_.push_back(f);
  }

  void cell(uint16_t type, const Record& r) {
    if (type != 0x0007 && type != 0x0207) pending_.reset();
    if (version_ != 2 && type >= 0x0002 && type <= 0x0005) return;  // cells of the oldest version only
    switch (type) {
      case 0x0002: addNumber(r.u16(0), r.u16(2), r.u8(4) & 0x3F, r.u16(7)); break;  // BIFF2 INTEGER
      case 0x0003: addNumber(r.u16(0), r.u16(2), r.u8(4) & 0x3F, r.f64(7)); break;  // BIFF2 NUMBER
      case 0x0004: addText(r.u16(0), r.u16(2), r.u8(4) & 0x3F, cellText8(r.string8(7))); break;
      case 0x0005: boolErr(r.u16(0), r.u16(2), r.u8(4) & 0x3F, r.u8(7), r.u8(8)); break;
      case 0x0006:
        if (version_ == 2) formula(r.u16(0), r.u16(2), r.u8(4) & 0x3F, r, 7);
        else formula(r.u16(0), r.u16(2), r.u16(4), r, 6);
        break;
      case 0x0206:
      case 0x0406: formula(r.u16(0), r.u16(2), r.u16(4), r, 6); break;
      case 0x0007:
      case 0x0207:  // STRING: the text result of the formula just read
        if (pending_) {
          CellText t = version_ == 8 ? cellText(r.unicode(0, true)) : cellText8(version_ == 2 ? r.string8(0) : r.string16(0));
          addText(pending_->row, pending_->col, pending_->xf, std::move(t));
          pending_.reset();
        }
        break;
      case 0x0203: addNumber(r.u16(0), r.u16(2), r.u16(4), r.f64(6)); break;
      case 0x027E: addNumber(r.u16(0), r.u16(2), r.u16(4), rkValue(r.u32(6))); break;
      case 0x00BD: {  // MULRK: a run of RK values in one row
        if (r.size() < 6) damaged("a record is shorter than its fields");
        size_t n = (r.size() - 6) / 6;
        for (size_t i = 0; i < n; ++i)
          addNumber(r.u16(0), static_cast<uint16_t>(r.u16(2) + i), r.u16(4 + 6 * i), rkValue(r.u32(6 + 6 * i)));
        break;
      }
      case 0x0204:
      case 0x00D6:  // LABEL, RSTRING
        addText(r.u16(0), r.u16(2), r.u16(4), version_ == 8 ? cellText(r.unicode(6, true)) : cellText8(r.string16(6)));
        break;
      case 0x00FD: {  // LABELSST
        uint32_t i = r.u32(6);
        if (i >= strings_.size()) damaged("a cell names a shared string that is not there");
        addText(r.u16(0), r.u16(2), r.u16(4), strings_[i]);
        break;
      }
      case 0x0205: boolErr(r.u16(0), r.u16(2), r.u16(4), r.u8(6), r.u8(7)); break;
      case 0x007D:  // COLINFO
        for (uint32_t c = r.u16(0); c <= r.u16(2) && c < kMaxCols; ++c) widths_[static_cast<uint16_t>(c)] = r.u16(4);
        break;
      case 0x0024:  // COLWIDTH of BIFF2
        for (uint32_t c = r.u8(0); c <= r.u8(1); ++c) widths_[static_cast<uint16_t>(c)] = r.u16(2);
        break;
      case 0x0208: {  // ROW: a height set for the row itself
        uint16_t height = r.u16(6);
        if ((height & 0x8000) == 0 && (r.u32(12) & 0x40) && r.u16(0) < maxRowsOfBiff(version_)) heights_[r.u16(0)] = height;
        break;
      }
      default: break;
    }
  }

  // A formula's last result: a number; or a text in the STRING record that follows; a truth
  // value as 1 or 0; an empty text. An error value is no cell.
  void formula(uint16_t row, uint16_t col, uint16_t xf, const Record& r, size_t at) {
    if (r.u16(at + 6) != 0xFFFF) {
      addNumber(row, col, xf, r.f64(at));
      return;
    }
    switch (r.u8(at)) {
      case 0: pending_ = Pending{row, col, xf}; break;
      case 1: addNumber(row, col, xf, r.u8(at + 2) ? 1 : 0); break;
      case 3: addText(row, col, xf, {}); break;
      default: break;
    }
  }

  void boolErr(uint16_t row, uint16_t col, uint16_t xf, uint8_t value, uint8_t isError) {
    if (!isError) addNumber(row, col, xf, value ? 1 : 0);
  }

  void addNumber(uint16_t row, uint16_t col, uint16_t xf, double value) {
    onSheet(row, col);
    sheet_.cells.push_back(Cell{row, col, false, value, {}, styleOf(xf)});
  }

  void addText(uint16_t row, uint16_t col, uint16_t xf, CellText t) {
    onSheet(row, col);
    const size_t size = t.text.size() + 2 * t.wide.size();
    if (size > textBudget_) throw Error("The .xls file repeats its texts more often than this program reads.");
    textBudget_ -= size;
    sheet_.cells.push_back(Cell{row, col, true, 0, std::move(t.text), styleOf(xf), std::move(t.wide)});
  }

  // A cell beyond what a sheet of the version holds: the file is refused, never read in part.
  void onSheet(uint32_t row, uint32_t col) const {
    if (row >= maxRowsOfBiff(version_))
      beyond("rows beyond " + std::to_string(maxRowsOfBiff(version_)));
    if (col >= kMaxCols) beyond("columns beyond " + std::to_string(kMaxCols));
  }
  [[noreturn]] void beyond(const std::string& what) const {
    std::string detail = "the sheet '" + sheet_.name + "' has " + what + ", the most a sheet of " + versionName() + " holds";
    throw LimitError(detail, detail);
  }
  std::string versionName() const {
    switch (version_) {
      case 2: return "Excel 2.1";
      case 3: return "Excel 3.0";
      case 4: return "Excel 4.0";
      case 5: return "Excel 5.0";
      default: return "Excel 97";
    }
  }

  // The first XF is the normal style: it becomes style 0 of every sheet.
  void addXf(const Xf& xf) {
    xfs_.push_back(xf);
    if (xfs_.size() == 1 && part_ == Part::Sheet) sheet_.styles[0] = makeStyle(xf);
  }

  Style makeStyle(const Xf& x) const {
    Style style;
    if (x.font < fonts_.size() && x.font != 4) style.font = fonts_[x.font];
    auto f = formats_.find(x.format);
    style.format = f != formats_.end() ? f->second : builtInFormat(x.format);
    style.align = x.align;
    return style;
  }

  // The style of an XF in the sheet being read, made once per XF; an unknown XF is style 0.
  uint32_t styleOf(uint16_t xf) {
    if (xf >= xfs_.size()) return 0;
    auto found = xfStyle_.find(xf);
    if (found != xfStyle_.end()) return found->second;
    Style style = makeStyle(xfs_[xf]);
    uint32_t index = 0;
    auto same = std::find(sheet_.styles.begin(), sheet_.styles.end(), style);
    if (same != sheet_.styles.end()) {
      index = static_cast<uint32_t>(same - sheet_.styles.begin());
    } else {
      index = static_cast<uint32_t>(sheet_.styles.size());
      sheet_.styles.push_back(style);
    }
    xfStyle_[xf] = index;
    return index;
  }

  // BIFF8: which SUPBOOK is this document, and the sheet ranges that 3D references point at.
  void supBook(const Record& r) {
    if (r.size() >= 4 && r.u16(2) == 0x0401) ownBook_ = supBooks_;
    ++supBooks_;
  }
  void externSheet(const Record& r) {
    if (version_ != 8) return;  // BIFF5 references carry their sheet themselves
    size_t n = r.u16(0);
    for (size_t i = 0; i < n && 2 + 6 * i + 6 <= r.size(); ++i) {
      uint16_t book = r.u16(2 + 6 * i), first = r.u16(4 + 6 * i), last = r.u16(6 + 6 * i);
      refs_.push_back(book == ownBook_ && first == last ? first : -1);
    }
  }

  // A NAME that is one range (or cell) of one sheet; other names (built-in, hidden, functions,
  // formulas) are passed over.
  void name(const Record& r) {
    uint16_t options = r.u16(0);
    if (options & 0x103F) return;
    size_t chars = r.u8(3), formulaSize = r.u16(4);
    RawName n;
    size_t at;
    if (version_ <= 4) {
      n.name = text8(r.bytes(6, chars));
      at = 6 + chars;
    } else if (version_ == 5) {
      n.name = text8(r.bytes(14, chars));
      at = 14 + chars;
    } else {
      n.name = text(r.unicodeChars(14, chars, &at));  // its count is in the header
    }
    if (formulaSize == 0 || n.name.empty()) return;
    const std::string formula = r.bytes(at, formulaSize);
    Record f(formula, 0, formulaSize);
    uint8_t token = f.u8(0);
    uint8_t base = token & 0x1F;  // the token without its class
    if ((token & 0x60) == 0) return;
    if (version_ <= 4 && (base == 0x05 || base == 0x04) && formulaSize == (base == 0x05 ? 7u : 4u)) {
      n.r1 = f.u16(1) & 0x3FFF;
      if (base == 0x05) {
        n.r2 = f.u16(3) & 0x3FFF;
        n.c1 = f.u8(5);
        n.c2 = f.u8(6);
      } else {
        n.r2 = n.r1;
        n.c1 = n.c2 = f.u8(3);
      }
      if (!valid(n)) return;
      localNames_.push_back(std::move(n));  // refers to the sheet whose stream holds it
      return;
    }
    if (base != 0x1B && base != 0x1A) return;  // tArea3d, tRef3d
    if (version_ == 5) {
      if (formulaSize != (base == 0x1B ? 21u : 18u) || static_cast<int16_t>(f.u16(1)) > 0 || f.u16(11) != f.u16(13)) return;
      n.sheet = f.u16(11);
      n.r1 = f.u16(15) & 0x3FFF;
      if (base == 0x1B) {
        n.r2 = f.u16(17) & 0x3FFF;
        n.c1 = f.u8(19);
        n.c2 = f.u8(20);
      } else {
        n.r2 = n.r1;
        n.c1 = n.c2 = f.u8(17);
      }
    } else {
      if (formulaSize != (base == 0x1B ? 11u : 7u)) return;
      uint16_t ref = f.u16(1);
      if (ref >= refs_.size() || refs_[ref] < 0) return;
      n.sheet = refs_[ref];
      n.r1 = f.u16(3);
      if (base == 0x1B) {
        n.r2 = f.u16(5);
        n.c1 = f.u16(7) & 0xFF;
        n.c2 = f.u16(9) & 0xFF;
      } else {
        n.r2 = n.r1;
        n.c1 = n.c2 = f.u16(5) & 0xFF;
      }
    }
    if (valid(n)) names_.push_back(std::move(n));
  }

  bool valid(const RawName& n) const {
    return n.r1 <= n.r2 && n.c1 <= n.c2 && n.r2 < maxRowsOfBiff(version_) && n.c2 < kMaxCols;
  }

  void attachNames() {
    for (RawName& n : names_) {
      if (n.sheet < 0 || static_cast<size_t>(n.sheet) >= sheetOfPart_.size()) continue;
      int k = sheetOfPart_[static_cast<size_t>(n.sheet)];
      if (k < 0) continue;
      book_.sheets[static_cast<size_t>(k)].names.push_back(
          {std::move(n.name), n.r1, n.c1, n.r2, n.c2});
    }
  }

  struct Pending {
    uint16_t row, col, xf;
  };

  const std::string& s_;
  size_t textBudget_;
  int version_ = 0;
  int depth_ = 0;
  Part part_ = Part::None;
  size_t parts_ = 0;
  Book book_;
  Sheet sheet_;
  std::vector<std::string> sheetNames_;
  std::vector<int> sheetOfPart_;
  int codePage_ = 0;
  std::vector<Font> fonts_;
  std::map<uint16_t, std::string> formats_;
  size_t formatCount_ = 0;
  std::vector<Xf> xfs_;
  std::map<uint16_t, uint32_t> xfStyle_;
  StringTable sst_;
  std::vector<CellText> strings_;
  int supBooks_ = 0, ownBook_ = -1;
  std::vector<int> refs_;
  std::vector<RawName> names_, localNames_;
  std::map<uint16_t, uint16_t> widths_, heights_;  // of the sheet being read, the last of each kept
  std::optional<Pending> pending_;
};

Book decodeWhole(const std::string& bytes) {
  Book book;
  if (isCompoundFile(bytes)) {
    std::optional<std::string> stream = compoundStream(bytes);
    if (!stream) throw Error("The compound file holds no workbook.");
    book = Decoder(*stream).run();
    book.compound = true;
  } else {
    book = Decoder(bytes).run();
  }
  return book;
}

// The book of `bytes`; a sheet beyond its limits is refused under `what` (the file's name).
Book decodeAs(const std::string& bytes, const std::string& what) {
  try {
    return decodeWhole(bytes);
  } catch (const LimitError& e) {
    throw LimitError(what + " cannot be read whole: " + e.detail() + ".", e.detail());
  }
}

}  // namespace

Book decodeBook(const std::string& bytes) { return decodeAs(bytes, "The .xls file"); }

Sheet decode(const std::string& bytes) { return std::move(decodeBook(bytes).sheets.front()); }

Book readBook(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("The file " + path + " cannot be opened.");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error("The file " + path + " cannot be read.");
  return decodeAs(bytes, "The file " + path);
}

Sheet read(const std::string& path) { return std::move(readBook(path).sheets.front()); }

}  // namespace xls
