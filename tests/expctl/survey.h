// A three-level survey written by mkset for the export tests: households (HH), their persons
// (HH, PN) and the persons' visits (HH, PN, VN). It holds what the program files have to cope with:
// a person whose household is missing (an orphan), a repeating field R[1..3], implied decimals
// (HHINC, WT), a missing value, two fields sharing one value list (SEX, SPSEX), a code "E1" that is
// not a number, a labelled code of 17 characters, a blank-ignoring text field, field labels of 45
// and 121 characters and value labels holding ', " and ,.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "automation.h"
#include "harness.h"
#include "mkset.h"
#include "nolk32.h"

namespace survey {

inline mkset::Field field(const std::string& name, int16_t start, int16_t length, uint8_t type,
                          bool key = true) {
  mkset::Field f;
  f.name = name;
  f.start = start;
  f.length = length;
  f.type = type;
  f.key = f.indexed = key;
  f.label = "Label of " + name;
  return f;
}

inline const std::string& label45() {
  static const std::string s = "Age of the person in completed years, at visit";  // 46: cut below
  static const std::string t = s.substr(0, 45);
  return t;
}

inline const std::string& label121() {
  static std::string s;
  if (s.empty()) {
    s = "Number of days that passed between the interviewer's first call at the dwelling and the day ";
    while (s.size() < 121) s += "x";
    s.resize(121);
    s[117] = '*';  // the cut tail holds "*/", which must not end a comment
    s[118] = '/';
  }
  return s;
}

inline const std::string& quotesLabel() {
  static const std::string s = "O'Neil's \"big\" region, south";
  return s;
}

// Persons: HH 1-3, PN 4-5, SEX 6, SPSEX 7, AGE 8-10, R 11-16 (three of 2), WT 17-22 (2 implied),
// CODE 23-24, LONGC 25-41, NOTE 42-45.
struct Person {
  int hh, pn;
  const char* sex;
  const char* spsex;
  int age;
  int r1, r2, r3;
  const char* wt;
  const char* code;
  const char* longc;
  const char* note;
};

inline const std::vector<Person>& persons() {
  static const std::vector<Person> p = {
      {1, 1, "1", "2", 34, 10, 20, 30, "  1250", "E1", "ABCDEFGHIJKLMNOPQ", "ab  "},
      {1, 2, "2", "1", 99, 11, 21, 31, "   975", "A2", "SHORT", "    "},
      {2, 1, "2", "1", 0, 12, 22, 32, "  2000", "E1", "ABCDEFGHIJKLMNOPQ", "cdef"},
      {3, 1, "1", "2", 71, 13, 23, 33, "   100", "A2", "SHORT", "x   "},
      {9, 1, "1", "1", 45, 14, 24, 34, "  3333", "E1", "SHORT", "    "}};  // no household 9
  return p;
}

inline std::string personRecord(const Person& p) {
  char text[80];
  std::snprintf(text, sizeof text, "%3d%2d%1s%1s%3d%2d%2d%2d%6s%-2s%-17s%-4s", p.hh, p.pn, p.sex, p.spsex,
                p.age, p.r1, p.r2, p.r3, p.wt, p.code, p.longc, p.note);
  return text;
}

// Households: HH 1-3, REGION 4, HHINC 5-12 (2 implied, missing 99999999).
inline std::vector<std::string> householdRecords() {
  return {"  11  150000", "  2299999999", "  31       0"};
}

// Visits: HH 1-3, PN 4-5, VN 6, DAYS 7-9.
inline std::vector<std::string> visitRecords() {
  return {"  1 11  3", "  1 12 12", "  1 21  0", "  3 11  7"};
}

inline mkset::Set set() {
  mkset::Set s;
  s.name = "SURVEY";
  s.label = "Export test survey";
  mkset::Dat h;
  h.name = "HOUSE";
  h.label = "Households";
  h.fields = {field("HH", 1, 3, 2), field("REGION", 4, 1, 1), field("HHINC", 5, 8, 3)};
  h.fields[0].pk = 1;
  h.fields[1].values = {{"1", "North"}, {"2", quotesLabel()}};
  h.fields[2].implied = 2;
  h.fields[2].label = "Monthly household income";
  h.fields[2].values = {{"0", "No income"}, {"99999999", "Not stated"}};
  h.fields[2].missing = "99999999";
  h.hierLevel = 1;
  h.keys[0] = 0;
  h.records = householdRecords();

  mkset::Dat d;
  d.name = "PERSON";
  d.label = "Persons";
  d.fields = {field("HH", 1, 3, 2),       field("PN", 4, 2, 2),     field("SEX", 6, 1, 1),
              field("SPSEX", 7, 1, 1),    field("AGE", 8, 3, 2),    field("R", 11, 2, 2),
              field("WT", 17, 6, 3, false), field("CODE", 23, 2, 1), field("LONGC", 25, 17, 1),
              field("NOTE", 42, 4, 1, false)};
  d.fields[0].pk = 1;
  d.fields[1].pk = 2;
  d.fields[2].values = {{"1", "Male"}, {"2", "Female, or \"other\" */ as stated by the person"}};
  d.fields[3].values = d.fields[2].values;
  d.fields[3].sharesValuesOf = 2;
  d.fields[4].label = label45();
  d.fields[4].values = {{"0", "Under one year"}, {"99", "99 years or more"}};
  d.fields[5].group = 1;
  d.fields[5].lastOccurrence = 2;
  d.fields[5].stride = 2;
  d.fields[6].implied = 2;
  d.fields[6].label = "Person weight";
  d.fields[7].values = {{"E1", "Code E1"}, {"A2", "Code A2"}};
  d.fields[8].values = {{"ABCDEFGHIJKLMNOPQ", "A code of seventeen"}, {"SHORT", ""}};
  d.fields[9].ignore = true;
  d.recordLength = 45;
  d.hierLevel = 2;
  d.keys[0] = 0;
  d.keys[1] = 1;
  d.records.emplace();
  for (const Person& p : persons()) d.records->push_back(personRecord(p));

  mkset::Dat v;
  v.name = "VISIT";
  v.label = "Visits";
  v.fields = {field("HH", 1, 3, 2), field("PN", 4, 2, 2), field("VN", 6, 1, 2), field("DAYS", 7, 3, 2)};
  v.fields[0].pk = 1;
  v.fields[1].pk = 2;
  v.fields[2].pk = 3;
  v.fields[3].label = label121();
  v.hierLevel = 3;
  v.keys[0] = 0;
  v.keys[1] = 1;
  v.keys[2] = 2;
  v.records = visitRecords();
  s.dats = {h, d, v};
  return s;
}

// The set written to a temporary directory and opened, with a set usage for the Exp controls.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    placement = mkset::write(set(), dir.str());
    s = NOLKOpen(placement.setPath.c_str(), "SrFrIrArMrR", 0, 0);
    ASSERT_NE(s, nullptr);
    setUsage = automation::registerUsage(automation::HandleKind::Set, s);
  }
  void TearDown() override {
    automation::unregisterUsage(setUsage);
    if (s) NOLKClose(s);
  }

  harness::TempDir dir;
  harness::ScriptedSink sink;
  mkset::Placement placement;
  NolkSet* s = nullptr;
  int32_t setUsage = 0;
};

}  // namespace survey
