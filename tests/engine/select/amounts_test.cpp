// Comparisons and ranges on amounts, generated: sets with real fields of 0 to 4 implied decimals,
// with and without a value index, holding negative numbers, blanks and their missing code, and
// selections whose codes are written with and without a decimal point. Each selection's records
// are held to a plain scan of the records' texts: a whole code is in the records' units, a code
// with its point the amount it states; the records a comparison takes in that hold the missing
// code are counted for the selection. Fields without an index are read in runs of records on every
// thread the pass may use: a set of several runs in each storage is held to the plain scan on 1, 2,
// 3 and 8 threads. Quick by default; NOLK_SEED gives the seed and a longer run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "mkset.h"
#include "nolk32.h"

namespace {

constexpr int kFields = 4, kWidth = 8;
const std::string kMissing = "99999999";

struct Amount {
  int implied = 0;
  bool key = false;
};

// A code as written and the amount it states: digits / 10^decimals.
struct Code {
  std::string text;
  int64_t digits = 0;
  int decimals = 0;
};

// Compares a record's whole units m (m / 10^implied) with a code: -1, 0 or 1, exactly.
int compare(int64_t m, int implied, const Code& c) {
  __int128 a = m, b = c.digits;
  for (int k = 0; k < c.decimals; ++k) a *= 10;
  for (int k = 0; k < implied; ++k) b *= 10;
  return a < b ? -1 : a > b ? 1 : 0;
}

Code makeCode(std::mt19937& rng, int implied, const std::vector<int64_t>& held) {
  // Mostly near the numbers the records hold, so that bounds fall on them.
  int64_t units = held.empty() || rng() % 4 == 0 ? int64_t(rng() % 2000000) - 500000 : held[rng() % held.size()];
  if (rng() % 3 == 0) units += int64_t(rng() % 5) - 2;
  Code c;
  if (implied == 0 || rng() % 2 == 0) {  // a whole code: the records' units
    c.text = std::to_string(units);
    c.digits = units;
    c.decimals = implied;
    return c;
  }
  // With its point: the amount, written with the field's decimals, fewer, or more.
  const int decimals = std::max(0, implied + int(rng() % 3) - 1);
  int64_t digits = units;
  for (int k = implied; k < decimals; ++k) digits = digits * 10 + int64_t(rng() % 10) * (digits < 0 ? -1 : 1);
  for (int k = decimals; k < implied; ++k) digits /= 10;
  const bool negative = digits < 0;
  std::string whole = std::to_string(negative ? -digits : digits);
  if (whole.size() <= size_t(decimals)) whole.insert(0, size_t(decimals) + 1 - whole.size(), '0');
  c.text = (negative ? "-" : "") + whole.substr(0, whole.size() - size_t(decimals)) + "." +
           whole.substr(whole.size() - size_t(decimals));
  c.digits = digits;
  c.decimals = decimals;
  return c;
}

// Makes a set of `records` records in dat storage `storage` ("", "variable" or "compressed") and
// holds `selections` selections on it to a plain scan, with the set opened anew on each number of
// threads in `threads` (the selections the same on each).
void runSeed(uint32_t seed, int records, int selections, const std::string& storage = "",
             const std::vector<const char*>& threads = {}) {
  SCOPED_TRACE("seed " + std::to_string(seed) + (storage.empty() ? "" : ", " + storage));
  std::mt19937 rng(seed);
  std::vector<Amount> amounts(kFields);
  std::string description = "set AMOUNTS label \"Amounts\"\ndat D label \"Amounts\" " + storage + "\n";
  for (int f = 0; f < kFields; ++f) {
    amounts[size_t(f)] = {int(rng() % 5), f % 2 == 0};
    description += "field F" + std::to_string(f) + " label \"Amount\" start " + std::to_string(1 + f * kWidth) +
                   " len " + std::to_string(kWidth) + " type 3 implied " + std::to_string(amounts[size_t(f)].implied) +
                   (amounts[size_t(f)].key ? " key indexed" : "") + (rng() % 2 ? " fixed" : "") + "\n  missing \"" +
                   kMissing + "\"\n";
  }
  // Each record: right-aligned whole numbers, negative ones, blanks and the missing code.
  std::vector<std::string> texts(static_cast<size_t>(records));
  std::vector<std::vector<int64_t>> held(kFields);
  for (std::string& r : texts) {
    for (int f = 0; f < kFields; ++f) {
      const uint32_t kind = rng() % 20;
      std::string t;
      if (kind == 0) t = "";
      else if (kind == 1) t = kMissing;
      else t = std::to_string(int64_t(rng() % 1500000) - 300000);
      r += std::string(size_t(kWidth) - t.size(), ' ') + t;
      if (!t.empty()) held[size_t(f)].push_back(std::stoll(t));
    }
    description += "record \"" + r + "\"\n";
  }
  harness::TempDir dir;
  harness::ScriptedSink sink;
  const std::string path = mkset::write(mkset::parse(description), dir.str()).setPath;
  // The selections and what a plain scan finds for each.
  struct Case {
    std::string text;
    int field;
    std::vector<int32_t> want;
    int32_t missingWant = 0;
    bool equal;
  };
  std::vector<Case> cases;
  const char* ops[] = {"=", "!=", "<", "<=", ">", ">=", ":", "!:"};
  for (int s = 0; s < selections; ++s) {
    const int f = int(rng() % kFields);
    const Amount a = amounts[size_t(f)];
    const std::string op = ops[rng() % 8];
    const bool range = op == ":" || op == "!:";
    const Code c = makeCode(rng, a.implied, held[size_t(f)]);
    const Code c2 = makeCode(rng, a.implied, held[size_t(f)]);
    Case k{"F" + std::to_string(f) + op + c.text + (range ? " to " + c2.text : ""), f, {}, 0, op == "="};
    // The plain scan: a blank states no number and meets no condition but what "!=", "<", "<="
    // and "!:" leave of their opposite; the missing code is the number it states.
    for (int r = 0; r < records; ++r) {
      const std::string t = texts[size_t(r)].substr(size_t(f * kWidth), kWidth);
      const size_t at = t.find_first_not_of(' ');
      bool meets;
      if (at == std::string::npos) {
        meets = op == "!=" || op == "<" || op == "<=" || op == "!:";
      } else {
        const int64_t m = std::stoll(t.substr(at));
        const int x = compare(m, a.implied, c);
        if (op == "=") meets = x == 0;
        else if (op == "!=") meets = x != 0;
        else if (op == "<") meets = x < 0;
        else if (op == "<=") meets = x <= 0;
        else if (op == ">") meets = x > 0;
        else if (op == ">=") meets = x >= 0;
        else meets = (x >= 0 && compare(m, a.implied, c2) <= 0) == (op == ":");
      }
      if (!meets) continue;
      k.want.push_back(r + 1);
      k.missingWant += at != std::string::npos && t.substr(at) == kMissing;
    }
    cases.push_back(std::move(k));
  }
  const char* before = std::getenv("NOLK_THREADS");
  const std::string kept = before ? before : "";
  std::vector<const char*> runs = threads;
  if (runs.empty()) runs.push_back(nullptr);  // as many as the machine gives
  for (const char* n : runs) {
    SCOPED_TRACE(std::string("threads ") + (n ? n : "all"));
    if (n) setenv("NOLK_THREADS", n, 1);
    NolkSet* set = NOLKOpen(path.c_str(), "SrFrIrArMrR", 3, 3);
    ASSERT_NE(set, nullptr) << sink.lastText();
    NolkDat* dat = NOLKDatOpen(set, "D");
    ASSERT_NE(dat, nullptr);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.text + (amounts[size_t(k.field)].key ? " (key)" : " (no index)") + " implied " +
                   std::to_string(amounts[size_t(k.field)].implied));
      ASSERT_EQ(NOLKQueryOpen(dat, k.text.c_str(), 0), 1) << sink.lastText();
      std::vector<int32_t> got;
      ASSERT_EQ(NOLKQueryCount(dat), int32_t(k.want.size()));
      if (!k.want.empty())  // an empty result has no records to walk
        for (int32_t r = NOLKQueryFirst(dat); r > 0; r = NOLKQueryNext(dat)) got.push_back(r);
      EXPECT_EQ(got, k.want);
      int16_t field = -1;
      char code[32] = {};
      const int32_t taken = NOLKSelectionMissingTaken(dat, 1, 0, &field, code, sizeof code);
      if (k.equal || k.missingWant == 0) {
        EXPECT_EQ(taken, 0);
      } else {
        EXPECT_EQ(taken, k.missingWant);
        EXPECT_EQ(field, k.field);
        EXPECT_EQ(std::string(code), kMissing);
      }
      EXPECT_EQ(NOLKSelectionMissingTaken(dat, 1, 1, &field, code, sizeof code), 0);
    }
    NOLKDatClose(dat);
    NOLKClose(set);
  }
  if (before) setenv("NOLK_THREADS", kept.c_str(), 1);
  else unsetenv("NOLK_THREADS");
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST(GeneratedAmounts, EverySelectionOnAnAmountSelectsTheRecordsAPlainScanFinds) {
  const char* seedText = std::getenv("NOLK_SEED");
  if (seedText) {
    const uint32_t first = uint32_t(std::strtoul(seedText, nullptr, 10));
    for (uint32_t seed = first; seed < first + 20; ++seed) runSeed(seed, 2000, 400);
  } else {
    for (uint32_t seed = 1; seed <= 3; ++seed) runSeed(seed, 300, 120);
  }
}

// Records of several runs, read side by side on 1, 2, 3 and 8 threads, in each storage: every
// thread count selects what the plain scan finds.
TEST(GeneratedAmounts, SelectionsOnFieldsWithoutAnIndexAreTheSameOnAnyNumberOfThreads) {
  const char* seedText = std::getenv("NOLK_SEED");
  const uint32_t seed = seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : 7;
  const int records = seedText ? 100000 : 31000;
  for (const char* storage : {"", "variable", "compressed"})
    runSeed(seed, records, seedText ? 200 : 24, storage, {"1", "2", "3", "8"});
}

}  // namespace
