// The export windows: the main program's face of one export run, ASCII (ASCXChild, through the
// server nolkascx) or database (DBXChild, through nolkdbx). On its first activation the window
// starts its server and hands it the set and the dat; it shows the names, parts and progress the
// server reports, and when the run ends or the user closes the window it stops the server, lets it
// go and offers to open what was written. A close never gets refused, and a close that the end of
// the run asks for while a close is already under way is the same close (one stop, one offer).
// Only a run that finished or was stopped offers its names: after a failed run, or a server whose
// process ended without Finished, the window says that the files (tables) are incomplete or
// missing, and offers nothing. A run that named no file began none, and ends without a word.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Form.h"
#include "automation.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;

namespace nolk2 {

class SetChild;

class ExportChild : public Form {
  Q_OBJECT
  Q_PROPERTY(int SetUsage READ SetUsage WRITE setSetUsage)
  Q_PROPERTY(bool IsConnected READ IsConnected)
  Q_PROPERTY(QString Tag READ Tag)

 public:
  enum class Kind { Ascii, DataBase };
  explicit ExportChild(Kind kind);
  ~ExportChild() override;

  Kind kind() const { return kind_; }
  QString Tag() const { return Tag_; }
  void setTag(const QString& tag) { Tag_ = tag; }
  const std::string& DatName() const { return DatName_; }
  void setDatName(const std::string& dat) { DatName_ = dat; }
  int SetUsage() const { return SetUsage_; }
  void setSetUsage(int usage) { SetUsage_ = usage; }
  void setSetChildForm(SetChild* form);
  bool IsConnected() const { return IsConnected_; }
  const std::vector<std::string>& CreatedNames() const { return CreatedNames_; }
  void setTips(bool on) override;

  // The server's reports, and its end.
  Q_INVOKABLE void ExportName(const QString& nm);
  Q_INVOKABLE void ExportSubProcess(const QString& s);
  Q_INVOKABLE void ExportProgress(int todo, int done);
  Q_INVOKABLE void Disconnect();
  // How the server's run ended (automation::RunEnding or kServerEnded), told before Disconnect.
  Q_INVOKABLE void ServerEnding(int ending, int lost);

  void ConnectExportServer();
  void EndExport();

  // The ChildWindow members.
  Q_INVOKABLE void ActivateSet();
  Q_INVOKABLE void ChildOpen();
  Q_INVOKABLE void GlobalDocumentSearch();
  Q_INVOKABLE void SearchAllFieldLabels();
  Q_INVOKABLE void SearchAllCodeLabels();

  // The status line and the bar (percent done).
  QString statusText() const;
  double percentDone() const { return percent_; }
  QPushButton* stopButton() const { return StopButton_; }

  QList<QMenu*> formMenus() const override;
  void formActivate() override;

  // Makes the export server of a ProgID (a new process each time); tests replace it.
  static std::function<automation::ObjectPtr(const std::string& progId)>& serverFactory();

 protected:
  bool queryUnload() override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void serverError(const automation::ComError& e);
  void offerNames();
  void openName(const std::string& name);
  // An SPSS, Stata or SAS file written beside an ASCII export: binary, never opened as text.
  bool isStatisticalFile(const std::string& name) const;

  Kind kind_;
  QString Tag_;
  std::string DatName_;
  int SetUsage_ = 0;
  QPointer<SetChild> SetChildForm_;
  bool IsConnected_ = false;
  bool closing_ = false;
  int ending_ = 0;  // automation::kRunDone until the server says otherwise
  automation::ObjectPtr ExportServer_, CallbackClient_;
  std::string CurrentExportName_, SubProcessSuffix_;
  std::vector<std::string> CreatedNames_;
  double percent_ = 0;
  QWidget* Progress_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* StopButton_ = nullptr;
  QLabel* RecordsDone_ = nullptr;
  std::vector<QMenu*> menus_;
};

// "a.mdb>T" gives "T" and leaves "a.mdb" in `path`; a text without ">" gives "" and leaves `path`
// alone. A path may itself hold ">", a table name never does: the text is cut at the last one.
std::string SplitTableName(const std::string& text, std::string& path);

namespace ExportSupport {
// The openers: a window for the dat of the set window's set; "" opens nothing.
ExportChild* OpenASCXChild(SetChild* setWindow, const std::string& dat);
ExportChild* OpenDBXChild(SetChild* setWindow, const std::string& dat);
}  // namespace ExportSupport

}  // namespace nolk2
