// Layouts (every occurrence of every field, in record order) and field-name series.
#include <algorithm>
#include <cstdio>

#include "engine.h"

namespace nolk {

// Makes one item per occurrence of each field. A field whose byte 47 (group) is 0 gives a single
// item at its start. A run of consecutive fields sharing a nonzero group is interleaved: for each
// occurrence k, each field g gets start + k times its stride. For example, A (start 10) and B
// (start 15), both with stride 20 and last 1, give A 10, B 15, A 30, B 35. dat->layout is set
// first, so a failed read leaves a partial layout owned by dat.
bool buildLayout(NolkDat* dat) {
  auto* items = new std::vector<LayoutItem>;
  dat->layout = items;
  const int count = get16(dat->record + 64);
  struct Info {
    int16_t start, stride;
    uint8_t last, group;
  };
  // The max keeps a negative count from becoming a huge size.
  std::vector<Info> info(size_t(std::max(count, 0)));
  items->reserve(info.size());  // one item per field at least
  for (int f = 0; f < count; ++f) {
    const uint8_t* r = fieldRecord(dat, f);
    if (!r) return false;
    info[size_t(f)] = {get16(r + 32), get16(r + 48), r[46], r[47]};
  }
  // The first item starts at field 0's own column, like every other field that does not repeat.
  int f = 0;
  while (f < count) {
    const Info& first = info[size_t(f)];
    if (first.group == 0) {
      items->push_back({first.start, 0, int16_t(f)});
      ++f;
      continue;
    }
    // end stops just past the last consecutive field of the same group.
    int end = f;
    while (end < count && info[size_t(end)].group == first.group) ++end;
    // The bound is inclusive, so there are last + 1 occurrences, and the run's first field alone
    // decides that count.
    for (int k = 0; k <= first.last; ++k)
      for (int g = f; g < end; ++g)
        items->push_back({int16_t(info[size_t(g)].start + k * info[size_t(g)].stride), int16_t(k),
                          int16_t(g)});
    f = end;
  }
  return true;
}

// Each name is copied into e.name, and snprintf cuts it to that size. The stable sort keeps field
// order among names equal ignoring case, so NOLKFieldNameI finds the lowest such field.
bool buildNames(NolkDat* dat) {
  auto* names = new std::vector<NameElement>;
  dat->names = names;
  const int count = get16(dat->record + 64);
  names->reserve(size_t(std::max(count, 0)));
  for (int f = 0; f < count; ++f) {
    const uint8_t* r = fieldRecord(dat, f);
    if (!r) return false;
    NameElement e{};
    std::snprintf(e.name, sizeof e.name, "%s", reinterpret_cast<const char*>(r));
    e.field = int16_t(f);
    names->push_back(e);
  }
  // Sorted the way they are looked up: ignoring case, so a binary search finds every name.
  std::stable_sort(names->begin(), names->end(), [](const NameElement& a, const NameElement& b) {
    return fundo2::compareIgnoringCase(a.name, b.name) < 0;
  });
  return true;
}

namespace {

const LayoutItem* item(NolkDat* dat, int16_t i) {
  if (!dat || !dat->layout || i < 0 || size_t(i) >= dat->layout->size()) return nullptr;
  return &(*dat->layout)[size_t(i)];
}

// The name lives in a per-thread 40-byte buffer. "[occurrence+1]" is appended when a subscript is
// asked for and byte 46 is nonzero, and always for a field with the distinct bit 0x02. For
// example, occurrence 0 of a repeating INC gives "INC[1]".
char* layoutName(NolkDat* dat, int16_t i, int16_t withSubscript) {
  thread_local char buffer[40];
  const LayoutItem* it = item(dat, i);
  if (!it) return nullptr;
  const uint8_t* r = fieldRecord(dat, it->field);
  if (!r) return nullptr;
  const char* name = reinterpret_cast<const char*>(r);
  bool distinct = r[20] & 0x02;
  if ((withSubscript == 0 || r[46] == 0) && !distinct)
    std::snprintf(buffer, sizeof buffer, "%s", name);
  else
    std::snprintf(buffer, sizeof buffer, "%s[%d]", name, it->occurrence + 1);
  return buffer;
}

const NameElement* element(NolkNameSeries* series, int32_t i) {
  if (!series || i < 0 || size_t(i) >= series->elements.size()) return nullptr;
  return &series->elements[size_t(i)];
}

void warnId(int id) { fundo2::w(0, fundo2::loadstat(module(), id)); }

}  // namespace

}  // namespace nolk

using namespace nolk;

