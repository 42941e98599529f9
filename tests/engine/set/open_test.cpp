// Opening and closing sets: modes, locations, the component search with its disc question, the
// data path list, the topic file, and what a failed open leaves behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine.h"
#include "fixture.h"
#include "harness.h"
#include "nolk32.h"

namespace {

namespace fs = std::filesystem;

// Each test starts from the fixture's three-dat set written into its own temporary directory;
// `placement` holds the paths of the files written, and `sink` collects the engine's messages and
// prompts for the tests to check.
class Open : public ::testing::Test {
 protected:
  void SetUp() override { placement = mkset::write(fixture::threeDats(), dir.str()); }
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Placement placement;
};

// Counts the entries of /proc/self/fd, which include ".", ".." and the descriptor opendir itself
// holds, so only a difference between two counts means anything; gives 0 where that directory
// cannot be read.
int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The close calls must take nullptr without harm, and every query on a null handle gives its
// failure value (nullptr, 0, -1 or -1.0) without raising a prompt.
TEST_F(Open, NullHandlesGiveFailureValues) {
  NOLKClose(nullptr);
  NOLKDatClose(nullptr);
  NOLKFieldClose(nullptr);
  NOLKSeriesFieldNHClose(nullptr);
  EXPECT_EQ(NOLKOpen(nullptr, "SrFr", 0, 0), nullptr);
  EXPECT_EQ(NOLKDatCount(nullptr), 0);
  EXPECT_EQ(NOLKLabel(nullptr), nullptr);
  EXPECT_EQ(NOLKIthDatOpen(nullptr, 0), nullptr);
  EXPECT_EQ(NOLKDatOpen(nullptr, "HOUSE"), nullptr);
  EXPECT_EQ(NOLKDatRecordCount(nullptr), 0);
  EXPECT_EQ(NOLKFieldNameI(nullptr, "A", nullptr), -1);
  EXPECT_EQ(NOLKIthFieldWeightSum(nullptr, 0), -1.0);
  EXPECT_EQ(NOLKLayOutCount(nullptr), 0);
  EXPECT_EQ(NOLKFirstNonIndexedField(nullptr, nullptr), -1);
  EXPECT_TRUE(sink.prompts.empty());
}

TEST_F(Open, MissingSetFileWarnsAndGivesNull) {
  std::string path = dir.file("NONE.SET");
  EXPECT_EQ(NOLKOpen(path.c_str(), "SrFr", 0, 0), nullptr);
  // The message text is cut to 127 characters, so the expected text is cut the same way for a long
  // temporary path.
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 64, ("Cannot open " + path).substr(0, 127)));
  EXPECT_EQ(NOLKReference(path.c_str()), nullptr);
}

