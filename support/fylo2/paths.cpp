// Paths, temporary names, find-first lookups, attributes, disk space and the media check.
// Paths use "/" and have no drive; existing files are found ignoring letter case when the exact
// name is missing, because published sets often come in upper case from another file system.
#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fundo2.h"
#include "fylo2.h"
#include "fylo2_testing.h"

namespace fylo2 {

namespace {

// Result buffers, one set a thread: a result stays valid until the same thread's next call that
// uses the same one.
thread_local char pathBuffer[kPathMax];
thread_local char tempBuffer[kPathMax];
thread_local SplitPath split;

struct Found {
  char name[kPathMax];  // without its directory
  int64_t size;
  struct timespec written;
  bool directory;
};
thread_local Found found;

// Copies at most size - 1 bytes of `length` and terminates.
void copyCut(char* destination, std::size_t size, const char* source, std::size_t length) {
  if (length > size - 1) length = size - 1;
  std::memcpy(destination, source, length);
  destination[length] = 0;
}

bool copyFits(char* destination, std::size_t size, const std::string& text) {
  if (text.size() >= size) return false;
  std::memcpy(destination, text.c_str(), text.size() + 1);
  return true;
}

// '*' any run of characters, '?' one character. Without recursion: on a mismatch only the last
// star takes one more character, so a name with many stars (a damaged set can hold one) costs at
// most pattern length times text length steps.
bool wildMatch(const char* pattern, const char* text, bool ignoreCase) {
  auto same = [ignoreCase](char p, char t) {
    return p == '?' || (ignoreCase ? fundo2::lower(p) == fundo2::lower(t) : p == t);
  };
  const char* star = nullptr;  // just past the last star met
  const char* resume = nullptr;  // where the text goes on when that star takes one more character
  while (*text) {
    if (*pattern == '*') {
      while (*pattern == '*') ++pattern;
      if (!*pattern) return true;
      star = pattern;
      resume = text;
    } else if (*pattern && same(*pattern, *text)) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool fillFound(const std::string& path, const char* entryName) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  copyCut(found.name, sizeof found.name, entryName, std::strlen(entryName));
  found.size = st.st_size;
  found.written = st.st_mtim;
  found.directory = S_ISDIR(st.st_mode);
  return true;
}

// The system's find-first: the first file or directory that matches the name; the last component
// may hold the wildcards '*' and '?'.
bool findFirst(const char* name) {
  if (!name || !*name || std::strlen(name) >= kPathMax) return false;
  const char* slash = std::strrchr(name, '/');
  const char* last = slash ? slash + 1 : name;
  if (!std::strpbrk(last, "*?")) {
    char resolved[kPathMax];
    if (!resolveExisting(name, resolved, sizeof resolved)) return false;
    const char* s = std::strrchr(resolved, '/');
    return fillFound(resolved, s && s[1] ? s + 1 : resolved);
  }
  std::string dir(name, std::size_t(last - name));
  char resolvedDir[kPathMax] = ".";
  if (!dir.empty() && !resolveExisting(dir.c_str(), resolvedDir, sizeof resolvedDir)) return false;
  std::string pattern = std::strcmp(last, "*.*") == 0 ? "*" : last;
  DIR* d = ::opendir(resolvedDir);
  if (!d) return false;
  std::string exact, folded;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    if (wildMatch(pattern.c_str(), e->d_name, false)) {
      if (exact.empty() || std::strcmp(e->d_name, exact.c_str()) < 0) exact = e->d_name;
    } else if (wildMatch(pattern.c_str(), e->d_name, true)) {
      if (folded.empty() || std::strcmp(e->d_name, folded.c_str()) < 0) folded = e->d_name;
    }
  }
  ::closedir(d);
  const std::string& pick = exact.empty() ? folded : exact;
  if (pick.empty()) return false;
  return fillFound(dir.empty() ? pick : dir + pick, pick.c_str());
}

std::string temporaryDirectory() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = t && *t ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// A new empty file from a mkstemp template; false when it cannot be made or does not fit.
bool makeUnique(const std::string& directory, const char* prefix, char* destination) {
  std::string name = directory;
  if (!name.empty() && name.back() != '/') name += '/';
  name += prefix;
  name += "XXXXXX.tmp";
  if (name.size() >= kPathMax) return false;
  char templ[kPathMax];
  std::strcpy(templ, name.c_str());
  int fd = ::mkstemps(templ, 4);
  if (fd < 0) return false;
  ::close(fd);
  std::strcpy(destination, templ);
  return true;
}

// The nearest existing directory at or above `path` (the path itself when it is one).
std::string nearestExisting(const char* path) {
  std::string p = path && *path ? path : ".";
  for (;;) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return p;
    }
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::size_t s = p.rfind('/');
    if (s == std::string::npos) return ".";
    p = s == 0 ? "/" : p.substr(0, s);
  }
}

