// Small sets whose tables are checked against their own records, counted in one pass and cell by
// cell: a selection of one code held as a record list under a table whose pass is run again (a
// repeating field, a recode of categories that share records); an occurrence's own codes; a
// fixed real's trailing blanks and a missing code read as one number by the index, the
// selection and the statistics; a weight of -1.0 at a page's edges and on the last record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine.h"
#include "fixture.h"
#include "set_fields.h"
#include "tabinternal.h"

namespace {

// The cells of a build by place, and the numbers of its number cells in row order.
struct Cells {
  std::map<std::pair<int, int>, tabfix::Event> at;
  std::vector<double> numbers() const {
    std::vector<double> out;
    for (const auto& [place, e] : at)
      if (e.kind == 'N') out.push_back(e.number);
    return out;
  }
};

Cells build(tabctl::Tab& tab, tabfix::Recorder& rec, const std::string& expression, bool onePass) {
  harness::Override<bool> pass(tabctl::countInOnePass, onePass);
  rec.events.clear();
  EXPECT_TRUE(tab.Build(expression, 1, 1)) << tab.ParseError();
  Cells c;
  for (const tabfix::Event& e : rec.events) c.at[{e.row, e.col}] = e;
  return c;
}

const char* kSmall = R"set(
set PASS label "Pass again"
dat P label "Persons" hasweights
field G label "Group" start 1 len 2 type 1 key indexed
field K label "Kinds" start 3 len 1 type 2 key indexed distinct repeat 2 1 1
field A label "Age" start 7 len 1 type 2 key indexed
field W label "Weight" start 8 len 1 type 3 weighted weights 1 2 1 3 1 2 2 1 4 1
record "NE123 1"
record "SW456 2"
record "NE78  3"
record "NE18  1"
record "SW2   2"
record "NE327 3"
record "NW8   1"
record "NE6   2"
record "SW13  3"
record "NE2   1"
)set";

// A table crossing a repeating field without a subscript, or a recode whose categories share
// records, runs its pass again; a selection of one code kept as a record list is walked again from
// its start: every cell is the count of the selected records that hold its code.
TEST(TabRecords, APassRunAgainWalksTheSelectionFromItsStart) {
  const mkset::Set set = mkset::parse(kSmall);
  const std::vector<std::string>& records = *set.dats[0].records;
  const std::vector<double>& weights = set.dats[0].fields[3].weights;
  tabfix::Bound b("P", kSmall);
  ASSERT_NE(b.set, nullptr);
  harness::ScriptedSink prompts;
  const std::string recodes = b.dir.file("ages.rcd");
  harness::writeFile(recodes, "#recode AR \"Ages\"\r\n   on A =1|2 \"Younger\", =2|3 \"Older\";\r\n");
  ASSERT_TRUE(b.tab->AttachRecodes(recodes, false)) << b.tab->RecodeErrorText();
  auto holds = [&](const std::string& r, int kind) {
    for (int k = 0; k < 3; ++k)
      if (r[size_t(2 + k)] == char('0' + kind)) return true;
    return false;
  };
  auto sum = [&](bool weighted, const std::function<bool(const std::string&)>& in) {
    double n = 0;
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].compare(0, 2, "NE") == 0 && in(records[i])) n += weighted ? weights[i] : 1;
    return n;
  };
  b.tab->setSelection("G=NE");
  for (bool weighted : {false, true}) {
    b.tab->setWeight(weighted ? "W" : "");
    std::vector<double> kinds, ages;
    for (int kind = 1; kind <= 8; ++kind) kinds.push_back(sum(weighted, [&](const std::string& r) { return holds(r, kind); }));
    ages.push_back(sum(weighted, [](const std::string&) { return true; }));
    ages.push_back(sum(weighted, [](const std::string& r) { return r[6] == '1' || r[6] == '2'; }));
    ages.push_back(sum(weighted, [](const std::string& r) { return r[6] == '2' || r[6] == '3'; }));
    for (bool onePass : {true, false}) {
      SCOPED_TRACE("weighted " + std::to_string(weighted) + " one pass " + std::to_string(onePass));
      EXPECT_EQ(build(*b.tab, b.recorder, "K,#/zeros", onePass).numbers(), kinds);
      EXPECT_EQ(build(*b.tab, b.recorder, "#+AR,#/zeros", onePass).numbers(), ages);
      // Without /zeros only the kinds no selected record holds are left out.
      std::vector<double> held;
      for (double n : kinds)
        if (n != 0) held.push_back(n);
      EXPECT_EQ(build(*b.tab, b.recorder, "K,#", onePass).numbers(), held);
    }
  }
}

// F[s] has a row for each code its occurrence holds, no row for the other codes of the field.
TEST(TabRecords, AnOccurrenceHasItsOwnCodes) {
  tabfix::Bound b("P", kSmall);
  ASSERT_NE(b.set, nullptr);
  harness::ScriptedSink prompts;
  for (bool onePass : {true, false}) {
    SCOPED_TRACE(onePass);
    // The third occurrence holds 3, 6 and 7 (no record holds another code there).
    const Cells c = build(*b.tab, b.recorder, "K[3],#/zeros", onePass);
    EXPECT_EQ(c.numbers(), (std::vector<double>{1, 1, 1}));
    std::vector<std::string> texts;
    for (const auto& [place, e] : c.at)
      if (e.kind == 'T') texts.push_back(e.text);
    for (const std::string& t : texts) EXPECT_EQ(t.find("n/a"), std::string::npos) << t;
  }
}

