// The record reader: one list of records stored three ways reads back the same, blocks of 20 are
// loaded only when needed, record numbers outside the dat give nothing, and damaged data, offsets
// and block files give warnings, never a crash.
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "kompak2.h"
#include "sets.h"

namespace {

namespace fs = std::filesystem;
using sets::Storage;

struct Opened {
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  ~Opened() {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
};

void open(Opened& o, const std::string& setPath, const char* mode = "SrFrR") {
  o.set = NOLKOpen(setPath.c_str(), mode, 0, 0);
  ASSERT_NE(o.set, nullptr);
  o.dat = NOLKIthDatOpen(o.set, 0);
}

class Records : public ::testing::Test {
 protected:
  harness::ScriptedSink sink;
  harness::TempDir dir;
};

TEST_F(Records, OneListStoredEveryWayReadsBackTheSame) {
  const struct {
    Storage storage;
    mkset::Version version;
    const char* name;
  } rows[] = {
      {Storage::Fixed, mkset::Version::V2, "fixed"},
      {Storage::Variable, mkset::Version::V2, "variable"},
      {Storage::VariableCrlf, mkset::Version::V2, "variable-crlf"},
      {Storage::Compressed, mkset::Version::V2, "compressed"},
      {Storage::Fixed, mkset::Version::V1, "fixed-v1"},
      {Storage::Compressed, mkset::Version::V1_1, "compressed-v1.1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mkset::Placement p = mkset::write(sets::people(row.storage), dir.file(row.name), {row.version});
    Opened o;
    open(o, p.setPath);
    ASSERT_NE(o.dat, nullptr);
    for (int n = 1; n <= 45; ++n) {
      const std::string expected = sets::padded(sets::record45(n), 12);
      const char* az = NOLKDatRecordAZ(o.dat, n);
      ASSERT_NE(az, nullptr) << n;
      EXPECT_EQ(std::string(az), expected) << n;
      const char* inBlock = NOLKDatRecord(o.dat, n);
      ASSERT_NE(inBlock, nullptr) << n;
      EXPECT_EQ(std::string(inBlock, 12), expected) << n;
      char buffer[40];
      std::memset(buffer, '#', sizeof buffer);
      EXPECT_EQ(NOLKDatRecordVB(o.dat, n, buffer), 12) << n;
      EXPECT_EQ(std::string(buffer, 13), expected + "#") << n;
    }
    // Backwards, so every block is found again from its far end.
    for (int n = 45; n >= 1; --n)
      EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, n)), sets::padded(sets::record45(n), 12)) << n;
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_F(Records, BlocksAreLoadedOnlyWhenARecordLiesOutsideThem) {
  sets::CountingIo counter;  // before the dats open: the expander copies the table
  mkset::Placement fixed = mkset::write(sets::people(Storage::Fixed), dir.file("f"));
  mkset::Placement variable = mkset::write(sets::people(Storage::Variable), dir.file("v"));
  mkset::Placement compressed = mkset::write(sets::people(Storage::Compressed), dir.file("c"));

  {
    // A fixed dat read through a counting table (so not mapped): the open reads a page, which
    // holds all 45 records of this small dat.
    Opened o;
    counter.clear();
    open(o, fixed.setPath);
    ASSERT_NE(o.dat, nullptr);
    EXPECT_EQ(counter.readsOf("/f/PEOPLE"), 1);
    for (int n = 1; n <= 45; ++n)
      EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, n)), sets::padded(sets::record45(n), 12));
    EXPECT_EQ(counter.readsOf("/f/PEOPLE"), 1);
  }
  {
    // A variable dat: the open reads a page of each file, which holds every line and offset
    // of this small dat, so the blocks from 25 and from 45 read nothing more.
    Opened o;
    counter.clear();
    open(o, variable.setPath);
    ASSERT_NE(o.dat, nullptr);
    EXPECT_EQ(counter.readsOf("PEOPLE.rcf"), 1);
    EXPECT_EQ(counter.readsOf("/v/PEOPLE"), 1);
    for (int n : {25, 30, 44, 45, 3})
      EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, n)), sets::padded(sets::record45(n), 12));
    EXPECT_EQ(counter.readsOf("PEOPLE.rcf"), 1);
    EXPECT_EQ(counter.readsOf("/v/PEOPLE"), 1);
  }
  {
    // A compressed dat: the open expands block 0 from a window that holds the small files
    // whole, so blocks 1 and 2 are expanded from memory.
    Opened o;
    counter.clear();
    open(o, compressed.setPath);
    ASSERT_NE(o.dat, nullptr);
    EXPECT_EQ(counter.readsOf("PEOPLE.CMP"), 1);
    EXPECT_EQ(counter.readsOf("PEOPLE.CCF"), 1);
    for (int n = 21; n <= 45; ++n)
      EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, n)), sets::padded(sets::record45(n), 12));
    EXPECT_EQ(counter.readsOf("PEOPLE.CMP"), 1);
    EXPECT_EQ(counter.readsOf("PEOPLE.CCF"), 1);
    EXPECT_EQ(counter.seeksOf("PEOPLE.CMP"), 0);
  }
}