bool mediaType(const char* type) {
  // fstab may list several types: "udf,iso9660".
  std::string t = type ? type : "";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = t.find(',', start);
    std::string one = t.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (one == "iso9660" || one == "udf") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

bool under(const std::string& path, const std::string& dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

bool defaultMediaCheck(const char* path) {
  return testing::mediaByTables(path, "/proc/self/mounts", "/etc/fstab");
}

MediaCheck mediaCheck = defaultMediaCheck;

}  // namespace

bool resolveExisting(const char* name, char* resolved, int size) {
  if (!resolved || size <= 0) return false;
  if (!name) {
    resolved[0] = 0;
    return false;
  }
  std::size_t length = std::strlen(name);
  copyCut(resolved, std::size_t(size), name, length);
  if (length >= std::size_t(size) || length == 0) return false;
  struct stat st;
  if (::lstat(name, &st) == 0) return true;
  // Matching ignores ASCII letter case only, so a match has the same length and is written in place.
  for (std::size_t i = 0; i < length;) {
    if (resolved[i] == '/') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < length && resolved[j] != '/') ++j;
    char saved = resolved[j];
    resolved[j] = 0;
    bool exists = ::lstat(resolved, &st) == 0;
    if (!exists) {
      std::string parent = i ? std::string(resolved, i) : std::string(".");
      std::string best;
      if (DIR* d = ::opendir(parent.c_str())) {
        while (dirent* e = ::readdir(d)) {
          if (fundo2::sameIgnoringCase(e->d_name, std::string_view(resolved + i, j - i)) &&
              (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0))
            best = e->d_name;
        }
        ::closedir(d);
      }
      if (best.empty() || best == "." || best == "..") {
        copyCut(resolved, std::size_t(size), name, length);
        return false;
      }
      std::memcpy(resolved + i, best.data(), j - i);
    }
    resolved[j] = saved;
    i = j;
  }
  return true;
}

int wfremove(const char* name) { return name && ::unlink(name) == 0 ? 1 : 0; }

int wfrename(const char* oldName, const char* newName) {
  if (!oldName || !newName) return 0;
  // A move never replaces an existing target (plain rename would).
  if (::renameat2(AT_FDCWD, oldName, AT_FDCWD, newName, RENAME_NOREPLACE) == 0) return 1;
  if (errno != EINVAL && errno != ENOSYS) return 0;
  // A file system without no-replace renames: check, then move.
  struct stat st;
  if (::lstat(newName, &st) == 0) return 0;
  return ::rename(oldName, newName) == 0 ? 1 : 0;
}

SplitPath* wfsplitpath(const char* path) {
  if (!path) return nullptr;
  copyCut(pathBuffer, sizeof pathBuffer, path, std::strlen(path));
  split = SplitPath{};
  const char* slash = std::strrchr(pathBuffer, '/');
  const char* base = slash ? slash + 1 : pathBuffer;
  copyCut(split.dir, sizeof split.dir, pathBuffer, std::size_t(base - pathBuffer));
  const char* dot = std::strrchr(base, '.');
  copyCut(split.fname, sizeof split.fname, base, dot ? std::size_t(dot - base) : std::strlen(base));
  if (dot) copyCut(split.ext, sizeof split.ext, dot, std::strlen(dot));
  return &split;
}

char* wfmakepath(const SplitPath* parts) {
  if (!parts) return nullptr;
  if (parts != &split) std::memcpy(&split, parts, sizeof split);
  // A caller may have left a field unterminated.
  split.drive[sizeof split.drive - 1] = 0;
  split.dir[sizeof split.dir - 1] = 0;
  split.fname[sizeof split.fname - 1] = 0;
  split.ext[sizeof split.ext - 1] = 0;
  // There are no drives here: the drive field never enters a path. Written straight into the
  // result, cut to its size: every name the engine checks passes through here.
  const std::size_t limit = sizeof pathBuffer - 1;
  std::size_t n = 0;
  auto append = [&](const char* text, std::size_t length) {
    const std::size_t k = std::min(length, limit - n);
    std::memcpy(pathBuffer + n, text, k);
    n += k;
  };
  const std::size_t dir = std::strlen(split.dir);
  append(split.dir, dir);
  if (dir && split.dir[dir - 1] != '/') append("/", 1);
  append(split.fname, std::strlen(split.fname));
  if (split.ext[0] && split.ext[0] != '.') append(".", 1);
  append(split.ext, std::strlen(split.ext));
  pathBuffer[n] = 0;
  return pathBuffer;
}

char* wfnormalize(const char* path) {
  if (!path || std::strlen(path) >= kPathMax) return nullptr;
  SplitPath* s = wfsplitpath(path);
  s->ext[4] = 0;  // the dot and three characters
  return wfmakepath(s);
}

void NormalizePath(const char* path, char* destination) {
  if (!destination) return;
  const char* n = wfnormalize(path);
  std::strcpy(destination, n ? n : "");
}

char* wftempname(const char* directory) {
  std::string dir = directory && *directory ? directory : "";
  return makeUnique(dir, "NOLK", tempBuffer) ? tempBuffer : nullptr;
}

char* wffulltempname(const char* prefix, int unique) {
  if (!prefix) prefix = "NOLK";
  std::string dir = temporaryDirectory();
  if (unique) return makeUnique(dir, prefix, tempBuffer) ? tempBuffer : nullptr;
  return copyFits(tempBuffer, sizeof tempBuffer, dir + "/" + prefix + "1.tmp") ? tempBuffer : nullptr;
}

