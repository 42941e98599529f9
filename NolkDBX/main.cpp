// nolkdbx: the database export server program. Started by a client's
// createObject("NolkDBXServer.Export"); it serves that one object, and ends when its frame unloads
// after the export or when the user leaves it.
#include <QApplication>

#include <cstdio>

#include "DbxShell.h"
#include "automation.h"
#include "forms.h"

int main(int argc, char** argv) {
  if (!automation::startedAsServer(argc, argv)) {
    std::fprintf(stderr, "nolkdbx is started by its clients, not by hand.\n");
    return 2;
  }
  QApplication app(argc, argv);
  // A test's child process plays its prompts and forms from scripts; otherwise they are shown.
  forms::installScriptsFromEnvironment();
  nolkdbx::registerDbxServer();
  const int rc = automation::serve(argc, argv);
  return rc < 0 ? 2 : rc;
}
