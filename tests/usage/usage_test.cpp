// Usage: the field questions, Query, the collection helpers, the label searches without dialogs,
// and the search loop of the four label-search members with their dialogs.
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <functional>
#include <optional>

#include "dialogs.h"
#include "fixture.h"

namespace {

using usagefix::UsageTest;

// Runs one table through the four field questions. The table covers a plain key, a subscripted
// repeat, a lower-case spelling, an unknown name, a field that is no key and a key that does not
// repeat. In the description AGEGRP precedes AGE, and AGE's handle is expected to be 1.
TEST_F(UsageTest, FieldQuestions) {
  struct Case {
    const char* f;
    bool isField, isKey, repeats;
  } cases[] = {
      {"AGE", true, true, true},    {"AGE[2]", true, true, true}, {"age", true, true, true},
      {"NOPE", false, false, false}, {"NOTE", true, false, false}, {"SEX", true, true, false},
  };
  // The plain name's handle is the reference that the subscripted spelling is compared against
  // below.
  int16_t age = usage.FieldHandle(datUsage(), "AGE");
  EXPECT_EQ(age, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    EXPECT_EQ(usage.IsField(datUsage(), c.f), c.isField);
    EXPECT_EQ(usage.FieldIsKey(datUsage(), c.f), c.isKey);
    EXPECT_EQ(usage.FieldIsRepeating(datUsage(), c.f), c.repeats);
    // rfind("AGE", 0) == 0 is a case-sensitive prefix test. It picks "AGE" and "AGE[2]", but not
    // "age", so the lower-case spelling is checked as a field without its handle being compared.
    if (c.isField && std::string(c.f).rfind("AGE", 0) == 0) {
      EXPECT_EQ(usage.FieldHandle(datUsage(), c.f), age);
    }
    // An unknown name gets a negative handle rather than raising an error.
    if (!c.isField) {
      EXPECT_LT(usage.FieldHandle(datUsage(), c.f), 0);
    }
  }
  // A usage that names no dat asks nothing of the engine.
  EXPECT_FALSE(usage.IsField(0, "AGE"));
  EXPECT_FALSE(usage.FieldIsKey(12345, "AGE"));
}

// The expected sums come from the four PERSON records. Column 6 holds SEX as 1, 2, 1, 2, and
// columns 10-13 hold WT as 1.50, 0.40, 2.50, 3.00.
TEST_F(UsageTest, QueryCountsWeightedAndLeavesTheDatsOwnQuery) {
  // Every weighted total below depends on this call making WT the dat's weight.
  ASSERT_EQ(NOLKDatSetWeight(dat(), usage.FieldHandle(datUsage(), "WT")), 1);
  // SEX=1 is records 1 and 3, so 1.5 + 2.5 = 4.0. SEX=2 is records 2 and 4, so 0.4 + 3.0 = 3.4. No
  // record holds 3, so that total is zero.
  EXPECT_DOUBLE_EQ(usage.Query(datUsage(), "SEX=1"), 1.5 + 2.5);
  EXPECT_DOUBLE_EQ(usage.Query(datUsage(), "SEX=2"), 0.4 + 3.0);
  EXPECT_DOUBLE_EQ(usage.Query(datUsage(), "SEX=3"), 0);

  // The dat window's query: walking it after counts (also a refused text) still walks its records.
  ASSERT_NE(NOLKQueryOpen(dat(), "SEX=2", 0), 0);
  // The refused text below raises an engine message that no answer was scripted for; this lets the
  // harness answer it with OK.
  prompts.allowUnscriptedOk = true;
  // AGEGRP=1 is records 1 and 3: 1.5 + 2.5 = 4.0.
  EXPECT_DOUBLE_EQ(usage.Query(datUsage(), "AGEGRP=1"), 4.0);
  EXPECT_EQ(usage.Query(datUsage(), "NOPE=1"), 0);  // refused: the engine warns
  // The window query still holds records 2 and 4, weighted 0.4 + 3.0 = 3.4.
  EXPECT_EQ(NOLKQueryCount(dat()), 2);
  EXPECT_EQ(NOLKQueryFirst(dat()), 2);
  EXPECT_EQ(NOLKQueryNext(dat()), 4);
  EXPECT_DOUBLE_EQ(NOLKQueryCountWeighted(dat()), 3.4);

  // Usage 0 names no dat, so the count is 0 rather than an error.
  EXPECT_EQ(usage.Query(0, "SEX=1"), 0);
}

// Mode "a" lists PERSON's seven fields as eight items, because AGE repeats twice and appears as
// AGE[1] and AGE[2]. Items are numbered from 1.
TEST_F(UsageTest, FieldsAndLabelsAndEmptyCollection) {
  usage.GetFieldsAndLabels(datUsage(), "a", fields);
  ASSERT_EQ(fields->Count(), 8);
  EXPECT_EQ(fields->Item(1).toString(), "AGEGRP Age group of person");
  EXPECT_EQ(fields->Item(2).toString(), "AGE[1] Age of each member");
  EXPECT_EQ(fields->Item(3).toString(), "AGE[2] Age of each member");
  // BLANK's label is empty, so its item is the name followed only by the separating space.
  EXPECT_EQ(fields->Item(8).toString(), "BLANK ");
  usage.GetFieldsAndLabels(datUsage(), "a", fields);  // nothing is emptied first
  // The second fill appends another eight items: 8 + 8 = 16.
  EXPECT_EQ(fields->Count(), 16);
  usage.EmptyCollection(fields);
  EXPECT_EQ(fields->Count(), 0);
  // Emptying a collection that is already empty must pass without an error.
  usage.EmptyCollection(fields);

  usage.GetFieldsAndLabels(datUsage(), "k", fields);  // key items keep their plain names
  EXPECT_EQ(fields->Item(2).toString(), "AGE Age of each member");
  usage.EmptyCollection(fields);
  usage.GetFieldsAndLabels(datUsage(), "K", fields);  // any other text: every item, subscripted
  EXPECT_EQ(fields->Count(), 8);
  EXPECT_EQ(fields->Item(3).toString(), "AGE[2] Age of each member");
  usage.EmptyCollection(fields);
  // WT is the one field the description marks weighted, so mode "w" yields a single item.
  usage.GetFieldsAndLabels(datUsage(), "w", fields);
  ASSERT_EQ(fields->Count(), 1);
  EXPECT_EQ(fields->Item(1).toString(), "WT Person weight");

  nolk::Collection nothing;
  usage.EmptyCollection(nothing);  // Nothing: nothing happens
  // Unlike the question members, GetFieldsAndLabels on usage 0 raises a ComError carrying the
  // uninitialized-dat number.
  try {
    usage.GetFieldsAndLabels(0, "a", fields);
    ADD_FAILURE() << "no error";
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.number(), automation::objectError(nolk::kUninitializedDat));
  }
}

