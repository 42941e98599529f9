// The worksheet: number formats, deleting and clearing ranges, fixed panes and locking, the six
// file types written and read back, printing, and a picture of a formatted table.
#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPrinter>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <functional>
#include <filesystem>
#include <tuple>
#include <limits>

#include "../controls/pdftext.h"
#include "forms_harness.h"
#include "stopped_group.h"
#include "worksheet.h"

using worksheet::Worksheet;

namespace {

struct FormatCase {
  double value;
  const char* format;
  const char* shown;
};

TEST(NumberFormat, ValuesShowAsTheirFormatsSay) {
  const FormatCase cases[] = {
      {1234567.891, "#,##0", "1,234,568"},
      {-1234567.891, "#,##0", "-1,234,568"},
      {0, "#,##0", "0"},
      {1e15, "#,##0", "1,000,000,000,000,000"},
      {999.5, "#,##0", "1,000"},
      {1234.5, "#,##0", "1,235"},
      {12.345, "##0.0", "12.3"},
      {-0.04, "##0.0", "0.0"},
      {0, "##0.0", "0.0"},
      {0.005, "#0.00", "0.01"},
      {-3.14159, "#0.00", "-3.14"},
      {1e15, "#0.00", "1000000000000000.00"},
      {1234.5, "General", "1234.5"},
      {0.1 + 0.2, "General", "0.3"},
      {-0.5, "General", "-0.5"},
      {0, "General", "0"},
      {1e15, "General", "1E+15"},
      {123456789012345.0, "", "1.23457E+14"},
      {12345678901.0, "General", "12345678901"},
      {127.2727, "\"*\"#0.00", "*127.27"},
      {-5, "\"*\"#0.00", "-*5.00"},
      {0, "\"*\"#0.00", "*0.00"},
      {0, "\"-\"", "-"},
      {42, "\"-\"", "-"},
      {5, "#,##0;(#,##0);\"zero\"", "5"},
      {-5, "#,##0;(#,##0);\"zero\"", "(5)"},
      {0, "#,##0;(#,##0);\"zero\"", "zero"},
      {0.256, "0.0%", "25.6%"},
      {12345, "0.00E+00", "1.23E+04"},
      {0.5, "#.##", ".5"},
      {7, "\\$#0", "$7"},
  };
  for (const FormatCase& c : cases)
    EXPECT_EQ(worksheet::formatNumber(c.value, c.format), c.shown) << c.value << " in " << c.format;
}

class Sheet : public ::testing::Test {
 protected:
  struct App {
    App() { harness::qtApp(); }
  } app;
  // Fills rows 1..4, columns 1..4 with "r,c" texts.
  void fill() {
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c) {
        ws.setActiveCell(r, c);
        ws.setText(std::to_string(r) + "," + std::to_string(c));
      }
  }
  // The sheet's rows 1..4 x columns 1..4, "." for an empty cell.
  std::string grid() const {
    std::string out;
    for (int r = 1; r <= 4; ++r) {
      for (int c = 1; c <= 4; ++c) {
        std::string t = ws.text(r, c);
        out += (t.empty() ? "." : t) + (c < 4 ? " " : "");
      }
      out += r < 4 ? "|" : "";
    }
    return out;
  }
  Worksheet ws;
};

TEST_F(Sheet, DeletingARangeShiftsAsItsKindSaysAndClearingEmptiesIt) {
  struct Case {
    int shift;
    const char* after;
  } cases[] = {
      {1, "1,1 1,2 1,3 1,4|2,1 2,4 . .|3,1 3,4 . .|4,1 4,2 4,3 4,4"},
      {2, "1,1 1,2 1,3 1,4|2,1 4,2 4,3 2,4|3,1 . . 3,4|4,1 . . 4,4"},
      {3, "1,1 1,2 1,3 1,4|4,1 4,2 4,3 4,4|. . . .|. . . ."},
      {4, "1,1 1,4 . .|2,1 2,4 . .|3,1 3,4 . .|4,1 4,4 . ."},
  };
  for (const Case& c : cases) {
    ws.clearRange(1, 1, 100, 100, 1);
    fill();
    ws.deleteRange(2, 2, 3, 3, c.shift);
    EXPECT_EQ(grid(), c.after) << "shift " << c.shift;
  }
  // The table windows delete one cell with the vertical shift: the cells below it move up.
  ws.clearRange(1, 1, 100, 100, 1);
  fill();
  ws.deleteRange(1, 1, 1, 1, 2);
  EXPECT_EQ(grid(), "2,1 1,2 1,3 1,4|3,1 2,2 2,3 2,4|4,1 3,2 3,3 3,4|. 4,2 4,3 4,4");
  EXPECT_THROW(ws.deleteRange(1, 1, 1, 1, 5), worksheet::Error);

  ws.setActiveCell(2, 2);
  ws.setNumber(3.14159);
  ws.setNumberFormat("#0.00");
  ws.clearRange(2, 2, 2, 2, 3);  // contents only: the format stays
  EXPECT_EQ(ws.text(2, 2), "");
  EXPECT_EQ(ws.numberFormat(2, 2), "#0.00");
  ws.setNumber(1);
  ws.clearRange(1, 1, 4, 4, 1);  // contents and formats
  EXPECT_EQ(ws.numberFormat(2, 2), "General");
  EXPECT_EQ(ws.lastRow(), 0);
  EXPECT_EQ(ws.lastCol(), 0);
}

