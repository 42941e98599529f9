// The table window: a worksheet (SS1) and a Tab control (Tab1) bound to one dat of an open set. A
// cell text that the control takes for a table expression is handed, with the window's records,
// weight, recodes, masks and footnotes, to a table server process of its own; the server calls the
// cells back through a Nolk2ClientClass with the window's Tag, and they are written from the cell
// where the expression stood. While cells arrive the worksheet is locked and the window cannot be
// closed; the server's Finished (or the end of its process) releases it.
//
// A table is trusted only when it is whole: when it was stopped (Esc, Table > Stop, a limit), when
// the server reports a failure or lost cells, or when its process ended without Finished, the
// window says "The table was stopped: ..." or "The table is incomplete: ..." instead of "Table(s)
// are done.", in a box, in the status line and in the worksheet's cell below the table. A stop
// asked for before the server is up is kept and sent as soon as it is. A built table widens its columns so that its
// stub and heading texts show whole. A typed text that is not a table but looks like an attempt
// at one (it holds a table operator) gets the control's parse error, and where it is, in the status
// line.
//
// The other commands: records and weight, recode files (attach, create, edit, remove, show),
// default masks, footnotes, fixed rows and columns, worksheet files, the worksheet's editing
// commands, searches, window arrangement and help.
#pragma once

#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Form.h"
#include "TableWindowParts.h"
#include "automation.h"

class QAction;
class QMenu;

namespace tabctl {
class Tab;
}
namespace worksheet {
class Worksheet;
}

namespace nolk2 {

class SetChild;
class TableChart;

class TabChild : public Form {
  Q_OBJECT
  Q_PROPERTY(int SetUsage READ SetUsage WRITE setSetUsage)
  Q_PROPERTY(int DatUsage READ DatUsage WRITE setDatUsage)
  Q_PROPERTY(bool IsConnected READ IsConnected)
  Q_PROPERTY(QString Tag READ Tag)
  Q_PROPERTY(QObject* RTChildForm READ RTChildForm WRITE setRTChildForm)

 public:
  // The help page of the worksheet (Help > Worksheet).
  static constexpr int kWorksheetHelpId = 1544;
  // The worksheet's limits for table cells, both inclusive.
  static constexpr int32_t kMaxRows = 16384, kMaxCols = 256;

  TabChild();
  ~TabChild() override;

  tabctl::Tab* Tab1() const { return tab_.get(); }
  worksheet::Worksheet* SS1() const { return SS1_; }
  QString Tag() const { return Tag_; }
  void setTag(const QString& tag) { Tag_ = tag; }
  const std::string& DatName() const { return DatName_; }
  void setDatName(const std::string& dat) { DatName_ = dat; }
  int SetUsage() const { return SetUsage_; }
  void setSetUsage(int usage);  // once: a second value is refused with a message
  int DatUsage() const { return DatUsage_; }
  void setDatUsage(int usage);  // also rebuilds FieldsAndRecodes
  void setSetChildForm(SetChild* form);
  SetChild* setChildForm() const;
  QObject* RTChildForm() const { return RTChildForm_; }
  void setRTChildForm(QObject* form) { RTChildForm_ = qobject_cast<QWidget*>(form); }
  bool IsConnected() const { return IsConnected_; }
  const std::vector<std::string>& FieldsAndRecodes() const { return FieldsAndRecodes_; }
  void setTips(bool on) override;
  QAction* menuAction(const char* name) const;
  TableChart* Chart() const { return chart_; }

  // Building a table.
  void Tabulate(const std::string& text);
  void ConnectTableServer(int32_t row, int32_t col, const std::string& expression);
  Q_INVOKABLE void Disconnect();
  void EndTable();
  void CloseTabChild();
  void SetTabulatingMenus(bool on);
  void CheckEscape(int keyCode);

  // The cells the server sends.
  void OutText(int32_t row, int32_t col, const std::string& text, const std::string& alignStr);
  void OutNumber(int32_t row, int32_t col, double number, const std::string& formatStr, int32_t todo,
                 int32_t done);
  void DeleteCell(int32_t row, int32_t col);
  // Many cells at once (controls/tab/tabcells.h), written as the calls above would write them, with
  // one status update for the block; the worksheet repaints at most ten times a second while blocks
  // come, and at once when the table ends. Cells after a stop the window asked for are not written.
  void OutCells(std::string_view block);
  // How the server's run ended (automation::RunEnding or kServerEnded) and the cells it lost; told
  // before Disconnect.
  Q_INVOKABLE void ServerEnding(int ending, int lost);
  // The status line's note about the last table or typed text ("" when none).
  const std::string& statusNote() const { return statusNote_; }

