// Windows-1252 and Unicode: the one table of the code page, for every layer that turns set texts
// into UTF-8 or UTF-16 (the forms, the worksheet files, the database drivers) and back.
#include <cstring>

#include "fundo2.h"

namespace fundo2 {

namespace {

// Bytes 0x80-0x9F. The five bytes the code page leaves undefined stand for the C1 control of the
// same number, as the platform's own conversion has them, so every byte round-trips.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// Eight bytes at a time: a driver converts each value of each record.
bool isAscii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

char16_t cp1252Char(unsigned char byte) { return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte; }

char cp1252Byte(char32_t character) {
  if (character < 0x80 || (character >= 0xA0 && character < 0x100)) return static_cast<char>(character);
  for (int k = 0; k < 32; ++k)
    if (kHigh[k] == character) return static_cast<char>(0x80 + k);
  return '?';
}

std::string cp1252ToUtf8(std::string_view bytes) {
  if (isAscii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (unsigned char b : bytes) {
    const char32_t c = cp1252Char(b);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

char32_t utf8Next(std::string_view text, std::size_t& at) {
  const unsigned char b = static_cast<unsigned char>(text[at++]);
  if (b < 0x80) return b;
  std::size_t more;
  char32_t c, least;
  if (b >= 0xC0 && b < 0xE0) {
    more = 1, c = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b < 0xF0) {
    more = 2, c = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b < 0xF8) {
    more = 3, c = b & 0x07, least = 0x10000;
  } else {
    return kNoCharacter;  // a byte that begins no sequence
  }
  for (; more > 0; --more) {
    // A sequence broken off or cut short: the byte that breaks it is read afresh.
    if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return kNoCharacter;
    c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return kNoCharacter;
  return c;
}

std::string utf8ToCp1252(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(cp1252Byte(utf8Next(text, i)));
  return out;
}

std::u16string cp1252ToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) out.push_back(cp1252Char(b));
  return out;
}

std::string utf16ToCp1252(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ++i;  // one "?" a pair
      out.push_back('?');
      continue;
    }
    out.push_back(cp1252Byte(c));
  }
  return out;
}

}  // namespace fundo2
