// The demo set's design file in the main program: the set window offers it when the set opens,
// the table windows of its dats take it once it is taken and say so in the status bar, and a
// table of errors built by the table server (a process of its own) has the cells the Tab control
// gives alone under the same design.
#include <QLabel>
#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBrowser>

#include <cstdlib>
#include <map>

#include "DesignOffer.h"
#include "MDI.h"
#include "Openers.h"
#include "TabChild.h"
#include "Viewers.h"
#include "demo_frame.h"
#include "tabctl.h"
#include "tables_fixture.h"

namespace {

using tablefix::keepShot;

TEST(DesignInTheMainProgram, TheSetsDesignIsOfferedAndTheTableServerUsesIt) {
  harness::DemoFrame demo;
  nolk2::installViewers();
  nolk2::SetChild* set = demo.setWindow();
  ASSERT_NE(set, nullptr);
  auto* offer = harness::child<QLabel>(set, "DesignOfferText");
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(offer->text().toStdString(),
            "DEMO.dsn, beside the set, holds the sampling designs of HOUSEHLD and PERSON. Use it for the tables' "
            "standard errors and margins of error?");
  keepShot(demo.frame.get(), "design-offered");
  // A table window opened before the design is taken gets it when it is taken.
  auto* before = qobject_cast<nolk2::TabChild*>(nolk2::OpenTabChild("PERSON", set));
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->Tab1()->Design(), "");
  harness::click(set, "UseDesign");
  EXPECT_FALSE(harness::find(set, "DesignOffer")->isVisible());
  const std::string dsn = nolk2::SetDesignFile(set->fn());
  EXPECT_EQ(set->design(), dsn);
  EXPECT_EQ(before->Tab1()->Design(), dsn);

  auto* w = qobject_cast<nolk2::TabChild*>(nolk2::OpenTabChild("HOUSEHLD", set));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Tab1()->Design(), dsn);
  w->UpdateStatus();
  EXPECT_EQ(nolk2::MDI::instance()->panel(4)->text().toStdString(), "Weighted by HHWEIGHT; design DEMO.dsn");
  // Weights > Design shows the attached design's choices.
  harness::ScriptedForms forms;
  forms.expect("DesignDialog", [](QDialog& d) {
    d.show();
    EXPECT_TRUE(harness::child<QRadioButton>(&d, "DesignReplicates")->isChecked());
    auto* list = harness::child<QListWidget>(&d, "ReplicateList");
    int ticked = 0;
    for (int i = 0; i < list->count(); ++i) ticked += list->item(i)->checkState() == Qt::Checked;
    EXPECT_EQ(ticked, 80);
    keepShot(&d, "design-dialog");
    harness::click(&d, "CloseDesign");
  });
  w->menuAction("mnuWeightsDesign")->trigger();
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(w->Tab1()->Design(), dsn);

  const std::string expression = "#+REGION,#+se(#)+mean(HHINCOME)+se(mean(HHINCOME))";
  w->SS1()->setActiveCell(2, 2);
  w->SS1()->setText(expression);
  w->Tabulate(expression);
  ASSERT_TRUE(w->IsConnected());
  ASSERT_TRUE(tablefix::waitFor([&] { return !w->IsConnected(); }));
  EXPECT_EQ(demo.prompts.lastText(), "Table(s) are done.");
  keepShot(demo.frame.get(), "design-table");

  // The control alone, with the same design: the server's cells are its cells.
  auto control = tabctl::makeTab();
  control->Use(set->Usage(), "HOUSEHLD");
  control->setDesign(dsn);
  std::map<std::pair<int, int>, double> want;
  std::string footnote;
  QObject::connect(control.get(), &tabctl::Tab::NumberCell,
                   [&](int32_t r, int32_t c, double v, const std::string&) { want[{r, c}] = v; });
  QObject::connect(control.get(), &tabctl::Tab::TextCell, [&](int32_t, int32_t, const std::string& t, const std::string&) {
    if (t.rfind("Standard errors from", 0) == 0) footnote = t;
  });
  ASSERT_TRUE(control->Build(expression, 2, 2));
  control->Unbind();
  ASSERT_EQ(want.size(), 24u);  // the Total and five regions, four columns each
  worksheet::Worksheet* sheet = w->SS1();
  for (const auto& [at, value] : want) {
    SCOPED_TRACE(std::to_string(at.first) + "," + std::to_string(at.second));
    ASSERT_TRUE(sheet->isNumber(at.first, at.second));
    EXPECT_EQ(sheet->number(at.first, at.second), value);
  }
  EXPECT_FALSE(footnote.empty());
  bool shown = false;
  for (int row = 2; row < 30; ++row) shown = shown || sheet->text(row, 2) == footnote;
  EXPECT_TRUE(shown) << footnote;
  w->dropUnsaved();
  before->dropUnsaved();
}

}  // namespace

namespace {

// The help page on margins of error explains the ACS's way with the demo's design file, and Help >
// Search finds it by each of the words a user would try; the pages on weights and on statistics
// lead to it.
TEST(DesignInTheMainProgram, HelpOnMarginsOfErrorIsFoundByTheWordsAUserTries) {
  harness::qtApp();
  const std::string file = QCoreApplication::applicationDirPath().toStdString() + "/nolk2hlp.hlp";
  ASSERT_TRUE(forms::ShowHelp(file, 1549));
  auto* page = harness::child<QTextBrowser>(harness::topLevel("Help"), "Page");
  const QString text = page->toPlainText();
  EXPECT_TRUE(text.startsWith("Margins of error and standard errors"));
  for (const char* said : {"80 replicate weights", "successive difference", "1.645", "Weights > Design",
                           "replicates HHREPW1-HHREPW80 sdr", "#+REGION,#+se(#)"})
    EXPECT_TRUE(text.contains(said)) << said;
  // The worked example's table keeps its columns: every row on a line of its own.
  EXPECT_TRUE(text.contains("REGION  1        2,566         60.4          5,363.91                 180.955\n"));
  if (const char* dir = std::getenv("NOLK_SHOTS")) {
    QWidget* help = harness::topLevel("Help");
    help->resize(900, 700);
    help->show();
    page->find("Errors of means");
    // The example at the top of the view, as a reader scrolls to it.
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->value() + page->cursorRect().top() - 8);
    QCoreApplication::processEvents();
    help->grab().save(QString::fromLocal8Bit(dir) + "/help-errors-example.png");
  }
  for (const char* words : {"standard error", "margin", "margin of error", "replicate", "confidence", "se"}) {
    EXPECT_GE(forms::SearchHelp(file, words), 1) << words;
    EXPECT_TRUE(page->toHtml().contains("href=\"#1549\"") || page->toPlainText().startsWith("Margins of error"))
        << words;
  }
  for (int from : {1700, 0}) {
    ASSERT_TRUE(forms::ShowHelp(file, from));
    EXPECT_TRUE(page->toHtml().contains("href=\"#1549\"")) << from;
  }
  harness::topLevel("Help")->close();
}

}  // namespace
