// File > Import's page, headless: the fields a file holds as the page lists them (the set's names,
// types, labels, the weight), an import that ends with the set made, a folder that holds a set
// replaced only after Yes, and Cancel during a long import, which leaves no set and no work folder.
#include <QApplication>
#include <QCoreApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <filesystem>

#include "ImportPage.h"
#include "forms.h"
#include "forms_harness.h"
#include "nolk32.h"
#include "prompt.h"

namespace {

namespace fs = std::filesystem;

// Finds a child widget anywhere under root by its object name; findChild gives nullptr when no
// child has that name, and the tests dereference the result unchecked, so each name used must
// exist on the page.
template <typename T>
T* control(QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromUtf8(name));
}

// Pumps the event loop in slices of up to 20 ms until done holds or ms have passed. It then asks
// done once more, so a condition that turned true during the last slice still counts.
bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(ImportPage, ShowsTheFieldsThenMakesTheSet) {
  harness::qtApp();
  harness::ScriptedSink sink;
  harness::TempDir dir;
  // The second record has an empty age, and the third has a negative income and a weight of 0.5.
  // The page must accept these values as they are.
  harness::writeFile(dir.file("people.csv"), "id,sex,age in years,income,w\n1,1,34,1200.5,1.5\n2,2,,980.25,2\n3,1,70,-5,0.5\n");
  ImportPage page(dir.file("people.csv"));
  ASSERT_TRUE(page.load()) << sink.lastText();
  auto* fields = control<QTableWidget>(page, "lstFields");
  // The table has one row per CSV column: id, sex, age in years, income, w.
  ASSERT_EQ(fields->rowCount(), 5);
  // Column 0 holds the field name made from the header, with blanks turned into underscores.
  // Column 1 keeps the header as the label, and column 2 holds the type.
  EXPECT_EQ(fields->item(2, 0)->text(), "age_in_years");
  EXPECT_EQ(fields->item(2, 1)->text(), "age in years");
  EXPECT_EQ(fields->item(3, 2)->text(), "number");
  EXPECT_TRUE(control<QLabel>(page, "lblNotes")->text().contains("age in years is named age_in_years"));
  // The folder offered is the CSV's path without its extension.
  EXPECT_EQ(control<QLineEdit>(page, "txtFolder")->text().toStdString(), dir.file("people"));
  // Texts are not offered as weights.
  auto* weight = control<QComboBox>(page, "cboWeight");
  EXPECT_EQ(weight->count(), 6);
  weight->setCurrentText("w");
  control<QLineEdit>(page, "txtDat")->setText("PERSONS");
  control<QPushButton>(page, "cmdImport")->click();
  // Import returns at once and the work goes on while events are pumped. The test waits for the
  // run to end and for a set path to be known.
  ASSERT_TRUE(waitUntil([&] { return !page.running() && !page.setPath().empty(); })) << sink.lastText();
  EXPECT_EQ(page.result(), QDialog::Accepted);
  NolkSet* set = NOLKOpen(page.setPath().c_str(), "SrFrIrArMrR", 0, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_STREQ(NOLKIthDatName(set, 0), "PERSONS");
  NolkDat* dat = NOLKIthDatOpen(set, 0);
  EXPECT_EQ(NOLKDatRecordCount(dat), 3);
  // Field 4 is "w", the fifth column, which was the one picked in cboWeight.
  EXPECT_EQ(NOLKDatSetWeight(dat, 4), 1);  // the chosen weight is the dat's
  NOLKDatClose(dat);
  NOLKClose(set);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

TEST(ImportPage, AFolderThatHoldsASetIsReplacedOnlyAfterYes) {
  harness::qtApp();
  harness::ScriptedSink sink;
  harness::TempDir dir;
  harness::writeFile(dir.file("a.csv"), "x\n1\n2\n");
  // The library makes the first set directly, without the page. A.SET is read so a later check can
  // prove it was left untouched.
  ASSERT_TRUE(nolkimport::importFile(dir.file("a.csv"), dir.file("a"), {}).ok);
  const std::string before = harness::readFile(dir.file("a/A.SET"));
  // The source gets a second column, so the replaced set can be told from the old one.
  harness::writeFile(dir.file("a.csv"), "x,y\n1,2\n");
  {
    ImportPage page(dir.file("a.csv"));
    ASSERT_TRUE(page.load());
    sink.answer(prompt::No);
    control<QPushButton>(page, "cmdImport")->click();
    // No stops before any import starts, so nothing runs and A.SET is byte for byte the same.
    EXPECT_FALSE(page.running());
    ASSERT_EQ(sink.prompts.size(), 1u);
    EXPECT_EQ(sink.prompts[0].text, dir.file("a") + " already holds a set. Replace it with the new one?");
    EXPECT_EQ(harness::readFile(dir.file("a/A.SET")), before);
    sink.answer(prompt::Yes);
    control<QPushButton>(page, "cmdImport")->click();
    ASSERT_TRUE(waitUntil([&] { return !page.running() && !page.setPath().empty(); })) << sink.lastText();
  }
  // The page has been destroyed at the end of the block before the set is opened.
  NolkSet* set = NOLKOpen(dir.file("a/A.SET").c_str(), "SrFr", 0, 0);
  ASSERT_NE(set, nullptr);
  NolkDat* dat = NOLKIthDatOpen(set, 0);
  EXPECT_EQ(NOLKDatFieldCount(dat), 2);  // the new file's
  NOLKDatClose(dat);
  NOLKClose(set);
}

TEST(ImportPage, CancelStopsALongImportAndLeavesNothing) {
  harness::qtApp();
  harness::ScriptedSink sink;
  harness::TempDir dir;
  {
    std::string csv = "id,a,b,c,t\n";
    // 300000 records keep the import running long enough for Cancel to land while it is still
    // working.
    for (int i = 1; i <= 300000; ++i)
      csv += std::to_string(i) + "," + std::to_string(i % 7) + "," + std::to_string(i * 0.25) + "," +
             std::to_string(i % 1000) + ",text" + std::to_string(i % 13) + "\n";
    harness::writeFile(dir.file("big.csv"), csv);
  }
  ImportPage page(dir.file("big.csv"));
  ASSERT_TRUE(page.load());
  // The page is shown so that the wait below can see it close after Cancel.
  page.show();
  control<QPushButton>(page, "cmdImport")->click();
  ASSERT_TRUE(page.running());
  control<QPushButton>(page, "cmdCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return !page.running() && !page.isVisible(); }));
  EXPECT_EQ(page.result(), QDialog::Rejected);
  EXPECT_TRUE(page.setPath().empty());
  // Only the source file remains, so no set folder and no work folder were left behind.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"big.csv"});
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// The help page is found by the words a user with a file of their own would try.
TEST(ImportPage, HelpPageIsFoundByTheWordsOfAUsersOwnFiles) {
  harness::qtApp();
  // The help file is expected beside the test program.
  const std::string file = QCoreApplication::applicationDirPath().toStdString() + "/nolk2hlp.hlp";
  ASSERT_TRUE(forms::ShowHelp(file, 1011));
  QWidget* help = harness::topLevel("Help");
  ASSERT_NE(help, nullptr);
  auto* page = help->findChild<QTextBrowser*>("Page");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->toPlainText().startsWith("Making a set from your own data"));
  EXPECT_TRUE(page->toPlainText().contains("File > Import"));
  // Each word must find at least one topic. After each search the browser must still link to or
  // show topic 1011.
  for (const char* words : {"import", "csv", "stata", "spss", "sas7bdat", "own data"}) {
    EXPECT_GE(forms::SearchHelp(file, words), 1) << words;
    EXPECT_TRUE(page->toHtml().contains("href=\"#1011\"") ||
                page->toPlainText().startsWith("Making a set from your own data"))
        << words;
  }
  // The help window is closed so it does not linger into later tests.
  help->close();
}

}  // namespace
