// What the table windows share: the texts of their status panels, the test for a text that is a
// table rather than a field, the default masks, and saving their worksheets. A worksheet goes only
// when the user saved it, said No, or it was unchanged: a save that fails or is cancelled keeps the
// window open. Words are compared byte by byte, whatever the locale.
#include "TableWindowParts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <regex>

#include "Globals.h"
#include "Shared.h"
#include "TabControlForDialogs.h"
#include "TableDialogs.h"
#include "Usage.h"
#include "assistants.h"
#include "automation.h"
#include "forms.h"
#include "fundo2.h"
#include "nolk.h"
#include "prompt.h"
#include "tabctl.h"
#include "worksheet.h"

namespace nolk2 {

// The width counts a minus sign, so 42 with five digits gives "00042", -42 gives "-0042", and a
// longer number is never cut.
std::string ZeroPadded(int64_t n, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", digits, static_cast<long long>(n));
  return buffer;
}

std::string PlainCount(double v) {
  // A finite whole value below 1e15 is printed as an integer, so 1234.0 gives "1234"; anything
  // else goes through %.15g, so 12.5 gives "12.5" and 1e15 gives "1e+15".
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  return buffer;
}

std::vector<std::string> FieldsAndRecodesOf(tabctl::Tab& tab) {
  std::vector<std::string> out;
  // Recode definitions come first, each as "NAME recode(FIELD)", so EntryName gives the recode's
  // name and EntryLabel gives its "recode(...)" text.
  for (int32_t i = 0; i < tab.RecodeDefinitionCount(); ++i)
    out.push_back(tab.IthRecodeName(i) + " recode(" + tab.IthRecodeFieldName(i) + ")");
  // Without a data file, only the recodes are listed.
  if (tab.DatUsage() == 0) return out;
  nolk::Collection keys = std::make_shared<automation::Collection>();
  nolk::Usage().GetFieldsAndLabels(tab.DatUsage(), "k", keys);
  // The collection is indexed from 1 to Count.
  for (int32_t i = 1; i <= keys->Count(); ++i) out.push_back(keys->Item(i).toString());
  return out;
}

// A new build clears what the previous one wrote only when something was written and the new cell
// lies inside that box or is the previous anchor; otherwise the cells are left in place and only
// the record is reset.
void BuildTrace::start(worksheet::Worksheet& sheet, int32_t row, int32_t col) {
  const bool inside = row >= top_ && row <= bottom_ && col >= left_ && col <= right_;
  if (any_ && (inside || (row == anchorRow_ && col == anchorCol_))) {
    // The box less the cell the new table's text was typed into.
    auto clear = [&](int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
      if (r1 <= r2 && c1 <= c2) sheet.clearRange(r1, c1, r2, c2, 1);
    };
    // Four clears cover the box apart from the new cell. For a box of rows 3 to 10 and columns 2
    // to 6, with the new cell at (5,4), they clear rows 3 to 4, then (5,2) to (5,3), then (5,5) to
    // (5,6), then rows 6 to 10. For a row outside the box, one of the outer clears covers it whole
    // and the other is empty.
    clear(top_, left_, std::min(bottom_, row - 1), right_);
    if (row >= top_ && row <= bottom_) {
      clear(row, left_, row, std::min(right_, col - 1));
      clear(row, std::max(left_, col + 1), row, right_);
    }
    clear(std::max(top_, row + 1), left_, bottom_, right_);
    // A width is put back only while the column still has the width this trace gave it, so a
    // column the user has resized since keeps the user's width.
    for (const Width& w : widths_)
      if (sheet.colWidth(w.col) == w.set) sheet.setColWidth(w.col, w.before);
  }
  // Forgetting happens whether or not anything was cleared, so the box and the recorded widths
  // always describe only the build that starts here.
  forget();
  anchorRow_ = row;
  anchorCol_ = col;
}

// The first write sets the box to that one cell; every later write only grows it.
void BuildTrace::wrote(int32_t row, int32_t col) {
  if (!any_) {
    top_ = bottom_ = row;
    left_ = right_ = col;
    any_ = true;
    return;
  }
  top_ = std::min(top_, row);
  bottom_ = std::max(bottom_, row);
  left_ = std::min(left_, col);
  right_ = std::max(right_, col);
}

// The widths are read before and after the widening, and only columns whose width changed are
// recorded, with both widths, for start to undo.
void BuildTrace::widenColumns(worksheet::Worksheet& sheet, int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
  std::vector<int> before;
  for (int32_t c = c1; c <= c2; ++c) before.push_back(sheet.colWidth(c));
  sheet.widenColumnsForTexts(r1, c1, r2, c2);
  for (int32_t c = c1; c <= c2; ++c)
    if (const int now = sheet.colWidth(c), was = before[size_t(c - c1)]; now != was) widths_.push_back({c, was, now});
}

void BuildTrace::forget() {
  any_ = false;
  anchorRow_ = anchorCol_ = top_ = left_ = bottom_ = right_ = 0;
  widths_.clear();
}

void WriteTextCell(worksheet::Worksheet& sheet, int32_t row, int32_t col, const std::string& text,
                   const std::string& alignStr) {
  sheet.setActiveCell(row, col);
  sheet.setText(text);
  // Only "r" and "l" set an alignment; any other string leaves the cell's alignment as it is.
  if (alignStr == "r") sheet.setHAlign(4);
  else if (alignStr == "l") sheet.setHAlign(2);
}

void WriteNumberCell(worksheet::Worksheet& sheet, int32_t row, int32_t col, double number,
                     const std::string& formatStr) {
  sheet.setActiveCell(row, col);
  sheet.setNumber(number);
  // An empty format falls back to "General".
  sheet.setNumberFormat(formatStr.empty() ? "General" : formatStr);
}

namespace {

// A text with a table operator, with the words "by" or "then" between others, or with a statistic
// written as one ("mean(").
bool looksLikeATable(const std::string& text) {
  // Any one of these operator characters is enough, so even "$" alone counts as a table.
  if (text.find_first_of(",#%@*+;$") != std::string::npos) return true;
  std::string word;
  // A blank stands in after the last character, so a word at the very end is still tested.
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (fundo2::isLetterOrDigit(c) || c == '_') {
      word += fundo2::lower(c);
      continue;
    }
    // Words are lowercased and whole, so "AGE By SEX" counts but "BYTE" does not.
    if (word == "by" || word == "then") return true;
    // The statistic name must be followed directly by "(", so "mean(INCOME)" counts while "mean
    // (INCOME)" does not.
    if (c == '(' && (word == "mean" || word == "sum" || word == "min" || word == "max" || word == "n")) return true;
    word.clear();
  }
  return false;
}

// Two options each given its own slash ("#/zeros/labels"), which the language reads as one slash
// and a list ("#/zeros,labels"): that list, in the user's words, else "".
std::string OptionsAsOneList(const std::string& text) {
  // The match ignores case and allows blanks around the slashes; "#/Zeros/labels" gives
  // "/Zeros,labels", keeping the user's spelling.
  static const std::regex twoSlashes(R"(/\s*(zeros|labels)\s*/\s*(zeros|labels)\b)", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(text, m, twoSlashes)) return {};
  return "/" + m.str(1) + "," + m.str(2);
}

}  // namespace