// The match ignores case, since "person" hits "Person weight". The matching names are joined with
// commas in field order: AGEGRP, SEX, WT.
TEST_F(UsageTest, LabelSearchesWithoutDialogs) {
  EXPECT_EQ(usage.SearchFieldLabels(datUsage(), "person"), "AGEGRP,SEX,WT");
  EXPECT_EQ(usage.SearchFieldLabels(datUsage(), "nowhere"), "");
  EXPECT_EQ(usage.SearchFieldLabels(0, "person"), "");
  EXPECT_EQ(usage.SearchCodeLabels(datUsage(), "alpha", false), "CODEX");
  // "male" is found in both "Male" and "Female", yet SEX is named once.
  EXPECT_EQ(usage.SearchCodeLabels(datUsage(), "male", false), "SEX");
  EXPECT_EQ(usage.SearchCodeLabels(datUsage(), "nowhere", false), "");
  // Code 1's label "Male" does not contain "female", so the first hit is code 2.
  EXPECT_EQ(usage.GetFirstCodeForLabelWIth(datUsage(), "SEX", "female"), "2");
  EXPECT_EQ(usage.GetFirstCodeForLabelWIth(datUsage(), "SEX", "nowhere"), "");
  EXPECT_EQ(usage.GetFirstCodeForLabelWIth(datUsage(), "NOPE", "male"), "");
  EXPECT_EQ(usage.GetFirstCodeForLabelWIth(datUsage(), "NOTE", "male"), "");  // no value labels
}

