// The query assistant through Usage.QueryAssist and the editor: rows, connectors, the field and
// code pickers, counts against the engine's, and the messages of bad rows.
#include "fixture.h"

namespace {

using assistfix::AssistTest;
using assistfix::box;
using assistfix::choose;
using assistfix::doubleClick;
using assistfix::panel;
using assistfix::setBox;

class QueryAssist : public AssistTest {
 protected:
  std::string run(harness::ScriptedForms::Step step) {
    harness::ScriptedForms forms;
    forms.expect("QueryAssistance", std::move(step));
    std::string text = usage.QueryAssist(datUsage(), fields, false, "Persons", 77, "");
    EXPECT_EQ(forms.pending(), 0u);
    return text;
  }
};

// The whole flow: editor, Assist, the assistant, the field picker, the code picker, Refresh,
// Accept, Select; the text is the expression the engine then counts the same.
TEST_F(QueryAssist, NestedFlowFromTheEditorToTheEngine) {
  harness::ScriptedForms forms;
  QString subTotal0, subTotal1, total, caption, fieldTitle, codeTitle;
  forms.expect("BldQuery", [&](QDialog& d) {
    harness::click(&d, "Assist");
    harness::click(&d, "SelectButton");
  });
  forms.expect("QueryAssistance", [&](QDialog& d) {
    caption = d.windowTitle();
    doubleClick(&d, "Fld(0)");
    choose(&d, "Op(0)", ":");
    harness::key(box(&d, "Code(0)"), Qt::Key_Return);
    setBox(&d, "Fld(2)", "SEX");
    setBox(&d, "Code(2)", "2");
    choose(&d, "Connector(0)", "or");
    harness::click(&d, "RefreshButton");
    subTotal0 = panel(&d, "SubTotal(0)");
    subTotal1 = panel(&d, "SubTotal(2)");
    total = panel(&d, "Total");
    harness::click(&d, "Accept");
  });
  forms.expect("SelFlds", [&](QDialog& d) {
    fieldTitle = d.windowTitle();
    assistfix::pickRows(d, "FieldList", {"AGE"});
  });
  forms.expect("SelCodes", [&](QDialog& d) {
    codeTitle = d.windowTitle();
    assistfix::pickRows(d, "CodeList", {"10", "17"});
  });
  std::string text = usage.BuildQuery(datUsage(), fields, "", false, "Persons", 12, "");
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(forms.shown, (std::vector<std::string>{"BldQuery", "QueryAssistance", "SelFlds", "SelCodes"}));
  EXPECT_EQ(caption, "Persons");
  EXPECT_EQ(fieldTitle, "Selecting a field while in : Persons");
  EXPECT_EQ(codeTitle, "Selecting codes while in : Persons");
  ASSERT_EQ(text, "AGE:10 to 17 or SEX=2");
  // Subtotals rounded half to even, the total as it is; each equals the engine's own count.
  EXPECT_EQ(engineCount("AGE:10 to 17"), 8.0);   // 2.5 + 1.5 + 4
  EXPECT_EQ(subTotal0, "8");
  EXPECT_EQ(engineCount("SEX=2"), 12.5);
  EXPECT_EQ(subTotal1, "12");
  EXPECT_EQ(engineCount(text), 14.0);  // 8 and the women of 25 (6)
  EXPECT_EQ(total, "14");
  EXPECT_TRUE(prompts.prompts.empty()) << messages();
}

TEST_F(QueryAssist, IncompleteRowsAreSkippedAndTheUpperConnectorJoins) {
  std::string text = run([](QDialog& d) {
    setBox(&d, "Fld(1)", "SEX");
    setBox(&d, "Code(1)", "1");
    choose(&d, "Connector(1)", "xor");
    choose(&d, "Connector(2)", "or");
    setBox(&d, "Fld(2)", "AGE");  // no code: incomplete
    setBox(&d, "Code(3)", "4");   // no field: incomplete
    setBox(&d, "Fld(4)", "AGE");
    choose(&d, "Op(4)", ">=");
    setBox(&d, "Code(4)", "18");
    choose(&d, "Connector(4)", "or");  // the last complete row's connector is never used
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(text, "SEX=1 xor AGE>=18");
}

TEST_F(QueryAssist, NoCompleteRowGivesNothingAndBlanksTheTotal) {
  QString total = "x";
  std::string text = run([&](QDialog& d) {
    setBox(&d, "Fld(0)", "AGE");
    harness::click(&d, "RefreshButton");
    total = panel(&d, "Total");
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(text, "");
  EXPECT_EQ(total, "");
  EXPECT_EQ(run([](QDialog& d) {
              setBox(&d, "Fld(0)", "AGE");
              setBox(&d, "Code(0)", "5");
              harness::click(&d, "Cancel");
            }),
            "");
}

TEST_F(QueryAssist, EditsBlankTheCountsAndKeysInListsBeep) {
  run([&](QDialog& d) {
    setBox(&d, "Fld(0)", "SEX");
    setBox(&d, "Code(0)", "2");
    harness::click(&d, "RefreshButton");
    EXPECT_EQ(panel(&d, "SubTotal(0)"), "12");
    EXPECT_EQ(panel(&d, "Total"), "12.5");
    choose(&d, "Op(0)", "!=");
    EXPECT_EQ(panel(&d, "SubTotal(0)"), "");
    EXPECT_EQ(panel(&d, "Total"), "");
    harness::click(&d, "RefreshButton");
    EXPECT_EQ(panel(&d, "Total"), "8");
    // Typing in a list changes nothing and beeps.
    int beeps = forms::beepCount();
    harness::key(harness::find(&d, "Op(0)"), Qt::Key_Down);
    harness::key(harness::find(&d, "Connector(0)"), Qt::Key_O);
    EXPECT_EQ(forms::beepCount(), beeps + 2);
    EXPECT_EQ(harness::child<QComboBox>(&d, "Op(0)")->currentText(), "!=");
    EXPECT_EQ(harness::child<QComboBox>(&d, "Connector(0)")->currentText(), "and");
    EXPECT_EQ(panel(&d, "Total"), "8");
    harness::click(&d, "Cancel");
  });
}

TEST_F(QueryAssist, CodePickerByOperator) {
  // "=" takes any number of codes joined by "|"; "<" one code as it is; a complete row offers none.
  harness::ScriptedForms forms;
  std::string text;
  forms.expect("QueryAssistance", [&](QDialog& d) {
    setBox(&d, "Fld(0)", "AGE");
    doubleClick(&d, "Code(0)");
    setBox(&d, "Fld(1)", "AGE");
    choose(&d, "Op(1)", "<");
    doubleClick(&d, "Code(1)");
    doubleClick(&d, "Code(1)");  // complete now: no dialog
    harness::click(&d, "Accept");
  });
  forms.expect("SelCodes", [](QDialog& d) { assistfix::pickRows(d, "CodeList", {"10", "12", "65"}); });
  forms.expect("SelCodes", [](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Selecting a code while in : Persons");
    assistfix::pickRows(d, "CodeList", {"40"});
  });
  text = usage.QueryAssist(datUsage(), fields, false, "Persons", 77, "");
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(text, "AGE=10|12|65 and AGE<40");
  EXPECT_EQ(engineCount(text), 2.5 + 1.5);
}

// A field the dat lacks: its message at every test of the row (twice per Refresh, once per
// Accept), the row left out; the code picker says "Field not valid." after it.
TEST_F(QueryAssist, UnknownFieldsAreReported) {
  QString sub = "x";
  std::string text = run([&](QDialog& d) {
    setBox(&d, "Fld(0)", "NOPE");
    setBox(&d, "Code(0)", "1");
    setBox(&d, "Fld(1)", "SEX");
    setBox(&d, "Code(1)", "1");
    harness::click(&d, "RefreshButton");
    sub = panel(&d, "SubTotal(0)");
    EXPECT_EQ(messages(), "NOPE is not a valid fieldname.|NOPE is not a valid fieldname.");
    prompts.clear();
    doubleClick(&d, "Code(0)");
    EXPECT_EQ(messages(), "NOPE is not a valid fieldname.|Field not valid.");
    EXPECT_TRUE(box(&d, "Fld(0)")->hasFocus() || !d.isActiveWindow());
    prompts.clear();
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(sub, "");
  EXPECT_EQ(messages(), "NOPE is not a valid fieldname.");
  EXPECT_EQ(text, "SEX=1");
}

// Faults that would end the program: a field the engine cannot open for its codes (no key), a
// count the engine refuses, an infinite weighted count. Each shows its message; the dialog goes on.
TEST_F(QueryAssist, ErrorsAndOverflowShowTheirMessagesAndTheDialogStaysUsable) {
  std::string text = run([&](QDialog& d) {
    setBox(&d, "Fld(0)", "NOTE");
    doubleClick(&d, "Code(0)");
    ASSERT_FALSE(prompts.prompts.empty());
    EXPECT_EQ(prompts.lastText(), nolk::errorText(nolk::kFieldUse));
    prompts.clear();
    setBox(&d, "Code(0)", "x");  // the engine refuses a condition on a field that is no key
    harness::click(&d, "RefreshButton");
    EXPECT_FALSE(prompts.prompts.empty());
    EXPECT_EQ(panel(&d, "SubTotal(0)"), "0");
    setBox(&d, "Fld(0)", "SEX");
    setBox(&d, "Code(0)", "1");
    harness::click(&d, "RefreshButton");
    EXPECT_EQ(panel(&d, "SubTotal(0)"), "8");
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(text, "SEX=1");
}

TEST_F(QueryAssist, AnInfiniteCountShowsOverflowAndInfinity) {
  harness::ScriptedForms forms;
  forms.expect("QueryAssistance", [&](QDialog& d) {
    setBox(&d, "Fld(0)", "K");
    setBox(&d, "Code(0)", "2");
    harness::click(&d, "RefreshButton");
    EXPECT_EQ(messages(), "Overflow");
    EXPECT_EQ(panel(&d, "SubTotal(0)"), "Infinity");
    EXPECT_EQ(panel(&d, "Total"), "Infinity");
    prompts.clear();
    setBox(&d, "Code(0)", "1");
    harness::click(&d, "RefreshButton");
    EXPECT_EQ(panel(&d, "SubTotal(0)"), "1");
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(usage.QueryAssist(heavy->Usage(), fields, false, "", 0, ""), "K=1");
  EXPECT_TRUE(prompts.prompts.empty()) << messages();
}

TEST_F(QueryAssist, TipsCaptionAndLists) {
  harness::ScriptedForms forms;
  forms.expect("QueryAssistance", [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "");
    EXPECT_EQ(harness::find(&d, "Accept")->toolTip(),
              "Accept record selection and return to Query selection dialog.");
    EXPECT_EQ(harness::find(&d, "SubTotal(6)")->toolTip(),
              "Shows record subtotal selected by this part of the expression.");
    EXPECT_EQ(d.findChild<QWidget*>("Connector(6)"), nullptr);
    auto* op = harness::child<QComboBox>(&d, "Op(3)");
    QStringList items;
    for (int i = 0; i < op->count(); ++i) items << op->itemText(i);
    EXPECT_EQ(items.join(" "), "= != < > >= <= : !:");
    EXPECT_EQ(harness::child<QComboBox>(&d, "Connector(5)")->currentText(), "and");
    harness::key(&d, Qt::Key_Escape);
  });
  EXPECT_EQ(usage.QueryAssist(datUsage(), fields, true, "", 0, ""), "");
}

}  // namespace
