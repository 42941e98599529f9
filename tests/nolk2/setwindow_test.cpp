// The set window over a set that mkset wrote: its outline, the routing of a click to the window
// it opens, the hits of the set-wide searches under their nodes, the close rules, and the
// set-wide searches with their dialogs (the label searches over a scripted Usage object).
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>

#include <deque>
#include <filesystem>

#include "GDocSrch.h"
#include "ScopeDialogs.h"
#include "Searches.h"
#include "SetSupport.h"
#include "fixture.h"
#include "Outline.h"

namespace {

using shellfix::FakeChild;
using shellfix::Opened;

// Stands in for the object library's Usage class: answers the set-wide label searches from a
// script and records how it was called.
struct UsageScript {
  // One scripted reply per label search: `result` is what the call returns, `words` is written
  // back into argument 1 and `found` into argument 6, so the caller reads them as its outputs.
  struct Answer {
    std::string result, words, found;
  };
  // Taken front first, one per call; when the queue is empty the test fails and the call returns
  // an empty string.
  std::deque<Answer> answers;
  // Each entry is the kind, argument 1 and argument 3 joined by colons, e.g.
  // "field:income,tax:Searching all field labels in <set path>".
  std::vector<std::string> calls;  // member, then the words it was given
};
// A global because the dispatch lambdas capture nothing; the fixture points it at its own `usage`
// in SetUp and clears it in TearDown, so the double answers only while a test runs.
UsageScript* usageScript = nullptr;

// Built by the automation factory under the Usage class name; its dispatch table sends both
// label-search members to `answer`, which differ only in the kind they record and check.
class UsageDouble : public automation::Object {
 protected:
  const automation::DispatchTable& dispatch() const override {
    // Function-local static: the table is built on the first call and shared by every instance.
    static const automation::DispatchTable table =
        automation::DispatchTable::of<UsageDouble>()
            .method("GlobalFieldLabelsSearch", [](UsageDouble&, automation::Args& a) { return answer("field", a); })
            .method("GlobalCodeLabelsSearch", [](UsageDouble&, automation::Args& a) { return answer("code", a); });
    return table;
  }

 private:
  // Records the call, checks argument 4 against the value expected for the kind, then pops the
  // next scripted answer.
  static automation::Variant answer(const char* kind, automation::Args& a) {
    usageScript->calls.push_back(std::string(kind) + ":" + a.str(1) + ":" + a.str(3));
    EXPECT_EQ(a.integer(4), std::string(kind) == "field" ? 5100 : 5150);
    if (usageScript->answers.empty()) {
      ADD_FAILURE() << "unscripted label search";
      return automation::Variant(std::string());
    }
    UsageScript::Answer next = usageScript->answers.front();
    usageScript->answers.pop_front();
    // Arguments 1 and 6 are overwritten in place, so the set window sees the possibly changed
    // words and the found lines as a real search would give them back.
    a.at(1) = automation::Variant(next.words);
    a.at(6) = automation::Variant(next.found);
    return automation::Variant(next.result);
  }
};

// Each test gets a fresh set written to disk and an empty usage script; `opened`, `prompts`,
// `frame` and `child` come from `shellfix::Shell`.
class SetWindow : public shellfix::Shell {
 protected:
  // The script pointer and the double's registration are in place before `load()`, so the set
  // window already finds the double when it creates its Usage object.
  void SetUp() override {
    Shell::SetUp();
    usageScript = &usage;
    automation::registerClass("NOLKInProcessDLL.Usage", [] { return std::make_shared<UsageDouble>(); });
    load();
  }
  // The pointer is cleared after the shell's own teardown, so the double still answers while the
  // shell tears down.
  void TearDown() override {
    Shell::TearDown();
    usageScript = nullptr;
  }
  // Expects exactly one new entry in `OpenSetWindows` and returns the newest window, or null when
  // the list is empty.
  nolk2::SetChild* open(const std::string& path) {
    size_t before = nolk2::OpenSetWindows.size();
    nolk2::OpenSet(path);
    EXPECT_EQ(nolk2::OpenSetWindows.size(), before + 1);
    return nolk2::OpenSetWindows.empty() ? nullptr : nolk2::OpenSetWindows.back().second.data();
  }
  // The index of the first outline item whose text ends so, -1 for none.
  static int item(nolk2::SetChild* w, const std::string& end) {
    // A suffix match: "(PERSON)" finds "Persons ... (PERSON)". The size check skips shorter texts,
    // which also keeps the offset passed to `compare` from wrapping below zero.
    const auto& items = w->outline()->items();
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].text.size() >= end.size() && items[i].text.compare(items[i].text.size() - end.size(), end.size(), end) == 0)
        return int(i);
    return -1;
  }
  // The hits of a search node are the items right after it at indent 4; the scan stops at the
  // first item of any other indent. With the node missing, `at` is -1 and the scan starts at item
  // 0, whose indent is 1 here, so the list comes back empty.
  static std::vector<std::string> under(nolk2::SetChild* w, const std::string& node) {
    std::vector<std::string> hits;
    int at = item(w, node);
    for (int i = at + 1; i < w->outline()->ListCount() && w->outline()->item(i).indent == 4; ++i)
      hits.push_back(w->outline()->item(i).text);
    return hits;
  }
  // The pop-up menu's command of that name is chosen.
  void choosePopUp(const char* command) {
    // The runner replaces showing the menu: it triggers the action whose object name matches, and
    // fails the test when the menu has no such action.
    nolk2::setPopupRunner([command](QMenu& m) {
      if (auto* a = m.findChild<QAction*>(QString::fromLatin1(command))) a->trigger();
      else ADD_FAILURE() << "no " << command << " in " << m.objectName().toStdString();
    });
  }

  // Reached through `usageScript` by the double, so it must outlive every call the set window
  // makes during the test.
  UsageScript usage;
  shellfix::TestSet set;
};