// The engine's labels of all of a field's codes at once agree with its look-up code by code.
TEST_F(UsageTest, CodeLabelsAllAtOnceAgreeWithOneByOne) {
  // For each field, every code's label is collected in one engine call and compared with a
  // one-code look-up, in NOLKIthCode order. A null label is recorded as "(none)" on both sides.
  // AGE has no value lines in the description.
  for (const char* name : {"CODEX", "SEX", "AGE", "AGEGRP"}) {
    SCOPED_TRACE(name);
    NolkField* field = NOLKFieldOpen(dat(), name, 1);
    ASSERT_NE(field, nullptr);
    std::vector<std::string> all;
    // The lambda captures nothing, so it converts to a plain function pointer. It reaches the
    // vector through the context argument.
    int32_t n = NOLKFieldCodeLabels(field, [](void* context, int32_t, const char* label) {
      static_cast<std::vector<std::string>*>(context)->push_back(label ? label : "(none)");
    }, &all);
    // The returned count must equal the field's code count, and the callback must have run once
    // per code.
    ASSERT_EQ(n, NOLKFieldCodeCount(field));
    ASSERT_EQ(all.size(), size_t(n));
    for (int32_t i = 0; i < n; ++i) {
      const char* one = NOLKCodeLabel(field, NOLKIthCode(field, i));
      EXPECT_EQ(all[size_t(i)], one ? one : "(none)") << NOLKIthCode(field, i);
    }
    NOLKFieldClose(field);
  }
  // A null field gives -1 from the all-at-once call.
  EXPECT_EQ(NOLKFieldCodeLabels(nullptr, [](void*, int32_t, const char*) {}, nullptr), -1);
  EXPECT_EQ(NOLKDatTwinOpen(nullptr), nullptr);
}

// Cases cover the first of two pairs, an empty pair, and a closing or opening that is missing.
// Each empty case yields "".
TEST(BetweenDelimiters, TakesTheTextBetweenThePair) {
  EXPECT_EQ(nolk::BetweenDelimiters("(PERSON), Persons (people) , found", "()"), "PERSON");
  EXPECT_EQ(nolk::BetweenDelimiters("x(a)b(c)", "()"), "a");
  EXPECT_EQ(nolk::BetweenDelimiters("()", "()"), "");
  EXPECT_EQ(nolk::BetweenDelimiters("no opening)", "()"), "");
  EXPECT_EQ(nolk::BetweenDelimiters("(no closing", "()"), "");
}

// ---------------------------------------------------------------------------------------------
// The search loop

enum Method { GlobalCodes, GlobalFields, DatFields, DatCodes };

// What the user does in one showing of a search dialog.
enum Action { SelectFirstAndLast, SelectNone, Again, Top, Cancel };

// result is the member's return value. searchString is what is left in the in/out text. foundList
// is the set-wide found argument, where "before" means it was not written. lastSearch is
// dialogState().LastSearch afterwards.
struct LoopCase {
  const char* name;
  Method method;
  std::string given;                                 // SearchString passed in
  std::vector<std::optional<std::string>> answers;   // input boxes: text or Cancel
  std::vector<Action> actions;                       // one per showing of the dialog
  std::string result, searchString, foundList, lastSearch;
};

// Set-wide forms have names starting with "G", which act relies on to choose the confirm button.
const char* formOf(Method m) {
  switch (m) {
    case GlobalCodes: return "GClbSrch";
    case GlobalFields: return "GFlbSrch";
    case DatFields: return "FlbSrch";
    default: return "ClbSrch";
  }
}

