// The frame as a user sees it at 1024x768 with the demo set open: the set window's outline is
// drawn, every shown item with its text.
#include <QImage>
#include <QTreeWidget>

#include "SetSupport.h"
#include "fixture.h"
#include "Outline.h"

namespace {

// Pixels clearly darker than the background: the strokes of text.
int darkPixels(const QImage& image, const QRect& r) {
  int n = 0;
  QRect area = r.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(image.pixel(x, y)) < 110) ++n;
  return n;
}

TEST(Screenshot, TheFrameAt1024x768ShowsTheDemoSetsOutline) {
  harness::qtApp();
  nolk2::resetGlobals();
  harness::ScriptedSink prompts;
  harness::TempDir dir;
  mkset::Placement p = mkset::write(mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt"), dir.str());
  nolk2::MDI frame;
  frame.setGeometry(0, 0, 1024, 768);
  frame.show();
  harness::ScriptedForms forms;
  forms.expect("Splash", [](QDialog& d) { harness::key(&d, Qt::Key_Space); });
  frame.load("StartupSet=" + p.setPath);
  ASSERT_EQ(nolk2::OpenSetWindows.size(), 1u);
  nolk2::SetChild* w = nolk2::OpenSetWindows[0].second;
  // Everything unfolded, as a user would open it.
  for (int i = 0; i < w->outline()->ListCount(); ++i) w->outline()->setExpanded(i, true);
  QApplication::processEvents();
  QImage shot = frame.grab().toImage();
  ASSERT_EQ(shot.size(), QSize(1024, 768));
  if (const char* keep = std::getenv("NOLK_SCREENSHOT")) shot.save(QString::fromLocal8Bit(keep));
  const QPoint origin = w->outline()->viewport()->mapTo(&frame, QPoint(0, 0));
  int drawn = 0;
  for (const char* text : {"Household and Person Survey 2024", "Documents", "Codebook", "Data", "Households",
                           "Persons", "Search", "Global document search"}) {
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < w->outline()->ListCount() && !item; ++i)
      if (w->outline()->item(i).text.rfind(text, 0) == 0) item = w->outline()->widgetItem(i);
    ASSERT_NE(item, nullptr) << text;
    QRect r = w->outline()->visualItemRect(item).translated(origin);
    ASSERT_TRUE(QRect(0, 0, 1024, 768).contains(r.center())) << text;
    EXPECT_GT(darkPixels(shot, r), 20) << text << " is not drawn";
    ++drawn;
  }
  EXPECT_EQ(drawn, 8);
  // Below the last item the outline is empty.
  QTreeWidgetItem* last = w->outline()->widgetItem(w->outline()->ListCount() - 1);
  QRect below = w->outline()->visualItemRect(last).translated(origin).translated(0, 40);
  EXPECT_EQ(darkPixels(shot, below), 0);
  w->setExiting(true);
}

}  // namespace
