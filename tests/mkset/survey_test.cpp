// Survey data: keys number the records, children follow their parent's keys and counts, draw rules
// and their conditions hold in every record, and a seed gives the same data every time.
#include <cstdlib>
#include <map>
#include <set>

#include "harness.h"
#include "mkset.h"

namespace {

// Takes the field's bytes as they stand, padding included; field starts count from 1, so a field
// with start 1 and len 4 is bytes 0 to 3 of the record.
std::string text(const mkset::Dat& d, const std::string& name, const std::string& record) {
  const mkset::Field& f = d.fields[size_t(d.fieldIndex(name))];
  return record.substr(size_t(f.start - 1), size_t(f.length));
}
// std::atol skips leading blanks, so right-aligned numbers such as "  12" read as 12; text that is
// not a number reads as 0.
long number(const mkset::Dat& d, const std::string& name, const std::string& record) {
  return std::atol(text(d, name, record).c_str());
}

// Households of 1 to 4 persons whose counts must be moved to add up to the persons' count; SIZE4
// says whether the household has 4 persons, so a count moved without drawing its record again
// shows. Persons: the first is the head.
std::string survey(int households, const std::string& persons, uint32_t seed = 5) {
  // The persons' text is spliced into the person dat line, so "" leaves that dat with no records
  // word. The person dat is seeded with seed + 1. Each draw list is read as rules with conditions
  // followed by a plain rule, and the tests below check that a record meeting a rule's conditions
  // gets that rule's value.
  return "set S\n"
         "dat H level 1 key 1 ID records " + std::to_string(households) + " data survey " +
         std::to_string(seed) + "\n"
         "field ID start 1 len 4 type 2 key\n"
         "field N start 5 len 1 type 2\n"
         "  draw 1:50 2:30 3:15 4:5\n"
         "field SIZE4 start 6 len 1 type 1\n"
         "  draw when N = 4 Y\n"
         "  draw N\n"
         "field W start 7 len 6 type 3 weights random 3 0.5 2.5\n"
         "dat P level 2 key 1 HID key 2 NUM " + persons + " data survey " +
         std::to_string(seed + 1) + " parent H count N\n"
         "field HID start 1 len 5 type 2 key\n"
         "field NUM start 6 len 2 type 2 key\n"
         "field REL start 8 len 1 type 1\n"
         "  value 1 \"Head\"\n"
         "  value 2 \"Other\"\n"
         "  draw when NUM = 1 1\n"
         "  draw 2\n"
         "field AGE start 9 len 3 type 2\n"
         "  draw when REL = 1 18-90\n"
         "  draw 0-17:3 18-99:1 100:0\n"
         "field OCC start 12 len 2 type 1\n"
         "  draw when AGE < 15 when REL = 2 \"--\"\n"
         "  draw 1-9\n"
         "field SEX start 14 len 1 type 1\n"
         "  value 1 \"Male\"\n"
         "  value 2 \"Female\"\n";
}

TEST(Survey, ChildrenFollowTheirParentsKeysAndCounts) {
  // 300 households average 1.75 persons: 640 persons needs counts moved up, 400 down.
  for (int persons : {640, 400, 300, 1200}) {
    // 300 households of 1 to 4 persons hold at least 300 and at most 1200 persons, so those two
    // cases force every N to 1 or every N to 4.
    SCOPED_TRACE(persons);
    mkset::Set s = mkset::parse(survey(300, "records " + std::to_string(persons)));
    const mkset::Dat &h = s.dats[0], &p = s.dats[1];
    ASSERT_TRUE(h.records && p.records);
    ASSERT_EQ(h.records->size(), 300u);
    ASSERT_EQ(p.records->size(), size_t(persons));
    EXPECT_EQ(p.recordCount, persons);
    // Walks the person records in step with the households: household k's N persons must come
    // next, numbered 1 to N, so persons are grouped by household in key order.
    size_t at = 0;
    for (size_t k = 0; k < h.records->size(); ++k) {
      const std::string& hh = (*h.records)[k];
      // Keys number households from 1 and are right-aligned in the 4-byte field: household 7 reads
      // "   7".
      EXPECT_EQ(text(h, "ID", hh), std::string(4 - std::to_string(k + 1).size(), ' ') + std::to_string(k + 1));
      long n = number(h, "N", hh);
      EXPECT_TRUE(n >= 1 && n <= 4) << hh;
      // SIZE4 is drawn from N, so a Y with N other than 4, or an N with N of 4, shows that N was
      // changed after SIZE4 was drawn.
      EXPECT_EQ(text(h, "SIZE4", hh), n == 4 ? "Y" : "N") << hh;
      for (long m = 1; m <= n; ++m, ++at) {
        // Stops before indexing past the persons if the counts add up to more than the records
        // made.
        ASSERT_LT(at, p.records->size());
        const std::string& r = (*p.records)[at];
        EXPECT_EQ(number(p, "HID", r), long(k + 1)) << r;
        EXPECT_EQ(number(p, "NUM", r), m) << r;
        // HID is 5 bytes wide and at most 300 needs 3 digits, so a right-aligned key always starts
        // with a blank.
        EXPECT_EQ(text(p, "HID", r).substr(0, 1), " ") << "keys are right-aligned: " << r;
      }
    }
    // Every person was reached, so the counts add up to exactly the records made.
    EXPECT_EQ(at, p.records->size());
  }
}

TEST(Survey, WithoutARecordCountChildrenAreAsManyAsTheCountsSay) {
  // With no records word, the persons' count comes from summing the households' N.
  mkset::Set s = mkset::parse(survey(200, ""));
  long sum = 0;
  for (const std::string& r : *s.dats[0].records) sum += number(s.dats[0], "N", r);
  EXPECT_EQ(s.dats[1].recordCount, sum);
  EXPECT_EQ(long(s.dats[1].records->size()), sum);
}

TEST(Survey, RulesAndConditionsHoldInEveryRecord) {
  // 900 persons lies between 500 (all households of one) and 2000 (all of four), so the counts can
  // be moved to fit.
  mkset::Set s = mkset::parse(survey(500, "records 900"));
  const mkset::Dat &h = s.dats[0], &p = s.dats[1];
  std::set<std::string> occupations, sexes;
  std::map<long, int> ages;
  for (const std::string& r : *p.records) {
    long num = number(p, "NUM", r), age = number(p, "AGE", r);
    std::string rel = text(p, "REL", r), occ = text(p, "OCC", r);
    // REL's first rule holds for NUM 1 and the plain rule gives 2 to everyone else.
    EXPECT_EQ(rel, num == 1 ? "1" : "2") << r;
    if (rel == "1") {
      EXPECT_TRUE(age >= 18 && age <= 90) << r;
    }
    // Non-heads draw 0-17, 18-99 or 100, and 100 has weight 0; heads draw 18-90. So no age passes
    // 99, although the 3-byte field could hold 100.
    EXPECT_TRUE(age >= 0 && age <= 99) << "a weight of 0 is never drawn: " << r;
    // OCC's "--" rule needs both conditions; heads are 18 or over, so only other persons under 15
    // get it.
    if (age < 15 && rel == "2") {
      EXPECT_EQ(occ, "--") << r;
    } else {
      occupations.insert(occ);
    }
    sexes.insert(text(p, "SEX", r));
    ++ages[age];
  }
  // Ranges of a text field are zero-padded; a field without rules takes its value codes.
  EXPECT_EQ(occupations, (std::set<std::string>{"01", "02", "03", "04", "05", "06", "07", "08", "09"}));
  // SEX has no draw lines, so its values come from its two value codes.
  EXPECT_EQ(sexes, (std::set<std::string>{"1", "2"}));
  // Over 60 of the 100 possible ages must occur, which shows that draws spread across the ranges.
  EXPECT_GT(ages.size(), 60u);
  // The weights are in the records as well as in the weight list.
  const auto& w = h.fields[size_t(h.fieldIndex("W"))].weights;
  // One weight is drawn for each household record.
  ASSERT_EQ(w.size(), h.records->size());
  for (size_t k = 0; k < w.size(); ++k)
    EXPECT_DOUBLE_EQ(std::atof(text(h, "W", (*h.records)[k]).c_str()), w[k]) << k;
}

TEST(Survey, TheSeedFixesTheData) {
  // Same default seed (5) twice, then seed 9: equal records for the first pair, different ones for
  // the third.
  mkset::Set a = mkset::parse(survey(100, "records 180")), b = mkset::parse(survey(100, "records 180"));
  mkset::Set c = mkset::parse(survey(100, "records 180", 9));
  for (size_t d = 0; d < 2; ++d) {
    EXPECT_EQ(*a.dats[d].records, *b.dats[d].records);
    EXPECT_NE(*a.dats[d].records, *c.dats[d].records);
  }
  // The files written are the same too.
  harness::TempDir dir;
  // Each set goes to its own subdirectory, so paths differ but contents must not.
  mkset::Placement pa = mkset::write(a, dir.file("a")), pb = mkset::write(b, dir.file("b"));
  // Pointers to members step through the three set-level file paths of each placement.
  for (auto path : {&mkset::Placement::setPath, &mkset::Placement::auxPath, &mkset::Placement::mapPath})
    EXPECT_EQ(harness::readFile(pa.*path), harness::readFile(pb.*path));
  // The persons' data file, the deeper of the two dats, is compared byte for byte too.
  EXPECT_EQ(harness::readFile(pa.dats[1].dataPath), harness::readFile(pb.dats[1].dataPath));
}

TEST(Survey, ImpossibleSurveysAreErrors) {
  const std::string top = "set S\ndat H level 1 key 1 ID records 10 data survey 1\n"
                          "field ID start 1 len 2 type 2\nfield N start 3 len 1 type 2\n  draw 1-3\n";
  const std::string child = "dat P level 2 key 1 ID key 2 K data survey 2 parent H count N";
  const std::string fields = "\nfield ID start 1 len 2 type 2\nfield K start 3 len 1 type 2\n";
  const struct {
    std::string text, message;
  } rows[] = {
      {top + child + " records 31" + fields, "dat P: 10 records of H with N 1 to 3 cannot have 31 children"},
      {top + child + " records 9" + fields, "dat P: 10 records of H with N 1 to 3 cannot have 9 children"},
      {top + "dat P level 2 key 1 ID key 2 K data survey 2 parent X count N" + fields, "dat P: no dat X"},
      {top + "dat P level 2 key 1 ID key 2 K data survey 2 parent H count Q" + fields,
       "dat P: its parent H has no field Q"},
      {top + "dat P level 1 key 1 ID data survey 2 parent H count N" + fields,
       "dat P: its level must lie below its parent's"},
      {top + "field F start 4 len 1 type 1\n  draw when G = 1 x\nfield G start 5 len 1 type 1\n",
       "dat H field F: G is drawn after it"},
      {top + "field F start 4 len 1 type 1\n  draw toolong\n", "dat H field F: code 'toolong' does not fit the field"},
      {top + "field F start 4 len 1 type 2\n  draw 5-100\n", "dat H field F: range 100 does not fit the field"},
      {top + "field F start 4 len 1 type 2\n  draw 1:0 2:0\n", "dat H field F: a draw whose weights are all 0"},
      {top + "record \"x\"\n", "dat H: survey data and records of its own"},
      {"set S\ndat H level 1 key 1 ID records 100 data survey 1\nfield ID start 1 len 2 type 2\n",
       "dat H: number 100 does not fit its key ID"},
      {top + "field F start 4 len 1\n  draw when N ~ 1 x\n", "line 7: bad condition: ~"},
      {top + "field F start 4 len 1\n  draw x:y\n", "line 7: bad weight: x:y"},
      {top + "field F start 4 len 1\n  draw when N = 1\n", "line 7: draw without items"},
      {"set S\ndat H data survey\n", "line 2: missing seed"},
      {"set S\ndat H data other 1\n", "line 2: data takes: random <seed>, or survey <seed>"},
  };
  // Each row must throw mkset::Error with exactly its message; a parse that returns counts as a
  // failure.
  for (const auto& r : rows) {
    try {
      mkset::parse(r.text);
      ADD_FAILURE() << "no error for: " << r.text;
    } catch (const mkset::Error& e) {
      EXPECT_EQ(std::string(e.what()), r.message) << r.text;
    }
  }
}

// The demo set's households and persons agree with each other and with common sense.
TEST(Survey, DemoHouseholdsAndPersonsAgree) {
  mkset::Set s = mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt");
  const mkset::Dat &h = s.dats[0], &p = s.dats[1];
  ASSERT_TRUE(h.records && p.records);
  // 8000 households with 20480 persons is 2.56 persons a household on average.
  EXPECT_EQ(h.records->size(), 8000u);
  EXPECT_EQ(p.records->size(), 20480u);
  std::map<long, long> sizes;  // HHID: HHSIZE
  for (const std::string& r : *h.records) {
    long size = number(h, "HHSIZE", r);
    // Household sizes run from 1 to 6.
    EXPECT_TRUE(size >= 1 && size <= 6) << r;
    sizes[number(h, "HHID", r)] = size;
  }
  // 8000 distinct IDs with the least 1 and the greatest 8000 means the IDs are exactly 1 to 8000.
  EXPECT_EQ(sizes.size(), 8000u);
  EXPECT_EQ(sizes.begin()->first, 1);
  EXPECT_EQ(sizes.rbegin()->first, 8000);
  // Every labelled code field holds one of its codes.
  for (const mkset::Dat* d : {&h, &p})
    for (const mkset::Field& f : d->fields) {
      // Only type 1 fields that carry value labels are checked; other fields may hold any text.
      if (f.values.empty() || f.type != 1) continue;
      std::set<std::string> codes;
      for (const mkset::ValueLabel& v : f.values) codes.insert(v.code);
      for (const std::string& r : *d->records) {
        std::string t = text(*d, f.name, r);
        // Leading blanks are dropped before the lookup, since codes may be right-aligned in a
        // wider field.
        ASSERT_TRUE(codes.count(t.substr(t.find_first_not_of(' ')))) << f.name << ": " << r;
      }
    }
  // previous is the household of the last person seen and expected is the next person number
  // within it.
  long previous = 0, expected = 1;
  std::map<long, long> persons;
  for (const std::string& r : p.records.value()) {
    long id = number(p, "HHID", r), num = number(p, "PERSNUM", r), age = number(p, "AGE", r);
    // A new household must be the next ID, so no household is skipped or revisited, and person
    // numbering restarts at 1.
    if (id != previous) {
      EXPECT_EQ(id, previous + 1) << "households in order: " << r;
      expected = 1;
      previous = id;
    }
    EXPECT_EQ(num, expected++) << r;
    ++persons[id];
    // RELATE is 1 for the first person of a household and for no one else.
    EXPECT_EQ(text(p, "RELATE", r) == "1", num == 1) << r;
    EXPECT_TRUE(age >= 0 && age <= 99) << r;
    if (num == 1) {
      EXPECT_GE(age, 18) << r;
    }
    // Persons under 15 must carry these fixed codes and no income.
    if (age < 15) {
      EXPECT_EQ(text(p, "EMPSTAT", r), "9") << r;
      EXPECT_EQ(text(p, "OCCUP", r), "99") << r;
      EXPECT_EQ(number(p, "INCOME", r), 0) << r;
    }
  }
  // The maps must match in both keys and counts: every household has persons, and exactly HHSIZE
  // of them.
  EXPECT_EQ(persons, sizes) << "each household has as many persons as its HHSIZE";
}

}  // namespace
