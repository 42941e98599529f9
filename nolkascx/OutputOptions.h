// The output options dialog of the ASCII export ("Selecting the target"): the data file the export
// writes and which program files go beside it. It opens the destination dialog as it loads; only
// its Export button changes anything (the target and the choices). The statistical files (SPSS,
// Stata, SAS transport) are chosen on the tab of the program files. Checking an input box checks
// its label boxes, unchecking it greys them (greyed counts as not chosen).
#pragma once

#include <QDialog>

#include <string>

#include "writers.h"

class QCheckBox;
class QLineEdit;

namespace nolkascx {

// The program's help file: nolk2hlp.hlp beside the program, whatever folder it was started from.
std::string ProgramHelpFile();

class OutputOptions : public QDialog {
  Q_OBJECT

 public:
  OutputOptions(bool tips, bool exportFollows, QWidget* parent = nullptr);

  // Results, set when Export is pressed.
  std::string ExportTarget;
  OutputChoices choices;

  // The destination dialog: a chosen path replaces the box's text.
  void pickDestination();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void dependents(QCheckBox* input, std::initializer_list<QCheckBox*> labels);
  void accepted();

  QLineEdit* Destination_ = nullptr;
  QCheckBox *Codebook_, *SasInput_, *SASLabels_, *SASAsLibrary_, *SPSSInput_, *SPSSLabels_, *QuentaInput_,
      *QuentaLabels_, *BeyondInput_, *BeyondLabels_, *SavFile_, *ZsavFile_, *DtaFile_, *XptFile_, *XptVersion5_;
};

// Shows the dialog modally (the destination dialog first); true when Export was pressed, with
// `target` and `choices` set from it.
bool ShowOutputOptions(QWidget* parent, bool tips, bool exportFollows, std::string& target, OutputChoices& choices);

}  // namespace nolkascx
