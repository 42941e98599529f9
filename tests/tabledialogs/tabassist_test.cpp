// The advanced table assistant: template mode and its statements, words put in at the caret, the
// field list's filters, table generation files, and Accept's checks with the caret put back on
// the error in the user's own text.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Globals.h"
#include "TableDialogs.h"
#include "fixture.h"
#include "forms.h"
#include "forms_harness.h"

namespace {

using Step = std::function<void(nolk2::TabAssist&)>;

// Collects the first-column text of each top-level row of FieldList in display order, so a test
// can compare filtering and reordering. A missing list gives an empty vector rather than a crash,
// because of the `list &&` guard.
std::vector<std::string> rows(nolk2::TabAssist& d) {
  std::vector<std::string> out;
  auto* list = harness::child<QTreeWidget>(&d, "FieldList");
  for (int row = 0; list && row < list->topLevelItemCount(); ++row)
    out.push_back(list->topLevelItem(row)->text(0).toStdString());
  return out;
}

// Finds each name by exact match in column 0 and adds it to the selection without clearing earlier
// selections. A missing name fails the test and returns from this helper only, since ASSERT works
// inside a void function.
void selectRows(nolk2::TabAssist& d, const std::vector<std::string>& names) {
  auto* list = harness::child<QTreeWidget>(&d, "FieldList");
  for (const std::string& name : names) {
    QList<QTreeWidgetItem*> found = list->findItems(QString::fromStdString(name), Qt::MatchExactly, 0);
    ASSERT_FALSE(found.isEmpty()) << name;
    found.front()->setSelected(true);
  }
}

QPlainTextEdit* box(nolk2::TabAssist& d) { return harness::child<QPlainTextEdit>(&d, "ExpBox"); }
std::string label(nolk2::TabAssist& d, const char* name) {
  return harness::child<QLabel>(&d, name)->text().toStdString();
}
// Word insertion works at the caret, so the caret is put after the existing text before a list
// word is double-clicked.
void caretAtEnd(nolk2::TabAssist& d) { box(d)->moveCursor(QTextCursor::End); }

// Emits the list's itemDoubleClicked signal directly for the item at `row`, standing in for a
// user's double-click without any mouse event.
void doubleClickWord(nolk2::TabAssist& d, const char* list, int row) {
  auto* l = harness::child<QListWidget>(&d, list);
  emit l->itemDoubleClicked(l->item(row));
}

class TabAssistTest : public tabfix::DialogTest {
 protected:
  // The step is registered with the scripted forms before runModal, so it runs while the dialog is
  // shown modally. The dialog gets the fixture's fields and recodes, the hand-off text and the Tab
  // control before load(). The return value is the dialog's result code.
  int run(Step step, const std::string& expressions = "") {
    forms.expect("TabAssist", [step](QDialog& d) { step(static_cast<nolk2::TabAssist&>(d)); });
    nolk2::TabAssist dialog;
    dialog.FieldsAndRecodes = data.fieldsAndRecodes;
    dialog.Expressions = expressions;
    dialog.Tab = &tab;
    dialog.load();
    return forms::runModal(dialog);
  }
};

// Opened on a hand-off of two statements: locked in template mode until Stop; then two Generates
// append with ";" and a line break, and Accept turns every line break into blanks.
TEST_F(TabAssistTest, TemplateModeWritesStatementsAndAcceptFinishesThem) {
  int result = run(
      [](nolk2::TabAssist& d) {
        EXPECT_EQ(d.windowTitle(), "Table assistance...advanced mode.");
        EXPECT_TRUE(d.templateMode());
        // The hand-off's "\r\n" line break is kept as it is in the box.
        EXPECT_EQ(d.boxText(), "#+SEX,#;\r\n#+AGE,#");
        for (const char* locked : {"ExpBox", "Accept", "LoadButton", "SaveButton", "Keywords", "Masks", "StartTemplate"})
          EXPECT_FALSE(harness::find(&d, locked)->isEnabled()) << locked;
        EXPECT_EQ(label(d, "ChoiceCount"), std::to_string(rows(d).size()) + " of " + std::to_string(rows(d).size()));
        harness::click(&d, "StopTemplate");
        EXPECT_TRUE(harness::find(&d, "ExpBox")->isEnabled());
        EXPECT_EQ(label(d, "Prompt"), "Click Start to use the Template facility to create one or more table expressions.");
        box(d)->clear();

        // With Abbreviate on, two selected fields give one statement, "#+SEX,#+AGE": each field
        // becomes "#+<name>", joined with ",".
        harness::click(&d, "StartTemplate");
        harness::child<QAbstractButton>(&d, "Abbreviate")->click();
        selectRows(d, {"SEX", "AGE"});
        harness::click(&d, "GenerateTemplate");
        EXPECT_FALSE(d.templateMode());
        EXPECT_EQ(d.boxText(), "#+SEX,#+AGE");
        harness::click(&d, "StartTemplate");
        harness::child<QAbstractButton>(&d, "Abbreviate")->click();  // full words this time
        selectRows(d, {"AGEGRP"});
        harness::click(&d, "GenerateTemplate");
        // The second Generate appends ";\r\n" and then the new statement, leaving the first
        // untouched.
        EXPECT_EQ(d.boxText(), "#+SEX,#+AGE;\r\n Total  then AGEGRP, Total ");
        EXPECT_EQ(label(d, "Prompt"),
                  "Select labels if desired...then click Accept to begin tabulation OR click Start to generate another "
                  "table expression.");
        harness::child<QAbstractButton>(&d, "Labels")->click();
        harness::click(&d, "Accept");
      },
      "#+SEX,#;\r\n#+AGE,#");
  EXPECT_EQ(result, QDialog::Accepted);
  // Tracing the finished text: it starts with two blanks, and "/labels" is added before each ";"
  // and at the end. The "\r\n" becomes two blanks, so ";" is followed by those two blanks plus the
  // statement's own leading blank: three in all.
  EXPECT_EQ(nolk2::DialogResultText, "  #+SEX,#+AGE/labels;   Total  then AGEGRP, Total /labels");
}

// Statistics: in template mode ticked with their field; outside it, written from the statistics

// Template mode refuses the field of the statistics as a table field too, naming it and the limit.
TEST_F(TabAssistTest, TemplateModeRefusesTheStatisticsFieldAsATableField) {
  // Adds INC as a table field, so the same field can be both the statistic's field and a selected
  // row.
  data.fieldsAndRecodes.push_back("INC Monthly income");
  run([this](nolk2::TabAssist& d) {
    // StatField's entry 0 means no field and entry 1 is INC, the one statistics field the fixture
    // Tab offers.
    harness::child<QComboBox>(&d, "StatField")->setCurrentIndex(1);
    harness::child<QAbstractButton>(&d, "StatMean")->click();
    selectRows(d, {"AGE", "INC"});
    prompts.clear();
    harness::click(&d, "GenerateTemplate");
    EXPECT_NE(prompts.lastText().find("INC is the field of the statistics"), std::string::npos) << prompts.lastText();
    EXPECT_NE(prompts.lastText().find("256 columns"), std::string::npos) << prompts.lastText();
    // Nothing is generated when the refusal is shown.
    EXPECT_EQ(d.boxText(), "");
    harness::click(&d, "Cancel");
  });
}

// word list for the field chosen (and refused without one).
TEST_F(TabAssistTest, StatisticsComeFromTheTemplateAndTheirWordList) {
  run([this](nolk2::TabAssist& d) {
    auto* field = harness::child<QComboBox>(&d, "StatField");
    field->setCurrentIndex(1);
    harness::child<QAbstractButton>(&d, "StatSum")->click();
    harness::child<QAbstractButton>(&d, "Abbreviate")->click();
    selectRows(d, {"AGE"});
    harness::click(&d, "GenerateTemplate");
    // The ticked sum becomes one more column after the selected field: "#+sum(INC)".
    EXPECT_EQ(d.boxText(), "#+AGE,#+sum(INC)");
    // Outside template mode the boxes rest; the field still serves the word list.
    EXPECT_FALSE(harness::find(&d, "StatSum")->isEnabled());
    EXPECT_TRUE(field->isEnabled());
    box(d)->setPlainText("#+AGE,#+");
    caretAtEnd(d);
    // Row 0 of the Statistics list is written with the field chosen in StatField, with a blank on
    // each side: " mean(INC) ".
    doubleClickWord(d, "Statistics", 0);
    EXPECT_EQ(d.boxText(), "#+AGE,#+ mean(INC) ");
    field->setCurrentIndex(0);
    prompts.clear();
    // With StatField back on entry 0, a statistic word is refused and the box text stays as it
    // was.
    doubleClickWord(d, "Statistics", 4);
    EXPECT_EQ(prompts.lastText(), "Choose the numeric field under \"Statistics of a numeric field\" first.");
    EXPECT_EQ(d.boxText(), "#+AGE,#+ mean(INC) ");
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(nolk2::DialogResultText, "  #+AGE,#+ mean(INC) ");
}

TEST_F(TabAssistTest, GenerateWithoutFieldsAsksWhetherToStayInTemplateMode) {
  // The answers are used in order: Yes keeps template mode for the first Generate, No ends it on
  // the second.
  prompts.answer(prompt::Yes).answer(prompt::No);
  run([this](nolk2::TabAssist& d) {
    harness::click(&d, "GenerateTemplate");
    EXPECT_EQ(prompts.lastText(), "Select some fields?  (No will cancel template mode.)");
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "No fields have been selected.");
    EXPECT_TRUE(d.templateMode());
    harness::click(&d, "GenerateTemplate");
    EXPECT_FALSE(d.templateMode());
    EXPECT_EQ(label(d, "Prompt"), "Click Start to begin table creation statements.");
    EXPECT_EQ(d.boxText(), "");
    harness::click(&d, "Cancel");
  });
  EXPECT_EQ(nolk2::DialogResultText, "");
}

// Words from the lists go in at the caret with the blanks the neighbours need; a field name goes
// in with a blank in front.
TEST_F(TabAssistTest, WordsGoInAtTheCaret) {
  run([](nolk2::TabAssist& d) {
    // Opened without a hand-off, the dialog starts in template mode with the box locked; Stop
    // unlocks it.
    harness::click(&d, "StopTemplate");
    EXPECT_EQ(nolk2::TabAssist::wordOf(harness::child<QListWidget>(&d, "Masks"),
                                       harness::child<QListWidget>(&d, "Masks")->item(0)),
              "mask \"#0.0\" ");
    struct Row {
      const char* before;
      const char* list;
      int item;
      const char* after;
    } cases[] = {
        {"AGE then", "Keywords", 0, "AGE then total "},
        {"AGE", "Connectors", 0, "AGE  then "},
        {"AGE ", "Connectors", 0, "AGE  then "},
        {"AGE", "Modifiers", 0, "AGE % "},
        {"AGE%", "Masks", 0, "AGE% mask \"#0.0\" "},
    };
    // Worked cases: a blank is added before the word only when the text does not already end in
    // one, and every word ends with a blank. "AGE then" + "total " gives "AGE then total ". The
    // connector carries its own leading blank, so "AGE" + " " + " then " and "AGE " + " then "
    // both give "AGE  then ".
    for (const auto& c : cases) {
      box(d)->setPlainText(c.before);
      caretAtEnd(d);
      doubleClickWord(d, c.list, c.item);
      EXPECT_EQ(d.boxText(), c.after) << c.before << " + " << c.list;
    }
    // The rates modifier is there because the dat has a population file.
    EXPECT_EQ(harness::child<QListWidget>(&d, "Modifiers")->count(), 2);
    // Each list under its heading, spelt as the help spells it.
    std::vector<std::string> headings;
    // Headings are found as labels that end in ':' and contain no blank; the connector heading is
    // singular.
    for (QLabel* l : d.findChildren<QLabel*>())
      if (l->text().endsWith(':') && !l->text().contains(' ')) headings.push_back(l->text().toStdString());
    for (const char* h : {"Keywords:", "Connector:", "Modifiers:", "Masks:", "Statistics:"})
      EXPECT_NE(std::find(headings.begin(), headings.end(), h), headings.end()) << h;
    // The caret is put at position 2, right after "#+". A field name double-clicked there goes in
    // with a blank in front and none after, giving "#+ SEX,#".
    box(d)->setPlainText("#+,#");
    QTextCursor cursor = box(d)->textCursor();
    cursor.setPosition(2);
    box(d)->setTextCursor(cursor);
    auto* list = harness::child<QTreeWidget>(&d, "FieldList");
    emit list->itemDoubleClicked(list->findItems("SEX", Qt::MatchExactly, 0).front(), 0);
    EXPECT_EQ(d.boxText(), "#+ SEX,#");
    harness::click(&d, "Cancel");
  });
}

TEST_F(TabAssistTest, WithoutRatesTheRateModifierIsNotOffered) {
  tab.rates = false;
  run([](nolk2::TabAssist& d) {
    // Without rates only one modifier is left, and both rate controls are disabled.
    EXPECT_EQ(harness::child<QListWidget>(&d, "Modifiers")->count(), 1);
    EXPECT_FALSE(harness::find(&d, "RateOption")->isEnabled());
    EXPECT_FALSE(harness::find(&d, "RatePer")->isEnabled());
    harness::click(&d, "Cancel");
  });
}

// A refused expression: the parser's message, the user's text unchanged and the caret just after
// the offending token in it, although the parser read the finished text.
TEST_F(TabAssistTest, ARefusedExpressionPutsTheCaretOnTheErrorInTheUsersText) {
  struct Row {
    const char* text;
    // `exprs` clicks the Exprs option before Accept, to check that the caret is still mapped back
    // when that option changes the finished text.
    bool exprs;
    const char* beforeCaret;
  } cases[] = {
      {"#+SEX,#+AGE by", false, "#+SEX,#+AGE by"},
      {"#+SEX,#;\n#+AGE,# then by", true, "#+SEX,#;\n#+AGE,# then by"},
      {"#+SEX,#;\n\n#+NOTE,#", false, "#+SEX,#;\n\n#+NOTE"},
  };
  for (const Row& c : cases) {
    // Each case opens its own dialog; prompts are cleared so exactly one message is counted per
    // case.
    prompts.clear();
    run([&](nolk2::TabAssist& d) {
      harness::click(&d, "StopTemplate");
      box(d)->setPlainText(c.text);
      if (c.exprs) harness::child<QAbstractButton>(&d, "Exprs")->click();
      harness::click(&d, "Accept");
      ASSERT_EQ(prompts.prompts.size(), 1u) << c.text;
      EXPECT_EQ(prompts.lastText(), tab.error);
      EXPECT_EQ(box(d)->toPlainText().toStdString(), c.text);
      // The caret is checked by the text to its left, which must end just after the refused token
      // even though the parser's offset was into the finished text.
      EXPECT_EQ(box(d)->toPlainText().left(box(d)->textCursor().position()).toStdString(), c.beforeCaret);
      EXPECT_EQ(nolk2::DialogResultText, "");
      harness::click(&d, "Cancel");
    });
  }
}

TEST_F(TabAssistTest, AcceptRefusesAnEmptyOrTooLongExpression) {
  // No answers "Exit table assistance?", so the dialog stays open for the length check.
  prompts.answer(prompt::No);
  run([this](nolk2::TabAssist& d) {
    harness::click(&d, "StopTemplate");
    harness::click(&d, "Accept");
    EXPECT_EQ(prompts.lastText(), "No table expression has been specified. Exit table assistance?");
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Accept has been clicked.");
    // Even 255 characters are refused, and before Parse is ever called, as `tab.parsed` stays
    // empty.
    box(d)->setPlainText(QString(255, 'A'));
    harness::click(&d, "Accept");
    EXPECT_EQ(prompts.lastText(), "Use abbreviate table expressions.");
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Worksheet cells cannot exceed 255 characters.");
    EXPECT_TRUE(tab.parsed.empty());
    harness::click(&d, "Cancel");
  });
  // Yes leaves the dialog, so the result is Rejected and the result text is cleared of the older
  // dialog's text.
  prompts.answer(prompt::Yes);
  int result = run([](nolk2::TabAssist& d) {
    harness::click(&d, "StopTemplate");
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(nolk2::DialogResultText, "");
}

// The typed filter, Show selected and Show all, a search that finds nothing, and a drop in
// template mode that swaps two rows.
TEST_F(TabAssistTest, TheFieldListNarrowsAndComesBack) {
  // This answer serves the label search's input prompt near the end of the test.
  prompts.answer(prompt::OK, "nosuchword");
  run([this](nolk2::TabAssist& d) {
    const std::vector<std::string> all = rows(d);
    const std::string total = std::to_string(all.size());
    QWidget* nameBox = harness::find(&d, "FieldNameBox");
    // Filtering ignores case: "ag" keeps AGEGRP and AGE in list order, with the recodes first.
    harness::type(nameBox, "ag");
    EXPECT_EQ(rows(d), (std::vector<std::string>{"AGEGRP", "AGE"}));
    EXPECT_EQ(label(d, "ChoiceCount"), "2 of " + total);
    harness::type(nameBox, "E S");  // over name and label: "AGE S..." matches nothing
    EXPECT_TRUE(rows(d).empty());
    // Five backspaces remove all five typed characters ("agE S"), so the full list returns.
    for (int k = 0; k < 5; ++k) harness::key(nameBox, Qt::Key_Backspace);
    EXPECT_EQ(rows(d), all);
    // "SEX S" matches because the filter reads across the name and its label, "SEX Sex".
    harness::type(nameBox, "SEX S");
    EXPECT_EQ(rows(d), (std::vector<std::string>{"SEX"}));
    for (int k = 0; k < 5; ++k) harness::key(nameBox, Qt::Key_Backspace);

    selectRows(d, {"STATE", "SEX"});
    harness::click(&d, "ShowSelected");
    EXPECT_EQ(rows(d), (std::vector<std::string>{"SEX", "STATE"}));  // in list order
    EXPECT_TRUE(harness::find(&d, "ShowSelected")->isHidden());
    EXPECT_FALSE(harness::find(&d, "ShowAll")->isHidden());
    harness::click(&d, "ShowAll");
    EXPECT_EQ(rows(d), all);
    // The rows selected earlier stay selected after Show all.
    EXPECT_EQ(harness::child<QTreeWidget>(&d, "FieldList")->selectedItems().size(), 2);
    EXPECT_FALSE(harness::find(&d, "ShowSelected")->isHidden());

    // The dialog is still in template mode here, so dropping row 0 on row 1 swaps the two rows.
    d.dropField(0, 1);
    EXPECT_EQ(rows(d)[0], all[1]);
    EXPECT_EQ(rows(d)[1], all[0]);

    harness::click(&d, "SearchFieldLabels");
    // The search asks for its word through an input prompt, keeps it in CurrentSearchString, and
    // leaves the list whole when nothing matches.
    EXPECT_EQ(prompts.prompts.at(0).kind, prompt::Kind::Input);
    EXPECT_EQ(prompts.prompts.at(0).caption.value_or(""), "Searching field labels.");
    EXPECT_EQ(nolk2::CurrentSearchString, "nosuchword");
    EXPECT_EQ(prompts.lastText(), "Nothing found.");
    EXPECT_EQ(rows(d).size(), all.size());
    harness::click(&d, "Cancel");
  });
}

TEST_F(TabAssistTest, SaveAndLoadGoThroughTableGenerationFiles) {
  const std::string path = data.dir.file("t.tgl");
  prompts.answer(prompt::OK, path);                       // Save
  prompts.answer(prompt::OK, path).answer(prompt::Yes);  // Load, append
  run([&](nolk2::TabAssist& d) {
    harness::click(&d, "StopTemplate");
    box(d)->setPlainText("#+SEX,#;\n#+AGE,#");
    harness::click(&d, "SaveButton");
    // The box's "\n" is saved as "\r\n".
    EXPECT_EQ(harness::readFile(path), "#+SEX,#;\r\n#+AGE,#");
    harness::click(&d, "LoadButton");
    // Load with Yes appends the file's text directly after the box text, with no separator between
    // them, and then adds a closing "\r\n".
    EXPECT_EQ(d.boxText(), "#+SEX,#;\r\n#+AGE,##+SEX,#;\r\n#+AGE,#\r\n");
    harness::click(&d, "Cancel");
  });
  // No scripted answer is left unused, so Save, Load and the append question each asked exactly
  // once.
  EXPECT_EQ(prompts.pending(), 0u);
}

}  // namespace
