// Building a version-2 set: a new set file with its .FDC, the .AUX, value index and record-map
// file beside it, new dats, and setters that change one item of a stored dat or field record and
// write the record back. Files get the names the reader opens, so a built set opens again. A
// version-1 set is never written: its records are held in the version-2 form, not its stored one.
#include <cstdio>
#include <new>

#include "engine.h"
#include "index/index.h"
#include "maps/maps.h"

namespace nolk {

namespace {

void warnId(int id) { fundo2::w(0, fundo2::loadstat(module(), id)); }
void warnIdWith(int id, const char* argument) {
  fundo2::wf(0, fundo2::loadstat(module(), id), argument);
}

bool directoryExists(const std::string& dir) {
  return dir.empty() || fylo2::wfexists(dir.size() > 1 ? dir.substr(0, dir.size() - 1).c_str() : "/");
}

bool writable(const NolkSet* set) { return set && set->ext && !isV1(set); }

// Writes element i of a series: in place when it exists, else appended after the last one.
bool putElement(RecordSeries* series, int32_t i, const uint8_t* record) {
  if (!series || !series->writable || i < 0) return false;
  int32_t at = i < series->count ? i : series->count;
  int64_t position = int64_t(series->base) + int64_t(at) * series->size;
  if (position + series->size > INT32_MAX) return false;
  if (fylo2::wfwrites(series->file, record, series->size, int32_t(position)) != series->size)
    return false;
  if (at == series->count) ++series->count;
  return true;
}

// A dat record goes back to element (index number - 1) of the dat series.
bool putDatRecord(NolkSet* set, const uint8_t* record) {
  if (!writable(set)) return false;
  return putElement(set->dats, get16(record + 48) - 1, record);
}

bool putHeader(NolkSet* set) {
  if (!writable(set)) return false;
  uint8_t image[kHeaderSize];
  std::memcpy(image, set->header, kHeaderSize);
  std::memset(image + 278, 0, 30);  // run-time area
  image[308] &= uint8_t(~1);        // the open flag is the open's own
  bool ok = fylo2::wfexists(set->ext->setPath);
  if (ok) {
    fylo2::File* file = fylo2::wfopenb(set->ext->setPath, "w", 0);
    ok = fylo2::wfwrites(file, image, kHeaderSize, 0) == kHeaderSize;
    fylo2::wfclose(file);
  }
  if (!ok) fundo2::w(0, "Unable to write set.");
  return ok;
}

// Changes one item of a dat handle's record and writes it back.
template <typename Change>
int16_t changeDat(NolkDat* dat, Change change) {
  if (!dat || !writable(dat->set)) return 0;
  change(dat->record);
  dat->keyColumnsRead = false;  // the keys or their level may have changed
  return putDatRecord(dat->set, dat->record) ? 1 : 0;
}

// The same for dat record i of the set.
template <typename Change>
int16_t changeIthDat(NolkSet* set, int16_t i, Change change) {
  if (!writable(set)) return 0;
  const uint8_t* stored = datRecord(set, i);
  if (!stored) return 0;
  uint8_t record[kDatSize];
  std::memcpy(record, stored, kDatSize);
  change(record);
  return putDatRecord(set, record) ? 1 : 0;
}

void setBitOf(uint8_t& byte, int bit, int on) {
  if (on) byte = uint8_t(byte | (1u << bit));
  else byte = uint8_t(byte & ~(1u << bit));
}

void setRecordCount(uint8_t* r, int32_t n) {
  put32(r + 68, n);
  put32(r + 20, (n - 1) / kPageRecords2 + 1);
}

// Changes one item of field record i and writes it back at position i. The record one past the
// last is a new field: it starts zeroed, and the dat record then counts it.
template <typename Change>
int16_t changeField(NolkDat* dat, int16_t i, Change change) {
  if (!dat || !writable(dat->set) || !dat->fields || i < 0 || i > dat->fields->count) return 0;
  uint8_t record[kFieldSize] = {};
  if (i < dat->fields->count) {
    const uint8_t* stored = fieldRecord(dat, i);
    if (!stored) return 0;
    std::memcpy(record, stored, kFieldSize);
  } else {
    put16(record + 58, i);
  }
  change(record);
  const bool added = i == dat->fields->count;
  if (!putElement(dat->fields, i, record)) return 0;
  if (added) {
    put16(dat->record + 64, int16_t(dat->fields->count));
    if (!putDatRecord(dat->set, dat->record)) return 0;
  }
  return 1;
}

}  // namespace

}  // namespace nolk

