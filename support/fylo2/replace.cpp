// Replacing a whole file through a temporary file in its folder (see fylo2.h). The temporary is
// unnamed (O_TMPFILE) where the file system allows and is linked into the folder only when it is
// complete and synced; elsewhere it has a name of its own pattern and holds a lock while it lives,
// so a later replacement in that folder can tell the leftovers of a killed process (lock free)
// from the files of a process still writing (lock held) and remove only the former.
//
// Renames happen under the folder's journal lock; a group's renames are preceded by a synced
// journal that names a backup of every old file, so whatever stops the group half way (a failed
// rename, a kill, a power loss) the next writer in the folder puts the old files back (fylo2.h
// describes the journal).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"

namespace fylo2 {

namespace {

constexpr char kPrefix[] = ".nolk~";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kHexDigits = 8;
constexpr char kJournalName[] = ".nolk~journal";
constexpr char kJournalHead[] = "nolk journal 1\n";
// A journal longer than this is not one of ours (a name is at most 3 x 255 bytes escaped).
constexpr off_t kJournalLargest = off_t(1) << 26;

bool unnamedAllowed = true;
bool linksAllowed = true;
testing::StepHook stepHook = nullptr;

// A step of a commit that a test may fail or end the process at; 0 to go on, else an error number.
int stepFault(testing::Step step, const std::string& path) { return stepHook ? stepHook(step, path.c_str()) : 0; }

// Named temporaries of this process that still exist (never a backup: a journal may name one).
std::set<std::string>& pendingNames() {
  static std::set<std::string> names;
  return names;
}

std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string freshName(const std::string& folder, const char* suffix = "") {
  static std::mt19937 random;
  // Seeded again in a forked child, which would otherwise draw the names its parent draws.
  static pid_t seededFor = 0;
  if (seededFor != ::getpid()) {
    seededFor = ::getpid();
    random.seed(std::random_device{}() ^ unsigned(seededFor));
  }
  char hex[kHexDigits + 1];
  std::snprintf(hex, sizeof hex, "%08x", unsigned(random()));
  return joined(folder, std::string(kPrefix) + hex + suffix);
}

// The names of ours in a folder: a temporary ".nolk~" and eight hex digits; a backup, the same
// followed by "~"; a parked temporary, its anchor's name (a temporary) followed by "." and digits.
enum class Kind { Other, Temporary, Backup, Parked };

Kind kindOf(const char* name) {
  if (std::strncmp(name, kPrefix, kPrefixLength) != 0) return Kind::Other;
  const char* p = name + kPrefixLength;
  for (std::size_t k = 0; k < kHexDigits; ++k, ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return Kind::Other;
  if (*p == '\0') return Kind::Temporary;
  if (std::strcmp(p, "~") == 0) return Kind::Backup;
  if (*p != '.' || p[1] == '\0') return Kind::Other;
  for (++p; *p; ++p)
    if (*p < '0' || *p > '9') return Kind::Other;
  return Kind::Parked;
}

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
      const std::string anchor = joined(folder, name.substr(0, kPrefixLength + kHexDigits));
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

// A hard link, unless the file system (or a test) has none.
int linkFile(const std::string& from, const std::string& to, int flags) {
  if (const int e = stepFault(testing::Step::Link, to)) {
    errno = e;
    return -1;
  }
  if (!linksAllowed) {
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

bool syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems cannot sync a folder; their renames are then as durable as they make them.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  ::close(fd);
  return ok;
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
// The journal

std::string escaped(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c <= ' ' || c == '%' || c == 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

bool unescaped(const std::string& text, std::string& name) {
  name.clear();
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') {
      name += text[k];
      continue;
    }
    if (k + 2 >= text.size()) return false;
    unsigned value = 0;
    for (int d = 1; d <= 2; ++d) {
      const char c = text[k + std::size_t(d)];
      value = value * 16 + unsigned(c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99);
    }
    if (value > 255) return false;
    name += char(value);
    k += 2;
  }
  return true;
}

uint64_t checksum(const char* bytes, std::size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (std::size_t k = 0; k < n; ++k) h = (h ^ uint8_t(bytes[k])) * 1099511628211ull;
  return h;
}

// A target a journal may name: a plain name in its own folder, never one of ours.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name != kJournalName && kindOf(name.c_str()) == Kind::Other;
}

struct Entry {
  std::string target;           // name in the folder
  std::string backup;           // name of the backup of its old bytes; empty for a new target
  uint64_t dev = 0, ino = 0;    // the new file, for a new target
};

std::string journalText(const std::vector<Entry>& entries) {
  std::string text = kJournalHead;
  for (const Entry& e : entries) {
    if (e.backup.empty())
      text += "new " + escaped(e.target) + " " + std::to_string(e.dev) + " " + std::to_string(e.ino) + "\n";
    else
      text += "old " + escaped(e.target) + " " + escaped(e.backup) + "\n";
  }
  char end[64];
  std::snprintf(end, sizeof end, "end %zu %016llx\n", entries.size(),
                static_cast<unsigned long long>(checksum(text.data(), text.size())));
  return text + end;
}

bool number(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
  }
  return true;
}

// The entries of a complete, undamaged journal; false for anything else (a journal cut short
// was still being written: no rename had begun).
bool parseJournal(const std::string& text, std::vector<Entry>& entries) {
  entries.clear();
  const std::size_t headLength = sizeof kJournalHead - 1;
  if (text.compare(0, headLength, kJournalHead) != 0 || text.empty() || text.back() != '\n') return false;
  const std::size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
  if (lastLine < headLength) return false;
  char expected[64];
  std::size_t pos = headLength;
  while (pos < lastLine) {
    const std::size_t eol = text.find('\n', pos);
    std::vector<std::string> words;
    for (std::size_t w = pos; w <= eol;) {
      const std::size_t space = std::min(text.find(' ', w), eol);
      words.push_back(text.substr(w, space - w));
      w = space + 1;
    }
    pos = eol + 1;
    Entry e;
    if (words.size() == 4 && words[0] == "new") {
      if (!unescaped(words[1], e.target) || !number(words[2], e.dev) || !number(words[3], e.ino)) return false;
    } else if (words.size() == 3 && words[0] == "old") {
      if (!unescaped(words[1], e.target) || !unescaped(words[2], e.backup) || kindOf(e.backup.c_str()) != Kind::Backup)
        return false;
    } else {
      return false;
    }
    if (!plainName(e.target)) return false;
    entries.push_back(std::move(e));
  }
  std::snprintf(expected, sizeof expected, "end %zu %016llx\n", entries.size(),
                static_cast<unsigned long long>(checksum(text.data(), lastLine)));
  return text.compare(lastLine, std::string::npos, expected) == 0;
}

// Takes back one entry in the folder open as `dir`: the backup over the target, or a new target
// (only the very file the journal names) removed. False (errno) when the old bytes are not back.
bool undo(int dir, const std::string& folder, const Entry& e) {
  if (e.backup.empty()) {
    struct stat st;
    if (::fstatat(dir, e.target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        uint64_t(st.st_dev) == e.dev && uint64_t(st.st_ino) == e.ino && ::unlinkat(dir, e.target.c_str(), 0) != 0)
      return false;
    return true;
  }
  struct stat st;
  if (::fstatat(dir, e.backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (const int fault = stepFault(testing::Step::Rename, joined(folder, e.target))) {
    errno = fault;
    return false;
  }
  if (::renameat(dir, e.backup.c_str(), dir, e.target.c_str()) != 0) return false;
  // A backup that is a second name of the target itself stays after the rename: it goes now.
  ::unlinkat(dir, e.backup.c_str(), 0);
  return true;
}

// Removes every backup of `folder`: for the holder of its lock once no journal names any.
void clearBackups(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> backups;
  while (dirent* e = ::readdir(d))
    if (kindOf(e->d_name) == Kind::Backup) backups.push_back(joined(folder, e->d_name));
  ::closedir(d);
  for (const std::string& path : backups) ::unlink(path.c_str());
}

// The journal of a folder, with its lock held.
class Journal {
 public:
  ~Journal() { close(); }

  // Takes the lock, waiting for another writer's group (or, with `wait` false, returning false
  // with EWOULDBLOCK). Without `create`, false with ENOENT when the folder has no journal.
  bool lock(const std::string& folder, bool wait, bool create) {
    folder_ = folder;
    path_ = joined(folder, kJournalName);
    for (;;) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
      if (fd_ < 0) return false;
      struct stat mine, named;
      if (::fstat(fd_, &mine) != 0 || !S_ISREG(mine.st_mode)) return give(EEXIST);
      if (!take(wait)) return give(errno);
      // A writer that finished removed the journal while this one waited: take the new one.
      if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
          mine.st_ino == named.st_ino)
        return true;
      ::close(fd_);
      fd_ = -1;
      if (!create) {
        errno = ENOENT;
        return false;
      }
    }
  }

  // Puts back the group of a writer that stopped half way; false (errno) when an old file could
  // not be put back (the journal then stays for the next writer).
  bool recover() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    if (st.st_size == 0) {
      clearBackups(folder_);  // a writer stopped after its journal went, before its backups did
      return true;
    }
    std::vector<Entry> entries;
    if (st.st_size <= kJournalLargest) {
      std::string text(std::size_t(st.st_size), '\0');
      if (readAllAt(fd_, reinterpret_cast<unsigned char*>(text.data()), long(text.size()), 0) != long(text.size()))
        return false;
      if (parseJournal(text, entries) && !undoAll(entries)) return false;
    }
    if (!syncFolder(folder_) || ::ftruncate(fd_, 0) != 0 || ::fsync(fd_) != 0) return false;
    clearBackups(folder_);
    return true;
  }

  bool undoAll(const std::vector<Entry>& entries) {
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    bool ok = true;
    int error = 0;
    for (std::size_t k = entries.size(); k-- > 0;)
      if (!undo(dir, folder_, entries[k])) {
        ok = false;
        error = errno;
      }
    ::close(dir);
    errno = error;
    return ok;
  }

  // Writes and syncs the journal of a group, the folder too, before any rename.
  bool record(const std::vector<Entry>& entries) {
    const std::string text = journalText(entries);
    if (const int fault = stepFault(testing::Step::Journal, path_)) {
      errno = fault;
      return false;
    }
    return ::ftruncate(fd_, 0) == 0 &&
           writeAllAt(fd_, reinterpret_cast<const unsigned char*>(text.data()), long(text.size()), 0) &&
           ::fsync(fd_) == 0 && syncFolder(folder_);
  }

  // The group is in place: the journal goes (from here no later writer takes the group back).
  bool finish() {
    if (const int fault = stepFault(testing::Step::Finish, path_)) {
      errno = fault;
      return false;
    }
    if (::unlink(path_.c_str()) != 0) return false;
    removed_ = true;
    syncFolder(folder_);
    return true;
  }

  // Drops the lock; an empty journal goes with it, one that names a group stays.
  void close(bool keep = false) {
    if (fd_ < 0) return;
    if (!removed_ && !keep) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

  const std::string& folder() const { return folder_; }

 private:
  bool take(bool wait) {
    int r;
    do r = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) return false;
    // A file system without flock: record locks of the open file, where it has those.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    do r = ::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno == EAGAIN || errno == EACCES) {
      errno = EWOULDBLOCK;
      return false;
    }
    // No locks at all: one writer at a time is then the user's to keep.
    return true;
  }