TEST_F(SetWindow, OpensWithTheSetsOutlineAndTheSearchNodesAndRemovesTheOutlineFile) {
  // Points the temporary folder at an empty private directory, so an outline file left behind
  // would show up in `tmp.dir()`.
  harness::PrivateTmpdir tmp;
  nolk2::SetChild* w = open(set.path);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(tmp.dir().empty());  // the outline file is gone once read
  EXPECT_EQ(w->caption().toStdString(), set.path + " Version " + w->Version());
  const auto& items = w->outline()->items();
  // Headings carry item data 0 and file entries -1, as the table below checks.
  ASSERT_GT(items.size(), 10u);
  EXPECT_EQ(items[0].indent, 1);
  EXPECT_EQ(items[0].itemData, 0);
  EXPECT_EQ(items[0].text.substr(0, 14), "Shell test set");
  EXPECT_TRUE(items[0].expanded);
  struct Expect {
    const char* end;
    int indent, data;
  } expected[] = {{"Documents", 2, 0}, {"(BOOK.CBK)", 3, -1}, {"(NOTES.TXT)", 3, -1}, {"Data", 2, 0},
                  {"(PERSON)", 3, -1}, {"(HOUSE)", 3, -1},     {"(FAMDAT)", 3, -1}};
  for (const Expect& e : expected) {
    int i = item(w, e.end);
    ASSERT_GE(i, 0) << e.end;
    EXPECT_EQ(items[size_t(i)].indent, e.indent) << e.end;
    EXPECT_EQ(items[size_t(i)].itemData, e.data) << e.end;
  }
  // The last four items are always the Search heading at indent 2 followed by the three set-wide
  // search nodes at indent 3.
  EXPECT_EQ(items[items.size() - 4].text, "Search");
  EXPECT_EQ(items[items.size() - 4].indent, 2);
  const char* nodes[] = {"Global document search", "Search all field labels", "Search all code labels"};
  for (int k = 0; k < 3; ++k) {
    const auto& node = items[items.size() - 3 + size_t(k)];
    EXPECT_EQ(node.text, nodes[k]);
    EXPECT_EQ(node.indent, 3);
    EXPECT_EQ(node.itemData, 0);
  }
  // The same set in other letter case is not opened twice; a set that does not open leaves nothing.
  std::string other = set.path;
  // Lowercases the path; when the path has no capitals the copy equals it and the duplicate check
  // is skipped.
  for (char& c : other) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (other != set.path) {
    nolk2::OpenSet(other);
    EXPECT_EQ(prompts.lastText(), other + " is already open.");
  }
  // A set file that does not exist and an empty path both leave the one window and one MDI
  // subwindow in place.
  nolk2::OpenSet(set.dir.file("NONE.SET"));
  EXPECT_EQ(nolk2::OpenSetWindows.size(), 1u);
  EXPECT_EQ(frame->area()->subWindowList().size(), 1);
  nolk2::OpenSet("");
  EXPECT_EQ(nolk2::OpenSetWindows.size(), 1u);
}

