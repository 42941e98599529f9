// The API against a server started in the test: the catalogue, tables equal to the Tab control's
// own and to the records, small cells hidden, restricted sets and logins, the CSRF check, downloads,
// cancelling and time bounds, and adding an account.
#include <sys/wait.h>
#include <unistd.h>

#include <QObject>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "automation.h"
#include "nolk32.h"
#include "tabctl.h"
#include "webfix.h"
#include "xls.h"

namespace {

using nlohmann::json;
using webfix::Served;
using webfix::Visitor;

// Unweighted or weighted counts of the records by (a, b), the totals at index 0.
std::map<std::pair<int, int>, double> truth(const std::vector<webfix::Person>& ps, bool weighted,
                                            const std::function<bool(const webfix::Person&)>& keep = nullptr) {
  // Each record adds its weight to four cells: the grand total (0,0), its column total (0,b), its
  // row total (a,0) and its own cell (a,b). A person with a=2, b=3 and w=1.5 adds 1.5 to (0,0),
  // (0,3), (2,0) and (2,3). Cells that no record reaches are absent from the map, not zero.
  std::map<std::pair<int, int>, double> t;
  for (const auto& p : ps) {
    // With no filter given, every record counts.
    if (keep && !keep(p)) continue;
    const double w = weighted ? p.w : 1.0;
    for (int a : {0, p.a})
      for (int b : {0, p.b}) t[{a, b}] += w;
  }
  return t;
}

TEST(WebApi, TheCatalogueListsEverySetAndARestrictedSetsDatsOnlyToAnAccount) {
  Served s;
  Visitor v(s.port);
  // No login yet, so this is the anonymous view of the catalogue.
  json cat = v.get("/api/catalogue").body;
  ASSERT_EQ(cat["sets"].size(), 2u);
  EXPECT_EQ(cat["sets"][0]["id"], "pub");
  EXPECT_EQ(cat["sets"][0]["label"], "Web test survey");
  EXPECT_EQ(cat["sets"][0]["dats"][0]["name"], "PERS");
  EXPECT_EQ(cat["sets"][0]["dats"][0]["records"], 600);
  // The restricted set is listed even before a login, but it shows as not allowed and its dats are
  // hidden.
  EXPECT_FALSE(cat["sets"][1]["allowed"].get<bool>());
  EXPECT_TRUE(cat["sets"][1]["dats"].empty());
  // After the login the same catalogue request shows the second set's dats.
  ASSERT_EQ(v.login("ana", "correct horse").status, 200);
  cat = v.get("/api/catalogue").body;
  EXPECT_TRUE(cat["sets"][1]["allowed"].get<bool>());
  EXPECT_EQ(cat["sets"][1]["dats"][0]["name"], "PERS");

  // The dat name is matched without regard to case ("pers" finds PERS), and the search "age"
  // matches field B through its text rather than its name.
  const json fields = v.get("/api/sets/pub/dats/pers/fields?q=age").body["fields"];
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0]["name"], "B");
  EXPECT_TRUE(fields[0]["tabulable"].get<bool>());
  const json id = v.get("/api/sets/pub/dats/PERS/fields?q=identifier").body["fields"];
  EXPECT_FALSE(id[0]["tabulable"].get<bool>());
  // The code search "st" matches two labels, and the reply carries both the matches and their
  // total.
  const json codes = v.get("/api/sets/pub/dats/PERS/fields/A/codes?q=st").body;
  ASSERT_EQ(codes["codes"].size(), 2u);  // East, West
  EXPECT_EQ(codes["codes"][0], json({{"code", "2"}, {"label", "East"}}));
  EXPECT_EQ(codes["total"], 2);
}

