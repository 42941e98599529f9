// The viewer skeleton: state, scroll mapping, keys, hit-testing, mouse selection with its timed
// autoscroll, the inverted selection and the selected text (see ViewerCtrl.h).
#include "ViewerCtrl.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "forms.h"
#include "prompt.h"

namespace controls {

namespace {
// How often the autoscroll steps while the pointer is held outside the rows.
constexpr int kAutoScrollMs = 50;
// Columns of a horizontal page of the scroll bar.
constexpr int kPageColumns = 10;
}  // namespace

int virtualKey(int k) {
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return k;  // same codes as the platform
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return k;
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return 112 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 9;
    case Qt::Key_Return: case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    default: return 0;
  }
}

QColor oleColour(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// The viewport does no background fill of its own before paintEvent, so whatever paintRows draws
// is all that shows. The row height is measured here, before any paint, and is at least 1, so
// hit-testing never divides by zero. Rows are numbered from 1, which is why the vertical range
// starts at 1.
ViewerCtrl::ViewerCtrl(QWidget* parent) : QAbstractScrollArea(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  verticalScrollBar()->setRange(1, 1);
  horizontalScrollBar()->setRange(0, 0);
  horizontalScrollBar()->setPageStep(kPageColumns);
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  rowHeight_ = std::max(1, QFontMetrics(font()).height());
  autoScroll_.setInterval(kAutoScrollMs);
  connect(&autoScroll_, &QTimer::timeout, this, &ViewerCtrl::autoScrollTick);
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &ViewerCtrl::verticalAction);
  connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, &ViewerCtrl::horizontalAction);
}

ViewerCtrl::~ViewerCtrl() = default;

// ---------------------------------------------------------------------------------------------
// Common members

void ViewerCtrl::setColumnSelect(int16_t mode) {
  columnSelect_ = mode;
  viewport()->update();
  setModifiedFlag();
}

// Each Sel* edge is stored exactly as written, even past the last row; readers such as SelText
// clamp it. Every write marks the control modified and fires Selected.
void ViewerCtrl::setSelTop(int32_t v) { sel_.top = v; setModifiedFlag(); fireSelected(); }
void ViewerCtrl::setSelBottom(int32_t v) { sel_.bottom = v; setModifiedFlag(); fireSelected(); }
void ViewerCtrl::setSelLeft(int32_t v) { sel_.left = v; setModifiedFlag(); fireSelected(); }
void ViewerCtrl::setSelRight(int32_t v) { sel_.right = v; setModifiedFlag(); fireSelected(); }

void ViewerCtrl::setOffset(int16_t v) {
  offset_ = v;
  setModifiedFlag();
  fireMoved();
}

// Builds the selected text row by row, ending every row with the control's lineEnd. A top of 0
// means nothing is selected and gives "". Rows are clamped to 1..rowCount, so a bottom of 500 over
// 40 rows stops at row 40.
std::string ViewerCtrl::SelText() {
  if (!bound() || sel_.top == 0) return {};
  // A single-row selection is cut like a column block, taking the same columns from each row.
  // Otherwise it is a stream: the top row from SelLeft on, the middle rows whole, and the bottom
  // row up to SelRight.
  const bool block = columnSelect_ != 0 || sel_.top == sel_.bottom;
  // Rows the host wrote beyond the rows that exist are read as the nearest rows that do.
  const int32_t count = rowCount();
  const int32_t first = std::max(sel_.top, 1);
  const int32_t last = std::min(sel_.bottom, count);
  std::string out;
  for (int32_t r = first; r <= last; ++r) {
    const std::string t = selectedRowText(r);
    const auto len = int64_t(t.size());
    if (block) {
      // The row must reach column SelLeft. For example, left 3 and right 5 on "abcdefg" give from
      // 2 and n 3, which is "cde". A short row simply gives fewer characters, because substr
      // truncates.
      if (len > int64_t(sel_.left) - 1) {
        const int64_t from = std::max<int64_t>(sel_.left - 1, 0);
        const int64_t n = std::max<int64_t>(int64_t(sel_.right) - sel_.left + 1, 0);
        out += t.substr(size_t(from), size_t(n));
      }
    } else if (r == sel_.top) {
      if (len > int64_t(sel_.left) - 1) out += t.substr(size_t(std::max(sel_.left - 1, 0)));
    } else if (r == sel_.bottom) {
      // In a stream, the bottom row keeps its first SelRight-1 characters; SelRight 4 keeps 3.
      out += t.substr(0, size_t(std::max(sel_.right - 1, 0)));
    } else {
      out += t;
    }
    out += lineEnd();
  }
  return out;
}

