// The table window's commands around its recode editor, weights, worksheet files and table
// assistance: Recodes > Create and Edit open the editor on the right file and bring an open one
// forward, Attach leaves an open editor alone, Weights > Select takes the dialog's choice, and
// File > Open > Worksheet reads the chosen file or says why it could not.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTreeWidget>

#include "RTChild.h"
#include "TableDialogs.h"
#include "TableStatements.h"
#include "Viewers.h"
#include "WorksheetDialogs.h"
#include "tables_fixture.h"

namespace {

// With the program's own windows for text files, so the recode editor is a real text window.
class TabCommands : public tablefix::Tables {
 protected:
  void SetUp() override {
    tablefix::Tables::SetUp();
    nolk2::installViewers();
  }
};

// The recode editor that the table window holds, if any.
nolk2::RTChild* editorOf(nolk2::TabChild* w) { return qobject_cast<nolk2::RTChild*>(w->RTChildForm()); }

// Whether the window is the frame's active one.
bool inFront(nolk2::MDI& frame, nolk2::Form* form) {
  QApplication::processEvents();
  return form && frame.area()->activeSubWindow() == form->subWindow();
}

// Closes the table window's recode editor; it lets go of the window as it goes.
void closeEditor(nolk2::TabChild* w) {
  ASSERT_NE(editorOf(w), nullptr);
  ASSERT_TRUE(editorOf(w)->unloadForm());
  QApplication::processEvents();
  ASSERT_EQ(editorOf(w), nullptr);
}

// Recodes > Create: a new file's name is asked for and the editor opens on it; with an editor
// open, only that editor comes forward; with a file attached, the user may edit that file, keep it,
// or release it and name a new one.
TEST_F(TabCommands, RecodesCreateOpensTheEditorOnANewOrTheAttachedFile) {
  nolk2::TabChild* w = open();
  const std::string fresh = dir.file("fresh.rcd");
  prompts.answer(prompt::OK, fresh);
  w->RecodesCreate();
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Enter a name for the recode file.");
  ASSERT_NE(editorOf(w), nullptr);
  EXPECT_EQ(editorOf(w)->fn(), fresh);
  EXPECT_TRUE(inFront(*frame, editorOf(w)));

  // A second Create names no file: the open editor comes forward.
  frame->area()->setActiveSubWindow(w->subWindow());
  prompts.clear();
  nolk2::RTChild* first = editorOf(w);
  w->RecodesCreate();
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), "Recodes are already open for this worksheet.");
  EXPECT_EQ(editorOf(w), first);
  EXPECT_TRUE(inFront(*frame, first));
  closeEditor(w);

  const std::string attached = dir.file("agegrp.rcd");
  ASSERT_TRUE(w->Tab1()->AttachRecodes(attached, false));
  // Yes: the attached file is edited.
  prompts.clear();
  prompts.answer(prompt::Yes);
  w->RecodesCreate();
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), attached + " is already defined as the recode file.");
  ASSERT_NE(editorOf(w), nullptr);
  EXPECT_EQ(editorOf(w)->fn(), attached);
  closeEditor(w);
  // No, then No: the file stays attached and nothing opens.
  prompts.clear();
  prompts.answer(prompt::No).answer(prompt::No);
  w->RecodesCreate();
  EXPECT_EQ(prompts.lastText(), "Release " + attached + "?");
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), attached + " must be released to create a new recode file.");
  EXPECT_EQ(editorOf(w), nullptr);
  EXPECT_EQ(w->Tab1()->RecodeDefinitionCount(), 1);
  // No, then Yes: released before the new name is asked for, which stays released when cancelled.
  prompts.clear();
  prompts.answer(prompt::No).answer(prompt::Yes).answer(prompt::OK, "");
  w->RecodesCreate();
  EXPECT_EQ(prompts.pending(), 0u);
  EXPECT_EQ(w->Tab1()->RecodeDefinitionCount(), 0);
  EXPECT_EQ(editorOf(w), nullptr);
}

