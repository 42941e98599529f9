// The program-file writers against fake windows with a fixed clock: the example files byte for
// byte, then tables of the cases that matter (label lengths and quotes, blank numbers, page ends,
// columns across windows, names, stops) and the faults the writers mend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "fake_exp.h"
#include "harness.h"
#include "sas.h"
#include "writers.h"

namespace {

using namespace nolkascx;
using fake::Field;

std::string golden(const std::string& name) { return harness::crlf(harness::readFile(std::string(GOLDEN_DIR) + "/" + name)); }

// The lines of a CR LF file.
std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  const std::string text = harness::readFile(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

bool contains(const std::vector<std::string>& ls, const std::string& line) {
  return std::find(ls.begin(), ls.end(), line) != ls.end();
}

// Runs in a directory of its own, so that targets without a folder ("C:\out\survey.exp", a file
// name here) land there.
class Writers : public ::testing::Test {
 protected:
  void SetUp() override {
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    persons.fields = {fake::age(), fake::state()};
  }
  void TearDown() override { std::filesystem::current_path(old); }
  std::string file(const std::string& name) { return dir.file(name); }

  harness::TempDir dir;
  harness::ScriptedSink sink;
  std::filesystem::path old;
  fake::Exp persons;
  const std::string exampleTarget = "C:\\out\\survey.exp";
};

TEST_F(Writers, TheExampleFilesComeOutByteForByte) {
  fake::Run r({&persons}, exampleTarget);
  OutputChoices& c = r.run.choices;
  c.Codebook = c.SasInput = c.SASLabels = c.SPSSInput = c.SPSSLabels = c.QuentaInput = c.QuentaLabels = true;
  EXPECT_TRUE(WriteCodebook(r.run));
  EXPECT_TRUE(WriteSasProgram(r.run));
  EXPECT_TRUE(WriteSpssProgram(r.run));
  EXPECT_TRUE(WriteQuentaFiles(r.run));
  EXPECT_EQ(harness::readFile(file("C:\\out\\survey.cbk")), golden("survey.cbk"));
  EXPECT_EQ(harness::readFile(file("C:\\out\\survey.sas")), golden("survey.sas"));
  EXPECT_EQ(harness::readFile(file("C:\\out\\survey.sps")), golden("survey.sps"));
  EXPECT_EQ(harness::readFile(file("C:\\out\\survey.qes")), golden("survey.qes"));
  EXPECT_EQ(harness::readFile(file("C:\\out\\survey.chk")), golden("survey.chk"));
  EXPECT_EQ(r.names, std::vector<std::string>({"C:\\out\\survey.cbk", "C:\\out\\survey.sas", "C:\\out\\survey.sps",
                                               "C:\\out\\survey.qes", "C:\\out\\survey.chk"}));
  EXPECT_EQ(r.subProcesses,
            std::vector<std::string>({" (values)", " (formats)", "", " (formats)", " (values)", " (.qes)", " (values)"}));

  // The source definition's example has a weight with implied decimals and a missing value.
  Field wt;
  wt.name = "WT";
  wt.label = "Weight";
  wt.len = 6;
  wt.type = "d";
  wt.numeric = true;
  wt.implied = 2;
  wt.hasMissing = true;
  wt.missing = "999999";
  persons.fields.push_back(wt);
  persons.fields[0].type = "d";
  fake::Run b({&persons}, exampleTarget);
  b.run.choices.BeyondInput = b.run.choices.BeyondLabels = true;
  EXPECT_TRUE(WriteBeyondFiles(b.run));
  EXPECT_EQ(harness::readFile(file("C:\\out\\survey.ivs")), golden("survey.ivs"));
  EXPECT_EQ(harness::readFile(file("AGE.ivn")), golden("AGE.ivn"));
  EXPECT_EQ(b.names, std::vector<std::string>({"C:\\out\\survey.ivs", "AGE.ivn"}));
}

TEST_F(Writers, NamesPathsAndDatesFollowTheirRules) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"X[3]", "X_3"}, {"A[1][2]", "A_1"}, {"AGE", "AGE"}, {"R[12]", "R_12"}};
  for (const auto& [in, out] : names) EXPECT_EQ(FixName(in), out);
  EXPECT_EQ(companionPath("/x/data.2000.exp", ".sas"), "/x/data.sas");
  EXPECT_EQ(companionPath("/x.y/data", "f.sas"), "/x.y/dataf.sas");
  EXPECT_EQ(companionPath("survey.exp", ".cbk"), "survey.cbk");
  std::tm t = fake::exampleTime();
  EXPECT_EQ(dateText(t), "Tuesday, Jan 18, 2000, 03:05:09 PM");
  t.tm_hour = 0;
  EXPECT_EQ(dateText(t), "Tuesday, Jan 18, 2000, 12:05:09 AM");
  t.tm_hour = 12;
  t.tm_wday = 0;
  t.tm_mon = 11;
  t.tm_mday = 3;
  EXPECT_EQ(dateText(t), "Sunday, Dec 3, 2000, 12:05:09 PM");
}

