// The frame at 1024x768 with the demo set open, a dat window and a document window tiled beside its
// set window, as a user would arrange them: both viewers draw their rows of text, the status bar
// shows the dat's position and label, and the field panel the current field. NOLK_SCREENSHOT names
// a PNG file to keep the picture.
#include <QImage>
#include <QStatusBar>

#include "Outline.h"
#include "fixture.h"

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

TEST(Screenshot, TheDemoSetWithADatWindowAndADocumentWindow) {
  harness::qtApp();
  nolk2::resetGlobals();
  nolk2::windowOpeners() = {};
  nolk2::installViewers();
  harness::ScriptedSink prompts;
  harness::TempDir dir;
  mkset::Placement p = mkset::write(mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt"), dir.str());
  nolk2::MDI frame;
  frame.setGeometry(0, 0, 1024, 768);
  frame.show();
  nolk2::HostForm = &frame;
  {
    harness::ScriptedForms forms;
    forms.expect("Splash", [](QDialog& d) { harness::key(&d, Qt::Key_Space); });
    frame.load("StartupSet=" + p.setPath);
  }
  ASSERT_EQ(nolk2::OpenSetWindows.size(), 1u);
  nolk2::SetChild* set = nolk2::OpenSetWindows[0].second;
  // Opened as a user opens them: a click on the codebook in the outline, and on the persons' dat
  // with Browse data from its pop-up menu.
  for (int i = 0; i < set->outline()->ListCount(); ++i) set->outline()->setExpanded(i, true);
  auto itemOf = [set](const std::string& start) {
    for (int i = 0; i < set->outline()->ListCount(); ++i)
      if (set->outline()->item(i).text.rfind(start, 0) == 0 && set->outline()->item(i).itemData != 0) return i;
    return -1;
  };
  ASSERT_GE(itemOf("Codebook"), 0);
  set->chooseItem(itemOf("Codebook"));
  nolk2::setPopupRunner([](QMenu& menu) {
    for (QAction* a : menu.actions())
      if (a->objectName() == "mnuBrowseData") a->trigger();
  });
  ASSERT_GE(itemOf("Persons"), 0);
  set->chooseItem(itemOf("Persons"));
  nolk2::setPopupRunner({});
  ASSERT_EQ(set->LVWChildren.size(), 1u);
  ASSERT_EQ(set->DatChildren.size(), 1u);
  auto* doc = qobject_cast<nolk2::LVWChild*>(set->LVWChildren[0].data());
  auto* dat = qobject_cast<nolk2::DatChild*>(set->DatChildren[0].data());
  ASSERT_TRUE(doc && dat);
  EXPECT_EQ(doc->Lvw1()->DocName(), "CODEBOOK.TXT");
  EXPECT_EQ(dat->Dat1()->DatName(), "PERSON");
  frame.area()->setActiveSubWindow(doc->subWindow());
  doc->SearchDocument("income");
  frame.arrange(nolk2::MDI::Arrange::TileHorizontal);
  frame.area()->setActiveSubWindow(dat->subWindow());
  dat->Dat1()->setFieldName("AGE");
  dat->Dat1()->setFocus();
  QApplication::processEvents();
  QImage shot = frame.grab().toImage();
  ASSERT_EQ(shot.size(), QSize(1024, 768));
  if (const char* keep = std::getenv("NOLK_SCREENSHOT")) shot.save(QString::fromLocal8Bit(keep));

  for (QWidget* viewer : {static_cast<QWidget*>(dat->Dat1()), static_cast<QWidget*>(doc->Lvw1())}) {
    auto* area = qobject_cast<QAbstractScrollArea*>(viewer);
    const QRect r(area->viewport()->mapTo(&frame, QPoint(0, 0)), area->viewport()->size());
    ASSERT_TRUE(QRect(0, 0, 1024, 768).contains(r.center())) << viewer->objectName().toStdString();
    EXPECT_GT(darkPixels(shot, r), 500) << viewer->objectName().toStdString() << " draws no text";
  }
  EXPECT_EQ(frame.panel(4)->text().toStdString(), "Persons ");
  EXPECT_EQ(frame.panel(1)->text().toStdString(), "");  // the dat window holds no query
  EXPECT_EQ(frame.panel(2)->text().toStdString(), "line:1 of 20480, col: 1 ");
  EXPECT_EQ(frame.fieldInfo()->text().toStdString().rfind("Age in completed years; AGE=", 0), 0u)
      << frame.fieldInfo()->text().toStdString();
  EXPECT_TRUE(frame.fieldInfo()->isVisible());
  set->setExiting(true);
  frame.area()->closeAllSubWindows();
  nolk2::windowOpeners() = {};
}

}  // namespace
