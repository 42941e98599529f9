// The dat grid (see DatCtrl.h). Every move keeps 1 <= top row <= record count and
// 1 <= current record <= record count while the dat has records; a dat without records shows no
// row and no move reads a record.
#include "DatCtrl.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cstring>
#include <optional>

#include "forms.h"
#include "fundo2.h"
#include "nolk32.h"
#include "prompt.h"

namespace controls {

namespace {
// Query refuses any text longer than this before it reaches the engine. The refusal message spells
// out 256 itself, so that text has to change along with this value.
constexpr size_t kQueryLimit = 256;

// An engine text without its trailing blanks; "" for none.
std::string trimRight(const char* s) { return s ? fundo2::trimRight(s) : std::string(); }

// Registers the factory for the ProgID. It returns a shared_ptr whose deleter decides whether the
// control is destroyed, so a control created through automation and a control placed on a form can
// share the same factory.
const automation::ClassRegistration registration("DAT.DatCtrl.1", [] {
  auto* control = new DatCtrl;
  // The QPointer becomes null if the widget is destroyed by some other route, for example by the
  // form that owns it. The deleter can then tell that nothing is left to delete.
  QPointer<DatCtrl> guard(control);
  // A control put on a form belongs to the form; one that never was is deleted with its last
  // reference.
  return std::shared_ptr<DatCtrl>(control, [guard](DatCtrl*) {
    // The deleter ignores its raw pointer argument and goes by the guard instead. If the widget is
    // already gone, or a parent now owns it, the last reference is dropped without a delete.
    if (guard && !guard->parent()) delete guard.data();
  });
});
}  // namespace

// Every field starts from its member initialiser. The control shows and moves nothing until Use
// binds a dat.
DatCtrl::DatCtrl(QWidget* parent) : ViewerCtrl(parent) {}

// The field handle is closed unconditionally. The private query handle is closed only if Query
// ever opened it. The bound dat's usage is unregistered before the dat is closed, so no registered
// usage refers to a closed handle.
DatCtrl::~DatCtrl() {
  NOLKFieldClose(field_);
  if (queryDat_) NOLKDatClose(queryDat_);
  if (dat_) {
    automation::unregisterUsage(datUsage_);
    NOLKDatClose(dat_);
  }
}

// Binds once. setUsage_ is set only after the dat has opened, so a Use that threw can be retried,
// but a second Use after one succeeded throws error 1. The return value is the usage registered
// for the new dat handle, which DatUsage also reports.
int32_t DatCtrl::Use(int32_t SetUsage, const std::string& Name) {
  if (setUsage_ != 0) throw automation::ComError(1, "Dat", "Set already in use.");
  // An unknown set usage gives a null set, so no dat is opened and the call ends in error 3.
  NolkSet* set = automation::handleOf<NolkSet>(SetUsage, automation::HandleKind::Set);
  NolkDat* dat = set ? NOLKDatOpen(set, Name.c_str()) : nullptr;
  if (!dat) throw automation::ComError(3, "Dat", "Unable to open Dat.");
  set_ = set;
  setUsage_ = SetUsage;
  datName_ = Name;
  readFailed_ = false;
  item_ = 0;
  recLen_ = NOLKDatRecLen(dat);
  dat_ = dat;
  datUsage_ = automation::registerUsage(automation::HandleKind::Dat, dat);
  // item_ was just set to 0 and current_ is still 1, so the field cursor lands on the first layout
  // item of record 1. In a dat with no records, rowText yields "" and the code stays empty.
  takeItem();
  // The range floor of 1 keeps the scroll bar's range valid, as 1..1, even for a dat with no
  // records.
  verticalScrollBar()->setRange(1, std::max(1, NOLKDatRecordCount(dat)));
  setHorizontalMax(recLen_);
  return datUsage_;
}

// The upper bound that every record check and every move in this file compares against. It is 0
// while unbound.
int32_t DatCtrl::rowCount() { return dat_ ? NOLKDatRecordCount(dat_) : 0; }

// Rows are read while the grid paints, many at a time: a record that cannot be read (a damaged
// data file, or one cut since the set was opened) shows as an empty row, and the engine's warning
// reaches the user once for the bound dat, after the painting, not once for every row painted.
const char* DatCtrl::readRecord(int32_t row, bool terminated) {
  // Returns the engine's pointer as is. The caller either copies it (rowText, selectedRowText) or
  // treats null as an empty row.
  const char* r = nullptr;
  std::optional<prompt::Prompt> warning;
  {
    // While this scope is alive, prompts raised by the read are collected instead of shown. Only
    // the first one is kept.
    prompt::QuietScope quiet;
    r = terminated ? NOLKDatRecordAZ(dat_, row) : NOLKDatRecord(dat_, row);
    if (!quiet.swallowed().empty()) warning = quiet.swallowed().front();
  }
  // A warning is passed on only when the read actually failed. readFailed_ is never cleared after
  // Use, so later failing rows stay silent. A warning raised by a read that still returned a
  // record is dropped.
  if (!r && warning && !readFailed_) {
    readFailed_ = true;
    // The prompt is copied into the lambda because the optional dies with this frame. The queued
    // call runs after the current paint event has returned, not inside it.
    QMetaObject::invokeMethod(this, [p = *warning] { prompt::ask(p); }, Qt::QueuedConnection);
  }
  return r;
}

// Records are fixed-length and not terminated, so exactly recLen_ bytes are copied. An unreadable
// row gives "", which paints as an empty row and leaves an empty code.
std::string DatCtrl::rowText(int32_t row) {
  if (!dat_ || row < 1 || row > rowCount() || recLen_ <= 0) return {};
  const char* r = readRecord(row, false);
  return r ? std::string(r, size_t(recLen_)) : std::string();
}

// Uses the terminated read and copies up to the terminator. The length is not recLen_, and no
// recLen_ check is made here.
std::string DatCtrl::selectedRowText(int32_t row) {
  if (!dat_ || row < 1 || row > rowCount()) return {};
  const char* r = readRecord(row, true);
  return r ? std::string(r) : std::string();
}

// ---------------------------------------------------------------------------------------------
// The field cursor

void DatCtrl::openField() {
  // The previous handle is closed first, so only one field handle is held at a time. CodeLabel
  // looks labels up in this handle, for fieldIndex_ and subscript_.
  NOLKFieldClose(field_);
  field_ = NOLKIthFieldOpen(dat_, fieldIndex_, subscript_, 0);
}

// code_ is the current record's slice from fieldStart_ (0-based), fieldLength_ bytes long. For
// example, start 4 and length 3 in "ABCDEFGH" give "EFG". substr stops at the record's end, so a
// field running past it gives a shorter code. A start outside the record, or an unreadable record,
// leaves code_ empty.
void DatCtrl::readCode() {
  code_.clear();
  const std::string record = rowText(current_);
  if (fieldStart_ >= 0 && fieldStart_ < int32_t(record.size()) && fieldLength_ > 0)
    code_ = record.substr(size_t(fieldStart_), size_t(fieldLength_));
}

// Maps layout item item_ to its field, start, subscript and length. The engine's start is 1-based,
// so a start of 5 becomes fieldStart_ 4. openField and readCode must come last because both read
// the values set here.
void DatCtrl::takeItem() {
  fieldIndex_ = NOLKIthLayOutFieldI(dat_, int16_t(item_));
  fieldStart_ = NOLKIthLayOutStart(dat_, int16_t(item_)) - 1;
  subscript_ = NOLKIthLayOutSubscript(dat_, int16_t(item_));
  fieldLength_ = NOLKIthFieldLen(dat_, fieldIndex_);
  openField();
  readCode();
}

// The first item of the current field with the current subscript. A repeating field asked for
// without a subscript lands on its first occurrence, so the start column, the code and its label
// always belong to one item.
void DatCtrl::findItemAgain() {
  // Example: field 3 has item 7 with subscript 1 and item 8 with subscript 2. With subscript_ 2
  // the exact match is item 8. With subscript_ 0 there is no exact match, so item 7 is taken and
  // subscript_ becomes 1.
  const int32_t n = NOLKLayOutCount(dat_);
  int32_t exact = -1, first = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (NOLKIthLayOutFieldI(dat_, int16_t(i)) != fieldIndex_) continue;
    if (first < 0) first = i;
    if (NOLKIthLayOutSubscript(dat_, int16_t(i)) == subscript_) {
      exact = i;
      break;
    }
  }
  if (exact >= 0) item_ = exact;
  else if (first >= 0) {
    item_ = first;
    subscript_ = NOLKIthLayOutSubscript(dat_, int16_t(first));
  }
  // Start and length are taken afresh for the chosen item, then the field handle and the code
  // follow, as in takeItem.
  fieldStart_ = NOLKIthLayOutStart(dat_, int16_t(item_)) - 1;
  fieldLength_ = NOLKIthFieldLen(dat_, fieldIndex_);
  openField();
  readCode();
}

