// The .xls reader. Our own records (BIFF4 streams, BIFF5 in a compound file) are decoded here
// record by record, each field checked against the record's length; anything else (BIFF8, a stream
// in the small stream area) goes to FreeXL, which gives values and texts.
#include <freexl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "internal.h"
#include "xls.h"

namespace xls {
namespace {

// Not one of our record streams: FreeXL may read it.
struct Foreign {};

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
  std::string string8(size_t off) const { return bytes(off + 1, u8(off)); }

 private:
  void need(size_t off, size_t n) const {
    if (off > len_ || n > len_ - off) throw Error("The .xls file is damaged: a record is shorter than its fields.");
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

class Decoder {
 public:
  explicit Decoder(const std::string& s) : s_(s) {}

  Sheet run() {
    size_t pos = 0;
    int version = 0;  // 4 or 5
    bool inSheet = false;
    bool sawBof = false;
    while (pos + 4 <= s_.size()) {
      uint16_t type = get16(pos);
      size_t len = get16(pos + 2);
      if (len > s_.size() - pos - 4) throw Error("The .xls file is damaged: a record runs past the end of the file.");
      Record r(s_, pos + 4, len);
      pos += 4 + len;
      if (!sawBof) {
        if (type == 0x0409) {
          version = 4;
        } else if (type == 0x0809 && r.u16(0) == 0x0500) {
          version = 5;
        } else {
          throw Foreign{};
        }
        sawBof = true;
        inSheet = r.u16(2) == 0x0010;
        continue;
      }
      if ((type & 0xFF) == 0x09 && (type >> 8) <= 8) {  // a BOF: the next substream
        inSheet = r.u16(2) == 0x0010;
        continue;
      }
      if (type == 0x000A) {  // EOF
        if (inSheet) return finish();
        continue;
      }
      record(type, r, version, inSheet);
    }
    if (!sawBof) throw Foreign{};
    throw Error("The .xls file is damaged: it ends before its sheet does.");
  }

 private:
  uint16_t get16(size_t at) const {
    return static_cast<uint16_t>(static_cast<unsigned char>(s_[at]) | static_cast<unsigned char>(s_[at + 1]) << 8);
  }

  void record(uint16_t type, const Record& r, int version, bool inSheet) {
    switch (type) {
      case 0x0031:
      case 0x0231: {  // FONT
        if (fonts_.size() == 4) fonts_.emplace_back();  // index 4 does not exist
        Font f;
        f.twips = r.u16(0);
        uint16_t options = r.u16(2);
        f.bold = options & 1;
        f.italic = options & 2;
        f.underline = options & 4;
        f.strikeout = options & 8;
        if (type == 0x0031 && version == 5) {
          f.bold = f.bold || r.u16(6) >= 700;
          f.underline = f.underline || r.u8(10) != 0;
          f.name = r.string8(14);
        } else {
          f.name = r.string8(6);
        }
        fonts_.push_back(f);
        break;
      }
      case 0x041E:  // FORMAT
        if (version == 4)
          formats_[static_cast<uint16_t>(formatCount_++)] = r.string8(2);
        else
          formats_[r.u16(0)] = r.string8(2);
        break;
      case 0x0443:  // XF, BIFF4
        addXf({r.u8(0), r.u8(1), static_cast<Align>(std::min(r.u8(4) & 7, 3))});
        break;
      case 0x00E0:  // XF, BIFF5
        addXf({r.u16(0), r.u16(2), static_cast<Align>(std::min(r.u8(6) & 7, 3))});
        break;
      case 0x0085:  // BOUNDSHEET: the first names the sheet
        if (!named_) sheet_.name = r.string8(6);
        named_ = true;
        break;
      case 0x007D:  // COLINFO
        if (inSheet)
          for (uint32_t c = r.u16(0); c <= r.u16(2) && c < kMaxCols; ++c)
            sheet_.widths.push_back({static_cast<uint16_t>(c), r.u16(4)});
        break;
      case 0x0203:  // NUMBER
        if (inSheet) addNumber(r.u16(0), r.u16(2), r.u16(4), r.f64(6));
        break;
      case 0x027E:  // RK
        if (inSheet) addNumber(r.u16(0), r.u16(2), r.u16(4), rkValue(r.u32(6)));
        break;
      case 0x00BD: {  // MULRK
        if (!inSheet || r.size() < 6) break;
        size_t n = (r.size() - 6) / 6;
        for (size_t i = 0; i < n; ++i)
          addNumber(r.u16(0), static_cast<uint16_t>(r.u16(2) + i), r.u16(4 + 6 * i), rkValue(r.u32(6 + 6 * i)));
        break;
      }
      case 0x0204: {  // LABEL
        if (!inSheet) break;
        Cell c{r.u16(0), r.u16(2), true, 0, r.bytes(8, r.u16(6)), styleOf(r.u16(4))};
        add(std::move(c));
        break;
      }
      default:
        break;
    }
  }

  void addNumber(uint16_t row, uint16_t col, uint16_t xf, double value) {
    add(Cell{row, col, false, value, {}, styleOf(xf)});
  }

  void add(Cell c) {
    if (c.row < kMaxRows && c.col < kMaxCols) sheet_.cells.push_back(std::move(c));
  }

  // The first XF is the sheet's normal style: it becomes style 0.
  void addXf(const Xf& xf) {
    xfs_.push_back(xf);
    if (xfs_.size() == 1) sheet_.styles[0] = makeStyle(xf);
  }

  Style makeStyle(const Xf& x) const {
    Style style;
    if (x.font < fonts_.size() && x.font != 4) style.font = fonts_[x.font];
    auto f = formats_.find(x.format);
    style.format = f != formats_.end() ? f->second : builtInFormat(x.format);
    style.align = x.align;
    return style;
  }

  // The style of an XF, made once per XF; an unknown XF is style 0.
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

  Sheet finish() { return std::move(sheet_); }

  const std::string& s_;
  Sheet sheet_;
  bool named_ = false;
  std::vector<Font> fonts_;
  std::map<uint16_t, std::string> formats_;
  size_t formatCount_ = 0;
  std::vector<Xf> xfs_;
  std::map<uint16_t, uint32_t> xfStyle_;
};

// Our own records, or Foreign.
Sheet decodeOwn(const std::string& bytes) {
  if (!isCompoundFile(bytes)) return Decoder(bytes).run();
  std::optional<std::string> stream = compoundStream(bytes);
  if (!stream) throw Foreign{};
  return Decoder(*stream).run();
}

}  // namespace

Sheet readValues(const std::string& path) {
  const void* handle = nullptr;
  if (freexl_open(path.c_str(), &handle) != FREEXL_OK) {
    if (handle) freexl_close(handle);
    throw Error("The file " + path + " is not an .xls file that can be read.");
  }
  struct Closer {
    const void* h;
    ~Closer() { freexl_close(h); }
  } closer{handle};
  Sheet sheet;
  unsigned int rows = 0;
  unsigned short cols = 0;
  if (freexl_select_active_worksheet(handle, 0) != FREEXL_OK ||
      freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK)
    throw Error("The file " + path + " holds no worksheet that can be read.");
  const char* name = nullptr;
  if (freexl_get_worksheet_name(handle, 0, &name) == FREEXL_OK && name) sheet.name = utf8ToCp1252(name);
  rows = std::min<unsigned int>(rows, kMaxRows);
  cols = std::min<unsigned short>(cols, kMaxCols);
  for (unsigned int r = 0; r < rows; ++r) {
    for (unsigned short c = 0; c < cols; ++c) {
      FreeXL_CellValue v;
      if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) continue;
      Cell cell{static_cast<uint16_t>(r), c, false, 0, {}, 0};
      switch (v.type) {
        case FREEXL_CELL_INT: cell.number = v.value.int_value; break;
        case FREEXL_CELL_DOUBLE: cell.number = v.value.double_value; break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
          cell.isText = true;
          cell.text = utf8ToCp1252(v.value.text_value ? v.value.text_value : "");
          break;
        default: continue;
      }
      sheet.cells.push_back(std::move(cell));
    }
  }
  return sheet;
}

Sheet decode(const std::string& bytes) {
  try {
    return decodeOwn(bytes);
  } catch (const Foreign&) {
    throw Error("The .xls file is not in a version this program reads.");
  }
}

Sheet read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("The file " + path + " cannot be opened.");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return decodeOwn(bytes);
  } catch (const Foreign&) {
    return readValues(path);
  }
}

}  // namespace xls
