// Sets with dats of chosen record counts and record maps, written by mkset, and helpers that read
// a map back bit by bit while checking each page's own first, last and count.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "maps.h"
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

// Reads the map at `base` back, checking every page's fields against its bits.
inline std::vector<bool> readBack(NolkMapFile* map, int32_t base, int32_t pages, int32_t records) {
  const int32_t r = nolk::pageRecords(map->v1);
  std::vector<bool> out(static_cast<size_t>(records));
  for (int32_t k = 1; k <= pages; ++k) {
    map->base = base;
    map->page = k;
    uint32_t* words = nolk::fetchPage(map);
    EXPECT_NE(words, nullptr);
    if (!words) return out;
    nolk::PageRef p{words, map->v1};
    int32_t highest = k < pages ? r - 1 : (records - 1) % r;
    EXPECT_EQ(p.highest(), highest) << "page " << k;
    int32_t first = -1, last = -1, count = 0;
    for (int32_t b = 0; b < r; ++b) {
      if (!p.test(b)) continue;
      EXPECT_LE(b, highest) << "bit above the highest of page " << k;
      if (first < 0) first = b;
      last = b;
      ++count;
      int64_t index = int64_t(k - 1) * r + b;
      if (index < records) out[size_t(index)] = true;
    }
    EXPECT_EQ(p.firstSet(), first) << "page " << k;
    EXPECT_EQ(p.setCount(), count) << "page " << k;
    if (last >= 0) {
      EXPECT_EQ(p.lastSet(), last) << "page " << k;
    }
  }
  return out;
}

}  // namespace mapsfixture
