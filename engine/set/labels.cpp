// Value labels of a field: by value number or by code, from the field's value list in the .FDC,
// with the last label read kept in the set's cache. A Huge field's list is fixed-size records; any
// other list is entries ending in a line feed, read in chunks.
#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "engine.h"

namespace nolk {

namespace {

constexpr int32_t kChunk = 4092;
constexpr int kCodeRoom = 15;    // a string code is kept to this many characters
constexpr int kLabelRoom = 263;  // the cache's label and its end

bool readFdc(NolkSet* set, int64_t position, void* destination, int32_t length) {
  fylo2::File* fdc = set->ext->fdc;
  if (!fdc || position < 0 || length < 0) return false;
  int64_t size = io().filelength(fdc);
  if (position > size || length > size - position) return false;
  return length == 0 || io().reads(fdc, destination, length, int32_t(position)) == length;
}

// One entry of a value list: its stored code and label, cut to what the cache holds.
struct Entry {
  uint8_t code[16];
  char label[kLabelRoom + 1];
  int32_t position;
};

void setLabel(Entry& e, const char* text, size_t length) {
  length = std::min(strnlen(text, length), size_t(kLabelRoom));
  std::memcpy(e.label, text, length);
  e.label[length] = 0;
}

void setStringCode(Entry& e, const char* text, size_t length) {
  std::memset(e.code, 0, sizeof e.code);
  std::memcpy(e.code, text, std::min(strnlen(text, length), size_t(kCodeRoom)));
}

// Walks a list of entries ending in line feeds, reading the .FDC in chunks; an entry may cross a
// chunk's end. Calls `take` for each entry until it returns true; false when the list ends first.
template <typename Take>
bool scanList(NolkSet* set, const uint8_t* field, Take take) {
  const bool number = field[36] != 1;
  const int32_t count = get32(field + 52);
  int64_t at = get32(field + 24);
  const int64_t size = io().filelength(set->ext->fdc);
  std::string pending;  // bytes of the entry being read
  int64_t entryStart = at;
  int32_t j = 0;
  std::vector<char> chunk(kChunk);
  while (j < count && at < size) {
    int32_t n = int32_t(std::min<int64_t>(kChunk, size - at));
    if (!readFdc(set, at, chunk.data(), n)) return false;
    for (int32_t k = 0; k < n && j < count; ++k) {
      pending.push_back(chunk[size_t(k)]);
      // A number's code is 16 bytes of any value; its line feed comes after them.
      if (chunk[size_t(k)] != '\n' || (number && pending.size() <= 16)) continue;
      Entry e{};
      e.position = int32_t(entryStart);
      const char* text = pending.data();
      size_t length = pending.size() - 1;
      std::string_view whole;  // a string's whole code, before it is cut for the cache
      if (number) {
        std::memcpy(e.code, text, 16);
        setLabel(e, text + 16, length - 16);
      } else {
        const char* equals = static_cast<const char*>(std::memchr(text, '=', length));
        size_t codeLength = equals ? size_t(equals - text) : length;
        setStringCode(e, text, codeLength);
        if (equals) setLabel(e, equals + 1, length - codeLength - 1);
        whole = std::string_view(text, codeLength);
      }
      if (take(j, e, whole)) return true;
      ++j;
      pending.clear();
      entryStart = at + k + 1;
    }
    at += n;
  }
  return false;
}

// Record j of a Huge list: only the record's own bytes, at most 273 (version 1: 81). `whole`, when
// given, gets a string's whole code.
bool hugeRecord(NolkSet* set, const uint8_t* field, int32_t j, Entry& e, std::string* whole = nullptr) {
  const bool v1 = isV1(set);
  const int type = field[36], length = get16(field + 34);
  int32_t size = type == 1 ? length + (v1 ? 66 : 258) : type == 2 || type == 3 ? (v1 ? 81 : 273) : 0;
  if (size <= 16 || length < 0) return false;
  int32_t want = std::min(size, v1 ? 81 : 273);
  int64_t position = int64_t(get32(field + 24)) + int64_t(j) * size;
  char text[273];
  if (!readFdc(set, position, text, want)) return false;
  e.position = int32_t(position);
  if (type == 1) {
    const char* equals = static_cast<const char*>(std::memchr(text, '=', size_t(want)));
    size_t codeLength = equals ? size_t(equals - text) : size_t(want);
    setStringCode(e, text, codeLength);
    if (whole) whole->assign(text, strnlen(text, codeLength));
    const char* label = equals ? equals + 1 : text + want;
    setLabel(e, label, fundo2::trimmedRight(std::string_view(label, size_t(text + want - label))).size());
  } else {
    std::memcpy(e.code, text, 16);
    setLabel(e, text + 16, fundo2::trimmedRight(std::string_view(text + 16, size_t(want - 16))).size());
  }
  return true;
}

void fillCache(NolkDat* dat, int16_t i, int32_t j, const Entry& e) {
  ValueLabelCache& c = dat->set->ext->labelCache;
  c.dat = dat;
  c.field = i;
  c.value = j;
  c.position = e.position;
  std::memcpy(c.code, e.code, 16);
  std::snprintf(c.label, sizeof c.label, "%s", e.label);
}

// The field record of a field with value labels, or null.
const uint8_t* labelledField(NolkDat* dat, int16_t i, uint8_t* copy) {
  if (!dat || !dat->set->ext->fdc) return nullptr;
  const uint8_t* r = fieldRecord(dat, i);
  if (!r || !(r[44] & 2)) return nullptr;
  std::memcpy(copy, r, kFieldSize);
  return copy;
}

// Value j of field i into the cache.
bool valueAt(NolkDat* dat, int16_t i, int32_t j) {
  uint8_t record[kFieldSize];
  const uint8_t* field = labelledField(dat, i, record);
  if (!field || j < 0 || j >= get32(field + 52)) return false;
  const ValueLabelCache& c = dat->set->ext->labelCache;
  if (c.dat == dat && c.field == i && c.value == j) return true;
  Entry found{};
  bool ok;
  if (field[20] & 8) {
    ok = hugeRecord(dat->set, field, j, found);
  } else {
    ok = scanList(dat->set, field, [&](int32_t k, const Entry& e, std::string_view) {
      if (k != j) return false;
      found = e;
      return true;
    });
  }
  if (ok) fillCache(dat, i, j, found);
  return ok;
}

// Stored values compared as their type says: text ignoring case, longs, doubles.
int compareStored(int type, const uint8_t* a, const uint8_t* b) {
  if (type == 1)
    return fundo2::compareIgnoringCase(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), 16);
  if (type == 2) {
    int32_t x = get32(a), y = get32(b);
    return x < y ? -1 : x > y;
  }
  double x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : x > y;
}

std::string displayForm(const uint8_t* field, const uint8_t* code) {
  char text[64];
  switch (field[36]) {
    case 1:
      return std::string(reinterpret_cast<const char*>(code),
                         strnlen(reinterpret_cast<const char*>(code), kCodeRoom));
    case 2:
      std::snprintf(text, sizeof text, "%ld", long(get32(code)));
      return text;
    default: {
      double x;
      std::memcpy(&x, code, 8);
      fundo2::formatReal(text, sizeof text, "%15.15g", x);
      return text;
    }
  }
}

}  // namespace

