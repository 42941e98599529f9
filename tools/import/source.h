// What an imported file holds, as every reader hands it over: a header (columns with their names,
// labels, value labels, missing values and display decimals; the file's label and weight) and a
// stream of rows, one cell per column. Texts are Windows-1252 bytes, the code page of set texts,
// whatever the file's own encoding. A source never holds the file in memory: rows are handed over
// one at a time, and `rows` may be called again to read the file afresh (the first pass decides
// types and widths, the second writes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nolkimport {

enum class Kind { Number, Text };

struct ValueLabel {
  double number = 0;  // a numeric column's code
  std::string text;   // a text column's code
  std::string label;
  char tag = 0;       // a labelled tagged missing value (Stata .a, SAS .A): its letter
};

struct Column {
  std::string name;  // as the file names it
  std::string label;
  Kind kind = Kind::Number;
  int decimals = 0;   // the display format's decimals
  int textWidth = 0;  // a text column's bytes as the header gives them (0: unknown)
  std::vector<ValueLabel> labels;
  std::vector<double> missingNumbers;    // user-missing values (SPSS)
  std::vector<std::string> missingTexts;
  bool missingRange = false;
  double rangeLow = 0, rangeHigh = 0;
};

struct Header {
  std::string fileLabel;
  std::vector<Column> columns;
  int weight = -1;     // the column the file names as its weight, -1 for none
  int64_t rows = -1;   // as the header says, -1 when it does not
  std::string format;  // what the user calls the file: "SPSS system file", "CSV file", ...
  std::vector<std::string> notes;  // what the reader could not keep, one sentence each
  // The columns' kinds, decimals and widths are decided by the first pass over the rows, which
  // hands over every cell as the file holds it: a number with its text (`Cell::decimals` and
  // `significant` set) or a text of the file's bytes, in any column; `utf8Texts` then says whether
  // those bytes are UTF-8 (to be turned into Windows-1252) once the pass has run. A CSV file opened
  // with `SourceOptions::typesFromRows`.
  bool typedByRows = false;
  bool utf8Texts = false;
};

struct Cell {
  enum Type : uint8_t { Number, Text, System, Tagged };
  Type type = System;  // System: empty or system missing; Tagged: .a-.z, .A-.Z, ._
  double number = 0;
  char tag = 0;
  std::string_view text;  // valid during the row's call only
  // A number read from a text (`text` holds it): the digits after its point and its digits after
  // any leading zeros; -1 otherwise (and `significant` -1 for a number with an exponent).
  int16_t decimals = -1, significant = -1;
};

// Called for each row; false stops the reading (a stop asked for, or the caller's own error).
using RowSink = std::function<bool(const std::vector<Cell>& row)>;

class Source {
 public:
  virtual ~Source() = default;
  // Reads the header; false with `error` naming what is wrong and where.
  virtual bool open(std::string& error) = 0;
  virtual const Header& header() const = 0;
  // Streams every row from the first; false with `error` set when the file is damaged (it names
  // the row or line), or with `error` empty when the sink stopped.
  virtual bool rows(const RowSink& sink, std::string& error) = 0;
  // How far the current pass is, from 0 to 1.
  virtual double progress() const = 0;
};

struct SourceOptions {
  std::string labels;  // a dictionary CSV for a CSV file: field,code,label and field,label lines
  std::string catalog;  // a .sas7bcat beside a .sas7bdat
  bool typesFromRows = false;  // a CSV file: read the names only; see Header::typedByRows
};

// The reader for the file's extension (.sav .zsav .por .dta .xpt .sas7bdat .csv .txt .tsv); null
// with `error` for a kind of file that is not read.
std::unique_ptr<Source> openSource(const std::string& path, const SourceOptions& options,
                                   std::string& error);

}  // namespace nolkimport
