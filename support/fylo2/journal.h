// Inside Fylo2: the journal of files replaced together (fylo2.h describes it), shared by the
// group's commit (group.cpp), the replacement (replace.cpp) and the journal's own code: its steps
// (steps.cpp), what files hold (content.cpp), our names (our_names.cpp), notices (notices.cpp),
// its form and seal (journal_form.cpp), its files (journal.cpp), the folder's lock
// (folder_lock.cpp), putting back (undo.cpp) and recovery (recovery.cpp); what only those share
// is in journal_parts.h. Not installed; no other library includes it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"

namespace fylo2::journal {

// Whether a test fails `step` at `path` (errno then says how); a test may also end the process
// there. Every step of putting files in place asks this first.
bool faulted(testing::Step step, const std::string& path);

// A file's bytes, and a folder's entries, made durable; each a step. `path` opens the file.
bool syncFile(int fd, const std::string& path);
bool syncFolder(const std::string& folder);

std::string joined(const std::string& folder, const std::string& name);

// The user whose files this process makes and may change (the owner its new files get).
uid_t user();

// Our names in a folder, ".nolk~" and eight hex digits (the name's id) followed by: nothing (a
// temporary), "." and digits (a parked temporary), "~" (a backup), "~journal" (a journal). Of
// what earlier versions left, journals (".nolk~journal", and "~waiting" after the id) are Legacy,
// told about and never acted on; backups kept for the user ("~kept") and group records ("~group")
// are Kept: never touched.
enum class Kind { Other, Temporary, Parked, Backup, Kept, Journal, Legacy };
Kind kindOf(const char* name);
std::string freshName(const std::string& folder, const char* suffix = "");
std::string journalName(const std::string& id);
std::string idOf(const std::string& name);

// Named temporaries of this process that still exist (never a backup: a journal may name one).
// Beside the set, each name is kept where a signal handler can reach it without allocating, so a
// process ended by a signal (while it waits for a folder's lock, say) removes them too.
class PendingNames {
 public:
  void insert(const std::string& path);
  void erase(const std::string& path);
  std::size_t count(const std::string& path) const { return names_.count(path); }
  void clear();
  std::set<std::string>::const_iterator begin() const { return names_.begin(); }
  std::set<std::string>::const_iterator end() const { return names_.end(); }

