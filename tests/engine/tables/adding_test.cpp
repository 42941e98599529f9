// The loops of the one pass that add a page's records (tables/adding.h) against a plain loop over
// the page's records in ascending order: on generated pages (words of all records, of none, sparse
// and dense; one to three variables of a byte, two or four bytes a record; weighted or not; values
// left out), every cell's count, sum of weights and statistics are those of the plain loop to the
// bit, in every form the pass calls them in. NOLK_SEED gives the first seed and NOLK_ADDING_PAGES
// the number of pages for a longer run.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tables/adding.h"

namespace {

using namespace nolk::tables;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

uint32_t envNumber(const char* name, uint32_t otherwise) {
  const char* text = std::getenv(name);
  return text ? uint32_t(std::strtoul(text, nullptr, 10)) : otherwise;
}

// A generated page: the records a table takes (`bits`), each record's category numbers in up to
// three variables, their weights and the values of a column, NaN for a record whose value does not
// count (those records are also left out of `used` and `sure`), a stray number past `held`.
struct Page {
  int32_t words = 0;
  std::vector<uint32_t> bits, used, sure;
  int variables = 0;
  std::vector<int64_t> categories, strides;
  int64_t cells = 1;
  std::vector<std::vector<uint32_t>> numbers;  // by variable, a record's number
  std::vector<double> weights, values;
  int32_t held = 0;  // values given for the first `held` records (NaN past them)
};

// A word of bits of one of the kinds the loops treat apart.
uint32_t wordOf(std::mt19937& rng) {
  switch (rng() % 5) {
    case 0: return ~0u;
    case 1: return 0;
    case 2: return uint32_t(rng()) & uint32_t(rng()) & uint32_t(rng());
    case 3: return ~(uint32_t(rng()) & uint32_t(rng()));
    default: return uint32_t(rng());
  }
}

// A double with a full mantissa, so that the order of additions shows in the last bits.
double awkward(std::mt19937& rng, double scale) {
  return scale * std::ldexp(double(rng() | 1u), -32) + std::ldexp(double(rng()), -64);
}

Page generate(std::mt19937& rng, int variables, int64_t mostCategories, bool fullWords) {
  Page p;
  p.words = fullWords ? 128 : int32_t(1 + rng() % 130);
  const int32_t n = p.words * 32;
  p.variables = variables;
  int64_t stride = 1;
  for (int k = variables - 1; k >= 0; --k) {
    const int64_t c = 1 + int64_t(rng() % uint64_t(mostCategories));
    p.categories.insert(p.categories.begin(), c);
    p.strides.insert(p.strides.begin(), stride);
    stride *= c;
  }
  p.cells = stride;
  p.numbers.assign(size_t(variables), std::vector<uint32_t>(size_t(n)));
  for (int k = 0; k < variables; ++k)
    for (uint32_t& v : p.numbers[size_t(k)]) v = uint32_t(rng() % uint64_t(p.categories[size_t(k)]));
  p.bits.resize(size_t(p.words));
  for (uint32_t& w : p.bits) w = wordOf(rng);
  p.weights.resize(size_t(n));
  for (double& w : p.weights) w = rng() % 7 == 0 ? 0.0 : awkward(rng, 40.0);
  // Values counted mostly, never at all, or hardly ever, word by word.
  p.held = rng() % 3 == 0 ? int32_t(rng() % uint32_t(n + 1)) : n;
  p.values.resize(size_t(n));
  p.used.assign(size_t(p.words), 0);
  for (int32_t y = 0; y < p.words; ++y) {
    const uint32_t share = rng() % 4;
    for (int32_t b = 0; b < 32; ++b) {
      const int32_t j = y * 32 + b;
      const bool counts = j < p.held && (share == 0 ? true : share == 1 ? false : rng() % share != 0);
      // Past `held` the caller gives nothing: a value there is not the record's, and never read.
      p.values[size_t(j)] = counts ? awkward(rng, 1000.0) - 500.0 : j < p.held ? kNaN : 1e300;
      if (counts) p.used[size_t(y)] |= 1u << b;
    }
  }
  p.sure.resize(size_t(p.words));
  for (int32_t y = 0; y < p.words; ++y) p.sure[size_t(y)] = p.bits[size_t(y)] & p.used[size_t(y)];
  return p;
}

template <class T>
std::vector<std::vector<T>> narrowed(const Page& p) {
  std::vector<std::vector<T>> out;
  for (const auto& v : p.numbers) out.emplace_back(v.begin(), v.end());
  return out;
}

template <class T>
std::vector<const uint8_t*> pointers(const std::vector<std::vector<T>>& numbers) {
  std::vector<const uint8_t*> out;
  for (const auto& v : numbers) out.push_back(reinterpret_cast<const uint8_t*>(v.data()));
  out.push_back(nullptr);  // never empty
  return out;
}

struct Cells {
  std::vector<int32_t> counts;
  std::vector<double> sums;
  std::vector<NolkCrossStat> stats;
  explicit Cells(int64_t n)
      : counts(size_t(n), 0), sums(size_t(n), 0.0), stats(size_t(n), NolkCrossStat{0, 0, 0, kInf, -kInf}) {}
};

// The plain loop: each record of `bits` in ascending order to its cell; its value, where `counts`
// says it counts, to the cell's statistics.
template <class Counts>
Cells plainCells(const Page& p, const std::vector<uint32_t>& bits, bool weighted, bool counted, bool stats,
                 bool extremes, Counts&& counts) {
  Cells c(p.cells);
  for (int32_t j = 0; j < p.words * 32; ++j) {
    if (!(bits[size_t(j >> 5)] >> (j & 31) & 1)) continue;
    int64_t cell = 0;
    for (int k = 0; k < p.variables; ++k) cell += int64_t(p.numbers[size_t(k)][size_t(j)]) * p.strides[size_t(k)];
    const double weight = weighted ? p.weights[size_t(j)] : 1.0;
    if (counted) {
      ++c.counts[size_t(cell)];
      if (weighted) c.sums[size_t(cell)] += weight;
    }
    if (!stats || !counts(j)) continue;
    NolkCrossStat& st = c.stats[size_t(cell)];
    ++st.used;
    st.sumWeights += weight;
    st.sumProducts += weight * p.values[size_t(j)];
    if (extremes) {
      st.least = std::min(st.least, p.values[size_t(j)]);
      st.greatest = std::max(st.greatest, p.values[size_t(j)]);
    }
  }
  return c;
}

// Every cell the same to the bit.
void expectSame(const Cells& got, const Cells& want, const std::string& what) {
  ASSERT_EQ(got.counts, want.counts) << what;
  for (size_t c = 0; c < want.sums.size(); ++c) {
    ASSERT_EQ(std::bit_cast<uint64_t>(got.sums[c]), std::bit_cast<uint64_t>(want.sums[c])) << what << ", cell " << c;
    const NolkCrossStat &a = got.stats[c], &b = want.stats[c];
    ASSERT_EQ(a.used, b.used) << what << ", cell " << c;
    for (auto field : {&NolkCrossStat::sumWeights, &NolkCrossStat::sumProducts, &NolkCrossStat::least,
                       &NolkCrossStat::greatest})
      ASSERT_EQ(std::bit_cast<uint64_t>(a.*field), std::bit_cast<uint64_t>(b.*field)) << what << ", cell " << c;
  }
}

std::string describe(uint32_t seed, const Page& p, int width) {
  return "seed " + std::to_string(seed) + ", " + std::to_string(p.variables) + " variables of " +
         std::to_string(width) + " bytes, " + std::to_string(p.words) + " words";
}

// addNumbersWithStats in the form (Counted, Extremes, Held, Sure) against the plain loop.
template <class T, bool Counted, bool Extremes, bool Held, bool Sure>
void checkStatsForm(const Page& p, const std::vector<const uint8_t*>& numbers, bool weighted, const std::string& what) {
  Cells got(p.cells);
  const std::vector<uint32_t>& bits = Sure ? p.sure : p.bits;
  const double* w = weighted ? p.weights.data() : nullptr;
  auto run = [&]<int N, bool W>() {
    addNumbersWithStats<T, N, W, Counted, Extremes, Held, Sure>(
        numbers.data(), p.strides.data(), bits.data(), p.words, got.counts.data(), got.sums.data(), w,
        got.stats.data(), p.values.data(), p.used.data(), p.held);
  };
  switch (p.variables * 2 + (weighted ? 1 : 0)) {
    case 0: run.template operator()<0, false>(); break;
    case 1: run.template operator()<0, true>(); break;
    case 2: run.template operator()<1, false>(); break;
    case 3: run.template operator()<1, true>(); break;
    case 4: run.template operator()<2, false>(); break;
    case 5: run.template operator()<2, true>(); break;
    case 6: run.template operator()<3, false>(); break;
    default: run.template operator()<3, true>(); break;
  }
  // Held values count where they are not NaN (NaN past `held`); others where `used` says so.
  const Cells want = plainCells(p, bits, weighted, Counted, true, Extremes, [&](int32_t j) {
    return Held ? j < p.held && !std::isnan(p.values[size_t(j)]) : (p.used[size_t(j >> 5)] >> (j & 31) & 1) != 0;
  });
  expectSame(got, want, what + (Counted ? ", counted" : "") + (Extremes ? ", extremes" : "") +
                            (Held ? ", held" : "") + (Sure ? ", sure" : ""));
}

template <class T>
void checkPage(uint32_t seed, const Page& p) {
  const auto own = narrowed<T>(p);
  const std::vector<const uint8_t*> numbers = pointers(own);
  const std::string what = describe(seed, p, int(sizeof(T)));
  for (bool weighted : {false, true}) {
    const std::string how = what + (weighted ? ", weighted" : "");
    Cells got(p.cells);
    addNumbers<T>(size_t(p.variables), weighted, numbers.data(), p.strides.data(), p.bits.data(), p.words,
                  got.counts.data(), got.sums.data(), weighted ? p.weights.data() : nullptr);
    expectSame(got, plainCells(p, p.bits, weighted, true, false, false, [](int32_t) { return false; }), how);
    checkStatsForm<T, true, true, false, false>(p, numbers, weighted, how);
    checkStatsForm<T, false, false, false, false>(p, numbers, weighted, how);
    checkStatsForm<T, true, false, true, false>(p, numbers, weighted, how);
    checkStatsForm<T, false, true, true, false>(p, numbers, weighted, how);
    checkStatsForm<T, false, true, true, true>(p, numbers, weighted, how);
    checkStatsForm<T, false, false, true, true>(p, numbers, weighted, how);
  }
}

// Cells of a page's records worked out beforehand, as the pass does for tables of at most 65,536
// cells, for the statistics alone.
void checkCellStats(uint32_t seed, const Page& p) {
  std::vector<uint16_t> cell(static_cast<size_t>(p.words) * 32);
  for (size_t j = 0; j < cell.size(); ++j) {
    int64_t c = 0;
    for (int k = 0; k < p.variables; ++k) c += int64_t(p.numbers[size_t(k)][j]) * p.strides[size_t(k)];
    cell[j] = uint16_t(c);
  }
  const std::string what = describe(seed, p, 1) + ", cells worked out";
  for (bool weighted : {false, true}) {
    for (bool extremes : {false, true}) {
      Cells got(p.cells);
      auto* run = weighted ? (extremes ? addCellStats<true, true> : addCellStats<true, false>)
                           : (extremes ? addCellStats<false, true> : addCellStats<false, false>);
      run(cell.data(), p.bits.data(), p.sure.data(), p.words, weighted ? p.weights.data() : nullptr,
          p.values.data(), p.held, got.stats.data());
      const Cells want = plainCells(p, p.sure, weighted, false, true, extremes, [](int32_t) { return true; });
      expectSame(got, want, what + (weighted ? ", weighted" : "") + (extremes ? ", extremes" : ""));
    }
  }
}

// Every form of the adding loops gives each cell the count, sum of weights and statistics of the
// plain loop over the page's records, to the bit.
TEST(Adding, EveryCellOfAPageIsThatOfThePlainLoopToTheBit) {
  const uint32_t first = envNumber("NOLK_SEED", 29), pages = envNumber("NOLK_ADDING_PAGES", 120);
  for (uint32_t seed = first; seed < first + pages; ++seed) {
    std::mt19937 rng(seed);
    const int variables = int(rng() % 4);
    const int width = 1 << (rng() % 3);
    // Few categories (cells met again and again) or many (a cell now and then).
    const int64_t most = rng() % 2 ? 6 : variables >= 2 ? 40 : width == 1 ? 256 : 3000;
    const Page p = generate(rng, variables, most, rng() % 2 == 0);
    if (width == 1) checkPage<uint8_t>(seed, p);
    else if (width == 2) checkPage<uint16_t>(seed, p);
    else checkPage<uint32_t>(seed, p);
    if (p.cells <= 65536) checkCellStats(seed, p);
    if (HasFatalFailure()) return;
  }
}

// The word loops of numbering: the bits a category takes (those selected), marked as assigned,
// and the bits taken twice; bits added to a plane. Whether a page's weights hold -1.0, at every
// place and none.
TEST(Adding, WordLoopsAreThoseOfThePlainLoop) {
  std::mt19937 rng(envNumber("NOLK_SEED", 29) + 5);
  for (int round = 0; round < 200; ++round) {
    const int32_t words = int32_t(rng() % 140);
    std::vector<uint32_t> assigned(static_cast<size_t>(words)), bits(static_cast<size_t>(words)),
        selected(static_cast<size_t>(words));
    for (size_t x = 0; x < size_t(words); ++x)
      assigned[x] = wordOf(rng), bits[x] = wordOf(rng), selected[x] = wordOf(rng);
    const std::vector<uint32_t> original = assigned;
    std::vector<uint32_t> want = assigned, taken(size_t(words), 0xDEADBEEF), plane = assigned;
    uint32_t clash = 0;
    for (size_t x = 0; x < size_t(words); ++x) clash |= want[x] & bits[x] & selected[x];
    for (size_t x = 0; x < size_t(words); ++x) want[x] |= bits[x] & selected[x];
    EXPECT_EQ(assignWords(assigned.data(), taken.data(), bits.data(), selected.data(), words), clash);
    EXPECT_EQ(assigned, want);
    for (size_t x = 0; x < size_t(words); ++x) ASSERT_EQ(taken[x], bits[x] & selected[x]);
    orWords(plane.data(), bits.data(), words);
    for (size_t x = 0; x < size_t(words); ++x) ASSERT_EQ(plane[x], original[x] | bits[x]);
  }
  for (int32_t n : {0, 1, 3, 4, 5, 17, 4096}) {
    std::vector<double> w(static_cast<size_t>(n));
    for (double& v : w) v = awkward(rng, 3.0);
    EXPECT_FALSE(anyMinusOne(w.data(), n)) << n;
    for (int32_t at = 0; at < n; at += std::max(1, n / 9)) {
      std::vector<double> one = w;
      one[size_t(at)] = -1.0;
      EXPECT_TRUE(anyMinusOne(one.data(), n)) << n << " weights, -1.0 at " << at;
    }
  }
}

}  // namespace