TEST_F(Writers, LabelsAreCutAndQuotedSoTheyNeverEndAStringOrACommentEarly) {
  struct Case {
    std::string label, sas;
  };
  const std::string l40(40, 'a'), l41 = std::string(37, 'b') + "cdef", l45 = std::string(37, 'c') + "12345678";
  const std::vector<Case> cases = {
      {"", "''"},
      {l40, "'" + l40 + "'"},
      {l41, "'" + std::string(37, 'b') + "...' /*cdef*/"},
      {l45, "'" + std::string(37, 'c') + "...' /*12345678*/"},
      {"It's", "\"It's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"It's \"x\"", "\"It's \"\"x\"\"\""},
      {"100% 'sure'", "'100% ''sure'''"},
      {"One\nRUN;\r\tX\x7f", "'One RUN;  X '"},  // control characters as blanks: it stays on its line
      {std::string(37, 'd') + "x*/y", "'" + std::string(37, 'd') + "...' /*x* /y*/"}};
  for (const Case& c : cases) EXPECT_EQ(sas::label(c.label, 37), c.sas) << c.label;

  // Through the writers: SAS labels and values, SPSS variable and value labels.
  Field f = fake::age();
  f.label = "It's \"x\" */ " + std::string(110, 'z');  // 122 characters
  f.values = {{"1", "O'Neil says \"hi\", " + std::string(50, 'w')}, {"  ", "Blank"}, {"E1", "Not a number"},
              {".\nDATA X;", "Dot"}};
  persons.fields = {f};
  fake::Run r({&persons}, file("t.exp"));
  r.run.choices.SasInput = r.run.choices.SASLabels = r.run.choices.SPSSInput = r.run.choices.SPSSLabels = true;
  ASSERT_TRUE(WriteSasProgram(r.run));
  ASSERT_TRUE(WriteSpssProgram(r.run));
  const auto s = lines(file("t.sas"));
  EXPECT_TRUE(contains(s, "   AGE=\"It's \"\"x\"\" */ " + std::string(25, 'z') + "...\" /*" + std::string(85, 'z') + "*/"));
  EXPECT_TRUE(contains(s, "       1 =\"O'Neil says \"\"hi\"\", " + std::string(19, 'w') + "...\" /*" +
                              std::string(31, 'w') + "*/"));
  EXPECT_TRUE(contains(s, "       .  ='Blank'"));  // a blank number is the missing value, width kept
  for (const std::string& l : s) {  // no number: left out
    EXPECT_EQ(l.find("E1"), std::string::npos) << l;
    EXPECT_EQ(l.find("DATA X"), std::string::npos) << l;
  }
  const auto p = lines(file("t.sps"));
  EXPECT_TRUE(contains(p, "   AGE \"It's \"\"x\"\" */ " + std::string(105, 'z') + "...\" /* " + std::string(5, 'z') + "."));
  EXPECT_TRUE(contains(p, "     1  \"O'Neil says \"\"hi\"\", " + std::string(39, 'w') + "...\" /* " +
                              std::string(11, 'w') + "."));
}