// Reading a long dat front to back takes its files in windows that grow, not a read per block,
// and every record still comes from the lines or stream of its own block.
TEST_F(Records, ReadingForwardTakesGrowingWindows) {
  constexpr int kCount = 2700;
  for (Storage storage : {Storage::Fixed, Storage::Variable, Storage::Compressed}) {
    SCOPED_TRACE(int(storage));
    sets::CountingIo counter;
    mkset::Placement p =
        mkset::write(sets::people(storage, kCount), dir.file(std::to_string(int(storage))));
    Opened o;
    open(o, p.setPath);
    ASSERT_NE(o.dat, nullptr);
    counter.clear();
    for (int n = 1; n <= kCount; ++n) {
      const char* r = NOLKDatRecordAZ(o.dat, n);
      ASSERT_NE(r, nullptr) << n;
      ASSERT_EQ(std::string(r), sets::padded(sets::record45(n), 12)) << n;
    }
    // 135 blocks of 20 records from files of a few pages: the windows double as they go.
    const int reads = counter.readsOf("/PEOPLE") + counter.readsOf("PEOPLE.rcf") +
                      counter.readsOf("PEOPLE.CMP") + counter.readsOf("PEOPLE.CCF");
    EXPECT_LE(reads, 10);
    EXPECT_GE(reads, 1);
    // Going back to the start reads a small piece again, not a whole window.
    counter.clear();
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 2)), sets::padded(sets::record45(2), 12));
    EXPECT_LE(counter.readsOf("/PEOPLE") + counter.readsOf("PEOPLE.rcf") +
                  counter.readsOf("PEOPLE.CMP") + counter.readsOf("PEOPLE.CCF"),
              2);
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// The offsets file of a variable dat is read in windows that grow as well: the first records of
// blocks one after another lie 80 bytes apart, so each block's offset lies just past the window
// that held the one before, which is still going forward.
TEST_F(Records, OffsetsAreReadInGrowingWindows) {
  constexpr int kCount = 2700;  // 10,800 bytes of offsets
  sets::CountingIo counter;
  mkset::Placement p = mkset::write(sets::people(Storage::Variable, kCount), dir.file("v"));
  Opened o;
  open(o, p.setPath);
  ASSERT_NE(o.dat, nullptr);
  counter.clear();
  for (int n = 1; n <= kCount; ++n) ASSERT_NE(NOLKDatRecordAZ(o.dat, n), nullptr) << n;
  EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, kCount)), sets::padded(sets::record45(kCount), 12));
  // The open read the first page of offsets; the rest come in one window of twice its size, where
  // windows of a page each would take two.
  EXPECT_EQ(counter.readsOf("PEOPLE.rcf"), 1);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// A record handed out by NOLKDatRecord lies in the block: a change to it shows in the copies
