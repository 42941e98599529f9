// Replacing a whole file through a temporary file in its folder (see fylo2.h). The temporary is
// unnamed (O_TMPFILE) where the file system allows and is linked into the folder only when it is
// complete and synced; elsewhere it has a name of its own pattern and holds a lock while it lives,
// so a later replacement in that folder can tell the leftovers of a killed process (lock free)
// from the files of a process still writing (lock held) and remove only the former.
//
// Renames happen under the folder's lock (folder_lock.cpp); a group's renames (group.cpp) are preceded
// by a synced journal in each of its folders and backups of the old files, so that whatever stops
// the group half way (a failed rename, a kill, a power loss) the next writer or reader there puts
// the old files back in every folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "journal.h"

namespace fylo2 {

using namespace journal;

namespace {

// Removes what killed processes left in `folder`: temporaries whose lock is free, and parked
// temporaries whose anchor is gone or free. Backups are left to the holder of the journal lock.
void clearLeftovers(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  std::vector<std::pair<std::string, Kind>> candidates = ourNames(dir);
  // Parked files first: their anchors may be among the temporaries that go.
  std::stable_partition(candidates.begin(), candidates.end(), [](const auto& c) { return c.second == Kind::Parked; });
  for (const auto& [name, kind] : candidates)
    if ((kind == Kind::Temporary || kind == Kind::Parked) && !pendingNames().count(joined(folder, name)) &&
        leftBehind(dir, name))
      ::unlinkat(dir, name.c_str(), 0);
  ::close(dir);
}

// The file a path names once its symbolic links are followed; false (with errno) for a loop.
bool followLinks(const std::string& path, std::string& out) {
  out = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(out.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string link(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(out.c_str(), link.data(), link.size());
    if (n < 0) return false;
    link.resize(std::size_t(n));
    out = link.empty() || link[0] == '/' ? link : joined(parentFolder(out), link);
  }
  errno = ELOOP;
  return false;
}

mode_t createdMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A second name of our temporary pattern in `folder` for the file `from` (a descriptor's path).
bool linkNamed(const std::string& from, const std::string& folder, std::string& path, int flags) {
  for (int tries = 0; tries < 100; ++tries) {
    path = freshName(folder);
    if (linkFile(from, path, flags) == 0) {
      pendingNames().insert(path);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

void unlinkNamed(std::string& path) {
  if (path.empty()) return;
  ::unlink(path.c_str());
  pendingNames().erase(path);
  path.clear();
}

// ---------------------------------------------------------------------------------------------
// Anchors: a parked temporary is closed and so holds no lock; it carries the name of a locked
// temporary of its process (its anchor) that lives while any parked file of that folder does.

struct Anchor {
  int fd = -1;
  std::string name;
  int users = 0;
  unsigned next = 0;
};

std::map<std::string, Anchor>& anchors() {
  static std::map<std::string, Anchor> all;
  return all;
}

// A parked name in `folder`; false with errno when no anchor can be made.
bool parkedName(const std::string& folder, std::string& name) {
  Anchor& a = anchors()[folder];
  if (a.fd < 0) {
    a.fd = createNamed(folder, a.name);
    if (a.fd < 0) {
      anchors().erase(folder);
      return false;
    }
  }
  name = a.name + "." + std::to_string(a.next++);
  ++a.users;
  return true;
}

void releaseAnchor(const std::string& folder) {
  auto at = anchors().find(folder);
  if (at == anchors().end() || --at->second.users > 0) return;
  unlinkNamed(at->second.name);
  ::close(at->second.fd);
  anchors().erase(at);
}

}  // namespace

namespace journal {

int linkFile(const std::string& from, const std::string& to, int flags) {
  if (faulted(testing::Step::Link, to)) return -1;
  if (!linksAllowed()) {
    errno = EPERM;
    return -1;
  }
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

}  // namespace journal

// ---------------------------------------------------------------------------------------------
// Replacement

bool Replacement::fail(int error) {
  error_ = error ? error : EIO;
  abandon();
  return false;
}

bool Replacement::open(const std::string& target, bool named) {
  abandon();
  error_ = 0;
  putBackLater_.clear();
  cause_.clear();
  if (target.empty()) return fail(ENOENT);
  if (!followLinks(target, target_)) return fail(errno);
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    mode_ = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode_ = createdMode();
  } else {
    return fail(errno);
  }
  folder_ = parentFolder(target_);
  recoverIdle(folder_);
  flushNotices();
  clearLeftovers(folder_);
  if (unnamedAllowed() && !named) {
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      openPath_ = "/proc/self/fd/" + std::to_string(fd_);
      // Linking needs the descriptor's path; without /proc a named file serves.
      if (::access(openPath_.c_str(), F_OK) == 0) {
        unnamed_ = true;
        ::flock(fd_, LOCK_EX | LOCK_NB);  // so the name it gets at the end is never taken for a leftover
        return true;
      }
      ::close(fd_);
      fd_ = -1;
    } else if (errno == EACCES || errno == EROFS || errno == ENOENT || errno == ENOSPC || errno == EDQUOT) {
      return fail(errno);
    }
  }
  fd_ = createNamed(folder_, name_);
  if (fd_ < 0) return fail(errno);
  unnamed_ = false;
  openPath_ = name_;
  return true;
}

bool Replacement::write(const void* data, std::size_t n) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t k = ::write(fd_, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (k == 0) {
      error_ = ENOSPC;
      return false;
    }
    p += k;
    n -= std::size_t(k);
  }
  return true;
}

bool Replacement::settle() {
  if (parked_) return true;
  if (fd_ < 0) return fail(error_ ? error_ : EBADF);
  if (error_) return fail(error_);
  if (!syncFile(fd_, openPath_)) return fail(errno);
  if (::fchmod(fd_, mode_) != 0) return fail(errno);
  return true;
}

bool Replacement::nameIt() {
  if (!unnamed_) return true;
  if (!linkNamed(openPath_, folder_, name_, AT_SYMLINK_FOLLOW)) return fail(errno);
  unnamed_ = false;
  return true;
}

bool Replacement::park() {
  if (parked_) return true;
  if (!settle() || !nameIt()) return false;
  std::string parked;
  if (!parkedName(folder_, parked)) return fail(errno);
  if (::rename(name_.c_str(), parked.c_str()) != 0) {
    const int e = errno;
    releaseAnchor(folder_);
    return fail(e);
  }
  pendingNames().erase(name_);
  pendingNames().insert(parked);
  name_ = parked;
  ::close(fd_);
  fd_ = -1;
  parked_ = true;
  return true;
}

bool Replacement::commit() {
  Replacement* self = this;
  return commitAll(&self, 1);
}

void Replacement::abandon() {
  unlinkNamed(name_);
  if (parked_) releaseAnchor(folder_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  unnamed_ = false;
  parked_ = false;
  openPath_.clear();
}

bool replaceFile(const std::string& target, const void* bytes, std::size_t n, int* error) {
  Replacement r;
  const bool ok = r.open(target) && r.write(bytes, n) && r.commit();
  if (error) *error = ok ? 0 : r.error();
  return ok;
}

std::string failureCause(const Replacement& failed) {
  const std::string folder = failed.folder_.empty() ? parentFolder(failed.target_) : failed.folder_;
  std::string text = failed.cause_;
  if (text.empty()) {
    switch (failed.error_) {
      case ENOLCK:
        text = "Files cannot be replaced together in " + folder +
               ": its file system cannot lock files, so no other program could be kept from writing there meanwhile.";
        break;
      case ECANCELED: text = "Stopped while waiting for another program that is writing in the folder " + folder + "."; break;
      case E2BIG:
        text = "There are too many files to replace together in " + folder + ": their record would pass " +
               std::to_string(journalCap()) + " bytes.";
        break;
      default: text = std::string(std::strerror(failed.error_ ? failed.error_ : EIO)) + "."; break;
    }
  }
  for (const std::string& f : failed.putBackLater_)
    text += " Files already replaced in " + f + " could not be put back yet; they will be at the next write there.";
  return text;
}

namespace {
std::string folderOfPath(const std::string& path) {
  std::string real;
  if (!followLinks(path, real)) real = path;
  struct stat st;
  return ::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? real : parentFolder(real);
}
}  // namespace

bool recoverFolderOf(const std::string& path) {
  const std::string folder = folderOfPath(path);
  bool stopped = false;
  {
    // A writer at work there is waited for (the lock shared: readers never wait for each other);
    // a folder that holds journals is then settled, unless another writer came meanwhile.
    FolderLock lock;
    if (!lock.take(folder, false, true)) {
      stopped = errno == ECANCELED;
    } else if (holdsJournals(lock.dir())) {
      lock.release();
      if (lock.take(folder, true, true))
        recover(lock);
      else
        stopped = errno == ECANCELED;
    }
  }
  flushNotices();
  return !stopped;
}

std::string stoppedWaitText(const std::string& path) {
  return "Stopped while waiting for another program that is writing in the folder " + folderOfPath(path) +
         ": nothing was read.";
}

void discardPendingReplacements() {
  for (const std::string& path : pendingNames()) ::unlink(path.c_str());
  pendingNames().clear();
}

}  // namespace fylo2
