// File > Import's page. The import runs on a worker thread: the engine's building calls touch only
// the new set's own files, and the page reads nothing of the worker but three atomics until the
// worker has ended (then its result), so no widget is touched from the thread.
#include "ImportPage.h"

#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "SetSupport.h"
#include "fundo2.h"
#include "forms.h"
#include "prompt.h"

namespace {

namespace fs = std::filesystem;

// Pairs of a description and its patterns, separated by '|'.
constexpr const char* kImportFilter =
    "Data files (*.sav;*.zsav;*.por;*.dta;*.xpt;*.sas7bdat;*.csv;*.tsv;*.txt)|"
    "*.sav;*.zsav;*.por;*.dta;*.xpt;*.sas7bdat;*.csv;*.tsv;*.txt|All files (*.*)|*.*";

// Set texts are Windows-1252 bytes converted through UTF-16. Paths use the local file-name
// encoding instead.
QString fromSet(const std::string& cp1252) { return QString::fromStdU16String(fundo2::cp1252ToUtf16(cp1252)); }
QString fromPath(const std::string& path) { return QFile::decodeName(path.c_str()); }

// Type 1 is text, with its width only when positive. For a CSV file every other type shows as
// plain number. Otherwise type 3 shows its decimals, so implied 2 gives "number, 2 decimals".
QString typeText(const nolkimport::FieldPlan& f, bool csv) {
  if (f.type == 1) return f.width > 0 ? QStringLiteral("text (%1)").arg(f.width) : QStringLiteral("text");
  if (csv) return QStringLiteral("number");
  return f.type == 3 ? QStringLiteral("number, %1 decimals").arg(f.implied) : QStringLiteral("number");
}

// Only passes 1 to 3 have a text. Pass 0, the value before the worker's first progress call, shows
// "0 of 3: ".
const char* passText(int pass) {
  switch (pass) {
    case 1: return "Reading the file for its types and widths";
    case 2: return "Writing the records";
    case 3: return "Building the value index";
    default: return "";
  }
}

}  // namespace

ImportPage::ImportPage(const std::string& file, QWidget* parent) : QDialog(parent), file_(file) {
  setObjectName(QStringLiteral("frmImport"));
  setWindowTitle(QStringLiteral("Making a set from your own data"));
  auto* top = new QVBoxLayout(this);
  lblFile_ = new QLabel(this);
  lblFile_->setObjectName(QStringLiteral("lblFile"));
  lblFile_->setWordWrap(true);
  top->addWidget(lblFile_);

  auto* form = new QFormLayout;
  auto* folderRow = new QHBoxLayout;
  // The folder starts as defaultFolder(file), and the user may change it or browse for another.
  txtFolder_ = new QLineEdit(fromPath(defaultFolder(file)), this);
  txtFolder_->setObjectName(QStringLiteral("txtFolder"));
  cmdBrowse_ = new QPushButton(QStringLiteral("&Browse..."), this);
  cmdBrowse_->setObjectName(QStringLiteral("cmdBrowse"));
  folderRow->addWidget(txtFolder_, 1);
  folderRow->addWidget(cmdBrowse_);
  // A row of two controls has no buddy of its own: the label names the text box.
  auto* folderLabel = new QLabel(QStringLiteral("New set's &folder:"), this);
  folderLabel->setBuddy(txtFolder_);
  form->addRow(folderLabel, folderRow);
  txtDat_ = new QLineEdit(this);
  txtDat_->setObjectName(QStringLiteral("txtDat"));
  // Twelve characters, the same cut that load makes to the suggested dat name.
  txtDat_->setMaxLength(12);
  form->addRow(QStringLiteral("&Dat name:"), txtDat_);
  cboWeight_ = new QComboBox(this);
  cboWeight_->setObjectName(QStringLiteral("cboWeight"));
  form->addRow(QStringLiteral("&Weight:"), cboWeight_);
  top->addLayout(form);

  lstFields_ = new QTableWidget(0, 4, this);
  lstFields_->setObjectName(QStringLiteral("lstFields"));
  lstFields_->setHorizontalHeaderLabels(
      {QStringLiteral("Field in the set"), QStringLiteral("In the file"), QStringLiteral("Type"), QStringLiteral("Label")});
  lstFields_->horizontalHeader()->setStretchLastSection(true);
  lstFields_->verticalHeader()->setVisible(false);
  lstFields_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lstFields_->setSelectionBehavior(QAbstractItemView::SelectRows);
  top->addWidget(lstFields_, 1);
  lblNotes_ = new QLabel(this);
  lblNotes_->setObjectName(QStringLiteral("lblNotes"));
  lblNotes_->setWordWrap(true);
  top->addWidget(lblNotes_);

  lblPass_ = new QLabel(this);
  lblPass_->setObjectName(QStringLiteral("lblPass"));
  top->addWidget(lblPass_);
  prgImport_ = new QProgressBar(this);
  prgImport_->setObjectName(QStringLiteral("prgImport"));
  // The range of 0 to 1000 matches permille_, which the worker fills.
  prgImport_->setRange(0, 1000);
  prgImport_->setValue(0);
  prgImport_->setTextVisible(false);
  top->addWidget(prgImport_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cmdImport_ = new QPushButton(QStringLiteral("&Import"), this);
  cmdImport_->setObjectName(QStringLiteral("cmdImport"));
  cmdImport_->setDefault(true);
  cmdCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
  buttons->addWidget(cmdImport_);
  buttons->addWidget(cmdCancel_);
  top->addLayout(buttons);
  resize(720, 560);

  connect(cmdImport_, &QPushButton::clicked, this, &ImportPage::startImport);
  connect(cmdCancel_, &QPushButton::clicked, this, &ImportPage::cancel);
  connect(cmdBrowse_, &QPushButton::clicked, this, [this] {
    // The folder dialog starts at the current text. An empty answer leaves the text as it was.
    std::string dir = forms::FolderName("Folder of the new set", QFile::encodeName(txtFolder_->text()).toStdString());
    if (!dir.empty()) txtFolder_->setText(fromPath(dir));
  });
  // The timer polls the atomics every 100 ms. It is started only once a worker runs and stopped in
  // finish.
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &ImportPage::poll);
}

