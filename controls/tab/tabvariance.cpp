// The sampling error of one estimate over a domain: the full-sample estimate, the replicate
// estimates gathered a replicate column at a time, and the linearised variance over the strata
// and PSUs of the whole design.
#include "tabvariance.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>

namespace tabctl::variance {

namespace {

// Calls f(r, inDomain) for each record of the base (or of the domain, inDomain always true), in
// record order.
template <typename F>
void walk(const Ask& a, F&& f) {
  if (!a.base) {
    for (int32_t r : *a.domain) f(r, true);
    return;
  }
  auto d = a.domain->begin();
  for (int32_t r : *a.base) {
    while (d != a.domain->end() && *d < r) ++d;
    f(r, d != a.domain->end() && *d == r);
  }
}

struct Sums {
  double num = 0, den = 0;  // the estimate's numerator and denominator
  bool infinite = false;    // a weight of -1.0
};

// The numerator and denominator of an ask under weights `w` (null: 1 each): a count's and a sum's
// total (den the weight of the records used), a mean's weighted sum over its weights, a percent's
// domain count over its base's count. Both in blocks, in record order.
Sums sums(const Ask& a, const double* w, const double* x, bool checkInfinite) {
  Sums s;
  auto weight = [&](int32_t r) { return w ? w[r - 1] : 1.0; };
  switch (a.estimator) {
    case Estimator::Count:
      s.num = blockedSum(*a.domain, weight);
      s.den = s.num;
      break;
    case Estimator::Percent: {
      s.num = blockedSum(*a.domain, weight);
      s.den = a.base ? blockedSum(*a.base, weight) : s.num;
      break;
    }
    case Estimator::Mean:
    case Estimator::Sum:
      s.num = blockedSum(*a.domain, [&](int32_t r) { return std::isnan(x[r - 1]) ? 0.0 : weight(r) * x[r - 1]; });
      s.den = blockedSum(*a.domain, [&](int32_t r) { return std::isnan(x[r - 1]) ? 0.0 : weight(r); });
      break;
  }
  if (checkInfinite && w) {
    for (int32_t r : *a.domain) s.infinite = s.infinite || w[r - 1] == -1.0;
    if (a.base)
      for (int32_t r : *a.base) s.infinite = s.infinite || w[r - 1] == -1.0;
  }
  return s;
}

// The estimate from its sums; false where it has none.
bool value(const Ask& a, const Sums& s, const std::vector<int32_t>* used, double& out) {
  switch (a.estimator) {
    case Estimator::Count: out = s.num; return true;
    case Estimator::Percent:
      if (s.den == 0) return false;
      out = (100.0 * s.num) / s.den;
      return true;
    case Estimator::Mean:
      if (s.den == 0) return false;
      out = s.num / s.den;
      return true;
    case Estimator::Sum:
      out = s.num;
      return used == nullptr || !used->empty();
  }
  return false;
}

// Whether a mean or sum uses some record (one whose number counts).
bool usesRecords(const Ask& a, const double* x) {
  if (a.estimator != Estimator::Mean && a.estimator != Estimator::Sum) return true;
  for (int32_t r : *a.domain)
    if (!std::isnan(x[r - 1])) return true;
  return false;
}

}  // namespace

Result estimate(const Ask& a, const Columns& c) {
  Result out;
  const Sums s = sums(a, c.weight, c.value, true);
  if (s.infinite || !usesRecords(a, c.value)) return out;
  out.available = value(a, s, nullptr, out.estimate) && std::isfinite(out.estimate);
  return out;
}

void forEach(size_t n, int threads, const std::function<void(size_t)>& job) {
  if (threads <= 1 || n < 2) {
    for (size_t k = 0; k < n; ++k) job(k);
    return;
  }
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t k; (k = next.fetch_add(1)) < n;) job(k);
  };
  std::vector<std::thread> crew;
  for (int t = 1; t < threads && size_t(t) < n; ++t) crew.emplace_back(run);
  run();
  for (std::thread& t : crew) t.join();
}

