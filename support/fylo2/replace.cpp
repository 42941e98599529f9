// Replacing a whole file through a temporary file in its folder (see fylo2.h). The temporary is
// unnamed (O_TMPFILE) where the file system allows and is linked into the folder only when it is
// complete and synced; elsewhere it has a name of its own pattern and holds a lock while it lives,
// so a later replacement in that folder can tell the leftovers of a killed process (lock free)
// from the files of a process still writing (lock held) and remove only the former.
//
// Renames happen under the folder's journal lock (journal.cpp); a group's renames are preceded by
// a synced journal in each of its folders, backups of the old files and, for a group across
// folders, a record in one of them, so that whatever stops the group half way (a failed rename, a
// kill, a power loss) the next writer or reader there puts the old files back in every folder.
#include <dirent.h>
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

// Whether the regular file at `path` exists with no lock on it (its writer is gone).
bool unlockedFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool free = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Removes what killed processes left in `folder`: temporaries whose lock is free, and parked
// temporaries whose anchor is gone or free. Backups are left to the holder of the journal lock.
void clearLeftovers(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::pair<std::string, Kind>> candidates;
  while (dirent* e = ::readdir(d)) {
    const Kind kind = kindOf(e->d_name);
    if (kind == Kind::Temporary || kind == Kind::Parked) candidates.emplace_back(e->d_name, kind);
  }
  ::closedir(d);
  // Parked files first: their anchors may be among the temporaries that go.
  std::stable_partition(candidates.begin(), candidates.end(), [](const auto& c) { return c.second == Kind::Parked; });
  for (const auto& [name, kind] : candidates) {
    const std::string path = joined(folder, name);
    if (pendingNames().count(path)) continue;
    if (kind == Kind::Parked) {
      const std::string anchor = joined(folder, name.substr(0, name.find('.', 1)));
      struct stat st;
      if (::lstat(anchor.c_str(), &st) != 0 ? errno == ENOENT : unlockedFile(anchor)) ::unlink(path.c_str());
    } else if (unlockedFile(path)) {
      ::unlink(path.c_str());
    }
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

// A hard link, unless the file system (or a test) has none.
int linkFile(const std::string& from, const std::string& to, int flags) {
  if (const int e = stepFault(testing::Step::Link, to)) {
    errno = e;
    return -1;
  }
  if (!linksAllowed()) {
    errno = EPERM;
    return -1;
  }
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

bool linksUnsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EXDEV;
}

int renameFile(const std::string& from, const std::string& to) {
  if (const int e = stepFault(testing::Step::Rename, to)) {
    errno = e;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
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

// ---------------------------------------------------------------------------------------------
// Backups

// A copy of the file `from` as the new file `to` (for a file system without hard links), synced.
bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
  if (const int e = stepFault(testing::Step::Copy, to)) {
    errno = e;
    return false;
  }
  const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    errno = EPERM;
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  std::vector<unsigned char> buffer(1 << 20);
  bool ok = true;
  for (off_t at = 0;;) {
    const long n = readAllAt(in, buffer.data(), long(buffer.size()), at);
    if (n < 0 || (n > 0 && !writeAllAt(out, buffer.data(), n, at))) ok = false;
    if (n <= 0 || !ok) break;
    at += n;
  }
  ok = ok && ::fchmod(out, mode) == 0 && syncFile(out, to);
  const int e = errno;
  ::close(in);
  ::close(out);
  if (!ok) ::unlink(to.c_str());
  errno = e;
  return ok;
}

// The backup the journal names for the existing `target`: a second name, or a copy where there
// are none.
bool makeBackup(const std::string& target, const std::string& backup, mode_t mode) {
  if (linkFile(target, backup, 0) == 0) return true;
  return linksUnsupported(errno) && copyFile(target, backup, mode);
}

}  // namespace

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

// ---------------------------------------------------------------------------------------------
// Putting files in place

bool commitAll(Replacement* const* files, std::size_t count, Replacement** failed) {
  // What recovery found is told once every lock is dropped (the folders below go first).
  struct Tell {
    ~Tell() { flushNotices(); }
  } tell;
  if (failed) *failed = nullptr;
  if (count == 0) return true;
  for (std::size_t k = 0; k < count; ++k) {
    files[k]->putBackLater_.clear();
    files[k]->cause_.clear();
  }
  auto abandonAll = [&](Replacement* who) {
    for (std::size_t k = 0; k < count; ++k)
      if (files[k] != who) files[k]->abandon();
    if (failed) *failed = who;
    return false;
  };
  auto failAt = [&](Replacement* who, int error) {
    who->error_ = error ? error : EIO;
    who->abandon();
    return abandonAll(who);
  };
  // Everything that can run out of room comes first: the data synced, the names made.
  for (std::size_t k = 0; k < count; ++k)
    if (!files[k]->settle()) return abandonAll(files[k]);
  for (std::size_t k = 0; k < count; ++k)
    if (!files[k]->nameIt()) return abandonAll(files[k]);

  // The folders of the group, each once (by identity, so two spellings of one folder share a
  // lock), locked in one order so that two groups never wait for each other.
  struct Folder {
    dev_t dev;
    ino_t ino;
    std::string path;
    Replacement* first;
    Journal journal;
    std::vector<Entry> entries;
    GroupRef group;
  };
  std::vector<std::unique_ptr<Folder>> folders;
  std::vector<Folder*> folderOfFile(count);
  for (std::size_t k = 0; k < count; ++k) {
    struct stat st;
    if (::stat(files[k]->folder_.c_str(), &st) != 0) return failAt(files[k], errno);
    auto same = std::find_if(folders.begin(), folders.end(),
                             [&](const auto& f) { return f->dev == st.st_dev && f->ino == st.st_ino; });
    if (same == folders.end()) {
      folders.push_back(std::make_unique<Folder>());
      Folder& f = *folders.back();
      f.dev = st.st_dev;
      f.ino = st.st_ino;
      f.path = files[k]->folder_;
      f.first = files[k];
      same = folders.end() - 1;
    }
    folderOfFile[k] = same->get();
  }
  std::vector<Folder*> order;
  for (auto& f : folders) order.push_back(f.get());
  std::sort(order.begin(), order.end(),
            [](const Folder* a, const Folder* b) { return std::tie(a->dev, a->ino) < std::tie(b->dev, b->ino); });
  for (Folder* f : order) {
    if (!f->journal.lock(f->path, Journal::Wait | Journal::Create)) {
      const int e = errno;
      // One file alone needs no journal: its rename is whole by itself, lock or none.
      if (e == ENOLCK && count == 1) continue;
      if (e == EACCES)
        f->first->cause_ = "The file " + joined(f->path, kJournalName) +
                           " belongs to another user and cannot be used (" + std::strerror(e) +
                           "); files cannot be replaced there until that user writes there again.";
      return failAt(f->first, e);
    }
    if (!f->journal.recover()) {
      const int e = errno;
      f->journal.close(true);
      f->first->putBackLater_.push_back(f->path);
      return failAt(f->first, e);
    }
  }

  if (count == 1) {
    Replacement& f = *files[0];
    if (renameFile(f.name_, f.target_) != 0) return failAt(&f, errno);
    pendingNames().erase(f.name_);
    f.name_.clear();
    // Done only once the folder holds the new name for good.
    syncFolder(f.folder_);
    order.front()->journal.close();
    f.abandon();
    if (failed) *failed = nullptr;
    return true;
  }

  // The entries: each target's new bytes by their hash, and the backup each old file will get.
  std::vector<std::string> backups(count);
  std::vector<mode_t> modes(count, 0);
  for (std::size_t k = 0; k < count; ++k) {
    Replacement& f = *files[k];
    Entry e;
    e.target = fileName(f.target_);
    const int fd = ::open(f.name_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failAt(&f, errno);
    const bool hashed = contentOf(fd, e.made);
    const int error = errno;
    ::close(fd);
    if (!hashed) return failAt(&f, error);
    struct stat st;
    if (::lstat(f.target_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return failAt(&f, EISDIR);  // as its rename would
      struct stat none;
      do backups[k] = freshName(f.folder_, "~");
      while (::lstat(backups[k].c_str(), &none) == 0);
      e.backup = fileName(backups[k]);
      modes[k] = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return failAt(&f, errno);
    }
    folderOfFile[k]->entries.push_back(std::move(e));
  }

  // A group across folders: a record in its home folder (the first in the order) says it is not
  // complete, and each folder's journal names it.
  const bool spans = order.size() > 1;
  std::string record;
  std::vector<std::pair<std::string, std::string>> members;
  if (spans) {
    const std::string token = newToken();
    const Folder& home = *order.front();
    const std::string homeReal = realFolder(home.path);
    if (homeReal.empty()) return failAt(home.first, errno);
    record = freshName(home.path, "~group");
    for (Folder* f : order) {
      const std::string real = realFolder(f->path);
      if (real.empty()) return failAt(f->first, errno);
      const bool oneDevice = f->dev == home.dev;
      f->group = {token, fileName(record), oneDevice ? relativePath(real, homeReal) : std::string(), homeReal};
      members.emplace_back(oneDevice ? relativePath(homeReal, real) : std::string(), real);
    }
  }
  // Refused before it begins when a journal would be too long to be read back.
  for (Folder* f : order)
    if (off_t(journalText(f->entries, spans ? &f->group : nullptr).size()) > journalCap())
      return failAt(f->first, E2BIG);

  // The journals first, then the backups they name, then the group's record: recovery then never
  // meets a backup without its journal, nor a record whose journals are not all there.
  auto dropBackups = [&] {
    for (const std::string& b : backups)
      if (!b.empty()) ::unlink(b.c_str());
  };
  auto abort = [&](Replacement* who, int error) {
    dropBackups();
    for (Folder* f : order) f->journal.close();
    return failAt(who, error);
  };
  for (Folder* f : order)
    if (!f->journal.record(f->entries, spans ? &f->group : nullptr)) return abort(f->first, errno);
  for (std::size_t k = 0; k < count; ++k)
    if (!backups[k].empty() && !makeBackup(files[k]->target_, backups[k], modes[k])) {
      const int error = errno;
      ::unlink(backups[k].c_str());
      return abort(files[k], error);
    }
  for (Folder* f : order)
    if (!syncFolder(f->path)) return abort(f->first, errno);
  if (spans) {
    struct stat none;
    if (::lstat(record.c_str(), &none) == 0) return abort(order.front()->first, EEXIST);
    if (!writeGroupRecord(record, order.front()->group.token, members)) return abort(order.front()->first, errno);
  }

  // The renames. After a failure each renamed file is taken back; when some cannot be, every
  // journal, backup and the record stay, so that the next writer or reader in any folder of the
  // group finishes the work in all of them.
  auto takeBack = [&](Replacement* who, int error) {
    bool allBack = true;
    for (Folder* f : order) {
      std::vector<std::string> changed;
      if (!undoEntries(f->path, f->entries, changed) || !syncFolder(f->path)) {
        allBack = false;
        who->putBackLater_.push_back(f->path);
      }
    }
    if (allBack) dropBackups();
    for (Folder* f : order) f->journal.close(!allBack);
    if (spans && allBack) removeGroupRecord(record);
    return failAt(who, error);
  };
  for (std::size_t k = 0; k < count; ++k) {
    Replacement& f = *files[k];
    if (renameFile(f.name_, f.target_) != 0) return takeBack(&f, errno);
    pendingNames().erase(f.name_);
    f.name_.clear();
  }
  for (Folder* f : order)
    if (!syncFolder(f->path)) return takeBack(f->first, errno);
  // Complete: the record (or the one journal) goes, and from here nothing takes the group back.
  if (spans ? !removeGroupRecord(record) : !order.front()->journal.remove())
    return takeBack(order.front()->first, errno);
  if (spans)
    for (Folder* f : order) f->journal.remove();
  dropBackups();
  for (Folder* f : order) f->journal.close();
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

void recoverFolderOf(const std::string& path) {
  std::string real;
  if (!followLinks(path, real)) real = path;
  struct stat st;
  recoverIdle(::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? real : parentFolder(real));
  flushNotices();
}

void discardPendingReplacements() {
  for (const std::string& path : pendingNames()) ::unlink(path.c_str());
  pendingNames().clear();
}

}  // namespace fylo2