// until a record outside the block is read, after which the block is the file's again. The
// same whether the data file is mapped or read through the I/O table.
TEST_F(Records, ABlockRecordChangedByTheCallerLastsUntilTheBlockMoves) {
  // More records than the first block (a page of them) holds.
  mkset::Placement p = mkset::write(sets::people(Storage::Fixed, 1000), dir.file("f"));
  for (bool throughTable : {false, true}) {
    SCOPED_TRACE(throughTable);
    std::optional<sets::CountingIo> counter;
    if (throughTable) counter.emplace();
    Opened o;
    open(o, p.setPath);
    ASSERT_NE(o.dat, nullptr);
    const std::string three = sets::padded(sets::record45(3), 12);
    char* in = NOLKDatRecord(o.dat, 3);
    ASSERT_NE(in, nullptr);
    in[0] = '#';
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 3)), "#" + three.substr(1));
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 900)), sets::padded(sets::record45(900), 12));
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 3)), three);
    EXPECT_EQ(std::string(NOLKDatRecord(o.dat, 3), 12), three);
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// Lines of every length up to a record length of 7, 20, 40, 100 and 300 (blanks make up the rest),
// with LF and CR LF line ends, the last line at the very end of the file: each record reads back
// the same through the copy and through the block, going forward and going back. Records shorter
// than 16 bytes, of 16 to 31, of 32 to 64, of 65 to 256 and longer are padded by paths of their own.
TEST_F(Records, VariableLinesOfEveryLengthArePaddedWithBlanks) {
  for (int16_t length : {int16_t(7), int16_t(20), int16_t(40), int16_t(100), int16_t(300)}) {
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (crlf ? " crlf" : " lf"));
      mkset::Set s = sets::people(crlf ? Storage::VariableCrlf : Storage::Variable, 0);
      mkset::Dat& d = s.dats[0];
      d.recordLength = length;
      std::vector<std::string> want;
      for (int n = 1; n <= 3 * (length + 1); ++n) {
        std::string line;
        for (int k = 0; k < (n - 1) % (length + 1); ++k) line += char('a' + (n + k) % 26);
        d.records->push_back(line);
        want.push_back(sets::padded(line, size_t(length)));
      }
      d.recordCount = int32_t(want.size());
      mkset::Placement p =
          mkset::write(s, dir.file(std::to_string(length) + (crlf ? "crlf" : "lf")));
      Opened o;
      open(o, p.setPath);
      ASSERT_NE(o.dat, nullptr);
      const int count = int(want.size());
      for (int n = 1; n <= count; ++n) {
        ASSERT_EQ(std::string(NOLKDatRecordAZ(o.dat, n)), want[size_t(n - 1)]) << n;
        ASSERT_EQ(std::string(NOLKDatRecord(o.dat, n), size_t(length)), want[size_t(n - 1)]) << n;
      }
      for (int n = count; n >= 1; --n)
        ASSERT_EQ(std::string(NOLKDatRecordAZ(o.dat, n)), want[size_t(n - 1)]) << n;
    }
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_F(Records, NumbersOutsideTheDatGiveNothing) {
  for (Storage storage : {Storage::Fixed, Storage::Variable, Storage::Compressed}) {
    mkset::Placement p = mkset::write(sets::people(storage), dir.file(std::to_string(int(storage))));
    Opened o;
    open(o, p.setPath);
    ASSERT_NE(o.dat, nullptr);
    sink.clear();
    EXPECT_EQ(NOLKDatRecordAZ(o.dat, 46), nullptr);
    EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 12800,
                                    "Request for record number beyond end of data."));
    EXPECT_EQ(sink.prompts.size(), 1u);  // once, not again from the loader
    EXPECT_EQ(NOLKDatRecord(o.dat, 46), nullptr);
    char buffer[16];
    EXPECT_EQ(NOLKDatRecordVB(o.dat, 46, buffer), 0);
    sink.clear();
    // Record 0 and numbers below -1 are no records: nothing, and the process goes on.
    for (int n : {0, -2, -100000}) {
      EXPECT_EQ(NOLKDatRecordAZ(o.dat, n), nullptr) << n;
      EXPECT_EQ(NOLKDatRecord(o.dat, n), nullptr) << n;
      EXPECT_EQ(NOLKDatRecordVB(o.dat, n, buffer), 0) << n;
    }
    EXPECT_TRUE(sink.prompts.empty());
    // The reader still serves records afterwards.
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 45)), sets::padded(sets::record45(45), 12));
  }
  // A dat opened without R has no reader.
  mkset::Placement p = mkset::write(sets::people(Storage::Fixed), dir.file("noreader"));
  Opened o;
  open(o, p.setPath, "SrFr");
  EXPECT_EQ(NOLKDatRecordAZ(o.dat, 1), nullptr);
  EXPECT_EQ(NOLKDatRecord(nullptr, 1), nullptr);
}

TEST_F(Records, TemplateShowsWhereEachFieldBegins) {
  struct Row {
    std::vector<mkset::Field> fields;
    std::string expected;  // of the fixed-length dat; the variable one adds a line feed
  };
  const Row rows[] = {
      {{sets::field("A", 1, 3, 1), sets::field("B", 4, 2, 1)}, ".  .  "},
      // Columns before the first field and between fields are blanks, not the text's end.
      {{sets::field("A", 2, 1, 1), sets::field("B", 6, 1, 1)}, " .   . "},
  };
  int k = 0;
  for (const Row& row : rows) {
    for (Storage storage : {Storage::Fixed, Storage::Variable}) {
      mkset::Set s = sets::people(storage);
      s.dats[0].fields = row.fields;
      s.dats[0].recordLength = 8;
      for (auto& r : *s.dats[0].records) r = r.substr(0, 8);
      mkset::Placement p = mkset::write(s, dir.file(std::to_string(k++)));
      Opened o;
      open(o, p.setPath);
      ASSERT_NE(o.dat, nullptr);
      std::string expected = row.expected + (storage == Storage::Variable ? "\n" : "");
      EXPECT_EQ(std::string(NOLKDatRecord(o.dat, -1)), expected);
      char buffer[40];
      int16_t n = NOLKDatRecordVB(o.dat, -1, buffer);
      EXPECT_EQ(std::string(buffer, size_t(std::max<int16_t>(n, 0))), expected);
    }
  }
}