// Text that does not look like a table, or that parses, is no refusal and gives "".
std::string RefusedTableText(tabctl::Tab& tab, const std::string& text) {
  if (!looksLikeATable(text) || tab.Parse(text)) return {};
  std::string error = tab.ParseError();
  // The parser's final period is removed so that the hint and the position can follow, and one
  // period is put back at the very end.
  if (!error.empty() && error.back() == '.') error.pop_back();
  // The hint is added only when the parser's error is exactly "Syntax error" and the text holds
  // two slashed options.
  if (const std::string list = OptionsAsOneList(text); !list.empty() && error == "Syntax error")
    error += ": options follow one slash, separated by commas, as in \"" + list + "\"";
  const int32_t at = tab.ParseErrorOffset();
  // An offset of 0 or below adds no position.
  if (at > 0) error += " (character " + std::to_string(at) + " of \"" + text + "\")";
  return "Not a table: " + error + ".";
}

std::string RecordCountText(tabctl::Tab& tab) {
  std::string info = "Record count: " + std::to_string(tab.RecordCount()) + ".";
  // The weight part appears only when the data has weights; a weighted table shows the weight's
  // name and label.
  if (tab.HasWeights())
    info += tab.Weight().empty() ? "  No weight selected." : " Weight: " + tab.Weight() + ", " + tab.WeightLabel();
  return info;
}