TEST_F(Sheet, TheUsedRangeSelectionTextAndExtentFollowTheCells) {
  EXPECT_EQ(ws.maxRow(), 16384);
  EXPECT_EQ(ws.maxCol(), 256);
  ws.setActiveCell(7, 30);
  ws.setNumber(1);
  ws.setActiveCell(9, 2);
  ws.setText("x");
  EXPECT_EQ(ws.lastRow(), 9);
  EXPECT_EQ(ws.lastCol(), 30);
  EXPECT_EQ(ws.selectionText(), "B9");
  ws.setSelection(2, 2, 7, 4);
  EXPECT_EQ(ws.selectionText(), "B2:D7");
  ws.setActiveCell(1, 27);
  EXPECT_EQ(ws.selectionText(), "AA1");
  ws.goHome();
  EXPECT_EQ(ws.activeRow(), 1);
  EXPECT_EQ(ws.activeCol(), 1);
}

// What a file keeps marks the sheet changed; moving about, fixing panes and reading a file do not.
// The table windows ask before a changed sheet goes, so a missed mark loses work and a false one
// asks for nothing.
TEST_F(Sheet, ChangesToWhatAFileKeepsMarkTheSheetModified) {
  harness::TempDir dir;
  ws.resize(500, 300);
  ws.show();
  struct Case {
    const char* what;
    std::function<void(Worksheet&)> act;
    bool modifies;
  } cases[] = {
      {"text", [](Worksheet& w) { w.setText("x"); }, true},
      {"number", [](Worksheet& w) { w.setNumber(2); }, true},
      {"format", [](Worksheet& w) { w.setNumberFormat("#0.00"); }, true},
      {"delete", [](Worksheet& w) { w.deleteRange(1, 1, 1, 1, 2); }, true},
      {"clear", [](Worksheet& w) { w.clearRange(1, 1, 4, 4, 1); }, true},
      {"width", [](Worksheet& w) { w.setColWidth(2, 4000); }, true},
      {"height", [](Worksheet& w) { w.setRowHeight(2, 400); }, true},
      {"name", [](Worksheet& w) { w.defineName("Top", 1, 1, 2, 2); }, true},
      {"typed", [](Worksheet& w) {
         harness::type(&w, "new");
         harness::key(harness::find(&w, "CellEditor"), Qt::Key_Return);
       }, true},
      {"typed again", [](Worksheet& w) {
         harness::type(&w, "1,1");
         harness::key(harness::find(&w, "CellEditor"), Qt::Key_Return);
       }, false},
      {"moved", [](Worksheet& w) { w.setSelection(1, 1, 3, 3); w.goHome(); }, false},
      {"fixed panes", [](Worksheet& w) { w.setFixedRows(1); w.setFixedCols(1); }, false},
      {"painting", [](Worksheet& w) { w.setRepaint(false); w.setRepaint(true); }, false},
      {"no such name", [](Worksheet& w) { w.deleteName("Nothing"); }, false},
      {"note", [](Worksheet& w) { w.setNote("recodes", "/data/income.rcd"); }, false},
      {"read", [&](Worksheet& w) {
         w.setText("unsaved");
         w.read(dir.file("saved.vts"), worksheet::kVts);
       }, false},
  };
  EXPECT_FALSE(ws.isModified());
  fill();
  ws.write(dir.file("saved.vts"), worksheet::kVts);
  for (const Case& c : cases) {
    ws.read(dir.file("saved.vts"), worksheet::kVts);
    ASSERT_FALSE(ws.isModified()) << c.what;
    c.act(ws);
    EXPECT_EQ(ws.isModified(), c.modifies) << c.what;
  }
}

TEST_F(Sheet, ALockedSheetIgnoresTheUserButNotTheMembers) {
  ws.resize(500, 300);
  ws.show();
  int edits = 0;
  QObject::connect(&ws, &Worksheet::editEnded, [&](const QString&) { ++edits; });
  ws.setUserInputLocked(true);
  harness::type(&ws, "12");
  harness::key(&ws, Qt::Key_Down);
  EXPECT_EQ(ws.activeRow(), 1);
  EXPECT_EQ(ws.text(1, 1), "");
  ws.setText("written");
  EXPECT_EQ(ws.text(1, 1), "written");
  ws.setUserInputLocked(false);
  harness::key(&ws, Qt::Key_Down);
  EXPECT_EQ(ws.activeRow(), 2);
  harness::type(&ws, "12.5");
  QWidget* editor = harness::find(&ws, "CellEditor");
  ASSERT_NE(editor, nullptr);
  harness::key(editor, Qt::Key_Return);
  EXPECT_EQ(edits, 1);
  EXPECT_TRUE(ws.isNumber(2, 1));
  EXPECT_EQ(ws.number(2, 1), 12.5);
  EXPECT_EQ(ws.activeRow(), 3);
}

// While a cell is edited, a key that the editor does not take (a modifier alone) ends at the sheet
// instead of passing between the sheet and the editor until the stack runs out.
TEST_F(Sheet, AKeyTheCellEditorIgnoresEndsAtTheSheet) {
  ws.resize(500, 300);
  ws.show();
  harness::type(&ws, "#");
  harness::key(&ws, Qt::Key_Shift);
  harness::type(&ws, "+A");
  QWidget* editor = harness::find(&ws, "CellEditor");
  ASSERT_NE(editor, nullptr);
  harness::key(editor, Qt::Key_Return);
  EXPECT_EQ(ws.text(1, 1), "#+A");
}

