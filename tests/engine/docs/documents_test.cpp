// Documents: the document list built from the value index, lines and page tops read through the
// .bcf control files, documents found in the set's directory, the import location and the .dcf,
// and damaged control, list and text files.
#include "docset.h"
#include "engine.h"
#include "nolk32.h"

namespace {

using mkset::Version;

// Runs each test once per set version. Every test writes a fresh set into its own temporary
// directory and opens it by a path relative to that directory.
class Documents : public ::testing::TestWithParam<Version> {
 protected:
  void SetUp() override {
    // The set is written as "survey" under the temporary directory. An empty "cdimage" directory
    // is made beside it before any test opens the set.
    placement = mkset::write(docset::make(GetParam()), dir.file("survey"), {GetParam()});
    std::filesystem::create_directories(dir.path() / "cdimage");
  }
  // Each prompt raised while opening is turned into a test failure. The handle is still returned,
  // so the calling test's own ASSERT decides whether to go on.
  NolkSet* open() {
    NolkSet* set = NOLKOpen("survey/DOCS.SET", "SrFrArIrDP", 0, 0);
    for (auto& p : sink.prompts) ADD_FAILURE() << p.text;
    return set;
  }
  harness::ScriptedSink sink;
  harness::TempDir dir;
  // Members are built in declaration order, so dir must stay declared above here, which reads
  // dir.path().
  docset::InDir here{dir.path()};
  mkset::Placement placement;
};

// A refused line comes back as a null pointer, and std::string cannot be built from null. Mapping
// it to "(null)" lets every line be compared as a string.
std::string line(NolkDoc* doc, int32_t l) {
  const char* text = NOLKDocLine(doc, l);
  return text ? text : "(null)";
}

TEST_P(Documents, ListIsSortedByIndexNumberWithLabelsAndCounts) {
  NolkSet* set = open();
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(NOLKDocCount(set), 3);
  const char* names[] = {"GUIDE.TXT", "NOTES.TXT", "CODES.TXT"};
  const char* labels[] = {"User guide", "Archive notes", "Code list"};
  const int32_t lines[] = {7, 2, 4};
  const int16_t pages[] = {2, 1, 3};
  for (int16_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(NOLKIthDocName(set, i), names[i]);
    EXPECT_STREQ(NOLKIthDocLabel(set, i), labels[i]);
    EXPECT_EQ(NOLKIthDocLineCount(set, i), lines[i]);
    EXPECT_EQ(NOLKIthDocPageCount(set, i), pages[i]);
    char buffer[300];
    // The label is copied into the buffer and its length returned, for example 10 for "User
    // guide".
    EXPECT_EQ(NOLKIthDocLabelVB(set, i, buffer), int16_t(std::strlen(labels[i])));
  }
  // Name lookup ignores letter case. It returns a number other than the list position 1, and an
  // unknown name gives -1.
  EXPECT_EQ(NOLKDocNameI(set, "notes.txt"), 10 * 3 + 2 + 2);
  EXPECT_EQ(NOLKDocNameI(set, "NONE.TXT"), -1);
  // No prompts are checked here, before index 3 (equal to the count, so the first index out of
  // bounds) raises its message.
  EXPECT_TRUE(sink.prompts.empty());
  EXPECT_EQ(NOLKIthDocName(set, 3), nullptr);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 12448, "Index of document exceeds bounds."));
  NOLKClose(set);
}

