// nolktab: the table server program. Started by a client's createObject("NOLKTableServer.Table");
// it serves that one object and ends after the run.
#include <QApplication>

#include <cstdio>

#include "Server.h"
#include "automation.h"
#include "forms.h"
#include "prompt.h"

int main(int argc, char** argv) {
  if (!automation::startedAsServer(argc, argv)) {
    std::fprintf(stderr, "nolktab is started by its clients, not by hand.\n");
    return 2;
  }
  QApplication app(argc, argv);
  // A test's child process answers its prompts from a script; otherwise they are message boxes.
  if (!prompt::installScriptFromEnvironment()) forms::installMessageSink();
  nolktab::installFatalEnding();
  nolktab::registerTable();
  int rc = automation::serve(argc, argv);
  return rc < 0 ? 2 : rc;
}
