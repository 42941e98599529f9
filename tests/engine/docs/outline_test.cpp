// The outline file: the set, its documents as the nested .ACF files arrange them and its dats with
// their population dats; outline files that name themselves, cut where the cycle closes; the .ocf
// beside the set file.
#include <sys/stat.h>
#include <utime.h>

#include "docset.h"
#include "engine.h"
#include "nolk32.h"

namespace {

namespace fs = std::filesystem;

class Outline : public ::testing::Test {
 protected:
  void write(const mkset::Set& s) {
    placement = mkset::write(s, dir.file("survey"));
    fs::create_directories(dir.path() / "cdimage");
  }
  NolkSet* open() { return NOLKOpen("survey/DOCS.SET", "SrFrArIrDP", 0, 0); }
  // The outline file's text; the file is the caller's, and goes when read.
  std::string outline(NolkSet* set) {
    char path[256];
    int16_t n = NOLKOutlineVB(set, path);
    if (n <= 0) return "(none)";
    EXPECT_EQ(int16_t(std::strlen(path)), n);
    EXPECT_EQ(fs::path(path).parent_path(), tmp.dir().path());
    EXPECT_EQ(fs::path(path).filename().string().substr(0, 4), "NOLK");
    std::string text = harness::readFile(path);
    fs::remove(path);
    return text;
  }
  harness::ScriptedSink sink;
  harness::TempDir dir;
  harness::PrivateTmpdir tmp;
  docset::InDir here{dir.path()};
  mkset::Placement placement;
};

TEST_F(Outline, EqualsTheGoldenFile) {
  write(docset::make(mkset::Version::V2));
  NolkSet* set = open();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(outline(set), harness::readFile(NOLK_SOURCE_DIR "/tests/engine/docs/outline.golden"));
  char path[256];
  EXPECT_EQ(NOLKOutline(set, path), 1);
  EXPECT_TRUE(fs::remove(path));
  NOLKClose(set);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  EXPECT_TRUE(tmp.dir().empty());  // nothing left behind: outline files, result maps
}

TEST_F(Outline, WithoutOutlineFilesGivesTheSetAndItsDats) {
  mkset::Set s = docset::make(mkset::Version::V2);
  s.outlines.clear();
  s.label = "Short";
  write(s);
  NolkSet* set = open();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(outline(set), "01 Short" + std::string(59, ' ') + "\r\n02 Documents\r\n02 Data\r\n"
                          "3 Households \t(HOUSE)\r\n4 Population totals \t(POPH)\r\n"
                          "3 Persons \t(PERSON)\r\n4 Population totals \t(POPH)\r\n");
  NOLKClose(set);
}

// Damaged outline files contribute no lines; the rest of the outline is written.
TEST_F(Outline, DamagedOutlineFilesContributeNothing) {
  mkset::Set s = docset::make(mkset::Version::V2);
  s.outlines.clear();
  write(s);
  NolkSet* set = open();
  ASSERT_NE(set, nullptr);
  const std::string plain = outline(set);
  const std::string damaged[] = {
      "t\r\n\r\n999999999\r\nA\r\nB\r\n",
      "t\r\n\r\n-5\r\n",
      "only one line",
      std::string("\0\xff\r\n\0\n2\n\0\0\0", 12),
      "",
  };
  for (const std::string& bytes : damaged) {
    harness::writeFile("survey/DOCS1.ACF", bytes);
    EXPECT_EQ(outline(set), plain);
  }
  harness::writeFile("survey/DOCS1.ACF", "t\n\n1\n" + std::string(5000, 'L') + "\nGUIDE.TXT\n");
  EXPECT_NE(outline(set).find("\r\n3 " + std::string(259, 'L') + " \t(GUIDE.TXT)\r\n"), std::string::npos);
  NOLKClose(set);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// A file that names itself, directly or through others (in any letter case), is cut where the cycle
// closes: that one entry is left out with a warning naming both files, and the rest of the outline,
// its dats included, is what the same files without the entry give.
TEST_F(Outline, ACycleOfOutlineFilesIsCutWhereItClosesAndTheRestStays) {
  struct Case {
    std::vector<mkset::Outline> files, without;
    std::string closes;
  };
  const std::vector<Case> cases = {
      {{{"DOCS1.ACF", "Top", {{"Guide", "GUIDE.TXT"}, {"Again", ":DOCS1.ACF"}}, {}, ""}},
       {{"DOCS1.ACF", "Top", {{"Guide", "GUIDE.TXT"}}, {}, ""}},
       "survey/DOCS1.ACF names survey/DOCS1.ACF"},
      {{{"DOCS1.ACF", "Top", {{"Guide", "GUIDE.TXT"}, {"Down", ":DOCS2.ACF"}}, {}, ""},
        {"DOCS2.ACF", "Down", {{"Up", ":docs1.acf"}, {"Notes", "NOTES.TXT"}}, {}, ""}},
       {{"DOCS1.ACF", "Top", {{"Guide", "GUIDE.TXT"}, {"Down", ":DOCS2.ACF"}}, {}, ""},
        {"DOCS2.ACF", "Down", {{"Notes", "NOTES.TXT"}}, {}, ""}},
       "survey/DOCS2.ACF names survey/docs1.acf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closes);
    mkset::Set s = docset::make(mkset::Version::V2);
    s.outlines = c.without;
    write(s);
    NolkSet* set = open();
    ASSERT_NE(set, nullptr);
    const std::string expected = outline(set);
    NOLKClose(set);
    ASSERT_NE(expected.find("\r\n02 Data\r\n"), std::string::npos) << expected;
    ASSERT_TRUE(sink.prompts.empty()) << sink.lastText();

    s.outlines = c.files;
    write(s);
    set = open();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(outline(set), expected);
    ASSERT_EQ(sink.prompts.size(), 1u);
    EXPECT_NE(sink.lastText().find(c.closes), std::string::npos) << sink.lastText();
    sink.clear();
    NOLKClose(set);
    EXPECT_TRUE(tmp.dir().empty());
  }
}

TEST_F(Outline, DocumentOutlineBesideTheSetFileIsRewrittenOnlyWhenOlder) {
  write(docset::make(mkset::Version::V2));
  NolkSet* set = open();
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(NOLKDocOutline(set), 1);
  std::string ocf = "survey/DOCS.ocf";
  std::string text = harness::readFile(ocf);
  EXPECT_EQ(text.substr(0, 40), "1 Documents \t(survey/DOCS.SET)\r\n02 Guide");
  EXPECT_NE(text.find("\r\n3 User guide \t(GUIDE.TXT)\r\n"), std::string::npos);
  // Newer than the set file: kept as it is.
  harness::writeFile(ocf, "kept");
  struct utimbuf old = {1000000000, 1000000000};
  utime("survey/DOCS.SET", &old);
  EXPECT_EQ(NOLKDocOutline(set), 1);
  EXPECT_EQ(harness::readFile(ocf), "kept");
  // Older than the set file: written again.
  utime(ocf.c_str(), &old);
  struct utimbuf older = {900000000, 900000000};
  utime(ocf.c_str(), &older);
  EXPECT_EQ(NOLKDocOutline(set), 1);
  EXPECT_EQ(harness::readFile(ocf), text);
  NOLKClose(set);
}

}  // namespace