TEST_P(Documents, LinesEndWithOneBlankAndLongLinesAreCut) {
  NolkSet* set = open();
  ASSERT_NE(set, nullptr);
  NolkDoc* guide = NOLKDocOpen(set, "guide.txt");
  ASSERT_NE(guide, nullptr);
  EXPECT_STREQ(NOLKDocName(guide), "GUIDE.TXT");
  EXPECT_STREQ(NOLKDocLabel(guide), "User guide");
  EXPECT_EQ(NOLKDocLineCount(guide), 7);
  // Each returned line gets one trailing blank appended.
  EXPECT_EQ(line(guide, 1), "Household survey guide ");
  EXPECT_EQ(line(guide, 3), " ");
  // The cut line plus its blank is 256 characters, the bound the damaged-file test checks.
  EXPECT_EQ(line(guide, 4), docset::kLong.substr(0, 255) + " ");  // 300 characters cut to 255
  EXPECT_EQ(line(guide, 7), " ");                                 // the trailing blank line
  char buffer[300];
  // Only the returned count of 47 bytes is compared, so the test does not rely on a terminator in
  // the buffer.
  EXPECT_EQ(NOLKDocLineVB(guide, 2, buffer), 47);
  EXPECT_EQ(std::string(buffer, 47), "The survey counts households and their persons ");
  EXPECT_EQ(NOLKDocTOPLine(guide, 1), 1);
  EXPECT_EQ(NOLKDocTOPLine(guide, 2), 5);
  EXPECT_TRUE(sink.prompts.empty());

  // Past the end: the last line after a warning; a page past the end or a line before the first
  // is refused.
  EXPECT_EQ(line(guide, 8), " ");
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 12400, "Request for document line past end of file"));
  EXPECT_EQ(NOLKDocLine(guide, 0), nullptr);
  EXPECT_EQ(NOLKDocTOPLine(guide, 3), 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 12416, "Request for document page past end of file"));
  EXPECT_EQ(NOLKDocTOPLine(guide, 0), 0);
  NOLKDocClose(guide);

  // The last line of a document without a line end runs to the end of the file.
  NolkDoc* codes = NOLKIthDocOpen(set, 2);
  ASSERT_NE(codes, nullptr);
  EXPECT_EQ(line(codes, 4), "End of codes ");
  EXPECT_EQ(line(codes, 3), "Sex codes: Male, Female ");
  EXPECT_EQ(NOLKDocTOPLine(codes, 3), 4);
  NOLKDocClose(codes);

  NolkDoc* notes = NOLKIthDocOpen(set, 1);
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(line(notes, 2), "Persons under 16 are not asked about income ");
  NOLKDocClose(notes);
  NOLKClose(set);
}

// The global document lists documents and holds no text, so every line request is refused and its
// counts are zero.
TEST_P(Documents, ListHandlesServeNoLines) {
  NolkSet* set = open();
  ASSERT_NE(set, nullptr);
  NolkDoc* global = NOLKGlobalDocOpen(set);
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(NOLKDocLine(global, 1), nullptr);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 12464, "Request for data from virtual file"));
  EXPECT_EQ(NOLKDocLineCount(global), 0);
  EXPECT_EQ(NOLKDocTOPLine(global, 1), 0);
  NOLKDocClose(global);
  NOLKClose(set);
}

// Every TEST_P of the suite runs once for V2 and once for V1.
INSTANTIATE_TEST_SUITE_P(Versions, Documents, ::testing::Values(Version::V2, Version::V1));

// A "." in the set's directory is not where a control file's extension begins.
TEST(DocumentsPaths, DirectoryWithADotOpens) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Set s = docset::make(Version::V1);
  s.documents[1].directory.clear();
  mkset::Placement p = mkset::write(s, dir.file("survey.1998"));
  // This open uses the path the writer returned, an option string without the trailing P, and no
  // cdimage directory.
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrArIrD", 0, 0);
  // On failure, the last message text is printed.
  ASSERT_NE(set, nullptr) << sink.lastText();
  NolkDoc* codes = NOLKDocOpen(set, "CODES.TXT");
  ASSERT_NE(codes, nullptr);
  EXPECT_STREQ(NOLKDocLine(codes, 2), "Tenure codes ");
  NOLKDocClose(codes);
  NOLKClose(set);
  EXPECT_TRUE(sink.prompts.empty());
}

TEST(DocumentsAbsent, SetWithoutDocumentsHasOnlyTheGlobalFieldLabels) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Set s = docset::make(Version::V2);
  s.documents.clear();
  // The set is written straight into the temporary directory, not into a "survey" subdirectory.
  mkset::Placement p = mkset::write(s, dir.str());
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrArIrD", 0, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(NOLKDocCount(set), 0);
  // With no documents there is no global document handle, but the set's field labels can still be
  // opened.
  EXPECT_EQ(NOLKGlobalDocOpen(set), nullptr);
  NolkDoc* labels = NOLKGlobalFieldLabelsOpen(set);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(NOLKGlobalFieldLabelsSearch(labels, "*"), 3);
  NOLKDocClose(labels);
  NOLKClose(set);
  EXPECT_TRUE(sink.prompts.empty());
}

