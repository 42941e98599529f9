// The document window: one document of a set in the Lvw control, with its searches and their hits,
// going to a line, copying and printing, and the status panels. The window closes its document as
// it unloads, before the set window closes the set.
#include "LVWChild.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPrinter>
#include <QVBoxLayout>

#include <algorithm>

#include "Globals.h"
#include "LvwCtrl.h"
#include "MDI.h"
#include "Openers.h"
#include "ScopeDialogs.h"
#include "Searches.h"
#include "SetChild.h"
#include "Shared.h"
#include "ViewerMenus.h"
#include "forms.h"
#include "fundo2.h"
#include "prompt.h"

namespace nolk2 {
namespace {

// True only when the frame exists and its tips switch is on; with no frame, new windows open
// without tips.
bool tipsButton() {
  MDI* frame = MDI::instance();
  return frame && frame->tipsOn();
}

// Writes to the frame's status panel `i`, converting the text from Cp1252; with no frame it does
// nothing, so the status methods below are safe to call headless.
void setPanel(int i, const std::string& text) {
  if (MDI* frame = MDI::instance()) frame->panel(i)->setText(forms::fromCp1252(text));
}

}  // namespace

// Builds the window as the Lvw1 viewer filling the whole form, then routes the viewer's events:
// moves refresh the position panel, selections refresh every panel, keys go through keyDown, and a
// double click searches the word under it.
LVWChild::LVWChild() : Form(QStringLiteral("LVWChild")) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Lvw1_ = new controls::LvwCtrl(this);
  Lvw1_->setObjectName(QStringLiteral("Lvw1"));
  // The filter lets eventFilter see the viewer take focus, which refreshes the status panels.
  Lvw1_->installEventFilter(this);
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setPointSizeF(8.25);
  font.setBold(true);
  Lvw1_->setFont(font);
  layout->addWidget(Lvw1_);
  setWindowTitle(QStringLiteral("LVWChild"));

  connect(Lvw1_, &controls::ViewerCtrl::Moved, this, &LVWChild::ShowPosition);
  connect(Lvw1_, &controls::ViewerCtrl::Selected, this, &LVWChild::ShowStatus);
  connect(Lvw1_, &controls::ViewerCtrl::KeyDown, this, [this](int16_t& key, int16_t shift) { keyDown(key, shift); });
  // Every character key typed into the viewer just beeps; navigation is handled only by the
  // KeyDown map.
  connect(Lvw1_, &controls::ViewerCtrl::KeyPress, this, [](int16_t&) { forms::Beep(); });
  connect(Lvw1_, &controls::ViewerCtrl::DblClick, this, [this] {
    guarded([this] {
      // Setting CurrentSearchString before Search makes the clicked word win, because
      // seedSearchText only fills an empty search string.
      CurrentSearchString = Lvw1_->WordAtDblClick();
      Search();
    });
  });
  connect(Lvw1_, &controls::ViewerCtrl::MouseUp, this, [this](int16_t button, int16_t, int32_t, int32_t) {
    // Button 2 opens the popup menu; the other buttons and the coordinates are ignored.
    if (button == 2) PopupMenu(mnuRTPopup_);
  });
  buildMenus();
}

LVWChild::~LVWChild() = default;

