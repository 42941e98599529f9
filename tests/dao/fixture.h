// Shared pieces of the database tests: the rows that every target must carry unchanged, the export
// targets with the connect strings that write and read them, and running a real outside reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dao.h"
#include "harness.h"

namespace daotest {

using Rows = std::vector<std::vector<std::string>>;

// Texts that break SQL glued from pieces, and one Windows-1252 letter.
inline const Rows& trickyRows() {
  static const Rows rows = {
      {"O'NEIL", "Dublin", "34"},
      {"a', 'b", "x\"y", "7"},
      {"'; DROP TABLE x; --", "M\xFCnchen", "100"},
      {"", "", ""},
  };
  return rows;
}

struct Target {
  const char* connect;    // what the export hands the engine
  const char* extension;  // of the files
  bool folder;            // tables are files in a folder
  const char* reopen;     // what the table window tries when it opens such a file
  bool oneTable = false;  // a worksheet file holds one table
};

// The export's thirteen targets, and the .wk1 worksheet.
inline const std::vector<Target>& targets() {
  static const std::vector<Target> t = {
      {"dBase III", "dbf", true, "dBase III;"},   {"dBase IV", "dbf", true, "dBase IV;"},
      {"dBase 5.0", "dbf", true, "dBase 5;"},     {"FoxPro 2.0", "dbf", true, "dBase 5;"},
      {"FoxPro 2.5", "dbf", true, "dBase 5;"},    {"FoxPro 2.6", "dbf", true, "dBase 5;"},
      {"Jet 2.x", "mdb", false, ";DATABASE="},   {"Lotus WK3", "wk3", false, "Lotus WK3;"},
      {"Text", "txt", true, "Text;"},            {"Lotus WK1", "wk1", false, "Lotus WK1;"},
      {"Excel 3.0", "xls", false, "Excel 3.0;", true}, {"Excel 4.0", "xls", false, "Excel 4.0;", true},
      {"Excel 5.0", "xls", false, "Excel 5.0;"}, {"Excel 8.0", "xls", false, "Excel 8.0;"},
  };
  return t;
}

// Every row of a table, read through a recordset.
inline Rows readAll(dao::Database& db, const std::string& table) {
  auto rs = db.OpenRecordset(table);
  Rows rows;
  for (int32_t r = 0; r < rs->size(); ++r) {
    std::vector<std::string> row;
    for (int f = 0; f < rs->FieldCount(); ++f) row.push_back(rs->At(r, f));
    rows.push_back(row);
  }
  return rows;
}

}  // namespace daotest
