// The document viewer over the control test set's three-page document: binding, search and the walk
// over found lines, the outlined words, page moves, the word at a double click, selected text with
// CR LF, and printing by events and onto a PDF that holds every line once.
#include <QApplication>
#include <QMouseEvent>
#include <QPrinter>
#include <QSignalSpy>

#include <map>

#include "LvwCtrl.h"
#include "fixture.h"
#include "pdftext.h"

using controls::LvwCtrl;

namespace {

struct Viewer : ::testing::Test {
  ctlfix::TestSet set;
  harness::ScriptedSink prompts;
  LvwCtrl c;
  void SetUp() override {
    prompts.allowUnscriptedOk = false;
    ctlfix::layOut(c);
  }
  void bind() {
    c.Use(set.usage, "GUIDE.TXT");
    ctlfix::paint(c);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& page : ctlfix::guidePages())
      for (const std::string& l : page) out.push_back(l + " ");
    return out;
  }
};

void pressAt(QWidget* w, QPoint p, QEvent::Type type = QEvent::MouseButtonPress) {
  QMouseEvent e(type, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

TEST_F(Viewer, BindingNeedsASetUsageAndAKnownDocumentAndKeepsTheOneBoundBefore) {
  EXPECT_EQ(c.DocLabel(), "DocLabel");
  EXPECT_EQ(c.Lines(), 0);
  EXPECT_EQ(c.Pages(), 0);
  try {
    c.setDocName("GUIDE.TXT");
    ADD_FAILURE() << "bound without a set usage";
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.number(), 2);
    EXPECT_EQ(e.description(), "SetUsage must be set before Doc Name is presented for opening.");
  }
  const int32_t usage = c.Use(set.usage, "guide.txt");
  EXPECT_NE(usage, 0);
  EXPECT_EQ(c.DocLabel(), "User guide");
  EXPECT_EQ(c.Lines(), 24);
  prompts.allowUnscriptedOk = true;  // the engine says which file it could not open
  try {
    c.setDocName("NOSUCH.TXT");
    ADD_FAILURE() << "an unknown document was bound";
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.number(), 3);
    EXPECT_EQ(e.description(), "Unable to open Doc.");
  }
  EXPECT_EQ(c.DocUsage(), usage);
  EXPECT_EQ(c.DocName(), "guide.txt");
  EXPECT_EQ(c.Lines(), 24);
}

TEST_F(Viewer, HitTestingAnswersPastTheTextAndNothingOnAShortLine) {
  bind();
  const int cw = ctlfix::charWidth();
  struct Case {
    int x, y, offset;
    int32_t row, column;
  } cases[] = {
      {0, 0, 0, 1, 1},
      {cw * 5 + 1, c.rowHeight() + 1, 0, 2, 6},
      {cw * 100, 0, 0, 1, 14},  // "Survey guide " is 13 characters: one past its end
      {cw * 100, 0, 4, 1, 14},
      {0, 0, 13, 1, 0},         // the line is not longer than the offset
      {0, c.rowHeight() * 100, 0, 24, 1},
  };
  for (const Case& k : cases) {
    c.setOffset(int16_t(k.offset));
    const int32_t row = c.hitRow(k.y);
    EXPECT_EQ(row, k.row) << k.x << "," << k.y;
    EXPECT_EQ(c.hitColumn(row, k.x), k.column) << k.x << "," << k.y << " offset " << k.offset;
  }
}

TEST_F(Viewer, SearchFindsLinesAndTheWalkCountsThem) {
  bind();
  EXPECT_EQ(c.Search("households"), 3);  // lines 2, 7 and 12
  EXPECT_EQ(c.Found(), 3);
  EXPECT_EQ(c.SearchString(), "households");
  EXPECT_EQ(c.Line(), 1);
  EXPECT_EQ(c.FirstFoundLine(), 2);
  EXPECT_EQ(c.OfCount(), 1);
  EXPECT_EQ(c.NextFoundLine(), 7);
  EXPECT_EQ(c.NextFoundLine(), 12);
  EXPECT_EQ(c.OfCount(), 3);
  EXPECT_EQ(c.NextFoundLine(), 0);
  EXPECT_EQ(c.Line(), 24);  // past the last: the last line
  EXPECT_EQ(c.LastFoundLine(), 12);
  EXPECT_EQ(c.OfCount(), 3);
  EXPECT_EQ(c.PrevFoundLine(), 7);
  EXPECT_EQ(c.PrevFoundLine(), 2);
  EXPECT_EQ(c.OfCount(), 1);
  EXPECT_EQ(c.PrevFoundLine(), 0);
  EXPECT_EQ(c.Line(), 1);
  EXPECT_EQ(c.Search(""), 0);
  EXPECT_EQ(c.Found(), 0);
  EXPECT_EQ(c.FirstFoundLine(), 0);
  EXPECT_EQ(c.Search("*"), 24);
  EXPECT_TRUE(prompts.prompts.empty());
}

