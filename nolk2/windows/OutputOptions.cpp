// The extraction dialog's tabs, checks and the two program starts.
#include "OutputOptions.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "DialogParts.h"
#include "Globals.h"
#include "MDI.h"
#include "SetChild.h"
#include "Shared.h"
#include "automation.h"
#include "forms.h"
#include "nolk.h"
#include "prompt.h"

namespace nolk2 {

using parts::makeButton;
using parts::named;

namespace {

// The four explanations head the four tabs in order. Their "(1)" to "(4)" captions match the tab
// indexes 0 to 3 that fail() switches to, so index 0 is the destination tab and index 2 is record
// selection.
constexpr const char* kDestinationText =
    "You are about to extract records from a file.  Extraction, unlike the export function, yields records "
    "containing all fields in their original format.  When you are satisfied with your destination below, click "
    "tab (2) to choose code generation options.";
constexpr const char* kCodeText =
    "Source code to process the extracted data may be generated.  Note that repeating fields will undergo a "
    "translation to make all names 8 characters or less and unique.  Translation tables will be included in the "
    "source code as comments.  Check desired options below and go on to tab (3) to select records.";
constexpr const char* kSelectionText =
    "You can either extract all the records or a range of records.  The default is all records...record 1 to the "
    "count of records in the file.  You can also specify an interval.  The default interval is 1, which gets every "
    "record.  Specifying 2 gets every other record, etc..";
constexpr const char* kTypeText =
    "Records delimited by carriage return and line feed characters may be stored in a set.  Records that are fixed "
    "length  without delimiters may also be stored in a set.  The default storage for this file is indicated "
    "below.  If you wish to make your extraction different from the original storage method, check the options "
    "below.    If you wish to restore the defaults, click the Default button. Note: if you check delimited, you may "
    "also check Truncate to remove trailing spaces in each record.  This may save a considerable amount of space on "
    "large files";

// Each key is the object name given to a control below with named() or makeButton().
// parts::setTips applies these texts only when load() finds the frame's tips on.
const parts::Tip kTips[] = {
    {"Extract", "Accept selections and begin extraction."},
    {"Cancel", "Cancel selection."},
    {"DefaultRecordType", "Reset record type back to default."},
    {"DefaultSelection", "Reset record selection back to default."},
    {"Destination", "Type in export file target or click to select."},
    {"Fixed", "Check to extract records witout delimiters."},
    {"Delimited", "Check to insert CR/LF between each record."},
    {"EndBox", "Enter the last record to be extracted."},
    {"StartBox", "Enter the first record to be extracted."},
    {"Help", "Get help on using this dialog."},
    {"IntervalBox", "Enter record skip count between extracted records."},
    {"SasInput", "Check to generate a SAS Input statement."},
    {"SASLabels", "Check to generate SAS labels."},
    {"SASAsLibrary", "Check to generate SAS labels as library source."},
    {"Truncate", "Check to eliminate trailing spaces in records."},
};

// Builds one tab: the explanation on top, then the given controls, then a stretch that keeps both
// at the top when the dialog is taller than they need. The page is parented to tabs and adopts the
// controls layout, so the caller keeps nothing but the returned page.
QWidget* page(QTabWidget* tabs, const char* caption, const char* text, QLayout* controls) {
  auto* w = new QWidget(tabs);
  auto* v = new QVBoxLayout(w);
  v->addWidget(parts::explanation(w, QString::fromLatin1(text)));
  v->addLayout(controls);
  v->addStretch(1);
  tabs->addTab(w, QString::fromLatin1(caption));
  return w;
}

// A record number as typed: digits only, at least one, within 32 bits.
bool recordNumber(const std::string& text, int64_t& value) {
  // Ten digits is the most a 32-bit value can have, and the limit keeps the int64 loop from
  // overflowing. For example, "2147483648" passes the loop and then fails the INT32_MAX check, and
  // "-1" or " 5" fail at their first character.
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= INT32_MAX;
}

// The box's text without leading or trailing whitespace, converted with forms::toCp1252. Both
// validation and the command lines use this form, so an End box holding only spaces counts as
// empty in both.
std::string trimmed(const QLineEdit* box) { return forms::toCp1252(box->text().trimmed()); }

}  // namespace

// A function-local static built on the first call. Because a reference is returned, assigning to
// it replaces the launcher for every later start.
ExtractionLauncher& extractionLauncher() {
  static ExtractionLauncher launcher = [](const std::string& program, const std::vector<std::string>& args,
                                          const std::string& workDir) {
    QStringList list;
    // Each argument is turned back into a QString with QFile::decodeName, the reverse of the
    // QFile::encodeName that exePath(), operands() and operandsDirectory() use.
    for (const std::string& a : args) list << QFile::decodeName(a.c_str());
    // Starts the program without waiting for it. The returned bool only tells whether it started,
    // not how it ended.
    return QProcess::startDetached(QFile::decodeName(program.c_str()), list, QFile::decodeName(workDir.c_str()));
  };
  return launcher;
}

// datName_ copies DialogResultText as it stands when the dialog is built, so later changes to that
// global do not reach this dialog.
OutputOptionsDialog::OutputOptionsDialog(SetChild* parentForm) : ParentForm(parentForm), datName_(DialogResultText) {
  setObjectName(QStringLiteral("OutputOptions"));
  setWindowTitle(QStringLiteral("Selecting the target"));
  // A customized title bar with only the title hint has no close button, so the dialog is left
  // through Extract or Cancel.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  tabs_ = named(new QTabWidget(this), "SSTab1");
  tabs_->setUsesScrollButtons(false);  // all four tabs in sight: the dialog grows to hold them

  auto* dest = new QHBoxLayout;
  Destination_ = named(new QLineEdit(this), "Destination");
  // eventFilter() watches this box so that a mouse press in it opens the file picker.
  Destination_->installEventFilter(this);
  auto* browse = named(new QToolButton(this), "Browse");
  browse->setText(QStringLiteral("..."));
  browse->setToolTip(QStringLiteral("Click to browse for file."));
  dest->addWidget(Destination_, 1);
  dest->addWidget(browse);
  page(tabs_, "(1) Destination", kDestinationText, dest);

  auto* code = new QVBoxLayout;
  SasInput_ = named(new QCheckBox(QStringLiteral("SAS input statement"), this), "SasInput");
  SASLabels_ = named(new QCheckBox(QStringLiteral("SAS labels"), this), "SASLabels");
  SASAsLibrary_ = named(new QCheckBox(QStringLiteral("As library"), this), "SASAsLibrary");
  // These two boxes start partially checked, and sasInputClicked() moves them between Checked and
  // PartiallyChecked. RunSasSource() adds their switches only for a full Checked state, so the
  // partial state counts as not chosen.
  for (QCheckBox* b : {SASLabels_, SASAsLibrary_}) {
    b->setTristate(true);
    b->setCheckState(Qt::PartiallyChecked);
  }
  for (QCheckBox* b : {SasInput_, SASLabels_, SASAsLibrary_}) code->addWidget(b);
  page(tabs_, "(2) Code generation", kCodeText, code);

  auto* sel = new QGridLayout;
  StartBox_ = named(new QLineEdit(QStringLiteral("1"), this), "StartBox");
  EndBox_ = named(new QLineEdit(this), "EndBox");
  IntervalBox_ = named(new QLineEdit(QStringLiteral("1"), this), "IntervalBox");
  // The grid puts each caption in column 0 and its box in column 1, on rows 0 to 2. The loop
  // leaves row at 3 for the Default button.
  const std::pair<const char*, QLineEdit*> boxes[] = {{"Start:", StartBox_}, {"End:", EndBox_}, {"Interval:", IntervalBox_}};
  int row = 0;
  for (const auto& [caption, box] : boxes) {
    sel->addWidget(new QLabel(QString::fromLatin1(caption), this), row, 0);
    sel->addWidget(box, row++, 1);
  }
  auto* defaultSel = makeButton(this, "DefaultSelection", QStringLiteral("Default"));
  sel->addWidget(defaultSel, row, 1, Qt::AlignLeft);
  page(tabs_, "(3) Record selection", kSelectionText, sel);

  auto* type = new QVBoxLayout;
  Fixed_ = named(new QRadioButton(QStringLiteral("Fixed"), this), "Fixed");
  Delimited_ = named(new QRadioButton(QStringLiteral("Delimited"), this), "Delimited");
  Truncate_ = named(new QCheckBox(QStringLiteral("Truncate"), this), "Truncate");
  auto* defaultType = makeButton(this, "DefaultRecordType", QStringLiteral("Default"));
  // The casts give the initializer list one element type, since a radio button, a check box and a
  // push button have only QWidget in common.
  for (QWidget* w : {static_cast<QWidget*>(Fixed_), static_cast<QWidget*>(Delimited_), static_cast<QWidget*>(Truncate_),
                     static_cast<QWidget*>(defaultType)})
    type->addWidget(w, 0, Qt::AlignLeft);
  page(tabs_, "(4) Record type", kTypeText, type);

  auto* buttons = new QHBoxLayout;
  auto* extractButton = makeButton(this, "Extract", QStringLiteral("&Extract"));
  auto* help = makeButton(this, "Help", QStringLiteral("&Help"));
  auto* cancel = makeButton(this, "Cancel", QStringLiteral("Cancel"));
  buttons->addStretch(1);
  for (QPushButton* b : {extractButton, help, cancel}) buttons->addWidget(b);
  auto* v = new QVBoxLayout(this);
  v->addWidget(tabs_, 1);
  v->addLayout(buttons);
  setMinimumWidth(forms::pixels(6400));

  connect(browse, &QToolButton::clicked, this, [this] { PickDestination(); });
  connect(SasInput_, &QCheckBox::clicked, this, [this] { sasInputClicked(); });
  connect(defaultSel, &QPushButton::clicked, this, [this] { defaultSelection(); });
  // Each radio button calls SetRecordType, so the Truncate rule is applied again on every click,
  // not only when the record type changes.
  connect(Fixed_, &QRadioButton::clicked, this, [this] { SetRecordType(true); });
  connect(Delimited_, &QRadioButton::clicked, this, [this] { SetRecordType(false); });
  // Default restores the dat's own storage: fixed when the dat is not variable, delimited when it
  // is.
  connect(defaultType, &QPushButton::clicked, this, [this] { SetRecordType(!DatIsVariable); });
  connect(extractButton, &QPushButton::clicked, this, [this] { extract(); });
  connect(help, &QPushButton::clicked, this, [] {
    if (MDI* frame = MDI::instance()) frame->HelpSearch("");
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Must run after the constructor and before the dialog is shown, as ShowOutputOptions does. If the
// dat cannot be opened, the ComError is shown and the dialog still opens. DatRecordCount then
// stays 0, so every start number fails validation.
void OutputOptionsDialog::load() {
  if (MDI* frame = MDI::instance(); frame && frame->tipsOn()) parts::setTips(this, kTips);
  setWindowTitle(forms::fromCp1252("Extracting original data from " + datName_ + "."));
  try {
    // ParentForm is a QPointer, so it is null once the set window is gone, and usage 0 is used in
    // that case.
    const int32_t setUsage = ParentForm ? ParentForm->SetUsage() : 0;
    auto dats = std::make_shared<nolk::Dats>();
    // The dat's handle is looked up from the set usage and datName_. Dat::Use then opens the dat
    // with that handle, and its record count and storage are read from it.
    const int16_t h = dats->DatHandle(setUsage, datName_);
    auto dat = std::make_shared<nolk::Dat>();
    dat->Use(setUsage, h);
    DatRecordCount = dat->RecordCount();
    DatIsVariable = dat->IsVariable();
    // A variable dat starts as Delimited with Truncate enabled. A fixed dat starts as Fixed with
    // Truncate cleared and disabled.
    SetRecordType(!DatIsVariable);
    EndBox_->setText(QString::number(DatRecordCount));
    // The picker opens at once. Cancelling it keeps the Destination box empty, which
    // ValidateOptions refuses.
    PickDestination();
  } catch (const automation::ComError& e) {
    prompt::message(e.description(), prompt::Icon::None);
  }
}

// The press is not consumed: once the picker closes, it still reaches the box through the base
// filter's return value.
bool OutputOptionsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Destination_ && event->type() == QEvent::MouseButtonPress) PickDestination();
  return QDialog::eventFilter(watched, event);
}

void OutputOptionsDialog::PickDestination() {
  // The filter string is a list of description|pattern pairs. An empty result means the picker was
  // cancelled, and the box keeps its text.
  std::string name = PickFileName(true, false, "", "Dat files (*.dat)|*.dat|All files (*.*)|*.*",
                                  "Selecting extraction destination for " + datName_ + ".");
  if (!name.empty()) Destination_->setText(QFile::decodeName(name.c_str()));
}

// Truncate goes only with delimited records. Choosing fixed clears and disables it, so
// RunRecordExtract cannot add "/t" to a fixed extraction.
void OutputOptionsDialog::SetRecordType(bool fixed) {
  Fixed_->setChecked(fixed);
  Delimited_->setChecked(!fixed);
  if (fixed) Truncate_->setChecked(false);
  Truncate_->setEnabled(!fixed);
}

// Each click overwrites both dependent boxes. Checking SAS input checks both of them, and
// unchecking it puts both back to partially checked, whatever they held before.
void OutputOptionsDialog::sasInputClicked() {
  const Qt::CheckState state = SasInput_->isChecked() ? Qt::Checked : Qt::PartiallyChecked;
  SASLabels_->setCheckState(state);
  SASAsLibrary_->setCheckState(state);
}

// Restores record 1 through DatRecordCount, every record (interval 1), matching what load() set
// up.
void OutputOptionsDialog::defaultSelection() {
  StartBox_->setText(QStringLiteral("1"));
  EndBox_->setText(QString::number(DatRecordCount));
  IntervalBox_->setText(QStringLiteral("1"));
}

// Shows the message, switches to the tab that holds the bad box and focuses that box. It returns
// false so that a check can end with return fail(...).
bool OutputOptionsDialog::fail(const char* message, int tab, QWidget* box) {
  parts::say(message);
  tabs_->setCurrentIndex(tab);
  box->setFocus();
  return false;
}

bool OutputOptionsDialog::ValidateOptions() {
  const std::string destination = forms::toCp1252(Destination_->text());
  if (destination.empty()) return fail("A file destination must be specified.", 0, Destination_);
  // ledrix writes its source beside the destination with the extension ".sas": a destination that
  // is itself a ".sas" file would be written by both programs at once.
  if (SasInput_->isChecked() && QFileInfo(Destination_->text()).suffix().compare("sas", Qt::CaseInsensitive) == 0)
    return fail("The SAS source would be written to the destination itself: choose a destination that does not end "
                "in .sas.",
                0, Destination_);
  int64_t start = 0, end = 0, interval = 0;
  if (!recordNumber(trimmed(StartBox_), start) || start < 1 || start > DatRecordCount)
    return fail("Bad start record number.", 2, StartBox_);
  // A blank End passes because RunRecordExtract then adds no end switch. A filled End must lie
  // between start and DatRecordCount.
  if (!trimmed(EndBox_).empty() &&
      (!recordNumber(trimmed(EndBox_), end) || end < 1 || end < start || end > DatRecordCount))
    return fail("Bad end record.", 2, EndBox_);
  // A blank Interval passes. A filled one must be digits only and at least 1, with no upper limit
  // beyond 32 bits.
  if (!trimmed(IntervalBox_).empty() && (!recordNumber(trimmed(IntervalBox_), interval) || interval < 1))
    return fail("Bad interval.", 2, IntervalBox_);
  return true;
}

// The dialog stays open when validation fails. On success both programs are started without
// waiting, and the dialog closes right away.
void OutputOptionsDialog::extract() {
  if (!ValidateOptions()) return;
  RunExtraction();
  accept();
}

void OutputOptionsDialog::RunExtraction() {
  // ledrix is started before ravlo, but both run detached, so they may run at the same time.
  if (SasInput_->isChecked()) RunSasSource();
  RunRecordExtract();
}

std::string OutputOptionsDialog::exePath() const {
  // The frame's export path is used when there is a frame, otherwise the application's own
  // directory. Callers append "/ledrix" or "/ravlo" to it.
  if (MDI* frame = MDI::instance()) return frame->ExportExePath();
  return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

// The programs run in the destination's directory, so ledrix's log "sas.trl" lands beside the output.
std::string OutputOptionsDialog::operandsDirectory() const {
  // A relative destination is made absolute against the current directory before its directory is
  // taken.
  return QFile::encodeName(QFileInfo(Destination_->text()).absolutePath()).toStdString();
}

std::vector<std::string> OutputOptionsDialog::operands() const {
  // Both programs get the same four trailing operands: "//", the set's file name (empty once the
  // set window is gone), the dat name and the destination in local 8-bit encoding.
  return {"//", ParentForm ? ParentForm->fn() : std::string(), datName_,
          QFile::encodeName(Destination_->text()).toStdString()};
}

void OutputOptionsDialog::RunSasSource() {
  // Fixed switches come first, then "/l" and "/b" only for a full Checked state, then "/d" just
  // before the operands. For example, with labels checked and the library box partial, the result
  // is /asas.trl /wn /f /n /b /d // set dat destination.
  std::vector<std::string> args{"/asas.trl", "/wn", "/f", "/n"};
  if (SASAsLibrary_->checkState() == Qt::Checked) args.push_back("/l");
  if (SASLabels_->checkState() == Qt::Checked) args.push_back("/b");
  args.push_back("/d");
  for (const std::string& o : operands()) args.push_back(o);
  extractionLauncher()(exePath() + "/ledrix", args, operandsDirectory());
}

void OutputOptionsDialog::RunRecordExtract() {
  // Start, end and interval are passed as typed after trimming. Start "1" adds nothing, but "01"
  // adds "/b01". For example, start 10, end 500, interval 2 with delimited records gives /wn /f /s
  // /b10 /e500 /n2 /v // set dat destination.
  std::vector<std::string> args{"/wn", "/f", "/s"};
  const std::string start = trimmed(StartBox_), end = trimmed(EndBox_), interval = trimmed(IntervalBox_);
  if (start != "1") args.push_back("/b" + start);
  if (!end.empty()) args.push_back("/e" + end);
  if (!interval.empty()) args.push_back("/n" + interval);
  if (Delimited_->isChecked()) args.push_back("/v");
  // Truncate can only be checked with Delimited, because SetRecordType clears and disables it for
  // fixed records.
  if (Truncate_->isChecked()) args.push_back("/t");
  for (const std::string& o : operands()) args.push_back(o);
  extractionLauncher()(exePath() + "/ravlo", args, operandsDirectory());
}

void ShowOutputOptions(SetChild* setWindow) {
  // The dialog lives on the stack and is destroyed when the modal run returns. load() comes first
  // so the record count and the destination picker are ready before the dialog appears.
  OutputOptionsDialog dialog(setWindow);
  dialog.load();
  forms::runModal(dialog);
}

}  // namespace nolk2
