// CSV as RFC 4180 writes it, read a record at a time: fields quoted or not, "" for a quote inside
// quotes, line ends (CR LF, LF or CR) inside quotes kept, the separator "," ";" or a tab. The
// reader holds one record, never the file: a field longer than the limit, a quote left open or a
// character after a closing quote is an error naming the line, and reading stops there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nolkimport {

// Bytes of one field at most: a set's record holds no more.
constexpr size_t kCsvFieldLimit = 32767;

class CsvReader {
 public:
  // Reads from `bytes` (not copied: it must outlive the reader).
  explicit CsvReader(std::string_view bytes);
  // Reads from the file at `path`, in blocks.
  explicit CsvReader(std::FILE* file);
  // The separator of the first record: whichever of "," ";" and tab occurs most outside quotes.
  static char guessSeparator(std::string_view start);

  void setSeparator(char separator) { separator_ = separator; }
  // The next record's fields; false at the end or on an error (error() then says what and where).
  bool next(std::vector<std::string>& fields);
  const std::string& error() const { return error_; }
  // The line the last record began on (from 1).
  int64_t line() const { return recordLine_; }
  int64_t bytesRead() const { return consumed_; }

 private:
  int get();  // next byte or -1
  int peek();
  bool fill();

  std::string_view memory_;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
  int64_t consumed_ = 0;
  int64_t lineNo_ = 1, recordLine_ = 1;
  char separator_ = ',';
  bool started_ = false, ended_ = false;
  std::string error_;
};

// A byte order mark at the start of UTF-8 text: its length (3) or 0.
size_t utf8Bom(std::string_view start);

// Whether `bytes` continue valid UTF-8, given what was left over from the block before (`carry`,
// at most 3 bytes of a sequence cut by the block's end, updated).
bool validUtf8(std::string_view bytes, std::string& carry);

// A CSV cell that states a number: blanks around it, a sign, digits with at most one point, an
// exponent. `decimals` gets the digits after the point (0 with an exponent); `significant`, when
// asked for, the digits after any leading zeros (-1 with an exponent).
bool csvNumber(std::string_view text, double& value, int& decimals, int* significant = nullptr);

}  // namespace nolkimport
