// Drawing a chart with Qt Charts: the series of each kind, the axes with the cells' number format,
// the error bars (Qt Charts has none: an item over the plot area placed with mapToPosition, so every
// output that renders the scene has them) and the note of what was left out, under the chart. The
// scene is laid out synchronously for the size asked, so a picture rendered at once is whole.
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QClipboard>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QHorizontalBarSeries>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPercentBarSeries>
#include <QPieSeries>
#include <QPrinter>
#include <QResizeEvent>
#include <QSaveFile>
#include <QStackedBarSeries>
#include <QSvgGenerator>
#include <QTextDocument>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

#include "chart.h"
#include "worksheet.h"

namespace chart {

namespace {

constexpr double kBarWidth = 0.8;
constexpr int kMostLabels = 60;  // category labels beyond this many are not told apart

QString local(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// The decimals a mask shows ("#,##0.00" two, "General" none fixed) and whether it groups thousands.
int maskDecimals(const std::string& mask, bool& general) {
  general = mask.empty() || mask == "General";
  const size_t dot = mask.find('.');
  if (dot == std::string::npos) return 0;
  int n = 0;
  for (size_t i = dot + 1; i < mask.size() && (mask[i] == '0' || mask[i] == '#'); ++i) ++n;
  return n;
}

// A long category name on lines of about ten characters, broken between words, so that a few
// categories read whole under their columns.
QString wrapped(const QString& name) {
  if (name.size() <= 10) return name;
  QStringList lines;
  for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    if (!lines.isEmpty() && lines.back().size() + 1 + word.size() <= 12) lines.back() += QLatin1Char(' ') + word;
    else lines << word;
  }
  return lines.join(QStringLiteral("<br>"));
}

bool stacked(Kind k) { return k == Kind::StackedColumn || k == Kind::PercentColumn; }

// A table's "Total" beside its parts would be counted twice in a pie or a stack: it is left out.
bool isTotal(const std::vector<std::string>& names, size_t i) { return names.size() > 1 && names[i] == "Total"; }

}  // namespace

// The error bars: a whisker from each interval's low to its high end, with caps, over the plot area.
class ErrorBars : public QGraphicsItem {
 public:
  ErrorBars(Picture& picture, QGraphicsItem* parent) : QGraphicsItem(parent), picture_(picture) { setZValue(100); }
  QRectF boundingRect() const override { return parentItem()->boundingRect(); }
  void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
    const Data& d = picture_.data_;
    if (d.errors.empty()) return;
    p->save();
    p->setClipRect(picture_.chart_->plotArea().adjusted(-1, -1, 1, 1));
    p->setPen(QPen(QColor(0, 0, 0), 1.5));
    const bool across = picture_.spec_.kind == Kind::Bar;
    const double cap = 0.25 * picture_.categoryPixels() * kBarWidth / std::max<size_t>(1, d.series.size());
    for (size_t s = 0; s < d.errors.size(); ++s)
      for (size_t c = 0; c < d.errors[s].size(); ++c) {
        if (!d.errors[s][c] || !d.values[s][c]) continue;
        const QPointF lo = mapFromScene(picture_.position(int(s), int(c), d.errors[s][c]->lo));
        const QPointF hi = mapFromScene(picture_.position(int(s), int(c), d.errors[s][c]->hi));
        p->drawLine(lo, hi);
        const QPointF w = across ? QPointF(0, std::min(cap, 8.0)) : QPointF(std::min(cap, 8.0), 0);
        p->drawLine(lo - w, lo + w);
        p->drawLine(hi - w, hi + w);
      }
    p->restore();
  }

 private:
  Picture& picture_;
};

Picture::Picture() : scene_(new QGraphicsScene) {
  note_ = new QGraphicsTextItem;
  note_->setDefaultTextColor(QColor(40, 40, 40));
  scene_->addItem(note_);
  scene_->setSceneRect(0, 0, 1000, 700);
}

Picture::~Picture() { delete scene_; }

QString Picture::noteText() const { return note_->toPlainText(); }

double Picture::categoryPixels() const {
  const QRectF plot = chart_ ? chart_->plotArea() : QRectF();
  const size_t n = std::max<size_t>(1, data_.categories.size());
  return (spec_.kind == Kind::Bar ? plot.height() : plot.width()) / double(n);
}