std::string CellPositionText(const worksheet::Worksheet& sheet) {
  // This gives, for example, "row:00012 of " followed by the maximum row, then ", col:003 of "
  // followed by the maximum column, for active cell (12,3).
  return "row:" + ZeroPadded(sheet.activeRow(), 5) + " of " + std::to_string(sheet.maxRow()) +
         ", col:" + ZeroPadded(sheet.activeCol(), 3) + " of " + std::to_string(sheet.maxCol());
}

std::string FoundText(tabctl::Tab& tab) {
  std::string selection = tab.Selection();
  if (selection.empty()) return {};
  // "INC>=5000" with two implied decimals counts incomes of 50.00 and more: the count says so.
  if (const std::string read = tab.SelectionAsRead(); !read.empty()) selection += " read as " + read;
  // The refusal is tested after the read-as text is added, so the refused message also shows how
  // the selection was read.
  if (!tab.SelectionRefusal().empty()) return selection + ": refused; no table is built until it is changed or cleared.";
  // A weighted count is no number of records: both are told.
  if (!tab.Weight().empty())
    return selection + ": " + PlainCount(tab.SelectedCount()) + " records, weighted sum " +
           nolk::shownCount(tab.StatusRecordCount()) + ".";
  return selection + ": " + PlainCount(tab.StatusRecordCount()) + " records.";
}

// A note appears only for a standing, unrefused selection that takes in at least one missing code;
// each taken code is copied into the record type the shared text function expects.
std::string MissingTakenNote(tabctl::Tab& tab) {
  if (tab.Selection().empty() || !tab.SelectionRefusal().empty()) return {};
  std::vector<nolk::MissingCodeTaken> missing;
  for (const tabctl::Tab::MissingTaken& m : tab.SelectionMissingTaken()) missing.push_back({m.field, m.code, m.records});
  if (missing.empty()) return {};
  return "The selection takes in records that hold a missing code: " + nolk::missingTakenText(missing);
}

bool TellRecodeAdvice(tabctl::Tab& tab, bool asking) {
  // A whole amount is read in the records' units as much as one with a decimal point ("2000" is
  // 20.00 with two implied decimals): both are questioned alike.
  const std::string readings = tab.RecodeReadings();
  // Without any readings there is nothing to tell, and going on is allowed.
  if (readings.empty()) return true;
  if (!asking) {
    prompt::message(readings, prompt::Icon::Warning);
    return true;
  }
  // The question defaults to No, and only Yes lets the recodes be attached.
  return prompt::message(readings + "\n\nAttach the recodes as written?", prompt::Icon::Warning,
                         prompt::Buttons::YesNo, std::nullopt, prompt::No) == prompt::Yes;
}

bool SelectRecords(tabctl::Tab& tab, const std::vector<std::string>& fieldsAndRecodes, bool tips,
                   const std::string& helpFile, const std::function<void()>& clear) {
  // The old selection is kept to ask about and is then passed to the query builder as its starting
  // text, even after it has been cleared.
  const std::string current = tab.Selection();
  if (!current.empty()) {
    if (!nolk::AskYesNo(true,
                        "Current selection: " + current + " selects " + PlainCount(tab.SelectedCount()) +
                            " records.  Is it OK to clear this subset?",
                        "Records are currently selected in " + tab.DatTitle()))
      return false;
    // The caller's clear runs only after the user agreed, and before the query builder opens.
    clear();
  }
  nolk::Collection fields = std::make_shared<automation::Collection>();
  for (const std::string& entry : fieldsAndRecodes) fields->Add(entry);
  const std::string result = StripCRLF(nolk::Usage().BuildQuery(tab.DatUsage(), fields, current, tips,
                                                                "Selecting records in " + tab.DatTitle(), 1050,
                                                                helpFile),
                                       true);
  // An empty result leaves no selection at all when one was cleared above, and false is returned.
  if (result.empty()) return false;
  tab.setSelection(result);
  // A refusal has had the engine's message; a table is not built while it stands.
  if (tab.SelectedCount() == 0 && tab.SelectionRefusal().empty())
    prompt::message("No records are selected by '" + result + "'...expression ignored.", prompt::Icon::None);
  // True is returned once a selection is set, even when it selects no records or is refused.
  return true;
}

