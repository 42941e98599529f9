// Counts, percents and rates of built tables against a brute-force computation over the records of
// a larger survey set (both set versions), written here from the records and weights alone, with
// and without a weight and a selection.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "engine.h"
#include "maps/maps.h"
#include "fixture.h"

namespace {

// The person dat's 3000 records come from a seeded draw, and the population dat holds one record
// per SEX and AGEG pair, "11" to "25", whose PP weights are listed in that same record order, so
// the weight of sex s and age group a sits at index (s - 1) * 5 + a - 1.
const char* kSurvey = R"set(
set SURV label "Tab oracle survey"
dat PERSON label "Persons" records 3000 level 1 key 1 PID hasweights pop 2 data survey 77
field PID label "Person" start 1 len 5 type 2 key indexed pk 1
field SEX label "Sex" start 6 len 1 type 2 key indexed few
  value 1 "Male"
  value 2 "Female"
  draw 1:48 2:52
field AGEG label "Age group" start 7 len 1 type 2 key indexed
  draw 1:20 2:25 3:25 4:20 5:10
field REGION label "Region" start 8 len 2 type 1 key indexed
  draw N:30 E:20 S:25 W:15 NY:10
field PW label "Person weight" start 10 len 8 type 3 weighted weights random 5 0.5 3.0
dat POP label "Population" popfile
field SEX label "Sex" start 1 len 1 type 2 key indexed
field AGEG label "Age group" start 2 len 1 type 2 key indexed
field PP label "People" start 3 len 1 type 3 weighted rateweight weights 1000 2000 3000 4000 500 1500 2500 3500 4500 600
record "11"
record "12"
record "13"
record "14"
record "15"
record "21"
record "22"
record "23"
record "24"
record "25"
)set";

// One person record decoded from its fixed columns, with the record's weight beside it, so the
// brute-force counts need nothing from the engine.
struct Rec {
  int pid, sex, age;
  std::string region;
  double w;
};
// The person dat's records as the survey's description made them.
std::vector<Rec> recordsOf(const mkset::Dat& person) {
  std::vector<Rec> recs;
  for (size_t i = 0; i < person.records->size(); ++i) {
    // The offsets follow the field starts, counted from one: PID at 1 for 5 characters, SEX at 6,
    // AGEG at 7, REGION at 8 for 2.
    const std::string& t = (*person.records)[i];
    std::string g = t.substr(7, 2);
    // REGION's codes are right-aligned in two characters, so leading blanks are dropped before
    // comparing: " W" becomes "W", while "NY" is kept as it is.
    g.erase(0, g.find_first_not_of(' '));
    // PW is the fifth field (PID, SEX, AGEG, REGION, PW), hence index 4, and its weights are
    // indexed by record number, in step with the records.
    recs.push_back({std::stoi(t.substr(0, 5)), t[5] - '0', t[6] - '0', g, person.fields[4].weights[i]});
  }
  return recs;
}

using Pred = std::function<bool(const Rec&)>;

struct Axis {
  std::vector<Pred> paths;
};

// Predicates on one record; a table cell's records are those passing both its row's and its
// column's predicate.
Pred all() { return [](const Rec&) { return true; }; }
Pred sex(int s) { return [s](const Rec& r) { return r.sex == s; }; }
Pred age(int a) { return [a](const Rec& r) { return r.age == a; }; }
Pred region(std::string g) { return [g](const Rec& r) { return r.region == g; }; }
Pred both(Pred a, Pred b) { return [a, b](const Rec& r) { return a(r) && b(r); }; }

std::vector<Pred> ages() { return {age(1), age(2), age(3), age(4), age(5)}; }
// In the field's code order: the codes are right-aligned texts, so " W" comes before "NY".
std::vector<Pred> regions() { return {region("E"), region("N"), region("S"), region("W"), region("NY")}; }
// Puts a leading predicate, usually all(), ahead of the categories, the way a "#" total row or
// column comes before a field's codes.
std::vector<Pred> with(Pred first, std::vector<Pred> rest) {
  rest.insert(rest.begin(), first);
  return rest;
}

// Whole is the "%" column of a row-percent table: its own count over itself, 100 whenever the
// count is above zero.
enum class Stat { Count, Whole, RowPercent, ColumnPercent, Rate };  // Whole: a percent of itself

