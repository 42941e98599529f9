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
  void Finished(const std::string& tag);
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
