// The worksheet open dialog, the footnotes dialog and the recode list, driven by scripted forms and
// prompts.
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>

#include <map>

#include "Globals.h"
#include "WorksheetDialogs.h"
#include "automation.h"
#include "forms_harness.h"
#include "tabctl.h"

using nolk2::WorksheetOpen;

namespace {

// Each test starts with the Qt application in place and the nolk2 globals reset, and resets them
// again afterwards. The tests set DialogResultCode, DialogResultText and CurrentTab, and these
// would otherwise carry into the next test.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    nolk2::resetGlobals();
  }
  void TearDown() override { nolk2::resetGlobals(); }

  // Reads the items of the dialog's "Format" combo box in their order, so a test can compare the
  // whole list at once, including an empty one.
  static std::vector<std::string> formatList(QDialog& d) {
    std::vector<std::string> out;
    auto* list = harness::child<QComboBox>(&d, "Format");
    for (int i = 0; i < list->count(); ++i) out.push_back(list->itemText(i).toStdString());
    return out;
  }
  // Keeps only the prompts of kind Message, in the order they were raised. File-picker and other
  // prompts that the scripts answer are left out.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const prompt::Prompt& p : prompts.prompts)
      if (p.kind == prompt::Kind::Message) out.push_back(p.text);
    return out;
  }
  void setName(QDialog& d, const std::string& name) {
    harness::child<QLineEdit>(&d, "FileName")->setText(QString::fromStdString(name));
  }

  harness::TempDir dir;
  // prompts records every prompt raised and hands out, in order, the answers queued with answer().
  // forms runs the callback queued with expect() against the dialog of that name when it is shown.
  harness::ScriptedSink prompts;
  harness::ScriptedForms forms;
};

// The extension is matched in any case (".VTS", ".Txt"). For "dir.x/a.xls" only the last dot
// counts, not the one in the folder name. A name with no extension gets index 0 and the full list
// of six, while an unknown one such as ".DOC" also gets 0 but an empty list.
TEST_F(Dialogs, TheExtensionPicksTheFirstTypeAndNarrowsTheFormatList) {
  struct Case {
    const char* name;
    int index;
    std::vector<std::string> list;
  } cases[] = {
      {"REPORT.VTS", 1, {"Formula One format", "Formula One v.3 format"}},
      {"dir.x/a.xls", 3, {"Excel 5.0 format", "Excel 4.0 format"}},
      {"notes.Txt", 5, {"Tab-delimited text file", "Tab-delimited text file values only"}},
      {"REPORT", 0,
       {"Formula One format", "Formula One v.3 format", "Excel 5.0 format", "Excel 4.0 format",
        "Tab-delimited text file", "Tab-delimited text file values only"}},
      {"REPORT.DOC", 0, {}},
  };
  WorksheetOpen d;
  EXPECT_EQ(formatList(d).size(), 6u);  // on load: all six, the first selected
  EXPECT_EQ(harness::child<QComboBox>(&d, "Format")->currentIndex(), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(WorksheetOpen::ExtensionIndex(c.name, false), c.index) << c.name;
    d.FillFormatList(c.name);
    EXPECT_EQ(formatList(d), c.list) << c.name;
  }
  EXPECT_TRUE(messages().empty());
  // With true as its second argument, ExtensionIndex raises the "Undefined extension" message for
  // a name without an extension; with false (as in the loop above) it stays silent.
  EXPECT_EQ(WorksheetOpen::ExtensionIndex("REPORT", true), 0);
  EXPECT_EQ(messages(), std::vector<std::string>{"Undefined extension...please select .xls, .vts or .txt files."});
}

