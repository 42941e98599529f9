// The database export server's windows in process, driven headless: the frame's own caption,
// tips and base window font, Help > Search asking for words, and Export > Start through the target
// dialog and the destination dialog to a finished table that the client hears of; an added window
// asks for its fields at its first focus only. File > New, Records > Select, the menu captions, the
// field lists' tips, adding files, the tiled arrangements and the toolbar's pictures side by side
// with the ASCII export's frame, whose windows these are.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QTreeWidget>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QKeyEvent>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>

#include "../dao/fixture.h"
#include "DbxShell.h"
#include "FrameParts.h"
#include "Shell.h"
#include "fixture.h"
#include "forms_harness.h"

namespace {

using nolkascx::Frame;

class Client : public automation::Object {
 public:
  std::shared_ptr<nolkascx::ExportServer> server;
  std::vector<std::string> names;
  int finished = 0;
  automation::Variant invoke(std::string_view member, automation::CallKind, std::vector<automation::Variant>& a) override {
    if (member == "ExportName") names.push_back(a.at(1).toString());
    if (member == "Finished") {
      ++finished;
      if (server) server->DropObjectReference(shared_from_this());
    }
    return {};
  }
};

class Shell : public dbxtest::Fixture {
 protected:
  void SetUp() override {
    harness::qtApp();
    dbxtest::Fixture::SetUp();
    server->Create("T1", placement.setPath, "HOUSE");
    server->AddObjectReference(client);
    client->server = server;
  }
  void TearDown() override {
    client->server.reset();
    dbxtest::Fixture::TearDown();
  }
  static QAction* action(Frame& f, const char* name) { return f.findChild<QAction*>(QString::fromLatin1(name)); }
  // Chooses a menu item of a file window, by name.
  static void choose(nolkascx::FileChild& w, const char* name) {
    for (QMenu* m : w.menus)
      for (QAction* a : m->actions())
        if (a->objectName() == QLatin1String(name)) return a->trigger();
    ADD_FAILURE() << "no menu item " << name;
  }
  // A frame of the database export (or, with `dbx` false, of the ASCII export), its questions left out.
  std::unique_ptr<Frame> loaded(bool dbx, const std::string& base = "HOUSE") {
    if (base != "HOUSE") {
      others.push_back(std::make_shared<nolkascx::ExportServer>());
      others.back()->Create("T" + std::to_string(others.size() + 1), placement.setPath, base);
    }
    auto frame = std::make_unique<Frame>(base == "HOUSE" ? *server : *others.back());
    if (dbx) nolkdbx::configureFrame(*frame);
    frame->WizardStarted = frame->AskedAboutAdded = frame->AskedAboutRecords = frame->AskedAboutExport = true;
    frame->load();
    if (!dbx) {
      // The ASCII export asks for an added window's fields when its list gets the focus, which
      // takes a frame at the front.
      frame->show();
      frame->activateWindow();
      EXPECT_TRUE(harness::waitUntil([&] { return frame->isActiveWindow(); }));
    }
    return frame;
  }

  // An added window for `dat`, its field dialog (which the ASCII export shows at once) cancelled.
  nolkascx::FileChild* added(Frame& frame, bool dbx, const std::string& dat) {
    if (!dbx) forms.expect("SelFlds", [](QDialog& d) { harness::click(&d, "Cancel"); });
    frame.OpenAddedFile(dat);
    EXPECT_EQ(forms.pending(), 0u);
    return frame.windows.back();
  }

