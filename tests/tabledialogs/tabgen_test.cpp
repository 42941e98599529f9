// The table generation dialog, driven as a user drives it: fields added, options chosen,
// statements generated and the expression handed back, with every refusal on the way.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

#include "Globals.h"
#include "TableDialogs.h"
#include "fixture.h"
#include "forms.h"
#include "forms_harness.h"

namespace {

using Step = std::function<void(QDialog&)>;

std::string text(QDialog& d, const char* name) {
  QWidget* w = harness::find(&d, name);
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
  return {};
}

std::vector<std::string> items(QDialog& d, const char* list) {
  std::vector<std::string> out;
  auto* l = harness::child<QListWidget>(&d, list);
  for (int row = 0; l && row < l->count(); ++row) out.push_back(l->item(row)->text().toStdString());
  return out;
}

void pick(QDialog& d, const char* list, const std::string& entry) {
  auto* l = harness::child<QListWidget>(&d, list);
  QList<QListWidgetItem*> found = l->findItems(QString::fromStdString(entry), Qt::MatchExactly);
  ASSERT_FALSE(found.isEmpty()) << entry;
  l->setCurrentItem(found.front());
  emit l->itemClicked(found.front());
}

void addFields(QDialog& d, const std::vector<std::string>& fields) {
  for (const std::string& f : fields) {
    pick(d, "FieldList", f);
    harness::click(&d, "AddButton");
  }
}

int page(QDialog& d) { return harness::child<QTabWidget>(&d, "SSTab1")->currentIndex() + 1; }
void goToPage(QDialog& d, int n) { harness::child<QTabWidget>(&d, "SSTab1")->setCurrentIndex(n - 1); }
void tick(QDialog& d, const char* box) { harness::child<QAbstractButton>(&d, box)->click(); }

class TabGenTest : public tabfix::DialogTest {
 protected:
  // Shows the dialog with the fixture's fields and runs `step` in it; the dialog's result code.
  // Forms in `nested` are expected after it, in the order the step opens them.
  int run(Step step, std::vector<std::string> entries = {}, std::vector<std::pair<std::string, Step>> nested = {}) {
    forms.expect("TabGen", std::move(step));
    for (auto& [name, inner] : nested) forms.expect(name, std::move(inner));
    nolk2::TabGen dialog;
    dialog.FieldsAndRecodes = entries.empty() ? data.fieldsAndRecodes : entries;
    dialog.Tab = &tab;
    dialog.load();
    return forms::runModal(dialog);
  }
};

TEST_F(TabGenTest, FieldsOptionsAndStatementsBecomeOneCheckedExpression) {
  int result = run([this](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Table Assistance");
    EXPECT_EQ(text(d, "Prompt"), "Select a field.");
    // The names sorted; each shows its whole entry under the lists.
    std::vector<std::string> names = items(d, "FieldList");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.size(), data.fieldsAndRecodes.size());
    pick(d, "FieldList", "AGEGRP");
    EXPECT_EQ(text(d, "FieldLabel"), "AGEGRP recode(AGE)");
    EXPECT_EQ(text(d, "Prompt"), "Add a field to the table list by clicking the Add button.");

    addFields(d, {"SEX", "AGE"});
    EXPECT_EQ(items(d, "InterimList"), (std::vector<std::string>{"SEX", "AGE"}));
    EXPECT_EQ(text(d, "Prompt"), "Select more fields if desired, or, go on to tab (2) to set nesting options");
    goToPage(d, 2);
    EXPECT_EQ(text(d, "Prompt"),
              "Change nesting options, rate per number or weight if applicable.  Go on to (3) to generate statements.");
    tick(d, "PercentOption");
    goToPage(d, 3);
    tick(d, "Abbreviate");
    harness::click(&d, "GenerateTemplate");
    EXPECT_EQ(text(d, "Prompt"), "Go on to (4) to begin tabulation or back to (1) or (2) to specify more tables.");

    // A second statement: one field, counts nested with percent.
    pick(d, "InterimList", "AGE");
    harness::click(&d, "RemoveButton");
    EXPECT_EQ(items(d, "InterimList"), (std::vector<std::string>{"SEX"}));
    goToPage(d, 2);
    tick(d, "CountsOption");
    tick(d, "NestPercent");
    harness::click(&d, "GenerateTemplate");
    EXPECT_EQ(items(d, "TabList"), (std::vector<std::string>{"#+SEX,%+AGE%", "#+SEX,#+%"}));

    goToPage(d, 4);
    EXPECT_EQ(text(d, "Prompt"), "Set options and click Begin to start tabulation.");
    tick(d, "Labels");
    tick(d, "Exprs");  // ticks Zeros too
    EXPECT_TRUE(harness::child<QCheckBox>(&d, "Zeros")->isChecked());
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(nolk2::DialogResultText, "?;  #+SEX,%+AGE%/labels, zeros;  #+SEX,#+%/labels, zeros");
  EXPECT_EQ(tab.parsed, (std::vector<std::string>{nolk2::DialogResultText}));
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
}

// Each wrong use is answered by its message and leaves the dialog open on the page that helps.
TEST_F(TabGenTest, WrongUsesAreAnsweredAndTheDialogStaysOpen) {
  run([this](QDialog& d) {
    struct Row {
      const char* button;
      const char* message;
      const char* title;  // "" for none
      int pageAfter;
    } rows[] = {
        {"AddButton", "You have to select a field to add it to the table field list.", "", 1},
        {"RemoveButton", "You have to select a field from the table field list to remove it.", "", 1},
        {"DeleteButton", "You have to select a table statement to delete it.", "", 1},
        {"GenerateTemplate", "No fields are selected.", "", 1},
    };
    for (const Row& r : rows) {
      prompts.clear();
      goToPage(d, 3);
      harness::click(&d, r.button);
      ASSERT_EQ(prompts.prompts.size(), 1u) << r.button;
      EXPECT_EQ(prompts.lastText(), r.message);
      EXPECT_FALSE(prompts.prompts.back().caption.has_value()) << r.button;
      EXPECT_EQ(page(d), r.button == std::string("GenerateTemplate") ? 1 : 3) << r.button;
    }
    // Rates on a weighted dat need a weight first.
    addFields(d, {"AGE"});
    goToPage(d, 2);
    tick(d, "RateOption");
    goToPage(d, 3);
    prompts.clear();
    harness::click(&d, "GenerateTemplate");
    EXPECT_EQ(prompts.lastText(), "You must select a weight to do a table of rates.");
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Rates have been specified");
    EXPECT_EQ(page(d), 2);
    EXPECT_TRUE(items(d, "TabList").empty());
    harness::click(&d, "Cancel");
  });
  EXPECT_EQ(nolk2::DialogResultText, "");
}

// Statistics of a numeric field: the field is chosen from the dat's numeric fields and the
// statistics ticked nest after the counts; ticked without a field they are refused.
TEST_F(TabGenTest, StatisticsOfANumericFieldNestInTheStatement) {
  int result = run([this](QDialog& d) {
    auto* field = harness::child<QComboBox>(&d, "StatField");
    ASSERT_EQ(field->count(), 2);
    EXPECT_EQ(field->itemText(1).toStdString(), "INC  Monthly income");
    addFields(d, {"SEX"});
    goToPage(d, 2);
    tick(d, "StatMean");
    goToPage(d, 3);
    prompts.clear();
    harness::click(&d, "GenerateTemplate");
    EXPECT_EQ(prompts.lastText(), "Choose the numeric field the statistics are of.");
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Statistics have been specified");
    EXPECT_EQ(page(d), 2);
    field->setCurrentIndex(1);
    tick(d, "StatN");
    tick(d, "Abbreviate");
    harness::click(&d, "GenerateTemplate");
    EXPECT_EQ(items(d, "TabList"), (std::vector<std::string>{"#+SEX,#+mean(INC)+n(INC)"}));
    goToPage(d, 4);
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(nolk2::DialogResultText, "  #+SEX,#+mean(INC)+n(INC)");
  // A dat without numeric fields offers none.
  tab.statisticFields.clear();
  run([](QDialog& d) {
    EXPECT_FALSE(harness::find(&d, "Statistics")->isEnabled());
    harness::click(&d, "Cancel");
  });
}

// The ticks Standard errors and Margins of error write each estimate's errors after it, without a
// field of statistics as with one.
TEST_F(TabGenTest, ErrorTicksWriteTheErrorsAfterEachEstimate) {
  int result = run([this](QDialog& d) {
    addFields(d, {"SEX"});
    goToPage(d, 2);
    tick(d, "StdErrors");
    tick(d, "Margins");
    tick(d, "Abbreviate");
    goToPage(d, 3);
    harness::click(&d, "GenerateTemplate");
    harness::child<QComboBox>(&d, "StatField")->setCurrentIndex(1);
    tick(d, "StatMean");
    harness::click(&d, "GenerateTemplate");
    EXPECT_EQ(items(d, "TabList"), (std::vector<std::string>{"#+SEX,#+se(#)+moe(#)",
                                                             "#+SEX,#+se(#)+moe(#)+mean(INC)+se(mean(INC))+moe(mean(INC))"}));
    goToPage(d, 4);
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(result, QDialog::Accepted);
}

// The field of the statistics cannot also be a table field: each of its amounts would be a column
// of the table, thousands of them. Generate refuses it, naming the field and the limit, before any
// statement is made; without it among the table fields the same choice generates.
TEST_F(TabGenTest, TheStatisticsFieldAsATableFieldIsRefusedNamingItAndTheColumnLimit) {
  std::vector<std::string> entries = data.fieldsAndRecodes;
  entries.push_back("INC Monthly income");
  run(
      [this](QDialog& d) {
        addFields(d, {"SEX", "INC"});
        goToPage(d, 2);
        harness::child<QComboBox>(&d, "StatField")->setCurrentIndex(1);
        tick(d, "StatMean");
        goToPage(d, 3);
        prompts.clear();
        harness::click(&d, "GenerateTemplate");
        EXPECT_EQ(prompts.lastText(),
                  "INC is the field of the statistics and cannot also be a table field: each of its amounts would "
                  "become a row or column of its own, far beyond the 256 columns a table can have. Remove INC from "
                  "the table fields, or choose another field under \"Statistics of a numeric field\".");
        EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Statistics have been specified");
        EXPECT_TRUE(items(d, "TabList").empty());
        EXPECT_EQ(page(d), 2);
        goToPage(d, 1);
        harness::child<QListWidget>(&d, "InterimList")->setCurrentRow(1);
        harness::click(&d, "RemoveButton");
        goToPage(d, 3);
        harness::click(&d, "GenerateTemplate");
        EXPECT_EQ(items(d, "TabList"), (std::vector<std::string>{" Total  then SEX, Total  then mean(INC)"}));
        harness::click(&d, "Cancel");
      },
      entries);
}

// A dat without weights takes rates without one; the weight box is then locked.
TEST_F(TabGenTest, AnUnweightedDatTakesRatesWithoutAWeight) {
  tab.weights = false;
  run([](QDialog& d) {
    EXPECT_FALSE(harness::find(&d, "WeightName")->isEnabled());
    addFields(d, {"SEX", "AGE"});
    tick(d, "RateOption");
    harness::click(&d, "GenerateTemplate");
    EXPECT_EQ(items(d, "TabList"), (std::vector<std::string>{" Total  then SEX, Total  Rate  then AGE Rate "}));
    harness::click(&d, "Cancel");
  });
}

TEST_F(TabGenTest, WithoutRatesTheRateControlsStayLocked) {
  tab.rates = false;
  run([](QDialog& d) {
    for (const char* name : {"RateOption", "RatePer", "NestRates", "NestCounts"})
      EXPECT_FALSE(harness::find(&d, name)->isEnabled()) << name;
    EXPECT_TRUE(harness::find(&d, "NestPercent")->isEnabled());
    tick(d, "PercentOption");
    EXPECT_TRUE(harness::find(&d, "NestCounts")->isEnabled());
    EXPECT_FALSE(harness::find(&d, "NestPercent")->isEnabled());
    EXPECT_FALSE(harness::find(&d, "NestRates")->isEnabled());
    harness::click(&d, "Cancel");
  });
}

// Begin without statements, Begin and Advanced with ungenerated changes, and Advanced's hand-off.
TEST_F(TabGenTest, BeginAndAdvancedAskBeforeLeavingWork) {
  prompts.answer(prompt::No);   // no statements: exit? No
  prompts.answer(prompt::Yes);  // changes: go back? Yes
  prompts.answer(prompt::No);   // Advanced, changes: go back? No
  run([this](QDialog& d) {
    harness::click(&d, "Accept");
    EXPECT_EQ(prompts.lastText(), "No statements have been generated. Exit table assistance?");
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Begin has been clicked.");
    EXPECT_EQ(prompts.prompts.back().defaultButton, prompt::Yes);
    EXPECT_EQ(page(d), 3);
    EXPECT_EQ(nolk2::DialogResultText, "");  // cleared as the dialog opened

    addFields(d, {"SEX"});
    harness::click(&d, "GenerateTemplate");
    addFields(d, {"AGE"});  // a change not generated
    harness::click(&d, "Accept");
    EXPECT_EQ(prompts.lastText(), "You have made changes without generating the table. Go back to Generate?");
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Accept has been clicked.");
    EXPECT_EQ(page(d), 3);
    harness::click(&d, "GenerateTemplate");
    // Deleting a statement is no change.
    harness::child<QListWidget>(&d, "TabList")->setCurrentRow(0);
    harness::click(&d, "DeleteButton");
    EXPECT_EQ(items(d, "TabList"), (std::vector<std::string>{" Total  then SEX, Total  then AGE"}));
    addFields(d, {"SEX"});
    harness::click(&d, "Advanced");
  });
  EXPECT_EQ(prompts.pending(), 0u);
  EXPECT_EQ(nolk2::DialogResultText, "+ Total  then SEX, Total  then AGE");
}

TEST_F(TabGenTest, AdvancedJoinsTheStatementsUncheckedOrHandsOverJustThePlus) {
  run([](QDialog& d) { harness::click(&d, "Advanced"); });
  EXPECT_EQ(nolk2::DialogResultText, "+");
  run([](QDialog& d) {
    tick(d, "Abbreviate");
    addFields(d, {"SEX"});
    harness::click(&d, "GenerateTemplate");
    addFields(d, {"AGE"});
    harness::click(&d, "GenerateTemplate");
    harness::click(&d, "Advanced");
  });
  EXPECT_EQ(nolk2::DialogResultText, "+#+SEX,#;\r\n#+SEX,#+AGE");
  EXPECT_TRUE(tab.parsed.empty());
}

// The joined statements are limited before finishing: 254 characters pass, 255 are refused.
TEST_F(TabGenTest, JoinedStatementsOf255CharactersAreRefused) {
  tab.acceptAll = true;
  for (size_t length : {254u, 255u}) {
    const std::string name(length - 4, 'N');  // "#+N...N,#"
    prompts.clear();
    nolk2::DialogResultText = "old";
    int result = run(
        [&](QDialog& d) {
          tick(d, "Abbreviate");
          addFields(d, {name});
          harness::click(&d, "GenerateTemplate");
          harness::click(&d, "Accept");
          if (length == 255) {
            EXPECT_EQ(prompts.lastText(), "Use abbreviate table statementss.");
            EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Worksheet cells cannot exceed 255 characters.");
            harness::click(&d, "Cancel");
          }
        },
        {name + " A long name"});
    EXPECT_EQ(result, length == 254 ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(nolk2::DialogResultText, length == 254 ? "  #+" + name + ",#" : "");
  }
}

// A refused expression keeps the dialog open with the parser's message; a failing check closes it
// with the error's text and leaves no result behind.
TEST_F(TabGenTest, RefusedAndFailedChecksLeaveNoResult) {
  run([this](QDialog& d) {
    addFields(d, {"SEX", "AGE"});
    goToPage(d, 2);
    harness::child<QLineEdit>(&d, "RatePer")->clear();
    tick(d, "RateOption");
    tab.weight = "W";
    harness::child<QLineEdit>(&d, "WeightName")->setText("W");
    harness::click(&d, "GenerateTemplate");
    ASSERT_EQ(items(d, "TabList"), (std::vector<std::string>{" Total  then SEX, Total  Rate per  then AGE Rate per "}));
    prompts.clear();
    harness::click(&d, "Accept");
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.lastText(), tab.error);
    EXPECT_FALSE(tab.error.empty());
    EXPECT_EQ(nolk2::DialogResultText, "");
    harness::click(&d, "Cancel");
  });
  EXPECT_EQ(nolk2::DialogResultText, "");

  tab.raise = true;
  nolk2::DialogResultText = "stale";
  prompts.clear();
  int result = run([](QDialog& d) {
    addFields(d, {"SEX"});
    harness::click(&d, "GenerateTemplate");
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(prompts.lastText(), "A table is being built.");
  EXPECT_EQ(nolk2::DialogResultText, "");
}

// The weight is chosen from the dat's weights, never typed; the rate base takes digits only, and
// every key in it counts as a change.
TEST_F(TabGenTest, WeightIsChosenAndRateBaseTakesDigits) {
  Step chooseW = [](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Selecting weights in PERSONS");
    auto* list = harness::child<QTreeWidget>(&d, "FieldList");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "W");
    list->topLevelItem(0)->setSelected(true);
    list->setCurrentItem(list->topLevelItem(0));
    harness::click(&d, "SelectButton");
  };
  run([this](QDialog& d) {
    auto* weight = harness::child<QLineEdit>(&d, "WeightName");
    const int beeps = forms::beepCount();
    harness::type(weight, "X");
    EXPECT_EQ(weight->text(), "");
    EXPECT_EQ(forms::beepCount(), beeps + 1);
    QTest::mouseClick(weight, Qt::LeftButton);
    EXPECT_EQ(weight->text(), "W");
    EXPECT_EQ(tab.weight, "W");

    auto* per = harness::child<QLineEdit>(&d, "RatePer");
    per->setFocus();
    per->selectAll();
    harness::type(per, "2x5");
    EXPECT_EQ(per->text(), "25");
    EXPECT_EQ(forms::beepCount(), beeps + 2);
    addFields(d, {"AGE"});
    tick(d, "RateOption");
    tick(d, "Abbreviate");
    harness::click(&d, "GenerateTemplate");
    EXPECT_EQ(items(d, "TabList"), (std::vector<std::string>{"#@25+AGE@25,#@25"}));
    harness::type(per, "0");  // a change: Begin asks
    prompts.answer(prompt::No);
    harness::click(&d, "Accept");
    EXPECT_EQ(prompts.lastText(), "You have made changes without generating the table. Go back to Generate?");
  }, {}, {{"SelFlds", chooseW}});
  EXPECT_EQ(nolk2::DialogResultText, "  #@25+AGE@25,#@25");
}

}  // namespace