std::string DatCtrl::FieldName() {
  if (!dat_) return {};
  const char* name = NOLKIthFieldName(dat_, fieldIndex_);
  std::string n = name ? name : "";
  // The subscript is shown only when it is nonzero and NOLKIthFieldDistinctB holds for the field.
  // For example, "AGE" with subscript 2 becomes "AGE[2]".
  if (subscript_ != 0 && NOLKIthFieldDistinctB(dat_, fieldIndex_)) n += "[" + std::to_string(subscript_) + "]";
  return n;
}

std::string DatCtrl::FieldLabel() { return dat_ ? trimRight(NOLKIthFieldLabel(dat_, fieldIndex_)) : ""; }

std::string DatCtrl::Code() const {
  if (!dat_ || code_.empty()) return {};
  // A code holding a separator of the selection language or a blank is quoted, so "f=" & Code
  // selects exactly this code.
  if (code_.find_first_of(" &|") != std::string::npos) return "'" + code_ + "'";
  return code_;
}

// Looks up the raw code_, not the quoted form Code returns. When the engine has no label for it,
// the result is "".
std::string DatCtrl::CodeLabel() {
  if (!dat_ || !field_) return {};
  const char* label = NOLKCodeLabel(field_, code_.c_str());
  return label ? label : "";
}

