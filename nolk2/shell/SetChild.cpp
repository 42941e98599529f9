// The set window: the set's outline and its search nodes, and the windows opened from it. The
// outline file is read whole (lines end at CR LF, LF or CR) and removed once read; an outline line
// names a dat or document and, after a search, the words to look for, found even when a label holds
// an apostrophe. The window closes only after its windows' unsaved work has been asked about, and
// never while its exports or tables run.
#include "SetChild.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "DesignOffer.h"
#include "Globals.h"
#include "MDI.h"
#include "Openers.h"
#include "Outline.h"
#include "Searches.h"
#include "SetSupport.h"
#include "TabChild.h"
#include "Shared.h"
#include "Splash.h"
#include "forms.h"
#include "fundo2.h"
#include "nolk.h"
#include "prompt.h"
#include "tabctl.h"

namespace nolk2 {
namespace {

// These texts are both what the outline shows and what chooseItem and findNode compare item text
// with, so the shown text and the matched text are one and the same string.
const char* const kGDS = "Global document search";
const char* const kGFLB = "Search all field labels";
const char* const kGCLB = "Search all code labels";
const char* const kOutlineTip =
    "Click + to expand outline, click - to compress.  Click a label or (name) to open.";

// Case-sensitive, and true for an empty `end`.
bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The text between the first and the second "'" of a line.
std::string betweenFirstQuotes(const std::string& line) {
  // With no apostrophe the result is empty; with only one, it is the rest of the line after it.
  size_t a = line.find('\'');
  if (a == std::string::npos) return {};
  size_t b = line.find('\'', a + 1);
  return line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

}  // namespace

// A hit line starts with "(" and its name runs to the first ")". Any other line takes its name
// through BStrBetween with "()" and has no words. For example, "(A.DAT) 3 , found with 'it's' in
// field labels." gives name "A.DAT", fieldLabels true and words "it's": the words start after " ,
// found with '" and end where the fixed tail begins. That holds even though the words themselves
// hold an apostrophe.
OutlineLine parseOutlineLine(const std::string& line) {
  OutlineLine out;
  out.hit = !line.empty() && line.front() == '(';
  if (!out.hit) {
    out.name = BStrBetween(line, "()");
    return out;
  }
  size_t close = line.find(')');
  out.name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  // Tested without the apostrophe, so a line ending in "in field labels." counts as a field-label
  // hit even when the quoted form below does not match.
  out.fieldLabels = endsWith(line, "in field labels.");
  // The words stand between the marker after the label and the fixed end of the line, so a label
  // or words holding an apostrophe still give the words searched for.
  size_t from = close == std::string::npos ? 0 : close;
  size_t start = std::string::npos, end = std::string::npos;
  // The two tails differ, so at most one matches. If it matches but its marker is missing, `end`
  // is still set, so the second form below is skipped and the quote fallback is used.
  for (const char* tail : {"' in field labels.", "' in code labels."})
    if (endsWith(line, tail)) {
      start = line.find(" , found with '", from);
      if (start != std::string::npos) start += std::strlen(" , found with '");
      end = line.size() - std::strlen(tail);
    }
  // The other hit form, "... , 'words' found: ...": the words end at the last "' found: ", so an
  // apostrophe inside them does not cut them short.
  if (end == std::string::npos) {
    end = line.rfind("' found: ");
    start = line.find(" , '", from);
    if (start != std::string::npos) start += std::strlen(" , '");
  }
  // `start <= end` also rejects a marker found after the end quote. Every failed match falls back
  // to the text between the first two apostrophes.
  if (start != std::string::npos && end != std::string::npos && start <= end)
    out.words = line.substr(start, end - start);
  else
    out.words = betweenFirstQuotes(line);
  return out;
}

// The event filter lets eventFilter clear the status bar when the outline takes the focus.
// itemChosen routes every choice through chooseItem.
SetChild::SetChild() : Form(QStringLiteral("SetChild")) {
  setWindowTitle(QStringLiteral("SetChild"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Outline1_ = new Outline(this);
  Outline1_->setObjectName(QStringLiteral("Outline1"));
  Outline1_->installEventFilter(this);
  layout->addWidget(Outline1_);
  connect(Outline1_, &Outline::itemChosen, this, &SetChild::chooseItem);
  // The first click of a double click opens the item; the second would take the focus back to this
  // window, behind the one just opened: it goes to that window instead.
  connect(Outline1_, &QTreeWidget::itemDoubleClicked, this, [this] {
    // opened_ is cleared once used, so a later double click on a heading cannot raise a stale
    // window. A window already unloaded is not raised.
    auto* form = qobject_cast<Form*>(opened_.data());
    opened_ = nullptr;
    if (MDI* frame = MDI::instance(); frame && form && !form->isUnloaded()) frame->bringToFront(form->subWindow());
  });
  buildMenus();
}

SetChild::~SetChild() = default;

void SetChild::buildMenus() {
  // Each action gets an object name and its triggered connection. It is returned so a shortcut can
  // be set on it.
  auto action = [this](QMenu* menu, const char* name, const char* text, auto slot) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  mnuFile_ = new QMenu(QStringLiteral("&File"), this);
  mnuFile_->setObjectName(QStringLiteral("mnuFile"));
  action(mnuFile_, "mnuNew", "&New", [] {
    std::string path = PickFileName(true, true, "", kTextFilter, "Opening a new text file.");
    if (!path.empty()) NewRTChild(path, nullptr);
  });
  mnuOpen_ = mnuFile_->addMenu(QStringLiteral("&Open"));
  mnuOpen_->setObjectName(QStringLiteral("mnuOpen"));
  action(mnuOpen_, "mnuOpenSet", "&Set", [] { MDI::FileOpenSet(); });
  action(mnuOpen_, "mnuText", "&Text", [] { MDI::FileOpenText(); });
  action(mnuOpen_, "mnuDataBase", "Exported &data base table", [] { PickDBTable(); });
  action(mnuFile_, "mnuClose", "&Close", [this] { unloadForm(); });
  // The program ends from here too, as from every other window's File menu.
  mnuFile_->addSeparator();
  action(mnuFile_, "mnuExit", "E&xit", [] { MDI::FileExit(); });

  mnuSearch_ = new QMenu(QStringLiteral("&Search"), this);
  mnuSearch_->setObjectName(QStringLiteral("mnuSearch"));
  action(mnuSearch_, "mnuGlobalDocumentSearch", "All d&ocuments in set", [this] { GlobalDocumentSearch(); })
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  action(mnuSearch_, "mnuGlobalFieldLabelsSearch", "All field l&abels in set", [this] { SearchAllFieldLabels(); })
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  action(mnuSearch_, "mnuGlobalCodeLabelsSearch", "All &code labels in set", [this] { SearchAllCodeLabels(); });

  mnuWindow_ = new QMenu(QStringLiteral("&Window"), this);
  mnuWindow_->setObjectName(QStringLiteral("mnuWindow"));
  // Each time the menu shows, the previous window entries (including their separator, flagged the
  // same way) are removed. Then one checkable entry is added per MDI subwindow, with the current
  // one checked. Entries come after the fixed commands added below. The QPointer makes an entry
  // whose subwindow has closed do nothing.
  connect(mnuWindow_, &QMenu::aboutToShow, this, [this] {
    // The fixed commands, then the open child windows.
    for (QAction* a : mnuWindow_->actions())
      if (a->property("windowEntry").toBool()) mnuWindow_->removeAction(a), a->deleteLater();
    MDI* frame = MDI::instance();
    if (!frame) return;
    bool first = true;
    for (QMdiSubWindow* w : frame->area()->subWindowList()) {
      if (first) mnuWindow_->addSeparator()->setProperty("windowEntry", true), first = false;
      QAction* a = mnuWindow_->addAction(w->windowTitle());
      a->setProperty("windowEntry", true);
      a->setCheckable(true);
      a->setChecked(w == frame->area()->currentSubWindow());
      QPointer<QMdiSubWindow> target = w;
      connect(a, &QAction::triggered, this, [target] {
        if (target && MDI::instance()) MDI::instance()->area()->setActiveSubWindow(target);
      });
    }
  });
  action(mnuWindow_, "mnuTileHorizontally", "&Tile horizontally", [this] { TileHorz(); })
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  action(mnuWindow_, "mnuTileVertically", "Tile &vertically", [this] { TileVert(); });
  action(mnuWindow_, "mnuCascade", "Cascade", [this] { Cascade(); });
  mnuWindow_->addSeparator();
  action(mnuWindow_, "mnuCloseAll", "Close all", [] { CloseAllSetWindows(); });

  mnuHelp_ = new QMenu(QStringLiteral("&Help"), this);
  mnuHelp_->setObjectName(QStringLiteral("mnuHelp"));
  action(mnuHelp_, "mnuHelpContents", "Contents", [this] {
    if (MDI* frame = MDI::instance()) frame->ContextHelp(this);
  });
  action(mnuHelp_, "mnuHelpSearch", "&Search", [] { MDI::HelpSearchAsk(); });
  mnuHelp_->addSeparator();
  action(mnuHelp_, "mnuAbout", "About", [] { MDI::HelpAbout(); });

  mnuPopUp_ = new QMenu(QStringLiteral("PopUp"), this);
  mnuPopUp_->setObjectName(QStringLiteral("mnuPopUp"));
  // The popup actions act on DialogResultText, which chooseItem sets to the chosen dat's name just
  // before showing this menu.
  action(mnuPopUp_, "mnuBrowseData", "Browse data", [this] { OpenDatChild(DialogResultText, this, "", ""); });
  action(mnuPopUp_, "mnuTabulateData", "Tabulate data", [this] { OpenTabChild(DialogResultText, this); });
  QMenu* exportMenu = mnuPopUp_->addMenu(QStringLiteral("Export data"));
  exportMenu->setObjectName(QStringLiteral("mnuExport"));
  action(exportMenu, "mnuAsciiExport", "&Ascii ", [this] { OpenASCXChild(this, DialogResultText); });
  action(exportMenu, "mnuDataBaseExport", "&Data base", [this] { OpenDBXChild(this, DialogResultText); });
  mnuPopUp_->addSeparator();
  action(mnuPopUp_, "mnuExtract", "Extract data", [this] { OutputOptions(this); });
}

QList<QMenu*> SetChild::formMenus() const { return {mnuFile_, mnuSearch_, mnuWindow_, mnuHelp_}; }

// Any exception from creating or opening the set leaves set_ null or Usage 0. In that case fn_
// stays empty and nothing is loaded, which OpenSet treats as a set that did not open.
void SetChild::Use(const std::string& fn) {
  try {
    set_ = std::dynamic_pointer_cast<nolk::Nolk>(automation::createObject("NOLKInProcessDLL.Nolk"));
    if (set_) set_->Use(fn, -1);
  } catch (...) {
  }
  if (!set_ || set_->Usage() == 0) return;
  fn_ = fn;
  try {
    // A failed outline load still goes on to add the search nodes below.
    LoadOutline(set_->OutLinePath());
  } catch (...) {
  }
  // The "Search" heading (level 2) and its three nodes (level 3) always follow the outline file's
  // lines. chooseItem opens an item only when its itemData is non-zero: these are added with 0,
  // while the outline's non-heading lines and the hits are added with -1.
  Outline1_->AddItem("Search", Outline1_->ListCount(), 2, 0);
  for (const char* node : {kGDS, kGFLB, kGCLB}) Outline1_->AddItem(node, Outline1_->ListCount(), 3, 0);
  // The set's own design file is offered, without holding up the opening.
  if (const std::string design = SetDesignFile(fn); !design.empty())
    if (const std::vector<std::string> dats = DesignFileDats(design); !dats.empty())
      static_cast<QVBoxLayout*>(layout())->insertWidget(0, new DesignOffer(design, dats, [this, design] { useDesign(design); }, this));
}

// design_ is kept for table windows opened later. Each table already open is attached now, and any
// refusal text is shown once per table before its status is refreshed.
void SetChild::useDesign(const std::string& path) {
  design_ = path;
  for (const QPointer<QWidget>& w : TabChildren)
    if (auto* tab = qobject_cast<TabChild*>(w.data())) {
      if (const std::string refused = AttachSetDesign(*tab->Tab1(), path); !refused.empty())
        prompt::message(refused, prompt::Icon::None);
      tab->UpdateStatus();
    }
}

int32_t SetChild::Usage() const { return set_ ? set_->Usage() : 0; }

// A failure asking the library for the version gives "", so the caption simply ends in " Version
// ".
std::string SetChild::Version() const {
  try {
    return set_ ? set_->Version() : std::string();
  } catch (...) {
    return {};
  }
}

// The file is read in binary so CR survives and can end lines. A file that cannot be opened or
// read is left in place and adds nothing. Each line is "<level> <text>"; a line whose first
// character is '0' is a heading. For example, "0 Set\r\n2 A.DAT\n" adds heading "Set" at level 0,
// then "A.DAT" at level 2. A trailing line end adds no empty item, but a blank line inside the
// file does.
void SetChild::LoadOutline(const std::string& path) {
  forms::BusyCursor busy;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return;
  in.close();
  const std::string bytes = all.str();
  int index = Outline1_->ListCount();
  // Lines end at CR LF, LF or CR.
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", i);
    std::string line = bytes.substr(i, end == std::string::npos ? std::string::npos : end - i);
    size_t blank = line.find(' ');
    std::string level = line.substr(0, blank);
    std::string text = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    int indent = std::atoi(level.c_str());
    bool heading = !line.empty() && line.front() == '0';
    Outline1_->AddItem(text, index++, indent, heading ? 0 : -1);
    if (end == std::string::npos) break;
    i = end + 1;
    // A CR directly followed by LF ends one line, not two.
    if (bytes[end] == '\r' && i < bytes.size() && bytes[i] == '\n') ++i;
  }
  // Reached only after the whole file was read.
  std::remove(path.c_str());
}

// A name ending in "dat" in any case is taken as a dat without asking the library. Otherwise it
// must match one of the set's dats, ignoring case. A library failure counts as not a dat.
bool SetChild::isDat(const std::string& name) const {
  if (fundo2::endsWithIgnoringCase(name, "dat")) return true;
  // Names of dats need not end in "dat": a name that is one of the set's dats is one.
  try {
    auto dats = std::make_shared<nolk::Dats>();
    dats->Refer(Usage());
    for (int16_t i = 1; i <= dats->Count(); ++i) {
      std::string n = dats->Name(i);
      if (fundo2::sameIgnoringCase(n, name)) return true;
    }
  } catch (...) {
  }
  return false;
}

// The outline is disabled while a window opens and enabled again afterwards. opened_ records what
// this click opened for the double-click handler. Names that are not dats open as documents, with
// words only for hits. Dat hits pass their words as field or code words. A plain dat shows the
// popup instead.
void SetChild::chooseItem(int index) {
  opened_ = nullptr;
  if (index < 0 || index >= Outline1_->ListCount()) return;
  const Outline::Item item = Outline1_->item(index);
  if (item.itemData != 0) {
    Outline1_->setEnabled(false);
    OutlineLine line = parseOutlineLine(item.text);
    if (!isDat(line.name)) {
      opened_ = OpenLVWChild(line.name, this, line.hit ? line.words : std::string());
    } else if (line.hit) {
      if (line.fieldLabels) opened_ = OpenDatChild(line.name, this, line.words, "");
      else opened_ = OpenDatChild(line.name, this, "", line.words);
    } else {
      DialogResultText = line.name;
      PopupMenu(mnuPopUp_);
    }
    Outline1_->setEnabled(true);
    return;
  }
  // Items with itemData 0 other than the three nodes, such as headings, do nothing.
  if (item.text == kGFLB) SearchAllFieldLabels();
  else if (item.text == kGCLB) SearchAllCodeLabels();
  else if (item.text == kGDS) GlobalDocumentSearch();
}

// The first item whose text equals the node wins, or -1 if none.
int SetChild::findNode(const std::string& node) const {
  for (int i = 0; i < Outline1_->ListCount(); ++i)
    if (Outline1_->item(i).text == node) return i;
  return -1;
}

// A node not in the outline is left alone. The node is removed and added back at the same place
// and level. The list is split at CR only, with empty pieces skipped, so "A\r\rB" adds two hits.
// The node is expanded only when at least one piece was present.
void SetChild::updateNode(const std::string& node, const std::string& list) {
  int at = findNode(node);
  if (at < 0) return;
  Outline1_->RemoveItem(at);
  Outline1_->AddItem(node, at, 3, 0);
  if (list.empty()) return;
  size_t start = 0;
  while (start < list.size()) {
    size_t cr = list.find('\r', start);
    std::string piece = list.substr(start, cr == std::string::npos ? std::string::npos : cr - start);
    if (!piece.empty()) Outline1_->AddItem(piece, at + 1, 4, -1);
    if (cr == std::string::npos) break;
    start = cr + 1;
  }
  Outline1_->setExpanded(at, true);
}

void SetChild::UpdateGDS(const std::string& list) { updateNode(kGDS, list); }
void SetChild::UpdateGFLB(const std::string& list) { updateNode(kGFLB, list); }
void SetChild::UpdateGCLB(const std::string& list) { updateNode(kGCLB, list); }

namespace {

// True when any loaded form of one of `kinds`, belonging to this usage, reports IsConnected.
bool runningWork(int32_t usage, std::initializer_list<const char*> kinds) {
  for (QWidget* form : loadedForms()) {
    bool kind = false;
    for (const char* k : kinds) kind = kind || formName(form) == QLatin1String(k);
    if (!kind || propertyByName(form, "SetUsage").toInt() != usage) continue;
    if (propertyByName(form, "IsConnected").toBool()) return true;
  }
  return false;
}

}  // namespace

bool SetChild::TabsAreConnected() const { return runningWork(Usage(), {"TabChild"}); }
bool SetChild::ExportsAreConnected() const { return runningWork(Usage(), {"ASCXChild", "DBXChild"}); }

// Expands the first item: the outline file's first line, or "Search" when the file gave none.
void SetChild::OpenFirst() {
  if (Outline1_->ListCount() > 0) Outline1_->setExpanded(0, true);
}

void SetChild::setTips(bool on) {
  Form::setTips(on);
  Outline1_->setToolTip(on ? QString::fromLatin1(kOutlineTip) : QString());
}

void SetChild::GlobalDocumentSearch() { SearchAllDocumentsOfSet(Usage(), this); }
void SetChild::SearchAllFieldLabels() { SearchAllFieldLabelsOfSet(Usage(), this); }
void SetChild::SearchAllCodeLabels() { SearchAllCodeLabelsOfSet(Usage(), this); }
void SetChild::ChildOpen() { PopupMenu(mnuOpen_); }

// Marks the window as exiting and releases the set before the deferred delete. queryUnload and
// formUnload are not called.
void SetChild::discard() {
  setExiting(true);
  set_.reset();
  dropUnloaded();
  deleteLater();
}

void SetChild::formActivate() {
  if (MDI* frame = MDI::instance()) {
    frame->SetButtonsToSetChild();
    frame->fieldInfo()->setText(QString());
  }
}

// Panels 1 to 4 are cleared.
void SetChild::ClearStatusBar() {
  if (MDI* frame = MDI::instance())
    for (int i = 1; i <= 4; ++i) frame->panel(i)->setText(QString());
}

// The event is always passed on. Clearing the status bar is only a side effect.
bool SetChild::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Outline1_ && event->type() == QEvent::FocusIn) ClearStatusBar();
  return Form::eventFilter(watched, event);
}

void SetChild::focusInEvent(QFocusEvent* event) {
  ClearStatusBar();
  if (MDI* frame = MDI::instance()) frame->fieldInfo()->hide();
  Form::focusInEvent(event);
}

// Dead pointers are skipped. A Form counts while not unloaded; any other widget counts while
// visible.
bool SetChild::hasOpenChildren() const {
  for (const auto* list : {&LVWChildren, &DatChildren, &TabChildren, &DBXChildren, &ASCXChildren})
    for (const QPointer<QWidget>& w : *list) {
      if (!w) continue;
      auto* form = qobject_cast<Form*>(w.data());
      if (form ? !form->isUnloaded() : w->isVisible()) return true;
    }
  return false;
}

// Running exports, then running tables, refuse the close before anything is asked. The
// confirmation is skipped when exiting_ is already set, as when all set windows close together.
// Unsaved work is checked over every loaded form with this set's usage, not only the five lists.
// exiting_ is set only after the user confirmed closing the children.
bool SetChild::queryUnload() {
  const std::string caption = windowTitle().toStdString();
  if (ExportsAreConnected()) {
    prompt::message(caption + " has running exports that must be stopped before closing.", prompt::Icon::None);
    return false;
  }
  if (TabsAreConnected()) {
    prompt::message(caption + " has running tables that must be stopped before closing.", prompt::Icon::None);
    return false;
  }
  const bool askChildren = !exiting_ && hasOpenChildren();
  if (askChildren &&
      !AskYesNo(true, "All child windows belonging to " + fn_ + " will also be closed.  OK?", "Closing " + fn_))
    return false;
  // Its windows' unsaved work (changed worksheets) is asked about before any of them closes.
  std::vector<QWidget*> children;
  for (QWidget* w : loadedForms())
    if (w != this && Usage() != 0 && propertyByName(w, "SetUsage").toInt() == Usage()) children.push_back(w);
  if (!askAboutUnsavedWork(children)) return false;
  if (askChildren) exiting_ = true;
  if (MDI* frame = MDI::instance()) frame->SetButtonsToNoChildren();
  return true;
}

// The loaded forms are scanned again after each close, since closing changes them. A window whose
// Zap call fails, or which stays loaded, joins `refused`. So each pass either closes a window or
// refuses one, and the loop ends.
void SetChild::closeChildren(const char* kind) {
  const int32_t usage = Usage();
  std::vector<QWidget*> refused;  // a window that refuses its close is not asked again
  for (;;) {
    Form* next = nullptr;
    for (QWidget* w : loadedForms())
      if (formName(w) == QLatin1String(kind) && propertyByName(w, "SetUsage").toInt() == usage &&
          std::find(refused.begin(), refused.end(), w) == refused.end()) {
        next = qobject_cast<Form*>(w);
        if (next) break;
      }
    if (!next) return;
    if (!callByName(next, "Zap") || !next->isUnloaded()) refused.push_back(next);
  }
}

// Documents, dats, tables and exports close in that order. This window's entry and any dead ones
// leave OpenSetWindows. The set object is released only after its windows have closed.
void SetChild::formUnload() {
  for (const char* kind : {"LVWChild", "DatChild", "TabChild", "DBXChild", "ASCXChild"}) closeChildren(kind);
  OpenSetWindows.erase(std::remove_if(OpenSetWindows.begin(), OpenSetWindows.end(),
                                      [this](const auto& entry) { return !entry.second || entry.second == this; }),
                       OpenSetWindows.end());
  if (OpenSetWindows.empty())
    if (MDI* frame = MDI::instance()) frame->SetButtonsToNoChildren();
  set_.reset();
}

}  // namespace nolk2
