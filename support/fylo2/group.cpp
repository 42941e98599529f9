// Files put in place together (commitAll, see fylo2.h): one step per phase, and one way back.
//
//   settle    every temporary synced and named in its target's folder
//   lock      the group's folders locked in one order, each settled first
//   plan      each folder's journal: the new bytes' hashes, the backups' names, the claims
//   record    each other folder's journal, then the home's (pending)
//   backUp    each old file's backup, the folders synced
//   rename    the renames, the folders synced
//   complete  the home's journal says complete: from here the group is new
//   clean     claims made good, backups and journals removed (the home's last)
//
// A step that fails before `complete` unwinds: every renamed file is taken back and what the group
// made goes; where a file cannot be taken back, the journals stay, and the next program of ours
// in any folder of the group finishes the work in all of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "journal.h"
#include "seal.h"

namespace fylo2 {

using namespace journal;

namespace {

// A copy of the file `from` as the new file `to` (for a file system without hard links), synced.
bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
  if (faulted(testing::Step::Copy, to)) return false;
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

bool linksUnsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EXDEV;
}

// The backup the journal names for the existing `target`: a second name, or a copy where there
// are none.
bool makeBackup(const std::string& target, const std::string& backup, mode_t mode) {
  if (linkFile(target, backup, 0) == 0) return true;
  return linksUnsupported(errno) && copyFile(target, backup, mode);
}

}  // namespace

class Group {
 public:
  Group(Replacement* const* files, std::size_t count, Replacement** failed)
      : files_(files), count_(count), failed_(failed) {}

  bool commit() {
    if (failed_) *failed_ = nullptr;
    if (count_ == 0) return true;
    for (std::size_t k = 0; k < count_; ++k) {
      files_[k]->putBackLater_.clear();
      files_[k]->cause_.clear();
    }
    if (!settle() || !lock()) return abandon();
    if (count_ == 1 && !folderOf_[0]->touchesWaiting(fileName(files_[0]->target_))) return putOne();
    if (plan() && record() && backUp() && rename() && complete()) {
      clean();
      return done();
    }
    return unwind();
  }

 private:
  struct Folder {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path, real;
    Replacement* first = nullptr;
    FolderLock lock;
    std::vector<Waiting> waiting;  // journals of ours there that still wait for their groups
    std::string id;                // of the group's journal there
    Record record;
    bool recorded = false;

    bool touchesWaiting(const std::string& target) const {
      for (const Waiting& w : waiting)
        if (std::find(w.targets.begin(), w.targets.end(), target) != w.targets.end()) return true;
      return false;
    }
  };

  // A failed step: `who` names it for the caller, with `error` (0: the one `who` holds).
  bool stop(Replacement* who, int error) {
    if (error) who->error_ = error;
    if (!who->error_) who->error_ = EIO;
    who_ = who;
    return false;
  }

  bool abandon() {
    for (std::size_t k = 0; k < count_; ++k) files_[k]->abandon();
    if (failed_) *failed_ = who_;
    return false;
  }

  bool done() {
    for (std::size_t k = 0; k < count_; ++k) files_[k]->abandon();
    if (failed_) *failed_ = nullptr;
    return true;
  }

  // Everything that can run out of room comes first: the data synced, the names made.
  bool settle() {
    for (std::size_t k = 0; k < count_; ++k)
      if (!files_[k]->settle()) return stop(files_[k], 0);
    for (std::size_t k = 0; k < count_; ++k)
      if (!files_[k]->nameIt()) return stop(files_[k], 0);
    return true;
  }

  // The folders of the group, each once (by identity, so two spellings of one folder share a
  // lock), locked in one order so that two groups never wait for each other, and settled.
  bool lock() {
    for (std::size_t k = 0; k < count_; ++k) {
      struct stat st;
      if (::stat(files_[k]->folder_.c_str(), &st) != 0) return stop(files_[k], errno);
      auto same = std::find_if(byFile_.begin(), byFile_.end(),
                               [&](const auto& f) { return f->dev == st.st_dev && f->ino == st.st_ino; });
      if (same == byFile_.end()) {
        auto f = std::make_unique<Folder>();
        f->dev = st.st_dev;
        f->ino = st.st_ino;
        f->path = files_[k]->folder_;
        f->first = files_[k];
        byFile_.push_back(std::move(f));
        same = byFile_.end() - 1;
      }
      folderOf_.push_back(same->get());
    }
    home_ = folderOf_.front();
    for (auto& f : byFile_) order_.push_back(f.get());
    std::sort(order_.begin(), order_.end(),
              [](const Folder* a, const Folder* b) { return std::tie(a->dev, a->ino) < std::tie(b->dev, b->ino); });
    for (Folder* f : order_) {
      if (!f->lock.take(f->path, true, true)) {
        // One file alone needs no journal: its rename is whole by itself, lock or none.
        if (errno == ENOLCK && count_ == 1) continue;
        return stop(f->first, errno);
      }
      if (!recover(f->lock, &f->waiting)) {
        f->first->putBackLater_.push_back(f->path);
        return stop(f->first, errno);
      }
    }
    return true;
  }