TEST_F(Records, EmptyDatOpensInEveryStorage) {
  int k = 0;
  for (Storage storage : {Storage::Fixed, Storage::Variable, Storage::Compressed}) {
    for (bool described : {true, false}) {
      // An empty list of records, or none described at all: the writer makes empty data files.
      mkset::Set s = sets::people(storage, 0);
      if (!described) s.dats[0].records.reset();
      mkset::Placement p = mkset::write(s, dir.file(std::to_string(k++)));
      Opened o;
      open(o, p.setPath);
      ASSERT_NE(o.dat, nullptr) << int(storage) << " " << described;
      EXPECT_TRUE(sink.prompts.empty());
      EXPECT_EQ(NOLKDatRecordAZ(o.dat, 1), nullptr);
      EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 12800,
                                      "Request for record number beyond end of data."));
      sink.clear();
    }
  }
}

TEST_F(Records, ExtensionsAreReplacedInTheFileNameOnly) {
  // A set directory with a "." in its name, and dat names that carry an extension.
  for (Storage storage : {Storage::Fixed, Storage::Variable, Storage::Compressed}) {
    mkset::Placement p =
        mkset::write(sets::people(storage, 45, "PEOPLE.DAT"), dir.file("survey.v2/" + std::to_string(int(storage))));
    if (storage == Storage::Compressed) {
      EXPECT_TRUE(fs::exists(p.dats[0].ccfPath) && p.dats[0].ccfPath.ends_with("/PEOPLE.CCF"));
    }
    if (storage == Storage::Variable) {
      EXPECT_TRUE(p.dats[0].rcfPath.ends_with("/PEOPLE.rcf"));
    }
    Opened o;
    open(o, p.setPath);
    ASSERT_NE(o.dat, nullptr) << int(storage) << " " << sink.lastText();
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 40)), sets::padded(sets::record45(40), 12));
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST_F(Records, DataPathListNamesTheDataFile) {
  // A path written elsewhere, with a drive letter and backslashes, that does not exist here: the
  // file is looked for in the set's directory under its last component.
  mkset::Set s = sets::people(Storage::Variable);
  s.dats[0].dataPath = "D:\\SURVEY\\PEOPLE.TXT";
  mkset::Placement p = mkset::write(s, dir.file("pth"));
  EXPECT_TRUE(p.dats[0].dataPath.ends_with("/pth/PEOPLE.TXT"));
  Opened o;
  open(o, p.setPath);
  ASSERT_NE(o.dat, nullptr) << sink.lastText();
  EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 7)), sets::padded(sets::record45(7), 12));

  // An absolute path that exists is used as it stands.
  mkset::Set t = sets::people(Storage::Fixed);
  t.dats[0].dataPath = dir.file("elsewhere.bin");
  mkset::Placement q = mkset::write(t, dir.file("abs"));
  EXPECT_EQ(q.dats[0].dataPath, dir.file("elsewhere.bin"));
  Opened a;
  open(a, q.setPath);
  ASSERT_NE(a.dat, nullptr) << sink.lastText();
  EXPECT_EQ(std::string(NOLKDatRecordAZ(a.dat, 45)), sets::padded(sets::record45(45), 12));
}

TEST_F(Records, VariableLinesArePaddedAndOverlongLinesCut) {
  mkset::Placement p = mkset::write(sets::people(Storage::Variable), dir.file("v"));
  // Line 2 made longer than the record length; every offset after it moves by the same amount.
  std::string data = harness::readFile(p.dats[0].dataPath);
  size_t second = data.find('\n') + 1;
  data.insert(second, "TOOLONGTOOLONG");
  harness::writeFile(p.dats[0].dataPath, data);
  for (int n = 3; n <= 45; ++n) {
    int64_t at = int64_t(n - 1) * 4;
    std::string rcf = harness::readFile(p.dats[0].rcfPath);
    int32_t offset = int32_t(uint8_t(rcf[size_t(at)]) | uint8_t(rcf[size_t(at) + 1]) << 8) + 14;
    mkset::putInt32(p.dats[0].rcfPath, at, offset);
  }
  Opened o;
  open(o, p.setPath);
  ASSERT_NE(o.dat, nullptr);
  EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 1)), sets::padded(sets::record45(1), 12));
  EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 2)), ("TOOLONGTOOLO"));
  for (int n = 3; n <= 20; ++n)
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, n)), sets::padded(sets::record45(n), 12)) << n;
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

int32_t offsetAt(const std::string& rcf, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | uint8_t(rcf[at + size_t(k)]);
  return int32_t(v);
}

