// The dat window: the records of one dat of a set in the Dat control, with record searches, label
// searches and their hits, and the position, selection and field panels of the status bar. Each
// step of the window's start goes on when one before it failed, and the window closes its dat as it
// unloads, before the set window closes the set.
#include "DatChild.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QMdiArea>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "DatCtrl.h"
#include "Globals.h"
#include "MDI.h"
#include "Openers.h"
#include "ScopeDialogs.h"
#include "Searches.h"
#include "SetChild.h"
#include "Shared.h"
#include "Usage.h"
#include "ViewerMenus.h"
#include "forms.h"
#include "fundo2.h"
#include "nolk.h"
#include "prompt.h"

namespace nolk2 {
namespace {

// Shown while no search has hits. The hits tip replaces it after a search finds records.
const char* const kDblClickTip = "Search by double clicking a field.";
const char* const kHitsTip = "Use search buttons to move to other record matches.";

using fundo2::trim;

bool tipsButton() {
  // Tips count as off when there is no frame.
  MDI* frame = MDI::instance();
  return frame && frame->tipsOn();
}

void setPanel(int i, const std::string& text) {
  // The dat's strings are CP1252 bytes and are converted for the panel. Without a frame the text
  // is dropped.
  if (MDI* frame = MDI::instance()) frame->panel(i)->setText(forms::fromCp1252(text));
}

// Each step goes on when one before it failed.
template <class F>
void step(F&& f) {
  // Any exception is swallowed, not only the engine's, so each later step still runs.
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

DatChild::DatChild() : Form(QStringLiteral("DatChild")) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Dat1_ = new controls::DatCtrl(this);
  Dat1_->setObjectName(QStringLiteral("Dat1"));
  // The filter lets a focus change into the grid redraw the status panels.
  Dat1_->installEventFilter(this);
  layout->addWidget(Dat1_);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(9);
  Dat1_->setFont(font);
  setWindowTitle(QStringLiteral("DatChild"));

  connect(Dat1_, &controls::ViewerCtrl::Moved, this, [this] {
    // Every move of the cursor rewrites the position panel and the field-info box.
    ShowPosition();
    ShowFieldInfo();
  });
  connect(Dat1_, &controls::ViewerCtrl::Selected, this, &DatChild::ShowSelection);
  connect(Dat1_, &controls::ViewerCtrl::KeyDown, this, [this](int16_t& key, int16_t shift) { keyDown(key, shift); });
  // Character keys do nothing here but beep.
  connect(Dat1_, &controls::ViewerCtrl::KeyPress, this, [](int16_t&) { forms::Beep(); });
  // A double click searches the records where the key field under the cursor has its code.
  connect(Dat1_, &controls::ViewerCtrl::DblClick, this, [this] { guarded([this] { keyFieldSelection(); }); });
  connect(Dat1_, &controls::ViewerCtrl::Click, this, [] {
    if (MDI* frame = MDI::instance()) frame->fieldInfo()->show();
  });
  connect(Dat1_, &controls::ViewerCtrl::MouseUp, this, [this](int16_t button, int16_t, int32_t, int32_t) {
    // Button 2 opens the RTPopup menu.
    if (button == 2) PopupMenu(mnuRtPopup_);
  });
  buildMenus();
}

DatChild::~DatChild() = default;

std::string DatChild::helpFile() const {
  MDI* frame = MDI::instance();
  return frame ? frame->helpFile() : std::string();
}

void DatChild::buildMenus() {
  mnuFile_ = new QMenu(QStringLiteral("&File"), this);
  mnuFile_->setObjectName(QStringLiteral("mnuFile"));
  addFileNew(mnuFile_);
  mnuOpen_ = addFileOpen(mnuFile_, "Selecting a text file.");
  addItem(mnuFile_, "mnuClose", "&Close", [this] { unloadForm(); });
  mnuFile_->addSeparator();
  addFileExit(mnuFile_);

  mnuEdit_ = new QMenu(QStringLiteral("&Edit"), this);
  mnuEdit_->setObjectName(QStringLiteral("mnuEdit"));
  addItem(mnuEdit_, "mnuCopy", "&Copy", [this] { Copy(); }, QKeySequence(Qt::CTRL | Qt::Key_C));
  addItem(mnuEdit_, "mnuGoToRecord", "&Go to record", [this] { GoToRecord(); }, QKeySequence(Qt::CTRL | Qt::Key_G));
  addItem(mnuEdit_, "mnuGoToField", "Go to f&ield", [this] { GoToField(); }, QKeySequence(Qt::CTRL | Qt::Key_I));
  mnuEdit_->addSeparator();
  mnuColumnSelect_ = addItem(mnuEdit_, "mnuColumnSelect", "Co&lumn select", [this] {
    // The menu's check state becomes the grid's column-select mode, 1 or 0.
    Dat1_->setColumnSelect(mnuColumnSelect_->isChecked() ? 1 : 0);
  }, QKeySequence(Qt::CTRL | Qt::Key_B));
  mnuColumnSelect_->setCheckable(true);

  mnuSearch_ = new QMenu(QStringLiteral("&Search"), this);
  mnuSearch_->setObjectName(QStringLiteral("mnuSearch"));
  addItem(mnuSearch_, "mnuSearchData", "&Data", [this] { Search(); }, QKeySequence(Qt::CTRL | Qt::Key_F));
  mnuSearch_->addSeparator();
  addItem(mnuSearch_, "mnuFirst", "F&irst", [this] { SearchFirst(); }, QKeySequence(Qt::Key_F3));
  addItem(mnuSearch_, "mnuPrev", "&Prev", [this] { SearchPrev(); }, QKeySequence(Qt::Key_F4));
  addItem(mnuSearch_, "mnuNext", "&Next", [this] { SearchNext(); }, QKeySequence(Qt::Key_F5));
  addItem(mnuSearch_, "mnuLast", "&Last", [this] { SearchLast(); }, QKeySequence(Qt::Key_F6));
  mnuSearch_->addSeparator();
  addItem(mnuSearch_, "mnuFieldLabels", "Fi&eld labels", [this] { SearchFieldLabels(""); },
          QKeySequence(Qt::CTRL | Qt::Key_E));
  addItem(mnuSearch_, "mnuCodeLabels", "&Code labels", [this] { SearchDatCodeLabels(""); });
  mnuSearch_->addSeparator();
  addItem(mnuSearch_, "mnuGlobalFieldLabelsSearch", "All field l&abels in set", [this] { SearchAllFieldLabels(); },
          QKeySequence(Qt::CTRL | Qt::Key_A));
  addItem(mnuSearch_, "mnuGlobalCodeLabelsSearch", "All &code labels in set", [this] { SearchAllCodeLabels(); });
  addItem(mnuSearch_, "mnuGlobalDocumentSearch", "All d&ocuments in set", [this] { GlobalDocumentSearch(); },
          QKeySequence(Qt::CTRL | Qt::Key_O));

  mnuOptions_ = new QMenu(QStringLiteral("&Options"), this);
  mnuOptions_->setObjectName(QStringLiteral("mnuOptions"));
  mnuShowExtended_ = addItem(mnuOptions_, "mnuShowExtended", "&Show extended field outline", [this] {
    Dat1_->setShowExtendedLocation(mnuShowExtended_->isChecked());
  });
  mnuShowExtended_->setCheckable(true);
  // Checked from the start to match OpenDatChild, which turns the grid's extended outline on.
  mnuShowExtended_->setChecked(true);

  // Ctrl+V is paste everywhere else: Tile vertically has no key here.
  mnuWindow_ = windowMenu(this, QKeySequence());
  mnuHelp_ = helpMenu(this);

  mnuRtPopup_ = new QMenu(QStringLiteral("RTPopup"), this);
  mnuRtPopup_->setObjectName(QStringLiteral("mnuRtPopup"));
  addItem(mnuRtPopup_, "mnuPopCopy", "Copy", [this] { Copy(); });
  addItem(mnuRtPopup_, "mnuPopGoToRecord", "Go to record", [this] { GoToRecord(); });
  addItem(mnuRtPopup_, "mnuPopGoToField", "Go to field", [this] { GoToField(); });
  mnuRtPopup_->addSeparator();
  addItem(mnuRtPopup_, "mnuPopFirst", "First", [this] { SearchFirst(); });
  addItem(mnuRtPopup_, "mnuPopPrev", "Prev", [this] { SearchPrev(); });
  addItem(mnuRtPopup_, "mnuPopNext", "Next", [this] { SearchNext(); });
  addItem(mnuRtPopup_, "mnuPopLast", "Last", [this] { SearchLast(); });
  mnuRtPopup_->addSeparator();
  addItem(mnuRtPopup_, "mnuPopFieldLabels", "Search field labels", [this] { SearchFieldLabels(""); });
  addItem(mnuRtPopup_, "mnuPopCodeLabels", "Search code labels", [this] { SearchDatCodeLabels(""); });
}

QList<QMenu*> DatChild::formMenus() const {
  return {mnuFile_, mnuEdit_, mnuSearch_, mnuOptions_, mnuWindow_, mnuHelp_};
}

void DatChild::formActivate() {
  if (MDI* frame = MDI::instance()) frame->SetButtonsToDatChild();
  // The viewer takes the focus with its window: its status replaces what the buttons cleared.
  ShowStatus();
}

void DatChild::focusInEvent(QFocusEvent* event) {
  // The field-info box belongs to dat windows, and DBChild hides it again on focus.
  if (MDI* frame = MDI::instance()) frame->fieldInfo()->show();
  Form::focusInEvent(event);
}

bool DatChild::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Dat1_ && event->type() == QEvent::FocusIn) {
    if (MDI* frame = MDI::instance()) frame->fieldInfo()->show();
    // Another window may have written the panels since, so all four are redrawn.
    ShowStatus();
  }
  return Form::eventFilter(watched, event);
}