Replicates::Replicates(const survey::Design& d, const std::vector<Ask>& asks, const Columns& full, int threads)
    : d_(d), asks_(asks), full_(full), estimates_(asks.size()), lost_(asks.size(), 0), threads_(threads) {
  results_.reserve(asks.size());
  for (const Ask& a : asks) results_.push_back(estimate(a, full));
}

void Replicates::add(const double* w) {
  forEach(asks_.size(), threads_, [&](size_t k) {
    if (!results_[k].available || lost_[k]) return;
    double e = 0;
    if (!value(asks_[k], sums(asks_[k], w, full_.value, false), nullptr, e) || !std::isfinite(e)) lost_[k] = 1;
    else estimates_[k].push_back(e);
  });
}

std::vector<Result> Replicates::finish() const {
  std::vector<Result> out = results_;
  const double C = d_.constant();
  for (size_t k = 0; k < out.size(); ++k) {
    if (!out[k].available) continue;
    if (lost_[k]) {
      out[k].available = false;
      continue;
    }
    const std::vector<double>& e = estimates_[k];
    double centre = out[k].estimate;
    if (d_.centreMean) {
      double sum = 0;
      for (double v : e) sum += v;
      centre = sum / double(e.size());
    }
    double squares = 0;
    for (double v : e) squares += (v - centre) * (v - centre);
    out[k].se = std::sqrt(C * squares);
  }
  return out;
}

void Replicates::take(size_t k, double num, double den) {
  if (!results_[k].available || lost_[k]) return;
  double e = 0;
  Sums s;
  s.num = num;
  s.den = den;
  if (!value(asks_[k], s, nullptr, e) || !std::isfinite(e)) lost_[k] = 1;
  else estimates_[k].push_back(e);
}

RowSums::RowSums(const std::vector<Ask>& asks, const double* value, int32_t records, int replicates)
    : value_(value), replicates_(replicates) {
  auto target = [&](const std::vector<int32_t>* list, bool product) {
    for (size_t t = 0; t < targets_.size(); ++t)
      if (targets_[t].list == list && targets_[t].product == product) return int32_t(t);
    targets_.push_back({list, product});
    return int32_t(targets_.size() - 1);
  };
  for (const Ask& a : asks) {
    switch (a.estimator) {
      case Estimator::Count: ofAsk_.emplace_back(target(a.domain, false), target(a.domain, false)); break;
      case Estimator::Percent:
        ofAsk_.emplace_back(target(a.domain, false), target(a.base ? a.base : a.domain, false));
        break;
      case Estimator::Mean:
      case Estimator::Sum: ofAsk_.emplace_back(target(a.domain, true), target(a.domain, false)); break;
    }
  }
  start_.assign(size_t(records) + 1, 0);
  for (const Target& t : targets_)
    for (int32_t r : *t.list) ++start_[size_t(r)];
  for (size_t r = 1; r < start_.size(); ++r) start_[r] += start_[r - 1];
  member_.resize(size_t(start_.back()));
  std::vector<int32_t> at(start_.begin(), start_.end() - 1);
  for (size_t t = 0; t < targets_.size(); ++t)
    for (int32_t r : *targets_[t].list) member_[size_t(at[size_t(r - 1)]++)] = int32_t(t);
  const size_t blocks = (size_t(records) + kBlock - 1) / kBlock;
  sums_.assign(blocks * targets_.size() * size_t(replicates), 0.0);
}

void RowSums::add(int32_t block, int32_t first, int32_t count, const double* numbers) {
  const size_t R = size_t(replicates_);
  double* sums = sums_.data() + size_t(block) * targets_.size() * R;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t r = first + k;
    const double* w = numbers + size_t(k) * R;
    for (int32_t m = start_[size_t(r - 1)]; m < start_[size_t(r)]; ++m) {
      const int32_t t = member_[size_t(m)];
      double* s = sums + size_t(t) * R;
      if (value_) {
        const double x = value_[r - 1];
        // A record whose number is left out adds nothing to a mean or sum (as +0, which changes no sum).
        if (std::isnan(x)) {
          for (size_t j = 0; j < R; ++j) s[j] += 0.0;
          continue;
        }
        if (targets_[size_t(t)].product) {
          for (size_t j = 0; j < R; ++j) s[j] += (w[j] != w[j] ? 0.0 : w[j]) * x;
          continue;
        }
      }
      for (size_t j = 0; j < R; ++j) s[j] += w[j] != w[j] ? 0.0 : w[j];
    }
  }
}

