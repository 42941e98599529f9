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
}  // namespace fylo2::testing
