// The text window: a text file (a program, a recode file, a log) to read, edit, search, replace and
// print, and its openers. Texts are Windows-1252 bytes; a file is written back with the line end it
// had (CR LF when it had none). A failed save keeps the name, caption and changed state, and a
// changed text whose save fails keeps its window open, so nothing typed is lost.
#include "RTChild.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "FindReplace.h"
#include "fylo2.h"
#include "Globals.h"
#include "MDI.h"
#include "EditorText.h"
#include "Openers.h"
#include "Shared.h"
#include "TabChild.h"
#include "TableWindowParts.h"
#include "ViewerMenus.h"
#include "automation.h"
#include "tabctl.h"
#include "forms.h"
#include "prompt.h"

namespace nolk2 {
namespace {

void pump() { QApplication::processEvents(); }

bool tipsButton() {
  MDI* frame = MDI::instance();
  return frame && frame->tipsOn();
}

}  // namespace

// Puts the editor above a hidden bar of four replace buttons; the editor does not wrap lines and
// uses a monospace font. The event filter on the editor lets eventFilter see its focus and key
// events while a replace run waits.
RTChild::RTChild() : Form(QStringLiteral("RTChild")) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  RT1_ = new QPlainTextEdit(this);
  RT1_->setObjectName(QStringLiteral("RT1"));
  RT1_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont font(QStringLiteral("Lucida Console"), 8);
  // The 8.25 point size replaces the 8 given to the constructor.
  font.setPointSizeF(8.25);
  font.setStyleHint(QFont::Monospace);
  RT1_->setFont(font);
  RT1_->installEventFilter(this);
  layout->addWidget(RT1_);

  Toolbar2_ = new QWidget(this);
  Toolbar2_->setObjectName(QStringLiteral("Toolbar2"));
  auto* bar = new QHBoxLayout(Toolbar2_);
  // The index order is shared: the connects below and the tooltips in ReplaceMode both take
  // buttons_ 0 to 3 as replace this, find next, replace all, cancel.
  const char* names[] = {"ReplaceThisButton", "FindNextButton", "ReplaceAllButton", "CancelButton"};
  const char* captions[] = {"&Replace this.", "Find &next.", "Replace &all.", "&Cancel"};
  for (int i = 0; i < 4; ++i) {
    buttons_[i] = new QPushButton(QString::fromLatin1(captions[i]), Toolbar2_);
    buttons_[i]->setObjectName(QString::fromLatin1(names[i]));
    bar->addWidget(buttons_[i]);
  }
  bar->addStretch();
  connect(buttons_[0], &QPushButton::clicked, this, &RTChild::replaceThis);
  connect(buttons_[1], &QPushButton::clicked, this, &RTChild::findNext);
  connect(buttons_[2], &QPushButton::clicked, this, &RTChild::replaceAllButton);
  connect(buttons_[3], &QPushButton::clicked, this, &RTChild::cancelButton);
  // The bar stays hidden until ReplaceMode(true) shows it during a verified replace.
  Toolbar2_->hide();
  layout->addWidget(Toolbar2_);

  // Every change sets the flag, including the setPlainText in load, so openWindow clears it again
  // after loading.
  connect(RT1_, &QPlainTextEdit::textChanged, this, [this] { TextIsChanged_ = true; });
  connect(RT1_, &QPlainTextEdit::cursorPositionChanged, this, &RTChild::ShowPosition);
  connect(RT1_, &QPlainTextEdit::selectionChanged, this, &RTChild::ShowPosition);
  buildMenus();
  // The Recodes menu stays hidden until setTabOwnerForm gives the window an owner.
  mnuRecodes_->menuAction()->setVisible(false);
}

RTChild::~RTChild() = default;

// fn_ holds the path in the platform's 8-bit file name encoding, and the two accessors convert
// through QFile.
QString RTChild::fnText() const { return QFile::decodeName(QByteArray::fromStdString(fn_)); }
void RTChild::setFnText(const QString& path) { fn_ = QFile::encodeName(path).toStdString(); }

