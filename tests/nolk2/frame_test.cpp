// The frame: its load sequence, the button states of every window kind, the tool-tip switch, the
// toolbar's dispatch by member name, the window chooser and the splash.
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QEventLoop>
#include <QTimer>

#include <map>

#include "ChooseWindow.h"
#include "Splash.h"
#include "fixture.h"

namespace {

using shellfix::FakeChild;

class Frame : public shellfix::Shell {};

TEST_F(Frame, LoadShowsTheSplashWithItsTimerThenAsksForASet) {
  harness::ScriptedForms forms;
  forms.expect("Splash", [](QDialog& d) {
    auto& splash = static_cast<nolk2::Splash&>(d);
    EXPECT_TRUE(splash.UseTimer());
    EXPECT_TRUE(splash.ShowingVisualComponents());
    EXPECT_TRUE(splash.timer()->isActive());
    EXPECT_EQ(splash.timer()->interval(), 4000);
    EXPECT_TRUE(harness::child<QLabel>(&d, "lblWarning")->isVisibleTo(&d));
    EXPECT_EQ(harness::child<QLabel>(&d, "lblVersion")->text(), "Version 2.0");
    splash.Timer1_Timer();  // the timer's tick
  });
  nolk2::WindowCounter = 9;
  frame->load("");
  EXPECT_EQ(frame->windowTitle(), "NOLK Version 2.0");
  EXPECT_EQ(nolk2::WindowCounter, 1);
  EXPECT_EQ(frame->panel(4)->text(), "To open a set choose menu File...Open...Set.");
  EXPECT_FALSE(frame->button("set")->isEnabled());
  EXPECT_TRUE(frame->button("tips")->isChecked());
  // The buttons carry their tips; the status bar's reset after the switch cleared the panels'.
  EXPECT_EQ(frame->button("new")->toolTip(), "Create a new text file.");
  EXPECT_EQ(frame->button("tips")->toolTip(), "Turn off tips.");
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(frame->panel(i)->toolTip(), "") << i;
  EXPECT_EQ(frame->fieldInfo()->toolTip(), "");
  // Without ExportExePath the extraction programs are beside the program.
  EXPECT_EQ(frame->ExportExePath(), QCoreApplication::applicationDirPath().toStdString());
}

TEST_F(Frame, LoadOpensTheStartUpSetOfTheCommandLine) {
  shellfix::TestSet set;
  load("exportexepath=/opt/Tools, StartupSet=" + set.path);
  EXPECT_EQ(frame->ExportExePath(), "/opt/Tools");
  ASSERT_EQ(nolk2::OpenSetWindows.size(), 1u);
  nolk2::SetChild* window = nolk2::OpenSetWindows[0].second;
  EXPECT_EQ(window->caption().toStdString(), set.path + " Version " + window->Version());
  EXPECT_TRUE(window->Tips());
  EXPECT_EQ(activeSet(), window);
  EXPECT_TRUE(frame->button("SearchAllFieldLabels")->isEnabled());
  // The prompt to open a set is gone once one is open.
  EXPECT_EQ(frame->panel(4)->text(), "");
}

// The status line asks for a set only while none is open: not when a window closes or an export
// window clears the status line while a set stays open, but once the last set window has gone.
TEST_F(Frame, TheStatusLineAsksForASetOnlyWhileNoneIsOpen) {
  const QString ask = QStringLiteral("To open a set choose menu File...Open...Set.");
  shellfix::TestSet set;
  load("StartupSet=" + set.path);
  ASSERT_EQ(nolk2::OpenSetWindows.size(), 1u);
  QPointer<nolk2::SetChild> window = nolk2::OpenSetWindows[0].second;
  for (auto state : {&nolk2::MDI::SetButtonsToASCXChild, &nolk2::MDI::SetButtonsToNoChildren}) {
    frame->panel(4)->setText("label");
    (frame.get()->*state)();  // an export window's activation; a text window's close check
    EXPECT_EQ(frame->panel(4)->text().toStdString(), "");
  }
  window->setExiting(true);
  window->Zap();
  QApplication::processEvents();
  EXPECT_TRUE(nolk2::OpenSetWindows.empty());
  EXPECT_EQ(frame->panel(4)->text(), ask);
}

// Every window kind x every button, the field panel and the status bar.
TEST_F(Frame, ButtonStatesFollowTheKindOfTheActiveWindow) {
  using Setter = void (nolk2::MDI::*)();
  const std::vector<std::pair<const char*, Setter>> kinds = {
      {"none", &nolk2::MDI::SetButtonsToNoChildren},
      {"set", &nolk2::MDI::SetButtonsToSetChild},
      {"document", &nolk2::MDI::SetButtonsToLVWChild},
      {"dat", &nolk2::MDI::SetButtonsToDatChild},
      {"exported table", &nolk2::MDI::SetButtonsToDBChild},
      {"ASCII export", &nolk2::MDI::SetButtonsToASCXChild},
      {"database export", &nolk2::MDI::SetButtonsToDBXChild},
      {"text", &nolk2::MDI::SetButtonsToRTChild},
      {"table", &nolk2::MDI::SetButtonsToTabChild},
      {"table building", &nolk2::MDI::SetButtonsToTabChildWhenTabulating},
  };
  // One row per button: its flag in each column above.
  const std::vector<std::pair<const char*, const char*>> table = {
      {"set", "0011011011"},       {"save", "0000000110"},     {"print", "0010000111"},
      {"cut", "0000100110"},       {"copy", "0011100110"},     {"paste", "0000100110"},
      {"search", "0011000110"},    {"next", "0011000110"},     {"prev", "0011000000"},
      {"replace", "0000000110"},   {"GlobalDocumentSearch", "0111011011"},
      {"SearchAllFieldLabels", "0111011011"},                  {"SearchAllCodeLabels", "0111011011"},
      {"Cascade", "0111111111"},   {"TileHorz", "0111111111"}, {"TileVert", "0111111111"},
      {"ChooseWindow", "0111111111"},                          {"new", "1111111111"},
      {"open", "1111111111"},      {"tips", "1111111111"},
  };
  const char fieldPanel[] = "uhhshhhhsh";
  const char cleared[] = "1000010000";
  load();
  for (size_t col = 0; col < kinds.size(); ++col) {
    for (bool shownBefore : {false, true}) {
      frame->fieldInfo()->setVisible(shownBefore);
      frame->panel(1)->setText("hits");
      (frame.get()->*kinds[col].second)();
      for (const auto& [key, flags] : table)
        EXPECT_EQ(frame->button(key)->isEnabled(), flags[col] == '1') << kinds[col].first << " " << key;
      bool shown = fieldPanel[col] == 'u' ? shownBefore : fieldPanel[col] == 's';
      EXPECT_EQ(frame->fieldInfo()->isVisibleTo(frame.get()), shown) << kinds[col].first;
      EXPECT_EQ(frame->panel(1)->text(), cleared[col] == '1' ? "" : "hits") << kinds[col].first;
    }
  }
}

// Window > Cascade lays the windows out from the top left, each large enough to read and with its
// title bar in view below the one before; a maximized window is restored for it; the active window
// stays active, on top.
TEST_F(Frame, CascadeShowsEveryWindowLargeEnoughToReadBelowTheTitleBarBefore) {
  load();
  std::vector<FakeChild*> windows = {child("DatChild", nullptr), child("LVWChild", nullptr), child("TabChild", nullptr)};
  QApplication::processEvents();  // opened, each in front in turn
  windows[1]->subWindow()->showMaximized();
  frame->area()->setActiveSubWindow(windows[1]->subWindow());
  frame->buttonClick("Cascade");
  const QSize room = frame->area()->maximumViewportSize();
  const QList<QMdiSubWindow*> stack = frame->area()->subWindowList(QMdiArea::StackingOrder);
  ASSERT_EQ(stack.size(), 3);
  EXPECT_EQ(stack.last(), windows[1]->subWindow());
  EXPECT_EQ(frame->activeForm(), windows[1]);
  for (int i = 0; i < stack.size(); ++i) {
    QMdiSubWindow* w = stack[i];
    SCOPED_TRACE(w->windowTitle().toStdString());
    EXPECT_FALSE(w->isMaximized());
    EXPECT_GE(w->width(), std::min(room.width(), std::max(room.width() * 2 / 3, 480)));
    EXPECT_GE(w->height(), std::min(room.height(), std::max(room.height() * 3 / 4, 360)));
    EXPECT_TRUE(QRect(QPoint(0, 0), room).contains(w->geometry()));
    if (i > 0) {
      // Below and right of the window under it, by at least its title bar.
      const int titleBar = stack[i - 1]->widget()->y();
      EXPECT_GE(w->y() - stack[i - 1]->y(), titleBar);
      EXPECT_GT(w->x(), stack[i - 1]->x());
    }
  }
}

// A window opened comes to the front with the focus once; shown again later (restored, maximized)
// it takes nothing from the window the user is in. The program runs in its event loop, as the
// program's windows do, where a window's clean-up after its first show waits for that loop's end.
TEST_F(Frame, AWindowComesToTheFrontWhenItOpensNotWhenItIsShownAgain) {
  load();
  FakeChild* first = child("DatChild", nullptr);
  FakeChild* second = child("LVWChild", nullptr);
  frame->area()->setActiveSubWindow(first->subWindow());  // within the command that opened both
  QEventLoop loop;
  QTimer::singleShot(0, &loop, [&] {
    EXPECT_EQ(frame->activeForm(), second);
    second->subWindow()->showMinimized();
    second->subWindow()->showNormal();
    first->subWindow()->hide();
    first->subWindow()->show();
    frame->area()->setActiveSubWindow(second->subWindow());
    QApplication::processEvents();
    EXPECT_EQ(frame->activeForm(), second);
    loop.quit();
  });
  loop.exec();
}

TEST_F(Frame, TipsSwitchReachesButtonsPanelsAndEveryWindow) {
  load();
  FakeChild* a = child("DatChild", nullptr);
  FakeChild* b = child("LVWChild", nullptr);
  frame->button("tips")->trigger();  // up: off
  EXPECT_FALSE(frame->tipsOn());
  EXPECT_EQ(frame->button("tips")->toolTip(), "Turn on tips.");
  EXPECT_EQ(frame->button("search")->toolTip(), "");
  EXPECT_EQ(frame->panel(1)->toolTip(), "");
  EXPECT_FALSE(a->Tips());
  EXPECT_FALSE(b->Tips());
  frame->button("tips")->trigger();  // down again: on
  EXPECT_EQ(frame->button("search")->toolTip(), "Search object in current window.");
  EXPECT_EQ(frame->panel(1)->toolTip(), "Search results.");
  EXPECT_EQ(frame->panel(4)->toolTip(), "Label.");
  EXPECT_EQ(frame->fieldInfo()->toolTip(), "Field information.");
  EXPECT_TRUE(a->Tips());
  EXPECT_TRUE(b->Tips());
}

TEST_F(Frame, ButtonsCallTheActiveWindowByNameAndMissingMembersAreIgnored) {
  std::vector<std::string> calls;
  std::vector<std::string> popups;
  nolk2::setPopupRunner([&](QMenu& m) { popups.push_back(m.objectName().toStdString()); });
  load();
  // No child window: "open" pops up the frame's Open menu; others do nothing.
  frame->buttonClick("open");
  frame->buttonClick("search");
  EXPECT_EQ(popups, std::vector<std::string>{"mnuOpen"});
  FakeChild* dat = child("DatChild", nullptr);
  dat->calls = &calls;
  frame->area()->setActiveSubWindow(dat->subWindow());
  ASSERT_EQ(frame->activeForm(), dat);
  for (const char* key : {"search", "prev", "set", "open", "print", "save", "cut", "replace", "next",
                          "GlobalDocumentSearch", "SearchAllCodeLabels"})
    frame->buttonClick(key);
  EXPECT_EQ(calls, (std::vector<std::string>{"Search", "SearchPrev", "ActivateSet", "ChildOpen", "PrintObject"}));
  EXPECT_EQ(popups.size(), 1u);
  EXPECT_TRUE(prompts.prompts.empty());
  frame->buttonClick("xyz");
  EXPECT_EQ(prompts.lastText(), "bad selector: xyz");
}

TEST_F(Frame, ChooserActsOnTheChosenWindowsOnly) {
  load();
  harness::ScriptedForms forms;
  // No window: each action answers that nothing is selected, and the dialog stays.
  forms.expect("ChooseWindow", [&](QDialog& d) {
    EXPECT_EQ(harness::child<QListWidget>(&d, "List1")->count(), 0);
    for (const char* b : {"Activate", "Minimize", "CloseButton"}) harness::click(&d, b);
    EXPECT_EQ(prompts.prompts.size(), 3u);
    EXPECT_EQ(prompts.lastText(), "Nothing is selected.");
    harness::click(&d, "Cancel");
  });
  frame->buttonClick("ChooseWindow");
  FakeChild* a = child("DatChild", nullptr);
  FakeChild* b = child("LVWChild", nullptr);
  FakeChild* c = child("TabChild", nullptr);
  FakeChild* d = child("DatChild", nullptr);
  c->refuse = true;
  // Three chosen, the frame never listed: the one that refuses stays, the unchosen one too.
  forms.expect("ChooseWindow", [&](QDialog& dlg) {
    auto* list = harness::child<QListWidget>(&dlg, "List1");
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), a->caption());
    for (int i : {0, 1, 2}) list->item(i)->setSelected(true);
    list->setCurrentRow(2, QItemSelectionModel::NoUpdate);
    harness::click(&dlg, "CloseButton");
  });
  frame->buttonClick("ChooseWindow");
  EXPECT_TRUE(a->isUnloaded());
  EXPECT_TRUE(b->isUnloaded());
  EXPECT_FALSE(c->isUnloaded());
  EXPECT_FALSE(d->isUnloaded());
  // Activating a minimised dat window restores it and shows the field panel.
  d->subWindow()->showMinimized();
  frame->fieldInfo()->hide();
  forms.expect("ChooseWindow", [&](QDialog& dlg) {
    auto* list = harness::child<QListWidget>(&dlg, "List1");
    ASSERT_EQ(list->count(), 2);
    list->setCurrentRow(1);
    emit list->itemDoubleClicked(list->item(1));
  });
  frame->buttonClick("ChooseWindow");
  EXPECT_FALSE(d->subWindow()->isMinimized());
  EXPECT_TRUE(frame->fieldInfo()->isVisibleTo(frame.get()));
  EXPECT_EQ(frame->activeForm(), d);
}

