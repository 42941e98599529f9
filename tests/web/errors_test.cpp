// Sampling errors through the API: each error equal to the Tab control's own, built directly with
// the same design on a control of the test's own; no design left over from one request to the next
// on the server's shared control; estimates above the set's maximum CV flagged or hidden.
#include <QObject>

#include <algorithm>
#include <cmath>
#include <optional>

#include "automation.h"
#include "nolk32.h"
#include "tabctl.h"
#include "webfix.h"
#include "xls.h"

namespace {

using nlohmann::json;
using webfix::Served;
using webfix::Visitor;

// The cells of an expression as the control gives them (nullopt where it gives no number).
std::vector<std::optional<double>> ownCells(Served& s, const std::string& expression, const std::string& design,
                                            const std::string& weight) {
  std::vector<std::optional<double>> out;
  // The engine lock is held for the whole build, until the set is closed, so this direct use of
  // the control never runs alongside the server's own use of it.
  std::lock_guard<std::timed_mutex> g(s.library->engineLock());
  NolkSet* set = NOLKOpen(s.setPath.c_str(), "SrFrIrArMrRr", 0, 0);
  // A failed open records a failure and returns no cells, so the callers' size assertions stop the
  // test rather than index past the end.
  EXPECT_TRUE(set);
  if (!set) return out;
  // Use finds the set by this registered number; it is unregistered only after the inner scope has
  // destroyed the tab.
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  {
    auto tab = tabctl::makeTab();
    tab->Use(usage, "PERS");
    // An empty design leaves the control without one, which gives the errors with no design that
    // the third request must match.
    if (!design.empty()) tab->setDesign(design);
    tab->setWeight(weight);
    // Several signals may come for one cell; a value is kept only when CellsDone has moved on, so
    // the first signal of each cell wins and the list holds one entry per cell.
    int32_t seen = 0;
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell, [&](int32_t, int32_t, double x, const std::string&) {
      if (tab->CellsDone() != seen) seen = tab->CellsDone(), out.push_back(x);
    });
    QObject::connect(tab.get(), &tabctl::Tab::TextCell, [&](int32_t, int32_t, const std::string&, const std::string&) {
      if (tab->CellsDone() != seen) seen = tab->CellsDone(), out.push_back(std::nullopt);
    });
    // The same /zeros ending as the server's expressions keeps empty categories as cells, so both
    // lists have the same length and order.
    EXPECT_TRUE(tab->Build(expression + "/zeros", 1, 1)) << expression << ": " << tab->ParseError();
    tab->Unbind();
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  return out;
}

// Every cell of the answer's table in order, pages, rows, columns.
std::vector<json> cellsOf(const json& table) {
  // Flattened page by page, then row, then column; the tests compare this list with ownCells by
  // index, so the two orders must agree.
  std::vector<json> out;
  for (const json& page : table["cells"])
    for (const json& row : page)
      for (const json& cell : row) out.push_back(cell);
  return out;
}

void expectSame(double got, double want, const std::string& where) {
  // The tolerance is relative with a small absolute floor, so a wanted zero still passes: for want
  // 200 it is about 2e-10, for want 0 it is 1e-12.
  EXPECT_NEAR(got, want, 1e-12 * std::fabs(want) + 1e-12) << where;
}

struct Case {
  const char* name;
  json request;      // beside dat, rows A, weight W
  const char* own;   // the same errors written directly, in another form than the server's
};

TEST(WebErrors, EachErrorIsTheTabControlsOwnWithThePublishedDesignAndNoDesignOutlivesItsRequest) {
  Served s;
  Visitor v(s.port);
  ASSERT_EQ(v.login("ana", "correct horse").status, 200);
  const std::string design = s.dir.file("design.txt");
  const Case cases[] = {
      {"count", {{"columns", {"B"}}}, "#+A,se(#)+B*se(#)"},
      {"count of one column", json::object(), "#+A,se(#)"},
      {"row percent", {{"columns", {"B"}}, {"statistic", "percent"}, {"percent", "row"}}, "#+A,se(%)+B*se(%)"},
      {"column percent", {{"columns", {"B"}}, {"statistic", "percent"}, {"percent", "column"}}, "se(%)+A*se(%),#+B"},
      {"mean", {{"columns", {"C"}}, {"statistic", "mean"}, {"field", "INC"}}, "#+A,se(mean(INC))+C*se(mean(INC))"},
      {"sum by pages", {{"pages", {"C"}}, {"statistic", "sum"}, {"field", "INC"}}, "C,#+A,se(sum(INC))"},
  };
  // Each case sends three requests in turn: no errors, errors with the design, then errors without
  // it straight after, so a design left on the shared control would show in the third.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json request = c.request;
    request["dat"] = "PERS";
    request["rows"] = {"A"};
    request["weight"] = "W";
    // The estimates of this table are the ones the two requests with errors must repeat unchanged.
    const auto plain = v.table("full", request);
    ASSERT_EQ(plain.status, 200) << plain.raw;
    request["errors"] = "se";
    request["design"] = "main";
    const auto withDesign = v.table("full", request);
    ASSERT_EQ(withDesign.status, 200) << withDesign.raw;
    // Errors are still asked for, only the design is dropped.
    request.erase("design");
    const auto without = v.table("full", request);  // straight after the one with the design
    ASSERT_EQ(without.status, 200) << without.raw;

    // The expected errors come from a fresh control of the test's own, once with the design file
    // and once with no design.
    const auto wantDesign = ownCells(s, c.own, design, "W");
    const auto wantNone = ownCells(s, c.own, "", "W");
    const auto est = cellsOf(plain.body["table"]), got = cellsOf(withDesign.body["table"]),
               gotNone = cellsOf(without.body["table"]);
    // Sizes are checked first, so the loop below can index all five lists.
    ASSERT_EQ(got.size(), est.size());
    ASSERT_EQ(gotNone.size(), est.size());
    ASSERT_EQ(wantDesign.size(), est.size());
    ASSERT_EQ(wantNone.size(), est.size());
    int differ = 0;
    for (size_t i = 0; i < est.size(); ++i) {
      const std::string at = "cell " + std::to_string(i);
      // The estimates are those of the table without errors.
      EXPECT_EQ(got[i].value("value", -1.0), est[i].value("value", -1.0)) << at;
      EXPECT_EQ(gotNone[i].value("value", -1.0), est[i].value("value", -1.0)) << at;
      // An error is given exactly where the control gives a number and the estimate itself is
      // shown: a hidden estimate carries no error.
      ASSERT_EQ(got[i].contains("se"), wantDesign[i].has_value() && est[i].contains("value")) << at;
      ASSERT_EQ(gotNone[i].contains("se"), wantNone[i].has_value() && est[i].contains("value")) << at;
      if (!got[i].contains("se")) continue;
      expectSame(got[i]["se"].get<double>(), *wantDesign[i], at + " with the design");
      expectSame(gotNone[i]["se"].get<double>(), *wantNone[i], at + " without a design");
      // Counts cells whose errors the design changes by more than a relative 1e-9; without such
      // cells a leftover design could not be told apart.
      differ += std::fabs(*wantDesign[i] - *wantNone[i]) > 1e-9 * std::fabs(*wantNone[i]);
    }
    EXPECT_GT(differ, 0) << "the strata change the errors, so a design left over would show";
    const json notes = withDesign.body["table"]["notes"];
    ASSERT_FALSE(notes.empty());
    // A table with errors must say in its notes where the errors come from.
    EXPECT_NE(notes.dump().find("Standard errors from"), std::string::npos) << notes.dump();
  }

