// Extracts as SPSS and Stata files: the server's file of some fields and a selection, read back by
// R's haven, equals the program's own export of the same fields and selection (every value, field
// and value label, missing code and the SPSS weight), and the bounds and refusals hold for them.
#include <gtest/gtest.h>

#include <readstat.h>

#include <filesystem>

#include "automation.h"
#include "harness.h"
#include "mkset.h"
#include "nolk32.h"
#include "run.h"
#include "webfix.h"

namespace {

using nlohmann::json;

// A region with a labelled missing code, an amount with implied decimals, a text, and the weight.
std::string survey() {
  std::string d =
      "set XSV label \"Extract survey\"\n"
      "dat PERS label \"Persons\" hasweights\n"
      "field REGION label \"Region\" start 1 len 1 type 2 key indexed missing 9\n"
      "  value 1 \"North\"\n  value 2 \"South\"\n  value 9 \"Not stated\"\n"
      "field INC label \"Income\" start 2 len 6 type 2 implied 2\n"
      "field NAME label \"Town\" start 8 len 8 type 1\n"
      "field W label \"Weight\" start 16 len 5 type 3 weighted weights";
  const char* towns[] = {"Aberdeen", "Bree", "Cork", "Durham"};
  std::string records;
  for (int i = 0; i < 40; ++i) {
    const double w = 1.5 + i % 7;
    d += " " + std::to_string(w);
    char rec[32];
    std::snprintf(rec, sizeof rec, "%d%06d%-8s%5.1f", i % 5 == 4 ? 9 : 1 + i % 2, 1234 * i + 5, towns[i % 4], w);
    records += "record \"" + std::string(rec) + "\"\n";
  }
  return d + "\n" + records;
}

// Each variable as haven reads it: name, label, class, value labels, user-missing values, values
// (a tagged missing value as NA(a)).
const char kDump[] = R"R(
suppressMessages(library(haven))
f <- commandArgs(TRUE)[1]
d <- if (grepl("sav$", f)) read_sav(f, user_na = TRUE) else read_dta(f)
for (n in names(d)) {
  x <- d[[n]]
  cat("var", n, "|", attr(x, "label"), "|", paste(class(x), collapse = ","), "\n")
  l <- attr(x, "labels")
  if (!is.null(l)) cat("labels", paste(unname(l), names(l), sep = "=", collapse = ";"), "\n")
  if (!is.null(attr(x, "na_values"))) cat("na_values", attr(x, "na_values"), "\n")
  v <- unclass(x)
  shown <- if (is.character(v)) v else
    ifelse(is.na(v), ifelse(is.na(na_tag(v)), "NA", paste0("NA(", na_tag(v), ")")), sprintf("%.10g", v))
  cat("values", paste(shown, collapse = ";"), "\n")
}
)R";

std::string dump(const std::string& path) {
  int status = -1;
  const std::string out = harness::runProgram({"Rscript", "-e", kDump, path}, &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// The SPSS file's weight variable as ReadStat's reader names it; "" when none.
std::string spssWeight(const std::string& path) {
  std::string name;
  readstat_parser_t* parser = readstat_parser_init();
  // The reader hands the weight's variable only to a parser that takes the variables.
  readstat_set_variable_handler(parser, [](int, readstat_variable_t*, const char*, void*) { return int(READSTAT_HANDLER_OK); });
  readstat_set_fweight_handler(parser, [](readstat_variable_t* v, void* ctx) {
    *static_cast<std::string*>(ctx) = readstat_variable_get_name(v);
    return int(READSTAT_HANDLER_OK);
  });
  EXPECT_EQ(readstat_parse_sav(parser, path.c_str(), &name), READSTAT_OK);
  readstat_parser_free(parser);
  return name;
}

struct Server {
  harness::TempDir dir;
  std::string setPath;
  web::Config config;
  std::unique_ptr<web::Library> library;
  web::Accounts accounts;
  web::Sessions sessions;
  std::unique_ptr<web::HttpServer> server;
  std::unique_ptr<web::Api> api;
  int port = -1;
  explicit Server(const std::string& bounds = "{}") {
    setPath = mkset::write(mkset::parse(survey()), dir.file("set")).setPath;
    web::addUser(dir.file("accounts.txt"), "ana", "correct horse");
    config = web::parseConfig(R"({"port": 0, "accounts": "accounts.txt", "bounds": )" + bounds + R"(, "sets": [
      {"id": "pub", "path": ")" + setPath + R"(", "access": "public"},
      {"id": "full", "path": ")" + setPath + R"(", "access": "restricted", "rules": {"minimum": 0, "extracts": true}}]})",
                              dir.str());
    accounts.load(config.accounts);
    library = std::make_unique<web::Library>(config);
    server = std::make_unique<web::HttpServer>(config, sessions);
    api = std::make_unique<web::Api>(config, *library, accounts, sessions);
    api->install(*server);
    port = server->start();
  }
  ~Server() {
    server->stop();
    api.reset();
    server.reset();
    library.reset();
  }

  // The program's own export of `fields` of PERS under `selection` as an SPSS and a Stata file.
  std::string programExport(const std::vector<std::string>& fields, const std::string& selection) {
    harness::ScriptedSink sink;
    NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrR", 0, 0);
    EXPECT_NE(set, nullptr);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
    std::string target = dir.file("program/out.exp");
    std::filesystem::create_directories(dir.file("program"));
    {
      expctl::Exp exp;
      exp.Use(usage, "PERS");
      exp.setSelection(selection);
      nolkascx::FileWindow window;
      window.exp = &exp;
      window.fields = fields;
      nolkascx::RunHost host;
      host.clock = [] { return std::tm{}; };
      nolkascx::ExportRun run(host);
      run.ExportWindows = {&window};
      run.ExportTarget = target;
      run.SetPath = setPath;
      run.choices.SavFile = run.choices.DtaFile = true;
      EXPECT_EQ(run.Start(), nolkascx::ExportRun::Ending::Success) << sink.lastText();
    }
    automation::unregisterUsage(usage);
    NOLKClose(set);
    return dir.file("program/out");
  }
};

