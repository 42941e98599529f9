// The folder's lock (journal.h): flock of the folder, or of the lock file ".nolk~lock" in it where
// the file system cannot lock folders, or record locks of that file where it has no flock; never
// taken as held where the file system has no locks at all. A writer that waits tells the user,
// names the lock's holder where the system's table of locks does, and stops when the user says so.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "journal.h"

namespace fylo2 {

namespace {

constexpr char kLockName[] = ".nolk~lock";
bool locksOn = true;
int waitMoment = 1000;  // milliseconds before a waiting writer says so

bool defaultWait(Wait phase, const std::string& text) {
  if (phase == Wait::Begins) std::fprintf(stderr, "%s\n", text.c_str());
  return true;
}

WaitHandler waitHandler = defaultWait;

}  // namespace

namespace journal {

bool FolderLock::attempt(bool exclusive) {
  if (!locksOn) {
    errno = ENOLCK;
    return false;
  }
  int r;
  if (fd_ < 0) {
    do r = ::flock(dir_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS && errno != EBADF) return false;
    // A folder that cannot be locked: the lock file in it, the same for every writer there.
    fd_ = ::openat(dir_, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno == EACCES && !exclusive)
      fd_ = ::openat(dir_, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      errno = ENOLCK;
      return false;
    }
    struct stat folder;
    if (st.st_uid == user() && ::fstat(dir_, &folder) == 0)
      ::fchmod(fd_, mode_t(0600 | (folder.st_mode & 0066)));  // whoever writes in the folder locks it
  }
  if (!ofd_) {
    do r = ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0 || errno == EWOULDBLOCK) return r == 0;
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS) return false;
    ofd_ = true;  // a file system without flock: record locks of the open file, where it has those
  }
  struct flock fl {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  do r = ::fcntl(fd_, F_OFD_SETLK, &fl);
  while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  // No locks at all: the folder cannot keep two writers apart, so it is never used as if it could.
  errno = errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : ENOLCK;
  return false;
}

namespace {

// Who holds the lock of the file `fd` (the folder, or its lock file), as the system's table of
// locks tells it: "process 1234 of user name" (the user by number where it has no name); empty
// where nothing is known (a holder in another process namespace, a system without the table).
std::string lockHolder(int fd) {
  struct stat locked;
  if (fd < 0 || ::fstat(fd, &locked) != 0) return {};
  std::ifstream table("/proc/locks");
  if (!table) return {};
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x:", ::major(locked.st_dev), ::minor(locked.st_dev));
  const std::string file = device + std::to_string(locked.st_ino);
  std::string line;
  long holder = 0;
  // The table is bounded by the system's locks; a machine with very many is read only so far.
  for (int lines = 0; lines < 100000 && std::getline(table, line); ++lines) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
    char kind[16], advisory[16], access[16], id[64];
    long pid = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %63s", kind, advisory, access, &pid, id) != 5) continue;
    if (id != file || pid <= 0 || pid == long(::getpid())) continue;
    holder = pid;
    if (std::strcmp(access, "WRITE") == 0) break;
  }
  if (holder == 0) return {};
  struct stat process;
  if (::stat(("/proc/" + std::to_string(holder)).c_str(), &process) != 0) return {};
  std::string who = "user " + std::to_string(process.st_uid);
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(process.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    who = std::string("user ") + found->pw_name;
  return "process " + std::to_string(holder) + " of " + who;
}

}  // namespace

bool FolderLock::take(const std::string& folder, bool exclusive, bool wait) {
  release();
  folder_ = folder;
  dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0 && errno == EACCES) dir_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return false;
  if (attempt(exclusive)) return true;
  if (errno != EWOULDBLOCK || !wait) {
    const int e = errno;
    release();
    errno = e;
    return false;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point told = start;
  bool waiting = false;
  std::string text = "Waiting for another program that is writing in the folder " + folder_ + ".";
  auto stop = [&](int error) {
    if (waiting) waitHandler(Wait::Ends, text);
    release();
    errno = error;
    return false;
  };
  for (int pause = 2;; pause = std::min(pause * 2, 50)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    if (attempt(exclusive)) break;
    if (errno != EWOULDBLOCK) return stop(errno);
    const Clock::time_point now = Clock::now();
    if (!waiting && now - start >= std::chrono::milliseconds(waitMoment)) {
      waiting = true;
      told = now;
      const std::string holder = lockHolder(fd_ >= 0 ? fd_ : dir_);
      if (!holder.empty()) text += " It is held by " + holder + ".";
      if (!waitHandler(Wait::Begins, text)) return stop(ECANCELED);
    } else if (waiting && now - told >= std::chrono::milliseconds(100)) {
      told = now;
      if (!waitHandler(Wait::Goes, text)) return stop(ECANCELED);
    }
  }
  if (waiting) waitHandler(Wait::Ends, text);
  return true;
}

void FolderLock::release() {
  if (fd_ >= 0) ::close(fd_);
  if (dir_ >= 0) ::close(dir_);
  fd_ = dir_ = -1;
  ofd_ = false;
}

}  // namespace journal

WaitHandler setWaitHandler(WaitHandler handler) {
  const WaitHandler old = waitHandler == defaultWait ? nullptr : waitHandler;
  waitHandler = handler ? handler : defaultWait;
  return old;
}

namespace testing {
bool useLocks(bool on) { return std::exchange(locksOn, on); }
int setWaitMoment(int milliseconds) { return std::exchange(waitMoment, milliseconds); }
}  // namespace testing

}  // namespace fylo2
