// Sets with dats of chosen record counts and record maps, written by mkset, and helpers that read
// a map back bit by bit, decoded from the page bytes, while checking each page's own first, last
// and count.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "maps/maps.h"
#include "mkset.h"
#include "nolk32.h"

namespace mapsfixture {

inline int32_t perPage(mkset::Version v) { return v == mkset::Version::V2 ? 32576 : 48608; }

// A set whose dat i has counts[i] records and one field.
inline mkset::Set withDats(const std::vector<int32_t>& counts) {
  mkset::Set s;
  s.name = "MAPS";
  for (size_t i = 0; i < counts.size(); ++i) {
    mkset::Dat d;
    d.name = "D" + std::to_string(i);
    d.recordCount = counts[i];
    mkset::Field f;
    f.name = "F";
    f.start = 1;
    f.length = 1;
    d.fields.push_back(f);
    s.dats.push_back(d);
  }
  return s;
}

// A record list as a vector<bool> (index 0 is record 1).
inline std::vector<int32_t> recordsOf(const std::vector<bool>& bits) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out.push_back(int32_t(i + 1));
  return out;
}

// Random bits of the given density; density 0 and 1 give empty and full maps.
inline std::vector<bool> randomBits(std::mt19937& rng, int32_t records, double density) {
  std::bernoulli_distribution pick(density);
  std::vector<bool> b(static_cast<size_t>(records));
  for (int32_t i = 0; i < records; ++i) b[size_t(i)] = pick(rng);
  return b;
}

// Reads the map at `base` back, checking every page's fields against its bits. The page image is
// decoded here from its bytes, as the map file lays it out, rather than through the engine's own
// page reader: version 2 has 32-bit fields (highest valid bit at 4, first set bit at 8, last at 12,
// count at 16) and its bits from byte 24; version 1 has 16-bit fields (at 2, 4, 6, 8; 65535 for
// none) and its bits from byte 16. Bit b is bit b % 8 of the b / 8-th byte of the bits.
inline std::vector<bool> readBack(NolkMapFile* map, int32_t base, int32_t pages, int32_t records) {
  const bool v1 = map->v1;
  const int32_t r = v1 ? 48608 : 32576;
  auto field = [v1](const uint8_t* page, int k) {  // the k-th header field, k from 1
    if (v1) {
      int32_t v = page[2 * k] | page[2 * k + 1] << 8;
      return v == 0xFFFF ? -1 : v;
    }
    return int32_t(uint32_t(page[4 * k]) | uint32_t(page[4 * k + 1]) << 8 | uint32_t(page[4 * k + 2]) << 16 |
                   uint32_t(page[4 * k + 3]) << 24);
  };
  std::vector<bool> out(static_cast<size_t>(records));
  for (int32_t k = 1; k <= pages; ++k) {
    map->base = base;
    map->page = k;
    const auto* page = reinterpret_cast<const uint8_t*>(nolk::fetchPage(map));
    EXPECT_NE(page, nullptr);
    if (!page) return out;
    const uint8_t* bits = page + (v1 ? 16 : 24);
    int32_t highest = k < pages ? r - 1 : (records - 1) % r;
    EXPECT_EQ(field(page, 1), highest) << "page " << k;
    int32_t first = -1, last = -1, count = 0;
    for (int32_t b = 0; b < r; ++b) {
      if (!((bits[b / 8] >> (b % 8)) & 1)) continue;
      EXPECT_LE(b, highest) << "bit above the highest of page " << k;
      if (first < 0) first = b;
      last = b;
      ++count;
      int64_t index = int64_t(k - 1) * r + b;
      if (index < records) out[size_t(index)] = true;
    }
    EXPECT_EQ(field(page, 2), first) << "page " << k;
    EXPECT_EQ(field(page, 4), count) << "page " << k;
    if (last >= 0) {
      EXPECT_EQ(field(page, 3), last) << "page " << k;
    }
  }
  return out;
}

}  // namespace mapsfixture