// Damaged document files: a warning and a failed open, never a crash or a read outside a table.
TEST(DocumentsDamaged, ControlListAndTextFilesGiveWarnings) {
  // Each case names itself, damages the freshly written files through their placement, and says
  // whether NOLKOpen should still succeed.
  struct Case {
    const char* what;
    std::function<void(const mkset::Placement&)> damage;
    bool setOpens;
  };
  // The first seven cases and the .FDC case fail the open. The four table and text cases leave the
  // set openable.
  const Case cases[] = {
      {"control file cut inside its line table",
       [](const mkset::Placement& p) { mkset::truncateAt(p.bcfPaths[0], 20); }, false},
      {"control file with a huge line count",
       [](const mkset::Placement& p) { mkset::putInt32(p.bcfPaths[0], 2, 0x7FFFFFFF); }, false},
      {"control file with a negative page count",
       [](const mkset::Placement& p) { mkset::putInt16(p.bcfPaths[0], 0, -3); }, false},
      {"control file missing", [](const mkset::Placement& p) { std::filesystem::remove(p.bcfPaths[1]); }, false},
      {"list file without the document",
       [](const mkset::Placement& p) { harness::writeFile(p.dcfPath, "OTHER.TXT,x\r\n"); }, false},
      {"list file line without a path",
       [](const mkset::Placement& p) { harness::writeFile(p.dcfPath, "NOTES.TXT,\r\n"); }, false},
      {"list file of one long line",
       [](const mkset::Placement& p) { harness::writeFile(p.dcfPath, std::string(5000, 'N')); }, false},
      {"line table pointing past the text",
       [](const mkset::Placement& p) { mkset::putInt32(p.bcfPaths[0], 6 + 8 + 4, 1 << 30); }, true},
      {"line table going backwards",
       [](const mkset::Placement& p) { mkset::putInt32(p.bcfPaths[0], 6 + 8 + 8, 2); }, true},
      {"page table pointing past the lines",
       [](const mkset::Placement& p) { mkset::putInt32(p.bcfPaths[0], 10, 99999); }, true},
      {"text file emptied", [](const mkset::Placement& p) { mkset::truncateAt(p.docPaths[0], 0); }, true},
      {"label offset outside the .FDC",
       [](const mkset::Placement& p) { mkset::truncateAt(p.fdcPath, p.docLabels + 10); }, false},
  };
  int searched = 0;  // cases whose document opens despite the damage
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::ScriptedSink sink;
    harness::TempDir dir;
    // Each case gets its own sink, directory and newly written V2 set, so one case's damage never
    // reaches the next.
    mkset::Placement p = mkset::write(docset::make(Version::V2), dir.file("survey"));
    std::filesystem::create_directories(dir.path() / "cdimage");
    docset::InDir here(dir.path());
    c.damage(p);
    NolkSet* set = NOLKOpen("survey/DOCS.SET", "SrFrArIrDP", 0, 0);
    // When the open fails, at least one prompt must explain why.
    EXPECT_EQ(set != nullptr, c.setOpens);
    if (!set) {
      EXPECT_FALSE(sink.prompts.empty());
      continue;
    }
    // Position 0 is GUIDE.TXT. If its open fails, only the closing warning check applies.
    NolkDoc* doc = NOLKIthDocOpen(set, 0);
    if (doc) {
      ++searched;
      // Every line, even of a damaged document, must be served and fit within 255 characters plus
      // the blank.
      for (int32_t l = 1; l <= NOLKDocLineCount(doc); ++l) {
        const char* text = NOLKDocLine(doc, l);
        ASSERT_NE(text, nullptr);
        EXPECT_LE(std::strlen(text), 256u);
      }
      for (int16_t pg = 1; pg <= NOLKDocPageCount(doc); ++pg)
        EXPECT_LE(NOLKDocTOPLine(doc, pg), NOLKDocLineCount(doc));
      // The word index is whole, so the search still finds the guide's two lines that hold the
      // word, whatever the damage did to the text.
      EXPECT_EQ(NOLKDocSearch(doc, "household", 1, 0), 2);
      std::vector<int32_t> found;
      for (int32_t l = NOLKDocFirstLN(doc); l > 0; l = NOLKDocNextLN(doc)) found.push_back(l);
      EXPECT_EQ(found, (std::vector<int32_t>{1, 5}));
      NOLKDocClose(doc);
    }
    NOLKClose(set);
    // Every case, opened or not, must have raised at least one warning.
    EXPECT_FALSE(sink.prompts.empty());
  }
  // At least one damaged case must reach the line and search checks, so they never pass with
  // nothing run.
  EXPECT_GT(searched, 0);
}

}  // namespace

