// The text description language.
#include <cstdio>
#include <cstdlib>

#include "harness.h"
#include "mkset.h"

namespace {

// The raw string keeps backslash sequences as written, so the parser must turn \n into a newline
// and \" into a quote, as the checks below expect. "repeat 2 1 3" sets last occurrence, group and
// stride in that order. "weights random 7 0.5 1.5" draws one weight for each of the dat's 3
// records.
const char* description = R"(# a comment
set NHS file NHSFILE label "A survey" minor 2 docs 3 mapscompressed
nolksys "cdrom drive = E;\n"
dat HH label "Households" records 4 reclen 20 level 1 key 1 ID hasweights path "/d/hh.dat"
field ID label "Identifier" start 1 len 4 type 2 key indexed pk 1 codes 4
field W start 5 len 8 type 3 weights 1 2 3.5 4
dat PP label "Persons \"all\"" records 3 level 2 key 1 ID key 2 N variable
field ID start 1 len 4 type 2
field N start 5 len 1 type 1 hidden distinct repeat 2 1 3 missing "9"
  value 1 "One = first"
  value 2 "Two"
field G start 9 len 4 type 3 group ID N
field R start 13 len 4 type 3 weights random 7 0.5 1.5
)";

TEST(Text, DescriptionBecomesTheModel) {
  mkset::Set s = mkset::parse(description);
  EXPECT_EQ(s.name, "NHS");
  // The file word gives the set file a name of its own, apart from the set name.
  EXPECT_EQ(s.setFileName(), "NHSFILE");
  EXPECT_EQ(s.label, "A survey");
  EXPECT_EQ(s.minor, 2);
  EXPECT_EQ(s.docCount, 3);
  EXPECT_TRUE(s.mapsCompressed);
  EXPECT_EQ(s.nolkSys.value_or(""), "cdrom drive = E;\n");
  ASSERT_EQ(s.dats.size(), 2u);
  const mkset::Dat& hh = s.dats[0];
  EXPECT_EQ(hh.recordCount, 4);
  EXPECT_EQ(hh.recordLength, 20);
  EXPECT_TRUE(hh.hasWeights);
  EXPECT_EQ(hh.dataPath.value_or(""), "/d/hh.dat");
  // Key entries are field indexes from 0: ID is field 0 of HH and N is field 1 of PP.
  EXPECT_EQ(hh.keys[0], 0);
  ASSERT_EQ(hh.fields.size(), 2u);
  EXPECT_TRUE(hh.fields[0].key && hh.fields[0].indexed);
  EXPECT_EQ(hh.fields[0].codeCount, 4);
  EXPECT_EQ(hh.fields[1].weights, (std::vector<double>{1, 2, 3.5, 4}));
  const mkset::Dat& pp = s.dats[1];
  EXPECT_EQ(pp.label, "Persons \"all\"");
  EXPECT_TRUE(pp.variable);
  EXPECT_EQ(pp.keys[1], 1);
  const mkset::Field& n = pp.fields[1];
  EXPECT_TRUE(n.hidden && n.distinct);
  EXPECT_EQ(n.lastOccurrence, 2);
  EXPECT_EQ(n.group, 1);
  EXPECT_EQ(n.stride, 3);
  EXPECT_EQ(n.missing.value_or(""), "9");
  ASSERT_EQ(n.values.size(), 2u);
  EXPECT_EQ(n.values[0].label, "One = first");
  EXPECT_EQ(pp.fields[2].depGroup, (std::vector<std::string>{"ID", "N"}));
  EXPECT_EQ(pp.fields[3].weights.size(), 3u);
  // The listed random weights must be exactly what randomWeights gives for seed 7, count 3 and
  // range 0.5 to 1.5.
  EXPECT_EQ(pp.fields[3].weights, mkset::randomWeights(7, 3, 0.5, 1.5));
}

TEST(Text, RandomWeightsAreFixedByTheSeedAndInRange) {
  auto a = mkset::randomWeights(11, 1000, 0.5, 2.5), b = mkset::randomWeights(11, 1000, 0.5, 2.5);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, mkset::randomWeights(12, 1000, 0.5, 2.5));
  for (double w : a) {
    EXPECT_GE(w, 0.5);
    EXPECT_LE(w, 2.5);
  }
}

