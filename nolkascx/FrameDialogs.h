// The frame's small dialogs: Find (a field name for a file window's Edit > Search), the window
// chooser over the file windows, and Help > About.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;

namespace nolkascx {

class Frame;

class Find : public QDialog {
  Q_OBJECT

 public:
  // Shows the owner's search text; Find writes the box back into it, Cancel writes "".
  Find(std::string& searchString, bool tipsOn, QWidget* owner = nullptr);

 private:
  std::string& searchString_;
  QLineEdit* FindText_ = nullptr;
};

// Runs Find modally for a file window's search text.
void ShowFind(std::string& searchString, bool tipsOn, QWidget* owner);

// The window chooser over the frame's file windows: Activate restores and focuses the first chosen
// window, Close zaps every chosen one (an added window leaves the export; the base window stays).
void ShowChooseWindow(Frame& frame);

// The splash window as About: no timer, no notice of the outside components.
void ShowAbout();

}  // namespace nolkascx
