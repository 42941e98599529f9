// The shell's file and string routines, and the progress panel.
#include <sys/stat.h>

#include <algorithm>

#include <QProgressBar>

#include "automation.h"
#include "forms_harness.h"
#include "stopped_group.h"
#include "Progress.h"
#include "shell.h"

namespace {

TEST(BStrTok, WalksAListAndCutsOffFrontWords) {
  nolk::resetBStrTok();
  struct Step {
    const char* text;
    const char* delimiter;
    const char* token;
  } steps[] = {
      {"AGE,,SEX, REGION", ",", "AGE"}, {"", ",", "SEX"}, {"", ",", " REGION"}, {"", ",", ""}, {"", ",", ""},
      {",,lead", ",", "lead"},  // leading delimiters dropped
      {"AGE Age of person", " ", "AGE"}, {"", "", "Age of person"}, {"", " ", ""},
      {"a::b:::c", "::", "a"}, {"", "::", "b"}, {"", "::", ":c"},  // a lone ":" is no delimiter
      {"::::x", "::", ":x"},  // leading delimiters go a character at a time
      {"one", "x", "one"}, {"", "x", ""},
      {"Aa", "a", "A"}, {"", "a", ""},  // compared case-sensitively
  };
  for (const auto& s : steps) EXPECT_EQ(nolk::BStrTok(s.text, s.delimiter), s.token) << s.text << "|" << s.delimiter;
}

TEST(GetPath, GivesTheDirectoryOfAPathOrNothing) {
  harness::TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  struct Row {
    std::string path, expected;
  } rows[] = {
      {dir.file("sub"), dir.file("sub")},  // an existing directory, unchanged
      {dir.file("sub/x.set"), dir.file("sub") + "/"},
      {dir.file("gone/x.set"), ""},
      {"x.set", ""},
      {"", ""},
      {"/x.set", "/"},
  };
  for (const auto& r : rows) EXPECT_EQ(nolk::GetPath(r.path), r.expected) << r.path;
}

TEST(TextFiles, ReadLineByLineAcceptingEveryLineEnd) {
  harness::TempDir dir;
  harness::writeFile(dir.file("t.txt"), "one\r\ntwo\nthree\rfour\x1A");
  EXPECT_EQ(nolk::ReadTextFile(dir.file("t.txt"), true), "one\r\ntwo\r\nthree\r\nfour\x1A\r\n");
  EXPECT_EQ(nolk::ReadTextFile(dir.file("t.txt"), false), "onetwothreefour\x1A");
  EXPECT_EQ(nolk::ReadTextFileBlanking(dir.file("t.txt"), true, 26), "one\r\ntwo\r\nthree\r\nfour \r\n");
  harness::writeFile(dir.file("empty.txt"), "");
  EXPECT_EQ(nolk::ReadTextFile(dir.file("empty.txt"), true), "");
  harness::writeFile(dir.file("blank.txt"), "\r\n\r\n");
  EXPECT_EQ(nolk::ReadTextFile(dir.file("blank.txt"), true), "\r\n\r\n");
  try {
    nolk::ReadTextFile(dir.file("missing.txt"), true);
    ADD_FAILURE();
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.number(), automation::hresult(0x800A0035));
    EXPECT_EQ(e.description(), "File not found");
  }
}

TEST(TextFiles, WriteReplacesAFileOnlyWhenTheNewTextIsComplete) {
  harness::TempDir dir;
  std::string path = dir.file("out.txt");
  harness::ScriptedSink prompts;
  EXPECT_TRUE(nolk::WriteTextFile(path, "first", true));  // new: nothing asked
  EXPECT_TRUE(prompts.prompts.empty());
  prompts.answer(prompt::No).answer(prompt::Yes);
  EXPECT_FALSE(nolk::WriteTextFile(path, "second", true));
  EXPECT_EQ(harness::readFile(path), "first");
  EXPECT_EQ(prompts.prompts[0].text, "Replace?");
  EXPECT_EQ(prompts.prompts[0].caption, std::optional<std::string>(path + " exists."));
  EXPECT_EQ(prompts.prompts[0].buttons, prompt::Buttons::YesNo);
  EXPECT_EQ(prompts.prompts[0].defaultButton, prompt::Yes);
  EXPECT_TRUE(nolk::WriteTextFile(path, "second\r\n", true));
  EXPECT_EQ(harness::readFile(path), "second\r\n");
  EXPECT_TRUE(nolk::WriteTextFile(path, "third", false));  // not asked
  EXPECT_EQ(harness::readFile(path), "third");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.txt"});  // no temporary left behind

  // A directory that cannot be written: the error is shown and the old file stays whole.
  if (geteuid() != 0) {
    chmod(dir.str().c_str(), 0555);
    EXPECT_FALSE(nolk::WriteTextFile(path, "lost?", false));
    chmod(dir.str().c_str(), 0755);
    EXPECT_EQ(harness::readFile(path), "third");
    EXPECT_EQ(prompts.lastText(), "Permission denied");
  }
  // A target in a directory that does not exist.
  EXPECT_FALSE(nolk::WriteTextFile(dir.file("no/such.txt"), "x", false));
  EXPECT_EQ(prompts.lastText(), "No such file or directory");
}