TEST(WebExtract, SpssAndStataExtractsEqualTheProgramsOwnExportOfTheSameFieldsAndSelection) {
  Server s;
  webfix::Visitor v(s.port);
  ASSERT_EQ(v.login("ana", "correct horse").status, 200);
  const std::vector<std::string> fields = {"REGION", "INC", "NAME", "W"};
  const std::string selection = "REGION=1|9";
  const std::string program = s.programExport(fields, selection);
  int selected = 0;
  for (int i = 0; i < 40; ++i) selected += i % 5 == 4 || i % 2 == 0;
  for (const std::string format : {"sav", "dta"}) {
    SCOPED_TRACE(format);
    // Field names are matched ignoring case, as everywhere in the API.
    const auto a = v.post("/api/sets/full/extracts",
                          {{"dat", "pers"}, {"fields", {"region", "INC", "NAME", "W"}}, {"selection", selection}, {"format", format}});
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["records"], selected);
    const auto file = v.get("/api/jobs/" + a.body["job"].get<std::string>() + "/extract");
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.headers.find("Content-Disposition")->second, "attachment; filename=\"full-PERS-extract." + format + "\"");
    const std::string served = s.dir.file("served." + format);
    harness::writeFile(served, file.raw);
    const std::string theirs = dump(program + "." + format), ours = dump(served);
    EXPECT_EQ(ours, theirs);
    // What the comparison stands on: labels, the missing code, the implied decimals, the texts.
    EXPECT_NE(ours.find("var REGION | Region |"), std::string::npos) << ours;
    EXPECT_NE(ours.find("Not stated"), std::string::npos) << ours;
    EXPECT_NE(ours.find(format == "sav" ? "na_values 9" : "NA(a)"), std::string::npos) << ours;
    EXPECT_NE(ours.find("values 0.05;24.73;"), std::string::npos) << ours;
    EXPECT_NE(ours.find("values Aberdeen;Cork;"), std::string::npos) << ours;
    if (format == "sav") {
      EXPECT_EQ(spssWeight(served), "W");
      EXPECT_EQ(spssWeight(program + ".sav"), "W");
    }
  }
}

TEST(WebExtract, StatisticalExtractsKeepTheBoundsAndRefusalsOfCsvOnes) {
  // The server's temporary files go to a folder of this test's own, which must end empty.
  harness::TempDir tmp;
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  setenv("TMPDIR", tmp.str().c_str(), 1);
  {
    Server s(R"({"extract_records": 16})");
    webfix::Visitor v(s.port);
    EXPECT_EQ(v.post("/api/sets/pub/extracts", {{"dat", "PERS"}, {"fields", {"REGION"}}, {"format", "dta"}}).status, 403);
    ASSERT_EQ(v.login("ana", "correct horse").status, 200);
    const struct {
      json body;
      int status;
    } cases[] = {
        {{{"dat", "PERS"}, {"fields", {"REGION"}}, {"format", "dta"}}, 413},                     // 40 records past 16
        {{{"dat", "PERS"}, {"fields", {"REGION"}}, {"selection", "REGION=2"}, {"format", "sav"}}, 200},  // 16 records
        {{{"dat", "PERS"}, {"fields", {"REGION"}}, {"selection", "REGION=="}, {"format", "sav"}}, 422},
        {{{"dat", "PERS"}, {"fields", {"NOPE"}}, {"format", "sav"}}, 404},
        {{{"dat", "PERS"}, {"fields", {"REGION"}}, {"format", "xpt"}}, 400},
        {{{"dat", "PERS"}, {"fields", {"REGION"}}, {"format", 7}}, 400},
    };
    for (const auto& c : cases) {
      const auto a = v.post("/api/sets/full/extracts", c.body);
      EXPECT_EQ(a.status, c.status) << c.body.dump() << " " << a.raw;
    }
  }
  for (const auto& e : std::filesystem::directory_iterator(tmp.str())) ADD_FAILURE() << "left behind: " << e.path();
  if (before) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

}  // namespace