void act(QDialog& d, Action a) {
  auto* list = harness::child<QListWidget>(&d, "List1");
  bool global = d.objectName().startsWith("G");
  switch (a) {
    case SelectFirstAndLast:
      // Select adds to the selection, so rows 0 and count-1 are both chosen; a one-row list ends
      // with a single row.
      list->setCurrentRow(0, QItemSelectionModel::Select);
      list->setCurrentRow(list->count() - 1, QItemSelectionModel::Select);
      harness::click(&d, global ? "OpenDocuments" : "SelectButton");
      break;
    case SelectNone:
      harness::click(&d, global ? "OpenDocuments" : "SelectButton");
      if (!global) {  // nothing chosen: the dialog stays, and the user cancels
        EXPECT_TRUE(d.isVisible());
        harness::click(&d, "Cancel");
      }
      break;
    case Again: harness::click(&d, "SearchAgain"); break;
    case Top: harness::click(&d, "SearchAll"); break;
    // Escape closes the dialog as its Cancel would.
    case Cancel: harness::key(&d, Qt::Key_Escape); break;
  }
}

// Set-wide found lists have one line per matching dat, with the name in parentheses, joined by
// "\r". HOUSE matches because its HHID label is "Head person identifier". OTHER matches "male"
// through its value label "Male".
const std::string kPersonLines =
    "(PERSON), Persons (people) , found with 'person' in field labels.\r"
    "(HOUSE), Households , found with 'person' in field labels.";
const std::string kMaleLines =
    "(PERSON), Persons (people) , found with 'male' in code labels.\r"
    "(OTHER), Other persons , found with 'male' in code labels.";