TEST_F(SetWindow, OutlineFileLevelsAndHeadingsBecomeIndentsAndItemData) {
  harness::TempDir dir;
  // The outline file the set window reads: each line is a level number and a text. Line ends may
  // be CRLF, LF or a lone CR, and leading zeros in the level are dropped, as the expected list
  // shows.
  const std::string path = dir.file("NOLK1234");
  harness::writeFile(path, "01 Survey\r\n02 Documents\r\n3 Guide \t(book.cbk)\r\n02 Data\r\n03 Group\n"
                           "3 Persons (1990) \t(person.dat)\r4 Totals \t(POP.DAT)\r\n");
  nolk2::SetChild w;
  w.LoadOutline(path);
  // LoadOutline deletes the file once it has read it.
  EXPECT_FALSE(std::filesystem::exists(path));
  std::vector<std::tuple<int, int, std::string>> got;
  for (const auto& it : w.outline()->items()) got.emplace_back(it.indent, it.itemData, it.text);
  // Lines with a tab and a bracketed file name get item data -1, all others 0; the text keeps its
  // tab and the space before it.
  EXPECT_EQ(got, (std::vector<std::tuple<int, int, std::string>>{{1, 0, "Survey"},
                                                                  {2, 0, "Documents"},
                                                                  {3, -1, "Guide \t(book.cbk)"},
                                                                  {2, 0, "Data"},
                                                                  {3, 0, "Group"},
                                                                  {3, -1, "Persons (1990) \t(person.dat)"},
                                                                  {4, -1, "Totals \t(POP.DAT)"}}));
  // The tree shows the flat list: the dat item hangs under the heading above it.
  EXPECT_EQ(w.outline()->widgetItem(6)->parent(), w.outline()->widgetItem(5));
  // Everything hangs under the single level-1 item.
  EXPECT_EQ(w.outline()->topLevelItemCount(), 1);
}

TEST_F(SetWindow, ClickingAnItemOpensItsWindowWithItsWords) {
  nolk2::SetChild* w = open(set.path);
  ASSERT_NE(w, nullptr);
  // A document item opens its document window straight away, with no pop-up.
  w->chooseItem(item(w, "(BOOK.CBK)"));
  // A dat of the outline (its name need not end in "dat") pops up the dat menu.
  choosePopUp("mnuBrowseData");
  w->chooseItem(item(w, "(PERSON)"));
  // The chosen dat's name is left in `DialogResultText` for the menu command.
  EXPECT_EQ(nolk2::DialogResultText, "PERSON");
  choosePopUp("mnuTabulateData");
  w->chooseItem(item(w, "(FAMDAT)"));
  // Headings and the set's label open nothing.
  nolk2::setPopupRunner([](QMenu& m) { ADD_FAILURE() << "pop-up " << m.objectName().toStdString(); });
  for (const char* heading : {"Documents", "Data", "Search"}) w->chooseItem(item(w, heading));
  w->chooseItem(0);
  // Hits: the words of the line, whatever the label holds.
  w->UpdateGFLB("(HOUSE), Households (private) , found with 'region' in field labels.\r"
                "(PERSON), Respondent's persons , found with 'income' in field labels.");
  EXPECT_EQ(under(w, "Search all field labels"),
            (std::vector<std::string>{"(PERSON), Respondent's persons , found with 'income' in field labels.",
                                      "(HOUSE), Households (private) , found with 'region' in field labels."}));
  EXPECT_TRUE(w->outline()->item(item(w, "Search all field labels")).expanded);
  // A field-label hit opens its dat with the quoted words as field words; a code-label hit passes
  // them as code words, and a document hit opens the document with its words.
  w->chooseItem(item(w, "'income' in field labels."));
  w->UpdateGCLB("(PERSON), Respondent's persons , found with 'high income' in code labels.");
  w->chooseItem(item(w, "in code labels."));
  w->UpdateGDS("(NOTES.TXT), Archive notes (1998) , 'wage' found: 1");
  w->chooseItem(item(w, "found: 1"));
  // Each entry is kind, name, field words and code words; the last three come from the hits added
  // under the search nodes.
  EXPECT_EQ(opened, (std::vector<Opened>{{"doc", "BOOK.CBK", "", ""},
                                         {"dat", "PERSON", "", ""},
                                         {"tab", "FAMDAT", "", ""},
                                         {"dat", "PERSON", "income", ""},
                                         {"dat", "PERSON", "", "high income"},
                                         {"doc", "NOTES.TXT", "wage", ""}}));
  EXPECT_TRUE(w->outline()->isEnabled());
  // The openers recorded the windows of the set.
  EXPECT_EQ(w->DatChildren.size(), 3u);
  EXPECT_EQ(w->LVWChildren.size(), 2u);
  EXPECT_EQ(w->TabChildren.size(), 1u);
}