// Builds the frame menus and the separate popup; the popup repeats the copy, go-to-line and
// hit-walking items but is not one of the menus formMenus hands to the frame.
void LVWChild::buildMenus() {
  mnuFile_ = new QMenu(QStringLiteral("&File"), this);
  mnuFile_->setObjectName(QStringLiteral("mnuFile"));
  addFileNew(mnuFile_);
  mnuOpen_ = addFileOpen(mnuFile_, "Selecting a txt file.");
  addItem(mnuFile_, "mnuClose", "&Close", [this] { unloadForm(); });
  mnuFile_->addSeparator();
  addItem(mnuFile_, "mnuPrint", "&Print", [this] { PrintObject(); });
  mnuFile_->addSeparator();
  addFileExit(mnuFile_);

  mnuEdit_ = new QMenu(QStringLiteral("&Edit"), this);
  mnuEdit_->setObjectName(QStringLiteral("mnuEdit"));
  addItem(mnuEdit_, "mnuCopy", "&Copy", [this] { Copy(); }, QKeySequence(Qt::CTRL | Qt::Key_C));
  addItem(mnuEdit_, "mnuGoToLine", "&Go to line", [this] { GoToLine(); }, QKeySequence(Qt::CTRL | Qt::Key_G));
  mnuEdit_->addSeparator();
  mnuColumnSelect_ = addItem(mnuEdit_, "mnuColumnSelect", "Co&lumn select", [this] {
    // The action is read when triggered, so its checked state is already the new one: checked
    // sends 1, unchecked 0.
    Lvw1_->setColumnSelect(mnuColumnSelect_->isChecked() ? 1 : 0);
  }, QKeySequence(Qt::CTRL | Qt::Key_B));
  mnuColumnSelect_->setCheckable(true);

  mnuSearch_ = new QMenu(QStringLiteral("&Search"), this);
  mnuSearch_->setObjectName(QStringLiteral("mnuSearch"));
  addItem(mnuSearch_, "mnuSearchDocument", "&Document", [this] { Search(); }, QKeySequence(Qt::CTRL | Qt::Key_F));
  mnuSearch_->addSeparator();
  addItem(mnuSearch_, "mnuFirst", "F&irst", [this] { SearchFirst(); }, QKeySequence(Qt::Key_F3));
  addItem(mnuSearch_, "mnuPrev", "&Prev", [this] { SearchPrev(); }, QKeySequence(Qt::Key_F4));
  addItem(mnuSearch_, "mnuNext", "&Next", [this] { SearchNext(); }, QKeySequence(Qt::Key_F5));
  addItem(mnuSearch_, "mnuLast", "&Last", [this] { SearchLast(); }, QKeySequence(Qt::Key_F6));
  mnuSearch_->addSeparator();
  addItem(mnuSearch_, "mnuGlobalDocumentSearch", "All d&ocuments in set", [this] { GlobalDocumentSearch(); },
          QKeySequence(Qt::CTRL | Qt::Key_O));
  addItem(mnuSearch_, "mnuGlobalFieldLabelsSearch", "All field l&abels in set", [this] { SearchAllFieldLabels(); },
          QKeySequence(Qt::CTRL | Qt::Key_A));
  addItem(mnuSearch_, "mnuGlobalCodeLabelsSearch", "All &code labels in set", [this] { SearchAllCodeLabels(); });

  mnuWindow_ = windowMenu(this);
  mnuHelp_ = helpMenu(this);

  mnuRTPopup_ = new QMenu(QStringLiteral("RTPopup"), this);
  mnuRTPopup_->setObjectName(QStringLiteral("mnuRTPopup"));
  addItem(mnuRTPopup_, "mnuPopCopy", "Copy", [this] { Copy(); });
  addItem(mnuRTPopup_, "mnuPopGoToLine", "Go to line", [this] { GoToLine(); });
  mnuRTPopup_->addSeparator();
  addItem(mnuRTPopup_, "mnuPopFirst", "F&irst", [this] { SearchFirst(); });
  addItem(mnuRTPopup_, "mnuPopPrev", "&Prev", [this] { SearchPrev(); });
  addItem(mnuRTPopup_, "mnuPopNext", "&Next", [this] { SearchNext(); });
  addItem(mnuRTPopup_, "mnuPopLast", "&Last", [this] { SearchLast(); });
}

QList<QMenu*> LVWChild::formMenus() const { return {mnuFile_, mnuEdit_, mnuSearch_, mnuWindow_, mnuHelp_}; }

void LVWChild::formActivate() {
  if (MDI* frame = MDI::instance()) frame->SetButtonsToLVWChild();
  // The viewer takes the focus with its window: its status replaces what the buttons cleared.
  ShowStatus();
}

// The FieldInfo panel is hidden whenever this window takes focus, since a document has no current
// field.
void LVWChild::focusInEvent(QFocusEvent* event) {
  if (MDI* frame = MDI::instance()) frame->fieldInfo()->hide();
  Form::focusInEvent(event);
}

bool LVWChild::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Lvw1_ && event->type() == QEvent::FocusIn) ShowStatus();
  return Form::eventFilter(watched, event);
}

// Lvw1_ is null from here on, so nothing that touches the viewer may run after unload.
void LVWChild::formUnload() {
  // The viewer closes its document now, as an unloaded form's controls do: the set window closes
  // the set right after its windows, long before Qt deletes this one.
  delete Lvw1_;
  Lvw1_ = nullptr;
}

