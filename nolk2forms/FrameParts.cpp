// The frames' shared parts (see FrameParts.h). The pictures are drawn on a 16 by 16 grid and scaled
// to the size asked for, so they stay sharp on any screen; a disabled button's picture is the
// style's greyed form of the same drawing.
#include "FrameParts.h"

#include <QApplication>
#include <QIconEngine>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextLayout>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>
#include <vector>

namespace nolk2 {

namespace {

// The pictures' palette; kInk is the outline colour of every drawing that uses ink().
const QColor kInk(47, 59, 76);
const QColor kPaper(255, 255, 255);
const QColor kTitle(70, 110, 180);
const QColor kFolder(232, 184, 74), kFolderBack(201, 150, 48);
const QColor kGlass(205, 228, 248);
const QColor kNote(255, 242, 168);

// Round caps and joins keep line ends and corners smooth at any scale.
QPen ink(qreal width = 1.0) { return QPen(kInk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// A sheet with its top right corner folded over.
void sheet(QPainter& p, const QRectF& r, qreal fold, bool lines) {
  // Five corners, with the top right corner cut diagonally by `fold`. A fold of 0 gives a plain
  // rectangle outline.
  QPainterPath path;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - fold, r.top());
  path.lineTo(r.right(), r.top() + fold);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  p.setPen(ink());
  p.setBrush(kPaper);
  p.drawPath(path);
  // The fold's inner edges, drawn over the filled sheet.
  p.drawPolyline(QPolygonF({{r.right() - fold, r.top()}, {r.right() - fold, r.top() + fold}, {r.right(), r.top() + fold}}));
  if (!lines) return;
  p.setPen(QPen(QColor(140, 150, 165), 1.0));
  // Ruled lines every 2 units, from 2 below the fold to 1 above the bottom. For copy's sheet (1.5,
  // 1.5, 8, 10) with fold 2.5, the bottom is 11.5, so lines fall at y = 6, 8 and 10.
  for (qreal y = r.top() + fold + 2; y < r.bottom() - 1; y += 2) p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

// A window with its title bar.
void window(QPainter& p, const QRectF& r) {
  p.setPen(ink());
  p.setBrush(kPaper);
  p.drawRect(r);
  // The bar is 2 units deep, inset half a unit so it sits inside the 1-unit outline.
  p.fillRect(QRectF(r.left() + 0.5, r.top() + 0.5, r.width() - 1, 2), kTitle);
}

void magnifier(QPainter& p, QPointF centre, qreal radius, QPointF handleEnd) {
  // Dividing by the square root of 2 puts the handle's start on the rim at 45 degrees, down and
  // right. The lens is drawn after the handle, so it covers the handle's end.
  const qreal d = radius / 1.41421356;
  p.setPen(ink(2.2));
  p.drawLine(centre + QPointF(d, d), handleEnd);
  p.setPen(ink(1.2));
  p.setBrush(kGlass);
  p.drawEllipse(centre, radius, radius);
}

// Coordinates are in a 16 by 16 grid. Values at .5 put 1-unit lines on pixel centres when drawn at
// 16 pixels.
void draw(QPainter& p, const QString& key) {
  if (key == QLatin1String("new")) {
    sheet(p, QRectF(3.5, 1.5, 10, 13), 3.5, false);
    p.setPen(QPen(QColor(230, 170, 30), 1.3, Qt::SolidLine, Qt::RoundCap));
    const QPointF star(4.5, 4.5);
    // Four strokes through one centre, in four directions, make an eight-pointed sparkle.
    for (const QPointF& d : {QPointF(3, 0), QPointF(0, 3), QPointF(2.1, 2.1), QPointF(2.1, -2.1)})
      p.drawLine(star - d, star + d);
  } else if (key == QLatin1String("open")) {
    p.setPen(ink());
    p.setBrush(kFolderBack);
    p.drawPolygon(QPolygonF({{1.5, 3.5}, {6, 3.5}, {7.5, 5}, {13.5, 5}, {13.5, 13.5}, {1.5, 13.5}}));
    // The front flap is drawn after the back, so it covers the back's lower part.
    p.setBrush(kFolder);
    p.drawPolygon(QPolygonF({{4, 7.5}, {15.5, 7.5}, {13.5, 13.5}, {1.5, 13.5}}));
  } else if (key == QLatin1String("save")) {
    p.setPen(ink());
    p.setBrush(QColor(60, 100, 170));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
    p.setBrush(QColor(200, 205, 215));
    p.drawRect(QRectF(4.5, 1.5, 7, 4.5));
    p.fillRect(QRectF(9, 2.5, 1.5, 2.5), kInk);
    p.setBrush(kPaper);
    p.drawRect(QRectF(3.5, 8.5, 9, 6));
    p.setPen(QPen(QColor(140, 150, 165), 1.0));
    p.drawLine(QPointF(5, 10.5), QPointF(11, 10.5));
    p.drawLine(QPointF(5, 12.5), QPointF(11, 12.5));
  } else if (key == QLatin1String("print")) {
    sheet(p, QRectF(4.5, 1.5, 7, 6), 0, false);
    p.setPen(ink());
    p.setBrush(QColor(175, 182, 195));
    p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1.5, 1.5);
    p.fillRect(QRectF(11.5, 8, 1.5, 1.5), QColor(80, 190, 90));
    sheet(p, QRectF(4.5, 10.5, 7, 4.5), 0, false);
    p.setPen(QPen(QColor(140, 150, 165), 1.0));
    p.drawLine(QPointF(6, 12.5), QPointF(10, 12.5));
  } else if (key == QLatin1String("cut")) {
    p.setPen(ink(1.5));
    p.drawLine(QPointF(6.2, 10.2), QPointF(11.5, 1.5));
    p.drawLine(QPointF(9.8, 10.2), QPointF(4.5, 1.5));
    p.setPen(ink(1.3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(5, 12.2), 2.3, 2.3);
    p.drawEllipse(QPointF(11, 12.2), 2.3, 2.3);
  } else if (key == QLatin1String("copy")) {
    sheet(p, QRectF(1.5, 1.5, 8, 10), 2.5, true);
    sheet(p, QRectF(6.5, 4.5, 8, 10), 2.5, true);
  } else if (key == QLatin1String("paste")) {
    p.setPen(ink());
    p.setBrush(QColor(196, 150, 100));
    p.drawRoundedRect(QRectF(2.5, 2.5, 10, 12), 1, 1);
    p.setBrush(QColor(190, 195, 205));
    p.drawRoundedRect(QRectF(5, 1, 5, 3), 1, 1);
    sheet(p, QRectF(6.5, 6.5, 8, 8.5), 2, true);
  } else if (key == QLatin1String("search")) {
    magnifier(p, QPointF(6.5, 6.5), 4.5, QPointF(14, 14));
  } else if (key == QLatin1String("next")) {
    magnifier(p, QPointF(5.5, 5.5), 3.8, QPointF(10, 10));
    p.setPen(ink(1.5));
    p.drawLine(QPointF(13, 5.5), QPointF(13, 14));
    p.drawPolyline(QPolygonF({{10.8, 11.8}, {13, 14}, {15.2, 11.8}}));
  } else if (key == QLatin1String("Cascade")) {
    window(p, QRectF(1.5, 1.5, 9, 7));
    window(p, QRectF(4, 4.5, 9, 7));
    window(p, QRectF(6.5, 7.5, 9, 7));
  } else if (key == QLatin1String("TileHorz")) {
    window(p, QRectF(1.5, 1.5, 13, 6));
    window(p, QRectF(1.5, 8.5, 13, 6));
  } else if (key == QLatin1String("TileVert")) {
    window(p, QRectF(1.5, 1.5, 6, 13));
    window(p, QRectF(8.5, 1.5, 6, 13));
  } else if (key == QLatin1String("ChooseWindow")) {
    window(p, QRectF(1.5, 1.5, 13, 13));
    p.fillRect(QRectF(3, 7, 10, 2.5), QColor(150, 185, 235));
    p.setPen(QPen(kInk, 1.0));
    for (qreal y : {5.5, 8.25, 11.5}) p.drawLine(QPointF(4, y), QPointF(12, y));
  } else if (key == QLatin1String("tips")) {
    p.setPen(ink());
    p.setBrush(kNote);
    QPainterPath balloon;
    balloon.addRoundedRect(QRectF(1.5, 1.5, 13, 9.5), 3, 3);
    QPainterPath tail;
    tail.addPolygon(QPolygonF({{4, 10}, {3.5, 14.5}, {8, 10}}));
    // Uniting and simplifying makes balloon and tail one outline, with no seam where they meet.
    p.drawPath(balloon.united(tail).simplified());
    p.setPen(QPen(kInk, 1.0));
    p.drawLine(QPointF(4.5, 4.75), QPointF(11.5, 4.75));
    p.drawLine(QPointF(4.5, 7.75), QPointF(9.5, 7.75));
  } else {
    // The fallback for any key not named above.
    p.setPen(ink());
    p.setBrush(kPaper);
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
  }
}

// Draws a key's picture at any size.
class Picture : public QIconEngine {
 public:
  explicit Picture(QString key) : key_(std::move(key)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // Drawing goes through pixmap(), so painting and cached pixmaps share the scaling and the
    // disabled greying.
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    // The pixmap is made in device pixels: 16 x 16 at ratio 2 gives 32 x 32 that reports 16 x 16
    // logical. Without an application object, the ratio is 1.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(size * ratio);
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    {
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      // The drawing stays square and is centred on the shorter side. For 24 x 16, side is 16, so
      // it is shifted 4 right and scaled by 1.
      const qreal side = qMin(size.width(), size.height());
      p.translate((size.width() - side) / 2, (size.height() - side) / 2);
      p.scale(side / 16.0, side / 16.0);
      draw(p, key_);
    }
    // The style's greyed form needs the application. Without it, the normal pixmap is returned.
    if (mode == QIcon::Disabled && qApp) {
      QStyleOption option;
      option.palette = QApplication::palette();
      return QApplication::style()->generatedIconPixmap(QIcon::Disabled, pm, &option);
    }
    return pm;
  }

  // Any size is drawn exactly as asked, so the icon never reports a smaller size.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QIconEngine* clone() const override { return new Picture(key_); }
  QString key() const override { return QStringLiteral("nolk2.ToolPicture"); }

 private:
  QString key_;
};

}  // namespace

// QIcon takes ownership of the engine.
QIcon ToolPicture(const QString& key) { return QIcon(new Picture(key)); }

void TileWindows(QMdiArea& area, bool bands) {
  std::vector<QMdiSubWindow*> shown;
  // Windows are taken in the area's list order, skipping hidden and minimised ones.
  for (QMdiSubWindow* w : area.subWindowList())
    if (w->isVisible() && !w->isMinimized()) shown.push_back(w);
  if (shown.empty()) return;
  const QRect r = area.viewport()->rect();
  const int n = int(shown.size());
  for (int i = 0; i < n; ++i) {
    QMdiSubWindow* w = shown[size_t(i)];
    // A maximised window is restored before its geometry is set.
    if (w->isMaximized()) w->showNormal();
    if (bands) {
      // Integer slices add up to the whole area. For height 500 and 3 windows, the tops are 0, 166
      // and 333, and the heights are 166, 167 and 167.
      const int top = r.height() * i / n, bottom = r.height() * (i + 1) / n;
      w->setGeometry(0, top, r.width(), bottom - top);
    } else {
      const int left = r.width() * i / n, right = r.width() * (i + 1) / n;
      w->setGeometry(left, 0, right - left, r.height());
    }
  }
}

void CascadeWindows(QMdiArea& area, bool keepMaximized) {
  std::vector<QMdiSubWindow*> shown;
  // Stacking order runs bottom to top, so the front window takes the last slot.
  for (QMdiSubWindow* w : area.subWindowList(QMdiArea::StackingOrder)) {
    if (!w->isVisible() || w->isMinimized()) continue;
    // This returns before any window has been changed.
    if (w->isMaximized() && keepMaximized) return;
    shown.push_back(w);
  }
  if (shown.empty()) return;
  for (QMdiSubWindow* w : shown)
    if (w->isMaximized()) w->showNormal();
  // The room without scroll bars: windows inside it need none.
  const QSize room = area.maximumViewportSize();
  // For room 1200 x 900, this gives 800 x 675. For room 600 x 400, it gives 480 x 360, as the
  // floors win.
  const int width = std::min(room.width(), std::max(room.width() * 2 / 3, 480));
  const int height = std::min(room.height(), std::max(room.height() * 3 / 4, 360));
  int step = 20;  // a title bar and the frame above it
  for (QMdiSubWindow* w : shown)
    if (w->widget()) step = std::max(step, w->widget()->y());
  // The slots that fit before a window would leave the room. For 1200 x 900 with 800 x 675 windows
  // and step 20: min(20, 11) + 1 = 12, so the 13th window starts again at 0,0. A window as wide as
  // the room leaves one slot.
  const int places = std::max(1, std::min((room.width() - width) / step, (room.height() - height) / step) + 1);
  for (size_t i = 0; i < shown.size(); ++i) {
    const int at = int(i % size_t(places)) * step;
    shown[i]->setGeometry(at, at, width, height);
  }
}

MessagePanel::MessagePanel(QWidget* parent) : QLabel(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setMargin(1);
  setIndent(2);
  setWordWrap(true);
  // The vertical policy Minimum keeps the panel at least its hinted height, which grows with the
  // lines.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

// The horizontal extra: frame and margin on both sides plus the indent on both sides. Vertical
// sizes use the same edges without the indent.
int MessagePanel::chrome() const { return 2 * (frameWidth() + margin()) + 2 * indent(); }

namespace {
// The text laid out in lines of `width` pixels, at words, and inside a word (the user's own text
// quoted in a message may have no blank) only where a word is longer than a line.
int layOut(QTextLayout& layout, int width) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width is kept at least 1, so a layout is still made when no room is left.
    line.setLineWidth(std::max(width, 1));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  // Rounded up, so fractional line heights never cut off the last line.
  return int(std::ceil(y));
}
}  // namespace

int MessagePanel::linesHeight(int width) const {
  const int edges = 2 * (frameWidth() + margin());
  const int oneLine = fontMetrics().height() + edges;
  // The height is never less than one line; empty text, or no room for text, gives exactly that.
  if (text().isEmpty() || width - chrome() <= 0) return oneLine;
  QTextLayout layout(text(), font());
  return std::max(oneLine, layOut(layout, width - chrome()) + edges);
}

QSize MessagePanel::sizeHint() const {
  // The whole text on one line, plus chrome and 4 spare pixels.
  const int whole = fontMetrics().horizontalAdvance(text()) + chrome() + 4;
  // Before the first layout the width is 0, so the height is taken at the one-line width.
  return {whole, linesHeight(width() > 0 ? width() : whole)};
}

QSize MessagePanel::minimumSizeHint() const {
  // Room for a short word a line, as the other panels keep room for a short count: a narrow window
  // gives its width to the panels beside and takes more lines here.
  const int least = fontMetrics().horizontalAdvance(QStringLiteral("0 of 00000")) + chrome();
  // The lesser of the short sample and the full hint, so a short message asks no more than it
  // needs.
  return {std::min(least, sizeHint().width()), linesHeight(width() > 0 ? width() : sizeHint().width())};
}

void MessagePanel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Another width takes another number of lines: the status bar is laid out again for them.
  if (linesHeight(event->oldSize().width()) != linesHeight(width())) updateGeometry();
}

void MessagePanel::paintEvent(QPaintEvent* event) {
  // QFrame's paintEvent draws only the frame. QLabel's own text drawing is skipped, because the
  // text is wrapped and drawn below.
  QFrame::paintEvent(event);
  if (text().isEmpty()) return;
  // Inset by margin and indent, as chrome() and linesHeight count them, so this width wraps the
  // text into the lines the height was sized for.
  const QRect area = contentsRect().adjusted(margin() + indent(), margin(), -margin() - indent(), -margin());
  QTextLayout layout(text(), font());
  const int height = layOut(layout, area.width());
  QPainter painter(this);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  // The text is centred vertically when the panel is taller than it needs, and kept at the top
  // otherwise.
  layout.draw(&painter, QPointF(area.left(), area.top() + std::max(0, (area.height() - height) / 2)));
}

}  // namespace nolk2
