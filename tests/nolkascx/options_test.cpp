// The output options dialog, headless: the texts that depend on the tips and on how it was shown,
// input boxes and their label boxes, the destination dialog on load, and the refusal of an empty
// destination.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QTabWidget>
#include <QLineEdit>
#include <QPushButton>

#include "OutputOptions.h"
#include "forms_harness.h"

namespace {

using nolkascx::OutputChoices;

class Options : public ::testing::Test {
 protected:
  void SetUp() override { harness::qtApp(); }
  harness::ScriptedSink sink;
  harness::ScriptedForms forms;
  harness::TempDir dir;
};

TEST_F(Options, TheButtonReadsAcceptOnlyWhenTipsAreOnAndNoExportFollows) {
  struct Case {
    bool tips, follows;
    const char* caption;
    const char* tip;
  };
  for (const Case& c : {Case{true, true, "&Export", "Accept selections and begin export."},
                        Case{true, false, "&Accept", "Accept selections."}, Case{false, true, "&Export", ""},
                        Case{false, false, "&Export", ""}}) {
    nolkascx::OutputOptions d(c.tips, c.follows);
    auto* b = harness::child<QPushButton>(&d, "Export");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text().toStdString(), c.caption);
    EXPECT_EQ(b->toolTip().toStdString(), c.tip);
    EXPECT_EQ(harness::child<QCheckBox>(&d, "SASLabels")->toolTip().isEmpty(), !c.tips);
    EXPECT_EQ(harness::child<QPushButton>(&d, "Browse")->toolTip().toStdString(), "Click to browse for file.");
  }
}

