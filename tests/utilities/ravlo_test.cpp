// Ravlo run as a child process on sets of both versions: the option table against golden files and
// against the records the engine reads, the refusals with their exact messages and exit codes, the
// log and the audit run at the end.
#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "child.h"
#include "mkset.h"
#include "nolk32.h"
#include "set_fields.h"

namespace {

namespace fs = std::filesystem;

// Ten records of twenty characters: trailing blanks on most, one full, one all blank.
std::string record(int n) {
  static const char* names[] = {"Ann", "Bob Brown", "Cy", "Dora", "Ed  Eel", "",
                                "Flo", "Gus Grand", "Hal", "Ivy"};
  if (n == 6) return std::string(20, ' ');
  char text[32];
  std::snprintf(text, sizeof text, "%03d%-10s", n, names[n - 1]);
  std::string r = text;
  if (n == 3) r += "ABCDEFG";  // twenty characters: the whole record
  else if (n % 2 == 0) r += "x";
  return r;
}

mkset::Set people() {
  mkset::Set s;
  s.name = "PEOP";
  s.label = "Ravlo test";
  mkset::Dat d;
  d.name = "PEOPLE";
  d.recordLength = 20;
  using harness::field;
  d.fields = {field("ID", 1, 3, 2), field("NAME", 4, 10, 1), field("REST", 14, 7, 1)};
  d.records.emplace();
  for (int n = 1; n <= 10; ++n) d.records->push_back(record(n));
  s.dats = {d};
  return s;
}

struct Row {
  const char* name;
  std::vector<std::string> options;
  int32_t first, last, interval;
  bool lines, trim;
};

const Row kRows[] = {
    {"all", {}, 1, 10, 1, false, false},
    {"lines", {"/v"}, 1, 10, 1, true, false},
    {"lines_trimmed", {"/v", "/t"}, 1, 10, 1, true, true},
    {"trim_without_lines", {"/t"}, 1, 10, 1, false, false},
    {"every_third", {"/n3", "/v"}, 1, 10, 3, true, false},
    {"range", {"/b", "3", "/e5", "/v", "/t"}, 3, 5, 1, true, true},
    {"first_only", {"/b1", "/e1", "/vt"}, 1, 1, 1, true, true},
    {"last_only", {"/b10", "/v"}, 10, 10, 1, true, false},
    {"beyond_the_end", {"/b8", "/e12", "/v"}, 8, 12, 1, true, false},
    {"interval_past_the_end", {"/b2", "/n4", "/e40", "/v"}, 2, 40, 4, true, false},
};

// What the options ask for, from the records the engine reads.
std::string fromEngine(const std::string& setPath, const Row& row) {
  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrR", 0, 0);
  NolkDat* dat = set ? NOLKDatOpen(set, "PEOPLE") : nullptr;
  EXPECT_NE(dat, nullptr);
  std::string out;
  for (int32_t r = row.first; dat && r <= std::min(row.last, NOLKDatRecordCount(dat)); r += row.interval) {
    std::string text = NOLKDatRecordAZ(dat, r);
    if (row.trim) text.erase(text.find_last_not_of(' ') + 1);
    out += text;
    if (row.lines) out += "\r\n";
  }
  NOLKDatClose(dat);
  NOLKClose(set);
  return out;
}

class Ravlo : public ::testing::Test {
 protected:
  harness::ScriptedSink sink;
  harness::TempDir dir;
  std::string write(mkset::Version version, const std::string& name = "set") {
    return mkset::write(people(), dir.file(name), {version}).setPath;
  }
  // Runs Ravlo without a window; "//" goes before the first absolute path of the temporary
  // directory unless the options already end.
  child::Result ravlo(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                      const std::function<void(pid_t, const std::string&)>& meanwhile = {}) {
    if (std::find(args.begin(), args.end(), "//") == args.end()) {
      auto operand = std::find_if(args.begin(), args.end(), [&](const std::string& a) {
        return a.rfind(dir.str(), 0) == 0;
      });
      args.insert(operand, "//");
    }
    args.insert(args.begin(), "/wb");
    return child::run(RAVLO, args, env, meanwhile);
  }
};

TEST_F(Ravlo, OptionTableGivesTheGoldenFilesAndTheEngineRecordsInBothVersions) {
  for (auto version : {mkset::Version::V2, mkset::Version::V1}) {
    const std::string tag = version == mkset::Version::V2 ? "v2" : "v1";
    const std::string setPath = write(version, tag);
    for (const Row& row : kRows) {
      SCOPED_TRACE(tag + " " + row.name);
      const std::string out = dir.file(tag + "_" + row.name);
      fs::create_directory(out);
      std::vector<std::string> args = row.options;
      args.insert(args.end(), {"/s", "//", setPath, "PEOPLE", out});
      child::Result r = ravlo(args);
      EXPECT_EQ(r.code, 0) << r.err;
      const std::string got = harness::readFile(out + "/PEOPLE.dat");
      EXPECT_EQ(got, harness::readFile(std::string(GOLDEN_DIR) + "/ravlo/" + row.name + ".dat"));
      EXPECT_EQ(got, fromEngine(setPath, row));
      EXPECT_EQ(fs::directory_iterator(out)->path().filename(), "PEOPLE.dat");  // nothing else
      const bool pastEnd = row.last > 10;
      EXPECT_EQ(r.err.find("\n Last record extracted was ") != std::string::npos, pastEnd);
    }
  }
}

TEST_F(Ravlo, ConsoleLinesOfARun) {
  const std::string setPath = write(mkset::Version::V2);
  const std::string out = dir.file("x.txt");
  child::Result r = ravlo({"/s", "/f", "/e12", setPath, "PEOPLE", out});
  EXPECT_EQ(r.code, 0);
  const std::string expected = std::string("NOLK Forgekit Version 2.00\nStart ") + RAVLO + ": " +
                               child::kTime + "\nCommand line: /wb /s /f /e12 // " + setPath +
                               " PEOPLE " + out + "\nExtracting the data of set " + setPath +
                               "\nfor file PEOPLE.\n";
  EXPECT_EQ(r.err.substr(0, expected.size()), expected);
  // The engine's own warning for the record beyond the data comes between.
  EXPECT_NE(r.err.find("Request for record number beyond end of data."), std::string::npos);
  const std::string end = std::string("\n Last record extracted was 10.\n\n10 records written to ") + out +
                          ".\n\nCompleted: " +
                          child::kTime + "\n\n";  // the time text brings its own line feed
  ASSERT_GE(r.err.size(), end.size());
  EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end);
  EXPECT_EQ(harness::readFile(out).size(), 200u);  // the /f operand is the output file itself
}