// With aboutName "Dat", this shows "Dat Control, Version 1.0" under the title "About Dat Control".
void ViewerCtrl::AboutBox() {
  const std::string name = aboutName();
  prompt::message(name + " Control, Version 1.0", prompt::Icon::Information, prompt::Buttons::OK,
                  "About " + name + " Control");
}

void ViewerCtrl::setBackColor(uint32_t colour) {
  back_ = colour;
  viewport()->update();
  setModifiedFlag();
}

void ViewerCtrl::setForeColor(uint32_t colour) {
  fore_ = colour;
  viewport()->update();
  setModifiedFlag();
}

// ---------------------------------------------------------------------------------------------
// Measuring and hit-testing

QString ViewerCtrl::visible(const std::string& text) const {
  // A negative offset shows the whole row. A row no longer than the offset shows nothing.
  // Otherwise the bytes from the offset on are decoded as Windows-1252.
  if (int64_t(text.size()) <= offset_ || offset_ < 0) return offset_ < 0 ? forms::fromCp1252(text) : QString();
  return forms::fromCp1252(std::string_view(text).substr(size_t(offset_)));
}

int ViewerCtrl::extent(const QString& text, int chars) const {
  // Zero or negative counts are width 0; otherwise the width is the font's advance of the first
  // `chars` characters.
  if (chars <= 0) return 0;
  return QFontMetrics(font()).horizontalAdvance(text.left(chars));
}

int32_t ViewerCtrl::hitRow(int y) const {
  const int h = std::max(rowHeight_, 1);
  // Rounds toward minus infinity so that points above the viewport give rows above top_. With
  // h=16: y=-1 and y=-16 both give top_-1, and y=-17 gives top_-2. The result is then clamped to
  // 1..rowCount, and it is 1 when there are no rows.
  int32_t row = top_ + (y >= 0 ? y / h : -((-y + h - 1) / h));
  return std::clamp<int32_t>(row, 1, std::max<int32_t>(1, const_cast<ViewerCtrl*>(this)->rowCount()));
}

int32_t ViewerCtrl::hitColumn(int32_t row, int x) {
  // Unbound controls have no text, so the column is 0.
  if (!bound()) return 0;
  return columnAt(rowText(row), x);
}

void ViewerCtrl::extendSelection(QPoint p) {
  // Orders the edges first, then moves each one at most one step toward the point. For example,
  // left 3 and right 5 with c=8 widen right to 6; c=4 pulls right back to 4. That is why a drag
  // grows the selection one cell per mouse move or timer tick.
  if (sel_.left > sel_.right) std::swap(sel_.left, sel_.right);
  if (sel_.top > sel_.bottom) std::swap(sel_.top, sel_.bottom);
  const int32_t r = hitRow(p.y());
  const int32_t c = hitColumn(r, p.x());
  if (c < sel_.left) --sel_.left;
  else if (c > sel_.right) ++sel_.right;
  else if (c < sel_.right) --sel_.right;
  if (r < sel_.top) --sel_.top;
  else if (r > sel_.bottom) ++sel_.bottom;
  else if (r < sel_.bottom) --sel_.bottom;
  viewport()->update();
  fireSelected();
}

void ViewerCtrl::autoScrollTick() {
  // The timer stops itself once the button is up, the drag has ended, or nothing has been drawn.
  if (!leftDown_ || !dragging_ || !drawn_) {
    autoScroll_.stop();
    return;
  }
  const QRect area = viewport()->rect();
  // Scrolls one column and one row toward the side of the viewport the pointer left. It then
  // extends the selection toward the point, whose row hitRow clamps.
  if (dragPoint_.x() < area.left()) columnLeft();
  else if (dragPoint_.x() > area.right()) columnRight();
  if (dragPoint_.y() < area.top()) MoveUp();
  else if (dragPoint_.y() > area.bottom()) MoveDown();
  extendSelection(dragPoint_);
}

// ---------------------------------------------------------------------------------------------
// Horizontal operations

int ViewerCtrl::horizontalMax() const { return horizontalScrollBar()->maximum(); }
// A negative maximum becomes 0, so the offset range never inverts.
void ViewerCtrl::setHorizontalMax(int max) { horizontalScrollBar()->setRange(0, std::max(max, 0)); }

void ViewerCtrl::columnLeft() {
  if (offset_ == 0) return;
  --offset_;
  horizontalScrollBar()->setValue(offset_);
  viewport()->update();
  fireMoved();
}