// The help file shipped beside the program has a page of its own for every help context the
// windows and dialogs use, and the Help menu shows the contents and finds pages by their words.
TEST_F(Frame, ShippedHelpHasAPageForEveryContextAndHelpSearchFindsPages) {
  const std::string file = QCoreApplication::applicationDirPath().toStdString() + "/nolk2hlp.hlp";
  struct Page {
    int id;
    const char* title;  // users of the id: window or dialog
  } pages[] = {
      {0, "NOLK Help: contents"},                            // Help > Contents
      {1500, "The set window"},                              // set window's Help > Contents
      {1510, "The document window"},                         // document window
      {1530, "The dat window"},                              // dat window
      {1595, "The recode file window"},                      // a table's recode file
      {1009, "Searching records"},                           // dat window: Search > Data
      {1560, "The query assistant"},                         // record expression editor: Assist
      {5210, "Searching field labels in a dat"},             // dat window: Search > Field labels
      {5220, "Searching code labels in a dat"},              // dat window: Search > Code labels
      {5205, "Choosing a field found by its code labels"},   // code-label search's field list
      {5400, "Choosing codes found by their labels"},        // code-label search's code list
      {5100, "Searching all field labels in the set"},       // All field labels in set
      {5150, "Searching all code labels in the set"},        // All code labels in set
      {5000, "Searching documents"},                         // All documents in set
      {1853, "Choosing where to search"},                    // the scope dialogs
      {5200, "Selecting a field"},                           // Go to field, field pickers
      {5300, "Selecting codes"},                             // the query assistant's code picker
      {1852, "Find"},                                        // text window: Find
      {1851, "Replace"},                                     // text window: Replace
      {1540, "The table window"},                            // table window
      {1541, "Writing a table expression"},                  // the table language
      {1040, "Table assistance"},                            // Table > Assist
      {1041, "Advanced table assistance"},                   // its Advanced
      {1050, "Selecting records"},                           // Records > Select of tables and exports
      {1700, "Weights"},                                     // Weights > Select
      {1750, "Masks: how numbers are shown"},                // Options > Default masks
      {1542, "Footnotes"},                                   // Options > Footnotes
      {1543, "Recodes in tables"},                           // Recodes > Show
      {1600, "The recode assistant"},                        // a recode editor's Recodes > Assist
      {1544, "The worksheet"},                               // Help > Worksheet
      {1546, "Charts of tables"},                            // Help > Charting, F1 in a chart's window
      {1547, "Finding in the worksheet"},                    // the worksheet's Find (Ctrl+F)
      {1548, "Replacing in the worksheet"},                  // the worksheet's Replace (Ctrl+H)
      {1900, "Flimo, the quick tabulation program"},         // Flimo's window
      {1910, "Flimo's recode editor"},                       // Flimo's recode editor
      {1001, "Choosing a dat"},                              // Flimo's dat, the database export's added file
      {2060, "Choosing a file to add to an export"},         // the ASCII export's added file
      {982, "Export output options"},                        // the export's output options
      {983, "Files for SPSS, Stata, SAS, R and Python"},     // the export's statistical files
  };
  for (const Page& p : pages) EXPECT_EQ(forms::helpPageTitle(file, p.id), p.title) << p.id;
  // Each context id has one page: a second anchor of the same id would never be shown.
  {
    const QString all = QString::fromStdString(harness::readFile(file));
    std::map<QString, int> anchors;
    static const QRegularExpression anchor(QStringLiteral("<a name=\"(\\d+)\""));
    for (auto it = anchor.globalMatch(all); it.hasNext();) ++anchors[it.next().captured(1)];
    for (const auto& [id, n] : anchors) EXPECT_EQ(n, 1) << "context id " << id.toStdString();
  }

  harness::ScriptedForms forms;
  forms.expect("Splash", [](QDialog& d) { static_cast<nolk2::Splash&>(d).Timer1_Timer(); });
  frame->load("");
  EXPECT_EQ(frame->helpFile(), file);
  frame->findChild<QAction*>("mnuHelpContents")->trigger();
  QWidget* help = harness::topLevel("Help");
  ASSERT_NE(help, nullptr);
  auto* page = harness::child<QTextBrowser>(help, "Page");
  EXPECT_TRUE(page->toPlainText().startsWith("NOLK Help: contents"));
  // Every link of the contents leads to a page of its own.
  const QString contents = page->toHtml();
  for (const Page& p : pages)
    if (p.id) {
      EXPECT_TRUE(contents.contains(QString("href=\"#%1\"").arg(p.id))) << p.id;
    }

  // The set window's page names the search nodes its outline has, no more.
  ASSERT_TRUE(forms::ShowHelp(file, 1500));
  for (const char* node : {"Global document search", "Search all field labels", "Search all code labels"})
    EXPECT_TRUE(page->toPlainText().contains(node)) << node;
  EXPECT_FALSE(page->toPlainText().contains("four")) << page->toPlainText().toStdString();

  struct Search {
    const char* words;
    const char* shows;
  } searches[] = {
      {"verify replacement", "Replace"},
      {"hit count expression", "Search: hit count expression"},  // two pages: listed
      {"xyzzy", "Search: xyzzy"},
  };
  for (const Search& s : searches) {
    harness::ScriptedSink prompts;
    prompts.answer(prompt::OK, s.words);
    frame->findChild<QAction*>("mnuHelpSearch")->trigger();
    EXPECT_TRUE(page->toPlainText().startsWith(s.shows)) << s.words << ": " << page->toPlainText().toStdString();
  }
  // "table" lists the pages about tables, each a link to its page.
  harness::ScriptedSink prompts;
  prompts.answer(prompt::OK, "table");
  frame->findChild<QAction*>("mnuHelpSearch")->trigger();
  const QString found = page->toHtml();
  for (int id : {1540, 1541, 1040, 1041, 1700, 1750, 1542, 1543, 1544, 1900})
    EXPECT_TRUE(found.contains(QString("href=\"#%1\"").arg(id))) << id;

  // The tables' pages are found by the words users type, small words and word endings aside.
  struct Typed {
    const char* words;
    std::vector<int> pages;
  } typed[] = {
      {"weighting a table", {1540, 1700}},
      {"how do I find a cell in a table", {1547}},
      {"replacing labels in a table", {1548}},
      {"overlapping categories", {1543}},
      {"stopping a table", {1540}},
  };
  for (const Typed& t : typed) {
    harness::ScriptedSink asked;
    asked.answer(prompt::OK, t.words);
    frame->findChild<QAction*>("mnuHelpSearch")->trigger();
    const QString html = page->toHtml(), text = page->toPlainText();
    for (int id : t.pages)
      EXPECT_TRUE(html.contains(QString("href=\"#%1\"").arg(id)) ||
                  text.startsWith(forms::helpPageTitle(file, id)))
          << t.words << ": " << id << "\n" << text.toStdString();
  }
  help->close();
}

