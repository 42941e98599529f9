// What a built dat holds beyond its field records: labels, value lists and missing codes at the end
// of the .FDC, records in the dat's data file, weights and record lists in the .AUX, and the value
// index entries of its Key fields with their record lists or maps. Everything is appended where the
// reader looks for it, and every item is written through the field setters, so a built set reopens
// with the same rules as any other. Large files (data, .AUX) are appended with 64-bit offsets.
#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"
#include "index/index.h"
#include "maps/maps.h"

namespace nolk {

namespace {

bool writable(const NolkDat* dat) {
  return dat && dat->set && dat->set->ext && !isV1(dat->set) && dat->fields;
}

std::string besideSet(const NolkSet* set, const std::string& name) {
  return fylo2::folderPrefix(set->ext->setPath) + name;
}

std::string auxPath(const NolkSet* set) {
  return besideSet(set, std::string(reinterpret_cast<const char*>(set->header)) +
                            fundo2::loadstat(module(), 240));
}

// Appends to a file; the offset the bytes start at, or -1.
int64_t appendTo(const std::string& path, const void* bytes, size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return -1;
  int64_t at = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) at = int64_t(::ftello(f));
  bool ok = at >= 0 && (n == 0 || std::fwrite(bytes, 1, n, f) == n);
  ok = std::fclose(f) == 0 && ok;
  return ok ? at : -1;
}

// Appends to the .FDC the set keeps open; the offset, or -1 past what a location can name.
int32_t appendFdc(NolkSet* set, const std::string& bytes) {
  fylo2::File* fdc = set->ext->fdc;
  if (!fdc) return -1;
  const int64_t at = fylo2::wfilelength(fdc);
  if (at < 0 || at + int64_t(bytes.size()) > INT32_MAX) return -1;
  if (bytes.empty()) return int32_t(at);
  if (fylo2::wfwrites(fdc, bytes.data(), int32_t(bytes.size()), int32_t(at)) != int32_t(bytes.size()))
    return -1;
  return int32_t(at);
}

std::string padded(const char* text, size_t width) {
  std::string s(text ? text : "", text ? strnlen(text, width) : 0);
  s.resize(width, ' ');
  return s;
}

// One value index entry in its page form.
void pageEntry(uint8_t* p, int16_t indexNumber, int16_t item, uint8_t typed, uint8_t type,
               uint8_t flags, int32_t count, int32_t location, const uint8_t* value) {
  std::memset(p, 0, 40);
  put16(p, indexNumber);
  put16(p + 2, item);
  p[4] = typed;
  p[5] = type;
  p[6] = 0;  // subscript: a field of one occurrence
  p[7] = flags;
  put32(p + 8, count);
  put32(p + 12, location);
  put32(p + 16, -1);
  std::memcpy(p + 24, value, 16);
}

}  // namespace

}  // namespace nolk

using namespace nolk;

