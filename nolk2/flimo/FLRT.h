// The recode editor of the quick-tabulation program: one recode file of its owner's dat in a
// plain-text box, with save (as a copy), the clipboard, search, search again and replace through
// the shared Find and Replace dialogs (with a verify bar), and the recode commands: Check syntax and
// Attach save the file and hand it to the owner's Tab control, showing "Success" or the error with
// the caret on it; a successful Attach closes the window. Closing asks "OK to save?" when the text
// changed. The caption is the file's path.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <string>

class QAction;
class QPlainTextEdit;
class QPushButton;
class QToolBar;

namespace nolk2 {

class Flimo;

class FLRT : public QMainWindow {
  Q_OBJECT
  Q_PROPERTY(QString ReplaceString MEMBER ReplaceString)
  Q_PROPERTY(bool Replacing MEMBER Replacing)
  Q_PROPERTY(bool ReplaceAll MEMBER ReplaceAll)

 public:
  static constexpr int kHelpId = 1910;  // the editor's page of the help file (F1)
  FLRT(Flimo* owner, const std::string& path);
  ~FLRT() override;

  QString ReplaceString;
  bool Replacing = false;
  bool ReplaceAll = false;
  bool TextIsChanged = false;

  Flimo* FlimoOwner() const;
  QPlainTextEdit* RT1() const { return RT1_; }
  QToolBar* Toolbar2() const { return Toolbar2_; }
  const std::string& path() const { return path_; }
  void setTips(bool on);
  bool tips() const { return tips_; }
  int32_t SearchPosition() const { return SearchPosition_; }
  bool holding() const { return Holding_; }

  // The members the owner's toolbar forwards to (false for a key that is none of them).
  bool forward(const std::string& key);
  void Save();
  void Cut();
  void Copy();
  void Paste();
  void Search();
  void SearchNext();
  void Replace();
  void PrintObject();
  void Zap();
  Q_INVOKABLE void ReplaceMode(bool OnFlag);
  void RTPrint();
  bool CheckOrAttachRecodes(bool checkOnly);
  void RecodeAssist();
  void FileNew();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int options() const;
  void notFound(const char* after);
  void verify(bool replace, bool stop, bool all);
  std::string fileText() const;
  bool writeTo(const std::string& path);

  QPointer<Flimo> owner_;  // the editor may outlive its owner by a pending deletion
  std::string path_;
  QPlainTextEdit* RT1_ = nullptr;
  QToolBar* Toolbar2_ = nullptr;
  QAction *mnuMatchCase_ = nullptr, *mnuWholeWord_ = nullptr;
  bool tips_ = false;
  int32_t SearchPosition_ = -1;
  bool Holding_ = false, ReplaceVerified_ = false, replacedLast_ = false, closed_ = false;
};

}  // namespace nolk2
