// Inside Fylo2: the journal of files replaced together (fylo2.h describes it), shared by the
// replacement (replace.cpp) and the journal's own code (journal.cpp). Not installed; no other
// library includes it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"

namespace fylo2::journal {

// A step of putting files in place that a test may fail or end the process at; 0 to go on, else
// an error number.
int stepFault(testing::Step step, const std::string& path);

// A file's bytes, and a folder's entries, made durable; each a step. `path` opens the file.
bool syncFile(int fd, const std::string& path);
bool syncFolder(const std::string& folder);

std::string joined(const std::string& folder, const std::string& name);

// Our names in a folder, ".nolk~" and eight hex digits followed by: nothing (a temporary), "." and
// digits (a parked temporary), "~" (a backup), "~kept" (a backup kept for the user after its
// journal was found damaged), "~waiting" (a journal set aside until its group's home folder can be
// reached), "~group" (the record of a group that spans folders); and the journal itself.
enum class Kind { Other, Temporary, Parked, Backup, Kept, Waiting, Group };
Kind kindOf(const char* name);
extern const char kJournalName[];
std::string freshName(const std::string& folder, const char* suffix = "");

// Named temporaries of this process that still exist (never a backup: a journal may name one).
std::set<std::string>& pendingNames();

// A new file of our pattern in `folder`, locked; -1 with errno when none can be made.
int createNamed(const std::string& folder, std::string& path);

// The mode of a file the folder's writers share (a journal, a group record): readable by whoever
// may read the folder, writable by whoever may write in it.
mode_t sharedMode(const std::string& folder);

// The bytes a file holds: their number and a 64-bit hash of them.
struct Content {
  uint64_t size = 0, hash = 0;
  bool operator==(const Content&) const = default;
};
bool contentOf(int fd, Content& content);

// One file of a group in the folder of a journal.
struct Entry {
  std::string target;  // its name in the folder
  std::string backup;  // the name of the backup of its old bytes; empty for a target the group makes
  Content made;        // the bytes the group puts there
  // A journal of the first form names a target the group makes by its device and inode.
  bool firstForm = false;
  uint64_t dev = 0, ino = 0;
};

// A group that spans folders: a token of its own and its record in its home folder, whose
// existence says the group is not complete. Each folder's journal names the home folder relative
// to itself (where both were on one device, so that it is found after a remount) and absolutely.
struct GroupRef {
  std::string token, record, relative, absolute;
};

// The journal of a folder, with its lock held.
class Journal {
 public:
  Journal() = default;
  ~Journal() { close(); }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  enum Mode { Try = 0, Wait = 1, Create = 2 };
  // Takes the lock of `folder`'s journal. Try: false with EWOULDBLOCK when another program holds
  // it; Wait: waits (telling the user after a moment, and false with ECANCELED when the user stops
  // it). Without Create, false with ENOENT when the folder has no journal. False with ENOLCK where
  // the file system cannot lock files.
  bool lock(const std::string& folder, int mode);
  // Finishes what a stopped writer left in the folder (its journal, and journals set aside); false
  // with errno when files could not be put back (the journal then stays for the next writer).
  bool recover();
  // Writes and syncs the journal of a group, and the folder, before any of its backups is made.
  bool record(const std::vector<Entry>& entries, const GroupRef* group);
  // The journal goes, synced (the lock is held until close); false when it could not be removed.
  bool remove();
  // Drops the lock; an empty journal goes with it, one that names a group stays with `keep`.
  void close(bool keep = false);
  const std::string& folder() const { return folder_; }
  const std::string& path() const { return path_; }

 private:
  bool take(bool wait);
  bool renew();
  void give(int error);

  int fd_ = -1;
  bool created_ = false, removed_ = false, writable_ = false, ofd_ = false;
  std::string folder_, path_;
};

// Puts back a group left in `folder` by a writer that stopped, unless a writer is at work there.
void recoverIdle(const std::string& folder);

// Takes back, in `folder`, what the entries put there: each target that still holds the bytes the
// group put there gets its backup back, and each target the group made that still holds them is
// removed; a target changed since is the user's and stays (its name goes to `changed`). False
// with errno when a file could not be put back.
bool undoEntries(const std::string& folder, const std::vector<Entry>& entries, std::vector<std::string>& changed);

// The record of a group at `path` in its home folder, naming each folder of the group (relative to
// the home where both are on one device, and absolutely); removed to complete the group.
bool writeGroupRecord(const std::string& path, const std::string& token,
                      const std::vector<std::pair<std::string, std::string>>& members);
bool removeGroupRecord(const std::string& path);

// The real path of a folder, and the way from one real folder to another ("." prefixed).
std::string realFolder(const std::string& folder);
std::string relativePath(const std::string& from, const std::string& to);

// A fresh token of 16 hex digits.
std::string newToken();

// The text of a journal (for its size before a group begins), and the largest a journal may be.
std::string journalText(const std::vector<Entry>& entries, const GroupRef* group);
off_t journalCap();

// Tells the user once the work is done: notices gather while locks are held and go out together.
void notice(const std::string& text);
void flushNotices();
// The text of a list of names: "a", "a and b", "a, b and c".
std::string nameList(const std::vector<std::string>& names);

// Whether hard links, unnamed temporaries and locks are to be used (tests turn them off).
bool linksAllowed();
bool unnamedAllowed();

}  // namespace fylo2::journal
