// Find and Replace on text windows: the dialogs' history, cancel and option rules, the checks
// before a replace run, replace runs driven through the verify bar, and search again with its wrap.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>

#include <deque>

#include "FindReplace.h"
#include "fixture.h"

namespace {

using viewfix::Frame;

std::vector<std::string> items(QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

class FindReplace : public Frame {};

TEST_F(FindReplace, FindListsTheHistoryOfEarlierOpeningsAndReplaceListsTheCurrentStringToo) {
  nolk2::RTChild* w = textWindow("alpha beta gamma");
  nolk2::AddToSearchHistory("zeta");
  nolk2::SearchTarget = w;
  nolk2::CurrentSearchString = "delta";
  harness::ScriptedForms forms;
  forms.expect("Find", [](QDialog& d) {
    // Filled before this opening's string was added.
    EXPECT_EQ(items(harness::child<QListWidget>(&d, "List1")), std::vector<std::string>({"zeta"}));
    auto* box = harness::child<QLineEdit>(&d, "FindText");
    EXPECT_EQ(box->text().toStdString(), "delta");
    EXPECT_EQ(box->selectedText().toStdString(), "delta");
    harness::click(&d, "CancelButton");
  });
  {
    nolk2::Find find;
    forms::runModal(find);
  }
  // Cancel in Find empties the search string; the history took the string of the opening.
  EXPECT_EQ(nolk2::CurrentSearchString, "");
  EXPECT_EQ(nolk2::SearchHistory, std::vector<std::string>({"zeta", "delta"}));

  // From the window, a selection is the string the dialog shows, wholly selected.
  select(w, 6, 10);  // "beta"
  forms.expect("Find", [](QDialog& d) {
    auto* box = harness::child<QLineEdit>(&d, "FindText");
    EXPECT_EQ(box->text().toStdString(), "beta");
    EXPECT_EQ(box->selectedText().toStdString(), "beta");
    harness::click(&d, "CancelButton");
  });
  w->Search();

  nolk2::CurrentSearchString = "gamma";
  select(w, 0, 0);
  forms.expect("Replace", [](QDialog& d) {
    // Sorted, with this opening's string among them, in both lists.
    std::vector<std::string> expected{"beta", "delta", "gamma", "zeta"};
    EXPECT_EQ(items(harness::child<QListWidget>(&d, "FindList")), expected);
    EXPECT_EQ(items(harness::child<QListWidget>(&d, "ReplaceList")), expected);
    EXPECT_EQ(harness::child<QLineEdit>(&d, "FindText")->text().toStdString(), "gamma");
    // A click on an entry copies it into the box above its list.
    auto* replaceList = harness::child<QListWidget>(&d, "ReplaceList");
    emit replaceList->itemClicked(replaceList->item(3));
    EXPECT_EQ(harness::child<QLineEdit>(&d, "ReplaceText")->text().toStdString(), "zeta");
    // The target is marked as replacing from the moment the dialog loads.
    EXPECT_TRUE(nolk2::SearchTarget->property("Replacing").toBool());
    harness::click(&d, "CancelButton");
  });
  w->ReplaceText();
  // Cancel in Replace keeps the search string and ends with no run.
  EXPECT_EQ(nolk2::CurrentSearchString, "gamma");
  EXPECT_FALSE(w->Replacing);
  EXPECT_EQ(forms.pending(), 0u);
}

TEST_F(FindReplace, CheckBoxesMirrorTheMenuAtOnceEvenWhenCancelled) {
  nolk2::RTChild* w = textWindow("x");
  auto* matchCase = w->findChild<QAction*>("mnuMatchCase");
  matchCase->setChecked(true);
  harness::ScriptedForms forms;
  forms.expect("Find", [](QDialog& d) {
    auto* box = harness::child<QCheckBox>(&d, "MatchCase");
    EXPECT_TRUE(box->isChecked());
    box->click();
    harness::click(&d, "WholeWord");
    harness::click(&d, "CancelButton");
  });
  w->Search();
  EXPECT_FALSE(matchCase->isChecked());
  EXPECT_TRUE(w->findChild<QAction*>("mnuWholeWord")->isChecked());

  // In Replace, Enter on Match case toggles it (the menu follows) and goes no further.
  forms.expect("Replace", [](QDialog& d) {
    auto* box = harness::child<QCheckBox>(&d, "MatchCase");
    box->setFocus();
    harness::key(box, Qt::Key_Return);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(d.isVisible() || d.result() == 0);
    harness::click(&d, "CancelButton");
  });
  w->ReplaceText();
  EXPECT_TRUE(matchCase->isChecked());
}

TEST_F(FindReplace, InsertButtonsPutLineBreaksTabsAndFormFeedsAtTheCaret) {
  nolk2::RTChild* w = textWindow("x");
  harness::ScriptedForms forms;
  forms.expect("Replace", [](QDialog& d) {
    auto* find = harness::child<QLineEdit>(&d, "FindText");
    find->setText("ab");
    find->setCursorPosition(1);
    harness::click(&d, "CrLfButton");
    EXPECT_EQ(find->text().toStdString(), "a\r\nb");
    auto* rep = harness::child<QLineEdit>(&d, "ReplaceText");
    rep->setText("");
    harness::click(&d, "TabReplaceButton");
    harness::click(&d, "FormFeedReplaceButton");
    EXPECT_EQ(rep->text().toStdString(), "\t\f");
    harness::click(&d, "CancelButton");
  });
  w->ReplaceText();
}

// Both dialogs open in the middle of the screen at the size their layout gives them (centring a
// dialog before its layout has sized it puts its corner near the middle instead).
// Both dialogs open centred, in a fixed frame: as large as their controls need, and no larger or
// smaller by the user's hand.
TEST_F(FindReplace, BothDialogsOpenCentredOnTheScreen) {
  nolk2::RTChild* w = textWindow("x");
  for (const char* name : {"Find", "Replace"}) {
    harness::ScriptedForms forms;
    QRect shown, screen;
    QSize laidOut;
    forms.expect(name, [&](QDialog& d) {
      shown = d.frameGeometry();
      laidOut = d.sizeHint();
      screen = d.screen()->geometry();
      EXPECT_EQ(d.minimumSize(), d.maximumSize()) << name;
      EXPECT_EQ(d.minimumSize(), d.size()) << name;
      EXPECT_FALSE(d.windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)) << name;
      harness::click(&d, "CancelButton");
    });
    if (std::string(name) == "Find") w->Search(); else w->ReplaceText();
    EXPECT_GE(shown.width(), laidOut.width()) << name;
    EXPECT_GE(shown.height(), laidOut.height()) << name;
    EXPECT_LE((shown.center() - screen.center()).manhattanLength(), 2) << name << " at " << shown.x() << "," << shown.y()
                                                                      << " " << shown.width() << "x" << shown.height();
  }
}

// F1 in either dialog shows its page, as its Help button does, while the dialog stays open.
TEST_F(FindReplace, F1ShowsTheDialogsHelpPage) {
  nolk2::RTChild* w = textWindow("x");
  harness::TempDir dir;
  const std::string before = nolk2::HelpFile;
  nolk2::HelpFile = dir.file("help.hlp");
  harness::writeFile(nolk2::HelpFile,
                     "<html><body><a name=\"0\"></a><h2>Contents</h2>"
                     "<a name=\"1851\"></a><h2>Replacing text</h2><p>Replace.</p>"
                     "<a name=\"1852\"></a><h2>Finding text</h2><p>Find.</p></body></html>");
  for (const char* name : {"Find", "Replace"}) {
    harness::ScriptedForms forms;
    std::string page;
    forms.expect(name, [&](QDialog& d) {
      harness::key(harness::child<QLineEdit>(&d, "FindText"), Qt::Key_F1);
      if (QWidget* help = harness::topLevel("Help"))
        page = harness::child<QTextBrowser>(help, "Page")->toPlainText().section('\n', 0, 0).toStdString();
      harness::click(&d, "CancelButton");
    });
    if (std::string(name) == "Find") w->Search(); else w->ReplaceText();
    EXPECT_EQ(page, std::string(name) == "Find" ? "Finding text" : "Replacing text") << name;
    if (QWidget* help = harness::topLevel("Help")) help->close();
  }
  nolk2::HelpFile = before;
}

// StartReplace: what Verify does with the two strings and the answer to its question.
TEST_F(FindReplace, StartReplaceRefusesEqualStringsAndAsksForAMissingSearchString) {
  struct Case {
    const char* search;
    const char* replacement;
    int answer;  // to the question, 0 when none is expected
    const char* message;  // "" when none
    bool closed, replacing;
  } cases[] = {
      {"cat", "cat", 0, "Search and replace strings are the same...this is not allowed.", false, true},
      {"", "", 0, "Search and replace strings are the same...this is not allowed.", false, true},
      {"", "dog", prompt::Yes, "A string to search for must be specified. Do you wish to quit Replace?", true, false},
      {"", "dog", prompt::No, "A string to search for must be specified. Do you wish to quit Replace?", false, true},
      {"cat", "", 0, "", true, true},
      {"cat", "dog", 0, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.search) + " -> " + c.replacement);
    nolk2::CurrentSearchString = "old";
    nolk2::RTChild* w = textWindow("no match here", std::string("s") + c.search + c.replacement + ".txt");
    w->ReplaceString = "before";
    prompts.clear();
    if (c.answer) prompts.answer(c.answer);
    harness::ScriptedForms forms;
    forms.expect("Replace", [&](QDialog& d) {
      bool finished = false;
      QObject::connect(&d, &QDialog::finished, [&] { finished = true; });
      harness::child<QLineEdit>(&d, "FindText")->setText(c.search);
      harness::child<QLineEdit>(&d, "ReplaceText")->setText(c.replacement);
      harness::click(&d, "VerifyButton");
      EXPECT_EQ(finished, c.closed);
      EXPECT_EQ(nolk2::SearchTarget->property("Replacing").toBool(), c.replacing);
      EXPECT_FALSE(nolk2::SearchTarget->property("ReplaceAll").toBool());
      if (!finished) harness::click(&d, "CancelButton");
    });
    w->ReplaceText();
    EXPECT_EQ(prompts.lastText(), c.message);
    if (std::string(c.message).empty()) {
      // The run took the strings; the replacement joined the history, the search string did not.
      EXPECT_EQ(nolk2::CurrentSearchString, c.search);
      EXPECT_EQ(w->ReplaceString.toStdString(), c.replacement);
      EXPECT_EQ(std::count(nolk2::SearchHistory.begin(), nolk2::SearchHistory.end(), std::string(c.search)), 0);
    } else {
      EXPECT_EQ(nolk2::CurrentSearchString, "old");
      EXPECT_EQ(w->ReplaceString.toStdString(), "before");
    }
    w->setTextIsChanged(false);
    w->unloadForm();
  }
}

