// The frame at 1024x768 with the demo set open, a dat window and a document window tiled beside its
// set window, as a user would arrange them: the dat window draws the persons' records, the document
// window the codebook's lines, the status bar shows the dat's position and label, and the field
// panel the current field.
#include <QStatusBar>

#include "Outline.h"
#include "demo_frame.h"
#include "fixture.h"
#include "nolk32.h"

namespace {

TEST(Screenshot, TheDemoSetWithADatWindowAndADocumentWindow) {
  harness::qtApp();
  nolk2::windowOpeners() = {};
  nolk2::installViewers();
  harness::DemoFrame demo;
  nolk2::MDI& frame = *demo.frame;
  nolk2::SetChild* set = demo.setWindow();
  ASSERT_NE(set, nullptr);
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
  const QImage shot = demo.shot();
  ASSERT_EQ(shot.size(), QSize(1024, 768));

  auto viewport = [&frame](QWidget* viewer) {
    auto* area = qobject_cast<QAbstractScrollArea*>(viewer);
    return QRect(area->viewport()->mapTo(&frame, QPoint(0, 0)), area->viewport()->size());
  };
  // The dat window: the second record as the engine holds it (the cursor boxes cross it).
  NolkDat* persons = automation::handleOf<NolkDat>(dat->Dat1()->DatUsage(), automation::HandleKind::Dat);
  ASSERT_NE(persons, nullptr);
  std::string second(NOLKDatRecord(persons, 2), size_t(NOLKDatRecLen(persons)));
  second.erase(second.find_last_not_of(' ') + 1);
  const QRect records = viewport(dat->Dat1());
  ASSERT_TRUE(QRect(0, 0, 1024, 768).contains(records.center()));
  EXPECT_TRUE(harness::showsText(shot, records, QString::fromLatin1(second.c_str()), dat->Dat1()->font())) << second;
  // The document window: lines of the codebook around the first hit.
  const QRect lines = viewport(doc->Lvw1());
  ASSERT_TRUE(QRect(0, 0, 1024, 768).contains(lines.center()));
  EXPECT_TRUE(harness::showsText(shot, lines, "Household weight", doc->Lvw1()->font()));
  // Neither shows the other's text.
  EXPECT_FALSE(harness::showsText(shot, lines, QString::fromLatin1(second.c_str()), doc->Lvw1()->font()));
  EXPECT_FALSE(harness::showsText(shot, records, "Household weight", dat->Dat1()->font()));

  EXPECT_EQ(frame.panel(4)->text().toStdString(), "Persons ");
  EXPECT_EQ(frame.panel(1)->text().toStdString(), "");  // the dat window holds no query
  EXPECT_EQ(frame.panel(2)->text().toStdString(), "line:1 of 20480, col:1 ");
  EXPECT_EQ(frame.fieldInfo()->text().toStdString().rfind("Age in completed years; AGE=", 0), 0u)
      << frame.fieldInfo()->text().toStdString();
  EXPECT_TRUE(frame.fieldInfo()->isVisible());

  // A record search walked to its second hit: the hit's record is shown one row below the top,
  // and the position panel names it, as the field panel does.
  ASSERT_GT(dat->Dat1()->Query("SEX=2 and AGE:20 to 29"), 0);
  dat->SearchFirst();
  dat->SearchNext();
  const int32_t hit = dat->Dat1()->FieldRn();
  EXPECT_EQ(dat->Dat1()->Rn(), hit - 1);
  EXPECT_EQ(frame.panel(2)->text().toStdString(), "line:" + std::to_string(hit) + " of 20480, col:1 ");
  EXPECT_NE(frame.fieldInfo()->text().toStdString().find("(line:" + std::to_string(hit) + ","), std::string::npos)
      << frame.fieldInfo()->text().toStdString();
  demo.shot();
  nolk2::windowOpeners() = {};
}

}  // namespace
