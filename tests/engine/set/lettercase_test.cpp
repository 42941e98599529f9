// Names, codes and texts match ignoring the case of A-Z only, whatever the user's locale: under a
// Latin-1 locale the C library folds the Windows-1252 bytes "\xC4" and "\xE4" together (Ä and ä),
// and so would every lookup that asked it.
#include <cctype>

#include "fixture.h"
#include "harness.h"
#include "nolk32.h"

namespace {

const char* kSet =
    "set LC label \"Letter case\"\n"
    "dat \xC4RZTE label \"Doctors\"\n"
    "field \xC4GE label \"Age\" start 1 len 1 type 2 key indexed\n"
    "field ORT label \"Place\" start 2 len 3 type 1 key indexed\n"
    "  value \xC4" "BC \"Upper\"\n"
    "record \"1\xC4" "BC\"\n"
    "record \"2\xE4" "bc\"\n";

TEST(LetterCase, OnlyAToZFoldUnderALatin1Locale) {
  harness::TempDir dir;
  const mkset::Placement placement = mkset::write(mkset::parse(kSet), dir.str());
  harness::ScriptedSink sink;
  harness::Latin1Ctype latin1;
  if (!latin1.ok()) GTEST_SKIP() << "no Latin-1 locale can be built here (localedef)";
  ASSERT_EQ(std::tolower(0xC4), 0xE4);  // the locale folds these bytes
  NolkSet* set = NOLKOpen(placement.setPath.c_str(), "SrFrIrArMrR", 0, 0);
  ASSERT_NE(set, nullptr) << sink.lastText();

  // Dats and fields by name.
  NolkDat* other = NOLKDatOpen(set, "\xE4RZTE");
  EXPECT_EQ(other, nullptr);
  NOLKDatClose(other);
  NolkDat* dat = NOLKDatOpen(set, "\xC4rzte");
  ASSERT_NE(dat, nullptr);
  EXPECT_EQ(NOLKFieldNameI(dat, "\xC4ge", nullptr), 0);
  EXPECT_EQ(NOLKFieldNameI(dat, "\xE4GE", nullptr), -1);
  EXPECT_EQ(NOLKFieldNameI(dat, "ort", nullptr), 1);

  // A text code's label: the code found (and kept as the last one read) is no other code's.
  NolkField* place = NOLKFieldOpen(dat, "ORT", 1);
  ASSERT_NE(place, nullptr);
  const char* label = NOLKCodeLabel(place, "\xC4" "bc");
  EXPECT_STREQ(label ? label : "(none)", "Upper");
  label = NOLKCodeLabel(place, "\xE4" "BC");
  EXPECT_EQ(label ? std::string(label) : std::string(), "");
  NOLKFieldClose(place);

  // Recodes by name.
  ASSERT_EQ(NOLKRecodeAdd(dat, "\xC4LTER", "Places", "ORT", "=xyz\tnone\n"), 1) << sink.lastText();
  EXPECT_NE(NOLKRecodeFind(dat, "\xC4lter"), nullptr);
  EXPECT_EQ(NOLKRecodeFind(dat, "\xE4LTER"), nullptr);

  // The projection language: its names are of the letters A-Z and a-z (the field \xC4GE cannot be
  // named there), its comparison ignoring case folds A-Z only, and its procedures are found
  // ignoring that case.
  EXPECT_NE(NOLKViewPrjOpen(dat, "_out \xC4GE;"), 1);
  ASSERT_EQ(NOLKViewPrjOpen(dat, "_proc Ltest() _out 'x'; _out 'A\xC4' |~ 'a\xE4', 'A\xC4' |~ 'a\xC4';"), 1)
      << NOLKDatError(dat);
  int16_t length = -1;
  const char* out = NOLKViewPrj(dat, 1, &length, 0, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, size_t(length)), "01");
  out = NOLKViewPrjProc(dat, "LTEST", "", 1, &length);
  EXPECT_EQ(out ? std::string(out, size_t(length)) : std::string(), "x");

  NOLKDatClose(dat);
  NOLKClose(set);
}

}  // namespace
