// The memory each set may hold, chosen in the frame's Options menu: the dialog says the machine's
// default in words, the choice is kept in the registry and given to the sets opened after (those
// open keep theirs), and read again when the program starts; the machine's share chosen again
// leaves nothing chosen.
#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <cstdlib>

#include "MemoryOption.h"
#include "Splash.h"
#include "fixture.h"
#include "nolk.h"
#include "nolk32.h"

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;

class MemoryOption : public shellfix::Shell {
 protected:
  void SetUp() override {
    shellfix::Shell::SetUp();
    setenv("NOLK_REGISTRY_DIR", registryDir.str().c_str(), 1);
    nolk::SetSetMemory(0);
  }
  void TearDown() override {
    nolk::SetSetMemory(0);
    unsetenv("NOLK_REGISTRY_DIR");
    shellfix::Shell::TearDown();
  }
  // Chooses in the dialog, opened from the frame's menu: `megabytes` (0: the machine's share).
  void choose(int megabytes) {
    harness::ScriptedForms forms;
    forms.expect("frmMemoryOption", [&](QDialog& d) {
      EXPECT_EQ(harness::child<QLabel>(&d, "lblDefault")->text().toStdString(),
                "Default: " + nolk2::SizeText(nolk::MachineSetMemory()) + ", a quarter of this machine's memory");
      harness::child<QRadioButton>(&d, megabytes ? "optChosen" : "optMachine")->click();
      EXPECT_EQ(harness::child<QSpinBox>(&d, "txtMegabytes")->isEnabled(), megabytes > 0);
      if (megabytes) harness::child<QSpinBox>(&d, "txtMegabytes")->setValue(megabytes);
      // With NOLK_SHOTS naming a folder, a picture of the dialog as the user leaves it.
      if (const char* dir = std::getenv("NOLK_SHOTS"))
        d.grab().save(QString::fromUtf8(dir) + "/memory-option-" + QString::number(megabytes) + ".png");
      harness::child<QPushButton>(&d, "cmdOK")->click();
    });
    QAction* item = frame->findChild<QAction*>("mnuMemory");
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(forms.pending(), 0u);
  }
  harness::TempDir registryDir;
};

TEST_F(MemoryOption, TheChoiceIsKeptAndGivenToTheSetsOpenedAfter) {
  // The frame's menus hold the choice with no window open.
  bool listed = false;
  for (QAction* a : frame->menuBar()->actions()) listed = listed || (a->menu() && a->menu()->objectName() == "mnuOptions");
  EXPECT_TRUE(listed);
  EXPECT_EQ(nolk2::StoredMemoryBudget(), 0);
  EXPECT_EQ(nolk::SetMemory(), nolk::MachineSetMemory());

  shellfix::TestSet set;
  NolkSet* before = NOLKOpen(set.path.c_str(), "SrFrIrArMrR", 0, 0);
  ASSERT_NE(before, nullptr);
  choose(512);
  EXPECT_EQ(nolk2::StoredMemoryBudget(), 512 * kMiB);
  EXPECT_EQ(nolk::SetMemory(), 512 * kMiB);
  NolkSet* after = NOLKOpen(set.path.c_str(), "SrFrIrArMrR", 0, 0);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(NOLKMemoryBudget(after), 512 * kMiB);
  EXPECT_EQ(NOLKMemoryBudget(before), nolk::MachineSetMemory());  // an open set keeps its own
  NOLKClose(after);
  NOLKClose(before);

  // A program started again reads the choice as it loads.
  nolk::SetSetMemory(0);
  {
    harness::ScriptedForms forms;
    forms.expect("Splash", [](QDialog& d) { static_cast<nolk2::Splash&>(d).Timer1_Timer(); });
    frame->load("");
  }
  EXPECT_EQ(nolk::SetMemory(), 512 * kMiB);

  choose(0);
  EXPECT_EQ(nolk2::StoredMemoryBudget(), 0);
  EXPECT_EQ(nolk::SetMemory(), nolk::MachineSetMemory());
}

TEST_F(MemoryOption, SizesAreSaidInMegabytesOrGigabytes) {
  EXPECT_EQ(nolk2::SizeText(64 * kMiB), "64 MB");
  EXPECT_EQ(nolk2::SizeText(1023 * kMiB), "1023 MB");
  EXPECT_EQ(nolk2::SizeText(5939 * kMiB), "5.8 GB");
  EXPECT_EQ(nolk2::SizeText(32 * 1024 * kMiB), "32.0 GB");
}

}  // namespace
