// The main program's shared routines, its command line and the parsing of outline and search
// results: the cases where a text holds what the formats use as separators.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "CommandLine.h"
#include "Globals.h"
#include "Searches.h"
#include "SetChild.h"
#include "Shared.h"
#include "harness.h"

namespace {

// Keys match in any case, and values keep their case. Tokens are split at commas and blanks around
// them are trimmed. A value runs to the next comma, so "ExportExePath=/t StartupSet=x.set" gives
// the whole rest as the path and no startup set. An empty value gives "".
TEST(CommandLine, KeysIgnoreCaseValuesKeepTheirsAndBlanksAroundTokensGo) {
  struct Case {
    const char* line;
    const char* startupSet;
    const char* exportExePath;
  } cases[] = {
      {"StartupSet=/data/Survey.set", "/data/Survey.set", ""},
      {"ExportExePath=/opt/Tools,StartupSet=x.set", "x.set", "/opt/Tools"},
      {"startupset=x.set,exportexepath=/opt/tools", "x.set", "/opt/tools"},
      {"ExportExePath=/opt/tools, StartupSet=x.set", "x.set", "/opt/tools"},  // a blank after the comma
      {" STARTUPSET=X.SET ", "X.SET", ""},
      {"StartupSet=a.set,,StartupSet=b.set", "b.set", ""},                     // the later one wins
      {"ExportExePath=/t StartupSet=x.set", "", "/t StartupSet=x.set"},        // both keys: the path
      {"junk,StartupSet=,other", "", ""},
      {"", "", ""},
      {",,,", "", ""},
  };
  // Each case is parsed on its own, and the line is streamed into any failure message to name the
  // case.
  for (const Case& c : cases) {
    nolk2::CommandLine parsed = nolk2::ParseCommandLine(c.line);
    EXPECT_EQ(parsed.startupSet, c.startupSet) << c.line;
    EXPECT_EQ(parsed.exportExePath, c.exportExePath) << c.line;
  }
}

TEST(StringRoutines, CutAndJoinTextsAsTheWindowsExpect) {
  // The cases fix the rule: the text lies between the last opening mark and the first closing mark
  // after it. So "a (b) c (d)" gives "d" and "x (a (b) c)" gives "b". A missing or unclosed pair
  // gives "".
  EXPECT_EQ(nolk2::BStrBetween("Person file (PERSON.dat)", "()"), "PERSON.dat");
  EXPECT_EQ(nolk2::BStrBetween("a (b) c (d)", "()"), "d");
  EXPECT_EQ(nolk2::BStrBetween("x (a (b) c)", "()"), "b");
  EXPECT_EQ(nolk2::BStrBetween("no parentheses", "()"), "");
  EXPECT_EQ(nolk2::BStrBetween("open (only", "()"), "");
  // GetStub drops the directory and everything from the first dot on. GetExt keeps the case of the
  // text after the last dot in the file name. A dot only in a directory, a trailing dot, or no dot
  // at all gives "".
  EXPECT_EQ(nolk2::GetStub("/data/person.file.dat"), "person");
  EXPECT_EQ(nolk2::GetStub("name"), "name");
  EXPECT_EQ(nolk2::GetExt("/data/person.dbf"), "dbf");
  EXPECT_EQ(nolk2::GetExt("/data/Person.DBF"), "DBF");
  for (const char* none : {"/dir.x/file", "file.", "readme"}) EXPECT_EQ(nolk2::GetExt(none), "") << none;
  // Quotes are added only when the path holds a blank.
  EXPECT_EQ(nolk2::QuoteIfBlank("/my data/x.set"), "\"/my data/x.set\"");
  EXPECT_EQ(nolk2::QuoteIfBlank("/x.set"), "/x.set");
  // BStrTok keeps its place between calls, so its shared state is reset before the sequence below.
  nolk::resetBStrTok();
  EXPECT_EQ(nolk2::StripCRLF("a\r\nb", false), "ab");
  // With true, two blanks go in front and each CR or LF becomes one blank. With false, CR and LF
  // are simply removed. An empty text stays empty.
  EXPECT_EQ(nolk2::StripCRLF("a\r\nb", true), "  a  b");
  EXPECT_EQ(nolk2::StripCRLF("ab", true), "  ab");
  EXPECT_EQ(nolk2::StripCRLF("a\rb\nc", true), "  a b c");
  EXPECT_EQ(nolk2::BStrTok("x,y", ","), "x");
  EXPECT_EQ(nolk2::StripCRLF("", true), "");
  // The StripCRLF call between the two tokenizer calls does not disturb BStrTok. An empty text
  // continues the tokenization of "x,y" and gives its next token.
  EXPECT_EQ(nolk2::BStrTok("", ","), "y");  // an empty text leaves a tokenization alone
}

TEST(SearchHistory, KeepsEachTextOnceExactly) {
  // The search history is global, so it is cleared first.
  nolk2::resetGlobals();
  // Matching is exact: a change in case or in inner blanks counts as a new text. An empty text is
  // refused. The return value is true only when the text was added.
  EXPECT_TRUE(nolk2::AddToSearchHistory("wage"));
  EXPECT_FALSE(nolk2::AddToSearchHistory("wage"));
  EXPECT_TRUE(nolk2::AddToSearchHistory("Wage"));
  EXPECT_FALSE(nolk2::AddToSearchHistory(""));
  EXPECT_TRUE(nolk2::AddToSearchHistory("income tax"));
  EXPECT_TRUE(nolk2::AddToSearchHistory("income  tax"));
  EXPECT_EQ(nolk2::SearchHistory, (std::vector<std::string>{"wage", "Wage", "income tax", "income  tax"}));
}

TEST(PickFileName, ConfirmingAnOverwriteDeletesNothing) {
  harness::TempDir dir;
  std::string existing = dir.file("old.txt"), fresh = dir.file("new.txt");
  harness::writeFile(existing, "keep me");
  harness::ScriptedSink prompts;
  // OK to the question returns the name; the old text stays until a writer replaces it.
  prompts.answer(prompt::OK, existing).answer(prompt::OK);
  EXPECT_EQ(nolk2::PickFileName(true, false, "", nolk2::kTextFilter, "Opening a new text file."), existing);
  // The save dialog itself asks nothing of the existing file: the one question is ours.
  EXPECT_EQ(prompts.prompts[0].kind, prompt::Kind::FileSave);
  EXPECT_FALSE(prompts.prompts[0].confirmOverwrite);
  EXPECT_EQ(prompts.prompts[1].text, "Proceeding will destroy the current contents. Overwrite?");
  EXPECT_EQ(prompts.prompts[1].caption, std::optional<std::string>(existing + " exists."));
  // Confirming the overwrite leaves the file alone until WriteTextFile replaces it.
  EXPECT_EQ(harness::readFile(existing), "keep me");
  EXPECT_TRUE(nolk2::WriteTextFile(existing, "new text", false));
  EXPECT_EQ(harness::readFile(existing), "new text");
  // Cancel gives "".
  prompts.answer(prompt::OK, existing).answer(prompt::Cancel);
  EXPECT_EQ(nolk2::PickFileName(true, false, "", "", "New"), "");
  // A new name is proven writable and not left behind; one that cannot be made shows the path
  // and the reason, and the dialog comes again.
  prompts.clear();
  // A path in a folder that does not exist fails the writability probe. Its message is
  // acknowledged, the dialog comes again, and the fresh name is taken.
  prompts.answer(prompt::OK, dir.file("no/such.txt")).answer(prompt::OK).answer(prompt::OK, fresh);
  EXPECT_EQ(nolk2::PickFileName(true, false, "", "", "New"), fresh);
  EXPECT_EQ(prompts.prompts[1].text, dir.file("no/such.txt") + " : No such file or directory");
  // The probe file made to prove that the fresh name is writable is removed.
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // Open mode returns what was chosen.
  prompts.answer(prompt::OK, existing);
  EXPECT_EQ(nolk2::PickFileName(false, false, "", nolk2::kSetFilter, "Selecting a set"), existing);
  // Root ignores file modes, so the read-only case runs only for other users.
  if (geteuid() != 0) {
    chmod(existing.c_str(), 0444);
    prompts.clear();
    // The read-only file is chosen, its message is acknowledged, and Cancel in the reopened dialog
    // gives "".
    prompts.answer(prompt::OK, existing).answer(prompt::OK).answer(prompt::Cancel);
    EXPECT_EQ(nolk2::PickFileName(true, false, "", "", "New"), "");
    EXPECT_EQ(prompts.prompts[1].text, existing + " is read only ...select again.");
    prompts.answer(prompt::OK, existing).answer(prompt::OK).answer(prompt::Cancel);
    EXPECT_EQ(nolk2::PickFileName(false, true, "", "", "Open"), "");
  }
}

TEST(OutlineLines, NamesAndWordsSurviveApostrophesParenthesesAndCommas) {
  struct Case {
    std::string line, name, words;
    bool hit, fieldLabels;
  } cases[] = {
      {"Codebook \t(BOOK.CBK)", "BOOK.CBK", "", false, false},
      {"Persons (1990) \t(person.dat)", "person.dat", "", false, false},
      {"(person.dat), Persons (1990) , found with 'income' in field labels.", "person.dat", "income", true, true},
      {"(person.dat), Respondent's persons , found with 'age' in code labels.", "person.dat", "age", true, false},
      {"(PERSON), Respondent's persons , found with 'o'neil's' in field labels.", "PERSON", "o'neil's", true, true},
      {"(book.cbk), Codebook , 'wage' found: 3", "book.cbk", "wage", true, false},
      {"(NOTES.TXT), Archive's notes (1998) , 'wage tax' found: 0", "NOTES.TXT", "wage tax", true, false},
      {"(NOTES.TXT), Notes , 'income,tax' found: 12", "NOTES.TXT", "income,tax", true, false},
  };
  for (const Case& c : cases) {
    // The name is taken from the parentheses after the tab on plain lines, or from the leading
    // parentheses on hit lines. The words are read from inside the quotes even when they hold
    // apostrophes or commas.
    nolk2::OutlineLine l = nolk2::parseOutlineLine(c.line);
    EXPECT_EQ(l.name, c.name) << c.line;
    EXPECT_EQ(l.words, c.words) << c.line;
    EXPECT_EQ(l.hit, c.hit) << c.line;
    // fieldLabels is checked only for hit lines, since only they say "in field labels".
    if (c.hit) {
      EXPECT_EQ(l.fieldLabels, c.fieldLabels) << c.line;
    }
  }
}

TEST(LabelSearchResults, WordsHoldingCommasOpenNoPhantomDat) {
  using V = std::vector<std::string>;
  // The searched words are dropped from the front of the list even when they hold commas, and
  // empty entries are skipped. A trailing comma adds no dat.
  EXPECT_EQ(nolk2::datsOfLabelSearch("income,PERSON,HOUSE", "income"), (V{"PERSON", "HOUSE"}));
  EXPECT_EQ(nolk2::datsOfLabelSearch("income,tax,PERSON", "income,tax"), (V{"PERSON"}));
  EXPECT_EQ(nolk2::datsOfLabelSearch("income,tax,", "income,tax"), V{});
  EXPECT_EQ(nolk2::datsOfLabelSearch("wage,,PERSON", "wage"), V{"PERSON"});
}

}  // namespace
