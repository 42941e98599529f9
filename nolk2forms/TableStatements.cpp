// The table statement composer, the finishing of a table expression and the .tgl files.
#include "TableStatements.h"

#include <sys/stat.h>

#include <algorithm>

#include "Shared.h"
#include "automation.h"
#include "fundo2.h"
#include "prompt.h"

namespace nolk2 {

namespace {

// The filter pairs a description with its pattern, separated by "|", and both the save and the
// load dialogs use it.
constexpr const char* kTglFilter = "TGL files|*.tgl";
// A table generation file holds a few statements; anything much larger is not one.
constexpr off_t kTglLargest = 64 * 1024;

// Text with the source position of each character.
struct Traced {
  std::string text;
  // The origin vector is kept parallel to text, one entry per byte; -1 marks a byte the finishing
  // added rather than one taken from the source.
  std::vector<int32_t> origin;
  void add(char c, int32_t from) {
    text += c;
    origin.push_back(from);
  }
  // Every byte of an added text, such as a suffix or a ";", is given origin -1, so it never counts
  // as a source position.
  void add(const std::string& s) {
    for (char c : s) add(c, -1);
  }
};

// The runs between the delimiters (empty runs dropped, as the shared tokenizer drops them).
std::vector<std::pair<size_t, size_t>> runs(const std::string& text, char delimiter) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t i = 0;
  // Delimiters are skipped one at a time, so "a,,b" with "," gives the runs (0,1) and (3,4), and
  // neither a leading nor a trailing delimiter yields an empty run.
  while (i < text.size()) {
    if (text[i] == delimiter) {
      ++i;
      continue;
    }
    size_t end = text.find(delimiter, i);
    if (end == std::string::npos) end = text.size();
    out.emplace_back(i, end);
    i = end;
  }
  return out;
}

// One pass of the line-break conversion: every piece between `cut`s gets a blank in front.
// The ends of the statements of an expression: the ";" that stand outside double-quoted texts (a
// mask such as "0;(0)" holds sections).
std::vector<size_t> statementEnds(const std::string& text) {
  std::vector<size_t> out;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // A double quote toggles the quoted state, so an unmatched quote keeps every later ";" inside
    // the text and none of them ends a statement.
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == ';' && !quoted) out.push_back(i);
  }
  return out;
}

// The runs between the statement ends (empty runs dropped).
std::vector<std::pair<size_t, size_t>> statements(const std::string& text, const std::vector<size_t>& ends) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t start = 0;
  // The loop runs once more than there are ends, so the piece after the last ";" is also taken;
  // for "A;B;" the ends {1,3} give (0,1) and (2,3), and the empty piece after the final ";" is
  // dropped.
  for (size_t i = 0; i <= ends.size(); ++i) {
    const size_t end = i < ends.size() ? ends[i] : text.size();
    if (end > start) out.emplace_back(start, end);
    start = end + 1;
  }
  return out;
}

// One pass of the line-break conversion: the cut characters are dropped and each piece between
// them is copied with its origins after a blank of origin -1. For "a\r\nb", the CR pass gives " a
// \nb" and the LF pass gives "  a  b". Even text without breaks gains one leading blank per pass.
Traced blankBeforePieces(const Traced& in, char cut) {
  Traced out;
  for (auto [start, end] : runs(in.text, cut)) {
    out.add(' ', -1);
    for (size_t k = start; k < end; ++k) out.add(in.text[k], in.origin[k]);
  }
  return out;
}

}  // namespace

// Full words keep their surrounding blanks and abbreviations are single characters. The count and
// percent texts are built once with their errors and then reused for the nesting and the
// main-topic text, so both stay identical.
StatementWords ChooseStatementWords(const StatementChoice& c) {
  StatementWords w;
  const std::string per = fundo2::trim(c.ratePer);
  w.then = c.abbreviate ? "+" : " then ";
  w.by = c.abbreviate ? "*" : " by ";
  w.total = c.abbreviate ? "#" : " Total ";
  w.percent = c.abbreviate ? "%" : " Percent ";
  // Only the trimmed text "1000" counts as the default base and gets the bare rate word; "500"
  // gives " Rate per 500", or "@500" when abbreviated.
  if (per == "1000")
    w.rate = c.abbreviate ? "@" : " Rate ";
  else
    w.rate = (c.abbreviate ? "@" : " Rate per ") + per;
  // The leaves "#" and "%" are always given in one-character form, so the error items read "se(#)"
  // even in full-word statements. Rates are never passed through WithErrors and so never carry
  // errors.
  const std::string count = WithErrors(c, w.total, "#", w.then), percent = WithErrors(c, w.percent, "%", w.then);
  if (c.nestCounts) w.nesting += count;
  // Each nested item after the first is joined with the then word; for example, nestCounts and
  // nestPercent abbreviated without errors give "#+%".
  if (c.nestPercent) w.nesting = (w.nesting.empty() ? w.nesting : w.nesting + w.then) + percent;
  if (c.nestRates) w.nesting = (w.nesting.empty() ? w.nesting : w.nesting + w.then) + w.total + w.rate;
  if (const std::string stats = StatisticItems(c, w.then); !stats.empty())
    w.nesting = (w.nesting.empty() ? w.nesting : w.nesting + w.then) + stats;
  // A Rates main topic is the total word followed by the rate word, such as "#@" or " Total  Rate
  // ".
  w.main = c.main == MainTopic::Counts ? count : c.main == MainTopic::Percent ? percent : w.total + w.rate;
  w.topic = c.main;
  // Errors apply only when the main topic or a nested item carries them; a Rates topic with no
  // nested count or percent has nothing to attach them to.
  w.errors = (c.standardErrors || c.margins) && (c.main != MainTopic::Rates || c.nestCounts || c.nestPercent);
  return w;
}

