// A windowed program's writer that waits for another program writing in the same folder: a box
// names the folder after a moment, the process answers other processes busy meanwhile, and
// Cancel stops the write with the file left as it was.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QTimer>

#include <cerrno>

#include "automation.h"
#include "forms_harness.h"
#include "fylo2.h"
#include "fylo2_testing.h"

namespace {

int heldPipe[2], releasePipe[2];
int holdAtFirstRename(fylo2::testing::Step step, const char*) {
  static bool held = false;
  if (step == fylo2::testing::Step::Rename && !held) {
    held = true;
    char c = 'h';
    if (::write(heldPipe[1], &c, 1) != 1 || ::read(releasePipe[0], &c, 1) != 1) return EIO;
  }
  return 0;
}

TEST(WaitDialog, NamesTheFolderKeepsOtherProcessesOutAndCancelStopsTheWrite) {
  harness::qtApp();
  harness::TempDir dir;
  harness::writeFile(dir.file("w.txt"), "old");
  ASSERT_EQ(::pipe(heldPipe), 0);
  ASSERT_EQ(::pipe(releasePipe), 0);
  // Another program puts two files in place in the folder and holds it between its renames.
  const pid_t other = ::fork();
  if (other == 0) {
    fylo2::testing::setStepHook(holdAtFirstRename);
    fylo2::Replacement files[2];
    fylo2::Replacement* all[2] = {&files[0], &files[1]};
    if (!files[0].open(dir.file("a.dat")) || !files[1].open(dir.file("a.sas"))) ::_exit(2);
    ::_exit(fylo2::commitAll(all, 2) ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(heldPipe[0], &c, 1), 1);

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
  EXPECT_EQ(shown.toStdString(), "Waiting for another program that is writing in the folder " + dir.str() +
                                     ".\nCancel stops this write.");
  EXPECT_TRUE(busyMeanwhile);
  EXPECT_FALSE(automation::busy());
  fylo2::testing::setWaitMoment(moment);
  fylo2::setWaitHandler(nullptr);

  ASSERT_EQ(::write(releasePipe[1], &c, 1), 1);
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {heldPipe[0], heldPipe[1], releasePipe[0], releasePipe[1]}) ::close(fd);
}

}  // namespace
