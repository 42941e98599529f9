// Faults of the ASCII export run. Texts of a set that try to leave their strings: labels, value labels, a dat name and a set folder
// holding line ends followed by statements, quotes and comment ends; a field whose name is no
// program's name; values holding CR, LF and NUL. The export writes every program file; PSPP runs the
// SPSS program and finds every variable, every record in its columns and none of the statements;
// no line of any program file begins with what followed a line end, and every data line keeps
// its length. An export over an earlier one that fails at its data file (a full disk), or whose
// files fail to be put in place, leaves every file of the earlier export as it was (at once, or
// at the next write there) and says why.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "child.h"
#include "fylo2.h"
#include "fylo2_testing.h"
#include "mkset.h"
#include "nolk32.h"
#include "run.h"
#include "survey.h"

namespace {

namespace fs = std::filesystem;

// What each hostile text puts after its line end: none of these may begin a line of a program.
const std::vector<std::string> kPayloads = {"DELETE VARIABLES", "ECHO", "PWNED", "Label=PWNED", "RUN;",
                                            "DATA PWNED"};

constexpr int kRecords = 1000;

mkset::Set hostileSet() {
  mkset::Set s;
  s.name = "HOSTILE";
  mkset::Dat d;
  d.name = "PEOPLE";
  d.label = "People";
  d.fields = {survey::field("ID", 1, 4, 2), survey::field("NOTE", 5, 5, 1, false),
              survey::field("AGE-GRP", 10, 2, 2), survey::field("SEX", 12, 1, 1)};
  d.fields[0].label = "Name\nDELETE VARIABLES ID.\nECHO 'PWNED-LABEL'.";
  d.fields[1].label = "Note\r\nECHO 'PWNED-CR'.\r\nRUN;";
  d.fields[2].label = "Age group\n[Series]\nLabel=PWNED";
  d.fields[3].label = "Sex\" */ \nDATA PWNED; /*";
  // A value list holds one value a line: a value label's line end can only be a CR.
  d.fields[3].values = {{"1", "Male\rECHO 'PWNED-VALUE'."}, {"2", "Female\" '\rEND\rPWNED"}};
  d.records.emplace();
  for (int id = 1; id <= kRecords; ++id) {
    // A NUL would make a reader take the whole file for UTF-16.
    const std::string notes[] = {"ab\ncd", "x\r\ny ", "plain", "\n\n\n\n\n", std::string("n\0u\0l", 5)};
    char head[8], tail[8];
    std::snprintf(head, sizeof head, "%4d", id);
    std::snprintf(tail, sizeof tail, "%2d%1d", id % 90, id % 2 + 1);
    std::string note = notes[id % 5];
    note.resize(5, ' ');
    d.records->push_back(head + note + tail);
  }
  s.dats = {d};
  return s;
}

// The lines of a program file, ended by a CR, an LF or both.
std::vector<std::string> programLines(const std::string& path) {
  std::vector<std::string> out(1);
  for (char c : harness::readFile(path)) {
    if (c == '\r' || c == '\n') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

TEST(Hostile, SetTextsStayInTheirStringsAndRecordsKeepTheirLength) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  // The set's folder name tries it too: the program files name the set.
  const std::string setDir = dir.file("set\nECHO 'PWNED-PATH'.");
  const std::string setPath = mkset::write(hostileSet(), setDir).setPath;
  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrR", 0, 0);
  ASSERT_NE(set, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  fs::create_directory(dir.file("out"));
  const std::string target = dir.file("out/people.exp");
  {
    expctl::Exp exp;
    exp.Use(usage, "PEOPLE");
    nolkascx::FileWindow w;
    w.exp = &exp;
    w.fields = {"ID", "NOTE", "AGE-GRP", "SEX"};  // AGE-GRP is no name in any program
    nolkascx::ExportRun run{nolkascx::RunHost{}};
    run.ExportWindows = {&w};
    run.SetPath = setPath;
    run.ExportTarget = target;
    nolkascx::OutputChoices& c = run.choices;
    c.Codebook = c.SasInput = c.SASLabels = c.SPSSInput = c.SPSSLabels = true;
    c.QuentaInput = c.QuentaLabels = c.BeyondInput = c.BeyondLabels = true;
    EXPECT_EQ(run.Start(), nolkascx::ExportRun::Ending::Success) << sink.lastText();
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);

  // Every record is one line of its own length, and no NUL is left for a reader to take the file
  // for UTF-16.
  EXPECT_EQ(harness::readFile(target).find('\0'), std::string::npos);
  const auto data = lines(target);
  ASSERT_EQ(data.size(), size_t(kRecords));
  for (const std::string& l : data) EXPECT_EQ(l.size(), 12u) << l;
  EXPECT_EQ(data[0], "   1x  y  12");

  for (const auto& entry : fs::directory_iterator(dir.file("out"))) {
    if (entry.path() == target) continue;
    SCOPED_TRACE(entry.path().string());
    for (const std::string& l : programLines(entry.path().string())) {
      const std::string start = l.substr(l.find_first_not_of(' ') == std::string::npos ? 0 : l.find_first_not_of(' '));
      for (const std::string& p : kPayloads) EXPECT_NE(start.rfind(p, 0), 0u) << l;
    }
  }

  const std::string driver = dir.file("check.sps");
  // Names only, never labels: the labels hold the statements' texts as harmless text.
  harness::writeFile(driver, "SET TVARS=NAMES TNUMBERS=VALUES.\nDISPLAY NAMES.\n"
                             "DESCRIPTIVES VARIABLES=ID AGE_GRP SEX /STATISTICS=MEAN SUM.\n");
  const std::string csv = dir.file("out.csv");
  child::Result r = child::run("/usr/bin/pspp", {"-O", "format=csv", "-o", csv, dir.file("out/people.sps"), driver});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string output = harness::readFile(csv);
  EXPECT_EQ(output.find("PWNED"), std::string::npos) << output;
  for (const std::string& text : {r.err, output}) EXPECT_EQ(text.find("rror"), std::string::npos) << text;
  for (const char* name : {"ID", "NOTE", "AGE_GRP", "SEX"})
    EXPECT_NE(output.find(std::string("\n") + name + ","), std::string::npos) << name << "\n" << output;
  // Each record read in its columns: the sums of the numbers after the texts.
  int ids = 0, ages = 0, sexes = 0;
  for (int id = 1; id <= kRecords; ++id) {
    ids += id;
    ages += id % 90;
    sexes += id % 2 + 1;
  }
  for (const auto& [name, sum] : {std::pair{"ID", ids}, {"AGE_GRP", ages}, {"SEX", sexes}}) {
    std::ostringstream row;
    row << "\n" << name << "," << kRecords << ",";
    const size_t at = output.find(row.str());
    ASSERT_NE(at, std::string::npos) << name << "\n" << output;
    const std::string line = output.substr(at + 1, output.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find("," + std::to_string(sum) + "."), std::string::npos) << line;
  }
}

struct Export {
  harness::TempDir dir;
  NolkSet* set = nullptr;
  int32_t usage = 0;
  std::string target;

  explicit Export(const mkset::Set& description) {
    set = NOLKOpen(mkset::write(description, dir.file("set")).setPath.c_str(), "SrFrIrArMrR", 0, 0);
    usage = automation::registerUsage(automation::HandleKind::Set, set);
    fs::create_directory(dir.file("out"));
    target = dir.file("out/people.exp");
  }
  ~Export() {
    automation::unregisterUsage(usage);
    NOLKClose(set);
  }
  nolkascx::ExportRun::Ending run(const std::vector<std::string>& fields) {
    expctl::Exp exp;
    exp.Use(usage, "PEOPLE");
    nolkascx::FileWindow w;
    w.exp = &exp;
    w.fields = fields;
    nolkascx::ExportRun run{nolkascx::RunHost{}};
    run.ExportWindows = {&w};
    run.SetPath = "people.set";
    run.ExportTarget = target;
    run.choices.Codebook = run.choices.SasInput = run.choices.SPSSInput = true;
    return run.Start();
  }
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir.file("out")))
      out[e.path().filename().string()] = harness::readFile(e.path().string());
    return out;
  }
};

