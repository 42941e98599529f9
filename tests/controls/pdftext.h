// Reads the text lines back out of a PDF that Qt's printer wrote: its streams are inflated, the
// fonts' ToUnicode maps give each glyph id its character, and the glyphs shown between BT and ET are
// gathered into lines by their vertical position on each page (a new page starts a new set of
// lines). Enough for checking what was printed; not a general PDF reader.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pdftext {

inline std::string inflate(const std::string& data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  std::string out;
  char buffer[16384];
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    r = ::inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return r == Z_STREAM_END ? out : std::string();
}

// Every stream's contents, inflated where it was compressed.
inline std::vector<std::string> streams(const std::string& pdf) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = pdf.find("stream", at)) != std::string::npos) {
    if (at >= 3 && pdf.compare(at - 3, 3, "end") == 0) {
      at += 6;
      continue;
    }
    size_t begin = at + 6;
    if (begin < pdf.size() && pdf[begin] == '\r') ++begin;
    if (begin < pdf.size() && pdf[begin] == '\n') ++begin;
    const size_t end = pdf.find("endstream", begin);
    if (end == std::string::npos) break;
    const std::string raw = pdf.substr(begin, end - begin);
    const std::string inflated = inflate(raw);
    out.push_back(inflated.empty() ? raw : inflated);
    at = end + 9;
  }
  return out;
}

inline unsigned hexValue(const std::string& h) { return unsigned(std::strtoul(h.c_str(), nullptr, 16)); }

// Glyph ids to characters from the bfchar and bfrange sections of the ToUnicode maps (a range's
// destination is a first character or an array of characters). Qt maps the blank's glyph to a tab.
inline std::map<unsigned, char32_t> unicodeMap(const std::vector<std::string>& all) {
  std::map<unsigned, char32_t> map;
  for (const std::string& s : all) {
    size_t at = 0;
    while ((at = s.find("beginbf", at)) != std::string::npos) {
      const bool range = s.compare(at, 12, "beginbfrange") == 0;
      const size_t end = s.find("endbf", at);
      // Tokens: hex values, "[" and "]".
      std::vector<std::string> t;
      for (size_t i = at + 11; i < end; ++i) {
        if (s[i] == '[' || s[i] == ']') t.push_back(std::string(1, s[i]));
        if (s[i] != '<') continue;
        const size_t close = s.find('>', i);
        t.push_back(s.substr(i + 1, close - i - 1));
        i = close;
      }
      auto put = [&map](unsigned g, unsigned u) { map[g] = char32_t(u == 9 ? 32 : u); };
      for (size_t i = 0; i < t.size();) {
        if (!range && i + 1 < t.size()) {
          put(hexValue(t[i]), hexValue(t[i + 1]));
          i += 2;
        } else if (range && i + 2 < t.size()) {
          const unsigned lo = hexValue(t[i]), hi = hexValue(t[i + 1]);
          if (t[i + 2] == "[") {
            size_t k = i + 3;
            for (unsigned g = lo; g <= hi && k < t.size() && t[k] != "]"; ++g, ++k) put(g, hexValue(t[k]));
            while (k < t.size() && t[k] != "]") ++k;
            i = k + 1;
          } else {
            for (unsigned g = lo, k = 0; g <= hi; ++g, ++k) put(g, hexValue(t[i + 2]) + k);
            i += 3;
          }
        } else {
          break;
        }
      }
      at = end;
    }
  }
  return map;
}

// The text lines of the document in page order, each line's glyphs in the order shown.
inline std::vector<std::string> lines(const std::string& pdf) {
  const std::vector<std::string> all = streams(pdf);
  const std::map<unsigned, char32_t> map = unicodeMap(all);
  std::vector<std::string> out;
  for (const std::string& s : all) {
    if (s.find("BT") == std::string::npos || s.find("Tj") == std::string::npos) continue;
    std::map<double, std::string> page;  // by vertical position, top first
    std::istringstream in(s);
    std::vector<std::string> operands;
    double y = 0;
    std::string word;
    while (in >> word) {
      if (word == "Tm" && operands.size() >= 6) {
        y = std::strtod(operands[operands.size() - 1].c_str(), nullptr);
      } else if (word == "Td" && operands.size() >= 2) {
        y += std::strtod(operands[operands.size() - 1].c_str(), nullptr);
      } else if (word == "Tj" && !operands.empty()) {
        const std::string& h = operands.back();
        std::string& line = page[-y];
        for (size_t i = 1; i + 4 <= h.size() - 1; i += 4) {
          auto it = map.find(hexValue(h.substr(i, 4)));
          line += it == map.end() ? '?' : char(it->second);
        }
      }
      if (word.size() == 2 && std::isalpha(static_cast<unsigned char>(word[0])) && word != "Tm" && word != "Td")
        operands.clear();
      else if (word == "Tm" || word == "Td" || word == "Tj")
        operands.clear();
      else
        operands.push_back(word);
    }
    for (auto& [key, line] : page) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      while (!line.empty() && line.front() == ' ') line.erase(0, 1);
      out.push_back(line);
    }
  }
  return out;
}

}  // namespace pdftext
