// Disclosure control alone: small cells and their complements, totals shown or not, pages, rounding;
// and generated tables whose suppressed cells an attacker tries to solve for from every line's
// total, with the exact linear algebra of the attack written independently here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sdc.h"

namespace {

std::vector<sdc::Cell> counts(const std::vector<int64_t>& n) {
  std::vector<sdc::Cell> out;
  for (int64_t k : n) {
    sdc::Cell c;
    c.records = k;
    c.value = double(k);
    out.push_back(c);
  }
  return out;
}

// Row and column totals made from interior counts (pages x rows x cols, no totals) and laid out with
// totals first, as tables come.
std::vector<int64_t> withTotals(int pages, int rows, int cols, const std::vector<int64_t>& inner) {
  std::vector<int64_t> out;
  for (int p = 0; p < pages; ++p)
    for (int r = -1; r < rows; ++r)
      for (int c = -1; c < cols; ++c) {
        int64_t s = 0;
        for (int rr = 0; rr < rows; ++rr)
          for (int cc = 0; cc < cols; ++cc)
            if ((r < 0 || rr == r) && (c < 0 || cc == c)) s += inner[size_t((p * rows + rr) * cols + cc)];
        out.push_back(s);
      }
  return out;
}

// Whether the attacker can solve for `target` exactly from the lines of the table: shown cells are
// known, and so is every total the table leaves out (pages' sums, totals of a table without them)
// unless it is too small to show anywhere. Solved by elimination over the rationals.
bool solvable(const sdc::Shape& sh, const std::vector<int64_t>& n, const sdc::Result& res, size_t target,
              int64_t minimum) {
  std::vector<bool> known(n.size());
  for (size_t i = 0; i < n.size(); ++i) known[i] = res.cells[i].state == sdc::State::Shown;
  // Equations: lists of (cell or extra variable) with coefficients; extra variables are margins
  // over pages or totals the table leaves out, known unless small.
  struct Eq {
    std::vector<std::pair<size_t, double>> terms;
  };
  std::vector<Eq> eqs;
  size_t extra = n.size();
  std::vector<bool> extraKnown;
  auto line = [&](std::vector<size_t> members, int64_t total) {
    Eq e;
    for (size_t m : members) e.terms.push_back({m, 1});
    if (total >= 0) {
      e.terms.push_back({size_t(total), -1});
    } else {
      int64_t s = 0;
      for (size_t m : members) s += n[m];
      e.terms.push_back({extra++, -1});
      extraKnown.push_back(!(s > 0 && s < minimum));
    }
    eqs.push_back(e);
  };
  const int r0 = sh.rowTotal, c0 = sh.columnTotal;
  for (int p = 0; p < sh.pages; ++p) {
    for (int r = 0; r < sh.rows; ++r) {
      std::vector<size_t> m;
      for (int c = c0; c < sh.columns; ++c) m.push_back(sh.at(p, r, c));
      line(m, sh.columnTotal ? int64_t(sh.at(p, r, 0)) : -1);
    }
    for (int c = 0; c < sh.columns; ++c) {
      std::vector<size_t> m;
      for (int r = r0; r < sh.rows; ++r) m.push_back(sh.at(p, r, c));
      line(m, sh.rowTotal ? int64_t(sh.at(p, 0, c)) : -1);
    }
  }
  if (sh.pages > 1)
    for (int r = 0; r < sh.rows; ++r)
      for (int c = 0; c < sh.columns; ++c) {
        std::vector<size_t> m;
        for (int p = 0; p < sh.pages; ++p) m.push_back(sh.at(p, r, c));
        line(m, -1);
      }
  auto isKnown = [&](size_t v) { return v < n.size() ? bool(known[v]) : bool(extraKnown[v - n.size()]); };
  // Unknown variables, numbered.
  std::map<size_t, size_t> col;
  for (const Eq& e : eqs)
    for (auto [v, k] : e.terms)
      if (!isKnown(v) && !col.count(v)) col[v] = col.size();
  if (!col.count(target)) return !isKnown(target) ? false : true;
  std::vector<std::vector<double>> a;
  for (const Eq& e : eqs) {
    std::vector<double> row(col.size(), 0);
    bool any = false;
    for (auto [v, k] : e.terms)
      if (!isKnown(v)) row[col[v]] += k, any = true;
    if (any) a.push_back(row);
  }
  // The target is determined iff its unit vector lies in the row space: rank test.
  auto rank = [](std::vector<std::vector<double>> m) {
    size_t rk = 0;
    const size_t w = m.empty() ? 0 : m[0].size();
    for (size_t c = 0; c < w && rk < m.size(); ++c) {
      size_t p = rk;
      while (p < m.size() && std::fabs(m[p][c]) < 1e-9) ++p;
      if (p == m.size()) continue;
      std::swap(m[p], m[rk]);
      for (size_t r = 0; r < m.size(); ++r)
        if (r != rk) {
          const double f = m[r][c] / m[rk][c];
          for (size_t k = 0; k < w; ++k) m[r][k] -= f * m[rk][k];
        }
      ++rk;
    }
    return rk;
  };
  const size_t before = rank(a);
  std::vector<double> unit(col.size(), 0);
  unit[col[target]] = 1;
  a.push_back(unit);
  return rank(a) == before;
}

// The table as text, suppressed cells in brackets, for a failure's message.
std::string show(const sdc::Shape& sh, const std::vector<int64_t>& n, const sdc::Result& res) {
  std::string s;
  for (int p = 0; p < sh.pages; ++p) {
    for (int r = 0; r < sh.rows; ++r) {
      for (int c = 0; c < sh.columns; ++c) {
        const size_t i = sh.at(p, r, c);
        const bool hidden = res.cells[i].state != sdc::State::Shown;
        s += (hidden ? "[" : " ") + std::to_string(n[i]) + (hidden ? "]" : " ") + "\t";
      }
      s += "\n";
    }
    s += "\n";
  }
  return s;
}

TEST(Disclosure, ASmallCellTakesACellOfItsRowAndOfItsColumnWithIt) {
  // 3 x 3 interior; (0,0) holds 3 records.
  const std::vector<int64_t> inner = {3, 40, 50, 20, 30, 60, 25, 35, 45};
  const auto n = withTotals(1, 3, 3, inner);
  sdc::Shape sh{1, 4, 4, true, true};
  const auto res = sdc::protect(sh, counts(n), sdc::Rules{10, 0});
  EXPECT_EQ(res.cells[sh.at(0, 1, 1)].state, sdc::State::Suppressed);
  EXPECT_TRUE(res.cells[sh.at(0, 1, 1)].primary);
  int inRow = 0, inCol = 0;
  for (int c = 1; c < 4; ++c) inRow += res.cells[sh.at(0, 1, c)].state == sdc::State::Suppressed;
  for (int r = 1; r < 4; ++r) inCol += res.cells[sh.at(0, r, 1)].state == sdc::State::Suppressed;
  EXPECT_GE(inRow, 2);
  EXPECT_GE(inCol, 2);
  // The totals stay: the small cell is hidden among others, not by hiding what other tables show.
  EXPECT_EQ(res.cells[sh.at(0, 0, 0)].state, sdc::State::Shown);
  EXPECT_FALSE(solvable(sh, n, res, sh.at(0, 1, 1), 10));
}

TEST(Disclosure, CellsWithoutRecordsAndCellsAtTheMinimumAreShown) {
  const std::vector<int64_t> inner = {0, 10, 12, 11};
  const auto n = withTotals(1, 2, 2, inner);
  sdc::Shape sh{1, 3, 3, true, true};
  const auto res = sdc::protect(sh, counts(n), sdc::Rules{10, 0});
  EXPECT_EQ(res.suppressed, 0);
  EXPECT_EQ(res.cells[sh.at(0, 1, 1)].value, 0);
}

TEST(Disclosure, ASmallRowTotalIsSuppressedAndNotWorkedOutFromTheGrandTotal) {
  // Row 0 holds 2 + 3 records: its total is small, and so is each of its cells.
  const std::vector<int64_t> inner = {2, 3, 40, 50, 30, 20};
  const auto n = withTotals(1, 3, 2, inner);
  sdc::Shape sh{1, 4, 3, true, true};
  const auto res = sdc::protect(sh, counts(n), sdc::Rules{10, 0});
  EXPECT_EQ(res.cells[sh.at(0, 1, 0)].state, sdc::State::Suppressed);
  for (size_t i = 0; i < n.size(); ++i)
    if (res.cells[i].primary) EXPECT_FALSE(solvable(sh, n, res, i, 10)) << "cell " << i;
}

TEST(Disclosure, AcrossPagesASmallCellIsNotTheDifferenceOfTheTableWithoutPages) {
  // Two pages, no totals: the page margin (the table without pages) is known to anyone.
  sdc::Shape sh{2, 2, 2, false, false};
  const std::vector<int64_t> n = {4, 30, 40, 50, 60, 70, 80, 90};
  const auto res = sdc::protect(sh, counts(n), sdc::Rules{10, 0});
  EXPECT_FALSE(solvable(sh, n, res, 0, 10));
  EXPECT_EQ(res.cells[sh.at(1, 0, 0)].state, sdc::State::Suppressed) << "the same cell of the other page";
}

TEST(Disclosure, RoundingRoundsEachCountAndEachTotalFromItsOwnCount) {
  const std::vector<int64_t> inner = {12, 13, 11, 14};
  const auto n = withTotals(1, 2, 2, inner);  // totals 25, 24, 23, 27, 50
  sdc::Shape sh{1, 3, 3, true, true};
  const auto res = sdc::protect(sh, counts(n), sdc::Rules{10, 5});
  EXPECT_EQ(res.cells[sh.at(0, 0, 0)].value, 50);
  EXPECT_EQ(res.cells[sh.at(0, 0, 1)].value, 25);  // 23 rounds to 25, not 10 + 15
  EXPECT_EQ(res.cells[sh.at(0, 1, 1)].value, 10);
  EXPECT_EQ(res.cells[sh.at(0, 1, 2)].value, 15);
  EXPECT_EQ(sdc::roundTo(-7.5, 5), -10);
}

TEST(Disclosure, ASmallClassOfTheSelectionsFieldsSuppressesTheCell) {
  sdc::Shape sh{1, 1, 3, false, false};
  auto cells = counts({40, 50, 60});
  cells[0].atoms = {35, 5};  // 5 of its records are in a class another selection would leave out
  cells[1].atoms = {50, 0};
  cells[2].atoms = {30, 30};
  const auto res = sdc::protect(sh, cells, sdc::Rules{10, 0});
  EXPECT_TRUE(res.cells[0].primary);
  EXPECT_FALSE(res.cells[1].primary);
  EXPECT_FALSE(res.cells[2].primary);
}

TEST(Disclosure, NothingIsSuppressedWithoutAMinimum) {
  sdc::Shape sh{1, 1, 3, false, false};
  const auto res = sdc::protect(sh, counts({1, 2, 3}), sdc::Rules{0, 0});
  EXPECT_EQ(res.suppressed, 0);
}

// Generated tables (NOLK_SDC_SEED, NOLK_SDC_TABLES for longer runs): no cell with too few records is
// ever shown, and none can be solved for from the lines of its table.
TEST(Disclosure, GeneratedTablesNeverLetASmallCellBeWorkedOut) {
  const char* seedText = std::getenv("NOLK_SDC_SEED");
  const char* countText = std::getenv("NOLK_SDC_TABLES");
  const uint32_t seed = seedText ? uint32_t(std::stoul(seedText)) : 20261217u;
  const int tables = countText ? std::stoi(countText) : 400;
  std::mt19937 rng(seed);
  int attacked = 0;
  for (int t = 0; t < tables; ++t) {
    const int pages = 1 + int(rng() % 3), rows = 2 + int(rng() % 4), cols = 2 + int(rng() % 5);
    std::vector<int64_t> inner(size_t(pages * rows * cols));
    for (auto& v : inner) {
      const uint32_t k = rng() % 10;
      v = k < 2 ? 0 : k < 5 ? 1 + int64_t(rng() % 9) : 10 + int64_t(rng() % 60);
    }
    const bool totals = rng() % 4 != 0;
    std::vector<int64_t> n;
    sdc::Shape sh{pages, rows + (totals ? 1 : 0), cols + (totals ? 1 : 0), totals, totals};
    n = totals ? withTotals(pages, rows, cols, inner) : inner;
    const auto res = sdc::protect(sh, counts(n), sdc::Rules{10, 0});
    for (size_t i = 0; i < n.size(); ++i) {
      if (n[i] > 0 && n[i] < 10) {
        ASSERT_NE(res.cells[i].state, sdc::State::Shown) << "seed " << seed << " table " << t << " cell " << i;
        ASSERT_FALSE(solvable(sh, n, res, i, 10)) << "seed " << seed << " table " << t << " cell " << i << "\n"
                                                   << show(sh, n, res);
        ++attacked;
      }
    }
  }
  EXPECT_GT(attacked, tables);  // the generator makes small cells to attack
}

}  // namespace