TEST_F(Options, InputBoxesTurnTheirLabelBoxesOnAndGreyThem) {
  const std::string target = dir.file("survey.exp");
  sink.answer(prompt::OK, target);  // the destination dialog as the dialog loads
  forms.expect("OutputOptions", [](QDialog& d) {
    auto* sas = harness::child<QCheckBox>(&d, "SasInput");
    auto* labels = harness::child<QCheckBox>(&d, "SASLabels");
    auto* library = harness::child<QCheckBox>(&d, "SASAsLibrary");
    EXPECT_EQ(labels->checkState(), Qt::PartiallyChecked);
    harness::click(&d, "SasInput");
    EXPECT_EQ(labels->checkState(), Qt::Checked);
    EXPECT_EQ(library->checkState(), Qt::Checked);
    harness::click(&d, "SasInput");
    EXPECT_EQ(labels->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(library->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(sas->isChecked());
    // SPSS with its labels; Quenta with its labels cleared by hand; the codebook.
    harness::click(&d, "SPSSInput");
    harness::click(&d, "QuentaInput");
    harness::child<QCheckBox>(&d, "QuentaLabels")->setCheckState(Qt::Unchecked);
    harness::click(&d, "Codebook");
    harness::click(&d, "Export");
  });
  std::string chosen;
  OutputChoices c;
  ASSERT_TRUE(nolkascx::ShowOutputOptions(nullptr, true, true, chosen, c));
  EXPECT_EQ(chosen, target);
  const std::vector<bool> got = {c.Codebook,     c.SasInput,    c.SASLabels,    c.SASAsLibrary, c.SPSSInput,
                                 c.SPSSLabels,   c.QuentaInput, c.QuentaLabels, c.BeyondInput,  c.BeyondLabels};
  EXPECT_EQ(got, std::vector<bool>({true, false, false, false, true, true, true, false, false, false}));
}

// The statistical files are chosen beside the program files; version 5 is greyed until the
// transport file is chosen, and then left to the user.
TEST_F(Options, StatisticalFilesAreChosenWithTheProgramFiles) {
  sink.answer(prompt::OK, dir.file("survey.exp"));
  forms.expect("OutputOptions", [](QDialog& d) {
    auto* v5 = harness::child<QCheckBox>(&d, "XptVersion5");
    EXPECT_EQ(v5->checkState(), Qt::PartiallyChecked);
    harness::click(&d, "XptFile");
    EXPECT_EQ(v5->checkState(), Qt::Unchecked);
    harness::click(&d, "XptVersion5");
    harness::click(&d, "DtaFile");
    harness::click(&d, "ZsavFile");
    harness::click(&d, "Export");
  });
  std::string chosen;
  OutputChoices c;
  ASSERT_TRUE(nolkascx::ShowOutputOptions(nullptr, true, true, chosen, c));
  EXPECT_EQ(std::vector<bool>({c.SavFile, c.ZsavFile, c.DtaFile, c.XptFile, c.XptVersion5}),
            std::vector<bool>({false, true, true, true, true}));
  EXPECT_TRUE(c.anyStatFile());

  sink.answer(prompt::OK, dir.file("survey.exp"));
  forms.expect("OutputOptions", [](QDialog& d) {
    harness::click(&d, "XptFile");
    harness::click(&d, "XptVersion5");
    harness::click(&d, "XptFile");  // greyed again: not chosen
    harness::click(&d, "Export");
  });
  ASSERT_TRUE(nolkascx::ShowOutputOptions(nullptr, true, true, chosen, c));
  EXPECT_FALSE(c.XptFile || c.XptVersion5 || c.anyStatFile());
}

// The second tab is named for what it holds, the program files and the statistical files, each
// choice in a group that says which files it makes; the boxes keep their names.
TEST_F(Options, TheTabAndItsGroupsSayWhichFilesTheyWrite) {
  nolkascx::OutputOptions d(true, true);
  auto* tabs = harness::child<QTabWidget>(&d, "SSTab1");
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(1).toStdString(), "Program and statistical files");
  const std::pair<const char*, std::vector<const char*>> groups[] = {
      {"Programs that read the data file", {"SasInput", "SASLabels", "SPSSInput", "QuentaInput", "BeyondLabels"}},
      {"Statistical files (SPSS, Stata, SAS)", {"SavFile", "ZsavFile", "DtaFile", "XptFile", "XptVersion5"}}};
  for (const auto& [title, boxes] : groups)
    for (const char* name : boxes) {
      SCOPED_TRACE(name);
      auto* box = harness::child<QCheckBox>(&d, name);
      ASSERT_NE(box, nullptr);
      auto* group = qobject_cast<QGroupBox*>(box->parentWidget());
      ASSERT_NE(group, nullptr);
      EXPECT_EQ(group->title().toStdString(), title);
      EXPECT_EQ(tabs->indexOf(group->parentWidget()), 1);
    }
}

TEST_F(Options, AnEmptyDestinationIsRefusedAndCancelChangesNothing) {
  sink.answer(prompt::Cancel, "");  // the destination dialog cancelled
  forms.expect("OutputOptions", [this](QDialog& d) {
    harness::click(&d, "Export");
    EXPECT_EQ(sink.lastText(), "A file destination must be specified.");
    EXPECT_TRUE(d.isVisible() || d.result() == 0);
    harness::child<QLineEdit>(&d, "Destination")->setText(QString::fromStdString(dir.file("typed.exp")));
    harness::click(&d, "Export");
  });
  std::string chosen = "before";
  OutputChoices c;
  ASSERT_TRUE(nolkascx::ShowOutputOptions(nullptr, false, true, chosen, c));
  EXPECT_EQ(chosen, dir.file("typed.exp"));

  sink.answer(prompt::OK, dir.file("other.exp"));
  forms.expect("OutputOptions", [](QDialog& d) {
    harness::click(&d, "SasInput");
    harness::click(&d, "Cancel");
  });
  c.SasInput = false;
  EXPECT_FALSE(nolkascx::ShowOutputOptions(nullptr, false, true, chosen, c));
  EXPECT_EQ(chosen, dir.file("typed.exp"));
  EXPECT_FALSE(c.SasInput);
}

}  // namespace