// The first four clicks on Open each fail on one check, in this order: no name, unknown extension,
// missing file, no format selected (index -1). Each gives exactly one message, and the dialog
// stays open.
TEST_F(Dialogs, OpenChecksTheNameTheExtensionTheFileAndTheFormatBeforeItReturnsTheType) {
  std::string xls = dir.file("A.XLS");
  harness::writeFile(xls, "x");
  forms.expect("WorksheetOpen", [&](QDialog& d) {
    harness::click(&d, "OpenButton");
    setName(d, dir.file("REPORT.DOC"));
    harness::click(&d, "OpenButton");
    setName(d, dir.file("missing.vts"));
    harness::click(&d, "OpenButton");
    setName(d, xls);
    harness::child<QComboBox>(&d, "Format")->setCurrentIndex(-1);
    harness::click(&d, "OpenButton");
    EXPECT_TRUE(d.isVisible());
    // Picked, the file's types are listed; the first is taken when the list is left alone.
    prompts.answer(prompt::OK, xls);
    harness::click(&d, "Browse");
    harness::click(&d, "OpenButton");
  });
  // Preset to 99 so that the check below shows the dialog really wrote the code: 4 for the first
  // Excel format and, in the second run, 2 for the second.
  nolk2::DialogResultCode = 99;
  nolk2::ShowWorksheetOpen();
  EXPECT_EQ(messages(), (std::vector<std::string>{"No filename specified.",
                                                  "Undefined extension...please select .xls, .vts or .txt files.",
                                                  dir.file("missing.vts") + " cannot be found.",
                                                  "No format is selected."}));
  EXPECT_EQ(nolk2::DialogResultText, xls);
  EXPECT_EQ(nolk2::DialogResultCode, 4);

  forms.expect("WorksheetOpen", [&](QDialog& d) {
    prompts.answer(prompt::OK, xls);
    harness::click(&d, "Browse");
    harness::child<QComboBox>(&d, "Format")->setCurrentIndex(1);
    harness::click(&d, "OpenButton");
  });
  nolk2::ShowWorksheetOpen();
  EXPECT_EQ(nolk2::DialogResultCode, 2);
}

// The three queued answers are used in order: the picker returns REPORT.DOC, the "Undefined
// extension" message is acknowledged, and the picker is shown again and returns b.txt. The name
// box therefore ends up holding the .txt file with its two formats.
TEST_F(Dialogs, BrowsingAsksAgainForAnUnknownTypeAndACancelledPickerEmptiesTheName) {
  std::string doc = dir.file("REPORT.DOC"), txt = dir.file("b.txt");
  harness::writeFile(doc, "x");
  harness::writeFile(txt, "x");
  forms.expect("WorksheetOpen", [&](QDialog& d) {
    prompts.answer(prompt::OK, doc).answer(prompt::OK).answer(prompt::OK, txt);
    harness::click(&d, "Browse");
    EXPECT_EQ(harness::child<QLineEdit>(&d, "FileName")->text().toStdString(), txt);
    EXPECT_EQ(formatList(d), (std::vector<std::string>{"Tab-delimited text file", "Tab-delimited text file values only"}));
    prompts.answer(prompt::Cancel);
    harness::click(&d, "Browse");
    EXPECT_TRUE(harness::child<QLineEdit>(&d, "FileName")->text().isEmpty());
    harness::click(&d, "OpenButton");
    harness::click(&d, "CancelButton");
  });
  // The stale values show what Cancel does: the text is emptied, while the code keeps whatever it
  // held before (7).
  nolk2::DialogResultText = "stale";
  nolk2::DialogResultCode = 7;
  nolk2::ShowWorksheetOpen();
  EXPECT_EQ(messages(), (std::vector<std::string>{"Undefined extension...please select .xls, .vts or .txt files.",
                                                  "No filename specified."}));
  EXPECT_EQ(nolk2::DialogResultText, "");
  EXPECT_EQ(nolk2::DialogResultCode, 7);
}

