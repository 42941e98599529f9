// What the program-file writers read of an export window's fields, and the engine's reading of a
// number with implied decimals that both the writers and the Exp control keep to. It lives here,
// below the control, so the writers read any window (the Exp control, or a fake in tests) without
// linking the control, and the control implements it: the folders link one way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace expctl {

// The value the engine reads from a number's text with `implied` decimals, written exactly:
// "81739" with 2 is "817.39", "5" with 2 is "0.05", "-12" with -2 is "-1200", "1.5000" with 0 stays
// "1.5000" (leading zeros dropped, no sign on a zero). Blanks around the text do not count. False
// (and `out` as it was) when the text is no plain number: an optional sign, digits and at most one
// point.
bool scaledNumber(std::string_view text, int implied, std::string& out);

// Writes a numeric field's text `piece[0, n)` (its field's width) again, in place, so that a reader
// of fixed columns with the field's implied decimals (SAS's w.d informat, SPSS's DATA LIST (d))
// takes the number the engine reads: a fixed real's trailing blanks become the zeros they stand for
// ("15    " with 2 is "150000", 1500.00), and a text with its own point, which the engine scales by
// positive implied decimals too, becomes that scaled number right-aligned when it fits ("1.5   "
// with 2 is " 0.015"), and so does an exponent form ("1E5" with 2 is "1000."). Blanks, texts that
// state no number, and every other text stay as they are. False when the piece is left as it was.
bool numberAsRead(char* piece, size_t n, int implied, bool fixed);

class ExpFields;

// The value a labelled code of numeric field `i` names, written exactly as a program file writes
// a number: the one reading of every writer of value labels. A real's codes are listed as the
// engine read them (its records "150000" and "1234" with two implied decimals list as "1500" and
// "12.34"): they stand as they are. Any other field's code is a record's text, read with the
// implied decimals as its records are. A code written with an exponent is a number ("1e-05").
// False when the code states no number.
bool labelledValue(ExpFields& e, int32_t i, std::string_view code, std::string& out);

// How the SAS and SPSS programs write labelled code `code` of numeric field `i`: as they always
// have (a code of digits scaled by the field's implied decimals, a code with a point of its own as
// it stands: "0" with two is "0.00") whenever that text states the value labelledValue names, and
// as that value when it does not (a real's "1500" with two is "1500", not "15.00"). False when the
// code states no number.
bool labelledText(ExpFields& e, int32_t i, std::string_view code, std::string& out);

// The characters the widest value of a numeric field of `length` characters with `implied`
// decimals can take as the engine reads it (sign and point counted), when its texts hold no point.
int32_t valueWidth(int32_t length, int implied);

// What the program-file writers read of one window's exported fields: the Exp control, or a fake
// in tests. Fields count from 0 to FieldCount() - 1, values from 0 to FieldValueCount(i) - 1.
class ExpFields {
 public:
  virtual ~ExpFields() = default;
  virtual std::string DatName() = 0;
  virtual int32_t DatNum() = 0;
  virtual int16_t DatHierLevel() = 0;
  virtual double DatSelCount() = 0;
  virtual std::string Selection() = 0;
  virtual int32_t ExportSize() = 0;
  virtual int32_t FieldCount() = 0;
  virtual std::string FieldName(int32_t i) = 0;
  virtual std::string FieldLabel(int32_t i) = 0;
  virtual int32_t FieldLen(int32_t i) = 0;
  virtual int32_t FieldStart(int32_t i) = 0;
  virtual int32_t FieldNum(int32_t i) = 0;
  virtual std::string FieldType(int32_t i) = 0;  // "s", "l" or "d"
  virtual bool FieldIsNumeric(int32_t i) = 0;
  virtual int16_t FieldImplied(int32_t i) = 0;
  virtual bool FieldIgnoreBlanksB(int32_t i) = 0;
  virtual bool FieldHasMissingB(int32_t i) = 0;
  virtual std::string FieldMissingValue(int32_t i) = 0;
  virtual bool FieldLabelsExist(int32_t i) = 0;
  virtual int32_t FieldValueLocation(int32_t i) = 0;
  virtual int32_t FieldValueCount(int32_t i) = 0;
  virtual std::string FieldValue(int32_t i, int32_t j) = 0;
  virtual std::string FieldValueLabel(int32_t i, int32_t j) = 0;
  // The decimals of a numeric field's values as the engine reads them, and the characters the
  // widest value takes with them. These defaults follow from the length and the implied decimals;
  // the control also reads the values of fields whose texts may hold a point of their own (doubles
  // without implied decimals, such as weights) and the codes of numeric text keys.
  virtual int32_t FieldDecimals(int32_t i) { return FieldImplied(i) > 0 ? FieldImplied(i) : 0; }
  virtual int32_t FieldValueWidth(int32_t i) { return valueWidth(FieldLen(i), FieldImplied(i)); }
  // What the statistical files keep besides: the labels of the set and of the dat (their file
  // label), whether a field is one of the dat's weights, and the most bytes a text field's value
  // (without trailing blanks) takes in UTF-8, its letters read in the set's code page (windows-1252).
  // The default is the most any text of the field's length can take.
  virtual std::string SetLabel() { return {}; }
  virtual std::string DatLabel() { return {}; }
  virtual bool FieldIsWeight(int32_t) { return false; }
  virtual int32_t FieldTextBytes(int32_t i) { return 3 * FieldLen(i); }
  // A fixed real: written without its trailing zeros, so that its trailing blanks read as zeros.
  virtual bool FieldIsFixed(int32_t) { return false; }
};

}  // namespace expctl
