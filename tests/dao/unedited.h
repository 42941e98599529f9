// Shared pieces of the tests of what an edit keeps of a file from elsewhere: one edit through a
// recordset, an outside reader run on a file, and the records of a worksheet file or book stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao.h"
#include "harness.h"
#include "internal.h"

namespace daotest {

// Opens a database, gives field `field` of row `row` the value `value` and closes it.
inline void editOne(const std::string& name, const std::string& connect, const std::string& table, int32_t row,
                    int field, const std::string& value) {
  auto db = dao::Database::Open(name, false, false, connect);
  auto rs = db->OpenRecordset(table);
  rs->setAbsolutePosition(row);
  rs->Edit();
  rs->SetValue(field, value);
  rs->Update();
  db->Close();
}

inline std::string python(const char* script, const std::string& file) {
  int status = -1;
  std::string out = harness::runProgram({"/usr/bin/python3", "-c", script, file}, &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// A record of a worksheet file.
inline std::string record(uint32_t type, const std::string& body) {
  std::string r;
  dao::put16(r, type);
  dao::put16(r, static_cast<uint32_t>(body.size()));
  return r + body;
}
// The records of a file, each with its type and body.
inline std::vector<std::string> records(const std::string& b) {
  std::vector<std::string> out;
  for (size_t at = 0; at + 4 <= b.size();) {
    const size_t n = 4 + dao::u16at(b, at + 2);
    out.push_back(b.substr(at, n));
    at += n;
  }
  return out;
}

}  // namespace daotest