ImportPage::~ImportPage() {
  // The worker's lambda uses this, so the page must wait for it. Setting stop_ makes it end at its
  // next progress call.
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

// For example, "/data/survey.sav" gives "/data/survey".
std::string ImportPage::defaultFolder(const std::string& file) {
  fs::path p(file);
  return (p.parent_path() / p.stem()).string();
}

bool ImportPage::load() {
  std::string error;
  nolkimport::ImportOptions options;
  // When the preview fails, the importer's error is shown, or a plain "cannot be read" when it
  // gave none.
  if (!nolkimport::preview(file_, options, preview_, error)) {
    prompt::message(error.empty() ? file_ + " cannot be read." : error, prompt::Icon::Critical);
    return false;
  }
  const bool csv = preview_.format == "CSV file";
  QString head = QStringLiteral("%1: %2").arg(fromSet(preview_.format), fromPath(file_));
  // A negative record count is left out of the heading, giving for example "CSV file: path, 5
  // fields".
  if (preview_.rows >= 0) head += QStringLiteral(", %1 records").arg(preview_.rows);
  head += QStringLiteral(", %1 fields").arg(preview_.fields.size());
  if (!preview_.fileLabel.empty()) head += QStringLiteral("\n") + fromSet(preview_.fileLabel);
  lblFile_->setText(head);
  // The suggested dat name is the file's stem in capitals, cut to 12 characters.
  txtDat_->setText(QString::fromStdString(fundo2::upper(fs::path(file_).stem().string()).substr(0, 12)));
  cboWeight_->addItem(QStringLiteral("(none)"));
  lstFields_->setRowCount(int(preview_.fields.size()));
  for (size_t k = 0; k < preview_.fields.size(); ++k) {
    const nolkimport::FieldPlan& f = preview_.fields[k];
    const int row = int(k);
    lstFields_->setItem(row, 0, new QTableWidgetItem(fromSet(f.name)));
    lstFields_->setItem(row, 1, new QTableWidgetItem(fromSet(f.original)));
    lstFields_->setItem(row, 2, new QTableWidgetItem(typeText(f, csv) + (f.weight ? QStringLiteral(", the weight") : QString())));
    lstFields_->setItem(row, 3, new QTableWidgetItem(fromSet(f.label)));
    // Each non-text field is listed by its name in the file, with its index in preview_.fields as
    // data, so startImport can map the choice back. "(none)" carries no data. When several fields
    // are flagged as the weight, the last one stays chosen.
    if (f.type != 1) cboWeight_->addItem(fromSet(f.original), int(k));
    if (f.weight) cboWeight_->setCurrentIndex(cboWeight_->count() - 1);
  }
  lstFields_->resizeColumnsToContents();
  QString notes;
  for (const std::string& n : preview_.notes) notes += fromSet(n) + QStringLiteral("\n");
  lblNotes_->setText(notes.trimmed());
  // The notes are joined by line breaks, and the label stays hidden when there are none.
  lblNotes_->setVisible(!notes.isEmpty());
  return true;
}

void ImportPage::startImport() {
  // A click while a worker runs does nothing.
  if (worker_.joinable()) return;
  const std::string folder = QFile::encodeName(txtFolder_->text().trimmed()).toStdString();
  if (folder.empty()) {
    prompt::message("Give the folder of the new set.", prompt::Icon::Information);
    return;
  }
  nolkimport::ImportOptions options;
  options.dat = txtDat_->text().trimmed().toStdString();
  // "(none)" has no data, so it gives -1 and options.weight keeps its default.
  const int weight = cboWeight_->currentData().isValid() ? cboWeight_->currentData().toInt() : -1;
  if (weight >= 0) options.weight = preview_.fields[size_t(weight)].original;
  options.fileWeight = false;  // the page's choice stands, "(none)" included
  std::error_code ec;
  // The error_code form keeps a missing or unreadable folder from throwing. Replacing a set needs
  // a Yes, the default being No; a No leaves the page as it was.
  if (fs::is_directory(folder, ec) && nolkimport::holdsSet(folder)) {
    if (prompt::message(folder + " already holds a set. Replace it with the new one?", prompt::Icon::Question,
                        prompt::Buttons::YesNo, std::string("Import"), prompt::No) != prompt::Yes)
      return;
    options.replace = true;
  }
  // The inputs are locked for the run. Cancel stays enabled so that it can stop the worker.
  cmdImport_->setEnabled(false);
  txtFolder_->setEnabled(false);
  txtDat_->setEnabled(false);
  cboWeight_->setEnabled(false);
  cmdBrowse_->setEnabled(false);
  // The atomics are reset before the thread starts, so poll cannot see a previous run's done_ or
  // progress.
  stop_ = false;
  done_ = false;
  pass_ = 1;
  permille_ = 0;
  lblPass_->setText(QString::fromUtf8(passText(1)));
  // The worker gets copies of folder and options. It writes result_ before done_, and the page
  // reads result_ only after seeing done_ and joining, so the two threads never touch it at once.
  worker_ = std::thread([this, folder, options] {
    result_ = nolkimport::importFile(file_, folder, options, [this](int pass, double fraction) {
      pass_ = pass;
      // The fraction is clamped, then scaled: 0.4567 becomes 456. Returning false once stop_ is
      // set asks the import to stop.
      permille_ = int(std::clamp(fraction, 0.0, 1.0) * 1000);
      return !stop_.load();
    });
    done_ = true;
  });
  timer_.start();
}

// Runs on the GUI thread, so here alone the worker's progress reaches the widgets.
void ImportPage::poll() {
  prgImport_->setValue(permille_.load());
  lblPass_->setText(QStringLiteral("%1 of 3: %2").arg(pass_.load()).arg(QString::fromUtf8(passText(pass_.load()))));
  if (done_) finish();
}

void ImportPage::finish() {
  timer_.stop();
  // Joining before result_ is read ensures the worker's writes are complete.
  if (worker_.joinable()) worker_.join();
  if (result_.ok) {
    setPath_ = result_.setPath;
    accept();
    return;
  }
  lblPass_->setText(QString());
  prgImport_->setValue(0);
  // A stopped import closes the page without a message. The worker is joined by now, so reject
  // reaches QDialog::reject.
  if (result_.stopped) {
    reject();
    return;
  }
  // Any other failure shows the importer's error and unlocks the inputs, so the user can change
  // them and try again.
  prompt::message(result_.error, prompt::Icon::Critical);
  cmdImport_->setEnabled(true);
  txtFolder_->setEnabled(true);
  txtDat_->setEnabled(true);
  cboWeight_->setEnabled(true);
  cmdBrowse_->setEnabled(true);
}

void ImportPage::cancel() {
  // While a worker runs, Cancel only asks it to stop. The page closes later, when finish sees the
  // stopped result.
  if (worker_.joinable()) {
    stop_ = true;  // the worker ends at its next progress call; finish() closes the page
    lblPass_->setText(QStringLiteral("Stopping..."));
    return;
  }
  QDialog::reject();
}

void ImportPage::reject() {
  // Escape and the title-bar close go through cancel while the worker runs, so the page never
  // closes with a running thread.
  if (worker_.joinable()) {
    cancel();
    return;
  }
  QDialog::reject();
}

void FileImport() {
  const std::string file = forms::OpenFileName("Import data", kImportFilter);
  // An empty name, from a cancelled file dialog, ends File > Import.
  if (file.empty()) return;
  ImportPage page(file);
  if (!page.load()) return;
  // The set opens only when the page was accepted and the import gave a path.
  if (forms::runModal(page) == QDialog::Accepted && !page.setPath().empty()) nolk2::OpenSet(page.setPath());
}