  // Margins of error: the design's confidence (90% unless it says otherwise).
  const auto moe = v.table("full", {{"dat", "PERS"}, {"rows", {"A"}}, {"weight", "W"}, {"design", "main"}, {"errors", "moe"}});
  ASSERT_EQ(moe.status, 200) << moe.raw;
  const auto se = ownCells(s, "#+A,se(#)", design, "W");
  const auto cells = cellsOf(moe.body["table"]);
  ASSERT_EQ(cells.size(), se.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    // Every cell carries a margin, which is the 90% normal quantile times the design's error: an
    // error of 2.0 gives about 3.29.
    ASSERT_TRUE(cells[i].contains("moe")) << i;
    EXPECT_NEAR(cells[i]["moe"].get<double>(), 1.6448536269514722 * *se[i], 1e-9 * *se[i]) << i;
  }
  // A design weighting by another field is refused, not applied to the wrong weight.
  EXPECT_EQ(v.table("full", {{"dat", "PERS"}, {"rows", {"A"}}, {"design", "main"}, {"weight", "INC"}}).status, 400);
}

TEST(WebErrors, AnEstimateAboveTheMaximumCvIsFlaggedOrSuppressedAsTheSetSays) {
  // A fresh server is started for each action, so the two settings never share a server.
  for (const char* action : {"flag", "suppress"}) {
    SCOPED_TRACE(action);
    Served s(11, 600, std::string(R"(, "max_cv": 15, "cv_action": ")") + action + "\"");
    Visitor v(s.port);
    const auto a = v.table("pub", {{"dat", "PERS"}, {"rows", {"A"}}, {"columns", {"C"}}, {"errors", "se"}});
    ASSERT_EQ(a.status, 200) << a.raw;
    // No design and no weight, as the request has neither, so these are the coefficients the
    // server checks against 15.
    const auto cv = ownCells(s, "#+A,cv(#)+C*cv(#)", "", "");
    const auto cells = cellsOf(a.body["table"]);
    ASSERT_EQ(cells.size(), cv.size());
    int above = 0, below = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      // A cell for which the control gives no coefficient is never counted as above the maximum.
      const bool high = cv[i] && *cv[i] > 15;
      const json& c = cells[i];
      // Under flag only shown estimates are checked; under suppress a cell above the maximum must
      // lose its value, its error and any flag.
      if (std::string(action) == "flag") {
        if (!c.contains("value")) continue;  // hidden for its records
        EXPECT_EQ(c.value("flag", ""), high ? "cv" : "") << i << " cv " << cv[i].value_or(-1);
        EXPECT_FALSE(high && !c.contains("se")) << "a flagged estimate keeps its error";
      } else {
        EXPECT_FALSE(c.contains("flag")) << i;
        if (high) {
          EXPECT_TRUE(c.value("suppressed", false)) << i << " cv " << *cv[i];
          EXPECT_FALSE(c.contains("se") || c.contains("value")) << "its error is hidden with it";
        }
      }
      // above counts high cells treated as the action says (shown under flag, hidden under
      // suppress); below counts shown cells at or under the maximum.
      const bool hiddenForCv = std::string(action) == "suppress";
      above += high && (hiddenForCv ? !c.contains("value") : c.contains("value"));
      below += !high && c.contains("value");
    }
    EXPECT_GT(above, 0) << "some shown estimates are above the maximum";
    EXPECT_GT(below, 0);
    EXPECT_NE(a.body["table"]["notes"].dump().find("coefficient of variation is above 15%"), std::string::npos);
    // The download marks the same estimates as the table, after each one's errors.
    const std::string csv = v.get("/api/jobs/" + a.body["job"].get<std::string>() + "/table.csv").raw;
    int flagged = 0, marks = 0;
    for (const json& c : cells) flagged += c.contains("flag");
    // Counts each occurrence of the mark's bytes in the download; moving at one past each match
    // counts none twice.
    for (size_t at = 0; (at = csv.find("\xE2\x80\xA0", at)) != std::string::npos; ++at) ++marks;
    EXPECT_EQ(marks, flagged);
    // The flag column's heading appears only when at least one estimate is flagged.
    EXPECT_EQ(csv.find("Flag of Total") != std::string::npos, flagged > 0);
  }
}