// A letter absent from the mode string ('R' here) gives an empty component mode.
TEST_F(Open, ModeStringGivesEachLetterItsComponentMode) {
  NolkSet* set = NOLKOpen(placement.setPath.c_str(), "SrDFrIrArMw+", 0, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(nolk::componentMode(set, 'S'), "r");
  EXPECT_EQ(nolk::componentMode(set, 'D'), "F");  // the character after the letter, whatever it is
  EXPECT_EQ(nolk::componentMode(set, 'A'), "r");
  EXPECT_EQ(nolk::componentMode(set, 'M'), "w+");
  EXPECT_EQ(nolk::componentMode(set, 'R'), "");
  EXPECT_EQ(set->header[308] & 1, 1);  // open flag
  NOLKClose(set);
  // NOLKReference opens with its own mode "Fr", leaves the open flag of header byte 308 clear and
  // loads no aux component.
  NolkSet* reference = NOLKReference(placement.setPath.c_str());
  ASSERT_NE(reference, nullptr);
  EXPECT_STREQ(reference->ext->mode, "Fr");
  EXPECT_EQ(reference->header[308] & 1, 0);
  EXPECT_EQ(reference->ext->aux, nullptr);
  NOLKClose(reference);
}

// The test changes the current directory and puts it back at the end; the directory part of the
// set path is kept as given, "./" included.
TEST_F(Open, LocationsComeFromTheSetPath) {
  fs::create_directories(dir.file("sub"));
  mkset::Placement p = mkset::write(fixture::threeDats(), dir.file("sub"));
  std::string old = fs::current_path().string();
  fs::current_path(dir.path());
  const struct {
    const char* path;
    const char* location;
  } rows[] = {{"sub/X.SET", "sub/"}, {"./sub/X.SET", "./sub/"}};
  for (const auto& r : rows) {
    NolkSet* set = NOLKOpen(r.path, "SrFr", 0, 0);
    ASSERT_NE(set, nullptr) << r.path;
    // Preset so that a call which writes nothing into the buffer shows up.
    char buffer[260] = "unchanged";
    for (int location = 0; location <= 3; ++location)
      EXPECT_STREQ(nolk::componentPath(set, location, 2, buffer), r.location) << r.path << location;
    EXPECT_STREQ(nolk::componentPath(set, 1, 1, buffer), "");  // no drive part
    std::strcpy(buffer, "unchanged");
    // Location 4 is outside 0 to 3: the buffer is left as it was and is still what comes back.
    EXPECT_STREQ(nolk::componentPath(set, 4, 2, buffer), "unchanged");
    NOLKClose(set);
  }
  // A set path without a "/" finds its components in the current directory.
  fs::current_path(dir.path() / "sub");
  NolkSet* bare = NOLKOpen("X.SET", "SrFrAr", 0, 0);
  ASSERT_NE(bare, nullptr);
  char buffer[260];
  EXPECT_STREQ(nolk::componentPath(bare, 3, 2, buffer), "");
  NolkDat* dat = NOLKIthDatOpen(bare, 0);
  // The dat opens through components found in the current directory, and its field weight sum is
  // read from them (6.75 in the fixture).
  EXPECT_EQ(NOLKIthFieldWeightSum(dat, 2), 6.75);
  NOLKDatClose(dat);
  NOLKClose(bare);
  fs::current_path(old);
  EXPECT_TRUE(sink.prompts.empty());
}

// Dots in directory names must not be taken for the set file's extension; the data path is still
// read from the path list.
TEST_F(Open, DirectoryWithADotInItsName) {
  mkset::Placement p = mkset::write(fixture::threeDats(), dir.file("survey.2024/v.1"));
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_STREQ(NOLKIthDatPath(set, 1), "/data/person.dat");
  NOLKClose(set);
}

// The set file is X.SET but its components are HDR.FDC and HDR.AUX, so component names come from
// the header, not from the set file's name; each rename below removes one component under its
// header name.
TEST_F(Open, HeaderNameNamesTheFdcAndAux) {
  EXPECT_TRUE(fs::exists(dir.path() / "X.SET"));
  EXPECT_TRUE(fs::exists(dir.path() / "HDR.FDC"));
  fs::rename(dir.path() / "HDR.AUX", dir.path() / "X.AUX");
  EXPECT_EQ(NOLKOpen(placement.setPath.c_str(), "SrFrAr", 0, 0), nullptr);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 176,
                                  "Can't find the .AUX file component for this set...terminating open."));
  fs::rename(dir.path() / "HDR.FDC", dir.path() / "X.FDC");
  EXPECT_EQ(NOLKOpen(placement.setPath.c_str(), "SrFr", 0, 0), nullptr);
  // Without the FDC both NOLKOpen and NOLKReference fail with message 208.
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 208, "Cannot open HDR.FDC"));
  EXPECT_EQ(NOLKReference(placement.setPath.c_str()), nullptr);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 208, "Cannot open HDR.FDC"));
}

