// The scope dialogs that ask where a search runs (this document, this file's labels, all documents,
// all labels of the set). A button leaves its code and the words typed in the program-wide dialog
// result and search text; Cancel and the window's close leave 0 and clear the words, and Help opens
// the dialog's page without closing it.
#include "ScopeDialogs.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Globals.h"
#include "MDI.h"
#include "forms.h"

namespace nolk2 {
namespace {

struct ScopeButton {
  const char* name;
  const char* text;
  int16_t code;  // -1: the help button
  const char* tip;
};

const ScopeButton kDocSrch[] = {
    {"SearchButton", "&Current document", 1, "Click to search current document."},
    {"GlobalButton", "&All documents", 4, "Click to search all documents."},
    {"FieldLabels", "All field &labels", 6, "Click to search all field labels."},
    {"CodeLabels", "All code &labels", 5, "Click to search all code labels."},
    {"HelpButton", "&Help", -1, "Click to get help on using this dialog."},
    {"Cancel", "Cancel", 0, "Click to exit without searching."},
};
const ScopeButton kSearchAll[] = {
    {"GlobalButton", "&All documents", 4, "Click to search all documents."},
    {"AllFieldLabels", "All field &labels", 6, "Click to search all field labels."},
    {"AllCodeLabels", "All code &labels", 5, "Click to search all code labels."},
    {"HelpButton", "&Help", -1, "Click to get help on using this dialog."},
    {"Cancel", "Cancel", 0, "Click to exit without searching."},
};
const ScopeButton kSearchAllFromDat[] = {
    {"SearchCodesButton", "Code labels", 2, "Click to search current file code labels."},
    {"SearchFieldsButton", "Field labels", 3, "Click to search current file field labels."},
    {"GlobalButton", "&All documents", 4, "Click to search all documents."},
    {"AllFieldLabels", "All field &labels", 6, "Click to search all field labels."},
    {"AllCodeLabels", "All code &labels", 5, "Click to search all code labels."},
    {"HelpButton", "&Help", -1, "Click to get help on using this dialog."},
    {"Cancel", "Cancel", 0, "Click to exit without searching."},
};

}  // namespace

ScopeDialog::ScopeDialog(Kind kind, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  const ScopeButton* begin = kSearchAll;
  size_t count = std::size(kSearchAll);
  switch (kind) {
    case Kind::DocSrch:
      setObjectName(QStringLiteral("DocSrch"));
      setWindowTitle(QStringLiteral("Searching"));
      begin = kDocSrch, count = std::size(kDocSrch);
      break;
    case Kind::SearchAll:
      setObjectName(QStringLiteral("SearchAll"));
      setWindowTitle(QStringLiteral("Search set"));
      break;
    case Kind::SearchAllFromDat:
      setObjectName(QStringLiteral("SearchAllFromDat"));
      setWindowTitle(QStringLiteral("Search set"));
      begin = kSearchAllFromDat, count = std::size(kSearchAllFromDat);
      break;
  }
  auto* grid = new QGridLayout(this);
  grid->setHorizontalSpacing(12);  // the label's end stays clear of the buttons
  auto* label = new QLabel(QStringLiteral("Enter search strings separated by spaces:"), this);
  label->setObjectName(QStringLiteral("Label1"));
  grid->addWidget(label, 0, 0);
  Text1_ = new QLineEdit(this);
  Text1_->setObjectName(QStringLiteral("Text1"));
  Text1_->setMinimumWidth(forms::pixels(3600));
  grid->addWidget(Text1_, 1, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  grid->addLayout(column, 0, 1, 3, 1);
  grid->setRowStretch(2, 1);
  for (const ScopeButton* b = begin; b != begin + count; ++b) {
    auto* button = new QPushButton(QString::fromUtf8(b->text), this);
    button->setObjectName(QString::fromLatin1(b->name));
    button->setAutoDefault(false);
    // Enter presses the first search of the list, the one nearest the window it came from.
    button->setDefault(b == begin);
    button->setToolTip(QString::fromUtf8(b->tip));
    column->addWidget(button);
    int16_t code = b->code;
    if (code < 0)
      connect(button, &QPushButton::clicked, this, [] {
        if (MDI* frame = MDI::instance()) forms::ShowHelp(frame->helpFile(), 1853);
      });
    else if (code == 0)
      connect(button, &QPushButton::clicked, this, &ScopeDialog::reject);
    else
      connect(button, &QPushButton::clicked, this, [this, code] { choose(code); });
  }
}

void ScopeDialog::showEvent(QShowEvent* event) {
  setWindowTitle(forms::fromCp1252("Searching " + fn));
  forms::centreOnScreen(this);  // at the width its caption needs
  Text1_->setText(forms::fromCp1252(CurrentSearchString));
  if (!CurrentSearchString.empty()) Text1_->selectAll();
  QDialog::showEvent(event);
}

void ScopeDialog::choose(int16_t code) {
  CurrentSearchString = forms::toCp1252(Text1_->text());
  DialogResultCode = code;
  done(QDialog::Accepted);
}

void ScopeDialog::reject() {
  CurrentSearchString.clear();
  DialogResultCode = 0;
  done(QDialog::Rejected);
}

}  // namespace nolk2
