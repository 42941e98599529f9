// A statistic's numbers, read in runs of records side by side on several threads, against the
// same field read record after record through NOLKDatRecordAZ: generated sets of each storage
// (fixed, variable with LF or CR LF, compressed) with numbers, blanks, letters and the missing
// code, whole fields and occurrences of a repeating one, a field reaching past the record length,
// and damaged files (lines longer than the record, an offset pointing back, offsets or data cut
// short, a stored block spoiled, a file cut after the open). The numbers are the same to the bit,
// and a set that cannot be read fails with the message of the first record that cannot be.
//
// NOLK_VALUES_SEED sets the first seed and NOLK_VALUES_SETS the number of sets for a longer run;
// by default 200 sets, in about 15 seconds.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <string>
#include <vector>

#include "fieldnumber.h"
#include "fixture.h"
#include "set/readfail.h"
#include "records/recordrun.h"
#include "set_fields.h"
#include "tabinternal.h"

namespace {

using harness::field;

struct Opened {
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  explicit Opened(const std::string& path) {
    set = NOLKOpen(path.c_str(), "SrFrR", 0, 0);
    dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
  }
  ~Opened() {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
};

// What reading the field's records one after another gives: the numbers, or the text of the
// first failure.
struct Plain {
  std::vector<double> values;
  std::string failed;
};

Plain readPlain(NolkDat* dat, int32_t start, int32_t length, int implied, bool fixed, const char* missingCode) {
  Plain p;
  harness::ScriptedSink sink;
  NOLKClearReadFailure();
  const fundo2::NumberRule rule{implied, fixed};
  const double missing = missingCode ? fundo2::missingNumber(missingCode, implied) : std::nan("");
  const int32_t records = NOLKDatRecordCount(dat), recordLength = NOLKDatRecLen(dat);
  const size_t from = size_t(start - 1), end = from + size_t(length);
  for (int32_t r = 1; r <= records; ++r) {
    const char* record = NOLKDatRecordAZ(dat, r);
    if (!record) {
      p.failed = *NOLKReadFailure() ? std::string(NOLKReadFailure()) + " could not be read." : sink.lastText();
      p.values.clear();
      return p;
    }
    std::string text(size_t(length), ' ');
    if (end <= size_t(recordLength)) {
      text.assign(record + from, size_t(length));
    } else {
      const size_t have = strnlen(record, end);
      if (from < have) text.replace(0, have - from, record + from, have - from);
    }
    const double x = fundo2::fieldNumber(text, rule);
    p.values.push_back(x == missing ? std::nan("") : x);
  }
  return p;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A field's text of `length` bytes: `t`, cut to the length, to the right of the field or to its
// left (so that a fixed real's trailing blanks count).
std::string placed(std::string t, size_t length, bool right) {
  t.resize(std::min(t.size(), length));
  if (right) t.insert(0, length - t.size(), ' ');
  t.resize(length, ' ');
  return t;
}

class Values : public ::testing::Test {
 protected:
  harness::TempDir dir;
};

TEST_F(Values, RunsReadOnEveryThreadEqualTheRecordsReadOneByOne) {
  const char* seedText = std::getenv("NOLK_VALUES_SEED");
  const char* setsText = std::getenv("NOLK_VALUES_SETS");
  const uint64_t firstSeed = seedText ? std::strtoull(seedText, nullptr, 10) : 1;
  const int sets = setsText ? std::atoi(setsText) : 200;
  const char* threadsBefore = std::getenv("NOLK_THREADS");
  const std::string keptThreads = threadsBefore ? threadsBefore : "";
  int fastRuns = 0, failures = 0;
  for (uint64_t seed = firstSeed; seed < firstSeed + uint64_t(sets); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint64_t(n)); };
    const int storage = pick(4);  // fixed, variable, variable CR LF, compressed
    const int threads = std::vector<int>{1, 2, 3, 8}[size_t(pick(4))];
    // Across a run's edge (10,240 records) and a block's, now and then a few records only.
    const int32_t count = pick(6) == 0 ? 1 + pick(60) : 9000 + pick(25000);
    const int16_t xLength = int16_t(1 + pick(9));
    const int occurrences = 1 + pick(3);
    const int16_t xStart = int16_t(3 + pick(4));
    const int16_t xEnd = int16_t(xStart + occurrences * xLength - 1);
    // The record length: the fields' end, more, or (rarely) less, so that the last occurrence
    // reaches past the record's end.
    const int choice = pick(10);
    const int16_t recordLength =
        int16_t(choice == 0 ? std::max(int(xStart), xEnd - 1 - pick(xLength)) : xEnd + (choice < 5 ? 0 : pick(40)));
    const int implied = pick(4) - 1;
    const bool fixed = pick(2) == 0;
    const std::string missing = pick(3) ? std::string(size_t(xLength), '9') : "";
    mkset::Set set;
    set.name = "VALS";
    mkset::Dat d;
    d.name = "P";
    d.recordLength = uint16_t(recordLength);
    d.recordCount = count;
    d.variable = storage == 1 || storage == 2;
    d.crlf = storage == 2;
    d.compressed = storage == 3;
    const mkset::Field g = field("G", 1, 2, 2);
    mkset::Field x = field("X", xStart, xLength, 3);
    x.implied = int8_t(implied);
    x.fixed = fixed;
    if (occurrences > 1) {
      x.group = 1;
      x.lastOccurrence = uint8_t(occurrences - 1);
      x.stride = xLength;
    }
    if (!missing.empty()) x.missing = missing;
    d.fields = {g, x};
    const uint64_t textSeed = rng();
    d.recordMaker = [=](int32_t n) {
      std::mt19937_64 r(textSeed ^ (uint64_t(n) * 0x9E3779B97F4A7C15ull));
      std::string text = std::to_string(n % 100);
      text.resize(size_t(xStart - 1), ' ');
      for (int o = 0; o < occurrences; ++o) {
        std::string t;
        switch (r() % 8) {
          case 0: t = ""; break;                                   // blanks
          case 1: t = missing.empty() ? "AB" : missing; break;     // the missing code
          case 2: t = "X1"; break;                                 // no number
          case 3: t = "-" + std::to_string(r() % 1000); break;
          case 4: t = std::to_string(r() % 100) + "." + std::to_string(r() % 100); break;
          default: t = std::to_string(r() % 100000000); break;
        }
        text += placed(t, size_t(xLength), r() % 2);
      }
      text.resize(size_t(recordLength), ' ');
      // Variable lines of every length up to the record's.
      if (d.variable) text.resize(size_t(r() % (size_t(recordLength) + 1)));
      return text;
    };
    set.dats = {d};
    mkset::Placement p = mkset::write(set, dir.file(std::to_string(seed)));
    const auto& place = p.dats[0];
    // Damage, in a set of three.
    const int damage = pick(3) == 0 ? 1 + pick(5) : 0;
    bool cutAfterOpen = false;
    if (damage == 1 && d.variable) {
      // Lines longer than the record: their blocks end early.
      std::string data = harness::readFile(place.dataPath);
      for (int k = 0; k < 3; ++k) {
        size_t at = data.find('\n', size_t(pick(int(std::max<size_t>(data.size(), 1)))));
        if (at != std::string::npos) data.insert(at, std::string(size_t(recordLength) + 5 + pick(200), 'Z'));
      }
      harness::writeFile(place.dataPath, data);
    } else if (damage == 2 && d.variable && count > 60) {
      // A block's offset pointing back.
      const std::string rcf = harness::readFile(place.rcfPath);
      int32_t back = 0;
      std::memcpy(&back, rcf.data() + 4 * pick(20), 4);
      mkset::putInt32(place.rcfPath, 4 * (20 * (1 + pick(count / 20 - 1))), back);
    } else if (damage == 3) {
      // A file cut short: the data, the offsets or the stored blocks.
      const std::string& file = d.compressed ? place.cmpPath : d.variable && pick(2) ? place.rcfPath : place.dataPath;
      mkset::truncateAt(file, mkset::fileSize(file) * (50 + pick(50)) / 100);
    } else if (damage == 4 && d.compressed) {
      // A stored block spoiled.
      std::string cmp = harness::readFile(place.cmpPath);
      const size_t at = size_t(pick(int(cmp.size())));
      for (size_t k = at; k < std::min(cmp.size(), at + 40); ++k) cmp[k] = char(rng());
      harness::writeFile(place.cmpPath, cmp);
    } else if (damage == 5) {
      cutAfterOpen = true;
    }
    // An occurrence by its subscript, the first by subscript 0, a field that does not repeat either way.
    const int16_t subscript = int16_t(pick(occurrences + 1));
    const int32_t at = xStart + int32_t(xLength) * std::max(0, subscript - 1);
    const char* missingCode = missing.empty() ? nullptr : missing.c_str();
    // The reference and the control's dat, both opened before a file is cut.
    Opened ref(p.setPath);
    if (!ref.dat) continue;  // a damaged set that does not open has nothing to read
    ::setenv("NOLK_THREADS", std::to_string(threads).c_str(), 1);
    Opened o(p.setPath);
    ASSERT_NE(o.dat, nullptr);
    if (cutAfterOpen) {
      const std::string& file = d.compressed ? place.cmpPath : place.dataPath;
      mkset::truncateAt(file, mkset::fileSize(file) * 3 / 4);
    }
    const Plain want = readPlain(ref.dat, at, xLength, implied, fixed, missingCode);
    // Runs of a sound set are read by the runs, not record by record.
    if (!damage && at + xLength - 1 <= recordLength) {
      std::vector<char> bytes(size_t(std::min(count, 10240)) * size_t(xLength));
      EXPECT_TRUE(nolk::recordRun(o.dat, 1, std::min(count, 10240), at - 1, xLength, bytes.data()));
      ++fastRuns;
    }
    std::vector<double> got;
    std::string failed;
    const bool read = tabctl::fieldValues(o.dat, 1, subscript, got, failed);
    SCOPED_TRACE("storage " + std::to_string(storage) + ", " + std::to_string(count) + " records, " +
                 std::to_string(threads) + " threads, damage " + std::to_string(damage) + ", at " +
                 std::to_string(at) + " of " + std::to_string(recordLength));
    if (!want.failed.empty()) {
      ++failures;
      EXPECT_FALSE(read);
      EXPECT_EQ(failed, want.failed);
      continue;
    }
    ASSERT_TRUE(read) << failed;
    ASSERT_EQ(got.size(), want.values.size());
    for (size_t r = 0; r < got.size(); ++r)
      ASSERT_TRUE(sameBits(got[r], want.values[r])) << "record " << r + 1 << ": " << got[r] << " against " << want.values[r];
  }
  if (keptThreads.empty()) ::unsetenv("NOLK_THREADS");
  else ::setenv("NOLK_THREADS", keptThreads.c_str(), 1);
  // The cases the sets are made for came up.
  if (sets >= 40) {
    EXPECT_GT(fastRuns, 0);
    EXPECT_GT(failures, 0);
  }
}

// The numbers a table keeps, with a bit for each that counts, are those read record after record,
// on every number of threads: sound sets of each storage read by the runs, variable-length lines
// longer than the record (the runs from the first such block on read one record at a time), a field
// past the record length (every record read one at a time) and a file cut after the open, which
// cannot be read and leaves nothing kept. Every number of these fields fits four bytes: they are
// kept so wherever the implied decimals are 0 to 9.
TEST_F(Values, KeptNumbersAndTheirBitsEqualTheRecordsReadOneByOne) {
  const char* threadsBefore = std::getenv("NOLK_THREADS");
  const std::string keptThreads = threadsBefore ? threadsBefore : "";
  int cut = 0, longLines = 0, failures = 0;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed * 7919);
    auto pick = [&](int n) { return int(rng() % uint64_t(n)); };
    const int storage = int(seed % 3);  // fixed, variable, compressed
    const int threads = std::vector<int>{1, 2, 3, 8}[size_t(seed / 3 % 4)];
    const int32_t count = pick(4) == 0 ? 1 + pick(70) : 20000 + pick(15000);
    const int16_t xLength = int16_t(1 + pick(9));
    const bool past = seed % 8 == 5;  // the field reaches past the record length
    const bool cutAfterOpen = !past && seed % 4 == 2;
    const bool tooLong = storage == 1 && !past && !cutAfterOpen && count > 20000;
    const int implied = pick(4) - 1;
    const bool fixed = pick(2) == 0;
    const std::string missing(size_t(xLength), '9');
    mkset::Set set;
    set.name = "KEPT";
    mkset::Dat d;
    d.name = "P";
    d.recordLength = uint16_t(past ? 2 + xLength - 1 : 2 + xLength + pick(10));
    d.recordCount = count;
    d.variable = storage == 1;
    d.compressed = storage == 2;
    const mkset::Field g = field("G", 1, 2, 2);
    mkset::Field x = field("X", 3, xLength, 3);
    x.implied = int8_t(implied);
    x.fixed = fixed;
    x.missing = missing;
    d.fields = {g, x};
    const uint64_t textSeed = rng();
    const int recordLength = d.recordLength;
    d.recordMaker = [=](int32_t n) {
      std::mt19937_64 r(textSeed ^ (uint64_t(n) * 0x9E3779B97F4A7C15ull));
      std::string text = std::to_string(n % 100);
      text.resize(2, ' ');
      std::string t;
      switch (r() % 6) {
        case 0: t = ""; break;
        case 1: t = missing; break;
        case 2: t = "Z"; break;
        default: t = std::to_string(r() % 100000000); break;
      }
      text += placed(t, size_t(xLength), r() % 2);
      text.resize(size_t(recordLength), ' ');
      return text;
    };
    set.dats = {d};
    mkset::Placement p = mkset::write(set, dir.file(std::to_string(seed)));
    if (tooLong) {
      // A line longer than the record past the first run: its block ends early.
      std::string data = harness::readFile(p.dats[0].dataPath);
      const size_t at = data.find('\n', data.size() * 2 / 3);
      ASSERT_NE(at, std::string::npos);
      data.insert(at, std::string(size_t(recordLength) + 7, 'Z'));
      harness::writeFile(p.dats[0].dataPath, data);
      ++longLines;
    }
    Opened ref(p.setPath);
    ::setenv("NOLK_THREADS", std::to_string(threads).c_str(), 1);
    Opened o(p.setPath);
    ASSERT_NE(o.dat, nullptr);
    if (cutAfterOpen) {
      const std::string& file = d.compressed ? p.dats[0].cmpPath : p.dats[0].dataPath;
      mkset::truncateAt(file, mkset::fileSize(file) * 3 / 4);
      ++cut;
    }
    const Plain want = readPlain(ref.dat, 3, xLength, implied, fixed, missing.c_str());
    tabctl::NumberArray got;
    std::string failed;
    harness::ScriptedSink sink;
    const bool read = tabctl::fieldValues(o.dat, 1, 0, got, failed);
    SCOPED_TRACE("storage " + std::to_string(storage) + ", " + std::to_string(count) + " records, " +
                 std::to_string(threads) + " threads" + (past ? ", past the record" : "") +
                 (cutAfterOpen ? ", cut after the open" : "") + (tooLong ? ", long lines" : ""));
    if (!want.failed.empty()) {
      ++failures;
      EXPECT_FALSE(read);
      EXPECT_EQ(failed, want.failed);
      EXPECT_EQ(got.size(), 0u);
      continue;
    }
    ASSERT_TRUE(read) << failed;
    ASSERT_EQ(got.size(), want.values.size());
    ASSERT_EQ(got.countedWords(), (want.values.size() + 31) / 32);
    EXPECT_EQ(got.narrow() != nullptr, implied >= 0);
    for (size_t r = 0; r < got.size(); ++r) {
      ASSERT_TRUE(sameBits(got.value(r), want.values[r])) << "record " << r + 1;
      const bool counts = !std::isnan(want.values[r]);
      ASSERT_EQ((got.counted()[r / 32] >> (r % 32)) & 1u, counts ? 1u : 0u) << "record " << r + 1;
    }
    // The bits past the last record are clear.
    if (got.size() % 32) {
      EXPECT_EQ(got.counted()[got.size() / 32] >> (got.size() % 32), 0u);
    }
  }
  if (keptThreads.empty()) ::unsetenv("NOLK_THREADS");
  else ::setenv("NOLK_THREADS", keptThreads.c_str(), 1);
  EXPECT_GT(cut, 0);
  EXPECT_GT(longLines, 0);
  EXPECT_GT(failures, 0);
}

