// The export windows: connecting, the server's reports, stopping, disconnecting, the offer to open
// what was written, and the menus.
#include "ExportChild.h"

#include <QFocusEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Globals.h"
#include "Nolk2Client.h"
#include "MDI.h"
#include "Openers.h"
#include "Searches.h"
#include "SetChild.h"
#include "Shared.h"
#include "ViewerMenus.h"
#include "forms.h"
#include "fundo2.h"
#include "fylo2.h"
#include "prompt.h"

namespace nolk2 {

namespace {

// False when there is no frame.
bool tipsButton() {
  MDI* frame = MDI::instance();
  return frame && frame->tipsOn();
}

const char* progId(ExportChild::Kind kind) {
  return kind == ExportChild::Kind::Ascii ? "NolkASCXServer.Export" : "NolkDBXServer.Export";
}

}  // namespace

// The text is cut at its last '>'. "a>b.mdb>T" leaves "a>b.mdb" in path and gives "T". "x>" gives
// "" but still sets path to "x".
std::string SplitTableName(const std::string& text, std::string& path) {
  const std::size_t at = text.rfind('>');
  if (at == std::string::npos) return {};
  path = text.substr(0, at);
  return text.substr(at + 1);
}

// A function-local static made on first call. It is returned by reference, so a test can assign
// another factory and every later connection uses it.
std::function<automation::ObjectPtr(const std::string&)>& ExportChild::serverFactory() {
  static std::function<automation::ObjectPtr(const std::string&)> factory = [](const std::string& id) {
    return automation::createObject(id);
  };
  return factory;
}

ExportChild::ExportChild(Kind kind)
    : Form(kind == Kind::Ascii ? QStringLiteral("ASCXChild") : QStringLiteral("DBXChild")), kind_(kind) {
  // The progress panel puts Stop beside the bar. Stop stays disabled until the server reports its
  // first name.
  Progress_ = new QFrame(this);
  Progress_->setObjectName(QStringLiteral("Progress"));
  static_cast<QFrame*>(Progress_)->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  StopButton_ = new QPushButton(QStringLiteral("Stop"), Progress_);
  StopButton_->setObjectName(QStringLiteral("StopButton"));
  StopButton_->setEnabled(false);
  bar_ = new QProgressBar(Progress_);
  bar_->setObjectName(QStringLiteral("ProgressBar"));
  // Tenths of a percent: ExportProgress sets percent × 10, so 37.25% gives 373.
  bar_->setRange(0, 1000);
  bar_->setValue(0);
  bar_->setFormat(QStringLiteral("%p%"));
  auto* top = new QHBoxLayout(Progress_);
  top->addWidget(StopButton_);
  top->addWidget(bar_, 1);
  top->setAlignment(Qt::AlignTop);
  RecordsDone_ = new QLabel(QStringLiteral("Invoking NOLK export component...please wait."), this);
  RecordsDone_->setObjectName(QStringLiteral("RecordsDone"));
  RecordsDone_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  RecordsDone_->setWordWrap(true);
  RecordsDone_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Progress_, 1);
  layout->addWidget(RecordsDone_, 1);
  // Stop closes the window, and the close (queryUnload) ends the export.
  connect(StopButton_, &QPushButton::clicked, this, [this] { unloadForm(); });

  QMenu* file = new QMenu(QStringLiteral("&File"), this);
  file->setObjectName(QStringLiteral("mnuFile"));
  addFileNew(file);
  addFileOpen(file, "Selecting a txt file.");
  addItem(file, "mnuClose", "&Close", [this] { unloadForm(); });
  file->addSeparator();
  addFileExit(file);
  QMenu* search = new QMenu(QStringLiteral("&Search"), this);
  search->setObjectName(QStringLiteral("mnuSearch"));
  addItem(search, "mnuGlobalDocumentSearch", "All d&ocuments in set", [this] { GlobalDocumentSearch(); },
          QKeySequence(Qt::CTRL | Qt::Key_O));
  addItem(search, "mnuGlobalFieldLabelsSearch", "All field l&abels in set", [this] { SearchAllFieldLabels(); },
          QKeySequence(Qt::CTRL | Qt::Key_A));
  addItem(search, "mnuGlobalCodeLabelsSearch", "All &code labels in set", [this] { SearchAllCodeLabels(); });
  menus_ = {file, search, windowMenu(this, QKeySequence()), helpMenu(this)};
}

ExportChild::~ExportChild() = default;

