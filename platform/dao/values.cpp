// Values as the drivers write and read them: numbers in text form, independent of the locale, and
// the single-byte code pages that table files may be written in, converted to and from the
// Windows-1252 text of this interface through the C library's converter.
#include <iconv.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "internal.h"

namespace dao {

std::string_view trimmed(std::string_view text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

bool parseNumber(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* p = text.data();
  const char* end = p + text.size();
  // from_chars takes no "+"; a sign alone or a point alone is no number.
  const char* digits = p + (*p == '+' || *p == '-' ? 1 : 0);
  if (digits == end || !(std::isdigit(static_cast<unsigned char>(*digits)) ||
                         (*digits == '.' && digits + 1 < end && std::isdigit(static_cast<unsigned char>(digits[1])))))
    return false;
  auto r = std::from_chars(*p == '+' ? p + 1 : p, end, value, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

std::string numberText(double value) {
  if (!std::isfinite(value)) return {};
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

std::string fixedText(std::string_view text, int decimals) {
  std::string_view t = trimmed(text);
  double v;
  if (!parseNumber(t, v)) return std::string(t);
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::max(decimals, 0));
  if (r.ec != std::errc()) return std::string(t);
  std::string out(buf, r.ptr);
  // No "-0.00": a zero has no sign.
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

namespace {

// One UTF-8 character's code point at `at`, moving past it; 0xFFFD for a damaged sequence.
char32_t nextCodePoint(const std::string& s, size_t& at) {
  unsigned char c = s[at++];
  if (c < 0x80) return c;
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (more < 0 || at + size_t(more) > s.size()) return 0xFFFD;
  char32_t u = c & (0x3F >> more);
  for (int k = 0; k < more; ++k) u = (u << 6) | (static_cast<unsigned char>(s[at++]) & 0x3F);
  return u;
}

// The 1252 table: the characters of its bytes, and the bytes of its characters.
struct Cp1252 {
  char32_t chars[256];
  std::map<char32_t, unsigned char> bytes;
  Cp1252() {
    for (int b = 0; b < 256; ++b) {
      std::string u = utf8FromCp1252(std::string(1, static_cast<char>(b)));
      size_t at = 0;
      chars[b] = nextCodePoint(u, at);
      bytes.emplace(chars[b], static_cast<unsigned char>(b));
    }
  }
};
const Cp1252& cp1252() {
  static const Cp1252 table;
  return table;
}

}  // namespace

char32_t unicodeOf(unsigned char byte) { return cp1252().chars[byte]; }

int cp1252Of(char32_t c) {
  const auto& bytes = cp1252().bytes;
  auto it = bytes.find(c);
  return it == bytes.end() ? -1 : it->second;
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
        std::string u(out, static_cast<size_t>(outp - out));
        size_t at = 0;
        if (!u.empty()) table[b] = nextCodePoint(u, at);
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

}  // namespace dao