void Picture::show(const Data& data, const Spec& spec) {
  data_ = data;
  spec_ = spec;
  if (chart_) {
    scene_->removeItem(chart_);
    delete chart_;
  }
  chart_ = new QChart;
  chart_->setAnimationOptions(QChart::NoAnimation);
  chart_->setBackgroundRoundness(0);
  chart_->setTitle(local(spec.title));
  QFont titleFont = chart_->titleFont();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  chart_->setTitleFont(titleFont);
  chart_->legend()->setVisible(spec.legend);
  chart_->legend()->setAlignment(Qt::AlignBottom);
  scene_->addItem(chart_);

  std::vector<std::string> notes = data.notes;
  const size_t ns = data.series.size(), nc = data.categories.size();
  bool general = false;
  const int decimals = maskDecimals(data.format, general);
  const bool grouped = data.format.find(',') != std::string::npos;
  // Categories must be unique on the axis: a repeated name gets its place.
  QStringList cats;
  {
    std::set<QString> seen;
    for (size_t c = 0; c < nc; ++c) {
      QString name = local(c < data.categoryLabels.size() ? data.categoryLabels[c] : data.categories[c]);
      if (nc <= 12 && spec.kind != Kind::Pie && spec.kind != Kind::Bar) name = wrapped(name.toHtmlEscaped());
      if (!seen.insert(name).second) name += QStringLiteral(" (%1)").arg(c + 1), seen.insert(name);
      cats << name;
    }
  }
  lines_.clear();
  bars_ = nullptr;
  errorBars_ = nullptr;

  if (ns == 0 || nc == 0) {
    // Nothing to draw: the note says why.
  } else if (spec.kind == Kind::Pie) {
    auto* pie = new QPieSeries;
    int dropped = 0;
    for (size_t c = 0; c < nc; ++c) {
      const auto& v = data.values[0][c];
      if (isTotal(data.categories, c)) {
        notes.push_back("The pie leaves out \"Total\", the sum of its parts.");
        continue;
      }
      if (!v || !(*v > 0)) {
        dropped += v ? 1 : 0;
        continue;
      }
      QPieSlice* slice = pie->append(
          cats[int(c)] + QStringLiteral(": ") + local(worksheet::formatNumber(*v, data.format)), *v);
      slice->setLabelVisible(nc <= 30);
    }
    chart_->addSeries(pie);
    // Each slice says its name and value; a legend would only repeat them.
    if (nc <= 30) chart_->legend()->setVisible(false);
    if (ns > 1)
      notes.push_back("The pie shows the first series, \"" + data.series[0] + "\"; choose another kind to see all " +
                      std::to_string(ns) + ".");
    if (dropped) notes.push_back("A pie cannot show zero or negative values: " + std::to_string(dropped) + " left out.");
    if (!data.errors.empty()) notes.push_back("Error bars are not drawn on a pie.");
  } else {
    double lo = 0, hi = 0;
    for (size_t s = 0; s < ns; ++s)
      for (size_t c = 0; c < nc; ++c) {
        if (const auto& v = data.values[s][c]) lo = std::min(lo, *v), hi = std::max(hi, *v);
        if (!data.errors.empty() && data.errors[s][c] && !stacked(spec.kind))
          lo = std::min(lo, data.errors[s][c]->lo), hi = std::max(hi, data.errors[s][c]->hi);
      }
    if (stacked(spec.kind)) {
      // A stack reaches the sum of its positive parts (and of its negative ones below zero).
      for (size_t c = 0; c < nc; ++c) {
        double up = 0, down = 0;
        for (size_t s = 0; s < ns; ++s)
          if (const auto& v = data.values[s][c]; v && !isTotal(data.series, s)) (*v > 0 ? up : down) += *v;
        hi = std::max(hi, up), lo = std::min(lo, down);
      }
    }
    auto* valueAxis = new QValueAxis;
    auto* catAxis = new QBarCategoryAxis;
    catAxis->append(cats);
    if (int(nc) > kMostLabels) {
      catAxis->setLabelsVisible(false);
      const std::string of = spec.categoryTitle.empty() ? data.categoryHeading : spec.categoryTitle;
      notes.push_back("The " + std::to_string(nc) + " category names" + (of.empty() ? "" : " of " + of) +
                      " are too many to show; select fewer rows to read them.");
    }
    if (spec.kind == Kind::PercentColumn) {
      valueAxis->setRange(0, 100);
      valueAxis->setLabelFormat(QStringLiteral("%.0f"));
    } else {
      if (lo == hi) hi = lo + 1;
      valueAxis->setRange(lo, hi);
      valueAxis->applyNiceNumbers();
      valueAxis->setLabelFormat(general ? QStringLiteral("%g") : QStringLiteral("%.%1f").arg(decimals));
    }
    if (grouped) {
      chart_->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
      chart_->setLocalizeNumbers(true);
    }
    valueAxis->setTitleText(local(spec.kind == Kind::PercentColumn && spec.valueTitle.empty() ? "Percent" : spec.valueTitle));
    // Without its labels the axis has no room for a title (Qt Charts cuts it to "..."): the note says it.
    if (catAxis->labelsVisible())
      catAxis->setTitleText(local(spec.categoryTitle.empty() ? data.categoryHeading : spec.categoryTitle));
    const bool across = spec.kind == Kind::Bar;
    chart_->addAxis(catAxis, across ? Qt::AlignLeft : Qt::AlignBottom);
    chart_->addAxis(valueAxis, across ? Qt::AlignBottom : Qt::AlignLeft);

    if (spec.kind == Kind::Line) {
      // A line breaks where a value is missing; the pieces of one series share its colour and legend.
      for (size_t s = 0; s < ns; ++s) {
        QLineSeries* head = nullptr;
        QLineSeries* piece = nullptr;
        for (size_t c = 0; c <= nc; ++c) {
          const bool has = c < nc && data.values[s][c].has_value();
          if (has) {
            if (!piece) {
              piece = new QLineSeries;
              piece->setName(local(data.series[s]));
              piece->setPointsVisible(true);
              chart_->addSeries(piece);
              piece->attachAxis(catAxis);
              piece->attachAxis(valueAxis);
              if (head) {
                piece->setPen(head->pen());
                for (QLegendMarker* m : chart_->legend()->markers(piece)) m->setVisible(false);
              } else {
                head = piece;
              }
            }
            piece->append(double(c), *data.values[s][c]);
          } else {
            piece = nullptr;
          }
        }
        lines_.push_back(head);
      }
    } else {
      QAbstractBarSeries* bars = nullptr;
      if (spec.kind == Kind::Column) bars = new QBarSeries;
      else if (spec.kind == Kind::Bar) bars = new QHorizontalBarSeries;
      else if (spec.kind == Kind::StackedColumn) bars = new QStackedBarSeries;
      else bars = new QPercentBarSeries;
      bars->setBarWidth(kBarWidth);
      for (size_t s = 0; s < ns; ++s) {
        if (stacked(spec.kind) && isTotal(data.series, s)) {
          notes.push_back("The stack leaves out \"Total\", the sum of its parts.");
          continue;
        }
        auto* set = new QBarSet(local(data.series[s]));
        // A missing value is a bar of no height, never a number of its own.
        for (size_t c = 0; c < nc; ++c) set->append(data.values[s][c].value_or(0));
        bars->append(set);
      }
      chart_->addSeries(bars);
      // Outlined in their own colour: a bar is exactly as high as its value says.
      for (QBarSet* set : bars->barSets()) set->setBorderColor(set->color());
      bars->attachAxis(catAxis);
      bars->attachAxis(valueAxis);
      bars_ = bars;
    }
    if (!data.errors.empty()) {
      if (stacked(spec.kind)) notes.push_back("Error bars are not drawn on stacked columns.");
      else {
        errorBars_ = new ErrorBars(*this, chart_);
        notes.insert(notes.begin(), "Error bars: " + data.errorWord + ".");
      }
    }
  }
  QString note;
  for (const auto& n : notes) note += (note.isEmpty() ? QString() : QStringLiteral("\n")) + local(n);
  note_->setPlainText(note);
  note_->setVisible(!note.isEmpty());
  layout();
}

