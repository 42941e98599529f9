// Survey data: records that hang together as a household survey's do. Keys number the records,
// a child dat's records follow its parent's keys and counts, and every other field is drawn by
// its rules from a stream of its own (seed, record, field), so pinning one field of a record does
// not change the others.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "mkset.h"

namespace mkset {

namespace {

void need(bool ok, const std::string& what) {
  if (!ok) throw Error(what);
}

uint64_t mix(uint64_t x) {  // splitmix64's finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct Stream {
  uint64_t state;
  // Each (seed, record, field, occurrence) gets its own state, so a field's values do not depend
  // on how many draws other fields made. The field index is shifted 8 bits up to leave room for
  // occurrences 0 to 255, the range of lastOccurrence.
  Stream(uint32_t seed, int64_t record, int64_t field, int64_t occurrence)
      : state(mix(mix(mix(seed) ^ uint64_t(record)) ^ uint64_t(field << 8 | occurrence))) {}
  uint64_t next() { return state = mix(state); }
  // Keeps the top 53 bits, a double's precision, and scales by 2^-53, so the result never reaches
  // 1.
  double unit() { return double(next() >> 11) / double(1ull << 53); }  // [0, 1)
};

// Strips blanks only; an empty or all-blank string gives an empty one.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Digits only, so a sign makes it false and countRange ignores negative codes.
bool isWhole(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A number as the field shows it: zero-padded in a text field (codes such as "01"), right-aligned
// in a number field. Empty when it does not fit.
std::string numberText(const Field& f, int64_t v) {
  std::string t = std::to_string(v);
  if (int(t.size()) > f.length) return "";
  // Zero-padding only for non-negative numbers in text fields: 7 in a width-3 text field gives
  // "007", -5 gives " -5", and 7 in a number field gives "  7".
  char pad = f.type == 1 && v >= 0 ? '0' : ' ';
  return std::string(size_t(f.length) - t.size(), pad) + t;
}

// Right-aligns the code in blanks; a code longer than the field gives an empty string, which
// callers treat as not fitting.
std::string codeText(const Field& f, const std::string& code) {
  if (int(code.size()) > f.length) return "";
  return std::string(size_t(f.length) - code.size(), ' ') + code;
}

std::string fieldText(const Field& f, const std::string& record, int occurrence = 0) {
  // Occurrence k lies k strides after the start. A start before 1 or beyond the record gives
  // empty; a field running past the end comes back cut short.
  size_t at = size_t(f.start - 1 + occurrence * f.stride);
  if (f.start < 1 || at >= record.size()) return "";
  return record.substr(at, size_t(f.length));
}

void put(std::string& record, const Field& f, int occurrence, const std::string& text) {
  int at = f.start - 1 + occurrence * f.stride;
  // Does nothing when the occurrence does not lie wholly inside the record, so records must
  // already have their full length before fields are put.
  if (at < 0 || f.length <= 0 || at + f.length > int(record.size())) return;
  record.replace(size_t(at), size_t(f.length), text);
}

bool holds(const DrawCondition& c, double v) {
  // Any operator not listed here is treated as >.
  if (c.op == "<") return v < c.value;
  if (c.op == "<=") return v <= c.value;
  if (c.op == "=") return v == c.value;
  if (c.op == "!=") return v != c.value;
  if (c.op == ">=") return v >= c.value;
  return v > c.value;
}

// One dat's layout, checked, with what the generator needs to know about it.
struct Plan {
  Dat* dat = nullptr;
  int ownKey = -1;                       // field numbered within the parent (or the dat)
  std::vector<std::pair<int, int>> copied;  // (own field, parent field) keys of the levels above
  std::vector<std::vector<int>> conditionFields;  // per field and rule condition: field index
  std::string where;

  // Validates every rule before any record is drawn, and stores, per field, the index each
  // condition reads. A field counts as filled once it is the own key, a copied key or an earlier
  // field, so conditions may name only those; a field's own conditions can never name itself.
  void check() {
    const Dat& d = *dat;
    conditionFields.assign(d.fields.size(), {});
    std::set<int> filled;
    if (ownKey >= 0) filled.insert(ownKey);
    for (auto [own, parent] : copied) filled.insert(own);
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const Field& f = d.fields[i];
      const std::string at = where + " field " + f.name;
      for (const DrawRule& r : f.draws) {
        need(!r.items.empty(), at + ": a draw without items");
        double total = 0;
        for (const DrawItem& it : r.items) {
          need(it.weight >= 0, at + ": a negative weight");
          total += it.weight;
          if (it.range) {
            need(it.low <= it.high, at + ": range " + std::to_string(it.low) + "-" +
                                        std::to_string(it.high) + " runs backwards");
            // Only the two ends are checked, as numberText would write them.
            need(!numberText(f, it.high).empty() && !numberText(f, it.low).empty(),
                 at + ": range " + std::to_string(it.high) + " does not fit the field");
          } else {
            need(!codeText(f, it.code).empty(), at + ": code '" + it.code + "' does not fit the field");
          }
        }
        need(total > 0, at + ": a draw whose weights are all 0");
        for (const DrawCondition& c : r.when) {
          int k = d.fieldIndex(c.field);
          need(k >= 0, at + ": no field " + c.field);
          need(filled.count(k) > 0, at + ": " + c.field + " is drawn after it");
          // Flattened over all of the field's rules, in rule then condition order; draw walks this
          // list with one running counter.
          conditionFields[i].push_back(k);
        }
      }
      filled.insert(int(i));
    }
  }

  // Record n of the dat; `pinned` fields keep the texts given.
  std::string record(int32_t n, const std::map<int, std::string>& pinned) const {
    const Dat& d = *dat;
    const uint32_t seed = d.survey->seed;
    // Starts blank at the dat's record length; pinned texts go in first, so conditions on keys can
    // read them.
    std::string r(recordLength(d), ' ');
    for (const auto& [i, text] : pinned) put(r, d.fields[size_t(i)], 0, text);
    for (size_t i = 0; i < d.fields.size(); ++i) {
      if (pinned.count(int(i))) continue;
      const Field& f = d.fields[i];
      // Stays blank here; putWeights writes the weight once the records exist.
      if (f.weighted && f.draws.empty()) continue;  // its weight, once weights are known
      if (f.rule.kind != DesignRule::Kind::None) continue;  // filled from the others at the end
      // Each occurrence draws from its own stream; conditions always read occurrence 0 of their
      // fields.
      for (int k = 0; k <= f.lastOccurrence; ++k) {
        Stream s(seed, n, int64_t(i), k);
        put(r, f, k, draw(f, i, r, s));
      }
    }
    return r;
  }

  // The first rule whose conditions all hold picks an item with probability proportional to its
  // weight; a blank condition field fails. Example: weights 1 and 3 give total 4; u = 0.5 * 4 = 2
  // is not below 1, becomes 1, which is below 3, so the second item is picked.
  std::string draw(const Field& f, size_t i, const std::string& r, Stream& s) const {
    size_t c = 0;
    for (const DrawRule& rule : f.draws) {
      bool all = true;
      for (const DrawCondition& cond : rule.when) {
        const Field& g = dat->fields[size_t(conditionFields[i][c++])];
        std::string t = trim(fieldText(g, r));
        // strtod reads a leading number, so "01" counts as 1 and text that is not a number as 0.
        all = all && !t.empty() && holds(cond, std::strtod(t.c_str(), nullptr));
      }
      if (!all) continue;
      double total = 0;
      for (const DrawItem& it : rule.items) total += it.weight;
      double u = s.unit() * total;
      // Starting at the last item means an item is picked even if u is not below any item's weight
      // after rounding.
      const DrawItem* pick = &rule.items.back();
      for (const DrawItem& it : rule.items) {
        if (u < it.weight && it.weight > 0) {
          pick = &it;
          break;
        }
        u -= it.weight;
      }
      if (!pick->range) return codeText(f, pick->code);
      // Uniform over low to high inclusive: low 2, high 5 gives 2 + next() % 4.
      return numberText(f, pick->low + int64_t(s.next() % uint64_t(pick->high - pick->low + 1)));
    }
    // With no rule holding: a random value code, else random letters (text fields) or digits for
    // the whole length.
    if (!f.values.empty()) return codeText(f, trim(f.values[s.next() % f.values.size()].code));
    std::string t;
    for (int k = 0; k < f.length; ++k)
      t += f.type == 1 ? char('A' + s.next() % 26) : char('0' + s.next() % 10);
    return t;
  }
};

// The least and greatest count the count field's rules (else its codes) can give.
std::pair<int64_t, int64_t> countRange(const Field& f) {
  int64_t low = INT64_MAX, high = INT64_MIN;
  auto see = [&](int64_t a, int64_t b) {
    low = std::min(low, a);
    high = std::max(high, b);
  };
  for (const DrawRule& r : f.draws)
    for (const DrawItem& it : r.items) {
      if (it.range) see(it.low, it.high);
      else if (isWhole(trim(it.code))) see(std::atoll(it.code.c_str()), std::atoll(it.code.c_str()));
    }
  if (f.draws.empty())
    for (const ValueLabel& v : f.values)
      if (isWhole(trim(v.code))) see(std::atoll(v.code.c_str()), std::atoll(v.code.c_str()));
  // With no whole-number code the range is 0 to 0, and a negative low is raised to 0. Example: a
  // range 1-3 and a code "6" give 1 to 6.
  if (low > high) return {0, 0};
  return {std::max<int64_t>(low, 0), high};
}

struct Maker {
  Set& set;
  // done marks dats whose records exist; busy marks those in progress, so a chain of parents that
  // loops back is caught.
  std::vector<bool> done, busy;
  std::map<const Dat*, std::set<int>> fitted;  // count fields whose counts are final

