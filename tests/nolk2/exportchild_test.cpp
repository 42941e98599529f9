// The export windows against a fake export server: connecting on activation, the progress line,
// the one stop and one offer of every close, and where the written names are opened.
#include <QPushButton>

#include <filesystem>

#include "Nolk2Client.h"
#include "Openers.h"
#include "tables_fixture.h"

namespace {

using tablefix::Tables;

class Exports : public Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    auto& o = nolk2::windowOpeners();
    o.OpenRTChild = [this](const std::string& file, QWidget* owner) -> QWidget* {
      opened.push_back("text " + file + (owner ? " owned" : ""));
      return nullptr;
    };
    o.OpenDBChild = [this](const std::string& dir, const std::string& stem, const std::string& ext,
                           const std::string& table) -> QWidget* {
      opened.push_back("table " + dir + "|" + stem + "|" + ext + "|" + table);
      return nullptr;
    };
  }
  nolk2::ExportChild* ascii() { return nolk2::ExportSupport::OpenASCXChild(set, "PERSONS"); }
  nolk2::ExportChild* database() { return nolk2::ExportSupport::OpenDBXChild(set, "PERSONS"); }
  // The window's server calls as its server makes them.
  static void report(nolk2::ExportChild* w, const std::vector<std::string>& names) {
    for (const std::string& n : names) QMetaObject::invokeMethod(w, "ExportName", Q_ARG(QString, QString::fromStdString(n)));
  }
  std::vector<std::string> opened;
};

using ASCXChild = Exports;
using DBXChild = Exports;

TEST_F(ASCXChild, ConnectsOnActivationAndShowsTheServersProgress) {
  EXPECT_EQ(nolk2::ExportSupport::OpenASCXChild(set, ""), nullptr);
  nolk2::WindowCounter = 7;
  nolk2::ExportChild* w = ascii();
  EXPECT_EQ(nolk2::WindowCounter, 8);
  EXPECT_EQ(w->Tag(), "ASCX7");
  EXPECT_EQ(w->caption(), "PERSONS, Exporting ascii, " + set->windowTitle() + " (7)");
  ASSERT_EQ(started, std::vector<std::string>{"NolkASCXServer.Export"});
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"AddObjectReference", "Create", "Go"}));
  ASSERT_EQ(fake->created.size(), 3u);
  EXPECT_EQ(fake->created[0].toString(), "ASCX7");
  EXPECT_EQ(fake->created[1].toString(), set->fn());
  EXPECT_EQ(fake->created[2].toString(), "PERSONS");
  EXPECT_TRUE(w->IsConnected());
  // The server's window is up: the status says where the export goes on, and how it ends.
  EXPECT_EQ(w->statusText(),
            "The export's own window asks for the fields, the records and the target; its Export...Start begins the "
            "export. Closing this window ends it.");
  EXPECT_FALSE(w->stopButton()->isEnabled());

  struct Step {
    const char* call;
    std::string text;
    int todo, done;
    const char* status;
    double percent;
  } steps[] = {
      {"ExportProgress", "", 10, 5, "Exported 5 of 10 to .", 50},
      {"ExportProgress", "", 0, 0, "Loading", 0},
      {"ExportName", "/out/persons.txt", 0, 0, "Exporting /out/persons.txt.", 0},
      {"ExportProgress", "", 100, 0, "Loading", 0},
      {"ExportSubProcess", " (codebook)", 0, 0, "Loading", 0},  // shown with the next progress
      {"ExportProgress", "", 400, 100, "Exported 100 of 400 to /out/persons.txt (codebook).", 25},
      {"ExportName", "/out/persons.sas", 0, 0, "Exporting /out/persons.sas.", 25},
      {"ExportProgress", "", 3, 1, "Exported 1 of 3 to /out/persons.sas (codebook).", 100.0 / 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.call) + " " + s.text + " " + std::to_string(s.todo) + " " + std::to_string(s.done));
    if (std::string(s.call) == "ExportProgress") fake->send("ExportProgress", s.todo, s.done);
    else fake->send(s.call, s.text);
    EXPECT_EQ(w->statusText().toStdString(), s.status);
    EXPECT_DOUBLE_EQ(w->percentDone(), s.percent);
  }
  EXPECT_TRUE(w->stopButton()->isEnabled());
  tablefix::keepShot(frame.get(), "5-export-window");

  // The run ends: the window lets the server go, closes and offers both files.
  QPointer<nolk2::ExportChild> alive = w;
  prompts.answer(prompt::Yes);
  fake->send("Finished");
  EXPECT_EQ(prompts.lastText(), "Open these files?");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "2 files have been created.");
  EXPECT_EQ(opened, (std::vector<std::string>{"text /out/persons.txt", "text /out/persons.sas"}));
  EXPECT_EQ(fake->count("DropObjectReference"), 1);
  EXPECT_EQ(fake->count("Endit"), 0);
  EXPECT_EQ(fake->client, nullptr);
  EXPECT_TRUE(!alive || alive->isUnloaded());
}

