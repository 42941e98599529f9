// Dats: the dat records of the set file, dat handles and the data path list.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine.h"
#include "maps/maps.h"
#include "projection/prj.h"
#include "select/query.h"

namespace nolk {

void convertDatRecord(const uint8_t* stored, bool v1, uint8_t* out) {
  std::memset(out, 0, kDatSize);
  if (!v1) {
    std::memcpy(out, stored, kDatSize);
  } else {
    std::memcpy(out, stored, 13);
    std::memcpy(out + 32, stored + 29, 16);
    std::memcpy(out + 48, stored + 45, 2);
    std::memcpy(out + 50, stored + 47, 2);
    std::memcpy(out + 52, stored + 49, 2);
    out[54] = stored[51];
    out[55] = stored[52];
    out[56] = stored[53];
    std::memcpy(out + 60, stored + 54, 4);
    std::memcpy(out + 64, stored + 58, 2);
    std::memcpy(out + 68, stored + 60, 4);
    put32(out + 20, get16(stored + 64));
    std::memcpy(out + 80, stored + 70, 4);
    std::memcpy(out + 84, stored + 74, 4);
  }
  out[15] = 0;  // a damaged name still ends inside its field
}

// Every call overwrites the same per-thread buffer, so a caller that keeps the record past the
// next call must copy it, as openDat does; null when the set has no dat table or the read fails.
const uint8_t* datRecord(NolkSet* set, int i) {
  thread_local uint8_t buffer[kDatSize];
  uint8_t stored[kDatSize];
  if (!set || !set->dats || !set->dats->read(i, stored)) return nullptr;
  convertDatRecord(stored, isV1(set), buffer);
  return buffer;
}

// The text buffer starts zeroed and holds one byte more than any label, so strnlen stops inside
// it; trailing blanks are trimmed, so a stored "Ab  " comes out as "Ab", and `out` needs room for
// kLabelSize + 1 bytes.
bool readLabel(NolkSet* set, int64_t position, char* out) {
  const int size = labelSize(set);
  char text[kLabelSize + 1] = {};
  if (!readAt(set->ext->fdc, position, text, size)) return false;
  const std::string_view label = fundo2::trimmedRight(std::string_view(text, strnlen(text, size_t(size))));
  out[label.copy(out, label.size())] = 0;
  return true;
}

// Opens a dat from its converted record; `full` also builds the reader (when the set's mode has
// 'R') and one result map per slot, while a reference skips both.
NolkDat* openDat(NolkSet* set, int i, bool full) {
  // Result maps come with their module.
  const uint8_t* record = datRecord(set, i);
  if (!record || !set->ext->fdc) return nullptr;
  const int size = fieldSize(set);
  int64_t count = get16(record + 64), base = get32(record + 84);
  // The dat's field records must lie inside the field file: with 10 fields of 48 bytes at base
  // 1000, the file must be at least 1480 bytes long.
  if (count < 0 || base < 0 || base + count * size > fylo2::wfilelength(set->ext->fdc))
    return nullptr;
  auto* dat = new NolkDat{};
  std::memcpy(dat->record, record, kDatSize);
  // 0xC9 keeps bits 0, 3, 6 and 7 of byte 54 and clears the others; the handle getters below read
  // only the kept bits.
  dat->record[54] &= 0xC9;
  dat->set = set;
  dat->fields = new RecordSeries{};
  dat->fields->file = set->ext->fdc;
  // Field records may be written only when the 'F' component was opened with a mode containing
  // 'w'.
  dat->fields->writable = componentMode(set, 'F').find('w') != std::string::npos;
  dat->fields->base = int32_t(base);
  dat->fields->size = size;
  dat->fields->count = int32_t(count);
  // -1 means no weight field is chosen until NOLKDatSetWeight picks one.
  dat->weightField = -1;
  if (!buildNames(dat) || !buildLayout(dat) || (full && hasMode(set, 'R') && !createReader(dat))) {
    // NOLKDatClose accepts this partly built handle, since every step so far left its members
    // either set or empty.
    NOLKDatClose(dat);
    return nullptr;
  }
  if (full && set->ext->maps) {
    for (NolkMapFile*& map : dat->resultMaps) {
      map = createMap(set, nullptr);
      if (!map) {
        NOLKDatClose(dat);
        return nullptr;
      }
    }
  }
  return dat;
}

namespace {

// A linear, case-insensitive search whose first match wins; the name is read as text from the
// record's start, which conversion ends by byte 15 at the latest.
int findDat(NolkSet* set, const char* name) {
  if (!set || !set->dats || !name) return -1;
  for (int i = 0; i < set->dats->count; ++i) {
    const uint8_t* r = datRecord(set, i);
    if (r && fundo2::sameIgnoringCase(reinterpret_cast<const char*>(r), name)) return i;
  }
  return -1;
}

char* datLabel(NolkSet* set, const uint8_t* record) {
  thread_local char buffer[kLabelSize + 1];
  if (!record) return nullptr;
  // The label lies after the dat's field labels: with 2000 at offset 80, 12 fields and labels of
  // 40 bytes, it is read at 2480.
  int64_t position = int64_t(get32(record + 80)) + int64_t(get16(record + 64)) * labelSize(set);
  return readLabel(set, position, buffer) ? buffer : nullptr;
}

// Line k of the data path list names the data file of the dat whose index number is k.
char* datPath(NolkSet* set, int16_t indexNumber) {
  // Lines are counted from 1, and only the first 259 bytes of the wanted line are kept.
  thread_local char line[260];
  if (!set || indexNumber < 1) return nullptr;
  const std::string path = withExtension(set->ext->setPath, ".pth");
  if (path.size() >= 260 || !isRegularFile(path)) return nullptr;
  fylo2::File* file = fylo2::wfopen(path.c_str(), "r");
  int32_t length = fylo2::wfilelength(file);
  int number = 1;
  size_t n = 0;
  bool found = false;
  char chunk[4096];
  for (int32_t at = 0; at < length && !found;) {
    int32_t want = std::min<int32_t>(sizeof chunk, length - at);
    if (!readAt(file, at, chunk, want)) break;
    for (int32_t k = 0; k < want; ++k) {
      char c = chunk[k];
      if (c == '\n') {
        if (number == indexNumber) {
          found = true;
          break;
        }
        ++number;
        n = 0;
      } else if (number == indexNumber && n < sizeof line - 1) {
        line[n++] = c;
      }
    }
    at += want;
  }
  if (!found && number == indexNumber && n > 0) found = true;  // a last line without its end
  fylo2::wfclose(file);
  if (!found) return nullptr;
  // A list with CRLF line ends would otherwise leave '\r' at the end of the path.
  if (n > 0 && line[n - 1] == '\r') --n;
  line[n] = 0;
  // Published lists separate with "\" and may start with a drive letter; here "/" separates and
  // there are no drives.
  for (size_t k = 0; k < n; ++k)
    if (line[k] == '\\') line[k] = '/';
  // Moving n - 1 bytes also moves the terminator, so "C:\data\x.dat" becomes "/data/x.dat".
  if (n >= 2 && fundo2::isLetter(line[0]) && line[1] == ':')
    std::memmove(line, line + 2, n - 1);
  return line;
}

// These two overloads let DAT_GETTER use the same expression for a handle and for a set and index.
inline const uint8_t* rec(NolkDat* dat) { return dat ? dat->record : nullptr; }
inline const uint8_t* rec(NolkSet* set, int16_t i) { return datRecord(set, i); }

}  // namespace

}  // namespace nolk

