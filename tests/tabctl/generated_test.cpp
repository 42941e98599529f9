// Generated sets and tables: each seed writes a set (either version; fixed, variable or compressed
// records; sizes across a map page's and a window's edges; a field of 1 to 300 codes, Few or not;
// a text field; a repeating field, distinct or not; a real with implied decimals, a fixed form and
// a missing code; weights with 0, negatives, -1.0 and many distinct values), and one control
// builds table after table on it (fields, occurrences, recodes of shared, empty, reordered and
// evaluated categories, statistics, percents, totals) under generated selections, weights and
// memory budgets. Every cell equals the count this file makes from the records it wrote, and the
// cells counted in one pass equal those counted one by one, to the bit. The seeds of one set in two
// write X without a point, so that its numbers are kept in four bytes a record where its implied
// decimals are not negative; half of those are made to keep them as doubles all the same.
//
// NOLK_PASS_SEED sets the first seed and NOLK_PASS_SETS the number of sets (each some dozens of
// builds) for a longer run; by default seeds 1 to 300 run, in about a minute.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "fixture.h"
#include "set_fields.h"
#include "tabinternal.h"

namespace {

constexpr int kOccurrences = 3;

// A record as this file wrote it, decoded by the file itself.
struct Rec {
  int a = 0;                  // A: 1..codes
  std::string b;              // B: two letters
  int r[kOccurrences] = {};   // R's occurrences: 1..9, 0 blank
  double x = std::nan("");    // X's number, NaN when left out (no number, the missing code)
  double code = std::nan(""); // X's code in the value index: its number, NaN when it states none
  double w = 1;               // the weight
};
using Pred = std::function<bool(const Rec&)>;

struct Generated {
  mkset::Set set;
  std::vector<Rec> recs;
  std::vector<int> aCodes;            // held by some record, in order
  std::vector<std::string> bCodes;
  std::vector<int> rCodes[kOccurrences + 1];  // [0] any occurrence, [s] occurrence s
  std::vector<double> xCodes;
  std::string recodes;               // the recode file
  std::vector<Pred> recode;          // its categories
  bool distinct = false;
  int implied = 0;
  bool fixed = false;
  bool points = true;  // X is also written with a point (a number four bytes do not keep)
};

std::mt19937_64 rng;
int pick(int n) { return int(rng() % uint64_t(n)); }
bool chance(int percent) { return pick(100) < percent; }
template <class T>
const T& one(const std::vector<T>& v) {
  return v[size_t(pick(int(v.size())))];
}

// The number a real's text stands for, from the digits it was made of: m times ten to the power e,
// one correctly rounded operation.
double exactly(uint64_t m, int e) {
  static const double tens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
  return e >= 0 ? double(m) * tens[e] : double(m) / tens[-e];
}

std::string pad(std::string s, size_t n, bool left) {
  while (s.size() < n) s = left ? s + " " : " " + s;
  return s;
}

Generated generate(uint64_t seed) {
  rng.seed(seed);
  Generated g;
  const int32_t page2 = mkset::MapWriter(mkset::Version::V2).recordsPerPage(),
                page1 = mkset::MapWriter(mkset::Version::V1).recordsPerPage();
  const std::vector<int32_t> sizes = {1,          2,          31,         32,         33,       97,
                                      500,        1000,       4095,       4097,       page2 - 1, page2,
                                      page2 + 1,  page1 - 1,  page1,      page1 + 1,  2 * page2 + 7};
  // Mostly small sets; one in four at a page's edge or past it.
  const int32_t n = chance(75) ? sizes[size_t(pick(9))] : one(sizes);
  const int aCount = one(std::vector<int>{1, 2, 3, 7, 30, 300});
  const int bCount = 1 + pick(5);
  g.distinct = chance(50);
  g.implied = pick(4) - (chance(15) ? 3 : 0);
  g.fixed = chance(40);
  g.points = seed % 2 == 1;
  const bool missing = chance(50);
  const double missingValue = exactly(99, -g.implied);
  const std::vector<std::string> letters = {"NE", "SW", "AB", "ZZ", "QX"};
  // Weights: a few distinct values, or many; some 0, negative or -1.0.
  const bool manyWeights = chance(30);
  const std::vector<double> fewWeights = {1, 0.5, 2.25, 3, 0, -2, 1.75, 10};
  std::vector<int32_t> minusOne;
  if (chance(35)) {
    const int32_t places[] = {1, n, page2, page2 + 1, page1, page1 + 1, 1 + pick(n)};
    for (int k = 0, m = 1 + pick(2); k < m; ++k) {
      const int32_t at = places[pick(7)];
      if (at <= n) minusOne.push_back(at);
    }
  }
  std::vector<std::string> texts(static_cast<size_t>(n));
  std::vector<double> weights(static_cast<size_t>(n));
  g.recs.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    Rec& r = g.recs[size_t(i)];
    // A leans to its first codes so that some codes are held by one record, some by many.
    r.a = 1 + (chance(60) ? pick(std::min(aCount, 3)) : pick(aCount));
    r.b = letters[size_t(pick(bCount))];
    std::set<int> held;
    for (int k = 0; k < kOccurrences; ++k) {
      int c = chance(25) ? 0 : 1 + pick(9);
      if (g.distinct && c && held.count(c)) c = 0;
      if (c) held.insert(c);
      r.r[k] = c;
    }
    // X: a real written in one of several forms.
    std::string x;
    // Mostly few distinct numbers, so that X's codes can make a table's rows.
    const uint64_t m = 1 + uint64_t(pick(chance(80) ? 40 : 4000));
    switch (pick(8)) {
      case 0: x = "      "; break;
      case 1: x = "  AB  "; break;
      case 2:
        x = pad(std::to_string(m), 6, false);
        r.x = exactly(m, -g.implied);
        break;
      case 3: {
        // Left-aligned: a fixed real's trailing blanks are zeros.
        x = pad(std::to_string(m), 6, true);
        const int zeros = g.fixed ? int(6 - std::to_string(m).size()) : 0;
        r.x = exactly(m, zeros - g.implied);
        break;
      }
      case 4:
        x = pad("-" + std::to_string(m), 6, false);
        r.x = -exactly(m, -g.implied);
        break;
      case 5: {
        if (!g.points) {
          x = pad(std::to_string(m), 6, false);
          r.x = exactly(m, -g.implied);
          break;
        }
        // A point: read as written, no zeros after it.
        const std::string digits = std::to_string(m);
        x = pad(digits.substr(0, digits.size() - 1) + "." + digits.back(), 6, chance(50));
        r.x = exactly(m, -1 - g.implied);
        break;
      }
      case 6:
        x = "    99";
        r.x = missingValue;
        break;
      default:
        x = pad(std::to_string(m % 20), 6, false);
        r.x = exactly(m % 20, -g.implied);
        break;
    }
    r.code = r.x;
    if (missing && r.x == missingValue) r.x = std::nan("");
    r.w = manyWeights ? double(pick(200000) - 20000) / 1000.0 : one(fewWeights);
    if (std::find(minusOne.begin(), minusOne.end(), i + 1) != minusOne.end()) r.w = -1.0;
    weights[size_t(i)] = r.w;
    std::string t = pad(std::to_string(r.a), 3, false) + r.b;
    for (int k = 0; k < kOccurrences; ++k) t += r.r[k] ? char('0' + r.r[k]) : ' ';
    t += x + "1";
    texts[size_t(i)] = t;
  }
  // The codes the index holds: those some record holds.
  std::set<int> as, rs[kOccurrences + 1];
  std::set<std::string> bs;
  std::set<double> xs;
  for (const Rec& r : g.recs) {
    if (!std::isnan(r.code)) xs.insert(r.code);
    as.insert(r.a);
    bs.insert(r.b);
    for (int k = 0; k < kOccurrences; ++k)
      if (r.r[k]) rs[0].insert(r.r[k]), rs[k + 1].insert(r.r[k]);
  }
  g.aCodes.assign(as.begin(), as.end());
  g.bCodes.assign(bs.begin(), bs.end());
  g.xCodes.assign(xs.begin(), xs.end());
  for (int k = 0; k <= kOccurrences; ++k) g.rCodes[k].assign(rs[k].begin(), rs[k].end());

