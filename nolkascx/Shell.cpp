// The windows of the ASCII export server (see Shell.h).
#include "Shell.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "FrameDialogs.h"
#include "FrameParts.h"
#include "OutputOptions.h"
#include "fieldlist.h"
#include "forms.h"
#include "fundo2.h"
#include "fylo2.h"
#include "prompt.h"
#include "shell.h"

namespace nolkascx {

namespace {

// Asks a yes/no question through the shared prompt with its first flag set; returns true for yes.
bool ask(const std::string& text, const std::string& title) { return nolk::AskYesNo(true, text, title); }
// Shows a plain message with no icon and returns once the user dismisses it.
void tell(const std::string& text) { prompt::message(text, prompt::Icon::None); }

// Help > Search of a server that asks for the words: an empty answer does nothing.
void SearchHelpContents() {
  // A cancelled box gives no value and an empty answer gives an empty string; neither starts a
  // search.
  const std::optional<std::string> words = forms::InputBox("Enter search string.", "Search help contents.", "");
  if (words && !words->empty()) forms::SearchHelp(ProgramHelpFile(), *words);
}

// The hourglass pointer while it lives, shown after one message pump; nothing when `on` is false.
class Busy {
 public:
  // With `on` false it neither sets the cursor nor pumps, so the destructor has nothing to
  // restore.
  explicit Busy(bool on) : on_(on) {
    if (!on_) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // One pass of the message loop lets the hourglass appear before the slow call that follows in
    // the caller's scope.
    automation::pumpOnce();
  }
  ~Busy() {
    if (on_) QApplication::restoreOverrideCursor();
  }
  // Copies are refused so that each override pushed is restored exactly once, by the one object
  // that pushed it.
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  const bool on_;
};

// Turns a collection into strings. Items are read 1-based, from 1 to Count(). A null collection
// gives an empty vector.
std::vector<std::string> entries(const nolk::Collection& c) {
  std::vector<std::string> out;
  if (!c) return out;
  for (int32_t i = 1; i <= c->Count(); ++i) out.push_back(c->Item(i).toString());
  return out;
}

// Adds a named action to `menu`. With an empty `fn` the action is shown but has no handler. The
// menu is the connection's context, so the handler goes with the menu.
QAction* item(QMenu* menu, const char* name, const char* caption, std::function<void()> fn) {
  QAction* a = menu->addAction(QString::fromUtf8(caption));
  a->setObjectName(QString::fromLatin1(name));
  if (fn) QObject::connect(a, &QAction::triggered, menu, [fn] { fn(); });
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File windows

FileChild::FileChild(Frame& frame, bool base, const std::string& datName)
    : QWidget(nullptr), isBase(base), frame_(frame) {
  // The object name tells base and added windows apart; the Exp1.Use call and the field lookups
  // below depend on the set already opened by Frame::load.
  setObjectName(base ? QStringLiteral("BaseChild") : QStringLiteral("AddedChild"));
  Exp1.Use(frame.nolk->Usage(), datName);
  window.exp = &Exp1;
  DatName = datName;
  TableName = fylo2::fileStub(datName);
  SaveName = fylo2::fileStub(datName) + ".kfl";
  setWindowTitle(QString::fromStdString((base ? "Field list for base file " : "Field list for added file ") + datName));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  List1 = new QListWidget(this);
  List1->setObjectName(QStringLiteral("List1"));
  List1->setFlow(QListView::TopToBottom);
  List1->setWrapping(true);
  List1->setResizeMode(QListView::Adjust);
  List1->installEventFilter(this);
  layout->addWidget(List1);
  QFont bold = font();
  // The window's own font, and so its title in the workspace, is bold except for a base window
  // when the regularBaseFont hook is set; the list is then set back to regular.
  bold.setBold(!(base && frame.hooks.regularBaseFont));
  setFont(bold);
  QFont regular = List1->font();
  regular.setBold(false);
  List1->setFont(regular);
  connect(List1, &QListWidget::itemClicked, this, [this] { ShowSelectedField(); });
  // "a" asks for every field with its label; each entry starts with the field name and a blank,
  // which ShowSelectedField relies on.
  FieldsAndLabels = std::make_shared<automation::Collection>();
  frame.usage.GetFieldsAndLabels(Exp1.DatUsage(), "a", FieldsAndLabels);
  buildMenus();
}

FileChild::~FileChild() {
  // The shared routine empties the collection it filled in the constructor before the window goes.
  if (FieldsAndLabels) frame_.usage.EmptyCollection(FieldsAndLabels);
  // The menus are made without a parent and live only in `menus`, so this window deletes them; the
  // frame's menu bar shows them but does not own them.
  for (QMenu* m : menus) delete m;
}

// Builds this window's menu set, which Frame::showMenusOf puts on the menu bar whenever this
// window is the active one. Base windows also get Records; added windows also get Window > Base
// file. Some captions and the Save shortcut come from the frame's hooks.
void FileChild::buildMenus() {
  auto menu = [this](const char* name, const char* caption) {
    auto* m = new QMenu(QString::fromUtf8(caption));
    m->setObjectName(QString::fromLatin1(name));
    menus.push_back(m);
    return m;
  };
  QMenu* file = menu("mnuFile", "&File");
  item(file, "mnuFileNew", "&New", [this] { NewObject(); });
  item(file, "mnuFileOpen", "&Open", [this] { OpenObject(); });
  QAction* save = item(file, "mnuFileSave", "&Save", [this] { Save(); });
  if (frame_.hooks.saveShortcut) save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
  file->addSeparator();
  item(file, "mnuFileExit", "E&xit", [this] { frame_.server.endProcess(); });
  QMenu* edit = menu("mnuEdit", "&Edit");
  item(edit, "mnuEditSearch", "&Search", [this] { Search(); })->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
  if (isBase) {
    QMenu* records = menu("mnuRecords", "&Records");
    item(records, "mnuRecordsSelect", "&Select", [this] { RecordsSelect(); });
    item(records, "mnuRecordsClear", "&Clear", [this] { RecordsClear(); });
  }
  QMenu* fieldsMenu = menu("mnuFields", "&Fields");
  item(fieldsMenu, "mnuFieldsSelect", "&Select", [this] { ChooseFields(); });
  QMenu* exportMenu = menu("mnuExport", "&Export");
  item(exportMenu, "mnuExportAdd", "&Add file", [this] { frame_.AddFile(); });
  const ShellHooks& hooks = frame_.hooks;
  item(exportMenu, "mnuExportTarget", isBase ? "&Select target" : hooks.addedTarget.c_str(),
       [this] { frame_.SelectTarget(); });
  item(exportMenu, "mnuExportNotification", (isBase ? hooks.baseNotification : hooks.addedNotification).c_str(),
       [this] { frame_.SetNotification(); });
  exportMenu->addSeparator();
  item(exportMenu, "mnuExportStart", "&Start", [this] { frame_.Start(); });
  QMenu* win = menu("mnuWindow", "&Window");
  item(win, "mnuWindowTileH", "Tile horizontally", [this] { TileHorz(); });
  item(win, "mnuWindowTileV", "Tile vertically", [this] { TileVert(); });
  item(win, "mnuWindowCascade", "&Cascade", [this] { Cascade(); });
  if (!isBase) {
    win->addSeparator();
    item(win, "mnuWindowBase", "&Base file", [this] {
      // Brings the base window to the front and focuses its list; the focus event then runs the
      // base list's handling in eventFilter.
      if (FileChild* b = frame_.base()) {
        if (b->sub) frame_.area()->setActiveSubWindow(b->sub);
        b->List1->setFocus();
      }
    });
  }
  QMenu* help = menu("mnuHelp", "&Help");
  item(help, "mnuHelpContents", "&Contents", [] { forms::ShowHelp(ProgramHelpFile(), 0); });
  // Without the helpSearchBox hook the item is built with an empty function and does nothing when
  // chosen.
  item(help, "mnuHelpSearch", "&Search", frame_.hooks.helpSearchBox ? std::function<void()>([] { SearchHelpContents(); })
                                                                   : std::function<void()>());
  help->addSeparator();
  item(help, "mnuHelpAbout", "&About", [] { ShowAbout(); });
}

// The list's current names, top to bottom; it is copied into window.fields before a run and after
// a Delete.
std::vector<std::string> FileChild::fields() const {
  std::vector<std::string> out;
  for (int i = 0; i < List1->count(); ++i) out.push_back(List1->item(i)->text().toStdString());
  return out;
}

// The list and window.fields are set together so the export sees what the user sees.
void FileChild::setFields(const std::vector<std::string>& names) {
  List1->clear();
  for (const std::string& n : names) List1->addItem(QString::fromStdString(n));
  window.fields = names;
}

// Puts the chosen field's "name label" entry in the frame's status text. An entry matches only
// when the name is followed by a blank: for AGE, "AGE Age in years" matches, but "AGEGROUP ..."
// does not, because its next character is 'G'.
void FileChild::ShowSelectedField() {
  QListWidgetItem* current = List1->currentItem();
  frame_.CurrentFieldText.clear();
  // With no current item, or one that is not selected, the field text stays cleared.
  if (current && current->isSelected()) {
    const std::string name = current->text().toStdString();
    for (const std::string& e : entries(FieldsAndLabels))
      if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == ' ') {
        frame_.CurrentFieldText = e;
        break;
      }
  }
  frame_.UpdateStatus("");
}

// The tip depends on window kind and on whether the list is empty; with tips off it becomes an
// empty tooltip.
void FileChild::SetListTip() {
  const char* tip = "";
  if (frame_.tipsOn()) {
    const bool empty = List1->count() == 0;
    if (isBase)
      tip = empty ? "Choose fields with menu Fields...Select, OR, records with Records...Select."
                  : "Choose records with menu Records...Select, OR, Export with Export...Start.";
    else
      tip = empty ? "Choose fields with menu Fields...Select." : "Export with menu Export...Start.";
  }
  List1->setToolTip(QString::fromLatin1(tip));
}

void FileChild::Cascade() { nolk2::CascadeWindows(*frame_.area()); }
void FileChild::TileHorz() { nolk2::TileWindows(*frame_.area(), true); }
void FileChild::TileVert() { nolk2::TileWindows(*frame_.area(), false); }

void FileChild::NewObject() {
  // The plainNew hook empties a base list but leaves an added list's fields in place, only
  // dropping its selection. Neither path refreshes the status or the tip.
  if (frame_.hooks.plainNew) {
    if (isBase) {
      setFields({});
    } else {
      // The list's text made empty: no field stays selected, the fields stay.
      List1->clearSelection();
      List1->setCurrentItem(nullptr);
    }
    return;
  }
  setFields({});
  ShowSelectedField();
  SetListTip();
}

void FileChild::OpenObject() {
  // An empty path means the picker was cancelled.
  const std::string path = nolk::PickFileName(false, false, "", frame_.hooks.fieldListFilter, "Opening a field list file.");
  if (path.empty()) return;
  // SaveName takes the chosen path before the read, so it is kept even when the read then fails.
  SaveName = path;
  std::vector<std::string> names;
  if (!ReadFieldListFile(path, names)) return;
  // Names read from the file are passed, with this file's field entries, to ValidateFieldList
  // before they are shown.
  ValidateFieldList(names, entries(FieldsAndLabels));
  setFields(names);
}

void FileChild::Save() {
  // The picker starts from SaveName, which the constructor sets to the data file's stub plus
  // ".kfl".
  const std::string path = nolk::PickFileName(true, true, SaveName, frame_.hooks.fieldListFilter, "Saving a field list file.");
  if (path.empty()) return;
  SaveName = path;
  // A field list that cannot be written is said so: the user would think it saved.
  if (!WriteFieldListFile(path, fields())) tell("Unable to write " + path + ".");
}

void FileChild::Search() {
  // ShowFind edits SearchString in place, so the last search is offered again next time. Only the
  // base window trims it.
  ShowFind(SearchString, frame_.tipsOn(), this);
  if (isBase) SearchString = fundo2::trim(SearchString);
  List1->setFocus();
  if (SearchString.empty()) return;
  // Field names are compared whole and without regard to case; the first match becomes current and
  // the search stops.
  for (int i = 0; i < List1->count(); ++i)
    if (fundo2::sameIgnoringCase(List1->item(i)->text().toStdString(), SearchString)) {
      List1->setCurrentRow(i);
      return;
    }
  tell("Field " + SearchString + " not found.");
}

// Returns false when the selector gives an empty answer. StartWizard uses that to tell a refusal
// apart from a choice. The answer is comma-separated text that replaces the whole list.
bool FileChild::ChooseFields() {
  const std::string answer =
      frame_.usage.SelectFields(Exp1.DatUsage(), 0, frame_.hooks.fieldLimit, FieldsAndLabels, frame_.tipsOn(),
                                "Selecting fields for export from " + DatName, 5200, ProgramHelpFile(), false);
  if (answer.empty()) return false;
  setFields(ListFromCommaText(answer));
  SetListTip();
  return true;
}

void FileChild::RecordsSelect() {
  // An empty selection means every record; a present one must be confirmed before it is cleared.
  const std::string current = Exp1.Selection();
  if (!current.empty()) {
    char count[32];
    // %.15g prints a whole count of records without a decimal part: 1234.0 shows as "1234".
    std::snprintf(count, sizeof count, "%.15g", Exp1.SelectedRecords());
    if (!ask("Current selection: " + current + " selects " + count + " records.  Is it OK to clear this subset?",
             "Records are currently selected in " + Exp1.DisplayName()))
      return;
    RecordsClear();
  }
  // The quietRecordsSelect hook drops the hourglass for both slow steps.
  const bool busy = !frame_.hooks.quietRecordsSelect;
  nolk::Collection keys = std::make_shared<automation::Collection>();
  {
    Busy hourglass(busy);
    // "k" fills `keys` with the fields the query builder offers; the hourglass lasts only while
    // they are fetched.
    frame_.usage.GetFieldsAndLabels(Exp1.DatUsage(), "k", keys);
  }
  std::string answer = frame_.usage.BuildQuery(Exp1.DatUsage(), keys, current, frame_.tipsOn(),
                                               "Selecting records in " + Exp1.DisplayName(), 1050, ProgramHelpFile());
  if (answer.empty()) return;
  // Line breaks become blanks so the expression is kept on one line for the selection and its
  // message.
  for (char& c : answer)
    if (c == '\r' || c == '\n') c = ' ';
  answer = "  " + answer;  // as the shared routine puts its blank before each piece
  {
    Busy hourglass(busy);
    Exp1.setSelection(answer);
  }
  // The expression is checked by its result: a query matching no record is reported and then
  // undone.
  if (Exp1.SelectedCount() == 0) {
    tell("No records are selected by '" + answer + "'...expression ignored.");
    // Ignored as the message says: the records selected before the command stay selected (every
    // record when there was no selection), so no export writes an empty file.
    Exp1.setSelection(current);
  }
  frame_.UpdateStatus("");
}

void FileChild::RecordsClear() {
  // An empty selection selects every record; the status line then shows "all".
  Exp1.setSelection("");
  frame_.UpdateStatus("");
}

void FileChild::Zap() {
  // The base window stays: without it nothing could start the export or end it.
  if (isBase) {
    tell("This window cannot be closed.");
    return;
  }
  // The frame drops the window from its export lists before the window closes.
  frame_.remove(this);
  unload();
}

void FileChild::unload() {
  // The flag lets closeEvent accept this one close; any other close request is refused.
  unloading_ = true;
  // Inside the workspace, closing the sub-window closes this widget with it.
  if (sub) sub->close();
  else close();
}

void FileChild::closeEvent(QCloseEvent* event) {
  if (!unloading_) {
    tell("This window cannot be closed.");
    event->ignore();
    return;
  }
  event->accept();
}

// Watches the list for Delete and for focus; every event still goes on to the base class, so none
// is swallowed here.
bool FileChild::eventFilter(QObject* watched, QEvent* event) {
  if (watched == List1 && event->type() == QEvent::KeyRelease &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && List1->currentItem()) {
    const int row = List1->currentRow();
    // takeItem hands the item over, so it is deleted here. The row above then becomes current;
    // deleting row 0 leaves no row chosen here.
    delete List1->takeItem(row);
    window.fields = fields();
    if (row > 0) List1->setCurrentRow(row - 1);
    ShowSelectedField();
    SetListTip();
  }
  if (watched == List1 && event->type() == QEvent::FocusIn) {
    // `moved` is true only when the focus comes from a different list, which keeps an added window
    // from asking again on every refocus of the same list.
    const bool moved = frame_.focusedList != List1;
    frame_.focusedList = List1;
    ShowSelectedField();
    // StartWizard returns at once after its first call, so only the base list's first focus with a
    // client connected starts the questions.
    if (isBase && frame_.server.ClientConnected()) frame_.StartWizard();
    // With the addedAsksOnFirstFocus hook, an added window asks for its fields and goes on with
    // the questions once, on its first focus only.
    if (!isBase && frame_.hooks.addedAsksOnFirstFocus && !focusedOnce) {
      focusedOnce = true;
      ChooseFields();
      frame_.AskAboutAdded();
    }
    if (!isBase && !frame_.hooks.addedAsksOnFirstFocus && moved) addedListFocused();
  }
  return QWidget::eventFilter(watched, event);
}

// For an empty added list, asks for its fields after one pump, then continues the question
// sequence.
void FileChild::addedListFocused() {
  // The questions may end the export and unload the frame's windows, this one included.
  QPointer<FileChild> self(this);
  if (List1->count() == 0) {
    // The pump can run events that remove this window; the QPointer then reads null and the method
    // stops.
    automation::pumpOnce();
    if (!self) return;
    ChooseFields();
    // Once fields are chosen, focus returns to the base list.
    if (self && List1->count() > 0 && frame_.base()) frame_.base()->List1->setFocus();
  }
  if (self) frame_.AskAboutAdded();
}

// ---------------------------------------------------------------------------------------------
// The frame

Frame::Frame(ExportServer& s) : QMainWindow(nullptr), server(s), run(host()) {
  // The object names set here and on the toolbar buttons are how tips() and the button handler
  // find the buttons.
  setObjectName(QStringLiteral("MDI"));
  area_ = new QMdiArea(this);
  setCentralWidget(area_);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("StatusBar1"));
  statusBar()->addWidget(status_, 1);
  auto* toolbar = addToolBar(QStringLiteral("Toolbar1"));
  toolbar->setObjectName(QStringLiteral("Toolbar1"));
  // Each button shows its key's picture; its word is what the button says without tips.
  const struct {
    const char* key;
    const char* word;
    const char* description;
  } keys[] = {{"new", "New", "Create a new text file."},
              {"open", "Open", "Open a set, a text file, or data base table."},
              {"save", "Save", "Save current object."},
              {nullptr, nullptr, nullptr},
              {"search", "Search", "Search object in current window."},
              {nullptr, nullptr, nullptr},
              {"Cascade", "Cascade", "Cascade windows."},
              {"TileHorz", "Tile horizontally", "Tile windows horizontally."},
              {"TileVert", "Tile vertically", "Tile windows vertically."},
              {"ChooseWindow", "Choose window", "Choose windows to minimize, close or activate."},
              {nullptr, nullptr, nullptr},
              {"tips", "Tips", "Turns tips on or off."}};
  toolbar->addSeparator();
  // A null row is a separator; every other row becomes a button whose object name is its key.
  for (const auto& k : keys) {
    if (!k.key) {
      toolbar->addSeparator();
      continue;
    }
    QAction* a = toolbar->addAction(nolk2::ToolPicture(QString::fromLatin1(k.key)), QString::fromLatin1(k.word));
    a->setObjectName(QString::fromLatin1(k.key));
    a->setStatusTip(QString::fromUtf8(k.description));
    buttons_.push_back(a);
    const std::string key = k.key;
    connect(a, &QAction::triggered, this, [this, key] {
      // Pending events run first so the active sub-window is current before it is read.
      QApplication::processEvents();
      QMdiSubWindow* active = area_->activeSubWindow();
      auto* child = active ? qobject_cast<FileChild*>(active->widget()) : nullptr;
      // Tips and Choose window work with no file window; every other button needs an active file
      // window and otherwise does nothing.
      if (key == "tips") tips(tips_->isChecked());
      else if (key == "ChooseWindow") ShowChooseWindow(*this);
      else if (!child) return;
      else if (key == "new") child->NewObject();
      else if (key == "open") child->OpenObject();
      else if (key == "save") child->Save();
      else if (key == "search") child->Search();
      else if (key == "Cascade") child->Cascade();
      else if (key == "TileHorz") child->TileHorz();
      else if (key == "TileVert") child->TileVert();
    });
    // Tips is the only checkable button and starts checked; tipsOn() reads its state.
    if (key == "tips") {
      a->setCheckable(true);
      a->setChecked(true);
      tips_ = a;
    }
  }
  auto* file = new QMenu(QStringLiteral("&File"), this);
  // Added with no function, so this item does nothing.
  item(file, "mnuFileAdd", "&Add", nullptr);
  file->addSeparator();
  item(file, "mnuFileExit", "E&xit", [this] { server.endProcess(); });
  auto* help = new QMenu(QStringLiteral("&Help"), this);
  item(help, "mnuHelpContents", "&Contents", [] { forms::ShowHelp(ProgramHelpFile(), 0); });
  item(help, "mnuHelpSearch", "&Search", [this] {
    if (hooks.helpSearchBox) SearchHelpContents();
  });
  help->addSeparator();
  item(help, "mnuHelpAbout", "&About", [] { ShowAbout(); });
  // These two menus are shown whenever no file window is active.
  noChildMenus_ = {file, help};
  showMenusOf(nullptr);
  // Each activation swaps in the active window's menus. With a file window active, all buttons are
  // enabled and the list's tip is refreshed.
  connect(area_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
    auto* child = w ? qobject_cast<FileChild*>(w->widget()) : nullptr;
    showMenusOf(child);
    if (!child) return;
    SetButtonsToFileChild();
    child->SetListTip();
  });
  // The size it takes when the user restores it; it opens maximized.
  resize(800, 600);
  // The frame opens maximized, and 800 by 600 is the size it takes when restored.
  setWindowState(windowState() | Qt::WindowMaximized);
}

