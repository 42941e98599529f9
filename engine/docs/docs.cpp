// Documents: the document series built from the value index when a set is opened with D, and
// document handles that serve names, labels, lines and page tops from the text file and its .bcf
// control file (page count, line count, page table of first lines, line table of byte offsets).
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "docs/docs.h"
#include "index/index.h"

namespace nolk {

namespace {

constexpr int kDocEntryValue = 15;  // a version-2 entry's text holds at most 15 characters

void warnId(int id) { fundo2::w(0, fundo2::loadstat(module(), id)); }
void warnIdWith(int id, const char* argument) {
  fundo2::wf(0, fundo2::loadstat(module(), id), argument);
}

int16_t datCount(const NolkSet* set) { return get16(set->header + 274); }

std::vector<NolkDoc>* series(NolkSet* set) {
  return set && set->ext && set->ext->docs ? &set->ext->docs->records : nullptr;
}

// Document record i of the series, checked against the set's document count.
NolkDoc* ithRecord(NolkSet* set, int16_t i) {
  std::vector<NolkDoc>* s = series(set);
  if (!s) return nullptr;
  if (i < 0 || i >= NOLKDocCount(set) || size_t(i) >= s->size()) {
    warnId(12448);
    return nullptr;
  }
  return &(*s)[size_t(i)];
}

void setName(NolkDoc& d, const char* name) {
  // The dat record's name area holds 20 bytes; a document's name at most 15 characters.
  std::snprintf(reinterpret_cast<char*>(d.dat.record), 17, "%s", name);
}

// A path stored in a set file: "\" read as "/", a leading drive letter and colon dropped; when it
// does not exist, the set's directory followed by its last component.
std::string storedPath(const NolkSet* set, std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() >= 2 && path[1] == ':' && fundo2::isLetter(path[0]))
    path.erase(0, 2);
  if (isRegularFile(path)) return path;
  char dir[260];
  return std::string(componentPath(set, 3, 2, dir)) + fylo2::fileName(path);
}

// The .dcf line of a document: the text after the first comma of the first line that begins
// with the document's name. False when there is none.
bool listedPath(NolkSet* set, const char* name, std::string& out) {
  char dir[260];
  std::string path = std::string(componentPath(set, 0, 2, dir)) +
                     reinterpret_cast<const char*>(set->header) + ".dcf";
  if (!isRegularFile(path)) return false;
  char resolved[fylo2::kPathMax];
  fylo2::resolveExisting(path.c_str(), resolved, sizeof resolved);
  std::ifstream in(resolved, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Lines of at most 259 characters; a longer one is cut, never read as two.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 259) line.resize(259);
    if (!fundo2::startsWithIgnoringCase(line, name)) continue;
    size_t comma = line.find(',');
    if (comma == std::string::npos || comma + 1 == line.size()) return false;
    out = storedPath(set, line.substr(comma + 1));
    return true;
  }
  return false;
}

// Reads the control file's header (page count, line count) into the record.
bool readControlHeader(NolkDoc& d, const NolkSet* set, const std::string& path) {
  if (!isRegularFile(path)) {
    warnIdWith(12384, path.c_str());
    return false;
  }
  fylo2::File* f = fylo2::wfopenb(path.c_str(), "r", 512);
  uint8_t head[6];
  bool ok = readAt(f, 0, head, 6);
  int64_t length = ok ? fylo2::wfilelength(f) : 0;
  fylo2::wfclose(f);
  int16_t pages = ok ? get16(head) : 0;
  int32_t lines = ok ? get32(head + 2) : 0;
  // Both tables must lie inside the file, or a page top or line offset would be read past it.
  if (!ok || pages < 0 || lines < 0 || 6 + 4 * (int64_t(pages) + lines) > length) {
    warnIdWith(12384, path.c_str());
    return false;
  }
  d.pageCount = pages;
  d.lineCount = lines;
  d.pageTable = 6;
  d.lineTable = 4 * pages + 6;
  setRecordCount(d, set, lines);
  return true;
}

// The key of the documents header: index number 10n + 2, item 0, type bytes 0, the set name.
Entry headerKey(const NolkSet* set) {
  Entry key;
  key.indexNumber = int16_t(10 * datCount(set) + 2);
  key.setText(reinterpret_cast<const char*>(set->header));
  return key;
}

