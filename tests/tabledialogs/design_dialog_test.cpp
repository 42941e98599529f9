// Weights > Design: the design's text composed from the dialog's choices reads back as the same
// choices, and the dialog saves a design (keeping the other dats' designs of the file), attaches a
// file, drops the design, and keeps the earlier design when the host refuses a new one.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include "DesignDialog.h"
#include "forms_harness.h"
#include "harness.h"
#include "surveydesign.h"

namespace {

using Kind = nolk2::DesignChoice::Kind;

TEST(DesignChoice, TextsReadBackAsTheChoicesThatMadeThem) {
  struct Row {
    nolk2::DesignChoice choice;
    const char* text;
  } rows[] = {
      {{"HOUSEHLD", "HHWEIGHT", Kind::Replicates, {"R1", "R2", "R3", "R4"}, "sdr", "", false, "", "", "", "fail", "90"},
       "design HOUSEHLD\nweight HHWEIGHT\nreplicates R1-R4 sdr\nconfidence 90\n"},
      {{"H", "W", Kind::Replicates, {"A", "B7", "C"}, "fay", "0.5", true, "", "", "", "fail", "95"},
       "design H\nweight W\nreplicates A B7 C fay 0.5\ncentre mean\nconfidence 95\n"},
      {{"H", "W", Kind::Replicates, {"R2", "R3"}, "scale", "0.05", false, "", "", "", "fail", "90"},
       "design H\nweight W\nreplicates R2 R3 scale 0.05\nconfidence 90\n"},
      {{"PERSON", "PWEIGHT", Kind::Strata, {}, "sdr", "", false, "STRATUM", "PSU", "NPSU", "adjust", "95"},
       "design PERSON\nweight PWEIGHT\nstrata STRATUM\ncluster PSU\nfpc NPSU\nlonely adjust\nconfidence 95\n"},
      {{"P", "", Kind::Strata, {}, "sdr", "", false, "", "PSU", "", "fail", "90"}, "design P\ncluster PSU\nconfidence 90\n"},
      {{"P", "W", Kind::Independent, {"R1"}, "sdr", "", false, "S", "", "", "fail", "80"},
       "design P\nweight W\nconfidence 80\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::string text = nolk2::DesignChoiceText(r.choice);
    EXPECT_EQ(text, r.text);
    std::vector<survey::Design> designs;
    std::string error;
    ASSERT_TRUE(survey::parseDesigns(text, designs, error)) << error;
    const nolk2::DesignChoice back = nolk2::DesignChoiceOf(text, r.choice.dat);
    EXPECT_EQ(nolk2::DesignChoiceText(back), text);
  }
}

// A host with a weight, four replicates and a stratum and cluster, which remembers what it was
// asked to attach and refuses what `refusal` says.
struct FakeHost : nolk2::DesignHost {
  std::string attached, text, refusal;
  std::vector<std::string> asked;
  std::string DatName() override { return "HOUSEHLD"; }
  std::vector<nolk2::DesignField> Fields() override {
    std::vector<nolk2::DesignField> f{{"HHWEIGHT", "Household weight", true}};
    for (int k = 1; k <= 4; ++k) f.push_back({"R" + std::to_string(k), "Replicate", false});
    f.push_back({"STRATUM", "Stratum", false});
    f.push_back({"PSU", "Cluster", false});
    return f;
  }
  std::string Design() override { return attached; }
  std::string DesignText() override { return text; }
  std::string SetDesign(const std::string& path) override {
    asked.push_back(path);
    if (!refusal.empty()) return refusal;
    attached = path;
    text = path.empty() ? "" : harness::readFile(path);
    return {};
  }
};

class DesignDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { harness::qtApp(); }
  harness::ScriptedSink prompts;
  harness::TempDir dir;
  FakeHost host;
};

TEST_F(DesignDialogTest, SaveWritesTheDesignBesideTheOtherDatsAndAttachesIt) {
  // The file already holds another dat's design, which stays.
  const std::string path = dir.file("SURVEY.dsn");
  harness::writeFile(path, "design PERSON\nweight PWEIGHT\ncluster PSU\n");
  nolk2::DesignDialog d(host);
  EXPECT_EQ(harness::child<QLabel>(&d, "DesignNow")->text().toStdString(),
            "No design is attached: errors are those of independent records.");
  auto* weight = harness::child<QComboBox>(&d, "DesignWeight");
  weight->setCurrentIndex(weight->findData("HHWEIGHT"));
  harness::child<QRadioButton>(&d, "DesignReplicates")->click();
  // The list: HHWEIGHT, R1 to R4, STRATUM, PSU. R2 ticked, "Tick alike" ticks its series.
  auto* list = harness::child<QListWidget>(&d, "ReplicateList");
  ASSERT_EQ(list->count(), 7);
  list->item(2)->setCheckState(Qt::Checked);
  harness::click(&d, "TickAlike");
  for (int i = 0; i < list->count(); ++i) EXPECT_EQ(list->item(i)->checkState() == Qt::Checked, i >= 1 && i <= 4) << i;
  auto* method = harness::child<QComboBox>(&d, "ReplicateMethod");
  method->setCurrentIndex(method->findData("jk1"));
  EXPECT_FALSE(harness::find(&d, "MethodConstant")->isEnabled());
  harness::child<QLineEdit>(&d, "Confidence")->setText("95");
  prompts.answer(prompt::OK, path);
  harness::click(&d, "SaveDesign");
  EXPECT_EQ(host.asked, std::vector<std::string>{path});
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(harness::readFile(path),
            "design PERSON\nweight PWEIGHT\ncluster PSU\nconfidence 90\n\n"
            "design HOUSEHLD\nweight HHWEIGHT\nreplicates R1-R4 jk1\nconfidence 95\n");
  // Opened again, the dialog shows the attached design's choices.
  nolk2::DesignDialog again(host);
  EXPECT_TRUE(harness::child<QRadioButton>(&again, "DesignReplicates")->isChecked());
  EXPECT_EQ(harness::child<QComboBox>(&again, "ReplicateMethod")->currentData().toString(), "jk1");
  EXPECT_EQ(harness::child<QListWidget>(&again, "ReplicateList")->item(4)->checkState(), Qt::Checked);
  EXPECT_EQ(harness::child<QListWidget>(&again, "ReplicateList")->item(5)->checkState(), Qt::Unchecked);
  EXPECT_EQ(harness::child<QLineEdit>(&again, "Confidence")->text(), "95");
  EXPECT_TRUE(harness::child<QLabel>(&again, "DesignNow")->text().contains("SURVEY.dsn"));
}

TEST_F(DesignDialogTest, ARefusedDesignIsSaidAndTheDialogStays) {
  // A confidence the reader refuses: the message names the line, nothing is written or attached.
  {
    nolk2::DesignDialog d(host);
    harness::child<QRadioButton>(&d, "DesignStrata")->click();
    auto* cluster = harness::child<QComboBox>(&d, "ClusterField");
    cluster->setCurrentIndex(cluster->findData("PSU"));
    harness::child<QLineEdit>(&d, "Confidence")->setText("100");
    prompts.answer(prompt::OK);
    harness::click(&d, "SaveDesign");
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.lastText().rfind("Line 3: ", 0), 0u) << prompts.lastText();
    EXPECT_TRUE(host.asked.empty());
    EXPECT_NE(d.result(), QDialog::Accepted);
  }
  // The host refuses the file: its message is shown, the earlier design stays.
  host.attached = "before.dsn";
  host.refusal = "Line 2: HHWEIGHT is not a weight field of HOUSEHLD.";
  harness::writeFile(dir.file("other.dsn"), "design HOUSEHLD\nweight HHWEIGHT\n");
  prompts.clear();
  nolk2::DesignDialog d(host);
  prompts.answer(prompt::OK, dir.file("other.dsn")).answer(prompt::OK);
  harness::click(&d, "AttachDesign");
  EXPECT_EQ(prompts.lastText(), host.refusal);
  EXPECT_EQ(host.attached, "before.dsn");
  EXPECT_NE(d.result(), QDialog::Accepted);
  EXPECT_TRUE(harness::child<QLabel>(&d, "DesignNow")->text().contains("before.dsn"));
  // Dropping goes through the host with "".
  host.refusal.clear();
  harness::click(&d, "DropDesign");
  EXPECT_EQ(host.asked.back(), "");
  EXPECT_EQ(host.attached, "");
}

}  // namespace
