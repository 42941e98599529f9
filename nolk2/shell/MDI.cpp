// The frame window of the main program: its menus, toolbar and status panels, which change with the
// kind of the active window, and the placing of the windows inside it. A new window opens large
// enough to read, is moved back inside the frame as far as it fits, and comes to the front with the
// focus. The frame closes only when every window has passed its own close checks; one that refuses
// keeps the program running.
#include "MDI.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>

#include "ChooseWindow.h"
#include "MemoryOption.h"
#include "CommandLine.h"
#include "Form.h"
#include "FrameParts.h"
#include "Globals.h"
#include "ImportPage.h"
#include "Openers.h"
#include "RTChild.h"
#include "SetChild.h"
#include "SetSupport.h"
#include "Shared.h"
#include "Splash.h"
#include "forms.h"
#include "prompt.h"

namespace nolk2 {
namespace {

QPointer<MDI> theFrame;

const char* const kNoSetPrompt = "To open a set choose menu File...Open...Set.";

// The toolbar's entries from the left; "" is a separator.
struct ButtonInfo {
  const char* key;
  const char* tip;
};
const ButtonInfo kButtons[] = {
    {"", ""},
    {"new", "Create a new text file."},
    {"open", "Open a set, a text file, or data base table."},
    {"save", "Save current object."},
    {"print", "Print object in current window."},
    {"", ""},
    {"cut", "Cut current selection to the ClipBoard."},
    {"copy", "Copy current selection to the ClipBoard."},
    {"paste", "Paste ClipBoard into current window object."},
    {"", ""},
    {"search", "Search object in current window."},
    {"next", "Search for next match."},
    {"prev", "Search for previous match."},
    {"replace", "Search and replace text in current window."},
    {"", ""},
    {"GlobalDocumentSearch", "Global search of documents in the current set."},
    {"SearchAllFieldLabels", "Search all field labels in the current set."},
    {"SearchAllCodeLabels", "Search all code labels in the current set."},
    {"", ""},
    {"set", "Activate parent window (set outline)."},
    {"Cascade", "Cascade windows."},
    {"TileHorz", "Tile windows horizontally."},
    {"TileVert", "Tile windows vertically."},
    {"ChooseWindow", "Choose windows to minimize, close or activate."},
    {"", ""},
    {"tips", "Turn off tips."},
};

const char* const kPanelTips[4] = {"Search results.", "Top position.", "Selection.", "Label."};

// The enabled flags of each window kind, one character per column: no child windows, set,
// document, dat, exported table, ASCII export, database export, text, table, table building.
struct StateRow {
  const char* keys[4];
  const char* flags;
};
const StateRow kStates[] = {
    {{"set"}, "0011011011"},
    {{"new"}, "1111111111"},
    {{"open"}, "1111111111"},
    {{"save"}, "0000000110"},
    {{"cut"}, "0000100110"},
    {{"copy"}, "0011100110"},
    {{"paste"}, "0000100110"},
    {{"search"}, "0011000110"},
    {{"replace"}, "0000000110"},
    {{"next"}, "0011000110"},
    {{"prev"}, "0011000000"},
    {{"SearchAllFieldLabels", "SearchAllCodeLabels", "GlobalDocumentSearch"}, "0111011011"},
    {{"Cascade", "TileHorz", "TileVert", "ChooseWindow"}, "0111111111"},
    {{"print"}, "0010000111"},
    {{"tips"}, "1111111111"},
};
// The field panel: 'u' unchanged, 's' shown, 'h' hidden; and whether the status bar is cleared.
const char kFieldPanel[] = "uhhshhhhsh";
const char kClearStatus[] = "1000010000";

// A small picture for each key of the image list.
QIcon picture(const QString& key) {
  QStyle* style = QApplication::style();
  if (key == "new") return style->standardIcon(QStyle::SP_FileIcon);
  if (key == "open") return style->standardIcon(QStyle::SP_DialogOpenButton);
  if (key == "save") return style->standardIcon(QStyle::SP_DialogSaveButton);
  if (key == "next") return style->standardIcon(QStyle::SP_ArrowDown);
  if (key == "prev") return style->standardIcon(QStyle::SP_ArrowUp);
  if (key == "set") return style->standardIcon(QStyle::SP_DirHomeIcon);
  if (key == "ChooseWindow") return style->standardIcon(QStyle::SP_TitleBarNormalButton);
  if (key == "tips") return style->standardIcon(QStyle::SP_MessageBoxInformation);
  static const std::pair<const char*, const char*> glyphs[] = {
      {"print", "P"}, {"cut", "X"}, {"copy", "C"}, {"paste", "V"}, {"search", "F"}, {"replace", "R"},
      {"GlobalDocumentSearch", "D"}, {"SearchAllFieldLabels", "L"}, {"SearchAllCodeLabels", "K"},
      {"Cascade", "\u25A7"}, {"TileHorz", "\u2261"}, {"TileVert", "\u2016"}, {"lt", "<"}};
  QString glyph = key.left(1);
  for (const auto& [k, g] : glyphs)
    if (key == k) glyph = QString::fromUtf8(g);
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(40, 60, 110));
  p.setBrush(QColor(225, 232, 245));
  p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 3, 3);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(12);
  p.setFont(f);
  p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, glyph);
  return QIcon(pm);
}

}  // namespace

