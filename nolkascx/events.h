// What an export run tells its frame and its client while the base window's Exp control exports,
// wired once for both export servers' runs (the ASCII export's and the database export's).
//
// What callers may rely on:
// - The shell fills the events from its frame and server (`Frame::wireRunEvents`); a run that is
//   given none tells nobody (tests record them).
// - Progress is reported as the records done of those selected, or of all records when none is
//   selected; a dat without records reports none. Each report lets messages run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "expctl.h"

namespace nolkascx {

struct RunEvents {
  std::function<void(const std::string&)> status = [](const std::string&) {};  // the status line
  std::function<void()> pump = [] {};  // a turn of the message pump
  // The senders of the client callbacks (they send nothing while no client is connected).
  std::function<void(const std::string&)> sendExportName = [](const std::string&) {};
  std::function<void(int32_t todo, int32_t done)> sendExportProgress = [](int32_t, int32_t) {};
  std::function<void()> shutDownClient = [] {};
  // How the run ended (automation::RunEnding), told just before shutDownClient.
  std::function<void(int32_t ending)> endedAs = [](int32_t) {};
};

// The base control's progress sent to the client (ExportProgress), then a turn of the pump.
void SendExportProgress(expctl::Exp& base, const RunEvents& events);
// The end of the export: `exporting` cleared, "Export ended." on the status line, the progress.
void ExportEnded(expctl::Exp& base, const RunEvents& events, bool& exporting);
// The base control's Started, Stopped, Ended and Progress wired to the events: "Exporting" and
// "Export stopped." on the status line with `exporting` following, ExportEnded, SendExportProgress.
// The events and the flag must outlive the export.
void WireExportEvents(expctl::Exp& base, const RunEvents& events, bool& exporting);

}  // namespace nolkascx