TEST_F(SetWindow, SearchNodesAreReplacedWithTheirHitsLastFirst) {
  nolk2::SetChild* w = open(set.path);
  ASSERT_NE(w, nullptr);
  const int count = w->outline()->ListCount();
  // The empty piece between the two CRs adds no item, and the order is reversed: "a\rb\r\rc" gives
  // c, b, a.
  w->UpdateGFLB("a\rb\r\rc");
  EXPECT_EQ(under(w, "Search all field labels"), (std::vector<std::string>{"c", "b", "a"}));
  // Each update replaces the node's old hits rather than adding to them.
  w->UpdateGFLB("d");
  EXPECT_EQ(under(w, "Search all field labels"), std::vector<std::string>{"d"});
  w->UpdateGFLB("");
  EXPECT_TRUE(under(w, "Search all field labels").empty());
  // An empty update clears the hits, and the item count returns to what it was before any update.
  EXPECT_EQ(w->outline()->ListCount(), count);
  EXPECT_EQ(w->outline()->items().back().text, "Search all code labels");
  // The set window's menus stand in the frame's menu bar while it is active; with no window left
  // the frame's own are back.
  // (The frame's Options stand before the set window's Help: it has none of its own.)
  EXPECT_EQ(frame->menuBar()->actions()[1]->menu()->objectName(), "mnuSearch");
  const QList<QAction*> setMenus = frame->menuBar()->actions();
  EXPECT_EQ(setMenus[setMenus.size() - 2]->menu()->objectName(), "mnuOptions");
  EXPECT_EQ(setMenus.back()->menu()->objectName(), "mnuHelp");
  EXPECT_TRUE(w->unloadForm());
  // The menu swap happens through queued events, so they are processed before the bar is checked.
  QApplication::processEvents();
  ASSERT_EQ(frame->menuBar()->actions().size(), 3);
  // The first menu is owned by the frame again, no longer by the closed set window.
  EXPECT_EQ(frame->menuBar()->actions()[0]->menu()->parent(), frame.get());
  EXPECT_EQ(frame->menuBar()->actions()[1]->menu()->objectName(), "mnuOptions");
  EXPECT_EQ(frame->menuBar()->actions()[2]->menu()->objectName(), "mnuHelp");
}

