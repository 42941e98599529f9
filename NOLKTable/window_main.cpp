// nolktabw: the table server with its window NOLKTable, which nolktab becomes when there is a
// screen to show the window on. The same service as nolktab's; messages are message boxes.
#include <QApplication>

#include <cstdio>

#include "Server.h"
#include "automation.h"
#include "forms.h"
#include "prompt.h"

int main(int argc, char** argv) {
  if (!automation::startedAsServer(argc, argv)) {
    std::fprintf(stderr, "nolktabw is started by its clients, not by hand.\n");
    return 2;
  }
  nolktab::keepFreedMemoryForTheRun();
  QApplication app(argc, argv);
  // A test's child process answers its prompts from a script; otherwise they are message boxes.
  if (!prompt::installScriptFromEnvironment()) forms::installMessageSink();
  nolktab::TableRun::setMaker([] { return new nolktab::TableWindow; });
  return nolktab::serveTable(argc, argv);
}