void RTChild::buildMenus() {
  mnuFile_ = new QMenu(QStringLiteral("&File"), this);
  mnuFile_->setObjectName(QStringLiteral("mnuFile"));
  addFileNew(mnuFile_);
  // ChildOpen pops up this Open submenu.
  mnuOpen_ = addFileOpen(mnuFile_, "Selecting a txt file.");
  addItem(mnuFile_, "mnuSave", "&Save", [this] { Save(); }, QKeySequence(Qt::CTRL | Qt::Key_S));
  addItem(mnuFile_, "mnuClose", "&Close", [this] { unloadForm(); });
  mnuFile_->addSeparator();
  addItem(mnuFile_, "mnuPrint", "&Print", [this] { RTPrint(); });
  mnuFile_->addSeparator();
  addFileExit(mnuFile_);

  mnuEdit_ = new QMenu(QStringLiteral("&Edit"), this);
  mnuEdit_->setObjectName(QStringLiteral("mnuEdit"));
  addItem(mnuEdit_, "mnuCopy", "&Copy", [this] { Copy(); }, QKeySequence(Qt::CTRL | Qt::Key_C));
  addItem(mnuEdit_, "mnuCut", "Cu&t", [this] { Cut(); }, QKeySequence(Qt::CTRL | Qt::Key_X));
  // This item has no shortcut of its own, so Ctrl+V stays with the text box.
  addItem(mnuEdit_, "mnuPaste", "&Paste   Ctrl+V", [this] { Paste(); });
  // Del stays the text box's own key: the item deletes the selection as the key does.
  addItem(mnuEdit_, "mnuDelete", "&Delete", [this] { RT1_->textCursor().removeSelectedText(); });
  mnuEdit_->addSeparator();
  addItem(mnuEdit_, "mnuSearch", "&Search", [this] { Search(); }, QKeySequence(Qt::CTRL | Qt::Key_F));
  addItem(mnuEdit_, "mnuSearchAgain", "Search &again", [this] { SearchNext(); }, QKeySequence(Qt::Key_F3));
  addItem(mnuEdit_, "mnuReplace", "&Replace", [this] { ReplaceText(); }, QKeySequence(Qt::CTRL | Qt::Key_H));
  // Whole word and Match case do nothing when clicked; options() reads their checked state at each
  // search.
  mnuWholeWord_ = addItem(mnuEdit_, "mnuWholeWord", "&Whole word", [] {});
  mnuWholeWord_->setCheckable(true);
  mnuMatchCase_ = addItem(mnuEdit_, "mnuMatchCase", "&Match case", [] {});
  mnuMatchCase_->setCheckable(true);

  mnuRecodes_ = new QMenu(QStringLiteral("&Recodes"), this);
  mnuRecodes_->setObjectName(QStringLiteral("mnuRecodes"));
  addItem(mnuRecodes_, "mnuAssist", "&Assist", [this] { RecodeAssist(); });
  mnuRecodes_->addSeparator();
  addItem(mnuRecodes_, "mnuCheckSyntax", "&Check syntax", [this] { CheckRecodes(true); });
  addItem(mnuRecodes_, "mnuAttach", "A&ttach", [this] { CheckRecodes(false); });

  mnuWindow_ = windowMenu(this);
  mnuHelp_ = helpMenu(this);
}

QList<QMenu*> RTChild::formMenus() const {
  QList<QMenu*> menus{mnuFile_, mnuEdit_};
  // Recodes is offered only while an owner is set, matching the visibility set in setTabOwnerForm.
  if (owner_) menus.push_back(mnuRecodes_);
  menus << mnuWindow_ << mnuHelp_;
  return menus;
}

void RTChild::formActivate() {
  if (MDI* frame = MDI::instance()) frame->SetButtonsToRTChild();
  ShowPosition();
}

void RTChild::focusInEvent(QFocusEvent* event) {
  if (MDI* frame = MDI::instance()) frame->fieldInfo()->hide();
  Form::focusInEvent(event);
}

void RTChild::setTabOwnerForm(QWidget* owner) {
  owner_ = owner;
  mnuRecodes_->menuAction()->setVisible(owner != nullptr);
  // Tips are applied again because the editor's tooltip text depends on whether there is an owner.
  setTips(Tips());
}

