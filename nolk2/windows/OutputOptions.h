// The extraction dialog: copies one dat's records, in their stored form, to a file by starting the
// record extractor ravlo, and can have ledrix write SAS source that reads that file. It checks the
// choices, starts the programs (ledrix first when asked for) with argument vectors, and closes
// without waiting for them. The programs read "/" as their switch character, so "//" ends the
// options before the set, the dat and the destination, which on this system begin with "/".
#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QTabWidget;

namespace nolk2 {

class SetChild;

// Starts a program detached: its path, its arguments and the directory it runs in. False when it
// could not be started. Tests replace it.
using ExtractionLauncher =
    std::function<bool(const std::string& program, const std::vector<std::string>& args, const std::string& workDir)>;
ExtractionLauncher& extractionLauncher();

class OutputOptionsDialog : public QDialog {
  Q_OBJECT

 public:
  // The set window whose dat (DialogResultText) is extracted.
  explicit OutputOptionsDialog(SetChild* parentForm);

  // The load: reads the dat's record count and storage and opens the destination picker.
  void load();

  int32_t DatRecordCount = 0;
  bool DatIsVariable = false;

  void SetRecordType(bool fixed);
  bool ValidateOptions();
  void RunExtraction();
  void RunSasSource();
  void RunRecordExtract();
  void PickDestination();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sasInputClicked();
  void defaultSelection();
  void extract();
  std::string exePath() const;
  std::string operandsDirectory() const;
  std::vector<std::string> operands() const;
  bool fail(const char* message, int tab, QWidget* box);

  QPointer<SetChild> ParentForm;
  std::string datName_;
  QTabWidget* tabs_ = nullptr;
  QLineEdit *Destination_ = nullptr, *StartBox_ = nullptr, *EndBox_ = nullptr, *IntervalBox_ = nullptr;
  QCheckBox *SasInput_ = nullptr, *SASLabels_ = nullptr, *SASAsLibrary_ = nullptr, *Truncate_ = nullptr;
  QRadioButton *Fixed_ = nullptr, *Delimited_ = nullptr;
};

// The set window's "Extract data": the dialog for the dat in DialogResultText, shown modally.
void ShowOutputOptions(SetChild* setWindow);

}  // namespace nolk2
