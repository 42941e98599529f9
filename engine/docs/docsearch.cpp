// Searching documents and label lists. The value index holds each list's words with the records
// (lines, fields, values, documents, dats) they occur in; a search looks each word up (exactly, or
// by walking the list for a wildcard or a regular expression), sets the records' bits in a result
// map and combines the words' maps by AND or by adjacency. No text is scanned.
#include <algorithm>

#include "docs/docs.h"
#include "index/index.h"

namespace nolk {

namespace {

int16_t datCount(const NolkSet* set) { return get16(set->header + 274); }

void warnId(int id) { fundo2::w(0, fundo2::loadstat(module(), id)); }

// Splits the text into the handle's token list (blank-separated words).
void split(NolkDoc* doc, const char* text) {
  freeTokens(doc->tokens);
  NolkDocTokens& t = doc->tokens;
  const size_t n = std::strlen(text);
  t.text = new char[n + 1];
  std::memcpy(t.text, text, n + 1);
  int32_t count = 0;
  for (size_t i = 0; i < n; ++i)
    if (t.text[i] != ' ' && (i == 0 || t.text[i - 1] == ' ')) ++count;
  t.words = new NolkDocToken[size_t(count)];
  char* p = t.text;
  while (*p) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    char* word = p;
    while (*p && *p != ' ') ++p;
    if (*p) *p++ = 0;
    NolkDocToken& token = t.words[t.count];
    if (t.count > 0)
      fundo2::memlwr(word, int(std::strlen(word)));
    token.type = int16_t(fundo2::lstrtype(word));
    if (token.type == 0 && std::strlen(word) > 15) {
      // The index keeps at most 15 characters of a word: a longer one is looked for by its start.
      word[13] = '*';
      word[14] = 0;
      token.type = 1;
    }
    token.word = word;
    ++t.count;
  }
}

struct Search {
  NolkDoc* doc;
  IndexFile* file;
  bool zeroBased;
  MapResult* out;
  int32_t records;
  bool failed = false;

  void setRecord(int32_t r) {
    // A damaged list may hold any number, the lowest too: counted in 64 bits, it cannot overflow.
    const int64_t b = zeroBased ? int64_t(r) : int64_t(r) - 1;
    if (b < 0 || b >= records) return;  // a record the list does not have
    NolkMapFile* map = out->file;
    const int32_t per = pageRecords(map->v1);
    map->base = out->base;
    map->page = int32_t(b / per + 1);
    int slot = fetchSlot(map);
    if (slot < 0) {
      failed = true;
      return;
    }
    if (setBit(slotPage(map, slot), int32_t(b % per))) ++out->count;
    map->cache.slots[slot].dirty = true;
  }

  // The records of one entry: its single record, or its record list in the .AUX (a version-1
  // entry names its list with a count entry and a location entry, `pair`).
  void take(const Entry& e, const Entry* pair) {
    const bool v1 = file->v1();
    if (e.flags & 1) {
      setRecord(v1 ? e.count : e.location);
      return;
    }
    int32_t count = e.count, offset = e.location;
    if (v1) {
      if (!pair) {
        listError();
        return;
      }
      const Entry& c = (e.flags & 2) ? e : *pair;
      const Entry& l = (e.flags & 2) ? *pair : e;
      count = c.count;
      offset = l.count;
    }
    if (e.flags & 8) return;  // a record map, never a list of words
    fylo2::File* aux = doc->dat.set->ext->aux;
    if (!aux || count < 0 || offset < 0 ||
        int64_t(offset) + 4 * int64_t(count) > fylo2::wfilelength(aux)) {
      listError();
      return;
    }
    uint8_t bytes[4096];
    for (int32_t done = 0; done < count && !failed;) {
      int32_t n = std::min<int32_t>(count - done, 1024);
      if (!readAt(aux, int64_t(offset) + 4 * int64_t(done), bytes, 4 * n)) {
        listError();
        return;
      }
      for (int32_t k = 0; k < n; ++k) setRecord(get32(bytes + 4 * k));
      done += n;
    }
  }