Frame::~Frame() {
  // The workspace's windows that outlive this part of the frame are hidden by the base class, which
  // activates them in turn: that must no longer reach this frame's menus.
  disconnect(area_, nullptr, this, nullptr);
  // File windows go first: their controls close their dats before the set goes with `nolk`.
  for (FileChild* w : windows) delete w;
  // The list is emptied so nothing later in teardown reaches the deleted windows through it.
  windows.clear();
  // So do windows that left the export and wait for their deferred delete: the base class would
  // delete them after the members they use.
  for (FileChild* w : findChildren<FileChild*>()) delete w;
}

// Routes the run's callbacks to this frame and its server. The status goes to the status line,
// progress and names go to the client, and shutting down goes through sendFinished so the close
// does not tell the client twice.
void Frame::wireRunEvents(RunEvents& events) {
  events.status = [this](const std::string& s) { UpdateStatus(s); };
  events.pump = [] { automation::pumpOnce(); };
  events.sendExportName = [this](const std::string& n) { server.SendExportName(n); };
  events.sendExportProgress = [this](int32_t todo, int32_t done) { server.SendExportProgress(todo, done); };
  events.shutDownClient = [this] { sendFinished(); };
  events.endedAs = [this](int32_t ending) { server.setRunEnding(ending); };
}