// Recodes > Create leaves the desk as it was: a maximized table window's editor shows maximized too
// and the other windows keep their places; windows in their normal state are cascaded large enough
// to read. Attach in the editor gives the focus back to the table window that asked for it.
TEST_F(TabCommands, TheRecodeEditorKeepsTheDeskAndAttachGivesTheTableWindowBack) {
  const std::string recode = "#recode KIDS on AGE =1 \"Child\";\r\n";
  for (bool maximized : {true, false}) {
    SCOPED_TRACE(maximized ? "maximized" : "normal");
    nolk2::TabChild* w = open();
    QApplication::processEvents();
    QMdiSubWindow* setSub = set->subWindow();
    setSub->setGeometry(30, 20, 500, 400);
    if (maximized) w->subWindow()->showMaximized();
    else w->subWindow()->showNormal();
    frame->area()->setActiveSubWindow(w->subWindow());
    QApplication::processEvents();
    const QRect setBefore = setSub->geometry();

    const std::string file = dir.file(maximized ? "max.rcd" : "normal.rcd");
    prompts.answer(prompt::OK, file);
    w->RecodesCreate();
    nolk2::RTChild* editor = editorOf(w);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(inFront(*frame, editor));
    EXPECT_EQ(QApplication::focusWidget(), editor->RT1());  // what the user types goes into the file
    const QSize room = frame->area()->maximumViewportSize();
    if (maximized) {
      EXPECT_TRUE(editor->subWindow()->isMaximized());
      EXPECT_EQ(setSub->geometry(), setBefore);
    } else {
      // Large enough to read (the room changes by the field panel, which only the table window shows).
      for (QMdiSubWindow* sub : frame->area()->subWindowList()) {
        SCOPED_TRACE(sub->windowTitle().toStdString());
        EXPECT_FALSE(sub->isMaximized());
        EXPECT_GE(sub->width(), room.width() * 2 / 3);
        EXPECT_GE(sub->height(), room.height() * 2 / 3);
      }
    }

    editor->RT1()->setPlainText(QString::fromStdString(recode));
    editor->findChild<QAction*>("mnuAttach")->trigger();
    QApplication::processEvents();
    EXPECT_EQ(editorOf(w), nullptr);
    EXPECT_EQ(w->Tab1()->RecodeDefinitionCount(), 1);
    EXPECT_TRUE(inFront(*frame, w));
    EXPECT_EQ(w->subWindow()->isMaximized(), maximized);
    if (maximized) {
      EXPECT_EQ(setSub->geometry(), setBefore);
    }
    nolk2::callByName(w, "Zap");
    QApplication::processEvents();
  }
}

// Recodes > Edit opens the attached file, or one the user picks; Attach while an editor is open
// asks the user to close it and brings it forward without asking for a file.
TEST_F(TabCommands, RecodesEditAndAttachAroundAnOpenEditor) {
  nolk2::TabChild* w = open();
  prompts.answer(prompt::OK, "");
  w->RecodesEdit();
  EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Select a recode file to edit.");
  EXPECT_EQ(editorOf(w), nullptr);
  const std::string picked = dir.file("picked.rcd");
  harness::writeFile(picked, "#recode KIDS on AGE =1 \"Child\";\r\n");
  prompts.answer(prompt::OK, picked);
  w->RecodesEdit();
  ASSERT_NE(editorOf(w), nullptr);
  EXPECT_EQ(editorOf(w)->fn(), picked);
  EXPECT_EQ(editorOf(w)->RT1()->toPlainText().toStdString(), "#recode KIDS on AGE =1 \"Child\";\n");

  frame->area()->setActiveSubWindow(w->subWindow());
  prompts.clear();
  w->RecodesAttach();
  ASSERT_EQ(prompts.prompts.size(), 1u);  // no file dialog
  EXPECT_EQ(prompts.lastText(), "Please close current recode file.");
  EXPECT_TRUE(inFront(*frame, editorOf(w)));
  EXPECT_EQ(w->Tab1()->RecodeDefinitionCount(), 0);
  // Edit with the editor open asks nothing and brings it forward.
  frame->area()->setActiveSubWindow(w->subWindow());
  prompts.clear();
  w->RecodesEdit();
  EXPECT_TRUE(prompts.prompts.empty());
  EXPECT_TRUE(inFront(*frame, editorOf(w)));
  closeEditor(w);

  // With a file attached, Edit opens that file without asking.
  const std::string attached = dir.file("agegrp.rcd");
  ASSERT_TRUE(w->Tab1()->AttachRecodes(attached, false));
  w->RecodesEdit();
  EXPECT_TRUE(prompts.prompts.empty());
  ASSERT_NE(editorOf(w), nullptr);
  EXPECT_EQ(editorOf(w)->fn(), attached);
  closeEditor(w);
  // Attach of a file that does not exist opens the editor on its name.
  const std::string missing = dir.file("missing.rcd");
  prompts.answer(prompt::OK, missing);
  w->RecodesAttach();
  ASSERT_NE(editorOf(w), nullptr);
  EXPECT_EQ(editorOf(w)->fn(), missing);
  EXPECT_EQ(w->Tab1()->RecodeDefinitionCount(), 1);  // what was attached stays
}