  void listError() {
    warnId(12432);
    failed = true;
  }
};

bool sameKey(const Entry& a, const Entry& b) {
  return a.indexNumber == b.indexNumber && a.itemNumber == b.itemNumber &&
         a.subscript == b.subscript && a.type == b.type &&
         fundo2::compareIgnoringCase(reinterpret_cast<const char*>(a.value), reinterpret_cast<const char*>(b.value),
                                     16) == 0;
}

// One word into `out`: false when the search must stop (after its warning).
bool searchWord(NolkDoc* doc, const NolkDocToken& token, bool zeroBased, MapResult& out) {
  out = MapResult{};
  NolkMapFile* map = doc->resultMap;
  int32_t base = establishStorage(map, &doc->dat);
  if (base < 0) {
    warnId(33);
    return false;
  }
  out.file = map;
  out.base = base;
  NolkSet* set = doc->dat.set;
  IndexFile* f = setIndexFile(set, isV1(set) ? 1 : 0);
  if (!f) return true;
  Search s{doc, f, zeroBased, &out, mapRecords(&doc->dat)};
  Entry key;
  key.indexNumber = get16(doc->dat.record + 48);
  key.itemNumber = doc->itemNumber;
  key.typed = 1;
  key.type = 1;
  Entry e, next;
  if (token.type == 0) {
    key.setText(token.word);
    if (seek(*f, key, e) != 1) return true;
    if (!f->v1() || (e.flags & 1)) {
      s.take(e, nullptr);
    } else if (walkNext(*f, next) && sameKey(next, e)) {
      s.take(e, &next);  // the pair's other entry follows
    } else {
      // The other entry comes before: two steps back from past the found one.
      Entry back, before;
      if (walkPrev(*f, back) && walkPrev(*f, before) && sameKey(before, e))
        s.take(e, &before);
      else
        s.listError();
    }
    return !s.failed;
  }
  // Wildcards and regular expressions walk the list from its header entry to its end.
  Entry head;
  head.indexNumber = key.indexNumber;
  head.itemNumber = key.itemNumber;
  head.setText(reinterpret_cast<const char*>(doc->field.record));
  bool found = false;
  int at = seek(*f, head, e, &found);
  if (at != 1 && !found) return true;
  bool haveEntry = at != 1;  // an entry past the key is the first to look at
  for (;;) {
    if (!haveEntry && !walkNext(*f, e)) break;
    haveEntry = false;
    if (e.indexNumber != key.indexNumber || e.itemNumber != key.itemNumber) break;
    if (e.type != 1 || e.subscript != 0) continue;
    char text[17] = {};
    std::memcpy(text, e.value, 16);
    bool match = token.type == 2 ? fundo2::lstregexp(token.word, text) == 0
                                 : fundo2::lstriwcrd(token.word, text) == 0;
    const Entry* pair = nullptr;
    if (f->v1() && !(e.flags & 1)) {
      if (!walkNext(*f, next) || !sameKey(next, e)) {
        s.listError();
        break;
      }
      pair = &next;
    }
    if (match) s.take(e, pair);
    if (s.failed) break;
  }
  return !s.failed;
}

bool testBit(const MapResult& m, int32_t b) {
  const int32_t per = pageRecords(m.file->v1);
  m.file->base = m.base;
  m.file->page = b / per + 1;
  if (emptyPage(m.file, m.base, m.file->page) != PageForm::Stored) return false;
  int slot = fetchSlot(m.file);
  return slot >= 0 && slotPage(m.file, slot).test(b % per);
}

// Adjacency is combined page by page, which misses two words on the last line of one map page and
// the first line of the next: the first of those lines is added here.
bool adjacentAcrossPages(NolkDoc* doc, const MapResult& x, const MapResult& y, MapResult& out) {
  if (!x.file || !y.file || !out.file) return true;
  const int32_t per = pageRecords(out.file->v1), pages = mapPages(&doc->dat);
  for (int32_t k = 1; k < pages; ++k) {
    const int32_t r = k * per - 1;
    if (!((testBit(x, r) && testBit(y, r + 1)) || (testBit(y, r) && testBit(x, r + 1)))) continue;
    out.file->base = out.base;
    out.file->page = k;
    int slot = fetchSlot(out.file);
    if (slot < 0) return false;
    if (setBit(slotPage(out.file, slot), per - 1)) ++out.count;
    out.file->cache.slots[slot].dirty = true;
  }
  return true;
}

int32_t walk(NolkDoc* doc, int32_t (*step)(MapCursor*)) {
  return doc && doc->cursor ? step(doc->cursor) : -1;
}

NolkDoc* listOf(NolkDat* dat, int16_t indexNumber, int16_t itemNumber, int32_t records,
                const uint8_t* field) {
  NolkDoc record = listRecord(dat->set, NOLKName(dat), indexNumber, itemNumber, records);
  if (field) std::memcpy(record.field.record, field, 20);
  record.dat.set = dat->set;
  return newListHandle(record);
}

}  // namespace

}  // namespace nolk

using namespace nolk;