std::string WithErrors(const StatementChoice& c, const std::string& item, const std::string& leaf,
                       const std::string& then) {
  // Only counts, percents, means and sums are estimates; a "min(", "max(" or "n(" leaf, or a rate,
  // returns its item unchanged.
  const bool estimate = leaf == "#" || leaf == "%" || leaf.rfind("mean(", 0) == 0 || leaf.rfind("sum(", 0) == 0;
  if (!estimate) return item;
  std::string out = item;
  if (c.standardErrors) out += then + "se(" + leaf + ")";
  if (c.margins) out += then + "moe(" + leaf + ")";
  return out;
}

std::string StatisticItems(const StatementChoice& c, const std::string& then) {
  const std::string field = fundo2::trim(c.statField);
  if (field.empty()) return {};
  std::string out;
  // The statistics are written in this fixed order, whatever order they were ticked in; with mean
  // and n on field " INCOME " and then "+", the result is "mean(INCOME)+n(INCOME)".
  const std::pair<bool, const char*> chosen[] = {
      {c.statMean, "mean"}, {c.statSum, "sum"}, {c.statMin, "min"}, {c.statMax, "max"}, {c.statN, "n"}};
  for (const auto& [on, word] : chosen) {
    const std::string leaf = std::string(word) + "(" + field + ")";
    if (on) out += (out.empty() ? "" : then) + WithErrors(c, leaf, leaf, then);
  }
  return out;
}

std::string StatisticFieldInTable(const StatementChoice& c, const std::vector<std::string>& fields) {
  const std::string field = fundo2::trim(c.statField);
  // StatisticItems is called here only to learn whether any statistic is ticked; the then text it
  // uses does not matter.
  if (field.empty() || StatisticItems(c, "+").empty()) return {};
  // Both names are trimmed and compared ignoring case, so " income" in the table fields matches
  // the statistics field "INCOME".
  for (const std::string& f : fields)
    if (fundo2::sameIgnoringCase(fundo2::trim(f), field))
      return field + " is the field of the statistics and cannot also be a table field: each of its amounts "
             "would become a row or column of its own, far beyond the " + std::to_string(kMostTableColumns) +
             " columns a table can have. Remove " + field +
             " from the table fields, or choose another field under \"Statistics of a numeric field\".";
  return {};
}

// Each field that is not the last is added as a total crossed with it, comma-separated;
// abbreviated, SEX then REGION gives "#+SEX,#+REGION".
std::string FieldStatement(const StatementWords& w, const std::string& s, const std::string& field) {
  return s.empty() ? w.total + w.then + field : s + "," + w.total + w.then + field;
}

std::string LastFieldStatement(const StatementWords& w, const std::string& s, const std::string& field) {
  // Only a Percent or Rates topic appends its word after the last field in the plain form; a
  // Counts topic appends nothing.
  const std::string after = w.topic == MainTopic::Percent ? w.percent : w.topic == MainTopic::Rates ? w.rate : "";
  if (!s.empty()) {
    // With nesting, the last field is crossed by the main and nested items; abbreviated, with
    // Counts nesting Percent, "#+SEX" and AGE give "#+SEX,#+%+AGE*(#+%)".
    if (!w.nesting.empty())
      return s + "," + w.main + w.then + w.nesting + w.then + field + w.by + "(" + w.main + w.then + w.nesting + ")";
    if (w.errors) return s + "," + w.main + w.then + field + w.by + "(" + w.main + ")";
    return s + "," + w.main + w.then + field + after;
  }
  // A lone field with nesting or errors is written as a plain total; ComposeStatement then adds
  // the main and nested items after a comma.
  if (!w.nesting.empty() || w.errors) return w.total + w.then + field;
  return w.main + w.then + field + after;
}