// Called while `run` is being initialised; the lambdas only capture `this` and run later, when the
// frame is complete.
RunHost Frame::host() {
  RunHost h;
  wireRunEvents(h);
  // The dialog writes its result straight into the run's target and choices.
  h.chooseTarget = [this] { ShowOutputOptions(this, tipsOn(), run.ExportFollows, run.ExportTarget, run.choices); };
  // Finds the child whose FileWindow is `w` by address and focuses its list.
  h.focusList = [this](FileWindow& w) {
    for (FileChild* c : windows)
      if (&c->window == &w) c->List1->setFocus();
  };
  h.hideFrame = [this] { hide(); };
  h.unloadFrame = [this] { unload(); };
  h.sendExportSubProcess = [this](const std::string& s) { server.SendExportSubProcess(s); };
  h.clientConnected = [this] { return server.ClientConnected(); };
  h.endProcess = [this] { server.endProcess(); };
  // SOURCE_DATE_EPOCH fixes the time the program files show (reproducible outputs), in UTC.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    // The value is read as whole seconds in base 10. The clock then returns that same instant on
    // every call; without the variable, the RunHost's own clock stays.
    const std::time_t t = std::time_t(std::strtoll(epoch, nullptr, 10));
    h.clock = [t] {
      std::tm out{};
      // gmtime_r fills `out` as broken-down UTC time, so the local time zone does not change the
      // shown time.
      gmtime_r(&t, &out);
      return out;
    };
  }
  return h;
}