std::string DatCtrl::DatLabel() {
  // While unbound this returns the literal text "DatLabel", unlike the other getters, which return
  // "".
  if (!dat_) return "DatLabel";
  return trimRight(NOLKDatLabel(dat_));
}

int32_t DatCtrl::Count() { return rowCount(); }

// ---------------------------------------------------------------------------------------------
// Record moves

void DatCtrl::setRn(int32_t v) {
  // An out-of-range value is ignored without a message. Top and current become the same record, so
  // the record is shown on the first row. findItemAgain re-reads the code for it.
  if (!dat_ || v < 1 || v > rowCount()) return;
  top_ = current_ = v;
  findItemAgain();
  viewport()->update();
  setModifiedFlag();
  fireMoved();
}

// Moves only the current record; the top row stays where it is. takeItem keeps the same layout
// item, and the horizontal offset is clamped to the scroll range before it is applied.
void DatCtrl::setFieldRn(int32_t v) {
  if (!dat_ || v < 1 || v > rowCount()) return;
  current_ = v;
  takeItem();
  offset_ = std::min(offset_, horizontalMax());
  horizontalScrollBar()->setValue(offset_);
  viewport()->update();
  fireMoved();
  setModifiedFlag();
}

void DatCtrl::moveTo(int32_t record) {
  // With no records the clamp still gives 1, because the upper bound is raised to at least 1.
  top_ = current_ = std::clamp(record, 1, std::max(1, rowCount()));
  findItemAgain();
  showTop();
}

