// A windowed program's writer that waits for another program writing in the same folder: a box
// names the folder after a moment, the process answers other processes busy meanwhile, and
// Cancel stops the write with the file left as it was.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "automation.h"
#include "forms_harness.h"
#include "fylo2.h"
#include "fylo2_testing.h"
#include "stopped_group.h"

namespace {

TEST(WaitDialog, NamesTheFolderKeepsOtherProcessesOutAndCancelStopsTheWrite) {
  harness::qtApp();
  harness::TempDir dir;
  harness::writeFile(dir.file("w.txt"), "old");
  harness::HeldFolder other(dir.str());
  ASSERT_TRUE(other.held);

  forms::installWaitDialog();
  const int moment = fylo2::testing::setWaitMoment(0);
  QString shown;
  bool busyMeanwhile = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QProgressDialog*>(w);
      if (!box || box->objectName() != "WaitForWriter" || !box->isVisible()) continue;
      for (QLabel* label : box->findChildren<QLabel*>()) shown += label->text();
      busyMeanwhile = automation::busy();
      box->cancel();
    }
  });
  look.start(1);
  fylo2::Replacement r;
  ASSERT_TRUE(r.open(dir.file("w.txt")));
  ASSERT_TRUE(r.write("new", 3));
  EXPECT_FALSE(r.commit());
  look.stop();
  EXPECT_EQ(r.error(), ECANCELED);
  EXPECT_EQ(harness::readFile(dir.file("w.txt")), "old");
  // The holder, a process of ours here, is named by its number.
  const std::string text = shown.toStdString();
  EXPECT_EQ(text.rfind("Waiting for another program that is writing in the folder " + dir.str() +
                           ". It is held by process ",
                       0),
            0u)
      << text;
  EXPECT_TRUE(text.ends_with(" of user root.\nCancel stops the wait, and the reading or writing that waits with it.") ||
              ::geteuid() != 0)
      << text;
  EXPECT_TRUE(busyMeanwhile);
  EXPECT_FALSE(automation::busy());
  fylo2::testing::setWaitMoment(moment);
  fylo2::setWaitHandler(nullptr);

  EXPECT_EQ(other.release(), 0);
}

// A program ended by a signal while it writes removes its named temporary, and the earlier file
// stays, whether its prompts and forms are shown or played from scripts (a test's child server).
TEST(EndingSignals, RemoveTheTemporariesOfAProgramShownOrPlayedFromScripts) {
  harness::TempDir dir;
  harness::writeFile(dir.file("forms"), "");
  harness::writeFile(dir.file("prompts"), "");
  for (const bool scripted : {true, false}) {
    SCOPED_TRACE(scripted ? "scripted" : "shown");
    harness::writeFile(dir.file("w.txt"), "old");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (scripted) {
        ::setenv("NOLK_FORMS_SCRIPT", dir.file("forms").c_str(), 1);
        ::setenv("NOLK_PROMPT_SCRIPT", dir.file("prompts").c_str(), 1);
      }
      int argc = 1;
      char name[] = "child";
      char* argv[] = {name, nullptr};
      QApplication app(argc, argv);
      forms::installScriptsFromEnvironment();
      fylo2::testing::useUnnamedTemporaries(false);  // as on a file system without unnamed files
      fylo2::Replacement r;
      if (!r.open(dir.file("w.txt")) || !r.write("new", 3)) ::_exit(3);
      ::kill(::getpid(), SIGTERM);
      ::_exit(4);  // the signal ends the program before this
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(harness::readFile(dir.file("w.txt")), "old");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with(".nolk~")) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

}  // namespace