void Frame::load() {
  setWindowTitle(hooks.caption.empty() ? QStringLiteral("NOLK ASCII Export Interface Version 2.0")
                                       : QString::fromStdString(hooks.caption));
  // Tips are set before the buttons are limited, then the set is opened; the base window's
  // constructor needs the open set.
  tips(true);
  SetButtonsToNoChildren();
  nolk->Use(server.SetPath(), 0);
  // A zero usage means the set did not open; the error is thrown before any window is made.
  if (nolk->Usage() == 0) throw automation::ComError(automation::kFail, "Nolk", "The set cannot be opened.");
  run.SetPath = server.SetPath();
  OpenBaseFile();
  UpdateStatus("");
}

bool Frame::tipsOn() const { return tips_ && tips_->isChecked(); }

// Every button's tooltip is cleared first. With tips on, each gets its built-in text, and a
// hooks.tips entry with the same key, applied after, overrides it.
void Frame::tips(bool on) {
  const std::pair<const char*, const char*> texts[] = {
      {"new", "Start with a new, empty field list."}, {"open", "Open a field list file."},
      {"save", "Save current field list."},          {"search", "Search field list."},
      {"Cascade", "Cascade windows."},                {"TileHorz", "Tile windows horizontally."},
      {"TileVert", "Tile windows vertically."},       {"ChooseWindow", "Choose windows to minimize, close or activate."},
      {"tips", "Turn off tips."}};
  statusBar()->setToolTip(QString());
  for (QAction* a : buttons_) {
    a->setToolTip(QString());
    if (!on) continue;
    for (const auto& [key, tip] : texts)
      if (a->objectName() == QLatin1String(key)) a->setToolTip(QString::fromUtf8(tip));
    for (const auto& [key, tip] : hooks.tips)
      if (a->objectName() == QString::fromStdString(key)) a->setToolTip(QString::fromStdString(tip));
  }
  // With tips off, only the Tips button keeps a tooltip, saying how to turn them back on.
  if (!on && tips_) tips_->setToolTip(QStringLiteral("Turn on tips."));
}

