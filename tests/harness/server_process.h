// Two-process tests: a test client starts an automation server in its own process, pumps the
// callbacks it sends until a condition holds, and collects the server's exit status; the child's
// standard error goes to a file while it starts, so the test can read what the server said.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "automation.h"

namespace harness {

// Pumps incoming calls until `done` holds; false once `seconds` have passed without it.
inline bool waitFor(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    automation::pumpOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The server's exit status once its process has ended; -2 (and the process killed) if it has not
// ended within a minute.
inline int exitStatus(int64_t pid) {
  int status = -1;
  if (!waitFor([&] { return (status = automation::serverExitStatus(pid)) >= 0; })) {
    ::kill(pid_t(pid), SIGKILL);
    return -2;
  }
  return status;
}

// Creates the server object `progId`, its process's standard error written to `errorPath`
// (truncated); this process's own standard error is restored whether or not the creation succeeds.
inline automation::ObjectPtr createServer(std::string_view progId, const std::string& errorPath) {
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  automation::ObjectPtr o;
  try {
    o = automation::createObject(progId);
  } catch (...) {
    ::dup2(saved, 2);
    ::close(saved);
    throw;
  }
  ::dup2(saved, 2);
  ::close(saved);
  return o;
}

// The texts of the prompts a server answered from its prompt script, in order, as its standard
// error (written to `errorPath`) shows them.
inline std::vector<std::string> promptsAnswered(const std::string& errorPath) {
  std::vector<std::string> out;
  std::ifstream in(errorPath);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("prompt: ", 0) == 0) out.push_back(line.substr(8));
  return out;
}

// The first steps of a forms script that opens the help of an export server's field dialog (the
// wizard's, at the base window's first focus), of its record dialog and of its Help > Contents,
// and looks at each page shown.
inline const char kExportHelpSteps[] = "window MDI\n"
                                       "form SelFlds\nclick Help\nclick Cancel\n"
                                       "window Help\nsee Page Selecting a field\n"
                                       "window MDI\nmenu mnuRecordsSelect\nform BldQuery\nclick Help\nclick Cancel\n"
                                       "window Help\nsee Page Selecting records\n"
                                       "window MDI\nmenu mnuHelpContents\n"
                                       "window Help\nsee Page NOLK Help: contents\n";

// An export server's client: it keeps what the server's callbacks tell it and drops its
// reference inside Finished, as a client window does.
class ExportClient : public automation::Object {
 public:
  automation::ObjectPtr server;
  std::vector<std::string> names, subProcesses, tags;
  std::vector<std::pair<int32_t, int32_t>> progress;
  int finished = 0;
  int32_t ending = -1;  // what the last Finished said of the run
  bool dropAnswer = false;
  std::function<void(const std::string&)> onName;

 protected:
  const automation::DispatchTable& dispatch() const override {
    using automation::Args;
    static const automation::DispatchTable table =
        automation::DispatchTable::of<ExportClient>()
            .method("ExportName",
                    [](ExportClient& c, Args& a) {
                      c.tags.push_back(a.str(0));
                      c.names.push_back(a.str(1));
                      if (c.onName) c.onName(a.str(1));
                      return automation::Variant();
                    })
            .method("ExportSubProcess",
                    [](ExportClient& c, Args& a) {
                      c.subProcesses.push_back(a.str(1));
                      return automation::Variant();
                    })
            .method("ExportProgress",
                    [](ExportClient& c, Args& a) {
                      c.progress.emplace_back(a.lng(1), a.lng(2));
                      return automation::Variant();
                    })
            .method("Finished", [](ExportClient& c, Args& a) {
              ++c.finished;
              c.tags.push_back(a.str(0));
              if (a.size() > 1) c.ending = a.lng(1);
              if (c.server) {
                c.dropAnswer = automation::call(c.server, "DropObjectReference", c.shared_from_this()).toBool();
                c.server.reset();
              }
              return automation::Variant();
            });
    return table;
  }
};

}  // namespace harness
