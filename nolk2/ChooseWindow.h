// The window chooser: a modal list of the frame's child windows by caption, in load order, to
// activate one of them or to minimise or close several. Entries keep the window itself, so two
// windows with one caption are two entries and a window that has gone meanwhile is passed over.
#pragma once

#include <QDialog>
#include <QPointer>

#include <vector>

class QListWidget;

namespace nolk2 {

class Form;

class ChooseWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ChooseWindow(QWidget* parent = nullptr);

 private:
  void Form_Load();
  bool hasCurrent();
  void ActivateChosenWindow();
  void minimizeChosen();
  void closeChosen();
  void ClearWindowList();
  std::vector<Form*> chosen() const;

  QListWidget* List1_ = nullptr;
  std::vector<QPointer<Form>> windows_;  // the window of each entry
};

}  // namespace nolk2