using namespace nolk;

extern "C" {

NolkSet* NOLKNew(const char* path) {
  if (!path || std::strlen(path) >= size_t(kPathMax)) return nullptr;
  const std::string setPath = path;
  const std::string dir = fylo2::folderPrefix(setPath);
  if (!directoryExists(dir)) {
    warnIdWith(64, path);
    return nullptr;
  }
  auto* set = new (std::nothrow) NolkSet{};
  if (!set) {
    warnId(96);
    return nullptr;
  }
  // The name is the file name without its extension, at most 8 characters.
  std::string name = setPath.substr(dir.size());
  if (size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  name.resize(std::min<size_t>(name.size(), 8));
  std::memcpy(set->header, name.data(), name.size());
  set->header[9] = 2;
  set->header[10] = 0;
  fylo2::File* file = fylo2::wfopenb(path, "w+", 0);
  bool written = fylo2::wfwrites(file, set->header, kHeaderSize, 0) == kHeaderSize;
  fylo2::wfclose(file);
  if (!written) {
    delete set;
    return nullptr;
  }
  set->ext = new SetExtension{};
  std::snprintf(set->ext->setPath, sizeof set->ext->setPath, "%s", path);
  if (!dir.empty()) {
    std::string d = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
    std::snprintf(set->ext->import.dir, sizeof set->ext->import.dir, "%s", d.c_str());
  }
  set->ext->exportLocation = set->ext->import;
  std::string fdc = dir + name + ".FDC";
  set->ext->fdc = fylo2::wfopenb(fdc.c_str(), "w+", 0);
  auto* dats = new RecordSeries{};
  dats->file = fylo2::wfopenb(path, "w", 0);
  dats->ownsFile = true;
  dats->writable = true;
  dats->base = kHeaderSize;
  dats->size = kDatSize;
  set->dats = dats;
  std::snprintf(set->ext->mode, sizeof set->ext->mode, "Fw");
  return set;
}

int16_t NOLKInit(NolkSet* set) {
  if (!set || !set->ext) {
    warnId(224);
    return 0;
  }
  if (isV1(set)) return 0;
  const std::string setPath = set->ext->setPath;
  const std::string name = reinterpret_cast<const char*>(set->header);
  // Beside the set file, where the reader looks for them.
  std::string aux = fylo2::folderPrefix(setPath) + name + fundo2::loadstat(module(), 240);
  fylo2::wfclose(fylo2::wfopenb(aux.c_str(), "w+", 0));

  closeSetIndex(set);
  auto* index = new SetIndex{};
  set->ext->index = index;
  index->cache.reset(32);
  std::string idr = withExtension(setPath, ".idr");
  if (!createIndex(index->files[0], index->cache, idr.c_str())) {
    closeSetIndex(set);
    return 0;
  }
  std::string map = withExtension(setPath, fundo2::loadstat(module(), 304));
  if (!closeMap(createMap(set, map.c_str()))) return 0;

  uint8_t entry[40] = {};
  std::snprintf(reinterpret_cast<char*>(entry + 24), 16, fundo2::loadstat(module(), 320),
                name.c_str());
  put32(entry + 16, -1);
  if (!NOLKIndexAdd(set, entry, 0)) return 0;
  // Flush: the root and every changed page of the index go to the file now.
  IndexFile& f = index->files[0];
  bool flushed = writePage(f, f.root);
  for (PageCache::Slot& s : index->cache.slots)
    if (s.file == &f && s.dirty && s.page.offset >= 0) {
      flushed = writePage(f, s.page) && flushed;
      s.dirty = false;
    }
  return flushed ? 1 : 0;
}

int16_t NOLKPut(NolkSet* set) { return putHeader(set) ? 1 : 0; }

int16_t NOLKHierMaxSet(NolkSet* set, int16_t value) {
  if (!writable(set)) return 0;
  put16(set->header + 272, value);
  return NOLKPut(set);
}

NolkDat* NOLKDatNew(NolkSet* set) {
  if (!writable(set) || !set->dats || !set->ext->fdc) return nullptr;
  auto* dat = new (std::nothrow) NolkDat{};
  if (!dat) return nullptr;
  put16(dat->record + 48, int16_t(set->dats->count + 1));
  put32(dat->record + 84, fylo2::wfilelength(set->ext->fdc));
  setRecordCount(dat->record, 0);
  if (!putDatRecord(set, dat->record)) {
    delete dat;
    return nullptr;
  }
  // The header counts the dats, so that a built set shows them.
  put16(set->header + 274, int16_t(set->dats->count));
  if (!putHeader(set)) {
    delete dat;
    return nullptr;
  }
  dat->set = set;
  dat->record[54] &= 0xC9;
  dat->fields = new RecordSeries{};
  dat->fields->file = set->ext->fdc;
  dat->fields->writable = componentMode(set, 'F').find('w') != std::string::npos;
  dat->fields->base = get32(dat->record + 84);
  dat->fields->size = kFieldSize;
  dat->weightField = -1;
  return dat;
}

int16_t NOLKLabelSet(NolkSet* set, const char* label) {
  if (!writable(set) || !label) return 0;
  // Blank-padded in its 64 bytes, as the header holds it.
  size_t n = strnlen(label, 64);
  std::memset(set->header + 14, ' ', 64);
  std::memcpy(set->header + 14, label, n);
  return NOLKPut(set);
}

int16_t NOLKDatNameSet(NolkDat* dat, const char* name) {
  if (!name) return 0;
  return changeDat(dat, [&](uint8_t* r) {
    size_t n = strnlen(name, 13);
    std::memset(r, 0, 13);
    std::memcpy(r, name, n);
    r[n] = 0;
  });
}

int16_t NOLKDatIthPKSet(NolkDat* dat, int16_t k, int16_t field) {
  if (k < 0 || k > 7) return 0;
  return changeDat(dat, [&](uint8_t* r) { put16(r + 32 + 2 * k, field); });
}

int16_t NOLKDatLabelLocationSet(NolkDat* dat, int32_t location) {
  return changeDat(dat, [&](uint8_t* r) { put32(r + 80, location); });
}

int16_t NOLKDatRecLenSet(NolkDat* dat, int16_t length) {
  return changeDat(dat, [&](uint8_t* r) { put16(r + 52, length); });
}
int16_t NOLKIthDatRecLenSet(NolkSet* set, int16_t i, int16_t length) {
  return changeIthDat(set, i, [&](uint8_t* r) { put16(r + 52, length); });
}
int16_t NOLKDatRecordCountSet(NolkDat* dat, int32_t count) {
  return changeDat(dat, [&](uint8_t* r) { setRecordCount(r, count); });
}
int16_t NOLKIthDatRecordCountSet(NolkSet* set, int16_t i, int32_t count) {
  return changeIthDat(set, i, [&](uint8_t* r) { setRecordCount(r, count); });
}
int16_t NOLKDatHierLevelSet(NolkDat* dat, int16_t level) {
  return changeDat(dat, [&](uint8_t* r) { r[56] = uint8_t(level); });
}
int16_t NOLKIthDatHierLevelSet(NolkSet* set, int16_t i, int16_t level) {
  return changeIthDat(set, i, [&](uint8_t* r) { r[56] = uint8_t(level); });
}
int16_t NOLKIthDatPopNumSet(NolkSet* set, int16_t i, int16_t number) {
  return changeIthDat(set, i, [&](uint8_t* r) { put16(r + 50, number); });
}
int16_t NOLKDatRateSuppressSet(NolkDat* dat, int32_t value) {
  return changeDat(dat, [&](uint8_t* r) { put32(r + 60, value); });
}
int16_t NOLKIthDatRateSuppressSet(NolkSet* set, int16_t i, int32_t value) {
  return changeIthDat(set, i, [&](uint8_t* r) { put32(r + 60, value); });
}
int16_t NOLKDatHasWeightsBSet(NolkDat* dat, int32_t on) {
  return changeDat(dat, [&](uint8_t* r) { setBitOf(r[54], 3, on); });
}
int16_t NOLKIthDatIsPopFileBSet(NolkSet* set, int16_t i, int32_t on) {
  return changeIthDat(set, i, [&](uint8_t* r) { setBitOf(r[54], 6, on); });
}
int16_t NOLKDatRateWeightBSet(NolkDat* dat, int32_t on) {
  return changeDat(dat, [&](uint8_t* r) { setBitOf(r[55], 0, on); });
}
int16_t NOLKDatDependentWeightBSet(NolkDat* dat, int32_t on) {
  return changeDat(dat, [&](uint8_t* r) { setBitOf(r[55], 2, on); });
}
int16_t NOLKDatForcedWeightBSet(NolkDat* dat, int32_t on) {
  return changeDat(dat, [&](uint8_t* r) { setBitOf(r[55], 3, on); });
}
int16_t NOLKIthDatForcedWeightBSet(NolkSet* set, int16_t i, int32_t on) {
  return changeIthDat(set, i, [&](uint8_t* r) { setBitOf(r[55], 3, on); });
}

int16_t NOLKIthFieldNameSet(NolkDat* dat, int16_t i, const char* name) {
  if (!name) return 0;
  return changeField(dat, i, [&](uint8_t* r) {
    // The whole name, as far as its 19-byte slot holds it with its end.
    size_t n = strnlen(name, 18);
    std::memset(r, 0, 19);
    std::memcpy(r, name, n);
  });
}

#define FIELD_SETTER(name, type, body)                                   \
  int16_t NOLKIthField##name##Set(NolkDat* dat, int16_t i, type value) { \
    return changeField(dat, i, [&](uint8_t* r) { body; });               \
  }
#define FIELD_FLAG(name, byte, bit)                                      \
  int16_t NOLKIthField##name##BSet(NolkDat* dat, int16_t i, int32_t on) { \
    return changeField(dat, i, [&](uint8_t* r) { setBitOf(r[byte], bit, on); }); \
  }