// A path typed into the name box opens without a picker: clicking into the box to type puts the
// caret there and nothing more; the box has the focus as the dialog opens.
TEST_F(Dialogs, ATypedPathOpensWithoutAPicker) {
  const std::string vts = dir.file("report.vts");
  harness::writeFile(vts, "x");
  bool focused = false;
  forms.expect("WorksheetOpen", [&](QDialog& d) {
    auto* name = harness::child<QLineEdit>(&d, "FileName");
    // Focus is read before any click, so it proves the name box has the focus as the dialog opens.
    focused = d.focusWidget() == name;
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(name, QString::fromStdString(vts));
    harness::click(&d, "OpenButton");
  });
  nolk2::ShowWorksheetOpen();
  EXPECT_TRUE(focused);
  // No prompt at all means the mouse click into the box opened no picker. The typed .vts path
  // gives code 1.
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
  EXPECT_EQ(nolk2::DialogResultText, vts);
  EXPECT_EQ(nolk2::DialogResultCode, 1);
}

// leave() sends a FocusOut event straight to the name box, as when the user tabs away. An unknown
// extension keeps all six formats. A name with no extension after "notes.txt" keeps the narrowed
// list of two rather than restoring six, and no message is raised.
TEST_F(Dialogs, LeavingTheNameBoxNarrowsTheListOnlyForAKnownExtension) {
  WorksheetOpen d;
  auto* name = harness::child<QLineEdit>(&d, "FileName");
  auto leave = [&] {
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(name, &out);
  };
  name->setText("notes.doc");
  leave();
  EXPECT_EQ(formatList(d).size(), 6u);
  name->setText("notes.txt");
  leave();
  EXPECT_EQ(formatList(d), (std::vector<std::string>{"Tab-delimited text file", "Tab-delimited text file values only"}));
  name->setText("notes");
  leave();
  EXPECT_EQ(formatList(d).size(), 2u);
  EXPECT_TRUE(messages().empty());
}

// A Tab control reached by member name: the footnote properties and the recode definitions.
class FakeTab : public QObject, public automation::Object {
 public:
  // Answers the recode members from recodes, requiring a true second argument for
  // IthRecodeDefinition. A property put stores the value and records the member's name in puts.
  // Any other call reads props, where operator[] adds an empty entry for a name not yet there.
  automation::Variant invoke(std::string_view member, automation::CallKind kind,
                             std::vector<automation::Variant>& args) override {
    std::string m(member);
    if (m == "RecodeDefinitionCount") return automation::Variant(static_cast<int32_t>(recodes.size()));
    if (m == "IthRecodeDefinition") {
      EXPECT_TRUE(args.at(1).toBool());
      // args.at(0) is the index. at() throws if the dialog asks past the end of recodes.
      return automation::Variant(recodes.at(static_cast<size_t>(args.at(0).toLong())));
    }
    if (kind == automation::CallKind::PropertyPut) {
      props[m] = args.at(0).toString();
      puts.push_back(m);
      return {};
    }
    return automation::Variant(props[m]);
  }
  std::map<std::string, std::string> props;
  std::vector<std::string> puts;
  std::vector<std::string> recodes;
};