void ViewerCtrl::columnRight() {
  if (offset_ >= horizontalMax()) return;
  ++offset_;
  horizontalScrollBar()->setValue(offset_);
  viewport()->update();
  fireMoved();
}

void ViewerCtrl::columnsLeft(int n) {
  // Whether a page left is skipped at offset 0 (no Moved event) differs per control.
  if (pageLeftOnlyWhenScrolled() && offset_ == 0) return;
  offset_ = std::max(0, offset_ - n);
  horizontalScrollBar()->setValue(offset_);
  viewport()->update();
  fireMoved();
}

void ViewerCtrl::columnsRight(int n) {
  // The offset stops at the scroll bar's maximum; 8 columns with 5 left to go move 5.
  offset_ = std::min(offset_ + n, horizontalMax());
  horizontalScrollBar()->setValue(offset_);
  viewport()->update();
  fireMoved();
}

void ViewerCtrl::farLeft() {
  // One control ignores far left while unbound; the other always goes there.
  if (farLeftNeedsBinding() && !bound()) return;
  offset_ = 0;
  horizontalScrollBar()->setValue(offset_);
  viewport()->update();
  fireMoved();
}

void ViewerCtrl::farRight() {
  offset_ = horizontalMax();
  horizontalScrollBar()->setValue(offset_);
  viewport()->update();
  fireMoved();
}

// Brings the scroll bar to a top_ a move has already set, then repaints and fires Moved.
void ViewerCtrl::showTop() {
  verticalScrollBar()->setValue(top_);
  viewport()->update();
  fireMoved();
}

// The scroll bars' actions; the bar is then put where the view is, whatever the action did.
void ViewerCtrl::verticalAction(int action) {
  // inAction_ drops re-entrant actions while one is being handled. The vertical moves are
  // control-defined, so the guard covers anything they trigger.
  if (inAction_) return;
  inAction_ = true;
  QScrollBar* bar = verticalScrollBar();
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: MoveDown(); break;
    case QAbstractSlider::SliderSingleStepSub: MoveUp(); break;
    case QAbstractSlider::SliderPageStepAdd: MoveScreenDown(); break;
    case QAbstractSlider::SliderPageStepSub: MoveScreenUp(); break;
    case QAbstractSlider::SliderToMinimum: MoveTop(); break;
    case QAbstractSlider::SliderToMaximum: MoveBottom(); break;
    // A thumb drag is forwarded only while bound. The control maps the thumb position to its own
    // top row.
    case QAbstractSlider::SliderMove: if (bound()) thumbTo(bar->sliderPosition()); break;
    default: break;
  }
  // actionTriggered comes before the slider applies its new position. Setting it to top_ here
  // makes the bar land where the view is, whatever the action did.
  bar->setSliderPosition(top_);
  inAction_ = false;
}

void ViewerCtrl::horizontalAction(int action) {
  if (inAction_) return;
  inAction_ = true;
  QScrollBar* bar = horizontalScrollBar();
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: columnRight(); break;
    case QAbstractSlider::SliderSingleStepSub: columnLeft(); break;
    case QAbstractSlider::SliderPageStepAdd: columnsRight(kPageColumns); break;
    case QAbstractSlider::SliderPageStepSub: columnsLeft(kPageColumns); break;
    case QAbstractSlider::SliderToMinimum: farLeft(); break;
    case QAbstractSlider::SliderToMaximum: farRight(); break;
    case QAbstractSlider::SliderMove:
      // A thumb drag sets the column offset directly from the slider position.
      offset_ = bar->sliderPosition();
      viewport()->update();
      fireMoved();
      break;
    default: break;
  }
  bar->setSliderPosition(offset_);
  inAction_ = false;
}

// ---------------------------------------------------------------------------------------------
// Painting

void ViewerCtrl::measureRow() { rowHeight_ = std::max(1, QFontMetrics(font()).height()); }

// Each paint records how many rows it drew, for the page moves, and marks the control drawn. This
// enables mouse selection and autoscroll.
void ViewerCtrl::finishPaint(int32_t rows) {
  rowsShown_ = rows;
  drawn_ = true;
}

void ViewerCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  painter.setPen(oleColour(fore_));
  paintRows(painter);
}

void ViewerCtrl::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Until the first paint, page moves count the rows that fit.
  if (!drawn_) rowsShown_ = std::max(1, viewport()->height() / std::max(rowHeight_, 1));
}

void ViewerCtrl::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // A new font changes the row height used by hit-testing and page sizes.
  if (event->type() == QEvent::FontChange) measureRow();
}

