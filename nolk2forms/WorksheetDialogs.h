// The dialogs of the table windows that both programs with table windows share: the worksheet open
// dialog, the footnotes dialog and the recode list. The open dialog leaves its result in
// DialogResultText (the file; "" when cancelled) and DialogResultCode (the worksheet file type);
// the other two work on the Tab control in CurrentTab, reached by member name (late binding), and
// return nothing.
#pragma once

#include <QDialog>

#include <string>

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;

namespace nolk2 {

class WorksheetOpen : public QDialog {
  Q_OBJECT
 public:
  explicit WorksheetOpen(QWidget* parent = nullptr);

  // The list position (1 to 6) of the first file type whose extension is that of `fileName`
  // (compared in lower case); 0 when none is, after a message when `warn`.
  static int ExtensionIndex(const std::string& fileName, bool warn);
  // Lists the types of the name's extension (all six for a name without one) and selects the first.
  void FillFormatList(const std::string& fileName);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void browse();
  void open();

  QLineEdit* FileName_;
  QComboBox* Format_;
};

// Shows the worksheet open dialog modally.
void ShowWorksheetOpen();

// The footnotes dialog and the recode list answer F1 (and their Help buttons, which send it) with
// their pages of the program's help file.
class Footnotes : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kHelpId = 1542;
  explicit Footnotes(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void accept() override;
  QLineEdit* ids_[3];
  QLineEdit* texts_[3];
};

class RecodeList : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kHelpId = 1543;
  explicit RecodeList(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// Show the footnotes dialog and the recode list modally for CurrentTab.
void ShowFootnotes();
void ShowRecodeList();

}  // namespace nolk2
