// Test-only: the media check over mount tables of the test's own making, and the choice between
// unnamed and named temporaries of a replacement. Not part of the library's interface; no product
// code calls them.
#pragma once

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

// The steps of putting files in place, each called before it is taken with the path it makes or
// replaces: a hard link made, a backup copied, the journal written, a rename (also one that takes
// a file back), the journal removed. A hook returns 0 to go on, or an error number that fails the
// step; it may also end the process there. Returns the previous hook; nullptr for none.
enum class Step { Link, Copy, Journal, Rename, Finish };
using StepHook = int (*)(Step step, const char* path);
StepHook setStepHook(StepHook hook);
}  // namespace fylo2::testing