void LVWChild::setSetUsage(int usage) {
  // 0 means not yet set, so only the first non-zero usage sticks.
  if (SetUsage_ == 0) SetUsage_ = usage;
  else prompt::message("SetUsage for LVWChild already set.", prompt::Icon::None);
}

void LVWChild::setSetChildForm(SetChild* form) { SetChildForm_ = form; }
SetChild* LVWChild::setChildForm() const { return SetChildForm_; }

void LVWChild::setTips(bool on) {
  Form::setTips(on);
  Lvw1_->setToolTip(on ? QStringLiteral("Search by double clicking a word.") : QString());
  if (MDI* frame = MDI::instance()) {
    const char* tips[] = {"Shows result of search.", "Position of first character displayed.",
                          "Shows selection (inverted) lines and columns.", "Shows document label."};
    // Panel tips follow the status layout: 1 search result, 2 position, 3 selection, 4 document
    // label.
    for (int i = 1; i <= 4; ++i) frame->panel(i)->setToolTip(on ? QString::fromLatin1(tips[i - 1]) : QString());
  }
}

// ---------------------------------------------------------------------------------------------
// Status panels

void LVWChild::UpdateFound() {
  // With 12 hits and the third current it shows "cat:3 of 12"; after a search with no hits
  // "cat:None"; with no search string the panel is cleared.
  if (Lvw1_->Found() != 0)
    setPanel(1, Lvw1_->SearchString() + ":" + std::to_string(Lvw1_->OfCount()) + " of " +
                    std::to_string(Lvw1_->Found()));
  else if (!Lvw1_->SearchString().empty())
    setPanel(1, Lvw1_->SearchString() + ":None");
  else
    setPanel(1, "");
}

void LVWChild::ShowPosition() {
  // Offset is zero-based, so the leftmost column shows as col:1, e.g. "ln:5 of 200, col:1 ".
  setPanel(2, "ln:" + std::to_string(Lvw1_->Line()) + " of " + std::to_string(Lvw1_->Lines()) +
                  ", col:" + std::to_string(Lvw1_->Offset() + 1) + " ");
}

void LVWChild::ShowSelection() {
  std::string text;
  // SelTop 0 means no selection and clears the panel; a one-line or one-column selection shows a
  // single number, e.g. top 4, bottom 4, left 2, right 9 gives "ln(4), col(2, 9)".
  if (Lvw1_->SelTop() != 0) {
    text = "ln(" + std::to_string(Lvw1_->SelTop());
    if (Lvw1_->SelBottom() != Lvw1_->SelTop()) text += ", " + std::to_string(Lvw1_->SelBottom());
    text += "), col(" + std::to_string(Lvw1_->SelLeft());
    if (Lvw1_->SelRight() != Lvw1_->SelLeft()) text += ", " + std::to_string(Lvw1_->SelRight());
    text += ")";
  }
  setPanel(3, text);
}

// Refreshes all four panels; used on activation, focus and every selection change.
void LVWChild::ShowStatus() {
  setPanel(4, Lvw1_->DocLabel() + " ");
  ShowPosition();
  ShowSelection();
  UpdateFound();
}

// ---------------------------------------------------------------------------------------------
// Search

void LVWChild::seedSearchText() {
  // Keeps a string already set (a double-clicked word or earlier search); otherwise takes the
  // first line of the selection, e.g. "abc\r\ndef" gives "abc", and with no selection falls back
  // to the viewer's last search string.
  if (!CurrentSearchString.empty()) return;
  std::string selected = Lvw1_->SelText();
  selected = selected.substr(0, selected.find("\r\n"));
  CurrentSearchString = !selected.empty() ? selected : Lvw1_->SearchString();
}

// The scope dialog reports through DialogResultCode: 1 searches this document, 4 all documents of
// the set, 5 all code labels, 6 all field labels; any other code does nothing.
void LVWChild::Search() {
  ScopeDialog dialog(ScopeDialog::Kind::DocSrch);
  dialog.fn = Lvw1_->DocName();
  seedSearchText();
  forms::runModal(dialog);
  switch (DialogResultCode) {
    case 1: SearchDocument(CurrentSearchString); break;
    case 4: SearchAllDocumentsOfSet(SetUsage_, SetChildForm_); break;
    case 5: SearchAllCodeLabels(); break;
    case 6: SearchAllFieldLabels(); break;
    default: break;
  }
}

