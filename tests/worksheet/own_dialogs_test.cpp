// The worksheet's own dialogs on the selection, answered by scripted forms and prompts.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>

#include <cstdlib>

#include "forms_harness.h"
#include "worksheet.h"

using worksheet::Worksheet;

namespace {

class OwnDialogs : public ::testing::Test {
 protected:
  // app is declared first, so it is built before ws. The Qt application therefore exists before
  // the Worksheet widget is constructed.
  struct App {
    App() { harness::qtApp(); }
  } app;
  // Writes texts down column col from row 1. A text that strtod reads to its end becomes a number,
  // anything else a text: "1234.5" and "10" are numbers, "x" and "C" are texts. The empty check is
  // needed because strtod on "" also stops at the terminator.
  void column(int col, std::vector<std::string> texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      ws.setActiveCell(static_cast<int>(i) + 1, col);
      if (char* end = nullptr; std::strtod(texts[i].c_str(), &end), *end == '\0' && !texts[i].empty())
        ws.setNumber(std::strtod(texts[i].c_str(), nullptr));
      else
        ws.setText(texts[i]);
    }
  }
  // Gives the shown text of rows 1 to rows, so numbers appear in their formats.
  std::vector<std::string> columnText(int col, int rows) const {
    std::vector<std::string> out;
    for (int r = 1; r <= rows; ++r) out.push_back(ws.text(r, col));
    return out;
  }
  harness::ScriptedSink prompts;
  harness::ScriptedForms forms;
  Worksheet ws;
};

// setSelection(1, 1, 2, 1) covers rows 1 and 2 of column 1, so row 3 keeps its text and its
// alignment of 1. The quoted "*" in the format is printed before the number. Widths are in 256ths,
// so 20 gives 20 * 256.
TEST_F(OwnDialogs, FormatAlignmentAndWidthApplyToTheWholeSelectionAndCancelChangesNothing) {
  column(1, {"1234.5", "2", "x"});
  ws.setSelection(1, 1, 2, 1);
  forms.expect("NumberFormat", [](QDialog& d) {
    harness::child<QComboBox>(&d, "FormatText")->setEditText("\"*\"#0.00");
    harness::click(&d, "OK");
  });
  EXPECT_TRUE(ws.formatDlg());
  EXPECT_EQ(columnText(1, 3), (std::vector<std::string>{"*1234.50", "*2.00", "x"}));
  forms.expect("Alignment", [](QDialog& d) {
    harness::child<QRadioButton>(&d, "Center")->setChecked(true);
    harness::click(&d, "OK");
  });
  EXPECT_TRUE(ws.alignDlg());
  EXPECT_EQ(ws.hAlign(2, 1), 3);
  EXPECT_EQ(ws.hAlign(3, 1), 1);
  forms.expect("ColumnWidth", [](QDialog& d) {
    harness::child<QSpinBox>(&d, "Width")->setValue(20);
    harness::click(&d, "Cancel");
  });
  EXPECT_FALSE(ws.colWidthDlg());
  EXPECT_EQ(ws.colWidth(1), Worksheet::kDefaultWidth);
  ws.setSelection(1, 2, 1, 3);
  forms.expect("ColumnWidth", [](QDialog& d) {
    harness::child<QSpinBox>(&d, "Width")->setValue(20);
    harness::click(&d, "OK");
  });
  EXPECT_TRUE(ws.colWidthDlg());
  EXPECT_EQ(ws.colWidth(3), 20 * 256);
  EXPECT_EQ(ws.colWidth(1), Worksheet::kDefaultWidth);
}

