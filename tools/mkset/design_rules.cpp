// Survey design fields: replicate weights made from the full-sample weight, and clusters, strata
// and finite populations that nest as a sample's do. They are filled once the records and weights
// are final, from the record texts, so they agree with what the set holds.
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

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string textOf(const Field& f, const std::string& record) {
  size_t at = size_t(f.start - 1);
  if (f.start < 1 || at >= record.size()) return "";
  return record.substr(at, size_t(f.length));
}

void putText(std::string& record, const Field& f, const std::string& text) {
  size_t end = size_t(f.start - 1 + f.length);
  if (record.size() < end) record.resize(end, ' ');
  record.replace(size_t(f.start - 1), size_t(f.length), text);
}

std::string wholeText(const Field& f, int64_t v) {
  std::string t = std::to_string(v);
  need(int(t.size()) <= f.length, "field " + f.name + ": " + t + " does not fit");
  return std::string(size_t(f.length) - t.size(), ' ') + t;
}

bool isPrime(int q) {
  if (q < 2) return false;
  for (int d = 2; d * d <= q; ++d)
    if (q % d == 0) return false;
  return true;
}

// Paley's first construction, of order q + 1 for a prime q = 3 (mod 4).
std::vector<std::vector<int>> paley(int q) {
  std::vector<int> chi(size_t(q), -1);
  chi[0] = 0;
  for (int x = 1; x < q; ++x) chi[size_t(x * x % q)] = 1;
  const size_t n = size_t(q + 1);
  std::vector<std::vector<int>> h(n, std::vector<int>(n, 0));
  for (size_t j = 1; j < n; ++j) {
    h[0][j] = 1;
    h[j][0] = -1;
  }
  for (size_t i = 1; i < n; ++i)
    for (size_t j = 1; j < n; ++j) h[i][j] = chi[size_t((int(j) - int(i) + q) % q)];
  for (size_t i = 0; i < n; ++i) h[i][i] += 1;
  return h;
}

const Field& fieldNamed(const Dat& d, const std::string& name, size_t before, const std::string& where) {
  int k = d.fieldIndex(name);
  need(k >= 0, where + ": no field " + name);
  need(size_t(k) < before, where + ": " + name + " comes after it");
  return d.fields[size_t(k)];
}

void replicate(Dat& d, const Field& f, const std::string& where) {
  const DesignRule& r = f.rule;
  const Field& weight = d.fields[size_t(d.fieldIndex(r.of))];
  std::vector<std::string>& records = *d.records;
  const size_t n = records.size();
  const int big = r.replicates;
  const size_t col = size_t(r.replicate - 1);
  std::vector<std::vector<int>> h;
  if (r.method == "sdr") {
    h = hadamard(big);
    need(!h.empty(), where + ": no Hadamard matrix of order " + std::to_string(big) + " for successive difference");
  }
  for (size_t i = 0; i < n; ++i) {
    const double w = std::strtod(trimmed(textOf(weight, records[i])).c_str(), nullptr);
    double factor;
    if (r.method == "sdr") {
      const size_t a = i % size_t(big), b = (i + 1) % size_t(big);
      factor = 1 + (h[a][col] - h[b][col]) / std::pow(2.0, 1.5);
    } else {
      const size_t group = size_t(double(i) * big / double(n));
      factor = group == col ? 0 : double(big) / double(big - 1);
    }
    // Two decimals at least: a replicate rounded to whole numbers no longer keeps its variance.
    std::string t = realText(w * factor, f.length, 2);
    need(!t.empty(), where + ": a replicate weight does not fit");
    putText(records[i], f, t);
  }
}

void cluster(Dat& d, const Field& f, const Field& of) {
  int64_t units = 0;
  std::string last;
  for (std::string& rec : *d.records) {
    std::string v = textOf(of, rec);
    if (units == 0 || v != last) ++units;
    last = v;
    putText(rec, f, wholeText(f, 1 + (units - 1) / f.rule.size));
  }
}

void strata(Dat& d, const Field& f, const Field& of, const std::string& where) {
  std::vector<std::string>& records = *d.records;
  std::set<std::string> distinct;
  for (const std::string& rec : records) distinct.insert(textOf(of, rec));
  const int64_t clusters = int64_t(distinct.size());
  need(clusters >= 2, where + ": " + std::to_string(clusters) + " cluster, and a stratum needs two");
  const int64_t size = f.rule.size;
  int64_t lastStratum = (clusters - 1) / size;
  if (clusters - lastStratum * size < 2) --lastStratum;
  std::map<std::string, int64_t> placed;  // each cluster's stratum, from 0
  int64_t seen = -1;
  std::string previous;
  for (std::string& rec : records) {
    std::string v = textOf(of, rec);
    if (seen < 0 || v != previous) {
      need(!placed.count(v), where + ": cluster " + trimmed(v) + " of " + of.name + " is not one run of records");
      placed[v] = std::min(++seen / size, lastStratum);
    }
    previous = v;
    putText(rec, f, wholeText(f, 1 + placed[v]));
  }
}

void fpc(Dat& d, const Field& f, const Field& stratum, const Field& clusterField) {
  std::map<std::string, std::set<std::string>> clusters;
  for (const std::string& rec : *d.records) clusters[textOf(stratum, rec)].insert(textOf(clusterField, rec));
  for (std::string& rec : *d.records) {
    double n = double(clusters[textOf(stratum, rec)].size());
    putText(rec, f, wholeText(f, int64_t(std::ceil(n / f.rule.fraction - 1e-9))));
  }
}

}  // namespace