TEST_F(Ravlo, RefusalsGiveTheirMessagesAndExitCodesAndLeaveNoOutput) {
  const std::string setPath = write(mkset::Version::V2);
  // A set file that exists but is not a set.
  const std::string broken = dir.file("broken.set");
  harness::writeFile(broken, "not a set");
  const std::string out = dir.file("out");
  fs::create_directory(out);
  fs::create_directories(dir.file("holder/PEOPLE.dat"));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    int code;
  } rows[] = {
      {"negative first", {"/b-1", setPath, "PEOPLE", out}, "\n bad begin record.\n", 255},
      {"negative last", {"/e", "-1", setPath, "PEOPLE", out}, "\n bad end record.\n", 255},
      {"last below first", {"/b5", "/e3", setPath, "PEOPLE", out}, "\n bad end record.\n", 255},
      {"first above last", {"/e3", "/b5", setPath, "PEOPLE", out}, "\n bad begin record.\n", 255},
      {"zero interval", {"/n0", setPath, "PEOPLE", out}, "\n bad interval.\n", 255},
      {"no digits interval", {"/nx", setPath, "PEOPLE", out}, "\n bad interval.\n", 255},
      {"two operands", {setPath, "PEOPLE"},
       "Not enough parameters.\nUsage:\nravlo [options] [//] set-file dat-name output-directory\n"
       "ravlo [options] /f [//] set-file dat-name output-file\n",
       255},
      {"first record past the data", {"/b11", setPath, "PEOPLE", out}, "\n bad begin record.\nPEOPLE has 10 records.\n",
       255},
      {"missing set", {dir.file("none.set"), "PEOPLE", out},
       dir.file("none.set") + ", the set, cannot be found.", 255},
      {"set that does not open", {broken, "PEOPLE", out},
       broken + ", the set, cannot be opened.\n", 255},
      {"unknown dat", {setPath, "NOPE", out}, "Unable to open NOPE\n", 255},
      {"missing output directory", {setPath, "PEOPLE", dir.file("nodir")},
       "\nunable to open " + dir.file("nodir") + "/PEOPLE.dat\n", 255},
      {"output file that is a folder", {"/f", setPath, "PEOPLE", out}, "\nunable to open " + out + "\n", 255},
      {"output named like a folder", {setPath, "PEOPLE", dir.file("holder")},
       "\nunable to open " + dir.file("holder") + "/PEOPLE.dat\n", 255},
      {"unknown option gives help", {"/q", setPath, "PEOPLE", out}, "ravlo [options]", 0},
      {"question mark gives help", {"/?", setPath, "PEOPLE", out}, "ravlo [options]", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "/s");
    child::Result r = ravlo(args);
    EXPECT_EQ(r.code, row.code);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Bad write"), std::string::npos) << r.err;  // refused before any record
    EXPECT_TRUE(fs::is_empty(out)) << "an output was left";
    EXPECT_TRUE(fs::is_empty(dir.file("holder/PEOPLE.dat")));
  }
}