// The pages on recodes and on selections say how codes of a field with implied decimals are
// written, with the demo's income groups, and quote the note the checks show; Help > Search finds
// them.
TEST_F(Frame, HelpOnRecodesAndSelectionsSaysHowCodesWithImpliedDecimalsAreWritten) {
  const std::string file = QCoreApplication::applicationDirPath().toStdString() + "/nolk2hlp.hlp";
  struct Page {
    int id;
    const char* example;
    const char* note;
  } pages[] = {
      // recodes in tables
      {1543, ":0 to 1999.99 \"Under 2,000\"", "2000 is read as 20.00: for 2000.00 write 2000.00 or 200000."},
      // the record expression editor, and selecting records for tables and exports
      {1009, "HHINCOME:0 to 1999.99", "5000 is read as 50.00: for 5000.00 write 5000.00 or 500000."},
      {1050, "HHINCOME:0 to 1999.99", "5000 is read as 50.00: for 5000.00 write 5000.00 or 500000."},
  };
  for (const Page& p : pages) {
    ASSERT_TRUE(forms::ShowHelp(file, p.id));
    const QString text = harness::child<QTextBrowser>(harness::topLevel("Help"), "Page")->toPlainText();
    EXPECT_TRUE(text.contains(p.example)) << p.id;
    EXPECT_TRUE(text.contains(p.note)) << p.id;
  }
  harness::ScriptedSink prompts;
  prompts.answer(prompt::OK, "implied decimals");
  harness::ScriptedForms forms;
  forms.expect("Splash", [](QDialog& d) { static_cast<nolk2::Splash&>(d).Timer1_Timer(); });
  frame->load("");
  frame->findChild<QAction*>("mnuHelpSearch")->trigger();
  QWidget* help = harness::topLevel("Help");
  const QString found = harness::child<QTextBrowser>(help, "Page")->toHtml();
  for (int id : {1009, 1050, 1543, 1560, 1595, 1600, 1910})
    EXPECT_TRUE(found.contains(QString("href=\"#%1\"").arg(id))) << id;
  help->close();
}

