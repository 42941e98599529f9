// The CSV record reader and the small tests of text it rests on (UTF-8, numbers).
#include "csv.h"

#include <charconv>
#include <cmath>

namespace nolkimport {

namespace {
// A file reader reads its input through a buffer of this many bytes (1 MiB).
constexpr size_t kBlock = 1 << 20;
}

// A memory reader treats the whole view as its one buffer, so fill never has more to give it.
CsvReader::CsvReader(std::string_view bytes) : memory_(bytes) { end_ = bytes.size(); }

CsvReader::CsvReader(std::FILE* file) : file_(file), buffer_(kBlock) {}

// Each fill overwrites the buffer from its start. Once fread returns nothing, ended_ stops any
// further reads; a memory reader always gets false.
bool CsvReader::fill() {
  if (!file_ || ended_) return false;
  end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  at_ = 0;
  if (end_ == 0) ended_ = true;
  return end_ > 0;
}

// Returns the byte as 0 to 255, or -1 at the end of input; consumed_ counts every byte handed out.
int CsvReader::get() {
  if (at_ == end_ && !fill()) return -1;
  ++consumed_;
  return static_cast<unsigned char>(file_ ? buffer_[at_++] : memory_[at_++]);
}

// Does not advance, but it can refill the buffer.
int CsvReader::peek() {
  if (at_ == end_ && !fill()) return -1;
  return static_cast<unsigned char>(file_ ? buffer_[at_] : memory_[at_]);
}

// Counts each candidate outside quotes up to the first line end. "a;b;c,d" has two semicolons and
// one comma, so it gives ';'; a tie between comma and semicolon gives ','.
char CsvReader::guessSeparator(std::string_view start) {
  size_t comma = 0, semicolon = 0, tab = 0;
  bool quoted = false;
  for (char c : start) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    comma += c == ',';
    semicolon += c == ';';
    tab += c == '\t';
  }
  if (tab > comma && tab >= semicolon) return '\t';
  if (semicolon > comma) return ';';
  return ',';
}

bool CsvReader::next(std::vector<std::string>& fields) {
  // The strings of the last record are reused: a record's fields are assigned, not allocated.
  size_t n = 0;
  // An error is final: every later call returns false.
  if (!error_.empty()) {
    fields.clear();
    return false;
  }
  if (!started_) {
    started_ = true;
    // A byte order mark is no part of the first field.
    if (peek() == 0xEF) {
      get();
      if (peek() == 0xBB) {
        get();
        if (peek() == 0xBF) get();
      }
    }
  }
  // End of input before a record yields false, so a trailing line end adds no empty record.
  int c = peek();
  if (c < 0) {
    fields.clear();
    return false;
  }
  // The record's first line is kept because a quoted field can run over several lines.
  recordLine_ = lineNo_;
  auto fail = [&](const std::string& what) {
    error_ = "line " + std::to_string(lineNo_) + ", field " + std::to_string(n + 1) + ": " + what;
    fields.clear();
    return false;
  };
  // CR LF counts as one line end, and so does a lone CR.
  auto endOfLine = [&](int ch) {
    if (ch == '\r' && peek() == '\n') get();
    ++lineNo_;
  };
  const char separator = separator_;
  for (;;) {
    // The vector grows only past its longest earlier record; the resize at the end trims the extra
    // entries.
    if (n == fields.size()) fields.emplace_back();
    std::string& field = fields[n];
    field.clear();
    c = get();
    if (c == '"') {
      // A quoted field: up to the quote that no second quote follows.
      const int64_t opened = lineNo_;
      for (;;) {
        c = get();
        if (c < 0) {
          lineNo_ = opened;
          return fail("a quote is not closed before the end of the file");
        }
        if (c == '"') {
          if (peek() == '"') {
            get();
            field += '"';
            continue;
          }
          break;
        }
        // A line end inside quotes counts once: CR LF is counted at its LF.
        if (c == '\n' || (c == '\r' && peek() != '\n')) ++lineNo_;
        if (field.size() >= kCsvFieldLimit)
          return fail("a quoted field is longer than " + std::to_string(kCsvFieldLimit) +
                      " bytes (a quote left open?)");
        field += char(c);
      }
      // After the closing quote only a separator, a line end or the end of input may follow, so
      // "ab"c fails.
      c = get();
      if (c >= 0 && c != separator && c != '\n' && c != '\r')
        return fail("a character follows the closing quote");
    } else if (c >= 0 && c != separator && c != '\n' && c != '\r') {
      // A plain field: taken a run of the buffer at a time.
      field += char(c);
      for (;;) {
        // Scans the buffer directly and keeps going across refills while the run reaches the
        // buffer's end.
        const char* from = (file_ ? buffer_.data() : memory_.data()) + at_;
        const char* stop = (file_ ? buffer_.data() : memory_.data()) + end_;
        const char* p = from;
        while (p < stop && *p != separator && *p != '\n' && *p != '\r') ++p;
        const size_t run = size_t(p - from);
        if (field.size() + run > kCsvFieldLimit)
          return fail("a field is longer than " + std::to_string(kCsvFieldLimit) + " bytes");
        field.append(from, run);
        at_ += run;
        consumed_ += int64_t(run);
        if (p < stop || !fill()) break;
      }
      c = get();
    }
    ++n;
    // After a separator the loop reads another field, so "a," followed by a line end gives the
    // fields "a" and "".
    if (c == separator) continue;
    if (c == '\n' || c == '\r') endOfLine(c);
    fields.resize(n);
    return true;
  }
}

