// The scope dialogs of a search: DocSrch (from a document window), SearchAll (of a set) and
// SearchAllFromDat (from a dat window). Each shows the shared search words and closes through its
// buttons only, leaving the words in CurrentSearchString and the chosen scope in DialogResultCode
// (0 cancelled, 1 current document, 2 code labels of the current dat, 3 its field labels, 4 all
// documents, 5 all code labels, 6 all field labels).
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;

namespace nolk2 {

class ScopeDialog : public QDialog {
  Q_OBJECT

 public:
  enum class Kind { DocSrch, SearchAll, SearchAllFromDat };
  explicit ScopeDialog(Kind kind, QWidget* parent = nullptr);

  // The name shown in the caption, filled in by the opener.
  std::string fn;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void choose(int16_t code);
  QLineEdit* Text1_ = nullptr;
};

}  // namespace nolk2