TEST_F(Ravlo, AnOperandThatLooksLikeAnOptionFollowsTheDoubleSlash) {
  const std::string setPath = write(mkset::Version::V2);
  const std::string out = dir.file("out");
  fs::create_directory(out);
  // A dat operand with an extension names the output after its name part.
  child::Result r = ravlo({"/s", "/wh", "//", setPath, "PEOPLE.X", out});
  EXPECT_EQ(r.code, 255);  // no such dat, but the operands were read as operands
  EXPECT_NE(r.err.find("Unable to open PEOPLE.X\n"), std::string::npos) << r.err;
  r = ravlo({"/s", "//", "/b5", setPath, "PEOPLE", out});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("/b5, the set, cannot be found."), std::string::npos) << r.err;
}

TEST_F(Ravlo, RunsWithoutAWindowWhenThereIsNoDisplay) {
  const std::string setPath = write(mkset::Version::V2);
  const std::string out = dir.file("x.txt");
  // No /wb: the absence of a display alone keeps the window away.
  child::Result r = child::run(RAVLO, {"/s", "/f", "/wh", "//", setPath, "PEOPLE", out});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Completed: "), std::string::npos);
  EXPECT_EQ(harness::readFile(out).size(), 200u);
}

TEST_F(Ravlo, RunsInItsWindowWhenThereIsADisplay) {
  const std::string setPath = write(mkset::Version::V2);
  const std::string out = dir.file("x.txt");
  // Shown normally or minimized; without h the window closes at the end of the run.
  for (const char* w : {"/wn", "/wp"}) {
    SCOPED_TRACE(w);
    std::remove(out.c_str());
    child::Result r = child::run(RAVLO, {w, "/s", "/f", "//", setPath, "PEOPLE", out},
                                 {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("NOLK Forgekit"), std::string::npos) << "the text went to the window";
    EXPECT_EQ(harness::readFile(out).size(), 200u);
  }
}

TEST_F(Ravlo, TheLongestRecordsAreCopiedWhole) {
  mkset::Set s = people();
  mkset::Dat& d = s.dats[0];
  d.recordLength = 32767;  // the longest record length a dat can have
  d.fields.back().length = 32767 - 13;
  (*d.records)[1] = std::string(32764, 'q') + "end";
  const std::string setPath = mkset::write(s, dir.file("long")).setPath;
  const std::string out = dir.file("x.txt");
  child::Result r = ravlo({"/s", "/f", "/v", "/t", "/e2", setPath, "PEOPLE", out});
  EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
  const std::string expected = "001Ann\r\n" + std::string(32764, 'q') + "end\r\n";
  const std::string got = harness::readFile(out);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(Ravlo, ReplacesAnExistingOutputOnlyWhenComplete) {
  const std::string setPath = write(mkset::Version::V2);
  const std::string out = dir.file("x.txt");
  harness::writeFile(out, "old");
  child::Result r = ravlo({"/s", "/f", setPath, "NOPE", out});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(harness::readFile(out), "old");
  r = ravlo({"/s", "/f", "/e2", setPath, "PEOPLE", out});
  EXPECT_EQ(r.code, 0);
  auto padded = [](std::string r) { return r + std::string(20 - r.size(), ' '); };
  EXPECT_EQ(harness::readFile(out), padded(record(1)) + padded(record(2)));
  EXPECT_EQ(dir.names().size(), 2u) << "only the set's directory and the output";
  // A first record past the data is refused and the earlier extract stays.
  r = ravlo({"/s", "/f", "/b11", setPath, "PEOPLE", out});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(harness::readFile(out), padded(record(1)) + padded(record(2)));
  EXPECT_EQ(dir.names().size(), 2u);
  // A dat without records extracts nothing: the earlier extract stays and the log says so; with
  // no earlier extract the empty output is made.
  mkset::Set empty = people();
  empty.dats[0].records->clear();
  const std::string emptySet = mkset::write(empty, dir.file("empty"), {mkset::Version::V2}).setPath;
  r = ravlo({"/s", "/f", emptySet, "PEOPLE", out});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("\nNo records were extracted; " + out + " was left as it was.\n"), std::string::npos) << r.err;
  EXPECT_EQ(harness::readFile(out), padded(record(1)) + padded(record(2)));
  const std::string fresh = dir.file("fresh.txt");
  r = ravlo({"/s", "/f", emptySet, "PEOPLE", fresh});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("\n0 records written to " + fresh + ".\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(harness::readFile(fresh), "");
}

TEST_F(Ravlo, AFullDiskNamesTheFirstRecordThatIsNotWholeInTheFile) {
  mkset::Set many = people();
  many.dats[0].records->clear();
  for (int n = 1; n <= 3000; ++n) many.dats[0].records->push_back(record(n % 10 + 1));
  const std::string setPath = mkset::write(many, dir.file("many"), {mkset::Version::V2}).setPath;
  const std::string out = dir.file("x.txt");
  harness::writeFile(out, "old");
  // Room for 500 records of 20 bytes and half of the 501st; the records go out a megabyte at a
  // time, so the failure shows only when the whole extract is written.
  child::Result r;
  {
    harness::FileSizeLimit limit(500 * 20 + 10);
    r = ravlo({"/s", "/f", setPath, "PEOPLE", out});
  }
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("\nBad write for record #501\n"), std::string::npos) << r.err;
  EXPECT_EQ(harness::readFile(out), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>({"many", "x.txt"}));
}

// A data file cut while Ravlo copies it (a removed disc, a file replaced on a share): the record
// past the cut is a failed read that ends the run with its message, the earlier extract stays and
// no temporary is left in the output's folder.
TEST_F(Ravlo, ADataFileCutWhileRunningFailsTheRunAndLeavesNothingBehind) {
  mkset::Set set = people();
  mkset::Dat& d = set.dats[0];
  d.records.reset();
  d.recordCount = 100000;  // 2 MB: the cut comes with the first megabyte of output
  d.recordMaker = [](int32_t n) { return std::to_string(n); };
  const mkset::Placement p = mkset::write(set, dir.file("big"), {mkset::Version::V2});
  const std::string outDir = dir.file("out");
  fs::create_directory(outDir);
  const std::string out = outDir + "/people.txt";
  harness::writeFile(out, "old");
  const child::Result r = ravlo({"/s", "/f", p.setPath, "PEOPLE", out},
                                {{"LD_PRELOAD", CUT_SHIM},
                                 {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                                 {"NOLK_CUT_FILE", p.dats[0].dataPath},
                                 {"NOLK_CUT_SIZE", std::to_string(20 * 100 + 7)}});
  EXPECT_EQ(fs::file_size(p.dats[0].dataPath), 20u * 100 + 7);  // it was cut
  EXPECT_EQ(r.code, 255) << r.err;
  const size_t bad = r.err.find("\nBad read for record #");
  ASSERT_NE(bad, std::string::npos) << r.err;
  // The user reads once what happened to which record of which file, in words of their own.
  const std::string record = r.err.substr(bad + 22, r.err.find('\n', bad + 1) - bad - 22);
  const std::string said = "Record " + record + " of " + p.dats[0].dataPath +
                           " could not be read: the data file holds 100 records; it was cut short.";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("could not be read"), r.err.rfind("could not be read")) << r.err;
  EXPECT_EQ(r.err.find("()"), std::string::npos) << r.err;
  EXPECT_EQ(harness::readFile(out), "old");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(outDir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"people.txt"});
}