// One number for each text, whoever reads it: the statistics of a field, the code of the value
// index that holds the record, the selection of that code, and the field's missing code.
TEST(TabRecords, ARecordsTextIsOneNumberToEveryReader) {
  struct Rule {
    int implied;
    bool fixed;
  };
  const std::vector<std::string> texts = {"15    ", "  15  ", "    15", "1500  ", "150000", "-15   ", " -1.5 ",
                                          "1.5   ", "1E2   ", " 12D-1", "+7    ", "0     ", "  99  ", "    99",
                                          "99    ", "2.50  ", "-0.001", "12345 "};
  for (const Rule rule : {Rule{2, true}, Rule{2, false}, Rule{0, true}, Rule{3, false}, Rule{1, true},
                          Rule{-2, false}, Rule{-1, true}}) {
    SCOPED_TRACE("implied " + std::to_string(rule.implied) + " fixed " + std::to_string(rule.fixed));
    harness::TempDir dir;
    mkset::Set set = harness::oneRealField(texts, rule.implied, rule.fixed);
    set.dats[0].fields[0].missing = "99";
    const std::string path = mkset::write(set, dir.str()).setPath;
    NolkSet* handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
    ASSERT_NE(handle, nullptr);
    NolkDat* dat = NOLKDatOpen(handle, "P");
    ASSERT_NE(dat, nullptr);
    harness::ScriptedSink prompts;
    // The statistics' numbers.
    std::vector<double> values;
    std::string failed;
    ASSERT_TRUE(tabctl::fieldValues(dat, 0, 0, values, failed)) << failed;
    const double missing = fundo2::missingNumber("99", rule.implied);
    // The code whose records the index gives each record.
    std::vector<double> indexed(texts.size(), std::nan(""));
    NolkField* field = NOLKIthFieldOpen(dat, 0, 0, 1);
    ASSERT_NE(field, nullptr);
    for (int32_t i = 0; NOLKIthCode(field, i); ++i) {
      double code = 0;
      ASSERT_TRUE(NOLKIthCodeReal(field, i, &code));
      // The selection of the code, as a table's category states it.
      char text[64];
      ASSERT_GT(NOLKFloat2SelectionCode(NOLKIthCode(field, i), -rule.implied, rule.fixed, text, sizeof text), 0);
      ASSERT_NE(NOLKQueryOpen(dat, (std::string("X=") + text).c_str(), 0), 0) << text;
      for (int32_t r = NOLKQueryFirst(dat); r > 0; r = NOLKQueryNext(dat)) indexed[size_t(r - 1)] = code;
      NOLKQueryClose(dat);
    }
    NOLKFieldClose(field);
    for (size_t r = 0; r < texts.size(); ++r) {
      SCOPED_TRACE("'" + texts[r] + "'");
      const double read = fundo2::fieldNumber(texts[r], {rule.implied, rule.fixed});
      ASSERT_FALSE(std::isnan(read));
      // The index's code is kept to twelve significant digits, as every texts' here is.
      EXPECT_DOUBLE_EQ(indexed[r], read);
      if (read == missing) EXPECT_TRUE(std::isnan(values[r])) << values[r];
      else EXPECT_EQ(values[r], read);
    }
    NOLKDatClose(dat);
    NOLKClose(handle);
  }
}