// A group that a stopped export left in the destination's folder is settled, and what that did
// told, before the question about overwriting the destination as it now is.
TEST(PickFileName, TellsWhatRecoveryDidBeforeAskingToOverwrite) {
  harness::TempDir dir;
  const std::string exp = dir.file("hh.exp"), sas = dir.file("hh.sas");
  harness::writeFile(exp, "old exp");
  harness::writeFile(sas, "old sas");
  ASSERT_TRUE(harness::stoppedGroup({{exp, "new exp"}, {sas, "new sas"}, {dir.file("hh.sps"), "new sps"}}, 2));
  harness::writeFile(sas, "edited sas");  // the user's work since
  harness::ScriptedSink prompts;
  prompts.answer(prompt::OK, exp).answer(prompt::OK).answer(prompt::OK);
  EXPECT_EQ(nolk::PickFileName(true, true, "", "Export files(*.exp)|*.exp", "Selecting a destination for export."),
            exp);
  ASSERT_EQ(prompts.prompts.size(), 3u);
  EXPECT_NE(prompts.prompts[1].text.find("hh.sas, which has changed since"), std::string::npos)
      << prompts.prompts[1].text;
  EXPECT_EQ(prompts.prompts[2].text, "Proceeding will destroy the current contents. Overwrite?");
  EXPECT_EQ(harness::readFile(exp), "old exp");
  EXPECT_EQ(harness::readFile(sas), "edited sas");
}

TEST(PickFileName, ConfirmsAnOverwriteAndProvesANewNameWritable) {
  harness::TempDir dir;
  std::string existing = dir.file("old.brx"), fresh = dir.file("new.brx");
  harness::writeFile(existing, "query");
  harness::ScriptedSink prompts;
  // Open mode returns what was chosen; Cancel gives "".
  prompts.answer(prompt::OK, existing).answer(prompt::Cancel);
  EXPECT_EQ(nolk::PickFileName(false, false, "*.brx", "Query (*.brx)|*.brx", "Load"), existing);
  EXPECT_EQ(prompts.prompts[0].kind, prompt::Kind::FileOpen);
  EXPECT_EQ(prompts.prompts[0].caption, std::optional<std::string>("Load"));
  EXPECT_EQ(nolk::PickFileName(false, false, "", "", "Load"), "");
  // New-file mode: an existing file needs OK, and stays until a writer replaces it.
  prompts.clear();
  prompts.answer(prompt::OK, existing).answer(prompt::Cancel);
  EXPECT_EQ(nolk::PickFileName(true, false, "", "", "Save"), "");
  EXPECT_EQ(prompts.prompts[1].text, "Proceeding will destroy the current contents. Overwrite?");
  EXPECT_EQ(prompts.prompts[1].caption, std::optional<std::string>(existing + " exists."));
  EXPECT_EQ(prompts.prompts[1].buttons, prompt::Buttons::OKCancel);
  EXPECT_EQ(prompts.prompts[1].icon, prompt::Icon::Question);
  EXPECT_TRUE(std::filesystem::exists(existing));
  prompts.answer(prompt::OK, existing).answer(prompt::OK);
  EXPECT_EQ(nolk::PickFileName(true, false, "", "", "Save"), existing);
  EXPECT_EQ(harness::readFile(existing), "query");
  // A new name is created and removed again.
  prompts.answer(prompt::OK, fresh);
  EXPECT_EQ(nolk::PickFileName(true, false, "", "", "Save"), fresh);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // A name that cannot be created: the error, and the dialog again.
  prompts.clear();
  prompts.answer(prompt::OK, dir.file("no/such.brx")).answer(prompt::OK).answer(prompt::OK, fresh);
  EXPECT_EQ(nolk::PickFileName(true, false, "", "", "Save"), fresh);
  EXPECT_EQ(prompts.prompts[1].text, dir.file("no/such.brx") + " : No such file or directory");
  // A directory is no file to overwrite: its name is proven as a new one.
  prompts.clear();
  prompts.answer(prompt::OK, dir.str()).answer(prompt::OK).answer(prompt::Cancel);
  EXPECT_EQ(nolk::PickFileName(true, false, "", "", "Save"), "");
  EXPECT_EQ(prompts.prompts[1].text, dir.str() + " : File exists");
  if (geteuid() != 0) {
    // A read-only file is refused with a message, and the dialog comes again.
    harness::writeFile(existing, "query");
    chmod(existing.c_str(), 0444);
    prompts.clear();
    prompts.answer(prompt::OK, existing).answer(prompt::OK).answer(prompt::Cancel);
    EXPECT_EQ(nolk::PickFileName(true, false, "", "", "Save"), "");
    EXPECT_EQ(prompts.prompts[1].text, existing + " is read only ...select again.");
    prompts.answer(prompt::OK, existing).answer(prompt::OK).answer(prompt::Cancel);
    EXPECT_EQ(nolk::PickFileName(false, true, "", "", "Load"), "");
    prompts.answer(prompt::OK, existing);
    EXPECT_EQ(nolk::PickFileName(false, false, "", "", "Load"), existing);
  }
}