TEST_F(SetWindow, ClosingAsksOnlyWithOpenChildrenAndClosesOnlyThisSetsWindows) {
  shellfix::TestSet second;
  nolk2::SetChild* w = open(set.path);
  nolk2::SetChild* v = open(second.path);
  ASSERT_TRUE(w && v);
  // Each set window holds its own Usage object.
  ASSERT_NE(w->SetUsage(), v->SetUsage());
  FakeChild* dat = child("DatChild", w);
  w->DatChildren.push_back(dat);
  FakeChild* doc = child("LVWChild", w);
  w->LVWChildren.push_back(doc);
  FakeChild* othersDat = child("DatChild", v);
  FakeChild* text = child("RTChild", nullptr);
  FakeChild* table = child("DBChild", nullptr);
  // No: everything stays.
  prompts.answer(prompt::No);
  EXPECT_FALSE(w->unloadForm());
  EXPECT_EQ(prompts.prompts.back().text, "All child windows belonging to " + set.path + " will also be closed.  OK?");
  EXPECT_EQ(prompts.prompts.back().caption, std::optional<std::string>("Closing " + set.path));
  // Yes is the default button of the question.
  EXPECT_EQ(prompts.prompts.back().defaultButton, prompt::Yes);
  EXPECT_FALSE(dat->isUnloaded());
  // Yes: this set's windows close, the other set's and the text and table windows stay.
  prompts.answer(prompt::Yes);
  // Only the children on this set's lists are unloaded; a dat of the other set and the windows
  // with no set stay.
  EXPECT_TRUE(w->unloadForm());
  EXPECT_TRUE(dat->isUnloaded());
  EXPECT_TRUE(doc->isUnloaded());
  EXPECT_FALSE(othersDat->isUnloaded());
  EXPECT_FALSE(text->isUnloaded());
  EXPECT_FALSE(table->isUnloaded());
  ASSERT_EQ(nolk2::OpenSetWindows.size(), 1u);
  EXPECT_EQ(nolk2::OpenSetWindows[0].second, v);
  // A child that was opened and closed again asks nothing; the last set leaves the toolbar bare.
  FakeChild* gone = child("DatChild", v);
  v->DatChildren.push_back(gone);
  // A child that has been zapped no longer counts as open, so closing `v` asks nothing, yet it
  // still unloads the other dat child made for `v`.
  gone->Zap();
  prompts.clear();
  EXPECT_TRUE(v->unloadForm());
  EXPECT_TRUE(prompts.prompts.empty());
  EXPECT_TRUE(othersDat->isUnloaded());
  EXPECT_TRUE(nolk2::OpenSetWindows.empty());
  // With no set window left, the set-wide search button on the toolbar is disabled.
  EXPECT_FALSE(frame->button("SearchAllFieldLabels")->isEnabled());

}

TEST_F(SetWindow, RunningTablesAndExportsKeepTheSetOpen) {
  shellfix::TestSet second;
  nolk2::SetChild* w = open(set.path);
  nolk2::SetChild* v = open(second.path);
  ASSERT_TRUE(w && v);
  FakeChild* exporter = child("ASCXChild", w);
  // A connected export child blocks closing with its own message; a connected table child blocks
  // it with another.
  exporter->connected = true;
  EXPECT_FALSE(w->unloadForm());
  EXPECT_EQ(prompts.lastText(), w->caption().toStdString() + " has running exports that must be stopped before closing.");
  exporter->connected = false;
  FakeChild* table = child("TabChild", w);
  table->connected = true;
  EXPECT_FALSE(w->unloadForm());
  EXPECT_EQ(prompts.lastText(), w->caption().toStdString() + " has running tables that must be stopped before closing.");
  // Close all: the set before the running one closes without a question; the rest stays.
  table->connected = false;
  FakeChild* vTable = child("TabChild", v);
  vTable->connected = true;
  FakeChild* text = child("RTChild", nullptr);
  // Close all works through the set windows in order: `w` closes with its exporter without a
  // question, `v` refuses because of its running table, and the text window is left as it was.
  nolk2::CloseAllSetWindows();
  EXPECT_TRUE(w->isUnloaded());
  EXPECT_TRUE(exporter->isUnloaded());
  EXPECT_FALSE(v->isUnloaded());
  EXPECT_FALSE(text->isUnloaded());
  EXPECT_EQ(prompts.lastText(), v->caption().toStdString() + " has running tables that must be stopped before closing.");
  // Once it has stopped, Close all closes the rest, the text window too.
  vTable->connected = false;
  // The text window refuses to close until its flag is cleared.
  text->refuse = false;
  nolk2::CloseAllSetWindows();
  EXPECT_TRUE(v->isUnloaded());
  EXPECT_TRUE(text->isUnloaded());
  // After the second Close all only one loaded form remains.
  EXPECT_EQ(nolk2::loadedForms().size(), 1u);
}