TEST_F(Viewer, TheWordsOfFoundLinesThatMatchAreOutlined) {
  bind();
  using Boxes = std::vector<LvwCtrl::Box>;
  c.Search("survey");
  struct Case {
    std::string shown;
    char left;
    Boxes boxes;
  } cases[] = {
      {"Words: survey, survey- and survey. ", 0, {{7, 6}, {15, 6}, {27, 6}}},  // trailing , - . cut
      {"Survey guide ", 0, {{0, 6}}},                                        // any case in the text
      {"survey guide ", 's', {}},                                            // cut by the left edge
      {"survey guide ", ' ', {{0, 6}}},                                      // whole at the left edge
      {"surveys survey's (survey) ", 0, {{8, 6}, {18, 6}}},
  };
  for (const Case& k : cases) EXPECT_EQ(c.outlinedWords(k.shown, k.left), k.boxes) << k.shown;
  c.Search("*");
  EXPECT_EQ(c.outlinedWords("----- ... a-b ", 0), (Boxes{{10, 3}}));  // runs of - and . never
  EXPECT_EQ(c.outlinedWords("x, -- y", 0), (Boxes{{0, 1}, {6, 1}}));
  EXPECT_EQ(c.outlinedWords("alpha-beta gamma ", 0), (Boxes{{0, 10}, {11, 5}}));
  EXPECT_EQ(c.Search("house*"), 3);

  // On screen: the found line and the line after it carry red boxes, the others none.
  c.Search("counts");  // line 2
  const QImage image = ctlfix::paint(c);
  auto redRows = [&](int row) {
    int n = 0;
    // Inside the row: a box's edge (two pixels wide) reaches a pixel into the rows around it.
    for (int y = row * c.rowHeight() + 2; y < (row + 1) * c.rowHeight() - 2 && y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor p = image.pixelColor(x, y);
        if (p.red() > 200 && p.green() < 80 && p.blue() < 80) ++n;
      }
    return n;
  };
  EXPECT_EQ(redRows(0), 0);
  EXPECT_GT(redRows(1), 0);
  EXPECT_EQ(redRows(3), 0);
}

TEST_F(Viewer, PageMovesGoToTheNextAndThePreviousPageTop) {
  bind();
  EXPECT_EQ(c.Pages(), 3);
  struct Case {
    int32_t from;
    bool down;
    int32_t to;
  } cases[] = {
      {1, true, 11},  {5, true, 11},   // from inside the first page: the second, not the third
      {11, true, 21}, {22, true, 22},  // inside the last page: stays, never back to the first
      {1, false, 1},  {15, false, 11}, // inside a page: its first line
      {11, false, 1}, {21, false, 11},
  };
  for (const Case& k : cases) {
    c.setLine(k.from);
    if (k.down) c.MovePageDown();
    else c.MovePageUp();
    EXPECT_EQ(c.Line(), k.to) << (k.down ? "down from " : "up from ") << k.from;
  }
  c.MoveBottom();
  EXPECT_EQ(c.Line(), 24);
  ctlfix::paint(c);
  ASSERT_EQ(c.rowsShown(), 1);  // only the last line was left to draw
  c.MoveScreenUp();             // a single row shown still moves one line
  EXPECT_EQ(c.Line(), 23);
  c.setLine(0), c.setLine(25);
  EXPECT_EQ(c.Line(), 23);
  EXPECT_TRUE(prompts.prompts.empty());
}

