// A database export window with a real nolkdbx process: the server's user steps come from its
// script file (a saved field list, the target, start) and its save dialog's answer from a prompt
// script; the window hears the table's name, lets the server go when it finishes, and offers the
// table, which opens in an exported-table window.
#include "Openers.h"
#include "fieldlist.h"
#include "tables_fixture.h"

namespace {

class DBXChildProcess : public tablefix::Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    nolk2::ExportChild::serverFactory() = [](const std::string& id) { return automation::createObject(id); };
    nolk2::windowOpeners().OpenDBChild = [this](const std::string& d, const std::string& stem, const std::string& ext,
                                                const std::string& table) -> QWidget* {
      opened.push_back(d + "|" + stem + "|" + ext + "|" + table);
      return nullptr;
    };
    ASSERT_TRUE(nolkascx::WriteFieldListFile(dir.file("persons.kfl"), {"SEX", "AGE"}));
    harness::writeFile(dir.file("dbxscript"), "fields " + dir.file("persons.kfl") + "\ntarget Jet 2.x\nstart\n");
    harness::writeFile(dir.file("script"), "1 " + dir.file("people.mdb") + "\n");
    setenv("NOLKDBX_SCRIPT", dir.file("dbxscript").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NOLKDBX_SCRIPT");
    Tables::TearDown();
  }
  std::vector<std::string> opened;
};

TEST_F(DBXChildProcess, ARunOfTheServerEndsInTheOfferOfItsTable) {
  prompts.answer(prompt::Yes);
  nolk2::ExportChild* w = nolk2::ExportSupport::OpenDBXChild(set, "PERSONS");
  QPointer<nolk2::ExportChild> alive = w;
  ASSERT_TRUE(w->IsConnected()) << (prompts.prompts.empty() ? "" : prompts.lastText());
  ASSERT_TRUE(tablefix::waitFor([&] { return !alive || alive->isUnloaded(); }));
  EXPECT_EQ(prompts.lastText(), "Open this table?");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "1 table has been created.");
  EXPECT_EQ(opened, std::vector<std::string>{dir.str() + "/|people|mdb|people"});
}

}  // namespace