  mkset::Dat d;
  d.name = "P";
  d.label = "Generated";
  d.hasWeights = true;
  const int storage = pick(3);
  d.variable = storage == 1;
  d.compressed = storage == 2;
  mkset::Field a = harness::field("A", 1, 3, 2, "Codes", true);
  a.few = chance(30);
  a.mapFrom = one(std::vector<int32_t>{0, 0, 2, 40});
  mkset::Field b = harness::field("B", 4, 2, 1, "Letters", true);
  b.few = chance(50);
  mkset::Field rr = harness::field("R", 6, 1, 2, "Repeats", true);
  rr.distinct = g.distinct;
  rr.group = 1;
  rr.lastOccurrence = kOccurrences - 1;
  rr.stride = 1;
  rr.mapFrom = one(std::vector<int32_t>{0, 3});
  mkset::Field x = harness::field("X", 9, 6, 3, "Amount", true);
  x.implied = int8_t(g.implied);
  x.fixed = g.fixed;
  if (missing) x.missing = "99";
  mkset::Field w = harness::field("W", 15, 1, 3, "Weight");
  w.weighted = true;
  w.weights = weights;
  d.fields = {a, b, rr, x, w};
  d.records = texts;
  g.set.name = "GEN";
  g.set.label = "Generated";
  g.set.dats = {d};

