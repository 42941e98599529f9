// Fields: the field records of the .FDC, field handles, labels, alternate missing values and the
// weight sums of the .AUX.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine.h"
#include "index/index.h"

namespace nolk {

// Fills out with one kFieldSize record in the current layout. A non-v1 record is copied as stored.
// A v1 record is moved piece by piece from its packed offsets: for example, stored bytes 18 to 21
// land at 24, and the type byte at 30 goes to 36. Any byte with no v1 source stays zero from the
// memset.
void convertFieldRecord(const uint8_t* stored, bool v1, uint8_t* out) {
  std::memset(out, 0, kFieldSize);
  if (!v1) {
    std::memcpy(out, stored, kFieldSize);
  } else {
    // Only the first nine bytes of the leading name area are carried over; v1 bytes 9 to 15 are
    // copied nowhere.
    std::memcpy(out, stored, 9);
    out[19] = stored[16];
    out[20] = stored[17];
    std::memcpy(out + 24, stored + 18, 4);
    std::memcpy(out + 28, stored + 22, 4);
    std::memcpy(out + 32, stored + 26, 2);
    std::memcpy(out + 34, stored + 28, 2);
    out[36] = stored[30];
    std::memcpy(out + 40, stored + 31, 4);
    out[44] = stored[35];
    out[45] = stored[36];
    out[46] = stored[37];
    out[47] = stored[38];
    std::memcpy(out + 48, stored + 39, 2);
    std::memcpy(out + 52, stored + 41, 4);
    out[56] = stored[45];
    std::memcpy(out + 58, stored + 46, 2);
  }
  out[18] = 0;  // a damaged name still ends inside its field
}

// Reads record i through dat->fields and converts it for the set's version. Null when dat, its
// field store or the read fails. The pointer is into a per-thread buffer that the next call on
// this thread overwrites, so callers that keep the bytes (NOLKIthFieldOpen, labelledField) copy
// them.
const uint8_t* fieldRecord(NolkDat* dat, int i) {
  // One buffer a thread: dats counted at once on threads of their own each read their fields'
  // records (a code's type, its width) between their calls here.
  thread_local uint8_t buffer[kFieldSize];
  // A separate local means a failed read leaves the previous result in buffer as it was.
  uint8_t stored[kFieldSize];
  if (!dat || !dat->fields || !dat->fields->read(i, stored)) return nullptr;
  convertFieldRecord(stored, isV1(dat->set), buffer);
  return buffer;
}

namespace {

// Labels lie back to back, labelSize(set) bytes each, from the offset in dat->record bytes 80 to
// 83. For example, an offset of 1000 and a size of 40 put field 3's label at 1120. The index is
// checked against the field count at record byte 64. The text lands in the set's one fieldLabel
// buffer, which the next read replaces.
char* fieldLabel(NolkDat* dat, int16_t i) {
  if (!dat || i < 0 || i >= get16(dat->record + 64)) return nullptr;
  NolkSet* set = dat->set;
  int64_t position = int64_t(get32(dat->record + 80)) + int64_t(i) * labelSize(set);
  return readLabel(set, position, set->ext->fieldLabel) ? set->ext->fieldLabel : nullptr;
}

// Only a record whose byte 20 has bit 0x20 (the bit AltMissB reports) has a value. Its text is the
// length at r+34, read from the .FDC offset at r+28 into a per-thread buffer. A negative length
// reads nothing and gives an empty string.
char* missingValue(NolkSet* set, const uint8_t* r) {
  thread_local std::vector<char> buffer;
  if (!r || !(r[20] & 0x20)) return nullptr;
  int16_t length = get16(r + 34);
  if (length < 0) length = 0;
  // The buffer is one byte longer than the text and zero-filled, so the text always ends in a NUL.
  buffer.assign(size_t(length) + 1, 0);
  if (!readAt(set->ext->fdc, get32(r + 28), buffer.data(), length)) {
    // A damaged .FDC must not end the program: warn and give no value.
    fundo2::w(0, fundo2::loadstat(module(), 1264));
    return nullptr;
  }
  return buffer.data();
}

// Gives -1 when bit 0x80 of byte 44 (WeightedB) is clear or the .AUX read fails. The eight bytes
// sit at the offset in r+28 plus eight times the 32-bit value at dat->record byte 68. For example,
// 100 and 3 read bytes 124 to 131.
double weightSum(NolkDat* dat, const uint8_t* r) {
  if (!r || !(r[44] & 0x80)) return -1.0;
  uint8_t bytes[8];
  int64_t position = int64_t(get32(r + 28)) + 8 * int64_t(get32(dat->record + 68));
  if (!readAt(dat->set->ext->aux, position, bytes, 8)) return -1.0;
  uint64_t bits = 0;
  // The bytes are assembled as little-endian into an integer and then bit-copied into the double,
  // so the host's byte order does not change the result.
  for (int k = 0; k < 8; ++k) bits |= uint64_t(bytes[k]) << (8 * k);
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

// A null handle gives null, which each FIELD getter turns into 0.
inline const uint8_t* rec(NolkField* f) { return f ? f->record : nullptr; }

}  // namespace

}  // namespace nolk

using namespace nolk;

// A getter on a dat handle and field index, read through the field record.
#define ITH_FIELD(name, type, expr)                        \
  type NOLKIthField##name(NolkDat* dat, int16_t i) {       \
    const uint8_t* r = fieldRecord(dat, i);                \
    return r ? type(expr) : type(0);                       \
  }
