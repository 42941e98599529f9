// Values as the drivers write and read them: numbers in text form, independent of the locale, and
// the single-byte code pages that table files may be written in, converted to and from the
// Windows-1252 text of this interface through the C library's converter.
#include <iconv.h>

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "internal.h"

namespace dao {

bool parseNumber(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* p = text.data();
  const char* end = p + text.size();
  // from_chars takes no "+"; a sign alone or a point alone is no number.
  const char* digits = p + (*p == '+' || *p == '-' ? 1 : 0);
  if (digits == end || !(fundo2::isDigit(*digits) ||
                         (*digits == '.' && digits + 1 < end && fundo2::isDigit(digits[1]))))
    return false;
  auto r = std::from_chars(*p == '+' ? p + 1 : p, end, value, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

std::string exactNumberText(double value) {
  if (!std::isfinite(value)) return {};
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

void keepCell(std::string& row, std::string_view cell) {
  // The length in groups of seven bits, low first, each but the last with its high bit set.
  for (size_t n = cell.size();; n >>= 7) {
    row.push_back(static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
    if (n <= 0x7F) break;
  }
  row.append(cell);
}

std::vector<std::string_view> keptCells(std::string_view row) {
  std::vector<std::string_view> cells;
  for (size_t at = 0; at < row.size();) {
    size_t n = 0;
    for (int shift = 0; at < row.size() && shift < 64; shift += 7) {
      const unsigned char b = static_cast<unsigned char>(row[at++]);
      n |= static_cast<size_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    n = std::min(n, row.size() - at);
    cells.push_back(row.substr(at, n));
    at += n;
  }
  return cells;
}

std::vector<KeptCell> keptRow(const Table& t, size_t row) {
  std::vector<KeptCell> out(t.columns.size());
  if (row >= t.kept.size()) return out;
  const KeptRow& k = t.kept[row];
  const std::vector<std::string_view> cells = keptCells(k.cells);
  for (size_t c = 0; c < out.size() && c < cells.size(); ++c)
    out[c] = KeptCell{cells[c], true, c < k.edited.size() && k.edited[c]};
  return out;
}

namespace {

// The decimal a number text stands for: its significant digits without leading or trailing zeros
// and the power of ten of the last one ("-0012.50" is -, "125", -1; a zero has no digits). False
// for a text that is no number, or whose exponent does not fit.
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
};
bool decimalOf(std::string_view t, Decimal& d) {
  double v;
  if (!parseNumber(t, v)) return false;
  size_t i = 0;
  d = Decimal{};
  d.negative = t[0] == '-';
  if (t[0] == '-' || t[0] == '+') ++i;
  long fraction = 0;
  bool point = false;
  for (; i < t.size() && (t[i] == '.' || fundo2::isDigit(t[i])); ++i) {
    if (t[i] == '.') {
      point = true;
    } else {
      if (!(d.digits.empty() && t[i] == '0')) d.digits += t[i];
      if (point) ++fraction;
    }
  }
  long exponent = 0;
  if (i < t.size()) {  // parseNumber has checked that an exponent follows
    ++i;
    if (i < t.size() && t[i] == '+') ++i;
    auto r = std::from_chars(t.data() + i, t.data() + t.size(), exponent);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  }
  if (d.digits.empty()) return true;  // a zero, whatever its exponent
  if (exponent > 1000000 || exponent < -1000000) return false;
  size_t last = d.digits.find_last_not_of('0');
  long trailing = static_cast<long>(d.digits.size() - (last == std::string::npos ? 0 : last + 1));
  d.digits.resize(d.digits.size() - static_cast<size_t>(trailing));
  d.exponent = exponent - fraction + trailing;
  return true;
}

}  // namespace

bool sameNumber(std::string_view a, std::string_view b) {
  Decimal x, y;
  if (!decimalOf(trimmed(a), x) || !decimalOf(trimmed(b), y)) return false;
  if (x.digits.empty() || y.digits.empty()) return x.digits.empty() && y.digits.empty();
  return x.negative == y.negative && x.digits == y.digits && x.exponent == y.exponent;
}

std::string fixedText(std::string_view text, int decimals) {
  std::string_view t = trimmed(text);
  Decimal d;
  decimals = std::max(decimals, 0);
  // Done in decimal digits, not through a double: a value keeps every digit it has, and one with
  // more decimals than asked for keeps its text rather than being rounded.
  if (!decimalOf(t, d) || (!d.digits.empty() && d.exponent < -decimals)) return std::string(t);
  std::string scaled = d.digits.empty() ? std::string("0") : d.digits + std::string(static_cast<size_t>(d.exponent + decimals), '0');
  const size_t places = static_cast<size_t>(decimals);
  if (scaled.size() <= places) scaled.insert(0, places + 1 - scaled.size(), '0');
  // No "-0.00": a zero has no sign.
  std::string out = d.negative && !d.digits.empty() ? "-" : "";
  out += scaled.substr(0, scaled.size() - places);
  if (places) out += "." + scaled.substr(scaled.size() - places);
  return out;
}

char32_t unicodeOf(unsigned char byte) { return fundo2::cp1252Char(byte); }

int cp1252Of(char32_t c) {
  const char b = fundo2::cp1252Byte(c);
  return b == '?' && c != U'?' ? -1 : static_cast<unsigned char>(b);
}

const char32_t* codePage(const char* name) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<char32_t[]>> pages;
  std::lock_guard<std::mutex> lock(guard);
  auto found = pages.find(name);
  if (found != pages.end()) return found->second.get();
  std::unique_ptr<char32_t[]> table;
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    table = std::make_unique<char32_t[]>(256);
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b), out[8];
      char* inp = &in;
      char* outp = out;
      size_t inLeft = 1, outLeft = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      table[b] = 0;
      if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && inLeft == 0) {
        const std::string_view u(out, static_cast<size_t>(outp - out));
        size_t at = 0;
        if (!u.empty()) table[b] = fundo2::utf8Next(u, at);
      }
    }
    iconv_close(cd);
  }
  const char32_t* result = table.get();
  pages.emplace(name, std::move(table));
  return result;
}

std::string cp1252FromCodePage(std::string_view bytes, const char* name) {
  const char32_t* page = codePage(name);
  if (!page) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    int c = b < 0x80 ? b : cp1252Of(page[b]);
    out += c < 0 || (b >= 0x80 && page[b] == 0) ? '?' : static_cast<char>(c);
  }
  return out;
}

bool cp1252ToCodePage(std::string_view text, const char* name, std::string& out, size_t& at) {
  const char32_t* page = codePage(name);
  out.clear();
  if (!page) {
    out.assign(text);
    return true;
  }
  out.reserve(text.size());
  for (at = 0; at < text.size(); ++at) {
    const unsigned char b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    const char32_t c = unicodeOf(b);
    int found = -1;
    for (int k = 0x80; k < 0x100 && found < 0; ++k)
      if (page[k] == c) found = k;
    if (found < 0) return false;
    out += static_cast<char>(found);
  }
  return true;
}

}  // namespace dao
