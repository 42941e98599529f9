// The projection texts that the export servers send, on a two-level set: the data file's lines of
// the ASCII export (fixed columns, the line end only in the last window's text) and the record
// lines of the database export (values joined by apostrophe, comma, blank, apostrophe), with the
// key values the hierarchical join hands on.
#include "fixture.h"

namespace {

using fixture::PersonDat;

class ServerTexts : public PersonDat {};

TEST_F(ServerTexts, TheAsciiExportsTextsGiveFixedColumnLines) {
  NolkDat* house = NOLKDatOpen(s, "HOUSE");
  ASSERT_NE(house, nullptr);
  // Base window first, the added window last: only the last one ends the line.
  ASSERT_EQ(NOLKViewPrjOpen(house, " << HH,SIZE;"), 1);
  compile("_recordend=\"\\r\\n\"; << PNUM,NAME,SEX;");
  int16_t length = 0;
  std::string line = NOLKViewPrj(house, 3, &length, 0, nullptr);
  EXPECT_EQ(length, 5);
  EXPECT_STREQ(NOLKViewPrjHierKey(house, 0), "  3");
  line += run(4);
  EXPECT_EQ(line, "  3 212Dee Dee 1\r\n");
  // One window alone.
  compile("_recordend=\"\\r\\n\"; << HH,NAME;");
  EXPECT_EQ(run(1), "  1Ann     \r\n");
  EXPECT_EQ(run(5), "  3Eve     \r\n");
  NOLKDatClose(house);
}

TEST_F(ServerTexts, TheDatabaseExportsTextJoinsValuesForItsInsert) {
  compile("_delimiter=\"', '\"; << HH,PNUM,NAME;");
  EXPECT_EQ(run(1), "  1', ' 1', 'Ann     ");
  EXPECT_EQ(run(4), "  3', '12', 'Dee Dee ");
  // Key values of the record just read, each followed by a tab: what the join hands on.
  std::string keys;
  for (int16_t i = 0; i < NOLKDatHierLevel(dat); ++i) keys += std::string(NOLKViewPrjHierKey(dat, i)) + "\t";
  EXPECT_EQ(keys, "  3\t12\t");
}

TEST_F(ServerTexts, HierGetGivesTheLineOfTheMatchingRecordAndNothingForUnknownKeys) {
  compile("_delimiter=\"', '\"; << PNUM,NAME;");
  const char* line = NOLKViewPrjHierGet(dat, "  3\t12\t");
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "12', 'Dee Dee ");
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 0), "  3");
  EXPECT_STREQ(NOLKViewPrjHierKey(dat, 1), "12");
  EXPECT_STREQ(NOLKViewPrjHierGet(dat, "1\t2"), " 2', 'Bob     ");
  EXPECT_STREQ(NOLKViewPrjHierGet(dat, "2\t"), " 1', 'Cy      ");  // one level given
  EXPECT_EQ(NOLKViewPrjHierGet(dat, "3\t14\t"), nullptr);  // no such person: no line at all
  EXPECT_EQ(NOLKViewPrjHierGet(dat, "9\t"), nullptr);
  EXPECT_EQ(NOLKViewPrjHierGet(dat, ""), nullptr);
  EXPECT_EQ(NOLKViewPrjHierGet(dat, "\t\t"), nullptr);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  // Without a projection the record itself is the line.
  NOLKViewPrjClose(dat);
  EXPECT_STREQ(NOLKViewPrjHierGet(dat, "2\t1\t"), fixture::personRecord(fixture::persons()[2]).c_str());
}

}  // namespace
