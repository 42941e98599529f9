// The sampling error of an estimate over a domain of a dat's records: a count, a percent (a count
// over its base's count), a mean or a sum, with replicate weights or by linearisation over the
// design's strata and PSUs, every domain kept in the whole design (records outside it count as
// zeros). Sums run over the domain's records in record order, in blocks of kBlock records whose
// sums are added in block order, so a cell is the same to the bit whichever way it is computed.
// Not part of the interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "surveydesign.h"
#include "tabinternal.h"

namespace tabctl::variance {

enum class Estimator { Count, Percent, Mean, Sum };

inline constexpr int32_t kBlock = 1 << 16;

// What one error cell asks for: its estimator, its domain's records (from 1, ascending) and, for
// a percent, its base's (a superset; null: the domain itself, 100 where it has weight).
struct Ask {
  Estimator estimator = Estimator::Count;
  const std::vector<int32_t>* domain = nullptr;
  const std::vector<int32_t>* base = nullptr;
};

struct Result {
  double estimate = 0, se = 0;
  bool available = false;
};

// The numbers of every record (record r at r - 1): the full-sample weight (null: 1 each) and the
// estimate's field (null for counts and percents; NaN leaves a record out of a mean or sum).
struct Columns {
  const double* weight = nullptr;
  const double* value = nullptr;
};

// Blocked sums of `f(r)` over the records of a list, in record order.
template <typename F>
double blockedSum(const std::vector<int32_t>& records, F&& f) {
  double total = 0, block = 0;
  int32_t current = -1;
  for (int32_t r : records) {
    const int32_t b = (r - 1) / kBlock;
    if (b != current) {
      total += block;
      block = 0;
      current = b;
    }
    block += f(r);
  }
  return total + block;
}

// The full-sample estimate of an ask; unavailable where a weight of -1.0 falls in it, no record
// has weight (a mean), or the base has none (a percent).
Result estimate(const Ask& a, const Columns& c);

// Replicate variance: for each ask, the sum over replicates of (e_r - centre)^2 is gathered one
// replicate column at a time (add), then finished with the design's constant.
class Replicates {
 public:
  Replicates(const survey::Design& d, const std::vector<Ask>& asks, const Columns& full, int threads = 1);
  // Adds replicate weight column `w` (record r at r - 1).
  void add(const double* w);
  std::vector<Result> finish() const;
  // Takes ask k's estimate of the next replicate from its numerator and denominator (as add would
  // have found them).
  void take(size_t k, double num, double den);

 private:
  const survey::Design& d_;
  const std::vector<Ask>& asks_;
  const Columns full_;
  std::vector<Result> results_;
  std::vector<std::vector<double>> estimates_;  // each ask's replicate estimates
  std::vector<char> lost_;                      // a replicate's denominator was 0
  int threads_ = 1;
};

// The replicate sums of a group of asks (sharing one value column) gathered record by record: each
// record adds its replicate weights (times its value, for a mean's or sum's numerator) to the sums
// of every ask it is in, in blocks of kBlock records on any thread, the blocks' sums added in
// block order at the end: the very numbers Replicates::add finds a column at a time.
class RowSums {
 public:
  RowSums(const std::vector<Ask>& asks, const double* value, int32_t records, int replicates);
  // Records first .. first + count - 1 of block `block`, numbers[k * replicates + r] record
  // first + k's weight of replicate r (NaN: none). One thread a block at a time.
  void add(int32_t block, int32_t first, int32_t count, const double* numbers);
  // The same sums from numbers kept: replicate r's weights of every record in columns[r], taken a
  // replicate at a time over a stretch of records (each cell's sum of a replicate still adds its
  // records in record order, so the sums are add's to the bit). `scratch` is the thread's room.
  void addKept(int32_t block, int32_t first, int32_t count, const std::vector<const NumberArray*>& columns,
               std::vector<double>& scratch);
  // Gives each replicate's numerator and denominator of each ask to `reps`, replicate after replicate.
  void finish(Replicates& reps) const;

 private:
  struct Target {
    const std::vector<int32_t>* list;
    bool product;  // w x (x counted), else w (where x, if any, is counted)
  };
  std::vector<Target> targets_;
  std::vector<std::pair<int32_t, int32_t>> ofAsk_;  // each ask's numerator and denominator targets
  const double* value_;
  int replicates_;
  std::vector<int32_t> start_, member_;  // each record's targets: member_[start_[r - 1] .. start_[r])
  std::vector<double> sums_;             // block x target x replicate
};

// Linearisation: the influence values of each record of the ask's domain (or base), summed per PSU,
// centred within each stratum of the whole design, with each stratum's n/(n-1), finite population
// and lonely-PSU rule, as R's survey package computes them.
Result linearised(const Ask& a, const Columns& c, const survey::Design& d, const DesignFrame& frame,
                  std::vector<double>& scratch);

// Runs job(k) for k from 0 to n - 1 on `threads` threads (each k on one thread, so what it computes
// does not depend on how many run).
void forEach(size_t n, int threads, const std::function<void(size_t)>& job);

// The frame of a table without a design: each record its own PSU, one stratum of all the records.
DesignFrame independentFrame(int32_t records);

}  // namespace tabctl::variance
