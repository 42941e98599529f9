// The topics window: the set's topics file shown read-only before the set opens; any key or a
// click on the button closes it. Object name "Topic"; the text box is "Text", the button
// "Continue".
#pragma once

#include <QDialog>

class QPushButton;
class QTextEdit;

namespace nolk {

class Topic : public QDialog {
 public:
  // Loads the text of the file named by the dialog state's DialogText.
  Topic();
  // False when the topics file could not be read (the window is then not shown).
  bool loaded() const { return loaded_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QTextEdit* text_;
  QPushButton* continue_;
  bool loaded_ = false;
};

}  // namespace nolk
