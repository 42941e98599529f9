// The recode assistant through Usage.RecodeAssist: the definition it returns byte for byte (and
// read back by Gramox as the same recode), default labels, counts against the dat's records, and
// the messages of bad names.
#include <QApplication>
#include <QPalette>
#include <QPlainTextEdit>

#include <cmath>
#include <functional>

#include "gramox.h"
#include "fixture.h"

namespace {

using assistfix::AssistTest;
using assistfix::box;
using assistfix::choose;
using assistfix::doubleClick;
using assistfix::panel;
using assistfix::setBox;

// Helpers for the recode assistant tests: run scripts the RecodeAssistance dialog and the forms it
// opens, and click gives a real mouse click.
class RecodeAssist : public AssistTest {
 protected:
  // The nested forms that the step opens are added by `more`.
  std::string run(harness::ScriptedForms::Step step, int32_t dat = 0,
                  const std::function<void(harness::ScriptedForms&)>& more = {}) {
    // A pending() of zero after the call proves that each expected form, nested ones included, was
    // shown.
    harness::ScriptedForms forms;
    forms.expect("RecodeAssistance", std::move(step));
    if (more) more(forms);
    // RecodeAssist takes the field list wrapped in a Variant.
    automation::Variant items(fields);
    // A dat of zero means the fixture's PERSON dat; tests on HEAVY or another set pass that dat's
    // usage handle.
    std::string text = usage.RecodeAssist(dat ? dat : datUsage(), items, false, "Recodes", 9, "");
    EXPECT_EQ(forms.pending(), 0u);
    return text;
  }
  // A real mouse click on the widget itself, used on the label boxes, where the click fills in a
  // suggested label.
  static void click(QDialog& d, const char* name) { QTest::mouseClick(harness::find(&d, name), Qt::LeftButton); }
};

// One label variant of the age-group recode, with the exact definition it must produce.
struct AgeGroups {
  const char* recodeLabel;
  const char* label0;
  const char* label3;
  const char* text;
};

// The age-group recode in its label variants: rows 0 and 3 complete, 1 and 2 empty.
TEST_F(RecodeAssist, AgeGroupsAreByteExactAndReadBackByGramox) {
  // An empty recode label leaves out the quoted label and its trailing space. Category labels
  // follow their code after one space. The empty rows 1 and 2 leave no trace, row 3 opens with the
  // comma, and the last category ends with the semicolon.
  const AgeGroups cases[] = {
      {"", "", "", "#recode AGEG\r\n   on AGE\r\n    :0 to 17\r\n   , >=18;\r\n"},
      {"Age groups", "", "", "#recode AGEG \"Age groups\" \r\n   on AGE\r\n    :0 to 17\r\n   , >=18;\r\n"},
      {"Age groups", "young", "adult",
       "#recode AGEG \"Age groups\" \r\n   on AGE\r\n    :0 to 17 \"young\"\r\n   , >=18 \"adult\";\r\n"},
      {"", "young", "",
       "#recode AGEG\r\n   on AGE\r\n    :0 to 17 \"young\"\r\n   , >=18;\r\n"},
  };
  for (const AgeGroups& c : cases) {
    std::string text = run([&](QDialog& d) {
      setBox(&d, "Fld", "AGE");
      setBox(&d, "RecodeName", "AGEG");
      setBox(&d, "RecodeLabel", c.recodeLabel);
      choose(&d, "Op(0)", ":");
      setBox(&d, "Code(0)", "0 to 17");
      setBox(&d, "CategoryLabel(0)", c.label0);
      choose(&d, "Op(3)", ">=");
      setBox(&d, "Code(3)", "18");
      setBox(&d, "CategoryLabel(3)", c.label3);
      harness::click(&d, "Accept");
    });
    ASSERT_EQ(text, c.text);

    // The definition is parsed back from a file by TABLEPreprocessor, which must return 1 or its
    // error string is printed. Deleting all recodes first means each case finds only its own AGEG.
    harness::TempDir dir;
    std::string file = dir.file("ages.rcd");
    harness::writeFile(file, text);
    NOLKRecodeDeleteAll(dat());
    ASSERT_EQ(TABLEPreprocessor(dat(), file.c_str(), 0), 1) << TABLEPreprocessorErrorString();
    NolkRecode* recode = NOLKRecodeFind(dat(), "AGEG");
    ASSERT_NE(recode, nullptr);
    EXPECT_STREQ(NOLKIthRecodeFieldName(dat(), 0), "AGE");
    // A null label is read as empty, to match the cases without a recode label.
    EXPECT_EQ(std::string(NOLKIthRecodeLabel(dat(), 0) ? NOLKIthRecodeLabel(dat(), 0) : ""), c.recodeLabel);
    ASSERT_EQ(NOLKRecodeCategoryCount(recode), 2);
    // Each parsed category carries the base field before its code, so :0 to 17 reads back as AGE:0
    // to 17.
    EXPECT_STREQ(NOLKRecodeIthExpression(recode, 0), "AGE:0 to 17");
    EXPECT_STREQ(NOLKRecodeIthExpression(recode, 1), "AGE>=18");
    auto label = [&](int i) { const char* l = NOLKRecodeIthLabel(recode, i); return std::string(l ? l : ""); };
    EXPECT_EQ(label(0), c.label0);
    // Row 3's label comes back as category 1, since the empty rows were left out.
    EXPECT_EQ(label(1), c.label3);
  }
}

TEST_F(RecodeAssist, CountsTotalsAndTheRedTotal) {
  run([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Recode assistance.");
    EXPECT_EQ(panel(&d, "TotalRecords"), "20.5");  // weighted: every person
    setBox(&d, "Fld", "AGE");
    setBox(&d, "RecodeName", "AGEG");
    choose(&d, "Op(0)", ":");
    setBox(&d, "Code(0)", "0 to 17");
    choose(&d, "Op(1)", "@");
    setBox(&d, "Code(1)", "SEX=2");
    harness::click(&d, "RefreshButton");
    // Ages 10, 12 and 17 weigh 2.5 + 1.5 + 4 = 8.
    EXPECT_EQ(panel(&d, "SubTotal(0)"), "8");
    EXPECT_EQ(panel(&d, "SubTotal(1)"), "12.5");  // its own expression, unrounded
    EXPECT_EQ(panel(&d, "Total"), "20");          // 8 + 12 (half to even)
    auto colour = [&] { return harness::child<QLabel>(&d, "Total")->palette().color(QPalette::WindowText); };
    EXPECT_EQ(colour(), QColor(0, 0, 0));
    // Row 2 has no operator chosen, so it uses =. Ages 10, 12, 17 and 18 weigh 2.5 + 1.5 + 4 + 2 =
    // 10 and are counted again on top of rows 0 and 1. The total, 8 + 12 + 10 = 30, is more than
    // the 20.5 of all records, and it turns red.
    setBox(&d, "Code(2)", "10|12|17|18");
    harness::click(&d, "RefreshButton");
    EXPECT_EQ(panel(&d, "Total"), "30");
    EXPECT_EQ(colour(), QColor(255, 0, 0));
    // Editing a code blanks the total at once; only Refresh counts again, and black returns with
    // it.
    setBox(&d, "Code(2)", "");
    EXPECT_EQ(panel(&d, "Total"), "");
    harness::click(&d, "RefreshButton");
    EXPECT_EQ(panel(&d, "Total"), "20");
    EXPECT_EQ(colour(), QColor(0, 0, 0));
    // An "@" row is counted only while the base field is valid.
    setBox(&d, "Fld", "NOPE");
    // Each Refresh tests the base field twice, which gives the two messages checked after run;
    // with the field invalid, no row is counted and the total is 0.
    harness::click(&d, "RefreshButton");
    EXPECT_EQ(panel(&d, "Total"), "0");
    harness::click(&d, "Cancel");
  });
  EXPECT_EQ(messages(), "NOPE is not a valid fieldname.|NOPE is not a valid fieldname.");
}

TEST_F(RecodeAssist, RecodeNamesMustBeNewAndGiven) {
  std::string text = run([&](QDialog& d) {
    setBox(&d, "Fld", "AGE");
    setBox(&d, "Code(0)", "5");
    // Accept without a recode name shows the message and keeps the dialog open.
    harness::click(&d, "Accept");
    EXPECT_EQ(messages(), "A recode name must be specified.");
    prompts.clear();
    // A field's name is refused with the same message as no name at all.
    setBox(&d, "RecodeName", "SEX");  // a field's name
    harness::click(&d, "RefreshButton");
    EXPECT_EQ(messages(), "A recode name must be specified.");
    prompts.clear();
    EXPECT_TRUE(d.isVisible());
    setBox(&d, "RecodeName", "R1");
    harness::click(&d, "Accept");
  });
  // Row 0 had no operator chosen, so it is written with =.
  EXPECT_EQ(text, "#recode R1\r\n   on AGE\r\n    =5;\r\n");
  // A valid name without a complete row: only the end.
  EXPECT_EQ(run([](QDialog& d) {
              setBox(&d, "RecodeName", "R2");
              harness::click(&d, "Accept");
            }),
            ";\r\n");
}

TEST_F(RecodeAssist, DefaultLabelsAndPickers) {
  std::string text = run([&](QDialog& d) {
    // With no base field there is nothing to suggest, so the click leaves the label empty.
    click(d, "RecodeLabel");  // no base field yet: nothing
    EXPECT_EQ(box(&d, "RecodeLabel")->text(), "");
    doubleClick(&d, "Fld");
    EXPECT_EQ(box(&d, "Fld")->text(), "AGE");
    setBox(&d, "RecodeName", "AGEG");
    click(d, "RecodeLabel");
    // The suggestion joins the field's name with its label from the set.
    EXPECT_EQ(box(&d, "RecodeLabel")->text(), "Recode based on AGE:Age of the person");
    choose(&d, "Op(0)", ":");
    doubleClick(&d, "Code(0)");
    // The two codes picked for : become a range.
    EXPECT_EQ(box(&d, "Code(0)")->text(), "10 to 17");
    click(d, "CategoryLabel(0)");
    // A range's label uses the value labels ten years and seventeen years in place of the codes.
    EXPECT_EQ(box(&d, "CategoryLabel(0)")->text(), "Category : ten years to seventeen years");
    choose(&d, "Op(1)", "!=");
    doubleClick(&d, "Code(1)");
    // Several codes picked for != are joined by |, and its label keeps the codes as written.
    EXPECT_EQ(box(&d, "Code(1)")->text(), "10|12|17");
    click(d, "CategoryLabel(1)");
    EXPECT_EQ(box(&d, "CategoryLabel(1)")->text(), "Category != 10|12|17");
    choose(&d, "Op(2)", "@");
    // For @ the picker is the record editor, scripted below as BldQuery; its text becomes the
    // row's expression.
    doubleClick(&d, "Code(2)");
    click(d, "CategoryLabel(2)");
    // The @ suggestion ends after the operator and a space, without the expression.
    EXPECT_EQ(box(&d, "CategoryLabel(2)")->text(), "Category @ ");
    harness::click(&d, "Accept");
  }, 0, [](harness::ScriptedForms& forms) {
    // Forms are expected in the order the step opens them: the field picker, a code picker each
    // for : and !=, then the editor for @.
    forms.expect("SelFlds", [](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), "Selecting a field while in: Recodes");
      assistfix::pickRows(d, "FieldList", {"AGE"});
    });
    forms.expect("SelCodes", [](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), "Selecting two interval codes while in :Recodes");
      assistfix::pickRows(d, "CodeList", {"10", "17"});
    });
    forms.expect("SelCodes", [](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), "Selecting one or more codes for = while in: Recodes");
      assistfix::pickRows(d, "CodeList", {"10", "12", "17"});
    });
    forms.expect("BldQuery", [](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), "Selecting a boolean expression for a recode.");
      auto* text = harness::child<QPlainTextEdit>(&d, "Text1");
      text->setPlainText("SEX=1 and AGE<40");
      harness::click(&d, "SelectButton");
    });
  });
  EXPECT_EQ(text,
            "#recode AGEG \"Recode based on AGE:Age of the person\" \r\n   on AGE\r\n"
            "    :10 to 17 \"Category : ten years to seventeen years\"\r\n"
            "   , !=10|12|17 \"Category != 10|12|17\"\r\n"
            "   , @SEX=1 and AGE<40 \"Category @ \";\r\n");
}