TEST(WebErrors, WhereCountsAreRoundedTheirErrorsAreRefusedForTheyWouldTellTheCounts) {
  Served s(11, 600, R"(, "rounding": 5)");
  Visitor v(s.port);
  const json count = {{"dat", "PERS"}, {"rows", {"A"}}, {"errors", "se"}};
  const auto refused = v.table("pub", count);
  // With rounding set, errors of counts are refused outright with the code refused, while a mean's
  // error below is still given.
  EXPECT_EQ(refused.status, 403) << refused.raw;
  EXPECT_EQ(refused.body["error"]["code"], "refused");
  json mean = count;
  mean["statistic"] = "mean";
  mean["field"] = "INC";
  const auto a = v.table("pub", mean);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_TRUE(a.body["table"]["cells"][0][0][0].contains("se")) << a.raw;
}

}  // namespace

namespace {

// A CSV text as lines of fields (quotes undone).
std::vector<std::vector<std::string>> csvLines(const std::string& text) {
  // Starts with one line holding one empty field, so the first characters go straight into it.
  std::vector<std::vector<std::string>> out(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote inside quotes gives one quote and skips the second; a single quote closes
      // the field's quoting.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') out.back().back() += '"', ++i;
      else if (c == '"') quoted = false;
      else out.back().back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.emplace_back(1);
      ++i;
    } else {
      out.back().back() += c;
    }
  }
  // A text ending in a line end leaves one empty field on a last line, which is dropped; a real
  // last line with one empty field is dropped too.
  if (out.back().size() == 1 && out.back()[0].empty()) out.pop_back();
  return out;
}

double numberOf(std::string s) {
  // Thousands separators are removed before parsing: "1,234.5" gives 1234.5; text with no number
  // makes stod throw.
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return std::stod(s);
}

