// The export windows with real server processes: the servers' user goes through their windows as
// a forms script says (a saved field list opened from the menu, the target, start) and their
// dialogs' answers come from a prompt script; the window hears the names, lets the server go when it finishes, and offers what was written,
// which opens in text windows or an exported-table window.
#include "Openers.h"
#include "fieldlist.h"
#include "tables_fixture.h"

namespace {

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
  // The server's user: the wizard's field dialog cancelled, the saved field list opened from the
  // menu, the export started there and the target chosen in `targetSteps`; `prompts` answer the
  // wizard's questions and the file dialogs.
  void serverScripts(const std::string& targetSteps, const std::string& prompts) {
    harness::writeFile(dir.file("forms"), "window MDI\nform SelFlds\nclick Cancel\nmenu mnuFileOpen\nmenu mnuExportStart\n" +
                                              targetSteps);
    harness::writeFile(dir.file("script"), prompts);
  }
  std::vector<std::string> opened;
};

TEST_F(ExportProcess, ARunOfTheServerEndsInTheOfferOfItsTable) {
  serverScripts("form frmTarget\nchoose List1 Jet 2.x\nclick cmdSelect\n",
                "7\n1 " + dir.file("persons.kfl") + "\n1 " + dir.file("people.mdb") + "\n");
  prompts.answer(prompt::Yes);
  nolk2::ExportChild* w = nolk2::ExportSupport::OpenDBXChild(set, "PERSONS");
  QPointer<nolk2::ExportChild> alive = w;
  ASSERT_TRUE(w->IsConnected()) << (prompts.prompts.empty() ? "" : prompts.lastText());
  ASSERT_TRUE(tablefix::waitFor([&] { return !alive || alive->isUnloaded(); }));
  EXPECT_EQ(prompts.lastText(), "Open this table?");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "1 table has been created.");
  EXPECT_EQ(opened, std::vector<std::string>{dir.str() + "/|people|mdb|people"});
}

TEST_F(ExportProcess, AnAsciiRunEndsInTheOfferOfItsFiles) {
  serverScripts("form OutputOptions\ncheck Codebook\nclick Export\n",
                "7\n1 " + dir.file("persons.kfl") + "\n1 " + dir.file("persons.txt") + "\n");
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

}  // namespace
