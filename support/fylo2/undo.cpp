// Putting back what a group did in one folder, and making good what a complete group claimed. A
// target changes only while it is the user's plain file that still holds the very bytes the
// group put there (and, where the folder is the one written, is the very file); anything else is
// the user's and stays. A backup goes only while it is the user's plain file. What a stopped
// writer had not put in place goes only while its lock is free and it holds the group's file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "journal_parts.h"

namespace fylo2::journal {

bool usersFile(int dir, const std::string& name, struct stat& st) {
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == user();
}

namespace {

// The content of the user's plain file open as `fd` (whose status is `st`), compared with `want`:
// the size first, so that a file of another size is never read.
bool holds(int fd, const struct stat& st, const Content& want) {
  if (uint64_t(st.st_size) != want.size) return false;
  Content now;
  return (want.legacy ? legacyContentOf(fd, now) : contentOf(fd, now)) && now == want;
}

// Whether a file (`now`, where `known`) is the very file the entry says the group put there.
bool sameFile(const Identity& now, bool known, const Entry& e) {
  return e.file.ino == 0 || (known && now.ino == e.file.ino && (e.file.born == 0 || now.born == e.file.born));
}
bool sameFile(int fd, const Entry& e) {
  Identity now;
  return e.file.ino == 0 || sameFile(now, identityOf(fd, now), e);
}

// Whether the entry `name` of the folder `dir` is still the file open as `fd`.
bool stillThere(int dir, const std::string& name, const struct stat& opened) {
  struct stat now;
  return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
         now.st_ino == opened.st_ino;
}

enum class Found { Gone, Other, Open };

// Opens the target `name` to look at it: Gone when there is none, Other when it is not the user's
// plain file (a link, a pipe, another user's), Open with `fd` and `st` otherwise. False with errno
// when it cannot be looked at.
bool openTarget(int dir, const std::string& name, int& fd, struct stat& st, Found& found) {
  fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      found = Found::Gone;
      return true;
    }
    if (errno == ELOOP || errno == EACCES || errno == ENXIO || errno == EPERM || errno == EWOULDBLOCK) {
      found = Found::Other;
      return true;
    }
    return false;
  }
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  found = S_ISREG(st.st_mode) && st.st_uid == user() ? Found::Open : Found::Other;
  if (found == Found::Other) ::close(fd);
  return true;
}

// One entry taken back; see undoEntries.
bool undoOne(int dir, const std::string& folder, const Entry& e, bool byIdentity, std::vector<std::string>& changed,
             std::vector<std::string>& deleted) {
  struct stat backup {};
  if (!e.backup.empty()) {
    if (::fstatat(dir, e.backup.c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT;  // never renamed over (renames begin once every backup is made), or already back
    if (!S_ISREG(backup.st_mode) || backup.st_uid != user()) {
      changed.push_back(e.target);  // a backup that is no longer ours is never put anywhere
      return true;
    }
  }
  int fd;
  struct stat target {};
  Found found;
  if (!openTarget(dir, e.target, fd, target, found)) return false;
  if (found == Found::Gone) {
    if (!e.backup.empty()) deleted.push_back(e.target);  // renamed in, then deleted: the user's doing
    return true;                                         // a new target never made, or already taken back
  }
  if (found == Found::Other) {
    changed.push_back(e.target);
    return true;
  }
  // The group's only while it holds the group's bytes and, where the folder is the one written,
  // is the very file put there: a later group's file of the same bytes is another file.
  const bool ours = holds(fd, target, e.made) && (!byIdentity || sameFile(fd, e));
  bool old = false;
  if (!ours && !e.backup.empty()) {
    // Still the old file: never renamed over (the same file as its backup, or the same bytes).
    old = target.st_dev == backup.st_dev && target.st_ino == backup.st_ino;
    if (!old && target.st_size == backup.st_size) {
      const int b = ::openat(dir, e.backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      Content was, now;
      old = b >= 0 && contentOf(b, was) && contentOf(fd, now) && was == now;
      if (b >= 0) ::close(b);
    }
  }
  bool ok = true;
  if (ours && stillThere(dir, e.target, target)) {
    const std::string path = joined(folder, e.target);
    if (e.backup.empty())
      ok = !faulted(testing::Step::Remove, path) && (::unlinkat(dir, e.target.c_str(), 0) == 0 || errno == ENOENT);
    else
      ok = !faulted(testing::Step::Rename, path) && ::renameat(dir, e.backup.c_str(), dir, e.target.c_str()) == 0;
  } else if (!old) {
    changed.push_back(e.target);
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

}  // namespace

bool undoEntries(int dir, const std::string& folder, const std::vector<Entry>& entries, bool byIdentity,
                 std::vector<std::string>& changed, std::vector<std::string>& deleted) {
  bool ok = true;
  int error = 0;
  for (std::size_t k = entries.size(); k-- > 0;)
    if (!undoOne(dir, folder, entries[k], byIdentity, changed, deleted)) {
      ok = false;
      error = errno;
    }
  errno = error;
  return ok;
}

void removeBackups(int dir, const std::vector<Entry>& entries) {
  struct stat st;
  for (const Entry& e : entries)
    if (!e.backup.empty() && usersFile(dir, e.backup, st)) ::unlinkat(dir, e.backup.c_str(), 0);
}

void removeUnfinished(int dir, const std::string& folder, const std::vector<Entry>& entries, bool byIdentity) {
  for (const auto& [name, kind] : ourNames(dir)) {
    if ((kind != Kind::Temporary && kind != Kind::Parked) || pendingNames().count(joined(folder, name)) ||
        !leftBehind(dir, name))
      continue;
    int fd;
    struct stat st {};
    Found found;
    if (!openTarget(dir, name, fd, st, found) || found != Found::Open) continue;
    // Its identity and its bytes are looked at once, however many entries it is compared with.
    Identity file;
    const bool known = byIdentity && identityOf(fd, file);
    Content now;
    bool groups = false, hashed = false, read = false;
    for (const Entry& e : entries) {
      if (groups || uint64_t(st.st_size) != e.made.size || (byIdentity && !sameFile(file, known, e))) continue;
      if (!hashed) {
        hashed = true;
        read = e.made.legacy ? legacyContentOf(fd, now) : contentOf(fd, now);
      }
      groups = read && now == e.made;
    }
    if (groups && stillThere(dir, name, st)) ::unlinkat(dir, name.c_str(), 0);
    ::close(fd);
  }
}

bool settleClaims(const std::string& folder, int dir, const std::vector<Claim>& claims) {
  std::map<std::string, std::set<std::string>> byJournal;
  for (const Claim& c : claims) byJournal[c.id].insert(c.target);
  for (const auto& [id, targets] : byJournal) {
    Record older;
    if (readRecord(dir, journalName(id), older) != Proof::Ours) continue;
    std::vector<Entry> kept, dropped;
    for (Entry& e : older.entries) (targets.count(e.target) ? dropped : kept).push_back(std::move(e));
    if (dropped.empty()) continue;
    // The backups first: an older journal that still names them meanwhile finds them gone, and
    // the claims stay until it no longer names their targets.
    removeBackups(dir, dropped);
    older.entries = std::move(kept);
    if (!syncFolder(folder) || !writeRecord(folder, id, older)) return false;
  }
  return true;
}

}  // namespace fylo2::journal
