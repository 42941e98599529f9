// The export windows with real server processes: the servers' user goes through their windows as
// a forms script says (a saved field list opened from the menu, the target, start) and their
// dialogs' answers come from a prompt script; the window hears the names, lets the server go when it finishes, and offers what was written,
// which opens in text windows or an exported-table window.
#include <signal.h>

#include <QEvent>

#include <filesystem>

#include "Openers.h"
#include "fieldlist.h"
#include "tables_fixture.h"

namespace {

// Kills a server process (SIGKILL) when a window's Stop button is first enabled.
class KillAtStop : public QObject {
 public:
  explicit KillAtStop(const int64_t& pid) : pid_(pid) { qApp->installEventFilter(this); }
  ~KillAtStop() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!killed && event->type() == QEvent::EnabledChange && watched->objectName() == QLatin1String("StopButton") &&
        static_cast<QWidget*>(watched)->isEnabled() && pid_ > 0) {
      ::kill(pid_t(pid_), SIGKILL);
      killed = true;
    }
    return false;
  }
  bool killed = false;

 private:
  const int64_t& pid_;
};

class ExportProcess : public tablefix::Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    nolk2::ExportChild::serverFactory() = [](const std::string& id) { return automation::createObject(id); };
    nolk2::windowOpeners().OpenRTChild = [this](const std::string& file, QWidget*) -> QWidget* {
      opened.push_back(file);
      return nullptr;
    };
    nolk2::windowOpeners().OpenDBChild = [this](const std::string& d, const std::string& stem, const std::string& ext,
                                                const std::string& table) -> QWidget* {
      opened.push_back(d + "|" + stem + "|" + ext + "|" + table);
      return nullptr;
    };
    ASSERT_TRUE(nolkascx::WriteFieldListFile(dir.file("persons.kfl"), {"SEX", "AGE"}));
    setenv("NOLK_FORMS_SCRIPT", dir.file("forms").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NOLK_FORMS_SCRIPT");
    Tables::TearDown();
  }
  // The server's user: the wizard's field dialog cancelled (which ends the wizard), the saved field
  // list opened from the menu, the export started there and the target chosen in `targetSteps`;
  // `prompts` answer the file dialogs.
  void serverScripts(const std::string& targetSteps, const std::string& prompts) {
    harness::writeFile(dir.file("forms"), "window MDI\nform SelFlds\nclick Cancel\nmenu mnuFileOpen\nmenu mnuExportStart\n" +
                                              targetSteps);
    harness::writeFile(dir.file("script"), prompts);
  }
  std::vector<std::string> opened;
};

TEST_F(ExportProcess, ARunOfTheServerEndsInTheOfferOfItsTable) {
  serverScripts("form frmTarget\nchoose List1 Jet 2.x\nclick cmdSelect\n",
                "1 " + dir.file("persons.kfl") + "\n1 " + dir.file("people.mdb") + "\n");
  prompts.answer(prompt::Yes);
  nolk2::ExportChild* w = nolk2::ExportSupport::OpenDBXChild(set, "PERSONS");
  QPointer<nolk2::ExportChild> alive = w;
  ASSERT_TRUE(w->IsConnected()) << (prompts.prompts.empty() ? "" : prompts.lastText());
  ASSERT_TRUE(tablefix::waitFor([&] { return !alive || alive->isUnloaded(); }));
  EXPECT_EQ(prompts.lastText(), "Open this table?");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "1 table has been created.");
  EXPECT_EQ(opened, std::vector<std::string>{dir.str() + "/|people|mdb|people"});
}

// A database export whose server is killed once it has named its table: no table is offered, the
// window says the export did not get done.
TEST_F(ExportProcess, ADatabaseExportWhoseServerIsKilledOffersNoTable) {
  serverScripts("form frmTarget\nchoose List1 Jet 2.x\nclick cmdSelect\n",
                "1 " + dir.file("persons.kfl") + "\n1 " + dir.file("people.mdb") + "\n");
  int64_t pid = 0;
  nolk2::ExportChild::serverFactory() = [&pid](const std::string& id) {
    automation::ObjectPtr server = automation::createObject(id);
    pid = automation::serverProcessId(server);
    return server;
  };
  // The table's name enables the window's Stop button: the server is killed there, while it waits
  // for the window to take the name.
  KillAtStop killer(pid);
  nolk2::ExportChild* w = nolk2::ExportSupport::OpenDBXChild(set, "PERSONS");
  QPointer<nolk2::ExportChild> alive = w;
  ASSERT_TRUE(tablefix::waitFor([&] { return !alive || alive->isUnloaded(); }));
  EXPECT_TRUE(killer.killed);
  EXPECT_EQ(said("Open this table?"), 0);
  EXPECT_EQ(prompts.lastText(), "The export server ended before the export was done: its tables are incomplete or missing.");
  EXPECT_TRUE(opened.empty());
}