// The records that reading a variable dat record after record from `from` gives, as blocks have
// always been loaded: up to 20 lines from the offset of the block's first record, found within
// 20 x (record length + 2) bytes; a line ends at its line feed (a CR before it dropped) or, for the
// block's first line or at the end of the file, where those bytes end; each is cut or padded to
// the record length. The next block starts at the record after the last line taken. The list
// ends before the first record whose block cannot be loaded.
std::vector<std::string> blockByBlock(const std::string& data, const std::string& rcf, int count,
                                      size_t length, int from) {
  std::vector<std::string> records;
  for (int s = from; s <= count;) {
    if (size_t(s) * 4 > rcf.size()) break;
    const int32_t offset = offsetAt(rcf, size_t(s - 1) * 4);
    if (offset < 0 || size_t(offset) > data.size()) break;
    const size_t end = size_t(offset) + std::min(20 * (length + 2), data.size() - size_t(offset));
    size_t at = size_t(offset);
    int lines = 0;
    for (; lines < 20 && at < end; ++lines) {
      const size_t feed = data.find('\n', at);
      const bool fed = feed < end;
      if (!fed && end != data.size() && lines > 0) break;
      size_t stop = fed ? feed : end;
      if (fed && stop > at && data[stop - 1] == '\r') --stop;
      records.push_back(sets::padded(data.substr(at, std::min(stop - at, length)), length));
      at = fed ? feed + 1 : end;
    }
    if (lines == 0) break;
    s += lines;
  }
  records.resize(std::min(records.size(), size_t(count - from + 1)));
  return records;
}

// Reading a variable dat front to back gives, record for record, what loading it a block of 20 at
// a time gives, however its files are damaged: a block's offset that points elsewhere, lines
// longer than the record (the block then ends early, and the offsets after it point into the
// middle of lines), offsets that end early, a last line without its line feed. From the first
// record and from one inside a block as the file has them; records shorter than 32 bytes and
// longer take paths of their own.
TEST_F(Records, ReadingForwardGivesEachBlocksOwnLines) {
  constexpr int kCount = 400;
  const struct {
    const char* name;
    std::function<void(const mkset::Placement::DatPlace&)> damage;
  } damages[] = {
      {"as written", [](const auto&) {}},
      {"a block's offset pointing back",
       [](const auto& d) {
         mkset::putInt32(d.rcfPath, 4 * 40, offsetAt(harness::readFile(d.rcfPath), 4 * 9));
       }},
      {"overlong lines",
       [](const auto& d) {
         std::string data = harness::readFile(d.dataPath);
         for (size_t line : {5u, 50u, 51u, 130u}) {
           size_t at = 0;
           for (size_t k = 0; k < line; ++k) at = data.find('\n', at) + 1;
           data.insert(at, std::string(line == 130 ? 700 : 45, char('a' + line % 26)));
         }
         harness::writeFile(d.dataPath, data);
       }},
      {"offsets ending early", [](const auto& d) { mkset::truncateAt(d.rcfPath, 4 * 203 + 1); }},
      {"last line without its line feed",
       [](const auto& d) { mkset::truncateAt(d.dataPath, mkset::fileSize(d.dataPath) - 1); }},
  };
  int k = 0;
  for (int16_t length : {int16_t(12), int16_t(40)}) {
    for (bool crlf : {false, true}) {
      for (const auto& damage : damages) {
        SCOPED_TRACE(std::to_string(length) + (crlf ? " crlf, " : " lf, ") + damage.name);
        mkset::Set s = sets::people(crlf ? Storage::VariableCrlf : Storage::Variable, 0);
        mkset::Dat& d = s.dats[0];
        d.recordLength = length;
        for (int n = 1; n <= kCount; ++n) {
          std::string line;
          for (int c = 0; c < n * 7 % (length + 1); ++c) line += char('A' + (n + c) % 26);
          d.records->push_back(line);
        }
        d.recordCount = kCount;
        mkset::Placement p = mkset::write(s, dir.file(std::to_string(k++)));
        damage.damage(p.dats[0]);
        const std::string data = harness::readFile(p.dats[0].dataPath);
        const std::string rcf = harness::readFile(p.dats[0].rcfPath);
        for (int from : {1, 7}) {
          SCOPED_TRACE(from);
          const std::vector<std::string> want = blockByBlock(data, rcf, kCount, size_t(length), from);
          ASSERT_GE(want.size(), 100u);
          Opened o;
          open(o, p.setPath);
          ASSERT_NE(o.dat, nullptr);
          // The open holds the block of record 1: one elsewhere first, so the reading starts a block.
          if (from != 1) {
            ASSERT_NE(NOLKDatRecordAZ(o.dat, 30), nullptr);
          }
          sink.clear();
          for (size_t i = 0; i < want.size(); ++i) {
            const int n = from + int(i);
            const char* r = NOLKDatRecordAZ(o.dat, n);
            ASSERT_NE(r, nullptr) << n << ": " << sink.lastText();
            ASSERT_EQ(std::string(r), want[i]) << n;
            ASSERT_EQ(std::string(NOLKDatRecord(o.dat, n), size_t(length)), want[i]) << n;
          }
          EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
          const int next = from + int(want.size());
          if (next <= kCount) {
            EXPECT_EQ(NOLKDatRecordAZ(o.dat, next), nullptr) << next;
            // One message for the failure, naming the record and the file.
            const std::string said = "Record " + std::to_string(next) + " of " + p.dats[0].dataPath + " could not be read";
            ASSERT_EQ(sink.prompts.size(), 1u) << sink.lastText();
            EXPECT_EQ(sink.lastText().substr(0, said.size()), said);
          }
        }
      }
    }
  }
}