// The view goes up one record. A current record below the top keeps its screen row: top 5 and
// current 7 become top 4 and current 6. A current record on the top row stays put: top 5 and
// current 5 become top 4 and current 5, now on the second row.
void DatCtrl::MoveUp() {
  if (top_ <= 1) return;
  --top_;
  if (current_ > top_) {
    --current_;
    if (dat_) findItemAgain();
  }
  showTop();
}

void DatCtrl::MoveDown() {
  if (!dat_ || top_ >= rowCount()) return;
  ++top_;
  // lastDrawn_ comes from the last paint. If the current record was above the last drawn row, it
  // follows the view: top 1, current 3 and last drawn 10 become top 2 and current 4. If it was the
  // last drawn row, it stays.
  if (lastDrawn_ > current_) {
    ++current_;
    findItemAgain();
  }
  showTop();
}

void DatCtrl::MoveScreenDown() {
  if (!dat_) return;
  // With a single row shown the page still moves one record.
  moveTo(std::min(rowCount(), top_ + std::max(rowsShown_ - 1, 1)));
}

void DatCtrl::MoveScreenUp() {
  if (!dat_) return;
  // With 20 rows shown, top 20 becomes top 1. With 1 row shown, top 5 gives v 5, which the next
  // line lowers to 4.
  int32_t v = std::max(1, top_ - rowsShown_ + 1);
  if (v == top_) v = std::max(1, v - 1);  // a single row shown still moves one record
  moveTo(v);
}

void DatCtrl::MoveTop() {
  if (dat_) moveTo(1);
}

void DatCtrl::MoveBottom() {
  if (dat_) moveTo(rowCount());
}

// The thumb position is taken as a record number. moveTo clamps it into 1..count.
void DatCtrl::thumbTo(int32_t position) { moveTo(position); }

// ---------------------------------------------------------------------------------------------
// Field moves

void DatCtrl::scrollToField() {
  // Leaves up to 10 columns visible to the left of the field: a field starting at column 25
  // (0-based) scrolls to offset 15, and one starting before column 10 scrolls to 0.
  offset_ = std::max(0, fieldStart_ - 10);
  horizontalScrollBar()->setValue(offset_);
  viewport()->update();
  fireMoved();
}

// Subscript 0 makes findItemAgain land on the field's first item, which is its first occurrence.
void DatCtrl::farTo(int16_t field) {
  fieldIndex_ = field;
  subscript_ = 0;
  findItemAgain();
  scrollToField();
}

void DatCtrl::MoveFarRight() {
  // Takes the field of the last layout item. farTo then moves to that field's first item, which
  // may lie left of the last item.
  if (dat_) farTo(NOLKIthLayOutFieldI(dat_, int16_t(NOLKLayOutCount(dat_) - 1)));
}

void DatCtrl::MoveFarLeft() {
  if (dat_) farTo(0);
}

void DatCtrl::setFieldName(const std::string& name) {
  if (!dat_) return;
  int16_t sub = 0;
  // The engine gives the field index and writes the subscript through sub. A negative index means
  // the name is unknown, and the call then changes nothing.
  const int16_t f = NOLKFieldNameI(dat_, name.c_str(), &sub);
  if (f < 0) return;
  fieldIndex_ = f;
  subscript_ = sub;
  findItemAgain();
  scrollToField();
}

// Moves the current record, not the field. The item and the field handle stay, so only the code is
// re-read. When the record moves above the top row, MoveUp scrolls: top 5 and current 5 become
// current 4, then top 4.
void DatCtrl::MoveFieldUp() {
  if (!dat_ || current_ <= 1) return;
  --current_;
  readCode();
  if (current_ < top_) {
    MoveUp();
  } else {
    viewport()->update();
    fireMoved();
  }
}