// The page on means and sums in tables gives the demo's example, and Help > Search finds it by
// each of the words a user would try.
TEST_F(Frame, HelpOnMeansAndSumsIsFoundByTheWordsAUserTries) {
  const std::string file = QCoreApplication::applicationDirPath().toStdString() + "/nolk2hlp.hlp";
  ASSERT_TRUE(forms::ShowHelp(file, 1545));
  auto* page = harness::child<QTextBrowser>(harness::topLevel("Help"), "Page");
  const QString text = page->toPlainText();
  EXPECT_TRUE(text.startsWith("Means and sums in tables"));
  EXPECT_TRUE(text.contains("#+REGION,#+mean(HHINCOME)+n(HHINCOME)/labels"));
  EXPECT_TRUE(text.contains("HHWEIGHT"));
  EXPECT_TRUE(text.contains("5,369.84"));
  for (const char* words : {"mean", "average", "sum", "weight", "mean household income"}) {
    forms::SearchHelp(file, words);
    const QString found = page->toHtml();
    EXPECT_TRUE(found.contains("href=\"#1545\"") || page->toPlainText().startsWith("Means and sums in tables"))
        << words;
  }
  // The page on writing expressions leads to it.
  ASSERT_TRUE(forms::ShowHelp(file, 1541));
  EXPECT_TRUE(page->toHtml().contains("href=\"#1545\""));
  harness::topLevel("Help")->close();
}

