// The target and table-name dialogs, headless: the list of targets and what a choice sets, the
// refusal of Select without a choice, Cancel changing nothing, and the table names edited, refused
// when they repeat another ignoring case, and given to the windows only by Accept.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdlib>

#include "dialogs.h"
#include "forms_harness.h"

namespace {

using nolkdbx::DbxRun;
using nolkdbx::DbxWindow;

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { harness::qtApp(); }
  // A run over `n` windows (their controls are not needed by the dialogs).
  DbxRun& runOf(size_t n) {
    for (size_t k = 0; k < n; ++k) {
      auto w = std::make_unique<DbxWindow>();
      w->TableName = w->DatName = "T" + std::to_string(k + 1);
      run.ExportWindows.push_back(w.get());
      windows.push_back(std::move(w));
    }
    return run;
  }
  static QListWidget* list(QDialog& d) { return harness::child<QListWidget>(&d, "List1"); }
  // Saves what the dialog looks like when NOLKDBX_SHOTS names a folder (for looking at it).
  static void shot(QDialog& d, const char* name) {
    if (const char* dir = std::getenv("NOLKDBX_SHOTS")) d.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
  }

  harness::ScriptedSink sink;
  harness::ScriptedForms forms;
  DbxRun run{nolkdbx::DbxHost{}};
  std::vector<std::unique_ptr<DbxWindow>> windows;
};

TEST_F(Dialogs, TheTargetListOffersExcel3And4OnlyForOneWindow) {
  for (size_t n : {1u, 2u, 3u}) {
    nolkdbx::TargetDialog d(n, false);
    std::vector<std::string> shown;
    for (int i = 0; i < list(d)->count(); ++i) shown.push_back(list(d)->item(i)->text().toStdString());
    EXPECT_EQ(shown, nolkdbx::targetList(n));
    EXPECT_EQ(shown.size(), n == 1 ? 13u : 11u);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Excel 3.0"), n == 1 ? 1 : 0);
  }
  nolkdbx::TargetDialog tipped(1, true);
  EXPECT_EQ(list(tipped)->toolTip().toStdString(), "Double click to select target.");
  EXPECT_EQ(harness::child<QPushButton>(&tipped, "cmdCancel")->toolTip().toStdString(), "Cancel this dialog.");
  nolkdbx::TargetDialog plain(1, false);
  EXPECT_TRUE(harness::child<QPushButton>(&plain, "cmdCancel")->toolTip().isEmpty());
}

TEST_F(Dialogs, AChoiceSetsTheTargetAndCancelKeepsTheOneBefore) {
  runOf(2);
  // Select without a choice: the message, and the dialog stays until a choice.
  forms.expect("frmTarget", [&](QDialog& d) {
    shot(d, "target");
    harness::click(&d, "cmdSelect");
    EXPECT_EQ(sink.lastText(), "Nothing is selected.");
    EXPECT_NE(d.result(), QDialog::Accepted);
    list(d)->setCurrentRow(int(nolkdbx::targetList(2).size()) - 1);  // Text
    harness::click(&d, "cmdSelect");
  });
  nolkdbx::ShowTargetDialog(nullptr, false, run);
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(run.TargetType, "Text");
  EXPECT_TRUE(run.TableIsFile);
  EXPECT_EQ(run.TargetFilter, "Text Files (*.txt)|*.txt");
  EXPECT_EQ(run.TargetExtension, "txt");
  // A double click on FoxPro 2.5, then Cancel on the next showing.
  forms.expect("frmTarget", [&](QDialog& d) {
    QListWidget* l = list(d);
    l->setCurrentRow(l->row(l->findItems(QStringLiteral("FoxPro 2.5"), Qt::MatchExactly).front()));
    emit l->itemDoubleClicked(l->currentItem());
  });
  forms.expect("frmTarget", [](QDialog& d) { harness::click(&d, "cmdCancel"); });
  nolkdbx::ShowTargetDialog(nullptr, false, run);
  EXPECT_EQ(run.TargetType, "FoxPro 2.5");
  EXPECT_EQ(run.TargetFilter, "Microsoft FoxPro 2.5 (*.dbf)|*.dbf");
  nolkdbx::ShowTargetDialog(nullptr, false, run);
  EXPECT_EQ(run.TargetType, "FoxPro 2.5");
  EXPECT_EQ(forms.pending(), 0u);
  // Targets that keep all tables in one file.
  for (const char* t : {"Jet 2.x", "Lotus WK3", "Excel 8.0"}) {
    ASSERT_TRUE(run.SelectTarget(t));
    EXPECT_FALSE(run.TableIsFile) << t;
  }
  EXPECT_FALSE(run.SelectTarget("Paradox"));
  EXPECT_EQ(run.TargetType, "Excel 8.0");
}

TEST_F(Dialogs, TableNamesAreEditedRefusedWhenTheyRepeatAnotherAndGivenOnlyByAccept) {
  runOf(3);
  auto edit = [](QDialog& d, int row, const char* name) {
    harness::child<QTreeWidget>(&d, "ListView1")->topLevelItem(row)->setText(0, QString::fromUtf8(name));
  };
  auto texts = [](QDialog& d) {
    std::vector<std::string> out;
    auto* v = harness::child<QTreeWidget>(&d, "ListView1");
    for (int k = 0; k < v->topLevelItemCount(); ++k)
      out.push_back(v->topLevelItem(k)->text(0).toStdString() + "|" + v->topLevelItem(k)->text(1).toStdString());
    return out;
  };
  forms.expect("frmTableNames", [&](QDialog& d) {
    shot(d, "tablenames");
    EXPECT_EQ(texts(d), std::vector<std::string>({"T1|T1", "T2|T2", "T3|T3"}));
    edit(d, 1, "t1");  // the same table as row 1 to the engine
    EXPECT_EQ(sink.lastText(), "t1 is the same as another table name.");
    edit(d, 2, "Households");
    edit(d, 1, "Persons");
    EXPECT_EQ(texts(d), std::vector<std::string>({"T1|T1", "Persons|T2", "Households|T3"}));
    harness::click(&d, "cmdCancel");
  });
  EXPECT_FALSE(nolkdbx::ShowTableNamesDialog(nullptr, run.ExportWindows));
  EXPECT_EQ(windows[1]->TableName, "T2");
  forms.expect("frmTableNames", [&](QDialog& d) {
    edit(d, 2, "Households");
    edit(d, 0, "HOUSEHOLDS");
    EXPECT_EQ(sink.lastText(), "HOUSEHOLDS is the same as another table name.");
    harness::click(&d, "cmdAccept");
  });
  EXPECT_TRUE(nolkdbx::ShowTableNamesDialog(nullptr, run.ExportWindows));
  EXPECT_EQ(windows[0]->TableName, "T1");
  EXPECT_EQ(windows[2]->TableName, "Households");
}

}  // namespace
