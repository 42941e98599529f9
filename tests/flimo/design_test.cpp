// Flimo on the demo set with its sampling design: the set's design file is offered when Flimo
// opens, and Weights > Design attaches it; a table of counts with their standard errors then
// shows a number in every error cell and the footnote that names the design.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include "Flimo.h"
#include "Globals.h"
#include "forms_harness.h"
#include "harness.h"
#include "mkset.h"
#include "nolk.h"
#include "shell.h"
#include "tabctl.h"
#include "worksheet.h"

namespace {

class FlimoDesign : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    nolk2::resetGlobals();
    nolk::resetBStrTok();
    setPath = mkset::write(mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt"), dir.str()).setPath;
  }
  harness::TempDir dir;
  std::string setPath;
  harness::ScriptedSink prompts;
  harness::ScriptedForms forms;
};

TEST_F(FlimoDesign, TheDemosDesignAttachedThroughTheDialogGivesStandardErrors) {
  nolk2::Flimo w;
  ASSERT_TRUE(w.load("\"" + setPath + "\",HOUSEHLD")) << prompts.lastText();
  w.resize(900, 600);
  w.show();
  // The offer names the set's design file and this dat; nothing is attached until it is taken.
  auto* offer = harness::child<QLabel>(&w, "DesignOfferText");
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(offer->text().toStdString(),
            "DEMO.dsn, beside the set, holds the sampling design of HOUSEHLD. Use it for the tables' standard "
            "errors and margins of error?");
  EXPECT_EQ(w.Tab1()->Design(), "");

  // Weights > Design > Attach file: DEMO.dsn.
  prompts.answer(prompt::OK, dir.file("DEMO.dsn"));
  forms.expect("DesignDialog", [](QDialog& d) { harness::click(&d, "AttachDesign"); });
  w.menuAction("mnuWeightsDesign")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(w.Tab1()->Design(), dir.file("DEMO.dsn"));
  EXPECT_EQ(w.Tab1()->Weight(), "HHWEIGHT");
  EXPECT_TRUE(w.panel(4)->text().contains("design DEMO.dsn")) << w.panel(4)->text().toStdString();

  w.SS1()->setActiveCell(1, 1);
  w.BuildTableAtCell("#+REGION,#+se(#)");
  worksheet::Worksheet* sheet = w.SS1();
  // Rows: the heading, the Total and five regions; columns: the stub (name, code), count, error.
  int numbers = 0;
  std::string footnote;
  for (int row = 2; row <= 30; ++row) {
    if (sheet->isNumber(row, 3)) {
      ++numbers;
      ASSERT_TRUE(sheet->isNumber(row, 4)) << "row " << row;
      EXPECT_GT(sheet->number(row, 4), 0) << "row " << row;
      EXPECT_LT(sheet->number(row, 4), sheet->number(row, 3)) << "row " << row;
    }
    if (sheet->text(row, 1).rfind("Standard errors from", 0) == 0) footnote = sheet->text(row, 1);
  }
  EXPECT_EQ(numbers, 6);
  EXPECT_EQ(sheet->text(2, 4), "SE of Count");
  EXPECT_EQ(footnote, "Standard errors from 80 replicate weights HHREPW1-HHREPW80, successive difference; margins at 90%.");
  EXPECT_EQ(prompts.pending(), 0u);
  sheet->setModified(false);
  w.close();
}

// A design file that names a field the dat has not is refused with the message naming its line,
// and the design attached before stays.
TEST_F(FlimoDesign, ARefusedDesignKeepsTheOneBefore) {
  nolk2::Flimo w;
  ASSERT_TRUE(w.load("\"" + setPath + "\",HOUSEHLD")) << prompts.lastText();
  w.show();
  harness::click(&w, "UseDesign");
  ASSERT_EQ(w.Tab1()->Design(), dir.file("DEMO.dsn"));
  harness::writeFile(dir.file("bad.dsn"), "design HOUSEHLD\nweight HHWEIGHT\nreplicates HHREPW1-HHREPW90 sdr\n");
  prompts.answer(prompt::OK, dir.file("bad.dsn")).answer(prompt::OK);
  forms.expect("DesignDialog", [](QDialog& d) {
    harness::click(&d, "AttachDesign");
    EXPECT_TRUE(d.isVisible() || d.result() != QDialog::Accepted);
    harness::click(&d, "CloseDesign");
  });
  w.menuAction("mnuWeightsDesign")->trigger();
  ASSERT_GE(prompts.prompts.size(), 2u);
  EXPECT_EQ(prompts.lastText(), dir.file("bad.dsn") + ": Line 3: HHREPW81 is not a field of HOUSEHLD.");
  EXPECT_EQ(w.Tab1()->Design(), dir.file("DEMO.dsn"));
  w.close();
}

}  // namespace
