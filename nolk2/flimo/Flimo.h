// Flimo, the quick-tabulation program: one window over one dat of one set, a worksheet and a Tab
// control bound to the dat. A table expression typed into a cell is built at that cell in this
// process: the control raises one event per output cell and the window writes the cell. The
// window's menus and toolbar edit the worksheet, compose tables with the table dialogs, choose the
// records and weight, and attach and edit recode files in the recode editor (FLRT), of which at
// most one is open.
//
// A close request while a table is being built stops the build first and closes once the build
// has returned, so the window never goes away under a running build. While a table is built the
// window lets messages run (and the sheet repaint) a few dozen times a second, not after every
// cell; a built table widens its columns so that its stub and heading texts show whole. A typed
// text that looks like a table but is none gets the parse error, and where it is, in the status
// line. A worksheet changed since it was last saved asks "OK to save?" before it goes (File > New,
// File > Open, closing, File > Exit).
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TableWindowParts.h"
#include "automation.h"

class QAction;
class QLabel;
class QMenu;
class QToolBar;

namespace nolk {
class Nolk;
}
namespace tabctl {
class Tab;
}
namespace worksheet {
class Worksheet;
}

namespace nolk2 {

class FLRT;
class TableChart;

// The command line's set path and dat name: the first ","-separated token without one pair of
// surrounding double quotes, and, when that is not empty, everything after the comma unchanged.
struct FlimoCommandLine {
  std::string setPath, datName;
};
FlimoCommandLine SplitFlimoCommandLine(const std::string& line);
// "" for ""; the text between a first and a last double quote; the text itself otherwise. A lone
// double quote throws std::invalid_argument.
std::string StripQuotes(const std::string& text);

class Flimo : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kHelpId = 1900;           // the window's page of the help file (F1)
  static constexpr int kWorksheetHelpId = 1544;  // the worksheet's page (Help > Worksheet)
  Flimo();
  ~Flimo() override;

  // The start-up with the program's command line. False when the program must end (after the
  // failure message where there is one).
  bool load(const std::string& commandLine);

  tabctl::Tab* Tab1() const { return tab_.get(); }
  worksheet::Worksheet* SS1() const { return SS1_; }
  QToolBar* Toolbar1() const { return Toolbar1_; }
  const std::vector<std::string>& FieldsAndRecodes() const { return FieldsAndRecodes_; }
  const std::string& datName() const { return datName_; }
  QLabel* panel(int i) const;  // the status bar's panels 1..4
  QLabel* FieldInfo() const { return FieldInfo_; }
  FLRT* RecodeEditor() const;
  TableChart* Chart() const { return chart_; }
  bool tipsOn() const;
  QAction* menuAction(const char* name) const;  // a menu entry by object name

  // The cell events' writers and the status texts.
  void OutText(int32_t row, int32_t col, const std::string& text, const std::string& alignStr);
  void OutNumber(int32_t row, int32_t col, double number, const std::string& formatStr);
  void UpdateFound();
  void ShowRecordStatus();

  // Commands.
  void BuildTableAtCell(const std::string& text);
  void StopTableOnEscape(int keyCode);
  void Tips(bool TipsOn);
  void TableAssist();
  void RecordsSelect();
  void RecordsClear();
  void WeightsSelect();
  void WeightsClear();
  void RecodesCreate();
  void RecodesAttach();
  void RecodesRemove();
  void RecodesShow();
  void RecodesEdit();
  void DefaultMask(int which);  // 0 count, 1 percent, 2 rate
  void FixRowsAndColumns();
  void FileNew();
  void FileSave();
  // File > Exit: a changed worksheet and then the recode editor ask first ("OK to save?"); Cancel
  // keeps the program running.
  void FileExit();
  // Ends the program; tests replace it.
  static std::function<void()>& endProcess();
  void TabReadWorksheet();
  void HelpSearch(const std::string& key);
  void ToolbarClick(const std::string& key);

  // Toolbar states.
  void SetButtonsToWorksheet();
  void SetButtonsToRecodeEditor();
  void SetButtonsToEditorOpening();
  void SetButtonsToEditorClosed();
  void SetButtonsToTabChildWhenTabulating();

  FLRT* OpenRecodeEditor(const std::string& path);
  void recodeEditorClosing(FLRT* editor);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The menu bar, one menu (or, for Records, Recodes and Weights, one group) a step.
  void buildMenus();
  void buildFileMenu();
  void buildEditMenu();
  void buildTableMenu();
  void buildRecordsMenus();
  void buildOptionsMenu();
  void buildHelpMenu();
  // A menu of the bar, and an entry of a menu whose command's errors are shown.
  QMenu* topMenu(const char* name, const char* caption);
  QAction* menuEntry(QMenu* menu, const char* name, const char* caption, std::function<void()> command);
  void BuildToolbar();
  void setButtons(const bool (&on)[10]);
  void EnableMenusForBuild(bool building);
  void ShowBuildProgress();
  void pumpDuringBuild();
  void ShowCellPosition();
  void ShowSelectionRange();
  void RefreshFieldsAndRecodes();
  bool editorTakesCommand();
  std::string sheetName() const;  // the title of the "OK to save?" question
  bool startUp(const std::string& commandLine);
  // The set's design file, offered when it has a design of the dat.
  void offerSetDesign();

  std::unique_ptr<nolk::Nolk> nolk_;
  std::shared_ptr<tabctl::Tab> tab_;
  worksheet::Worksheet* SS1_ = nullptr;
  QToolBar* Toolbar1_ = nullptr;
  QLabel* FieldInfo_ = nullptr;
  QLabel* panels_[4] = {};
  std::vector<std::string> FieldsAndRecodes_;
  std::string setPath_, datName_;
  bool UpdateDuringBuild_ = true;
  bool WorksheetHasFocus_ = false;
  bool closeAfterBuild_ = false;
  bool stopAsked_ = false;  // the user stopped the table under way
  bool building_ = false, statusDue_ = false;
  automation::PumpPace pace_{std::chrono::milliseconds(20)};
  int32_t lastRow_ = 0, lastCol_ = 0;  // how far the cells of the table under way reached
  BuildTrace trace_;  // what the last table wrote, taken away when one is built again in its place
  std::string statusNote_;              // the status line's note on a typed text or its table ("" none)
  std::string missingNote_;             // the note of records the selection takes in with a missing code
  QPointer<FLRT> RecodeEditor_;
  std::vector<QMenu*> menus_;
  TableChart* chart_ = nullptr;
};

}  // namespace nolk2