TEST_F(Writers, TheCodebookEndsAPageAfterEvery57CountedLines) {
  // 30 counted lines besides the field lines of one window.
  for (int fields : {26, 27, 84}) {
    SCOPED_TRACE(fields);
    persons.fields.clear();
    for (int i = 0; i < fields; ++i) {
      Field f;
      f.name = "F" + std::to_string(i);
      f.len = 1;
      persons.fields.push_back(f);
    }
    fake::Run r({&persons}, file("p.exp"));
    r.run.choices.Codebook = true;
    ASSERT_TRUE(WriteCodebook(r.run));
    const auto ls = lines(file("p.cbk"));
    const int pages = (30 + fields) / 57;
    ASSERT_EQ(ls.size(), size_t(30 + fields + 4 * pages));
    for (int p = 0; p < pages; ++p) {
      const size_t at = size_t(57 * (p + 1) + 4 * p);  // after the page's 57 counted lines
      EXPECT_EQ(ls[at], "  " + std::string(77, '_'));
      EXPECT_EQ(ls[at + 1], std::string(35, ' ') + "Page " + std::to_string(p + 1));
      EXPECT_EQ(ls[at + 2], "\f");
      EXPECT_EQ(ls[at + 3], std::string(14, ' ') + "ZORV NOLK  -  Export of D:\\data\\study.set");
    }
    EXPECT_EQ(std::count(ls.begin(), ls.end(), "\f"), pages);
  }
  // Numbers wider than their columns keep their first digits, names their first 16 characters.
  persons.datNum = 12345;
  Field f;
  f.name = "ABCDEFGHIJKLMNOPQ";
  f.len = 2;
  f.num = 12344;
  f.start = 123456;
  persons.fields = {f};
  persons.selection = "  SEX=2";
  fake::Run r({&persons}, file("w.exp"));
  r.run.choices.Codebook = true;
  ASSERT_TRUE(WriteCodebook(r.run));
  const auto ls = lines(file("w.cbk"));
  EXPECT_TRUE(contains(ls, "1234.1234 ABCDEFGHIJKLMNOP :      1           2           1234"));
  EXPECT_TRUE(contains(ls, "                 Records:   SEX=2"));
}

TEST_F(Writers, ColumnsRunOnAcrossWindowsInEveryFile) {
  fake::Exp house;
  house.datName = "HOUSE";
  house.datNum = 1;
  Field hh;
  hh.name = "HH";
  hh.label = "Household";
  hh.len = 4;
  hh.start = 1;
  hh.type = "l";
  hh.numeric = true;
  house.fields = {hh, fake::state()};
  persons.selection = "AGE>5";
  fake::Run r({&persons, &house}, file("two.exp"));
  OutputChoices& c = r.run.choices;
  c.Codebook = c.SasInput = c.SPSSInput = c.BeyondInput = true;
  ASSERT_TRUE(WriteCodebook(r.run));
  ASSERT_TRUE(WriteSasProgram(r.run));
  ASSERT_TRUE(WriteSpssProgram(r.run));
  ASSERT_TRUE(WriteBeyondFiles(r.run));
  const auto cbk = lines(file("two.cbk"));
  EXPECT_TRUE(contains(cbk, "            Number of source files in the export ........2"));
  EXPECT_TRUE(contains(cbk, "            Export record size   ........................13"));  // 5 + 6 + CR LF
  EXPECT_TRUE(contains(cbk, "   1.1    HH               :      6           4           1   "));
  EXPECT_TRUE(contains(cbk, "   1.9    STATE            :      10          2           20  "));
  const auto sas = lines(file("two.sas"));
  EXPECT_TRUE(contains(sas, "INFILE '" + file("two.exp") + "' LRECL=11 PAD;"));
  EXPECT_TRUE(contains(sas, "                    /*      Records: AGE>5 */"));
  EXPECT_TRUE(contains(sas, "                    @6 HH 4."));
  EXPECT_TRUE(contains(sas, "                    @10 STATE_2 $CHAR2."));  // one name per variable
  const auto sps = lines(file("two.sps"));
  EXPECT_TRUE(contains(sps, "*                   Field:STATE_2     ."));
  EXPECT_TRUE(contains(sps, "                    HH            6-9"));
  EXPECT_TRUE(contains(sps, "                    STATE_2       10-11(A)"));
  EXPECT_TRUE(contains(sps, "   STATE_2 \"State of residence\""));
  const auto ivs = lines(file("two.ivs"));
  EXPECT_TRUE(contains(ivs, "HH=Numeric,6,4,,Coded,,Household,,,,,"));
  EXPECT_TRUE(contains(ivs, "STATE_2=Character,10,2,,Coded,,State of residence,,,, ,"));
  EXPECT_EQ(std::count(ivs.begin(), ivs.end(), "[Definition]"), 1);
}

