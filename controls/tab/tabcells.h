// The Tab control's cell events (NumberCell, TextCell, CellDeleted) packed into one block of bytes,
// in the order the control raised them, so that the table server can hand many cells to its client
// in one call (`InCells`) instead of one call per cell. The client unpacks them and writes each cell
// as the single-cell calls would have, so the worksheet ends the same.
//
// A block is a sequence of cells; every number is little-endian:
//   'N' row:int32 col:int32 value:float64 format:str todo:int32 done:int32  (a number cell, with
//       the table's cell count and the cells done so far, as InNumber carries them)
//   'T' row:int32 col:int32 text:str align:str                             (a text cell)
//   'D' row:int32 col:int32                                                (a cell deleted)
// where str is a uint32 length followed by that many bytes. A block is read field by field with
// bounds checks: a damaged one ends the reading at the first cell that does not fit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tabctl {

struct PackedCell {
  char kind = 0;  // 'N', 'T' or 'D'
  int32_t row = 0, col = 0;
  double number = 0;
  std::string_view text;    // the number's format, or the text
  std::string_view align;   // text cells
  int32_t todo = 0, done = 0;  // number cells
};

class CellPacker {
 public:
  void number(int32_t row, int32_t col, double value, const std::string& format, int32_t todo, int32_t done) {
    start('N', row, col);
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    str(format);
    int32(todo);
    int32(done);
  }
  void text(int32_t row, int32_t col, const std::string& text, const std::string& align) {
    start('T', row, col);
    str(text);
    str(align);
  }
  void deleted(int32_t row, int32_t col) { start('D', row, col); }

  const std::string& bytes() const { return bytes_; }
  std::size_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() {
    bytes_.clear();
    count_ = 0;
  }

 private:
  void start(char kind, int32_t row, int32_t col) {
    ++count_;
    bytes_.push_back(kind);
    int32(row);
    int32(col);
  }
  void int32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  }
  void str(const std::string& s) {
    int32(static_cast<int32_t>(s.size()));
    bytes_.append(s);
  }

  std::string bytes_;
  std::size_t count_ = 0;
};

// Reads one block cell by cell.
class CellReader {
 public:
  explicit CellReader(std::string_view bytes) : in_(bytes) {}
  // The next cell; false at the end of the block or at a cell that does not fit (damaged()).
  bool next(PackedCell& cell) {
    if (at_ >= in_.size()) return false;
    cell = PackedCell();
    cell.kind = in_[at_++];
    bool ok = int32(cell.row) && int32(cell.col);
    if (ok && cell.kind == 'N') {
      uint64_t bits = 0;
      ok = take(8);
      if (ok) {
        for (int i = 0; i < 8; ++i) bits |= uint64_t(static_cast<unsigned char>(in_[at_ - 8 + std::size_t(i)])) << (8 * i);
        std::memcpy(&cell.number, &bits, sizeof bits);
      }
      ok = ok && str(cell.text) && int32(cell.todo) && int32(cell.done);
    } else if (ok && cell.kind == 'T') {
      ok = str(cell.text) && str(cell.align);
    } else if (ok && cell.kind != 'D') {
      ok = false;
    }
    if (!ok) {
      at_ = in_.size();
      damaged_ = true;
      return false;
    }
    return true;
  }
  bool damaged() const { return damaged_; }

 private:
  bool take(std::size_t n) {
    if (in_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  bool int32(int32_t& v) {
    if (!take(4)) return false;
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(static_cast<unsigned char>(in_[at_ - 4 + std::size_t(i)])) << (8 * i);
    v = static_cast<int32_t>(u);
    return true;
  }
  bool str(std::string_view& s) {
    int32_t n = 0;
    if (!int32(n) || n < 0 || !take(std::size_t(n))) return false;
    s = in_.substr(at_ - std::size_t(n), std::size_t(n));
    return true;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  bool damaged_ = false;
};

}  // namespace tabctl