// A suggested label is selected whole as it appears, so a user who types gets exactly what was
// typed; a second click puts the caret where it falls, to change the suggestion instead.
TEST_F(RecodeAssist, TypingIntoASuggestedLabelReplacesItAndASecondClickEditsIt) {
  std::string text = run([&](QDialog& d) {
    setBox(&d, "Fld", "AGE");
    setBox(&d, "RecodeName", "AGEG");
    QLineEdit* label = box(&d, "RecodeLabel");
    click(d, "RecodeLabel");
    // The first click selects the whole suggestion, so the typed text replaces it.
    EXPECT_EQ(label->selectedText().toStdString(), "Recode based on AGE:Age of the person");
    QTest::keyClicks(label, "Age groups");
    EXPECT_EQ(label->text().toStdString(), "Age groups");
    // A second click drops the selection and leaves a caret to edit at.
    click(d, "RecodeLabel");
    EXPECT_FALSE(label->hasSelectedText());
    QTest::keyClick(label, Qt::Key_End);
    QTest::keyClicks(label, " (2)");
    EXPECT_EQ(label->text().toStdString(), "Age groups (2)");
    setBox(&d, "Code(0)", "10");
    QLineEdit* category = box(&d, "CategoryLabel(0)");
    // Row 0's code without an operator is =10, and its suggested label is replaced in the same
    // way.
    click(d, "CategoryLabel(0)");
    QTest::keyClicks(category, "Tens");
    EXPECT_EQ(category->text().toStdString(), "Tens");
    harness::click(&d, "Accept");
  });
  EXPECT_EQ(text, "#recode AGEG \"Age groups (2)\" \r\n   on AGE\r\n    =10 \"Tens\";\r\n");
}

