// The disclosure rules through the API, attacked: generated requests over the public survey (tables
// of one or two fields, with and without selections of codes) are all answered, then an attacker
// holding every answer tries to work out a hidden small count by the totals of the table and of
// the tables of one field, and by the difference of two selections. None may succeed, and every
// number shown must be the true count (NOLK_WEB_SEED, NOLK_WEB_REQUESTS for longer runs).
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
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

namespace {

// A recode of field `base`: groups of its codes, which may overlap and need not take every code.
struct Grouping {
  std::string base;
  std::vector<std::set<int>> groups;
};

json recodeOf(const Grouping& g, const std::string& name) {
  json groups = json::array();
  for (const auto& codes : g.groups) {
    json list = json::array();
    for (int c : codes) list.push_back(std::to_string(c));
    groups.push_back({{"codes", list}});
  }
  return {{"name", name}, {"field", g.base}, {"groups", groups}};
}

TEST(WebDisclosure, RecodesCountTheirGroupsAndTheirLabelsComeFromTheRequest) {
  Served s(11, 600);
  Visitor v(s.port);
  ASSERT_EQ(v.login("ana", "correct horse").status, 200);
  // Overlapping and partial groups of A, crossed with C: every cell the count of its group.
  const json recode = {{"name", "region2"}, {"field", "A"}, {"label", "Areas, grouped"},
                       {"groups", {{{"label", "North and East"}, {"codes", {"1", "2"}}},
                                   {{"label", "East to West"}, {"codes", {"2", "3", "4"}}}}}};
  const auto a = v.table("full", {{"dat", "PERS"}, {"rows", {"REGION2"}}, {"columns", {"C"}}, {"recodes", {recode}}});
  ASSERT_EQ(a.status, 200) << a.raw;
  const json& t = a.body["table"];
  EXPECT_EQ(t["row_titles"], json({"Areas, grouped"}));
  EXPECT_EQ(t["expression"], "#+RCD1,#+C/zeros");
  EXPECT_EQ(t["recodes"][0]["as"], "RCD1");
  EXPECT_EQ(t["rows"], json::parse(R"([{"labels":["Total"]},{"labels":["North and East"]},{"labels":["East to West"]}])"));
  const std::vector<std::set<int>> groups = {{1, 2, 3, 4, 5}, {1, 2}, {2, 3, 4}};
  for (size_t r = 0; r < 3; ++r)
    for (int c = 0; c <= 3; ++c) {
      int n = 0;
      for (const Person& p : s.persons) n += groups[r].count(p.a) && (c == 0 || p.c == c);
      EXPECT_EQ(t["cells"][0][r][size_t(c)]["value"], n) << r << "," << c;
    }
  // Refused in words: an unknown code, a recode named like a field, a field twice, a kept-out field.
  json badCode = recode;
  badCode["groups"][0]["codes"] = {"1", "8"};
  json fieldName = recode;
  fieldName["name"] = "B";
  const struct {
    json body;
    int status;
  } cases[] = {
      {{{"dat", "PERS"}, {"rows", {"REGION2"}}, {"recodes", {badCode}}}, 404},
      {{{"dat", "PERS"}, {"rows", {"B"}}, {"recodes", {fieldName}}}, 400},
      {{{"dat", "PERS"}, {"rows", {"REGION2"}}, {"columns", {"A"}}, {"recodes", {recode}}}, 400},
      {{{"dat", "PERS"}, {"rows", {"REGION2"}}, {"recodes", json::array({recode, recode})}}, 400},
      {{{"dat", "PERS"}, {"rows", {"REGION2"}}, {"recodes", "A=1|2"}}, 400},
  };
  for (const auto& c : cases) EXPECT_EQ(v.table("full", c.body).status, c.status) << c.body.dump();
  json idRecode = recode;
  idRecode["field"] = "ID";
  idRecode["groups"] = {{{"codes", {"00001"}}}};
  EXPECT_EQ(v.table("pub", {{"dat", "PERS"}, {"rows", {"REGION2"}}, {"recodes", {idRecode}}}).status, 403);
  // A label is shown as given (line ends as blanks) and never reaches the table language.
  json quoted = recode;
  quoted["groups"][1]["label"] = "East\" ;\r\n#recode X on B =1;";
  const auto q = v.table("full", {{"dat", "PERS"}, {"rows", {"REGION2"}}, {"recodes", {quoted}}});
  ASSERT_EQ(q.status, 200) << q.raw;
  EXPECT_EQ(q.body["table"]["rows"][2]["labels"][0], "East\" ;  #recode X on B =1;");
  EXPECT_EQ(q.body["table"]["cells"][0][2][0]["value"], t["cells"][0][2][0]["value"]);
  // The same names may stand for other groups in the next request: no answer is taken for another.
  json other = recode;
  other["groups"] = {{{"codes", {"5"}}}};
  const auto b = v.table("full", {{"dat", "PERS"}, {"rows", {"REGION2"}}, {"columns", {"C"}}, {"recodes", {other}}});
  ASSERT_EQ(b.status, 200);
  int islands = 0;
  for (const Person& p : s.persons) islands += p.a == 5;
  EXPECT_EQ(b.body["table"]["cells"][0][1][0]["value"], islands);
}

// Generated recodes of the public survey (overlapping, partial; in the rows, the columns or the
// pages), crossed with another field or not, under selections or none, beside the plain tables of the same fields: an attacker holding
// every answer writes each shown cell as a sum of the counts of the base field's codes along its
// line and solves them exactly; no code's count of 1 to 9 records may be determined, and no
// difference of a recode's group and another group shown may be one.
TEST(WebDisclosure, GeneratedRecodesNeverRevealACountBelowTheMinimum) {
  const char* seedText = std::getenv("NOLK_WEB_SEED");
  const uint32_t seed = seedText ? uint32_t(std::stoul(seedText)) : 777u;
  Served s(seed, 400);
  Visitor v(s.port);
  std::mt19937 rng(seed);
  const std::vector<std::string> fields = {"A", "B", "C"};
  struct Line {  // the cells of one base field along one column code under one selection
    std::vector<std::pair<std::set<int>, double>> shown;  // a group of codes and its shown count
    std::vector<bool> category;                           // per shown group: a recode's category
  };
  // Key: base field, column field, column code (0 the total), selection text.
  std::map<std::tuple<std::string, std::string, int, std::string>, Line> lines;
  int answered = 0, shownGroups = 0;
  // The grouped field goes to the rows, or (beside another field in the rows) to the columns or the
  // pages; the plain table has its field in the rows.
  enum class Place { Rows, Columns, Pages };
  auto ask = [&](const std::string& base, const Grouping* g, const std::string& cols, const std::string& selection,
                 Place place) {
    const std::string var = g ? "GRP" : base;
    json req = {{"dat", "PERS"}};
    if (place == Place::Rows) req["rows"] = {var};
    else req["rows"] = {cols}, req[place == Place::Columns ? "columns" : "pages"] = {var};
    if (g) req["recodes"] = {recodeOf(*g, "GRP")};
    if (place == Place::Rows && !cols.empty()) req["columns"] = {cols};
    if (!selection.empty()) req["selection"] = selection;
    const auto a = v.table("pub", req);
    if (a.status != 200) return;
    ++answered;
    const json& t = a.body["table"];
    std::vector<std::set<int>> rowGroups = {{}};  // the Total: every code
    for (int k = 1; k <= codesOf(base); ++k) rowGroups[0].insert(k);
    if (g) rowGroups.insert(rowGroups.end(), g->groups.begin(), g->groups.end());
    else
      for (int k = 1; k <= codesOf(base); ++k) rowGroups.push_back({k});
    const int C = cols.empty() ? 0 : codesOf(cols);
    for (size_t r = place == Place::Pages ? 1 : 0; r < rowGroups.size(); ++r)  // pages have no Total
      for (int c = 0; c <= C; ++c) {
        const json& cell = place == Place::Rows      ? t["cells"][0][r][size_t(c)]
                           : place == Place::Columns ? t["cells"][0][size_t(c)][r]
                                                     : t["cells"][r - 1][size_t(c)][0];
        Line& l = lines[{base, cols, c, selection}];
        if (!cell.contains("value")) continue;
        l.shown.push_back({rowGroups[r], cell["value"].get<double>()});
        l.category.push_back(g && r > 0);
        shownGroups += g && r > 0;
      }
  };
  for (int i = 0; i < 40; ++i) {
    const std::string base = fields[rng() % 3];
    std::string cols;
    if (rng() % 2) do cols = fields[rng() % 3];
      while (cols == base);
    std::string selection;
    if (rng() % 3 == 0) {
      std::string f;
      do f = fields[rng() % 3];
      while (f == base || f == cols);
      selection = f + "=1|2";
    }
    Grouping g{base, {}};
    const int groups = 1 + int(rng() % 3);
    for (int k = 0; k < groups; ++k) {
      std::set<int> codes;
      for (int c = 1; c <= codesOf(base); ++c)
        if (rng() % 2) codes.insert(c);
      if (codes.empty()) codes.insert(1 + int(rng() % uint32_t(codesOf(base))));
      g.groups.push_back(codes);
    }
    const Place place = cols.empty() ? Place::Rows : Place(rng() % 3);
    ask(base, &g, cols, selection, place);
    ask(base, nullptr, cols, selection, Place::Rows);  // the plain table beside it
  }
  ASSERT_GT(answered, 40);
  EXPECT_GT(shownGroups, 20) << "the recodes are shown where nothing small is near";

  int attacks = 0;
  for (const auto& [key, l] : lines) {
    const auto& [base, cols, code, selection] = key;
    const int K = codesOf(base);
    // The true count of a group of codes on this line.
    auto truth = [&, &base = base, &cols = cols, &code = code, &selection = selection](const std::set<int>& g) {
      int n = 0;
      for (const Person& p : s.persons) {
        if (!g.count(fieldOf(p, base))) continue;
        if (!cols.empty() && code && fieldOf(p, cols) != code) continue;
        if (!selection.empty() && fieldOf(p, selection.substr(0, 1)) > 2) continue;
        ++n;
      }
      return n;
    };
    // Every number shown is its group's count.
    for (const auto& [g, x] : l.shown) EXPECT_EQ(x, truth(g));
    // Exact elimination over the codes' counts: is a small group in the span of the shown ones?
    std::vector<std::vector<double>> rows;
    for (const auto& [g, x] : l.shown) {
      std::vector<double> row(size_t(K), 0);
      for (int k : g) row[size_t(k - 1)] = 1;
      rows.push_back(row);
    }
    auto rank = [&](std::vector<std::vector<double>> m) {
      int r = 0;
      for (int c = 0; c < K && r < int(m.size()); ++c) {
        int pivot = -1;
        for (int i = r; i < int(m.size()); ++i)
          if (std::fabs(m[size_t(i)][size_t(c)]) > 1e-9) pivot = i;
        if (pivot < 0) continue;
        std::swap(m[size_t(r)], m[size_t(pivot)]);
        for (int i = 0; i < int(m.size()); ++i) {
          if (i == r || std::fabs(m[size_t(i)][size_t(c)]) < 1e-12) continue;
          const double f = m[size_t(i)][size_t(c)] / m[size_t(r)][size_t(c)];
          for (int j = 0; j < K; ++j) m[size_t(i)][size_t(j)] -= f * m[size_t(r)][size_t(j)];
        }
        ++r;
      }
      return r;
    };
    const int known = rank(rows);
    // The hidden cells of a line always add up to its total less its shown cells, recodes or not:
    // what is protected is each code's count.
    std::vector<std::set<int>> targets;
    for (int k = 1; k <= K; ++k) targets.push_back({k});
    for (const auto& g : targets) {
      const int n = truth(g);
      if (n == 0 || n >= 10) continue;
      ++attacks;
      auto with = rows;
      std::vector<double> row(size_t(K), 0);
      for (int k : g) row[size_t(k - 1)] = 1;
      with.push_back(row);
      std::string shownText;
      for (const auto& [h, x] : l.shown) {
        shownText += " {";
        for (int k : h) shownText += std::to_string(k);
        shownText += "}=" + std::to_string(int(x));
      }
      EXPECT_EQ(rank(with), known + 1) << "worked out: " << base << " codes of a group with " << n << " records, by "
                                       << cols << "=" << code << " under \"" << selection << "\" from" << shownText;
    }
    // The difference of two shown groups, one inside the other and either a recode's, is no small
    // group.
    for (size_t i = 0; i < l.shown.size(); ++i)
      for (size_t j = 0; j < l.shown.size(); ++j) {
        const auto& [g, x] = l.shown[i];
        const auto& [h, y] = l.shown[j];
        if ((l.category[i] || l.category[j]) && g.size() > h.size() && std::includes(g.begin(), g.end(), h.begin(), h.end())) {
          ++attacks;
          EXPECT_TRUE(x - y == 0 || x - y >= 10) << "a difference of groups gives " << x - y;
        }
      }
  }
  EXPECT_GT(attacks, 50);
}

}  // namespace