class SearchLoop : public UsageTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(SearchLoop, Outcome) {
  const LoopCase& c = GetParam();
  // Answers are queued in order: a text answers OK with that text, and nullopt cancels the input
  // box.
  for (const auto& a : c.answers) prompts.answer(a ? prompt::OK : prompt::Cancel, a.value_or(""));
  harness::ScriptedForms forms;
  // Each action scripts one showing of the member's form, in order; showings beyond the script are
  // not expected.
  for (Action a : c.actions) forms.expect(formOf(c.method), [a](QDialog& d) { act(d, a); });
  // found starts as "before" so a case can tell whether the member wrote it.
  std::string searchString = c.given, found = "before";
  std::string result;
  switch (c.method) {
    case GlobalCodes:
      result = usage.GlobalCodeLabelsSearch(set->Usage(), searchString, false, "T", 1, "", found);
      break;
    case GlobalFields:
      result = usage.GlobalFieldLabelsSearch(set->Usage(), searchString, false, "T", 1, "", found);
      break;
    case DatFields:
      // The one-dat members take no found list, so their cases expect "before".
      result = usage.FieldLabelsSearch(datUsage(), 0, searchString, true, false, "T", 1, "");
      break;
    case DatCodes:
      result = usage.CodeLabelsSearchInFile(datUsage(), 0, false, searchString, "T", 1, "");
      break;
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(searchString, c.searchString);
  EXPECT_EQ(found, c.foundList);
  EXPECT_EQ(nolk::dialogState().LastSearch, c.lastSearch);
  // Every scripted answer must have been used.
  EXPECT_EQ(prompts.pending(), 0u);
  // Every prompt offers the last search text and carries its method's title.
  for (const prompt::Prompt& p : prompts.prompts) {
    EXPECT_EQ(p.kind, prompt::Kind::Input);
    const char* title = c.method == GlobalCodes    ? "Searching all code labels in set USET"
                        : c.method == GlobalFields ? "Searching all field labels in USET"
                        : c.method == DatFields    ? "Searching field labels in PERSON"
                                                   : "Searching code labels in PERSON";
    EXPECT_EQ(p.caption.value_or(""), title);
  }
}

// The one-dat hits for "person" are AGEGRP, SEX and WT. Choosing the first and last returns their
// names joined with ", ".
const std::string kAll = "AGEGRP, WT";
// Set-wide results are the words followed by the chosen dats, comma-joined; in CommaInWords the
// comma inside the words comes back as a blank. Top returns "" and leaves found untouched, while
// Cancel writes "" to it. A cancelled prompt leaves LastSearch empty. Each test's name ends with
// its case's name.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchLoop,
    ::testing::Values(
        // Set-wide searches.
        LoopCase{"GivenSelect", GlobalFields, "person", {}, {SelectFirstAndLast},
                 "person,PERSON,HOUSE", "person", kPersonLines, "person"},
        LoopCase{"PromptSelect", GlobalFields, "", {"person"}, {SelectFirstAndLast},
                 "person,PERSON,HOUSE", "person", kPersonLines, "person"},
        LoopCase{"SelectNone", GlobalFields, "person", {}, {SelectNone}, "", "person", kPersonLines, "person"},
        LoopCase{"Top", GlobalFields, "person", {}, {Top}, "", "person", "before", "person"},
        LoopCase{"CancelDialog", GlobalFields, "person", {}, {Cancel}, "", "person", "", "person"},
        LoopCase{"AgainThenCancelPrompt", GlobalFields, "person", {std::nullopt}, {Again}, "", "person",
                 "before", ""},
        LoopCase{"CancelFirstPrompt", GlobalFields, "", {std::nullopt}, {}, "", "", "before", ""},
        LoopCase{"AgainNewWords", GlobalCodes, "person", {"male"}, {Again, SelectFirstAndLast},
                 "male,PERSON,OTHER", "male", kMaleLines, "male"},
        LoopCase{"CodesTop", GlobalCodes, "", {"male"}, {Top}, "", "male", "before", "male"},
        // A comma in the words (here inside a regular expression) must not read as a dat name.
        LoopCase{"CommaInWords", GlobalFields, "pers[o,]n", {}, {SelectFirstAndLast},
                 "pers[o ]n,PERSON,HOUSE", "pers[o,]n",
                 "(PERSON), Persons (people) , found with 'pers[o,]n' in field labels.\r"
                 "(HOUSE), Households , found with 'pers[o,]n' in field labels.",
                 "pers[o,]n"},
        // One dat: FieldLabelsSearch empties a given text, CodeLabelsSearchInFile does not.
        LoopCase{"DatGivenSelect", DatFields, "person", {}, {SelectFirstAndLast}, kAll, "person", "before", "person"},
        LoopCase{"DatPromptSelect", DatFields, "", {"person"}, {SelectFirstAndLast}, kAll, "person", "before",
                 "person"},
        LoopCase{"DatSelectNone", DatFields, "person", {}, {SelectNone}, "", "person", "before", "person"},
        LoopCase{"DatTop", DatFields, "person", {}, {Top}, "", "person", "before", "person"},
        LoopCase{"DatCancel", DatFields, "person", {}, {Cancel}, "", "person", "before", "person"},
        LoopCase{"DatAgainCancelPrompt", DatFields, "person", {std::nullopt}, {Again}, "", "", "before", ""},
        LoopCase{"CodesAgainCancelPrompt", DatCodes, "alpha", {std::nullopt}, {Again}, "", "alpha", "before", ""},
        LoopCase{"CodesAgainSelect", DatCodes, "alpha", {"male"}, {Again, SelectFirstAndLast}, "SEX", "male",
                 "before", "male"},
        LoopCase{"CodesCancel", DatCodes, "", {"alpha"}, {Cancel}, "", "alpha", "before", "alpha"}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// The first showing uses the given "person" without asking. Again then asks once, offering
// "person", and the answer "sex" replaces the in/out text even though the next showing is
// cancelled.
TEST_F(UsageTest, SearchAgainOffersTheLastWords) {
  prompts.answer(prompt::OK, "sex");
  harness::ScriptedForms forms;
  forms.expect("FlbSrch", [](QDialog& d) { harness::click(&d, "SearchAgain"); });
  forms.expect("FlbSrch", [](QDialog& d) { harness::click(&d, "Cancel"); });
  std::string s = "person";
  usage.FieldLabelsSearch(datUsage(), 0, s, false, false, "T", 1, "");
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.prompts[0].initial, "person");
  EXPECT_EQ(prompts.prompts[0].text, "Enter search strings separated by spaces:");
  EXPECT_EQ(s, "sex");
}

// No form is scripted: cancelling the first prompt ends the search with an empty result before any
// dialog shows.
TEST_F(UsageTest, CodeLabelPromptCarriesTheNote) {
  prompts.answer(prompt::Cancel);
  std::string s, found;
  EXPECT_EQ(usage.GlobalCodeLabelsSearch(set->Usage(), s, false, "T", 1, "", found), "");
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.prompts[0].text,
            "Note: This search will be conducted on labels for the possible codes which this data can "
            "contain. Fields may be found which were originally designed to contain a particular code "
            "and label but the code is NOT present in the data.  This is not an error.  No records "
            "will be found in this case. To continue, enter one or more search strings separated by "
            "spaces and click OK.");
}