  harness::ScriptedForms forms;
  std::shared_ptr<nolkascx::ExportServer> server = std::make_shared<nolkascx::ExportServer>();
  std::vector<std::shared_ptr<nolkascx::ExportServer>> others;  // servers of other base dats
  std::shared_ptr<Client> client = std::make_shared<Client>();
};

TEST_F(Shell, TheFrameIsTheDatabaseServersAndStartExportsToTheChosenTarget) {
  Frame frame(*server);
  nolkdbx::configureFrame(frame);
  // The first-focus questions are left out here.
  frame.WizardStarted = frame.AskedAboutAdded = frame.AskedAboutRecords = frame.AskedAboutExport = true;
  frame.load();
  ASSERT_NE(frame.base(), nullptr);
  EXPECT_EQ(frame.windowTitle().toStdString(), "NOLK DBX Interface Version 2.0");
  EXPECT_FALSE(frame.base()->font().bold());
  EXPECT_EQ(action(frame, "new")->toolTip().toStdString(), "Start with a new, empty file again.");
  EXPECT_EQ(action(frame, "open")->toolTip().toStdString(), "Open a field list file.");
  frame.base()->setFields({"HH", "NAME"});
  frame.show();
  EXPECT_TRUE(frame.isMaximized());
  if (const char* dir = std::getenv("NOLKDBX_SHOTS")) frame.grab().save(QString::fromUtf8(dir) + "/frame.png");

  // Help > Search asks for the words; an empty answer does nothing more.
  sink.answer(prompt::OK, "");
  for (QMenu* m : frame.base()->menus)
    for (QAction* a : m->actions())
      if (a->objectName() == QLatin1String("mnuHelpSearch")) a->trigger();
  ASSERT_EQ(sink.prompts.size(), 1u);
  EXPECT_EQ(sink.prompts[0].text, "Enter search string.");
  EXPECT_EQ(sink.prompts[0].caption.value_or(""), "Search help contents.");

  // Start: the target dialog, then the destination.
  const std::string destination = out.file("homes.mdb");
  forms.expect("frmTarget", [](QDialog& d) {
    auto* list = harness::child<QListWidget>(&d, "List1");
    list->setCurrentItem(list->findItems(QStringLiteral("Jet 2.x"), Qt::MatchExactly).front());
    harness::click(&d, "cmdSelect");
  });
  sink.answer(prompt::OK, destination);
  frame.Start();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(client->names, std::vector<std::string>({destination + ">homes"}));
  EXPECT_EQ(client->finished, 1);
  auto db = dao::Database::Open(destination, false, true, "");
  EXPECT_EQ(daotest::readAll(*db, "homes").size(), 4u);
}

TEST_F(Shell, AnAddedWindowAsksForItsFieldsAtItsFirstFocusOnly) {
  auto persons = std::make_shared<nolkascx::ExportServer>();
  persons->Create("T2", placement.setPath, "PERSON");
  Frame frame(*persons);
  nolkdbx::configureFrame(frame);
  frame.WizardStarted = frame.AskedAboutAdded = frame.AskedAboutRecords = frame.AskedAboutExport = true;
  frame.load();
  frame.OpenAddedFile("HOUSE");  // no field dialog yet: an unscripted form would fail the test
  ASSERT_EQ(frame.windows.size(), 2u);
  nolkascx::FileChild* added = frame.windows[1];
  EXPECT_TRUE(forms.shown.empty());
  forms.expect("SelFlds", [](QDialog& d) {
    auto* tree = harness::child<QTreeWidget>(&d, "FieldList");
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(0) == QLatin1String("NAME")) tree->topLevelItem(i)->setSelected(true);
    harness::click(&d, "SelectButton");
  });
  QFocusEvent in(QEvent::FocusIn);
  QApplication::sendEvent(added->List1, &in);
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(added->fields(), std::vector<std::string>({"NAME"}));
  QApplication::sendEvent(added->List1, &in);
  EXPECT_EQ(forms.shown.size(), 1u);
}