FIELD_SETTER(Implied, int16_t, r[19] = uint8_t(int8_t(value)))
FIELD_SETTER(Start, int16_t, put16(r + 32, value))
FIELD_SETTER(Len, int16_t, put16(r + 34, value))
FIELD_SETTER(Type, int16_t, r[36] = uint8_t(value))
FIELD_SETTER(CodeCount, int32_t, put32(r + 40, value))
FIELD_SETTER(ValueLocation, int32_t, put32(r + 24, value))
FIELD_SETTER(ValueCount, int32_t, put32(r + 52, value))
FIELD_SETTER(ValueWidth, int16_t, r[56] = uint8_t(value))
FIELD_SETTER(PK, int16_t, r[45] = uint8_t(value))
FIELD_SETTER(Repeat, int16_t, r[46] = uint8_t(value))
FIELD_SETTER(RepeatLen, int16_t, put16(r + 48, value))

FIELD_FLAG(Hidden, 20, 0)
FIELD_FLAG(Distinct, 20, 1)
FIELD_FLAG(Indexed, 20, 2)
FIELD_FLAG(Huge, 20, 3)
FIELD_FLAG(RateWeight, 20, 4)
FIELD_FLAG(ValuesExist, 44, 1)
FIELD_FLAG(Ignore, 44, 2)
FIELD_FLAG(Fixed, 44, 3)
FIELD_FLAG(Key, 44, 4)
FIELD_FLAG(FreeText, 44, 5)
FIELD_FLAG(Few, 44, 6)
FIELD_FLAG(Weighted, 44, 7)

}  // extern "C"
