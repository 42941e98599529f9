// The steps of putting files in place, as every part of the journal takes them: each asks a test's
// hook first (so that a test can fail it, or end the process there), and a file's bytes or a
// folder's entries are made durable by fsync unless a test turned real syncs off. Also the user
// whose files these are, and the paths between the folders of a group.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "journal.h"

namespace fylo2 {

namespace {

bool linksOn = true, unnamedOn = true, realSyncs = true;
testing::StepHook stepHook = nullptr;

}  // namespace

namespace journal {

bool faulted(testing::Step step, const std::string& path) {
  const int e = stepHook ? stepHook(step, path.c_str()) : 0;
  if (e == 0) return false;
  errno = e;
  return true;
}

bool syncFile(int fd, const std::string& path) {
  if (faulted(testing::Step::Sync, path)) return false;
  return !realSyncs || ::fsync(fd) == 0;
}

bool syncFolder(const std::string& folder) {
  if (faulted(testing::Step::SyncFolder, folder)) return false;
  if (!realSyncs) return true;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems cannot sync a folder; their renames are then as durable as they make them.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  const int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

uid_t user() {
  // The file-system user: the owner of the files this process makes (setfsuid with an id that is
  // no user's changes nothing and answers the current one).
  return uid_t(::setfsuid(uid_t(-1)));
}

bool linksAllowed() { return linksOn; }
bool unnamedAllowed() { return unnamedOn; }

// ---------------------------------------------------------------------------------------------
// Paths between the folders of a group

std::string realFolder(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return std::string();
  std::string out = real;
  std::free(real);
  return out;
}

std::string relativePath(const std::string& from, const std::string& to) {
  auto parts = [](const std::string& path) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < path.size();) {
      const std::size_t slash = std::min(path.find('/', at), path.size());
      if (slash > at) out.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    return out;
  };
  const std::vector<std::string> a = parts(from), b = parts(to);
  std::size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string out = ".";
  for (std::size_t k = common; k < a.size(); ++k) out += "/..";
  for (std::size_t k = common; k < b.size(); ++k) out += "/" + b[k];
  return out;
}

}  // namespace journal

namespace testing {
bool useUnnamedTemporaries(bool on) { return std::exchange(unnamedOn, on); }
bool useLinks(bool on) { return std::exchange(linksOn, on); }
bool useRealSyncs(bool on) { return std::exchange(realSyncs, on); }
StepHook setStepHook(StepHook hook) { return std::exchange(stepHook, hook); }
}  // namespace testing

}  // namespace fylo2