void DatCtrl::MoveFieldDown() {
  if (!dat_ || current_ >= rowCount()) return;
  ++current_;
  readCode();
  // Scrolls once the current record reaches the last row shown. With top 1 and 10 rows shown,
  // current 9 only repaints. Current 10 calls MoveDown, which gives top 2 and, since last drawn
  // (10) is not above current (10), keeps current 10.
  if (current_ + 1 < top_ + rowsShown_) {
    viewport()->update();
    fireMoved();
  } else {
    MoveDown();
  }
}

void DatCtrl::MoveFieldRight() {
  if (!dat_ || item_ >= NOLKLayOutCount(dat_) - 1) return;
  ++item_;
  takeItem();
  // Scroll just far enough to bring the end of the new field into view.
  const QString shown = visible(rowText(current_));
  // k is the number of columns from the left edge of the view to the end of the new field, at
  // least 1. Each of the first k visible prefixes whose width passes the viewport's right edge
  // counts one column to scroll right. Columns past the end of the shown text are not counted.
  const int k = std::max(1, fieldStart_ + fieldLength_ - offset_);
  const int right = viewport()->rect().right();
  QFontMetrics fm(font());
  int n = 0;
  for (int j = 1; j <= k && j <= shown.size(); ++j)
    if (fm.horizontalAdvance(shown.left(j)) > right) ++n;
  columnsRight(n);
}

void DatCtrl::MoveFieldLeft() {
  if (item_ <= 0) return;
  --item_;
  takeItem();
  // Scrolls left by exactly the number of columns the field starts left of the view: offset 30 and
  // field start 22 scroll 8 columns. A field that is already visible causes no scroll.
  columnsLeft(fieldStart_ < offset_ ? offset_ - fieldStart_ : 0);
}

void DatCtrl::setShowExtendedLocation(bool on) {
  // In extended mode paintRows marks the field's edges on every row and rules the current row
  // above and below, instead of boxing the field only on the current row.
  extended_ = on;
  viewport()->update();
  fireMoved();
}

// ---------------------------------------------------------------------------------------------
// Mouse

int32_t DatCtrl::columnAt(const std::string& text, int x) {
  // Returns a 1-based record column, or 0 when the view is scrolled past the record's end. i is
  // the first prefix length at which extent passes x. A point beyond the text ends the loop at
  // recLen_ - offset_, which gives the record's last column, recLen_.
  if (offset_ >= recLen_) return 0;
  const QString shown = visible(text);
  int i = 1;
  for (; i < recLen_ - offset_; ++i)
    if (extent(shown, i) > x) break;
  return offset_ + i;
}

void DatCtrl::pressedAt(int32_t row, int32_t column) {
  // The row is taken as given. Only the item search below depends on the column.
  current_ = row;
  // The last item of the first run of items that hold the column (later fields win where
  // adjacent ones overlap); a column between fields keeps the item.
  const int32_t n = NOLKLayOutCount(dat_);
  int32_t found = -1;
  for (int32_t i = 0; i < n; ++i) {
    // Layout start and end are 1-based and inclusive, like the column. Example: items [1-5], [4-8]
    // and [9-10] with column 4 give the run of items 0 and 1, which stops at item 2, so item 1 is
    // chosen.
    const bool holds = NOLKIthLayOutStart(dat_, int16_t(i)) <= column && column <= NOLKIthLayOutEnd(dat_, int16_t(i));
    if (holds) found = i;
    else if (found >= 0) break;
  }
  if (found >= 0) item_ = found;
  // Runs even when no item holds the column. The current item is then kept, but its code is read
  // for the new row.
  takeItem();
}

// ---------------------------------------------------------------------------------------------
// Query and hits

