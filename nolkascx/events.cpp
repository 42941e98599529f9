// The export runs' events (see events.h).
#include "events.h"

#include <cmath>

namespace nolkascx {

// The count to do is the selected records, or every record when none is selected. With neither,
// the client gets no progress, but the pump still turns. For example, 0 selected and 500 in all
// with 120.4 done sends 500 and 120.
void SendExportProgress(expctl::Exp& base, const RunEvents& events) {
  const double todo = base.SelectedCount() != 0 ? base.SelectedCount() : base.RecordTotal();
  if (todo != 0) events.sendExportProgress(int32_t(std::lround(todo)), int32_t(std::lround(base.RecordsDone())));
  events.pump();
}

void ExportEnded(expctl::Exp& base, const RunEvents& events, bool& exporting) {
  exporting = false;
  events.status("Export ended.");
  SendExportProgress(base, events);
}

// Only Ended sends progress, through ExportEnded. The lambdas hold references, so the control must
// not fire after the events or the flag are gone.
void WireExportEvents(expctl::Exp& base, const RunEvents& events, bool& exporting) {
  base.Started = [&events, &exporting] {
    exporting = true;
    events.status("Exporting");
  };
  base.Stopped = [&events, &exporting] {
    exporting = false;
    events.status("Export stopped.");
  };
  base.Ended = [&base, &events, &exporting] { ExportEnded(base, events, exporting); };
  base.Progress = [&base, &events] { SendExportProgress(base, events); };
}

}  // namespace nolkascx