TEST(WebApi, AWeightedTableGivesTheTabControlsOwnCellsAndTheRecordsSums) {
  Served s;
  Visitor v(s.port);
  ASSERT_EQ(v.login("ana", "correct horse").status, 200);
  // The full set, with rows by A, columns by B and weight W. There are 6 rows (Total and five
  // areas) and 5 columns (Total and four age groups).
  const auto a = v.table("full", {{"dat", "PERS"}, {"rows", {"A"}}, {"columns", {"B"}}, {"weight", "W"}});
  ASSERT_EQ(a.status, 200) << a.raw;
  const json t = a.body["table"];
  EXPECT_EQ(t["rows"][0]["labels"][0], "Total");
  EXPECT_EQ(t["rows"][1]["labels"][0], "North");
  EXPECT_EQ(t["columns"][4]["labels"][0], "Oldest");
  EXPECT_EQ(t["row_titles"][0], "Area");

  // The control's own cells, bound here to a handle of the test's own.
  std::vector<double> own;
  {
    // The library's engine lock is held for the whole block, so the test's own Build and the
    // server's work on the engine do not overlap.
    std::lock_guard<std::timed_mutex> g(s.library->engineLock());
    NolkSet* set = NOLKOpen(s.setPath.c_str(), "SrFrIrArMrRr", 0, 0);
    ASSERT_TRUE(set);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
    auto tab = tabctl::makeTab();
    tab->Use(usage, "PERS");
    tab->setWeight("W");
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell,
                     [&](int32_t, int32_t, double x, const std::string&) { own.push_back(x); });
    // The same crossing of A by B is built directly with the control. Each NumberCell signal
    // appends its value to own in the order the control emits it.
    ASSERT_TRUE(tab->Build("#+A,#+B/zeros", 1, 1));
    // Teardown runs in the reverse order of setup: unbind, drop the tab, unregister the handle,
    // then close the set.
    tab->Unbind();
    tab.reset();
    automation::unregisterUsage(usage);
    NOLKClose(set);
  }
  // 6 rows times 5 columns gives 30 number cells.
  ASSERT_EQ(own.size(), 30u);
  const auto sums = truth(s.persons, true);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 5; ++c) {
      const json& cell = t["cells"][0][r][c];
      ASSERT_TRUE(cell.contains("value")) << r << "," << c;
      // own is read in row-major order. Cell (2,3) is own[2*5+3], which is own[13]. The API's
      // value must equal the control's value exactly, not just nearly.
      EXPECT_EQ(cell["value"].get<double>(), own[size_t(r * 5 + c)]) << r << "," << c;
      const auto it = sums.find({r, c});
      // A cell with no records in truth is expected to be zero.
      EXPECT_NEAR(cell["value"].get<double>(), it == sums.end() ? 0 : it->second, 1e-6) << r << "," << c;
    }

  // A weighted mean of each area, against the records.
  const auto m = v.table("full", {{"dat", "PERS"}, {"rows", {"A"}}, {"statistic", "mean"}, {"field", "INC"}, {"weight", "W"}});
  ASSERT_EQ(m.status, 200) << m.raw;
  // Area 0 stands for the total over all records. Areas 1 to 5 keep only their own records.
  for (int a = 0; a <= 5; ++a) {
    double sw = 0, swx = 0;
    for (const auto& p : s.persons)
      if (a == 0 || p.a == a) sw += p.w, swx += p.w * p.inc;
    // The tolerance is relative to the mean, so a large income average is allowed a proportionally
    // larger rounding error.
    EXPECT_NEAR(m.body["table"]["cells"][0][a][0]["value"].get<double>(), swx / sw, 1e-6 * swx / sw) << a;
  }
}

