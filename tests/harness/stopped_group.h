// A writer killed half way through putting a group of files in place, as an export stopped at the
// wrong moment leaves its folders: for the tests of every program that writes or opens such files.
// The test program links fylo2.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"

namespace harness {

inline int& renamesBeforeTheKill() {
  static int left = 0;
  return left;
}

// Runs `write` in a child process that is killed just before the rename that would follow its
// first `renames` renames of files put in place; true when the child ended so. With `links`
// false, the child writes as on a file system without hard links (backups are copies).
inline bool killedAtRename(int renames, const std::function<void()>& write, bool links = true) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    fylo2::testing::useLinks(links);
    fylo2::testing::useUnnamedTemporaries(links);  // naming an unnamed temporary takes a link
    renamesBeforeTheKill() = renames;
    fylo2::testing::setStepHook([](fylo2::testing::Step step, const char*) {
      if (step == fylo2::testing::Step::Rename && renamesBeforeTheKill()-- == 0) ::raise(SIGKILL);
      return 0;
    });
    write();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The files (path, new bytes) written as one group by a writer killed after `renames` renames.
inline bool stoppedGroup(const std::vector<std::pair<std::string, std::string>>& files, int renames,
                         bool links = true) {
  return killedAtRename(
      renames,
      [&] {
        std::vector<std::unique_ptr<fylo2::Replacement>> all;
        std::vector<fylo2::Replacement*> group;
        for (const auto& [path, bytes] : files) {
          all.push_back(std::make_unique<fylo2::Replacement>());
          if (!all.back()->open(path) || !all.back()->write(bytes.data(), bytes.size())) return;
          group.push_back(all.back().get());
        }
        fylo2::commitAll(group.data(), group.size());
      },
      links);
}

}  // namespace harness
