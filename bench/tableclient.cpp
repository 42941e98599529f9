// A client of the table server reduced to what one table costs, as the table window asks for it:
// creates a NOLKTableServer.Table (a nolktab process of its own, found beside this program),
// registers its callback object, sends the request (set, dat, expression, weight) and Go, takes
// every cell (in blocks through InCells, as the table window takes them, and one by one), drops
// its reference in Finished and ends once the server process has ended (so the server's processor
// time counts in this process's). The server's calls arrive through the event loop, as they do in
// the table window, so waiting costs no processor time. Prints the number of number cells received
// and what the table cost in processor time (ms): the server's whole process and this client's
// work from the creation of the server on, without this program's own start and end, which the
// table window, running already when it asks for a table, does not pay.
// For bench_tableserver.
#include <sys/resource.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "automation.h"
#include "tabcells.h"

namespace {

double processorMs(int who) {
  rusage u{};
  getrusage(who, &u);
  return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) / 1e3;
}

class Client : public automation::Object {
 public:
  int numbers = 0;
  bool finished = false;
  automation::ObjectPtr server;

 protected:
  const automation::DispatchTable& dispatch() const override {
    using automation::Args;
    using automation::Variant;
    static const automation::DispatchTable table =
        automation::DispatchTable::of<Client>()
            .method("InText", [](Client&, Args&) { return Variant(); })
            .method("InNumber", [](Client& c, Args&) { ++c.numbers; return Variant(); })
            .method("DeleteCell", [](Client&, Args&) { return Variant(); })
            .method("InCells",
                    [](Client& c, Args& a) {
                      const std::string block = a.str(1);
                      tabctl::CellReader reader(block);
                      tabctl::PackedCell cell;
                      while (reader.next(cell))
                        if (cell.kind == 'N') ++c.numbers;
                      return Variant();
                    })
            .method("Finished", [](Client& c, Args&) {
              c.finished = true;
              if (c.server) automation::call(c.server, "DropObjectReference", c.shared_from_this());
              c.server.reset();
              return Variant();
            });
    return table;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_tableclient set dat expression weight\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  auto client = std::make_shared<Client>();
  const double before = processorMs(RUSAGE_SELF);
  double table = 0;
  try {
    client->server = automation::createObject("NOLKTableServer.Table");
    const int64_t pid = automation::serverProcessId(client->server);
    automation::call(client->server, "AddObjectReference", client);
    automation::call(client->server, "Create", "T", argv[1], argv[2], argv[3], "", 1, 1, "", argv[4],
                     "#,##0", "##0.0", "##0.0", "", "", "", "", "", "");
    automation::call(client->server, "Go");
    // The server builds from a timer of its window; its calls are served as they come.
    while (!client->finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // It ends as soon as its reference is dropped.
    while (automation::serverExitStatus(pid) < 0) {
      automation::pumpOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    table = processorMs(RUSAGE_SELF) - before + processorMs(RUSAGE_CHILDREN);
  } catch (const automation::ComError& e) {
    std::fprintf(stderr, "%s\n", e.description().c_str());
    return 1;
  }
  std::printf("%d %.3f\n", client->numbers, table);
  return 0;
}