void Picture::resize(const QSizeF& size) {
  scene_->setSceneRect(QRectF(QPointF(0, 0), size));
  layout();
}

void Picture::layout() {
  const QRectF all = scene_->sceneRect();
  double noteHeight = 0;
  if (note_->isVisible()) {
    note_->setTextWidth(std::max(50.0, all.width() - 20));
    noteHeight = note_->boundingRect().height() + 4;
    note_->setPos(10, all.height() - noteHeight);
  }
  if (!chart_) return;
  chart_->setGeometry(QRectF(0, 0, all.width(), std::max(50.0, all.height() - noteHeight)));
  // Laid out now, not at the next turn of the event loop, so that a render at once is whole.
  if (chart_->layout()) chart_->layout()->activate();
  if (errorBars_) errorBars_->update();
}

QPointF Picture::position(int s, int c, double v) const {
  if (!chart_) return {};
  QPointF at;
  QAbstractSeries* series = bars_;
  const double n = double(std::max<size_t>(1, data_.series.size()));
  const double offset = stacked(spec_.kind) ? 0.0 : -kBarWidth / 2 + (s + 0.5) * kBarWidth / n;
  if (spec_.kind == Kind::Line) {
    series = lines_.at(size_t(s));
    at = QPointF(c, v);
  } else if (spec_.kind == Kind::Bar) {
    at = QPointF(v, c + offset);
  } else {
    at = QPointF(c + offset, v);
  }
  if (!series) return {};
  return chart_->mapToScene(chart_->mapToPosition(at, series));
}