TEST_F(Sheet, FixedRowsAndColumnsStayInViewWhenTheSheetScrolls) {
  ws.resize(400, 300);
  for (int r = 1; r <= 60; ++r)
    for (int c = 1; c <= 12; ++c) {
      ws.setActiveCell(r, c);
      ws.setText(r == 1 ? "HEAD" : c == 1 ? "SIDE" : "x");
    }
  ws.setFixedRows(1);
  ws.setFixedCols(1);
  EXPECT_EQ(ws.fixedRows(), 1);
  ws.show();
  ws.verticalScrollBar()->setValue(30);
  ws.horizontalScrollBar()->setValue(5);
  QImage shot = ws.viewport()->grab().toImage();
  QImage top = ws.viewport()->grab(QRect(0, 0, 400, 40)).toImage();
  // The fixed first row is still painted at the top: its cells differ from plain "x" cells.
  ws.setFixedRows(0);
  ws.setFixedCols(0);
  QImage topUnfixed = ws.viewport()->grab(QRect(0, 0, 400, 40)).toImage();
  EXPECT_NE(top, topUnfixed);
  EXPECT_FALSE(shot.isNull());
}

// Wherever the active cell goes (a member, Go to, a key, a click), it ends up shown whole: below
// fixed rows, right of fixed columns, among tall rows; with painting suspended, once it is back on.
TEST_F(Sheet, EveryMoveOfTheActiveCellBringsItIntoView) {
  harness::ScriptedForms forms;
  ws.resize(400, 300);
  ws.show();
  ws.setActiveCell(1, 1);
  ws.setText("Table");
  ws.setActiveCell(7566, 3);
  ws.setNumber(42);
  auto inView = [&](int row, int col) {
    const QRect cell = ws.cellRect(row, col);
    return !cell.isNull() && ws.viewport()->rect().contains(cell);
  };
  auto at = [&](int row, int col) {
    EXPECT_EQ(std::make_pair(ws.activeRow(), ws.activeCol()), std::make_pair(row, col));
    EXPECT_TRUE(inView(row, col)) << "R" << row << "C" << col << " first row shown "
                                  << ws.verticalScrollBar()->value() + ws.fixedRows() + 1;
  };
  at(7566, 3);  // where the last cell of a table was written

  ws.goHome();
  at(1, 1);
  harness::key(&ws, Qt::Key_End, Qt::ControlModifier);  // the used range's last cell
  at(7566, 3);
  ws.goHome();
  forms.expect("GoTo", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "Reference")->setText("B7540");
    harness::click(&d, "OK");
  });
  ASSERT_TRUE(ws.gotoDlg());
  at(7540, 2);
  for (int i = 0; i < 30; ++i) harness::key(&ws, Qt::Key_Down);
  at(7570, 2);
  for (int i = 0; i < 30; ++i) harness::key(&ws, Qt::Key_Up);
  at(7540, 2);
  harness::key(&ws, Qt::Key_Up);
  at(7539, 2);
  ws.setSelection(3, 200, 5, 201);
  at(3, 200);
  harness::key(&ws, Qt::Key_Left);
  at(3, 199);
  ws.setActiveCell(2, 1);
  at(2, 1);

  ws.setFixedRows(4);
  ws.setFixedCols(2);
  ws.setActiveCell(9000, 40);
  at(9000, 40);
  ws.setActiveCell(5, 3);  // the first row and column that scroll
  at(5, 3);
  ws.setActiveCell(2, 2);  // fixed: always shown
  at(2, 2);
  ws.setFixedRows(0);
  ws.setFixedCols(0);

  for (int r = 600; r <= 620; ++r) ws.setRowHeight(r, 900);
  ws.setActiveCell(620, 1);
  at(620, 1);
  ws.setActiveCell(600, 1);
  at(600, 1);

  // Cells written with painting suspended: the view follows once painting is on again.
  ws.goHome();
  ws.setRepaint(false);
  for (int r = 1; r <= 3000; ++r) {
    ws.setActiveCell(r, 2);
    ws.setNumber(r);
  }
  ws.setRepaint(true);
  at(3000, 2);

  // A click on a cell cut by the window's bottom edge shows it whole.
  ws.goHome();
  const int bottom = ws.viewport()->height() - 1;
  if ((bottom + 1 - 20) % 20 == 0) ws.resize(400, 310);  // rows of 20 pixels under a 20-pixel header
  int cut = 1;
  while (!ws.cellRect(cut + 1, 1).isNull()) ++cut;
  ASSERT_FALSE(inView(cut, 1));
  QTest::mousePress(ws.viewport(), Qt::LeftButton, {}, ws.cellRect(cut, 1).topLeft() + QPoint(4, 2));
  at(cut, 1);
  EXPECT_EQ(forms.pending(), 0u);
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

TEST_F(Sheet, WritingManyCellsThroughTheMembersPaintsOnceNotPerCell) {
  ws.resize(600, 400);
  ws.show();
  QApplication::processEvents();
  PaintCounter counter;
  ws.viewport()->installEventFilter(&counter);
  int moves = 0;
  QObject::connect(&ws, &Worksheet::selectionChanged, [&] { ++moves; });
  for (int r = 1; r <= 200; ++r)
    for (int c = 1; c <= 50; ++c) {
      ws.setActiveCell(r, c);
      ws.setNumber(r * c);
      ws.setNumberFormat("#,##0");
    }
  QApplication::processEvents();
  EXPECT_LE(counter.paints, 2);
  EXPECT_GE(counter.paints, 1);
  EXPECT_EQ(moves, 200 * 50);  // every move of the active cell is told
  // With painting suspended nothing is painted until it is switched on again.
  counter.paints = 0;
  ws.setRepaint(false);
  ws.setActiveCell(1, 1);
  ws.setText("x");
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  ws.setRepaint(true);
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, 1);
}

