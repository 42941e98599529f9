// Codes of a real field with implied decimals in the assistants and the editor: a code written with
// a decimal point is the amount it states, and the user is told so; the assistants' counts pass a
// code written as the records hold it without a word, while the editor's Select questions every
// amount of such a field once a session, and offers to leave out records holding a missing code.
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

const std::string kInc =
    "INC has 2 implied decimals: a code without a decimal point is read as its records hold it, in units of "
    "0.01; a code with one is read as the amount it states.";
const std::string kAdvice = kInc + "\n1999.99 is read as 1999.99 (199999 as its records hold it).";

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
      {"0 to 1999.99", "2", {kAdvice}},  // 19.99 and 1999.99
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
  EXPECT_EQ(total, "3");  // 19.99 and 1999.99; no man has 5000.50 or more; 5000.00
  EXPECT_EQ(texts(), std::vector<std::string>{kAdvice + "\n5000.5 is read as 5000.50 (500050 as its records hold it)."});
}

// Select asks before it takes an amount of a real field, whole or with a point, saying what each is
// read as: "5000" on a field in cents counts incomes of 50.00 and more, seldom what its writer
// meant, and what to write for 5,000. No goes back to the text, Yes takes it as written; a code
// answered for is not asked about again.
TEST_F(RealCodes, EditorAsksBeforeSelectingWithAnAmountOfARealField) {
  const std::string inc = kInc;
  struct Case {
    const char* text;
    std::string said;
  };
  const Case cases[] = {
      {"INC:0 to 1999.99", inc + "\n0 is read as 0.00.\n1999.99 is read as 1999.99 (199999 as its records hold it)."},
      {"INC>=5000", inc + "\n5000 is read as 50.00: for 5000.00 write 5000.00 or 500000."},
      // 0 was answered for above.
      {"INC:0 to 199999 and SEX=1", inc + "\n199999 is read as 1999.99: for 199999.00 write 199999.00 or 19999900."},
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
  // Nor is one whose codes were all answered for.
  forms.expect("BldQuery", [&](QDialog& d) { harness::click(&d, "SelectButton"); });
  EXPECT_EQ(usage.BuildQuery(datUsage(), fields, "INC>=5000 or INC<1999.99", false, "Incomes", 12, ""),
            "INC>=5000 or INC<1999.99");
  EXPECT_TRUE(prompts.prompts.empty());
}

// INC in cents with the missing code 999999 ("Not stated"): 19.99, 5000.00 twice and two not stated.
struct MissingIncomes {
  harness::TempDir dir;
  std::string path;
  MissingIncomes() {
    path = mkset::write(mkset::parse(R"set(
set INCS label "Incomes" minor 10
dat HH label "Households" level 1
field INC label "Monthly income" start 1 len 6 type 3 implied 2 key indexed fixed
  missing "999999"
field SEX label "Sex" start 7 len 1 key indexed
record "  19991"
record "5000001"
record "5000002"
record "9999991"
record "9999992"
)set"),
                        dir.str())
               .setPath;
  }
};

class MissingCodes : public harness::OpenNolkSet<MissingIncomes> {};

// A comparison that takes in the records holding the field's missing code says how many: Yes takes
// the text as written, No writes the text that leaves them out, Cancel goes back.
TEST_F(MissingCodes, EditorOffersToLeaveOutTheRecordsHoldingTheMissingCode) {
  const std::string said =
      "INC has 2 implied decimals: a code without a decimal point is read as its records hold it, in units of "
      "0.01; a code with one is read as the amount it states.\n5000.00 is read as 5000.00 (500000 as its records "
      "hold it).\n\nThe selection takes in records that hold a missing code: 2 of them hold INC's missing code "
      "999999: \"and INC!=999999\" leaves them out.\n\nYes selects the records as written, No leaves those "
      "records out (\"and INC!=999999\" is added), Cancel goes back to the text.";
  struct Case {
    const char* text;
    int answer;
    std::string taken;
  } cases[] = {
      {"INC>=5000.00", prompt::No, "INC>=5000.00 and INC!=999999"},
      {"INC>=5000.00 or SEX=1", prompt::No, "(INC>=5000.00 or SEX=1) and INC!=999999"},
      {"INC>=5000.00", prompt::Yes, "INC>=5000.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    prompts.clear();
    harness::ScriptedForms forms;
    forms.expect("BldQuery", [&](QDialog& d) {
      prompts.answer(prompt::Cancel);
      harness::click(&d, "SelectButton");
      EXPECT_TRUE(d.isVisible());
      prompts.answer(c.answer);
      harness::click(&d, "SelectButton");
    });
    EXPECT_EQ(usage.BuildQuery(datUsage(), fields, c.text, false, "Incomes", 12, ""), c.taken);
    ASSERT_EQ(prompts.prompts.size(), 2u);
    // The amount was answered for in the first case: only the missing code is asked about after.
    const std::string text = &c == &cases[0] ? said : said.substr(said.find("The selection takes in"));
    for (const prompt::Prompt& p : prompts.prompts) {
      EXPECT_EQ(p.text, text);
      EXPECT_EQ(p.buttons, prompt::Buttons::YesNoCancel);
      EXPECT_EQ(p.defaultButton, prompt::Cancel);
    }
  }
  // Left out, nothing is asked.
  prompts.clear();
  harness::ScriptedForms forms;
  forms.expect("BldQuery", [&](QDialog& d) { harness::click(&d, "SelectButton"); });
  EXPECT_EQ(usage.BuildQuery(datUsage(), fields, "INC>=5000.00 and INC!=999999", false, "Incomes", 12, ""),
            "INC>=5000.00 and INC!=999999");
  EXPECT_TRUE(prompts.prompts.empty());
}

}  // namespace
