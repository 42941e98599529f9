// The run of the database export server, from Start to its ending: the field lists checked, the
// target chosen (Excel 3.0 and 4.0 refused for a hierarchical export), the destination and the
// table names asked for, existing table files agreed to, the tables announced to the client, then
// one table per export window created through the database engine and one row per selected base
// record inserted, with the joined row of every added window. The windows, dialogs and the client
// connection stay outside: the run reaches them through `DbxHost`, so it runs the same in the
// server and in a test.
//
// What callers may rely on:
// - Table names that are empty, hold a path character or repeat another ignoring case are refused
//   (with the engine's error report) before any question about files and before anything is made.
// - Nothing is created or deleted before every check passed and the user agreed; a table file or
//   database that was there is replaced only when the new one is complete (the engine writes it
//   under a temporary name and renames it at Close).
// - Values reach the engine bound, one per column, never pasted into a statement.
// - An export the target's tables cannot hold whole (worksheets have a last row) is refused before
//   its first record is read, with a message naming the file and the limit; like the other checks
//   it keeps the frame and its field lists for another target, and tells the client nothing.
// - Every ending after the frame is hidden (success, a stop, a missing joined record, a failed
//   open, CREATE, INSERT or export) sends `Finished` to a connected client and unloads the frame.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation.h"
#include "dao.h"
#include "events.h"
#include "expctl.h"

namespace nolkdbx {

// One entry of the target dialog: its text is also the engine's connect string.
struct Target {
  const char* name;
  bool tableIsFile;  // each table a file of its own in a folder
  const char* pattern;
  const char* filter;
  const char* extension;
};
// The targets in the dialog's order.
const std::vector<Target>& targets();
// The dialog's list for an export of `windows` windows: Excel 3.0 and 4.0 only with one window.
std::vector<std::string> targetList(size_t windows);

// One export file window: its Exp control (bound to its dat), its field list and names.
struct DbxWindow {
  expctl::Exp* exp = nullptr;
  std::vector<std::string> fields;
  std::string TableName, DatName;
};

// What the run needs of the windows and of the client connection, besides what it tells them as
// the export goes (RunEvents).
struct DbxHost : nolkascx::RunEvents {
  // The target dialog, shown modally; it calls DbxRun::SelectTarget or leaves the target as it was.
  std::function<void()> chooseTarget = [] {};
  // The save dialog of the destination (initial name, filter, title): the path, "" when cancelled.
  std::function<std::string(const std::string&, const std::string&, const std::string&)> pickFile =
      [](const std::string&, const std::string&, const std::string&) { return std::string(); };
  // The table-name dialog: True when its names were accepted (it sets the windows' TableName).
  std::function<bool()> editTableNames = [] { return true; };
  std::function<void(DbxWindow&)> focusList = [](DbxWindow&) {};
  std::function<void(bool)> busy = [](bool) {};  // the hourglass pointer
  std::function<void()> hideFrame = [] {};
  std::function<void()> unloadFrame = [] {};
};

class DbxRun {
 public:
  enum class Ending { None, Success, Stopped, Failed };

  explicit DbxRun(DbxHost host) : host_(std::move(host)) {}

  std::vector<DbxWindow*> ExportWindows;  // the base window first
  std::string TargetType;                 // "" until a target is chosen
  bool TableIsFile = false;
  std::string TargetPattern, TargetFilter, TargetExtension;
  std::string DestinationFile, DestinationFolder;
  bool Exporting = false;
  int NotificationInterval = 100;
  bool TableNamesAccepted = false;

  // The whole run (Export > Start); how it ended (None: it did not get past its checks).
  Ending Start();
  // The client's Endit: the base control stops after the current record.
  void StopIt();

  // The target dialog's choice: the target's settings, False (nothing changed) for an unknown text.
  bool SelectTarget(const std::string& name);
  // The destination dialog: False when cancelled ("Exiting export setup...").
  bool Destination();
  // Existing table files of a folder target: False when the user keeps one.
  bool CheckTableFiles();
  // The name of a window's table as the client is told it.
  std::string AnnouncedName(const DbxWindow& w) const;
  void AnnounceTables();
  bool CheckFieldLists();
  // False, after telling the user, when the target holds fewer rows than the selected records and
  // their header row.
  bool TargetHoldsRecords();

  // Executes a statement on the export database; tests replace it to make a statement fail.
  std::function<void(dao::Database&, const std::string&, const std::vector<std::string>&)> execute =
      [](dao::Database& db, const std::string& statement, const std::vector<std::string>& values) {
        db.Execute(statement, dao::dbFailOnError, values);
      };

 private:
  Ending export_();
  void createTables();
  void recordLine(const std::vector<std::string>& values);
  Ending ending(Ending how);

  DbxHost host_;
  std::unique_ptr<dao::Database> ExportDatabase;
  std::string insertBase_;
  std::vector<std::string> inserts_;  // one INSERT per window, with ? for each value
  std::string keys_;  // the base record's keys, its room reused from record to record
  automation::PumpPace pace_;  // messages run between records, at most once a millisecond
};

// The engine's error report: one box per error of the engine's collection, or one with `what`.
void ReportDaoError(const std::string& what);

}  // namespace nolkdbx