// A real's numbers are kept in four bytes a record exactly where every one of them comes back from
// them the same double to the bit, and read again as doubles where one does not: a field whose
// records hold the usual texts (a few digits, a sign, blanks, letters, an exponent form, the missing
// code) and, once, in a later run than the first, the text of the case, read in runs and one record
// at a time. Either way each number is that of the field kept as doubles, and the bits of those
// that count are the same.
TEST_F(Values, NumbersAreKeptInFourBytesExactlyWhereEachComesBackTheSame) {
  struct Case {
    int implied;
    bool fixed;
    const char* text;  // placed at the right of the field unless it ends in blanks
    bool fourBytes;
  };
  const Case cases[] = {
      {0, false, "", true},  // the usual texts alone
      {0, false, "2147483646", true},
      {0, false, "-2147483646", true},
      {0, false, "2147483647", false},  // past the largest kept
      {0, false, "1E10", false},
      {0, false, "-0", false},  // -0.0 would come back as 0.0
      {0, false, "1.5", false},
      {0, false, "1.0", true},
      {2, false, "12345", true},
      {2, false, "-0", false},
      {2, false, "1.25", false},  // 0.0125: a point takes the implied decimals too
      {2, false, "2.5E-1", false},
      {2, false, "123456789012", false},  // a mantissa past four bytes
      {2, true, "15    ", true},           // 1500.00: a fixed real's trailing blanks are zeros
      {2, true, "15          ", false},     // 1.5E9, 1.5E11 hundredths
      {9, false, "-123456789", true},
      {9, false, "3000000000", false},
      {-1, false, "5", false},  // negative implied decimals are always kept as doubles
  };
  const char* usual[] = {"12", "-7", "", "AB", "99", "0", "1E3", "  42  "};
  const int32_t count = 25000, odd = 23000;  // three runs; the case's text in the third
  const char* threadsBefore = std::getenv("NOLK_THREADS");
  const std::string keptThreads = threadsBefore ? threadsBefore : "";
  ::setenv("NOLK_THREADS", "3", 1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' implied " + std::to_string(c.implied) + (c.fixed ? " fixed" : ""));
    mkset::Set set;
    set.name = "FOUR";
    mkset::Dat d;
    d.name = "P";
    d.recordLength = 14;
    d.recordCount = count;
    mkset::Field x = field("X", 3, 12, 3);
    x.implied = int8_t(c.implied);
    x.fixed = c.fixed;
    x.missing = "99";
    // The same texts as a field one byte longer than the record, read one record at a time: a
    // blank after a real that is not fixed changes nothing.
    mkset::Field y = x;
    y.name = "Y";
    y.length = 13;
    d.fields = {field("G", 1, 2, 2), x, y};
    const std::string oddText = c.text;
    d.recordMaker = [&, oddText](int32_t r) {
      std::string t = r == odd && !oddText.empty() ? oddText : usual[size_t(r) % std::size(usual)];
      t.insert(0, 12 - t.size(), ' ');
      return "01" + t;
    };
    set.dats = {d};
    const mkset::Placement p = mkset::write(set, dir.file("four" + std::to_string(n++)));
    Opened o(p.setPath);
    ASSERT_NE(o.dat, nullptr);
    harness::ScriptedSink sink;
    const Plain want = readPlain(o.dat, 3, 12, c.implied, c.fixed, "99");
    ASSERT_EQ(want.values.size(), size_t(count));
    for (int16_t index : {int16_t(1), int16_t(2)}) {
      if (index == 2 && c.fixed) continue;
      SCOPED_TRACE(index == 1 ? "read in runs" : "read one record at a time");
      tabctl::NumberArray four, wide;
      std::string failed;
      {
        harness::Override<bool> narrow(tabctl::keepNumbersNarrow, true);
        ASSERT_TRUE(tabctl::fieldValues(o.dat, index, 0, four, failed)) << failed;
      }
      {
        harness::Override<bool> narrow(tabctl::keepNumbersNarrow, false);
        ASSERT_TRUE(tabctl::fieldValues(o.dat, index, 0, wide, failed)) << failed;
      }
      EXPECT_EQ(four.narrow() != nullptr, c.fourBytes);
      EXPECT_EQ(four.decimals(), c.fourBytes ? c.implied : -1);
      EXPECT_EQ(four.bytes(), size_t(count) * (c.fourBytes ? 4 : 8) + size_t(count + 31) / 32 * 4);
      ASSERT_NE(wide.data(), nullptr);
      ASSERT_EQ(four.size(), size_t(count));
      ASSERT_EQ(wide.size(), size_t(count));
      for (size_t r = 0; r < size_t(count); ++r) {
        ASSERT_TRUE(sameBits(wide.data()[r], want.values[r])) << "record " << r + 1;
        ASSERT_TRUE(sameBits(four.value(r), want.values[r])) << "record " << r + 1;
      }
      for (size_t w = 0; w < wide.countedWords(); ++w) ASSERT_EQ(four.counted()[w], wide.counted()[w]) << "word " << w;
    }
  }
  if (keptThreads.empty()) ::unsetenv("NOLK_THREADS");
  else ::setenv("NOLK_THREADS", keptThreads.c_str(), 1);
}

