// File > Import: a set from the user's own SPSS, Stata, SAS or CSV file. After the file dialog the
// page shows the fields found (the name each gets in the set, the file's name, type and label) and
// the weight, which the user may change, with the new set's folder; Import runs the import on a
// thread of its own while the page shows its pass and progress, and Cancel stops it (no set is
// left). A folder that already holds a set is replaced only after the user says so. When the set
// is made the page closes and the frame opens it.
#pragma once

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "importer.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

class ImportPage : public QDialog {
  Q_OBJECT
 public:
  explicit ImportPage(const std::string& file, QWidget* parent = nullptr);
  ~ImportPage() override;

  // False (after the message) when the file cannot be read at all.
  bool load();
  // The set file made, once the import has ended well.
  const std::string& setPath() const { return setPath_; }
  bool running() const { return worker_.joinable(); }

  // The folder a set of `file` goes to unless the user says otherwise: beside it, named after it.
  static std::string defaultFolder(const std::string& file);

 public slots:
  void startImport();
  void cancel();

 protected:
  void reject() override;

 private:
  void poll();
  void finish();

  std::string file_;
  nolkimport::Preview preview_;
  std::string setPath_;
  QLabel* lblFile_ = nullptr;
  QLineEdit* txtFolder_ = nullptr;
  QLineEdit* txtDat_ = nullptr;
  QComboBox* cboWeight_ = nullptr;
  QTableWidget* lstFields_ = nullptr;
  QLabel* lblNotes_ = nullptr;
  QLabel* lblPass_ = nullptr;
  QProgressBar* prgImport_ = nullptr;
  QPushButton* cmdImport_ = nullptr;
  QPushButton* cmdCancel_ = nullptr;
  QPushButton* cmdBrowse_ = nullptr;
  QTimer timer_;
  std::thread worker_;
  std::atomic<bool> stop_{false}, done_{false};
  std::atomic<int> pass_{0};
  std::atomic<int> permille_{0};
  nolkimport::ImportResult result_;
};

// File > Import from the frame: the file dialog, then the page; the new set opens when made.
void FileImport();