extern "C" {

int16_t NOLKDatLabelsPut(NolkDat* dat, const char* datLabel, const char* const* fieldLabels) {
  if (!writable(dat)) return 0;
  const int16_t count = get16(dat->record + 64);
  const size_t size = size_t(labelSize(dat->set));
  std::string block;
  block.reserve(size * size_t(count + 1));
  for (int16_t i = 0; i < count; ++i) block += padded(fieldLabels ? fieldLabels[i] : "", size);
  block += padded(datLabel, size);
  int32_t at = appendFdc(dat->set, block);
  return at >= 0 ? NOLKDatLabelLocationSet(dat, at) : 0;
}

int16_t NOLKIthFieldValuesPut(NolkDat* dat, int16_t i, int32_t count, const char* const* codes,
                              const char* const* labels) {
  if (!writable(dat) || count < 0 || (count && (!codes || !labels))) return 0;
  const uint8_t* stored = fieldRecord(dat, i);
  if (!stored) return 0;
  uint8_t record[kFieldSize];
  std::memcpy(record, stored, kFieldSize);
  const bool text = record[36] == 1;
  std::string list;
  for (int32_t j = 0; j < count; ++j) {
    if (!codes[j] || !labels[j] || std::strchr(labels[j], '\n')) return 0;
    if (text) {
      if (std::strchr(codes[j], '=')) return 0;
      list += codes[j];
      list += '=';
    } else {
      uint8_t value[16] = {};
      if (!storedForm(record, codes[j], value)) return 0;
      list.append(reinterpret_cast<const char*>(value), 16);
    }
    list += labels[j];
    list += '\n';
  }
  int32_t at = appendFdc(dat->set, list);
  if (at < 0) return 0;
  return int16_t(NOLKIthFieldValueLocationSet(dat, i, at) && NOLKIthFieldValueCountSet(dat, i, count) &&
                 NOLKIthFieldValuesExistBSet(dat, i, count > 0));
}

int16_t NOLKIthFieldMissingPut(NolkDat* dat, int16_t i, const char* code) {
  if (!writable(dat) || !code) return 0;
  const uint8_t* stored = fieldRecord(dat, i);
  if (!stored) return 0;
  // The missing code shares its location with a weight field's weights.
  if (stored[44] & 0x80) return 0;
  const int16_t length = get16(stored + 34);
  int32_t at = appendFdc(dat->set, padded(code, size_t(std::max<int16_t>(length, 0))));
  if (at < 0) return 0;
  // The location (byte 28) has no setter of its own: the record is written back whole.
  uint8_t record[kFieldSize];
  std::memcpy(record, stored, kFieldSize);
  put32(record + 28, at);
  record[20] = uint8_t(record[20] | 0x20);
  int64_t position = int64_t(dat->fields->base) + int64_t(i) * dat->fields->size;
  if (position + kFieldSize > INT32_MAX) return 0;
  return fylo2::wfwrites(dat->fields->file, record, kFieldSize, int32_t(position)) == kFieldSize;
}

int16_t NOLKDatRecordsPut(NolkDat* dat, const char* records, int32_t count) {
  if (!writable(dat) || count < 0 || (count && !records)) return 0;
  const int16_t length = get16(dat->record + 52);
  if (length <= 0) return 0;
  std::string path = besideSet(dat->set, reinterpret_cast<const char*>(dat->record));
  return appendTo(path, records, size_t(count) * size_t(length)) >= 0 ? 1 : 0;
}

int16_t NOLKIthFieldWeightsAdd(NolkDat* dat, int16_t i, const double* weights, int32_t count) {
  if (!writable(dat) || count < 0 || (count && !weights)) return 0;
  const uint8_t* stored = fieldRecord(dat, i);
  if (!stored || (stored[20] & 0x20)) return 0;  // a missing code holds the location
  std::string bytes(size_t(count) * 8, '\0');
  for (int32_t k = 0; k < count; ++k) {
    uint64_t bits;
    std::memcpy(&bits, &weights[k], 8);
    for (int b = 0; b < 8; ++b) bytes[size_t(k) * 8 + size_t(b)] = char(bits >> (8 * b));
  }
  int64_t at = appendTo(auxPath(dat->set), bytes.data(), bytes.size());
  if (at < 0 || at > INT32_MAX) return 0;
  if (stored[44] & 0x80) return 1;  // already placed
  uint8_t record[kFieldSize];
  std::memcpy(record, stored, kFieldSize);
  put32(record + 28, int32_t(at));
  record[44] = uint8_t(record[44] | 0x80);
  int64_t position = int64_t(dat->fields->base) + int64_t(i) * dat->fields->size;
  if (position + kFieldSize > INT32_MAX) return 0;
  return fylo2::wfwrites(dat->fields->file, record, kFieldSize, int32_t(position)) == kFieldSize;
}

int16_t NOLKIthFieldWeightsEnd(NolkDat* dat, int16_t i, double sum) {
  const uint8_t* stored = writable(dat) ? fieldRecord(dat, i) : nullptr;
  if (!stored || !(stored[44] & 0x80)) return 0;
  return NOLKIthFieldWeightsAdd(dat, i, &sum, 1);
}

int16_t NOLKIthFieldIndexHead(NolkDat* dat, int16_t i, int32_t distinct) {
  if (!writable(dat) || distinct < 0) return 0;
  const uint8_t* stored = fieldRecord(dat, i);
  if (!stored) return 0;
  uint8_t value[16] = {};
  std::memcpy(value, stored, strnlen(reinterpret_cast<const char*>(stored), 15));
  uint8_t entry[40];
  pageEntry(entry, get16(dat->record + 48), int16_t(i + 1), 0, 0, 0, distinct, 0, value);
  if (!NOLKIndexAdd(dat->set, entry, 0)) return 0;
  return int16_t(NOLKIthFieldCodeCountSet(dat, i, distinct) && NOLKIthFieldKeyBSet(dat, i, 1));
}

int16_t NOLKIthFieldIndexCode(NolkDat* dat, int16_t i, const char* code, const int32_t* records,
                              int32_t count) {
  if (!writable(dat) || !code || !records || count < 1) return 0;
  const uint8_t* stored = fieldRecord(dat, i);
  if (!stored) return 0;
  uint8_t record[kFieldSize];
  std::memcpy(record, stored, kFieldSize);
  uint8_t value[16] = {};
  if (!storedForm(record, code, value)) return 0;
  const int32_t total = get32(dat->record + 68);
  uint8_t flags = 0;
  int32_t location = 0;
  if (count == 1) {
    flags = 1;
    location = records[0];
  } else if (int64_t(count) * 4 > int64_t(total) / 8 + 4096 && dat->set->ext->maps) {
    // A map takes a bit a record: smaller than a list once a code is held by one record in 32.
    location = NOLKIthDatMapCreate(dat->set, int16_t(get16(dat->record + 48) - 1));
    if (location < 0) return 0;
    for (int32_t k = 0; k < count; ++k) NOLKMapAdd(dat->set->ext->maps, records[k]);
    flags = 8;
  } else {
    std::string bytes(size_t(count) * 4, '\0');
    for (int32_t k = 0; k < count; ++k) put32(reinterpret_cast<uint8_t*>(&bytes[size_t(k) * 4]), records[k]);
    int64_t at = appendTo(auxPath(dat->set), bytes.data(), bytes.size());
    if (at < 0 || at > INT32_MAX) return 0;
    location = int32_t(at);
  }
  uint8_t entry[40];
  pageEntry(entry, get16(dat->record + 48), int16_t(i + 1), 1, record[36], flags, count, location,
            value);
  return NOLKIndexAdd(dat->set, entry, 0) ? 1 : 0;
}

}  // extern "C"