TEST_F(Open, UpperCaseComponentsAreFoundIgnoringCase) {
  // The component is stored in lower case and still found; its field label is read through
  // NOLKIthDatReference.
  fs::rename(dir.path() / "HDR.FDC", dir.path() / "hdr.fdc");
  NolkSet* set = NOLKOpen(placement.setPath.c_str(), "SrFr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDat* dat = NOLKIthDatReference(set, 0);
  EXPECT_STREQ(NOLKIthFieldLabel(dat, 0), "Household identifier");
  NOLKDatClose(dat);
  NOLKClose(set);
}

// A disc as published: every name in upper case, CR LF line ends. The engine asks for ".pth" and
// "nolk.sys" and finds them ignoring case.
TEST_F(Open, PublishedFormsWithUpperCaseNamesAndCrLf) {
  mkset::Set s = fixture::threeDats();
  s.fileName = "x";
  // The system file's line ends in CR LF, and its export drive still comes through as 'E'.
  s.nolkSys = "export drive = E;\r\n";
  mkset::Placement p = mkset::write(s, dir.file("disc"), {mkset::Version::V2, true, true});
  EXPECT_EQ(fs::path(p.pthPath).filename(), "X.PTH");
  EXPECT_EQ(fs::path(p.nolkSysPath).filename(), "NOLK.SYS");
  // Opened by the lower-case name while the files on disc carry upper-case names.
  NolkSet* set = NOLKOpen((dir.file("disc") + "/x.set").c_str(), "SrFrArP", 0, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->ext->exportLocation.drive, 'E');
  EXPECT_STREQ(NOLKIthDatPath(set, 1), "/data/person.dat");
  NOLKClose(set);
  EXPECT_TRUE(sink.prompts.empty());
}

TEST_F(Open, StoredHeaderChangedFlagNeverWritesOnClose) {
  mkset::Set s = fixture::threeDats();
  // Bits 0x40 and 0x01 are stored in the header as written; the file and its directory are then
  // made read-only.
  s.extraFlags = 0x40 | 0x01;
  std::string ro = dir.file("ro");
  mkset::Placement p = mkset::write(s, ro);
  std::string before = harness::readFile(p.setPath);
  chmod(p.setPath.c_str(), 0444);
  chmod(ro.c_str(), 0555);
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFr", 0, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->header[308] & 0x41, 0x41);  // carried, and this open's own open flag
  NOLKClose(set);
  chmod(ro.c_str(), 0755);
  // The directory is made writable again before the set file is read back; equal bytes show that
  // close wrote nothing.
  EXPECT_EQ(harness::readFile(p.setPath), before);
  EXPECT_TRUE(sink.prompts.empty());
}

// An AUX cut to 8 bytes, a missing set file, an FDC cut to 100 bytes and a removed FDC must each
// fail without keeping a descriptor, checked by comparing the counts before and after.
TEST_F(Open, FailedOpensLeaveNoFileOpen) {
  mkset::truncateAt(placement.auxPath, 8);
  int before = openDescriptors();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(NOLKOpen(placement.setPath.c_str(), "SrFrAr", 0, 0), nullptr);
    EXPECT_EQ(NOLKOpen(dir.file("NONE.SET").c_str(), "SrFr", 0, 0), nullptr);
  }
  mkset::truncateAt(placement.fdcPath, 100);
  EXPECT_EQ(NOLKReference(placement.setPath.c_str()), nullptr);
  fs::remove(placement.fdcPath);
  EXPECT_EQ(NOLKOpen(placement.setPath.c_str(), "SrFr", 0, 0), nullptr);
  EXPECT_EQ(openDescriptors(), before);
}

