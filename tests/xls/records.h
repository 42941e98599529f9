// Files as other programs write them, put together record by record for the tests: the records
// our writer never makes (RK, MULRK, shared strings split over CONTINUE, formulas, DIMENSIONS that
// claim the whole sheet), the small stream area of a compound file, and damaged sector chains.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace biff {

inline void u16(std::string& b, uint32_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void u32(std::string& b, uint32_t v) {
  u16(b, v & 0xFFFF);
  u16(b, v >> 16);
}
inline void f64(std::string& b, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  u32(b, static_cast<uint32_t>(bits));
  u32(b, static_cast<uint32_t>(bits >> 32));
}
inline void set32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline uint32_t get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// One record: type, length, body.
inline std::string record(uint16_t type, const std::string& body) {
  std::string r;
  u16(r, type);
  u16(r, static_cast<uint32_t>(body.size()));
  return r + body;
}

// The body of a record from a list of (bytes, value) fields.
struct Body {
  std::string b;
  Body& w(uint32_t v) { return u16(b, v), *this; }
  Body& d(uint32_t v) { return u32(b, v), *this; }
  Body& x(double v) { return f64(b, v), *this; }
  Body& byte(uint32_t v) { return b.push_back(static_cast<char>(v)), *this; }
  Body& s(const std::string& t) { return b += t, *this; }
  operator std::string() const { return b; }
};

// An RK value of an integer (shifted in with the integer flag) or of the top half of a double.
inline uint32_t rkInt(int32_t v, bool div100) { return static_cast<uint32_t>(v) << 2 | 2 | (div100 ? 1 : 0); }
inline uint32_t rkDouble(double v, bool div100) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return static_cast<uint32_t>(bits >> 32) | (div100 ? 1 : 0);
}

// A workbook stream of BIFF5 (0x0500) or BIFF8 (0x0600): the globals (`globals`, then one
// BOUNDSHEET per sheet with its position filled in), then each sheet's records between its BOF and
// EOF.
inline std::string workbook(uint16_t version, const std::vector<std::pair<std::string, std::string>>& sheets,
                            const std::string& globals = {}) {
  std::string s = record(0x0809, Body().w(version).w(5).w(0).w(0)) + globals;
  std::vector<size_t> at;
  for (const auto& [name, records] : sheets) {
    Body b;
    b.d(0).byte(0).byte(0).byte(static_cast<uint32_t>(name.size()));
    if (version == 0x0600) b.byte(0);  // one byte a character
    b.s(name);
    at.push_back(s.size() + 4);
    s += record(0x0085, b);
  }
  s += record(0x000A, {});
  for (size_t k = 0; k < sheets.size(); ++k) {
    set32(s, at[k], static_cast<uint32_t>(s.size()));
    s += record(0x0809, Body().w(version).w(0x10).w(0).w(0)) + sheets[k].second + record(0x000A, {});
  }
  return s;
}

// A compound file of 512-byte sectors holding `stream` under `name`: in the regular sectors, or in
// the small stream area when it is shorter than 4096 bytes. Returns the file and, through `first`,
// the stream's first regular sector (for tests that damage its chain).
inline std::string compound(const std::string& stream, const std::string& name, uint32_t* first = nullptr) {
  const uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;
  const bool small = stream.size() < 4096;
  std::vector<std::string> sectors;  // after the header
  std::vector<uint32_t> fat;
  auto chain = [&](const std::string& bytes) {
    uint32_t start = static_cast<uint32_t>(sectors.size());
    size_t n = (bytes.size() + 511) / 512;
    for (size_t i = 0; i < n; ++i) {
      std::string sec = bytes.substr(i * 512, 512);
      sec.resize(512, '\0');
      sectors.push_back(sec);
      fat.push_back(i + 1 == n ? kEnd : start + static_cast<uint32_t>(i) + 1);
    }
    return n ? start : kEnd;
  };
  uint32_t dataStart, miniStart = kEnd, miniFatStart = kEnd, rootStart = kEnd, rootSize = 0;
  if (small) {
    std::string area = stream;
    area.resize((stream.size() + 63) / 64 * 64, '\0');
    std::string miniFat;
    size_t n = area.size() / 64;
    for (size_t i = 0; i < n; ++i) u32(miniFat, i + 1 == n ? kEnd : static_cast<uint32_t>(i + 1));
    miniFat.resize(512, '\xFF');
    rootStart = chain(area);
    rootSize = static_cast<uint32_t>(area.size());
    miniFatStart = chain(miniFat);
    dataStart = 0;  // the stream's first small sector
    miniStart = miniFatStart;
  } else {
    dataStart = chain(stream);
  }
  if (first) *first = dataStart;
  std::string dir(512, '\0');
  auto entry = [&](size_t at, const std::string& n, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
    for (size_t i = 0; i < n.size(); ++i) dir[at + 2 * i] = n[i];
    dir[at + 64] = static_cast<char>(2 * (n.size() + 1));
    dir[at + 66] = static_cast<char>(type);
    set32(dir, at + 68, kFree);
    set32(dir, at + 72, kFree);
    set32(dir, at + 76, child);
    set32(dir, at + 116, start);
    set32(dir, at + 120, size);
  };
  entry(0, "Root Entry", 5, 1, rootStart, rootSize);
  entry(128, name, 2, kFree, dataStart, static_cast<uint32_t>(stream.size()));
  const uint32_t dirSector = chain(dir);
  const uint32_t fatSector = static_cast<uint32_t>(sectors.size());
  fat.push_back(0xFFFFFFFD);
  sectors.emplace_back();
  std::string table;
  for (uint32_t v : fat) u32(table, v);
  if (table.size() > 512) return {};  // these tests stay small
  table.resize(512, '\xFF');
  sectors[fatSector] = table;
  std::string head(512, '\0');
  const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(head.data(), magic, 8);
  head[24] = 0x3E;
  head[26] = 3;
  head[28] = static_cast<char>(0xFE);
  head[29] = static_cast<char>(0xFF);
  head[30] = 9;
  head[32] = 6;
  set32(head, 44, 1);
  set32(head, 48, dirSector);
  set32(head, 56, 4096);
  set32(head, 60, miniStart);
  set32(head, 64, small ? 1 : 0);
  set32(head, 68, kEnd);
  set32(head, 72, 0);
  for (size_t i = 0; i < 109; ++i) set32(head, 76 + 4 * i, i == 0 ? fatSector : kFree);
  std::string out = head;
  for (const std::string& sec : sectors) out += sec;
  return out;
}

// Where the allocation table of a file made by `compound` starts, to damage a chain in it.
inline size_t fatOffset(const std::string& file) { return (get32(file, 76) + 1) * 512; }

}  // namespace biff
