// The quick-tabulation program's recode editor: one recode file to edit, search, replace, print,
// check and attach to the table. Save writes a copy and keeps the window's path and changed state;
// a failed write says so. While a replacement waits for its answer, typing is discarded, and
// stepping on from a hit can neither find it again for ever nor jump over the next.
#include "FLRT.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QToolBar>

#include <sys/stat.h>

#include "EditorText.h"
#include "Flimo.h"
#include "FindReplace.h"
#include "Globals.h"
#include "TableWindowParts.h"
#include "Shared.h"
#include "Splash.h"
#include "Usage.h"
#include "automation.h"
#include "forms.h"
#include "prompt.h"
#include "tabctl.h"

namespace nolk2 {

namespace {

void pump() { QApplication::processEvents(); }
void say(const std::string& text) { prompt::message(text, prompt::Icon::None); }

// Only a regular file counts. A missing path or a directory leaves the editor's box empty, ready
// for a new file.
bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Deleted on close, so the window's pointer must not be kept by anything but guarded pointers.
FLRT::FLRT(Flimo* owner, const std::string& path) : owner_(owner), path_(path) {
  setObjectName("FLRT");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QFile::decodeName(QByteArray::fromStdString(path)));
  RT1_ = new QPlainTextEdit(this);
  RT1_->setObjectName("RT1");
  RT1_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  RT1_->setLineWrapMode(QPlainTextEdit::NoWrap);
  RT1_->installEventFilter(this);
  setCentralWidget(RT1_);
  if (fileExists(path)) {
    try {
      // A read error arrives as ComError; it is shown and the box stays empty.
      RT1_->setPlainText(EditorText(ReadTextFile(path, true)));
      // The box has no line after the file's last line end.
      if (RT1_->toPlainText().endsWith('\n')) {
        QTextCursor c(RT1_->document());
        c.movePosition(QTextCursor::End);
        c.deletePreviousChar();
      }
    } catch (const automation::ComError& e) {
      say(e.description());
    }
  }
  // Connected after loading, so filling the box does not mark the text changed. The reset below
  // makes a freshly opened file count as unchanged.
  connect(RT1_, &QPlainTextEdit::textChanged, this, [this] { TextIsChanged = true; });
  TextIsChanged = false;

