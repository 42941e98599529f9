// The row spill's encoding: one tag byte a cell, then what the tag needs.
#include "spill.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "fundo2.h"

namespace nolkimport {

namespace {

// Once a block's bytes reach this size, put flushes it. One long row can carry a block past it,
// since put grows the buffer rather than splitting the row.
constexpr size_t kBlockBytes = 4 << 20;
// readBlock takes a length header above this as damage.
constexpr size_t kBlockMost = size_t(1) << 31;  // a block header beyond this is damage

// The tag byte that opens each cell. put writes these values and next switches on them, so their
// order is the spill's format.
enum Tag : uint8_t {
  kSystem,
  kTagged,   // the letter
  kDouble,   // 8 bytes
  kWhole,    // zigzag varint of a whole number below 2^53 (not -0)
  kText,     // varint length, bytes
  kDecimal,  // a byte of decimals (bit 7: negative), varint of the digits without the point
  kNumberText,  // 8 bytes of the number, varint length, the text as the file held it
};

// Indexed by a count of decimals. put only ever stores at most 15 (see plainDecimal), and next
// rejects counts above 22 so a lookup never leaves the table.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Base-128, lowest seven bits first, with the high bit set on every byte but the last. For
// example, 300 becomes 0xAC 0x02. A 64-bit value takes at most 10 bytes.
char* putVarint(char* out, uint64_t v) {
  while (v >= 0x80) {
    *out++ = char(uint8_t(v) | 0x80);
    v >>= 7;
  }
  *out++ = char(uint8_t(v));
  return out;
}

// The bytes are in host order. next copies them back with memcpy the same way.
char* putDouble(char* out, double v) {
  std::memcpy(out, &v, 8);
  return out + 8;
}

// A number's text that its digits and decimals give back exactly: an optional minus, no leading
// zero before a digit, an optional point with digits after it, at most 15 digits in all.
bool plainDecimal(std::string_view t, uint64_t& digits, int& decimals, bool& negative) {
  // Examples: "-0.50" gives digits 50, decimals 2 and negative. "05", "1.", "-", "1e5" and "1.2.3"
  // are all refused.
  size_t i = 0;
  negative = !t.empty() && t[0] == '-';
  if (negative) ++i;
  if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
  // A leading zero is kept only alone or before the point, so "0" and "0.5" pass while "007"
  // fails; decimalText could not rebuild that zero.
  if (t[i] == '0' && i + 1 < t.size() && t[i + 1] != '.') return false;
  digits = 0;
  decimals = 0;
  int count = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.' && !point) {
      point = true;
      if (i + 1 == t.size()) return false;
      continue;
    }
    // The 15-digit limit keeps digits below 10^15, so double(digits) in decimalValue is exact.
    if (c < '0' || c > '9' || ++count > 15) return false;
    digits = digits * 10 + uint64_t(c - '0');
    if (point) ++decimals;
  }
  return true;
}

// Both operands are exact doubles, so the quotient is the correctly rounded value. put still
// compares it bit for bit with the cell's number before trusting the short form.
double decimalValue(uint64_t digits, int decimals, bool negative) {
  const double v = double(digits) / kPow10[decimals];
  return negative ? -v : v;
}

// Zeros are padded in so the point has a digit before it. For digits 5 and decimals 2, "5" becomes
// "005" and then "0.05".
std::string decimalText(uint64_t digits, int decimals, bool negative) {
  std::string s = std::to_string(digits);
  if (s.size() <= size_t(decimals)) s.insert(0, size_t(decimals) + 1 - s.size(), '0');
  if (decimals) s.insert(s.size() - size_t(decimals), 1, '.');
  if (negative) s.insert(0, 1, '-');
  return s;
}

// Bits are compared rather than values, so -0 and 0 differ, and a text that parses to a
// differently rounded value is not taken as plain.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

// NaN fails the first test. The 2^53 bound keeps int64 and double in step. -0 is excluded because
// the zigzag form would bring it back as +0.
bool wholeNumber(double v) { return v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && !(v == 0 && std::signbit(v)); }

}  // namespace

RowSpill::~RowSpill() {
  if (file_) std::fclose(file_);
}