// Weights > Select offers the dat's weight fields in the field dialog; the field chosen becomes the
// weight, a cancelled dialog keeps it, and Weights > Clear takes it away.
TEST_F(TabCommands, WeightsSelectTakesTheFieldChosenInItsDialog) {
  nolk2::TabChild* w = open();
  // The sheet has the focus, as the user leaves it to choose from the menu; the status line shows
  // each command's outcome at once, while the dialog's focus is still on its way back.
  frame->activateWindow();
  ASSERT_TRUE(harness::waitUntil([&] { return frame->isActiveWindow(); }));
  w->SS1()->setFocus();
  ASSERT_TRUE(harness::waitUntil([&] { return QApplication::focusWidget() == w->SS1(); }));
  auto weightShown = [&] { return frame->fieldInfo()->text().toStdString(); };
  EXPECT_NE(weightShown().find("  No weight selected."), std::string::npos) << weightShown();
  {
    harness::ScriptedForms forms;
    forms.expect("SelFlds", [](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), "Selecting weights in PERSONS");
      auto* tree = harness::child<QTreeWidget>(&d, "FieldList");
      ASSERT_EQ(tree->topLevelItemCount(), 1);
      EXPECT_EQ(tree->topLevelItem(0)->text(0), "W");
      tree->topLevelItem(0)->setSelected(true);
      harness::click(&d, "SelectButton");
    });
    w->menuAction("mnuWeightsSelect")->trigger();
    EXPECT_EQ(forms.pending(), 0u);
  }
  EXPECT_EQ(w->Tab1()->Weight(), "W");
  EXPECT_NE(weightShown().find(" Weight: W, "), std::string::npos) << weightShown();
  {
    harness::ScriptedForms forms;
    forms.expect("SelFlds", [](QDialog& d) { harness::click(&d, "Cancel"); });
    w->menuAction("mnuWeightsSelect")->trigger();
    EXPECT_EQ(forms.pending(), 0u);
  }
  EXPECT_EQ(w->Tab1()->Weight(), "W");
  EXPECT_NE(weightShown().find(" Weight: W, "), std::string::npos) << weightShown();
  w->menuAction("mnuWeightsClear")->trigger();
  EXPECT_EQ(w->Tab1()->Weight(), "");
  EXPECT_NE(weightShown().find("  No weight selected."), std::string::npos) << weightShown();
  // Attaching a recode file brings the status line up to date too (here a weight set on the
  // control behind the window's back).
  w->Tab1()->setWeight("W");
  prompts.answer(prompt::OK, dir.file("agegrp.rcd"));
  w->RecodesAttach();
  EXPECT_EQ(w->Tab1()->RecodeDefinitionCount(), 1);
  EXPECT_NE(weightShown().find(" Weight: W, "), std::string::npos) << weightShown();
}

// File > Open > Worksheet reads the file chosen in the worksheet dialog in the type chosen there; a
// file that cannot be read is named by the worksheet's own description of the failure, and a
// cancelled dialog changes nothing.
TEST_F(TabCommands, FileOpenWorksheetReadsTheChosenFileOrSaysWhyNot) {
  nolk2::TabChild* w = open();
  const std::string good = dir.file("table.vts"), bad = dir.file("bad.vts");
  {
    worksheet::Worksheet sheet;
    sheet.setActiveCell(2, 3);
    sheet.setText("Total");
    sheet.setActiveCell(3, 3);
    sheet.setNumber(20);
    sheet.write(good, 1);
  }
  harness::writeFile(bad, "not a worksheet\r\n");
  std::string failure;
  try {
    worksheet::Worksheet().read(bad, 1);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  ASSERT_FALSE(failure.empty());
  auto choose = [](const std::string& path) {
    return [path](QDialog& d) {
      harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(path));
      static_cast<nolk2::WorksheetOpen&>(d).FillFormatList(path);
      harness::click(&d, "OpenButton");
    };
  };
  harness::ScriptedForms forms;
  forms.expect("WorksheetOpen", choose(good));
  w->menuAction("mnuOpenWorksheet")->trigger();
  EXPECT_EQ(w->SS1()->text(2, 3), "Total");
  EXPECT_EQ(w->SS1()->number(3, 3), 20);
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();

  forms.expect("WorksheetOpen", [](QDialog& d) { harness::click(&d, "CancelButton"); });
  w->menuAction("mnuOpenWorksheet")->trigger();
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
  EXPECT_EQ(w->SS1()->text(2, 3), "Total");

  forms.expect("WorksheetOpen", choose(bad));
  w->menuAction("mnuOpenWorksheet")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), failure);
}