// The numbers a pass reads page by page, its pages asked by several threads at once in any order,
// are those read record after record: what each page gives the pass (the numbers, the bits of the
// wanted records that count) and what is kept when every page was asked for. Kept, they are those
// fieldValues keeps, in four bytes or as doubles; a page never asked for, or a number that does not
// fit the four bytes taken for it, leaves nothing kept; records of varying length or compressed, or
// a field past the record length, are not read so.
TEST_F(Values, NumbersAPassReadsPageByPageAreThoseReadOneByOne) {
  int unasked = 0, misfits = 0, kept = 0;
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed * 104729);
    auto pick = [&](int n) { return int(rng() % uint64_t(n)); };
    const int32_t count = seed % 4 == 0 ? 1 + pick(100) : 3000 + pick(9000);
    const bool fixed = pick(2) == 0;  // trailing blanks read as zeros
    // Fields of up to 11 bytes, where trailing zeros cannot take a number past four bytes.
    const int16_t xLength = int16_t(3 + pick(fixed ? 7 : 9));
    const int implied = pick(3);
    // Once, a number four bytes do not hold: "1.5" under implied decimals, or "-0".
    const int misfitKind = seed % 5 == 1 ? 1 : seed % 5 == 3 ? 2 : 0;
    // The missing code all nines, or now and then zero (which "-0" would be too).
    const std::string missing = seed % 7 == 2 && misfitKind != 2 ? "0" : std::string(size_t(xLength), '9');
    mkset::Set set;
    set.name = "PAGES";
    mkset::Dat d;
    d.name = "P";
    d.recordLength = uint16_t(2 + xLength + pick(5));
    d.recordCount = count;
    mkset::Field x = field("X", 3, xLength, 3);
    x.implied = int8_t(implied);
    x.fixed = fixed;
    x.missing = missing;
    d.fields = {field("G", 1, 2, 2), x};
    const uint64_t textSeed = rng();
    const int recordLength = d.recordLength;
    d.recordMaker = [=](int32_t n) {
      std::mt19937_64 r(textSeed ^ (uint64_t(n) * 0x9E3779B97F4A7C15ull));
      std::string t;
      switch (r() % 8) {
        case 0: t = ""; break;
        case 1: t = missing; break;
        case 2: t = "Z"; break;
        case 3: t = "+" + std::to_string(r() % 1000); break;
        case 4:  // the largest four bytes hold, where trailing blanks add no zeros
          t = fixed ? "0" : (r() % 2 ? "-" : "") + std::to_string(2147483646 - int64_t(r() % 1000));
          break;
        default: t = std::to_string(int64_t(r() % 2000000) - 1000000); break;
      }
      if (n == 97 && misfitKind) t = misfitKind == 1 ? "1.5" : "-0";
      std::string text = "11" + placed(t, size_t(xLength), r() % 4);
      text.resize(size_t(recordLength), ' ');
      return text;
    };
    set.dats = {d};
    mkset::Placement p = mkset::write(set, dir.file(std::to_string(seed)));
    Opened o(p.setPath);
    ASSERT_NE(o.dat, nullptr);
    const Plain want = readPlain(o.dat, 3, xLength, implied, fixed, missing.c_str());
    ASSERT_TRUE(want.failed.empty()) << want.failed;
    std::unique_ptr<tabctl::PassNumbers> numbers = tabctl::PassNumbers::start(o.dat, 1, 0);
    ASSERT_NE(numbers, nullptr);
    // Pages of 32 to 2,048 records, each wanting some of its records, in a shuffled order; one
    // page left out now and then.
    const int32_t perPage = 32 * (1 + pick(64));
    std::vector<int32_t> pages;
    for (int32_t first = 1; first <= count; first += perPage) pages.push_back(first);
    std::shuffle(pages.begin(), pages.end(), rng);
    const bool leaveOneOut = seed % 3 == 0;
    if (leaveOneOut) pages.pop_back();
    std::atomic<size_t> next{0};
    std::atomic<int> wrong{0};
    auto work = [&] {
      std::vector<double> values(static_cast<size_t>(perPage));
      std::vector<uint32_t> wanted(size_t(perPage) / 32), used(size_t(perPage) / 32);
      for (size_t k; (k = next.fetch_add(1)) < pages.size();) {
        const int32_t first = pages[k], n = std::min(perPage, count - first + 1);
        for (size_t w = 0; w < wanted.size(); ++w) wanted[w] = uint32_t(first * 2654435761u + w * 40503u);
        std::fill(used.begin(), used.end(), 0u);
        if (!numbers->page(first, n, wanted.data(), values.data(), used.data())) {
          ++wrong;
          continue;
        }
        for (int32_t j = 0; j < n; ++j) {
          const double v = want.values[size_t(first - 1 + j)];
          const bool counts = !std::isnan(v), isWanted = (wanted[size_t(j) / 32] >> (j % 32)) & 1u;
          if (!sameBits(values[size_t(j)], v) && (counts || !std::isnan(values[size_t(j)]))) ++wrong;
          if (((used[size_t(j) / 32] >> (j % 32)) & 1u) != uint32_t(counts && isWanted)) ++wrong;
        }
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    tabctl::NumberArray got;
    // Kept only where every number comes back from four bytes the same.
    bool misfit = false;
    for (const double v : want.values) {
      int32_t m;
      misfit = misfit || (!std::isnan(v) && !fundo2::narrowNumber(v, fundo2::narrowScale(implied), m));
    }
    EXPECT_EQ(misfit, misfitKind && count >= 97);
    if (leaveOneOut || misfit) {
      EXPECT_FALSE(numbers->finish(got));
      EXPECT_EQ(got.size(), 0u);
      unasked += leaveOneOut;
      misfits += misfit && !leaveOneOut;
      continue;
    }
    ASSERT_TRUE(numbers->finish(got));
    ++kept;
    tabctl::NumberArray read;
    std::string failed;
    ASSERT_TRUE(tabctl::fieldValues(o.dat, 1, 0, read, failed)) << failed;
    ASSERT_EQ(got.size(), read.size());
    EXPECT_EQ(got.decimals(), read.decimals());
    for (size_t r = 0; r < got.size(); ++r) {
      ASSERT_TRUE(sameBits(got.value(r), read.value(r))) << "record " << r + 1;
      ASSERT_EQ((got.counted()[r / 32] >> (r % 32)) & 1u, (read.counted()[r / 32] >> (r % 32)) & 1u) << r + 1;
    }
  }
  EXPECT_GT(unasked, 0);
  EXPECT_GT(misfits, 0);
  EXPECT_GT(kept, 0);
  // Not read so: records of varying length, compressed ones, a field past the record length.
  for (int kind = 0; kind < 3; ++kind) {
    mkset::Set set;
    set.name = "OTHER";
    mkset::Dat d;
    d.name = "P";
    d.recordLength = kind == 2 ? 6 : 10;
    d.recordCount = 50;
    d.variable = kind == 0;
    d.compressed = kind == 1;
    d.fields = {field("G", 1, 2, 2), field("X", 3, 6, 3)};
    d.recordMaker = [](int32_t n) { return "11" + std::to_string(1000 + n); };
    set.dats = {d};
    Opened o(mkset::write(set, dir.file("other" + std::to_string(kind))).setPath);
    ASSERT_NE(o.dat, nullptr);
    EXPECT_EQ(tabctl::PassNumbers::start(o.dat, 1, 0), nullptr) << kind;
  }
}