// S and H locate the data cells: row i sits at 1 + H + i + 1 and column j at 1 + S + j, so with S
// = 2 and H = 2 the first data cell is at row 4, column 3.
struct Case {
  const char* expression;
  int S, H;  // stub columns, heading rows
  std::vector<Pred> rows, cols;
  std::function<Stat(size_t col)> stat;
};

TEST(TabOracle, CellsEqualABruteForceCountOfTheRecords) {
  for (mkset::Version version : {mkset::Version::V2, mkset::Version::V1}) {
    harness::TempDir dir;
    mkset::Set set = mkset::parse(kSurvey);
    mkset::Options options;
    options.version = version;
    std::string path = mkset::write(set, dir.str(), options).setPath;
    const mkset::Dat& person = set.dats[0];
    const std::vector<Rec> recs = recordsOf(person);
    // The third field of the population dat, PP, carries the population counts used as the base of
    // rates.
    const std::vector<double>& popWeights = set.dats[1].fields[2].weights;
    // Sums the population of every SEX and AGEG pair passing t, probing with a record that holds
    // only sex and age, so t may test nothing else.
    auto pop = [&](const Pred& t) {
      double sum = 0;
      for (int s = 1; s <= 2; ++s)
        for (int a = 1; a <= 5; ++a)
          if (t(Rec{0, s, a, "", 0})) sum += popWeights[size_t((s - 1) * 5 + a - 1)];
      return sum;
    };

    NolkSet* handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
    ASSERT_NE(handle, nullptr);
    int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
    harness::ScriptedSink prompts;
    prompts.allowUnscriptedOk = false;

    // Rows and columns are listed in the order the table writes them: the total first, then each
    // category.
    const std::vector<Case> cases = {
        {"#+SEX+REGION,#+AGEG/zeros", 2, 2, with(all(), {sex(1), sex(2), region("E"), region("N"),
                                                          region("S"), region("W"), region("NY")}),
         with(all(), ages()), [](size_t) { return Stat::Count; }},
        {"#+SEX*REGION,%+AGEG%/zeros", 4, 2, [] {
           // SEX outer and REGION inner, so the rows run total, then male in each region, then
           // female in each region.
           std::vector<Pred> r = {all()};
           for (int s = 1; s <= 2; ++s)
             for (const Pred& g : regions()) r.push_back(both(sex(s), g));
           return r;
         }(),
         with(all(), ages()), [](size_t j) { return j == 0 ? Stat::Whole : Stat::RowPercent; }},
        {"AGEG%,#+REGION/zeros", 2, 2, ages(), with(all(), regions()),
         [](size_t) { return Stat::ColumnPercent; }},
        {"#+SEX,#@ per 100000+AGEG@ per 100000/zeros", 2, 2, {all(), sex(1), sex(2)}, with(all(), ages()),
         [](size_t) { return Stat::Rate; }},
    };
    // Selections, and what part of them the population (keyed by SEX and AGEG) shares.
    struct Selection {
      // The population is keyed only by SEX and AGEG, so only the part of a selection about those
      // fields narrows a rate's base: for "PID<=1500 and AGEG!=5" that part is AGEG!=5.
      const char* text;
      Pred records, population;
    } selections[] = {
        {"", all(), all()},
        {"PID<=1500 and AGEG!=5", [](const Rec& r) { return r.pid <= 1500 && r.age != 5; },
         [](const Rec& r) { return r.age != 5; }},
    };
    for (bool weighted : {false, true}) {
      for (const Selection& sel : selections) {
        for (const Case& c : cases) {
          SCOPED_TRACE(std::string(c.expression) + " weighted " + std::to_string(weighted) +
                       " selection " + sel.text + " version " + std::to_string(int(version)));
          auto tab = tabctl::makeTab();
          tabfix::Recorder rec;
          rec.attach(*tab);
          tab->Use(usage, "person");
          if (weighted) tab->setWeight("PW");
          tab->setSelection(sel.text);
          ASSERT_TRUE(tab->Build(c.expression, 1, 1)) << tab->ParseError();
          std::map<std::pair<int, int>, tabfix::Event> cells;
          // A later event for the same row and column replaces an earlier one, so the map holds
          // the last thing written to each cell.
          for (const tabfix::Event& e : rec.events) cells[{e.row, e.col}] = e;
          // Weighted sums add each selected record's weight, and unweighted ones add 1 per record.
          auto sum = [&](const Pred& t, bool countOnly = false) {
            double n = 0;
            for (const Rec& r : recs)
              if (sel.records(r) && t(r)) n += weighted && !countOnly ? r.w : 1;
            return n;
          };
          for (size_t i = 0; i < c.rows.size(); ++i) {
            for (size_t j = 0; j < c.cols.size(); ++j) {
              SCOPED_TRACE("row " + std::to_string(i) + " col " + std::to_string(j));
              Pred cell = both(c.rows[i], c.cols[j]);
              // For a Count, value stays num and base is never used.
              double num = sum(cell), base = 0, value = num;
              bool available = true;
              switch (c.stat(j)) {
                case Stat::Count: break;
                case Stat::Whole: base = num; break;
                case Stat::RowPercent: base = sum(c.rows[i]); break;
                case Stat::ColumnPercent: base = sum(c.cols[j]); break;
                // The numerator counts the selected records, while the base is the population of
                // the same cell. Example: male and age group 3 is population record "13", weight
                // 3000, so 12 records give 12 * 100000 / 3000 = 400.
                case Stat::Rate: base = pop(both(cell, sel.population)); break;
              }
              if (c.stat(j) != Stat::Count && c.stat(j) != Stat::Rate) {
                // A zero base marks the cell as unavailable, for percents and for rates alike, for
                // example age group 5 under a selection excluding it.
                available = base > 0;
                value = 100.0 * num / base;
              } else if (c.stat(j) == Stat::Rate) {
                available = base > 0;
                value = 100000.0 * num / base;
              }
              // The extra + 1 on the row skips the table's first line above the headings, as the
              // layout of S and H requires.
              auto it = cells.find({1 + c.H + int(i) + 1, 1 + c.S + int(j)});
              ASSERT_NE(it, cells.end());
              if (!available) {
                // No footnote marks are set in this test, so an unavailable cell is written as an
                // empty text cell.
                EXPECT_EQ(it->second.kind, 'T');
                EXPECT_EQ(it->second.text, "");
                continue;
              }
              ASSERT_EQ(it->second.kind, 'N');
              // The tolerance is relative, with a floor of 1, because the brute-force sums may add
              // weights in another order than the engine does.
              EXPECT_NEAR(it->second.number, value, 1e-9 * std::max(1.0, std::fabs(value)));
            }
          }
          // Only data cells count as done: heading and stub cells are not included.
          EXPECT_EQ(tab->CellsDone(), int32_t(c.rows.size() * c.cols.size()));
        }
      }
    }
    automation::unregisterUsage(usage);
    NOLKClose(handle);
  }
}

