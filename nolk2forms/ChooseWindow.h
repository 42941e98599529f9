// The window chooser: a modal list of a frame's child windows by caption, in load order, to
// activate one of them or to minimise or close several. Entries keep the window itself, so two
// windows with one caption are two entries and a window that has gone meanwhile is passed over.
// Each frame says how a window closes and what else activating one updates.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <vector>

class QListWidget;
class QMdiSubWindow;

namespace nolk2 {

class ChooseWindow : public QDialog {
  Q_OBJECT

 public:
  struct Entry {
    QString caption;
    QPointer<QWidget> window;       // the child window's form
    QPointer<QMdiSubWindow> frame;  // its place in the frame's workspace
  };
  struct Actions {
    std::function<void(QWidget*)> close;      // by the program, no question
    std::function<void(QWidget*)> activated;  // besides restoring and focusing it; may be empty
  };

  ChooseWindow(std::vector<Entry> entries, bool tipsOn, Actions actions, QWidget* parent = nullptr);

 private:
  bool hasCurrent();
  void ActivateChosenWindow();
  void minimizeChosen();
  void closeChosen();
  void ClearWindowList();
  std::vector<Entry> chosen() const;

  QListWidget* List1_ = nullptr;
  std::vector<Entry> windows_;  // the window of each entry
  Actions actions_;
};

}  // namespace nolk2
