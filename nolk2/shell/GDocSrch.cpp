// The document search dialog: searches every document of a set for words, lists each document with
// its count of matching lines, and opens the chosen ones. A document that does not open still gets
// its line under the name the collection knows, so the list always covers every document searched.
#include "GDocSrch.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "Globals.h"
#include "forms.h"
#include "fundo2.h"
#include "nolk.h"
#include "prompt.h"

namespace nolk2 {

// The search text and Search sit on row 1, with the status label beneath them. The list spans four
// rows at the left, with the other buttons stacked to its right.
GDocSrch::GDocSrch(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("GDocSrch"));
  setWindowTitle(QStringLiteral("GDocSrch"));
  auto* grid = new QGridLayout(this);
  auto* SSPanel2 = new QLabel(QStringLiteral("Enter one or more strings separated by spaces and press the Search button."), this);
  SSPanel2->setObjectName(QStringLiteral("SSPanel2"));
  SSPanel2->setWordWrap(true);
  grid->addWidget(SSPanel2, 0, 0, 1, 2);
  SearchString_ = new QLineEdit(this);
  SearchString_->setObjectName(QStringLiteral("SearchString"));
  grid->addWidget(SearchString_, 1, 0);
  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    // With no button auto-default, Enter in the text box always goes to Search, the one default
    // button.
    b->setAutoDefault(false);
    return b;
  };
  QPushButton* search = button("SearchButton", "Search");
  search->setDefault(true);
  grid->addWidget(search, 1, 1);
  SSPanel1_ = new QLabel(this);
  SSPanel1_->setObjectName(QStringLiteral("SSPanel1"));
  SSPanel1_->setWordWrap(true);
  SSPanel1_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  grid->addWidget(SSPanel1_, 2, 0, 1, 2);
  List1_ = new QListWidget(this);
  List1_->setObjectName(QStringLiteral("List1"));
  // Several documents may be chosen. OpenFiles reads the selection by row, which matches lines_
  // and names_ because Search fills all three in the same order.
  List1_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid->addWidget(List1_, 3, 0, 4, 1);
  QPushButton* top = button("SearchAll", "Search &top");
  QPushButton* open = button("OpenFiles", "&Open");
  QPushButton* help = button("Help", "&Help");
  QPushButton* cancel = button("Cancel", "Cancel");
  grid->addWidget(top, 3, 1);
  grid->addWidget(open, 4, 1);
  grid->addWidget(help, 5, 1);
  grid->addWidget(cancel, 6, 1, Qt::AlignTop);
  connect(search, &QPushButton::clicked, this, &GDocSrch::Search);
  connect(open, &QPushButton::clicked, this, &GDocSrch::OpenFiles);
  connect(List1_, &QListWidget::itemDoubleClicked, this, &GDocSrch::OpenFiles);
  connect(top, &QPushButton::clicked, this, &GDocSrch::SearchAll);
  connect(cancel, &QPushButton::clicked, this, &GDocSrch::Cancel);
  connect(help, &QPushButton::clicked, this, [this] { forms::ShowHelp(helpFile_, helpId_); });
  forms::setTwipsSize(this, 8400, 5400);
}

void GDocSrch::showEvent(QShowEvent* event) {
  // The first-show setup runs once, so showing the dialog again neither clears ChosenDocuments nor
  // resets the text. The remembered search words are put in and selected, so typing replaces them.
  if (!loaded_) {
    loaded_ = true;
    forms::centreOnScreen(this);
    ChosenDocuments.clear();
    setWindowTitle(QFile::decodeName(title_.c_str()));  // it names the set's path
    if (!CurrentSearchString.empty()) {
      SearchString_->setText(forms::fromCp1252(CurrentSearchString));
      SearchString_->selectAll();
    }
    if (tips_) {
      List1_->setToolTip(QStringLiteral("Select one or more documents by pressing Ctrl and clicking."));
      // The buttons are found by the object names given in the constructor. Tooltips are set only
      // when tips are on.
      findChild<QWidget*>(QStringLiteral("OpenFiles"))->setToolTip(QStringLiteral("Click to open selected documents."));
      findChild<QWidget*>(QStringLiteral("SearchButton"))->setToolTip(QStringLiteral("Click to search."));
      SearchString_->setToolTip(QStringLiteral("Enter search strings."));
      findChild<QWidget*>(QStringLiteral("Help"))->setToolTip(QStringLiteral("Get help on this dialog."));
      findChild<QWidget*>(QStringLiteral("Cancel"))->setToolTip(QStringLiteral("Cancel search."));
      findChild<QWidget*>(QStringLiteral("SearchAll"))->setToolTip(QStringLiteral("Click to search text at top of set."));
    }
  }
  QDialog::showEvent(event);
}