// The active cell's 240 twips reach the font prompt as 12 points (twips / 20), and the chosen 14
// points come back as 280 twips. Cancelling the font or print set-up prompt returns false and
// changes no font.
TEST_F(OwnDialogs, TheFontDialogStartsFromTheActiveCellsFontAndSetsTheSelections) {
  xls::Font start;
  start.name = "Courier New";
  start.twips = 240;
  ws.setActiveCell(2, 2);
  ws.setCellFont(start);
  ws.setSelection(2, 2, 3, 2);
  QFont chosen(QStringLiteral("DejaVu Serif"), 14);
  chosen.setItalic(true);
  prompts.answer(prompt::OK, chosen.toString().toStdString());
  EXPECT_TRUE(ws.fontDlg());
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.prompts[0].kind, prompt::Kind::Font);
  QFont initial;
  initial.fromString(QString::fromStdString(prompts.prompts[0].initial));
  EXPECT_EQ(initial.family(), "Courier New");
  EXPECT_EQ(initial.pointSize(), 12);
  for (int r : {2, 3}) {
    EXPECT_EQ(ws.cellFont(r, 2).name, "DejaVu Serif");
    EXPECT_EQ(ws.cellFont(r, 2).twips, 280);
    EXPECT_TRUE(ws.cellFont(r, 2).italic);
  }
  prompts.answer(prompt::Cancel);
  EXPECT_FALSE(ws.fontDlg());
  prompts.answer(prompt::Cancel);
  EXPECT_FALSE(ws.printSetupDlg());
  EXPECT_EQ(ws.cellFont(2, 2).name, "DejaVu Serif");
}

// Sorting by column 1 puts numbers first by value (2 before 10), then texts in any case (a, b, C).
// Column 2 moves with its rows, giving 5, 3, 2, 1, 4.
TEST_F(OwnDialogs, SortingMovesWholeRowsOfTheSelectionByTheKeyColumn) {
  column(1, {"b", "a", "10", "C", "2"});
  column(2, {"1", "2", "3", "4", "5"});
  ws.setSelection(1, 1, 5, 2);
  forms.expect("Sort", [](QDialog& d) {
    harness::child<QSpinBox>(&d, "KeyColumn")->setValue(1);
    harness::click(&d, "OK");
  });
  EXPECT_TRUE(ws.sortDlg());
  EXPECT_EQ(columnText(1, 5), (std::vector<std::string>{"2", "10", "a", "b", "C"}));
  EXPECT_EQ(columnText(2, 5), (std::vector<std::string>{"5", "3", "2", "1", "4"}));
}

// "ZZZ9" is refused with one message and the dialog is shown again. Lower-case "ab12" is accepted:
// AB is column 26 + 2 = 28, row 12.
TEST_F(OwnDialogs, GoToAsksAgainUntilTheReferenceIsACell) {
  forms.expect("GoTo", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "Reference")->setText("ZZZ9");
    harness::click(&d, "OK");
  });
  forms.expect("GoTo", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "Reference")->setText("ab12");
    harness::click(&d, "OK");
  });
  EXPECT_TRUE(ws.gotoDlg());
  EXPECT_EQ(ws.activeRow(), 12);
  EXPECT_EQ(ws.activeCol(), 28);
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.prompts[0].text, "Invalid reference.");
}

// The search ignores case and starts after the active cell: from A1 it finds "Alphabet" in A4
// first, then findNext wraps round to A1. Replace changes every match in a text ("b1b1" to
// "bonebone") but leaves the number 12 alone.
TEST_F(OwnDialogs, FindWalksTheCellsRoundAndReplaceChangesOnlyTexts) {
  column(1, {"alpha", "beta", "12", "Alphabet"});
  ws.setActiveCell(1, 1);
  forms.expect("FindCell", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "FindWhat")->setText("ALPHA");
    harness::click(&d, "OK");
  });
  EXPECT_TRUE(ws.findDlg());
  EXPECT_EQ(ws.activeRow(), 4);
  EXPECT_TRUE(ws.findNext());
  EXPECT_EQ(ws.activeRow(), 1);
  forms.expect("ReplaceCell", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "FindWhat")->setText("1");
    harness::child<QLineEdit>(&d, "ReplaceWith")->setText("one");
    harness::click(&d, "OK");
  });
  ws.setActiveCell(2, 1);
  ws.setText("b1b1");
  EXPECT_TRUE(ws.replaceDlg());
  EXPECT_EQ(columnText(1, 3), (std::vector<std::string>{"alpha", "bonebone", "12"}));
  forms.expect("FindCell", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "FindWhat")->setText("gamma");
    harness::click(&d, "OK");
  });
  EXPECT_FALSE(ws.findDlg());
  EXPECT_EQ(prompts.prompts.back().text, "\"gamma\" was not found.");
}