TEST(Faults, AFieldWhoseNameNoProgramReadsIsExportedUnderItsProgramName) {
  harness::ScriptedSink sink;
  Export e(hostileSet());
  expctl::Exp exp;
  exp.Use(e.usage, "PEOPLE");
  // As the database export sets it: the field list's names, then the items by number.
  EXPECT_EQ(exp.ProjectionList({"ID", "AGE-GRP", "SEX"}), "ID,_field(2),SEX");
  exp.setProjection(" << " + exp.ProjectionList({"ID", "AGE-GRP", "SEX"}) + ";");
  EXPECT_EQ(exp.FieldName(1), "AGE-GRP");
  EXPECT_EQ(exp.CreateTableStatement("T"), "CREATE TABLE \"T\" (\"ID\" NUMERIC(4,0), \"AGE_GRP\" NUMERIC(2,0), \"SEX\" NUMERIC(1,0))");
  EXPECT_EQ(exp.NonRepeatIndexedFieldList(), "\"ID\", \"AGE_GRP\", \"SEX\"");
}

TEST(Faults, ATargetWhoseNameHas250BytesIsWrittenWithItsProgramFiles) {
  harness::ScriptedSink sink;
  Export e(hostileSet());
  e.target = e.dir.file("out/" + std::string(246, 'p') + ".exp");
  ASSERT_EQ(e.run({"ID", "SEX"}), nolkascx::ExportRun::Ending::Success) << sink.lastText();
  const auto files = e.files();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  const std::string stem(246, 'p');
  EXPECT_EQ(names, std::vector<std::string>({stem + ".cbk", stem + ".exp", stem + ".sas", stem + ".sps"}));
  EXPECT_EQ(files.at(stem + ".exp").size(), size_t(kRecords) * 7);
}

