// The value index of an open set: opening its files with the set, the walk, locate, count and
// insert exports, the exchange form of entries, and record lists in the .AUX.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "index/index.h"

namespace nolk {

namespace {

bool exists(const std::string& path) { return isRegularFile(path); }


// Finds an index file: as named, then in the import location; a version-1 set on removable media
// asks for its disc. Shows "file not found" when nothing is found.
bool findIndexFile(NolkSet* set, std::string& path, bool v1) {
  if (exists(path)) return true;
  const char* dir = set->ext->import.dir;
  std::string fallback = std::string(dir[0] ? dir : ".") + "/" + path;
  if (exists(fallback)) {
    path = fallback;
    return true;
  }
  // The file's own name in the import location.
  std::string beside = std::string(dir[0] ? dir : ".") + "/" + fylo2::fileName(path);
  if (exists(beside)) {
    path = beside;
    return true;
  }
  if (v1) {
    const char* where = dir[0] ? dir : ".";
    while (fylo2::isRemovableMedia(where) && askInsert(set, 1153, where)) {
      fundo2::m(fundo2::loadstat(module(), 1154));
      if (exists(path)) return true;
      if (exists(beside)) {
        path = beside;
        return true;
      }
    }
  }
  fundo2::wf(0, fundo2::loadstat(module(), 1152), path.c_str());
  return false;
}

thread_local NolkIndexEntry converted[3];  // one static result per conversion export

}  // namespace

bool openSetIndex(NolkSet* set) {
  auto* index = new SetIndex{};
  set->ext->index = index;
  const bool v1 = isV1(set);
  const bool writable = componentMode(set, 'I').find('w') != std::string::npos;
  index->cache.reset(set->ext->indexCache ? set->ext->indexCache : (v1 ? 4 : 32));
  index->cache.budget = set->ext->budget;
  if (!v1) {
    std::string path = withExtension(set->ext->setPath, ".idr");
    if (!findIndexFile(set, path, false) ||
        !openIndex(index->files[0], index->cache, path.c_str(), IndexKind::V2, writable)) {
      fundo2::w(0, path.c_str());
      fundo2::w(0, fundo2::loadstat(module(), 400));
      return false;
    }
    return true;
  }
  const char* extensions[2] = {".idf", ".idr"};
  const int ids[2] = {368, 400};
  for (int which = 0; which < 2; ++which) {
    std::string path = withExtension(set->ext->setPath, extensions[which]);
    if (!findIndexFile(set, path, true) ||
        !openIndex(index->files[which], index->cache, path.c_str(),
                   which ? IndexKind::Idr : IndexKind::Idf, writable)) {
      fundo2::w(0, fundo2::loadstat(module(), ids[which]));
      return false;
    }
  }
  return true;
}

void closeSetIndex(NolkSet* set) {
  if (!set || !set->ext || !set->ext->index) return;
  SetIndex* index = set->ext->index;
  closeIndex(index->files[0]);
  closeIndex(index->files[1]);
  delete index;
  set->ext->index = nullptr;
}

IndexFile* setIndexFile(NolkSet* set, int which) {
  if (!set || !set->ext || !set->ext->index) return nullptr;
  IndexFile& f = set->ext->index->files[isV1(set) && which == 1 ? 1 : 0];
  return f.open() ? &f : nullptr;
}

void resetIndexState() {
  for (NolkIndexEntry& e : converted) e = NolkIndexEntry{};
}

// Whether two .IDR entries are the count and location entries of one value: 0 when they are (the
// count entry first afterwards), 1 when not. A double value is compared in all its 8 bytes.
int pairCheck(Entry& a, Entry& b) {
  if (a.type != b.type || (a.flags & 1) || (b.flags & 1)) return 1;
  bool same = a.type == 2   ? std::memcmp(a.value, b.value, 4) == 0
              : a.type == 3 ? std::memcmp(a.value, b.value, 8) == 0
                            : std::strncmp(reinterpret_cast<const char*>(a.value),
                                           reinterpret_cast<const char*>(b.value), 16) == 0;
  if (!same) return 1;
  if ((a.flags & 2) && !(b.flags & 2)) return 0;
  if (!(a.flags & 2) && !(b.flags & 4)) {
    std::swap(a, b);
    return 0;
  }
  return 1;
}

}  // namespace nolk

using namespace nolk;

