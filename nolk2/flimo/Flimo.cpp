// The quick-tabulation window: start-up, tables built at a cell, status texts, menus and toolbar.
#include "Flimo.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "DesignDialog.h"
#include "DesignOffer.h"
#include "FLRT.h"
#include "FrameParts.h"
#include "Globals.h"
#include "Shared.h"
#include "Splash.h"
#include "TableChart.h"
#include "TableWindowParts.h"
#include "Usage.h"
#include "WorksheetDialogs.h"
#include "automation.h"
#include "forms.h"
#include "nolk.h"
#include "prompt.h"
#include "tabctl.h"
#include "worksheet.h"

namespace nolk2 {

namespace {

constexpr const char* kStartFailure = "Error opening set or data file...terminating.";
constexpr const char* kNoRecodes = "No recodes are attached to this worksheet.";
constexpr const char* kRecodeFilter = "Recode files|*.rcd";

void pump() { QApplication::processEvents(); }
void say(const std::string& text) { prompt::message(text, prompt::Icon::None); }

// Runs a command; an error it raises is shown, never the end of the program.
template <class F>
void guarded(const F& command) {
  try {
    command();
  } catch (const automation::ComError& e) {
    say(e.description());
  } catch (const std::exception& e) {
    say(e.what());
  }
}

// Toolbar buttons in their order, each key also its picture's name.
const char* const kButtons[] = {"new", "open", "save", "print", "cut", "copy", "paste", "search", "next", "tips"};

}  // namespace

// The set path comes from the text before the first comma, stripped of quotes. The dat name is
// read only when a set path was found; with none, both stay empty and startUp asks for them.
FlimoCommandLine SplitFlimoCommandLine(const std::string& line) {
  FlimoCommandLine out;
  out.setPath = StripQuotes(BStrTok(line, ","));
  if (!out.setPath.empty()) out.datName = BStrTok("", "");
  return out;
}

// For example, "\"a b\"" gives "a b", "\"x" is kept as it is, and a lone quote throws, which load
// reports as a start failure.
std::string StripQuotes(const std::string& text) {
  if (text.empty()) return {};
  if (text == "\"") throw std::invalid_argument("a lone double quote");
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// ---------------------------------------------------------------------------------------------

Flimo::Flimo() : tab_(tabctl::makeTab()) {
  setObjectName("Flimo");
  auto* central = new QWidget(this);
  SS1_ = new worksheet::Worksheet(central);
  SS1_->setObjectName("SS1");
  OfferSheetDialogHelp(*SS1_, [] { return HelpFile; });
  FieldInfo_ = new QLabel(central);
  FieldInfo_->setObjectName("FieldInfo");
  FieldInfo_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(SS1_, 1);
  layout->addWidget(FieldInfo_);
  setCentralWidget(central);
  statusBar()->setObjectName("StatusBar1");
  // The selection's panel takes what the others beside it leave: a text longer than it keeps its
  // count and sum whole, and is there whole in the panel's tooltip. The messages have the line
  // below to themselves, whole, on as many lines as they take.
  auto* lines = new QWidget(statusBar());
  auto* stacked = new QVBoxLayout(lines);
  stacked->setContentsMargins(0, 0, 0, 0);
  stacked->setSpacing(2);
  auto* row = new QHBoxLayout;
  stacked->addLayout(row);
  for (int i = 0; i < 4; ++i) {
    // Panel 1 is a StatusPanel that stretches in the row, panels 2 and 3 are plain labels beside
    // it, and panel 4 is the message panel on its own line below.
    panels_[i] = i == 0 ? new forms::StatusPanel(lines) : i == 3 ? new MessagePanel(lines) : new QLabel(lines);
    panels_[i]->setObjectName(QString("Panel%1").arg(i + 1));
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (i < 3) row->addWidget(panels_[i], i == 0 ? 1 : 0);
    else stacked->addWidget(panels_[i]);
  }
  statusBar()->addWidget(lines, 1);
  Toolbar1_ = addToolBar("Toolbar1");
  Toolbar1_->setObjectName("Toolbar1");
  chart_ = new TableChart(this, *SS1_, [] { return HelpFile; });
  buildMenus();

  tabctl::Tab* tab = tab_.get();
  // Each cell the control raises is written, the progress panel updated, and events pumped only
  // when the sheet is updated during the build.
  connect(tab, &tabctl::Tab::TextCell, this,
          [this](int32_t row, int32_t col, const std::string& text, const std::string& align) {
            OutText(row, col, text, align);
            ShowBuildProgress();
            if (UpdateDuringBuild_) pumpDuringBuild();
          });
  connect(tab, &tabctl::Tab::NumberCell, this,
          [this](int32_t row, int32_t col, double number, const std::string& format) {
            OutNumber(row, col, number, format);
            ShowBuildProgress();
            if (UpdateDuringBuild_) pumpDuringBuild();
          });
  connect(tab, &tabctl::Tab::CellDeleted, this,
          [this](int32_t row, int32_t col) { SS1_->deleteRange(row, col, row, col, 2); });
  // While the records are counted no cell comes, maybe for seconds: messages run all the same, so
  // that Esc and Table > Stop are heard at any moment of a build.
  connect(tab, &tabctl::Tab::Counting, this, [this] { pump(); });
  connect(tab, &tabctl::Tab::RecodesChanged, this, [this] {
    RefreshFieldsAndRecodes();
    ShowRecordStatus();
  });
  // Every finished cell entry is offered as a possible table.
  connect(SS1_, &worksheet::Worksheet::editEnded, this, [this](const QString& text) { BuildTableAtCell(forms::toCp1252(text)); });
  connect(SS1_, &worksheet::Worksheet::keyPressed, this,
          [this](int key) { StopTableOnEscape(key == Qt::Key_Escape ? 27 : key); });
  connect(SS1_, &worksheet::Worksheet::selectionChanged, this, [this] {
    // During a build the status follows the cells when the window repaints, not at every cell.
    if (building_) statusDue_ = true;
    else ShowRecordStatus();
  });
  connect(SS1_, &worksheet::Worksheet::gotFocus, this, [this] {
    WorksheetHasFocus_ = true;
    ShowRecordStatus();
  });
  // As long as the sheet stays the window's focus (a dialog, box or menu over it takes the focus
  // only for a while) the status follows the commands.
  connect(SS1_, &worksheet::Worksheet::lostFocus, this,
          [this] { WorksheetHasFocus_ = SS1_->window()->focusWidget() == SS1_; });
}

Flimo::~Flimo() {
  // The sheet loses focus while the base class deletes it, after this part of the window is gone.
  SS1_->disconnect(this);
  // The editor is deleted here, and its destructor's call back to this window finds the window
  // still whole.
  if (RecodeEditor_) delete RecodeEditor_.data();
  // Clears the shared globals that point here, so nothing reaches this window after deletion.
  if (CurrentTab == tab_.get()) CurrentTab = nullptr;
  if (HostForm == this) HostForm = nullptr;
  tab_->Unbind();  // before the set that holds the dat closes
}

FLRT* Flimo::RecodeEditor() const { return RecodeEditor_; }

// Panels are numbered from 1: panel(1) is the first. Any other number gives null.
QLabel* Flimo::panel(int i) const { return i >= 1 && i <= 4 ? panels_[i - 1] : nullptr; }

QAction* Flimo::menuAction(const char* name) const { return findChild<QAction*>(name); }

// Reads the checked state of the toolbar's tips button. Before BuildToolbar there is no such
// button, so tips count as off.
bool Flimo::tipsOn() const {
  QAction* tips = Toolbar1_->findChild<QAction*>("tips");
  return tips && tips->isChecked();
}

// ---------------------------------------------------------------------------------------------
// Start-up

bool Flimo::load(const std::string& commandLine) {
  HostForm = this;
  forms::centreOnScreen(this);
  // Any standard exception during start-up becomes the one start failure message and a false
  // result.
  try {
    return startUp(commandLine);
  } catch (const std::exception&) {
    say(kStartFailure);
    return false;
  }
}

// Start-up runs in order: the build option, help path, command line or splash, set, Nolk usage,
// dat, then the Tab binding and window set-up. A cancel at any choice returns false.
bool Flimo::startUp(const std::string& commandLine) {
  UpdateDuringBuild_ = menuAction("mnuUpdateDuringBuild")->isChecked();
  HelpFile = forms::toCp1252(QApplication::applicationDirPath()) + "/nolk2hlp.hlp";
  FlimoCommandLine parts;
  if (!commandLine.empty()) {
    parts = SplitFlimoCommandLine(commandLine);
  } else {
    ShowSplash(true);
  }
  // A set picked in the dialog is opened with mode 1, one from the command line with 0.
  const bool chosen = parts.setPath.empty();
  if (chosen) {
    parts.setPath = PickFileName(false, false, "", "Set files.|*.set", "Selecting a set.");
    if (parts.setPath.empty()) return false;
  }
  setPath_ = parts.setPath;
  nolk_ = std::make_unique<nolk::Nolk>();
  nolk_->Use(setPath_, chosen ? 1 : 0);
  // A usage of zero is taken as failing to open the set.
  if (nolk_->Usage() == 0) return false;
  datName_ = parts.datName;
  if (datName_.empty()) {
    datName_ = nolk::Usage().SelectDat(nolk_->Usage(), false, "Selecting a file from " + setPath_, 1001, HelpFile);
    if (datName_.empty()) return false;
  }
  tab_->Use(nolk_->Usage(), datName_);
  RefreshFieldsAndRecodes();
  setWindowTitle(forms::fromCp1252("NOLK Flimo Version " + std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion) +
                   " [" + setPath_ + ", " + datName_ + "]"));
  menuAction("mnuWeights")->setVisible(tab_->HasWeights());
  BuildToolbar();
  Tips(true);
  SetButtonsToWorksheet();
  tab_->setDefaultCountMask("#,##0");
  tab_->setDefaultPercentMask("##0.0");
  tab_->setDefaultRateMask("##0.0");
  offerSetDesign();
  // The weight question comes last, once the toolbar, tips and masks are in place.
  if (tab_->AskWeightAtStart()) WeightsSelect();
  return true;
}

// Shows an offer bar above the sheet only when the set's design file names this dat. Accepting
// attaches the design, shows any refusal text and refreshes the status.
void Flimo::offerSetDesign() {
  const std::string design = SetDesignFile(setPath_);
  if (!DesignFileHas(design, datName_)) return;
  // The cast relies on the central widget's layout being the vertical layout made in the
  // constructor.
  auto* layout = static_cast<QVBoxLayout*>(centralWidget()->layout());
  layout->insertWidget(0, new DesignOffer(design, {datName_}, [this, design] {
    if (const std::string refused = AttachSetDesign(*tab_, design); !refused.empty()) say(refused);
    ShowRecordStatus();
  }, centralWidget()));
}

void Flimo::RefreshFieldsAndRecodes() { FieldsAndRecodes_ = FieldsAndRecodesOf(*tab_); }

// ---------------------------------------------------------------------------------------------
// Building a table

void Flimo::OutText(int32_t row, int32_t col, const std::string& text, const std::string& alignStr) {
  WriteTextCell(*SS1_, row, col, text, alignStr);
  trace_.wrote(row, col);
  // lastRow_ and lastCol_ track the table's extent, for widening its columns and placing its note
  // afterwards.
  lastRow_ = std::max(lastRow_, row);
  lastCol_ = std::max(lastCol_, col);
}

void Flimo::OutNumber(int32_t row, int32_t col, double number, const std::string& formatStr) {
  WriteNumberCell(*SS1_, row, col, number, formatStr);
  trace_.wrote(row, col);
  lastRow_ = std::max(lastRow_, row);
  lastCol_ = std::max(lastCol_, col);
}

// pace_ throttles the pump. Repainting is switched back off afterwards only while a build is still
// running, so a build stopped during the pump keeps its repaint.
void Flimo::pumpDuringBuild() {
  // A pass of the pump repaints the sheet, which costs far more than a cell: messages run, and the
  // sheet and the status show the cells so far, a few dozen times a second.
  if (!pace_.due()) return;
  SS1_->setRepaint(true);
  if (statusDue_) {
    statusDue_ = false;
    ShowRecordStatus();
    ShowBuildProgress();
  }
  pump();
  // A status update deferred by a selection change is shown here too, at the pump's pace.
  if (building_) SS1_->setRepaint(false);
}

void Flimo::BuildTableAtCell(const std::string& text) {
  // A build already running, for example one reached again through the pump, refuses a second.
  if (tab_->Busy()) return;
  statusNote_.clear();
  if (!tab_->IsTableExpression(text)) {
    // An ordinary cell entry; one that looks like a table says why it is none.
    statusNote_ = RefusedTableText(*tab_, text);
    // The note goes in the message panel, panel 4.
    if (!statusNote_.empty()) panels_[3]->setText(forms::fromCp1252(" " + statusNote_));
    ShowRecordStatus();
    return;
  }
  SS1_->setText(text);
  NoteSheetSettings(*tab_, *SS1_);
  // From here Esc and Table > Stop stop the table, also before the control has begun.
  stopAsked_ = false;
  building_ = true;
  SS1_->setBusyCursor(true);
  EnableMenusForBuild(true);
  SS1_->setUserInputLocked(true);
  pump();
  // The table starts at the active cell, and trace_ records from there which cells this build
  // writes.
  const int32_t row = SS1_->activeRow(), col = SS1_->activeCol();
  lastRow_ = lastCol_ = 0;
  trace_.start(*SS1_, row, col);
  statusDue_ = false;
  SS1_->setRepaint(false);
  const bool built = tab_->Build(text, row, col);
  building_ = false;
  SS1_->setRepaint(true);
  // Only the rows below the expression's own row are widened, and only when some cell was written.
  if (lastRow_ > 0) trace_.widenColumns(*SS1_, row + 1, col, lastRow_, lastCol_);
  if (!built && !stopAsked_) FieldInfo_->setText("Normal cell entry.");
  // A table the control could not finish, or that the user stopped, says so where the weight is
  // otherwise shown, and below the table, where a saved copy keeps it.
  if (!tab_->BuildError().empty()) statusNote_ = tab_->BuildError();
  else if (stopAsked_ && !built)
    statusNote_ = "The table was stopped before its first cell was written.";
  else if (stopAsked_)
    statusNote_ = "The table was stopped: " + std::to_string(tab_->CellsDone()) + " of " +
                  std::to_string(tab_->CellCount()) + " cells were written.";
  // A table refused whole (its set changed on disk) is said in a box, not only in the status line.
  if (!built && !stopAsked_ && !tab_->BuildError().empty()) say(statusNote_);
  // The note goes one row below the lower of the table's last row and its own row, for example row
  // 41 for a table at row 5 reaching row 40. It is written only when the table was built or
  // stopped and the row stays under 16384.
  if ((built || stopAsked_) && !statusNote_.empty() && std::max(lastRow_, row) < 16384) {
    WriteTextCell(*SS1_, std::max(lastRow_, row) + 1, col, statusNote_, "l");
    trace_.wrote(std::max(lastRow_, row) + 1, col);
  }
  SS1_->setUserInputLocked(false);
  EnableMenusForBuild(false);
  SS1_->setBusyCursor(false);
  ShowRecordStatus();
  chart_->Refresh();
  // A close asked for during the build runs only after this call has unwound, through a zero-delay
  // timer.
  if (closeAfterBuild_) QTimer::singleShot(0, this, [this] { close(); });
}

// Shows done, count and percent; for example 25 of 200 cells gives 12.50%.
void Flimo::ShowBuildProgress() {
  const int32_t done = tab_->CellsDone(), count = tab_->CellCount();
  // A table without cells raises no cell; should one come all the same, no division by zero.
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.2f%%", count > 0 ? 100.0 * done / count : 0.0);
  panels_[2]->setText(forms::fromCp1252(ZeroPadded(done, 5) + " of " + ZeroPadded(count, 5) + " (" + percent + ")"));
}

void Flimo::StopTableOnEscape(int keyCode) {
  // Acts only during a build, once, and after the user confirms.
  if (!building_ || stopAsked_ || keyCode != 27) return;
  if (!nolk::AskYesNo(true, "Discontinue table?", "ESC has been pressed.")) return;
  stopAsked_ = true;
  tab_->StopBuild();
  // Input, menus and cursor are released at once, though Build returns only later and then
  // releases them again.
  SS1_->setUserInputLocked(false);
  EnableMenusForBuild(false);
  SS1_->setBusyCursor(false);
}

// Names that have no action are skipped. Stop is the one entry enabled only while building.
void Flimo::EnableMenusForBuild(bool building) {
  for (const char* name : {"mnuEdit", "mnuOptions", "mnuRecords", "mnuRecodes", "mnuWeights", "mnuEditSearch",
                           "mnuFileExit", "mnuFilePrint", "mnuFileSave", "mnuTableAssist"})
    if (QAction* a = menuAction(name)) a->setEnabled(!building);
  menuAction("mnuTableStop")->setEnabled(building);
  if (building)
    SetButtonsToTabChildWhenTabulating();
  else
    SetButtonsToWorksheet();
}

void Flimo::closeEvent(QCloseEvent* event) {
  // A close during a build stops it and is ignored. BuildTableAtCell closes the window once the
  // build has returned.
  if (building_ || tab_->Busy()) {
    // Never under a running build: stop it, and close once it has returned.
    closeAfterBuild_ = true;
    tab_->StopBuild();
    event->ignore();
    return;
  }
  closeAfterBuild_ = false;
  // The worksheet question can cancel the close. Only after it does the recode editor get its own
  // chance to save.
  if (!WorksheetMayGo(*SS1_, sheetName())) {
    event->ignore();
    return;
  }
  if (RecodeEditor_) RecodeEditor_->Zap();
  FieldsAndRecodes_.clear();
  event->accept();
}

std::string Flimo::sheetName() const { return "The worksheet of " + datName_; }

// Exit ends the process through endProcess rather than through the window's close.
void Flimo::FileExit() {
  // During a build (the recode editor's Exit stays enabled) the window's close stops it first.
  if (tab_->Busy()) {
    close();
    return;
  }
  // Nothing unsaved goes unasked: the worksheet (Cancel keeps everything), then the recode
  // editor's text, as closing the window asks them.
  if (!WorksheetMayGo(*SS1_, sheetName())) return;
  if (RecodeEditor_) RecodeEditor_->Zap();
  endProcess()();
}

// A replaceable hook, shared by all windows; by default it exits with 0.
std::function<void()>& Flimo::endProcess() {
  static std::function<void()> end = [] { std::exit(0); };
  return end;
}

void Flimo::resizeEvent(QResizeEvent* event) { QMainWindow::resizeEvent(event); }

// ---------------------------------------------------------------------------------------------
// Status texts

void Flimo::ShowRecordStatus() {
  // While the sheet is not the focus, the status texts keep what they show.
  if (!WorksheetHasFocus_) return;
  FieldInfo_->setText(forms::fromCp1252(RecordCountText(*tab_)));
  // A table's note first, then that of records a selection takes in with a missing code.
  const std::string missing = MissingTakenNote(*tab_);
  // The message panel shows, first, a table's note, then the missing-code note, and otherwise the
  // Tab's status with its design.
  panels_[3]->setText(
      forms::fromCp1252(" " + (!statusNote_.empty() ? statusNote_ : !missing.empty() ? missing : tab_->StatusText() + DesignStatus(*tab_))));
  ShowCellPosition();
  ShowSelectionRange();
  UpdateFound();
}

void Flimo::ShowCellPosition() { panels_[1]->setText(forms::fromCp1252(CellPositionText(*SS1_))); }

void Flimo::ShowSelectionRange() { panels_[2]->setText(SS1_->selectionText()); }

void Flimo::UpdateFound() {
  panels_[0]->setText(forms::fromCp1252(FoundText(*tab_)));
  // The message panel shows the note of records that hold a missing code whole, once for each
  // selection that takes in such records (a later message, a table's, is not overwritten).
  const std::string note = MissingTakenNote(*tab_);
  // missingNote_ remembers the last note, so the same note is written only once for each selection
  // that takes such records in.
  if (note != missingNote_ && !note.empty()) panels_[3]->setText(forms::fromCp1252(" " + note));
  missingNote_ = note;
}

// ---------------------------------------------------------------------------------------------
// Menus and toolbar

void Flimo::buildMenus() {
  buildFileMenu();
  buildEditMenu();
  buildTableMenu();
  buildRecordsMenus();
  buildOptionsMenu();
  menuBar()->addMenu(chart_->menu());
  buildHelpMenu();
}

// Every menu but Weights moves the focus to an open recode editor when it opens. menus_ keeps each
// top menu made here.
QMenu* Flimo::topMenu(const char* name, const char* caption) {
  QMenu* m = menuBar()->addMenu(caption);
  m->menuAction()->setObjectName(name);
  menus_.push_back(m);
  // Opening a menu while the recode editor is open moves the focus there.
  if (std::string(name) != "mnuWeights")
    connect(m, &QMenu::aboutToShow, this, [this] {
      if (RecodeEditor_) RecodeEditor_->activateWindow();
    });
  return m;
}

QAction* Flimo::menuEntry(QMenu* menu, const char* name, const char* caption, std::function<void()> command) {
  QAction* a = menu->addAction(caption);
  a->setObjectName(name);
  // Each command runs inside guarded, so its errors end the command, never the program.
  connect(a, &QAction::triggered, this, [command = std::move(command)] { guarded(command); });
  return a;
}

void Flimo::buildFileMenu() {
  QMenu* file = topMenu("mnuFile", "&File");
  menuEntry(file, "mnuFileNew", "&New", [this] { FileNew(); });
  menuEntry(file, "mnuFileOpen", "&Open", [this] { TabReadWorksheet(); });
  menuEntry(file, "mnuFileSave", "&Save", [this] { FileSave(); });
  file->addSeparator();
  menuEntry(file, "mnuFilePrint", "&Print", [this] {
    try {
      SS1_->print(true);
    } catch (const std::exception& e) {
      say(e.what());
    }
  });
  menuEntry(file, "mnuFilePrintSetup", "Print &setup", [this] {
    try {
      SS1_->printSetupDlg();
    } catch (const std::exception& e) {
      say(e.what());
    }
  });
  menuEntry(file, "mnuFilePageSetup", "P&age setup", [this] {
    // Page set-up errors are dropped without a message, unlike print and print set-up.
    try {
      SS1_->pageSetupDlg();
    } catch (const std::exception&) {
      // page set-up failures are passed over
    }
  });
  file->addSeparator();
  menuEntry(file, "mnuFileExit", "E&xit", [this] { FileExit(); });
}

void Flimo::buildEditMenu() {
  QMenu* edit = topMenu("mnuEdit", "&Edit");
  menuEntry(edit, "mnuEditCut", "&Cut", [this] { SS1_->editCut(); });
  menuEntry(edit, "mnuEditCopy", "&Copy", [this] { SS1_->editCopy(); });
  menuEntry(edit, "mnuEditPaste", "&Paste", [this] {
    try {
      SS1_->editPaste();
    } catch (const std::exception& e) {
      say(e.what());
    }
  });
  QMenu* del = edit->addMenu("Delete");
  const char* shifts[] = {"Delete with shift horizontal", "Delete with shift vertical", "Delete with shift rows",
                          "Delete with shift columns"};
  const char* shiftNames[] = {"mnuDeleteHorizontal", "mnuDeleteVertical", "mnuDeleteRows", "mnuDeleteColumns"};
  // The kind picks both the caption and the shift passed to deleteRange. The order 2, 1, 3, 4 puts
  // vertical first, then horizontal, rows and columns.
  for (int kind : {2, 1, 3, 4})
    menuEntry(del, shiftNames[kind - 1], shifts[kind - 1], [this, kind] {
      SS1_->deleteRange(SS1_->selStartRow(), SS1_->selStartCol(), SS1_->selEndRow(), SS1_->selEndCol(), kind);
    });
  QMenu* selection = edit->addMenu("Selection");
  menuEntry(selection, "mnuSelectionFont", "&Font", [this] { SS1_->fontDlg(); });
  menuEntry(selection, "mnuSelectionAlignment", "&Alignment", [this] { SS1_->alignDlg(); });
  menuEntry(selection, "mnuSelectionMask", "&Mask", [this] { SS1_->formatDlg(); });
  menuEntry(selection, "mnuSelectionSort", "&Sort", [this] { SS1_->sortDlg(); });
  edit->addSeparator();
  // Search next opens the find dialog too, preset with the last text.
  menuEntry(edit, "mnuEditSearch", "&Search", [this] { SS1_->findDlg(); })->setShortcut(QKeySequence("Ctrl+F"));
  // Search next opens the same find dialog as Search.
  menuEntry(edit, "mnuEditSearchNext", "Search &next", [this] { SS1_->findDlg(); })
      ->setShortcut(QKeySequence("Ctrl+N"));
  menuEntry(edit, "mnuEditReplace", "&Replace", [this] { SS1_->replaceDlg(); })->setShortcut(QKeySequence("Ctrl+H"));
  edit->addSeparator();
  menuEntry(edit, "mnuEditGoTo", "&Go to", [this] { SS1_->gotoDlg(); });
  edit->addSeparator();
  menuEntry(edit, "mnuEditNames", "Defined &worksheet names", [this] { SS1_->namesDlg(); });
  edit->addSeparator();
  menuEntry(edit, "mnuEditRowHeight", "Row &height", [this] { SS1_->rowHeightDlg(); });
  menuEntry(edit, "mnuEditColWidth", "Col &width", [this] { SS1_->colWidthDlg(); });
}

void Flimo::buildTableMenu() {
  QMenu* table = topMenu("mnuTable", "&Table");
  menuEntry(table, "mnuTableAssist", "&Assist", [this] { TableAssist(); });
  table->addSeparator();
  // startUp reads the initial checked state; each click copies it again.
  QAction* update = menuEntry(table, "mnuUpdateDuringBuild", "&Update worksheet during build", [this] {
    UpdateDuringBuild_ = menuAction("mnuUpdateDuringBuild")->isChecked();
  });
  update->setCheckable(true);
  update->setChecked(true);
  // Stop passes 27, so it takes the same confirmation path as Esc.
  menuEntry(table, "mnuTableStop", "&Stop", [this] { StopTableOnEscape(27); })->setEnabled(false);
}

// Records, Recodes and Weights: what the tables count.
void Flimo::buildRecordsMenus() {
  QMenu* records = topMenu("mnuRecords", "&Records");
  menuEntry(records, "mnuRecordsSelect", "&Select", [this] { RecordsSelect(); });
  menuEntry(records, "mnuRecordsClear", "&Clear", [this] { RecordsClear(); });

  QMenu* recodes = topMenu("mnuRecodes", "Re&codes");
  menuEntry(recodes, "mnuRecodesCreate", "&Create", [this] { RecodesCreate(); });
  menuEntry(recodes, "mnuRecodesAttach", "&Attach", [this] { RecodesAttach(); });
  menuEntry(recodes, "mnuRecodesRemove", "&Remove", [this] { RecodesRemove(); });
  recodes->addSeparator();
  menuEntry(recodes, "mnuRecodesShow", "&Show", [this] { RecodesShow(); });
  menuEntry(recodes, "mnuRecodesEdit", "&Edit", [this] { RecodesEdit(); });

  QMenu* weights = topMenu("mnuWeights", "&Weights");
  menuEntry(weights, "mnuWeightsSelect", "&Select", [this] { WeightsSelect(); });
  menuEntry(weights, "mnuWeightsClear", "&Clear", [this] { WeightsClear(); });
  menuEntry(weights, "mnuWeightsDesign", "&Design...", [this] {
    EditDesign(*tab_, HelpFile);
    ShowRecordStatus();
  });
}

void Flimo::buildOptionsMenu() {
  QMenu* options = topMenu("mnuOptions", "&Options");
  menuEntry(options, "mnuDefaultFont", "Default &font", [this] { SS1_->defaultFontDlg(); });
  QMenu* masks = options->addMenu("Default &masks");
  menuEntry(masks, "mnuMaskCount", "&Count", [this] { DefaultMask(0); });
  menuEntry(masks, "mnuMaskPercent", "&Percent", [this] { DefaultMask(1); });
  menuEntry(masks, "mnuMaskRate", "&Rate", [this] { DefaultMask(2); });
  menuEntry(options, "mnuFixRowsAndColumns", "&Fix rows and columns", [this] { FixRowsAndColumns(); })
      ->setCheckable(true);
  menuEntry(options, "mnuFootnotes", "F&ootnotes", [this] {
    // The footnote display reads the shared CurrentTab, so it is set first.
    CurrentTab = tab_.get();
    ShowFootnotes();
  });
}

void Flimo::buildHelpMenu() {
  QMenu* help = topMenu("mnuHelp", "&Help");
  // Contents is F1: the window's own page.
  menuEntry(help, "mnuHelpContents", "&Contents", [] { forms::ShowHelp(HelpFile, kHelpId); });
  forms::addHelpKey(this, [] { forms::ShowHelp(HelpFile, kHelpId); });
  menuEntry(help, "mnuHelpSearch", "&Search", [this] {
    std::optional<std::string> key = forms::InputBox("Enter search string.", "Search help contents.");
    if (key && !key->empty()) HelpSearch(*key);
  });
  // Our pages on charts and on the worksheet.
  menuEntry(help, "mnuHelpCharting", "&Charting", [this] { chart_->showHelp(); });
  menuEntry(help, "mnuHelpWorksheet", "&Worksheet", [] { forms::ShowHelp(HelpFile, kWorksheetHelpId); });
  help->addSeparator();
  menuEntry(help, "mnuHelpAbout", "&About", [] { ShowSplash(false); });
}

void Flimo::BuildToolbar() {
  // Clearing first means a rebuild does not double the buttons. Separators come before new, cut,
  // search and tips, forming four groups.
  Toolbar1_->clear();
  // Each button shows its key's picture; its word is what the button says without tips.
  const char* words[] = {"New", "Open", "Save", "Print", "Cut", "Copy", "Paste", "Search", "Next", "Tips"};
  for (int i = 0; i < 10; ++i) {
    if (i == 0 || i == 4 || i == 7 || i == 9) Toolbar1_->addSeparator();
    QAction* a = Toolbar1_->addAction(ToolPicture(kButtons[i]), words[i]);
    a->setObjectName(kButtons[i]);
    const std::string key = kButtons[i];
    if (key == "tips") {
      a->setCheckable(true);
      a->setChecked(true);
      a->setStatusTip("Turns tips on or off.");
    }
    // The key is copied into the lambda, so it outlives this loop.
    connect(a, &QAction::triggered, this, [this, key] { guarded([&] { ToolbarClick(key); }); });
  }
}

// Buttons are found by name, so one missing from the toolbar is skipped.
void Flimo::setButtons(const bool (&on)[10]) {
  for (int i = 0; i < 10; ++i)
    if (QAction* a = Toolbar1_->findChild<QAction*>(kButtons[i])) a->setEnabled(on[i]);
}

// Buttons in the order new, open, save, print, cut, copy, paste, search, next, tips.
void Flimo::SetButtonsToWorksheet() { setButtons({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}); }
void Flimo::SetButtonsToRecodeEditor() { setButtons({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}); }
// While the editor opens, New and Open are off. Once it is closed, only New, Open and Tips stay
// on.
void Flimo::SetButtonsToEditorOpening() { setButtons({0, 0, 1, 1, 1, 1, 1, 1, 1, 1}); }
void Flimo::SetButtonsToEditorClosed() { setButtons({1, 1, 0, 0, 0, 0, 0, 0, 0, 1}); }
void Flimo::SetButtonsToTabChildWhenTabulating() { setButtons({1, 1, 0, 1, 0, 0, 0, 0, 0, 1}); }

void Flimo::Tips(bool TipsOn) {
  const char* tips[] = {"Create a new text file.",
                        "Open a set, a text file, or data base table.",
                        "Save current object.",
                        "Print object in current window.",
                        "Cut current selection to the ClipBoard.",
                        "Copy current selection to the ClipBoard.",
                        "Paste ClipBoard into current window object.",
                        "Search object in current window.",
                        "Search for next match.",
                        "Turn off tips."};
  const char* panelTips[] = {"Search results.", "Top position.", "Selection.", "Label."};
  for (int i = 0; i < 4; ++i) panels_[i]->setToolTip(TipsOn ? panelTips[i] : "");
  FieldInfo_->setToolTip(TipsOn ? "Field information." : "");
  for (int i = 0; i < 10; ++i)
    if (QAction* a = Toolbar1_->findChild<QAction*>(kButtons[i])) a->setToolTip(TipsOn ? tips[i] : "");
  // With tips off, the tips button alone still says how to turn them back on.
  if (QAction* a = Toolbar1_->findChild<QAction*>("tips"); a && !TipsOn) a->setToolTip("Turn on tips.");
  if (RecodeEditor_) RecodeEditor_->setTips(TipsOn);
}

void Flimo::ToolbarClick(const std::string& key) {
  pump();
  // With an editor open, New and Open only bring it forward, Tips applies to both windows, and
  // every other key goes to the editor. A key it does not know is reported.
  if (FLRT* editor = RecodeEditor_) {
    if (key == "new" || key == "open") {
      editor->activateWindow();
    } else if (key == "tips") {
      // The button has already toggled, so tipsOn gives the new state.
      Tips(tipsOn());
      editor->activateWindow();
    } else if (!editor->forward(key)) {
      say("bad selector: " + key);
    }
    return;
  }
  if (key == "new") FileNew();
  else if (key == "open") TabReadWorksheet();
  else if (key == "save") FileSave();
  else if (key == "print") menuAction("mnuFilePrint")->trigger();
  else if (key == "cut") SS1_->editCut();
  else if (key == "copy") SS1_->editCopy();
  else if (key == "paste") menuAction("mnuEditPaste")->trigger();
  else if (key == "search") menuAction("mnuEditSearch")->trigger();
  else if (key == "next") menuAction("mnuEditSearchNext")->trigger();
  else if (key == "tips") Tips(tipsOn());
}

// Returns true, after telling the user and raising the editor, when an editor is open. The recode
// commands then stop, so only one editor exists at a time.
bool Flimo::editorTakesCommand() {
  if (!RecodeEditor_) return false;
  say(forms::toCp1252(RecodeEditor_->windowTitle()) + " is already open!");
  RecodeEditor_->activateWindow();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Commands

void Flimo::FileNew() {
  if (!WorksheetMayGo(*SS1_, sheetName())) return;
  // The sheet is cleared only when both its last row and last column are non-zero.
  if (SS1_->lastRow() != 0 && SS1_->lastCol() != 0) SS1_->clearRange(1, 1, SS1_->lastRow(), SS1_->lastCol(), 1);
  trace_.forget();
  chart_->SheetCleared();
  SS1_->goHome();
  SS1_->setModified(false);
}

void Flimo::FileSave() { SaveWorksheet(*SS1_); }

void Flimo::HelpSearch(const std::string& key) { forms::SearchHelp(HelpFile, key); }

void Flimo::TableAssist() {
  try {
    // A non-empty answer is put in the active cell and built there, just as if it had been typed.
    const std::string text = AskTableText(*tab_, FieldsAndRecodes_, tipsOn(), datName_, HelpFile);
    if (text.empty()) return;
    SS1_->setText(text);
    BuildTableAtCell(text);
  } catch (const automation::ComError& e) {
    say(e.description());
  } catch (const std::exception& e) {
    say(e.what());
  }
}

void Flimo::RecordsSelect() {
  // The selection dialog gets RecordsClear as its clear action. The found count is refreshed only
  // when it reports a change.
  if (SelectRecords(*tab_, FieldsAndRecodes_, tipsOn(), HelpFile, [this] { RecordsClear(); })) UpdateFound();
}

void Flimo::RecordsClear() {
  tab_->setSelection("");
  ShowRecordStatus();
  pump();
}

void Flimo::WeightsSelect() {
  nolk::Usage usage;
  nolk::Collection weights = std::make_shared<automation::Collection>();
  // Only fields of kind "w" are offered as weights; an empty answer keeps the current weight.
  usage.GetFieldsAndLabels(tab_->DatUsage(), "w", weights);
  std::string answer = usage.SelectFields(tab_->DatUsage(), 1, 0, weights, tipsOn(),
                                          "Selecting weights in " + datName_, 5200, HelpFile, false, true);
  if (answer.empty()) return;
  tab_->setWeight(answer);
  ShowRecordStatus();
}

void Flimo::WeightsClear() {
  tab_->setWeight("");
  ShowRecordStatus();
}

void Flimo::DefaultMask(int which) {
  static const char* const prompts[3] = {"Enter count cell mask:", "Enter percent cell mask:", "Enter rate cell mask:"};
  AskDefaultMask(*tab_, which, prompts);
}

void Flimo::FixRowsAndColumns() { nolk2::FixRowsAndColumns(*SS1_, menuAction("mnuFixRowsAndColumns")->isChecked()); }

void Flimo::RecodesCreate() {
  if (editorTakesCommand()) return;
  const std::string f = tab_->RecodeFile();
  // With a recode file already attached, the user may edit it, release it to make a new one, or
  // stop.
  if (!f.empty()) {
    if (nolk::AskYesNo(true, "Would you like to edit the current recode file?",
                       f + " is already defined as the recode file.")) {
      OpenRecodeEditor(f);
      return;
    }
    if (!nolk::AskYesNo(true, "Release " + f + "?", f + " must be released to create a new recode file.")) return;
    RecodesRemove();
  }
  std::string path = PickFileName(true, true, "", "Recode files(*.rcd)|*.rcd", "Enter a name for the recode file.");
  if (!path.empty()) OpenRecodeEditor(path);
}

void Flimo::RecodesAttach() {
  if (editorTakesCommand()) return;
  std::string path = PickFileName(false, true, "", kRecodeFilter, "Select a recode file to open.");
  if (path.empty()) return;
  // A file that opens has its check run first, and is attached after the advice is accepted. A
  // check failure offers the editor, and a file that cannot be opened goes straight to the editor
  // as a new file.
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    // Any recodes already attached are released before the new file is checked.
    if (tab_->RecodeDefinitionCount() != 0) tab_->ReleaseRecodes();
    if (tab_->AttachRecodes(path, true)) {
      if (TellRecodeAdvice(*tab_, true)) tab_->AttachRecodes(path, false);
      return;
    }
    if (!nolk::AskYesNo(true, "Edit " + path + "?", "This file has errors and cannot be attached.")) return;
  }
  OpenRecodeEditor(path);
}

void Flimo::RecodesRemove() {
  if (tab_->RecodeDefinitionCount() != 0)
    tab_->ReleaseRecodes();
  else
    say(kNoRecodes);
}

void Flimo::RecodesShow() {
  if (tab_->RecodeDefinitionCount() == 0) {
    say(kNoRecodes);
    return;
  }
  CurrentTab = tab_.get();
  ShowRecodeList();
}

void Flimo::TabReadWorksheet() {
  if (!WorksheetMayGo(*SS1_, sheetName())) return;
  try {
    // Errors of the open dialog itself end the command silently. An empty result means it was
    // cancelled.
    ShowWorksheetOpen();
  } catch (const std::exception&) {
    return;  // the dialog's own errors are passed over
  }
  if (DialogResultText.empty()) return;
  trace_.forget();
  try {
    // An unreadable file is reported, and the sheet settings and chart are left as they were.
    SS1_->read(DialogResultText, DialogResultCode);
  } catch (const std::exception& e) {
    say(e.what());
    return;
  }
  RestoreSheetSettings(*tab_, *SS1_, DialogResultText);
  chart_->SheetRead();
  ShowRecordStatus();
}

void Flimo::RecodesEdit() {
  if (editorTakesCommand()) return;
  std::string f = tab_->RecodeFile();
  if (f.empty()) f = PickFileName(false, true, "", kRecodeFilter, "Select a recode file to edit.");
  if (!f.empty()) OpenRecodeEditor(f);
}

FLRT* Flimo::OpenRecodeEditor(const std::string& path) {
  if (path.empty()) return nullptr;
  FLRT* editor = nullptr;
  {
    // The busy cursor covers only the construction, which reads the file.
    forms::BusyCursor busy;
    editor = new FLRT(this, path);
  }
  editor->setTips(tipsOn());
  SetButtonsToEditorOpening();
  RecodeEditor_ = editor;
  editor->show();
  return editor;
}

void Flimo::recodeEditorClosing(FLRT* editor) {
  // Both the editor's close and its destructor call this. Once the pointer has been cleared, or
  // points at another editor, the call does nothing.
  if (RecodeEditor_ != editor) return;
  SetButtonsToEditorClosed();
  RecodeEditor_ = nullptr;
}

}  // namespace nolk2