// Saving over a query file as the query editor does: the name is picked with an overwrite, then
// the text written. A write that fails (here: the file-size limit) leaves the old file whole.
TEST(PickFileName, AnOverwriteWhoseWriteFailsKeepsTheOldFile) {
  harness::TempDir dir;
  const std::string existing = dir.file("saved.brx");
  harness::writeFile(existing, "AGE=30");
  harness::ScriptedSink prompts;
  prompts.answer(prompt::OK, existing).answer(prompt::OK);
  ASSERT_EQ(nolk::PickFileName(true, false, "", "Query (*.brx)|*.brx", "Save"), existing);
  {
    harness::FileSizeLimit full(4);
    EXPECT_FALSE(nolk::WriteTextFile(existing, "AGE=30 and SEX=1", false));
  }
  EXPECT_EQ(prompts.lastText(), "File too large");
  EXPECT_EQ(harness::readFile(existing), "AGE=30");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"saved.brx"});
}

// A replaced file keeps its permissions, and a symbolic link stays a link whose target (followed
// through a chain, relative or absolute) gets the new text.
TEST(TextFiles, WriteKeepsTheModeAndWritesThroughSymbolicLinks) {
  harness::TempDir dir;
  harness::ScriptedSink prompts;
  const std::string script = dir.file("run.sh");
  harness::writeFile(script, "old");
  chmod(script.c_str(), 0750);
  ASSERT_TRUE(nolk::WriteTextFile(script, "new", false));
  struct stat st;
  ASSERT_EQ(stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(harness::readFile(script), "new");

  std::filesystem::create_directory(dir.file("real"));
  const std::string target = dir.file("real/notes.txt");
  harness::writeFile(target, "old");
  chmod(target.c_str(), 0640);
  std::filesystem::create_symlink("real/notes.txt", dir.file("relative"));
  std::filesystem::create_symlink(dir.file("relative"), dir.file("chain"));
  for (const char* link : {"relative", "chain"}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(nolk::WriteTextFile(dir.file(link), std::string("through ") + link, false));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link)));
    EXPECT_EQ(harness::readFile(target), std::string("through ") + link);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  // A link to a file not there yet makes the file; its temporary went beside the target.
  std::filesystem::create_symlink("real/later.txt", dir.file("dangling"));
  ASSERT_TRUE(nolk::WriteTextFile(dir.file("dangling"), "made", false));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dangling")));
  EXPECT_EQ(harness::readFile(dir.file("real/later.txt")), "made");
  std::vector<std::string> inReal;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("real"))) inReal.push_back(e.path().filename());
  std::sort(inReal.begin(), inReal.end());
  EXPECT_EQ(inReal, (std::vector<std::string>{"later.txt", "notes.txt"}));
  // A loop of links is an error, and nothing is written.
  std::filesystem::create_symlink("loop2", dir.file("loop1"));
  std::filesystem::create_symlink("loop1", dir.file("loop2"));
  EXPECT_FALSE(nolk::WriteTextFile(dir.file("loop1"), "x", false));
  EXPECT_EQ(prompts.lastText(), "Too many levels of symbolic links");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("loop1")));
  EXPECT_EQ(prompts.prompts.size(), 1u);
}

TEST(AskYesNo, DefaultsAsAskedAndIsTrueOnlyForYes) {
  harness::ScriptedSink prompts;
  prompts.answer(prompt::Yes).answer(prompt::No);
  EXPECT_TRUE(nolk::AskYesNo(false, "Go on?", "Title"));
  EXPECT_FALSE(nolk::AskYesNo(true, "Go on?", "Title"));
  EXPECT_EQ(prompts.prompts[0].defaultButton, prompt::No);
  EXPECT_EQ(prompts.prompts[1].defaultButton, prompt::Yes);
  EXPECT_EQ(prompts.prompts[0].icon, prompt::Icon::Question);
}

TEST(ProgressPanel, ShowsThePercentDoneAndTheCaption) {
  harness::qtApp();
  nolk::Progress p;
  p.show();
  auto* panel = harness::child<QProgressBar>(&p, "Panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(p.size(), QSize(312, 25));
  p.Done(3);  // no total yet: nothing changes
  EXPECT_EQ(panel->value(), 0);
  p.ToDo(8);
  p.Update("Searching PERSON", 2);
  EXPECT_DOUBLE_EQ(p.percent(), 25.0);
  EXPECT_EQ(panel->value(), 25);
  EXPECT_EQ(p.windowTitle(), "Searching PERSON");
  p.Done(3);
  EXPECT_DOUBLE_EQ(p.percent(), 37.5);
  p.Zap();
  EXPECT_FALSE(p.isVisible());
}

}  // namespace
