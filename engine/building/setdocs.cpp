// A built set's documents: each a text file of CR LF lines beside the set with its control file
// (page count, line count, the first line of each page, each line's byte offset), the document
// outline file the set's window lists them by, the labels at the end of the .FDC, and the value
// index entries the document series is read from: the header
// and label entries, one entry a document, and the word lists that searches use (each document's
// words by line, every document's words by document).
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine.h"
#include "index/index.h"

namespace nolk {

namespace {

bool wordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// A word as the index keeps it: its first 15 characters in lower case.
std::string folded(std::string_view word) {
  std::string w(word.substr(0, 15));
  fundo2::memlwr(w.data(), int(w.size()));
  return w;
}

void pageEntry(uint8_t* p, int16_t indexNumber, int16_t item, uint8_t typed, uint8_t type, uint8_t flags,
               int32_t count, int32_t location, std::string_view value) {
  std::memset(p, 0, 40);
  put16(p, indexNumber);
  put16(p + 2, item);
  p[4] = typed;
  p[5] = type;
  p[7] = flags;
  put32(p + 8, count);
  put32(p + 12, location);
  put32(p + 16, -1);
  std::memcpy(p + 24, value.data(), std::min<size_t>(value.size(), 15));
}

bool addEntry(NolkSet* set, int16_t indexNumber, int16_t item, uint8_t typed, uint8_t type, int32_t count,
              int32_t location, std::string_view value, uint8_t flags = 0) {
  uint8_t entry[40];
  pageEntry(entry, indexNumber, item, typed, type, flags, count, location, value);
  return NOLKIndexAdd(set, entry, 0) == 1;
}

// Replaces a file beside the set whole: a temporary first, renamed into place.
bool writeWhole(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

// Appends to the .AUX; the offset the bytes start at, or -1.
int64_t appendAux(NolkSet* set, const std::string& bytes) {
  const std::string path = fylo2::folderPrefix(set->ext->setPath) +
                           reinterpret_cast<const char*>(set->header) + fundo2::loadstat(module(), 240);
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return -1;
  int64_t at = std::fseek(f, 0, SEEK_END) == 0 ? int64_t(::ftello(f)) : -1;
  bool ok = at >= 0 && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  return ok && at <= INT32_MAX ? at : -1;
}

// One list of words, each with the items (lines or documents, from 1) it occurs in.
struct WordList {
  std::map<std::string, std::vector<int32_t>> words;

  void add(std::string_view text, int32_t item) {
    for (size_t i = 0; i < text.size();) {
      if (!wordByte(static_cast<unsigned char>(text[i]))) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < text.size() && wordByte(static_cast<unsigned char>(text[j]))) ++j;
      std::vector<int32_t>& items = words[folded(text.substr(i, j - i))];
      if (items.empty() || items.back() != item) items.push_back(item);
      i = j;
    }
  }

  bool put(NolkSet* set, int16_t indexNumber) const {
    if (!addEntry(set, indexNumber, 1, 0, 0, int32_t(words.size()), 0, "TEXT")) return false;
    for (const auto& [word, items] : words) {
      if (items.size() == 1) {
        if (!addEntry(set, indexNumber, 1, 1, 1, 1, items[0], word, 1)) return false;
        continue;
      }
      std::string list(items.size() * 4, '\0');
      for (size_t k = 0; k < items.size(); ++k) put32(reinterpret_cast<uint8_t*>(&list[4 * k]), items[k]);
      const int64_t at = appendAux(set, list);
      if (at < 0 || !addEntry(set, indexNumber, 1, 1, 1, int32_t(items.size()), int32_t(at), word)) return false;
    }
    return true;
  }
};

struct Document {
  std::string name, label;
  std::vector<std::string> lines;
  std::vector<int32_t> tops;  // the first line of each page, from 0
};

Document split(const char* name, const char* label, const char* text) {
  Document d;
  d.name = name;
  d.label = label ? label : "";
  d.tops.push_back(0);
  std::string_view t = text ? text : "";
  while (!t.empty()) {
    size_t end = t.find('\n');
    std::string_view line = t.substr(0, end);
    t = end == std::string_view::npos ? std::string_view() : t.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "\f") {
      if (d.tops.back() != int32_t(d.lines.size())) d.tops.push_back(int32_t(d.lines.size()));
      continue;
    }
    d.lines.emplace_back(line);
  }
  return d;
}

bool validName(const char* name) {
  if (!name || !*name || std::strlen(name) > 15) return false;
  for (const char* c = name; *c; ++c)
    if (*c == '/' || *c == '\\' || *c == ':' || static_cast<unsigned char>(*c) < 0x20) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace

}  // namespace nolk

using namespace nolk;

extern "C" {

int16_t NOLKDocsPut(NolkSet* set, int16_t count, const char* const* names, const char* const* labels,
                    const char* const* texts) {
  if (!set || !set->ext || isV1(set) || !set->ext->fdc || count < 1 || !names || !texts) return 0;
  std::vector<Document> docs;
  for (int16_t i = 0; i < count; ++i) {
    if (!validName(names[i]) || (labels && labels[i] && std::strchr(labels[i], '\n'))) return 0;
    for (const Document& d : docs)
      if (fundo2::sameIgnoringCase(d.name.c_str(), names[i])) return 0;
    docs.push_back(split(names[i], labels ? labels[i] : "", texts[i]));
  }
  const std::string dir = fylo2::folderPrefix(set->ext->setPath);
  for (const Document& d : docs) {
    std::string text, control(6, '\0');
    std::vector<int32_t> offsets;
    for (const std::string& line : d.lines) {
      offsets.push_back(int32_t(text.size()));
      text += line;
      text += "\r\n";
    }
    put16(reinterpret_cast<uint8_t*>(&control[0]), int16_t(d.tops.size()));
    put32(reinterpret_cast<uint8_t*>(&control[2]), int32_t(offsets.size()));
    for (int32_t v : d.tops) control.append(4, '\0'), put32(reinterpret_cast<uint8_t*>(&control[control.size() - 4]), v);
    for (int32_t v : offsets) control.append(4, '\0'), put32(reinterpret_cast<uint8_t*>(&control[control.size() - 4]), v);
    if (!writeWhole(dir + d.name, text) ||
        !writeWhole(replaceExtension(dir + d.name, module()->find(12368)), control))
      return 0;
  }
  // The document outline the set's window lists them by: its title, a blank line, the count, the
  // labels, then the names.
  const std::string setName = reinterpret_cast<const char*>(set->header);
  std::string outline = "Documents\r\n\r\n" + std::to_string(docs.size()) + "\r\n";
  for (const Document& d : docs) outline += d.label + "\r\n";
  for (const Document& d : docs) outline += d.name + "\r\n";
  char acf[300];
  std::snprintf(acf, sizeof acf, module()->find(8304), setName.substr(0, 4).c_str(), 1);
  if (!writeWhole(dir + acf, outline)) return 0;
  // The labels in the order of the documents' entries: by name, ignoring case.
  std::vector<size_t> byName(docs.size());
  for (size_t i = 0; i < byName.size(); ++i) byName[i] = i;
  std::stable_sort(byName.begin(), byName.end(),
                   [&](size_t a, size_t b) { return folded(docs[a].name) < folded(docs[b].name); });
  const size_t size = size_t(labelSize(set));
  std::string block;
  for (size_t i : byName) {
    std::string l = docs[i].label.substr(0, size);
    l.resize(size, ' ');
    block += l;
  }
  const int64_t at = fylo2::wfilelength(set->ext->fdc);
  if (at < 0 || at + int64_t(block.size()) > INT32_MAX ||
      fylo2::wfwrites(set->ext->fdc, block.data(), int32_t(block.size()), int32_t(at)) != int32_t(block.size()))
    return 0;
  const int16_t dats = get16(set->header + 274);
  const int16_t base = int16_t(10 * dats + 2);
  if (!addEntry(set, base, 0, 0, 0, count, count, setName) || !addEntry(set, base, 0, 0, 1, int32_t(at), int32_t(at), ""))
    return 0;
  WordList global;
  for (size_t p = 0; p < docs.size(); ++p) {
    const int16_t k = int16_t(p + 1);
    if (!addEntry(set, base, 1, 1, 1, k, k, docs[p].name)) return 0;
    WordList lines;
    for (size_t l = 0; l < docs[p].lines.size(); ++l) {
      lines.add(docs[p].lines[l], int32_t(l + 1));
      global.add(docs[p].lines[l], int32_t(p + 1));
    }
    if (!lines.put(set, int16_t(base + k))) return 0;
  }
  return global.put(set, int16_t(base - 1)) ? 1 : 0;
}

}  // extern "C"