// A dat's path is the line of the path list given by its index number; the list is read again on
// each call, so every rewrite below shows at once.
TEST_F(Open, DataPathListLineByIndexNumber) {
  NolkSet* set = NOLKOpen(placement.setPath.c_str(), "SrFr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDat* person = NOLKDatOpen(set, "person");
  EXPECT_STREQ(NOLKDatPath(person), "/data/person.dat");
  EXPECT_STREQ(NOLKIthDatPath(set, 0), "");       // line 1 is there, empty
  EXPECT_EQ(NOLKIthDatPath(set, 2), nullptr);     // index number 5: no such line
  harness::writeFile(placement.pthPath, "/a/house.dat\r\n/b/person.dat\r\n");
  EXPECT_STREQ(NOLKIthDatPath(set, 0), "/a/house.dat");
  EXPECT_STREQ(NOLKDatPath(person), "/b/person.dat");
  harness::writeFile(placement.pthPath, "D:\\SURVEY\\HOUSE.DAT\r\nE:PERSON.DAT\r\n");
  // A drive letter is dropped and backslashes become slashes: "D:\SURVEY\HOUSE.DAT" gives
  // "/SURVEY/HOUSE.DAT" and "E:PERSON.DAT" gives "PERSON.DAT".
  EXPECT_STREQ(NOLKIthDatPath(set, 0), "/SURVEY/HOUSE.DAT");
  EXPECT_STREQ(NOLKDatPath(person), "PERSON.DAT");
  harness::writeFile(placement.pthPath, "/a/house.dat\n/b/last");
  // A last line with no line end is still read whole.
  EXPECT_STREQ(NOLKDatPath(person), "/b/last");
  fs::remove(placement.pthPath);
  // Without the path list there is no path at all, not an empty one.
  EXPECT_EQ(NOLKDatPath(person), nullptr);
  NOLKDatClose(person);
  NOLKClose(set);
}

// The topic file is nolk.top in the set's directory; while it is absent both calls give 0 and
// leave the buffer untouched.
TEST_F(Open, TopicFileInTheSetsDirectory) {
  NolkSet* set = NOLKOpen(placement.setPath.c_str(), "SrFr", 0, 0);
  char buffer[300] = "untouched";
  EXPECT_EQ(NOLKTopic(set, buffer), 0);
  EXPECT_EQ(NOLKTopicVB(set, buffer), 0);
  EXPECT_STREQ(buffer, "untouched");
  harness::writeFile(dir.file("nolk.top"), "topics\n");
  EXPECT_EQ(NOLKTopic(set, buffer), 1);
  EXPECT_EQ(std::string(buffer), dir.file("nolk.top"));
  std::memset(buffer, 'x', sizeof buffer);
  // NOLKTopicVB gives the path's length, as int16_t, in place of 1.
  EXPECT_EQ(NOLKTopicVB(set, buffer), int16_t(dir.file("nolk.top").size()));
  NOLKClose(set);
}

// Numerator 7 opens HOUSE, and 99 names none; NOLKDatSetWeight gives 0 and keeps the weight field
// for a field that is not Weighted or out of range (50), and -1 clears it with 1.
TEST_F(Open, DatsByNameNumeratorAndWeight) {
  NolkSet* set = NOLKOpen(placement.setPath.c_str(), "SrFrAr", 0, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(NOLKDatOpen(set, "NOSUCH"), nullptr);
  NolkDat* numerator = NOLKIthDatOpenNumerator(set, 7);
  ASSERT_NE(numerator, nullptr);
  EXPECT_STREQ(NOLKDatName(numerator), "HOUSE");
  EXPECT_EQ(NOLKIthDatOpenNumerator(set, 99), nullptr);
  EXPECT_EQ(NOLKDatSetWeight(numerator, 1), 0);  // REGION is not Weighted
  EXPECT_EQ(numerator->weightField, -1);
  EXPECT_EQ(NOLKDatSetWeight(numerator, 2), 1);
  EXPECT_EQ(numerator->weightField, 2);
  EXPECT_EQ(NOLKDatSetWeight(numerator, 50), 0);
  EXPECT_EQ(NOLKDatSetWeight(numerator, -1), 1);
  EXPECT_EQ(numerator->weightField, -1);
  NOLKDatClose(numerator);
  NOLKClose(set);
}

// The subscript in brackets is parsed into the out parameter while the name itself is left whole;
// lookup ignores case, a name without brackets gives subscript 0, and a longer name ("AGES")
// matches nothing.
TEST_F(Open, FieldNamesWithSubscriptsAndFieldHandles) {
  NolkSet* set = NOLKOpen(placement.setPath.c_str(), "SrFr", 0, 0);
  NolkDat* dat = NOLKDatOpen(set, "PERSON");
  ASSERT_NE(dat, nullptr);
  int16_t subscript = -1;
  char name[] = "AGE[3]";  // writable, so a lookup that cut the subscript off in place would show
  EXPECT_EQ(NOLKFieldNameI(dat, name, &subscript), 2);
  EXPECT_EQ(subscript, 3);
  EXPECT_STREQ(name, "AGE[3]");
  EXPECT_EQ(NOLKFieldNameI(dat, "mixcase", &subscript), 3);
  EXPECT_EQ(subscript, 0);
  EXPECT_EQ(NOLKFieldNameI(dat, "AGES", &subscript), -1);
  EXPECT_EQ(NOLKFieldNameI(dat, nullptr, &subscript), -1);
  NolkField* age = NOLKFieldOpen(dat, "age[2]", 0);
  ASSERT_NE(age, nullptr);
  EXPECT_EQ(age->subscript, 2);
  // -2 and 1 are the fixture's implied value and free-text flag for AGE.
  EXPECT_EQ(NOLKFieldImplied(age), -2);
  EXPECT_EQ(NOLKFieldFreeTextB(age), 1);
  NOLKFieldClose(age);
  EXPECT_EQ(NOLKFieldOpen(dat, "NOSUCH", 0), nullptr);
  // The last argument asks for codes, which only a Key field has, so the open fails.
  EXPECT_EQ(NOLKIthFieldOpen(dat, 3, 0, 1), nullptr);  // not a Key field: no codes to load
  NOLKDatClose(dat);
  NOLKClose(set);
}

// A 64-character label fills its whole width with no terminator, and NOLKLabelVB still gives all
// 64.
TEST_F(Open, FullLabelIsKeptWhole) {
  mkset::Set s = fixture::threeDats();
  s.label = std::string(64, 'L');
  mkset::Placement p = mkset::write(s, dir.file("full"));
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFr", 0, 0);
  ASSERT_NE(set, nullptr);
  char buffer[80];
  EXPECT_EQ(NOLKLabelVB(set, buffer), 64);
  NolkDat* person = NOLKDatOpen(set, "PERSON");
  // A field label that fills all 256 bytes comes back whole, and the set path after it intact.
  EXPECT_EQ(std::string(NOLKIthFieldLabel(person, 2)), std::string(256, 'A'));
  // The set path stored after the labels must not be overwritten by a label that fills its width.
  EXPECT_STREQ(set->ext->setPath, p.setPath.c_str());
  NOLKDatClose(person);
  NOLKClose(set);
}

}  // namespace
