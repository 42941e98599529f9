// The frame as a user sees it at 1024x768 with the demo set open: the set window's outline is
// drawn, every shown item with its own text in its own row.
#include <QTreeWidget>

#include "Outline.h"
#include "demo_frame.h"

namespace {

TEST(Screenshot, TheFrameAt1024x768ShowsTheDemoSetsOutline) {
  harness::DemoFrame demo;
  nolk2::SetChild* w = demo.setWindow();
  ASSERT_NE(w, nullptr);
  nolk2::Outline* outline = w->outline();
  // Everything unfolded, as a user would open it.
  for (int i = 0; i < outline->ListCount(); ++i) outline->setExpanded(i, true);
  const QImage shot = demo.shot();
  ASSERT_EQ(shot.size(), QSize(1024, 768));
  const QPoint origin = outline->viewport()->mapTo(demo.frame.get(), QPoint(0, 0));
  auto rowOf = [&](const char* start) {
    for (int i = 0; i < outline->ListCount(); ++i)
      if (outline->item(i).text.rfind(start, 0) == 0)
        return outline->visualItemRect(outline->widgetItem(i)).translated(origin);
    return QRect();
  };
  for (const char* text : {"Household and Person Survey 2024", "Documents", "Codebook", "Data", "Households",
                           "Persons", "Search", "Global document search"}) {
    SCOPED_TRACE(text);
    const QRect row = rowOf(text);
    ASSERT_FALSE(row.isNull());
    ASSERT_TRUE(QRect(0, 0, 1024, 768).contains(row.center()));
    EXPECT_TRUE(harness::showsText(shot, row, QString::fromUtf8(text), outline->font()));
  }
  // Each row holds its own text and no other.
  EXPECT_FALSE(harness::showsText(shot, rowOf("Households"), "Persons", outline->font()));
  EXPECT_FALSE(harness::showsText(shot, rowOf("Persons"), "Households", outline->font()));
  // Below the last item the outline is empty.
  const QRect last = outline->visualItemRect(outline->widgetItem(outline->ListCount() - 1)).translated(origin);
  EXPECT_EQ(harness::inkPixels(shot, last.translated(0, 40)), 0);
}

}  // namespace