std::string Frame::statusText() const { return status_->text().toStdString(); }

// Builds the status line from the base file, its selection and counts, the current field and then
// either `s` or the pending next step: e.g. "Base file: X.dat.  Selection: all, 120 of 120
// records.  AGE Age in years.  " followed by the step.
void Frame::UpdateStatus(const std::string& s) {
  FileChild* b = base();
  std::string text = "Base file: " + server.DatName() + ".  Selection: ";
  if (b) {
    char counts[64];
    std::snprintf(counts, sizeof counts, "%.15g of %.15g", b->Exp1.SelectedRecords(), b->Exp1.TotalRecords());
    text += (b->Exp1.Selection().empty() ? std::string("all") : b->Exp1.Selection()) + ", " + counts + " records.  ";
  }
  if (!CurrentFieldText.empty()) text += CurrentFieldText + ".  ";
  status_->setText(QString::fromStdString(text + (s.empty() ? nextStep_ : s)));
}

// With no file window only New, Open and Tips stay enabled.
void Frame::SetButtonsToNoChildren() {
  for (QAction* a : buttons_) {
    const QString k = a->objectName();
    a->setEnabled(k == QLatin1String("new") || k == QLatin1String("open") || k == QLatin1String("tips"));
  }
}

void Frame::SetButtonsToFileChild() {
  for (QAction* a : buttons_) a->setEnabled(true);
}