// The same value on a field handle, from its copy of the record.
#define FIELD(name, type, expr)                            \
  type NOLKField##name(NolkField* field) {                 \
    const uint8_t* r = rec(field);                         \
    return r ? type(expr) : type(0);                       \
  }
// Each BOTH pair reads the same expression. A getter returns 0 when there is no record, so 0 can
// also mean failure.
#define BOTH(name, type, expr) ITH_FIELD(name, type, expr) FIELD(name, type, expr)

extern "C" {

// Installs a new poll function and context in the shared readPoll. When before and beforeContext
// are given, the previous pair goes back through them so the caller can restore it later.
void NOLKSetReadPoll(int (*poll)(void* context), void* context, int (**before)(void*), void** beforeContext) {
  if (before) *before = readPoll.poll;
  if (beforeContext) *beforeContext = readPoll.context;
  readPoll.poll = poll;
  readPoll.context = context;
}

// The converted record is copied into the handle because fieldRecord's buffer is reused. If
// loadCodes is asked for and fails, the handle is deleted and null is returned. A returned handle
// is released with NOLKFieldClose.
NolkField* NOLKIthFieldOpen(NolkDat* dat, int16_t i, int16_t subscript, int32_t loadCodes) {
  const uint8_t* r = fieldRecord(dat, i);
  if (!r) return nullptr;
  auto* field = new NolkField{};
  std::memcpy(field->record, r, kFieldSize);
  field->dat = dat;
  field->index = i;
  field->subscript = subscript;
  if (loadCodes && !nolk::loadCodes(field)) {
    delete field;
    return nullptr;
  }
  return field;
}

NolkField* NOLKFieldOpen(NolkDat* dat, const char* name, int32_t loadCodes) {
  int16_t subscript = 0;
  int16_t i = NOLKFieldNameI(dat, name, &subscript);
  return i < 0 ? nullptr : NOLKIthFieldOpen(dat, i, subscript, loadCodes);
}

// The codes are freed before the handle that holds them is deleted.
void NOLKFieldClose(NolkField* field) {
  nolk::freeCodes(field);
  delete field;
}

// Splits "NAME[n]" into the name and occurrence n, with n being 0 when there are no brackets. It
// then binary-searches dat->names, which buildNames sorts with this same case-blind comparison.
// For example, "age[3]" looks up "age" with subscript 3. Returns -1 for an unknown name, a
// non-digit, or an n over INT16_MAX.
int16_t NOLKFieldNameI(NolkDat* dat, const char* name, int16_t* subscript) {
  if (!dat || !name || !dat->names) return -1;
  std::string key = name;  // the caller's text stays as it is
  int16_t sub = 0;
  size_t open = key.find('[');
  if (open != std::string::npos) {
    // Only 15 characters after "[" are examined. When no "]" appears among them, the digits are
    // still read: "x[12" is occurrence 12.
    std::string number = key.substr(open + 1, 15);
    size_t close = number.find(']');
    if (close != std::string::npos) {
      // The occurrence is read whole: text after "]", or a number no occurrence can have, names
      // no field (rather than another occurrence).
      if (open + 1 + close + 1 != key.size()) return -1;
      number.resize(close);
    }
    long n = 0;
    for (char c : number) {
      if (!fundo2::isDigit(c)) return -1;
      // Clamping at 100000 keeps a long run of digits from overflowing n while still exceeding
      // INT16_MAX, so the check below rejects it.
      n = std::min(n * 10 + (c - '0'), 100000L);
    }
    if (n > INT16_MAX) return -1;
    sub = int16_t(n);
    key.resize(open);
  }
  // The subscript is written before the name is found, so it is set even when -1 follows.
  if (subscript) *subscript = sub;
  const auto& names = *dat->names;
  auto at = std::lower_bound(names.begin(), names.end(), key, [](const NameElement& e, const std::string& k) {
    return fundo2::compareIgnoringCase(e.name, k) < 0;
  });
  // lower_bound gives the first name not less than key, and the case-blind equality confirms it.
  // Among names equal ignoring case, the first in sorted order wins.
  if (at == names.end() || !fundo2::sameIgnoringCase(at->name, key)) return -1;
  return at->field;
}

// The name is the record's leading bytes, ended by the NUL that convertFieldRecord puts at byte
// 18, and it lives in fieldRecord's per-thread buffer.
char* NOLKIthFieldName(NolkDat* dat, int16_t i) {
  return const_cast<char*>(reinterpret_cast<const char*>(fieldRecord(dat, i)));
}
int16_t NOLKIthFieldNameVB(NolkDat* dat, int16_t i, char* buffer) {
  return copyVB(NOLKIthFieldName(dat, i), buffer);
}
char* NOLKIthFieldLabel(NolkDat* dat, int16_t i) { return fieldLabel(dat, i); }
int16_t NOLKIthFieldLabelVB(NolkDat* dat, int16_t i, char* buffer) {
  return copyVB(fieldLabel(dat, i), buffer);
}

// Start is at 32 and length at 34, so Stop is inclusive: start 10 and length 3 give 12. Several
// getters share bytes: ValueCount, RateGroupCount and DepGroupCount all read 52 (DepGroupCount cut
// to 16 bits); ValueLocation, DepGroup and RateGroup all read 24; and MissingB is the same bit as
// AltMissB.
BOTH(Start, int16_t, get16(r + 32))
BOTH(Len, int16_t, get16(r + 34))
ITH_FIELD(Stop, int16_t, get16(r + 32) + get16(r + 34) - 1)
BOTH(Type, int16_t, r[36])
BOTH(Implied, int16_t, int8_t(r[19]))
BOTH(PK, int16_t, r[45])
BOTH(CodeCount, int32_t, get32(r + 40))
BOTH(ValueCount, int32_t, get32(r + 52))
ITH_FIELD(RateGroupCount, int32_t, get32(r + 52))
ITH_FIELD(DepGroupCount, int16_t, get32(r + 52))
ITH_FIELD(ValueLocation, int32_t, get32(r + 24))
ITH_FIELD(DepGroup, int32_t, get32(r + 24))
ITH_FIELD(RateGroup, int32_t, get32(r + 24))
ITH_FIELD(ValueWidth, int16_t, r[56])
ITH_FIELD(Repeat, int16_t, r[46])
ITH_FIELD(RepeatSec, int16_t, r[47])
ITH_FIELD(RepeatLen, int16_t, get16(r + 48))
BOTH(RepeatsB, int16_t, r[47] != 0)
BOTH(HiddenB, int16_t, r[20] & 1)
BOTH(DistinctB, int16_t, (r[20] >> 1) & 1)
BOTH(IndexedB, int16_t, (r[20] >> 2) & 1)
BOTH(HugeB, int16_t, (r[20] >> 3) & 1)
BOTH(RateWeightB, int16_t, (r[20] >> 4) & 1)
BOTH(AltMissB, int16_t, (r[20] >> 5) & 1)
ITH_FIELD(MissingB, int16_t, (r[20] >> 5) & 1)
BOTH(DepWeightB, int16_t, (r[20] >> 6) & 1)
BOTH(CompressedB, int16_t, r[44] & 1)
BOTH(ValuesExistB, int16_t, (r[44] >> 1) & 1)
BOTH(IgnoreB, int16_t, (r[44] >> 2) & 1)
BOTH(FixedB, int16_t, (r[44] >> 3) & 1)
BOTH(KeyB, int16_t, (r[44] >> 4) & 1)
BOTH(FreeTextB, int16_t, (r[44] >> 5) & 1)
BOTH(FewB, int16_t, (r[44] >> 6) & 1)
BOTH(WeightedB, int16_t, (r[44] >> 7) & 1)

int32_t NOLKIthFieldHVlbRecLen(NolkDat* dat, int16_t i) {
  // This is the size of one record in a Huge value list, by the same formula hugeRecord uses. Type
  // 1 is its length plus 66 (v1) or 258; for example, length 8 in a current set gives 266. Types 2
  // and 3 are a fixed 81 or 273, and any other type gives 0.
  const uint8_t* r = fieldRecord(dat, i);
  if (!r) return 0;
  bool v1 = isV1(dat->set);
  if (r[36] == 1) return get16(r + 34) + (v1 ? 66 : 258);
  if (r[36] == 2 || r[36] == 3) return v1 ? 81 : 273;
  return 0;
}

char* NOLKIthFieldMissingValue(NolkDat* dat, int16_t i) {
  const uint8_t* r = fieldRecord(dat, i);
  return r ? missingValue(dat->set, r) : nullptr;
}
int16_t NOLKIthFieldMissingValueVB(NolkDat* dat, int16_t i, char* buffer) {
  return copyVB(NOLKIthFieldMissingValue(dat, i), buffer);
}
double NOLKIthFieldWeightSum(NolkDat* dat, int16_t i) {
  const uint8_t* r = fieldRecord(dat, i);
  return r ? weightSum(dat, r) : -1.0;
}

char* NOLKFieldName(const void* handle) { return NOLKName(handle); }
// The label is read again by index from the handle's dat.
char* NOLKFieldLabel(NolkField* field) { return field ? fieldLabel(field->dat, field->index) : nullptr; }
int16_t NOLKFieldLabelVB(NolkField* field, char* buffer) { return copyVB(NOLKFieldLabel(field), buffer); }
// This reads the handle's own copy of the record, so it does not touch the per-thread record
// buffer.
char* NOLKFieldMissingValue(NolkField* field) {
  return field ? missingValue(field->dat->set, field->record) : nullptr;
}
int16_t NOLKFieldMissingValueVB(NolkField* field, char* buffer) {
  return copyVB(NOLKFieldMissingValue(field), buffer);
}

}  // extern "C"
