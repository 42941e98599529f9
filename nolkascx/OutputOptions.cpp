// The output options dialog (see OutputOptions.h).
#include "OutputOptions.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "forms.h"
#include "prompt.h"
#include "shell.h"

namespace nolkascx {

namespace {

// A user's click checks or clears a box; only the program greys one (a greyed box is not chosen).
class CheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  // A click on a checked box clears it and a click on a cleared or greyed box checks it, so a user
  // click never leaves a box greyed; a greyed "SPSS labels" becomes checked when clicked.
  void nextCheckState() override { setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked); }
};

// Tristate is turned on so the program can set the greyed state; the user's clicks still move
// between two states through nextCheckState.
QCheckBox* box(QWidget* parent, const char* name, const char* caption, Qt::CheckState state) {
  auto* b = new CheckBox(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setTristate(true);
  b->setCheckState(state);
  return b;
}

// Only a fully checked box counts; a greyed box is read as not chosen, like a cleared one.
bool chosen(const QCheckBox* b) { return b->checkState() == Qt::Checked; }

// A group of boxes named for the files they make, a row of the list to a row of its grid; each
// box made is put where its member pointer points.
struct BoxSpec {
  // Where the new box is stored: boxGroup writes through this pointer, so the dialog's member is
  // set as soon as its group is built.
  QCheckBox** member;
  const char* name;
  const char* caption;
  Qt::CheckState state;
};
QGroupBox* boxGroup(QWidget* parent, const char* name, const char* title,
                    std::initializer_list<std::initializer_list<BoxSpec>> rows) {
  auto* group = new QGroupBox(QString::fromUtf8(title), parent);
  group->setObjectName(QString::fromLatin1(name));
  auto* grid = new QGridLayout(group);
  int row = 0;
  for (const auto& specs : rows) {
    int column = 0;
    // Each inner list is a grid row and each spec the next column: the programs group gets three
    // boxes in row 0 and two in each of rows 1 to 3.
    for (const BoxSpec& b : specs) grid->addWidget(*b.member = box(group, b.name, b.caption, b.state), row, column++);
    ++row;
  }
  return group;
}

}  // namespace

std::string ProgramHelpFile() {
  // The help file is looked for in the program's own folder, the folder name converted to the
  // local file-name encoding.
  return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString() + "/nolk2hlp.hlp";
}

