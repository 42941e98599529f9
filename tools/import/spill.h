// The rows of the first pass kept for the second in a compact work file, so that the file is read
// (and its numbers converted) once: whole numbers as variable-length integers, a number read from a
// plain decimal text as its digits and decimals (its text made again from them), texts as their
// bytes. Rows are written in blocks of whole rows with their length in front, and read back a block
// at a time: memory holds one block, whatever the number of rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "source.h"

namespace nolkimport {

class RowSpill {
 public:
  RowSpill() = default;
  RowSpill(const RowSpill&) = delete;
  RowSpill& operator=(const RowSpill&) = delete;
  ~RowSpill();

  bool create(const std::string& path);
  bool put(const Cell* cells, size_t count);
  // Writes what is held and goes back to the first row for reading.
  bool rewind();
  // The next row as the finished header types it: a cell of a text column that was read as a
  // number is its text, a blank cell of a numeric column is empty, texts of a UTF-8 file are in
  // Windows-1252. False at the end, or with `damaged()` when the work file cannot be read back.
  bool next(const Header& header, std::vector<Cell>& row);
  bool damaged() const { return damaged_; }
  double progress() const { return written_ ? double(read_) / double(written_) : 1.0; }

 private:
  bool flush();
  bool readBlock();

  std::FILE* file_ = nullptr;
  std::string block_;
  size_t at_ = 0;
  int64_t written_ = 0, read_ = 0;
  bool damaged_ = false;
  std::vector<std::string> texts_;  // the cells' texts of the row last read
};

}  // namespace nolkimport
