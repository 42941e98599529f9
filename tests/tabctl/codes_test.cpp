// Tables over every field type count the records of each code: text codes with blanks, quotes and
// pattern characters, longs with negative codes, reals with 0, 1, 2 and -1 implied decimals, a
// repeating Distinct field with and without a subscript, and a recode over a real. Every cell is
// checked against a count over the record texts of the set's description, and every "?" formula's
// condition against the engine. Then the smallest table that showed implied decimals going wrong,
// and codes that no selection can state; a set file cut short while a table is built.
#include <gtest/gtest.h>

#include <algorithm>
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

// Codes that are hard to state: reals whose listed text is cut to 15 characters (13 and 20 implied
// decimals; -0.012345678901 is both a code and the cut listing of -0.0123456789012), a real that
// a field without letters cannot hold (1e300, a record's text all the same), and text codes
// holding "|" and "&" beside the codes their classes also take (one with an accented letter
// there), on a plain field and on repeating fields, plain and Distinct, with and without a
// subscript.
const char* const kHardRecords[][8] = {
    {"e|f", "-123456789012", "-12345678901", "a|b", "a{b", "a|b", "a&b", "1"},
    {"e|f", "-123456789012", "-12345678901", "a&b", "x", "a{b", "a|b", "1e300"},
    {"e&f", "-123456789010", "7", "a{b", "a'b", "a&b", "a%b", "7"},
    {"e&f", "5", "7", "a|b", "a&b", "a'b", "x", "1"},
    {"e{f", "0", "0", "x", "a%b", "x", "a}b", "1e300"},
    {"e'f", "5", "7", "a}b", "a|b", "a}b", "x", "7"},
    {"x|y", "5", "0", "a\xe9" "b", "x", "x", "a{b", "1"},
    {"e\xe9" "f", "0", "0", "x", "x", "a\xe9" "b", "a'b", "1"},
};

std::string hardDescription() {
  std::string d = R"set(
set HARD label "Hard codes"
dat H label "Hard"
field TX label "Text" start 1 len 5 type 1 key indexed
field LG label "Thirteen decimals" start 6 len 14 type 3 implied 13 key indexed
  value -123456789012 "Long negative"
field LX label "Twenty decimals" start 20 len 12 type 3 implied 20 key indexed
field RT label "Repeating" start 32 len 3 type 1 key indexed repeat 1 1 3
field RD label "Repeating, distinct" start 38 len 3 type 1 key indexed distinct repeat 1 2 3
field FX label "Digits only" start 44 len 5 type 3 key indexed fixed
)set";
  for (const auto& r : kHardRecords)
    d += "record " + described(pad(r[0], 5, false) + pad(r[1], 14, true) + pad(r[2], 12, true) + pad(r[3], 3, false) +
                               pad(r[4], 3, false) + pad(r[5], 3, false) + pad(r[6], 3, false) + pad(r[7], 5, true)) + "\n";
  return d;
}