TEST(Faults, AnExportThatFailsAtItsDataFileLeavesTheEarlierExportWhole) {
  harness::ScriptedSink sink;
  Export e(hostileSet());
  ASSERT_EQ(e.run({"ID", "NOTE", "SEX"}), nolkascx::ExportRun::Ending::Success) << sink.lastText();
  const auto before = e.files();
  ASSERT_EQ(before.size(), 4u);
  ASSERT_EQ(before.at("people.exp").size(), 12000u);
  // A disk with room for the program files but not for the data file.
  nolkascx::ExportRun::Ending ending;
  {
    harness::FileSizeLimit limit(8192);
    ending = e.run({"ID", "AGE-GRP", "SEX"});
  }
  EXPECT_EQ(ending, nolkascx::ExportRun::Ending::Failed);
  EXPECT_EQ(sink.lastText(), "Unable to write " + e.target + ". " + std::strerror(EFBIG) + ".");
  EXPECT_EQ(e.files(), before);
}

int failRenamesFromTheSecond(fylo2::testing::Step step, const char*) {
  static int renames = 0;
  return step == fylo2::testing::Step::Rename && ++renames >= 2 ? EACCES : 0;
}

// The files of an export put in place together, failing half way and failing to be taken back
// too: the failure says why, and that the next write in the folder puts them back, which it does.
TEST(Faults, AnExportWhoseFilesCannotBePutInPlaceNorBackSaysWhyAndWhenTheyWillBe) {
  harness::ScriptedSink sink;
  Export e(hostileSet());
  ASSERT_EQ(e.run({"ID", "NOTE", "SEX"}), nolkascx::ExportRun::Ending::Success) << sink.lastText();
  const auto before = e.files();
  fylo2::testing::setStepHook(failRenamesFromTheSecond);
  const nolkascx::ExportRun::Ending ending = e.run({"ID", "AGE-GRP", "SEX"});
  fylo2::testing::setStepHook(nullptr);
  EXPECT_EQ(ending, nolkascx::ExportRun::Ending::Failed);
  const std::string text = sink.lastText();
  EXPECT_EQ(text.rfind("Unable to write " + e.dir.file("out/people."), 0), 0u) << text;
  EXPECT_NE(text.find(". Permission denied. Files already replaced in " + e.dir.file("out") +
                      " could not be put back yet; they will be at the next write there."),
            std::string::npos)
      << text;
  ASSERT_TRUE(fylo2::replaceFile(e.dir.file("out/other.txt"), "x", 1));
  auto after = e.files();
  after.erase("other.txt");
  EXPECT_EQ(after, before);
}

}  // namespace
