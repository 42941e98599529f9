// Recovery: settling, in a folder a writer or a reader holds, what stopped writers of this user
// left. Recovery acts only on what it can prove: a journal this user's program wrote (a plain file
// of the user's, sealed with the user's key), naming plain names of its own folder; it changes only
// the user's plain files that still hold the very bytes the group put there, never a file a later
// group wrote; a group across folders is settled by the journal of its home folder, which says
// positively whether the group was complete. Anything else found under a journal's name is left as
// it is and told once.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "journal_parts.h"
#include "seal.h"

namespace fylo2::journal {

namespace {

// Journals read in one recovery of a folder, by number and by bytes (the first is always read):
// the rest wait for the next, so that an open of a folder stays quick whatever it holds.
constexpr std::size_t kMaxRead = 4096;
constexpr off_t kMaxReadBytes = off_t(2) << 20;
// Files of a journal's name that are not ours, told one by one up to this many in a folder; more
// are told in one notice.
constexpr std::size_t kToldOneByOne = 3;

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder a place names, seen from `from`: relative first (it holds after a disk is mounted
// elsewhere), then absolute; "" when neither is a folder now.
std::string folderOf(const std::string& from, const Place& place) {
  if (!place.relative.empty()) {
    const std::string base = realFolder(from);
    if (!base.empty() && isFolder(joined(base, place.relative))) return joined(base, place.relative);
  }
  if (!place.absolute.empty() && isFolder(place.absolute)) return place.absolute;
  return std::string();
}

// What a file found unproven in the folder open as `dir` is told as, before its name: under the
// user's key (a short tag of it: what was told unproven under one key is read again under
// another), in this folder. A file has one inode through all its links and names, and each of
// them is a journal of its own: the very journal of a group, seen through a link in another folder
// or under another group's id, proves nothing there, and is still read where it is its folder's
// under its own name.
std::string unprovenTag(const std::string& key, int dir) {
  struct stat folder {};
  ::fstat(dir, &folder);
  return "unproven " + (key.empty() ? "none" : seal::hex(seal::sha256(key.data(), key.size())).substr(0, 16)) +
         " " + std::to_string(folder.st_dev) + " " + std::to_string(folder.st_ino) + " ";
}

// A file of a journal's name in the folder being settled.
struct Journal {
  std::string name, id;
  struct stat st {};
  Record record;
  bool settled = false, waits = false;
};

enum class Outcome { Done, Waits, Failed };

// The user's own name, for a notice that names the owner of a file.
std::string ownerName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name) return pw->pw_name;
  return "user " + std::to_string(uid);
}

// "a, which has changed since and was left as it is" and its plural.
std::string clause(std::vector<std::string> names, const char* one, const char* many) {
  std::sort(names.begin(), names.end());
  return listed(names) + (names.size() == 1 ? one : many);
}

void tellPutBack(const std::string& folder, const std::vector<std::string>& changed,
                 const std::vector<std::string>& deleted) {
  if (changed.empty() && deleted.empty()) return;
  std::string except;
  if (!changed.empty())
    except = clause(changed, ", which has changed since and was left as it is",
                    ", which have changed since and were left as they are");
  if (!deleted.empty())
    except += (except.empty() ? "" : ", and ") +
              clause(deleted, ", which was deleted since and stays so", ", which were deleted since and stay so");
  notice("A program that stopped while replacing files together in " + shown(folder) +
         " left them part old, part new; they were put back as they were, except " + except + ".");
}

// Where the old files named are kept, for those still there: "the old a.dat as .nolk~…~, …".
std::string keptText(int dir, const std::vector<std::pair<std::string, std::string>>& oldAndBackup) {
  std::vector<std::string> parts;
  struct stat st;
  for (const auto& [target, backup] : oldAndBackup)
    if (usersFile(dir, backup, st)) {
      if (parts.size() == kMaxListed) {
        parts.push_back("others");
        break;
      }
      parts.push_back("the old " + shown(target) + " as " + backup);
    }
  return nameList(parts);
}

std::vector<std::pair<std::string, std::string>> pairsOf(const std::vector<Entry>& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Entry& e : entries)
    if (!e.backup.empty()) out.emplace_back(e.target, e.backup);
  return out;
}