void RowSums::addKept(int32_t block, int32_t first, int32_t count, const std::vector<const NumberArray*>& columns,
                      std::vector<double>& scratch) {
  const size_t R = size_t(replicates_);
  if (columns.size() != R) return;
  double* sums = sums_.data() + size_t(block) * targets_.size() * R;
  // Stretches whose memberships and numbers stay in the processor's cache while every replicate
  // goes over them.
  constexpr int32_t kStretch = 4096;
  scratch.resize(size_t(kStretch));
  double* w = scratch.data();
  for (int32_t from = 0; from < count; from += kStretch) {
    const int32_t n = std::min(kStretch, count - from), r0 = first + from;
    for (size_t j = 0; j < R; ++j) {
      // A replicate weight left out of a record weighs nothing there.
      const NumberArray& a = *columns[j];
      if (const int32_t* m = a.narrow()) {
        const double scale = fundo2::narrowScale(a.decimals());
        for (int32_t k = 0; k < n; ++k) {
          const double v = fundo2::wideNumber(m[r0 - 1 + k], scale);
          w[k] = v != v ? 0.0 : v;
        }
      } else {
        const double* x = a.data() + (r0 - 1);
        for (int32_t k = 0; k < n; ++k) w[k] = x[k] != x[k] ? 0.0 : x[k];
      }
      for (int32_t k = 0; k < n; ++k) {
        const int32_t r = r0 + k;
        for (int32_t m = start_[size_t(r - 1)]; m < start_[size_t(r)]; ++m) {
          const int32_t t = member_[size_t(m)];
          double& s = sums[size_t(t) * R + j];
          if (value_) {
            const double x = value_[r - 1];
            if (std::isnan(x)) {
              s += 0.0;
              continue;
            }
            if (targets_[size_t(t)].product) {
              s += w[k] * x;
              continue;
            }
          }
          s += w[k];
        }
      }
    }
  }
}

void RowSums::finish(Replicates& reps) const {
  const size_t R = size_t(replicates_), T = targets_.size();
  const size_t blocks = T && R ? sums_.size() / (T * R) : 0;
  std::vector<double> total(T * R, 0.0);
  for (size_t b = 0; b < blocks; ++b)
    for (size_t i = 0; i < T * R; ++i) total[i] += sums_[b * T * R + i];
  for (size_t j = 0; j < R; ++j)
    for (size_t k = 0; k < ofAsk_.size(); ++k)
      reps.take(k, total[size_t(ofAsk_[k].first) * R + j], total[size_t(ofAsk_[k].second) * R + j]);
}

DesignFrame independentFrame(int32_t records) {
  DesignFrame f;
  f.psus = records;
  f.psusInStratum = {records};
  f.fraction = {0.0};
  return f;
}

