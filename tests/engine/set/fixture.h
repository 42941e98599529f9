// The test set: three dats (households, persons, trips) written by mkset, with a header name that
// differs from the set file's name, a repeating group, hidden, distinct, BLANK, weighted,
// alternate-missing and dependent-weight fields.
#pragma once

#include <string>

#include "mkset.h"
#include "set_fields.h"

namespace fixture {

using harness::field;

// Returns a fresh Set on each call, so a test may edit its copy before passing it to mkset::write
// without touching another test's set.
inline mkset::Set threeDats() {
  mkset::Set s;
  s.name = "HDR";
  // The .SET file is named X while the components take the header name HDR, so a test opens
  // "X.SET" and then meets "HDR.FDC".
  s.fileName = "X";
  s.label = "Test survey with three dats";
  s.minor = 3;
  s.docCount = 4;

  mkset::Dat h;
  h.name = "HOUSE";
  h.label = "Households";
  h.recordCount = 3;
  h.hierLevel = 1;
  h.hasWeights = true;
  h.popNumber = 7;
  h.rateSuppress = 250;
  {
    // Field starts follow on from start plus length: HHID 1 and 5 puts REGION at 6, then WT 7 to
    // 14, BLANK 15 to 16, SECRET 17 to 18, INCOME 19 to 24 and TENURE 25 to 26, all inside the
    // 30-byte record.
    mkset::Field f = field("HHID", 1, 5, 2, "Household identifier");
    f.key = f.indexed = true;
    f.pk = 1;
    f.codeCount = 3;
    h.fields.push_back(f);
    f = field("REGION", 6, 1, 1, "Region");
    f.key = true;  // Key, not Indexed
    f.values = {{"1", "North"}, {"2", "South"}};
    f.valueWidth = 5;
    h.fields.push_back(f);
    f = field("WT", 7, 8, 3, "Household weight");
    f.weighted = true;
    f.weights = {1.5, 2.25, 3.0};
    h.fields.push_back(f);
    // BLANK is the one household field with an empty label.
    h.fields.push_back(field("BLANK", 15, 2, 1, ""));
    f = field("SECRET", 17, 2, 1, "A hidden field");
    f.hidden = true;
    h.fields.push_back(f);
    f = field("INCOME", 19, 6, 3, "Household income");
    f.implied = 2;
    f.fixed = true;
    // A missing value sets the field's alternate-missing flag, as flags_test shows for f.missing,
    // and here fills the whole six-byte width.
    f.missing = "999999";
    h.fields.push_back(f);
    f = field("TENURE", 25, 2, 1, "Tenure");
    f.missing = "99";
    h.fields.push_back(f);
  }
  h.keys[0] = 0;
  h.recordLength = 30;

  mkset::Dat p;
  p.name = "PERSON";
  p.label = std::string(300, 'P');  // longer than any label room
  p.recordCount = 32577;
  p.hierLevel = 2;
  p.variable = true;
  p.rateWeight = p.forcedWeight = true;
  // The key entries hold field positions: 0 is HHID and 1 is PNUM, the two fields marked key
  // above.
  p.keys[0] = 0;
  p.keys[1] = 1;
  p.recordLength = 12;
  p.dataPath = "/data/person.dat";
  {
    mkset::Field f = field("HHID", 1, 5, 2, "Household identifier");
    f.key = f.indexed = true;
    p.fields.push_back(f);
    f = field("PNUM", 6, 2, 2, "Person number");
    f.key = true;
    f.indexed = true;
    f.pk = 2;
    p.fields.push_back(f);
    // The label is 256 bytes long, and the implied count below is negative, so length limits and
    // signed values are both covered.
    f = field("AGE", 8, 3, 2, std::string(256, 'A'));
    f.key = f.indexed = true;
    f.compressed = f.ignore = f.freeText = f.few = true;
    f.implied = -2;
    p.fields.push_back(f);
    // A mixed-case name, for lookups that fold case.
    f = field("MixCase", 11, 1, 1, "A field named in mixed case");
    f.rateWeight = true;
    f.huge = true;
    f.values = {{"a", "first"}, {"b", "second"}};
    p.fields.push_back(f);
  }

  mkset::Dat t;
  t.name = "TRIPS";
  t.label = "Trips";
  // TRIPS has no records, so code that walks records meets an empty dat.
  t.recordCount = 0;
  t.hierLevel = 2;
  t.compressed = t.popFile = true;
  t.depWeight = true;
  t.indexNumber = 3;
  t.popNumber = 7;
  t.recordLength = 40;
  {
    t.fields.push_back(field("A", 3, 2, 1, "Field before the group"));
    // B and C make up one group that repeats every 5 bytes up to occurrence 2: B sits at 5 and 10,
    // C at 7 and 12, so the group ends at byte 14, before D at 20.
    mkset::Field b = field("B", 5, 2, 2, "First of the group");
    b.group = 1;
    b.lastOccurrence = 2;
    b.stride = 5;
    b.key = true;
    t.fields.push_back(b);
    mkset::Field c = field("C", 7, 3, 1, "Second of the group");
    c.group = 1;
    c.lastOccurrence = 2;
    c.stride = 5;
    c.distinct = true;
    t.fields.push_back(c);
    mkset::Field d = field("D", 20, 4, 3, "Field after the group");
    d.distinct = true;
    t.fields.push_back(d);
    mkset::Field w = field("DW", 24, 4, 3, "Dependent weight");
    // The dependent weight names two fields of this dat, one before the group and one after it.
    w.depGroup = {"A", "D"};
    t.fields.push_back(w);
  }
  // The dats' order sets their index: 0 is HOUSE, 1 is PERSON and 2 is TRIPS.
  s.dats = {h, p, t};
  return s;
}

}  // namespace fixture
