// The export windows with real server processes: the servers' user steps come from their script
// files (a saved field list, the target, start) and their dialogs' answers from a prompt script;
// the window hears the names, lets the server go when it finishes, and offers what was written,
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
    harness::writeFile(dir.file("dbxscript"), "fields " + dir.file("persons.kfl") + "\ntarget Jet 2.x\nstart\n");
    harness::writeFile(dir.file("script"), "1 " + dir.file("people.mdb") + "\n");
    setenv("NOLKDBX_SCRIPT", dir.file("dbxscript").c_str(), 1);
    harness::writeFile(dir.file("ascxscript"), "fields " + dir.file("persons.kfl") + "\ntarget " +
                                                   dir.file("persons.txt") + "\nchoose Codebook\nstart\n");
    setenv("NOLKASCX_SCRIPT", dir.file("ascxscript").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NOLKDBX_SCRIPT");
    unsetenv("NOLKASCX_SCRIPT");
    Tables::TearDown();
  }
  std::vector<std::string> opened;
};

TEST_F(ExportProcess, ARunOfTheServerEndsInTheOfferOfItsTable) {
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
  harness::writeFile(dir.file("script"), "");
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
