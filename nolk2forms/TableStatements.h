// The table statement composer and the finishing of a table expression, shared by the table
// generation dialog and the advanced table assistant, and the table generation files (.tgl) that
// the assistant saves and loads. Nothing here needs a widget: the dialogs read their controls into
// these records and show what comes back, so the rules are tested without a window.
//
// Texts are bytes. Statements use the table expression language in its full-word form
// (" Total  then AGE") or its one-character form ("#+AGE"); the blanks of the full words are part
// of the result and are kept byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nolk2 {

enum class MainTopic { Counts, Percent, Rates };

// What the nesting page and the Abbreviate box hold when Generate is clicked.
struct StatementChoice {
  MainTopic main = MainTopic::Counts;
  bool nestCounts = false, nestPercent = false, nestRates = false;
  bool abbreviate = false;
  std::string ratePer = "1000";  // the rate base box as typed; blanks around it are ignored
  // Statistics of a numeric field, nested after the counts, percents and rates: the field ("" for
  // none) and the statistics ticked.
  std::string statField;
  bool statMean = false, statSum = false, statMin = false, statMax = false, statN = false;
  // Sampling errors written after each estimate (counts, percents, means and sums): its standard
  // error, its margin of error, or both.
  bool standardErrors = false, margins = false;
  bool anyStatistic() const { return statMean || statSum || statMin || statMax || statN; }
};

// The words of one generation: then T, by B, total TOT, percent P, rate R, the main-topic text M
// and the nesting text N.
struct StatementWords {
  std::string then, by, total, percent, rate, main, nesting;
  MainTopic topic = MainTopic::Counts;
  // The main topic and the nesting carry sampling errors: the last field is then crossed with
  // them, as with nesting, so that every cell of it has its errors beside it.
  bool errors = false;
};

// An estimate followed by its errors as the choice asks: "#" gives "#+se(#)", "mean(X)" gives
// "mean(X)+se(mean(X))+moe(mean(X))" with both; a rate, a minimum, a maximum or a number of
// records has none and comes back as it is. `leaf` is the estimate in the form the errors name it.
std::string WithErrors(const StatementChoice& choice, const std::string& item, const std::string& leaf,
                       const std::string& then);

StatementWords ChooseStatementWords(const StatementChoice& choice);
// The statistics ticked, as leaves of the field joined by `then`: "mean(INCOME) then n(INCOME)";
// "" without a field or a statistic.
std::string StatisticItems(const StatementChoice& choice, const std::string& then);
// A table has at most this many columns (and the worksheet under it no more).
constexpr int kMostTableColumns = 256;
// The field of the statistics ticked is also a table field: each of its amounts would be a
// category of the table, thousands of columns. The refusal naming the field and the limit, or ""
// when the statistics' field is no table field (or none is ticked).
std::string StatisticFieldInTable(const StatementChoice& choice, const std::vector<std::string>& fields);
// One table field that is not the last, appended to the statement s.
std::string FieldStatement(const StatementWords& w, const std::string& s, const std::string& field);
// The last table field, appended to s (s is "" when it is the only field).
std::string LastFieldStatement(const StatementWords& w, const std::string& s, const std::string& field);
// A whole statement from the table fields in order (at least one), with the one-field completion.
std::string ComposeStatement(const StatementWords& w, const std::vector<std::string>& fields);

// Which nesting controls a main topic leaves enabled (all three boxes are cleared on a choice).
struct NestingEnables {
  bool nestCounts = false, nestPercent = false, nestRates = false, ratePer = false;
};
NestingEnables NestingRules(MainTopic main, bool ratesPossible);

// Statements joined in order, each after the first preceded by ";" and CR LF.
std::string JoinStatements(const std::vector<std::string>& statements);
// A cell holds fewer than 255 characters: the joined text is refused at this length.
constexpr std::size_t kCellTextLimit = 255;

// The output options of the last page.
struct FinishOptions {
  bool labels = false, zeros = false, exprs = false;
};

// The finished expression and, for each of its characters, the position in the source text it
// came from (-1 for the blanks, suffixes and "?;" that finishing adds).
struct Finished {
  std::string text;
  std::vector<int32_t> origin;
  // The position in the source text that a position of the finished text stands for: just after
  // the last source character before it (0 when there is none). The parser's offsets point just
  // after the offending token, so the caret lands after the same token in the user's text.
  int32_t sourceOffset(int32_t finishedOffset) const;
};

// Line breaks turned into blanks (each piece between CRs, then between LFs, gets a blank in
// front), the option suffix after every ";"-separated statement, and "?;" in front for Exprs.
Finished FinishExpression(const std::string& text, const FinishOptions& options);

// Where a caret is put after inserting `word` over the selection [start, end) of `text`.
struct Inserted {
  std::string text;
  int32_t caret = 0;
};
// A blank goes before the word when a character other than a blank stands just before the
// selection, and after it when one stands just after the selection.
Inserted InsertAtCaret(const std::string& text, int32_t start, int32_t end, const std::string& word);

// A FieldsAndRecodes entry split at its first blank: the name that goes into statements and the
// rest (the label, or "recode(...)").
std::string EntryName(const std::string& entry);
std::string EntryLabel(const std::string& entry);

// The 1-based positions of the entries a label search found: `answer` holds names separated by
// ",", every name after the first trimmed; each stands for the first entry whose name equals it
// ignoring case, and names without an entry are left out.
std::vector<int32_t> FoundEntries(const std::string& answer, const std::vector<std::string>& entries);
// The entries whose whole text begins with `typed` ignoring case (all of them for "").
std::vector<int32_t> FilteredEntries(const std::string& typed, const std::vector<std::string>& entries);

// The guidance the generation dialog shows for page 1 to 4.
struct GuidanceState {
  bool fieldSelected = false;      // an entry of the field list is selected
  bool haveTableFields = false;    // the table fields list has entries
  bool haveStatements = false;     // the statements list has entries
};
std::string PageGuidance(int page, const GuidanceState& state);

// Table generation files: the expression box's text, written unchanged.
// Save asks for a file name ("" from the dialog or an empty text writes nothing) and writes the
// text; true when written.
bool SaveTableGenerationFile(const std::string& text);
// Load asks for a file and returns the box's new text, or nothing when the box stays as it is
// (no file chosen, an empty file, a file that cannot be read or is not text: the last two with a
// message). A non-empty box asks whether to append (Yes) or replace (No).
std::optional<std::string> LoadTableGenerationFile(const std::string& boxText);
// The text of a table generation file, every line followed by CR LF. Throws
// automation::ComError with a description for a file that cannot be read or is not text.
std::string ReadTableGenerationFile(const std::string& path);

}  // namespace nolk2
