// The frame's small dialogs, driven headless: Edit > Search through the Find dialog, the window
// chooser over the file windows, and Help > About.
#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include "Shell.h"
#include "Splash.h"
#include "forms_harness.h"
#include "survey.h"

namespace {

using nolkascx::FileChild;
using nolkascx::Frame;

class FrameDialogs : public survey::Fixture {
 protected:
  void SetUp() override {
    harness::qtApp();
    survey::Fixture::SetUp();
    server->Create("T1", placement.setPath, "PERSON");
    frame = std::make_unique<Frame>(*server);
    frame->load();
    frame->base()->setFields({"HH", "PN", "SEX", "AGE"});
  }
  void TearDown() override {
    frame.reset();
    survey::Fixture::TearDown();
  }
  // A menu item of a file window, or of the frame when `child` is null, by its name.
  QAction* menuItem(FileChild* child, const char* name) {
    QList<QAction*> all = child ? QList<QAction*>() : frame->findChildren<QAction*>();
    if (child)
      for (QMenu* m : child->menus) all += m->actions();
    for (QAction* a : all)
      if (a->objectName() == QLatin1String(name)) return a;
    ADD_FAILURE() << "no menu item " << name;
    return nullptr;
  }
  // Adds HOUSE as an added file with two fields, the wizard's questions declined.
  FileChild* addHouse() {
    forms.expect("SelFlds", [](QDialog& d) {
      auto* tree = harness::child<QTreeWidget>(&d, "FieldList");
      for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == "HH" || tree->topLevelItem(i)->text(0) == "REGION")
          tree->topLevelItem(i)->setSelected(true);
      harness::click(&d, "SelectButton");
    });
    sink.answer(prompt::No).answer(prompt::No);
    // Its fields are asked for when its list gets the focus, in the frame at the front.
    frame->show();
    frame->activateWindow();
    EXPECT_TRUE(harness::waitUntil([&] { return frame->isActiveWindow(); }));
    frame->OpenAddedFile("HOUSE");
    frame->AskedAboutExport = true;
    EXPECT_EQ(forms.pending(), 0u);
    return frame->windows.size() == 2 ? frame->windows[1] : nullptr;
  }
  harness::ScriptedForms forms;
  std::shared_ptr<nolkascx::ExportServer> server = std::make_shared<nolkascx::ExportServer>();
  std::unique_ptr<Frame> frame;
};

TEST_F(FrameDialogs, EditSearchAsksThroughFindAndSelectsTheField) {
  FileChild* base = frame->base();
  // The dialog as a user meets it: the last text asked for, the frame's caption, the tips.
  base->SearchString = "pn";
  forms.expect("Find", [](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Find");
    EXPECT_EQ(harness::child<QGroupBox>(&d, "Frame1")->title(), "Field name to &Search for:");
    auto* text = harness::child<QLineEdit>(&d, "FindText");
    EXPECT_EQ(text->text(), "pn");
    EXPECT_EQ(text->toolTip(), "Type field to find.");
    EXPECT_TRUE(harness::child<QPushButton>(&d, "FindButton")->isDefault());
    EXPECT_EQ(harness::child<QPushButton>(&d, "Cancel")->toolTip(), "Return to current window without searching.");
    harness::click(&d, "FindButton");
  });
  menuItem(base, "mnuEditSearch")->trigger();
  EXPECT_EQ(base->List1->currentRow(), 1);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();

  struct Case {
    const char* typed;
    const char* button;
    int row;              // selected afterwards
    std::string kept;     // the window's search text afterwards
    std::string message;  // "" when none
  };
  for (const Case& c : {Case{"  sex ", "FindButton", 2, "sex", ""},
                        Case{"WT", "FindButton", 2, "WT", "Field WT not found."},
                        Case{"AGE", "Cancel", 2, "", ""}, Case{"   ", "FindButton", 2, "", ""}}) {
    sink.clear();
    forms.expect("Find", [&](QDialog& d) {
      harness::child<QLineEdit>(&d, "FindText")->setText(QString::fromUtf8(c.typed));
      harness::click(&d, c.button);
    });
    base->Search();
    EXPECT_EQ(forms.pending(), 0u);
    EXPECT_EQ(base->List1->currentRow(), c.row) << c.typed;
    EXPECT_EQ(base->SearchString, c.kept) << c.typed;
    EXPECT_EQ(sink.prompts.empty() ? std::string() : sink.lastText(), c.message) << c.typed;
  }
  // With tips off the dialog shows none; an added window keeps its text as typed.
  menuItem(nullptr, "tips")->trigger();
  ASSERT_FALSE(frame->tipsOn());
  FileChild* house = addHouse();
  ASSERT_NE(house, nullptr);
  forms.expect("Find", [](QDialog& d) {
    EXPECT_TRUE(harness::child<QLineEdit>(&d, "FindText")->toolTip().isEmpty());
    harness::child<QLineEdit>(&d, "FindText")->setText(" region");
    harness::click(&d, "FindButton");
  });
  house->Search();
  EXPECT_EQ(house->SearchString, " region");
  EXPECT_EQ(sink.lastText(), "Field  region not found.");
}