  Dat& datNamed(const std::string& name, const std::string& where) {
    for (Dat& d : set.dats)
      if (d.name == name) return d;
    throw Error(where + ": no dat " + name);
  }

  // A level outside 1 to 8 means no own key, so the records are not numbered.
  int ownKeyOf(const Dat& d, const std::string& where) {
    if (d.hierLevel < 1 || d.hierLevel > 8) return -1;
    int k = d.keys[size_t(d.hierLevel - 1)];
    need(k >= 0 && size_t(k) < d.fields.size(), where + ": its key is not one of its fields");
    return k;
  }

  // A root dat gets recordCount records numbered in its own key. A child first makes its parent
  // (recursively), then walks the parent's records in order, emitting as many children as each
  // one's count field says, copying the parent's keys of every level above and numbering its own
  // key from 1 within each parent.
  void make(size_t di) {
    if (done[di]) return;
    Dat& d = set.dats[di];
    const std::string where = "dat " + d.name;
    need(!busy[di], where + ": its parents lead back to it");
    busy[di] = true;
    // Its records are created here, so a survey dat must not hold records or a maker already.
    need(!d.records && !d.recordMaker, where + ": survey data and records of its own");
    Plan plan;
    plan.dat = &d;
    plan.where = where;
    plan.ownKey = ownKeyOf(d, where);
    const Dat::Survey& sv = *d.survey;
    if (sv.parent.empty()) {
      plan.check();
      d.records.emplace();
      // A negative record count yields no records.
      d.records->reserve(size_t(std::max(d.recordCount, 0)));
      for (int32_t n = 1; n <= d.recordCount; ++n) {
        std::map<int, std::string> pinned;
        if (plan.ownKey >= 0) pinned[plan.ownKey] = keyText(d, plan.ownKey, n, where);
        d.records->push_back(plan.record(n, pinned));
      }
    } else {
      Dat& p = datNamed(sv.parent, where);
      need(p.survey.has_value(), where + ": its parent " + p.name + " has no survey data");
      need(&p != &d, where + ": its own parent");
      // The pointer difference is the parent's index in set.dats.
      make(size_t(&p - set.dats.data()));
      int count = p.fieldIndex(sv.countField);
      need(count >= 0, where + ": its parent " + p.name + " has no field " + sv.countField);
      // The parent needs a level of 1 or more and the child a deeper one; one key per parent level
      // is copied below.
      need(d.hierLevel > p.hierLevel && p.hierLevel >= 1,
           where + ": its level must lie below its parent's");
      for (int l = 0; l < p.hierLevel; ++l) {
        int own = d.keys[size_t(l)], theirs = p.keys[size_t(l)];
        need(own >= 0 && size_t(own) < d.fields.size() && theirs >= 0 &&
                 size_t(theirs) < p.fields.size(),
             where + ": a key of level " + std::to_string(l + 1) + " is not one of the fields");
        plan.copied.push_back({own, theirs});
      }
      plan.check();
      // Counts are fitted before children are made, since they decide how many records follow each
      // parent record.
      fitCounts(p, count, d.recordCount, where);
      d.records.emplace();
      int32_t n = 0;
      for (const std::string& parent : *p.records) {
        // A blank or non-numeric count gives no children.
        int64_t children = std::atoll(trim(fieldText(p.fields[size_t(count)], parent)).c_str());
        for (int64_t k = 1; k <= children; ++k) {
          std::map<int, std::string> pinned;
          for (auto [own, theirs] : plan.copied) {
            std::string t = codeText(d.fields[size_t(own)], trim(fieldText(p.fields[size_t(theirs)], parent)));
            need(!t.empty(), where + ": key " + d.fields[size_t(own)].name + " is too short for its parent's");
            pinned[own] = t;
          }
          if (plan.ownKey >= 0) pinned[plan.ownKey] = keyText(d, plan.ownKey, k, where);
          // n numbers the child records over the whole dat and seeds their streams, while k
          // restarts at 1 for each parent record.
          d.records->push_back(plan.record(++n, pinned));
        }
      }
    }
    // The record count becomes the number actually made.
    d.recordCount = int32_t(d.records->size());
    putWeights(d);
    busy[di] = false;
    done[di] = true;
  }

