// A field's codes from the value index, its count of distinct codes, and the conversions between
// a code's text and its stored value form.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "index/index.h"

namespace nolk {

// The codes of an open field in display form, each in an element of a fixed size.
struct CodeList {
  int elementSize = 0;
  int32_t count = 0;
  std::vector<char> data;
  std::vector<double> reals;  // a real field's values whole: a listed code keeps 15 characters
};

namespace {

constexpr uint8_t kValuesExist = 0x02, kFixed = 0x08, kKey = 0x10, kFew = 0x40;

// The index file that holds a field's codes: a version-1 set keeps a Few field's codes in the
// .IDF and the others in the .IDR.
IndexFile* codeFile(NolkDat* dat, const uint8_t* record) {
  return setIndexFile(dat->set, isV1(dat->set) && !(record[44] & kFew) ? 1 : 0);
}

// The key of the head entry of field i for subscript s.
Entry headKey(NolkDat* dat, int i, const uint8_t* record, int subscript) {
  Entry key;
  key.indexNumber = get16(dat->record + 48);
  key.itemNumber = int16_t(i + 1);
  key.subscript = uint8_t(subscript);
  key.setText(reinterpret_cast<const char*>(record));
  return key;
}

// The head entry found by its exact key; the walk then stands on it.
bool findHead(IndexFile& f, NolkDat* dat, int i, const uint8_t* record, int subscript,
              Entry& head) {
  return seek(f, headKey(dat, i, record, subscript), head) == 1;
}

}  // namespace

bool loadCodes(NolkField* field) {
  const uint8_t* r = field->record;
  if (!(r[44] & kKey)) return false;
  NolkDat* dat = field->dat;
  IndexFile* f = codeFile(dat, r);
  if (!f || field->subscript < 0 || field->subscript > 255) return false;
  Entry head;
  if (!findHead(*f, dat, field->index, r, field->subscript, head)) return false;
  auto* codes = new CodeList{};
  codes->elementSize = r[36] == 3 ? 16 : std::min(std::max<int>(get16(r + 34), 0), 15) + 1;
  Entry e;
  while (walkNext(*f, e) && e.indexNumber == head.indexNumber &&
         e.itemNumber == head.itemNumber && e.subscript == head.subscript) {
    // In an .IDR a value with several records has a count entry beside its location entry.
    if (f->kind == IndexKind::Idr && (e.flags & 2)) continue;
    if (!readGoesOn()) {
      delete codes;
      return false;
    }
    std::string text = displayValue(e.type, e.value);
    text.resize(size_t(codes->elementSize - 1) < text.size() ? size_t(codes->elementSize - 1)
                                                             : text.size());
    size_t at = codes->data.size();
    codes->data.resize(at + size_t(codes->elementSize), 0);
    std::memcpy(codes->data.data() + at, text.data(), text.size());
    if (e.type == 3) codes->reals.push_back(e.doubleValue());
    ++codes->count;
  }
  field->codes = codes;
  return true;
}

bool listedReal(NolkField* field, int32_t i, double& value) {
  if (!field || !field->codes) return false;
  auto* codes = static_cast<CodeList*>(field->codes);
  if (i < 0 || i >= codes->count || size_t(codes->count) != codes->reals.size()) return false;
  value = codes->reals[size_t(i)];
  return true;
}

void freeCodes(NolkField* field) {
  if (!field) return;
  delete static_cast<CodeList*>(field->codes);
  field->codes = nullptr;
}

// Code text to its stored form: type 1 the text, 2 a long, 3 a double read with the field's
// implied decimals through the real sort form. False when the text has no such form.
bool storedForm(const uint8_t* record, const char* text, uint8_t* out) {
  if (!text) return false;
  uint8_t type = record[36];
  Entry e;
  if (type == 1) {
    e.setText(text);
    std::memcpy(out, e.value, 16);
    return true;
  }
  if (type == 2) {
    e.setLong(int32_t(std::strtol(text, nullptr, 10)));
    std::memcpy(out, e.value, 4);
    return true;
  }
  if (type == 3) {
    double value;
    if (!realSortValue(text, -int8_t(record[19]), (record[44] & kFixed) != 0, value)) return false;
    e.setDouble(value);
    std::memcpy(out, e.value, 8);
    return true;
  }
  return false;
}

bool hugeValueNumber(NolkDat* dat, int16_t i, const uint8_t* record, const uint8_t* code,
                     int32_t& j) {
  // Under index number (dat count + the dat's index number); a version-1 set keeps these entries
  // in its .IDR.
  IndexFile* f = setIndexFile(dat->set, isV1(dat->set) ? 1 : 0);
  if (!f) return false;
  Entry key;
  key.indexNumber = int16_t(get16(dat->set->header + 274) + get16(dat->record + 48));
  key.itemNumber = int16_t(i + 1);
  key.type = record[36];
  key.typed = 1;
  std::memcpy(key.value, code, 16);
  Entry e;
  if (seek(*f, key, e) != 1) return false;
  j = e.location;  // the single "record" of the entry: the value's number, from 0
  return true;
}

int patternSearch(NolkDat* dat, IndexFile& f, Entry& key) {
  // The pattern is the key's value; the search starts at the field's head entry.
  char pattern[17] = {};
  std::memcpy(pattern, key.value, 16);
  const uint8_t* r = fieldRecord(dat, key.itemNumber - 1);
  if (!r) return 0;
  uint8_t record[kFieldSize];
  std::memcpy(record, r, kFieldSize);
  Entry head;
  if (!findHead(f, dat, key.itemNumber - 1, record, key.subscript, head)) return 0;
  const int kind = fundo2::lstrtype(pattern);
  const std::string lowered = fundo2::lower(pattern);
  Entry e;
  for (;;) {
    if (!walkNext(f, e)) return f.kind == IndexKind::Idr ? 0 : -2;
    if (e.itemNumber != key.itemNumber) return 0;
    char text[17] = {};
    std::memcpy(text, e.value, 16);
    fundo2::memlwr(text, 16);
    bool match = kind == 2 ? fundo2::lstregexp(lowered.c_str(), text) == 0
                           : fundo2::lstriwcrd(pattern, text) == 0;
    if (match) {
      key = e;
      return 1;
    }
  }
}

}  // namespace nolk

