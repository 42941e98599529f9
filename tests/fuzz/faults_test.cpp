// Faults that damaged sets reached: file names taken from a set that are no plain file names, and
// wildcard patterns with many stars. Each gives a warning and a failed open, never the end of the
// process (a fatal message throws here) or a hang (the test's timeout).
#include <chrono>

#include "fixture.h"
#include "fylo2.h"
#include "harness.h"
#include "mkset.h"
#include "nolk32.h"

namespace {

namespace fs = std::filesystem;

// One fixed-length dat and one variable-length dat whose data file the data path list names.
mkset::Set twoDats() {
  mkset::Set s;
  s.name = "HN";
  s.fileName = "NAMES";
  s.label = "Names";
  for (bool variable : {false, true}) {
    mkset::Dat d;
    d.name = variable ? "VAR" : "FIX";
    d.variable = variable;
    if (variable) d.dataPath = "C:\\DATA\\VAR.DAT";
    d.fields = {fixture::field("A", 1, 3, 1, "A"), fixture::field("B", 4, 2, 2, "B")};
    d.records = std::vector<std::string>{"abc12", "def34", "ghi56"};
    s.dats.push_back(d);
  }
  return s;
}

struct DamagedName {
  const char* where;  // "dat": the first dat's name; "pth": the second dat's line; "header"
  std::string name;
};

void PrintTo(const DamagedName& d, std::ostream* out) { *out << d.where << " \"" << d.name << "\""; }

class DamagedNames : public ::testing::TestWithParam<DamagedName> {
 protected:
  void SetUp() override { fylo2::setMediaCheck([](const char*) { return false; }); }
  void TearDown() override { fylo2::setMediaCheck(nullptr); }
  harness::TempDir dir;
  harness::ScriptedSink sink;
};

TEST_P(DamagedNames, GiveAWarningAndAFailedOpen) {
  const DamagedName& d = GetParam();
  mkset::Placement p = mkset::write(twoDats(), dir.str());
  // A directory and files that a pattern or the set's own directory would match.
  fs::create_directories(dir.file("DATA"));
  std::string name = d.name + std::string(1, '\0');
  const std::string where = d.where;
  if (where == "dat") {
    mkset::putBytes(p.setPath, p.dats[0].record + mkset::offsets(mkset::Version::V2).datName, name);
  } else if (where == "pth") {
    harness::writeFile(p.pthPath, "\n" + d.name + "\n");
  } else {
    mkset::putBytes(p.setPath, 0, name);
  }
  NolkSet* set = nullptr;
  ASSERT_NO_THROW(set = NOLKOpen(p.setPath.c_str(), "SrFrArR", 0, 0));
  if (where == "header") {
    EXPECT_EQ(set, nullptr);
    EXPECT_FALSE(sink.prompts.empty());  // the failed open was reported
  } else {
    ASSERT_NE(set, nullptr) << sink.lastText();
    const int16_t damaged = where == "dat" ? 0 : 1;
    for (int16_t k = 0; k < 2; ++k) {
      sink.clear();
      NolkDat* dat = nullptr;
      ASSERT_NO_THROW(dat = NOLKIthDatOpen(set, k));
      if (k == damaged) {
        EXPECT_EQ(dat, nullptr);
        EXPECT_FALSE(sink.prompts.empty());  // the failed open was reported
      } else {  // the other dat still reads
        ASSERT_NE(dat, nullptr) << sink.lastText();
        EXPECT_EQ(std::string(NOLKDatRecordAZ(dat, 2)).substr(0, 5), "def34");
        NOLKDatClose(dat);
      }
    }
    NOLKClose(set);
  }
}

const std::string kStars(40, '*');

INSTANTIATE_TEST_SUITE_P(
    FromTheSet, DamagedNames,
    ::testing::Values(DamagedName{"dat", ""}, DamagedName{"dat", "."}, DamagedName{"dat", "DATA"},
                      DamagedName{"dat", "DATA\\"}, DamagedName{"dat", "\\"},
                      DamagedName{"dat", "*"}, DamagedName{"dat", "N?MES.SET"},
                      DamagedName{"pth", "."}, DamagedName{"pth", "C:\\DATA\\"},
                      DamagedName{"pth", "\\"}, DamagedName{"pth", "C:\\DATA"},
                      DamagedName{"pth", "*"}, DamagedName{"pth", "C:\\" + kStars + "X"},
                      DamagedName{"header", ""}, DamagedName{"header", "*"},
                      DamagedName{"header", "?N"}, DamagedName{"header", "\\"}));

TEST(WildcardMatch, ManyStarsTakeLinearTime) {
  harness::TempDir dir;
  harness::writeFile(dir.file(std::string(60, 'a') + "b"), "x");
  harness::writeFile(dir.file("other.txt"), "x");
  const std::string stars(60, '*');
  // No name ends in "c": every way of spreading the stars would be tried by a backtracking match.
  EXPECT_FALSE(fylo2::wfexists(dir.file(stars + "c").c_str()));
  EXPECT_FALSE(fylo2::wfexists(dir.file("*a" + stars + "ac").c_str()));
  EXPECT_TRUE(fylo2::wfexists(dir.file(stars + "b").c_str()));
  EXPECT_TRUE(fylo2::wfexists(dir.file("a*a?" + stars + "ab").c_str()));
  // Ordinary patterns keep their meaning: letter case falls back, '?' takes one character.
  EXPECT_TRUE(fylo2::wfexists(dir.file("OTHER.*").c_str()));
  EXPECT_TRUE(fylo2::wfexists(dir.file("oth?r.txt").c_str()));
  EXPECT_FALSE(fylo2::wfexists(dir.file("oth?.txt").c_str()));
  EXPECT_FALSE(fylo2::wfexists(dir.file("*.tx").c_str()));
}

}  // namespace