// Replace runs: the verify-bar presses (R replace this, N find next, A replace all, C cancel) and
// what the text is at the end.
TEST_F(FindReplace, ReplaceRunsGiveTheTextThatTheVerifyBarPressesAskFor) {
  struct Case {
    const char* name;
    const char* text;
    const char* search;
    const char* replacement;
    bool all;       // Replace All in the dialog, else Verify
    int options;    // 2 whole word, 4 match case
    const char* presses;
    const char* result;
    bool missMessage;  // the run ends with "not found after this."
  } cases[] = {
      {"verify each", "aa aa aa", "aa", "b", false, 0, "RNR", "b aa b", true},
      // A skipped occurrence stays skipped, whatever the lengths of the two strings.
      {"skip with empty replacement", "ab ab ab", "ab", "", false, 0, "NRN", "ab  ab", true},
      {"skip with longer replacement", "aa aa", "aa", "xxxx", false, 0, "NR", "aa xxxx", true},
      {"skip with shorter replacement", "abc abc abc", "abc", "z", false, 0, "NNR", "abc abc z", true},
      {"replace all later ones", "a1 a1 a1 a1", "a1", "b", false, 0, "NA", "a1 b b b", true},
      {"cancel", "a a a", "a", "b", false, 0, "RC", "b a a", false},
      {"all without asking", "cat Cat cAT", "cat", "dog", true, 0, "", "dog dog dog", true},
      {"match case", "cat Cat cat", "cat", "dog", true, 4, "", "dog Cat dog", true},
      {"whole word", "cat concat cat_x cat", "cat", "dog", true, 2, "", "dog concat cat_x dog", true},
      {"replacement holds the search text", "a a", "a", "aa", true, 0, "", "aa aa", true},
      {"empty replacement deletes", "x-y-z", "-", "", true, 0, "", "xyz", true},
      {"line break in the search text", "one\ntwo\none", "e\r\ntw", "E-TW", true, 0, "", "onE-TWo\none", true},
      {"nothing matches", "xyz", "q", "r", false, 0, "", "xyz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nolk2::RTChild* w = textWindow(c.text, std::string(c.name) + ".txt");
    w->findChild<QAction*>("mnuWholeWord")->setChecked(c.options & 2);
    w->findChild<QAction*>("mnuMatchCase")->setChecked(c.options & 4);
    select(w, int(std::strlen(c.text)), int(std::strlen(c.text)));  // the run starts at the top anyway
    prompts.clear();
    std::deque<char> presses(c.presses, c.presses + std::strlen(c.presses));
    int waits = 0;
    QObject::connect(w, &nolk2::RTChild::waitingForVerification, [&] {
      ++waits;
      EXPECT_TRUE(w->Toolbar2()->isVisible());
      EXPECT_FALSE(w->unloadForm());  // refused while waiting
      EXPECT_EQ(prompts.lastText(), "Cancel replace mode in this file before closing.");
      prompts.clear();
      if (presses.empty()) {
        ADD_FAILURE() << "one wait too many";
        return harness::click(w, "CancelButton");
      }
      char p = presses.front();
      presses.pop_front();
      harness::click(w, p == 'R' ? "ReplaceThisButton" : p == 'N' ? "FindNextButton" : p == 'A' ? "ReplaceAllButton" : "CancelButton");
    });
    harness::ScriptedForms forms;
    forms.expect("Replace", [&](QDialog& d) {
      harness::child<QLineEdit>(&d, "FindText")->setText(c.search);
      harness::child<QLineEdit>(&d, "ReplaceText")->setText(c.replacement);
      harness::click(&d, c.all ? "ReplaceAllButton" : "VerifyButton");
    });
    w->ReplaceText();
    EXPECT_EQ(text(w), c.result);
    EXPECT_TRUE(presses.empty()) << "presses left: " << presses.size();
    EXPECT_EQ(waits, int(std::strlen(c.presses)));
    EXPECT_EQ(prompts.lastText(), c.missMessage ? "\"" + std::string(c.search) + "\" not found after this." : "");
    EXPECT_FALSE(w->Toolbar2()->isVisible());
    EXPECT_FALSE(w->Replacing);
    w->setTextIsChanged(false);
    w->unloadForm();
  }
}

TEST_F(FindReplace, CancelLeavesTheNextOccurrenceSelected) {
  nolk2::RTChild* w = textWindow("a a a");
  QObject::connect(w, &nolk2::RTChild::waitingForVerification, [&] {
    static int n = 0;
    harness::click(w, n++ == 0 ? "ReplaceThisButton" : "CancelButton");
  });
  harness::ScriptedForms forms;
  forms.expect("Replace", [&](QDialog& d) {
    harness::child<QLineEdit>(&d, "FindText")->setText("a");
    harness::child<QLineEdit>(&d, "ReplaceText")->setText("b");
    harness::click(&d, "VerifyButton");
  });
  w->ReplaceText();
  EXPECT_EQ(text(w), "b a a");
  EXPECT_EQ(w->SearchPos(), 4);
  EXPECT_EQ(w->RT1()->textCursor().selectedText().toStdString(), "a");
  EXPECT_EQ(w->RT1()->textCursor().selectionStart(), 4);
}

TEST_F(FindReplace, SearchStartsAfterTheSelectionAndSearchAgainWrapsAfterAMiss) {
  nolk2::RTChild* w = textWindow("foo bar foo");
  harness::ScriptedForms forms;
  // An empty search string: Search again opens Find.
  forms.expect("Find", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "FindText")->setText("foo");
    harness::click(&d, "FindButton");
  });
  w->SearchNext();
  EXPECT_EQ(w->SearchPos(), 0);
  w->SearchNext();
  EXPECT_EQ(w->SearchPos(), 8);
  prompts.clear();
  w->SearchNext();
  EXPECT_EQ(w->SearchPos(), -1);
  EXPECT_EQ(prompts.lastText(), "\"foo\" not found after this.");
  EXPECT_FALSE(w->RT1()->textCursor().hasSelection());
  w->SearchNext();  // over again from the top
  EXPECT_EQ(w->SearchPos(), 0);

  // A selection becomes the search string; the search starts after it.
  select(w, 4, 7);
  forms.expect("Find", [](QDialog& d) {
    EXPECT_EQ(harness::child<QLineEdit>(&d, "FindText")->text().toStdString(), "bar");
    harness::click(&d, "FindButton");
  });
  prompts.clear();
  w->Search();
  EXPECT_EQ(nolk2::CurrentSearchString, "bar");
  EXPECT_EQ(w->SearchPos(), -1);
  EXPECT_EQ(prompts.lastText(), "\"bar\" not found after this.");

  // Whole words and letter case from the menu.
  w->findChild<QAction*>("mnuWholeWord")->setChecked(true);
  w->RT1()->setPlainText("Foobar foo FOO");
  nolk2::CurrentSearchString = "foo";
  select(w, 0, 0);
  forms.expect("Find", [](QDialog& d) { harness::click(&d, "FindButton"); });
  w->Search();
  EXPECT_EQ(w->SearchPos(), 7);
  w->findChild<QAction*>("mnuMatchCase")->setChecked(true);
  nolk2::CurrentSearchString = "FOO";
  w->SearchNext();
  EXPECT_EQ(w->SearchPos(), 11);
}

}  // namespace