int32_t DatCtrl::Query(const std::string& s) {
  // Set first so that every early return reports failure. It is cleared only once NOLKQueryOpen
  // accepts the text. A refused or overlong text returns before the hits and QueryString are
  // touched, so those of the previous query stay.
  queryFailed_ = true;
  if (!dat_) return 0;
  if (s.size() > kQueryLimit) {
    prompt::message("Query limit is 256 characters.", prompt::Icon::None);
    return 0;
  }
  // The query runs on a second handle to the same dat, opened at the first Query and reused by
  // later ones.
  if (!queryDat_) queryDat_ = NOLKDatOpen(set_, datName_.c_str());
  int32_t count = 0;
  firstHit_ = lastHit_ = 0;
  if (queryDat_ && NOLKQueryOpen(queryDat_, s.c_str(), 0)) {
    queryFailed_ = false;
    count = NOLKQueryCount(queryDat_);
    if (count != 0) {
      lastHit_ = NOLKQueryLast(queryDat_);
      firstHit_ = NOLKQueryFirst(queryDat_);
    }
  }
  if (count == 0) firstHit_ = lastHit_ = 0;
  queryText_ = s;
  return count;
}

// Asks the engine every time rather than returning a count remembered from Query.
int32_t DatCtrl::Found() { return dat_ && queryDat_ ? NOLKQueryCount(queryDat_) : 0; }

// firstHit_ is nonzero only after a Query that found records. ofCount_ is the position among the
// hits: 1 at the first and the hit count at the last. Only the record number is returned; the grid
// is not moved to it.
int32_t DatCtrl::QueryFirst() {
  if (dat_ && firstHit_ != 0) {
    firstHit_ = NOLKQueryFirst(queryDat_);
    ofCount_ = 1;
    return firstHit_;
  }
  ofCount_ = 0;
  return 0;
}

int32_t DatCtrl::QueryLast() {
  if (dat_ && lastHit_ != 0) {
    lastHit_ = NOLKQueryLast(queryDat_);
    ofCount_ = NOLKQueryCount(queryDat_);
    return lastHit_;
  }
  ofCount_ = 0;
  return 0;
}

int32_t DatCtrl::QueryNext() {
  if (!dat_ || firstHit_ == 0) return 0;
  const int32_t r = NOLKQueryNext(queryDat_);
  if (r <= 0) {
    MoveBottom();
    return r;
  }
  // ofCount_ counts up only for hits after the first, up to the last. With hits 3, 7 and 9: First
  // gives 3 (of 1), Next 7 (of 2), Next 9 (of 3). A further Next returns r <= 0, moves the grid to
  // the bottom and leaves ofCount_ at 3.
  if (firstHit_ < r && r <= lastHit_) ++ofCount_;
  return r;
}

int32_t DatCtrl::QueryPrev() {
  if (!dat_ || firstHit_ == 0) {
    ofCount_ = 0;
    return 0;
  }
  const int32_t r = NOLKQueryPrev(queryDat_);
  if (r <= 0) {
    MoveTop();
    return r;
  }
  // The mirror image of QueryNext: counts down for hits from the first up to, but not including,
  // the last. Running off the front moves the grid to the top.
  if (firstHit_ <= r && r < lastHit_) --ofCount_;
  return r;
}

// ---------------------------------------------------------------------------------------------
// Painting

