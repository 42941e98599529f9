// The export run in process on the three-level survey, with real Exp controls and a recording
// host: a person file joined to its households (each line checked against the records), one
// window, the checks that keep the frame up, the target refused when it is a companion, a stop
// during the writers, an orphan record and a failed export, each ending with one Finished.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <filesystem>

#include "child.h"
#include "run.h"
#include "set_fields.h"
#include "survey.h"

namespace {

using nolkascx::ExportRun;
using nolkascx::FileWindow;
namespace fs = std::filesystem;

FileWindow window(expctl::Exp* exp, std::vector<std::string> fields) {
  FileWindow w;
  w.exp = exp;
  w.fields = std::move(fields);
  return w;
}

struct Recorder {
  std::vector<std::string> names, statuses, focused;
  std::vector<std::pair<int32_t, int32_t>> progress;
  int hidden = 0, unloaded = 0, finished = 0, chooser = 0, ended = 0;
  bool connected = true;
  std::function<void()> onProgress;

  nolkascx::RunHost host(const std::vector<FileWindow*>* windows) {
    nolkascx::RunHost h;
    h.focusList = [this, windows](FileWindow& w) {
      for (size_t k = 0; k < windows->size(); ++k)
        if ((*windows)[k] == &w) focused.push_back(std::to_string(k));
    };
    h.chooseTarget = [this] { ++chooser; };
    h.hideFrame = [this] { ++hidden; };
    h.unloadFrame = [this] { ++unloaded; };
    h.status = [this](const std::string& s) { statuses.push_back(s); };
    h.sendExportName = [this](const std::string& n) { names.push_back(n); };
    h.sendExportProgress = [this](int32_t todo, int32_t done) {
      progress.emplace_back(todo, done);
      if (onProgress) onProgress();
    };
    h.shutDownClient = [this] { finished += connected ? 1 : 0; };
    h.clientConnected = [this] { return connected; };
    h.endProcess = [this] { ++ended; };
    h.clock = [] {
      std::tm t{};
      t.tm_year = 124;
      t.tm_mday = 1;
      return t;
    };
    return h;
  }
};

class Run : public survey::Fixture {
 protected:
  std::unique_ptr<expctl::Exp> bound(const std::string& dat) {
    auto e = std::make_unique<expctl::Exp>();
    e->Use(setUsage, dat);
    return e;
  }
  std::unique_ptr<ExportRun> run(std::vector<FileWindow*> windows) {
    windowList = windows;
    auto r = std::make_unique<ExportRun>(rec.host(&windowList));
    r->ExportWindows = windows;
    r->SetPath = placement.setPath;
    return r;
  }
  std::string target(const std::string& name = "out.exp") { return dir.file("out/" + name); }
  void SetUp() override {
    survey::Fixture::SetUp();
    fs::create_directory(dir.file("out"));
  }
  std::vector<std::string> written() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.file("out"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  Recorder rec;
  std::vector<FileWindow*> windowList;
};

TEST_F(Run, APersonFileJoinedToItsHouseholdsWritesEveryFileAndOneLinePerPerson) {
  auto person = bound("PERSON"), house = bound("HOUSE");
  person->setSelection("HH:1 to 3");  // the orphan of household 9 left out
  FileWindow base = window(person.get(), {"HH", "PN", "SEX", "AGE"});
  FileWindow added = window(house.get(), {"REGION", "HHINC"});
  auto r = run({&base, &added});
  r->ExportTarget = target();
  nolkascx::OutputChoices& c = r->choices;
  c.Codebook = c.SasInput = c.SASLabels = c.SPSSInput = c.SPSSLabels = c.QuentaInput = c.QuentaLabels = c.BeyondInput =
      c.BeyondLabels = true;
  EXPECT_EQ(r->Start(), ExportRun::Ending::Success) << sink.lastText();

  std::string expected;
  const auto houses = survey::householdRecords();
  for (const auto& p : survey::persons()) {
    if (p.hh > 3) continue;
    const std::string rec = survey::personRecord(p), h = houses[size_t(p.hh - 1)];
    expected += rec.substr(0, 3) + rec.substr(3, 2) + rec.substr(5, 1) + rec.substr(7, 3) + h.substr(3, 1) +
                h.substr(4, 8) + "\r\n";
  }
  EXPECT_EQ(harness::readFile(target()), expected);
  const std::string out = dir.file("out/");
  EXPECT_EQ(rec.names, std::vector<std::string>({out + "out.cbk", out + "out.sas", out + "out.sps", out + "out.qes",
                                                 out + "out.chk", out + "out.ivs", out + "SEX.ivn", out + "AGE.ivn",
                                                 out + "REGION.ivn", out + "HHINC.ivn", target()}));
  EXPECT_EQ(written(), std::vector<std::string>({"AGE.ivn", "HHINC.ivn", "REGION.ivn", "SEX.ivn", "out.cbk", "out.chk",
                                                 "out.exp", "out.ivs", "out.qes", "out.sas", "out.sps"}));
  // The program reads the household's fields after the person's.
  const std::string sas = harness::readFile(out + "out.sas");
  EXPECT_NE(sas.find("@10 REGION 1."), std::string::npos);
  EXPECT_NE(sas.find("@11 HHINC 8.2"), std::string::npos);
  EXPECT_EQ(rec.progress.back(), std::make_pair(4, 4));
  EXPECT_EQ(rec.statuses, std::vector<std::string>({"Exporting", "Export ended.", "Success"}));
  EXPECT_EQ(std::vector<int>({rec.hidden, rec.finished, rec.unloaded, rec.ended}), std::vector<int>({1, 1, 1, 0}));
  EXPECT_EQ(person->Projection(), " << HH,PN,SEX,AGE;");
  EXPECT_EQ(house->Projection(), "_recordend=\"\\r\\n\"; << REGION,HHINC;");
}

TEST_F(Run, OneWindowIsWrittenByItsControl) {
  auto house = bound("HOUSE");
  FileWindow base = window(house.get(), {"HH", "HHINC"});
  auto r = run({&base});
  r->ExportTarget = target();
  EXPECT_EQ(r->Start(), ExportRun::Ending::Success);
  EXPECT_EQ(house->Projection(), "_recordend=\"\\r\\n\"; << HH,HHINC;");
  std::string expected;
  for (const std::string& h : survey::householdRecords()) expected += h.substr(0, 3) + h.substr(4, 8) + "\r\n";
  EXPECT_EQ(harness::readFile(target()), expected);
  EXPECT_EQ(rec.names, std::vector<std::string>({target()}));
  EXPECT_EQ(rec.finished, 1);
}

TEST_F(Run, ChecksThatFailKeepTheFrameAndWriteNothing) {
  auto person = bound("PERSON"), house = bound("HOUSE");
  FileWindow base = window(person.get(), {"HH", "SEX"});
  FileWindow added = window(house.get(), {});
  auto r = run({&base, &added});
  r->ExportTarget = target();
  EXPECT_EQ(r->Start(), ExportRun::Ending::None);
  EXPECT_EQ(sink.lastText(), "No fields have been selected.");
  EXPECT_EQ(rec.focused, std::vector<std::string>({"1"}));
  added.fields = {"REGION", "NOPE"};
  EXPECT_EQ(r->Start(), ExportRun::Ending::None);
  EXPECT_EQ(sink.lastText(), "Error in the field list.");
  // No target: the options dialog, and nothing when it is cancelled; it comes again next time.
  added.fields = {"REGION"};
  r->ExportTarget.clear();
  EXPECT_EQ(r->Start(), ExportRun::Ending::None);
  EXPECT_EQ(r->Start(), ExportRun::Ending::None);
  EXPECT_EQ(rec.chooser, 2);
  EXPECT_TRUE(r->ExportFollows);
  // A target named like one of its own program files.
  r->ExportTarget = target("out.sas");
  r->choices.SasInput = true;
  EXPECT_EQ(r->Start(), ExportRun::Ending::None);
  EXPECT_NE(sink.lastText().find(target("out.sas")), std::string::npos) << sink.lastText();
  EXPECT_EQ(std::vector<int>({rec.hidden, rec.finished, rec.unloaded}), std::vector<int>({0, 0, 0}));
  EXPECT_TRUE(written().empty());
  EXPECT_TRUE(rec.names.empty());
}

TEST_F(Run, EndItDuringTheCodebookStopsEveryLaterFileAndEndsStopped) {
  auto person = bound("PERSON");
  FileWindow base = window(person.get(), {"HH", "SEX", "AGE"});
  auto r = run({&base});
  r->ExportTarget = target();
  harness::writeFile(target(), "an older export");
  r->choices.Codebook = r->choices.SasInput = r->choices.QuentaInput = true;
  rec.onProgress = [&] { r->StopIt(); };
  EXPECT_EQ(r->Start(), ExportRun::Ending::Stopped);
  EXPECT_EQ(rec.names, std::vector<std::string>({dir.file("out/out.cbk"), target()}));
  EXPECT_EQ(written(), std::vector<std::string>({"out.exp"}));
  EXPECT_EQ(harness::readFile(target()), "an older export");
  EXPECT_EQ(rec.statuses.back(), "Stopped");
  EXPECT_EQ(rec.finished, 1);
}

TEST_F(Run, AnOrphanStopsTheExportWithItsMessageAndLeavesNoDataFile) {
  auto person = bound("PERSON"), house = bound("HOUSE");
  FileWindow base = window(person.get(), {"HH", "PN"});
  FileWindow added = window(house.get(), {"REGION"});
  auto r = run({&base, &added});
  r->ExportTarget = target();
  EXPECT_EQ(r->Start(), ExportRun::Ending::Stopped);
  ASSERT_EQ(sink.prompts.size(), 1u);
  EXPECT_EQ(sink.lastText(),
            "Unable to perform hierarchical retrieval...Set design problems encountered.  Bad primary keys.");
  EXPECT_TRUE(written().empty());
  EXPECT_EQ(rec.finished, 1);
  EXPECT_EQ(rec.statuses.back(), "Stopped");
}

TEST_F(Run, AFailedExportStillEndsWithFinishedAndTheProcessEndsWithoutAClient) {
  auto house = bound("HOUSE");
  FileWindow base = window(house.get(), {"HH"});
  auto r = run({&base});
  r->ExportTarget = dir.file("missing/out.exp");
  rec.connected = true;
  EXPECT_EQ(r->Start(), ExportRun::Ending::Failed);
  EXPECT_NE(sink.lastText().find("Unable to open"), std::string::npos);
  EXPECT_EQ(std::vector<int>({rec.finished, rec.unloaded, rec.ended}), std::vector<int>({1, 1, 0}));

  // No client: the process ends at the end of the run.
  rec.connected = false;
  r->ExportTarget = target();
  EXPECT_EQ(r->Start(), ExportRun::Ending::Success);
  EXPECT_EQ(rec.ended, 1);
}

TEST_F(Run, PsppReadsTheTwoLevelExportsProgramAndDataFile) {
  auto person = bound("PERSON"), house = bound("HOUSE");
  person->setSelection("HH:1 to 3");
  FileWindow base = window(person.get(), {"HH", "PN", "SEX", "AGE"});
  FileWindow added = window(house.get(), {"REGION", "HHINC"});
  auto r = run({&base, &added});
  r->ExportTarget = target();
  r->choices.SPSSInput = r->choices.SPSSLabels = true;
  ASSERT_EQ(r->Start(), ExportRun::Ending::Success);
  harness::writeFile(dir.file("count.sps"), "DESCRIPTIVES VARIABLES=HH SEX REGION HHINC.\n");
  const std::string csv = dir.file("out.csv");
  child::Result p = child::run("/usr/bin/pspp", {"-O", "format=csv", "-o", csv, dir.file("out/out.sps"), dir.file("count.sps")});
  EXPECT_EQ(p.code, 0) << p.err;
  const std::string output = harness::readFile(csv);
  for (const std::string& text : {p.err, output}) {
    EXPECT_EQ(text.find("error"), std::string::npos) << text;
    EXPECT_EQ(text.find("warning"), std::string::npos) << text;
  }
  EXPECT_NE(output.find("Valid N (listwise),4,"), std::string::npos) << output;  // the selected persons
}

}  // namespace

namespace {

// pandas' view of a Stata file: its label, then one line per record, a missing value as ".a" or
// ".", a number as Python writes it, a text as it stands; cells separated by "|".
const char kStataRows[] = R"(
import sys
from pandas.io.stata import StataReader, StataMissingValue
with StataReader(sys.argv[1]) as r:
    df = r.read(convert_categoricals=False, convert_missing=True)
    print(r.data_label)
    for row in df.itertuples(index=False):
        print("|".join(v.string if isinstance(v, StataMissingValue) else v if isinstance(v, str) else repr(float(v)) for v in row))
)";

TEST_F(Run, StatisticalFilesHoldTheRecordsOfTheDataFileAndArePutInPlaceWithIt) {
  auto person = bound("PERSON");
  FileWindow base = window(person.get(), {"HH", "PN", "SEX", "AGE", "R[2]", "WT", "CODE", "NOTE"});
  auto r = run({&base});
  r->ExportTarget = target();
  r->choices.DtaFile = r->choices.SavFile = r->choices.Codebook = true;
  ASSERT_EQ(r->Start(), ExportRun::Ending::Success) << sink.lastText();
  EXPECT_EQ(written(), std::vector<std::string>({"out.cbk", "out.dta", "out.exp", "out.log", "out.sav"}));
  EXPECT_EQ(rec.names, std::vector<std::string>({target("out.sav"), target("out.dta"), target("out.cbk"), target(),
                                                 target("out.log")}));
  int status = -1;
  const std::string read = harness::runProgram({"/usr/bin/python3", "-c", kStataRows, target("out.dta")}, &status);
  ASSERT_EQ(status, 0) << read;
  // A number as Python's repr writes it: the fewest digits that read back the same, ".0" when whole.
  auto repr = [](double d) {
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
      std::snprintf(text, sizeof text, "%.*g", digits, d);
      if (std::strtod(text, nullptr) == d && !std::strchr(text, 'e')) break;
    }
    std::string out = text;
    return out.find_first_of(".e") == std::string::npos ? out + ".0" : out;
  };
  std::string expected = "Export test survey: Persons\n";
  for (const auto& p : survey::persons()) {
    std::string note = p.note;
    note.erase(note.find_last_not_of(' ') + 1);
    expected += repr(p.hh) + "|" + repr(p.pn) + "|" + repr(std::atoi(p.sex)) + "|" + repr(p.age) + "|" + repr(p.r2) +
                "|" + repr(std::atoi(p.wt) / 100.0) + "|" + p.code + "|" + note + "\n";
  }
  EXPECT_EQ(read, expected);
  // The log says in its first line what it is; it and the codebook name the occurrence's new name.
  const std::string log = harness::readFile(target("out.log"));
  EXPECT_EQ(log.substr(0, log.find("\r\n")),
            "Export log: what each statistical file written could not keep as the set has it");
  EXPECT_EQ(log.find("ZORV"), std::string::npos) << log;
  EXPECT_NE(log.find("out.dta (Stata file)\r\n  R[2] is named R_2.\r\n"), std::string::npos) << log;
  EXPECT_NE(harness::readFile(target("out.cbk")).find("out.sav: R[2] is named R_2."), std::string::npos);