using namespace nolk;

// Each getter exists on a dat handle and, as the Ith form, on a set and a dat index.
#define DAT_GETTER(name, type, expr)                            \
  type NOLKDat##name(NolkDat* dat) {                            \
    const uint8_t* r = rec(dat);                                \
    return r ? type(expr) : type(0);                            \
  }                                                             \
  type NOLKIthDat##name(NolkSet* set, int16_t i) {              \
    const uint8_t* r = rec(set, i);                             \
    return r ? type(expr) : type(0);                            \
  }

extern "C" {

NolkDat* NOLKIthDatOpen(NolkSet* set, int16_t i) { return openDat(set, i, true); }
NolkDat* NOLKDatOpen(NolkSet* set, const char* name) {
  int i = findDat(set, name);
  return i < 0 ? nullptr : openDat(set, i, true);
}
// Opens the first record whose 16-byte name matches the handle's, which may be the dat's own
// record, and carries over its chosen weight field.
NolkDat* NOLKDatTwinOpen(NolkDat* dat) {
  if (!dat || !dat->set || !dat->set->dats) return nullptr;
  for (int i = 0; i < dat->set->dats->count; ++i) {
    const uint8_t* r = datRecord(dat->set, i);
    if (!r || std::memcmp(r, dat->record, 16) != 0) continue;
    NolkDat* twin = openDat(dat->set, i, true);
    if (twin) twin->weightField = dat->weightField;
    return twin;
  }
  return nullptr;
}
NolkDat* NOLKIthDatReference(NolkSet* set, int16_t i) { return openDat(set, i, false); }
NolkDat* NOLKDatReference(NolkSet* set, const char* name) {
  int i = findDat(set, name);
  return i < 0 ? nullptr : openDat(set, i, false);
}

// Finds the first record whose value at 50 (the PopNum getter's field) equals `key`, then opens
// the first dat that has that record's index number.
NolkDat* NOLKIthDatOpenNumerator(NolkSet* set, int16_t key) {
  if (!set || !set->dats) return nullptr;
  for (int i = 0; i < set->dats->count; ++i) {
    const uint8_t* r = datRecord(set, i);
    if (!r || get16(r + 50) != key) continue;
    // The dat named by the found record's index number (counted from 1, as everywhere else).
    int16_t number = get16(r + 48);
    for (int j = 0; j < set->dats->count; ++j) {
      const uint8_t* s = datRecord(set, j);
      if (s && get16(s + 48) == number) return openDat(set, j, true);
    }
    return nullptr;
  }
  return nullptr;
}

// Deleting the weight cache also closes any file of codes it holds, through its destructor.
void NOLKDatClose(NolkDat* dat) {
  if (!dat) return;
  closeReader(dat);
  freeProjectionState(dat);
  forgetValueLabels(dat);
  delete dat->fields;
  for (MapCursor* cursor : dat->cursors) CursorFree(cursor);
  for (NolkMapFile* map : dat->resultMaps) closeMap(map);
  std::free(dat->selectionFields);
  deleteRecodes(dat);
  delete dat->layout;
  delete dat->names;
  delete dat->weightCache;
  freeCrossScratch(dat->crossScratch);
  freeSelectKept(dat->selectKept);
  delete dat;
}

char* NOLKDatName(const void* handle) { return NOLKName(handle); }
// The 16 bytes copied always include the terminator that conversion puts at byte 15.
char* NOLKIthDatName(NolkSet* set, int16_t i) {
  thread_local char name[16];
  const uint8_t* r = datRecord(set, i);
  if (!r) return nullptr;
  std::memcpy(name, r, 16);
  return name;
}
int16_t NOLKDatNameVB(const void* handle, char* buffer) {
  return handle ? copyVB(static_cast<const char*>(handle), buffer) : 0;
}
int16_t NOLKFieldNameVB(const void* handle, char* buffer) { return NOLKDatNameVB(handle, buffer); }
int16_t NOLKIthDatNameVB(NolkSet* set, int16_t i, char* buffer) {
  return copyVB(NOLKIthDatName(set, i), buffer);
}

char* NOLKDatLabel(NolkDat* dat) { return dat ? datLabel(dat->set, dat->record) : nullptr; }
char* NOLKIthDatLabel(NolkSet* set, int16_t i) { return datLabel(set, datRecord(set, i)); }
int16_t NOLKDatLabelVB(NolkDat* dat, char* buffer) { return copyVB(NOLKDatLabel(dat), buffer); }
int16_t NOLKIthDatLabelVB(NolkSet* set, int16_t i, char* buffer) {
  return copyVB(NOLKIthDatLabel(set, i), buffer);
}

// The handle forms read byte 54 after openDat's mask, and the Ith forms read it as stored; both
// read only the bits that the mask keeps.
DAT_GETTER(RecLen, int16_t, get16(r + 52))
DAT_GETTER(RecordCount, int32_t, get32(r + 68))
DAT_GETTER(FieldCount, int16_t, get16(r + 64))
DAT_GETTER(PopNum, int16_t, get16(r + 50))
DAT_GETTER(RateSuppress, int32_t, get32(r + 60))
DAT_GETTER(IsVariableB, int16_t, r[54] & 1)
DAT_GETTER(HasWeightsB, int16_t, (r[54] >> 3) & 1)
DAT_GETTER(IsPopFileB, int16_t, (r[54] >> 6) & 1)
DAT_GETTER(CompressedB, int16_t, (r[54] >> 7) & 1)
DAT_GETTER(RateWeightB, int16_t, r[55] & 1)
DAT_GETTER(DependentWeightB, int16_t, (r[55] >> 2) & 1)
DAT_GETTER(ForcedWeightB, int16_t, (r[55] >> 3) & 1)

int16_t NOLKDatIndexNumber(NolkDat* dat) { return dat ? get16(dat->record + 48) : 0; }
// For a v1 set this value is the 16-bit one that conversion widens into offset 20.
int32_t NOLKDatSegmentCount(NolkDat* dat) { return dat ? get32(dat->record + 20) : 0; }

// Any handle is read as bytes, so NOLKFieldValueWidth returns byte 56 through the same code.
int16_t NOLKDatHierLevel(const void* handle) {
  return handle ? int16_t(static_cast<const uint8_t*>(handle)[56]) : 0;
}
int16_t NOLKFieldValueWidth(const void* handle) { return NOLKDatHierLevel(handle); }
int16_t NOLKIthDatHierLevel(NolkSet* set, int16_t i) {
  const uint8_t* r = datRecord(set, i);
  return r ? int16_t(r[56]) : 0;
}

char* NOLKDatPath(NolkDat* dat) { return dat ? datPath(dat->set, get16(dat->record + 48)) : nullptr; }
char* NOLKIthDatPath(NolkSet* set, int16_t i) {
  const uint8_t* r = datRecord(set, i);
  return r ? datPath(set, get16(r + 48)) : nullptr;
}

// Slot 1 must hold a cursor; CursorIsFound decides what an empty slot yields.
int16_t NOLKDatRecordIsFound(NolkDat* dat, int32_t record) {
  // The query is result slot 1; without a stored query result no record is found.
  return dat ? int16_t(CursorIsFound(dat->cursors[1], record)) : 0;
}

char* NOLKDatError(NolkDat* dat) { return dat ? dat->error : nullptr; }
int32_t NOLKDatErrorLine(NolkDat* dat) { return dat ? dat->errorLine : 0; }
int32_t NOLKDatErrorOffset(NolkDat* dat) { return dat ? dat->errorOffset : 0; }

// Returns 1 when the choice is made or cleared, and 0 when there is no handle or the field's
// record lacks the 0x80 bit at byte 44; the next weight lookup sees the new field and empties a
// cache built for another.
int16_t NOLKDatSetWeight(NolkDat* dat, int16_t field) {
  if (!dat) return 0;
  if (field < 0) {
    dat->weightField = -1;
    return 1;
  }
  const uint8_t* r = fieldRecord(dat, field);
  if (!r || !(r[44] & 0x80)) return 0;
  dat->weightField = field;
  return 1;
}

}  // extern "C"
