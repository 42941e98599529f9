// Test-only: the media check over mount tables of the test's own making, and what a test of
// replacements may turn off or step through (unnamed temporaries, hard links, locks, syncs, the
// journal's limit, the wait before a writer says it waits). Not part of the library's interface;
// no product code calls them.
#pragma once

#include <sys/types.h>

#include <string>

namespace fylo2::testing {
// Whether `path` lies on iso9660 or udf media by the mount table `mounts` (or, when the medium
// is not mounted, by `fstab`); the default check reads /proc/self/mounts and /etc/fstab.
bool mediaByTables(const char* path, const char* mounts, const char* fstab);

// False makes replacements use named temporaries, as on a file system without unnamed files;
// returns the previous setting.
bool useUnnamedTemporaries(bool on);

// False makes hard links fail as on a file system without them (backups are then copies);
// returns the previous setting.
bool useLinks(bool on);

// False makes both flock and record locks fail as on a file system without locks; returns the
// previous setting.
bool useLocks(bool on);

// False skips the system's syncs (the step hook still sees each), for tests that model the disk
// themselves; returns the previous setting.
bool useRealSyncs(bool on);

// The largest journal read or written (4 MiB); returns the previous one.
off_t setJournalCap(off_t bytes);

// How long a writer waits for another's lock before it says so (1000 ms); returns the previous one.
int setWaitMoment(int milliseconds);

// The steps of putting files in place, each called before it is taken with the path it makes,
// replaces or syncs: a hard link made, a backup copied, a journal put in place (written whole, or
// saying the group is complete), a rename (also one that takes a file back), a journal removed, a
// file's bytes synced (the path opens the file), a folder synced, a file the group made taken
// back. A hook returns 0 to go on, or an error number that fails the step; it may also end the
// process there. Returns the previous hook; nullptr for none.
enum class Step { Link, Copy, Journal, Rename, Finish, Sync, SyncFolder, Remove };
using StepHook = int (*)(Step step, const char* path);
StepHook setStepHook(StepHook hook);

// The folder of the user's key and of the notices already given, in place of the user's
// configuration folder; "" for that again. Returns the previous one.
std::string setKeyFolder(const std::string& folder);
// Forgets, in this process, which notices were given (the list in the key's folder stays).
void forgetNotices();
}  // namespace fylo2::testing