  // Stopped half way, an export leaves the files of the last one as they were.
  const std::string dta = harness::readFile(target("out.dta"));
  auto again = run({&base});
  again->ExportTarget = target();
  again->choices.DtaFile = true;
  rec.onProgress = [&] { again->StopIt(); };
  person->setNotifyInterval(1);
  again->NotificationInterval = 1;
  EXPECT_EQ(again->Start(), ExportRun::Ending::Stopped);
  EXPECT_EQ(harness::readFile(target("out.dta")), dta);
  EXPECT_EQ(written(), std::vector<std::string>({"out.cbk", "out.dta", "out.exp", "out.log", "out.sav"}));
}

}  // namespace

namespace {

// Each file of a hierarchical export as pandas reads it (one line per record, cells as kStataRows
// writes them), then the base file merged with each added one on the keys they share, in the base
// file's order: the lines of the data file, as numbers and texts.
const char kLevels[] = R"(
import sys
import pandas as pd
def cell(v):
    if isinstance(v, str): return v
    if v == 16.0 ** -65: return "0.0"  # pandas 1.5 reads an IBM zero as 16 ** -65
    return "." if pd.isna(v) else repr(float(v))
def rows(df):
    return ["|".join(cell(v) for v in row) for row in df.itertuples(index=False)]
def read(path):
    if path.endswith(".xpt"):
        df = pd.read_sas(path, format="xport", encoding="utf-8")
        return df.rename(columns=str.upper)
    return pd.read_stata(path, convert_categoricals=False)
frames = [read(p) for p in sys.argv[1:]]
for f in frames:
    print(",".join(f.columns))
    print("\n".join(rows(f)))
joined = frames[0]
for f in frames[1:]:
    keys = [c for c in f.columns if c in frames[0].columns]
    joined = joined.merge(f, on=keys, how="left", validate="many_to_one")
print("JOINED")
print("\n".join(rows(joined)))
)";

