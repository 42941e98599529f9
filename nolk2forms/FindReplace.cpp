// The Find and Replace dialogs of the text windows and editors: the words with their history, the
// check boxes of the target window, and the CrLf, Tab and FF buttons that insert at the caret of
// their box. The history list, sorted, shows a few lines at a time, so the dialogs stay small
// enough for any screen.
#include "FindReplace.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include "Globals.h"
#include "Shared.h"
#include "forms.h"
#include "prompt.h"

namespace nolk2 {
namespace {

// Conversions between the byte strings kept in the shared search state (SearchHistory,
// CurrentSearchString) and the QStrings of the widgets. Every string that passes between the two
// goes through these.
QString text(const std::string& bytes) { return forms::fromCp1252(bytes); }
std::string bytes(const QString& s) { return forms::toCp1252(s); }

// Looks up an action of the search target by object name. With no target, or no action of that
// name, it gives null, so the helpers below do nothing instead of failing.
QAction* targetMenu(const char* name) {
  return SearchTarget ? SearchTarget->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
}

// False both when the item is unchecked and when the target or the item is absent.
bool targetChecked(const char* name) {
  QAction* a = targetMenu(name);
  return a && a->isChecked();
}

// Skipped without a word when the target has no item of that name.
void setTargetChecked(const char* name, bool on) {
  if (QAction* a = targetMenu(name)) a->setChecked(on);
}

// Sets the target's property by name. For a name the target's class does not declare, Qt adds it
// as a dynamic property, so the target needs no declaration for "Replacing", "ReplaceAll" or
// "ReplaceString".
void setTarget(const char* property, const QVariant& value) {
  if (SearchTarget) SearchTarget->setProperty(property, value);
}

// Tool tips follow the check mark of the host window's "tips" action. With no host, or no such
// action, there are no tips.
bool tipsOn() {
  if (!HostForm) return false;
  QAction* tips = HostForm->findChild<QAction*>(QStringLiteral("tips"));
  return tips && tips->isChecked();
}

// An empty HelpFile makes both the Help button and the help key do nothing.
void help(int32_t id) {
  if (!HelpFile.empty()) forms::ShowHelp(HelpFile, id);
}

// Auto-default is off, so a button takes Enter only when it is made the default, as Find's Find
// button is. The object name lets findChild reach it later for its tool tip.
QPushButton* button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const char* caption) {
  auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

// The list is filled from SearchHistory as it stands at this call, so entries added afterwards do
// not appear in it. Sorting shows them in alphabetical order rather than in history order.
QListWidget* historyList(QWidget* parent, const char* name, QLineEdit* box) {
  auto* l = new QListWidget(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setSortingEnabled(true);
  // A few lines of history are enough; the dialog stays small enough for any screen.
  l->setMaximumHeight(6 * l->fontMetrics().height() + 2 * l->frameWidth() + 4);
  for (const std::string& entry : SearchHistory) l->addItem(text(entry));
  // A click replaces the whole text of `box` with the entry. The connection's context is `box`, so
  // it ends when the box is destroyed.
  QObject::connect(l, &QListWidget::itemClicked, box, [box](QListWidgetItem* item) { box->setText(item->text()); });
  return l;
}

// The CrLf, Tab and FF buttons insert at the caret of their box.
QWidget* insertButtons(QWidget* parent, QLineEdit* box, const char* crlf, const char* tab, const char* ff) {
  auto* column = new QWidget(parent);
  auto* v = new QVBoxLayout(column);
  // No margins, so the buttons line up with the edit box and the list beside them.
  v->setContentsMargins(0, 0, 0, 0);
  // Each object name is paired with what its button inserts (CR LF, a tab, a form feed).
  // `captions` is read by index in the same order.
  const std::pair<const char*, const char*> buttons[] = {{crlf, "\r\n"}, {tab, "\t"}, {ff, "\f"}};
  const char* captions[] = {"&CrLf", "&Tab", "&FF"};
  int i = 0;
  for (const auto& [name, insert] : buttons) {
    QPushButton* b = button(column, name, captions[i++]);
    const QString piece = QString::fromLatin1(insert);
    // QLineEdit::insert replaces any selection and leaves the caret after the piece. Because the
    // constructors select the whole box, a first click on Tab replaces the shown string with a
    // lone tab.
    QObject::connect(b, &QPushButton::clicked, box, [box, piece] { box->insert(piece); });
    v->addWidget(b);
  }
  // The stretch keeps the three buttons at the top of the rows they span.
  v->addStretch();
  return column;
}

void tip(QWidget* w, const char* text) { w->setToolTip(QString::fromLatin1(text)); }

}  // namespace

// QTextCursor::selectedText gives U+2029 for each line break. Turning it into CR LF makes the
// string match file text: "a", a break, then "b" becomes "a\r\nb", four characters, before
// conversion to bytes.
std::string targetSelectedText() {
  if (!SearchTarget) return {};
  auto* box = SearchTarget->findChild<QPlainTextEdit*>(QStringLiteral("RT1"));
  if (!box) return {};
  QString s = box->textCursor().selectedText();
  s.replace(QChar(0x2029), QStringLiteral("\r\n"));
  return bytes(s);
}

void RunFind(QWidget* target) {
  SearchTarget = target;
  std::string selected = targetSelectedText();
  // With no selection, the previous search string is kept, so Find offers the last search again.
  if (!selected.empty()) CurrentSearchString = selected;
  AddToSearchHistory(CurrentSearchString);
  // A new dialog is built for each search, so it reads the shared state afresh. When it closes,
  // CurrentSearchString holds the accepted text, or "" after any rejection.
  Find dialog(target);
  forms::runModal(dialog);
}

// ---------------------------------------------------------------------------------------------
// Find

Find::Find(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Find"));
  setWindowTitle(QStringLiteral("Find"));
  // CustomizeWindowHint makes the title bar carry only the hints named here.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* grid = new QGridLayout(this);
  grid->setSizeConstraint(QLayout::SetFixedSize);  // a fixed frame: the dialog is as its controls need
  FindText_ = new QLineEdit(this);
  FindText_->setObjectName(QStringLiteral("FindText"));
  MatchCase_ = checkBox(this, "MatchCase", "&Match case");
  WholeWord_ = checkBox(this, "WholeWord", "&Whole word");
  QPushButton* findButton = button(this, "FindButton", "&Find");
  QPushButton* helpButton = button(this, "HelpButton", "&Help");
  QPushButton* cancelButton = button(this, "CancelButton", "Cancel");
  findButton->setDefault(true);

  // 1. The check boxes show the target's check marks.
  MatchCase_->setChecked(targetChecked("mnuMatchCase"));
  WholeWord_->setChecked(targetChecked("mnuWholeWord"));
  // 3. The history as it was before this opening.
  List1_ = historyList(this, "List1", FindText_);
  QWidget* inserts = insertButtons(this, FindText_, "CrLfButton", "TabButton", "FormFeedButton");
  // 2. Tool tips.
  if (tipsOn()) {
    tip(FindText_, "Type text to replace.");
    tip(List1_, "Click to view or select previous search and replace text.");
    tip(MatchCase_, "Check to make search case sensitive.");
    tip(WholeWord_, "Check to match whole words as opposed to substrings.");
    tip(findButton, "Press to begin search.");
    tip(helpButton, "Get help on searching.");
    tip(cancelButton, "Return to current window without searching.");
    // The insert buttons are reached by the object names they were given in insertButtons.
    tip(findChild<QWidget*>(QStringLiteral("CrLfButton")), "Insert carriage return and line feed in search text.");
    tip(findChild<QWidget*>(QStringLiteral("TabButton")), "Insert a tab into search string.");
    tip(findChild<QWidget*>(QStringLiteral("FormFeedButton")), "Insert a form feed into search string.");
  }
  // 4. and 5.
  const std::string selected = targetSelectedText();
  // Traces: after RunFind with "abc" selected, "abc" joins the history and shows in the box. With
  // no selection and a previous search "x", "x" does both. When CurrentSearchString is set, it
  // wins in the box, while the selection goes to the history.
  AddToSearchHistory(!selected.empty() ? selected : CurrentSearchString);
  FindText_->setText(text(!CurrentSearchString.empty() ? CurrentSearchString : selected));
  // Selected, so typing replaces the offered string at once.
  FindText_->selectAll();

  // The edit box is at row 0 and the list at row 1, with the insert column spanning both in column
  // 1. The check boxes are at row 2, and the buttons span row 3.
  grid->addWidget(FindText_, 0, 0);
  grid->addWidget(List1_, 1, 0);
  grid->addWidget(inserts, 0, 1, 2, 1);
  auto* boxes = new QVBoxLayout;
  boxes->addWidget(MatchCase_);
  boxes->addWidget(WholeWord_);
  grid->addLayout(boxes, 2, 0);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(findButton);
  buttons->addWidget(helpButton);
  buttons->addWidget(cancelButton);
  grid->addLayout(buttons, 3, 0, 1, 2);

  connect(findButton, &QPushButton::clicked, this, [this] {
    // Only Find stores the typed text; no new history entry is made here.
    CurrentSearchString = bytes(FindText_->text());
    accept();
  });
  connect(cancelButton, &QPushButton::clicked, this, &Find::reject);
  connect(helpButton, &QPushButton::clicked, this, [] { help(1852); });
  forms::addHelpKey(this, [] { help(1852); });
  // clicked fires only for the user's own clicks. The target's menu item changes at once and keeps
  // the change even if the dialog is then cancelled.
  connect(MatchCase_, &QCheckBox::clicked, this, [](bool on) { setTargetChecked("mnuMatchCase", on); });
  connect(WholeWord_, &QCheckBox::clicked, this, [](bool on) { setTargetChecked("mnuWholeWord", on); });
  forms::centreOnScreen(this);
}

// Cancel and Esc both come here. Clearing the string tells the caller not to search.
void Find::reject() {
  CurrentSearchString.clear();
  QDialog::reject();
}

// ---------------------------------------------------------------------------------------------
// Replace

Replace::Replace(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Replace"));
  setWindowTitle(QStringLiteral("Replace"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* grid = new QGridLayout(this);
  grid->setSizeConstraint(QLayout::SetFixedSize);  // a fixed frame, as Find's
  FindText_ = new QLineEdit(this);
  FindText_->setObjectName(QStringLiteral("FindText"));
  ReplaceText_ = new QLineEdit(this);
  ReplaceText_->setObjectName(QStringLiteral("ReplaceText"));
  MatchCase_ = checkBox(this, "MatchCase", "Match &case");
  WholeWord_ = checkBox(this, "WholeWord", "&Whole word");
  QPushButton* verify = button(this, "VerifyButton", "&Verify");
  QPushButton* all = button(this, "ReplaceAllButton", "Replace &All");
  QPushButton* helpButton = button(this, "HelpButton", "&Help");
  QPushButton* cancelButton = button(this, "CancelButton", "&Cancel");

  // 2. and 3.: the string of this opening is in both lists.
  std::string s = targetSelectedText();
  if (s.empty()) s = CurrentSearchString;
  AddToSearchHistory(s);
  FindList_ = historyList(this, "FindList", FindText_);
  // Both lists come from the same history, but a click in this one fills the replacement box.
  ReplaceList_ = historyList(this, "ReplaceList", ReplaceText_);
  QWidget* findInserts = insertButtons(this, FindText_, "CrLfButton", "TabButton", "FormFeedButton");
  // These buttons get their own names, so the tool tips can find each set apart.
  QWidget* replaceInserts =
      insertButtons(this, ReplaceText_, "CrLfReplaceButton", "TabReplaceButton", "FormFeedReplaceButton");
  // 1. Tool tips.
  if (tipsOn()) {
    tip(FindText_, "Type text to replace.");
    tip(FindList_, "Click to select previous search and replace text.");
    tip(MatchCase_, "Check to make search case sensitive.");
    tip(WholeWord_, "Check to match whole words as opposed to substrings.");
    tip(ReplaceText_, "Type replacement text for found text.");
    tip(ReplaceList_, "Click select previous search and replace text.");
    tip(verify, "Press to begin. You will be asked  to verify each replacement.");
    tip(all, "Press to begin. You will NOT be asked  to verify each replacement.");
    tip(helpButton, "Get help on this dialog.");
    tip(cancelButton, "Return to edit text without replacement.");
    tip(findChild<QWidget*>(QStringLiteral("CrLfButton")), "Insert carriage return and line feed in search text.");
    tip(findChild<QWidget*>(QStringLiteral("TabButton")), "Insert a tab into search string.");
    tip(findChild<QWidget*>(QStringLiteral("FormFeedButton")), "Insert a form feed into search string.");
    tip(findChild<QWidget*>(QStringLiteral("CrLfReplaceButton")),
        "Insert carriage return and line feed in replacement text.");
    tip(findChild<QWidget*>(QStringLiteral("TabReplaceButton")), "Insert a tab into replacement string.");
    tip(findChild<QWidget*>(QStringLiteral("FormFeedReplaceButton")), "Insert a form feed into replacement string.");
  }
  // 4. to 7.
  setTarget("Replacing", true);
  MatchCase_->setChecked(targetChecked("mnuMatchCase"));
  WholeWord_->setChecked(targetChecked("mnuWholeWord"));
  // A missing or non-string property gives an empty QString through toString. The property holds a
  // QString, stored by StartReplace.
  ReplaceText_->setText(SearchTarget ? SearchTarget->property("ReplaceString").toString() : QString());
  FindText_->setText(text(s));
  FindText_->selectAll();

  grid->addWidget(new QLabel(QStringLiteral("Search string:"), this), 0, 0);
  grid->addWidget(FindText_, 1, 0);
  grid->addWidget(FindList_, 2, 0);
  grid->addWidget(findInserts, 1, 1, 2, 1);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(MatchCase_);
  boxes->addWidget(WholeWord_);
  grid->addLayout(boxes, 3, 0, 1, 2);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  grid->addWidget(line, 4, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Replacement string:"), this), 5, 0);
  grid->addWidget(ReplaceText_, 6, 0);
  grid->addWidget(ReplaceList_, 7, 0);
  grid->addWidget(replaceInserts, 6, 1, 2, 1);
  auto* buttons = new QHBoxLayout;
  // The buttons are added in the order Verify, Replace All, Help, Cancel.
  for (QPushButton* b : {verify, all, helpButton, cancelButton}) buttons->addWidget(b);
  grid->addLayout(buttons, 8, 0, 1, 2);

  connect(verify, &QPushButton::clicked, this, [this] {
    // The dialog closes only when StartReplace allows it. Otherwise it stays open so the strings
    // can be corrected.
    if (StartReplace(false)) accept();
  });
  connect(all, &QPushButton::clicked, this, [this] {
    if (StartReplace(true)) accept();
  });
  connect(cancelButton, &QPushButton::clicked, this, &Replace::reject);
  connect(helpButton, &QPushButton::clicked, this, [] { help(1851); });
  forms::addHelpKey(this, [] { help(1851); });
  connect(MatchCase_, &QCheckBox::clicked, this, [](bool on) { setTargetChecked("mnuMatchCase", on); });
  connect(WholeWord_, &QCheckBox::clicked, this, [](bool on) { setTargetChecked("mnuWholeWord", on); });
  // See eventFilter: Enter on these two widgets is handled there.
  MatchCase_->installEventFilter(this);
  ReplaceText_->installEventFilter(this);
  forms::centreOnScreen(this);
}

bool Replace::StartReplace(bool all) {
  // ReplaceAll is set first, even when the run is then refused.
  setTarget("ReplaceAll", all);
  const std::string search = bytes(FindText_->text());
  const std::string replacement = bytes(ReplaceText_->text());
  // The comparison is made on bytes. Two empty boxes count as equal, so they get this message and
  // not the question about quitting below.
  if (replacement == search) {
    prompt::message("Search and replace strings are the same...this is not allowed.", prompt::Icon::None);
    return false;
  }
  if (!search.empty()) {
    CurrentSearchString = search;
    setTarget("ReplaceString", ReplaceText_->text());
    // Only the replacement joins the history here; the search string joined it when the dialog
    // opened.
    AddToSearchHistory(replacement);
    setTarget("Replacing", true);
    return true;
  }
  // Whether the answer is Yes (which closes the dialog with Replacing false) or No (which keeps it
  // open), false is returned, so the caller's accept is not reached.
  if (AskYesNo(true, "A string to search for must be specified. Do you wish to quit Replace?", "Replacing text."))
    cancel();
  return false;
}

// Unlike Find's cancel, this one leaves CurrentSearchString as it is.
void Replace::cancel() {
  setTarget("Replacing", false);
  // The qualified call skips Replace::reject, which would call cancel again without end.
  QDialog::reject();
}

// Esc and the window's own close button are Cancel, so no run starts with stale strings.
void Replace::reject() { cancel(); }

// Only Return or Enter on the two watched widgets is consumed. Every other event goes on to
// QDialog.
bool Replace::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (watched == MatchCase_) {
        // click() toggles the box and emits clicked, so the target's menu item follows as it does
        // for a mouse click.
        MatchCase_->click();
        return true;
      }
      if (watched == ReplaceText_) {
        // The key is consumed, so it moves focus onward and does not reach the dialog.
        focusNextChild();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace nolk2