std::string ComposeStatement(const StatementWords& w, const std::vector<std::string>& fields) {
  if (fields.empty()) return {};
  std::string s;
  // Every field except the last goes through FieldStatement, and the last goes through
  // LastFieldStatement, so a single field skips the loop entirely.
  for (size_t i = 0; i + 1 < fields.size(); ++i) s = FieldStatement(w, s, fields[i]);
  s = LastFieldStatement(w, s, fields.back());
  // This is the one-field completion: abbreviated, with Counts nesting Percent, AGE gives "#+AGE"
  // followed by ",#+%", and with no nesting it gives "#+AGE,#".
  if (fields.size() == 1) s += w.nesting.empty() ? "," + w.main : "," + w.main + w.then + w.nesting;
  return s;
}

// Each topic enables the nesting boxes of the other topics; a rates box and the rate base box
// follow ratesPossible, and a Rates topic never enables nestRates.
NestingEnables NestingRules(MainTopic main, bool ratesPossible) {
  NestingEnables e;
  switch (main) {
    case MainTopic::Counts:
      e.nestPercent = true;
      e.nestRates = e.ratePer = ratesPossible;
      break;
    case MainTopic::Percent:
      e.nestCounts = true;
      e.nestRates = e.ratePer = ratesPossible;
      break;
    case MainTopic::Rates:
      e.nestCounts = e.nestPercent = true;
      e.ratePer = ratesPossible;
      break;
  }
  return e;
}

// {"A","B"} gives "A;\r\nB", with no separator after the last statement; an empty list gives "".
std::string JoinStatements(const std::vector<std::string>& statements) {
  std::string text;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i) text += ";\r\n";
    text += statements[i];
  }
  return text;
}

// For the source "#+AGE" finished with Exprs, the text is "?;  #+AGE" with origins
// {-1,-1,-1,-1,0,1,2,3,4}; offset 6 walks back to origin 1 and returns 2, just after the "+".
int32_t Finished::sourceOffset(int32_t finishedOffset) const {
  // An offset past the end is clamped to the last character, and offsets of 0 or below return 0
  // without any search.
  int32_t k = std::min<int32_t>(finishedOffset, int32_t(origin.size()));
  while (k > 0) {
    --k;
    if (origin[size_t(k)] >= 0) return origin[size_t(k)] + 1;
  }
  return 0;
}

Finished FinishExpression(const std::string& source, const FinishOptions& options) {
  Traced t;
  for (size_t k = 0; k < source.size(); ++k) t.add(source[k], int32_t(k));
  // The CR pass runs before the LF pass, so a CR LF pair becomes two blanks, and every non-empty
  // expression starts with two added blanks.
  t = blankBeforePieces(blankBeforePieces(t, '\r'), '\n');

  // Both options give the single suffix "/labels, zeros", since the language takes its options
  // after one slash.
  const std::string suffix = options.labels && options.zeros ? "/labels, zeros"
                             : options.labels                ? "/labels"
                             : options.zeros                 ? "/zeros"
                                                             : "";
  if (!suffix.empty()) {
    const std::vector<size_t> ends = statementEnds(t.text);
    if (!ends.empty()) {
      Traced out;
      bool first = true;
      // Each statement gets its own suffix, and the rejoining ";" has origin -1; a trailing ";"
      // leaves no empty statement, so none is written back after the last suffix.
      for (auto [start, end] : statements(t.text, ends)) {
        if (!first) out.add(";");
        first = false;
        for (size_t k = start; k < end; ++k) out.add(t.text[k], t.origin[k]);
        out.add(suffix);
      }
      t = out;
    } else {
      // Without any statement-ending ";", the whole expression is one statement and gets one
      // suffix at its end.
      t.add(suffix);
    }
  }
  Finished f;
  // The "?;" prefix has two -1 origins, so sourceOffset never points into it.
  if (options.exprs) {
    f.text = "?;";
    f.origin = {-1, -1};
  }
  f.text += t.text;
  f.origin.insert(f.origin.end(), t.origin.begin(), t.origin.end());
  return f;
}

// The selection is clamped into the text, and end is never before start. For text "AB CD", caret 2
// and word "X", a blank goes before the X because "B" precedes the caret but none after because a
// blank follows, giving "AB X CD" with caret 4.
Inserted InsertAtCaret(const std::string& text, int32_t start, int32_t end, const std::string& word) {
  const int32_t size = int32_t(text.size());
  start = std::clamp(start, 0, size);
  end = std::clamp(end, start, size);
  std::string insert = word;
  if (start > 0 && text[size_t(start - 1)] != ' ') insert = " " + insert;
  if (end < size && text[size_t(end)] != ' ') insert += " ";
  Inserted out;
  out.text = text.substr(0, size_t(start)) + insert + text.substr(size_t(end));
  out.caret = start + int32_t(insert.size());
  return out;
}