bool documentEntries(NolkSet* set, IndexFile& f, std::vector<NolkDoc>& docs, bool& any) {
  any = false;
  Entry e;
  bool found = false;
  if (seek(f, headerKey(set), e, &found) != 1 && !found) return true;
  const int16_t base = int16_t(10 * datCount(set) + 2);
  if (e.indexNumber != base) return true;
  Entry labels;
  if (!walkNext(f, labels) || labels.indexNumber != base) return true;
  any = true;
  const int32_t labelOffset = labels.count;
  Entry entry;
  for (int d = 0; walkNext(f, entry) && entry.indexNumber == base; ++d) {
    NolkDoc doc{};
    char name[17] = {};
    std::memcpy(name, entry.value, kDocEntryValue);
    setName(doc, name);
    doc.itemNumber = 1;
    const int32_t k = f.v1() ? entry.count : entry.location;
    put16(doc.dat.record + 48, int16_t(base + k));
    if (!readLabel(set, int64_t(labelOffset) + int64_t(d) * labelSize(set), doc.label)) {
      warnId(12336);  // the index points outside the .FDC
      return false;
    }
    char dir[260];
    std::string own = componentPath(set, 3, 2, dir), import = componentPath(set, 0, 2, dir);
    std::string directory;
    if (isRegularFile(own + name)) {
      directory = own;
    } else if (isRegularFile(import + name)) {
      directory = import;
    } else if (!isV1(set)) {
      std::string alternate;
      if (!listedPath(set, name, alternate) || alternate.size() >= sizeof doc.alternate) {
        warnIdWith(12352, (import + name).c_str());
        return false;
      }
      std::snprintf(doc.alternate, sizeof doc.alternate, "%s", alternate.c_str());
      directory = import;
    } else {
      warnIdWith(12352, (import + name).c_str());
      return false;
    }
    if (directory.size() + std::strlen(name) >= sizeof doc.directory) return false;
    std::snprintf(doc.directory, sizeof doc.directory, "%s", directory.c_str());
    if (!readControlHeader(doc, set, replaceExtension(directory + name, module()->find(12368))))
      return false;
    docs.push_back(doc);
  }
  return true;
}

}  // namespace

void setRecordCount(NolkDoc& d, const NolkSet* set, int32_t records) {
  const int32_t r = isV1(set) ? 48608 : 32576;
  put32(d.dat.record + 68, records);
  put32(d.dat.record + 20, records > 0 ? (records - 1) / r + 1 : 1);
}

NolkDoc listRecord(NolkSet* set, const char* name, int16_t indexNumber, int16_t itemNumber,
                   int32_t records) {
  NolkDoc d{};
  setName(d, name);
  d.itemNumber = itemNumber;
  put16(d.dat.record + 48, indexNumber);
  setRecordCount(d, set, records);
  return d;
}

bool isDocument(const NolkDoc* doc) {
  return doc->dat.set && get16(doc->dat.record + 48) >= 10 * datCount(doc->dat.set) + 2;
}

NolkDoc* newListHandle(const NolkDoc& record) {
  auto* doc = new NolkDoc(record);
  doc->dat.set = record.dat.set;
  doc->dat.fields = nullptr;
  doc->dat.layout = nullptr;
  doc->dat.names = nullptr;
  doc->dat.reader = nullptr;
  doc->dat.weightField = -1;
  doc->dat.record[52] = 0;
  put16(doc->dat.record + 52, 256);  // record length
  doc->dat.record[54] |= 0x02;
  put16(doc->dat.record + 64, 1);
  doc->field.dat = &doc->dat;
  if (!doc->field.record[0]) std::snprintf(reinterpret_cast<char*>(doc->field.record), 20, "TEXT");
  put16(doc->field.record + 32, 1);
  put16(doc->field.record + 34, 256);
  doc->field.record[36] = 1;
  doc->field.record[44] = 0x30;  // Key and FreeText
  doc->resultMap = createMap(record.dat.set, nullptr);
  if (!doc->resultMap) {
    delete doc;
    return nullptr;
  }
  return doc;
}