TEST(WebApi, APublicTableShowsNoCellOfTooFewRecordsAndEveryOtherAsCounted) {
  Served s;
  Visitor v(s.port);
  const auto a = v.table("pub", {{"dat", "PERS"}, {"rows", {"A"}}, {"columns", {"B"}}});
  ASSERT_EQ(a.status, 200) << a.raw;
  const json t = a.body["table"];
  // These are plain counts, because the public table carries no weight.
  const auto n = truth(s.persons, false);
  int small = 0;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 5; ++c) {
      const json& cell = t["cells"][0][r][c];
      const auto it = n.find({r, c});
      const double count = it == n.end() ? 0 : it->second;
      // Only nonzero counts under 10 must be hidden. An empty cell is not counted as small.
      if (count > 0 && count < 10) {
        ++small;
        EXPECT_EQ(cell, json({{"suppressed", true}})) << r << "," << c;
      }
      if (cell.contains("value")) {
        // Any cell that is shown must carry its exact count.
        EXPECT_EQ(cell["value"].get<double>(), count);
      }
    }
  EXPECT_GT(small, 0) << "the fixture has small cells";
  // The selected total is withheld on the public set.
  EXPECT_TRUE(t["selected"].is_null()) << "the number selected is a count too";
  // The table's suppressed count must be at least one more than the small cells found here.
  EXPECT_GE(t["suppressed"].get<int>(), small + 1);
  EXPECT_FALSE(t["notes"].empty());

  // Refusals by the set's rules, in words.
  const auto id = v.table("pub", {{"dat", "PERS"}, {"rows", {"ID"}}});
  EXPECT_EQ(id.status, 403);
  EXPECT_EQ(id.body["error"]["message"], "The field ID may not be used in tables on this set.");
  // A selection on an income value is refused on the public set. The message refers to selections
  // that name codes of fields.
  const auto free = v.table("pub", {{"dat", "PERS"}, {"rows", {"A"}}, {"selection", "INC>50000"}});
  EXPECT_EQ(free.status, 403);
  EXPECT_NE(free.body["error"]["message"].get<std::string>().find("names codes of fields"), std::string::npos);
  const auto code = v.table("pub", {{"dat", "PERS"}, {"rows", {"A"}}, {"selection", "C=7"}});
  // A selection that names a code C does not have is refused with the code quoted.
  EXPECT_EQ(code.body["error"]["message"], "\"7\" is not a code of C.");
  const auto ex = v.post("/api/sets/pub/extracts", {{"dat", "PERS"}, {"fields", {"A"}}, {"format", "csv"}});
  EXPECT_EQ(ex.status, 403);
  EXPECT_EQ(ex.body["error"]["message"], "This set does not allow extracts.");
}

TEST(WebApi, ARestrictedSetIsRefusedWithoutALoginServedAfterAndLoginsAreLimited) {
  Served s;
  Visitor v(s.port);
  auto r = v.get("/api/sets/full");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body["error"]["code"], "login_required");
  EXPECT_EQ(v.table("full", {{"dat", "PERS"}, {"rows", {"A"}}}).status, 401);
  // This failed login from v also counts toward the per-address limit tested below.
  EXPECT_EQ(v.login("ana", "wrong horse").status, 401);
  EXPECT_EQ(v.login("ana", "correct horse").status, 200);
  EXPECT_EQ(v.get("/api/sets/full").status, 200);
  EXPECT_EQ(v.get("/api/session").body["user"], "ana");
  // On the full set a field and a selection that the public set refuses are both accepted.
  const auto t = v.table("full", {{"dat", "PERS"}, {"rows", {"ID"}}, {"selection", "INC>80000"}});
  EXPECT_EQ(t.status, 200) << t.raw;  // the full edition takes any field and any selection
  EXPECT_EQ(v.post("/api/logout", json::object()).status, 200);
  v.refresh();
  EXPECT_EQ(v.get("/api/sets/full").status, 401);

  // Five failures from one address (one above), then even the right password waits.
  Visitor w(s.port);
  // Three failures from w follow the one from v. Both clients connect from the same loopback
  // address.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.login("ana", "guess " + std::to_string(i)).status, 401);
  // This is the fifth failure from the address. The next attempt is held back even with the right
  // password.
  const auto last = w.login("ana", "guess 5");
  EXPECT_EQ(last.status, 401);
  const auto locked = w.login("ana", "correct horse");
  EXPECT_EQ(locked.status, 429);
  EXPECT_NE(locked.body["error"]["message"].get<std::string>().find("Too many failed logins; try again in"),
            std::string::npos);
}