// The tabs are indexed 0 for denominator unavailable, 1 for quantity zero and 2 for unreliable
// rate, each with an ID(i) and a Text(i) field. Cancel after editing every field must leave props
// as it was and write nothing.
TEST_F(Dialogs, FootnotesAreWrittenBackInOrderOnAcceptAndNotAtAllOnCancel) {
  auto tab = std::make_shared<FakeTab>();
  tab->props = {{"FTDenominatorUnavailableID", "d"}, {"FTDenominatorUnavailable", "Denominator unavailable."},
                {"FTQuantityZeroID", "-"}, {"FTQuantityZero", "Quantity zero."},
                {"FTStatisticallyUnreliableRateID", "*"}, {"FTStatisticallyUnreliableRate", "Rate based on few records."}};
  nolk2::CurrentTab = tab.get();
  auto field = [](QDialog& d, const char* base, int i) {
    return harness::child<QLineEdit>(&d, forms::arrayName(QString::fromLatin1(base), i));
  };
  forms.expect("Footnotes", [&](QDialog& d) {
    EXPECT_EQ(harness::child<QTabWidget>(&d, "Tabs")->tabText(1), "Quantity zero");
    EXPECT_EQ(field(d, "ID", 2)->text(), "*");
    EXPECT_EQ(field(d, "Text", 1)->text(), "Quantity zero.");
    for (int i = 0; i < 3; ++i) {
      field(d, "ID", i)->setText("x");
      field(d, "Text", i)->setText("changed");
    }
    harness::click(&d, "CancelButton");
  });
  auto before = tab->props;
  nolk2::ShowFootnotes();
  EXPECT_EQ(tab->props, before);
  EXPECT_TRUE(tab->puts.empty());

  // Accept writes all six properties, ID before text for each tab, unchanged ones included. A
  // cleared text is written as an empty string.
  forms.expect("Footnotes", [&](QDialog& d) {
    field(d, "Text", 0)->clear();
    field(d, "ID", 1)->setText("0");
    harness::click(&d, "AcceptButton");
  });
  nolk2::ShowFootnotes();
  EXPECT_EQ(tab->puts, (std::vector<std::string>{"FTDenominatorUnavailableID", "FTDenominatorUnavailable",
                                                 "FTQuantityZeroID", "FTQuantityZero",
                                                 "FTStatisticallyUnreliableRateID", "FTStatisticallyUnreliableRate"}));
  EXPECT_EQ(tab->props["FTDenominatorUnavailable"], "");
  EXPECT_EQ(tab->props["FTQuantityZeroID"], "0");
  // A third showing reads back what Accept wrote. Escape closes it, and nothing after that is
  // checked.
  forms.expect("Footnotes", [&](QDialog& d) {
    EXPECT_EQ(field(d, "ID", 1)->text(), "0");
    EXPECT_EQ(field(d, "Text", 0)->text(), "");
    harness::key(&d, Qt::Key_Escape);
  });
  nolk2::ShowFootnotes();
}

// The real tab control is used here, so the dialog has to find the footnote properties by member
// name. Values set through its setters appear in the fields, and unedited ones such as
// FTQuantityZeroID come back unchanged.
TEST_F(Dialogs, TheFootnotesDialogWorksOnTheTabControlByItsMemberNames) {
  auto tab = std::make_shared<tabctl::Tab>();
  tab->setFTQuantityZeroID("-");
  tab->setFTStatisticallyUnreliableRate("Rate based on fewer than 20 records.");
  nolk2::CurrentTab = tab.get();
  forms.expect("Footnotes", [&](QDialog& d) {
    EXPECT_EQ(harness::child<QLineEdit>(&d, "ID(1)")->text(), "-");
    EXPECT_EQ(harness::child<QLineEdit>(&d, "Text(2)")->text(), "Rate based on fewer than 20 records.");
    harness::child<QLineEdit>(&d, "ID(0)")->setText("n/a");
    harness::child<QLineEdit>(&d, "Text(2)")->clear();
    harness::click(&d, "AcceptButton");
  });
  nolk2::ShowFootnotes();
  EXPECT_EQ(tab->FTDenominatorUnavailableID(), "n/a");
  EXPECT_EQ(tab->FTQuantityZeroID(), "-");
  EXPECT_EQ(tab->FTStatisticallyUnreliableRate(), "");
}

// This runs once with no definitions and once with two. The box is always read-only and shows the
// definitions joined with nothing between them; the second's trailing CR LF appears as a single
// LF.
TEST_F(Dialogs, TheRecodeListRunsTheDefinitionsTogetherInALockedBox) {
  auto tab = std::make_shared<FakeTab>();
  nolk2::CurrentTab = tab.get();
  for (auto defs : {std::vector<std::string>{}, std::vector<std::string>{"AGEG = recode(AGE; 1-5=1)", "SEXR = recode(SEX)\r\n"}}) {
    tab->recodes = defs;
    forms.expect("RecodeList", [&](QDialog& d) {
      auto* box = harness::child<QPlainTextEdit>(&d, "Recodes");
      EXPECT_TRUE(box->isReadOnly());
      EXPECT_EQ(box->toPlainText().toStdString(),
                defs.empty() ? "" : "AGEG = recode(AGE; 1-5=1)SEXR = recode(SEX)\n");
      harness::click(&d, "CloseButton");
    });
    nolk2::ShowRecodeList();
  }
}

}  // namespace
