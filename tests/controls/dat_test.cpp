// The dat grid over the control test set: binding, the skeleton's hit-testing, selection and
// selected text, the record and field moves, the query with its hits, the current field's texts,
// the red cursor box, an empty dat, the scroll bars and late binding.
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "DatCtrl.h"
#include "fixture.h"

using controls::DatCtrl;

namespace {

// Each test gets its own test set, prompt sink and unbound grid, laid out at a fixed size before
// any test code runs. With allowUnscriptedOk false, a prompt the test did not script is not simply
// answered; the one test that expects the engine's own warning turns it back on.
struct Grid : ::testing::Test {
  ctlfix::TestSet set;
  harness::ScriptedSink prompts;
  DatCtrl c;
  void SetUp() override {
    prompts.allowUnscriptedOk = false;
    ctlfix::layOut(c);
  }
  // The paint after Use matters: a grid that is bound but never painted ignores a press, as
  // AClickBeforeTheFirstPaintOrUnboundSelectsNothing shows.
  void bind(const char* dat = "PERSON") {
    c.Use(set.usage, dat);
    ctlfix::paint(c);
  }
  // Row height and character width are read from the grid and the fixture rather than fixed, so
  // the pixel positions in the tests follow whatever font the layout uses.
  int rh() const { return c.rowHeight(); }
  int cw() const { return ctlfix::charWidth(); }
  // A point on column `col` (1-based, on screen) of screen row `row` (from 0).
  QPoint at(int col, int row) const { return QPoint((col - 1) * cw() + cw() / 2, row * rh() + rh() / 2); }
};

// The events are sent, not posted, so the grid has handled each one before the next line checks
// its state.
void press(QWidget* w, QPoint p) {
  QMouseEvent e(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void move(QWidget* w, QPoint p) {
  // Buttons is LeftButton while the button that caused the event is NoButton: a move with the left
  // button held, which the grid reads as a drag.
  QMouseEvent e(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void release(QWidget* w, QPoint p) {
  QMouseEvent e(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Gives the error number a short name so the binding test reads like the other tests' expected
// codes.
int code(const automation::ComError& e) { return e.number(); }

}  // namespace

// Binding is checked from the unbound state through a failed binding, a good one and a repeated
// one, so each read is seen both before and after a real binding.
TEST_F(Grid, BindingIsRefusedTwiceAndForAnUnknownDatAndUnboundReadsAreEmpty) {
  EXPECT_EQ(c.DatLabel(), "DatLabel");
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.Found(), 0);
  EXPECT_EQ(c.DatUsage(), 0);
  EXPECT_EQ(c.SelText(), "");
  EXPECT_EQ(c.Code(), "");
  EXPECT_EQ(c.Query("ID=0001"), 0);
  try {
    c.Use(set.usage, "NOSUCH");
    ADD_FAILURE() << "an unknown dat was bound";
  } catch (const automation::ComError& e) {
    EXPECT_EQ(code(e), 3);
    EXPECT_EQ(e.description(), "Unable to open Dat.");
  }
  // SetUsage is still 0 after the failed Use, so an unknown dat leaves the grid unbound.
  EXPECT_EQ(c.SetUsage(), 0);
  // The dat name is given in lower case and still binds, so the name lookup ignores case.
  const int32_t usage = c.Use(set.usage, "person");
  EXPECT_NE(usage, 0);
  EXPECT_EQ(c.DatUsage(), usage);
  // The usage names the engine's dat, registered as a dat: other kinds of handle do not find it.
  NolkDat* bound = automation::handleOf<NolkDat>(usage, automation::HandleKind::Dat);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(NOLKDatRecordCount(bound), ctlfix::kPersons);
  EXPECT_EQ(automation::handleOf(usage, automation::HandleKind::Field), nullptr);
  EXPECT_EQ(c.DatLabel(), "Persons");
  EXPECT_EQ(c.Count(), ctlfix::kPersons);
  try {
    c.Use(set.usage, "PERSON");
    ADD_FAILURE() << "a second binding was accepted";
  } catch (const automation::ComError& e) {
    EXPECT_EQ(code(e), 1);
    EXPECT_EQ(e.description(), "Set already in use.");
  }
  EXPECT_EQ(c.DatUsage(), usage);
}

// Each case trace: x = cw*3+1 lies in the character with index 3, so column 4; with offset 5, x =
// cw*2+1 gives screen column 3 plus 5, so column 8. Offset 22 leaves only column 23 of the
// 23-column record in view, and offset 23 leaves nothing, so the result is column 0.
TEST_F(Grid, HitTestingFindsRowAndColumnByTextWidth) {
  bind();
  struct Case {
    int x, y, offset;
    int32_t row, column;
  } cases[] = {
      {0, 0, 0, 1, 1},
      {cw() * 3 + 1, 0, 0, 1, 4},           // inside the fourth character
      {cw() * 4 - 1, rh() * 2 + 1, 0, 3, 4},  // last pixel of the fourth character, third row
      {cw() * 200, 0, 0, 1, 23},            // beyond the record: its last column
      {0, rh() * 100, 0, ctlfix::kPersons, 1},  // below the last record: the last record
      {cw() * 2 + 1, 0, 5, 1, 8},           // scrolled by 5 columns
      {0, 0, 22, 1, 23},                    // one character visible
      {0, 0, 23, 1, 0},                     // nothing visible
  };
  for (const Case& k : cases) {
    // The offset is set in every case, including 0, because it stays from the case before and
    // hitColumn depends on it.
    c.setOffset(int16_t(k.offset));
    const int32_t row = c.hitRow(k.y);
    EXPECT_EQ(row, k.row) << k.x << "," << k.y;
    EXPECT_EQ(c.hitColumn(row, k.x), k.column) << k.x << "," << k.y << " offset " << k.offset;
  }
}

// In the inside case, edges 3..8 by 1..4 and a point on column 6, screen row 2 (record 3) give
// 3..7 by 1..3. Only the far edges move, and each by one column or row. Screen row 0 is record 1
// because the view starts at the top.
TEST_F(Grid, ExtendingTheSelectionMovesEachEdgeOneStepTowardThePoint) {
  bind();
  struct Case {
    int32_t left, top, right, bottom;  // before (as stored)
    int col, row;                      // point: column and screen row
    int32_t l, t, r, b;                // after
  } cases[] = {
      {5, 2, 5, 2, 2, 1, 4, 2, 5, 2},    // left of it: the left edge goes left
      {5, 2, 5, 2, 9, 3, 5, 2, 6, 3},    // right and below: right and bottom grow
      {3, 1, 8, 4, 6, 2, 3, 1, 7, 3},    // inside: the far edges shrink toward the point
      {8, 4, 3, 1, 6, 2, 3, 1, 7, 3},    // stored reversed: normalised first
      {5, 3, 5, 3, 5, 0, 5, 2, 5, 3},    // above: the top goes up
  };
  for (const Case& k : cases) {
    // All four edges are written again in each case, because extendSelection changes them.
    c.setSelLeft(k.left), c.setSelTop(k.top), c.setSelRight(k.right), c.setSelBottom(k.bottom);
    c.extendSelection(at(k.col, k.row));
    EXPECT_EQ((std::vector<int32_t>{c.SelLeft(), c.SelTop(), c.SelRight(), c.SelBottom()}),
              (std::vector<int32_t>{k.l, k.t, k.r, k.b}))
        << "from " << k.left << "," << k.top << "," << k.right << "," << k.bottom;
  }
}

// A press on column 10, screen row 1 anchors at column 10, record 2. Each of the seven moves to
// column 3 adds one column (10 to 3), so Selected fires once for the press, seven times for the
// moves and once for the release. The text is columns 3..10, which is substr(2, 8).
TEST_F(Grid, DraggingLeftOnOneRowGrowsOneColumnPerMouseMessage) {
  bind();
  QSignalSpy selected(&c, &DatCtrl::Selected);
  press(c.viewport(), at(10, 1));
  EXPECT_EQ(c.SelLeft(), 10);
  EXPECT_EQ(c.SelTop(), 2);
  for (int i = 0; i < 7; ++i) move(c.viewport(), at(3, 1));
  release(c.viewport(), at(3, 1));
  EXPECT_EQ(c.SelLeft(), 3);
  EXPECT_EQ(c.SelRight(), 10);
  EXPECT_EQ(selected.count(), 1 + 7 + 1);
  EXPECT_EQ(c.SelText(), ctlfix::personRecord(2).substr(2, 8) + "\n");
}

TEST_F(Grid, SelectedTextOfOneRowAStreamAndAColumnEndsRowsWithLineFeeds) {
  bind();
  const std::string r2 = ctlfix::personRecord(2), r3 = ctlfix::personRecord(3), r4 = ctlfix::personRecord(4);
  // One row: columns 6..11 are characters 5..10, which is substr(5, 6).
  c.setSelTop(2), c.setSelBottom(2), c.setSelLeft(6), c.setSelRight(11);
  EXPECT_EQ(c.SelText(), r2.substr(5, 6) + "\n");
  // Stream selection: row 2 from column 5 to its end, row 3 whole, and only the first two
  // characters of row 4 for SelRight 3.
  c.setSelTop(2), c.setSelBottom(4), c.setSelLeft(5), c.setSelRight(3);
  EXPECT_EQ(c.SelText(), r2.substr(4) + "\n" + r3 + "\n" + r4.substr(0, 2) + "\n");
  c.setColumnSelect(1);
  c.setSelLeft(1), c.setSelRight(4);
  EXPECT_EQ(c.SelText(), r2.substr(0, 4) + "\n" + r3.substr(0, 4) + "\n" + r4.substr(0, 4) + "\n");
  // Rows beyond the dat are read as far as the dat goes; top 0 is no selection.
  c.setSelTop(39), c.setSelBottom(900);
  EXPECT_EQ(c.SelText(), ctlfix::personRecord(39).substr(0, 4) + "\n" + ctlfix::personRecord(40).substr(0, 4) + "\n");
  c.setSelTop(-5), c.setSelBottom(1);
  EXPECT_EQ(c.SelText(), ctlfix::personRecord(1).substr(0, 4) + "\n");
  c.setSelTop(0);
  EXPECT_EQ(c.SelText(), "");
  EXPECT_EQ(c.SelBottom(), 1);  // kept as written
}

// Grid c is pressed while unbound, and fresh is bound but never painted, so neither selects. Click
// still fires once, on c's release, while fresh gets no release at all.
TEST_F(Grid, AClickBeforeTheFirstPaintOrUnboundSelectsNothing) {
  QSignalSpy selected(&c, &DatCtrl::Selected);
  QSignalSpy clicked(&c, &DatCtrl::Click);
  press(c.viewport(), at(2, 0));
  release(c.viewport(), at(2, 0));
  c.Use(set.usage, "PERSON");
  DatCtrl fresh;
  fresh.Use(set.usage, "PERSON");
  press(fresh.viewport(), QPoint(1, 1));
  EXPECT_EQ(selected.count(), 0);
  EXPECT_EQ(fresh.SelTop(), 0);
  EXPECT_EQ(clicked.count(), 1);  // the framework's click on release
}

// The press lands on record 2. The counts of 3 and SelBottom 5 show three one-row steps between
// the clear and the checks, but Rn only moves on the two ticks. The ticks are called by hand so
// the test does not wait on a timer.
TEST_F(Grid, ADragHeldBelowTheRowsScrollsOneRecordATick) {
  bind();
  QSignalSpy moved(&c, &DatCtrl::Moved);
  QSignalSpy selected(&c, &DatCtrl::Selected);
  press(c.viewport(), at(2, 1));
  moved.clear(), selected.clear();
  move(c.viewport(), QPoint(cw(), c.viewport()->height() + 20));
  EXPECT_TRUE(c.autoScrolling());
  EXPECT_EQ(c.Rn(), 2);
  c.autoScrollTick();
  c.autoScrollTick();
  EXPECT_EQ(c.Rn(), 4);
  EXPECT_EQ(moved.count(), 3);
  EXPECT_EQ(selected.count(), 3);
  EXPECT_EQ(c.SelBottom(), 5);  // one row per step
  release(c.viewport(), QPoint(cw(), c.viewport()->height() + 20));
  EXPECT_FALSE(c.autoScrolling());
  c.autoScrollTick();
  EXPECT_EQ(c.Rn(), 4);
}

// Bounds on the rows shown make every step in the table possible: ScreenDown must move by more
// than three rows and still stop short of the end of the 40-record dat.
TEST_F(Grid, RecordMovesKeepTheCursorOnScreenAndInsideTheDat) {
  bind();
  const int32_t shown = c.rowsShown();
  ASSERT_GT(shown, 3);
  ASSERT_LT(shown, ctlfix::kPersons / 2);
  struct Step {
    const char* name;
    std::function<void()> move;
    int32_t top, current;
  };
  std::vector<Step> steps = {
      {"FieldDown", [&] { c.MoveFieldDown(); }, 1, 2},
      {"Down", [&] { c.MoveDown(); }, 2, 3},
      {"Up", [&] { c.MoveUp(); }, 1, 2},
      {"ScreenDown", [&] { c.MoveScreenDown(); }, shown, shown},
      {"ScreenUp", [&] { c.MoveScreenUp(); }, 1, 1},
      {"Bottom", [&] { c.MoveBottom(); }, 40, 40},
      {"Down at the end", [&] { c.MoveDown(); }, 40, 40},
      {"FieldDown at the end", [&] { c.MoveFieldDown(); }, 40, 40},
      {"FieldUp", [&] { c.MoveFieldUp(); }, 39, 39},
      {"ScreenDown near the end", [&] { c.MoveScreenDown(); }, 40, 40},
      {"Top", [&] { c.MoveTop(); }, 1, 1},
      {"Up at the top", [&] { c.MoveUp(); }, 1, 1},
      {"FieldUp at the top", [&] { c.MoveFieldUp(); }, 1, 1},
  };
  // Painting after each move lets the checks see the scroll bar and the current code as they are
  // once the grid has redrawn, not only the stored numbers.
  for (const Step& s : steps) {
    s.move();
    ctlfix::paint(c);
    EXPECT_EQ(c.Rn(), s.top) << s.name;
    EXPECT_EQ(c.FieldRn(), s.current) << s.name;
    EXPECT_EQ(c.verticalScrollBar()->value(), c.Rn()) << s.name;
    EXPECT_EQ(c.Code(), ctlfix::idOf(c.FieldRn())) << s.name;
  }
  // The cursor on the second-to-last row shown scrolls by one record; above it only the cursor moves.
  c.setFieldRn(shown - 2);
  // Worked example with shown = 10: FieldRn goes from 8 to 9 and Rn stays 1; the next move, from
  // row 9, shifts Rn to 2 and puts FieldRn on 10.
  c.MoveFieldDown();
  EXPECT_EQ(c.Rn(), 1);
  c.MoveFieldDown();
  EXPECT_EQ(c.Rn(), 2);
  EXPECT_EQ(c.FieldRn(), shown);
  // Rn and FieldRn outside the dat are ignored.
  c.setRn(0), c.setRn(41), c.setFieldRn(0), c.setFieldRn(41);
  EXPECT_EQ(c.Rn(), 2);
  EXPECT_EQ(c.FieldRn(), shown);
  // None of the moves, including those pushed past either end and the ignored writes, raised a
  // prompt.
  EXPECT_TRUE(prompts.prompts.empty());
}

// The offsets in the table show the record's layout. ID is at 0 and NAME at 5. AGE repeats two
// characters wide (11, 13, 15), AGED one wide (17, 18, 19), and NOTE at 20 ends the 23 columns.
// Codes holding '&', a blank or '|' come back quoted; plain ABCDEF does not.
TEST_F(Grid, FieldMovesAndTheCurrentFieldsTexts) {
  bind();
  struct Case {
    std::function<void()> move;
    int record;
    std::string name, code, label, codeLabel;
    int16_t offset;
  } cases[] = {
      {[&] { c.MoveFieldRight(); }, 1, "NAME", "ABCDEF", "Name code", "Plain", 5},
      {[&] { c.setFieldRn(2); }, 2, "NAME", "'AB&CDE'", "Name code", "Ampersand", 5},
      {[&] { c.setFieldRn(3); }, 3, "NAME", "'AB CDE'", "Name code", "", 5},
      {[&] { c.setFieldRn(4); }, 4, "NAME", "'A&B& C'", "Name code", "", 5},
      {[&] { c.setFieldRn(5); }, 5, "NAME", "'AB|CDE'", "Name code", "", 5},
      {[&] { c.setFieldName("AGE[3]"); }, 5, "AGE", "30", "Ages", "", 15},
      {[&] { c.setFieldName("AGED[3]"); }, 5, "AGED[3]", "3", "Distinct digits", "", 19},
      {[&] { c.MoveFieldLeft(); }, 5, "AGED[2]", "2", "Distinct digits", "", 18},
      {[&] { c.MoveFarRight(); }, 5, "NOTE", "n5x", "Note", "", 20},
      {[&] { c.MoveFarLeft(); }, 5, "ID", "0005", "Person number", "", 0},
      {[&] { c.setFieldName("nosuch"); }, 5, "ID", "0005", "Person number", "", 0},
      {[&] { c.setFieldName("age"); }, 5, "AGE", "10", "Ages", "", 11},  // the first occurrence
  };
  // The cases have no names, so the index tells the failure messages apart.
  int i = 0;
  for (const Case& k : cases) {
    k.move();
    EXPECT_EQ(c.FieldRn(), k.record) << i;
    EXPECT_EQ(c.FieldName(), k.name) << i;
    EXPECT_EQ(c.Code(), k.code) << i;
    EXPECT_EQ(c.FieldLabel(), k.label) << i;
    EXPECT_EQ(c.CodeLabel(), k.codeLabel) << i;
    EXPECT_EQ(c.FieldOffset(), k.offset) << i;
    ++i;
  }
}

// REP's last field R repeats, and MoveFarRight stops on its first occurrence at offset 2, which is
// item 1 of the layout, not on its last.
TEST_F(Grid, FarRightToARepeatingLastFieldLandsOnItsFirstOccurrence) {
  bind("REP");
  c.MoveFarRight();
  EXPECT_EQ(c.FieldName(), "R");
  EXPECT_EQ(c.FieldOffset(), 2);
  EXPECT_EQ(c.Code(), "aa");
  EXPECT_EQ(c.layoutItem(), 1);
}

TEST_F(Grid, AClickMovesTheFieldCursorToTheItemUnderItAndBetweenFieldsKeepsIt) {
  bind();
  QSignalSpy moved(&c, &DatCtrl::Moved);
  // Column 8 is inside NAME (columns 6..11), and screen row 2 is record 3.
  press(c.viewport(), at(8, 2));
  release(c.viewport(), at(8, 2));
  EXPECT_EQ(c.FieldRn(), 3);
  EXPECT_EQ(c.FieldName(), "NAME");
  EXPECT_EQ(c.Code(), "'AB CDE'");
  EXPECT_EQ(moved.count(), 1);
  // Column 5 is offset 4, after ID's four characters and before NAME, so the field stays NAME
  // while the record and the selection anchor follow the press.
  press(c.viewport(), at(5, 3));  // the blank between ID and NAME
  EXPECT_EQ(c.FieldRn(), 4);
  EXPECT_EQ(c.FieldName(), "NAME");
  EXPECT_EQ(c.SelLeft(), 5);
  EXPECT_EQ(c.SelTop(), 4);
}

// The box edges come from NAME at offset 5 and six characters wide, so from 5*cw to 11*cw, on
// screen row 2 (record 3). Each probe is a strip three pixels deep, set two pixels in from the
// corners, and red means red above 200 with green and blue below 80.
TEST_F(Grid, TheCursorBoxIsDrawnInRedAroundTheCurrentField) {
  bind();
  c.setFieldName("NAME");
  c.setFieldRn(3);
  const QImage image = ctlfix::paint(c);
  auto redIn = [&](QRect r) {
    int n = 0;
    // The strips can start at -1, so the loops clamp them to the image.
    for (int y = std::max(r.top(), 0); y <= r.bottom() && y < image.height(); ++y)
      for (int x = std::max(r.left(), 0); x <= r.right() && x < image.width(); ++x) {
        const QColor p = image.pixelColor(x, y);
        if (p.red() > 200 && p.green() < 80 && p.blue() < 80) ++n;
      }
    return n;
  };
  const int x0 = 5 * cw(), x1 = 11 * cw(), y0 = 2 * rh(), y1 = 3 * rh() - 1;
  EXPECT_GT(redIn(QRect(x0 + 2, y0 - 1, x1 - x0 - 4, 3)), 0) << "top edge";
  EXPECT_GT(redIn(QRect(x0 + 2, y1 - 1, x1 - x0 - 4, 3)), 0) << "bottom edge";
  EXPECT_GT(redIn(QRect(x0 - 1, y0 + 2, 3, rh() - 4)), 0) << "left edge";
  EXPECT_GT(redIn(QRect(x1 - 1, y0 + 2, 3, rh() - 4)), 0) << "right edge";
  EXPECT_EQ(redIn(QRect(0, 0, image.width(), y0 - 2)), 0) << "rows above";
  EXPECT_EQ(redIn(QRect(0, y1 + 3, image.width(), image.height())), 0) << "rows below";
  EXPECT_EQ(redIn(QRect(x0 + 3, y0 + 3, x1 - x0 - 6, rh() - 6)), 0) << "inside";
}

// Row 6 is not the current record: it has no mark at NAME's left edge until the extended location
// is turned on, and then rows 1, 6 and 9 have both edges marked.
TEST_F(Grid, TheExtendedLocationMarksTheFieldOnEveryRow) {
  bind();
  c.setFieldName("NAME");
  auto redAt = [&](const QImage& image, int x, int row) {
    int n = 0;
    // Three pixel columns around each edge, over the row's height less two pixels at top and
    // bottom, allow for the line being drawn a pixel to either side.
    for (int y = row * rh() + 2; y < (row + 1) * rh() - 2; ++y)
      for (int dx = -1; dx <= 1; ++dx) {
        const QColor p = image.pixelColor(x + dx, y);
        if (p.red() > 200 && p.green() < 80 && p.blue() < 80) ++n;
      }
    return n;
  };
  EXPECT_EQ(redAt(ctlfix::paint(c), 5 * cw(), 6), 0);
  c.setShowExtendedLocation(true);
  const QImage image = ctlfix::paint(c);
  for (int row : {1, 6, 9}) {
    EXPECT_GT(redAt(image, 5 * cw(), row), 0) << row;
    EXPECT_GT(redAt(image, 11 * cw(), row), 0) << row;
  }
}

TEST_F(Grid, QueriesOfUpTo256CharactersAreEvaluatedAndTheHitsWalked) {
  bind();
  std::string q = "ID=0002|0005|0007";
  // Padding with blanks brings the query to exactly 256 characters, the largest length accepted.
  q += std::string(256 - q.size(), ' ');
  ASSERT_EQ(q.size(), 256u);
  EXPECT_EQ(c.Query(q), 3);
  EXPECT_EQ(c.Found(), 3);
  EXPECT_EQ(c.QueryString(), q);
  EXPECT_EQ(c.Rn(), 1);  // the query moves nothing
  EXPECT_EQ(c.QueryFirst(), 2);
  EXPECT_EQ(c.OfCount(), 1);
  EXPECT_EQ(c.QueryNext(), 5);
  EXPECT_EQ(c.QueryNext(), 7);
  EXPECT_EQ(c.OfCount(), 3);
  // Walking past the last hit returns zero or less and leaves the view on the last record; walking
  // before the first hit leaves it on record 1.
  EXPECT_LE(c.QueryNext(), 0);
  EXPECT_EQ(c.Rn(), 40);  // past the last hit: the last record
  EXPECT_EQ(c.QueryLast(), 7);
  EXPECT_EQ(c.OfCount(), c.Found());
  EXPECT_EQ(c.QueryPrev(), 5);
  EXPECT_EQ(c.OfCount(), 2);
  EXPECT_EQ(c.QueryPrev(), 2);
  EXPECT_LE(c.QueryPrev(), 0);
  EXPECT_EQ(c.Rn(), 1);
  EXPECT_TRUE(prompts.prompts.empty());

  // 257 characters are refused with the message; the query stays.
  prompts.answer(prompt::OK);
  EXPECT_EQ(c.Query(q + " "), 0);
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), "Query limit is 256 characters.");
  EXPECT_EQ(c.QueryString(), q);
  EXPECT_EQ(c.Found(), 3);
}

TEST_F(Grid, ARejectedQueryKeepsItsTextAndHasNoHits) {
  bind();
  ASSERT_EQ(c.Query("ID=0003"), 1);
  prompts.allowUnscriptedOk = true;
  // The engine rejects the empty comparison. The grid keeps the text, but every hit count and walk
  // gives 0.
  EXPECT_EQ(c.Query("ID="), 0);
  EXPECT_FALSE(prompts.prompts.empty());  // the engine's own warning
  EXPECT_EQ(c.QueryString(), "ID=");
  EXPECT_EQ(c.Found(), 0);
  EXPECT_EQ(c.QueryFirst(), 0);
  EXPECT_EQ(c.OfCount(), 0);
  EXPECT_EQ(c.QueryNext(), 0);
  EXPECT_EQ(c.QueryLast(), 0);
}

// The grid's hits are its own: two queries opened on the same dat through the reported handle, one
// with three hits and one with none, leave Found at 2. The walk still goes on from 10 to 20.
TEST_F(Grid, QueriesCountedOnTheReportedDatUsageNeverChangeTheHitsTheGridWalks) {
  bind();
  ASSERT_EQ(c.Query("ID=0010|0020"), 2);
  ASSERT_EQ(c.QueryFirst(), 10);
  // What a dialog does with the dat usage the grid reports: its own queries, one selecting nothing.
  NolkDat* shared = automation::handleOf<NolkDat>(c.DatUsage(), automation::HandleKind::Dat);
  ASSERT_NE(shared, nullptr);
  ASSERT_TRUE(NOLKQueryOpen(shared, "ID=0001|0002|0003", 0));
  EXPECT_EQ(NOLKQueryCount(shared), 3);
  NOLKQueryOpen(shared, "ID=9999", 0);
  EXPECT_EQ(c.Found(), 2);
  EXPECT_EQ(c.QueryNext(), 20);
  EXPECT_EQ(c.OfCount(), 2);
  EXPECT_EQ(c.QueryPrev(), 10);
  EXPECT_TRUE(prompts.prompts.empty());
}

TEST_F(Grid, ADatWithoutRecordsSurvivesEveryMoveAndAClick) {
  bind("EMPTY");
  EXPECT_EQ(c.Count(), 0);
  // Row height is positive with no records, so paint and hit-testing have a size to work from.
  EXPECT_GT(c.rowHeight(), 0);
  // Each move is called through a member pointer, and Rn and FieldRn stay 1 after every one.
  for (auto move : {&DatCtrl::MoveBottom, &DatCtrl::MoveScreenDown, &DatCtrl::MoveDown, &DatCtrl::MoveFieldDown,
                    &DatCtrl::MoveScreenUp, &DatCtrl::MoveFarRight, &DatCtrl::MoveFieldRight}) {
    (c.*move)();
    ctlfix::paint(c);
    EXPECT_EQ(c.Rn(), 1);
    EXPECT_EQ(c.FieldRn(), 1);
  }
  press(c.viewport(), at(2, 3));
  release(c.viewport(), at(2, 3));
  EXPECT_EQ(c.Code(), "");
  EXPECT_EQ(c.SelText(), "");
  EXPECT_EQ(c.Query("E=abc"), 0);
  EXPECT_EQ(c.QueryNext(), 0);
  EXPECT_TRUE(prompts.prompts.empty());
}

TEST_F(Grid, ScrollBarActionsMoveTheViewAndTheBarFollows) {
  bind();
  QScrollBar* v = c.verticalScrollBar();
  QScrollBar* h = c.horizontalScrollBar();
  // The vertical range runs in record numbers, 1 to 40. The horizontal maximum of 23 is the offset
  // at which no column is in view.
  EXPECT_EQ(v->minimum(), 1);
  EXPECT_EQ(v->maximum(), 40);
  EXPECT_EQ(h->maximum(), 23);
  QSignalSpy moved(&c, &DatCtrl::Moved);
  v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(c.Rn(), 2);
  v->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(c.Rn(), 40);
  EXPECT_EQ(v->value(), 40);
  v->setSliderPosition(17);  // the thumb dragged
  EXPECT_EQ(c.Rn(), 17);
  EXPECT_EQ(c.FieldRn(), 17);
  // The page step is 10 columns, so three steps go 0, 10, 20 and then stop at 23.
  h->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(c.Offset(), 10);
  h->triggerAction(QAbstractSlider::SliderPageStepAdd);
  h->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(c.Offset(), 23);
  moved.clear();
  h->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // at the maximum: nothing
  EXPECT_EQ(moved.count(), 0);
  h->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(c.Offset(), 0);
  EXPECT_EQ(h->value(), 0);
  // Offset written by the host fires Moved and leaves the bar.
  c.setOffset(3);
  // The count of two is one Moved from SliderToMinimum and one from setOffset; the bar keeps 0
  // after the host's write.
  EXPECT_EQ(moved.count(), 2);
  EXPECT_EQ(h->value(), 0);
}

TEST_F(Grid, KeysAreReportedAndTabStaysWithTheGrid) {
  bind();
  std::vector<int> codes;
  QObject::connect(&c, &DatCtrl::KeyDown, [&](int16_t& k, int16_t) { codes.push_back(k); });
  c.setFocus();
  for (int k : {Qt::Key_PageDown, Qt::Key_End, Qt::Key_Tab, Qt::Key_Down})
    QTest::keyClick(&c, Qt::Key(k));
  // The codes reported are 34, 35, 9 and 40, not Qt's key values. Tab is among them, so focus
  // stayed on the grid.
  EXPECT_EQ(codes, (std::vector<int>{34, 35, 9, 40}));
  EXPECT_EQ(c.Rn(), 1);  // the host moves, not the key
}

TEST_F(Grid, LateBoundMembersAndEventsByName) {
  // The grid is made by its registered name and used only through call, get and put, so the names
  // are looked up at run time. The lower-case "rn" shows that the lookup ignores case.
  automation::ObjectPtr grid = automation::createObject("DAT.DatCtrl.1");
  ASSERT_NE(grid, nullptr);
  auto* widget = dynamic_cast<DatCtrl*>(grid.get());
  ASSERT_NE(widget, nullptr);
  ctlfix::layOut(*widget);
  struct Sink : automation::Object {
    std::vector<std::string> heard;
    automation::Variant invoke(std::string_view m, automation::CallKind, std::vector<automation::Variant>&) override {
      heard.emplace_back(m);
      return {};
    }
  };
  auto sink = std::make_shared<Sink>();
  widget->setEventSink(sink);
  const int32_t usage = automation::call(grid, "Use", set.usage, "PERSON").toLong();
  EXPECT_EQ(automation::get(grid, "DatUsage").toLong(), usage);
  automation::put(grid, "Rn", int32_t(7));
  EXPECT_EQ(automation::get(grid, "rn").toLong(), 7);
  EXPECT_EQ(automation::get(grid, "FieldRn").toLong(), 7);
  automation::put(grid, "FieldName", "NAME");
  EXPECT_EQ(automation::get(grid, "Code").toString(), "'AB&CDE'");
  EXPECT_EQ(automation::call(grid, "Query", "ID=0003").toLong(), 1);
  EXPECT_EQ(automation::get(grid, "QueryFirst").toLong(), 3);
  automation::put(grid, "SelTop", int32_t(1));
  // The exact list shows that writing Rn and FieldName each raised Moved and writing SelTop raised
  // Selected. Use, Query and QueryFirst raised no events.
  EXPECT_EQ(sink->heard, (std::vector<std::string>{"Moved", "Moved", "Selected"}));
  try {
    automation::call(grid, "Use", set.usage, "PERSON");
    ADD_FAILURE();
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.number(), 1);
  }
  grid.reset();  // never put on a form: deleted with its reference
}