TEST(TabCodes, HardCodesAreStatedExactlyAndCountTheirRecords) {
  tabfix::Bound b("H", hardDescription().c_str());
  ASSERT_NE(b.set, nullptr);
  harness::ScriptedSink prompts;
  prompts.allowUnscriptedOk = false;
  NolkDat* dat = NOLKDatOpen(b.set, "H");
  ASSERT_NE(dat, nullptr);
  using Record = const char* const*;
  auto text = [](const std::string& shown) {
    return [s = lower(shown)](const char* held) { return lower(held) == s; };
  };
  // Reals by row, in the order of their values; the listed texts of the first two are the same.
  auto real = [](std::vector<const char*> held, int column) {
    return [held, column](const std::string&, size_t row) {
      return std::function<bool(Record)>([h = std::string(held.at(row)), column](Record r) { return h == r[column]; });
    };
  };
  auto occurrences = [&](std::vector<int> columns) {
    return [text, columns](const std::string& shown, size_t) {
      return std::function<bool(Record)>([t = text(shown), columns](Record r) {
        return std::any_of(columns.begin(), columns.end(), [&](int c) { return t(r[c]); });
      });
    };
  };
  struct Hard {
    const char* name;
    std::function<std::function<bool(Record)>(const std::string&, size_t)> row;
    size_t rows;
  } const variables[] = {
      {"TX", occurrences({0}), 6},
      {"LG", real({"-123456789012", "-123456789010", "0", "5"}, 1), 4},
      {"LX", real({"-12345678901", "0", "7"}, 2), 3},
      {"RT", occurrences({3, 4}), 8},
      {"RD", occurrences({5, 6}), 8},
      {"RD[1]", occurrences({5}), 7},
      {"RD[2]", occurrences({6}), 7},
      {"FX", real({"1", "7", "1e300"}, 7), 3},  // the last one only between its neighbours
  };
  // The engine lists the long real cut, and gives its value whole; a text code has none.
  for (const char* name : {"LG", "TX"}) {
    NolkField* field = NOLKFieldOpen(dat, name, 1);
    ASSERT_NE(field, nullptr);
    double value = 0;
    if (name[0] == 'L') {
      EXPECT_STREQ(NOLKIthCode(field, 0), "-0.012345678901");
      ASSERT_EQ(NOLKIthCodeReal(field, 0, &value), 1);
      EXPECT_EQ(value, -0.0123456789012);
      EXPECT_EQ(NOLKIthCodeReal(field, 4, &value), 0);
    } else {
      EXPECT_EQ(NOLKIthCodeReal(field, 0, &value), 0);
    }
    NOLKFieldClose(field);
  }
  const double all = double(std::size(kHardRecords));
  for (const Hard& v : variables) {
    SCOPED_TRACE(v.name);
    b.events().clear();
    ASSERT_TRUE(b.tab->Build(std::string(v.name) + ",#+%", 1, 1)) << b.tab->ParseError();
    auto cells = byCell(b.events());
    // The formulas' conditions, which the engine runs.
    b.events().clear();
    ASSERT_TRUE(b.tab->Build(std::string("?;") + v.name + ",#", 1, 1)) << b.tab->ParseError();
    auto formulas = byCell(b.events());
    for (size_t i = 0; i < v.rows; ++i) {
      auto stub = cells.find({3 + int32_t(i), 2});
      ASSERT_NE(stub, cells.end());
      SCOPED_TRACE("code " + stub->second.text);
      double n = 0;
      for (const auto& r : kHardRecords) n += v.row(stub->second.text, i)(r) ? 1 : 0;
      ASSERT_GT(n, 0);
      const auto count = cells.find({3 + int32_t(i), 3}), percent = cells.find({3 + int32_t(i), 4});
      ASSERT_NE(count, cells.end());
      ASSERT_EQ(count->second.kind, 'N') << count->second.text;
      EXPECT_EQ(count->second.number, n);
      ASSERT_NE(percent, cells.end());
      EXPECT_NEAR(percent->second.number, 100.0 * n / all, 1e-9);
      const auto formula = formulas.find({3 + int32_t(i), 3});
      ASSERT_NE(formula, formulas.end());
      const std::string& f = formula->second.text;
      SCOPED_TRACE(f);
      ASSERT_EQ(f.substr(0, 6), "count(");
      ASSERT_EQ(NOLKQueryOpen(dat, f.substr(6, f.size() - 7).c_str(), 0), 1);
      EXPECT_EQ(NOLKQueryCount(dat), int32_t(n));
    }
    EXPECT_EQ(cells.count({3 + int32_t(v.rows), 2}), 0u);  // no further code
  }
  // The long real keeps its label.
  b.events().clear();
  ASSERT_TRUE(b.tab->Build("LG,#/labels", 1, 1));
  auto cells = byCell(b.events());
  ASSERT_TRUE(cells.count({3, 2}) && cells.count({3, 3}));
  EXPECT_EQ(cells.at({3, 2}).text, "Long negative");
  EXPECT_EQ(cells.at({3, 3}).number, 2);
  NOLKDatClose(dat);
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

// Income in cents (two implied decimals) with a recode written in cents but with overlapping
// ranges, and one written in units by mistake. The check flags the categories that take the same
// codes, with those codes, and says what every code is read as; the headings of a table show the
// categories' codes in the units the stub shows the field's own codes.
TEST(TabCodes, ARecodeOfCentsIsReadOutItsOverlapsFlaggedAndItsHeadingsInUnits) {
  const char* description = R"set(
set CENTS label "Income"
dat D label "Households"
field INC label "Income" start 1 len 6 type 3 implied 2 key indexed fixed
field SEX label "Sex" start 7 len 1 type 2 key indexed
record "   1501"
record "  19991"
record "  20002"
record "  25002"
record " 199992"
record " 500001"
record " 600002"
)set";
  tabfix::Bound b("D", description);
  ASSERT_NE(b.set, nullptr);
  const std::string overlapping = b.dir.file("overlap.rcd");
  harness::writeFile(overlapping,
                     "#recode G on INC :0 to 199999 \"Low\", :2000 to 499999 \"Middle\", >=5000 \"High\";\r\n"
                     "#recode S on SEX =1, =2;\r\n"
                     "#recode W on INC :0 to 1999, :2000 to 4999;\r\n"
                     "#recode M on INC @(INC<2000 or SEX=2), @INC>=2500;\r\n");
  ASSERT_TRUE(b.tab->AttachRecodes(overlapping, true)) << b.tab->RecodeErrorText();
  const std::string overlaps =
      "G has categories that overlap: a record in two of them is counted in both.\n"
      "Categories 1 (:0 to 199999) and 2 (:2000 to 499999) share 5 codes, 20 to 600.\n"
      "Categories 1 (:0 to 199999) and 3 (>=5000) share the codes 199.99, 500 and 600.\n"
      "Categories 2 (:2000 to 499999) and 3 (>=5000) share the codes 199.99, 500 and 600.\n\n"
      "M has categories that overlap: a record in two of them is counted in both.\n"
      "Categories 1 (@(INC<2000 or SEX=2)) and 2 (@INC>=2500) share 3 records.";
  EXPECT_EQ(b.tab->RecodeAdvice(), overlaps);
  EXPECT_EQ(b.tab->RecodeReadings(),
            overlaps +
                "\n\nINC has 2 implied decimals: a code without a decimal point is read as its records hold it, in units "
                "of 0.01; a code with one is read as the amount it states.\n0 is read as 0.00."
                "\n199999 is read as 1999.99: for 199999.00 write 199999.00 or 19999900."
                "\n2000 is read as 20.00: for 2000.00 write 2000.00 or 200000."
                "\n499999 is read as 4999.99: for 499999.00 write 499999.00 or 49999900."
                "\n5000 is read as 50.00: for 5000.00 write 5000.00 or 500000."
                "\n1999 is read as 19.99: for 1999.00 write 1999.00 or 199900."
                "\n4999 is read as 49.99: for 4999.00 write 4999.00 or 499900."
                "\n2500 is read as 25.00: for 2500.00 write 2500.00 or 250000.");
  // Checked only: nothing attached.
  EXPECT_EQ(b.tab->RecodeDefinitionCount(), 0);

  ASSERT_TRUE(b.tab->AttachRecodes(overlapping, false));
  ASSERT_TRUE(b.tab->Build("#+INC,#+G", 1, 1)) << b.tab->ParseError();
  std::vector<std::string> headings;
  for (const tabfix::Event& e : b.events())
    if (e.kind == 'T' && e.row == 3) headings.push_back(e.text);
  EXPECT_EQ(headings, (std::vector<std::string>{":0.00 to 1999.99", ":20.00 to 4999.99", ">=50.00"}));
  // The stub shows the field's own amounts in its decimals too, whole ones and tenths alike.
  std::vector<std::string> stub;
  for (const tabfix::Event& e : b.events())
    if (e.kind == 'T' && e.col == 2 && e.row > 4) stub.push_back(e.text);
  EXPECT_EQ(stub, (std::vector<std::string>{"1.50", "19.99", "20.00", "25.00", "199.99", "500.00", "600.00"}));
}