std::vector<std::vector<int>> hadamard(int n) {
  int doublings = 0, m = n;
  while (m > 1 && m % 2 == 0 && !(m % 4 == 0 && isPrime(m - 1) && (m - 1) % 4 == 3)) {
    m /= 2;
    ++doublings;
  }
  std::vector<std::vector<int>> h;
  if (m == 1) h = {{1}};
  else if (m == 2) h = {{1, 1}, {1, -1}};
  else if (isPrime(m - 1) && (m - 1) % 4 == 3) h = paley(m - 1);
  else return {};
  for (int k = 0; k < doublings; ++k) {
    const size_t s = h.size();
    std::vector<std::vector<int>> g(2 * s, std::vector<int>(2 * s));
    for (size_t i = 0; i < s; ++i)
      for (size_t j = 0; j < s; ++j) {
        g[i][j] = g[i][j + s] = g[i + s][j] = h[i][j];
        g[i + s][j + s] = -h[i][j];
      }
    h = std::move(g);
  }
  return h;
}

std::string realText(double value, int length, int fewest) {
  for (int decimals = 4; decimals >= fewest; --decimals) {
    char b[64];
    std::snprintf(b, sizeof b, "%*.*f", length, decimals, value);
    if (int(std::string(b).size()) <= length) return b;
  }
  return "";
}

void applyDesignRules(Set& set) {
  for (Dat& d : set.dats) {
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const Field& f = d.fields[i];
      if (f.rule.kind == DesignRule::Kind::None) continue;
      const std::string where = "dat " + d.name + " field " + f.name;
      need(d.records.has_value(), where + ": a design rule needs the dat's records");
      need(f.start >= 1 && f.length >= 1, where + ": no place in the record");
      const DesignRule& r = f.rule;
      switch (r.kind) {
        case DesignRule::Kind::Replicate: {
          const Field& w = fieldNamed(d, r.of, d.fields.size(), where);
          need(w.type == 2 || w.type == 3, where + ": " + r.of + " is not a number");
          need(r.replicates >= 2 && r.replicate >= 1 && r.replicate <= r.replicates, where + ": bad replicate number");
          need(r.method == "sdr" || r.method == "jk1", where + ": unknown method " + r.method);
          need(r.method == "sdr" || d.records->size() >= size_t(r.replicates),
               where + ": fewer records than jackknife groups");
          replicate(d, f, where);
          break;
        }
        case DesignRule::Kind::Cluster:
          need(r.size >= 1, where + ": a cluster needs at least one unit");
          cluster(d, f, fieldNamed(d, r.of, i, where));
          break;
        case DesignRule::Kind::Strata:
          need(r.size >= 2, where + ": a stratum needs at least two clusters");
          strata(d, f, fieldNamed(d, r.of, i, where), where);
          break;
        case DesignRule::Kind::Fpc:
          need(r.fraction > 0 && r.fraction <= 1, where + ": the fraction must lie in (0, 1]");
          fpc(d, f, fieldNamed(d, r.of, i, where), fieldNamed(d, r.cluster, i, where));
          break;
        case DesignRule::Kind::None:
          break;
      }
    }
  }
}

std::string designFileText(const Set& set, const Set::DesignFile& file) {
  std::string out;
  for (const std::string& name : file.dats) {
    const Dat* d = nullptr;
    for (const Dat& k : set.dats)
      if (k.name == name) d = &k;
    need(d != nullptr, "design file " + file.file + ": no dat " + name);
    std::string weight, method, strataField, clusterField, fpcField;
    std::vector<std::string> reps;
    for (const Field& f : d->fields) {
      if (weight.empty() && f.weighted) weight = f.name;
      switch (f.rule.kind) {
        case DesignRule::Kind::Replicate:
          weight = f.rule.of;
          method = f.rule.method;
          reps.push_back(f.name);
          break;
        case DesignRule::Kind::Cluster: clusterField = f.name; break;
        case DesignRule::Kind::Strata: strataField = f.name; break;
        case DesignRule::Kind::Fpc: fpcField = f.name; break;
        case DesignRule::Kind::None: break;
      }
    }
    need(!reps.empty() || !clusterField.empty() || !strataField.empty(),
         "design file " + file.file + ": dat " + name + " has no design fields");
    if (!out.empty()) out += "\n";
    out += "design " + d->name + "\n";
    if (!weight.empty()) out += "weight " + weight + "\n";
    if (!reps.empty()) {
      // The statement makes them PREFIX1 to PREFIXR, one after another: written as a range.
      bool numbered = reps.size() >= 2;
      const std::string prefix = reps.front().substr(0, reps.front().size() - 1);
      for (size_t k = 0; k < reps.size() && numbered; ++k) numbered = reps[k] == prefix + std::to_string(k + 1);
      out += "replicates";
      if (numbered) out += " " + reps.front() + "-" + reps.back();
      else
        for (const std::string& r : reps) out += " " + r;
      out += " " + method + "\n";
    }
    if (!strataField.empty()) out += "strata " + strataField + "\n";
    if (!clusterField.empty()) out += "cluster " + clusterField + "\n";
    if (!fpcField.empty()) out += "fpc " + fpcField + "\n";
    out += "confidence 90\n";
  }
  return out;
}

}  // namespace mkset