// The worksheet's own Find (Ctrl+F) and Replace (Ctrl+H) have help of their own: the Help button
// and F1 show the page on that dialog, not on the text windows' dialogs of the same names.
TEST_F(TabCommands, TheWorksheetsFindAndReplaceHaveTheirOwnHelp) {
  nolk2::TabChild* w = open();
  const std::string helpFile = QCoreApplication::applicationDirPath().toStdString() + "/nolk2hlp.hlp";
  ASSERT_EQ(forms::helpPageTitle(helpFile, 1547), "Finding in the worksheet");
  ASSERT_EQ(forms::helpPageTitle(helpFile, 1548), "Replacing in the worksheet");
  nolk2::HelpFile = helpFile;
  auto shownPage = [] {
    QWidget* help = harness::topLevel("Help");
    if (!help) return QString();
    const QString page = harness::child<QTextBrowser>(help, "Page")->toPlainText().section(u'\n', 0, 0);
    help->close();
    return page;
  };
  QString byButton, byKey;
  harness::ScriptedForms forms;
  forms.expect("FindCell", [&](QDialog& d) {
    harness::click(&d, "Help");
    byButton = shownPage();
    d.reject();
  });
  w->menuAction("mnuSearchWorksheet")->trigger();
  forms.expect("ReplaceCell", [&](QDialog& d) {
    harness::key(&d, Qt::Key_F1);
    byKey = shownPage();
    d.reject();
  });
  w->menuAction("mnuReplace")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(byButton.toStdString(), "Finding in the worksheet");
  EXPECT_EQ(byKey.toStdString(), "Replacing in the worksheet");
}

// Table > Assist titles both assistants with the window's dat; a cancelled advanced assistant
// builds nothing.
TEST_F(TabCommands, TableAssistanceIsTitledWithTheDat) {
  nolk2::TabChild* w = open();
  harness::ScriptedForms forms;
  forms.expect("TabGen", [](QDialog& d) {
    auto& gen = static_cast<nolk2::TabGen&>(d);
    EXPECT_EQ(gen.Title, "Table assistance for PERSONS");
    EXPECT_EQ(gen.HelpId, 1040);
    auto* fields = harness::child<QListWidget>(&d, "FieldList");
    fields->setCurrentItem(fields->findItems("SEX", Qt::MatchExactly).front());
    harness::click(&d, "AddButton");
    harness::click(&d, "GenerateTemplate");
    harness::click(&d, "Advanced");
  });
  forms.expect("TabAssist", [](QDialog& d) {
    auto& assist = static_cast<nolk2::TabAssist&>(d);
    EXPECT_EQ(assist.Title, "Advanced table assistance for PERSONS");
    EXPECT_EQ(assist.HelpId, 1041);
    d.reject();
  });
  w->menuAction("mnuTableAssist")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_TRUE(fake->calls.empty());
}

// Help says how the two options go together, Help > Search finds it by the words a user tries, and
// the table takes exactly what the help's example and the assistant write; the form help calls an
// error is refused at the second slash.
TEST_F(TabCommands, HelpSaysHowOptionsCombineAndTheTableTakesWhatItShows) {
  nolk2::TabChild* w = open();
  const std::string file = QCoreApplication::applicationDirPath().toStdString() + "/nolk2hlp.hlp";
  ASSERT_TRUE(forms::ShowHelp(file, 1541));
  auto* page = harness::child<QTextBrowser>(harness::topLevel("Help"), "Page");
  const QString text = page->toPlainText();
  ASSERT_TRUE(text.startsWith("Writing a table expression"));
  const qsizetype at = text.indexOf("To combine the two options, put both after one slash");
  ASSERT_GE(at, 0) << text.toStdString();
  // The example as the page shows it: the words after the sentence's colon, up to its full stop.
  const qsizetype from = text.indexOf(':', at) + 1, to = text.indexOf(". ", from);
  const std::string example = text.mid(from, to - from).trimmed().toStdString();
  EXPECT_EQ(example, "#+SEX,#+AGE/labels, zeros");
  for (const char* words : {"two options", "both options", "combine options", "labels zeros", "options comma",
                            "zeros labels"}) {
    EXPECT_GE(forms::SearchHelp(file, words), 1) << words;
    EXPECT_TRUE(page->toHtml().contains("href=\"#1541\"") || page->toPlainText().startsWith("Writing a table expression"))
        << words;
  }
  harness::topLevel("Help")->close();

  nolk2::FinishOptions both;
  both.labels = both.zeros = true;
  const std::string assistant = nolk2::FinishExpression("#+SEX,#+AGE", both).text;
  EXPECT_EQ(QString::fromStdString(assistant).trimmed().toStdString(), example);  // blanks lead a statement
  for (const std::string& expression : {example, assistant, std::string("#+SEX,#+AGE/zeros,labels")}) {
    EXPECT_TRUE(w->Tab1()->Parse(expression)) << expression << ": " << w->Tab1()->ParseError();
    EXPECT_EQ(w->Tab1()->ParseError(), "");
  }
  EXPECT_FALSE(w->Tab1()->Parse("#+SEX,#+AGE/zeros/labels"));
  EXPECT_EQ(w->Tab1()->ParseErrorOffset(), 18);  // the second slash
}

}  // namespace