void RTChild::setTips(bool on) {
  Form::setTips(on);
  if (on)
    RT1_->setToolTip(owner_ ? QStringLiteral("Type in recodes or choose menu Recode...Assist for help.")
                            : QStringLiteral("Type in your text."));
  else
    RT1_->setToolTip(QString());
  if (MDI* frame = MDI::instance()) {
    frame->statusBar()->setToolTip(on ? QStringLiteral("Shows location and selection.") : QString());
    // Panels 1 to 3 lose their tips because ShowPosition blanks them and writes only panel 4.
    for (int i = 1; i <= 3; ++i) frame->panel(i)->setToolTip(QString());
  }
}

std::string RTChild::fileText() const {
  QString s = RT1_->toPlainText();
  // Turns the editor's newlines back into the file's own line end before encoding. For example,
  // "a\nb" from a CR LF file is written as "a\r\nb".
  s.replace(QLatin1Char('\n'), lineEnd_);
  return forms::toCp1252(s);
}

namespace {
// For example, "x\ry" gives CR, "x\r\ny" gives CR LF, "x\ny" gives LF, and "xy" gives CR LF. A
// lone CR as the very last byte counts as CR.
QString lineEndOf(const std::string& bytes) {
  // The file's first line end is its kind; a file without one is written with CR LF.
  const size_t at = bytes.find_first_of("\r\n");
  if (at == std::string::npos) return QStringLiteral("\r\n");
  if (bytes[at] == '\n') return QStringLiteral("\n");
  return at + 1 < bytes.size() && bytes[at + 1] == '\n' ? QStringLiteral("\r\n") : QStringLiteral("\r");
}
}  // namespace

// Reads the raw bytes and records the line end before normalizing them. CR LF must become "\n"
// before lone CRs do, or each CR LF would turn into two line breaks.
void RTChild::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  lineEnd_ = lineEndOf(all.str());
  QString s = forms::fromCp1252(all.str());
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  RT1_->setPlainText(s);
}

// Returns false when the write fails, which Save, queryUnload and CheckRecodes rely on.
bool RTChild::writeTo(const std::string& path) { return WriteTextFile(path, fileText(), false); }

// ---------------------------------------------------------------------------------------------
// Save and close

void RTChild::Save() {
  // Offers the recode filter only when the name's extension is rcd in any case; any other name
  // gets all files.
  const std::string filter = GetExt(fn_).size() == 3 && QString::fromStdString(GetExt(fn_)).toLower() == "rcd"
                                 ? "Recode files.|*.rcd"
                                 : "All files.|*.*";
  const std::string path = forms::SaveFileName("", filter, fn_);
  // An empty path means the dialog was cancelled, so nothing changes.
  if (path.empty()) return;
  // A failed write keeps caption, name and the changed flag: the text is still only here.
  if (!writeTo(path)) return;
  TextIsChanged_ = false;
  setCaption(QFile::decodeName(QByteArray::fromStdString(path)));
  fn_ = path;
}

// Refuses to close while a verified replace waits, because the ReplaceText loop is still running
// on this window's editor.
bool RTChild::queryUnload() {
  if (Holding_) {
    RT1_->setFocus();
    prompt::message("Cancel replace mode in this file before closing.", prompt::Icon::None, prompt::Buttons::OK,
                    windowTitle().toStdString());
    return false;
  }
  // Answering no closes the window without writing; answering yes writes to the current name
  // without asking for a new one.
  if (TextIsChanged_ && AskYesNo(true, "OK to save?", fn_ + " has changed.")) {
    // The window stays open when its text could not be written, so nothing is lost.
    if (!writeTo(fn_)) return false;
    TextIsChanged_ = false;
  }
  if (MDI* frame = MDI::instance()) frame->SetButtonsToNoChildren();
  return true;
}