// Counts weighted by survey weights of four decimals are shown as those decimals add up, not with
// the noise of the last bits of their sum in floating point, and whole in their panels.
TEST_F(RecodeAssist, WeightedCountsShowWithoutNoiseAndWhole) {
  harness::TempDir dir;
  const int32_t records = 3000;
  // 3000 persons with random weights from seed 1991, between 0.5 and 2.5.
  const std::string path =
      mkset::write(mkset::parse("set NOISE label \"Weighted persons\" minor 10\n"
                                "dat PERSON label \"Persons\" level 1 hasweights records 3000 data random 7\n"
                                "field AGE label \"Age\" start 1 len 2 key indexed\n"
                                "field WT label \"Weight\" start 3 len 8 type 3 weighted weights random 1991 0.5 2.5\n"),
                   dir.str())
          .setPath;
  // The sum in ten-thousandths, exact, as the weights are written.
  int64_t units = 0;
  // Each weight is rounded to a whole number of ten-thousandths, so the reference sum is exact.
  for (double w : mkset::randomWeights(1991, records, 0.5, 2.5)) units += std::llround(w * 10000);
  // Adding 10000 to the remainder and dropping the leading 1 pads it to four digits. For example,
  // units 2999876500 give 299987 and 6500, so 299987.6500, which is trimmed below to 299987.65; a
  // remainder of 5 becomes 0005.
  std::string sum = std::to_string(units / 10000) + "." + std::to_string(10000 + units % 10000).substr(1);
  while (sum.back() == '0') sum.pop_back();
  // A whole sum loses its point as well: 12.0000 becomes 12.
  if (sum.back() == '.') sum.pop_back();

  // A second set, opened apart from the fixture's, with PERSON's counts weighted by field 1, WT.
  auto noisy = std::make_shared<nolk::Nolk>();
  noisy->Use(path, 0);
  ASSERT_NE(noisy->Usage(), 0);
  nolk::Dat persons;
  persons.Use(noisy->Usage(), 0);
  ASSERT_EQ(NOLKDatSetWeight(automation::handleOf<NolkDat>(persons.Usage(), automation::HandleKind::Dat), 1), 1);
  run(
      [&](QDialog& d) {
        // Lets pending events run before TotalRecords is read.
        QApplication::processEvents();
        EXPECT_EQ(panel(&d, "TotalRecords").toStdString(), sum);
        setBox(&d, "Fld", "AGE");
        setBox(&d, "RecodeName", "ALL");
        choose(&d, "Op(0)", "@");
        // The @ expression all takes every record, so its subtotal must equal the whole sum.
        setBox(&d, "Code(0)", "all");
        harness::click(&d, "RefreshButton");
        EXPECT_EQ(panel(&d, "SubTotal(0)").toStdString(), sum);
        QApplication::processEvents();
        // Each panel must be wide enough for its whole text, so that large sums are not cut off.
        for (const char* name : {"TotalRecords", "SubTotal(0)", "Total"}) {
          auto* p = harness::child<QLabel>(&d, name);
          EXPECT_LE(p->fontMetrics().horizontalAdvance(p->text()), p->contentsRect().width()) << name;
        }
        harness::click(&d, "Cancel");
      },
      persons.Usage());
}

