// Tables over every field type count the records of each code: text codes with blanks, quotes and
// pattern characters, longs with negative codes, reals with 0, 1, 2 and -1 implied decimals, a
// repeating Distinct field with and without a subscript, and a recode over a real. Every cell is
// checked against a count over the record texts of the set's description, and every "?" formula's
// condition against the engine. Then the smallest table that showed implied decimals going wrong,
// and codes that no selection can state; a set file cut short while a table is built.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "fixture.h"

namespace {

// Columns of the CODES records (1-based start, length).
struct Column {
  const char* name;
  int start, length, type, implied;
};
const Column kColumns[] = {
    {"T", 1, 5, 1, 0},  {"L", 6, 4, 2, 0},  {"D0", 10, 6, 3, 0}, {"D1", 16, 4, 3, 1},
    {"D2", 20, 6, 3, 2}, {"DM", 26, 3, 3, -1}, {"R", 29, 1, 2, 0},
};

// One record: T, L, D0, D1, D2, DM and the three occurrences of R. The text codes hold blanks,
// quotes, pattern characters ("1.5" beside "105", "a*b" beside "axb", "[x]" beside "x"), the
// separators "&" (beside "R-D", which the same pattern takes) and letter case.
const char* const kRecords[][7] = {
    {"NY", "-5", "1", "1", "150", "5", "123"},     {" W", "0", "1.5", "10", "99999", "12", "112"},
    {"it's", "7", "-0.25", "10", "-1", "-3", "331"}, {"a\"b", "123", "0", "-15", "0", "5", "222"},
    {"'x\"", "-42", "2.5e3", "7", "150", "12", "213"}, {"a b", "-5", "1.5", "1", "-1", "5", "111"},
    {"1.5", "7", "1", "-15", "150", "-3", "321"},  {"a*b", "0", "-0.25", "10", "99999", "12", "132"},
    {"R&D", "123", "1.5", "7", "0", "5", "123"},   {"R-D", "-42", "0", "1", "150", "12", "312"},
    {"[x]", "-5", "2.5e3", "10", "-1", "-3", "233"}, {"a\\b", "7", "1", "-15", "150", "5", "111"},
    {"ab", "0", "-0.25", "7", "0", "12", "121"},   {"AB", "123", "1.5", "1", "99999", "-3", "212"},
    {"105", "-5", "1", "10", "-1", "5", "331"},    {"axb", "7", "0", "-15", "0", "12", "213"},
    {"x", "0", "1.5", "7", "150", "-3", "122"},    {"", "-42", "1", "1", "99999", "5", "321"},
    {"NY", "123", "-0.25", "10", "-1", "12", "111"},
};

std::string pad(const std::string& text, int width, bool right) {
  std::string t = text.substr(0, size_t(width));
  std::string blanks(size_t(width) - t.size(), ' ');
  return right ? blanks + t : t + blanks;
}

// A quoted word of the set description.
std::string described(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string description() {
  std::string d = R"set(
set CODES label "Codes of every type"
dat CODES label "Codes" pop 2 hasweights
field T label "Text" start 1 len 5 type 1 key indexed
field L label "Long" start 6 len 4 type 2 key indexed
field D0 label "Real" start 10 len 6 type 3 key indexed
  value 1.5 "One and a half"
field D1 label "Real, one implied decimal" start 16 len 4 type 3 implied 1 key indexed
  value 10 "One"
  value -15 "Minus one and a half"
field D2 label "Real, two implied decimals" start 20 len 6 type 3 implied 2 key indexed fixed
  value 99999 "Not stated"
field DM label "Real, tens" start 26 len 3 type 3 implied -1 key indexed
  value 12 "One hundred twenty"
field R label "Repeating" start 29 len 1 type 2 key indexed distinct repeat 2 1 1
field W label "Weight" start 32 len 1 type 3 weights)set";
  for (size_t n = 0; n < std::size(kRecords); ++n) d += " " + std::to_string(0.5 + double(n * 7 % 10) / 4);
  d += "\n";
  for (const auto& r : kRecords) {
    std::string line = pad(r[0], 5, false) + pad(r[1], 4, true) + pad(r[2], 6, true) + pad(r[3], 4, true) +
                       pad(r[4], 6, true) + pad(r[5], 3, true) + r[6] + "1";
    d += "record " + described(line) + "\n";
  }
  d += R"set(dat POP label "Population" popfile
field D1 label "Real, two implied decimals here" start 1 len 4 type 3 implied 2 key indexed
field L label "Long" start 5 len 4 type 2 key indexed
field PW label "People" start 9 len 1 type 3 weighted rateweight weights 1000 2000 4000 8000 500
record "  10  -5"
record " 100   0"
record "-150   7"
record " 100 123"
record " 100 -42"
)set";
  return d;
}

