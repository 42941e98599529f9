// Extracts as statistical files: the selected records' fields as an SPSS system file (.sav) or a
// Stata file (.dta), written by the export's own writer (progfiles/statfiles) through an Exp
// control bound to the dat, the way the program's export writes them: the same variable names,
// field and value labels, missing codes, implied decimals and weight.
//
// The file is written in a private temporary folder and read back whole; the folder is removed
// whatever happens. The caller holds the engine lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sets.h"

namespace web {

struct StatExtract {
  std::string bytes;     // the file
  int64_t records = 0;
  std::vector<std::string> notes;  // what the file could not keep as the set has it
};

// `format` is "sav" or "dta"; `selection` a record expression ("" for every record). Throws
// ApiError: 413 past `mostBytes`, 503 past `deadline` (the writing is stopped), 422 for a
// selection the engine refuses, 500 when the file cannot be written.
StatExtract statExtract(OpenSet& set, const DatInfo& dat, const std::vector<std::string>& fields,
                        const std::string& selection, const std::string& format,
                        std::chrono::steady_clock::time_point deadline, size_t mostBytes);

// "application/x-spss-sav", "application/x-stata-dta", "text/csv; charset=utf-8".
const char* extractType(const std::string& format);

}  // namespace web
