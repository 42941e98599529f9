// How program files for SAS (and the parts SPSS shares) write what comes from a set: the one
// module Ledrix and the export writers both use, so both write SAS alike.
//
// Text from a set never ends a string, a comment or a line early: a quote inside a quoted text is
// doubled, "*/" inside a comment becomes "* /", and a line end or any other control character is
// written as a blank (neither language has an escape for it inside a string). A field is numeric
// only when the codes that decide it are numbers as the engine reads a record's number, an
// exponent form included ("1E-05" is a number, "E1" a code, not ten). Fields with implied
// decimals are read with the w.d informat (or scaled after the INPUT), so the program reads the
// values the engine reads. Plain C++ over the engine; no Qt.
#pragma once

#include <cstdint>
#include <string>

struct NolkDat;

namespace sas {

// `text` with each line end and other control character (below 32, and 127) as a blank, so it
// stays on the line it is written on.
std::string oneLine(std::string text);

// `text` between `quote` characters, each quote inside doubled, on one line.
std::string quoted(const std::string& text, char quote);

// `text` for the inside of a /* */ comment, on one line: every "*/" is written "* /".
std::string commentSafe(const std::string& text);

// The name a program file gives a field name (or NAME[n]): "[n]" written "_n" (FixName), each
// character other than a letter, digit or "_" written "_", and "V" before a name that does not
// begin with a letter, so SAS, SPSS and the database targets all read it as one name.
std::string plainName(const std::string& fieldName);

// The quote character for a label: the apostrophe, or the double quote when the label holds an
// apostrophe, except when it also holds % or & (the macro processor reads those between double
// quotes).
char quoteFor(const std::string& label);

// A label as a program writes it: whole in its quotes when it has at most 40 characters; else its
// first `cut` characters and "..." in the quotes, then " /*" and the rest as a comment and "*/".
std::string label(const std::string& text, std::size_t cut);

// True when `text` states a number as a record's text in a numeric field does (fundo2::fieldNumber,
// the one reading of every table and export): blanks around, a sign, digits with at most one point,
// an exponent after E or D. SAS's w.d informat and SPSS's F format read these as numbers too.
bool isNumber(const char* text);

// Whether occurrence `subscript` of field `field` is a number in a program file: a key field when
// every one of its codes is a number (isNumber; a real's code is its value, whatever its listed
// text keeps of it; a key field without codes too), any other field when its type is long or
// double.
bool numericField(NolkDat* dat, int16_t field, int16_t subscript);

// The INPUT informat of a field of `length` columns: "$CHARw." for a character field, "w." for a
// number, "w.d" with d > 0 implied decimals.
std::string informat(int length, int implied, bool numeric);

// The statement that scales a number with d < 0 implied decimals after the INPUT ("X = X * 100;"),
// "" for any other field.
std::string scaleStatement(const std::string& name, int implied, bool numeric);

// The bytes a numeric variable needs so that every value of its field is stored exactly: 8 for
// fractions (implied decimals, a double field), else the least length whose integers cover
// `length` digits (3 up to 3 digits, 4 up to 6, 5 up to 8, 6 up to 11, 7 up to 13, 8 beyond).
int storageLength(int length, int implied, bool isDouble);

}  // namespace sas