// The object is created by its registered name. The lower-case method name shows that late-bound
// names are matched regardless of case, and the seventh argument, the found list, is written back
// into args.
TEST_F(UsageTest, LateBoundSearchWritesItsTextsBack) {
  auto u = automation::createObject("NOLKInProcessDLL.Usage");
  harness::ScriptedForms forms;
  forms.expect("GFlbSrch", [](QDialog& d) { act(d, SelectFirstAndLast); });
  std::vector<automation::Variant> args{set->Usage(), std::string("person"), false, std::string("T"),
                                        int16_t(1), std::string(""), std::string("")};
  automation::Variant r = u->invoke("globalfieldlabelssearch", automation::CallKind::Method, args);
  EXPECT_EQ(r.toString(), "person,PERSON,HOUSE");
  EXPECT_EQ(args[6].toString(), kPersonLines);

  EXPECT_TRUE(automation::call(u, "IsField", datUsage(), std::string("AGE[2]")).toBool());
  auto c = std::make_shared<automation::Collection>();
  // The collection is passed as an object pointer, so the late-bound member fills the same
  // collection checked next.
  automation::call(u, "GetFieldsAndLabels", datUsage(), std::string("w"), automation::ObjectPtr(c));
  EXPECT_EQ(c->Count(), 1);
  automation::call(u, "EmptyCollection", automation::ObjectPtr(c));
  EXPECT_EQ(c->Count(), 0);
  // The assistants are installed with the library: late bound, the query assistant shows.
  forms.expect("QueryAssistance", [](QDialog& d) { harness::click(&d, "Cancel"); });
  // Cancelling the query assistant gives an empty result.
  EXPECT_EQ(automation::call(u, "QueryAssist", datUsage(), automation::ObjectPtr(c), false,
                             std::string("T"), int16_t(1), std::string(""))
                .toString(),
            "");
}

// ---------------------------------------------------------------------------------------------
// The one-dat search dialogs themselves