// Codes that no condition states: 1e300 and 2e300 in a field without letters need more digits
// than a code may have, and no code of the field lies between them. Their cells are marked, never
// empty or counted as zero, and a line names them. The text codes "R&D" and "R|D" beside them are
// stated by their classes and counted.
TEST(TabCodes, CodesNoSelectionStatesAreMarkedAndNamed) {
  const char* description = R"set(
set ODD label "Odd codes"
dat D label "Odd"
field P label "Place" start 1 len 3 type 1 key indexed
field V label "Value" start 4 len 5 type 3 key indexed fixed
record "R&D    1"
record "R|D1e300"
record "NY 2e300"
)set";
  tabfix::Bound b("D", description);
  ASSERT_NE(b.set, nullptr);
  ASSERT_TRUE(b.tab->Build("diagnostics;P,#+V", 1, 1));
  EXPECT_TRUE(tabfix::sameEvents(b.events(), tabfix::parse(R"x(
r2: T3 "Total" r; T4 "V" l
r3: T4 "1" r; T5 "1e+300" r; T6 "2e+300" r
r4: T1 "P" l; T2 "NY" l; N3 1; N4 0; T5* "n/a" r; T6* "n/a" r
r5: T2 "R&D" l; N3 1; N4 1; T5* "n/a" r; T6* "n/a" r
r6: T2 "R|D" l; N3 1; N4 0; T5* "n/a" r; T6* "n/a" r
r8: T1 "n/a Not counted: no selection states V 1e+300, V 2e+300 exactly." l
r9: T1 "Dat D: 3 records, 3 selected" l
r10: T1 "Selection: all; weight: none" l
r11: T1 "Cells: 12; rows: 3; columns: 4; rows suppressed: 0; unavailable: 6" l
)x")));
}

// The .AUX cut to half while the set is open: the set changed on disk, and the build counts
// nothing from it, naming why, rather than writing a row for every code whose records are gone.
TEST(TabCodes, AFileCutWhileTheSetIsOpenIsNotCounted) {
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
  EXPECT_FALSE(b.tab->Build("#+Z", 1, 1));
  EXPECT_EQ(b.tab->BuildError(),
            "The files of set CUT changed on disk after it was opened: open the set again to count its records.");
  EXPECT_TRUE(b.events().empty());
}

}  // namespace