  // The status line.
  void UpdateStatus();
  Q_INVOKABLE void UpdateFound();
  void ShowCellPosition();
  void ShowTableProgress();

  // The ChildWindow members.
  Q_INVOKABLE void ActivateSet();
  Q_INVOKABLE void Save();
  Q_INVOKABLE void Cut();
  Q_INVOKABLE void Copy();
  Q_INVOKABLE void Paste();
  Q_INVOKABLE void Search();
  Q_INVOKABLE void ReplaceText();
  Q_INVOKABLE void SearchNext();
  Q_INVOKABLE void SearchAllFieldLabels();
  Q_INVOKABLE void SearchAllCodeLabels();
  Q_INVOKABLE void GlobalDocumentSearch();
  Q_INVOKABLE void PrintObject();
  Q_INVOKABLE void ChildOpen();

  // The commands.
  void TableAssist();
  void RecordsSelect();
  void RecordsClear();
  Q_INVOKABLE void SelectWeights();
  void WeightsClear();
  void RecodesAttach();
  void RecodesCreate();
  void RecodesEdit();
  void RecodesRemove();
  void RecodesShow();
  void DefaultMask(int which);  // 0 count, 1 percent, 2 rate
  void FixRowsAndColumns();
  void NewWorksheet();
  void LoadWorksheet();

  QList<QMenu*> formMenus() const override;
  int HelpContextID() const override { return 1540; }
  void formActivate() override;
  // A worksheet changed since it was last saved asks "OK to save?" before it goes.
  Unsaved askAboutUnsaved() override;
  void dropUnsaved() override;

  // Makes the table server (a new process for each table); tests replace it with a fake.
  static std::function<automation::ObjectPtr()>& serverFactory();
  // The steady clock, in milliseconds, that paces the worksheet's repaints while cells come in;
  // tests stop it, so that which blocks are held back does not depend on the machine's load.
  static std::function<qint64()>& repaintClock();

 protected:
  bool queryUnload() override;
  void formUnload() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void buildMenus();
  void RefreshFieldsAndRecodes();
  bool locked() const;
  void setLocked(bool on);
  void release();
  void bringEditorToFront();
  void serverError(const automation::ComError& e);
  std::string helpFileName() const;

  std::shared_ptr<tabctl::Tab> tab_;
  worksheet::Worksheet* SS1_ = nullptr;
  QString Tag_;
  std::string DatName_;
  int SetUsage_ = 0;
  int DatUsage_ = 0;
  QPointer<SetChild> SetChildForm_;
  QPointer<QWidget> RTChildForm_;
  std::vector<std::string> FieldsAndRecodes_;
  bool WorksheetHasFocus_ = true;
  bool HadFocus_ = false;
  bool IsConnected_ = false;
  int32_t todo_ = 0, done_ = 0;
  // The table under way: its anchor, how far its cells reached, what arrived and how it ended.
  int32_t anchorRow_ = 0, anchorCol_ = 0, lastRow_ = 0, lastCol_ = 0;
  BuildTrace trace_;  // what the last table wrote, taken away when one is built again in its place
  int ending_ = 0, lost_ = 0;
  bool stopAsked_ = false;
  std::string limitNote_;  // the worksheet's limit the table ran into, "" when none
  bool beyondSheet(int32_t row, int32_t col);
  bool startingTable_ = false, stopBeforeStart_ = false;  // a stop asked for before the server was up
  bool inCells_ = false, statusDue_ = false;
  // The worksheet's repaint, held back between blocks of cells that come faster than the eye follows.
  QTimer repaintTimer_;
  std::optional<qint64> repaintedAt_;  // by repaintClock
  void repaintSoon();
  void repaintNow();
  std::string statusNote_;
  std::string missingNote_;  // the note of records holding a missing code, as last shown
  std::string tableOutcome() const;
  void cellWritten(int32_t row, int32_t col);
  automation::ObjectPtr server_, client_;
  std::vector<QMenu*> menus_;
  TableChart* chart_ = nullptr;
};

namespace TabSupport {
// Opens a table window for the dat of the set window's set; "" opens nothing.
TabChild* OpenTabChild(const std::string& dat, SetChild* setWindow);
}  // namespace TabSupport

}  // namespace nolk2