// The first click on OK has no name, so a message appears and the second queued script runs. Type
// index 4, "Excel 4.0 format", gives type 2. Cancel is reported by throwing an Error numbered
// 20023 rather than by a return value.
TEST_F(OwnDialogs, TheSaveDialogGivesANameAndTypeOrTheCancelError) {
  harness::TempDir dir;
  forms.expect("WorksheetSave", [&](QDialog& d) {
    harness::click(&d, "OK");  // no name yet: a message, and the dialog again
  });
  forms.expect("WorksheetSave", [&](QDialog& d) {
    prompts.answer(prompt::OK, dir.file("out.xls"));
    harness::click(&d, "Browse");
    auto* types = harness::child<QComboBox>(&d, "FileType");
    std::vector<std::string> shown;
    for (int i = 0; i < types->count(); ++i) shown.push_back(types->itemText(i).toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"Formula One format", "Formula One v.3 format", "Excel 97 format",
                                               "Excel 5.0 format", "Excel 4.0 format", "Tab-delimited text file",
                                               "Tab-delimited text file values only"}));
    types->setCurrentIndex(4);
    harness::click(&d, "OK");
  });
  Worksheet::SaveChoice choice = ws.saveDlg("Saving the table.");
  EXPECT_EQ(choice.path, dir.file("out.xls"));
  EXPECT_EQ(choice.type, 2);
  forms.expect("WorksheetSave", [](QDialog& d) { harness::click(&d, "Cancel"); });
  try {
    ws.saveDlg("Saving the table.");
    ADD_FAILURE() << "no error";
  } catch (const worksheet::Error& e) {
    EXPECT_EQ(e.number(), 20023);
  }
  // The table windows ask with a title of one blank: the dialog and its file chooser say what
  // they do all the same.
  forms.expect("WorksheetSave", [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Save As");
    // The picker is answered OK with an empty name and the dialog is then cancelled, so saveDlg("
    // ") throws.
    prompts.answer(prompt::OK, "");
    harness::click(&d, "Browse");
    ASSERT_FALSE(prompts.prompts.empty());
    EXPECT_EQ(prompts.prompts.back().caption.value_or(""), "Save As");
    harness::click(&d, "Cancel");
  });
  EXPECT_THROW(ws.saveDlg(" "), worksheet::Error);
}

// The names dialog defines, moves and deletes names on a copy that OK keeps; bad names and
// references are refused with a message; the names survive our own file.
TEST_F(OwnDialogs, DefinedNamesAreEditedInTheirDialogAndKeptInTheFile) {
  // The selection B2:C4 is offered as the starting reference. Of the seven definitions, "B12" and
  // "1st" are refused as names, "A0" and "IW1" as references, and "TOTALS" takes the place of
  // "Totals".
  ws.setSelection(2, 2, 4, 3);
  auto define = [](QDialog& d, const char* name, const char* ref) {
    harness::child<QLineEdit>(&d, "Name")->setText(name);
    harness::child<QLineEdit>(&d, "Reference")->setText(ref);
    harness::click(&d, "Define");
  };
  std::vector<std::string> listed;
  forms.expect("DefinedNames", [&](QDialog& d) {
    EXPECT_EQ(harness::child<QLineEdit>(&d, "Reference")->text(), "B2:C4");
    define(d, "Totals", "d7:b2");
    define(d, "area_1", "A1");
    define(d, "TOTALS", "C3");  // the same name in other case: moved
    define(d, "B12", "A1");      // a cell reference
    define(d, "1st", "A1");
    define(d, "ok", "A0");
    define(d, "big", "IW1");     // column 257
    auto* list = harness::child<QListWidget>(&d, "Names");
    for (int i = 0; i < list->count(); ++i) listed.push_back(list->item(i)->text().toStdString());
    harness::click(&d, "OK");
  });
  EXPECT_TRUE(ws.namesDlg());
  EXPECT_EQ(listed, (std::vector<std::string>{"area_1\tA1", "TOTALS\tC3"}));
  std::vector<std::string> messages;
  for (const prompt::Prompt& p : prompts.prompts) messages.push_back(p.text);
  EXPECT_EQ(messages, (std::vector<std::string>{"Invalid name.", "Invalid name.", "Invalid reference.",
                                                 "Invalid reference."}));
  ASSERT_EQ(ws.definedNames().size(), 2u);
  // Names are kept zero-based: TOTALS at C3 is stored as row 2, column 2 for both corners.
  const worksheet::DefinedName& t = ws.definedNames()[1];
  EXPECT_EQ(std::vector<int>({t.r1, t.c1, t.r2, t.c2}), std::vector<int>({2, 2, 2, 2}));

  // The deletion and the new definition are made on the dialog's copy. Cancel therefore returns
  // false and leaves both names in place.
  forms.expect("DefinedNames", [&](QDialog& d) {
    harness::child<QListWidget>(&d, "Names")->setCurrentRow(1);
    EXPECT_EQ(harness::child<QLineEdit>(&d, "Name")->text(), "TOTALS");
    harness::click(&d, "Delete");
    define(d, "more", "A1:B2");
    harness::click(&d, "Cancel");
  });
  EXPECT_FALSE(ws.namesDlg());
  EXPECT_EQ(ws.definedNames().size(), 2u);
  // defineName takes one-based corners, so column 256 is read back as c2 = 255. A name that is a
  // cell reference, such as "A1", throws.
  ws.defineName("wide", 1, 1, 3, 256);
  EXPECT_THROW(ws.defineName("A1", 1, 1, 1, 1), worksheet::Error);

  harness::TempDir dir;
  ws.write(dir.file("n.vts"), worksheet::kVts);
  Worksheet back;
  back.read(dir.file("n.vts"), worksheet::kVts);
  ASSERT_EQ(back.definedNames().size(), 3u);
  EXPECT_EQ(back.definedNames()[2].name, "wide");
  EXPECT_EQ(back.definedNames()[2].c2, 255);
  // The first damaged file names a definition "A1", a cell reference. Every one of them must fail,
  // and after each failed read back still holds the three names it read before.
  const char* damaged[] = {"name\tA1\t0\t0\t0\t0", "name\tx\t5\t0\t4\t0", "name\tb\t0\t0\t0\t0\nname\tA_\t0\t0\t0\t0"};
  for (const char* lines : damaged) {
    harness::writeFile(dir.file("bad.vts"), std::string("VTS\t1\n") + lines + "\nend\n");
    EXPECT_THROW(back.read(dir.file("bad.vts"), worksheet::kVts), worksheet::Error) << lines;
  }
  EXPECT_EQ(back.definedNames().size(), 3u);
}