MDI::MDI() {
  setObjectName(QStringLiteral("MDI"));
  theFrame = this;
  registerFrame(this);
  setWindowTitle(QStringLiteral("MDIForm1"));

  area_ = new QMdiArea(this);
  area_->setObjectName(QStringLiteral("MDIClient"));
  area_->setBackground(QApplication::palette().color(QPalette::Window));
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(area_, 1);
  FieldInfo_ = new QLabel(central);
  FieldInfo_->setObjectName(QStringLiteral("FieldInfo"));
  FieldInfo_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  FieldInfo_->setMargin(2);
  FieldInfo_->hide();
  layout->addWidget(FieldInfo_);
  setCentralWidget(central);

  Toolbar1_ = new QToolBar(this);
  Toolbar1_->setObjectName(QStringLiteral("Toolbar1"));
  Toolbar1_->setMovable(false);
  Toolbar1_->installEventFilter(this);
  addToolBar(Qt::TopToolBarArea, Toolbar1_);

  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar1"));
  bar->setSizeGripEnabled(false);
  // Each panel takes the width of its text; when the texts do not all fit, the longest give way
  // first (a count and a message share the row), and the last panel takes what is left.
  auto* row = new QWidget(bar);
  auto* panels = new forms::PanelLayout(row);
  for (int i = 0; i < 4; ++i) {
    // The last panel carries the windows' messages, whole.
    panels_[i] = i == 3 ? static_cast<QLabel*>(new MessagePanel(row)) : new forms::StatusPanel(row);
    forms::setArrayName(panels_[i], u"Panels", i + 1);
    panels->addWidget(panels_[i]);
  }
  bar->addWidget(row, 1);

  buildMenus();
  connect(area_, &QMdiArea::subWindowActivated, this, &MDI::childActivated);
}

MDI::~MDI() {
  // The children go after this object has stopped being a frame: their activation and the
  // toolbar's events must not reach it any more.
  disconnect(area_, nullptr, this, nullptr);
  Toolbar1_->removeEventFilter(this);
  if (theFrame == this) {
    theFrame = nullptr;
    HelpFile.clear();
  }
}

MDI* MDI::instance() { return theFrame; }

