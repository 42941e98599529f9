// The document search dialog of the set-wide document search: search words, the documents of the
// set whose text holds them with the number of lines that do, and Open, Search top and Cancel.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;

namespace nolk2 {

class GDocSrch : public QDialog {
  Q_OBJECT

 public:
  enum class Ending { Cancel, Open, SearchTop };

  explicit GDocSrch(QWidget* parent = nullptr);

  void setTitle(const std::string& title) { title_ = title; }
  void setSetUsage(int32_t usage) { setUsage_ = usage; }
  void setHelpId(int16_t id) { helpId_ = id; }
  void setHelpFile(const std::string& file) { helpFile_ = file; }
  void setTips(bool on) { tips_ = on; }
  // How the dialog was closed.
  Ending ending() const { return ending_; }
  // The hit lines (Windows-1252 bytes), in list order.
  const std::vector<std::string>& lines() const { return lines_; }

  void Search();
  void OpenFiles();
  void SearchAll();
  void Cancel();

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  std::string words() const;
  std::string title_;
  int32_t setUsage_ = 0;
  int16_t helpId_ = 0;
  std::string helpFile_;
  bool tips_ = false;
  bool loaded_ = false;
  Ending ending_ = Ending::Cancel;
  std::vector<std::string> lines_, names_;
  QLineEdit* SearchString_ = nullptr;
  QLabel* SSPanel1_ = nullptr;
  QListWidget* List1_ = nullptr;
};

}  // namespace nolk2