  // Throws when the number is wider than the key field, e.g. 1000 in a key 3 wide.
  static std::string keyText(const Dat& d, int field, int64_t n, const std::string& where) {
    std::string t = numberText(d.fields[size_t(field)], n);
    need(!t.empty(), where + ": number " + std::to_string(n) + " does not fit its key " +
                         d.fields[size_t(field)].name);
    return t;
  }

  // Moves the parent's counts up or down until they add up to `target` (when given): from a
  // drawn record onwards, the first whose count can still move. The records whose count moved are
  // drawn again with the new count, so their other fields agree with it.
  void fitCounts(Dat& p, int count, int32_t target, const std::string& where) {
    const Field& f = p.fields[size_t(count)];
    std::vector<std::string>& records = *p.records;
    const size_t n = records.size();
    std::vector<int64_t> c(n);
    int64_t sum = 0;
    for (size_t k = 0; k < n; ++k) sum += c[k] = std::atoll(trim(fieldText(f, records[k])).c_str());
    // A count field serving a second child dat cannot be refitted, so that child's target must
    // equal the existing sum; a target of 0 or less accepts any sum.
    need(!fitted[&p].count(count) || target <= 0 || sum == target,
         where + ": " + f.name + " of " + p.name + " already counts other records");
    fitted[&p].insert(count);
    if (target <= 0 || sum == target) {
      // Without a target the sum becomes the child's record count, so it must fit int32_t.
      need(sum <= 0x7FFFFFFF, where + ": too many records");
      return;
    }
    auto [low, high] = countRange(f);
    // Each count can move only within low to high, so n records reach n*low to n*high: 10 records
    // with counts 1 to 4 can give 10 to 40 children.
    need(int64_t(n) * low <= target && target <= int64_t(n) * high,
         where + ": " + std::to_string(n) + " records of " + p.name + " with " + f.name + " " +
             std::to_string(low) + " to " + std::to_string(high) + " cannot have " +
             std::to_string(target) + " children");
    std::vector<bool> moved(n, false);
    // Record -1 keeps this stream apart from every record's own stream.
    Stream s(p.survey->seed, -1, count, 0);
    while (sum != target) {
      const int step = sum < target ? 1 : -1;
      // Each step starts at a random record, moves forward to the first count that can still move,
      // and shifts it by 1 towards the target.
      size_t k = size_t(s.next() % n);
      while (step > 0 ? c[k] >= high : c[k] <= low) k = (k + 1) % n;
      c[k] += step;
      sum += step;
      moved[k] = true;
    }
    Plan plan;
    plan.dat = &p;
    plan.where = "dat " + p.name;
    plan.ownKey = ownKeyOf(p, plan.where);
    plan.check();
    // Only moved records are drawn again, under the same record number k+1 and hence the same
    // streams, so fields that do not depend on the count keep their values.
    for (size_t k = 0; k < n; ++k) {
      if (!moved[k]) continue;
      // Its keys, and the counts already fitted for other children, stay as they are.
      std::map<int, std::string> pinned;
      // Pins every hierarchy key and every count field already fitted for another child dat, so
      // earlier children still match their parent.
      for (int l = 0; l < p.hierLevel; ++l)
        pinned[p.keys[size_t(l)]] = fieldText(p.fields[size_t(p.keys[size_t(l)])], records[k]);
      for (int other : fitted[&p]) pinned[other] = fieldText(p.fields[size_t(other)], records[k]);
      pinned[count] = numberText(f, c[k]);
      std::string r = plan.record(int32_t(k + 1), pinned);
      // A weight already in the record stays with it.
      for (const Field& g : p.fields)
        if (g.weighted && g.draws.empty()) put(r, g, 0, fieldText(g, records[k]));
      records[k] = r;
    }
  }
};

}  // namespace

// Only fields with exactly one weight per record are written; others are skipped without error.
// Short records are first padded with blanks so put can reach the field, and realText chooses the
// decimals, throwing when none fit.
void putWeights(Dat& d) {
  if (!d.records) return;
  for (const Field& f : d.fields) {
    if (!f.weighted || !f.draws.empty() || f.weights.size() != d.records->size()) continue;
    for (size_t n = 0; n < f.weights.size(); ++n) {
      std::string text = realText(f.weights[n], f.length);
      need(!text.empty(), "field " + f.name + ": weight " + std::to_string(f.weights[n]) + " does not fit");
      std::string& r = (*d.records)[n];
      if (r.size() < recordLength(d)) r.resize(recordLength(d), ' ');
      put(r, f, 0, text);
    }
  }
}

void makeSurveyData(Set& set) {
  // Dats are visited in set order, but make builds each dat's parent first, so children always
  // read finished parent records.
  Maker m{set, std::vector<bool>(set.dats.size(), false), std::vector<bool>(set.dats.size(), false), {}};
  for (size_t di = 0; di < set.dats.size(); ++di)
    if (set.dats[di].survey) m.make(di);
}

}  // namespace mkset
