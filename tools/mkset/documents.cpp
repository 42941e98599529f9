// Writes a set's documents: text files of CR LF lines, their .bcf control files, the .dcf list of
// documents kept elsewhere, the .ACF outline files, the document labels of the .FDC and the
// document and label-word entries of the value index.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "mkset.h"
#include "mkset_index.h"

namespace mkset {

namespace {

namespace fs = std::filesystem;

void need(bool ok, const std::string& what) {
  if (!ok) throw Error(what);
}

void writeFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  need(bool(out), "cannot create " + path.string());
  out.write(bytes.data(), std::streamsize(bytes.size()));
  need(bool(out), "cannot write " + path.string());
}

void le16(std::string& s, size_t at, int16_t v) {
  s[at] = char(uint16_t(v) & 0xFF);
  s[at + 1] = char(uint16_t(v) >> 8);
}
void le32(std::string& s, size_t at, int32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = char(uint32_t(v) >> (8 * k));
}

bool wordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

int16_t datCountOf(const Set& s) { return s.datCount.value_or(int16_t(s.dats.size())); }

int16_t numberOf(const Set& s, size_t i) {
  const Document& d = s.documents[i];
  return d.number ? d.number : int16_t(i + 1);
}

std::string folded(const std::string& t) {
  std::string x = t.substr(0, 15);
  for (char& c : x)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return x;
}

// Documents in the order of their index entries (by name, ignoring case): the order of the labels.
std::vector<size_t> byName(const Set& s) {
  std::vector<size_t> order(s.documents.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&s](size_t a, size_t b) {
    return folded(s.documents[a].name) < folded(s.documents[b].name);
  });
  return order;
}

// Documents in the order of their own index numbers: the engine's document positions.
std::vector<size_t> byNumber(const Set& s) {
  std::vector<size_t> order(s.documents.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&s](size_t a, size_t b) { return numberOf(s, a) < numberOf(s, b); });
  return order;
}

fs::path under(const std::string& directory, const std::string& path) {
  fs::path p(path);
  return p.is_absolute() ? p : fs::path(directory) / p;
}

// Collects word entries of one list: records per word, each once.
struct WordList {
  int16_t indexNumber, itemNumber;
  std::map<std::string, std::vector<int32_t>> words;
  void add(const std::string& text, int32_t record) {
    for (const std::string& w : indexWords(text)) {
      auto& list = words[w];
      if (list.empty() || list.back() != record) list.push_back(record);
    }
  }
  void put(std::vector<IndexItem>& out, const std::string& headName) const {
    IndexItem head;
    head.indexNumber = indexNumber;
    head.itemNumber = itemNumber;
    head.text = headName;
    head.count = int32_t(words.size());
    out.push_back(head);
    for (auto& [w, records] : words) {
      IndexItem it;
      it.indexNumber = indexNumber;
      it.itemNumber = itemNumber;
      it.typed = 1;
      it.type = 1;
      it.text = w;
      it.records = records;
      out.push_back(it);
    }
  }
};

}  // namespace

std::vector<std::string> indexWords(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    if (!wordByte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && wordByte(static_cast<unsigned char>(text[j]))) ++j;
    out.push_back(folded(text.substr(i, j - i)));
    i = j;
  }
  return out;
}

std::string documentLabels(const Set& s, Version version) {
  const size_t size = version == Version::V2 ? 256 : 64;
  std::string out;
  for (size_t i : byName(s)) {
    std::string l = s.documents[i].label.substr(0, size);
    l.resize(size, ' ');
    out += l;
  }
  return out;
}

std::vector<IndexItem> documentItems(const Set& s, int32_t labelOffset, Version version) {
  std::vector<IndexItem> out;
  const int16_t n = datCountOf(s);
  if (!s.documents.empty()) {
    const int16_t base = int16_t(10 * n + 2);
    IndexItem header;
    header.indexNumber = base;
    header.text = s.name;
    header.count = header.location = int32_t(s.documents.size());
    out.push_back(header);
    IndexItem labels;  // right after the header: a text entry sorts after its type-0 header
    labels.indexNumber = base;
    labels.type = 1;
    labels.count = labels.location = labelOffset;
    out.push_back(labels);
    WordList global{int16_t(10 * n + 1), 1, {}};
    std::vector<size_t> positions = byNumber(s);
    for (size_t p = 0; p < positions.size(); ++p) {
      const Document& d = s.documents[positions[p]];
      const int16_t k = numberOf(s, positions[p]);
      need(d.name.size() <= 15, "document name longer than 15 characters: " + d.name);
      IndexItem entry;
      entry.indexNumber = base;
      entry.itemNumber = 1;
      entry.typed = 1;
      entry.type = 1;
      entry.text = d.name;
      entry.count = entry.location = k;
      out.push_back(entry);
      WordList lines{int16_t(base + k), 1, {}};
      int32_t line = 0;
      for (const auto& page : d.pages)
        for (const std::string& l : page) {
          lines.add(l, ++line);
          global.add(l, int32_t(p + 1));
        }
      lines.put(out, "TEXT");
    }
    global.put(out, "TEXT");
  }
  if (s.wordIndex) {
    WordList all{int16_t(2 * n + 1), 1, {}};
    for (size_t di = 0; di < s.dats.size(); ++di) {
      const Dat& d = s.dats[di];
      const int16_t number = d.indexNumber ? d.indexNumber : int16_t(di + 1);
      WordList fields{int16_t(3 * n + number), 1, {}};
      for (size_t i = 0; i < d.fields.size(); ++i) {
        const Field& f = d.fields[i];
        fields.add(f.label, int32_t(i + 1));
        all.add(f.label, int32_t(di + 1));
        if (f.values.empty() || !f.depGroup.empty()) continue;
        WordList values{int16_t(4 * n + number), int16_t(i + 1), {}};
        // A version-2 set counts value-label records from 0, a version-1 set from 1.
        const int32_t first = version == Version::V2 ? 0 : 1;
        for (size_t j = 0; j < f.values.size(); ++j) values.add(f.values[j].label, int32_t(j) + first);
        values.put(out, f.name);
      }
      fields.put(out, "TEXT");
    }
    all.put(out, "TEXT");
  }
  return out;
}