// A text shows whole after widening unless it runs on into an empty neighbour; columns never
// narrow and columns outside the range stay as they were.
TEST_F(Sheet, WideningColumnsShowsTextsThatCannotRunOn) {
  const std::string longText = "Upper secondary education";
  auto pixels = [&](int col) { return ws.colWidth(col) * 7 / 256 + 5; };
  auto textPixels = [&](int row, int col) {
    return QFontMetrics(worksheet::toQFont(ws.cellFont(row, col))).horizontalAdvance(QString::fromStdString(ws.text(row, col))) + 6;
  };
  struct Case {
    const char* what;
    int align;           // of the long text in B2
    bool rightNeighbour;  // C2 holds a number
    bool widened;
  } cases[] = {{"right", 4, false, true},
               {"centred", 3, false, true},
               {"left, empty neighbour", 2, false, false},
               {"general, empty neighbour", 1, false, false},
               {"left, filled neighbour", 2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ws.clearRange(1, 1, 100, 100, 1);
    ws.setColWidth(2, 0);
    ws.setActiveCell(2, 2);
    ws.setText(longText);
    ws.setHAlign(c.align);
    if (c.rightNeighbour) {
      ws.setActiveCell(2, 3);
      ws.setNumber(7);
    }
    ws.widenColumnsForTexts(1, 1, 3, 3);
    EXPECT_EQ(ws.colWidth(2) > Worksheet::kDefaultWidth, c.widened);
    if (c.widened) {
      EXPECT_GE(pixels(2), textPixels(2, 2));
    }
    EXPECT_EQ(ws.colWidth(1), Worksheet::kDefaultWidth);
    EXPECT_EQ(ws.colWidth(3), Worksheet::kDefaultWidth);
  }
  // A wide column stays wide; a text outside the range changes nothing.
  ws.setColWidth(2, 9000);
  ws.widenColumnsForTexts(1, 1, 3, 3);
  EXPECT_EQ(ws.colWidth(2), 9000);
  ws.setActiveCell(9, 5);
  ws.setText(longText);
  ws.setHAlign(4);
  ws.widenColumnsForTexts(1, 1, 8, 8);
  EXPECT_EQ(ws.colWidth(5), Worksheet::kDefaultWidth);
}

TEST_F(Sheet, CopyPutsTheSelectionAsShownOnTheClipboardAndPasteReadsItBack) {
  ws.setActiveCell(1, 1);
  ws.setNumber(1234.5);
  ws.setNumberFormat("#,##0");
  ws.setActiveCell(1, 2);
  ws.setText("caf\xE9");
  ws.setSelection(1, 1, 2, 2);
  ws.editCopy();
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("1,235\tcaf\u00e9\r\n\t\r\n"));
  QApplication::clipboard()->setText("7\tseven\n8");
  ws.setActiveCell(5, 3);
  ws.editPaste();
  EXPECT_TRUE(ws.isNumber(5, 3));
  EXPECT_EQ(ws.text(5, 4), "seven");
  EXPECT_EQ(ws.number(6, 3), 8);
}

// A sheet with what every file type may keep: numbers in formats, texts, fonts, alignment, widths.
void sample(Worksheet& ws) {
  ws.setActiveCell(1, 1);
  ws.setText("Table 1: caf\xE9 \x80");
  xls::Font bold;
  bold.bold = true;
  ws.setCellFont(bold);
  ws.setHAlign(2);
  const char* formats[] = {"#,##0", "##0.0", "#0.00", "General", "\"*\"#0.00", "\"-\""};
  const double values[] = {1234567.891, -12.34, 0.005, 1e15, 127.2727, 0};
  for (int i = 0; i < 6; ++i) {
    ws.setActiveCell(i + 2, 3);
    ws.setNumber(values[i]);
    ws.setNumberFormat(formats[i]);
    ws.setHAlign(4);
  }
  ws.setActiveCell(9, 1);
  ws.setText("tab\there");  // a tab inside a text splits it in tab-delimited text
  ws.setColWidth(1, 5000);
  ws.setFixedRows(1);
  ws.setActiveCell(10, 1);
  ws.setText("inf");  // a text, though strtod would take it for a number
  ws.setRowHeight(2, 600);
  ws.setRowHeight(40, 20);
  ws.defineName("Values", 2, 3, 7, 3);
  ws.defineName("_top", 1, 1, 1, 1);
}

// A 64-bit FNV-1a digest of a file's bytes.
uint64_t digest(const std::string& bytes) {
  uint64_t h = 0xCBF29CE484222325u;
  for (unsigned char b : bytes) h = (h ^ b) * 0x100000001B3u;
  return h;
}

// The sample and more: a few hundred rows of texts (repeated, long, with code-page bytes, more than
// one BIFF8 record of shared strings) and numbers at the edges of a double, cells formatted but
// empty, a row height on a row of cells, and the far corner.
void varied(Worksheet& ws) {
  sample(ws);
  ws.setRepaint(false);
  const double edges[] = {-0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          1e308, 4.9e-324, -123456789.125, 65536, 0.1};
  for (int r = 12; r < 400; ++r) {
    ws.setActiveCell(r, 1);
    ws.setText("row " + std::to_string(r) + (r % 7 ? " caf\xE9 \x80 of the survey" : std::string(300, 'x')));
    ws.setActiveCell(r, 2);
    ws.setText(r % 3 ? "same" : "");
    ws.setActiveCell(r, 4 + r % 3);
    ws.setNumber(edges[r % 8] * (r % 5 ? 1 : r));
    ws.setNumberFormat(r % 2 ? "#,##0" : "#0.00");
    if (r % 11 == 0) ws.setHAlign(3);
    ws.setActiveCell(r, 9);
    ws.setNumberFormat("##0.0");  // formatted, holding nothing
  }
  ws.deleteRange(20, 1, 22, 1, 2);
  ws.setActiveCell(16384, 256);
  ws.setNumber(-1);
  ws.setRowHeight(12, 400);
  ws.setColWidth(256, 700);
  ws.setRepaint(true);
}