// The value of which picks the count (0), percent (1) or any other (rate) mask, but it also
// indexes both prompts and titles, so it must be 0, 1 or 2.
void AskDefaultMask(tabctl::Tab& tab, int which, const char* const (&prompts)[3]) {
  const char* titles[] = {"Specifying a default count mask.", "Specifying a default percent mask.",
                          "Specifying a default rate mask."};
  const std::string current = which == 0   ? tab.DefaultCountMask()
                              : which == 1 ? tab.DefaultPercentMask()
                                           : tab.DefaultRateMask();
  std::optional<std::string> answer = forms::InputBox(prompts[which], titles[which], current);
  // A cancelled or empty answer keeps the current mask.
  if (!answer || answer->empty()) return;
  if (which == 0) tab.setDefaultCountMask(*answer);
  else if (which == 1) tab.setDefaultPercentMask(*answer);
  else tab.setDefaultRateMask(*answer);
}

std::string AskRecodeDefinition(tabctl::Tab& tab, const std::vector<std::string>& fieldsAndRecodes, bool tips,
                                const std::string& helpFile) {
  // CurrentTab is set before the assistant runs, so any code reading that global sees this tab
  // during it.
  CurrentTab = &tab;
  auto c = std::make_shared<automation::Collection>();
  for (const std::string& entry : fieldsAndRecodes) c->Add(entry);
  automation::Variant fields(c);
  return nolk::Usage().RecodeAssist(tab.DatUsage(), fields, tips, "Recode assistance for " + tab.DatTitle(), 1600,
                                    helpFile);
}

void FixRowsAndColumns(worksheet::Worksheet& sheet, bool on) {
  // The rows above and the columns left of the active cell are fixed; with the active cell at
  // (4,2), three rows and one column are fixed, and off fixes none.
  sheet.setFixedRows(on ? sheet.activeRow() - 1 : 0);
  sheet.setFixedCols(on ? sheet.activeCol() - 1 : 0);
}

std::string AskTableText(tabctl::Tab& tab, const std::vector<std::string>& fieldsAndRecodes, bool tips,
                         const std::string& datName, const std::string& helpFile) {
  // The dialogs return their text through DialogResultText, which is cleared first so that a
  // cancelled dialog leaves "". The adapter outlives both dialogs, which hold a pointer to it.
  CurrentTab = &tab;
  TabControlForDialogs adapter(tab);
  DialogResultText.clear();
  auto show = [&](auto& dialog, const std::string& title, int16_t helpId) {
    dialog.FieldsAndRecodes = fieldsAndRecodes;
    dialog.Tips = tips;
    dialog.Title = title + datName;
    dialog.HelpId = helpId;
    dialog.HelpFile = helpFile;
    dialog.Tab = &adapter;
    dialog.load();
    forms::runModal(dialog);
  };
  {
    // The block ends the first dialog before the advanced one is opened.
    TabGen dialog;
    show(dialog, "Table assistance for ", 1040);
  }
  if (DialogResultText.empty()) return {};
  // A result starting with "+" hands the rest to the advanced assistant as its expressions, and
  // only that dialog's result is returned.
  if (DialogResultText[0] == '+') {
    TabAssist dialog;
    dialog.Expressions = DialogResultText.substr(1);
    // Clearing here means that cancelling the advanced dialog returns "" rather than the
    // handed-over expressions.
    DialogResultText.clear();
    show(dialog, "Advanced table assistance for ", 1041);
  }
  return DialogResultText;
}

// The modified flag is cleared only after the write succeeds; any failure returns false and the
// sheet stays marked as changed.
bool SaveWorksheet(worksheet::Worksheet& sheet) {
  try {
    worksheet::Worksheet::SaveChoice choice = sheet.saveDlg(" ");
    sheet.write(choice.path, choice.type);
    sheet.setModified(false);
    return true;
  } catch (const worksheet::Error& e) {
    // An error numbered 20023 passes without a message; every other worksheet error is shown by
    // its number.
    if (e.number() != 20023) prompt::message("Formula One Error # " + std::to_string(e.number()), prompt::Icon::None);
  } catch (const std::exception& e) {
    prompt::message(e.what(), prompt::Icon::None);
  }
  return false;
}

