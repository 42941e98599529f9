// The text window: one plain-text file (a recode file of a table window, a program file of an
// export, any text) in an editor, with save and its questions, the clipboard, search, search again
// and replace runs that can ask before each replacement on the verify bar at the bottom. A table
// window that owns the window gets the Recodes menu: the recode assistant, and Check syntax and
// Attach, which hand the saved file to the owner's Tab control and put the caret on the error.
//
// Positions are the editor's: a line break is one character. Files are Windows-1252 text; they are
// read with CR LF, LF or CR line ends and written with CR LF. Search strings carry CR LF for a line
// break (the dialogs' CrLf buttons) and match the editor's line breaks.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>

#include "Form.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace tabctl {
class Tab;
}

namespace nolk2 {

class RTChild : public Form {
  Q_OBJECT
  Q_PROPERTY(QString ReplaceString MEMBER ReplaceString)
  Q_PROPERTY(bool Replacing MEMBER Replacing)
  Q_PROPERTY(bool ReplaceAll MEMBER ReplaceAll)
  Q_PROPERTY(bool TextIsChanged READ textIsChanged WRITE setTextIsChanged)
  Q_PROPERTY(QString fn READ fnText WRITE setFnText)

 public:
  RTChild();
  ~RTChild() override;

  // Public state the Find and Replace dialogs use by name.
  QString ReplaceString;
  bool Replacing = false;
  bool ReplaceAll = false;

  const std::string& fn() const { return fn_; }
  void setFn(const std::string& path) { fn_ = path; }
  QString fnText() const;
  void setFnText(const QString& path);
  bool textIsChanged() const { return TextIsChanged_; }
  void setTextIsChanged(bool on) { TextIsChanged_ = on; }
  // The owning table window (none for null): shows the Recodes menu and help topic 1595.
  void setTabOwnerForm(QWidget* owner);
  QWidget* tabOwnerForm() const { return owner_; }
  void setTips(bool on) override;

  QPlainTextEdit* RT1() const { return RT1_; }
  QWidget* Toolbar2() const { return Toolbar2_; }
  int32_t SearchPos() const { return SearchPos_; }
  bool holding() const { return Holding_; }
  // The text as the file holds it (Windows-1252, CR LF line ends), and loading a file into the box.
  // The text as the file holds it: each line break as the file loaded had its line ends (CR LF for
  // a new file).
  std::string fileText() const;
  void load(const std::string& path);

  Q_INVOKABLE void ReplaceMode(bool OnFlag);
  Q_INVOKABLE void RTPrint();
  // The ChildWindow members.
  Q_INVOKABLE void Save();
  Q_INVOKABLE void Cut();
  Q_INVOKABLE void Copy();
  Q_INVOKABLE void Paste();
  Q_INVOKABLE void Search();
  Q_INVOKABLE void ReplaceText();
  Q_INVOKABLE void SearchNext();
  Q_INVOKABLE void PrintObject() { RTPrint(); }
  Q_INVOKABLE void ChildOpen();
  // Recodes > Check syntax (true) and Attach (false) through the owning table window's Tab control:
  // its answer (false without an owner, or when the user declines to attach real codes written
  // with a decimal point as they stand).
  bool CheckRecodes(bool checkOnly);
  // Recodes > Assist: the recode assistant's definition inserted at the caret.
  void RecodeAssist();

  // find(text, start, options): options 2 whole words, 4 match case; the hit is selected and its
  // position returned, -1 for none.
  int32_t find(const std::string& text, int32_t start, int options);
  // The status text of panel 4.
  QString positionText() const;

  QList<QMenu*> formMenus() const override;
  // A table window's recode file has a page of its own; any other text, the contents.
  int HelpContextID() const override { return owner_ ? 1595 : 0; }
  void formActivate() override;

 signals:
  // A replace run waits for the verify bar (Holding is set).
  void waitingForVerification();

 protected:
  bool queryUnload() override;
  void formUnload() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  tabctl::Tab* ownerTab() const;
  void buildMenus();
  int options() const;
  void missMessage();
  bool writeTo(const std::string& path);
  void ShowPosition();
  void replaceThis();
  void findNext();
  void replaceAllButton();
  void cancelButton();

  QPlainTextEdit* RT1_ = nullptr;
  QWidget* Toolbar2_ = nullptr;
  QPushButton* buttons_[4] = {};
  QMenu* mnuFile_ = nullptr;
  QMenu* mnuOpen_ = nullptr;
  QMenu* mnuEdit_ = nullptr;
  QMenu* mnuRecodes_ = nullptr;
  QMenu* mnuWindow_ = nullptr;
  QMenu* mnuHelp_ = nullptr;
  QAction* mnuMatchCase_ = nullptr;
  QAction* mnuWholeWord_ = nullptr;
  std::string fn_;
  QPointer<QWidget> owner_;
  bool TextIsChanged_ = false;
  QString lineEnd_ = QStringLiteral("\r\n");  // the line end of the file loaded, written back on save
  bool ReplaceVerified_ = false;
  bool Holding_ = false;
  // The occurrence at SearchPos was replaced (so the next search steps over the replacement, not
  // over the search text).
  bool replacedLast_ = false;
  int32_t SearchPos_ = -1;
};

// The openers of text windows (module RTFSupport): "" opens nothing; a path already shown gives
// the message "<path> is already open." and that window, unchanged.
namespace RTFSupport {
RTChild* NewRTChild(const std::string& file, QWidget* owner);
RTChild* OpenRTChild(const std::string& file, QWidget* owner);
RTChild* FindRTChild(const std::string& file);
}  // namespace RTFSupport

}  // namespace nolk2