Result linearised(const Ask& a, const Columns& c, const survey::Design& d, const DesignFrame& frame,
                  std::vector<double>& scratch) {
  Result out = estimate(a, c);
  if (!out.available) return out;
  const double* w = c.weight;
  const double* x = c.value;
  const Sums s = sums(a, w, x, false);
  auto weight = [&](int32_t r) { return w ? w[r - 1] : 1.0; };
  // The influence of record r (inDomain: it is in the domain, not only in the base).
  auto influence = [&](int32_t r, bool inDomain) -> double {
    switch (a.estimator) {
      case Estimator::Count: return weight(r);
      case Estimator::Sum: return std::isnan(x[r - 1]) ? 0.0 : weight(r) * x[r - 1];
      case Estimator::Mean: return std::isnan(x[r - 1]) ? 0.0 : weight(r) * (x[r - 1] - out.estimate) / s.den;
      case Estimator::Percent: return 100.0 * weight(r) * ((inDomain ? 1.0 : 0.0) - s.num / s.den) / s.den;
    }
    return 0;
  };
  const bool ownPsu = frame.psu.empty();
  auto stratumOf = [&](int32_t psu) { return frame.stratumOfPsu.empty() ? 0 : frame.stratumOfPsu[size_t(psu)]; };
  const size_t nStrata = frame.psusInStratum.size();
  // Each stratum's total over its PSUs, and each touched PSU's total (in the order touched).
  std::vector<double> stratumTotal(nStrata, 0.0);
  std::vector<int32_t> touched(nStrata, 0);
  std::vector<int32_t> psus;
  if (!ownPsu) {
    scratch.assign(size_t(frame.psus), 0.0);
    std::vector<char> seen(size_t(frame.psus), 0);
    walk(a, [&](int32_t r, bool in) {
      const int32_t p = frame.psu[size_t(r - 1)];
      scratch[size_t(p)] += influence(r, in);
      // Each PSU once, in the order first touched.
      if (!seen[size_t(p)]) {
        seen[size_t(p)] = 1;
        psus.push_back(p);
      }
    });
    for (int32_t p : psus) {
      stratumTotal[size_t(stratumOf(p))] += scratch[size_t(p)];
      ++touched[size_t(stratumOf(p))];
    }
  } else {
    walk(a, [&](int32_t r, bool in) {
      stratumTotal[size_t(stratumOf(r - 1))] += influence(r, in);
      ++touched[size_t(stratumOf(r - 1))];
    });
  }
  // The strata that hold records of the domain (those a mean or sum uses): as R's svyby, which
  // takes each domain as a subset of the design, counts only those when it averages over strata.
  std::vector<char> present(nStrata, 0);
  walk(a, [&](int32_t r, bool) {
    if ((a.estimator != Estimator::Mean && a.estimator != Estimator::Sum) || !std::isnan(x[r - 1]))
      present[size_t(stratumOf(ownPsu ? r - 1 : frame.psu[size_t(r - 1)]))] = 1;
  });
  std::vector<double> squares(nStrata, 0.0);
  std::vector<double> mean(nStrata, 0.0);
  for (size_t h = 0; h < nStrata; ++h)
    if (frame.psusInStratum[h] > 0) mean[h] = stratumTotal[h] / frame.psusInStratum[h];
  auto addSquare = [&](int32_t h, double t) {
    const double dev = t - mean[size_t(h)];
    squares[size_t(h)] += dev * dev;
  };
  if (!ownPsu) {
    for (int32_t p : psus) addSquare(stratumOf(p), scratch[size_t(p)]);
  } else {
    walk(a, [&](int32_t r, bool in) { addSquare(stratumOf(r - 1), influence(r, in)); });
  }
  double variance = 0;
  int32_t strata = 0, ok = 0;
  for (size_t h = 0; h < nStrata; ++h) {
    const int32_t n = frame.psusInStratum[h];
    if (n == 0 || !present[h]) continue;
    ++strata;
    // The PSUs the domain does not reach hold zeros, each that far from the mean.
    squares[h] += double(n - touched[h]) * mean[h] * mean[h];
    const double f = 1 - (frame.fraction.empty() ? 0.0 : frame.fraction[h]);
    if (n == 1 && d.lonely == survey::Lonely::Average) continue;
    ++ok;
    if (f < 1e-7) continue;
    if (n > 1) {
      variance += squares[h] * (f * n / (n - 1));
    } else if (d.lonely == survey::Lonely::Adjust) {
      variance += stratumTotal[h] * stratumTotal[h] * f;
    }
  }
  if (ok > 0 && ok < strata) variance = variance * strata / ok;
  if (ok == 0 && strata > 0) {
    out.available = false;
    return out;
  }
  out.se = std::sqrt(variance);
  return out;
}

}  // namespace tabctl::variance