  bool give(int error) {
    ::close(fd_);
    fd_ = -1;
    errno = error;
    return false;
  }

  int fd_ = -1;
  bool removed_ = false;
  std::string folder_, path_;
};

// Puts back a group that a stopped writer left in `folder`, when its writer is gone; a journal
// whose lock is held belongs to a writer at work.
void recoverIdle(const std::string& folder) {
  Journal j;
  if (j.lock(folder, false, false)) j.close(!j.recover());
}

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
  ok = ok && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
  const int e = errno;
  ::close(in);
  ::close(out);
  if (!ok) ::unlink(to.c_str());
  errno = e;
  return ok;
}

// A backup of the existing `target` in `folder`: a second name, or a copy where there are none.
bool makeBackup(const std::string& target, const std::string& folder, mode_t mode, std::string& backup) {
  for (int tries = 0; tries < 100; ++tries) {
    backup = freshName(folder, "~");
    if (linkFile(target, backup, 0) == 0) return true;
    if (errno == EEXIST) continue;
    if (!linksUnsupported(errno)) return false;
    if (copyFile(target, backup, mode)) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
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
  recoverIdle(folder_);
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

bool commitAll(Replacement* const* files, std::size_t count, Replacement** failed) {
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
    if (!f->journal.lock(f->path, true, true)) return failAt(f->first, errno);
    if (!f->journal.recover()) {
      const int e = errno;
      f->journal.close(true);
      return failAt(f->first, e);
    }
  }

  // With several files, each old one gets a backup, and the journal names them all.
  std::vector<std::string> backups(count);
  auto dropBackups = [&] {
    for (std::string& b : backups)
      if (!b.empty()) ::unlink(b.c_str());
  };
  if (count > 1) {
    for (std::size_t k = 0; k < count; ++k) {
      Replacement& f = *files[k];
      Entry e;
      e.target = baseOf(f.target_);
      struct stat st;
      if (::lstat(f.target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
          dropBackups();
          return failAt(&f, EISDIR);  // as its rename would
        }
        if (!makeBackup(f.target_, f.folder_, st.st_mode & 07777, backups[k])) {
          const int error = errno;
          backups[k].clear();
          dropBackups();
          return failAt(&f, error);
        }
        e.backup = baseOf(backups[k]);
      } else if (::lstat(f.name_.c_str(), &st) == 0) {
        e.dev = uint64_t(st.st_dev);
        e.ino = uint64_t(st.st_ino);
      } else {
        const int error = errno;
        dropBackups();
        return failAt(&f, error);
      }
      folderOfFile[k]->entries.push_back(std::move(e));
    }
    for (Folder* f : order)
      if (!f->journal.record(f->entries)) {
        const int error = errno;
        dropBackups();
        return failAt(f->first, error);
      }
  }

  // The renames. After a failure each renamed file is taken back; a group that cannot be taken
  // back keeps its journals, so the next writer of each folder finishes the work.
  auto takeBack = [&](Replacement* who, int error) {
    bool back = true;
    for (Folder* f : order) {
      if (!f->journal.undoAll(f->entries)) back = false;
    }
    for (Folder* f : order) {
      if (back) {
        back = syncFolder(f->path);
      }
    }
    if (back) dropBackups();
    for (Folder* f : order) f->journal.close(!back);
    return failAt(who, error);
  };
  for (std::size_t k = 0; k < count; ++k) {
    Replacement& f = *files[k];
    if (renameFile(f.name_, f.target_) != 0) return takeBack(&f, errno);
    pendingNames().erase(f.name_);
    f.name_.clear();
  }
  if (count > 1) {
    for (Folder* f : order)
      if (!syncFolder(f->path)) return takeBack(f->first, errno);
    for (Folder* f : order)
      if (!f->journal.finish()) return takeBack(f->first, errno);
    dropBackups();
  }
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

bool useLinks(bool on) {
  const bool old = linksAllowed;
  linksAllowed = on;
  return old;
}

StepHook setStepHook(StepHook hook) {
  const StepHook old = stepHook;
  stepHook = hook;
  return old;
}
}  // namespace testing

}  // namespace fylo2