TEST_F(Records, MissingFilesFailTheOpenWithAWarning) {
  const struct {
    Storage storage;
    const char* remove;  // which file of the placement
    int id;
    const char* text;
  } rows[] = {
      {Storage::Fixed, "data", 12624, "PEOPLE file not found"},
      {Storage::Compressed, "ccf", 12528, ".CCF file for PEOPLE not found."},
      {Storage::Compressed, "cmp", 12592, ".CMP file for PEOPLE not found."},
      {Storage::Variable, "data", -1, "Can't find PEOPLE."},
      {Storage::Variable, "rcf", -1, "Can't find PEOPLE.rcf."},
  };
  int k = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    mkset::Placement p = mkset::write(sets::people(row.storage), dir.file(std::to_string(k++)));
    const auto& d = p.dats[0];
    std::string victim = std::string(row.remove) == "data" ? d.dataPath
                         : std::string(row.remove) == "rcf" ? d.rcfPath
                         : std::string(row.remove) == "ccf" ? d.ccfPath
                                                            : d.cmpPath;
    fs::remove(victim);
    sink.clear();
    Opened o;
    open(o, p.setPath);
    EXPECT_EQ(o.dat, nullptr);
    ASSERT_EQ(sink.prompts.size(), 1u);
    if (row.id >= 0)
      EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), row.id, row.text));
    else
      EXPECT_EQ(sink.lastText(), row.text);
  }
}

// A stream that expands to `bytes`, as the block files hold them.
std::string compressed(const std::string& bytes) {
  std::string out;
  IoTable t{};
  t.putc = [](int c, void* h) {
    static_cast<std::string*>(h)->push_back(char(c));
    return c;
  };
  t.tell = [](void* h) { return int32_t(static_cast<std::string*>(h)->size()); };
  kompak2::Coder* c = kompak2::LZWOpen(&t, kompak2::kCompress);
  kompak2::LZWCompressMemToFile(c, bytes.data(), int32_t(bytes.size()), &out, kompak2::kWhole);
  kompak2::LZWClose(c);
  return out;
}