class Recovery {
 public:
  Recovery(const FolderLock& lock) : folder_(lock.folder()), dir_(lock.dir()) {}
  bool run(std::vector<Waiting>* waiting);

 private:
  // A file of a journal's name that is the user's but cannot be proven: what its lines still say.
  struct Unproven {
    std::string name, tag;
    struct stat st {};
    std::vector<std::string> targets;
    std::vector<std::pair<std::string, std::string>> kept;  // old file and backup
    bool others = false;
  };
  void look();
  void tellNotOurs(const std::string& name, Proof proof, const struct stat& st);
  void tellUnproven(const Unproven& u);
  void tellOthers();

  // A notice about a file that is not ours, given once: gathered, so that many in a folder are
  // told together.
  struct Other {
    std::string what, name, text;
    struct stat st {};
  };
  std::vector<Other> others_;
  int settledSinceLook_ = 0;  // journals settled since they were all read
  void gather(const std::string& what, const struct stat& st, const std::string& text, const std::string& name) {
    if (!seal::told(what, st)) others_.push_back({what, name, text, st});
  }
  Outcome settle(Journal& j);
  Outcome settleHome(Journal& j);
  Outcome settleMember(Journal& j);
  Outcome removeMarkOnceHomeIsDone(const Journal& j, const std::string& home);
  void tellMembersAway(const Journal& j, const std::vector<std::string>& away);
  bool untouchedWithoutHome(const Record& r, const std::string& home) const;
  static bool homeIsTheOne(const Record& r, const std::string& home);
  bool claimed(const Journal& j) const;
  void tellReadOnly(const Journal& j);

  std::string folder_;
  int dir_;
  std::vector<Journal> ours_;
  std::vector<Unproven> unproven_;
  std::vector<std::string> backups_;  // every backup of the folder
};

// The journals of the folder: ours to settle, the rest told once.
void Recovery::look() {
  std::vector<std::string> names;
  for (auto& [name, kind] : ourNames(dir_)) {
    if (kind == Kind::Journal || kind == Kind::Legacy) names.push_back(std::move(name));
    if (kind == Kind::Backup) backups_.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::sort(backups_.begin(), backups_.end());
  std::string key;
  seal::key(false, key);
  const std::string tag = unprovenTag(key, dir_);
  std::size_t read = 0;
  off_t readBytes = 0;
  // Begun at a name drawn afresh each time: where the budget leaves journals for later, every one
  // is read in its turn.
  std::rotate(names.begin(), names.begin() + std::ptrdiff_t(names.empty() ? 0 : randomBits()() % names.size()),
              names.end());
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      tellNotOurs(name, Proof::NotAFile, st);
      continue;
    }
    if (st.st_uid != user()) {
      tellNotOurs(name, Proof::Foreign, st);
      continue;
    }
    // What was found not to be ours, and told, is not read again while it stays as it was.
    const std::string unproven = tag + name;
    if (seal::told(unproven, st)) continue;
    if (read > 0 && (read >= kMaxRead || readBytes + std::min(st.st_size, journalCap()) > kMaxReadBytes)) continue;
    ++read;
    readBytes += std::min(st.st_size, journalCap());
    Journal j;
    std::string text;
    Proof proof = readRecord(dir_, name, j.record, &j.st, &text);
    if (kindOf(name.c_str()) == Kind::Legacy && proof == Proof::Ours) proof = Proof::Unproven;  // an earlier name
    if (proof == Proof::Ours) {
      j.name = name;
      j.id = idOf(name);
      ours_.push_back(std::move(j));
    } else if (proof == Proof::Unproven) {
      Unproven u{name, unproven, j.st, {}, {}, false};
      salvage(text, u.targets, u.kept, u.others);
      unproven_.push_back(std::move(u));
    } else if (proof == Proof::NotAFile || proof == Proof::Foreign) {
      tellNotOurs(name, proof, j.st);
    }
  }
  // Told once every journal of ours is known: the backups none of them names may be their old files.
  for (const Unproven& u : unproven_) tellUnproven(u);
  tellOthers();
}