namespace {

TEST_F(FindReplace, TipsShowOnlyWhenTheTipsButtonIsDownAtLoading) {
  {
    harness::ScriptedForms splash;  // the frame's load builds its toolbar
    splash.expect("Splash", [](QDialog& d) { harness::key(&d, Qt::Key_Space); });
    frame->load("");
  }
  nolk2::RTChild* w = textWindow("x");
  QAction* tips = frame->button("tips");
  ASSERT_NE(tips, nullptr);
  for (bool on : {true, false}) {
    tips->setChecked(on);
    harness::ScriptedForms forms;
    forms.expect("Replace", [on](QDialog& d) {
      EXPECT_EQ(harness::find(&d, "VerifyButton")->toolTip().toStdString(),
                on ? "Press to begin. You will be asked  to verify each replacement." : "");
      EXPECT_EQ(harness::find(&d, "ReplaceList")->toolTip().toStdString(),
                on ? "Click select previous search and replace text." : "");
      harness::click(&d, "CancelButton");
    });
    w->ReplaceText();
    forms.expect("Find", [on](QDialog& d) {
      EXPECT_EQ(harness::find(&d, "FindText")->toolTip().toStdString(), on ? "Type text to replace." : "");
      harness::click(&d, "CancelButton");
    });
    w->Search();
  }
}

}  // namespace
