// File > Exit with work still open: an edited text window asks as its close asks, the set windows
// close (so the open sets' temporary files go), and only then does the program end.
#include <QAction>
#include <QMenu>

#include <functional>
#include <memory>

#include "fixture.h"

namespace {

class Exit : public viewfix::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    end = std::make_unique<harness::Override<std::function<void()>>>(nolk2::MDI::endProcess(),
                                                                      [this] { ++ended; });
    mkset::Placement p = mkset::write(mkset::parse(viewfix::kSet), setDir.str());
    nolk2::OpenSet(p.setPath);
    ASSERT_EQ(nolk2::OpenSetWindows.size(), 1u);
    setWindow = nolk2::OpenSetWindows[0].second;
    setUsage = setWindow->Usage();
    ASSERT_NE(setOpen(), nullptr);
    auto* dat = qobject_cast<nolk2::DatChild*>(nolk2::OpenDatChild("PERSON", setWindow, "", ""));
    ASSERT_NE(dat, nullptr);
    ASSERT_EQ(dat->Dat1()->Query("INCOME=1"), 9);
    harness::writeFile(path, "kept\r\n");
    text = qobject_cast<nolk2::RTChild*>(nolk2::OpenRTChild(path, nullptr));
    ASSERT_NE(text, nullptr);
    text->RT1()->setPlainText("edited");
  }
  void TearDown() override {
    if (setWindow) setWindow->setExiting(true);
    Frame::TearDown();
  }
  // The engine's set of the set window while it is open.
  void* setOpen() const { return automation::handleOf(setUsage, automation::HandleKind::Set); }
  // File > Exit of the text window's own menu.
  void exitFromMenu() {
    QAction* exit = text ? text->findChild<QAction*>("mnuExit") : nullptr;
    ASSERT_NE(exit, nullptr);
    exit->trigger();
  }

  harness::TempDir setDir;
  const std::string path = dir.file("notes.txt");
  QPointer<nolk2::SetChild> setWindow;
  QPointer<nolk2::RTChild> text;
  int32_t setUsage = 0;
  int ended = 0;
  std::unique_ptr<harness::Override<std::function<void()>>> end;
};

class ExitAnswered : public Exit, public ::testing::WithParamInterface<int> {};

TEST_P(ExitAnswered, AnEditedTextIsAskedForAndTheSetsCloseBeforeTheEnd) {
  const int answer = GetParam();
  prompts.answer(answer);
  exitFromMenu();
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.prompts[0].text, "OK to save?");
  EXPECT_EQ(prompts.prompts[0].caption.value_or(""), path + " has changed.");
  EXPECT_EQ(harness::readFile(path), answer == prompt::Yes ? "edited" : "kept\r\n");
  EXPECT_TRUE(nolk2::OpenSetWindows.empty());
  EXPECT_EQ(setOpen(), nullptr);  // closed, and its temporary files with it
  EXPECT_EQ(ended, 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, ExitAnswered, ::testing::Values(prompt::Yes, prompt::No),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == prompt::Yes ? "Yes" : "No");
                         });

TEST_F(Exit, ATextThatCannotBeWrittenKeepsTheProgramRunning) {
  {
    harness::FileSizeLimit full(2);
    prompts.answer(prompt::Yes);
    exitFromMenu();
  }
  EXPECT_EQ(ended, 0);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->RT1()->toPlainText().toStdString(), "edited");
  EXPECT_EQ(harness::readFile(path), "kept\r\n");
  EXPECT_EQ(nolk2::OpenSetWindows.size(), 1u);  // nothing was closed
  EXPECT_NE(setOpen(), nullptr);
  // Once the text can be written, Exit saves it and ends.
  prompts.answer(prompt::Yes);
  exitFromMenu();
  EXPECT_EQ(harness::readFile(path), "edited");
  EXPECT_EQ(ended, 1);
}

// Nothing edited: no question, the sets close and the program ends.
TEST_F(Exit, WithNothingEditedEndsWithoutAQuestion) {
  text->setTextIsChanged(false);
  prompts.clear();
  frame->findChild<QAction*>("mnuExit")->trigger();
  EXPECT_TRUE(prompts.prompts.empty());
  EXPECT_TRUE(nolk2::OpenSetWindows.empty());
  EXPECT_EQ(setOpen(), nullptr);  // closed, and its temporary files with it
  EXPECT_EQ(ended, 1);
}

// The set window's File menu ends the program too, as every other window's does.
TEST_F(Exit, TheSetWindowsFileMenuEndsTheProgram) {
  text->setTextIsChanged(false);
  ASSERT_TRUE(setWindow);
  QAction* exit = nullptr;
  for (QMenu* menu : setWindow->formMenus())
    if (menu->objectName() == QLatin1String("mnuFile"))
      for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String("mnuExit")) exit = a;
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->text().toStdString(), "E&xit");
  prompts.clear();
  exit->trigger();
  EXPECT_TRUE(prompts.prompts.empty());
  EXPECT_TRUE(nolk2::OpenSetWindows.empty());
  EXPECT_EQ(ended, 1);
}

}  // namespace