void Recovery::tellOthers() {
  if (others_.size() <= kToldOneByOne) {
    for (const Other& o : others_) {
      seal::remember(o.what, o.st);
      notice(o.text);
    }
    return;
  }
  std::vector<std::string> names;
  for (const Other& o : others_) {
    names.push_back(o.name);
    seal::remember(o.what, o.st);
  }
  std::sort(names.begin(), names.end());
  notice("In " + shown(folder_) + ", " + std::to_string(names.size()) +
         " files under the names this program gives its records of files being replaced together are not "
         "this user's program's own (another user's, not plain files, or records that cannot be proven to be "
         "from this user's program), so they were left as they are and nothing they name was changed: " +
         listed(names) + ". If you do not know them, delete them.");
  others_.clear();
}

void Recovery::tellNotOurs(const std::string& name, Proof proof, const struct stat& st) {
  const std::string at = "In " + shown(folder_) + ", ";
  if (proof == Proof::NotAFile)
    gather("not a file", st,
             at + shown(name) +
                 " is not a plain file (a link, a folder or a pipe) where this program keeps its "
                 "record of files being replaced together, so it was left as it is. If you do not "
                 "know it, delete it.",
             name);
  else
    gather("another user's", st,
             at + "the record " + shown(name) + " of files being replaced together belongs to another user (" +
                 shown(ownerName(st.st_uid)) +
                 "), so it was left as it is: the files it names are that user's to "
                 "settle, by that user's next program there.",
             name);
}

void Recovery::tellUnproven(const Unproven& u) {
  std::set<std::string> accounted;
  for (const Journal& j : ours_)
    for (const Entry& e : j.record.entries) accounted.insert(e.backup);
  for (const auto& k : u.kept) accounted.insert(k.second);
  std::vector<std::string> loose;
  for (const std::string& b : backups_)
    if (!accounted.count(b)) loose.push_back(b);
  std::string message = "In " + shown(folder_) + ", the record " + shown(u.name) +
                        " of files being replaced together cannot be proven to be from this user's program "
                        "(it is damaged, from an earlier version, was copied from elsewhere, or was sealed with "
                        "another key: the key " +
                        shown(seal::folder() + "/journal.key") +
                        " was replaced, or another configuration folder was in use), so nothing it names was changed. ";
  message += u.targets.empty() ? "Check the files replaced there at the time: they may be part old, part new."
                               : "Check " + listed(u.targets, u.others) + ": they may be part old, part new.";
  const std::string keptNow = keptText(dir_, u.kept);
  if (!keptNow.empty()) message += " Kept there are " + keptNow + ".";
  if (!loose.empty()) message += " Old files may be kept there as " + listed(loose) + ".";
  message +=
      " Once checked, delete " + shown(u.name) + (keptNow.empty() && loose.empty() ? "." : " and the old files.");
  gather(u.tag, u.st, message, u.name);
}

// Whether another journal of ours in the folder, still to be settled, claims targets of `j`: its
// group came later, and decides them.
bool Recovery::claimed(const Journal& j) const {
  for (const Journal& other : ours_)
    if (&other != &j && (!other.settled || other.waits))
      for (const Claim& c : other.record.claims)
        if (c.id == j.id) return true;
  return false;
}

Outcome Recovery::settle(Journal& j) {
  // Read again once another journal was settled since: a later group settled meanwhile may have
  // rewritten it (its claims made good), or settling a group's other folder may have settled it;
  // what was read at first may name files no longer its own.
  if (settledSinceLook_ == 0) return memberState(j.record.state) ? settleMember(j) : settleHome(j);
  Record now;
  struct stat st {};
  const Proof proof = readRecord(dir_, j.name, now, &st);
  if (proof == Proof::Missing) return Outcome::Done;
  if (proof != Proof::Ours || now.token != j.record.token) return Outcome::Waits;
  j.record = std::move(now);
  j.st = st;
  return memberState(j.record.state) ? settleMember(j) : settleHome(j);
}

