// Text, sizes and names of the forms layer: the Windows-1252 code page, twips, control arrays. The
// code page is the one conversion between set texts and Qt's strings: every byte comes back as it
// went (the five bytes the code page leaves undefined map to the C1 controls of the same number),
// and a character it cannot hold becomes "?". A twip is a fifteenth of a pixel, rounded to the
// nearest.
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include "forms.h"

namespace forms {
namespace {

// Bytes 0x80-0x9F of Windows-1252. The five bytes the code page leaves undefined map to the C1
// control of the same number, as the platform's own conversion does, so every byte round-trips.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

QString fromCp1252(std::string_view bytes) {
  QString out;
  out.reserve(qsizetype(bytes.size()));
  for (unsigned char b : bytes) out.append(QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b)));
  return out;
}

std::string toCp1252(QStringView text) {
  std::string out;
  out.reserve(std::size_t(text.size()));
  for (QChar c : text) {
    char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out += char(u);
      continue;
    }
    char byte = '?';
    for (int i = 0; i < 32; ++i)
      if (kHigh[i] == u) byte = char(0x80 + i);
    out += byte;
  }
  return out;
}

void setTwipsSize(QWidget* widget, int width, int height) {
  widget->resize(pixels(width), pixels(height));
}

void setTwipsGeometry(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(pixels(left), pixels(top), pixels(width), pixels(height));
}

namespace {

QPoint centred(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return window->pos();
  QRect s = screen->geometry();
  QSize size = window->frameSize().isValid() ? window->frameSize() : window->size();
  return {s.left() + (s.width() - size.width()) / 2, s.top() + (s.height() - size.height()) / 2};
}

// A form centres itself as it loads, before its layout has given it a size (Qt sizes a window as
// it first shows). Centred again when it shows, unless it was moved meanwhile.
class CentreOnShow : public QObject {
 public:
  CentreOnShow(QWidget* window, QPoint at) : QObject(window), at_(at) {
    setObjectName(QStringLiteral("CentreOnShow"));
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched == parent()) {
      auto* window = static_cast<QWidget*>(watched);
      if (window->pos() == at_) window->move(centred(window));
      window->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

 private:
  QPoint at_;
};

}  // namespace

void centreOnScreen(QWidget* window) {
  const QPoint at = centred(window);
  window->move(at);
  if (window->isVisible()) return;
  delete window->findChild<QObject*>(QStringLiteral("CentreOnShow"), Qt::FindDirectChildrenOnly);
  window->installEventFilter(new CentreOnShow(window, at));
}

QString arrayName(QStringView base, int index) {
  return base.toString() + u'(' + QString::number(index) + u')';
}

namespace {
const QRegularExpression& elementPattern() {
  static const QRegularExpression re(QStringLiteral("^(.*)\\((\\d+)\\)$"));
  return re;
}
}  // namespace

int arrayIndex(const QObject* control) {
  if (!control) return -1;
  auto m = elementPattern().match(control->objectName());
  return m.hasMatch() ? m.captured(2).toInt() : -1;
}

QString arrayBase(const QObject* control) {
  if (!control) return {};
  auto m = elementPattern().match(control->objectName());
  return m.hasMatch() ? m.captured(1) : control->objectName();
}

void setArrayName(QObject* control, QStringView base, int index) {
  control->setObjectName(arrayName(base, index));
}

}  // namespace forms
