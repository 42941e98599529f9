// Projection files: saving then loading gives the same output for every record, also with a
// memory area of 64 KB and more; a file for another set or dat is refused; a damaged file is
// refused or runs into run-time errors, never into a crash.
#include <cstring>
#include <random>

#include "fixture.h"

namespace {

using fixture::PersonDat;

class File : public PersonDat {
 protected:
  // Runs the compiled projection on each person record in order. kProgram's counter carries over
  // between records, so the order matters.
  std::vector<std::string> outputs() {
    std::vector<std::string> all;
    for (int32_t n = 1; n <= int32_t(fixture::persons().size()); ++n) all.push_back(run(n));
    return all;
  }
};

// The program uses a function, a procedure, an entry handler, delimiters, a counter that persists
// across records and conditional binary output. That way a save and load round trip covers each of
// them.
const char* kProgram =
    "_func twice() _return $1 * 2;\r"
    "_proc tail() _out _str($1, 1);\r"
    "_on _entry { count = 10; sep = '|'; }\r"
    "_delimiter = sep; _recordend = '\\r\\n';\r"
    "count++; _out count, NAME, twice(PNUM), SEX._code._label, R[2], RATE / 2;\r"
    "tail(NAME);\r"
    "_if (HH == 3) _binary 'l', HH;\r";

TEST_F(File, SaveThenLoadGivesTheSameOutputForEveryRecord) {
  compile(kProgram);
  std::vector<std::string> first = outputs();
  const std::string path = dir.file("person.prj");
  // Saved before any record ran, and after: both load to the same outputs.
  compile(kProgram);
  // The file starts with "PRJ" and holds the dat's name from byte 9 on.
  ASSERT_EQ(NOLKViewPrjSave(dat, path.c_str()), 1);
  const std::string bytes = harness::readFile(path);
  EXPECT_EQ(bytes.substr(0, 3), "PRJ");
  EXPECT_EQ(bytes.substr(9, 6), std::string("PERSON", 6));
  NOLKViewPrjClose(dat);
  ASSERT_EQ(NOLKViewPrjLoad(dat, path.c_str()), 1);
  EXPECT_EQ(NOLKViewPrjIsOpen(dat), 1);
  EXPECT_EQ(outputs(), first);
  // Saving after records have run and loading again gives the first outputs once more, so the
  // counter starts afresh.
  ASSERT_EQ(NOLKViewPrjSave(dat, path.c_str()), 1);
  ASSERT_EQ(NOLKViewPrjLoad(dat, path.c_str()), 1);
  EXPECT_EQ(outputs(), first);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  harness::writeFile(dir.file("plain"), "x");  // a file written in place, for its permissions
  EXPECT_EQ(harness::fs::status(path).permissions(), harness::fs::status(dir.file("plain")).permissions());
  harness::fs::remove(dir.file("plain"));
  for (const std::string& name : dir.names())  // no temporary file of the saves is left
    EXPECT_TRUE(name.find(".prj.") == std::string::npos) << name;
}

// 300 strings of 243 characters push memory past 65536 bytes. For record 2, v299 has 240 + 3
// characters, which gives 243. v150 is 240 'u' plus "150", and _str from position 238 gives
// "uu150".
TEST_F(File, AMemoryAreaOf64KilobytesAndMoreSavesAndLoadsWhole) {
  std::string text;
  for (int k = 0; k < 300; ++k)
    text += "v" + std::to_string(k) + " = '" + std::string(240, char('a' + k % 26)) +
            std::to_string(k) + "';";
  text += "_out NAME, _len(v299), _str(v150, 238);";
  compile(text);
  ASSERT_GT(nolk::projectionState(dat).program->memory.size(), 65536u);
  EXPECT_EQ(run(2), "Bob     243uu150");
  const std::string path = dir.file("big.prj");
  ASSERT_EQ(NOLKViewPrjSave(dat, path.c_str()), 1);
  ASSERT_EQ(NOLKViewPrjLoad(dat, path.c_str()), 1);
  EXPECT_EQ(run(2), "Bob     243uu150");
}

TEST_F(File, AFileOfAnotherDatOrSetIsRefused) {
  compile("_out NAME;");
  const std::string path = dir.file("person.prj");
  ASSERT_EQ(NOLKViewPrjSave(dat, path.c_str()), 1);
  // A projection saved for PERSON is loaded into the HOUSE dat. The load is refused with exactly
  // two prompts and nothing opens.
  NolkDat* house = NOLKDatOpen(s, "HOUSE");
  ASSERT_NE(house, nullptr);
  EXPECT_EQ(NOLKViewPrjLoad(house, path.c_str()), 0);
  ASSERT_EQ(sink.prompts.size(), 2u);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13712,
                                  "Current file name does't agree with projection file name.", 0));
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13680, "Unable to load projection.", 1));
  EXPECT_EQ(NOLKViewPrjIsOpen(house), 0);
  NOLKDatClose(house);
  sink.clear();
  std::string bytes = harness::readFile(path);
  // Changing the first byte fails the set-name check, and the projection open on dat is discarded
  // as well.
  bytes[0] = 'Q';
  harness::writeFile(path, bytes);
  EXPECT_EQ(NOLKViewPrjLoad(dat, path.c_str()), 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13696,
                                  "Current set name doesn't agree with projection set name.", 0));
  EXPECT_EQ(NOLKViewPrjIsOpen(dat), 0);  // the load discarded the projection it replaced
  sink.clear();
  // A missing file returns 0 without any prompt.
  EXPECT_EQ(NOLKViewPrjLoad(dat, dir.file("missing.prj").c_str()), 0);
  EXPECT_TRUE(sink.prompts.empty());
}