struct NolkRecordList {
  fylo2::File* aux;
  int32_t offset;
  int32_t count;
  int32_t delivered;
  int32_t first;  // element index of buffer[0]
  int32_t filled;
  int32_t buffer[1000];
};

namespace {

IndexFile* fileOf(NolkSet* set, int16_t which) { return setIndexFile(set, which); }

// The value text of an exchange-form entry ends at its last byte and loses its trailing blanks.
void cutValue(NolkIndexEntry* entry) {
  entry->value[15] = 0;
  for (int k = int(std::strlen(entry->value)) - 1; k >= 0 && entry->value[k] == ' '; --k)
    entry->value[k] = 0;
}

// The key of an exchange-form entry, as the locate export reads it. False when the value cannot be
// turned into its stored form.
bool keyOf(NolkIndexEntry* entry, IndexKind kind, Entry& key) {
  cutValue(entry);
  key = Entry{};
  key.indexNumber = entry->indexNumber;
  key.itemNumber = entry->itemNumber;
  key.type = uint8_t(entry->type);
  key.subscript = uint8_t(entry->subscript);
  if (kind == IndexKind::V2) key.flags = uint8_t(entry->flags);
  if (key.type == 0) {
    key.setText(entry->value);
    return true;
  }
  key.typed = 1;
  if (key.type == 2) {
    key.setLong(int32_t(std::strtol(entry->value, nullptr, 10)));
  } else if (key.type == 3) {
    char form[17];
    if (!realSortForm(entry->value, 0, false, form)) return false;
    key.setDouble(sortFormToDouble(form));
  } else {
    key.setText(entry->value);
  }
  return true;
}

int32_t locate(NolkSet* set, int16_t which, NolkIndexEntry* entry) {
  IndexFile* f = fileOf(set, which);
  if (!f || !entry) return 0;
  Entry key, found;
  if (!keyOf(entry, f->kind, key)) return 0;
  if (!seek(*f, key, found)) return 0;
  toIndexEntry(found, f->kind, *entry);
  return 1;
}

}  // namespace

