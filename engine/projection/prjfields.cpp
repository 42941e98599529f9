// What a projection reads of its dat's fields: the columns, occurrences and groups of every field,
// read once from the field records for fields chosen by number (a field record that cannot be
// read leaves its field empty), and the key values of a record copied into the dat's key slots,
// each key cut to its field, at most 15 bytes and the record's end.
#include <algorithm>
#include <cstring>

#include "projection/prj.h"

namespace nolk {

void readFieldInfo(NolkDat* dat, PrjProgram& p) {
  if (!p.fieldsRead) {
    const int16_t count = get16(dat->record + 64);
    p.fields.assign(size_t(std::max<int16_t>(count, 0)), PrjFieldInfo{});
    for (int16_t f = 0; f < count; ++f) {
      const uint8_t* r = fieldRecord(dat, f);
      if (!r) continue;
      p.fields[size_t(f)] = {get16(r + 32) - 1, get16(r + 34), r[46], r[47], get16(r + 48)};
    }
    p.fieldsRead = true;
  }
}

namespace {

// Where key level k lies in the record: its start and its length (at most 15), 0 for none.
void keyColumn(NolkDat* dat, int k, int32_t& start, int32_t& n) {
  const int32_t length = uint16_t(get16(dat->record + 52));
  start = 0;
  n = 0;
  const uint8_t* r = fieldRecord(dat, get16(dat->record + 32 + 2 * k));
  if (!r) return;
  start = get16(r + 32) - 1;
  n = std::min<int32_t>({int32_t(get16(r + 34)), 15, length - start});
  if (start < 0 || n <= 0) start = n = 0;
}

}  // namespace

void copyKeyValues(NolkDat* dat, const char* record) {
  const int levels = std::min<int>(dat->record[56], 8);
  // Fields opened for writing may change between two records; otherwise the columns are read
  // once (a change of the dat's keys forgets them), not from the field file for every record.
  const bool fixed = dat->fields && !dat->fields->writable;
  if (fixed && !dat->keyColumnsRead) {
    for (int k = 0; k < levels; ++k) {
      int32_t start, n;
      keyColumn(dat, k, start, n);
      dat->keyStart[k] = int16_t(start);
      dat->keyLength[k] = int16_t(n);
    }
    dat->keyColumnsRead = true;
  }
  const int32_t length = uint16_t(get16(dat->record + 52));
  for (int k = 0; k < levels; ++k) {
    char* slot = dat->keys[k];
    int32_t start, n;
    if (fixed) {
      start = dat->keyStart[k];
      n = dat->keyLength[k];
      // Where 16 bytes of the record follow the key's start, the slot is those bytes with the
      // ones after the key made zeros: two words moved and masked, no call for each record.
      if (start + 16 <= length) {
        static constexpr unsigned char kTake[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        uint64_t low, high, takeLow, takeHigh;
        std::memcpy(&low, record + start, 8);
        std::memcpy(&high, record + start + 8, 8);
        std::memcpy(&takeLow, kTake + 16 - n, 8);
        std::memcpy(&takeHigh, kTake + 24 - n, 8);
        low &= takeLow;
        high &= takeHigh;
        std::memcpy(slot, &low, 8);
        std::memcpy(slot + 8, &high, 8);
        continue;
      }
    } else {
      keyColumn(dat, k, start, n);
    }
    std::memset(slot, 0, sizeof dat->keys[k]);
    if (n > 0) std::memcpy(slot, record + start, size_t(n));
  }
}

}  // namespace nolk