TEST_F(UsageTest, DatSearchStatusTextsAndButtons) {
  // Each row fixes the search kind, the selection limit and ShowSearchAll, then checks the texts.
  // A nonzero SelectingCount gives "Select no more than N", and zero gives "one or more". A code
  // search with no limit reports fields. SearchAll shows for code searches or when asked for.
  // SelectButton's tip is empty just for code searches.
  struct Case {
    bool codes;
    int16_t count;
    bool showTop;
    const char* words;
    std::string status;
    bool topVisible;
  } cases[] = {
      {false, 2, false, "person", "3 field(s) found containing 'person'. Select no more than 2 fields.", false},
      {false, 0, true, "person", "3 field(s) found containing 'person'. Select one or more fields.", true},
      {true, 1, false, "alpha",
       "1 code(s) found containing 'alpha' in their code labels. Select no more than 1 code(s).", true},
      {true, 0, false, "alpha", "1 field(s) found containing 'alpha'. Select one or more fields.", true},
      {false, 0, false, "nowhere", "0 field(s) found containing 'nowhere'. Select one or more fields.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // load takes its words from dialogState().LastSearch, which is why each row sets it first.
    nolk::dialogState().LastSearch = c.words;
    nolk::LabelSearch d(c.codes);
    d.DatUsage = datUsage();
    d.SelectingCount = c.count;
    d.ShowSearchAll = c.showTop;
    d.Tips = true;
    d.load();
    d.show();
    EXPECT_EQ(harness::child<QLabel>(&d, "SSPanel1")->text().toStdString(), c.status);
    EXPECT_EQ(harness::child<QListWidget>(&d, "List1")->toolTip().toStdString(), c.status);
    EXPECT_EQ(harness::find(&d, "SearchAll")->isVisible(), c.topVisible);
    EXPECT_EQ(harness::find(&d, "SelectButton")->toolTip().isEmpty(), c.codes);
  }
}

// A field-label search for "person" that lets one field be chosen, shown.
void openPersonSearchOfOne(nolk::LabelSearch& d, int32_t datUsage) {
  // SelectingCount 1 makes any second selected row go over the limit.
  d.DatUsage = datUsage;
  nolk::dialogState().LastSearch = "person";
  d.SelectingCount = 1;
  d.load();
  d.show();
}

TEST_F(UsageTest, DatSearchLimitUndoesTheClickThatGoesOver) {
  nolk::LabelSearch d(false);
  openPersonSearchOfOne(d, datUsage());
  auto* list = harness::child<QListWidget>(&d, "List1");
  // A plain click selects one row and raises no box.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
  EXPECT_EQ(prompts.prompts.size(), 0u);
  // A Ctrl-click adding a second row goes over the limit of 1. A box captioned "nolk" says so, and
  // the added row is deselected, leaving only row 0.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    list->visualItemRect(list->item(1)).center());
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), "Only 1 items may be selected.");
  EXPECT_EQ(prompts.prompts[0].caption.value_or(""), "nolk");
  EXPECT_TRUE(list->item(0)->isSelected());
  EXPECT_FALSE(list->item(1)->isSelected());
  // A Shift-click over a range keeps no more than the limit either.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    list->visualItemRect(list->item(2)).center());
  EXPECT_EQ(list->selectedItems().size(), 1);
}

// The keys that grow a selection meet the limit and its box as a click does.
TEST_F(UsageTest, DatSearchLimitHoldsForTheKeysThatGrowTheSelection) {
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } cases[] = {{"Shift+Down", Qt::Key_Down, Qt::ShiftModifier},
               {"Shift+End", Qt::Key_End, Qt::ShiftModifier},
               {"Ctrl+A", Qt::Key_A, Qt::ControlModifier}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row expects exactly one box, so the prompts from the previous row are cleared first.
    prompts.clear();
    nolk::dialogState().LastSearch = "person";
    nolk::LabelSearch d(false);
    d.DatUsage = datUsage();
    d.SelectingCount = 1;
    d.load();
    d.show();
    auto* list = harness::child<QListWidget>(&d, "List1");
    // "person" hits three fields, so every key has rows it could add.
    ASSERT_GE(list->count(), 3);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_TRUE(prompts.prompts.empty());
    QTest::keyClick(list, c.key, c.modifiers);
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.lastText(), "Only 1 items may be selected.");
    EXPECT_EQ(list->selectedItems().size(), 1);
  }
}

TEST_F(UsageTest, DatSearchFailureIsToldAndTheDialogStays) {
  // A dat usage that names nothing: the field-label list cannot be opened.
  nolk::dialogState().LastSearch = "person";
  nolk::LabelSearch d(false);
  d.DatUsage = 999999;
  d.load();
  // The failure is told in a single prompt from load, and the list stays empty.
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(harness::child<QListWidget>(&d, "List1")->count(), 0);
}

// With no hit the status says so. Confirming with OpenDocuments returns "", writes "" to found,
// and leaves the prompted words in s.
TEST_F(UsageTest, SetWideSearchWithNoHit) {
  prompts.answer(prompt::OK, "nowhere");
  harness::ScriptedForms forms;
  forms.expect("GFlbSrch", [](QDialog& d) {
    EXPECT_EQ(harness::child<QLabel>(&d, "SSPanel1")->text().toStdString(),
              "\"nowhere\" found no files.  Click Search again to retry.");
    harness::click(&d, "OpenDocuments");
  });
  std::string s, found = "before";
  EXPECT_EQ(usage.GlobalFieldLabelsSearch(set->Usage(), s, true, "T", 1, "", found), "");
  EXPECT_EQ(found, "");
  EXPECT_EQ(s, "nowhere");
}

}  // namespace
