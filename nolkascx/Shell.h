// The windows of the ASCII export server: the frame (`MDI`: toolbar, status line, the file windows
// in its workspace) and the file windows (`BaseChild` for the base dat, `AddedChild` for each dat
// of a lower level joined to it), each with its field list and its Exp control, their menus, the
// first-focus wizard and the run (nolkascx/run.h) wired to the server's callbacks. The frame's
// close request sends Finished to a connected client; a user cannot close a file window.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Usage.h"
#include "expctl.h"
#include "nolk.h"
#include "run.h"
#include "server.h"

class QAction;
class QLabel;
class QListWidget;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

namespace nolkascx {

class Frame;

// What another export server changes in these windows; left empty, each is the ASCII export's own.
struct ShellHooks {
  std::string caption;  // the frame's caption
  std::function<void()> start, selectTarget, stopIt;
  std::function<void()> windowsChanged;  // a file window came or went
  int fieldLimit = 0;  // the most fields a field dialog takes (0: no limit)
  int addFileHelpId = 2060;
  std::string fieldListFilter = "Field list files(*.kfl)|*.kfl";
  bool regularBaseFont = false;  // the base window's text not bold
  bool helpSearchBox = false;    // Help > Search asks for words and searches the help file
  // An added window shows its field dialog and the add-file question at its list's first focus
  // (not as it opens).
  bool addedAsksOnFirstFocus = false;
  // File > New only empties the base window's list (the status line is left as it is), and in an
  // added window only clears the list's selection, leaving its fields.
  bool plainNew = false;
  // Records > Select shows no hourglass and lets no messages run while the key fields load and
  // while the selection is applied.
  bool quietRecordsSelect = false;
  // Toolbar tips that differ (button key, tip).
  std::vector<std::pair<std::string, std::string>> tips;
  // Menu captions that differ: Export > Set notification of the base window, Export > Select
  // target and Set notification of an added window; and whether File > Save answers Ctrl+S.
  std::string baseNotification = "Set &notification ";
  std::string addedTarget = "&Select target", addedNotification = "Set &notification";
  bool saveShortcut = true;
};

class FileChild : public QWidget {
  Q_OBJECT

 public:
  // Binds its Exp control to the dat (ComError when it cannot be bound).
  FileChild(Frame& frame, bool base, const std::string& datName);
  ~FileChild() override;

  const bool isBase;
  expctl::Exp Exp1;
  FileWindow window;  // the run's view: the control and the field list
  QListWidget* List1 = nullptr;
  std::string DatName, TableName, SaveName, SearchString;
  bool focusedOnce = false;
  nolk::Collection FieldsAndLabels;
  QMdiSubWindow* sub = nullptr;
  std::vector<QMenu*> menus;

  void NewObject();
  void OpenObject();
  void Save();
  void Search();
  // Fields > Select; false when the user cancelled the dialog.
  bool ChooseFields();
  void RecordsSelect();
  void RecordsClear();
  void ShowSelectedField();
  // The list's tooltip: what to do next, by the window's kind and whether its list is empty; none
  // while tips are off.
  void SetListTip();
  // Window > Cascade, Tile horizontally and Tile vertically: the frame's file windows arranged.
  void Cascade();
  void TileHorz();
  void TileVert();
  void Zap();
  // The names in the list, in order.
  std::vector<std::string> fields() const;
  void setFields(const std::vector<std::string>& names);
  void unload();  // by the program: no question

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenus();
  // An added window's list got the focus: its fields when it has none, then the add-file question.
  void addedListFocused();
  Frame& frame_;
  bool unloading_ = false;
};

class Frame : public QMainWindow {
  Q_OBJECT

 public:
  explicit Frame(ExportServer& server);
  ~Frame() override;

  // Loading inside Go: caption, toolbar, the set, the base file window, the status line.
  void load();

  ExportServer& server;
  ShellHooks hooks;
  std::shared_ptr<nolk::Nolk> nolk = std::make_shared<nolk::Nolk>();
  nolk::Usage usage;
  ExportRun run;
  std::vector<FileChild*> windows;  // ExportWindows: the base window first
  std::string CurrentFieldText;
  bool WizardStarted = false, AskedAboutAdded = false, AskedAboutRecords = false, AskedAboutExport = false;
  // The field list that got the focus last. The focus a list gets back when the frame comes to the
  // front again (after a dialog, a message box or a menu over it) is no new focus of that list.
  QPointer<QListWidget> focusedList;

  FileChild* base() const { return windows.empty() ? nullptr : windows.front(); }
  QMdiArea* area() const { return area_; }
  bool tipsOn() const;
  void tips(bool on);
  void UpdateStatus(const std::string& s);
  std::string statusText() const;
  void SetButtonsToNoChildren();
  void SetButtonsToFileChild();
  void showMenusOf(FileChild* child);

  void OpenBaseFile();
  void OpenAddedFile(const std::string& name);
  bool CanAddFile();
  void AddFile();
  void SetNotification();
  void SelectTarget();
  void Start();
  void StartWizard();
  void AskAboutAdded();
  void AskAboutRecords();
  void AskAboutExport();
  // The wizard's end without an export (its first field dialog cancelled, or its questions answered
  // No): the frame comes to the front and its status line says what to do next and how to end the
  // export.
  void ShowNextStep();
  void remove(FileChild* child);
  void unload();  // by the run: the frame and every file window go
  // Finished to a connected client, once: the frame's close then sends nothing more.
  void sendFinished();
  // A run's events reaching this frame's status line and the message pump, and the client through
  // the server (ExportName, ExportProgress, Finished by sendFinished).
  void wireRunEvents(RunEvents& events);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  RunHost host();
  QMdiArea* area_ = nullptr;
  QLabel* status_ = nullptr;
  std::vector<QAction*> buttons_;
  QAction* tips_ = nullptr;
  std::vector<QMenu*> noChildMenus_;
  bool unloaded_ = false;
  bool finishedSent_ = false;
  std::string nextStep_;  // what the status line says to do next, once the wizard ended without an export
};

// Registers "NolkASCXServer.Export" in this process: the class whose Go loads the frame.
void registerExportServer();
// Registers an export server's class under `progId`: its Go loads the frame, which `configure`
// fits to that server first.
void registerServer(const std::string& progId, std::function<void(Frame&)> configure);

}  // namespace nolkascx