// Over seven megabytes of cells: past the 109 allocation sectors a compound file's header lists,
// and many times the writer's output block, with texts among the numbers.
void large(Worksheet& ws) {
  ws.setRepaint(false);
  for (int r = 1; r <= 6600; ++r)
    for (int c = 1; c <= 64; ++c) {
      ws.setActiveCell(r, c);
      if (c % 16 == 0) ws.setText(c == 64 ? "row " + std::to_string(r) : "total");
      else ws.setNumber(r * 64.0 + c + 0.25 * (c % 4));
      if (c % 3 == 0) ws.setNumberFormat(c % 2 ? "#,##0" : "#0.00");
    }
  ws.setRepaint(true);
}

// Saving as Excel 4.0, 5.0 and 97 writes the same bytes as the writer always has.
TEST_F(Sheet, ExcelFilesKeepEveryByte) {
  harness::TempDir dir;
  Worksheet small, big;
  varied(small);
  large(big);
  const std::tuple<Worksheet*, int, uint64_t> files[] = {
      {&small, 2, 0x0E697C9C058ED9B2u}, {&small, 4, 0x3DC26AFB62080892u}, {&small, 7, 0x9BACA3F5B452DB33u},
      {&big, 2, 0x9105654976C25900u},   {&big, 4, 0xFF1965CB253DC2AAu},   {&big, 7, 0xF7139D109E03B9C1u}};
  for (auto [ws, type, want] : files) {
    SCOPED_TRACE(type);
    const std::string path = dir.file("v" + std::to_string(type) + ".xls");
    ws->write(path, type);
    const std::string bytes = harness::readFile(path);
    EXPECT_EQ(digest(bytes), want);
  }
}

// A full disk part way through the cells (the file may not grow past half a megabyte): the save
// fails naming the file, and the old file stays with no temporary beside it.
TEST_F(Sheet, AnExcelSaveThatRunsOutOfDiskLeavesTheOldFile) {
  harness::TempDir dir;
  const std::string path = dir.file("keep.xls");
  harness::writeFile(path, "old");
  Worksheet ws;
  ws.setRepaint(false);
  for (int r = 1; r <= 2000; ++r)
    for (int c = 1; c <= 32; ++c) {
      ws.setActiveCell(r, c);
      ws.setNumber(r + c / 64.0);
    }
  for (int type : {2, 4, 7}) {
    SCOPED_TRACE(type);
    harness::FileSizeLimit limit(512 * 1024);
    try {
      ws.write(path, type);
      ADD_FAILURE() << "saved past the limit";
    } catch (const worksheet::Error& e) {
      EXPECT_EQ(e.number(), 20010);
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(harness::readFile(path), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"keep.xls"});
  }
}

TEST_F(Sheet, EachFileTypeKeepsWhatItCanHold) {
  harness::TempDir dir;
  Worksheet original;
  sample(original);
  original.setNote("recodes", "/data/in\tcome \\ bands.rcd");
  for (int type : {1, 2, 3, 4, 5, 6, 7}) {
    SCOPED_TRACE(type);
    std::string path = dir.file("t" + std::to_string(type));
    original.write(path, type);
    Worksheet back;
    back.read(path, type);
    bool vts = type == 1 || type == 5, xlsType = type == 2 || type == 4 || type == 7;
    for (int r = 1; r <= 8; ++r)
      for (int c = 1; c <= 3; ++c) {
        std::string want = original.text(r, c);
        if (type == 6 && original.isNumber(r, c)) want = worksheet::formatGeneral(original.number(r, c));
        EXPECT_EQ(back.text(r, c), want) << r << "," << c;
        if (vts || xlsType) {
          EXPECT_EQ(back.isNumber(r, c), original.isNumber(r, c));
          EXPECT_EQ(back.number(r, c), original.number(r, c));
          EXPECT_EQ(back.numberFormat(r, c), original.numberFormat(r, c));
          EXPECT_EQ(back.hAlign(r, c), original.hAlign(r, c));
          EXPECT_EQ(back.cellFont(r, c), original.cellFont(r, c));
        }
      }
    EXPECT_EQ(back.colWidth(1), vts || xlsType ? 5000 : Worksheet::kDefaultWidth);
    EXPECT_EQ(back.rowHeight(2), vts || xlsType ? 600 : Worksheet::kDefaultHeight);
    EXPECT_EQ(back.rowHeight(40), vts || xlsType ? 20 : Worksheet::kDefaultHeight);
    std::vector<std::tuple<std::string, int, int, int, int>> names, want;
    for (const worksheet::DefinedName& n : back.definedNames()) names.emplace_back(n.name, n.r1, n.c1, n.r2, n.c2);
    if (vts || xlsType) want = {{"_top", 0, 0, 0, 0}, {"Values", 1, 2, 6, 2}};
    EXPECT_EQ(names, want);
    EXPECT_EQ(back.fixedRows(), vts ? 1 : 0);
    EXPECT_EQ(back.note("recodes"), vts ? "/data/in\tcome \\ bands.rcd" : "");
    bool text = type == 3 || type == 6;
    EXPECT_EQ(back.text(9, 1), text ? "tab" : "tab\there");
    EXPECT_EQ(back.text(9, 2), text ? "here" : "");
    EXPECT_EQ(back.text(10, 1), "inf");
    EXPECT_FALSE(back.isNumber(10, 1));
  }
  // The tab-delimited text as shown, rows ended by CR LF.
  std::string text = harness::readFile(dir.file("t3"));
  EXPECT_EQ(text.substr(0, text.find("\r\n", text.find("\r\n") + 2) + 2),
            "Table 1: caf\xE9 \x80\r\n\t\t1,234,568\r\n");
}

