// The export run of the ASCII export server, from Start to its ending: the field lists checked,
// the target chosen (and refused when it would be one of its own companion files), each window's
// projection set, the program files written in their order, and the data file written by the base
// window's Exp control, directly for one window or record by record with the hierarchical join for
// added windows. The windows, dialogs and the client connection stay outside: the run reaches them
// through the callbacks of `RunHost`, so it runs the same in the server and in a test.
//
// What callers may rely on:
// - Nothing is written and the frame stays until every check passed; the target is never one of
//   the files the writers make.
// - Every output is written under a temporary name, and all are renamed together once the data
//   file is complete: a stopped or failed run changes no file (a file that was there keeps what
//   it held), so program files never stand beside a data file they do not describe.
// - The statistical files chosen (SPSS, Stata, SAS transport) are written from the same records in
//   the same pass as the data file, and put in place with it, or not at all; their notes (renames,
//   labels they could not keep) go to the log <stem>.log and to the codebook.
// - Every ending after the frame is hidden (success, a stop, an orphan record, a failed write or
//   export) ends with `Finished` sent to a connected client (`shutDownClient`) and the frame
//   unloaded; none leaves the client waiting.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation.h"
#include "events.h"
#include "expctl.h"
#include "newfile.h"
#include "statfiles.h"
#include "writers.h"

namespace nolkascx {

// One export file window: its Exp control (bound to its dat) and its field list.
struct FileWindow {
  expctl::Exp* exp = nullptr;
  std::vector<std::string> fields;
  std::vector<bool> FINCol;
  std::vector<int> FSLCol;
};

// What the run needs of the windows and of the client connection, besides what it tells them as
// the export goes (RunEvents).
struct RunHost : RunEvents {
  // The output options dialog, shown when no target is chosen; sets the run's ExportTarget and
  // choices (empty target: cancelled).
  std::function<void()> chooseTarget = [] {};
  std::function<void(FileWindow&)> focusList = [](FileWindow&) {};
  std::function<void()> hideFrame = [] {};
  std::function<void()> unloadFrame = [] {};
  std::function<void(const std::string&)> sendExportSubProcess = [](const std::string&) {};
  std::function<bool()> clientConnected = [] { return true; };
  std::function<void()> endProcess = [] {};
  std::function<std::tm()> clock;  // default: the local time
};

class ExportRun {
 public:
  enum class Ending { None, Success, Stopped, Failed };

  explicit ExportRun(RunHost host) : host_(std::move(host)) {}

  std::vector<FileWindow*> ExportWindows;  // the base window first
  std::string ExportTarget, SetPath;
  OutputChoices choices;
  int NotificationInterval = 100;
  bool ExportFollows = false;
  bool Running = false, Exporting = false;

  // The whole run (Export > Start); how it ended (None: it did not get past its checks).
  Ending Start();
  // The client's Endit: the base control stops and the writers end between two fields or values.
  void StopIt();

  bool CheckFieldLists();
  bool SetProjections();
  bool BuildColumnLayout();

 private:
  Ending ExportData(exportfiles::FileGroup& files);
  void WriteRecordLine(const std::string& line);
  // The statistical files chosen, described for every window and begun for the base window beside
  // the data file; false (and told) when one cannot be.
  bool BeginStatFiles(WriterRun& writers, exportfiles::FileGroup& files);
  // The added windows' files written from the records the export joined, then each statistical
  // file and the log of their notes put in their group: Success, Stopped (Esc) or Failed (told).
  Ending EndStatFiles(exportfiles::FileGroup& files);
  void ending(Ending how);

  RunHost host_;
  std::string writeError_;
  exportfiles::NewFile* dataFile_ = nullptr;  // the joined data file while a multi-window export runs
  automation::PumpPace pace_;  // messages run between records, at most once a millisecond
  int16_t joinLevels_ = 0;  // how many of the base's key levels the added files join on
  size_t joinWidth_ = 0;    // the fields' columns of a joined line (its record end follows)
  std::string keys_, line_;  // reused from record to record
  // The statistical files of one file window. In a hierarchical export each window has its own,
  // its key fields first (those its field list leaves out) so that they join as the data file's
  // lines are joined; an added window's hold each record the export joined, once, and are written
  // after the pass, when their number is known.
  struct StatLevel {
    FileWindow* window = nullptr;
    std::unique_ptr<expctl::Exp> keyed;  // the window's dat again, projected with its keys
    ExportWindow layout;
    std::vector<std::unique_ptr<statfiles::Writer>> writers;
    std::vector<bool> joined;  // by record number: the records the export joined (added windows)
  };
  std::vector<StatLevel> levels_;  // the base window's first
  std::string statError_;  // why a record could not go to a statistical file
  std::tm now_{};
};

}  // namespace nolkascx