void OfferSheetDialogHelp(worksheet::Worksheet& sheet, std::function<std::string()> helpFile) {
  // The help file is asked for at each request, not when this is set up, so a help file that
  // changes later is still found. "ReplaceCell" gets the replace topic and any other dialog gets
  // the find topic.
  sheet.setDialogHelp([helpFile = std::move(helpFile)](const std::string& dialog) {
    forms::ShowHelp(helpFile(), dialog == "ReplaceCell" ? kSheetReplaceHelpId : kSheetFindHelpId);
  });
}

namespace {
constexpr const char* kRecodesNote = "recodes";
constexpr const char* kWeightNote = "weight";
}  // namespace

void NoteSheetSettings(tabctl::Tab& tab, worksheet::Worksheet& sheet) {
  const std::string file = tab.RecodeFile();
  // The recodes note is written only when a file is attached, so a sheet without one keeps any
  // recodes note it already had.
  if (!file.empty()) sheet.setNote(kRecodesNote, file);
  sheet.setNote(kWeightNote, tab.Weight());  // none when the table is unweighted
}

void RestoreSheetSettings(tabctl::Tab& tab, worksheet::Worksheet& sheet, const std::string& sheetFile) {
  // Without a data file there is no weight or recode to set, and the notes are ignored.
  if (tab.DatUsage() == 0) return;
  const std::string weight = sheet.note(kWeightNote), weighted = tab.Weight();
  // A noted weight that differs is set without asking when the table is unweighted; when it is
  // weighted, the weight changes only on Yes.
  if (!weight.empty() && weight != weighted &&
      (weighted.empty() ||
       nolk::AskYesNo(true, "The tables of " + sheetFile + " were weighted by " + weight + ". Weight by " + weight +
                                " in place of " + weighted + "?",
                      "Weight of the worksheet"))) {
    try {
      tab.setWeight(weight);
    } catch (const automation::ComError& e) {
      prompt::message("The tables of " + sheetFile + " were weighted by " + weight + ", which cannot be chosen: " +
                          e.description(),
                      prompt::Icon::Warning);
    }
  }
  // An empty or identical recodes note needs nothing done.
  const std::string file = sheet.note(kRecodesNote), attached = tab.RecodeFile();
  if (file.empty() || file == attached) return;
  const std::string built = "The tables of " + sheetFile + " were built with the recodes of " + file;
  // With no recodes attached, the noted file is attached directly; otherwise it is attached only
  // on Yes.
  if (!attached.empty() &&
      !nolk::AskYesNo(true, built + ". Attach them in place of " + attached + "?", "Recodes of the worksheet"))
    return;
  // The attach's second argument is false; a failure warns and tells how to attach the recodes by
  // hand.
  if (tab.AttachRecodes(file, false)) return;
  prompt::message(built + ", which cannot be attached: " + tab.RecodeErrorText() +
                      "\n\nAttach them with Recodes > Attach to build such tables again.",
                  prompt::Icon::Warning);
}

SheetAnswer AskToSaveWorksheet(worksheet::Worksheet& sheet, const std::string& name) {
  // An unchanged sheet goes without any question.
  if (!sheet.isModified()) return SheetAnswer::Unchanged;
  const int answer = prompt::message("OK to save?", prompt::Icon::Question, prompt::Buttons::YesNoCancel,
                                     name + " has changed.", prompt::Yes);
  if (answer == prompt::No) return SheetAnswer::Discard;
  // Cancel, or a Yes whose save fails or is cancelled, gives Keep, so the window stays open.
  if (answer == prompt::Yes && SaveWorksheet(sheet)) return SheetAnswer::Saved;
  return SheetAnswer::Keep;
}

bool WorksheetMayGo(worksheet::Worksheet& sheet, const std::string& name) {
  // Unchanged, Discard and Saved all let the window close; only Keep holds it open.
  return AskToSaveWorksheet(sheet, name) != SheetAnswer::Keep;
}

}  // namespace nolk2