  // A recode of A: categories that share records, one no record meets, out of order, ranges.
  const int top = g.aCodes.back();
  std::string cats;
  for (int k = 0, m = 1 + pick(4); k < m; ++k) {
    const int lo = 1 + pick(top), hi = lo + pick(3);
    std::string text;
    Pred p;
    switch (pick(5)) {
      case 0:
        text = "=" + std::to_string(lo) + "|" + std::to_string(hi + 1);
        p = [lo, hi](const Rec& r) { return r.a == lo || r.a == hi + 1; };
        break;
      case 1:
        text = ":" + std::to_string(lo) + " to " + std::to_string(hi);
        p = [lo, hi](const Rec& r) { return r.a >= lo && r.a <= hi; };
        break;
      case 2:
        text = ">=" + std::to_string(lo);
        p = [lo](const Rec& r) { return r.a >= lo; };
        break;
      case 3:
        text = "<" + std::to_string(hi);
        p = [hi](const Rec& r) { return r.a < hi; };
        break;
      default:
        text = "=" + std::to_string(top + 5);
        p = [](const Rec&) { return false; };
        break;
    }
    cats += (k ? ", " : "") + text + " \"C" + std::to_string(k) + "\"";
    g.recode.push_back(p);
  }
  g.recodes = "#recode RC \"Groups of A\"\r\n   on A " + cats + ";\r\n";
  return g;
}

// A dimension of a table: its text and its categories, each a predicate.
struct Dim {
  std::string text;
  std::vector<Pred> cats;
  int levels = 1;
};

Pred all() { return [](const Rec&) { return true; }; }

// A leaf: a field, an occurrence or the recode, with its categories (at least one).
Dim leaf(const Generated& g) {
  Dim d;
  while (d.cats.empty()) switch (pick(6)) {
    case 4:
      // The real: its codes are the numbers its records' texts state (when they are not too many
      // for the cells counted one by one).
      if (g.xCodes.size() > 120) break;
      d.text = "X";
      for (double c : g.xCodes) d.cats.push_back([c](const Rec& r) { return r.code == c; });
      break;
    case 0:
      d.text = "A";
      for (int c : g.aCodes) d.cats.push_back([c](const Rec& r) { return r.a == c; });
      break;
    case 1:
      d.text = "B";
      for (const std::string& c : g.bCodes) d.cats.push_back([c](const Rec& r) { return r.b == c; });
      break;
    case 2: {
      // An occurrence only of a distinct field (the language takes no other).
      const int s = g.distinct ? pick(kOccurrences + 1) : 0;
      d.text = s ? "R[" + std::to_string(s) + "]" : "R";
      for (int c : g.rCodes[s])
        d.cats.push_back([c, s](const Rec& r) {
          for (int k = 0; k < kOccurrences; ++k)
            if ((s == 0 || s == k + 1) && r.r[k] == c) return true;
          return false;
        });
      break;
    }
    default:
      d.text = "RC";
      d.cats = g.recode;
      break;
    }
  return d;
}