bool loadDocuments(NolkSet* set) {
  auto* s = new DocSeries{};
  set->ext->docs = s;
  IndexFile* f = setIndexFile(set, isV1(set) ? 1 : 0);
  bool any = false;
  if (f && set->ext->fdc && !documentEntries(set, *f, s->records, any)) return false;
  for (NolkDoc& d : s->records) d.dat.set = set;
  std::stable_sort(s->records.begin(), s->records.end(), [](const NolkDoc& a, const NolkDoc& b) {
    return get16(a.dat.record + 48) < get16(b.dat.record + 48);
  });
  const char* name = reinterpret_cast<const char*>(set->header);
  const int16_t n = datCount(set);
  if (any) {
    Entry e;
    if (seek(*f, headerKey(set), e) != 1) {
      warnId(12336);
      return false;
    }
    s->records.push_back(listRecord(set, name, int16_t(10 * n + 1), 1, f->v1() ? e.count : e.location));
  }
  s->records.push_back(listRecord(set, name, int16_t(2 * n + 1), 1, n));
  for (NolkDoc& d : s->records) d.dat.set = set;
  put16(set->header + 12, int16_t(s->records.size() >= 3 ? s->records.size() - 2 : 0));
  return true;
}

void freeDocuments(NolkSet* set) {
  if (!set || !set->ext) return;
  delete set->ext->docs;
  set->ext->docs = nullptr;
}

void freeTokens(NolkDocTokens& t) {
  delete[] t.words;
  delete[] t.text;
  t = NolkDocTokens{};
}

void clearResult(NolkDoc* doc) {
  resetMap(doc->resultMap);
  CursorFree(doc->cursor);
  doc->cursor = nullptr;
  doc->found = 0;
  doc->last = doc->word = doc->accumulated = MapResult{};
}

}  // namespace nolk

using namespace nolk;

namespace {

// A document handle, refusing list handles (message 12464).
NolkDoc* documentOf(NolkDoc* doc) {
  if (!doc) return nullptr;
  if (!isDocument(doc) || !doc->text) {
    fundo2::w(0, fundo2::loadstat(module(), 12464));
    return nullptr;
  }
  return doc;
}

int32_t tableElement(NolkDoc* doc, int32_t offset, int32_t i, bool& ok) {
  uint8_t b[4];
  ok = readAt(doc->control, int64_t(offset) + 4 * int64_t(i), b, 4);
  return ok ? get32(b) : 0;
}

}  // namespace

