// Safe replacement of a file and the Windows-1252 code page (to and from UTF-8, UTF-16 and the other
// code pages of older files, which go through the C library's iconv).
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "fundo2.h"
#include "fylo2.h"
#include "internal.h"
#include "xls.h"

namespace xls {

void replaceFile(const std::string& path, const std::string& bytes) {
  fylo2::Replacement out;
  bool ok = out.open(path) && out.write(bytes.data(), bytes.size());
  if (!ok || !out.commit()) throw Error("The file " + path + " cannot be written: " + fylo2::failureCause(out));
}

std::u16string codePageToUtf16(const std::string& bytes, int codePage) {
  // 1252 itself, no record at all, ASCII and the ANSI mark of the oldest versions.
  bool ascii = true;
  for (unsigned char b : bytes) ascii = ascii && b < 0x80;
  if (ascii || codePage == 1252 || codePage == 0 || codePage == 367 || codePage == 32769) return fundo2::cp1252ToUtf16(bytes);
  std::string from = codePage == 10000 || codePage == 32768 ? "MACINTOSH" : "CP" + std::to_string(codePage);
  iconv_t cd = ::iconv_open("UTF-16LE", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return fundo2::cp1252ToUtf16(bytes);  // a code page the system lacks: taken as 1252
  std::string out;
  std::string in = bytes;
  char* src = in.data();
  size_t left = in.size();
  char buf[256];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = ::iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // A byte the code page does not define (or a character cut off at the end).
      out.append("?\0", 2);
      ++src;
      --left;
    }
  }
  ::iconv_close(cd);
  std::u16string text;
  for (size_t i = 0; i + 1 < out.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(out[i]) | static_cast<unsigned char>(out[i + 1]) << 8));
  return text;
}

std::string codePageToCp1252(const std::string& bytes, int codePage) {
  if (codePage == 1252 || codePage == 0 || codePage == 367 || codePage == 32769) return bytes;
  return fundo2::utf16ToCp1252(codePageToUtf16(bytes, codePage));
}

}  // namespace xls