// An export window clears the status line as it takes the focus; with its set open, the line
// never asks for a set to be opened.
TEST_F(Exports, AnExportWindowLeavesNoRequestForASetInTheStatusLine) {
  for (bool dbx : {false, true}) {
    nolk2::ExportChild* w = dbx ? database() : ascii();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(frame->activeForm(), w);
    EXPECT_EQ(frame->panel(4)->text().toStdString(), "") << dbx;
  }
}

TEST_F(ASCXChild, EveryCloseStopsOnceAndOffersOnceWithTheWarningFrom128Names) {
  struct Case {
    int names;
    const char* question;  // nullptr: no question
    const char* title;
  } cases[] = {
      {0, nullptr, ""},
      {1, "Open this file?", "1 file has been created."},
      {127, "Open these files?", "127 files have been created."},
      {128,
       "Open these files?  It is NOT recommended that you open these files at one time...you will probably run out of "
       "memory!",
       "128 files have been created."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    fake = std::make_shared<tablefix::FakeServer>();
    prompts.clear();
    nolk2::ExportChild* w = ascii();
    std::vector<std::string> names;
    for (int i = 0; i < c.names; ++i) names.push_back("f" + std::to_string(i) + ".txt");
    report(w, names);
    if (c.question) prompts.answer(prompt::No);
    if (c.names > 0) w->stopButton()->click();
    else EXPECT_TRUE(w->unloadForm());
    EXPECT_EQ(fake->count("Endit"), 1);
    EXPECT_EQ(fake->count("DropObjectReference"), 1);
    EXPECT_FALSE(w->IsConnected());
    if (c.question) {
      ASSERT_EQ(prompts.prompts.size(), 1u);
      EXPECT_EQ(prompts.lastText(), c.question);
      EXPECT_EQ(prompts.prompts.back().caption.value_or(""), c.title);
    } else {
      EXPECT_TRUE(prompts.prompts.empty());
    }
    EXPECT_TRUE(opened.empty());  // answered No
    QApplication::processEvents();
  }
}

// The statistical files beside an ASCII export are binary, for SPSS, Stata and SAS: the offer
// names the text files it opens and says which it leaves, and why; with no text file among them
// it asks nothing and says where they open.
TEST_F(ASCXChild, TheOfferSaysWhichFilesItOpensAndWhyTheStatisticalFilesAreLeft) {
  struct Case {
    std::vector<std::string> names;
    const char* said;
    const char* title;
    std::vector<std::string> opened;  // answered Yes
  } cases[] = {
      {{"/out/p.txt", "/out/p.sps", "/out/p.sav", "/out/p.dta"},
       "Open the 2 text files (p.txt, p.sps)?\n\nThe 2 statistical files (p.sav, p.dta) are binary files for SPSS, "
       "Stata or SAS: open them there, not here.",
       "4 files have been created.",
       {"text /out/p.txt", "text /out/p.sps"}},
      {{"/out/p.txt", "/out/p.XPT"},
       "Open the text file p.txt?\n\nThe statistical file p.XPT is a binary file for SPSS, Stata or SAS: open it "
       "there, not here.",
       "2 files have been created.",
       {"text /out/p.txt"}},
      {{"/out/p.sav", "/out/p.zsav"},
       "The 2 statistical files (p.sav, p.zsav) are binary files for SPSS, Stata or SAS: open them there, not here.",
       "2 files have been created.",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fake = std::make_shared<tablefix::FakeServer>();
    prompts.clear();
    opened.clear();
    nolk2::ExportChild* w = ascii();
    report(w, c.names);
    prompts.answer(prompt::Yes);
    w->stopButton()->click();
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.lastText(), c.said);
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), c.title);
    EXPECT_EQ(opened, c.opened);
    QApplication::processEvents();
  }
}

// Only a finished or stopped run offers its names; a failed one, or one whose server ended first,
// says its outputs are incomplete or missing, titled by the kind of window. A run that named no
// output began none: there is nothing to offer and nothing to warn of (the server said why).
TEST_F(Exports, AFailedRunOffersNothingAndSaysSo) {
  struct Case {
    bool ascii;
    int32_t ending;
    bool named;
    const char* said;  // nullptr: nothing
    const char* title;
  } cases[] = {
      {true, automation::kRunDone, true, "Open this file?", "1 file has been created."},
      {true, automation::kRunStopped, true, "Open this file?", "1 file has been created."},
      {true, automation::kRunFailed, true, "The export failed: its files are incomplete or missing.", "ASCXServer Error"},
      {false, automation::kRunDone, true, "Open this table?", "1 table has been created."},
      {false, automation::kRunFailed, true, "The export failed: its tables are incomplete or missing.", "DBXServer Error"},
      {false, nolk2::kServerEnded, true, "The export server ended before the export was done: its files are incomplete or missing.",
       "DBXServer Error"},
      {true, automation::kRunFailed, false, nullptr, ""},
      {false, automation::kRunFailed, false, nullptr, ""},
      {false, nolk2::kServerEnded, false, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ascii ? "ascii " : "database ") + std::to_string(c.ending) + (c.named ? " named" : ""));
    fake = std::make_shared<tablefix::FakeServer>();
    prompts.clear();
    nolk2::ExportChild* w = c.ascii ? ascii() : database();
    if (c.named) report(w, {c.ascii ? "/out/persons.txt" : c.ending == nolk2::kServerEnded ? "/out/people.dbf" : "/out/people.mdb>people"});
    if (c.ending != automation::kRunFailed && c.ending != nolk2::kServerEnded) prompts.answer(prompt::No);
    fake->send("Finished", c.ending);
    EXPECT_FALSE(w->IsConnected());
    if (!c.said) {
      EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
    } else {
      ASSERT_EQ(prompts.prompts.size(), 1u);
      EXPECT_EQ(prompts.lastText(), c.said);
      EXPECT_EQ(prompts.prompts.back().caption.value_or(""), c.title);
    }
    EXPECT_TRUE(opened.empty());
    QApplication::processEvents();
  }
}