// Messages name the line from 1; an empty description has no line to name.
TEST(Text, ErrorsNameTheirLine) {
  const struct {
    const char* text;
    const char* message;
  } rows[] = {
      {"set A\ndat D\nfield F bogus", "line 3: unknown word: bogus"},
      {"dat D", "line 1: dat before set"},
      {"set A\nfield F", "line 2: field before dat"},
      {"set A\ndat D records x", "line 2: bad records: x"},
      {"set A\ndat D label \"open", "line 2: unterminated text"},
      {"set A\ndat D key 1 NOPE", "line 2: no field NOPE"},
      {"set A\ndat D key 9 X", "line 2: bad key level: 9"},
      {"set A\ndat D\nfield F start", "line 3: missing start"},
      {"", "no set statement"},
      // Descriptions of sets that a reader would refuse or that would write outside the set.
      {"set A\ndat D\nfield ABCDEFGHIJKLMNOP", "line 3: field name longer than 15 characters: ABCDEFGHIJKLMNOP"},
      {"set A\ndat D index 2", "line 2: index 2 is outside 1 to the dat count 1"},
      {"set A\ndat D\ndat E index 0", "line 3: index 0 is outside 1 to the dat count 2"},
      {"set A\ndat ../D", "line 2: dat name must not hold \"/\" or \"..\": ../D"},
      {"set A file sub/B", "line 1: file name must not hold \"/\" or \"..\": sub/B"},
      {"set a/b", "line 1: set name must not hold \"/\" or \"..\": a/b"},
      {"set A\ndat D path /x/../y", "line 2: a path must not hold \"..\": /x/../y"},
      // Bytes that a terminal would not show as themselves are escaped.
      {"set A\ndat D\nfield F \"x\ty\xe9\"", "line 3: unknown word: x\\x09y\\xE9"},
  };
  // Each text must throw mkset::Error with exactly its message.
  for (const auto& r : rows) {
    try {
      mkset::parse(r.text);
      ADD_FAILURE() << "no error for: " << r.text;
    } catch (const mkset::Error& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

TEST(Text, ADirectoryIsNoDescription) {
  harness::TempDir dir;
  try {
    mkset::parseFile(dir.str());
    ADD_FAILURE() << "no error for a directory";
  } catch (const mkset::Error& e) {
    // The message starts with the path as given.
    EXPECT_EQ(std::string(e.what()), dir.str() + " is a directory, not a description");
  }
}

TEST(Text, DemoDescriptionDescribesTheSurvey) {
  mkset::Set s = mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt");
  ASSERT_EQ(s.dats.size(), 3u);
  EXPECT_GE(s.dats[1].recordCount, 20000);
  // The population file of the persons: key fields the person dat has too, and a rate weight.
  const mkset::Dat& pop = s.dats[2];
  EXPECT_TRUE(pop.popFile);
  // popNumber counts dats from 1, so 3 names dats[2], the population dat.
  EXPECT_EQ(s.dats[1].popNumber, 3);
  for (const char* key : {"SEX", "AGE"}) {
    ASSERT_GE(pop.fieldIndex(key), 0) << key;
    EXPECT_TRUE(pop.fields[size_t(pop.fieldIndex(key))].key) << key;
    EXPECT_GE(s.dats[1].fieldIndex(key), 0) << key;
  }
  // The population dat's last field is the rate weight.
  EXPECT_TRUE(pop.fields.back().weighted && pop.fields.back().rateWeight);
  for (const mkset::Dat& d : {s.dats[0], s.dats[1]}) {
    EXPECT_GE(d.fields.size(), 10u);
    size_t labelled = 0;
    for (const mkset::Field& f : d.fields) {
      EXPECT_FALSE(f.label.empty()) << f.name;
      labelled += !f.values.empty();
    }
    EXPECT_GE(labelled, 8u) << d.name;
  }
}

TEST(Program, WritesTheDescribedSet) {
  harness::TempDir dir;
  std::string file = dir.file("d.txt");
  harness::writeFile(file, description);
  // Runs the built program with the description, an output directory and a third word, discarding
  // its standard output.
  std::string command = std::string(MKSET_PROGRAM) + " " + file + " " + dir.file("out") + " v1.1 >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(harness::readFile(dir.file("out/NHSFILE.SET"))[9], '.');
  // The .pth file holds the HH dat's path from its path word, ending in a newline.
  EXPECT_EQ(harness::readFile(dir.file("out/NHSFILE.pth")), "/d/hh.dat\n");
  // nolk.sys holds the nolksys text with its escape already turned into a newline.
  EXPECT_EQ(harness::readFile(dir.file("out/nolk.sys")), "cdrom drive = E;\n");
  harness::writeFile(file, "set A\nbogus");
  // A description with an unknown word makes the program exit with a nonzero status; its error
  // output is discarded.
  command = std::string(MKSET_PROGRAM) + " " + file + " " + dir.file("bad") + " 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
}

}  // namespace
