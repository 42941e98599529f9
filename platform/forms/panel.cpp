// Status-bar panels that size themselves from their text and cut it where it hurts least.
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QToolTip>

#include "forms.h"

namespace forms {

namespace {

const QString kDots(QChar(0x2026));

// A message that says where it goes wrong ("... (character 17 of \"...\")."): what is wrong, and
// the place as it is shown when the message is cut (" (character 17).").
struct Where {
  QString what, place;
  int placeEnd = 0;  // where the place ends in the whole text
};
bool saysWhere(const QString& text, Where& out) {
  static const QRegularExpression where(QStringLiteral("^(.*)( \\(character \\d+)( of .*\\))(\\.?)$"),
                                        QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch at = where.match(text);
  if (!at.hasMatch()) return false;
  out.what = at.captured(1);
  out.place = at.captured(2) + QStringLiteral(")") + at.captured(4);
  out.placeEnd = int(at.capturedEnd(2));
  return true;
}

// How much of what is wrong a cut message keeps at the least.
constexpr int kWhatKept = 40;

}  // namespace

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
  if (!m.hasMatch()) {
    // A message that says where: what is wrong gives way at its end before the place is lost, and
    // the quoted text after the place (the user's own, whole in the tooltip) goes first.
    Where where;
    if (saysWhere(text, where) && metrics.horizontalAdvance(text.left(where.placeEnd) + kDots) > width) {
      const int room = width - metrics.horizontalAdvance(where.place);
      if (room > metrics.horizontalAdvance(kDots)) return metrics.elidedText(where.what, Qt::ElideRight, room) + where.place;
    }
    return metrics.elidedText(text, Qt::ElideRight, width);
  }
  const QString tail = m.captured(1);
  // Blanks that lead the text carry nothing once it is cut.
  const QString head = text.left(m.capturedStart(1)).trimmed();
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
  // Room for a short count, or for the start of what is wrong and where; the panel never forces
  // its window wider than the screen.
  int least = fontMetrics().horizontalAdvance(QStringLiteral("0 of 00000")) + chrome();
  Where where;
  if (saysWhere(text(), where) && where.what.size() > kWhatKept)
    least = std::max(least, fontMetrics().horizontalAdvance(where.what.left(kWhatKept) + kDots + where.place) + chrome());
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

PanelLayout::PanelLayout(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(4);
}

PanelLayout::~PanelLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void PanelLayout::addItem(QLayoutItem* item) { items_.append(item); }
QLayoutItem* PanelLayout::itemAt(int index) const { return items_.value(index); }
QLayoutItem* PanelLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}
int PanelLayout::count() const { return int(items_.size()); }

// The row's size from its shown panels' sizes, hinted or least.
static QSize rowSize(const QList<QLayoutItem*>& items, int spacing, QSize (QLayoutItem::*size)() const) {
  int width = 0, height = 0, shown = 0;
  for (QLayoutItem* item : items) {
    if (item->isEmpty()) continue;
    width += (item->*size)().width();
    height = std::max(height, (item->*size)().height());
    ++shown;
  }
  return {width + spacing * std::max(shown - 1, 0), height};
}

QSize PanelLayout::sizeHint() const { return rowSize(items_, spacing(), &QLayoutItem::sizeHint); }
QSize PanelLayout::minimumSize() const { return rowSize(items_, spacing(), &QLayoutItem::minimumSize); }

std::vector<int> PanelLayout::widths(const std::vector<int>& hints, const std::vector<int>& least, int width) {
  const size_t n = hints.size();
  std::vector<int> out(n);
  auto at = [&](size_t k) { return std::max(least[k], hints[k]); };
  auto total = [&](int cap) {
    long sum = 0;
    for (size_t k = 0; k < n; ++k) sum += std::max(least[k], std::min(at(k), cap));
    return sum;
  };
  int widest = 0;
  for (size_t k = 0; k < n; ++k) widest = std::max(widest, at(k));
  if (n == 0) return out;
  if (total(widest) <= width) {
    for (size_t k = 0; k < n; ++k) out[k] = at(k);
    out[n - 1] += width - int(total(widest));
    return out;
  }
  // The last panel takes what is left: it gives way first, down to its least width.
  const int last = std::max(least[n - 1], int(at(n - 1) - (total(widest) - width)));
  if (last < at(n - 1)) {
    std::vector<int> asked(hints);
    asked[n - 1] = last;
    return widths(asked, least, width);
  }
  // The largest cap at which the panels fit, then the pixels short of the width to the capped ones.
  int low = 0, high = widest;
  while (low < high) {
    const int mid = low + (high - low + 1) / 2;
    if (total(mid) <= width) low = mid;
    else high = mid - 1;
  }
  long spare = width - total(low);
  for (size_t k = 0; k < n; ++k) {
    out[k] = std::max(least[k], std::min(at(k), low));
    if (spare > 0 && at(k) > low && out[k] == low) {
      ++out[k];
      --spare;
    }
  }
  return out;
}

void PanelLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect area = contentsRect();
  std::vector<QLayoutItem*> shown;
  std::vector<int> hints, least;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    shown.push_back(item);
    hints.push_back(item->sizeHint().width());
    least.push_back(item->minimumSize().width());
  }
  if (shown.empty()) return;
  const int gaps = spacing() * int(shown.size() - 1);
  const std::vector<int> w = widths(hints, least, std::max(area.width() - gaps, 0));
  int x = area.x();
  for (size_t k = 0; k < shown.size(); ++k) {
    shown[k]->setGeometry(QRect(x, area.y(), w[k], area.height()));
    x += w[k] + spacing();
  }
}

}  // namespace forms
