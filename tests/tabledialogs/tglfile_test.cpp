// Table generation files: what Save writes, what Load gives the box, and the messages for files
// that cannot be read or are not table generation files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TableStatements.h"
#include "forms_harness.h"
#include "harness.h"
#include "prompt.h"

namespace {

class TglFile : public ::testing::Test {
 protected:
  void SetUp() override { harness::qtApp(); }
  harness::ScriptedSink prompts;
  harness::TempDir dir;
};

TEST_F(TglFile, SaveThenLoadRoundTripsTheBoxText) {
  const std::string box = "#+SEX,#+AGE;\n #+AGE,#";
  const std::string path = dir.file("tables.tgl");
  prompts.answer(prompt::OK, path);
  ASSERT_TRUE(nolk2::SaveTableGenerationFile(box));
  EXPECT_EQ(harness::readFile(path), box);  // written unchanged, line breaks as the box holds them
  EXPECT_EQ(prompts.prompts.at(0).kind, prompt::Kind::FileSave);
  EXPECT_EQ(prompts.prompts.at(0).caption.value_or(""), "Saving to a table generation file.");
  EXPECT_EQ(prompts.prompts.at(0).filter, "TGL files|*.tgl");

  // Into an empty box: every line followed by CR LF.
  prompts.answer(prompt::OK, path);
  EXPECT_EQ(nolk2::LoadTableGenerationFile(""), "#+SEX,#+AGE;\r\n #+AGE,#\r\n");
  EXPECT_EQ(prompts.prompts.back().kind, prompt::Kind::FileOpen);
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Selecting a table generation file.");

  // Into a box with text: Yes appends without a separator, No replaces.
  prompts.answer(prompt::OK, path).answer(prompt::Yes);
  EXPECT_EQ(nolk2::LoadTableGenerationFile("SEX,#"), "SEX,##+SEX,#+AGE;\r\n #+AGE,#\r\n");
  EXPECT_EQ(prompts.prompts.back().text, "Append contents? (No will replace)");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Current result window is not empty.");
  prompts.answer(prompt::OK, path).answer(prompt::No);
  EXPECT_EQ(nolk2::LoadTableGenerationFile("SEX,#"), "#+SEX,#+AGE;\r\n #+AGE,#\r\n");
  EXPECT_EQ(prompts.pending(), 0u);
}

TEST_F(TglFile, SaveAsksOnceBeforeReplacingAndWritesNothingWithoutAName) {
  const std::string path = dir.file("old.tgl");
  harness::writeFile(path, "old");
  prompts.answer(prompt::OK, path).answer(prompt::OK);  // the file dialog, then "Overwrite?"
  ASSERT_TRUE(nolk2::SaveTableGenerationFile("#+AGE,#"));
  EXPECT_EQ(harness::readFile(path), "#+AGE,#");
  EXPECT_EQ(prompts.prompts.size(), 2u);

  prompts.clear();
  prompts.answer(prompt::Cancel, "");
  EXPECT_FALSE(nolk2::SaveTableGenerationFile("#+SEX,#"));
  EXPECT_EQ(harness::readFile(path), "#+AGE,#");

  prompts.clear();
  EXPECT_FALSE(nolk2::SaveTableGenerationFile(""));
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), "No tables have been specified.");
}

// A file that cannot be read or is not a table generation file leaves the box as it is, with a
// message naming the file; an empty file or a cancelled dialog leaves it without one.
TEST_F(TglFile, LoadRefusesFilesThatAreNoTableGenerationFiles) {
  harness::writeFile(dir.file("binary.tgl"), std::string("#+AGE\0\x01\x02,#", 10));
  harness::writeFile(dir.file("huge.tgl"), std::string(200000, 'A'));
  harness::writeFile(dir.file("empty.tgl"), "");
  ::mkdir(dir.file("folder.tgl").c_str(), 0755);
  struct Row {
    std::string path;
    const char* message;  // "" for none
  } rows[] = {
      {dir.file("binary.tgl"), "is not a table generation file."},
      {dir.file("huge.tgl"), "is not a table generation file."},
      {dir.file("gone.tgl"), "File not found"},
      {dir.file("folder.tgl"), "File not found"},
      {dir.file("empty.tgl"), ""},
      {"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    prompts.clear();
    prompts.answer(r.path.empty() ? prompt::Cancel : prompt::OK, r.path);
    EXPECT_EQ(nolk2::LoadTableGenerationFile("SEX,#"), std::nullopt);
    if (*r.message) {
      ASSERT_EQ(prompts.prompts.size(), 2u);
      EXPECT_NE(prompts.lastText().find(r.message), std::string::npos) << prompts.lastText();
      EXPECT_NE(prompts.lastText().find(r.path), std::string::npos) << prompts.lastText();
    } else {
      EXPECT_EQ(prompts.prompts.size(), 1u) << prompts.lastText();
    }
  }
}

}  // namespace