TEST(WebApi, EveryPostNeedsItsSessionsTokenAndOurOwnOrigin) {
  Served s;
  Visitor v(s.port), other(s.port);
  const json req = {{"dat", "PERS"}, {"rows", {"A"}}, {"wait_ms", 5000}};
  // The last argument leaves out the session's token.
  const auto none = v.post("/api/sets/pub/tables", req, false);
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(none.body["error"]["code"], "forbidden");
  // The tokens are swapped so that v sends a valid token that belongs to another session. The
  // second swap restores both sessions.
  std::swap(v.csrf, other.csrf);
  EXPECT_EQ(v.post("/api/sets/pub/tables", req).status, 403) << "another session's token";
  std::swap(v.csrf, other.csrf);
  auto h = v.headers();
  h.emplace("Origin", "http://evil.example");
  // The raw client is used so that an Origin header from another site can be added to otherwise
  // correct headers.
  const auto foreign = v.client.Post("/api/sets/pub/tables", h, req.dump(), "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // With its own token and no foreign Origin, the same request succeeds.
  EXPECT_EQ(v.post("/api/sets/pub/tables", req).status, 200);
  // The cookie is out of scripts' and other sites' reach.
  httplib::Client fresh("127.0.0.1", s.port);
  // A client with no cookie yet, so the server has to set one in its reply.
  const auto first = fresh.Get("/api/session");
  ASSERT_TRUE(first);
  const std::string cookie = first->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
}

TEST(WebApi, ATableDownloadsAsCsvAndXlsWithSuppressedCellsAsDots) {
  Served s;
  Visitor v(s.port);
  const auto a = v.table("pub", {{"dat", "PERS"}, {"rows", {"A"}}, {"columns", {"B"}}});
  ASSERT_EQ(a.status, 200);
  // The job id from the table reply names the downloads.
  const std::string job = a.body["job"];
  const auto csv = v.get("/api/jobs/" + job + "/table.csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_NE(csv.raw.find("Area,Total,Young,Middle,Older,Oldest\r\n"), std::string::npos) << csv.raw;
  // The ".." marks a hidden cell in the CSV.
  EXPECT_NE(csv.raw.find(".."), std::string::npos);
  std::string disposition;
  for (auto& [k, val] : csv.headers)
    if (k == "Content-Disposition") disposition = val;
  EXPECT_EQ(disposition, "attachment; filename=\"pub-PERS-table.csv\"");
  // The Islands row as downloaded: every hidden cell a "..", every shown one its count.
  const auto n = truth(s.persons, false);
  const size_t at = csv.raw.find("Islands,");
  ASSERT_NE(at, std::string::npos);
  // This takes the Islands line up to, but not including, its CRLF.
  const std::string line = csv.raw.substr(at, csv.raw.find("\r\n", at) - at);
  // Row 5 is Islands, the last of the five areas after Total.
  const json row = a.body["table"]["cells"][0][5];
  std::string want = "Islands";
  // The expected line is built from the JSON table: a shown cell contributes its text and a hidden
  // one "..".
  for (const json& cell : row) want += "," + (cell.contains("value") ? cell["text"].get<std::string>() : std::string(".."));
  EXPECT_EQ(line, want);

  const auto x = v.get("/api/jobs/" + job + "/table.xls");
  ASSERT_EQ(x.status, 200);
  harness::TempDir d;
  {
    std::ofstream out(d.file("t.xls"), std::ios::binary);
    out << x.raw;
  }
  // The downloaded bytes are written to a file and read back as a workbook.
  const xls::Book book = xls::readBook(d.file("t.xls"));
  ASSERT_EQ(book.sheets.size(), 1u);
  int numbers = 0, dots = 0;
  for (const auto& c : book.sheets[0].cells) {
    numbers += !c.isText;
    // Label texts are neither numbers nor "..", so they count in neither total.
    dots += c.isText && c.text == "..";
  }
  EXPECT_EQ(dots, a.body["table"]["suppressed"].get<int>());
  // Every one of the 30 cells is either a number or a "..".
  EXPECT_EQ(numbers + dots, 30);
  // An unknown job id gives 404.
  EXPECT_EQ(v.get("/api/jobs/jnothing/table.csv").status, 404);
}

TEST(WebApi, ATableCanBeCancelledAndOneThatWaitsPastTheBoundIsStoppedWithAReason) {
  // Each request is bounded to one second.
  Served s(11, 600, "", R"({"request_seconds": 1})");
  Visitor v(s.port);
  const json req = {{"dat", "PERS"}, {"rows", {"A"}}, {"columns", {"C"}}, {"wait_ms", 0}};
  // The engine lock is held, so no job can run. With wait_ms 0 the post returns 202 at once
  // instead of waiting.
  std::unique_lock<std::timed_mutex> engine(s.library->engineLock());  // the engine is busy
  const auto started = v.post("/api/sets/pub/tables", req);
  ASSERT_EQ(started.status, 202) << started.raw;
  const std::string job = started.body["job"];
  // The job has not run, so it has no cells yet.
  EXPECT_EQ(v.get("/api/jobs/" + job).body["cells"], 0);
  const auto cancelled = v.post("/api/jobs/" + job + "/cancel", json::object());
  // Either state is accepted, since the cancel may not have taken effect by the time of the reply.
  EXPECT_TRUE(cancelled.body["state"] == "cancelled" || cancelled.body["state"] == "cancelling") << cancelled.raw;
  json req2 = req;
  req2["columns"] = {"B"};
  const auto late = v.post("/api/sets/pub/tables", req2);
  ASSERT_EQ(late.status, 202);
  // This waits past the one-second bound while the engine is still held, then frees it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  engine.unlock();
  json j;
  // The test polls for up to 100 times 50 ms, about five seconds, until the job leaves the running
  // state.
  for (int i = 0; i < 100; ++i) {
    j = v.get("/api/jobs/" + late.body["job"].get<std::string>()).body;
    if (j["state"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(j["state"], "failed");
  EXPECT_EQ(j["error"]["code"], "timeout");
  // The cancelled job stays cancelled after the engine is freed.
  EXPECT_EQ(v.get("/api/jobs/" + job).body["state"], "cancelled");
  // Another session sees neither job.
  Visitor other(s.port);
  // Job ids are looked up per session, so another session gets 404.
  EXPECT_EQ(other.get("/api/jobs/" + job).status, 404);
  // And the server goes on.
  EXPECT_EQ(v.table("pub", {{"dat", "PERS"}, {"rows", {"A"}}}).status, 200);
}

TEST(WebApi, APublishedDesignIsAcceptedByNameAndAnUnknownOneRefusedAndSelectedCountsTheSelection) {
  Served s;
  Visitor v(s.port);
  ASSERT_EQ(v.login("ana", "correct horse").status, 200);
  EXPECT_EQ(v.get("/api/sets/full").body["designs"], json::parse(R"([{"name": "main", "dat": "PERS"}])"));
  const auto ok = v.table("full", {{"dat", "PERS"}, {"rows", {"A"}}, {"design", "main"}, {"errors", "se"}});
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.body["table"]["design"], "main");
  // With no selection, all 600 records are selected.
  EXPECT_EQ(ok.body["table"]["selected"], 600);
  const auto sel = v.table("full", {{"dat", "PERS"}, {"rows", {"A"}}, {"selection", "A=1"}});
  int ones = 0;
  for (const auto& p : s.persons) ones += p.a == 1;
  EXPECT_EQ(sel.body["table"]["selected"], ones);
  // An unrecognised errors option is a bad request.
  EXPECT_EQ(v.table("full", {{"dat", "PERS"}, {"rows", {"A"}}, {"errors", "cv2"}}).status, 400);
  // A design name that is not a published one, here a path, is answered as not found.
  const auto bad = v.table("full", {{"dat", "PERS"}, {"rows", {"A"}}, {"design", "../../etc/passwd"}});
  EXPECT_EQ(bad.status, 404);
}

TEST(WebApi, AnExtractOfSelectedRecordsComesAsCsvWhereTheSetAllowsIt) {
  Served s;
  Visitor v(s.port);
  ASSERT_EQ(v.login("ana", "correct horse").status, 200);
  const auto a = v.post("/api/sets/full/extracts", {{"dat", "PERS"}, {"fields", {"ID", "INC"}}, {"selection", "A=5"}, {"format", "csv"}});
  ASSERT_EQ(a.status, 200) << a.raw;
  std::string want = "ID,INC\r\n";  // the values as the records hold them, leading zeros kept
  int n = 0;
  for (const auto& p : s.persons) {
    if (p.a != 5) continue;
    char line[32];
    // Fields are zero-padded as the records hold them. For example, id 42 with income 7500 becomes
    // "00042,007500".
    std::snprintf(line, sizeof line, "%05d,%06d\r\n", p.id, p.inc);
    want += line;
    ++n;
  }
  EXPECT_EQ(a.body["records"], n);
  const auto file = v.get("/api/jobs/" + a.body["job"].get<std::string>() + "/extract");
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.raw, want);
  // An extract job has no table download.
  EXPECT_EQ(v.get("/api/jobs/" + a.body["job"].get<std::string>() + "/table.csv").status, 404);
  const auto bad = v.post("/api/sets/full/extracts", {{"dat", "PERS"}, {"fields", {"A"}}, {"selection", "A=="}});
  // A malformed selection is refused as unprocessable, not as forbidden.
  EXPECT_EQ(bad.status, 422);
  EXPECT_NE(bad.body["error"]["message"].get<std::string>().find("is refused"), std::string::npos);
}

TEST(WebApi, AddingAUserReadsThePasswordFromStandardInputAndKeepsOnlyItsHash) {
  harness::TempDir d;
  const std::string file = d.file("accounts.txt");
  // The program's standard error is discarded so that it does not mix with the test output.
  const std::string cmd = std::string(NOLKWEB_PROGRAM) + " --add-user bob --accounts " + file + " 2>/dev/null";
  // Opening the pipe for writing feeds the program's standard input, where the password is read.
  FILE* p = popen(cmd.c_str(), "w");
  ASSERT_TRUE(p);
  std::fputs("a long secret\n", p);
  ASSERT_EQ(WEXITSTATUS(pclose(p)), 0);
  std::ifstream in(file);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind with position 0 checks the prefix: the line starts with the user name and an argon2id
  // hash.
  EXPECT_EQ(all.rfind("bob:$argon2id$", 0), 0u) << all;
  EXPECT_EQ(all.find("a long secret"), std::string::npos);
  web::Accounts acc;
  acc.load(file);
  EXPECT_TRUE(acc.verify("bob", "a long secret"));
  EXPECT_FALSE(acc.verify("bob", "a long secreT"));
  EXPECT_FALSE(acc.verify("eve", "a long secret"));
  // No way to give the password on the command line.
  const std::string argvPassword = std::string(NOLKWEB_PROGRAM) + " --add-user bob --password x --accounts " + file +
                                   " </dev/null >/dev/null 2>&1";
  // Standard input comes from /dev/null, so the run cannot wait for a password. A password given
  // on the command line must end with exit status 2.
  EXPECT_EQ(WEXITSTATUS(std::system(argvPassword.c_str())), 2);
}

}  // namespace
