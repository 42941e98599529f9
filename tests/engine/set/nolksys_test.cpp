// nolk.sys: the statements it accepts and what they set.
#include <filesystem>

#include "engine.h"
#include "fixture.h"
#include "harness.h"
#include "nolk32.h"

namespace {

struct Row {
  const char* text;
  bool ok;
  char importDrive = 0;
  const char* importDir = "";
  char exportDrive = 0;
  const char* exportDir = "";
};

const Row rows[] = {
    {"cdrom drive = E; cdrom directory = \\DATA;", true, 'E', "DATA", 0, ""},
    {"import drive = F;", true, 'F', "", 0, ""},
    {"CDROM DRIVE = e;", true, 'e', "", 0, ""},
    {"set = X1; autosave on;", true, 0, "", 0, ""},
    {"autosave off;;", true, 0, "", 0, ""},
    {"export directory = OUT_1.v2 ; export drive = d;\r\n", true, 0, "", 'd', "OUT_1.v2"},
    {"Import Directory = data;\nexport directory=\\x;", true, 0, "data", 0, "x"},
    {"cdrom drive = E", false},                 // no final ";"
    {"cdrom drive = E:;", false},               // drive with its colon
    {"cdrom directory = A\\B;", false},         // two levels
    {"", false},                                // empty
    {"   \n\t ", false},                        // blanks only
    {"cdrom directory = 2000;", false},         // a word starts with a letter
    {"set = on;", false},                       // a keyword is no name
    {"autosave maybe;", false},
    {"drive = E;", false},
    {"cdrom drive = E; bogus", false},          // an error after good statements keeps nothing
};

TEST(NolkSys, StatementTable) {
  harness::ScriptedSink sink;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    sink.clear();
    nolk::Location import, exportLocation;
    std::strcpy(import.dir, "before");
    bool ok = nolk::parseNolkSys(r.text, import, exportLocation);
    EXPECT_EQ(ok, r.ok);
    if (ok) {
      EXPECT_EQ(import.drive, r.importDrive);
      EXPECT_STREQ(import.dir, r.importDir);
      EXPECT_EQ(exportLocation.drive, r.exportDrive);
      EXPECT_STREQ(exportLocation.dir, r.exportDir);
      EXPECT_TRUE(sink.prompts.empty());
    } else {
      EXPECT_STREQ(import.dir, "before");
      ASSERT_EQ(sink.prompts.size(), 1u);
      EXPECT_EQ(sink.prompts[0].text, "Syntax error");
      EXPECT_EQ(sink.prompts[0].icon, prompt::Icon::Warning);
    }
  }
}

TEST(NolkSys, OverlongWordIsAnErrorNotAnOverflow) {
  harness::ScriptedSink sink;
  nolk::Location import, exportLocation;
  std::string word79(79, 'w'), word200(200, 'w');
  EXPECT_TRUE(nolk::parseNolkSys("cdrom directory = " + word79 + ";", import, exportLocation));
  EXPECT_EQ(std::string(import.dir), word79);
  EXPECT_FALSE(nolk::parseNolkSys("cdrom directory = " + word200 + ";", import, exportLocation));
}

// With P the import location is the one nolk.sys names: a component missing from the set's
// directory is looked for there. A file with an error leaves the locations of the set path.
TEST(NolkSys, OpenWithPUsesItsLocations) {
  namespace fs = std::filesystem;
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Set s = fixture::threeDats();
  s.nolkSys = "export drive = E; import directory = cdimage;";
  mkset::Placement p = mkset::write(s, dir.file("set"));
  fs::create_directories(dir.path() / "cdimage");
  fs::rename(p.fdcPath, dir.path() / "cdimage" / "HDR.FDC");
  std::string old = fs::current_path().string();
  fs::current_path(dir.path());
  char buffer[260];

  NolkSet* set = NOLKOpen("set/X.SET", "SrFrP", 0, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(sink.prompts.empty());
  EXPECT_STREQ(nolk::componentPath(set, 0, 2, buffer), "cdimage/");
  EXPECT_STREQ(nolk::componentPath(set, 1, 2, buffer), "");  // export directory not set: empty
  EXPECT_EQ(set->ext->exportLocation.drive, 'E');
  NolkDat* dat = NOLKIthDatReference(set, 0);
  EXPECT_STREQ(NOLKIthFieldName(dat, 0), "HHID");
  NOLKDatClose(dat);
  NOLKClose(set);

  // Without P the file is not read, and the .FDC is not found.
  EXPECT_EQ(NOLKOpen("set/X.SET", "SrFr", 0, 0), nullptr);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 208, "Cannot open HDR.FDC"));

  harness::writeFile(p.nolkSysPath, "import directory = cdimage");
  sink.clear();
  EXPECT_EQ(NOLKOpen("set/X.SET", "SrFrP", 0, 0), nullptr);
  ASSERT_EQ(sink.prompts.size(), 2u);
  EXPECT_EQ(sink.prompts[0].text, "Syntax error");
  fs::current_path(old);
}

}  // namespace
