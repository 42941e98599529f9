// The chart: a picture of a range of a worksheet's cells, standing in for the chart control that
// came with the original worksheet, drawn with Qt Charts. Callers may rely on this: the numbers
// charted are the number cells of the range, each drawn as it is (never rounded, never filled
// in); the table's headings around the range name the categories (the stub's texts, nested levels
// joined with " - ") and the series (the heading rows' texts, joined the same way); six kinds
// (column, bar, stacked column, 100% stacked column, line, pie); a title, two axis titles and a
// legend; the value axis shows numbers in the decimals and thousands separators of the first
// charted cell's mask; error bars are drawn only from cells of the table headed "SE of <e>",
// "MOE of <e>", "Lower <n>% of <e>" or "Upper <n>% of <e>" beside the estimate <e> (a column or a
// row), and those cells are not charted as values; what is left out (empty cells, texts such as
// "n/a" or a mark, errors without an estimate) is said in a note under the chart, which every
// output (window, PNG, SVG, printer) shows. A range of more categories than a reader can tell
// apart, or of no numbers, is refused with an Error that says what to select. Its settings are
// kept as text (toText, fromText) that a worksheet note holds; a damaged text is an Error naming
// what is wrong. It does not do: 3-D or area charts, secondary axes, editing cells from the
// chart, log scales, or error bars on stacked and pie charts (the note says so).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QChart;
class QPainter;
class QPrinter;
class QGraphicsScene;
class QGraphicsView;
class QGraphicsTextItem;
class QAbstractBarSeries;
class QLineSeries;

namespace worksheet {
class CellModel;
}

namespace chart {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Kind { Column, Bar, StackedColumn, PercentColumn, Line, Pie };
constexpr Kind kKinds[] = {Kind::Column, Kind::Bar, Kind::StackedColumn, Kind::PercentColumn, Kind::Line, Kind::Pie};
const char* kindWord(Kind kind);     // "column", as kept
const char* kindCaption(Kind kind);  // "&Column", as offered

// The most categories (and series) a chart holds: beyond, the labels and bars cannot be told apart.
constexpr int kMaxCategories = 1000;
constexpr int kMaxSeries = 60;

// What a chart is of and how it looks; all a worksheet keeps of it.
struct Spec {
  Kind kind = Kind::Column;
  // The range, 1-based and inclusive. With wholeTable, (r1, c1) is a cell of the table and the
  // chart takes the whole table around it, however large it is when built again.
  int r1 = 1, c1 = 1, r2 = 1, c2 = 1;
  bool wholeTable = false;
  bool seriesInRows = false;  // the stub's rows are the series, the heading's columns the categories
  bool legend = true;
  bool docked = false;
  std::string title, categoryTitle, valueTitle;  // Windows-1252, one line each

  bool operator==(const Spec&) const = default;
};
// Lines "key=value"; fromText throws Error on a damaged text (an unknown key or kind, a range off
// the sheet, a line without "=", a title over 1,000 bytes).
std::string toText(const Spec& spec);
Spec fromText(const std::string& text);

// An error bar's ends.
struct Interval {
  double lo = 0, hi = 0;
};

// The numbers a chart draws, read from the cells.
struct Data {
  std::vector<std::string> categories, series;
  // The categories as the axis shows them: without the outer heading that all nested ones share
  // (categoryHeading, "" when none), which becomes the axis's title unless one is given.
  std::vector<std::string> categoryLabels;
  std::string categoryHeading;
  std::vector<std::vector<std::optional<double>>> values;    // [series][category]
  std::vector<std::vector<std::optional<Interval>>> errors;  // [series][category]; empty without
  std::string errorWord;  // what the bars show: "standard error", "margin of error", "95% interval"
  std::string format;     // the mask of the first charted number
  std::vector<std::string> notes;  // what was left out, and why
  // The range the numbers came from (1-based), for refreshing: the table's data cells.
  int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
};

// The table around (row, col) (1-based): the rectangle of cells bounded by empty rows and columns.
void tableBlock(const worksheet::CellModel& cells, int row, int col, int& r1, int& c1, int& r2, int& c2);

// Reads the chart's numbers from the cells; Error when there is nothing to chart or too much.
Data extract(const worksheet::CellModel& cells, const Spec& spec);

// A chart drawn in a scene of its own: a QChart, its error bars and its note. Rebuilt whole by
// show(); render() paints it on any device at any size.
class Picture {
 public:
  Picture();
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  void show(const Data& data, const Spec& spec);
  void resize(const QSizeF& size);
  QGraphicsScene* scene() const { return scene_; }
  QChart* qchart() const { return chart_; }
  QString noteText() const;
  // Where the value v of series s, category c stands (the middle of its bar, its point), and the
  // value axis's zero, in scene pixels; for tests and for the error bars.
  QPointF position(int s, int c, double v) const;
  void render(QPainter& painter, const QRectF& target);
  QImage image(const QSize& size);

 private:
  friend class ErrorBars;
  QGraphicsScene* scene_;
  QChart* chart_ = nullptr;
  QGraphicsTextItem* note_ = nullptr;
  QAbstractBarSeries* bars_ = nullptr;
  std::vector<QLineSeries*> lines_;  // the first piece of each series' line
  class ErrorBars* errorBars_ = nullptr;
  Data data_;
  Spec spec_;
  void layout();
  double categoryPixels() const;
};

// Files and printing; each throws Error. The files are replaced whole.
void savePng(Picture& picture, const std::string& path, const QSize& size = QSize(1000, 700));
void saveSvg(Picture& picture, const std::string& path, const QSize& size = QSize(1000, 700));
// The chart on a page of its own of an open printer (after newPage when `newPage`).
void printOn(Picture& picture, QPrinter& printer, QPainter& painter, bool newPage);
void copyToClipboard(Picture& picture, const QSize& size = QSize(1000, 700));

// The chart in a window: a view of a Picture that follows its size.
class View : public QWidget {
  Q_OBJECT
 public:
  explicit View(QWidget* parent = nullptr);
  Picture& picture() { return picture_; }
  void show(const Data& data, const Spec& spec);
  // Lays the picture out at the view's size again (after it was rendered at another size).
  void fit();

 protected:
  // The picture follows the viewport's own size, which changes after this widget's when the view
  // is shown again (docked, floated, its window restored).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Picture picture_;
  QGraphicsView* view_;
};

}  // namespace chart