// A selection and its predicate: a code (a map, a list or one record), codes, ranges, records by
// number, joined by and/or/xor (grouped from the right, as the language groups them); `refused`
// when the language refuses it.
std::pair<std::string, Pred> selection(const Generated& g, bool& refused) {
  refused = false;
  auto condition = [&]() -> std::pair<std::string, Pred> {
    switch (pick(7)) {
      case 0: {
        const int c = one(g.aCodes);
        return {"A=" + std::to_string(c), [c](const Rec& r) { return r.a == c; }};
      }
      case 1: {
        const std::string c = one(g.bCodes);
        return {"B=" + c, [c](const Rec& r) { return r.b == c; }};
      }
      case 2: {
        const int c = one(g.aCodes), e = one(g.aCodes);
        return {"A=" + std::to_string(c) + "|" + std::to_string(e), [c, e](const Rec& r) { return r.a == c || r.a == e; }};
      }
      case 3: {
        const int lo = one(g.aCodes), hi = lo + pick(5);
        return {"A:" + std::to_string(lo) + " to " + std::to_string(hi),
                [lo, hi](const Rec& r) { return r.a >= lo && r.a <= hi; }};
      }
      case 4: {
        const int c = 1 + pick(9);
        return {"R=" + std::to_string(c), [c](const Rec& r) {
                  for (int v : r.r)
                    if (v == c) return true;
                  return false;
                }};
      }
      case 5: {
        // Records by position; a position past the dat's last record is refused, and with it the
        // whole selection.
        const int32_t at = 1 + pick(int(g.recs.size()) + 2);
        if (at > int32_t(g.recs.size())) refused = true;
        return {"count<=" + std::to_string(at), [&g, at](const Rec& r) { return &r - g.recs.data() + 1 <= at; }};
      }
      default: {
        const int c = one(g.aCodes);
        return {"A!=" + std::to_string(c), [c](const Rec& r) { return r.a != c; }};
      }
    }
  };
  if (chance(20)) return {"", all()};
  std::pair<std::string, Pred> s = condition();
  for (int k = 0, m = pick(3); k < m; ++k) {
    std::pair<std::string, Pred> left = condition();
    Pred right = s.second, l = left.second;
    switch (pick(3)) {
      case 0: s = {left.first + " and " + s.first, [l, right](const Rec& r) { return l(r) && right(r); }}; break;
      case 1: s = {left.first + " or " + s.first, [l, right](const Rec& r) { return l(r) || right(r); }}; break;
      default: s = {left.first + " xor " + s.first, [l, right](const Rec& r) { return l(r) != right(r); }}; break;
    }
  }
  return s;
}

enum class Stat { Count, RowPercent, N, Mean, Sum, Min, Max };

struct Table {
  std::string expression;
  std::vector<Pred> rows, cols;
  std::vector<Stat> stat;  // of each column
  int S = 2, H = 2;
  bool zeros = true;       // every row shown
};

Table table(const Generated& g) {
  Table t;
  Dim rows = leaf(g);
  std::string stub = "#+" + rows.text;
  t.rows.push_back(all());
  if (chance(30)) {
    // Two leaves crossed in the stub.
    Dim inner = leaf(g);
    if (inner.text != rows.text) {
      stub = "#+" + rows.text + "*" + inner.text;
      for (const Pred& p : rows.cats)
        for (const Pred& q : inner.cats) t.rows.push_back([p, q](const Rec& r) { return p(r) && q(r); });
      t.S = 4;
    } else {
      t.rows.insert(t.rows.end(), rows.cats.begin(), rows.cats.end());
    }
  } else {
    t.rows.insert(t.rows.end(), rows.cats.begin(), rows.cats.end());
  }
  std::string head;
  switch (pick(3)) {
    case 0: {
      Dim cols = leaf(g);
      head = "#+" + cols.text;
      t.cols.push_back(all());
      t.cols.insert(t.cols.end(), cols.cats.begin(), cols.cats.end());
      t.stat.assign(t.cols.size(), Stat::Count);
      break;
    }
    case 1: {
      Dim cols = leaf(g);
      head = cols.text + "%";
      t.cols = cols.cats;
      t.stat.assign(t.cols.size(), Stat::RowPercent);
      break;
    }
    default: {
      head = "#+n(X)+mean(X)+sum(X)+min(X)+max(X)";
      t.cols.assign(6, all());
      t.stat = {Stat::Count, Stat::N, Stat::Mean, Stat::Sum, Stat::Min, Stat::Max};
      t.H = 1;  // one heading row: no field's codes
      break;
    }
  }
  // Without /zeros the rows of zeros are left out: such a table is compared path with path only.
  t.zeros = chance(85);
  t.expression = stub + "," + head + (t.zeros ? "/zeros" : "");
  return t;
}