void ExportChild::setSetChildForm(SetChild* form) { SetChildForm_ = form; }

QList<QMenu*> ExportChild::formMenus() const { return QList<QMenu*>(menus_.begin(), menus_.end()); }

void ExportChild::setTips(bool on) {
  Form::setTips(on);
  Progress_->setToolTip(on ? QStringLiteral("Percentage of records exported is shown here. Close this window to end export.")
                           : QString());
  RecordsDone_->setToolTip(on ? QStringLiteral("Count of records exported is shown here. Close this window to end export.")
                              : QString());
}

QString ExportChild::statusText() const { return RecordsDone_->text(); }

// Each activation while unconnected and not closing tries to connect again. A refused or failed
// attempt leaves IsConnected_ false, so the next activation retries with a new client and server.
void ExportChild::formActivate() {
  if (MDI* frame = MDI::instance()) {
    if (kind_ == Kind::Ascii) frame->SetButtonsToASCXChild();
    else frame->SetButtonsToDBXChild();
  }
  if (!IsConnected_ && !closing_) ConnectExportServer();
}

void ExportChild::focusInEvent(QFocusEvent* event) {
  if (MDI* frame = MDI::instance()) frame->fieldInfo()->hide();
  Form::focusInEvent(event);
}

void ExportChild::serverError(const automation::ComError& e) {
  forms::setBusy(false);
  prompt::message(e.description(), prompt::Icon::Critical, prompt::Buttons::OK,
                  kind_ == Kind::Ascii ? "ASCXServer Error" : "DBXServer Error");
}

void ExportChild::ConnectExportServer() {
  // Reset for each attempt, so an ending reported by an earlier server does not carry over.
  ending_ = automation::kRunDone;
  forms::setBusy(true);
  bool accepted = false;
  try {
    CallbackClient_ = std::make_shared<Nolk2ClientClass>(forms::toCp1252(Tag_));
    ExportServer_ = serverFactory()(progId(kind_));
    // The server's answer says whether it took the client. Only after that is the window
    // connected.
    accepted = automation::call(ExportServer_, "AddObjectReference", CallbackClient_).toBool();
    if (!accepted) {
      // The next activation starts again with a new client and a new server.
      ExportServer_.reset();
      CallbackClient_.reset();
      forms::setBusy(false);
      return;
    }
    IsConnected_ = true;
    // An empty set path is passed when the set window has closed.
    automation::call(ExportServer_, "Create", forms::toCp1252(Tag_), SetChildForm_ ? SetChildForm_->fn() : std::string(), DatName_);
    automation::call(ExportServer_, "Go");
    // The server's own window is up: what happens next happens there.
    if (CreatedNames_.empty())
      RecordsDone_->setText(QStringLiteral("The export's own window asks for the fields, the records and the target; "
                                           "its Export...Start begins the export. Closing this window ends it."));
    forms::setBusy(false);
  } catch (const automation::ComError& e) {
    serverError(e);
    if (!accepted) {
      ExportServer_.reset();
      CallbackClient_.reset();
      return;
    }
    AbandonServer(ExportServer_, CallbackClient_);
    IsConnected_ = false;
    ExportServer_.reset();
    CallbackClient_.reset();
  }
}

// Names are appended in the order reported, with no duplicate check, so a name reported twice is
// offered twice.
void ExportChild::ExportName(const QString& nm) {
  StopButton_->setEnabled(true);
  CurrentExportName_ = forms::toCp1252(nm);
  CreatedNames_.push_back(CurrentExportName_);
  RecordsDone_->setText(forms::fromCp1252("Exporting " + CurrentExportName_ + "."));
}

// The suffix stays in the progress text until the server reports another one.
void ExportChild::ExportSubProcess(const QString& text) { SubProcessSuffix_ = forms::toCp1252(text); }

void ExportChild::ExportProgress(int todo, int done) {
  if (todo != 0 && done != 0) {
    percent_ = double(done) / double(todo) * 100.0;
    RecordsDone_->setText(forms::fromCp1252("Exported " + std::to_string(done) + " of " + std::to_string(todo) + " to " +
                            CurrentExportName_ + SubProcessSuffix_ + "."));
  } else {
    percent_ = 0;
    RecordsDone_->setText(QStringLiteral("Loading"));
  }
  bar_->setValue(int(std::lround(std::clamp(percent_, 0.0, 100.0) * 10)));
}

