// The server program of the automation tests. With "--client FILE" it acts as a client instead:
// it creates a Calc in a server process of its own, writes that server's process id to FILE and
// waits to be killed.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "test_classes.h"

int main(int argc, char** argv) {
  testclasses::registerAll();
  if (argc == 3 && std::string(argv[1]) == "--client") {
    ::alarm(60);  // never outlive a test that forgot us
    automation::registerServer("AutomationTest.Remote", "automation_test_server");
    auto calc = automation::createObject("AutomationTest.Remote");
    std::string tmp = std::string(argv[2]) + ".tmp";
    std::ofstream(tmp) << automation::get(calc, "ProcessId").toLong();
    std::rename(tmp.c_str(), argv[2]);
    for (;;) ::pause();
  }
  automation::registerClass("AutomationTest.Remote", [] { return std::make_shared<testclasses::Calc>(); });
  int rc = automation::serve(argc, argv);
  return rc < 0 ? 2 : rc;
}