  Toolbar2_ = new QToolBar("Toolbar2", this);
  Toolbar2_->setObjectName("Toolbar2");
  addToolBar(Qt::BottomToolBarArea, Toolbar2_);
  // The verify bar, in order: replace this, skip, replace all, cancel. Button i maps onto
  // verify(replace, stop, all): 0 gives (true, false, false), 1 gives (false, false, false), 2
  // gives (true, false, true) and 3 gives (false, true, false), the same as Alt+R, N, A and C.
  const char* captions[] = {"&Replace this.", "Find &next.", "Replace &all.", "&Cancel"};
  const char* names[] = {"ReplaceThis", "FindNext", "ReplaceAllButton", "CancelButton"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QPushButton(captions[i], Toolbar2_);
    b->setObjectName(names[i]);
    b->setDefault(i == 0);
    Toolbar2_->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, i] { verify(i == 0 || i == 2, i == 3, i == 2); });
  }
  // Hidden until ReplaceMode(true) shows it for a hit awaiting its answer.
  Toolbar2_->hide();

  auto entry = [this](QMenu* m, const char* name, const char* caption, auto slot, QKeySequence key = {}) {
    QAction* a = m->addAction(caption);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QMenu* file = menuBar()->addMenu("&File");
  entry(file, "mnuFileNew", "&New", [this] { FileNew(); });
  entry(file, "mnuFileSave", "&Save", [this] { Save(); }, QKeySequence("Ctrl+S"));
  entry(file, "mnuFileClose", "&Close", [this] { close(); });
  file->addSeparator();
  entry(file, "mnuFilePrint", "&Print", [this] { RTPrint(); });
  file->addSeparator();
  // Exit goes through the owner, which asks about the worksheet and this editor's text. Without an
  // owner the process ends at once.
  entry(file, "mnuFileExit", "E&xit", [this] {
    if (owner_) owner_->FileExit();
    else std::exit(0);
  });
  QMenu* edit = menuBar()->addMenu("&Edit");
  entry(edit, "mnuEditCopy", "&Copy", [this] { Copy(); }, QKeySequence("Ctrl+C"));
  entry(edit, "mnuEditCut", "Cu&t", [this] { Cut(); }, QKeySequence("Ctrl+X"));
  // No shortcut is set here; Ctrl+V reaches the text box, which pastes by itself.
  entry(edit, "mnuEditPaste", "&Paste Ctrl+V", [this] { Paste(); });
  // Del is shown beside Delete, which does nothing itself: the text takes the key first and deletes.
  entry(edit, "mnuEditDelete", "&Delete", [] {}, QKeySequence(Qt::Key_Delete));
  edit->addSeparator();
  entry(edit, "mnuEditSearch", "&Search", [this] { Search(); }, QKeySequence("Ctrl+F"));
  entry(edit, "mnuEditSearchAgain", "Search &again", [this] { SearchNext(); }, QKeySequence("Ctrl+A"));
  entry(edit, "mnuEditReplace", "&Replace", [this] { Replace(); }, QKeySequence("Ctrl+H"));
  mnuWholeWord_ = edit->addAction("&Whole word");
  mnuWholeWord_->setObjectName("mnuWholeWord");
  mnuWholeWord_->setCheckable(true);
  mnuMatchCase_ = edit->addAction("&Match case");
  mnuMatchCase_->setObjectName("mnuMatchCase");
  mnuMatchCase_->setCheckable(true);
  QMenu* recodes = menuBar()->addMenu("&Recodes");
  entry(recodes, "mnuRecodesAssist", "&Assist", [this] { RecodeAssist(); });
  recodes->addSeparator();
  entry(recodes, "mnuRecodesCheck", "&Check syntax", [this] { CheckOrAttachRecodes(true); });
  entry(recodes, "mnuRecodesAttach", "A&ttach", [this] {
    if (CheckOrAttachRecodes(false)) close();
  });
  QMenu* options = menuBar()->addMenu("&Options");  // hidden, its one entry without a command
  options->menuAction()->setObjectName("mnuOptions");
  options->menuAction()->setVisible(false);
  entry(options, "mnuOptionsFont", "&Font", [] {});
  QMenu* help = menuBar()->addMenu("&Help");
  // Contents is F1: the editor's own page.
  entry(help, "mnuHelpContents", "&Contents", [] { forms::ShowHelp(HelpFile, kHelpId); });
  forms::addHelpKey(this, [] { forms::ShowHelp(HelpFile, kHelpId); });
  entry(help, "mnuHelpSearch", "&Search", [this] {
    std::optional<std::string> key = forms::InputBox("Enter search string.", "Search help contents.");
    if (key && !key->empty() && owner_) owner_->HelpSearch(*key);
  });
  help->addSeparator();
  entry(help, "mnuHelpAbout", "&About", [] { ShowSplash(false); });
  // The size is given in twips and turned into pixels.
  resize(forms::pixels(9000), forms::pixels(6000));
  forms::centreOnScreen(this);
}

FLRT::~FLRT() {
  // Clears the shared search target so that no dialog reaches a deleted editor. The owner is told
  // only if it still exists.
  if (SearchTarget == this) SearchTarget = nullptr;
  if (owner_) owner_->recodeEditorClosing(this);
}

Flimo* FLRT::FlimoOwner() const { return owner_; }

void FLRT::setTips(bool on) {
  tips_ = on;
  RT1_->setToolTip(on ? "Type in recodes or choose menu Recode...Assist for help." : "");
}