 private:
  std::set<std::string> names_;
};
PendingNames& pendingNames();
// Unlinks every pending name; safe in a signal handler.
void unlinkPendingFromSignal();

// A new file of our pattern in `folder`, locked; -1 with errno when none can be made.
int createNamed(const std::string& folder, std::string& path);

// Our names in the folder open as `dir` (read through a descriptor of its own), each with its kind;
// empty when the folder cannot be read.
std::vector<std::pair<std::string, Kind>> ourNames(int dir);

// Whether our temporary `name` (Temporary or Parked) in the folder open as `dir` is what a stopped
// process left: a temporary whose lock is free (the user's plain file), a parked one whose anchor
// is gone or free. A process at work holds the lock of each.
bool leftBehind(int dir, const std::string& name);

// The bytes a file holds: their number and their hash, XXH3's 128 bits (`hash` the low half,
// `high` the high one); a journal of the earlier form names them by a 64-bit hash of our own
// (`legacy`), read by legacyContentOf.
struct Content {
  uint64_t size = 0, hash = 0, high = 0;
  bool legacy = false;
  bool operator==(const Content&) const = default;
};
bool contentOf(int fd, Content& content);
bool legacyContentOf(int fd, Content& content);

// Which file a name holds: its inode and when it was made (nanoseconds; 0 where the file system
// does not say). A file renamed in keeps both; a later file of the same bytes has others.
struct Identity {
  uint64_t ino = 0;
  int64_t born = 0;
  bool operator==(const Identity&) const = default;
};
bool identityOf(int fd, Identity& identity);

// ---------------------------------------------------------------------------------------------
// Journals

// One file of a group in the folder of a journal.
struct Entry {
  std::string target;  // its name in the folder
  std::string backup;  // the name of the backup of its old bytes; empty for a target the group makes
  Content made;        // the bytes the group puts there
  Identity file;       // the file the group puts there (none in a journal of the earlier form)
};

// Another folder of a group, and the id of the group's journal there: relative to the folder of
// the journal that names it (where both were on one device, so that it is found after a remount)
// and absolute.
struct Place {
  std::string id, relative, absolute;
  // A member's home folder as it was when the group began (0: not known, the earlier form).
  uint64_t dev = 0, ino = 0;
};

// A target of this folder that an older journal, still waiting for its group, names too: once
// this group is complete the target is its own, and the older journal no longer names it.
struct Claim {
  std::string id, target;
};

// What a journal holds. The journal of a group's home folder (the folder of its first file) says
// where the group stands: Pending until every file is in place, then Complete; Undone once its
// own folder was put back while other folders of the group are still to be. The journals of the
// group's other folders (Member) name the home's journal, and the home's names theirs. A member
// whose folder is settled says so (Settled, with no files) until the home has seen it: a member
// folder without the group's journal is never taken as settled, for it may be the empty folder
// of a mount point whose disk, with the journal, is away.
enum class State { Member, Pending, Complete, Undone, Settled };
inline bool memberState(State s) { return s == State::Member || s == State::Settled; }
struct Record {
  std::string token;  // 16 hex digits, the group's own
  State state = State::Pending;
  // What the seal binds the journal to: its own id, and its folder (inode and real path). Set by
  // writeRecord; a journal found under another name, or in a folder that is neither, is not
  // acted on. `sameFolder` (when read) says the folder's inode is the one written, so that the
  // files' identities can be compared. A journal of the earlier form has none (`legacy`).
  std::string id, folderPath;
  uint64_t folderIno = 0;
  bool legacy = false, sameFolder = false;
  Place home;                  // a member's
  std::vector<Place> members;  // a home's
  // A home's: every member's journal was written before it ("recorded" after the members). This
  // release writes the members' journals first, so every home record of its with members says
  // so; one without it is of the earlier release. Either way a member folder is settled only
  // when it holds the group's Settled mark: one without the group's journal waits.
  bool membersRecorded = false;
  std::vector<Entry> entries;
  std::vector<Claim> claims;
};

// Limits of a journal, checked before anything of it is read: its bytes (testing can lower it),
// its entries and claims, and the folders of a group. A group that would pass one is refused.
off_t journalCap();
constexpr std::size_t kMaxEntries = 20000;
constexpr std::size_t kMaxMembers = 64;

// The sealed text of a record; false (with `problem`) when this user has no key and none can be made.
bool recordText(const Record& record, std::string& text, std::string* problem = nullptr);
// The record a sealed text holds; false for anything that is not whole, sealed by this user's
// key, and of the form in every line.
bool parseRecord(const std::string& text, Record& record);

// How a file of a journal's name was found.
enum class Proof {
  Ours,        // a journal this user's program wrote, whole: acted on
  Missing,     // no such file
  NotAFile,    // a link, a folder, a pipe
  Foreign,     // another user's
  Unproven,    // the user's, but not sealed by the user's key: damaged, forged or an earlier form
  Unreadable,  // could not be read (errno)
};
// Reads the journal `name` in the folder open as `dir`. `st` gets what the file is; `text` its
// bytes where they were read (up to the cap; none for a file that passes it).
Proof readRecord(int dir, const std::string& name, Record& record, struct stat* st = nullptr,
                 std::string* text = nullptr);

// Writes the journal `id` of `folder`, whole or not at all: a temporary, synced, renamed over it,
// the folder synced. Its steps: the temporary's Sync, then Journal.
bool writeRecord(const std::string& folder, const std::string& id, const Record& record);
// Binds `record` to the journal `id` of `folder` (as writeRecord does): false with errno when the
// folder cannot be looked at.
bool placeRecord(const std::string& folder, const std::string& id, Record& record);
// Removes the journal `id` (step Finish) and syncs the folder; a journal already gone is no failure.
bool removeRecord(const std::string& folder, const std::string& id);
// The member journal `id` of `folder` written Settled (its files and claims dropped).
bool markSettled(const std::string& folder, const std::string& id, const Record& member);
// Whether the journal `id` in the folder `dir` is the Settled mark of the group `token`.
bool settledMark(int dir, const std::string& id, const std::string& token);

// ---------------------------------------------------------------------------------------------
// The folder's lock

// Writers of a folder take its lock in turn, from before their first rename there to after their
// last; a reader waits for a writer at work. The lock is the folder's own (flock of the folder),
// or where the file system has none for folders, of the file ".nolk~lock" in it.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of `folder`, for a writer (exclusive) or a reader (shared). Without `wait`,
  // false with EWOULDBLOCK when another program holds it; with it, waits (telling the user after
  // a moment, and false with ECANCELED when the user stops it). False with ENOLCK where the file
  // system cannot lock.
  bool take(const std::string& folder, bool exclusive, bool wait);
  void release();
  int dir() const { return dir_; }
  const std::string& folder() const { return folder_; }