// Inverts the selected part of one row. `shown` is the row's text from the column offset on;
// `maxChars` limits what the top row of a stream selection measures (-1: no limit).
void ViewerCtrl::paintSelection(QPainter& painter, int32_t row, const QString& shown, int y, int maxChars) {
  // Works on an ordered copy, so the stored edges keep the order the host wrote.
  Selection s = sel_;
  if (s.left > s.right) std::swap(s.left, s.right);
  if (s.top > s.bottom) std::swap(s.top, s.bottom);
  if (row < s.top || row > s.bottom) return;
  int x0 = 0, x1 = 0;
  if (columnSelect_ != 0 || s.top == s.bottom) {
    // `shown` starts at column offset_+1. With offset 2 and left 5, skip is 2 (columns 3 and 4),
    // and the box spans right-left+1 characters from there.
    if (s.left > offset_) {
      const int skip = s.left - offset_ - 1;
      x0 = extent(shown, skip);
      x1 = x0 + extent(shown.mid(skip), s.right - s.left + 1);
    } else {
      // The selection starts left of the view. With offset 2 and right 5, the first 3 shown
      // characters are inverted; a right at or before the offset shows nothing.
      if (s.right <= offset_) return;
      x1 = extent(shown, s.right - offset_);
    }
  } else if (row == s.top) {
    const int skip = std::max(0, s.left - offset_ - 1);
    x0 = extent(shown, skip);
    const QString rest = shown.mid(skip);
    x1 = x0 + extent(rest, maxChars < 0 ? int(rest.size()) : std::min<int>(maxChars, int(rest.size())));
  } else if (row == s.bottom) {
    // Matches SelText: the bottom row of a stream covers columns up to SelRight-1.
    x1 = extent(shown, std::max(0, s.right - offset_ - 1));
  } else {
    x1 = extent(shown, int(shown.size()));
  }
  if (x1 <= x0) return;
  painter.save();
  // XOR with white inverts every pixel under the box, so the text stays readable in inverse
  // colours. Painting the same box twice restores it.
  painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  painter.fillRect(QRect(x0, y, x1 - x0, rowHeight_), Qt::white);
  painter.restore();
}

// ---------------------------------------------------------------------------------------------
// Keys

int16_t ViewerCtrl::shiftState(Qt::KeyboardModifiers m) {
  // A bit mask of Shift 1, Control 2 and Alt 4; Ctrl+Shift gives 3.
  return int16_t(((m & Qt::ShiftModifier) ? 1 : 0) | ((m & Qt::ControlModifier) ? 2 : 0) |
                 ((m & Qt::AltModifier) ? 4 : 0));
}

void ViewerCtrl::keyPressEvent(QKeyEvent* event) {
  const int vk = virtualKey(event->key());
  // Remembers whether the control keeps this key from its container.
  keyClaimed_ = vk != 0 && claimsKey(vk);
  // KeyDown fires for every press, auto-repeats included. Keys without a virtual-key code raise no
  // KeyDown.
  if (vk != 0) {
    int16_t code = int16_t(vk);
    const int16_t shift = shiftState(event->modifiers());
    emit KeyDown(code, shift);
    std::vector<automation::Variant> args{code, shift};
    sinkCall("KeyDown", args);
  }
  const QString text = event->text();
  // KeyPress fires only for a single character below 256 typed without Alt.
  if (text.size() == 1 && text[0].unicode() < 256 && !(event->modifiers() & Qt::AltModifier)) {
    int16_t ascii = int16_t(text[0].unicode());
    emit KeyPress(ascii);
    std::vector<automation::Variant> args{ascii};
    sinkCall("KeyPress", args);
  }
  // Always accepted, so no key press propagates to the parent.
  event->accept();
}

void ViewerCtrl::keyReleaseEvent(QKeyEvent* event) {
  const int vk = virtualKey(event->key());
  // Auto-repeat releases are skipped, so a held key gives many KeyDowns but one KeyUp.
  if (vk != 0 && !event->isAutoRepeat()) {
    int16_t code = int16_t(vk);
    const int16_t shift = shiftState(event->modifiers());
    emit KeyUp(code, shift);
    std::vector<automation::Variant> args{code, shift};
    sinkCall("KeyUp", args);
  }
  event->accept();
}