bool storedCode(const uint8_t* field, const char* text, uint8_t out[16]) {
  std::memset(out, 0, 16);
  if (!text) return false;
  switch (field[36]) {
    case 1:
      std::memcpy(out, text, std::min(std::strlen(text), size_t(kCodeRoom)));
      return true;
    case 2: {
      long v = std::strtol(text, nullptr, 10);
      put32(out, int32_t(std::clamp<long>(v, INT32_MIN, INT32_MAX)));
      return true;
    }
    case 3:
      // One conversion for labels and the value index: the real sort form with the implied
      // decimals (two implied decimals read "150" as 1.5).
      return storedForm(field, text, out);
    default:
      fundo2::wf(0, fundo2::loadstat(module(), 736), "values");
      return false;
  }
}

namespace {

// A code as the engine lists it (NOLKIthCode) in stored form: a real's listed text is its value
// and is read unscaled; other types read as their record text does.
bool listedCode(const uint8_t* field, const char* text, uint8_t out[16]) {
  if (field[36] != 3) return storedCode(field, text, out);
  std::memset(out, 0, 16);
  char* end = nullptr;
  const double x = fundo2::parseReal(text, &end);
  if (end == text) return false;
  std::memcpy(out, &x, 8);
  return true;
}

// The label of a code in stored form (`text` its text, for a string's whole code), through the
// set's one-label cache; null when the code has none.
char* labelOfCode(NolkField* handle, const uint8_t* field, const uint8_t code[16], const char* text) {
  NolkDat* dat = handle->dat;
  const int16_t i = handle->index;
  const int type = field[36];
  ValueLabelCache& c = dat->set->ext->labelCache;
  // A string code longer than the cache keeps cannot be told from the cached one.
  if (c.dat == dat && c.field == i && (type != 1 || std::strlen(text) <= size_t(kCodeRoom)) &&
      compareStored(type, c.code, code) == 0)
    return c.label;
  Entry found{};
  if (field[20] & 8) {
    // A Huge field's code is found through the value index, which gives its record number. A
    // number outside the list comes from a damaged index and finds nothing either.
    int32_t j = -1;
    if (!hugeValueNumber(dat, i, field, code, j) || j < 0 || j >= get32(field + 52)) {
      fundo2::w(0, fundo2::loadstat(module(), 1312));
      return nullptr;
    }
    if (!hugeRecord(dat->set, field, j, found)) return nullptr;
    fillCache(dat, i, j, found);
    return c.label;
  }
  int32_t number = -1;
  bool ok = scanList(dat->set, field, [&](int32_t k, const Entry& e, std::string_view whole) {
    bool equal = type == 1 ? fundo2::sameIgnoringCase(whole, text) : compareStored(type, e.code, code) == 0;
    if (!equal) return false;
    found = e;
    number = k;
    return true;
  });
  if (!ok) return nullptr;
  fillCache(dat, i, number, found);
  return c.label;
}

}  // namespace