extern "C" {

NolkDoc* NOLKIthDocOpen(NolkSet* set, int16_t i) {
  NolkDoc* record = ithRecord(set, i);
  if (!record) return nullptr;
  std::string path = std::string(record->directory) + NOLKName(record);
  std::string textPath = record->alternate[0] ? record->alternate : path;
  std::string controlPath = replaceExtension(path, module()->find(12368));
  for (const std::string& p : {textPath, controlPath}) {
    if (!isRegularFile(p)) {
      fundo2::wf(0, fundo2::loadstat(module(), 12384), p.c_str());
      return nullptr;
    }
  }
  NolkDoc* doc = newListHandle(*record);
  if (!doc) return nullptr;
  doc->text = fylo2::wfopenb(textPath.c_str(), "r", 512);
  doc->control = fylo2::wfopenb(controlPath.c_str(), "r", 512);
  // The control file may have changed since the set was opened: its tables must still fit.
  uint8_t head[6];
  if (!readAt(doc->control, 0, head, 6) || get16(head) != doc->pageCount ||
      get32(head + 2) != doc->lineCount) {
    fundo2::wf(0, fundo2::loadstat(module(), 12384), controlPath.c_str());
    NOLKDocClose(doc);
    return nullptr;
  }
  return doc;
}

NolkDoc* NOLKDocOpen(NolkSet* set, const char* name) {
  std::vector<NolkDoc>* s = series(set);
  if (!s || !name) return nullptr;
  for (int16_t i = 0; i < NOLKDocCount(set) && size_t(i) < s->size(); ++i)
    if (fundo2::sameIgnoringCase(NOLKName(&(*s)[size_t(i)]), name)) return NOLKIthDocOpen(set, i);
  return nullptr;
}

void NOLKDocClose(NolkDoc* doc) {
  if (!doc) return;
  fylo2::wfclose(doc->control);
  fylo2::wfclose(doc->text);
  CursorFree(doc->cursor);
  closeMap(doc->resultMap);
  freeTokens(doc->tokens);
  delete doc;
}

char* NOLKDocName(NolkDoc* doc) {
  return documentOf(doc) ? reinterpret_cast<char*>(doc->dat.record) : nullptr;
}
int16_t NOLKDocNameVB(NolkDoc* doc, char* buffer) {
  const char* name = NOLKDocName(doc);
  return name && buffer ? copyVB(name, buffer) : 0;
}
char* NOLKDocLabel(NolkDoc* doc) { return doc ? doc->label : nullptr; }
int16_t NOLKDocLabelVB(NolkDoc* doc, char* buffer) {
  return doc && buffer ? copyVB(doc->label, buffer) : 0;
}
int32_t NOLKDocLineCount(NolkDoc* doc) { return documentOf(doc) ? doc->lineCount : 0; }
int16_t NOLKDocPageCount(NolkDoc* doc) { return documentOf(doc) ? doc->pageCount : 0; }

char* NOLKDocLine(NolkDoc* doc, int32_t l) {
  if (!documentOf(doc)) return nullptr;
  if (l < 1 || doc->lineCount < 1) {
    fundo2::w(0, fundo2::loadstat(module(), 12400));
    return nullptr;
  }
  if (l > doc->lineCount) {
    fundo2::w(0, fundo2::loadstat(module(), 12400));
    l = doc->lineCount;
  }
  bool ok = true;
  const int64_t length = fylo2::wfilelength(doc->text);
  int64_t start = tableElement(doc, doc->lineTable, l - 1, ok);
  int64_t end = ok && l < doc->lineCount ? tableElement(doc, doc->lineTable, l, ok) : length;
  doc->line[0] = 0;
  if (!ok || start < 0 || start > length || end < start) {
    // The line table places the line outside the text: a damaged control file.
    fundo2::w(0, fundo2::loadstat(module(), 12400));
    return doc->line;
  }
  end = std::min<int64_t>(end, length);
  // The line without its line end, cut to 255 characters, then one blank.
  char bytes[257];
  int64_t n = std::min<int64_t>(end - start, 257);
  if (!readAt(doc->text, start, bytes, n)) return doc->line;
  int64_t text = n;
  if (end - start <= 257) {
    if (text > 0 && bytes[text - 1] == '\n') --text;
    if (text > 0 && bytes[text - 1] == '\r') --text;
  }
  text = std::min<int64_t>(text, 255);
  std::memcpy(doc->line, bytes, size_t(text));
  doc->line[text] = ' ';
  doc->line[text + 1] = 0;
  return doc->line;
}

int16_t NOLKDocLineVB(NolkDoc* doc, int32_t l, char* buffer) {
  const char* line = NOLKDocLine(doc, l);
  return line && buffer ? copyVB(line, buffer) : 0;
}

int32_t NOLKDocTOPLine(NolkDoc* doc, int16_t p) {
  if (!documentOf(doc)) return 0;
  if (p < 1 || p > doc->pageCount) {
    fundo2::w(0, fundo2::loadstat(module(), 12416));
    return 0;
  }
  bool ok = true;
  int32_t top = tableElement(doc, doc->pageTable, p - 1, ok);
  if (ok && top >= 0 && top < doc->lineCount) return top + 1;
  fundo2::w(0, fundo2::loadstat(module(), 12416));  // a page table pointing past the lines
  return 0;
}

char* NOLKIthDocName(NolkSet* set, int16_t i) {
  NolkDoc* d = ithRecord(set, i);
  return d ? reinterpret_cast<char*>(d->dat.record) : nullptr;
}
int16_t NOLKIthDocNameVB(NolkSet* set, int16_t i, char* buffer) {
  const char* name = NOLKIthDocName(set, i);
  return name && buffer ? copyVB(name, buffer) : 0;
}
char* NOLKIthDocLabel(NolkSet* set, int16_t i) {
  NolkDoc* d = ithRecord(set, i);
  return d ? d->label : nullptr;
}
int16_t NOLKIthDocLabelVB(NolkSet* set, int16_t i, char* buffer) {
  const char* label = NOLKIthDocLabel(set, i);
  return label && buffer ? copyVB(label, buffer) : 0;
}
int32_t NOLKIthDocLineCount(NolkSet* set, int16_t i) {
  NolkDoc* d = ithRecord(set, i);
  return d ? d->lineCount : 0;
}
int16_t NOLKIthDocPageCount(NolkSet* set, int16_t i) {
  NolkDoc* d = ithRecord(set, i);
  return d ? d->pageCount : 0;
}

int16_t NOLKDocNameI(NolkSet* set, const char* name) {
  if (!set || !name || !series(set)) return -1;
  IndexFile* f = setIndexFile(set, isV1(set) ? 1 : 0);
  if (!f) return -1;
  Entry key;
  key.indexNumber = int16_t(10 * datCount(set) + 2);
  key.itemNumber = 1;
  key.typed = 1;
  key.type = 1;
  key.setText(name);
  Entry e;
  if (seek(*f, key, e) != 1) return -1;
  return int16_t(key.indexNumber + (f->v1() ? e.count : e.location));
}

}  // extern "C"