TEST_F(Writers, AStopEndsTheWriterAndLeavesNoHalfWrittenFile) {
  // Each writer stopped after its first progress report: its file keeps what it held (here
  // nothing, or the old contents), and the writers after it do not begin.
  harness::writeFile(file("s.sas"), "old program");
  struct Case {
    std::function<bool(WriterRun&)> writer;
    std::string file;
  };
  const std::vector<Case> cases = {{WriteCodebook, "s.cbk"},
                                   {WriteSasProgram, "s.sas"},
                                   {WriteSpssProgram, "s.sps"},
                                   {WriteQuentaFiles, "s.qes"},
                                   {WriteBeyondFiles, "s.ivs"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    fake::Run r({&persons}, file("s.exp"));
    OutputChoices& c = r.run.choices;
    c.Codebook = c.SasInput = c.SASLabels = c.SPSSInput = c.SPSSLabels = c.QuentaInput = c.QuentaLabels =
        c.BeyondInput = c.BeyondLabels = true;
    r.stopAfter = 1;
    EXPECT_TRUE(k.writer(r.run));
    EXPECT_EQ(r.names.size(), 1u);
    EXPECT_EQ(r.progress.size(), 1u);
    // A later writer returns at once.
    EXPECT_TRUE(WriteBeyondFiles(r.run));
    EXPECT_EQ(r.names.size(), 1u);
  }
  EXPECT_EQ(harness::readFile(file("s.sas")), "old program");
  for (const std::string& name : dir.names()) EXPECT_TRUE(name == "s.sas") << name;
}

TEST_F(Writers, NumbersAreStoredAndReadAsTheEngineReadsThem) {
  struct Case {
    int len, implied;
    std::string type;
    int length;
    std::string informat, spss;
  };
  const std::vector<Case> cases = {
      {3, 0, "l", 3, "3.", "1-3"},      {4, 0, "l", 4, "4.", "1-4"},     {6, 0, "l", 4, "6.", "1-6"},
      {8, 0, "l", 5, "8.", "1-8"},      {9, 0, "l", 6, "9.", "1-9"},     {13, 0, "l", 7, "13.", "1-13"},
      {14, 0, "l", 8, "14.", "1-14"},   {2, 0, "d", 8, "2.", "1-2"},     {8, 2, "d", 8, "8.2", "1-8(2)"},
      {5, -2, "l", 8, "5.", "1-5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + " " + std::to_string(c.implied) + " " + c.type);
    Field f;
    f.name = "N";
    f.len = c.len;
    f.implied = int16_t(c.implied);
    f.type = c.type;
    f.numeric = true;
    persons.fields = {f};
    fake::Run r({&persons}, file("n.exp"));
    EXPECT_EQ(r.run.windows[0].FSLCol[0], c.length);
    r.run.choices.SasInput = r.run.choices.SPSSInput = true;
    ASSERT_TRUE(WriteSasProgram(r.run));
    ASSERT_TRUE(WriteSpssProgram(r.run));
    const auto sas = lines(file("n.sas"));
    const auto sps = lines(file("n.sps"));
    EXPECT_TRUE(contains(sas, "                    @1 N " + c.informat));
    EXPECT_TRUE(contains(sps, "                    N             " + c.spss));
    if (c.length > 3) {
      const auto at = std::find(sas.begin(), sas.end(), "   LENGTH");
      ASSERT_LT(at + 3, sas.end());
      EXPECT_EQ(*(at + 1), "   N");
      EXPECT_EQ(*(at + 2), "   " + std::to_string(c.length));
      EXPECT_EQ(*(at + 3), "   DEFAULT=3;");
    } else {
      EXPECT_TRUE(contains(sas, "   LENGTH") && !contains(sas, "   N"));
    }
    EXPECT_EQ(contains(sas, "   N = N * 100;"), c.implied == -2);
    EXPECT_EQ(contains(sps, "COMPUTE N = N * 100."), c.implied == -2);
  }
}

// A labelled code is written as the value the data are read as. A real's codes are listed as the
// engine read them, so a whole number of one with implied decimals stands as it is (1500, not
// 15.00); wherever the text these programs have always written states that value, it stays ("0"
// with two implied decimals is "0.00").
TEST_F(Writers, ALabelledCodeNamesTheValueReadAndKeepsItsTextWhereThatIsTheValue) {
  struct Case {
    std::string type;
    int implied;
    std::string code, text;
  };
  const std::vector<Case> cases = {
      {"d", 2, "0", "0.00"},       {"d", 2, "1500", "1500"},     {"d", 2, "12.34", "12.34"},
      {"d", 2, "0.5", "0.5"},      {"d", 2, "-0", "0.00"},       {"d", 2, "1E3", "1000"},
      {"l", 2, "150000", "1500.00"}, {"l", 2, "1.5", "0.015"}, {"l", 0, "007", "007"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.implied) + " " + c.code);
    Field f;
    f.name = "N";
    f.len = 8;
    f.implied = int16_t(c.implied);
    f.type = c.type;
    f.numeric = true;
    f.location = 7;
    f.values = {{c.code, "Labelled"}};
    persons.fields = {f};
    fake::Run r({&persons}, file("n.exp"));
    r.run.choices.SasInput = r.run.choices.SASLabels = r.run.choices.SPSSInput = r.run.choices.SPSSLabels = true;
    ASSERT_TRUE(WriteSasProgram(r.run));
    ASSERT_TRUE(WriteSpssProgram(r.run));
    EXPECT_TRUE(contains(lines(file("n.sas")), "       " + c.text + " ='Labelled'"));
    EXPECT_TRUE(contains(lines(file("n.sps")), "     " + c.text + "  'Labelled'"));
  }
}

TEST_F(Writers, EveryVariableHasOneUniqueNameInEveryFile) {
  // Two occurrences whose names agree in their first 12 characters, and the same key field in two
  // windows, both with value labels.
  Field a;
  a.name = "ABCDEFGHIJKL[1]";
  a.label = "First";
  a.len = 1;
  a.location = 7;
  a.values = {{"1", "One"}};
  Field b = a;
  b.name = "ABCDEFGHIJKL[2]";
  b.label = "Second, with a comma";
  persons.fields = {a, b};
  fake::Exp house;
  Field hh = a;
  hh.name = "abcdefghijkl_1";  // the same as the first after FixName, ignoring case
  house.fields = {hh};
  fake::Run r({&persons, &house}, file("u.exp"));
  OutputChoices& c = r.run.choices;
  c.SasInput = c.SASLabels = c.SPSSInput = c.SPSSLabels = c.BeyondInput = c.BeyondLabels = true;
  ASSERT_TRUE(WriteSasProgram(r.run));
  ASSERT_TRUE(WriteSpssProgram(r.run));
  ASSERT_TRUE(WriteBeyondFiles(r.run));
  const auto sps = lines(file("u.sps"));
  for (const char* n : {"ABCDEFGHIJKL", "ABCDEFGHIJ_2", "abcdefghij_3"}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(std::count_if(sps.begin(), sps.end(), [&](const std::string& l) { return l.rfind("   " + std::string(n) + " ", 0) == 0; }),
              2);  // its VARIABLE LABELS and VALUE LABELS lines
  }
  EXPECT_TRUE(contains(sps, "                    ABCDEFGHIJ_2  2(A)"));
  // One VALUE LABELS command for both windows.
  EXPECT_EQ(std::count(sps.begin(), sps.end(), "VALUE LABELS "), 1);
  EXPECT_EQ(std::count(sps.begin(), sps.end(), "  /"), 2);
  const auto sas = lines(file("u.sas"));
  EXPECT_TRUE(contains(sas, "                    @1 ABCDEFGHIJKL_1 $CHAR1."));
  EXPECT_TRUE(contains(sas, "                    @2 ABCDEFGHIJKL_2 $CHAR1."));
  EXPECT_TRUE(contains(sas, "                    @3 abcdefghijkl_1_2 $CHAR1."));
  // Each labelled field its own value-label file, and a comma never moves a definition's fields.
  const auto ivs = lines(file("u.ivs"));
  EXPECT_TRUE(contains(ivs, "ABCDEFGHIJKL_2=Character,2,1,,Coded,ABCDEFGHIJKL_2.ivn,Second; with a comma,,,,,"));
  EXPECT_TRUE(contains(ivs, "abcdefghijkl_1_2=Character,3,1,,Coded,abcdefghijkl_1_2.ivn,First,,,,,"));
  for (const char* ivn : {"ABCDEFGHIJKL_1.ivn", "ABCDEFGHIJKL_2.ivn", "abcdefghijkl_1_2.ivn"})
    EXPECT_TRUE(std::filesystem::exists(file(ivn))) << ivn;
  // A shared value list is defined once and named by both fields.
  EXPECT_EQ(std::count(sas.begin(), sas.end(), "   VALUE $P1L (default=40) "), 1);
  EXPECT_TRUE(contains(sas, "                    ABCDEFGHIJKL_2 $P1L."));
  EXPECT_TRUE(contains(sas, "                    abcdefghijkl_1_2 $P1L."));
}

// Under a Latin-1 locale the C library calls "\xC4" (Ä) a letter; SAS does not, whatever the
// user's locale, so it never stays in a name nor begins one.
TEST_F(Writers, ANameHoldsOnlyTheLettersAToZUnderALatin1Locale) {
  harness::Latin1Ctype latin1;
  if (!latin1.ok()) GTEST_SKIP() << "no Latin-1 locale can be built here (localedef)";
  EXPECT_EQ(sas::plainName("\xC4GE"), "V_GE");
  EXPECT_EQ(sas::plainName("GR\xD6SSE"), "GR_SSE");
  Field f = fake::state();
  f.name = "\xC4GE";
  persons.fields = {f};
  fake::Run r({&persons}, file("l.exp"));
  r.run.choices.SasInput = true;
  ASSERT_TRUE(WriteSasProgram(r.run));
  const std::string sas = harness::readFile(file("l.sas"));
  EXPECT_NE(sas.find(" V_GE "), std::string::npos);
  EXPECT_EQ(sas.find('\xC4'), std::string::npos);
}

// Beyond 2020 reads a field definition and a value label line by the places of their parts between
// commas: nothing there is quoted, and a label's comma is a semicolon in every file.
std::vector<std::string> commaParts(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ',') parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

TEST_F(Writers, ACommaInsideABeyondLabelNeverMovesThePartsAfterIt) {
  Field code;
  code.name = "CODE";
  code.label = "Code, as given";
  code.len = 3;
  code.hasMissing = true;
  code.missing = "a;b";
  code.location = 9;
  code.values = {{"x;y", "Ex, then why"}, {"z", "Zed"}, {"u,v", ""}};  // an unlabelled code is not written
  Field wt = fake::age();
  wt.name = "WT";
  wt.type = "d";
  wt.implied = 2;
  wt.location = 0;
  persons.fields = {code, wt};
  fake::Run r({&persons}, file("b.exp"));
  r.run.choices.BeyondInput = r.run.choices.BeyondLabels = true;
  ASSERT_TRUE(WriteBeyondFiles(r.run)) << r.run.error;
  std::map<std::string, std::vector<std::string>> definitions;
  for (const std::string& l : lines(file("b.ivs")))
    if (l.find('=') != std::string::npos && l.find(',') != std::string::npos)
      definitions[l.substr(0, l.find('='))] = commaParts(l.substr(l.find('=') + 1));
  ASSERT_EQ(definitions.size(), 2u);
  for (const auto& [name, parts] : definitions) EXPECT_EQ(parts.size(), 12u) << name;
  // type, start, length, -, Coded, label file, label, -, decimals, -, missing value, -
  EXPECT_EQ(definitions["CODE"], std::vector<std::string>({"Character", "1", "3", "", "Coded", "CODE.ivn", "Code; as given",
                                                           "", "", "", "a;b", ""}));
  EXPECT_EQ(definitions["WT"][1], "4");
  EXPECT_EQ(definitions["WT"][8], "-2");
  const auto ivn = lines(file("CODE.ivn"));
  const auto series = std::find(ivn.begin(), ivn.end(), "[Series]");
  ASSERT_NE(series, ivn.end());
  std::vector<std::pair<std::string, std::string>> labelled;
  for (auto l = series + 1; l != ivn.end(); ++l)
    labelled.emplace_back(l->substr(0, l->find(',')), l->substr(l->find(',') + 1));
  // One rule in both files: the value's label as the field's.
  EXPECT_EQ(labelled, (std::vector<std::pair<std::string, std::string>>{{"x;y", "Ex; then why"}, {"z", "Zed"}}));
  EXPECT_NE(std::find(ivn.begin(), ivn.end(), "Label=Code; as given"), ivn.end());
}

// A code is matched with the records of the data file as it stands: one holding a comma cannot be
// written in a Beyond 2020 line, and changed it would no longer meet its records, so the Beyond
// files are refused, naming the code and its field, before anything is written. A code the chosen
// files do not hold is no reason.
TEST_F(Writers, ABeyondCodeHoldingACommaIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* missing;
    std::vector<std::pair<std::string, std::string>> values;
    bool labels;
    const char* refusal;  // nullptr: written
  } cases[] = {
      {"", {{"x,y", "Ex"}}, true, "The code \"x,y\" of field CODE holds a comma"},
      {"a,b", {{"z", "Zed"}}, false, "The missing-value code \"a,b\" of field CODE holds a comma"},
      {"", {{"x,y", "Ex"}}, false, nullptr},  // no value-label files
      {"", {{"x,y", ""}}, true, nullptr},     // an unlabelled code is not written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.missing) + (c.labels ? " labels" : ""));
    harness::TempDir where;
    Field code;
    code.name = "CODE";
    code.len = 3;
    code.hasMissing = *c.missing != '\0';
    code.missing = c.missing;
    code.location = 9;
    code.values = c.values;
    persons.fields = {code};
    fake::Run r({&persons}, where.file("b.exp"));
    r.run.choices.BeyondInput = true;
    r.run.choices.BeyondLabels = c.labels;
    const std::string refusal = beyondRefusal(r.run);
    if (!c.refusal) {
      EXPECT_EQ(refusal, "");
      EXPECT_TRUE(WriteBeyondFiles(r.run)) << r.run.error;
      continue;
    }
    EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
    EXPECT_FALSE(WriteBeyondFiles(r.run));
    EXPECT_EQ(r.run.error, refusal);
    EXPECT_TRUE(where.names().empty());
    r.run.choices.BeyondInput = false;
    EXPECT_EQ(beyondRefusal(r.run), "");
  }
}

