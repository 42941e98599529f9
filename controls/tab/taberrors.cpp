// A sampling error's cell: the standard error, margin, bounds or coefficient of variation of a
// count, percent, mean or sum over the cell's records, a domain of the whole design. The first
// error cell of a table computes the errors of all its error cells together: each domain's records
// are listed once, the design's weights read once through the one reading of a record's number,
// and replicate weights a column at a time (so no more of them are held than the set's memory
// budget allows). An error with no number (its estimate unavailable, a replicate's denominator 0,
// a weight of -1.0) shows the unavailable mark, never a wrong number.
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "fundo2.h"
#include "threads.h"
#include "prompt.h"
#include "tabrunner.h"
#include "tabvariance.h"

namespace tabctl {

bool errorsTogether = true;
bool keepErrors = true;
// Raised once for each error computation that summed the replicate weights from numbers kept by an
// earlier build (the kept branch of computeErrors), not for each cell.
int replicatesFromKept = 0;

namespace build {

namespace {

// Indexed by a leaf's error number in errorFormula. Entry 0 is empty because error 0 means the
// leaf asks no error, and such leaves never reach a formula.
const char* const kErrorWords[] = {"", "se", "moe", "lower", "upper", "cv"};

// Maps a leaf to the estimator its error is computed for. A statistic other than the mean is taken
// as a sum, and any other kind, Rate included, as a count.
variance::Estimator estimatorOf(const Leaf& l) {
  if (l.kind == Kind::Percent) return variance::Estimator::Percent;
  if (l.kind == Kind::Statistic) return l.statistic == TABLE_STAT_MEAN ? variance::Estimator::Mean : variance::Estimator::Sum;
  return variance::Estimator::Count;
}

// The estimate as the formula names it: "%", "mean(AGE)" or "sum(AGE)" for a statistic of AGE, and
// "#" otherwise.
std::string estimateText(const Leaf& l) {
  if (l.kind == Kind::Percent) return "%";
  if (l.kind == Kind::Statistic) return std::string(l.statistic == TABLE_STAT_MEAN ? "mean" : "sum") + "(" + l.name + ")";
  return "#";
}

// "%.15g" drops trailing zeros, so a confidence of 90 reads "90" and 95.5 reads "95.5".
std::string numberText(double v) {
  char b[40];
  fundo2::formatReal(b, sizeof b, "%.15g", v);
  return b;
}

// A mask with one more decimal in each of its sections: "#,##0" gives "#,##0.0", "##0.0" "##0.00".
std::string oneMoreDecimal(const std::string& mask) {
  std::string out;
  size_t start = 0;
  // "<=" lets a mask ending in ';' keep its empty last section: "0;" gives "0.0;", and an empty
  // mask gives "".
  while (start <= mask.size()) {
    size_t end = mask.find(';', start);
    if (end == std::string::npos) end = mask.size();
    std::string section = mask.substr(start, end - start);
    // The last digit placeholder outside quotes.
    size_t last = std::string::npos;
    bool quoted = false, point = false;
    for (size_t i = 0; i < section.size(); ++i) {
      if (section[i] == '"') quoted = !quoted;
      if (quoted) continue;
      if (section[i] == '0' || section[i] == '#') last = i;
      if (section[i] == '.') point = true;
    }
    // A section that already has a point gets one more "0" after its last placeholder, so "##0.0"
    // becomes "##0.00". A section without one gets ".0". A section with no placeholder, such as
    // plain quoted text, is kept as it is.
    if (last != std::string::npos) section.insert(last + 1, point ? "0" : ".0");
    out += section;
    if (end == mask.size()) break;
    out += ';';
    start = end + 1;
  }
  return out;
}

}  // namespace

// With /labels a statistic's heading names the field's label when it has one. The bounds name the
// design's confidence, or 90 without a design, so an upper error of a percent at 95 reads "Upper
// 95% of Percent".
std::string Runner::errorHeading(const Leaf& l) const {
  std::string of;
  if (l.kind == Kind::Percent) of = "Percent";
  else if (l.kind == Kind::Count) of = "Count";
  else of = std::string(l.statistic == TABLE_STAT_MEAN ? "Mean" : "Sum") + " of " +
            (plan.labels && !l.label.empty() ? l.label : l.name);
  const double level = s.design ? s.design->confidence : 90;
  switch (l.error) {
    case TABLE_ERROR_SE: return "SE of " + of;
    case TABLE_ERROR_MOE: return "MOE of " + of;
    case TABLE_ERROR_LOWER: return "Lower " + numberText(level) + "% of " + of;
    case TABLE_ERROR_UPPER: return "Upper " + numberText(level) + "% of " + of;
    default: return "CV of " + of;
  }
}

std::string Runner::errorNote() const {
  // A default design carrying the chosen weight stands in for "no design", so the note still names
  // the weight.
  survey::Design none;
  none.weight = weight;
  const survey::Design& d = s.design ? *s.design : none;
  return "Standard errors from " + survey::designInWords(d) + "; margins at " + numberText(d.confidence) + "%.";
}

std::string Runner::errorFormula(const Cell& cell, const Conditions& t) const {
  const Leaf& l = leaf((*cell.paths[size_t(t.P.dim)])[size_t(t.P.pos)]);
  survey::Design none;
  const survey::Design& d = s.design ? *s.design : none;
  std::string w = d.weight.empty() ? weight : d.weight;
  std::string of = estimateText(l);
  // The text goes in before the closing parenthesis: "mean(AGE)" becomes "mean(AGE weighted by
  // W)".
  if (l.kind == Kind::Statistic && !w.empty()) of.insert(of.size() - 1, " weighted by " + w);
  std::string e = t.E.empty() ? "all" : t.E;
  // A percent's base condition is added as "E of B", with "all" for either side when it is empty.
  if (l.kind == Kind::Percent && t.V.dim >= 0) {
    const std::string b = condition(cell, t.V, true, nullptr);
    e += " of " + (b.empty() ? std::string("all") : b);
  }
  std::string tail = survey::designFormula(d);
  // Without a design the tail carries the chosen weight itself.
  if (!s.design && !w.empty()) tail += " weight " + w;
  return std::string(kErrorWords[l.error]) + "(" + of + ", " + e + "; " + tail + ")";
}

// Cells asking the same estimator of the same field over the same records get one key, and so
// share one computation. A percent's base key follows a record separator, so equal domains with
// different bases stay apart. errorContext prefixed to this key is the key of a kept error.
std::string Runner::errorKey(const Cell& cell, const Conditions& t) const {
  const Leaf& l = leaf((*cell.paths[size_t(t.P.dim)])[size_t(t.P.pos)]);
  const CountKey own = countKey(cell, {});
  std::string key = std::to_string(int(estimatorOf(l))) + ":" + std::to_string(l.field) + "[" +
                    std::to_string(l.subscript) + "]" + (own.none ? "!" : "") + "\x1f" + keyOf(own.text);
  if (l.kind == Kind::Percent && t.V.dim >= 0) {
    const CountKey base = countKey(cell, t.V);
    key += "\x1e" + std::string(base.none ? "!" : "") + keyOf(base.text);
  }
  return key;
}

void Runner::computeErrors(const Cell& first, const Conditions& firstConditions) {
  struct Spec {
    std::string key;
    const Leaf* leaf = nullptr;
    std::string domain, base;
    bool domainNone = false, baseNone = false, hasBase = false;
    std::vector<const Item*> domainItems, baseItems;
  };
  std::vector<Spec> specs;
  std::map<std::string, size_t> specOf;
  auto take = [&](const Cell& cell, const Conditions& t) {
    // Only exact cells of a leaf that asks an error get a spec.
    if (!t.exact || t.P.dim < 0) return;
    const Leaf& l = leaf((*cell.paths[size_t(t.P.dim)])[size_t(t.P.pos)]);
    if (!l.error) return;
    const std::string key = errorKey(cell, t);
    // keptError fills errorValues as it finds a kept error, so a restored key needs no spec.
    if (errorValues.count(key) || specOf.count(key) || keptError(key)) return;
    Spec sp;
    sp.key = key;
    sp.leaf = &l;
    const CountKey own = countKey(cell, {});
    sp.domain = keyOf(own.text);
    sp.domainNone = own.none;
    sp.domainItems = itemsOf(cell);
    if (l.kind == Kind::Percent && t.V.dim >= 0) {
      const CountKey base = countKey(cell, t.V);
      sp.base = keyOf(base.text);
      sp.baseNone = base.none;
      sp.hasBase = true;
      bool none = false;
      // Base parts without an item are skipped; only real items describe the base domain.
      countParts(cell, t.V, none, [&](const std::string&, const Item* it) {
        if (it) sp.baseItems.push_back(it);
      });
    }
    specOf[key] = specs.size();
    specs.push_back(std::move(sp));
  };
  take(first, firstConditions);
  const int threads = errorsTogether ? fundo2::passThreads() : 1;
  if (st_ && errorsTogether) {
    // Cells are numbered row combination times column count plus column. With 4 columns, cell 9 is
    // row combination 2, column 1. The loop takes every cell after the current one, so one call
    // gathers the errors of the rest of the table.
    const int64_t ncols = int64_t(st_->cols.paths.size()), end = combos_ * ncols;
    for (int64_t at = cellAt_ + 1; at < end; ++at) {
      Cell cell = rowCell(at / ncols);
      cell.paths.back() = &st_->cols.paths[size_t(at % ncols)];
      take(cell, conditionsOf(cell, *dims_));
    }
  }
  // Every gathered key gets the same reason, so each of their cells is marked not counted rather
  // than computed again.
  auto fail = [&](const std::string& why) {
    for (const Spec& sp : specs) {
      ErrorValue v;
      v.failed = why;
      errorValues[sp.key] = v;
    }
  };

  // Each domain's records, listed once.
  std::map<std::string, std::vector<int32_t>> records;
  const std::vector<int32_t> empty;
  std::set<std::string> refused;
  // Runs the domain's condition as a query and keeps its record numbers, which start at 1. A
  // condition the engine will not open is remembered as refused, so it is neither asked again nor
  // listed.
  auto list = [&](const std::string& text) {
    if (records.count(text) || refused.count(text)) return;
    s.counting();
    prompt::QuietScope quiet;
    if (!NOLKQueryOpen(s.dat, text.c_str(), 0)) {
      refused.insert(text);
      return;
    }
    std::vector<int32_t>& out = records[text];
    for (int32_t r = NOLKQueryFirst(s.dat); r > 0; r = NOLKQueryNext(s.dat)) out.push_back(r);
    NOLKQueryClose(s.dat);
  };
  // Together, the domains a pass can take are listed by one pass over the records.
  bool keepable = false;
  if (errorsTogether) {
    std::vector<Domain> domains;
    for (const Spec& sp : specs) {
      if (!sp.domainNone) domains.push_back({&sp.domain, &sp.domainItems});
      if (sp.hasBase && !sp.baseNone) domains.push_back({&sp.base, &sp.baseItems});
    }
    // Its result says whether errors computed now may be kept for later builds. The loop below
    // lists, through `list`, only the domains this pass left unlisted, since `list` returns at
    // once for one already listed.
    keepable = listDomains(domains, records);
    // A stop leaves errorValues without these keys; errorCell then returns an empty outcome.
    if (s.stop) return;
  }
  for (const Spec& sp : specs) {
    if (!sp.domainNone) list(sp.domain);
    if (sp.hasBase && !sp.baseNone) list(sp.base);
    if (s.stop) return;
  }

  // A field's numbers as doubles (NaN where left out), read through the kept numbers; `release`
  // lets a later read evict them when the budget is short.
  auto numbersOf = [&](int16_t index, int16_t subscript, std::vector<double>& out, std::string& failed,
                       bool release) {
    const Tab::State::Numbers* n = column(index, subscript, failed);
    if (!n) return false;
    const NumberArray& a = n->values;
    out.resize(a.size());
    // Doubles are copied in one piece; numbers kept in four bytes are widened one by one through
    // value().
    if (const double* d = a.data()) std::copy(d, d + a.size(), out.begin());
    else
      for (size_t r = 0; r < a.size(); ++r) out[r] = a.value(r);
    // Dropping the key from `used` lets roomForReplicates evict these numbers when it needs
    // memory.
    if (release) used.erase({index, subscript});
    return true;
  };
  auto indexOf = [&](const std::string& name) {
    prompt::QuietScope quiet;
    int16_t subscript = 0;
    // Only the index is returned. The subscript parsed from the name is dropped, and callers read
    // subscript 0.
    return NOLKFieldNameI(s.dat, name.c_str(), &subscript);
  };
  auto stopped = [&] { return s.stop.load(); };
  auto readFailed = [&](const std::string& failed) {
    if (!failed.empty()) fail(failed);
  };

  // The full-sample weight: the design's, else the chosen one, else 1 each.
  const std::string weightName = s.design && !s.design->weight.empty() ? s.design->weight : weight;
  std::vector<double> weights;
  std::string failed;
  // No weight name leaves `weights` empty, and w null below, which stands for a weight of 1 each.
  // A failed read marks every spec failed.
  if (!weightName.empty() && !numbersOf(indexOf(weightName), 0, weights, failed, false)) return readFailed(failed);
  // The numbers of each field a mean or sum is of.
  std::map<std::pair<int16_t, int16_t>, std::vector<double>> values;
  for (const Spec& sp : specs)
    if (sp.leaf->kind == Kind::Statistic && !values.count({sp.leaf->field, sp.leaf->subscript})) {
      // Each field and subscript is read once, however many cells take its mean or sum. The map's
      // nodes do not move as it grows, so the pointers taken to these vectors below stay valid.
      std::vector<double>& v = values[{sp.leaf->field, sp.leaf->subscript}];
      if (!numbersOf(sp.leaf->field, sp.leaf->subscript, v, failed, false)) return readFailed(failed);
    }

  // The asks, grouped by the numbers they take.
  std::vector<variance::Ask> asks(specs.size());
  std::vector<char> refusedAsk(specs.size(), 0);
  for (size_t k = 0; k < specs.size(); ++k) {
    const Spec& sp = specs[k];
    asks[k].estimator = estimatorOf(*sp.leaf);
    // A refused domain gets an empty entry here through operator[]; refusedAsk then makes its
    // error unavailable.
    asks[k].domain = sp.domainNone ? &empty : &records[sp.domain];
    if (sp.hasBase) asks[k].base = sp.baseNone ? &empty : &records[sp.base];
    refusedAsk[k] = (!sp.domainNone && refused.count(sp.domain)) || (sp.hasBase && !sp.baseNone && refused.count(sp.base));
  }
  std::map<const std::vector<double>*, std::vector<size_t>> groups;
  for (size_t k = 0; k < specs.size(); ++k) {
    const Leaf& l = *specs[k].leaf;
    // Count and percent asks share the null group, which has no value column.
    groups[l.kind == Kind::Statistic ? &values[{l.field, l.subscript}] : nullptr].push_back(k);
  }
  std::vector<variance::Result> results(specs.size());
  const double* w = weights.empty() ? nullptr : weights.data();
  if (s.design && s.design->replicated()) {
    std::vector<std::vector<variance::Ask>> groupAsks;
    std::vector<std::unique_ptr<variance::Replicates>> reps;
    std::vector<const std::vector<size_t>*> members;
    for (auto& [column, ks] : groups) {
      groupAsks.emplace_back();
      for (size_t k : ks) groupAsks.back().push_back(asks[k]);
    }
    size_t g = 0;
    // Both loops walk `groups` in the same order, so g matches, and members[i][j] gives the spec
    // of the j-th result of group i.
    for (auto& [column, ks] : groups) {
      reps.push_back(std::make_unique<variance::Replicates>(
          *s.design, groupAsks[g++], variance::Columns{w, column ? column->data() : nullptr}, threads));
      members.push_back(&ks);
    }
    // Together: each record read once, adding its replicate weights to the sums of the cells it is
    // in; where the records cannot be read so, a replicate weight at a time.
    bool byRecords = false;
    if (errorsTogether) {
      std::vector<int16_t> fields;
      for (const std::string& name : s.design->replicates) fields.push_back(indexOf(name));
      std::vector<std::unique_ptr<variance::RowSums>> rows;
      size_t gi = 0;
      for (auto& [column, ks] : groups)
        rows.push_back(std::make_unique<variance::RowSums>(groupAsks[gi++], column ? column->data() : nullptr,
                                                           s.recordCount, int(fields.size())));
      auto goOn = [&] {
        s.counting();
        return !s.stop;
      };
      auto each = [&](int32_t block, int32_t firstRecord, int32_t count, const double* numbers) {
        for (auto& row : rows) row->add(block, firstRecord, count, numbers);
      };
      // The replicate weights kept from an earlier build, else read from the records and kept for
      // the next where the memory budget has room for them.
      const std::vector<const NumberArray*> kept = keptReplicates(fields);
      if (!kept.empty()) {
        // Each block on one thread, the blocks' sums added in block order by finish.
        const int32_t blocks = int32_t((int64_t(s.recordCount) + variance::kBlock - 1) / variance::kBlock);
        const std::thread::id caller = std::this_thread::get_id();
        variance::forEach(size_t(blocks), threads, [&](size_t b) {
          thread_local std::vector<double> scratch;
          // The calling thread says how far the build is between its blocks, and hears a stop.
          if (std::this_thread::get_id() == caller) s.counting();
          if (s.stop) return;
          const int32_t firstRecord = int32_t(b) * variance::kBlock + 1;
          const int32_t count = std::min(variance::kBlock, s.recordCount - firstRecord + 1);
          for (auto& row : rows) row->addKept(int32_t(b), firstRecord, count, kept, scratch);
        });
        // A stop leaves byRecords false, and the return just below ends the computation.
        byRecords = !s.stop;
        ++replicatesFromKept;
      } else {
        std::vector<NumberArray> keep;
        // Numbers are asked to be kept only when roomForReplicates found the budget has room; that
        // check may itself evict unused numbers.
        byRecords = fieldRows(s.dat, fields, variance::kBlock, each, goOn,
                              roomForReplicates(fields.size()) ? &keep : nullptr);
        // Kept only when every field was kept, since keptReplicates takes all of them or none.
        // Marking them used keeps them from eviction in this build.
        if (byRecords && keep.size() == fields.size())
          for (size_t f = 0; f < fields.size(); ++f) {
            Tab::State::Numbers n;
            n.values = std::move(keep[f]);
            s.numbers[{fields[f], int16_t(0)}] = std::move(n);
            used.insert({fields[f], int16_t(0)});
          }
      }
      if (stopped()) return;
      if (byRecords)
        for (size_t i = 0; i < rows.size(); ++i) rows[i]->finish(*reps[i]);
    }
    std::vector<double> replicate;
    for (const std::string& name : s.design->replicates) {
      if (byRecords) break;
      if (!numbersOf(indexOf(name), 0, replicate, failed, true)) {
        // A stop with no reason returns with no errors set. A read that failed marks every spec
        // with its reason.
        if (stopped() && failed.empty()) return;
        return readFailed(failed);
      }
      // A replicate weight left out of a record weighs nothing there.
      for (double& x : replicate)
        if (std::isnan(x)) x = 0;
      for (auto& rep : reps) rep->add(replicate.data());
      s.counting();
      if (stopped()) return;
    }
    for (size_t i = 0; i < reps.size(); ++i) {
      const std::vector<variance::Result> got = reps[i]->finish();
      for (size_t j = 0; j < got.size(); ++j) results[(*members[i])[j]] = got[j];
    }
  } else {
    // Without a design each record is its own PSU. That frame is rebuilt only when the record
    // count has changed since it was last made.
    survey::Design none;
    none.weight = weightName;
    const survey::Design& d = s.design ? *s.design : none;
    if (!s.design && independent.psus != s.recordCount) independent = variance::independentFrame(s.recordCount);
    const DesignFrame& frame = s.design ? s.frame : independent;
    std::vector<std::pair<size_t, const double*>> work;
    for (auto& [column, ks] : groups)
      for (size_t k : ks) work.emplace_back(k, column ? column->data() : nullptr);
    // Each ask is computed on its own, any thread taking any ask. The results go to disjoint
    // slots, and each thread reuses its own scratch.
    variance::forEach(work.size(), threads, [&](size_t i) {
      thread_local std::vector<double> scratch;
      const auto [k, values] = work[i];
      results[k] = variance::linearised(asks[k], variance::Columns{w, values}, d, frame, scratch);
    });
    if (stopped()) return;
  }
  for (size_t k = 0; k < specs.size(); ++k) {
    ErrorValue v;
    v.available = results[k].available && !refusedAsk[k];
    v.refused = refusedAsk[k];
    // An error over no record is a zero.
    v.zero = asks[k].domain->empty();
    v.estimate = results[k].estimate;
    v.se = results[k].se;
    errorValues[specs[k].key] = v;
    if (keepable && keepErrors && !v.refused) {
      // A full table is emptied whole rather than trimmed, which keeps it at most kKeptErrors.
      if (s.keptErrors.size() >= Tab::State::kKeptErrors) s.keptErrors.clear();
      s.keptErrors[errorContext() + specs[k].key] = Tab::State::KeptError{v.estimate, v.se, v.available, v.zero};
    }
  }
}

// All or nothing: one field missing, still being filled, partly read or of the wrong size, or a
// dat with no records, gives an empty list. Only a complete list marks its fields used.
std::vector<const NumberArray*> Runner::keptReplicates(const std::vector<int16_t>& fields) {
  std::vector<const NumberArray*> out;
  for (int16_t f : fields) {
    const auto it = s.numbers.find({f, int16_t(0)});
    if (it == s.numbers.end() || it->second.filling || it->second.unread ||
        it->second.values.size() != size_t(s.recordCount) || s.recordCount <= 0)
      return {};
    out.push_back(&it->second.values);
  }
  for (int16_t f : fields) used.insert({f, int16_t(0)});
  return out;
}

bool Runner::roomForReplicates(size_t fields) {
  const size_t records = size_t(std::max<int32_t>(s.recordCount, 0));
  // Four bytes and one bit a record for each field, the bits in whole 32-bit words. For 1000
  // records and 80 fields that is 80 × (4000 + 32 × 4) = 330240 bytes.
  const size_t need = fields * (records * sizeof(int32_t) + (records + 31) / 32 * sizeof(uint32_t));
  // Numbers this build does not use make room for them.
  size_t held = 0;
  // Only numbers this build uses count against the limit; the rest are erased below once the new
  // numbers are known to fit.
  for (const auto& [key, n] : s.numbers)
    if (used.count(key)) held += bytesOf(n);
  if (held + need > s.keptLimit()) return false;
  for (auto it = s.numbers.begin(); it != s.numbers.end();) {
    if (!used.count(it->first)) it = s.numbers.erase(it);
    else ++it;
  }
  return true;
}

std::string Runner::errorContext() const {
  const std::string weightName = s.design && !s.design->weight.empty() ? s.design->weight : weight;
  // The weight and the design's text, each closed by a group separator. A changed weight or design
  // misses every error kept under the old ones.
  return weightName + '\x1d' + (s.design ? survey::designText(*s.design) : std::string()) + '\x1d';
}

bool Runner::keptError(const std::string& key) {
  if (!errorsTogether || !keepErrors || s.keptErrors.empty()) return false;
  const auto it = s.keptErrors.find(errorContext() + key);
  if (it == s.keptErrors.end()) return false;
  ErrorValue v;
  v.estimate = it->second.estimate;
  v.se = it->second.se;
  v.available = it->second.available;
  v.zero = it->second.zero;
  errorValues[key] = v;
  return true;
}

Runner::Outcome Runner::errorCell(int32_t r, int32_t c, const Cell& cell, const Conditions& t) {
  Outcome o;
  const Leaf& l = leaf((*cell.paths[size_t(t.P.dim)])[size_t(t.P.pos)]);
  const std::string key = errorKey(cell, t);
  // The first error cell computes the errors of every later cell as well, so later cells usually
  // find their key here.
  if (!errorValues.count(key) && !keptError(key)) computeErrors(cell, t);
  // A stop without a build error returns an empty outcome and does not count the cell done.
  if (s.stop && s.buildError.empty()) return o;
  const ErrorValue v = errorValues.count(key) ? errorValues[key] : ErrorValue{};
  ++s.cellsDone;
  if (!v.failed.empty()) {
    markNotCounted(r, c, v.failed, o);
    return o;
  }
  errorsShown = true;
  // Its count is that of its estimate's records: an error over no record is a zero, one made
  // unavailable by a weight of -1.0 is none.
  o.zero = v.zero || (v.available && v.estimate == 0);
  // With an SE of 2, an estimate of 50 and z = 1.645, the MOE is 3.29, the bounds 46.71 and 53.29,
  // and the CV 100 × 2 / 50 = 4.0.
  const double z = s.design ? s.design->z() : survey::Design().z();
  double value = 0;
  bool available = v.available;
  switch (l.error) {
    case TABLE_ERROR_SE: value = v.se; break;
    case TABLE_ERROR_MOE: value = z * v.se; break;
    case TABLE_ERROR_LOWER: value = v.estimate - z * v.se; break;
    case TABLE_ERROR_UPPER: value = v.estimate + z * v.se; break;
    default:
      // The CV of a zero estimate has no value.
      if (v.estimate == 0) available = false;
      else value = 100 * v.se / std::fabs(v.estimate);
      break;
  }
  // An unavailable or non-finite value shows the DU footnote's mark, aligned right, instead of a
  // number.
  if (!available || !std::isfinite(value)) {
    o.unavailable = true;
    o.mark = kDU;
    s.text(r, c, ids[kDU], "r");
    return o;
  }
  std::string mask;
  if (l.mask) mask = *l.mask;
  else if (l.error == TABLE_ERROR_CV) mask = "#,##0.0";
  else mask = oneMoreDecimal(maskFor(cell, t.kind, t.P));
  s.number(r, c, value, mask);
  return o;
}

}  // namespace build
}  // namespace tabctl