// A cell of an Excel 4.0 file whose number format is empty keeps that format when the sheet is
// saved as Excel 97: xlrd reads it empty, never "General".
TEST_F(Sheet, AnEmptyNumberFormatOfAnExcel4FileSurvivesAnExcel97Save) {
  harness::TempDir dir;
  xls::Sheet other;
  xls::Style marked;
  marked.format = "0.000";
  other.styles.push_back(marked);
  other.cells.push_back({0, 0, false, 2.5, {}, 1, {}});
  // The file as another program writes it: the format's text empty.
  std::string bytes = xls::encode(other, xls::Version::Biff4);
  const std::string format = std::string("\x1E\x04\x08\x00\x00\x00\x05", 7) + "0.000";
  const size_t at = bytes.find(format);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, format.size(), std::string("\x1E\x04\x03\x00\x00\x00\x00", 7));
  harness::writeFile(dir.file("four.xls"), bytes);
  ASSERT_EQ(xls::read(dir.file("four.xls")).styles.at(1).format, "");
  ws.read(dir.file("four.xls"), worksheet::kExcel4);
  ws.write(dir.file("eight.xls"), worksheet::kExcel8);
  const xls::Sheet back = xls::read(dir.file("eight.xls"));
  ASSERT_EQ(back.cells.size(), 1u);
  EXPECT_EQ(back.styles.at(back.cells[0].style).format, "");
  int status = -1;
  EXPECT_EQ(harness::runProgram({"/usr/bin/python3", "-c",
                                 "import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
                                 "print(repr(b.format_map[b.xf_list[b.sheet_by_index(0).cell_xf_index(0, 0)].format_key].format_str))",
                                 dir.file("eight.xls")},
                                &status),
            "''\n");
  EXPECT_EQ(status, 0);
}

TEST_F(Sheet, AnXlsFileOfAnotherProgramGivesTheNamesAndRowHeightsTheWorksheetTakes) {
  harness::TempDir dir;
  xls::Sheet other;
  other.cells.push_back({0, 0, true, 0, "x", 0});
  // A name that is a cell reference, two that differ only in case, names out of order.
  other.names = {{"zeta", 0, 0, 0, 0}, {"B2", 1, 1, 1, 1}, {"dup", 2, 0, 3, 1}, {"DUP", 5, 5, 5, 5}, {"Alpha", 0, 1, 9, 1}};
  // Heights a row of the worksheet cannot take, and one it can.
  other.heights = {{0, 10}, {1, 9000}, {2, 300}};
  xls::write(dir.file("other.xls"), other, xls::Version::Biff8);
  ws.read(dir.file("other.xls"), 4);
  std::vector<std::tuple<std::string, int, int, int, int>> names;
  for (const worksheet::DefinedName& n : ws.definedNames()) names.emplace_back(n.name, n.r1, n.c1, n.r2, n.c2);
  EXPECT_EQ(names, (std::vector<std::tuple<std::string, int, int, int, int>>{
                       {"Alpha", 0, 1, 9, 1}, {"dup", 2, 0, 3, 1}, {"zeta", 0, 0, 0, 0}}));
  EXPECT_EQ(ws.rowHeight(1), Worksheet::kDefaultHeight);
  EXPECT_EQ(ws.rowHeight(2), Worksheet::kDefaultHeight);
  EXPECT_EQ(ws.rowHeight(3), 300);
}

// A sheet that an export killed half way left new beside the old files of its group is read as
// it was before: the open puts the group back first.
TEST_F(Sheet, AFileThatAStoppedWriterLeftHalfReplacedIsReadAsItWasBefore) {
  harness::TempDir dir;
  const std::string sheet = dir.file("t1.txt"), other = dir.file("t2.txt");
  harness::writeFile(sheet, "old\r\n");
  harness::writeFile(other, "old too\r\n");
  ASSERT_TRUE(harness::stoppedGroup({{sheet, "new\r\n"}, {other, "new too\r\n"}}, 1));
  ASSERT_EQ(harness::readFile(sheet), "new\r\n");
  ws.read(sheet, worksheet::kTabText);
  EXPECT_EQ(ws.text(1, 1), "old");
  EXPECT_EQ(harness::readFile(other), "old too\r\n");
}

TEST_F(Sheet, NumbersThatAreNotFiniteSurviveTheVtsFile) {
  harness::TempDir dir;
  const double odd[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN(), 5e-324};
  for (int i = 0; i < 4; ++i) {
    ws.setActiveCell(1, i + 1);
    ws.setNumber(odd[i]);
  }
  ws.write(dir.file("odd.vts"), 5);
  Worksheet back;
  back.read(dir.file("odd.vts"), 5);
  EXPECT_EQ(back.number(1, 1), odd[0]);
  EXPECT_EQ(back.number(1, 2), odd[1]);
  EXPECT_TRUE(std::isnan(back.number(1, 3)));
  EXPECT_EQ(back.number(1, 4), odd[3]);
  EXPECT_EQ(back.text(1, 3), "#NUM!");
}

