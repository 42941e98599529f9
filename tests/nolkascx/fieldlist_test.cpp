// Field list files: the layout of the text, reading what the program and a person write, and the
// check that offers unknown names for deletion.
#include <gtest/gtest.h>

#include "fieldlist.h"
#include "harness.h"

namespace {

using namespace nolkascx;

// Builds n one-letter names from A upward; names(3) gives A, B, C.
std::vector<std::string> names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(std::string(1, char('A' + i)));
  return out;
}

// Seven names a line: a CRLF follows each seventh name, and the comma before the eighth begins the
// next line, so 8 names give "A,B,C,D,E,F,G\r\n,H". A full last line also ends in CRLF, and no
// names give empty text.
TEST(FieldList, SevenNamesALine) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, ""}, {1, "A"}, {7, "A,B,C,D,E,F,G\r\n"}, {8, "A,B,C,D,E,F,G\r\n,H"}, {9, "A,B,C,D,E,F,G\r\n,H,I"},
      {14, "A,B,C,D,E,F,G\r\n,H,I,J,K,L,M,N\r\n"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(CommaTextFromList(names(n), 7), text) << n;
}

// Spaces around a piece are trimmed, an empty piece between commas is skipped, and brackets stay
// part of a name.
TEST(FieldList, PiecesBetweenCommas) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"A, B ,C", {"A", "B", "C"}}, {"A,,B", {"A", "B"}}, {",A", {"A"}}, {"A, ,B", {"A"}}, {"", {}}, {"X[2],Y", {"X[2]", "Y"}}};
  for (const auto& [text, list] : cases) EXPECT_EQ(ListFromCommaText(text), list) << text;
}

TEST(FieldList, FilesReadBackAsWrittenAndAsAPersonBreaksThem) {
  harness::TempDir dir;
  for (int n : {0, 7, 9}) {
    const std::string path = dir.file("l" + std::to_string(n) + ".kfl");
    ASSERT_TRUE(WriteFieldListFile(path, names(n)));
    EXPECT_EQ(harness::readFile(path), CommaTextFromList(names(n), 7));
    // The read replaces what the vector held, so "old" must be gone afterwards.
    std::vector<std::string> back{"old"};
    ASSERT_TRUE(ReadFieldListFile(path, back));
    EXPECT_EQ(back, names(n));
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> hand = {
      {"A,B,\r\nC", {"A", "B", "C"}},    // a break after the comma
      {"A,B\nC,D", {"A", "BC", "D"}},    // no comma on either side: one name
      {"A,B\n,C\n", {"A", "B", "C"}}};   // lines ending in LF alone
  // Line ends are dropped before splitting, so names broken across a line with no comma between
  // them join into one.
  for (const auto& [text, list] : hand) {
    harness::writeFile(dir.file("hand.kfl"), text);
    std::vector<std::string> back;
    ASSERT_TRUE(ReadFieldListFile(dir.file("hand.kfl"), back));
    EXPECT_EQ(back, list);
  }
  std::vector<std::string> none;
  EXPECT_FALSE(ReadFieldListFile(dir.file("missing.kfl"), none));
  EXPECT_FALSE(WriteFieldListFile(dir.file("no/such/dir.kfl"), names(2)));
}

// Matching is by the first word of each layout line and is case-sensitive, so "age" is unknown.
// Each unknown name asks once, in list order: Yes deletes it and goes on; No clears the whole list
// and makes the check return false.
TEST(FieldList, NamesThatAreNoFieldsAreOfferedForDeletion) {
  harness::ScriptedSink sink;
  const std::vector<std::string> layout = {"AGE Age in years", "SEX Sex", "X[2] Second x"};
  std::vector<std::string> list = {"AGE", "age", "X[2]", "NOPE"};
  sink.answer(prompt::Yes).answer(prompt::Yes);
  EXPECT_TRUE(ValidateFieldList(list, layout));
  EXPECT_EQ(list, std::vector<std::string>({"AGE", "X[2]"}));
  ASSERT_EQ(sink.prompts.size(), 2u);
  EXPECT_EQ(sink.prompts[0].text, "Delete field from list? (No will clear the list.)");
  EXPECT_EQ(sink.prompts[0].caption.value_or(""), "age is not a valid field name. ");
  EXPECT_EQ(sink.prompts[1].caption.value_or(""), "NOPE is not a valid field name. ");
  list = {"SEX", "BAD"};
  sink.answer(prompt::No);
  EXPECT_FALSE(ValidateFieldList(list, layout));
  EXPECT_TRUE(list.empty());
  // Only whole names match: AG is not AGE.
  EXPECT_FALSE(IsFieldInList("AG", layout));
}

}  // namespace
