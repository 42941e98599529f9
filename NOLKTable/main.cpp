// nolktab: the table server program. Started by a client's createObject("NOLKTableServer.Table");
// it serves that one object and ends after the run. With a screen to show its window on, it
// becomes the windowed program beside it (nolktabw, the same server with the window NOLKTable);
// without one it builds the table with Qt Core alone and shows nothing, its messages going to
// standard error.
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Run.h"
#include "automation.h"
#include "fylo2.h"
#include "prompt.h"

namespace {

std::string besideThisProgram(const char* name) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  return fylo2::folderPrefix(std::string(self, size_t(n))) + name;
}

}  // namespace

int main(int argc, char** argv) {
  if (!automation::startedAsServer(argc, argv)) {
    std::fprintf(stderr, "nolktab is started by its clients, not by hand.\n");
    return 2;
  }
  if (nolktab::screenForWindow(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                               std::getenv("WAYLAND_DISPLAY"))) {
    const std::string windowed = besideThisProgram(nolktab::kWindowProgram);
    ::execv(windowed.c_str(), argv);  // returns only when it failed
    std::fprintf(stderr, "nolktab: %s: %s; the table is built without its window.\n", windowed.c_str(),
                 std::strerror(errno));
  }
  nolktab::keepFreedMemoryForTheRun();
  QCoreApplication app(argc, argv);
  // A test's child process answers its prompts from a script; otherwise they go to standard error.
  prompt::installScriptFromEnvironment();
  return nolktab::serveTable(argc, argv);
}