TEST_F(Sheet, ADamagedFileIsAnErrorAndLeavesTheSheetAsItWas) {
  harness::TempDir dir;
  sample(ws);
  std::string good = dir.file("good.vts");
  ws.write(good, 1);
  std::string bytes = harness::readFile(good);
  const std::string damaged[] = {
      bytes.substr(0, bytes.size() / 2),
      "VTS\t9\nend\n",
      "VTS\t1\nstyle\t0\t0\t200\t0\tArial\tGeneral\nn\t0\t0\t5\t1\nend\n",  // style 5 is not there
      "VTS\t1\nn\t99999\t0\t0\t1\nend\n",
      "VTS\t1\nwidth\t1\nend\n",
      "VTS\t1\nt\t0\t0\t0\tends in \\\nend\n",
      "VTS\t1\nnote\trecodes\nend\n",
      "",
  };
  for (const std::string& d : damaged) {
    harness::writeFile(dir.file("bad.vts"), d);
    EXPECT_THROW(ws.read(dir.file("bad.vts"), 1), worksheet::Error) << d;
    EXPECT_EQ(ws.text(2, 3), "1,234,568");
  }
  harness::writeFile(dir.file("bad.xls"), bytes);
  EXPECT_THROW(ws.read(dir.file("bad.xls"), 4), worksheet::Error);
  EXPECT_THROW(ws.read(dir.file("missing.txt"), 3), worksheet::Error);
  EXPECT_THROW(ws.write(dir.file("no/folder/x.vts"), 1), worksheet::Error);
  EXPECT_EQ(ws.text(2, 3), "1,234,568");
}

TEST_F(Sheet, PrintingPaintsTheUsedRangeOnPagesOrStopsWhenCancelled) {
  harness::TempDir dir;
  harness::ScriptedSink prompts;
  for (int r = 1; r <= 120; ++r) {
    ws.setActiveCell(r, 1);
    ws.setText("line " + std::to_string(r));
  }
  prompts.answer(prompt::Cancel);
  EXPECT_FALSE(ws.print(true));
  std::string pdf = dir.file("sheet.pdf");
  prompts.answer(prompt::OK, pdf);
  ASSERT_TRUE(ws.print(true));
  std::vector<std::string> lines = pdftext::lines(harness::readFile(pdf));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "line 1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "line 120"), lines.end());
  // A number too wide for its column shows as marks, never cut to a wrong number.
  ws.clearRange(1, 1, 200, 10, 1);
  ws.setActiveCell(1, 1);
  ws.setNumber(123456789.25);
  ws.setActiveCell(1, 2);
  ws.setNumber(42);
  ws.setColWidth(1, 6 * 256);
  std::string narrow = dir.file("narrow.pdf");
  prompts.answer(prompt::OK, narrow);
  ASSERT_TRUE(ws.print(true));
  std::string all;
  for (const std::string& l : pdftext::lines(harness::readFile(narrow))) all += l + "|";
  EXPECT_EQ(all.find("123456789"), std::string::npos) << all;
  EXPECT_NE(all.find("##"), std::string::npos) << all;
  EXPECT_NE(all.find("42"), std::string::npos) << all;
}

// Prints the sheet to a PDF file and counts its pages.
int printedPages(Worksheet& ws, harness::ScriptedSink& prompts, const std::string& pdf) {
  prompts.answer(prompt::OK, pdf);
  EXPECT_TRUE(ws.print(true));
  const std::string bytes = harness::readFile(pdf);
  int n = 0;
  for (size_t at = 0; (at = bytes.find("/Type /Page", at)) != std::string::npos; at += 11)
    if (bytes.compare(at, 12, "/Type /Pages") != 0) ++n;
  return n;
}

// The page set-up's orientation and margins decide how many rows a page of print holds.
TEST_F(Sheet, PageSetupLaysOutThePrintedPages) {
  harness::TempDir dir;
  harness::ScriptedSink prompts;
  harness::ScriptedForms forms;
  const QPageLayout before = forms::printer().pageLayout();
  for (int r = 1; r <= 120; ++r) {
    ws.setActiveCell(r, 1);
    ws.setText("line " + std::to_string(r));
  }
  auto pages = [&](const std::string& name) { return printedPages(ws, prompts, dir.file(name)); };
  auto setUp = [&](const char* orientation, double margin, bool ok) {
    forms.expect("PageSetup", [=](QDialog& d) {
      harness::child<QRadioButton>(&d, orientation)->setChecked(true);
      for (const char* name : {"LeftMargin", "RightMargin", "TopMargin", "BottomMargin"})
        harness::child<QDoubleSpinBox>(&d, name)->setValue(margin);
      harness::click(&d, ok ? "OK" : "Cancel");
    });
    return ws.pageSetupDlg();
  };
  ASSERT_TRUE(setUp("Portrait", 0.5, true));
  const int portrait = pages("portrait.pdf");
  EXPECT_GE(portrait, 2);
  EXPECT_FALSE(setUp("Landscape", 2, false));
  EXPECT_EQ(forms::printer().pageLayout().orientation(), QPageLayout::Portrait);
  EXPECT_EQ(pages("again.pdf"), portrait);
  ASSERT_TRUE(setUp("Landscape", 2, true));
  EXPECT_EQ(forms::printer().pageLayout().margins(QPageLayout::Inch), QMarginsF(2, 2, 2, 2));
  EXPECT_GT(pages("landscape.pdf"), portrait);
  // The dialog starts from the printer's layout.
  forms.expect("PageSetup", [](QDialog& d) {
    EXPECT_TRUE(harness::child<QRadioButton>(&d, "Landscape")->isChecked());
    EXPECT_EQ(harness::child<QDoubleSpinBox>(&d, "TopMargin")->value(), 2);
    harness::click(&d, "Cancel");
  });
  EXPECT_FALSE(ws.pageSetupDlg());
  EXPECT_EQ(forms.pending(), 0u);
  forms::printer().setPageLayout(before);
}

