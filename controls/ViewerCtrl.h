// The skeleton that both viewer controls stand on: a scroll area that paints rows of text (one row
// per record or line) in its font on its viewport, with the common state (bound handle, set usage,
// top row, column offset, row height, rows shown, selection), the scroll-bar mapping, the keys the
// control keeps from its container, hit-testing by text width, mouse selection with an autoscroll
// that a timer drives while the pointer is held outside, the inverted selection and its text.
//
// A control is both a widget and an automation object: its host calls the members early (the C++
// members below, with the names hosts know) or late by name (invoke), and hears the events as Qt
// signals or, late bound, as calls of the event's name on the object given to setEventSink.
// Binding errors reach the host as automation::ComError with a small code and a text; no other
// member raises: while unbound they answer 0 or "". Texts are the set's Windows-1252 bytes.
//
// Guarantees kept whatever the host does: the row height has a value before the first paint, so a
// click on a control that has drawn no row never divides by zero; rows that the host writes into
// the Sel* members are kept as written but clamped to the rows that exist wherever they are read.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QPoint>
#include <QTimer>

#include <cstdint>
#include <string>

#include "automation.h"

class QPainter;

namespace controls {

class ViewerCtrl : public QAbstractScrollArea, public automation::Object {
  Q_OBJECT

 public:
  explicit ViewerCtrl(QWidget* parent = nullptr);
  ~ViewerCtrl() override;

  // Members common to both controls.
  int16_t ColumnSelect() const { return int16_t(columnSelect_); }
  void setColumnSelect(int16_t mode);
  int32_t SelTop() const { return sel_.top; }
  int32_t SelBottom() const { return sel_.bottom; }
  int32_t SelLeft() const { return sel_.left; }
  int32_t SelRight() const { return sel_.right; }
  void setSelTop(int32_t v);
  void setSelBottom(int32_t v);
  void setSelLeft(int32_t v);
  void setSelRight(int32_t v);
  std::string SelText();
  int16_t Offset() const { return int16_t(offset_); }
  void setOffset(int16_t v);
  int32_t SetUsage() const { return setUsage_; }
  void AboutBox();

  // Stock properties: colours as the platform's 0x00BBGGRR values; the font is the widget's.
  uint32_t BackColor() const { return back_; }
  void setBackColor(uint32_t colour);
  uint32_t ForeColor() const { return fore_; }
  void setForeColor(uint32_t colour);

  // What a container asks of the control: its verbs, its property pages, whether it changed since
  // the container last saved it, and the stock properties it saves with its form.
  static constexpr int32_t kVerbProperties = -7;  // the platform's number of the Properties verb
  // Runs a verb; false for one the control does not offer.
  bool DoVerb(int32_t verb);
  // Identity of the control's own property page.
  struct PropertyPage {
    const char* progId;    // "DAT.DatPropPage.1"
    const char* classId;   // its class identifier
    const char* typeName;  // "Dat Property Page"
    const char* caption;   // "General"
  };
  virtual PropertyPage propertyPage() const = 0;
  std::string controlName() const { return aboutName() + " Control"; }  // as the About box names it
  // The control's three pages (its own, colours, font) in a dialog run by forms::runModal; OK and
  // Apply write the changed stock properties, and only a change marks the control modified.
  void ShowPropertyPages();
  bool modified() const { return modified_; }
  void setModifiedFlag(bool on = true) { modified_ = on; }
  // The stock properties (BackColor, ForeColor, Font) as the container saves them, with the
  // exchange version 1.0; loadProperties leaves the control unchanged and answers false for bytes
  // that are not such a record.
  QByteArray saveProperties() const;
  bool loadProperties(const QByteArray& bytes);

  // Late-bound events: each event also calls the member of its name on `sink` (when it has one),
  // with by-reference arguments read back after the call.
  void setEventSink(automation::ObjectPtr sink) { sink_ = std::move(sink); }

  // What the skeleton measures, for hosts and tests.
  int rowHeight() const { return rowHeight_; }
  int32_t rowsShown() const { return rowsShown_; }
  bool drawn() const { return drawn_; }
  int32_t topRow() const { return top_; }
  int32_t hitRow(int y) const;
  int32_t hitColumn(int32_t row, int x);
  // One step of "extend the selection toward a point" (viewport coordinates).
  void extendSelection(QPoint p);
  // One step of the drag autoscroll (what the timer runs while the pointer is held outside).
  void autoScrollTick();
  bool autoScrolling() const { return autoScroll_.isActive(); }

  // Horizontal moves, shared by both controls (one column, `n` columns, far left and right).
  void columnLeft();
  void columnRight();
  void columnsLeft(int n);
  void columnsRight(int n);
  void farLeft();
  void farRight();

  // The record (dat) or line (document) moves; each control defines them.
  virtual void MoveUp() = 0;
  virtual void MoveDown() = 0;
  virtual void MoveScreenUp() = 0;
  virtual void MoveScreenDown() = 0;
  virtual void MoveTop() = 0;
  virtual void MoveBottom() = 0;

 signals:
  void Moved();
  void Selected();
  void KeyDown(int16_t& KeyCode, int16_t Shift);
  void KeyPress(int16_t& KeyAscii);
  void KeyUp(int16_t& KeyCode, int16_t Shift);
  void DblClick();
  void Click();
  void MouseUp(int16_t Button, int16_t Shift, int32_t x, int32_t y);

 protected:
  struct Selection {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return !left && !top && !right && !bottom; }
  };