OutputOptions::OutputOptions(bool tips, bool exportFollows, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("OutputOptions"));
  setWindowTitle(QStringLiteral("Selecting the target"));
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  tabs->setObjectName(QStringLiteral("SSTab1"));
  layout->addWidget(tabs);

  auto* destination = new QWidget(tabs);
  auto* d = new QVBoxLayout(destination);
  auto* row = new QHBoxLayout;
  Destination_ = new QLineEdit(destination);
  Destination_->setObjectName(QStringLiteral("Destination"));
  // The filter opens the file picker whenever the destination box is pressed (see eventFilter).
  Destination_->installEventFilter(this);
  auto* browse = new QPushButton(QStringLiteral("..."), destination);
  browse->setObjectName(QStringLiteral("Browse"));
  browse->setToolTip(QStringLiteral("Click to browse for file."));
  QFont small = browse->font();
  // The browse button's font is made 80% of the default size.
  small.setPointSizeF(small.pointSizeF() * 0.8);
  browse->setFont(small);
  browse->setAutoDefault(false);
  connect(browse, &QPushButton::clicked, this, &OutputOptions::pickDestination);
  row->addWidget(Destination_, 1);
  row->addWidget(browse);
  d->addLayout(row);
  Codebook_ = box(destination, "Codebook", "Write codebook", Qt::Unchecked);
  d->addWidget(Codebook_);
  d->addStretch(1);
  tabs->addTab(destination, QStringLiteral("Destination"));

  // The second tab: the programs that read the data file, and the statistical files written from
  // the same records, each in a group named for the files it makes.
  auto* source = new QWidget(tabs);
  auto* sourceLayout = new QVBoxLayout(source);
  // Input and statistical file boxes start cleared, and the label and version boxes greyed, since
  // none of their main boxes is chosen yet.
  const Qt::CheckState off = Qt::Unchecked, grey = Qt::PartiallyChecked;
  QGroupBox* programs = boxGroup(
      source, "ProgramFiles", "Programs that read the data file",
      {{{&SasInput_, "SasInput", "SAS input statement", off},
        {&SASLabels_, "SASLabels", "SAS labels", grey},
        {&SASAsLibrary_, "SASAsLibrary", "As library", grey}},
       {{&SPSSInput_, "SPSSInput", "SPSS input statement", off}, {&SPSSLabels_, "SPSSLabels", "SPSS labels", grey}},
       {{&QuentaInput_, "QuentaInput", "Quenta input file (.QES)", off},
        {&QuentaLabels_, "QuentaLabels", "Quenta labels (.CHK)", grey}},
       {{&BeyondInput_, "BeyondInput", "Beyond 2020 source definition file (.IVS)", off},
        {&BeyondLabels_, "BeyondLabels", "Beyond 2020 labels (.IVN)", grey}}});
  QGroupBox* statistical = boxGroup(source, "StatisticalFiles", "Statistical files (SPSS, Stata, SAS)",
                                    {{{&SavFile_, "SavFile", "SPSS system file (.SAV)", off},
                                      {&ZsavFile_, "ZsavFile", "Compressed SPSS file (.ZSAV)", off},
                                      {&DtaFile_, "DtaFile", "Stata file (.DTA)", off}},
                                     {{&XptFile_, "XptFile", "SAS transport file (.XPT)", off},
                                      {&XptVersion5_, "XptVersion5", "Version 5", grey}}});
  sourceLayout->addWidget(programs);
  sourceLayout->addWidget(statistical);
  sourceLayout->addStretch(1);
  // Version 5 is a choice within the transport file: greyed without it, not chosen with it.
  connect(XptFile_, &QCheckBox::clicked, this, [this] {
    XptVersion5_->setCheckState(XptFile_->isChecked() ? Qt::Unchecked : Qt::PartiallyChecked);
  });
  tabs->addTab(source, QStringLiteral("Program and statistical files"));
  // The label boxes follow their input box: checking "SAS input statement" checks both "SAS
  // labels" and "As library", and clearing it greys them again.
  dependents(SasInput_, {SASLabels_, SASAsLibrary_});
  dependents(SPSSInput_, {SPSSLabels_});
  dependents(QuentaInput_, {QuentaLabels_});
  dependents(BeyondInput_, {BeyondLabels_});

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto button = [&](const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(QString::fromLatin1(name));
    buttons->addWidget(b);
    return b;
  };
  QPushButton* exportButton = button("Export", "&Export");
  exportButton->setDefault(true);
  QPushButton* help = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");
  layout->addLayout(buttons);
  // Export runs the member accepted(), which checks the destination before the dialog closes.
  connect(exportButton, &QPushButton::clicked, this, &OutputOptions::accepted);
  // The Help button opens page 982 of the program's help file directly, not by way of an F1 key.
  connect(help, &QPushButton::clicked, this, [] { forms::ShowHelp(ProgramHelpFile(), 982); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  forms::setTwipsSize(this, 7800, 3600);
  forms::centreOnScreen(this);

  if (tips) {
    // The caption and tip change with exportFollows only inside this branch; with tips off the
    // button keeps "&Export" whatever exportFollows is.
    exportButton->setText(exportFollows ? QStringLiteral("&Export") : QStringLiteral("&Accept"));
    exportButton->setToolTip(exportFollows ? QStringLiteral("Accept selections and begin export.")
                                           : QStringLiteral("Accept selections."));
    const std::pair<QWidget*, const char*> tipsOf[] = {
        {cancel, "Cancel selection."},
        {Codebook_, "Check to generate a codebook."},
        {Destination_, "Type in export file target or click to select."},
        {QuentaInput_, "Check to generate Quenta input statements."},
        {QuentaLabels_, "Check to generate Quenta labels."},
        {BeyondInput_, "Check to generate Beyond 2020 source definition file (.IVS.)"},
        {BeyondLabels_, "Check to generate Beyond 2020 value labels (.IVN files.)"},
        {help, "Get help on using this dialog."},
        {SasInput_, "Check to generate a SAS Input statement."},
        {SASLabels_, "Check to generate SAS labels."},
        {SASAsLibrary_, "Check to generate SAS labels as library source."},
        {SPSSInput_, "Check to generate an SPSS input statement."},
        {SPSSLabels_, "Check to generate SPSS labels"},
        {SavFile_, "Check to write an SPSS system file beside the data file."},
        {ZsavFile_, "Check to write a compressed SPSS system file beside the data file."},
        {DtaFile_, "Check to write a Stata file beside the data file."},
        {XptFile_, "Check to write a SAS transport file beside the data file."},
        {XptVersion5_, "Check for a version 5 transport file (names of 8 letters, Windows-1252 texts)."}};
    for (const auto& [w, tip] : tipsOf) w->setToolTip(QString::fromUtf8(tip));
  }
}

void OutputOptions::dependents(QCheckBox* input, std::initializer_list<QCheckBox*> labels) {
  std::vector<QCheckBox*> list(labels);
  // The boxes are copied into a vector held by the lambda, since the initializer list's storage
  // ends with this call.
  connect(input, &QCheckBox::clicked, this, [input, list] {
    for (QCheckBox* l : list) l->setCheckState(input->isChecked() ? Qt::Checked : Qt::PartiallyChecked);
  });
}

bool OutputOptions::eventFilter(QObject* watched, QEvent* event) {
  // Any mouse press in the destination box opens the picker; the event still goes on to the base
  // filter, so the press is not swallowed.
  if (watched == Destination_ && event->type() == QEvent::MouseButtonPress) pickDestination();
  return QDialog::eventFilter(watched, event);
}

void OutputOptions::pickDestination() {
  const std::string path =
      nolk::PickFileName(true, true, "", "Export files(*.exp)|*.exp", "Selecting a destination for export.");
  // An empty result, as from a cancelled picker, keeps whatever destination is already in the box.
  if (!path.empty()) Destination_->setText(QString::fromStdString(path));
}

void OutputOptions::accepted() {
  // With no destination the dialog stays open after the message and nothing is stored.
  if (Destination_->text().isEmpty()) {
    prompt::message("A file destination must be specified.", prompt::Icon::None);
    return;
  }
  // The target and choices are stored only once the destination check has passed, just before the
  // dialog closes.
  ExportTarget = Destination_->text().toStdString();
  choices.Codebook = chosen(Codebook_);
  choices.SasInput = chosen(SasInput_);
  choices.SASLabels = chosen(SASLabels_);
  choices.SASAsLibrary = chosen(SASAsLibrary_);
  choices.SPSSInput = chosen(SPSSInput_);
  choices.SPSSLabels = chosen(SPSSLabels_);
  choices.QuentaInput = chosen(QuentaInput_);
  choices.QuentaLabels = chosen(QuentaLabels_);
  choices.BeyondInput = chosen(BeyondInput_);
  choices.BeyondLabels = chosen(BeyondLabels_);
  choices.SavFile = chosen(SavFile_);
  choices.ZsavFile = chosen(ZsavFile_);
  choices.DtaFile = chosen(DtaFile_);
  choices.XptFile = chosen(XptFile_);
  // A Version 5 box left greyed gives false here, as every greyed box does.
  choices.XptVersion5 = chosen(XptVersion5_);
  accept();
}

bool ShowOutputOptions(QWidget* parent, bool tips, bool exportFollows, std::string& target, OutputChoices& choices) {
  OutputOptions dialog(tips, exportFollows, parent);
  // The picker opens before the dialog shows, so the destination box may already hold a path when
  // the dialog appears.
  dialog.pickDestination();
  // On anything but Export the caller's target and choices are left as they were and false is
  // returned.
  if (forms::runModal(dialog) != QDialog::Accepted) return false;
  target = dialog.ExportTarget;
  choices = dialog.choices;
  return true;
}

}  // namespace nolkascx