void MDI::buildMenus() {
  auto action = [this](QMenu* menu, const char* name, const char* text, auto slot) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setObjectName(QString::fromUtf8(name));
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  mnuFile_ = new QMenu(QStringLiteral("&File"), this);
  mnuFile_->setObjectName(QStringLiteral("mnuFile"));
  action(mnuFile_, "mnuNew", "&New", [] { FileNew(); });
  mnuOpen_ = mnuFile_->addMenu(QStringLiteral("&Open"));
  mnuOpen_->setObjectName(QStringLiteral("mnuOpen"));
  action(mnuOpen_, "mnuOpenSet", "&Set", [] { FileOpenSet(); });
  action(mnuOpen_, "mnuText", "&Text", [] { FileOpenText(); });
  action(mnuOpen_, "mnuDataBase", "Exported &data base table", [] { PickDBTable(); });
  action(mnuFile_, "mnuImport", "&Import...", [] { FileImport(); });
  mnuFile_->addSeparator();
  action(mnuFile_, "mnuExit", "E&xit", [] { FileExit(); });
  mnuOptions_ = new QMenu(QStringLiteral("&Options"), this);
  mnuOptions_->setObjectName(QStringLiteral("mnuOptions"));
  action(mnuOptions_, "mnuMemory", "&Memory for each set...", [this] {
    MemoryOptionDialog dialog(this);
    forms::runModal(dialog);
  });
  mnuHelp_ = new QMenu(QStringLiteral("&Help"), this);
  mnuHelp_->setObjectName(QStringLiteral("mnuHelp"));
  action(mnuHelp_, "mnuHelpContents", "&Contents", [this] { HelpSearch(""); });
  // F1 anywhere in the frame opens the page of the active window; the menus change with the
  // window, so the key belongs to the frame itself.
  forms::addHelpKey(this, [this] { ContextHelp(activeForm()); });
  action(mnuHelp_, "mnuHelpSearch", "&Search", [] { HelpSearchAsk(); });
  mnuHelp_->addSeparator();
  action(mnuHelp_, "mnuAbout", "&About", [] { HelpAbout(); });
  showFrameMenus();
}

void MDI::showFrameMenus() {
  menuBar()->clear();
  menuBar()->addMenu(mnuFile_);
  menuBar()->addMenu(mnuOptions_);
  menuBar()->addMenu(mnuHelp_);
}

void MDI::load(const std::string& commandLine) {
  ApplyMemoryBudget();
  HostForm = this;
  helpFile_ = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString() + "/nolk2hlp.hlp";
  HelpFile = helpFile_;
  if (!commandLine.empty()) {
    CommandLine parsed = ParseCommandLine(commandLine);
    startupSet_ = parsed.startupSet;
    exportExePath_ = parsed.exportExePath;
  }
  setWindowTitle(QStringLiteral("NOLK Version %1.%2").arg(kMajorVersion).arg(kMinorVersion));
  BuildToolbar();
  Tips(true);
  SetButtonsToNoChildren();
  {
    Splash splash;
    splash.setUseTimer(true);
    splash.setShowingVisualComponents(true);
    forms::runModal(splash);
  }
  WindowCounter = 1;
  if (!startupSet_.empty()) OpenSet(startupSet_);
  else panel(4)->setText(QString::fromLatin1(kNoSetPrompt));
}