// The page on the statistical files is found by the name of each program a user works in.
TEST_F(Frame, HelpOnStatisticalFilesIsFoundByEachProgramsName) {
  const std::string file = QCoreApplication::applicationDirPath().toStdString() + "/nolk2hlp.hlp";
  ASSERT_TRUE(forms::ShowHelp(file, 982));
  auto* page = harness::child<QTextBrowser>(harness::topLevel("Help"), "Page");
  EXPECT_TRUE(page->toHtml().contains("href=\"#983\""));
  for (const char* words : {"stata", "spss", "sas", "r", "python", "stata file"}) {
    EXPECT_GE(forms::SearchHelp(file, words), 1) << words;
    EXPECT_TRUE(page->toHtml().contains("href=\"#983\"") ||
                page->toPlainText().startsWith("Files for SPSS, Stata, SAS, R and Python"))
        << words;
  }
  harness::topLevel("Help")->close();
}

TEST_F(Frame, AboutShowsTheSplashUntilAKeyOrClick) {
  harness::ScriptedForms forms;
  forms.expect("Splash", [](QDialog& d) {
    auto& splash = static_cast<nolk2::Splash&>(d);
    EXPECT_FALSE(splash.timer()->isActive());
    EXPECT_TRUE(d.isVisible());
    harness::key(&d, Qt::Key_A);
  });
  nolk2::MDI::HelpAbout();
  // With the notice switched off its label is hidden.
  forms.expect("Splash", [](QDialog& d) {
    EXPECT_FALSE(harness::child<QLabel>(&d, "lblWarning")->isVisibleTo(&d));
    harness::key(&d, Qt::Key_Escape);
  });
  nolk2::Splash splash;
  splash.setShowingVisualComponents(false);
  forms::runModal(splash);
}

}  // namespace