void LVWChild::SearchDocument(const std::string& words) {
  // Search text is lowercased before the viewer searches it.
  if (words.empty()) return;
  const std::string text = fundo2::lower(words);
  if (Lvw1_->Search(text) != 0) {
    Lvw1_->setLine(std::max(1, Lvw1_->FirstFoundLine() - 1));
  } else {
    prompt::message("\"" + text + "\" was not found.", prompt::Icon::None);
  }
  // Runs on a miss as well, so the panel shows "text:None".
  UpdateFound();
}

// `which` picks first, previous, next or last hit; the viewer returns 0 when there is no such hit.
void LVWChild::hitMove(int which) {
  const int32_t hit = which == 0 ? Lvw1_->FirstFoundLine()
                    : which == 1 ? Lvw1_->PrevFoundLine()
                    : which == 2 ? Lvw1_->NextFoundLine()
                                 : Lvw1_->LastFoundLine();
  if (hit != 0) {
    Lvw1_->setLine(hit == 1 ? 1 : hit - 1);
    UpdateFound();
  } else if (which == 1 || which == 2) {
    // Only prev and next report running off the ends, and only when there are hits; with none the
    // panel is cleared, and first/last without a hit leave it as it was.
    setPanel(1, Lvw1_->Found() != 0 ? (which == 2 ? "After last." : "Before first.") : "");
  }
  Lvw1_->setFocus();
}

void LVWChild::SearchFirst() { hitMove(0); }
void LVWChild::SearchPrev() { hitMove(1); }
void LVWChild::SearchNext() { hitMove(2); }
void LVWChild::SearchLast() { hitMove(3); }

// The set-wide searches seed CurrentSearchString first, like Search, then run over the set of
// SetUsage_ and its window.
void LVWChild::SearchAllFieldLabels() {
  seedSearchText();
  SearchAllFieldLabelsOfSet(SetUsage_, SetChildForm_);
}
void LVWChild::SearchAllCodeLabels() {
  seedSearchText();
  SearchAllCodeLabelsOfSet(SetUsage_, SetChildForm_);
}
void LVWChild::GlobalDocumentSearch() {
  seedSearchText();
  SearchAllDocumentsOfSet(SetUsage_, SetChildForm_);
}

// ---------------------------------------------------------------------------------------------
// Go to line, copy, keys, printing

void LVWChild::GoToLine() {
  // Asks again after each bad entry; Cancel or a blank answer ends without moving, and the default
  // offered is the current line.
  for (;;) {
    std::optional<std::string> answer =
        forms::InputBox("Enter line number:", "Go to line", std::to_string(Lvw1_->Line()));
    if (!answer) return;
    const std::string text = fundo2::trim(*answer);
    if (text.empty()) return;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // The whole trimmed text must be a decimal number: "12a", "0" and "-3" are all reported as
    // bad.
    const bool whole = end && *end == 0;
    if (whole && n >= 1 && n <= Lvw1_->Lines()) {
      Lvw1_->setLine(int32_t(n));
      return;
    }
    // With 200 lines, "250" gives "Number must be less than or equal to 200." and asks again.
    if (whole && n > Lvw1_->Lines())
      prompt::message("Number must be less than or equal to " + std::to_string(Lvw1_->Lines()) + ".",
                      prompt::Icon::None);
    else
      prompt::message("Bad line number", prompt::Icon::None);
  }
}

void LVWChild::Copy() {
  // Clearing first means an empty selection leaves the clipboard with empty text rather than the
  // old contents.
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(forms::fromCp1252(Lvw1_->SelText()));
}

void LVWChild::keyDown(int16_t keyCode, int16_t shift) {
  // Bit 2 of `shift` is Ctrl; the codes are the platform's virtual-key codes for the arrows (37 to
  // 40), page up/down (33, 34) and home/end (36, 35); Ctrl widens each move, horizontal pages
  // stepping 10, and other keys are ignored.
  const bool ctrl = shift & 2;
  switch (keyCode) {
    case 40: ctrl ? Lvw1_->MovePageDown() : Lvw1_->MoveDown(); break;
    case 38: ctrl ? Lvw1_->MovePageUp() : Lvw1_->MoveUp(); break;
    case 37: ctrl ? Lvw1_->MovePageLeft(10) : Lvw1_->MoveLeft(); break;
    case 39: ctrl ? Lvw1_->MovePageRight(10) : Lvw1_->MoveRight(); break;
    case 34: ctrl ? Lvw1_->MovePageDown() : Lvw1_->MoveScreenDown(); break;
    case 33: ctrl ? Lvw1_->MovePageUp() : Lvw1_->MoveScreenUp(); break;
    case 36: ctrl ? Lvw1_->MoveTop() : Lvw1_->MoveFarLeft(); break;
    case 35: ctrl ? Lvw1_->MoveBottom() : Lvw1_->MoveFarRight(); break;
    default: break;
  }
}