// Without a server this does nothing. A ComError leaves the window connected. Refused leaves the
// fields as they are but still closes the window; only Released drops the server.
void ExportChild::Disconnect() {
  if (!ExportServer_) return;
  forms::setBusy(true);
  Release answer = Release::Refused;
  try {
    answer = ReleaseServer(ExportServer_, CallbackClient_);
  } catch (const automation::ComError& e) {
    serverError(e);
    return;
  }
  if (answer == Release::StillBusy) {
    forms::setBusy(false);
    return;  // the warning has been shown; the window stays connected
  }
  if (answer == Release::Released) {
    IsConnected_ = false;
    CallbackClient_.reset();
    ExportServer_.reset();
  }
  forms::setBusy(false);
  setFocus();
  // Reached from queryUnload through EndExport, closing_ is already set, so no second close
  // starts.
  if (!closing_) unloadForm();  // inside a close under way, that close goes on
}

// The second argument is not used.
void ExportChild::ServerEnding(int ending, int) { ending_ = ending; }

// If Endit fails, Disconnect is skipped and the server is kept.
void ExportChild::EndExport() {
  if (!ExportServer_) return;
  try {
    automation::call(ExportServer_, "Endit");
  } catch (const automation::ComError& e) {
    serverError(e);
    return;
  }
  Disconnect();
}

// The first call sets closing_ before ending the export, so the Disconnect inside it does not
// close again. Every later call returns at once. The close is never refused.
bool ExportChild::queryUnload() {
  if (closing_) return true;
  closing_ = true;
  EndExport();
  offerNames();
  return true;
}

void ExportChild::offerNames() {
  const std::size_t n = CreatedNames_.size();
  std::string word = "file";
  // "table" only for a database run whose first name holds '>'.
  if (kind_ == Kind::DataBase && n > 0 && CreatedNames_.front().find('>') != std::string::npos) word = "table";
  // A run that named nothing began nothing: no output can be incomplete, and whatever stopped it
  // (a refusal, File > Exit in the server) has said so there.
  if (n == 0) return;
  if (ending_ == automation::kRunFailed || ending_ == kServerEnded) {
    // Nothing is offered that may not be there, or not be whole.
    prompt::message(std::string(ending_ == kServerEnded ? "The export server ended before the export was done"
                                                        : "The export failed") +
                        ": its " + word + "s are incomplete or missing.",
                    prompt::Icon::Warning, prompt::Buttons::OK,
                    kind_ == Kind::Ascii ? "ASCXServer Error" : "DBXServer Error");
    return;
  }
  // With 3 names: "3 files have been created."
  const std::string title =
      std::to_string(n) + " " + word + (n == 1 ? " has been created." : "s have been created.");
  // The statistical files beside an ASCII export are for the programs that read them; a text
  // window would show their bytes. The offer says which files it opens and which it leaves.
  std::vector<std::string> texts, binaries;
  // Binaries can only come from an ASCII run, since isStatisticalFile is false for a database run.
  for (const std::string& name : CreatedNames_) (isStatisticalFile(name) ? binaries : texts).push_back(name);
  if (binaries.empty()) {
    std::string question = n == 1 ? "Open this " + word + "?" : "Open these " + word + "s?";
    if (kind_ == Kind::Ascii && n >= 128)
      question += "  It is NOT recommended that you open these files at one time...you will probably run out of memory!";
    if (!AskYesNo(true, question, title)) return;
    // Each open is guarded on its own, so one failure shows its message and the rest still open.
    for (const std::string& name : CreatedNames_) guarded([&] { openName(name); });
    return;
  }
  // "the text file a.txt", "the 2 text files (a.txt, a.sps)"
  auto listed = [](const std::vector<std::string>& names, const std::string& kind) {
    if (names.size() == 1) return "the " + kind + " file " + fylo2::fileName(names.front());
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + fylo2::fileName(name);
    return "the " + std::to_string(names.size()) + " " + kind + " files (" + out + ")";
  };
  std::string left = listed(binaries, "statistical") +
                     (binaries.size() == 1 ? " is a binary file for SPSS, Stata or SAS: open it there, not here."
                                           : " are binary files for SPSS, Stata or SAS: open them there, not here.");
  // Capitalises the leading "the", because the list starts the sentence.
  left[0] = 'T';
  if (texts.empty()) {
    prompt::message(left, prompt::Icon::Information, prompt::Buttons::OK, title);
    return;
  }
  std::string question = "Open " + listed(texts, "text") + "?";
  if (texts.size() >= 128)
    question += "  It is NOT recommended that you open these files at one time...you will probably run out of memory!";
  // The question and the note about the statistical files share one box.
  if (!AskYesNo(true, question + "\n\n" + left, title)) return;
  for (const std::string& name : texts) guarded([&] { openName(name); });
}

