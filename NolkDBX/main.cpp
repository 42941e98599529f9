// nolkdbx: the database export server program. Started by a client's
// createObject("NolkDBXServer.Export"); it serves that one object, and ends when its frame unloads
// after the export or when the user leaves it.
#include <QApplication>

#include <cstdio>

#include "DbxShell.h"
#include "automation.h"
#include "forms.h"
#include "prompt.h"

int main(int argc, char** argv) {
  if (!automation::startedAsServer(argc, argv)) {
    std::fprintf(stderr, "nolkdbx is started by its clients, not by hand.\n");
    return 2;
  }
  QApplication app(argc, argv);
  // A test's child process answers its prompts from a script; otherwise they are message boxes.
  if (!prompt::installScriptFromEnvironment()) forms::installMessageSink();
  nolkdbx::registerDbxServer();
  const int rc = automation::serve(argc, argv);
  return rc < 0 ? 2 : rc;
}
