// Replacing a whole file through a temporary file in its folder (see fylo2.h). The temporary is
// unnamed (O_TMPFILE) where the file system allows and is linked into the folder only when it is
// complete and synced; elsewhere it has a name of its own pattern and holds a lock while it lives,
// so a later replacement in that folder can tell the leftovers of a killed process (lock free)
// from the files of a process still writing (lock held) and remove only the former. Group
// commits keep a hard link to each old file until every rename has succeeded, so a failure half
// way puts the old files back.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"

namespace fylo2 {

namespace {

constexpr char kPrefix[] = ".nolk~";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kHexDigits = 8;

bool unnamedAllowed = true;

// Named temporaries and backups of this process that still exist.
std::set<std::string>& pendingNames() {
  static std::set<std::string> names;
  return names;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string freshName(const std::string& folder) {
  static std::mt19937 random;
  // Seeded again in a forked child, which would otherwise draw the names its parent draws.
  static pid_t seededFor = 0;
  if (seededFor != ::getpid()) {
    seededFor = ::getpid();
    random.seed(std::random_device{}() ^ unsigned(seededFor));
  }
  char hex[kHexDigits + 1];
  std::snprintf(hex, sizeof hex, "%08x", unsigned(random()));
  return joined(folder, std::string(kPrefix) + hex);
}

bool ourPattern(const char* name) {
  if (std::strncmp(name, kPrefix, kPrefixLength) != 0 || std::strlen(name) != kPrefixLength + kHexDigits) return false;
  for (const char* p = name + kPrefixLength; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  return true;
}

// Removes what killed processes left in `folder`: files of our pattern whose lock is free.
void clearLeftovers(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> candidates;
  while (dirent* e = ::readdir(d))
    if (ourPattern(e->d_name)) candidates.push_back(joined(folder, e->d_name));
  ::closedir(d);
  for (const std::string& path : candidates) {
    if (pendingNames().count(path)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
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

// A new file of our pattern in `folder`, locked; -1 with errno when none can be made.
int createNamed(const std::string& folder, std::string& path) {
  for (int tries = 0; tries < 100; ++tries) {
    path = freshName(folder);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    pendingNames().insert(path);
    ::flock(fd, LOCK_EX | LOCK_NB);
    // A cleaner that met the name before its lock was taken may have removed it: make another.
    struct stat mine, named;
    if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
      return fd;
    pendingNames().erase(path);
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// A second name of our pattern in `folder` for the file `from` (a path or a descriptor's path).
bool linkNamed(const std::string& from, const std::string& folder, std::string& path, int flags) {
  for (int tries = 0; tries < 100; ++tries) {
    path = freshName(folder);
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), flags) == 0) {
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

}  // namespace

bool Replacement::fail(int error) {
  error_ = error ? error : EIO;
  abandon();
  return false;
}

bool Replacement::open(const std::string& target, bool named) {
  abandon();
  error_ = 0;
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
  clearLeftovers(folder_);
  if (unnamedAllowed && !named) {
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
  if (::fsync(fd_) != 0) return fail(errno);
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
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  unnamed_ = false;
  parked_ = false;
  openPath_.clear();
}

bool commitAll(Replacement* const* files, std::size_t count, Replacement** failed) {
  Replacement* culprit = nullptr;
  auto abandonAll = [&](Replacement* who) {
    culprit = who;
    for (std::size_t k = 0; k < count; ++k)
      if (files[k] != who) files[k]->abandon();
    if (failed) *failed = culprit;
    return false;
  };
  // Everything that can run out of room comes first: the data synced, the names made.
  for (std::size_t k = 0; k < count; ++k)
    if (!files[k]->settle()) return abandonAll(files[k]);
  for (std::size_t k = 0; k < count; ++k)
    if (!files[k]->nameIt()) return abandonAll(files[k]);
  // With several files, each old one keeps a second name until all are in place.
  std::vector<std::string> backups(count);
  std::vector<bool> existed(count, false);
  auto dropBackups = [&] {
    for (std::string& b : backups) unlinkNamed(b);
  };
  for (std::size_t k = 0; k < count && count > 1; ++k) {
    Replacement& f = *files[k];
    struct stat st;
    existed[k] = ::lstat(f.target_.c_str(), &st) == 0;
    if (!existed[k]) continue;
    if (!linkNamed(f.target_, f.folder_, backups[k], 0) && errno != EPERM && errno != EOPNOTSUPP) {
      const int e = errno;
      dropBackups();
      f.error_ = e;
      f.abandon();
      return abandonAll(&f);
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    Replacement& f = *files[k];
    if (::rename(f.name_.c_str(), f.target_.c_str()) == 0) {
      pendingNames().erase(f.name_);
      f.name_.clear();
      continue;
    }
    f.error_ = errno;
    // Back to the old files: each renamed one gets its old file again (or goes, if it was new).
    for (std::size_t j = 0; j < k; ++j) {
      Replacement& done = *files[j];
      if (!backups[j].empty()) {
        if (::rename(backups[j].c_str(), done.target_.c_str()) == 0) {
          pendingNames().erase(backups[j]);
          backups[j].clear();
        }
      } else if (!existed[j]) {
        ::unlink(done.target_.c_str());
      }
    }
    dropBackups();
    f.abandon();
    return abandonAll(&f);
  }
  dropBackups();
  for (std::size_t k = 0; k < count; ++k) files[k]->abandon();
  if (failed) *failed = nullptr;
  return true;
}

bool replaceFile(const std::string& target, const void* bytes, std::size_t n, int* error) {
  Replacement r;
  const bool ok = r.open(target) && r.write(bytes, n) && r.commit();
  if (error) *error = ok ? 0 : r.error();
  return ok;
}

void discardPendingReplacements() {
  for (const std::string& path : pendingNames()) ::unlink(path.c_str());
  pendingNames().clear();
}

namespace testing {
bool useUnnamedTemporaries(bool on) {
  const bool old = unnamedAllowed;
  unnamedAllowed = on;
  return old;
}
}  // namespace testing

}  // namespace fylo2