size_t utf8Bom(std::string_view s) {
  return s.size() >= 3 && uint8_t(s[0]) == 0xEF && uint8_t(s[1]) == 0xBB && uint8_t(s[2]) == 0xBF ? 3 : 0;
}

// Checks a text block by block. carry holds the start of a sequence cut by the previous block's
// end, and it is finished with up to four bytes of this block. Overlong forms, surrogates and
// values above U+10FFFF are rejected.
bool validUtf8(std::string_view bytes, std::string& carry) {
  std::string joined;
  if (!carry.empty()) {
    joined = carry;
    joined.append(bytes.substr(0, std::min<size_t>(bytes.size(), 4)));
  }
  auto check = [&](std::string_view s, size_t& stop) {
    size_t i = 0;
    while (i < s.size()) {
      uint8_t b = uint8_t(s[i]);
      size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
      if (n == 0 || (n == 2 && b < 0xC2) || (b > 0xF4)) return false;
      // A sequence cut by the end is no error here; stop marks where it begins.
      if (i + n > s.size()) break;  // cut by the block's end
      for (size_t k = 1; k < n; ++k)
        if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
      if (n == 3 && ((b == 0xE0 && uint8_t(s[i + 1]) < 0xA0) || (b == 0xED && uint8_t(s[i + 1]) >= 0xA0)))
        return false;
      if (n == 4 && ((b == 0xF0 && uint8_t(s[i + 1]) < 0x90) || (b == 0xF4 && uint8_t(s[i + 1]) >= 0x90)))
        return false;
      i += n;
    }
    stop = i;
    return true;
  };
  size_t skip = 0;
  if (!carry.empty()) {
    size_t stop = 0;
    if (!check(joined, stop)) return false;
    if (stop < carry.size()) {
      // Still cut: only possible when the block is shorter than the sequence.
      carry = joined.substr(stop);
      return bytes.size() < 4 || carry.size() < 4;
    }
    // Skips the bytes of this block already checked in joined. With carry E2 82 and a block AC 'a'
    // 'b' 'c' ..., stop is 6 and skip is 4.
    skip = stop - carry.size();
  }
  size_t stop = 0;
  std::string_view rest = bytes.substr(std::min(skip, bytes.size()));
  if (!check(rest, stop)) return false;
  carry = std::string(rest.substr(stop));
  return true;
}

// Accepts an optional sign, digits with at most one point, and an optional exponent, with spaces
// and tabs trimmed. For " -0.0250 " it gives 4 decimals and 3 significant digits, since 2 of its 5
// digits are leading zeros. With an exponent, decimals is 0 and significant is -1.
bool csvNumber(std::string_view t, double& value, int& decimals, int* significant) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  if (t.empty()) return false;
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  size_t digits = 0, after = 0, leading = 0;
  bool point = false, exponent = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      if (c == '0' && leading == digits) ++leading;
      ++digits;
      if (point) ++after;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == from) return false;
  }
  if (i != t.size()) return false;
  // from_chars accepts no leading '+', so the sign is dropped here.
  std::string_view body = t[0] == '+' ? t.substr(1) : t;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value);
  // Values that overflow, such as 1e999, are refused.
  if (r.ec != std::errc() || !std::isfinite(value)) return false;
  decimals = exponent ? 0 : int(after);
  if (significant) *significant = exponent ? -1 : int(digits - leading);
  return true;
}

}  // namespace nolkimport