// File > New: the ASCII export empties either window's list and shows that no field is selected;
// here the base window's list is only emptied (the status line keeps the field it showed) and an
// added window keeps its fields, losing only its selection.
TEST_F(Shell, FileNewDiffersFromTheAsciiExport) {
  for (const bool dbx : {false, true}) {
    SCOPED_TRACE(dbx ? "database export" : "ASCII export");
    std::unique_ptr<Frame> frame = loaded(dbx);
    nolkascx::FileChild* base = frame->base();
    ASSERT_NE(base, nullptr);
    base->setFields({"HH", "NAME"});
    base->List1->setCurrentRow(1);
    base->ShowSelectedField();
    const std::string shown = frame->statusText();
    ASSERT_NE(frame->CurrentFieldText, "");
    choose(*base, "mnuFileNew");
    EXPECT_TRUE(base->fields().empty());
    EXPECT_EQ(frame->CurrentFieldText.empty(), !dbx);
    EXPECT_EQ(frame->statusText() == shown, dbx) << frame->statusText();

    if (!dbx) forms.expect("SelFlds", [](QDialog& d) { harness::click(&d, "Cancel"); });
    frame->OpenAddedFile("PERSON");
    EXPECT_EQ(forms.pending(), 0u);
    ASSERT_EQ(frame->windows.size(), 2u);
    nolkascx::FileChild* added = frame->windows[1];
    added->setFields({"HH", "PN", "AGE"});
    added->List1->setCurrentRow(2);
    choose(*added, "mnuFileNew");
    EXPECT_EQ(added->fields(), dbx ? std::vector<std::string>({"HH", "PN", "AGE"}) : std::vector<std::string>());
    EXPECT_TRUE(added->List1->selectedItems().empty());
  }
}

