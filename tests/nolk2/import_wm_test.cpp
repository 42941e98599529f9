// File > Import's page as a user sees it under a window manager: the fields of a long CSV file, then
// Import, with the page's pass and progress moving while the records are written, and the set made
// at the end. With NOLK_SHOTS set to a folder, the screens are saved there.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <cstdlib>
#include <string>

#include "ImportPage.h"
#include "forms_harness.h"

namespace {

void shoot(const std::string& name) {
  if (const char* dir = std::getenv("NOLK_SHOTS"))
    QProcess::execute("import", {"-window", "root", QString::fromLocal8Bit(dir) + "/" + QString::fromStdString(name) + ".png"});
}

bool waitUntil(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(ImportPageUnderWindowManager, ShowsTheFieldsThenTheProgressOfALongImport) {
  harness::qtApp();
  ASSERT_EQ(QApplication::platformName(), "xcb");
  harness::ScriptedSink sink;
  harness::TempDir dir;
  {
    std::string csv = "household,person,sex,age in years,income,region,weight\n";
    for (int i = 1; i <= 400000; ++i)
      csv += std::to_string(i / 3 + 1) + "," + std::to_string(i % 3 + 1) + "," + std::to_string(i % 2 + 1) + "," +
             std::to_string(i % 90) + "," + std::to_string(i % 5000) + "." + std::to_string(i % 100) + ",R" +
             std::to_string(i % 9) + "," + std::to_string(1 + i % 4) + ".5\n";
    harness::writeFile(dir.file("households.csv"), csv);
  }
  ImportPage page(dir.file("households.csv"));
  ASSERT_TRUE(page.load());
  page.show();
  ASSERT_TRUE(waitUntil([&] { return page.isActiveWindow(); }, 5000));
  QApplication::processEvents();
  shoot("import-page");
  auto* progress = page.findChild<QProgressBar*>("prgImport");
  auto* pass = page.findChild<QLabel*>("lblPass");
  page.findChild<QPushButton*>("cmdImport")->click();
  // The progress as the records are written: a pass named, the bar part way.
  ASSERT_TRUE(waitUntil([&] { return pass->text().startsWith("2 of 3") && progress->value() > 100; }) ||
              !page.setPath().empty());
  EXPECT_FALSE(page.findChild<QPushButton*>("cmdImport")->isEnabled());
  shoot("import-progress");
  ASSERT_TRUE(waitUntil([&] { return !page.running() && !page.setPath().empty(); })) << sink.lastText();
  EXPECT_EQ(page.result(), QDialog::Accepted);
}

}  // namespace
