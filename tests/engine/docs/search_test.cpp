// Searching documents and label lists: plain words, AND, adjacency across lines, wildcards,
// regular expressions and "*", on a document, the global document, the set's field labels, a
// dat's field labels and a field's value labels, in both set versions.
#include "docset.h"
#include "engine.h"
#include "nolk32.h"

namespace {

using mkset::Version;

class Search : public ::testing::TestWithParam<Version> {
 protected:
  void SetUp() override {
    mkset::write(docset::make(GetParam()), dir.file("survey"), {GetParam()});
    std::filesystem::create_directories(dir.path() / "cdimage");
    set = NOLKOpen("survey/DOCS.SET", "SrFrArIrDP", 0, 0);
    ASSERT_NE(set, nullptr);
  }
  void TearDown() override {
    NOLKClose(set);
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  }
  harness::ScriptedSink sink;
  harness::TempDir dir;
  docset::InDir here{dir.path()};
  NolkSet* set = nullptr;
};

// The items found, walked forward, and checked against the backward walk.
std::vector<int32_t> items(NolkDoc* list) {
  std::vector<int32_t> out, back;
  for (int32_t i = NOLKFieldLabelsFirstI(list); i >= 0; i = NOLKFieldLabelsNextI(list)) out.push_back(i);
  for (int32_t i = NOLKGlobalDocLastI(list); i >= 0; i = NOLKGlobalDocPrevI(list)) back.insert(back.begin(), i);
  EXPECT_EQ(out, back);
  return out;
}

std::vector<int32_t> lines(NolkDoc* doc) {
  std::vector<int32_t> out;
  for (int32_t l = NOLKDocFirstLN(doc); l > 0; l = NOLKDocNextLN(doc)) out.push_back(l);
  return out;
}

TEST_P(Search, DocumentLines) {
  NolkDoc* guide = NOLKDocOpen(set, "GUIDE.TXT");
  ASSERT_NE(guide, nullptr);
  struct Case {
    std::string text;
    int16_t combine;
    std::vector<int32_t> lines;
  };
  const Case cases[] = {
      {"survey", 1, {1, 2}},
      {"HOUSEHOLD", 1, {1, 5}},             // plain words ignore case; "households" is another word
      {"househ*", 1, {1, 2, 5}},            // wildcard
      {"household*", 1, {2}},               // a star stands for at least one character
      {"h?usehold", 1, {1, 5}},
      {"hous.hold", 1, {1, 5}},             // regular expression
      {"[a-z]ouseholds", 1, {2}},
      {"guide survey", 1, {1}},             // adjacency: the first line holding either
      {"Living once", 1, {5}},              // across lines: the first of the two
      {"survey households", 0, {2}},        // AND
      {"guide persons", 0, {}},
      {"*", 1, {1, 2, 3, 4, 5, 6, 7}},      // "*" alone: every line, blank ones too
      {"* survey", 1, {1, 2}},              // "*" with another word: a wildcard for any word
      {std::string(20, 'a'), 1, {4}},  // a long word by its first 13 letters
      {"nothing", 1, {}},
      {"a*" + std::string(200, 'b'), 1, {}},  // longer than any key: matched, never copied whole
      {"", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NOLKDocSearch(guide, c.text.c_str(), c.combine, 0), int32_t(c.lines.size()));
    EXPECT_EQ(NOLKDocFoundCount(guide), int32_t(c.lines.size()));
    EXPECT_EQ(lines(guide), c.lines);
  }
  ASSERT_EQ(NOLKDocSearch(guide, "Living once", 1, 0), 1);
  EXPECT_EQ(NOLKDocLineIsFound(guide, 5), 1);
  EXPECT_EQ(NOLKDocLineIsFound(guide, 6), 0);
  EXPECT_EQ(NOLKDocLastLN(guide), 5);
  EXPECT_EQ(NOLKDocPrevLN(guide), 0);
  // A new search forgets the last result even when it finds nothing.
  EXPECT_EQ(NOLKDocSearch(guide, "absent", 1, 0), 0);
  EXPECT_EQ(NOLKDocLineIsFound(guide, 5), 0);
  EXPECT_EQ(NOLKDocFirstLN(guide), 0);
  EXPECT_EQ(NOLKDocTokens(guide)->count, 0);
  NOLKDocClose(guide);
}

TEST_P(Search, TokensKeepTheFirstWordsCaseAndShortenLongWords) {
  NolkDoc* guide = NOLKIthDocOpen(set, 0);
  ASSERT_NE(guide, nullptr);
  ASSERT_EQ(NOLKDocSearch(guide, "Survey  Counts", 0, 0), 1);
  NolkDocTokens* t = NOLKDocTokens(guide);
  ASSERT_EQ(t->count, 2);
  EXPECT_STREQ(t->words[0].word, "Survey");
  EXPECT_STREQ(t->words[1].word, "counts");
  ASSERT_EQ(NOLKDocSearch(guide, "aaaaaaaaaaaaaaaaaaaa", 1, 0), 1);
  t = NOLKDocTokens(guide);
  ASSERT_EQ(t->count, 1);
  EXPECT_STREQ(t->words[0].word, "aaaaaaaaaaaaa*");
  EXPECT_EQ(t->words[0].type, 1);
  // The first special character decides: a period, bracket or backslash makes a regular
  // expression even before an asterisk.
  ASSERT_EQ(NOLKDocSearch(guide, "Household h*d [h]ousehold h.u*", 0, 0), 0);
  ASSERT_EQ(NOLKDocSearch(guide, "Household h*d [h]ousehold", 0, 0), 2);
  t = NOLKDocTokens(guide);
  ASSERT_EQ(t->count, 3);
  EXPECT_EQ(t->words[0].type, 0);
  EXPECT_EQ(t->words[1].type, 1);
  EXPECT_EQ(t->words[2].type, 2);
  NOLKDocClose(guide);
}

TEST_P(Search, LabelLists) {
  NolkDoc* docs = NOLKGlobalDocOpen(set);
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(NOLKGlobalDocSearch(docs, "persons"), 2);
  EXPECT_EQ(items(docs), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(NOLKGlobalDocSearch(docs, "north codes"), 1);
  EXPECT_EQ(items(docs), (std::vector<int32_t>{2}));
  EXPECT_EQ(NOLKGlobalDocSearch(docs, "*"), 3);
  NOLKGlobalDocClose(docs);

  NolkDoc* all = NOLKGlobalFieldLabelsOpen(set);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(NOLKGlobalFieldLabelsSearch(all, "household"), 2);
  EXPECT_EQ(items(all), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(NOLKGlobalFieldLabelsSearch(all, "pers*"), 1);
  EXPECT_EQ(items(all), (std::vector<int32_t>{1}));
  NOLKGlobalFieldLabelsClose(all);

  NolkDat* house = NOLKIthDatOpen(set, 0);
  ASSERT_NE(house, nullptr);
  NolkDoc* fields = NOLKFieldLabelsOpen(house);
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(NOLKFieldLabelsSearch(fields, "household"), 2);
  EXPECT_EQ(items(fields), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(NOLKFieldLabelsSearch(fields, "of the household"), 1);  // all three words
  EXPECT_EQ(items(fields), (std::vector<int32_t>{1}));
  EXPECT_EQ(NOLKFieldLabelsSearch(fields, "*"), 3);
  NOLKFieldLabelsClose(fields);

  NolkDoc* values = NOLKValueLabelsOpen(house, 1);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(NOLKValueLabelsSearch(values, "north"), 2);
  std::vector<int32_t> found = items(values);
  EXPECT_EQ(found, (std::vector<int32_t>{0, 2}));
  char code[32];
  int16_t n = NOLKIthValueVB(house, 1, found.back(), code);
  EXPECT_EQ(std::string(code, size_t(n)), "3");  // the value index goes straight to its value
  EXPECT_EQ(NOLKValueLabelsSearch(values, "North east"), 1);
  EXPECT_EQ(items(values), (std::vector<int32_t>{2}));
  EXPECT_EQ(NOLKValueLabelsSearch(values, "*"), 4);
  EXPECT_EQ(NOLKValueLabelsSearch(values, "w.st"), 1);
  EXPECT_EQ(items(values), (std::vector<int32_t>{3}));
  NOLKValueLabelsClose(values);
  NOLKDatClose(house);

  NolkDat* person = NOLKIthDatOpen(set, 1);
  values = NOLKValueLabelsOpen(person, 1);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(NOLKValueLabelsSearch(values, "male"), 1);
  EXPECT_EQ(items(values), (std::vector<int32_t>{0}));
  EXPECT_EQ(NOLKValueLabelsSearch(values, "*male"), 1);
  EXPECT_EQ(items(values), (std::vector<int32_t>{1}));
  EXPECT_EQ(NOLKValueLabelsSearch(values, "*"), 2);
  NOLKDocClose(values);
  NOLKDatClose(person);
}

TEST_P(Search, NullAndEmptyHandles) {
  EXPECT_EQ(NOLKFieldLabelsOpen(nullptr), nullptr);
  EXPECT_EQ(NOLKValueLabelsOpen(nullptr, 0), nullptr);
  EXPECT_EQ(NOLKGlobalDocOpen(nullptr), nullptr);
  EXPECT_EQ(NOLKDocSearch(nullptr, "x", 0, 0), 0);
  EXPECT_EQ(NOLKDocFirstLN(nullptr), 0);
  EXPECT_EQ(NOLKValueLabelsFirstI(nullptr), -1);
  EXPECT_EQ(NOLKDocTokens(nullptr), nullptr);
  char buffer[300] = "kept";
  EXPECT_EQ(NOLKIthDocOpen(nullptr, 0), nullptr);
  EXPECT_EQ(NOLKDocOpen(nullptr, "GUIDE.TXT"), nullptr);
  EXPECT_EQ(NOLKDocOpen(set, nullptr), nullptr);
  NOLKDocClose(nullptr);
  EXPECT_EQ(NOLKDocName(nullptr), nullptr);
  EXPECT_EQ(NOLKDocLabelVB(nullptr, buffer), 0);
  EXPECT_EQ(NOLKDocLine(nullptr, 1), nullptr);
  EXPECT_EQ(NOLKDocLineVB(nullptr, 1, buffer), 0);
  EXPECT_EQ(NOLKDocTOPLine(nullptr, 1), 0);
  EXPECT_EQ(NOLKIthDocName(nullptr, 0), nullptr);
  EXPECT_EQ(NOLKIthDocLineCount(nullptr, 0), 0);
  EXPECT_EQ(NOLKDocNameI(nullptr, "GUIDE.TXT"), -1);
  EXPECT_EQ(NOLKDocNameI(set, nullptr), -1);
  EXPECT_EQ(NOLKOutlineVB(nullptr, buffer), 0);
  EXPECT_EQ(NOLKOutlineVB(set, nullptr), 0);
  EXPECT_EQ(NOLKDocOutline(nullptr), 0);
  EXPECT_EQ(NOLKDocLineIsFound(nullptr, 1), 0);
  EXPECT_EQ(NOLKDocFoundCount(nullptr), 0);
  EXPECT_STREQ(buffer, "kept");
  NolkDoc* docs = NOLKGlobalDocOpen(set);
  EXPECT_EQ(NOLKGlobalDocFirstI(docs), -1);  // no search yet
  EXPECT_EQ(NOLKDocSearch(docs, nullptr, 0, 0), 0);
  NOLKDocClose(docs);
}

// A damaged value count makes a value list of half a billion values, some sixteen thousand result
// map pages: a search costs what it finds, writes no page of its empty map and finds what the
// list's words name.
TEST_P(Search, HugeDamagedValueCountCostsWhatTheSearchFinds) {
  NOLKClose(set);
  mkset::Placement p = mkset::write(docset::make(GetParam()), dir.file("damaged"), {GetParam()});
  mkset::putInt32(p.fdcPath, p.dats[0].fields[1].record + mkset::offsets(GetParam()).fieldValueCount,
                  0x20202020);
  harness::PrivateTmpdir tmp;
  set = NOLKOpen("damaged/DOCS.SET", "SrFrArIrDP", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDat* house = NOLKIthDatOpen(set, 0);
  ASSERT_NE(house, nullptr);
  NolkDoc* values = NOLKValueLabelsOpen(house, 1);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(NOLKValueLabelsSearch(values, "north"), 2);
  EXPECT_EQ(items(values), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(NOLKValueLabelsSearch(values, "North east"), 1);
  EXPECT_EQ(items(values), (std::vector<int32_t>{2}));
  EXPECT_EQ(NOLKValueLabelsSearch(values, "nowhere"), 0);
  EXPECT_EQ(NOLKValueLabelsFirstI(values), -1);
  EXPECT_TRUE(tmp.dir().empty()) << tmp.dir().names().front();
  NOLKValueLabelsClose(values);
  NOLKDatClose(house);
}

INSTANTIATE_TEST_SUITE_P(Versions, Search, ::testing::Values(Version::V2, Version::V1));

// A version-2 document of 32577 lines takes two result-map pages: its last line is found, and
// adjacency reaches across the pages' boundary.
TEST(SearchLongDocument, LastLineOnTheSecondPage) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Set s = docset::make(Version::V2);
  mkset::Document& guide = s.documents[0];
  guide.pages = {std::vector<std::string>(32576, "x")};
  guide.pages[0].push_back("last words");
  mkset::Placement p = mkset::write(s, dir.file("survey"));
  std::filesystem::create_directories(dir.path() / "cdimage");
  docset::InDir here(dir.path());
  NolkSet* set = NOLKOpen("survey/DOCS.SET", "SrFrArIrDP", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDoc* doc = NOLKIthDocOpen(set, 0);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(NOLKDocSearch(doc, "*", 1, 0), 32577);
  EXPECT_EQ(NOLKDocLastLN(doc), 32577);
  EXPECT_EQ(NOLKDocSearch(doc, "words", 1, 0), 1);
  EXPECT_EQ(NOLKDocFirstLN(doc), 32577);
  EXPECT_EQ(NOLKDocLineIsFound(doc, 32577), 1);
  // Adjacent words on either side of a map page's end find the first of the two lines.
  EXPECT_EQ(NOLKDocSearch(doc, "last x", 1, 0), 1);
  EXPECT_EQ(NOLKDocFirstLN(doc), 32576);
  EXPECT_EQ(NOLKDocSearch(doc, "x words", 0, 0), 0);
  NOLKDocClose(doc);
  NOLKClose(set);
  EXPECT_TRUE(sink.prompts.empty());
}

}  // namespace