TEST_F(SetWindow, DocumentSearchListsHitsAndOpensTheChosenDocuments) {
  nolk2::SetChild* w = open(set.path);
  ASSERT_NE(w, nullptr);
  harness::ScriptedForms forms;
  forms.expect("GDocSrch", [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), "Searching all documents in " + set.path);
    // The trailing space is kept in `CurrentSearchString`, while the dialog's hits and label quote
    // the words without it.
    harness::child<QLineEdit>(&d, "SearchString")->setText("wage ");
    harness::click(&d, "SearchButton");
    auto* list = harness::child<QListWidget>(&d, "List1");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "(BOOK.CBK), Codebook , 'wage' found: 1");
    EXPECT_EQ(list->item(1)->text(), "(NOTES.TXT), Archive notes (1998) , 'wage' found: 1");
    EXPECT_EQ(harness::child<QLabel>(&d, "SSPanel1")->text(),
              "'wage' found 2 in documents.  Select one or more documents by pressing Ctrl and clicking.");
    // Only the second hit is selected, so only NOTES.TXT is opened.
    list->item(1)->setSelected(true);
    harness::click(&d, "OpenFiles");
  });
  w->GlobalDocumentSearch();
  EXPECT_EQ(nolk2::ChosenDocuments, "NOTES.TXT");
  EXPECT_EQ(nolk2::CurrentSearchString, "wage ");  // as typed
  // The hits are listed under the node last first, the reverse of the dialog's list.
  EXPECT_EQ(under(w, "Global document search"),
            (std::vector<std::string>{"(NOTES.TXT), Archive notes (1998) , 'wage' found: 1",
                                      "(BOOK.CBK), Codebook , 'wage' found: 1"}));
  EXPECT_EQ(opened, (std::vector<Opened>{{"doc", "NOTES.TXT", "wage ", ""}}));
  // Words found nowhere: Open refuses; Cancel clears the node and opens nothing.
  forms.expect("GDocSrch", [&](QDialog& d) {
    harness::child<QLineEdit>(&d, "SearchString")->setText("zebra");
    harness::click(&d, "SearchButton");
    EXPECT_EQ(harness::child<QLabel>(&d, "SSPanel1")->text(), "'zebra' not found.");
    // With nothing found, Open shows the prompt and leaves the dialog up; Esc then closes it and
    // clears the node.
    harness::click(&d, "OpenFiles");
    EXPECT_EQ(prompts.lastText(), "Nothing has been found. Enter a search string and click Search.");
    EXPECT_TRUE(d.isVisible());
    harness::key(&d, Qt::Key_Escape);
  });
  w->GlobalDocumentSearch();
  EXPECT_TRUE(under(w, "Global document search").empty());
  EXPECT_EQ(opened.size(), 1u);
  // Search top with no words goes to the set's scope dialog with "*".
  nolk2::CurrentSearchString.clear();
  forms.expect("GDocSrch", [](QDialog& d) { harness::click(&d, "SearchAll"); });
  forms.expect("SearchAll", [&](QDialog& d) {
    EXPECT_EQ(harness::child<QLineEdit>(&d, "Text1")->text(), "*");
    EXPECT_EQ(d.windowTitle().toStdString(), "Searching " + set.path);
    harness::click(&d, "Cancel");
  });
  w->chooseItem(item(w, "Global document search"));
  // Cancel in the scope dialog leaves result code 0.
  EXPECT_EQ(nolk2::DialogResultCode, 0);
}

