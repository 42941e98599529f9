// The Find and Replace dialogs of the text windows. They return nothing directly: they read and
// write the shared search state (CurrentSearchString, SearchHistory) and act on the search target
// (SearchTarget) by name: its text box "RT1" (selected text), its menu items "mnuMatchCase" and
// "mnuWholeWord" (check marks, mirrored at once when a box is clicked, also when the dialog is then
// cancelled) and its properties "ReplaceString", "Replacing" and "ReplaceAll". Any window with
// those names can be the target. Both are loaded afresh for every showing; closing them by the
// window's own close button is Cancel.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace nolk2 {

// The selected text of the search target's "RT1" (line breaks as CR LF); "" when none.
std::string targetSelectedText();

// Edit > Search of a text window up to its search: the window becomes the search target, its
// selected text (when there is one) the search string, which joins the search history, and the
// Find dialog is shown. The string to look for is then in CurrentSearchString ("" when cancelled).
void RunFind(QWidget* target);

class Find : public QDialog {
  Q_OBJECT

 public:
  explicit Find(QWidget* parent = nullptr);

 protected:
  void reject() override;

 private:
  void insert(const char* text);
  QLineEdit* FindText_ = nullptr;
  QListWidget* List1_ = nullptr;
  QCheckBox* MatchCase_ = nullptr;
  QCheckBox* WholeWord_ = nullptr;
};

class Replace : public QDialog {
  Q_OBJECT

 public:
  explicit Replace(QWidget* parent = nullptr);
  // True when a replace run may start (Verify passes false, Replace All true).
  bool StartReplace(bool all);

 protected:
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void cancel();
  QLineEdit* FindText_ = nullptr;
  QLineEdit* ReplaceText_ = nullptr;
  QListWidget* FindList_ = nullptr;
  QListWidget* ReplaceList_ = nullptr;
  QCheckBox* MatchCase_ = nullptr;
  QCheckBox* WholeWord_ = nullptr;
};

}  // namespace nolk2
