// The export run (see run.h).
#include "run.h"

#include <algorithm>
#include <cmath>

#include "fylo2.h"
#include "prompt.h"
#include "sas.h"

namespace nolkascx {

namespace {

// Names with "," between them and no line breaks, the form ParseFieldList reads.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ",") + n;
  return text;
}

void tell(const std::string& text) { prompt::message(text, prompt::Icon::None); }

// localtime_r fills a tm that the caller owns. This moment is the run's `now` unless the host
// supplies a clock.
std::tm localNow() {
  const std::time_t t = std::time(nullptr);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

}  // namespace

// Windows are checked in order. The first with no fields, or with a list its control rejects, gets
// a message and the focus on its list, and the later windows are not checked.
bool ExportRun::CheckFieldLists() {
  for (FileWindow* w : ExportWindows) {
    if (w->fields.empty()) {
      tell("No fields have been selected.");
      host_.focusList(*w);
      return false;
    }
    host_.pump();
    if (!w->exp->ParseFieldList(joined(w->fields))) {
      tell("Error in the field list.");
      host_.focusList(*w);
      return false;
    }
  }
  return true;
}

// Only the last window's projection sets _recordend to CR LF, so the joined line of all windows
// ends once. A rejected projection shows the control's error and leaves the later windows
// untouched.
bool ExportRun::SetProjections() {
  for (size_t k = 0; k < ExportWindows.size(); ++k) {
    FileWindow* w = ExportWindows[k];
    host_.pump();
    // The program files read the data file's numbers as our tables do.
    w->exp->NumbersAsRead = true;
    const std::string prefix = k + 1 == ExportWindows.size() ? "_recordend=\"\\r\\n\"; << " : " << ";
    try {
      w->exp->setProjection(prefix + w->exp->ProjectionList(w->fields) + ";");
    } catch (const automation::ComError& e) {
      tell(e.description());
      return false;
    }
  }
  return true;
}

// Column positions come from a temporary ExportWindow bound to the same control; only FINCol and
// FSLCol are kept on the window. This always returns true.
bool ExportRun::BuildColumnLayout() {
  for (FileWindow* w : ExportWindows) {
    host_.pump();
    ExportWindow layout;
    layout.exp = w->exp;
    nolkascx::BuildColumnLayout(layout);
    w->FINCol = layout.FINCol;
    w->FSLCol = layout.FSLCol;
  }
  return true;
}

// Clearing Running is read by the writers' running callback and by the added-level loop in
// EndStatFiles. Only the base control is told to stop, since it drives the export.
void ExportRun::StopIt() {
  Running = false;
  if (!ExportWindows.empty()) ExportWindows.front()->exp->setStopExport(true);
}

// The checks run first and return None with nothing written and the frame still shown. From
// hideFrame on, every path goes through ending() and, with no client connected, ends the process.
ExportRun::Ending ExportRun::Start() {
  if (Exporting || ExportWindows.empty() || !CheckFieldLists()) return Ending::None;
  // ExportFollows is set before the host's target chooser runs. A target still empty afterwards
  // ends the start with None.
  if (ExportTarget.empty()) {
    ExportFollows = true;
    host_.chooseTarget();
    if (ExportTarget.empty()) return Ending::None;
  }
  if (!SetProjections() || !BuildColumnLayout()) return Ending::None;

  WriterRun writers;
  for (FileWindow* w : ExportWindows) writers.windows.push_back({w->exp, w->FINCol, w->FSLCol});
  writers.ExportTarget = ExportTarget;
  writers.SetPath = SetPath;
  writers.choices = choices;
  writers.NotificationInterval = NotificationInterval;
  // `now_` keeps this same moment for the log written after the data.
  writers.now = now_ = host_.clock ? host_.clock() : localNow();
  // The data file must never replace a program file of its own export, nor one replace it.
  if (const std::string clash = targetClash(writers); !clash.empty()) {
    tell("The export writes " + clash + " beside the data file: the data file needs another name.");
    return Ending::None;
  }
  if (const std::string refusal = beyondRefusal(writers); !refusal.empty()) {
    tell(refusal);
    return Ending::None;
  }

  host_.hideFrame();
  // A client that goes away now does not end the export: it is finished, then the process ends.
  automation::WorkScope work;
  Running = true;
  writers.running = [this] { return Running; };
  writers.exportName = [this](const std::string& path) { host_.sendExportName(path); };
  writers.subProcess = [this](const std::string& text) { host_.sendExportSubProcess(text); };
  writers.progress = [this](double todo, double done) {
    host_.sendExportProgress(int32_t(std::lround(todo)), int32_t(std::lround(done)));
    host_.pump();
  };
  // Every file of the export waits until the last is written: then all are put in place together,
  // so program files never stand beside a data file they do not describe.
  exportfiles::FileGroup files;
  writers.files = &files;
  levels_.clear();
  statError_.clear();
  // levels_ and statError_ are reset first so that a previous run's writers and error do not carry
  // over. On failure the group is discarded, so no file of this run is put in place.
  if (!BeginStatFiles(writers, files)) {
    levels_.clear();
    files.discard();
    ending(Ending::Failed);
    if (!host_.clientConnected()) host_.endProcess();
    return Ending::Failed;
  }
  // The companion writers run in this order. The first to fail shows its error, and everything
  // staged so far is discarded.
  for (auto* writer : {WriteCodebook, WriteSasProgram, WriteSpssProgram, WriteQuentaFiles, WriteBeyondFiles}) {
    if (!writer(writers)) {
      files.discard();
      prompt::message(writers.error, prompt::Icon::Critical);
      ending(Ending::Failed);
      if (!host_.clientConnected()) host_.endProcess();
      return Ending::Failed;
    }
  }
  // Added levels' statistical files are written only after a successful data pass, because that
  // pass marks which of their records were joined.
  Ending how = ExportData(files);
  if (how == Ending::Success) how = EndStatFiles(files);
  levels_.clear();
  // Only a full success commits. A stopped or failed run discards every staged file, so no partial
  // set of files is put in place.
  if (how == Ending::Success && !files.commit()) {
    prompt::message(exportfiles::unableToWrite(files.failedTarget(), files.failedCause()), prompt::Icon::Critical);
    how = Ending::Failed;
  }
  files.discard();
  ending(how);
  if (!host_.clientConnected()) host_.endProcess();
  return how;
}

// The Exporting guard returns None when the base control is already exporting.
ExportRun::Ending ExportRun::ExportData(exportfiles::FileGroup& files) {
  if (Exporting) return Ending::None;
  expctl::Exp& base = *ExportWindows.front()->exp;
  base.setNotifyInterval(NotificationInterval);
  host_.sendExportName(ExportTarget);
  // host_ and Exporting are members of this run, so the references the handlers keep last as long
  // as the run.
  WireExportEvents(base, host_, Exporting);
  base.RecordLine = [this](const std::string& line, const std::vector<std::string>&) { WriteRecordLine(line); };
  base.RecordValues = false;  // the line alone is written
  // The statistical files read each record's fields from the record itself.
  base.RecordText = nullptr;
  // With statistical files, each base record's raw bytes go to every base-level writer. The first
  // writer error is kept in statError_ and stops the export; after that, the remaining writers
  // skip the record.
  if (!levels_.empty())
    base.RecordText = [this, &base](const char* record, size_t length) {
      for (auto& w : levels_.front().writers) {
        if (base.StopExport() || w->record(record, length)) continue;
        statError_ = w->error();
        base.setStopExport(true);
      }
    };
  bool answered = false;
  try {
    // One window without statistical files lets the control write the target itself, staged in the
    // group with line ends inside fields blanked. Otherwise the control exports to "*", and
    // WriteRecordLine writes each joined line into a NewFile staged in the same group.
    if (ExportWindows.size() == 1 && levels_.empty()) {
      base.FilesTogether = &files;
      base.BlankLineEnds = true;
      answered = base.Export(ExportTarget, base.ExportSource());
      base.FilesTogether = nullptr;
    } else {
      exportfiles::NewFile data;
      if (!data.open(ExportTarget, &files)) throw automation::ComError(automation::kFail, "Exp", "Unable to open " + ExportTarget + ".");
      dataFile_ = &data;
      joinLevels_ = 0;
      joinWidth_ = 0;
      // joinWidth_ is the sum of the windows' export sizes, with a negative size counted as 0. It
      // bounds the blanking in WriteRecordLine, so the last window's record end survives. For
      // example, sizes 40 and 25 blank at most 65 characters.
      for (FileWindow* w : ExportWindows) joinWidth_ += size_t(std::max(w->exp->ExportSize(), 0));
      // joinLevels_ is the deepest level any added window shares with the base, each window's
      // level capped at the base's. For example, base level 2 with added levels 3 and 1 gives
      // min(3,2)=2 and 1, so 2 key levels.
      for (size_t k = 1; k < ExportWindows.size(); ++k)
        joinLevels_ = std::max(joinLevels_, std::min(ExportWindows[k]->exp->HierLevel(), base.HierLevel()));
      answered = base.Export("*", base.ExportSource());
      dataFile_ = nullptr;
      // A stopped export keeps no part of its data file.
      if (answered && !base.StopExport() && !data.commit())
        throw automation::ComError(automation::kFail, "Exp", exportfiles::unableToWrite(ExportTarget, data.cause()));
    }
  } catch (const automation::ComError& e) {
    // dataFile_ pointed at the file inside the try block, so it is cleared along with
    // FilesTogether.
    base.FilesTogether = nullptr;
    dataFile_ = nullptr;
    Exporting = false;
    tell(e.description());
    return Ending::Failed;
  }
  // A statistical writer's error makes the run fail even when the control itself reported success.
  if (!statError_.empty()) {
    Exporting = false;
    tell(statError_);
    return Ending::Failed;
  }
  if (!answered) return Ending::Failed;
  return base.StopExport() ? Ending::Stopped : Ending::Success;
}

// When no statistical format is chosen, levels_ stays empty, and that turns off the record hook in
// ExportData and the work in EndStatFiles. Otherwise each window gets a level with one writer per
// chosen format.
bool ExportRun::BeginStatFiles(WriterRun& writers, exportfiles::FileGroup& files) {
  using statfiles::Format;
  const std::pair<bool, Format> chosen[] = {{choices.SavFile, Format::Sav},
                                            {choices.ZsavFile, Format::Zsav},
                                            {choices.DtaFile, Format::Dta},
                                            {choices.XptFile, choices.XptVersion5 ? Format::Xpt5 : Format::Xpt}};
  if (!choices.anyStatFile()) return true;
  expctl::Exp& base = *ExportWindows.front()->exp;
  // The base files' row count is the selected count, rounded.
  const auto rows = int64_t(std::llround(base.SelectedCount()));
  const bool hierarchical = ExportWindows.size() > 1;
  // The levels the base window's file joins on: the most any added window joins on.
  int16_t baseKeys = 0;
  for (size_t k = 1; k < ExportWindows.size(); ++k)
    baseKeys = std::max(baseKeys, std::min(ExportWindows[k]->exp->HierLevel(), base.HierLevel()));
  levels_.resize(ExportWindows.size());
  for (size_t k = 0; k < ExportWindows.size(); ++k) {
    FileWindow& w = *ExportWindows[k];
    StatLevel& level = levels_[k];
    level.window = &w;
    const int16_t keys = k == 0 ? baseKeys : std::min(w.exp->HierLevel(), base.HierLevel());
    std::string keyNames;
    // A single window's level reuses the data file's column layout. With added windows, each level
    // gets its own bound control with its key fields in front, so the level files can be joined on
    // them.
    if (!hierarchical) {
      level.layout = writers.windows.front();
    } else {
      // The window's fields after its key fields, each key once (a key the field list names is there).
      std::vector<std::string> entries;
      // A key with a negative field number or an empty name is skipped. A key is added only when
      // no listed field has both its number and its name.
      for (int16_t i = 0; i < keys; ++i) {
        const int32_t field = w.exp->KeyFieldNum(i);
        const std::string name = w.exp->KeyFieldName(i);
        if (field < 0 || name.empty()) continue;
        keyNames += (keyNames.empty() ? "" : ", ") + name;
        bool listed = false;
        for (int32_t j = 0; j < w.exp->FieldCount() && !listed; ++j)
          listed = w.exp->FieldNum(j) == field && w.exp->FieldName(j) == name;
        if (!listed) entries.push_back(name);
      }
      entries.insert(entries.end(), w.fields.begin(), w.fields.end());
      try {
        level.keyed = w.exp->Bound();
        level.keyed->setProjection(" << " + level.keyed->ProjectionList(entries) + ";");
      } catch (const automation::ComError& e) {
        tell(e.description());
        return false;
      }
      level.layout.exp = level.keyed.get();
      nolkascx::BuildColumnLayout(level.layout);
      // joined has one slot per record plus one, so record numbers index it from 1 and slot 0
      // stays unused.
      if (k > 0) level.joined.assign(size_t(std::max(w.exp->TotalRecords(), 0.0)) + 1, false);
    }
    for (const auto& [on, format] : chosen) {
      if (!on) continue;
      // The base level's files sit beside the target; an added level's path also carries its dat's
      // name.
      const std::string path = k == 0 ? companionPath(ExportTarget, statfiles::Extension(format))
                                      : levelPath(ExportTarget, w.exp->DatName(), statfiles::Extension(format));
      auto writer = std::make_unique<statfiles::Writer>(format);
      bool ok = writer->prepare(path, level.layout);
      // Only the base level's writers start here, with the selected rows. Added levels start in
      // EndStatFiles, once the number of joined records is known.
      if (ok && k == 0) {
        host_.sendExportName(path);
        ok = writer->start(rows, &files);
      }
      if (!ok) {
        prompt::message(writer->error(), prompt::Icon::Critical);
        return false;
      }
      if (k > 0) {
        writer->note("It holds each record of " + w.exp->DatName() + " that an exported record of " +
                     base.DatName() + " joins, once, in the order of " + w.exp->DatName() + ".");
        writer->note("It joins " + fylo2::fileName(companionPath(ExportTarget, statfiles::Extension(format))) +
                     " on " + keyNames + ".");
      }
      // Each writer's notes, prefixed with its file's name, go to the writers of the companion
      // files.
      for (const std::string& note : writer->notes())
        writers.statNotes.push_back(fylo2::fileName(path) + ": " + note);
      level.writers.push_back(std::move(writer));
    }
  }
  return true;
}

// Base writers were fed during the export and are committed first. Each added level is then
// written from its joined marks in record order and committed, and last comes the log. The first
// failure shows its error and returns Failed, leaving the group for Start to discard.
ExportRun::Ending ExportRun::EndStatFiles(exportfiles::FileGroup& files) {
  if (levels_.empty()) return Ending::Success;
  auto failed = [](const statfiles::Writer& w) {
    prompt::message(w.error(), prompt::Icon::Critical);
    return Ending::Failed;
  };
  for (auto& w : levels_.front().writers)
    if (!w->commit()) return failed(*w);
  for (size_t k = 1; k < levels_.size(); ++k) {
    StatLevel& level = levels_[k];
    // rows counts the marked records. For example, marks on records 2, 5 and 9 start each writer
    // with 3 rows.
    const auto rows = int64_t(std::count(level.joined.begin(), level.joined.end(), true));
    for (auto& w : level.writers) {
      host_.sendExportName(w->path());
      if (!w->start(rows, &files)) return failed(*w);
    }
    int64_t done = 0;
    // An interval below 1 counts as 1, so the modulo never divides by zero.
    const int64_t interval = std::max(NotificationInterval, 1);
    for (size_t r = 1; r < level.joined.size(); ++r) {
      if (!level.joined[r]) continue;
      size_t length = 0;
      const char* record = level.window->exp->RecordAt(int32_t(r), length);
      if (!record) {
        tell("Unable to read record " + std::to_string(r) + " of " + level.window->exp->DatName() + ".");
        return Ending::Failed;
      }
      for (auto& w : level.writers)
        if (!w->record(record, length)) return failed(*w);
      if (++done % interval == 0) {
        // The counts are capped at INT32_MAX because the client takes 32-bit numbers.
        host_.sendExportProgress(int32_t(std::min<int64_t>(rows, INT32_MAX)), int32_t(std::min<int64_t>(done, INT32_MAX)));
        host_.pump();
      }
      if (pace_.due()) host_.pump();
      // StopIt clears Running, so a stop that arrives while the pump turns ends this level with
      // Stopped and skips the log.
      if (!Running) return Ending::Stopped;
    }
    for (auto& w : level.writers)
      if (!w->commit()) return failed(*w);
  }
  // The log: each file and what it could not keep as the set has it.
  const std::string path = companionPath(ExportTarget, ".log");
  host_.sendExportName(path);
  exportfiles::NewFile log;
  bool ok = log.open(path, &files);
  // ok chains the writes, so after the first failed line no more are written and a single message
  // names the log.
  ok = ok && log.line("Export log: what each statistical file written could not keep as the set has it") &&
       log.line("Exported " + dateText(now_) + " from the set " + sas::oneLine(SetPath));
  for (const StatLevel& level : levels_) {
    for (const auto& w : level.writers) {
      ok = ok && log.line("") && log.line(fylo2::fileName(w->path()) + " (" + w->formatName() + ")");
      if (w->notes().empty()) ok = ok && log.line("  Every name, label and value is kept as the set has it.");
      for (const std::string& note : w->notes()) ok = ok && log.line("  " + sas::oneLine(note));
    }
  }
  if (ok && log.commit()) return Ending::Success;
  prompt::message(exportfiles::unableToWrite(path, log.cause()), prompt::Icon::Critical);
  return Ending::Failed;
}

// Called for each base record. It builds the key from the first joinLevels_ levels, with a tab
// after each, and asks every added control to append its matching line. keys_ and line_ are
// members reused from record to record.
void ExportRun::WriteRecordLine(const std::string& line) {
  expctl::Exp& base = *ExportWindows.front()->exp;
  std::string& keys = keys_;
  keys.clear();
  // Only the levels an added file joins on are needed.
  for (int16_t i = 0; i < joinLevels_; ++i) {
    base.appendKeyValue(i, keys);
    keys += '\t';
  }
  std::string& joinedLine = line_;
  joinedLine = line;
  for (size_t k = 1; k < ExportWindows.size(); ++k) {
    // A failed join stops the export and ends it at once. Later windows are still tried for this
    // record, but nothing more is written.
    if (!ExportWindows[k]->exp->appendHierLine(keys, joinedLine)) {
      tell("Unable to perform hierarchical retrieval...Set design problems encountered.  Bad primary keys.");
      base.setStopExport(true);
      ExportEnded(base, host_, Exporting);
    } else if (k < levels_.size() && !levels_[k].joined.empty()) {
      const auto record = size_t(ExportWindows[k]->exp->JoinedRecord());
      if (record < levels_[k].joined.size()) levels_[k].joined[record] = true;
    }
  }
  if (dataFile_ && !base.StopExport()) {
    // The record end is the last window's; CR, LF and NUL inside the fields go as blanks.
    expctl::blankLineEnds(joinedLine.data(), std::min(joinedLine.size(), joinWidth_));
    dataFile_->write(joinedLine);
  }
  if (pace_.due()) host_.pump();
}

// Running is cleared first, so no writer keeps going. endedAs precedes shutDownClient, and the
// frame is unloaded last, after the status line is set.
void ExportRun::ending(Ending how) {
  Running = false;
  if (how == Ending::Success) host_.status("Success");
  else if (how == Ending::Stopped) host_.status("Stopped");
  else host_.status("Failed");
  // Every ending tells a connected client how it went; it drops its reference inside Finished, so a
  // second call (the frame's close request) sends nothing.
  host_.endedAs(how == Ending::Success   ? automation::kRunDone
                : how == Ending::Stopped ? automation::kRunStopped
                                         : automation::kRunFailed);
  host_.shutDownClient();
  host_.unloadFrame();
}

}  // namespace nolkascx