TEST_F(SetWindow, LabelSearchesOpenEveryChosenDatAndFallBackToTheScopeDialog) {
  nolk2::SetChild* w = open(set.path);
  ASSERT_NE(w, nullptr);
  nolk2::CurrentSearchString = "income,tax";
  const std::string found = "(PERSON), Respondent's persons , found with 'income,tax' in field labels.\r"
                            "(HOUSE), Households (private) , found with 'income,tax' in field labels.";
  // The result is the words followed by the names of the chosen dats; each named dat is opened
  // with the words as field words.
  usage.answers.push_back({"income,tax,PERSON,HOUSE", "income,tax", found});
  w->SearchAllFieldLabels();
  // Argument 3 carries the dialog caption built from the set path.
  EXPECT_EQ(usage.calls.back(), "field:income,tax:Searching all field labels in " + set.path);
  EXPECT_EQ(opened, (std::vector<Opened>{{"dat", "PERSON", "income,tax", ""}, {"dat", "HOUSE", "income,tax", ""}}));
  EXPECT_EQ(under(w, "Search all field labels").size(), 2u);
  // Cancelled in its dialog with words: the scope dialog follows, and its code-label button runs
  // the code-label search for the same words.
  opened.clear();
  // An empty result, as a cancelled dialog gives, with words still set: the set window then shows
  // the scope dialog with those words, and its AllCodeLabels button uses the second scripted
  // answer.
  usage.answers.push_back({"", "wage", ""});
  usage.answers.push_back({"wage,FAMDAT", "wage", "(FAMDAT), Families , found with 'wage' in code labels."});
  harness::ScriptedForms forms;
  forms.expect("SearchAll", [](QDialog& d) {
    EXPECT_EQ(harness::child<QLineEdit>(&d, "Text1")->text(), "wage");
    harness::click(&d, "AllCodeLabels");
  });
  // The dat windows opened above are shown first; the set window is then made active again, so the
  // toolbar click below reaches it.
  QApplication::processEvents();  // the dat windows open in front before the user goes back to the set
  frame->area()->setActiveSubWindow(w->subWindow());
  frame->buttonClick("SearchAllFieldLabels");
  // The field-label search found nothing this time, so its node was cleared.
  EXPECT_TRUE(under(w, "Search all field labels").empty());
  EXPECT_EQ(usage.calls.back(), "code:wage:Searching all code labels in " + set.path);
  EXPECT_EQ(under(w, "Search all code labels").size(), 1u);
  EXPECT_EQ(opened, (std::vector<Opened>{{"dat", "FAMDAT", "", "wage"}}));
  // An empty answer to its question leaves the words empty: nothing follows.
  usage.answers.push_back({"", "", ""});
  nolk2::CurrentSearchString.clear();
  w->SearchAllCodeLabels();
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(SetWindow, ScopeDialogsReportTheirButtonsCodesAndTheWordsAsTyped) {
  struct Case {
    nolk2::ScopeDialog::Kind kind;
    const char* form;
    const char* button;
    // The result code each button leaves in `DialogResultCode`.
    int16_t code;
  } cases[] = {
      {nolk2::ScopeDialog::Kind::DocSrch, "DocSrch", "SearchButton", 1},
      {nolk2::ScopeDialog::Kind::DocSrch, "DocSrch", "GlobalButton", 4},
      {nolk2::ScopeDialog::Kind::DocSrch, "DocSrch", "FieldLabels", 6},
      {nolk2::ScopeDialog::Kind::DocSrch, "DocSrch", "CodeLabels", 5},
      {nolk2::ScopeDialog::Kind::SearchAll, "SearchAll", "AllFieldLabels", 6},
      {nolk2::ScopeDialog::Kind::SearchAll, "SearchAll", "AllCodeLabels", 5},
      {nolk2::ScopeDialog::Kind::SearchAllFromDat, "SearchAllFromDat", "SearchCodesButton", 2},
      {nolk2::ScopeDialog::Kind::SearchAllFromDat, "SearchAllFromDat", "SearchFieldsButton", 3},
      {nolk2::ScopeDialog::Kind::SearchAllFromDat, "SearchAllFromDat", "Cancel", 0},
  };
  harness::ScriptedForms forms;
  for (const Case& c : cases) {
    nolk2::CurrentSearchString = "income tax";
    forms.expect(c.form, [&](QDialog& d) {
      auto* text = harness::child<QLineEdit>(&d, "Text1");
      // The box opens with the current words, all selected.
      EXPECT_EQ(text->selectedText(), "income tax");
      EXPECT_EQ(d.windowTitle(), "Searching PERSON");
      // Leading spaces are kept: any button with a nonzero code stores the words exactly as typed.
      text->setText("  income tax");
      harness::click(&d, c.button);
    });
    nolk2::ScopeDialog dialog(c.kind);
    // `fn` supplies the name shown in the title.
    dialog.fn = "PERSON";
    forms::runModal(dialog);
    EXPECT_EQ(nolk2::DialogResultCode, c.code) << c.button;
    // Code 0 (Cancel) clears the current words.
    EXPECT_EQ(nolk2::CurrentSearchString, c.code ? "  income tax" : "") << c.button;
  }
  // Esc cancels, whatever the box holds.
  forms.expect("DocSrch", [](QDialog& d) { harness::key(&d, Qt::Key_Escape); });
  // Esc gives code 0 and clears the words, as Cancel does.
  nolk2::ScopeDialog esc(nolk2::ScopeDialog::Kind::DocSrch);
  forms::runModal(esc);
  EXPECT_EQ(nolk2::DialogResultCode, 0);
  EXPECT_EQ(nolk2::CurrentSearchString, "");
}

}  // namespace

