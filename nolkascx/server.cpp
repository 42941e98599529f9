// The ASCII export server's class (see server.h).
#include "server.h"

#include "prompt.h"

namespace nolkascx {

bool ExportServer::AddObjectReference(const automation::ObjectPtr& caller) {
  if (!caller) return false;
  client_ = caller;
  connected_ = true;
  return true;
}

void ExportServer::Create(const std::string& tag, const std::string& setPath, const std::string& datName) {
  tag_ = tag;
  setPath_ = setPath;
  datName_ = datName;
}

bool ExportServer::DropObjectReference(const automation::ObjectPtr& caller) {
  if (!caller || caller != client_) return false;
  connected_ = false;
  return true;
}

void ExportServer::Go() {
  try {
    loadFrame(*this);
  } catch (const std::exception& e) {
    if (loadFailed) loadFailed(e);
    else prompt::message("terminating", prompt::Icon::Critical);
    endProcess();
    throw;
  }
}

void ExportServer::send(const std::string& member, std::vector<automation::Variant> args) {
  if (!connected_ || !client_) return;
  args.insert(args.begin(), automation::Variant(tag_));
  automation::ObjectPtr client = client_;  // the client may drop its registration meanwhile
  auto call = [&] {
    std::vector<automation::Variant> copy = args;
    client->invoke(member, automation::CallKind::Method, copy);
  };
  try {
    // Finished waits for as long as the client is busy: given up, it would leave the client's
    // window believing the server died, or waiting for ever.
    if (member == "Finished") automation::callUntilAccepted(call);
    else automation::retryWhileBusy(call);
  } catch (const automation::ComError&) {
    // Any other failure drops this callback; the client keeps its own ways to end.
  }
}

void ExportServer::SendExportName(const std::string& name) { send("ExportName", {automation::Variant(name)}); }
void ExportServer::SendExportSubProcess(const std::string& text) {
  send("ExportSubProcess", {automation::Variant(text)});
}
void ExportServer::SendExportProgress(int32_t todo, int32_t done) {
  send("ExportProgress", {automation::Variant(todo), automation::Variant(done)});
}
void ExportServer::ShutDownClient() { send("Finished", {automation::Variant(ending_)}); }

const automation::DispatchTable& ExportServer::dispatch() const {
  using automation::Args;
  using automation::Variant;
  static const automation::DispatchTable table =
      automation::DispatchTable::of<ExportServer>()
          .method("AddObjectReference", [](ExportServer& s, Args& a) { return Variant(s.AddObjectReference(a.object(0))); })
          .method("Create", [](ExportServer& s, Args& a) {
            s.Create(a.str(0), a.str(1), a.str(2));
            return Variant();
          })
          .method("DropObjectReference", [](ExportServer& s, Args& a) { return Variant(s.DropObjectReference(a.object(0))); })
          .method("Endit", [](ExportServer& s, Args&) {
            s.Endit();
            return Variant();
          })
          .method("Go", [](ExportServer& s, Args&) {
            s.Go();
            return Variant();
          });
  return table;
}

}  // namespace nolkascx