TEST_F(Writers, ATargetThatIsOneOfItsCompanionsIsFound) {
  fake::Run r({&persons}, "x.sas");
  EXPECT_EQ(targetClash(r.run), "");  // no SAS program chosen
  r.run.choices.SasInput = true;
  EXPECT_EQ(targetClash(r.run), "x.sas");
  r.run.ExportTarget = "/d/xf.sas";
  r.run.choices.SASLabels = r.run.choices.SASAsLibrary = true;
  EXPECT_EQ(targetClash(r.run), "/d/xf.sas");  // the stem is "xf": the program itself
  r.run.ExportTarget = "/d/AGE.ivn";
  r.run.choices.BeyondInput = r.run.choices.BeyondLabels = true;
  EXPECT_EQ(targetClash(r.run), "/d/AGE.ivn");
  r.run.ExportTarget = "/d/x.exp";
  EXPECT_EQ(companionFiles(r.run),
            std::vector<std::string>({"/d/x.sas", "/d/xf.sas", "/d/x.ivs", "/d/AGE.ivn"}));
  EXPECT_EQ(targetClash(r.run), "");
}

TEST_F(Writers, AFileThatCannotBeWrittenIsReported) {
  fake::Run r({&persons}, file("missing/folder/x.exp"));
  r.run.choices.SasInput = true;
  EXPECT_FALSE(WriteSasProgram(r.run));
  EXPECT_NE(r.run.error.find("missing/folder/x.sas"), std::string::npos);
}

}  // namespace