// Records > Select: the ASCII export lets pending messages run under the hourglass once as the key
// fields load and once as the selection is applied; the database export does neither. Each server
// sets the selection.
TEST_F(Shell, RecordsSelectPumpsNoMessagesUnlikeTheAsciiExport) {
  for (const bool dbx : {false, true}) {
    SCOPED_TRACE(dbx ? "database export" : "ASCII export");
    std::unique_ptr<Frame> frame = loaded(dbx);
    ASSERT_NE(frame->base(), nullptr);
    // Runs whenever messages are let run, noting whether the hourglass is showing; dialogs aside.
    struct Probe : QObject {
      std::vector<bool> hourglass;
      void arm() {
        QTimer::singleShot(0, this, [this] {
          if (!automation::busy()) hourglass.push_back(QApplication::overrideCursor() != nullptr);
          arm();
        });
      }
    } probe;
    probe.arm();
    forms.expect("BldQuery", [](QDialog& d) {
      harness::child<QPlainTextEdit>(&d, "Text1")->setPlainText("HH:1 to 3");
      harness::click(&d, "SelectButton");
    });
    choose(*frame->base(), "mnuRecordsSelect");
    EXPECT_EQ(forms.pending(), 0u);
    EXPECT_EQ(frame->base()->Exp1.Selection(), "  HH:1 to 3");
    EXPECT_EQ(probe.hourglass, dbx ? std::vector<bool>() : std::vector<bool>({true, true}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

// An expression that selects nothing is ignored, as the message says, in both servers: the
// selection stays the one made before (every record when none was made), so the export writes the
// records it wrote before, never an empty table or file.
TEST_F(Shell, AnExpressionThatSelectsNothingIsIgnored) {
  for (const bool dbx : {false, true}) {
    SCOPED_TRACE(dbx ? "database export" : "ASCII export");
    std::unique_ptr<Frame> frame = loaded(dbx);
    nolkascx::FileChild& base = *frame->base();
    auto select = [&](const char* expression) {
      forms.expect("BldQuery", [expression](QDialog& d) {
        harness::child<QPlainTextEdit>(&d, "Text1")->setPlainText(expression);
        harness::click(&d, "SelectButton");
      });
      choose(base, "mnuRecordsSelect");
      EXPECT_EQ(forms.pending(), 0u);
    };
    // No selection made: the whole dat stays selected.
    sink.clear();
    select("HH:100 to 200");
    EXPECT_EQ(sink.lastText(), "No records are selected by '  HH:100 to 200'...expression ignored.");
    EXPECT_EQ(base.Exp1.Selection(), "");
    EXPECT_EQ(base.Exp1.SelectedCount(), 4);
    // A selection made: asked to clear it for the new one, it comes back when the new one is ignored.
    select("HH:1 to 3");
    EXPECT_EQ(base.Exp1.SelectedCount(), 3);
    sink.clear();
    sink.answer(prompt::Yes);
    select("HH:100 to 200");
    ASSERT_EQ(sink.prompts.size(), 2u);
    EXPECT_EQ(sink.prompts[0].text, "Current selection:   HH:1 to 3 selects 3 records.  Is it OK to clear this subset?");
    EXPECT_EQ(sink.lastText(), "No records are selected by '  HH:100 to 200'...expression ignored.");
    EXPECT_EQ(base.Exp1.Selection(), "  HH:1 to 3");
    EXPECT_EQ(base.Exp1.SelectedCount(), 3);
  }
}

// The captions in which the two servers' menus differ, and File > Save's shortcut.
TEST_F(Shell, EachServerCaptionsItsMenusItsOwnWay) {
  struct Row {
    bool dbx, base;
    const char *target, *notification, *save;
  } rows[] = {
      {false, true, "&Select target", "Set &notification ", "Ctrl+S"},
      {false, false, "&Select target", "Set &notification", "Ctrl+S"},
      {true, true, "&Select target", "Set &notification", ""},
      {true, false, "&SelectTarget", "&Set notification", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.dbx ? "database export, " : "ASCII export, ") + (r.base ? "base" : "added"));
    std::unique_ptr<Frame> frame = loaded(r.dbx);
    nolkascx::FileChild* w = r.base ? frame->base() : added(*frame, r.dbx, "PERSON");
    auto caption = [w](const char* name) -> QAction* {
      for (QMenu* m : w->menus)
        for (QAction* a : m->actions())
          if (a->objectName() == QLatin1String(name)) return a;
      return nullptr;
    };
    ASSERT_NE(caption("mnuExportTarget"), nullptr);
    EXPECT_EQ(caption("mnuExportTarget")->text().toStdString(), r.target);
    EXPECT_EQ(caption("mnuExportNotification")->text().toStdString(), r.notification);
    EXPECT_EQ(caption("mnuFileSave")->shortcut().toString().toStdString(), r.save);
  }
}

// Add file: a base of the lowest level takes none; a base of level 3 offers the levels below it
// that the export lacks, one after the other, and then refuses.
TEST_F(Shell, AddFileOffersTheMissingLevelsThenRefuses) {
  const std::string refused = "No additional files may be added to the export.";
  for (const bool dbx : {false, true}) {
    SCOPED_TRACE(dbx ? "database export" : "ASCII export");
    std::unique_ptr<Frame> households = loaded(dbx);
    sink.clear();
    households->AddFile();
    EXPECT_EQ(sink.lastText(), refused);
    EXPECT_EQ(households->windows.size(), 1u);

    std::unique_ptr<Frame> frame = loaded(dbx, "VISIT");
    auto choose = [&](std::vector<std::string> offered, const std::string& chosen) {
      forms.expect("SelDatH", [offered, chosen](QDialog& d) {
        auto* list = harness::child<QListWidget>(&d, "List1");
        std::vector<std::string> names;
        for (int i = 0; i < list->count(); ++i) names.push_back(list->item(i)->text().section(',', 0, 0).toStdString());
        EXPECT_EQ(names, offered);
        list->setCurrentRow(int(std::find(names.begin(), names.end(), chosen) - names.begin()));
        harness::click(&d, "SelectButton");
      });
      if (!dbx) forms.expect("SelFlds", [](QDialog& d) { harness::click(&d, "Cancel"); });
      frame->AddFile();
      // The ASCII export's field dialog comes when the frame is back at the front.
      EXPECT_TRUE(harness::waitUntil([&] { return forms.pending() == 0; }));
      EXPECT_EQ(frame->windows.back()->DatName, chosen);
    };
    choose({"HOUSE", "PERSON"}, "PERSON");
    choose({"HOUSE"}, "HOUSE");
    sink.clear();
    frame->AddFile();
    EXPECT_EQ(sink.lastText(), refused);
    EXPECT_EQ(frame->windows.size(), 3u);
  }
}

// The field list's tip says what to do next, by the window's kind and whether its list is empty:
// set as a window is activated, after its fields are chosen or one is deleted, and after File >
// New where New does more than empty the list; none while tips are off.
TEST_F(Shell, TheFieldListsTipSaysWhatToDoNext) {
  const std::string baseEmpty = "Choose fields with menu Fields...Select, OR, records with Records...Select.";
  const std::string baseFull = "Choose records with menu Records...Select, OR, Export with Export...Start.";
  const std::string addedEmpty = "Choose fields with menu Fields...Select.";
  const std::string addedFull = "Export with menu Export...Start.";
  for (const bool dbx : {false, true}) {
    SCOPED_TRACE(dbx ? "database export" : "ASCII export");
    std::unique_ptr<Frame> frame = loaded(dbx);
    nolkascx::FileChild* base = frame->base();
    nolkascx::FileChild* person = added(*frame, dbx, "PERSON");
    person->focusedOnce = true;  // its first-focus field dialog is not wanted here
    frame->show();
    auto activate = [&](nolkascx::FileChild* w) {
      frame->area()->setActiveSubWindow(nullptr);
      frame->area()->setActiveSubWindow(w->sub);
    };
    auto tip = [](nolkascx::FileChild* w) { return w->List1->toolTip().toStdString(); };
    auto setTips = [&](bool on) {
      if (frame->tipsOn() != on) action(*frame, "tips")->trigger();
    };
    struct Case {
      bool base, fields, tips;
      std::string tip;
    } cases[] = {{true, false, true, baseEmpty},    {true, true, true, baseFull},
                 {false, false, true, addedEmpty},  {false, true, true, addedFull},
                 {true, true, false, ""},           {false, false, false, ""}};
    {
      // The field dialog that the ASCII export shows whenever the empty added list gets the focus
      // is cancelled here; the database export asked at the first focus only.
      struct CancelFields : forms::ModalRunner {
        CancelFields() : previous(forms::setModalRunner(this)) {}
        ~CancelFields() override { forms::setModalRunner(previous); }
        int run(QDialog& d) override {
          EXPECT_EQ(d.objectName(), "SelFlds");
          ++shown;
          return QDialog::Rejected;
        }
        forms::ModalRunner* previous;
        int shown = 0;
      } cancel;
      for (const Case& c : cases) {
        nolkascx::FileChild* w = c.base ? base : person;
        w->setFields(c.fields ? std::vector<std::string>{"HH"} : std::vector<std::string>{});
        setTips(c.tips);
        activate(w);
        EXPECT_EQ(tip(w), c.tip) << (c.base ? "base" : "added") << (c.fields ? " with fields" : "") << (c.tips ? "" : ", tips off");
      }
      EXPECT_EQ(cancel.shown > 0, !dbx);
    }

    setTips(true);
    base->setFields({});
    activate(base);
    forms.expect("SelFlds", [](QDialog& d) {
      auto* tree = harness::child<QTreeWidget>(&d, "FieldList");
      tree->topLevelItem(0)->setSelected(true);
      harness::click(&d, "SelectButton");
    });
    choose(*base, "mnuFieldsSelect");
    ASSERT_EQ(base->fields().size(), 1u);
    EXPECT_EQ(tip(base), baseFull);
    base->List1->setCurrentRow(0);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(base->List1, &release);
    EXPECT_TRUE(base->fields().empty());
    EXPECT_EQ(tip(base), baseEmpty);
    base->setFields({"HH"});
    activate(base);
    choose(*base, "mnuFileNew");
    EXPECT_EQ(tip(base), dbx ? baseFull : baseEmpty);  // the database export's New only empties the list
  }
}

// Tile horizontally lays the windows one above the other and Tile vertically side by side, each
// over the whole workspace, from the Window menu and the toolbar alike; a minimised window keeps
// out of the way.
TEST_F(Shell, TheTwoTilingsArrangeTheWindowsApart) {
  for (const bool dbx : {false, true}) {
    SCOPED_TRACE(dbx ? "database export" : "ASCII export");
    std::unique_ptr<Frame> frame = loaded(dbx);
    nolkascx::FileChild* base = frame->base();
    nolkascx::FileChild* person = added(*frame, dbx, "PERSON");
    person->focusedOnce = true;
    person->setFields({"HH"});  // so that no focus asks for its fields
    frame->show();
    // The frame opens maximized: the workspace is measured once it has its size.
    ASSERT_TRUE(harness::waitUntil([&] { return frame->isVisible() && frame->isMaximized(); }));
    QApplication::processEvents();
    frame->area()->setActiveSubWindow(base->sub);
    const QRect room = frame->area()->viewport()->rect();
    const int w = room.width(), h = room.height();
    struct Way {
      const char *menu, *button;
      QRect first, second;
    } ways[] = {{"mnuWindowTileH", "TileHorz", QRect(0, 0, w, h / 2), QRect(0, h / 2, w, h - h / 2)},
                {"mnuWindowTileV", "TileVert", QRect(0, 0, w / 2, h), QRect(w / 2, 0, w - w / 2, h)}};
    for (const Way& way : ways) {
      for (const bool fromMenu : {true, false}) {
        SCOPED_TRACE(fromMenu ? way.menu : way.button);
        base->Cascade();
        ASSERT_NE(base->sub->geometry(), way.first);
        if (fromMenu) choose(*base, way.menu);
        else action(*frame, way.button)->trigger();
        EXPECT_EQ(base->sub->geometry(), way.first);
        EXPECT_EQ(person->sub->geometry(), way.second);
      }
    }
    person->sub->showMinimized();
    choose(*base, "mnuWindowTileV");
    EXPECT_EQ(base->sub->geometry(), room);
  }
}

// Each toolbar button shows a picture of its own, not its word; with tips on its tooltip says
// what it does, and with tips off only its word remains.
TEST_F(Shell, ToolbarButtonsShowPicturesAndTheirWordsWithoutTips) {
  struct Row {
    const char *key, *word, *asciiTip, *dbxTip;
  } rows[] = {
      {"new", "New", "Start with a new, empty field list.", "Start with a new, empty file again."},
      {"open", "Open", "Open a field list file.", "Open a field list file."},
      {"save", "Save", "Save current field list.", "Save current object."},
      {"search", "Search", "Search field list.", "Search object in current window."},
      {"Cascade", "Cascade", "Cascade windows.", "Cascade windows."},
      {"TileHorz", "Tile horizontally", "Tile windows horizontally.", "Tile windows horizontally."},
      {"TileVert", "Tile vertically", "Tile windows vertically.", "Tile windows vertically."},
      {"ChooseWindow", "Choose window", "Choose windows to minimize, close or activate.",
       "Choose windows to minimize, close or activate."},
      {"tips", "Tips", "Turn off tips.", "Turn off tips."},
  };
  const QImage plain = nolk2::ToolPicture(QString()).pixmap(16, 16).toImage();
  for (const bool dbx : {false, true}) {
    SCOPED_TRACE(dbx ? "database export" : "ASCII export");
    std::unique_ptr<Frame> frame = loaded(dbx);
    frame->show();
    auto* bar = frame->findChild<QToolBar*>(QStringLiteral("Toolbar1"));
    ASSERT_NE(bar, nullptr);
    std::vector<QImage> seen;
    for (const Row& r : rows) {
      QAction* a = action(*frame, r.key);
      ASSERT_NE(a, nullptr) << r.key;
      auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
      ASSERT_NE(button, nullptr) << r.key;
      EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << r.key;
      const QImage picture = a->icon().pixmap(16, 16).toImage();
      EXPECT_NE(picture, plain) << r.key << " has no picture of its own";
      for (const QImage& other : seen) EXPECT_NE(picture, other) << r.key;
      seen.push_back(picture);
      EXPECT_EQ(a->toolTip().toStdString(), dbx ? r.dbxTip : r.asciiTip);
    }
    action(*frame, "tips")->trigger();
    for (const Row& r : rows)
      EXPECT_EQ(action(*frame, r.key)->toolTip().toStdString(), r.key == std::string("tips") ? "Turn on tips." : r.word);
    if (const char* dir = std::getenv("NOLKDBX_SHOTS"))
      bar->grab().save(QString::fromUtf8(dir) + (dbx ? "/dbx-toolbar.png" : "/ascii-toolbar.png"));
  }
}

}  // namespace