  // What each control provides.
  virtual bool bound() const = 0;
  virtual int32_t rowCount() = 0;               // records or lines
  virtual std::string rowText(int32_t row) = 0;  // the row as painted
  virtual std::string selectedRowText(int32_t row) { return rowText(row); }
  virtual const char* lineEnd() const = 0;
  virtual int32_t columnAt(const std::string& text, int x) = 0;
  virtual bool claimsKey(int virtualKey) const = 0;
  virtual void thumbTo(int32_t position) = 0;
  virtual void paintRows(QPainter& painter) = 0;
  virtual std::string aboutName() const = 0;  // "Dat" or "Lvw"
  // Called on a left press on the rows, before the selection is set; then after `Selected`.
  virtual void pressedAt(int32_t /*row*/, int32_t /*column*/) {}
  virtual void afterPress() {}
  // How far the horizontal operations may scroll (set by each paint).
  int horizontalMax() const;
  void setHorizontalMax(int max);
  // The differences of the two controls in the horizontal operations.
  virtual bool pageLeftOnlyWhenScrolled() const = 0;
  virtual bool farLeftNeedsBinding() const = 0;

  // Painting helpers.
  QString visible(const std::string& text) const;  // text from the column offset on
  int extent(const QString& text, int chars) const;  // width of the first `chars` characters
  void paintSelection(QPainter& painter, int32_t row, const QString& shown, int y, int maxChars);
  // Measures the row height on the first row a paint draws.
  void measureRow();
  void finishPaint(int32_t rows);

  // Moves of the vertical view: top row, scroll bar, repaint, Moved.
  void showTop();

  // Events, to the signals and to the late-bound sink.
  void fireMoved();
  void fireSelected();
  void sinkCall(const char* event, std::vector<automation::Variant>& args);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int, int) override {}
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool focusNextPrevChild(bool next) override;

  const automation::DispatchTable& dispatch() const override;
  // The members common to both controls, for the controls' own tables.
  template <class T>
  static void addCommon(automation::DispatchTable::Builder<T>& b);

  int32_t setUsage_ = 0;
  int32_t top_ = 1;
  int32_t offset_ = 0;
  int rowHeight_ = 0;
  int32_t rowsShown_ = 0;
  bool drawn_ = false;
  Selection sel_;
  int32_t columnSelect_ = 0;
  bool dragging_ = false;
  bool keyClaimed_ = false;
  bool leftDown_ = false;
  uint32_t back_ = 0xFFFFFF;
  uint32_t fore_ = 0x000000;

 private:
  void verticalAction(int action);
  void horizontalAction(int action);
  void pressLeft(QPoint p);
  void fireStock(const char* event);
  static int16_t shiftState(Qt::KeyboardModifiers m);

  QTimer autoScroll_;
  QPoint dragPoint_;
  automation::ObjectPtr sink_;
  bool inAction_ = false;
  bool modified_ = false;
};

// The platform's virtual-key code of a Qt key (0 for a key it has none for).
int virtualKey(int qtKey);

// 0x00BBGGRR colours to and from Qt.
QColor oleColour(uint32_t colour);

// The dispatch members common to both controls (ColumnSelect, Sel*, SelText, Offset, SetUsage,
// AboutBox and the stock properties), added to a control's own table.
template <class T>
void ViewerCtrl::addCommon(automation::DispatchTable::Builder<T>& b) {
  using automation::Args;
  using automation::Variant;
  b.get("ColumnSelect", [](T& c, Args&) { return Variant(c.ColumnSelect()); })
      .put("ColumnSelect", [](T& c, Args& a) { c.setColumnSelect(a.value().toInteger()); return Variant(); })
      .get("SelTop", [](T& c, Args&) { return Variant(c.SelTop()); })
      .put("SelTop", [](T& c, Args& a) { c.setSelTop(a.value().toLong()); return Variant(); })
      .get("SelBottom", [](T& c, Args&) { return Variant(c.SelBottom()); })
      .put("SelBottom", [](T& c, Args& a) { c.setSelBottom(a.value().toLong()); return Variant(); })
      .get("SelLeft", [](T& c, Args&) { return Variant(c.SelLeft()); })
      .put("SelLeft", [](T& c, Args& a) { c.setSelLeft(a.value().toLong()); return Variant(); })
      .get("SelRight", [](T& c, Args&) { return Variant(c.SelRight()); })
      .put("SelRight", [](T& c, Args& a) { c.setSelRight(a.value().toLong()); return Variant(); })
      .get("SelText", [](T& c, Args&) { return Variant(c.SelText()); })
      .get("Offset", [](T& c, Args&) { return Variant(c.Offset()); })
      .put("Offset", [](T& c, Args& a) { c.setOffset(a.value().toInteger()); return Variant(); })
      .get("SetUsage", [](T& c, Args&) { return Variant(c.SetUsage()); })
      .method("AboutBox", [](T& c, Args&) { c.AboutBox(); return Variant(); })
      .get("BackColor", [](T& c, Args&) { return Variant(int32_t(c.BackColor())); })
      .put("BackColor", [](T& c, Args& a) { c.setBackColor(uint32_t(a.value().toLong())); return Variant(); })
      .get("ForeColor", [](T& c, Args&) { return Variant(int32_t(c.ForeColor())); })
      .put("ForeColor", [](T& c, Args& a) { c.setForeColor(uint32_t(a.value().toLong())); return Variant(); })
      .get("Font", [](T& c, Args&) { return Variant(c.font().family().toStdString()); })
      .put("Font", [](T& c, Args& a) {
        QFont f = c.font();
        f.setFamily(QString::fromStdString(a.value().toString()));
        c.setFont(f);
        c.setModifiedFlag();
        return Variant();
      });
}

}  // namespace controls