// A generated text of 1 to 17 bytes at buffer + 16, its length returned, every byte around it
// anything: from `usual` but one time in `odds`, then from `any`.
size_t generatedText(std::mt19937_64& rng, char (&buffer)[48], int odds, std::string_view usual, std::string_view any) {
  for (char& c : buffer) c = char(rng());
  const size_t length = 1 + rng() % 17;
  const bool plain = rng() % uint64_t(odds) != 0;
  for (size_t i = 0; i < length; ++i) buffer[16 + i] = plain ? usual[rng() % usual.size()] : any[rng() % any.size()];
  return length;
}

// The usual texts' own reading gives fieldNumber's number to the bit, and declines every other
// text: generated texts of 1 to 17 bytes of blanks, signs, digits, points and letters, with the
// bytes around them anything, under implied decimals from -2 to 3 (and 25 and -25, past the exact
// powers of ten), fixed or not.
TEST(UsualNumbers, AreReadAsEveryTextIs) {
  std::mt19937_64 rng(7);
  const char usual[] = "  0123456789-", any[] = " 0123456789-+.EeD9X\0";
  int read = 0;
  for (int k = 0; k < 400000; ++k) {
    char buffer[48];
    char* text = buffer + 16;
    const size_t length = generatedText(rng, buffer, 3, {usual, 13}, {any, 21});
    if (rng() % 4 == 0) {  // digits right or left in the field, as records hold them
      const size_t digits = rng() % (length + 1);
      for (size_t i = 0; i < length; ++i) text[i] = ' ';
      for (size_t i = 0; i < digits; ++i) text[rng() % 2 ? length - 1 - i : i] = char('0' + rng() % 10);
    }
    for (int implied : {-2, -1, 0, 1, 2, 3, 25, -25})
      for (bool fixed : {false, true}) {
        const fundo2::NumberRule rule{implied, fixed};
        double x = 12345;
        if (!fundo2::usualFieldNumber(text, length, rule, x)) {
          ASSERT_EQ(x, 12345);
          continue;
        }
        ++read;
        const double want = fundo2::fieldNumber(std::string_view(text, length), rule);
        ASSERT_TRUE(sameBits(x, want)) << "'" << std::string(text, length) << "' " << implied << " " << fixed << ": " << x
                                       << " against " << want;
      }
  }
  EXPECT_GT(read, 1000000);  // most texts of the usual kind were read
}

