// A set made from the user's own CSV file, opened in the main program: its codebook stands in the
// set's outline under its label, opens in a document window, and a search there finds its lines.
// With NOLK_SHOTS naming a folder, the frame is saved there as the user sees it.
#include "fixture.h"
#include "Outline.h"
#include "importer.h"

namespace {

class ImportedSet : public viewfix::Frame {};

TEST_F(ImportedSet, CodebookOpensAndIsSearchedInADocumentWindow) {
  harness::writeFile(dir.file("people.csv"), "id,sex,age\n1,1,34\n2,2,51\n3,1,70\n4,2,8\n");
  harness::writeFile(dir.file("labels.csv"), "sex,Sex of the person\nsex,1,Male\nsex,2,Female\n");
  nolkimport::ImportOptions o;
  o.labels = dir.file("labels.csv");
  const nolkimport::ImportResult r = nolkimport::importFile(dir.file("people.csv"), dir.file("PEOPLE"), o);
  ASSERT_TRUE(r.ok) << r.error;
  nolk2::OpenSet(r.setPath);
  ASSERT_EQ(nolk2::OpenSetWindows.size(), 1u) << prompts.lastText();
  nolk2::SetChild* set = nolk2::OpenSetWindows[0].second;
  for (int i = 0; i < set->outline()->ListCount(); ++i) set->outline()->setExpanded(i, true);
  bool listed = false;
  for (int i = 0; i < set->outline()->ListCount(); ++i)
    listed = listed || set->outline()->item(i).text.rfind("Codebook of PEOPLE", 0) == 0;
  EXPECT_TRUE(listed);
  auto* w = qobject_cast<nolk2::LVWChild*>(nolk2::OpenLVWChild("CODEBOOK.TXT", set, ""));
  ASSERT_NE(w, nullptr) << prompts.lastText();
  EXPECT_EQ(w->Lvw1()->DocName(), "CODEBOOK.TXT");
  w->subWindow()->resize(900, 600);
  frame->area()->setActiveSubWindow(w->subWindow());
  w->SearchDocument("female");
  QApplication::processEvents();
  const QImage shot = frame->grab().toImage();
  if (const char* keep = std::getenv("NOLK_SHOTS")) shot.save(QString::fromLocal8Bit(keep) + "/imported-codebook.png");
  auto* area = qobject_cast<QAbstractScrollArea*>(w->Lvw1());
  ASSERT_NE(area, nullptr);
  const QRect lines(area->viewport()->mapTo(frame.get(), QPoint(0, 0)), area->viewport()->size());
  EXPECT_TRUE(harness::showsText(shot, lines, "    1 = Male", w->Lvw1()->font()));
  // The search brings the found line to the top, the next field's line below it.
  EXPECT_TRUE(harness::showsText(shot, lines, "age  columns 3-4, whole number, indexed (4 codes)", w->Lvw1()->font()));
  EXPECT_FALSE(harness::showsText(shot, lines, "nothing of the kind", w->Lvw1()->font()));
  set->setExiting(true);
}

}  // namespace
