// The server program of the automation tests (a client that has gone ends it after one second in a
// modal loop). With "--client FILE" it acts as a client instead: it creates a Calc in a server
// process of its own, writes that server's process id to FILE and waits to be killed; with
// "--worker FILE GO DONE" it then calls the server's WorkUntil(GO, DONE) and is killed meanwhile.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "test_classes.h"

int main(int argc, char** argv) {
  testclasses::registerAll();
  const bool worker = argc == 5 && std::string(argv[1]) == "--worker";
  if ((argc == 3 && std::string(argv[1]) == "--client") || worker) {
    ::alarm(60);  // never outlive a test that forgot us
    automation::registerServer("AutomationTest.Remote", "automation_test_server");
    auto calc = automation::createObject("AutomationTest.Remote");
    std::string tmp = std::string(argv[2]) + ".tmp";
    std::ofstream(tmp) << automation::get(calc, "ProcessId").toLong();
    std::rename(tmp.c_str(), argv[2]);
    if (worker) automation::call(calc, "WorkUntil", std::string(argv[3]), std::string(argv[4]));
    for (;;) ::pause();
  }
  automation::setOrphanSeconds(1);
  automation::registerClass("AutomationTest.Remote", [] { return std::make_shared<testclasses::Calc>(); });
  int rc = automation::serve(argc, argv);
  return rc < 0 ? 2 : rc;
}