TEST_F(Viewer, TheWordAtADoubleClickIsARunOfLettersAndDigits) {
  bind();
  QSignalSpy selected(&c, &LvwCtrl::Selected);
  struct Case {
    int32_t line, column;
    std::string word;
    int32_t left, right;  // the selection after
    bool fires;
  } cases[] = {
      {1, 1, "Survey", 1, 6, true},          // first letter of the first word
      {6, 5, "alpha", 1, 5, true},           // letter just before a hyphen
      {2, 4, "survey", 5, 10, true},         // blank followed by a letter
      {5, 8, "", 9, 8, true},               // blank followed by a blank
      {4, 2, "", 2, 2, false},               // a hyphen alone
      {1, 40, "", 40, 40, false},            // beyond the line
  };
  for (const Case& k : cases) {
    c.setSelTop(k.line), c.setSelBottom(k.line), c.setSelLeft(k.column), c.setSelRight(k.column);
    selected.clear();
    EXPECT_EQ(c.WordAtDblClick(), k.word) << k.line << ":" << k.column;
    EXPECT_EQ(c.SelLeft(), k.left) << k.line << ":" << k.column;
    EXPECT_EQ(c.SelRight(), k.right) << k.line << ":" << k.column;
    EXPECT_EQ(selected.count(), k.fires ? 1 : 0) << k.line << ":" << k.column;
  }
  // As the host sees it: the double click selects, then DblClick asks for the word.
  std::string heard;
  QObject::connect(&c, &LvwCtrl::DblClick, [&] { heard = c.WordAtDblClick(); });
  const int cw = ctlfix::charWidth();
  pressAt(c.viewport(), QPoint(12 * cw + 1, c.rowHeight() + 1), QEvent::MouseButtonDblClick);  // "counts"
  EXPECT_EQ(heard, "counts");
  EXPECT_EQ(c.SelText(), "counts\r\n");
}

TEST_F(Viewer, SelectedTextEndsRowsWithCarriageReturnAndLineFeed) {
  bind();
  c.setSelTop(1), c.setSelBottom(3), c.setSelLeft(8), c.setSelRight(6);
  const auto l = lines();
  EXPECT_EQ(c.SelText(), l[0].substr(7) + "\r\n" + l[1] + "\r\n" + l[2].substr(0, 5) + "\r\n");
  c.setColumnSelect(1);
  c.setSelLeft(1), c.setSelRight(3);
  EXPECT_EQ(c.SelText(), "Sur\r\nThe\r\nWor\r\n");
}

TEST_F(Viewer, PrintingHandsOverEveryLineOnceAndStopsWhenAsked) {
  bind();
  std::vector<std::string> pages;
  int ends = 0;
  QObject::connect(&c, &LvwCtrl::PrintPage, [&](const std::string& s) { pages.push_back(s); });
  QObject::connect(&c, &LvwCtrl::PrintEnd, [&] { ++ends; });
  c.PrintAll();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(ends, 1);
  std::string all;
  for (const std::string& p : pages) all += p;
  std::string expected;
  for (std::string l : lines()) {
    std::replace(l.begin(), l.end(), '\f', ' ');
    expected += l + "\r\n";
  }
  EXPECT_EQ(all, expected);
  EXPECT_EQ(pages[2], "Third page \r\nline 22 \r\nline 23 \r\nthe end of the survey \r\n");

  pages.clear();
  c.PrintPages(2, 3);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].substr(0, 13), "Second page \r");

  pages.clear();
  c.PrintSelection();  // nothing selected: only the end
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(ends, 3);

  // A handler that stops on the second page makes it the last.
  auto stop = QObject::connect(&c, &LvwCtrl::PrintPage, [&] { if (pages.size() == 2) c.PrintStop(); });
  c.PrintAll();
  EXPECT_EQ(pages.size(), 2u);
  QObject::disconnect(stop);
}

TEST_F(Viewer, PrintingADocumentToPdfPrintsEveryLineExactlyOnce) {
  bind();
  harness::TempDir out;
  const std::string pdf = out.file("guide.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  {
    controls::PagePrinter pagePrinter(c, printer, ctlfix::monoFont());
    c.PrintAll();
    EXPECT_EQ(pagePrinter.sheets(), 3);
  }
  std::map<std::string, int> seen;
  for (const std::string& l : pdftext::lines(harness::readFile(pdf))) ++seen[l];
  for (std::string l : lines()) {
    std::replace(l.begin(), l.end(), '\f', ' ');
    while (!l.empty() && l.back() == ' ') l.pop_back();
    while (!l.empty() && l.front() == ' ') l.erase(0, 1);
    EXPECT_EQ(seen[l], 1) << l;
  }
}