// A field crossed with range categories of a recode of the same field, either way round, as counts
// and as percents whose base leaves one of them out, weighted or not, with and without a
// selection: every cell the records' own count.
TEST(TabOracle, AFieldCrossedWithRangesOfItself) {
  harness::TempDir dir;
  mkset::Set set = mkset::parse(kSurvey);
  const std::string path = mkset::write(set, dir.str()).setPath;
  const mkset::Dat& person = set.dats[0];
  std::vector<Rec> recs;
  for (size_t i = 0; i < person.records->size(); ++i) {
    const std::string& t = (*person.records)[i];
    // REGION is left empty because no predicate in this test reads it.
    recs.push_back({std::stoi(t.substr(0, 5)), t[5] - '0', t[6] - '0', "", person.fields[4].weights[i]});
  }
  const std::string recodes = dir.file("ranges.rcd");
  // The ranges overlap (Young 1-2, Old 4 and up, First below 2, Middle 2-4), and None, above 5,
  // matches no record since age groups end at 5. An age of 2 is therefore counted under both Young
  // and Middle.
  harness::writeFile(recodes, "#recode AR \"Age ranges\" \r\n   on AGEG :1 to 2 \"Young\", >=4 \"Old\", "
                              "<2 \"First\", :2 to 4 \"Middle\", >5 \"None\";\r\n");
  // The same five ranges, in the recode's order, as predicates; the last matches nothing.
  const std::vector<Pred> ranges = {[](const Rec& r) { return r.age >= 1 && r.age <= 2; },
                                    [](const Rec& r) { return r.age >= 4; },
                                    [](const Rec& r) { return r.age < 2; },
                                    [](const Rec& r) { return r.age >= 2 && r.age <= 4; },
                                    [](const Rec&) { return false; }};
  NolkSet* handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(handle, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
  harness::ScriptedSink prompts;
  prompts.allowUnscriptedOk = false;
  struct Cross {
    const char* expression;
    std::vector<Pred> rows, cols;
    // A percent cross has no total column, so its base is the row's own count over all records,
    // not a sum of its columns.
    bool rowPercent;
  } crosses[] = {
      {"#+AGEG,#+AR/zeros", with(all(), ages()), with(all(), ranges), false},
      {"#+AR,#+AGEG/zeros", with(all(), ranges), with(all(), ages()), false},
      {"#+AR,AGEG%/zeros", with(all(), ranges), ages(), true},
  };
  for (bool weighted : {false, true}) {
    for (const char* selection : {"", "PID<=1500 and AGEG!=5"}) {
      // An empty selection keeps every record; the only other one, written out here, matches the
      // selection text.
      auto selected = [&](const Rec& r) { return !*selection || (r.pid <= 1500 && r.age != 5); };
      for (const Cross& c : crosses) {
        SCOPED_TRACE(std::string(c.expression) + " weighted " + std::to_string(weighted) + " selection " + selection);
        auto tab = tabctl::makeTab();
        tabfix::Recorder rec;
        rec.attach(*tab);
        tab->Use(usage, "person");
        ASSERT_TRUE(tab->AttachRecodes(recodes, false)) << tab->RecodeErrorText();
        if (weighted) tab->setWeight("PW");
        tab->setSelection(selection);
        ASSERT_TRUE(tab->Build(c.expression, 1, 1)) << tab->ParseError();
        std::map<std::pair<int, int>, tabfix::Event> cells;
        for (const tabfix::Event& e : rec.events) cells[{e.row, e.col}] = e;
        auto sum = [&](const Pred& t) {
          double n = 0;
          for (const Rec& r : recs)
            if (selected(r) && t(r)) n += weighted ? r.w : 1;
          return n;
        };
        for (size_t i = 0; i < c.rows.size(); ++i) {
          for (size_t j = 0; j < c.cols.size(); ++j) {
            SCOPED_TRACE("row " + std::to_string(i) + " col " + std::to_string(j));
            double value = sum(both(c.rows[i], c.cols[j]));
            // Counts get a base of 1, so a zero base happens only for a percent row with no
            // records, such as the None row.
            const double base = c.rowPercent ? sum(c.rows[i]) : 1;
            // Every cross here has two heading rows and two stub columns, so data cells start at
            // row 4, column 3.
            auto it = cells.find({4 + int(i), 3 + int(j)});
            ASSERT_NE(it, cells.end());
            if (base == 0) {
              // A row with no records has no percents, and its cells come out as text cells.
              EXPECT_EQ(it->second.kind, 'T');
              continue;
            }
            if (c.rowPercent) value = 100.0 * value / base;
            ASSERT_EQ(it->second.kind, 'N');
            EXPECT_NEAR(it->second.number, value, 1e-9 * std::max(1.0, std::fabs(value)));
          }
        }
      }
    }
  }
  automation::unregisterUsage(usage);
  NOLKClose(handle);
}

// One control building table after table, as a table window does, while what the tables count
// changes between builds: the selection, the weight, the fields crossed, a recode redefined under
// the same name, a memory budget too small for the counts of a pass. Every cell is the records'
// own count.
TEST(TabOracle, OneControlBuildsTableAfterTableEachFromTheRecords) {
  harness::TempDir dir;
  mkset::Set set = mkset::parse(kSurvey);
  const std::string path = mkset::write(set, dir.str()).setPath;
  const mkset::Dat& person = set.dats[0];
  const std::vector<Rec> recs = recordsOf(person);
  // Both files define AR under the same name with other ranges, so the second replaces the first
  // on the same control.
  const std::string first = dir.file("first.rcd"), second = dir.file("second.rcd");
  harness::writeFile(first, "#recode AR \"Age ranges\" \r\n   on AGEG :1 to 2 \"Young\", >=4 \"Old\";\r\n");
  harness::writeFile(second, "#recode AR \"Age ranges\" \r\n   on AGEG <3 \"Young\", :3 to 5 \"Old\";\r\n");
  const std::vector<Pred> firstRanges = {[](const Rec& r) { return r.age >= 1 && r.age <= 2; },
                                         [](const Rec& r) { return r.age >= 4; }};
  const std::vector<Pred> secondRanges = {[](const Rec& r) { return r.age < 3; },
                                          [](const Rec& r) { return r.age >= 3 && r.age <= 5; }};
  NolkSet* handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(handle, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
  harness::ScriptedSink prompts;
  prompts.allowUnscriptedOk = false;
  auto tab = tabctl::makeTab();
  tabfix::Recorder rec;
  rec.attach(*tab);
  tab->Use(usage, "person");
  const Pred under = [](const Rec& r) { return r.pid <= 1500 && r.age != 5; };
  // A step whose recodes are nullptr keeps whatever was attached before it, so the sixth step's AR
  // still has the second file's ranges.
  struct Step {
    const char* expression;
    const char* selection;
    Pred selected;
    bool weighted;
    const std::string* recodes;  // attached before the build
    // A budget of 1 byte leaves no room for a pass's counts, which forces the engine to count
    // within its smallest footprint.
    int64_t budget;              // 0: the default
    std::vector<Pred> rows, cols;
  } steps[] = {
      {"#+SEX,#+AGEG/zeros", "", all(), false, nullptr, 0, {all(), sex(1), sex(2)}, with(all(), ages())},
      {"#+SEX,#+AGEG/zeros", "PID<=1500 and AGEG!=5", under, true, nullptr, 0, {all(), sex(1), sex(2)},
       with(all(), ages())},
      {"#+AGEG,#+REGION/zeros", "SEX=2", sex(2), false, nullptr, 0, with(all(), ages()), with(all(), regions())},
      {"#+AGEG,#+AR/zeros", "", all(), true, &first, 0, with(all(), ages()), with(all(), firstRanges)},
      {"#+AGEG,#+AR/zeros", "", all(), true, &second, 0, with(all(), ages()), with(all(), secondRanges)},
      {"#+AR,#+SEX/zeros", "PID<=1500 and AGEG!=5", under, false, nullptr, 0, with(all(), secondRanges),
       {all(), sex(1), sex(2)}},
      {"#+SEX+REGION,#+AGEG/zeros", "SEX=1", sex(1), true, nullptr, 1,
       with(all(), {sex(1), sex(2), region("E"), region("N"), region("S"), region("W"), region("NY")}),
       with(all(), ages())},
      {"#+SEX+REGION,#+AGEG/zeros", "", all(), false, nullptr, 0,
       with(all(), {sex(1), sex(2), region("E"), region("N"), region("S"), region("W"), region("NY")}),
       with(all(), ages())},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.expression) + " weighted " + std::to_string(step.weighted) + " selection " +
                 step.selection);
    if (step.recodes) {
      ASSERT_TRUE(tab->AttachRecodes(*step.recodes, false)) << tab->RecodeErrorText();
    }
    tab->setWeight(step.weighted ? "PW" : "");
    tab->setSelection(step.selection);
    // The previous budget that setMemoryBudget returns is put back right after the build, so later
    // steps get the default again.
    const int64_t before = nolk::setMemoryBudget(handle, step.budget ? step.budget : int64_t(64) << 20);
    // Events are cleared so that the cell map holds only this step's build, not cells left from an
    // earlier table of the same shape.
    rec.events.clear();
    ASSERT_TRUE(tab->Build(step.expression, 1, 1)) << tab->ParseError();
    nolk::setMemoryBudget(handle, before);
    std::map<std::pair<int, int>, tabfix::Event> cells;
    for (const tabfix::Event& e : rec.events) cells[{e.row, e.col}] = e;
    for (size_t i = 0; i < step.rows.size(); ++i) {
      for (size_t j = 0; j < step.cols.size(); ++j) {
        SCOPED_TRACE("row " + std::to_string(i) + " col " + std::to_string(j));
        double value = 0;
        for (const Rec& r : recs)
          if (step.selected(r) && step.rows[i](r) && step.cols[j](r)) value += step.weighted ? r.w : 1;
        auto it = cells.find({4 + int(i), 3 + int(j)});
        ASSERT_NE(it, cells.end());
        ASSERT_EQ(it->second.kind, 'N');
        // Every cell here is a plain count over a non-empty base, so each one must be a number
        // cell, even when it is zero.
        EXPECT_NEAR(it->second.number, value, 1e-9 * std::max(1.0, value));
      }
    }
  }
  automation::unregisterUsage(usage);
  NOLKClose(handle);
}

