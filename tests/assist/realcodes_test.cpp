// Codes of a real field with implied decimals in the assistants and the editor: a code written with
// a decimal point is counted as the records hold it, and the user is told what it was read as and
// what to write; the assistants' counts pass a code written as the records hold it without a word,
// while the editor's Select questions every amount of such a field.
#include <QPlainTextEdit>

#include "fixture.h"

namespace {

using assistfix::choose;
using assistfix::panel;
using assistfix::setBox;

// INC in cents: 19.99, 1999.99, 2000.00, 4999.99 and 5000.00.
struct IncomeSet {
  harness::TempDir dir;
  std::string path;
  IncomeSet() {
    path = mkset::write(mkset::parse(R"set(
set INCS label "Incomes" minor 10
dat HH label "Households" level 1
field INC label "Monthly income" start 1 len 6 type 3 implied 2 key indexed fixed
field SEX label "Sex" start 7 len 1 key indexed
record "  19991"
record "1999992"
record "2000001"
record "4999992"
record "5000001"
)set"),
                        dir.str())
               .setPath;
  }
};

const std::string kAdvice =
    "INC has 2 implied decimals: its codes are read as its records hold them, in units of 0.01 and "
    "without a decimal point.\n1999.99 is read as 19.9999: for 1999.99 write 199999.";

class RealCodes : public harness::OpenNolkSet<IncomeSet> {
 protected:
  // The texts of the prompts shown since the last clear.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const prompt::Prompt& p : prompts.prompts) out.push_back(p.text);
    return out;
  }
};

TEST_F(RealCodes, QueryAssistantCountsAsWrittenAndSaysWhatAPointedCodeWasReadAs) {
  struct Case {
    const char* code;
    const char* count;
    std::vector<std::string> prompts;
  };
  const Case cases[] = {
      {"0 to 1999.99", "1", {kAdvice}},  // only 19.99 lies below 19.9999
      {"0 to 199999", "2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    prompts.clear();
    harness::ScriptedForms forms;
    QString total;
    forms.expect("QueryAssistance", [&](QDialog& d) {
      setBox(&d, "Fld(0)", "INC");
      choose(&d, "Op(0)", ":");
      setBox(&d, "Code(0)", c.code);
      harness::click(&d, "RefreshButton");
      total = panel(&d, "Total");
      harness::click(&d, "Accept");
    });
    EXPECT_EQ(usage.QueryAssist(datUsage(), fields, false, "Incomes", 77, ""), std::string("INC:") + c.code);
    EXPECT_EQ(total, c.count);
    EXPECT_EQ(texts(), c.prompts);
    for (const prompt::Prompt& p : prompts.prompts) EXPECT_EQ(p.icon, prompt::Icon::Warning);
  }
}

TEST_F(RealCodes, RecodeAssistantSaysItOnceForAllCategories) {
  harness::ScriptedForms forms;
  QString total;
  forms.expect("RecodeAssistance", [&](QDialog& d) {
    setBox(&d, "Fld", "INC");
    setBox(&d, "RecodeName", "INCG");
    choose(&d, "Op(0)", ":");
    setBox(&d, "Code(0)", "0 to 1999.99");
    choose(&d, "Op(1)", "@");
    setBox(&d, "Code(1)", "INC>=5000.5 and SEX=1");
    choose(&d, "Op(2)", ">=");
    setBox(&d, "Code(2)", "500000");
    harness::click(&d, "RefreshButton");
    total = panel(&d, "Total");
    harness::click(&d, "Cancel");
  });
  automation::Variant items(fields);
  usage.RecodeAssist(datUsage(), items, false, "Incomes", 78, "");
  EXPECT_EQ(total, "4");  // 19.99; both men (50.005 or more); 5000.00
  EXPECT_EQ(texts(), std::vector<std::string>{kAdvice + "\n5000.5 is read as 50.005: for 5000.5 write 500050."});
}

// Select asks before it takes an amount of a real field, whole or with a point, saying what each is
// read as: "5000" on a field in cents counts incomes of 50.00 and more, seldom what its writer
// meant. No goes back to the text, Yes takes it as written.
TEST_F(RealCodes, EditorAsksBeforeSelectingWithAnAmountOfARealField) {
  const std::string inc =
      "INC has 2 implied decimals: its codes are read as its records hold them, in units of 0.01 and "
      "without a decimal point.";
  struct Case {
    const char* text;
    std::string said;
  };
  const Case cases[] = {
      {"INC:0 to 1999.99", inc + "\n0 is read as 0.00.\n1999.99 is read as 19.9999: for 1999.99 write 199999."},
      {"INC>=5000", inc + "\n5000 is read as 50.00."},
      {"INC:0 to 199999 and SEX=1", inc + "\n0 is read as 0.00.\n199999 is read as 1999.99."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    prompts.clear();
    harness::ScriptedForms forms;
    forms.expect("BldQuery", [&](QDialog& d) {
      prompts.answer(prompt::No);
      harness::click(&d, "SelectButton");
      EXPECT_TRUE(d.isVisible());
      prompts.answer(prompt::Yes);
      harness::click(&d, "SelectButton");
    });
    EXPECT_EQ(usage.BuildQuery(datUsage(), fields, c.text, false, "Incomes", 12, ""), c.text);
    ASSERT_EQ(prompts.prompts.size(), 2u);
    for (const prompt::Prompt& p : prompts.prompts) {
      EXPECT_EQ(p.text, c.said + "\n\nUse the codes as written?");
      EXPECT_EQ(p.icon, prompt::Icon::Warning);
      EXPECT_EQ(p.buttons, prompt::Buttons::YesNo);
      EXPECT_EQ(p.defaultButton, prompt::No);
    }
    EXPECT_EQ(forms.pending(), 0u);
  }
  // A text that compares no real field with implied decimals is taken at once.
  prompts.clear();
  harness::ScriptedForms forms;
  forms.expect("BldQuery", [&](QDialog& d) { harness::click(&d, "SelectButton"); });
  EXPECT_EQ(usage.BuildQuery(datUsage(), fields, "SEX=1", false, "Incomes", 12, ""), "SEX=1");
  EXPECT_TRUE(prompts.prompts.empty());
}

}  // namespace