extern "C" {

int32_t NOLKLayOutCount(NolkDat* dat) {
  return dat && dat->layout ? int32_t(dat->layout->size()) : 0;
}
int16_t NOLKIthLayOutFieldI(NolkDat* dat, int16_t i) {
  const LayoutItem* it = item(dat, i);
  return it ? it->field : int16_t(0);
}
int16_t NOLKIthLayOutStart(NolkDat* dat, int16_t i) {
  const LayoutItem* it = item(dat, i);
  return it ? it->start : int16_t(0);
}
// The end is inclusive: start 30 and length 4 give 33.
int16_t NOLKIthLayOutEnd(NolkDat* dat, int16_t i) {
  const LayoutItem* it = item(dat, i);
  const uint8_t* r = it ? fieldRecord(dat, it->field) : nullptr;
  return r ? int16_t(it->start + get16(r + 34) - 1) : int16_t(0);
}
// Gives 0 for a field outside a group and a 1-based occurrence inside one.
int16_t NOLKIthLayOutSubscript(NolkDat* dat, int16_t i) {
  const LayoutItem* it = item(dat, i);
  const uint8_t* r = it ? fieldRecord(dat, it->field) : nullptr;
  return r && r[47] ? int16_t(it->occurrence + 1) : int16_t(0);
}
char* NOLKIthLayOutName(NolkDat* dat, int16_t i, int16_t withSubscript) {
  return layoutName(dat, i, withSubscript);
}
int16_t NOLKIthLayOutNameVB(NolkDat* dat, int16_t i, char* buffer, int16_t withSubscript) {
  return copyVB(layoutName(dat, i, withSubscript), buffer);
}

// Skips fields named BLANK and those with bit 0x01 of byte 20. A mask of 0xFF or 0xF7 takes every
// other field. Otherwise a field is taken when the mask shares a bit other than 0x01 with byte 44,
// or when the mask has 0x01 and byte 20 has 0x10; for example, 0x80 takes weighted fields. Free
// the result with NOLKSeriesFieldNHClose.
NolkNameSeries* NOLKSeriesFieldNHOpen(NolkDat* dat, uint8_t mask) {
  if (!dat) return nullptr;
  auto* series = new NolkNameSeries;
  const int count = get16(dat->record + 64);
  for (int f = 0; f < count; ++f) {
    const uint8_t* r = fieldRecord(dat, f);
    if (!r) {
      warnId(8480);
      delete series;
      return nullptr;
    }
    const char* name = reinterpret_cast<const char*>(r);
    if (!std::strcmp(name, "BLANK") || (r[20] & 0x01)) continue;
    bool take = mask == 0xFF || mask == 0xF7 || (mask & r[44] & 0xFE) ||
                ((mask & 0x01) && (r[20] & 0x10));
    if (!take) continue;
    NameElement e{};
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.field = int16_t(f);
    series->elements.push_back(e);
  }
  return series;
}

// Reads count names of nine bytes each, starting at the field's location in the .FDC, and resolves
// each by name. Any unreadable or unknown name abandons the whole series with a warning. Because
// count is cut to 16 bits, a count of zero or less gives an empty series.
NolkNameSeries* NOLKSeriesFieldNHOpenDependent(NolkDat* dat, int16_t i) {
  const uint8_t* r = fieldRecord(dat, i);
  if (!r) return nullptr;
  int32_t location = get32(r + 24);
  int16_t count = int16_t(get32(r + 52));
  fylo2::File* fdc = dat->set->ext->fdc;
  // The .FDC comes from outside: a group it cannot hold is a warning, not the end of the program.
  if (location < 0 || location > fylo2::wfilelength(fdc)) {
    warnId(8400);
    return nullptr;
  }
  auto* series = new NolkNameSeries;
  for (int16_t j = 0; j < count; ++j) {
    char name[10] = {};
    if (!readAt(fdc, int64_t(location) + 9 * int64_t(j), name, 9)) {
      warnId(8416);
      delete series;
      return nullptr;
    }
    // The tenth, zeroed byte ends a full nine-byte name, and trailing blanks are cut before the
    // look-up.
    name[fundo2::trimmedRight(std::string_view(name, strnlen(name, 9))).size()] = 0;
    // Passing no subscript pointer drops any "[n]" occurrence, so only the field index is kept.
    int16_t field = NOLKFieldNameI(dat, name, nullptr);
    if (field < 0) {
      warnId(8432);
      delete series;
      return nullptr;
    }
    NameElement e{};
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.field = field;
    series->elements.push_back(e);
  }
  return series;
}

int32_t NOLKSeriesFieldNHCount(NolkNameSeries* series) {
  return series ? int32_t(series->elements.size()) : 0;
}
char* NOLKSeriesFieldNHIthName(NolkNameSeries* series, int32_t i) {
  const NameElement* e = element(series, i);
  return e ? const_cast<char*>(e->name) : nullptr;
}
int16_t NOLKSeriesFieldNHIthNameVB(NolkNameSeries* series, int32_t i, char* buffer) {
  const NameElement* e = element(series, i);
  return e ? copyVB(e->name, buffer) : 0;
}
int16_t NOLKSeriesFieldNHIthHandle(NolkNameSeries* series, int32_t i) {
  const NameElement* e = element(series, i);
  return e ? e->field : int16_t(0);
}
void NOLKSeriesFieldNHClose(NolkNameSeries* series) { delete series; }

}  // extern "C"