// The suffix check ignores case, so "OUT.SAV" counts.
bool ExportChild::isStatisticalFile(const std::string& name) const {
  if (kind_ != Kind::Ascii) return false;
  for (const char* binary : {".sav", ".zsav", ".dta", ".xpt"})
    if (fundo2::endsWithIgnoringCase(name, binary)) return true;
  return false;
}

// A DataBase name with a table part is never shown as text. One without '>' opens a text window
// only if it ends in "txt" (any case); every other name opens a table window.
void ExportChild::openName(const std::string& name) {
  std::string path = name;
  const std::string table = kind_ == Kind::DataBase ? SplitTableName(name, path) : std::string();
  // A table inside a database file is never a text file, whatever its name ends in.
  if (kind_ == Kind::Ascii || (path == name && fundo2::endsWithIgnoringCase(name, "txt"))) {
    if (isStatisticalFile(name)) return;  // never shown as text
    OpenRTChild(name, nullptr);
    return;
  }
  // The stem and extension at the last dot: "data.2000.dbf" is "data.2000" and "dbf".
  const std::string file = fylo2::fileName(path);
  // "C:\out\data.2000.DBF>T" gives stem "data.2000", extension "dbf" (lowercased) and table "T". A
  // file name with no dot gives the whole name as stem and an empty extension.
  const std::size_t dot = file.rfind('.');
  std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : fundo2::lower(file.substr(dot + 1));
  OpenDBChild(GetPath(path), stem, ext, table);
}

void ExportChild::ActivateSet() {
  SetChild* set = SetChildForm_;
  if (!set) return;
  // The set window's subwindow is raised before it takes focus. Nothing happens once the set
  // window is gone.
  if (QMdiSubWindow* w = set->subWindow()) w->raise();
  set->setFocus();
}

void ExportChild::ChildOpen() {
  // Pops up the Open submenu, found by the object name that addFileOpen gives it.
  if (QMenu* open = findChild<QMenu*>(QStringLiteral("mnuOpen"))) PopupMenu(open);
}
// The set window pointer is null here once that window has closed.
void ExportChild::GlobalDocumentSearch() { SearchAllDocumentsOfSet(SetUsage_, SetChildForm_); }
void ExportChild::SearchAllFieldLabels() { SearchAllFieldLabelsOfSet(SetUsage_, SetChildForm_); }
void ExportChild::SearchAllCodeLabels() { SearchAllCodeLabelsOfSet(SetUsage_, SetChildForm_); }

namespace ExportSupport {

namespace {

// Nothing opens without a dat or a set window. The counter is read before NextWindowNumber is
// called for the caption, so the tag uses the counter's value at that moment.
ExportChild* open(ExportChild::Kind kind, SetChild* setWindow, const std::string& dat) {
  if (dat.empty() || !setWindow) return nullptr;
  forms::setBusy(true);
  auto* w = new ExportChild(kind);
  const bool ascii = kind == ExportChild::Kind::Ascii;
  const int n = WindowCounter;
  w->setCaption(forms::fromCp1252(dat + ", " + (ascii ? "Exporting ascii, " : "Exporting data base, ") + forms::toCp1252(setWindow->windowTitle()) +
                  NextWindowNumber()));
  w->setTag(QString::fromLatin1(ascii ? "ASCX%1" : "DBX%1").arg(n));
  w->setSetUsage(setWindow->Usage());
  w->setDatName(dat);
  w->setSetChildForm(setWindow);
  w->setTips(tipsButton());
  forms::setBusy(false);
  // Inside the frame's area when there is a frame, otherwise a top-level window. The server starts
  // on the window's first activation, not here.
  if (MDI* frame = MDI::instance()) frame->addChild(w)->show();
  else w->show();
  return w;
}

}  // namespace

ExportChild* OpenASCXChild(SetChild* setWindow, const std::string& dat) {
  return open(ExportChild::Kind::Ascii, setWindow, dat);
}
ExportChild* OpenDBXChild(SetChild* setWindow, const std::string& dat) {
  return open(ExportChild::Kind::DataBase, setWindow, dat);
}

}  // namespace ExportSupport

}  // namespace nolk2