// The default font reaches every cell that is in it, also cells formatted or made later, and
// survives our own file; a font set on purpose stays.
TEST_F(OwnDialogs, TheDefaultFontChangesTheCellsInItAndIsKeptInTheFile) {
  column(1, {"plain", "2"});
  ws.setActiveCell(2, 1);
  ws.setNumberFormat("#0.00");
  xls::Font courier;
  courier.name = "Courier New";
  ws.setActiveCell(3, 1);
  ws.setCellFont(courier);
  // Before the change, the prompt starts from the sheet's default font, Arial 10. The 11 points
  // chosen become 220 twips in the cells.
  prompts.answer(prompt::OK, QFont(QStringLiteral("DejaVu Serif"), 11).toString().toStdString());
  EXPECT_TRUE(ws.defaultFontDlg());
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.prompts[0].kind, prompt::Kind::Font);
  EXPECT_TRUE(QString::fromStdString(prompts.prompts[0].initial).startsWith("Arial,10,"));
  ws.setActiveCell(4, 1);
  ws.setNumberFormat("#,##0");
  // Row 1 was written before the change, row 2 was formatted before it, row 4 was formatted after
  // it and row 50 was never touched. All report the new default, while row 3 keeps its own Courier
  // New.
  for (int r : {1, 2, 4, 50}) {
    EXPECT_EQ(ws.cellFont(r, 1).name, "DejaVu Serif") << r;
    EXPECT_EQ(ws.cellFont(r, 1).twips, 220) << r;
  }
  EXPECT_EQ(ws.cellFont(3, 1).name, "Courier New");
  prompts.answer(prompt::Cancel);
  EXPECT_FALSE(ws.defaultFontDlg());
  EXPECT_EQ(ws.defaultFont().name, "DejaVu Serif");

  harness::TempDir dir;
  // The default font and the per-cell font both come back from the .vts file.
  ws.write(dir.file("f.vts"), worksheet::kVts);
  Worksheet back;
  back.read(dir.file("f.vts"), worksheet::kVts);
  EXPECT_EQ(back.defaultFont(), ws.defaultFont());
  EXPECT_EQ(back.cellFont(3, 1).name, "Courier New");
  EXPECT_EQ(back.cellFont(2, 1).name, "DejaVu Serif");
}

}  // namespace