std::string number(double d) {
  char text[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, d);
    if (std::strtod(text, nullptr) == d && !std::strchr(text, 'e')) break;
  }
  std::string out = text;
  return out.find_first_of(".e") == std::string::npos ? out + ".0" : out;
}

// A fixed piece of a data file's line as pandas writes its value: a number, or a text without its
// trailing blanks.
std::string piece(const std::string& line, size_t at, size_t length, int implied = -1) {
  std::string text = line.substr(at, length);
  if (implied < 0) return text.erase(text.find_last_not_of(' ') + 1);
  return number(std::strtod(text.c_str(), nullptr) / std::pow(10.0, implied));
}

TEST_F(Run, AHierarchicalExportWritesAFilePerLevelWhoseKeysJoinThemAsTheDataFileIsJoined) {
  auto visit = bound("VISIT"), person = bound("PERSON"), house = bound("HOUSE");
  // The visits name no key: their file gets HH and PN, the persons' HH and PN, the households' HH.
  FileWindow base = window(visit.get(), {"VN", "DAYS"});
  FileWindow persons = window(person.get(), {"SEX", "AGE", "WT", "NOTE"});
  FileWindow houses = window(house.get(), {"REGION", "HHINC", "HH"});
  auto r = run({&base, &persons, &houses});
  r->ExportTarget = target();
  r->choices.SavFile = r->choices.DtaFile = r->choices.XptFile = r->choices.XptVersion5 = r->choices.Codebook = true;
  ASSERT_EQ(r->Start(), ExportRun::Ending::Success) << sink.lastText();
  EXPECT_EQ(written(), std::vector<std::string>({"out.cbk", "out.dta", "out.exp", "out.log", "out.sav", "out.xpt",
                                                 "out_HOUSE.dta", "out_HOUSE.sav", "out_HOUSE.xpt", "out_PERSON.dta",
                                                 "out_PERSON.sav", "out_PERSON.xpt"}));

  // What each level's file must hold: the visits, then each person and household they join, once.
  std::string visits = "HH,PN,VN,DAYS\n", people = "HH,PN,SEX,AGE,WT,NOTE\n", homes = "REGION,HHINC,HH\n";
  for (const std::string& v : survey::visitRecords())
    visits += piece(v, 0, 3, 0) + "|" + piece(v, 3, 2, 0) + "|" + piece(v, 5, 1, 0) + "|" + piece(v, 6, 3, 0) + "\n";
  for (const auto& p : survey::persons()) {
    if (!((p.hh == 1 && p.pn <= 2) || (p.hh == 3 && p.pn == 1))) continue;
    std::string note = p.note;
    note.erase(note.find_last_not_of(' ') + 1);
    people += number(p.hh) + "|" + number(p.pn) + "|" + number(std::atoi(p.sex)) + "|" + number(p.age) + "|" +
              number(std::atoi(p.wt) / 100.0) + "|" + note + "\n";
  }
  for (const std::string& h : {survey::householdRecords()[0], survey::householdRecords()[2]})
    homes += piece(h, 3, 1, 0) + "|" + piece(h, 4, 8, 2) + "|" + piece(h, 0, 3, 0) + "\n";
  // The data file's lines: VN DAYS, then SEX AGE WT NOTE, then REGION HHINC HH (the merge keeps one
  // HH, the first file's, and puts the others' columns after).
  std::string joined = "JOINED\n", psppJoined = "HH,PN,VN,DAYS,SEX,AGE,WT,NOTE,REGION,HHINC\n";
  const std::string data = harness::readFile(target());
  size_t lines = 0;
  for (size_t at = 0; at < data.size(); ++lines) {
    const size_t end = data.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string l = data.substr(at, end - at);
    const std::string v = survey::visitRecords()[lines];
    joined += piece(v, 0, 3, 0) + "|" + piece(v, 3, 2, 0) + "|" + piece(l, 0, 1, 0) + "|" + piece(l, 1, 3, 0) + "|" +
              piece(l, 4, 1, 0) + "|" + piece(l, 5, 3, 0) + "|" + piece(l, 8, 6, 2) + "|" + piece(l, 14, 4) + "|" +
              piece(l, 18, 1, 0) + "|" + piece(l, 19, 8, 2) + "\n";
    // PSPP lists two decimals as their formats say, a zero as ".00".
    auto fixed2 = [](const std::string& text) {
      char out[32];
      std::snprintf(out, sizeof out, "%.2f", std::strtod(text.c_str(), nullptr) / 100);
      return std::string(out[0] == '0' ? out + 1 : out);
    };
    psppJoined += std::to_string(std::stoi(v.substr(0, 3))) + "," + std::to_string(std::stoi(v.substr(3, 2))) + "," +
                  l.substr(0, 1) + "," + std::to_string(std::stoi(l.substr(1, 3))) + "," + l.substr(4, 1) + "," +
                  std::to_string(std::stoi(l.substr(5, 3))) + "," + fixed2(l.substr(8, 6)) + "," + piece(l, 14, 4) + "," +
                  l.substr(18, 1) + "," + fixed2(l.substr(19, 8)) + "\n";
    at = end + 2;
  }
  EXPECT_EQ(lines, survey::visitRecords().size());
  for (const char* extension : {".dta", ".xpt"}) {
    int status = -1;
    const std::string read = harness::runProgram({"/usr/bin/python3", "-c", kLevels, target(std::string("out") + extension),
                                                  target(std::string("out_PERSON") + extension),
                                                  target(std::string("out_HOUSE") + extension)},
                                                 &status);
    ASSERT_EQ(status, 0) << read;
    EXPECT_EQ(read, visits + people + homes + joined) << extension;
  }

  // PSPP joins the SPSS files on their keys (MATCH FILES with a table per level) to the same lines.
  harness::writeFile(dir.file("join.sps"),
                     "GET FILE='" + target("out_HOUSE.sav") + "'.\nLIST.\n"
                     "GET FILE='" + target("out_PERSON.sav") + "'.\nLIST.\n"
                     "GET FILE='" + target("out.sav") + "'.\nLIST.\n"
                     "MATCH FILES /FILE=* /TABLE='" + target("out_PERSON.sav") + "' /BY HH PN.\n"
                     "MATCH FILES /FILE=* /TABLE='" + target("out_HOUSE.sav") + "' /BY HH.\n"
                     "LIST.\n");
  const std::string csv = dir.file("join.csv");
  child::Result p = child::run("/usr/bin/pspp", {"-O", "format=csv", "-o", csv, dir.file("join.sps")});
  EXPECT_EQ(p.code, 0) << p.err;
  const std::string output = harness::readFile(csv);
  EXPECT_NE(output.find("Table: Data List\n" + psppJoined), std::string::npos) << output << psppJoined;
  EXPECT_NE(output.find("Table: Data List\nREGION,HHINC,HH\n1,1500.00,1\n1,.00,3\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Table: Data List\nHH,PN,SEX,AGE,WT,NOTE\n1,1,1,34,12.50,ab\n1,2,2,99,9.75,\n3,1,1,71,1.00,x\n"),
            std::string::npos);
  for (const std::string& text : {p.err, output}) EXPECT_EQ(text.find("rror"), std::string::npos) << text;

  // The log and the codebook say what each added file holds and what it joins on.
  const std::string log = harness::readFile(target("out.log"));
  EXPECT_NE(log.find("out_PERSON.dta (Stata file)\r\n  It holds each record of PERSON that an exported record of "
                     "VISIT joins, once, in the order of PERSON.\r\n  It joins out.dta on HH, PN.\r\n"),
            std::string::npos)
      << log;
  const std::string codebook = harness::readFile(target("out.cbk"));
  EXPECT_NE(codebook.find("out_HOUSE.sav: It joins out.sav on HH."), std::string::npos);
  // A transport file holds no value labels: the log and the codebook name every labelled field.
  for (const auto& [file, fields] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"out_PERSON.xpt", {"SEX", "AGE"}}, {"out_HOUSE.xpt", {"REGION", "HHINC"}}}) {
    const size_t at = log.find(file + " (SAS transport file (version 5))\r\n");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string part = log.substr(at, log.find("\r\n\r\n", at) - at);
    for (const std::string& f : fields) {
      const std::string note = "The value labels of " + f + " are left out: a SAS transport file holds none.";
      EXPECT_NE(part.find("\r\n  " + note + "\r\n"), std::string::npos) << part;
      EXPECT_NE(codebook.find(file + ": " + note), std::string::npos) << f;
    }
  }

  // Esc while an added level's files are written leaves every file of the last export as it was.
  std::map<std::string, std::string> before;
  for (const std::string& name : written()) before[name] = harness::readFile(target(name));
  harness::writeFile(target("out_PERSON.dta"), "an older file");
  before["out_PERSON.dta"] = "an older file";
  auto again = run({&base, &persons, &houses});
  again->ExportTarget = target();
  again->choices = r->choices;
  again->NotificationInterval = 1;
  bool stoppedThere = false;
  rec.onProgress = [&] {
    if (rec.names.back() != target("out_PERSON.xpt")) return;
    stoppedThere = true;
    again->StopIt();
  };
  EXPECT_EQ(again->Start(), ExportRun::Ending::Stopped);
  EXPECT_TRUE(stoppedThere);
  std::map<std::string, std::string> after;
  for (const std::string& name : written()) after[name] = harness::readFile(target(name));
  EXPECT_TRUE(after == before);
}

}  // namespace