// Installed as nolk::scratchOpener so that no scratch file can be opened; the engine then reads
// codes from the .AUX.
int noScratchFile() { return -1; }

// Refuses the memory of a window of weights of a version-2 dat, `windowsToRefuse` times (-1: always).
int windowsToRefuse = 0;
void* refusingWindows(size_t bytes) {
  // Only a request of exactly nolk::kPageRecords2 doubles, the size of a window of weights, is
  // refused; any other size goes to the system allocator.
  if (bytes == size_t(nolk::kPageRecords2) * sizeof(double) && windowsToRefuse != 0) {
    if (windowsToRefuse > 0) --windowsToRefuse;
    return nullptr;
  }
  return nolk::bigAllocFromSystem(bytes);
}

}  // namespace

// A dat whose weights do not fit in the memory budget has them read a window of record-map pages
// at a time for many counts together, as codes from a file of the engine's own or, when no such
// file can be made, from the .AUX: every table comes out as it does with the weights in memory, to
// the last bit of every number.
TEST(TabOracle, WeightsReadInWindowsGiveTheSameTables) {
  std::string description = kSurvey;
  // 12 is the length of "records 3000", so exactly that text is replaced by "records 50000",
  // enough for two pages.
  description.replace(description.find("records 3000"), 12, "records 50000");  // 2 pages
  for (mkset::Version version : {mkset::Version::V2, mkset::Version::V1}) {
    harness::TempDir dir;
    mkset::Options options;
    options.version = version;
    const std::string path = mkset::write(mkset::parse(description), dir.str(), options).setPath;
    NolkSet* handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
    ASSERT_NE(handle, nullptr);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
    harness::ScriptedSink prompts;
    // A field crossed with ranges of itself: its codes counted at once, each from its records.
    const std::string recodes = dir.file("ranges.rcd");
    harness::writeFile(recodes, "#recode AR \"Age ranges\" \r\n   on AGEG :1 to 2 \"Young\", >=4 \"Old\";\r\n");
    auto build = [&](const char* expression, const char* selection, int64_t budget, bool scratch = true) {
      // With scratch set, the current opener is installed again over itself; without it,
      // noScratchFile is installed for this build.
      harness::Override<nolk::ScratchOpener> opener(nolk::scratchOpener,
                                                    scratch ? nolk::scratchOpener : noScratchFile);
      // Each build gets a fresh control, and the budget is restored after it, so a build's kept
      // state cannot carry over to the next one.
      const int64_t before = nolk::setMemoryBudget(handle, budget);
      auto tab = tabctl::makeTab();
      tabfix::Recorder rec;
      rec.attach(*tab);
      tab->Use(usage, "person");
      EXPECT_TRUE(tab->AttachRecodes(recodes, false)) << tab->RecodeErrorText();
      tab->setWeight("PW");
      tab->setSelection(selection);
      EXPECT_TRUE(tab->Build(expression, 1, 1)) << tab->ParseError();
      nolk::setMemoryBudget(handle, before);
      return rec.events;
    };
    for (const char* expression : {"#+SEX+REGION,#+AGEG", "#+SEX*REGION,%+AGEG%/zeros",
                                   "AGEG%,#+REGION", "#+SEX,#@ per 100000+AGEG@ per 100000",
                                   "#+AGEG,#+AR", "#+AR,#+AGEG", "#+SEX,mean(AGEG)+sum(PID)+max(PID)+n(AGEG)"}) {
      for (const char* selection : {"", "PID<=30000 and AGEG!=5"}) {
        SCOPED_TRACE(std::string(expression) + " selection " + selection);
        // 64 MiB keeps the weights in memory; the 1-byte builds below must read them in windows
        // and still match every event.
        const std::vector<tabfix::Event> kept = build(expression, selection, int64_t(64) << 20);
        for (bool scratch : {true, false}) {
          SCOPED_TRACE(scratch ? "codes from a file" : "from the .AUX");
          const std::vector<tabfix::Event> windows = build(expression, selection, 1, scratch);
          ASSERT_EQ(windows.size(), kept.size());
          for (size_t k = 0; k < kept.size(); ++k) {
            SCOPED_TRACE(tabfix::show(kept[k]));
            EXPECT_EQ(windows[k].kind, kept[k].kind);
            EXPECT_EQ(windows[k].row, kept[k].row);
            EXPECT_EQ(windows[k].col, kept[k].col);
            EXPECT_EQ(windows[k].text, kept[k].text);
            // Exact equality, not a tolerance, because the weights must be added in the same order
            // whether they come from memory or from a window.
            EXPECT_EQ(windows[k].number, kept[k].number);  // the same additions in the same order
          }
        }
      }
    }
    // No prompt may be raised by reading weights in windows, whether from a scratch file or from
    // the .AUX.
    EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
    automation::unregisterUsage(usage);
    NOLKClose(handle);
  }
}

