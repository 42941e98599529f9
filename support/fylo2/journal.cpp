// A journal's file: read within its limit and taken as ours only when it is the user's plain file,
// sealed by the user's key and where it was written (its id, its folder); written whole or not at
// all (a locked temporary of ours, synced, renamed over the journal, the folder synced); removed
// with the folder synced; a member's Settled mark.
#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace fylo2 {

namespace {

// A journal longer than this is not one of ours: a group whose journal would be is refused.
off_t largest = off_t(1) << 22;

}  // namespace

namespace journal {

off_t journalCap() { return largest; }

namespace {

// Whether a journal read as `name` in the folder open as `dir` is where it was written: under its
// own id, in its folder (the very folder, or one at its path: the same disk mounted again). One
// of the earlier form binds nothing.
bool boundTo(int dir, const std::string& name, Record& r) {
  if (r.legacy) return true;
  if (kindOf(name.c_str()) != Kind::Journal || idOf(name) != r.id) return false;
  struct stat st;
  if (::fstat(dir, &st) != 0) return false;
  r.sameFolder = uint64_t(st.st_ino) == r.folderIno;
  if (r.sameFolder) return true;
  char link[PATH_MAX + 1];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), link, PATH_MAX);
  return n > 0 && std::string(link, std::size_t(n)) == r.folderPath;
}

}  // namespace

Proof readRecord(int dir, const std::string& name, Record& record, struct stat* stOut, std::string* textOut) {
  struct stat st {};
  if (textOut) textOut->clear();
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) return Proof::Missing;
    const bool known = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (stOut) *stOut = st;
    errno = e;
    if (known && !S_ISREG(st.st_mode)) return Proof::NotAFile;
    if (known && st.st_uid != user()) return Proof::Foreign;
    return Proof::Unreadable;
  }
  Proof proof = Proof::Unproven;
  if (::fstat(fd, &st) != 0) {
    proof = Proof::Unreadable;
  } else if (!S_ISREG(st.st_mode)) {
    proof = Proof::NotAFile;
  } else if (st.st_uid != user()) {
    proof = Proof::Foreign;
  } else if (st.st_size <= largest) {
    std::string text(std::size_t(st.st_size), '\0');
    if (readAllAt(fd, reinterpret_cast<unsigned char*>(text.data()), long(text.size()), 0) != long(text.size()))
      proof = Proof::Unreadable;
    else if (parseRecord(text, record) && boundTo(dir, name, record))
      proof = Proof::Ours;
    if (textOut) textOut->swap(text);
  }
  const int e = errno;
  ::close(fd);
  if (stOut) *stOut = st;
  errno = e;
  return proof;
}

bool writeRecord(const std::string& folder, const std::string& id, const Record& given) {
  Record record = given;
  if (!placeRecord(folder, id, record)) return false;
  std::string text;
  if (!recordText(record, text)) return false;
  if (off_t(text.size()) > largest) {
    errno = E2BIG;
    return false;
  }
  std::string temp;
  const int fd = createNamed(folder, temp);
  if (fd < 0) return false;
  bool ok =
      writeAllAt(fd, reinterpret_cast<const unsigned char*>(text.data()), long(text.size()), 0) && syncFile(fd, temp);
  const std::string path = joined(folder, journalName(id));
  // Renamed while still open and locked: another program's writer in the folder takes an
  // unlocked temporary for a leftover and removes it.
  ok = ok && !faulted(testing::Step::Journal, path) && ::rename(temp.c_str(), path.c_str()) == 0;
  const int e = errno;
  if (!ok) ::unlink(temp.c_str());
  ::close(fd);
  pendingNames().erase(temp);
  errno = e;
  return ok && syncFolder(folder);
}

bool markSettled(const std::string& folder, const std::string& id, const Record& member) {
  Record mark = member;
  mark.state = State::Settled;
  mark.entries.clear();
  mark.claims.clear();
  return writeRecord(folder, id, mark);
}

bool settledMark(int dir, const std::string& id, const std::string& token) {
  Record r;
  return readRecord(dir, journalName(id), r) == Proof::Ours && r.token == token && r.state == State::Settled;
}

bool placeRecord(const std::string& folder, const std::string& id, Record& record) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  record.folderPath = realFolder(folder);
  if (record.folderPath.empty()) return false;
  // A record read in a folder that is not the very one it was written in (its disk mounted again)
  // can no longer tell its files by their inodes.
  if (record.folderIno != 0 && record.folderIno != uint64_t(st.st_ino))
    for (Entry& e : record.entries) e.file = {};
  record.id = id;
  record.folderIno = uint64_t(st.st_ino);
  return true;
}

bool removeRecord(const std::string& folder, const std::string& id) {
  const std::string path = joined(folder, journalName(id));
  if (faulted(testing::Step::Finish, path)) return false;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  return syncFolder(folder);
}

}  // namespace journal

namespace testing {
off_t setJournalCap(off_t bytes) { return std::exchange(largest, bytes); }
}  // namespace testing

}  // namespace fylo2