int wfexists(const char* name) {
  if (!name) return 0;
  const char* normalized = wfnormalize(name);
  if (!normalized || std::strcmp(normalized, name) != 0) return 0;
  return findFirst(name) ? 1 : 0;
}

uint64_t wffiletime(const char* name) {
  if (!findFirst(name)) return 0;
  // 100-nanosecond units since 1601, so times compare as they always did.
  constexpr uint64_t kEpochDifference = 11644473600ull;
  return (uint64_t(found.written.tv_sec) + kEpochDifference) * 10000000ull +
         uint64_t(found.written.tv_nsec) / 100;
}

int32_t FileLength(const char* name) {
  if (!findFirst(name) || found.directory) return 0;
  return int32_t(uint32_t(uint64_t(found.size)));
}

char* FullPath(const char* name) { return findFirst(name) ? found.name : nullptr; }

int FullPathTo(const char* name, char* destination) {
  const char* n = FullPath(name);
  if (n && destination) std::strcpy(destination, n);
  return 0;
}

// The read-only attribute is the owner's write bit: a super-user can write whatever the bits say,
// so asking whether the file can be written would not tell.
int GetReadOnly(const char* name) {
  char resolved[kPathMax];
  struct stat st;
  if (!name || !resolveExisting(name, resolved, sizeof resolved) || ::stat(resolved, &st) != 0) return 0;
  return (st.st_mode & S_IWUSR) ? 0 : 1;
}

int wfcheckwriteable(const char* name) { return GetReadOnly(name); }

int SetReadOnly(const char* name, int flag) {
  char resolved[kPathMax];
  struct stat st;
  if (!name || !resolveExisting(name, resolved, sizeof resolved) || ::stat(resolved, &st) != 0) return 0;
  bool readOnly = !(st.st_mode & S_IWUSR);
  if (readOnly == (flag != 0)) return 1;
  mode_t mode = st.st_mode & 07777;
  mode = flag ? mode_t(mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : mode_t(mode | S_IWUSR);
  return ::chmod(resolved, mode) == 0 ? 1 : 0;
}

char wffirstfixed() { return 0; }  // no drive letters here

double wffreespaced(const char* path) {
  if (!path) return 0;
  struct statvfs s;
  if (::statvfs(nearestExisting(path).c_str(), &s) != 0) return 0;
  // All free bytes of the disk, not only those available to the caller.
  return double(s.f_bfree) * double(s.f_frsize);
}

double wftotalspaced(const char* path) {
  if (!path) return 0;
  struct statvfs s;
  if (::statvfs(nearestExisting(path).c_str(), &s) != 0) return 0;
  return double(s.f_blocks) * double(s.f_frsize);
}

MediaCheck setMediaCheck(MediaCheck check) {
  MediaCheck old = mediaCheck;
  mediaCheck = check ? check : defaultMediaCheck;
  return old;
}

bool isRemovableMedia(const char* path) { return mediaCheck(path); }

namespace testing {

bool mediaByTables(const char* path, const char* mounts, const char* fstab) {
  std::string start = path && *path ? path : ".";
  if (start[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return false;
    start = std::string(cwd) + "/" + start;
  }
  std::string location = nearestExisting(start.c_str());
  char real[PATH_MAX];
  if (::realpath(location.c_str(), real)) location = real;

  // The file system of the innermost mount that holds the location decides.
  if (FILE* table = ::setmntent(mounts, "r")) {
    std::string best;
    bool bestIsMedia = false;
    while (mntent* e = ::getmntent(table)) {
      if (under(location, e->mnt_dir) && std::strlen(e->mnt_dir) >= best.size()) {
        best = e->mnt_dir;
        bestIsMedia = mediaType(e->mnt_type);
      }
    }
    ::endmntent(table);
    if (bestIsMedia) return true;
  }
  // A disc that has been taken out is no longer mounted, but fstab still names its mount point.
  if (FILE* table = ::setmntent(fstab, "r")) {
    bool media = false;
    while (mntent* e = ::getmntent(table))
      if (mediaType(e->mnt_type) && (under(location, e->mnt_dir) || under(start, e->mnt_dir))) media = true;
    ::endmntent(table);
    if (media) return true;
  }
  return false;
}

}  // namespace testing

std::string setFolder(const std::string& path) {
  struct stat st;
  auto isFolder = [&st](const std::string& p) { return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode); };
  if (path.empty()) return {};
  if (isFolder(path)) return path;
  const std::string dir = folderPrefix(path);
  return isFolder(dir) ? dir : std::string();  // "" is no folder
}

std::string folderPrefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string parentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string fileStub(const std::string& path) {
  const std::string name = fileName(path);
  return name.substr(0, name.find('.'));
}

namespace {
// Where the extension's "." stands in a path: npos without one.
size_t extensionDot(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : std::string::npos;
}
}  // namespace

std::string fileExtension(const std::string& path) {
  const size_t dot = extensionDot(path);
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string withoutExtension(const std::string& path) { return path.substr(0, extensionDot(path)); }

}  // namespace fylo2