bool RowSpill::create(const std::string& path) {
  // "w+b" truncates or creates the file for writing now and reading after rewind. The block's
  // first 4 bytes are kept for the length that flush fills in.
  file_ = std::fopen(path.c_str(), "w+b");
  block_.assign(kBlockBytes + (1 << 16), '\0');
  at_ = 4;
  return file_ != nullptr;
}

bool RowSpill::put(const Cell* cells, size_t count) {
  // Room for the row at its longest: a tag, a number and a length a cell, and the texts.
  size_t most = count * 20;
  for (size_t k = 0; k < count; ++k)
    if (cells[k].type == Cell::Text || cells[k].decimals >= 0) most += cells[k].text.size();
  // The buffer is grown rather than flushed first, so a row never spans two blocks. next relies on
  // this: a row running past its block's end is damage.
  if (at_ + most > block_.size()) block_.resize(at_ + most);
  char* out = block_.data() + at_;
  // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, so small negatives stay short. For example, -3 becomes
  // 5.
  auto whole = [&](double v) {
    const int64_t w = int64_t(v);
    *out++ = char(kWhole);
    out = putVarint(out, (uint64_t(w) << 1) ^ uint64_t(w >> 63));
  };
  for (size_t k = 0; k < count; ++k) {
    const Cell& c = cells[k];
    switch (c.type) {
      case Cell::System: *out++ = char(kSystem); break;
      case Cell::Tagged:
        *out++ = char(kTagged);
        *out++ = c.tag;
        break;
      case Cell::Text:
        *out++ = char(kText);
        out = putVarint(out, c.text.size());
        std::memcpy(out, c.text.data(), c.text.size());
        out += c.text.size();
        break;
      case Cell::Number: {
        const double v = c.number;
        if (c.decimals < 0) {
          if (wholeNumber(v)) {
            whole(v);
          } else {
            *out++ = char(kDouble);
            out = putDouble(out, v);
          }
          break;
        }
        // Read from a text: kept so that the text can be made again, should the column turn out
        // to be a text.
        uint64_t digits;
        int decimals;
        bool negative;
        const std::string_view t = c.text;
        // The short forms are used only when the text is rebuilt from digits and decimals to the
        // same bits. Any other text is kept whole beside its number.
        if (plainDecimal(t, digits, decimals, negative) && sameBits(decimalValue(digits, decimals, negative), v)) {
          // Only a text without a point is stored as a whole number, so "1.0" stays a kDecimal and
          // comes back as "1.0". "-0" fails wholeNumber and comes back as "-0".
          if (decimals == 0 && wholeNumber(v)) {
            whole(v);
          } else {
            *out++ = char(kDecimal);
            *out++ = char(decimals | (negative ? 0x80 : 0));
            out = putVarint(out, digits);
          }
        } else {
          *out++ = char(kNumberText);
          out = putDouble(out, v);
          out = putVarint(out, t.size());
          std::memcpy(out, t.data(), t.size());
          out += t.size();
        }
        break;
      }
    }
  }
  at_ = size_t(out - block_.data());
  return at_ < kBlockBytes || flush();
}

bool RowSpill::flush() {
  // The length excludes the 4 header bytes and is written little-endian into them. An empty block
  // is never written, so readBlock treats length 0 as damage.
  const size_t n = at_ - 4;
  if (n == 0) return true;
  for (int b = 0; b < 4; ++b) block_[size_t(b)] = char(uint32_t(n) >> (8 * b));
  const bool ok = std::fwrite(block_.data(), 1, at_, file_) == at_;
  written_ += int64_t(at_);
  at_ = 4;
  return ok;
}

