// The server's windows in process, driven headless: the wizard chooses the fields of PERSON, adds
// HOUSE as a second level, selects records and starts; the options dialog chooses every output;
// the client receives the file names in writer order and one Finished; each data line carries its
// household's fields. Also the status line, the tips and the commands that refuse.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>

#include "Shell.h"
#include "forms_harness.h"
#include "survey.h"

namespace {

using nolkascx::FileChild;
using nolkascx::Frame;

// The client's callback object: drops its reference inside Finished, as the export window does.
class Client : public automation::Object {
 public:
  std::shared_ptr<nolkascx::ExportServer> server;
  std::vector<std::string> names;
  int finished = 0;
  std::vector<std::pair<int32_t, int32_t>> progress;
  automation::Variant invoke(std::string_view member, automation::CallKind, std::vector<automation::Variant>& a) override {
    if (member == "ExportName") names.push_back(a.at(1).toString());
    if (member == "ExportProgress") progress.emplace_back(a.at(1).toLong(), a.at(2).toLong());
    if (member == "Finished") {
      ++finished;
      if (server) server->DropObjectReference(shared_from_this());
    }
    return {};
  }
};

// Selects the rows of the field dialog whose first column is one of `names`, then Select.
void pick(QDialog& d, const std::vector<std::string>& names) {
  auto* tree = harness::child<QTreeWidget>(&d, "FieldList");
  ASSERT_NE(tree, nullptr);
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree->topLevelItem(i);
    if (std::find(names.begin(), names.end(), item->text(0).toStdString()) != names.end()) item->setSelected(true);
  }
  harness::click(&d, "SelectButton");
}

class Shell : public survey::Fixture {
 protected:
  void SetUp() override {
    harness::qtApp();
    setenv("SOURCE_DATE_EPOCH", "315626635", 1);  // Wednesday, Jan 2, 1980, 02:03:55 AM
    survey::Fixture::SetUp();
    std::filesystem::create_directory(dir.file("out"));
    server->Create("T1", placement.setPath, "PERSON");
    server->AddObjectReference(client);
    client->server = server;
  }
  void TearDown() override {
    client->server.reset();
    survey::Fixture::TearDown();
  }
  harness::ScriptedForms forms;
  std::shared_ptr<nolkascx::ExportServer> server = std::make_shared<nolkascx::ExportServer>();
  std::shared_ptr<Client> client = std::make_shared<Client>();
};

