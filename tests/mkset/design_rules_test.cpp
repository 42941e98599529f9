// Survey design fields: replicate weights give the variance their method stands for (checked
// against the plain formula on the record texts), clusters nest in strata of two or more, the
// finite population agrees with the clusters, and the design files name what the dats hold.
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>
#include <set>

#include "harness.h"
#include "mkset.h"

namespace {

double value(const mkset::Dat& d, const std::string& name, const std::string& record) {
  const mkset::Field& f = d.fields[size_t(d.fieldIndex(name))];
  return std::atof(record.substr(size_t(f.start - 1), size_t(f.length)).c_str());
}

// Households with a weight and R replicates made by `method`.
mkset::Set households(int n, int replicates, const std::string& method) {
  return mkset::parse("set S\ndat H level 1 key 1 ID records " + std::to_string(n) + " data survey 4\n"
                      "field ID start 1 len 5 type 2 key\n"
                      "field X start 6 len 2 type 2\n  draw 0-40\n"
                      "field W start 8 len 8 type 3 weights random 11 0.5 4.5\n"
                      "replicates R " + std::to_string(replicates) + " " + method + " W start 16 len 9\n");
}

// The replicates' totals of w * y, each minus the full total.
std::vector<double> replicateDeviations(const mkset::Dat& d, int replicates, bool byX) {
  std::vector<double> dev(size_t(replicates), 0.0);
  for (const std::string& r : *d.records) {
    const double y = byX ? value(d, "X", r) : 1.0, w = value(d, "W", r);
    for (int k = 0; k < replicates; ++k) dev[size_t(k)] += (value(d, "R" + std::to_string(k + 1), r) - w) * y;
  }
  return dev;
}

TEST(DesignRules, HadamardMatricesHaveOrthogonalRows) {
  for (int n : {1, 2, 4, 8, 12, 20, 24, 40, 80, 160}) {
    SCOPED_TRACE(n);
    auto h = mkset::hadamard(n);
    ASSERT_EQ(h.size(), size_t(n));
    for (size_t i = 0; i < h.size(); ++i)
      for (size_t j = 0; j < h.size(); ++j) {
        int dot = 0;
        for (size_t k = 0; k < h.size(); ++k) {
          ASSERT_TRUE(h[i][k] == 1 || h[i][k] == -1);
          dot += h[i][k] * h[j][k];
        }
        ASSERT_EQ(dot, i == j ? n : 0) << i << " " << j;
      }
  }
  EXPECT_TRUE(mkset::hadamard(6).empty());
  EXPECT_TRUE(mkset::hadamard(3).empty());
}

// 4/R times the replicates' squared deviations equals half the sum of squares of z_k, where z_k
// adds the records whose first row is k and takes away those whose second row is k: with R
// records or more in a cycle, the successive differences of neighbours.
TEST(DesignRules, SuccessiveDifferenceReplicatesGiveTheSuccessiveDifferenceVariance) {
  for (auto [n, big] : {std::pair{80, 80}, {250, 80}, {37, 4}, {500, 12}}) {
    SCOPED_TRACE(std::to_string(n) + " records, " + std::to_string(big) + " replicates");
    mkset::Set s = households(n, big, "sdr");
    const mkset::Dat& d = s.dats[0];
    const double low = 1 - 1 / std::sqrt(2.0), high = 1 + 1 / std::sqrt(2.0);
    for (const std::string& r : *d.records)
      for (int k = 1; k <= big; ++k) {
        const double f = value(d, "R" + std::to_string(k), r) / value(d, "W", r);
        ASSERT_TRUE(std::abs(f - low) < 1e-3 || std::abs(f - 1) < 1e-3 || std::abs(f - high) < 1e-3) << f;
      }
    for (bool byX : {false, true}) {
      std::vector<double> dev = replicateDeviations(d, big, byX);
      double v = 0;
      for (double e : dev) v += e * e;
      v *= 4.0 / big;
      std::vector<double> z(size_t(big), 0.0);
      for (size_t i = 0; i < d.records->size(); ++i) {
        const std::string& r = (*d.records)[i];
        const double y = (byX ? value(d, "X", r) : 1.0) * value(d, "W", r);
        z[i % size_t(big)] += y;
        z[(i + 1) % size_t(big)] -= y;
      }
      double plain = 0;
      for (double e : z) plain += e * e;
      plain /= 2;
      EXPECT_NEAR(v, plain, 1e-4 * plain + 1e-3);
    }
  }
}

// Deleting one record of n at a time, (n-1)/n times the squared deviations is the usual variance
// of a total of independent records, n/(n-1) * sum (y - mean)^2; with fewer groups, each
// replicate drops one run of consecutive records and weighs the others up by R/(R-1).
TEST(DesignRules, JackknifeReplicatesDropOneGroupEach) {
  {
    const int n = 30;
    mkset::Set s = households(n, n, "jk1");
    const mkset::Dat& d = s.dats[0];
    std::vector<double> dev = replicateDeviations(d, n, true), y;
    for (const std::string& r : *d.records) y.push_back(value(d, "X", r) * value(d, "W", r));
    double v = 0, mean = std::accumulate(y.begin(), y.end(), 0.0) / n, plain = 0;
    for (double e : dev) v += e * e;
    v *= double(n - 1) / n;
    for (double e : y) plain += (e - mean) * (e - mean);
    plain *= double(n) / (n - 1);
    EXPECT_NEAR(v, plain, 1e-5 * plain);
  }
  mkset::Set s = households(103, 10, "jk1");
  const mkset::Dat& d = s.dats[0];
  std::vector<int> dropped(10, 0);
  int lastGroup = 0;
  for (const std::string& r : *d.records) {
    int group = -1;
    for (int k = 1; k <= 10; ++k) {
      const double f = value(d, "R" + std::to_string(k), r) / value(d, "W", r);
      if (f == 0) {
        EXPECT_EQ(group, -1) << "a record in two groups";
        group = k;
      } else {
        EXPECT_NEAR(f, 10.0 / 9, 1e-3);
      }
    }
    ASSERT_GE(group, lastGroup) << "groups are runs of records";
    lastGroup = group;
    ++dropped[size_t(group - 1)];
  }
  for (int c : dropped) EXPECT_TRUE(c == 10 || c == 11) << c;
}

// Persons of households; clusters of 3 households, 4 clusters a stratum, a fifth drawn.
TEST(DesignRules, ClustersNestInStrataOfTwoOrMore) {
  for (int households : {60, 52, 7}) {
    SCOPED_TRACE(households);
    mkset::Set s = mkset::parse(
        "set S\ndat H level 1 key 1 ID records " + std::to_string(households) + " data survey 3\n"
        "field ID start 1 len 4 type 2 key\nfield N start 5 len 1 type 2\n  draw 1-4\n"
        "dat P level 2 key 1 HID key 2 NUM data survey 5 parent H count N\n"
        "field HID start 1 len 4 type 2 key\nfield NUM start 5 len 1 type 2 key\n"
        "field PSU start 6 len 3 type 2 cluster HID 3\n"
        "field STRATUM start 9 len 2 type 2 strata PSU 4\n"
        "field NPSU start 11 len 3 type 2 fpc STRATUM PSU 0.2\n");
    const mkset::Dat& p = s.dats[1];
    std::map<int, int> householdPsu, psuStratum;
    std::map<int, std::set<int>> psus;
    std::map<int, int> npsu;
    for (const std::string& r : *p.records) {
      const int hh = int(value(p, "HID", r)), psu = int(value(p, "PSU", r)), st = int(value(p, "STRATUM", r));
      ASSERT_EQ(householdPsu.emplace(hh, psu).first->second, psu) << "a household in two clusters";
      EXPECT_EQ(psu, (hh - 1) / 3 + 1);
      ASSERT_EQ(psuStratum.emplace(psu, st).first->second, st) << "a cluster in two strata";
      psus[st].insert(psu);
      ASSERT_EQ(npsu.emplace(st, int(value(p, "NPSU", r))).first->second, int(value(p, "NPSU", r)));
    }
    for (const auto& [st, set] : psus) {
      EXPECT_GE(set.size(), 2u) << "stratum " << st;
      EXPECT_LE(set.size(), 5u) << "stratum " << st;
      EXPECT_EQ(npsu[st], int(std::ceil(set.size() / 0.2 - 1e-9))) << "stratum " << st;
    }
    // Every 4 clusters a stratum, a last one of a single cluster joined to the one before.
    const int clusters = (households + 2) / 3;
    int strata = (clusters + 3) / 4;
    if (clusters - (strata - 1) * 4 == 1) --strata;
    EXPECT_EQ(psus.size(), size_t(strata));
  }
}

TEST(DesignRules, RulesThatCannotBeKeptAreErrors) {
  const std::string top = "set S\ndat H level 1 key 1 ID records 10 data survey 1\n"
                          "field ID start 1 len 3 type 2 key\nfield W start 4 len 6 type 3 weights random 2 1 2\n";
  const struct {
    std::string text, message;
  } rows[] = {
      {top + "replicates R 6 sdr W start 10 len 8\n",
       "dat H field R1: no Hadamard matrix of order 6 for successive difference"},
      {top + "replicates R 4 brr W start 10 len 8\n", "line 5: replicates are made by sdr or jk1, not brr"},
      {top + "replicates R 4 sdr Q start 10 len 8\n", "dat H field R1: no field Q"},
      {top + "replicates R 11 jk1 W start 10 len 8\n", "dat H field R1: fewer records than jackknife groups"},
      {top + "replicates R 4 sdr W len 8\n", "line 5: replicates need start and len"},
      {top + "replicates R 4 sdr W start 10 len 2\n", "dat H field R1: a replicate weight does not fit"},
      {top + "field C start 10 len 2 type 2 cluster ID 10\nfield S start 12 len 2 type 2 strata C 4\n",
       "dat H field S: 1 cluster, and a stratum needs two"},
      {top + "field S start 12 len 2 type 2 strata C 4\nfield C start 10 len 2 type 2 cluster ID 2\n",
       "dat H field S: C comes after it"},
      {top + "field F start 10 len 2 type 2 fpc S C 1.5\n", "line 5: the fraction must lie in (0, 1]"},
      {top + "field C start 10 len 1 type 2 cluster ID 1\n", "field C: 10 does not fit"},
      {top + "design X.dsn Q\n", "design file X.dsn: no dat Q"},
  };
  for (const auto& r : rows) {
    try {
      mkset::Set s = mkset::parse(r.text);
      harness::TempDir dir;
      mkset::write(s, dir.str());
      ADD_FAILURE() << "no error for: " << r.text;
    } catch (const mkset::Error& e) {
      EXPECT_EQ(std::string(e.what()), r.message) << r.text;
    }
  }
  // A cluster field whose values come back after other values lies in more than one run.
  try {
    mkset::parse("set S\ndat H records 4\nfield C start 1 len 1 type 2\nfield S start 2 len 1 type 2 strata C 2\n"
                 "record 1 2 1 3\n");
    ADD_FAILURE() << "a cluster in two runs was taken";
  } catch (const mkset::Error& e) {
    EXPECT_EQ(std::string(e.what()), "dat H field S: cluster 1 of C is not one run of records");
  }
}

// The demo set: 80 successive-difference replicates of HHWEIGHT, persons in clusters and strata,
// and design files beside the set that name them.
TEST(DesignRules, DemoSetHasItsDesignsBesideIt) {
  mkset::Set s = mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt");
  harness::TempDir dir;
  mkset::Placement p = mkset::write(s, dir.str());
  const std::string household = "design HOUSEHLD\nweight HHWEIGHT\nreplicates HHREPW1-HHREPW80 sdr\nconfidence 90\n";
  const std::string person = "design PERSON\nweight PWEIGHT\nstrata STRATUM\ncluster PSU\nfpc NPSU\nconfidence 90\n";
  EXPECT_EQ(harness::readFile(dir.file("DEMO.dsn")), household + "\n" + person);
  EXPECT_EQ(harness::readFile(dir.file("HOUSEHLD.dsn")), household);
  EXPECT_EQ(harness::readFile(dir.file("PERSON.dsn")), person);
  EXPECT_EQ(p.designPaths.size(), 3u);
  const mkset::Dat& h = s.dats[0];
  ASSERT_EQ(h.fieldIndex("HHREPW80"), h.fieldIndex("HHWEIGHT") + 80);
  for (const std::string& r : *h.records) {
    const double w = value(h, "HHWEIGHT", r);
    ASSERT_GT(w, 0);
    for (int k = 1; k <= 80; ++k) {
      const double f = value(h, "HHREPW" + std::to_string(k), r) / w;
      ASSERT_TRUE(std::abs(f - 1) < 1e-3 || std::abs(std::abs(f - 1) - 1 / std::sqrt(2.0)) < 1e-3) << f << " " << r;
    }
  }
  const mkset::Dat& persons = s.dats[1];
  std::set<int> strata;
  for (const std::string& r : *persons.records) strata.insert(int(value(persons, "STRATUM", r)));
  EXPECT_EQ(strata.size(), 50u);  // 8000 households, 20 a cluster, 8 clusters a stratum
}

}  // namespace
