// A writer killed half way through putting a group of files in place, as an export stopped at the
// wrong moment leaves its folders, and another program holding a folder while it puts files in
// place: for the tests of every program that writes or opens such files. The test program links
// fylo2.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"

namespace harness {

// Renames still to go before a stopped writer's stop.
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

// Another program at work in a folder: a child process that puts "held.dat" and "held.sas" in
// place there together (each "held"), holding the folder just before its first rename (or, with
// `second`, between the two) until it is released. `before` runs in the child first (to act as
// another user, or without locks).
class HeldFolder {
 public:
  explicit HeldFolder(const std::string& folder, const std::function<void()>& before = {}, bool second = false) {
    if (::pipe(held_) != 0 || ::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(held_[0]);
      ::close(go_[1]);
      channel() = {held_[1], go_[0]};
      renamesBeforeTheKill() = second ? 1 : 0;  // here: the renames before the pause
      if (before) before();
      fylo2::testing::setStepHook([](fylo2::testing::Step step, const char*) {
        char c = 'h';
        if (step != fylo2::testing::Step::Rename || renamesBeforeTheKill()-- != 0) return 0;
        return ::write(channel().first, &c, 1) == 1 && ::read(channel().second, &c, 1) == 1 ? 0 : EIO;
      });
      fylo2::Replacement files[2];
      fylo2::Replacement* all[2] = {&files[0], &files[1]};
      fylo2::Replacement* failed = nullptr;
      if (!files[0].open(folder + "/held.dat") || !files[1].open(folder + "/held.sas") ||
          !files[0].write("held", 4) || !files[1].write("held", 4))
        ::_exit(255);
      ::_exit(fylo2::commitAll(all, 2, &failed) ? 0 : failed->error() & 0xff);
    }
    ::close(held_[1]);
    ::close(go_[0]);
    char c;
    held = ::read(held_[0], &c, 1) == 1;
  }
  ~HeldFolder() { release(); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Lets the child finish; its exit status: 0 when both files went in place, else the error number.
  int release() {
    if (pid_ <= 0) return status_;
    // Only a child that holds the folder waits for the word (a pipe without a reader would end
    // this process).
    if (held && ::write(go_[1], "g", 1) != 1) held = false;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(held_[0]);
    ::close(go_[1]);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 256;
    return status_;
  }

  bool held = false;  // the child got to its first rename, holding the folder

 private:
  static std::pair<int, int>& channel() {
    static std::pair<int, int> fds;
    return fds;
  }
  int held_[2] = {-1, -1}, go_[2] = {-1, -1};
  pid_t pid_ = -1;
  int status_ = 256;
};

}  // namespace harness