void DatChild::formUnload() {
  nolk::Usage usage;
  // Each collection is emptied in its own step, so a failure with the first still empties the
  // second.
  step([&] { usage.EmptyCollection(AllFieldsAndLabels); });
  step([&] { usage.EmptyCollection(KeyFieldsAndLabels); });
  // The grid closes its dat now, as an unloaded form's controls do: the set window closes the set
  // right after its windows, long before Qt deletes this one.
  delete Dat1_;
  // Set to null once the grid is deleted, so the window no longer holds the freed pointer.
  Dat1_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Properties

void DatChild::setDatUsage(int usage) {
  DatUsage_ = usage;
  nolk::Usage u;
  // New empty collections replace the old ones before filling. A failed fill leaves its collection
  // empty, and the other is still filled.
  AllFieldsAndLabels = std::make_shared<automation::Collection>();
  KeyFieldsAndLabels = std::make_shared<automation::Collection>();
  // Filled with "a" for AllFieldsAndLabels and "k" for KeyFieldsAndLabels. Go to field and the
  // record-search dialog read them.
  step([&] { u.GetFieldsAndLabels(usage, "a", AllFieldsAndLabels); });
  step([&] { u.GetFieldsAndLabels(usage, "k", KeyFieldsAndLabels); });
}

void DatChild::setSetUsage(int usage) {
  // Zero means not set yet, so only the first nonzero value is taken. A later call keeps it and
  // shows a message.
  if (SetUsage_ == 0) SetUsage_ = usage;
  else prompt::message("SetUsage for DatChild already set.", prompt::Icon::None);
}

void DatChild::setSetChildForm(SetChild* form) { SetChildForm_ = form; }
SetChild* DatChild::setChildForm() const { return SetChildForm_; }

void DatChild::setTips(bool on) {
  Form::setTips(on);
  Dat1_->setToolTip(on ? QString::fromLatin1(kDblClickTip) : QString());
}

// ---------------------------------------------------------------------------------------------
// Status panels

void DatChild::UpdateFound() {
  // For example, query "AGE=3" on its 2nd of 7 hits shows "AGE=3:2 of 7". A query without hits
  // shows "AGE=3:None", and no query leaves the panel empty.
  if (Dat1_->Found() != 0)
    setPanel(1, Dat1_->QueryString() + ":" + std::to_string(Dat1_->OfCount()) + " of " +
                    std::to_string(Dat1_->Found()));
  else if (!Dat1_->QueryString().empty())
    setPanel(1, Dat1_->QueryString() + ":None");
  else
    setPanel(1, "");
}

void DatChild::ShowPosition() {
  // The record of the cursor, as the field panel names it: the top row is one above a hit and
  // stays put while the cursor moves on the screen or is clicked elsewhere.
  setPanel(2, "line:" + std::to_string(Dat1_->FieldRn()) + " of " + std::to_string(Dat1_->Count()) +
                  ", col:" + std::to_string(Dat1_->Offset() + 1) + " ");
  ShowFieldInfo();
}

void DatChild::ShowSelection() {
  std::string text;
  // Lines and columns in the one form the position and field panels use ("line:3, col:21"), a
  // range as "first-last".
  if (Dat1_->SelTop() != 0) {
    text = "line:" + std::to_string(Dat1_->SelTop());
    if (Dat1_->SelBottom() != Dat1_->SelTop()) text += "-" + std::to_string(Dat1_->SelBottom());
    text += ", col:" + std::to_string(Dat1_->SelLeft());
    if (Dat1_->SelRight() != Dat1_->SelLeft()) text += "-" + std::to_string(Dat1_->SelRight());
  }
  setPanel(3, text);
}

void DatChild::ShowFieldInfo() {
  std::string text;
  std::string error;
  // Each piece is read on its own: a piece that throws is left out and the rest are still
  // appended. Only the last error is kept and shown once, after the box is written.
  auto piece = [&](auto f) {
    try {
      text += f();
    } catch (const std::exception& e) {
      error = e.what();
    }
  };
  piece([&] { return Dat1_->FieldLabel() + "; "; });
  piece([&] { return Dat1_->FieldName() + "="; });
  piece([&] { return Dat1_->Code() + "; "; });
  piece([&] { return Dat1_->CodeLabel() + "; "; });
  piece([&] {
    return "(line:" + std::to_string(Dat1_->FieldRn()) + ", col:" + std::to_string(Dat1_->FieldOffset() + 1) + ")";
  });
  if (MDI* frame = MDI::instance()) frame->fieldInfo()->setText(forms::fromCp1252(text));
  if (!error.empty()) prompt::message("Error: " + error, prompt::Icon::None);
}

void DatChild::ShowStatus() {
  // The panels are written in order 4, 2 with the field box, 3, then 1.
  setPanel(4, Dat1_->DatLabel() + " ");
  ShowPosition();
  ShowSelection();
  UpdateFound();
}

// ---------------------------------------------------------------------------------------------
// Record search and hits

void DatChild::moveToHit(int32_t hit) {
  // The top row is set one above the hit, so the hit shows on the second row unless it is record
  // 1. For example, hit 40 gives top row 39 and field row 40.
  Dat1_->setRn(hit == 1 ? 1 : hit - 1);
  Dat1_->setFieldRn(hit);
}

void DatChild::SearchRecords(const std::string& preset) {
  nolk::Usage usage;
  // The query dialog opens holding preset. An empty result after the line breaks are stripped
  // means it was cancelled.
  std::string text = usage.BuildQuery(Dat1_->DatUsage(), KeyFieldsAndLabels, preset, tipsButton(),
                                      "Searching records in " + Dat1_->DatName(), 1009, helpFile());
  text = StripCRLF(text, true);
  if (text.empty()) return;
  text = StripCRLF(text, true);
  // An expression the engine refuses is never searched: it is read on a handle of its own first,
  // so that one box says why and the search before it stays, with its count.
  std::string refused;
  // A refused expression is reported and not run. UpdateFound then shows the earlier search, which
  // stays with its count.
  if (!Readable(text, refused)) {
    prompt::message(NotSearchedMessage(text, refused), prompt::Icon::None);
    UpdateFound();
    return;
  }
  int32_t n;
  {
    forms::BusyCursor busy;
    // n is the query's result. Nonzero with hits moves to the first hit.
    n = Dat1_->Query(text);
  }
  if (n != 0) {
    if (Dat1_->Found() != 0) moveToHit(Dat1_->QueryFirst());
    if (Tips()) Dat1_->setToolTip(QString::fromLatin1(kHitsTip));
  } else if (Dat1_->QueryFailed()) {
    prompt::message(NotSearchedMessage(text, ""), prompt::Icon::None);
  } else {
    if (Tips()) Dat1_->setToolTip(QString::fromLatin1(kDblClickTip));
    prompt::message("\"" + trim(text) + "\" found no records.", prompt::Icon::None);
  }
  // The hits panel is updated on every outcome that reached the query.
  UpdateFound();
}

bool DatChild::Readable(const std::string& text, std::string& refused) {
  // When DatUsage is 0 the check is skipped, and the grid's own query reports problems.
  if (Dat1_->DatUsage() == 0) return true;  // the grid's own query reports what it meets
  prompt::QuietScope quiet;
  const bool readable = nolk::Usage().QueryReads(Dat1_->DatUsage(), text);
  // Messages raised during the check are held back, and the first one becomes the reason shown.
  if (!readable && !quiet.swallowed().empty()) refused = quiet.swallowed().front().text;
  return readable;
}

std::string DatChild::NotSearchedMessage(const std::string& text, const std::string& refused) {
  const std::string message = "\"" + trim(text) + "\" was not searched: ";
  // The engine's warning: the text it read up to the error, then "....Error: " and the error.
  std::string read, error = refused;
  // The marker is 12 characters long. For example, "AGE=3 &\n....Error: Syntax error." gives the
  // read part "AGE=3 &" and the error "Syntax error"; its trailing dot is dropped below.
  if (const size_t at = refused.find("\n....Error: "); at != std::string::npos) {
    read = trim(refused.substr(0, at));
    error = refused.substr(at + 12);
  }
  error = trim(error);
  if (!error.empty() && error.back() == '.') error.pop_back();
  // A syntax error at a name that stands where a field goes: the names the dat lacks are the cause.
  // A name inside a code ("29FOO") is none of them.
  if (error.empty() || fundo2::sameIgnoringCase(error, "Syntax error")) {
    // The pattern matches a name directly before =, !=, :, <, > or [. The look-behind skips names
    // that follow a letter, digit, underscore or dot, as in a code like "29FOO".
    static const QRegularExpression fieldBeforeOperator(
        QStringLiteral("(?<![A-Za-z0-9_.])([A-Za-z_][A-Za-z0-9_]*)\\s*(=|!=|:|<|>|\\[)"));
    std::vector<std::string> unknown;
    nolk::Usage usage;
    for (auto it = fieldBeforeOperator.globalMatch(forms::fromCp1252(text)); it.hasNext();) {
      const std::string name = forms::toCp1252(it.next().captured(1));
      // Each unknown name is listed once, in the order it first appears.
      if (usage.FieldHandle(Dat1_->DatUsage(), name) < 0 &&
          std::find(unknown.begin(), unknown.end(), name) == unknown.end())
        unknown.push_back(name);
    }
    if (!unknown.empty()) {
      std::string names;
      for (size_t i = 0; i < unknown.size(); ++i) names += (i ? ", " : "") + unknown[i];
      // For example, "AGE=3 & SX=1" with no field SX gives "\"AGE=3 & SX=1\" was not searched: SX
      // is not a field of " followed by the dat name and a dot.
      return message + names + (unknown.size() == 1 ? " is not a field of " : " are not fields of ") +
             Dat1_->DatName() + ".";
    }
  }
  if (error.empty()) return message + "the expression has an error.";
  // Otherwise the error is followed by the text read before it, as in "Syntax error, after \"AGE=3
  // &\"".
  return message + error + (read.empty() ? "" : ", after \"" + read + "\"") + ".";
}

// The dialog opens with the last query so it can be edited.
void DatChild::Search() { SearchRecords(Dat1_->QueryString()); }

void DatChild::hitMove(int which) {
  // which picks first (0), previous (1), next (2) or last (3).
  int32_t hit = which == 0 ? Dat1_->QueryFirst()
              : which == 1 ? Dat1_->QueryPrev()
              : which == 2 ? Dat1_->QueryNext()
                           : Dat1_->QueryLast();
  if (hit > 0) {
    moveToHit(hit);
    UpdateFound();
  } else if (which == 1 || which == 2) {
    // Past either end, previous or next returns no hit. The panel then says which end was passed
    // while hits exist, and is cleared otherwise.
    setPanel(1, Dat1_->Found() != 0 ? (which == 2 ? "After last." : "Before first.") : "");
  }
  // The focus returns to the grid only after First and Last.
  if (which == 0 || which == 3) Dat1_->setFocus();
}

void DatChild::SearchFirst() { hitMove(0); }
void DatChild::SearchPrev() { hitMove(1); }
void DatChild::SearchNext() { hitMove(2); }
void DatChild::SearchLast() { hitMove(3); }

void DatChild::keyFieldSelection() {
  const std::string f = Dat1_->FieldName(), c = Dat1_->Code();
  if (f.empty() || c.empty()) return;
  nolk::Usage usage;
  std::string query;
  // For example, key field AGE on code 3 presets "AGE=3". For a field that is not a key, the
  // dialog opens empty after the message.
  if (usage.FieldIsKey(DatUsage_, f)) query = f + "=" + c;
  else prompt::message(f + " is not a key field.", prompt::Icon::None);
  SearchRecords(query);
  setFocus();
}

// ---------------------------------------------------------------------------------------------
// Label searches

void DatChild::SearchFieldLabels(const std::string& words) {
  nolk::Usage usage;
  std::string s = words;
  // The words are passed through s. The returned name selects a field in the grid.
  std::string name = usage.FieldLabelsSearch(DatUsage_, 1, s, true, tipsButton(),
                                             "Searching field labels in " + Dat1_->DatName(), 5210, helpFile());
  if (!name.empty()) Dat1_->setFieldName(name);
  else if (!s.empty()) AskSearchScope(s);
}

void DatChild::SearchForFirstFieldContaining(const std::string& words) {
  auto flds = std::make_shared<nolk::Flds>();
  flds->SearchLabels(DatUsage_, words);
  // The first field found, Name(1), is chosen; when none is found the cursor stays.
  if (flds->Count() > 0) Dat1_->setFieldName(flds->Name(1));
}

void DatChild::SearchDatCodeLabels(const std::string& words) {
  const std::string caption = forms::toCp1252(windowTitle());
  // The caption made by OpenDatChild starts with the dat followed by a comma, so this is the dat
  // as opened.
  const std::string datName = caption.substr(0, caption.find(','));
  nolk::Usage usage;
  std::string s = words;
  std::string name = usage.CodeLabelsSearchInFile(DatUsage_, 1, tipsButton(), s,
                                                  "Searching code labels in " + Dat1_->DatName(), 5220, helpFile());
  if (!name.empty()) {
    // A repeating field named without an index gets "[1]".
    if (usage.FieldIsRepeating(DatUsage_, name) && name.find('[') == std::string::npos) name += "[1]";
    Dat1_->setFieldName(name);
    // Lets the grid show the chosen field before the question box opens.
    QApplication::processEvents();
    if (AskYesNo(true,
                 "Would you like to select records in " + datName + " where " + name +
                     " takes on the code(s) associated with the label containing '" + s + "'?",
                 "Select records?"))
      SelectRecordsByCodes(name, s);
  } else if (!s.empty()) {
    AskSearchScope(s);
  }
}

void DatChild::AskSearchScope(const std::string& words) {
  ScopeDialog dialog(ScopeDialog::Kind::SearchAllFromDat);
  dialog.fn = Dat1_->DatName();
  // Empty words keep the search string from before.
  if (!words.empty()) CurrentSearchString = words;
  forms::runModal(dialog);
  // The dialog's result code chooses the next search: 2 and 3 search this dat's code or field
  // labels, and 4 to 6 search all documents, code labels or field labels of the set. Any other
  // code does nothing.
  switch (DialogResultCode) {
    case 2: SearchDatCodeLabels(CurrentSearchString); break;
    case 3: SearchFieldLabels(CurrentSearchString); break;
    case 4: SearchAllDocumentsOfSet(SetUsage_, SetChildForm_); break;
    case 5: SearchAllCodeLabelsOfSet(SetUsage_, SetChildForm_); break;
    case 6: SearchAllFieldLabelsOfSet(SetUsage_, SetChildForm_); break;
    default: break;
  }
}

void DatChild::CodeLabelSearch(const std::string& words) {
  try {
    nolk::Usage usage;
    std::string name = usage.SelectFieldsCLS(DatUsage_, AllFieldsAndLabels, words, tipsButton(),
                                             "Selecting a field with a code label containing '" + words + "'", 5205,
                                             helpFile());
    if (name.empty()) return;
    Dat1_->setFieldName(name);
    SelectRecordsByCodes(name, words);
  } catch (const std::exception& e) {
    // Any failure is shown as a message and the cursor stays.
    prompt::message(e.what(), prompt::Icon::None);
  }
}

std::string DatChild::BuildCodeQuery(const std::string& field, const std::string& words) {
  nolk::Usage usage;
  const int16_t handle = usage.FieldHandle(DatUsage_, field);
  // An unknown field stops the search with a message and an empty query.
  if (handle < 0) {
    prompt::message("Field not valid.", prompt::Icon::None);
    return {};
  }
  auto fld = std::make_shared<nolk::Fld>();
  fld->Use(DatUsage_, handle);
  const std::string codes =
      usage.SelectCodesCLS(DatUsage_, fld->Usage(), handle, words, Tips(),
                           "Selecting codes from " + field + " from labels containing '" + words + "'", 5400,
                           helpFile());
  std::string joined;
  size_t start = 0;
  while (start <= codes.size()) {
    size_t comma = codes.find(',', start);
    // Codes come back comma-separated and trimmed. Collection stops at the first empty piece.
    std::string code = trim(codes.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (code.empty()) break;
    joined += (joined.empty() ? "" : "|") + code;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // For example, codes "3, 7 ,12" for AGE give "AGE=3|7|12". No codes give an empty query, which
  // the caller skips.
  return joined.empty() ? std::string() : field + "=" + joined;
}

void DatChild::SelectRecordsByCodes(const std::string& field, const std::string& words) {
  const std::string query = BuildCodeQuery(field, words);
  if (query.empty()) return;
  if (Dat1_->Query(query) != 0) {
    moveToHit(Dat1_->QueryFirst());
    if (Tips()) Dat1_->setToolTip(QString::fromLatin1(kHitsTip));
  } else {
    if (Tips()) Dat1_->setToolTip(QString::fromLatin1(kDblClickTip));
    // Queries longer than 256 characters get no box, only the hits panel.
    if (query.size() <= 256)
      prompt::message(query + " found no records.  This situation occurs when code labels (containing, in this case, \"" +
                          words + "\") have been stored in a set and the specific found code is not present in the data." +
                          "  Note that this field may not contain the only code with \"" + words + "\" in the label.",
                      prompt::Icon::None, prompt::Buttons::OK, "Searching for " + query);
  }
  UpdateFound();
}

// ---------------------------------------------------------------------------------------------
// Go to, copy, keys

void DatChild::GoToRecord() {
  for (;;) {
    std::optional<std::string> answer =
        forms::InputBox("Enter record number:", "Go to record", std::to_string(Dat1_->Rn()));
    if (!answer || trim(*answer).empty()) return;
    const std::string text = trim(*answer);
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be a number, so "12a" is refused.
    const bool whole = end && *end == 0;
    if (whole && n >= 1 && n <= Dat1_->Count()) {
      Dat1_->setRn(int32_t(n));
      return;
    }
    // For example, with 300 records, "450" says the number must be at most 300. Zero, negatives
    // and non-numbers are a bad record number.
    if (whole && n > Dat1_->Count())
      prompt::message("Number must be less than or equal to " + std::to_string(Dat1_->Count()) + ".",
                      prompt::Icon::None);
    else
      prompt::message("Bad record number", prompt::Icon::None);
  }
}

void DatChild::GoToField() {
  nolk::Usage usage;
  std::string name = usage.SelectFields(DatUsage_, 1, 0, AllFieldsAndLabels, tipsButton(),
                                        "Selecting a field in " + Dat1_->DatName(), 5200, helpFile(), true);
  // Choosing no field leaves the cursor where it was.
  if (!name.empty()) Dat1_->setFieldName(name);
}

void DatChild::Copy() {
  // An empty selection leaves empty text on the clipboard.
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(forms::fromCp1252(Dat1_->SelText()));
}

void DatChild::keyDown(int16_t keyCode, int16_t shift) {
  // Bit 2 of shift is Ctrl, and bit 1 reverses the tab move.
  const bool ctrl = shift & 2;
  switch (keyCode) {
    // With Ctrl the vertical moves go a screen at a time, and codes 36 and 35 go to the top and
    // bottom instead of the far left and right.
    case 40: ctrl ? Dat1_->MoveScreenDown() : Dat1_->MoveFieldDown(); break;
    case 38: ctrl ? Dat1_->MoveScreenUp() : Dat1_->MoveFieldUp(); break;
    case 37: Dat1_->MoveFieldLeft(); break;
    case 39: Dat1_->MoveFieldRight(); break;
    case 34: Dat1_->MoveScreenDown(); break;
    case 33: Dat1_->MoveScreenUp(); break;
    case 36: ctrl ? Dat1_->MoveTop() : Dat1_->MoveFarLeft(); break;
    case 35: ctrl ? Dat1_->MoveBottom() : Dat1_->MoveFarRight(); break;
    case 9: (shift & 1) ? Dat1_->MoveFieldLeft() : Dat1_->MoveFieldRight(); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// The ChildWindow members

void DatChild::ActivateSet() {
  // The set window's subwindow is raised only when it and the frame exist.
  if (SetChildForm_)
    if (QMdiSubWindow* w = SetChildForm_->subWindow(); w && MDI::instance())
      MDI::instance()->area()->setActiveSubWindow(w);
}

void DatChild::SearchAllFieldLabels() { SearchAllFieldLabelsOfSet(SetUsage_, SetChildForm_); }
void DatChild::SearchAllCodeLabels() { SearchAllCodeLabelsOfSet(SetUsage_, SetChildForm_); }
void DatChild::GlobalDocumentSearch() { SearchAllDocumentsOfSet(SetUsage_, SetChildForm_); }
void DatChild::ChildOpen() { PopupMenu(mnuOpen_); }

// ---------------------------------------------------------------------------------------------
// Opener

namespace DatSupport {

DatChild* OpenDatChild(const std::string& dat, SetChild* setWindow, const std::string& fieldSearch,
                       const std::string& codeSearch) {
  // No window is opened without a dat name or a set window.
  if (dat.empty() || !setWindow) return nullptr;
  auto* w = new DatChild;
  forms::setBusy(true);
  step([&] {
    // For example, the caption is the dat, ", Browsing, ", the set window's title, then the window
    // number.
    w->setCaption(forms::fromCp1252(dat + ", " + "Browsing, " + forms::toCp1252(setWindow->windowTitle()) + NextWindowNumber()));
  });
  // The program's opener (Openers.h) lists the window in the set window's DatChildren.
  step([&] { w->Dat1()->Use(setWindow->Usage(), dat); });
  step([&] { w->Dat1()->setShowExtendedLocation(true); });
  step([&] { w->setSetUsage(setWindow->Usage()); });
  step([&] { w->setDatUsage(w->Dat1()->DatUsage()); });
  w->setSetChildForm(setWindow);
  // The menu check is taken from the grid's column-select mode.
  w->findChild<QAction*>(QStringLiteral("mnuColumnSelect"))->setChecked(w->Dat1()->ColumnSelect() != 0);
  w->setTips(tipsButton());
  if (MDI* frame = MDI::instance()) frame->addChild(w)->show();
  else w->show();
  // The busy cursor ends and events are processed before a search starts from the new window.
  forms::setBusy(false);
  QApplication::processEvents();
  guarded([&] {
    // A field search takes precedence, and a code search runs only after the user agrees.
    if (!fieldSearch.empty()) {
      w->SearchFieldLabels(fieldSearch);
    } else if (!codeSearch.empty()) {
      if (AskYesNo(true, "Move to field and select records where '" + codeSearch + "' is in a code label?",
                   "Move and select?"))
        w->CodeLabelSearch(codeSearch);
    }
  });
  return w;
}

}  // namespace DatSupport

}  // namespace nolk2
