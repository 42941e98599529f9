// The database export run (see run.h).
#include "run.h"

#include <sys/stat.h>

#include <algorithm>

#include "fundo2.h"
#include "fylo2.h"
#include "prompt.h"

namespace nolkdbx {

namespace {

const char* const kOrphan =
    "Unable to perform hierarchical retrieval...Set design problems encountered.  Bad primary keys.";

void tell(const std::string& text) { prompt::message(text, prompt::Icon::None); }

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ",") + n;
  return text;
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The parts of a path's file name: the extension ("" without a dot) and its stem.
std::string extensionOf(const std::string& path) {
  const std::string name = fylo2::fileName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}
std::string stemOf(const std::string& path) {
  const std::string name = fylo2::fileName(path);
  return name.substr(0, name.rfind('.'));
}

}  // namespace

const std::vector<Target>& targets() {
  static const std::vector<Target> list = {
      {"dBase III", true, "*.dbf", "dBASE III (*.dbf)", "dbf"},
      {"dBase IV", true, "*.dbf", "dBASE IV (*.dbf)", "dbf"},
      {"dBase 5.0", true, "*.dbf", "dBASE 5 (*.dbf)", "dbf"},
      {"Excel 3.0", false, "*.xls", "Microsoft Excel 3 (*.xls)", "xls"},
      {"Excel 4.0", false, "*.xls", "Microsoft Excel 4 (*.xls)", "xls"},
      {"Excel 5.0", false, "*.xls", "Microsoft Excel 5-7 (*.xls)", "xls"},
      {"Excel 8.0", false, "*.xls", "Microsoft Excel 97 (*.xls)", "xls"},
      {"FoxPro 2.0", true, "*.dbf", "Microsoft FoxPro 2.0 (*.dbf)", "dbf"},
      {"FoxPro 2.5", true, "*.dbf", "Microsoft FoxPro 2.5 (*.dbf)", "dbf"},
      {"FoxPro 2.6", true, "*.dbf", "Microsoft FoxPro 2.6 (*.dbf)", "dbf"},
      {"Jet 2.x", false, "*.mdb", "Access (*.mdb)", "mdb"},
      {"Lotus WK3", false, "*.wk3", "Lotus 1-2-3 WK3 (*.wk3)", "wk3"},
      {"Text", true, "*.txt", "Text Files (*.txt)", "txt"},
  };
  return list;
}

namespace {
bool oneWindowOnly(const std::string& name) { return name == "Excel 3.0" || name == "Excel 4.0"; }
}  // namespace

std::vector<std::string> targetList(size_t windows) {
  std::vector<std::string> names;
  for (const Target& t : targets())
    if (windows == 1 || !oneWindowOnly(t.name)) names.push_back(t.name);
  return names;
}

void ReportDaoError(const std::string& what) {
  const std::vector<dao::ErrorInfo>& errors = dao::Errors();
  if (errors.empty()) {
    tell(what);
    return;
  }
  for (const dao::ErrorInfo& e : errors) tell("Error number: " + std::to_string(e.Number) + "\r" + e.Description);
}

namespace {
// Engine failures come with the engine's own collection; anything else is reported by itself.
void report(const std::exception& e) {
  if (dynamic_cast<const dao::Error*>(&e)) ReportDaoError(e.what());
  else tell(e.what());
}
}  // namespace

bool DbxRun::SelectTarget(const std::string& name) {
  for (const Target& t : targets()) {
    if (name != t.name) continue;
    TargetType = t.name;
    TableIsFile = t.tableIsFile;
    TargetPattern = t.pattern;
    TargetExtension = t.extension;
    TargetFilter = std::string(t.filter) + "|" + t.pattern;
    return true;
  }
  return false;
}

bool DbxRun::CheckFieldLists() {
  for (DbxWindow* w : ExportWindows) {
    if (w->fields.empty()) {
      tell("No fields have been selected.");
      host_.focusList(*w);
      return false;
    }
    host_.busy(true);
    host_.pump();
    const bool ok = w->exp->ParseFieldList(joined(w->fields));
    host_.busy(false);
    if (!ok) {
      tell("Error in the field list.");
      host_.focusList(*w);
      return false;
    }
  }
  return true;
}

bool DbxRun::Destination() {
  DbxWindow& base = *ExportWindows.front();
  const std::string path = host_.pickFile(base.TableName + "." + TargetExtension, TargetFilter,
                                          "Specify the base file export destination.");
  host_.pump();
  if (path.empty()) {
    tell("Exiting export setup...");
    return false;
  }
  DestinationFile = path;
  DestinationFolder = fylo2::folderPrefix(path);
  TargetExtension = extensionOf(path);
  base.TableName = stemOf(path);
  return true;
}

