// Shared pieces of the database tests: the rows that every target must carry unchanged, the export
// targets with the connect strings that write and read them, running a real outside reader, and a
// dBase table with a memo file.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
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

// A dBase III table with memo fields as another program writes it, and its memo file: fields NAME
// C(6), NOTE M(10) and N N(4); one record per entry of `notes` (a name, the NOTE field's ten bytes,
// a number); the memo file's blocks after its header given by `blocks` (each padded to 512 bytes).
struct MemoTable {
  std::string dbf, dbt;
};
inline MemoTable memoTable(const std::vector<std::array<std::string, 3>>& records, const std::vector<std::string>& blocks) {
  auto le = [](std::string& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  MemoTable t;
  t.dbf = "\x83\x7C\x01\x1F";
  le(t.dbf, static_cast<uint32_t>(records.size()), 4);
  le(t.dbf, 32 + 3 * 32 + 1, 2);
  le(t.dbf, 1 + 6 + 10 + 4, 2);
  t.dbf.append(20, '\0');
  for (auto [name, type, width] : {std::tuple{"NAME", 'C', 6}, std::tuple{"NOTE", 'M', 10}, std::tuple{"N", 'N', 4}}) {
    std::string d = name;
    d.resize(11, '\0');
    d += type;
    d.append(4, '\0');
    d += static_cast<char>(width);
    d.append(15, '\0');
    t.dbf += d;
  }
  t.dbf += '\x0D';
  for (const auto& [name, note, n] : records) t.dbf += " " + (name + "      ").substr(0, 6) + note + ("    " + n).substr(n.size());
  t.dbf += '\x1A';
  t.dbt.assign(512, '\0');
  t.dbt[0] = static_cast<char>(blocks.size() + 1);
  for (std::string b : blocks) {
    b.resize((b.size() + 511) / 512 * 512, '\0');
    t.dbt += b;
  }
  return t;
}

}  // namespace daotest
