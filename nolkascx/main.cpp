// nolkascx: the ASCII export server program. Started by a client's
// createObject("NolkASCXServer.Export"); it serves that one object, and ends when the export ends
// or the client lets it go.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "Shell.h"
#include "automation.h"
#include "forms.h"

int main(int argc, char** argv) {
  if (!automation::startedAsServer(argc, argv)) {
    std::fprintf(stderr, "nolkascx is started by its clients, not by hand.\n");
    return 2;
  }
  QApplication app(argc, argv);
  // A test's child process plays its prompts and forms from scripts; otherwise they are shown.
  forms::installScriptsFromEnvironment();
  nolkascx::registerExportServer();
  const int rc = automation::serve(argc, argv);
  return rc < 0 ? 2 : rc;
}
