// The export run (see run.h).
#include "run.h"

#include <algorithm>
#include <cmath>

#include "fylo2.h"
#include "prompt.h"
#include "sas.h"

namespace nolkascx {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ",") + n;
  return text;
}

void tell(const std::string& text) { prompt::message(text, prompt::Icon::None); }

std::tm localNow() {
  const std::time_t t = std::time(nullptr);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

}  // namespace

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

bool ExportRun::SetProjections() {
  for (size_t k = 0; k < ExportWindows.size(); ++k) {
    FileWindow* w = ExportWindows[k];
    host_.pump();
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

void ExportRun::StopIt() {
  Running = false;
  if (!ExportWindows.empty()) ExportWindows.front()->exp->setStopExport(true);
}

ExportRun::Ending ExportRun::Start() {
  if (Exporting || ExportWindows.empty() || !CheckFieldLists()) return Ending::None;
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

  if (choices.anyStatFile() && ExportWindows.size() > 1) {
    tell("SPSS, Stata and SAS transport files are written for an export of one file: remove the added "
         "files, or choose the data file and its programs alone.");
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
  stats_.clear();
  statError_.clear();
  if (!BeginStatFiles(writers, files)) {
    stats_.clear();
    files.discard();
    ending(Ending::Failed);
    if (!host_.clientConnected()) host_.endProcess();
    return Ending::Failed;
  }
  for (auto* writer : {WriteCodebook, WriteSasProgram, WriteSpssProgram, WriteQuentaFiles, WriteBeyondFiles}) {
    if (!writer(writers)) {
      files.discard();
      prompt::message(writers.error, prompt::Icon::Critical);
      ending(Ending::Failed);
      if (!host_.clientConnected()) host_.endProcess();
      return Ending::Failed;
    }
  }
  Ending how = ExportData(files);
  if (how == Ending::Success && !EndStatFiles(files)) how = Ending::Failed;
  stats_.clear();
  if (how == Ending::Success && !files.commit()) {
    prompt::message(exportfiles::unableToWrite(files.failedTarget(), files.failedCause()), prompt::Icon::Critical);
    how = Ending::Failed;
  }
  files.discard();
  ending(how);
  if (!host_.clientConnected()) host_.endProcess();
  return how;
}

ExportRun::Ending ExportRun::ExportData(exportfiles::FileGroup& files) {
  if (Exporting) return Ending::None;
  expctl::Exp& base = *ExportWindows.front()->exp;
  base.setNotifyInterval(NotificationInterval);
  host_.sendExportName(ExportTarget);
  WireExportEvents(base, host_, Exporting);
  base.RecordLine = [this](const std::string& line, const std::vector<std::string>&) { WriteRecordLine(line); };
  base.RecordValues = false;  // the line alone is written
  // The statistical files read each record's fields from the record itself.
  base.RecordText = nullptr;
  if (!stats_.empty())
    base.RecordText = [this, &base](const char* record, size_t length) {
      for (auto& w : stats_) {
        if (base.StopExport() || w->record(record, length)) continue;
        statError_ = w->error();
        base.setStopExport(true);
      }
    };
  bool answered = false;
  try {
    if (ExportWindows.size() == 1 && stats_.empty()) {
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
      for (FileWindow* w : ExportWindows) joinWidth_ += size_t(std::max(w->exp->ExportSize(), 0));
      for (size_t k = 1; k < ExportWindows.size(); ++k)
        joinLevels_ = std::max(joinLevels_, std::min(ExportWindows[k]->exp->HierLevel(), base.HierLevel()));
      answered = base.Export("*", base.ExportSource());
      dataFile_ = nullptr;
      // A stopped export keeps no part of its data file.
      if (answered && !base.StopExport() && !data.commit())
        throw automation::ComError(automation::kFail, "Exp", exportfiles::unableToWrite(ExportTarget, data.cause()));
    }
  } catch (const automation::ComError& e) {
    base.FilesTogether = nullptr;
    dataFile_ = nullptr;
    Exporting = false;
    tell(e.description());
    return Ending::Failed;
  }
  if (!statError_.empty()) {
    Exporting = false;
    tell(statError_);
    return Ending::Failed;
  }
  if (!answered) return Ending::Failed;
  return base.StopExport() ? Ending::Stopped : Ending::Success;
}

bool ExportRun::BeginStatFiles(WriterRun& writers, exportfiles::FileGroup& files) {
  using statfiles::Format;
  const std::pair<bool, Format> chosen[] = {{choices.SavFile, Format::Sav},
                                            {choices.ZsavFile, Format::Zsav},
                                            {choices.DtaFile, Format::Dta},
                                            {choices.XptFile, choices.XptVersion5 ? Format::Xpt5 : Format::Xpt}};
  expctl::Exp& base = *ExportWindows.front()->exp;
  const auto rows = int64_t(std::llround(base.SelectedCount()));
  for (const auto& [on, format] : chosen) {
    if (!on) continue;
    const std::string path = companionPath(ExportTarget, statfiles::Extension(format));
    host_.sendExportName(path);
    auto writer = std::make_unique<statfiles::Writer>(format);
    if (!writer->begin(path, writers.windows.front(), rows, &files)) {
      prompt::message(writer->error(), prompt::Icon::Critical);
      return false;
    }
    for (const std::string& note : writer->notes())
      writers.statNotes.push_back(fylo2::fileName(path) + ": " + note);
    stats_.push_back(std::move(writer));
  }
  return true;
}

bool ExportRun::EndStatFiles(exportfiles::FileGroup& files) {
  if (stats_.empty()) return true;
  for (auto& w : stats_) {
    if (!w->commit()) {
      prompt::message(w->error(), prompt::Icon::Critical);
      return false;
    }
  }
  // The log: each file and what it could not keep as the set has it.
  const std::string path = companionPath(ExportTarget, ".log");
  host_.sendExportName(path);
  exportfiles::NewFile log;
  bool ok = log.open(path, &files);
  ok = ok && log.line("ZORV NOLK - " + dateText(now_)) && log.line("Export from Set " + sas::oneLine(SetPath));
  for (const auto& w : stats_) {
    ok = ok && log.line("") && log.line(fylo2::fileName(w->path()) + " (" + w->formatName() + ")");
    if (w->notes().empty()) ok = ok && log.line("  Every name, label and value is kept as the set has it.");
    for (const std::string& note : w->notes()) ok = ok && log.line("  " + sas::oneLine(note));
  }
  if (ok && log.commit()) return true;
  prompt::message(exportfiles::unableToWrite(path, log.cause()), prompt::Icon::Critical);
  return false;
}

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
    if (!ExportWindows[k]->exp->appendHierLine(keys, joinedLine)) {
      tell("Unable to perform hierarchical retrieval...Set design problems encountered.  Bad primary keys.");
      base.setStopExport(true);
      ExportEnded(base, host_, Exporting);
    }
  }
  if (dataFile_ && !base.StopExport()) {
    // The record end is the last window's; CR, LF and NUL inside the fields go as blanks.
    expctl::blankLineEnds(joinedLine.data(), std::min(joinedLine.size(), joinWidth_));
    dataFile_->write(joinedLine);
  }
  if (pace_.due()) host_.pump();
}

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