const char* kRecodes =
    "#recode DG \"D1 groups\" on D1 =10|-15 \"One or minus one and a half\", <10 \"Below one\",\r\n"
    "  @D2=150 and L!=0 \"One and a half, L not zero\";\r\n";

// POP reads D1 with two implied decimals where CODES reads it with one: the rates' populations
// must find the same values.

// A record's fields as read from its text.
struct Rec {
  std::string text;  // T without trailing blanks
  long l;
  double d0, d1, d2, dm;
  int r[3];
  double w;
};

double real(const std::string& field, int implied) {
  return std::strtod(field.c_str(), nullptr) * std::pow(10.0, -implied);
}

std::vector<Rec> readRecords(const mkset::Set& set) {
  const mkset::Dat& dat = set.dats[0];
  std::vector<Rec> out;
  for (size_t n = 0; n < dat.records->size(); ++n) {
    const std::string& t = (*dat.records)[n];
    auto field = [&](const Column& c) { return t.substr(size_t(c.start - 1), size_t(c.length)); };
    Rec r;
    r.text = field(kColumns[0]);
    r.text.erase(r.text.find_last_not_of(' ') + 1);
    r.l = std::strtol(field(kColumns[1]).c_str(), nullptr, 10);
    r.d0 = real(field(kColumns[2]), 0);
    r.d1 = real(field(kColumns[3]), 1);
    r.d2 = real(field(kColumns[4]), 2);
    r.dm = real(field(kColumns[5]), -1);
    for (int k = 0; k < 3; ++k) r.r[k] = t[size_t(28 + k)] - '0';
    r.w = dat.fields.back().weights[n];
    out.push_back(r);
  }
  return out;
}