TEST_F(Records, DamagedFilesGiveWarningsNotCrashes) {
  struct Row {
    const char* name;
    Storage storage;
    std::function<void(const mkset::Placement::DatPlace&)> damage;
    int record;  // a record that can no longer be read
    // What the one warning then says after the record and its file.
    std::function<std::string(const mkset::Placement::DatPlace&)> why;
    int good;  // a record that still reads right (0: none)
  };
  auto none = [](const auto&) { return std::string(); };
  const Row rows[] = {
      {"fixed data cut short", Storage::Fixed,
       [](const auto& d) { mkset::truncateAt(d.dataPath, 12 * 30 + 5); }, 40,
       [](const auto&) { return std::string(": the data file holds 30 records; it was cut short"); }, 30},
      {"offsets file cut short", Storage::Variable,
       [](const auto& d) { mkset::truncateAt(d.rcfPath, 4 * 30 + 2); }, 35,
       [](const auto& d) { return ": the offsets file " + d.rcfPath + " holds no offset for it"; }, 25},
      {"offset beyond the data", Storage::Variable,
       [](const auto& d) { mkset::putInt32(d.rcfPath, 4 * 39, 0x7FFFFF00); }, 40,
       [](const auto&) { return std::string(": its offset 2147483392 lies outside the data file"); }, 39},
      {"negative offset", Storage::Variable,
       [](const auto& d) { mkset::putInt32(d.rcfPath, 4 * 39, -5); }, 40,
       [](const auto&) { return std::string(": its offset -5 lies outside the data file"); }, 41},
      {"data file cut short", Storage::Variable,
       [](const auto& d) { mkset::truncateAt(d.dataPath, 100); }, 40,
       [](const auto& d) {
         return ": its offset " + std::to_string(offsetAt(harness::readFile(d.rcfPath), 4 * 39)) +
                " lies outside the data file";
       },
       1},
      {"block index cut short", Storage::Compressed,
       [](const auto& d) { mkset::truncateAt(d.ccfPath, 6); }, 45, none, 1},
      {"block offset beyond the blocks", Storage::Compressed,
       [](const auto& d) { mkset::putInt32(d.ccfPath, 4, 1 << 30); }, 21, none, 41},
      {"block stream cut short", Storage::Compressed,
       [](const auto& d) {
         std::string ccf = harness::readFile(d.ccfPath);
         int32_t third = int32_t(uint8_t(ccf[8]) | uint8_t(ccf[9]) << 8);
         mkset::truncateAt(d.cmpPath, third + 3);
       },
       41, none, 21},
      {"block expanding past its 20 records", Storage::Compressed,
       [](const auto& d) {
         // Block 1 replaced by a stream of 21 records.
         std::string stream = compressed(std::string(12 * 21, 'Z'));
         int64_t end = mkset::fileSize(d.cmpPath);
         std::string cmp = harness::readFile(d.cmpPath) + stream;
         harness::writeFile(d.cmpPath, cmp);
         mkset::putInt32(d.ccfPath, 4, int32_t(end));
       },
       21, none, 45},
      {"block holding fewer records", Storage::Compressed,
       [](const auto& d) {
         std::string stream = compressed(std::string(12 * 3, 'Y'));
         int64_t end = mkset::fileSize(d.cmpPath);
         harness::writeFile(d.cmpPath, harness::readFile(d.cmpPath) + stream);
         mkset::putInt32(d.ccfPath, 4, int32_t(end));
       },
       30, none, 1},
      {"flipped block bytes", Storage::Compressed,
       [](const auto& d) {
         std::string ccf = harness::readFile(d.ccfPath);
         int32_t second = int32_t(uint8_t(ccf[4]) | uint8_t(ccf[5]) << 8);
         mkset::flipBytes(d.cmpPath, second + 2, 6);
       },
       0, none, 1},
  };
  int k = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    mkset::Placement p = mkset::write(sets::people(row.storage), dir.file(std::to_string(k++)));
    row.damage(p.dats[0]);
    Opened o;
    open(o, p.setPath);
    ASSERT_NE(o.dat, nullptr) << sink.lastText();
    sink.clear();
    if (row.record) {
      EXPECT_EQ(NOLKDatRecordAZ(o.dat, row.record), nullptr);
      // One warning says which record of which file could not be read, and why where that is known.
      const std::string data = row.storage == Storage::Compressed ? p.dats[0].cmpPath : p.dats[0].dataPath;
      ASSERT_EQ(sink.prompts.size(), 1u) << sink.lastText();
      EXPECT_EQ(sink.lastText(), "Record " + std::to_string(row.record) + " of " + data + " could not be read" +
                                     row.why(p.dats[0]) + ".");
      EXPECT_EQ(NOLKDatRecord(o.dat, row.record), nullptr);
    } else {
      // Damage the expander cannot always see: each record of the block is either refused with a
      // warning or a whole record of the dat's length, and the blocks around it read as written.
      for (int n = 21; n <= 40; ++n) {
        sink.clear();
        const char* r = NOLKDatRecordAZ(o.dat, n);
        if (r) {
          EXPECT_EQ(std::strlen(r), 12u) << "record " << n;
        } else {
          EXPECT_FALSE(sink.prompts.empty()) << "record " << n << " refused without a warning";
        }
      }
      for (int n : {20, 41}) {
        const char* r = NOLKDatRecordAZ(o.dat, n);
        ASSERT_NE(r, nullptr) << "record " << n;
        EXPECT_EQ(std::string(r), sets::padded(sets::record45(n), 12));
      }
    }
    if (row.good) {
      const char* r = NOLKDatRecordAZ(o.dat, row.good);
      ASSERT_NE(r, nullptr) << sink.lastText();
      EXPECT_EQ(std::string(r), sets::padded(sets::record45(row.good), 12));
    }
  }
}

// A file cut while the set is open (a removed disc, a file replaced on a share) still gives the
// records it holds, read front to back in windows larger than what is left before the cut; the
// records past the cut give a warning and nothing.
TEST_F(Records, AFileCutSinceTheOpenGivesTheRecordsBeforeTheCut) {
  constexpr int kCount = 40000;
  auto record = [](int n) {  // 8 to 12 characters
    char text[16];
    std::snprintf(text, sizeof text, "%07d%.*s", n, n % 5, "abcd");
    return std::string(text);
  };
  for (Storage storage : {Storage::Fixed, Storage::Variable, Storage::Compressed}) {
    SCOPED_TRACE(int(storage));
    mkset::Set set = sets::people(storage, 0);
    for (int n = 1; n <= kCount; ++n) set.dats[0].records->push_back(record(n));
    mkset::Placement p = mkset::write(set, dir.file("cut" + std::to_string(int(storage))));
    const auto& d = p.dats[0];
    Opened o;
    open(o, p.setPath);
    ASSERT_NE(o.dat, nullptr);
    ASSERT_NE(NOLKDatRecordAZ(o.dat, 1), nullptr);
    // Cut inside record 30,001 (the 1,501st compressed block); the records of the last few
    // blocks before it may need bytes past the cut, those well before it do not.
    constexpr int kCut = 30001, kWhole = 29800;
    if (storage == Storage::Fixed) mkset::truncateAt(d.dataPath, int64_t(kCut - 1) * 12 + 5);
    if (storage == Storage::Variable)
      mkset::truncateAt(d.dataPath, offsetAt(harness::readFile(d.rcfPath), (kCut - 1) * 4) + 5);
    if (storage == Storage::Compressed)
      mkset::truncateAt(d.cmpPath, offsetAt(harness::readFile(d.ccfPath), (kCut - 1) / 20 * 4) + 5);
    for (int n = 2; n <= kWhole; ++n) {
      const char* r = NOLKDatRecordAZ(o.dat, n);
      ASSERT_NE(r, nullptr) << n << ": " << sink.lastText();
      ASSERT_EQ(std::string(r), sets::padded(record(n), 12)) << n;
    }
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
    EXPECT_EQ(NOLKDatRecordAZ(o.dat, kCut + 100), nullptr);
    EXPECT_FALSE(sink.prompts.empty());
    sink.prompts.clear();
  }
}

