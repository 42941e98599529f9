// The frame window of the main program: the multiple-document frame that holds every child window,
// with its toolbar, field panel, status bar and menus; the load sequence (help file, command line,
// caption, toolbar, tips, splash, start-up set); the button states of each window kind; the
// tool-tip switch; and the dispatch of the toolbar's buttons to the active child window by member
// name (a window that lacks the member ignores the button).
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <string>

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;

namespace nolk2 {

class Form;

class MDI : public QMainWindow {
  Q_OBJECT

 public:
  MDI();
  ~MDI() override;

  // The one frame of the program (null before it is made and after it is gone).
  static MDI* instance();

  // The frame's load: runs the load sequence with the program's command line (its arguments
  // joined by blanks).
  void load(const std::string& commandLine);

  // The directory of the extraction programs: the command line's value, else the program's own.
  std::string ExportExePath() const;
  // The program's help file.
  const std::string& helpFile() const { return helpFile_; }
  // Opens the help file at a keyword; every error is ignored.
  void HelpSearch(const std::string& key);
  // F1: the help page of the window (a Form's HelpContextID), the contents for none or the frame.
  void ContextHelp(QWidget* window);
  // The start-up set of the command line ("" when none).
  const std::string& startupSet() const { return startupSet_; }

  // Button states, one per window kind.
  void SetButtonsToNoChildren();
  void SetButtonsToSetChild();
  void SetButtonsToLVWChild();
  void SetButtonsToDatChild();
  void SetButtonsToDBChild();
  void SetButtonsToASCXChild();
  void SetButtonsToDBXChild();
  void SetButtonsToRTChild();
  void SetButtonsToTabChild();
  void SetButtonsToTabChildWhenTabulating();
  void SetStatusBarToNoChildren();
  // Takes the no-set prompt off panel 4 once a set window is open (other texts stay).
  void DropNoSetPrompt();
  // The tool-tip switch of the frame and of every loaded window.
  void Tips(bool on);
  // Whether the "tips" button is down: the program-wide tool-tip setting.
  bool tipsOn() const;

  // The toolbar's click on the button with that key.
  void buttonClick(const QString& key);
  // Moves the toolbar between the top and the bottom edge.
  void switchToolbarAlignment();

  // Adds a form as a child window (not yet shown). Once shown, the window comes to the front with
  // the focus: the user opened it.
  QMdiSubWindow* addChild(Form* form);
  // Makes a child window the active one, on top of the others, with the focus in it.
  void bringToFront(QMdiSubWindow* window);
  // The active child form (null when none is active).
  Form* activeForm() const;
  QMdiArea* area() const { return area_; }

  // The Window menu's arrangements: every window that is not minimized, a maximized one restored.
  enum class Arrange { Cascade, TileHorizontal, TileVertical };
  void arrange(Arrange how);
  // The cascade that goes with bringing a window forward: windows keep their state, so a maximized
  // desk stays as it is (the window brought forward shows maximized); otherwise a cascade.
  void cascadeKeepingStates();

  // The frame's controls.
  QToolBar* toolbar() const { return Toolbar1_; }
  QAction* button(const QString& key) const;
  QLabel* fieldInfo() const { return FieldInfo_; }
  QLabel* panel(int i) const;  // 1..4
  QMenu* openMenu() const { return mnuOpen_; }

  // The frame's File menu commands (also used by the child windows' File menus).
  static void FileNew();
  static void FileOpenSet();
  static void FileOpenText();
  static void HelpAbout();
  static void HelpSearchAsk();
  // File > Exit: ends the program without the frame's close, but loses nothing on the way. A text
  // window with changes asks as its close asks, and one that stays open (its text could not be
  // written) keeps the program running; so does a Cancel to a changed worksheet's "OK to save?";
  // then the sets close, so that their temporary files go.
  // Running tables and exports are not stopped: their sets stay open to the end.
  static void FileExit();

  // Ends the process at once (after File > Exit); tests replace it.
  static std::function<void()>& endProcess();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildToolbar();
  void buildMenus();
  void applyState(int column);
  void showFrameMenus();
  void childActivated(QMdiSubWindow* w);
  void ShowChooseWindow();

  QMdiArea* area_ = nullptr;
  QToolBar* Toolbar1_ = nullptr;
  QLabel* FieldInfo_ = nullptr;
  QLabel* panels_[4] = {};
  QMenu* mnuFile_ = nullptr;
  QMenu* mnuOpen_ = nullptr;
  QMenu* mnuOptions_ = nullptr;
  QMenu* mnuHelp_ = nullptr;
  std::string helpFile_;
  std::string startupSet_;
  std::string exportExePath_;
};

}  // namespace nolk2
