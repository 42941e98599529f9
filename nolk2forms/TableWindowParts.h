// What the two kinds of table window (the main program's table window and the quick-tabulation
// window) do alike with their worksheet and Tab control: the list of recodes and key fields, the
// cells written from the control's or the server's cell calls, the status texts, and the records
// command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tabctl {
class Tab;
}
namespace worksheet {
class Worksheet;
}

namespace nolk2 {

// "00012": at least `digits` digits.
std::string ZeroPadded(int64_t n, int digits);
// A count as plain decimals, without a decimal point when it is whole.
std::string PlainCount(double v);

// The recodes attached to the control ("NAME recode(FIELD)"), then the key fields of its dat
// ("NAME label").
std::vector<std::string> FieldsAndRecodesOf(tabctl::Tab& tab);

// A text cell ("r" aligns right, "l" left, anything else keeps the alignment) and a number cell
// (an empty format is "General"), each made the active cell.
void WriteTextCell(worksheet::Worksheet& sheet, int32_t row, int32_t col, const std::string& text,
                   const std::string& alignStr);
void WriteNumberCell(worksheet::Worksheet& sheet, int32_t row, int32_t col, double number,
                     const std::string& formatStr);

// What the last table build wrote into a worksheet: the box of its cells (its note below the table
// included) and the column widths it set. A table built again from a cell inside that box first takes
// all of it away, so that nothing of the last table (its cells, a stop note, the widths made for
// them) stays inside the new one. A table built elsewhere leaves the last one as it is.
class BuildTrace {
 public:
  // Before a build from (row, col): clears the last build's cells when (row, col) lies among them
  // (the text typed at (row, col) stays) and gives back the widths it set that the user has not
  // changed since; then starts the trace of this build.
  void start(worksheet::Worksheet& sheet, int32_t row, int32_t col);
  void wrote(int32_t row, int32_t col);
  // Widens the columns for the texts of rows r1..r2, columns c1..c2, noting the widths it set.
  void widenColumns(worksheet::Worksheet& sheet, int32_t r1, int32_t c1, int32_t r2, int32_t c2);
  // The sheet was cleared or read: nothing on it is the last build's any more.
  void forget();

 private:
  struct Width {
    int32_t col;
    int before, set;
  };
  bool any_ = false;
  int32_t anchorRow_ = 0, anchorCol_ = 0, top_ = 0, left_ = 0, bottom_ = 0, right_ = 0;
  std::vector<Width> widths_;
};

// For a typed text that the control took for no table: "" when it does not look like a table (it
// holds none of the table operators , # % @ * + ; $ and not the word "by" or "then"), else the
// control's parse error and where it is, as the status line shows it:
// "Not a table: Syntax error (character 12 of "#+SEX,#+AGEE")."
std::string RefusedTableText(tabctl::Tab& tab, const std::string& text);

// "Record count: 40." with, for a dat with weights, " Weight: W, label" or "  No weight selected.".
std::string RecordCountText(tabctl::Tab& tab);
// "row:00012 of 16384, col:003 of 256".
std::string CellPositionText(const worksheet::Worksheet& sheet);
// "<selection>: <count> records.", with a weight "<selection>: <count> records, weighted sum
// <sum>.", or "" without a selection. A selection whose amounts the engine reads in a real field's
// units says how it read them: "INC>=5000 read as INC>=50.00: 12 records.".
std::string FoundText(tabctl::Tab& tab);
// Where the selection takes in records that hold a compared amount's missing code ("Not stated"):
// how many, and the words that leave them out, for the window's message panel; "" otherwise.
std::string MissingTakenNote(tabctl::Tab& tab);

// Records > Select: asks to clear a current selection first (`clear` runs on Yes), lets the user
// build a record expression and makes it the control's selection, saying so when it selects
// nothing. False when the user stopped.
bool SelectRecords(tabctl::Tab& tab, const std::vector<std::string>& fieldsAndRecodes, bool tips,
                   const std::string& helpFile, const std::function<void()>& clear);

// After the control has checked a recode file. With `asking` (an attach): when the control has
// advice (overlapping categories) or readings (real codes compared with a field that has implied
// decimals, whole or with a decimal point, are read in the records' units), a box with them asks
// whether to attach the recodes as written, No being the default; true when there is nothing to
// say or the user goes on. Without (Check syntax): a warning box tells them, when there are any.
bool TellRecodeAdvice(tabctl::Tab& tab, bool asking);

// Options > Default masks: an input box (with `prompts[which]`) preset with the control's count
// (0), percent (1) or rate (2) mask; a non-empty answer becomes the mask.
void AskDefaultMask(tabctl::Tab& tab, int which, const char* const (&prompts)[3]);

// Options > Fix rows and columns: when on, the rows above and the columns left of the active cell
// stay in view; off frees them.
void FixRowsAndColumns(worksheet::Worksheet& sheet, bool on);

// Tables > Assist: the table generation dialog (help 1040) and, when it hands over with "+", the
// advanced table assistant (1041) with its statements, each titled "... for <datName>" (CurrentTab
// is set to the control); the table text they built, "" when cancelled.
std::string AskTableText(tabctl::Tab& tab, const std::vector<std::string>& fieldsAndRecodes, bool tips,
                         const std::string& datName, const std::string& helpFile);

// File > Save: the worksheet's save dialog titled " ", then the file in the type chosen there. A
// cancelled dialog (error 20023) says nothing; another worksheet error shows "Formula One Error # "
// and its number, any other failure its text. True when the file was written; the sheet then counts
// as saved.
bool SaveWorksheet(worksheet::Worksheet& sheet);

// The help pages of the worksheet's own Find and Replace (Search > Find, Ctrl+F; Search > Replace,
// Ctrl+H), which the table windows give those dialogs: a Help button and F1, showing the page in
// the help file that `helpFile` names when asked.
constexpr int kSheetFindHelpId = 1547, kSheetReplaceHelpId = 1548;
void OfferSheetDialogHelp(worksheet::Worksheet& sheet, std::function<std::string()> helpFile);

// The recode file and the weight that tables are built with are kept with the sheet (a .vts file
// keeps them), so that a sheet read again gets them back: NoteSheetSettings before a table is
// built; after a read, RestoreSheetSettings chooses the sheet's weight and attaches its recode file
// (asking first when another weight is chosen or other recodes are attached), or says which the
// sheet's tables need when they cannot be had.
void NoteSheetSettings(tabctl::Tab& tab, worksheet::Worksheet& sheet);
void RestoreSheetSettings(tabctl::Tab& tab, worksheet::Worksheet& sheet, const std::string& sheetFile);

// Before a worksheet changed since it was last saved goes (File > New, File > Open, closing its
// window or its set, the program's end): "OK to save?" titled "<name> has changed.", with Yes (the
// default), No and Cancel. Yes saves it as File > Save does.
enum class SheetAnswer {
  Unchanged,  // nothing to ask about
  Saved,      // Yes, and the file was written
  Discard,    // No: the changes may go
  Keep,       // Cancel, or a save that did not happen: the sheet must stay
};
SheetAnswer AskToSaveWorksheet(worksheet::Worksheet& sheet, const std::string& name);
// True when the sheet may go (any answer but Keep).
bool WorksheetMayGo(worksheet::Worksheet& sheet, const std::string& name);

// Recodes > Assist of a recode editor: the recode assistant on the control's dat (CurrentTab is set
// to the control); the recode definition it built, "" when cancelled.
std::string AskRecodeDefinition(tabctl::Tab& tab, const std::vector<std::string>& fieldsAndRecodes, bool tips,
                                const std::string& helpFile);

}  // namespace nolk2