// A weight of -1.0 on a page's first or last record, or on the dat's last, makes the weighted
// count of every cell that holds the record infinite (shown unavailable), in one pass as cell by
// cell, on both set versions and with a budget that takes a page at a time.
TEST(TabRecords, AWeightOfMinusOneAtAPagesEdgeLeavesNoNumber) {
  for (mkset::Version version : {mkset::Version::V2, mkset::Version::V1}) {
    const int32_t page = mkset::MapWriter(version).recordsPerPage();
    for (int32_t records : {37, page, page + 1, 2 * page}) {
      for (int32_t minusOne : {records, page, page + 1, 1}) {
        if (minusOne > records) continue;
        SCOPED_TRACE("version " + std::to_string(int(version)) + " records " + std::to_string(records) +
                     " -1.0 at " + std::to_string(minusOne));
        harness::TempDir dir;
        mkset::Set set;
        set.name = "EDGE";
        mkset::Dat d;
        d.name = "P";
        d.hasWeights = true;
        d.recordCount = records;
        d.recordMaker = [](int32_t n) { return std::to_string(1 + n % 3); };
        mkset::Field s = harness::field("S", 1, 1, 2, "Kind", true);
        mkset::Field w = harness::field("W", 2, 1, 3, "Weight");
        w.weighted = true;
        w.weights.assign(size_t(records), 0.5);
        w.weights[size_t(minusOne - 1)] = -1.0;
        d.fields = {s, w};
        set.dats = {d};
        mkset::Options options;
        options.version = version;
        const std::string path = mkset::write(set, dir.str(), options).setPath;
        NolkSet* handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
        ASSERT_NE(handle, nullptr);
        const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
        harness::ScriptedSink prompts;
        for (int64_t budget : {int64_t(64) << 20, int64_t(1) << 20}) {
          nolk::setMemoryBudget(handle, budget);
          auto tab = tabctl::makeTab();
          tabfix::Recorder rec;
          rec.attach(*tab);
          tab->Use(usage, "P");
          tab->setWeight("W");
          for (bool onePass : {true, false}) {
            SCOPED_TRACE("one pass " + std::to_string(onePass) + " budget " + std::to_string(budget));
            const Cells c = build(*tab, rec, "#+S,#/zeros", onePass);
            // Rows: Total, then kinds 1, 2, 3; the record with -1.0 is of kind 1 + minusOne % 3.
            std::vector<char> kinds;
            for (const auto& [place, e] : c.at)
              if (place.second == 3 && place.first >= 3) kinds.push_back(e.kind);
            ASSERT_EQ(kinds.size(), 4u) << [&] {
              std::string all;
              for (const auto& [place, e] : c.at) all += tabfix::show(e) + "\n";
              return all;
            }();
            for (int row = 0; row < 4; ++row) {
              const bool infinite = row == 0 || row == 1 + minusOne % 3;
              EXPECT_EQ(kinds[size_t(row)], infinite ? 'T' : 'N') << "row " << row;
            }
          }
        }
        automation::unregisterUsage(usage);
        NOLKClose(handle);
      }
    }
  }
}

}  // namespace

namespace {

// A file of an open set written over, or replaced, while a control is bound: the next build counts
// nothing, says that the set changed on disk and should be opened again, and so does every build
// after it; a set opened anew counts the new records. A file written over within the same second
// (another nanosecond), or in place with its old times put back as cp -p, rsync -t --inplace and
// tar do, is as changed as any other.
TEST(TabRecords, ASetChangedOnDiskIsNotCountedAgain) {
  for (const char* how : {"written over", "replaced", "weights written over", "written over in the same second",
                          "written over with its old times"}) {
    SCOPED_TRACE(how);
    harness::TempDir dir;
    mkset::Set set = mkset::parse(kSmall);
    const mkset::Placement placed = mkset::write(set, dir.str());
    NolkSet* handle = NOLKOpen(placed.setPath.c_str(), "SrFrIrArMrRr", 0, 0);
    ASSERT_NE(handle, nullptr);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
    harness::ScriptedSink prompts;
    auto tab = tabctl::makeTab();
    tabfix::Recorder rec;
    rec.attach(*tab);
    ASSERT_NE(tab->Use(usage, "P"), 0);
    tab->setWeight("W");
    const std::vector<double> before = build(*tab, rec, "#+A,#/zeros", true).numbers();
    EXPECT_EQ(before, (std::vector<double>{18, 7, 4, 7}));
    const std::string& data = placed.dats[0].dataPath;
    if (std::string(how) == "written over") {
      // The same length, other ages.
      std::string text = harness::readFile(data);
      for (char& c : text)
        if (c == '1') c = '3';
      harness::writeFile(data, text);
    } else if (std::string(how) == "replaced") {
      const std::string other = dir.file("other.dat");
      harness::writeFile(other, harness::readFile(data));
      ASSERT_EQ(std::rename(other.c_str(), data.c_str()), 0);
    } else if (std::string(how) == "weights written over") {
      std::string aux = harness::readFile(placed.auxPath);
      aux.back() ^= 1;
      harness::writeFile(placed.auxPath, aux);
    } else {
      // The same length and other ages, written in place; then the data file's modification time
      // is put back to the second it had, with another nanosecond, or to exactly what it was.
      struct stat old {};
      ASSERT_EQ(::stat(data.c_str(), &old), 0);
      std::string text = harness::readFile(data);
      for (char& c : text)
        if (c == '1') c = '3';
      {
        std::fstream out(data, std::ios::in | std::ios::out | std::ios::binary);
        out.write(text.data(), std::streamsize(text.size()));
      }
      struct timespec times[2] = {old.st_atim, old.st_mtim};
      if (std::string(how) == "written over in the same second")
        times[1].tv_nsec = (old.st_mtim.tv_nsec + 1) % 1000000000;
      ASSERT_EQ(::utimensat(AT_FDCWD, data.c_str(), times, 0), 0);
      struct stat now {};
      ASSERT_EQ(::stat(data.c_str(), &now), 0);
      ASSERT_EQ(now.st_size, old.st_size);
      ASSERT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
    }
    for (int k = 0; k < 2; ++k) {
      rec.events.clear();
      EXPECT_FALSE(tab->Build("#+A,#/zeros", 1, 1));
      EXPECT_TRUE(rec.events.empty());
      EXPECT_NE(tab->BuildError().find("changed on disk after it was opened: open the set again"), std::string::npos)
          << tab->BuildError();
    }
    tab.reset();
    automation::unregisterUsage(usage);
    NOLKClose(handle);
  }
}

}  // namespace