// A usual text read straight into four bytes is the number read as a double and then kept in
// four bytes: the same m, given back the same double to the bit; declined wherever the double is
// not kept so (-0, past 2^31 - 1, more zeros than fit) and never where the double is kept so but
// for a fixed real's many trailing zeros. Generated texts of 1 to 17 bytes, digits mostly, under
// implied decimals 0 to 9, fixed or not.
TEST(UsualNumbers, ReadStraightIntoFourBytesAreTheDoublesKeptInFourBytes) {
  std::mt19937_64 rng(11);
  const char usual[] = "  0123456789-+", any[] = " 0123456789-.E";
  int straight = 0;
  for (int k = 0; k < 300000; ++k) {
    char buffer[48];
    char* text = buffer + 16;
    const size_t length = generatedText(rng, buffer, 4, {usual, 14}, {any, 14});
    if (rng() % 2 == 0) {  // a sign and digits, right or left in the field, near 2^31 now and then
      std::string t = (rng() % 3 == 0 ? "-" : "") +
                      std::to_string(rng() % 4 == 0 ? 2147483646 - int64_t(rng() % 3) + int64_t(rng() % 3)
                                                    : int64_t(rng() % 100000000) / int64_t(1 + rng() % 10000));
      t.resize(std::min(t.size(), length));
      const size_t at = rng() % 2 ? length - t.size() : 0;
      for (size_t i = 0; i < length; ++i) text[i] = ' ';
      std::memcpy(text + at, t.data(), t.size());
    }
    for (int implied = 0; implied <= 9; ++implied)
      for (bool fixed : {false, true}) {
        const fundo2::NumberRule rule{implied, fixed};
        const double scale = fundo2::narrowScale(implied);
        double x = 0;
        int32_t kept = 0;
        const bool usual = fundo2::usualFieldNumber(text, length, rule, x);
        const bool keeps = usual && fundo2::narrowNumber(x, scale, kept);
        int32_t m = 12345;
        if (!fundo2::usualNarrowNumber(text, length, rule, m)) {
          ASSERT_EQ(m, 12345);
          // Declined where kept only when the trailing blanks of a fixed real are too many zeros,
          // or at 2^31 - 1, which the double's own test decides.
          ASSERT_TRUE(!keeps || (fixed && kept == 0) || std::abs(int64_t(kept)) == 2147483647)
              << "'" << std::string(text, length) << "' " << implied;
          continue;
        }
        ++straight;
        ASSERT_TRUE(keeps) << "'" << std::string(text, length) << "' " << implied << " " << fixed;
        ASSERT_EQ(m, kept) << "'" << std::string(text, length) << "' " << implied << " " << fixed;
        ASSERT_TRUE(sameBits(fundo2::wideNumber(m, scale), x)) << "'" << std::string(text, length) << "'";
      }
  }
  EXPECT_GT(straight, 2000000);  // most texts of the usual kind were read straight
}

