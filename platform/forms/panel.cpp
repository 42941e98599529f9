// Status-bar panels that size themselves from their text and cut it where it hurts least.
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QToolTip>

#include "forms.h"

namespace forms {

QString elideKeepingCount(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  // A text that ends with its answer (a search's count ":3 of 120" or ":None", a selection's
  // ": 7741 records, weighted sum 11617.0913.", a stopped table's ": 12 of 40 cells were written.")
  // keeps the answer whole, and what comes before it gives way, in its middle so that its start and
  // end stay readable. Any other text (a message that says first what is wrong and where) keeps its
  // start.
  static const QRegularExpression count(
      QStringLiteral("(:(\\d+ of \\d+|None)\\s*|: \\d[\\d,]* (records|of \\d)[^:]*)$"));
  const QRegularExpressionMatch m = count.match(text);
  if (!m.hasMatch()) return metrics.elidedText(text, Qt::ElideRight, width);
  const QString tail = m.captured(1);
  const QString head = text.left(m.capturedStart(1));
  const int room = width - metrics.horizontalAdvance(tail);
  if (room <= metrics.horizontalAdvance(QChar(0x2026))) return metrics.elidedText(tail.mid(1).trimmed(), Qt::ElideRight, width);
  return metrics.elidedText(head, Qt::ElideMiddle, room) + tail;
}

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setMargin(1);
  setIndent(2);
}

int StatusPanel::chrome() const { return 2 * (frameWidth() + margin()) + 2 * indent(); }

QSize StatusPanel::sizeHint() const {
  const QSize base = QLabel::sizeHint();
  return {fontMetrics().horizontalAdvance(text()) + chrome() + 4, base.height()};
}

QSize StatusPanel::minimumSizeHint() const {
  // Room for a short count; the panel never forces its window wider than the screen.
  const int least = fontMetrics().horizontalAdvance(QStringLiteral("0 of 00000")) + chrome();
  return {std::min(least, sizeHint().width()), QLabel::minimumSizeHint().height()};
}

QString StatusPanel::shownText() const {
  return elideKeepingCount(text(), fontMetrics(), contentsRect().width() - 2 * (margin() + indent()));
}

bool StatusPanel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // The whole text, wrapped to the screen, when the panel shows it cut; nothing otherwise.
    const QString shown = shownText();
    if (shown == text()) {
      QToolTip::hideText();
      event->ignore();
      return true;
    }
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                       QStringLiteral("<qt>") + text().toHtmlEscaped() + QStringLiteral("</qt>"), this);
    return true;
  }
  return QLabel::event(event);
}

void StatusPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect area = contentsRect().adjusted(margin() + indent(), margin(), -margin() - indent(), -margin());
  style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shownText(),
                        foregroundRole());
}

}  // namespace forms