extern "C" {

int16_t NOLKIndexGlobalDocFile(NolkSet* set) {
  return set ? int16_t(10 * get16(set->header + 274) + 1) : 0;
}

int16_t NOLKIndexGlobalFieldLabels(NolkSet* set) {
  return set ? int16_t(2 * get16(set->header + 274) + 1) : 0;
}

void* NOLKAux(NolkSet* set) { return set && set->ext ? set->ext->aux : nullptr; }

int32_t NOLKIndexFirst(NolkSet* set, int16_t which) {
  IndexFile* f = fileOf(set, which);
  if (!f) return 0;
  walkFirst(*f);
  return 1;
}

int32_t NOLKIndexLast(NolkSet* set, int16_t which) {
  IndexFile* f = fileOf(set, which);
  if (!f) return 0;
  walkLast(*f);
  return 1;
}

int32_t NOLKIndexNext(NolkSet* set, int16_t which, NolkIndexEntry* entry) {
  IndexFile* f = fileOf(set, which);
  Entry e;
  if (!f || !entry || !walkNext(*f, e)) return 0;
  toIndexEntry(e, f->kind, *entry);
  return 1;
}

int32_t NOLKIndexPrev(NolkSet* set, int16_t which, NolkIndexEntry* entry) {
  IndexFile* f = fileOf(set, which);
  Entry e;
  if (!f || !entry || !walkPrev(*f, e)) return 0;
  toIndexEntry(e, f->kind, *entry);
  return 1;
}

int32_t NOLKIndexLocate(NolkSet* set, int16_t which, NolkIndexEntry* entry) {
  return locate(set, which, entry);
}

int32_t NOLKIndexCountFF(NolkSet* set, int16_t which, NolkIndexEntry* entry) {
  IndexFile* f = fileOf(set, which);
  if (!f || !entry) return 0;
  cutValue(entry);
  NolkIndexEntry copy = *entry;
  if (!locate(set, which, &copy)) return 0;
  int32_t count = 1;
  char previous[16] = "";
  NolkIndexEntry next;
  while (NOLKIndexNext(set, which, &next) && next.indexNumber == copy.indexNumber &&
         next.itemNumber == copy.itemNumber) {
    if (std::strcmp(next.value, previous) != 0) {
      ++count;
      std::memcpy(previous, next.value, sizeof previous);
    }
  }
  return count;
}

int32_t NOLKIndexAdd(NolkSet* set, const void* pageEntry, int32_t sortFormValue) {
  IndexFile* f = fileOf(set, 0);
  if (!f || !pageEntry || f->v1()) return 0;
  Entry e;
  decodeV2(static_cast<const uint8_t*>(pageEntry), e);
  if (sortFormValue && (e.type == 2 || e.type == 3)) {
    char form[17] = {};
    std::memcpy(form, e.value, 16);
    if (e.type == 2)
      e.setLong(sortFormToLong(form));
    else
      e.setDouble(sortFormToDouble(form));
  }
  return insertEntry(*f, e) ? 1 : 0;
}

NolkIndexEntry* NOLKE32ToVb(const void* entry) {
  if (!entry) return nullptr;
  Entry e;
  decodeV2(static_cast<const uint8_t*>(entry), e);
  toIndexEntry(e, IndexKind::V2, converted[0]);
  return &converted[0];
}

NolkIndexEntry* NOLKFvToVb(const void* entry) {
  if (!entry) return nullptr;
  Entry e;
  decodeV2(static_cast<const uint8_t*>(entry), e);
  toIndexEntry(e, IndexKind::Idf, converted[1]);
  return &converted[1];
}

NolkIndexEntry* NOLKMvToVb(const void* entry) {
  if (!entry) return nullptr;
  const auto* p = static_cast<const uint8_t*>(entry);
  Entry e;
  e.indexNumber = get16(p);
  e.itemNumber = get16(p + 2);
  e.type = p[4];
  e.subscript = p[5];
  e.flags = p[6];
  e.count = e.location = get32(p + 8);
  e.child = get32(p + 12);
  std::memcpy(e.value, p + 16, 16);
  toIndexEntry(e, IndexKind::Idr, converted[2]);
  return &converted[2];
}

NolkRecordList* NOLKRLOpen(NolkSet* set, const NolkIndexEntry* entry,
                           const NolkIndexEntry* entry2) {
  if (!set || !set->ext || !set->ext->aux || !entry) return nullptr;
  int32_t count, offset;
  if (!isV1(set)) {
    // A record map's location is a base in the .MAP, not a list in the .AUX.
    if ((entry->flags & 1) || (entry->flags & 8)) return nullptr;
    count = entry->count;
    offset = entry->location;
  } else {
    if (!entry2 || entry->type != entry2->type || (entry->flags & 1) || (entry2->flags & 1) ||
        std::strncmp(entry->value, entry2->value, sizeof entry->value) != 0)
      return nullptr;
    if (entry->flags & 2) {
      if (entry2->flags & 2) return nullptr;
      count = entry->location;
      offset = entry2->location;
    } else {
      if (entry2->flags & 4) return nullptr;
      count = entry2->location;
      offset = entry->location;
    }
    if (((entry->flags | entry2->flags) & 8)) return nullptr;
  }
  if (count < 1) return nullptr;
  int64_t end = int64_t(offset) + 4 * int64_t(count);
  if (offset < 0 || end > fylo2::wfilelength(set->ext->aux)) {
    fundo2::wf(0, fundo2::loadstat(module(), 1120), short(4), "aux", long(offset));
    return nullptr;
  }
  // The buffer is written before it is read (filled = 0): no need to clear its 4000 bytes.
  auto* list = static_cast<NolkRecordList*>(std::malloc(sizeof(NolkRecordList)));
  if (!list) return nullptr;
  list->delivered = 0;
  list->first = 0;
  list->filled = 0;
  list->aux = set->ext->aux;
  list->offset = offset;
  list->count = count;
  return list;
}

int32_t NOLKRLGet(NolkSet* set, NolkRecordList* list) {
  (void)set;
  if (!list) return 0;
  // The list ends at its count, never at a stored 0: a 0 (or a negative number) in a damaged
  // .AUX is no record number and is passed over, so the caller's 0 always means the list is done
  // and freed.
  while (list->delivered < list->count) {
    int32_t i = list->delivered;
    if (i >= list->first + list->filled) {
      int32_t n = std::min<int32_t>(1000, list->count - i);
      uint8_t bytes[4000];
      if (!readAt(list->aux, int64_t(list->offset) + 4 * int64_t(i), bytes, 4 * n)) break;
      for (int32_t k = 0; k < n; ++k) list->buffer[k] = get32(bytes + 4 * k);
      list->first = i;
      list->filled = n;
    }
    ++list->delivered;
    int32_t record = list->buffer[i - list->first];
    if (record > 0) return record;
  }
  std::free(list);
  return 0;
}

}  // extern "C"