// Converts to the single-byte code page and writes each line end as CR LF; for example "a\nb"
// becomes "a\r\nb".
std::string FLRT::fileText() const {
  std::string text = forms::toCp1252(RT1_->toPlainText());
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool FLRT::writeTo(const std::string& path) { return WriteTextFile(path, fileText(), false); }

// Returns true for a key it ran and false otherwise, so the caller can report an unknown key.
bool FLRT::forward(const std::string& key) {
  if (key == "save") Save();
  else if (key == "cut") Cut();
  else if (key == "copy") Copy();
  else if (key == "paste") Paste();
  else if (key == "search") Search();
  else if (key == "next") SearchNext();
  else if (key == "print") PrintObject();
  else return false;
  return true;
}

void FLRT::FileNew() { RT1_->setPlainText(QString()); }

void FLRT::Save() {
  activateWindow();
  std::string name = forms::SaveFileName("", "Recode files|*.rcd", path_);
  // A copy: the window keeps its path and its changed state. A failed write says so.
  if (!name.empty()) writeTo(name);
}

// Qt gives paragraph breaks in selected text as U+2029; they become ordinary line ends on the
// clipboard. An empty selection leaves the clipboard as it was.
void FLRT::Copy() {
  QString selected = RT1_->textCursor().selectedText();
  if (selected.isEmpty()) return;
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(selected.replace(QChar(0x2029), '\n'));
}

void FLRT::Cut() {
  if (RT1_->textCursor().selectedText().isEmpty()) return;
  Copy();
  // The cursor returned is a copy, but removing its selection still edits the document.
  RT1_->textCursor().removeSelectedText();
}

void FLRT::Paste() { RT1_->textCursor().insertText(QApplication::clipboard()->text()); }

void FLRT::PrintObject() { RTPrint(); }

void FLRT::RTPrint() {
  try {
    QPrinter& printer = forms::printer();
    QPainter painter;
    if (!painter.begin(&printer)) throw std::runtime_error("The printer is not available.");
    // A leading empty line is added, so the text starts one line lower on the first page.
    const QStringList lines = (QStringLiteral("\n") + RT1_->toPlainText()).split('\n');
    const int height = painter.fontMetrics().height();
    int y = height;
    for (const QString& line : lines) {
      // A new page starts once y passes the printable height. For example, with a line height of
      // 20 and a page of 100, lines go at 20, 40, 60, 80 and 100, and the next starts a fresh page
      // at 20.
      if (y > painter.viewport().height()) {
        printer.newPage();
        y = height;
      }
      painter.drawText(0, y, line);
      y += height;
    }
    painter.end();
  } catch (const std::exception& e) {
    say(e.what());
  }
}

void FLRT::Zap() { close(); }

// Match case counts 4 and whole word 2, so both checked gives 6.
int FLRT::options() const { return (mnuMatchCase_->isChecked() ? 4 : 0) + (mnuWholeWord_->isChecked() ? 2 : 0); }

void FLRT::notFound(const char* after) {
  say("\"" + CurrentSearchString + "\"" + after);
  RT1_->setFocus();
}

// Runs the shared Find dialog, then searches from the end of the selection, so a hit already
// selected is not found again.
void FLRT::Search() {
  ReplaceMode(false);
  RunFind(this);
  RT1_->setFocus();
  if (CurrentSearchString.empty()) return;
  SearchPosition_ = FindInEditor(RT1_, CurrentSearchString, RT1_->textCursor().selectionEnd(), options());
  if (SearchPosition_ < 0) notFound(" not found.");
}

void FLRT::SearchNext() {
  if (CurrentSearchString.empty()) return Search();
  // Over the replacement when the hit was replaced, over the hit when it was skipped: stepping by
  // the replacement past a skipped hit could find that hit again for ever, or jump over the next.
  int32_t start = SearchPosition_ < 0 ? 0
                                      : SearchPosition_ + int32_t(Replacing && replacedLast_
                                                                      ? ReplaceString.size()
                                                                      : EditorText(CurrentSearchString).size());
  // A start at or past the end of the text is a miss without searching. For example, "cat" at 10
  // replaced by "lion" steps on from 14, while a skipped hit steps on from 13.
  SearchPosition_ = start >= RT1_->toPlainText().size() ? -1 : FindInEditor(RT1_, CurrentSearchString, start, options());
  if (SearchPosition_ < 0) {
    notFound(" not found after this.");
    // After a miss, nothing is left selected for a later insert to overwrite.
    QTextCursor c = RT1_->textCursor();
    c.clearSelection();
    RT1_->setTextCursor(c);
  }
  pump();
}

// The modal Replace dialog sets ReplaceString, Replacing and ReplaceAll on this window. Once it
// returns, Replacing says whether to go on, and the search starts from the top of the text.
void FLRT::Replace() {
  ReplaceMode(false);
  SearchTarget = this;
  {
    nolk2::Replace dialog(this);
    forms::runModal(dialog);
  }
  if (!Replacing) return;
  ReplaceMode(false);
  SearchTarget = this;
  RT1_->setFocus();
  if (!CurrentSearchString.empty()) {
    SearchPosition_ = FindInEditor(RT1_, CurrentSearchString, 0, options());
    pump();
  }
  // No first hit ends the replacement before anything is changed.
  if (SearchPosition_ < 0) Replacing = false;
  if (Replacing && !ReplaceAll) {
    ReplaceMode(true);
    SearchTarget = this;
    RT1_->ensureCursorVisible();
  }
  // In verify mode each hit waits in a nested event loop until verify, a verify-bar button or an
  // Alt key, clears Holding_. With Replace all, no wait happens and every hit is replaced.
  while (Replacing) {
    replacedLast_ = false;
    if (!ReplaceAll) {
      ReplaceVerified_ = false;
      Holding_ = true;
      RT1_->setFocus();
      while (Holding_) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (ReplaceAll || ReplaceVerified_) {
      // Inserting at the text cursor replaces whatever it has selected. replacedLast_ then tells
      // SearchNext to step over the replacement.
      RT1_->textCursor().insertText(ReplaceString);
      replacedLast_ = true;
    }
    SearchNext();
    if (SearchPosition_ < 0) Replacing = false;
  }
  replacedLast_ = false;
  ReplaceMode(false);
}

// Ends the wait of the replace loop and records the answer. Replace all or stop also hides the
// verify bar.
void FLRT::verify(bool replace, bool stop, bool all) {
  Holding_ = false;
  ReplaceVerified_ = replace;
  if (all) ReplaceAll = true;
  if (stop) Replacing = false;
  if (all || stop) ReplaceMode(false);
  pump();
}

void FLRT::ReplaceMode(bool OnFlag) {
  // Clearing Holding_ here ends any wait still running in the replace loop.
  Holding_ = false;
  Toolbar2_->setVisible(OnFlag);
  const char* tips[] = {"Current highlighted text is replaced.", "Do not replace this occurrence.",
                        "Stop verification and replace all other occurrences.", "Stop replacing."};
  const QList<QPushButton*> buttons = Toolbar2_->findChildren<QPushButton*>();
  for (int i = 0; i < buttons.size() && i < 4; ++i) buttons[i]->setToolTip(tips[i]);
  pump();
}

bool FLRT::CheckOrAttachRecodes(bool checkOnly) {
  // The file is saved first, so the check reads what is on screen; the text then counts as
  // unchanged.
  writeTo(path_);
  TextIsChanged = false;
  tabctl::Tab* tab = owner_ ? owner_->Tab1() : nullptr;
  // Real codes written with a decimal point are read as the records hold them: the check says what
  // they mean, and an attach goes on only when the user takes them as written.
  const bool ok = tab && tab->AttachRecodes(path_, true);
  if (ok && !TellRecodeAdvice(*tab, !checkOnly)) return false;
  if (ok && (checkOnly || tab->AttachRecodes(path_, false))) {
    say("Success");
    return true;
  }
  forms::Beep();
  // Without a Tab, only the beep sounds. With one, the error shows its text, column and line, and
  // the caret moves to the error's offset.
  if (tab) {
    say("Error: " + tab->RecodeErrorText() + ", " + std::to_string(tab->RecodeErrorColumn()) + " : " +
        std::to_string(tab->RecodeErrorLine()));
    PutCaretAtFileOffset(RT1_, tab->RecodeErrorOffset());
  }
  return false;
}

// Without an owner there is nothing to build a recode from, so the command does nothing. A
// non-empty answer is inserted at the caret.
void FLRT::RecodeAssist() {
  if (!owner_) return;
  try {
    std::string result = AskRecodeDefinition(*owner_->Tab1(), owner_->FieldsAndRecodes(), owner_->tipsOn(), HelpFile);
    if (!result.empty()) RT1_->textCursor().insertText(EditorText(result));
  } catch (const automation::ComError& e) {
    say(e.description());
  }
}

void FLRT::closeEvent(QCloseEvent* event) {
  // closed_ makes the owner's notice and the save question happen once, even if close events
  // repeat.
  if (!closed_) {
    closed_ = true;
    if (owner_) owner_->recodeEditorClosing(this);
    if (TextIsChanged && nolk::AskYesNo(true, "OK to save?", path_ + " has changed.")) writeTo(path_);
  }
  event->accept();
}

void FLRT::changeEvent(QEvent* event) {
  // Each time this window becomes active, the owner's toolbar switches to the editor's buttons.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && owner_) owner_->SetButtonsToRecodeEditor();
  QMainWindow::changeEvent(event);
}

bool FLRT::eventFilter(QObject* watched, QEvent* event) {
  // While a replacement waits for its answer, typing is discarded and Alt+R, N, A, C answer.
  if (watched == RT1_ && Holding_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() == Qt::AltModifier) {
      switch (key->key()) {
        case Qt::Key_R: verify(true, false, false); break;
        case Qt::Key_N: verify(false, false, false); break;
        case Qt::Key_A: verify(true, false, true); break;
        case Qt::Key_C: verify(false, true, false); break;
        default: break;
      }
    }
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace nolk2
