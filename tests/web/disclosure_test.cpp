// The disclosure rules through the API, attacked: generated requests over the public survey (tables
// of one or two fields, with and without selections of codes) are all answered, then an attacker
// holding every answer tries to work out a hidden small count by the totals of the table and of
// the tables of one field, and by the difference of two selections. None may succeed, and every
// number shown must be the true count (NOLK_WEB_SEED, NOLK_WEB_REQUESTS for longer runs).
#include <map>
#include <random>
#include <set>

#include "webfix.h"

namespace {

using nlohmann::json;
using webfix::Person;
using webfix::Served;
using webfix::Visitor;

int fieldOf(const Person& p, const std::string& f) { return f == "A" ? p.a : f == "B" ? p.b : p.c; }
int codesOf(const std::string& f) { return f == "A" ? 5 : f == "B" ? 4 : 3; }

struct Asked {
  std::string rows, cols, selField;
  std::set<int> selCodes;  // empty: no selection
  json table;
};

TEST(WebDisclosure, GeneratedRequestsNeverRevealACountBelowTheMinimum) {
  const char* seedText = std::getenv("NOLK_WEB_SEED");
  const char* nText = std::getenv("NOLK_WEB_REQUESTS");
  const uint32_t seed = seedText ? uint32_t(std::stoul(seedText)) : 4242u;
  const int requests = nText ? std::stoi(nText) : 60;
  Served s(seed, 500);
  Visitor v(s.port);
  std::mt19937 rng(seed);
  const std::vector<std::string> fields = {"A", "B", "C"};
  std::vector<Asked> asked;
  auto ask = [&](Asked q) {
    json req = {{"dat", "PERS"}, {"rows", {q.rows}}, {"totals", true}};
    if (!q.cols.empty()) req["columns"] = {q.cols};
    if (!q.selCodes.empty()) {
      std::string sel = q.selField + "=";
      bool first = true;
      for (int c : q.selCodes) sel += (first ? "" : "|") + std::to_string(c), first = false;
      req["selection"] = sel;
    }
    const auto a = v.table("pub", req);
    if (a.status != 200) return;  // a selection of no records is refused, in words
    q.table = a.body["table"];
    asked.push_back(q);
  };
  // The tables of one field, which the attacker combines with the others.
  for (const auto& f : fields) ask({f, "", "", {}, {}});
  for (int i = 0; i < requests; ++i) {
    Asked q;
    q.rows = fields[rng() % 3];
    do q.cols = fields[rng() % 3];
    while (q.cols == q.rows);
    if (rng() % 3 != 0) {
      q.selField = fields[rng() % 3];
      const int k = codesOf(q.selField);
      for (int c = 1; c <= k; ++c)
        if (rng() % 2) q.selCodes.insert(c);
      if (q.selCodes.empty()) q.selCodes.insert(1 + int(rng() % uint32_t(k)));
    }
    ask(q);
  }
  ASSERT_GT(asked.size(), size_t(requests / 2));

  // The true count of a cell (row code r, column code c, 0 for the total) of a request.
  auto count = [&](const Asked& q, int r, int c) {
    int n = 0;
    for (const Person& p : s.persons) {
      if (!q.selCodes.empty() && !q.selCodes.count(fieldOf(p, q.selField))) continue;
      if (r && fieldOf(p, q.rows) != r) continue;
      if (!q.cols.empty() && c && fieldOf(p, q.cols) != c) continue;
      ++n;
    }
    return n;
  };
  auto valueAt = [](const Asked& q, int r, int c) -> std::optional<double> {
    const json& cell = q.table["cells"][0][r][c];
    if (!cell.contains("value")) return std::nullopt;
    return cell["value"].get<double>();
  };
  int hidden = 0, attacks = 0;
  for (const Asked& q : asked) {
    const int R = codesOf(q.rows), C = q.cols.empty() ? 0 : codesOf(q.cols);
    // Every number shown is the count, and never a small one.
    for (int r = 0; r <= R; ++r)
      for (int c = 0; c <= C; ++c) {
        const int n = count(q, r, c);
        const auto x = valueAt(q, r, c);
        if (x) {
          EXPECT_EQ(*x, n);
          EXPECT_TRUE(n == 0 || n >= 10) << q.rows << "x" << q.cols << " " << r << "," << c;
        } else if (n > 0 && n < 10) {
          ++hidden;
        }
      }
    if (C == 0) continue;
    // Totals: the attacker fills in what the lines of this table give, with the totals taken from
    // the tables of one field under the same selection where this one hides them.
    std::map<std::pair<int, int>, double> known;
    for (int r = 0; r <= R; ++r)
      for (int c = 0; c <= C; ++c)
        if (auto x = valueAt(q, r, c)) known[{r, c}] = *x;
    for (const Asked& o : asked) {
      if (!o.cols.empty() || o.selField != q.selField || o.selCodes != q.selCodes) continue;
      const int K = codesOf(o.rows);
      for (int k = 0; k <= K; ++k)
        if (auto x = valueAt(o, k, 0)) {
          if (o.rows == q.rows) known[{k, 0}] = *x;
          if (o.rows == q.cols) known[{0, k}] = *x;
        }
    }
    for (bool changed = true; changed;) {
      changed = false;
      for (int r = 0; r <= R; ++r) {  // each row: total = sum of its cells
        std::vector<int> missing;
        double sum = 0;
        for (int c = 1; c <= C; ++c) known.count({r, c}) ? void(sum += known[{r, c}]) : missing.push_back(c);
        if (known.count({r, 0}) && missing.size() == 1) known[{r, missing[0]}] = known[{r, 0}] - sum, changed = true;
      }
      for (int c = 0; c <= C; ++c) {
        std::vector<int> missing;
        double sum = 0;
        for (int r = 1; r <= R; ++r) known.count({r, c}) ? void(sum += known[{r, c}]) : missing.push_back(r);
        if (known.count({0, c}) && missing.size() == 1) known[{missing[0], c}] = known[{0, c}] - sum, changed = true;
      }
    }
    for (int r = 0; r <= R; ++r)
      for (int c = 0; c <= C; ++c) {
        const int n = count(q, r, c);
        if (n > 0 && n < 10) {
          ++attacks;
          EXPECT_FALSE(known.count({r, c})) << "worked out from totals: " << q.rows << "x" << q.cols << " sel "
                                             << q.selField << " cell " << r << "," << c << " = " << n;
        }
      }
    // Differences: the same table under a selection that holds this one's, or under none.
    for (const Asked& o : asked) {
      if (o.rows != q.rows || o.cols != q.cols || &o == &q) continue;
      const bool wider = o.selCodes.empty() ? !q.selCodes.empty()
                                            : (o.selField == q.selField && o.selCodes.size() > q.selCodes.size() &&
                                               std::includes(o.selCodes.begin(), o.selCodes.end(), q.selCodes.begin(),
                                                             q.selCodes.end()));
      if (!wider) continue;
      for (int r = 0; r <= R; ++r)
        for (int c = 0; c <= C; ++c) {
          const auto x = valueAt(q, r, c), y = valueAt(o, r, c);
          if (!x || !y) continue;
          ++attacks;
          const double d = *y - *x;
          EXPECT_TRUE(d == 0 || d >= 10) << "a difference of selections gives " << d << ": " << q.rows << "x"
                                         << q.cols << " cell " << r << "," << c;
        }
    }
  }
  EXPECT_GT(hidden, 0);
  EXPECT_GT(attacks, 50);
}

}  // namespace