TEST_F(Records, DamagedStartFailsTheOpen) {
  // A data file with no whole record, and a dat record whose record length is 0.
  mkset::Placement p = mkset::write(sets::people(Storage::Fixed), dir.file("a"));
  mkset::truncateAt(p.dats[0].dataPath, 5);
  Opened o;
  open(o, p.setPath);
  EXPECT_EQ(o.dat, nullptr);
  EXPECT_EQ(sink.lastText(),
            "Record 1 of " + p.dats[0].dataPath + " could not be read: the data file holds 0 records; it was cut short.");

  mkset::Placement q = mkset::write(sets::people(Storage::Compressed), dir.file("b"));
  mkset::putInt16(q.setPath, q.dats[0].record + 52, 0);
  Opened z;
  open(z, q.setPath);
  EXPECT_EQ(z.dat, nullptr);
  EXPECT_FALSE(sink.prompts.empty());
}

// The record buffer made larger for a projection's output holds all that was asked (and never
// less than a record and its end), and what is written into it never shows in the records read.
TEST_F(Records, RecordBufferGrowsForAProjection) {
  for (Storage storage : {Storage::Variable, Storage::Fixed}) {
    SCOPED_TRACE(int(storage));
    mkset::Placement p = mkset::write(sets::people(storage), dir.file("p" + std::to_string(int(storage))));
    Opened o;
    open(o, p.setPath);
    ASSERT_NE(o.dat, nullptr);
    ASSERT_TRUE(nolk::resizeRecordBuffer(o.dat, 4000));
    std::memset(nolk::recordBuffer(o.dat), 'x', 4000);
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 2)), sets::padded(sets::record45(2), 12));
    // Output written after a read, as a projection writes its record.
    std::memset(nolk::recordBuffer(o.dat), 'y', 4000);
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 3)), sets::padded(sets::record45(3), 12));
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 2)), sets::padded(sets::record45(2), 12));
    ASSERT_TRUE(nolk::resizeRecordBuffer(o.dat, 1));  // never shorter than a record
    std::memset(nolk::recordBuffer(o.dat), 'z', 13);
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 3)), sets::padded(sets::record45(3), 12));
  }
}

// A record's terminated copy is made in its block, whichever way the dat is stored: the byte it
// borrows from the next record is given back at the next read, whichever reading call that is, so
// no record read afterwards, in the block or through NOLKDatRecord's view of the block, ever shows
// the terminator.
TEST_F(Records, ARecordsTerminatorIsGivenBackAtTheNextRead) {
  for (Storage storage : {Storage::Fixed, Storage::Variable, Storage::Compressed}) {
    SCOPED_TRACE(int(storage));
    mkset::Placement p = mkset::write(sets::people(storage), dir.file(std::to_string(int(storage))));
    Opened o;
    open(o, p.setPath);
    ASSERT_NE(o.dat, nullptr);
    auto want = [](int n) { return sets::padded(sets::record45(n), 12); };
    const char* first = NOLKDatRecordAZ(o.dat, 4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first), want(4));
    // The block's view of records 4 and 5 after it, whole.
    const char* block = NOLKDatRecord(o.dat, 4);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, 24), want(4) + want(5));
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 5)), want(5));
    char buffer[16] = {};
    EXPECT_EQ(NOLKDatRecordVB(o.dat, 6, buffer), 12);
    EXPECT_EQ(std::string(NOLKDatRecord(o.dat, 5), 24), want(5) + want(6));
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 45)), want(45));  // the dat's last record
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 44)), want(44));
    EXPECT_EQ(std::string(NOLKDatRecord(o.dat, 44), 24), want(44) + want(45));
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 44)), want(44));  // the same record again
    EXPECT_EQ(std::string(NOLKDatRecordAZ(o.dat, 45)), want(45));
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

}  // namespace
