// The compound-file container of the workbook versions (version 3: 512-byte sectors). The writer
// lays out one stream, its directory sector, the allocation table and, for large streams, the
// sectors that list further table sectors. The reader finds the workbook stream in the regular
// sectors or in the small stream area; it checks every sector number against the file before it
// reads and stops a chain at the first sector met twice, so a damaged file can neither loop nor
// make a stream larger than the file, nor read outside it.
#include <algorithm>
#include <cstring>

#include "fundo2.h"
#include "internal.h"
#include "xls.h"

namespace xls {
namespace {

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr size_t kSector = 512;
constexpr size_t kSmallCutoff = 4096;
const unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

void set16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void set32(std::string& b, size_t at, uint32_t v) {
  set16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  set16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t get32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(get16(b, at)) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}

void dirEntry(std::string& dir, size_t at, const std::string& name, uint8_t type, uint32_t child, uint32_t start,
              uint32_t size) {
  for (size_t i = 0; i < name.size() && i < 31; ++i) set16(dir, at + 2 * i, static_cast<unsigned char>(name[i]));
  set16(dir, at + 64, static_cast<uint16_t>(2 * (name.size() + 1)));
  dir[at + 66] = static_cast<char>(type);
  dir[at + 67] = 1;  // black
  set32(dir, at + 68, kFree);
  set32(dir, at + 72, kFree);
  set32(dir, at + 76, child);
  set32(dir, at + 116, start);
  set32(dir, at + 120, size);
}

}  // namespace

bool isCompoundFile(const std::string& file) {
  return file.size() >= 8 && std::memcmp(file.data(), kMagic, 8) == 0;
}

CompoundFrame compoundFrame(size_t size, const std::string& name) {
  const size_t padded = std::max(size, kSmallCutoff);
  if (padded > 0xFFFFFFFFu) throw Error("The file would be too large.");
  size_t dataSectors = (padded + kSector - 1) / kSector;
  size_t fatSectors = 1, difSectors = 0;
  for (;;) {
    size_t total = dataSectors + 1 + fatSectors + difSectors;
    size_t needFat = (total + 127) / 128;
    size_t needDif = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
    if (needFat == fatSectors && needDif == difSectors) break;
    fatSectors = needFat;
    difSectors = needDif;
  }
  uint32_t dirSector = static_cast<uint32_t>(dataSectors);
  uint32_t firstFat = dirSector + 1;
  uint32_t firstDif = firstFat + static_cast<uint32_t>(fatSectors);

  std::vector<uint32_t> fat(fatSectors * 128, kFree);
  for (size_t i = 0; i < dataSectors; ++i) fat[i] = i + 1 == dataSectors ? kEnd : static_cast<uint32_t>(i + 1);
  fat[dirSector] = kEnd;
  for (size_t i = 0; i < fatSectors; ++i) fat[firstFat + i] = kFatSect;
  for (size_t i = 0; i < difSectors; ++i) fat[firstDif + i] = kDifSect;

  CompoundFrame frame;
  std::string& out = frame.head;
  out.assign(kSector, '\0');
  std::memcpy(out.data(), kMagic, 8);
  set16(out, 24, 0x003E);
  set16(out, 26, 0x0003);
  set16(out, 28, 0xFFFE);
  set16(out, 30, 9);
  set16(out, 32, 6);
  set32(out, 44, static_cast<uint32_t>(fatSectors));
  set32(out, 48, dirSector);
  set32(out, 56, static_cast<uint32_t>(kSmallCutoff));
  set32(out, 60, kEnd);
  set32(out, 64, 0);
  set32(out, 68, difSectors ? firstDif : kEnd);
  set32(out, 72, static_cast<uint32_t>(difSectors));
  for (size_t i = 0; i < 109; ++i) set32(out, 76 + 4 * i, i < fatSectors ? firstFat + static_cast<uint32_t>(i) : kFree);

  // After the stream: zeros to the padded size and on to the end of its last sector.
  std::string& tail = frame.tail;
  tail.reserve(kSector * (dataSectors + 1 + fatSectors + difSectors) - size);
  tail.assign(kSector * dataSectors - size, '\0');
  std::string dir(kSector, '\0');
  dirEntry(dir, 0, "Root Entry", 5, 1, kEnd, 0);
  dirEntry(dir, 128, name, 2, kFree, 0, static_cast<uint32_t>(padded));
  for (size_t at = 256; at < kSector; at += 128) {
    set32(dir, at + 68, kFree);
    set32(dir, at + 72, kFree);
    set32(dir, at + 76, kFree);
  }
  tail += dir;
  std::string sector(kSector, '\0');
  for (size_t s = 0; s < fatSectors; ++s) {
    for (size_t i = 0; i < 128; ++i) set32(sector, 4 * i, fat[s * 128 + i]);
    tail += sector;
  }
  for (size_t d = 0; d < difSectors; ++d) {
    for (size_t i = 0; i < 127; ++i) {
      size_t k = 109 + d * 127 + i;
      set32(sector, 4 * i, k < fatSectors ? firstFat + static_cast<uint32_t>(k) : kFree);
    }
    set32(sector, 508, d + 1 < difSectors ? firstDif + static_cast<uint32_t>(d + 1) : kEnd);
    tail += sector;
  }
  return frame;
}

std::string compoundFile(const std::string& stream, const std::string& name) {
  CompoundFrame frame = compoundFrame(stream.size(), name);
  std::string out;
  out.reserve(frame.head.size() + stream.size() + frame.tail.size());
  out += frame.head;
  out += stream;
  out += frame.tail;
  return out;
}

namespace {

// The sectors of one chain. A sector number outside the table or met a second time ends the walk
// with an error, so a damaged file can neither loop nor make a stream larger than itself.
std::vector<uint32_t> chainOf(const std::vector<uint32_t>& table, uint32_t start, size_t limit) {
  std::vector<uint32_t> sectors;
  std::vector<bool> seen(table.size(), false);
  for (uint32_t s = start; s != kEnd && sectors.size() < limit; s = table[s]) {
    if (s >= table.size()) throw Error("The compound file is damaged: a broken sector chain.");
    if (seen[s]) throw Error("The compound file is damaged: a sector chain loops.");
    seen[s] = true;
    sectors.push_back(s);
  }
  return sectors;
}

}  // namespace

namespace {

// What a compound file's header, allocation table and directory say, checked against the file.
struct Container {
  size_t sector = 0, sectors = 0, bytes = 0;
  std::vector<uint32_t> fatList, fat, dirChain;
  std::string dir;
  size_t entry = std::string::npos;  // the workbook stream's directory entry, npos when none
  size_t sectorAt(uint32_t s) const {
    if (s >= sectors || (size_t{s} + 2) * sector > bytes)
      throw Error("The compound file is damaged: a sector lies outside the file.");
    return (size_t{s} + 1) * sector;
  }
};

Container container(const std::string& file) {
  if (!isCompoundFile(file) || file.size() < kSector) throw Error("The file is not a compound file.");
  Container c;
  uint16_t shift = get16(file, 30);
  if (shift != 9 && shift != 12) throw Error("The compound file has an unknown sector size.");
  c.sector = size_t{1} << shift;
  c.sectors = file.size() / c.sector;  // the header takes the first sector's room
  c.bytes = file.size();
  auto sectorAt = [&](uint32_t s) { return c.sectorAt(s); };
  // The allocation table's sectors: 109 in the header, the rest in a chain of list sectors.
  uint32_t fatCount = get32(file, 44);
  if (fatCount > c.sectors) throw Error("The compound file is damaged: too many table sectors.");
  for (size_t i = 0; i < 109 && c.fatList.size() < fatCount; ++i) c.fatList.push_back(get32(file, 76 + 4 * i));
  uint32_t dif = get32(file, 68);
  size_t perDif = c.sector / 4 - 1;
  std::vector<bool> difSeen(c.sectors, false);
  while (c.fatList.size() < fatCount) {
    if (dif == kEnd || dif == kFree) throw Error("The compound file is damaged: its table is cut short.");
    size_t at = sectorAt(dif);
    if (difSeen[dif]) throw Error("The compound file is damaged: a sector chain loops.");
    difSeen[dif] = true;
    for (size_t i = 0; i < perDif && c.fatList.size() < fatCount; ++i) c.fatList.push_back(get32(file, at + 4 * i));
    dif = get32(file, at + 4 * perDif);
  }
  c.fat.reserve(c.fatList.size() * (c.sector / 4));
  for (uint32_t s : c.fatList) {
    size_t at = sectorAt(s);
    for (size_t i = 0; i < c.sector / 4; ++i) c.fat.push_back(get32(file, at + 4 * i));
  }
  c.dirChain = chainOf(c.fat, get32(file, 48), (file.size() + c.sector - 1) / c.sector);
  for (uint32_t s : c.dirChain) c.dir.append(file, sectorAt(s), c.sector);
  // The stream wanted.
  size_t foundBook = std::string::npos;
  for (size_t at = 0; at + 128 <= c.dir.size(); at += 128) {
    uint16_t nameBytes = get16(c.dir, at + 64);
    if (nameBytes < 2 || nameBytes > 64 || (c.dir[at + 66] != 2 && c.dir[at + 66] != 5)) continue;
    std::string entry;
    for (size_t i = 0; i + 2 < nameBytes; i += 2) {
      uint16_t ch = get16(c.dir, at + i);
      entry.push_back(ch < 128 ? fundo2::lower(static_cast<char>(ch)) : '?');
    }
    if (c.dir[at + 66] != 2) continue;
    if (entry == "workbook" && c.entry == std::string::npos) c.entry = at;
    if (entry == "book" && foundBook == std::string::npos) foundBook = at;
  }
  // A file that holds both keeps its newer records in "Workbook".
  if (c.entry == std::string::npos) c.entry = foundBook;
  return c;
}

}  // namespace

std::optional<std::string> compoundStream(const std::string& file) {
  const Container c = container(file);
  if (c.entry == std::string::npos) return std::nullopt;
  auto sectorAt = [&](uint32_t s) { return c.sectorAt(s); };
  // A chain's bytes, at most `limit` of them (a whole sector at a time).
  auto read = [&](uint32_t start, size_t limit) {
    std::string bytes;
    for (uint32_t s : chainOf(c.fat, start, (limit + c.sector - 1) / c.sector)) bytes.append(file, sectorAt(s), c.sector);
    return bytes;
  };
  const std::string& dir = c.dir;
  const size_t found = c.entry;
  const size_t sector = c.sector;
  const std::vector<uint32_t>& fat = c.fat;
  const uint32_t size = get32(dir, found + 120);
  const uint32_t start = get32(dir, found + 116);
  std::string stream;
  if (size >= get32(file, 56)) {
    stream = read(start, size);
  } else {
    // The small stream area: the root entry's chain, in 64-byte pieces listed by its own table.
    if (dir.size() < 128 || dir[66] != 5) throw Error("The compound file is damaged: it has no root entry.");
    std::string area = read(get32(dir, 116), get32(dir, 120));
    area.resize(std::min<size_t>(area.size(), get32(dir, 120)));
    std::vector<uint32_t> miniFat;
    for (uint32_t s : chainOf(fat, get32(file, 60), get32(file, 64))) {
      size_t at = sectorAt(s);
      for (size_t i = 0; i < sector / 4; ++i) miniFat.push_back(get32(file, at + 4 * i));
    }
    constexpr size_t kMini = 64;
    for (uint32_t s : chainOf(miniFat, start, (size + kMini - 1) / kMini)) {
      if ((size_t{s} + 1) * kMini > area.size()) throw Error("The compound file is damaged: a sector lies outside the file.");
      stream.append(area, size_t{s} * kMini, kMini);
    }
  }
  if (stream.size() < size) throw Error("The compound file is damaged: its stream is cut short.");
  stream.resize(size);
  return stream;
}

std::string streamOf(const std::string& file) {
  if (!isCompoundFile(file)) return file;
  std::optional<std::string> stream = compoundStream(file);
  if (!stream) throw Error("The compound file holds no workbook stream.");
  return *std::move(stream);
}

std::string replaceStream(const std::string& file, std::string stream) {
  if (!isCompoundFile(file)) return stream;
  Container c = container(file);
  if (c.entry == std::string::npos) throw Error("The compound file holds no workbook stream.");
  // The stream stays out of the small stream area, so it needs regular sectors only; its old
  // small sectors are left to the small area, which nothing else names.
  if (stream.size() < get32(file, 56)) stream.resize(std::max<size_t>(get32(file, 56), kSmallCutoff), '\0');
  if (stream.size() > 0xFFFFFFFFu) throw Error("The file would be too large.");
  const uint32_t oldSize = get32(c.dir, c.entry + 120);
  std::vector<uint32_t> chain;
  if (oldSize >= get32(file, 56)) chain = chainOf(c.fat, get32(c.dir, c.entry + 116), (oldSize + c.sector - 1) / c.sector);
  const size_t need = (stream.size() + c.sector - 1) / c.sector;
  // The file in whole sectors (a last sector cut short is filled up with zeros).
  std::string out = file;
  out.resize((file.size() + c.sector - 1) / c.sector * c.sector, '\0');
  size_t total = out.size() / c.sector - 1;  // sectors after the header
  if (total > c.fat.size()) throw Error("The compound file is damaged: its table does not cover its sectors.");
  // More sectors: free ones first, then new ones at the end, with a table sector where the table
  // runs out (up to the 109 the header lists).
  for (uint32_t s = 0; chain.size() < need;) {
    while (s < c.fat.size() && s < total && c.fat[s] != kFree) ++s;
    if (s < c.fat.size() && s < total) {
      chain.push_back(s);
      c.fat[s] = kEnd;
      continue;
    }
    if (total >= c.fat.size()) {
      if (c.fatList.size() >= 109) throw Error("The workbook is too large to be changed in place.");
      c.fatList.push_back(static_cast<uint32_t>(total));
      c.fat.resize(c.fat.size() + c.sector / 4, kFree);
      c.fat[total] = kFatSect;
      out.append(c.sector, '\0');
      ++total;
      continue;
    }
    c.fat[total] = kEnd;
    chain.push_back(static_cast<uint32_t>(total));
    out.append(c.sector, '\0');
    ++total;
  }
  for (size_t i = need; i < chain.size(); ++i) c.fat[chain[i]] = kFree;
  chain.resize(need);
  for (size_t i = 0; i < chain.size(); ++i) {
    c.fat[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : kEnd;
    const size_t at = (size_t{chain[i]} + 1) * c.sector;
    const size_t n = std::min(c.sector, stream.size() - i * c.sector);
    std::memcpy(out.data() + at, stream.data() + i * c.sector, n);
    std::memset(out.data() + at + n, 0, c.sector - n);
  }
  // The table, the header's list of its sectors, and the stream's directory entry.
  for (size_t k = 0; k < c.fatList.size(); ++k)
    for (size_t i = 0; i < c.sector / 4; ++i)
      set32(out, (size_t{c.fatList[k]} + 1) * c.sector + 4 * i, c.fat[k * (c.sector / 4) + i]);
  set32(out, 44, static_cast<uint32_t>(c.fatList.size()));
  for (size_t k = 0; k < c.fatList.size() && k < 109; ++k) set32(out, 76 + 4 * k, c.fatList[k]);
  const size_t dirAt = (size_t{c.dirChain[c.entry / c.sector]} + 1) * c.sector + c.entry % c.sector;
  set32(out, dirAt + 116, chain.empty() ? kEnd : chain[0]);
  set32(out, dirAt + 120, static_cast<uint32_t>(stream.size()));
  set32(out, dirAt + 124, 0);
  return out;
}

}  // namespace xls