// Ravlo ended while it waits for another program writing in the output's folder (a signal from
// the terminal or the system) removes its temporary, and the earlier output stays.
TEST_F(Ravlo, EndedWhileItWaitsForTheFolderItLeavesNoTemporary) {
  mkset::Set set = people();
  mkset::Dat& d = set.dats[0];
  d.records.reset();
  d.recordCount = 13200;  // 264,000 bytes of output
  d.recordMaker = [](int32_t n) { return std::to_string(n); };
  const std::string setPath = mkset::write(set, dir.file("big"), {mkset::Version::V2}).setPath;
  const std::string outDir = dir.file("out");
  fs::create_directory(outDir);
  const std::string out = outDir + "/people.txt";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    harness::writeFile(out, "old");
    // Another program holds the folder as if it were putting its files in place.
    const int folder = ::open(outDir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    bool waited = false;
    const child::Result r =
        ravlo({"/s", "/f", setPath, "PEOPLE", out}, {}, [&](pid_t pid, const std::string& err) {
          for (int tries = 0; tries < 1000 && !waited; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            waited = harness::readFile(err).find("Waiting for another program") != std::string::npos;
          }
          ::kill(pid, signal);
        });
    ::close(folder);
    EXPECT_TRUE(waited) << r.err;
    EXPECT_EQ(r.signal, signal) << r.err;
    EXPECT_EQ(harness::readFile(out), "old");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(outDir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"people.txt"});
  }
}

