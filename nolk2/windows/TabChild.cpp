// The table window: opening, tabulating through a table server, the cells, stopping, closing, the
// status line and the window's commands.
#include "TabChild.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "DesignDialog.h"
#include "DesignOffer.h"
#include "MDI.h"
#include "Globals.h"
#include "Nolk2Client.h"
#include "Openers.h"
#include "Searches.h"
#include "SetChild.h"
#include "SetSupport.h"
#include "Shared.h"
#include "TableChart.h"
#include "TableWindowParts.h"
#include "Usage.h"
#include "ViewerMenus.h"
#include "WorksheetDialogs.h"
#include "forms.h"
#include "nolk.h"
#include "prompt.h"
#include "tabcells.h"
#include "tabctl.h"
#include "worksheet.h"

namespace nolk2 {

namespace {

// kRunningTip and kIdleTip are the worksheet's tooltip while a table runs and while none does.
// setTips chooses between them by IsConnected_.
constexpr const char* kNoRecodes = "No recodes are attached to this worksheet.";
constexpr const char* kRecodeFilter = "Recode files|*.rcd";
constexpr const char* kRunningTip = "Click once and press ESC to discontinue table or select menu Table...Stop.";
constexpr const char* kIdleTip = "Type in a table expression or choose menu Table...Assist.";

// Runs pending events, so menu and status changes show at once. Keys queued meanwhile, such as
// Escape, are handled inside this call, which is how a stop can arrive while a table is starting.
void pump() { QApplication::processEvents(); }
void say(const std::string& text) { prompt::message(text, prompt::Icon::None); }

// Without a frame, tips count as off.
bool tipsButton() {
  MDI* frame = MDI::instance();
  return frame && frame->tipsOn();
}

// The object name lets SetTabulatingMenus and formMenus find the menu again by name.
QMenu* menu(QWidget* parent, const char* name, const char* caption) {
  auto* m = new QMenu(QString::fromLatin1(caption), parent);
  m->setObjectName(QString::fromLatin1(name));
  return m;
}

}  // namespace

std::function<automation::ObjectPtr()>& TabChild::serverFactory() {
  // Returned by reference, so assigning to it replaces how every later table server is made. By
  // default it creates the automation object "NolkTableServer.Table".
  static std::function<automation::ObjectPtr()> factory = [] {
    return automation::createObject("NolkTableServer.Table");
  };
  return factory;
}

std::function<qint64()>& TabChild::repaintClock() {
  // Milliseconds since the clock was first read. The static timer starts on that first read, and
  // like serverFactory the clock can be replaced through the returned reference.
  static std::function<qint64()> clock = [] {
    static QElapsedTimer since;
    if (!since.isValid()) since.start();
    return since.elapsed();
  };
  return clock;
}

// tab_ is made in the initializer list, before the sheet and menus that use it. The sheet fills
// the window with no margins. The chart and the sheet's dialog help get helpFileName as a
// function, so they read the frame's help file when they need it, not when the window was built.
TabChild::TabChild() : Form(QStringLiteral("TabChild")), tab_(tabctl::makeTab()) {
  SS1_ = new worksheet::Worksheet(this);
  SS1_->setObjectName(QStringLiteral("SS1"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(SS1_);
  chart_ = new TableChart(this, *SS1_, [this] { return helpFileName(); });
  buildMenus();
  OfferSheetDialogHelp(*SS1_, [this] { return helpFileName(); });

  // Single-shot: repaintSoon keeps at most one delayed repaint pending.
  repaintTimer_.setSingleShot(true);
  connect(&repaintTimer_, &QTimer::timeout, this, [this] { repaintNow(); });
  tabctl::Tab* tab = tab_.get();
  // A change of recodes changes the fields a table can use, so the list is rebuilt before the
  // status line is updated.
  connect(tab, &tabctl::Tab::RecodesChanged, this, [this] {
    RefreshFieldsAndRecodes();
    UpdateStatus();
  });
  // Each finished cell entry goes to Tabulate. Only text that tab_ accepts as a table expression
  // starts a table.
  connect(SS1_, &worksheet::Worksheet::editEnded, this, [this](const QString& text) {
    guarded([&] { Tabulate(forms::toCp1252(text)); });
  });
  // Escape becomes 27 so that the sheet's keys and the window's own keys reach CheckEscape the
  // same way. Other keys pass as Qt codes, which CheckEscape ignores.
  connect(SS1_, &worksheet::Worksheet::keyPressed, this,
          [this](int key) { CheckEscape(key == Qt::Key_Escape ? 27 : key); });
  connect(SS1_, &worksheet::Worksheet::selectionChanged, this, [this] {
    // Within a block of cells the status line follows once, after the block.
    if (inCells_) statusDue_ = true;
    else UpdateStatus();
  });
  // The first focus may ask for weights. HadFocus_ is set before SelectWeights runs, so the focus
  // coming back after its dialog does not ask again.
  connect(SS1_, &worksheet::Worksheet::gotFocus, this, [this] {
    WorksheetHasFocus_ = true;
    if (MDI* frame = MDI::instance()) frame->fieldInfo()->show();
    UpdateStatus();
    if (!HadFocus_) {
      HadFocus_ = true;
      if (tab_->AskWeightAtStart()) guarded([this] { SelectWeights(); });
    }
  });
  // The sheet keeps the status line while it stays its window's focus: a dialog, a message box or
  // a menu over the window (or another program) takes the focus only for a while, and the status
  // must follow the command that opened them before the window system gives the focus back.
  connect(SS1_, &worksheet::Worksheet::lostFocus, this,
          [this] { WorksheetHasFocus_ = SS1_->window()->focusWidget() == SS1_; });
}

TabChild::~TabChild() {
  // The sheet loses focus while the base class deletes it, after this part of the window is gone.
  SS1_->disconnect(this);
}

QAction* TabChild::menuAction(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

// The set usage can be set once only. Zero means not yet set, and a later call is refused with a
// message while the first value stays.
void TabChild::setSetUsage(int usage) {
  if (SetUsage_ != 0) {
    say("SetUsage for DatChild already set.");
    return;
  }
  SetUsage_ = usage;
}

// Setting the dat usage rebuilds the field list at once, so OpenTabChild must bind the dat with
// Use before calling this.
void TabChild::setDatUsage(int usage) {
  DatUsage_ = usage;
  RefreshFieldsAndRecodes();
}

void TabChild::setSetChildForm(SetChild* form) { SetChildForm_ = form; }
SetChild* TabChild::setChildForm() const { return SetChildForm_; }

// The list stays empty while no dat usage is known.
void TabChild::RefreshFieldsAndRecodes() {
  FieldsAndRecodes_.clear();
  if (DatUsage_ != 0) FieldsAndRecodes_ = FieldsAndRecodesOf(*tab_);
}

// With tips off the sheet has no tooltip. With tips on, the tooltip tells how to stop a running
// table or how to start one.
void TabChild::setTips(bool on) {
  Form::setTips(on);
  SS1_->setToolTip(!on ? QString() : QString::fromLatin1(IsConnected_ ? kRunningTip : kIdleTip));
}

// The frame's help file is preferred when it is non-empty, otherwise the global HelpFile is used.
std::string TabChild::helpFileName() const {
  MDI* frame = MDI::instance();
  return frame && !frame->helpFile().empty() ? frame->helpFile() : HelpFile;
}

// ---------------------------------------------------------------------------------------------
// Building a table

bool TabChild::locked() const { return SS1_->userInputLocked(); }
// The sheet's input lock doubles as the table-running mark. ConnectTableServer sets it, and
// Disconnect and a failed start clear it. CloseTabChild and queryUnload read it through locked().
void TabChild::setLocked(bool on) { SS1_->setUserInputLocked(on); }

void TabChild::Tabulate(const std::string& text) {
  statusNote_.clear();
  // Text that is not a table expression stays an ordinary cell entry. RefusedTableText is
  // non-empty only for text that looks like a table, and then it goes to status panel 4.
  if (!tab_->IsTableExpression(text)) {
    // An ordinary cell entry; one that looks like a table says why it is none.
    statusNote_ = RefusedTableText(*tab_, text);
    if (MDI* frame = MDI::instance(); frame && !statusNote_.empty()) frame->panel(4)->setText(forms::fromCp1252(statusNote_));
    UpdateStatus();
    return;
  }
  NoteSheetSettings(*tab_, *SS1_);
  // Keys that come in while the table starts (the menus' pump runs them) may stop it: a stop asked
  // for before the server is up is sent as soon as it is.
  startingTable_ = true;
  stopBeforeStart_ = false;
  SetTabulatingMenus(true);
  ConnectTableServer(SS1_->activeRow(), SS1_->activeCol(), text);
  // ConnectTableServer may have run the pump, and an Escape there only set stopBeforeStart_. The
  // stop is sent now, and only if the server was connected, since a failed start has nothing to
  // stop.
  startingTable_ = false;
  if (stopBeforeStart_ && IsConnected_) EndTable();
}

void TabChild::serverError(const automation::ComError& e) {
  // The busy cursor is cleared before the modal message, so the user does not face a busy cursor
  // while it is open.
  forms::setBusy(false);
  prompt::message(e.description(), prompt::Icon::Critical, prompt::Buttons::OK, "TableServer Error");
}

void TabChild::release() {
  // The last pending repaint is flushed before the server and client are dropped, and IsConnected_
  // goes false before either reference is released.
  if (repaintTimer_.isActive()) repaintNow();  // the table's last cells show now
  IsConnected_ = false;
  server_.reset();
  client_.reset();
}

void TabChild::ConnectTableServer(int32_t row, int32_t col, const std::string& expression) {
  // A new table: nothing of the last one's progress or ending carries over.
  todo_ = done_ = 0;
  anchorRow_ = row;
  anchorCol_ = col;
  lastRow_ = lastCol_ = 0;
  trace_.start(*SS1_, row, col);
  // ending_ starts as kRunDone, so a table whose server never reports an ending counts as done
  // unless cells were lost or a limit was met.
  ending_ = automation::kRunDone;
  lost_ = 0;
  stopAsked_ = false;
  limitNote_.clear();
  forms::setBusy(true);
  bool accepted = false;
  try {
    client_ = std::make_shared<Nolk2ClientClass>(forms::toCp1252(Tag_));
    server_ = serverFactory()();
    // The server must accept the client before anything else. If it refuses, the window stays
    // unconnected and unlocked, and only the busy cursor is cleared.
    accepted = automation::call(server_, "AddObjectReference", client_).toBool();
    if (!accepted) {
      forms::setBusy(false);
      return;
    }
    IsConnected_ = true;
    SetChild* set = SetChildForm_;
    // Create takes 18 positional arguments: the tag, the set file, the dat, the expression, the
    // recode file, the anchor row and column, the selection, the weight, the three default masks,
    // and three footnote texts each followed by its ID. Their order is what Create receives.
    std::vector<automation::Variant> args{
        automation::Variant(forms::toCp1252(Tag_)), automation::Variant(set ? set->fn() : std::string()),
        automation::Variant(DatName_), automation::Variant(expression),
        automation::Variant(tab_->RecodeFile()), automation::Variant(row), automation::Variant(col),
        automation::Variant(tab_->Selection()), automation::Variant(tab_->Weight()),
        automation::Variant(tab_->DefaultCountMask()), automation::Variant(tab_->DefaultPercentMask()),
        automation::Variant(tab_->DefaultRateMask()), automation::Variant(tab_->FTDenominatorUnavailable()),
        automation::Variant(tab_->FTDenominatorUnavailableID()), automation::Variant(tab_->FTQuantityZero()),
        automation::Variant(tab_->FTQuantityZeroID()),
        automation::Variant(tab_->FTStatisticallyUnreliableRate()),
        automation::Variant(tab_->FTStatisticallyUnreliableRateID())};
    server_->invoke("Create", automation::CallKind::Method, args);
    // A design is sent only when tab_ holds one.
    if (!tab_->Design().empty()) automation::put(server_, "Design", tab_->Design());
    automation::call(server_, "Go");
    // The sheet is locked once Go has returned, so the user cannot type into cells the server is
    // filling. setTips then switches the tooltip to kRunningTip, since IsConnected_ is now true.
    setLocked(true);
    setTips(Tips());
    forms::setBusy(false);
  } catch (const automation::ComError& e) {
    serverError(e);
    if (accepted && IsConnected_) {
      // A server that accepted the client but was never started sends no Finished: let it go now,
      // so the window (and its set window) can still be closed.
      AbandonServer(server_, client_);
      release();
      setLocked(false);
      SetTabulatingMenus(false);
      setTips(Tips());
    }
  }
}

void TabChild::Disconnect() {
  // Does nothing without a server. A Refused answer leaves the window connected and locked, with
  // only the busy cursor cleared. A COM error shows its message and also leaves everything as it
  // was.
  if (!server_) return;
  forms::setBusy(true);
  Release answer = Release::Refused;
  try {
    answer = ReleaseServer(server_, client_);
  } catch (const automation::ComError& e) {
    serverError(e);
    return;
  }
  if (answer == Release::Released) {
    // The outcome is read before release() and before the unlock. It depends only on ending_, the
    // progress counts, the extent and the notes, which release() does not touch.
    const std::string incomplete = tableOutcome();
    release();
    setLocked(false);
    SetTabulatingMenus(false);
    // Columns are widened over the area the table wrote, starting one row below the anchor, and
    // only when at least one cell was written.
    if (lastRow_ > 0) trace_.widenColumns(*SS1_, anchorRow_ + 1, anchorCol_, lastRow_, lastCol_);
    // The worksheet says so too, below the table (or its expression), where a saved copy keeps it.
    const int32_t below = std::max(lastRow_, anchorRow_) + 1;
    if (!incomplete.empty() && below <= kMaxRows) {
      WriteTextCell(*SS1_, below, anchorCol_, incomplete, "l");
      trace_.wrote(below, anchorCol_);
    }
    statusNote_ = incomplete;
    if (MDI* frame = MDI::instance(); frame && !incomplete.empty()) frame->panel(4)->setText(forms::fromCp1252(incomplete));
    ShowTableProgress();
    UpdateStatus();
    chart_->Refresh();
    forms::Beep();
    forms::setBusy(false);
    if (incomplete.empty()) prompt::message("Table(s) are done.", prompt::Icon::None);
    else prompt::message(incomplete, prompt::Icon::Warning);
    setTips(true);
  }
  forms::setBusy(false);
}

void TabChild::EndTable() {
  // A stop asked for before the server is up cannot be sent yet. Tabulate sends it once
  // ConnectTableServer returns with a connection.
  if (startingTable_ && !IsConnected_) {
    stopBeforeStart_ = true;
    return;
  }
  // The window takes no cell from now on (the menus' pump below may serve a block of them). A
  // server busy counting reads the stop when it next looks: the window does not wait for it.
  if (server_) stopAsked_ = true;
  SetTabulatingMenus(false);
  if (!server_) return;
  // The server gets 50 ms to take the call. A server already gone, or one too busy to answer in
  // time, is expected here and shows no error.
  constexpr int kStopWaitMs = 50;
  try {
    automation::callWithin(kStopWaitMs, server_, "Endit");
  } catch (const automation::ComError& e) {
    if (e.number() != automation::kDisconnected && e.number() != automation::kCallTimeout) serverError(e);
  }
}

void TabChild::CloseTabChild() {
  // A running table is stopped and any open recode editor is told to Zap before the form unloads.
  if (locked()) {
    EndTable();
    if (RTChildForm_) callByName(RTChildForm_, "Zap");
  }
  unloadForm();
}

bool TabChild::queryUnload() {
  // Closing is refused outright while a server is connected. WorksheetMayGo may then ask about
  // unsaved changes, and only after that is a locked table stopped and the editor zapped.
  if (IsConnected_) {
    say(forms::toCp1252(caption()) + " has a table running that must be stopped before closing.");
    return false;
  }
  if (!WorksheetMayGo(*SS1_, forms::toCp1252(caption()))) return false;
  if (locked()) EndTable();
  if (RTChildForm_) callByName(RTChildForm_, "Zap");
  return true;
}

Form::Unsaved TabChild::askAboutUnsaved() {
  // An unchanged sheet maps to Nothing, so there is nothing to ask about or save.
  switch (AskToSaveWorksheet(*SS1_, forms::toCp1252(caption()))) {
    case SheetAnswer::Saved: return Unsaved::Saved;
    case SheetAnswer::Discard: return Unsaved::Discard;
    case SheetAnswer::Keep: return Unsaved::Keep;
    case SheetAnswer::Unchanged: break;
  }
  return Unsaved::Nothing;
}

void TabChild::dropUnsaved() { SS1_->setModified(false); }

void TabChild::formUnload() {
  // The control lets go of its dat now, as an unloaded form's controls do: the set window closes
  // the set right after its windows, long before Qt deletes this one.
  QObject::disconnect(tab_.get(), nullptr, this, nullptr);
  guarded([this] { tab_->Unbind(); });
  FieldsAndRecodes_.clear();
}

void TabChild::SetTabulatingMenus(bool on) {
  // These items are disabled while a table runs and enabled again after it.
  for (const char* name : {"mnuEdit", "mnuSearch", "mnuOptions", "mnuClose", "mnuCloseAll", "mnuExit", "mnuPrint",
                           "mnuPrintSetup", "mnuRecodes", "mnuRecords", "mnuSave", "mnuTableAssist", "mnuWeights"})
    if (QAction* a = menuAction(name)) a->setEnabled(!on);
  // The second loop disables whole top-level menus, through their menu actions, among those in
  // menus_. Stop is always set to the opposite state.
  for (QMenu* m : menus_)
    for (const char* name : {"mnuEdit", "mnuSearch", "mnuOptions", "mnuRecodes", "mnuRecords", "mnuWeights"})
      if (m->objectName() == QLatin1String(name)) m->menuAction()->setEnabled(!on);
  if (QAction* stop = menuAction("mnuTableStop")) stop->setEnabled(on);
  if (MDI* frame = MDI::instance()) {
    if (on) frame->SetButtonsToTabChildWhenTabulating();
    else frame->SetButtonsToTabChild();
  }
  // The pump makes the menu changes visible at once, and it runs keys queued during a start, such
  // as Escape.
  pump();
}

void TabChild::CheckEscape(int keyCode) {
  // Acts only on Escape (27), and only while a table runs or is starting. It asks for confirmation
  // before stopping.
  if ((!locked() && !startingTable_) || keyCode != 27) return;
  if (AskYesNo(true, "Discontinue table?", "ESC has been pressed.")) EndTable();
}

// ---------------------------------------------------------------------------------------------
// Cells

void TabChild::OutText(int32_t row, int32_t col, const std::string& text, const std::string& alignStr) {
  // A cell beyond the sheet is dropped without being written or counted toward the table's extent.
  if (beyondSheet(row, col)) return;
  WriteTextCell(*SS1_, row, col, text, alignStr);
  cellWritten(row, col);
}

void TabChild::OutNumber(int32_t row, int32_t col, double number, const std::string& formatStr, int32_t todo,
                         int32_t done) {
  if (beyondSheet(row, col)) return;
  WriteNumberCell(*SS1_, row, col, number, formatStr);
  cellWritten(row, col);
  todo_ = todo;
  done_ = done;
}

bool TabChild::beyondSheet(int32_t row, int32_t col) {
  // Rows are checked first, so a cell beyond both limits is reported as a row overflow.
  if (row <= kMaxRows && col <= kMaxCols) return false;
  // The table stops at the first such cell; the window tells it once, with how far the table came,
  // when the server has ended.
  if (limitNote_.empty()) {
    // The limit is named: a table crossing a field of many codes (an amount used as a table field)
    // meets it long before the user expects.
    limitNote_ = row > kMaxRows ? "Warning...table exceeded allowed rows. A worksheet holds " + std::to_string(kMaxRows) + " rows."
                                : "Warning...table exceeded allowed columns. A worksheet holds " + std::to_string(kMaxCols) +
                                      " columns: a field of many codes (an amount) across the columns passes them.";
    // Only the first overflowing cell stops the table. Later ones find limitNote_ set and are only
    // dropped.
    EndTable();
  }
  return true;
}

// Kind 2 is the same shift the Edit menu's "Delete with shift vertical" uses.
void TabChild::DeleteCell(int32_t row, int32_t col) { SS1_->deleteRange(row, col, row, col, 2); }

void TabChild::cellWritten(int32_t row, int32_t col) {
  trace_.wrote(row, col);
  // The largest row and column written give the area for column widening and the row for the
  // outcome note in Disconnect.
  lastRow_ = std::max(lastRow_, row);
  lastCol_ = std::max(lastCol_, col);
}

void TabChild::OutCells(std::string_view block) {
  tabctl::CellReader reader(block);
  tabctl::PackedCell cell;
  // No repaint within the block and one status update for it, also when a cell fails.
  struct Block {
    TabChild& w;
    explicit Block(TabChild& t) : w(t) {
      w.inCells_ = true;
      w.statusDue_ = false;
      w.SS1_->setRepaint(false);
    }
    ~Block() {
      w.inCells_ = false;
      w.repaintSoon();
      if (w.statusDue_) w.UpdateStatus();
    }
  } scope(*this);
  // A stop asked for in the middle of a block leaves its remaining cells unread. 'N' cells are
  // numbers, 'T' cells are text, and any other kind deletes the cell.
  while (!stopAsked_ && reader.next(cell)) {
    if (cell.kind == 'N')
      OutNumber(cell.row, cell.col, cell.number, std::string(cell.text), cell.todo, cell.done);
    else if (cell.kind == 'T')
      OutText(cell.row, cell.col, std::string(cell.text), std::string(cell.align));
    else
      DeleteCell(cell.row, cell.col);
  }
  if (reader.damaged()) ++lost_;  // how many the damage took is not known: at least one
}

void TabChild::repaintSoon() {
  // A repaint of the whole sheet costs more than a block of cells takes to write: the user sees the
  // table grow ten times a second, and the server is never kept waiting for a repaint.
  constexpr int kRepaintEveryMs = 100;
  if (repaintTimer_.isActive()) return;  // the repaint to come shows this block too
  // For example, last repainted at 1000 ms and now at 1030 ms gives since = 30, so the timer is
  // set for 70 ms. Before the first repaint, since counts as 100, so the repaint happens at once.
  const qint64 since = repaintedAt_ ? repaintClock()() - *repaintedAt_ : kRepaintEveryMs;
  if (since >= kRepaintEveryMs) repaintNow();
  else repaintTimer_.start(int(kRepaintEveryMs - since));
}

void TabChild::repaintNow() {
  // The timer is stopped so that a timeout already due cannot repaint a second time. Turning
  // repaint on shows what OutCells wrote while painting was off.
  repaintTimer_.stop();
  repaintedAt_ = repaintClock()();
  SS1_->setRepaint(true);
}

void TabChild::ServerEnding(int ending, int lost) {
  ending_ = ending;
  // The ending replaces any earlier one, but lost cells add up with those OutCells counted. A
  // negative count adds nothing.
  lost_ += std::max(lost, 0);
}

std::string TabChild::tableOutcome() const {
  // A stopped table is not the table asked for: it says so, and how far it came. One stopped at the
  // worksheet's limits says which, whatever the server made of the stop.
  if (ending_ == automation::kRunStopped || !limitNote_.empty()) {
    std::string text;
    if (todo_ > 0)
      text = "The table was stopped: " + std::to_string(done_) + " of " + std::to_string(todo_) + " cells were written.";
    else if (lastRow_ > 0)
      text = "The table was stopped after its headings, before its first count.";
    else
      text = "The table was stopped before its first cell was written.";
    return limitNote_.empty() ? text : limitNote_ + " " + text;
  }
  if (ending_ == kServerEnded) {
    std::string text = "The table is incomplete: the table server ended before the table was done";
    if (todo_ > 0) text += " (" + std::to_string(done_) + " of " + std::to_string(todo_) + " cells)";
    return text + ".";
  }
  if (ending_ == automation::kRunFailed) return "The table is incomplete: the table server met an error.";
  if (lost_ > 0)
    return "The table is incomplete: " + std::to_string(lost_) + (lost_ == 1 ? " cell" : " cells") +
           " did not reach the worksheet.";
  return {};
}

// ---------------------------------------------------------------------------------------------
// Status line

void TabChild::UpdateStatus() {
  MDI* frame = MDI::instance();
  // Nothing is written while the sheet lacks the focus, so another window's status panels are not
  // overwritten.
  if (!WorksheetHasFocus_ || !frame) return;
  frame->fieldInfo()->setText(forms::fromCp1252(RecordCountText(*tab_)));
  // A table's note first, then that of records a selection takes in with a missing code.
  const std::string missing = MissingTakenNote(*tab_);
  // Panel 4 shows the table's note first, then the note on records taken in with a missing code,
  // and otherwise the control's status with its design.
  frame->panel(4)->setText(
      forms::fromCp1252(!statusNote_.empty() ? statusNote_
                        : !missing.empty()    ? missing
                                              : tab_->StatusText() + DesignStatus(*tab_)));
  ShowCellPosition();
  ShowTableProgress();
  UpdateFound();
}

// Panel 2 shows the active cell's position.
void TabChild::ShowCellPosition() {
  if (MDI* frame = MDI::instance())
    frame->panel(2)->setText(forms::fromCp1252(CellPositionText(*SS1_)));
}

void TabChild::ShowTableProgress() {
  MDI* frame = MDI::instance();
  if (!frame) return;
  if (IsConnected_ && todo_ != 0) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.2f%%", 100.0 * done_ / todo_);
    frame->panel(3)->setText(forms::fromCp1252(std::to_string(done_) + " of " + std::to_string(todo_) + " (" + percent + ")"));
  } else {
    frame->panel(3)->setText(SS1_->selectionText());
  }
}

void TabChild::UpdateFound() {
  MDI* frame = MDI::instance();
  if (!frame) return;
  frame->panel(1)->setText(forms::fromCp1252(FoundText(*tab_)));
  // The message panel shows the note whole, however long, once for each selection that takes in
  // such records (a later message, a table's, is not overwritten): the count stays whole beside it.
  const std::string note = MissingTakenNote(*tab_);
  // missingNote_ keeps the last note shown, so an unchanged note is not written to panel 4 again
  // over a later message.
  if (note != missingNote_ && !note.empty()) frame->panel(4)->setText(forms::fromCp1252(note));
  missingNote_ = note;
}

// ---------------------------------------------------------------------------------------------
// Window events

void TabChild::formActivate() {
  // The frame's buttons follow this window's state each time it becomes active.
  if (MDI* frame = MDI::instance()) {
    if (IsConnected_) frame->SetButtonsToTabChildWhenTabulating();
    else frame->SetButtonsToTabChild();
  }
  UpdateStatus();
}

void TabChild::keyPressEvent(QKeyEvent* event) {
  // Keys of the worksheet come through its keyPressed signal; these are the window's own.
  if (event->key() == Qt::Key_Escape) CheckEscape(27);
  // Escape is handled here, and the event is still passed on to the base form.
  Form::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// ChildWindow members

void TabChild::ActivateSet() {
  SetChild* set = SetChildForm_;
  if (!set) return;
  // The set window is raised and the frame cascades. The pump lets that take effect before the
  // focus moves to the set window.
  if (QMdiSubWindow* w = set->subWindow()) w->raise();
  if (MDI* frame = MDI::instance()) frame->cascadeKeepingStates();
  pump();
  set->setFocus();
}

void TabChild::Save() { SaveWorksheet(*SS1_); }

void TabChild::Cut() { SS1_->editCut(); }
void TabChild::Copy() { SS1_->editCopy(); }
void TabChild::Paste() {
  guarded([this] { SS1_->editPaste(); });
}
void TabChild::Search() { SS1_->findDlg(); }
void TabChild::ReplaceText() { SS1_->replaceDlg(); }
void TabChild::SearchNext() { SS1_->findDlg(); }  // Search > Next runs the find command too
void TabChild::SearchAllFieldLabels() { SearchAllFieldLabelsOfSet(SetUsage_, SetChildForm_); }
void TabChild::SearchAllCodeLabels() { SearchAllCodeLabelsOfSet(SetUsage_, SetChildForm_); }
void TabChild::GlobalDocumentSearch() { SearchAllDocumentsOfSet(SetUsage_, SetChildForm_); }
void TabChild::PrintObject() {
  guarded([this] { SS1_->print(true); });
}
void TabChild::ChildOpen() {
  if (QMenu* open = findChild<QMenu*>(QStringLiteral("mnuOpen"))) PopupMenu(open);
}

// ---------------------------------------------------------------------------------------------
// Commands

void TabChild::TableAssist() {
  // An empty answer means the assistant was cancelled. The expression is also put into the active
  // cell, so the cell holds the table's expression.
  const std::string text = AskTableText(*tab_, FieldsAndRecodes_, tipsButton(), DatName_, helpFileName());
  if (text.empty()) return;
  SS1_->setText(text);
  Tabulate(text);
}

void TabChild::RecordsSelect() {
  // The clear command is passed in, so the selection dialog can clear the selection through
  // RecordsClear.
  if (SelectRecords(*tab_, FieldsAndRecodes_, tipsButton(), helpFileName(), [this] { RecordsClear(); })) UpdateFound();
}

void TabChild::RecordsClear() {
  // An empty selection string replaces the current one, and the status line is updated at once.
  tab_->setSelection("");
  UpdateStatus();
  pump();
}

void TabChild::SelectWeights() {
  nolk::Usage usage;
  nolk::Collection weights = std::make_shared<automation::Collection>();
  usage.GetFieldsAndLabels(DatUsage_, "w", weights);
  std::string answer = usage.SelectFields(DatUsage_, 1, 0, weights, tipsButton(), "Selecting weights in " + DatName_,
                                          1700, helpFileName(), false, true);
  // An empty answer leaves the weight as it was.
  if (answer.empty()) return;
  tab_->setWeight(answer);
  UpdateStatus();
}

void TabChild::WeightsClear() {
  tab_->setWeight("");
  UpdateStatus();
}

void TabChild::bringEditorToFront() {
  QWidget* editor = RTChildForm_;
  // Does nothing without an open recode editor. When the editor is a Form with a sub-window, that
  // sub-window is raised before the frame cascades.
  if (!editor) return;
  if (auto* f = qobject_cast<Form*>(editor); f && f->subWindow()) f->subWindow()->raise();
  if (MDI* frame = MDI::instance()) frame->cascadeKeepingStates();
  pump();
  editor->setFocus();
}

void TabChild::RecodesAttach() {
  // Only one recode editor per worksheet. An open one is brought forward instead.
  if (RTChildForm_) {
    say("Please close current recode file.");
    bringEditorToFront();
    return;
  }
  std::string path = PickFileName(false, true, "", kRecodeFilter, "Select a recode file to open.");
  if (path.empty()) return;
  // A file that opens for reading is attached, after any attached recodes are released. One that
  // cannot be opened, such as a new name, is opened in the recode editor instead.
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    if (tab_->RecodeDefinitionCount() != 0) tab_->ReleaseRecodes();
    // The second call, with false, runs only when both the first call and TellRecodeAdvice return
    // true.
    if (tab_->AttachRecodes(path, true) && TellRecodeAdvice(*tab_, true)) tab_->AttachRecodes(path, false);
    return;
  }
  RTChildForm_ = OpenRTChild(path, this);
  bringEditorToFront();
}

void TabChild::RecodesCreate() {
  if (RTChildForm_) {
    say("Recodes are already open for this worksheet.");
    bringEditorToFront();
    return;
  }
  const std::string f = tab_->RecodeFile();
  // With a recode file already attached, the user may edit it. Otherwise the file must be released
  // before a new one is named, and refusing either question ends the command.
  if (!f.empty()) {
    if (AskYesNo(true, "Would you like to edit the current recode file?", f + " is already defined as the recode file.")) {
      RTChildForm_ = OpenRTChild(f, this);
      bringEditorToFront();
      return;
    }
    if (!AskYesNo(true, "Release " + f + "?", f + " must be released to create a new recode file.")) return;
    RecodesRemove();
  }
  std::string path = PickFileName(true, true, "", "Recode files(*.rcd)|*.rcd", "Enter a name for the recode file.");
  if (path.empty()) return;
  RTChildForm_ = OpenRTChild(path, this);
  bringEditorToFront();
}

void TabChild::RecodesEdit() {
  // Without an open editor, the attached recode file is opened, or one picked by the user. A
  // cancelled pick does nothing.
  if (!RTChildForm_) {
    std::string f = tab_->RecodeFile();
    if (f.empty()) f = PickFileName(false, true, "", kRecodeFilter, "Select a recode file to edit.");
    if (f.empty()) return;
    RTChildForm_ = OpenRTChild(f, this);
  }
  bringEditorToFront();
}

void TabChild::RecodesRemove() {
  // Removing recodes also tells an open recode editor to Zap.
  if (tab_->RecodeDefinitionCount() == 0) {
    say(kNoRecodes);
    return;
  }
  tab_->ReleaseRecodes();
  if (RTChildForm_) callByName(RTChildForm_, "Zap");
}

void TabChild::RecodesShow() {
  if (tab_->RecodeDefinitionCount() == 0) {
    say(kNoRecodes);
    return;
  }
  // The global CurrentTab is set to this window's control before the recode list is shown.
  CurrentTab = tab_.get();
  ShowRecodeList();
}

void TabChild::DefaultMask(int which) {
  // which selects the prompt: 0 for count, 1 for percent, 2 for rate, as the Default masks items
  // pass it.
  static const char* const prompts[3] = {"Enter numeric cell count mask:", "Enter cell percent mask:", "Enter cell rate mask:"};
  AskDefaultMask(*tab_, which, prompts);
}

void TabChild::FixRowsAndColumns() {
  // The item's checked state is read after Qt has toggled it, so it holds the new choice.
  nolk2::FixRowsAndColumns(*SS1_, menuAction("mnuFixRowsAndColumns")->isChecked());
}

void TabChild::NewWorksheet() {
  if (!WorksheetMayGo(*SS1_, forms::toCp1252(caption()))) return;
  // The sheet is cleared only when it has both a last row and a last column. The trace, the chart
  // and the modified mark are reset in every case.
  if (SS1_->lastRow() != 0 && SS1_->lastCol() != 0) {
    SS1_->clearRange(1, 1, SS1_->lastRow(), SS1_->lastCol(), 1);
    SS1_->goHome();
  }
  trace_.forget();
  chart_->SheetCleared();
  SS1_->setModified(false);
}

void TabChild::LoadWorksheet() {
  if (!WorksheetMayGo(*SS1_, forms::toCp1252(caption()))) return;
  std::string failure;
  try {
    ShowWorksheetOpen();
    // An empty DialogResultText means the open dialog was cancelled, and the sheet is left as it
    // is.
    if (!DialogResultText.empty()) {
      trace_.forget();
      SS1_->read(DialogResultText, DialogResultCode);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The focus comes back to the window before any error is shown. Sheet settings are restored, and
  // the chart is told of the read, only after a read that succeeded.
  setFocus();
  if (!failure.empty()) say(failure);
  else if (!DialogResultText.empty()) {
    guarded([this] { RestoreSheetSettings(*tab_, *SS1_, DialogResultText); });
    chart_->SheetRead();
  }
  UpdateStatus();
}

// ---------------------------------------------------------------------------------------------
// Menus

void TabChild::buildMenus() {
  QMenu* file = menu(this, "mnuFile", "&File");
  QMenu* fileNew = file->addMenu(QStringLiteral("&New"));
  fileNew->setObjectName(QStringLiteral("mnuNew"));
  addItem(fileNew, "mnuNewWorksheet", "&Worksheet", [this] { NewWorksheet(); });
  addItem(fileNew, "mnuNewText", "&Text", [] {
    std::string name = PickFileName(true, false, "", kTextFilter, "Opening a new text file.");
    if (!name.empty()) NewRTChild(name, nullptr);
  });
  QMenu* open = addFileOpen(file, "Selecting a txt file.");
  // The open menu's last item before the insert is the export item, and the Worksheet item is
  // inserted just before it.
  QAction* exported = open->actions().last();
  auto* worksheetItem = new QAction(QStringLiteral("&Worksheet"), open);
  worksheetItem->setObjectName(QStringLiteral("mnuOpenWorksheet"));
  connect(worksheetItem, &QAction::triggered, this, [this] { guarded([this] { LoadWorksheet(); }); });
  open->insertAction(exported, worksheetItem);
  addItem(file, "mnuSave", "&Save", [this] { Save(); });
  addItem(file, "mnuClose", "&Close", [this] { CloseTabChild(); });
  file->addSeparator();
  addItem(file, "mnuPrint", "&Print", [this] { PrintObject(); });
  addItem(file, "mnuPrintSetup", "P&rint setup", [this] { SS1_->printSetupDlg(); });
  addItem(file, "mnuPageSetup", "P&age setup", [this] {
    try {
      SS1_->pageSetupDlg();
    } catch (const std::exception&) {
      // the page set-up's errors are passed over
    }
  });
  file->addSeparator();
  addFileExit(file);

  QMenu* edit = menu(this, "mnuEdit", "&Edit");
  addItem(edit, "mnuCut", "Cut", [this] { Cut(); }, QKeySequence(Qt::CTRL | Qt::Key_X));
  addItem(edit, "mnuCopy", "&Copy", [this] { Copy(); }, QKeySequence(Qt::CTRL | Qt::Key_C));
  addItem(edit, "mnuPaste", "&Paste", [this] { Paste(); }, QKeySequence(Qt::CTRL | Qt::Key_V));
  QMenu* del = edit->addMenu(QStringLiteral("Delete"));
  del->setObjectName(QStringLiteral("mnuDelete"));
  const std::pair<const char*, int> kinds[] = {{"Delete with shift vertical", 2},
                                               {"Delete with shift horizontal", 1},
                                               {"Delete with shift rows", 3},
                                               {"Delete with shift columns", 4}};
  for (const auto& [caption, kind] : kinds) {
    // A structured binding cannot be captured by a lambda in C++17, so the kind is copied into k
    // first.
    const int k = kind;
    addItem(del, (std::string("mnuDeleteShift") + std::to_string(k)).c_str(), caption, [this, k] {
      SS1_->deleteRange(SS1_->selStartRow(), SS1_->selStartCol(), SS1_->selEndRow(), SS1_->selEndCol(), k);
    });
  }
  QMenu* selection = edit->addMenu(QStringLiteral("Selection"));
  selection->setObjectName(QStringLiteral("mnuSelection"));
  addItem(selection, "mnuFont", "&Font", [this] { SS1_->fontDlg(); });
  addItem(selection, "mnuAlignment", "&Alignment", [this] { SS1_->alignDlg(); });
  addItem(selection, "mnuMask", "&Mask", [this] { SS1_->formatDlg(); });
  addItem(selection, "mnuSort", "&Sort", [this] { SS1_->sortDlg(); });
  edit->addSeparator();
  addItem(edit, "mnuGoTo", "&Go to", [this] { SS1_->gotoDlg(); });
  edit->addSeparator();
  addItem(edit, "mnuEditNames", "&Defined worksheet names", [this] { SS1_->namesDlg(); });
  edit->addSeparator();
  addItem(edit, "mnuRowHeight", "&Row height", [this] { SS1_->rowHeightDlg(); });
  addItem(edit, "mnuColWidth", "&Col width", [this] { SS1_->colWidthDlg(); });

  QMenu* search = menu(this, "mnuSearch", "&Search");
  addItem(search, "mnuSearchWorksheet", "&Worksheet", [this] { Search(); }, QKeySequence(Qt::CTRL | Qt::Key_F));
  addItem(search, "mnuSearchNext", "&Next", [this] { SS1_->findNext(); }, QKeySequence(Qt::CTRL | Qt::Key_N));
  addItem(search, "mnuReplace", "&Replace", [this] { ReplaceText(); }, QKeySequence(Qt::CTRL | Qt::Key_H));
  search->addSeparator();
  addItem(search, "mnuGlobalFieldLabelsSearch", "All field l&abels in set", [this] { SearchAllFieldLabels(); },
          QKeySequence(Qt::CTRL | Qt::Key_A));
  addItem(search, "mnuGlobalCodeLabelsSearch", "All &code labels in set", [this] { SearchAllCodeLabels(); });
  addItem(search, "mnuGlobalDocumentSearch", "All d&ocuments in set", [this] { GlobalDocumentSearch(); },
          QKeySequence(Qt::CTRL | Qt::Key_O));

  QMenu* table = menu(this, "mnuTable", "&Table");
  addItem(table, "mnuTableAssist", "&Assist", [this] { TableAssist(); });
  // Stop starts disabled. SetTabulatingMenus enables it only while a table runs.
  addItem(table, "mnuTableStop", "&Stop", [this] { EndTable(); })->setEnabled(false);

  QMenu* records = menu(this, "mnuRecords", "&Records");
  addItem(records, "mnuRecordsSelect", "&Select", [this] { RecordsSelect(); });
  addItem(records, "mnuRecordsClear", "&Clear", [this] { RecordsClear(); });

  QMenu* recodes = menu(this, "mnuRecodes", "Re&codes");
  addItem(recodes, "mnuRecodesCreate", "&Create", [this] { RecodesCreate(); });
  addItem(recodes, "mnuRecodesAttach", "&Attach", [this] { RecodesAttach(); });
  addItem(recodes, "mnuRecodesRemove", "&Remove", [this] { RecodesRemove(); });
  recodes->addSeparator();
  addItem(recodes, "mnuRecodesShow", "&Show", [this] { RecodesShow(); });
  addItem(recodes, "mnuRecodesEdit", "&Edit", [this] { RecodesEdit(); });

  QMenu* weights = menu(this, "mnuWeights", "Wei&ghts");
  addItem(weights, "mnuWeightsSelect", "&Select", [this] { SelectWeights(); });
  addItem(weights, "mnuWeightsClear", "&Clear", [this] { WeightsClear(); });
  addItem(weights, "mnuWeightsDesign", "&Design...", [this] {
    EditDesign(*tab_, helpFileName());
    UpdateStatus();
  });

  QMenu* options = menu(this, "mnuOptions", "&Options");
  addItem(options, "mnuDefaultFont", "Default &font", [this] { SS1_->defaultFontDlg(); });
  QMenu* masks = options->addMenu(QStringLiteral("Default &masks"));
  masks->setObjectName(QStringLiteral("mnuMasks"));
  addItem(masks, "mnuMaskCount", "&Count", [this] { DefaultMask(0); });
  addItem(masks, "mnuMaskPercent", "&Percent", [this] { DefaultMask(1); });
  addItem(masks, "mnuMaskRate", "&Rate", [this] { DefaultMask(2); });
  addItem(options, "mnuFixRowsAndColumns", "&Fix rows and columns", [this] { FixRowsAndColumns(); })->setCheckable(true);
  addItem(options, "mnuFootnotes", "F&ootnotes", [this] {
    CurrentTab = tab_.get();
    ShowFootnotes();
  });

  QMenu* window = windowMenu(this, QKeySequence());
  QMenu* help = helpMenu(this);
  // Our pages on charts and on the worksheet, after Search.
  auto* charting = new QAction(QStringLiteral("&Charting"), help);
  charting->setObjectName(QStringLiteral("mnuHelpCharting"));
  connect(charting, &QAction::triggered, this, [this] { chart_->showHelp(); });
  // Charting goes in at index 2. The next insert at index 3 then lands just after Charting, before
  // the item that was at index 2.
  help->insertAction(help->actions().at(2), charting);
  auto* sheetHelp = new QAction(QStringLiteral("&Worksheet"), help);
  sheetHelp->setObjectName(QStringLiteral("mnuHelpWorksheet"));
  connect(sheetHelp, &QAction::triggered, this, [] {
    if (MDI* frame = MDI::instance()) forms::ShowHelp(frame->helpFile(), kWorksheetHelpId);
  });
  help->insertAction(help->actions().at(3), sheetHelp);
  // menus_ keeps the menu-bar order. SetTabulatingMenus and formMenus read it, and formMenus
  // leaves out Weights when the control has none.
  menus_ = {file, edit, search, table, records, recodes, weights, options, chart_->menu(), window, help};
}

QList<QMenu*> TabChild::formMenus() const {
  QList<QMenu*> out;
  for (QMenu* m : menus_)
    if (m->objectName() != QLatin1String("mnuWeights") || tab_->HasWeights()) out.push_back(m);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Opener

namespace TabSupport {

TabChild* OpenTabChild(const std::string& dat, SetChild* setWindow) {
  // Returns null for an empty dat name or a missing set window. Otherwise the window is always
  // returned, and after a failed step the message is shown while the window stays set up only up
  // to that step.
  if (dat.empty() || !setWindow) return nullptr;
  auto* w = new TabChild;
  forms::setBusy(true);
  try {
    // WindowCounter is read before NextWindowNumber() is called for the caption, so the tag uses
    // the counter's value as it stood before that call.
    const int n = WindowCounter;
    w->setCaption(forms::fromCp1252(dat + ", Tables, " + forms::toCp1252(setWindow->windowTitle()) + NextWindowNumber()));
    w->setTag(QStringLiteral("Tab%1").arg(n));
    w->setDatName(dat);
    // The dat is bound before DatUsage() is read and passed to setDatUsage, which rebuilds the
    // fields from it.
    w->Tab1()->Use(setWindow->Usage(), dat);
    w->setSetUsage(setWindow->Usage());
    w->setDatUsage(w->Tab1()->DatUsage());
    w->setSetChildForm(setWindow);
    w->setTips(tipsButton());
    w->Tab1()->setDefaultCountMask("#,##0");
    w->Tab1()->setDefaultPercentMask("##0.0");
    w->Tab1()->setDefaultRateMask("##0.0");
    // A design the set window holds but the control refuses is reported. The window opens anyway.
    if (const std::string refused = AttachSetDesign(*w->Tab1(), setWindow->design()); !refused.empty()) say(refused);
    if (MDI* frame = MDI::instance()) frame->addChild(w)->show();
    else w->show();
  } catch (const automation::ComError& e) {
    say(e.description());
  } catch (const std::exception& e) {
    say(e.what());
  }
  forms::setBusy(false);
  return w;
}

}  // namespace TabSupport

}  // namespace nolk2
