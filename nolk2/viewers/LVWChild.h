// The document window: one document of an open set, line by line, in the document viewer (Lvw1).
// The user searches the document (through the scope dialog, which also leads to the set-wide
// searches), walks the found lines, goes to a line, copies a selection and prints the whole
// document, a page range or the selection. Opened by LVWSupport::OpenLVWChild for a set window,
// which lists it in its LVWChildren and closes it with the set.
#pragma once

#include <QPointer>

#include <cstdint>
#include <string>

#include "Form.h"

class QAction;
class QMenu;

namespace controls {
class LvwCtrl;
}

namespace nolk2 {

class SetChild;

class LVWChild : public Form {
  Q_OBJECT
  Q_PROPERTY(int SetUsage READ SetUsage WRITE setSetUsage)

 public:
  LVWChild();
  ~LVWChild() override;

  controls::LvwCtrl* Lvw1() const { return Lvw1_; }
  int SetUsage() const { return SetUsage_; }
  // Set once: a second value is refused with a message.
  void setSetUsage(int usage);
  void setSetChildForm(SetChild* form);
  SetChild* setChildForm() const;
  void setTips(bool on) override;

  // The ChildWindow members.
  Q_INVOKABLE void ActivateSet();
  Q_INVOKABLE void Copy();
  Q_INVOKABLE void Search();
  Q_INVOKABLE void SearchNext();
  Q_INVOKABLE void SearchPrev();
  Q_INVOKABLE void SearchAllFieldLabels();
  Q_INVOKABLE void SearchAllCodeLabels();
  Q_INVOKABLE void GlobalDocumentSearch();
  Q_INVOKABLE void PrintObject();
  Q_INVOKABLE void ChildOpen();
  Q_INVOKABLE void UpdateFound();

  // Searches the document for the words (lower-cased) and shows the first found line.
  void SearchDocument(const std::string& words);
  void SearchFirst();
  void SearchLast();
  void GoToLine();
  // The viewer's key map (KeyDown with the platform's key code and shift state).
  void keyDown(int16_t keyCode, int16_t shift);

  QMenu* popupMenu() const { return mnuRTPopup_; }
  QList<QMenu*> formMenus() const override;
  int HelpContextID() const override { return 1510; }
  void formActivate() override;

 protected:
  void formUnload() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void buildMenus();
  void hitMove(int which);  // 0 first, 1 prev, 2 next, 3 last
  void seedSearchText();
  void ShowPosition();
  void ShowSelection();
  void ShowStatus();

  controls::LvwCtrl* Lvw1_ = nullptr;
  int SetUsage_ = 0;
  QPointer<SetChild> SetChildForm_;
  QMenu* mnuFile_ = nullptr;
  QMenu* mnuOpen_ = nullptr;
  QMenu* mnuEdit_ = nullptr;
  QMenu* mnuSearch_ = nullptr;
  QMenu* mnuWindow_ = nullptr;
  QMenu* mnuHelp_ = nullptr;
  QMenu* mnuRTPopup_ = nullptr;
  QAction* mnuColumnSelect_ = nullptr;
};

namespace LVWSupport {
// Opens a document window for the document of the set shown by `setWindow` and, when `words` is
// not "", searches it for them. "" opens nothing.
LVWChild* OpenLVWChild(const std::string& doc, SetChild* setWindow, const std::string& words);
}  // namespace LVWSupport

}  // namespace nolk2
