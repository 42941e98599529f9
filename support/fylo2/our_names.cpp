// Our names in a folder (journal.h tells them): their kinds, fresh names and tokens drawn at
// random, and the named temporaries this process has made and not yet renamed or removed, which a
// normal ending or an ending signal removes. A fresh name is created exclusively and locked, and
// is ours only while the name still holds the file we made; one whose lock is free was left by a
// process that stopped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include "journal_parts.h"

namespace fylo2 {

namespace journal {

Kind kindOf(const char* name) {
  if (std::strncmp(name, kPrefix, kPrefixLength) != 0) return Kind::Other;
  const char* p = name + kPrefixLength;
  if (std::strcmp(p, "journal") == 0) return Kind::Legacy;
  for (std::size_t k = 0; k < kHexDigits; ++k, ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return Kind::Other;
  if (*p == '\0') return Kind::Temporary;
  if (std::strcmp(p, "~") == 0) return Kind::Backup;
  if (std::strcmp(p, "~journal") == 0) return Kind::Journal;
  if (std::strcmp(p, "~waiting") == 0) return Kind::Legacy;
  if (std::strcmp(p, "~kept") == 0 || std::strcmp(p, "~group") == 0) return Kind::Kept;
  if (*p != '.' || p[1] == '\0') return Kind::Other;
  for (++p; *p; ++p)
    if (*p < '0' || *p > '9') return Kind::Other;
  return Kind::Parked;
}

std::string journalName(const std::string& id) { return std::string(kPrefix) + id + "~journal"; }

std::string idOf(const std::string& name) { return name.substr(kPrefixLength, kHexDigits); }

std::mt19937_64& randomBits() {
  // One a thread, each seeded at its first draw; again in a forked child, which would otherwise draw
  // the names its parent draws.
  thread_local std::mt19937_64 random;
  thread_local pid_t seededFor = 0;
  if (seededFor != ::getpid()) {
    seededFor = ::getpid();
    random.seed(std::random_device{}() ^ (uint64_t(seededFor) << 32) ^ uint64_t(std::random_device{}()));
  }
  return random;
}

std::string freshName(const std::string& folder, const char* suffix) {
  char hex[kHexDigits + 1];
  std::snprintf(hex, sizeof hex, "%08x", unsigned(randomBits()() & 0xffffffffu));
  return joined(folder, std::string(kPrefix) + hex + suffix);
}

std::string newToken() {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(randomBits()()));
  return hex;
}

namespace {

// The names again, in fixed slots a signal handler reads: a slot is free (0), being written (1)
// or holds a name (2). A name that finds no free slot is still removed by a normal ending.
constexpr int kSignalSlots = 256;
// Zeros from the start, as the program is loaded: a slot set at start-up would take a page fault
// for each of its 256 pages in every process, writing or not.
struct SignalSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX] = {};
};
constinit SignalSlot signalSlots[kSignalSlots];

}  // namespace

void PendingNames::insert(const std::string& path) {
  if (!names_.insert(path).second || path.size() >= PATH_MAX) return;
  for (SignalSlot& slot : signalSlots) {
    int free = 0;
    if (!slot.state.compare_exchange_strong(free, 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2);
    return;
  }
}

void PendingNames::erase(const std::string& path) {
  if (names_.erase(path) == 0) return;
  for (SignalSlot& slot : signalSlots)
    if (slot.state.load() == 2 && std::strcmp(slot.path, path.c_str()) == 0) {
      slot.state.store(0);
      return;
    }
}

void PendingNames::clear() {
  names_.clear();
  for (SignalSlot& slot : signalSlots) slot.state.store(0);
}

PendingNames& pendingNames() {
  static PendingNames names;
  return names;
}

void unlinkPendingFromSignal() {
  for (SignalSlot& slot : signalSlots)
    if (slot.state.load() == 2) ::unlink(slot.path);
}

int createNamed(const std::string& folder, std::string& path) {
  for (int tries = 0; tries < 100; ++tries) {
    path = freshName(folder);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    pendingNames().insert(path);
    ::flock(fd, LOCK_EX | LOCK_NB);
    // A cleaner that met the name before its lock was taken may have removed it: make another.
    struct stat mine, named;
    if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
      return fd;
    pendingNames().erase(path);
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

std::vector<std::pair<std::string, Kind>> ourNames(int dir) {
  std::vector<std::pair<std::string, Kind>> names;
  const int copy = ::dup(dir);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    if (copy >= 0) ::close(copy);
    return names;
  }
  ::rewinddir(d);  // the copy shares the folder's place with `dir`: an earlier reading may have ended it
  while (dirent* e = ::readdir(d))
    if (const Kind kind = kindOf(e->d_name); kind != Kind::Other) names.emplace_back(e->d_name, kind);
  ::closedir(d);
  return names;
}

namespace {

// Whether the user's plain file `name` in the folder open as `dir` is there with no lock on it.
bool unlockedAt(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool free = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == user() &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace

bool leftBehind(int dir, const std::string& name) {
  const Kind kind = kindOf(name.c_str());
  if (kind == Kind::Parked) {
    const std::string anchor = name.substr(0, name.find('.', 1));
    struct stat st;
    return ::fstatat(dir, anchor.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno == ENOENT : unlockedAt(dir, anchor);
  }
  return kind == Kind::Temporary && unlockedAt(dir, name);
}

static void onEndingSignal(int signal) {
  const int e = errno;
  unlinkPendingFromSignal();
  std::signal(signal, SIG_DFL);
  errno = e;
  std::raise(signal);
}

}  // namespace journal

void removeTemporariesOnEndingSignals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;  // another's, or ignored
    struct sigaction ours {};
    ours.sa_handler = journal::onEndingSignal;
    sigemptyset(&ours.sa_mask);
    ::sigaction(signal, &ours, nullptr);
  }
}

}  // namespace fylo2