extern "C" {

NolkDoc* NOLKFieldLabelsOpen(NolkDat* dat) {
  if (!dat || !dat->set) return nullptr;
  int16_t n = datCount(dat->set);
  return listOf(dat, int16_t(3 * n + get16(dat->record + 48)), 1, get16(dat->record + 64), nullptr);
}

NolkDoc* NOLKValueLabelsOpen(NolkDat* dat, int16_t field) {
  if (!dat || !dat->set) return nullptr;
  const uint8_t* r = fieldRecord(dat, field);
  if (!r) return nullptr;
  uint8_t name[20] = {};
  std::memcpy(name, r, 19);
  int16_t n = datCount(dat->set);
  return listOf(dat, int16_t(4 * n + get16(dat->record + 48)), int16_t(field + 1),
                get32(r + 52), name);
}

NolkDoc* NOLKGlobalDocOpen(NolkSet* set) {
  if (!set || !set->ext || !set->ext->docs || NOLKDocCount(set) == 0) return nullptr;
  auto& records = set->ext->docs->records;
  if (records.size() < 2) return nullptr;
  return newListHandle(records[records.size() - 2]);
}

NolkDoc* NOLKGlobalFieldLabelsOpen(NolkSet* set) {
  if (!set || !set->ext || !set->ext->docs || set->ext->docs->records.empty()) return nullptr;
  return newListHandle(set->ext->docs->records.back());
}

int32_t NOLKDocSearch(NolkDoc* doc, const char* text, int16_t combine, int16_t zeroBased) {
  if (!doc || !text) return 0;
  clearResult(doc);
  split(doc, text);
  NolkDocTokens& t = doc->tokens;
  bool ok = true;
  if (t.count == 0) {
    ok = false;
  } else if (t.count == 1 && std::strcmp(t.words[0].word, "*") == 0) {
    ok = MapAll(&doc->dat, doc->resultMap, doc->last);
  } else if (t.count == 1) {
    ok = searchWord(doc, t.words[0], zeroBased != 0, doc->last);
  } else {
    ok = searchWord(doc, t.words[0], zeroBased != 0, doc->accumulated);
    for (int32_t k = 1; ok && k < t.count; ++k) {
      ok = searchWord(doc, t.words[k], zeroBased != 0, doc->word);
      ok = ok && (combine == 0 ? MapAndOfTwo(&doc->dat, doc->resultMap, doc->accumulated,
                                             doc->word, doc->last)
                               : MapAdjacentOfTwo(&doc->dat, doc->resultMap, doc->accumulated,
                                                  doc->word, doc->last) &&
                                     adjacentAcrossPages(doc, doc->accumulated, doc->word,
                                                         doc->last));
      doc->accumulated = doc->last;
    }
  }
  int32_t count = ok ? doc->last.count : 0;
  if (count <= 0) {
    clearResult(doc);
    freeTokens(doc->tokens);
    return 0;
  }
  doc->cursor = CursorCreate(&doc->dat, doc->last);
  doc->found = count;
  return count;
}

int32_t NOLKFieldLabelsSearch(NolkDoc* list, const char* text) {
  return NOLKDocSearch(list, text, 0, 0);
}
int32_t NOLKValueLabelsSearch(NolkDoc* list, const char* text) {
  return NOLKDocSearch(list, text, 0, list && list->dat.set && !isV1(list->dat.set) ? 1 : 0);
}
int32_t NOLKGlobalDocSearch(NolkDoc* list, const char* text) {
  return NOLKDocSearch(list, text, 1, 0);
}
int32_t NOLKGlobalFieldLabelsSearch(NolkDoc* list, const char* text) {
  return NOLKGlobalDocSearch(list, text);
}

#define LIST_WALKS(Kind)                                                                 \
  int32_t NOLK##Kind##FirstI(NolkDoc* list) { return walk(list, CursorFirst); }          \
  int32_t NOLK##Kind##NextI(NolkDoc* list) { return walk(list, CursorNext); }            \
  int32_t NOLK##Kind##PrevI(NolkDoc* list) { return walk(list, CursorPrev); }            \
  int32_t NOLK##Kind##LastI(NolkDoc* list) { return walk(list, CursorLast); }            \
  void NOLK##Kind##Close(NolkDoc* list) { NOLKDocClose(list); }
LIST_WALKS(ValueLabels)
LIST_WALKS(FieldLabels)
LIST_WALKS(GlobalDoc)
LIST_WALKS(GlobalFieldLabels)
#undef LIST_WALKS

int32_t NOLKDocFirstLN(NolkDoc* doc) { return walk(doc, CursorFirst) + 1; }
int32_t NOLKDocNextLN(NolkDoc* doc) { return walk(doc, CursorNext) + 1; }
int32_t NOLKDocPrevLN(NolkDoc* doc) { return walk(doc, CursorPrev) + 1; }
int32_t NOLKDocLastLN(NolkDoc* doc) { return walk(doc, CursorLast) + 1; }

int16_t NOLKDocLineIsFound(NolkDoc* doc, int32_t l) {
  return doc && doc->cursor ? int16_t(CursorIsFound(doc->cursor, l)) : 0;
}
int32_t NOLKDocFoundCount(NolkDoc* doc) { return doc ? doc->found : 0; }
NolkDocTokens* NOLKDocTokens(NolkDoc* doc) { return doc ? &doc->tokens : nullptr; }

}  // extern "C"