void forgetValueLabels(NolkDat* dat) {
  if (dat && dat->set && dat->set->ext && dat->set->ext->labelCache.dat == dat)
    dat->set->ext->labelCache = ValueLabelCache{};
}

}  // namespace nolk

using namespace nolk;

extern "C" {

char* NOLKCodeLabel(NolkField* handle, const char* text) {
  if (!handle || !text || !(handle->record[44] & 2)) return nullptr;
  uint8_t record[kFieldSize];
  const uint8_t* field = labelledField(handle->dat, handle->index, record);
  uint8_t code[16];
  if (!field || !storedCode(field, text, code)) return nullptr;
  return labelOfCode(handle, field, code, text);
}

int32_t NOLKFieldCodeLabels(NolkField* handle, void (*take)(void* context, int32_t i, const char* label),
                            void* context) {
  if (!handle || !handle->codes || !take) return -1;
  const int32_t n = NOLKFieldCodeCount(handle);
  uint8_t record[kFieldSize];
  const uint8_t* field =
      (handle->record[44] & 2) ? labelledField(handle->dat, handle->index, record) : nullptr;
  // A listed code is in the form the engine lists it: a real is its value, already scaled by the
  // implied decimals, so it is never read as a record's text (which would scale it again).
  auto listed = [&](int32_t i, uint8_t code[16]) {
    const char* text = NOLKIthCode(handle, i);
    double whole;
    // A long real's listed text is cut: its value is taken whole.
    if (text && field[36] == 3 && listedReal(handle, i, whole)) {
      std::memset(code, 0, 16);
      std::memcpy(code, &whole, 8);
      return text;
    }
    return text && listedCode(field, text, code) ? text : nullptr;
  };
  if (!field || (field[20] & 8)) {
    // No list to read (or a Huge one, found code by code through the value index).
    for (int32_t i = 0; i < n; ++i) {
      if (!readGoesOn()) return -1;
      uint8_t code[16];
      const char* text = field ? listed(i, code) : nullptr;
      take(context, i, text ? labelOfCode(handle, field, code, text) : nullptr);
    }
    return n;
  }
  // One pass over the list: the first entry of each code, keyed as the look-up by code compares
  // codes (strings whole and ignoring case, numbers by value).
  const int type = field[36];
  std::map<std::string, std::string> byText;
  std::map<double, std::string> byValue;
  auto valueOf = [type](const uint8_t* code) {
    if (type == 2) return double(get32(code));
    double x;
    std::memcpy(&x, code, 8);
    return x;
  };
  bool stopped = false;
  scanList(handle->dat->set, field, [&](int32_t, const Entry& e, std::string_view whole) {
    if (!readGoesOn()) return stopped = true;
    if (type == 1)
      byText.emplace(fundo2::lower(whole), e.label);
    else
      byValue.emplace(valueOf(e.code), e.label);
    return false;
  });
  if (stopped) return -1;
  for (int32_t i = 0; i < n; ++i) {
    if (!readGoesOn()) return -1;
    const std::string* label = nullptr;
    uint8_t code[16];
    if (const char* text = listed(i, code)) {
      if (type == 1) {
        auto it = byText.find(fundo2::lower(text));
        if (it != byText.end()) label = &it->second;
      } else {
        auto it = byValue.find(valueOf(code));
        if (it != byValue.end()) label = &it->second;
      }
    }
    take(context, i, label ? label->c_str() : nullptr);
  }
  return n;
}

int16_t NOLKCodeLabelVB(NolkField* field, const char* text, char* buffer) {
  return copyVB(NOLKCodeLabel(field, text), buffer);
}

char* NOLKIthValue(NolkDat* dat, int16_t i, int32_t j) {
  thread_local char buffer[64];
  if (!valueAt(dat, i, j)) return nullptr;
  uint8_t record[kFieldSize];
  const uint8_t* field = labelledField(dat, i, record);
  if (!field) return nullptr;
  std::snprintf(buffer, sizeof buffer, "%s",
                displayForm(field, dat->set->ext->labelCache.code).c_str());
  return buffer;
}

int16_t NOLKIthValueVB(NolkDat* dat, int16_t i, int32_t j, char* buffer) {
  return copyVB(NOLKIthValue(dat, i, j), buffer);
}

char* NOLKIthValueLabel(NolkDat* dat, int16_t i, int32_t j) {
  return valueAt(dat, i, j) ? dat->set->ext->labelCache.label : nullptr;
}

int16_t NOLKIthValueLabelVB(NolkDat* dat, int16_t i, int32_t j, char* buffer) {
  return copyVB(NOLKIthValueLabel(dat, i, j), buffer);
}

int32_t NOLKIthFieldValueList(NolkDat* dat, int16_t i,
                              void (*take)(void* context, int32_t j, const char* code, const char* label),
                              void* context) {
  uint8_t record[kFieldSize];
  const uint8_t* field = labelledField(dat, i, record);
  if (!field || !take) return -1;
  const int32_t count = get32(field + 52);
  int32_t taken = 0;
  if (field[20] & 8) {
    for (int32_t j = 0; j < count; ++j) {
      Entry e{};
      std::string whole;
      if (!hugeRecord(dat->set, field, j, e, &whole)) break;
      const std::string code = field[36] == 1 ? whole : displayForm(field, e.code);
      take(context, j, code.c_str(), e.label);
      ++taken;
    }
    return taken;
  }
  scanList(dat->set, field, [&](int32_t j, const Entry& e, std::string_view whole) {
    const std::string code = field[36] == 1 ? std::string(whole) : displayForm(field, e.code);
    take(context, j, code.c_str(), e.label);
    ++taken;
    return false;
  });
  return taken;
}

}  // extern "C"