void Frame::showMenusOf(FileChild* child) {
  // Clearing takes the menus off the bar without deleting them; they stay with their window or the
  // frame.
  menuBar()->clear();
  for (QMenu* m : child ? child->menus : noChildMenus_) menuBar()->addMenu(m);
}

// With no data file name from the server, no base window is opened. Otherwise the base window is
// the first in `windows`, and the run's window list is reset to it alone.
void Frame::OpenBaseFile() {
  if (server.DatName().empty()) return;
  auto* child = new FileChild(*this, true, server.DatName());
  windows.push_back(child);
  run.ExportWindows = {&child->window};
  if (hooks.windowsChanged) hooks.windowsChanged();
  child->sub = area_->addSubWindow(child);
  child->show();
}

void Frame::OpenAddedFile(const std::string& name) {
  if (name.empty()) return;
  auto* child = new FileChild(*this, false, name);
  windows.push_back(child);
  run.ExportWindows.push_back(&child->window);
  if (hooks.windowsChanged) hooks.windowsChanged();
  child->sub = area_->addSubWindow(child);
  child->show();
  // The new window's list takes the focus, which asks for its fields: at once while the frame is
  // the active window, else as soon as it is back at the front (the choice of dat had the focus).
  area_->setActiveSubWindow(child->sub);
  child->List1->setFocus();
  if (isVisible() && !isActiveWindow()) activateWindow();
}