void LVWChild::PrintObject() {
  try {
    forms::PrintChoice choice;
    choice.min = 1;
    // An empty document still offers the range 1 to 1, and the selection choice appears only when
    // text is selected.
    choice.max = std::max(1, Lvw1_->Pages());
    choice.from = 1;
    choice.to = choice.max;
    choice.selectionAllowed = !Lvw1_->SelText().empty();
    if (!forms::ChoosePrinter("", choice)) return;  // Cancel ends the command quietly
    // Each page the viewer hands over goes onto its own sheet; pending events run after each.
    controls::PagePrinter printer(*Lvw1_, forms::printer(), Lvw1_->font());
    auto pump = connect(Lvw1_, &controls::LvwCtrl::PrintPage, this, [] { QApplication::processEvents(); });
    // A one-page document without a selection prints whole; otherwise the chosen range or the
    // selection is printed.
    if (Lvw1_->Pages() == 1 && !choice.selection) Lvw1_->PrintAll();
    else if (!choice.selection) Lvw1_->PrintPages(choice.from, choice.to);
    else Lvw1_->PrintSelection();
    disconnect(pump);
  } catch (const std::exception& e) {
    prompt::message("Printing error: " + std::string(e.what()), prompt::Icon::None);
  }
}

// ---------------------------------------------------------------------------------------------
// The ChildWindow members

void LVWChild::ActivateSet() {
  // Brings the set window to the front; nothing happens once that window is gone (the QPointer is
  // then null) or without a frame.
  if (SetChildForm_)
    if (QMdiSubWindow* w = SetChildForm_->subWindow(); w && MDI::instance())
      MDI::instance()->area()->setActiveSubWindow(w);
}

// Shows the File menu's Open submenu as a popup.
void LVWChild::ChildOpen() { PopupMenu(mnuOpen_); }

// ---------------------------------------------------------------------------------------------
// Opener

namespace LVWSupport {

// Returns null for an empty name, a missing set window or a document the viewer refuses; otherwise
// the window is shown, framed as an MDI child when a frame exists.
LVWChild* OpenLVWChild(const std::string& doc, SetChild* setWindow, const std::string& words) {
  if (doc.empty() || !setWindow) return nullptr;
  // The busy cursor lasts until return, including the messages below.
  forms::BusyCursor busy;
  auto* w = new LVWChild;
  // The program's opener (Openers.h) lists the window in the set window's LVWChildren.
  try {
    // The document is opened before the window takes any state, so a refusal deletes a window that
    // was never shown.
    w->Lvw1()->Use(setWindow->Usage(), doc);
  } catch (const std::exception& e) {
    // A document the viewer refuses: say so, and show no empty window.
    prompt::message(e.what(), prompt::Icon::None);
    delete w;
    return nullptr;
  }
  w->setSetUsage(setWindow->Usage());
  w->setSetChildForm(setWindow);
  w->setTips(tipsButton());
  // The caption joins the document name, "Browsing", the set window's title and the next window
  // number.
  w->setCaption(forms::fromCp1252(doc + ", " + "Browsing, " + forms::toCp1252(setWindow->windowTitle()) + NextWindowNumber()));
  // The initial search runs before the window appears, so it opens already on the first hit.
  if (!words.empty()) w->SearchDocument(words);
  if (MDI* frame = MDI::instance()) {
    QMdiSubWindow* sub = frame->addChild(w);
    sub->show();
    frame->SetButtonsToLVWChild();
  } else {
    w->show();
  }
  // The name is compared ignoring case, so any spelling of nolk.man gets the warning.
  if (fundo2::sameIgnoringCase(doc, "nolk.man"))
    prompt::message("This is the DOS NOLK manual and contains incorrect information regarding the product you are using.",
                    prompt::Icon::None);
  return w;
}

}  // namespace LVWSupport

}  // namespace nolk2