TEST_F(ASCXChild, ARefusedClientIsTriedAgainWithANewServerAtTheNextActivation) {
  fake->accept = false;
  nolk2::ExportChild* w = ascii();
  EXPECT_FALSE(w->IsConnected());
  EXPECT_EQ(w->statusText(), "Invoking NOLK export component...please wait.");
  EXPECT_TRUE(prompts.prompts.empty());
  fake->accept = true;
  w->formActivate();
  EXPECT_EQ(started.size(), 2u);
  EXPECT_TRUE(w->IsConnected());
  w->formActivate();  // connected: no third server
  EXPECT_EQ(started.size(), 2u);

  // A server that fails after accepting is let go after the error box.
  fake = std::make_shared<tablefix::FakeServer>();
  fake->failGo = true;
  nolk2::ExportChild* v = ascii();
  ASSERT_FALSE(prompts.prompts.empty());
  EXPECT_EQ(prompts.prompts.front().caption.value_or(""), "ASCXServer Error");
  EXPECT_FALSE(v->IsConnected());
  EXPECT_EQ(fake->count("DropObjectReference"), 1);
  EXPECT_EQ(fake->client, nullptr);
}

TEST_F(DBXChild, OffersTablesAndOpensEachNameWhereItBelongs) {
  nolk2::WindowCounter = 12;
  nolk2::ExportChild* w = database();
  EXPECT_EQ(w->Tag(), "DBX12");
  EXPECT_EQ(w->caption(), "PERSONS, Exporting data base, " + set->windowTitle() + " (12)");
  ASSERT_EQ(started, std::vector<std::string>{"NolkDBXServer.Export"});
  // The names as the server sends them: paths of existing folders (one with ">" in its name).
  const std::string out = dir.file("out") + "/", odd = dir.file("odd>dir") + "/";
  std::filesystem::create_directories(out);
  std::filesystem::create_directories(odd);
  report(w, {out + "d.mdb>PERSONS", out + "x.TXT", out + "t.dbf", out + "data.2000.dbf", out + "d.mdb>PLANTXT",
             odd + "s.mdb>T"});
  prompts.answer(prompt::Yes);
  fake->send("Finished");
  EXPECT_EQ(prompts.lastText(), "Open these tables?");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "6 tables have been created.");
  EXPECT_EQ(opened, (std::vector<std::string>{"table " + out + "|d|mdb|PERSONS", "text " + out + "x.TXT",
                                              "table " + out + "|t|dbf|", "table " + out + "|data.2000|dbf|",
                                              "table " + out + "|d|mdb|PLANTXT", "table " + odd + "|s|mdb|T"}));

  struct Case {
    std::vector<std::string> names;
    const char* question;
    const char* title;
  } cases[] = {{{"/out/a.mdb>T"}, "Open this table?", "1 table has been created."},
               {{"/out/a.dbf", "/out/b.mdb>T"}, "Open these files?", "2 files have been created."}};
  for (const Case& c : cases) {
    fake = std::make_shared<tablefix::FakeServer>();
    nolk2::ExportChild* v = database();
    report(v, c.names);
    prompts.answer(prompt::No);
    EXPECT_TRUE(v->unloadForm());
    EXPECT_EQ(prompts.lastText(), c.question);
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), c.title);
  }
}

TEST_F(DBXChild, SplitTableNameCutsAtTheLastMark) {
  struct Case {
    const char *text, *table, *path;
  } cases[] = {{"a.mdb>T", "T", "a.mdb"}, {"t.dbf", "", "unchanged"}, {"/x>y/a.mdb>T", "T", "/x>y/a.mdb"}};
  for (const Case& c : cases) {
    std::string path = "unchanged";
    EXPECT_EQ(nolk2::SplitTableName(c.text, path), c.table) << c.text;
    EXPECT_EQ(path, c.path) << c.text;
  }
}

}  // namespace