bool DbxRun::CheckTableFiles() {
  const std::string extension = TargetPattern.substr(TargetPattern.empty() || TargetPattern[0] != '*' ? 0 : 1);
  std::string folder = DestinationFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // A group a stopped writer left among the tables is settled first, and what that did is told
  // before any question about the tables as they now are.
  if (!fylo2::recoverFolderOf(folder.empty() ? "." : folder)) {
    prompt::message(fylo2::stoppedWaitText(folder.empty() ? "." : folder) + " The export is not done.",
                    prompt::Icon::None);
    return false;
  }
  for (DbxWindow* w : ExportWindows) {
    const std::string file = folder + w->TableName + extension;
    if (!isFile(file)) continue;
    if (prompt::message("OK to delete? If not, the export will not be done.", prompt::Icon::Question,
                        prompt::Buttons::YesNo, file + " exists.", prompt::Yes) != prompt::Yes)
      return false;
  }
  // Agreed files are not deleted here: the engine replaces each one when its new table is
  // written whole, so a run that fails or stops before that keeps them.
  return true;
}

std::string DbxRun::AnnouncedName(const DbxWindow& w) const {
  if (TableIsFile) return DestinationFolder + w.TableName + "." + TargetExtension;
  return DestinationFile + ">" + w.TableName;
}

void DbxRun::AnnounceTables() {
  for (auto it = ExportWindows.rbegin(); it != ExportWindows.rend(); ++it) host_.sendExportName(AnnouncedName(**it));
}

void DbxRun::StopIt() {
  if (!ExportWindows.empty()) ExportWindows.front()->exp->setStopExport(true);
}

bool DbxRun::TargetHoldsRecords() {
  std::shared_ptr<dao::Driver> driver;
  try {
    driver = dao::driverFor(TargetType);
  } catch (const dao::Error&) {
    return true;  // opening the database names the missing driver
  }
  if (!driver || driver->maxRows() == 0) return true;
  // Every table takes a row per selected base record, under its header row.
  const double records = ExportWindows.front()->exp->SelectedCount();
  const size_t rows = driver->maxRows();
  if (records + 1 <= static_cast<double>(rows)) return true;
  tell(DestinationFile + " cannot hold this export: a table of " + TargetType + " holds at most " + std::to_string(rows) +
       " rows (its header and " + std::to_string(rows - 1) + " records), and " +
       std::to_string(static_cast<long long>(records)) + " records are selected. Choose another target (Export > Select "
       "target) or select fewer records.");
  return false;
}

DbxRun::Ending DbxRun::Start() {
  if (Exporting || ExportWindows.empty()) return Ending::None;
  host_.pump();
  if (!CheckFieldLists()) return Ending::None;
  const bool hierarchical = ExportWindows.size() >= 2;
  bool refused = hierarchical && oneWindowOnly(TargetType);
  if (TargetType.empty() || refused) {
    for (;;) {
      if (refused) tell("Hierarchical exports are not possible with Excel 3.0 or Excel 4.0. Please re-select target.");
      const std::string before = TargetType;
      host_.chooseTarget();
      host_.pump();
      if (TargetType.empty()) return Ending::None;
      refused = hierarchical && oneWindowOnly(TargetType);
      if (!refused) break;
      // A cancelled dialog keeps the refused target: the user has no other way out.
      if (TargetType == before) return Ending::None;
    }
  }
  if (!Destination()) return Ending::None;
  if (hierarchical) {
    TableNamesAccepted = host_.editTableNames();
    if (!TableNamesAccepted) return Ending::None;
  }
  // Names the engine would refuse, or that would land in one file, stop the run before any
  // question about existing files and before anything is made.
  try {
    std::vector<std::string> names;
    for (DbxWindow* w : ExportWindows) names.push_back(w->TableName);
    dao::CheckTableNames(names, TargetType);
  } catch (const dao::Error& e) {
    report(e);
    return Ending::None;
  }
  // An export the target cannot hold whole is refused before anything is made or read. Nothing has
  // begun: the refusal is all there is to say, and the windows stay, with their field lists, for
  // another target.
  if (!TargetHoldsRecords()) return Ending::None;
  if (TableIsFile && !CheckTableFiles()) return Ending::None;
  AnnounceTables();
  host_.hideFrame();
  // A client that goes away now does not end the export: it is finished, then the process ends.
  automation::WorkScope work;
  host_.pump();
  return ending(export_());
}