void DatCtrl::paintRows(QPainter& painter) {
  const QRect area = viewport()->rect();
  const QColor back = oleColour(back_);
  if (!dat_) {
    painter.fillRect(area, back);
    setHorizontalMax(0);
    return;
  }
  QFontMetrics fm(font());
  // The floor of 1 keeps the division by avg safe for any font.
  const int avg = std::max(1, fm.averageCharWidth());
  const int visibleChars = area.width() / avg;
  const int32_t count = rowCount();
  // The number of record columns right of the offset that fit in the view. With record length 80,
  // offset 10, width 500 and average width 10: visibleChars is 50 and textChars is 50. At offset
  // 50 it is 30, and the fill below covers the view from x 300 for its whole height.
  const int textChars = std::clamp(recLen_ - offset_, 0, std::max(visibleChars, 0));
  // Opaque text on the device's own background (white); the rest in BackColor.
  painter.setBackgroundMode(Qt::OpaqueMode);
  painter.setBackground(Qt::white);
  QPen cursorPen(Qt::red, 2, Qt::DotLine);
  int y = 0;
  int32_t rows = 0;
  for (int32_t i = top_; i <= count && y < area.height(); ++i) {
    const std::string text = rowText(i);
    const QString shown = visible(text);
    if (rows == 0) {
      // Done only before the first row of each paint. The area right of the record is filled once,
      // for the full height, rather than row by row.
      measureRow();
      if (recLen_ - offset_ < visibleChars)
        painter.fillRect(QRect(std::max(0, recLen_ - offset_) * avg, 0, area.width(), area.height()), back);
    }
    // The device's background under the record's columns too where the glyphs are narrower than
    // the average width the columns are measured in; otherwise a band stays unpainted.
    if (textChars > 0) painter.fillRect(QRect(0, y, textChars * avg, rowHeight_), Qt::white);
    if (textChars > 0)
      painter.drawText(QRect(0, y, area.width(), rowHeight_), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       shown.left(textChars));
    if (!sel_.empty()) paintSelection(painter, i, shown, y, 256);
    // The cursor is drawn only when the field's start is not scrolled off to the left. x1 is
    // measured from the field's own first character, so the box covers fieldLength_ glyphs.
    if (fieldStart_ >= offset_ && (extended_ || i == current_)) {
      const int x0 = extent(shown, fieldStart_ - offset_);
      const int x1 = x0 + extent(shown.mid(fieldStart_ - offset_), fieldLength_);
      painter.save();
      painter.setPen(cursorPen);
      painter.setBackgroundMode(Qt::TransparentMode);
      if (extended_) {
        painter.drawLine(x0, y, x0, y + rowHeight_);
        painter.drawLine(x1, y, x1, y + rowHeight_);
      } else {
        // The bottom edge sits at rowHeight_ - 1, so the box stays inside its own row and the next
        // row does not paint over it.
        painter.drawPolygon(QPolygon({QPoint(x0, y), QPoint(x1, y), QPoint(x1, y + rowHeight_ - 1),
                                      QPoint(x0, y + rowHeight_ - 1)}));
      }
      painter.restore();
    }
    if (extended_ && i == current_) {
      const int x = textChars * avg;
      painter.save();
      painter.setPen(cursorPen);
      painter.drawLine(0, y, x, y);
      painter.drawLine(0, y + rowHeight_ - 1, x, y + rowHeight_ - 1);
      painter.restore();
    }
    // Includes a partly visible last row. MoveDown reads this value to decide whether the current
    // record follows the view.
    lastDrawn_ = i;
    y += rowHeight_;
    ++rows;
  }
  // Fills below the last record when the dat ends before the view does.
  if (y < area.height()) painter.fillRect(QRect(0, y, area.width(), area.height() - y), back);
  finishPaint(rows);
  setHorizontalMax(recLen_);
}

// ---------------------------------------------------------------------------------------------
// Late binding