// An entry without a blank has its whole text as its name, because substr with npos runs to the
// end.
std::string EntryName(const std::string& entry) { return entry.substr(0, entry.find(' ')); }

std::string EntryLabel(const std::string& entry) {
  size_t blank = entry.find(' ');
  return blank == std::string::npos ? std::string() : entry.substr(blank + 1);
}

std::vector<int32_t> FoundEntries(const std::string& answer, const std::vector<std::string>& entries) {
  std::vector<int32_t> out;
  bool first = true;
  // The tokenizer carries its position between calls, with "" continuing the same answer, and the
  // loop ends at its first empty token; only the first name is used untrimmed.
  for (std::string name = BStrTok(answer, ","); !name.empty(); name = BStrTok("", ",")) {
    if (!first) name = fundo2::trim(name);
    first = false;
    for (size_t i = 0; i < entries.size(); ++i)
      if (fundo2::sameIgnoringCase(EntryName(entries[i]), name)) {
        // Each name takes the first matching entry and stops; a name given twice adds its position
        // twice.
        out.push_back(int32_t(i + 1));
        break;
      }
  }
  return out;
}

std::vector<int32_t> FilteredEntries(const std::string& typed, const std::vector<std::string>& entries) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].size() >= typed.size() && fundo2::sameIgnoringCase(entries[i].substr(0, typed.size()), typed))
      out.push_back(int32_t(i + 1));
  return out;
}

// Pages 1 to 3 are matched by number; page 4, and any other number, falls to the default.
std::string PageGuidance(int page, const GuidanceState& s) {
  const char* noFields = "No fields are selected! Please go back to (1) and select one or more fields.";
  switch (page) {
    case 1:
      if (!s.fieldSelected) return "Select a field.";
      if (s.haveTableFields) return "Select more fields if desired, or, go on to tab (2) to set nesting options";
      return "Add a field to the table list by clicking the Add button.";
    case 2:
      return s.haveTableFields
                 ? "Change nesting options, rate per number or weight if applicable.  Go on to (3) to generate statements."
                 : noFields;
    case 3:
      return s.haveTableFields ? "Set Abbreviate as necessary and then click Generate to make a table statement."
                               : noFields;
    default:
      if (!s.haveTableFields) return noFields;
      return s.haveStatements ? "Set options and click Begin to start tabulation."
                              : "No table statements have been generated! Please go back to (3) to generate tables.";
  }
}

bool SaveTableGenerationFile(const std::string& text) {
  if (text.empty()) {
    prompt::message("No tables have been specified.", prompt::Icon::None);
    return false;
  }
  // An empty path means the dialog was left without a file, and nothing is written.
  std::string path = PickFileName(true, false, "", kTglFilter, "Saving to a table generation file.");
  if (path.empty()) return false;
  // The file dialog has already asked before replacing an existing file.
  return WriteTextFile(path, text, false);
}

std::string ReadTableGenerationFile(const std::string& path) {
  struct stat st;
  // The size limit is checked only when stat succeeds on a regular file; otherwise the read below
  // reports what is wrong.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kTglLargest)
    throw automation::ComError(0, "Nolk", path + " is not a table generation file.");
  std::string text = ReadTextFile(path, true);
  // Any control byte other than tab, CR, LF or form feed marks the file as not text, while bytes
  // of 0x80 and above pass.
  for (unsigned char c : text)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f')
      throw automation::ComError(0, "Nolk", path + " is not a table generation file.");
  return text;
}

std::optional<std::string> LoadTableGenerationFile(const std::string& boxText) {
  std::string path = PickFileName(false, false, "", kTglFilter, "Selecting a table generation file.");
  if (path.empty()) return std::nullopt;
  std::string text;
  try {
    text = ReadTableGenerationFile(path);
  } catch (const automation::ComError& e) {
    std::string why = e.description();
    // The refusals thrown above already name the path, so the path is put in front only for an
    // error whose description lacks it.
    prompt::message(why.find(path) == std::string::npos ? path + ": " + why : why, prompt::Icon::None);
    return std::nullopt;
  }
  // An empty file leaves the box as it is, without any message.
  if (text.empty()) return std::nullopt;
  if (boxText.empty()) return text;
  // The file's text is appended directly after the box's text, with no separator of its own.
  if (AskYesNo(true, "Append contents? (No will replace)", "Current result window is not empty."))
    return boxText + text;
  return text;
}

}  // namespace nolk2