// An added file is allowed only when the base file is hierarchical (level not 0), is not a
// population file, and the windows are fewer than its level. For a level-3 base, one or two
// windows allow another and three do not.
bool Frame::CanAddFile() {
  FileChild* b = base();
  return b && int(windows.size()) < b->Exp1.HierLevel() && b->Exp1.HierLevel() != 0 && !b->Exp1.IsPopFile();
}

void Frame::AddFile() {
  if (!CanAddFile()) {
    tell("No additional files may be added to the export.");
    return;
  }
  std::vector<int16_t> levels;
  for (FileChild* w : windows) levels.push_back(w->Exp1.HierLevel());
  levels.push_back(0);  // the dialog reads one element more than the levels taken
  // A cancelled choice gives an empty name, which OpenAddedFile ignores.
  OpenAddedFile(usage.SelectDatHierarchically(nolk->Usage(), levels, tipsOn(),
                                              "Selecting a data file hierarchically from " + server.SetPath(), hooks.addFileHelpId,
                                              ProgramHelpFile()));
}

// Drops every non-base window whose hierarchy level equals the child's, not just the child, then
// rebuilds the run's window list from what is kept.
void Frame::remove(FileChild* child) {
  const int16_t level = child->Exp1.HierLevel();
  std::vector<FileChild*> kept;
  run.ExportWindows.clear();
  for (FileChild* w : windows)
    if (w == base() || w->Exp1.HierLevel() != level) kept.push_back(w);
  windows = kept;
  for (FileChild* w : windows) run.ExportWindows.push_back(&w->window);
  if (hooks.windowsChanged) hooks.windowsChanged();
}

void Frame::SetNotification() {
  std::optional<std::string> answer = forms::InputBox("Update of percentage exported will occur after how many records?",
                                                      "Setting the notification point.",
                                                      std::to_string(run.NotificationInterval));
  // A cancelled box or an empty answer keeps the current interval.
  if (!answer || answer->empty()) return;
  char* end = nullptr;
  const double v = std::strtod(answer->c_str(), &end);
  // The whole text must parse: "12abc" stops at 'a' and is refused, and so is text with no number
  // at all.
  if (end == answer->c_str() || *end != 0) {
    tell("Non-numeric values can't be used.");
    return;
  }
  // The value is rounded to the nearest whole number under the current rounding mode, then checked
  // against 1..32000: "2.5" becomes 2 in the default mode; "40000" is refused.
  const double n = std::nearbyint(v);
  if (n < 1) tell("Notification points less than 1 cannot be used.");
  else if (n > 32000) tell("Notification points greater than 32,000 cannot be used.");
  else run.NotificationInterval = int(n);
}

void Frame::SelectTarget() {
  // A selectTarget hook replaces the dialog; either way the base list takes the focus back.
  if (hooks.selectTarget) {
    hooks.selectTarget();
    if (base()) base()->List1->setFocus();
    return;
  }
  // A target chosen from the menu is not followed by an export.
  run.ExportFollows = false;
  ShowOutputOptions(this, tipsOn(), false, run.ExportTarget, run.choices);
  if (base()) base()->List1->setFocus();
}

void Frame::Start() {
  // A client may let the server object go inside a callback of the run (it drops its reference in
  // Finished); the object, and this frame that it owns, must outlive the run and whoever called
  // Start, so the last reference goes from the event loop.
  std::shared_ptr<automation::Object> keep = server.weak_from_this().lock();
  // Each window's list is copied into the FileWindow the run reads, so deletions and edits made in
  // the list are seen.
  for (FileChild* w : windows) w->window.fields = w->fields();
  nextStep_.clear();
  if (hooks.start) hooks.start();
  else run.Start();
  // The empty lambda holds `keep` until the event loop runs it, so the last reference goes only
  // after this call has returned.
  if (keep) QTimer::singleShot(0, qApp, [keep] {});
}

// The question sequence runs once per frame: fields, then an added file, records, and the export,
// each asked at most once through the Asked flags.
void Frame::StartWizard() {
  if (WizardStarted) return;
  WizardStarted = true;
  // Cancelling the first thing the wizard asks declines the wizard: none of its questions follow,
  // and the frame says what to do next.
  if (base() && !base()->ChooseFields() && base()->List1->count() == 0) {
    AskedAboutAdded = AskedAboutRecords = AskedAboutExport = true;
    ShowNextStep();
    return;
  }
  // Otherwise the sequence goes on with the added file.
  AskAboutAdded();
}

