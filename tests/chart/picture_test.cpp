// Charts drawn offscreen and measured in their pixels: bars as high as their cells, error bars from
// their cells' ends, labels from the headings, the same picture after a .vts file is read again, and
// the PNG, SVG and PDF that other programs open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QClipboard>
#include <QLegendMarker>
#include <QPainter>
#include <QPieSeries>
#include <QPrinter>
#include <QAbstractBarSeries>

#include <cmath>

#include "chart.h"
#include "forms_harness.h"
#include "sheet_fixture.h"

namespace {

using chartfix::fill;

// The size every picture is rendered at, and the size the PNG and the clipboard image must have.
const QSize kSize(1000, 700);

// Two estimates with standard errors and one with an interval, for three categories.
chartfix::Rows withErrors() {
  // The series are Total, with SE columns, and Mean, with a 90% interval. South's SE is "n/a", so
  // South's Total gets no error bar.
  return {{"", "Total", "SE of Total", "Mean", "Lower 90% of Mean", "Upper 90% of Mean"},
          {"North", "1200", "80", "300", "260", "330"},
          {"East", "450", "60", "520", "480", "575"},
          {"South", "800", "n/a", "90", "70", "100"}};
}

chart::Data dataOf(const worksheet::CellModel& m, chart::Spec& s) {
  // With anchor (1,1), (2,2) is the first data cell. The range is written into the caller's Spec,
  // so a Spec that is kept and read back compares equal to it.
  s.wholeTable = true, s.r1 = s.r2 = 2, s.c1 = s.c2 = 2;
  return chart::extract(m, s);
}

// The alpha channel is ignored, and the default of 24 per channel allows for the shading at edges.
bool near(QRgb a, QColor b, int tolerance = 24) {
  return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
         std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// The run of pixels of `colour` in column x (between rows y1 and y2 when given): first and last row,
// -1 when none.
std::pair<int, int> run(const QImage& image, int x, const QColor& colour, int tolerance = 24, int y1 = 0,
                        int y2 = -1) {
  int top = -1, bottom = -1;
  // Every matching row between y1 and y2 counts, even with gaps, so the pair spans from the first
  // match to the last. A y2 below zero scans to the bottom of the image.
  for (int y = y1; y < (y2 < 0 ? image.height() : y2); ++y)
    if (near(image.pixel(x, y), colour, tolerance)) {
      if (top < 0) top = y;
      bottom = y;
    }
  return {top, bottom};
}

// Measures every bar of a column chart in `image` and checks its height against its cell.
void expectBarsProportional(chart::Picture& picture, const chart::Data& d, const QImage& image) {
  // The first series of a column chart is expected to be its bar series.
  auto* bars = qobject_cast<QAbstractBarSeries*>(picture.qchart()->series().at(0));
  ASSERT_TRUE(bars);
  double tallest = 0, perUnit = 0;
  std::vector<std::tuple<double, int, std::string>> measured;
  for (size_t s = 0; s < d.series.size(); ++s)
    for (size_t c = 0; c < d.categories.size(); ++c) {
      const double v = *d.values[s][c];
      // Only the x of this point is used, as the middle of the bar.
      const QPointF top = picture.position(int(s), int(c), v);
      // Beside the middle where an error bar may run over the bar.
      const int aside = d.errors.empty() ? 0 : 12;
      const auto [y1, y2] = run(image, int(std::lround(top.x())) + aside, bars->barSets().at(int(s))->color());
      ASSERT_GE(y1, 0) << "no bar drawn for " << d.series[s] << ", " << d.categories[c];
      const int height = y2 - y1 + 1;
      measured.emplace_back(v, height, d.series[s] + ", " + d.categories[c]);
      // The tallest value sets pixels per unit. If 1200 measured 480 px, that is 0.4, and the 450
      // bar must then measure 180 px within 1.5.
      if (v > tallest) tallest = v, perUnit = height / v;
    }
  // The tallest bar sets the scale; every other is its value at that scale, within a pixel.
  for (const auto& [v, height, name] : measured) EXPECT_NEAR(height, v * perUnit, 1.5) << name;
}

TEST(ChartPicture, BarsAreAsHighAsTheirCellsAndLabelsAreTheHeadings) {
  harness::qtApp();
  worksheet::CellModel m;
  fill(m, 1, 1, withErrors());
  chart::Spec s;
  const chart::Data d = dataOf(m, s);
  chart::Picture picture;
  picture.show(d, s);
  const QImage image = picture.image(kSize);
  expectBarsProportional(picture, d, image);

  QBarCategoryAxis* axis = nullptr;
  for (QAbstractAxis* a : picture.qchart()->axes())
    if (auto* c = qobject_cast<QBarCategoryAxis*>(a)) axis = c;
  ASSERT_TRUE(axis);
  // The error columns give neither categories nor series: the axis holds only the stubs and the
  // legend only the estimates.
  EXPECT_EQ(axis->categories(), (QStringList{"North", "East", "South"}));
  QStringList legend;
  for (QLegendMarker* marker : picture.qchart()->legend()->markers()) legend << marker->label();
  EXPECT_EQ(legend, (QStringList{"Total", "Mean"}));
}

TEST(ChartPicture, ErrorBarsSpanTheirCellsAndAreMissingWhereTheCellIs) {
  harness::qtApp();
  worksheet::CellModel m;
  fill(m, 1, 1, withErrors());
  chart::Spec s;
  const chart::Data d = dataOf(m, s);
  chart::Picture picture;
  picture.show(d, s);
  // The interval's wording comes before the standard error's.
  EXPECT_TRUE(picture.noteText().startsWith("Error bars: 90% interval (lower to upper); the estimate plus and minus "
                                            "one standard error."))
      << picture.noteText().toStdString();
  const QImage image = picture.image(kSize);
  const QColor ink(0, 0, 0);
  for (size_t s2 = 0; s2 < d.series.size(); ++s2)
    for (size_t c = 0; c < d.categories.size(); ++c) {
      SCOPED_TRACE(d.series[s2] + ", " + d.categories[c]);
      const QPointF mid = picture.position(int(s2), int(c), *d.values[s2][c]);
      const QRectF plot = picture.qchart()->plotArea();
      // Black pixels are searched only inside the plot area, with a wide tolerance, so the axes
      // and labels outside it are not taken for an error bar.
      const auto [top, bottom] = run(image, int(std::lround(mid.x())), ink, 60, int(plot.top()), int(plot.bottom()));
      // Where there is no error, no black may appear in that column of the plot.
      if (!d.errors[s2][c]) {
        EXPECT_EQ(top, -1) << "a bar drawn from no number";
        continue;
      }
      // Screen y grows downward, so hi gives the top of the error bar and lo its bottom.
      const double hi = picture.position(int(s2), int(c), d.errors[s2][c]->hi).y();
      const double lo = picture.position(int(s2), int(c), d.errors[s2][c]->lo).y();
      EXPECT_NEAR(top, hi, 1.5);
      EXPECT_NEAR(bottom, lo, 1.5);
    }
  // errors[0][2] is series Total at category South.
  EXPECT_FALSE(d.errors[0][2]);  // South's SE is "n/a"
}

TEST(ChartPicture, EveryKindDrawsTheValuesItCanAndSaysWhatItCannot) {
  harness::qtApp();
  worksheet::CellModel m;
  fill(m, 1, 1, withErrors());
  for (chart::Kind k : chart::kKinds) {
    SCOPED_TRACE(chart::kindWord(k));
    chart::Spec s;
    s.kind = k;
    s.title = "Households by region";
    const chart::Data d = dataOf(m, s);
    chart::Picture picture;
    picture.show(d, s);
    const QImage image = picture.image(kSize);
    // Something beyond the white page and the black text is drawn inside the plot.
    const QRectF plot = picture.qchart()->plotArea();
    int coloured = 0;
    // Every third pixel is sampled. A pixel counts as coloured when its channels differ by more
    // than 60, which white, black and grey never do.
    for (int y = int(plot.top()); y < int(plot.bottom()); y += 3)
      for (int x = int(plot.left()); x < int(plot.right()); x += 3) {
        const QRgb p = image.pixel(x, y);
        coloured += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 60;
      }
    EXPECT_GT(coloured, 50);
    const QString note = picture.noteText();
    if (k == chart::Kind::Pie) {
      auto* pie = qobject_cast<QPieSeries*>(picture.qchart()->series().at(0));
      ASSERT_TRUE(pie);
      ASSERT_EQ(pie->count(), 3);
      // The label shows the value with a thousands separator.
      EXPECT_EQ(pie->slices().at(0)->label(), "North: 1,200");
      EXPECT_EQ(pie->slices().at(0)->value(), 1200);
      EXPECT_TRUE(note.contains("The pie shows the first series, \"Total\"")) << note.toStdString();
      EXPECT_TRUE(note.contains("Error bars are not drawn on a pie."));
    } else if (k == chart::Kind::StackedColumn || k == chart::Kind::PercentColumn) {
      EXPECT_TRUE(note.contains("Error bars are not drawn on stacked columns."));
    } else {
      EXPECT_TRUE(note.startsWith("Error bars:"));
    }
  }
}

TEST(ChartPicture, PiesAndStacksLeaveOutTheTotalOfTheirParts) {
  harness::qtApp();
  worksheet::CellModel m;
  // Both the Total row and the Total column are sums of the others.
  fill(m, 1, 1, {{"", "Total", "Male", "Female"}, {"Total", "30", "14", "16"}, {"North", "10", "4", "6"},
                 {"South", "20", "10", "10"}});
  chart::Spec s;
  s.kind = chart::Kind::Pie;
  chart::Picture pie;
  pie.show(dataOf(m, s), s);
  auto* slices = qobject_cast<QPieSeries*>(pie.qchart()->series().at(0));
  // The pie of series "Total" leaves out the Total category, which leaves North and South.
  ASSERT_EQ(slices->count(), 2);
  EXPECT_EQ(slices->slices().at(0)->label(), "North: 10");
  EXPECT_TRUE(pie.noteText().contains("The pie leaves out \"Total\", the sum of its parts."));
  s.kind = chart::Kind::StackedColumn;
  chart::Picture stack;
  stack.show(dataOf(m, s), s);
  auto* bars = qobject_cast<QAbstractBarSeries*>(stack.qchart()->series().at(0));
  // Here count is the number of bar sets: the Total series is left out, and Male and Female stay.
  ASSERT_EQ(bars->count(), 2);
  EXPECT_EQ(bars->barSets().at(0)->label(), "Male");
  EXPECT_TRUE(stack.noteText().contains("The stack leaves out \"Total\""));
}

TEST(ChartPicture, CategoriesTooManyToNameAreDrawnAndTheNoteSaysWhoseTheyAre) {
  harness::qtApp();
  worksheet::CellModel m;
  chartfix::Rows table{{"", "", "Total"}, {"AGE", "'0", "3"}};
  // Categories '0 to '99 under the one stub heading AGE. Their values cycle from 1 to 7 by i % 7 +
  // 1, and '0 holds 3.
  for (int i = 1; i < 100; ++i) table.push_back({"", "'" + std::to_string(i), std::to_string(i % 7 + 1)});
  fill(m, 1, 1, table);
  chart::Spec s;
  const chart::Data d = dataOf(m, s);
  ASSERT_EQ(d.categories.size(), 100u);
  chart::Picture picture;
  picture.show(d, s);
  EXPECT_EQ(picture.noteText(), "The 100 category names of AGE are too many to show; select fewer rows to read them.");
  // Rendered 2000 px wide, so that each of the 100 bars is wide enough to measure.
  expectBarsProportional(picture, d, picture.image(QSize(2000, 700)));
}

TEST(ChartPicture, MissingValuesDrawNothingAndTheNoteSaysWhatWasLeftOut) {
  harness::qtApp();
  worksheet::CellModel m;
  // Categories b ("n/a") and d (empty) hold no number; they are categories 1 and 3.
  fill(m, 1, 1, {{"", "Total"}, {"a", "5"}, {"b", "n/a"}, {"c", "8"}, {"d", ""}, {"e", "3"}});
  for (chart::Kind k : {chart::Kind::Column, chart::Kind::Line}) {
    chart::Spec s;
    s.kind = k;
    const chart::Data d = dataOf(m, s);
    chart::Picture picture;
    picture.show(d, s);
    EXPECT_EQ(picture.noteText(), "Left out, holding no number: 1 empty cell; 1 cell \"n/a\".");
    if (k == chart::Kind::Line) {
      // The line breaks at each gap: three pieces, one legend entry.
      EXPECT_EQ(picture.qchart()->series().size(), 3);
      int shown = 0;
      for (QLegendMarker* marker : picture.qchart()->legend()->markers()) shown += marker->isVisible();
      EXPECT_EQ(shown, 1);
    } else {
      auto* bars = qobject_cast<QAbstractBarSeries*>(picture.qchart()->series().at(0));
      const QImage image = picture.image(kSize);
      const QColor colour = bars->barSets().at(0)->color();
      // In a gapped category the bar colour may cover at most two rows at the category's x. A
      // column with no match gives -1 and -1, which passes.
      for (int c : {1, 3}) {
        const QPointF at = picture.position(0, c, 0);
        const auto [top, bottom] = run(image, int(std::lround(at.x())), colour);
        EXPECT_LE(bottom - top, 1) << "category " << c << " holds no number but a bar shows";
      }
    }
  }
}

TEST(ChartPicture, KeptInAVtsFileTheChartComesBackAsTheSamePicture) {
  harness::qtApp();
  harness::TempDir dir;
  worksheet::Worksheet sheet;
  fill(const_cast<worksheet::CellModel&>(sheet.model()), 1, 1, withErrors(), "#,##0.0");
  chart::Spec s;
  s.kind = chart::Kind::Bar;
  s.title = "Income by region";
  s.valueTitle = "Dollars";
  const chart::Data d = dataOf(sheet.model(), s);
  chart::Picture before;
  before.show(d, s);
  const QImage first = before.image(kSize);
  // The chart's Spec is kept in the sheet's "chart" note and is written to the file with the
  // sheet.
  sheet.setNote("chart", chart::toText(s));
  sheet.write(dir.file("kept.vts"), worksheet::kVts);

  worksheet::Worksheet again;
  again.read(dir.file("kept.vts"), worksheet::kVts);
  const chart::Spec back = chart::fromText(again.note("chart"));
  EXPECT_EQ(back, s);
  chart::Picture after;
  after.show(chart::extract(again.model(), back), back);
  // Pixel for pixel: the read sheet and the read Spec have to give the same picture.
  EXPECT_TRUE(after.image(kSize) == first);
}

TEST(ChartPicture, PngAndSvgOpenInOtherProgramsWithTheSameBarsAndErrorBars) {
  harness::qtApp();
  harness::TempDir dir;
  worksheet::CellModel m;
  fill(m, 1, 1, withErrors());
  chart::Spec s;
  s.title = "Households";
  const chart::Data d = dataOf(m, s);
  chart::Picture picture;
  picture.show(d, s);
  chart::savePng(picture, dir.file("c.png"));
  chart::saveSvg(picture, dir.file("c.svg"));
  int status = -1;
  // ImageMagick's identify prints the file's format, width and height.
  EXPECT_EQ(harness::runProgram({"identify", "-format", "%m %w %h", dir.file("c.png")}, &status), "PNG 1000 700");
  EXPECT_EQ(status, 0);
  harness::runProgram({"rsvg-convert", "-o", dir.file("svg.png"), dir.file("c.svg")}, &status);
  ASSERT_EQ(status, 0);
  QImage svg(QString::fromStdString(dir.file("svg.png")));
  ASSERT_EQ(svg.size(), kSize);
  // The SVG is drawn onto white because near() ignores alpha, and transparent pixels would
  // otherwise be matched by their colour channels alone.
  QImage flat(svg.size(), QImage::Format_ARGB32);
  flat.fill(Qt::white);
  QPainter(&flat).drawImage(0, 0, svg);
  // Sized like the files, so that position and plotArea match their pixels.
  picture.resize(QSizeF(kSize));
  expectBarsProportional(picture, d, flat);
  // The interval of the first mean, as librsvg drew it.
  const QPointF mid = picture.position(1, 0, 300);
  const QRectF plot = picture.qchart()->plotArea();
  const auto [top, bottom] = run(flat, int(std::lround(mid.x())), QColor(0, 0, 0), 60, int(plot.top()), int(plot.bottom()));
  EXPECT_NEAR(top, picture.position(1, 0, 330).y(), 2);
  EXPECT_NEAR(bottom, picture.position(1, 0, 260).y(), 2);
}

TEST(ChartPicture, PrintsOnAPageOfItsOwnAndCopiesAsAnImage) {
  harness::qtApp();
  harness::TempDir dir;
  worksheet::CellModel m;
  fill(m, 1, 1, withErrors());
  chart::Spec s;
  s.title = "Printed chart";
  const chart::Data d = dataOf(m, s);
  chart::Picture picture;
  picture.show(d, s);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(dir.file("c.pdf")));
  QPainter painter(&printer);
  chart::printOn(picture, printer, painter, false);
  painter.end();
  // The page as Ghostscript draws it holds the chart's bars, in their colours.
  int status = -1;
  // Ghostscript renders the PDF page at 40 dpi to a 24-bit PNG.
  harness::runProgram({"gs", "-q", "-dSAFER", "-sDEVICE=png16m", "-r40", "-o", dir.file("page.png"), dir.file("c.pdf")},
                      &status);
  ASSERT_EQ(status, 0);
  const QImage page(QString::fromStdString(dir.file("page.png")));
  ASSERT_FALSE(page.isNull());
  auto* bars = qobject_cast<QAbstractBarSeries*>(picture.qchart()->series().at(0));
  for (QBarSet* set : bars->barSets()) {
    int pixels = 0;
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x) pixels += near(page.pixel(x, y), set->color(), 12);
    EXPECT_GT(pixels, 200) << set->label().toStdString();
  }

  chart::copyToClipboard(picture);
  const QImage copied = QGuiApplication::clipboard()->image();
  EXPECT_EQ(copied.size(), kSize);
  // The clipboard may hand back another pixel format, so it is converted before the exact
  // comparison.
  EXPECT_TRUE(copied.convertToFormat(QImage::Format_ARGB32_Premultiplied) == picture.image(kSize));
}

}  // namespace