// Declining the wizard: Cancel (Esc) in its first field dialog ends the wizard, with none of its
// questions; No to every question ends it too. Either way the frame comes back in front of the
// client's window, with a status line that says what to do next and how to end the export, and
// the export goes on from its menus.
TEST_F(Shell, DecliningTheWizardLeavesTheFrameInFrontSayingWhatIsNext) {
  struct Case {
    bool cancelFields;
    const char* next;
  } cases[] = {
      {true, "Fields...Select (or File...Open of a saved list) chooses the fields to export; closing this window "
             "ends the export."},
      {false, "Export...Start begins the export; closing this window ends it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancelFields);
    server = std::make_shared<nolkascx::ExportServer>();
    client = std::make_shared<Client>();
    server->Create("T2", placement.setPath, "PERSON");
    server->AddObjectReference(client);
    client->server = server;
    sink.prompts.clear();
    Frame frame(*server);
    frame.load();
    QWidget other;  // the client's window, in front of the frame meanwhile
    forms.expect("SelFlds", [&](QDialog& d) {
      other.show();
      other.activateWindow();
      if (c.cancelFields) d.reject();
      else pick(d, {"HH", "SEX"});
    });
    if (!c.cancelFields) sink.answer(prompt::No).answer(prompt::No).answer(prompt::No);
    frame.show();
    EXPECT_TRUE(harness::waitUntil([&] { return forms.pending() == 0 && sink.pending() == 0 && frame.AskedAboutExport; }));
    std::vector<std::string> asked;
    for (const prompt::Prompt& p : sink.prompts) asked.push_back(p.caption.value_or(""));
    const std::vector<std::string> questions = {"Add file?", "Select records?", "Export start?"};
    EXPECT_EQ(asked, c.cancelFields ? std::vector<std::string>() : questions);
    EXPECT_EQ(client->finished, 0);
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(harness::waitUntil([&] { return frame.isActiveWindow(); }));
    const std::string status = frame.statusText();
    EXPECT_EQ(status.substr(status.rfind("records.  ") + 10), c.next);
    client->server.reset();
  }
}

TEST_F(Shell, TheWizardLeadsFromFieldsToAFinishedHierarchicalExport) {
  Frame frame(*server);
  frame.load();
  ASSERT_NE(frame.base(), nullptr);
  EXPECT_EQ(frame.windowTitle().toStdString(), "NOLK ASCII Export Interface Version 2.0");
  EXPECT_EQ(frame.base()->windowTitle().toStdString(), "Field list for base file PERSON");
  EXPECT_EQ(frame.statusText(), "Base file: PERSON.  Selection: all, 5 of 5 records.  ");

  const std::string target = dir.file("out/survey.exp");
  forms.expect("SelFlds", [](QDialog& d) { pick(d, {"HH", "PN", "SEX", "AGE"}); });
  sink.answer(prompt::Yes);  // Add file?
  forms.expect("SelDatH", [](QDialog& d) {
    auto* list = harness::child<QListWidget>(&d, "List1");
    ASSERT_EQ(list->count(), 1);  // only the household dat is of a lower level
    list->setCurrentRow(0);
    harness::click(&d, "SelectButton");
  });
  forms.expect("SelFlds", [](QDialog& d) { pick(d, {"REGION", "HHINC"}); });
  sink.answer(prompt::Yes);  // Select records?
  forms.expect("BldQuery", [](QDialog& d) {
    harness::child<QPlainTextEdit>(&d, "Text1")->setPlainText("HH:1 to 3");
    harness::click(&d, "SelectButton");
  });
  sink.answer(prompt::Yes);             // Export start?
  sink.answer(prompt::OK, target);      // the destination dialog of the options
  forms.expect("OutputOptions", [](QDialog& d) {
    for (const char* box : {"Codebook", "SasInput", "SPSSInput", "QuentaInput", "BeyondInput"}) harness::click(&d, box);
    harness::click(&d, "Export");
  });
  // The wizard starts when the shown frame gives the base list the focus; the added window's
  // fields are asked for when its own list gets the focus.
  frame.show();
  EXPECT_TRUE(harness::waitUntil([&] {
    // As a window manager does, the frame comes back to the front when a dialog over it closed.
    if (frame.isVisible() && !frame.isActiveWindow() && !QApplication::activeModalWidget()) frame.activateWindow();
    return forms.pending() == 0 && sink.pending() == 0 && client->finished;
  }));
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(sink.pending(), 0u) << sink.lastText();

  ASSERT_EQ(frame.windows.size(), 2u);
  EXPECT_EQ(frame.windows[1]->windowTitle().toStdString(), "Field list for added file HOUSE");
  EXPECT_EQ(frame.base()->Exp1.Selection(), "  HH:1 to 3");
  const std::string out = dir.file("out/");
  EXPECT_EQ(client->names, std::vector<std::string>({out + "survey.cbk", out + "survey.sas", out + "surveyf.sas",
                                                     out + "survey.sps", out + "survey.qes", out + "survey.chk",
                                                     out + "survey.ivs", out + "SEX.ivn", out + "AGE.ivn",
                                                     out + "REGION.ivn", out + "HHINC.ivn", target}));
  EXPECT_EQ(client->finished, 1);
  std::string expected;
  const auto houses = survey::householdRecords();
  for (const auto& p : survey::persons()) {
    if (p.hh > 3) continue;
    const std::string r = survey::personRecord(p), h = houses[size_t(p.hh - 1)];
    expected += r.substr(0, 3) + r.substr(3, 2) + r.substr(5, 1) + r.substr(7, 3) + h.substr(3, 1) + h.substr(4, 8) + "\r\n";
  }
  EXPECT_EQ(harness::readFile(target), expected);
  EXPECT_EQ(frame.statusText().substr(frame.statusText().size() - 7), "Success");
  // Every program file as it should be (the folder written @DIR@; UPDATE_GOLDEN=1 rewrites them, to
  // be read line by line before they are committed).
  for (const char* name : {"survey.cbk", "survey.sas", "surveyf.sas", "survey.sps", "survey.qes", "survey.chk",
                           "survey.ivs", "SEX.ivn", "AGE.ivn", "REGION.ivn", "HHINC.ivn"}) {
    std::string text = harness::readFile(out + name);
    for (size_t at; (at = text.find(dir.str())) != std::string::npos;) text.replace(at, dir.str().size(), "@DIR@");
    const std::string gold = std::string(GOLDEN_DIR) + "/" + name;
    if (std::getenv("UPDATE_GOLDEN")) harness::writeFile(gold, text);
    EXPECT_EQ(text, harness::readFile(gold)) << name;
  }
}

TEST_F(Shell, CommandsThatRefuseSaySo) {
  Frame frame(*server);
  frame.load();
  EXPECT_TRUE(frame.windowState() & Qt::WindowMaximized);  // as it will show
  // A person export can add its households.
  EXPECT_TRUE(frame.CanAddFile());
  EXPECT_FALSE(frame.base()->close());
  EXPECT_EQ(sink.lastText(), "This window cannot be closed.");
  struct Case {
    std::string answer, message;
    int interval;
  };
  for (const Case& c : {Case{"0", "Notification points less than 1 cannot be used.", 100},
                        Case{"32001", "Notification points greater than 32,000 cannot be used.", 100},
                        Case{"abc", "Non-numeric values can't be used.", 100}, Case{"32000", "", 32000}}) {
    sink.clear();
    sink.answer(prompt::OK, c.answer);
    frame.SetNotification();
    EXPECT_EQ(frame.run.NotificationInterval, c.interval) << c.answer;
    if (!c.message.empty()) {
      EXPECT_EQ(sink.lastText(), c.message);
    }
  }
  // Tips on and off.
  auto action = [&](const char* name) {
    for (QAction* a : frame.findChildren<QAction*>())
      if (a->objectName() == name) return a->toolTip().toStdString();
    return std::string("no such button");
  };
  EXPECT_EQ(action("new"), "Start with a new, empty field list.");
  EXPECT_EQ(action("tips"), "Turn off tips.");
  frame.tips(false);
  EXPECT_EQ(action("new"), "New");  // only its word
  EXPECT_EQ(action("tips"), "Turn on tips.");
  // Closing the frame ends the conversation: one Finished.
  frame.close();
  EXPECT_EQ(client->finished, 1);
}

TEST_F(Shell, TheFrameShowsTheBaseAndAnAddedWindowSideBySide) {
  Frame frame(*server);
  frame.load();
  frame.base()->setFields({"HH", "PN", "SEX", "AGE", "R[1]", "R[2]", "R[3]", "WT", "CODE", "LONGC", "NOTE"});
  frame.WizardStarted = true;
  frame.show();
  frame.activateWindow();
  ASSERT_TRUE(harness::waitUntil([&] { return frame.isActiveWindow(); }));
  forms.expect("SelFlds", [](QDialog& d) { pick(d, {"HH", "REGION", "HHINC"}); });
  sink.answer(prompt::No);  // the wizard's next questions are not wanted here
  sink.answer(prompt::No);
  frame.OpenAddedFile("HOUSE");
  frame.AskedAboutExport = true;
  ASSERT_TRUE(harness::waitUntil([&] { return frame.windows.size() == 2 && forms.pending() == 0; }));
  frame.area()->setActiveSubWindow(frame.base()->sub);
  frame.findChild<QAction*>(QStringLiteral("TileVert"))->trigger();
  EXPECT_LT(frame.base()->sub->geometry().right(), frame.windows[1]->sub->geometry().left());
  EXPECT_EQ(frame.windows[1]->fields(), std::vector<std::string>({"HH", "REGION", "HHINC"}));
  EXPECT_TRUE(frame.windows[0]->isVisible());
  EXPECT_TRUE(frame.windows[1]->isVisible());
  const QPixmap shot = frame.grab();
  EXPECT_FALSE(shot.isNull());
  if (const char* keep = std::getenv("NOLK_SCREENSHOT")) shot.save(QString::fromLocal8Bit(keep));
  frame.close();
}

// The focus as the window system moves it: an added window asks for its fields whenever its list
// gets the focus while empty (not when the frame only comes back to the front after a dialog), the
// base window takes the focus once fields were chosen, and the add-file question follows each time.
TEST_F(Shell, AnAddedWindowAsksForItsFieldsWheneverItsEmptyListGetsTheFocus) {
  Frame frame(*server);
  frame.load();
  frame.base()->setFields({"HH", "PN"});
  frame.WizardStarted = frame.AskedAboutRecords = frame.AskedAboutExport = true;
  frame.show();
  frame.activateWindow();
  ASSERT_TRUE(harness::waitUntil([&] { return frame.isActiveWindow() && QApplication::focusWidget() == frame.base()->List1; }));
  auto toFront = [&] {
    frame.activateWindow();
    ASSERT_TRUE(harness::waitUntil([&] { return frame.isActiveWindow(); }));
    QApplication::processEvents();
  };

  // Opening the window focuses its empty list: the dialog, cancelled, leaves the focus there.
  forms.expect("SelFlds", [](QDialog& d) { harness::click(&d, "Cancel"); });
  frame.OpenAddedFile("HOUSE");
  ASSERT_EQ(frame.windows.size(), 2u);
  FileChild* added = frame.windows[1];
  toFront();  // the list has the focus back: no new dialog
  EXPECT_EQ(forms.shown.size(), 1u);
  EXPECT_EQ(frame.focusWidget(), added->List1);
  EXPECT_TRUE(frame.AskedAboutAdded);  // the question followed (nothing more may be added)

  // The user goes to the base list and back: asked again; with fields the base list takes the focus.
  frame.AskedAboutAdded = false;
  QTest::mouseClick(frame.base()->List1->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(frame.focusWidget(), frame.base()->List1);
  forms.expect("SelFlds", [](QDialog& d) { pick(d, {"REGION"}); });
  QTest::mouseClick(added->List1->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(added->fields(), std::vector<std::string>({"REGION"}));
  EXPECT_EQ(frame.focusWidget(), frame.base()->List1);
  EXPECT_TRUE(frame.AskedAboutAdded);
  toFront();

  // A list with fields asks for none; the question still follows.
  frame.AskedAboutAdded = false;
  QTest::mouseClick(added->List1->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(frame.focusWidget(), added->List1);
  EXPECT_EQ(forms.shown.size(), 2u);
  EXPECT_TRUE(frame.AskedAboutAdded);
  frame.close();
}

TEST_F(Shell, FieldListFilesRoundTripAndADamagedOneIsCheckedNameByName) {
  Frame frame(*server);
  frame.load();
  FileChild* base = frame.base();
  EXPECT_EQ(base->SaveName, "PERSON.kfl");
  base->setFields({"HH", "PN", "SEX", "AGE", "R[1]", "R[2]", "R[3]", "WT"});
  const std::string saved = dir.file("out/fields.kfl");
  sink.answer(prompt::OK, saved);  // the save dialog
  base->Save();
  EXPECT_EQ(harness::readFile(saved), "HH,PN,SEX,AGE,R[1],R[2],R[3]\r\n,WT");
  EXPECT_EQ(base->SaveName, saved);
  base->NewObject();
  EXPECT_TRUE(base->fields().empty());
  sink.answer(prompt::OK, saved);  // the open dialog
  base->OpenObject();
  EXPECT_EQ(base->fields(), std::vector<std::string>({"HH", "PN", "SEX", "AGE", "R[1]", "R[2]", "R[3]", "WT"}));
  // A damaged file: bytes that are no names are offered for deletion; No clears the list.
  const std::string damaged = dir.file("out/damaged.kfl");
  harness::writeFile(damaged, std::string("HH,\x01\xff\0garbage,SEX", 17));
  sink.answer(prompt::OK, damaged).answer(prompt::Yes);
  base->OpenObject();
  EXPECT_EQ(base->fields(), std::vector<std::string>({"HH", "SEX"}));
  sink.answer(prompt::OK, damaged).answer(prompt::No);
  base->OpenObject();
  EXPECT_TRUE(base->fields().empty());
}

}  // namespace
