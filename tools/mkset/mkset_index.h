// mkset's value index writer: the version-2 .idr tree and the version-1 .idf/.idr pair, with the
// record lists they point to appended to the .AUX. Written from the stored formats alone; shares
// no code with the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mkset.h"

namespace mkset {

// One logical entry of the index: its key and where the records with that value are.
struct IndexItem {
  int16_t indexNumber = 0;
  int16_t itemNumber = 0;
  uint8_t typed = 0;
  uint8_t type = 0;  // 0 and 1 text, 2 long, 3 double
  uint8_t subscript = 0;
  std::string text;
  int32_t longValue = 0;
  double doubleValue = 0;
  // The records holding the value (from 1): one gives a single-record entry, more a record list
  // in the .AUX, or a record map when `map` is set (its base in `mapBase`).
  std::vector<int32_t> records;
  bool map = false;
  int32_t mapBase = 0;
  // An entry without records (a field's head entry): its count as given, location 0.
  std::optional<int32_t> count;
  std::optional<int32_t> location;  // with `count`: the location as given (version 2)
  bool few = false;  // version 1: the entry goes to the .IDF
};

enum class PairOrder { CountFirst, LocationFirst, Alternate };

struct IndexOptions {
  int perPage = 101;    // version 2: entries a page holds at most (1 to 102)
  int perPageV1 = 0;    // version 1: entries a page holds at most; 0 fills the page by bytes
  PairOrder pairs = PairOrder::Alternate;  // order of a version-1 count and location pair
  bool upperCaseNames = false;             // .IDR and .IDF, as published discs have them
};

struct IndexPlacement {
  std::string idrPath, idfPath;
  int levels = 0, levelsIdf = 0;  // height of the trees
  int pages = 0, pagesIdf = 0;
};

// Compares two items in index order (text ignoring case); `withTyped` false for an .IDR.
int compareItems(const IndexItem& a, const IndexItem& b, bool withTyped = true);

// The 11-character integer and 16-character real sort forms, and the real number a real sort
// form stands for (12 significant digits). realSortForm gives "" where there is none.
std::string intSortForm(int32_t value);
std::string realSortForm(double value);
double roundTo12(double value);

// The entries of the dat's Key fields from its records: per field and subscript a head entry
// (index number, field index + 1, subscript, type 0, typed 0, the field's name, count = distinct
// codes), then its codes (same index, item and subscript, the field's type, typed 1). Subscript 0
// holds the codes of every occurrence; occurrence k of a repeating field has subscript k.
std::vector<IndexItem> keyFieldItems(const Dat& dat, int16_t indexNumber,
                                     const std::vector<std::string>& records);

// The entries that lead from a code of a dat's Huge fields to its value label: per field with value
// labels, one entry per value j (from 0) under index number `indexNumber` (the set's dat count +
// the dat's own), field index + 1, subscript 0, the field's type, typed 1, the code, as a single
// record entry whose record number is j.
std::vector<IndexItem> hugeLabelItems(const Dat& dat, int16_t indexNumber);

// The entries of the set's documents (the documents header, the label offset `labelOffset` in the
// .FDC, one entry per document, each document's words by line, the global document's words by
// document) and, with `wordIndex`, the words of the label lists.
std::vector<IndexItem> documentItems(const Set& set, int32_t labelOffset, Version version);

// Writes the index files beside the set file `setPath` (its extension replaced by .idr, and .idf
// for version 1), appending record lists to the .AUX at `auxPath`.
IndexPlacement writeIndex(const std::string& setPath, const std::string& auxPath, Version version,
                          std::vector<IndexItem> items, const IndexOptions& options = {});

// The value index of a written set: the entries of the Key fields of every dat that has records
// (none for a dat without) and those of every dat's Huge fields, written beside the set file.
// `write` calls it.
// The values of Few fields get record maps, laid out by `maps` when given.
IndexPlacement writeSetIndex(const Set& set, const Placement& placement, const Options& options,
                             MapWriter* maps = nullptr);

}  // namespace mkset
