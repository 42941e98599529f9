// Sets with value indexes written by mkset, and random index entries with their sorted model.
#pragma once

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fundo2.h"
#include "harness.h"
#include "mkset.h"
#include "mkset_index.h"
#include "nolk32.h"

namespace ixfix {

inline mkset::Set oneDat() {
  mkset::Set s;
  s.name = "IX";
  s.label = "Index test set";
  mkset::Dat d;
  d.name = "D";
  d.recordCount = 10;
  mkset::Field f;
  f.name = "F";
  f.start = 1;
  f.length = 5;
  f.type = 1;
  d.fields.push_back(f);
  s.dats.push_back(d);
  return s;
}

// Random entries of every type and record kind.
inline std::vector<mkset::IndexItem> randomItems(uint32_t seed, int n, bool withFew) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<mkset::IndexItem> items;
  for (int k = 0; k < n; ++k) {
    mkset::IndexItem it;
    it.indexNumber = int16_t(pick(1, 3));
    it.itemNumber = int16_t(pick(1, 4));
    it.subscript = uint8_t(pick(0, 2));
    it.type = uint8_t(pick(0, 3));
    it.typed = it.type ? 1 : 0;
    if (it.type == 2) {
      it.longValue = pick(-2000000000, 2000000000);
    } else if (it.type == 3) {
      it.doubleValue = mkset::roundTo12(std::uniform_real_distribution<double>(-1e6, 1e6)(rng));
    } else {
      int len = pick(1, 15);
      for (int c = 0; c < len; ++c) it.text += char(pick(0, 1) ? pick('a', 'z') : pick('A', 'Z'));
    }
    int kind = pick(0, 9);
    if (kind < 4) {
      it.records = {pick(1, 100000)};
    } else if (kind < 8) {
      int m = pick(2, 6);
      for (int r = 0; r < m; ++r) it.records.push_back(pick(1, 100000));
      std::sort(it.records.begin(), it.records.end());
    } else if (kind == 8) {
      it.map = true;
      it.mapBase = 4096 * pick(1, 50);
      it.records = {1, 2, 3};
    } else {
      it.count = pick(1, 500);
    }
    it.few = withFew && pick(0, 3) == 0;
    items.push_back(it);
  }
  return items;
}

// The order the index keeps, written out here from its rules rather than taken from the set
// writer: index number, item, subscript, type, then (version 2) the typed flag, then the value:
// longs and reals by value, texts by their first 15 characters with letter case ignored.
inline bool indexOrder(const mkset::IndexItem& a, const mkset::IndexItem& b, bool withTyped) {
  auto key = [withTyped](const mkset::IndexItem& it) {
    return std::make_tuple(it.indexNumber, it.itemNumber, it.subscript, it.type, withTyped ? it.typed : 0);
  };
  if (key(a) != key(b)) return key(a) < key(b);
  if (a.type == 2) return a.longValue < b.longValue;
  if (a.type == 3) return a.doubleValue < b.doubleValue;
  auto folded = [](const std::string& text) {
    std::string t = text.substr(0, 15);
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return t;
  };
  return folded(a.text) < folded(b.text);
}

inline std::vector<mkset::IndexItem> sortedModel(std::vector<mkset::IndexItem> items,
                                                 bool withTyped = true) {
  std::stable_sort(items.begin(), items.end(), [withTyped](const auto& a, const auto& b) {
    return indexOrder(a, b, withTyped);
  });
  return items;
}

// How a real is shown ("%15.15g" with an exponent of at least three digits, in the C locale),
// written here independently of the engine's formatter.
inline std::string displayReal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", v);  // tests run in the C locale
  std::string s = text;
  const size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string digits = s.substr(e + 2);
    while (digits.size() < 3) digits = "0" + digits;
    s = s.substr(0, e + 2) + digits;
  }
  return s.size() < 15 ? std::string(15 - s.size(), ' ') + s : s;
}

// The value text an exchange-form entry carries.
inline std::string valueText(const mkset::IndexItem& it) {
  std::string text = it.type == 2 ? std::to_string(it.longValue) : it.type == 3 ? displayReal(it.doubleValue) : it.text;
  return text.substr(0, 15);
}

inline ::testing::AssertionResult sameKey(const NolkIndexEntry& e, const mkset::IndexItem& it) {
  if (e.indexNumber == it.indexNumber && e.itemNumber == it.itemNumber && e.type == it.type &&
      e.subscript == it.subscript && valueText(it) == e.value)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (" << e.indexNumber << "," << e.itemNumber << "," << e.subscript << "," << e.type
         << ",'" << e.value << "') want (" << it.indexNumber << "," << it.itemNumber << ","
         << int(it.subscript) << "," << int(it.type) << ",'" << valueText(it) << "')";
}

// A set of one dat with a value index of the given items.
struct IndexedSet {
  harness::TempDir dir;
  mkset::Placement place;
  mkset::IndexPlacement index;

  IndexedSet(const std::vector<mkset::IndexItem>& items, mkset::Version version,
             const mkset::IndexOptions& options = {}, mkset::Set set = oneDat()) {
    place = mkset::write(set, dir.str(), {version});
    index = mkset::writeIndex(place.setPath, place.auxPath, version, items, options);
  }
};

}  // namespace ixfix