// The user declines to overwrite the destination ("Exiting export setup...") and leaves the server
// by File > Exit: nothing was begun, so the window closes without a word of incomplete files, and
// the old file stays.
TEST_F(ExportProcess, AServerLeftBeforeItsExportBeganWarnsOfNothing) {
  harness::writeFile(dir.file("people.mdb"), "old");
  serverScripts("form frmTarget\nchoose List1 Jet 2.x\nclick cmdSelect\nmenu mnuFileExit\n",
                "1 " + dir.file("persons.kfl") + "\n1 " + dir.file("people.mdb") + "\n2\n1\n");
  nolk2::ExportChild* w = nolk2::ExportSupport::OpenDBXChild(set, "PERSONS");
  QPointer<nolk2::ExportChild> alive = w;
  ASSERT_TRUE(w->IsConnected()) << (prompts.prompts.empty() ? "" : prompts.lastText());
  ASSERT_TRUE(tablefix::waitFor([&] { return !alive || alive->isUnloaded(); }));
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(harness::readFile(dir.file("people.mdb")), "old");
}

// An ASCII export whose codebook cannot be written (a folder has its name) fails: no file is offered.
TEST_F(ExportProcess, AnAsciiExportWhoseCodebookCannotBeWrittenOffersNoFile) {
  std::filesystem::create_directory(dir.file("persons.cbk"));
  serverScripts("form OutputOptions\ncheck Codebook\nclick Export\n",
                "1 " + dir.file("persons.kfl") + "\n1 " + dir.file("persons.txt") + "\n");
  nolk2::ExportChild* w = nolk2::ExportSupport::OpenASCXChild(set, "PERSONS");
  QPointer<nolk2::ExportChild> alive = w;
  ASSERT_TRUE(w->IsConnected()) << (prompts.prompts.empty() ? "" : prompts.lastText());
  ASSERT_TRUE(tablefix::waitFor([&] { return !alive || alive->isUnloaded(); }));
  EXPECT_EQ(said("Open this file?"), 0);
  EXPECT_EQ(prompts.lastText(), "The export failed: its files are incomplete or missing.");
  EXPECT_TRUE(opened.empty());
}

TEST_F(ExportProcess, AnAsciiRunEndsInTheOfferOfItsFiles) {
  serverScripts("form OutputOptions\ncheck Codebook\nclick Export\n",
                "1 " + dir.file("persons.kfl") + "\n1 " + dir.file("persons.txt") + "\n");
  prompts.answer(prompt::Yes);
  nolk2::ExportChild* w = nolk2::ExportSupport::OpenASCXChild(set, "PERSONS");
  QPointer<nolk2::ExportChild> alive = w;
  ASSERT_TRUE(w->IsConnected()) << (prompts.prompts.empty() ? "" : prompts.lastText());
  ASSERT_TRUE(tablefix::waitFor([&] { return !alive || alive->isUnloaded(); }));
  EXPECT_EQ(prompts.lastText(), "Open these files?");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "2 files have been created.");
  EXPECT_EQ(opened, (std::vector<std::string>{dir.file("persons.cbk"), dir.file("persons.txt")}));
  EXPECT_FALSE(harness::readFile(dir.file("persons.txt")).empty());
}

// Through the export window and the server's options dialog, the statistical files are written
// beside the data file and named among the files created; only the text files open in windows,
// and the offer says so.
TEST_F(ExportProcess, AnAsciiRunWithStatisticalFilesOffersThemAndOpensItsTextFiles) {
  serverScripts("form OutputOptions\ncheck SavFile\ncheck DtaFile\ncheck XptFile\nclick Export\n",
                "1 " + dir.file("persons.kfl") + "\n1 " + dir.file("persons.txt") + "\n");
  prompts.answer(prompt::Yes);
  nolk2::ExportChild* w = nolk2::ExportSupport::OpenASCXChild(set, "PERSONS");
  QPointer<nolk2::ExportChild> alive = w;
  ASSERT_TRUE(w->IsConnected()) << (prompts.prompts.empty() ? "" : prompts.lastText());
  ASSERT_TRUE(tablefix::waitFor([&] { return !alive || alive->isUnloaded(); }));
  EXPECT_EQ(prompts.lastText(),
            "Open the 2 text files (persons.txt, persons.log)?\n\nThe 3 statistical files (persons.sav, persons.dta, "
            "persons.xpt) are binary files for SPSS, Stata or SAS: open them there, not here.");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "5 files have been created.");
  EXPECT_EQ(opened, (std::vector<std::string>{dir.file("persons.txt"), dir.file("persons.log")}));
  for (const char* file : {"persons.sav", "persons.dta", "persons.xpt"})
    EXPECT_GT(std::filesystem::file_size(dir.file(file)), 0u) << file;
}

}  // namespace