// No memory for the window of weights that a batch of counts shares: the cells of that batch are
// marked as not counted (never as an unavailable denominator), a line under the table says why,
// the build says the table is incomplete and how many cells it lacks, and every other cell is
// what it is with the weights in memory.
TEST(TabOracle, CellsTheEngineCouldNotCountAreMarkedAndTheBuildSaysWhy) {
  std::string description = kSurvey;
  description.replace(description.find("records 3000"), 12, "records 50000");  // 2 pages
  harness::TempDir dir;
  const std::string path = mkset::write(mkset::parse(description), dir.str()).setPath;
  NolkSet* handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(handle, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
  harness::ScriptedSink prompts;
  // SEX by REGION by AGEG gives more counts than one batch, so refusing one window leaves the
  // other batches counted.
  const char* expression = "#+SEX*REGION*AGEG,%+AGEG%/zeros";  // more counts than a batch
  auto build = [&](int64_t budget, std::string& error) {
    const int64_t before = nolk::setMemoryBudget(handle, budget);
    auto tab = tabctl::makeTab();
    tabfix::Recorder rec;
    rec.attach(*tab);
    tab->Use(usage, "person");
    tab->setWeight("PW");
    EXPECT_TRUE(tab->Build(expression, 1, 1)) << tab->ParseError();
    error = tab->BuildError();
    nolk::setMemoryBudget(handle, before);
    return rec.events;
  };
  std::string error;
  // The reference build, with the weights in memory, reports no build error, and its number cells
  // are counted for the comparison below.
  const std::vector<tabfix::Event> kept = build(int64_t(64) << 20, error);
  EXPECT_EQ(error, "");
  int numbers = 0;
  for (const tabfix::Event& e : kept) numbers += e.kind == 'N';
  ASSERT_GT(numbers, 0);
  for (int refuse : {-1, 1}) {
    SCOPED_TRACE(refuse < 0 ? "no window ever" : "no window once");
    // The counter is set before the allocator is replaced; -1 refuses every window, while 1
    // refuses only the first, so exactly one batch goes uncounted.
    windowsToRefuse = refuse;
    harness::Override<nolk::ScratchOpener> opener(nolk::scratchOpener, noScratchFile);
    harness::Override<nolk::BigAllocator> memory(nolk::bigAllocator, refusingWindows);
    const std::vector<tabfix::Event> short_ = build(1, error);
    // The one extra event is the line under the table that explains the marked cells.
    ASSERT_EQ(short_.size(), kept.size() + 1);
    int notCounted = 0;
    for (size_t k = 0; k < kept.size(); ++k) {
      SCOPED_TRACE(tabfix::show(kept[k]));
      EXPECT_EQ(short_[k].row, kept[k].row);
      EXPECT_EQ(short_[k].col, kept[k].col);
      // A cell that could not be counted keeps its position but becomes the text "n/a", never an
      // empty text or a number.
      if (kept[k].kind == 'N' && short_[k].kind == 'T') {
        EXPECT_EQ(short_[k].text, "n/a");
        ++notCounted;
        continue;
      }
      EXPECT_EQ(short_[k].kind, kept[k].kind);
      EXPECT_EQ(short_[k].text, kept[k].text);
      EXPECT_EQ(short_[k].number, kept[k].number);
    }
    const tabfix::Event& why = short_.back();
    EXPECT_EQ(why.kind, 'T');
    // The explanation is written two rows below the last row of the table as it is with the
    // weights in memory.
    EXPECT_EQ(why.row, kept.back().row + 2);
    EXPECT_EQ(why.text, "n/a Not counted: Out of memory...");
    // With every window refused, all number cells are marked; with one refused, some are marked
    // but not all.
    if (refuse < 0) EXPECT_EQ(notCounted, numbers);
    else EXPECT_TRUE(notCounted > 0 && notCounted < numbers) << notCounted << " of " << numbers;
    // The count in the build error must equal the number of "n/a" cells found in the table.
    EXPECT_EQ(error, "The table is incomplete: " + std::to_string(notCounted) + " cells could not be counted: Out of memory...");
  }
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
  automation::unregisterUsage(usage);
  NOLKClose(handle);
}
