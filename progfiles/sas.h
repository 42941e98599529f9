// How program files for SAS (and the parts SPSS shares) write what comes from a set: the one
// module Ledrix and the export writers both use, so both write SAS alike.
//
// Text from a set never ends a string or a comment early: a quote inside a quoted text is doubled
// and "*/" inside a comment becomes "* /". A field is numeric only when the codes that decide it
// are plain numbers as SAS and SPSS read them ("E1" is a code, not ten). Fields with implied
// decimals are read with the w.d informat (or scaled after the INPUT), so the program reads the
// values the engine reads. Plain C++ over the engine; no Qt.
#pragma once

#include <cstdint>
#include <string>

struct NolkDat;

namespace sas {

// `text` between `quote` characters, each quote inside doubled.
std::string quoted(const std::string& text, char quote);

// `text` for the inside of a /* */ comment: every "*/" is written "* /".
std::string commentSafe(const std::string& text);

// The quote character for a label: the apostrophe, or the double quote when the label holds an
// apostrophe, except when it also holds % or & (the macro processor reads those between double
// quotes).
char quoteFor(const std::string& label);

// A label as a program writes it: whole in its quotes when it has at most 40 characters; else its
// first `cut` characters and "..." in the quotes, then " /*" and the rest as a comment and "*/".
std::string label(const std::string& text, std::size_t cut);

// True for an optional sign, digits with at most one decimal point (at least one digit), with
// blanks around: what SAS's w.d informat and SPSS's F format read as a number.
bool plainNumber(const char* text);

// Whether occurrence `subscript` of field `field` is a number in a program file: a key field when
// every one of its codes is a plain number (a key field without codes too), any other field when
// its type is long or double.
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