void Picture::render(QPainter& painter, const QRectF& target) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  scene_->render(&painter, target, scene_->sceneRect());
}

QImage Picture::image(const QSize& size) {
  resize(QSizeF(size));
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::white);
  QPainter p(&out);
  render(p, QRectF(QPointF(0, 0), QSizeF(size)));
  p.end();
  return out;
}

// ---------------------------------------------------------------------------------------------
// Files, printer, clipboard

namespace {

void commit(QSaveFile& file, const std::string& path) {
  if (!file.commit()) throw Error("The chart could not be written to " + path + ": " + file.errorString().toStdString());
}

}  // namespace

void savePng(Picture& picture, const std::string& path, const QSize& size) {
  QSaveFile file(QString::fromLocal8Bit(path.c_str()));
  if (!file.open(QIODevice::WriteOnly))
    throw Error("The chart could not be written to " + path + ": " + file.errorString().toStdString());
  if (!picture.image(size).save(&file, "PNG")) {
    file.cancelWriting();
    throw Error("The chart could not be written to " + path + ".");
  }
  commit(file, path);
}

void saveSvg(Picture& picture, const std::string& path, const QSize& size) {
  QSaveFile file(QString::fromLocal8Bit(path.c_str()));
  if (!file.open(QIODevice::WriteOnly))
    throw Error("The chart could not be written to " + path + ": " + file.errorString().toStdString());
  picture.resize(QSizeF(size));
  QSvgGenerator svg;
  svg.setOutputDevice(&file);
  svg.setResolution(96);
  svg.setSize(size);
  svg.setViewBox(QRect(QPoint(0, 0), size));
  svg.setTitle(picture.qchart() ? picture.qchart()->title() : QString());
  QPainter p(&svg);
  picture.render(p, QRectF(QPointF(0, 0), QSizeF(size)));
  p.end();
  commit(file, path);
}

void printOn(Picture& picture, QPrinter& printer, QPainter& painter, bool newPage) {
  if (newPage && !printer.newPage()) throw Error("The printer took no further page.");
  const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
  // The chart as it looks at a screen's size, scaled to fill the page's width (or height).
  const QSizeF size(1000, 700);
  const double scale = std::min(page.width() / size.width(), page.height() / size.height());
  picture.resize(size);
  picture.render(painter, QRectF(0, 0, size.width() * scale, size.height() * scale));
}

void copyToClipboard(Picture& picture, const QSize& size) { QGuiApplication::clipboard()->setImage(picture.image(size)); }

// ---------------------------------------------------------------------------------------------
// The view

View::View(QWidget* parent) : QWidget(parent), view_(new QGraphicsView(picture_.scene(), this)) {
  view_->setObjectName(QStringLiteral("ChartView"));
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->viewport()->installEventFilter(this);
}

void View::show(const Data& data, const Spec& spec) {
  picture_.show(data, spec);
  fit();
}

void View::fit() {
  picture_.resize(view_->viewport()->size());
  view_->setSceneRect(picture_.scene()->sceneRect());
}

bool View::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::Resize) fit();
  return QWidget::eventFilter(watched, event);
}

}  // namespace chart