// Row heights: set on the rows of the selection by the dialog, clicked and printed by their
// height, moved with deleted rows and kept in our own file.
TEST_F(Sheet, RowHeightsDecideWhereRowsAreAndTravelWithThem) {
  harness::TempDir dir;
  harness::ScriptedSink prompts;
  harness::ScriptedForms forms;
  EXPECT_EQ(ws.rowHeight(1), Worksheet::kDefaultHeight);
  ws.setSelection(2, 1, 3, 2);
  forms.expect("RowHeight", [](QDialog& d) {
    EXPECT_EQ(harness::child<QDoubleSpinBox>(&d, "Height")->value(), 15);
    harness::child<QDoubleSpinBox>(&d, "Height")->setValue(45);
    harness::click(&d, "OK");
  });
  EXPECT_TRUE(ws.rowHeightDlg());
  forms.expect("RowHeight", [](QDialog& d) {
    harness::child<QDoubleSpinBox>(&d, "Height")->setValue(5);
    harness::click(&d, "Cancel");
  });
  EXPECT_FALSE(ws.rowHeightDlg());
  EXPECT_EQ(forms.pending(), 0u);
  const std::vector<int> heights = {ws.rowHeight(1), ws.rowHeight(2), ws.rowHeight(3), ws.rowHeight(4)};
  EXPECT_EQ(heights, (std::vector<int>{300, 900, 900, 300}));

  // Under a 20-pixel header: row 1 at 20 to 40, rows 2 and 3 of 60 pixels each to 160, then 20 each.
  ws.resize(500, 400);
  ws.show();
  struct Click {
    int y, row;
  } clicks[] = {{30, 1}, {45, 2}, {99, 2}, {100, 3}, {159, 3}, {165, 4}, {185, 5}};
  for (const Click& c : clicks) {
    QTest::mousePress(ws.viewport(), Qt::LeftButton, {}, QPoint(60, c.y));
    EXPECT_EQ(ws.activeRow(), c.row) << c.y;
  }

  ws.write(dir.file("h.vts"), worksheet::kVts);
  Worksheet back;
  back.read(dir.file("h.vts"), worksheet::kVts);
  EXPECT_EQ(back.rowHeight(3), 900);
  EXPECT_EQ(back.rowHeight(4), Worksheet::kDefaultHeight);
  harness::writeFile(dir.file("bad.vts"), "VTS\t1\nheight\t1\t0\nend\n");
  EXPECT_THROW(back.read(dir.file("bad.vts"), worksheet::kVts), worksheet::Error);
  EXPECT_EQ(back.rowHeight(3), 900);

  ws.deleteRange(1, 1, 2, 1, 3);  // whole rows 1 and 2: row 3 becomes row 1
  EXPECT_EQ(ws.rowHeight(1), 900);
  EXPECT_EQ(ws.rowHeight(2), Worksheet::kDefaultHeight);

  // Taller rows take more pages.
  for (int r = 1; r <= 120; ++r) {
    ws.setActiveCell(r, 1);
    ws.setText("line " + std::to_string(r));
  }
  auto pages = [&](const std::string& name) { return printedPages(ws, prompts, dir.file(name)); };
  ws.setRowHeight(1, 300);
  const int plain = pages("plain.pdf");
  for (int r = 1; r <= 120; ++r) ws.setRowHeight(r, 600);
  EXPECT_GE(pages("tall.pdf"), 2 * plain - 1);
  std::vector<std::string> lines = pdftext::lines(harness::readFile(dir.file("tall.pdf")));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "line 120"), lines.end());
}

// A 40 x 20 table with formats and a fixed header row, as a user sees it (written to
// WORKSHEET_SHOT when that is set, to look at).
TEST_F(Sheet, AFormattedTableOfFortyRowsAndTwentyColumnsIsReadable) {
  ws.resize(1000, 700);
  ws.setRepaint(false);
  const char* formats[] = {"#,##0", "##0.0", "#0.00", "\"*\"#0.00"};
  for (int c = 2; c <= 20; ++c) {
    ws.setActiveCell(1, c);
    ws.setText("Col " + std::to_string(c));
    ws.setHAlign(4);
  }
  for (int r = 2; r <= 40; ++r) {
    ws.setActiveCell(r, 1);
    ws.setText("Row " + std::to_string(r));
    for (int c = 2; c <= 20; ++c) {
      ws.setActiveCell(r, c);
      ws.setNumber((r * 1000.0 + c * 37.5) / (c % 5 + 1));
      ws.setNumberFormat(formats[c % 4]);
    }
  }
  ws.setFixedRows(1);
  ws.setFixedCols(1);
  ws.setActiveCell(3, 3);
  ws.setRepaint(true);
  ws.show();
  QImage shot = ws.grab().toImage();
  if (const char* out = std::getenv("WORKSHEET_SHOT")) shot.save(QString::fromLocal8Bit(out));
  EXPECT_EQ(ws.text(40, 20), "40,750");
}

}  // namespace