// Whether every other folder of the group whose home journal is in `home` is settled (it holds
// the group's Settled mark), settling those no writer holds now. A folder without the group's
// journal is not, whatever the home's record says: it may be the empty folder of a mount point
// whose disk, with the journal, is away, and a record of the earlier release's (without the line
// saying every member's journal was written) may have touched it. Such folders, and those that
// cannot be reached, go to `away` as a notice names them.
bool membersSettled(const std::string& home, const Record& record, std::vector<std::string>& away) {
  bool all = true;
  for (const Place& m : record.members) {
    const std::string folder = folderOf(home, m);
    if (folder.empty()) {
      all = false;
      away.push_back(shown(!m.absolute.empty() ? m.absolute : m.relative) + ", which cannot be reached now");
      continue;
    }
    FolderLock lock;
    if (lock.take(folder, true, false)) recover(lock);  // (the home, held here, is skipped from there)
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (dir >= 0 && ::fstatat(dir, journalName(m.id).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      const std::string real = realFolder(folder);
      away.push_back(shown(real.empty() ? folder : real) + ", which holds no record of their group");
    }
    if (dir < 0 || !settledMark(dir, m.id, record.token)) all = false;
    if (dir >= 0) ::close(dir);
  }
  return all;
}

// Once the home's record is gone, the members' marks go (those a writer holds now, and those out
// of reach, go when their folder is next settled).
void removeMarks(const std::string& home, const Record& record) {
  for (const Place& m : record.members) {
    const std::string folder = folderOf(home, m);
    FolderLock lock;
    if (folder.empty() || !lock.take(folder, true, false)) continue;
    if (settledMark(lock.dir(), m.id, record.token)) removeRecord(folder, m.id);
  }
}

Outcome Recovery::settleHome(Journal& j) {
  Record& r = j.record;
  if (r.state == State::Pending) {
    std::vector<std::string> changed, deleted;
    if (!undoEntries(dir_, folder_, r.entries, r.sameFolder, changed, deleted)) return Outcome::Failed;
    removeBackups(dir_, r.entries);
    removeUnfinished(dir_, folder_, r.entries, r.sameFolder);
    if (!syncFolder(folder_)) return Outcome::Failed;
    tellPutBack(folder_, changed, deleted);
    if (!r.members.empty()) {
      // Its own folder is old again; the journal stays, saying so, until every other folder is.
      r.state = State::Undone;
      r.entries.clear();
      r.claims.clear();
      if (!writeRecord(folder_, j.id, r)) return Outcome::Failed;
    }
  } else if (r.state == State::Complete && !(r.entries.empty() && r.claims.empty())) {
    if (!settleClaims(folder_, dir_, r.claims)) return Outcome::Failed;
    removeBackups(dir_, r.entries);
    removeUnfinished(dir_, folder_, r.entries, r.sameFolder);
    if (!syncFolder(folder_)) return Outcome::Failed;
    if (!r.members.empty()) {
      r.entries.clear();
      r.claims.clear();
      if (!writeRecord(folder_, j.id, r)) return Outcome::Failed;
    }
  }
  std::vector<std::string> away;
  if (r.members.empty() || membersSettled(folder_, r, away)) {
    if (!removeRecord(folder_, j.id)) return Outcome::Failed;
    removeMarks(folder_, r);
  }
  tellMembersAway(j, away);
  return Outcome::Done;
}

// The home's record of a group that waits for other folders out of reach or without their
// journal of the group: told once while the record stays as it is now.
void Recovery::tellMembersAway(const Journal& j, const std::vector<std::string>& away) {
  struct stat st;
  if (away.empty() || ::fstatat(dir_, j.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  const bool one = away.size() == 1;
  tellOnce("waiting", st,
           "Files in " + shown(folder_) + " were replaced together with files in " + nameList(away) +
               "; the files here are settled, and the group's record here, " + shown(j.name) + ", stays until " +
               (one ? "that folder is" : "those folders are") +
               ". If a folder is on a disk that is not there now, bring it back; if it is gone for good, check "
               "the files replaced there at the time and delete " +
               shown(j.name) + ".");
}

Outcome Recovery::settleMember(Journal& j) {
  const Record& r = j.record;
  const std::string home = folderOf(folder_, r.home);
  const std::string homeShown = shown(!home.empty()              ? home
                                      : !r.home.absolute.empty() ? r.home.absolute
                                                                 : "another folder");
  std::string why;
  Record h;
  if (r.state == State::Settled) {
    // Its files are settled: the mark waits for the home to see it, and goes once the home
    // holds no record of the group.
    if (home.empty()) return Outcome::Waits;
    const int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Proof proof = dir >= 0 ? readRecord(dir, journalName(r.home.id), h) : Proof::Unreadable;
    if (dir >= 0) ::close(dir);
    if (proof != Proof::Missing && !(proof == Proof::Ours && h.token != r.token)) {
      if (proof != Proof::Ours) return Outcome::Waits;
      FolderLock lock;
      if (lock.take(home, true, false)) recover(lock);
    }
    return removeMarkOnceHomeIsDone(j, home);
  }
  if (home.empty()) {
    why = "which cannot be reached now";
  } else if (untouchedWithoutHome(r, home)) {
    removeUnfinished(dir_, folder_, r.entries, r.sameFolder);
    return removeRecord(folder_, j.id) ? Outcome::Done : Outcome::Failed;
  } else {
    const int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Proof proof = dir >= 0 ? readRecord(dir, journalName(r.home.id), h) : Proof::Unreadable;
    if (dir >= 0) ::close(dir);
    if (proof == Proof::Missing)
      why = "which holds no record of their group (it may not be the folder it was, or the record was deleted)";
    else if (proof != Proof::Ours || h.token != r.token || memberState(h.state))
      why = "whose record of their group there, " + journalName(r.home.id) +
            ", cannot be proven to be from this user's program";
  }
  if (!why.empty()) {
    if (seal::told("waiting", j.st)) return Outcome::Waits;
    const std::string kept = keptText(dir_, pairsOf(r.entries));
    std::vector<std::string> targets;
    for (const Entry& e : r.entries) targets.push_back(e.target);
    tellOnce("waiting", j.st,
             "Files in " + shown(folder_) + " were being replaced together with files in " + homeShown + ", " + why +
                 "; they are left as they are" + (kept.empty() ? std::string() : ", with " + kept) +
                 ", until the group's record there says how it ended. If that folder is on a disk that is not "
                 "there now, bring it back; if it is gone for good, check " +
                 listed(targets) + " and delete " + shown(j.name) + (kept.empty() ? "." : " and the old files."));
    return Outcome::Waits;
  }
  if (h.state == State::Complete) {
    if (!settleClaims(folder_, dir_, r.claims)) return Outcome::Failed;
  } else {
    std::vector<std::string> changed, deleted;
    if (!undoEntries(dir_, folder_, r.entries, r.sameFolder, changed, deleted)) return Outcome::Failed;
    tellPutBack(folder_, changed, deleted);
  }
  removeBackups(dir_, r.entries);
  removeUnfinished(dir_, folder_, r.entries, r.sameFolder);
  if (!syncFolder(folder_) || !markSettled(folder_, j.id, r)) return Outcome::Failed;
  // The home's journal goes once every folder of the group says it is settled (unless a writer is
  // at work there), and the marks with it.
  {
    FolderLock lock;
    if (lock.take(home, true, false)) recover(lock);
  }
  return removeMarkOnceHomeIsDone(j, home);
}

// Whether the member journal `r` names a group that never touched this folder and whose home
// record is gone from the very folder it was written in: a writer stopped after the members'
// journals were written and before the home's was. No backup it names is here and no target is
// the file the group would have put there.
bool Recovery::untouchedWithoutHome(const Record& r, const std::string& home) const {
  struct stat st;
  if (r.home.ino == 0 || !homeIsTheOne(r, home)) return false;
  const int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool gone = ::fstatat(dir, journalName(r.home.id).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  ::close(dir);
  if (!gone) return false;
  for (const Entry& e : r.entries) {
    if (!e.backup.empty() && (::fstatat(dir_, e.backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT))
      return false;
    const int fd = ::openat(dir_, e.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) return false;
      continue;
    }
    // The very file the group made is there (or, where identities say nothing, its bytes are).
    Content now;
    Identity file;
    const bool same = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                      (r.sameFolder && e.file.ino != 0
                           ? !identityOf(fd, file) || (file.ino == e.file.ino && (e.file.born == 0 || file.born == e.file.born))
                           : !contentOf(fd, now) || now == e.made);
    ::close(fd);
    if (same) return false;
  }
  return true;
}

// Whether `home` is the very folder the member journal `r` names as its home: the same file
// system and inode. Where this folder itself is no longer the one the journal was written in (a
// disk mounted again with other inode numbers), identities say nothing, and its path is taken.
bool Recovery::homeIsTheOne(const Record& r, const std::string& home) {
  struct stat st;
  if (r.home.ino == 0 || !r.sameFolder) return true;
  return ::stat(home.c_str(), &st) == 0 && uint64_t(st.st_dev) == r.home.dev && uint64_t(st.st_ino) == r.home.ino;
}

// A member's Settled mark, removed once its home holds no record of the group (the home, held
// here while this folder is, could not remove it). An empty folder in the home's place (a mount
// point whose disk is away) is not its home: the mark waits for it.
Outcome Recovery::removeMarkOnceHomeIsDone(const Journal& j, const std::string& home) {
  const int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Record h;
  const Proof proof = dir >= 0 ? readRecord(dir, journalName(j.record.home.id), h) : Proof::Unreadable;
  if (dir >= 0) ::close(dir);
  if (proof == Proof::Missing && !homeIsTheOne(j.record, home)) return Outcome::Waits;
  if (proof == Proof::Missing || (proof == Proof::Ours && h.token != j.record.token))
    return removeRecord(folder_, j.id) ? Outcome::Done : Outcome::Failed;
  return Outcome::Waits;
}

// A group of the user's that cannot be settled because its folder cannot be written (read-only
// media): the owner is told which files to check, once.
void Recovery::tellReadOnly(const Journal& j) {
  std::vector<std::string> targets;
  for (const Entry& e : j.record.entries) targets.push_back(e.target);
  tellOnce("read-only", j.st,
           "A program of yours stopped while it replaced files together in " + shown(folder_) +
               ", and that folder cannot be written now (it is read-only), so they could not be put back: " +
               (targets.empty() ? std::string("the files replaced there at the time")
                                : listed(targets)) +
               " may be part old, part new. They are put back as they were the next time this program opens a "
               "file there while it can be written.");
}

bool Recovery::run(std::vector<Waiting>* waiting) {
  look();
  struct statvfs fs {};
  if (!ours_.empty() && ::fstatvfs(dir_, &fs) == 0 && (fs.f_flag & ST_RDONLY)) {
    for (const Journal& j : ours_) tellReadOnly(j);
    errno = EROFS;
    return false;
  }
  // Homes say how their groups stand, so they go first; a journal whose targets a later group
  // claims waits for that group.
  std::stable_partition(ours_.begin(), ours_.end(), [](const Journal& j) { return !memberState(j.record.state); });
  for (bool progress = true; progress;) {
    progress = false;
    for (Journal& j : ours_) {
      if (j.settled || claimed(j)) continue;
      switch (settle(j)) {
        case Outcome::Failed:
          if (errno == EROFS) {
            tellReadOnly(j);
            errno = EROFS;
          }
          return false;
        case Outcome::Done:
          j.settled = progress = true;
          ++settledSinceLook_;
          break;
        case Outcome::Waits: j.settled = j.waits = true; break;  // its claims stand meanwhile
      }
    }
  }
  if (waiting)
    for (const Journal& j : ours_)
      if (j.waits || !j.settled) {
        Waiting w{j.id, {}};
        for (const Entry& e : j.record.entries) w.targets.push_back(e.target);
        waiting->push_back(std::move(w));
      }
  return true;
}

}  // namespace

bool recover(const FolderLock& lock, std::vector<Waiting>* waiting) {
  Recovery r(lock);
  return r.run(waiting);
}

bool holdsJournals(int dir) {
  const int copy = ::dup(dir);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    if (copy >= 0) ::close(copy);
    return false;
  }
  ::rewinddir(d);
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    const Kind kind = kindOf(e->d_name);
    if ((any = kind == Kind::Journal || kind == Kind::Legacy)) break;
  }
  ::closedir(d);
  return any;
}

void recoverIdle(const std::string& folder) {
  FolderLock lock;
  if (lock.take(folder, true, false)) recover(lock);
}
}  // namespace fylo2::journal
