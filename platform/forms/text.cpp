// Text, sizes and names of the forms layer: the Windows-1252 code page, twips, control arrays. The
// code page (Fundo2's table) is the one conversion between set texts and Qt's strings: every byte
// comes back as it went (the five bytes the code page leaves undefined map to the C1 controls of
// the same number), and a character it cannot hold becomes "?". A twip is a fifteenth of a pixel,
// rounded to the nearest.
#include <algorithm>

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QGuiApplication>
#include <QObject>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include "forms.h"
#include "fundo2.h"

namespace forms {

QString fromCp1252(std::string_view bytes) {
  const std::u16string chars = fundo2::cp1252ToUtf16(bytes);
  return QString::fromUtf16(chars.data(), qsizetype(chars.size()));
}

std::string toCp1252(QStringView text) {
  return fundo2::utf16ToCp1252(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())));
}

void setTwipsSize(QWidget* widget, int width, int height) {
  widget->resize(pixels(width), pixels(height));
}

void setTwipsGeometry(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(pixels(left), pixels(top), pixels(width), pixels(height));
}

namespace {

// A dialog is at least as wide as its caption needs, up to its screen's width: its title often
// names a file or a field, which the window manager would otherwise cut.
void fitCaption(QWidget* window) {
  if (!qobject_cast<QDialog*>(window) || (window->windowFlags() & Qt::FramelessWindowHint)) return;
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const int most = screen ? screen->availableGeometry().width() : 640;
  const int wanted = std::min(titleBarWidth(window->windowTitle()), most);
  if (window->width() >= wanted) return;
  if (window->maximumWidth() < wanted) window->setMaximumWidth(wanted);
  if (window->minimumWidth() < wanted) window->setMinimumWidth(wanted);
  QLayout* layout = window->layout();
  const int height = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(wanted) : window->height();
  window->resize(wanted, std::max(height, window->minimumHeight()));
}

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
      fitCaption(window);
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
  if (window->isVisible()) fitCaption(window);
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