// Tab stays with a control that claims it.
bool ViewerCtrl::focusNextPrevChild(bool next) {
  // 9 is Tab's virtual-key code. Answering false makes Qt deliver Tab to keyPressEvent instead of
  // moving focus.
  if (claimsKey(9)) return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

// ---------------------------------------------------------------------------------------------
// Mouse

void ViewerCtrl::pressLeft(QPoint p) {
  // Only presses inside the rows select. Click fires for every left press that reaches here.
  if (viewport()->rect().contains(p)) {
    const int32_t row = hitRow(p.y());
    const int32_t column = hitColumn(row, p.x());
    // The hook sees the old selection. The selection then collapses to the single cell pressed,
    // with left, top, right and bottom in the struct's order.
    pressedAt(row, column);
    sel_ = {column, row, column, row};
    dragging_ = true;
    viewport()->update();
    fireSelected();
    afterPress();
  }
  fireStock("Click");
}

void ViewerCtrl::mousePressEvent(QMouseEvent* event) {
  autoScroll_.stop();
  if (event->button() == Qt::LeftButton) leftDown_ = true;
  // Selection needs a bound control that has drawn at least once. Other presses go to the scroll
  // area.
  if (event->button() == Qt::LeftButton && bound() && drawn_) {
    pressLeft(event->position().toPoint());
    return;
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void ViewerCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click selects as a press does, then the host hears DblClick.
  autoScroll_.stop();
  if (event->button() == Qt::LeftButton) {
    leftDown_ = true;
    // The host hears Click from pressLeft, then DblClick. A non-left double click gives only
    // DblClick.
    if (bound() && drawn_) pressLeft(event->position().toPoint());
  }
  fireStock("DblClick");
}

void ViewerCtrl::mouseReleaseEvent(QMouseEvent* event) {
  autoScroll_.stop();
  if (event->button() == Qt::LeftButton) leftDown_ = false;
  // Ending a left drag reports the final selection with Selected but raises no MouseUp or Click.
  if (event->button() == Qt::LeftButton && bound() && drawn_) {
    dragging_ = false;
    fireSelected();
    return;
  }
  const QPoint p = event->position().toPoint();
  // Any button other than left or right is reported as 4.
  const int16_t button = event->button() == Qt::LeftButton ? 1 : event->button() == Qt::RightButton ? 2 : 4;
  const int16_t shift = shiftState(event->modifiers());
  emit MouseUp(button, shift, p.x(), p.y());
  std::vector<automation::Variant> args{button, shift, int32_t(p.x()), int32_t(p.y())};
  sinkCall("MouseUp", args);
  fireStock("Click");
}

void ViewerCtrl::mouseMoveEvent(QMouseEvent* event) {
  // Any mouse move cancels the autoscroll, so a move back inside stops it.
  autoScroll_.stop();
  if (!((event->buttons() & Qt::LeftButton) && dragging_ && drawn_)) {
    QAbstractScrollArea::mouseMoveEvent(event);
    return;
  }
  const QPoint p = event->position().toPoint();
  if (viewport()->rect().contains(p)) {
    extendSelection(p);
    return;
  }
  // Outside: one step now, and one a tick for as long as the pointer is held there and no other
  // mouse event comes.
  dragPoint_ = p;
  // Keeps the tick's button check true, so the immediate step runs.
  leftDown_ = true;
  autoScrollTick();
  autoScroll_.start();
}

// ---------------------------------------------------------------------------------------------
// Events

void ViewerCtrl::sinkCall(const char* event, std::vector<automation::Variant>& args) {
  // An event with no sink goes only to the Qt signal.
  if (!sink_) return;
  try {
    sink_->invoke(event, automation::CallKind::Method, args);
  } catch (const automation::ComError& e) {
    // A sink that lacks the event's member is ignored, so it need not implement every event. Any
    // other error reaches the caller.
    if (e.number() != automation::kMemberNotFound) throw;
  }
}

void ViewerCtrl::fireMoved() {
  emit Moved();
  std::vector<automation::Variant> none;
  sinkCall("Moved", none);
}

void ViewerCtrl::fireSelected() {
  emit Selected();
  std::vector<automation::Variant> none;
  sinkCall("Selected", none);
}

void ViewerCtrl::fireStock(const char* event) {
  // Any name other than "Click" emits the DblClick signal, but the sink still hears the given
  // name.
  if (std::string_view(event) == "Click") emit Click();
  else emit DblClick();
  std::vector<automation::Variant> none;
  sinkCall(event, none);
}

const automation::DispatchTable& ViewerCtrl::dispatch() const {
  // The skeleton's own table is empty and built once. The controls build theirs with addCommon.
  static const automation::DispatchTable table;
  return table;
}

}  // namespace controls