TEST_F(RecodeAssist, ErrorsAndOverflowShowTheirMessagesAndTheDialogStaysUsable) {
  std::string text = run(
      [&](QDialog& d) {
        setBox(&d, "Fld", "W");  // a weight: no key, so its codes cannot be opened
        setBox(&d, "RecodeName", "R");
        setBox(&d, "Code(0)", "1");
        // Clicking the category label makes the dialog open W's codes for a suggestion, which
        // fails with the engine's field-use error.
        click(d, "CategoryLabel(0)");
        EXPECT_EQ(messages(), nolk::errorText(nolk::kFieldUse));
        prompts.clear();
        setBox(&d, "Fld", "K");
        setBox(&d, "Code(0)", "2");  // the record of weight -1: an infinite count
        harness::click(&d, "RefreshButton");
        EXPECT_EQ(messages(), "Overflow");
        // Besides the Overflow message, the subtotal and the total show Infinity.
        EXPECT_EQ(panel(&d, "SubTotal(0)"), "Infinity");
        EXPECT_EQ(panel(&d, "Total"), "Infinity");
        prompts.clear();
        // Two counts that fit 32 bits but whose sum does not.
        setBox(&d, "Code(0)", "3");
        setBox(&d, "Code(1)", "3");
        harness::click(&d, "RefreshButton");
        EXPECT_EQ(messages(), "Overflow");
        EXPECT_EQ(panel(&d, "SubTotal(1)"), "2000000000");
        EXPECT_EQ(panel(&d, "Total"), "4000000000");
        prompts.clear();
        setBox(&d, "Code(0)", "1");
        // With row 1 emptied, only K=1 of weight 1 is left.
        setBox(&d, "Code(1)", "");
        harness::click(&d, "RefreshButton");
        EXPECT_EQ(panel(&d, "Total"), "1");
        harness::click(&d, "Accept");
      },
      heavy->Usage());
  EXPECT_EQ(text, "#recode R\r\n   on K\r\n    =1;\r\n");
  // The prompts were cleared before Accept, so Accept itself raised no message.
  EXPECT_TRUE(prompts.prompts.empty()) << messages();
}

}  // namespace