std::string MDI::ExportExePath() const {
  if (!exportExePath_.empty()) return exportExePath_;
  return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

void MDI::HelpSearch(const std::string& key) {
  // The help file is looked up by keyword; a missing file or any other help error is ignored.
  try {
    if (key.empty()) forms::ShowHelp(helpFile_, 0);
    else forms::SearchHelp(helpFile_, key);
  } catch (...) {
  }
}

void MDI::ContextHelp(QWidget* window) {
  const auto* form = qobject_cast<const Form*>(window);
  forms::ShowHelp(helpFile_, form ? form->HelpContextID() : 0);
}

void MDI::BuildToolbar() {
  Toolbar1_->clear();
  for (const ButtonInfo& b : kButtons) {
    if (!*b.key) {
      Toolbar1_->addSeparator();
      continue;
    }
    QString key = QString::fromLatin1(b.key);
    QAction* a = Toolbar1_->addAction(picture(key), QString());
    a->setObjectName(key);
    connect(a, &QAction::triggered, this, [this, key] { buttonClick(key); });
  }
  QAction* tips = button(QStringLiteral("tips"));
  tips->setCheckable(true);
  tips->setChecked(true);
  tips->setStatusTip(QStringLiteral("Turns tips on or off."));
  tips->setWhatsThis(QStringLiteral("Turns tips on or off."));
}

QAction* MDI::button(const QString& key) const {
  for (QAction* a : Toolbar1_->actions())
    if (a->objectName() == key) return a;
  return nullptr;
}

QLabel* MDI::panel(int i) const { return i >= 1 && i <= 4 ? panels_[i - 1] : nullptr; }

void MDI::applyState(int column) {
  if (kFieldPanel[column] == 's') FieldInfo_->show();
  else if (kFieldPanel[column] == 'h') FieldInfo_->hide();
  for (const StateRow& row : kStates)
    for (const char* key : row.keys)
      if (key)
        if (QAction* a = button(QString::fromLatin1(key))) a->setEnabled(row.flags[column] == '1');
  if (kClearStatus[column] == '1') SetStatusBarToNoChildren();
}

void MDI::SetButtonsToNoChildren() { applyState(0); }
void MDI::SetButtonsToSetChild() { applyState(1); }
void MDI::SetButtonsToLVWChild() { applyState(2); }
void MDI::SetButtonsToDatChild() { applyState(3); }
void MDI::SetButtonsToDBChild() { applyState(4); }
void MDI::SetButtonsToASCXChild() { applyState(5); }
void MDI::SetButtonsToDBXChild() { applyState(6); }
void MDI::SetButtonsToRTChild() { applyState(7); }
void MDI::SetButtonsToTabChild() { applyState(8); }
void MDI::SetButtonsToTabChildWhenTabulating() { applyState(9); }

void MDI::DropNoSetPrompt() {
  if (panel(4)->text() == QLatin1String(kNoSetPrompt)) panel(4)->clear();
}

void MDI::SetStatusBarToNoChildren() {
  // The request to open a set only while none is open: an export window clears the status line
  // too, and a window's close check comes before its set window has gone.
  bool setOpen = false;
  for (const auto& [file, window] : OpenSetWindows) setOpen = setOpen || (window && !window->isUnloaded());
  for (int i = 1; i <= 4; ++i) {
    panel(i)->setText(i == 4 && !setOpen ? QString::fromLatin1(kNoSetPrompt) : QString());
    panel(i)->setToolTip(QString());
  }
  FieldInfo_->setText(QString());
  FieldInfo_->setToolTip(QString());
}

void MDI::Tips(bool on) {
  for (int i = 1; i <= 4; ++i) panel(i)->setToolTip(on ? QString::fromLatin1(kPanelTips[i - 1]) : QString());
  FieldInfo_->setToolTip(on ? QStringLiteral("Field information.") : QString());
  for (const ButtonInfo& b : kButtons) {
    if (!*b.key) continue;
    QAction* a = button(QString::fromLatin1(b.key));
    if (!a) continue;
    if (a->objectName() == "tips")
      a->setToolTip(on ? QStringLiteral("Turn off tips.") : QStringLiteral("Turn on tips."));
    else
      a->setToolTip(on ? QString::fromLatin1(b.tip) : QString());
  }
  // Every other loaded form, by name; a form without the property is passed over.
  for (QWidget* form : loadedForms())
    if (form != this && form->metaObject()->indexOfProperty("Tips") >= 0) form->setProperty("Tips", on);
}

bool MDI::tipsOn() const {
  QAction* tips = button(QStringLiteral("tips"));
  return tips && tips->isChecked();
}

Form* MDI::activeForm() const {
  QMdiSubWindow* w = area_->currentSubWindow();
  return w ? qobject_cast<Form*>(w->widget()) : nullptr;
}

void MDI::buttonClick(const QString& key) {
  try {
    QApplication::processEvents();
    Form* child = activeForm();
    static const std::pair<const char*, const char*> members[] = {
        {"set", "ActivateSet"},
        {"save", "Save"},
        {"cut", "Cut"},
        {"copy", "Copy"},
        {"paste", "Paste"},
        {"search", "Search"},
        {"replace", "ReplaceText"},
        {"next", "SearchNext"},
        {"prev", "SearchPrev"},
        {"GlobalDocumentSearch", "GlobalDocumentSearch"},
        {"SearchAllFieldLabels", "SearchAllFieldLabels"},
        {"SearchAllCodeLabels", "SearchAllCodeLabels"},
        {"Cascade", "Cascade"},
        {"TileHorz", "TileHorz"},
        {"TileVert", "TileVert"},
        {"print", "PrintObject"},
    };
    if (key == "new") return FileNew();
    if (key == "open") {
      if (!child) PopupMenu(mnuOpen_);
      else callByName(child, "ChildOpen");
      return;
    }
    if (key == "ChooseWindow") return ShowChooseWindow();
    if (key == "tips") return Tips(tipsOn());
    for (const auto& [k, member] : members)
      if (key == k) {
        callByName(child, member);
        return;
      }
    prompt::message("bad selector: " + key.toStdString(), prompt::Icon::None);
  } catch (...) {
    // The dispatch ignores every error of the call it makes.
  }
}

void MDI::switchToolbarAlignment() {
  Qt::ToolBarArea to = toolBarArea(Toolbar1_) == Qt::TopToolBarArea ? Qt::BottomToolBarArea : Qt::TopToolBarArea;
  removeToolBar(Toolbar1_);
  addToolBar(to, Toolbar1_);
  Toolbar1_->show();
}

bool MDI::eventFilter(QObject* watched, QEvent* event) {
  // A double click on the toolbar's own background moves it to the other edge.
  if (watched == Toolbar1_ && event->type() == QEvent::MouseButtonDblClick) {
    switchToolbarAlignment();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

namespace {

// A new window, once shown, once the command that opened it has run to its end: the frame places it
// beside the others, which may put part of it past the frame's edge, so it is moved back inside as
// far as it fits; and it comes to the front with the focus, which the window or pop-up menu that
// opened it would otherwise take back as the click or the menu ends.
class FirstShow : public QObject {
 public:
  explicit FirstShow(QMdiSubWindow* window) : QObject(window) { window->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* window = static_cast<QMdiSubWindow*>(watched);
      // Once only: a window shown again (restored, maximized) is not opened anew, and a deletion
      // asked for inside a menu or dialog waits until its loop ends.
      window->removeEventFilter(this);
      QTimer::singleShot(0, window, [window] {
        QMdiArea* area = window->mdiArea();
        if (!area || !window->isVisible()) return;
        if (!window->isMaximized() && !window->isMinimized()) {
          // The room without scroll bars: a window inside it needs none.
          const QSize room = area->maximumViewportSize();
          const QRect r = window->geometry();
          const int x = std::max(0, std::min(r.x(), room.width() - r.width()));
          const int y = std::max(0, std::min(r.y(), room.height() - r.height()));
          if (x != r.x() || y != r.y()) window->move(x, y);
        }
        auto* form = qobject_cast<Form*>(window->widget());
        if (MDI* frame = MDI::instance(); frame && form && !form->isUnloaded()) frame->bringToFront(window);
      });
      deleteLater();
    }
    return false;
  }
};

}  // namespace

QMdiSubWindow* MDI::addChild(Form* form) {
  QMdiSubWindow* w = area_->addSubWindow(form);
  w->setObjectName(form->objectName() + QStringLiteral("Window"));
  w->setWindowTitle(form->windowTitle());
  // A new window opens large enough to read: two thirds of the frame's width and three quarters
  // of its height, within the frame.
  const QSize room = area_->size();
  w->resize(std::min(room.width(), std::max(room.width() * 2 / 3, 480)),
            std::min(room.height(), std::max(room.height() * 3 / 4, 360)));
  new FirstShow(w);
  return w;
}

void MDI::bringToFront(QMdiSubWindow* window) {
  if (!window || window->mdiArea() != area_) return;
  area_->setActiveSubWindow(window);
  window->raise();
  // An active window keeps the focus it had; one without it gets it as a click on it would.
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !window->isAncestorOf(focus)) window->setFocus(Qt::OtherFocusReason);
}

void MDI::arrange(Arrange how) {
  if (how == Arrange::Cascade) CascadeWindows(*area_);
  else TileWindows(*area_, how == Arrange::TileHorizontal);
}

void MDI::cascadeKeepingStates() { CascadeWindows(*area_, true); }

void MDI::childActivated(QMdiSubWindow* w) {
  if (!w) {
    // Only when no child window is left (a closed one lingers until Qt deletes it): the frame
    // deactivating also reports no active child.
    for (QMdiSubWindow* sub : area_->subWindowList()) {
      auto* form = qobject_cast<Form*>(sub->widget());
      if (form && !form->isUnloaded()) return;
    }
    showFrameMenus();
    return;
  }
  Form* form = qobject_cast<Form*>(w->widget());
  if (!form || form->isUnloaded()) return;
  QList<QMenu*> menus = form->formMenus();
  if (menus.isEmpty()) {
    showFrameMenus();
  } else {
    menuBar()->clear();
    // A window with no options of its own shows the frame's before its Help.
    const bool ownOptions = std::any_of(menus.begin(), menus.end(), [](QMenu* m) { return m->objectName() == "mnuOptions"; });
    for (QMenu* m : menus) {
      if (!ownOptions && m == menus.back() && m->objectName() == "mnuHelp") menuBar()->addMenu(mnuOptions_);
      menuBar()->addMenu(m);
    }
  }
  form->formActivate();
}

void MDI::ShowChooseWindow() {
  std::vector<ChooseWindow::Entry> entries;
  for (QWidget* w : loadedForms()) {
    auto* form = qobject_cast<Form*>(w);
    if (!form || formName(form) == "MDI" || !form->subWindow()) continue;
    entries.push_back({form->caption(), form, form->subWindow()});
  }
  ChooseWindow::Actions actions;
  actions.close = [](QWidget* w) {
    auto* form = qobject_cast<Form*>(w);
    if (form && !form->isUnloaded()) callByName(form, "Zap");
  };
  actions.activated = [this](QWidget* w) { fieldInfo()->setVisible(formName(w) == "DatChild"); };
  ChooseWindow chooser(std::move(entries), tipsOn(), std::move(actions));
  forms::runModal(chooser);
}

void MDI::closeEvent(QCloseEvent* event) {
  // The child windows close through their own close checks; one that refuses keeps the frame.
  area_->closeAllSubWindows();
  QApplication::processEvents();
  for (QMdiSubWindow* w : area_->subWindowList()) {
    auto* form = qobject_cast<Form*>(w->widget());
    if (!form || !form->isUnloaded()) {
      event->ignore();
      return;
    }
  }
  event->accept();
}

void MDI::FileNew() {
  std::string path = PickFileName(true, false, "", kTextFilter, "Opening a new text file.");
  if (!path.empty()) NewRTChild(path, nullptr);
}

void MDI::FileOpenSet() { OpenSet(PickFileName(false, false, "", kSetFilter, "Selecting a set")); }

void MDI::FileOpenText() {
  std::string path = PickFileName(false, false, "", kTextFilter, "Selecting a txt file.");
  if (!path.empty()) OpenRTChild(path, nullptr);
}

void MDI::HelpAbout() {
  Splash splash;
  splash.setUseTimer(false);
  splash.setShowingVisualComponents(true);
  forms::runModal(splash);
}

void MDI::HelpSearchAsk() {
  std::optional<std::string> key = forms::InputBox("Enter search string.", "Search help contents.");
  if (key && !key->empty())
    if (MDI* frame = instance()) frame->HelpSearch(*key);
}

void MDI::FileExit() {
  std::vector<QPointer<RTChild>> edited;
  for (QWidget* w : loadedForms())
    if (auto* text = qobject_cast<RTChild*>(w); text && text->textIsChanged()) edited.push_back(text);
  for (const QPointer<RTChild>& text : edited)
    if (text && !text->unloadForm()) return;
  // Then the changed worksheets, all before anything else closes: a Cancel keeps the program.
  if (!askAboutUnsavedWork(loadedForms())) return;
  std::vector<QPointer<SetChild>> sets;
  for (const auto& [key, window] : OpenSetWindows) sets.push_back(window);
  for (const QPointer<SetChild>& set : sets) {
    if (!set || set->isUnloaded() || set->ExportsAreConnected() || set->TabsAreConnected()) continue;
    set->setExiting(true);  // no question about its windows: they all go
    set->Zap();
  }
  endProcess()();
}

std::function<void()>& MDI::endProcess() {
  static std::function<void()> end = [] { ::_exit(0); };
  return end;
}

}  // namespace nolk2