// What a cell should show: a number, or nothing (unavailable).
struct Want {
  bool available = true;
  double value = 0;
};

Want expected(const Generated& g, const Table& t, const Pred& selected, bool weighted, size_t i, size_t j) {
  const Pred& row = t.rows[i];
  const Pred& col = t.cols[j];
  double num = 0, base = 0, sumW = 0, sumWX = 0, least = INFINITY, greatest = -INFINITY;
  bool infinite = false, baseInfinite = false, statInfinite = false;
  int32_t used = 0;
  for (const Rec& r : g.recs) {
    if (!selected(r) || !row(r)) continue;
    const double w = weighted ? r.w : 1;
    base += w;
    baseInfinite = baseInfinite || (weighted && r.w == -1.0);
    if (!col(r)) continue;
    num += w;
    infinite = infinite || (weighted && r.w == -1.0);
    if (!std::isnan(r.x)) {
      ++used;
      sumW += w;
      sumWX += w * r.x;
      statInfinite = statInfinite || (weighted && r.w == -1.0);
      least = std::min(least, r.x);
      greatest = std::max(greatest, r.x);
    }
  }
  switch (t.stat[j]) {
    case Stat::Count: return infinite ? Want{false, 0} : Want{true, num};
    case Stat::RowPercent:
      if (infinite || baseInfinite || base == 0) return {false, 0};
      return {true, 100.0 * num / base};
    case Stat::N: return {true, double(used)};
    case Stat::Mean:
      if (used == 0 || statInfinite || sumW == 0) return {false, 0};
      return {true, sumWX / sumW};
    case Stat::Sum:
      if (used == 0 || statInfinite) return {false, 0};
      return {true, sumWX};
    case Stat::Min: return used ? Want{true, least} : Want{false, 0};
    case Stat::Max: return used ? Want{true, greatest} : Want{false, 0};
  }
  return {};
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

uint64_t envNumber(const char* name, uint64_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : otherwise;
}

// The sets of seeds first + shard, first + shard + kShards, ... below first + sets.
constexpr uint64_t kShards = 4;

void checkSets(uint64_t shard) {
  const uint64_t first = envNumber("NOLK_PASS_SEED", 1), sets = envNumber("NOLK_PASS_SETS", 300);
  int64_t builds = 0, passBuilds = 0, cellsChecked = 0;
  for (uint64_t seed = first + shard; seed < first + sets; seed += kShards) {
    Generated g = generate(seed);
    // Seeds 2, 6, 10, ... write X without a point too: its numbers are kept as doubles all the same.
    harness::Override<bool> narrow(tabctl::keepNumbersNarrow, seed % 4 != 2);
    mkset::Options options;
    options.version = chance(35) ? mkset::Version::V1 : mkset::Version::V2;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (records " + std::to_string(g.recs.size()) + ", version " +
                 std::to_string(int(options.version)) + ", implied " + std::to_string(g.implied) + ", fixed " +
                 std::to_string(g.fixed) + ")");
    harness::TempDir dir;
    const std::string path = mkset::write(g.set, dir.str(), options).setPath;
    const std::string recodes = dir.file("groups.rcd");
    harness::writeFile(recodes, g.recodes);
    NolkSet* handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
    ASSERT_NE(handle, nullptr);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
    harness::ScriptedSink prompts;
    auto tab = tabctl::makeTab();
    tabfix::Recorder rec;
    rec.attach(*tab);
    ASSERT_NE(tab->Use(usage, "P"), 0);
    ASSERT_TRUE(tab->AttachRecodes(recodes, false)) << tab->RecodeErrorText() << "\n" << g.recodes;
    // Cell by cell takes long on the larger sets: there only some builds are counted that way.
    const bool large = g.recs.size() > 5000;
    std::pair<std::string, Pred> sel{"", all()};
    for (int k = 0, m = large ? 4 : 10; k < m; ++k) {
      // Tables of at most some thousands of cells: the cells counted one by one take their time.
      Table t = table(g);
      while (t.rows.size() * t.cols.size() > (large ? 400u : 2500u)) t = table(g);
      // A selection that selects no record is not taken: the one before stays.
      bool refused = false;
      std::pair<std::string, Pred> next = selection(g, refused);
      if (next.first.empty() || (!refused && std::any_of(g.recs.begin(), g.recs.end(), next.second))) sel = next;
      const bool weighted = chance(60);
      nolk::setMemoryBudget(handle, one(std::vector<int64_t>{int64_t(64) << 20, int64_t(2) << 20, 102400}));
      tab->setWeight(weighted ? "W" : "");
      tab->setSelection(next.first);
      if (refused) {
        // A refused selection fails the table rather than leave it to other records; the one
        // before is set again.
        EXPECT_FALSE(tab->Build(t.expression, 1, 1));
        EXPECT_NE(tab->BuildError().find(" was refused: "), std::string::npos) << tab->BuildError();
        tab->setSelection(sel.first);
      }
      SCOPED_TRACE(t.expression + " selection '" + sel.first + "' weighted " + std::to_string(weighted));
      auto build = [&](bool onePass) {
        harness::Override<bool> pass(tabctl::countInOnePass, onePass);
        rec.events.clear();
        EXPECT_TRUE(tab->Build(t.expression, 1, 1)) << tab->ParseError();
        ++builds;
        return rec.events;
      };
      const std::vector<tabfix::Event> pass = build(true);
      ++passBuilds;
      std::map<std::pair<int, int>, tabfix::Event> cells;
      for (const tabfix::Event& e : pass) cells[{e.row, e.col}] = e;
      bool wrong = false;
      for (size_t i = 0; i < t.rows.size() && !wrong && t.zeros; ++i) {
        for (size_t j = 0; j < t.cols.size() && !wrong; ++j) {
          const Want want = expected(g, t, sel.second, weighted, i, j);
          auto it = cells.find({1 + t.H + int(i) + 1, 1 + t.S + int(j)});
          ++cellsChecked;
          if (it == cells.end()) {
            ADD_FAILURE() << "no cell at row " << i << " column " << j;
            wrong = true;
          } else if (!want.available) {
            if (it->second.kind != 'T' || !it->second.text.empty()) {
              ADD_FAILURE() << "row " << i << " column " << j << ": " << tabfix::show(it->second) << ", want it unavailable";
              wrong = true;
            }
          } else if (it->second.kind != 'N' ||
                     std::fabs(it->second.number - want.value) > 1e-9 * std::max(1.0, std::fabs(want.value))) {
            ADD_FAILURE() << "row " << i << " column " << j << ": " << tabfix::show(it->second) << ", want " << want.value;
            wrong = true;
          }
        }
      }
      if (wrong && std::getenv("NOLK_PASS_SHOW")) {
        for (const tabfix::Event& e : pass) std::printf("%s\n", tabfix::show(e).c_str());
        for (size_t r = 0; r < g.recs.size() && r < 40; ++r)
          std::printf("record %zu: '%s' weight %g\n", r + 1, (*g.set.dats[0].records)[r].c_str(), g.recs[r].w);
        rec.events.clear();
        std::printf("selected %g: %s\n", tab->SelectedCount(), tab->BuildError().c_str());
      }
      if (large && k > 0) continue;
      const std::vector<tabfix::Event> each = build(false);
      ASSERT_EQ(pass.size(), each.size());
      for (size_t e = 0; e < each.size(); ++e) {
        const tabfix::Event &a = pass[e], &b = each[e];
        ASSERT_TRUE(a.kind == b.kind && a.row == b.row && a.col == b.col && a.text == b.text && a.align == b.align &&
                    sameBits(a.number, b.number))
            << "event " << e << ": " << tabfix::show(a) << " in one pass, " << tabfix::show(b) << " cell by cell";
      }
    }
    tab.reset();
    automation::unregisterUsage(usage);
    NOLKClose(handle);
  }
  std::printf("%lld builds in one pass against the records (%lld builds in all), %lld cells checked\n",
              static_cast<long long>(passBuilds), static_cast<long long>(builds), static_cast<long long>(cellsChecked));
}

TEST(TabGenerated, EveryCellEqualsTheRecordsCountInOnePassAndCellByCell0) { checkSets(0); }
TEST(TabGenerated, EveryCellEqualsTheRecordsCountInOnePassAndCellByCell1) { checkSets(1); }
TEST(TabGenerated, EveryCellEqualsTheRecordsCountInOnePassAndCellByCell2) { checkSets(2); }
TEST(TabGenerated, EveryCellEqualsTheRecordsCountInOnePassAndCellByCell3) { checkSets(3); }

}  // namespace