TEST_F(File, NothingOrAnIncompleteProgramIsNotSaved) {
  const std::string path = dir.file("none.prj");
  // With no projection open, save fails silently. After a failed compile it fails with a message.
  // A missing directory also fails, and none.prj is never created.
  EXPECT_EQ(NOLKViewPrjSave(dat, path.c_str()), 0);
  EXPECT_TRUE(sink.prompts.empty());
  EXPECT_EQ(NOLKViewPrjOpen(dat, "_out ;"), 0);
  EXPECT_EQ(NOLKViewPrjSave(dat, path.c_str()), 0);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13664, "Unable to save projection."));
  compile("_out 1;");
  EXPECT_EQ(NOLKViewPrjSave(dat, dir.file("no/such/dir.prj").c_str()), 0);
  EXPECT_FALSE(harness::fs::exists(path));
}

// Cuts inside the header, mid-file and one byte short must all be refused with the load message.
TEST_F(File, DamagedFilesAreRefusedOrStopWithRunTimeErrors) {
  compile(kProgram);
  const std::string path = dir.file("person.prj");
  ASSERT_EQ(NOLKViewPrjSave(dat, path.c_str()), 1);
  const std::string good = harness::readFile(path);
  // Cut short anywhere: refused.
  for (size_t cut : {size_t(5), size_t(21), size_t(40), size_t(61), good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE(cut);
    sink.clear();
    harness::writeFile(path, good.substr(0, cut));
    EXPECT_EQ(NOLKViewPrjLoad(dat, path.c_str()), 0);
    EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 13680, "Unable to load projection."));
  }
  // Flipped bytes after the names: loaded or refused, and whatever loads runs to an end.
  std::mt19937 random(20);
  int loaded = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::string bytes = good;
    for (int k = 0; k < 1 + trial % 4; ++k) {
      // One to four bytes from offset 22 on get random values per trial.
      size_t at = 22 + random() % (bytes.size() - 22);
      bytes[at] = char(random());
    }
    harness::writeFile(path, bytes);
    sink.clear();
    if (NOLKViewPrjLoad(dat, path.c_str()) != 1) continue;
    ++loaded;
    // The step limit ends programs that would loop for ever. Lengths come back as int16_t, so no
    // output may pass 32767.
    fixture::StepLimit limit(20000);
    for (int32_t n = 1; n <= 5; ++n) {
      int16_t length = -1, pieces = -1;
      const char* out = NOLKViewPrj(dat, n, &length, 1, &pieces);
      if (out) {
        EXPECT_LE(std::strlen(out), 32767u);
      }
    }
  }
  // At least 50 of the 400 damaged files must load, so the run path really is exercised.
  EXPECT_GT(loaded, 50);
}

}  // namespace