namespace {

// A fixed real is written without its trailing zeros: the statistical files take its trailing blanks
// as the zeros they stand for, as the data file and our tables do.
TEST(FixedReals, StatisticalFilesReadTrailingBlanksAsZerosAsTheDataFileWritesThem) {
  harness::TempDir dir;
  harness::ScriptedSink prompts;
  mkset::Set s;
  s.name = "AMT";
  mkset::Dat d;
  d.name = "HOUSE";
  d.fields = {harness::field("HH", 1, 3, 2), harness::field("AMT", 4, 7, 3, "Amount")};
  d.fields[1].implied = 2;
  d.fields[1].fixed = true;
  d.records = std::vector<std::string>{"  115     ", "  2-15    ", "  31.5    ", "  4   1234", "  5       ", "  6015    "};
  s.dats = {d};
  const std::string setPath = mkset::write(s, dir.file("set")).setPath;
  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(set, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  {
    expctl::Exp exp;
    exp.Use(usage, "HOUSE");
    FileWindow w = window(&exp, {"HH", "AMT"});
    nolkascx::RunHost host;
    host.clock = [] { return std::tm{}; };
    ExportRun run(host);
    run.ExportWindows = {&w};
    run.ExportTarget = dir.file("out.exp");
    run.SetPath = setPath;
    run.choices.DtaFile = true;
    ASSERT_EQ(run.Start(), ExportRun::Ending::Success) << prompts.lastText();
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  int status = -1;
  const std::string read = harness::runProgram({"/usr/bin/python3", "-c", kLevels, dir.file("out.dta")}, &status);
  ASSERT_EQ(status, 0) << read;
  // 15 in the first columns is 1500000 in all seven, 15000.00; a written point is the number it shows.
  EXPECT_EQ(read, "HH,AMT\n1.0|15000.0\n2.0|-1500.0\n3.0|0.015\n4.0|12.34\n5.0|.\n6.0|1500.0\nJOINED\n"
                  "1.0|15000.0\n2.0|-1500.0\n3.0|0.015\n4.0|12.34\n5.0|.\n6.0|1500.0\n");
  // The data file says the same amounts in its columns.
  EXPECT_EQ(harness::readFile(dir.file("out.exp")), "  11500000\r\n  2-150000\r\n  3  0.015\r\n  4   1234\r\n  5       \r\n  60150000\r\n");
}

// A whole-number field with implied decimals lists its codes as digits: the SPSS and SAS programs'
// labels name the values their data are read as, so PSPP shows each label.
TEST(ImpliedDecimals, ProgramsNameTheValuesOfAWholeNumberFieldWithImpliedDecimalsByTheirLabels) {
  harness::TempDir dir;
  harness::ScriptedSink prompts;
  mkset::Set s;
  s.name = "RATES";
  mkset::Dat d;
  d.name = "HOUSE";
  d.fields = {harness::field("HH", 1, 3, 2), harness::field("RATE", 4, 3, 2, "Rate, in tenths")};
  d.fields[1].implied = 1;
  d.fields[1].values = {{"15", "One and a half"}, {"999", "Not known"}};
  d.fields[1].missing = "999";
  d.records = std::vector<std::string>{"  1 15", "  2999", "  3 20", "  4 15"};
  s.dats = {d};
  const std::string setPath = mkset::write(s, dir.file("set")).setPath;
  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(set, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  {
    expctl::Exp exp;
    exp.Use(usage, "HOUSE");
    FileWindow w = window(&exp, {"HH", "RATE"});
    nolkascx::RunHost host;
    host.clock = [] { return std::tm{}; };
    ExportRun run(host);
    run.ExportWindows = {&w};
    run.ExportTarget = dir.file("out.exp");
    run.SetPath = setPath;
    run.choices.SPSSInput = run.choices.SPSSLabels = true;
    run.choices.SasInput = run.choices.SASLabels = true;
    ASSERT_EQ(run.Start(), ExportRun::Ending::Success) << prompts.lastText();
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  const std::string program = harness::readFile(dir.file("out.sps"));
  EXPECT_NE(program.find("     1.5  'One and a half'"), std::string::npos) << program;
  // SAS reads RATE with the informat 3.1 ("15" is 1.5, "999" is 99.9): its formats name those.
  const std::string sas = harness::readFile(dir.file("out.sas"));
  EXPECT_NE(sas.find(" RATE 3.1"), std::string::npos) << sas;
  EXPECT_NE(sas.find("       1.5 ="), std::string::npos) << sas;
  EXPECT_NE(sas.find("       99.9 ="), std::string::npos) << sas;
  EXPECT_EQ(sas.find("       15 ="), std::string::npos) << sas;
  harness::writeFile(dir.file("labels.sps"), "FREQUENCIES /VARIABLES=RATE.\n");
  const std::string csv = dir.file("labels.csv");
  child::Result p = child::run("/usr/bin/pspp", {"-O", "format=csv", "-o", csv, dir.file("out.sps"), dir.file("labels.sps")});
  EXPECT_EQ(p.code, 0) << p.err;
  const std::string output = harness::readFile(csv);
  EXPECT_NE(output.find("Valid,One and a half,2,"), std::string::npos) << output << program;
  EXPECT_NE(output.find(",2.0,1,"), std::string::npos) << output;
  EXPECT_NE(output.find("Missing,Not known,1,"), std::string::npos) << output;
}

}  // namespace