using namespace nolk;

extern "C" {

int32_t NOLKIthFieldCodeCountDistinct(NolkDat* dat, int16_t i, int16_t n) {
  const uint8_t* r = fieldRecord(dat, i);
  if (!r || n < 0 || n > 255) return 0;
  uint8_t record[kFieldSize];
  std::memcpy(record, r, kFieldSize);
  IndexFile* f = codeFile(dat, record);
  int32_t count = 0, base = 0;
  if (!f || !findMap(dat->set, *f, headKey(dat, i, record, n), count, base)) return 0;
  return count;
}

int16_t NOLKIthFieldStr2Val(NolkDat* dat, int16_t i, const char* text, void* out) {
  const uint8_t* r = fieldRecord(dat, i);
  if (!r || !(r[44] & kValuesExist) || !out) return 0;
  uint8_t value[16] = {};
  if (!storedForm(r, text, value)) return 0;
  std::memcpy(out, value, r[36] == 1 ? std::strlen(reinterpret_cast<char*>(value)) + 1
                          : r[36] == 2 ? 4
                                       : 8);
  return 1;
}

int16_t NOLKIthFieldVal2Str(NolkDat* dat, int16_t i, char* text, const void* value) {
  const uint8_t* r = fieldRecord(dat, i);
  if (!r || !(r[44] & kValuesExist) || !text || !value) return 0;
  uint8_t type = r[36];
  if (type < 1 || type > 3) return 0;
  uint8_t stored[16] = {};
  if (type == 1)
    std::strncpy(reinterpret_cast<char*>(stored), static_cast<const char*>(value), 15);
  else
    std::memcpy(stored, value, type == 2 ? 4 : 8);
  std::string shown = displayValue(type, stored);
  std::memcpy(text, shown.c_str(), shown.size() + 1);
  return 1;
}

char* NOLKIthCode(NolkField* field, int32_t i) {
  if (!field || !field->codes) return nullptr;
  auto* codes = static_cast<CodeList*>(field->codes);
  if (i < 0 || i >= codes->count) return nullptr;
  return codes->data.data() + size_t(i) * size_t(codes->elementSize);
}

int16_t NOLKIthCodeReal(NolkField* field, int32_t i, double* value) {
  double x;
  if (!value || !listedReal(field, i, x)) return 0;
  *value = x;
  return 1;
}

int16_t NOLKIthCodeVB(NolkField* field, int32_t i, char* buffer) {
  const char* code = NOLKIthCode(field, i);
  if (!code || !buffer) return 0;
  size_t n = std::strlen(code);
  std::memcpy(buffer, code, n);
  return int16_t(n);
}

}  // extern "C"
