// The `Export` class of the ASCII export server ("NolkASCXServer.Export"): the one object a client
// creates in the server's process. It keeps the client's callback object, the tag, set and dat the
// client names, brings up the server's windows (`Go`, through the shell), passes the client's stop
// on (`Endit`), and sends the callbacks `ExportName`, `ExportSubProcess`, `ExportProgress` and
// `Finished` to the client by name, tag first, repeating a call the client rejects as busy after a
// random wait of message-pump passes, at most 10 times (then a warning box, and that callback is
// dropped); Finished alone is repeated for as long as the client is busy. Nothing is sent after the
// client dropped its reference. Finished tells after the tag how the run ended
// (automation::RunEnding): kRunStopped until a run has set its ending.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "automation.h"

namespace nolkascx {

class ExportServer : public automation::Object {
 public:
  std::string className() const override { return "Export"; }

  // What the windows of the process do for the class: load the frame with the base window (an
  // exception shows "terminating" and ends the process), and stop a running export.
  std::function<void(ExportServer&)> loadFrame = [](ExportServer&) {};
  std::function<void()> stopIt = [] {};
  std::function<void()> endProcess = [] {};
  // What the user is told when Go cannot load the frame (before the process ends).
  std::function<void(const std::exception&)> loadFailed;

  bool AddObjectReference(const automation::ObjectPtr& caller);
  void Create(const std::string& tag, const std::string& setPath, const std::string& datName);
  bool DropObjectReference(const automation::ObjectPtr& caller);
  void Endit() { stopIt(); }
  void Go();

  // The senders: nothing while no client is connected.
  void SendExportName(const std::string& name);
  void SendExportSubProcess(const std::string& text);
  void SendExportProgress(int32_t todo, int32_t done);
  void ShutDownClient();
  // How the run ended, for the Finished that follows.
  void setRunEnding(int32_t ending) { ending_ = ending; }
  int32_t runEnding() const { return ending_; }

  bool ClientConnected() const { return connected_; }
  const std::string& ClientTag() const { return tag_; }
  const std::string& SetPath() const { return setPath_; }
  const std::string& DatName() const { return datName_; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  void send(const std::string& member, std::vector<automation::Variant> args);

  automation::ObjectPtr client_;
  bool connected_ = false;
  int32_t ending_ = automation::kRunStopped;
  std::string tag_, setPath_, datName_;
};

}  // namespace nolkascx
