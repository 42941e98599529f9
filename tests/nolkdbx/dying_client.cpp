// A client of an export server that dies during the export. Started as
// `dying_client <ProgID> <set> <dat> <file>`, it starts the server, registers, names the export
// and calls Go (the server's user plays the forms script of the environment); at the first progress
// report it writes the server's process id to <file> and kills itself.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "automation.h"

namespace {

class Client : public automation::Object {
 public:
  std::string pidFile;
  int64_t serverPid = 0;

 protected:
  const automation::DispatchTable& dispatch() const override {
    using automation::Args;
    using automation::Variant;
    static const automation::DispatchTable table =
        automation::DispatchTable::of<Client>()
            .method("ExportName", [](Client&, Args&) { return Variant(); })
            .method("ExportSubProcess", [](Client&, Args&) { return Variant(); })
            .method("ExportProgress",
                    [](Client& c, Args&) {
                      const std::string tmp = c.pidFile + ".tmp";
                      std::ofstream(tmp) << c.serverPid;
                      std::rename(tmp.c_str(), c.pidFile.c_str());
                      ::raise(SIGKILL);
                      return Variant();
                    })
            .method("Finished", [](Client&, Args&) { return Variant(); });
    return table;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  ::alarm(60);  // never outlive a test that forgot us
  auto client = std::make_shared<Client>();
  client->pidFile = argv[4];
  automation::ObjectPtr server = automation::createObject(argv[1]);
  client->serverPid = automation::serverProcessId(server);
  automation::call(server, "AddObjectReference", std::static_pointer_cast<automation::Object>(client));
  automation::call(server, "Create", std::string("T1"), std::string(argv[2]), std::string(argv[3]));
  automation::call(server, "Go");
  for (;;) {
    automation::pumpOnce();
    ::usleep(1000);
  }
}