void DbxRun::createTables() {
  for (DbxWindow* w : ExportWindows) {
    expctl::Exp& e = *w->exp;
    // The field list gives the items; the projection then names them by number, joined with the
    // delimiter a record line of this server carries.
    e.setProjection(" << " + e.ProjectionList(w->fields) + ";");
    e.setProjection("_delimiter=\"', '\"; << " + e.ZeroBasedFieldList() + ";");
    const std::string name = w->TableName + (fundo2::lower(TargetExtension) == "txt" ? ".txt" : "");
    execute(*ExportDatabase, e.CreateTableStatement(name), {});
    std::string marks;
    for (int32_t i = 0; i < e.FieldCount(); ++i) marks += i ? ", ?" : "?";
    inserts_.push_back("INSERT INTO " + dao::quoteIdentifier(w->TableName) + " (" + e.NonRepeatIndexedFieldList() + ") VALUES (" +
                       marks + ")");
  }
}

DbxRun::Ending DbxRun::export_() {
  inserts_.clear();
  try {
    if (TableIsFile) ExportDatabase = dao::Database::Open(DestinationFolder, false, false, TargetType);
    else if (TargetType == "Jet 2.x") ExportDatabase = dao::Database::Create(DestinationFile, ";LANGID=0x0409;CP=1252;COUNTRY=0");
    // The user agreed to replace the file: it stays as it was until the new one is complete.
    else ExportDatabase = dao::Database::OpenNew(DestinationFile, TargetType);
  } catch (const std::exception& e) {
    report(e);
    return Ending::Failed;
  }
  auto close = [this] {
    try {
      ExportDatabase->Close();
      ExportDatabase.reset();
      return true;
    } catch (const std::exception& e) {
      ExportDatabase.reset();
      report(e);
      return false;
    }
  };
  try {
    host_.busy(true);
    createTables();
    host_.busy(false);
  } catch (const std::exception& e) {
    host_.busy(false);
    report(e);
    close();
    return Ending::Failed;
  }

  expctl::Exp& base = *ExportWindows.front()->exp;
  if (NotificationInterval != 100) base.setNotifyInterval(NotificationInterval);
  nolkascx::WireExportEvents(base, host_, Exporting);
  base.RecordLine = [this](const std::string&, const std::vector<std::string>& values) { recordLine(values); };
  bool answered = false;
  try {
    answered = base.Export("*", base.ExportSource());
  } catch (const std::exception& e) {
    Exporting = false;
    tell(e.what());
  }
  if (!close() || !answered) return Ending::Failed;
  return base.StopExport() ? Ending::Stopped : Ending::Success;
}

void DbxRun::recordLine(const std::vector<std::string>& values) {
  expctl::Exp& base = *ExportWindows.front()->exp;
  try {
    // The base record's keys join the other windows' records; one window joins nothing.
    std::string& keys = keys_;
    keys.clear();
    if (ExportWindows.size() > 1)
      for (int16_t i = 0, n = base.HierLevel(); i < n; ++i) {
        base.appendKeyValue(i, keys);
        keys += '\t';
      }
    execute(*ExportDatabase, inserts_[0], values);
    for (size_t k = 1; k < ExportWindows.size(); ++k) {
      const std::vector<std::string> joinedValues = ExportWindows[k]->exp->HierValues(keys);
      if (joinedValues.empty()) {
        tell(kOrphan);
        base.setStopExport(true);
        nolkascx::ExportEnded(base, host_, Exporting);
        // No row for a record that is not there: one empty value cannot fill its columns.
        continue;
      }
      execute(*ExportDatabase, inserts_[k], joinedValues);
    }
  } catch (const std::exception& e) {
    report(e);
    base.setStopExport(true);
  }
  if (pace_.due()) host_.pump();
}

DbxRun::Ending DbxRun::ending(Ending how) {
  Exporting = false;
  if (how == Ending::Success) host_.status("Success");
  else if (how == Ending::Stopped) host_.status("Stopped");
  // Every ending tells a connected client how it went, so none is left waiting; the frame's own
  // close request then sends nothing more.
  host_.endedAs(how == Ending::Success   ? automation::kRunDone
                : how == Ending::Stopped ? automation::kRunStopped
                                         : automation::kRunFailed);
  host_.shutDownClient();
  host_.unloadFrame();
  return how;
}

}  // namespace nolkdbx