namespace {

TEST_F(SetWindow, CommandsWithoutAnOpenerOpenNothingAndTheFrameClosesThroughItsChildren) {
  nolk2::SetChild* w = open(set.path);
  ASSERT_NE(w, nullptr);
  // With the openers emptied, menu commands open nothing and show no prompt.
  nolk2::windowOpeners() = {};
  prompts.clear();
  choosePopUp("mnuAsciiExport");
  w->chooseItem(item(w, "(PERSON)"));
  choosePopUp("mnuExtract");
  w->chooseItem(item(w, "(HOUSE)"));
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
  EXPECT_TRUE(w->outline()->isEnabled());
  EXPECT_TRUE(w->ASCXChildren.empty());
  // Closing the frame: a child that refuses keeps it open; then it closes with every window.
  FakeChild* text = child("RTChild", nullptr);
  // A refusing child stops the frame from closing; once it agrees, the frame closes along with
  // every set window.
  text->refuse = true;
  EXPECT_FALSE(frame->close());
  EXPECT_FALSE(text->isUnloaded());
  text->refuse = false;
  EXPECT_TRUE(frame->close());
  EXPECT_TRUE(text->isUnloaded());
  EXPECT_TRUE(nolk2::OpenSetWindows.empty());
}

}  // namespace

#include "Usage.h"

namespace {

// The label searches through the object library's own Usage dialogs.
TEST_F(SetWindow, LabelSearchesFindLabelsAcrossTheSetsDats) {
  // Registered after SetUp's double under the same name, so this set window talks to the object
  // library's own Usage class and its dialogs.
  automation::registerClass("NOLKInProcessDLL.Usage", [] { return std::make_shared<nolk::Usage>(); });
  nolk2::SetChild* w = open(set.path);
  ASSERT_NE(w, nullptr);
  harness::ScriptedForms forms;
  // The dialog lists exactly one hit; selecting it and pressing OpenDocuments opens that dat and
  // puts the hit under the node.
  forms.expect("GFlbSrch", [](QDialog& d) {
    auto* list = harness::child<QListWidget>(&d, "List1");
    ASSERT_EQ(list->count(), 1);
    list->item(0)->setSelected(true);
    harness::click(&d, "OpenDocuments");
  });
  nolk2::CurrentSearchString = "income";
  w->SearchAllFieldLabels();
  EXPECT_EQ(under(w, "Search all field labels"),
            std::vector<std::string>{"(PERSON), Respondent's persons , found with 'income' in field labels."});
  forms.expect("GClbSrch", [](QDialog& d) {
    auto* list = harness::child<QListWidget>(&d, "List1");
    ASSERT_EQ(list->count(), 1);
    list->item(0)->setSelected(true);
    harness::click(&d, "OpenDocuments");
  });
  nolk2::CurrentSearchString = "north";
  w->SearchAllCodeLabels();
  ASSERT_EQ(under(w, "Search all code labels").size(), 1u);
  // Only the leading dat name is checked, since the rest of the code-label hit text comes from the
  // real search.
  EXPECT_EQ(under(w, "Search all code labels")[0].substr(0, 7), "(HOUSE)");
  // The hits under the nodes open their dats again with their words.
  w->chooseItem(item(w, "in field labels."));
  w->chooseItem(item(w, "in code labels."));
  EXPECT_EQ(opened, (std::vector<Opened>{{"dat", "PERSON", "income", ""},
                                         {"dat", "HOUSE", "", "north"},
                                         {"dat", "PERSON", "income", ""},
                                         {"dat", "HOUSE", "", "north"}}));
}

}  // namespace