TEST_F(Ravlo, LogHoldsEveryLineInCrLfAndAppendsWithAPlus) {
  const std::string setPath = write(mkset::Version::V2);
  const std::string log = dir.file("run.log");
  child::Result r = ravlo({"/s", "/a" + log, "/f", "/e1", setPath, "PEOPLE", dir.file("o")});
  EXPECT_EQ(r.code, 0);
  std::string text = harness::readFile(log);
  EXPECT_EQ(text, harness::crlf(r.err));
  r = ravlo({"/s", "/a" + log + "+", "/b0", "/f", setPath, "NOPE", dir.file("o")});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(harness::readFile(log), text + harness::crlf(r.err));
}

// A stand-in audit program on the PATH that writes its arguments beside itself.
class AuditRun : public Ravlo {
 protected:
  void SetUp() override {
    fs::create_directory(dir.file("bin"));
    harness::writeFile(dir.file("bin/Pemaudit"),
                       "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                       "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
    fs::permissions(dir.file("bin/Pemaudit"), fs::perms::owner_all);
  }
  std::string argsSeen() {
    for (int k = 0; k < 500 && !fs::exists(dir.file("bin/args")); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(dir.file("bin/args")) ? harness::readFile(dir.file("bin/args")) : "(none)";
  }
};

TEST_F(AuditRun, TheLogGoesToTheAuditProgramWithoutItsPlus) {
  const std::string setPath = write(mkset::Version::V2);
  const std::string log = dir.file("my run.log");
  child::Result r = ravlo({"/a" + log + "+", "/f", setPath, "PEOPLE", dir.file("o")},
                          {{"PATH", dir.file("bin") + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(argsSeen(), "d0," + log + "|");
  EXPECT_NE(harness::readFile(log).find("Completed: "), std::string::npos);
}

TEST_F(AuditRun, NoLogMeansNoAuditAndAMissingAuditProgramIsFatal) {
  const std::string setPath = write(mkset::Version::V2);
  // With no audit program to be found, a run that started one would end with the error below:
  // a clean end shows that none was started.
  child::Result r = ravlo({"/f", setPath, "PEOPLE", dir.file("o")}, {{"PATH", dir.file("none")}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err.find("ExecApp"), std::string::npos) << r.err;
  r = ravlo({"/a" + dir.file("l.log"), "/f", setPath, "PEOPLE", dir.file("o")},
            {{"PATH", dir.file("none")}});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("ExecApp error 2...terminating application.\n"), std::string::npos) << r.err;
}

}  // namespace