void Frame::AskAboutAdded() {
  // On yes, AskedAboutAdded stays false and the sequence pauses. The new window's list gets the
  // focus, and its handling in eventFilter calls back into this method.
  if (CanAddFile() && !AskedAboutAdded) {
    if (ask("This set is hierarchical. A file can be added to the export. "
            "Would you like to add another file to the export at this time?"
            "  (This can be done later using the Export...Add file main menu item.)",
            "Add file?")) {
      AddFile();
      return;
    }
  }
  AskedAboutAdded = true;
  AskAboutRecords();
}

void Frame::AskAboutRecords() {
  if (!AskedAboutRecords && base()) {
    const bool yes = ask("Currently all records will be exported from " + server.DatName() +
                             ". Would you like to select a subset of records for export at this time?"
                             "  (This can be done later using the Records...Select main menu item.)",
                         "Select records?");
    // Set before the selection runs so that nothing reached from inside it asks again; it is set
    // again below for the case with no base window.
    AskedAboutRecords = true;
    if (yes) {
      automation::pumpOnce();
      base()->RecordsSelect();
    }
  }
  AskedAboutRecords = true;
  AskAboutExport();
}

void Frame::AskAboutExport() {
  automation::pumpOnce();
  // Export is offered only when the base list has fields; a yes starts the run and ends the
  // sequence.
  if (!AskedAboutExport && base() && base()->List1->count() > 0) {
    const bool yes = ask("An export can be done now that fields are selected. "
                         "Would you like to select the target and begin the export at this time?"
                         "  (This can be done later using the Export...Start main menu item.)",
                         "Export start?");
    AskedAboutExport = true;
    if (yes) {
      Start();
      return;
    }
  }
  AskedAboutExport = true;
  ShowNextStep();
}

void Frame::ShowNextStep() {
  // Does nothing once the frame is unloaded or hidden, as after a run that ended the export.
  if (unloaded_ || !isVisible()) return;
  nextStep_ = base() && base()->List1->count() > 0
                  ? "Export...Start begins the export; closing this window ends it."
                  : "Fields...Select (or File...Open of a saved list) chooses the fields to export; closing "
                    "this window ends the export.";
  UpdateStatus("");
  // The client's window may have come in front meanwhile: this one is where the export goes on.
  raise();
  activateWindow();
}

void Frame::unload() {
  // A second call does nothing, so close() runs once at most.
  if (unloaded_) return;
  unloaded_ = true;
  close();
}

void Frame::sendFinished() {
  // Marks that the client was told, so closeEvent does not tell it again.
  finishedSent_ = true;
  server.ShutDownClient();
}

void Frame::closeEvent(QCloseEvent* event) {
  // The run's ending has told the client already; a client that kept its reference hears it once.
  if (!finishedSent_) server.ShutDownClient();
  unloaded_ = true;
  event->accept();
}

// ---------------------------------------------------------------------------------------------

void registerExportServer() { registerServer("NolkASCXServer.Export", nullptr); }

// Registers a factory that makes one server per client request and wires its process end, fatal
// handling, frame loading and stop.
void registerServer(const std::string& progId, std::function<void(Frame&)> configure) {
  automation::registerClass(progId, [configure] {
    auto server = std::make_shared<ExportServer>();
    // A run that failed ends the process with a status that says so.
    std::weak_ptr<ExportServer> ended = server;
    server->endProcess = [ended] {
      const std::shared_ptr<ExportServer> s = ended.lock();
      // Exit status 1 only when the run ended as failed; 0 otherwise, including when the server is
      // already gone.
      std::exit(s && s->runEnding() == automation::kRunFailed ? 1 : 0);
    };
    // A fatal message is written first and still tells the client that the export is over; then
    // the process ends at once: its windows are never taken down half way through a call.
    std::weak_ptr<ExportServer> weak = server;
    prompt::setFatalHandler([weak](const std::string& text) {
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
      fylo2::discardPendingReplacements();
      // Held to the end: the client drops its reference inside Finished, and the server and its
      // windows must not go with it while the process ends.
      const std::shared_ptr<ExportServer> s = weak.lock();
      if (s) {
        automation::serveCallsWhileEnding();  // the dialog open now never closes
        s->setRunEnding(automation::kRunFailed);
        s->ShutDownClient();
      }
      std::fflush(nullptr);
      // _Exit ends the process with status 255 without running destructors or exit handlers.
      std::_Exit(255);
    });
    // The frame is shared by loadFrame and stopIt through this one slot; it stays empty until
    // loadFrame runs.
    auto frame = std::make_shared<std::unique_ptr<Frame>>();
    server->loadFrame = [frame, configure](ExportServer& s) {
      *frame = std::make_unique<Frame>(s);
      if (configure) configure(**frame);
      (*frame)->load();
      (*frame)->show();
    };
    server->stopIt = [frame] {
      // A stop before the frame is loaded does nothing; otherwise the stopIt hook replaces the
      // run's own stop.
      if (!*frame) return;
      if ((*frame)->hooks.stopIt) (*frame)->hooks.stopIt();
      else (*frame)->run.StopIt();
    };
    return server;
  });
}

}  // namespace nolkascx
