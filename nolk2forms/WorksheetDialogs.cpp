// The worksheet open dialog, the footnotes dialog and the recode list.
#include "WorksheetDialogs.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "Globals.h"
#include "Shared.h"
#include "automation.h"
#include "forms.h"
#include "fundo2.h"
#include "prompt.h"

namespace nolk2 {
namespace {

// One worksheet file type: `code` is the value the open dialog hands back in DialogResultCode,
// `text` the caption in the Format list, and `ext` the lower-case extension that selects it. Two
// types share each extension, so a known extension narrows the list to two entries.
struct SheetType {
  int16_t code;
  const char* text;
  const char* ext;
};
// In the order the Format list shows them.
const SheetType kTypes[6] = {
    {1, "Formula One format", "vts"},   {5, "Formula One v.3 format", "vts"},
    {4, "Excel 5.0 format", "xls"},     {2, "Excel 4.0 format", "xls"},
    {3, "Tab-delimited text file", "txt"}, {6, "Tab-delimited text file values only", "txt"},
};

// The name's extension in lower case, so "DATA.XLS" and "data.xls" match the same types.
std::string lowerExt(const std::string& name) { return fundo2::lower(GetExt(name)); }

// Tooltips are shown only when HostForm exists and has a checked action named "tips"; with no host
// form they stay off.
bool tipsOn() {
  if (!HostForm) return false;
  QAction* tips = HostForm->findChild<QAction*>(QStringLiteral("tips"));
  return tips && tips->isChecked();
}

// Auto-default is turned off so that Enter goes to the button made default with setDefault, not to
// whichever button last had focus.
QPushButton* button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

// CustomizeWindowHint with only WindowTitleHint leaves a title bar without the usual minimise,
// maximise and close buttons, so the dialogs are left by their own buttons or Escape.
void fixedDialog(QDialog* d, const char* name, const char* caption) {
  d->setObjectName(QString::fromLatin1(name));
  d->setWindowTitle(QString::fromLatin1(caption));
  d->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

// Context help: the F1 key, sent to the dialog.
void sendF1(QWidget* w) {
  // The Help buttons go through this key press, so they reach the same keyPressEvent branch that
  // shows the help page for a real F1.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
}

// The Tab control in CurrentTab, for calls by member name; nullptr when there is none.
automation::Object* currentTab() { return dynamic_cast<automation::Object*>(CurrentTab.data()); }

// Reads a property of the control by name; with no control in CurrentTab it returns a default
// Variant and calls nothing.
automation::Variant tabGet(const char* member, std::vector<automation::Variant> args = {}) {
  automation::Object* tab = currentTab();
  if (!tab) return {};
  return tab->invoke(member, automation::CallKind::PropertyGet, args);
}

// Writes a string property by name; without a control the write is skipped without a message.
void tabPut(const char* member, const std::string& value) {
  if (automation::Object* tab = currentTab()) {
    std::vector<automation::Variant> args{automation::Variant(value)};
    tab->invoke(member, automation::CallKind::PropertyPut, args);
  }
}

// Parallel arrays: entry i gives the tab caption and the property base name, and "ID" appended to
// the base name gives the property of its identifier, e.g. "FTQuantityZero" and
// "FTQuantityZeroID".
const char* const kFootnoteTabs[3] = {"Denominator unavailable", "Quantity zero", "Unreliable rate"};
const char* const kFootnoteMembers[3] = {"FTDenominatorUnavailable", "FTQuantityZero", "FTStatisticallyUnreliableRate"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Worksheet open

WorksheetOpen::WorksheetOpen(QWidget* parent) : QDialog(parent) {
  fixedDialog(this, "WorksheetOpen", "Open an existing worksheet.");
  auto* grid = new QGridLayout(this);
  FileName_ = new QLineEdit(this);
  FileName_->setObjectName(QStringLiteral("FileName"));
  FileName_->setMinimumWidth(forms::pixels(4500));
  // The filter lets the dialog see the name box lose focus, which is when the Format list follows
  // a typed name.
  FileName_->installEventFilter(this);
  QPushButton* browseButton = button(this, "Browse", "...");
  browseButton->setToolTip(QStringLiteral("Click to browse for file."));
  browseButton->setFixedWidth(browseButton->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
  Format_ = new QComboBox(this);
  Format_->setObjectName(QStringLiteral("Format"));
  Format_->setEditable(false);
  QPushButton* openButton = button(this, "OpenButton", "&Open");
  QPushButton* cancelButton = button(this, "CancelButton", "Cancel");
  // Open is the only default button, so Enter in the name box opens.
  openButton->setDefault(true);
  if (tipsOn()) {
    FileName_->setToolTip(QStringLiteral("Type in worksheet to read or click to select."));
    Format_->setToolTip(QStringLiteral("Select format of file to read."));
    openButton->setToolTip(QStringLiteral("Open the file named above."));
    cancelButton->setToolTip(QStringLiteral("Return to current worksheet."));
  }
  // An empty name lists all six types, with "Formula One format" selected until a name with a
  // known extension narrows the list.
  FillFormatList("");

  auto* fileLabel = new QLabel(QStringLiteral("File name"), this);
  fileLabel->setBuddy(FileName_);
  auto* formatLabel = new QLabel(QStringLiteral("Format"), this);
  formatLabel->setBuddy(Format_);
  grid->addWidget(fileLabel, 0, 0);
  grid->addWidget(FileName_, 0, 1);
  grid->addWidget(browseButton, 0, 2);
  grid->addWidget(formatLabel, 1, 0);
  grid->addWidget(Format_, 1, 1, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(openButton);
  buttons->addWidget(cancelButton);
  grid->addLayout(buttons, 2, 0, 1, 3);
  // The dialog keeps the size its layout asks for and cannot be resized.
  setFixedSize(sizeHint());

  connect(browseButton, &QPushButton::clicked, this, &WorksheetOpen::browse);
  connect(openButton, &QPushButton::clicked, this, &WorksheetOpen::open);
  connect(cancelButton, &QPushButton::clicked, this, &WorksheetOpen::reject);
  // Every way out other than Open (Cancel, Escape) clears DialogResultText, so the caller sees ""
  // after a cancel.
  connect(this, &QDialog::rejected, this, [] { DialogResultText.clear(); });
  FileName_->setFocus();
  forms::centreOnScreen(this);
}

// Returns a position in kTypes, not a type code: a name ending ".XLS" first matches the third
// entry and gives 3, though that entry's code is 4. An empty extension never matches.
int WorksheetOpen::ExtensionIndex(const std::string& fileName, bool warn) {
  std::string ext = lowerExt(fileName);
  for (int i = 0; i < 6; ++i)
    if (!ext.empty() && ext == kTypes[i].ext) return i + 1;
  if (warn) prompt::message("Undefined extension...please select .xls, .vts or .txt files.", prompt::Icon::None);
  return 0;
}

// With "xls" the list holds "Excel 5.0 format" and "Excel 4.0 format", each item carrying its code
// (4 and 2) as data; an extension outside the table leaves the list empty with nothing selected.
void WorksheetOpen::FillFormatList(const std::string& fileName) {
  std::string ext = lowerExt(fileName);
  Format_->clear();
  for (const SheetType& t : kTypes)
    if (ext.empty() || ext == t.ext) Format_->addItem(QString::fromLatin1(t.text), static_cast<int>(t.code));
  Format_->setCurrentIndex(Format_->count() > 0 ? 0 : -1);
}

bool WorksheetOpen::eventFilter(QObject* watched, QEvent* event) {
  // A click into the name box is where a user types a path: it only puts the caret there; "..."
  // browses.
  if (watched == FileName_) {
    // Only names with a known extension refill the list, so typing an unknown one keeps the
    // formats already shown and gives no message until Open.
    if (event->type() == QEvent::FocusOut) {
      std::string name = QFile::encodeName(FileName_->text()).toStdString();
      if (ExtensionIndex(name, false) != 0) FillFormatList(name);
    }
  }
  return QDialog::eventFilter(watched, event);
}

void WorksheetOpen::browse() {
  // The box takes the picked name even when it is empty, so cancelling the picker clears a typed
  // name. A picked file with an unknown extension gets the warning and the picker opens again; the
  // loop ends on a cancel or a known extension.
  for (;;) {
    std::string name = PickFileName(false, false, "", "Worksheet files(*.vts;*.xls;*.txt).|*.vts;*.xls;*.txt",
                                    "Opening a worksheet.");
    FileName_->setText(QFile::decodeName(QByteArray::fromStdString(name)));
    if (name.empty()) return;
    if (ExtensionIndex(name, true) == 0) continue;
    FillFormatList(name);
    return;
  }
}

// The checks run in order: a name, a known extension, a file that exists (tested with stat), then
// a chosen format; each failure shows a message and leaves the dialog open.
void WorksheetOpen::open() {
  std::string name = QFile::encodeName(FileName_->text()).toStdString();
  if (name.empty()) {
    prompt::message("No filename specified.", prompt::Icon::None);
    return;
  }
  if (ExtensionIndex(name, true) == 0) return;
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) {
    prompt::message(name + " cannot be found.", prompt::Icon::None);
    return;
  }
  if (Format_->currentIndex() < 0) {
    prompt::message("No format is selected.", prompt::Icon::None);
    return;
  }
  DialogResultText = name;
  // The result is the chosen item's type code, not its list position: "Excel 5.0 format" gives 4.
  DialogResultCode = static_cast<int16_t>(Format_->currentData().toInt());
  accept();
}

// The dialog is built anew for each call, so it starts with an empty name and all six formats.
void ShowWorksheetOpen() {
  WorksheetOpen dialog;
  forms::runModal(dialog);
}

// ---------------------------------------------------------------------------------------------
// Footnotes

Footnotes::Footnotes(QWidget* parent) : QDialog(parent) {
  fixedDialog(this, "Footnotes", "Footnotes");
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  tabs->setObjectName(QStringLiteral("Tabs"));
  tabs->setUsesScrollButtons(false);  // all three captions in view
  for (int i = 0; i < 3; ++i) {
    auto* page = new QWidget(tabs);
    auto* grid = new QGridLayout(page);
    // Each page gets its own ID and Text boxes, named as element i of the "ID" and "Text" arrays.
    ids_[i] = new QLineEdit(page);
    forms::setArrayName(ids_[i], u"ID", i);
    ids_[i]->setMaximumWidth(forms::pixels(900));
    texts_[i] = new QLineEdit(page);
    forms::setArrayName(texts_[i], u"Text", i);
    texts_[i]->setMinimumWidth(forms::pixels(5000));
    grid->addWidget(new QLabel(QStringLiteral("ID"), page), 0, 0);
    grid->addWidget(ids_[i], 0, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Text"), page), 1, 0);
    grid->addWidget(texts_[i], 1, 1);
    tabs->addTab(page, QString::fromLatin1(kFootnoteTabs[i]));
    std::string member = kFootnoteMembers[i];
    // The boxes are filled from the control once, when the dialog is built; the texts pass through
    // Windows-1252 conversion on the way in and again on the way out.
    ids_[i]->setText(forms::fromCp1252(tabGet((member + "ID").c_str()).toString()));
    texts_[i]->setText(forms::fromCp1252(tabGet(member.c_str()).toString()));
  }
  layout->addWidget(tabs);
  auto* buttons = new QHBoxLayout;
  QPushButton* acceptButton = button(this, "AcceptButton", "&Accept");
  QPushButton* helpButton = button(this, "HelpButton", "&Help");
  QPushButton* cancelButton = button(this, "CancelButton", "Cancel");
  buttons->addStretch();
  buttons->addWidget(acceptButton);
  buttons->addWidget(helpButton);
  buttons->addWidget(cancelButton);
  layout->addLayout(buttons);
  setFixedSize(sizeHint());
  connect(acceptButton, &QPushButton::clicked, this, &Footnotes::accept);
  connect(helpButton, &QPushButton::clicked, this, [this] { sendF1(this); });
  connect(cancelButton, &QPushButton::clicked, this, &Footnotes::reject);
  forms::centreOnScreen(this);
}

// F1 is handled here and not passed on, so the base dialog never sees it.
void Footnotes::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) forms::ShowHelp(HelpFile, kHelpId);
  else QDialog::keyPressEvent(event);
}

// All six properties are written back on Accept, changed or not; Cancel and Escape write none.
void Footnotes::accept() {
  for (int i = 0; i < 3; ++i) {
    std::string member = kFootnoteMembers[i];
    tabPut((member + "ID").c_str(), forms::toCp1252(ids_[i]->text()));
    tabPut(member.c_str(), forms::toCp1252(texts_[i]->text()));
  }
  QDialog::accept();
}

void ShowFootnotes() {
  Footnotes dialog;
  forms::runModal(dialog);
}

// ---------------------------------------------------------------------------------------------
// Recode list

RecodeList::RecodeList(QWidget* parent) : QDialog(parent) {
  fixedDialog(this, "RecodeList", "Showing current recodes.");
  auto* layout = new QVBoxLayout(this);
  auto* box = new QPlainTextEdit(this);
  box->setObjectName(QStringLiteral("Recodes"));
  box->setMinimumSize(forms::pixels(7000), forms::pixels(3500));
  QPushButton* helpButton = button(this, "HelpButton", "&Help");
  QPushButton* closeButton = button(this, "CloseButton", "&Close");
  // Help, not Close, is the default button, so Enter shows the help page.
  helpButton->setDefault(true);
  if (tipsOn()) {
    box->setToolTip(QStringLiteral("Displays any recodes currently defined."));
    closeButton->setToolTip(QStringLiteral("Return to previous window."));
  }
  // The definitions one after the other, with nothing put between them.
  std::string all;
  // Without a control the count is 0 and the box stays empty, so IthRecodeDefinition is never
  // asked of a missing control.
  int32_t count = currentTab() ? tabGet("RecodeDefinitionCount").toLong() : 0;
  for (int32_t i = 0; i < count; ++i)
    all += tabGet("IthRecodeDefinition", {automation::Variant(i), automation::Variant(true)}).toString();
  box->setPlainText(forms::fromCp1252(all));
  // Made read-only after the text is placed: the user can select and copy the definitions but not
  // change them.
  box->setReadOnly(true);
  layout->addWidget(box);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(helpButton);
  buttons->addWidget(closeButton);
  layout->addLayout(buttons);
  connect(helpButton, &QPushButton::clicked, this, [this] { sendF1(this); });
  connect(closeButton, &QPushButton::clicked, this, &RecodeList::accept);
  forms::centreOnScreen(this);
}

// Handles F1 like the footnotes dialog, with this dialog's own kHelpId.
void RecodeList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) forms::ShowHelp(HelpFile, kHelpId);
  else QDialog::keyPressEvent(event);
}

void ShowRecodeList() {
  RecodeList dialog;
  forms::runModal(dialog);
}

}  // namespace nolk2
