// Makes a set of one dat from a user's data file, through the engine's set-building calls.
//
// What callers may rely on:
// - The file is read twice, a row at a time: a first pass decides each field's type and width, a
//   second writes the records; the value index is built from a spill of small code numbers, a
//   field at a time. Memory stays bounded whatever the number of records.
// - The set is built in a hidden folder beside the target and renamed into place when whole: a
//   failed, stopped or refused import leaves the target as it was. A folder that holds a set is
//   replaced only when asked.
// - Every rename of a field, every missing value folded and everything else a set cannot hold as
//   the file had it is one of the result's notes, and stands in the codebook beside the set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "source.h"

namespace nolkimport {

struct ImportOptions {
  std::string dat;      // the dat's name; empty: from the file's name
  std::string weight;   // a field to weight by, in place of the file's own weight
  bool fileWeight = true;  // with no `weight`: the file's own weight, if it names one
  std::string labels;   // a dictionary CSV of labels (CSV files)
  std::string catalog;  // a .sas7bcat of formats (SAS data files)
  std::string design;   // a design file to copy beside the set
  bool replace = false;
  int32_t maxCodes = 1000;  // fields of at most this many codes get a value index
  std::vector<std::string> keys;  // fields that identify records: a value index whatever their codes
  int threads = 0;          // threads the passes share their work on; 0: up to 4, as the machine has
                            // (the set is the same, byte for byte, whatever the number)
};

// One field as the set will hold it.
struct FieldPlan {
  std::string name;      // in the set
  std::string original;  // as the file names it
  std::string label;
  int type = 2;          // 1 text, 2 long, 3 real
  int width = 1;
  int implied = 0;
  int start = 1;
  bool shortest = false;  // a real written in its shortest exact form, without implied decimals
  bool hasMissing = false;
  std::string missing;    // the missing code as the records hold it
  bool weight = false;
  bool indexed = false;
  bool key = false;       // identifies the records: indexed a code a record, whatever its codes
  int32_t codesMost = 1000;  // codes its index may hold (more than the setting for a named key)
  int32_t codes = 0;      // distinct codes (counted up to the limit)
};

// What the file holds, read as far as the first pass needs: for a page that shows the fields
// before the import runs.
struct Preview {
  std::string format;
  std::string fileLabel;
  int64_t rows = -1;
  std::vector<FieldPlan> fields;  // names, labels, types as far as the header tells them
  int weight = -1;
  std::vector<std::string> notes;
};
bool preview(const std::string& file, const ImportOptions& options, Preview& out, std::string& error);

// Told at the start of each pass (1: types and widths, 2: records, 3: value index) and as each
// goes on (0 to 1); false stops the import.
using ImportProgress = std::function<bool(int pass, double fraction)>;

struct ImportResult {
  bool ok = false;
  bool stopped = false;
  std::string error;
  std::string setPath;  // the set file in the target folder
  std::string datName;
  int64_t records = 0;
  std::vector<FieldPlan> fields;
  std::vector<std::string> notes;
};

ImportResult importFile(const std::string& file, const std::string& folder, const ImportOptions& options,
                        const ImportProgress& progress = {});

// A name a set's field may have: letters, digits and "_", a letter first, at most 15 characters;
// `taken` holds the names given so far (upper case), and gets this one.
std::string fieldName(const std::string& original, std::vector<std::string>& taken);

// Whether the folder holds a set file.
bool holdsSet(const std::string& folder);

}  // namespace nolkimport
