// A small survey written by mkset for the selection language, queries, view selections and
// recodes: a person dat with key fields of every kind (long, string, a Distinct repeating field),
// a field that is not key and a weight, and a population-file dat. The records are kept so tests
// can compute what an expression must select by brute force.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "harness.h"
#include "mkset.h"
#include "nolk32.h"

namespace queryfix {

// Columns (from 1) of the person dat.
struct Person {
  int sex;             // SEX, col 1, long, key (Few: values as record maps)
  int age;             // AGE, col 2-3, long, key
  std::string state;   // STATE, col 4-5, string, key
  std::string name;    // NAME, col 6-25, string, key
  int region[3];       // REGION, col 26-28, long, key, Distinct, 3 occurrences
  std::string note;    // NOTE, col 29-31, not key
  double weight;       // W, col 32-39, real, Weighted
};

inline const char* kStates[] = {"CA", "NY", "TX", "OR", "WA"};
inline const char* kNames[] = {"SAN JOSE", "NEW YORK", "Austin", "PORTLAND", "SEATTLE",
                               "SACRAMENTO CITY HALL"};

inline std::vector<Person> people(int count, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Person> out;
  for (int n = 0; n < count; ++n) {
    Person p;
    p.sex = pick(1, 2);
    p.age = pick(0, 99);
    p.state = kStates[pick(0, 4)];
    p.name = kNames[pick(0, 5)];
    for (int& r : p.region) r = pick(1, 5);
    p.note = "n" + std::to_string(pick(0, 9));
    p.weight = pick(1, 40) * 0.25;
    out.push_back(p);
  }
  return out;
}

inline std::string recordOf(const Person& p) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%1d%2d%-2s%-20s%1d%1d%1d%-3s%8.2f", p.sex, p.age,
                p.state.c_str(), p.name.c_str(), p.region[0], p.region[1], p.region[2],
                p.note.c_str(), p.weight);
  return buffer;
}

inline mkset::Field field(const char* name, int16_t start, int16_t length, uint8_t type, bool key) {
  mkset::Field f;
  f.name = name;
  f.start = start;
  f.length = length;
  f.type = type;
  f.key = key;
  f.indexed = key;
  return f;
}

inline mkset::Set surveySet(const std::vector<Person>& persons) {
  mkset::Set s;
  s.name = "SURVEY";
  s.label = "Selection test survey";
  mkset::Dat d;
  d.name = "PERSONS";
  d.hasWeights = true;
  mkset::Field sex = field("SEX", 1, 1, 2, true);
  sex.few = true;
  d.fields.push_back(sex);
  d.fields.push_back(field("AGE", 2, 2, 2, true));
  d.fields.push_back(field("STATE", 4, 2, 1, true));
  d.fields.push_back(field("NAME", 6, 20, 1, true));
  mkset::Field region = field("REGION", 26, 1, 2, true);
  region.distinct = true;
  region.group = 1;
  region.lastOccurrence = 2;
  region.stride = 1;
  d.fields.push_back(region);
  d.fields.push_back(field("NOTE", 29, 3, 1, false));
  mkset::Field w = field("W", 32, 8, 3, false);
  w.weighted = true;
  for (const Person& p : persons) w.weights.push_back(p.weight);
  d.fields.push_back(w);
  std::vector<std::string> records;
  for (const Person& p : persons) records.push_back(recordOf(p));
  d.records = records;
  s.dats.push_back(d);

  mkset::Dat pop;
  pop.name = "POP";
  pop.popFile = true;
  pop.fields.push_back(field("SEX", 1, 1, 2, true));
  std::vector<std::string> popRecords;
  for (size_t n = 0; n < 12; ++n) popRecords.push_back(std::to_string(n % 2 + 1));
  pop.records = popRecords;
  s.dats.push_back(pop);
  return s;
}

// Field indexes of the person dat.
enum { kSex, kAge, kState, kName, kRegion, kNote, kW };

// The survey written and opened with everything the selection needs.
struct OpenSurvey {
  harness::TempDir dir;
  std::vector<Person> persons;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  NolkDat* pop = nullptr;

  explicit OpenSurvey(mkset::Version version = mkset::Version::V2, int count = 60)
      : OpenSurvey(version, people(count)) {}
  OpenSurvey(mkset::Version version, std::vector<Person> given) : persons(std::move(given)) {
    mkset::Options o;
    o.version = version;
    auto placement = mkset::write(surveySet(persons), dir.str(), o);
    set = NOLKOpen(placement.setPath.c_str(), "SrFrIrArMrRr", 0, 0);
    if (!set) return;
    dat = NOLKIthDatOpen(set, 0);
    pop = NOLKIthDatOpen(set, 1);
  }
  ~OpenSurvey() {
    NOLKDatClose(dat);
    NOLKDatClose(pop);
    NOLKClose(set);
  }
  OpenSurvey(const OpenSurvey&) = delete;
  OpenSurvey& operator=(const OpenSurvey&) = delete;

  // Records (from 1) whose person passes `test`.
  std::vector<int32_t> where(const std::function<bool(const Person&)>& test) const {
    std::vector<int32_t> out;
    for (size_t n = 0; n < persons.size(); ++n)
      if (test(persons[n])) out.push_back(int32_t(n + 1));
    return out;
  }
  double weightOf(const std::vector<int32_t>& records) const {
    double sum = 0;
    for (int32_t r : records) sum += persons[size_t(r - 1)].weight;
    return sum;
  }
};

// The query's records walked forwards with First and Next.
inline std::vector<int32_t> walkQuery(NolkDat* dat) {
  std::vector<int32_t> out;
  if (NOLKQueryCount(dat) == 0) return out;  // nothing to walk: walking would be refused
  for (int32_t r = NOLKQueryFirst(dat); r > 0; r = NOLKQueryNext(dat)) out.push_back(r);
  return out;
}

// ... and backwards with Last and Prev, returned in ascending order.
inline std::vector<int32_t> walkQueryBack(NolkDat* dat) {
  std::vector<int32_t> out;
  if (NOLKQueryCount(dat) == 0) return out;
  for (int32_t r = NOLKQueryLast(dat); r > 0; r = NOLKQueryPrev(dat)) out.insert(out.begin(), r);
  return out;
}

}  // namespace queryfix