  // One file alone: its rename is whole by itself, and durable once its folder is synced.
  bool putOne() {
    Replacement& f = *files_[0];
    if (linkOrRename(f) != 0) {
      who_ = &f;
      f.error_ = errno;
      return abandon();
    }
    syncFolder(f.folder_);
    return done();
  }

  static int linkOrRename(Replacement& f) {
    if (faulted(testing::Step::Rename, f.target_)) return -1;
    if (::rename(f.name_.c_str(), f.target_.c_str()) != 0) return -1;
    pendingNames().erase(f.name_);
    f.name_.clear();
    return 0;
  }

  // The journal of each folder: the new bytes of each target by their hash and the backup its
  // old file will get; the home's says the group is pending and names the other folders, each of
  // which names the home. Refused before it begins when a journal would pass a limit.
  bool plan() {
    backups_.assign(count_, std::string());
    modes_.assign(count_, 0);
    for (std::size_t k = 0; k < count_; ++k) {
      Replacement& f = *files_[k];
      Entry e;
      e.target = fileName(f.target_);
      const int fd = ::open(f.name_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return stop(&f, errno);
      const bool hashed = contentOf(fd, e.made) && identityOf(fd, e.file);
      const int error = errno;
      ::close(fd);
      if (!hashed) return stop(&f, error);
      struct stat st;
      if (::lstat(f.target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return stop(&f, EISDIR);  // as its rename would
        struct stat none;
        do backups_[k] = freshName(f.folder_, "~");
        while (::lstat(backups_[k].c_str(), &none) == 0);
        e.backup = fileName(backups_[k]);
        modes_[k] = st.st_mode & 07777;
      } else if (errno != ENOENT) {
        return stop(&f, errno);
      }
      Folder& folder = *folderOf_[k];
      for (const Waiting& w : folder.waiting)
        if (std::find(w.targets.begin(), w.targets.end(), e.target) != w.targets.end())
          folder.record.claims.push_back({w.id, e.target});
      folder.record.entries.push_back(std::move(e));
    }
    const std::string token = newToken();
    for (Folder* f : order_) {
      f->real = realFolder(f->path);
      if (f->real.empty()) return stop(f->first, errno);
      struct stat none;
      do f->id = idOf(fileName(freshName(f->path)));
      while (::lstat(joined(f->path, journalName(f->id)).c_str(), &none) == 0);
      f->record.token = token;
    }
    auto place = [](const Folder& from, const Folder& to) {
      // Relative only on one device: a disk mounted elsewhere takes both along.
      return Place{to.id, from.dev == to.dev ? relativePath(from.real, to.real) : std::string(), to.real};
    };
    home_->record.state = State::Pending;
    for (Folder* f : order_) {
      if (f == home_) continue;
      f->record.state = State::Member;
      f->record.home = place(*f, *home_);
      f->record.home.dev = uint64_t(home_->dev);
      f->record.home.ino = uint64_t(home_->ino);
      home_->record.members.push_back(place(*home_, *f));
    }
    if (order_.size() > kMaxMembers + 1) return tooMany(*home_, std::to_string(kMaxMembers + 1) + " folders");
    for (Folder* f : order_) {
      if (f->record.entries.size() > kMaxEntries || f->record.claims.size() > kMaxEntries)
        return tooMany(*f, std::to_string(kMaxEntries) + " files");
      // Measured in the longest state it is written in: the home's says complete at the end.
      Record longest = f->record;
      if (f == home_) {
        longest.state = State::Complete;
        longest.membersRecorded = !longest.members.empty();
      }
      if (!placeRecord(f->path, f->id, longest)) return stop(f->first, errno);
      std::string text, problem;
      if (!recordText(longest, text, &problem)) {
        f->first->cause_ = "Files cannot be replaced together: " + problem;
        return stop(f->first, ENOKEY);
      }
      if (off_t(text.size()) > journalCap()) return stop(f->first, E2BIG);
    }
    return true;
  }

  bool tooMany(Folder& f, const std::string& limit) {
    f.first->cause_ = "There are too many files to replace together in " + f.path + ": more than " + limit + ".";
    return stop(f.first, E2BIG);
  }

  // Each other folder's journal first, then the home's, which says (where there are others) that
  // theirs are written: a home's record never stands without its members' journals, so a member
  // folder without the group's journal is never taken as settled, and a member's journal whose home
  // holds no record is of a group that touched nothing. From the home's journal on, a journal of
  // the group anywhere finds how it stands. (A journal counts as written from its first step: one
  // whose last step failed may be there.)
  bool record() {
    for (Folder* f : order_) {
      if (f == home_) continue;
      f->recorded = true;
      if (!writeRecord(f->path, f->id, f->record)) return stop(f->first, errno);
    }
    home_->record.membersRecorded = !home_->record.members.empty();
    home_->recorded = true;
    if (!writeRecord(home_->path, home_->id, home_->record)) return stop(home_->first, errno);
    return true;
  }

  bool backUp() {
    for (std::size_t k = 0; k < count_; ++k)
      if (!backups_[k].empty() && !makeBackup(files_[k]->target_, backups_[k], modes_[k])) {
        const int error = errno;
        ::unlink(backups_[k].c_str());
        return stop(files_[k], error);
      }
    for (Folder* f : order_)
      if (!syncFolder(f->path)) return stop(f->first, errno);
    return true;
  }

  bool rename() {
    for (std::size_t k = 0; k < count_; ++k)
      if (linkOrRename(*files_[k]) != 0) return stop(files_[k], errno);
    for (Folder* f : order_)
      if (!syncFolder(f->path)) return stop(f->first, errno);
    return true;
  }

  // The group is complete once the home's journal says so; a folder sync that fails after that
  // leaves it as durable as the file system makes it, never half.
  bool complete() {
    Record r = home_->record;
    r.state = State::Complete;
    if (!writeRecord(home_->path, home_->id, r)) {
      // Only a journal that is not there yet leaves the group unfinished; one renamed in whose
      // folder sync failed is as durable as the file system makes it.
      const int error = errno;
      Record now;
      if (home_->lock.dir() < 0 || readRecord(home_->lock.dir(), journalName(home_->id), now) != Proof::Ours ||
          now.state != State::Complete)
        return stop(home_->first, error);
    }
    home_->record = r;
    return true;
  }

  // The claims made good and the backups removed before each journal; each other folder says it
  // is settled before the home's journal goes, and its mark goes after. What fails here is
  // finished by the next program of ours (the home's journal says complete).
  void clean() {
    bool members = true;
    for (Folder* f : order_)
      if (f != home_) members = cleanFolder(*f) && members;
    if (members && cleanFolder(*home_)) removeMarks();
  }

  bool cleanFolder(Folder& f) {
    if (!settleClaims(f.path, f.lock.dir(), f.record.claims)) return false;
    removeBackups(f.lock.dir(), f.record.entries);
    if (!syncFolder(f.path)) return false;
    return &f == home_ ? removeRecord(f.path, f.id) : markSettled(f.path, f.id, f.record);
  }

  void removeMarks() {
    for (Folder* f : order_)
      if (f != home_ && f->recorded) removeRecord(f->path, f->id);
  }

  // Everything the group did is taken back; where a file cannot be, the journals stay for the
  // next program, which finishes the work in every folder of the group.
  bool unwind() {
    bool allBack = true;
    for (Folder* f : order_) {
      if (!f->recorded) continue;
      std::vector<std::string> changed, deleted;
      if (!undoEntries(f->lock.dir(), f->path, f->record.entries, true, changed, deleted) || !syncFolder(f->path)) {
        allBack = false;
        who_->putBackLater_.push_back(f->path);
      }
    }
    if (allBack) {
      for (const std::string& b : backups_)
        if (!b.empty()) ::unlink(b.c_str());
      // The home's journal goes last, and only once every other folder says it is settled.
      bool members = true;
      for (Folder* f : order_)
        if (f->recorded && f != home_) members = markSettled(f->path, f->id, f->record) && members;
      if (members && (!home_->recorded || removeRecord(home_->path, home_->id))) removeMarks();
    }
    return abandon();
  }

  Replacement* const* files_;
  std::size_t count_;
  Replacement** failed_;
  std::vector<std::unique_ptr<Folder>> byFile_;  // in the order of the files
  std::vector<Folder*> folderOf_;                // each file's
  std::vector<Folder*> order_;                   // the lock order
  Folder* home_ = nullptr;                       // the first file's
  std::vector<std::string> backups_;             // each file's backup path, "" for a new target
  std::vector<mode_t> modes_;
  Replacement* who_ = nullptr;
};

bool commitAll(Replacement* const* files, std::size_t count, Replacement** failed) {
  // What recovery found is told once every lock is dropped (the group goes first).
  struct Tell {
    ~Tell() { flushNotices(); }
  } tell;
  Group group(files, count, failed);
  return group.commit();
}

}  // namespace fylo2