 private:
  bool attempt(bool exclusive);
  int dir_ = -1, fd_ = -1;  // the folder, and the lock file where the folder cannot be locked
  bool ofd_ = false;
  std::string folder_;
};

// ---------------------------------------------------------------------------------------------
// Recovery

// A journal of ours that still waits for its group (its home cannot be reached, or does not say
// how the group stands): its id and the targets it names.
struct Waiting {
  std::string id;
  std::vector<std::string> targets;
};

// Settles, in `folder` (locked by `lock`), what stopped writers of this user left: each journal
// of ours whose group's home says how the group stands; the others wait, and are named in
// `waiting`. Files of a journal's name that are not ours are left and told once. False with
// errno when files could not be put back (the journal then stays for the next program).
bool recover(const FolderLock& lock, std::vector<Waiting>* waiting = nullptr);

// Settles `folder` unless a writer is at work there (a writer about to begin).
void recoverIdle(const std::string& folder);
// Whether the folder open as `dir` holds files of a journal's name (ours or not).
bool holdsJournals(int dir);

// Takes back, in the folder open as `dir`, what the entries put there: each target that still
// holds the bytes the group put there gets its backup back, and each target the group made that
// still holds them is removed; a target changed or deleted since is the user's and stays (its
// name goes to `changed` or `deleted`). False with errno when a file could not be put back.
// With `byIdentity`, a target counts as the group's only while it is the very file the group put
// there (where the entry names it).
bool undoEntries(int dir, const std::string& folder, const std::vector<Entry>& entries, bool byIdentity,
                 std::vector<std::string>& changed, std::vector<std::string>& deleted);
// Removes the backups the entries name (those that are the user's plain files).
void removeBackups(int dir, const std::vector<Entry>& entries);
// Removes, in the folder open as `dir`, the temporaries a stopped writer of the entries' group
// had not put in place: each one left behind (see leftBehind) that is the user's plain file and
// holds what an entry says the group puts there (`byIdentity`: the very file, where the entry
// names it). A file of our names that holds anything else stays for the next writer there.
void removeUnfinished(int dir, const std::string& folder, const std::vector<Entry>& entries, bool byIdentity);
// Makes the claims of a complete group good: each older journal no longer names the targets
// claimed, and their backups go. False (errno) when an older journal could not be written: the
// claims must then stay.
bool settleClaims(const std::string& folder, int dir, const std::vector<Claim>& claims);

// The real path of a folder, and the way from one real folder to another ("." prefixed).
std::string realFolder(const std::string& folder);
std::string relativePath(const std::string& from, const std::string& to);

// A fresh token of 16 hex digits.
std::string newToken();

// Tells the user once the work is done: notices gather while locks are held and go out together.
void notice(const std::string& text);
void flushNotices();
// The text of a list of names: "a", "a and b", "a, b and c".
std::string nameList(const std::vector<std::string>& names);
// A name as a message shows it: control characters and line breaks written as \n, \xNN.
std::string shown(const std::string& name);

// A hard link (step Link), unless the file system (or a test) has none.
int linkFile(const std::string& from, const std::string& to, int flags);

// Whether hard links and unnamed temporaries are to be used (tests turn them off).
bool linksAllowed();
bool unnamedAllowed();

}  // namespace fylo2::journal