void writeDocuments(const Set& s, const std::string& directory, const Options& o, Placement& p) {
  (void)o;
  std::string dcf;
  for (const Document& d : s.documents) {
    std::string text, table;
    std::vector<int32_t> offsets, tops;
    for (size_t pg = 0; pg < d.pages.size(); ++pg) {
      tops.push_back(int32_t(offsets.size()));
      for (size_t k = 0; k < d.pages[pg].size(); ++k) {
        offsets.push_back(int32_t(text.size()));
        text += d.pages[pg][k];
        bool last = pg + 1 == d.pages.size() && k + 1 == d.pages[pg].size();
        if (!last || d.lastLineEnd) text += "\r\n";
      }
    }
    std::string bcf(6 + 4 * (tops.size() + offsets.size()), '\0');
    le16(bcf, 0, int16_t(tops.size()));
    le32(bcf, 2, int32_t(offsets.size()));
    for (size_t k = 0; k < tops.size(); ++k) le32(bcf, 6 + 4 * k, tops[k]);
    for (size_t k = 0; k < offsets.size(); ++k) le32(bcf, 6 + 4 * (tops.size() + k), offsets[k]);
    fs::path home = under(directory, d.directory);
    fs::path textPath = d.listed && !d.textAt.empty() ? under(directory, d.textAt) : home / d.name;
    fs::path bcfPath = home / replaceExtension(d.name, ".bcf");
    writeFile(textPath, text);
    writeFile(bcfPath, bcf);
    p.docPaths.push_back(textPath.string());
    p.bcfPaths.push_back(bcfPath.string());
    if (d.listed) dcf += d.name + "," + *d.listed + "\r\n";
  }
  if (!dcf.empty()) {
    p.dcfPath = (under(directory, s.dcfDirectory) / (s.name + ".dcf")).string();
    writeFile(p.dcfPath, dcf);
  }
  for (const Outline& outline : s.outlines) {
    std::string t = outline.title + "\r\n\r\n" +
                    std::to_string(outline.announced.value_or(int(outline.entries.size()))) + "\r\n";
    for (const OutlineEntry& e : outline.entries) t += e.label + "\r\n";
    for (const OutlineEntry& e : outline.entries) t += e.name + "\r\n";
    fs::path path = under(directory, outline.directory) / outline.file;
    writeFile(path, t);
    p.outlinePaths.push_back(path.string());
  }
}

Document codebook(const Set& s, const std::string& name, const std::string& label) {
  Document d;
  d.name = name;
  d.label = label;
  std::vector<std::string> first = {"Codebook", s.label, "", "Dats of the set " + s.name + ":"};
  for (const Dat& dat : s.dats)
    first.push_back("  " + dat.name + "  " + dat.label + " (" +
                    std::to_string(dat.storedRecordCount()) + " records)");
  d.pages.push_back(first);
  static const char* types[] = {"", "text", "whole number", "real number"};
  for (const Dat& dat : s.dats) {
    std::vector<std::string> page = {"Dat " + dat.name + ": " + dat.label,
                                     std::to_string(dat.storedRecordCount()) + " records of " +
                                         std::to_string(recordLength(dat)) + " characters",
                                     ""};
    for (const Field& f : dat.fields) {
      std::string kind = f.type >= 1 && f.type <= 3 ? types[f.type] : "other";
      // A real's codes are read with its implied decimals: say how, or its codes mislead.
      if (f.type == 3 && f.implied > 0)
        kind += " with " + std::to_string(f.implied) + " implied decimal" + (f.implied == 1 ? "" : "s") + ": 150 is " +
                (f.implied == 1 ? "15.0" : f.implied == 2 ? "1.50" : "0." + std::string(size_t(f.implied - 3), '0') + "150");
      else if (f.type == 3 && f.implied < 0)
        kind += " in units of 1" + std::string(size_t(-f.implied), '0') + ": 150 is 150" + std::string(size_t(-f.implied), '0');
      page.push_back(f.name + "  " + f.label + "  (columns " + std::to_string(f.start) + "-" +
                     std::to_string(f.start + f.length - 1) + ", " + kind + ")");
      for (const ValueLabel& v : f.values) page.push_back("    " + v.code + "  " + v.label);
    }
    d.pages.push_back(page);
  }
  return d;
}

}  // namespace mkset