// Detaches from the owner, drops this window and any already destroyed windows from RTChildren,
// and releases SearchTarget if it points here.
void RTChild::formUnload() {
  if (owner_) {
    owner_->setProperty("RTChildForm", QVariant::fromValue<QObject*>(nullptr));
    // The table window that asked for the editor takes the focus back, once the frame has let this
    // window go (it would otherwise make the next window in its list the active one).
    QPointer<QWidget> owner = owner_;
    // With owner as the context object, the call is dropped if the owner is destroyed first. The
    // isUnloaded check covers an owner that is closing but still alive.
    QTimer::singleShot(0, owner, [owner] {
      auto* form = qobject_cast<Form*>(owner.data());
      if (MDI* frame = MDI::instance(); frame && form && !form->isUnloaded()) frame->bringToFront(form->subWindow());
    });
  }
  RTChildren.erase(std::remove_if(RTChildren.begin(), RTChildren.end(),
                                  [this](const auto& e) { return !e.second || e.second == this; }),
                   RTChildren.end());
  if (SearchTarget == this) SearchTarget = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Clipboard and printing

void RTChild::Copy() {
  QString s = RT1_->textCursor().selectedText();
  if (s.isEmpty()) return;
  // selectedText marks line breaks with U+2029, so they are turned back into "\n" for the
  // clipboard.
  s.replace(QChar(0x2029), QLatin1Char('\n'));
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(s);
}

void RTChild::Cut() {
  // With no selection, the clipboard is left as it is.
  if (!RT1_->textCursor().hasSelection()) return;
  Copy();
  RT1_->textCursor().removeSelectedText();
}

void RTChild::Paste() { RT1_->textCursor().insertText(QApplication::clipboard()->text()); }

void RTChild::ChildOpen() { PopupMenu(mnuOpen_); }

// Prints the plain text one line per row in the editor's font, without wrapping, and starts a new
// page when the next row would pass the page's paint height. For example, with a page height of
// 1000 and a line height of 15, 66 rows fit on a page, because the 67th would end at 1005.
void RTChild::RTPrint() {
  QPrinter& printer = forms::printer();
  QPainter painter;
  if (!painter.begin(&printer)) {
    prompt::message("Unable to print on " + printer.printerName().toStdString() + ".", prompt::Icon::None);
    return;
  }
  painter.setFont(RT1_->font());
  const QFontMetrics metrics(painter.font(), &printer);
  const int lineHeight = metrics.lineSpacing();
  const int pageHeight = printer.pageLayout().paintRectPixels(printer.resolution()).height();
  QStringList lines = RT1_->toPlainText().split(QLatin1Char('\n'));
  // The empty first entry makes the first printed row blank.
  lines.prepend(QString());
  int y = 0;
  for (const QString& line : lines) {
    // The y > 0 test keeps a line taller than the page from putting an empty page before it.
    if (y + lineHeight > pageHeight && y > 0) {
      printer.newPage();
      y = 0;
    }
    painter.drawText(0, y + metrics.ascent(), line);
    y += lineHeight;
  }
  painter.end();
}

// ---------------------------------------------------------------------------------------------
// Search and replace

int RTChild::options() const { return (mnuMatchCase_->isChecked() ? 4 : 0) + (mnuWholeWord_->isChecked() ? 2 : 0); }

// Callers take a negative result as not found.
int32_t RTChild::find(const std::string& what, int32_t start, int options) {
  return FindInEditor(RT1_, what, start, options);
}

void RTChild::missMessage() {
  prompt::message("\"" + CurrentSearchString + "\" not found after this.", prompt::Icon::None);
  RT1_->setFocus();
}

// Ends any waiting replace in the search target first, then runs the find dialog. The search
// starts at the end of the current selection so that a selected hit is not found again; on a miss
// SearchPos_ stays negative.
void RTChild::Search() {
  if (SearchTarget) QMetaObject::invokeMethod(SearchTarget, "ReplaceMode", Q_ARG(bool, false));
  RunFind(this);
  RT1_->setFocus();
  if (CurrentSearchString.empty()) return;
  const QTextCursor c = RT1_->textCursor();
  SearchPos_ = c.selectionEnd();
  SearchPos_ = find(CurrentSearchString, SearchPos_, options());
  if (SearchPos_ < 0) missMessage();
}

// With no search string, this falls back to the full Search dialog. After a miss, it starts again
// from the top of the text.
void RTChild::SearchNext() {
  if (CurrentSearchString.empty()) return Search();
  const int opts = options();
  if (SearchPos_ < 0) {
    SearchPos_ = 0;
  } else {
    // Over the replacement when the occurrence was replaced, over the occurrence when it was
    // skipped (stepping by the replacement there could find the skipped text again or pass over
    // the next occurrence).
    SearchPos_ += int32_t(Replacing && replacedLast_ ? ReplaceString.size() : EditorText(CurrentSearchString).size());
  }
  // characterCount includes the final paragraph separator, so minus one is the text length;
  // starting at or past the end counts as a miss without searching.
  if (SearchPos_ >= RT1_->document()->characterCount() - 1) SearchPos_ = -1;
  else SearchPos_ = find(CurrentSearchString, SearchPos_, opts);
  if (SearchPos_ < 0) {
    missMessage();
    // Clearing the selection on a miss keeps a later replace or cut from acting on the old hit.
    QTextCursor c = RT1_->textCursor();
    c.clearSelection();
    RT1_->setTextCursor(c);
    RT1_->setFocus();
  }
  pump();
}

// The modal Replace dialog decides whether a run happens: the loop below runs only when Replacing
// is set after the dialog closes. The run searches from the top of the text, whatever the caret
// position.
void RTChild::ReplaceText() {
  if (SearchTarget) QMetaObject::invokeMethod(SearchTarget, "ReplaceMode", Q_ARG(bool, false));
  SearchTarget = this;
  {
    nolk2::Replace dialog(this);
    forms::runModal(dialog);
  }
  if (!Replacing) return;
  // The bar starts hidden; it is shown only at the first hit that needs verification.
  ReplaceMode(false);
  RT1_->setFocus();
  replacedLast_ = false;
  if (!CurrentSearchString.empty()) {
    SearchPos_ = find(CurrentSearchString, 0, options());
    pump();
  }
  // A miss on the first search ends the run before anything is replaced.
  if (SearchPos_ < 0) Replacing = false;
  bool barShown = false;
  while (Replacing) {
    if (!ReplaceAll && !barShown) {
      ReplaceMode(true);
      ScrollToCaret(RT1_);
      barShown = true;
    }
    replacedLast_ = false;
    if (ReplaceAll) {
      // insertText puts ReplaceString in place of the editor's current selection, without asking.
      RT1_->textCursor().insertText(ReplaceString);
      replacedLast_ = true;
    } else {
      ReplaceVerified_ = false;
      Holding_ = true;
      RT1_->setFocus();
      emit waitingForVerification();
      while (Holding_) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (ReplaceVerified_) {
        RT1_->textCursor().insertText(ReplaceString);
        replacedLast_ = true;
      }
    }
    // SearchNext steps over the replacement or over the skipped occurrence according to
    // replacedLast_. Its miss message is shown at the end of every run that reaches the end of the
    // text.
    SearchNext();
    if (SearchPos_ < 0) Replacing = false;
  }
  // Reset so that a later F3 steps over the occurrence length again.
  replacedLast_ = false;
  ReplaceMode(false);
}

// Clearing Holding_ here also releases a waiting loop. The layout is activated so showing or
// hiding the bar takes effect at once. Turning the mode off also releases SearchTarget.
void RTChild::ReplaceMode(bool OnFlag) {
  Holding_ = false;
  Toolbar2_->setVisible(OnFlag);
  const bool tips = tipsButton();
  const char* tipTexts[] = {"Current highlighted text is replaced.", "Do not replace this occurrence.",
                            "Stop verification and replace all other occurrences.", "Stop replacing."};
  for (int i = 0; i < 4; ++i) buttons_[i]->setToolTip(tips ? QString::fromLatin1(tipTexts[i]) : QString());
  if (layout()) layout()->activate();
  if (!OnFlag) SearchTarget = nullptr;
  pump();
}

// Wakes the waiting loop with the current hit accepted, so it is replaced.
void RTChild::replaceThis() {
  ReplaceVerified_ = true;
  Holding_ = false;
  pump();
}

// Wakes the loop with the hit declined, so it moves on without replacing.
void RTChild::findNext() {
  Holding_ = false;
  ReplaceVerified_ = false;
  pump();
}

// Accepts this hit and sets ReplaceAll, so the loop replaces every later hit without showing the
// bar again.
void RTChild::replaceAllButton() {
  Holding_ = false;
  ReplaceVerified_ = true;
  ReplaceAll = true;
  ReplaceMode(false);
  pump();
}

// Ends the run. The loop still calls SearchNext once for this pass before it sees Replacing is
// false.
void RTChild::cancelButton() {
  Holding_ = false;
  ReplaceVerified_ = false;
  Replacing = false;
  ReplaceMode(false);
  pump();
}

bool RTChild::eventFilter(QObject* watched, QEvent* event) {
  if (watched == RT1_ && event->type() == QEvent::FocusIn)
    if (MDI* frame = MDI::instance()) frame->fieldInfo()->hide();
  // ShortcutOverride events enter this branch but are handled only by the base filter, so just
  // KeyPress is acted on here.
  if (watched == RT1_ && Holding_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Alt with R, N, A or C matches the mnemonics of the bar's buttons.
    if (event->type() == QEvent::KeyPress && key->modifiers() == Qt::AltModifier) {
      switch (key->key()) {
        case Qt::Key_R: replaceThis(); return true;
        case Qt::Key_N: findNext(); return true;
        case Qt::Key_A: replaceAllButton(); return true;
        case Qt::Key_C: cancelButton(); return true;
        default: break;
      }
    }
    // Typed characters are dropped while the run waits.
    if (event->type() == QEvent::KeyPress && !key->text().isEmpty() && key->modifiers() != Qt::AltModifier)
      return true;
  }
  // Keys with no text, such as arrows, still move the caret while a run waits.
  return Form::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Status text

QString RTChild::positionText() const {
  const QTextCursor c = RT1_->textCursor();
  QTextDocument* doc = RT1_->document();
  const int s = c.selectionStart(), e = c.selectionEnd();
  const int caretLineStart = doc->findBlock(c.position()).position();
  const int n = doc->blockCount();
  auto lineOf = [doc](int pos) { return doc->findBlock(pos).blockNumber(); };
  if (s == e)
    return QStringLiteral("At col %1, line %2 of %3.").arg(s - caretLineStart).arg(lineOf(s) + 1).arg(n);
  return QStringLiteral("At col %1, line %2 of %3.  Selection: line %4 to %5, col %6 to %7.")
      .arg(e - caretLineStart)
      .arg(lineOf(e) + 1)
      .arg(n)
      .arg(lineOf(s) + 1)
      .arg(lineOf(e) + 1)
      .arg(s - doc->findBlock(s).position())
      .arg(e - caretLineStart);
}

void RTChild::ShowPosition() {
  MDI* frame = MDI::instance();
  // Writes only when this window is the frame's active form, so another window's status is not
  // overwritten.
  if (!frame || !frame->area() || frame->activeForm() != this) return;
  for (int i = 1; i <= 3; ++i) frame->panel(i)->setText(QString());
  frame->panel(4)->setText(positionText());
}

// ---------------------------------------------------------------------------------------------
// Recodes

tabctl::Tab* RTChild::ownerTab() const {
  // Only a TabChild owner has a Tab; any other owner, or none, gives null.
  auto* table = qobject_cast<TabChild*>(owner_.data());
  return table ? table->Tab1() : nullptr;
}

// Writes the file first because the tab reads the recodes from fn_; the changed flag is cleared
// only when that write succeeds. Without an owner tab, ok is false and only the status repaint
// happens.
bool RTChild::CheckRecodes(bool checkOnly) {
  if (writeTo(fn_)) TextIsChanged_ = false;
  tabctl::Tab* tab = ownerTab();
  // Real codes written with a decimal point are read as the records hold them: the check says what
  // they mean, and an attach goes on only when the user takes them as written.
  bool ok = tab && tab->AttachRecodes(fn_, true);
  if (ok && !TellRecodeAdvice(*tab, !checkOnly)) return false;
  // The real attach runs only for Attach; a successful attach then closes the window.
  if (ok && !checkOnly) ok = tab->AttachRecodes(fn_, false);
  MDI* frame = MDI::instance();
  if (ok) {
    if (frame) frame->panel(4)->setText(QStringLiteral("Success"));
    if (!checkOnly) unloadForm();
  } else if (tab) {
    forms::Beep();
    PutCaretAtFileOffset(RT1_, tab->RecodeErrorOffset());
    if (frame)
      frame->panel(4)->setText(QString::fromStdString("Error: " + tab->RecodeErrorText() + ", Column " +
                                                      std::to_string(tab->RecodeErrorColumn()) + " : Line " +
                                                      std::to_string(tab->RecodeErrorLine())));
  }
  // Repainting draws the new status text at once.
  if (frame) frame->statusBar()->repaint();
  return ok;
}

void RTChild::RecodeAssist() {
  auto* table = qobject_cast<TabChild*>(owner_.data());
  // Assist works only when the owner is a TabChild, and an empty result inserts nothing.
  if (!table) return;
  MDI* frame = MDI::instance();
  std::string result = AskRecodeDefinition(*table->Tab1(), table->FieldsAndRecodes(), frame && frame->tipsOn(),
                                           frame ? frame->helpFile() : HelpFile);
  if (!result.empty()) RT1_->textCursor().insertText(EditorText(result));
}

// ---------------------------------------------------------------------------------------------
// Openers

namespace RTFSupport {
namespace {

// An empty name opens nothing, and a name already open returns that window after a message. A file
// that does not exist opens as an empty text under that name.
RTChild* openWindow(const std::string& file, QWidget* owner, bool load) {
  if (file.empty()) return nullptr;
  if (RTChild* open = FindRTChild(file)) {
    prompt::message(file + " is already open.", prompt::Icon::None);
    return open;
  }
  load = load && ::access(file.c_str(), F_OK) == 0;
  // A file that a stopped writer left with its group part old, part new is put back first; a
  // wait for a writer there that the user stops opens no window.
  if (load && !fylo2::recoverFolderOf(file)) {
    prompt::message(fylo2::stoppedWaitText(file), prompt::Icon::None);
    return nullptr;
  }
  forms::setBusy(true);
  auto* w = new RTChild;
  // The caption, with its window number, is the key stored in RTChildren.
  const std::string caption = file + NextWindowNumber();
  w->setCaption(QFile::decodeName(QByteArray::fromStdString(caption)));
  w->setFn(file);
  // The window is registered before it is added to the frame and loaded.
  RTChildren.emplace_back(caption, w);
  if (MDI* frame = MDI::instance()) frame->addChild(w);
  if (load) w->load(file);
  w->setTabOwnerForm(owner);
  // Clears the flag that setPlainText set while loading.
  w->setTextIsChanged(false);
  forms::setBusy(false);
  w->setTips(tipsButton());
  // The owner is shown, restored when minimized; a maximized one stays maximized.
  if (auto* form = qobject_cast<Form*>(owner); form && form->subWindow() && form->subWindow()->isMinimized())
    form->subWindow()->showNormal();
  if (QMdiSubWindow* sub = w->subWindow()) sub->show();
  else w->show();
  w->RT1()->setFocus();
  return w;
}

}  // namespace

// A new window never reads the file, even when it exists, so saving it writes over that file.
RTChild* NewRTChild(const std::string& file, QWidget* owner) { return openWindow(file, owner, false); }
RTChild* OpenRTChild(const std::string& file, QWidget* owner) { return openWindow(file, owner, true); }

// Matches fn() byte for byte and skips unloaded and destroyed entries, returning the first match.
RTChild* FindRTChild(const std::string& file) {
  for (const auto& [caption, window] : RTChildren)
    if (auto* w = qobject_cast<RTChild*>(window.data()); w && !w->isUnloaded() && w->fn() == file) return w;
  return nullptr;
}

}  // namespace RTFSupport

}  // namespace nolk2