namespace {

// The demo set carries a codebook generated from its description, and an outline that groups it.
TEST(DemoSet, CodebookAndOutlineOpenThroughTheEngine) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  harness::PrivateTmpdir tmp;
  // The same parsed model both writes the set and drives every expectation below.
  mkset::Set model = mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt");
  mkset::Placement p = mkset::write(model, dir.str());
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrArIrD", 0, 0);
  ASSERT_NE(set, nullptr) << sink.lastText();
  ASSERT_EQ(NOLKDocCount(set), 1);
  NolkDoc* book = NOLKDocOpen(set, "CODEBOOK.TXT");
  ASSERT_NE(book, nullptr);
  // The test expects one codebook page for each dat plus one more.
  EXPECT_EQ(NOLKDocPageCount(book), 1 + int16_t(model.dats.size()));
  std::string text;
  // Lines are joined with "\n", so each line's trailing blank sits just before a newline, which
  // the value-label check below relies on.
  for (int32_t l = 1; l <= NOLKDocLineCount(book); ++l) text += std::string(NOLKDocLine(book, l)) + "\n";
  for (const mkset::Dat& d : model.dats) {
    EXPECT_NE(text.find("Dat " + d.name + ": " + d.label), std::string::npos) << d.name;
    for (const mkset::Field& f : d.fields) {
      // A field line is its name, two spaces and its label.
      EXPECT_NE(text.find(f.name + "  " + f.label), std::string::npos) << f.name;
      for (const mkset::ValueLabel& v : f.values)
        EXPECT_NE(text.find("    " + v.code + "  " + v.label + " \n"), std::string::npos) << v.label;
    }
  }
  // A real field's codes are read with its implied decimals, and the codebook says so.
  EXPECT_NE(text.find("HHINCOME  Monthly household income  (columns 17-25, real number with 2 implied decimals: 150 "
                      "is 1.50)"),
            std::string::npos)
      << text.substr(text.find("HHINCOME"), 120);
  // Its words are indexed: the tenure codes' line is found by two of its words.
  EXPECT_EQ(NOLKDocSearch(book, "rented privately", 0, 0), 1);
  EXPECT_EQ(std::string(NOLKDocLine(book, NOLKDocFirstLN(book))), "    3  Rented privately ");
  NOLKDocClose(book);

  // The outline file's path is written into this buffer and its length returned.
  char path[256];
  ASSERT_GT(NOLKOutlineVB(set, path), 0);
  std::string outline = harness::readFile(path);
  // The outline file belongs to the caller. Removing it lets the private temporary directory be
  // checked empty after close.
  std::filesystem::remove(path);
  // Outline lines are a level number, the label, a tab and a parenthesised name, each ended by
  // CRLF.
  EXPECT_NE(outline.find("\r\n02 Documents\r\n03 Documentation\r\n4 Codebook \t(CODEBOOK.TXT)\r\n02 Data\r\n"
                         "3 Households \t(HOUSEHLD)\r\n3 Persons \t(PERSON)\r\n"),
            std::string::npos)
      << outline;
  NOLKClose(set);
  EXPECT_TRUE(tmp.dir().empty());
}

}  // namespace