const automation::DispatchTable& DatCtrl::dispatch() const {
  using automation::Args;
  using automation::Variant;
  // Built once, on first use, and shared by every DatCtrl. Function-local static initialisation in
  // C++ is done once even with concurrent callers. addCommon runs first, so the members of this
  // class are added after the shared ones.
  static const automation::DispatchTable table = [] {
    auto b = automation::DispatchTable::of<DatCtrl>();
    addCommon(b);
    b.get("DatUsage", [](DatCtrl& c, Args&) { return Variant(c.DatUsage()); })
        .get("Rn", [](DatCtrl& c, Args&) { return Variant(c.Rn()); })
        .put("Rn", [](DatCtrl& c, Args& a) { c.setRn(a.value().toLong()); return Variant(); })
        .get("Count", [](DatCtrl& c, Args&) { return Variant(c.Count()); })
        .get("DatLabel", [](DatCtrl& c, Args&) { return Variant(c.DatLabel()); })
        .get("DatName", [](DatCtrl& c, Args&) { return Variant(c.DatName()); })
        .get("FieldOffset", [](DatCtrl& c, Args&) { return Variant(c.FieldOffset()); })
        .get("FieldLabel", [](DatCtrl& c, Args&) { return Variant(c.FieldLabel()); })
        .get("Code", [](DatCtrl& c, Args&) { return Variant(c.Code()); })
        .get("CodeLabel", [](DatCtrl& c, Args&) { return Variant(c.CodeLabel()); })
        .get("QueryFirst", [](DatCtrl& c, Args&) { return Variant(c.QueryFirst()); })
        .get("QueryNext", [](DatCtrl& c, Args&) { return Variant(c.QueryNext()); })
        .get("QueryPrev", [](DatCtrl& c, Args&) { return Variant(c.QueryPrev()); })
        .get("QueryLast", [](DatCtrl& c, Args&) { return Variant(c.QueryLast()); })
        .get("OfCount", [](DatCtrl& c, Args&) { return Variant(c.OfCount()); })
        .get("QueryString", [](DatCtrl& c, Args&) { return Variant(c.QueryString()); })
        .get("Found", [](DatCtrl& c, Args&) { return Variant(c.Found()); })
        .get("FieldRn", [](DatCtrl& c, Args&) { return Variant(c.FieldRn()); })
        .put("FieldRn", [](DatCtrl& c, Args& a) { c.setFieldRn(a.value().toLong()); return Variant(); })
        .get("FieldName", [](DatCtrl& c, Args&) { return Variant(c.FieldName()); })
        .put("FieldName", [](DatCtrl& c, Args& a) { c.setFieldName(a.value().toString()); return Variant(); })
        .get("ShowExtendedLocation", [](DatCtrl& c, Args&) { return Variant(c.ShowExtendedLocation()); })
        .put("ShowExtendedLocation", [](DatCtrl& c, Args& a) { c.setShowExtendedLocation(a.value().toBool()); return Variant(); })
        .method("MoveUp", [](DatCtrl& c, Args&) { c.MoveUp(); return Variant(); })
        .method("MoveDown", [](DatCtrl& c, Args&) { c.MoveDown(); return Variant(); })
        .method("MoveRight", [](DatCtrl& c, Args&) { c.MoveRight(); return Variant(); })
        .method("MoveLeft", [](DatCtrl& c, Args&) { c.MoveLeft(); return Variant(); })
        .method("MoveScreenDown", [](DatCtrl& c, Args&) { c.MoveScreenDown(); return Variant(); })
        .method("MoveScreenUp", [](DatCtrl& c, Args&) { c.MoveScreenUp(); return Variant(); })
        .method("MoveTop", [](DatCtrl& c, Args&) { c.MoveTop(); return Variant(); })
        .method("MoveBottom", [](DatCtrl& c, Args&) { c.MoveBottom(); return Variant(); })
        .method("MoveFarRight", [](DatCtrl& c, Args&) { c.MoveFarRight(); return Variant(); })
        .method("MoveFarLeft", [](DatCtrl& c, Args&) { c.MoveFarLeft(); return Variant(); })
        .method("Use", [](DatCtrl& c, Args& a) { return Variant(c.Use(a.lng(0), a.str(1))); })
        .method("MoveFieldUp", [](DatCtrl& c, Args&) { c.MoveFieldUp(); return Variant(); })
        .method("MoveFieldDown", [](DatCtrl& c, Args&) { c.MoveFieldDown(); return Variant(); })
        .method("MoveFieldRight", [](DatCtrl& c, Args&) { c.MoveFieldRight(); return Variant(); })
        .method("MoveFieldLeft", [](DatCtrl& c, Args&) { c.MoveFieldLeft(); return Variant(); })
        .method("Query", [](DatCtrl& c, Args& a) { return Variant(c.Query(a.str(0))); });
    // Put handlers convert the single assigned value. Use reads its set usage from argument 0 and
    // the dat name from argument 1.
    return automation::DispatchTable(b);
  }();
  return table;
}

}  // namespace controls