TEST(WebErrors, TableDownloadsCarryEachEstimatesErrorsBesideItAsTheControlGivesThem) {
  Served s;
  Visitor v(s.port);
  ASSERT_EQ(v.login("ana", "correct horse").status, 200);
  const std::string design = s.dir.file("design.txt");
  // Each kind of error, its columns, and the control's own expression of what they show.
  const struct {
    const char* errors;
    std::vector<std::string> headings;
    std::vector<std::string> words;  // the control's word for each error column
  } kinds[] = {{"se", {"SE of ", "CV of "}, {"se", "cv"}},
               {"moe", {"MOE of ", "Lower 90% of ", "Upper 90% of "}, {"moe", "lower", "upper"}}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.errors);
    const auto a = v.table("full", {{"dat", "PERS"}, {"rows", {"A"}}, {"columns", {"C"}}, {"weight", "W"},
                                    {"design", "main"}, {"errors", k.errors}});
    ASSERT_EQ(a.status, 200) << a.raw;
    const auto csv = v.get("/api/jobs/" + a.body["job"].get<std::string>() + "/table.csv");
    ASSERT_EQ(csv.status, 200);
    const auto lines = csvLines(csv.raw);
    // The expected heading: Area, then for each column its estimate followed by one heading per
    // error, for se "Total", "SE of Total", "CV of Total", "First" and so on.
    std::vector<std::string> head = {"Area"};
    for (const char* col : {"Total", "First", "Second", "Third"}) {
      head.push_back(col);
      for (const auto& h : k.headings) head.push_back(h + col);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], head);
    // Columns per estimate: 3 for se, 4 for moe.
    const size_t width = 1 + k.headings.size();
    for (size_t j = 0; j < k.words.size(); ++j) {
      const std::string w = k.words[j];
      const auto want = ownCells(s, "#+A," + w + "(#)+C*" + w + "(#)", design, "W");
      // Six rows (the total and the five codes of A) by four columns (the total and the three
      // codes of C).
      ASSERT_EQ(want.size(), 6u * 4u);
      for (size_t r = 0; r < 6; ++r)
        for (size_t c = 0; c < 4; ++c) {
          const std::string estimate = lines[1 + r][1 + c * width], got = lines[1 + r][2 + c * width + j];
          // One decimal more than the estimate's (a CV with one): within half of its last place.
          const size_t point = estimate.find('.');
          // A CV has one decimal; other errors have one more than the estimate: "1234.5" has one,
          // so its error is checked to within 0.005.
          const int decimals = w == "cv" ? 1 : 1 + (point == std::string::npos ? 0 : int(estimate.size() - point - 1));
          ASSERT_TRUE(want[r * 4 + c].has_value());
          EXPECT_NEAR(numberOf(got), *want[r * 4 + c], 0.5 * std::pow(10.0, -decimals) + 1e-9 * std::fabs(*want[r * 4 + c]))
              << w << " at row " << r << " column " << c;
        }
    }
    EXPECT_NE(csv.raw.find(k.errors == std::string("se") ? "Standard errors from " : "Margins of error at 90% from "),
              std::string::npos);
    // The spreadsheet holds the same errors as numbers.
    const auto x = v.get("/api/jobs/" + a.body["job"].get<std::string>() + "/table.xls");
    ASSERT_EQ(x.status, 200);
    const xls::Book book = xls::decodeBook(x.raw);
    ASSERT_EQ(book.sheets.size(), 1u);
    // Row 1, column 0 of the only page: the total of the first code of A.
    const double firstError = a.body["table"]["cells"][0][1][0][k.errors].get<double>();
    bool found = false;
    for (const auto& cell : book.sheets[0].cells)
      found = found || (cell.row == 2 && cell.col == 2 && !cell.isText && std::fabs(cell.number - firstError) < 1e-6 * firstError);
    EXPECT_TRUE(found) << "the error of North's total as a number beside it";
  }
  // A hidden cell's errors are hidden with it.
  const auto pub = v.table("pub", {{"dat", "PERS"}, {"rows", {"A"}}, {"columns", {"B"}}, {"errors", "se"}});
  ASSERT_EQ(pub.status, 200) << pub.raw;
  // At least one suppressed cell is required, or the checks below would find nothing hidden.
  ASSERT_GT(pub.body["table"]["suppressed"].get<int>(), 0);
  const auto lines = csvLines(v.get("/api/jobs/" + pub.body["job"].get<std::string>() + "/table.csv").raw);
  int hidden = 0;
  for (size_t r = 1; r <= 6; ++r)
    for (size_t c = 1; c + 2 < lines[r].size(); c += 3) {
      const bool dots = lines[r][c] == "..";
      EXPECT_EQ(lines[r][c + 1] == "..", dots) << r << " " << c;
      EXPECT_EQ(lines[r][c + 2] == "..", dots) << r << " " << c;
      hidden += dots;
    }
  // Each hidden group of three fields matches one cell the table reports as suppressed.
  EXPECT_EQ(hidden, pub.body["table"]["suppressed"].get<int>());
}

}  // namespace
