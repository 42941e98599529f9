// Inside the importer: what the first pass learns of each column, the field each column becomes,
// and a value's text in the field's columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "importer.h"

namespace nolkimport {

// Distinct 64-bit values, open addressing in a table that doubles as it fills: a column's codes
// are counted for every cell of the first pass.
class ValueSet {
 public:
  bool insert(uint64_t v) {
    if (v == kEmpty) {
      if (hasEmpty_) return false;
      hasEmpty_ = true;
      ++size_;
      return true;
    }
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = mix(v) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == v) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = v;
        ++size_;
        return true;
      }
    }
  }
  size_t size() const { return size_; }
  void clear() { *this = ValueSet(); }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  static size_t mix(uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    return size_t(v ^ (v >> 33));
  }
  void grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, kEmpty);
    const size_t mask = slots_.size() - 1;
    for (uint64_t v : old) {
      if (v == kEmpty) continue;
      size_t i = mix(v) & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = v;
    }
  }
  std::vector<uint64_t> slots_;
  size_t size_ = 0;
  bool hasEmpty_ = false;
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct ColumnStats {
  bool anyNumber = false, allLong = true, impliedExact = true, nonFinite = false;
  int longWidth = 0, impliedWidth = 0, shortWidth = 0, textWidth = 0;
  double maxAbs = 0;
  uint32_t tags = 0;  // tagged missing letters seen: bit 0-25 a-z (either case), bit 26 "_"
  bool manyCodes = false;
  bool beyondIndex = false;
  bool numberTexts = true;    // every text states a plain number
  int64_t trailingBlanks = 0;  // texts that end in a blank
  ValueSet numbers;  // distinct values, up to the limit
  std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
  // Numbers read from texts (see Header::typedByRows), whose column's decimals are known only at
  // the end: the implied form's width and exactness come from their digits, not from scaling.
  bool fromText = false;
  int wholeWidth = -1000;  // the most digits (and sign) before the point of a value
  int scaleDigits = 0;     // the most digits less decimals of a value: with the column's decimals at
                           // most 15, every value is a whole number of its last decimal exactly
  bool notPlain = false;   // a number with an exponent (no plain number in an export's program file)
  int textWidth2 = 0;      // the longest number text: at least the shortest form's length
  int64_t numberBlanks = 0;  // number texts that end in a blank, should the column be a text
  // Whether the column identifies the records: a value in every cell, each above the one before
  // (as numbers, or as the texts' codes in the index), so that no two are the same.
  bool rising = true;
  int lastKind = 0;  // 0 none yet, 1 a number, 2 a text
  double lastNumber = 0;
  std::string lastCode;
};

// Codes a named key's index holds at most when its values do not rise (the work file's code numbers
// are 16 bits).
constexpr int32_t kKeyCodesMost = 65534;

// Counts a cell's part in the column's rise (see ColumnStats::rising).
void observeRise(ColumnStats& s, const Cell& cell);

// Counts one cell of column `c` (decimals from its header).
void observe(ColumnStats& s, const Cell& cell, int decimals, int32_t maxCodes);

// The fields of the columns: names within the set's rules, types, widths, implied decimals,
// missing codes, the weight and which fields get a value index. `notes` gets every change; false
// with `error` when the records would not fit a set.
bool planFields(const Header& header, std::vector<ColumnStats>& stats, const ImportOptions& options,
                std::vector<FieldPlan>& plan, std::vector<std::string>& notes, std::string& error);

// The text of a number in a numeric field (unaligned); empty when the field cannot state it.
std::string numberText(const FieldPlan& field, double value);
// The same into `out` (at least kNumberTextMost bytes): its length, 0 when it cannot be stated.
constexpr size_t kNumberTextMost = 40;
size_t formatNumber(const FieldPlan& field, double value, char* out);

// The tag bit of a tagged missing value's letter.
uint32_t tagBit(char tag);

}  // namespace nolkimport