TEST_F(FrameDialogs, TheChooserActivatesAndClosesFileWindows) {
  FileChild* house = addHouse();
  ASSERT_NE(house, nullptr);
  frame->resize(800, 600);
  frame->show();
  ASSERT_TRUE(harness::waitUntil([&] { return frame->isVisible(); }));
  QAction* button = menuItem(nullptr, "ChooseWindow");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isEnabled());

  // Activate brings a minimised window back and makes it the frame's current one.
  house->sub->showMinimized();
  frame->area()->setActiveSubWindow(frame->base()->sub);
  forms.expect("ChooseWindow", [](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Choose window");
    auto* list = harness::child<QListWidget>(&d, "List1");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Field list for base file PERSON");
    EXPECT_EQ(list->item(1)->text(), "Field list for added file HOUSE");
    list->setCurrentRow(1);
    harness::click(&d, "Activate");
  });
  button->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_FALSE(house->sub->isMinimized());
  EXPECT_EQ(frame->area()->activeSubWindow(), house->sub);

  // Close on both: the base window stays and says so; the added window leaves the export.
  forms.expect("ChooseWindow", [](QDialog& d) {
    auto* list = harness::child<QListWidget>(&d, "List1");
    ASSERT_EQ(list->count(), 2);
    list->selectAll();
    list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    harness::click(&d, "CloseButton");
  });
  button->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(sink.lastText(), "This window cannot be closed.");
  ASSERT_EQ(frame->windows.size(), 1u);
  EXPECT_EQ(frame->windows[0], frame->base());
  EXPECT_EQ(frame->run.ExportWindows.size(), 1u);
  ASSERT_TRUE(harness::waitUntil([&] { return frame->area()->subWindowList().size() == 1; }));

  // Nothing chosen: each action says so and the dialog stays until Cancel.
  sink.clear();
  forms.expect("ChooseWindow", [&](QDialog& d) {
    harness::child<QListWidget>(&d, "List1")->setCurrentRow(-1);
    for (const char* b : {"Activate", "Minimize", "CloseButton"}) harness::click(&d, b);
    EXPECT_EQ(sink.prompts.size(), 3u);
    EXPECT_EQ(sink.lastText(), "Nothing is selected.");
    harness::click(&d, "Cancel");
  });
  button->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_FALSE(frame->base()->sub->isMinimized());
  frame->close();
}

TEST_F(FrameDialogs, AboutShowsTheSplashWithoutTimerOrComponentsAndHelpSearchDoesNothing) {
  auto about = [](QDialog& d) {
    auto* splash = qobject_cast<nolk2::Splash*>(&d);
    ASSERT_NE(splash, nullptr);
    EXPECT_FALSE(splash->UseTimer());
    EXPECT_FALSE(splash->ShowingVisualComponents());
    d.accept();
  };
  // From the base window's menu and from the frame's own (shown while no window is open).
  forms.expect("Splash", about).expect("Splash", about);
  menuItem(frame->base(), "mnuHelpAbout")->trigger();
  QAction* frameAbout = nullptr;
  for (QAction* a : frame->findChildren<QAction*>())
    if (a->objectName() == "mnuHelpAbout" && !frame->base()->menus.empty() &&
        !frame->base()->menus.back()->actions().contains(a))
      frameAbout = a;
  ASSERT_NE(frameAbout, nullptr);
  frameAbout->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(forms.shown, std::vector<std::string>({"Splash", "Splash"}));
  // Help > Search has no command: nothing is shown, nothing is asked.
  menuItem(frame->base(), "mnuHelpSearch")->trigger();
  EXPECT_EQ(forms.shown.size(), 2u);
  EXPECT_TRUE(sink.prompts.empty());
}

}  // namespace
