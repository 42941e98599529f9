// The main program's callback object for its table and export servers. A window that talks to a
// server makes a fresh one each time it connects and hands it over with AddObjectReference; the
// server calls it back by member name with the window's Tag first, and the object passes the rest
// of the call to the first loaded window with that tag. A call whose window has gone is dropped.
#pragma once

#include <QWidget>

#include <string>

#include "automation.h"

namespace nolk2 {

// The first loaded form (in load order) whose property Tag equals `tag` exactly; null when none.
QWidget* FindFormByTag(const std::string& tag);

// The ending a window is told when its server's process ended without Finished (beside the
// servers' own automation::kRunDone, kRunStopped and kRunFailed).
constexpr int32_t kServerEnded = 3;

// Besides the members the servers call one at a time, `InCells(tag, block)` takes many cells of a
// table at once (controls/tab/tabcells.h) and hands the block to the table window's OutCells, which
// writes each cell as InText, InNumber and DeleteCell would have; it returns without a pass of the
// pump, so the window repaints from the event loop while the server goes on. A server's Finished
// may carry its ending and the cells it lost after the tag (table server), or its ending alone
// (export servers); the window hears them through ServerEnding(ending, lost), if it has that
// member, before its Disconnect. A server whose process ends without Finished is told to the
// window the same way, with the ending kServerEnded.
class Nolk2ClientClass : public automation::Object {
 public:
  // `owner` is the tag of the window that made the object: should the server's process end
  // without saying Finished, that window is told Finished all the same.
  explicit Nolk2ClientClass(std::string owner = {}) : owner_(std::move(owner)) {}

  void InText(const std::string& tag, int32_t row, int32_t col, const std::string& text,
              const std::string& alignStr);
  void InNumber(const std::string& tag, int32_t row, int32_t col, double number,
                const std::string& formatStr, int32_t todo, int32_t done);
  void DeleteCell(const std::string& tag, int32_t row, int32_t col);
  void InCells(const std::string& tag, const std::string& block);
  void Finished(const std::string& tag, int32_t ending = automation::kRunDone, int32_t lost = 0);
  void ExportProgress(const std::string& tag, int32_t todo, int32_t done);
  void ExportName(const std::string& tag, const std::string& nm);
  void ExportSubProcess(const std::string& tag, const std::string& s);

  std::string className() const override { return "Nolk2ClientClass"; }
  void peerDisconnected() override;

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  std::string owner_;
};

// The windows' release of their server: DropObjectReference(client), asked again while the server
// is busy (at most ten times, then the warning "Unable to release server reference.  Retry
// later."). A server whose process has ended holds nothing any more and counts as released; any
// other error is thrown.
enum class Release { Released, Refused, StillBusy };
Release ReleaseServer(const automation::ObjectPtr& server, const automation::ObjectPtr& client);

// Lets go of a server that accepted the client but could not start: Endit and DropObjectReference,
// their errors passed over (it would never say Finished).
void AbandonServer(const automation::ObjectPtr& server, const automation::ObjectPtr& client);

}  // namespace nolk2
