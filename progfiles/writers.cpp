// The program-file writers of the ASCII export (see writers.h). Every line ends with CR LF; texts
// from the set are written as their bytes.
#include "writers.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <set>
#include <utility>

#include "fundo2.h"
#include "fylo2.h"
#include "newfile.h"
#include "sas.h"

namespace nolkascx {

using exportfiles::NewFile;

// ---------------------------------------------------------------------------------------------
// Names, paths, dates

std::string FixName(const std::string& name) {
  // The first '[' becomes '_' and the name is cut at the first ']' it holds, so "AGE[2]" gives
  // "AGE_2"; a name with no '[' comes back as it is.
  const size_t open = name.find('[');
  if (open == std::string::npos) return name;
  std::string out = name;
  out[open] = '_';
  const size_t close = out.find(']');
  if (close != std::string::npos) out.resize(close);
  return out;
}

// A file beside the target: the target's folder prefix and file stub joined to `suffix`. Every
// companion of one export therefore shares the target's stub and differs only in what follows it.
std::string companionPath(const std::string& target, const std::string& suffix) {
  return fylo2::folderPrefix(target) + fylo2::fileStub(target) + suffix;
}

// The file of a window after the first: the companion path with "_", the dat's name made plain and
// the extension, so each level's statistical file sits beside the first window's.
std::string levelPath(const std::string& target, const std::string& datName, const std::string& extension) {
  return companionPath(target, "_" + sas::plainName(datName) + extension);
}

// The hour is shown on a 12-hour clock: tm_hour 0 gives 12 AM, 12 gives 12 PM and 13 gives 1 PM.
// Weekday and month are clamped to their tables, so an out-of-range struct tm still names a day
// and a month.
std::string dateText(const std::tm& t) {
  static const char* const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  char text[96];
  std::snprintf(text, sizeof text, "%s, %s %d, %d, %02d:%02d:%02d %s", days[std::clamp(t.tm_wday, 0, 6)],
                months[std::clamp(t.tm_mon, 0, 11)], t.tm_mday, t.tm_year + 1900, hour, t.tm_min, t.tm_sec,
                t.tm_hour < 12 ? "AM" : "PM");
  return text;
}

std::vector<std::vector<std::string>> VariableNames(const std::vector<ExportWindow>& windows, size_t room,
                                                   const std::function<bool(const std::string&)>& reserved) {
  // Each field's own name made valid (its base), kept by the first field that has it, in three
  // rounds: the bases that are whole, then those cut to the room, then the names made for the rest.
  // A cut or made name is never one that a field of the file has as its own.
  std::vector<std::vector<std::string>> names, bases;
  // Per field, whether its plain name was longer than `room` and so was cut.
  std::vector<std::vector<bool>> cut;
  // Both sets hold lower-case names, so every clash test ignores case. `taken` grows as names are
  // given; `own` holds the whole (uncut) bases, which no cut or made name may equal.
  std::set<std::string> taken, own;
  // With no `reserved` function, no name is reserved.
  const auto isReserved = [&](const std::string& name) { return reserved && reserved(name); };
  for (const ExportWindow& w : windows) {
    bases.emplace_back();
    cut.emplace_back();
    // One empty name per field; an empty name means the field is not named yet. A negative field
    // count gives no names.
    names.emplace_back(size_t(std::max(w.exp->FieldCount(), 0)));
    for (int32_t i = 0; i < w.exp->FieldCount(); ++i) {
      std::string base = sas::plainName(w.exp->FieldName(i));
      // With `room` as std::string::npos, no base is ever cut.
      cut.back().push_back(base.size() > room);
      base.resize(std::min(base.size(), room));
      if (!cut.back().back()) own.insert(fundo2::lower(base));
      bases.back().push_back(base);
    }
  }
  // A name is free when no field has it yet, in any case, and the format does not reserve it.
  const auto free = [&](const std::string& name) {
    return !taken.count(fundo2::lower(name)) && !isReserved(name);
  };
  for (int round = 0; round < 3; ++round)
    for (size_t k = 0; k < windows.size(); ++k)
      for (size_t i = 0; i < bases[k].size(); ++i) {
        std::string& name = names[k][i];
        std::string base = bases[k][i];
        // Fields already named are skipped. Round 0 leaves cut bases alone. Rounds 0 and 1 leave
        // bases that are taken or reserved to round 2, so a whole name always wins over a cut one.
        if (!name.empty() || (round == 0 && cut[k][i]) || (round < 2 && !free(base))) continue;
        // A cut base that equals some field's whole name is left to round 2, so the field that
        // owns the name can keep it.
        if (round == 1 && own.count(fundo2::lower(base))) continue;
        // Round 2 appends "_2", "_3", ... to the base, cut so the suffix still fits the room,
        // until the name is free and no field's own. With fields "AGE" and "age", the second
        // becomes "age_2".
        if (round == 2) {
          bool prefixed = false;
          for (int n = 2; name.empty() || !free(name) || own.count(fundo2::lower(name)); ++n) {
            const std::string suffix = std::string("_").append(std::to_string(n));
            name = base.substr(0, std::min(base.size(), room - suffix.size())) + suffix;
            // A word the format keeps whatever its number ("str80_2" in Stata): a V before it.
            if (n == 2 && !prefixed && isReserved(name)) {
              prefixed = true;
              // The base gets a leading V, cut to the room, and the loop goes on from that name
              // itself (n becomes 1, then 2 for the next try), so "V" + base is tried before "V" +
              // base + "_2".
              base = ("V" + base).substr(0, room);
              name = base;
              n = 1;
            }
          }
        } else {
          name = base;
        }
        // The given name is taken for every later field and round.
        taken.insert(fundo2::lower(name));
      }
  return names;
}

namespace {

using fundo2::lower;

// An empty selection is shown as `all` ("All" or "all", as the caller writes it).
std::string selectionText(expctl::ExpFields& e, const char* all) {
  const std::string s = e.Selection();
  return s.empty() ? all : s;
}

// Exactly `width` bytes: the text cut to width, or padded with blanks on the right.
std::string padded(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

std::string leftIn(const std::string& text, size_t width) { return padded(text, width); }
// Right-aligned in `width` bytes, so rightIn("7", 4) gives "   7". A longer text is cut to its
// first `width` bytes.
std::string rightIn(const std::string& text, size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  return std::string(width - text.size(), ' ') + text;
}

int32_t totalFields(const WriterRun& run) {
  int32_t n = 0;
  for (const ExportWindow& w : run.windows) n += w.exp->FieldCount();
  return n;
}

// Every value of a labelled field counts, including values with an empty label. The value loops
// step once per value, so this total is where their progress ends.
int32_t totalLabelledValues(const WriterRun& run) {
  int32_t n = 0;
  for (const ExportWindow& w : run.windows)
    for (int32_t i = 0; i < w.exp->FieldCount(); ++i)
      if (w.exp->FieldLabelsExist(i)) n += w.exp->FieldValueCount(i);
  return n;
}

// The window's column layout decides when it covers the field (BuildColumnLayout fills it);
// otherwise the field's own type does.
bool numericAt(const ExportWindow& w, int32_t i) {
  return size_t(i) < w.FINCol.size() ? w.FINCol[size_t(i)] : w.exp->FieldIsNumeric(i);
}
// Storage length of the field's SAS variable; 3 where the layout has none, which matches the
// LENGTH statement's DEFAULT=3.
int storageAt(const ExportWindow& w, int32_t i) {
  return size_t(i) < w.FSLCol.size() ? w.FSLCol[size_t(i)] : 3;
}

// Progress by the notification interval: a report when `done` has passed the mark.
struct Marked {
  WriterRun& run;
  double todo, done = 0, mark;
  // The first report comes once `done` passes one interval.
  Marked(WriterRun& r, double t) : run(r), todo(t), mark(r.NotificationInterval) {}
  void add(double n) {
    done += n;
    // A report is made only when `done` has passed the mark. The mark then moves in interval steps
    // (at least 1) past `done`, so an add that crosses several marks makes one report: with an
    // interval of 100, an add of 250 moves the mark from 100 to 300.
    if (done <= mark) return;
    while (mark < done) mark += std::max(1, run.NotificationInterval);
    run.progress(todo, done);
  }
};

// Progress one by one: each step is reported; false when the run has stopped.
struct Counted {
  WriterRun& run;
  double todo, done = 0;
  Counted(WriterRun& r, double t) : run(r), todo(t) {}
  // Each call counts one step, reports it and returns whether the run still goes on, so a loop can
  // stop as soon as the run is stopped.
  bool step() {
    run.progress(todo, ++done);
    return run.running();
  }
};

// A companion being written: announced, then written under a temporary name. A writer that ends
// with the run stopped drops it; a failed write is noted in the run.
struct Companion {
  WriterRun& run;
  std::string path;
  NewFile file;
  // The path is fixed at construction; nothing is written until open().
  Companion(WriterRun& r, std::string p) : run(r), path(std::move(p)) {}
  bool open() {
    // The path is announced to the run before the file is opened in the run's file group.
    run.exportName(path);
    if (file.open(path, run.files)) return true;
    run.error = "Unable to open " + path + ".";
    return false;
  }
  void line(const std::string& text) { file.line(text); }
  // Puts the file in place unless the run stopped; false when that failed.
  bool close() {
    // A stopped run drops the partly written file and counts as no failure: the caller returns
    // true and the target's companion keeps what it held.
    if (!run.running()) {
      file.discard();
      return true;
    }
    if (file.commit()) return true;
    // A failed commit leaves its cause in run.error, where the caller's false is explained.
    run.error = exportfiles::unableToWrite(path, file.cause());
    return false;
  }
};

// A Quenta text: in double quotes, which it cannot hold (a double quote inside becomes an
// apostrophe), on one line.
std::string quentaText(const std::string& text) {
  // Line ends are made one line first; then every double quote becomes an apostrophe, so the outer
  // quotes are the only ones.
  std::string inside = sas::oneLine(text);
  std::replace(inside.begin(), inside.end(), '"', '\'');
  return "\"" + inside + "\"";
}

}  // namespace

// Both layouts are rebuilt from scratch, with one entry per field in the field order. Text fields
// get 3 in FSLCol, the same placeholder storageAt uses when the layout is short.
void BuildColumnLayout(ExportWindow& window) {
  window.FINCol.clear();
  window.FSLCol.clear();
  expctl::ExpFields& e = *window.exp;
  for (int32_t i = 0; i < e.FieldCount(); ++i) {
    const bool numeric = e.FieldIsNumeric(i);
    window.FINCol.push_back(numeric);
    // A numeric field's SAS storage length follows from its length, its implied decimals and
    // whether its type is "d".
    window.FSLCol.push_back(numeric ? sas::storageLength(e.FieldLen(i), e.FieldImplied(i), e.FieldType(i) == "d")
                                    : 3);
  }
}

// The files an export writes beside its target, for the choices made. Stat files and Beyond value
// files each come one per window or per labelled field, and targetClash checks this list against
// the target.
std::vector<std::string> companionFiles(const WriterRun& run) {
  const OutputChoices& c = run.choices;
  const std::string& t = run.ExportTarget;
  std::vector<std::string> files;
  if (c.Codebook) files.push_back(companionPath(t, ".cbk"));
  if (c.SasInput) {
    files.push_back(companionPath(t, ".sas"));
    // The format library file exists only when labels are written as a library.
    if (c.SASLabels && c.SASAsLibrary) files.push_back(companionPath(t, "f.sas"));
  }
  if (c.SPSSInput) files.push_back(companionPath(t, ".sps"));
  if (c.QuentaInput) {
    files.push_back(companionPath(t, ".qes"));
    if (c.QuentaLabels) files.push_back(companionPath(t, ".chk"));
  }
  // For each chosen statistical format: the first window's file, then one level file per later
  // window, named after its dat.
  for (const auto& [on, extension] : {std::pair{c.SavFile, ".sav"}, std::pair{c.ZsavFile, ".zsav"},
                                      std::pair{c.DtaFile, ".dta"}, std::pair{c.XptFile, ".xpt"}}) {
    if (!on) continue;
    files.push_back(companionPath(t, extension));
    for (size_t w = 1; w < run.windows.size(); ++w) files.push_back(levelPath(t, run.windows[w].exp->DatName(), extension));
  }
  // One log serves all statistical files.
  if (c.anyStatFile()) files.push_back(companionPath(t, ".log"));
  if (c.BeyondInput) {
    files.push_back(companionPath(t, ".ivs"));
    if (c.BeyondLabels) {
      // No room limit, the same call WriteBeyondFiles makes, so these names are the ones its .ivn
      // files get.
      const auto names = VariableNames(run.windows, std::string::npos);
      for (size_t w = 0; w < run.windows.size(); ++w)
        for (int32_t i = 0; i < run.windows[w].exp->FieldCount(); ++i)
          if (run.windows[w].exp->FieldLabelsExist(i)) files.push_back(fylo2::folderPrefix(t) + names[w][size_t(i)] + ".ivn");
    }
  }
  return files;
}

// The first companion whose path is exactly the target's, or an empty string when none is. Only
// equal strings count, so paths spelled differently never match.
std::string targetClash(const WriterRun& run) {
  for (const std::string& f : companionFiles(run))
    if (f == run.ExportTarget) return f;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Codebook

bool WriteCodebook(WriterRun& run) {
  // A codebook not chosen, or a run already stopped, counts as success.
  if (!run.choices.Codebook || !run.running()) return true;
  Companion out(run, companionPath(run.ExportTarget, ".cbk"));
  if (!out.open()) return false;
  int lines = 0, page = 1;
  // Every 57th line the lambda adds a rule, a page number, a form feed and the running header. The
  // lambda counts only its own calls, so each page holds 57 lines besides those four.
  auto line = [&](const std::string& text) {
    out.line(text);
    if (++lines % 57 != 0) return;
    out.line("  " + std::string(77, '_'));
    out.line(std::string(35, ' ') + "Page " + std::to_string(page++));
    out.line("\f");
    out.line(std::string(14, ' ') + "ZORV NOLK  -  Export of " + sas::oneLine(run.SetPath));
  };
  // Record and field counts in the summary are the first window's.
  expctl::ExpFields& base = *run.windows.front().exp;
  const std::string rule = "  " + std::string(77, '_');
  const std::string b12(12, ' ');
  line("");
  line("");
  line("  ZORV NOLK - " + dateText(run.now));
  line(rule);
  line("");
  line(std::string(29, ' ') + "Export from Set " + sas::oneLine(run.SetPath));
  line("");
  line("");
  line(b12 + "Number of source files in the export ........" + std::to_string(run.windows.size()));
  line("");
  int64_t size = 2;  // every record ends with CR LF
  for (const ExportWindow& w : run.windows) {
    line(b12 + std::to_string(w.exp->DatNum()) + ".  " + sas::oneLine(w.exp->DatName()) + " hierarchical level: " +
         std::to_string(w.exp->DatHierLevel()));
    line(std::string(17, ' ') + "Records: " + sas::oneLine(selectionText(*w.exp, "All")));
    line("");
    // The record size is the sum of every window's export size plus the CR LF. Export sizes of 40
    // and 18 give 60; with 1000 records the maximum file size shows 60000.
    size += w.exp->ExportSize();
  }
  const auto count = int64_t(base.DatSelCount());
  const std::string dots(24, '.');
  line("");
  line(b12 + "Maximum record count " + dots + std::to_string(count));
  line(b12 + "Number of fields     " + dots + std::to_string(base.FieldCount()));
  line(b12 + "Export record size   " + dots + std::to_string(size));
  line(b12 + "Maximum file size    " + dots + std::to_string(size * count));
  line(b12 + "CR, LF and NUL inside values are written as blanks.");
  line("");
  line(rule);
  line("");
  Counted counted(run, totalFields(run));
  // Export columns run on from window to window, starting at 1, because a record holds every
  // window's fields one after another.
  int64_t column = 1;
  for (const ExportWindow& w : run.windows) {
    expctl::ExpFields& e = *w.exp;
    const std::string num = std::to_string(e.DatNum());
    line(b12 + num + ".  file  " + sas::oneLine(e.DatName()));
    line("");
    line(std::string(29, ' ') + "export column   length   original column");
    for (int32_t i = 0; i < e.FieldCount(); ++i) {
      // The field's number is shown 1-based; its export column, length and start in its dat follow
      // in fixed widths.
      line(rightIn(num, 4) + "." + leftIn(std::to_string(e.FieldNum(i) + 1), 4) + " " + leftIn(sas::oneLine(e.FieldName(i)), 16) +
           " :      " + leftIn(std::to_string(column), 4) + std::string(8, ' ') +
           leftIn(std::to_string(e.FieldLen(i)), 3) + std::string(9, ' ') + leftIn(std::to_string(e.FieldStart(i)), 4));
      column += e.FieldLen(i);
      // When the run stops, close() drops the codebook rather than leave a partial one.
      if (!counted.step()) return out.close();
    }
    line("");
    line(std::string(19, ' ') + std::string(39, '_'));
    line("");
    line("");
  }
  // Notes the statistical writers left in the run, one per line.
  if (!run.statNotes.empty()) {
    line(b12 + "Statistical files:");
    for (const std::string& note : run.statNotes) line(std::string(14, ' ') + sas::oneLine(note));
    line("");
  }
  line(std::string(19, ' ') + std::string(11, '_') + " end of codebook " + std::string(11, '_'));
  return out.close();
}

// ---------------------------------------------------------------------------------------------
// SAS

namespace {

struct SasWriter {
  WriterRun& run;
  // Names for SAS, at most 32 bytes each.
  std::vector<std::vector<std::string>> names;
  // Labelled fields that share a value list, a type and implied decimals share one format; the
  // number is the one written in its VALUE name.
  std::map<std::tuple<int32_t, bool, int>, int> formats;  // (value location, numeric, implied) -> number
  std::string programPath;

  explicit SasWriter(WriterRun& r)
      : run(r), names(VariableNames(r.windows, 32)), programPath(companionPath(r.ExportTarget, ".sas")) {}

  void header(Companion& out, const std::string& path) {
    out.line("/*  " + sas::commentSafe(path) + ": ZORV NOLK output for SAS  ");
    out.line(" *  Export from Set " + sas::commentSafe(run.SetPath));
    out.line(" *  " + dateText(run.now));
    out.line(" */");
    out.line("");
  }

  static std::string sourceLine(expctl::ExpFields& e) {
    return std::string(20, ' ') + "/* Source file: " + sas::commentSafe(e.DatName()) + " */";
  }

  // PROC FORMAT, in the program or in the library file; false when the library file failed.
  bool formatsSection(Companion& program) {
    const bool library = run.choices.SASAsLibrary;
    // The library companion is only opened when labels go to a library; otherwise it is never
    // written.
    Companion lib(run, companionPath(run.ExportTarget, "f.sas"));
    Companion* out = &program;
    if (library) {
      // When the library file cannot be opened, neither the library nor PROC FORMAT is written and
      // false is returned.
      if (!lib.open()) return false;
      out = &lib;
      header(lib, lib.path);
      lib.line("/* Note: DATA and INFILE statement for this library source code located in " +
               sas::commentSafe(programPath) + "*/");
    }
    // The sub-process name tags the progress reports of the value loop.
    run.subProcess(" (values)");
    Marked progress(run, totalLabelledValues(run));
    if (library) {
      lib.line("LIBNAME LIBRARY 'd:\\directory';/* change d to the drive, and directory to");
      lib.line("                                  the directory you want to save the format");
      lib.line("                                  library in */");
      lib.line("PROC FORMAT DDNAME=LIBRARY;");
    } else {
      program.line("PROC FORMAT;");
    }
    int counter = 1;
    for (const ExportWindow& w : run.windows) {
      expctl::ExpFields& e = *w.exp;
      out->line(sourceLine(e));
      for (int32_t i = 0; i < e.FieldCount(); ++i) {
        if (!e.FieldLabelsExist(i)) continue;
        const bool numeric = numericAt(w, i);
        const int32_t values = e.FieldValueCount(i);
        const int implied = numeric ? e.FieldImplied(i) : 0;
        // The first field with a key creates its format; a later field with the same key writes no
        // VALUE of its own.
        auto [at, added] = formats.try_emplace({e.FieldValueLocation(i), numeric, implied}, counter);
        if (!added) {
          // A field that reuses a format still counts its values, so progress reaches
          // totalLabelledValues.
          progress.add(values);
          if (!run.running()) return library ? lib.close() : true;
          out->line(";");
          continue;
        }
        // Numeric formats are named P<n>L and text formats $P<n>L; only a new format uses up a
        // number.
        out->line(std::string(numeric ? "   VALUE P" : "   VALUE $P") + std::to_string(counter++) + "L (default=40) ");
        for (int32_t j = 0; j < values; ++j) {
          const std::string label = e.FieldValueLabel(i, j);
          if (!label.empty()) {
            std::string v = e.FieldValue(i, j);
            if (!numeric) {
              out->line("      " + sas::quoted(v, '\'') + "=" + sas::label(label, 37));
            } else {
              // A blank code is written as SAS's missing value: its first byte becomes a period,
              // so "   " is written as ".  ".
              if (fundo2::trimmed(v).empty() && !v.empty()) v[0] = '.';  // blank: a missing value
              // A value that is no number can never be one of the variable's values (nor code).
              const bool missing = !v.empty() && v.find_first_not_of(". ") == std::string::npos;
              // The INPUT reads the data with their implied decimals: the code names the value read.
              std::string value;
              // A numeric code is written only when it is a missing value or labelledText gives
              // its value; any other code's label is left out.
              if (missing || expctl::labelledText(e, i, v, value))
                out->line("       " + (missing ? v : value) + " =" + sas::label(label, 37));
            }
          }
          progress.add(1);
          // A stop closes the library file, which a stopped run drops; the program file is closed
          // by its caller.
          if (!run.running()) return library ? lib.close() : true;
        }
        out->line(";");
      }
    }
    return library ? lib.close() : true;
  }

  void dataSection(Companion& out) {
    if (run.choices.SASAsLibrary) {
      out.line("/* Note: library source code located in " +
               sas::commentSafe(companionPath(run.ExportTarget, "f.sas")) + "*/");
      out.line("LIBNAME LIBRARY 'd:\\directory';/* change d to the drive, and directory to");
      out.line("                                  the directory you want to save the permanent");
      out.line("                                  SAS database in.  It must be the same");
      out.line("                                  as where the format library will be saved */");
      out.line("");
      out.line("");
      out.line("DATA LIBRARY.???;/* change ??? to the name of the desired created SAS");
      out.line("                    database */");
    } else {
      out.line("DATA IN;");
    }
    out.line("   LENGTH");
    // Numeric variables are grouped by storage length from 8 down to 4, each group followed by its
    // length; every other variable takes DEFAULT=3.
    for (int length = 8; length > 3; --length) {
      bool any = false;
      for (size_t k = 0; k < run.windows.size(); ++k)
        for (int32_t i = 0; i < run.windows[k].exp->FieldCount(); ++i)
          if (numericAt(run.windows[k], i) && storageAt(run.windows[k], i) == length) {
            out.line("   " + names[k][size_t(i)]);
            any = true;
          }
      if (any) out.line("   " + std::to_string(length));
    }
    out.line("   DEFAULT=3;");
    // LRECL is the sum of the windows' export sizes, and PAD fills short lines with blanks.
    int64_t lrecl = 0;
    for (const ExportWindow& w : run.windows) lrecl += w.exp->ExportSize();
    out.line("INFILE " + sas::quoted(run.ExportTarget, '\'') + " LRECL=" + std::to_string(lrecl) + " PAD;");
    out.line("   INPUT");
    run.subProcess(" (formats)");
    Counted counted(run, totalFields(run));
    // Input columns are 1-based and run on across windows, as in the codebook.
    int64_t start = 1;
    std::vector<std::string> scaling;
    for (size_t k = 0; k < run.windows.size(); ++k) {
      const ExportWindow& w = run.windows[k];
      expctl::ExpFields& e = *w.exp;
      out.line("");
      out.line(sourceLine(e));
      out.line(std::string(20, ' ') + "/*      Records: " + sas::commentSafe(selectionText(e, "all")) + " */");
      for (int32_t i = 0; i < e.FieldCount(); ++i) {
        const bool numeric = numericAt(w, i);
        const std::string& name = names[k][size_t(i)];
        out.line(std::string(20, ' ') + "@" + std::to_string(start) + " " + name + " " +
                 sas::informat(e.FieldLen(i), e.FieldImplied(i), numeric));
        // Scaling statements are collected and written after the INPUT's closing semicolon.
        const std::string scale = sas::scaleStatement(name, e.FieldImplied(i), numeric);
        if (!scale.empty()) scaling.push_back("   " + scale);
        start += e.FieldLen(i);
        // A stop returns at once; the caller sees the stopped run and closes, which drops the
        // file.
        if (!counted.step()) return;
      }
    }
    run.subProcess("");
    out.line(";");
    for (const std::string& s : scaling) out.line(s);
  }

  void labelSection(Companion& out) {
    out.line("LABEL");
    for (size_t k = 0; k < run.windows.size(); ++k)
      for (int32_t i = 0; i < run.windows[k].exp->FieldCount(); ++i)
        out.line("   " + names[k][size_t(i)] + "=" + sas::label(run.windows[k].exp->FieldLabel(i), 37));
    out.line(";");
  }

  void formatStatement(Companion& out) {
    out.line("FORMAT");
    for (size_t k = 0; k < run.windows.size(); ++k) {
      const ExportWindow& w = run.windows[k];
      for (int32_t i = 0; i < w.exp->FieldCount(); ++i) {
        if (!w.exp->FieldLabelsExist(i)) continue;
        const bool numeric = numericAt(w, i);
        // The key is built as formatsSection built it, so each labelled field finds the format it
        // was given.
        auto at = formats.find({w.exp->FieldValueLocation(i), numeric, numeric ? w.exp->FieldImplied(i) : 0});
        // A labelled field without a format (formatsSection did not reach it) gets no FORMAT line.
        if (at == formats.end()) continue;
        out.line(std::string(20, ' ') + names[k][size_t(i)] + (numeric ? " P" : " $P") + std::to_string(at->second) +
                 "L.");
      }
    }
    out.line(";");
  }
};

}  // namespace

bool WriteSasProgram(WriterRun& run) {
  if (!run.running() || !run.choices.SasInput) return true;
  SasWriter w(run);
  Companion out(run, w.programPath);
  if (!out.open()) return false;
  w.header(out, out.path);
  out.line("OPTIONS COMPRESS='YES';");
  bool ok = true;
  // Only a failed library file makes this false; the program is still written, and the failure is
  // returned after it.
  if (run.choices.SASLabels) ok = w.formatsSection(out);
  if (run.running()) {
    w.dataSection(out);
    if (run.running()) {
      w.labelSection(out);
      if (run.choices.SASLabels) w.formatStatement(out);
      out.line("PROC CONTENTS;");
    }
  }
  // The program is closed even when the library failed, so it is still put in place.
  return out.close() && ok;
}

// ---------------------------------------------------------------------------------------------
// SPSS

namespace {

// A label split for SPSS: whole when it has at most `room` characters, else its first room - 3
// and "..." in the quotes, then the rest in a comment that runs to the end of the line.
std::string spssLabel(const std::string& text, char quote, size_t room) {
  // Sizes count bytes. With a room of 120, a 130-byte label keeps its first 117 bytes and "..." in
  // the quotes, and its last 13 bytes go into the comment.
  if (text.size() <= room) return sas::quoted(text, quote);
  return sas::quoted(text.substr(0, room - 3) + "...", quote) + " /* " + sas::commentSafe(text.substr(room - 3)) + ".";
}

// The code page of the data file and of every text of a set.
const char kDataCodePage[] = "windows-1252";

// A text value as a program compares it with the data: in apostrophes, or, when it holds a letter
// outside ASCII, as the hexadecimal string of its bytes in the data file's code page (a quoted
// text would be taken as the letters of the syntax file and compared as their UTF-8 bytes).
std::string spssTextValue(const std::string& value) {
  // Line ends are flattened first. A text with no byte at or above 0x80 is quoted as it is.
  const std::string v = sas::oneLine(value);
  if (std::none_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return sas::quoted(v, '\'');
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "X'";
  // Each byte becomes two upper-case hexadecimal digits, the high half first: a byte 0xC4 gives
  // "C4".
  for (char c : v) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out + "'";
}

// FORMATS for the numeric fields whose values need another display format than the columns of
// the DATA LIST give them (F<length>.<implied decimals>): the width and decimals of their values.
void writeSpssFormats(WriterRun& run, const std::vector<std::vector<std::string>>& names, Companion& out) {
  std::vector<std::string> lines;
  for (size_t k = 0; k < run.windows.size(); ++k) {
    const ExportWindow& w = run.windows[k];
    expctl::ExpFields& e = *w.exp;
    for (int32_t i = 0; i < e.FieldCount(); ++i) {
      if (!numericAt(w, i)) continue;
      // Decimals are kept within 0 to 16. The width is at least one digit, plus a point and a
      // digit when there are decimals, and at most 40.
      const int32_t decimals = std::clamp<int32_t>(e.FieldDecimals(i), 0, 16);
      const int32_t width = std::clamp<int32_t>(e.FieldValueWidth(i), decimals + (decimals ? 2 : 1), 40);
      // A field that the DATA LIST already gives F<length>.<implied> is left out: with length 5
      // and 2 implied decimals, a value width of 5 and 2 decimals adds nothing, while a width of 8
      // gives "(F8.2)".
      if (width == e.FieldLen(i) && decimals == std::max<int32_t>(e.FieldImplied(i), 0)) continue;
      lines.push_back("   " + names[k][size_t(i)] + " (F" + std::to_string(width) + "." + std::to_string(decimals) + ")");
    }
  }
  if (lines.empty()) return;
  out.line("FORMATS ");
  for (const std::string& l : lines) out.line(l);
  out.line("  .");
}

// MISSING VALUES: each field's missing code, a number scaled as its data are, a text as it
// stands (SPSS holds missing texts of at most 8 characters).
void writeSpssMissing(WriterRun& run, const std::vector<std::vector<std::string>>& names, Companion& out) {
  std::vector<std::string> lines;
  for (size_t k = 0; k < run.windows.size(); ++k) {
    const ExportWindow& w = run.windows[k];
    expctl::ExpFields& e = *w.exp;
    for (int32_t i = 0; i < e.FieldCount(); ++i) {
      if (!e.FieldHasMissingB(i)) continue;
      const std::string code = e.FieldMissingValue(i);
      std::string value;
      if (numericAt(w, i)) {
        // A numeric code that scaledNumber cannot turn into a number is left out.
        if (!expctl::scaledNumber(code, e.FieldImplied(i), value)) continue;
      } else {
        // Trailing blanks are dropped. An empty code, one of more than 8 bytes, or one holding a
        // control character is left out.
        value = fundo2::trimRight(code);
        const bool control = std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        if (value.empty() || value.size() > 8 || control) continue;
        value = sas::quoted(value, '\'');
      }
      lines.push_back("   " + names[k][size_t(i)] + " (" + value + ")");
    }
  }
  if (lines.empty()) return;
  out.line("MISSING VALUES ");
  // Fields are separated by "/" lines, and the command ends with a period.
  for (size_t n = 0; n < lines.size(); ++n) {
    if (n) out.line("  /");
    out.line(lines[n]);
  }
  out.line("  .");
}

}  // namespace

bool WriteSpssProgram(WriterRun& run) {
  if (!run.running() || !run.choices.SPSSInput) return true;
  Companion out(run, companionPath(run.ExportTarget, ".sps"));
  if (!out.open()) return false;
  // Names for SPSS, at most 12 bytes each.
  const auto names = VariableNames(run.windows, 12);
  const std::string b19(19, ' '), b20(20, ' ');
  out.line("*  " + sas::oneLine(out.path) + " : ZORV NOLK output for SPSS/PC+  -  " + dateText(run.now));
  out.line("*  Export from Set " + sas::oneLine(run.SetPath) + ".");
  out.line("* .");
  out.line("* .");
  for (size_t k = 0; k < run.windows.size(); ++k) {
    expctl::ExpFields& e = *run.windows[k].exp;
    out.line("*" + b19 + "Source file: " + sas::oneLine(e.DatName()) + ".");
    out.line("*" + b19 + "Records: " + sas::oneLine(selectionText(e, "all")) + ".");
    // With more than one window, each source is followed by the names its fields got.
    if (run.windows.size() > 1)
      for (int32_t i = 0; i < e.FieldCount(); ++i) out.line("*" + b19 + "Field:" + padded(names[k][size_t(i)], 12) + ".");
  }
  if (run.running()) {
    // DATA LIST and VARIABLE LABELS. Text values are read in the data file's code page: SPSS
    // converts them and widens the text variables to hold them; PSPP, told the session's code page
    // is that one, keeps each value as its bytes (converted, an accented letter would outgrow the
    // width of its columns and lose its last letters).
    bool text = false;
    // Only a file with a text variable gets the locale and the ENCODING subcommand.
    for (const ExportWindow& w : run.windows)
      for (int32_t i = 0; i < w.exp->FieldCount(); ++i) text = text || !numericAt(w, i);
    if (text) out.line("SET LOCALE=" + sas::quoted(kDataCodePage, '\'') + ".");
    out.line("DATA LIST FILE=" + sas::quoted(run.ExportTarget, '\'') +
             (text ? " ENCODING=" + sas::quoted(kDataCodePage, '\'') : std::string()) + " /");
    run.subProcess(" (formats)");
    Counted counted(run, totalFields(run));
    int64_t start = 1;
    std::vector<std::string> scaling;
    bool listed = true;
    for (size_t k = 0; k < run.windows.size() && listed; ++k) {
      const ExportWindow& w = run.windows[k];
      expctl::ExpFields& e = *w.exp;
      for (int32_t i = 0; i < e.FieldCount(); ++i) {
        const int32_t len = e.FieldLen(i);
        const bool numeric = numericAt(w, i);
        const int implied = e.FieldImplied(i);
        std::string columns = std::to_string(start);
        // Columns are "start-end", or a single column for a one-byte field: start 11 and length 4
        // give "11-14".
        if (len > 1) columns.append("-").append(std::to_string(start + len - 1));
        std::string type = numeric ? "" : "(A)";
        // Positive implied decimals go in parentheses after the columns, e.g. "(2)".
        if (numeric && implied > 0) type = std::string("(").append(std::to_string(implied)).append(")");
        out.line(b20 + padded(names[k][size_t(i)], 12) + "  " + columns + type);
        // Negative implied decimals are made good by a COMPUTE after the list: implied -2 gives "x
        // = x * 100".
        if (numeric && implied < 0)
          scaling.push_back("COMPUTE " + names[k][size_t(i)] + " = " + names[k][size_t(i)] + " * 1" +
                            std::string(size_t(-implied), '0') + ".");
        start += len;
        // A stop leaves the DATA LIST open and skips the commands that follow it; the stopped run
        // then drops the file.
        if (!counted.step()) {
          listed = false;
          break;
        }
      }
    }
    if (listed) {
      out.line("  .");
      for (const std::string& s : scaling) out.line(s);
      writeSpssFormats(run, names, out);
      out.line("VARIABLE LABELS ");
      for (size_t k = 0; k < run.windows.size(); ++k)
        for (int32_t i = 0; i < run.windows[k].exp->FieldCount(); ++i)
          out.line("   " + names[k][size_t(i)] + " " + spssLabel(run.windows[k].exp->FieldLabel(i), '"', 120));
      out.line("  .");
      writeSpssMissing(run, names, out);
    }
  }
  // Value labels are written only when some field of some window has them.
  bool anyLabelled = false;
  for (const ExportWindow& w : run.windows)
    for (int32_t i = 0; i < w.exp->FieldCount(); ++i) anyLabelled = anyLabelled || w.exp->FieldLabelsExist(i);
  // One command for all windows; none at all when no field has value labels (an empty command is
  // an error).
  if (run.choices.SPSSLabels && run.running() && anyLabelled) {
    run.subProcess(" (values)");
    Marked progress(run, totalLabelledValues(run));
    out.line("VALUE LABELS ");
    bool first = true;
    for (size_t k = 0; k < run.windows.size() && run.running(); ++k) {
      const ExportWindow& w = run.windows[k];
      expctl::ExpFields& e = *w.exp;
      for (int32_t i = 0; i < e.FieldCount() && run.running(); ++i) {
        if (!e.FieldLabelsExist(i)) continue;
        if (!first) out.line("  /");
        first = false;
        const bool numeric = numericAt(w, i);
        out.line("   " + names[k][size_t(i)] + " ");
        for (int32_t j = 0; j < e.FieldValueCount(i); ++j) {
          const std::string label = e.FieldValueLabel(i, j);
          const std::string v = e.FieldValue(i, j);
          if (!label.empty()) {
            // The label is quoted in apostrophes unless it holds one; then double quotes are used.
            const std::string text = spssLabel(label, label.find('\'') != std::string::npos ? '"' : '\'', 60);
            if (!numeric) {
              out.line("    " + spssTextValue(v) + " " + text);
            } else if (std::string value; expctl::labelledText(e, i, v, value)) {
              // The data are read with their implied decimals: the code names the value read.
              out.line("     " + value + "  " + text);
            }
          }
          progress.add(1);
          // A stop ends the value loop; the outer loops test the run too.
          if (!run.running()) break;
        }
      }
    }
    out.line("  .");
  }
  if (run.running()) {
    // The syntax saves its data as the .sav companion beside the target.
    out.line("Save outfile = " + sas::quoted(companionPath(run.ExportTarget, ".sav"), '\'') + ".");
    out.line("Execute.");
  }
  return out.close();
}

// ---------------------------------------------------------------------------------------------
// Quenta

bool WriteQuentaFiles(WriterRun& run) {
  if (!run.choices.QuentaInput || !run.running()) return true;
  // Quenta names have no room limit.
  const auto names = VariableNames(run.windows, std::string::npos);
  const bool labels = run.choices.QuentaLabels;
  {
    Companion out(run, companionPath(run.ExportTarget, ".qes"));
    if (!out.open()) return false;
    run.subProcess(" (.qes)");
    Counted counted(run, totalFields(run));
    for (size_t k = 0; k < run.windows.size(); ++k) {
      expctl::ExpFields& e = *run.windows[k].exp;
      for (int32_t i = 0; i < e.FieldCount(); ++i) {
        // A bar of underscores as long as the field; a negative length gives none.
        const std::string bar(size_t(std::max(0, e.FieldLen(i))), '_');
        const std::string& name = names[k][size_t(i)];
        // With labels, the line is the quoted label, the name in braces and the bar; without them,
        // the name and the bar.
        std::string text = labels ? quentaText(e.FieldLabel(i)).append(" {").append(name).append("}") : name;
        out.line(text.append(bar));
        // A stop closes, which drops the .qes, and returns before the .chk is begun.
        if (!counted.step()) return out.close();
      }
    }
    // The .chk is not begun when the .qes could not be put in place.
    if (!out.close()) return false;
  }
  if (!labels) return true;
  Companion out(run, companionPath(run.ExportTarget, ".chk"));
  if (!out.open()) return false;
  run.subProcess(" (values)");
  Counted counted(run, totalLabelledValues(run));
  for (size_t k = 0; k < run.windows.size(); ++k) {
    expctl::ExpFields& e = *run.windows[k].exp;
    for (int32_t i = 0; i < e.FieldCount(); ++i) {
      if (!e.FieldLabelsExist(i)) continue;
      out.line(names[k][size_t(i)]);
      out.line("   COMMENT LEGAL");
      for (int32_t j = 0; j < e.FieldValueCount(i); ++j) {
        const std::string label = e.FieldValueLabel(i, j);
        // Only values with a label are written, but each value is a step of progress.
        if (!label.empty()) out.line(quentaText(e.FieldValue(i, j)) + " " + quentaText(label));
        if (!counted.step()) return out.close();
      }
      out.line("END");
    }
  }
  // A last END follows the END of each field.
  out.line("END");
  return out.close();
}

// ---------------------------------------------------------------------------------------------
// Beyond 2020

namespace {

// A label in a Beyond 2020 file: the reader takes the parts of a field definition (.ivs) and of a
// value's line (.ivn) by their place between commas, with no quoting, so a comma inside a label is
// written as a semicolon in both files, and in the label of a value-label file's options too, so
// that a label reads the same everywhere (a line end as a blank). A code cannot be written so (see
// beyondRefusal).
std::string beyondPart(const std::string& text) {
  std::string part = sas::oneLine(text);
  std::replace(part.begin(), part.end(), ',', ';');
  return part;
}

}  // namespace

// The first code that would be written into a Beyond 2020 file with a comma, as a sentence for the
// user; empty when Beyond files are not chosen or no code has one.
std::string beyondRefusal(const WriterRun& run) {
  if (!run.choices.BeyondInput) return {};
  const char* const why = " holds a comma, which Beyond 2020 files cannot hold: written otherwise, it would no longer "
                          "meet the records that hold it in the data file.";
  for (const ExportWindow& w : run.windows) {
    expctl::ExpFields& e = *w.exp;
    for (int32_t i = 0; i < e.FieldCount(); ++i) {
      // A missing code counts only where .ivs writes it: on a field that has a missing code and
      // does not ignore blanks.
      if (!e.FieldIgnoreBlanksB(i) && e.FieldHasMissingB(i) && e.FieldMissingValue(i).find(',') != std::string::npos)
        return "The missing-value code \"" + e.FieldMissingValue(i) + "\" of field " + e.FieldName(i) + why +
               " Leave the field or the Beyond 2020 source definition (.IVS) out of the export.";
      // Value codes matter only when value labels are chosen, and then only codes with a label,
      // since no other code is written.
      if (!run.choices.BeyondLabels || !e.FieldLabelsExist(i)) continue;
      for (int32_t j = 0; j < e.FieldValueCount(i); ++j)
        if (!e.FieldValueLabel(i, j).empty() && e.FieldValue(i, j).find(',') != std::string::npos)
          return "The code \"" + e.FieldValue(i, j) + "\" of field " + e.FieldName(i) + why +
                 " Leave the field or the Beyond 2020 labels (.IVN) out of the export.";
    }
  }
  return {};
}

bool WriteBeyondFiles(WriterRun& run) {
  if (!run.choices.BeyondInput || !run.running()) return true;
  // The refusal comes before any Beyond file is opened, so none of them is written.
  if (std::string refusal = beyondRefusal(run); !refusal.empty()) {
    run.error = std::move(refusal);
    return false;
  }
  const auto names = VariableNames(run.windows, std::string::npos);
  const bool labels = run.choices.BeyondLabels;
  {
    Companion out(run, companionPath(run.ExportTarget, ".ivs"));
    if (!out.open()) return false;
    run.subProcess(" (.ivs)");
    out.line("[Definition]");
    out.line("Filter=IVTEXT.DLL");
    out.line("RecLen=AutoCRLF");
    out.line("");
    out.line("[Field Definitions]");
    Counted counted(run, totalFields(run));
    int64_t start = 1;
    for (size_t k = 0; k < run.windows.size(); ++k) {
      expctl::ExpFields& e = *run.windows[k].exp;
      for (int32_t i = 0; i < e.FieldCount(); ++i) {
        const std::string& name = names[k][size_t(i)];
        const std::string type = e.FieldType(i);
        const std::string label = beyondPart(e.FieldLabel(i));
        const int implied = e.FieldImplied(i);
        // Missing part: a blank for a field that ignores blanks, else its missing code on one
        // line, else nothing.
        const std::string missing =
            e.FieldIgnoreBlanksB(i) ? " " : e.FieldHasMissingB(i) ? sas::oneLine(e.FieldMissingValue(i)) : std::string();
        // Types "d" and "l" are numeric, every other type is character. The implied decimals are
        // written negated, so implied 2 gives "-2", and nothing is written when they are 0.
        out.line(name + "=" + (type == "d" || type == "l" ? "Numeric" : "Character") + "," + std::to_string(start) + "," +
                 std::to_string(e.FieldLen(i)) + ",,Coded," +
                 (labels && e.FieldLabelsExist(i) ? name + ".ivn" : std::string()) + "," + label + ",," +
                 (implied ? std::to_string(-implied) : std::string()) + ",," + missing + ",");
        start += e.FieldLen(i);
        if (!counted.step()) return out.close();
      }
    }
    if (!out.close()) return false;
  }
  if (!labels) return true;
  run.subProcess(" (values)");
  Counted counted(run, totalLabelledValues(run));
  for (size_t k = 0; k < run.windows.size(); ++k) {
    expctl::ExpFields& e = *run.windows[k].exp;
    for (int32_t i = 0; i < e.FieldCount(); ++i) {
      if (!e.FieldLabelsExist(i)) continue;
      const std::string& name = names[k][size_t(i)];
      // Each labelled field gets a file of its own in the target's folder, named after its
      // variable.
      Companion out(run, fylo2::folderPrefix(run.ExportTarget) + name + ".ivn");
      if (!out.open()) return false;
      out.line("[Options]");
      out.line("Name=" + name);
      out.line("Label=" + beyondPart(e.FieldLabel(i)));
      out.line("");
      out.line("[ExtraFields]");
      out.line("Field1=" + name + ",Label");
      out.line("");
      out.line("[Series]");
      for (int32_t j = 0; j < e.FieldValueCount(i); ++j) {
        const std::string label = e.FieldValueLabel(i, j);
        // Only values with a label are written, but each value is a step of progress.
        if (!label.empty()) out.line(sas::oneLine(e.FieldValue(i, j)) + "," + beyondPart(label));
        if (!counted.step()) return out.close();
      }
      // A failed file ends the export of value files; those already written stay in place.
      if (!out.close()) return false;
    }
  }
  return true;
}

}  // namespace nolkascx