bool RowSpill::rewind() {
  // The last block is written and the stream flushed before seeking. The write buffer is then
  // dropped, and at_ 0 on an empty block makes the first next read a block.
  if (!file_ || !flush() || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
  block_.clear();
  block_.shrink_to_fit();
  at_ = 0;
  read_ = 0;
  return true;
}

bool RowSpill::readBlock() {
  unsigned char head[4];
  const size_t got = std::fread(head, 1, 4, file_);
  // Zero bytes at a block boundary is the spill's end, not damage. A header cut short is damage.
  if (got == 0) return false;
  const size_t n = size_t(head[0]) | size_t(head[1]) << 8 | size_t(head[2]) << 16 | size_t(head[3]) << 24;
  if (got != 4 || n == 0 || n > kBlockMost) {
    damaged_ = true;
    return false;
  }
  block_.resize(n);
  if (std::fread(block_.data(), 1, n, file_) != n) {
    damaged_ = true;
    return false;
  }
  read_ += int64_t(n) + 4;
  at_ = 0;
  return true;
}

bool RowSpill::next(const Header& header, std::vector<Cell>& row) {
  // Once damage is seen, every later call fails. The texts in `row` point into block_ or texts_,
  // so they hold only until the next call.
  if (damaged_ || !file_) return false;
  if (at_ >= block_.size() && !readBlock()) return false;
  const size_t columns = header.columns.size();
  row.resize(columns);
  texts_.resize(columns);
  const char* p = block_.data() + at_;
  const char* end = block_.data() + block_.size();
  auto bad = [&] {
    damaged_ = true;
    return false;
  };
  auto varint = [&](uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p >= end) return false;
      const uint8_t b = uint8_t(*p++);
      v |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  auto bytes = [&](size_t n, std::string_view& out) {
    if (size_t(end - p) < n) return false;
    out = std::string_view(p, n);
    p += n;
    return true;
  };
  // Cells were spilled as the first pass read them, before the columns' kinds were decided. Only
  // for such a header does the kind now turn numbers back into texts.
  const bool typed = header.typedByRows;
  for (size_t k = 0; k < columns; ++k) {
    Cell& c = row[k];
    c.decimals = c.significant = -1;
    c.text = {};
    if (p >= end) return bad();
    const bool textColumn = typed && header.columns[k].kind == Kind::Text;
    std::string_view view;
    uint64_t v;
    switch (uint8_t(*p++)) {
      case kSystem: c.type = Cell::System; break;
      case kTagged:
        if (p >= end) return bad();
        c.type = Cell::Tagged;
        c.tag = *p++;
        break;
      case kText:
        if (!varint(v) || !bytes(size_t(v), view)) return bad();
        c.type = Cell::Text;
        c.text = view;
        if (typed && !textColumn) {
          c.type = Cell::System;  // a blank cell of a numeric column
        } else if (typed && header.utf8Texts && !fundo2::isAscii(view)) {
          texts_[k] = fundo2::utf8ToCp1252(view);
          c.text = texts_[k];
        }
        break;
      case kDouble:
        if (!bytes(8, view)) return bad();
        c.type = Cell::Number;
        std::memcpy(&c.number, view.data(), 8);
        break;
      case kWhole: {
        if (!varint(v)) return bad();
        const int64_t w = int64_t(v >> 1) ^ -int64_t(v & 1);
        c.type = Cell::Number;
        c.number = double(w);
        if (textColumn) {
          texts_[k] = std::to_string(w);
          c.type = Cell::Text;
          c.text = texts_[k];
        }
        break;
      }
      case kDecimal: {
        if (p >= end) return bad();
        const uint8_t d = uint8_t(*p++);
        const int decimals = d & 0x7F;
        // A count above 22 would index past kPow10.
        if (decimals > 22 || !varint(v)) return bad();
        c.type = Cell::Number;
        c.number = decimalValue(v, decimals, d & 0x80);
        if (textColumn) {
          texts_[k] = decimalText(v, decimals, d & 0x80);
          c.type = Cell::Text;
          c.text = texts_[k];
        }
        break;
      }
      case kNumberText:
        if (!bytes(8, view)) return bad();
        std::memcpy(&c.number, view.data(), 8);
        if (!varint(v) || !bytes(size_t(v), view)) return bad();
        // A text column gets the file's own bytes back, such as "007" or "1e5", which the short
        // forms could not rebuild.
        c.type = textColumn ? Cell::Text : Cell::Number;
        if (textColumn) c.text = view;
        break;
      default: return bad();
    }
  }
  // The position moves only after every cell has decoded, so a failed row leaves it where it was.
  at_ = size_t(p - block_.data());
  return true;
}

}  // namespace nolkimport
