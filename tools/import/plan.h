// Inside the importer: what the first pass learns of each column, the field each column becomes,
// and a value's text in the field's columns.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "importer.h"

namespace nolkimport {

struct ColumnStats {
  bool anyNumber = false, allLong = true, impliedExact = true, nonFinite = false;
  int longWidth = 0, impliedWidth = 0, shortWidth = 0, textWidth = 0;
  double maxAbs = 0;
  uint32_t tags = 0;  // tagged missing letters seen: bit 0-25 a-z (either case), bit 26 "_"
  bool manyCodes = false;
  bool beyondIndex = false;
  bool numberTexts = true;    // every text states a plain number
  int64_t trailingBlanks = 0;  // texts that end in a blank
  std::unordered_set<uint64_t> numbers;  // distinct values, up to the limit
  std::unordered_set<std::string> texts;
  // Numbers read from texts (see Header::typedByRows), whose column's decimals are known only at
  // the end: the implied form's width and exactness come from their digits, not from scaling.
  bool fromText = false;
  int wholeWidth = -1000;  // the most digits (and sign) before the point of a value
  int scaleDigits = 0;     // the most digits less decimals of a value: with the column's decimals at
                           // most 15, every value is a whole number of its last decimal exactly
  bool notPlain = false;   // a number with an exponent (no plain number in an export's program file)
  int textWidth2 = 0;      // the longest number text: at least the shortest form's length
  int64_t numberBlanks = 0;  // number texts that end in a blank, should the column be a text
};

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