std::string GDocSrch::words() const {
  // Each call reads the box afresh, as Windows-1252 bytes with the blanks around them trimmed.
  return fundo2::trim(forms::toCp1252(SearchString_->text()));
}

void GDocSrch::Search() {
  auto docs = std::make_shared<nolk::Docs>();
  // A failed collection search is swallowed. The list then holds whatever the collection reports,
  // and with nothing listed the message says not found.
  try {
    docs->Search(setUsage_, words());
  } catch (...) {
  }
  List1_->clear();
  lines_.clear();
  names_.clear();
  bool zero = false;
  // The collection counts from 1 to Count. Each Handle is text turned into the number that Use
  // takes.
  for (int16_t i = 1; i <= docs->Count(); ++i) {
    try {
      auto doc = std::make_shared<nolk::Doc>();
      std::string name, label;
      int32_t n = 0;
      try {
        // If the handle is not a number, or Use or the count throws, n stays 0 and the document is
        // still listed.
        doc->Use(setUsage_, int16_t(std::stoi(docs->Handle(i))));
        n = doc->GetMatchingLineCount(words());
      } catch (...) {
      }
      // A document that does not open still gets its line, with the name the collection knows.
      try {
        name = doc->Name();
        label = doc->label();
      } catch (...) {
        name = docs->Name(i);
        label = docs->label(i);
      }
      // For example, name "A1", label "Survey", words "tax rate" and 3 matching lines give "(A1),
      // Survey , 'tax rate' found: 3".
      std::string line = "(" + name + "), " + label + " , '" + words() + "' found: " + std::to_string(n);
      lines_.push_back(line);
      names_.push_back(name);
      List1_->addItem(forms::fromCp1252(line));
      // zero records that at least one listed document had no matching line, which adds the note
      // to the message below.
      zero = zero || n == 0;
    } catch (...) {
    }
  }
  const std::string w = words();
  std::string message;
  // No lines gives "not found". One line gives "found 1 document". Three give "'w' found 3 in
  // documents." followed by the selection hint.
  if (lines_.empty()) {
    message = "'" + w + "' not found.";
  } else {
    if (lines_.size() == 1) message = "'" + w + "' found 1 document.  ";
    else message = "'" + w + "' found " + std::to_string(lines_.size()) + " in documents.  " +
                   "Select one or more documents by pressing Ctrl and clicking.";
    if (zero)
      message += "  Note that documents shown with \"Found : 0\" contain the specified search strings, but not "
                 "within one line.";
  }
  SSPanel1_->setText(forms::fromCp1252(message));
}

void GDocSrch::OpenFiles() {
  // An empty list only shows the message and leaves the dialog open.
  if (List1_->count() == 0) {
    prompt::message("Nothing has been found. Enter a search string and click Search.", prompt::Icon::None);
    return;
  }
  std::string chosen, all;
  for (int i = 0; i < List1_->count(); ++i) {
    // The chosen names are joined by commas in list order: rows 0 and 2 of three give "n0,n2".
    // Every hit line, chosen or not, goes into DialogResultText, separated by carriage returns.
    if (List1_->item(i)->isSelected()) chosen += (chosen.empty() ? "" : ",") + names_[size_t(i)];
    all += (i ? "\r" : "") + lines_[size_t(i)];
  }
  // Results reach the caller through these globals, and ending_ tells it which button closed the
  // dialog.
  ChosenDocuments = chosen;
  DialogResultText = all;
  CurrentSearchString = forms::toCp1252(SearchString_->text());
  ending_ = Ending::Open;
  done(QDialog::Accepted);
}

void GDocSrch::SearchAll() {
  ChosenDocuments.clear();
  // Nothing is chosen here. The result text is the remembered search words, not the box's current
  // text, or "*" when none are remembered.
  DialogResultText = CurrentSearchString.empty() ? std::string("*") : CurrentSearchString;
  ending_ = Ending::SearchTop;
  done(QDialog::Accepted);
}

void GDocSrch::Cancel() {
  // Both results are cleared, so a caller reading the globals after Cancel finds nothing.
  ChosenDocuments.clear();
  DialogResultText.clear();
  ending_ = Ending::Cancel;
  done(QDialog::Rejected);
}

// Escape and any other reject go through Cancel, so the globals are cleared the same way.
void GDocSrch::reject() { Cancel(); }

}  // namespace nolk2