bool sameReal(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

using Pred = std::function<bool(const Rec&)>;

// The records of the row whose code is shown as `shown`, for each table's variable.
struct Variable {
  const char* name;
  std::function<Pred(const std::string& shown, size_t row)> row;
  size_t rows;  // the codes the table must show
};

Pred realIs(double Rec::*member, const std::string& shown) {
  double v = std::stod(shown);
  return [member, v](const Rec& r) { return sameReal(r.*member, v); };
}

const std::vector<Variable>& variables() {
  static const std::vector<Variable> v = {
      {"T",
       [](const std::string& shown, size_t) {
         return Pred([s = lower(shown)](const Rec& r) {
           std::string t = lower(r.text);
           return !t.empty() && t.substr(t.find_first_not_of(' ')) == s;
         });
       },
       16},
      {"L", [](const std::string& s, size_t) { return Pred([v = std::stol(s)](const Rec& r) { return r.l == v; }); }, 5},
      {"D0", [](const std::string& s, size_t) { return realIs(&Rec::d0, s); }, 5},
      {"D1", [](const std::string& s, size_t) { return realIs(&Rec::d1, s); }, 4},
      {"D2", [](const std::string& s, size_t) { return realIs(&Rec::d2, s); }, 4},
      {"DM", [](const std::string& s, size_t) { return realIs(&Rec::dm, s); }, 3},
      {"R",
       [](const std::string& s, size_t) {
         return Pred([v = std::stoi(s)](const Rec& r) { return r.r[0] == v || r.r[1] == v || r.r[2] == v; });
       },
       3},
      {"R[2]", [](const std::string& s, size_t) { return Pred([v = std::stoi(s)](const Rec& r) { return r.r[1] == v; }); }, 3},
      {"DG",
       [](const std::string&, size_t row) {
         const Pred categories[] = {
             [](const Rec& r) { return sameReal(r.d1, 1.0) || sameReal(r.d1, -1.5); },
             [](const Rec& r) { return r.d1 < 1.0 - 1e-12; },
             [](const Rec& r) { return sameReal(r.d2, 1.5) && r.l != 0; },
         };
         return categories[row];
       },
       3},
  };
  return v;
}

struct World {
  harness::TempDir dir;
  mkset::Set set = mkset::parse(description());
  std::vector<Rec> recs;
  NolkSet* handle = nullptr;
  NolkDat* dat = nullptr;  // for the formulas' conditions
  int32_t usage = 0;
  std::string recodeFile = dir.file("dg.rcd");

  explicit World(mkset::Version version) {
    mkset::Options options;
    options.version = version;
    std::string path = mkset::write(set, dir.str(), options).setPath;
    recs = readRecords(set);
    handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
    usage = automation::registerUsage(automation::HandleKind::Set, handle);
    dat = NOLKDatOpen(handle, "CODES");
    harness::writeFile(recodeFile, kRecodes);
  }
  ~World() {
    NOLKDatClose(dat);
    automation::unregisterUsage(usage);
    NOLKClose(handle);
  }
  // The population of the records that `t` takes (POP holds D1 and L).
  double pop(const Pred& t) const {
    const mkset::Dat& p = set.dats[1];
    double sum = 0;
    for (size_t n = 0; n < p.records->size(); ++n) {
      const std::string& line = (*p.records)[n];
      Rec r{};
      r.d1 = real(line.substr(0, 4), 2);
      r.l = std::strtol(line.substr(4, 4).c_str(), nullptr, 10);
      if (t(r)) sum += p.fields.back().weights[n];
    }
    return sum;
  }
};

// The worksheet the events leave, as a host keeps it: a deleted cell moves the cells below it up.
std::map<std::pair<int, int>, tabfix::Event> byCell(const std::vector<tabfix::Event>& events) {
  std::map<std::pair<int, int>, tabfix::Event> cells;
  for (const tabfix::Event& e : events) {
    if (e.kind != 'D') {
      cells[{e.row, e.col}] = e;
      continue;
    }
    std::map<std::pair<int, int>, tabfix::Event> moved;
    for (auto& [at, cell] : cells) {
      if (at.second != e.col || at.first < e.row) moved[at] = cell;
      else if (at.first > e.row) moved[{at.first - 1, at.second}] = cell;
    }
    cells = std::move(moved);
  }
  return cells;
}

TEST(TabCodes, EveryCodeOfEveryFieldTypeCountsItsRecords) {
  for (mkset::Version version : {mkset::Version::V2, mkset::Version::V1}) {
    World w(version);
    ASSERT_NE(w.dat, nullptr);
    harness::ScriptedSink prompts;
    prompts.allowUnscriptedOk = false;
    struct Selection {
      const char* text;
      Pred records;
    } selections[] = {{"", [](const Rec&) { return true; }},
                      {"L!=0", [](const Rec& r) { return r.l != 0; }}};
    for (bool weighted : {false, true}) {
      for (const Selection& sel : selections) {
        for (const Variable& v : variables()) {
          // Counts and percents of all records in the first table, rates in the second; the
          // variable's name and its codes make the stub (S 2), "#", "%" and "#@" the heading.
          const std::string expression = std::string(v.name) + ",#+%;" + v.name + ",#@";
          SCOPED_TRACE(expression + (weighted ? " weighted" : "") + " selection " + sel.text +
                       " version " + std::to_string(int(version)));
          auto tab = tabctl::makeTab();
          tabfix::Recorder rec;
          rec.attach(*tab);
          tab->Use(w.usage, "CODES");
          ASSERT_TRUE(tab->AttachRecodes(w.recodeFile, false)) << tab->RecodeErrorText();
          if (weighted) tab->setWeight("W");
          tab->setSelection(sel.text);
          ASSERT_TRUE(tab->Build(expression, 1, 1)) << tab->ParseError();
          auto cells = byCell(rec.events);
          auto sum = [&](const Pred& t) {
            double n = 0;
            for (const Rec& r : w.recs)
              if (sel.records(r) && t(r)) n += weighted ? r.w : 1;
            return n;
          };
          const double all = sum([](const Rec&) { return true; });
          // Every code occurs, so without a selection no row is retracted: the rates' heading
          // row is two rows below the last code's.
          const int32_t rateFirst = 3 + int32_t(v.rows) + 1;
          size_t rows = 0;
          for (int32_t row = 3;; ++row, ++rows) {
            auto stub = cells.find({row, 2});
            if (stub == cells.end()) break;
            SCOPED_TRACE("code " + stub->second.text);
            ASSERT_LT(rows, v.rows);
            Pred records = v.row(stub->second.text, rows);
            const double num = sum(records);
            const auto count = cells.find({row, 3}), percent = cells.find({row, 4});
            ASSERT_NE(count, cells.end());
            ASSERT_EQ(count->second.kind, 'N') << count->second.text;
            EXPECT_NEAR(count->second.number, num, 1e-9 * num);
            ASSERT_EQ(percent->second.kind, 'N');
            EXPECT_NEAR(percent->second.number, 100.0 * num / all, 1e-9);
          }
          if (std::string(sel.text).empty()) {
            EXPECT_EQ(rows, v.rows);
            // The rates: 1000 per person of POP with the same code; a code POP lacks has none.
            for (size_t i = 0; i < v.rows; ++i) {
              auto stub = cells.find({rateFirst + 1 + int32_t(i), 2});
              ASSERT_NE(stub, cells.end());
              Pred records = v.row(stub->second.text, i);
              const bool popHasTheField = v.name[0] == 'L' || std::string(v.name) == "D1";
              const auto rate = cells.find({rateFirst + 1 + int32_t(i), 3});
              ASSERT_NE(rate, cells.end());
              if (!popHasTheField) continue;  // a name POP lacks is neutral: all of POP
              const double p = w.pop(records);
              if (p == 0) {
                EXPECT_EQ(rate->second.kind, 'T');
                EXPECT_EQ(rate->second.text, "");
              } else {
                ASSERT_EQ(rate->second.kind, 'N');
                EXPECT_NEAR(rate->second.number, 1000.0 * sum(records) / p, 1e-9);
              }
            }
          }
        }
      }
    }
  }
}

// The formulas show the conditions the counts use: each one, run by the engine, selects exactly
// the records of its code.
TEST(TabCodes, EachFormulaConditionSelectsExactlyItsCodesRecords) {
  World w(mkset::Version::V2);
  ASSERT_NE(w.dat, nullptr);
  harness::ScriptedSink prompts;
  prompts.allowUnscriptedOk = false;
  for (const Variable& v : variables()) {
    SCOPED_TRACE(v.name);
    auto tab = tabctl::makeTab();
    tabfix::Recorder rec;
    rec.attach(*tab);
    tab->Use(w.usage, "CODES");
    ASSERT_TRUE(tab->AttachRecodes(w.recodeFile, false));
    ASSERT_TRUE(tab->Build(std::string("?;") + v.name + ",#", 1, 1)) << tab->ParseError();
    auto cells = byCell(rec.events);
    for (size_t i = 0; i < v.rows; ++i) {
      auto stub = cells.find({3 + int32_t(i), 2});
      auto formula = cells.find({3 + int32_t(i), 3});
      ASSERT_NE(stub, cells.end());
      ASSERT_NE(formula, cells.end());
      const std::string& f = formula->second.text;
      SCOPED_TRACE(f);
      ASSERT_EQ(f.substr(0, 6), "count(");
      const std::string condition = f.substr(6, f.size() - 7);
      ASSERT_EQ(NOLKQueryOpen(w.dat, condition.c_str(), 0), 1);
      double n = 0;
      for (const Rec& r : w.recs) n += v.row(stub->second.text, i)(r) ? 1 : 0;
      EXPECT_EQ(NOLKQueryCount(w.dat), int32_t(n));
    }
  }
}

// Implied decimals: X holds the texts "1" and "10" (read as 0.1 and 1, whose label is "Ten"), Y
// the codes 1 and 1.5.
TEST(TabCodes, RealCodesWithImpliedDecimalsAndFractionsCountTheirRecordsAndShowTheirLabels) {
  const char* description = R"set(
set SMALL label "Reals"
dat D label "Reals"
field X label "Tenths" start 1 len 2 type 3 implied 1 key indexed
  value 10 "Ten"
field Y label "Halves" start 3 len 3 type 3 key indexed
record " 1  1"
record "101.5"
record "101.5"
)set";
  tabfix::Bound b("D", description);
  ASSERT_NE(b.set, nullptr);
  ASSERT_TRUE(b.tab->Build("#+X+Y,#/zeros,labels", 1, 1));
  EXPECT_TRUE(tabfix::sameEvents(b.events(), tabfix::parse(R"x(
r2: T3 "Total" r
r3: T1 "Total" l; N3 3
r4: T1 "Tenths" l; T2 "0.1" l; N3 1
r5: T2 "Ten" l; N3 2
r6: T1 "Halves" l; T2 "1" l; N3 1
r7: T2 "1.5" l; N3 2
)x")));
}

// A code that no condition states: the text codes "R&D" and "R|D" each match the other's only
// possible pattern, and 1e300 in a field without letters needs more digits than a code may
// have. Their cells are marked, never empty or counted as zero, and a line names them.
TEST(TabCodes, CodesNoSelectionStatesAreMarkedAndNamed) {
  const char* description = R"set(
set ODD label "Odd codes"
dat D label "Odd"
field P label "Place" start 1 len 3 type 1 key indexed
field V label "Value" start 4 len 5 type 3 key indexed fixed
record "R&D    1"
record "R|D1e300"
record "NY     1"
)set";
  tabfix::Bound b("D", description);
  ASSERT_NE(b.set, nullptr);
  ASSERT_TRUE(b.tab->Build("diagnostics;P,#+V", 1, 1));
  EXPECT_TRUE(tabfix::sameEvents(b.events(), tabfix::parse(R"x(
r2: T3 "Total" r; T4 "V" l
r3: T4 "1" r; T5 "1e+300" r
r4: T1 "P" l; T2 "NY" l; N3 1; N4 1; T5* "n/a" r
r5: T2 "R&D" l; T3* "n/a" r; T4* "n/a" r; T5* "n/a" r
r6: T2 "R|D" l; T3* "n/a" r; T4* "n/a" r; T5* "n/a" r
r8: T1 "n/a Not counted: no selection states V 1e+300, P R&D, P R|D exactly." l
r9: T1 "Dat D: 3 records, 3 selected" l
r10: T1 "Selection: all; weight: none" l
r11: T1 "Cells: 9; rows: 3; columns: 3; rows suppressed: 0; unavailable: 7" l
)x")));
}

// The .AUX cut to half while the set is open: the record lists of the later codes are gone. The
// build ends at the first count that cannot be read, as incomplete and naming the file, rather
// than writing and retracting a row for every code that is left.
TEST(TabCodes, AFileCutWhileBuildingEndsTheTableIncompleteNamingTheFile) {
  std::string description = "set CUT label \"Cut\"\ndat D label \"Cut\"\n"
                            "field Z label \"Zip\" start 1 len 3 type 2 key indexed\n";
  constexpr int kCodes = 300;
  for (int code = 0; code < kCodes; ++code)
    for (int copy = 0; copy < 2; ++copy) description += "record \"" + std::to_string(100 + code) + "\"\n";
  tabfix::Bound b("D", description.c_str());
  ASSERT_NE(b.set, nullptr);
  std::string aux;
  for (const std::string& name : b.dir.names())
    if (name.size() > 4 && name.substr(name.size() - 4) == ".AUX") aux = b.dir.file(name);
  ASSERT_FALSE(aux.empty());
  mkset::truncateAt(aux, mkset::fileSize(aux) / 2);
  ASSERT_TRUE(b.tab->Build("#+Z", 1, 1));
  EXPECT_EQ(b.tab->BuildError(), "The table is incomplete: " + aux + " could not be read.");
  int numbers = 0, deleted = 0;
  for (const tabfix::Event& e : b.events()) {
    if (e.kind == 'N') {
      ++numbers;
      if (e.row > 3) {
        EXPECT_EQ(e.number, 2) << tabfix::show(e);  // each code's two records
      }
    }
    if (e.kind == 'D') ++deleted;
  }
  EXPECT_EQ(deleted, 0);
  EXPECT_LT(numbers, kCodes / 2 + 2);
}

}  // namespace
