// The set the projection tests run on, written by mkset: a person dat of a two-level hierarchy
// (keys HH and PNUM) with text, integer and real fields, a labelled code field with one code that
// has no label, and a repeating field of three occurrences; and a household dat beside it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"
#include "harness.h"
#include "mkset.h"
#include "nolk32.h"
#include "projection/prj.h"

namespace fixture {

inline mkset::Field field(const std::string& name, int16_t start, int16_t length, uint8_t type) {
  mkset::Field f;
  f.name = name;
  f.start = start;
  f.length = length;
  f.type = type;
  f.label = "Label of " + name;
  return f;
}

struct Person {
  int hh, pnum;
  const char* name;
  const char* rate;
  const char* sex;
  int r1, r2, r3;
};

// Columns: HH 1-3, PNUM 4-5, NAME 6-13, RATE 14-19, SEX 20, R 21-22 (three occurrences to 26).
inline const std::vector<Person>& persons() {
  static const std::vector<Person> p = {
      {1, 1, "Ann", "1.5", "1", 10, 20, 30},    {1, 2, "Bob", "2.25", "2", 11, 21, 31},
      {2, 1, "Cy", "-3", "3", 12, 22, 32},      {3, 12, "Dee Dee", "1e3", "1", 13, 23, 33},
      {3, 13, "Eve", "7", "2", 14, 24, 34}};
  return p;
}

inline std::string personRecord(const Person& p) {
  char text[64];
  std::snprintf(text, sizeof text, "%3d%2d%-8s%6s%1s%2d%2d%2d", p.hh, p.pnum, p.name, p.rate, p.sex,
                p.r1, p.r2, p.r3);
  return text;
}

inline mkset::Set set() {
  mkset::Set s;
  s.name = "PRJ";
  s.label = "Projection tests";
  mkset::Dat h;
  h.name = "HOUSE";
  h.label = "Households";
  h.fields = {field("HH", 1, 3, 2), field("SIZE", 4, 2, 2)};
  h.fields[0].key = h.fields[0].indexed = true;
  h.hierLevel = 1;
  h.keys[0] = 0;
  h.records = std::vector<std::string>{"  1 2", "  2 1", "  3 2"};
  mkset::Dat d;
  d.name = "PERSON";
  d.label = "Persons";
  d.fields = {field("HH", 1, 3, 2), field("PNUM", 4, 2, 2), field("NAME", 6, 8, 1),
              field("RATE", 14, 6, 3), field("SEX", 20, 1, 1), field("R", 21, 2, 2)};
  d.fields[0].key = d.fields[1].key = true;
  d.fields[0].indexed = d.fields[1].indexed = true;
  d.fields[4].values = {{"1", "Male"}, {"2", "Female"}};
  d.fields[5].group = 1;
  d.fields[5].lastOccurrence = 2;
  d.fields[5].stride = 2;
  d.recordLength = 26;
  d.hierLevel = 2;
  d.keys[0] = 0;
  d.keys[1] = 1;
  d.records.emplace();
  for (const Person& p : persons()) d.records->push_back(personRecord(p));
  s.dats = {h, d};
  return s;
}

// The person dat of a freshly written set, with the prompts answered by a scripted sink.
// Lowers the operations a run may take for the life of the object; the old limit comes back
// however the test ends.
class StepLimit {
 public:
  explicit StepLimit(int64_t limit) : old_(nolk::setProjectionStepLimit(limit)) {}
  ~StepLimit() { nolk::setProjectionStepLimit(old_); }
  StepLimit(const StepLimit&) = delete;
  StepLimit& operator=(const StepLimit&) = delete;

 private:
  int64_t old_;
};

class PersonDat : public ::testing::Test {
 protected:
  void SetUp() override {
    placement = mkset::write(set(), dir.str());
    s = NOLKOpen(placement.setPath.c_str(), "SrFrIrArMrR", 0, 0);
    ASSERT_NE(s, nullptr);
    dat = NOLKDatOpen(s, "PERSON");
    ASSERT_NE(dat, nullptr);
  }
  void TearDown() override {
    NOLKDatClose(dat);
    NOLKClose(s);
  }
  // Compiles `text`, failing the test when it does not compile.
  void compile(const std::string& text) {
    ASSERT_EQ(NOLKViewPrjOpen(dat, text.c_str()), 1) << text << ": " << NOLKDatError(dat);
  }
  // The output of record n as bytes (empty and a failure when there is none).
  std::string run(int32_t n, int16_t* pieces = nullptr) {
    int16_t length = -1;
    const char* out = NOLKViewPrj(dat, n, &length, pieces ? 1 : 0, pieces);
    if (!out) {
      ADD_FAILURE() << "no output for record " << n;
      return {};
    }
    return std::string(out, size_t(length));
  }
  const std::vector<int32_t>& code() { return nolk::projectionState(dat).program->code; }

  harness::TempDir dir;
  harness::ScriptedSink sink;
  mkset::Placement placement;
  NolkSet* s = nullptr;
  NolkDat* dat = nullptr;
};

}  // namespace fixture