// Numbers put in four bytes two a step are those put one at a time, and both say the same of
// whether they all fit: generated runs of 0 to 40 numbers under decimals 0 to 9, each a whole
// number over the power of ten (up to and past 2^31), one over a tenth of it, -0.0, NaN, an
// infinity or any double, at any offset.
TEST(FourByteNumbers, TwoAStepAreThoseOfOneAtATime) {
  std::mt19937_64 rng(11);
  int fitting = 0, misfits = 0;
  std::vector<double> x(48);
  std::vector<int32_t> fast(48), plain(48);
  for (int round = 0; round < 200000; ++round) {
    const int decimals = int(rng() % 10);
    const double scale = fundo2::narrowScale(decimals);
    const size_t at = rng() % 4, n = rng() % 41;
    // Mostly numbers that fit, so that a run of them all fits now and then.
    const bool rare = rng() % 3 == 0;
    for (size_t k = 0; k < n; ++k) {
      const int64_t m = int64_t(rng() % (rng() % 8 == 0 ? 4294967296ull : 2000000ull)) - (rng() % 2 ? 0 : 1000000);
      switch (rare ? rng() % 6 : 0) {
        case 0: x[at + k] = double(m) / scale; break;
        case 1: x[at + k] = double(m) / (scale * 10); break;
        case 2: x[at + k] = -0.0; break;
        case 3: x[at + k] = std::nan(""); break;
        case 4: x[at + k] = rng() % 2 ? HUGE_VAL : -HUGE_VAL; break;
        default: {
          const uint64_t bits = rng();
          std::memcpy(&x[at + k], &bits, sizeof bits);
        }
      }
    }
    bool want = true;
    for (size_t k = 0; k < n; ++k) {
      plain[k] = fundo2::kNarrowLeftOut;
      if (x[at + k] == x[at + k]) want &= fundo2::narrowNumber(x[at + k], scale, plain[k]);
    }
    const bool got = fundo2::narrowNumbers(x.data() + at, int32_t(n), scale, fast.data());
    ASSERT_EQ(got, want) << "round " << round;
    (want ? fitting : misfits)++;
    if (!want) continue;
    for (size_t k = 0; k < n; ++k) {
      ASSERT_EQ(fast[k], plain[k]) << "round " << round << " number " << k;
      // A NaN of any bits is left out, and comes back as the NaN of a left-out number.
      const double back = fundo2::wideNumber(fast[k], scale);
      ASSERT_TRUE(std::isnan(x[at + k]) ? std::isnan(back) : sameBits(back, x[at + k]))
          << "round " << round << " number " << k;
    }
  }
  EXPECT_GT(fitting, 10000);
  EXPECT_GT(misfits, 10000);
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// A field's numbers that the process's memory cannot hold end the reading with why (the table
// says it is incomplete), where the program ended before; either room for them. The child
// process's address space is held to what it has and a little more.
TEST_F(Values, NumbersTheMemoryCannotHoldAreRefusedWithWhy) {
  mkset::Set set;
  set.name = "BIG";
  mkset::Dat d;
  d.name = "P";
  d.recordLength = 6;
  d.recordCount = 400000;  // 3.2 MB of numbers
  d.fields = {field("AMOUNT", 1, 6, 3)};
  d.recordMaker = [](int32_t n) {
    std::string t = std::to_string(n % 999983);
    t.insert(0, 6 - t.size(), ' ');
    return t;
  };
  set.dats = {d};
  const mkset::Placement p = mkset::write(set, dir.file("big"));
  for (bool array : {false, true}) {
    SCOPED_TRACE(array ? "kept numbers" : "a vector");
    auto child = [&] {
      Opened o(p.setPath);
      if (!o.dat) std::_Exit(3);
      ::setenv("NOLK_THREADS", "1", 1);
      long pages = 0;
      std::FILE* statm = std::fopen("/proc/self/statm", "r");
      if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(4);
      std::fclose(statm);
      const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 20);
      const rlimit limit{room, room};
      if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(5);
      std::string failed;
      harness::ScriptedSink sink;
      tabctl::NumberArray kept;
      std::vector<double> values;
      const bool read = array ? tabctl::fieldValues(o.dat, 0, 0, kept, failed)
                              : tabctl::fieldValues(o.dat, 0, 0, values, failed);
      std::fprintf(stderr, "%s\n", failed.c_str());
      std::_Exit(!read && failed == "there is not memory enough for the numbers of AMOUNT in 400000 records." &&
                         kept.size() == 0 && values.empty()
                     ? 0
                     : 1);
    };
    EXPECT_EXIT(child(),
        ::testing::ExitedWithCode(0), "not memory enough");
  }
}
#endif
